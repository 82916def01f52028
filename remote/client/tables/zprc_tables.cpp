// The run-time tables: storage, the ProjectTables the engine reads them through, the
// dynamic-image table the port works on, the release functions and the session's hooks.
#include <atomic>
#include <cstring>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_surface.h"
#include "remote/client/tables/zprc_internal.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_element.h"

namespace zprc {
namespace {

// Written by the receive thread, read by the engine only after the initial data is
// complete and released under the GUI resource mutex: no lock of its own.
Tables s_tables;
// Entries run from index 0 to count: the release frees every one of them, while CountDynamicHeld
// counts count + 1 entry slots but adds the image blocks of entries 1 to count only.
DynamicImageTable s_dynamic;
// The byte counts are read by agent threads too (the receive queue's limit checks them
// while the receive thread converts), without the GUI resource mutex: atomic.
std::atomic<uint64_t> s_held{0};
// The dynamic images' bytes as the last dynamic conversion left them: parts take images
// out of the table without telling, so each conversion counts afresh.
std::atomic<uint64_t> s_dynamicHeld{0};
// The Held that StringAlloc charges. While it is null, Alloc still counts the bytes in s_held, but
// against no table of its own.
Held* s_stringHeld = nullptr;
// Set by the first allocation the cap refuses, so one error line stands for a whole run of
// refusals. Unhold clears it, so a later refusal logs again.
std::atomic<bool> s_capLogged{false};

// Both are stored by the session hooks below and handed out unchanged by ScreenRecord and
// GuiMutex. This file never dereferences either.
SystemConfigRecord* s_screenRecord = nullptr;
KorMutex* s_guiMutex = nullptr;

// The engine's ids as the host has them: strings and fonts from 0 (the wire's id - 1),
// the rest from 1; a locale at or above a table's own count answers null.
class RuntimeTables : public ProjectTables {
 public:
  uint8_t LocaleCount() const override { return s_tables.localeCount; }
  // Each count reads 0 while its table is null. A lookup bounded by it then answers null for a
  // table not yet built or already released, before the null table could be indexed.
  uint32_t FontCount() const override { return s_tables.fonts != nullptr ? s_tables.fontCount : 0; }
  uint32_t StringCount() const override {
    return s_tables.strings != nullptr ? s_tables.stringCount : 0;
  }
  uint32_t ImageCount() const override {
    return s_tables.images != nullptr ? s_tables.imageCount : 0;
  }
  uint32_t PaletteCount() const override {
    return s_tables.palettes != nullptr ? s_tables.paletteCount : 0;
  }
  // Groups are numbered from 1 but stored from 0: group 3 reads borders[2].
  uint32_t BorderPartCount(uint16_t group) const override {
    if (group < 1 || group > s_tables.borderGroupCount || s_tables.borders == nullptr) return 0;
    return s_tables.borders[group - 1].partCount;
  }
  int16_t LayerCount() const override { return s_tables.layerCount; }
  // numBmpCount is wider than the answer. A count of 40000 answers 32767 here, while NumBmp below
  // still bounds ids by the full count.
  int16_t NumBmpCount() const override {
    if (s_tables.numBmps == nullptr) return 0;
    return static_cast<int16_t>(s_tables.numBmpCount > INT16_MAX ? INT16_MAX
                                                                 : s_tables.numBmpCount);
  }

  // Ids index the table directly, so slot 0 is never handed out: id 5 answers &images[5].
  ImageRef Image(uint16_t id) const override {
    if (id < 1 || id > ImageCount()) return nullptr;
    return &s_tables.images[id];
  }
  const PaletteRecord* Palette(uint16_t id) const override {
    if (id < 1 || id > PaletteCount()) return nullptr;
    return &s_tables.palettes[id];
  }
  // Only group 1 has layers. The index runs from 0 to below kLayerRecords, and layerCount is not
  // consulted.
  const LayerConfig* Layer(int16_t group, uint16_t index) const override {
    if (group != 1 || index >= kLayerRecords) return nullptr;
    return &s_tables.layers[index];
  }
  // Three numberings meet here. The group counts from 1 and is stored from 0, the set counts from
  // 1 at its own index, and the part counts from 0 but is stored one up. Group 2, set 1, part 0
  // reads borders[1].sets[1].parts[1].
  const BorderStyle* Border(int16_t group, uint16_t set, uint16_t part) const override {
    if (group < 1 || static_cast<uint32_t>(group) > s_tables.borderGroupCount ||
        s_tables.borders == nullptr) {
      return nullptr;
    }
    const BorderGroup& g = s_tables.borders[group - 1];
    if (set < 1 || set > g.setCount || g.sets == nullptr) return nullptr;
    const BorderSet& s = g.sets[set];
    if (part >= s.partCount || s.parts == nullptr) return nullptr;
    return &s.parts[part + 1];
  }
  // The locale is bounded by the font table's own locale count, not LocaleCount. Id 0 reads slot
  // 1. FontCount is 0 while fonts is null, so the check short-circuits before fonts[locale] is
  // read.
  const FontRecord* Font(uint8_t locale, uint16_t id) const override {
    if (locale >= s_tables.fontLocales || id >= FontCount() || s_tables.fonts[locale] == nullptr) {
      return nullptr;
    }
    return &s_tables.fonts[locale][id + 1];
  }
  // The same offset as fonts: id 0 reads strings[locale][1]. A null strings table gives a count of
  // 0, which stops the check before strings[locale] is read.
  const char16_t* String(uint8_t locale, uint16_t id) const override {
    if (locale >= s_tables.stringLocales || id >= StringCount() ||
        s_tables.strings[locale] == nullptr) {
      return nullptr;
    }
    return s_tables.strings[locale][id + 1];
  }
  const NumBmpPair* NumBmp(uint16_t id) const override {
    if (id < 1 || id > s_tables.numBmpCount || s_tables.numBmps == nullptr) return nullptr;
    return s_tables.numBmps[id];
  }
  // Both bounds must hold, so the smaller one wins. With a count of 10 and table[0].value of 8, id
  // 9 answers null.
  const ChangePaletteRecord* ChangePalette(uint16_t id) const override {
    const ChangePaletteRecord* table = s_tables.changePalette;
    // Entry 0's value is the number of entries the codec allocated.
    if (table == nullptr || id < 1 || id > ChangePaletteCount() || id > table[0].value) {
      return nullptr;
    }
    return &table[id];
  }
};

// The single ProjectTables instance: ZPrcInstallTables hands it to the port, and ZPrcProjectTables
// returns it.
RuntimeTables s_runtime;

}  // namespace

// Gives the readers and the release functions the storage itself; no lock is taken here.
Tables& T() { return s_tables; }

// Refuses zero, sizes beyond 32 bits (ZMemAlloc takes a uint32_t), and any size that would push
// the total past ZPRC_HELD_CAP. A granted block is zeroed and counted in s_held and, when held is
// given, in that table's Held, so Unhold can subtract it later.
void* Alloc(uint64_t size, Held* held) {
  if (size == 0 || size > UINT32_MAX) return nullptr;
  // The total includes the dynamic images. With a cap of 100 and 90 bytes held, a request for 20
  // gives 110, which is refused.
  const uint64_t now = ZPrcHeldBytes();
  if (now + size > ZPRC_HELD_CAP) {
    // exchange answers the old value, so only the refusal that finds the flag clear writes the
    // line.
    if (!s_capLogged.exchange(true)) {
      LOG_ERROR(kModule, "ZPrc: %llu bytes more would pass the %llu bytes the tables may hold",
                static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(ZPRC_HELD_CAP));
    }
    return nullptr;
  }
  void* block = ZMemAlloc(static_cast<uint32_t>(size));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  s_held += size;
  if (held != nullptr) held->bytes += size;
  return block;
}

// Counts nothing down: a table's bytes leave the totals all at once, through Unhold.
void Free(void* block) { ZMemFree(block); }

// Counts bytes allocated by other means. held is dereferenced, so it must not be null.
void Hold(uint64_t bytes, Held* held) {
  s_held += bytes;
  held->bytes += bytes;
}

// Subtracts everything this Held counted in one step and lets the cap's error line be written
// again.
void Unhold(Held* held) {
  s_held -= held->bytes;
  held->bytes = 0;
  s_capLogged = false;
}

void SetStringHeld(Held* held) { s_stringHeld = held; }

void* StringAlloc(uint32_t size) { return Alloc(size, s_stringHeld); }

// The record plus its data and alpha bytes, widened to 64 bits before the sum.
uint64_t ImageBlockSize(const ImageRecord& image) {
  return sizeof(ImageRecord) + uint64_t{image.dataSize} + image.alphaSize;
}

// The entry array of count + 1 slots plus each present record's block. With count 2 and one record
// of 100 data bytes and no alpha: 3 × sizeof(DynamicImageEntry) + sizeof(ImageRecord) + 100.
uint64_t CountDynamicHeld() {
  uint64_t bytes = 0;
  if (s_dynamic.entries == nullptr) return 0;
  bytes += (uint64_t{s_dynamic.count} + 1) * sizeof(DynamicImageEntry);
  for (uint32_t n = 1; n <= s_dynamic.count; ++n) {
    if (s_dynamic.entries[n].record != nullptr)
      bytes += ImageBlockSize(*s_dynamic.entries[n].record);
  }
  return bytes;
}

// Replaces rather than adds, so each conversion's fresh count stands alone.
void SetDynamicHeld(uint64_t bytes) { s_dynamicHeld = bytes; }

// Logs the reader, what was refused and the value, then answers failure, so a reader can return
// the call directly.
int32_t Refuse(const char* reader, const char* what, uint64_t value) {
  LOG_ERROR(kModule, "%s: %s %llu", reader, what, static_cast<unsigned long long>(value));
  return ZCOMM_ERR_FAILURE;
}

int32_t NoPacketData(const char* reader, const ZCommRecvPacket& packet) {
  LOG_ERROR(kModule, "%s: pData=%p, pDataNum=%p", reader, static_cast<const void*>(nullptr),
            static_cast<const void*>(&packet.header.count));
  return ZCOMM_ERR_FAILURE;
}

}  // namespace zprc

using zprc::T;

// ---- release -------------------------------------------------------------------

void ZPrcReleasePageTree() {
  uint32_t count = 0;
  // Takes the roots out of the page tree, then frees them with the binary codec's object-record
  // hooks.
  ZCommPageNode* roots = ZPrcTakePageTree(&count);
  ZCommFreePageTree(roots, static_cast<uint16_t>(count), ZBinaryObjectRecordHooks());
}

void ZPrcReleaseStringData() {
  zprc::Tables& t = T();
  if (t.strings != nullptr) {
    for (uint32_t l = 0; l < t.stringLocales; ++l) {
      char16_t** table = t.strings[l];
      if (table == nullptr) continue;
      // Each locale's table has stringCount + 2 slots, and every slot is passed to Free before the
      // table itself.
      for (uint64_t id = 0; id < uint64_t{t.stringCount} + 2; ++id) zprc::Free(table[id]);
      zprc::Free(table);
    }
    zprc::Free(t.strings);
  }
  // The fields are reset and Unhold runs even when no table was held.
  t.strings = nullptr;
  t.stringLocales = 0;
  t.stringCount = 0;
  zprc::Unhold(&t.stringHeld);
}

void ZPrcReleaseFontData() {
  zprc::Tables& t = T();
  if (t.fonts != nullptr) {
    // Each locale's font table is one block, freed whole.
    for (uint32_t l = 0; l < t.fontLocales; ++l) zprc::Free(t.fonts[l]);
    zprc::Free(t.fonts);
  }
  t.fonts = nullptr;
  t.fontLocales = 0;
  t.fontCount = 0;
  zprc::Unhold(&t.fontHeld);
}

void ZPrcReleasePaletteData() {
  zprc::Tables& t = T();
  if (t.palettes != nullptr) {
    for (uint64_t id = 0; id < uint64_t{t.paletteCount} + 2; ++id) {
      zprc::Free(const_cast<uint32_t*>(t.palettes[id].colours));
    }
    zprc::Free(t.palettes);
  }
  t.palettes = nullptr;
  t.paletteCount = 0;
  zprc::Unhold(&t.paletteHeld);
}

void ZPrcReleaseLayerData() {
  zprc::Tables& t = T();
  t.layerCount = 0;
  for (LayerConfig& layer : t.layers) layer = LayerConfig{};
}

// Clears every layer, then applies only slot 1. A layerCount of 2 covers slots 0 and 1.
void ZPrcSetPlainLayer() {
  zprc::Tables& t = T();
  for (LayerConfig& layer : t.layers) layer = LayerConfig{};
  t.layers[1].word[1] = LAYER_FLAG_APPLY;
  t.layers[1].word[2] = uint32_t{100} << 16;  // alpha 100 %, no palette
  t.layerCount = 2;
}

void ZPrcReleaseBorderData() {
  zprc::Tables& t = T();
  if (t.borders != nullptr) {
    for (uint32_t g = 0; g < t.borderGroupCount; ++g) {
      zprc::BorderGroup& group = t.borders[g];
      if (group.sets == nullptr) continue;
      // The sets run from 0 to setCount inclusive, matching Border's indexing from 1.
      for (uint32_t s = 0; s <= group.setCount; ++s) zprc::Free(group.sets[s].parts);
      zprc::Free(group.sets);
    }
    zprc::Free(t.borders);
  }
  t.borders = nullptr;
  t.borderGroupCount = 0;
  zprc::Unhold(&t.borderHeld);
}

void ZPrcReleaseImageData() {
  zprc::Tables& t = T();
  if (t.images != nullptr) {
    for (uint64_t id = 0; id < uint64_t{t.imageCount} + 2; ++id) zprc::Free(t.images[id]);
    zprc::Free(t.images);
  }
  t.images = nullptr;
  t.imageCount = 0;
  zprc::Unhold(&t.imageHeld);
}

void ZPrcReleaseNumBmpData() {
  zprc::Tables& t = T();
  if (t.numBmps != nullptr) {
    for (uint64_t id = 0; id < uint64_t{t.numBmpCount} + 2; ++id) zprc::Free(t.numBmps[id]);
    zprc::Free(t.numBmps);
  }
  t.numBmps = nullptr;
  t.numBmpCount = 0;
  zprc::Unhold(&t.numBmpHeld);
}

void ZPrcReleaseChangePaletteData() {
  zprc::Tables& t = T();
  // Freed by the codec's own function, not Free, and not counted in any Held.
  ZBinaryFreeChangePaletteTable(t.changePalette);
  t.changePalette = nullptr;
  // The count would index freed entries otherwise.
  zprc::s_runtime.SetChangePaletteCount(0);
}

void ZPrcReleaseDynamicImageData() {
  DynamicImageTable& d = zprc::s_dynamic;
  if (d.entries != nullptr) {
    // Freed with ZMemFree, not Free. The dynamic bytes are then zeroed outright, not through
    // Unhold.
    for (uint32_t n = 0; n <= d.count; ++n) ZMemFree(d.entries[n].record);
    ZMemFree(d.entries);
  }
  d.entries = nullptr;
  d.count = 0;
  zprc::s_dynamicHeld = 0;
}

void ZPrcReleaseAllTables() {
  ZPrcReleasePageTree();
  ZPrcReleaseStringData();
  ZPrcReleaseFontData();
  ZPrcReleasePaletteData();
  ZPrcReleaseLayerData();
  ZPrcReleaseBorderData();
  ZPrcReleaseImageData();
  ZPrcReleaseNumBmpData();
  ZPrcReleaseChangePaletteData();
  ZPrcReleaseDynamicImageData();
  zprc::Tables& t = T();
  // Back to the defaults: one locale and no fill or line patterns until a reader sets them.
  t.localeCount = 1;
  t.fillSet = false;
  t.lineSet = false;
  std::memset(t.fill, 0, sizeof(t.fill));
  std::memset(t.line, 0, sizeof(t.line));
}

// ---- tables and hooks ------------------------------------------------------------

ProjectTables& ZPrcProjectTables() { return zprc::s_runtime; }

DynamicImageTable& ZPrcDynamicImageTable() { return zprc::s_dynamic; }

void ZPrcInstallTables() {
  PortSetProjectTables(&zprc::s_runtime);
  PortSetDynamicImageTable(&zprc::s_dynamic);
}

void ZPrcUninstallTables() {
  // Clears the project tables only while they are still these. The dynamic image table is cleared
  // in any case.
  if (&PortProjectTables() == &zprc::s_runtime) PortSetProjectTables(nullptr);
  PortSetDynamicImageTable(nullptr);
}

// Null until a reader has marked the patterns set.
const uint8_t* ZPrcFillPatterns() { return T().fillSet ? T().fill : nullptr; }
const uint8_t* ZPrcLinePatterns() { return T().lineSet ? T().line : nullptr; }

// The total that Alloc measures against the cap: the tables' bytes plus the dynamic images' bytes
// as the last conversion left them.
uint64_t ZPrcHeldBytes() { return zprc::s_held.load() + zprc::s_dynamicHeld.load(); }

void ZPrcSetScreenRecord(SystemConfigRecord* record) { zprc::s_screenRecord = record; }

void ZPrcSetGuiResourceMutex(KorMutex* mutex) { zprc::s_guiMutex = mutex; }

namespace zprc {
SystemConfigRecord* ScreenRecord() { return s_screenRecord; }
KorMutex* GuiMutex() { return s_guiMutex; }
}  // namespace zprc
