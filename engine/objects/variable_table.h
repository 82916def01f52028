// The shared-variable table and its watchers.
//
// The table holds the project's numbered variables (up to 4096) and lets code on any
// thread read and write them; every write marks the variable pending in each
// registered watcher, and a posting write wakes each watcher's owner with one
// MSG_VARIABLES_CHANGED however many writes came before the owner ran. The owner
// commits (pending bits become the committed bits) and its objects then ask the
// watcher which variables changed.
//
// Entries, counts and pending bits are guarded by the engine mutex of the host
// services; the watcher list has a small lock of its own so that writers on other
// threads never walk it while the main thread adds or removes a watcher. Lock order:
// engine mutex, then the watcher list.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/objects/engine_object.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/value_list.h"

class GuiObject;
class VariableWatcher;

// Copies length bytes (or fewer) between the variable's storage and the caller.
using VariableReadFn = uint16_t (*)(void* data, void* destination, uint32_t length);
using VariableWriteFn = uint16_t (*)(void* data, const void* source, uint32_t length);

// One variable of the project's table. Without a function, a plain copy of
// min(length, size) bytes.
struct VariableEntry {
  VariableReadFn read = nullptr;
  VariableWriteFn write = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
};

constexpr uint16_t VARIABLE_TABLE_MAX_COUNT = 4096;

class VariableTable : public EngineObject {
 public:
  VariableTable() = default;
  ~VariableTable() override = default;

  // 1 and the bytes read (written), 0 for an index out of range, a null buffer, a
  // failed lock or a refusing entry function.
  virtual uint16_t Read(uint16_t index, void* buffer, uint32_t length);
  virtual uint16_t Write(uint16_t index, const void* data, uint32_t length, uint16_t post);
  // Pending bits of the owner's watcher (writes not yet committed); 0 when the owner
  // has no registered watcher.
  virtual uint16_t TestChanged(GuiObject* owner, uint16_t index);
  virtual uint16_t ClearChanged(GuiObject* owner, uint16_t index);
  virtual uint16_t ClearAllChanged(GuiObject* owner);
  virtual void PostAll();
  // Installs the project's entries once; 0 (nothing installed) for a second call
  // before ClearEntries, a null array, a count of 0 or above 4096, or when the
  // watchers' bitmaps or the engine mutex cannot be had.
  virtual uint16_t SetEntries(const VariableEntry* newEntries, uint16_t newCount);
  virtual void ClearEntries();
  virtual uint16_t GetCount();
  // 1 when registered (with bitmaps when entries are installed), 0 when the list
  // node cannot be allocated.
  virtual uint16_t AddWatcher(VariableWatcher* watcher);
  virtual void RemoveWatcher(VariableWatcher* watcher);

  uint16_t type = TYPE_VARIABLE_TABLE;
  std::atomic<const VariableEntry*> entries{nullptr};
  std::atomic<uint16_t> count{0};
  ValueList watchers{};
  std::mutex watchersGuard{};  // held while the watcher list is walked or changed
  std::atomic<bool> emptyRefused{false};  // a Read or Write without entries was logged
};

class VariableWatcher : public EngineObject {
 public:
  VariableWatcher() = default;  // defaults only: VariableWatcher_Create registers it
  ~VariableWatcher() override = default;

  // The committed bit; 0 beyond the table's count or this watcher's bitmaps.
  virtual uint16_t TestChanged(uint16_t index);
  virtual void SetOwner(GuiObject* newOwner);
  // Pending bits become the committed bits; pending is cleared.
  virtual void Commit();
  // Gives the watcher zeroed bitmaps for count variables (replacing any it had);
  // 0 and the watcher unchanged when the pool is exhausted.
  virtual uint16_t AllocBitmaps(uint16_t variableCount);
  virtual uint16_t SetPending(uint16_t index);
  // Wakes the owner with MSG_VARIABLES_CHANGED unless one is already queued.
  virtual void PostChanged();
  virtual uint16_t TestPending(uint16_t index);
  virtual uint16_t ClearPending(uint16_t index);
  virtual void ClearAllPending();

  uint16_t type = TYPE_VARIABLE_WATCHER;
  std::atomic<GuiObject*> owner{nullptr};
  uint8_t* committed = nullptr;
  uint8_t* pending = nullptr;
  uint32_t bitmapSize = 0;  // bytes in each bitmap
  std::atomic<bool> postRefused{false};  // the last post was refused (logged once)
};

// The single table, created on first use in pool 5; null when the pool is exhausted.
VariableTable* VariableTable_Get();

// Frees the single table (its entries, mutex and watcher list) so that a test starts
// clean. Watchers still registered are left to their pool.
void VariableTable_DestroyForTesting();

// A watcher in pool 5, registered with the table; null when the pool is exhausted.
VariableWatcher* VariableWatcher_Create();
void VariableWatcher_Destroy(VariableWatcher* watcher);

// The host's entry points; 0 when no table exists (they do not create one).
uint16_t VariableTable_HostWrite(uint16_t index, const void* data, uint32_t length,
                                 uint16_t post);
uint16_t VariableTable_HostRead(uint16_t index, void* buffer, uint32_t length);
