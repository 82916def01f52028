// The three client lists: limits, the replacement of the oldest client, liveness, the
// copies the send threads use, and what is left after the server's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/objects/obj_codes.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zthread_send.h"
#include "tests/zcomm/client_lists_fixture.h"

namespace {

using zcommtest::Command;
using zcommtest::Posted;

class ClientLists : public zcommtest::ClientListsFixture {};

constexpr uint32_t P(uint32_t x, uint32_t y) { return (y << 16) | x; }

TEST_F(ClientLists, NamesAreCheckedByEveryEntryThatTakesOne) {
  const std::string tooLong(256, 'n');
  const std::string longest(255, 'n');
  const char* bad[] = {nullptr, "", tooLong.c_str(), "tab\there", "del\x7f"};
  uint32_t status = 0;
  uint8_t granted = 0;
  for (const char* name : bad) {
    SCOPED_TRACE(name == nullptr ? "null" : std::string(name).substr(0, 12));
    EXPECT_EQ(ZConnClntPrepareRemoteAccess(name), -4);
    EXPECT_EQ(ZConnClntStartRemoteAccess(name, "tcp,127.0.0.1"), -4);
    EXPECT_EQ(ZConnClntStopRemoteAccess(name), -4);
    EXPECT_EQ(ZConnClntGrantOperation(name), -4);
    EXPECT_EQ(ZConnClntGetOperationStatus(name, &status), -4);
    EXPECT_EQ(ZConnClntRequestOperationStatus(name, 1, &granted), -4);
    EXPECT_EQ(ZConnClntRemoveEndList(name), -4);
    EXPECT_FALSE(ZConnClntCheckConnectedStatus(name));
    if (name != nullptr) {
      EXPECT_EQ(ZConnClntSetEvent(name, MSG_POINTER_DOWN, 1, 0), -4);
    }
  }
  EXPECT_EQ(ZConnClntStartRemoteAccess("a", nullptr), -4);
  EXPECT_EQ(ZConnClntPrepareRemoteAccess(longest.c_str()), 0);
  EXPECT_EQ(ZConnClntStartRemoteAccess(longest.c_str(), ""), 0);
  EXPECT_EQ(RemoteNames(), std::vector<std::string>{longest});
}

TEST_F(ClientLists, EntriesCheckTheServerState) {
  Enter("a");
  struct Row {
    uint32_t state;
    int32_t result;
  };
  for (const Row& row : {Row{ZCOMM_SERVER_NOT_INITIALIZED, -9}, Row{ZCOMM_SERVER_FINALIZED, -11}}) {
    SCOPED_TRACE(row.state);
    ZCommServerStateSetForTesting(row.state);
    uint32_t status = 0;
    uint8_t granted = 0;
    EXPECT_EQ(ZConnClntPrepareRemoteAccess("b"), row.result);
    EXPECT_EQ(ZConnClntStartRemoteAccess("b", "tcp,127.0.0.1"), row.result);
    EXPECT_EQ(ZConnClntStopRemoteAccess("a"), row.result);
    EXPECT_EQ(ZConnClntGrantOperation("a"), row.result);
    EXPECT_EQ(ZConnClntGetOperationStatus("a", &status), row.result);
    EXPECT_EQ(ZConnClntRequestOperationStatus("a", 1, &granted), row.result);
  }
  ZCommServerStateSetForTesting(ZCOMM_SERVER_INITIALIZED);
  EXPECT_EQ(RemoteNames(), std::vector<std::string>{"a"});
}

TEST_F(ClientLists, WaitingListRefusesTheSameNameAndASeventhClient) {
  const char* names[] = {"c1", "c2", "c3", "c4", "c5", "c6"};
  for (const char* name : names) {
    ASSERT_EQ(ZConnClntPrepareRemoteAccess(name), 0) << name;
    // Every queued client wakes the initial send thread.
    EXPECT_EQ(ZThreadWaitInitialWake(0), 0);
  }
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("c3"), -1);
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("c7"), -6);
  EXPECT_EQ(ZThreadWaitInitialWake(0), -14);
  EXPECT_EQ(live_.load(), 6);

  // The initial send thread serves them in arrival order.
  ZConnClntCommonInfo info;
  ASSERT_EQ(ZConnClntPeekInitGuiList(&info), 0);
  EXPECT_STREQ(info.name, "c1");
  EXPECT_EQ(ProxyName(info.proxy), "c1");
  ASSERT_EQ(ZConnClntDropInitGuiList(), 0);
  ASSERT_EQ(ZConnClntPopInitGuiList(&info), 0);
  EXPECT_STREQ(info.name, "c2");
  ReleaseProxy(info.proxy);  // the caller owns a popped client's proxy
  EXPECT_EQ(live_.load(), 4);
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("c7"), 0);
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("c1"), 0);  // served and gone: may wait again
  EXPECT_EQ(ZConnClntDeleteAllInitGUIList(), 0);
  EXPECT_EQ(live_.load(), 0);
  EXPECT_EQ(ZConnClntPopInitGuiList(&info), -1);
  EXPECT_EQ(ZConnClntDropInitGuiList(), -1);
}

TEST_F(ClientLists, AClientWithoutAProxyIsNotQueued) {
  refuseProxies_ = true;
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("a"), -1);
  EXPECT_EQ(ZConnClntStartRemoteAccess("a", "tcp,127.0.0.1"), -1);
  refuseProxies_ = false;
  EXPECT_TRUE(RemoteNames().empty());
  ZConnClntCommonInfo info;
  EXPECT_EQ(ZConnClntPeekInitGuiList(&info), -1);
  EXPECT_TRUE(made_.empty());
}

TEST_F(ClientLists, StartMakesTheCurrentGuiThenCallsEntryZero) {
  static std::vector<std::string> started;
  started.clear();
  ZCommCallbackTable table;
  table.remoteAccessStarted = [](const char* name) {
    started.emplace_back(name);
    // The project's entry grants the right: it may use the lists from inside.
    return ZConnClntGrantOperation(name);
  };
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  ASSERT_EQ(ZConnClntStartRemoteAccess("a", "tcp,127.0.0.1"), 0);
  EXPECT_EQ(made_, std::vector<std::string>{"a"});
  EXPECT_EQ(started, std::vector<std::string>{"a"});
  uint32_t status = 0;
  ASSERT_EQ(ZConnClntGetOperationStatus("a", &status), 0);
  EXPECT_EQ(status, ZCOMM_OPERATION_OPERATION);
  EXPECT_EQ(TakeCommands(), (std::vector<Command>{{ZTHREAD_SEND_OPERATION_STATUS, "a", 1}}));

  // A making that fails fails the start; the client stays listed for the end procedures.
  makeResult_ = -5;
  EXPECT_EQ(ZConnClntStartRemoteAccess("b", "tcp,127.0.0.1"), -1);
  EXPECT_EQ(started, std::vector<std::string>{"a"});

  // The real maker, not initialised here, refuses the same way.
  ZConnClntSeams proxiesOnly;
  proxiesOnly.newProxy = NewProxy;
  proxiesOnly.releaseProxy = ReleaseProxy;
  ZConnClntSetSeams(&proxiesOnly);
  EXPECT_EQ(ZConnClntStartRemoteAccess("c", "tcp,127.0.0.1"), -1);
  EXPECT_EQ(started, std::vector<std::string>{"a"});
}

TEST_F(ClientLists, ASixthClientReplacesTheOldest) {
  for (const char* name : {"c1", "c2", "c3", "c4", "c5"}) Enter(name);
  // The oldest holds a press, which it loses with its place: cancelled, not a click.
  ASSERT_EQ(ZConnClntSetEvent("c1", MSG_POINTER_DOWN, 1, P(3, 4)), 0);
  TakePosted();
  TakeCommands();
  ASSERT_EQ(ZConnClntStartRemoteAccess("c6", "tcp,127.0.0.6"), 0);
  EXPECT_EQ(RemoteNames(), (std::vector<std::string>{"c2", "c3", "c4", "c5", "c6"}));
  EXPECT_EQ(EndNames(), std::vector<std::string>{"c1"});
  EXPECT_EQ(
      TakeCommands(),
      (std::vector<Command>{{ZTHREAD_SEND_END_REMOTE_ACCESS, "c1", ZCOMM_END_REASON_REPLACED}}));
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{MSG_POINTER_UP, 0, POINT_PRESS_CANCEL}}));
  EXPECT_EQ(ZConnClntRemoteListCount(), 5);
  // The replaced client's proxy moved to the end list: 6 listed, none lost.
  EXPECT_EQ(live_.load(), 6);
}

TEST_F(ClientLists, RemoteCountAddsTheCaptureClient) {
  EXPECT_EQ(ZConnClntGetRemoteCount(), 0);
  Enter("a");
  Enter("b");
  EXPECT_EQ(ZConnClntGetRemoteCount(), 2);
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  EXPECT_EQ(ZConnClntGetRemoteCount(), 3);
  ZConnClntUnregisterCaptureClient();
  ASSERT_EQ(ZConnClntStopRemoteAccess("a"), 0);
  EXPECT_EQ(ZConnClntGetRemoteCount(), 1);
}

TEST_F(ClientLists, OperationStatusGrantsAndRequests) {
  static std::vector<std::pair<std::string, uint8_t>> asked;
  static bool answer = false;
  asked.clear();
  Enter("a", ZCOMM_OPERATION_REFERENCE);
  uint32_t status = 9;
  uint8_t granted = 9;

  // No entry 4: nothing is granted.
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 1, &granted), 0);
  EXPECT_EQ(granted, 0);
  ZCommCallbackTable table;
  table.mayOperate = [](const char* name, uint8_t s) {
    asked.emplace_back(name, s);
    return answer;
  };
  ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
  answer = false;
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 1, &granted), 0);
  EXPECT_EQ(granted, 0);
  ASSERT_EQ(ZConnClntGetOperationStatus("a", &status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(TakeCommands().empty());

  answer = true;
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 1, &granted), 0);
  EXPECT_EQ(granted, 1);
  ASSERT_EQ(ZConnClntGetOperationStatus("a", &status), 0);
  EXPECT_EQ(status, 1u);
  // Granting what it has already changes nothing and tells nobody.
  EXPECT_EQ(ZConnClntGrantOperation("a"), 0);
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 1, &granted), 0);
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 0, &granted), 0);
  EXPECT_EQ(TakeCommands(), (std::vector<Command>{{ZTHREAD_SEND_OPERATION_STATUS, "a", 1},
                                                  {ZTHREAD_SEND_OPERATION_STATUS, "a", 0}}));
  EXPECT_EQ(asked,
            (std::vector<std::pair<std::string, uint8_t>>{{"a", 1}, {"a", 1}, {"a", 1}, {"a", 0}}));
  EXPECT_EQ(ZConnClntRequestOperationStatus("a", 2, &granted), -4);

  // Unknown clients.
  EXPECT_EQ(ZConnClntGrantOperation("x"), -14);
  EXPECT_EQ(ZConnClntGetOperationStatus("x", &status), -14);
  EXPECT_EQ(ZConnClntRequestOperationStatus("x", 1, &granted), -14);
  EXPECT_EQ(ZConnClntStopRemoteAccess("x"), -14);
  EXPECT_EQ(ZConnClntDropRemoteAccess("x"), -14);
}

TEST_F(ClientLists, NetworkParameterKeepsItsFirst31Characters) {
  const std::string forty = "tcp,012345678901234567890123456789012345";
  ASSERT_EQ(forty.size(), 40u);
  Enter("a", ZCOMM_OPERATION_OPERATION, forty.c_str());
  KorList* copy = KorListCreate();
  ASSERT_EQ(ZConnClntCopyRemoteList(copy), 0);
  ASSERT_EQ(KorListCount(copy), 1);
  const auto* info = static_cast<const ZConnClntRemoteInfo*>(KorListGet(copy, 0));
  EXPECT_EQ(std::string(info->networkParam), forty.substr(0, 31));
  // The copy's status starts at 0 whatever the client has.
  EXPECT_EQ(info->operationStatus, 0u);
  ZConnClntFreeClientList(copy);
  KorListDestroy(copy);
}

TEST_F(ClientLists, RemoteCopyIsRebuiltOnlyWhenAClientChanges) {
  Enter("a");
  Enter("b");
  KorList* copy = KorListCreate();
  ASSERT_EQ(ZConnClntCopyRemoteList(copy), 0);
  ASSERT_EQ(KorListCount(copy), 2);
  // proxies: the new proxies the copy makes. A client that stays keeps its proxy, and
  // with it the connection and session its deliveries go over.
  struct Row {
    const char* name;
    void (*change)();
    bool rebuilt;
    int proxies;
  };
  const Row rows[] = {
      {"nothing changed", [] {}, false, 0},
      {"a liveness check", [] { ZConnClntCheckConnectedStatus("a"); }, false, 0},
      // The last client again, so names and places stay: only the entry is new.
      {"a client starts again under its name",
       [] { ASSERT_EQ(ZConnClntStartRemoteAccess("b", "tcp,127.0.0.1"), 0); }, true, 1},
      {"a client leaves", [] { ASSERT_EQ(ZConnClntStopRemoteAccess("a"), 0); }, true, 0},
  };
  // A rebuilt copy starts every status at 0; one left alone keeps what the update thread
  // wrote into it. (Record addresses prove nothing: a freed record's place comes back.)
  auto markCopy = [&] {
    for (int32_t i = 0; i < KorListCount(copy); ++i) {
      static_cast<ZConnClntRemoteInfo*>(KorListGet(copy, i))->operationStatus =
          ZCOMM_OPERATION_OPERATION;
    }
  };
  auto marked = [&] {
    std::vector<uint32_t> statuses;
    for (int32_t i = 0; i < KorListCount(copy); ++i) {
      statuses.push_back(
          static_cast<const ZConnClntRemoteInfo*>(KorListGet(copy, i))->operationStatus);
    }
    return statuses;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    markCopy();
    const int made = proxiesMade_;
    ASSERT_EQ(ZConnClntCopyRemoteList(copy), 0);
    EXPECT_EQ(proxiesMade_ - made, row.proxies);
    EXPECT_EQ(marked(), std::vector<uint32_t>(
                            static_cast<size_t>(KorListCount(copy)),
                            row.rebuilt ? ZCOMM_OPERATION_REFERENCE : ZCOMM_OPERATION_OPERATION));
  }
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"b"}));
  ZConnClntFreeClientList(copy);
  KorListDestroy(copy);
}

TEST_F(ClientLists, ASilentHoldersPressIsCancelledAfterTwentySeconds) {
  Enter("a");
  Enter("b");
  ASSERT_EQ(ZConnClntSetEvent("a", MSG_POINTER_DOWN, 1, P(7, 9)), 0);
  TakePosted();
  now_ += 19999;
  ZConnClntCheckAccessTime();
  EXPECT_TRUE(TakePosted().empty());
  // b's check does not help a.
  EXPECT_TRUE(ZConnClntCheckConnectedStatus("b"));
  now_ += 1;
  ZConnClntCheckAccessTime();
  // Its operator never let go here: the press is cancelled, nothing fires.
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{MSG_POINTER_UP, 0, POINT_PRESS_CANCEL}}));
  // It stays in remote access, and may press again.
  EXPECT_EQ(RemoteNames(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(ZConnClntSetEvent("a", MSG_POINTER_DOWN, 1, P(1, 1)), 0);
  TakePosted();
  // A check keeps it alive for another twenty seconds.
  EXPECT_TRUE(ZConnClntCheckConnectedStatus("a"));
  now_ += 19999;
  ZConnClntCheckAccessTime();
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_FALSE(ZConnClntCheckConnectedStatus("x"));
}

TEST_F(ClientLists, StopLeavesBothClientsInTheEndListAndClosesTheRest) {
  Enter("a");
  Enter("b");
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("w"), 0);
  ASSERT_EQ(ZConnClntSetEvent("a", MSG_POINTER_DOWN, 1, P(2, 2)), 0);
  TakePosted();
  TakeCommands();
  ZCommServerStateSetForTesting(ZCOMM_SERVER_FINALIZED);
  EXPECT_EQ(ZConnClntFinalize(), 0);
  EXPECT_EQ(EndNames(), (std::vector<std::string>{"a", "b"}));
  // No command: the update thread's end tells them.
  EXPECT_TRUE(TakeCommands().empty());

  KorList* copy = KorListCreate();
  EXPECT_EQ(ZConnClntCopyRemoteList(copy), -1);
  EXPECT_EQ(KorListCount(copy), 0);
  KorListDestroy(copy);
  EXPECT_EQ(ZConnClntDropRemoteAccess("a"), -1);
  EXPECT_FALSE(ZConnClntCheckConnectedStatus("a"));
  EXPECT_EQ(ZConnClntRemoteListCount(), 0);
  ZConnClntReleaseOperationLock("a");
  ZConnClntCheckAccessTime();
  EXPECT_EQ(ZConnClntSetEvent("a", MSG_POINTER_UP, 0, P(2, 2)), -11);
  EXPECT_TRUE(TakePosted().empty());
  ZConnClntLockView view;
  EXPECT_FALSE(ZConnClntGetLockView(&view));

  // The waiting and end lists stay for the send threads' ends.
  ZConnClntCommonInfo info;
  ASSERT_EQ(ZConnClntPeekInitGuiList(&info), 0);
  EXPECT_STREQ(info.name, "w");
  EXPECT_EQ(ZConnClntRemoveEndList("a"), 0);
  EXPECT_EQ(EndNames(), std::vector<std::string>{"b"});
  EXPECT_EQ(ZConnClntDeleteAllEndList(), 0);
  EXPECT_EQ(ZConnClntDeleteAllInitGUIList(), 0);
  EXPECT_EQ(live_.load(), 0);
}

TEST_F(ClientLists, ListsLeftByAFailedStartGiveWayToTheNext) {
  EXPECT_EQ(ZConnClntInitialize(), -1);  // running
  ASSERT_EQ(ZConnClntPrepareRemoteAccess("w"), 0);
  Enter("a");
  // No send thread ran to take down the waiting and end lists.
  ASSERT_EQ(ZConnClntFinalize(), 0);
  EXPECT_EQ(live_.load(), 2);
  ASSERT_EQ(ZConnClntInitialize(), 0);
  EXPECT_EQ(live_.load(), 0);
  ZConnClntCommonInfo info;
  EXPECT_EQ(ZConnClntPeekInitGuiList(&info), -1);
  EXPECT_TRUE(EndNames().empty());
  EXPECT_EQ(ZConnClntPrepareRemoteAccess("w"), 0);
}

TEST_F(ClientLists, RemovingAnUnknownEndClientLeavesTheEndListUsable) {
  for (const char* name : {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}) Enter(name);
  EXPECT_EQ(EndNames(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(ZConnClntRemoveEndList("c5"), -14);
  EXPECT_EQ(ZConnClntRemoveEndList("c2"), 0);
  EXPECT_EQ(ZConnClntRemoveEndList("c2"), -14);
  EXPECT_EQ(EndNames(), std::vector<std::string>{"c1"});
  // Appending to a copy keeps what it held.
  KorList* copy = KorListCreate();
  ASSERT_EQ(ZConnClntCopyEndList(copy), 0);
  ASSERT_EQ(ZConnClntCopyEndList(copy), 0);
  EXPECT_EQ(Names(copy), (std::vector<std::string>{"c1", "c1"}));
  ZConnClntFreeClientList(copy);
  KorListDestroy(copy);
}

// Connection threads and a send thread use the lists while the server stops: nothing is
// used after it was freed (the address checker watches) and every proxy is released.
TEST_F(ClientLists, StopWhileOtherThreadsUseTheLists) {
  std::atomic<bool> stopped{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 3; ++t) {
    clients.emplace_back([t, &stopped] {
      const std::string name = "client-" + std::to_string(t);
      for (uint32_t i = 0; i < 300 && !stopped.load(); ++i) {
        ZConnClntPrepareRemoteAccess(name.c_str());
        ZConnClntStartRemoteAccess(name.c_str(), "tcp,127.0.0.1");
        ZConnClntGrantOperation(name.c_str());
        ZConnClntSetEvent(name.c_str(), MSG_POINTER_DOWN, 1, i);
        ZConnClntSetEvent(name.c_str(), MSG_POINTER_MOVE, 1, i);
        if (i % 3 == 0) ZConnClntStopRemoteAccess(name.c_str());
      }
    });
  }
  std::thread sender([] {
    KorList* copy = KorListCreate();
    ZConnClntCommonInfo info;
    // Until the remote-access list is gone.
    while (ZConnClntCopyRemoteList(copy) == 0) {
      ZConnClntCheckAccessTime();
      if (ZConnClntPeekInitGuiList(&info) == 0) ZConnClntDropInitGuiList();
      for (int32_t i = 0; i < KorListCount(copy); ++i) {
        ZConnClntCheckConnectedStatus(
            static_cast<const ZConnClntCommonInfo*>(KorListGet(copy, i))->name);
      }
    }
    ZConnClntFreeClientList(copy);
    KorListDestroy(copy);
  });
  for (uint32_t i = 0; i < 200; ++i) {
    ZConnClntSetEvent(nullptr, MSG_POINTER_DOWN, 1, i);
    ZConnClntSetEvent(nullptr, MSG_POINTER_UP, 0, i);
    TakePosted();
  }
  ZCommServerStateSetForTesting(ZCOMM_SERVER_FINALIZED);
  EXPECT_EQ(ZConnClntFinalize(), 0);
  stopped = true;
  for (std::thread& t : clients) t.join();
  sender.join();
  TakeCommands();
  TakePosted();
  EXPECT_EQ(ZConnClntDeleteAllEndList(), 0);
  EXPECT_EQ(ZConnClntDeleteAllInitGUIList(), 0);
  EXPECT_EQ(live_.load(), 0);
}

}  // namespace
