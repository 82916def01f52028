/*
 * Checks that decoding and encoding of GUI data agree. The first input byte picks one of a fixed
 * list of readers, each pairing a codec with a release step, an optional prepare step and sample
 * values. GuiDataIdentity reads the rest of the input and writes an accepted value back by
 * measuring and then writing. It reads those bytes again and requires the same bytes a second
 * time, and requires pool 8's used blocks and free total to match before and after.
 * GuiDataExamples writes the sample values and prefixes each with the reader's index, forming seed
 * inputs. Pool 8 is configured from a static buffer when it is first needed.
 */
#include "tests/support/gui_data_identity.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "common/zmem.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/part_base.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zupobj.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

// Pool 8 of this process, configured on first use unless the process has one.
void EnsurePool8() {
  PoolStats stats;
  // A sub-pool that already answers the check was configured elsewhere in the process and is left
  // as it is.
  if (PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &stats)) return;
  // Static, so the 4 MiB (4u << 20) buffer stays valid for the whole process once configured.
  static PoolBuffer<4u << 20> buffer;
  PoolConfig config;
  config.poolId = ZUPOBJ_POOL;
  config.subPool = ZUPOBJ_SUB_POOL;
  config.buffer = buffer.data;
  config.size = sizeof(buffer.data);
  PortPoolConfigure(1, &config);
}

// The page node's records as header-only stand-ins: 0xE000 and above have none,
// project types have one only under the container page kinds.
bool ContainerKind(uint16_t kind) {
  // Exactly these five page kinds count as container kinds.
  return kind == 0x100 || kind == 0x103 || kind == 0x106 || kind == 0x107 || kind == 0x108;
}
int32_t StandInCodec(int32_t mode, uint16_t pageKind, uint16_t type, void* record,
                     ZBinaryCursor* cursor) {
  // Types at or above 0xE000 are refused as unknown. Project types fail outside container kinds.
  // Every other type is coded as a bare header, so page nodes need no real record codecs.
  if (type >= 0xE000) return ZCOMM_ERR_UNKNOWN_TYPE;
  if (ZUpObjIsProjectType(type) && !ContainerKind(pageKind)) return ZCOMM_ERR_FAILURE;
  return ZBinaryObjectRecordHeader(mode, static_cast<ObjectRecordHeader*>(record), cursor);
}
int32_t StandInCreate(uint16_t type, uint16_t pageKind, ObjectRecordHeader** record) {
  *record = nullptr;
  if (type >= 0xE000) return ZCOMM_ERR_UNKNOWN_TYPE;
  // Unlike the codec, this returns success with *record left null for a project type outside a
  // container kind.
  if (ZUpObjIsProjectType(type) && !ContainerKind(pageKind)) return 0;
  // The block comes from ZMemAlloc and is built in place; StandInRelease hands it back with
  // ZMemFree.
  void* block = ZMemAlloc(sizeof(ObjectRecordHeader));
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  *record = new (block) ObjectRecordHeader{};
  (*record)->type = type;
  return 0;
}
void StandInRelease(ObjectRecordHeader* record) { ZMemFree(record); }
// Used by the page-node reader both to code records and to free them.
const ZBinaryRecordHooks kStandIns{StandInCodec, StandInCreate, StandInRelease};

// One reader of the table over a value type.
struct Reader {
  // Prefixed to every difference text that GuiDataIdentity returns.
  std::string name;
  // Reads data into a fresh value, writes it (measure, then write; empty text or what
  // failed), and releases it. out receives the written bytes.
  std::function<std::string(const uint8_t*, size_t, bool*, Bytes*)> roundTrip;
  // Encoded samples without the reader's index byte; GuiDataExamples adds that byte.
  std::function<std::vector<Bytes>()> examples;
};

template <class T>
struct Traits {
  // Called with ZBINARY_READ, ZBINARY_MEASURE and ZBINARY_WRITE on the same value.
  std::function<int32_t(int32_t, T*, ZBinaryCursor*)> codec;
  // Defaults to doing nothing, for value types that hold no allocations.
  std::function<void(T&)> release = [](T&) {};
  // Makes a read value writable again (what its chunks or callers would supply); false
  // when it cannot be written back as it is.
  std::function<bool(T&, std::vector<Bytes>&)> prepare = [](T&, std::vector<Bytes>&) {
    return true;
  };
};

template <class T>
std::string RoundTrip(const Traits<T>& traits, const uint8_t* data, size_t size, bool* accepted,
                      Bytes* out) {
  // Each attempt starts from a value-initialised T, so no state carries over from an earlier
  // input.
  auto value = std::make_unique<T>();
  ZBinaryCursor read = ZBinaryReadCursor(data, size);
  const int32_t result = traits.codec(ZBINARY_READ, value.get(), &read);
  // The overrun check comes before the result check, so a cursor past its end is reported even
  // when the codec returned success.
  if (read.position > read.end) {
    traits.release(*value);
    return "read past the data";
  }
  *accepted = result == 0;
  std::string diff;
  std::vector<Bytes> keep;
  if (result == 0 && traits.prepare(*value, keep)) {
    ZBinaryCursor measure = ZBinaryMeasureCursor();
    if (traits.codec(ZBINARY_MEASURE, value.get(), &measure) != 0) {
      diff = "accepted value does not measure";
    } else {
      // The buffer is sized to the measured count, and the write must use exactly that count.
      out->assign(measure.count, 0);
      ZBinaryCursor write = ZBinaryWriteCursor(out->data(), out->size());
      if (traits.codec(ZBINARY_WRITE, value.get(), &write) != 0) {
        diff = "accepted value does not write";
      } else if (ZBinaryCursorUsed(write) != measure.count) {
        diff = "measure and write differ";
      }
    }
  } else {
    // An empty output tells GuiDataIdentity to skip its second pass. An accepted value that writes
    // zero bytes also ends up empty.
    out->clear();
  }
  // Release runs whatever the result, so members that a failed read left behind are freed before
  // the pool balance is compared.
  traits.release(*value);
  return diff;
}

template <class T>
Reader MakeReader(std::string name, Traits<T> traits, std::function<std::vector<T>()> samples) {
  Reader reader;
  reader.name = std::move(name);
  // Traits are captured by value, so the reader does not depend on the caller's copy.
  reader.roundTrip = [traits](const uint8_t* data, size_t size, bool* accepted, Bytes* out) {
    return RoundTrip(traits, data, size, accepted, out);
  };
  // The measure result is ignored; a sample whose write fails is simply left out.
  reader.examples = [traits, samples] {
    std::vector<Bytes> out;
    // samples() builds fresh values on each call. Examples never call release, so borrowed
    // constants in the samples are only read.
    for (T& value : samples()) {
      ZBinaryCursor measure = ZBinaryMeasureCursor();
      traits.codec(ZBINARY_MEASURE, &value, &measure);
      Bytes bytes(measure.count);
      ZBinaryCursor write = ZBinaryWriteCursor(bytes.data(), bytes.size());
      if (traits.codec(ZBINARY_WRITE, &value, &write) == 0) out.push_back(bytes);
    }
    return out;
  };
  return reader;
}

// Wraps the text pointer so it can be coded as a value.
struct Text {
  char16_t* text = nullptr;
};
// On the wire the count byte comes before the array of that many entries.
struct Looks {
  uint8_t count = 0;
  BackgroundBlock* looks = nullptr;
};

const char16_t kSampleText[] = u"Ab\u3042";
const Point kSamplePoints[2] = {{1, 2}, {-3, 4}};
const uint8_t kPaletteBytes[2] = {0x11, 0x22};

// The parts' object data (0x8002-0x8013): a byte picks the type, the record is a new
// one of its class in pool 8.
const uint16_t kPartTypes[] = {
    TYPE_BUTTON_PART,    TYPE_LAMP_PART,        TYPE_LABEL_PART,    TYPE_EDIT_BOX_PART,
    TYPE_LIST_BOX_PART,  TYPE_CHECK_BOX_PART,   TYPE_RADIO_BUTTON_PART, TYPE_SPIN_PART,
    TYPE_BAR_GRAPH_PART, TYPE_SCROLL_BAR_PART,  TYPE_TABLE_PART,    TYPE_TEXT_PART,
    TYPE_IME_EDIT_PART,  TYPE_TICKER_PART,      TYPE_IMAGE_TEXT_PART};
// Fifteen entries; a type pick must be below this.
constexpr uint8_t kPartTypeCount = sizeof(kPartTypes) / sizeof(kPartTypes[0]);

struct PartObject {
  GuiObject* record = nullptr;
};

int32_t PartObjectCodec(int32_t mode, PartObject* value, ZBinaryCursor* cursor) {
  uint8_t pick = 0;
  if (mode != ZBINARY_READ) {
    while (pick < kPartTypeCount && kPartTypes[pick] != value->record->type) ++pick;
  }
  int32_t result = ZBinaryUint8(mode, &pick, cursor);
  if (result != 0) return result;
  if (mode == ZBINARY_READ) {
    // Pick bytes of 15 and above are reported as damage.
    if (pick >= kPartTypeCount) return ZBinaryDamage(cursor, "part_object", "type pick", pick);
    // The record is only allocated when reading, with flag 0; the traits' release frees its
    // members.
    value->record = ZUpObjNewRecord(kPartTypes[pick], 0);
    if (value->record == nullptr) return ZBinaryNoMemory(cursor, "part_object", 0);
  }
  return ZBinaryUpdateGuiObject(mode, value->record->type, 0, value->record, cursor);
}

// Records of every part type with a little of each kind of member: texts, cells,
// states and cells of the image text part (no list items: they need pool 5).
Reader PartObjectReader() {
  // Clearing the pointer lets release run again without touching the record.
  Traits<PartObject> traits{PartObjectCodec, [](PartObject& v) {
                              if (v.record != nullptr) ZUpObjFreeRecordMembers(v.record, 0);
                              v.record = nullptr;
                            }};
  Reader reader;
  reader.name = "part_object";
  // No prepare step is given, so every accepted value is written back.
  reader.roundTrip = [traits](const uint8_t* data, size_t size, bool* accepted, Bytes* out) {
    return RoundTrip(traits, data, size, accepted, out);
  };
  reader.examples = [traits] {
    // Static, so the borrowed pointers stay valid while the texts are written.
    static char16_t text[] = u"Ab\u3042";
    std::vector<Bytes> out;
    for (uint16_t type : kPartTypes) {
      // Types whose record cannot be allocated are skipped.
      PartObject value{ZUpObjNewRecord(type, 0)};
      if (value.record == nullptr) continue;
      value.record->id = 3;
      value.record->flags = 3;
      // Counted members get non-zero sizes so that their data appears in the written bytes.
      if (auto* lamp = dynamic_cast<LampPart*>(value.record)) lamp->stateCount = 2;
      if (auto* image = dynamic_cast<ImageTextPart*>(value.record)) image->capacity = 2;
      if (auto* table = dynamic_cast<TablePart*>(value.record)) {
        table->ResizeCells(2, 1);
        table->SetCellText(1, 0, text);
      }
      // Borrowed texts, taken back before the release.
      if (auto* box = dynamic_cast<EditBoxPart*>(value.record)) box->text = text;
      if (auto* part = dynamic_cast<TextPart*>(value.record)) part->text = text;
      if (auto* ticker = dynamic_cast<TickerPart*>(value.record)) ticker->text = text;
      ZBinaryCursor measure = ZBinaryMeasureCursor();
      traits.codec(ZBINARY_MEASURE, &value, &measure);
      Bytes bytes(measure.count);
      ZBinaryCursor write = ZBinaryWriteCursor(bytes.data(), bytes.size());
      if (traits.codec(ZBINARY_WRITE, &value, &write) == 0) out.push_back(bytes);
      if (auto* box = dynamic_cast<EditBoxPart*>(value.record)) box->text = nullptr;
      if (auto* part = dynamic_cast<TextPart*>(value.record)) part->text = nullptr;
      if (auto* ticker = dynamic_cast<TickerPart*>(value.record)) ticker->text = nullptr;
      traits.release(value);
    }
    return out;
  };
  return reader;
}

// Object data: the byte after the reader's pick chooses the type and flag of the
// record the rest is read into.
struct ObjectKind {
  // Both values are passed unchanged to ZUpObjNewRecord and ZBinaryUpdateGuiObject.
  uint16_t type = 0;
  uint8_t flag = 0;
};

// Fourteen kinds; 0x6001 appears twice, once with flag 0 and once with flag 1.
const ObjectKind kSystemObjects[] = {
    {0x0101, 0}, {0x0102, 0}, {0x6001, 0}, {0x6001, 1}, {0x0104, 0}, {0x0105, 0},
    {0xC001, 0}, {0xC002, 0}, {0xC003, 0}, {0xC004, 0}, {0xC005, 0}, {0xD001, 0},
    {0xD002, 0}, {0xD003, 0},
};

Reader ObjectDataReader(std::string name, const ObjectKind* kinds, size_t count) {
  Reader reader;
  reader.name = std::move(name);
  reader.roundTrip = [kinds, count](const uint8_t* data, size_t size, bool* accepted,
                                    Bytes* out) -> std::string {
    out->clear();
    // An input with no kind byte counts as no difference, with nothing written.
    if (size == 0) return "";
    // Any byte maps to a kind, for example 20 % 14 = 6, which gives {0xC001, 0}. Unlike the part
    // pick, no value of this byte is refused.
    const uint8_t pick = static_cast<uint8_t>(data[0] % count);
    const ObjectKind kind = kinds[pick];
    GuiObject* record = ZUpObjNewRecord(kind.type, kind.flag);
    // The record is allocated before anything is read, so an allocation failure is reported as a
    // difference.
    if (record == nullptr) return "no record";
    ZBinaryCursor read = ZBinaryReadCursor(data + 1, size - 1);
    const int32_t result = ZBinaryUpdateGuiObject(ZBINARY_READ, kind.type, kind.flag, record,
                                                  &read);
    std::string diff;
    // An overrun still reports acceptance but skips the write-back.
    if (read.position > read.end) diff = "read past the data";
    *accepted = result == 0;
    if (diff.empty() && result == 0) {
      ZBinaryCursor measure = ZBinaryMeasureCursor();
      if (ZBinaryUpdateGuiObject(ZBINARY_MEASURE, kind.type, kind.flag, record, &measure) != 0) {
        diff = "accepted value does not measure";
      } else {
        // The output starts with pick and the data follows at offset 1. Because pick < count,
        // reading it back gives pick % count == pick, the same kind again.
        out->assign(measure.count + 1, pick);
        ZBinaryCursor write = ZBinaryWriteCursor(out->data() + 1, measure.count);
        if (ZBinaryUpdateGuiObject(ZBINARY_WRITE, kind.type, kind.flag, record, &write) != 0) {
          diff = "accepted value does not write";
        } else if (ZBinaryCursorUsed(write) != measure.count) {
          diff = "measure and write differ";
        }
      }
    }
    // The members are freed on every path once the record exists.
    ZUpObjFreeRecordMembers(record, kind.flag);
    return diff;
  };
  reader.examples = [kinds, count] {
    std::vector<Bytes> out;
    for (size_t pick = 0; pick < count; ++pick) {
      GuiObject* record = ZUpObjNewRecord(kinds[pick].type, kinds[pick].flag);
      if (record == nullptr) continue;
      // A distinct id and a fixed 40 x 20 size for each kind.
      record->id = static_cast<uint16_t>(pick + 1);
      record->width = 40;
      record->height = 20;
      // The committed seeds must not change with the clock a container starts from.
      if (auto* container = dynamic_cast<ContainerBase*>(record)) container->blinkClock = 0;
      if (auto* system = dynamic_cast<GuiSystem*>(record)) system->popupStack.blinkClock = 0;
      ZBinaryCursor measure = ZBinaryMeasureCursor();
      ZBinaryUpdateGuiObject(ZBINARY_MEASURE, record->type, kinds[pick].flag, record, &measure);
      // The kind byte comes first, as roundTrip expects.
      Bytes bytes(measure.count + 1, static_cast<uint8_t>(pick));
      ZBinaryCursor write = ZBinaryWriteCursor(bytes.data() + 1, measure.count);
      if (ZBinaryUpdateGuiObject(ZBINARY_WRITE, record->type, kinds[pick].flag, record,
                                 &write) == 0) {
        out.push_back(bytes);
      }
      ZUpObjFreeRecordMembers(record, kinds[pick].flag);
    }
    return out;
  };
  return reader;
}

// Built once, on first use. The order fixes each reader's index: a first input byte of 17 picks 17
// % 15 = 2, the "appearances" reader, so reordering changes what the committed seeds select.
const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = [] {
    std::vector<Reader> r;
    r.push_back(MakeReader<Text>(
        "string",
        {[](int32_t m, Text* v, ZBinaryCursor* c) {
           return ZBinaryWideString(m, &v->text, ZUpObjAlloc, c);
         },
         [](Text& v) { ZUpObjFree(v.text); }},
        [] {
          // Three samples: a null pointer, a three-character text and an empty text.
          return std::vector<Text>{{nullptr}, {const_cast<char16_t*>(kSampleText)},
                                   {const_cast<char16_t*>(u"")}};
        }));
    r.push_back(MakeReader<PointList>(
        "point_list",
        {[](int32_t m, PointList* v, ZBinaryCursor* c) {
           return ZBinaryPointList(m, v, ZUpObjAlloc, c);
         },
         [](PointList& v) { ZUpObjFree(v.points); }},
        [] {
          PointList two;
          two.count = 2;
          two.points = const_cast<Point*>(kSamplePoints);
          two.rect = {1, 2, 3, 4};
          // An empty list and a two-point list with its rectangle set.
          return std::vector<PointList>{PointList{}, two};
        }));
    r.push_back(MakeReader<Looks>(
        "appearances",
        {[](int32_t m, Looks* v, ZBinaryCursor* c) {
           int32_t result = ZBinaryUint8(m, &v->count, c);
           if (result != 0) return result;
           // The count is coded first, then that many appearance entries.
           return ZBinaryArray(m, &v->looks, v->count, ZBinaryAppearance, ZUpObjAlloc, c);
         },
         [](Looks& v) { ZUpObjFree(v.looks); }},
        [] {
          // Static, so the array outlives the lambda that returns pointers to it.
          static BackgroundBlock looks[2] = {{1, 2, 3, 4}, {-1, 0xFFFFFFFF, 0, 9}};
          return std::vector<Looks>{{0, nullptr}, {2, looks}};
        }));
    // Only the codec is given; release and prepare keep their defaults.
    r.push_back(MakeReader<FontRecord>("font", {ZBinaryFontRecord}, [] {
      FontRecord font;
      std::memcpy(font.faceName, u"IPA", sizeof(u"IPA"));
      font.size = 16;
      return std::vector<FontRecord>{font};
    }));
    r.push_back(MakeReader<LayerConfig>("layer", {ZBinaryLayerRecord}, [] {
      LayerConfig layer;
      // Words 1 to 13, so that each position is distinguishable.
      for (uint32_t i = 0; i < 13; ++i) layer.word[i] = i + 1;
      return std::vector<LayerConfig>{layer};
    }));
    r.push_back(MakeReader<DirtyRegionList>("quad_table", {ZBinaryQuadTable}, [] {
      DirtyRegionList list;
      list.count = 5;
      // The count is 5 and only the fifth rectangle is set.
      list.rects[4] = {1, 2, 3, 4};
      return std::vector<DirtyRegionList>{list};
    }));
    r.push_back(MakeReader<ChangePaletteRecord*>(
        "change_palette",
        {[](int32_t m, ChangePaletteRecord** v, ZBinaryCursor* c) {
           // The shared palette data count is set to 0 before a null table is measured or written.
           if (m != ZBINARY_READ && *v == nullptr) ChangePaletteDataCountSet(0);
           return ZBinaryChangePaletteTable(m, v, c);
         },
         [](ChangePaletteRecord*& v) { ZBinaryFreeChangePaletteTable(v); }},
        [] {
          static ChangePaletteRecord table[2] = {{}, {0x10, 2, kPaletteBytes}};
          // The sample table is coded with the shared data count set to 1.
          ChangePaletteDataCountSet(1);
          return std::vector<ChangePaletteRecord*>{table};
        }));
    r.push_back(MakeReader<ObjectRecordHeader>("record_header", {ZBinaryObjectRecordHeader}, [] {
      ObjectRecordHeader header;
      header.type = 0x8002;
      header.id = 3;
      return std::vector<ObjectRecordHeader>{header};
    }));
    r.push_back(MakeReader<ZCommCommonHeaderT>("packet_header", {ZBinaryZCommCommonHeaderT}, [] {
      return std::vector<ZCommCommonHeaderT>{{0x2001, 3, 2, 5, 0, 0}};
    }));
    r.push_back(MakeReader<ImageRecord>(
        "image_header",
        {[](int32_t m, ImageRecord* v, ZBinaryCursor* c) {
           return ZMakeDataBinaryImageHeader(m, v, nullptr, c);
         },
         [](ImageRecord&) {},
         [](ImageRecord& v, std::vector<Bytes>& keep) {
           // The chunks would bring the data; run-length alpha cannot be made up.
           if (v.type == 26 || v.alphaSize > (1u << 20) || v.dataSize > (1u << 20)) return false;
           // Zero-filled buffers one byte longer than the stated sizes (dataSize 8 gives 9 bytes).
           // keep holds them until RoundTrip returns, so the write reads valid memory.
           keep.emplace_back(v.dataSize + 1u, 0);
           v.data = keep.back().data();
           keep.emplace_back(v.alphaSize + 1u, 0);
           v.alpha = keep.back().data();
           return true;
         }},
        [] {
          static const uint8_t pixels[1] = {0};
          ImageRecord plain;
          plain.type = 1;
          plain.width = 2;
          plain.height = 2;
          plain.dataSize = 8;
          plain.data = pixels;
          ImageRecord keyed = plain;
          // The keyed sample differs from the plain one only in type and key colour.
          keyed.type = 10;
          keyed.keyColor = 0x00FF00FF;
          return std::vector<ImageRecord>{plain, keyed};
        }));
    r.push_back(MakeReader<ZCommPacketBase>("packet_base", {ZBinaryPacketBase}, [] {
      ZCommPacketBase base;
      base.screenId = 1;
      base.popupCount = 1;
      base.popupIds[0] = 2;
      return std::vector<ZCommPacketBase>{base};
    }));
    r.push_back(MakeReader<ZCommGenConfData>("gen_conf", {ZMakeDataBinaryGenConfData}, [] {
      ZCommGenConfData conf;
      conf.width = 800;
      conf.height = 480;
      conf.nameCount = 1;
      std::strcpy(conf.names[0], "RGB565");
      conf.secondFlag = 1;
      return std::vector<ZCommGenConfData>{conf};
    }));
    r.push_back(MakeReader<ZCommPageNode>(
        "page_node",
        {[](int32_t m, ZCommPageNode* v, ZBinaryCursor* c) {
           return ZBinaryPageNode(m, v, kStandIns, c);
         },
         [](ZCommPageNode& v) { ZBinaryFreePageNode(&v, kStandIns); }},
        [] {
          // Static records, so the nodes' pointers remain valid after the lambda returns.
          static ObjectRecordHeader record;
          record.type = 0x0102;
          record.id = 1;
          static ObjectRecordHeader second;
          second.type = 0x8001;
          ZCommPageNode node;
          node.record = &record;
          node.pageKind = 0x100;
          node.childCount = 2;
          // The copy shares the first record and adds a second one.
          ZCommPageNode withSecond = node;
          withSecond.secondRecord = &second;
          return std::vector<ZCommPageNode>{node, withSecond};
        }));
    // The last two readers are built by hand: their values are records picked by a type byte
    // rather than plain values.
    r.push_back(PartObjectReader());
    r.push_back(ObjectDataReader("object_system", kSystemObjects,
                                 sizeof(kSystemObjects) / sizeof(kSystemObjects[0])));
    return r;
  }();
  return readers;
}

}  // namespace

// Fifteen readers, indexed in the order they are added.
size_t GuiDataReaderCount() { return Readers().size(); }

// at() throws for an index outside the list.
std::string GuiDataReaderName(size_t pick) { return Readers().at(pick).name; }

std::string GuiDataIdentity(const uint8_t* data, size_t size, bool* accepted) {
  // Both accepted and the returned text describe this input; accepted may be null.
  if (accepted != nullptr) *accepted = false;
  // Empty input has no reader byte and counts as no difference.
  if (size == 0) return "";
  EnsurePool8();
  PoolStats before;
  // Snapshot of pool 8 taken before either pass, for the balance check.
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before);
  const Reader& reader = Readers()[data[0] % Readers().size()];
  bool taken = false;
  Bytes first;
  // First pass over the bytes after the reader byte.
  std::string diff = reader.roundTrip(data + 1, size - 1, &taken, &first);
  if (accepted != nullptr) *accepted = taken;
  // The second pass runs only when the first produced bytes.
  if (diff.empty() && !first.empty()) {
    bool again = false;
    Bytes second;
    diff = reader.roundTrip(first.data(), first.size(), &again, &second);
    if (diff.empty() && !again) diff = "written bytes refused";
    // The first pass may normalise its input, but the bytes it wrote must come out unchanged the
    // second time.
    if (diff.empty() && second != first) diff = "second writing differs";
  }
  PoolStats after;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after);
  // Checked only when nothing failed earlier; both the used block count and the free total must
  // match.
  if (diff.empty() && (after.usedBlocks != before.usedBlocks ||
                       after.totalFree != before.totalFree)) {
    diff = "pool 8 not balanced";
  }
  // Differences are prefixed with the reader's name; success is the empty text.
  return diff.empty() ? "" : reader.name + ": " + diff;
}

std::vector<std::vector<uint8_t>> GuiDataExamples(size_t pick) {
  EnsurePool8();
  std::vector<std::vector<uint8_t>> out;
  for (Bytes& bytes : Readers().at(pick).examples()) {
    // The index byte at the front makes GuiDataIdentity pick this same reader, since pick % count
    // == pick.
    bytes.insert(bytes.begin(), static_cast<uint8_t>(pick));
    out.push_back(std::move(bytes));
  }
  return out;
}

// Lets callers configure pool 8 before they make records of their own.
void GuiDataUsePool8() { EnsurePool8(); }

}  // namespace testsupport
