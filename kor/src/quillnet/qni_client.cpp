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
// judged, and a reply that does not prove itself (an error reply, or one that fails a check
// before its tag has proved it) changes nothing on the client, logs nothing and comes back
// with its code and *unproven true.
int32_t ProcessReply(QniClient* client, uint8_t* packet, uint32_t length, uint8_t whole,
                     const KorTypeId* outTypes, std::span<const KorDest> out, bool* unproven);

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

// What a judged read holds while it waits for a reply that proves itself: the first one
// that did not, or a later one from the request's address when the first came from
// elsewhere (a reply from where the request went is more likely the peer's own).
class HeldReply {
 public:
  HeldReply() = default;
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;
  ~HeldReply() { KorFree(packet_); }

  bool any() const { return any_; }
  // packet null: a datagram that held no packet, refused with code.
  void Keep(int32_t code, bool fromPeer, const uint8_t* packet, uint32_t length) {
    if (any_ && (fromPeer_ || !fromPeer)) return;
    uint8_t* copy = nullptr;
    if (packet != nullptr) {
      copy = static_cast<uint8_t*>(KorMalloc(nullptr, length));
      if (copy == nullptr) return;
      std::memcpy(copy, packet, length);
    }
    KorFree(packet_);
    packet_ = copy;
    length_ = length;
    code_ = code;
    fromPeer_ = fromPeer;
    any_ = true;
  }

  // Acts on the held reply as an unjudged read would have: the packet is processed in
  // call->reply (the out-values may point into it), a refused datagram fails the call.
  int32_t Take(QniClient* client, KorCall* call, uint8_t whole, std::span<const KorDest> out) {
    if (packet_ == nullptr) {
      Fail(client, code_, QNI_ERROR_TRANSPORT);
      return code_;
    }
    const int32_t rc = ReplyBuffer(client, call, length_);
    if (rc < 0) return rc;
    std::memcpy(call->reply, packet_, length_);
    return QniClientProcessReply(client, call->reply, length_, whole, call->method->outTypes, out);
  }

 private:
  bool any_ = false;
  bool fromPeer_ = false;
  int32_t code_ = 0;
  uint8_t* packet_ = nullptr;
  uint32_t length_ = 0;
};

// The reply of a transport that anyone can send replies to (datagrams): the first that
// proves itself within the response time-out, counted from the send. One that does not
// is held meanwhile, and acted on as it stands only when nothing proved itself in time:
// so whoever can send to the caller's socket can neither fail the call while the peer
// answers in time nor have it made again. Stale replies are skipped as on a stream.
int32_t ReadJudged(QniClient* client, KorCall* call, uint8_t whole,
                   std::span<const KorDest> out) {
  uint64_t deadline = QniClientReplyDeadline(client);
  HeldReply held;
  int32_t rc = KOR_OK;
  bool failed = false;  // the transport's wait or read failed
  bool readFailed = false;
  for (bool first = true;; first = false) {
    const uint64_t now = KorTickCountMs();
    if (!first && now >= deadline) break;
    // Every wait ends with the call's time-out, however many replies came before.
    uint8_t head[4];
    const int32_t peeked = QniClientPeekBy(client, deadline, head, sizeof head);
    if (peeked < 0) {
      rc = peeked;
      failed = true;
      break;
    }
    uint32_t length = 0;
    int32_t code = KOR_ERR_BAD_PACKET;
    if (peeked < 4) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size peeked (%d) is less than sizeof(KorSizeT).",
                    peeked);
    } else {
      code = KorPacketPeekLength(head, &length);
    }
    if (code != KOR_OK) {
      // A datagram that holds no packet: taken off the queue all the same.
      (void)client->receive(head, sizeof head);
      held.Keep(code, client->replyFromPeer(), nullptr, 0);
    } else if (ReplyBuffer(client, call, length) < 0) {
      return KOR_ERR_NO_MEMORY;
    } else if (const int32_t read = client->receive(call->reply, length); read < 0) {
      rc = read;
      failed = true;
      readFailed = true;
      break;
    } else if (read != static_cast<int32_t>(length)) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size read (%d) is less than sizeof(KorSizeT).", read);
      held.Keep(KOR_ERR_BAD_PACKET, client->replyFromPeer(), nullptr, 0);
    } else {
      bool unproven = false;
      code = ProcessReply(client, call->reply, length, whole, call->method->outTypes, out,
                          &unproven);
      // An error reply of -44 is skipped as a stale reply would be.
      if (unproven && code != KOR_ERR_SEQUENCE) {
        held.Keep(code, client->replyFromPeer(), call->reply, length);
      } else if (!unproven && code != KOR_ERR_SEQUENCE) {
        return code;
      }
    }
    // Without a time-out a held reply waits as long as the default one.
    if (held.any() && deadline == QNI_NO_DEADLINE) deadline = now + uint64_t{QNI_RESPONSE_TIMEOUT_DEFAULT};
  }
  if (held.any()) return held.Take(client, call, whole, out);
  if (failed) {
    if (readFailed) {
      KOR_LOG(KOR_LOG_ERROR, "QNI read failed (%d).", rc);
    } else {
      KOR_LOG(KOR_LOG_ERROR, "QNI peek failed (%d).", rc);
    }
    Fail(client, rc, rc == KOR_ERR_RECEIVE_TIMEOUT ? QNI_ERROR_REPLY : QNI_ERROR_TRANSPORT);
    return rc;
  }
  // Only stale replies came for a whole response time-out.
  Fail(client, KOR_ERR_RECEIVE_TIMEOUT, QNI_ERROR_REPLY);
  return KOR_ERR_RECEIVE_TIMEOUT;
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
      rc = ReadJudged(client, call, whole, out);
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
                     const KorTypeId* outTypes, std::span<const KorDest> out, bool* unproven) {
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
  if (rc < 0) {
    KorWipe(plain, static_cast<size_t>(plainLength));
    KorFree(plain);
    if (judged) return notProven(rc);
    KOR_LOG(KOR_LOG_ERROR, "%s", line);
    QniClientSetError(client, rc, 0, QNI_ERROR_TRANSPORT, false);
    return rc;
  }
  // The session id is taken from a reply whose tag proved it.
  client->sessionId = header.sessionId;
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
