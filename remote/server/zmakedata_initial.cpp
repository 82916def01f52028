// The initial GUI data and the data maker's start and stop (zmakedata.h).
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_display.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zmakedata_internal.h"

namespace {

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

// Every log line of the initial making and of the data maker's start and stop goes under this
// module name.
constexpr const char* kModule = "ZCOMM";
constexpr uint16_t kSystemPageKind = 0x101;
constexpr uint16_t kSystemType = 0x0101;
// The data of 0x1000, 0x1002, 0x1008 and 0x1009 ends in this many zero bytes.
constexpr uint32_t kZeroTail = 20;

// The data maker's one shared state: the project is copied in by ZMakeDataSetProject, while the
// list and both mutexes are created together by ZMakeDataInitialize and are null before it and
// after ZMakeDataFinalize. A non-null list is what marks the maker as running.
struct MakerState {
  ZMakeDataProject project;
  bool projectSet = false;
  KorList* list = nullptr;
  KorMutex* makeMutex = nullptr;
  KorMutex* guiMutex = nullptr;
};

// A function-local static, so the state exists on its first use whatever the order in which the
// module's statics are set up.
MakerState& State() {
  static MakerState state;
  return state;
}

// Forwards to ZMakeDataHeader; sendOrder 0 is passed where the caller stamps each packet's order
// itself afterwards.
ZCommCommonHeaderT Header(uint16_t kind, uint32_t total, uint32_t sendOrder, uint16_t count,
                          uint16_t a, uint16_t b) {
  return ZMakeDataHeader(kind, total, sendOrder, count, a, b);
}

// Forwards to ZMakeDataNewPacket, which logs a failed allocation under the given name and returns
// null.
ZCommBinaryBlock* NewPacket(const ZCommCommonHeaderT& header, uint32_t length, const char* what) {
  return ZMakeDataNewPacket(header, length, what);
}

// Appends the packet; on failure frees it. 0 or -5.
int32_t Append(KorList* list, ZCommBinaryBlock* block, const char* what) {
  // Ownership of the block passes here in every case: once this returns, the caller must not free
  // or touch the block, whether it succeeded or not.
  if (KorListAdd(list, block) < 0) {
    LOG_ERROR(kModule, "%s: the initial-data list cannot grow", what);
    ZMakeDataFreeBinaryBlock(block);
    return ZCOMM_ERR_NO_MEMORY;
  }
  return 0;
}

// The packet's data must be written to its end: a codec writes less only by failing.
int32_t CheckFilled(ZCommBinaryBlock* block, const char* what) {
  // The packet was allocated at its measured size, so a cursor that stops short means the write
  // step produced less than the measure step predicted.
  if (ZBinaryCursorUsed(block->dataCursor) != block->dataLength) {
    LOG_ERROR(kModule, "%s: wrote %llu of %u data bytes", what,
              static_cast<unsigned long long>(ZBinaryCursorUsed(block->dataCursor)),
              block->dataLength);
    return ZCOMM_ERR_FAILURE;
  }
  return 0;
}

// ---- screen ------------------------------------------------------------------

int32_t MakeScreenData(const SystemConfigRecord* start, KorList* list) {
  // Used as the log name and as the allocation name of the screen packet.
  static constexpr const char* kWhat = "ZMakeDataMakeScreenData";
  auto* record = const_cast<SystemConfigRecord*>(start);  // write mode only reads it
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  // Measured first so the packet can be allocated at its exact size before anything is written.
  int32_t r = ZBinaryObjectRecord(ZBINARY_MEASURE, kSystemPageKind, kSystemType, record, &measure);
  if (r != 0) {
    LOG_ERROR(kModule, "%s: the start record does not measure (%d)", kWhat, r);
    return r;
  }
  const auto size = static_cast<uint32_t>(measure.count);
  // The data area is the record plus kZeroTail bytes; only the record is written, so the tail is
  // left as allocated.
  ZCommBinaryBlock* block =
      NewPacket(Header(ZCOMM_DATA_SCREEN, 1, 1, 1, 0, 0), size + kZeroTail, kWhat);
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  r = ZBinaryObjectRecord(ZBINARY_WRITE, kSystemPageKind, kSystemType, record, &block->dataCursor);
  // CheckFilled cannot be used here because the tail is never written; the check compares against
  // the record's measured size instead.
  if (r == 0 && ZBinaryCursorUsed(block->dataCursor) != size) r = ZCOMM_ERR_FAILURE;
  if (r != 0) {
    LOG_ERROR(kModule, "%s: the start record does not write (%d)", kWhat, r);
    ZMakeDataFreeBinaryBlock(block);
    return r;
  }
  return Append(list, block, kWhat);
}

// ---- page tree ---------------------------------------------------------------

// The page-tree writer measures and cuts; each packet it hands over becomes a block.
int32_t PageTreeSink(const ZCommCommonHeaderT& header, const uint8_t* data, uint32_t size,
                     void* context) {
  static constexpr const char* kWhat = "ZMakeDataMakePageStructData";
  // The context is the initial-data list handed to ZCommWritePageTree below.
  auto* list = static_cast<KorList*>(context);
  ZCommBinaryBlock* block = NewPacket(header, size, kWhat);
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  // The writer's bytes are copied, so the packet owns its data regardless of what the writer does
  // with its buffer afterwards.
  if (size != 0) std::memcpy(block->data, data, size);
  return Append(list, block, kWhat);
}

int32_t MakePageStructData(const ZMakeDataProject& project, KorList* list) {
  // ZCommWritePageTree does the measuring and cutting itself and calls PageTreeSink once for each
  // packet; a failing sink return is passed back through r.
  const int32_t r = ZCommWritePageTree(project.roots, project.rootCount, ZBinaryObjectRecordHooks(),
                                       PageTreeSink, list);
  if (r != 0) {
    LOG_ERROR(kModule, "ZMakeDataMakePageStructData: the page tree of %u root pages fails (%d)",
              project.rootCount, r);
  }
  return r;
}

// ---- images ------------------------------------------------------------------

// Measures one project image's header; logs what fails with the image's id.
int32_t PlanImage(uint16_t id, ZMakeDataImagePlan* plan) {
  static constexpr const char* kWhat = "ZMakeDataMakeImageData";
  // Unlike a dynamic image, a missing project image is not replaced by an empty one: it fails the
  // whole initial making.
  ImageRef ref = PortProjectTables().Image(id);
  if (ref == nullptr || *ref == nullptr) {
    LOG_ERROR(kModule, "%s: image %u has no record", kWhat, id);
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t r = ZMakeDataPlanImage(*ref, plan);
  if (r != 0) {
    LOG_ERROR(kModule, "%s: image %u (type %u) is not carried (%d)", kWhat, id, (*ref)->type, r);
  }
  return r;
}

int32_t MakeImageData(KorList* list) {
  static constexpr const char* kWhat = "ZMakeDataMakeImageData";
  const uint32_t count = ImageDataCount();
  // Image ids run from 1 to count.
  if (count == 0) {
    // No 0x100A packet would exist, and a client needs every initial kind.
    LOG_ERROR(kModule, "%s: the project has no images; no client could complete its initial data",
              kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  // Ids and the count travel as 16-bit header fields, so a larger count could not be numbered.
  if (count > UINT16_MAX) {
    LOG_ERROR(kModule, "%s: %u images, more than an image id counts", kWhat, count);
    return ZCOMM_ERR_FAILURE;
  }
  // The first pass plans every image before any packet exists, because each header carries the
  // total packet count. For example, two images with 3 and 0 chunks give total (1+3)+(1+0) = 5,
  // and their packets get sendOrder 1 to 5.
  std::vector<ZMakeDataImagePlan> plans(count);
  uint64_t total = 0;
  for (uint32_t id = 1; id <= count; ++id) {
    const int32_t r = PlanImage(static_cast<uint16_t>(id), &plans[id - 1]);
    if (r != 0) return r;
    total += 1 + plans[id - 1].chunks;
  }
  // sendOrder counts across all images of the kind, not per image.
  uint32_t order = 0;
  for (uint32_t id = 1; id <= count; ++id) {
    ZMakeDataImagePlan& plan = plans[id - 1];
    // h carries sendOrder 0; each header or chunk packet copies it and stamps its own order.
    const ZCommCommonHeaderT h = Header(ZCOMM_DATA_IMAGE, static_cast<uint32_t>(total), 0, 1,
                                        static_cast<uint16_t>(id), static_cast<uint16_t>(count));
    ZCommCommonHeaderT head = h;
    head.sendOrder = ++order;
    ZCommBinaryBlock* block = NewPacket(head, plan.headerSize, kWhat);
    if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
    // Only the header is written here; the chunk count comes from the plan, so a null count
    // pointer is passed.
    int32_t r = ZMakeDataBinaryImageHeader(ZBINARY_WRITE, plan.record, nullptr, &block->dataCursor);
    if (r == 0) r = CheckFilled(block, kWhat);
    if (r != 0) {
      ZMakeDataFreeBinaryBlock(block);
      return r;
    }
    r = Append(list, block, kWhat);
    if (r != 0) return r;
    for (uint32_t i = 0; i < plan.chunks; ++i) {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ZMakeDataGetImageChunk(plan, i, &data, &length);
      ZCommCommonHeaderT chunk = h;
      chunk.sendOrder = ++order;
      // The chunk points into the project's image: never copied, never freed.
      block = ZMakeDataAllocBinaryBlock(length, 1, data);
      if (block == nullptr) {
        LOG_ERROR(kModule, "%s: no memory for a chunk packet of image %u", kWhat, id);
        return ZCOMM_ERR_NO_MEMORY;
      }
      // The header codec's return value is not checked here.
      ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &chunk, &block->headerCursor);
      r = Append(list, block, kWhat);
      // A failure partway leaves the earlier packets in the list; ZMakeDataInitialize frees the
      // whole list when the making fails.
      if (r != 0) return r;
    }
  }
  return 0;
}

// ---- fixed packets -----------------------------------------------------------

int32_t MakeLocaleData(KorList* list) {
  static constexpr const char* kWhat = "ZMakeDataMakeLocaleData";
  ZCommBinaryBlock* block =
      NewPacket(Header(ZCOMM_DATA_LOCALE, 1, 1, 1, 0, 0), 1 + kZeroTail, kWhat);
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  block->data[0] = LocaleDataCount();
  return Append(list, block, kWhat);
}

int32_t MakePatternData(uint16_t kind, const uint8_t* patterns, uint16_t bytes, KorList* list) {
  static constexpr const char* kWhat = "ZMakeDataMakePatternData";
  if (patterns == nullptr) {
    LOG_ERROR(kModule, "%s: no pattern table for kind 0x%04X", kWhat, kind);
    return ZCOMM_ERR_FAILURE;
  }
  // The data is a two-byte big-endian length followed by the table and the zero tail; for example,
  // 288 pattern bytes give data[0] = 0x01 and data[1] = 0x20.
  ZCommBinaryBlock* block = NewPacket(Header(kind, 1, 1, 1, 0, 0), 2u + bytes + kZeroTail, kWhat);
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  block->data[0] = static_cast<uint8_t>(bytes >> 8);
  block->data[1] = static_cast<uint8_t>(bytes);
  std::memcpy(block->data + 2, patterns, bytes);
  return Append(list, block, kWhat);
}

int32_t MakeEndData(KorList* list) {
  static constexpr const char* kWhat = "ZMakeDataMakeEndData";
  // An empty data area: this packet consists of its header alone.
  ZCommBinaryBlock* block = NewPacket(Header(ZCOMM_DATA_INITIAL_END, 1, 1, 1, 0, 0), 0, kWhat);
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  return Append(list, block, kWhat);
}

// ---- element kinds -----------------------------------------------------------

// Measures or writes element id (from 1); extra is the codec's own argument.
using ElementCodec = int32_t (*)(int32_t mode, uint16_t id, uint8_t extra, ZBinaryCursor* cursor);

// The log name shared by every element codec and by the section making.
constexpr const char* kSection = "ZMakeDataMakeSectionData";

int32_t StringElement(int32_t mode, uint16_t id, uint8_t locales, ZBinaryCursor* cursor) {
  // The same call measures or writes, depending on mode. The id goes first, then one wide string
  // per locale; the table index is id - 1 because element ids start at 1.
  int32_t r = U16(mode, &id, cursor, kSection);
  for (uint8_t locale = 0; r == 0 && locale < locales; ++locale) {
    const char16_t* text = PortProjectTables().String(locale, static_cast<uint16_t>(id - 1));
    r = ZBinaryWideString(mode, &text, ZMemAlloc, cursor);
  }
  return r;
}

int32_t FontElement(int32_t mode, uint16_t id, uint8_t locales, ZBinaryCursor* cursor) {
  int32_t r = U16(mode, &id, cursor, kSection);
  for (uint8_t locale = 0; r == 0 && locale < locales; ++locale) {
    // A missing font is coded as a default FontRecord, so each locale still contributes one
    // record.
    const FontRecord* font = PortProjectTables().Font(locale, static_cast<uint16_t>(id - 1));
    FontRecord none;
    r = ZBinaryFontRecord(mode, font != nullptr ? const_cast<FontRecord*>(font) : &none, cursor);
  }
  return r;
}

int32_t PaletteElement(int32_t mode, uint16_t id, uint8_t, ZBinaryCursor* cursor) {
  const PaletteRecord* palette = PortProjectTables().Palette(id);
  // The count is taken before anything is written and is 0 when the palette or its colour array is
  // missing, so colours is never read in that case.
  uint16_t count = palette != nullptr && palette->colours != nullptr ? palette->count : 0;
  int32_t r = U16(mode, &id, cursor, kSection);
  if (r == 0) r = U16(mode, &count, cursor, kSection);
  for (uint16_t i = 0; r == 0 && i < count; ++i) {
    // The codec takes a non-const pointer, so each colour is copied into a local first.
    uint32_t colour = palette->colours[i];
    r = U32(mode, &colour, cursor, kSection);
  }
  return r;
}

uint16_t LayerRecords() {
  // A zero or negative layer count is treated as no records.
  const int16_t count = LayerDataCount();
  return count > 0 ? static_cast<uint16_t>(count) : 0;
}

// One element for border group 1: as many sets as layer records.
int32_t BorderElement(int32_t mode, uint16_t, uint8_t, ZBinaryCursor* cursor) {
  uint16_t group = 1;
  // The number of sets follows the layer record count, not the number of border parts.
  uint16_t sets = LayerRecords();
  const uint32_t partCount = BorderDataPartCount(1);
  // Clamped so the count fits its 16-bit field, at the cost of dropping any parts past the limit.
  uint16_t parts = partCount > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(partCount);
  int32_t r = U16(mode, &group, cursor, kSection);
  if (r == 0) r = U16(mode, &sets, cursor, kSection);
  for (uint16_t set = 1; r == 0 && set <= sets; ++set) {
    // The part count is written again for every set, and each set iterates the same number of
    // parts.
    r = U16(mode, &parts, cursor, kSection);
    for (uint16_t part = 0; r == 0 && part < parts; ++part) {
      const BorderStyle* style = PortProjectTables().Border(1, set, part);
      BorderStyle none;
      r = ZBinaryBorderPart(mode, style != nullptr ? const_cast<BorderStyle*>(style) : &none,
                            cursor);
    }
  }
  return r;
}

// One element for display group 1.
int32_t LayerElement(int32_t mode, uint16_t, uint8_t, ZBinaryCursor* cursor) {
  uint16_t group = 1;
  // The same clamped count that BorderElement uses as its number of sets.
  uint16_t records = LayerRecords();
  int32_t r = U16(mode, &group, cursor, kSection);
  if (r == 0) r = U16(mode, &records, cursor, kSection);
  for (uint16_t i = 0; r == 0 && i < records; ++i) {
    // Layer indices start at 0 here, while element ids start at 1.
    const LayerConfig* layer = PortProjectTables().Layer(1, i);
    LayerConfig none{};
    r = ZBinaryLayerRecord(mode, layer != nullptr ? const_cast<LayerConfig*>(layer) : &none,
                           cursor);
  }
  return r;
}

int32_t NumBmpElement(int32_t mode, uint16_t id, uint8_t, ZBinaryCursor* cursor) {
  // A missing table is coded as an all-zero table of NUM_BMP_PAIRS pairs, so every element has the
  // same shape.
  const NumBmpPair* table = PortProjectTables().NumBmp(id);
  NumBmpPair none[NUM_BMP_PAIRS] = {};
  int32_t r = U16(mode, &id, cursor, kSection);
  if (r == 0) {
    r = ZBinaryNumBmpTable(mode, table != nullptr ? const_cast<NumBmpPair*>(table) : none, cursor);
  }
  return r;
}

// One element: the change-palette table, without element id.
int32_t ChangePaletteElement(int32_t mode, uint16_t, uint8_t, ZBinaryCursor* cursor) {
  ChangePaletteRecord* table = nullptr;
  // With no entries the codec is given a null table; with entries it needs the first record to
  // exist.
  if (ChangePaletteDataCount() != 0) {
    const ChangePaletteRecord* first = PortProjectTables().ChangePalette(1);
    if (first == nullptr) {
      LOG_ERROR(kModule, "%s: %u change-palette entries without table", kSection,
                ChangePaletteDataCount());
      return ZCOMM_ERR_FAILURE;
    }
    table = const_cast<ChangePaletteRecord*>(first) - 1;  // entry 0 is unused
  }
  return ZBinaryChangePaletteTable(mode, &table, cursor);
}

// Measures elements 1 to count and cuts them into packets (ZMakeDataCutter): an
// element larger than a packet holds fails the kind with -5 before any packet.
int32_t SplitSection(ElementCodec codec, uint32_t count, uint8_t extra, uint16_t kind,
                     std::vector<ZMakeDataCut>* cuts) {
  // Element ids start at 1, and the cutter starts its first cut from that id.
  ZMakeDataCutter cutter(1);
  for (uint32_t id = 1; id <= count; ++id) {
    ZBinaryCursor measure = ZBinaryMeasureCursor();
    const int32_t r = codec(ZBINARY_MEASURE, static_cast<uint16_t>(id), extra, &measure);
    if (r != 0) {
      LOG_ERROR(kModule, "%s: element %u of kind 0x%04X does not measure (%d)", kSection, id, kind,
                r);
      return r;
    }
    // measure.count is the element's coded size.
    if (!cutter.Add(id, measure.count)) {
      LOG_ERROR(kModule, "%s: element %u of kind 0x%04X takes %llu bytes, more than a packet holds",
                kSection, id, kind, static_cast<unsigned long long>(measure.count));
      return ZCOMM_ERR_NO_MEMORY;
    }
  }
  *cuts = std::move(cutter.Finish());
  return 0;
}

int32_t MakeSectionData(ElementCodec codec, uint32_t count, uint16_t kind, uint16_t b,
                        uint8_t extra, KorList* list) {
  // Every id is cast to uint16_t before it reaches a codec, so a larger count would wrap.
  if (count > UINT16_MAX) {
    LOG_ERROR(kModule, "%s: %u elements of kind 0x%04X, more than an id counts", kSection, count,
              kind);
    return ZCOMM_ERR_FAILURE;
  }
  std::vector<ZMakeDataCut> cuts;
  // Every element is measured before any packet is allocated, so an oversized element fails the
  // kind without adding a packet to the list.
  int32_t r = SplitSection(codec, count, extra, kind, &cuts);
  if (r != 0) return r;
  const auto total = static_cast<uint32_t>(cuts.size());
  for (uint32_t p = 0; p < total; ++p) {
    const ZMakeDataCut& cut = cuts[p];
    ZCommBinaryBlock* block =
        NewPacket(Header(kind, total, p + 1, cut.count, 0, b), cut.size, kSection);
    if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
    // Write mode must produce exactly what measure mode counted, and CheckFilled below enforces
    // this.
    for (uint32_t id = cut.first; r == 0 && id < cut.first + cut.count; ++id) {
      r = codec(ZBINARY_WRITE, static_cast<uint16_t>(id), extra, &block->dataCursor);
    }
    if (r == 0) r = CheckFilled(block, kSection);
    if (r != 0) {
      LOG_ERROR(kModule, "%s: packet %u of kind 0x%04X does not write (%d)", kSection, p + 1, kind,
                r);
      ZMakeDataFreeBinaryBlock(block);
      return r;
    }
    r = Append(list, block, kSection);
    if (r != 0) return r;
  }
  return 0;
}

// Negative counts are treated as zero, as in LayerRecords.
uint32_t NonNegative(int16_t count) { return count > 0 ? static_cast<uint32_t>(count) : 0; }

int32_t MakeResourceData(const ZMakeDataProject& project, KorList* list) {
  // The locale count is read once and serves both as the header's b and as each codec's extra for
  // strings and fonts.
  const uint8_t locales = LocaleDataCount();
  // The kinds are made in a fixed order and the first failure stops the rest; whatever was already
  // made stays in the list for the caller to free.
  int32_t r = MakeImageData(list);
  if (r == 0) r = MakeLocaleData(list);
  if (r == 0)
    r = MakeSectionData(StringElement, StringDataCount(), ZCOMM_DATA_STRING, locales, locales,
                        list);
  if (r == 0)
    r = MakeSectionData(FontElement, FontDataCount(), ZCOMM_DATA_FONT, locales, locales, list);
  if (r == 0)
    r = MakeSectionData(PaletteElement, PaletteDataCount(), ZCOMM_DATA_PALETTE, 0, 0, list);
  // A count of 1: border, layer and change-palette each travel as a single element whose codec
  // ignores the id.
  if (r == 0) r = MakeSectionData(BorderElement, 1, ZCOMM_DATA_BORDER, 0, 0, list);
  if (r == 0) {
    r = MakePatternData(ZCOMM_DATA_FILL_PATTERN, project.fillPatterns, ZMAKEDATA_FILL_PATTERN_BYTES,
                        list);
  }
  if (r == 0) {
    r = MakePatternData(ZCOMM_DATA_LINE_PATTERN, project.linePatterns, ZMAKEDATA_LINE_PATTERN_BYTES,
                        list);
  }
  if (r == 0) r = MakeSectionData(LayerElement, 1, ZCOMM_DATA_LAYER, 0, 0, list);
  if (r == 0)
    r = MakeSectionData(NumBmpElement, NonNegative(NumBmpDataCount()), ZCOMM_DATA_NUM_BMP, 0, 0,
                        list);
  if (r == 0) r = MakeSectionData(ChangePaletteElement, 1, ZCOMM_DATA_CHANGE_PALETTE, 0, 0, list);
  return r;
}

// The host's general configuration: its screen as the shell configured it (the
// client sizes its window and picks its format from it), 800 x 480 "RGB565" without a
// shell.
ZCommGenConfData GenConf() {
  // Defaults used when no shell reports a usable screen.
  ZCommGenConfData conf;
  conf.width = 800;
  conf.height = 480;
  conf.nameCount = 1;
  // Seven bytes, so the terminating zero is copied along with the name.
  std::memcpy(conf.names[0], "RGB565", 7);
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* screen =
      hooks != nullptr && hooks->screenConfig != nullptr ? hooks->screenConfig() : nullptr;
  // A screen with a zero or negative side is ignored, and every default stays in place.
  if (screen != nullptr && screen->width > 0 && screen->height > 0) {
    conf.width = static_cast<uint32_t>(screen->width);
    conf.height = static_cast<uint32_t>(screen->height);
    // Bounded by the field size, so a colour name without a terminator still has a length.
    const size_t length = strnlen(screen->colorName, sizeof(screen->colorName));
    // A name longer than the limit keeps the default name while the shell's width and height are
    // still taken. The slot is zeroed first so a shorter name leaves no bytes of the default
    // behind.
    if (length <= ZCOMM_GENCONF_MAX_NAME_LENGTH) {
      std::memset(conf.names[0], 0, sizeof(conf.names[0]));
      std::memcpy(conf.names[0], screen->colorName, length);
    }
  }
  conf.firstFlag = 0;
  conf.secondFlag = 1;
  return conf;
}

void DestroyMutexes(MakerState& s) {
  // Safe to call on a state whose mutexes were only partly created, as happens in
  // ZMakeDataInitialize's failure path.
  if (s.makeMutex != nullptr) KorMutexDestroy(s.makeMutex);
  if (s.guiMutex != nullptr) KorMutexDestroy(s.guiMutex);
  s.makeMutex = nullptr;
  s.guiMutex = nullptr;
}

}  // namespace

int32_t ZMakeDataMakeInitialData(const SystemConfigRecord* start, const ZMakeDataProject& project,
                                 KorList* list) {
  // Both are dereferenced by the makings, so either being null rejects the call before anything is
  // made.
  if (start == nullptr || list == nullptr) {
    LOG_ERROR(kModule, "ZMakeDataMakeInitialData: start record %p, list %p",
              static_cast<const void*>(start), static_cast<void*>(list));
    return ZCOMM_ERR_ARGUMENT;
  }
  // The order is screen, page tree, resources, then the end packet last. On failure the list keeps
  // the packets already appended, and the caller is responsible for freeing them.
  int32_t r = MakeScreenData(start, list);
  if (r == 0) r = MakePageStructData(project, list);
  if (r == 0) r = MakeResourceData(project, list);
  if (r == 0) r = MakeEndData(list);
  return r;
}

int32_t ZMakeDataDeleteInitialData(KorList* list) {
  // A null list is reported as a failure, which is what ZMakeDataFinalize returns when the maker
  // never ran.
  if (list == nullptr) return ZCOMM_ERR_FAILURE;
  int32_t r = 0;
  const int32_t count = KorListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    void* block = KorListGet(list, i);
    // Null entries are skipped while the rest are still freed; the list is destroyed either way
    // and the call returns failure.
    if (block == nullptr) {
      r = ZCOMM_ERR_FAILURE;
      continue;
    }
    ZMakeDataFreeBinaryBlock(block);
  }
  KorListDestroy(list);
  if (r != 0) LOG_ERROR(kModule, "ZMakeDataDeleteInitialData: the list held an empty entry");
  return r;
}

// The project is copied, and this call must come before ZMakeDataInitialize, which refuses to
// start without it.
void ZMakeDataSetProject(const ZMakeDataProject& project) {
  State().project = project;
  State().projectSet = true;
}

int32_t ZMakeDataInitialize(const SystemConfigRecord* start) {
  static constexpr const char* kWhat = "ZMakeDataInitialize";
  MakerState& s = State();
  // A second start while the list exists is refused, leaving the running maker untouched.
  if (s.list != nullptr) {
    LOG_ERROR(kModule, "%s: the maker runs already", kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  if (!s.projectSet || s.project.roots == nullptr) {
    LOG_ERROR(kModule, "%s: no project to build from", kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  s.list = KorListCreate();
  s.makeMutex = KorMutexCreate();
  s.guiMutex = KorMutexCreate();
  int32_t r = 0;
  // The three are created together and torn down together below if any one of them fails.
  if (s.list == nullptr || s.makeMutex == nullptr || s.guiMutex == nullptr) {
    LOG_ERROR(kModule, "%s: list %p, make-data mutex %p, GUI resource mutex %p", kWhat,
              static_cast<void*>(s.list), static_cast<void*>(s.makeMutex),
              static_cast<void*>(s.guiMutex));
    r = ZCOMM_ERR_FAILURE;
  } else {
    r = ZMakeDataMakeInitialData(start, s.project, s.list);
  }
  // Only a successful start clears the current-GUI cap and the remembered failure code, so every
  // client begins from a fresh state.
  if (r == 0) ZMakeDataResetMakings();
  if (r != 0) {
    // On failure everything made so far is freed, leaving the state as it was before the call, so
    // a later call can retry.
    if (s.list != nullptr) ZMakeDataDeleteInitialData(s.list);
    s.list = nullptr;
    DestroyMutexes(s);
  }
  return r;
}

int32_t ZMakeDataFinalize() {
  MakerState& s = State();
  // The mutexes are destroyed before the list is freed; from then on ZMakeDataMutex and
  // ZMakeDataGuiResourceMutex return null, which the current-GUI makings check before locking.
  DestroyMutexes(s);
  const int32_t r = ZMakeDataDeleteInitialData(s.list);
  s.list = nullptr;
  return r;
}

KorList* ZMakeDataGetInitialData() { return State().list; }

KorMutex* ZMakeDataGuiResourceMutex() { return State().guiMutex; }

KorMutex* ZMakeDataMutex() { return State().makeMutex; }

int32_t ZMakeDataMakeGenConfData(KorBinary* binary) {
  static constexpr const char* kWhat = "ZMakeDataMakeGenConfData";
  if (binary == nullptr || binary->pBuffer == nullptr) {
    LOG_ERROR(kModule, "%s: no binary to write into", kWhat);
    return ZCOMM_ERR_ARGUMENT;
  }
  ZCommGenConfData conf = GenConf();
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  ZMakeDataBinaryGenConfData(ZBINARY_MEASURE, &conf, &measure);
  // The record is measured first so a capacity that is too small fails before any buffer is
  // allocated.
  if (measure.count > binary->size) {
    LOG_ERROR(kModule, "%s: the record of %llu bytes does not fit a capacity of %u", kWhat,
              static_cast<unsigned long long>(measure.count), binary->size);
    return ZCOMM_ERR_FAILURE;
  }
  auto* work = static_cast<uint8_t*>(ZMemAlloc(binary->size));
  if (work == nullptr) {
    LOG_ERROR(kModule, "%s: no work buffer of %u bytes", kWhat, binary->size);
    return ZCOMM_ERR_NO_MEMORY;
  }
  // The record is written into a zeroed scratch buffer of the full capacity, and binary's buffer
  // is changed only if the write succeeds.
  std::memset(work, 0, binary->size);
  ZBinaryCursor cursor = ZBinaryWriteCursor(work, binary->size);
  const int32_t r = ZMakeDataBinaryGenConfData(ZBINARY_WRITE, &conf, &cursor);
  if (r == 0) {
    std::memcpy(binary->pBuffer, work, binary->size);
    // The length is set to the whole capacity, not the record's size, so any bytes past the record
    // are sent as zeros.
    binary->length = binary->size;
  }
  ZMemFree(work);
  return r;
}

// ---- shared with the current-GUI making (zmakedata_internal.h) ---------------

ZCommCommonHeaderT ZMakeDataHeader(uint16_t kind, uint32_t total, uint32_t sendOrder,
                                   uint16_t count, uint16_t a, uint16_t b) {
  ZCommCommonHeaderT h;
  h.kind = kind;
  h.total = total;
  h.sendOrder = sendOrder;
  h.count = count;
  h.a = a;
  h.b = b;
  return h;
}

ZCommBinaryBlock* ZMakeDataNewPacket(const ZCommCommonHeaderT& header, uint32_t length,
                                     const char* what) {
  // Flag 0 with no source pointer gives the packet a data area of its own, unlike the chunk
  // packets of project images, which point into the image itself.
  ZCommBinaryBlock* block = ZMakeDataAllocBinaryBlock(length, 0, nullptr);
  if (block == nullptr) {
    LOG_ERROR(kModule, "%s: no memory for a packet of %u bytes", what, length);
    return nullptr;
  }
  // Copied because the header codec takes a non-const pointer.
  ZCommCommonHeaderT h = header;
  ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &h, &block->headerCursor);
  return block;
}

int32_t ZMakeDataPlanImage(ImageRecord* record, ZMakeDataImagePlan* plan) {
  plan->record = record;
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  // The measure pass also yields the number of chunk packets the image needs.
  int32_t r = ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, record, &plan->chunks, &measure);
  if (r != 0) return r;
  plan->headerSize = static_cast<uint32_t>(measure.count);
  uint8_t bytes[32] = {};
  // The header is written into this 32-byte scratch buffer, so a longer header fails the plan.
  if (plan->headerSize > sizeof(bytes)) return ZCOMM_ERR_FAILURE;
  ZBinaryCursor write = ZBinaryWriteCursor(bytes, plan->headerSize);
  r = ZMakeDataBinaryImageHeader(ZBINARY_WRITE, record, nullptr, &write);
  ImageRecord back;
  // Reading the header back gives the pixel and alpha sizes exactly as they are coded, and the
  // chunks are cut from these sizes.
  ZBinaryCursor read = ZBinaryReadCursor(bytes, plan->headerSize);
  if (r == 0) r = ZMakeDataBinaryImageHeader(ZBINARY_READ, &back, nullptr, &read);
  if (r != 0) return r;
  plan->pixelSize = back.dataSize;
  plan->extraSize = back.alphaSize;
  return 0;
}

void ZMakeDataGetImageChunk(const ZMakeDataImagePlan& plan, uint32_t i, const uint8_t** data,
                            uint32_t* length) {
  // Pixel chunks come first, then alpha chunks, each one ZCOMM_IMAGE_CHUNK_SIZE long except the
  // last of each run. With C for the chunk size and pixelSize = 2.5 C there are 3 pixel chunks: i
  // = 2 starts at 2 C with length 0.5 C, and i = 3 is alpha chunk 0.
  const uint32_t pixelChunks =
      (plan.pixelSize + ZCOMM_IMAGE_CHUNK_SIZE - 1) / ZCOMM_IMAGE_CHUNK_SIZE;
  const uint8_t* base = plan.record->data;
  uint32_t size = plan.pixelSize;
  // i must be below the plan's chunk count so that the alpha index stays within extraSize.
  if (i >= pixelChunks) {
    i -= pixelChunks;
    base = plan.record->alpha;
    size = plan.extraSize;
  }
  const uint32_t at = i * ZCOMM_IMAGE_CHUNK_SIZE;
  *data = base + at;
  *length = size - at < ZCOMM_IMAGE_CHUNK_SIZE ? size - at : ZCOMM_IMAGE_CHUNK_SIZE;
}

bool ZMakeDataCutter::Add(uint32_t index, uint64_t size) {
  // A single item that could not fit even an empty packet is refused, and the caller fails the
  // making.
  if (ZCOMM_HEADER_SIZE + size > ZCOMM_MAX_PACKET_SIZE) return false;
  // A new cut starts when the current one holds anything and adding this item would reach the
  // packet limit, pass the data bound, or push the count past 16 bits. An item that fits always
  // joins the cut currently open.
  if (current_.count != 0 && (ZCOMM_HEADER_SIZE + current_.size + size >= ZCOMM_MAX_PACKET_SIZE ||
                              current_.size + size > dataBound_ || current_.count == UINT16_MAX)) {
    cuts_.push_back(current_);
    // The new cut starts at this item's index, with its count and size then taken up by the lines
    // below.
    current_ = ZMakeDataCut{index, 0, 0};
  }
  ++current_.count;
  current_.size += static_cast<uint32_t>(size);
  return true;
}

std::vector<ZMakeDataCut>& ZMakeDataCutter::Finish() {
  // The open cut is pushed even when it is empty, so no items at all still yields one cut with
  // count 0.
  cuts_.push_back(current_);
  // The returned reference is to the cutter's own vector, which callers move out of.
  current_ = ZMakeDataCut{};
  return cuts_;
}
