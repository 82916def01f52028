#include "kor/src/quillnet/gateway.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr uint64_t kLogWindowMs = 1000;
constexpr uint32_t kSequenceOffset = 16;
constexpr uint32_t kAddressSize = 300;

// Forwarding clients alive now; server stop shuts them all.
std::mutex gRelayMutex;
std::set<QniClient*> gRelays;
bool gRelaysShut = false;

// Requests being forwarded now: the copies of each, by a digest of their bytes. A gateway
// forwards a request unchanged, so one that went round a loop of gateways comes back with
// the same digest, once a round for as long as the loop lasts. Two callers can send the
// same bytes as well (new sessions, built in the same clock tick), and nothing on the wire
// tells a second copy of theirs from a loop's. So a copy is taken for a loop only when
// two copies are being forwarded already: two callers are always forwarded, and a loop of
// any length is refused on its second return, one round later.
constexpr uint32_t kLoopCopies = 2;
std::unordered_map<uint64_t, uint32_t> gForwarding;  // under gRelayMutex
size_t gForwards = 0;       // copies being forwarded, all digests; under gRelayMutex
bool gAtBound = false;      // a request was refused at the bound since it was left; same
bool gBoundLogged = false;  // that refusal was logged; same
// Forwards being made for each source address, so that one peer holding requests to a
// slow target cannot take every forward; an entry goes with its source's last forward.
// Under gRelayMutex.
struct SourceHash {
  using is_transparent = void;  // looked up by its text: a release allocates nothing
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
std::unordered_map<std::string, size_t, SourceHash, std::equal_to<>> gFromSource;
// Forwards being made towards each target address (see TargetOf): a source needs no key
// and, over UDP, no handshake either, so many addresses could otherwise hold every
// forward towards one target that never answers. Under gRelayMutex.
std::unordered_map<std::string, size_t, SourceHash, std::equal_to<>> gToTarget;

// Failures a peer can repeat at will: one line a second, with the count left out.
KorLogLimiter gFailureLines(kLogWindowMs);
// The bound reached: a peer can swing the count across it at will.
KorLogLimiter gBoundLines(kLogWindowMs);

void LogGated(int32_t level, const char* format, va_list args) {
  uint32_t skipped = 0;
  if (!gFailureLines.Admit(&skipped)) return;
  char text[400];
  std::vsnprintf(text, sizeof text, format, args);
  if (skipped > 0) {
    KOR_LOG(level, "%s (%u more since the last line)", text, skipped);
  } else {
    KOR_LOG(level, "%s", text);
  }
}

__attribute__((format(printf, 1, 2))) void Refusal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogGated(KOR_LOG_WARNING, format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) void GatedError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogGated(KOR_LOG_ERROR, format, args);
  va_end(args);
}

void Record(const KorGatewayLink* link, int32_t code) {
  if (link->connection != nullptr) {
    KorServerSetError(link->connection, code, 0, QNI_ERROR_AGENT, false);
  }
}

// AES-128 in ECB under the built-in key, whole blocks as the cipher pads them. The output
// length, or -15 without secrets, -12 when the cipher cannot be made, the cipher's code.
int32_t BuiltinCrypt(bool encrypt, const uint8_t* input, uint32_t length, uint8_t** output,
                     KorErrorInfo* error) {
  KorSecrets secrets{};
  int32_t rc = KorSecretsGet(&secrets);
  if (rc != KOR_OK) return KorErrorInfoSet(error, rc, KOR_ERROR_KIND_CIPHER);
  KorCipher* cipher = KorAesCipherCreate(KOR_CIPHER_AES128);
  if (cipher == nullptr) {
    KorWipe(&secrets, sizeof secrets);
    KOR_LOG(KOR_LOG_ERROR, "General security error.");
    return KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_CIPHER);
  }
  rc = cipher->init(1, secrets.builtinKey, static_cast<int32_t>(sizeof secrets.builtinKey), error);
  KorWipe(&secrets, sizeof secrets);
  uint8_t* buffer = nullptr;
  if (rc == KOR_OK) {
    rc = encrypt ? cipher->encrypt(input, length, &buffer, error)
                 : cipher->decrypt(input, length, &buffer, error);
  }
  if (rc < 0) {
    cipher->destroy();
    return rc;
  }
  // Handed out as our own allocation, freed with KorFree.
  auto* copy = static_cast<uint8_t*>(KorMalloc(nullptr, static_cast<size_t>(rc)));
  if (copy != nullptr) std::memcpy(copy, buffer, static_cast<size_t>(rc));
  KorWipe(buffer, static_cast<size_t>(rc));
  cipher->freeBuffer(buffer);
  cipher->destroy();
  if (copy == nullptr) return KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_CIPHER);
  *output = copy;
  return rc;
}

// ---- Open forwards. ----

uint64_t Digest(const uint8_t* bytes, uint32_t length) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Where a forward to the target goes, as its share counts it: the address and network
// type of the target's record, so that every name a table gives one address shares one
// count. Every loopback address (and 0.0.0.0) reaches a listener on all addresses of this
// machine: they count as one. Without a record (refused a moment later), the name.
void TargetOf(const char* target, char* out, size_t capacity) {
  auto* record = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, target));
  char host[KOR_NAME_MAX + 1] = {};
  uint8_t prefix = 0;
  uint16_t port = 0;
  if (record == nullptr ||
      KorAddrParse(record->parameter, host, sizeof host, &prefix, &port) != KOR_OK) {
    std::snprintf(out, capacity, "%s", target);
  } else {
    const bool here = std::strncmp(host, "127.", 4) == 0 || std::strcmp(host, "0.0.0.0") == 0;
    std::snprintf(out, capacity, "%s:%u, network type %u", here ? "127.0.0.1" : host,
                  static_cast<unsigned>(port), static_cast<unsigned>(record->networkType));
  }
  KorFree(record);
}

// Counts the request as forwarded from now on: 0; -20 copies of it are being forwarded
// already (it came back round a loop); -43 the bound of forwards at once is reached, for
// all sources, for this source or towards this target (where: TargetOf).
int32_t OpenForward(uint64_t digest, const char* source, const char* where, const char* target) {
  const auto bound = static_cast<size_t>(KorConfigMaxGatewayForwards());
  const auto share = static_cast<size_t>(KorConfigMaxGatewayForwardsPerPeer());
  const auto targetShare = static_cast<size_t>(KorConfigMaxGatewayForwardsPerTarget());
  std::lock_guard<std::mutex> lock(gRelayMutex);
  const auto found = gForwarding.find(digest);
  if (found != gForwarding.end() && found->second >= kLoopCopies) return KOR_ERR_NOT_FOUND;
  if (gForwards >= bound) {
    if (!gAtBound) {
      // Each time the bound is reached anew; a line a second of those, and the one that
      // says it was left again after each line written.
      gAtBound = true;
      uint32_t skipped = 0;
      if (gBoundLines.Admit(&skipped)) {
        gBoundLogged = true;
        char more[64] = "";
        if (skipped > 0) {
          std::snprintf(more, sizeof more, " (%u more times since the last line)", skipped);
        }
        KOR_LOG(KOR_LOG_WARNING, "Gateway: %s (%zu) reached%s; more requests are answered %d.",
                KOR_KEY_MAX_GATEWAY_FORWARDS, bound, more, KOR_ERR_BUSY);
      }
    }
    return KOR_ERR_BUSY;
  }
  // Entries made for nothing hold no forward.
  const auto dropUnused = [source, where] {
    const auto from = gFromSource.find(std::string_view(source));
    if (from != gFromSource.end() && from->second == 0) gFromSource.erase(from);
    const auto to = gToTarget.find(std::string_view(where));
    if (to != gToTarget.end() && to->second == 0) gToTarget.erase(to);
  };
  try {
    const auto from = gFromSource.try_emplace(source, 0).first;
    if (from->second >= share) {
      Refusal("Gateway: %s (%zu) reached for %s; its requests are answered %d.",
              KOR_KEY_MAX_GATEWAY_FORWARDS_PER_PEER, share, source[0] != '\0' ? source : "?",
              KOR_ERR_BUSY);
      return KOR_ERR_BUSY;
    }
    const auto to = gToTarget.try_emplace(where, 0).first;
    if (to->second >= targetShare) {
      dropUnused();
      Refusal("Gateway: %s (%zu) reached for %s (%s); requests to it are answered %d.",
              KOR_KEY_MAX_GATEWAY_FORWARDS_PER_TARGET, targetShare, target, where, KOR_ERR_BUSY);
      return KOR_ERR_BUSY;
    }
    if (found != gForwarding.end()) {
      ++found->second;
    } else {
      gForwarding.emplace(digest, 1);
    }
    ++from->second;
    ++to->second;
  } catch (const std::bad_alloc&) {
    dropUnused();
    return KOR_ERR_BUSY;
  }
  ++gForwards;
  return KOR_OK;
}

void CloseForward(uint64_t digest, const char* source, const char* where) {
  const auto bound = static_cast<size_t>(KorConfigMaxGatewayForwards());
  std::lock_guard<std::mutex> lock(gRelayMutex);
  const auto found = gForwarding.find(digest);
  if (found == gForwarding.end()) return;
  if (--found->second == 0) gForwarding.erase(found);
  const auto from = gFromSource.find(std::string_view(source));
  if (from != gFromSource.end() && --from->second == 0) gFromSource.erase(from);
  const auto to = gToTarget.find(std::string_view(where));
  if (to != gToTarget.end() && --to->second == 0) gToTarget.erase(to);
  --gForwards;
  if (gAtBound && gForwards < bound) {
    gAtBound = false;
    if (gBoundLogged) {
      gBoundLogged = false;
      KOR_LOG(KOR_LOG_INFO, "Gateway: forwards below %s again.", KOR_KEY_MAX_GATEWAY_FORWARDS);
    }
  }
}

// Whether the record leads back to the listener the request came from (transports that
// know it: a UDP request leaves from its sender's relay socket).
bool ReturnsToSender(const QniConnection* connection, const KorNetworkRecord& record) {
  char origin[KOR_NAME_MAX + 1] = {};
  uint16_t originPort = 0;
  if (connection->networkType != record.networkType ||
      !connection->origin(origin, sizeof origin, &originPort)) {
    return false;
  }
  char host[KOR_NAME_MAX + 1] = {};
  uint8_t prefix = 0;
  uint16_t port = 0;
  return KorAddrParse(record.parameter, host, sizeof host, &prefix, &port) == KOR_OK &&
         port == originPort && std::strcmp(host, origin) == 0;
}

// ---- Forwarding clients. ----

// Whether a connection to the record would reach one of this process's own listeners: a
// forged record must not make the gateway forward to itself without end.
bool NamesOwnListener(const KorNetworkRecord* record) {
  char host[KOR_NAME_MAX + 1] = {};
  uint8_t prefix = 0;
  uint16_t port = 0;
  if (KorAddrParse(record->parameter, host, sizeof host, &prefix, &port) != KOR_OK) return false;
  for (int32_t i = 0;; ++i) {
    char address[kAddressSize] = {};
    if (!KorServerAddress(i, address, sizeof address)) return false;
    const KorNetworkType* entry = KorConfigGetNetworkType(i);
    if (entry == nullptr) return false;
    if (entry->networkType != record->networkType) continue;
    char own[KOR_NAME_MAX + 1] = {};
    uint8_t ownPrefix = 0;
    uint16_t ownPort = 0;
    if (KorAddrParse(address, own, sizeof own, &ownPrefix, &ownPort) != KOR_OK || ownPort != port) {
      continue;
    }
    if (std::strcmp(own, host) == 0) return true;
    // A listener on every address answers on loopback and on the host's own addresses.
    const bool anyOwn = std::strcmp(own, "0.0.0.0") == 0;
    const bool anyTarget = std::strcmp(host, "0.0.0.0") == 0;
    if (anyTarget || (anyOwn && KorInetAddrIsThisMachine(host))) {
      return true;
    }
  }
}

void Unregister(QniClient* client) {
  std::lock_guard<std::mutex> lock(gRelayMutex);
  gRelays.erase(client);
}

// Made for the target's network record, registered so that server stop can shut it.
int32_t MakeForward(KorGatewayLink* link, const char* target) {
  auto* record = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, target));
  if (record == nullptr) {
    Refusal("Gateway: no network record for %s.", target);
    return KOR_ERR_NOT_FOUND;
  }
  if (NamesOwnListener(record)) {
    Refusal("Gateway: the record of %s names this gateway (%s).", target, record->parameter);
    KorFree(record);
    return KOR_ERR_NOT_FOUND;
  }
  KorCpl cpl;
  if (!KorCplFind(record->networkType, &cpl) || cpl.createClient == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "No CPL for the configured network type(%d)",
            static_cast<int32_t>(record->networkType));
    KorFree(record);
    return KOR_ERR_NOT_READY;
  }
  // The packets pass unchanged: the forwarding client needs no cipher context of its own.
  QniClient* client = cpl.createClient(record);
  KorFree(record);
  if (client == nullptr) return KOR_ERR_QNI;
  client->connectTimeoutMs = KorConfigGetInt("ConnectionTimeout", QNI_CONNECT_TIMEOUT_DEFAULT);
  client->responseTimeoutMs = KorConfigGetInt("ResponseTimeout", QNI_RESPONSE_TIMEOUT_DEFAULT);
  client->retryCount = 0;
  // Forwards to one target take turns where the transport has a call lock: one waits for
  // its turn at most half the response time-out, so that its caller, whose time-out is
  // likely no shorter, hears -43 in time. Without a time-out it waits for its turn or stop.
  client->callLockWaitMs = client->responseTimeoutMs < 0 ? -1 : client->responseTimeoutMs / 2;
  {
    std::lock_guard<std::mutex> lock(gRelayMutex);
    if (gRelaysShut) {
      delete client;
      return KOR_ERR_NOT_READY;
    }
    try {
      gRelays.insert(client);
    } catch (const std::bad_alloc&) {
      delete client;
      return KOR_ERR_NO_MEMORY;
    }
  }
  link->forward = client;
  return KOR_OK;
}

// Whether a failure on a connection that carried requests before means the target closed
// it before it read this request (an Iterative server closes after each reply; a request
// sent into that close is refused with a reset or meets the end of the stream). A wait
// that ran out is not one: the target may be working on the request.
bool ClosedBeforeRead(int32_t rc) { return rc == 0 || rc == KOR_ERR_RECEIVE || rc == KOR_ERR_SEND; }

// Reads the target's replies until the one with the request's sequence, into *reply. The
// length word and the packet come from the client's read-ahead: one socket read for a
// reply. *unread: on a reused connection, it ended before any byte of a reply came (the
// request goes out again, so that is not logged).
int32_t ReadReply(QniClient* client, const uint8_t* request, bool reused, bool* unread,
                  uint8_t** reply, uint32_t* replyLength) {
  const uint64_t start = KorTickCountMs();
  bool first = true;
  for (;;) {
    uint8_t head[4];
    const int32_t peeked = client->peek(head, sizeof head);
    if (peeked <= 0) *unread = reused && first && ClosedBeforeRead(peeked);
    if (peeked < 0) {
      // A peer can make a slow or failing target fail every forward, here and in the
      // reads and writes below: one line a second.
      if (!*unread) GatedError("QNI peek failed (%d).", peeked);
      return peeked;
    }
    if (peeked == 0) return KOR_ERR_RECEIVE;
    if (peeked < 4) {
      GatedError("Actual size peeked (%d) is less than sizeof(KorSizeT).", peeked);
      return KOR_ERR_BAD_PACKET;
    }
    first = false;
    uint32_t length = 0;
    // Nothing is allocated for a length no packet can have.
    int32_t rc = KorPacketPeekLength(head, &length);
    if (rc != KOR_OK) return rc;
    auto* packet = static_cast<uint8_t*>(KorMalloc(nullptr, length));
    if (packet == nullptr) return KOR_ERR_NO_MEMORY;
    const int32_t read = client->receive(packet, length);
    if (read != static_cast<int32_t>(length)) {
      KorFree(packet);
      if (read < 0) GatedError("QNI read failed (%d).", read);
      return KOR_ERR_RECEIVE;
    }
    // The sequence word is copied from request to reply as it stands.
    if (std::memcmp(packet + kSequenceOffset, request + kSequenceOffset, 4) == 0) {
      *reply = packet;
      *replyLength = length;
      return KOR_OK;
    }
    KorFree(packet);
    if (client->responseTimeoutMs >= 0 &&
        KorTickCountMs() - start >= static_cast<uint64_t>(client->responseTimeoutMs)) {
      KOR_LOG(KOR_LOG_ERROR, "Gateway: only stale replies from %s.", client->network.name);
      return KOR_ERR_RECEIVE_TIMEOUT;
    }
  }
}

// The gateway's side of a judged read. It holds no keys: a reply with the request's
// sequence from the target's address and port is passed on at once, error replies
// included, and one from elsewhere is dropped.
class ForwardJudge final : public QniReplyJudge {
 public:
  explicit ForwardJudge(const uint8_t* request) : request_(request) {}
  ForwardJudge(const ForwardJudge&) = delete;
  ForwardJudge& operator=(const ForwardJudge&) = delete;
  ~ForwardJudge() override { KorFree(packet_); }

  uint8_t* Room(uint32_t length) override {
    KorFree(packet_);
    packet_ = static_cast<uint8_t*>(KorMalloc(nullptr, length));
    return packet_;
  }

  QniReplyVerdict Judge(uint32_t length, bool fromPeer, int32_t* code) override {
    length_ = length;
    // The sequence word is copied from request to reply as it stands.
    if (std::memcmp(packet_ + kSequenceOffset, request_ + kSequenceOffset, 4) != 0) {
      return QniReplyVerdict::kStale;
    }
    *code = KOR_OK;
    return fromPeer ? QniReplyVerdict::kDecides : QniReplyVerdict::kIgnore;
  }

  // Never asked: Judge above neither holds a reply nor asks for a confirmation.
  void Hold(uint32_t /*length*/) override {}
  int32_t TakeHeld() override { return KOR_ERR_FAILURE; }
  int32_t Take(uint32_t /*length*/) override { return KOR_ERR_FAILURE; }
  int32_t Resend() override { return KOR_ERR_FAILURE; }

  // The decided reply (free with KorFree) and its length.
  uint8_t* Release(uint32_t* length) {
    *length = length_;
    return std::exchange(packet_, nullptr);
  }

 private:
  const uint8_t* request_ = nullptr;
  uint8_t* packet_ = nullptr;
  uint32_t length_ = 0;
};

// ReadReply for a forwarding client whose replies anyone can send (datagrams).
int32_t ReadJudgedReply(QniClient* client, const uint8_t* request, uint8_t** reply,
                        uint32_t* replyLength) {
  ForwardJudge judge(request);
  const QniJudgedResult read = QniClientReadJudged(client, judge);
  if (read.end == QniJudgedEnd::kDecided) {
    *reply = judge.Release(replyLength);
    return KOR_OK;
  }
  // A peer can make every forward end here: one line a second.
  if (read.end == QniJudgedEnd::kReadFailed) {
    GatedError("QNI read failed (%d).", read.code);
  } else if (read.code == KOR_ERR_RECEIVE_TIMEOUT && read.stale) {
    GatedError("Gateway: only stale replies from %s.", client->network.name);
  } else if (read.end != QniJudgedEnd::kFailed) {
    GatedError("QNI peek failed (%d).", read.code);
  }
  return read.code;
}

// Sends the request on the forwarding client and reads its reply. The connection is not
// looked at before the send: when one that carried requests before turns out closed by
// the target before it read the request, the request goes out once more on a new one.
int32_t Exchange(QniClient* client, const uint8_t* packet, uint32_t length, uint8_t** reply,
                 uint32_t* replyLength) {
  bool reused = client->isConnected() && client->sentOnConnection > 0;
  for (;;) {
    if (!client->isConnected()) {
      const int32_t rc = client->connect();
      if (rc < 0) return rc;
      client->sentOnConnection = 0;
    }
    const int32_t sent = client->send(packet, length);
    bool unread = false;
    int32_t rc = KOR_OK;
    if (sent == static_cast<int32_t>(length)) {
      ++client->sentOnConnection;
      rc = client->repliesForgeable()
               ? ReadJudgedReply(client, packet, reply, replyLength)
               : ReadReply(client, packet, reused, &unread, reply, replyLength);
    } else {
      unread = reused && sent < 0;
      rc = sent < 0 ? sent : KOR_ERR_SEND;
    }
    if (unread) {
      reused = false;
      client->close();
      continue;
    }
    if (sent < 0) {
      GatedError("QNI write failed (%d).", sent);
    } else if (sent != static_cast<int32_t>(length)) {
      GatedError("Actual size sent (%d) does not match packet size (%u).", sent, length);
    }
    return rc;
  }
}

}  // namespace

int32_t KorGatewaySendEnabled() { return KorConfigGetInt(KOR_KEY_GATEWAY_SEND, 0); }

int32_t KorGatewayRecvEnabled() { return KorConfigGetInt(KOR_KEY_GATEWAY_RECV, 0); }

int32_t KorGatewayMarkRequest(uint8_t* flags, uint8_t gatewayFlag) {
  if (flags == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (gatewayFlag != 0 && KorGatewaySendEnabled() == 1) *flags |= KOR_FLAG_GATEWAY;
  return KOR_OK;
}

int32_t KorGatewayWriteItem(KorSerializer* writer, const char* targetName, KorErrorInfo* error) {
  if (writer == nullptr || targetName == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorGatewayWriteItem - writer=%p name=%p", static_cast<void*>(writer),
            static_cast<const void*>(targetName));
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  const size_t nameLength = strnlen(targetName, KOR_NAME_MAX + 1);
  if (nameLength == 0 || nameLength > KOR_NAME_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorGatewayWriteItem - a name of %zu characters", nameLength);
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  uint8_t* encrypted = nullptr;
  const int32_t n = BuiltinCrypt(true, reinterpret_cast<const uint8_t*>(targetName),
                                 static_cast<uint32_t>(nameLength + 1), &encrypted, error);
  if (n < 0) return n;
  const int32_t rc = KorSerializerAppend(writer, encrypted, static_cast<uint32_t>(n));
  KorFree(encrypted);
  return rc < 0 ? rc : n;
}

bool KorGatewayCheckRequest(KorGatewayLink* link, const uint8_t* packet, uint32_t length,
                            int32_t* result, char** target, uint32_t* itemLength) {
  if (link == nullptr || packet == nullptr || result == nullptr || target == nullptr ||
      itemLength == nullptr || length < KOR_PACKET_MIN) {
    return false;
  }
  *target = nullptr;
  *itemLength = 0;
  *result = KOR_OK;
  if ((packet[5] & KOR_FLAG_GATEWAY) == 0) return false;
  // The item sits right after the header; the checksum byte stays behind it.
  const uint32_t room = length - 1 - KOR_PACKET_HEADER_SIZE;
  const uint8_t* item = packet + KOR_PACKET_HEADER_SIZE;
  const uint32_t n = room >= KOR_GATEWAY_ITEM_HEAD ? KorGetU32(item + 1) : 0;
  if (room < KOR_GATEWAY_ITEM_HEAD || item[0] != KOR_ITEM_GATEWAY || n == 0 ||
      n > KOR_GATEWAY_ITEM_MAX || n % 16 != 0 || n > room - KOR_GATEWAY_ITEM_HEAD) {
    Refusal("Gateway item refused (kind %u, %u bytes).", room > 0 ? item[0] : 0u, n);
    *result = KOR_ERR_BAD_PACKET;
    Record(link, *result);
    return true;
  }
  uint8_t* plain = nullptr;
  KorErrorInfo error;
  const int32_t decrypted = BuiltinCrypt(false, item + KOR_GATEWAY_ITEM_HEAD, n, &plain, &error);
  if (decrypted < 0 || static_cast<uint32_t>(decrypted) != n) {
    KorFree(plain);
    *result = decrypted < 0 ? decrypted : KOR_ERR_BAD_PACKET;
    Refusal("Gateway item could not be decrypted (%d).", *result);
    Record(link, *result);
    return true;
  }
  const auto* end = static_cast<const uint8_t*>(std::memchr(plain, 0, n));
  if (end == nullptr || end == plain) {
    KorFree(plain);
    Refusal("Gateway item without a name.");
    *result = KOR_ERR_BAD_PACKET;
    Record(link, *result);
    return true;
  }
  *itemLength = n + KOR_GATEWAY_ITEM_HEAD;
  auto* name = reinterpret_cast<char*>(plain);
  if (isLocalObject(name) || KorGatewayRecvEnabled() != 1) {
    KorFree(plain);
    return false;
  }
  *target = name;
  return true;
}

namespace {

// The relay of one request already counted as an open forward: sends it to the target and
// reads the reply into *reply (free with KorFree). 0; a failure (logged, the forwarding
// client closed, recorded on the connection).
int32_t Forward(KorGatewayLink* link, const uint8_t* packet, uint32_t length, const char* target,
                uint8_t** reply, uint32_t* replyLength) {
  // One forwarding client per connection and target: a caller may name another later.
  if (link->forward != nullptr &&
      std::strncmp(link->forward->network.name, target, sizeof link->forward->network.name) != 0) {
    KorGatewayCloseRelay(link);
  }
  int32_t rc = KOR_OK;
  if (link->forward == nullptr) rc = MakeForward(link, target);
  if (rc == KOR_OK && ReturnsToSender(link->connection, link->forward->network)) {
    Refusal("Gateway: the record of %s names the sender of the request (%s).", target,
            link->forward->network.parameter);
    link->answer = true;
    rc = KOR_ERR_NOT_FOUND;
  }
  if (rc == KOR_OK) {
    QniClient* client = link->forward;
    bool locked = false;
    if (client->serialCall != 0) {
      const int32_t taken = client->lockCalls();
      if (taken == KOR_OK) {
        locked = true;
      } else if (taken == KOR_ERR_TIMEOUT) {
        Refusal("Gateway: the forwards to %s before this one took over %d ms; it is answered %d.",
                target, client->callLockWaitMs, KOR_ERR_BUSY);
        link->answer = true;
        rc = KOR_ERR_BUSY;
      } else {
        rc = KOR_ERR_LOCK;
      }
    }
    if (rc == KOR_OK) rc = Exchange(client, packet, length, reply, replyLength);
    if (locked) client->unlockCalls();
  }
  if (rc == KOR_OK) return KOR_OK;
  Refusal("Gateway: relay to %s failed (%d).", target, rc);
  KorGatewayCloseRelay(link);
  Record(link, rc);
  return rc;
}

// Sends the target's reply back to the caller and frees it. 0; -35 (logged, recorded).
int32_t PassBack(KorGatewayLink* link, uint8_t* reply, uint32_t replyLength) {
  // The target ran the request (an error reply may be a refusal): the caller's
  // connection gets the time between requests a direct one gets. It proves nothing, as
  // the key is the target's to check and a recording is answered too.
  KorPacketHeader header;
  KorPacketHeaderRead(reply, &header);
  if (header.callWord == 0) link->connection->MarkAnswered();
  const int32_t sent = link->connection->send(reply, replyLength);
  KorFree(reply);
  if (sent == static_cast<int32_t>(replyLength)) return KOR_OK;
  // A caller that closes before its reply fails this write at will.
  if (sent < 0) {
    GatedError("QNI write failed (%d).", sent);
  } else {
    GatedError("Actual size sent (%d) does not match packet size (%u).", sent, replyLength);
  }
  Record(link, KOR_ERR_SEND);
  return KOR_ERR_SEND;
}

}  // namespace

int32_t KorGatewayRelay(KorGatewayLink* link, const uint8_t* packet, uint32_t length,
                        const char* target) {
  if (link == nullptr || link->connection == nullptr || packet == nullptr || target == nullptr ||
      length < KOR_PACKET_MIN) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  link->answer = false;
  const uint64_t digest = Digest(packet, length);
  // Connections that tell no address share one source's forwards ("").
  char source[KOR_NAME_MAX + 1];
  (void)link->connection->source(source, sizeof source);
  char where[KOR_NAME_MAX + 48];
  TargetOf(target, where, sizeof where);
  const int32_t open = OpenForward(digest, source, where, target);
  if (open != KOR_OK) {
    if (open == KOR_ERR_NOT_FOUND) {
      Refusal("Gateway: a request for %s came back while it is forwarded: gateways in a loop.",
              target);
    }
    // Answered, so that the caller and every gateway on the way learn it at once.
    link->answer = true;
    Record(link, open);
    return open;
  }
  uint8_t* reply = nullptr;
  uint32_t replyLength = 0;
  const int32_t rc = Forward(link, packet, length, target, &reply, &replyLength);
  // The forward's place is free before the reply goes back: a caller that sends its next
  // request the moment it has the reply must find it free.
  CloseForward(digest, source, where);
  return rc == KOR_OK ? PassBack(link, reply, replyLength) : rc;
}

void KorGatewayCloseRelay(KorGatewayLink* link) {
  if (link == nullptr || link->forward == nullptr) return;
  QniClient* client = link->forward;
  link->forward = nullptr;
  // Out of the list first, so that a stop never shuts a client being destroyed.
  Unregister(client);
  client->close();
  delete client;
}

void KorGatewayShutdownRelays() {
  std::lock_guard<std::mutex> lock(gRelayMutex);
  gRelaysShut = true;
  for (QniClient* client : gRelays) client->shutdown();
}

void KorGatewayAllowRelays() {
  std::lock_guard<std::mutex> lock(gRelayMutex);
  gRelaysShut = false;
}
