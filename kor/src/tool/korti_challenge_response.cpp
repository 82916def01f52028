/*
 * Serves and calls the challenge-response tool object. On the agent, the challenge skeleton
 * encrypts 16 random bytes with the session's challenge key, stores the result in the session and
 * returns it; the response skeleton recomputes the answer to that stored challenge, compares it,
 * opens the session on a match and clears the stored challenge either way. Challenge and disable
 * set the dynamic cipher's algorithms, and response and disable renew its key, but only when the
 * session has a dynamic cipher. The member functions are caller stubs that marshal arguments
 * through prepareCall, invoke and releaseCall.
 */
#include "kor/src/tool/korti_challenge_response.h"

#include <cstring>
#include <new>
#include <span>

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_class.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/util/kor_log.h"

namespace {

int32_t ChallengeSkeleton(KorObject* object, KorRequest* request);
int32_t ResponseSkeleton(KorObject* object, KorRequest* request);
int32_t DisableSkeleton(KorObject* object, KorRequest* request);

// Argument and reply type lists of the three methods, in wire order and ended by nullptr.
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

// Matches only the challenge-response object's name; any other object name yields null even for a
// known method name.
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
  // The scratch record lets callers pass a null error.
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
  // The key spec comes from the context's session cipher selection; a lookup failure is returned
  // as is.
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
  // The secrets are wiped before the result is checked, so the challenge key is cleared on both
  // the success and the encryption-failure paths.
  KorWipe(&secrets, sizeof(secrets));
  // A non-negative result is the answer's length in bytes.
  if (result < 0) return result;
  *answer = out;
  *answerLength = static_cast<uint32_t>(result);
  return KOR_OK;
}

namespace {

const KorMethod* const kMethods[] = {&KortiChallengeResponseChallengeMethod,
                                     &KortiChallengeResponseResponseMethod,
                                     &KortiChallengeResponseDisableMethod};


// The session's current key; when that is cipher "None" the installation's challenge key.
int32_t DynamicOnly(const KorCipherContext* context) {
  // Returns the no-dynamic-cipher code unless the context exists, is marked dynamic and has a
  // dynamic cipher session; callers then skip algorithm setup or key renewal.
  if (context == nullptr || context->dynamic == 0 || context->session == nullptr) {
    return KOR_ERR_NO_DYNAMIC_CIPHER;
  }
  return KOR_OK;
}

int32_t ChallengeSkeleton(KorObject* object, KorRequest* request) {
  KorSession* session = KorAgentSession(request);
  const char* list = nullptr;
  int32_t count = 0;
  uint32_t size = 0;
  const KorDest args[] = {KorDest::String(&list), KorDest::Int32(&count), KorDest::UInt32(&size)};
  if (object == nullptr || session == nullptr || object->getArgs(request, args) != KOR_OK ||
      list == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Challenge method receive illegal argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The challenge lands in a 16-byte local buffer while challenge.size carries the caller's
  // requested size; KorChallengeCreate refuses sizes below 16 and writes at most 16 bytes, so a
  // larger request still fits.
  uint8_t bytes[KOR_CHALLENGE_SIZE] = {};
  KorBinary challenge;
  challenge.pBuffer = bytes;
  challenge.size = size;
  int32_t result = KorChallengeCreate(&challenge, session->cipher);
  // A failure to create or store the challenge returns an error with no reply.
  if (result != KOR_OK) return result;
  // The stored copy is what KorChallengeVerify later compares the client's response against.
  result = KorSessionSetChallenge(session, bytes, challenge.length);
  if (result != KOR_OK) return result;
  // A missing dynamic cipher or failed algorithm setup only goes into the reply's result; the
  // challenge is still sent.
  result = DynamicOnly(session->cipher);
  if (result == KOR_OK) result = KorDynamicCipherSetAlgorithms(session->cipher->session, list, count);
  // The reply carries only the bytes written, e.g. 16, not the caller's requested size.
  challenge.size = challenge.length;
  const KorValue reply[] = {KorValue::Binary(&challenge), KorValue::Int32(result)};
  return object->setReply(request, reply);
}

int32_t ResponseSkeleton(KorObject* object, KorRequest* request) {
  KorSession* session = KorAgentSession(request);
  KorBinary answer;
  const KorDest args[] = {KorDest::Binary(&answer)};
  if (object == nullptr || session == nullptr || object->getArgs(request, args) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Response method receive illegal argument");
    // The stored challenge is dropped even for malformed arguments, so a new challenge is needed
    // before the next response.
    if (session != nullptr) KorSessionSetChallenge(session, nullptr, 0);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = KorChallengeVerify(session, answer.pBuffer, answer.size);
  if (result == KOR_OK) {
    // Only a proven key opens the session.
    session->state = KOR_SESSION_OPEN;
    result = DynamicOnly(session->cipher);
    // Renewal runs only after a verified answer; a renewal failure is reported while the session
    // stays open.
    if (result == KOR_OK) result = KorDynamicCipherRenew(session->cipher->session);
  }
  // Clearing on every path allows one response per challenge.
  KorSessionSetChallenge(session, nullptr, 0);
  const KorValue reply[] = {KorValue::Int32(result)};
  return object->setReply(request, reply);
}

int32_t DisableSkeleton(KorObject* object, KorRequest* request) {
  KorSession* session = KorAgentSession(request);
  const char* list = nullptr;
  int32_t count = 0;
  const KorDest args[] = {KorDest::String(&list), KorDest::Int32(&count)};
  int32_t result = KOR_OK;
  if (object == nullptr || session == nullptr || object->getArgs(request, args) != KOR_OK ||
      list == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Disable challenge response method receive illegal argument");
    result = KOR_ERR_INVALID_ARGUMENT;
  } else {
    // Each step runs only if the previous one returned 0: the algorithms are set, then the key is
    // renewed.
    result = DynamicOnly(session->cipher);
    if (result == KOR_OK) {
      result = KorDynamicCipherSetAlgorithms(session->cipher->session, list, count);
    }
    if (result == KOR_OK) result = KorDynamicCipherRenew(session->cipher->session);
  }
  // Without an object there is nothing to reply through, so the code is just returned.
  if (object == nullptr) return result;
  const KorValue reply[] = {KorValue::Int32(result)};
  return object->setReply(request, reply);
}

// The standard stub: prepare, invoke, release.
int32_t Call(KorObject* object, const KorMethod* method, std::span<const KorValue> in,
             std::span<const KorDest> out) {
  // Refuses anything not derived from the root object class before touching the call machinery.
  if (!KorIsKindOf(object, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  KorCall* call = nullptr;
  int32_t rc = object->prepareCall(method, &call);
  if (rc != KOR_OK) return rc;
  rc = object->invoke(call, in, out);
  // The call record is released whether or not invoke succeeded.
  object->releaseCall(call);
  return rc;
}

}  // namespace

KorClass* KortiChallengeResponseClass() {
  return KortiClassRecord<KortiChallengeResponse>::Get(
      KORTI_CHALLENGE_RESPONSE_CLASS, KOR_CLASS_STATIC);
}

int32_t KortiChallengeResponse::AddMethods() {
  for (const KorMethod* method : kMethods) {
    // Stops at the first failing registration; records registered before it stay until
    // RemoveMethods.
    const int32_t rc = KorInterfaceRegister(getName(), method);
    if (rc != KOR_OK) return rc;
  }
  return KOR_OK;
}

int32_t KortiChallengeResponse::RemoveMethods() {
  int32_t result = KOR_OK;
  // Tries every record and returns the first failure, so a partial AddMethods is still undone.
  for (const KorMethod* method : kMethods) {
    const int32_t rc = KorInterfaceUnregister(getName(), method);
    if (rc != KOR_OK && result == KOR_OK) result = rc;
  }
  return result;
}

// Looks up by the fixed tool name, whatever name this instance has.
const KorMethod* KortiChallengeResponse::FindMethod(const char* methodName) const {
  return KortiChallengeResponseGetMethod(KORTI_CHALLENGE_RESPONSE_NAME, methodName);
}

int32_t KortiChallengeResponse::challenge(const char* algorithmList, int32_t divisionCount,
                                          KorBinary* out, int32_t* result) {
  if (algorithmList == nullptr || out == nullptr || result == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Challenge method receive illegal argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorValue in[] = {KorValue::String(algorithmList), KorValue::Int32(divisionCount),
                         KorValue::UInt32(out->size)};
  const KorDest dest[] = {KorDest::Binary(out), KorDest::Int32(result)};
  const int32_t rc = Call(this, &KortiChallengeResponseChallengeMethod, in, dest);
  // An invoke failure is returned and *result is not read; otherwise the remote result is
  // returned, e.g. invoke 0 with remote result 0 gives 0.
  return rc < 0 ? rc : *result;
}

int32_t KortiChallengeResponse::response(const uint8_t* bytes, uint32_t length,
                                         int32_t* result) {
  if (bytes == nullptr || result == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Response method receive illegal argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorBinary answer;
  // The binary points at the caller's bytes, with size and length both set to length.
  answer.pBuffer = const_cast<uint8_t*>(bytes);
  answer.size = length;
  answer.length = length;
  const KorValue in[] = {KorValue::Binary(&answer)};
  const KorDest dest[] = {KorDest::Int32(result)};
  const int32_t rc = Call(this, &KortiChallengeResponseResponseMethod, in, dest);
  return rc < 0 ? rc : *result;
}

int32_t KortiChallengeResponse::disableChallengeResponse(const char* algorithmList,
                                                         int32_t divisionCount,
                                                         int32_t* result) {
  if (algorithmList == nullptr || result == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Challenge method receive illegal argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorValue in[] = {KorValue::String(algorithmList), KorValue::Int32(divisionCount)};
  const KorDest dest[] = {KorDest::Int32(result)};
  const int32_t rc = Call(this, &KortiChallengeResponseDisableMethod, in, dest);
  return rc < 0 ? rc : *result;
}

int32_t KorChallengeCreate(KorBinary* out, const KorCipherContext* context) {
  // A null binary, null buffer, missing context or zero size returns -49, before the configuration
  // is read.
  if (out == nullptr || out->pBuffer == nullptr || context == nullptr || out->size == 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorChallengeCreate - out=%p context=%p", static_cast<void*>(out),
            static_cast<const void*>(context));
    return KOR_ERR_HANDSHAKE_SKIPPED;
  }
  if (!KorChallengeResponseEnabled()) {
    KOR_LOG(KOR_LOG_ERROR, "Agent does not have challenge");
    return KOR_ERR_NO_CHALLENGE_RESPONSE;
  }
  // A larger buffer still gets the 16 bytes of one challenge.
  if (out->size < KOR_CHALLENGE_SIZE) {
    KOR_LOG(KOR_LOG_ERROR, "KorChallengeCreate - buffer of %u bytes", out->size);
    return KOR_ERR_NO_MEMORY;
  }
  // The AES-128 cipher object only draws 16 random bytes; those bytes are the seed, and the
  // challenge is the seed's answer under the session's challenge key.
  KorCipher* random = KorCipherCreate(KOR_CIPHER_AES128);
  if (random == nullptr) return KOR_ERR_NO_MEMORY;
  uint8_t* seed = random->makeRandomKey(KOR_CHALLENGE_SIZE);
  if (seed == nullptr) {
    random->destroy();
    return KOR_ERR_NO_MEMORY;
  }
  uint8_t* challenge = nullptr;
  uint32_t length = 0;
  KorErrorInfo error;
  const int32_t rc =
      KorChallengeAnswer(seed, KOR_CHALLENGE_SIZE, &challenge, &length, context, &error);
  // The seed is wiped before it is freed, and the cipher object is destroyed whether or not the
  // answer succeeded.
  KorWipe(seed, KOR_CHALLENGE_SIZE);
  random->freeBuffer(seed);
  random->destroy();
  if (rc != KOR_OK) return rc;
  // Only the first 16 bytes of the answer are kept even when encryption returns more.
  const uint32_t n = length < KOR_CHALLENGE_SIZE ? length : KOR_CHALLENGE_SIZE;
  std::memcpy(out->pBuffer, challenge, n);
  out->length = n;
  KorFree(challenge);
  return KOR_OK;
}

int32_t KorChallengeVerify(KorSession* session, const uint8_t* response, uint32_t length) {
  if (session == nullptr || response == nullptr || length == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Agent did not get response of client");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Without a stored challenge, because no challenge was made or it was already answered,
  // verification fails.
  if (session->challenge == nullptr || session->challengeLength == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Agent did not get challenge");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  uint8_t* expected = nullptr;
  uint32_t expectedLength = 0;
  KorErrorInfo error;
  // Any failure to recompute the answer is reported as no memory.
  if (KorChallengeAnswer(session->challenge, session->challengeLength, &expected,
                         &expectedLength, session->cipher, &error) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Agent did not create response");
    return KOR_ERR_NO_MEMORY;
  }
  // Compared over the whole expected length, without an early exit.
  uint8_t difference = expectedLength == length ? 0 : 1;
  for (uint32_t i = 0; i < expectedLength; ++i) {
    difference |= static_cast<uint8_t>(expected[i] ^ (i < length ? response[i] : 0));
  }
  KorWipe(expected, expectedLength);
  KorFree(expected);
  if (difference != 0) {
    KOR_LOG(KOR_LOG_ERROR, "Challenge & Response result : fail");
    // A mismatch returns the handshake-skipped code, -49.
    return KOR_ERR_HANDSHAKE_SKIPPED;
  }
  return KOR_OK;
}
