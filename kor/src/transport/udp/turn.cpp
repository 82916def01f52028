/*
 * Relays datagrams over UDP between callers and agents. A server binds one UDP socket, and its
 * receive thread rebuilds datagrams that arrive in pieces, one slot per sender, before handing
 * each whole one to KorTurnDispatch. Dispatch queues requests on the server for an agent, and
 * queues replies on the Session named in the datagram for the caller waiting there. A caller locks
 * the session by name through a ticketed line, sends a request while holding the session's send
 * slot, takes the reply, which frees the slot, and then unlocks. An agent takes a request, answers
 * it to the datagram's source and frees it. Servers are reference counted and kept in a registry;
 * sessions are kept in a map by name; each of these has its own mutex.
 */
#include "kor/src/transport/udp/turn.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_serializer.h"

// A queued request. It owns bytes, the whole datagram, which FreeRequest frees. view points into
// bytes, and source and sourcePort are where KorTurnSendReply sends the answer.
struct KorTurnRequest {
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  KorTurnView view;
  char source[KOR_INET_ADDR_TEXT_SIZE] = {};
  uint16_t sourcePort = 0;
};

// Reference counted: the creator holds the first reference, which KorTurnServerDestroy gives up.
// KorTurnSelectServer adds one for each caller, and the last KorTurnServerRelease frees the
// server.
struct KorTurnServer {
  std::atomic<int32_t> references{1};
  uint32_t kind = 2;
  // The address text the server was initialised with; requests carry it as their reply address.
  char parameter[256] = {};
  KorTurnEndpoint endpoint;

  // Start, stop and destroy.
  std::mutex lifeMutex;
  // Created by KorTurnStart without auto-delete, so that KorTurnStop can join it and then destroy
  // it.
  KorThread* thread = nullptr;
  // An eventfd that KorTurnStop writes to wake the receive thread's poll; it is created on the
  // first start and closed only by the last release.
  int stopFd = -1;
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  bool registered = false;
  bool destroyed = false;

  // The request queue; waiters leave once the server stops.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<KorTurnRequest*> requests;
  // True from start to stop. Request waiters return KOR_ERR_NOT_READY once it is false, even while
  // requests are still queued.
  bool accepting = false;
  // Whether the queue is full, and what its last line said: a queue at its bound turns
  // full and back with every request taken, so the line follows at most once a second.
  bool queueFull = false;
  bool queueFullLogged = false;
  uint32_t queueChanges = 0;  // since the last line
  // The tick of the last queue line; queueLogOpen is false until the first line has been written.
  uint64_t queueLogMs = 0;
  bool queueLogOpen = false;

  // The pieces of one datagram go out together; guards the socket against destroy.
  std::mutex sendMutex;

  // Dropped datagrams: one line a second, the rest counted.
  std::mutex logMutex;
  // The start of the current one-second window of Drop; suppressed counts the lines skipped inside
  // it.
  uint64_t logWindowMs = 0;
  bool logWindowOpen = false;
  uint32_t suppressed = 0;
};

namespace {

// A flood of requests nobody takes must not take the memory with it.
constexpr size_t kRequestQueueMax = 1024;
// Replies nobody waits for (the caller gave up) are dropped by its next call; a peer
// that keeps sending is cut off here.
constexpr size_t kReplyQueueMax = 64;
// Of those, replies from another address than the request's: anyone may send them, so they
// never take the room of the reply from where the request went.
constexpr size_t kRepliesFromElsewhereMax = 4;
// One second. Drop, the queue line and each session's cut-line limiter all use it.
constexpr uint64_t kLogWindowMs = 1000;
// Larger than any IPv4 UDP payload, so one read never cuts a datagram short.
constexpr uint32_t kReadBufferSize = 65536;

// ---- Registry. ----

std::mutex gServersMutex;
// The servers KorTurnSelectServer chooses from, in the order they were registered;
// KorTurnServerInit keeps it at KOR_TURN_SERVER_MAX entries or fewer.
std::vector<KorTurnServer*> gServers;

// ---- Sessions. ----

struct Reply {
  uint8_t* bytes = nullptr;
  KorTurnView view;
  bool fromRequest = false;  // from the address and port the last request went to
};

// One per name, held through shared_ptr so that a caller still waiting keeps it alive after
// KorTurnSessionsClear has emptied the map.
struct Session {
  // Replies nobody took are freed together with the session.
  ~Session() {
    for (Reply& reply : replies) KorFree(reply.bytes);
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Reply> replies;
  // Set by KorTurnSendRequest. It is cleared when the reply is taken, when the wait ends by
  // time-out or cut, when the send fails, by KorTurnReleaseSendSlot, or when a new holder takes
  // the lock. A second send on the session waits until it is cleared.
  bool slotHeld = false;
  // The call lock: one call at a time, handed on in the order the calls asked for it.
  bool callHeld = false;
  std::deque<uint64_t> callQueue;  // the tickets of the calls waiting for it
  // Only ever counts up, so the order of tickets is the order in which the calls asked for the
  // lock.
  uint64_t nextTicket = 0;
  std::condition_variable callTurn;
  // The holder's cut flag (null: none): cutting the call ends its wait for a reply.
  const std::atomic<bool>* holderCut = nullptr;
  // Forgotten (the runtime's exit): nobody can unlock it by its name any more.
  bool forgotten = false;
  // Where the last request went (network order), once one went.
  bool requestSent = false;
  uint32_t requestHost = 0;
  uint16_t requestPort = 0;
  // A reply longer than the caller's buffer is anyone's to send.
  KorLogLimiter cutLines{kLogWindowMs};
};

// Under the session's mutex: whether a reply from address (network order) comes from the
// host the last request went to. A record naming an address is answered from that address
// alone: any local process may bind another loopback address on the target's port. A
// request to 0.0.0.0 reaches a listener on any address of this machine, which answers from
// its own (here: the address is a loopback one or one of this machine's).
bool FromRequestHost(const Session& session, uint32_t address, bool here) {
  if (address == session.requestHost) return true;
  return session.requestHost == htonl(INADDR_ANY) && here;
}

std::mutex gSessionsMutex;
std::map<std::string, std::shared_ptr<Session>> gSessions;
// Set after the exit hook has been added, and reset by KorTurnSessionsClear, so the first session
// made after a clear adds the hook again.
bool gExitHookAdded = false;

void SessionsExitHook() { KorTurnSessionsClear(); }

// Returns a copy of the shared_ptr, so the session outlives its removal from the map while the
// caller uses it.
std::shared_ptr<Session> FindSession(const char* name) {
  std::lock_guard<std::mutex> lock(gSessionsMutex);
  const auto it = gSessions.find(name);
  return it == gSessions.end() ? nullptr : it->second;
}

// Finds the session or creates it; a name that already has one gets the existing session. A
// bad_alloc from make_shared or from emplace returns null and leaves the map without a new entry.
std::shared_ptr<Session> MakeSession(const char* name) {
  std::lock_guard<std::mutex> lock(gSessionsMutex);
  const auto it = gSessions.find(name);
  if (it != gSessions.end()) return it->second;
  std::shared_ptr<Session> session;
  try {
    session = std::make_shared<Session>();
    gSessions.emplace(name, session);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // When the runtime is absent or refuses the hook, the flag stays false and the next new session
  // tries again.
  if (!gExitHookAdded) {
    Korrt* runtime = KorRuntimeGetHandle();
    if (runtime != nullptr && runtime->addExitHook != nullptr &&
        runtime->addExitHook(SessionsExitHook) == KOR_OK) {
      gExitHookAdded = true;
    }
  }
  return session;
}

// Takes null. Frees the datagram bytes and the request together.
void FreeRequest(KorTurnRequest* request) {
  if (request == nullptr) return;
  KorFree(request->bytes);
  delete request;
}

// Lines about datagrams a peer can send at will: the first of every second is logged.
void Drop(KorTurnServer* server, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The first call in a window logs its line and opens a new window; later calls within 1000 ms only
// count. For example, five drops within one second give one line. The next drop after that second
// first logs "4 more relay datagrams dropped." and then its own line. The counting is done under
// logMutex, and the formatting outside it.
void Drop(KorTurnServer* server, const char* format, ...) {
  uint32_t before = 0;
  {
    std::lock_guard<std::mutex> lock(server->logMutex);
    const uint64_t now = KorTickCountMs();
    if (server->logWindowOpen && now - server->logWindowMs < kLogWindowMs) {
      ++server->suppressed;
      return;
    }
    before = server->suppressed;
    server->suppressed = 0;
    server->logWindowOpen = true;
    server->logWindowMs = now;
  }
  if (before > 0) KOR_LOG(KOR_LOG_WARNING, "%u more relay datagrams dropped.", before);
  // Longer messages are cut to 599 characters by vsnprintf.
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  KOR_LOG(KOR_LOG_ERROR, "%s", text);
}

// A text field: 1..256 bytes ending in the only NUL.
bool TextField(const uint8_t* bytes, uint32_t length) {
  // For example, "ab\0" with length 3 passes. "a\0b\0" with length 4 fails, because of its inner
  // NUL, and so does "ab" without its NUL.
  if (length == 0 || length > KOR_TURN_FIELD_MAX) return false;
  return bytes[length - 1] == 0 && std::memchr(bytes, 0, length - 1) == nullptr;
}

// Used as the time limit for a free send slot. Without a runtime there is no configuration to
// read. A negative configured value is replaced by the default, so a configured value never
// switches the limit off.
int32_t SlotTimeoutMs() {
  if (KorRuntimeGetHandle() == nullptr) return KOR_TURN_SLOT_TIMEOUT_DEFAULT;
  const int32_t value = KorConfigGetInt(KOR_KEY_SESSION_TIMEOUT, KOR_TURN_SLOT_TIMEOUT_DEFAULT);
  return value < 0 ? KOR_TURN_SLOT_TIMEOUT_DEFAULT : value;
}

// Waits on the lock for ready() within timeoutMs (-1: no limit); false on time-out.
template <class Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
             int32_t timeoutMs, Ready ready) {
  // A negative limit waits with no end. The predicate forms of wait and wait_for re-check ready()
  // after every wake, so spurious wakes do not end the wait.
  if (timeoutMs < 0) {
    changed.wait(lock, ready);
    return true;
  }
  // wait_for returns ready() at the deadline, so a condition that came true exactly at the
  // time-out still counts as success.
  return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

// The host text as a dotted address (ifindex N or an interface name resolved).
bool Dotted(const char* host, char out[KOR_INET_ADDR_TEXT_SIZE]) {
  if (KorAddrIsDottedQuad(host)) {
    std::snprintf(out, KOR_INET_ADDR_TEXT_SIZE, "%s", host);
    return true;
  }
  const int32_t ifIndex = KorAddrParseIfIndex(host);
  const char* found = ifIndex > 0 ? KorInetAddrIfIndexToAddr(static_cast<uint32_t>(ifIndex), out)
                                  : KorInetAddrIfNameToAddr(host, out);
  return found != nullptr;
}

// Removes the first entry equal to server; a server that is not registered leaves the registry as
// it was.
void Unregister(KorTurnServer* server) {
  std::lock_guard<std::mutex> lock(gServersMutex);
  for (auto it = gServers.begin(); it != gServers.end(); ++it) {
    if (*it == server) {
      gServers.erase(it);
      break;
    }
  }
}

// The queue is swapped out under the lock and freed outside it. notify_all wakes request waiters
// so they re-check accepting and the now empty queue.
void FreeQueued(KorTurnServer* server) {
  std::deque<KorTurnRequest*> dropped;
  {
    std::lock_guard<std::mutex> lock(server->queueMutex);
    dropped.swap(server->requests);
    server->queueChanged.notify_all();
  }
  for (KorTurnRequest* request : dropped) FreeRequest(request);
}

// ---- The receive thread. ----

// A datagram arriving in pieces from one sender (address and port).
struct Collection {
  uint8_t* bytes = nullptr;  // null: the slot is free
  uint32_t total = 0;
  uint32_t got = 0;
  char source[KOR_INET_ADDR_TEXT_SIZE] = {};
  uint16_t port = 0;
  uint64_t deadlineMs = 0;
};

// One slot per sender whose datagram is being collected: other senders' datagrams may
// come between the pieces.
using Collections = std::array<Collection, KOR_TURN_COLLECTIONS_MAX>;

// Does nothing for a free slot. Otherwise it logs with the size reached so far, frees the bytes
// and resets the slot to free.
void DropCollection(KorTurnServer* server, Collection* collection, const char* why) {
  if (collection->bytes == nullptr) return;
  Drop(server, "Actual size read (%d) does not match packet size (%u). (%s:%u, %s)",
       static_cast<int32_t>(collection->got), collection->total, collection->source,
       static_cast<unsigned>(collection->port), why);
  KorFree(collection->bytes);
  *collection = Collection{};
}

// Frees the slots whose next piece did not come in time.
void DropExpired(KorTurnServer* server, Collections* open, uint64_t now) {
  for (Collection& collection : *open) {
    if (collection.bytes != nullptr && now >= collection.deadlineMs) {
      DropCollection(server, &collection, "no further piece came");
    }
  }
}

// Milliseconds until the first open collection expires; -1 with none open.
int PollTimeout(const Collections& open) {
  uint64_t first = 0;
  bool any = false;
  for (const Collection& collection : open) {
    if (collection.bytes == nullptr) continue;
    if (!any || collection.deadlineMs < first) first = collection.deadlineMs;
    any = true;
  }
  if (!any) return -1;
  const uint64_t now = KorTickCountMs();
  return now >= first ? 0 : static_cast<int>(first - now);
}

// Collections open for the address.
uint32_t HeldBy(const Collections& open, const char* source) {
  uint32_t held = 0;
  for (const Collection& collection : open) {
    if (collection.bytes != nullptr && std::strcmp(collection.source, source) == 0) ++held;
  }
  return held;
}

// The slot for a new collection from the address (free: a free one, or null when none is).
// A free slot is taken whatever the address holds: several processes of one machine, or
// behind one NAT address, send at once. When every slot is taken, the address that holds
// the most gives way if it holds more than this one (its collection waiting longest for
// its next piece), so that one address on many ports cannot keep every other sender out.
Collection* CollectionFor(KorTurnServer* server, Collections* open, const char* source,
                          Collection* free) {
  if (free != nullptr) return free;
  const uint32_t own = HeldBy(*open, source);
  Collection* giving = nullptr;
  uint32_t most = own;
  for (Collection& collection : *open) {
    const uint32_t held = HeldBy(*open, collection.source);
    if (held > most ||
        (held == most && giving != nullptr && collection.deadlineMs < giving->deadlineMs)) {
      most = held;
      giving = &collection;
    }
  }
  if (giving != nullptr) DropCollection(server, giving, "its address holds the most collections");
  return giving;
}

// Expired slots are dropped first. While a collection is open for an address and port, every
// datagram from that address and port is taken as its next piece. A datagram with no open
// collection must start with a valid head. If it is whole it goes straight to KorTurnDispatch;
// otherwise it opens a slot. Ownership of a completed datagram passes to KorTurnDispatch.
void Take(KorTurnServer* server, Collections* open, const uint8_t* data, uint32_t n,
          const char* source, uint16_t port) {
  const uint64_t now = KorTickCountMs();
  DropExpired(server, open, now);
  Collection* slot = nullptr;
  for (Collection& collection : *open) {
    if (collection.bytes == nullptr) {
      if (slot == nullptr) slot = &collection;
      continue;
    }
    if (port != collection.port || std::strcmp(source, collection.source) != 0) continue;
    // Every piece except the last must be exactly KOR_TURN_PIECE bytes, and the last must bring
    // got exactly to total. A piece that overshoots the total, or a short piece that does not
    // finish the datagram, drops the whole collection.
    if (collection.got + n > collection.total ||
        (collection.got + n < collection.total && n != KOR_TURN_PIECE)) {
      // got is raised first, so the dropped line shows the size the piece would have reached.
      collection.got += n;
      DropCollection(server, &collection, "piece out of size");
      return;
    }
    std::memcpy(collection.bytes + collection.got, data, n);
    collection.got += n;
    if (collection.got == collection.total) {
      uint8_t* whole = collection.bytes;
      const uint32_t total = collection.total;
      // The slot is freed before dispatch because dispatch now owns the bytes and frees them on
      // every path.
      collection = Collection{};
      KorTurnDispatch(server, whole, total, source, port);
      return;
    }
    collection.deadlineMs = now + KOR_TURN_PIECE_WAIT_MS;
    return;
  }
  // Fewer than 4 bytes cannot hold the total word.
  if (n < 4) {
    Drop(server, "Actual size peeked (%d) is less than sizeof(KorSizeT).", static_cast<int32_t>(n));
    return;
  }
  uint32_t total = 0;
  if (KorTurnCheckHead(data, n, &total) != KOR_OK) {
    Drop(server, "Invalid relay datagram (%u bytes) from %s:%u.", n, source,
         static_cast<unsigned>(port));
    return;
  }
  // A first piece must either be the whole datagram or exactly KOR_TURN_PIECE bytes of a larger
  // one.
  if (n > total || (n < total && n != KOR_TURN_PIECE)) {
    Drop(server, "Actual size read (%d) does not match packet size (%u).", static_cast<int32_t>(n),
         total);
    return;
  }
  // Only a datagram still missing pieces needs a slot; a whole one is dispatched without taking
  // one.
  if (n < total) {
    slot = CollectionFor(server, open, source, slot);
    if (slot == nullptr) {
      Drop(server, "Too many datagrams in pieces at once; the one from %s:%u is dropped.", source,
           static_cast<unsigned>(port));
      return;
    }
  }
  // Allocated at the announced total, so the later pieces are copied into place behind this first
  // one.
  auto* bytes = static_cast<uint8_t*>(KorMalloc(nullptr, total));
  if (bytes == nullptr) {
    Drop(server, "Could not allocate %u bytes for a relay datagram.", total);
    return;
  }
  std::memcpy(bytes, data, n);
  if (n == total) {
    KorTurnDispatch(server, bytes, total, source, port);
    return;
  }
  slot->bytes = bytes;
  slot->total = total;
  slot->got = n;
  std::snprintf(slot->source, sizeof slot->source, "%s", source);
  slot->port = port;
  slot->deadlineMs = now + KOR_TURN_PIECE_WAIT_MS;
}

// Polls the socket and the stop eventfd together, with a time limit set by the earliest deadline
// of the open collections. Every datagram read goes to Take. The loop ends on stop, on a stop wake
// or on a poll error, and returns KOR_ERR_FAILURE only for the poll error.
int32_t ReceiveRun(void* argument) {
  auto* server = static_cast<KorTurnServer*>(argument);
  auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, kReadBufferSize));
  if (buffer == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTurnReceiveThread - no memory");
    return KOR_ERR_NO_MEMORY;
  }
  const int fd = KorSocketGetFd(server->endpoint.socket);
  Collections open;
  int32_t result = KOR_OK;
  while (!server->stop.load()) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {server->stopFd, POLLIN, 0}};
    const int ready = ::poll(waits, 2, PollTimeout(open));
    if (ready < 0) {
      // A signal interrupting poll is not an error; the loop simply polls again.
      if (errno == EINTR) continue;
      KOR_LOG(KOR_LOG_ERROR, "KorTurnReceiveThread - poll errno=%d", errno);
      server->endpoint.socket->lastError.store(errno);
      result = KOR_ERR_FAILURE;
      break;
    }
    // A stop wake ends the loop even when data is waiting on the socket.
    if (waits[1].revents != 0) break;
    // No event before the time limit means a collection's deadline has passed.
    if (ready == 0) {
      DropExpired(server, &open, KorTickCountMs());
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // Non-blocking, so a readiness that no longer holds when read does not stall the loop, and the
    // stop check still comes round.
    const ssize_t n = ::recvfrom(fd, buffer, kReadBufferSize, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      // A datagram to a port nobody holds comes back as an error on the next read.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) {
        server->endpoint.socket->lastError.store(errno);
        Drop(server, "recvfrom - errno=%d", errno);
      }
      continue;
    }
    char source[KOR_INET_ADDR_TEXT_SIZE] = {};
    KorInetNtoa(from.sin_addr.s_addr, source);
    // The port is turned into host order here, so collections and requests store it in host order.
    Take(server, &open, buffer, static_cast<uint32_t>(n), source, ntohs(from.sin_port));
  }
  for (Collection& collection : open) KorFree(collection.bytes);
  KorFree(buffer);
  return result;
}

// Under the queue mutex: true when the queue's line is due (its state differs from what
// the last line said, and that line is a second old), with the changes left out before it.
bool QueueLineDue(KorTurnServer* server, uint32_t* left) {
  if (server->queueFull == server->queueFullLogged) return false;
  const uint64_t now = KorTickCountMs();
  if (server->queueLogOpen && now - server->queueLogMs < kLogWindowMs) return false;
  server->queueLogOpen = true;
  server->queueLogMs = now;
  server->queueFullLogged = server->queueFull;
  *left = server->queueChanges > 0 ? server->queueChanges - 1 : 0;
  server->queueChanges = 0;
  return true;
}

// cutLines: where a cut is logged (null: not at all).
int32_t CopyOut(const KorTurnView& view, uint8_t* buffer, uint32_t length,
                KorLogLimiter* cutLines) {
  uint32_t n = view.payloadLength;
  if (n > length) {
    if (cutLines != nullptr) {
      KOR_LOG_LIMITED(*cutLines, KOR_LOG_WARNING, "Buffer too small. Truncating %d -> %d.",
                      static_cast<int32_t>(n), static_cast<int32_t>(length));
    }
    n = length;
  }
  if (n > 0 && buffer != nullptr) std::memcpy(buffer, view.payload, n);
  return static_cast<int32_t>(n);
}

// Holds sendMutex so KorTurnServerDestroy cannot free the socket during a send. A send after the
// destroy sees the null socket and fails. Callers compare the result with the datagram's length to
// see whether all of it went out.
int32_t SendDatagram(KorTurnServer* server, const KorSerializer* datagram, const char* host,
                     uint16_t port) {
  std::lock_guard<std::mutex> lock(server->sendMutex);
  if (server->endpoint.socket == nullptr) return KOR_ERR_SEND;
  return KorSocketSendTo(server->endpoint.socket, datagram->data, datagram->length, 0, host, port);
}

// Waits for a queued reply or for the holder's cut. A time-out or a cut releases the send slot, so
// the next request may go out. A peek copies the first reply and leaves both the reply and the
// slot as they are. A take removes the reply, frees the slot and copies the reply after unlocking,
// since the reply then belongs to this call alone.
int32_t ReplyWait(const char* name, uint8_t* buffer, uint32_t length, int32_t timeoutMs,
                  bool take, bool* fromRequest) {
  if (name == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::shared_ptr<Session> session = FindSession(name);
  if (session == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Session not found for %s.", name);
    return KOR_ERR_FAILURE;
  }
  std::unique_lock<std::mutex> lock(session->mutex);
  const auto cut = [&session] {
    return session->holderCut != nullptr && session->holderCut->load();
  };
  if (!WaitFor(lock, session->changed, timeoutMs,
               [&] { return !session->replies.empty() || cut(); }) ||
      cut()) {
    const bool wasCut = cut();
    session->slotHeld = false;
    session->changed.notify_all();
    return wasCut ? KOR_ERR_RECEIVE : KOR_ERR_RECEIVE_TIMEOUT;
  }
  // The peek does not log a cut payload; only the take that follows it does.
  if (!take) return CopyOut(session->replies.front().view, buffer, length, nullptr);
  Reply reply = session->replies.front();
  session->replies.pop_front();
  session->slotHeld = false;
  session->changed.notify_all();
  lock.unlock();
  if (fromRequest != nullptr) *fromRequest = reply.fromRequest;
  const int32_t n = CopyOut(reply.view, buffer, length, &session->cutLines);
  KorFree(reply.bytes);
  return n;
}

}  // namespace

// ---- Datagram. ----

int32_t KorTurnWrite(uint32_t method, uint32_t id, const char* name, const char* replyAddress,
                     const uint8_t* payload, uint32_t payloadLength, KorSerializer* out) {
  if (name == nullptr || replyAddress == nullptr || out == nullptr ||
      (payload == nullptr && payloadLength > 0)) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const size_t len1 = std::strlen(name) + 1;
  const size_t len2 = std::strlen(replyAddress) + 1;
  // A length of at least 2 means each text has at least one character before its NUL.
  if (len1 < 2 || len1 > KOR_TURN_FIELD_MAX || len2 < 2 || len2 > KOR_TURN_FIELD_MAX) {
    return KOR_ERR_BAD_PACKET;
  }
  // Summed in 64 bits, so a payload length near the 32-bit limit cannot wrap past the size check.
  const uint64_t total = KOR_TURN_HEADER_SIZE + len1 + len2 + uint64_t{payloadLength};
  if (total > KOR_TURN_DATAGRAM_MAX) return KOR_ERR_BAD_PACKET;
  uint8_t word[4];
  // The serializer's length before appending. A failed append shrinks out back to it, so out never
  // keeps half a datagram.
  const int64_t before = KorSerializerLength(out);
  bool ok = true;
  const auto putWord = [&](uint32_t value) {
    KorPutU32(word, value);
    // Once one append has failed, ok short-circuits and nothing further is appended.
    ok = ok && KorSerializerAppend(out, word, 4) >= 0;
  };
  const auto putBytes = [&](const void* bytes, uint32_t n) {
    // A zero-length part is skipped, so a null payload with length 0 is accepted.
    ok = ok && (n == 0 || KorSerializerAppend(out, bytes, n) >= 0);
  };
  putWord(static_cast<uint32_t>(total));
  putWord(method);
  putWord(id);
  putWord(static_cast<uint32_t>(len1));
  putBytes(name, static_cast<uint32_t>(len1));
  putWord(static_cast<uint32_t>(len2));
  putBytes(replyAddress, static_cast<uint32_t>(len2));
  putWord(payloadLength);
  putBytes(payload, payloadLength);
  if (!ok) {
    if (before >= 0) KorSerializerShrink(out, static_cast<uint32_t>(before));
    return KOR_ERR_NO_MEMORY;
  }
  return static_cast<int32_t>(total);
}

// Checks as much of the head as the bytes at hand hold, so it works on a first piece as well as on
// a whole datagram. The announced total is always checked. len1 is checked once 16 bytes are
// there, and len2 once 20 + len1 bytes are there. Each text must also fit inside the announced
// total.
int32_t KorTurnCheckHead(const uint8_t* bytes, uint32_t available, uint32_t* total) {
  if (bytes == nullptr || total == nullptr || available < 4) return KOR_ERR_BAD_PACKET;
  const uint32_t announced = KorGetU32(bytes);
  // Two texts of at least their NUL and one character each.
  if (announced < KOR_TURN_HEADER_SIZE + 4 || announced > KOR_TURN_DATAGRAM_MAX) {
    return KOR_ERR_BAD_PACKET;
  }
  if (available >= 16) {
    const uint32_t len1 = KorGetU32(bytes + 12);
    if (len1 < 2 || len1 > KOR_TURN_FIELD_MAX || KOR_TURN_HEADER_SIZE + len1 > announced) {
      return KOR_ERR_BAD_PACKET;
    }
    if (available >= 20 + len1) {
      const uint32_t len2 = KorGetU32(bytes + 16 + len1);
      if (len2 < 2 || len2 > KOR_TURN_FIELD_MAX || KOR_TURN_HEADER_SIZE + len1 + len2 > announced) {
        return KOR_ERR_BAD_PACKET;
      }
    }
  }
  *total = announced;
  return KOR_OK;
}

// Accepts only a datagram whose length equals its announced total, and whose three lengths and the
// header add up to that total exactly. The view's pointers point into bytes and stay valid only as
// long as bytes does.
int32_t KorTurnParse(const uint8_t* bytes, uint32_t length, KorTurnView* out) {
  if (bytes == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  uint32_t total = 0;
  if (length < KOR_TURN_HEADER_SIZE || KorTurnCheckHead(bytes, length, &total) != KOR_OK ||
      total != length) {
    return KOR_ERR_BAD_PACKET;
  }
  // The head check put both texts inside the total.
  const uint32_t len1 = KorGetU32(bytes + 12);
  const uint32_t len2 = KorGetU32(bytes + 16 + len1);
  const uint32_t len3 = KorGetU32(bytes + 20 + len1 + len2);
  // Summed in 64 bits, so a huge len3 cannot wrap round to match the total.
  if (uint64_t{KOR_TURN_HEADER_SIZE} + len1 + len2 + len3 != total ||
      !TextField(bytes + 16, len1) || !TextField(bytes + 20 + len1, len2)) {
    return KOR_ERR_BAD_PACKET;
  }
  KorTurnView view;
  view.total = total;
  view.method = KorGetU32(bytes + 4);
  view.id = KorGetU32(bytes + 8);
  view.name = reinterpret_cast<const char*>(bytes + 16);
  view.nameLength = len1;
  view.replyAddress = reinterpret_cast<const char*>(bytes + 20 + len1);
  view.replyAddressLength = len2;
  view.payload = bytes + 24 + len1 + len2;
  view.payloadLength = len3;
  *out = view;
  return KOR_OK;
}

// ---- Servers. ----

KorTurnServer* KorTurnServerCreate() {
  // Allocates with nothrow, so a failed allocation returns null and is logged instead of throwing.
  auto* server = new (std::nothrow) KorTurnServer;
  if (server == nullptr) KOR_LOG(KOR_LOG_ERROR, "Could not create TURN server.");
  return server;
}

// Parses the parameter into host, prefix and port and resolves the host to a dotted address. It
// derives the netmask from the prefix and the first octet, binds the socket, and then adds the
// server to the registry. Any failure after the bind destroys the socket again. The server is
// registered but not started.
int32_t KorTurnServerInit(KorTurnServer* server, const char* parameter) {
  if (server == nullptr || parameter == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid argument.");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // A first count check avoids binding when the registry is already full. The check is repeated
  // under the registry lock below, since another server may register in the meantime.
  if (KorTurnServerCount() >= KOR_TURN_SERVER_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "Could not register TURN server for %s: %d are registered.", parameter,
            KOR_TURN_SERVER_MAX);
    return KOR_ERR_OVERFLOW;
  }
  std::snprintf(server->parameter, sizeof server->parameter, "%s", parameter);
  KorTurnEndpoint& endpoint = server->endpoint;
  const int32_t parsed = KorAddrParse(parameter, endpoint.host, sizeof endpoint.host,
                                      &endpoint.prefix, &endpoint.port);
  if (parsed != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", parameter);
    return parsed;
  }
  if (std::strcmp(endpoint.host, "0.0.0.0") == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Address 0.0.0.0 not allowed.");
    return KOR_ERR_SOCKET;
  }
  char address[KOR_INET_ADDR_TEXT_SIZE];
  if (!Dotted(endpoint.host, address)) {
    KOR_LOG(KOR_LOG_ERROR, "Could not determine address for %s.", endpoint.host);
    return KOR_ERR_SOCKET;
  }
  // The host is replaced by its dotted form; the netmask, the bind and the subnet match in
  // KorTurnSelectIndex all use this form.
  std::snprintf(endpoint.host, sizeof endpoint.host, "%s", address);
  // The first octet is taken in host order and passed with the prefix to KorAddrDefaultNetmask.
  const auto firstOctet = static_cast<uint8_t>(ntohl(KorInetAddr(endpoint.host)) >> 24);
  char mask[KOR_INET_ADDR_TEXT_SIZE];
  if (KorAddrDefaultNetmask(endpoint.prefix, firstOctet, mask) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "No netmask for %s.", parameter);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  endpoint.netmask = KorInetAddr(mask);
  int32_t rc = KorTurnBind(server);
  if (rc != KOR_OK) return rc;
  std::lock_guard<std::mutex> lock(gServersMutex);
  if (gServers.size() >= static_cast<size_t>(KOR_TURN_SERVER_MAX)) {
    KOR_LOG(KOR_LOG_ERROR, "Could not register TURN server for %s: %d are registered.", parameter,
            KOR_TURN_SERVER_MAX);
    rc = KOR_ERR_OVERFLOW;
  } else {
    try {
      gServers.push_back(server);
      server->registered = true;
    } catch (const std::bad_alloc&) {
      rc = KOR_ERR_NO_MEMORY;
    }
  }
  if (rc != KOR_OK) {
    // Under sendMutex, like every other place that replaces or destroys the socket.
    std::lock_guard<std::mutex> sendLock(server->sendMutex);
    KorSocketDestroy(endpoint.socket);
    endpoint.socket = nullptr;
  }
  return rc;
}

// Binds a new UDP socket to the endpoint's host and port. Port 0 lets the system choose one, which
// is then read back into the endpoint. The new socket replaces any previous one only after it is
// fully set up, so a failed bind leaves the old socket in place.
int32_t KorTurnBind(KorTurnServer* server) {
  if (server == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorTurnEndpoint& endpoint = server->endpoint;
  KorSocket* socket = KorSocketCreateUdp();
  if (socket == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create UDP socket.");
    return KOR_ERR_SOCKET;
  }
  uint16_t port = endpoint.port;
  if (!KorSocketBind(socket, endpoint.host, port)) {
    KOR_LOG(KOR_LOG_ERROR, "Could not bind socket to %s:%u", endpoint.host,
            static_cast<unsigned>(port));
    KorSocketDestroy(socket);
    return KOR_ERR_SOCKET;
  }
  if (port == 0 && !KorSocketGetLocalAddress(socket, nullptr, 0, &port)) {
    KorSocketDestroy(socket);
    return KOR_ERR_SOCKET;
  }
  endpoint.port = port;
  {
    std::lock_guard<std::mutex> lock(server->sendMutex);
    // The old socket is destroyed under sendMutex, so a send in progress finishes on it first.
    KorSocketDestroy(endpoint.socket);
    endpoint.socket = socket;
  }
  Korrt* runtime = KorRuntimeGetHandle();
  if (runtime != nullptr && runtime->getConfigInt != nullptr &&
      runtime->getConfigInt("DebugNameResolver", 0) == 1) {
    KOR_LOG(KOR_LOG_DEBUG, "TURN server bound to %s:%u", endpoint.host,
            static_cast<unsigned>(port));
  }
  return KOR_OK;
}

// Does nothing when the server is already started. It refuses a destroyed server or one without a
// socket. It runs under lifeMutex, so it cannot overlap with stop or with the destroyed flag being
// set.
int32_t KorTurnStart(KorTurnServer* server) {
  if (server == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(server->lifeMutex);
  if (server->destroyed || server->endpoint.socket == nullptr) return KOR_ERR_NOT_READY;
  if (server->started.load()) return KOR_OK;
  if (server->stopFd < 0) {
    server->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->stopFd < 0) {
      KOR_LOG(KOR_LOG_ERROR, "Could not create request shutdown semaphore");
      return KOR_ERR_NO_MEMORY;
    }
  }
  server->stop.store(false);
  {
    std::lock_guard<std::mutex> queueLock(server->queueMutex);
    // Set before the thread runs, so request waiters do not return KOR_ERR_NOT_READY for a server
    // that is starting.
    server->accepting = true;
  }
  server->thread = KorThreadCreate(ReceiveRun, server);
  // Auto-delete is switched off so that KorTurnStop owns the thread and can join it and then
  // destroy it.
  if (server->thread == nullptr || !KorThreadSetAutoDelete(server->thread, 0) ||
      !KorThreadStart(server->thread, nullptr)) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create recv thread.");
    KorThreadDestroy(server->thread);
    server->thread = nullptr;
    std::lock_guard<std::mutex> queueLock(server->queueMutex);
    server->accepting = false;
    return KOR_ERR_NOT_CONFIGURED;
  }
  server->started.store(true);
  return KOR_OK;
}

// Can be called on a server that was never started: it still clears accepting, frees the queue and
// marks the server not started.
int32_t KorTurnStop(KorTurnServer* server) {
  if (server == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(server->lifeMutex);
  {
    std::lock_guard<std::mutex> queueLock(server->queueMutex);
    // Set first, so waiters blocked on the queue return KOR_ERR_NOT_READY before the thread is
    // joined.
    server->accepting = false;
    server->queueChanged.notify_all();
  }
  if (server->thread != nullptr) {
    // The stop flag ends the loop at its next check, and the eventfd write wakes a poll that is
    // already blocked.
    server->stop.store(true);
    const uint64_t one = 1;
    if (::write(server->stopFd, &one, sizeof one) < 0) {
      KOR_LOG(KOR_LOG_ERROR, "eventfd write - errno=%d", errno);
    }
    KorThreadJoin(server->thread);
    KorThreadDestroy(server->thread);
    server->thread = nullptr;
    uint64_t count = 0;
    // The eventfd is read empty, so after a later start the new thread's poll does not see a stale
    // stop wake.
    [[maybe_unused]] const ssize_t drained = ::read(server->stopFd, &count, sizeof count);
  }
  FreeQueued(server);
  server->started.store(false);
  return KOR_OK;
}

// The order matters. The stop comes first, then destroyed is set so KorTurnStart refuses the
// server. The socket is destroyed under sendMutex, so later sends fail instead of using it. Then
// the server leaves the registry and the creator's reference is released. Callers that got the
// server from KorTurnSelectServer keep it in memory until they release it.
void KorTurnServerDestroy(KorTurnServer* server) {
  if (server == nullptr) return;
  KorTurnStop(server);
  {
    std::lock_guard<std::mutex> lock(server->lifeMutex);
    server->destroyed = true;
  }
  {
    std::lock_guard<std::mutex> lock(server->sendMutex);
    KorSocketDestroy(server->endpoint.socket);
    server->endpoint.socket = nullptr;
  }
  Unregister(server);
  // Requests a client's dispatch call may have queued after the stop.
  FreeQueued(server);
  KorTurnServerRelease(server);
}

void KorTurnServerRetain(KorTurnServer* server) {
  if (server != nullptr) server->references.fetch_add(1);
}

void KorTurnServerRelease(KorTurnServer* server) {
  // fetch_sub returns the value before the decrement, so 1 means this was the last reference.
  if (server == nullptr || server->references.fetch_sub(1) != 1) return;
  // The last reference: nothing sends or waits on it any more.
  FreeQueued(server);
  KorSocketDestroy(server->endpoint.socket);
  if (server->stopFd >= 0) ::close(server->stopFd);
  delete server;
}

const char* KorTurnServerParameter(const KorTurnServer* server) {
  return server != nullptr ? server->parameter : nullptr;
}

const KorTurnEndpoint* KorTurnServerEndpoint(const KorTurnServer* server) {
  return server != nullptr ? &server->endpoint : nullptr;
}

bool KorTurnServerStarted(const KorTurnServer* server) {
  return server != nullptr && server->started.load();
}

int32_t KorTurnServerCount() {
  std::lock_guard<std::mutex> lock(gServersMutex);
  return static_cast<int32_t>(gServers.size());
}

int32_t KorTurnSelectIndex(const KorTurnEndpoint* const* endpoints, int32_t count,
                           const char* host) {
  if (endpoints == nullptr || count <= 0 || host == nullptr) return -1;
  if (count < KOR_TURN_SERVER_MAX) return 0;
  if (std::strcmp(host, "0.0.0.0") == 0) return -1;
  char dotted[KOR_INET_ADDR_TEXT_SIZE];
  if (!Dotted(host, dotted)) return -1;
  const uint32_t destination = KorInetAddr(dotted);
  for (int32_t i = 0; i < count; ++i) {
    const KorTurnEndpoint* endpoint = endpoints[i];
    if (endpoint == nullptr) continue;
    const uint32_t own = KorInetAddr(endpoint->host);
    if ((own & endpoint->netmask) == (destination & endpoint->netmask)) return i;
  }
  return -1;
}

// The reference is added while the registry lock is still held, so the server cannot reach its
// last release before the caller has it. The caller must call KorTurnServerRelease when done.
KorTurnServer* KorTurnSelectServer(const char* host) {
  std::lock_guard<std::mutex> lock(gServersMutex);
  const KorTurnEndpoint* endpoints[KOR_TURN_SERVER_MAX] = {};
  const auto count = static_cast<int32_t>(gServers.size());
  for (int32_t i = 0; i < count && i < KOR_TURN_SERVER_MAX; ++i) {
    endpoints[i] = &gServers[static_cast<size_t>(i)]->endpoint;
  }
  const int32_t index = KorTurnSelectIndex(endpoints, count, host);
  if (index < 0) return nullptr;
  KorTurnServer* server = gServers[static_cast<size_t>(index)];
  KorTurnServerRetain(server);
  return server;
}

// ---- Dispatch. ----

int32_t KorTurnDispatch(KorTurnServer* server, uint8_t* bytes, uint32_t length, const char* source,
                        uint16_t sourcePort) {
  if (server == nullptr || bytes == nullptr) {
    KorFree(bytes);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (source == nullptr) source = "";
  KorTurnView view;
  if (KorTurnParse(bytes, length, &view) != KOR_OK) {
    Drop(server, "Invalid relay datagram (%u bytes) from %s:%u.", length, source,
         static_cast<unsigned>(sourcePort));
    KorFree(bytes);
    return KOR_ERR_BAD_PACKET;
  }
  if (view.method == KOR_TURN_METHOD_REQUEST) {
    auto* request = new (std::nothrow) KorTurnRequest;
    if (request == nullptr) {
      KorFree(bytes);
      return KOR_ERR_NO_MEMORY;
    }
    request->bytes = bytes;
    request->length = length;
    request->view = view;
    std::snprintf(request->source, sizeof request->source, "%s", source);
    request->sourcePort = sourcePort;
    std::unique_lock<std::mutex> lock(server->queueMutex);
    // Decided before the push, so the request that would be number 1025 is refused with
    // KOR_ERR_OVERFLOW.
    const bool full = server->requests.size() >= kRequestQueueMax;
    if (full != server->queueFull) {
      server->queueFull = full;
      ++server->queueChanges;
    }
    uint32_t left = 0;
    const bool line = QueueLineDue(server, &left);
    int32_t result = KOR_OK;
    if (full) {
      result = KOR_ERR_OVERFLOW;
    } else {
      try {
        server->requests.push_back(request);
        // Cleared once queued, so the FreeRequest below frees only a request that was not queued.
        request = nullptr;
        server->queueChanged.notify_all();
      } catch (const std::bad_alloc&) {
        result = KOR_ERR_NO_MEMORY;
      }
    }
    lock.unlock();
    FreeRequest(request);
    if (line) {
      char since[48] = "";
      if (left > 0) std::snprintf(since, sizeof since, " (%u changes left out)", left);
      if (full) {
        KOR_LOG(KOR_LOG_ERROR, "TURN request queue full; requests are dropped.%s", since);
      } else {
        KOR_LOG(KOR_LOG_INFO, "TURN request queue takes requests again.%s", since);
      }
    }
    return result;
  }
  if (view.method == KOR_TURN_METHOD_REPLY) {
    std::shared_ptr<Session> session = FindSession(view.name);
    if (session == nullptr) {
      Drop(server, "Could not find session for %s.", view.name);
      KorFree(bytes);
      return KOR_ERR_NOT_FOUND;
    }
    // Before the session's lock: the host's addresses may have to be read.
    const bool here = KorInetAddrIsThisMachine(source);
    std::unique_lock<std::mutex> lock(session->mutex);
    const bool fromRequest = session->requestSent && sourcePort == session->requestPort &&
                             FromRequestHost(*session, KorInetAddr(source), here);
    size_t elsewhere = 0;
    // Counts the queued replies that did not come from the address and port the request went to.
    for (const Reply& queued : session->replies) elsewhere += queued.fromRequest ? 0 : 1;
    // The reply from where the request went finds room while one from elsewhere is queued:
    // it pushes out the newest of them. Not the first reply, which a caller may have
    // peeked at and is about to take.
    uint8_t* pushedOut = nullptr;
    // For example, with 64 replies queued, 4 of them from elsewhere, a new reply from where the
    // request went erases the newest reply from elsewhere behind the first and takes its room. Any
    // other reply is refused.
    bool room = fromRequest || elsewhere < kRepliesFromElsewhereMax;
    if (room && session->replies.size() >= kReplyQueueMax) {
      room = false;
      for (size_t i = session->replies.size() - 1; fromRequest && i > 0; --i) {
        if (session->replies[i].fromRequest) continue;
        pushedOut = session->replies[i].bytes;
        session->replies.erase(session->replies.begin() + static_cast<std::ptrdiff_t>(i));
        room = true;
        break;
      }
    }
    if (!room) {
      lock.unlock();
      Drop(server, "Too many replies queued for %s; the one from %s:%u is dropped.", view.name,
           source, static_cast<unsigned>(sourcePort));
      KorFree(bytes);
      return KOR_ERR_OVERFLOW;
    }
    try {
      // The reply is marked with whether it came from where the request went; KorTurnReceiveReply
      // hands that mark to its caller.
      session->replies.push_back(Reply{bytes, view, fromRequest});
    } catch (const std::bad_alloc&) {
      lock.unlock();
      KorFree(bytes);
      KorFree(pushedOut);
      return KOR_ERR_NO_MEMORY;
    }
    session->changed.notify_all();
    lock.unlock();
    KorFree(pushedOut);
    return KOR_OK;
  }
  // Datagrams with a method that is neither request nor reply are dropped here.
  Drop(server, "Invalid request method %u.", view.method);
  KorFree(bytes);
  return KOR_ERR_INVALID_CALL_NAME;
}

// ---- Calling side. ----

int32_t KorTurnLockSession(const char* name, int32_t timeoutMs, const std::atomic<bool>* cut) {
  if (name == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::shared_ptr<Session> session = MakeSession(name);
  if (session == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create TURN session for %s.", name);
    return KOR_ERR_NO_MEMORY;
  }
  std::deque<Reply> stale;
  {
    std::unique_lock<std::mutex> lock(session->mutex);
    const uint64_t ticket = session->nextTicket++;
    try {
      session->callQueue.push_back(ticket);
    } catch (const std::bad_alloc&) {
      return KOR_ERR_NO_MEMORY;
    }
    const auto ended = [&] { return session->forgotten || (cut != nullptr && cut->load()); };
    const bool turn = WaitFor(lock, session->callTurn, timeoutMs, [&] {
      // The call's turn comes when the lock is free and its ticket is at the front of the line.
      return ended() || (!session->callHeld && session->callQueue.front() == ticket);
    });
    // A call that leaves the line wakes the others, so the ticket behind it can go next.
    if (!turn || ended()) {
      // Out of the line; the call after it may be the next now.
      for (auto it = session->callQueue.begin(); it != session->callQueue.end(); ++it) {
        if (*it == ticket) {
          session->callQueue.erase(it);
          break;
        }
      }
      session->callTurn.notify_all();
      return turn ? KOR_ERR_LOCK : KOR_ERR_TIMEOUT;
    }
    session->callQueue.pop_front();
    session->callHeld = true;
    // The holder's cut flag is stored so ReplyWait can end this call's wait for a reply when it is
    // cut.
    session->holderCut = cut;
    // Proxies of one name share the queue and each starts at sequence 0: what earlier
    // calls left must not pass for this call's reply.
    stale.swap(session->replies);
    session->slotHeld = false;
    session->changed.notify_all();
  }
  // The stale replies are freed after the session's lock is released.
  for (Reply& reply : stale) KorFree(reply.bytes);
  return KOR_OK;
}

// Fails when the lock is not held. Any caller knowing the name can unlock; the holder is not
// checked.
int32_t KorTurnUnlockSession(const char* name) {
  if (name == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::shared_ptr<Session> session = FindSession(name);
  if (session == nullptr) return KOR_ERR_FAILURE;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (!session->callHeld) return KOR_ERR_FAILURE;
  session->callHeld = false;
  session->holderCut = nullptr;
  session->callTurn.notify_all();
  return KOR_OK;
}

// Counts the calls still in line for the lock, not the holder; an unknown name gives 0.
int32_t KorTurnCallsWaiting(const char* name) {
  if (name == nullptr) return 0;
  std::shared_ptr<Session> session = FindSession(name);
  if (session == nullptr) return 0;
  std::lock_guard<std::mutex> lock(session->mutex);
  return static_cast<int32_t>(session->callQueue.size());
}

// Wakes the reply and lock waiters so they check their cut flags again; the flag must already be
// set for the wake to end a wait.
void KorTurnWakeSession(const char* name) {
  if (name == nullptr) return;
  std::shared_ptr<Session> session = FindSession(name);
  if (session == nullptr) return;
  std::lock_guard<std::mutex> lock(session->mutex);
  session->changed.notify_all();
  session->callTurn.notify_all();
}

int32_t KorTurnSessionWaitMs() { return SlotTimeoutMs(); }

// Starts the server on first use. The session must already exist, as KorTurnLockSession makes it.
// The destination's parameter must be a dotted address with a nonzero port. The request goes out
// with id 0 and the server's own parameter as its reply address. The slot is held until the reply
// is taken or the slot is released. The result is the packet length, not the datagram length.
int32_t KorTurnSendRequest(KorTurnServer* server, const KorNetworkRecord* destination,
                           const uint8_t* packet, uint32_t length) {
  if (server == nullptr || destination == nullptr || packet == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid argument.");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (!server->started.load() && KorTurnStart(server) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not startup TURN server.");
    return KOR_ERR_NOT_CONFIGURED;
  }
  std::shared_ptr<Session> session = FindSession(destination->name);
  if (session == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Session not found for %s.", destination->name);
    return KOR_ERR_NO_MEMORY;
  }
  char host[256];
  uint8_t prefix = 0;
  uint16_t port = 0;
  if (KorAddrParse(destination->parameter, host, sizeof host, &prefix, &port) != KOR_OK ||
      !KorAddrIsDottedQuad(host) || port == 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not decode of %s.", destination->parameter);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorSerializer* datagram = KorSerializerCreate();
  if (datagram == nullptr || KorTurnWrite(KOR_TURN_METHOD_REQUEST, 0, destination->name,
                                          server->parameter, packet, length, datagram) < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create send request for %s.", destination->name);
    KorSerializerDestroy(datagram);
    return KOR_ERR_NO_MEMORY;
  }
  {
    std::unique_lock<std::mutex> lock(session->mutex);
    // Waits at most SlotTimeoutMs for an earlier request on this session to give up its slot.
    if (!WaitFor(lock, session->changed, SlotTimeoutMs(), [&] { return !session->slotHeld; })) {
      KorSerializerDestroy(datagram);
      KOR_LOG(KOR_LOG_ERROR, "A request for %s still waits for its reply.", destination->name);
      return KOR_ERR_TIMEOUT;
    }
    session->slotHeld = true;
    // Recorded before the send, so a reply that arrives at once is already matched against this
    // destination.
    session->requestSent = true;
    session->requestHost = KorInetAddr(host);
    session->requestPort = port;
  }
  const int32_t sent = SendDatagram(server, datagram, host, port);
  const bool whole = sent == static_cast<int32_t>(datagram->length);
  KorSerializerDestroy(datagram);
  if (!whole) {
    KOR_LOG(KOR_LOG_ERROR, "Could not send send request for %s.", destination->name);
    std::lock_guard<std::mutex> lock(session->mutex);
    // A failed send frees the slot at once, since no reply is coming for it.
    session->slotHeld = false;
    session->changed.notify_all();
    return KOR_ERR_SEND;
  }
  return static_cast<int32_t>(length);
}

// The reply stays queued and the slot stays held, so a later KorTurnReceiveReply takes the same
// reply.
int32_t KorTurnPeekReply(const char* name, uint8_t* buffer, uint32_t length, int32_t timeoutMs) {
  return ReplyWait(name, buffer, length, timeoutMs, false, nullptr);
}

int32_t KorTurnReceiveReply(const char* name, uint8_t* buffer, uint32_t length, int32_t timeoutMs,
                            bool* fromRequest) {
  return ReplyWait(name, buffer, length, timeoutMs, true, fromRequest);
}

// Frees the slot without taking a reply, for a caller that gives up waiting; the reply, if it
// comes later, stays queued until the next lock clears it.
int32_t KorTurnReleaseSendSlot(const char* name) {
  if (name == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::shared_ptr<Session> session = FindSession(name);
  if (session == nullptr) return KOR_ERR_FAILURE;
  std::lock_guard<std::mutex> lock(session->mutex);
  session->slotHeld = false;
  session->changed.notify_all();
  return KOR_OK;
}

// Empties the map, so later lookups by name find nothing. Sessions that callers still hold stay
// alive through their shared_ptr. Each one is marked forgotten, and its waiters for the lock are
// woken and end with KOR_ERR_LOCK.
void KorTurnSessionsClear() {
  std::map<std::string, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    sessions.swap(gSessions);
    gExitHookAdded = false;
  }
  // Calls waiting for a lock that no unlock by name can reach now end.
  for (auto& [name, session] : sessions) {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->forgotten = true;
    session->callTurn.notify_all();
  }
}

// ---- Agent side. ----

int32_t KorTurnWaitRequest(KorTurnServer* server, int32_t timeoutMs) {
  if (server == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::unique_lock<std::mutex> lock(server->queueMutex);
  if (!WaitFor(lock, server->queueChanged, timeoutMs,
               [server] { return !server->accepting || !server->requests.empty(); })) {
    return KOR_ERR_RECEIVE_TIMEOUT;
  }
  return server->accepting ? KOR_OK : KOR_ERR_NOT_READY;
}

int32_t KorTurnPeekRequest(KorTurnServer* server, uint8_t* buffer, uint32_t length,
                           int32_t timeoutMs) {
  if (server == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::unique_lock<std::mutex> lock(server->queueMutex);
  if (!WaitFor(lock, server->queueChanged, timeoutMs,
               [server] { return !server->accepting || !server->requests.empty(); })) {
    return KOR_ERR_RECEIVE_TIMEOUT;
  }
  if (!server->accepting) return KOR_ERR_NOT_READY;
  // Copies the first request's payload and leaves the request at the front of the queue.
  return CopyOut(server->requests.front()->view, buffer, length, nullptr);
}

// The request leaves the queue and belongs to the caller, who may answer it with KorTurnSendReply
// and must free it with KorTurnRequestFree.
int32_t KorTurnReceiveRequest(KorTurnServer* server, KorTurnRequest** out, int32_t timeoutMs) {
  if (server == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::unique_lock<std::mutex> lock(server->queueMutex);
  if (!WaitFor(lock, server->queueChanged, timeoutMs,
               [server] { return !server->accepting || !server->requests.empty(); })) {
    return KOR_ERR_RECEIVE_TIMEOUT;
  }
  if (!server->accepting) return KOR_ERR_NOT_READY;
  *out = server->requests.front();
  server->requests.pop_front();
  return KOR_OK;
}

const KorTurnView* KorTurnRequestView(const KorTurnRequest* request) {
  return request != nullptr ? &request->view : nullptr;
}

const char* KorTurnRequestSource(const KorTurnRequest* request, uint16_t* port) {
  if (request == nullptr) return nullptr;
  if (port != nullptr) *port = request->sourcePort;
  return request->source;
}

void KorTurnRequestFree(KorTurnRequest* request) { FreeRequest(request); }

// Parses the request's bytes again and writes a reply carrying the request's id, name and reply
// address. The reply is sent to the datagram's source. The result is the packet length once the
// whole datagram has gone out.
int32_t KorTurnSendReply(KorTurnServer* server, const KorTurnRequest* request,
                         const uint8_t* packet, uint32_t length) {
  if (server == nullptr || request == nullptr || packet == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Invalid argument.");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorTurnView view;
  if (KorTurnParse(request->bytes, request->length, &view) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Could not read the request to answer.");
    return KOR_ERR_BAD_PACKET;
  }
  KorSerializer* datagram = KorSerializerCreate();
  if (datagram == nullptr || KorTurnWrite(KOR_TURN_METHOD_REPLY, view.id, view.name,
                                          view.replyAddress, packet, length, datagram) < 0) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create recv request.");
    KorSerializerDestroy(datagram);
    return KOR_ERR_FAILURE;
  }
  // To the datagram's source, not to field 2: anyone could name a third host there.
  const int32_t sent = SendDatagram(server, datagram, request->source, request->sourcePort);
  const bool whole = sent == static_cast<int32_t>(datagram->length);
  KorSerializerDestroy(datagram);
  if (!whole) {
    KOR_LOG(KOR_LOG_ERROR, "Could not send recv request.");
    return KOR_ERR_SEND;
  }
  return static_cast<int32_t>(length);
}
