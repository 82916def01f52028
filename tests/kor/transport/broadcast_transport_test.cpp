/*
 * Checks the broadcast transport on loopback. KorBroadcastAddressOf turns a "host[/prefix]:port"
 * parameter into host and broadcast text. The fixture copies the shipped configuration files into
 * a folder, adds a free UDP port as BroadcastPort in kor.conf, and creates the runtime from them.
 * Each test then makes transports with Make, starts them, and drives send, peek, receive and stop.
 * TearDown destroys every transport it made before shutting the runtime down. The tests outside
 * the fixture cover a start with no runtime and the swap of the factory.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_socket.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/transport/broadcast/broadcast.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

// Copied into each fixture's folder so the runtime starts from the shipped configuration.
const char* const kShippedFiles[] = {"kor.conf",  "objects.local", "name.ini",
                                     "class.ini", "network.ini",   "key.ini"};

std::string ReadShipped(const std::string& name) {
  std::ifstream in(std::string(GUI_SOURCE_DIR) + "/resources/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port no one uses on loopback now, for the broadcast port of one test.
uint16_t FreeUdpPort() {
  KorSocket* socket = KorSocketCreateUdp();
  uint16_t port = 0;
  char address[KOR_INET_ADDR_TEXT_SIZE];
  if (socket != nullptr && KorSocketBind(socket, "127.0.0.1", 0)) {
    KorSocketGetLocalAddress(socket, address, sizeof address, &port);
  }
  KorSocketDestroy(socket);
  return port;
}

TEST(BroadcastAddress, FollowsThePrefixOrTheAddressClass) {
  const struct {
    const char* parameter;
    int32_t result;
    const char* host;
    const char* broadcast;
  } kCases[] = {
      {"192.168.3.20/24:5000", KOR_OK, "192.168.3.20", "192.168.3.255"},
      {"172.20.1.5:5000", KOR_OK, "172.20.1.5", "172.20.255.255"},
      {"10.1.2.3:1", KOR_OK, "10.1.2.3", "10.255.255.255"},
      {"192.168.3.20:0", KOR_OK, "192.168.3.20", "192.168.3.255"},
      {"127.0.0.1:5000", KOR_OK, "127.0.0.1", "127.255.255.255"},
      {"127.10.0.1/16:5000", KOR_OK, "127.10.0.1", "127.10.255.255"},
      {"10.1.2.3/30:7", KOR_OK, "10.1.2.3", "10.1.2.3"},
      {"0.0.0.0:5000", KOR_ERR_FORMAT, nullptr, nullptr},
      {"127.0.0.1", KOR_ERR_FORMAT, nullptr, nullptr},
      {"127.0.0.1/33:5", KOR_ERR_RANGE, nullptr, nullptr},
      {"no-such-interface-x:5", KOR_ERR_SOCKET, nullptr, nullptr},
  };
  testsupport::LogCapture log;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameter);
    char host[KOR_INET_ADDR_TEXT_SIZE] = {};
    char broadcast[KOR_INET_ADDR_TEXT_SIZE] = {};
    EXPECT_EQ(KorBroadcastAddressOf(c.parameter, host, broadcast), c.result);
    if (c.host != nullptr) {
      EXPECT_STREQ(host, c.host);
      EXPECT_STREQ(broadcast, c.broadcast);
    }
  }
}

// Transports need a running runtime (its configuration names the broadcast port); the
// runtime itself runs without broadcast naming so the test owns every socket.
class BroadcastTransport : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    // The port is chosen before the files are written because kor.conf must name it.
    port_ = FreeUdpPort();
    ASSERT_NE(port_, 0);
    for (const char* name : kShippedFiles) {
      std::string content = ReadShipped(name);
      if (std::string(name) == "kor.conf") {
        content += "\nBroadcastPort=" + std::to_string(port_) + "\n";
      }
      dir_.Write(name, content);
    }
    configPath_ = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = configPath_.c_str();
    start.folder = dir_.path().c_str();
    Korrt* handle = nullptr;
    const int32_t result = KorRuntimeCreate(&start, &handle);
    // KOR_ERR_NO_KEY is accepted: the runtime is still created without a key.
    ASSERT_TRUE(result == KOR_OK || result == KOR_ERR_NO_KEY) << result;
  }
  void TearDown() override {
    // Transports go before the runtime shuts down.
    for (KorBroadcastTransport* transport : made_) transport->destroy(transport);
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
    SecretsFixture::TearDown();
  }

  // The parameter is copied with snprintf, so it is cut to the field's size; the transport is kept
  // in made_ for TearDown.
  KorBroadcastTransport* Make(uint32_t networkType, const std::string& parameter) {
    KorBroadcastTransport* transport = KorBroadcastTransportCreate();
    EXPECT_NE(transport, nullptr);
    if (transport == nullptr) return nullptr;
    transport->networkType = networkType;
    std::snprintf(transport->parameter, sizeof transport->parameter, "%s", parameter.c_str());
    made_.push_back(transport);
    return transport;
  }

  uint16_t port_ = 0;
  std::string configPath_;
  std::vector<KorBroadcastTransport*> made_;
};

TEST_F(BroadcastTransport, RegistrationInstallsTheBuiltInFactoryForBothTypes) {
  // Both network types map to the same built-in factory.
  EXPECT_EQ(KorBroadcastFactoryFind(KOR_NETWORK_TCP), &KorBroadcastTransportCreate);
  EXPECT_EQ(KorBroadcastFactoryFind(KOR_NETWORK_UDP), &KorBroadcastTransportCreate);
}

TEST_F(BroadcastTransport, OwnDatagramReadsAsNothingAndAnotherSendersIsDelivered) {
  // Same host, different ports; both listen on the fixture's broadcast port, each with a sender
  // port of its own.
  KorBroadcastTransport* first = Make(KOR_NETWORK_TCP, "127.0.0.1:5000");
  KorBroadcastTransport* second = Make(KOR_NETWORK_TCP, "127.0.0.1:5001");
  ASSERT_EQ(first->start(first), KOR_OK);
  ASSERT_EQ(second->start(second), KOR_OK);
  // No prefix and a 127 address, so the class gives /8.
  EXPECT_STREQ(first->endpoint.broadcastAddress, "127.255.255.255");
  EXPECT_EQ(first->endpoint.port, port_);
  EXPECT_NE(first->endpoint.senderPort, 0);
  EXPECT_NE(first->endpoint.senderPort, second->endpoint.senderPort);

  const uint8_t datagram[] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(first->send(first, datagram, sizeof datagram), static_cast<int32_t>(sizeof datagram));
  uint8_t buffer[64] = {};
  // Both receivers hear it; the sender's own reads as nothing, after a peek that shows it.
  EXPECT_EQ(first->peek(first, buffer, 4), static_cast<int32_t>(sizeof datagram));
  EXPECT_EQ(first->receive(first, buffer, sizeof buffer), 0);
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(second->receive(second, buffer, sizeof buffer), static_cast<int32_t>(sizeof datagram));
  EXPECT_EQ(std::memcmp(buffer, datagram, sizeof datagram), 0);
}

TEST_F(BroadcastTransport, ALongerDatagramReportsItsWholeLength) {
  KorBroadcastTransport* sender = Make(KOR_NETWORK_TCP, "127.0.0.1:5000");
  KorBroadcastTransport* receiver = Make(KOR_NETWORK_TCP, "127.0.0.1:5001");
  ASSERT_EQ(sender->start(sender), KOR_OK);
  ASSERT_EQ(receiver->start(receiver), KOR_OK);
  uint8_t datagram[100];
  for (size_t i = 0; i < sizeof datagram; ++i) datagram[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(sender->send(sender, datagram, sizeof datagram), 100);
  uint8_t buffer[10] = {};
  // Only 10 bytes fit, yet receive reports the datagram's whole 100; the first 10 are copied.
  EXPECT_EQ(receiver->receive(receiver, buffer, sizeof buffer), 100);
  EXPECT_EQ(std::memcmp(buffer, datagram, sizeof buffer), 0);
}

TEST_F(BroadcastTransport, AnEmptyDatagramPeeksAsNothingUntilItIsTaken) {
  KorBroadcastTransport* receiver = Make(KOR_NETWORK_TCP, "127.0.0.1:5001");
  ASSERT_EQ(receiver->start(receiver), KOR_OK);
  KorSocket* peer = KorSocketCreateUdp();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(KorSocketSetBroadcast(peer, 1));
  const uint8_t next[] = {9, 8, 7};
  // Sent straight from the socket: the send loop has no piece to send for 0 bytes.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  inet_pton(AF_INET, receiver->endpoint.broadcastAddress, &to.sin_addr);
  ASSERT_EQ(::sendto(KorSocketGetFd(peer), next, 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            0);
  ASSERT_EQ(KorSocketSendTo(peer, next, sizeof next, 0, receiver->endpoint.broadcastAddress, port_),
            static_cast<int32_t>(sizeof next));
  uint8_t buffer[8] = {};
  // The empty datagram, queued first, peeks as 0 and stays queued until a receive takes it; only
  // then does the 3-byte one show.
  EXPECT_EQ(receiver->peek(receiver, buffer, sizeof buffer), 0);
  EXPECT_EQ(receiver->peek(receiver, buffer, sizeof buffer), 0);  // still there
  EXPECT_EQ(receiver->receive(receiver, buffer, sizeof buffer), 0);
  EXPECT_EQ(receiver->peek(receiver, buffer, sizeof buffer), static_cast<int32_t>(sizeof next));
  EXPECT_EQ(receiver->receive(receiver, buffer, sizeof buffer), static_cast<int32_t>(sizeof next));
  EXPECT_EQ(std::memcmp(buffer, next, sizeof next), 0);
  KorSocketDestroy(peer);
}

TEST_F(BroadcastTransport, NoSecondTransportOnTheHostOfAUdpOne) {
  KorBroadcastTransport* udp = Make(KOR_NETWORK_UDP, "127.0.0.1:5000");
  KorBroadcastTransport* tcp = Make(KOR_NETWORK_TCP, "127.0.0.1/8:6000");
  KorBroadcastTransport* elsewhere = Make(KOR_NETWORK_TCP, "127.0.0.2:6000");
  testsupport::LogCapture log;
  ASSERT_EQ(udp->start(udp), KOR_OK);
  EXPECT_EQ(tcp->start(tcp), KOR_ERR_EXISTS);
  EXPECT_EQ(tcp->endpoint.started, 0);
  EXPECT_EQ(elsewhere->start(elsewhere), KOR_OK);
  // Once the udp one stops, its host is free again.
  EXPECT_EQ(udp->stop(udp), KOR_OK);
  EXPECT_EQ(tcp->start(tcp), KOR_OK);
}

TEST_F(BroadcastTransport, RefusesTheAnyAddressAndWorksOnlyWhenStarted) {
  KorBroadcastTransport* any = Make(KOR_NETWORK_TCP, "0.0.0.0:5000");
  testsupport::LogCapture log;
  // The any address is refused at start and logged once.
  EXPECT_EQ(any->start(any), KOR_ERR_FORMAT);
  EXPECT_EQ(log.CountContaining("Address 0.0.0.0 not allowed."), 1u);
  const uint8_t byte = 0;
  // Never started: send is refused, and receive and peek read as nothing.
  EXPECT_EQ(any->send(any, &byte, 1), KOR_ERR_INVALID_ARGUMENT);
  uint8_t buffer[4];
  EXPECT_EQ(any->receive(any, buffer, sizeof buffer), 0);
  EXPECT_EQ(any->peek(any, buffer, sizeof buffer), 0);
}

TEST_F(BroadcastTransport, StopReleasesAWaitingReceive) {
  KorBroadcastTransport* transport = Make(KOR_NETWORK_TCP, "127.0.0.1:5000");
  ASSERT_EQ(transport->start(transport), KOR_OK);
  int32_t result = -100;
  std::thread waiter([&] {
    uint8_t buffer[16];
    result = transport->receive(transport, buffer, sizeof buffer);
  });
  // Whether the receive is already waiting or not, it must end with 0.
  EXPECT_EQ(transport->stop(transport), KOR_OK);
  waiter.join();
  EXPECT_EQ(result, 0);
  // Stop clears both sockets of the endpoint.
  EXPECT_EQ(transport->endpoint.receiver, nullptr);
  EXPECT_EQ(transport->endpoint.sender, nullptr);
}

TEST(BroadcastTransportAlone, NeedsARuntime) {
  KorBroadcastTransport* transport = KorBroadcastTransportCreate();
  ASSERT_NE(transport, nullptr);
  std::snprintf(transport->parameter, sizeof transport->parameter, "127.0.0.1:5000");
  // No runtime, so there is no broadcast port to use.
  EXPECT_EQ(transport->start(transport), KOR_ERR_NOT_READY);
  transport->destroy(transport);
}

TEST(BroadcastTransportAlone, TheTestFactoryReplacesTheBuiltInOne) {
  EXPECT_EQ(KorBroadcastFactoryInUse(), &KorBroadcastTransportCreate);
  KorBroadcastFactory other = []() -> KorBroadcastTransport* { return nullptr; };
  // A lambda without captures converts to the factory pointer; passing nullptr restores the
  // built-in one.
  KorBroadcastSetTestFactory(other);
  EXPECT_EQ(KorBroadcastFactoryInUse(), other);
  KorBroadcastSetTestFactory(nullptr);
  EXPECT_EQ(KorBroadcastFactoryInUse(), &KorBroadcastTransportCreate);
}

}  // namespace
