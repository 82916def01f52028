#include "kor/src/quillnet/kor_agent.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kor/src/classes/class_loader.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/gateway.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/dynamic_cipher.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_serializer.h"

// Where a request's sequence stands against the last one its session answered.
enum class SequenceVerdict { kNewer, kRepeated, kOlder };

// The method record, reader and writer sit where a local call keeps them, so a skeleton's
// getArgs and setReply serve both.
struct KorAgent : KorRequest {
  QniConnection* connection = nullptr;
  KorSession* session = nullptr;
  KorPacketHeader header;
  uint8_t* packet = nullptr;
  uint8_t* plain = nullptr;  // the decrypted body
  uint32_t plainLength = 0;
  KorDeserializer arguments;
  bool closed = false;
  bool answering = false;       // this request carries the answer to a challenge
  bool sessionWasOpen = false;  // its session was open before it came
  SequenceVerdict verdict = SequenceVerdict::kNewer;
  // The gateway's forwarding client, and whether the gateway took this request (relayed
  // it, or refused its item).
  KorGatewayLink gateway;
  bool gatewayTook = false;
  // Refusals on this connection: one log line a second, the rest counted.
  uint64_t logWindowMs = 0;
  bool logWindowOpen = false;
  uint32_t suppressed = 0;
};

namespace {

constexpr size_t kNameMax = 255;
constexpr uint64_t kLogWindowMs = 1000;
constexpr uint32_t kNoSequence = 0xFFFFFFFFu;  // a session's last sequence before any answer
// A request whose session another agent holds waits at most this long for it (see
// OpenSession).
constexpr uint32_t kBusySessionWaitMs = 1000;

// Connections that share one socket (the UDP relay) read one request at a time.
std::mutex gSharedReadMutex;

thread_local const KorAgent* tServing = nullptr;

// Refusals a peer can repeat at will: the first line of every second is logged, with
// the count of those left out since.
// Refusals over many short connections share one more limit for the whole process.
KorLogLimiter gRefusals(kLogWindowMs);

void Refusal(KorAgent* agent, int32_t level, const char* format, ...) {
  const uint64_t now = KorTickCountMs();
  if (agent->logWindowOpen && now - agent->logWindowMs < kLogWindowMs) {
    ++agent->suppressed;
    return;
  }
  // The gate counts what it holds back itself.
  uint32_t heldBack = 0;
  if (!gRefusals.Admit(&heldBack)) return;
  if (heldBack > 0) KOR_LOG(KOR_LOG_WARNING, "%u more refusals left out.", heldBack);
  if (agent->suppressed > 0) {
    KOR_LOG(KOR_LOG_WARNING, "%u more refusals on this connection.", agent->suppressed);
    agent->suppressed = 0;
  }
  agent->logWindowOpen = true;
  agent->logWindowMs = now;
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KOR_LOG(level, "%s", text);
}

void RecordError(KorAgent* agent, int32_t code, bool ask) {
  KorServerSetError(agent->connection, code, 0, QNI_ERROR_AGENT, ask);
}

bool IsToolMethod(const KorMethod* method, const KorMethod& which) { return method == &which; }

// Frees what one request used; the session's mark is cleared by the caller.
void EndRequest(KorAgent* agent) {
  KorFree(agent->packet);
  agent->packet = nullptr;
  if (agent->plain != nullptr) {
    KorWipe(agent->plain, agent->plainLength);
    KorFree(agent->plain);
  }
  agent->plain = nullptr;
  agent->plainLength = 0;
  KorSerializerDestroy(agent->writer);
  agent->writer = nullptr;
  agent->reader = nullptr;
  agent->method = nullptr;
  agent->answering = false;
  agent->sessionWasOpen = false;
  agent->verdict = SequenceVerdict::kNewer;
  agent->gatewayTook = false;
}

int32_t Send(KorAgent* agent, const uint8_t* bytes, uint32_t length) {
  const int32_t sent = agent->connection->send(bytes, length);
  if (sent == static_cast<int32_t>(length)) return KOR_OK;
  // A caller that resets its connection before reading fails this write at will.
  if (sent < 0) {
    KOR_LOG_GATED(KOR_LOG_ERROR, "QNI write failed (%d).", sent);
  } else {
    KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size sent (%d) does not match packet size (%u).", sent,
                  length);
  }
  RecordError(agent, KOR_ERR_SEND, true);
  agent->connection->close();
  return KOR_ERR_SEND;
}

// A caller's sequence counts up from 0 and wraps from 0x7FFFFFFF to 0; a session that has
// answered nothing yet takes any. Newer means at most a quarter of the circle ahead, so
// the wrap is followed and a recording from before it still counts as older.
SequenceVerdict Judge(uint32_t sequence, uint32_t last) {
  if (last == kNoSequence) return SequenceVerdict::kNewer;
  if (sequence == last) return SequenceVerdict::kRepeated;
  if (sequence > 0x7FFFFFFFu) return SequenceVerdict::kOlder;
  const uint32_t ahead = (sequence - last) & 0x7FFFFFFFu;
  return ahead < 0x20000000u ? SequenceVerdict::kNewer : SequenceVerdict::kOlder;
}

// ---- Receive. ----

bool RepliedReceiveFailure(int32_t code) {
  return code == KOR_ERR_NOT_FOUND || code == KOR_ERR_SESSION || code == KOR_ERR_CMAC_MISMATCH ||
         code == KOR_ERR_CMAC_DATA || code == KOR_ERR_CMAC_SETTING || code == KOR_ERR_ENCRYPT;
}

// Reads one whole packet into agent->packet. 0; agent->closed when the peer is gone. What
// a peer sends (or stops sending) is logged through gates: any peer can repeat it.
int32_t ReadPacket(KorAgent* agent, uint32_t* length) {
  QniConnection* connection = agent->connection;
  uint8_t first[4] = {};
  int32_t n = connection->peek(first, sizeof first);
  if (n < 0) {
    if (KorServerShuttingDown()) {
      agent->closed = true;
      return KOR_ERR_NOT_READY;
    }
    KOR_LOG_GATED(KOR_LOG_ERROR, "QNI peek failed (%d).", n);
    RecordError(agent, n, true);
    return n;
  }
  if (n == 0) {
    agent->closed = true;
    return KOR_OK;
  }
  if (n < static_cast<int32_t>(sizeof first)) {
    KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size peeked (%d) is less than sizeof(KorSizeT).", n);
    RecordError(agent, KOR_ERR_BAD_PACKET, true);
    return KOR_ERR_BAD_PACKET;
  }
  // The announced length is checked (and a refusal logged) before anything is allocated.
  if (KorPacketPeekLength(first, length) != KOR_OK) {
    RecordError(agent, KOR_ERR_PACKET_SIZE, false);
    return KOR_ERR_PACKET_SIZE;
  }
  agent->packet = static_cast<uint8_t*>(KorMalloc(nullptr, *length));
  if (agent->packet == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Receive: no memory for %u bytes.", *length);
    RecordError(agent, KOR_ERR_NO_MEMORY, false);
    return KOR_ERR_NO_MEMORY;
  }
  n = connection->receive(agent->packet, *length);
  if (n != static_cast<int32_t>(*length)) {
    if (n < 0) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "QNI read failed (%d).", n);
    } else {
      KOR_LOG_GATED(KOR_LOG_ERROR, "Actual size read (%d) is less than sizeof(KorSizeT).", n);
    }
    const int32_t code = n < 0 ? n : KOR_ERR_BAD_PACKET;
    RecordError(agent, code, true);
    return code;
  }
  return KOR_OK;
}

// The CMAC rule of both sides: a tag travels exactly when "EnableCMAC" is 1 and the key in
// use has a tag length above 0.
int32_t CheckCmac(KorAgent* agent, const KorPacketView& view) {
  const KorCipherContext* context = agent->session->cipher;
  KorErrorInfo error;
  const int32_t length = KorCmacLength(context, KOR_CIPHER_SELECT_SESSION, &error);
  if (length < 0) {
    Refusal(agent, KOR_LOG_ERROR, "RAC : CMAC get data error.");
    return KOR_ERR_CMAC_DATA;
  }
  const bool expected = KorConfigGetInt(KOR_KEY_ENABLE_CMAC, 1) == 1 && length > 0;
  const bool present = (agent->header.flags & KOR_FLAG_CMAC) != 0;
  if (expected != present) {
    Refusal(agent, KOR_LOG_ERROR, "RAC : CMAC setting error.");
    return KOR_ERR_CMAC_SETTING;
  }
  if (!present) return KOR_OK;
  if (view.cmac.size() != static_cast<size_t>(length)) {
    Refusal(agent, KOR_LOG_ERROR, "RAC : CMAC get data error.");
    return KOR_ERR_CMAC_DATA;
  }
  if (!KorPacketCmacVerify(context, agent->header.sessionId, agent->header.sequence,
                           agent->plain, agent->plainLength, view.cmac.data(), &error)) {
    Refusal(agent, KOR_LOG_ERROR, "RAC : CMAC compare data error.");
    return KOR_ERR_CMAC_MISMATCH;
  }
  return KOR_OK;
}

// The checks of a request in its session: its key piece index, decryption, CMAC, call path
// and sequence. 0 with agent->verdict kOlder for a playback; the refusal's code otherwise.
int32_t Prove(KorAgent* agent, const KorPacketView& view) {
  KorCipherContext* context = agent->session->cipher;
  int32_t result = KOR_OK;
  if (view.hasFirstItem && view.firstItem.size() == KOR_ITEM_INDEX_SIZE && context->dynamic != 0 &&
      context->session != nullptr) {
    const auto index = static_cast<int32_t>(KorGetU32(view.firstItem.data()));
    result = KorDynamicCipherOnIndex(context->session, index);
    if (result != KOR_OK) {
      Refusal(agent, KOR_LOG_ERROR, "Key item refused (%d).", result);
      RecordError(agent, result, false);
      return result;
    }
  }
  KorErrorInfo error;
  const int32_t plain =
      KorCipherDecrypt(context, KOR_CIPHER_SELECT_SESSION, view.body.data(),
                       static_cast<uint32_t>(view.body.size()), &agent->plain, &error);
  if (plain < 0) {
    agent->plain = nullptr;
    Refusal(agent, KOR_LOG_INFO, "Failed to decrypt payload data (%d).", plain);
    RecordError(agent, plain, false);
    return plain;
  }
  agent->plainLength = static_cast<uint32_t>(plain);
  result = CheckCmac(agent, view);
  if (result != KOR_OK) {
    RecordError(agent, result, false);
    return result;
  }
  const char* path = nullptr;
  if (KorPacketReadCallPath(agent->plain, agent->plainLength, agent->header.callWord, &path) !=
      KOR_OK) {
    Refusal(agent, KOR_LOG_ERROR, "nameSize error.");
    RecordError(agent, KOR_ERR_BAD_PACKET, false);
    return KOR_ERR_BAD_PACKET;
  }
  agent->verdict = Judge(agent->header.sequence, agent->session->lastSequence);
  // A repeat whose reply is gone cannot be answered again and must not run twice.
  if (agent->verdict == SequenceVerdict::kRepeated && agent->session->lastReply == nullptr) {
    agent->verdict = SequenceVerdict::kOlder;
  }
  return KOR_OK;
}

// Opens the request's session. A session another agent holds is waited for (bounded) where
// the wait gets an answer: each relay request has its own connection, so the caller's next
// request can come in while the agent that sent the last reply still holds the session;
// and a caller whose reply was late retries on a new connection while the method still
// runs, and is then answered with the reply kept for it (the method runs once).
int32_t OpenSession(KorAgent* agent, bool mayCreate, const uint8_t* user, const uint8_t* group) {
  const uint32_t id = agent->header.sessionId;
  const uint32_t sequence = agent->header.sequence;
  const uint64_t deadline = KorTickCountMs() + kBusySessionWaitMs;
  for (;;) {
    const int32_t result = KorSessionOpen(id, mayCreate, user, group, &agent->session, sequence);
    const uint64_t now = KorTickCountMs();
    if (result != KOR_ERR_BUSY || now >= deadline) return result;
    const auto left = static_cast<uint32_t>(deadline - now);
    const bool released = agent->connection->sharedSocket != 0
                              ? KorSessionWaitReleased(id, left)
                              : KorSessionWaitRetried(id, sequence, left);
    if (!released) return result;
  }
}

int32_t Receive(KorAgent* agent) {
  uint32_t length = 0;
  int32_t result = KOR_OK;
  if (agent->connection->sharedSocket != 0) {
    std::lock_guard<std::mutex> lock(gSharedReadMutex);
    result = ReadPacket(agent, &length);
  } else {
    result = ReadPacket(agent, &length);
  }
  if (result != KOR_OK || agent->closed) return result;

  KorPacketHeaderRead(agent->packet, &agent->header);
  if (agent->header.type == KOR_PACKET_BROADCAST) {
    agent->closed = true;
    return KOR_OK;
  }
  if (agent->header.type != KOR_PACKET_REQUEST) {
    Refusal(agent, KOR_LOG_ERROR, "Receive invalid packet.");
    RecordError(agent, KOR_ERR_BAD_PACKET, false);
    return KOR_ERR_BAD_PACKET;
  }
  if ((agent->header.flags & KOR_FLAG_GATEWAY) != 0) {
    // A request for an object behind this gateway ends here; one for an object served
    // here goes on with the item skipped (the view's body starts after it).
    char* target = nullptr;
    uint32_t itemLength = 0;
    if (KorGatewayCheckRequest(&agent->gateway, agent->packet, length, &result, &target,
                               &itemLength)) {
      agent->gatewayTook = true;
      if (result == KOR_OK && !agent->connection->BeginRequest()) {
        // Shut to make room since it was read: nothing goes out, and nothing is answered.
        agent->gateway.answer = false;
        result = KOR_ERR_SEND;
      } else if (result == KOR_OK) {
        result = KorGatewayRelay(&agent->gateway, agent->packet, length, target);
        agent->connection->EndRequest();
      }
      KorFree(target);
      return result;
    }
  }
  KorPacketView view;
  result = KorPacketParse(agent->packet, length, KOR_PACKET_CMAC_UNCHECKED, &view);
  if (result != KOR_OK) {
    RecordError(agent, result, false);
    return result;
  }

  const bool dynamic = KorDynamicCipherEnabled() != 0;
  const bool mayCreate =
      agent->header.sessionId == KOR_SESSION_NONE || !(KorChallengeResponseEnabled() || dynamic);
  const uint8_t* user = nullptr;
  const uint8_t* group = nullptr;
  if (view.hasIdentity && view.identity.size() == KOR_ITEM_IDENTITY_SIZE) {
    user = view.identity.data();
    group = view.identity.data() + KOR_KEY_HASH_SIZE;
  }
  result = OpenSession(agent, mayCreate, user, group);
  if (result != KOR_OK) {
    agent->session = nullptr;
    RecordError(agent, result, false);
    return result;
  }
  KorCipherContext* context = agent->session->cipher;
  KorDynamicCipherCtx* exchange =
      context->dynamic != 0 && context->session != nullptr ? context->session : nullptr;
  KorDynamicCipherMark mark;
  if (exchange != nullptr) KorDynamicCipherMarkTake(exchange, &mark);
  result = Prove(agent, view);
  // A refused request leaves the key exchange as it found it.
  if (exchange != nullptr && (result != KOR_OK || agent->verdict == SequenceVerdict::kOlder)) {
    KorDynamicCipherMarkRestore(exchange, mark);
  }
  if (result != KOR_OK) return result;
  if (agent->verdict == SequenceVerdict::kOlder) return KOR_OK;
  agent->sessionWasOpen = agent->session->pending == 0 && agent->session->state == KOR_SESSION_OPEN;
  // Only now, with the request checked and not a playback, is a new session kept or a
  // known one prolonged.
  result = KorSessionCommit(agent->session);
  if (result != KOR_OK) {
    RecordError(agent, result, false);
    return result;
  }
  // Answered, not yet proven: a recorded session opener or repeat passes these checks too.
  agent->connection->MarkAnswered();
  KorDeserializerInit(&agent->arguments, agent->plain + agent->header.callWord,
                      agent->plainLength - agent->header.callWord);
  agent->reader = &agent->arguments;
  agent->writer = KorSerializerCreate();
  if (agent->writer == nullptr) {
    RecordError(agent, KOR_ERR_NO_MEMORY, false);
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

// ---- Dispatch. ----

// The challenge-response gate of a session that is not open yet.
int32_t Gate(KorAgent* agent, const KorMethod* method) {
  KorSession* session = agent->session;
  const bool challenge = IsToolMethod(method, KortiChallengeResponseChallengeMethod);
  const bool response = IsToolMethod(method, KortiChallengeResponseResponseMethod);
  const bool disable = IsToolMethod(method, KortiChallengeResponseDisableMethod);
  if (KorChallengeResponseEnabled()) {
    if (session->state == KOR_SESSION_NEW && challenge) {
      session->state = KOR_SESSION_CHALLENGED;
      return KOR_OK;
    }
    // Only a verified answer opens the session (the response method does it).
    if (session->state == KOR_SESSION_CHALLENGED && response) {
      session->state = KOR_SESSION_ANSWERED;
      agent->answering = true;
      return KOR_OK;
    }
    Refusal(agent, KOR_LOG_WARNING, "Client does not have challenge response");
    return KOR_ERR_HANDSHAKE_SKIPPED;
  }
  if (challenge || response) {
    Refusal(agent, KOR_LOG_WARNING, "Agent does not have challenge response");
    return KOR_ERR_NO_CHALLENGE_RESPONSE;
  }
  if (KorDynamicCipherEnabled() == 0) {
    if (disable) {
      Refusal(agent, KOR_LOG_WARNING, "Agent does not have dynamic cipher");
      return KOR_ERR_NO_DYNAMIC_CIPHER;
    }
    session->state = KOR_SESSION_OPEN;
    return KOR_OK;
  }
  if (disable) {
    session->state = KOR_SESSION_OPEN;
    return KOR_OK;
  }
  Refusal(agent, KOR_LOG_WARNING, "Client does not have dynamic cipher");
  return KOR_ERR_HANDSHAKE_SKIPPED;
}

int32_t Target(KorAgent* agent, const std::string& object, const KorMethod* method,
               KorObject** target) {
  if (method->mode == KOR_METHOD_EVENT) {
    *target = findLocalObject(object.c_str());
    if (*target == nullptr) {
      Refusal(agent, KOR_LOG_WARNING, "Object %s not registered to receive event(s).",
              object.c_str());
      return KOR_ERR_NOT_FOUND;
    }
    return KOR_OK;
  }
  *target = KorSessionGetInstance(agent->session, object.c_str());
  if (*target != nullptr) return KOR_OK;
  *target = KorNew(object.c_str());
  if (*target == nullptr) {
    Refusal(agent, KOR_LOG_WARNING, "Object %s could not be created.", object.c_str());
    return KOR_ERR_NO_OBJECT;
  }
  if (KorSessionKeepInstance(agent->session, object.c_str(), *target) != KOR_OK) {
    KorObjectRelease(*target);
    *target = nullptr;
    return KOR_ERR_NO_MEMORY;
  }
  return KOR_OK;
}

int32_t Dispatch(KorAgent* agent) {
  const auto* path = reinterpret_cast<const char*>(agent->plain);
  const char* dot = std::strrchr(path, '.');
  if (dot == nullptr) {
    Refusal(agent, KOR_LOG_WARNING, "Invalid call name.");
    return KOR_ERR_INVALID_CALL_NAME;
  }
  const std::string object(path, std::min<size_t>(static_cast<size_t>(dot - path), kNameMax));
  const std::string name(dot + 1, strnlen(dot + 1, kNameMax));
  const KorMethod* method = KorInterfaceFind(object.c_str(), name.c_str());
  if (method == nullptr) {
    Refusal(agent, KOR_LOG_WARNING, "Interface %s.%s not registered.", object.c_str(),
            name.c_str());
    return KOR_ERR_METHOD_NOT_REGISTERED;
  }
  agent->method = method;
  if (!isLocalObject(object.c_str())) {
    Refusal(agent, KOR_LOG_WARNING, "Object %s not registered in the local.", object.c_str());
    return KOR_ERR_NOT_FOUND;
  }
  KorSession* session = agent->session;
  int32_t result = KorKeyCheck(object.c_str(), session->userHash, session->groupHash);
  if (result != KOR_OK) {
    Refusal(agent, KOR_LOG_ERROR, "Access to remote object %s was denied.", object.c_str());
    return result;
  }
  if (KorNameReconfigurationActive() && method->mode != KOR_METHOD_RECONFIGURABLE) {
    Refusal(agent, KOR_LOG_WARNING, "Configuration of NameResolver is being changed.");
    return KOR_ERR_BUSY;
  }
  if (session->state != KOR_SESSION_OPEN) {
    result = Gate(agent, method);
    if (result != KOR_OK) return result;
  }
  KorObject* target = nullptr;
  result = Target(agent, object, method, &target);
  if (result != KOR_OK) return result;
  if (method->skeleton == nullptr) return KOR_ERR_METHOD_NOT_REGISTERED;
  tServing = agent;
  result = method->skeleton(target, agent);
  tServing = nullptr;
  return result;
}

// ---- Reply. ----

// The reply to the request: out-values encrypted with the session key, the key pieces and
// the CMAC; an error reply (no body, no trailers) when nothing was written. The packet is
// built into *out.
int32_t BuildReply(KorAgent* agent, int32_t result, bool wholeKey, KorSerializer* out) {
  KorCipherContext* context = agent->session != nullptr ? agent->session->cipher : nullptr;
  KorPacketParts parts;
  parts.type = KOR_PACKET_REPLY;
  parts.replyByte = agent->header.replyByte;
  parts.sessionId = agent->session != nullptr ? agent->session->id : agent->header.sessionId;
  parts.clock = agent->header.clock;
  parts.sequence = agent->header.sequence;
  parts.callWord = static_cast<uint32_t>(result);
  uint8_t* body = nullptr;
  uint8_t* items = nullptr;
  uint32_t itemLength = 0;
  uint8_t* tag = nullptr;
  int32_t tagLength = 0;
  int32_t bodyLength = 0;
  KorErrorInfo error;
  const KorSerializer* values = agent->writer;
  if (context != nullptr && values != nullptr && values->length > 0) {
    bodyLength = KorCipherEncrypt(context, KOR_CIPHER_SELECT_SESSION, values->data, values->length,
                                  &body, &error);
    if (bodyLength < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Encryption failed.");
      parts.callWord = static_cast<uint32_t>(bodyLength);
      return KorPacketWrite(parts, out);
    }
    int32_t failure = KOR_OK;
    // The challenge travels before any key is agreed.
    if (!IsToolMethod(agent->method, KortiChallengeResponseChallengeMethod)) {
      failure = KorDynamicCipherWriteKeyPiece(context, wholeKey ? 1 : 0, &items, &itemLength);
    }
    if (failure == KOR_OK && KorConfigGetInt(KOR_KEY_ENABLE_CMAC, 1) == 1) {
      const int32_t length = KorCmacLength(context, KOR_CIPHER_SELECT_SESSION, &error);
      if (length < 0) {
        KOR_LOG(KOR_LOG_ERROR, "RAC : CMAC get data error.");
        failure = KOR_ERR_CMAC_DATA;
      } else if (length > 0) {
        // The tag covers the plaintext zero-padded to the encrypted length, and the
        // session and sequence words the reply carries.
        tagLength = KorPacketCmacGenerate(context, parts.sessionId, parts.sequence, values->data,
                                          values->length, static_cast<uint32_t>(bodyLength),
                                          &tag, &error);
        if (tagLength <= 0) failure = tagLength < 0 ? tagLength : KOR_ERR_CMAC_DATA;
      }
    }
    if (failure == KOR_OK) {
      parts.callWord = 0;
      parts.body = {body, static_cast<size_t>(bodyLength)};
      if (itemLength > 0) {
        parts.keyItems = true;
        parts.firstItem = {items, itemLength};
      }
      if (tagLength > 0) parts.cmac = {tag, static_cast<size_t>(tagLength)};
    } else {
      parts.callWord = static_cast<uint32_t>(failure);
    }
  }
  const int32_t written = KorPacketWrite(parts, out);
  KorFree(body);
  KorFree(items);
  KorFree(tag);
  return written;
}

// Sends the reply and keeps it in the session for a repeated request. A session that ends
// with this request is gone before the reply leaves, so a caller that has the reply never
// finds it again.
int32_t Reply(KorAgent* agent, int32_t result, bool endSession) {
  const bool wholeKey = IsToolMethod(agent->method, KortiChallengeResponseResponseMethod) ||
                        IsToolMethod(agent->method, KortiChallengeResponseDisableMethod);
  KorSerializer* packet = KorSerializerCreate();
  if (packet == nullptr) return KOR_ERR_NO_MEMORY;
  const int32_t written = BuildReply(agent, result, wholeKey, packet);
  if (written < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Reply could not be built (%d).", written);
    KorSerializerDestroy(packet);
    agent->connection->close();
    return written;
  }
  if (endSession && agent->session != nullptr) {
    const uint32_t id = agent->session->id;
    KorSessionRelease(agent->session);
    agent->session = nullptr;
    KorSessionRemove(id);
  }
  const int32_t sent = Send(agent, packet->data, packet->length);
  KorCipherContext* context = agent->session != nullptr ? agent->session->cipher : nullptr;
  if (sent == KOR_OK && wholeKey && context != nullptr && context->dynamic != 0 &&
      context->session != nullptr && context->session->pending != 0) {
    // The client switches on reading the whole key; so does the agent once it went out.
    KorDynamicCipherSwitch(context->session, 1);
  }
  if (agent->session != nullptr) {
    KorSessionSetLastReply(agent->session, packet);
  } else {
    KorSerializerDestroy(packet);
  }
  return sent;
}

// An error reply for a request that could not be taken in.
int32_t ErrorReply(KorAgent* agent, int32_t code) {
  KorSerializerDestroy(agent->writer);
  agent->writer = nullptr;
  KorSerializer* packet = KorSerializerCreate();
  if (packet == nullptr) return KOR_ERR_NO_MEMORY;
  int32_t result = BuildReply(agent, code, false, packet);
  if (result >= 0) result = Send(agent, packet->data, packet->length);
  KorSerializerDestroy(packet);
  return result < 0 ? result : KOR_OK;
}

}  // namespace

KorAgent* KorAgentCreate(QniConnection* connection) {
  if (connection == nullptr) return nullptr;
  auto* agent = new (std::nothrow) KorAgent;
  if (agent == nullptr) return nullptr;
  agent->connection = connection;
  agent->gateway.connection = connection;
  return agent;
}

void KorAgentDestroy(KorAgent* agent) {
  if (agent == nullptr) return;
  if (agent->session != nullptr) KorSessionRelease(agent->session);
  EndRequest(agent);
  KorGatewayCloseRelay(&agent->gateway);
  if (agent->suppressed > 0) {
    KOR_LOG_GATED(KOR_LOG_WARNING, "%u more refusals on a connection that ended.",
                  agent->suppressed);
  }
  delete agent;
}

int32_t KorAgentServeOne(KorAgent* agent) {
  if (agent == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  agent->closed = false;
  int32_t result = Receive(agent);
  KorSession* session = agent->session;
  if (agent->closed) {
    // The peer is gone, or a broadcast came on a call connection: nothing more to serve.
    agent->connection->close();
    result = KOR_OK;
  } else if (agent->gatewayTook) {
    // Relayed (the reply went back as the target sent it), or refused and recorded: the
    // caller's next request starts afresh on a new connection. A loop or a full gateway
    // is answered, so that it ends at the caller at once instead of after its retries.
    if (result != KOR_OK && agent->gateway.answer) {
      result = ErrorReply(agent, result);
    } else if (result != KOR_OK) {
      agent->connection->close();
    }
  } else if (result == KOR_OK) {
    if (agent->verdict == SequenceVerdict::kRepeated) {
      result = KorAgentResend(agent);
    } else if (agent->verdict == SequenceVerdict::kOlder) {
      // A caller only moves forward within a session: an older request (or a repeat whose
      // reply is gone) is a recording played back, and never runs. It is answered as a
      // lost session, not -44, which a caller reads as a stale reply to wait past: a
      // caller that really is behind starts a new session at once.
      Refusal(agent, KOR_LOG_WARNING,
              "Request sequence %u of session 0x%08X is not newer than %u: refused.",
              agent->header.sequence, session->id, session->lastSequence);
      RecordError(agent, KOR_ERR_SEQUENCE, false);
      result = ErrorReply(agent, KOR_ERR_SESSION);
    } else if (!agent->connection->BeginRequest()) {
      // Shut to make room since it was read: it does not run, so its caller's repeat is
      // its only run.
      result = KOR_ERR_SEND;
    } else {
      const int32_t dispatched = Dispatch(agent);
      // Only what a recording cannot repeat proves the caller holds the key: a newer
      // request of a session that was open before it, or a verified handshake answer.
      if (agent->sessionWasOpen || (agent->answering && session->state == KOR_SESSION_OPEN)) {
        agent->connection->MarkProven();
      }
      if (dispatched < 0) RecordError(agent, dispatched, false);
      if (dispatched != KOR_ERR_HANDSHAKE_SKIPPED) session->lastSequence = agent->header.sequence;
      // A session ends after a refused handshake, an answer that did not prove the key,
      // and every event call.
      const bool end = dispatched == KOR_ERR_HANDSHAKE_SKIPPED ||
                       (agent->answering && session->state != KOR_SESSION_OPEN) ||
                       (agent->method != nullptr && agent->method->mode == KOR_METHOD_EVENT);
      result = Reply(agent, dispatched, end);
      agent->connection->EndRequest();
    }
  } else if (RepliedReceiveFailure(result)) {
    result = ErrorReply(agent, result == KOR_ERR_ENCRYPT ? KOR_ERR_ACCESS_DENIED : result);
  } else {
    agent->connection->close();
  }
  if (agent->session != nullptr) {
    KorSessionRelease(agent->session);
    agent->session = nullptr;
  }
  EndRequest(agent);
  return result;
}

int32_t KorAgentServeConnection(KorAgent* agent) {
  if (agent == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  int32_t result = KOR_OK;
  while (result >= 0 && agent->connection->isConnected()) {
    result = KorAgentServeOne(agent);
    if (agent->closed) break;
  }
  return result;
}

int32_t KorAgentResend(KorAgent* agent) {
  if (agent == nullptr || agent->session == nullptr || agent->session->lastReply == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const KorSerializer* reply = agent->session->lastReply;
  return Send(agent, reply->data, reply->length);
}

bool KorAgentClosed(const KorAgent* agent) { return agent != nullptr && agent->closed; }

KorSession* KorAgentSession(const KorRequest* request) {
  if (request == nullptr || request != tServing) return nullptr;
  return tServing->session;
}

bool KorAgentCallerAddress(const KorRequest* request, char* out, uint32_t capacity) {
  if (request == nullptr || request != tServing) return false;
  return tServing->connection->source(out, capacity);
}
