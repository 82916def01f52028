// Object data of the parts 0x8002-0x8013: sizes worked out by hand, the wire order
// of the cases that are easy to get wrong, round trips of live parts through update
// records, and the bounded reader on cut and damaged data.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/objects/obj_codes.h"
#include "engine/objects/value_list.h"
#include "engine/parts/bar_graph_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/ime_edit_part.h"
#include "engine/parts/label_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/list_box_part.h"
#include "engine/parts/radio_button_part.h"
#include "engine/parts/scroll_bar_part.h"
#include "engine/parts/spin_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"
#include "tests/support/part_harness.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;
using zcommtest::Decode;
using zcommtest::Encode;
using zcommtest::Hex;
using zcommtest::ToHex;

// The GuiObject and PartBase blocks every part's data starts with.
constexpr size_t kBlocks = 36 + 34;

// Three lamp states that match the stateCount of 3 set in Live. Each field holds a distinct value,
// and the last entry carries -1 and zeros, so a field written out of place or with the wrong sign
// changes the bytes.
const BackgroundBlock kLampStates[3] = {
    {1, 0x00110000, 0x00001100, 7}, {2, 0x00220000, 0x00002200, 8}, {-1, 0, 0, 0}};
// One palette id per state, indexed like kLampStates, for the same stateCount of 3.
const uint16_t kLampPalettes[3] = {3, 0, 5};

// Each case allocates update records and live parts. TearDown frees them in that order and then
// checks that the update-record pool is back where SetUp found it, so any case that leaks reader
// or writer memory fails.
class PartsObjectData : public testsupport::PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    // Taken after the harness is set up, so later pool readings see only the records and members
    // this case allocates.
    pool8Free_ = PoolFree(ZUPOBJ_POOL);
  }
  void TearDown() override {
    // Record members are freed before the live parts are discarded. Each free is expected to
    // return 0, including for records that a failed read left half filled.
    for (auto* record : records_) EXPECT_EQ(ZUpObjFreeRecordMembers(record, 0), 0);
    records_.clear();
    for (auto* part : live_) Discard(part);
    live_.clear();
    // Any member that the reader or writer allocated but that no record release returned shows up
    // here as a smaller free size.
    EXPECT_EQ(PoolFree(ZUPOBJ_POOL), pool8Free_) << "pool 8 not back at its free size";
    PartHarness::TearDown();
  }

  // A new update record of the type, released at the end of the case.
  GuiObject* NewRecord(uint16_t type) {
    // The record is tracked as soon as it exists, so TearDown still frees it when an ASSERT ends
    // the case early.
    GuiObject* record = ZUpObjNewRecord(type, 0);
    EXPECT_NE(record, nullptr);
    if (record != nullptr) records_.push_back(record);
    return record;
  }
  void Release(GuiObject* record) {
    // The record is taken off the list before its members are freed, so TearDown does not free it
    // a second time.
    std::erase(records_, record);
    EXPECT_EQ(ZUpObjFreeRecordMembers(record, 0), 0);
  }

  // Write and Read pass the same ZBinaryUpdateGuiObject call to Encode and Decode. A single
  // function serves both directions, chosen by the mode m that the codec fixture supplies, so a
  // field order kept in one place covers both sides.
  static Bytes Write(uint16_t type, GuiObject* record) {
    return Encode(
        [&](int32_t m, ZBinaryCursor* c) { return ZBinaryUpdateGuiObject(m, type, 0, record, c); });
  }
  static int32_t Read(uint16_t type, GuiObject* record, const Bytes& bytes,
                      uint64_t* used = nullptr) {
    // When used is given, it receives how many bytes the reader consumed. The round trip expects
    // this to be the whole buffer.
    return Decode(
        [&](int32_t m, ZBinaryCursor* c) { return ZBinaryUpdateGuiObject(m, type, 0, record, c); },
        bytes, used);
  }
  // The live part copied into a record, written.
  Bytes WriteLive(GuiObject* live) {
    // The record has the live part's own type. CopyTo must return 1 before the copy is written, so
    // the bytes come from the record and not from the part itself.
    GuiObject* record = NewRecord(live->type);
    EXPECT_EQ(live->CopyTo(*record), 1u);
    return Write(live->type, record);
  }

  // A part of the type built from a record in pool 5, a child of parent_, with
  // distinct values in every field the object data carries.
  GuiObject* Live(uint16_t type);
  // A new part of the type's class in pool 5, as constructed.
  static GuiObject* Fresh(uint16_t type) {
    // Any type not listed gives nullptr, which the round trip's ASSERT_NE then stops on.
    switch (type) {
      case TYPE_BUTTON_PART: return Make<ButtonPart>();
      case TYPE_LAMP_PART: return Make<LampPart>();
      case TYPE_LABEL_PART: return Make<LabelPart>();
      case TYPE_EDIT_BOX_PART: return Make<EditBoxPart>();
      case TYPE_LIST_BOX_PART: return Make<ListBoxPart>();
      case TYPE_CHECK_BOX_PART: return Make<CheckBoxPart>();
      case TYPE_RADIO_BUTTON_PART: return Make<RadioButtonPart>();
      case TYPE_SPIN_PART: return Make<SpinPart>();
      case TYPE_BAR_GRAPH_PART: return Make<BarGraphPart>();
      case TYPE_SCROLL_BAR_PART: return Make<ScrollBarPart>();
      case TYPE_TABLE_PART: return Make<TablePart>();
      case TYPE_TEXT_PART: return Make<TextPart>();
      case TYPE_IME_EDIT_PART: return Make<ImeEditPart>();
      case TYPE_TICKER_PART: return Make<TickerPart>();
      case TYPE_IMAGE_TEXT_PART: return Make<ImageTextPart>();
      default: return nullptr;
    }
  }

  // Fills the record fields common to every part, builds the part, and then overwrites the blink,
  // scroll and paint fields with non-default values, so the round trip covers them as well.
  template <class T, class R>
  T* BuildFrom(R& record, uint16_t type) {
    record.type = type;
    record.id = 7;
    record.x = 3;
    record.y = 4;
    record.width = 40;
    record.height = 20;
    record.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
    record.layer = 1;
    // The spin part has no factory entry: built as its tests build it.
    T* part = nullptr;
    if (type == TYPE_SPIN_PART) {
      part = Adopt(Make<T>());
      if (part != nullptr) {
        EXPECT_EQ(part->SetAttributes(&record), 1u);
      }
    } else {
      part = Adopt(Build<T>(record));
    }
    EXPECT_NE(part, nullptr);
    // EXPECT_NE does not stop the case, so the fields are set only on a part that was built. live_
    // hands the part to Discard in TearDown.
    if (part != nullptr) {
      live_.push_back(part);
      part->blink.color = 0x00A1B2C3;
      part->blinkPhase = 1;
      part->scroll.step = 3;
      part->scrollOffset = -9;
      // The high half 5 and the low half 6 differ, so swapped or truncated halves of the 64-bit
      // value change the written bytes.
      part->scrollStepTime = 0x0000000500000006ull;
      part->paintState = 2;
    }
    return part;
  }

  // Update records this case owns; each is freed through ZUpObjFreeRecordMembers in TearDown
  // unless Release took it first.
  std::vector<GuiObject*> records_;
  // Built parts, discarded in TearDown after the records.
  std::vector<GuiObject*> live_;
  // Thirteen units, one more than the capacity of 12 handed to SetCapacity together with this
  // buffer.
  char16_t callerText_[13] = {};
  // Free size of the update-record pool after SetUp, compared again in TearDown.
  uint32_t pool8Free_ = 0;
};

// The three colors are base plus 1, 2 and 3, and the aligns and margins are fixed. On the wire
// this is 22 bytes: Layout(0x600) writes 00000601 00000602 00000603 01 02 0001 0002 FFFD 0004,
// where the top margin of -3 appears as FFFD.
TextLayout Layout(uint32_t base) {
  TextLayout l;
  l.textColor = base + 1;
  l.surfaceTextColor = base + 2;
  l.surfaceTextBackColor = base + 3;
  l.horizontalAlign = 1;
  l.verticalAlign = 2;
  l.leftMargin = 1;
  l.rightMargin = 2;
  l.topMargin = -3;
  l.bottomMargin = 4;
  return l;
}

// Each type gets distinct values in its own fields, mostly set directly on the built part. A type
// with no case is reported as a failure and yields nullptr.
GuiObject* PartsObjectData::Live(uint16_t type) {
  switch (type) {
    case TYPE_BUTTON_PART: {
      ButtonPartRecord r;
      auto* p = BuildFrom<ButtonPart>(r, type);
      p->captionId = 2;
      p->fontId = 1;
      p->captionLayout = Layout(0x100);
      p->onLook = {1, 0x11, 0x12, 3};
      p->normalLook = {2, 0x21, 0x22, 4};
      p->focusLook = {3, 0x31, 0x32, 5};
      // The -1 in the disabled look checks that a negative first field survives the round trip.
      p->disabledLook = {-1, 0x41, 0x42, 6};
      p->kind = BUTTON_KIND_TOGGLE;
      p->shape = BUTTON_SHAPE_ELLIPSE;
      p->state = BUTTON_STATE_ON;
      p->ignoreQueuedRelease = 1;
      p->marginTop = 1;
      p->marginBottom = 2;
      p->marginLeft = 3;
      p->marginRight = 4;
      p->borderStyle = 9;
      p->focusLookOff = 1;
      p->autoRepeat = 1;
      p->repeatPeriod = 250;
      return p;
    }
    case TYPE_LAMP_PART: {
      LampPartRecord r;
      // The count matches the three entries of kLampStates and kLampPalettes that the record
      // points at.
      r.stateCount = 3;
      r.stateTable = kLampStates;
      r.paletteIds = kLampPalettes;
      auto* p = BuildFrom<LampPart>(r, type);
      p->captionLayout = Layout(0x200);
      p->captionId = 3;
      p->fontId = 1;
      p->borderStyleId = 2;
      p->shapeKind = LAMP_SHAPE_ELLIPSE;
      p->currentState = 2;
      // Only indices 0 and 31 are set, so both ends of the span that is used carry a non-zero
      // value.
      p->dynamicImageIds[0] = 5;
      p->dynamicImageIds[31] = 6;
      return p;
    }
    case TYPE_LABEL_PART: {
      LabelPartRecord r;
      auto* p = BuildFrom<LabelPart>(r, type);
      p->captionLayout = Layout(0x300);
      p->captionId = 4;
      p->fontId = 1;
      return p;
    }
    case TYPE_EDIT_BOX_PART:
    case TYPE_IME_EDIT_PART: {
      EditBoxPartRecord r;
      // The record's capacity and the SetCapacity call below both use 12.
      r.capacity = 12;
      EditBoxPart* p = nullptr;
      if (type == TYPE_IME_EDIT_PART) {
        auto* ime = BuildFrom<ImeEditPart>(r, type);
        // After the two blocks, the IME part's new-record data is four bytes longer than the edit
        // box's (77 against 73).
        ime->caretColor = 0x00C0FFEE;
        p = ime;
      } else {
        p = BuildFrom<EditBoxPart>(r, type);
      }
      // The caller's buffer: the flag goes on the wire, Assign never takes it.
      EXPECT_EQ(p->SetCapacity(12, callerText_), 1u);
      EXPECT_EQ(p->SetText(u"edit me"), 1u);
      p->formatId = 5;
      p->textLayout = Layout(0x400);
      p->fontId = 1;
      p->acceptedCharsId = 6;
      p->backgroundColor = 0x401;
      p->focusBackgroundColor = 0x402;
      p->disabledBackgroundColor = 0x403;
      p->maximum = 900;
      p->minimum = 10;
      p->caret = 3;
      p->valueKind = 0;
      p->backgroundMode = 1;
      p->borderStyle = 2;
      p->caretStyle = 1;
      return p;
    }
    case TYPE_LIST_BOX_PART: {
      ListBoxPartRecord r;
      r.maxItemCount = 20;
      r.scrollBarWidth = 10;
      r.scrollBarTrackColor = 0x501;
      r.scrollBarArrowColor = 0x502;
      r.scrollBarThumbColor = 0x503;
      auto* p = BuildFrom<ListBoxPart>(r, type);
      // AppendItem returns the new item's index (0, 1, 2). The empty middle item checks that a
      // zero-length text is kept apart from a null one.
      EXPECT_EQ(p->AppendItem(u"one"), 0);
      EXPECT_EQ(p->AppendItem(u""), 1);
      EXPECT_EQ(p->AppendItem(u"three"), 2);
      // Item 2, "three", becomes the selection that is written with the list.
      EXPECT_EQ(p->SelectItem(2), 1u);
      p->textStyle = Layout(0x500);
      p->fontId = 1;
      p->backgroundColor = 0x504;
      p->focusedBackgroundColor = 0x505;
      p->disabledBackgroundColor = 0x506;
      p->selectionColor = 0x507;
      p->pressTarget = 2;
      // The list's own scroll bar is written inside the list's data, so its page size also has to
      // survive the round trip.
      p->scrollBar.pageSize = 2;
      return p;
    }
    case TYPE_CHECK_BOX_PART: {
      CheckBoxPartRecord r;
      auto* p = BuildFrom<CheckBoxPart>(r, type);
      p->captionLayout = Layout(0x600);
      p->captionId = 5;
      p->fontId = 1;
      p->disabledBoxColor = 0x601;
      p->disabledTextColor = 0x602;
      p->boxSize = 12;
      p->borderStyle = 3;
      p->boxColor = 0x603;
      p->focusColor = 0x604;
      p->focusFillOff = 1;
      p->state = CHOICE_STATE_PRESSED_ON;
      return p;
    }
    case TYPE_RADIO_BUTTON_PART: {
      RadioButtonPartRecord r;
      auto* p = BuildFrom<RadioButtonPart>(r, type);
      p->captionLayout = Layout(0x700);
      p->captionId = 6;
      p->fontId = 1;
      p->disabledMarkColor = 0x701;
      p->disabledTextColor = 0x702;
      p->group = 4;
      p->markSize = 11;
      p->borderStyle = 2;
      p->state = CHOICE_STATE_ON;
      p->focusFillOff = 1;
      p->focusColor = 0x703;
      p->markColor = 0x704;
      return p;
    }
    case TYPE_SPIN_PART:
    case TYPE_SCROLL_BAR_PART: {
      SpinPart* p = nullptr;
      if (type == TYPE_SCROLL_BAR_PART) {
        ScrollBarPartRecord r;
        auto* bar = BuildFrom<ScrollBarPart>(r, type);
        bar->orientation = 1;
        bar->imageArrows = 1;
        bar->firstPressedImage = 11;
        bar->firstImage = 12;
        bar->secondPressedImage = 13;
        bar->secondImage = 14;
        bar->backgroundColor = 0x801;
        bar->triangleColor = 0x802;
        bar->frameColor = 0x803;
        bar->pageSize = 4;
        p = bar;
      } else {
        SpinPartRecord r;
        p = BuildFrom<SpinPart>(r, type);
      }
      p->arrowColor = 0x804;
      p->trackColor = 0x805;
      p->minimum = -5;
      p->maximum = 50;
      p->value = 7;
      p->pressedPart = 1;
      p->borderStyleId = 2;
      return p;
    }
    case TYPE_BAR_GRAPH_PART: {
      BarGraphPartRecord r;
      auto* p = BuildFrom<BarGraphPart>(r, type);
      p->minimum = -10;
      p->maximum = 90;
      p->backFill = {4, 0x901, 0x902, 2};
      p->barFill = {5, 0x903, 0x904, 3};
      p->direction = 2;
      p->value = 33;
      return p;
    }
    case TYPE_TABLE_PART: {
      TablePartRecord r;
      // A 3 by 2 table. Cells (1,0) and (2,1) are never set, which the wire order test expects to
      // see written as null cells with flag 01.
      r.rowCount = 3;
      r.columnCount = 2;
      r.rowHeight = 6;
      r.columnWidth = 20;
      auto* p = BuildFrom<TablePart>(r, type);
      EXPECT_EQ(p->SetCellText(0, 0, u"a"), 1u);
      EXPECT_EQ(p->SetCellText(0, 1, u"bc"), 1u);
      // An empty text, as opposed to the cells left unset, is written with flag 00 and length 0.
      EXPECT_EQ(p->SetCellText(1, 1, u""), 1u);
      EXPECT_EQ(p->SetCellText(2, 0, u"def"), 1u);
      p->cellFill = {1, 0xA01, 0xA02};
      p->cellLayout = Layout(0xA00);
      p->selectedFill = {2, 0xA03, 0xA04};
      p->selectedTextColor = 0xA05;
      p->gridLineColor = 0xA06;
      p->gridLineWidth = 1;
      p->gridLineStyle = 2;
      p->fontId = 1;
      p->borderStyleId = 3;
      p->scrollX = -4;
      p->scrollY = 5;
      p->selectionLook = TABLE_LOOK_BOTH;
      // Six selection values, with -1 in the last two, so negative values are carried as well.
      p->selection = {0, 1, 2, 1, -1, -1};
      return p;
    }
    case TYPE_TEXT_PART: {
      TextPartRecord r;
      auto* p = BuildFrom<TextPart>(r, type);
      EXPECT_EQ(p->SetText(u"some text"), 1u);
      p->fontId = 1;
      p->stringId = 2;
      p->textStyle = Layout(0xB00);
      p->fillPattern = 3;
      p->lineGap = 2;
      p->backgroundColor = 0xB01;
      p->borderStyleId = 1;
      p->singleLine = 0;
      p->truncation = 1;
      return p;
    }
    case TYPE_TICKER_PART: {
      TickerPartRecord r;
      // The capacity of 10 leaves room for the four units of "tick" set below.
      r.capacity = 10;
      r.displayMode = TICKER_DISPLAY_PLAIN;
      auto* p = BuildFrom<TickerPart>(r, type);
      EXPECT_EQ(p->SetText(u"tick"), 1u);
      p->textColor = 0xC01;
      p->fontId = 1;
      p->restartPending = 1;
      p->rebuildPending = 1;
      return p;
    }
    case TYPE_IMAGE_TEXT_PART: {
      ImageTextPartRecord r;
      r.tableId = 1;
      // The capacity of 3 covers the two digits of "12". Only cells[0], cells[2] and imageIds[1]
      // are set, so a shifted index changes the bytes.
      r.capacity = 3;
      auto* p = BuildFrom<ImageTextPart>(r, type);
      EXPECT_EQ(p->SetText(u"12"), 1u);
      p->autoLayout = 0;
      p->cells[0] = {1, 2, 3, 4};
      p->cells[2] = {5, 6, 7, 8};
      p->imageIds[1] = 9;
      return p;
    }
    default: ADD_FAILURE() << "no live part for type " << type; return nullptr;
  }
}

// ---- sizes by hand ------------------------------------------------------------------

struct SizeCase {
  // One of the update types from 0x8002 to 0x8013 listed below.
  uint16_t type;
  uint64_t size;  // of a new record: no strings (5 bytes each), no items or cells
};

// Totals given without kBlocks already include the 70 bytes of the two blocks. For example, the
// label's 96 is those 70 plus 26.
TEST_F(PartsObjectData, NewRecordsMeasureTheirFieldsWorkedOutByHand) {
  // Spin 70 + 5 x 4 + 2 x 2 = 94; scroll bar 94 + 2 + 8 + 16 = 120.
  const SizeCase cases[] = {
      {TYPE_BUTTON_PART, 172},
      {TYPE_LAMP_PART, 165},
      {TYPE_LABEL_PART, 96},
      // 2 + 22 + 4 + 12 + 12 + 5 + 5 + 4 + 1 + 1 + 2 + 2 + 1
      {TYPE_EDIT_BOX_PART, kBlocks + 73},
      // 22 + 4 + 24 + 4 + the scroll bar's 120 + 2 + 1 + 1 + 4
      {TYPE_LIST_BOX_PART, kBlocks + 182},
      // 22 + 4 + 8 + 4 + 8 + 2
      {TYPE_CHECK_BOX_PART, kBlocks + 48},
      // 6 + 2 + 4 + 22 + 16
      {TYPE_RADIO_BUTTON_PART, kBlocks + 50},
      {TYPE_SPIN_PART, 94},
      // 12 + 12 + 1 + 12
      {TYPE_BAR_GRAPH_PART, kBlocks + 37},
      {TYPE_SCROLL_BAR_PART, 120},
      // 10 + 22 + 10 + 8 + 8 + 4 + 1 + 12 + 4
      {TYPE_TABLE_PART, kBlocks + 79},
      // 4 + 22 + 2 + 2 + 4 + 5 + 4 + 2 + 1 + 2
      {TYPE_TEXT_PART, kBlocks + 48},
      {TYPE_IME_EDIT_PART, kBlocks + 77},
      // 2 + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 5
      {TYPE_TICKER_PART, kBlocks + 25},
      // 2 + 2 + 1 + the empty text 5
      {TYPE_IMAGE_TEXT_PART, kBlocks + 10},
  };
  // Each type gets a new, empty record whose written size is compared with the hand total. A
  // failure prints the type in hex.
  for (const SizeCase& c : cases) {
    GuiObject* record = NewRecord(c.type);
    EXPECT_EQ(Write(c.type, record).size(), c.size) << std::hex << c.type;
  }
}

TEST_F(PartsObjectData, LampStatesAddFourteenBytesEach) {
  // With n of 1, 3 and 255 the expected sizes are 179, 207 and 165 + 3570 = 3735.
  for (uint8_t n : {uint8_t{1}, uint8_t{3}, uint8_t{255}}) {
    auto* lamp = dynamic_cast<LampPart*>(NewRecord(TYPE_LAMP_PART));
    lamp->stateCount = n;  // no table yet: every state goes without an entry
    EXPECT_EQ(Write(TYPE_LAMP_PART, lamp).size(), 165u + 14u * n) << int{n};
  }
}

// ---- the wire order -------------------------------------------------------------------

TEST_F(PartsObjectData, TableSendsItsCellsRowByRowWithNullCellsAsFlagOne) {
  // Each text goes as a flag byte, a four-byte unit count and two bytes per unit. A null cell is
  // flag 01 with count 0, so every cell costs at least 5 bytes.
  auto* table = dynamic_cast<TablePart*>(Live(TYPE_TABLE_PART));
  const Bytes bytes = WriteLive(table);
  // The row and column counts are the last four bytes of the 79 in an empty table, so the cell
  // data starts at kBlocks + 75.
  const size_t cells = kBlocks + 79 - 4;
  ASSERT_GT(bytes.size(), cells);
  // Rows 3, columns 2, then (0,0) "a", (0,1) "bc", (1,0) null, (1,1) "",
  // (2,0) "def", (2,1) null.
  EXPECT_EQ(ToHex(Bytes(bytes.begin() + cells, bytes.end())), ToHex(Hex("0003 0002"
                                                                        "00 00000001 0061"
                                                                        "00 00000002 0062 0063"
                                                                        "01 00000000"
                                                                        "00 00000000"
                                                                        "00 00000003 0064 0065 0066"
                                                                        "01 00000000")));

  // No rows: the counts and nothing after them.
  auto* empty = dynamic_cast<TablePart*>(NewRecord(TYPE_TABLE_PART));
  // Zero rows with two columns, so the counts read 0000 0002 and no cells follow.
  ASSERT_EQ(empty->ResizeCells(0, 2), 1u);
  const Bytes none = Write(TYPE_TABLE_PART, empty);
  EXPECT_EQ(ToHex(Bytes(none.begin() + cells, none.end())), "00000002");
}

TEST_F(PartsObjectData, ListBoxWithoutItemsEndsWithCountZero) {
  // ClearItems leaves everything else in place, so the size must equal a new record's kBlocks +
  // 182. This shows that the count is the only thing that depends on the items.
  auto* list = dynamic_cast<ListBoxPart*>(Live(TYPE_LIST_BOX_PART));
  list->ClearItems();
  const Bytes bytes = WriteLive(list);
  ASSERT_EQ(bytes.size(), kBlocks + 182);
  // Reading the bytes in order: maxItemCount 20 as 0014, scrollBarWidth 10 as 0A, pressTarget 2 as
  // 02, and then the four-byte item count.
  EXPECT_EQ(ToHex(Bytes(bytes.end() - 8, bytes.end())),
            "0014"
            "0A"
            "02"
            "00000000");
  // The scroll bar follows the selected index as a whole object data.
  const size_t bar = kBlocks + 22 + 4 + 24 + 4;
  EXPECT_EQ(ToHex(Bytes(bytes.begin() + bar, bytes.begin() + bar + 2)), "800E");
}

TEST_F(PartsObjectData, CheckBoxAndRadioButtonEachGoInTheirOwnOrder) {
  // Each string is the 22-byte Layout of its base, written out field by field.
  const std::string layout700 = "00000701 00000702 00000703 01 02 0001 0002 FFFD 0004";
  const std::string layout600 = "00000601 00000602 00000603 01 02 0001 0002 FFFD 0004";
  {
    const Bytes bytes = WriteLive(Live(TYPE_CHECK_BOX_PART));
    // The check box starts with its layout and caption id, and ends with its fill flag and
    // one-byte state. In total that is 48 bytes after the blocks.
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + kBlocks, bytes.end())),
              ToHex(Hex(layout600 + "0005 0001 00000601 00000602 000C 0003"
                                    "00000603 00000604 01 05")));
  }
  {
    const Bytes bytes = WriteLive(Live(TYPE_RADIO_BUTTON_PART));
    // The radio button starts with its size, group and style, places its layout after the font and
    // caption ids, and ends with four colors. In total that is 50 bytes after the blocks.
    EXPECT_EQ(ToHex(Bytes(bytes.begin() + kBlocks, bytes.end())),
              ToHex(Hex("000B 0004 0002 01 01 0001 0006" + layout700 +
                        "00000704 00000703 00000701 00000702")));
  }
}

TEST_F(PartsObjectData, ImageTextSendsANullTextAsAnEmptyOne) {
  // A new record has no text. The expected bytes show it written as flag 00 and length 0, the same
  // as an empty text, never with the null flag 01.
  auto* part = dynamic_cast<ImageTextPart*>(NewRecord(TYPE_IMAGE_TEXT_PART));
  const Bytes bytes = Write(TYPE_IMAGE_TEXT_PART, part);
  EXPECT_EQ(ToHex(Bytes(bytes.begin() + kBlocks, bytes.end())),
            "0000"
            "0000"
            "01"
            "0000000000");

  // Read with flag 1 all the same, it stays a text.
  Bytes flagged = bytes;
  // The text's flag byte sits after the two-byte, two-byte and one-byte fields, at kBlocks + 5.
  flagged[kBlocks + 5] = 1;
  auto* read = dynamic_cast<ImageTextPart*>(NewRecord(TYPE_IMAGE_TEXT_PART));
  ASSERT_EQ(Read(TYPE_IMAGE_TEXT_PART, read, flagged), 0);
  // The reader still gives the part a text, holding just the terminating zero, even though the
  // flag asked for null.
  ASSERT_NE(read->text, nullptr);
  EXPECT_EQ(read->text[0], 0);
}

// ---- round trips -------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  uint16_t type;
  // The fields Assign leaves as the receiving part had them: taken from the first
  // record into the second before it is written.
  // Every part also keeps its own redraw bits of the flag word (GuiObject::Assign),
  // and PartBase::Assign's invalidation sets them.
  void (*assignSkips)(GuiObject& first, GuiObject& again);
};

// For parts where Assign takes every written field except the redraw bits.
void SkipsNothing(GuiObject&, GuiObject&) {}
// The caller-buffer flag describes the receiver's own buffer.
void SkipsCallerBuffer(GuiObject& first, GuiObject& again) {
  // After Assign, the fresh part's callerBuffer describes its own buffer, so the first record's
  // value is put back to keep the bytes comparable.
  dynamic_cast<EditBoxPart&>(again).callerBuffer = dynamic_cast<EditBoxPart&>(first).callerBuffer;
}

class PartRoundTrip : public PartsObjectData,
                      public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(PartRoundTrip, LivePartWritesReadsAndAssignsBackToTheSameBytes) {
  const RoundTripCase& c = GetParam();
  // The same live part goes through CopyTo, Write, Read, Assign and CopyTo once more, and both
  // later writes must match the first one byte for byte.
  GuiObject* live = Live(c.type);
  ASSERT_NE(live, nullptr);
  GuiObject* first = NewRecord(c.type);
  ASSERT_EQ(live->CopyTo(*first), 1u);
  const Bytes bytes = Write(c.type, first);

  // Write, read into a new record, write again.
  GuiObject* read = NewRecord(c.type);
  uint64_t used = 0;
  ASSERT_EQ(Read(c.type, read, bytes, &used), 0);
  // The reader has to consume exactly what the writer produced, with no trailing bytes left over.
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(ToHex(Write(c.type, read)), ToHex(bytes));

  // Applied to a fresh part and copied out again.
  GuiObject* fresh = Fresh(c.type);
  ASSERT_NE(fresh, nullptr);
  live_.push_back(fresh);
  ASSERT_EQ(fresh->Assign(*read), 1u);
  GuiObject* again = NewRecord(c.type);
  ASSERT_EQ(fresh->CopyTo(*again), 1u);
  constexpr uint32_t kRedraw = OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND;
  // Only the two redraw bits are copied over; the rest of the flag word has to come through Assign
  // unchanged.
  again->flags = (again->flags & ~kRedraw) | (first->flags & kRedraw);
  c.assignSkips(*first, *again);
  EXPECT_EQ(ToHex(Write(c.type, again)), ToHex(bytes));

  // Cut anywhere, the element is refused, and what the reader allocated goes with
  // the record.
  const uint32_t free = PoolFree(ZUPOBJ_POOL);
  // Every proper prefix, including the empty one, must be refused. Each partial record is released
  // straight away, so the pool check after the loop catches anything a failed read left unowned.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    GuiObject* partial = NewRecord(c.type);
    EXPECT_EQ(
        Read(c.type, partial, Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut))),
        ZCOMM_ERR_FAILURE)
        << "cut at " << cut;
    Release(partial);
  }
  EXPECT_EQ(PoolFree(ZUPOBJ_POOL), free);
}

// Only the edit box and IME edit parts need the callerBuffer copied over.
const RoundTripCase kRoundTrips[] = {
    {"Button", TYPE_BUTTON_PART, SkipsNothing},
    {"Lamp", TYPE_LAMP_PART, SkipsNothing},
    {"Label", TYPE_LABEL_PART, SkipsNothing},
    {"EditBox", TYPE_EDIT_BOX_PART, SkipsCallerBuffer},
    {"ListBox", TYPE_LIST_BOX_PART, SkipsNothing},
    {"CheckBox", TYPE_CHECK_BOX_PART, SkipsNothing},
    {"RadioButton", TYPE_RADIO_BUTTON_PART, SkipsNothing},
    {"Spin", TYPE_SPIN_PART, SkipsNothing},
    {"BarGraph", TYPE_BAR_GRAPH_PART, SkipsNothing},
    {"ScrollBar", TYPE_SCROLL_BAR_PART, SkipsNothing},
    {"Table", TYPE_TABLE_PART, SkipsNothing},
    {"Text", TYPE_TEXT_PART, SkipsNothing},
    {"ImeEdit", TYPE_IME_EDIT_PART, SkipsCallerBuffer},
    {"Ticker", TYPE_TICKER_PART, SkipsNothing},
    {"ImageText", TYPE_IMAGE_TEXT_PART, SkipsNothing},
};

// The name field becomes the test name suffix, for example
// PartRoundTrip.LivePartWritesReadsAndAssignsBackToTheSameBytes/Table.
INSTANTIATE_TEST_SUITE_P(Parts, PartRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                           return std::string(param.param.name);
                         });

// ---- damaged data ----------------------------------------------------------------------

TEST_F(PartsObjectData, CountsAndLengthsBeyondTheDataAreRefusedBeforeAllocating) {
  // The list box's count sits in the last four bytes of a list without items.
  auto* list = dynamic_cast<ListBoxPart*>(NewRecord(TYPE_LIST_BOX_PART));
  // A new list record ends with the four-byte item count, whose low two bytes are the ones changed
  // below.
  const Bytes noItems = Write(TYPE_LIST_BOX_PART, list);
  struct Case {
    const char* what;
    uint16_t type;
    Bytes bytes;
  };
  std::vector<Case> cases;
  {
    Bytes b = noItems;
    // Five zero bytes per item, 0x8000 * 5 = 163840 in all, are enough for 0x8000 empty items. The
    // refusal therefore has to come from the count limit and not from running out of data.
    b[b.size() - 2] = 0x80;  // 0x8000 items: above the most a list admits
    b.resize(b.size() + 0x8000 * 5, 0);
    cases.push_back({"list count 0x8000", TYPE_LIST_BOX_PART, b});
    Bytes c = noItems;
    // A count of 0x7FFF with no item bytes after it.
    c[c.size() - 2] = 0x7F;
    c[c.size() - 1] = 0xFF;
    cases.push_back({"list count beyond the data", TYPE_LIST_BOX_PART, c});
  }
  {
    // The text part's text, length 0x7FFFFFFF and two units present.
    auto* text = dynamic_cast<TextPart*>(NewRecord(TYPE_TEXT_PART));
    // The record briefly points at a literal so that two units are written. It is reset to null
    // after writing, so the record no longer refers to the literal when its members are freed.
    text->text = const_cast<char16_t*>(u"AB");
    Bytes b = Write(TYPE_TEXT_PART, text);
    text->text = nullptr;
    // The text's flag byte follows the 4 + 22 + 2 + 2 + 4 bytes that come before it. The four
    // bytes after the flag are its length, set here to 0x7FFFFFFF.
    const size_t at = kBlocks + 4 + 22 + 2 + 2 + 4;
    ASSERT_EQ(b[at], 0);
    b[at + 1] = 0x7F;
    b[at + 2] = b[at + 3] = b[at + 4] = 0xFF;
    cases.push_back({"string past the data", TYPE_TEXT_PART, b});
  }
  {
    // A table of 0xFFFF x 0xFFFF cells in a few bytes.
    auto* table = dynamic_cast<TablePart*>(NewRecord(TYPE_TABLE_PART));
    Bytes b = Write(TYPE_TABLE_PART, table);
    // Both two-byte counts become 0xFFFF, which asks for about 4.29 billion cells against 64 zero
    // bytes.
    for (size_t i = b.size() - 4; i < b.size(); ++i) b[i] = 0xFF;
    b.resize(b.size() + 64, 0);
    cases.push_back({"table cells beyond the data", TYPE_TABLE_PART, b});
  }
  {
    // An image text part of capacity 0xFFFF with one cell's worth of bytes.
    auto* part = dynamic_cast<ImageTextPart*>(NewRecord(TYPE_IMAGE_TEXT_PART));
    Bytes b = Write(TYPE_IMAGE_TEXT_PART, part);
    // The capacity field of 0xFFFF is followed by only 10 extra bytes.
    b[kBlocks + 2] = b[kBlocks + 3] = 0xFF;
    b.resize(b.size() + 10, 0);
    cases.push_back({"image text capacity beyond the data", TYPE_IMAGE_TEXT_PART, b});
  }
  {
    // A lamp of 255 states with one state's bytes.
    auto* lamp = dynamic_cast<LampPart*>(NewRecord(TYPE_LAMP_PART));
    lamp->stateCount = 1;
    Bytes b = Write(TYPE_LAMP_PART, lamp);
    // The byte at kBlocks + 29 is set to 0xFF, so the count says 255 states while only one state's
    // 14 bytes follow.
    b[kBlocks + 22 + 6 + 1] = 0xFF;
    cases.push_back({"lamp states beyond the data", TYPE_LAMP_PART, b});
  }
  const uint32_t free = PoolFree(ZUPOBJ_POOL);
  for (const Case& c : cases) {
    GuiObject* record = NewRecord(c.type);
    // Measured after the record itself exists, so the difference below counts only what the reader
    // allocated.
    const uint32_t withRecord = PoolFree(ZUPOBJ_POOL);
    // -1, not -5: refused before an allocation of the size the count asks for;
    // at most a small text read before it.
    EXPECT_EQ(Read(c.type, record, c.bytes), ZCOMM_ERR_FAILURE) << c.what;
    // Allowing up to 32 leaves room for a short text read before the count. A buffer sized by the
    // bad count would go far beyond that.
    EXPECT_LE(withRecord - PoolFree(ZUPOBJ_POOL), 32u) << c.what << ": allocated";
    Release(record);
  }
  // After every release, the pool has to be back at the level measured before this loop.
  EXPECT_EQ(PoolFree(ZUPOBJ_POOL), free);
}

TEST_F(PartsObjectData, ListItemsWithoutTextAreRefusedAndFreed) {
  auto* list = dynamic_cast<ListBoxPart*>(NewRecord(TYPE_LIST_BOX_PART));
  Bytes b = Write(TYPE_LIST_BOX_PART, list);
  // The count's low byte becomes 2. The first item appended is the text "A"; the second is a null
  // item with flag 01.
  b[b.size() - 1] = 2;
  for (const char* item : {"00 00000001 0041", "01 00000000"}) {
    const Bytes more = Hex(item);
    b.insert(b.end(), more.begin(), more.end());
  }
  auto* read = dynamic_cast<ListBoxPart*>(NewRecord(TYPE_LIST_BOX_PART));
  // A null item text is refused, even though its bytes are complete.
  EXPECT_EQ(Read(TYPE_LIST_BOX_PART, read, b), ZCOMM_ERR_FAILURE);
  // The item read before stays in the list for the record's release.
  EXPECT_EQ(read->GetItemCount(), 1);
}

}  // namespace
