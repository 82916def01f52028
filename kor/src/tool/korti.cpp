#include "kor/src/tool/korti.h"

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"
#include "kor/src/tool/key_writer.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "kor/src/tool/korti_network_config.h"
#include "kor/src/util/kor_log.h"

namespace {

// The challenge-response object while the runtime runs (the class loader owns it).
KortiChallengeResponse* gChallengeResponse = nullptr;

int32_t StartChallengeResponse() {
  registerClass(KortiChallengeResponseClass());
  gChallengeResponse = dynamic_cast<KortiChallengeResponse*>(KorNew(KORTI_CHALLENGE_RESPONSE_NAME));
  if (gChallengeResponse == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create challenge response.");
    return KOR_ERR_NO_MEMORY;
  }
  const int32_t rc = gChallengeResponse->AddMethods();
  if (rc != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not start challenge response.");
    return rc;
  }
  return KOR_OK;
}

void StopChallengeResponse() {
  if (gChallengeResponse != nullptr) {
    gChallengeResponse->RemoveMethods();
    KorObjectRelease(gChallengeResponse);
    gChallengeResponse = nullptr;
  }
  // Destroys the static instance.
  unregisterClass(KortiChallengeResponseClass());
}

int32_t StartNetworkConfig() { return KortiNetworkConfigAddMethods(); }

void StopNetworkConfig() { KortiNetworkConfigRemoveMethods(); }

// The runtime runs on without the key writer.
int32_t StartKeyWriter() {
  const int32_t rc = KorKeyWriterStart();
  if (rc != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Could not initialize key writer. %d", rc);
  return KOR_OK;
}

struct Tool {
  int32_t (*start)();
  void (*stop)();
};

// Started and stopped in this order.
constexpr Tool kTools[] = {
    {StartChallengeResponse, StopChallengeResponse},
    {StartNetworkConfig, StopNetworkConfig},
    {StartKeyWriter, KorKeyWriterStop},
};

}  // namespace

int32_t KortiStart(Korrt* /*runtime*/) {
  for (const Tool& tool : kTools) {
    const int32_t rc = tool.start();
    if (rc != KOR_OK) return rc;
  }
  return KOR_OK;
}

void KortiStop() {
  for (const Tool& tool : kTools) tool.stop();
}
