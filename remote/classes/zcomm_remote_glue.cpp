/*
 * Implements the helpers shared by the remote classes' wrappers, stubs and skeletons: peer-name
 * checks, dropping, pinning and cutting of an object's network connection, finding this process's
 * own object of a class, and the call and reply steps. A pinned client stays attached to its
 * object once ZCommPinConnection sets it up. ZCommDropConnection then only closes and resets it,
 * and ZCommCutConnection only shuts it down. An unpinned connection is closed and detached, so the
 * next call opens a fresh one.
 */
#include "remote/classes/zcomm_remote_glue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/quillnet/qni_transport.h"

bool ZCommPeerNameValid(const char* name) {
  if (name == nullptr) return false;
  // strnlen reads at most 256 bytes, so an overlong or unterminated name fails without a scan past
  // the limit; e.g. a 300-character name gives 256, which is above 255.
  const size_t length = strnlen(name, ZCOMM_PEER_NAME_MAX + 1);
  if (length == 0 || length > ZCOMM_PEER_NAME_MAX) return false;
  // Bytes below 0x20 and DEL fail the name; the cast keeps bytes of 0x80 and above from reading as
  // negative, so they pass.
  return std::none_of(name, name + length, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

void ZCommDropConnection(KorObject* object) {
  if (object == nullptr) return;
  QniClient* client = object->connection();
  // A pinned client is closed and reset but stays on the object, because another thread may be
  // cutting a call on it.
  if (client != nullptr && client->pinned != 0) {
    client->close();
    (void)QniClientReset(client);
    return;
  }
  KorObjectCloseConnection(object);
  object->setConnection(nullptr);
}

bool ZCommPinConnection(KorObject* object, ZCommAttempts attempts) {
  if (object == nullptr || object->isLocal()) return false;
  const uint8_t single = attempts == ZCommAttempts::kOne ? 1 : 0;
  // An existing connection is pinned in place, and its attempt setting is overwritten on every
  // call.
  if (QniClient* client = object->connection()) {
    client->pinned = 1;
    client->singleAttempt = single;
    return true;
  }
  // With no connection, one is built from the object's network name record; the record is freed
  // right after creation, whether or not that succeeded.
  auto* record =
      static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, object->getName()));
  if (record == nullptr) return false;
  int32_t code = 0;
  QniClient* client = QniClientCreate(record, &code);
  KorFree(record);
  if (client == nullptr) return false;
  client->pinned = 1;
  client->singleAttempt = single;
  object->setConnection(client);
  return true;
}

void ZCommCutConnection(KorObject* object) {
  if (object == nullptr) return;
  QniClient* client = object->connection();
  // Only a pinned connection is shut down; an unpinned one, or none, is left untouched.
  if (client != nullptr && client->pinned != 0) client->shutdown();
}

int32_t ZCommFindOwnObjectName(Korrt* rt, const char* className, std::string* name) {
  name->clear();
  if (rt == nullptr || className == nullptr) return -1;
  KorList* names = rt->getNameList(KOR_NAMETYPE_CLASS);
  if (names == nullptr) return -1;
  const int32_t count = rt->getNameListCount(names);
  // The loop ends at the first match, because the condition tests name->empty().
  for (int32_t i = 0; i < count && name->empty(); ++i) {
    const char* item = rt->getNameListItem(names, i);
    if (item == nullptr || !rt->isLocalObject(item)) continue;
    // The looked-up class string is freed on every round, match or not.
    auto* cls = static_cast<char*>(rt->lookupName(KOR_NAMETYPE_CLASS, item));
    if (cls != nullptr && std::strcmp(cls, className) == 0) *name = item;
    KorFree(cls);
  }
  rt->freeNameList(names);
  return name->empty() ? -2 : 0;
}

bool ZCommBroadcastEnabled(Korrt* runtime) {
  return runtime != nullptr && runtime->getConfigInt("EnableBroadcast", 0) == 1;
}

void ZCommUnbindNameRecords(Korrt* runtime, const char* name) {
  runtime->unbindName(KOR_NAMETYPE_NETWORK, name);
  runtime->unbindName(KOR_NAMETYPE_CLASS, name);
}

int32_t ZCommCheckCaller(const KorObject* object) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(object, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  return KOR_OK;
}

int32_t ZCommRemoteCall(KorObject* object, const KorMethod* method, std::span<const KorValue> in,
                        std::span<const KorDest> out, const int32_t* result) {
  KorCall* call = nullptr;
  int32_t rc = object->prepareCall(method, &call);
  if (rc < 0) return rc;
  rc = object->invoke(call, in, out);
  object->releaseCall(call);
  // *result is filled through the last out destination during invoke, so it is read only after a
  // call that did not fail.
  return rc < 0 ? rc : *result;
}

int32_t ZCommCheckServed(const KorObject* object, const KorRequest* request) {
  if (object == nullptr || request == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!KorIsKindOf(object, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  return KOR_OK;
}

int32_t ZCommReply(KorObject* object, KorRequest* request, std::span<const KorValue> values) {
  // Positive setReply results fold into 0, so skeletons see only 0 or a negative code.
  return std::min(object->setReply(request, values), 0);
}

bool ZCommOutBinary::Make(uint32_t capacity) {
  // The binary is cleared first, so no earlier buffer pointer survives; with capacity 0 the old
  // storage_ stays but binary_ no longer points to it.
  binary_ = KorBinary{};
  if (capacity == 0) return true;
  // Value-initialised: the bytes the implementation leaves alone go out as zeros.
  storage_.reset(new (std::nothrow) uint8_t[capacity]());
  // The nothrow form yields null when memory is short, and binary_ then stays empty.
  if (storage_ == nullptr) return false;
  binary_.pBuffer = storage_.get();
  binary_.size = capacity;
  return true;
}
