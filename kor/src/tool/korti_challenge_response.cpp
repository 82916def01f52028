#include "kor/src/tool/korti_challenge_response.h"

#include <cstring>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/util/kor_log.h"

namespace {

// The agent's side of the three methods comes with the server part.
int32_t ChallengeSkeleton(KorObject* /*object*/, KorRequest* /*request*/) {
  return KOR_ERR_NOT_READY;
}
int32_t ResponseSkeleton(KorObject* /*object*/, KorRequest* /*request*/) {
  return KOR_ERR_NOT_READY;
}
int32_t DisableSkeleton(KorObject* /*object*/, KorRequest* /*request*/) {
  return KOR_ERR_NOT_READY;
}

const KorTypeId kChallengeIn[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, KOR_TYPE_UINT32, nullptr};
const KorTypeId kChallengeOut[] = {KOR_TYPE_BINARY, KOR_TYPE_INT32, nullptr};
const KorTypeId kResponseIn[] = {KOR_TYPE_BINARY, nullptr};
const KorTypeId kDisableIn[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

}  // namespace

const KorMethod KortiChallengeResponseChallengeMethod{
    KORTI_METHOD_CHALLENGE, ChallengeSkeleton, kChallengeIn, kChallengeOut,
    KOR_METHOD_ORDINARY};
const KorMethod KortiChallengeResponseResponseMethod{
    KORTI_METHOD_RESPONSE, ResponseSkeleton, kResponseIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiChallengeResponseDisableMethod{
    KORTI_METHOD_DISABLE, DisableSkeleton, kDisableIn, kResultOut, KOR_METHOD_ORDINARY};

const KorMethod* KortiChallengeResponseGetMethod(const char* objectName, const char* methodName) {
  if (objectName == nullptr || methodName == nullptr ||
      std::strcmp(objectName, KORTI_CHALLENGE_RESPONSE_NAME) != 0) {
    return nullptr;
  }
  for (const KorMethod* method :
       {&KortiChallengeResponseChallengeMethod, &KortiChallengeResponseResponseMethod,
        &KortiChallengeResponseDisableMethod}) {
    if (std::strcmp(method->name, methodName) == 0) return method;
  }
  return nullptr;
}

bool KorChallengeResponseEnabled() { return KorConfigGetInt("ChallengeResponse", 1) > 0; }

int32_t KorChallengeAnswer(const uint8_t* challenge, uint32_t length, uint8_t** answer,
                           uint32_t* answerLength, const KorCipherContext* context,
                           KorErrorInfo* error) {
  KorErrorInfo scratch;
  if (error == nullptr) error = &scratch;
  if (challenge == nullptr || length == 0 || answer == nullptr || answerLength == nullptr ||
      context == nullptr) {
    error->code = KOR_ERR_INVALID_ARGUMENT;
    return KOR_ERR_INVALID_ARGUMENT;
  }
  *answer = nullptr;
  *answerLength = 0;
  KorCipherKeySpec spec;
  int32_t result = KorSessionCipherLookupKey(context, KOR_CIPHER_SELECT_SESSION, &spec, error);
  if (result != KOR_OK) return result;
  KorSecrets secrets;
  if (spec.cipherId == KOR_CIPHER_NONE) {
    // Without a session cipher the answer still proves the installation's shared secret.
    result = KorSecretsGet(&secrets);
    if (result != KOR_OK) {
      error->code = result;
      return result;
    }
    spec.cipherId = KOR_CIPHER_AES128;
    spec.key = secrets.challengeKey;
    spec.keyLength = static_cast<int32_t>(sizeof(secrets.challengeKey));
  }
  uint8_t* out = nullptr;
  result = KorCipherEncryptWithKey(&spec, challenge, length, &out, error);
  KorWipe(&secrets, sizeof(secrets));
  if (result < 0) return result;
  *answer = out;
  *answerLength = static_cast<uint32_t>(result);
  return KOR_OK;
}
