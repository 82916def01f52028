// The part and figure classes by type code: what the project's factory and the remote
// client's factory build an object of a type from, and how the remote GUI server frees
// the update records CopyTo filled. Each parts step adds the rows of its classes.
#pragma once

#include <cstdint>

#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"

// A class's create function: the object in the application's current pool, or null.
using PartCreateFn = GuiObject* (*)();
// Frees an update record (an object of the class constructed in pool 8, filled by
// CopyTo): the buffers CopyTo duplicated into the record's pool, then the record. Never
// Destroy: a record is not live and must not reach the engine (a button record's copied
// image ids would unregister the live button's images).
using RecordReleaseFn = void (*)(GuiObject* record);

struct PartTypeEntry {
  uint16_t type = 0;
  PartCreateFn create = nullptr;
  // Record types the class reads as its own; null admits exactly type.
  RecordTypeCheck readsRecord = nullptr;
  RecordReleaseFn releaseRecord = nullptr;
};

// The entry of a type, or null for a type the table does not hold.
const PartTypeEntry* PartTypeFind(uint16_t type);

// The release of a record that holds no buffers of its own: frees its block into the
// pool its pool fields name.
void PartRecord_Release(GuiObject* record);
