// The relay's receive path as peers reach it: datagrams from eighteen senders (nine ports
// on one loopback address, enough to fill every collection, and three on each of three
// others), whole or in pieces that other senders' datagrams come
// between, junk, pieces that are cut or late, replies to sessions whose request went to
// one of the senders or elsewhere, and the clock that makes pieces late. Every datagram
// goes through the relay server's own socket and receive thread; a small request from a
// sender of its own follows each one, so that what the datagram did is in the queues when
// it comes out, and the clock moves a millisecond between datagrams.
//
// A model of the rules says what must come out: a datagram in pieces is collected per
// sender while its next piece comes within the piece wait and fits; a new one takes a free
// collection whatever its address holds, and with all taken an address that holds more
// than the newcomer's gives up the collection that has waited longest (of the address that
// holds the most); requests queue in order; a session keeps a bounded number of replies,
// few of them from elsewhere, and those never take the room of the reply from where its
// request went. The queues must match the model datagram for datagram.
//
// Input: a list of steps. A step's first byte is op (low 3 bits) and argument (the rest;
// the sender is the argument modulo 18):
//   0, 1  a new datagram from the sender: kind byte (request, reply to session "a" or
//         "b", reply to a name without session, method 7), size byte (below 128: 3 bytes
//         of packet each; from 128: in 2 or 3 pieces), id byte; its first piece is sent
//   2, 3  the sender's next piece (3: one byte short); without one, the rest of what the
//         relay collects for it, in filler
//   4     length byte and as many bytes, sent as they are
//   5     16 bytes of a head, sent as a first piece filled up with filler
//   6     byte t: the clock moves t * 16 ms
//   7     argument bit 4 set: the sessions' replies are taken and compared; clear: a
//         request of session "a" or "b" (argument bit 0) goes to the sender
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Senders 0 to 8 on 127.0.0.1, then three each on 127.0.0.2 to 127.0.0.4.
constexpr int kFloodPorts = 9;
constexpr int kPortsPerAddress = 3;
constexpr int kSenders = kFloodPorts + 3 * kPortsPerAddress;
constexpr const char* kSessions[] = {"a", "b"};
// The session bounds the relay keeps.
constexpr size_t kRepliesMax = 64;
constexpr size_t kRepliesFromElsewhereMax = 4;
// Datagrams one input may send: keeps an input's run short.
constexpr int kDatagramsMax = 128;
// Guards a wait the relay ends; never reached when it works.
constexpr int32_t kGuardMs = 10000;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "kor_turn_relay_fuzz: %s\n", what);
    std::abort();
  }
}

// ---- The relay and the senders. ----

struct Socket {
  int fd = -1;
  uint32_t address = 0;  // network order
  uint16_t port = 0;
  std::string text;  // host:port
};

Socket MakeSocket(const char* host) {
  Socket made;
  made.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Check(made.fd >= 0, "no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, host, &address.sin_addr);
  Check(bind(made.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "no bind");
  socklen_t length = sizeof address;
  getsockname(made.fd, reinterpret_cast<sockaddr*>(&address), &length);
  made.address = address.sin_addr.s_addr;
  made.port = ntohs(address.sin_port);
  made.text = std::string(host) + ":" + std::to_string(made.port);
  return made;
}

struct Relay {
  KorTurnServer* server = nullptr;
  uint16_t port = 0;
  Socket senders[kSenders];
  // Sends the marker and takes what the sessions' requests leave behind.
  Socket marker;
  Bytes markerDatagram;
  Bytes replyBuffer = Bytes(KOR_TURN_DATAGRAM_MAX);
};

int AddressOf(int sender) {
  return sender < kFloodPorts ? 0 : 1 + (sender - kFloodPorts) / kPortsPerAddress;
}

Relay& TheRelay() {
  static Relay* relay = [] {
    auto* made = new Relay;
    made->server = KorTurnServerCreate();
    Check(made->server != nullptr && KorTurnServerInit(made->server, "127.0.0.1:0") == KOR_OK &&
              KorTurnStart(made->server) == KOR_OK,
          "the relay server did not start");
    made->port = KorTurnServerEndpoint(made->server)->port;
    for (int i = 0; i < kSenders; ++i) {
      const std::string host = "127.0.0." + std::to_string(1 + AddressOf(i));
      made->senders[i] = MakeSocket(host.c_str());
    }
    made->marker = MakeSocket("127.0.0.9");
    KorSerializer* out = KorSerializerCreate();
    const uint8_t payload[4] = {'m', 'a', 'r', 'k'};
    Check(KorTurnWrite(KOR_TURN_METHOD_REQUEST, 0, "marker", "m:1", payload, 4, out) > 0,
          "no marker");
    made->markerDatagram.assign(out->data, out->data + out->length);
    KorSerializerDestroy(out);
    return made;
  }();
  return *relay;
}

void SendRaw(const Socket& from, const uint8_t* bytes, size_t n) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(TheRelay().port);
  Check(sendto(from.fd, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(n),
        "short send");
}

// ---- The model. ----

struct Collecting {
  int sender = 0;
  uint32_t total = 0;
  Bytes bytes;
  uint64_t deadline = 0;
};

struct QueuedReply {
  Bytes payload;
  bool fromRequest = false;
};

struct ModelSession {
  int requestTo = -1;  // the sender the last request went to; -1 elsewhere
  std::deque<QueuedReply> replies;
};

struct Model {
  uint64_t now = 0;
  std::vector<Collecting> open;
  std::deque<Bytes> requests;  // whole datagrams, with the sender of each
  std::deque<int> requestSenders;
  ModelSession sessions[2];
};

Model gModel;

uint32_t HeldBy(int address) {
  uint32_t held = 0;
  for (const Collecting& c : gModel.open) held += AddressOf(c.sender) == address ? 1 : 0;
  return held;
}

void ModelDispatch(const Bytes& bytes, int sender) {
  KorTurnView view;
  if (KorTurnParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &view) != KOR_OK) return;
  if (view.method == KOR_TURN_METHOD_REQUEST) {
    gModel.requests.push_back(bytes);
    gModel.requestSenders.push_back(sender);
    return;
  }
  if (view.method != KOR_TURN_METHOD_REPLY) return;
  for (int s = 0; s < 2; ++s) {
    if (std::strcmp(view.name, kSessions[s]) != 0) continue;
    ModelSession& session = gModel.sessions[s];
    const bool fromRequest = session.requestTo == sender;
    size_t elsewhere = 0;
    for (const QueuedReply& r : session.replies) elsewhere += r.fromRequest ? 0 : 1;
    bool room = fromRequest || elsewhere < kRepliesFromElsewhereMax;
    if (room && session.replies.size() >= kRepliesMax) {
      // The reply from where the request went pushes out the newest from elsewhere, never
      // the first (a caller may be looking at it).
      room = false;
      for (size_t i = session.replies.size() - 1; fromRequest && i > 0; --i) {
        if (session.replies[i].fromRequest) continue;
        session.replies.erase(session.replies.begin() + static_cast<std::ptrdiff_t>(i));
        room = true;
        break;
      }
    }
    if (room) {
      session.replies.push_back(
          QueuedReply{Bytes(view.payload, view.payload + view.payloadLength), fromRequest});
    }
    Check(session.replies.size() <= kRepliesMax, "model: too many replies");
  }
}

void ModelTake(int sender, const uint8_t* data, uint32_t n) {
  const uint64_t now = gModel.now;
  std::erase_if(gModel.open, [now](const Collecting& c) { return now >= c.deadline; });
  for (auto it = gModel.open.begin(); it != gModel.open.end(); ++it) {
    if (it->sender != sender) continue;
    const size_t got = it->bytes.size() + n;
    if (got > it->total || (got < it->total && n != KOR_TURN_PIECE)) {
      gModel.open.erase(it);
      return;
    }
    it->bytes.insert(it->bytes.end(), data, data + n);
    if (got == it->total) {
      const Bytes whole = std::move(it->bytes);
      gModel.open.erase(it);
      ModelDispatch(whole, sender);
      return;
    }
    it->deadline = now + KOR_TURN_PIECE_WAIT_MS;
    return;
  }
  uint32_t total = 0;
  if (n < 4 || KorTurnCheckHead(data, n, &total) != KOR_OK) return;
  if (n > total || (n < total && n != KOR_TURN_PIECE)) return;
  if (n == total) {
    ModelDispatch(Bytes(data, data + n), sender);
    return;
  }
  if (gModel.open.size() >= KOR_TURN_COLLECTIONS_MAX) {
    const uint32_t own = HeldBy(AddressOf(sender));
    auto giving = gModel.open.end();
    uint32_t most = own;
    for (auto it = gModel.open.begin(); it != gModel.open.end(); ++it) {
      const uint32_t held = HeldBy(AddressOf(it->sender));
      if (held > most || (held == most && giving != gModel.open.end() &&
                          it->deadline < giving->deadline)) {
        most = held;
        giving = it;
      }
    }
    if (giving == gModel.open.end()) return;
    gModel.open.erase(giving);
  }
  gModel.open.push_back(
      Collecting{sender, total, Bytes(data, data + n), now + KOR_TURN_PIECE_WAIT_MS});
}

// ---- What the relay did. ----

void DrainSockets() {
  Relay& relay = TheRelay();
  uint8_t sink[2048];
  for (const Socket& each : relay.senders) {
    while (recv(each.fd, sink, sizeof sink, MSG_DONTWAIT) >= 0) {
    }
  }
  while (recv(relay.marker.fd, sink, sizeof sink, MSG_DONTWAIT) >= 0) {
  }
}

// The marker goes after everything sent so far; the requests before it must be the
// model's, in its order, from the senders that sent them.
void Sync() {
  Relay& relay = TheRelay();
  SendRaw(relay.marker, relay.markerDatagram.data(), relay.markerDatagram.size());
  for (;;) {
    KorTurnRequest* request = nullptr;
    Check(KorTurnReceiveRequest(relay.server, &request, kGuardMs) == KOR_OK,
          "the marker did not come");
    const KorTurnView* view = KorTurnRequestView(request);
    uint16_t port = 0;
    const char* source = KorTurnRequestSource(request, &port);
    if (std::strcmp(view->name, "marker") == 0 && port == relay.marker.port) {
      KorTurnRequestFree(request);
      break;
    }
    Check(!gModel.requests.empty(), "a request the model does not know");
    const Bytes& expected = gModel.requests.front();
    const Socket& sender = relay.senders[gModel.requestSenders.front()];
    KorTurnView want;
    Check(KorTurnParse(expected.data(), static_cast<uint32_t>(expected.size()), &want) == KOR_OK,
          "model request");
    Check(view->total == want.total && view->id == want.id &&
              std::strcmp(view->name, want.name) == 0 &&
              std::strcmp(view->replyAddress, want.replyAddress) == 0 &&
              view->payloadLength == want.payloadLength &&
              std::memcmp(view->payload, want.payload, want.payloadLength) == 0,
          "a request other than the model's");
    Check(port == sender.port && KorInetAddr(source) == sender.address,
          "a request with another source");
    gModel.requests.pop_front();
    gModel.requestSenders.pop_front();
    KorTurnRequestFree(request);
  }
  Check(gModel.requests.empty(), "a request the relay lost");
  DrainSockets();
}

// The sessions' replies, all taken: the model's, in its order.
void TakeReplies() {
  Relay& relay = TheRelay();
  for (int s = 0; s < 2; ++s) {
    ModelSession& session = gModel.sessions[s];
    for (;;) {
      bool fromRequest = false;
      const int32_t n =
          KorTurnReceiveReply(kSessions[s], relay.replyBuffer.data(),
                              static_cast<uint32_t>(relay.replyBuffer.size()), 0, &fromRequest);
      if (n < 0) {
        Check(n == KOR_ERR_RECEIVE_TIMEOUT, "reply read failed");
        break;
      }
      Check(!session.replies.empty(), "a reply the model does not know");
      const QueuedReply& expected = session.replies.front();
      Check(static_cast<size_t>(n) == expected.payload.size() &&
                std::equal(expected.payload.begin(), expected.payload.end(),
                           relay.replyBuffer.begin()) &&
                fromRequest == expected.fromRequest,
            "a reply other than the model's");
      session.replies.pop_front();
    }
    Check(session.replies.empty(), "a reply the relay lost");
  }
}

// A request of the session to the sender (-1: the marker's socket, elsewhere).
void Call(int s, int sender) {
  Relay& relay = TheRelay();
  const std::string parameter =
      sender < 0 ? relay.marker.text : relay.senders[sender].text;
  KorNetworkRecord* record =
      KorNetworkRecordMake(kSessions[s], KOR_NETWORK_UDP, parameter.c_str(), nullptr);
  Check(record != nullptr, "no record");
  const uint8_t packet[29] = {};
  KorTurnReleaseSendSlot(kSessions[s]);
  Check(KorTurnSendRequest(relay.server, record, packet, sizeof packet) == 29,
        "the session's request was not sent");
  KorFree(record);
  gModel.sessions[s].requestTo = sender;
}

// ---- The steps. ----

struct Outgoing {
  Bytes bytes;
  size_t sent = 0;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Take(size_t n, const uint8_t** bytes) {
    n = std::min(n, size_ - std::min(at_, size_));
    *bytes = data_ + at_;
    at_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Bytes that differ with the seed; made from one pattern, which is quick at 50000 a piece.
Bytes Filler(size_t n, uint32_t seed) {
  static const Bytes pattern = [] {
    Bytes made(3 * KOR_TURN_PIECE + 256);
    for (size_t i = 0; i < made.size(); ++i) made[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return made;
  }();
  const size_t from = seed % 256;
  n = std::min(n, pattern.size() - from);
  return Bytes(pattern.begin() + static_cast<std::ptrdiff_t>(from),
               pattern.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes NewDatagram(int sender, uint8_t kind, uint8_t size, uint8_t id, uint32_t serial) {
  static const char* const kNames[] = {"obj", "a", "b", "c", "obj"};
  const auto which = static_cast<uint8_t>(kind % 5);
  const uint32_t method = which == 0   ? KOR_TURN_METHOD_REQUEST
                          : which == 4 ? 7u
                                       : KOR_TURN_METHOD_REPLY;
  const std::string reply = "s" + std::to_string(sender) + ":1";
  const uint32_t head = KOR_TURN_HEADER_SIZE + static_cast<uint32_t>(std::strlen(kNames[which])) +
                        1 + static_cast<uint32_t>(reply.size()) + 1;
  uint32_t payload = size * 3u;
  if (size >= 128) {
    const uint32_t total = KOR_TURN_PIECE * (1u + ((size >> 6) & 1u)) + 1u + (size & 63u) * 97u;
    payload = total - head;
  }
  Bytes packet = Filler(payload, serial);
  if (payload >= 4) KorPutU32(packet.data(), serial);
  KorSerializer* out = KorSerializerCreate();
  Check(out != nullptr && KorTurnWrite(method, id, kNames[which], reply.c_str(), packet.data(),
                                       payload, out) > 0,
        "no datagram");
  Bytes bytes(out->data, out->data + out->length);
  KorSerializerDestroy(out);
  return bytes;
}

// One datagram from the sender through the relay and the model, then the next millisecond.
void Send(int sender, const uint8_t* bytes, size_t n) {
  SendRaw(TheRelay().senders[sender], bytes, n);
  ModelTake(sender, bytes, static_cast<uint32_t>(n));
  Sync();
  KorClockAdvance(1);
  gModel.now += 1;
}

// Every input starts alike: nothing collected, no replies queued, the sessions' last
// requests gone elsewhere.
void Reset() {
  KorClockAdvance(KOR_TURN_PIECE_WAIT_MS);
  gModel.now += KOR_TURN_PIECE_WAIT_MS;
  gModel.open.clear();
  Sync();
  TakeReplies();
  for (int s = 0; s < 2; ++s) Call(s, -1);
  DrainSockets();
}

void Run(const uint8_t* data, size_t size) {
  Reset();
  Input input(data, size);
  Outgoing outgoing[kSenders];
  uint32_t serial = 0;
  int datagrams = 0;
  while (!input.empty() && datagrams < kDatagramsMax) {
    const uint8_t step = input.Next();
    const int op = step & 7;
    const int argument = step >> 3;
    const int sender = argument % kSenders;
    Outgoing& out = outgoing[sender];
    switch (op) {
      case 0:
      case 1: {
        const uint8_t kind = input.Next();
        const uint8_t bytes = input.Next();
        const uint8_t id = input.Next();
        out.bytes = NewDatagram(sender, kind, bytes, id, ++serial);
        out.sent = std::min<size_t>(KOR_TURN_PIECE, out.bytes.size());
        Send(sender, out.bytes.data(), out.sent);
        ++datagrams;
        break;
      }
      case 2:
      case 3: {
        size_t n = 0;
        Bytes filler;
        const uint8_t* piece = nullptr;
        if (out.sent < out.bytes.size()) {
          n = std::min<size_t>(KOR_TURN_PIECE, out.bytes.size() - out.sent);
          piece = out.bytes.data() + out.sent;
          out.sent += n;
        } else {
          for (const Collecting& c : gModel.open) {
            if (c.sender != sender) continue;
            n = std::min<size_t>(KOR_TURN_PIECE, c.total - c.bytes.size());
            filler = Filler(n, ++serial);
            piece = filler.data();
          }
        }
        if (op == 3 && n > 1) --n;
        if (piece != nullptr && n > 0) {
          Send(sender, piece, n);
          ++datagrams;
        }
        break;
      }
      case 4: {
        const uint8_t* bytes = nullptr;
        const size_t n = input.Take(input.Next(), &bytes);
        if (n > 0) {
          Send(sender, bytes, n);
          ++datagrams;
        }
        break;
      }
      case 5: {
        const uint8_t* head = nullptr;
        const size_t n = input.Take(16, &head);
        Bytes piece = Filler(KOR_TURN_PIECE, ++serial);
        std::copy(head, head + n, piece.begin());
        Send(sender, piece.data(), piece.size());
        ++datagrams;
        break;
      }
      case 6: {
        const uint64_t ms = input.Next() * 16u;
        KorClockAdvance(ms);
        gModel.now += ms;
        break;
      }
      default:
        if ((argument & 16) != 0) {
          TakeReplies();
        } else {
          Call(argument & 1, sender);
        }
        break;
    }
  }
  TakeReplies();
}

}  // namespace

// Drops log a line each (one a second): at fuzzing speed even that is noise.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  // Once per process: the sessions stay locked, and a second lock would wait for good.
  static const bool ready = [] {
    KorClockUseVirtual(1000000);
    TheRelay();
    for (const char* name : kSessions) Check(KorTurnLockSession(name) == KOR_OK, "no session");
    return true;
  }();
  return ready ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(data, size);
  return 0;
}
