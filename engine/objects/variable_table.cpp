/*
 * Holds the shared variables a project installs and tells their watchers' owners which ones
 * changed. Each installed entry is either storage of a given size or a pair of read and write
 * functions, and Read and Write reach it under the engine mutex taken through the port services.
 * Every registered VariableWatcher holds two bitmaps, pending and committed, with one bit per
 * variable. A write sets the pending bit in every watcher and can post MSG_VARIABLES_CHANGED to
 * each owner; owners test and clear pending bits through the table, and Commit moves pending into
 * committed, which the watcher's own TestChanged reads. Where both locks are held, the engine
 * mutex is taken before watchersGuard, and watchersGuard alone guards the watcher list.
 */
#include "engine/objects/variable_table.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"

namespace {

// Pool 5 supplies the table, the watchers and their bitmaps, as it supplies list nodes.
constexpr uint8_t kPool = 5;
constexpr uint8_t kSubPool = 0;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The single table. VariableTable_Get creates it on demand, and other readers load it with acquire
// ordering.
std::atomic<VariableTable*> s_table{nullptr};
std::mutex s_createGuard;  // one table, even when two threads ask first
// Refusals that can repeat on every call are logged when they start.
std::atomic<bool> s_tableRefused{false};
std::atomic<bool> s_watcherRefused{false};
// Host calls without a table log once, and VariableTable_Get rearms this flag when it creates a
// table.
std::atomic<bool> s_noTableRefused{false};

// Holds the engine mutex for a scope. A host without the lock service runs
// everything on one thread, so an unbound lock counts as taken.
class EngineLock {
 public:
  EngineLock() {
    auto lock = PortServiceAs<SvcMutexLockFn>(SVC_MUTEX_LOCK);
    if (lock == nullptr) {
      taken_ = true;
      return;
    }
    // A nonzero answer from the lock service is taken as success. A failure leaves Taken false,
    // and the destructor then releases nothing.
    if (lock(kWaitForever) != 0) {
      taken_ = true;
      mustUnlock_ = true;
    }
  }
  ~EngineLock() {
    // Only a lock that was actually taken is released. With no lock service bound there is nothing
    // to release.
    if (mustUnlock_) {
      auto unlock = PortServiceAs<SvcNoArgsFn>(SVC_MUTEX_UNLOCK);
      if (unlock != nullptr) {
        unlock();
      }
    }
  }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

  bool Taken() const { return taken_; }

 private:
  bool taken_ = false;
  bool mustUnlock_ = false;
};

bool MutexCreate() {
  auto create = PortServiceAs<SvcNoArgsFn>(SVC_MUTEX_CREATE);
  // A missing create service counts as success, matching EngineLock's handling of a missing lock
  // service.
  return create == nullptr || create() != 0;
}

void MutexClose() {
  auto close = PortServiceAs<SvcNoArgsFn>(SVC_MUTEX_CLOSE);
  if (close != nullptr) {
    close();
  }
}

unsigned U(uint32_t value) { return static_cast<unsigned>(value); }

uint16_t TableCount() {
  VariableTable* table = s_table.load(std::memory_order_acquire);
  return table != nullptr ? table->GetCount() : 0;
}

// Index 11 lives in byte 1 under mask 0x08 (bit 3).
uint8_t Mask(uint16_t index) { return static_cast<uint8_t>(1u << (index % 8u)); }

// The watcher has a bit for the index and the table has a variable for it.
bool HasBit(const VariableWatcher& w, uint16_t index) {
  // The bitmap size alone is not enough. Example: 10 variables take 2 bytes, or 16 bits, so index
  // 12 fits the bytes, but the installed count of 10 refuses it.
  return w.committed != nullptr && w.pending != nullptr && index / 8u < w.bitmapSize &&
         index < TableCount();
}

void FreeBitmaps(VariableWatcher* w) {
  if (w->committed != nullptr) {
    PortPoolFree(kPool, kSubPool, w->committed);
  }
  if (w->pending != nullptr) {
    PortPoolFree(kPool, kSubPool, w->pending);
  }
  w->committed = nullptr;
  w->pending = nullptr;
  // The size also goes to 0, so HasBit and Commit see no bitmaps.
  w->bitmapSize = 0;
}

// Calls fn for every registered watcher until it answers false; the caller holds
// watchersGuard.
template <class Fn>
void ForEachWatcher(VariableTable* table, Fn fn) {
  uintptr_t value = 0;
  ValueListNode* node = ValueList_FirstNode(&table->watchers);
  while ((node = ValueList_Next(&table->watchers, node, &value)) != nullptr) {
    // The walk stops at the first false, which SetEntries uses to end at a failed allocation.
    if (!fn(reinterpret_cast<VariableWatcher*>(value))) {
      return;
    }
  }
}

// A project without shared variables never installs entries; a plug-in polling one
// would repeat the refusal on every call, so it is logged once until entries come.
void NoteEmpty(VariableTable* table, const char* caller, uint16_t index) {
  // exchange answers the old flag, so only the first refusal after SetEntries clears it writes a
  // log.
  if (!table->emptyRefused.exchange(true)) {
    LOG_ERROR("ENGINE", "%s: no entries installed (index=%u)", caller, U(index));
  }
}

// Runs op on the registered watcher of an owner, under the engine mutex.
template <class Op>
uint16_t OnOwnersWatcher(VariableTable* table, const char* caller, GuiObject* owner, Op op) {
  if (owner == nullptr) {
    LOG_ERROR("ENGINE", "%s: owner=null", caller);
    return 0;
  }
  // Nothing installed: nothing is pending and there is no mutex to take.
  if (table->count.load() == 0) {
    return 0;
  }
  EngineLock lock;
  if (!lock.Taken()) {
    LOG_ERROR("ENGINE", "%s: lock failed (owner=%p)", caller, static_cast<void*>(owner));
    return 0;
  }
  // The owner must be a GuiSystem whose watcher is also in the list, so a watcher that has already
  // been removed is refused.
  auto* system = dynamic_cast<GuiSystem*>(owner);
  VariableWatcher* watcher = system != nullptr ? system->GetVariableWatcher() : nullptr;
  std::lock_guard<std::mutex> guard(table->watchersGuard);
  if (watcher == nullptr ||
      ValueList_Contains(&table->watchers, reinterpret_cast<uintptr_t>(watcher)) == 0) {
    LOG_ERROR("ENGINE", "%s: owner %p has no registered watcher", caller,
              static_cast<void*>(owner));
    return 0;
  }
  // op runs with both locks held. Its 0 means either a refusal or a clear bit, and only refusals
  // log.
  return op(watcher);
}

}  // namespace

// ---- VariableTable -----------------------------------------------------------

uint16_t VariableTable::Read(uint16_t index, void* buffer, uint32_t length) {
  if (buffer == nullptr) {
    LOG_ERROR("ENGINE", "VariableTable::Read: buffer=null (index=%u)", U(index));
    return 0;
  }
  // These checks run before the engine mutex is taken, so an empty table or an out-of-range index
  // is answered without locking.
  if (count.load() == 0) {
    NoteEmpty(this, "VariableTable::Read", index);
    return 0;
  }
  if (index >= count.load()) {
    LOG_ERROR("ENGINE", "VariableTable::Read: index=%u out of range (count=%u)", U(index),
              U(count.load()));
    return 0;
  }
  EngineLock lock;
  if (!lock.Taken()) {
    LOG_ERROR("ENGINE", "VariableTable::Read: lock failed (index=%u)", U(index));
    return 0;
  }
  // The entries may have gone while this thread waited for the lock.
  const VariableEntry* table = entries.load();
  if (table == nullptr || index >= count.load()) {
    LOG_ERROR("ENGINE", "VariableTable::Read: index=%u out of range after lock (count=%u)",
              U(index), U(count.load()));
    return 0;
  }
  const VariableEntry& entry = table[index];
  // A read function gets the entry's data, the caller's buffer and the length, and its answer is
  // returned unchanged.
  if (entry.read != nullptr) {
    return entry.read(entry.data, buffer, length);
  }
  // Copies the smaller size. A 4-byte variable read into 2 bytes yields its first 2 bytes; read
  // into 8 bytes, it leaves the buffer's last 4 untouched.
  const uint32_t n = std::min(length, entry.size);
  if (n != 0 && entry.data == nullptr) {
    LOG_ERROR("ENGINE", "VariableTable::Read: variable %u has no storage", U(index));
    return 0;
  }
  if (n != 0) {
    std::memcpy(buffer, entry.data, n);
  }
  // A zero-length read, or a variable of size 0, still answers 1.
  return 1;
}

uint16_t VariableTable::Write(uint16_t index, const void* data, uint32_t length, uint16_t post) {
  if (data == nullptr) {
    LOG_ERROR("ENGINE", "VariableTable::Write: data=null (index=%u)", U(index));
    return 0;
  }
  if (count.load() == 0) {
    NoteEmpty(this, "VariableTable::Write", index);
    return 0;
  }
  if (index >= count.load()) {
    LOG_ERROR("ENGINE", "VariableTable::Write: index=%u out of range (count=%u)", U(index),
              U(count.load()));
    return 0;
  }
  // result carries the entry's answer out of the locked scope.
  uint16_t result = 0;
  {
    EngineLock lock;
    if (!lock.Taken()) {
      LOG_ERROR("ENGINE", "VariableTable::Write: lock failed (index=%u)", U(index));
      return 0;
    }
    const VariableEntry* table = entries.load();
    if (table == nullptr || index >= count.load()) {
      LOG_ERROR("ENGINE", "VariableTable::Write: index=%u out of range after lock (count=%u)",
                U(index), U(count.load()));
      return 0;
    }
    const VariableEntry& entry = table[index];
    if (entry.write != nullptr) {
      result = entry.write(entry.data, data, length);
    } else {
      // As in Read, at most size bytes are copied, so writing 8 bytes to a 4-byte variable stores
      // the first 4.
      const uint32_t n = std::min(length, entry.size);
      if (n != 0 && entry.data == nullptr) {
        LOG_ERROR("ENGINE", "VariableTable::Write: variable %u has no storage", U(index));
        return 0;
      }
      if (n != 0) {
        std::memcpy(entry.data, data, n);
      }
      result = 1;
    }
    // A write function that refused may still have changed something: mark anyway.
    std::lock_guard<std::mutex> guard(watchersGuard);
    ForEachWatcher(this, [index](VariableWatcher* w) {
      w->SetPending(index);
      return true;
    });
  }
  // Posting happens after the engine mutex is released, and PostAll takes only watchersGuard.
  if (post != 0) {
    PostAll();
  }
  return result;
}

// Reports the pending bit that writes set, not the committed bit that VariableWatcher::TestChanged
// reads.
uint16_t VariableTable::TestChanged(GuiObject* owner, uint16_t index) {
  return OnOwnersWatcher(this, "VariableTable::TestChanged", owner,
                         [index](VariableWatcher* w) { return w->TestPending(index); });
}

uint16_t VariableTable::ClearChanged(GuiObject* owner, uint16_t index) {
  return OnOwnersWatcher(this, "VariableTable::ClearChanged", owner,
                         [index](VariableWatcher* w) { return w->ClearPending(index); });
}

// Answers 1 whenever the owner's registered watcher is found, even when nothing was pending.
uint16_t VariableTable::ClearAllChanged(GuiObject* owner) {
  return OnOwnersWatcher(this, "VariableTable::ClearAllChanged", owner,
                         [](VariableWatcher* w) -> uint16_t {
                            w->ClearAllPending();
                            return 1;
                         });
}

// Every watcher's owner gets one message per call, whether or not any of its bits are set.
void VariableTable::PostAll() {
  std::lock_guard<std::mutex> guard(watchersGuard);
  ForEachWatcher(this, [](VariableWatcher* w) {
    w->PostChanged();
    return true;
  });
}

uint16_t VariableTable::SetEntries(const VariableEntry* newEntries, uint16_t newCount) {
  // Entries are installed once, and ClearEntries must run before another set is accepted.
  if (count.load() != 0) {
    LOG_ERROR("ENGINE", "VariableTable::SetEntries: entries already installed (count=%u)",
              U(count.load()));
    return 0;
  }
  if (newEntries == nullptr || newCount == 0 || newCount > VARIABLE_TABLE_MAX_COUNT) {
    LOG_ERROR("ENGINE", "VariableTable::SetEntries: entries=%p count=%u refused",
              static_cast<const void*>(newEntries), U(newCount));
    return 0;
  }
  // The mutex is created before it is taken below. A failed lock or a failed bitmap allocation
  // further down closes it again at the end.
  if (!MutexCreate()) {
    LOG_ERROR("ENGINE", "VariableTable::SetEntries: engine mutex not created (count=%u)",
              U(newCount));
    return 0;
  }
  bool installed = false;
  {
    EngineLock lock;
    if (!lock.Taken()) {
      LOG_ERROR("ENGINE", "VariableTable::SetEntries: lock failed (count=%u)", U(newCount));
    } else {
      std::lock_guard<std::mutex> guard(watchersGuard);
      if (count.load() != 0) {
        // Another thread installed entries first; its mutex stays.
        LOG_ERROR("ENGINE", "VariableTable::SetEntries: entries already installed (count=%u)",
                  U(count.load()));
        return 0;
      }
      bool allBitmaps = true;
      // Watchers registered before this call get bitmaps sized for newCount here.
      ForEachWatcher(this, [&allBitmaps, newCount](VariableWatcher* w) {
        allBitmaps = w->AllocBitmaps(newCount) == 1;
        return allBitmaps;
      });
      if (allBitmaps) {
        // Entries are stored before count, and the unlocked checks elsewhere look only at count.
        entries.store(newEntries);
        count.store(newCount);
        // Rearms the empty-table log for the time after a later ClearEntries.
        emptyRefused.store(false);
        installed = true;
      } else {
        LOG_ERROR("ENGINE", "VariableTable::SetEntries: no bitmaps for %u variables",
                  U(newCount));
        // Every watcher's bitmaps are freed, including those allocated before the failure, so no
        // watcher is left sized for entries that were never installed.
        ForEachWatcher(this, [](VariableWatcher* w) {
          FreeBitmaps(w);
          return true;
        });
      }
    }
  }
  if (!installed) {
    MutexClose();
    return 0;
  }
  return 1;
}

void VariableTable::ClearEntries() {
  if (count.load() == 0) {
    return;
  }
  {
    // The lock scope ends before MutexClose, so the mutex is released before it is closed.
    EngineLock lock;
    if (!lock.Taken()) {
      LOG_ERROR("ENGINE", "VariableTable::ClearEntries: lock failed (count=%u)",
                U(count.load()));
      return;
    }
    std::lock_guard<std::mutex> guard(watchersGuard);
    // Count drops to 0 under both locks. Read and Write recheck it once they hold the lock, so a
    // thread that was waiting then refuses.
    entries.store(nullptr);
    count.store(0);
    ForEachWatcher(this, [](VariableWatcher* w) {
      FreeBitmaps(w);
      return true;
    });
  }
  // Threads still waiting for the lock wake with a failure and touch nothing.
  MutexClose();
}

uint16_t VariableTable::GetCount() { return count.load(); }

uint16_t VariableTable::AddWatcher(VariableWatcher* watcher) {
  if (watcher == nullptr) {
    LOG_ERROR("ENGINE", "VariableTable::AddWatcher: watcher=null");
    return 0;
  }
  std::lock_guard<std::mutex> guard(watchersGuard);
  const uintptr_t value = reinterpret_cast<uintptr_t>(watcher);
  // Registered twice, a watcher would outlive its removal in the list.
  if (ValueList_Contains(&watchers, value) != 0) {
    return 1;
  }
  // Bitmaps before the watcher is in the list: writers never see it half made. A
  // failed allocation (logged there) leaves it registered without bitmaps.
  const uint16_t n = count.load();
  // Before SetEntries the count is 0 and the watcher joins without bitmaps; SetEntries sizes them
  // later.
  if (n != 0) {
    watcher->AllocBitmaps(n);
  }
  if (ValueList_Append(&watchers, value) == 0) {
    LOG_ERROR("ENGINE", "VariableTable::AddWatcher: no list node for watcher %p",
              static_cast<void*>(watcher));
    // Frees any bitmaps allocated above, so a refused watcher holds none.
    FreeBitmaps(watcher);
    return 0;
  }
  return 1;
}

void VariableTable::RemoveWatcher(VariableWatcher* watcher) {
  if (watcher == nullptr) {
    LOG_ERROR("ENGINE", "VariableTable::RemoveWatcher: watcher=null");
    return;
  }
  std::lock_guard<std::mutex> guard(watchersGuard);
  // Only the list node is freed; the watcher's bitmaps are left for the caller to free.
  if (ValueList_RemoveValue(&watchers, reinterpret_cast<uintptr_t>(watcher)) == 0) {
    LOG_ERROR("ENGINE", "VariableTable::RemoveWatcher: watcher %p not registered",
              static_cast<void*>(watcher));
  }
}

// ---- VariableWatcher ---------------------------------------------------------

uint16_t VariableWatcher::TestChanged(uint16_t index) {
  // Reads the committed bit, which changes only at Commit, so a write shows here only after the
  // next Commit.
  if (!HasBit(*this, index)) {
    return 0;
  }
  return (committed[index / 8u] & Mask(index)) != 0 ? 1 : 0;
}

void VariableWatcher::SetOwner(GuiObject* newOwner) { owner.store(newOwner); }

void VariableWatcher::Commit() {
  // Checked once without the lock, so a watcher without bitmaps never takes it, and checked again
  // once the lock is held.
  if (bitmapSize == 0) {
    return;
  }
  EngineLock lock;
  if (!lock.Taken()) {
    LOG_ERROR("ENGINE", "VariableWatcher::Commit: lock failed (watcher=%p)",
              static_cast<void*>(this));
    return;
  }
  // ClearEntries may have taken the bitmaps while this thread waited.
  if (bitmapSize == 0 || committed == nullptr || pending == nullptr) {
    return;
  }
  // Committed is replaced, not merged: pending 0x05 over committed 0x02 leaves committed 0x05 and
  // pending 0.
  std::memcpy(committed, pending, bitmapSize);
  std::memset(pending, 0, bitmapSize);
}

uint16_t VariableWatcher::AllocBitmaps(uint16_t variableCount) {
  if (variableCount == 0) {
    return 1;
  }
  // One bit per variable, rounded up to whole bytes: 10 variables take 2 bytes and 8 take 1.
  const uint32_t n = (static_cast<uint32_t>(variableCount) + 7u) / 8u;
  auto* newCommitted = static_cast<uint8_t*>(PortPoolAlloc(kPool, kSubPool, n));
  auto* newPending = static_cast<uint8_t*>(PortPoolAlloc(kPool, kSubPool, n));
  // Both blocks are taken before the old ones are freed, so a failure leaves the previous bitmaps
  // in place.
  if (newCommitted == nullptr || newPending == nullptr) {
    if (newCommitted != nullptr) {
      PortPoolFree(kPool, kSubPool, newCommitted);
    }
    if (newPending != nullptr) {
      PortPoolFree(kPool, kSubPool, newPending);
    }
    LOG_ERROR("ENGINE", "VariableWatcher::AllocBitmaps: pool 5 exhausted (count=%u, %u bytes)",
              U(variableCount), U(n));
    return 0;
  }
  // New bitmaps start clear, so marks set before the resize are dropped.
  std::memset(newCommitted, 0, n);
  std::memset(newPending, 0, n);
  FreeBitmaps(this);
  committed = newCommitted;
  pending = newPending;
  bitmapSize = n;
  return 1;
}

uint16_t VariableWatcher::SetPending(uint16_t index) {
  if (!HasBit(*this, index)) {
    // Without bitmaps (already logged when they failed) this repeats on every write.
    if (bitmapSize != 0) {
      LOG_ERROR("ENGINE", "VariableWatcher::SetPending: index=%u out of range (bytes=%u)",
                U(index), U(bitmapSize));
    }
    return 0;
  }
  pending[index / 8u] = static_cast<uint8_t>(pending[index / 8u] | Mask(index));
  return 1;
}

void VariableWatcher::PostChanged() {
  EngineMessage msg;
  PortMsgBuild(&msg, MSG_VARIABLES_CHANGED, owner.load(), 0, 0);
  // A refused post logs once per run of refusals, and the next successful post rearms the log.
  if (PortMsgPost(msg, 1) == 0) {
    // The pending bits stay for the next post.
    if (!postRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableWatcher::PostChanged: message 0x%x refused (watcher=%p)",
                U(MSG_VARIABLES_CHANGED), static_cast<void*>(this));
    }
    return;
  }
  postRefused.store(false);
}

uint16_t VariableWatcher::TestPending(uint16_t index) {
  if (!HasBit(*this, index)) {
    return 0;
  }
  return (pending[index / 8u] & Mask(index)) != 0 ? 1 : 0;
}

uint16_t VariableWatcher::ClearPending(uint16_t index) {
  // Unlike SetPending, this logs even when the watcher has no bitmaps.
  if (!HasBit(*this, index)) {
    LOG_ERROR("ENGINE", "VariableWatcher::ClearPending: index=%u out of range (bytes=%u)",
              U(index), U(bitmapSize));
    return 0;
  }
  pending[index / 8u] = static_cast<uint8_t>(pending[index / 8u] & ~Mask(index));
  return 1;
}

void VariableWatcher::ClearAllPending() {
  // Only the pending bitmap is cleared; committed keeps what the last Commit copied.
  if (pending != nullptr && bitmapSize != 0) {
    std::memset(pending, 0, bitmapSize);
  }
}

// ---- create, destroy, host entry points ---------------------------------------

VariableTable* VariableTable_Get() {
  // Fast path without the mutex. The acquire load pairs with the release store below, so any table
  // seen here is fully constructed.
  VariableTable* table = s_table.load(std::memory_order_acquire);
  if (table != nullptr) {
    return table;
  }
  std::lock_guard<std::mutex> guard(s_createGuard);
  // Checked again under s_createGuard, because another thread may have created the table while
  // this one waited.
  table = s_table.load(std::memory_order_acquire);
  if (table != nullptr) {
    return table;
  }
  table = EngineNew<VariableTable>(kPool, kSubPool);
  if (table == nullptr) {
    if (!s_tableRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableTable_Get: pool 5 exhausted (%zu bytes)",
                sizeof(VariableTable));
    }
    return nullptr;
  }
  // Success rearms the creation log and the host calls' missing-table log.
  s_tableRefused.store(false);
  s_noTableRefused.store(false);
  s_table.store(table, std::memory_order_release);
  return table;
}

// Clears the entries and the watcher list's nodes, then deletes the table; the watcher objects
// themselves are not freed here.
void VariableTable_DestroyForTesting() {
  std::lock_guard<std::mutex> guard(s_createGuard);
  VariableTable* table = s_table.load(std::memory_order_acquire);
  s_tableRefused.store(false);
  s_watcherRefused.store(false);
  s_noTableRefused.store(false);
  // The refusal flags are reset even when no table exists.
  if (table == nullptr) {
    return;
  }
  table->ClearEntries();
  {
    std::lock_guard<std::mutex> listGuard(table->watchersGuard);
    ValueList_Clear(&table->watchers);
  }
  s_table.store(nullptr, std::memory_order_release);
  EngineDelete(table, kPool, kSubPool);
}

VariableWatcher* VariableWatcher_Create() {
  VariableWatcher* watcher = EngineNew<VariableWatcher>(kPool, kSubPool);
  if (watcher == nullptr) {
    if (!s_watcherRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableWatcher_Create: pool 5 exhausted (%zu bytes)",
                sizeof(VariableWatcher));
    }
    return nullptr;
  }
  // Registered here, not by the constructor: an update record or a copy constructed
  // in another pool must never be reached by writers.
  VariableTable* table = VariableTable_Get();
  // Getting the table creates it when needed, so a watcher can be made before any entries are
  // installed.
  if (table == nullptr || table->AddWatcher(watcher) != 1) {
    // A watcher nobody writes to would never report a change.
    if (!s_watcherRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableWatcher_Create: watcher %p not registered (table=%p)",
                static_cast<void*>(watcher), static_cast<void*>(table));
    }
    // FreeBitmaps on a watcher without bitmaps only resets its fields, so this also covers a null
    // table.
    FreeBitmaps(watcher);
    EngineDelete(watcher, kPool, kSubPool);
    return nullptr;
  }
  s_watcherRefused.store(false);
  return watcher;
}

void VariableWatcher_Destroy(VariableWatcher* watcher) {
  if (watcher == nullptr) {
    LOG_ERROR("ENGINE", "VariableWatcher_Destroy: watcher=null");
    return;
  }
  // Destroying a watcher never creates the table; without a table there is no list to leave.
  VariableTable* table = s_table.load(std::memory_order_acquire);
  if (table != nullptr) {
    table->RemoveWatcher(watcher);
  }
  // Out of the list, no writer reaches the watcher any more.
  FreeBitmaps(watcher);
  EngineDelete(watcher, kPool, kSubPool);
}

uint16_t VariableTable_HostWrite(uint16_t index, const void* data, uint32_t length,
                                 uint16_t post) {
  // Host calls never create the table. Until VariableTable_Get has made it they answer 0, logging
  // once.
  VariableTable* table = s_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    if (!s_noTableRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableTable_HostWrite: no table (index=%u)", U(index));
    }
    return 0;
  }
  return table->Write(index, data, length, post);
}

uint16_t VariableTable_HostRead(uint16_t index, void* buffer, uint32_t length) {
  VariableTable* table = s_table.load(std::memory_order_acquire);
  if (table == nullptr) {
    if (!s_noTableRefused.exchange(true)) {
      LOG_ERROR("ENGINE", "VariableTable_HostRead: no table (index=%u)", U(index));
    }
    return 0;
  }
  return table->Read(index, buffer, length);
}
