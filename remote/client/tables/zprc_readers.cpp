// The initial kinds read into the run-time tables: screen, page tree, locale, strings,
// fonts, palettes, layers, borders, patterns, number bitmaps and the change palette.
// Images and dynamic images are in zprc_images.cpp.
#include <cstring>
#include <new>
#include <vector>

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_locale.h"
#include "remote/client/tables/zprc_internal.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"

using zbinary_fields::U16;
using zbinary_fields::U8;
using zprc::kModule;
using zprc::NoPacketData;
using zprc::Refuse;
using zprc::T;

namespace zprc {

// Bytes left at the cursor after the data must all be zero (the packets' tails).
int32_t ZeroTail(const ZBinaryCursor& cursor, const char* reader) {
  // Walks every byte from the cursor's position up to the end. The offset in the refusal counts
  // from the packet's start. For example, if the data ends at byte 7 of a 10-byte packet and byte
  // 8 holds 1, the packet is refused at offset 8.
  for (const uint8_t* at = cursor.position; at < cursor.end; ++at) {
    if (*at != 0) {
      return Refuse(reader, "non-zero byte in the tail at offset",
                    static_cast<uint64_t>(at - cursor.start));
    }
  }
  // A cursor already at its end has no tail, so it passes.
  return 0;
}

// The entry as a reader takes it: present (-4) and of the kind (-8).
int32_t CheckEntry(const ZCommRecvGuiData* entry, uint16_t kind, const char* reader) {
  if (entry == nullptr) {
    LOG_ERROR(kModule, "%s: no entry", reader);
    return ZCOMM_ERR_ARGUMENT;
  }
  if (entry->kind != kind) {
    LOG_ERROR(kModule, "%s: entry of kind 0x%04X", reader, entry->kind);
    return ZCOMM_ERR_UNKNOWN_TYPE;
  }
  return 0;
}

// The first packet's data for the single-packet kinds; null (logged "pData=NULL")
// when there is none.
const std::vector<uint8_t>* FirstData(const ZCommRecvGuiData& entry, const char* reader) {
  // No packets and an empty first packet count as the same failure. The single-packet kinds never
  // look at packets after the first.
  if (entry.packets.empty() || entry.packets[0].data.empty()) {
    LOG_ERROR(kModule, "%s: pData=NULL", reader);
    return nullptr;
  }
  return &entry.packets[0].data;
}

}  // namespace zprc

namespace {

using zprc::CheckEntry;
using zprc::FirstData;
using zprc::ZeroTail;

// Element kinds: every packet's elements in order, each packet's data checked to hold
// its count at the element's least size before anything is allocated, ids once each
// in 1..sum.
struct Section {
  // The name is used only in log lines; the entry is read twice, once by Open and once by Read,
  // and must not change between the two calls.
  Section(const char* name, ZCommRecvGuiData* e) : reader(name), entry(e) {}

  const char* reader;
  ZCommRecvGuiData* entry;
  // The total of the header counts over all packets. Slot 0 of seen is never used, so an id
  // indexes it directly.
  uint64_t sum = 0;
  std::vector<uint8_t> seen;

  // Checks packets and counts; 0 with sum set.
  int32_t Open(uint64_t leastElement, uint64_t maxSum) {
    // Everything is checked before any table is allocated. A packet that claims elements but has
    // no data is refused. So is a packet whose count times the least element size passes its size.
    // For example, fonts with 2 locales need at least 154 bytes per element, so a claim of 3
    // elements needs 462 bytes. The product is taken in 64 bits so a large count cannot wrap.
    for (const ZCommRecvPacket& p : entry->packets) {
      if (p.data.empty() && p.header.count != 0) return NoPacketData(reader, p);
      if (uint64_t{p.header.count} * leastElement > p.data.size()) {
        return Refuse(reader, "elements more than the packet's data holds:", p.header.count);
      }
      sum += p.header.count;
    }
    // maxSum keeps every id within the reader's id type: UINT16_MAX for the 16-bit ids, and 1 for
    // the single-table change palette.
    if (sum > maxSum) return Refuse(reader, "element sum", sum);
    // The vector holds sum + 1 flags so that id sum is a valid index.
    seen.assign(static_cast<size_t>(sum) + 1, 0);
    return 0;
  }

  // An id in 1..sum not seen before.
  int32_t Take(uint64_t id, const char* what) {
    // For example, with sum 3 the ids 1, 3, 3 fail on the second 3 as "repeated". An id of 0 or 4
    // fails under the caller's name for the id.
    if (id == 0 || id > sum) return Refuse(reader, what, id);
    if (seen[id] != 0) return Refuse(reader, "repeated", id);
    seen[id] = 1;
    return 0;
  }

  template <class Element>
  int32_t Read(Element&& element) {
    // Each packet gets a fresh cursor and gives exactly its header count of elements, then its
    // tail must be zero. The first non-zero result stops the whole read. Anything already stored
    // stays in the table for the caller to release.
    for (ZCommRecvPacket& p : entry->packets) {
      ZBinaryCursor cursor = ZBinaryReadCursor(p.data.data(), p.data.size());
      for (uint32_t i = 0; i < p.header.count; ++i) {
        const int32_t r = element(&cursor);
        if (r != 0) return r;
      }
      const int32_t r = ZeroTail(cursor, reader);
      if (r != 0) return r;
    }
    return 0;
  }
};

int32_t NoMemory(const char* reader, uint64_t bytes) {
  LOG_ERROR(kModule, "%s: no memory for %llu bytes", reader,
            static_cast<unsigned long long>(bytes));
  return ZCOMM_ERR_NO_MEMORY;
}

// A reader refuses a second entry of its kind instead of overwriting a table that already holds
// data.
int32_t AlreadyBuilt(const char* reader) {
  LOG_ERROR(kModule, "%s: the table exists already", reader);
  return ZCOMM_ERR_FAILURE;
}

// Alloc gives a zeroed block counted into held. Each element is then value-initialised in place.
// The size is computed in 64 bits, and null comes back unchanged for the caller to report.
template <class T>
T* NewArray(uint64_t count, zprc::Held* held) {
  auto* block = static_cast<T*>(zprc::Alloc(count * sizeof(T), held));
  if (block != nullptr) {
    for (uint64_t i = 0; i < count; ++i) new (&block[i]) T{};
  }
  return block;
}

}  // namespace

// ---- screen ------------------------------------------------------------------------

int32_t ZPrcSetBinaryToScreen(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "ZPrcSetBinaryToScreen";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_SCREEN, kReader);
  if (r != 0) return r;
  // This is null when the session set no screen record, and that is answered as an argument error.
  SystemConfigRecord* target = zprc::ScreenRecord();
  if (target == nullptr) {
    LOG_ERROR(kModule, "%s: no screen record", kReader);
    return ZCOMM_ERR_ARGUMENT;
  }
  const std::vector<uint8_t>* data = FirstData(*entry, "ZPrcSetBinaryToScreen");
  if (data == nullptr) return ZCOMM_ERR_FAILURE;
  // Read aside: a refused record leaves the session's as it was.
  SystemConfigRecord read = *target;
  // Reading into a copy means fields come from the session's record unless the codec reads them.
  read.type = TYPE_GUI_SYSTEM;  // the codec reads a record of its own type only
  ZBinaryCursor cursor = ZBinaryReadCursor(data->data(), data->size());
  r = ZBinaryObjectRecord(ZBINARY_READ, 0, TYPE_GUI_SYSTEM, &read, &cursor);
  // The codec's own error is logged as a positive number. The answer is Refuse's -1, not the
  // codec's code.
  if (r != 0) return Refuse(kReader, "screen record refused, result", static_cast<uint32_t>(-r));
  // The tail is checked before the copy back, so trailing non-zero bytes also leave the session's
  // record untouched.
  r = ZeroTail(cursor, kReader);
  if (r != 0) return r;
  *target = read;
  return 0;
}

// ---- page tree -----------------------------------------------------------------------

int32_t ZPrcSetInitialGuiDataPageStruct(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "ZPrcSetInitialGuiDataPageStruct";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_PAGE_STRUCT, kReader);
  if (r != 0) return r;
  // A tree that is already installed is refused, because ZPrcInstallPageTree needs the previous
  // one released first.
  if (ZPrcGetRootPageCount() != 0) return AlreadyBuilt(kReader);
  // These packets point into the entry's own data vectors, so the entry must stay unchanged while
  // ZCommReadPageTree runs.
  std::vector<ZCommPagePacket> packets(entry->packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const ZCommRecvPacket& p = entry->packets[i];
    // Unlike the Section readers, this refuses any empty packet, even one with a count of 0. The
    // first packet is logged under the entry point's name and the others under the tree reader's
    // name.
    if (p.data.empty()) {
      if (i == 0) {
        LOG_ERROR(kModule, "ZPrcSetInitialGuiDataPageStruct: pData=%p, pDataNum=%p",
                  static_cast<const void*>(nullptr), static_cast<const void*>(&p.header.count));
      } else {
        LOG_ERROR(kModule, "_ZPrcBinaryToPageStruct: (*pData)=%p, (*pDataNum)=%p",
                  static_cast<const void*>(nullptr), static_cast<const void*>(&p.header.count));
      }
      return ZCOMM_ERR_FAILURE;
    }
    packets[i].header = p.header;
    packets[i].data = p.data.data();
    packets[i].size = static_cast<uint32_t>(p.data.size());
  }
  ZCommPageNode* roots = nullptr;
  uint16_t count = 0;
  // On failure nothing is installed, and the refusal code is passed through unchanged.
  r = ZCommReadPageTree(packets.data(), static_cast<uint32_t>(packets.size()),
                        ZBinaryObjectRecordHooks(), &roots, &count);
  if (r != 0) {
    LOG_ERROR(kModule, "%s: the page tree of %zu packets is refused (%d)", kReader, packets.size(),
              r);
    return r;
  }
  ZPrcInstallPageTree(roots, count);
  return 0;
}

// ---- locale and patterns ---------------------------------------------------------------

int32_t ZPrcBinaryToLocaleData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToLocaleData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_LOCALE, kReader);
  if (r != 0) return r;
  const std::vector<uint8_t>* data = FirstData(*entry, kReader);
  if (data == nullptr) return ZCOMM_ERR_FAILURE;
  ZBinaryCursor cursor = ZBinaryReadCursor(data->data(), data->size());
  uint8_t count = 0;
  // One byte carries the count, so the accepted range is 1 to 255. The tail is checked before the
  // zero test.
  r = U8(ZBINARY_READ, &count, &cursor, kReader);
  if (r == 0) r = ZeroTail(cursor, kReader);
  if (r != 0) return r;
  // The engine always has a locale: 0 would leave PortSetLocale nothing to select.
  if (count == 0) return Refuse(kReader, "locale count", count);
  T().localeCount = count;
  return 0;
}

namespace {

int32_t ReadPatterns(ZCommRecvGuiData* entry, uint16_t kind, const char* reader, uint8_t* out,
                     uint32_t bytes, bool* set) {
  int32_t r = CheckEntry(entry, kind, reader);
  if (r != 0) return r;
  const std::vector<uint8_t>* data = FirstData(*entry, reader);
  if (data == nullptr) return ZCOMM_ERR_FAILURE;
  ZBinaryCursor cursor = ZBinaryReadCursor(data->data(), data->size());
  uint16_t size = 0;  // read and not used: the table's size is fixed
  r = U16(ZBINARY_READ, &size, &cursor, reader);
  // The fixed pattern size must remain before a pointer to it is taken.
  if (r == 0) r = ZBinaryCheckLeft(ZBINARY_READ, &cursor, bytes, reader);
  if (r != 0) return r;
  const uint8_t* patterns = cursor.position;
  cursor.position += bytes;
  // Checking the tail before the copy means a refused entry leaves both the pattern bytes and the
  // set flag as they were.
  r = ZeroTail(cursor, reader);
  if (r != 0) return r;
  std::memcpy(out, patterns, bytes);
  *set = true;
  return 0;
}

}  // namespace

int32_t ZPrcBinaryToFillPatternData(ZCommRecvGuiData* entry) {
  return ReadPatterns(entry, ZCOMM_DATA_FILL_PATTERN, "_ZPrcBinaryToFillPatternData", T().fill,
                      ZPRC_FILL_PATTERN_BYTES, &T().fillSet);
}

int32_t ZPrcBinaryToLinePatternData(ZCommRecvGuiData* entry) {
  return ReadPatterns(entry, ZCOMM_DATA_LINE_PATTERN, "_ZPrcBinaryToLinePatternData", T().line,
                      ZPRC_LINE_PATTERN_BYTES, &T().lineSet);
}

// ---- strings and fonts -------------------------------------------------------------------

int32_t ZPrcBinaryToStringData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToStringData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_STRING, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  // A non-null strings pointer marks the table as built.
  if (t.strings != nullptr) return AlreadyBuilt(kReader);
  // The entry's b field gives the number of string locales.
  const uint16_t locales = entry->b;
  Section section(kReader, entry);
  // An id, then per locale at least a null flag and a length.
  r = section.Open(2 + uint64_t{locales} * 5, UINT16_MAX);
  if (r != 0) return r;
  // Index 0 is unused and one zeroed slot follows the last id. For example, sum 4 gives 6 slots:
  // ids sit at 1 to 4, and slots 0 and 5 stay null.
  const uint64_t ids = section.sum + 2;
  // With 0 locales a one-slot block is still allocated. The table then counts as built, and the
  // loop below allocates nothing.
  t.strings = NewArray<char16_t**>(locales == 0 ? 1 : locales, &t.stringHeld);
  if (t.strings == nullptr) return NoMemory(kReader, uint64_t{locales} * sizeof(void*));
  t.stringLocales = locales;
  t.stringCount = static_cast<uint32_t>(section.sum);
  for (uint32_t l = 0; l < locales; ++l) {
    t.strings[l] = NewArray<char16_t*>(ids, &t.stringHeld);
    if (t.strings[l] == nullptr) {
      ZPrcReleaseStringData();
      return NoMemory(kReader, ids * sizeof(void*));
    }
  }
  // While the strings are read, StringAlloc charges stringHeld. The pointer is cleared again after
  // the read, on success and on failure alike.
  zprc::SetStringHeld(&t.stringHeld);
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t id = 0;
    int32_t e = U16(ZBINARY_READ, &id, cursor, kReader);
    // Take runs before any store, so id is known to lie in 1..sum before it indexes the per-locale
    // arrays.
    if (e == 0) e = section.Take(id, "string id");
    for (uint32_t l = 0; e == 0 && l < locales; ++l) {
      // Stored at once, so a failed read leaves its block for the release.
      e = ZBinaryWideString(ZBINARY_READ, &t.strings[l][id], zprc::StringAlloc, cursor);
    }
    return e;
  });
  zprc::SetStringHeld(nullptr);
  // On failure the whole table goes, including strings read before the failing element.
  if (r != 0) ZPrcReleaseStringData();
  return r;
}

int32_t ZPrcBinaryToFontData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToFontData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_FONT, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  if (t.fonts != nullptr) return AlreadyBuilt(kReader);
  const uint16_t locales = entry->b;
  Section section(kReader, entry);
  // An id, then a 76-byte font record per locale.
  r = section.Open(2 + uint64_t{locales} * 76, UINT16_MAX);
  if (r != 0) return r;
  // The font arrays have only the unused slot 0, with no trailing slot. For example, sum 4 gives
  // records 0 to 4.
  const uint64_t ids = section.sum + 1;
  t.fonts = NewArray<FontRecord*>(locales == 0 ? 1 : locales, &t.fontHeld);
  if (t.fonts == nullptr) return NoMemory(kReader, uint64_t{locales} * sizeof(void*));
  t.fontLocales = locales;
  t.fontCount = static_cast<uint32_t>(section.sum);
  for (uint32_t l = 0; l < locales; ++l) {
    t.fonts[l] = NewArray<FontRecord>(ids, &t.fontHeld);
    if (t.fonts[l] == nullptr) {
      ZPrcReleaseFontData();
      return NoMemory(kReader, ids * sizeof(FontRecord));
    }
  }
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t id = 0;
    int32_t e = U16(ZBINARY_READ, &id, cursor, kReader);
    if (e == 0) e = section.Take(id, "font id");
    for (uint32_t l = 0; e == 0 && l < locales; ++l) {
      e = ZBinaryFontRecord(ZBINARY_READ, &t.fonts[l][id], cursor);
    }
    return e;
  });
  if (r != 0) ZPrcReleaseFontData();
  return r;
}

// ---- palettes, layers, borders, number bitmaps -------------------------------------------

int32_t ZPrcBinaryToPaletteData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToPaletteData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_PALETTE, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  if (t.palettes != nullptr) return AlreadyBuilt(kReader);
  Section section(kReader, entry);
  // The least element is a 2-byte id plus a 2-byte colour count.
  r = section.Open(4, UINT16_MAX);
  if (r != 0) return r;
  // Ids sit at 1..sum, with slot 0 and slot sum + 1 left zeroed.
  t.palettes = NewArray<PaletteRecord>(section.sum + 2, &t.paletteHeld);
  if (t.palettes == nullptr) return NoMemory(kReader, (section.sum + 2) * sizeof(PaletteRecord));
  t.paletteCount = static_cast<uint32_t>(section.sum);
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t id = 0;
    uint16_t count = 0;
    int32_t e = U16(ZBINARY_READ, &id, cursor, kReader);
    if (e == 0) e = section.Take(id, "palette id");
    if (e == 0) e = U16(ZBINARY_READ, &count, cursor, kReader);
    // For example, 3 colours need 12 bytes left before the block is allocated.
    if (e == 0) e = ZBinaryCheckLeft(ZBINARY_READ, cursor, uint64_t{count} * 4, kReader);
    // A palette with 0 colours gets no block, and its record stays zeroed.
    if (e != 0 || count == 0) return e;
    auto* colours = static_cast<uint32_t*>(zprc::Alloc(uint64_t{count} * 4, &t.paletteHeld));
    if (colours == nullptr) return NoMemory(kReader, uint64_t{count} * 4);
    // The block is stored before the colours are read, so a later failing read still leaves it
    // reachable from the table that is released at 532.
    t.palettes[id].colours = colours;
    t.palettes[id].count = count;
    for (uint16_t i = 0; e == 0 && i < count; ++i) {
      e = ZBinaryUint32(ZBINARY_READ, &colours[i], cursor);
    }
    return e;
  });
  if (r != 0) ZPrcReleasePaletteData();
  return r;
}

int32_t ZPrcBinaryToLayerData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToLayerData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_LAYER, kReader);
  if (r != 0) return r;
  Section section(kReader, entry);
  // The least element is the group number plus the record count.
  r = section.Open(4, UINT16_MAX);
  if (r != 0) return r;
  // Read aside and taken whole: the table is fixed, a refusal leaves it as it was.
  LayerConfig layers[zprc::kLayerRecords] = {};
  int16_t count = 0;
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t group = 0;
    uint16_t records = 0;
    int32_t e = U16(ZBINARY_READ, &group, cursor, kReader);
    // Only display group 1 is accepted. Because Take(1) then marks it seen, a second group-1
    // element is refused as repeated.
    if (e == 0 && group != 1) return Refuse(kReader, "display group", group);
    if (e == 0) e = section.Take(1, "display group");
    if (e == 0) e = U16(ZBINARY_READ, &records, cursor, kReader);
    // At most kLayerRecordsTaken (17) records are accepted, the size of the local array.
    if (e == 0 && records > zprc::kLayerRecordsTaken) {
      return Refuse(kReader, "layer records", records);
    }
    for (uint16_t k = 0; e == 0 && k < records; ++k) {
      // Record k + 1 goes to index k, the position the engine's layer index reads.
      e = ZBinaryLayerRecord(ZBINARY_READ, &layers[k], cursor);
    }
    // The count is set only when every record was read. An entry with no elements leaves it at 0,
    // and the empty table below then replaces the old one.
    if (e == 0) count = static_cast<int16_t>(records);
    return e;
  });
  if (r != 0) return r;
  zprc::Tables& t = T();
  // All 17 slots are copied, zeroed ones included, so records from an earlier entry do not
  // survive.
  std::memcpy(t.layers, layers, sizeof(layers));
  t.layerCount = count;
  return 0;
}

int32_t ZPrcBinaryToBorderData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToBorderData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_BORDER, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  if (t.borders != nullptr) return AlreadyBuilt(kReader);
  Section section(kReader, entry);
  r = section.Open(4, UINT16_MAX);
  if (r != 0) return r;
  // With no groups, success comes back without a table. Borders stays null, so a later border
  // entry can still build one.
  if (section.sum == 0) return 0;
  // Group g is kept at index g - 1. Take guarantees that g lies in 1..sum.
  t.borders = NewArray<zprc::BorderGroup>(section.sum, &t.borderHeld);
  if (t.borders == nullptr) return NoMemory(kReader, section.sum * sizeof(zprc::BorderGroup));
  t.borderGroupCount = static_cast<uint32_t>(section.sum);
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t group = 0;
    uint16_t sets = 0;
    int32_t e = U16(ZBINARY_READ, &group, cursor, kReader);
    if (e == 0) e = section.Take(group, "border group");
    if (e == 0) e = U16(ZBINARY_READ, &sets, cursor, kReader);
    // Each set needs at least its 2-byte part count left.
    if (e == 0) e = ZBinaryCheckLeft(ZBINARY_READ, cursor, uint64_t{sets} * 2, kReader);
    if (e != 0) return e;
    zprc::BorderGroup& g = t.borders[group - 1];
    // Sets are indexed from 1, so slot 0 is unused.
    g.sets = NewArray<zprc::BorderSet>(uint64_t{sets} + 1, &t.borderHeld);
    if (g.sets == nullptr) return NoMemory(kReader, (uint64_t{sets} + 1) * sizeof(zprc::BorderSet));
    g.setCount = sets;
    for (uint32_t s = 1; s <= sets; ++s) {
      uint16_t parts = 0;
      e = U16(ZBINARY_READ, &parts, cursor, kReader);
      // Each part needs 15 bytes.
      if (e == 0) e = ZBinaryCheckLeft(ZBINARY_READ, cursor, uint64_t{parts} * 15, kReader);
      if (e != 0) return e;
      zprc::BorderSet& set = g.sets[s];
      // Two extra slots give the zeroed parts[0] and parts[parts + 1] at the set's ends.
      set.parts = NewArray<BorderStyle>(uint64_t{parts} + 2, &t.borderHeld);
      if (set.parts == nullptr)
        return NoMemory(kReader, (uint64_t{parts} + 2) * sizeof(BorderStyle));
      set.partCount = parts;
      // For example, sets with 2, 5 and 3 parts leave the group's partCount at 5.
      if (parts > g.partCount) g.partCount = parts;
      for (uint32_t j = 1; e == 0 && j <= parts; ++j) {
        e = ZBinaryBorderPart(ZBINARY_READ, &set.parts[j], cursor);
      }
      if (e != 0) return e;
    }
    return 0;
  });
  if (r != 0) ZPrcReleaseBorderData();
  return r;
}

int32_t ZPrcBinaryToNumBmpData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToNumBmpData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_NUM_BMP, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  if (t.numBmps != nullptr) return AlreadyBuilt(kReader);
  Section section(kReader, entry);
  // The least element is a 2-byte id plus NUM_BMP_PAIRS four-byte pairs. The sum is capped at
  // INT16_MAX.
  r = section.Open(2 + NUM_BMP_PAIRS * 4, INT16_MAX);
  if (r != 0) return r;
  t.numBmps = NewArray<NumBmpPair*>(section.sum + 2, &t.numBmpHeld);
  if (t.numBmps == nullptr) return NoMemory(kReader, (section.sum + 2) * sizeof(void*));
  t.numBmpCount = static_cast<uint32_t>(section.sum);
  r = section.Read([&](ZBinaryCursor* cursor) {
    uint16_t id = 0;
    int32_t e = U16(ZBINARY_READ, &id, cursor, kReader);
    if (e == 0) e = section.Take(id, "number-bitmap id");
    if (e != 0) return e;
    // The 256-pair table is allocated only after Take has accepted the id, so a repeated id cannot
    // replace an earlier table.
    t.numBmps[id] = NewArray<NumBmpPair>(NUM_BMP_PAIRS, &t.numBmpHeld);
    if (t.numBmps[id] == nullptr) return NoMemory(kReader, NUM_BMP_PAIRS * sizeof(NumBmpPair));
    return ZBinaryNumBmpTable(ZBINARY_READ, t.numBmps[id], cursor);
  });
  if (r != 0) ZPrcReleaseNumBmpData();
  return r;
}

int32_t ZPrcBinaryToChangePaletteData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToChangePaletteData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_CHANGE_PALETTE, kReader);
  if (r != 0) return r;
  zprc::Tables& t = T();
  if (t.changePalette != nullptr) return AlreadyBuilt(kReader);
  Section section(kReader, entry);
  // A minimum of 4 bytes per element, and at most one element across all packets.
  r = section.Open(4, 1);
  if (r != 0) return r;
  // The codec sets the installed tables' count: put it back, the count goes to ours.
  const uint32_t before = ChangePaletteDataCount();
  ChangePaletteRecord* table = nullptr;
  r = section.Read([&](ZBinaryCursor* cursor) {
    int32_t e = section.Take(1, "change-palette table");
    if (e == 0) e = ZBinaryChangePaletteTable(ZBINARY_READ, &table, cursor);
    return e;
  });
  // The count is restored whether or not the read succeeded.
  ChangePaletteDataCountSet(before);
  if (r != 0) {
    ZBinaryFreeChangePaletteTable(table);
    return r;
  }
  // With no elements the table stays null, so a later change-palette entry can still be read. The
  // project count is then 0.
  t.changePalette = table;
  ZPrcProjectTables().SetChangePaletteCount(table != nullptr ? table[0].value : 0);
  return 0;
}

// ---- the dispatcher ------------------------------------------------------------------------

int32_t ZPrcBinaryToImageData(ZCommRecvGuiData* entry) {
  // A null entry is logged in the same form as the per-kind readers use.
  if (entry == nullptr) {
    LOG_ERROR(kModule, "_ZPrcBinaryToImageData: pData=%p, pDataNum=%p",
              static_cast<const void*>(nullptr), static_cast<const void*>(nullptr));
    return ZCOMM_ERR_ARGUMENT;
  }
  // The screen and page-tree kinds have no case here, so they fall to the default and are refused
  // as unknown.
  switch (entry->kind) {
    case ZCOMM_DATA_LOCALE: return ZPrcBinaryToLocaleData(entry);
    case ZCOMM_DATA_STRING: return ZPrcBinaryToStringData(entry);
    case ZCOMM_DATA_FONT: return ZPrcBinaryToFontData(entry);
    case ZCOMM_DATA_PALETTE: return ZPrcBinaryToPaletteData(entry);
    case ZCOMM_DATA_LAYER: return ZPrcBinaryToLayerData(entry);
    case ZCOMM_DATA_BORDER: return ZPrcBinaryToBorderData(entry);
    case ZCOMM_DATA_FILL_PATTERN: return ZPrcBinaryToFillPatternData(entry);
    case ZCOMM_DATA_LINE_PATTERN: return ZPrcBinaryToLinePatternData(entry);
    // Image entries go to the image reader in zprc_images.cpp.
    case ZCOMM_DATA_IMAGE: return zprc::ReadImages(entry);
    case ZCOMM_DATA_NUM_BMP: return ZPrcBinaryToNumBmpData(entry);
    case ZCOMM_DATA_CHANGE_PALETTE: return ZPrcBinaryToChangePaletteData(entry);
    default:
      LOG_ERROR(kModule, "_ZPrcBinaryToImageData: kind 0x%04X", entry->kind);
      return ZCOMM_ERR_UNKNOWN_TYPE;
  }
}
