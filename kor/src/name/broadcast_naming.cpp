/*
 * Runs broadcast name resolution over every configured network type that has a registered
 * broadcast factory. For each such type, one transport socket and one listener thread peek each
 * datagram's announced length, receive the datagram, check it and push it onto a bounded queue. A
 * single processor thread pops the queue, decrypts with the broadcast key, checks the CMAC, relays
 * through the transfer layer, and calls the installed name handler under gHandlerMutex.
 * KorBroadcastHandleNames answers DISCOVER and LOOKUP with BIND packets and applies received BIND
 * and UNBIND to the name table, waking lookup waiters and notifying the runtime's bind handlers.
 * All of this shares gState; KorBroadcastStart must succeed before anything is sent, and stop
 * joins the threads before freeing.
 */
#include "kor/src/name/broadcast_naming.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_transfer.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_queue.h"

namespace {

// Body bytes a packet may carry and still be one datagram after the header, the cipher's
// padding, a CMAC with its size byte and the checksum.
constexpr uint32_t kBodyBudget = KOR_BROADCAST_DATAGRAM_MAX - KOR_PACKET_HEADER_SIZE - 16 - 17 - 1;

// A started transport together with its listener. FreeAll stops the transport before joining the
// listener, which leaves its loop once stopping is set and a peek or receive returns.
struct SocketEntry {
  KorBroadcastTransport* transport = nullptr;
  KorThread* listener = nullptr;
};

// One checked datagram waiting for the processor. It owns data, which the processor or DropQueued
// frees.
struct Queued {
  KorBroadcastTransport* socket = nullptr;
  uint8_t* data = nullptr;
  uint32_t length = 0;
};

// One KorBroadcastLookup caller blocked on semaphore. WakeWaiters notifies it by name; a waiter of
// type KOR_NAMETYPE_ALL is woken by class and by network records alike.
struct Waiter {
  std::string name;
  int32_t type = 0;
  KorSemaphore* semaphore = nullptr;
};

// started is set only after a complete start. stopping tells the threads to leave. queue is
// guarded by queueMutex and its item count is mirrored in queueSemaphore, and waiters are guarded
// by lookupMutex.
struct State {
  std::atomic<bool> started{false};
  std::atomic<bool> stopping{false};
  std::vector<SocketEntry> sockets;  // start and stop only change it
  KorQueue* queue = nullptr;
  KorMutex* queueMutex = nullptr;
  KorSemaphore* queueSemaphore = nullptr;
  KorThread* processor = nullptr;
  KorMutex* lookupMutex = nullptr;
  std::vector<Waiter*> waiters;
};

State gState;

// The processing thread holds it while it is inside the handler.
std::mutex gHandlerMutex;
// Set through KorBroadcastSetNameHandler. CallHandler invokes it under gHandlerMutex, so replacing
// it waits for a call in progress to finish.
KorBroadcastNameHandler gHandler = nullptr;

// True on the processor thread, and on any thread while it is inside KorBroadcastProcessDatagram.
thread_local bool tProcessing = false;

// ---- Per-packet refusals: a flood of bad datagrams writes one line a second. ----

KorLogLimiter gRefusals{1000, "more refused packets not logged"};

// Every per-packet refusal goes through the shared limiter, so a stream of bad datagrams costs one
// log line a second.
#define Refusal(level, ...) KOR_LOG_LIMITED(gRefusals, level, __VA_ARGS__)

bool Enabled() { return KorBroadcastEnabled(); }

// Only the exact value 1 enables CMACs; a missing setting counts as 1.
bool CmacEnabled() { return KorConfigGetInt(KOR_KEY_ENABLE_CMAC, 1) == 1; }

// ---- Matching sockets and records. ----

bool Resolve(const char* parameter, std::string* host, uint16_t* port) {
  // Turns "address:port" into a dotted host and a port. A host that is not a dotted quad is taken
  // as an interface index when it parses as a positive one, otherwise as an interface name, and is
  // replaced by that interface's address. The parsed prefix is not used.
  char text[256];
  uint8_t prefix = 0;
  if (KorAddrParse(parameter, text, sizeof text, &prefix, port) != KOR_OK) return false;
  if (KorAddrIsDottedQuad(text)) {
    *host = text;
    return true;
  }
  char dotted[KOR_INET_ADDR_TEXT_SIZE];
  const int32_t ifIndex = KorAddrParseIfIndex(text);
  const char* found = ifIndex > 0 ? KorInetAddrIfIndexToAddr(static_cast<uint32_t>(ifIndex), dotted)
                                  : KorInetAddrIfNameToAddr(text, dotted);
  if (found == nullptr) return false;
  *host = dotted;
  return true;
}

// ---- Encryption and the packet. ----

struct BroadcastKey {
  // context.fixed carries the broadcast key. plain stays true when no broadcast key with a
  // non-zero cipher id exists, and bodies then go out unencrypted and without a tag.
  KorCipherContext context{};
  bool plain = true;
};

// Loads the key anew for every packet, so a changed broadcast key applies to the next packet. The
// stack copy is wiped whether or not it was used.
void LoadKey(BroadcastKey* key) {
  KorKeyRecord record;
  if (KorKeyGetBroadcast(&record) == KOR_OK && record.cipherId != 0) {
    key->context.fixed = record;
    key->plain = false;
  }
  KorWipe(&record, sizeof record);
}

// Called before BuildPacket and ProcessChecked return, so the key copy does not outlive the
// packet.
void WipeKey(BroadcastKey* key) { KorWipe(&key->context.fixed, sizeof key->context.fixed); }

// The whole packet of a body into writer: its length, or a negative code.
int32_t BuildPacket(const uint8_t* body, uint32_t length, const uint8_t* extra,
                    uint32_t extraLength, uint8_t kind, uint8_t nameType, uint8_t relay,
                    KorSerializer* writer) {
  // Without a key the body is copied, so one buffer can be freed the same way on every path. With
  // a key the cipher output, padding included, becomes the packet body.
  BroadcastKey key;
  LoadKey(&key);
  KorErrorInfo error;
  uint8_t* encrypted = nullptr;
  int32_t encryptedLength = 0;
  int32_t rc = KOR_OK;
  if (key.plain) {
    encrypted = static_cast<uint8_t*>(KorMalloc(nullptr, length));
    if (encrypted == nullptr) {
      rc = KOR_ERR_NO_MEMORY;
    } else {
      std::memcpy(encrypted, body, length);
      encryptedLength = static_cast<int32_t>(length);
    }
  } else {
    encryptedLength =
        KorCipherEncrypt(&key.context, KOR_CIPHER_SELECT_FIXED, body, length, &encrypted, &error);
    if (encryptedLength < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Broadcast encryption failed (%d).", encryptedLength);
      rc = KOR_ERR_ENCRYPT;
    }
  }
  uint8_t* tag = nullptr;
  int32_t tagLength = 0;
  // A tag only when there is a key and CMACs are configured. The receiver applies the same two
  // conditions, and a mismatch there refuses the packet.
  if (rc == KOR_OK && !key.plain && CmacEnabled()) {
    const int32_t cmacLength = KorCmacLength(&key.context, KOR_CIPHER_SELECT_FIXED, &error);
    if (cmacLength < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Broadcast : CMAC get data error.");
      rc = KOR_ERR_CMAC_DATA;
    } else if (cmacLength > 0) {
      // The tag covers the plaintext as the receiver decrypts it: zero-padded.
      auto* padded =
          static_cast<uint8_t*>(KorCalloc(nullptr, static_cast<size_t>(encryptedLength), 1));
      if (padded == nullptr) {
        rc = KOR_ERR_NO_MEMORY;
      } else {
        // calloc leaves the bytes from length up to encryptedLength zero, which is the padding the
        // tag is computed over.
        std::memcpy(padded, body, length);
        tagLength = KorCmacGenerate(&key.context, KOR_CIPHER_SELECT_FIXED, padded,
                                    static_cast<uint32_t>(encryptedLength), &tag, &error);
        KorWipe(padded, static_cast<size_t>(encryptedLength));
        KorFree(padded);
        // A tag of any other size than KorCmacLength reports is refused, so the receiver's size
        // check against its own KorCmacLength can agree.
        if (tagLength != cmacLength) {
          KOR_LOG(KOR_LOG_ERROR, "Broadcast : CMAC get data error.");
          rc = KOR_ERR_CMAC_DATA;
        }
      }
    }
  }
  WipeKey(&key);
  if (rc == KOR_OK) {
    KorPacketParts parts;
    parts.type = KOR_PACKET_BROADCAST;
    // The millisecond tick is cut to 32 bits; it only stamps the packet.
    parts.clock = static_cast<uint32_t>(KorTickCountMs());
    // kind, name type and relay flag are packed into one word, which the receiver unpacks with the
    // matching KorPacketBroadcast* readers.
    parts.callWord = KorPacketBroadcastWord(kind, nameType, relay);
    parts.body = std::span<const uint8_t>(encrypted, static_cast<size_t>(encryptedLength));
    parts.extra = std::span<const uint8_t>(extra, extra != nullptr ? extraLength : 0);
    if (tagLength > 0) parts.cmac = std::span<const uint8_t>(tag, static_cast<size_t>(tagLength));
    rc = KorPacketWrite(parts, writer);
    // The size is checked after the packet is written, so a body that grows past one datagram
    // through padding or the tag is caught here.
    if (rc > static_cast<int32_t>(KOR_BROADCAST_DATAGRAM_MAX)) {
      KOR_LOG(KOR_LOG_ERROR, "Broadcast packet of %d bytes is more than one datagram.", rc);
      rc = KOR_ERR_PACKET_SIZE;
    }
  }
  KorFree(tag);
  KorFree(encrypted);
  return rc;
}

// Kinds 1 to 4 only. Name type 3 cannot be sent on its own: key records travel only inside
// type-255 bodies. Only DISCOVER may have a null body.
bool ValidSend(uint8_t kind, uint8_t nameType, const uint8_t* body) {
  if (kind < KOR_BROADCAST_DISCOVER || kind > KOR_BROADCAST_UNBIND) return false;
  if (nameType != KOR_NAMETYPE_CLASS && nameType != KOR_NAMETYPE_NETWORK &&
      nameType != KOR_NAMETYPE_ALL) {
    return false;
  }
  return kind == KOR_BROADCAST_DISCOVER || body != nullptr;
}

// Through one socket only.
int32_t SendOn(KorBroadcastTransport* socket, const uint8_t* body, uint32_t length, uint8_t kind,
               uint8_t nameType) {
  // A packet for this socket alone, with relay 0 and no extra bytes; AnnounceOn uses it to answer
  // a DISCOVER on the socket it came in on.
  KorSerializer* writer = KorSerializerCreate();
  if (writer == nullptr) return KOR_ERR_NO_MEMORY;
  int32_t rc = BuildPacket(body, length, nullptr, 0, kind, nameType, 0, writer);
  if (rc >= 0) rc = socket->send(socket, writer->data, writer->length);
  KorSerializerDestroy(writer);
  return rc;
}

// The relay's send: the packet as received, relay flag set, through one socket.
int32_t SendRelayed(void* /*context*/, KorBroadcastTransport* socket,
                    const KorTransferPacket* packet) {
  KorSerializer* writer = KorSerializerCreate();
  if (writer == nullptr) return KOR_ERR_NO_MEMORY;
  // The plaintext body is encrypted again with this host's key, the relay flag is set to 1, and
  // the received item area is carried on as extra.
  int32_t rc = BuildPacket(packet->body, packet->bodyLength, packet->extra, packet->extraLength,
                           packet->kind, packet->nameType, 1, writer);
  if (rc >= 0) rc = socket->send(socket, writer->data, writer->length);
  KorSerializerDestroy(writer);
  return rc;
}

// Gives the transfer layer a normalized "host:port": an interface name or index becomes that
// interface's address.
bool DottedParameter(const char* parameter, std::string* dotted) {
  std::string host;
  uint16_t port = 0;
  if (!Resolve(parameter, &host, &port)) return false;
  *dotted = host + ":" + std::to_string(port);
  return true;
}

// ---- Name-table side of the handler. ----

bool SameRecord(int32_t type, const void* a, const void* b) {
  // Compares content only, never name or stamp: class records by value, network records by type
  // and parameter, key records by both hashes.
  switch (type) {
    case KOR_NAMETYPE_CLASS:
      return std::strcmp(static_cast<const KorNameRecord*>(a)->value,
                         static_cast<const KorNameRecord*>(b)->value) == 0;
    case KOR_NAMETYPE_NETWORK: {
      const auto* x = static_cast<const KorNetworkRecord*>(a);
      const auto* y = static_cast<const KorNetworkRecord*>(b);
      return x->networkType == y->networkType && std::strcmp(x->parameter, y->parameter) == 0;
    }
    default: {
      const auto* x = static_cast<const KorKeyNameRecord*>(a);
      const auto* y = static_cast<const KorKeyNameRecord*>(b);
      return std::memcmp(x->userHash, y->userHash, KOR_NAME_HASH_SIZE) == 0 &&
             std::memcmp(x->groupHash, y->groupHash, KOR_NAME_HASH_SIZE) == 0;
    }
  }
}

// Every record type starts with the name and the time stamp.
const char* StampOf(const void* record) {
  return static_cast<const KorNameRecord*>(record)->timestamp;
}

// A received record is accepted when nothing is held under its name, or when it differs from the
// held one and its stamp is strictly later. Stamps are checked to be 17 digits, so strcmp orders
// them as numbers. Example: held value A at stamp …100; received value B at …101 is accepted,
// while received value A at …101 is not stored again.
bool Accept(int32_t type, const void* received) {
  const char* name = static_cast<const KorNameRecord*>(received)->name;
  // The held record is an allocated copy and is freed below on every path.
  void* held = KorNameGetRecord(type, name);
  const bool accept = held == nullptr || (!SameRecord(type, held, received) &&
                                          std::strcmp(StampOf(received), StampOf(held)) > 0);
  KorFree(held);
  return accept;
}

// An UNBIND removes only a record whose content equals the held one; its stamp plays no part.
bool HeldEqual(int32_t type, const void* received) {
  void* held = KorNameGetRecord(type, static_cast<const KorNameRecord*>(received)->name);
  const bool equal = held != nullptr && SameRecord(type, held, received);
  KorFree(held);
  return equal;
}

void WakeWaiters(int32_t type, const char* name) {
  // After stop the mutex is null, and nothing is woken.
  if (gState.lookupMutex == nullptr || !KorMutexLock(gState.lookupMutex)) return;
  for (Waiter* waiter : gState.waiters) {
    if ((waiter->type == type || waiter->type == KOR_NAMETYPE_ALL) && waiter->name == name) {
      KorSemaphoreNotify(waiter->semaphore);
    }
  }
  KorMutexUnlock(gState.lookupMutex);
}

// The list holds pointers into the caller's vectors, valid only while the notice is dispatched. If
// creation fails, the notice slot stays null, which counts as empty.
template <typename Record>
KorList* ListOf(std::vector<Record*>& records) {
  KorList* list = KorListCreateWithCapacity(static_cast<int32_t>(records.size()));
  for (Record* record : records) {
    if (list != nullptr) KorListAdd(list, record);
  }
  return list;
}

void Dispatch(bool bind, std::vector<KorNameRecord*>& classes,
              std::vector<KorNetworkRecord*>& networks) {
  // Key records are never reported, so a packet that changes only keys produces no notice.
  if (classes.empty() && networks.empty()) return;
  KorBindNotice notice;
  // The names list is always present and always empty.
  notice.lists[KOR_BIND_NOTICE_NAMES] = KorListCreateWithCapacity(0);
  notice.lists[KOR_BIND_NOTICE_CLASSES] = ListOf(classes);
  notice.lists[KOR_BIND_NOTICE_NETWORKS] = ListOf(networks);
  if (bind) {
    KorRuntimeDispatchBind(&notice);
  } else {
    KorRuntimeDispatchUnbind(&notice);
  }
  // Only the lists are destroyed; the records belong to HandleBind's vectors.
  for (KorList* list : notice.lists) KorListDestroy(list);
}

void HandleBind(const KorBroadcastPacket* packet, bool bind) {
  KorBroadcastRecords records;
  // All four name types are accepted here, while sending allows only class, network and all.
  if (packet->nameType != KOR_NAMETYPE_CLASS && packet->nameType != KOR_NAMETYPE_NETWORK &&
      packet->nameType != KOR_NAMETYPE_KEY && packet->nameType != KOR_NAMETYPE_ALL) {
    Refusal(KOR_LOG_WARNING, "This name type is not support:%d", packet->nameType);
    return;
  }
  // One text that does not parse drops the whole packet, and nothing from it reaches the table.
  if (KorBroadcastBodyRead(packet->nameType, packet->body, packet->bodyLength, packet->relay,
                           &records) != KOR_OK) {
    Refusal(KOR_LOG_WARNING, "Could not create recv broadcast notify packet name list.");
    return;
  }
  // A cut key entry is logged, but the records read before it are still applied.
  if (records.keyCut) Refusal(KOR_LOG_WARNING, "Could not analysis packet.");
  std::vector<KorNameRecord*> classes;
  std::vector<KorNetworkRecord*> networks;
  std::vector<KorKeyNameRecord*> keys;
  for (KorNameRecord& record : records.classes) {
    // Records under this process's local object names are skipped, so broadcasts never change or
    // remove them.
    if (isLocalObject(record.name)) continue;
    // BIND filters with Accept (new or newer and different); UNBIND filters with HeldEqual (same
    // content as held).
    if (bind ? Accept(KOR_NAMETYPE_CLASS, &record) : HeldEqual(KOR_NAMETYPE_CLASS, &record)) {
      classes.push_back(&record);
    }
  }
  for (KorNetworkRecord& record : records.networks) {
    if (isLocalObject(record.name)) continue;
    if (bind ? Accept(KOR_NAMETYPE_NETWORK, &record) : HeldEqual(KOR_NAMETYPE_NETWORK, &record)) {
      networks.push_back(&record);
    }
  }
  for (KorKeyNameRecord& record : records.keys) {
    if (isLocalObject(record.name)) continue;
    if (bind ? Accept(KOR_NAMETYPE_KEY, &record) : HeldEqual(KOR_NAMETYPE_KEY, &record)) {
      keys.push_back(&record);
    }
  }
  // BIND stores first and wakes waiters afterwards, so a woken KorBroadcastLookup finds the record
  // when it reads the table. Waiters are woken for every class and network name in the body,
  // accepted or not, so a lookup for a name already held and unchanged also returns.
  if (bind) {
    for (KorNameRecord* record : classes) KorNamePutRecord(KOR_NAMETYPE_CLASS, record);
    for (KorNetworkRecord* record : networks) KorNamePutRecord(KOR_NAMETYPE_NETWORK, record);
    for (KorKeyNameRecord* record : keys) KorNamePutRecord(KOR_NAMETYPE_KEY, record);
    for (const KorNameRecord& record : records.classes) {
      WakeWaiters(KOR_NAMETYPE_CLASS, record.name);
    }
    for (const KorNetworkRecord& record : records.networks) {
      WakeWaiters(KOR_NAMETYPE_NETWORK, record.name);
    }
    Dispatch(true, classes, networks);
    return;
  }
  // UNBIND notifies before removing, so the on-unbind handler runs while the records are still in
  // the table.
  Dispatch(false, classes, networks);
  for (KorNameRecord* record : classes) KorNameRemoveRecord(KOR_NAMETYPE_CLASS, record->name);
  for (KorNetworkRecord* record : networks) {
    KorNameRemoveRecord(KOR_NAMETYPE_NETWORK, record->name);
  }
  for (KorKeyNameRecord* record : keys) KorNameRemoveRecord(KOR_NAMETYPE_KEY, record->name);
}

// The three records of a local object for a BIND; false when it has no class or network
// record.
bool LocalObject(const char* name, KorBroadcastObject* object) {
  // Both a class and a network record are required. The key record is taken from the table when
  // there is one, otherwise from the default identity with the current time as stamp. All table
  // copies are freed before returning.
  auto* classRecord = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_CLASS, name));
  auto* network = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, name));
  const bool found = classRecord != nullptr && network != nullptr;
  if (found) {
    object->hasClass = true;
    object->classRecord = *classRecord;
    object->hasNetwork = true;
    object->network = *network;
    auto* key = static_cast<KorKeyNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_KEY, name));
    if (key != nullptr) {
      object->hasKey = true;
      object->key = *key;
    } else {
      // Peers learn the identity the calls will use: the default one, stamped now.
      KorKeyNameRecord fallback{};
      std::snprintf(fallback.name, sizeof fallback.name, "%s", name);
      if (KorKeyGetDefault(fallback.userHash, fallback.groupHash) == KOR_OK &&
          KorTimestampTextNow(fallback.timestamp) == KOR_OK) {
        object->hasKey = true;
        object->key = fallback;
      }
    }
    KorFree(key);
  }
  KorFree(classRecord);
  KorFree(network);
  return found;
}

// The BIND of the socket's local objects through that socket.
int32_t AnnounceOn(KorBroadcastTransport* socket) {
  // Walks every name with a network record, keeping only local objects that have both records and
  // whose network parameter resolves to the same host and port as this socket's.
  KorList* names = getNameList(KOR_NAMETYPE_NETWORK);
  if (names == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not get network config data.");
    return KOR_ERR_NOT_FOUND;
  }
  std::vector<KorBroadcastObject> objects;
  std::vector<std::string> added;
  uint32_t size = 4;  // the four empty texts
  bool interrupted = false;
  for (int32_t i = 0; i < KorListCount(names) && !interrupted; ++i) {
    const auto* name = static_cast<const char*>(KorListGet(names, i));
    if (!isLocalObject(name)) continue;
    KorBroadcastObject object;
    if (!LocalObject(name, &object)) continue;
    if (!KorBroadcastParameterMatches(object.network.parameter, socket->parameter)) continue;
    const uint32_t objectSize = KorBroadcastObjectSize(object);
    // The body must fit kBodyBudget. At the first object that would overflow it, collection stops,
    // later objects are not announced, and the names that did fit are logged.
    if (size + objectSize > kBodyBudget) {
      interrupted = true;
      break;
    }
    size += objectSize;
    objects.push_back(object);
    added.emplace_back(name);
  }
  freeNameList(names);
  if (interrupted) {
    KOR_LOG(KOR_LOG_WARNING,
            "Since the problem during processing has occurred was interrupted process of "
            "adding class information.");
    KOR_LOG(KOR_LOG_INFO, "Names successfully processed are as follows.");
    for (const std::string& name : added) KOR_LOG(KOR_LOG_INFO, "%s", name.c_str());
    KOR_LOG(KOR_LOG_INFO, "Thats all.");
  }
  // With no matching local object nothing is sent, and the result is still success.
  if (objects.empty()) return KOR_OK;
  KorSerializer* writer = KorSerializerCreate();
  if (writer == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create pakect serializer.");
    return KOR_ERR_NO_MEMORY;
  }
  int32_t rc =
      KorBroadcastBodyWriteAll(writer, objects.data(), static_cast<uint32_t>(objects.size()));
  if (rc < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not serialize pakect.");
  } else {
    rc = SendOn(socket, writer->data, writer->length, KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL);
    if (rc < 0) KOR_LOG(KOR_LOG_ERROR, "Could not send bind.");
  }
  KorSerializerDestroy(writer);
  return rc < 0 ? rc : KOR_OK;
}

void HandleDiscover(const KorBroadcastPacket* packet) {
  if (!Enabled() || packet->socket == nullptr) {
    KOR_LOG(KOR_LOG_INFO, "Broadcast communication is disable.");
    return;
  }
  // The answer goes out only through the socket the DISCOVER arrived on.
  AnnounceOn(packet->socket);
}

void HandleLookup(const KorBroadcastPacket* packet) {
  // LOOKUP bodies name classes or networks only, and at most 64 names are taken from one packet.
  if (packet->nameType != KOR_NAMETYPE_CLASS && packet->nameType != KOR_NAMETYPE_NETWORK) {
    Refusal(KOR_LOG_WARNING, "This name type is not support:%d", packet->nameType);
    return;
  }
  std::vector<const char*> texts;
  std::vector<uint32_t> lengths;
  KorBroadcastLookupNames(packet->body, packet->bodyLength, 64, &texts, &lengths);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string name(texts[i], lengths[i]);
    KorBroadcastObject object;
    if (!isLocalObject(name.c_str()) || !LocalObject(name.c_str(), &object)) return;
    // The BIND goes to the object's own network type and parameter, not necessarily to the socket
    // the LOOKUP came on.
    KorBroadcastSendBind(object.network.networkType, object.network.parameter, name.c_str());
  }
}

// ---- Receiving. ----

// The listener's checks of a whole datagram: its announced length, type and checksum.
int32_t CheckDatagram(const uint8_t* data, uint32_t length) {
  // Checks in order: the size range, the header's length against the datagram, the trailing
  // checksum byte, the packet type, then broadcast-only header values. The packet is not parsed
  // further here.
  if (length < KOR_PACKET_MIN || length > KOR_BROADCAST_PACKET_MAX) {
    Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", length);
    return KOR_ERR_PACKET_SIZE;
  }
  KorPacketHeader header;
  KorPacketHeaderRead(data, &header);
  if (header.length != length) {
    Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", length);
    return KOR_ERR_PACKET_SIZE;
  }
  if (data[length - 1] != KorPacketChecksum(data, length)) {
    Refusal(KOR_LOG_ERROR, "Checksum error.");
    return KOR_ERR_CHECKSUM;
  }
  if (header.type != KOR_PACKET_BROADCAST) {
    Refusal(KOR_LOG_ERROR, "Invalid packet type %u", header.type);
    return KOR_ERR_BAD_PACKET;
  }
  // The packet parser's own refusals are not limited: what it would refuse of a
  // broadcast is refused here first.
  if ((header.flags & ~KOR_FLAG_CMAC) != 0 || header.sessionId != KOR_SESSION_NONE ||
      header.sequence != 1) {
    Refusal(KOR_LOG_WARNING, "Broadcast packet with flags 0x%02X, session %u, sequence %u.",
            header.flags, header.sessionId, header.sequence);
    return KOR_ERR_BAD_PACKET;
  }
  uint32_t end = length - 1;
  if ((header.flags & KOR_FLAG_CMAC) != 0) {
    // Before the checksum, the low two bits of the CMAC size byte select the tag: 0 gives 2 bytes
    // and 3 gives 16. Example: length 100 with code 2 gives an 8-byte tag, and end becomes 99 − 9
    // = 90.
    const uint32_t tag = 2u << (data[end - 1] & 3);  // 2, 4, 8 or 16 bytes
    if (end - KOR_PACKET_HEADER_SIZE < tag + 1) {
      Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", length);
      return KOR_ERR_PACKET_SIZE;
    }
    end -= tag + 1;
  }
  // The item area must fit between the header and the tag, or between the header and the checksum
  // when there is no tag.
  if (header.itemLength > end - KOR_PACKET_HEADER_SIZE) {
    Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", length);
    return KOR_ERR_PACKET_SIZE;
  }
  return KOR_OK;
}

void CallHandler(const KorBroadcastPacket* packet) {
  std::lock_guard<std::mutex> lock(gHandlerMutex);
  if (gHandler != nullptr) gHandler(packet);
}

// Relaying never stops local processing of the packet.
void Relay(const KorBroadcastPacket* packet, const KorPacketView& view) {
  // Nothing is relayed unless the transfer is on. The socket list is copied from gState.sockets,
  // which only start and stop change.
  if (!KorBroadcastTransferOn()) return;
  KorTransferPacket relayed;
  relayed.kind = packet->kind;
  relayed.nameType = packet->nameType;
  relayed.relay = packet->relay;
  relayed.body = packet->body;
  relayed.bodyLength = packet->bodyLength;
  relayed.extra = view.itemArea.data();
  relayed.extraLength = static_cast<uint32_t>(view.itemArea.size());
  std::vector<KorBroadcastTransport*> sockets;
  for (const SocketEntry& entry : gState.sockets) sockets.push_back(entry.transport);
  if (KorBroadcastTransferRelay(&relayed, packet->socket, sockets, SendRelayed, nullptr,
                                DottedParameter) != KOR_OK) {
    KOR_LOG(KOR_LOG_WARNING, "Unable to transfer data.");
  }
}

// Decrypt, check the CMAC, dispatch. The packet has passed CheckDatagram.
int32_t ProcessChecked(KorBroadcastTransport* socket, const uint8_t* data, uint32_t length) {
  if (socket == nullptr) {
    Refusal(KOR_LOG_WARNING, "Receive broadcast packet was broken.");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorPacketView view;
  // The parser is told not to check the CMAC: the tag covers the plaintext, and it is verified
  // below after decryption.
  int32_t rc = KorPacketParse(data, length, KOR_PACKET_CMAC_UNCHECKED, &view);
  if (rc != KOR_OK) {
    Refusal(KOR_LOG_WARNING, "Broadcast packet refused (%d).", rc);
    return rc;
  }
  BroadcastKey key;
  LoadKey(&key);
  KorErrorInfo error;
  const auto encryptedLength = static_cast<uint32_t>(view.body.size());
  uint8_t* plain = nullptr;
  int32_t plainLength = 0;
  if (key.plain) {
    // One extra byte so the plaintext can be NUL-terminated before the handler reads its texts.
    plain = static_cast<uint8_t*>(KorMalloc(nullptr, encryptedLength + 1));
    if (plain == nullptr) {
      rc = KOR_ERR_NO_MEMORY;
    } else {
      if (encryptedLength > 0) std::memcpy(plain, view.body.data(), encryptedLength);
      plainLength = static_cast<int32_t>(encryptedLength);
    }
  } else if (encryptedLength == 0) {
    rc = KOR_ERR_PACKET_SIZE;
  } else {
    uint8_t* decrypted = nullptr;
    plainLength = KorCipherDecrypt(&key.context, KOR_CIPHER_SELECT_FIXED, view.body.data(),
                                   encryptedLength, &decrypted, &error);
    if (plainLength < 0) {
      rc = KOR_ERR_ENCRYPT;
    } else if (plainLength == 0 || static_cast<uint32_t>(plainLength) > encryptedLength) {
      rc = KOR_ERR_PACKET_SIZE;
    } else {
      plain = static_cast<uint8_t*>(KorMalloc(nullptr, static_cast<size_t>(plainLength) + 1));
      if (plain == nullptr) {
        rc = KOR_ERR_NO_MEMORY;
      } else {
        std::memcpy(plain, decrypted, static_cast<size_t>(plainLength));
      }
    }
    if (decrypted != nullptr) {
      // The cipher's output buffer is wiped before being freed, since the plaintext was copied out
      // of it.
      KorWipe(decrypted, plainLength > 0 ? static_cast<size_t>(plainLength) : 0);
      KorFree(decrypted);
    }
  }
  if (rc != KOR_OK) {
    Refusal(KOR_LOG_WARNING, "Could not decrypt received data.");
  } else {
    // A tag exactly when CMACs are on and the key has one: no broadcast key, no tag.
    int32_t cmacLength = 0;
    if (!key.plain) cmacLength = KorCmacLength(&key.context, KOR_CIPHER_SELECT_FIXED, &error);
    // Whether a tag is expected and whether the flag is present must agree: a tagged packet
    // without key or CMAC setting, or an untagged one when a tag is expected, is refused.
    const bool expected = CmacEnabled() && cmacLength > 0;
    const bool present = (view.header.flags & KOR_FLAG_CMAC) != 0;
    if (cmacLength < 0) {
      Refusal(KOR_LOG_ERROR, "Broadcast : CMAC get data error.");
      rc = KOR_ERR_CMAC_DATA;
    } else if (expected != present) {
      Refusal(KOR_LOG_ERROR, "Broadcast : CMAC setting error.");
      rc = KOR_ERR_CMAC_SETTING;
    } else if (present && view.cmac.size() != static_cast<size_t>(cmacLength)) {
      Refusal(KOR_LOG_ERROR, "Broadcast : CMAC get data error.");
      rc = KOR_ERR_CMAC_DATA;
    } else if (present &&
               !KorCmacVerify(&key.context, KOR_CIPHER_SELECT_FIXED, plain,
                              static_cast<uint32_t>(plainLength), view.cmac.data(), &error)) {
      Refusal(KOR_LOG_ERROR, "Broadcast : CMAC compare data error.");
      rc = KOR_ERR_CMAC_MISMATCH;
    }
  }
  WipeKey(&key);
  if (rc == KOR_OK) {
    // Safe because the buffer has plainLength + 1 bytes.
    plain[plainLength] = 0;
    KorBroadcastPacket packet;
    packet.header = view.header;
    packet.kind = KorPacketBroadcastKind(view.header.callWord);
    packet.nameType = KorPacketBroadcastNameType(view.header.callWord);
    packet.relay = KorPacketBroadcastRelay(view.header.callWord);
    packet.body = plain;
    packet.bodyLength = static_cast<uint32_t>(plainLength);
    packet.socket = socket;
    // Relaying happens on the processor thread before the handler runs.
    Relay(&packet, view);
    // Only kinds 1 to 4 reach the handler.
    if (packet.kind >= KOR_BROADCAST_DISCOVER && packet.kind <= KOR_BROADCAST_UNBIND) {
      CallHandler(&packet);
    } else {
      Refusal(KOR_LOG_WARNING, "Invalid broadcast command %u", packet.kind);
      rc = KOR_ERR_BAD_PACKET;
    }
  }
  KorFree(plain);
  return rc;
}

void Enqueue(KorBroadcastTransport* socket, uint8_t* data, uint32_t length) {
  // Takes ownership of data: on every failure path both data and the item are freed here.
  auto* item = static_cast<Queued*>(KorMalloc(nullptr, sizeof(Queued)));
  if (item == nullptr) {
    KorFree(data);
    return;
  }
  item->socket = socket;
  item->data = data;
  item->length = length;
  bool queued = false;
  if (KorMutexLock(gState.queueMutex)) {
    // The queue is capped at KOR_BROADCAST_QUEUE_MAX; when it is full the newest datagram is
    // dropped.
    if (KorQueueCount(gState.queue) < KOR_BROADCAST_QUEUE_MAX) {
      queued = KorQueuePush(gState.queue, item) != nullptr;
    } else {
      Refusal(KOR_LOG_WARNING, "Name resolver data queue is full. Could not handle this packet.");
    }
    KorMutexUnlock(gState.queueMutex);
  }
  if (queued) {
    // One notify per pushed item keeps the semaphore count equal to the queue length.
    KorSemaphoreNotify(gState.queueSemaphore);
  } else {
    KorFree(data);
    KorFree(item);
  }
}

// Takes the datagram that failed (or was empty).
void Consume(KorBroadcastTransport* socket) {
  uint8_t scrap[4];
  // The bytes are not looked at; the call only takes the waiting datagram off the socket.
  socket->receive(socket, scrap, sizeof scrap);
}

int32_t ListenerMain(void* argument) {
  auto* socket = static_cast<KorBroadcastTransport*>(argument);
  while (!gState.stopping.load()) {
    uint8_t head[4];
    // Peeking the first four bytes gives the announced total length without removing the datagram,
    // so a bad size can be refused before any allocation.
    int32_t n = socket->peek(socket, head, sizeof head);
    if (n < 0) {
      // A failed peek is not followed by Consume; the loop simply peeks again.
      if (gState.stopping.load()) break;
      Refusal(KOR_LOG_WARNING, "Broadcast peek failed with %d", n);
      continue;
    }
    if (n == 0) {
      // Unless stopping, an empty datagram is waiting: left queued, it would be peeked
      // again at once for ever and hide everything behind it.
      if (!gState.stopping.load()) Consume(socket);
      continue;
    }
    if (n < 4) {
      Refusal(KOR_LOG_WARNING, "Broadcast peek received invalid data size(%d).", n);
      Consume(socket);
      continue;
    }
    const uint32_t announced = KorGetU32(head);
    if (announced < KOR_PACKET_MIN || announced > KOR_BROADCAST_PACKET_MAX) {
      Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", announced);
      Consume(socket);
      continue;
    }
    // The buffer is exactly the announced size. Example: announced 300 but 200 received is refused
    // below.
    auto* data = static_cast<uint8_t*>(KorMalloc(nullptr, announced));
    if (data == nullptr) {
      Refusal(KOR_LOG_ERROR, "Could not allocate %u bytes.", announced);
      Consume(socket);
      continue;
    }
    n = socket->receive(socket, data, announced);
    // The buffer is dropped for an empty receive or a failure; only failures outside a stop are
    // logged.
    if (n <= 0) {  // our own datagram, a stop, or a failure
      if (n < 0 && !gState.stopping.load()) {
        Refusal(KOR_LOG_WARNING, "Broadcast read failed with %d", n);
      }
      KorFree(data);
      continue;
    }
    if (static_cast<uint32_t>(n) != announced ||
        CheckDatagram(data, static_cast<uint32_t>(n)) != KOR_OK) {
      if (static_cast<uint32_t>(n) != announced) {
        Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%d).", n);
      }
      KorFree(data);
      continue;
    }
    // Ownership of data passes to the queue or to Enqueue's failure path.
    Enqueue(socket, data, announced);
  }
  return 0;
}

int32_t ProcessorMain(void* /*argument*/) {
  tProcessing = true;
  for (;;) {
    // The stopping check comes after the wake, so FreeAll's single notify ends the loop even while
    // items remain queued.
    if (!KorSemaphoreWait(gState.queueSemaphore)) break;
    if (gState.stopping.load()) break;
    Queued* item = nullptr;
    if (KorMutexLock(gState.queueMutex)) {
      item = static_cast<Queued*>(KorQueuePop(gState.queue));
      KorMutexUnlock(gState.queueMutex);
    }
    if (item == nullptr) {
      KOR_LOG(KOR_LOG_WARNING, " Receive data was none.");
      continue;
    }
    // The result is not used: ProcessChecked has already logged any refusal.
    ProcessChecked(item->socket, item->data, item->length);
    KorFree(item->data);
    KorFree(item);
  }
  return 0;
}

KorThread* StartThread(KorThreadFunction function, void* argument) {
  KorThread* thread = KorThreadCreate(function, argument);
  if (thread == nullptr) return nullptr;
  // Auto-delete is turned off so that FreeAll can join the thread and destroy it itself.
  if (!KorThreadSetAutoDelete(thread, 0) || !KorThreadStart(thread, nullptr)) {
    KorThreadDestroy(thread);
    return nullptr;
  }
  return thread;
}

void DropQueued() {
  // No lock is taken: this runs only after every thread has been joined.
  if (gState.queue == nullptr) return;
  for (;;) {
    auto* item = static_cast<Queued*>(KorQueuePop(gState.queue));
    if (item == nullptr) break;
    KorFree(item->data);
    KorFree(item);
  }
}

void FreeAll() {
  // started is cleared first, so sends and lookups answer not-ready while teardown runs.
  gState.stopping = true;
  gState.started = false;
  // The processor is stopped before the sockets, so nothing is handled or relayed through a socket
  // being destroyed.
  if (gState.processor != nullptr) {
    KorSemaphoreNotify(gState.queueSemaphore);
    KorThreadJoin(gState.processor);
    KorThreadDestroy(gState.processor);
    gState.processor = nullptr;
  }
  for (SocketEntry& entry : gState.sockets) {
    entry.transport->stop(entry.transport);
    if (entry.listener != nullptr) {
      KorThreadJoin(entry.listener);
      KorThreadDestroy(entry.listener);
    }
    entry.transport->destroy(entry.transport);
  }
  gState.sockets.clear();
  // The queue is drained only after every listener has been joined, so no item can arrive after
  // it.
  DropQueued();
  KorBroadcastTransferStop();
  KorQueueDestroy(gState.queue);
  gState.queue = nullptr;
  KorMutexDestroy(gState.queueMutex);
  gState.queueMutex = nullptr;
  KorSemaphoreDestroy(gState.queueSemaphore);
  gState.queueSemaphore = nullptr;
  KorMutexDestroy(gState.lookupMutex);
  gState.lookupMutex = nullptr;
  // Only the pointers are cleared; each Waiter belongs to its KorBroadcastLookup caller, which
  // frees it.
  gState.waiters.clear();
  // Reset so that a later KorBroadcastStart can run threads again.
  gState.stopping = false;
}

// Also used to unwind a partial start: FreeAll is then called while some of these members may
// still be null.
int32_t StartSteps() {
  gState.queue = KorQueueCreate();
  if (gState.queue == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Broadcast linkedlist create failed.");
    return KOR_ERR_NO_MEMORY;
  }
  gState.queueMutex = KorMutexCreate();
  if (gState.queueMutex == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Broadcast mutex initialization is failed.");
    return KOR_ERR_NO_MEMORY;
  }
  gState.queueSemaphore = KorSemaphoreCreate();
  if (gState.queueSemaphore == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create recv thread semaphore for thread startup.");
    return KOR_ERR_NO_MEMORY;
  }
  gState.lookupMutex = KorMutexCreate();
  if (gState.lookupMutex == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Lookup mutex initialization is failed.");
    return KOR_ERR_NO_MEMORY;
  }
  const int32_t count = KorConfigGetNetworkTypeCount();
  if (count < 0) return KOR_ERR_NOT_READY;
  // A network type without a factory is skipped silently. A failure to create, start or thread a
  // socket skips only that network but records its code, which is returned only if no socket
  // started at all. With no factory anywhere the result is KOR_ERR_NO_BROADCAST_SOCKET.
  int32_t last = KOR_ERR_NO_BROADCAST_SOCKET;
  for (int32_t i = 0; i < count; ++i) {
    const KorNetworkType* entry = KorConfigGetNetworkType(i);
    if (entry == nullptr) continue;
    const KorBroadcastFactory factory = KorBroadcastFactoryFind(entry->networkType);
    if (factory == nullptr) continue;
    KorBroadcastTransport* socket = factory();
    if (socket == nullptr) {
      KOR_LOG(KOR_LOG_WARNING, "Create broadcast factory is failed.");
      last = KOR_ERR_NO_MEMORY;
      continue;
    }
    socket->networkType = entry->networkType;
    // The type and parameter are set before start; the parameter is cut to the socket's field
    // size.
    std::snprintf(socket->parameter, sizeof socket->parameter, "%s", entry->parameter);
    const int32_t rc = socket->start(socket);
    if (rc != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "Create broadcast hashmap is falied.");
      socket->destroy(socket);
      last = rc;
      continue;
    }
    // Listeners start before the processor exists; what they queue in the meantime waits on the
    // semaphore.
    KorThread* listener = StartThread(ListenerMain, socket);
    if (listener == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Could not create broadcast listener thread.");
      socket->destroy(socket);
      last = KOR_ERR_FAILURE;
      continue;
    }
    gState.sockets.push_back(SocketEntry{socket, listener});
  }
  if (gState.sockets.empty()) return last;
  const int32_t transfer = KorBroadcastTransferStart();
  if (transfer != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create transfer network config list.");
    return transfer;
  }
  gState.processor = StartThread(ProcessorMain, nullptr);
  if (gState.processor == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create broadcast listener thread.");
    return KOR_ERR_FAILURE;
  }
  return KOR_OK;
}

}  // namespace

int32_t KorBroadcastStart() {
  // A start is refused while the service is running or half set up.
  if (gState.started.load() || gState.queue != nullptr) return KOR_ERR_STATE;
  // Settings are read on every start. When broadcast is disabled, nothing is created and started
  // stays false, so sends answer disabled.
  KorBroadcastSettingsRead();
  if (!Enabled()) return KOR_OK;
  KorKeyRecord key;
  // The key is checked here only to warn; packets load it again each time.
  if (KorKeyGetBroadcast(&key) != KOR_OK || key.cipherId == 0) {
    KOR_LOG(KOR_LOG_WARNING,
            "No broadcast key: any host on the network can announce, replace or withdraw "
            "names.");
  }
  KorWipe(&key, sizeof key);
  const int32_t rc = StartSteps();
  if (rc != KOR_OK) {
    FreeAll();
    return rc;
  }
  gState.started = true;
  return KOR_OK;
}

void KorBroadcastStop() {
  // Does nothing unless a start got at least as far as creating the queue.
  if (!gState.started.load() && gState.queue == nullptr) return;
  FreeAll();
}

bool KorBroadcastStarted() { return gState.started.load(); }

int32_t KorBroadcastSend(const uint8_t* body, uint32_t length, const uint8_t* extra,
                         uint32_t extraLength, uint8_t kind, uint8_t nameType, uint32_t networkType,
                         const char* parameter, uint8_t relay) {
  if (!Enabled()) return KOR_ERR_BROADCAST_DISABLED;
  if (!gState.started.load()) return KOR_ERR_NOT_READY;
  if (!ValidSend(kind, nameType, body)) return KOR_ERR_INVALID_ARGUMENT;
  KorSerializer* writer = KorSerializerCreate();
  if (writer == nullptr) return KOR_ERR_NO_MEMORY;
  // The packet is built once and sent on every socket whose network type matches, or every socket
  // for KOR_BROADCAST_ALL_NETWORKS, and whose parameter resolves to the same host and port when
  // one is given.
  int32_t rc = BuildPacket(body, body != nullptr ? length : 0, extra, extraLength, kind, nameType,
                           relay, writer);
  for (const SocketEntry& entry : gState.sockets) {
    if (rc < 0) break;
    KorBroadcastTransport* socket = entry.transport;
    if (networkType != KOR_BROADCAST_ALL_NETWORKS && socket->networkType != networkType) continue;
    if (parameter != nullptr && !KorBroadcastParameterMatches(parameter, socket->parameter)) {
      continue;
    }
    // A failed send does not stop the others; the last failure is returned. If no socket matches,
    // the result is KOR_OK.
    const int32_t sent = socket->send(socket, writer->data, writer->length);
    if (sent < 0) rc = sent;
  }
  KorSerializerDestroy(writer);
  return rc < 0 ? rc : KOR_OK;
}

int32_t KorrtBroadcastSend() {
  int32_t rc = KOR_ERR_BROADCAST_DISABLED;
  if (Enabled()) {
    const auto* text = reinterpret_cast<const uint8_t*>(KOR_BROADCAST_DISCOVER_TEXT);
    // The DISCOVER text is sent with its NUL.
    rc = KorBroadcastSend(text, sizeof KOR_BROADCAST_DISCOVER_TEXT, nullptr, 0,
                          KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL, KOR_BROADCAST_ALL_NETWORKS,
                          nullptr, 0);
  }
  if (rc < 0) KOR_LOG(KOR_LOG_ERROR, "KorrtBroadcastSend(DISCOVER) - return=%d", rc);
  return rc;
}

namespace {

int32_t SendObject(uint8_t kind, uint32_t networkType, const char* parameter, const char* name) {
  if (name == nullptr || parameter == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (!Enabled()) return KOR_ERR_BROADCAST_DISABLED;
  if (!gState.started.load()) return KOR_ERR_NOT_READY;
  // These three object names are never announced or withdrawn; the call succeeds without sending.
  if (std::strcmp(name, KOR_NAME_NETWORK_CONFIG_OBJECT) == 0 ||
      std::strcmp(name, KOR_NAME_CHALLENGE_RESPONSE_OBJECT) == 0 ||
      std::strcmp(name, KOR_NAME_ENCRYPTION_KEY_OBJECT) == 0) {
    return KOR_OK;
  }
  KorBroadcastObject object;
  if (!LocalObject(name, &object)) return KOR_ERR_NO_NAME_RECORD;
  KorSerializer* writer = KorSerializerCreate();
  if (writer == nullptr) return KOR_ERR_NO_MEMORY;
  // One object in a type-255 body, so its class, network and key records travel together.
  int32_t rc = KorBroadcastBodyWriteAll(writer, &object, 1);
  if (rc >= 0) {
    rc = KorBroadcastSend(writer->data, writer->length, nullptr, 0, kind, KOR_NAMETYPE_ALL,
                          networkType, parameter, 0);
  }
  KorSerializerDestroy(writer);
  return rc;
}

}  // namespace

int32_t KorBroadcastSendBind(uint32_t networkType, const char* parameter, const char* name) {
  return SendObject(KOR_BROADCAST_BIND, networkType, parameter, name);
}

int32_t KorBroadcastSendUnbind(uint32_t networkType, const char* parameter, const char* name) {
  return SendObject(KOR_BROADCAST_UNBIND, networkType, parameter, name);
}

void* KorBroadcastLookup(int32_t nameType, const char* name) {
  if (!Enabled() || !gState.started.load()) return nullptr;
  // KOR_NAMETYPE_ALL looks for a network record when the answer arrives.
  if (name == nullptr || (nameType != KOR_NAMETYPE_CLASS && nameType != KOR_NAMETYPE_NETWORK &&
                          nameType != KOR_NAMETYPE_ALL)) {
    KOR_LOG(KOR_LOG_ERROR, "LOOKUP, name=%s - return=%d", name != nullptr ? name : "(null)",
            KOR_ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  const int32_t timeout =
      KorConfigGetInt(KOR_KEY_LOOKUP_RESPONSE_TIMEOUT, KOR_DEFAULT_LOOKUP_RESPONSE_TIMEOUT);
  // A timeout of zero or less disables lookups.
  if (timeout <= 0) return nullptr;
  auto* waiter = new (std::nothrow) Waiter;
  if (waiter == nullptr) return nullptr;
  waiter->name = name;
  waiter->type = nameType;
  waiter->semaphore = KorSemaphoreCreate();
  bool registered = false;
  if (waiter->semaphore != nullptr && KorMutexLock(gState.lookupMutex)) {
    // Waiters are capped at KOR_BROADCAST_LOOKUP_MAX; over the cap the call returns null.
    if (static_cast<int32_t>(gState.waiters.size()) < KOR_BROADCAST_LOOKUP_MAX) {
      gState.waiters.push_back(waiter);
      registered = true;
    }
    KorMutexUnlock(gState.lookupMutex);
    if (!registered) {
      KOR_LOG(KOR_LOG_WARNING, "Lookup queue is full. Could not handle this lookup info.");
      KOR_LOG(KOR_LOG_ERROR, "LOOKUP, name=%s - return=%d", name, KOR_ERR_OVERFLOW);
    }
  }
  if (!registered) {
    KorSemaphoreDestroy(waiter->semaphore);
    delete waiter;
    return nullptr;
  }
  // The waiter is registered before the LOOKUP goes out, so a reply that arrives at once still
  // finds it. The body is the name with its NUL; a plain name has no '=', so the receiver takes
  // its whole length.
  int32_t rc = KorBroadcastSend(reinterpret_cast<const uint8_t*>(name),
                                static_cast<uint32_t>(std::strlen(name) + 1), nullptr, 0,
                                KOR_BROADCAST_LOOKUP, static_cast<uint8_t>(nameType),
                                KOR_BROADCAST_ALL_NETWORKS, nullptr, 0);
  bool answered = false;
  if (rc < 0) {
    KOR_LOG(KOR_LOG_ERROR, "LOOKUP, name=%s - return=%d", name, rc);
  } else {
    // Any BIND naming this object wakes the waiter, even one that was not stored, so the table
    // read below can still come back empty.
    answered = KorSemaphoreWaitTimed(waiter->semaphore, static_cast<uint32_t>(timeout)) >= 0;
  }
  if (KorMutexLock(gState.lookupMutex)) {
    for (auto it = gState.waiters.begin(); it != gState.waiters.end(); ++it) {
      if (*it == waiter) {
        gState.waiters.erase(it);
        break;
      }
    }
    KorMutexUnlock(gState.lookupMutex);
  }
  KorSemaphoreDestroy(waiter->semaphore);
  delete waiter;
  // After a timeout the result is null, even if the record arrives later.
  if (!answered) return nullptr;
  // The result is a table copy that the caller frees with KorFree, as this file does with
  // KorNameGetRecord results.
  return KorNameGetRecord(nameType == KOR_NAMETYPE_ALL ? KOR_NAMETYPE_NETWORK : nameType, name);
}

int32_t KorBroadcastLookupWaiting() {
  // 0 before start, after stop, or when the lock fails.
  if (gState.lookupMutex == nullptr || !KorMutexLock(gState.lookupMutex)) return 0;
  const auto count = static_cast<int32_t>(gState.waiters.size());
  KorMutexUnlock(gState.lookupMutex);
  return count;
}

bool KorBroadcastOnProcessingThread() { return tProcessing; }

int32_t KorBroadcastAnnounceAll() {
  if (!Enabled()) return KOR_ERR_BROADCAST_DISABLED;
  if (!gState.started.load()) return KOR_ERR_NOT_READY;
  int32_t rc = KOR_OK;
  for (const SocketEntry& entry : gState.sockets) {
    const int32_t sent = AnnounceOn(entry.transport);
    // Every socket is tried; the last failure is returned.
    if (sent < 0) rc = sent;
  }
  return rc;
}

int32_t KorBroadcastSocketCount(uint32_t networkType) {
  if (!gState.started.load()) {
    KOR_LOG(KOR_LOG_ERROR, "Broadcast function has not been initialized.");
    return KOR_ERR_NOT_READY;
  }
  int32_t count = 0;
  for (const SocketEntry& entry : gState.sockets) {
    if (entry.transport->networkType == networkType) ++count;
  }
  return count;
}

int32_t KorBroadcastSocketParameter(uint32_t networkType, int32_t index, char* out, uint32_t size,
                                    uint32_t* written) {
  // Before start the list counts as not configured, the same answer as when no socket of this type
  // exists.
  if (!gState.started.load()) return KOR_ERR_LIST_NOT_CONFIGURED;
  int32_t seen = 0;
  const KorBroadcastTransport* found = nullptr;
  bool any = false;
  for (const SocketEntry& entry : gState.sockets) {
    if (entry.transport->networkType != networkType) continue;
    any = true;
    // index counts only sockets of this type, in start order. Example: two such sockets, and index
    // 2 gives KOR_ERR_RANGE.
    if (seen++ == index) found = entry.transport;
  }
  if (!any) return KOR_ERR_LIST_NOT_CONFIGURED;
  if (found == nullptr) return KOR_ERR_RANGE;
  const auto needed = static_cast<uint32_t>(std::strlen(found->parameter) + 1);
  // needed is reported even when out is missing or too small, so the caller can retry with a
  // buffer of that size.
  if (written != nullptr) *written = needed;
  if (out == nullptr || size < needed) return KOR_ERR_BUFFER_TOO_SMALL;
  std::memcpy(out, found->parameter, needed);
  return KOR_OK;
}

void KorBroadcastSetNameHandler(KorBroadcastNameHandler handler) {
  // Taking the handler mutex makes the change wait for a handler call in progress.
  std::lock_guard<std::mutex> lock(gHandlerMutex);
  gHandler = handler;
}

void KorBroadcastHandleNames(const KorBroadcastPacket* packet) {
  // Every kind needs a body, DISCOVER included.
  if (packet == nullptr || packet->body == nullptr) {
    Refusal(KOR_LOG_WARNING, "Broadcast: Could not get packet.");
    return;
  }
  switch (packet->kind) {
    case KOR_BROADCAST_DISCOVER: HandleDiscover(packet); break;
    case KOR_BROADCAST_LOOKUP: HandleLookup(packet); break;
    case KOR_BROADCAST_BIND: HandleBind(packet, true); break;
    case KOR_BROADCAST_UNBIND: HandleBind(packet, false); break;
    default: break;
  }
}

int32_t KorBroadcastProcessDatagram(KorBroadcastTransport* socket, const uint8_t* data,
                                    uint32_t length) {
  if (data == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (length < 4) {
    Refusal(KOR_LOG_WARNING, "Broadcast peek received invalid data size(%u).", length);
    return KOR_ERR_PACKET_SIZE;
  }
  // For a caller that already holds a whole datagram: the same length checks as the listener
  // makes, then processing on the caller's thread.
  const uint32_t announced = KorGetU32(data);
  if (announced < KOR_PACKET_MIN || announced > KOR_BROADCAST_PACKET_MAX) {
    Refusal(KOR_LOG_WARNING, "Broadcast read received invalid data size(%u).", announced);
    return KOR_ERR_PACKET_SIZE;
  }
  const int32_t rc = CheckDatagram(data, length);
  if (rc != KOR_OK) return rc;
  const bool was = tProcessing;
  // The previous value is restored afterwards, so a nested call on the processor thread leaves it
  // true.
  tProcessing = true;
  const int32_t result = ProcessChecked(socket, data, length);
  tProcessing = was;
  return result;
}

bool KorBroadcastParameterMatches(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  std::string hostA;
  std::string hostB;
  uint16_t portA = 0;
  uint16_t portB = 0;
  // Both sides must resolve; an interface name and the dotted address of that interface match when
  // their ports are equal.
  return Resolve(a, &hostA, &portA) && Resolve(b, &hostB, &portB) && hostA == hostB &&
         portA == portB;
}
