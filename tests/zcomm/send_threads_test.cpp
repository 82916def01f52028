// The two send threads against fake client calls: what each client receives, in which
// order, what a failed call does, and what the stop tells the clients.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/objects/obj_codes.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_threads.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"
#include "tests/zcomm/client_lists_fixture.h"

namespace {

using testsupport::WaitUntil;
using zcommtest::ClientListsFixture;

// What no condition variable announces (nothing queued or on its way to a client: the
// send threads idle) is polled for, at most a minute: a hung thread fails the test.
constexpr std::chrono::minutes kPollLimit(1);

// One call a fake client received.
struct Call {
  std::string client;
  std::string what;  // "initial", "update", "status", "end"
  uint32_t value = 0;
  std::vector<ZCommCommonHeaderT> packets;  // initial, update
};

// Everything the fakes record; the threads write, the test waits and reads.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  std::vector<std::pair<std::string, int32_t>> errors;
  std::function<int32_t(const Call&)> answer;  // the status a call answers (null: 0)
  std::function<void(const Call&)> before;     // runs before a call is recorded

  // Waits until pred holds; false after a minute (a hung thread fails the test instead of
  // the run).
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(1), pred);
  }
};

Record* g_record = nullptr;

std::vector<ZCommCommonHeaderT> PacketsOf(const KorBinary* header, const KorBinary* data) {
  std::vector<ZCommCommonHeaderT> out;
  EXPECT_EQ(ZCommSplitBatch(
                0, header->pBuffer, header->length, data->pBuffer, data->length,
                [](const ZCommPacketView& view, uint32_t, void* context) -> int32_t {
                  ZCommCommonHeaderT h;
                  uint32_t reserved = 0;
                  EXPECT_EQ(ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, &reserved),
                            0);
                  static_cast<std::vector<ZCommCommonHeaderT>*>(context)->push_back(h);
                  return 0;
                },
                &out),
            0);
  return out;
}

int32_t Answer(Call call) {
  if (g_record->before) g_record->before(call);
  std::lock_guard<std::mutex> lock(g_record->mutex);
  const int32_t status = g_record->answer ? g_record->answer(call) : 0;
  g_record->calls.push_back(std::move(call));
  g_record->changed.notify_all();
  return status;
}

class SendThreads : public ClientListsFixture {
 protected:
  void SetUp() override {
    ClientListsFixture::SetUp();
    g_record = &record_;
    PortSetProjectTables(&ProjectCompiledTables());
    start_ = ShellStartRecord();
    ZMakeDataSetProject(ProjectMakeDataProject());
    ASSERT_EQ(ZMakeDataInitialize(&start_), 0);
    ZCommCallbackTable table;
    table.error = [](const char* name, int32_t code, int32_t, void*) {
      std::lock_guard<std::mutex> lock(g_record->mutex);
      g_record->errors.emplace_back(name, code);
      g_record->changed.notify_all();
    };
    ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);

    ZThreadClientCalls calls;
    calls.setInitialGuiData = [](KorObject* proxy, const KorBinary* header, const KorBinary* data,
                                 int32_t* status) {
      *status = Answer({ProxyName(proxy), "initial", 0, PacketsOf(header, data)});
      return 0;
    };
    calls.setUpdateGuiObjectData = [](KorObject* proxy, const KorBinary* header,
                                      const KorBinary* data, int32_t* status) {
      *status = Answer({ProxyName(proxy), "update", 0, PacketsOf(header, data)});
      return 0;
    };
    calls.setOperationStatus = [](KorObject* proxy, uint8_t value, int32_t* status) {
      *status = Answer({ProxyName(proxy), "status", value, {}});
      return 0;
    };
    calls.noticeEndRemoteAccess = [](KorObject* proxy, int8_t reason, int32_t* status) {
      *status = Answer({ProxyName(proxy), "end", static_cast<uint32_t>(reason), {}});
      return 0;
    };
    ZThreadSetClientCalls(&calls);
    // The threads make the send queue themselves.
    ZThreadQueueFinalize();
    ASSERT_EQ(ZThreadInitialize(), 0);
  }

  void TearDown() override {
    Stop();
    // An error a send thread posted at the stop may still wait for the callback thread;
    // the thread must be gone before the record it writes to is.
    ZCommFinalizeCallback();
    ZThreadSetClientCalls(nullptr);
    EXPECT_EQ(ZMakeDataFinalize(), 0);
    PortSetProjectTables(nullptr);
    g_record = nullptr;
    ClientListsFixture::TearDown();
  }

  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    ZConnClntFinalize();
    ZThreadFinalize();
  }

  std::vector<Call> CallsOf(const std::string& client, const std::string& what) {
    std::lock_guard<std::mutex> lock(record_.mutex);
    std::vector<Call> out;
    for (const Call& c : record_.calls) {
      if (c.client == client && c.what == what) out.push_back(c);
    }
    return out;
  }

  size_t CountOf(const std::string& client, const std::string& what) {
    size_t n = 0;
    for (const Call& c : record_.calls) n += c.client == client && c.what == what ? 1 : 0;
    return n;
  }

  // The packet headers of the initial data, in list order.
  static std::vector<ZCommCommonHeaderT> InitialPackets() {
    std::vector<ZCommCommonHeaderT> out;
    KorList* list = ZMakeDataGetInitialData();
    for (int32_t i = 0; i < KorListCount(list); ++i) {
      const auto* block = static_cast<const ZCommBinaryBlock*>(KorListGet(list, i));
      ZCommCommonHeaderT h;
      uint32_t reserved = 0;
      EXPECT_EQ(ZCommReadPacketHeader(block->header, ZCOMM_HEADER_SIZE, &h, &reserved), 0);
      out.push_back(h);
    }
    return out;
  }

  static std::vector<ZCommCommonHeaderT> Joined(const std::vector<Call>& calls) {
    std::vector<ZCommCommonHeaderT> out;
    for (const Call& c : calls) out.insert(out.end(), c.packets.begin(), c.packets.end());
    return out;
  }

  static std::vector<std::pair<uint16_t, uint32_t>> KindsAndOrders(
      const std::vector<ZCommCommonHeaderT>& packets) {
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const ZCommCommonHeaderT& h : packets) out.emplace_back(h.kind, h.sendOrder);
    return out;
  }

  // Queues one GUI data packet of the kind for a client (null: for all).
  static void QueuePacket(uint16_t kind, const char* client, uint32_t length = 27) {
    ZCommBinaryBlock* block = ZMakeDataAllocBinaryBlock(length, 0, nullptr);
    ASSERT_NE(block, nullptr);
    ZCommCommonHeaderT h;
    h.kind = kind;
    h.total = 1;
    h.sendOrder = 1;
    ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &h, &block->headerCursor);
    ZThreadSendData request;
    request.command = ZTHREAD_SEND_GUI_DATA;
    request.target = client != nullptr ? ZTHREAD_TARGET_CLIENT : ZTHREAD_TARGET_ALL;
    if (client != nullptr) std::snprintf(request.name, sizeof(request.name), "%s", client);
    request.pData = block;
    request.freeFunction = ZMakeDataFreeBinaryBlock;
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }

  static void QueueStatus(const char* client, uint32_t value) {
    auto* payload = static_cast<uint32_t*>(KorMalloc(nullptr, sizeof(uint32_t)));
    ASSERT_NE(payload, nullptr);
    *payload = value;
    ZThreadSendData request;
    request.command = ZTHREAD_SEND_OPERATION_STATUS;
    request.target = ZTHREAD_TARGET_CLIENT;
    std::snprintf(request.name, sizeof(request.name), "%s", client);
    request.pData = payload;
    request.freeFunction = KorFree;
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }

  static void QueueEnd() {
    ZThreadSendData request;
    request.command = ZTHREAD_SEND_END_OF_CYCLE;
    request.target = 0;
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }

  Record record_;
  SystemConfigRecord start_;
  bool stopped_ = false;
};

TEST_F(SendThreads, EachWaitingClientGetsTheWholeInitialDataInOrderAndLeavesTheList) {
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("a"), 0);
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("b"), 0);
  const size_t packets = InitialPackets().size();
  ASSERT_TRUE(record_.WaitFor([&] {
    size_t a = 0, b = 0;
    for (const Call& c : record_.calls) {
      (c.client == "a" ? a : b) += c.what == "initial" ? c.packets.size() : 0;
    }
    return a == packets && b == packets;
  }));
  for (const char* client : {"a", "b"}) {
    SCOPED_TRACE(client);
    const std::vector<Call> calls = CallsOf(client, "initial");
    EXPECT_GT(calls.size(), 1u);  // the project's images take more than one batch
    EXPECT_EQ(KindsAndOrders(Joined(calls)), KindsAndOrders(InitialPackets()));
  }
  // Served clients leave the waiting list after their last call has returned; nothing
  // announces that, so it is polled for.
  ASSERT_TRUE(WaitUntil(
      [] {
        ZConnClntCommonInfo info;
        return ZConnClntPeekInitGuiList(&info) != 0;
      },
      kPollLimit));
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_TRUE(record_.errors.empty());
}

TEST_F(SendThreads, AFailedInitialCallStopsThatClientAndIsReported) {
  record_.answer = [](const Call& c) { return c.client == "a" ? -39 : 0; };
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("a"), 0);
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("b"), 0);
  const size_t packets = InitialPackets().size();
  ASSERT_TRUE(record_.WaitFor([&] {
    size_t b = 0;
    for (const Call& c : record_.calls) b += c.client == "b" ? c.packets.size() : 0;
    return b == packets && !record_.errors.empty();
  }));
  // The failed batch and the one then left, nothing more; one notification.
  EXPECT_EQ(CallsOf("a", "initial").size(), 2u);
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.errors, (std::vector<std::pair<std::string, int32_t>>{{"a", -39}}));
}

TEST_F(SendThreads, ChangesForAllWaitForTheClientsCurrentGui) {
  Enter("a");
  (void)TakeCommands();  // the grant's status change is not this test's
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, nullptr);  // before a's current GUI: not for a
  QueueEnd();
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  QueueEnd();
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, nullptr);
  QueueEnd();
  ASSERT_TRUE(record_.WaitFor([&] { return CountOf("a", "update") == 2; }));
  const std::vector<Call> calls = CallsOf("a", "update");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].packets[0].kind, ZCOMM_DATA_GUI_OBJECT_ALL);
  EXPECT_EQ(calls[1].packets[0].kind, ZCOMM_DATA_GUI_OBJECT_UPDATE);
}

TEST_F(SendThreads, OneClientsPacketsShareACallAndAStatusChangeKeepsItsPlace) {
  // A first packet's call is held until the rest is queued: the update thread would
  // otherwise send whatever it found whenever the queue ran empty, so what this thread
  // queued in time, not the batching, would decide the calls.
  // The gate outlives the test's body: the stop's end calls pass it after the body.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool open = false;
  };
  const auto gate = std::make_shared<Gate>();
  record_.before = [gate](const Call&) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->holding = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
  };
  Enter("a", ZCOMM_OPERATION_REFERENCE);
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, kPollLimit, [&] { return gate->holding; }));
  }
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  ASSERT_EQ(ZConnClntGrantOperation("a"), 0);  // command 1 between the data
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  QueueEnd();
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  }
  ASSERT_TRUE(record_.WaitFor([&] { return record_.calls.size() == 4; }));
  std::lock_guard<std::mutex> lock(record_.mutex);
  ASSERT_EQ(record_.calls.size(), 4u);
  EXPECT_EQ(record_.calls[0].what, "update");
  EXPECT_EQ(record_.calls[0].packets.size(), 1u);
  EXPECT_EQ(record_.calls[1].what, "update");
  EXPECT_EQ(record_.calls[1].packets.size(), 2u);
  EXPECT_EQ(record_.calls[2].what, "status");
  EXPECT_EQ(record_.calls[2].value, 1u);
  EXPECT_EQ(record_.calls[3].what, "update");
  EXPECT_EQ(record_.calls[3].packets.size(), 1u);
}

TEST_F(SendThreads, AClientThatAnswersAnErrorIsDroppedAndReported) {
  record_.answer = [](const Call& c) { return c.what == "update" ? -39 : 0; };
  Enter("a", ZCOMM_OPERATION_REFERENCE);
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "a");
  QueueEnd();
  ASSERT_TRUE(record_.WaitFor([&] { return !record_.errors.empty(); }));
  EXPECT_TRUE(RemoteNames().empty());
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.errors, (std::vector<std::pair<std::string, int32_t>>{{"a", -39}}));
}

// The update thread calls the clients one after another: a client that keeps taking over
// half the response time-out over its deliveries while another waits behind it (here it
// entered first, so each change reaches the other after it) is dropped and reported as if
// its call had failed, and the other gets every change. The slow client's calls move the
// layer clock (virtual here) instead of taking time.
TEST_F(SendThreads, AClientThatKeepsTheOthersWaitingIsDroppedAndTheyGetEveryChange) {
  const uint64_t slowMs = static_cast<uint64_t>(KorConfigResponseTimeout()) / 2 + 1;
  record_.before = [slowMs](const Call& c) {
    if (c.client == "slow") KorClockAdvance(slowMs);
  };
  KorClockUseVirtual(1000000);
  struct RealClock {
    ~RealClock() { KorClockUseReal(); }
  } realAtTheEnd;
  Enter("slow", ZCOMM_OPERATION_REFERENCE);
  Enter("fast", ZCOMM_OPERATION_REFERENCE);
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "fast");
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "slow");
  QueueEnd();
  constexpr size_t kCycles = 6;
  for (size_t i = 0; i < kCycles; ++i) {
    QueuePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, nullptr);
    QueueEnd();
  }
  ASSERT_TRUE(record_.WaitFor([&] { return CountOf("fast", "update") == 1 + kCycles; }));
  ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
  // Its current GUI and three slow changes, and it was gone.
  EXPECT_EQ(RemoteNames(), std::vector<std::string>{"fast"});
  EXPECT_EQ(CallsOf("slow", "update").size(), 4u);
  ASSERT_TRUE(record_.WaitFor([&] { return !record_.errors.empty(); }));
  std::lock_guard<std::mutex> lock(record_.mutex);
  EXPECT_EQ(record_.errors, (std::vector<std::pair<std::string, int32_t>>{{"slow", -3}}));
}

// Whether a client's pace costs the others depends on them: a slow delivery counts only
// when another client in remote access waited behind it, and a client's first current GUI
// after it entered (the whole GUI, the largest delivery) is left out; one asked for again
// counts like any other delivery. The client "slow" answers its first 'slowCalls' update
// calls (its current GUI first) over half the response time-out, on the virtual clock.
// Where changes keep coming, the next change for all is queued while "slow" answers one
// (as a running host makes them); otherwise each is queued once the send threads are
// idle, so nobody waits when its delivery ends. Where "slow" asks again, each current GUI
// it answers has the next one queued behind it (a key holder asking for it again and
// again), with a status change for each other client.
struct PaceCase {
  const char* name;
  std::vector<std::string> clients;  // in the order they enter remote access
  size_t slowCalls;
  bool changesKeepComing;
  size_t slowUpdates;  // the update calls "slow" gets
  bool dropped;
  size_t asksAgain = 0;  // current GUIs asked for "slow" after its first
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class SendThreadsPace : public SendThreads, public ::testing::WithParamInterface<PaceCase> {
 protected:
  static constexpr size_t kChanges = 6;

  // One change for every client: a packet and the end of the cycle.
  static void QueueChange() {
    QueuePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, nullptr);
    QueueEnd();
  }

  std::atomic<size_t> slowCalls_{0};
  std::atomic<size_t> changes_{0};  // changes queued
  std::atomic<size_t> asked_{0};    // current GUIs asked for again
};

TEST_P(SendThreadsPace, ASlowDeliveryCountsOnlyWhenAnotherClientWaitedBehindIt) {
  const PaceCase c = GetParam();
  const uint64_t slowMs = static_cast<uint64_t>(KorConfigResponseTimeout()) / 2 + 1;
  record_.before = [this, c, slowMs](const Call& call) {
    if (call.client != "slow" || call.what != "update") return;
    if (slowCalls_++ < c.slowCalls) KorClockAdvance(slowMs);
    const bool current = !call.packets.empty() && call.packets[0].kind == ZCOMM_DATA_GUI_OBJECT_ALL;
    if (current && asked_ < c.asksAgain) {
      ++asked_;
      QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "slow");
      QueueEnd();
      for (const std::string& other : c.clients) {
        if (other != "slow") QueueStatus(other.c_str(), ZCOMM_OPERATION_REFERENCE);
      }
    }
    const bool change = !call.packets.empty() && !current;
    if (c.changesKeepComing && change && changes_ < kChanges) {
      ++changes_;
      QueueChange();
    }
  };
  KorClockUseVirtual(1000000);
  struct RealClock {
    ~RealClock() { KorClockUseReal(); }
  } realAtTheEnd;
  testsupport::LogCapture log;
  for (const std::string& name : c.clients) Enter(name.c_str(), ZCOMM_OPERATION_REFERENCE);
  for (const std::string& name : c.clients) QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, name.c_str());
  QueueEnd();
  if (c.changesKeepComing) {
    ++changes_;
    QueueChange();
    ASSERT_TRUE(record_.WaitFor(
        [&] { return !record_.errors.empty() || CountOf("slow", "update") == 1 + kChanges; }));
  } else {
    for (size_t i = 0; i < kChanges; ++i) {
      ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
      ++changes_;
      QueueChange();
    }
  }
  ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
  Stop();
  EXPECT_EQ(CallsOf("slow", "update").size(), c.slowUpdates);
  // The others got their current GUI and every change.
  for (const std::string& name : c.clients) {
    if (name != "slow") {
      EXPECT_EQ(CallsOf(name, "update").size(), 1 + changes_.load()) << name;
    }
  }
  std::lock_guard<std::mutex> lock(record_.mutex);
  if (c.dropped) {
    EXPECT_EQ(record_.errors, (std::vector<std::pair<std::string, int32_t>>{{"slow", -3}}));
    EXPECT_EQ(log.CountContaining("slow dropped: 3 of its last 3 deliveries (its first current "
                                  "GUI aside) took over " +
                                  std::to_string(slowMs - 1) +
                                  " ms (half the response time-out), each while another "
                                  "client in remote access waited behind it"),
              1u);
  } else {
    EXPECT_TRUE(record_.errors.empty());
    EXPECT_EQ(log.CountContaining("dropped"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendThreadsPace,
    ::testing::Values(
        // Nobody waits for a lone client, however many changes are queued behind it.
        PaceCase{"LoneClientWhileChangesKeepComing", {"slow"}, SIZE_MAX, true, 1 + 6, false},
        // The other one got each change before it, and nothing more was queued.
        PaceCase{"OtherClientServedBeforeItAndNothingQueued", {"fast", "slow"}, SIZE_MAX, false,
                 1 + 6, false},
        // First in each round, it keeps the other waiting twice after its current GUI.
        PaceCase{"SlowCurrentGuiAndTwoSlowChangesWithTheOtherWaiting", {"slow", "fast"}, 3, true,
                 1 + 6, false},
        // The next change is queued for the other one while it answers: the third drops it.
        PaceCase{"OtherClientWaitingForTheNextChange", {"fast", "slow"}, SIZE_MAX, true, 1 + 3,
                 true},
        // Its current GUI asked for again and again, with nobody waiting: all served.
        PaceCase{"LoneClientsCurrentGuiAskedForAgain", {"slow"}, SIZE_MAX, false, 1 + 6 + 6,
                 false, 6},
        // Served after the other, its changes keep nobody waiting; its current GUI asked for
        // again with a status for the other behind each: the third after its first drops it.
        PaceCase{"CurrentGuiAskedForAgainWithTheOtherWaiting", {"fast", "slow"}, SIZE_MAX, false,
                 1 + 3, true, 6}),
    testsupport::CaseName());

TEST_F(SendThreads, TheStopTellsWaitingClientsTwoAndClientsInAccessZero) {
  // The waiting client's first batch is held until the stop has begun.
  std::mutex gateMutex;
  std::condition_variable gate;
  bool holding = false;
  record_.before = [&](const Call& c) {
    if (c.client != "w" || c.what != "initial") return;
    std::unique_lock<std::mutex> lock(gateMutex);
    holding = true;
    gate.notify_all();
    gate.wait(lock, [] { return ZThreadEndRequested(); });
  };
  Enter("r", ZCOMM_OPERATION_REFERENCE);
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("w"), 0);
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gate.wait_for(lock, std::chrono::minutes(1), [&] { return holding; }));
  }
  std::thread stopper([&] { Stop(); });
  // Wake the held call once the end flag is up (the stop waits for the threads).
  EXPECT_TRUE(WaitUntil(ZThreadEndRequested, kPollLimit, std::chrono::milliseconds(1)));
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    gate.notify_all();
  }
  stopper.join();
  EXPECT_EQ(CallsOf("w", "end").size(), 1u);
  EXPECT_EQ(CallsOf("w", "end").at(0).value, 2u);
  EXPECT_EQ(CallsOf("r", "end").size(), 1u);
  EXPECT_EQ(CallsOf("r", "end").at(0).value, 0u);
}

// The update thread's wait runs out after 3000 quiet ms and sweeps.
class SendThreadsSweep : public SendThreads {
 protected:
  // Sweeps until something reaches the engine queue, at most 'rounds' times. Each advance
  // ends the update thread's wait (3000 ms on the layer clock); a busy machine may take
  // more rounds before the thread gets to it, and more sweeps change nothing once the
  // lock is free.
  static std::vector<zcommtest::Posted> Sweep(int rounds) {
    std::vector<zcommtest::Posted> posted;
    KorClockUseVirtual(1000000);
    for (int i = 0; i < rounds && posted.empty(); ++i) {
      KorClockAdvance(3000);
      KorClockWaitIdle(3, 100);
      posted = TakePosted();
    }
    KorClockUseReal();
    return posted;
  }
};

// A holder silent for 20 s has its press cancelled: nothing fires.
TEST_F(SendThreadsSweep, ASilentHoldersPressIsCancelled) {
  Enter("h");
  (void)TakeCommands();
  ASSERT_EQ(ZConnClntSetEvent("h", 0x0101, 0, 0x00300040), 0);
  (void)TakePosted();
  now_ += 20000;  // the sweep's clock: silent for 20 s
  EXPECT_EQ(Sweep(200), (std::vector<zcommtest::Posted>{{0x0102, 0, POINT_PRESS_CANCEL}}));
}

// A client that receives changes has no reason to probe: every delivery it takes in
// keeps it alive, so its operator may hold a press as long as the screen changes.
TEST_F(SendThreadsSweep, EveryDeliveryTheClientTakesInKeepsItsPress) {
  const struct {
    const char* what;
    void (*deliver)();
  } rows[] = {
      {"update", [] { QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "h"); }},
      {"status", [] { QueueStatus("h", ZCOMM_OPERATION_OPERATION); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Enter("h");
    ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
    ASSERT_EQ(ZConnClntSetEvent("h", 0x0101, 0, 0x00300040), 0);
    (void)TakePosted();
    now_ += 15000;
    size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(record_.mutex);
      before = CountOf("h", row.what);
    }
    row.deliver();
    ASSERT_TRUE(record_.WaitFor([&] { return CountOf("h", row.what) > before; }));
    ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
    // 35 s after the press, 20 s less 1 ms after the delivery: the press holds.
    now_ += 19999;
    EXPECT_TRUE(Sweep(3).empty());
    now_ += 1;
    EXPECT_EQ(Sweep(200), (std::vector<zcommtest::Posted>{{0x0102, 0, POINT_PRESS_CANCEL}}));
    ASSERT_EQ(ZConnClntStopRemoteAccess("h"), 0);
    (void)TakePosted();
  }
}

TEST_F(SendThreads, AStopWithoutTimeLeftSkipsTheNoticesAndNamesTheClients) {
  Enter("r1", ZCOMM_OPERATION_REFERENCE);
  Enter("r2", ZCOMM_OPERATION_REFERENCE);
  testsupport::LogCapture log;
  ZThreadSetStopBudgetMs(0);
  Stop();
  ZThreadSetStopBudgetMs(2000);
  EXPECT_TRUE(CallsOf("r1", "end").empty());
  EXPECT_TRUE(CallsOf("r2", "end").empty());
  EXPECT_EQ(log.CountContaining("no time left to tell r1"), 1u);
  EXPECT_EQ(log.CountContaining("no time left to tell r2"), 1u);
}

// A client whose calls never return: the producer's cycles go on and the cap holds them
// back, and the stop cuts the call in flight once its budget is spent.
TEST_F(SendThreads, AClientThatNeverAnswersIsCutAtTheStopAndTheCapHoldsCycles) {
  static std::mutex blockMutex;
  static std::condition_variable released;
  static bool cut = false;
  static bool blocked = false;
  cut = false;
  blocked = false;
  ZThreadClientCalls calls;
  calls.setUpdateGuiObjectData = [](KorObject*, const KorBinary*, const KorBinary*, int32_t*) {
    std::unique_lock<std::mutex> lock(blockMutex);
    blocked = true;
    released.notify_all();
    released.wait(lock, [] { return cut; });
    return static_cast<int32_t>(KOR_ERR_CONNECT);
  };
  calls.cut = [](KorObject*) {
    std::lock_guard<std::mutex> lock(blockMutex);
    cut = true;
    released.notify_all();
  };
  // The threads started with the recording calls; start them again with these.
  ZConnClntFinalize();
  ZThreadFinalize();
  ZThreadSetClientCalls(&calls);
  ZThreadQueueFinalize();
  ASSERT_EQ(ZThreadInitialize(), 0);
  ASSERT_EQ(ZConnClntInitialize(), 0);
  Enter("s", ZCOMM_OPERATION_REFERENCE);
  (void)TakeCommands();
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "s");
  QueueEnd();
  {
    std::unique_lock<std::mutex> lock(blockMutex);
    ASSERT_TRUE(released.wait_for(lock, std::chrono::minutes(1), [] { return blocked; }));
  }
  // Cycles of 1 MiB for all while the client hangs: the cap holds them back, so the
  // queue never grows past the cap and one cycle.
  const uint32_t cycleBytes = 1024 * 1024;
  ZThreadGuiDataCap cap;
  uint32_t made = 0;
  for (int i = 0; i < 64; ++i) {
    if (cap.Ask() == ZThreadCycleVerdict::kHold) continue;
    QueuePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, nullptr, cycleBytes);
    QueueEnd();
    ++made;
    EXPECT_LE(ZThreadQueuedGuiDataBytes(), ZTHREAD_GUI_DATA_CAP + cycleBytes);
  }
  EXPECT_TRUE(cap.holding());
  EXPECT_LT(made, 64u);
  testsupport::LogCapture log;
  ZThreadSetStopBudgetMs(100);
  Stop();
  ZThreadSetStopBudgetMs(2000);
  EXPECT_TRUE(cut);
  EXPECT_EQ(log.CountContaining("s did not answer in time; its call is cut"), 1u);
}

}  // namespace

// What settling a host relies on: a held initial send thread leaves its clients waiting
// and counts as idle; a call in flight, or a request taken out and not yet delivered,
// does not.
TEST_F(SendThreads, IdleOnlyWhenNothingIsOnItsWayAndAHeldInitialThreadWaits) {
  ZThreadHoldInitial(true);
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("a"), 0);
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("b"), 0);
  // Each prepare wakes the initial thread, which looks, finds itself held and waits again:
  // idle once it waits, with both clients still listed and nothing sent.
  EXPECT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
  std::vector<std::string> waiting, remote, ending;
  ZConnClntListNames(&waiting, &remote, &ending);
  EXPECT_EQ(waiting, (std::vector<std::string>{"a", "b"}));
  {
    std::lock_guard<std::mutex> lock(record_.mutex);
    EXPECT_TRUE(record_.calls.empty());
  }

  // Released, the first initial call is held in flight by the fake client.
  std::mutex gate;
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<bool> inCall{false};
  record_.before = [&](const Call&) {
    inCall.store(true);
    std::lock_guard<std::mutex> pass(gate);
  };
  ZThreadHoldInitial(false);
  ASSERT_TRUE(WaitUntil([&] { return inCall.load(); }, kPollLimit));
  EXPECT_FALSE(ZThreadSendIdle());
  closed.unlock();
  const size_t packets = InitialPackets().size();
  ASSERT_TRUE(record_.WaitFor([&] {
    size_t n = 0;
    for (const Call& c : record_.calls) n += c.what == "initial" ? c.packets.size() : 0;
    return n == 2 * packets;
  }));
  ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));

  // An update taken out of the queue is on its way until its call has returned.
  Enter("c", ZCOMM_OPERATION_REFERENCE);
  ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
  inCall.store(false);
  closed.lock();
  QueuePacket(ZCOMM_DATA_GUI_OBJECT_ALL, "c");
  QueueEnd();
  ASSERT_TRUE(WaitUntil([&] { return inCall.load(); }, kPollLimit));
  EXPECT_FALSE(ZThreadSendQueueIdle());
  EXPECT_FALSE(ZThreadSendIdle());
  closed.unlock();
  ASSERT_TRUE(WaitUntil(ZThreadSendIdle, kPollLimit));
  record_.before = nullptr;
}
