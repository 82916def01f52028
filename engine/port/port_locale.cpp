/*
 * Keeps the selected locale with a take-once change flag, a table of dynamic-image slots with
 * per-slot change flags, and the installed project tables whose counters the Data*Count functions
 * forward. Both tables are reached through pointers that fall back to static defaults when null is
 * installed, so every lookup has something to read. Image slots count from 1, and marking any slot
 * also sets entry 0's flag. The port's own table starts with count 0, so it accepts no image until
 * DynamicImageInit sets its count.
 */
#include "engine/port/port_locale.h"

#include "common/log.h"

// Main thread, and the remote GUI server's threads while they hold the GUI
// resource mutex: no lock of its own.

namespace {

ProjectTables s_emptyTables;
ProjectTables* s_tables = &s_emptyTables;

uint8_t s_locale = 0;
// Set by PortSetLocale and cleared only by PortTakeLocaleChanged.
uint16_t s_localeChanged = 0;

// Entry 0 holds no image; its flag says that some entry changed.
DynamicImageEntry s_dynamicImages[DYNAMIC_IMAGE_MAX + 1] = {};
DynamicImageTable s_ownDynamicImages{s_dynamicImages, 0};
// The table in use: the port's own or an installed one.
DynamicImageTable* s_dynamicTable = &s_ownDynamicImages;
// A full table refuses every registration until an entry is freed: log it once.
bool s_dynamicImageFullLogged = false;

// Clears only the port's own array; an installed table is left untouched.
void DynamicImageClear() {
  for (DynamicImageEntry& e : s_dynamicImages) {
    e = DynamicImageEntry{};
  }
  s_dynamicImageFullLogged = false;
}

// A table with null entries counts as empty, so bounds checks against it refuse every index before
// Entry could dereference null.
uint16_t Count() { return s_dynamicTable->entries != nullptr ? s_dynamicTable->count : 0; }

// No bounds check: callers test n against Count first.
DynamicImageEntry& Entry(uint16_t n) { return s_dynamicTable->entries[n]; }

void DynamicImageMarkChanged(uint16_t n) {
  Entry(n).changed = 1;
  Entry(0).changed = 1;
}

}  // namespace

// An index at or above the locale count is refused and leaves the current locale as it was.
uint16_t PortSetLocale(uint8_t index) {
  const uint8_t count = LocaleDataCount();
  if (index >= count) {
    LOG_ERROR("PORT", "PortSetLocale: index %u not below locale count %u", index, count);
    return 0;
  }
  s_locale = index;
  s_localeChanged = 1;
  return 1;
}

uint8_t PortGetLocale() { return s_locale; }

// Answers 1 once after any number of successful sets, then 0 until the next set.
uint16_t PortTakeLocaleChanged() {
  const uint16_t was = s_localeChanged != 0 ? 1 : 0;
  s_localeChanged = 0;
  return was;
}

void DynamicImageInit() {
  DynamicImageClear();
  s_ownDynamicImages.count = DYNAMIC_IMAGE_MAX;
}

void PortSetDynamicImageTable(DynamicImageTable* table) {
  s_dynamicTable = table != nullptr ? table : &s_ownDynamicImages;
  s_dynamicImageFullLogged = false;
}

// Takes the lowest free slot from 1 upward and stores the record ref points at; with slots 1 and 2
// taken it returns 3.
uint16_t DynamicImageRegister(ImageRef ref) {
  if (ref == nullptr || *ref == nullptr) {
    LOG_ERROR("PORT", "DynamicImageRegister: no image (ref=%p)", static_cast<const void*>(ref));
    return 0;
  }
  for (uint16_t n = 1; n <= Count(); ++n) {
    if (Entry(n).record == nullptr) {
      Entry(n).record = *ref;
      DynamicImageMarkChanged(n);
      return n;
    }
  }
  if (!s_dynamicImageFullLogged) {
    s_dynamicImageFullLogged = true;
    LOG_ERROR("PORT", "DynamicImageRegister: table full (count=%u)", Count());
  }
  return 0;
}

void DynamicImageRemove(uint16_t n) {
  // Removing an empty or out-of-range slot does nothing; a real removal re-arms the table-full
  // log.
  if (n == 0 || n > Count() || Entry(n).record == nullptr) {
    return;
  }
  Entry(n).record = nullptr;
  DynamicImageMarkChanged(n);
  s_dynamicImageFullLogged = false;
}

ImageRef DynamicImageGet(uint16_t n) {
  if (n == 0 || n > Count() || Entry(n).record == nullptr) {
    return nullptr;
  }
  // The returned pointer addresses the slot inside the table in use.
  return &Entry(n).record;
}

void DynamicImageSetChanged(uint16_t n, uint8_t flag) {
  if (n > Count() || s_dynamicTable->entries == nullptr) {
    return;
  }
  // Slot 0 sets every flag, entry 0's included; a single slot cleared to 0 leaves entry 0's flag
  // standing.
  if (n == 0) {
    for (uint16_t i = 0; i <= Count(); ++i) {
      Entry(i).changed = flag;
    }
    return;
  }
  Entry(n).changed = flag;
  if (flag != 0) {
    Entry(0).changed = 1;
  }
}

uint8_t DynamicImageIsChanged(uint16_t n) {
  if (n > Count() || s_dynamicTable->entries == nullptr) {
    return 0;
  }
  return Entry(n).changed;
}

uint16_t DynamicImageCount() { return Count(); }

void PortSetProjectTables(ProjectTables* tables) {
  s_tables = tables != nullptr ? tables : &s_emptyTables;
}

ProjectTables& PortProjectTables() { return *s_tables; }

uint8_t LocaleDataCount() { return s_tables->LocaleCount(); }
uint32_t FontDataCount() { return s_tables->FontCount(); }
uint32_t StringDataCount() { return s_tables->StringCount(); }
uint32_t ImageDataCount() { return s_tables->ImageCount(); }
uint32_t PaletteDataCount() { return s_tables->PaletteCount(); }

uint32_t BorderDataPartCount(uint16_t group) {
  // Border groups count from 1.
  return group == 0 ? 0 : s_tables->BorderPartCount(group);
}

int16_t LayerDataCount() { return s_tables->LayerCount(); }
int16_t NumBmpDataCount() { return s_tables->NumBmpCount(); }

uint32_t ChangePaletteDataCount() { return s_tables->ChangePaletteCount(); }
void ChangePaletteDataCountSet(uint32_t count) { s_tables->SetChangePaletteCount(count); }

void PortLocaleResetForTesting() {
  s_locale = 0;
  s_localeChanged = 0;
  DynamicImageClear();
  s_ownDynamicImages.count = 0;
  s_dynamicTable = &s_ownDynamicImages;
  s_emptyTables.SetChangePaletteCount(0);
  s_tables = &s_emptyTables;
}
