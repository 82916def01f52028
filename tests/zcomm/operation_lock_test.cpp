// The operation lock: which input events of the host's window and of the clients reach
// the engine, and who holds the lock afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/objects/obj_codes.h"
#include "engine/port/port_queue.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zcomm_callback_server.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "tests/zcomm/client_lists_fixture.h"

namespace {

using zcommtest::Posted;

// Clients in every row: a and b operate, w only watches.
constexpr const char* kLocal = "";

struct Event {
  const char* who;  // kLocal for the host's window
  uint32_t message;
  uint32_t param1;
  uint32_t param2;
};

constexpr uint32_t kDown = MSG_POINTER_DOWN;
constexpr uint32_t kUp = MSG_POINTER_UP;
constexpr uint32_t kMove = MSG_POINTER_MOVE;
constexpr uint32_t kRDown = MSG_POINTER_RIGHT_DOWN;
constexpr uint32_t kRUp = MSG_POINTER_RIGHT_UP;
constexpr uint32_t kKey = MSG_KEY_DOWN;

// Points packed as the engine takes them: x low, y high.
constexpr uint32_t P(uint32_t x, uint32_t y) { return (y << 16) | x; }

class OperationLock : public zcommtest::ClientListsFixture {
 protected:
  // Send turns a who whose first character is the terminator (kLocal) into a null sender, which
  // ZConnClntSetEvent takes as the host's window, and returns its answer unchanged.
  static int32_t Send(const Event& e) {
    return ZConnClntSetEvent(e.who[0] == '\0' ? nullptr : e.who, e.message, e.param1, e.param2);
  }
};

// A mayOperate callback that grants every request, registered only while a's status is lowered to
// 0 in the rows that ask for it.
bool AllowAll(const char*, uint8_t) { return true; }

// Each row starts from fresh lists with a and b operating and w watching, replays its setup,
// optionally lowers a's status, then sends one event and checks the answer, the exact messages
// queued for the engine, and the lock's state and holder afterwards.
TEST_F(OperationLock, EventsByLockStateSenderAndStatus) {
  struct Row {
    const char* name;
    std::vector<Event> setup;  // run first, each answering 0
    bool demoteA;              // a's status set to 0 after the setup
    Event event;
    // The exact value the event must answer; a watching client's press or key answers 0 even
    // though nothing is posted.
    int32_t result;
    // Messages expected in the engine queue, in order; a local press over a client's press expects
    // the client's release, at its last point and of the matching kind, before the local press.
    std::vector<Posted> posted;
    // The lock state after the event; holderAfter is only checked when this is not
    // ZCOMM_OPERATION_LOCK_FREE.
    uint32_t lockAfter;
    const char* holderAfter;  // kLocal for the host's window; ignored while free
  };
  // clang-format off
  const Row rows[] = {
      // ---- the lock is free ----
      {"local press takes", {}, false, {kLocal, kDown, 1, P(5, 6)}, 0, {{kDown, 1, P(5, 6)}},
       ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"local right press takes", {}, false, {kLocal, kRDown, 2, P(7, 8)}, 0,
       {{kRDown, 2, P(7, 8)}}, ZCOMM_OPERATION_LOCK_RIGHT_PRESS, kLocal},
      {"operating client's press takes", {}, false, {"a", kDown, 1, P(10, 20)}, 0,
       {{kDown, 1, P(10, 20)}}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"watching client's press: nothing", {}, false, {"w", kDown, 1, P(1, 1)}, 0, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"unknown client's press", {}, false, {"x", kDown, 1, P(1, 1)}, -14, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"local move on a free lock", {}, false, {kLocal, kMove, 0, P(1, 1)}, -1, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"local release on a free lock", {}, false, {kLocal, kUp, 0, P(1, 1)}, -1, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"client move on a free lock", {}, false, {"a", kMove, 0, P(1, 1)}, -1, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"client right release on a free lock", {}, false, {"a", kRUp, 0, P(1, 1)}, -1, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"operating client's key", {}, false, {"a", kKey, 65, 0}, 0, {{kKey, 65, 0}},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"operating client's character", {}, false, {"a", MSG_CHAR, 0x41, 0}, 0,
       {{MSG_CHAR, 0x41, 0}}, ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"watching client's key: nothing", {}, false, {"w", kKey, 65, 0}, 0, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"client message outside its set", {}, false, {"a", MSG_PAINT, 0, 0}, -4, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"local message outside the pointer set", {}, false, {kLocal, kKey, 65, 0}, -4, {},
       ZCOMM_OPERATION_LOCK_FREE, nullptr},

      // ---- a client holds a press ----
      {"holder moves", {{"a", kDown, 1, P(10, 20)}}, false, {"a", kMove, 1, P(11, 21)}, 0,
       {{kMove, 1, P(11, 21)}}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"holder releases", {{"a", kDown, 1, P(10, 20)}}, false, {"a", kUp, 0, P(12, 22)}, 0,
       {{kUp, 0, P(12, 22)}}, ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"holder's other release", {{"a", kDown, 1, P(10, 20)}}, false, {"a", kRUp, 0, P(1, 1)},
       -1, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"holder presses again", {{"a", kDown, 1, P(10, 20)}}, false, {"a", kDown, 1, P(1, 1)},
       -1, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"another client presses", {{"a", kDown, 1, P(10, 20)}}, false, {"b", kDown, 1, P(1, 1)},
       -25, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"another client moves", {{"a", kDown, 1, P(10, 20)}}, false, {"b", kMove, 1, P(1, 1)},
       -25, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"another client releases", {{"a", kDown, 1, P(10, 20)}}, false, {"b", kUp, 0, P(1, 1)},
       -25, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"another operating client's key passes", {{"a", kDown, 1, P(10, 20)}}, false,
       {"b", kKey, 66, 0}, 0, {{kKey, 66, 0}}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"local press over a client's press: its release first",
       {{"a", kDown, 1, P(10, 20)}, {"a", kMove, 1, P(30, 40)}}, false,
       {kLocal, kDown, 1, P(5, 6)}, 0, {{kUp, 0, P(30, 40)}, {kDown, 1, P(5, 6)}},
       ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"local right press over a client's left press",
       {{"a", kDown, 1, P(10, 20)}}, false, {kLocal, kRDown, 2, P(5, 6)}, 0,
       {{kUp, 0, P(10, 20)}, {kRDown, 2, P(5, 6)}}, ZCOMM_OPERATION_LOCK_RIGHT_PRESS, kLocal},
      {"local press over a client's right press",
       {{"a", kRDown, 2, P(10, 20)}}, false, {kLocal, kDown, 1, P(5, 6)}, 0,
       {{kRUp, 0, P(10, 20)}, {kDown, 1, P(5, 6)}}, ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"local move while a client holds", {{"a", kDown, 1, P(10, 20)}}, false,
       {kLocal, kMove, 0, P(1, 1)}, -1, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"local release while a client holds", {{"a", kDown, 1, P(10, 20)}}, false,
       {kLocal, kUp, 0, P(1, 1)}, -1, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"holder's right release ends its right press", {{"a", kRDown, 2, P(10, 20)}}, false,
       {"a", kRUp, 0, P(3, 4)}, 0, {{kRUp, 0, P(3, 4)}}, ZCOMM_OPERATION_LOCK_FREE, nullptr},
      {"holder's left release during its right press", {{"a", kRDown, 2, P(10, 20)}}, false,
       {"a", kUp, 0, P(3, 4)}, -1, {}, ZCOMM_OPERATION_LOCK_RIGHT_PRESS, "a"},
      {"watching holder's move: nothing", {{"a", kDown, 1, P(10, 20)}}, true,
       {"a", kMove, 1, P(11, 21)}, 0, {}, ZCOMM_OPERATION_LOCK_PRESS, "a"},
      {"watching holder still releases", {{"a", kDown, 1, P(10, 20)}}, true,
       {"a", kUp, 0, P(11, 21)}, 0, {{kUp, 0, P(11, 21)}}, ZCOMM_OPERATION_LOCK_FREE, nullptr},

      // ---- the host's window holds a press ----
      {"local second press", {{kLocal, kDown, 1, P(5, 6)}}, false, {kLocal, kDown, 1, P(7, 8)},
       -1, {}, ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"client press while local holds", {{kLocal, kDown, 1, P(5, 6)}}, false,
       {"a", kDown, 1, P(1, 1)}, -25, {}, ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"client's next move after the local press took its lock",
       {{"a", kDown, 1, P(10, 20)}, {kLocal, kDown, 1, P(5, 6)}}, false,
       {"a", kMove, 1, P(11, 21)}, -25, {}, ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"local move", {{kLocal, kDown, 1, P(5, 6)}}, false, {kLocal, kMove, 1, P(9, 9)}, 0,
       {{kMove, 1, P(9, 9)}}, ZCOMM_OPERATION_LOCK_PRESS, kLocal},
      {"local release", {{kLocal, kDown, 1, P(5, 6)}}, false, {kLocal, kUp, 0, P(9, 9)}, 0,
       {{kUp, 0, P(9, 9)}}, ZCOMM_OPERATION_LOCK_FREE, nullptr},
  };
  // clang-format on
  for (const Row& row : rows) {
    // All rows share one test body, so the trace names the failing row.
    SCOPED_TRACE(row.name);
    // The lists are deleted and initialised again per row so that one row's lock holder and
    // clients cannot carry into the next.
    ZConnClntDeleteLists();
    ASSERT_EQ(ZConnClntInitialize(), 0);
    Enter("a");
    Enter("b");
    // w enters with ZCOMM_OPERATION_REFERENCE, which the watching rows rely on; a and b take
    // Enter's default status.
    Enter("w", ZCOMM_OPERATION_REFERENCE);
    // Each setup event must answer 0, so the starting lock comes only from accepted events.
    for (const Event& e : row.setup) ASSERT_EQ(Send(e), 0);
    // With AllowAll registered, the request to set a's status to 0 is granted; a
    // default-constructed table is then registered in its place so the callback is not left active
    // for the checked event.
    if (row.demoteA) {
      ZCommCallbackTable table;
      table.mayOperate = AllowAll;
      ASSERT_EQ(ZCommRegisterCallbackServer(&table), 0);
      uint8_t granted = 0;
      ASSERT_EQ(ZConnClntRequestOperationStatus("a", 0, &granted), 0);
      ASSERT_EQ(granted, 1);
      ZCommCallbackTable none;
      ASSERT_EQ(ZCommRegisterCallbackServer(&none), 0);
    }
    // Drains what Enter, the setup and the status change left behind, so the checks below see only
    // what the row's event produces.
    TakePosted();
    TakeCommands();

    EXPECT_EQ(Send(row.event), row.result);
    EXPECT_EQ(TakePosted(), row.posted);
    ZConnClntLockView view;
    ASSERT_TRUE(ZConnClntGetLockView(&view));
    EXPECT_EQ(view.state, row.lockAfter);
    // While the lock is free the holder fields are not read, which is why such rows give
    // holderAfter as nullptr.
    if (row.lockAfter != ZCOMM_OPERATION_LOCK_FREE) {
      // kLocal is recognised by its empty first character; any other holder must match view.holder
      // by name.
      const bool local = row.holderAfter[0] == '\0';
      EXPECT_EQ(view.holderLocal, local);
      if (!local) {
        EXPECT_STREQ(view.holder, row.holderAfter);
      }
    }
  }
}

// Posts MSG_NULL fillers until PortMsgPost stops answering 1, so the engine queue is full and the
// press and release below cannot be queued; both must still answer 0 and move the lock.
TEST_F(OperationLock, AnEventLostToAFullEngineQueueStillMovesTheLock) {
  EngineMessage filler;
  PortMsgBuild(&filler, MSG_NULL, nullptr, 0, 0);
  while (PortMsgPost(filler, 0) == 1) {
  }
  EXPECT_EQ(ZConnClntSetEvent(nullptr, kDown, 1, P(5, 6)), 0);
  ZConnClntLockView view;
  ASSERT_TRUE(ZConnClntGetLockView(&view));
  EXPECT_EQ(view.state, ZCOMM_OPERATION_LOCK_PRESS);
  EXPECT_TRUE(view.holderLocal);
  // The lock keeps the press point: P(5, 6) is (6 << 16) | 5, that is 0x00060005.
  EXPECT_EQ(view.param2, P(5, 6));
  // So the release, lost too, still frees it.
  EXPECT_EQ(ZConnClntSetEvent(nullptr, kUp, 0, P(5, 6)), 0);
  ASSERT_TRUE(ZConnClntGetLockView(&view));
  EXPECT_EQ(view.state, ZCOMM_OPERATION_LOCK_FREE);
  // Only filler messages are in the queue; the lost press and release never reached it.
  for (const Posted& p : TakePosted()) EXPECT_EQ(p.message, MSG_NULL);
}

// In both non-running server states a local move is posted with 0 although the lock is free, while
// client a's press is refused with the row's code: -9 before initialisation, -11 after
// finalisation.
TEST_F(OperationLock, WithoutARunningServerTheLocalUserPostsAndClientsAreRefused) {
  Enter("a");
  TakePosted();
  struct Row {
    uint32_t state;
    int32_t clientResult;
  };
  for (const Row& row : {Row{ZCOMM_SERVER_NOT_INITIALIZED, -9}, Row{ZCOMM_SERVER_FINALIZED, -11}}) {
    SCOPED_TRACE(row.state);
    ZCommServerStateSetForTesting(row.state);
    // A move would be refused on a free lock while running: here it goes straight on.
    EXPECT_EQ(ZConnClntSetEvent(nullptr, kMove, 0, P(1, 2)), 0);
    EXPECT_EQ(ZConnClntSetEvent("a", kDown, 1, P(1, 2)), row.clientResult);
    // Only the local move is queued; the refused client press adds nothing.
    EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMove, 0, P(1, 2)}}));
  }
}

TEST_F(OperationLock, AHolderThatLeavesHasItsPressReleasedAtItsLastPointOrCancelled) {
  // How the client leaves, and what the engine then receives: a client that ends its
  // session lets go at its last point; one that is dropped, or whose process starts again
  // (it crashed mid-press), never did, and its press is cancelled far outside every
  // object so that nothing fires.
  struct Row {
    const char* name;
    uint32_t press;
    // A captureless lambda converts to this plain function pointer; each one makes a leave in its
    // own way and must answer 0.
    int32_t (*leave)();
    uint32_t release;
    // Where the engine's release is expected: a's last move point P(30, 40) when it stops,
    // POINT_PRESS_CANCEL in every other row.
    uint32_t point;
  };
  const Row rows[] = {
      {"stops", kDown, [] { return ZConnClntStopRemoteAccess("a"); }, kUp, P(30, 40)},
      {"is dropped right-pressing", kRDown, [] { return ZConnClntDropRemoteAccess("a"); }, kRUp,
       POINT_PRESS_CANCEL},
      {"is dropped pressing", kDown, [] { return ZConnClntDropRemoteAccess("a"); }, kUp,
       POINT_PRESS_CANCEL},
      {"starts again", kDown, [] { return ZConnClntPrepareRemoteAccess("a"); }, kUp,
       POINT_PRESS_CANCEL},
      {"enters again", kDown, [] { return ZConnClntStartRemoteAccess("a", "tcp,127.0.0.2"); }, kUp,
       POINT_PRESS_CANCEL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZConnClntDeleteLists();
    ASSERT_EQ(ZConnClntInitialize(), 0);
    Enter("a");
    ASSERT_EQ(ZConnClntSetEvent("a", row.press, 1, P(10, 20)), 0);
    // The move after the press gives a last point, (30, 40), that differs from the press point, so
    // the stop row proves the release uses the last point.
    ASSERT_EQ(ZConnClntSetEvent("a", kMove, 1, P(30, 40)), 0);
    TakePosted();
    EXPECT_EQ(row.leave(), 0);
    // Exactly one message is expected, the release matching the press kind: kUp after kDown, kRUp
    // after kRDown.
    EXPECT_EQ(TakePosted(), (std::vector<Posted>{{row.release, 0, row.point}}));
    ZConnClntLockView view;
    ASSERT_TRUE(ZConnClntGetLockView(&view));
    EXPECT_EQ(view.state, ZCOMM_OPERATION_LOCK_FREE);
  }
}

// The host's window holds the lock; releasing the lock by the name a posts nothing and leaves the
// press in place.
TEST_F(OperationLock, TheLocalUsersPressIsNeverReleasedByName) {
  Enter("a");
  ASSERT_EQ(ZConnClntSetEvent(nullptr, kDown, 1, P(5, 6)), 0);
  TakePosted();
  ZConnClntReleaseOperationLock("a");
  EXPECT_TRUE(TakePosted().empty());
  ZConnClntLockView view;
  ASSERT_TRUE(ZConnClntGetLockView(&view));
  EXPECT_EQ(view.state, ZCOMM_OPERATION_LOCK_PRESS);
}

}  // namespace
