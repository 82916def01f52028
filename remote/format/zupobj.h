// Object records: copies of live engine objects in memory pool 8 that the GUI object
// packets are measured and written from (guihost), or read into and applied from
// (guiclient).
#pragma once

#include <cstdint>

// Pool and sub-pool of every object record and of what its codecs allocate.
constexpr uint8_t ZUPOBJ_POOL = 8;
constexpr uint8_t ZUPOBJ_SUB_POOL = 0;

// A block of size bytes from pool 8, sub-pool 0, not cleared; null when the pool is
// exhausted (logged once until an allocation succeeds again) and, without a log line,
// for size 0: an empty array is no allocation. The read-mode allocator of the
// object-data codecs.
void* ZUpObjAlloc(uint32_t size);
// Returns a block of ZUpObjAlloc's to pool 8; null does nothing.
void ZUpObjFree(void* block);

class GuiObject;
struct ValueList;

// Types 0x6000 to 0x7FFF: the project's container classes.
bool ZUpObjIsProjectType(uint16_t type);

// The size of the record of a type: the object size of its class; project types take
// a page-holding container's size with flag 1, a plain container's otherwise.
// 0 with *size set, -4 without size, -8 for a type without record (0xE000 and above,
// 0x0103 and every code the object data does not carry).
int32_t ZUpObjGetRecordSize(uint16_t type, uint8_t flag, uint32_t* size);

// A new record of the type: the class the type names (project types: ScrollContainer
// with flag 1, else ContainerBase; 0x0101: GuiSystem) constructed in pool 8, its pool
// set to (8, 0) and its type code to the type. Null for a type without record (logged)
// or an exhausted pool.
GuiObject* ZUpObjNewRecord(uint16_t type, uint8_t flag);

// Releases a record: its members by the class's record-release function, then the
// destructor, and the block back to the pool its own pool fields name (never Destroy).
// 0, -4 without record, -8 for a type without record.
int32_t ZUpObjFreeRecordMembers(GuiObject* record, uint8_t flag);

// Empties an item list a record holds (the list box's strings): 0, -4 without list.
int32_t ZUpObjDeleteItemList(ValueList* list);
