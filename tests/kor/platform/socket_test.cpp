/*
 * Tests the platform socket layer from the outside. It covers parsing of address texts into host,
 * optional prefix and port, interface-index names, dotted-quad checks, default netmasks, interface
 * address lookups on loopback, and TCP and UDP behaviour over loopback. The SocketPair fixture
 * builds each connected pair in a fixed order: bind a listener to port 0, listen, read back the
 * chosen port, connect a client, then accept the server side. LogCapture counts logged lines, and
 * StillClock stops the clock so that once-a-second log limiting gives exact counts.
 */
#include "kor/src/platform/kor_socket.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kor/src/kor_result.h"
#include "tests/support/free_port.h"
#include "tests/support/still_clock.h"
#include "tests/support/support.h"

namespace {

// ---- Address texts. ----

TEST(KorAddrParse, HostPrefixAndPort) {
  // Host, prefix and port are read only for KOR_OK rows; error rows carry nullptr and zeros that
  // the loop never compares.
  const struct {
    const char* text;
    int32_t result;
    const char* host;
    uint8_t prefix;
    uint16_t port;
  } kCases[] = {
      {"10.0.0.1/24:5000", KOR_OK, "10.0.0.1", 24, 5000},
      {"10.0.0.1:5000", KOR_OK, "10.0.0.1", 0, 5000},
      {"127.0.0.1:0", KOR_OK, "127.0.0.1", 0, 0},
      {"10.0.0.1/32:65535", KOR_OK, "10.0.0.1", 32, 65535},
      {"ifindex3:7", KOR_OK, "ifindex3", 0, 7},
      {"eth0/16:00080", KOR_OK, "eth0", 16, 80},
      // The prefix is the part after the last '/'.
      {"a/b/8:1", KOR_OK, "a/b", 8, 1},
      {":1", KOR_OK, "", 0, 1},
      {"10.0.0.1", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:70000", KOR_ERR_RANGE, nullptr, 0, 0},
      {"10.0.0.1:99999999999999999999999", KOR_ERR_RANGE, nullptr, 0, 0},
      {"10.0.0.1/0:5000", KOR_ERR_RANGE, nullptr, 0, 0},
      {"10.0.0.1/33:5000", KOR_ERR_RANGE, nullptr, 0, 0},
      {"10.0.0.1/:5000", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1/2x:5000", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:5x", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:+5", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:5 ", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"10.0.0.1:50:60", KOR_ERR_FORMAT, nullptr, 0, 0},
      {"", KOR_ERR_FORMAT, nullptr, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char host[64];
    std::memset(host, 'X', sizeof host);
    uint8_t prefix = 99;
    uint16_t port = 99;
    // ASSERT_EQ inside the loop ends the whole test at the first wrong result, so later cases are
    // skipped.
    ASSERT_EQ(KorAddrParse(c.text, host, sizeof host, &prefix, &port), c.result);
    // Without the optional outs the answer is the same.
    EXPECT_EQ(KorAddrParse(c.text, nullptr, 0, nullptr, nullptr), c.result);
    // Only successful parses have their outputs compared; after an error they are not checked.
    if (c.result != KOR_OK) continue;
    EXPECT_STREQ(host, c.host);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(port, c.port);
  }
  // A null text is an invalid argument, while the empty string is a format error.
  EXPECT_EQ(KorAddrParse(nullptr, nullptr, 0, nullptr, nullptr), KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorAddrParse, HostMustFitTheCallersBuffer) {
  char host[9];
  std::memset(host, 'X', sizeof host);
  EXPECT_EQ(KorAddrParse("10.0.0.1:1", host, sizeof host, nullptr, nullptr), KOR_OK);
  EXPECT_STREQ(host, "10.0.0.1");
  char small[8];
  std::memset(small, 'X', sizeof small);
  // On a buffer too small the result is KOR_ERR_RANGE, and the buffer's first byte keeps its 'X'.
  EXPECT_EQ(KorAddrParse("10.0.0.1:1", small, sizeof small, nullptr, nullptr), KOR_ERR_RANGE);
  EXPECT_EQ(small[0], 'X');  // nothing written
}

// The prefix "ifindex" is matched case-sensitively at the start and must be followed only by
// decimal digits. Leading zeros are allowed, zero is refused, and 2147483647 is the largest index
// accepted, since 2147483648 gives -1.
TEST(KorAddrParseIfIndex, OnlyIfindexFollowedByAPositiveDecimal) {
  const struct {
    const char* text;
    int32_t index;
  } kCases[] = {{"ifindex12", 12},  {"ifindex1", 1},         {"ifindex007", 7},
                {"ifindex", -1},    {"ifindex0", -1},        {"ifindex1a", -1},
                {"ifindex-1", -1},  {"IFINDEX2", -1},        {"xifindex2", -1},
                {"ifindex 2", -1},  {"ifindex99999999999", -1}, {"ifindex2147483648", -1},
                {"ifindex2147483647", 2147483647}, {"", -1}};
  for (const auto& c : kCases) EXPECT_EQ(KorAddrParseIfIndex(c.text), c.index) << c.text;
  EXPECT_EQ(KorAddrParseIfIndex(nullptr), -1);
}

TEST(KorAddrIsDottedQuad, FourDecimalPartsUpTo255) {
  const struct {
    const char* text;
    bool dotted;
  } kCases[] = {{"1.2.3.4", true},         {"255.255.255.255", true}, {"0.0.0.0", true},
                {"01.2.3.4", true},        {"1.2.3", false},          {"1.2.3.4.5", false},
                {"256.1.1.1", false},      {"1.2.3.256", false},      {"1..3.4", false},
                {"1.2.3.4.", false},       {".1.2.3.4", false},       {"1.2.3.a", false},
                {"1.2.3.-4", false},       {"0001.2.3.4", false},     {"1.2.3.4 ", false},
                {"localhost", false},      {"", false}};
  for (const auto& c : kCases) EXPECT_EQ(KorAddrIsDottedQuad(c.text), c.dotted) << c.text;
  EXPECT_FALSE(KorAddrIsDottedQuad(nullptr));
}

// A nonzero prefix sets that many leading one bits whatever the octet: 20 gives 8+8+4 bits,
// 255.255.240.0. Prefix 0 picks the class of the first octet: below 128 gives /8, 128 to 191 gives
// /16, 192 to 223 gives /24, and 224 or more is refused.
TEST(KorAddrDefaultNetmask, PrefixBitsOrTheFirstOctetsClass) {
  const struct {
    uint8_t prefix;
    uint8_t firstOctet;
    int32_t result;
    const char* mask;
  } kCases[] = {{20, 0, KOR_OK, "255.255.240.0"},  {1, 0, KOR_OK, "128.0.0.0"},
                {32, 0, KOR_OK, "255.255.255.255"}, {24, 250, KOR_OK, "255.255.255.0"},
                {0, 10, KOR_OK, "255.0.0.0"},      {0, 127, KOR_OK, "255.0.0.0"},
                {0, 128, KOR_OK, "255.255.0.0"},   {0, 172, KOR_OK, "255.255.0.0"},
                {0, 191, KOR_OK, "255.255.0.0"},   {0, 192, KOR_OK, "255.255.255.0"},
                {0, 223, KOR_OK, "255.255.255.0"}, {0, 224, KOR_ERR_INVALID_ARGUMENT, ""},
                {0, 255, KOR_ERR_INVALID_ARGUMENT, ""}, {33, 10, KOR_ERR_INVALID_ARGUMENT, ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.prefix) + "/" + std::to_string(c.firstOctet));
    // Starts empty so a failed call leaves a known text, though the mask is compared only on
    // KOR_OK.
    char mask[KOR_INET_ADDR_TEXT_SIZE] = "";
    ASSERT_EQ(KorAddrDefaultNetmask(c.prefix, c.firstOctet, mask), c.result);
    if (c.result == KOR_OK) {
      EXPECT_STREQ(mask, c.mask);
    }
  }
  // A null output buffer is refused even for a valid prefix and octet.
  EXPECT_EQ(KorAddrDefaultNetmask(8, 10, nullptr), KOR_ERR_INVALID_ARGUMENT);
}

// ---- Interface addresses: loopback is there on every host. ----

TEST(KorInetAddr, LoopbackInterfaceAndItsAddress) {
  // if_nametoindex returns 0 when no interface has that name, so the assert stops the test on a
  // host without "lo".
  const unsigned int lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  char text[KOR_INET_ADDR_TEXT_SIZE];
  // Lookups by index and by name both write loopback's address and return non-null on success.
  ASSERT_NE(KorInetAddrIfIndexToAddr(lo, text), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_NE(KorInetAddrIfNameToAddr("lo", text), nullptr);
  EXPECT_STREQ(text, "127.0.0.1");

  // Of the four failing lookups below, exactly one line for the null output by index is expected.
  testsupport::LogCapture log;
  EXPECT_EQ(KorInetAddrIfNameToAddr("no-such-if0", text), nullptr);
  EXPECT_EQ(KorInetAddrIfIndexToAddr(0, text), nullptr);
  EXPECT_EQ(KorInetAddrIfIndexToAddr(lo, nullptr), nullptr);
  EXPECT_EQ(KorInetAddrIfNameToAddr(nullptr, text), nullptr);
  EXPECT_EQ(log.CountContaining("KorInetAddrIfIndexToAddr - addr=NULL"), 1u);

  EXPECT_EQ(KorInetAddrIsLocalHost("127.0.0.1"), 1);
  EXPECT_EQ(KorInetAddrIsLocalHost("192.0.2.77"), 0);  // documentation range
  EXPECT_EQ(KorInetAddrIsLocalHost("127.0.0.10"), 0);
  EXPECT_EQ(KorInetAddrIsLocalHost(nullptr), KOR_ERR_INVALID_ARGUMENT);
  // This machine: all of loopback, and its own addresses.
  EXPECT_TRUE(KorInetAddrIsThisMachine("127.0.0.1"));
  EXPECT_TRUE(KorInetAddrIsThisMachine("127.0.0.10"));
  EXPECT_FALSE(KorInetAddrIsThisMachine("192.0.2.77"));
  EXPECT_FALSE(KorInetAddrIsThisMachine("128.0.0.1"));
  EXPECT_FALSE(KorInetAddrIsThisMachine(nullptr));

  KorInetAddrTable table;
  ASSERT_EQ(KorInetAddrGetTable(&table), KOR_OK);
  bool found = false;
  // Entries are compared in KorInetAddr's network-order form, and the loopback address must sit on
  // the "lo" index.
  for (uint32_t i = 0; i < table.count; ++i) {
    found = found || (table.entries[i].address == KorInetAddr("127.0.0.1") &&
                      table.entries[i].ifIndex == lo);
  }
  EXPECT_TRUE(found);
  KorInetAddrFreeTable(&table);
  EXPECT_EQ(table.entries, nullptr);
}

TEST(KorInetAddr, DottedTextAndNetworkOrder) {
  char text[KOR_INET_ADDR_TEXT_SIZE];
  // KorInetNtoa returns the buffer it filled, so the round trip is compared in one expression.
  EXPECT_STREQ(KorInetNtoa(KorInetAddr("10.1.2.3"), text), "10.1.2.3");
  const uint8_t* bytes = nullptr;
  const uint32_t address = KorInetAddr("10.1.2.3");
  // Reading the 32-bit value as bytes shows network order: 10 first and 3 last on any host byte
  // order.
  bytes = reinterpret_cast<const uint8_t*>(&address);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[3], 3);
  // Three parts are not an address and give INADDR_NONE, as does null.
  EXPECT_EQ(KorInetAddr("10.1.2"), INADDR_NONE);
  EXPECT_EQ(KorInetAddr(nullptr), INADDR_NONE);
}

// ---- Sockets over loopback: a connected pair from a listener on a system-chosen port. ----

class SocketPair : public ::testing::Test {
 protected:
  // Connect runs before accept on this one thread, so accept finds the connection already queued
  // instead of blocking.
  void SetUp() override {
    listener_ = KorSocketCreateTcp();
    ASSERT_NE(listener_, nullptr);
    ASSERT_TRUE(KorSocketBind(listener_, "127.0.0.1", 0));
    ASSERT_TRUE(KorSocketListen(listener_, 0));
    char host[KOR_INET_ADDR_TEXT_SIZE];
    ASSERT_TRUE(KorSocketGetLocalAddress(listener_, host, sizeof host, &port_));
    ASSERT_STREQ(host, "127.0.0.1");
    ASSERT_NE(port_, 0);
    client_ = KorSocketCreateTcp();
    ASSERT_NE(client_, nullptr);
    ASSERT_EQ(KorSocketConnect(client_, "127.0.0.1", port_, 2000), KOR_OK);
    server_ = KorSocketAccept(listener_);
    ASSERT_NE(server_, nullptr);
  }
  // Destroy takes nullptr, so a SetUp that stopped partway still tears down without faults.
  void TearDown() override {
    KorSocketDestroy(client_);
    KorSocketDestroy(server_);
    KorSocketDestroy(listener_);
  }

  // A failing ASSERT here returns only from this helper, not from the test that called it.
  void Send(KorSocket* socket, const std::string& bytes) {
    ASSERT_EQ(KorSocketSend(socket, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), 0),
              static_cast<int32_t>(bytes.size()));
  }

  // The fixture owns all three records; port_ is the port the system chose for the listener.
  KorSocket* listener_ = nullptr;
  KorSocket* client_ = nullptr;
  KorSocket* server_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(SocketPair, AcceptedRecordHoldsThePeer) {
  char peer[KOR_INET_ADDR_TEXT_SIZE];
  // The accepted side's peer is the client, so its peer port equals the client's local port.
  EXPECT_STREQ(KorSocketGetPeerAddress(server_, peer), "127.0.0.1");
  uint16_t clientPort = 0;
  ASSERT_TRUE(KorSocketGetLocalAddress(client_, peer, sizeof peer, &clientPort));
  EXPECT_EQ(KorSocketGetPeerPort(server_), clientPort);
  EXPECT_EQ(KorSocketGetPeerPort(client_), port_);
  // Null records give fixed values: 65535 for the port, nullptr for the address, -1 for the
  // descriptor and error.
  EXPECT_EQ(KorSocketGetPeerPort(nullptr), 65535);
  EXPECT_EQ(KorSocketGetPeerAddress(nullptr, peer), nullptr);
  EXPECT_EQ(KorSocketGetFd(nullptr), -1);
  EXPECT_EQ(KorSocketGetError(nullptr), -1);
  EXPECT_EQ(KorSocketGetError(server_), 0);
}

TEST_F(SocketPair, ReceiveOf8After3ReturnsThe3) {
  Send(server_, "abc");
  uint8_t buffer[8] = {};
  // With a time-out the later wait is as long; without one it is a second.
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, 50), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
  Send(server_, "def");
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, -1), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "def");
}

TEST_F(SocketPair, ReceiveGathersPiecesAndStopsAtThePeersClose) {
  uint8_t buffer[8] = {};
  // The peer thread sends 10 bytes in three pieces and then closes.
  std::thread peer([&] {
    Send(server_, "abcd");
    Send(server_, "efgh");
    Send(server_, "ij");
    KorSocketClose(server_);
  });
  // The pieces arrive within the later wait, so the 8-byte buffer is filled from the first two.
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, -1), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
  peer.join();
  // After the join the peer has closed: the last 2 bytes come back, then every receive returns 0
  // for end of stream, timed or not.
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, -1), 2);
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, -1), 0);
  EXPECT_EQ(KorSocketReceive(client_, buffer, 8, 0, 50), 0);
}

TEST_F(SocketPair, NothingWithinTheTimeOutIs38) {
  uint8_t buffer[4];
  // Nothing was sent, so both calls end with KOR_ERR_RECEIVE_TIMEOUT after 20 ms.
  EXPECT_EQ(KorSocketReceive(client_, buffer, 4, 0, 20), KOR_ERR_RECEIVE_TIMEOUT);
  EXPECT_EQ(KorSocketPeek(client_, buffer, 4, 20), KOR_ERR_RECEIVE_TIMEOUT);
}

TEST_F(SocketPair, PeekSeesTheHeadOnceWhateverThePieces) {
  uint8_t head[4] = {};
  Send(server_, "\x01\x02");
  std::thread late([&] { Send(server_, std::string("\x03\x04\x05", 3)); });
  // Whether the second piece came yet or not, the head is the stream's first bytes.
  const int32_t got = KorSocketPeek(client_, head, 4, 2000);
  late.join();
  ASSERT_GE(got, 2);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(head[1], 2);
  if (got == 4) {
    EXPECT_EQ(head[2], 3);
    EXPECT_EQ(head[3], 4);
  }
  // A peek consumes nothing.
  EXPECT_EQ(KorSocketPeek(client_, head, 4, 2000), 4);
  EXPECT_EQ(std::memcmp(head, "\x01\x02\x03\x04", 4), 0);
  uint8_t all[5] = {};
  EXPECT_EQ(KorSocketReceive(client_, all, 5, 0, 2000), 5);
  EXPECT_EQ(std::memcmp(all, "\x01\x02\x03\x04\x05", 5), 0);
}

TEST_F(SocketPair, PeekWaitsForTheRestOfTheHead) {
  uint8_t head[4] = {};
  Send(server_, "\x0a");
  std::thread rest([&] {
    // The peek is waiting for the rest (or will find it at once): either way 4 bytes.
    Send(server_, std::string("\x0b\x0c\x0d", 3));
  });
  // With no time-out the peek returns only when 4 bytes are present, after the other thread's 3
  // arrive.
  EXPECT_EQ(KorSocketPeek(client_, head, 4, -1), 4);
  rest.join();
  EXPECT_EQ(std::memcmp(head, "\x0a\x0b\x0c\x0d", 4), 0);
}

TEST_F(SocketPair, ShutdownFromAnotherThreadEndsAWaitWithoutTimeOut) {
  uint8_t buffer[4];
  // Both start at 99, so a call that never returned cannot pass as 0.
  int32_t received = 99;
  int32_t peeked = 99;
  std::thread waiter([&] {
    received = KorSocketReceive(server_, buffer, 4, 0, -1);
    peeked = KorSocketPeek(server_, buffer, 4, -1);
  });
  // Whether the waiter is already blocked or not yet in Receive, both its calls are expected to
  // return 0.
  KorSocketShutdown(server_);
  waiter.join();
  EXPECT_EQ(received, 0);
  EXPECT_EQ(peeked, 0);
  EXPECT_GE(KorSocketGetFd(server_), 0);  // still the owner's to close
  KorSocketClose(server_);
  EXPECT_EQ(KorSocketGetFd(server_), -1);
  // A closed record fails with KOR_ERR_RECEIVE, not a time-out.
  EXPECT_EQ(KorSocketReceive(server_, buffer, 4, 0, 10), KOR_ERR_RECEIVE);
}

TEST_F(SocketPair, SendToAClosedPeerFailsWithoutASignal) {
  KorSocketClose(server_);
  testsupport::StillClock clock;  // no line an earlier test logged holds this one back
  testsupport::LogCapture log;
  const std::string block(64 * 1024, 'x');
  int32_t result = 0;
  // The first sends may still be taken before the peer's reset comes back.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    result = KorSocketSend(client_, reinterpret_cast<const uint8_t*>(block.data()),
                           static_cast<uint32_t>(block.size()), 0);
  }
  EXPECT_EQ(result, KOR_ERR_SEND);
  // EPIPE or ECONNRESET depends on whether the peer's reset has arrived before the failing send.
  EXPECT_TRUE(KorSocketGetError(client_) == EPIPE || KorSocketGetError(client_) == ECONNRESET)
      << KorSocketGetError(client_);
  EXPECT_GE(log.CountContaining("sendto - errno="), 1u);
}

TEST_F(SocketPair, CloseDiscardsWhatThePeerSentAndKeepsTheRecord) {
  // The 1000 bytes are never read, so Close runs with unread data pending on the server side.
  Send(client_, std::string(1000, 'y'));
  KorSocketClose(server_);
  EXPECT_EQ(KorSocketGetFd(server_), -1);
  KorSocketClose(server_);  // again: nothing
  // Reopened, the record is a fresh socket.
  ASSERT_EQ(KorSocketOpen(server_), server_);
  EXPECT_GE(KorSocketGetFd(server_), 0);
}

// "localhost" is refused as an argument, because only dotted text is accepted; port 0 and a null
// address are refused too.
TEST(KorSocket, ConnectRefusals) {
  testsupport::StillClock clock;  // no line an earlier test logged holds these back
  testsupport::LogCapture log;
  // A port nobody listens on.
  const uint16_t freePort = testsupport::FreeLoopbackPort();

  const struct {
    const char* name;
    const char* address;
    uint16_t port;
    int32_t timeoutMs;
    int32_t result;
  } kCases[] = {
      {"refused, timed", "127.0.0.1", freePort, 2000, KOR_ERR_CONNECT},
      {"refused, blocking", "127.0.0.1", freePort, -1, KOR_ERR_CONNECT},
      {"port 0", "127.0.0.1", 0, 2000, KOR_ERR_INVALID_ARGUMENT},
      {"no address", nullptr, 1, 2000, KOR_ERR_INVALID_ARGUMENT},
      {"not dotted", "localhost", 1, 2000, KOR_ERR_INVALID_ARGUMENT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KorSocket* socket = KorSocketCreateTcp();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(KorSocketConnect(socket, c.address, c.port, c.timeoutMs), c.result);
    if (c.result == KOR_ERR_CONNECT) {
      // GetError keeps the errno of the failed connect.
      EXPECT_EQ(KorSocketGetError(socket), ECONNREFUSED);
    }
    KorSocketDestroy(socket);
  }
  EXPECT_EQ(KorSocketConnect(nullptr, "127.0.0.1", 1, 10), KOR_ERR_INVALID_ARGUMENT);
  // The line names freePort, so only the two refused cases, timed and blocking, can match, one
  // line each.
  EXPECT_EQ(log.CountContaining("connect 127.0.0.1:" + std::to_string(freePort) + " - errno="),
            2u);
}

// Failures a peer can cause once a call (a target that is down, a caller that reset its
// connection before its reply) log a line a second, with the count left out, not one
// each. The clock stands still.
TEST_F(SocketPair, FailuresAPeerCausesAtWillLogOnceASecond) {
  // The peer resets; the client's sends fail from then on (its first ones may still go).
  ASSERT_TRUE(KorSocketSetLinger(server_, 1, 0));
  // Linger on with zero time makes Close abort the connection with a reset, so the client's sends
  // soon fail.
  KorSocketClose(server_);
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 100; ++i) {
    // Raw send with MSG_NOSIGNAL drains the client without KorSocketSend, so none of these
    // failures add to the counts below.
    if (::send(KorSocketGetFd(client_), block.data(), block.size(), MSG_NOSIGNAL) < 0) break;
  }
  // A port nobody listens on.
  const uint16_t freePort = testsupport::FreeLoopbackPort();
  // Each call makes, connects and destroys a fresh socket, returning only the connect result.
  const auto connect = [freePort](int32_t timeoutMs) {
    KorSocket* socket = KorSocketCreateTcp();
    const int32_t result = KorSocketConnect(socket, "127.0.0.1", freePort, timeoutMs);
    KorSocketDestroy(socket);
    return result;
  };
  const std::string refused = "connect 127.0.0.1:" + std::to_string(freePort) + " - errno=";
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t result;
    std::string line;
  } kCases[] = {
      {"connect refused, timed", [&] { return connect(2000); }, KOR_ERR_CONNECT, refused},
      {"connect refused, blocking", [&] { return connect(-1); }, KOR_ERR_CONNECT, refused},
      {"send after the peer's reset",
       [&] {
         return KorSocketSend(client_, reinterpret_cast<const uint8_t*>(block.data()),
                              static_cast<uint32_t>(block.size()), 0);
       },
       KOR_ERR_SEND, "sendto - errno="},
  };
  testsupport::StillClock clock;
  constexpr int kCalls = 100;
  // Each case gets its own capture: 100 failing calls log one line, and after one second a further
  // call logs a second line.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    for (int i = 0; i < kCalls; ++i) ASSERT_EQ(c.call(), c.result) << i;
    EXPECT_EQ(log.CountContaining(c.line), 1u);
    KorClockAdvance(1000);
    ASSERT_EQ(c.call(), c.result);
    EXPECT_EQ(log.CountContaining(c.line), 2u);
    // The first of the 100 calls logged and the other 99 were held back, so the line reads "99
    // more since the last line".
    EXPECT_EQ(log.CountContaining(std::to_string(kCalls - 1) + " more since the last line"), 1u);
  }
}

TEST(KorSocket, BindFailuresAreLoggedAndKept) {
  testsupport::LogCapture log;
  KorSocket* first = KorSocketCreateTcp();
  KorSocket* second = KorSocketCreateTcp();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(KorSocketBind(first, "127.0.0.1", 0));
  ASSERT_TRUE(KorSocketListen(first, 5));
  uint16_t port = 0;
  // A null host buffer with size 0 is accepted when only the port is wanted.
  ASSERT_TRUE(KorSocketGetLocalAddress(first, nullptr, 0, &port));
  // The listener holds the port, so the second bind fails and keeps EADDRINUSE for GetError.
  EXPECT_FALSE(KorSocketBind(second, "127.0.0.1", port));
  EXPECT_EQ(KorSocketGetError(second), EADDRINUSE);
  EXPECT_EQ(log.CountContaining("bind(127.0.0.1:" + std::to_string(port) + ") - errno="), 1u);
  // A port in use names the cause and the fix.
  EXPECT_EQ(log.CountContaining("another program listens on this port; stop it, or give this "
                                "process another port (NetworkParam in its kor.conf)"),
            1u);
  // Text that is not an address makes bind fail; no log line is checked for it.
  EXPECT_FALSE(KorSocketBind(second, "not-an-address", 1));
  KorSocketDestroy(first);
  KorSocketDestroy(second);
}

TEST(KorSocket, DatagramLargerThanTheBufferReadsAsFull) {
  KorSocket* receiver = KorSocketCreateUdp();
  KorSocket* sender = KorSocketCreateUdp();
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(sender, nullptr);
  ASSERT_TRUE(KorSocketBind(receiver, "127.0.0.1", 0));
  uint16_t port = 0;
  ASSERT_TRUE(KorSocketGetLocalAddress(receiver, nullptr, 0, &port));
  const std::string datagram = "0123456789";
  ASSERT_EQ(KorSocketSendTo(sender, reinterpret_cast<const uint8_t*>(datagram.data()), 10, 0,
                            "127.0.0.1", port),
            10);
  uint8_t buffer[4] = {};
  char from[KOR_INET_ADDR_TEXT_SIZE] = "";
  uint16_t fromPort = 0;
  // PeekFrom fills only 4 of the 10 bytes and reports the sender's address and port while leaving
  // the datagram queued.
  EXPECT_EQ(KorSocketPeekFrom(receiver, buffer, 4, from, sizeof from, &fromPort, 2000), 4);
  EXPECT_STREQ(from, "127.0.0.1");
  uint16_t senderPort = 0;
  ASSERT_TRUE(KorSocketGetLocalAddress(sender, nullptr, 0, &senderPort));
  EXPECT_EQ(fromPort, senderPort);
  // Receive takes the same datagram; its first 4 bytes fill the buffer.
  EXPECT_EQ(KorSocketReceive(receiver, buffer, 4, 0, 2000), 4);
  EXPECT_EQ(std::memcmp(buffer, "0123", 4), 0);
  // The rest of that datagram is gone with it.
  EXPECT_EQ(KorSocketReceive(receiver, buffer, 4, 0, 20), KOR_ERR_RECEIVE_TIMEOUT);
  KorSocketDestroy(receiver);
  KorSocketDestroy(sender);
}

TEST(KorSocket, NullArgumentsAreRefused) {
  uint8_t buffer[4];
  EXPECT_EQ(KorSocketReceive(nullptr, buffer, 4, 0, 0), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorSocketPeek(nullptr, buffer, 4, 0), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorSocketSend(nullptr, buffer, 4, 0), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorSocketPoll(nullptr, 0, 0, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(KorSocketBind(nullptr, nullptr, 0));
  EXPECT_FALSE(KorSocketListen(nullptr, 1));
  EXPECT_EQ(KorSocketAccept(nullptr), nullptr);
  EXPECT_FALSE(KorSocketSetNoDelay(nullptr, 1));
  KorSocketClose(nullptr);
  KorSocketDestroy(nullptr);
  KorSocketShutdown(nullptr);
  // Startup returns KOR_OK here and is paired with Cleanup.
  EXPECT_EQ(KorSocketStartup(), KOR_OK);
  KorSocketCleanup();
}

}  // namespace
