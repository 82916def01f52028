// What the call wrappers, stubs and skeletons of the two remote classes share: the one
// retry after a failed message authentication, the remote call itself, the checks on a
// served request and the limits on values a peer sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"

// A peer's object name: 1 to 255 characters, none of them a control character.
constexpr size_t ZCOMM_PEER_NAME_MAX = 255;
// The largest out binary a peer may ask a skeleton to fill.
constexpr uint32_t ZCOMM_PEER_BINARY_MAX = 4096;

bool ZCommPeerNameValid(const char* name);

// Drops the object's cached connection so the next call opens a new one with a new
// session. A pinned connection (another thread may cut it during the call) is kept and
// only closed and reset, so it is never freed under that thread.
void ZCommDropConnection(KorObject* object);

// Runs the stub; after -58 (the exchange failed authentication) drops the object's cached
// connection and runs it once more on a new one, returning that second result.
template <typename Stub>
int32_t ZCommCallWithRetry(KorObject* object, Stub&& stub) {
  const int32_t rc = stub();
  if (rc != KOR_ERR_CMAC_MISMATCH || object == nullptr) return rc;
  ZCommDropConnection(object);
  return stub();
}

// How many attempts a call on a pinned connection makes: as configured
// ("MaxRequestRetries"), or one, for a caller that handles a failed call itself.
enum class ZCommAttempts { kConfigured, kOne };

// Gives a remote object a pinned connection of its own (made now when it has none), so
// ZCommCutConnection may cut a call on it from another thread, and sets its attempts.
// False for a local object or one without network record.
bool ZCommPinConnection(KorObject* object, ZCommAttempts attempts = ZCommAttempts::kConfigured);
// Makes a call waiting on the object's pinned connection return, and every later call on
// it fail. The object's owner must keep the object alive meanwhile.
void ZCommCutConnection(KorObject* object);

// The first name with a class record that is a local object of this process whose class
// record is className, into *name. 0; -1 when the runtime has no class-record list; -2
// when no such object is named.
struct Korrt;
int32_t ZCommFindOwnObjectName(Korrt* runtime, const char* className, std::string* name);

// Whether the runtime announces names on the LAN ("EnableBroadcast" 1); false without a
// runtime. Its name records are then bound afresh at a start and dropped at a stop.
bool ZCommBroadcastEnabled(Korrt* runtime);
// Forgets a name's network and class records in the runtime, so a later lookup asks the
// LAN again.
void ZCommUnbindNameRecords(Korrt* runtime, const char* name);

// -7 for no object, -22 for one that is not a middleware object, else 0.
int32_t ZCommCheckCaller(const KorObject* object);

// prepareCall, invoke, releaseCall. out ends with the destination of the method result,
// *result. A negative code of the call, else the method result.
int32_t ZCommRemoteCall(KorObject* object, const KorMethod* method, std::span<const KorValue> in,
                        std::span<const KorDest> out, const int32_t* result);

// Step 1 of every skeleton: -7 for no object or request, -22 for an object that is not a
// middleware object, else 0.
int32_t ZCommCheckServed(const KorObject* object, const KorRequest* request);

// setReply with the out-values; its negative code or 0.
int32_t ZCommReply(KorObject* object, KorRequest* request, std::span<const KorValue> values);

// An out binary a skeleton fills: a zeroed buffer of the capacity the caller sent, freed
// with this record after the reply.
class ZCommOutBinary {
 public:
  // False when memory is short; a capacity of 0 makes an empty binary.
  bool Make(uint32_t capacity);
  KorBinary* binary() { return &binary_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  KorBinary binary_;
};
