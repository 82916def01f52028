/*
 * Exercises the shared variable table and its watchers: installing entries, bounded reads and
 * writes through optional per-entry functions, pending and committed change bitmaps per watcher,
 * and change messages posted to a watcher's owner. The fixture points sixteen entries at its own
 * 4-byte words. A recording fake can replace the host mutex services so tests see lock depth,
 * timeouts, creates and closes. A gate in that fake can hold a lock taken on a second thread while
 * the test clears the entries. Watchers are hung on the system object, and TearDown unhooks them
 * and destroys the table so every test starts from no table.
 */
#include "engine/objects/variable_table.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/objects/gui_system.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "tests/support/engine_fixture.h"

namespace {

// ---- a host mutex that records how it is used ---------------------------------

struct FakeMutex {
  // Incremented on each lock and decremented on each unlock. Entry functions record it to show
  // they ran under the lock (1), and tests check it returns to 0.
  std::atomic<int> depth{0};
  std::atomic<int> creates{0};
  std::atomic<int> closes{0};
  // Timeout of the most recent lock call, so a test can check which wait the table asked for.
  std::atomic<uint32_t> lastTimeout{0};
  // Answer of the create service; setting it to 0 makes mutex creation fail, which one test uses
  // to check that SetEntries then installs nothing.
  std::atomic<uint32_t> createResult{1};
  // When armed, a lock taken on another thread than the test's waits at the gate.
  std::atomic<bool> gateArmed{false};
  // Set by the gated thread once it is parked inside the lock, telling the test it may now change
  // the table.
  std::atomic<bool> gateEntered{false};
  // Set by the test to let the parked lock go on.
  std::atomic<bool> gateOpen{false};
  // Locks taken on this thread are never held at the gate, so the test's own ClearEntries can
  // still lock while another thread is parked.
  std::thread::id testThread{};
};
// The service functions below are bound as plain function pointers and carry no state, so they
// reach the fixture's fake through this global. It is null unless UseFakeMutex ran.
FakeMutex* s_fake = nullptr;

uint32_t FakeCreate() {
  ++s_fake->creates;
  return s_fake->createResult.load();
}
uint32_t FakeClose() {
  ++s_fake->closes;
  return 1;
}
// Records the timeout first. If the gate is armed and the caller is not the test thread, it
// announces its arrival and spins until the gate opens. Only then does depth count the lock, so a
// parked lock is not yet counted.
uint16_t FakeLock(uint32_t timeoutMs) {
  s_fake->lastTimeout = timeoutMs;
  if (s_fake->gateArmed.load() && std::this_thread::get_id() != s_fake->testThread) {
    s_fake->gateEntered = true;
    while (!s_fake->gateOpen.load()) {
      std::this_thread::yield();
    }
  }
  ++s_fake->depth;
  return 1;
}
uint32_t FakeUnlock() {
  --s_fake->depth;
  return 1;
}

// ---- entry functions that record their calls ---------------------------------

struct EntryCall {
  void* data = nullptr;
  const void* caller = nullptr;
  uint32_t length = 0;
  // -1 marks a call that never happened; otherwise this is the fake mutex depth seen inside the
  // entry function.
  int lockDepth = -1;
};
// Last arguments seen by the recording entry functions; each call overwrites them.
EntryCall s_lastRead;
EntryCall s_lastWrite;

// Answers 7 so a test can tell the entry function's result from the 1 a plain copy gives.
uint16_t RecordingRead(void* data, void* destination, uint32_t length) {
  s_lastRead = {data, destination, length, s_fake->depth.load()};
  return 7;
}
// Answers 0, a refusal, so a test can check that the change is still marked when the write
// function refuses.
uint16_t RefusingWrite(void* data, const void* source, uint32_t length) {
  s_lastWrite = {data, source, length, s_fake->depth.load()};
  return 0;
}

class VariableTableTest : public testsupport::EngineFixture {
 protected:
  // Each of the sixteen entries points at its own word, so a plain copy stores at most four bytes
  // and the tests can read written values back from storage_.
  void SetUp() override {
    EngineFixture::SetUp();
    for (size_t i = 0; i < storage_.size(); ++i) {
      entries_[i].data = &storage_[i];
      entries_[i].size = sizeof(storage_[i]);
    }
  }
  // Clears the system object's link to the watcher before the table is destroyed. Clears s_fake,
  // which points into this fixture and would dangle once the fixture is gone.
  void TearDown() override {
    if (app_ != nullptr) {
      app_->variableWatcher = nullptr;
    }
    VariableTable_DestroyForTesting();
    s_fake = nullptr;
    EngineFixture::TearDown();
  }

  // Host mutex services replaced by the recording fake.
  void UseFakeMutex() {
    // s_fake must be set before the bindings, because every lock taken afterwards dereferences it.
    s_fake = &fake_;
    fake_.testThread = std::this_thread::get_id();
    // Each binding replaces one host mutex service for the rest of the test.
    PortServiceSetHostBinding(SVC_MUTEX_CREATE, reinterpret_cast<PortServiceFn>(&FakeCreate));
    PortServiceSetHostBinding(SVC_MUTEX_CLOSE, reinterpret_cast<PortServiceFn>(&FakeClose));
    PortServiceSetHostBinding(SVC_MUTEX_LOCK, reinterpret_cast<PortServiceFn>(&FakeLock));
    PortServiceSetHostBinding(SVC_MUTEX_UNLOCK, reinterpret_cast<PortServiceFn>(&FakeUnlock));
  }

  // The system object's watcher, as the engine start makes it.
  VariableWatcher* WatchSystem() {
    // The watcher's owner is the system object app_, which then receives the change messages. The
    // first test checks that the create call also registers the watcher with the table.
    VariableWatcher* w = VariableWatcher_Create();
    if (w != nullptr) {
      w->SetOwner(app_);
      app_->variableWatcher = w;
    }
    return w;
  }
  // Clears the owner's link only if it still names this watcher, then destroys it. The first test
  // shows that destroying a watcher also removes it from the table's list.
  void Unwatch(VariableWatcher* w) {
    if (app_->variableWatcher == w) {
      app_->variableWatcher = nullptr;
    }
    VariableWatcher_Destroy(w);
  }

  // Answers 0 when there is no table, the same as a refused SetEntries, so callers check one
  // result.
  static uint16_t Install(uint16_t count, VariableEntry* entries) {
    VariableTable* table = VariableTable_Get();
    return table != nullptr ? table->SetEntries(entries, count) : 0;
  }

  FakeMutex fake_;
  // Zero-initialised so tests can check that a refused write left its word at 0.
  std::array<uint32_t, 16> storage_{};
  std::array<VariableEntry, 16> entries_{};
};

// ---- installing entries ----------------------------------------------------------

TEST_F(VariableTableTest, FreshTableAndWatcherHaveTheirDefaultsInA0xCDPool) {
  // The first call creates the table and later calls return the same one.
  VariableTable* table = VariableTable_Get();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(VariableTable_Get(), table) << "one table";
  EXPECT_EQ(table->type, TYPE_VARIABLE_TABLE);
  EXPECT_EQ(table->entries.load(), nullptr);
  EXPECT_EQ(table->GetCount(), 0);
  EXPECT_EQ(ValueList_Count(&table->watchers), 0);

  VariableWatcher* w = VariableWatcher_Create();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->type, TYPE_VARIABLE_WATCHER);
  EXPECT_EQ(w->owner.load(), nullptr);
  EXPECT_EQ(w->committed, nullptr);
  EXPECT_EQ(w->pending, nullptr);
  EXPECT_EQ(w->bitmapSize, 0u);
  EXPECT_EQ(ValueList_Contains(&table->watchers, reinterpret_cast<uintptr_t>(w)), 1)
      << "the create function registers";
  // AddWatcher on an already registered watcher answers 1 but adds no second node.
  EXPECT_EQ(table->AddWatcher(w), 1);
  EXPECT_EQ(ValueList_Count(&table->watchers), 1) << "registered once, or removal would leave it";
  // Destroying the watcher removes its registration and leaves the list empty.
  VariableWatcher_Destroy(w);
  EXPECT_EQ(ValueList_Count(&table->watchers), 0);
}

// Writers reach only watchers made by the create function: one constructed elsewhere
// (an update record in pool 8, a copy on the stack) is freed without a removal, and a
// registered one would then be written to after its end.
TEST_F(VariableTableTest, OnlyTheCreateFunctionRegistersAWatcher) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(4, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();
  // Free bytes of pool 5, compared later to show that the foreign watchers took nothing from it.
  const uint32_t free5 = PoolFree(5);

  // Constructed in pool 8 without the create function.
  auto* record = EngineNew<VariableWatcher>(8, 0);
  ASSERT_NE(record, nullptr);
  {
    VariableWatcher copy;
    // Neither the pool-8 watcher nor the stack copy is in the list, and neither got bitmaps, even
    // though entries are installed.
    for (VariableWatcher* other : {record, &copy}) {
      EXPECT_EQ(ValueList_Contains(&table->watchers, reinterpret_cast<uintptr_t>(other)), 0);
      EXPECT_EQ(other->bitmapSize, 0u);
    }
  }
  EngineDelete(record, 8, 0);
  EXPECT_EQ(ValueList_Count(&table->watchers), 1);
  EXPECT_EQ(PoolFree(5), free5) << "no list node or bitmaps for them";

  const uint32_t value = 1;
  // A posting write reaches only the registered watcher: it sets that watcher's pending bit and
  // queues one message.
  EXPECT_EQ(table->Write(2, &value, 4, 1), 1);
  EXPECT_EQ(w->TestPending(2), 1);
  EXPECT_EQ(PortQueuePendingCount(), 1) << "only the system object is woken";
  Unwatch(w);
}

TEST_F(VariableTableTest, CreateGivesBackAWatcherItCannotRegister) {
  // Block size the pool charges for an object of this size: the size plus 51, rounded down to a
  // multiple of 32. For 100 bytes, (100 + 51) & ~31 = 128.
  auto footprint = [](size_t size) { return (static_cast<uint32_t>(size) + 51u) & ~31u; };
  // Room for the table and a watcher, none for the watcher's list node.
  ShrinkPool(5, footprint(sizeof(VariableTable)) + footprint(sizeof(VariableWatcher)));
  VariableTable* table = VariableTable_Get();
  ASSERT_NE(table, nullptr);
  const uint32_t free5 = PoolFree(5);
  // The watcher fits but its list node does not, so create answers null and gives the watcher
  // back. Pool 5's free count is unchanged.
  EXPECT_EQ(VariableWatcher_Create(), nullptr);
  EXPECT_EQ(PoolFree(5), free5);
  EXPECT_EQ(ValueList_Count(&table->watchers), 0);
  // The failure is logged once.
  EXPECT_EQ(log_.CountContaining("VariableWatcher_Create: watcher"), 1u);
}

TEST_F(VariableTableTest, SetEntriesTakesOneTo4096Once) {
  // 4097 entries, one past the largest count SetEntries takes.
  std::vector<VariableEntry> big(4097);
  VariableTable* table = VariableTable_Get();
  ASSERT_NE(table, nullptr);

  struct Case {
    const VariableEntry* entries;
    uint16_t count;
  };
  // A count of zero, a count of 4097 and a null array are each refused, and the count stays 0.
  for (const Case& c : {Case{big.data(), 0}, Case{big.data(), 4097}, Case{nullptr, 1}}) {
    EXPECT_EQ(table->SetEntries(c.entries, c.count), 0) << "count " << c.count;
    EXPECT_EQ(table->GetCount(), 0);
  }

  // The limit itself, 4096, is accepted.
  ASSERT_EQ(table->SetEntries(big.data(), 4096), 1);
  EXPECT_EQ(table->GetCount(), 4096);
  EXPECT_EQ(table->SetEntries(entries_.data(), 4), 0) << "installed once";
  EXPECT_EQ(table->GetCount(), 4096);

  // ClearEntries resets the count, which lets another SetEntries through.
  table->ClearEntries();
  EXPECT_EQ(table->GetCount(), 0);
  EXPECT_EQ(table->SetEntries(entries_.data(), 4), 1) << "possible again after ClearEntries";
  EXPECT_EQ(table->GetCount(), 4);
}

TEST_F(VariableTableTest, WatchersGetBitmapsWhenEntriesArriveOrAtOnce) {
  // Made before any entries exist, so it has no bitmaps until SetEntries gives it some.
  VariableWatcher* before = VariableWatcher_Create();
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->bitmapSize, 0u);

  ASSERT_EQ(Install(9, entries_.data()), 1);
  VariableWatcher* after = VariableWatcher_Create();
  ASSERT_NE(after, nullptr);
  // The watcher made before the install and the one made after both end up with 2-byte committed
  // and pending bitmaps.
  for (VariableWatcher* w : {before, after}) {
    ASSERT_EQ(w->bitmapSize, 2u) << "(9 + 7) / 8 bytes";
    ASSERT_NE(w->committed, nullptr);
    ASSERT_NE(w->pending, nullptr);
    EXPECT_EQ(w->committed[0] | w->committed[1] | w->pending[0] | w->pending[1], 0)
        << "zeroed, not pool fill";
  }
  VariableWatcher_Destroy(after);
  VariableWatcher_Destroy(before);
}

TEST_F(VariableTableTest, FailedBitmapsLeaveNothingInstalledAndNothingAllocated) {
  // Room for the table and two watchers, then for the first watcher's bitmaps only:
  // the second watcher fails after the first succeeded.
  constexpr uint16_t kCount = 800;  // 100-byte bitmaps
  // Same block-size rule as above: the size plus 51, rounded down to a multiple of 32.
  auto footprint = [](size_t size) { return (static_cast<uint32_t>(size) + 51u) & ~31u; };
  // Room for the table, two watchers, their two list nodes and two 100-byte bitmap blocks. That is
  // one watcher's committed and pending pair and nothing for the second watcher's pair.
  const uint32_t room = footprint(sizeof(VariableTable)) +
                        2 * footprint(sizeof(VariableWatcher)) +
                        2 * footprint(sizeof(ValueListNode)) + 2 * footprint(kCount / 8);
  ShrinkPool(5, room);
  VariableWatcher* first = WatchSystem();
  VariableWatcher* second = VariableWatcher_Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const uint32_t freeBefore = PoolFree(5);
  // Checks that what is left after both watchers exist is two bitmap blocks less
  // POOL_BLOCK_HEADER.
  ASSERT_EQ(freeBefore, 2 * footprint(kCount / 8) - POOL_BLOCK_HEADER);

  std::vector<VariableEntry> many(kCount);
  VariableTable* table = VariableTable_Get();
  // SetEntries fails as a whole. The count stays 0, the entries pointer stays null, and both
  // watchers are back to having no bitmaps.
  EXPECT_EQ(table->SetEntries(many.data(), kCount), 0);
  EXPECT_EQ(table->GetCount(), 0);
  EXPECT_EQ(table->entries.load(), nullptr);
  for (VariableWatcher* w : {first, second}) {
    EXPECT_EQ(w->bitmapSize, 0u);
    EXPECT_EQ(w->committed, nullptr);
    EXPECT_EQ(w->pending, nullptr);
  }
  EXPECT_EQ(PoolFree(5), freeBefore) << "the bitmaps that fitted were given back";
  const uint32_t value = 1;
  // With nothing installed, a write is refused and posts nothing.
  EXPECT_EQ(table->Write(0, &value, 4, 1), 0);
  EXPECT_EQ(PortQueuePendingCount(), 0);
  VariableWatcher_Destroy(second);
  Unwatch(first);
}

TEST_F(VariableTableTest, FailedMutexCreateLeavesNothingInstalled) {
  UseFakeMutex();
  // Mutex creation fails, so SetEntries must hand back the bitmaps it gave the watcher.
  fake_.createResult = 0;
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  const uint32_t freeBefore = PoolFree(5);

  EXPECT_EQ(Install(4, entries_.data()), 0);
  EXPECT_EQ(VariableTable_Get()->GetCount(), 0);
  EXPECT_EQ(w->bitmapSize, 0u);
  EXPECT_EQ(PoolFree(5), freeBefore);

  // Once creation works again, the retry succeeds.
  fake_.createResult = 1;
  EXPECT_EQ(Install(4, entries_.data()), 1) << "nothing stayed installed to block it";
  Unwatch(w);
}

TEST_F(VariableTableTest, ClearEntriesFreesBitmapsAndClosesTheMutex) {
  UseFakeMutex();
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  const uint32_t freeBefore = PoolFree(5);
  // 16 entries give 2-byte bitmaps.
  ASSERT_EQ(Install(16, entries_.data()), 1);
  ASSERT_EQ(w->bitmapSize, 2u);

  // Clearing frees both bitmaps back to pool 5 and closes the mutex exactly once.
  VariableTable_Get()->ClearEntries();
  EXPECT_EQ(w->bitmapSize, 0u);
  EXPECT_EQ(w->committed, nullptr);
  EXPECT_EQ(w->pending, nullptr);
  EXPECT_EQ(PoolFree(5), freeBefore);
  EXPECT_EQ(fake_.closes.load(), 1);
  EXPECT_EQ(fake_.depth.load(), 0) << "unlocked before the close";

  // Reinstalling gives the still-registered watcher fresh bitmaps.
  ASSERT_EQ(Install(16, entries_.data()), 1);
  EXPECT_EQ(w->bitmapSize, 2u) << "new bitmaps with the new entries";
  Unwatch(w);
}

// ---- reading and writing -----------------------------------------------------------

TEST_F(VariableTableTest, PlainCopyIsBoundedByTheVariableSize) {
  // Bytes 2 and 3 are sentinels just past the 2-byte variable.
  uint8_t storage[4] = {0, 0, 0xEE, 0xEE};
  VariableEntry entry;
  entry.data = storage;
  entry.size = 2;
  ASSERT_EQ(Install(1, &entry), 1);

  const uint8_t written[4] = {0x11, 0x22, 0x33, 0x44};
  // A 4-byte write without posting succeeds but stores only entry.size bytes.
  EXPECT_EQ(VariableTable_HostWrite(0, written, 4, 0), 1);
  EXPECT_EQ(storage[0], 0x11);
  EXPECT_EQ(storage[1], 0x22);
  EXPECT_EQ(storage[2], 0xEE) << "only size bytes stored";

  // out[1] is a sentinel just past the 1-byte read.
  uint8_t out[2] = {0, 0xEE};
  EXPECT_EQ(VariableTable_HostRead(0, out, 1), 1);
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[1], 0xEE) << "only length bytes read";
}

TEST_F(VariableTableTest, RefusedReadsAndWritesChangeNothing) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(4, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();
  uint32_t value = 0x12345678;

  struct Case {
    const char* what;
    uint16_t index;
    bool nullPointer;
  };
  // An index equal to the count, an index far out of range and a null buffer are each refused by
  // both Write and Read.
  for (const Case& c : {Case{"index == count", 4, false}, Case{"index far out", 0xFFFF, false},
                        Case{"null pointer", 0, true}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table->Write(c.index, c.nullPointer ? nullptr : &value, 4, 1), 0);
    EXPECT_EQ(table->Read(c.index, c.nullPointer ? nullptr : &value, 4), 0);
    EXPECT_EQ(table->TestChanged(app_, 0), 0) << "nothing marked";
    EXPECT_EQ(PortQueuePendingCount(), 0) << "nothing posted";
  }
  // The plain copy never ran: the first word is still 0.
  EXPECT_EQ(storage_[0], 0u);
  Unwatch(w);
}

TEST_F(VariableTableTest, HostEntryPointsDoNotCreateTheTable) {
  // No table exists yet in this test. The host entry points answer 0 without allocating from pool
  // 5 or posting.
  const uint32_t freeBefore = PoolFree(5);
  uint32_t value = 1;
  EXPECT_EQ(VariableTable_HostWrite(0, &value, 4, 1), 0);
  EXPECT_EQ(VariableTable_HostRead(0, &value, 4), 0);
  EXPECT_EQ(PoolFree(5), freeBefore);
  EXPECT_EQ(PortQueuePendingCount(), 0);
}

TEST_F(VariableTableTest, EntryFunctionsRunUnderTheLockWithTheirArguments) {
  UseFakeMutex();
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  // Only entry 3 has entry functions; the others keep the plain copy.
  entries_[3].read = &RecordingRead;
  entries_[3].write = &RefusingWrite;
  ASSERT_EQ(Install(4, entries_.data()), 1);
  // SetEntries created the mutex once.
  EXPECT_EQ(fake_.creates.load(), 1);

  uint8_t in[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(VariableTable_HostWrite(3, in, 5, 0), 0) << "the write function's answer";
  // The write function gets the variable's own data, the caller's buffer and the caller's length
  // of 5, not the variable size.
  EXPECT_EQ(s_lastWrite.data, &storage_[3]);
  EXPECT_EQ(s_lastWrite.caller, in);
  EXPECT_EQ(s_lastWrite.length, 5u);
  // Depth 1 shows the function ran while the table held the lock.
  EXPECT_EQ(s_lastWrite.lockDepth, 1);
  EXPECT_EQ(fake_.lastTimeout.load(), 0xFFFFFFFFu) << "waits without limit";
  EXPECT_EQ(VariableTable_Get()->TestChanged(app_, 3), 1) << "marked whatever the result";

  uint8_t out[9] = {};
  // The read function's answer of 7 is handed back as the host read's result.
  EXPECT_EQ(VariableTable_HostRead(3, out, 9), 7) << "the read function's answer";
  EXPECT_EQ(s_lastRead.data, &storage_[3]);
  EXPECT_EQ(s_lastRead.caller, out);
  EXPECT_EQ(s_lastRead.length, 9u);
  EXPECT_EQ(s_lastRead.lockDepth, 1);
  EXPECT_EQ(fake_.depth.load(), 0) << "every lock released";
  Unwatch(w);
}

TEST_F(VariableTableTest, WorksWithoutMutexServices) {
  PortServicesResetForTesting();  // nothing bound: every lock counts as taken
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(4, entries_.data()), 1);
  const uint32_t value = 0xCAFE;
  EXPECT_EQ(VariableTable_HostWrite(2, &value, 4, 0), 1);
  uint32_t out = 0;
  EXPECT_EQ(VariableTable_HostRead(2, &out, 4), 1);
  EXPECT_EQ(out, 0xCAFEu);
  // Commit moves the pending bit into the committed bitmap, so the watcher reports index 2 as
  // changed.
  w->Commit();
  EXPECT_EQ(w->TestChanged(2), 1);
  Unwatch(w);
}

// Entries removed while a reader or writer waited for the lock: the second check
// after the lock must catch it (the first one passed).
TEST_F(VariableTableTest, IndexIsCheckedAgainAfterTheLock) {
  // Runs once for Write and once for Read. The fake, the gate and the install are redone each time
  // because the previous round cleared the entries.
  for (bool write : {true, false}) {
    SCOPED_TRACE(write ? "Write" : "Read");
    UseFakeMutex();
    fake_.gateArmed = false;
    fake_.gateEntered = false;
    fake_.gateOpen = false;
    VariableWatcher* w = WatchSystem();
    ASSERT_NE(w, nullptr);
    storage_[1] = 0;
    ASSERT_EQ(Install(4, entries_.data()), 1);

    // Arming the gate after Install keeps it from catching any lock before the second thread
    // starts.
    fake_.gateArmed = true;
    uint16_t result = 99;
    uint32_t value = 0xAB;
    // The second thread passes the first index check, then parks inside the lock at the gate.
    std::thread other([&] {
      result = write ? VariableTable_HostWrite(1, &value, 4, 1)
                     : VariableTable_HostRead(1, &value, 4);
    });
    // Waits until the other thread is parked, so the clear below falls between its two checks.
    while (!fake_.gateEntered.load()) {
      std::this_thread::yield();
    }
    // Runs on the test thread, which the gate never holds.
    VariableTable_Get()->ClearEntries();
    fake_.gateOpen = true;
    other.join();

    // The parked call fails on its recheck. Nothing is stored, nothing is read into value, no
    // message is posted, and the lock it took is released.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(storage_[1], 0u);
    EXPECT_EQ(value, 0xABu);
    EXPECT_EQ(PortQueuePendingCount(), 0);
    EXPECT_EQ(fake_.depth.load(), 0);
    Unwatch(w);
  }
}

// ---- change notification ----------------------------------------------------------

TEST_F(VariableTableTest, WritesBeforeTheOwnerRunsPostOneMessage) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(16, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();

  // Three writes to different indexes, each asking to post.
  const uint16_t written[] = {0, 9, 15};
  for (uint16_t index : written) {
    const uint32_t value = index + 100u;
    ASSERT_EQ(VariableTable_HostWrite(index, &value, 4, 1), 1);
  }
  // The three writes leave a single queued message.
  EXPECT_EQ(PortQueuePendingCount(), 1);
  EngineMessage msg;
  ASSERT_EQ(PortMsgFind(MSG_VARIABLES_CHANGED, &msg), 1);
  EXPECT_EQ(msg.target, app_);
  // The message carries no index; the owner learns which variables changed from the watcher's
  // bitmaps.
  EXPECT_EQ(msg.p1, 0u);
  EXPECT_EQ(msg.p2, 0u);
  // Before Commit, the table reports the bits through the owner as pending, while the watcher's
  // committed view shows none of them.
  for (uint16_t index : written) {
    EXPECT_EQ(table->TestChanged(app_, index), 1) << "pending " << index;
    EXPECT_EQ(w->TestChanged(index), 0) << "not committed yet " << index;
  }

  // Commit moves exactly the three pending bits into the committed view and leaves nothing
  // pending.
  w->Commit();
  for (uint16_t index = 0; index < 16; ++index) {
    const bool wasWritten = index == 0 || index == 9 || index == 15;
    EXPECT_EQ(w->TestChanged(index), wasWritten ? 1 : 0) << index;
    EXPECT_EQ(table->TestChanged(app_, index), 0) << "none pending " << index;
  }
  // Index 9 holds the 9 + 100 written to it.
  EXPECT_EQ(storage_[9], 109u);
  Unwatch(w);
}

TEST_F(VariableTableTest, WriteWithoutPostMarksAndPostAllDelivers) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(4, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();
  const uint32_t value = 5;
  // With posting off, the bit is marked but no message is queued.
  ASSERT_EQ(table->Write(2, &value, 4, 0), 1);
  EXPECT_EQ(table->TestChanged(app_, 2), 1);
  EXPECT_EQ(PortQueuePendingCount(), 0);

  // PostAll then queues the message for the owner.
  table->PostAll();
  EngineMessage msg;
  ASSERT_EQ(PortMsgGet(&msg, 0), 1);
  EXPECT_EQ(msg.code, static_cast<uint32_t>(MSG_VARIABLES_CHANGED));
  EXPECT_EQ(msg.target, app_);
  Unwatch(w);
}

TEST_F(VariableTableTest, OwnerBasedSlotsClearPendingBits) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(16, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();
  const uint32_t value = 1;
  // Indexes 3 and 4 share the first bitmap byte; 12 lies in the second.
  for (uint16_t index : std::array<uint16_t, 3>{3, 4, 12}) {
    ASSERT_EQ(table->Write(index, &value, 4, 0), 1);
  }
  // Clearing one bit through the owner leaves its neighbour in the same byte set.
  EXPECT_EQ(table->ClearChanged(app_, 4), 1);
  EXPECT_EQ(table->TestChanged(app_, 4), 0);
  EXPECT_EQ(table->TestChanged(app_, 3), 1) << "its neighbour in the byte stays";
  // ClearAllChanged clears the bits in both bytes.
  EXPECT_EQ(table->ClearAllChanged(app_), 1);
  EXPECT_EQ(table->TestChanged(app_, 3), 0);
  EXPECT_EQ(table->TestChanged(app_, 12), 0);
  Unwatch(w);
}

TEST_F(VariableTableTest, OwnerWithoutARegisteredWatcherHasNothingChanged) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(Install(4, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();
  const uint32_t value = 1;
  ASSERT_EQ(table->Write(1, &value, 4, 0), 1);

  // A plain GuiObject and a null owner have no watcher to find, so queries and clears answer 0.
  GuiObject plain;  // not a system object: holds no watcher
  EXPECT_EQ(table->TestChanged(&plain, 1), 0);
  EXPECT_EQ(table->ClearAllChanged(&plain), 0);
  EXPECT_EQ(table->TestChanged(nullptr, 1), 0);

  // A system object whose watcher is not (or no longer) registered.
  table->RemoveWatcher(w);
  // The owner's watcher is looked up among the registered ones. With it removed, queries and
  // clears through the owner answer 0, and the watcher's own pending bit is left set.
  EXPECT_EQ(table->TestChanged(app_, 1), 0);
  EXPECT_EQ(table->ClearChanged(app_, 1), 0);
  EXPECT_EQ(w->TestPending(1), 1) << "the unregistered watcher was not touched";
  // Registered again but no longer linked from the owner: still 0.
  ASSERT_EQ(table->AddWatcher(w), 1);
  app_->variableWatcher = nullptr;
  EXPECT_EQ(table->TestChanged(app_, 1), 0);
  Unwatch(w);
}

TEST_F(VariableTableTest, BitOperationsBeyondTheWatchersOwnBitmapDoNothing) {
  VariableWatcher* small = VariableWatcher_Create();
  VariableWatcher* full = WatchSystem();
  ASSERT_NE(small, nullptr);
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(Install(16, entries_.data()), 1);
  // AllocBitmaps(8) gives small one byte, fewer than the 2 bytes a 16-entry table needs.
  ASSERT_EQ(small->AllocBitmaps(8), 1) << "one byte for a table of 16";

  const uint32_t value = 1;
  // Index 12 lies past small's byte, so the write marks only full and small's byte stays 0.
  ASSERT_EQ(VariableTable_HostWrite(12, &value, 4, 0), 1) << "the other watcher still marks";
  EXPECT_EQ(full->TestPending(12), 1);
  EXPECT_EQ(small->pending[0], 0);

  // Every bit call on small for index 12 answers 0 and changes nothing. Index 7, the last bit of
  // its byte, is accepted.
  EXPECT_EQ(small->SetPending(12), 0);
  EXPECT_EQ(small->TestPending(12), 0);
  EXPECT_EQ(small->ClearPending(12), 0);
  EXPECT_EQ(small->TestChanged(12), 0);
  EXPECT_EQ(small->pending[0], 0);
  EXPECT_EQ(small->SetPending(7), 1) << "inside its bitmap";

  // A watcher whose bitmaps are gone answers 0 for every index.
  VariableTable_Get()->ClearEntries();
  for (VariableWatcher* w : {small, full}) {
    EXPECT_EQ(w->SetPending(0), 0);
    EXPECT_EQ(w->TestPending(0), 0);
    EXPECT_EQ(w->ClearPending(0), 0);
    EXPECT_EQ(w->TestChanged(0), 0);
    // ClearAllPending and Commit are called on watchers without bitmaps as well.
    w->ClearAllPending();
    w->Commit();
  }
  VariableWatcher_Destroy(small);
  Unwatch(full);
}

// A writer thread posting against the main thread committing and draining the
// queue, under the sanitizers.
TEST_F(VariableTableTest, WriterThreadAgainstCommittingOwner) {
  VariableWatcher* w = WatchSystem();
  ASSERT_NE(w, nullptr);
  constexpr uint16_t kVariables = 16;
  // 3200 writes are 200 rounds over the 16 indexes.
  constexpr uint32_t kWrites = 3200;  // a multiple of kVariables
  ASSERT_EQ(Install(kVariables, entries_.data()), 1);
  VariableTable* table = VariableTable_Get();

  std::atomic<bool> done{false};
  std::atomic<uint32_t> refused{0};
  // The writer cycles through all 16 indexes, writing the loop counter and asking to post each
  // time.
  std::thread writer([&] {
    for (uint32_t i = 0; i < kWrites; ++i) {
      const uint32_t value = i;
      if (VariableTable_HostWrite(static_cast<uint16_t>(i % kVariables), &value, 4, 1) != 1) {
        ++refused;
      }
    }
    done = true;
  });

  std::set<uint16_t> seen;
  int16_t mostQueued = 0;
  // Records the queue depth, then handles each change message: it commits and collects every index
  // the watcher reports. The table query's result is ignored; the call runs its owner lookup while
  // the writer is still active.
  auto drain = [&] {
    mostQueued = std::max(mostQueued, PortQueuePendingCount());
    EngineMessage msg;
    while (PortMsgGet(&msg, 0) == 1) {
      if (msg.code != MSG_VARIABLES_CHANGED) {
        continue;
      }
      w->Commit();
      for (uint16_t index = 0; index < kVariables; ++index) {
        if (w->TestChanged(index) == 1) {
          seen.insert(index);
        }
      }
      table->TestChanged(app_, 0);
    }
  };
  // Drains while the writer runs, yielding between rounds.
  while (!done.load()) {
    drain();
    std::this_thread::yield();
  }
  writer.join();
  // A last drain after the join picks up the final message.
  drain();
  w->Commit();  // whatever the last message did not carry

  for (uint16_t index = 0; index < kVariables; ++index) {
    if (w->TestChanged(index) == 1) {
      seen.insert(index);
    }
    EXPECT_EQ(table->TestChanged(app_, index), 0) << "nothing left pending " << index;
  }
  // No write was refused, every index was reported, and the queue never held more than one message
  // when sampled. Each word holds its last write, 3200 - 16 + index; index 5 ends at 3189.
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_EQ(seen.size(), kVariables) << "every written variable was reported";
  EXPECT_LE(mostQueued, 1) << "one message per owner at a time";
  for (uint16_t index = 0; index < kVariables; ++index) {
    EXPECT_EQ(storage_[index], kWrites - kVariables + index) << "last value of " << index;
  }
  Unwatch(w);
}

}  // namespace
