#include "engine/parts/part_types.h"

#include "engine/parts/blank_part.h"

namespace {

// One row per class, by type code.
constexpr PartTypeEntry kPartTypes[] = {
    {TYPE_BLANK_PART, &BlankPart_Create, nullptr, &PartRecord_Release},
};

}  // namespace

const PartTypeEntry* PartTypeFind(uint16_t type) {
  for (const PartTypeEntry& entry : kPartTypes) {
    if (entry.type == type) {
      return &entry;
    }
  }
  return nullptr;
}

void PartRecord_Release(GuiObject* record) { GuiObject_Free(record); }
