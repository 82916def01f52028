// Creation records: the wire layout of every type, the type dispatch and its answers,
// the record sizes, heap records and their release, and the page node reading real
// records through the hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/figure_base.h"
#include "engine/parts/label_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/line_figures.h"
#include "engine/parts/table_part.h"
#include "engine/parts/ticker_part.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_packet.h"
#include "tests/support/gui_record_identity.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using testsupport::GuiRecordSample;
using zcommtest::Bound;
using zcommtest::Bytes;
using zcommtest::Decode;
using zcommtest::Encode;
using zcommtest::Hex;
using zcommtest::Measure;
using zcommtest::ToHex;

// Deleter for HeapRecord, so each record made by ZBinaryNewObjectRecord is freed when its owner
// goes away.
struct FreeRecord {
  void operator()(ObjectRecordHeader* record) const { ZBinaryFreeObjectRecord(record); }
};
using HeapRecord = std::unique_ptr<ObjectRecordHeader, FreeRecord>;

// On failure both checks report, and an empty HeapRecord is returned.
HeapRecord NewRecord(uint16_t type, uint16_t pageKind) {
  ObjectRecordHeader* record = nullptr;
  EXPECT_EQ(ZBinaryNewObjectRecord(type, pageKind, &record), 0);
  EXPECT_NE(record, nullptr);
  return HeapRecord(record);
}

// Takes the page kind before the type, in the order ZBinaryObjectRecord takes them.
Bound RecordOf(uint16_t pageKind, uint16_t type, ObjectRecordHeader* record) {
  return [=](int32_t m, ZBinaryCursor* c) {
    return ZBinaryObjectRecord(m, pageKind, type, record, c);
  };
}

// The first size bytes of the data, used to cut a record short.
Bytes Cut(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

class RecordCodec : public zcommtest::Pool8Fixture {};

// ---- field order, by name ------------------------------------------------------------

TEST_F(RecordCodec, GuiSystemRecordFieldsInWireOrder) {
  SystemConfigRecord r;
  r.type = TYPE_GUI_SYSTEM;
  r.id = 1;
  r.width = 800;
  r.height = 480;
  r.flags = 0x20007;
  r.layer = 1;
  r.background = {-2, 0x112233, 0x445566, 7};
  r.systemFont = 1;
  r.layerAttribute = 2;
  r.layerColor1 = 0xA1;
  r.layerColor2 = 0xA2;
  r.layerColor3 = 0xA3;
  r.layerColor4 = 0xA4;
  r.paletteSize = 256;
  r.paletteId = 1;
  r.layerCount = 3;
  r.tickPeriod = 80;
  r.caretMode = 1;
  r.reserved = 0xDEADBEEF;
  // The system record has no 36-byte object block. Its header of type, id, position, size, flags
  // and layer comes first.
  const Bytes expected =
      Hex("0101 0001 0000 0000 0320 01E0 00020007 0001"
          "FFFE 00112233 00445566 0007 0001 0002 000000A1 000000A2 000000A3 000000A4"
          "0100 0001 0003 00000050 01 DEADBEEF");
  ASSERT_EQ(expected.size(), 65u);
  // Page kind 0x100 is the kind every plain record case here uses.
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_GUI_SYSTEM, &r))), ToHex(expected));

  HeapRecord read = NewRecord(TYPE_GUI_SYSTEM, 0x100);
  ASSERT_EQ(Decode(RecordOf(0x100, TYPE_GUI_SYSTEM, read.get()), expected), 0);
  const auto* system = static_cast<SystemConfigRecord*>(read.get());
  EXPECT_EQ(system->background.imageId, 7);
  EXPECT_EQ(system->layerColor3, 0xA3u);
  EXPECT_EQ(system->tickPeriod, 80u);
  EXPECT_EQ(system->reserved, 0xDEADBEEFu);
  // The key navigation table is not carried in the data. After the read, the record points at
  // kEmptyKeyNavTable.
  EXPECT_EQ(system->data, &kEmptyKeyNavTable);
}

LampPartRecord TwoStateLamp() {
  // The states are static, so the pointer stored in the returned record stays valid.
  static const BackgroundBlock states[2] = {{-1, 0, 0, 11}, {-1, 0, 0, 12}};
  LampPartRecord r;
  r.type = TYPE_LAMP_PART;
  r.id = 2;
  r.x = 10;
  r.y = 20;
  r.width = 30;
  r.height = 40;
  r.flags = 0x10000;
  r.layer = 1;
  r.captionId = 5;
  r.captionLayout = {0x010203, 0x040506, 0x070809, 1, 2, 1, 2, 3, 4};
  r.fontId = 6;
  r.borderStyleId = 7;
  r.shapeKind = 2;
  r.stateCount = 2;
  r.stateTable = states;
  r.scroll = {2, 1, 500, 100, 3, 1};
  r.blink = {1, 2, 0xFF0000};
  return r;
}

constexpr const char* kLampHead =
    "8003 0002 000A 0014 001E 0028 00010000 0001 0005"
    "00010203 00040506 00070809 01 02 0001 0002 0003 0004 0006 0007 02 02"
    "FFFF 00000000 00000000 000B FFFF 00000000 00000000 000C";
constexpr const char* kLampTail = "02 01 000001F4 00000064 0003 01 01 02 00FF0000";

TEST_F(RecordCodec, LampRecordCarriesItsStatesAndPaletteIds) {
  LampPartRecord lamp = TwoStateLamp();
  // Without palette ids every state goes with id 0 (no change palette).
  const Bytes withoutIds = Hex(std::string(kLampHead) + "0000 0000" + kLampTail);
  ASSERT_EQ(withoutIds.size(), 67u + 14u * 2);
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_LAMP_PART, &lamp))), ToHex(withoutIds));

  static const uint16_t ids[2] = {3, 4};
  // The ids table takes one id per state, in the states' order.
  lamp.paletteIds = ids;
  const Bytes withIds = Hex(std::string(kLampHead) + "0003 0004" + kLampTail);
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_LAMP_PART, &lamp))), ToHex(withIds));

  HeapRecord read = NewRecord(TYPE_LAMP_PART, 0x100);
  ASSERT_EQ(Decode(RecordOf(0x100, TYPE_LAMP_PART, read.get()), withIds), 0);
  const auto* got = static_cast<LampPartRecord*>(read.get());
  ASSERT_EQ(got->stateCount, 2);
  ASSERT_NE(got->stateTable, nullptr);
  ASSERT_NE(got->paletteIds, nullptr);
  EXPECT_EQ(got->stateTable[1].imageId, 12);
  EXPECT_EQ(got->stateTable[0].fillPattern, -1);
  EXPECT_EQ(got->paletteIds[1], 4);
  EXPECT_EQ(got->blink.color, 0xFF0000u);
  // The read record writes back the same bytes, palette ids included.
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_LAMP_PART, read.get()))), ToHex(withIds));

  // No states: no table, no ids, nothing allocated.
  LampPartRecord empty;
  empty.type = TYPE_LAMP_PART;
  // With a state count of 0, neither a table nor ids are written.
  EXPECT_EQ(Measure(RecordOf(0x100, TYPE_LAMP_PART, &empty)), 67u);
  const Bytes none = Encode(RecordOf(0x100, TYPE_LAMP_PART, &empty));
  HeapRecord readNone = NewRecord(TYPE_LAMP_PART, 0x100);
  ASSERT_EQ(Decode(RecordOf(0x100, TYPE_LAMP_PART, readNone.get()), none), 0);
  EXPECT_EQ(static_cast<LampPartRecord*>(readNone.get())->stateTable, nullptr);
  EXPECT_EQ(static_cast<LampPartRecord*>(readNone.get())->paletteIds, nullptr);
}

TEST_F(RecordCodec, TickerModeTravelsAsAWordWithItsHighHalfZero) {
  TickerPartRecord r;
  r.type = TYPE_TICKER_PART;
  r.id = 1;
  r.displayMode = 3;
  r.capacity = 64;
  r.stringId = 9;
  r.textColor = 0x123456;
  r.fontId = 2;
  // The 18-byte record header. The display mode follows as a four-byte word.
  const std::string head = "8012 0001 0000 0000 0000 0000 00000000 0000";
  const std::string rest =
      "00000040 0009 00123456 0002 00 00 00000000 00000000 0000 00 00 00 00000000";
  const Bytes expected = Hex(head + "00000003" + rest);
  ASSERT_EQ(expected.size(), 53u);
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_TICKER_PART, &r))), ToHex(expected));

  HeapRecord read = NewRecord(TYPE_TICKER_PART, 0x100);
  ASSERT_EQ(Decode(RecordOf(0x100, TYPE_TICKER_PART, read.get()), expected), 0);
  EXPECT_EQ(static_cast<TickerPartRecord*>(read.get())->displayMode, 3);
  EXPECT_EQ(static_cast<TickerPartRecord*>(read.get())->capacity, 64u);

  HeapRecord refused = NewRecord(TYPE_TICKER_PART, 0x100);
  // A non-zero high half of the mode word is refused, and the read logs it once under the codec's
  // name.
  EXPECT_EQ(Decode(RecordOf(0x100, TYPE_TICKER_PART, refused.get()), Hex(head + "00010003" + rest)),
            ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.CountContaining("ZBinaryTickerPartRecord"), 1u);
}

TEST_F(RecordCodec, TableAndBarGraphGoInTheWireTablesOrder) {
  TablePartRecord table;
  table.type = TYPE_TABLE_PART;
  table.columnCount = 2;
  table.rowCount = 3;
  table.columnWidth = 40;
  table.rowHeight = 20;
  table.cellFill = {1, 0x11, 0x22};
  table.selectedFill = {2, 0x33, 0x44};
  table.selectedTextColor = 0x55;
  table.selectionLook = 1;
  table.gridLineColor = 0x66;
  table.gridLineWidth = 1;
  table.gridLineStyle = 2;
  table.fontId = 3;
  table.borderStyleId = 4;
  // The wire order differs from the struct's order: row count comes before column count, and row
  // height before column width.
  const Bytes tableBytes =
      Hex("800F 0000 0000 0000 0000 0000 00000000 0000 0003 0002 0014 0028 0001 00000011 00000022"
          "00000000 00000000 00000000 00 00 0000 0000 0000 0000"
          "0002 00000033 00000044 00000055 01 00000066 0001 0002 0003 0004");
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_TABLE_PART, &table))), ToHex(tableBytes));
  HeapRecord readTable = NewRecord(TYPE_TABLE_PART, 0x100);
  ASSERT_EQ(Decode(RecordOf(0x100, TYPE_TABLE_PART, readTable.get()), tableBytes), 0);
  EXPECT_EQ(static_cast<TablePartRecord*>(readTable.get())->rowCount, 3);
  EXPECT_EQ(static_cast<TablePartRecord*>(readTable.get())->columnWidth, 40);

  BarGraphPartRecord bar;
  bar.type = TYPE_BAR_GRAPH_PART;
  bar.backFill = {-1, 1, 2, 3};
  bar.barFill = {-3, 4, 5, 6};
  bar.direction = 2;
  bar.rangeA = 100;
  bar.rangeB = -5;
  // The bar fill, with its -3 pattern, goes before the back fill.
  EXPECT_EQ(ToHex(Encode(RecordOf(0x100, TYPE_BAR_GRAPH_PART, &bar))),
            ToHex(Hex("800A 0000 0000 0000 0000 0000 00000000 0000"
                      "FFFD 00000004 00000005 0006 FFFF 00000001 00000002 0003 02 0064 FFFB")));
}

// ---- every type: size, round trip, cut --------------------------------------------

struct TypeCase {
  const char* sample;         // GuiRecordSamples' name
  uint32_t wireSize;          // worked out by hand from the field list
  std::vector<size_t> fixed;  // pattern bytes after the type that are not the run
};

// Sizes add the variable parts: 4 bytes per polygon point for 4 points, 4 per polyline point for
// 2, and 14 per lamp state for 3. The fixed bytes include the ticker mode's high half at 18 and
// 19, which must stay zero.
const TypeCase kTypes[] = {
    {"GuiSystem", 65, {}},
    {"StackContainer", 38, {}},
    {"ProjectScreen", 38, {}},
    {"ProjectPage", 38, {}},
    {"WindowFrame", 20, {}},
    {"PanelHolder", 42, {}},
    {"BlankPart", 18, {}},
    {"ButtonPart", 116, {}},
    {"LampPartNoStates", 67, {47}},
    {"LampPart", 67 + 14 * 3, {47}},
    {"LabelPart", 63, {}},
    {"EditBoxPart", 95, {}},
    {"ListBoxPart", 75, {}},
    {"CheckBoxPart", 84, {}},
    {"RadioButtonPart", 86, {}},
    {"SpinPart", 36, {}},
    {"BarGraphPart", 47, {}},
    {"ScrollBarPart", 62, {}},
    {"TablePart", 85, {}},
    {"TextPart", 78, {}},
    {"ImeEditPart", 99, {}},
    {"TickerPart", 53, {18, 19}},
    {"ImageTextPart", 22, {}},
    {"RectFigure", 36, {}},
    {"EllipseFigure", 36, {}},
    {"PieFigure", 40, {}},
    {"PolygonFigure", 46 + 4 * 4, {36, 37}},
    {"RoundRectFigure", 40, {}},
    {"LineFigure", 34, {}},
    {"PolylineFigure", 36 + 4 * 2, {26, 27}},
    {"ArcFigure", 30, {}},
};

// An unknown name reports a failure and falls back to the first sample, so the case keeps running.
const GuiRecordSample& SampleNamed(const std::string& name) {
  for (const GuiRecordSample& sample : testsupport::GuiRecordSamples()) {
    if (name == sample.name) return sample;
  }
  ADD_FAILURE() << "no sample " << name;
  return testsupport::GuiRecordSamples().front();
}

class EveryType : public RecordCodec, public ::testing::WithParamInterface<TypeCase> {
 protected:
  const GuiRecordSample& sample() const { return SampleNamed(GetParam().sample); }
  Bound Codec(ObjectRecordHeader* record) const {
    return RecordOf(sample().pageKind, sample().type, record);
  }
};

TEST_P(EveryType, DistinctValuesRoundTripByteForByte) {
  const Bytes pattern = testsupport::GuiRecordPattern(sample());
  ASSERT_EQ(pattern.size(), GetParam().wireSize);
  // Every byte of the run came back where it was: no field read into another's place,
  // none left out.
  for (size_t i = 2; i < pattern.size(); ++i) {
    const auto& fixed = GetParam().fixed;
    if (std::find(fixed.begin(), fixed.end(), i) != fixed.end()) continue;
    EXPECT_EQ(pattern[i], static_cast<uint8_t>(i + 1)) << "byte " << i;
  }

  HeapRecord first = NewRecord(sample().type, sample().pageKind);
  uint64_t used = 0;
  // The whole pattern must be consumed.
  ASSERT_EQ(Decode(Codec(first.get()), pattern, &used), 0);
  EXPECT_EQ(used, pattern.size());
  EXPECT_EQ(first->type, sample().type);
  // Measuring agrees with the bytes actually written.
  EXPECT_EQ(Measure(Codec(first.get())), pattern.size());
  const Bytes written = Encode(Codec(first.get()));
  EXPECT_EQ(ToHex(written), ToHex(pattern));

  HeapRecord second = NewRecord(sample().type, sample().pageKind);
  ASSERT_EQ(Decode(Codec(second.get()), written), 0);
  EXPECT_EQ(ToHex(Encode(Codec(second.get()))), ToHex(pattern));

  // Another mode touches neither the bytes nor the record.
  Bytes untouched = pattern;
  ZBinaryCursor other = ZBinaryWriteCursor(untouched.data(), untouched.size());
  // Mode 7 answers 0 without moving the cursor or changing the record.
  EXPECT_EQ(Codec(second.get())(7, &other), 0);
  EXPECT_EQ(ZBinaryCursorUsed(other), 0u);
  EXPECT_EQ(ToHex(Encode(Codec(second.get()))), ToHex(pattern));
  // No case of a valid round trip writes a log line.
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_P(EveryType, ACutRecordIsRefusedAtEveryOffset) {
  const Bytes pattern = testsupport::GuiRecordPattern(sample());
  ASSERT_FALSE(pattern.empty());
  // Each cut is read into a fresh record, which keeps its type although the read fails.
  for (size_t cut = 0; cut < pattern.size(); ++cut) {
    HeapRecord record = NewRecord(sample().type, sample().pageKind);
    EXPECT_EQ(Decode(Codec(record.get()), Cut(pattern, cut)), ZCOMM_ERR_FAILURE) << cut;
    EXPECT_EQ(record->type, sample().type) << cut;
  }
  // Each refused cut logs exactly one line.
  EXPECT_EQ(log_.Count(), pattern.size());
}

TEST_P(EveryType, AHeaderOfAnotherTypeIsRefusedAndTheRecordKeepsItsOwn) {
  Bytes pattern = testsupport::GuiRecordPattern(sample());
  ASSERT_FALSE(pattern.empty());
  // Flipping bit 0x40 of the type's low byte gives a header of another type.
  pattern[1] ^= 0x40;
  HeapRecord record = NewRecord(sample().type, sample().pageKind);
  EXPECT_EQ(Decode(Codec(record.get()), pattern), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(record->type, sample().type);
  EXPECT_EQ(log_.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Records, EveryType, ::testing::ValuesIn(kTypes),
                         [](const auto& c) { return std::string(c.param.sample); });

// ---- dispatch, sizes, heap records -----------------------------------------------

struct Dispatch {
  uint16_t type;
  uint16_t pageKind;
  int32_t result;  // of ZBinaryObjectRecord and ZBinaryNewObjectRecord's kind of answer
};

class RecordDispatch : public RecordCodec, public ::testing::WithParamInterface<Dispatch> {};

TEST_P(RecordDispatch, AnswersByTypeAndPageKindWithoutALogLine) {
  const Dispatch& d = GetParam();
  // A bare header is enough, because unknown types and refused page kinds stop before any field.
  ObjectRecordHeader header;  // large enough for what is refused before any field
  header.type = d.type;
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  const int32_t result = ZBinaryObjectRecord(ZBINARY_MEASURE, d.pageKind, d.type,
                                             d.result == 0 ? nullptr : &header, &measure);
  if (d.result == 0) {
    // Known: only the missing record is refused.
    EXPECT_EQ(result, ZCOMM_ERR_ARGUMENT);
  } else {
    EXPECT_EQ(result, d.result);
  }
  // Whatever the answer, nothing is measured and the cursor is not marked damaged.
  EXPECT_EQ(measure.count, 0u);
  EXPECT_FALSE(measure.damaged);

  // 0xABCD shows whether a size was stored. Only unknown types refuse the size query, but a size
  // is checked as left alone wherever the dispatch answers non-zero.
  uint32_t size = 0xABCD;
  EXPECT_EQ(ZBinaryGetObjectRecordSize(d.type, d.pageKind, &size),
            d.result == ZCOMM_ERR_UNKNOWN_TYPE ? ZCOMM_ERR_UNKNOWN_TYPE : 0);
  if (d.result != 0) {
    EXPECT_EQ(size, 0xABCDu) << "nothing stored";
  }

  // Starts non-null, so the test sees that every refusal sets the output to null.
  ObjectRecordHeader* made = &header;
  EXPECT_EQ(ZBinaryNewObjectRecord(d.type, d.pageKind, &made),
            d.result == ZCOMM_ERR_UNKNOWN_TYPE ? ZCOMM_ERR_UNKNOWN_TYPE : 0);
  EXPECT_EQ(made != nullptr, d.result == 0);
  if (made != nullptr) {
    EXPECT_EQ(made->type, d.type);
  }
  // Freeing also runs on the null that refusals leave behind.
  ZBinaryFreeObjectRecord(made);
  EXPECT_EQ(log_.Count(), 0u);
}

// Type 0x6001 is accepted under page kinds 0x106 to 0x108 and refused with ZCOMM_ERR_FAILURE under
// 0x101, 0x102, 0 and 0x109. 0x6000 and 0x7FFF are accepted under the kinds listed.
INSTANTIATE_TEST_SUITE_P(Types, RecordDispatch,
                         ::testing::Values(Dispatch{0x6000, 0x100, 0}, Dispatch{0x7FFF, 0x103, 0},
                                           Dispatch{0x6001, 0x106, 0}, Dispatch{0x6001, 0x107, 0},
                                           Dispatch{0x6001, 0x108, 0},
                                           Dispatch{0x6001, 0x101, ZCOMM_ERR_FAILURE},
                                           Dispatch{0x6001, 0x102, ZCOMM_ERR_FAILURE},
                                           Dispatch{0x6001, 0, ZCOMM_ERR_FAILURE},
                                           Dispatch{0x6001, 0x109, ZCOMM_ERR_FAILURE},
                                           Dispatch{0x0101, 0x101, 0}, Dispatch{0xD003, 0, 0},
                                           Dispatch{0xE000, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0xFFFF, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0x0100, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0x0103, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0x800B, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0xC000, 0x100, ZCOMM_ERR_UNKNOWN_TYPE},
                                           Dispatch{0x0001, 0x100, ZCOMM_ERR_UNKNOWN_TYPE}));

// Each size query must give the size of the struct the record is read into.
TEST_F(RecordCodec, RecordSizesAreTheStructsTheRecordsAreReadInto) {
  struct Size {
    uint16_t type;
    uint16_t pageKind;
    size_t size;
  };
  const Size sizes[] = {
      {0x0101, 0x100, sizeof(SystemConfigRecord)},
      {0x0102, 0x100, sizeof(ContainerRecord)},
      {0x6123, 0x103, sizeof(ContainerRecord)},
      {0x0104, 0, sizeof(WindowFrameRecord)},
      {0x0105, 0x100, sizeof(PanelHolderRecord)},
      {0x8001, 0x100, sizeof(ObjectRecordHeader)},
      {0x8003, 0x100, sizeof(LampPartRecord)},
      {0xC002, 0x100, sizeof(FigureRecord)},
      {0xC004, 0x100, sizeof(PolygonFigureRecord)},
      {0xD001, 0x100, sizeof(LineFigurePointsRecord)},
      {0xD002, 0x100, sizeof(PolylineFigureRecord)},
  };
  for (const Size& s : sizes) {
    uint32_t size = 0;
    EXPECT_EQ(ZBinaryGetObjectRecordSize(s.type, s.pageKind, &size), 0) << s.type;
    EXPECT_EQ(size, s.size) << s.type;
  }
  // A null output pointer is refused by both calls.
  EXPECT_EQ(ZBinaryGetObjectRecordSize(0x0101, 0x100, nullptr), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZBinaryNewObjectRecord(0x0101, 0x100, nullptr), ZCOMM_ERR_ARGUMENT);
}

TEST_F(RecordCodec, ARecordOfAnotherTypeIsRefusedBeforeAnyField) {
  ContainerRecord container;
  // The record says 0x0102, but it is coded as 0x6001. The mismatch is refused before any field is
  // measured, and one line is logged.
  container.type = 0x0102;
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  EXPECT_EQ(ZBinaryObjectRecord(ZBINARY_MEASURE, 0x100, 0x6001, &container, &measure),
            ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(measure.count, 0u);
  EXPECT_EQ(log_.CountContaining("ZBinaryObjectRecord"), 1u);
}

TEST_F(RecordCodec, PointListsAndLampTablesReadOntoTheHeapAndAreFreedWithTheRecord) {
  // The sanitizer's leak check sees a block left behind; pool 8 stays untouched
  // (the fixture checks it).
  for (const char* name : {"PolygonFigure", "PolylineFigure", "LampPart"}) {
    const GuiRecordSample& sample = SampleNamed(name);
    const Bytes pattern = testsupport::GuiRecordPattern(sample);
    HeapRecord record = NewRecord(sample.type, sample.pageKind);
    ASSERT_EQ(Decode(RecordOf(sample.pageKind, sample.type, record.get()), pattern), 0) << name;
  }
  const GuiRecordSample& polygon = SampleNamed("PolygonFigure");
  HeapRecord record = NewRecord(polygon.type, polygon.pageKind);
  ASSERT_EQ(Decode(RecordOf(polygon.pageKind, polygon.type, record.get()),
                   testsupport::GuiRecordPattern(polygon)),
            0);
  const auto* figure = static_cast<PolygonFigureRecord*>(record.get());
  ASSERT_EQ(figure->points.count, 4);
  ASSERT_NE(figure->points.points, nullptr);
  // Freeing a null record does nothing.
  ZBinaryFreeObjectRecord(nullptr);
}

// ---- page nodes with the real records ------------------------------------------

class PageNodeRecords : public RecordCodec {
 protected:
  // Releases whatever the last read left in read_, with the same hooks it was read through.
  void TearDown() override {
    ZBinaryFreePageNode(&read_, ZBinaryObjectRecordHooks());
    RecordCodec::TearDown();
  }
  // Codes the node through the real record hooks, so records are built by type and page kind.
  static Bound NodeOf(ZCommPageNode* node) {
    return [node](int32_t m, ZBinaryCursor* c) {
      return ZBinaryPageNode(m, node, ZBinaryObjectRecordHooks(), c);
    };
  }
  // Each read lands here and is released in TearDown.
  ZCommPageNode read_;
};

TEST_F(PageNodeRecords, ALampWithALabelReadsIntoRealRecords) {
  LampPartRecord lamp = TwoStateLamp();
  static const uint16_t ids[2] = {3, 4};
  lamp.paletteIds = ids;
  LabelPartRecord label;
  label.type = TYPE_LABEL_PART;
  label.id = 8;
  label.captionId = 21;
  ZCommPageNode node;
  node.pageKind = 0x100;
  node.record = &lamp;
  node.secondRecord = &label;
  node.childCount = 3;
  const Bytes bytes = Encode(NodeOf(&node));
  // Page kind and type, then a four-byte length before each of the two records, and a four-byte
  // child count at the end.
  ASSERT_EQ(bytes.size(), 2u + 2 + 4 + 95 + 4 + 2 + 63 + 4);
  // The first length word is 0x5F, the lamp's 95 bytes.
  EXPECT_EQ(ToHex(Cut(bytes, 8)), "010080030000005F");
  EXPECT_EQ(ToHex(Bytes(bytes.begin() + 103, bytes.begin() + 109)), "000000418004");

  ASSERT_EQ(Decode(NodeOf(&read_), bytes), 0);
  ASSERT_NE(read_.record, nullptr);
  ASSERT_EQ(read_.record->type, TYPE_LAMP_PART);
  const auto* gotLamp = static_cast<LampPartRecord*>(read_.record);
  ASSERT_EQ(gotLamp->stateCount, 2);
  EXPECT_EQ(gotLamp->stateTable[0].imageId, 11);
  EXPECT_EQ(gotLamp->paletteIds[0], 3);
  ASSERT_NE(read_.secondRecord, nullptr);
  ASSERT_EQ(read_.secondRecord->type, TYPE_LABEL_PART);
  EXPECT_EQ(static_cast<LabelPartRecord*>(read_.secondRecord)->captionId, 21);
  EXPECT_EQ(read_.childCount, 3u);
  // The node read into real records writes back the same bytes.
  EXPECT_EQ(ToHex(Encode(NodeOf(&read_))), ToHex(bytes));

  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    ZCommPageNode partial;
    // Each partial node is released at once, so what a refused read built does not pile up.
    EXPECT_EQ(Decode(NodeOf(&partial), Cut(bytes, cut)), ZCOMM_ERR_FAILURE) << cut;
    ZBinaryFreePageNode(&partial, ZBinaryObjectRecordHooks());
  }
}

TEST_F(PageNodeRecords, TypesWithoutRecordTravelWithLengthZero) {
  // 0xE000: neither measured nor written; the node keeps the type.
  ObjectRecordHeader unknown;
  unknown.type = 0xE000;
  ZCommPageNode node;
  node.pageKind = 0x100;
  node.record = &unknown;
  // Page kind and type are followed only by zero words. The unknown type is written with no
  // record.
  const Bytes unknownBytes = Hex("0100 E000 00000000 00000000 00000000");
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(unknownBytes));
  ASSERT_EQ(Decode(NodeOf(&read_), unknownBytes), 0);
  EXPECT_EQ(read_.recordType, 0xE000);
  ZBinaryFreePageNode(&read_, ZBinaryObjectRecordHooks());

  // A project type in a page of kind 0x101: written without record, read as none.
  ContainerRecord project;
  project.type = 0x6001;
  project.blinkOnTime = 500;
  node.pageKind = 0x101;
  node.record = &project;
  const Bytes noRecord = Hex("0101 6001 00000000 00000000 00000000");
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(noRecord));
  ASSERT_EQ(Decode(NodeOf(&read_), noRecord), 0);
  // Under page kind 0x101 no record is built, yet the node keeps the type.
  EXPECT_EQ(read_.record, nullptr);
  EXPECT_EQ(read_.recordType, 0x6001);

  // The same under kind 0x100: its container record.
  node.pageKind = 0x100;
  const Bytes withRecord = Encode(NodeOf(&node));
  // Under page kind 0x100 the 38-byte container record goes inside the length.
  EXPECT_EQ(withRecord.size(), 2u + 2 + 4 + 38 + 4 + 4);
  ZBinaryFreePageNode(&read_, ZBinaryObjectRecordHooks());
  ASSERT_EQ(Decode(NodeOf(&read_), withRecord), 0);
  ASSERT_NE(read_.record, nullptr);
  EXPECT_EQ(static_cast<ContainerRecord*>(read_.record)->blinkOnTime, 500u);
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(PageNodeRecords, ARecordMustFillItsLengthAndCarryTheNodesType) {
  ContainerRecord container;
  container.type = 0x0102;
  ZCommPageNode node;
  node.pageKind = 0x100;
  node.record = &container;
  const Bytes bytes = Encode(NodeOf(&node));

  // One byte more inside the length than the record takes.
  Bytes longer = bytes;
  // The length grows by one, and a byte is inserted at 8 + 38 = 46, right after the record. The
  // record no longer fills its length.
  longer[7] = static_cast<uint8_t>(longer[7] + 1);
  longer.insert(longer.begin() + 46, 0x00);
  EXPECT_EQ(Decode(NodeOf(&read_), longer), ZCOMM_ERR_FAILURE);
  ZBinaryFreePageNode(&read_, ZBinaryObjectRecordHooks());

  // A node of a button whose record says it is a container: refused, released as the
  // button's record it was built as.
  Bytes other = bytes;
  // The node's type becomes 0x8004 while the record's data still says container.
  other[2] = 0x80;
  other[3] = 0x04;
  EXPECT_EQ(Decode(NodeOf(&read_), other), ZCOMM_ERR_FAILURE);
  // One log line for each of the two refusals.
  EXPECT_EQ(log_.Count(), 2u);
}

}  // namespace
