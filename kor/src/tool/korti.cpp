/*
 * Starts and stops the runtime's tool objects from one table: a log collector (named by
 * configuration or made from its class), the static challenge-response object with its method
 * records, the network configuration methods and the key writer. KortiStart runs each start in
 * table order and returns the first failure without undoing the tools already started. KortiStop
 * calls every stop in the same table order, not reversed.
 */
#include "kor/src/tool/korti.h"

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/tool/key_writer.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/tool/korti_log_receiver.h"
#include "kor/src/tool/korti_network_config.h"
#include "kor/src/util/kor_log.h"

namespace {

// The log collector while the runtime runs: the class loader's static instance when its
// name is a local object, else this module's own.
KortiLogCollector* gLogCollector = nullptr;

// Both classes are registered before the collector is made, so KorNew and KorNewByClass can find
// them; StopLogCollector unregisters both even when creation failed.
int32_t StartLogCollector() {
  registerClass(KortiLogCollectorClass());
  registerClass(KortiLogReceiverClass());
  const char* configured = KorConfigGet(KOR_KEY_LOG_COLLECTOR_NAME);
  KorObject* made = nullptr;
  if (configured == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "Config (%s) not found. Creating default log collecter named %s.",
            KOR_KEY_LOG_COLLECTOR_NAME, KOR_NAME_DEFAULT_LOG_COLLECTOR);
    made = KorNewByClass(KortiLogCollectorClass());
  } else {
    made = KorNew(configured);
  }
  // The cast rejects any object that is not a log collector; the failure code then separates the
  // cases: no memory when the default class was used, a configuration error when a configured name
  // gave the wrong object.
  gLogCollector = dynamic_cast<KortiLogCollector*>(made);
  if (gLogCollector == nullptr) {
    KorObjectRelease(made);
    KOR_LOG(KOR_LOG_ERROR, "Could not create log collector.");
    return configured == nullptr ? KOR_ERR_NO_MEMORY : KOR_ERR_CONFIG;
  }
  // A collector that fails to start stays in gLogCollector, so StopLogCollector still stops and
  // releases it.
  const int32_t rc = gLogCollector->Start();
  if (rc != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not start log collector.");
    return rc;
  }
  return KOR_OK;
}

void StopLogCollector() {
  if (gLogCollector != nullptr) {
    gLogCollector->Stop();
    KorObjectRelease(gLogCollector);
    gLogCollector = nullptr;
  }
  // Destroys a static instance.
  unregisterClass(KortiLogReceiverClass());
  unregisterClass(KortiLogCollectorClass());
}

// The challenge-response object while the runtime runs (the class loader owns it).
KortiChallengeResponse* gChallengeResponse = nullptr;

int32_t StartChallengeResponse() {
  registerClass(KortiChallengeResponseClass());
  gChallengeResponse = dynamic_cast<KortiChallengeResponse*>(KorNew(KORTI_CHALLENGE_RESPONSE_NAME));
  if (gChallengeResponse == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create challenge response.");
    return KOR_ERR_NO_MEMORY;
  }
  // If a registration fails the object stays in gChallengeResponse, and StopChallengeResponse then
  // removes whatever records were registered.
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
  // Any code from KorKeyWriterStart, including a negative timeout returned as is, only reaches the
  // log.
  const int32_t rc = KorKeyWriterStart();
  if (rc != KOR_OK) KOR_LOG(KOR_LOG_ERROR, "Could not initialize key writer. %d", rc);
  return KOR_OK;
}

// One start/stop pair per tool; start returns 0 or a negative code.
struct Tool {
  int32_t (*start)();
  void (*stop)();
};

// Started and stopped in this order.
constexpr Tool kTools[] = {
    {StartLogCollector, StopLogCollector},
    {StartChallengeResponse, StopChallengeResponse},
    {StartNetworkConfig, StopNetworkConfig},
    {StartKeyWriter, KorKeyWriterStop},
};

}  // namespace

int32_t KortiStart(Korrt* /*runtime*/) {
  // The first failing start ends the loop; the tools before it stay started until KortiStop.
  for (const Tool& tool : kTools) {
    const int32_t rc = tool.start();
    if (rc != KOR_OK) return rc;
  }
  return KOR_OK;
}

void KortiStop() {
  // Every stop runs, in table order, whether or not its start ran or succeeded.
  for (const Tool& tool : kTools) tool.stop();
}

// Null before StartLogCollector, after StopLogCollector, or when the created object was not a log
// collector.
KortiLogCollector* KortiGetLogCollector() { return gLogCollector; }
