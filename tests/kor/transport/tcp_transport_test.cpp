/*
 * Runs the TCP transport end to end on loopback inside a running runtime. Server creation must
 * refuse parameters it cannot bind and must report the address it bound. A client and an accepted
 * connection exchange, peek and receive bytes, and closes, shutdowns and resets from either side
 * end waits and sends. A table of split cases feeds the same peek-then-receive reads to both a
 * client and an accepted connection, while a raw socket sends the bytes in pieces, together or cut
 * off. The last tests check the order in which transport registration calls a recorded table, and
 * the exact mapping between network type names and numbers.
 */
#include "kor/src/transport/tcp/tcp_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/transport/transport_register.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

// Every shipped resource is copied into the fixture's directory before the runtime starts;
// kor.conf is the only one StartRuntime edits.
const char* const kShippedFiles[] = {"kor.conf",  "objects.local", "name.ini",
                                     "class.ini", "network.ini",   "key.ini"};

// Reads a resource as raw text from the source tree; a file that cannot be opened streams nothing,
// so the result is then empty.
std::string ReadShipped(const std::string& name) {
  std::ifstream in(std::string(GUI_SOURCE_DIR) + "/resources/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A running runtime (the server factory reads its configuration; accept makes its
// connections through the registered set) over the shipped files.
class TcpTransport : public testsupport::SecretsFixture {
 protected:
  // The secrets fixture is set up first, then the runtime starts over the copied files with no
  // extra settings.
  void SetUp() override {
    SecretsFixture::SetUp();
    StartRuntime("");
  }
  // Undoes SetUp in reverse: the runtime stops before the base fixture tears down.
  void TearDown() override {
    StopRuntime();
    SecretsFixture::TearDown();
  }

  // Writes every shipped file, with kor.conf's fixed NetworkParam moved to port 0 and
  // extraSettings appended to kor.conf only, then creates the runtime. The result of the creation
  // is not checked; only a runtime handle existing afterwards is required.
  void StartRuntime(const std::string& extraSettings) {
    for (const char* name : kShippedFiles) {
      std::string content = ReadShipped(name);
      if (std::string(name) == "kor.conf") {
        const std::string fixed = "NetworkParam=127.0.0.1:5000";
        // When kor.conf lacks that exact text, it keeps its own NetworkParam and only gains the
        // appended settings.
        const size_t at = content.find(fixed);
        if (at != std::string::npos) {
          content.replace(at, fixed.size(), "NetworkParam=127.0.0.1:0");
        }
        content += extraSettings;
      }
      dir_.Write(name, content);
    }
    configPath_ = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = configPath_.c_str();
    start.folder = dir_.path().c_str();
    Korrt* handle = nullptr;
    KorRuntimeCreate(&start, &handle);  // the shipped files have no usable keys: -75
    ASSERT_NE(KorRuntimeGetHandle(), nullptr);
  }
  // Does nothing when no runtime handle exists.
  void StopRuntime() {
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
  }

  // A listening server on a system-chosen loopback port and its "host:port".
  QniServer* Listen(std::string* address) {
    // Port 0 leaves the choice of port to the system; getAddress is what tells the caller which
    // port was taken. Only a failed creation returns null, a failed listen is only an expectation.
    QniServer* server = QniCreateServer(KOR_NETWORK_TCP, "127.0.0.1:0");
    if (server == nullptr) return nullptr;
    EXPECT_EQ(server->listen(), KOR_OK);
    char text[300];
    *address = server->getAddress(text, sizeof text);
    return server;
  }

  // The record is freed right after createClient, so the client keeps what it needs on its own; a
  // later test still reads the parameter back from client->network.
  QniClient* Client(const std::string& address) {
    KorNetworkRecord* record =
        KorNetworkRecordMake("peer", KOR_NETWORK_TCP, address.c_str(), nullptr);
    EXPECT_NE(record, nullptr);
    QniClient* client = KorTcpCpl()->createClient(record);
    KorFree(record);
    if (client != nullptr) {
      // Two seconds for both waits keeps a silent peer from stalling a test; tests that need other
      // limits set them after this.
      client->responseTimeoutMs = 2000;
      client->connectTimeoutMs = 2000;
    }
    return client;
  }

  // One overload for each end so tests can pass a string; the byte count is narrowed to 32 bits.
  static int32_t Send(QniClient* client, const std::string& bytes) {
    return client->send(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<uint32_t>(bytes.size()));
  }
  static int32_t Send(QniConnection* connection, const std::string& bytes) {
    return connection->send(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
  }

  std::string configPath_;
  testsupport::LogCapture log_;
};

// Each bad parameter must fail creation and log its own line exactly once; the log is cleared per
// case so the counts do not add up across cases.
TEST_F(TcpTransport, ServerRefusesParametersItCannotBind) {
  const struct {
    const char* parameter;
    const char* logged;
  } kCases[] = {
      {nullptr, "Configuration NetworkParam not found."},
      {"0.0.0.0:5000", "Address 0.0.0.0 not allowed."},
      {"127.0.0.1", "Could not decode of 127.0.0.1."},
      {"127.0.0.1:70000", "Could not decode of 127.0.0.1:70000."},
      {"127.0.0.1/40:0", "Could not decode of 127.0.0.1/40:0."},
      {"no-such-if0:5000", "Could not determine address for no-such-if0."},
      {"ifindex999999:0", "Could not determine address for ifindex999999."},
      {"192.0.2.77:0", "bind(192.0.2.77:0) - errno="},  // not this host's
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameter != nullptr ? c.parameter : "(null)");
    log_.Clear();
    EXPECT_EQ(KorTcpServerCreate(c.parameter), nullptr);
    EXPECT_EQ(log_.CountContaining(c.logged), 1u);
  }
}

// Each accepted parameter form reports a fixed text and then the port the system chose. Creation
// alone does not listen; after listen, a raw socket reaching that port shows it is the bound one.
TEST_F(TcpTransport, ServerReportsTheAddressItBound) {
  // The null row is built from lo's interface index, which is only known at run time.
  const std::string lo = std::to_string(if_nametoindex("lo"));
  const struct {
    const char* parameter;
    const char* reported;  // before the chosen port
  } kCases[] = {
      {"127.0.0.1:0", "127.0.0.1:"},
      {"127.0.0.1/8:0", "127.0.0.1/8:"},
      {"lo:0", "127.0.0.1:"},
      {nullptr, "127.0.0.1:"},  // ifindex of lo
  };
  for (const auto& c : kCases) {
    const std::string parameter = c.parameter != nullptr ? c.parameter : "ifindex" + lo + ":0";
    SCOPED_TRACE(parameter);
    QniServer* server = QniCreateServer(KOR_NETWORK_TCP, parameter.c_str());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->networkType, KOR_NETWORK_TCP);
    EXPECT_FALSE(server->isListening());
    char text[300];
    const std::string address = server->getAddress(text, sizeof text);
    ASSERT_EQ(address.rfind(c.reported, 0), 0u) << address;
    const int port = std::stoi(address.substr(std::strlen(c.reported)));
    EXPECT_GT(port, 0);
    // That port is the one peers reach once it listens.
    ASSERT_EQ(server->listen(), KOR_OK);
    EXPECT_TRUE(server->isListening());
    KorSocket* peer = KorSocketCreateTcp();
    EXPECT_EQ(KorSocketConnect(peer, "127.0.0.1", static_cast<uint16_t>(port), 2000), KOR_OK);
    KorSocketDestroy(peer);
    delete server;
  }
}

// Restarts the runtime with DebugNameResolver=1 appended to kor.conf, so server creation logs its
// binding in the same text getAddress returns.
TEST_F(TcpTransport, DebugNameResolverLogsTheBinding) {
  StopRuntime();
  StartRuntime("\nDebugNameResolver=1\n");
  log_.Clear();
  QniServer* server = KorTcpServerCreate("127.0.0.1:0");
  ASSERT_NE(server, nullptr);
  char text[300];
  const std::string address = server->getAddress(text, sizeof text);
  EXPECT_EQ(log_.CountContaining("TCP server bound to " + address), 1u);
  delete server;
}

TEST_F(TcpTransport, ClientAndServerExchangeBytes) {
  std::string address;
  QniServer* server = Listen(&address);
  ASSERT_NE(server, nullptr);
  // The server's index is carried into each accepted connection as serverIndex, which is checked
  // below.
  server->index = 3;
  QniClient* client = Client(address);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->serialCall, 0);
  EXPECT_STREQ(client->network.parameter, address.c_str());
  EXPECT_FALSE(client->isConnected());
  ASSERT_EQ(client->connect(), KOR_OK);
  EXPECT_TRUE(client->isConnected());

  QniConnection* connection = server->accept();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->networkType, KOR_NETWORK_TCP);
  EXPECT_EQ(connection->serverIndex, 3);
  EXPECT_EQ(connection->sharedSocket, 0);
  EXPECT_TRUE(connection->isConnected());

  // The client sends a 4-byte head and seven letters, 11 bytes in all. peek copies the head
  // without taking it, so the receive that follows still returns all 11 bytes from the first one.
  ASSERT_EQ(Send(client, std::string("\x00\x00\x00\x0arequest", 11)), 11);
  uint8_t buffer[32] = {};
  ASSERT_EQ(connection->peek(buffer, 4), 4);
  EXPECT_EQ(buffer[3], 0x0a);
  ASSERT_EQ(connection->receive(buffer, 11), 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 4, 7), "request");

  ASSERT_EQ(Send(connection, "reply"), 5);
  ASSERT_EQ(client->peek(buffer, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "re");
  ASSERT_EQ(client->receive(buffer, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "reply");

  // Nothing more within the response time-out.
  client->responseTimeoutMs = 20;
  EXPECT_EQ(client->peek(buffer, 4), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(client->receive(buffer, 4), KOR_ERR_RECEIVE_TIMEOUT);

  // The peer's close reads as the end of the connection.
  client->close();
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(connection->receive(buffer, 4), 0);
  EXPECT_EQ(connection->peek(buffer, 4), 0);

  // A client connects again after a close.
  ASSERT_EQ(client->connect(), KOR_OK);
  QniConnection* second = server->accept();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(Send(client, "again"), 5);
  EXPECT_EQ(second->receive(buffer, 5), 5);

  // Connections are deleted before the server that accepted them, and the client on its own.
  delete second;
  delete connection;
  delete client;
  delete server;
}

TEST_F(TcpTransport, ServerCloseFromAnotherThreadEndsAccept) {
  std::string address;
  QniServer* server = Listen(&address);
  ASSERT_NE(server, nullptr);
  // accepted starts at a value accept never returns, so a null afterwards proves accept ran and
  // came back without a peer.
  QniConnection* accepted = reinterpret_cast<QniConnection*>(1);
  std::thread listener([&] { accepted = server->accept(); });
  // Whether accept is waiting yet or not, it returns without a peer.
  EXPECT_EQ(server->close(), KOR_OK);
  listener.join();
  EXPECT_EQ(accepted, nullptr);
  // After close, accept returns null at once, and a second close still returns KOR_OK.
  EXPECT_FALSE(server->isListening());
  EXPECT_EQ(server->accept(), nullptr);
  EXPECT_EQ(server->close(), KOR_OK);
  // Nobody gets in any more.
  KorSocket* peer = KorSocketCreateTcp();
  // The port is whatever follows the last colon of host:port.
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  EXPECT_EQ(KorSocketConnect(peer, "127.0.0.1", static_cast<uint16_t>(port), 2000),
            KOR_ERR_CONNECT);
  KorSocketDestroy(peer);
  delete server;
}

// shutdown from the main thread ends the agent's blocked receive with 0, the same value a peer's
// close gives; received starts at 99 so an agent that stored nothing is caught.
TEST_F(TcpTransport, ConnectionShutdownFromAnotherThreadEndsItsWait) {
  std::string address;
  QniServer* server = Listen(&address);
  ASSERT_NE(server, nullptr);
  QniClient* client = Client(address);
  ASSERT_EQ(client->connect(), KOR_OK);
  QniConnection* connection = server->accept();
  ASSERT_NE(connection, nullptr);
  int32_t received = 99;
  std::thread agent([&] {
    uint8_t buffer[4];
    received = connection->receive(buffer, 4);
  });
  connection->shutdown();
  agent.join();
  EXPECT_EQ(received, 0);
  // close after shutdown leaves the connection disconnected.
  connection->close();
  EXPECT_FALSE(connection->isConnected());
  delete connection;
  delete client;
  delete server;
}

TEST_F(TcpTransport, ConnectionToAGonePeerStopsSending) {
  std::string address;
  QniServer* server = Listen(&address);
  ASSERT_NE(server, nullptr);
  QniClient* client = Client(address);
  ASSERT_EQ(client->connect(), KOR_OK);
  QniConnection* connection = server->accept();
  ASSERT_NE(connection, nullptr);
  delete client;  // linger 0: the peer resets
  uint8_t buffer[4];
  EXPECT_EQ(connection->receive(buffer, 4), 0);
  const std::string block(64 * 1024, 'z');
  int32_t result = 0;
  // The loop stops at the first negative result; a TCP send can still be taken after the peer's
  // reset and fail only on a later call, so up to 100 blocks of 64 KiB are tried.
  for (int i = 0; i < 100 && result >= 0; ++i) result = Send(connection, block);
  EXPECT_EQ(result, KOR_ERR_SEND);
  QniError error;
  EXPECT_EQ(connection->getError(&error), KOR_OK);
  EXPECT_EQ(error.kind, QNI_ERROR_TCP);
  // The error keeps the system errno; which of the two appears depends on when the reset is met.
  EXPECT_TRUE(error.code == EPIPE || error.code == ECONNRESET) << error.code;
  delete connection;
  delete server;
}

TEST_F(TcpTransport, ClientFailuresAndErrors) {
  EXPECT_EQ(Client("no port"), nullptr);
  EXPECT_EQ(log_.CountContaining("Could not decode of no port."), 1u);
  // A null record yields no client.
  EXPECT_EQ(KorTcpClientCreate(nullptr), nullptr);

  // A port that was bound a moment ago and has nobody listening.
  QniServer* closed = KorTcpServerCreate("127.0.0.1:0");
  ASSERT_NE(closed, nullptr);
  char text[300];
  const std::string address = closed->getAddress(text, sizeof text);
  delete closed;

  QniClient* client = Client(address);
  ASSERT_NE(client, nullptr);
  QniError error;
  EXPECT_EQ(client->getError(&error), KOR_OK);
  EXPECT_EQ(error.kind, QNI_ERROR_NONE);  // nothing failed yet
  EXPECT_EQ(client->connect(), KOR_ERR_CONNECT);
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(client->getError(&error), KOR_OK);
  EXPECT_EQ(error.kind, QNI_ERROR_TCP);
  EXPECT_EQ(error.code, static_cast<uint32_t>(ECONNREFUSED));
  client->connectTimeoutMs = -1;  // blocking connect
  EXPECT_EQ(client->connect(), KOR_ERR_CONNECT);
  uint8_t buffer[4];
  // A receive on a client that never connected returns a negative error.
  EXPECT_LT(client->receive(buffer, 4), 0);
  delete client;
}

// ---- A packet as the peer's bytes arrive: in pieces, together, cut off. ----

// Raw loopback ends for the transport's peer, so that it can send any piece and close its
// sending direction only.
int RawListener(uint16_t* port) {
  // Binds port 0 on loopback and reads the chosen port back with getsockname; any failing step
  // closes the socket and returns -1, leaving *port unset.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The || chain stops at the first failure, so a negative fd never reaches bind.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// A blocking connect to the loopback port; -1 on any failure, with the socket closed.
int RawConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the pieces one by one (each its own segment, a pause between them so that the
// reader meets them apart), then, when asked, ends the sending direction.
void RawSend(int fd, const std::vector<std::string>& pieces, bool close) {
  // TCP_NODELAY sends each small piece at once instead of holding it back to be joined with the
  // next.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (const std::string& piece : pieces) {
    // MSG_NOSIGNAL turns a send to a reset peer into an error return instead of SIGPIPE.
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // SHUT_WR ends only the sending direction, so the transport reads the end of the stream while
  // the socket stays open until the test closes it.
  if (close) shutdown(fd, SHUT_WR);
}

// A packet of size bytes: its length word, then bytes that tell it from the next one.
std::string Packet(char fill, uint32_t size = 16) {
  // The head is size in big-endian order and counts itself; for example, size 16 gives the bytes
  // 0,0,0,16 followed by 12 fill bytes. size must be at least 4, or size - 4 wraps around.
  const char head[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                        static_cast<char>(size >> 8), static_cast<char>(size)};
  return std::string(head, 4) + std::string(size - 4, fill);
}

// One-character pieces, so RawSend sends each byte on its own.
std::vector<std::string> Bytes(const std::string& text) {
  std::vector<std::string> pieces;
  for (char c : text) pieces.emplace_back(1, c);
  return pieces;
}

// A short peek means the stream ended or went silent before a whole head came; the step then
// checks only the bytes peek returned.
struct ReadStep {
  int32_t peeked;      // peek of the 4-byte head
  int32_t received;    // receive of the whole packet; not done when peeked < 4
  uint32_t size = 16;  // the packet's length, asked for by the receive
};

struct SplitCase {
  const char* name;
  std::vector<std::string> pieces;
  // After the pieces the peer ends sending, stays (more would come in time), or goes
  // silent (the reader's wait runs out).
  enum { kClose, kStay, kSilent } end;
  std::vector<ReadStep> steps;
};

// Each case's steps follow from its pieces and its end. For example, "closed mid-body" sends 9
// bytes of a 16-byte packet one by one: peek sees the 4-byte head, and receive returns the 9 bytes
// that came before the close.
std::vector<SplitCase> SplitCases() {
  const std::string a = Packet('a');
  const std::string b = Packet('b');
  // Larger than what a transport reads ahead at once.
  const std::string large = Packet('L', 40000);
  return {
      {"whole", {a}, SplitCase::kStay, {{4, 16}}},
      {"a byte at a time", Bytes(a), SplitCase::kStay, {{4, 16}}},
      {"head, then body", {a.substr(0, 4), a.substr(4)}, SplitCase::kStay, {{4, 16}}},
      {"head split", {a.substr(0, 2), a.substr(2)}, SplitCase::kStay, {{4, 16}}},
      {"two packets together", {a + b}, SplitCase::kStay, {{4, 16}, {4, 16}}},
      {"second packet's head with the first",
       {a + b.substr(0, 3), b.substr(3)},
       SplitCase::kStay,
       {{4, 16}, {4, 16}}},
      {"closed before anything", {}, SplitCase::kClose, {{0, 0}}},
      {"closed mid-head", {a.substr(0, 2)}, SplitCase::kClose, {{2, 0}}},
      {"closed after the head", {a.substr(0, 4)}, SplitCase::kClose, {{4, 4}}},
      {"closed mid-body", Bytes(a.substr(0, 9)), SplitCase::kClose, {{4, 9}}},
      {"closed after a packet", {a}, SplitCase::kClose, {{4, 16}, {0, 0}}},
      {"closed mid-way in the second", {a + b.substr(0, 6)}, SplitCase::kClose, {{4, 16}, {4, 6}}},
      {"silent mid-head", {a.substr(0, 3)}, SplitCase::kSilent, {{3, 0}}},
      {"silent mid-body", {a.substr(0, 11)}, SplitCase::kSilent, {{4, 11}}},
      {"large, in pieces",
       {large.substr(0, 3), large.substr(3, 20000), large.substr(20003)},
       SplitCase::kStay,
       {{4, 40000, 40000}}},
      {"large, then a packet together",
       {large + a},
       SplitCase::kStay,
       {{4, 40000, 40000}, {4, 16}}},
      {"large, closed mid-body", {large.substr(0, 25000)}, SplitCase::kClose, {{4, 25000, 40000}}},
  };
}

// Runs the case's reads through peek and receive; the bytes are the stream's head.
template <typename End>
void ReadSteps(End* end, const SplitCase& c) {
  std::string stream;
  for (const std::string& piece : c.pieces) stream += piece;
  // at marks how far the received bytes reach into the joined stream; each step compares its peek
  // and receive with the bytes from there.
  size_t at = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const ReadStep& step = c.steps[i];
    uint8_t head[4] = {};
    ASSERT_EQ(end->peek(head, 4), step.peeked);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), static_cast<size_t>(step.peeked)),
              stream.substr(at, static_cast<size_t>(step.peeked)));
    // No receive is tried after a short peek, and at does not move.
    if (step.peeked < 4) continue;
    // The buffer holds exactly the packet's length, so a receive returning fewer bytes shows a
    // stream cut off or gone silent.
    std::vector<uint8_t> packet(step.size);
    ASSERT_EQ(end->receive(packet.data(), step.size), step.received);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(packet.data()), static_cast<size_t>(step.received)),
        stream.substr(at, static_cast<size_t>(step.received)));
    at += static_cast<size_t>(step.received);
  }
}

// A silent peer's bytes are all there before the reads start, so that only the wait for
// more runs out.
template <typename End>
void ReadWhileSending(End* end, int peer, const SplitCase& c) {
  // The sender runs beside the reads, so pieces arrive while peek and receive wait; it ends the
  // sending direction only in close cases.
  std::thread sender([&] { RawSend(peer, c.pieces, c.end == SplitCase::kClose); });
  if (c.end == SplitCase::kSilent) sender.join();
  ReadSteps(end, c);
  // A silent case has joined its sender already; the others are joined here, after the reads.
  if (sender.joinable()) sender.join();
}

// A fresh raw listener stands for the server in each case, so the client's reads meet the pieces
// exactly as the test sends them.
TEST_F(TcpTransport, ClientReadsAReplyHoweverItArrives) {
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.name);
    uint16_t port = 0;
    const int listener = RawListener(&port);
    ASSERT_GE(listener, 0);
    QniClient* client = Client("127.0.0.1:" + std::to_string(port));
    ASSERT_NE(client, nullptr);
    // Generous, so that only a silent peer makes a wait run out.
    client->responseTimeoutMs = c.end == SplitCase::kSilent ? 200 : 20000;
    ASSERT_EQ(client->connect(), KOR_OK);
    // Takes the client's connection on the raw side; this end is what RawSend writes to.
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    ReadWhileSending(client, peer, c);
    delete client;
    ::close(peer);
    ::close(listener);
  }
}

// One listening transport server serves every case; each raw connection is accepted as a new
// connection, read through and deleted before the next case.
TEST_F(TcpTransport, ConnectionReadsARequestHoweverItArrives) {
  std::string address;
  QniServer* server = Listen(&address);
  ASSERT_NE(server, nullptr);
  const auto port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  for (const SplitCase& c : SplitCases()) {
    SCOPED_TRACE(c.name);
    const int peer = RawConnect(port);
    ASSERT_GE(peer, 0);
    QniConnection* connection = server->accept();
    ASSERT_NE(connection, nullptr);
    ReadWhileSending(connection, peer, c);
    delete connection;
    ::close(peer);
  }
  delete server;
}

// ---- Registration and the network type names. ----

struct RegistrationRecorder {
  // The lambdas in Table capture nothing, so they reach the record only through these static
  // members.
  static inline std::vector<std::string> calls;
  static inline size_t failAt = SIZE_MAX;
  static int32_t Record(const std::string& call) {
    calls.push_back(call);
    // The call whose index equals failAt fails with KOR_ERR_NO_MEMORY, and SIZE_MAX lets every
    // call succeed; for example, failAt 2 makes the third call, "broadcast 2", fail.
    return calls.size() - 1 == failAt ? KOR_ERR_NO_MEMORY : KOR_OK;
  }
  static KorrtRegistration Table() {
    KorrtRegistration table;
    table.registerCpl = [](uint32_t type, const KorCpl* cpl) {
      EXPECT_NE(cpl, nullptr);
      return Record("cpl " + std::to_string(type));
    };
    table.registerBroadcastFactory = [](uint32_t type, KorBroadcastFactory) {
      return Record("broadcast " + std::to_string(type));
    };
    table.registerCipher = [](int32_t id, KorCipherFactory) {
      return Record("cipher " + std::to_string(id));
    };
    table.registerDigest = [](int32_t id, KorDigestFactory) {
      return Record("digest " + std::to_string(id));
    };
    return table;
  }
};

// A full run first records the nine calls in order. Then each index fails in turn, and
// registration must stop right after that call and pass its error on. A null table, or one without
// registerCpl, is refused as an invalid argument.
TEST(KorTransportRegister, RegistersInOrderAndStopsAtTheFirstFailure) {
  const std::vector<std::string> kOrder = {"cpl 1",     "cpl 2",     "broadcast 2",
                                           "broadcast 1", "cipher 52", "cipher 49",
                                           "cipher 50", "cipher 51", "digest 48"};
  testsupport::LogCapture log;
  const KorrtRegistration table = RegistrationRecorder::Table();
  RegistrationRecorder::calls.clear();
  RegistrationRecorder::failAt = SIZE_MAX;
  ASSERT_EQ(KorTransportRegister(&table), KOR_OK);
  EXPECT_EQ(RegistrationRecorder::calls, kOrder);
  for (size_t failAt = 0; failAt < kOrder.size(); ++failAt) {
    SCOPED_TRACE(kOrder[failAt]);
    RegistrationRecorder::calls.clear();
    RegistrationRecorder::failAt = failAt;
    EXPECT_EQ(KorTransportRegister(&table), KOR_ERR_NO_MEMORY);
    EXPECT_EQ(RegistrationRecorder::calls,
              std::vector<std::string>(kOrder.begin(), kOrder.begin() + long(failAt) + 1));
  }
  EXPECT_EQ(KorTransportRegister(nullptr), KOR_ERR_INVALID_ARGUMENT);
  KorrtRegistration partial = table;
  partial.registerCpl = nullptr;
  EXPECT_EQ(KorTransportRegister(&partial), KOR_ERR_INVALID_ARGUMENT);
}

// A name matches only when it is exact lowercase with no spaces; any other name, an empty one or
// null gives 255. In reverse, only 1 and 2 have names and every other number reads "invalid".
TEST(KorNetworkType, NamesAreExact) {
  const struct {
    const char* name;
    uint32_t type;
  } kCases[] = {{"tcp", 1}, {"udp", 2}, {"TCP", 255}, {"Udp", 255}, {" tcp", 255},
                {"tcp ", 255}, {"none", 255}, {"shm", 255}, {"", 255}};
  for (const auto& c : kCases) EXPECT_EQ(KorNetworkTypeFromName(c.name), c.type) << c.name;
  EXPECT_EQ(KorNetworkTypeFromName(nullptr), 255u);
  EXPECT_STREQ(KorNetworkTypeName(1), "tcp");
  EXPECT_STREQ(KorNetworkTypeName(2), "udp");
  EXPECT_STREQ(KorNetworkTypeName(0), "invalid");
  EXPECT_STREQ(KorNetworkTypeName(3), "invalid");
  EXPECT_STREQ(KorNetworkTypeName(255), "invalid");
}

}  // namespace
