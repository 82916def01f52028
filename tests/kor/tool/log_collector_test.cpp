// The log collector and receiver in one process: receivers registered as local objects
// get the records through the collector's thread exactly as remote ones do (a notify
// per record), so what reaches them, in what order, and what stays queued can be
// checked without a network. A peer's registration is checked through an agent on a
// socket pair, each caller in a session of its own.
#include "kor/src/tool/korti_log_collector.h"
#include "kor/src/tool/korti_log_receiver.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/reserved_objects.h"
#include "kor/src/tool/korti.h"
#include "kor/src/util/kor_log.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;

constexpr char kCollector[] = "collector";
// Generous bound of every wait; the verdicts never depend on it.
constexpr auto kWait = std::chrono::seconds(30);

struct Received {
  int32_t level = 0;
  std::string message;
  std::string module;
  std::string file;
  int32_t line = 0;
};

// What one receiver was sent. The handler of the receiver "gate" holds the collector's
// thread at a record whose message is "hold" until Release.
class Sink {
 public:
  static void Handle(KortiLogReceiver* receiver, const KorLogRecord* record) {
    auto* sink = static_cast<Sink*>(receiver->context());
    std::unique_lock<std::mutex> lock(sink->mutex_);
    sink->records_.push_back(
        {record->level, record->message, record->module, record->file, record->line});
    sink->changed_.notify_all();
    if (sink->holds_ && std::string(record->message) == "hold") {
      sink->held_ = true;
      sink->changed_.wait(lock, [sink] { return sink->released_; });
    }
  }

  // Waits until a record with the message came; false when it did not in time.
  bool WaitFor(const std::string& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      for (const Received& r : records_) {
        if (r.message == message) return true;
      }
      return false;
    });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // The messages that start with the prefix, in arrival order.
  std::vector<std::string> Messages(const std::string& prefix = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Received& r : records_) {
      if (r.message.rfind(prefix, 0) == 0) out.push_back(r.message);
    }
    return out;
  }
  std::vector<Received> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void HoldAtHold() { holds_ = true; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> records_;
  bool holds_ = false;
  bool held_ = false;
  bool released_ = false;
};

// A receiver of this process with its sink.
struct Listener {
  Listener(const char* name, int32_t wanted) {
    object = dynamic_cast<KortiLogReceiver*>(
        KorNewInstance(KortiLogReceiverClass(), name, {}));
    EXPECT_NE(object, nullptr);
    if (std::string(name) == "gate") sink.HoldAtHold();
    if (object != nullptr) object->SetHandler(Sink::Handle, &sink);
    level = wanted;
  }
  // After the collector's thread is gone: it may be inside the handler until then.
  ~Listener() {
    if (object != nullptr) {
      unregisterLocalObject(object);
      KorObjectRelease(object);
    }
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  KortiLogReceiver* object = nullptr;
  int32_t level = 0;
  Sink sink;
};

// A loopback port nobody listens on now.
std::string ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    port = ntohs(local.sin_port);
  }
  ::close(fd);
  return std::to_string(port);
}

// A runtime whose log collector is "collector", a local object of its class, and whose
// receivers r2, r4, gate and watch are local objects of the receiver class (objects.local
// and class.ini of their own).
class LogCollectorTest : public ServingFixture {
 protected:
  void Start(const std::string& settings = "EnableEncryption=1\n") {
    dir_.Write("logclass.ini",
               "srv=SrvClass\nevents=SrvClass\ncollector=KortiLogCollector\n"
               "r2=KortiLogReceiver\nr4=KortiLogReceiver\ngate=KortiLogReceiver\n"
               "watch=KortiLogReceiver\n");
    dir_.Write("logobjects.local", "srv\nevents\ncollector\nr2\nr4\ngate\nwatch\n");
    StartRuntime(
        "ClassSettingSource=logclass.ini\nLocalObjectsSource=logobjects.local\n"
        "LogCollectorName=collector\n" + settings);
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
    collector_ = KortiGetLogCollector();
    ASSERT_NE(collector_, nullptr);
    ASSERT_STREQ(collector_->getName(), kCollector);
  }
  void TearDown() override {
    LogSetConsole(true);
    // An unreleased hold would keep the collector's thread, which the shutdown joins.
    for (const auto& listener : listeners_) listener->sink.Release();
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
    listeners_.clear();
    // Receivers that never unregistered keep their names reserved in the process.
    KorReservedObjectReset();
    ServingFixture::TearDown();
  }

  // A receiver that lives until the runtime is down.
  Listener& Make(const char* name, int32_t level) {
    listeners_.push_back(std::make_unique<Listener>(name, level));
    return *listeners_.back();
  }
  int32_t Register(Listener& listener) {
    return collector_->RegisterReceiverClient(listener.object, listener.level);
  }

  KortiLogCollector* collector_ = nullptr;
  std::vector<std::unique_ptr<Listener>> listeners_;
};

TEST_F(LogCollectorTest, EachReceiverGetsTheRecordsItsLevelAdmits) {
  Start();
  Listener& r2 = Make("r2", KOR_LOG_WARNING);
  Listener& r4 = Make("r4", KOR_LOG_DEBUG);
  ASSERT_EQ(Register(r2), KOR_OK);
  ASSERT_EQ(Register(r4), KOR_OK);
  EXPECT_EQ(collector_->receiverCount(), 2);
  KOR_LOG(KOR_LOG_ERROR, "t error");
  const int32_t errorLine = __LINE__ - 1;
  KOR_LOG(KOR_LOG_WARNING, "t warning");
  KOR_LOG(KOR_LOG_INFO, "t info");
  KOR_LOG(KOR_LOG_DEBUG, "t debug");
  KOR_LOG(KOR_LOG_ERROR, "t end");
  ASSERT_TRUE(r2.sink.WaitFor("t end"));
  ASSERT_TRUE(r4.sink.WaitFor("t end"));
  EXPECT_EQ(r2.sink.Messages("t "),
            (std::vector<std::string>{"t error", "t warning", "t end"}));
  EXPECT_EQ(r4.sink.Messages("t "),
            (std::vector<std::string>{"t error", "t warning", "t info", "t debug", "t end"}));
  // The record's fields as written, through the wire form.
  for (const Received& r : r2.sink.Records()) {
    if (r.message != "t error") continue;
    EXPECT_EQ(r.level, KOR_LOG_ERROR);
    EXPECT_EQ(r.module, "KOR");
    EXPECT_EQ(r.file, "log_collector_test.cpp");
    EXPECT_EQ(r.line, errorLine);
  }
  EXPECT_EQ(collector_->UnregisterReceiverClient(r2.object), KOR_OK);
  EXPECT_EQ(collector_->UnregisterReceiverClient(r4.object), KOR_OK);
}

TEST_F(LogCollectorTest, RegisteringANameAgainChangesItsLevel) {
  Start();
  Listener& r2 = Make("r2", KOR_LOG_WARNING);
  ASSERT_EQ(Register(r2), KOR_OK);
  r2.level = KOR_LOG_DEBUG;
  ASSERT_EQ(Register(r2), KOR_OK);
  EXPECT_EQ(collector_->receiverCount(), 1);
  EXPECT_EQ(collector_->receiverLevel("r2"), KOR_LOG_DEBUG);
  KOR_LOG(KOR_LOG_DEBUG, "t debug");
  ASSERT_TRUE(r2.sink.WaitFor("t debug"));
  // Names match exactly; an unknown name is no failure.
  EXPECT_EQ(collector_->RemoveReceiver("R2"), KOR_OK);
  EXPECT_EQ(collector_->receiverCount(), 1);
  EXPECT_EQ(collector_->AddReceiver(nullptr, 1), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(collector_->AddReceiver("", 1), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(collector_->RegisterReceiverClient(nullptr, 1), KOR_ERR_INVALID_ARGUMENT);
  // One registration, so one unregistration gives the name back.
  EXPECT_TRUE(KorReservedObjectIsReserved("r2"));
  EXPECT_EQ(collector_->UnregisterReceiverClient(r2.object), KOR_OK);
  EXPECT_FALSE(KorReservedObjectIsReserved("r2"));
  EXPECT_EQ(collector_->receiverCount(), 0);
}

TEST_F(LogCollectorTest, WithoutReceiversNothingIsQueued) {
  Start();
  Listener& r2 = Make("r2", KOR_LOG_WARNING);
  Listener& gate = Make("gate", KOR_LOG_DEBUG);
  ASSERT_EQ(Register(r2), KOR_OK);
  ASSERT_EQ(Register(gate), KOR_OK);
  // The thread is held at "hold": what follows stays queued.
  KOR_LOG(KOR_LOG_ERROR, "hold");
  ASSERT_TRUE(gate.sink.WaitHeld());
  KOR_LOG(KOR_LOG_ERROR, "t queued");
  EXPECT_EQ(collector_->queuedRecords(), 1);
  EXPECT_EQ(collector_->UnregisterReceiverClient(r2.object), KOR_OK);
  KOR_LOG(KOR_LOG_ERROR, "t still one left");
  EXPECT_EQ(collector_->queuedRecords(), 2);
  EXPECT_EQ(collector_->UnregisterReceiverClient(gate.object), KOR_OK);
  EXPECT_EQ(collector_->receiverCount(), 0);
  EXPECT_EQ(collector_->queuedRecords(), 0);
  KOR_LOG(KOR_LOG_ERROR, "t nobody listens");
  EXPECT_EQ(collector_->queuedRecords(), 0);
  // The receivers' names are ordinary names again.
  EXPECT_FALSE(KorReservedObjectIsReserved("r2"));
  EXPECT_FALSE(KorReservedObjectIsReserved("gate"));
  gate.sink.Release();
  EXPECT_EQ(gate.sink.Messages("t "), std::vector<std::string>{});
}

TEST_F(LogCollectorTest, StopFreesQueuedRecordsUnsent) {
  Start();
  Listener& gate = Make("gate", KOR_LOG_DEBUG);
  ASSERT_EQ(Register(gate), KOR_OK);
  KOR_LOG(KOR_LOG_ERROR, "hold");
  ASSERT_TRUE(gate.sink.WaitHeld());
  for (int i = 0; i < 5; ++i) KOR_LOG(KOR_LOG_ERROR, "t queued %d", i);
  EXPECT_EQ(collector_->queuedRecords(), 5);
  std::thread stopper([this] { collector_->Stop(); });
  // Let the held notify return only once the stop has begun.
  EXPECT_TRUE(testsupport::WaitUntil([this] { return collector_->stopping(); }, kWait,
                                     std::chrono::milliseconds(1)));
  gate.sink.Release();
  stopper.join();
  EXPECT_EQ(gate.sink.Messages(), std::vector<std::string>{"hold"});
  EXPECT_EQ(collector_->queuedRecords(), 0);
  EXPECT_FALSE(collector_->started());
  EXPECT_EQ(collector_->receiverCount(), 0);
  // Its methods and its name went with it.
  EXPECT_EQ(KorInterfaceFind(kCollector, "registerReceiver"), nullptr);
  EXPECT_FALSE(KorReservedObjectIsReserved(kCollector));
  // And it starts again.
  ASSERT_EQ(collector_->Start(), KOR_OK);
  EXPECT_NE(KorInterfaceFind(kCollector, "registerReceiver"), nullptr);
  EXPECT_TRUE(KorReservedObjectIsReserved(kCollector));
}

TEST_F(LogCollectorTest, AFullQueueDropsNewerRecordsAndNoneOfItsOwnComeBack) {
  Start();
  Listener& gate = Make("gate", KOR_LOG_DEBUG);
  ASSERT_EQ(Register(gate), KOR_OK);
  // The console is where the collector's own lines about the drops go.
  const std::string console = testsupport::StandardErrorOf(dir_, [&] {
    KOR_LOG(KOR_LOG_ERROR, "hold");
    ASSERT_TRUE(gate.sink.WaitHeld());
    for (int i = 0; i < KORTI_LOG_QUEUE_MAX + 500; ++i) {
      KOR_LOG(KOR_LOG_INFO, "b%d", i);
      ASSERT_LE(collector_->queuedRecords(), KORTI_LOG_QUEUE_MAX);
    }
    EXPECT_EQ(collector_->queuedRecords(), KORTI_LOG_QUEUE_MAX);
    gate.sink.Release();
    // Room again: the next record is taken, which ends the run of drops.
    testsupport::WaitUntil([this] { return collector_->queuedRecords() != KORTI_LOG_QUEUE_MAX; },
                           kWait, std::chrono::milliseconds(1));
    KOR_LOG(KOR_LOG_INFO, "end");
    ASSERT_TRUE(gate.sink.WaitFor("end"));
  });
  std::vector<std::string> expected = {"hold"};
  for (int i = 0; i < KORTI_LOG_QUEUE_MAX; ++i) expected.push_back("b" + std::to_string(i));
  expected.push_back("end");
  // Only what the test wrote: the collector's own lines stay local.
  EXPECT_EQ(gate.sink.Messages(), expected);
  // Logged once when the drops began and once when they ended, before "end" was sent.
  const auto count = [&console](const std::string& text) {
    size_t n = 0;
    for (size_t at = console.find(text); at != std::string::npos; at = console.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("Log collector queue full (1000 records); newer records are dropped."), 1u);
  EXPECT_EQ(count("Log collector queue takes records again; 500 were dropped."), 1u);
}

TEST_F(LogCollectorTest, AVanishedReceiverNeitherBlocksTheOthersNorEchoesItsFailures) {
  Start("EnableEncryption=1\nConnectionTimeout=2000\nMaxRequestRetries=1\n");
  LogSetConsole(false);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "gone", ("tcp,127.0.0.1:" + ClosedPort()).c_str()),
            KOR_OK);
  ASSERT_EQ(collector_->AddReceiver("gone", KOR_LOG_DEBUG), KOR_OK);
  Listener& watch = Make("watch", KOR_LOG_DEBUG);
  ASSERT_EQ(Register(watch), KOR_OK);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    KOR_LOG(KOR_LOG_INFO, "v%d", i);
    expected.push_back("v" + std::to_string(i));
    ASSERT_LE(collector_->queuedRecords(), KORTI_LOG_QUEUE_MAX);
  }
  KOR_LOG(KOR_LOG_INFO, "end");
  expected.push_back("end");
  ASSERT_TRUE(watch.sink.WaitFor("end"));
  // Every failed notify to "gone" logged on the collector's thread; none came back.
  EXPECT_EQ(watch.sink.Messages(), expected);
  EXPECT_EQ(collector_->receiverCount(), 2);  // it stays until it unregisters
}

// A peer that accepts a connection and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ::listen(fd_, 4) == 0) {
      port_ = ntohs(local.sin_port);
    }
  }
  ~SilentPeer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Accepts the caller and reads the first bytes of its request; false when none came.
  bool TakeRequest() {
    pollfd wait{fd_, POLLIN, 0};
    if (::poll(&wait, 1, 30000) != 1) return false;
    peer_ = ::accept(fd_, nullptr, nullptr);
    if (peer_ < 0) return false;
    pollfd data{peer_, POLLIN, 0};
    uint8_t bytes[64];
    return ::poll(&data, 1, 30000) == 1 && ::recv(peer_, bytes, sizeof bytes, 0) > 0;
  }
  // What the caller's side did to the connection since: true once it is closed.
  bool Closed() {
    uint8_t bytes[4096];
    for (;;) {
      const ssize_t n = ::recv(peer_, bytes, sizeof bytes, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

// A receiver that takes the request and never answers would hold the stop for the
// whole response time-out (ten minutes here) on every retry: the stop cuts the call.
TEST_F(LogCollectorTest, StopCutsANotifyInFlight) {
  Start("EnableEncryption=1\nResponseTimeout=600000\n");
  LogSetConsole(false);
  SilentPeer silent;
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "silent", ("tcp," + silent.address()).c_str()),
            KOR_OK);
  ASSERT_EQ(collector_->AddReceiver("silent", KOR_LOG_DEBUG), KOR_OK);
  KOR_LOG(KOR_LOG_INFO, "t in flight");
  ASSERT_TRUE(silent.TakeRequest());
  EXPECT_EQ(collector_->Stop(), KOR_OK);
  EXPECT_FALSE(collector_->started());
  EXPECT_TRUE(silent.Closed());
}

// A peer's registration reaches the collector through the agent, on its own session.
class Peer : public ServedPair {
 public:

  // The reply's failure or the method's result.
  int32_t Call(const KorMethod& method, std::span<const KorValue> in) {
    return CallForResult(kCollector, method, in);
  }

};

TEST_F(LogCollectorTest, PeersWithoutASessionKeyAreRefused) {
  struct Row {
    const char* name;
    const char* settings;
    int32_t expected;
    int32_t receivers;
  };
  const Row rows[] = {
      {"cipher None", "EnableEncryption=0\n", KOR_ERR_ACCESS_DENIED, 0},
      {"session key", "EnableEncryption=1\n", KOR_OK, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.settings);
    {
      // The peer's agent may still hold its session after the reply: it is joined before
      // the runtime frees the sessions.
      Peer peer;
      const KorValue add[] = {KorValue::String("far.viewer"), KorValue::Int32(KOR_LOG_WARNING)};
      EXPECT_EQ(peer.Call(KortiLogCollectorRegisterMethod, add), row.expected);
      EXPECT_EQ(collector_->receiverCount(), row.receivers);
      EXPECT_EQ(collector_->receiverLevel("far.viewer"),
                row.receivers == 1 ? KOR_LOG_WARNING : 0);
      const KorValue name[] = {KorValue::String("far.viewer")};
      EXPECT_EQ(peer.Call(KortiLogCollectorUnregisterMethod, name), row.expected);
      EXPECT_EQ(collector_->receiverCount(), 0);
    }
    handle_->shutdownRuntime();
    KorSessionManagerStop();
  }
}

// The tool step of runtime start: the collector under "LogCollectorName", which must be
// an object of the collector's class, or under the class name with a warning.
TEST_F(LogCollectorTest, TheRuntimeMakesItsCollector) {
  {
    testsupport::LogCapture log;
    StartRuntime("EnableEncryption=1\n");
    ASSERT_NE(KortiGetLogCollector(), nullptr);
    EXPECT_STREQ(KortiGetLogCollector()->getName(), KOR_NAME_DEFAULT_LOG_COLLECTOR);
    EXPECT_TRUE(KortiGetLogCollector()->started());
    EXPECT_EQ(log.CountContaining("Config (LogCollectorName) not found. Creating default log "
                                  "collecter named KortiLogCollector."),
              1u);
    handle_->shutdownRuntime();
    EXPECT_EQ(KortiGetLogCollector(), nullptr);
  }
  dir_.Write("kor.conf", dir_.Read("kor.conf") + "LogCollectorName=nowhere\n");
  KorStartRecord start;
  const std::string config = dir_.File("kor.conf");
  start.configPath = config.c_str();
  start.folder = dir_.path().c_str();
  Korrt* handle = nullptr;
  EXPECT_EQ(KorRuntimeCreate(&start, &handle), KOR_ERR_CONFIG);
  EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
}

TEST(LogReceiverRead, TakesOneWholeLogRecord) {
  KorLogRecord record;
  record.time = {2026, 12, 27, 9, 5, 3, 7};
  record.level = KOR_LOG_WARNING;
  std::strcpy(record.module, "KOR");
  std::strcpy(record.file, "f.cpp");
  record.line = 150;
  std::strcpy(record.message, "x=5");
  std::vector<uint8_t> wire(KorLogRecordWireSize(&record) + 1);
  ASSERT_EQ(KorLogRecordWrite(&record, wire.data(), static_cast<uint32_t>(wire.size())),
            static_cast<int32_t>(wire.size() - 1));
  const auto size = static_cast<uint32_t>(wire.size() - 1);
  struct Row {
    const char* name;
    const char* event;
    uint32_t size;
    int32_t expected;
  };
  const Row rows[] = {
      {"whole", "log", size, KOR_OK},
      {"another event", "logs", size, KOR_ERR_BAD_PACKET},
      {"a byte after it", "log", size + 1, KOR_ERR_BAD_PACKET},
      {"cut in the message", "log", size - 1, KOR_ERR_BAD_PACKET},
      {"only the time", "log", 28, KOR_ERR_BAD_PACKET},
      {"empty", "log", 0, KOR_ERR_BAD_PACKET},
  };
  testsupport::LogCapture quiet;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KorEvent event;
    std::strcpy(event.name, row.event);
    event.events = KORTI_LOG_EVENTS;
    event.data = wire.data();
    event.size = row.size;
    KorLogRecord out;
    out.line = -1;
    EXPECT_EQ(KortiLogReceiverRead(&event, &out), row.expected);
    if (row.expected != KOR_OK) {
      EXPECT_EQ(out.line, -1);
      continue;
    }
    EXPECT_EQ(out.level, KOR_LOG_WARNING);
    EXPECT_EQ(out.time.millisecond, 7);
    EXPECT_STREQ(out.file, "f.cpp");
    EXPECT_EQ(out.line, 150);
    EXPECT_STREQ(out.message, "x=5");
  }
  KorLogRecord out;
  EXPECT_EQ(KortiLogReceiverRead(nullptr, &out), KOR_ERR_INVALID_ARGUMENT);
}

}  // namespace
