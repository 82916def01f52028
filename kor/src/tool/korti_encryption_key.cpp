/*
 * Defines the five encryption-key method records, the skeletons that serve them and the client
 * operations that use them. A skeleton unpacks its arguments, refuses a remote session without a
 * key, runs the key writer step and puts that step's result in the reply. A client operation
 * checks its arguments and, for a local object, runs the same key writer step at once. Otherwise
 * it sends a remote call and returns either the call's failure or the step's result. The handshake
 * operations encode a value from the object's handshake state and advance that state only when the
 * whole exchange succeeds.
 */
#include "kor/src/tool/korti_encryption_key.h"

#include <algorithm>
#include <new>
#include <span>

#include "kor/src/classes/class_loader.h"
#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_class.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/tool/key_writer.h"
#include "kor/src/tool/korti_call.h"
#include "kor/src/util/kor_log.h"

namespace {

// Declared ahead because the method records below name these skeletons before their definitions.
int32_t SetNetworkParamSkeleton(KorObject* object, KorRequest* request);
int32_t PreProcessingSkeleton(KorObject* object, KorRequest* request);
int32_t PostProcessingSkeleton(KorObject* object, KorRequest* request);
int32_t ClearNetworkParamSkeleton(KorObject* object, KorRequest* request);
int32_t WriteEncryptionKeySkeleton(KorObject* object, KorRequest* request);

// Each type list ends with nullptr; kWriteIn is the key bytes followed by the one-byte mode.
const KorTypeId kTwoStringsIn[] = {KOR_TYPE_STRING, KOR_TYPE_STRING, nullptr};
const KorTypeId kStringIn[] = {KOR_TYPE_STRING, nullptr};
const KorTypeId kBinaryIn[] = {KOR_TYPE_BINARY, nullptr};
const KorTypeId kWriteIn[] = {KOR_TYPE_BINARY, KOR_TYPE_UINT8, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

}  // namespace

// Each record holds the method name, its skeleton, the argument types, the reply types and the
// mode.
const KorMethod KortiEncryptionKeySetNetworkParamMethod{
    "SetNetworkParam", SetNetworkParamSkeleton, kTwoStringsIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiEncryptionKeyPreProcessingMethod{
    "PreProcessing", PreProcessingSkeleton, kBinaryIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiEncryptionKeyPostProcessingMethod{
    "PostProcessing", PostProcessingSkeleton, kBinaryIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiEncryptionKeyClearNetworkParamMethod{
    "ClearNetworkParam", ClearNetworkParamSkeleton, kStringIn, kResultOut, KOR_METHOD_ORDINARY};
const KorMethod KortiEncryptionKeyWriteEncryptionKeyMethod{
    "WriteEncryptionKey", WriteEncryptionKeySkeleton, kWriteIn, kResultOut, KOR_METHOD_ORDINARY};

namespace {

// A remote caller needs a session key: without one anybody who reaches the port could
// write keys. Calls made inside this process carry no session and pass.
int32_t CheckCaller(KorRequest* request, const char* method) {
  const KorSession* session = KorAgentSession(request);
  // A null session means the call came from inside this process, so it passes without a key check.
  if (session == nullptr) return KOR_OK;
  KorCipherKeySpec spec;
  KorErrorInfo error;
  // The caller is refused both when the lookup fails and when it succeeds with the cipher id
  // KOR_CIPHER_NONE.
  if (KorSessionCipherLookupKey(session->cipher, KOR_CIPHER_SELECT_SESSION, &spec, &error) !=
          KOR_OK ||
      spec.cipherId == KOR_CIPHER_NONE) {
    KOR_LOG(KOR_LOG_ERROR, "%s refused on session 0x%08X without a key.", method, session->id);
    return KOR_ERR_ACCESS_DENIED;
  }
  return KOR_OK;
}

// The reply carries the step's result; the skeleton answers only the reply's own failure.
int32_t Reply(KorObject* object, KorRequest* request, int32_t result) {
  const KorValue reply[] = {KorValue::Int32(result)};
  // Clamps the reply status to at most 0, so a positive setReply code returns 0 and a negative one
  // is returned as is. The step's own result travels only inside the reply.
  return std::min(object->setReply(request, reply), 0);
}

int32_t SetNetworkParamSkeleton(KorObject* object, KorRequest* request) {
  const char* name = nullptr;
  const char* value = nullptr;
  const KorDest args[] = {KorDest::String(&name), KorDest::String(&value)};
  // Bad arguments return at once without sending a reply, so the key writer is never called.
  if (object == nullptr || object->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(request, "SetNetworkParam");
  if (result == KOR_OK) result = KorKeyWriterSetNetworkParam(name, value);
  return Reply(object, request, result);
}

// Shared by PreProcessing and PostProcessing; pre selects both the key writer step and the method
// name used in the refusal log.
int32_t HandshakeSkeleton(KorObject* object, KorRequest* request, bool pre) {
  KorBinary value;
  const KorDest args[] = {KorDest::Binary(&value)};
  if (object == nullptr || object->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(request, pre ? "PreProcessing" : "PostProcessing");
  if (result == KOR_OK) {
    // Passes the name of the object the request reached, together with the received bytes.
    result = pre ? KorKeyWriterPreProcessing(object->getName(), value.pBuffer, value.size)
                 : KorKeyWriterPostProcessing(object->getName(), value.pBuffer, value.size);
  }
  return Reply(object, request, result);
}

int32_t PreProcessingSkeleton(KorObject* object, KorRequest* request) {
  return HandshakeSkeleton(object, request, true);
}

int32_t PostProcessingSkeleton(KorObject* object, KorRequest* request) {
  return HandshakeSkeleton(object, request, false);
}

int32_t ClearNetworkParamSkeleton(KorObject* object, KorRequest* request) {
  const char* name = nullptr;
  const KorDest args[] = {KorDest::String(&name)};
  if (object == nullptr || object->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(request, "ClearNetworkParam");
  if (result == KOR_OK) result = KorKeyWriterClear(name);
  return Reply(object, request, result);
}

int32_t WriteEncryptionKeySkeleton(KorObject* object, KorRequest* request) {
  KorBinary data;
  uint8_t mode = 0;
  const KorDest args[] = {KorDest::Binary(&data), KorDest::UInt8(&mode)};
  if (object == nullptr || object->getArgs(request, args) != KOR_OK) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t result = CheckCaller(request, "WriteEncryptionKey");
  if (result == KOR_OK) {
    result = KorKeyWriterWrite(object->getName(), data.pBuffer, data.size, mode);
  }
  return Reply(object, request, result);
}

// ---- Stubs. ----

// The standard remote call: prepare, invoke, release; the method's result in *result.
int32_t Call(KorObject* object, const KorMethod* method, std::span<const KorValue> in,
             int32_t* result) {
  // invoke writes the method's INT32 reply through this destination into *result.
  const KorDest out[] = {KorDest::Int32(result)};
  KorCall* call = nullptr;
  int32_t rc = object->prepareCall(method, &call);
  if (rc != KOR_OK) return rc;
  rc = object->invoke(call, in, out);
  // The call is released whether invoke succeeded or failed.
  object->releaseCall(call);
  // Folds two outcomes into one value. If invoke returns -3, the result is -3. If invoke returns 0
  // and the step answered -76, the result is -76, which is also left in *result.
  return rc < 0 ? rc : *result;
}

KorBinary InBinary(const uint8_t* bytes, uint32_t length) {
  KorBinary binary;
  // Borrows the caller's bytes without copying them, so the buffer must stay alive until the call
  // returns; size and length are both set to the byte count.
  binary.pBuffer = const_cast<uint8_t*>(bytes);
  binary.size = length;
  binary.length = length;
  return binary;
}

// ---- Class. ----


}  // namespace

KorClass* KortiEncryptionKeyClass() {
  // The class record is built on the first call with the dynamic flag; later calls return the same
  // record.
  return KortiClassRecord<KortiEncryptionKey>::Get(KORTI_ENCRYPTION_KEY_CLASS, KOR_CLASS_DYNAMIC);
}

int32_t KortiEncryptionKey::SetNetworkParam(const char* name, const char* value,
                                            int32_t* result) {
  if (name == nullptr || value == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(this, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  // A local object runs the step directly, and its result is both stored in *result and returned.
  if (isLocal()) return *result = KorKeyWriterSetNetworkParam(name, value);
  const KorValue in[] = {KorValue::String(name), KorValue::String(value)};
  const KorDest out[] = {KorDest::Int32(result)};
  // Sent through KortiCallReserved under KOR_NAME_ENCRYPTION_KEY_OBJECT, not through Call under
  // this object's own name.
  const int32_t rc = KortiCallReserved(this, KOR_NAME_ENCRYPTION_KEY_OBJECT,
                                       &KortiEncryptionKeySetNetworkParamMethod, in, out);
  return rc < 0 ? rc : *result;
}

int32_t KortiEncryptionKey::Handshake(bool pre, int32_t* result) {
  if (result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(this, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  uint8_t next = 0;
  // Computes the index from the current state_ and writes the following state into next; state_
  // itself is not touched yet.
  const uint32_t index =
      pre ? KorKeyWriterPreIndex(state_, &next) : KorKeyWriterPostIndex(state_, &next);
  uint8_t* encoded = nullptr;
  uint32_t length = 0;
  int32_t rc = KorKeyWriterEncodeHandshake(index, &encoded, &length);
  // On an encoding failure the state stays put.
  if (rc != KOR_OK) return rc;
  if (isLocal()) {
    rc = *result = pre ? KorKeyWriterPreProcessing(getName(), encoded, length)
                       : KorKeyWriterPostProcessing(getName(), encoded, length);
  } else {
    const KorBinary value = InBinary(encoded, length);
    const KorValue in[] = {KorValue::Binary(&value)};
    rc = Call(this,
              pre ? &KortiEncryptionKeyPreProcessingMethod : &KortiEncryptionKeyPostProcessingMethod,
              in, result);
  }
  // The encoded handshake bytes are cleared before the buffer is freed, on both the local and
  // remote paths.
  KorWipe(encoded, length);
  KorFree(encoded);
  // state_ moves on only when both the call and the step return KOR_OK, so any failure leaves the
  // same index for a retry.
  if (rc == KOR_OK) state_ = next;
  return rc;
}

int32_t KortiEncryptionKey::PreProcessing(int32_t* result) { return Handshake(true, result); }

int32_t KortiEncryptionKey::PostProcessing(int32_t* result) { return Handshake(false, result); }

int32_t KortiEncryptionKey::WriteEncryptionKey(const uint8_t* data, uint32_t length,
                                               uint8_t mode, int32_t* result) {
  if (data == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(this, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  uint8_t* encoded = nullptr;
  uint32_t encodedLength = 0;
  // The caller's data is encoded into a new buffer; that buffer, not data itself, is what is
  // written or sent.
  int32_t rc = KorKeyWriterEncodeData(data, length, &encoded, &encodedLength);
  if (rc != KOR_OK) return rc;
  if (isLocal()) {
    rc = *result = KorKeyWriterWrite(getName(), encoded, encodedLength, mode);
  } else {
    const KorBinary value = InBinary(encoded, encodedLength);
    const KorValue in[] = {KorValue::Binary(&value), KorValue::UInt8(mode)};
    rc = Call(this, &KortiEncryptionKeyWriteEncryptionKeyMethod, in, result);
  }
  // Freed only after the local step or the remote call has finished with the borrowed bytes.
  KorFree(encoded);
  return rc;
}

int32_t KortiEncryptionKey::ClearNetworkParam(const char* name, int32_t* result) {
  if (name == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(this, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  if (isLocal()) return *result = KorKeyWriterClear(name);
  const KorValue in[] = {KorValue::String(name)};
  // Unlike SetNetworkParam, this goes through Call under this object's own name and connection.
  return Call(this, &KortiEncryptionKeyClearNetworkParamMethod, in, result);
}
