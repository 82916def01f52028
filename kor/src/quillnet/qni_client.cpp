#include "kor/src/quillnet/qni_client.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/gateway.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/tool/korti_call.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "kor/src/util/kor_log.h"

namespace {

// -41 is answered by a reset and an uncounted attempt; a peer that keeps forgetting the
// session must not hold the caller for ever.
constexpr int32_t kSessionLostRepeats = 3;
// Reply buffers up to this size are kept for the call's next reply.
constexpr uint32_t kKeptReplyCapacity = 64 * 1024;

// A block cipher pads the reply's body with zeros to its block (16 bytes at most here).
constexpr uint32_t kMaxBodyPadding = 15;

// What is left after the out-values and the result: nothing, or the cipher's zero
// padding. More means the reply carries other values than the caller asked for.
bool ReplyFitsOutValues(const KorDeserializer& reader) {
  if (reader.cursor > reader.size || reader.size - reader.cursor > kMaxBodyPadding) return false;
  for (uint32_t i = reader.cursor; i < reader.size; ++i) {
    if (reader.data[i] != 0) return false;
  }
  return true;
}

uint32_t NextSequence(int32_t sequence) {
  return (static_cast<uint32_t>(sequence) + 1u) & 0x7FFFFFFFu;
}

bool Retryable(int32_t code) {
  switch (code) {
    case KOR_ERR_HANDSHAKE_TIMEOUT:
    case KOR_ERR_CONNECT_TIMEOUT:
    case KOR_ERR_RECEIVE_TIMEOUT:
    case KOR_ERR_RECEIVE:
    case KOR_ERR_SEND:
    case KOR_ERR_CONNECT:
      return true;
    default:
      return false;
  }
}

bool CmacEnabled() { return KorConfigGetInt("EnableCMAC", 1) == 1; }

void SetDivisionCount(QniClient* client) {
  if (client->cipher != nullptr && client->cipher->dynamic != 0 &&
      client->cipher->session != nullptr) {
    int32_t count = KorDynamicCipherDivisionCount();
    if (count < 1) count = 1;
    if (count > KOR_DYNAMIC_CIPHER_MAX_DIVISION) count = KOR_DYNAMIC_CIPHER_MAX_DIVISION;
    client->cipher->session->divisionCount = count;
  }
}

// The transport's failure ends the connection: the next attempt starts on a new one.
void Fail(QniClient* client, int32_t code, uint8_t kind) {
  QniClientSetError(client, code, 0, kind, true);
  client->close();
}

// Checks and processes a reply as QniClientProcessReply does. unproven set: the read is
// judged, and a reply that does not prove itself (an error reply, one that fails a check
// before its tag has proved it, or one without a tag from elsewhere than where the request
// went) changes nothing on the client, logs nothing and comes back with its code and
// *unproven true.
int32_t ProcessReply(QniClient* client, uint8_t* packet, uint32_t length, uint8_t whole,
                     const KorTypeId* outTypes, std::span<const KorDest> out, bool* unproven,
                     bool fromPeer = true);

// Whether the reply to this call carries the whole next key.
uint8_t WholeKeyReply(const char* objectName, const KorMethod* method) {
  const KorMethod* tool = KortiChallengeResponseGetMethod(objectName, method->name);
  return tool == &KortiChallengeResponseResponseMethod ||
                 tool == &KortiChallengeResponseDisableMethod
             ? 1
             : 0;
}

int32_t Connect(QniClient* client) {
  const int32_t rc = client->connect();
  if (rc < 0) {
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, true);
    return rc;
  }
  client->sentOnConnection = 0;
  return KOR_OK;
}

// The request packet of the call into packet (empty). 0 or a negative code (recorded).
int32_t BuildRequest(QniClient* client, const char* objectName, const KorCall* call,
                     std::span<const KorValue> in, KorSerializer* packet) {
  const KorMethod* method = call->method;
  KorSerializer* body = KorSerializerCreate();
  if (body == nullptr) {
    QniClientSetError(client, KOR_ERR_NO_MEMORY, 0, QNI_ERROR_TRANSPORT, false);
    return KOR_ERR_NO_MEMORY;
  }
  int32_t rc = KorPacketWriteCallPath(body, objectName, method->name);
  if (rc < 0) {
    KorSerializerDestroy(body);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  const auto callWord = static_cast<uint32_t>(rc);
  rc = KorMarshalIn(body, method->inTypes, in);
  if (rc < 0) {
    KorSerializerDestroy(body);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }

  // The item names the object behind the gateway, also when the call path names one of
  // its process's tool objects (the session's handshake): the gateway forwards by it.
  uint8_t flags = 0;
  KorGatewayMarkRequest(&flags, client->gateway);
  KorSerializer* gateway = nullptr;
  if ((flags & KOR_FLAG_GATEWAY) != 0) {
    gateway = KorSerializerCreate();
    KorErrorInfo itemError;
    rc = gateway == nullptr ? KOR_ERR_NO_MEMORY
                            : KorGatewayWriteItem(gateway, client->network.name, &itemError);
    if (rc < 0) {
      KorSerializerDestroy(gateway);
      KorSerializerDestroy(body);
      QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
      return rc;
    }
  }

  KorErrorInfo error;
  uint8_t* encrypted = nullptr;
  const int32_t encryptedLength = KorCipherEncrypt(client->cipher, KOR_CIPHER_SELECT_SESSION,
                                                   body->data, body->length, &encrypted, &error);
  uint8_t* tag = nullptr;
  int32_t tagLength = 0;
  if (encryptedLength < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Encryption failed.");
    rc = encryptedLength;
  } else if (CmacEnabled()) {
    const int32_t cmacLength = KorCmacLength(client->cipher, KOR_CIPHER_SELECT_SESSION, &error);
    if (cmacLength < 0) {
      KOR_LOG(KOR_LOG_ERROR, "RAC : CMAC get data error.");
      rc = KOR_ERR_CMAC_DATA;
    } else if (cmacLength > 0) {
      // The tag covers the plaintext as the receiver decrypts it (zero-padded), and the
      // session and sequence words this request goes out with.
      tagLength = KorPacketCmacGenerate(client->cipher, client->sessionId,
                                        static_cast<uint32_t>(client->sequence), body->data,
                                        body->length, static_cast<uint32_t>(encryptedLength),
                                        &tag, &error);
      if (tagLength == KOR_ERR_NO_MEMORY) {
        rc = KOR_ERR_NO_MEMORY;
      } else if (tagLength != cmacLength) {
        KOR_LOG(KOR_LOG_ERROR, "RAC : CMAC get data error.");
        rc = KOR_ERR_CMAC_DATA;
      }
    }
  }
  KorWipe(body->data, body->length);
  KorSerializerDestroy(body);

  uint8_t index[KOR_KEY_INDEX_ITEM_SIZE];
  uint8_t identity[KOR_KEY_IDENTITY_ITEM_SIZE];
  int32_t indexLength = 0;
  int32_t identityLength = 0;
  if (rc >= 0) {
    indexLength = KorDynamicCipherWriteIndex(client->cipher, index, sizeof index);
    if (indexLength < 0) rc = indexLength;
  }
  if (rc >= 0 && client->sessionId == KOR_SESSION_NONE) {
    identityLength = KorSessionCipherWriteIdentity(client->cipher, identity, sizeof identity);
    if (identityLength < 0) rc = identityLength;
  }
  if (rc >= 0) {
    KorPacketItem identityItem;
    identityItem.kind = KOR_ITEM_IDENTITY;
    identityItem.bytes = std::span<const uint8_t>(identity, static_cast<size_t>(identityLength));
    KorPacketParts parts;
    parts.type = KOR_PACKET_REQUEST;
    parts.sessionId = client->sessionId;
    parts.clock = static_cast<uint32_t>(KorTickCountMs());
    parts.sequence = static_cast<uint32_t>(client->sequence);
    parts.callWord = callWord;
    if (gateway != nullptr) {
      parts.gateway = std::span<const uint8_t>(gateway->data, gateway->length);
    }
    parts.body = std::span<const uint8_t>(encrypted, static_cast<size_t>(encryptedLength));
    parts.firstItem = std::span<const uint8_t>(index, static_cast<size_t>(indexLength));
    if (identityLength > 0) parts.items = std::span<const KorPacketItem>(&identityItem, 1);
    if (tag != nullptr && tagLength > 0) {
      parts.cmac = std::span<const uint8_t>(tag, static_cast<size_t>(tagLength));
    }
    rc = KorPacketWrite(parts, packet);
  }
  KorFree(encrypted);
  KorFree(tag);
  KorSerializerDestroy(gateway);
  if (rc < 0) {
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  return KOR_OK;
}

// One transport send of the whole packet. 0 or a negative code (recorded, closed).
int32_t SendPacket(QniClient* client, const KorSerializer* packet) {
  const int32_t sent = client->send(packet->data, packet->length);
  if (sent == static_cast<int32_t>(packet->length)) {
    ++client->sentOnConnection;
    return KOR_OK;
  }
  int32_t code = sent;
  if (sent < 0) {
    KOR_LOG(KOR_LOG_ERROR, "QNI write failed (%d).", sent);
  } else if (sent == 0) {
    KOR_LOG(KOR_LOG_ERROR, "QNI write failed (%d).", KOR_ERR_SEND);
    code = KOR_ERR_SEND;
  } else {
    KOR_LOG(KOR_LOG_ERROR, "Actual size sent (%d) does not match packet size (%u).", sent,
            packet->length);
    code = KOR_ERR_BAD_PACKET;
  }
  Fail(client, code, QNI_ERROR_TRANSPORT);
  return code;
}

// Makes call->reply hold at least length bytes. The call's last reply buffer serves again
// when large enough; a large one is not kept beyond the reply that needed it. 0; -12
// (recorded, closed).
int32_t ReplyBuffer(QniClient* client, KorCall* call, uint32_t length) {
  if (call->reply == nullptr || call->replyCapacity < length ||
      (call->replyCapacity > kKeptReplyCapacity && call->replyCapacity != length)) {
    delete[] call->reply;
    call->replyCapacity = 0;
    call->reply = new (std::nothrow) uint8_t[length];
    if (call->reply == nullptr) {
      QniClientSetError(client, KOR_ERR_NO_MEMORY, 0, QNI_ERROR_TRANSPORT, false);
      client->close();
      return KOR_ERR_NO_MEMORY;
    }
    call->replyCapacity = length;
  }
  return KOR_OK;
}

// Reads one reply packet into call->reply and processes it. *closed: the first peek met a
// connection the peer had closed.
int32_t ReadReply(QniClient* client, KorCall* call, uint8_t whole,
                  std::span<const KorDest> out, bool* closed) {
  uint8_t first[4];
  const int32_t peeked = client->peek(first, sizeof first);
  if (peeked < 4) {
    int32_t code = peeked;
    if (peeked < 0) {
      KOR_LOG(KOR_LOG_ERROR, "QNI peek failed (%d).", peeked);
    } else if (peeked == 0) {
      code = KOR_ERR_RECEIVE;
    } else {
      KOR_LOG(KOR_LOG_ERROR, "Actual size peeked (%d) is less than sizeof(KorSizeT).", peeked);
      code = KOR_ERR_BAD_PACKET;
    }
    *closed = peeked == 0 || peeked == KOR_ERR_RECEIVE;
    Fail(client, code, code == KOR_ERR_RECEIVE_TIMEOUT ? QNI_ERROR_REPLY : QNI_ERROR_TRANSPORT);
    return code;
  }
  uint32_t length = 0;
  int32_t rc = KorPacketPeekLength(first, &length);
  if (rc < 0) {
    // Nothing is allocated for a length no packet can have; the stream is lost.
    Fail(client, rc, QNI_ERROR_TRANSPORT);
    return rc;
  }
  rc = ReplyBuffer(client, call, length);
  if (rc < 0) return rc;
  const int32_t read = client->receive(call->reply, length);
  if (read != static_cast<int32_t>(length)) {
    int32_t code = read;
    if (read < 0) {
      KOR_LOG(KOR_LOG_ERROR, "QNI read failed (%d).", read);
    } else {
      if (read > 0) {
        KOR_LOG(KOR_LOG_ERROR, "Actual size read (%d) is less than sizeof(KorSizeT).", read);
      }
      code = KOR_ERR_BAD_PACKET;
    }
    Fail(client, code, code == KOR_ERR_RECEIVE_TIMEOUT ? QNI_ERROR_REPLY : QNI_ERROR_TRANSPORT);
    return code;
  }
  return QniClientProcessReply(client, call->reply, length, whole, call->method->outTypes, out);
}

// The remote call's side of a judged read: packets go to call->reply, a reply is judged
// by its tag, and a session loss is confirmed by the request sent once more.
class CallJudge final : public QniReplyJudge {
 public:
  CallJudge(QniClient* client, KorCall* call, uint8_t whole, std::span<const KorDest> out,
            const KorSerializer* request)
      : client_(client), call_(call), whole_(whole), out_(out), request_(request) {}
  CallJudge(const CallJudge&) = delete;
  CallJudge& operator=(const CallJudge&) = delete;
  ~CallJudge() override { KorFree(held_); }

  uint8_t* Room(uint32_t length) override {
    return ReplyBuffer(client_, call_, length) < 0 ? nullptr : call_->reply;
  }

  QniReplyVerdict Judge(uint32_t length, bool fromPeer, int32_t* code) override {
    bool unproven = false;
    *code = ProcessReply(client_, call_->reply, length, whole_, call_->method->outTypes, out_,
                         &unproven, fromPeer);
    // An error reply of -44 is skipped as a stale reply would be.
    if (*code == KOR_ERR_SEQUENCE) return QniReplyVerdict::kStale;
    if (!unproven) return QniReplyVerdict::kDecides;
    if (!fromPeer) return QniReplyVerdict::kIgnore;
    // A request without a session opens one wherever it arrives: sent again, it would run
    // again.
    return *code == KOR_ERR_SESSION && client_->sessionId != KOR_SESSION_NONE
               ? QniReplyVerdict::kConfirm
               : QniReplyVerdict::kHold;
  }

  void Hold(uint32_t length) override {
    held_ = static_cast<uint8_t*>(KorMalloc(nullptr, length));
    if (held_ != nullptr) std::memcpy(held_, call_->reply, length);
    heldLength_ = length;
  }

  int32_t TakeHeld() override {
    if (held_ == nullptr) {
      Fail(client_, KOR_ERR_NO_MEMORY, QNI_ERROR_TRANSPORT);
      return KOR_ERR_NO_MEMORY;
    }
    const int32_t rc = ReplyBuffer(client_, call_, heldLength_);
    if (rc < 0) return rc;
    std::memcpy(call_->reply, held_, heldLength_);
    return Take(heldLength_);
  }

  int32_t Take(uint32_t length) override {
    return QniClientProcessReply(client_, call_->reply, length, whole_, call_->method->outTypes,
                                 out_);
  }

  int32_t Resend() override { return SendPacket(client_, request_); }

 private:
  QniClient* client_ = nullptr;
  KorCall* call_ = nullptr;
  uint8_t whole_ = 0;
  std::span<const KorDest> out_;
  const KorSerializer* request_ = nullptr;
  uint8_t* held_ = nullptr;
  uint32_t heldLength_ = 0;
};

// The reply of a transport that anyone can send replies to (datagrams), judged: whoever
// can send to the caller's socket from elsewhere can neither fail the call nor have it
// made again; from the peer's own address only what cannot be told from the peer's.
int32_t ReadJudged(QniClient* client, KorCall* call, uint8_t whole, std::span<const KorDest> out,
                   const KorSerializer* request) {
  CallJudge judge(client, call, whole, out, request);
  const QniJudgedResult read = QniClientReadJudged(client, judge);
  switch (read.end) {
    case QniJudgedEnd::kDecided:
    case QniJudgedEnd::kFailed:  // recorded where it failed
      return read.code;
    case QniJudgedEnd::kPeekFailed:
      KOR_LOG(KOR_LOG_ERROR, "QNI peek failed (%d).", read.code);
      break;
    case QniJudgedEnd::kReadFailed:
      KOR_LOG(KOR_LOG_ERROR, "QNI read failed (%d).", read.code);
      break;
    case QniJudgedEnd::kNothing:
      break;
  }
  Fail(client, read.code,
       read.code == KOR_ERR_RECEIVE_TIMEOUT ? QNI_ERROR_REPLY : QNI_ERROR_TRANSPORT);
  return read.code;
}

// Sends the request and reads its reply, skipping replies to earlier requests while the
// response time-out lasts. A connection that was open before and turns out closed by the
// peer is opened again and the request sent once more.
int32_t SendAndRead(QniClient* client, const char* objectName, KorCall* call,
                    std::span<const KorValue> in, std::span<const KorDest> out) {
  bool reused = client->sentOnConnection > 0;
  KorSerializer* packet = KorSerializerCreate();
  if (packet == nullptr) return KOR_ERR_NO_MEMORY;
  int32_t rc = BuildRequest(client, objectName, call, in, packet);
  const uint8_t whole = WholeKeyReply(objectName, call->method);
  while (rc >= 0) {
    rc = SendPacket(client, packet);
    bool closed = rc < 0;
    if (rc >= 0 && client->repliesForgeable()) {
      // A datagram transport: no connection the peer could have closed.
      rc = ReadJudged(client, call, whole, out, packet);
    } else if (rc >= 0) {
      const uint64_t start = KorTickCountMs();
      bool firstPeek = true;
      for (;;) {
        bool peerGone = false;
        rc = ReadReply(client, call, whole, out, &peerGone);
        closed = firstPeek && peerGone;
        firstPeek = false;
        if (rc != KOR_ERR_SEQUENCE) break;
        if (client->responseTimeoutMs >= 0 &&
            KorTickCountMs() - start >= static_cast<uint64_t>(client->responseTimeoutMs)) {
          // Only stale replies came for a whole response time-out.
          rc = KOR_ERR_RECEIVE_TIMEOUT;
          Fail(client, rc, QNI_ERROR_REPLY);
          break;
        }
      }
    }
    if (!(closed && reused)) break;
    // The peer closed the connection this request went out on (Iterative servers do
    // after each reply): once more on a new one, uncounted.
    reused = false;
    client->close();
    rc = Connect(client);
  }
  KorSerializerDestroy(packet);
  return rc;
}

// The session's first calls, on the challenge-response tool object of the same process.
int32_t Authenticate(QniClient* client) {
  const bool dynamic = KorDynamicCipherEnabled() != 0;
  const char* list = "";
  int32_t count = 0;
  if (dynamic) {
    list = KorConfigGet("AlgorithmList");
    count = KorDynamicCipherDivisionCount();
    if (list == nullptr || list[0] == '\0') {
      KOR_LOG(KOR_LOG_WARNING, "Fail get dynamic cipher algorithm list");
      return KOR_ERR_CONFIG;
    }
  }
  if (KorChallengeResponseEnabled()) {
    uint8_t challenge[KOR_CHALLENGE_SIZE] = {};
    KorBinary received{challenge, sizeof challenge, 0};
    int32_t result = 0;
    const KorValue challengeIn[] = {KorValue::String(list), KorValue::Int32(count),
                                    KorValue::UInt32(KOR_CHALLENGE_SIZE)};
    const KorDest challengeOut[] = {KorDest::Binary(&received), KorDest::Int32(&result)};
    int32_t rc = KortiCallOnce(client, KORTI_CHALLENGE_RESPONSE_NAME,
                               &KortiChallengeResponseChallengeMethod, challengeIn, challengeOut);
    if (rc >= 0) rc = result;
    if (rc == KOR_OK || rc == KOR_ERR_NO_DYNAMIC_CIPHER) {
      uint8_t* answer = nullptr;
      uint32_t answerLength = 0;
      KorErrorInfo error;
      rc = KorChallengeAnswer(challenge, received.length, &answer, &answerLength,
                              client->cipher, &error);
      if (rc != KOR_OK) {
        KOR_LOG(KOR_LOG_ERROR, "Fail create response (%d)", rc);
        return rc;
      }
      KorBinary response{answer, answerLength, answerLength};
      result = 0;
      const KorValue responseIn[] = {KorValue::Binary(&response)};
      const KorDest responseOut[] = {KorDest::Int32(&result)};
      rc = KortiCallOnce(client, KORTI_CHALLENGE_RESPONSE_NAME,
                         &KortiChallengeResponseResponseMethod, responseIn, responseOut);
      KorWipe(answer, answerLength);
      KorFree(answer);
      if (rc >= 0) rc = result;
    }
    if (rc == KOR_OK || rc == KOR_ERR_NO_DYNAMIC_CIPHER) return KOR_OK;
    // An agent without challenge-response: the dynamic cipher is still negotiated.
    if (rc != KOR_ERR_METHOD_NOT_REGISTERED && rc != KOR_ERR_NO_CHALLENGE_RESPONSE) return rc;
  }
  if (dynamic) {
    int32_t result = 0;
    const KorValue in[] = {KorValue::String(list), KorValue::Int32(count)};
    const KorDest out[] = {KorDest::Int32(&result)};
    int32_t rc = KortiCallOnce(client, KORTI_CHALLENGE_RESPONSE_NAME,
                               &KortiChallengeResponseDisableMethod, in, out);
    if (rc >= 0) rc = result;
    if (rc != KOR_OK && rc != KOR_ERR_METHOD_NOT_REGISTERED && rc != KOR_ERR_NO_DYNAMIC_CIPHER) {
      return rc;
    }
  }
  return KOR_OK;
}

int32_t Attempt(QniClient* client, const char* objectName, KorCall* call,
                std::span<const KorValue> in, std::span<const KorDest> out) {
  if (client->isConnected() && client->sentOnConnection > 0 && client->peerClosed()) {
    client->close();
  }
  if (!client->isConnected()) {
    const int32_t rc = Connect(client);
    if (rc < 0) return rc;
  }
  bool madeSession = false;
  if (client->sessionId == KOR_SESSION_NONE) {
    madeSession = true;
    int32_t rc = Authenticate(client);
    if (rc < 0) {
      if (rc == KOR_ERR_NO_CIPHER_KEY) {
        KOR_LOG(KOR_LOG_ERROR, "Fail to receive cipher key (%d)", rc);
      } else {
        KOR_LOG(KOR_LOG_ERROR, "Fail authenticate Sequence (%d)", rc);
      }
      QniClientReset(client);
      if (rc == KOR_ERR_SESSION) rc = KOR_ERR_RECEIVE_TIMEOUT;
      return rc;
    }
  }
  int32_t rc = SendAndRead(client, objectName, call, in, out);
  if (rc == KOR_ERR_SESSION) {
    QniClientReset(client);
    if (madeSession) rc = KOR_ERR_RECEIVE_TIMEOUT;
  }
  return rc;
}

bool LastError(const QniClient* client, uint32_t* code, uint8_t* kind) {
  if (client == nullptr) return false;
  KorMutex* lock = KorQniClientErrorMutex();
  if (lock != nullptr) KorMutexLock(lock);
  const QniError error = client->error;
  if (lock != nullptr) KorMutexUnlock(lock);
  if (error.kind == QNI_ERROR_NONE && error.code == 0) return false;
  *code = error.code;
  *kind = error.kind;
  return true;
}

int32_t InvokeOwnName(KorObject* object, KorCall* call, std::span<const KorValue> in,
                      std::span<const KorDest> out) {
  return QniInvoke(object, object->getName(), call, in, out);
}

}  // namespace

int32_t QniClientPeekBy(QniClient* client, uint64_t deadlineMs, uint8_t* head, uint32_t length) {
  if (client == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t limit = client->responseTimeoutMs;
  const uint64_t now = KorTickCountMs();
  client->responseTimeoutMs =
      deadlineMs == QNI_NO_DEADLINE
          ? -1
          : static_cast<int32_t>(deadlineMs > now ? std::min<uint64_t>(deadlineMs - now, INT32_MAX)
                                                  : 0);
  const int32_t peeked = client->peek(head, length);
  client->responseTimeoutMs = limit;
  return peeked;
}

uint64_t QniClientReplyDeadline(const QniClient* client) {
  const int32_t limit = client->responseTimeoutMs;
  return limit >= 0 ? KorTickCountMs() + static_cast<uint64_t>(limit) : QNI_NO_DEADLINE;
}

QniJudgedResult QniClientReadJudged(QniClient* client, QniReplyJudge& judge) {
  uint64_t deadline = QniClientReplyDeadline(client);
  QniJudgedResult result;
  bool held = false;
  bool confirming = false;
  for (bool first = true;; first = false) {
    if (!first && KorTickCountMs() >= deadline) break;
    // Every wait ends with the call's time-out (or the confirmation's), however many
    // replies came before.
    uint8_t head[4];
    const int32_t peeked = QniClientPeekBy(client, deadline, head, sizeof head);
    if (peeked < 0) {
      result.end = QniJudgedEnd::kPeekFailed;
      result.code = peeked;
      break;
    }
    uint32_t length = 0;
    if (peeked < 4 || KorPacketPeekLength(head, &length) != KOR_OK) {
      if (peeked < 4) {
        KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size peeked (%d) is less than sizeof(KorSizeT).",
                      peeked);
      }
      // No packet: taken off the queue, and nothing else.
      (void)client->receive(head, sizeof head);
      continue;
    }
    uint8_t* room = judge.Room(length);
    if (room == nullptr) return {QniJudgedEnd::kFailed, KOR_ERR_NO_MEMORY, result.stale};
    const int32_t read = client->receive(room, length);
    if (read < 0) {
      result.end = QniJudgedEnd::kReadFailed;
      result.code = read;
      break;
    }
    if (read != static_cast<int32_t>(length)) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size read (%d) is less than sizeof(KorSizeT).", read);
      continue;
    }
    const bool fromPeer = client->replyFromPeer();
    // The grace counts from when the reply came, not from before the wait for it.
    const uint64_t arrived = KorTickCountMs();
    int32_t code = 0;
    switch (judge.Judge(length, fromPeer, &code)) {
      case QniReplyVerdict::kDecides:
        return {QniJudgedEnd::kDecided, code, result.stale};
      case QniReplyVerdict::kStale:
        result.stale = true;
        break;
      case QniReplyVerdict::kIgnore:
        break;
      case QniReplyVerdict::kHold:
        if (!held) {
          judge.Hold(length);
          held = true;
        }
        if (deadline == QNI_NO_DEADLINE) {
          deadline = arrived + uint64_t{QNI_RESPONSE_TIMEOUT_DEFAULT};
        }
        break;
      case QniReplyVerdict::kConfirm:
        // A peer that forgot the session forgets it again; one that knows it answers the
        // same request from the reply it kept (or, while it still runs, once it ends).
        if (confirming) return {QniJudgedEnd::kDecided, judge.Take(length), result.stale};
        confirming = true;
        if (const int32_t sent = judge.Resend(); sent < 0) {
          return {QniJudgedEnd::kFailed, sent, result.stale};
        }
        // The confirmation is an exchange of its own: a session loss that came late in the
        // time-out (a slow link) must still be confirmed, or the session is never renewed.
        if (client->responseTimeoutMs >= 0) {
          deadline = std::max(deadline, QniClientReplyDeadline(client));
        }
        break;
    }
  }
  if (held) return {QniJudgedEnd::kDecided, judge.TakeHeld(), result.stale};
  // Only replies that decide nothing came for the whole time-out.
  if (result.end == QniJudgedEnd::kNothing) result.code = KOR_ERR_RECEIVE_TIMEOUT;
  return result;
}

QniClient* QniClientCreate(const KorNetworkRecord* record, int32_t* code) {
  int32_t scratch = 0;
  if (code == nullptr) code = &scratch;
  if (record == nullptr) {
    *code = KOR_ERR_INVALID_ARGUMENT;
    return nullptr;
  }
  KorCpl cpl;
  if (!KorCplFind(record->networkType, &cpl) || cpl.createClient == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "No CPL for the configured network type(%d)",
            static_cast<int32_t>(record->networkType));
    *code = KOR_ERR_NOT_READY;
    return nullptr;
  }
  QniClient* client = cpl.createClient(record);
  if (client == nullptr) {
    *code = KOR_ERR_QNI;
    return nullptr;
  }
  client->sessionId = KOR_SESSION_NONE;
  client->connectTimeoutMs = KorConfigGetInt("ConnectionTimeout", QNI_CONNECT_TIMEOUT_DEFAULT);
  client->retryCount = KorConfigGetInt("MaxRequestRetries", QNI_RETRY_COUNT_DEFAULT);
  client->responseTimeoutMs = KorConfigGetInt("ResponseTimeout", QNI_RESPONSE_TIMEOUT_DEFAULT);
  client->sequence = -1;
  client->gateway = record->relay;
  client->reconfigurationCount = KorNameCommitCount();
  client->error = QniError{};
  const int32_t rc = KorSessionCipherCreateForObject(record->name, &client->cipher);
  if (rc != KOR_OK) {
    client->cipher = nullptr;
    QniClientDestroy(client);
    *code = rc;
    return nullptr;
  }
  SetDivisionCount(client);
  *code = KOR_OK;
  return client;
}

void QniClientDestroy(QniClient* client) {
  if (client == nullptr) return;
  KorSessionCipherDestroy(client->cipher);
  client->cipher = nullptr;
  delete client;
}

int32_t QniClientReset(QniClient* client) {
  if (client == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  client->sessionId = KOR_SESSION_NONE;
  KorCipherContext* fresh = nullptr;
  const int32_t rc = KorSessionCipherCreateForObject(client->network.name, &fresh);
  if (rc != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "QniClientReset - cipher context (%d)", rc);
    return rc;
  }
  KorSessionCipherDestroy(client->cipher);
  client->cipher = fresh;
  SetDivisionCount(client);
  return KOR_OK;
}

void QniClientSetError(QniClient* client, int32_t code, uint32_t detail, uint8_t kind,
                       bool askTransport) {
  if (client == nullptr) return;
  QniError record;
  record.code = static_cast<uint32_t>(code);
  record.detail = detail;
  record.kind = kind;
  if (askTransport) {
    QniError transport;
    client->getError(&transport);
    if (transport.kind != QNI_ERROR_NONE) record = transport;
  }
  KorMutex* lock = KorQniClientErrorMutex();
  if (lock != nullptr) KorMutexLock(lock);
  client->error = record;
  if (lock != nullptr) KorMutexUnlock(lock);
}

int32_t QniInvoke(KorObject* object, const char* objectName, KorCall* call,
                  std::span<const KorValue> in, std::span<const KorDest> out) {
  if (object == nullptr || objectName == nullptr || call == nullptr || call->method == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorMethod* method = call->method;
  if (KorNameReconfigurationActive() && method->mode != KOR_METHOD_RECONFIGURABLE) {
    KOR_LOG(KOR_LOG_ERROR, "Configuration of NameResolver is being changed.");
    return KOR_ERR_BUSY;
  }
  QniClient* client = object->connection();
  if (client != nullptr && client->pinned == 0 &&
      client->reconfigurationCount != KorNameCommitCount()) {
    // Made before the last committed reconfiguration: the address may have moved.
    QniClientDestroy(client);
    object->setConnection(nullptr);
    client = nullptr;
  }
  if (client == nullptr) {
    auto* record =
        static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, object->getName()));
    if (record == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Could not resolve network config for remote object %s.",
              object->getName());
      return KOR_ERR_NO_NETWORK_RECORD;
    }
    int32_t code = 0;
    client = QniClientCreate(record, &code);
    KorFree(record);
    if (client == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Could not create QNI client for remote object %s.",
              object->getName());
      return code;
    }
    object->setConnection(client);
  }

  client->sequence = static_cast<int32_t>(NextSequence(client->sequence));
  client->retryCount = client->singleAttempt != 0
                           ? 0
                           : KorConfigGetInt("MaxRequestRetries", QNI_RETRY_COUNT_DEFAULT);
  bool locked = false;
  if (client->serialCall != 0) {
    if (const int32_t taken = client->lockCalls(); taken != KOR_OK) {
      // Over a transport whose calls take turns: the call before it did not end in time.
      KOR_LOG(KOR_LOG_ERROR, "Call lock of %s not taken (%d).", object->getName(), taken);
      QniClientSetError(client, KOR_ERR_LOCK, 0, QNI_ERROR_TRANSPORT, false);
      return KOR_ERR_LOCK;
    }
    locked = true;
  }
  int32_t retries = 0;
  int32_t lostInRow = 0;
  int32_t rc = KOR_OK;
  for (;;) {
    rc = Attempt(client, objectName, call, in, out);
    if (rc == KOR_ERR_SESSION && lostInRow < kSessionLostRepeats) {
      ++lostInRow;
      continue;
    }
    lostInRow = 0;
    if (Retryable(rc) && retries < client->retryCount) {
      ++retries;
      KOR_LOG(KOR_LOG_WARNING, "remote call error %d. retry(%d/%d)", rc, retries,
              client->retryCount);
      continue;
    }
    break;
  }
  if (locked) client->unlockCalls();
  return rc;
}

int32_t QniClientExchange(QniClient* client, const char* objectName, KorCall* call,
                          std::span<const KorValue> in, std::span<const KorDest> out) {
  if (client == nullptr || objectName == nullptr || call == nullptr || call->method == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return SendAndRead(client, objectName, call, in, out);
}

namespace {

int32_t ProcessReply(QniClient* client, uint8_t* packet, uint32_t length, uint8_t whole,
                     const KorTypeId* outTypes, std::span<const KorDest> out, bool* unproven,
                     bool fromPeer) {
  if (client == nullptr || packet == nullptr || length < KOR_PACKET_MIN) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const bool judged = unproven != nullptr;
  const auto notProven = [unproven](int32_t code) {
    *unproven = true;
    return code;
  };
  KorPacketHeader header;
  KorPacketHeaderRead(packet, &header);
  if (header.type != KOR_PACKET_REPLY) {
    if (judged) return notProven(KOR_ERR_BAD_PACKET);
    KOR_LOG(KOR_LOG_ERROR, "Receive invalid packet.");
    Fail(client, KOR_ERR_BAD_PACKET, QNI_ERROR_TRANSPORT);
    return KOR_ERR_BAD_PACKET;
  }
  if (header.sequence != static_cast<uint32_t>(client->sequence)) {
    if (judged) {
      KOR_LOG_GATED(KOR_LOG_WARNING, "invalid sequence no.");
    } else {
      KOR_LOG(KOR_LOG_WARNING, "invalid sequence no.");
    }
    return KOR_ERR_SEQUENCE;
  }
  if (packet[length - 1] != KorPacketChecksum(packet, length)) {
    if (judged) return notProven(KOR_ERR_CHECKSUM);
    KOR_LOG(KOR_LOG_ERROR, "Checksum error.");
    QniClientSetError(client, KOR_ERR_CHECKSUM, 0, QNI_ERROR_TRANSPORT, false);
    return KOR_ERR_CHECKSUM;
  }
  KorPacketView view;
  int32_t rc = KorPacketParse(packet, length, KOR_PACKET_CMAC_UNCHECKED, &view);
  if (rc < 0) {
    if (judged) return notProven(rc);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  // An error reply carries no tag: nothing proves it.
  const auto result = static_cast<int32_t>(header.callWord);
  if (result < 0) {
    if (judged) return notProven(result);
    QniClientSetError(client, result, 0, QNI_ERROR_TRANSPORT, true);
    return result;
  }
  KorErrorInfo error;
  const int32_t cmacLength = KorCmacLength(client->cipher, KOR_CIPHER_SELECT_SESSION, &error);
  if (cmacLength < 0) {
    if (judged) return notProven(KOR_ERR_CMAC_DATA);
    KOR_LOG(KOR_LOG_ERROR, "RAC : CMAC get data error.");
    QniClientSetError(client, KOR_ERR_CMAC_DATA, 0, QNI_ERROR_TRANSPORT, false);
    return KOR_ERR_CMAC_DATA;
  }
  if (view.body.empty()) {
    if (judged) return notProven(KOR_ERR_BAD_PACKET);
    QniClientSetError(client, KOR_ERR_BAD_PACKET, 0, QNI_ERROR_TRANSPORT, false);
    return KOR_ERR_BAD_PACKET;
  }
  uint8_t* plain = nullptr;
  const int32_t plainLength =
      KorCipherDecrypt(client->cipher, KOR_CIPHER_SELECT_SESSION, view.body.data(),
                       static_cast<uint32_t>(view.body.size()), &plain, &error);
  if (plainLength < 0) {
    if (judged) return notProven(plainLength);
    KOR_LOG(KOR_LOG_INFO, "Decryption failed.");
    QniClientSetError(client, plainLength, 0, QNI_ERROR_TRANSPORT, false);
    return plainLength;
  }
  // One rule on both sides: a tag exactly when CMACs are on and the key has one.
  const bool expected = CmacEnabled() && cmacLength > 0;
  const bool present = (header.flags & KOR_FLAG_CMAC) != 0;
  const char* line = nullptr;
  if (expected != present) {
    line = "RAC : CMAC setting error.";
    rc = KOR_ERR_CMAC_SETTING;
  } else if (present && view.cmac.size() != static_cast<size_t>(cmacLength)) {
    line = "RAC : CMAC get data error.";
    rc = KOR_ERR_CMAC_DATA;
  } else if (present &&
             !KorPacketCmacVerify(client->cipher, header.sessionId, header.sequence, plain,
                                  static_cast<uint32_t>(plainLength), view.cmac.data(),
                                  &error)) {
    line = "RAC : CMAC compare data error.";
    rc = KOR_ERR_CMAC_MISMATCH;
  }
  // Without a tag nothing proves the reply: only where it came from speaks for it.
  if (rc >= 0 && judged && !present && !fromPeer) rc = KOR_ERR_CMAC_SETTING;
  if (rc < 0) {
    KorWipe(plain, static_cast<size_t>(plainLength));
    KorFree(plain);
    if (judged) return notProven(rc);
    KOR_LOG(KOR_LOG_ERROR, "%s", line);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  // The out-values may point into the reply: the plaintext takes the body's place.
  auto* body = const_cast<uint8_t*>(view.body.data());
  const uint32_t bodyLength = static_cast<uint32_t>(plainLength) < view.body.size()
                                  ? static_cast<uint32_t>(plainLength)
                                  : static_cast<uint32_t>(view.body.size());
  std::memcpy(body, plain, bodyLength);
  KorWipe(plain, static_cast<size_t>(plainLength));
  KorFree(plain);
  KorDeserializer reader;
  KorDeserializerInit(&reader, body, bodyLength);
  int32_t methodResult = 0;
  rc = KorUnmarshalOut(&reader, outTypes, out, &methodResult);
  if (rc < 0) {
    KOR_LOG(KOR_LOG_ERROR, "QniClientProcessReply - out-values unreadable (%d)", rc);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  if (!ReplyFitsOutValues(reader)) {
    // Values the caller did not ask for: the "result" read is one of them.
    KOR_LOG(KOR_LOG_ERROR,
            "QniClientProcessReply - %u bytes after the out-values asked for: the reply "
            "answers other out-values",
            reader.size - reader.cursor);
    QniClientSetError(client, KOR_ERR_BAD_PACKET, 0, QNI_ERROR_TRANSPORT, false);
    return KOR_ERR_BAD_PACKET;
  }
  // Only a reply that answers what was asked gives the session id (and below, the key piece).
  client->sessionId = header.sessionId;
  if (methodResult < 0) QniClientSetError(client, methodResult, 0, QNI_ERROR_REPLY, false);
  if ((header.flags & KOR_FLAG_KEY_ITEMS) != 0) {
    rc = KorDynamicCipherReadKeyPiece(client->cipher, whole, view.firstItem.data(),
                                      static_cast<uint32_t>(view.firstItem.size()));
    if (rc < 0) {
      QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
      return rc;
    }
  }
  return result;
}

}  // namespace

int32_t QniClientProcessReply(QniClient* client, uint8_t* packet, uint32_t length,
                              uint8_t whole, const KorTypeId* outTypes,
                              std::span<const KorDest> out) {
  return ProcessReply(client, packet, length, whole, outTypes, out, nullptr);
}

void QniClientInstall() {
  KorConnectionOps ops;
  ops.destroy = QniClientDestroy;
  ops.lastError = LastError;
  ops.invoke = InvokeOwnName;
  KorObjectSetConnectionOps(&ops);
}
