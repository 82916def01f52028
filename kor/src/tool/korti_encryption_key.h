// The encryption-key tool object: the class KortiEncryptionKey, its five method records
// and the client's proxy operations. The agent side (sessions, merge) is key_writer.h.
//
// A client reaches another process's key writer with a proxy of this class made under its
// temporary name (KorNewInstance, with a network record for the target): SetNetworkParam
// goes to "ovk.korobject.encryption_key" in the process behind the proxy (the reserved
// name is local in every runtime, so it is sent under the proxy's connection), the other
// four to the temporary name. A caller whose session has no key (cipher "None") is refused
// with -76: the identity check lets every peer reach the reserved tool objects.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_object.h"

constexpr char KORTI_ENCRYPTION_KEY_CLASS[] = "KortiEncryptionKey";

// Method records (mode 0), each answering INT32:
//   SetNetworkParam(STRING name, STRING value)  for "ovk.korobject.encryption_key"
//   PreProcessing(BINARY), PostProcessing(BINARY), ClearNetworkParam(STRING name),
//   WriteEncryptionKey(BINARY, UINT8 mode)      for the session's temporary name
extern const KorMethod KortiEncryptionKeySetNetworkParamMethod;
extern const KorMethod KortiEncryptionKeyPreProcessingMethod;
extern const KorMethod KortiEncryptionKeyPostProcessingMethod;
extern const KorMethod KortiEncryptionKeyClearNetworkParamMethod;
extern const KorMethod KortiEncryptionKeyWriteEncryptionKeyMethod;

// The class (dynamic). The operations return the call's failure or *result (-7 null
// arguments, -22 an object that is not a KorObject); a local object runs the key writer's
// step at once.
class KortiEncryptionKey : public KorObject {
 public:
  using KorObject::KorObject;

  // On the target's reserved key object; name is normally this proxy's own name.
  virtual int32_t SetNetworkParam(const char* name, const char* value, int32_t* result);
  // Sends the handshake value of the proxy's state; advances the state on success.
  virtual int32_t PreProcessing(int32_t* result);
  virtual int32_t PostProcessing(int32_t* result);
  // data: key-file bytes (encrypted under the built-in key); the trailer is added here.
  virtual int32_t WriteEncryptionKey(const uint8_t* data, uint32_t length, uint8_t mode,
                                     int32_t* result);
  virtual int32_t ClearNetworkParam(const char* name, int32_t* result);

  uint8_t handshakeState() const { return state_; }
  void setHandshakeState(uint8_t state) { state_ = state; }

 private:
  int32_t Handshake(bool pre, int32_t* result);

  uint8_t state_ = 1;
};

KorClass* KortiEncryptionKeyClass();
