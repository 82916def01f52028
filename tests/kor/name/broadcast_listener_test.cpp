// The broadcast listener on real sockets: a runtime with broadcast naming on 127.0.0.1
// (its own broadcast port) and a peer that sends to 127.255.255.255 whatever a LAN may
// carry. Whatever came before, a valid BIND must still reach the name table, and the
// listener must wait, not spin.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_naming.h"
#include "kor/src/name/name_resolver.h"
#include "tests/support/broadcast_packets.h"
#include "tests/support/free_port.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The built-in transport with its peeks counted: a listener that spins peeks without end.
std::atomic<uint64_t> gPeeks{0};
int32_t (*gBuiltInPeek)(KorBroadcastTransport*, uint8_t*, uint32_t) = nullptr;

int32_t CountedPeek(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) {
  ++gPeeks;
  return gBuiltInPeek(transport, buffer, length);
}

KorBroadcastTransport* CountingTransport() {
  KorBroadcastTransport* transport = KorBroadcastTransportCreate();
  if (transport != nullptr) {
    gBuiltInPeek = transport->peek;
    transport->peek = CountedPeek;
  }
  return transport;
}

Bytes Bind(const std::string& name) {
  return testsupport::BroadcastPacket(
      KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK,
      testsupport::BroadcastTexts({name + "=tcp,127.0.0.9:7000,20300101000000000"}));
}

class BroadcastListener : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    port_ = testsupport::FreeLoopbackPort(SOCK_DGRAM);
    ASSERT_NE(port_, 0);
    dir_.Write("kor.conf",
               "NetworkType=tcp\nNetworkParam=127.0.0.1:5101\n"
               "ServerModel=Concurrent\nEnableBroadcast=1\nEnableStartupBind=0\n"
               "EnableStartupDiscover=0\nDynamicCipher=0\nKeySettingSource=key.ini\n"
               "BroadcastPort=" +
                   std::to_string(port_) + "\n");
    for (const char* name : {"objects.local", "name.ini", "class.ini", "network.ini", "key.ini"}) {
      dir_.Write(name, "");
    }
    const std::string config = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = config.c_str();
    start.folder = dir_.path().c_str();
    KorBroadcastSetTestFactory(CountingTransport);
    const int32_t result = KorRuntimeCreate(&start, &handle_);
    KorBroadcastSetTestFactory(nullptr);
    ASSERT_TRUE(result == KOR_OK || result == KOR_ERR_NO_KEY) << result;
    ASSERT_NE(handle_, nullptr);
    peer_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer_, 0);
    const int on = 1;
    ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
    SecretsFixture::TearDown();
  }

  void Send(const Bytes& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(0x7FFFFFFFu);  // 127.255.255.255
    ASSERT_EQ(::sendto(peer_, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
  }

  // Sends a valid BIND of name (again every 200 ms: a flood may have filled the receive
  // buffer) until its record is held; false when it is not within 20 s.
  bool BindReachesTheTable(const std::string& name) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      Send(Bind(name));
      for (int i = 0; i < 20; ++i) {
        if (void* record = KorNameGetRecord(KOR_NAMETYPE_NETWORK, name.c_str())) {
          KorFree(record);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return false;
  }

  // Peeks of the listener over one second of nothing to read: a waiting listener makes
  // none, a spinning one millions.
  static uint64_t PeeksWhileIdle() {
    const uint64_t before = gPeeks.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return gPeeks.load() - before;
  }

  uint16_t port_ = 0;
  int peer_ = -1;
  Korrt* handle_ = nullptr;
};

TEST_F(BroadcastListener, AnEmptyDatagramIsTakenAndTheNextBindHandled) {
  Send({});
  EXPECT_TRUE(BindReachesTheTable("after-empty"));
  EXPECT_LT(PeeksWhileIdle(), 100u);
}

TEST_F(BroadcastListener, BadInputIsDroppedAndAValidBindStillHandled) {
  Bytes oversized = Bind("never");
  oversized[0] = 0x7F;  // announces about 2 GB
  Bytes longerThanAnnounced = Bind("never");
  longerThanAnnounced.resize(60000, 0xAB);  // above what the announced length reads
  const struct {
    const char* what;
    std::function<void()> send;
  } kCases[] = {
      {"empty", [this] { Send({}); }},
      {"one byte", [this] { Send({0}); }},
      {"three bytes",
       [this] {
         Send({0, 0, 40});
       }},
      {"announced length far above the limit", [&] { Send(oversized); }},
      {"datagram above the read size", [&] { Send(longerThanAnnounced); }},
      {"endless stream of junk",
       [this] {
         for (uint32_t i = 0; i < 3000; ++i) {
           Bytes junk(i % 40, static_cast<uint8_t>(i));
           if (junk.size() >= 4) junk[3] = static_cast<uint8_t>(i % 7);  // a short length
           Send(junk);
         }
       }},
      // Its own DISCOVER comes back to the runtime: read as nothing and not answered.
      {"own datagram", [this] { EXPECT_EQ(handle_->KorrtBroadcastSend(), 0); }},
  };
  testsupport::LogCapture log;
  int i = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    c.send();
    EXPECT_TRUE(BindReachesTheTable("valid" + std::to_string(i++)));
  }
  EXPECT_EQ(KorNameGetRecord(KOR_NAMETYPE_NETWORK, "never"), nullptr);
  EXPECT_LT(PeeksWhileIdle(), 100u);
}

}  // namespace
