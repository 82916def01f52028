// LampPart: state changes, image placement and clipping, shapes and redraw modes, the
// state count against the table, run-time images and the dynamic-image table, the
// per-state change palette, copies and what bad input does. Images are raw 8-bit
// (type 3): on the test canvas a pixel value is drawn as itself.
#include "engine/parts/lamp_part.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/zmem.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_locale.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::Rows;

// The flags every test lamp starts with; the alignment test checks these bits are still set after
// each SetImageAlignment call.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// Caption colour; on the raw canvas it shows as '5' in the row pictures, as in the NullTable
// test's expected caption.
constexpr uint32_t kInk = 5;
// Blink colour; the shape-3 test's picture shows it as '9'.
constexpr uint32_t kBlink = 9;

// A state entry: fill pattern, colours, image id.
BackgroundBlock Entry(int16_t pattern, uint32_t foreground, uint16_t imageId) {
  // The third field is left at 0 by every entry these tests build.
  return BackgroundBlock{pattern, foreground, 0, imageId};
}

// Adds image, record and lamp builders to PartHarness. The three deques keep pixel buffers, kept
// records and image cells at fixed addresses while more are added, so the pointers handed to
// records and lamps stay valid for the whole test.
class LampPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The image tests need a dynamic-image table whose first registration answers id 1: the Assign
    // test registers four throwaway images so its received image lands on id 5.
    DynamicImageInit();
    // A caption id indexes this list, so captionId 1 draws "AB" in every test that sets it.
    tables_.strings = {u"Z", u"AB"};
  }

  // A raw 8-bit image whose pixel (x, y) is value(x, y); its data lives in the fixture.
  ImageRecord Image(int w, int h, const std::function<uint8_t(int, int)>& value,
                    uint16_t type = 3) {
    // A zeroed w*h buffer in a deque slot; r.data points into it and stays valid because deque
    // growth does not move existing elements.
    std::vector<uint8_t>& data = pixels_.emplace_back(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Row-major: pixel (x, y) is at y*w + x. For example, (2, 1) in an 18-wide image is index
        // 20.
        data[static_cast<size_t>(y * w + x)] = value(x, y);
      }
    }
    ImageRecord r{};
    r.type = type;
    r.width = static_cast<uint16_t>(w);
    r.height = static_cast<uint16_t>(h);
    r.bitsPerPixel = 8;
    // One byte per pixel, so the size equals w*h.
    r.dataSize = static_cast<uint32_t>(data.size());
    r.data = data.data();
    return r;
  }
  ImageRecord Solid(int w, int h, uint8_t v) {
    return Image(w, h, [v](int, int) { return v; });
  }
  // Adds a project image; answers its id.
  uint16_t AddImage(const ImageRecord& r) {
    tables_.images.push_back(r);
    // Ids are 1-based: the first image is id 1, and its record is images[id - 1], which the tests
    // use to change a type or width afterwards.
    return static_cast<uint16_t>(tables_.images.size());
  }
  // A run-time image as the remote client holds one: the record in a heap block of its
  // own (whoever takes it over frees it with ZMemFree); the cell stays the test's.
  ImageRef HeapImage(const ImageRecord& r) {
    // Only the record goes on the heap; its pixel data still lives in pixels_.
    auto* record = static_cast<ImageRecord*>(ZMemAlloc(sizeof(ImageRecord)));
    *record = r;
    cells_.push_back(record);
    // The returned ImageRef is the address of the cell, which holds a pointer to the record, so
    // comparisons through *ref compare record pointers.
    return &cells_.back();
  }
  // A caller's image that the test keeps.
  ImageRef KeptImage(const ImageRecord& r) {
    kept_.push_back(r);
    // The record stays in kept_, so whatever takes this cell never owns the record.
    cells_.push_back(&kept_.back());
    return &cells_.back();
  }

  // With a null table, the count stays 0 and the table null, so tests that want a count without a
  // table set both by hand.
  LampPartRecord Record(uint16_t id, int w, int h, std::vector<BackgroundBlock>* table,
                        uint8_t shape = LAMP_SHAPE_IMAGE) {
    LampPartRecord r{};
    r.type = TYPE_LAMP_PART;
    r.id = id;
    r.width = static_cast<int16_t>(w);
    r.height = static_cast<int16_t>(h);
    r.flags = kShown;
    r.layer = 1;
    r.captionLayout.textColor = kInk;
    r.shapeKind = shape;
    if (table != nullptr) {
      // The count is one byte. The largest table here has 40 entries, which fits.
      r.stateCount = static_cast<uint8_t>(table->size());
      r.stateTable = table->data();
    }
    return r;
  }

  LampPart* Lamp(const LampPartRecord& r) {
    // Builds the lamp and attaches it to the parent. Forget then drops whatever the attach
    // recorded, so every test starts with no invalidations.
    LampPart* lamp = Adopt(Build<LampPart>(r));
    EXPECT_NE(lamp, nullptr);
    parent_->Forget();
    return lamp;
  }

  // A fresh update record of the lamp class, as the remote GUI server makes one.
  static LampPart* UpdateRecord() {
    LampPart* record = EngineNew<LampPart>(8, 0);
    if (record != nullptr) {
      // CopyTo places its copied blocks in the pool set here; the StatesAbove test checks this
      // with InPool(..., 8).
      record->SetPool(8, 0);
    }
    return record;
  }
  // Goes through the lamp type's releaseRecord, the same function the round trip uses.
  static void Release(LampPart* record) { PartTypeFind(TYPE_LAMP_PART)->releaseRecord(record); }

  // Crops the canvas picture to its top-left corner. Each row is a string with one character per
  // pixel: '.' for 0, digits for 1 to 9, and letters from 10 on, so 10 is 'a' and 18 is 'i'.
  Rows Top(int rows, int columns) const {
    Rows all = canvas_.Picture();
    Rows out;
    for (int y = 0; y < rows; ++y) {
      out.push_back(all[static_cast<size_t>(y)].substr(0, static_cast<size_t>(columns)));
    }
    return out;
  }

  std::deque<std::vector<uint8_t>> pixels_;
  std::deque<ImageRecord> kept_;
  std::deque<ImageRecord*> cells_;
};

TEST_F(LampPartTest, SetStateActsOnlyOnAnotherStateBelowTheCount) {
  std::vector<BackgroundBlock> table(5, Entry(FILL_SOLID_FOREGROUND, 1, 0));
  LampPart* lamp = Lamp(Record(1, 8, 6, &table, LAMP_SHAPE_RECT));
  ASSERT_NE(lamp, nullptr);
  struct Case {
    uint8_t state;
    uint8_t expected;
    bool invalidates;
  };
  // Each case starts from the state the one before left. 5 equals the count and is refused. The
  // second 4 is no change, so it invalidates nothing. Going back to 0 is a change again.
  const Case cases[] = {
      {0, 0, false},    // the current state
      {5, 0, false},    // the count
      {255, 0, false},  // any state byte
      {4, 4, true},
      {4, 4, false},
      {0, 0, true},
  };
  for (const Case& c : cases) {
    // Clears the record so the check below sees only this SetState call.
    parent_->Forget();
    lamp->SetState(c.state);
    EXPECT_EQ(lamp->GetState(), c.expected) << "state " << int(c.state);
    EXPECT_EQ(!parent_->invalidations.empty(), c.invalidates) << "state " << int(c.state);
  }
  // A hidden lamp takes the state but invalidates nothing.
  lamp->SetVisible(0);
  parent_->Forget();
  lamp->SetState(2);
  EXPECT_EQ(lamp->GetState(), 2);
  EXPECT_TRUE(parent_->invalidations.empty());
}

TEST_F(LampPartTest, SetStateMessageTakesTheLowByteAndAnswersOne) {
  std::vector<BackgroundBlock> table(5, Entry(FILL_SOLID_FOREGROUND, 1, 0));
  LampPart* lamp = Lamp(Record(2, 8, 6, &table, LAMP_SHAPE_RECT));
  ASSERT_NE(lamp, nullptr);
  // 0x0103 keeps only its low byte 3, and 3 is below the count of 5.
  EXPECT_EQ(lamp->HandleMessage(MSG_SET_STATE, 0x0103, 0), 1);
  EXPECT_EQ(lamp->GetState(), 3);
  EXPECT_FALSE(parent_->invalidations.empty());
  // A state not below the count is still answered 1, and changes nothing.
  EXPECT_EQ(lamp->HandleMessage(MSG_SET_STATE, 0x0207, 0), 1);
  EXPECT_EQ(lamp->GetState(), 3);
  // A message the lamp does not handle answers -1.
  EXPECT_EQ(lamp->HandleMessage(MSG_NULL, 0, 0), -1);
  // Through the queue, as the program posts it.
  Post(MSG_SET_STATE, lamp, 0x0101, 0);
  Drain();
  EXPECT_EQ(lamp->GetState(), 1);
}

TEST_F(LampPartTest, ImageAlignmentAndClipToTheInnerRectangle) {
  // A 1-pixel bevel: light 1 top and left, dark 2 bottom and right; inner 8 x 3 from
  // (1, 1). The image never reaches the bevel.
  tables_.borders = {BorderStyle{1, 1, 2, 0xFFFFFFFFu, 1}};
  // Columns 1, 2, 3, ...: which part of the image shows.
  const uint16_t wide = AddImage(Image(18, 3, [](int x, int) { return uint8_t(x + 1); }));
  const uint16_t narrow = AddImage(Solid(4, 1, 7));
  std::vector<BackgroundBlock> table = {Entry(BACKGROUND_NO_FILL, 0, wide),
                                        Entry(BACKGROUND_NO_FILL, 0, narrow)};
  // A 10 x 5 lamp with a 1-pixel border: the inner rectangle is 8 x 3.
  LampPart* lamp = Lamp(Record(3, 10, 5, &table));
  ASSERT_NE(lamp, nullptr);
  struct Case {
    uint8_t state;
    uint32_t alignment;
    Rows expected;
  };
  // Horizontal bits: 0x10000 centres and 0x20000 right-aligns; both together act like neither,
  // i.e. left. Vertical bits: 0x40000 middles and 0x80000 bottoms; both together act like top.
  // Worked numbers: the 18-wide image is 10 wider than 8, so centring starts it 5 columns left and
  // value 6 shows first. Right-aligning starts it 10 columns left, showing values 11 to 18 ('b' to
  // 'i'). The 4-wide image centred starts 2 columns in.
  const Case cases[] = {
      {0, 0, {"1111111112", "1123456782", "1123456782", "1123456782"}},
      // Both bits: left.
      {0, 0x30000, {"1111111112", "1123456782", "1123456782", "1123456782"}},
      // Ten pixels wider, centred: five pixels left of the inner rectangle, clipped.
      {0, 0x10000, {"1111111112", "16789abcd2", "16789abcd2", "16789abcd2"}},
      {0, 0x20000, {"1111111112", "1bcdefghi2", "1bcdefghi2", "1bcdefghi2"}},
      {1, 0x20000, {"1111111112", "1....77772", "1........2", "1........2"}},
      {1, 0x10000 | 0x40000, {"1111111112", "1........2", "1..7777..2", "1........2"}},
      {1, 0x80000, {"1111111112", "1........2", "1........2", "17777....2"}},
      {1, 0xc0000, {"1111111112", "17777....2", "1........2", "1........2"}},
  };
  for (const Case& c : cases) {
    lamp->SetState(c.state);
    // Replaces the four alignment bits 0xf0000 with this case's bits and keeps every other flag.
    lamp->flags = (lamp->flags & ~0xf0000u) | c.alignment;
    canvas_.Clear();
    lamp->Draw(canvas_.canvas);
    Rows expected = c.expected;
    // The bottom row of the border is the same for every case.
    expected.push_back("2222222222");
    EXPECT_EQ(Top(5, 10), expected) << "state " << int(c.state) << " alignment " << std::hex
                                    << c.alignment;
  }
}

TEST_F(LampPartTest, SetImageAlignmentTakesOnlyExactBitsAndAlwaysInvalidates) {
  std::vector<BackgroundBlock> table = {Entry(FILL_SOLID_FOREGROUND, 1, 0)};
  LampPart* lamp = Lamp(Record(4, 8, 6, &table));
  ASSERT_NE(lamp, nullptr);
  struct Case {
    uint32_t horizontal;
    uint32_t vertical;
    uint32_t expectedHorizontal;
    uint32_t expectedVertical;
  };
  // Each call is judged on its own: an exact single bit is taken; two bits at once, or a bit from
  // the other axis's pair, reads back as 0. The last case shows that a valid pair is accepted
  // again after the rejected ones.
  const Case cases[] = {
      {0x10000, 0x80000, 0x10000, 0x80000},
      {0x20000, 0x40000, 0x20000, 0x40000},
      {0x30000, 0xc0000, 0, 0},
      {0x40000, 0x10000, 0, 0},  // each from its own pair only
      {0x20000, 0x40000, 0x20000, 0x40000},
  };
  for (const Case& c : cases) {
    parent_->Forget();
    lamp->SetImageAlignment(c.horizontal, c.vertical);
    // Starts at 1, not 0, so a getter that writes nothing would fail the checks.
    uint32_t h = 1;
    uint32_t v = 1;
    lamp->GetImageAlignment(&h, &v);
    EXPECT_EQ(h, c.expectedHorizontal) << std::hex << c.horizontal;
    EXPECT_EQ(v, c.expectedVertical) << std::hex << c.vertical;
    EXPECT_FALSE(parent_->invalidations.empty()) << "even when unchanged";
    EXPECT_EQ(lamp->flags & kShown, kShown) << "the other bits stay";
  }
}

TEST_F(LampPartTest, ShapeThreeDrawsOnlyTheStyleOneCaption) {
  tables_.borders = {BorderStyle{1, 1, 2, 0xFFFFFFFFu, 1}};
  std::vector<BackgroundBlock> table = {Entry(FILL_SOLID_FOREGROUND, 3, 0)};
  // Shape kind 3 with fill colour 3, a border and a blink block. The cases below show that neither
  // the fill nor the border is drawn in any of them.
  LampPartRecord r = Record(5, 12, 10, &table, 3);
  r.captionId = 1;
  r.blink = PartBlinkBlock{1, 0, kBlink};
  LampPart* lamp = Lamp(r);
  ASSERT_NE(lamp, nullptr);
  struct Case {
    uint8_t style;
    uint8_t phase;
    bool inked;
  };
  // Only style 1 in phase 1 puts any ink down; style 0 in either phase and style 2 in phase 1 draw
  // nothing.
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {2, 1, false}, {1, 1, true}};
  for (const Case& c : cases) {
    canvas_.Clear();
    lamp->SetBlinkStyle(c.style);
    // The phase is set directly, with no blink timer running.
    lamp->blinkPhase = c.phase;
    lamp->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.Inked() > 0, c.inked) << "style " << int(c.style) << " phase "
                                            << int(c.phase);
  }
  // Style 1, phase 1: the caption in the blink colour, in the rectangle inside the
  // border, and no border. "AB": bit 0 of 'A' and bit 1 of 'B' in 4-pixel cells.
  EXPECT_EQ(Top(3, 12), (Rows{"............", ".9....9.....", ".99999999..."}));
  lamp->blink.on = 0;
}

TEST_F(LampPartTest, RedrawModeByImageCoverAndType) {
  // Lamp-sized (6 x 4), one pixel short (5 x 4), and lamp-sized but typed 11.
  const uint16_t cover = AddImage(Solid(6, 4, 1));
  const uint16_t smaller = AddImage(Solid(5, 4, 1));
  const uint16_t keyed = AddImage(Solid(6, 4, 1));
  // Same pixels as cover, only the type differs. Type 11 gives mode 1 even when the image covers
  // the lamp or sits over a fill.
  tables_.images[keyed - 1].type = 11;
  struct Case {
    const char* what;
    uint8_t shape;
    BackgroundBlock entry;
    uint16_t expected;
  };
  // Mode 2 only when the lamp's whole rectangle is painted: an image of exactly its size, a fill
  // with no image, or a filled rectangle. Every gap gives 1: a smaller image, no fill, a missing
  // image, a type-11 image, or an ellipse. The shape test below sees the covering case as
  // INVALIDATE_FOREGROUND and the unfilled ellipse as INVALIDATE_FULL.
  const Case cases[] = {
      {"image exactly covering", LAMP_SHAPE_IMAGE, Entry(BACKGROUND_NO_FILL, 0, cover), 2},
      {"smaller image", LAMP_SHAPE_IMAGE, Entry(BACKGROUND_NO_FILL, 0, smaller), 1},
      {"type 11, covering", LAMP_SHAPE_IMAGE, Entry(BACKGROUND_NO_FILL, 0, keyed), 1},
      {"type 11 over a fill", LAMP_SHAPE_IMAGE, Entry(0, 1, keyed), 1},
      {"no image, filled", LAMP_SHAPE_IMAGE, Entry(0, 1, 0), 2},
      {"no image, no fill", LAMP_SHAPE_IMAGE, Entry(BACKGROUND_NO_FILL, 0, 0), 1},
      {"image id without an image", LAMP_SHAPE_IMAGE, Entry(BACKGROUND_NO_FILL, 0, 90), 1},
      {"filled rectangle", LAMP_SHAPE_RECT, Entry(0, 1, cover), 2},
      {"unfilled ellipse", LAMP_SHAPE_ELLIPSE, Entry(BACKGROUND_NO_FILL, 0, cover), 1},
  };
  for (const Case& c : cases) {
    std::vector<BackgroundBlock> table = {c.entry};
    LampPart* lamp = Lamp(Record(6, 6, 4, &table, c.shape));
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->GetRedrawMode(), c.expected) << c.what;
    // SetState and the setters invalidate with that mode.
    lamp->SetBorderStyle(3);
    lamp->SetBorderStyle(0);
    ASSERT_FALSE(parent_->invalidations.empty());
    EXPECT_EQ(parent_->invalidations.back().mode, c.expected) << c.what;
    // Each case builds a fresh lamp with the same id, so the old one is discarded first.
    Discard(lamp);
  }
}

TEST_F(LampPartTest, ShapeKindChangesInvalidateByTheNewShape) {
  const uint16_t cover = AddImage(Solid(6, 4, 1));
  std::vector<BackgroundBlock> table = {Entry(BACKGROUND_NO_FILL, 0, cover)};
  LampPart* lamp = Lamp(Record(7, 6, 4, &table, LAMP_SHAPE_RECT));
  ASSERT_NE(lamp, nullptr);
  // Setting the shape the lamp already has records no invalidation.
  lamp->SetShapeKind(LAMP_SHAPE_RECT);
  EXPECT_TRUE(parent_->invalidations.empty());
  // Rect to image over the covering image: the new shape's mode matches the "image exactly
  // covering" case above.
  lamp->SetShapeKind(LAMP_SHAPE_IMAGE);
  ASSERT_FALSE(parent_->invalidations.empty());
  EXPECT_EQ(parent_->invalidations.back().mode, INVALIDATE_FOREGROUND);
  // An ellipse always lets the background through its corners.
  lamp->SetShapeKind(LAMP_SHAPE_ELLIPSE);
  EXPECT_EQ(parent_->invalidations.back().mode, INVALIDATE_FULL);
}

TEST_F(LampPartTest, ChangeRedrawModeComparesTwoAppearances) {
  struct Case {
    uint16_t firstId;
    int16_t firstPattern;
    uint16_t secondId;
    int16_t secondPattern;
    uint16_t expected;
  };
  // Across these five cases: ending on pattern -1 after any change gives 1; ending on pattern 0 or
  // 3, or no change at all, gives 2.
  const Case cases[] = {
      {1, -1, 1, -1, 2}, {1, 0, 1, -1, 1}, {1, -1, 2, -1, 1}, {1, -1, 2, 0, 2}, {1, 0, 2, 3, 2},
  };
  // A default-constructed lamp with no record or parent is enough for this comparison.
  LampPart lamp;
  for (const Case& c : cases) {
    EXPECT_EQ(lamp.ChangeRedrawMode(c.firstId, &c.firstPattern, c.secondId, &c.secondPattern),
              c.expected)
        << c.firstId << "," << c.firstPattern << " -> " << c.secondId << "," << c.secondPattern;
  }
}

TEST_F(LampPartTest, StateCountKeepsPaletteIdsAndAddsZeros) {
  std::vector<BackgroundBlock> table(6, Entry(FILL_SOLID_FOREGROUND, 1, 0));
  const uint16_t ids[] = {11, 12, 13, 14, 15, 16};
  LampPartRecord r = Record(8, 8, 6, &table, LAMP_SHAPE_RECT);
  r.paletteIds = ids;
  LampPart* lamp = Lamp(r);
  ASSERT_NE(lamp, nullptr);
  auto palette = [lamp] {
    std::vector<uint16_t> out;
    // Reads two states past the count of 6; those read 0.
    for (int n = 0; n < 8; ++n) {
      out.push_back(lamp->GetStatePalette(static_cast<uint8_t>(n)));
    }
    return out;
  };
  EXPECT_EQ(palette(), (std::vector<uint16_t>{11, 12, 13, 14, 15, 16, 0, 0}));
  EXPECT_NE(static_cast<const void*>(lamp->paletteIds), static_cast<const void*>(ids))
      << "copied";
  lamp->SetState(5);
  parent_->Forget();
  // Shrinking to 3 zeroes ids 3 to 5. The current state 5 is kept even though it is now above the
  // count, and nothing is invalidated.
  lamp->SetStateCount(3);
  EXPECT_EQ(palette(), (std::vector<uint16_t>{11, 12, 13, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lamp->GetState(), 5) << "the current state is not moved";
  EXPECT_TRUE(parent_->invalidations.empty());
  // Growing back does not restore ids 14 to 16; the new slots stay 0.
  lamp->SetStateCount(6);
  EXPECT_EQ(palette(), (std::vector<uint16_t>{11, 12, 13, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lamp->GetStateTable(), table.data()) << "the table is not touched";

  // SetStatePalette within the count; the current state invalidates.
  lamp->SetStatePalette(4, 40);
  lamp->SetStatePalette(6, 60);
  EXPECT_TRUE(parent_->invalidations.empty());
  // State 5 is current, so exactly one invalidation.
  lamp->SetStatePalette(5, 50);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(palette(), (std::vector<uint16_t>{11, 12, 13, 0, 40, 50, 0, 0}));
  lamp->SetStateCount(0);
  EXPECT_EQ(lamp->paletteIds, nullptr) << "no ids is no buffer";
  EXPECT_EQ(lamp->GetStatePalette(0), 0);
}

TEST_F(LampPartTest, StatesAboveTheTableDrawNothingAndCopyAsNoFill) {
  // Exactly two entries on the heap: a read past them is caught.
  auto table = std::make_unique<BackgroundBlock[]>(2);
  table[0] = Entry(FILL_SOLID_FOREGROUND, 3, 0);
  table[1] = Entry(FILL_SOLID_FOREGROUND, 4, 7);
  LampPartRecord r = Record(9, 8, 6, nullptr, LAMP_SHAPE_RECT);
  r.stateCount = 2;
  r.stateTable = table.get();
  r.captionId = 1;
  LampPart* lamp = Lamp(r);
  ASSERT_NE(lamp, nullptr);
  // Count 5 over a 2-entry table: states 2 to 4 have no entry, so they redraw fully and draw
  // neither a body nor the caption.
  lamp->SetStateCount(5);
  lamp->SetState(4);
  EXPECT_EQ(lamp->GetState(), 4);
  EXPECT_EQ(lamp->GetRedrawMode(), INVALIDATE_FULL);
  canvas_.Clear();
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.Inked(), 0) << "no body, no caption";
  lamp->SetState(1);
  lamp->Draw(canvas_.canvas);
  EXPECT_GT(canvas_.Inked(), 0) << "a state with an entry still draws";

  LampPart* record = UpdateRecord();
  ASSERT_NE(record, nullptr);
  // CopyTo answers 1 and gives the record a 5-entry table in pool 8. The two real entries are
  // copied; the missing ones become no-fill with image id 0.
  ASSERT_EQ(lamp->CopyTo(*record), 1u);
  ASSERT_EQ(record->GetStateCount(), 5);
  ASSERT_NE(record->stateTable, nullptr);
  EXPECT_TRUE(InPool(record->stateTable, 8));
  EXPECT_EQ(record->stateTable[1].foreground, 4u);
  EXPECT_EQ(record->stateTable[1].imageId, 7);
  for (int n = 2; n < 5; ++n) {
    EXPECT_EQ(record->stateTable[n].fillPattern, BACKGROUND_NO_FILL) << "state " << n;
    EXPECT_EQ(record->stateTable[n].imageId, 0) << "state " << n;
  }
  EXPECT_EQ(record->GetState(), 1);

  // A copy holds what it announces: the target reads all five.
  LampPart* target = Make<LampPart>();
  ASSERT_NE(target, nullptr);
  // The record is released before the target reads entry 4, so the entries the target reads must
  // be its own copy.
  ASSERT_EQ(target->Assign(*record), 1u);
  Release(record);
  target->SetState(4);
  EXPECT_EQ(target->GetRedrawMode(), INVALIDATE_FULL);
  EXPECT_EQ(target->stateTable[4].fillPattern, BACKGROUND_NO_FILL);
  Discard(target);
}

TEST_F(LampPartTest, NullTableAndBadIdsDrawAsNone) {
  LampPartRecord r = Record(10, 8, 6, nullptr);
  // Four states but no table: every state draws as no entry, and the caption is not drawn either.
  r.stateCount = 4;  // but no table
  const uint16_t ids[] = {0, 0, 0, 50};  // no change palette 50
  r.paletteIds = ids;
  r.captionId = 1;
  LampPart* lamp = Lamp(r);
  ASSERT_NE(lamp, nullptr);
  lamp->SetState(3);
  EXPECT_EQ(lamp->GetRedrawMode(), INVALIDATE_FULL);
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.Inked(), 0);

  // An image id naming nothing and an image of width 0.
  const uint16_t empty = AddImage(Solid(1, 1, 6));
  tables_.images[empty - 1].width = 0;
  std::vector<BackgroundBlock> table = {
      Entry(BACKGROUND_NO_FILL, 0, 200), Entry(BACKGROUND_NO_FILL, 0, empty),
      Entry(BACKGROUND_NO_FILL, 0, 0), Entry(BACKGROUND_NO_FILL, 0, 0)};
  // The new table has 4 entries, matching the count of 4 set above.
  lamp->SetStateTable(table.data());
  // States 0 and 1 both draw only the caption in ink 5: the bad image id and the zero-width image
  // add nothing.
  for (uint8_t state : {uint8_t{0}, uint8_t{1}}) {
    lamp->SetState(state);
    canvas_.Clear();
    lamp->Draw(canvas_.canvas);
    EXPECT_EQ(Top(2, 8), (Rows{"5....5..", "55555555"})) << "only the caption, state "
                                                         << int(state);
  }
}

TEST_F(LampPartTest, StateImagesOnlyBelowThirtyTwoAndRegistered) {
  const uint16_t project = AddImage(Solid(8, 6, 2));
  // 40 entries, all showing the project image with pixel value 2.
  std::vector<BackgroundBlock> table(40, Entry(BACKGROUND_NO_FILL, 0, project));
  LampPart* lamp = Lamp(Record(11, 8, 6, &table));
  ASSERT_NE(lamp, nullptr);
  ImageRef first = KeptImage(Solid(8, 6, 4));
  ImageRef second = KeptImage(Solid(8, 6, 6));

  // State 40 is not below 32. It is refused, answers null and registers nothing.
  EXPECT_EQ(lamp->SetStateImage(40, first), nullptr);
  EXPECT_TRUE(parent_->invalidations.empty());
  EXPECT_EQ(DynamicImageGet(1), nullptr) << "nothing registered";

  // Answers the state's previous image, null the first time. The image is registered in the
  // dynamic table and its id is kept in dynamicImageIds.
  EXPECT_EQ(lamp->SetStateImage(0, first), nullptr);
  const uint16_t firstId = lamp->dynamicImageIds[0];
  ASSERT_NE(firstId, 0);
  ASSERT_NE(DynamicImageGet(firstId), nullptr);
  EXPECT_EQ(*DynamicImageGet(firstId), *first);
  EXPECT_EQ(parent_->invalidations.size(), 1u) << "the current state";
  canvas_.Clear();
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(3, 3), 4) << "the run-time image replaces the project image";

  // Replacing answers the old image and takes the old entry out of the table.
  EXPECT_EQ(lamp->SetStateImage(0, second), first);
  ASSERT_NE(DynamicImageGet(lamp->dynamicImageIds[0]), nullptr);
  EXPECT_EQ(*DynamicImageGet(lamp->dynamicImageIds[0]), *second)
      << "the old entry left the table, the new one took the first free one";
  // Clearing with null answers the last image and sets the id back to 0, so the project image
  // draws again.
  EXPECT_EQ(lamp->SetStateImage(0, nullptr), second);
  EXPECT_EQ(lamp->dynamicImageIds[0], 0);
  canvas_.Clear();
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(3, 3), 2) << "the project image again";

  // Another state: no invalidation; Destroy takes its entry out of the table.
  parent_->Forget();
  // 31 is the highest state accepted. It is not current, so nothing is invalidated.
  EXPECT_EQ(lamp->SetStateImage(31, first), nullptr);
  EXPECT_TRUE(parent_->invalidations.empty());
  const uint16_t lastId = lamp->dynamicImageIds[31];
  ASSERT_NE(DynamicImageGet(lastId), nullptr);
  Discard(lamp);
  EXPECT_EQ(DynamicImageGet(lastId), nullptr);
  EXPECT_EQ(kept_.front().width, 8) << "the caller's image is not freed";
}

TEST_F(LampPartTest, CopyToLeavesImagesNullAndCopiesTheIds) {
  std::vector<BackgroundBlock> table(3, Entry(BACKGROUND_NO_FILL, 0, 0));
  LampPart* lamp = Lamp(Record(12, 8, 6, &table));
  ASSERT_NE(lamp, nullptr);
  lamp->SetStateImage(0, KeptImage(Solid(2, 2, 4)));
  lamp->SetStateImage(2, KeptImage(Solid(2, 2, 5)));
  // A stray id, not one this lamp registered.
  lamp->dynamicImageIds[31] = 77;  // as an id copied earlier would stand
  LampPart* record = UpdateRecord();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(lamp->CopyTo(*record), 1u);
  // The record gets null image pointers and a verbatim copy of every id, including the stray 77.
  for (int n = 0; n < LAMP_MAX_STATES; ++n) {
    EXPECT_EQ(record->stateImages[n], nullptr) << "state " << n;
    EXPECT_EQ(record->dynamicImageIds[n], lamp->dynamicImageIds[n]) << "state " << n;
  }
  EXPECT_NE(record->dynamicImageIds[0], 0);
  Release(record);
  // Cleared before Discard, so the lamp's ids are only the ones SetStateImage registered.
  lamp->dynamicImageIds[31] = 0;
  const uint16_t id0 = lamp->dynamicImageIds[0];
  Discard(lamp);
  EXPECT_EQ(DynamicImageGet(id0), nullptr);
}

TEST_F(LampPartTest, AssignTakesImagesOutOfTheTableAndFreesThemOnce) {
  std::vector<BackgroundBlock> table(3, Entry(BACKGROUND_NO_FILL, 0, 0));
  LampPart* lamp = Lamp(Record(13, 8, 6, &table));
  ASSERT_NE(lamp, nullptr);
  LampPart* source = Make<LampPart>();
  ASSERT_NE(source, nullptr);
  // The source is built but never attached; it is destroyed and freed by hand at the end.
  const LampPartRecord sourceRecord = Record(13, 8, 6, &table);
  ASSERT_EQ(source->SetAttributes(&sourceRecord), 1u);

  // A received image under entry 5 of the table, as the client's reader leaves it.
  ImageRef received = HeapImage(Solid(8, 6, 3));
  // Ids 1 to 4 are taken here, so the received image registers as 5.
  for (uint16_t n = 1; n < 5; ++n) {
    DynamicImageRegister(KeptImage(Solid(1, 1, 1)));
  }
  ASSERT_EQ(DynamicImageRegister(received), 5);
  source->dynamicImageIds[0] = 5;
  // 101 is above anything registered, so there is no entry to take.
  source->dynamicImageIds[1] = 101;  // above the table: nothing to take
  // Assign finds id 5 in the table, takes the entry out and copies the image into a holder the
  // lamp owns. The id stays, so the lamp draws value 3 from its own copy.
  ASSERT_EQ(lamp->Assign(*source), 1u);
  EXPECT_EQ(lamp->imageHolders[0], LAMP_IMAGE_OWNED);
  ASSERT_NE(lamp->stateImages[0], nullptr);
  EXPECT_NE(lamp->stateImages[0], received) << "a holder of the lamp's own";
  EXPECT_EQ(*lamp->stateImages[0], *received);
  EXPECT_EQ(DynamicImageGet(5), nullptr) << "the entry left the table";
  EXPECT_EQ(lamp->dynamicImageIds[0], 5) << "the id stays";
  EXPECT_EQ(lamp->stateImages[1], nullptr);
  EXPECT_EQ(lamp->dynamicImageIds[1], 101);
  canvas_.Clear();
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(3, 3), 3);

  // The id again, now naming nothing: the owned image stays.
  ASSERT_EQ(lamp->Assign(*source), 1u);
  EXPECT_EQ(lamp->imageHolders[0], LAMP_IMAGE_OWNED);
  // Another image under another entry replaces (and frees) the owned one.
  ImageRef next = HeapImage(Solid(8, 6, 9));
  const uint16_t nextId = DynamicImageRegister(next);
  source->dynamicImageIds[0] = nextId;
  // The new entry is taken over the same way, and the previous owned image is freed.
  ASSERT_EQ(lamp->Assign(*source), 1u);
  EXPECT_EQ(*lamp->stateImages[0], *next);
  // An owned slot's id is not the lamp's entry: a new registration there stays.
  ImageRef other = KeptImage(Solid(1, 1, 1));
  // Taking the entry out freed nextId, so the next registration reuses it.
  ASSERT_EQ(DynamicImageRegister(other), nextId);
  // SetStateImage on an owned slot frees it and answers null.
  EXPECT_EQ(lamp->SetStateImage(0, nullptr), nullptr);
  EXPECT_EQ(lamp->stateImages[0], nullptr);
  EXPECT_NE(DynamicImageGet(nextId), nullptr);

  // Id 0 frees an owned image.
  ImageRef last = HeapImage(Solid(8, 6, 10));
  source->dynamicImageIds[0] = DynamicImageRegister(last);
  ASSERT_EQ(lamp->Assign(*source), 1u);
  EXPECT_EQ(lamp->imageHolders[0], LAMP_IMAGE_OWNED);
  // Id 0 frees the owned image and clears the holder.
  source->dynamicImageIds[0] = 0;
  ASSERT_EQ(lamp->Assign(*source), 1u);
  EXPECT_EQ(lamp->stateImages[0], nullptr);
  EXPECT_EQ(lamp->imageHolders[0], LAMP_IMAGE_NONE);

  // Destroy frees what it owns and leaves the entry of the owned slot's id alone.
  DynamicImageRemove(nextId);
  source->dynamicImageIds[0] = DynamicImageRegister(HeapImage(Solid(2, 2, 11)));
  source->dynamicImageIds[1] = 0;
  ASSERT_EQ(lamp->Assign(*source), 1u);
  const uint16_t ownedId = lamp->dynamicImageIds[0];
  ImageRef stranger = KeptImage(Solid(1, 1, 1));
  // The entry the lamp took is free again, so the stranger registers under the lamp's owned id;
  // the Discard below leaves it in place.
  ASSERT_EQ(DynamicImageRegister(stranger), ownedId);
  Discard(lamp);
  EXPECT_NE(DynamicImageGet(ownedId), nullptr);
  // The source's id still equals the stranger's entry; it is zeroed before the source is destroyed
  // and freed.
  source->dynamicImageIds[0] = 0;
  source->Destroy();
  GuiObject_Free(source);
}

TEST_F(LampPartTest, ChangePaletteOfTheCurrentStateMapsPixelsAndIsCleared) {
  // A five-entry look-up; only 3 maps to something other than itself.
  const uint8_t map[] = {0, 1, 2, 7, 4};  // 3 -> 7
  tables_.changePalettes = {ChangePaletteRecord{0, 5, map}};
  tables_.SetChangePaletteCount(1);
  const uint16_t image = AddImage(Solid(8, 6, 3));
  std::vector<BackgroundBlock> table(2, Entry(BACKGROUND_NO_FILL, 0, image));
  // State 0 has no change palette; state 1 uses palette 1, the single entry above.
  const uint16_t ids[] = {0, 1};
  LampPartRecord r = Record(14, 8, 6, &table);
  r.paletteIds = ids;
  LampPart* lamp = Lamp(r);
  ASSERT_NE(lamp, nullptr);
  struct Case {
    uint8_t state;
    uint8_t shape;
    uint8_t pixel;
  };
  // Palette id 0 leaves pixel 3 as drawn; palette 1 maps it to 7. Shape 3 draws no body, so the
  // pixel stays 0. In all three cases the context's look-up is null after Draw.
  const Case cases[] = {
      {0, LAMP_SHAPE_IMAGE, 3},
      {1, LAMP_SHAPE_IMAGE, 7},
      {1, 3, 0},  // no body: the look-up is still cleared
  };
  for (const Case& c : cases) {
    lamp->SetState(c.state);
    lamp->SetShapeKind(c.shape);
    canvas_.Clear();
    lamp->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.At(2, 2), c.pixel) << "state " << int(c.state);
    EXPECT_EQ(canvas_.dc->colorLut, nullptr) << "state " << int(c.state);
  }
  // A look-up left on the context by someone else is not drawn through.
  lamp->SetShapeKind(LAMP_SHAPE_IMAGE);
  lamp->SetState(0);
  // A look-up set on the context before Draw: state 0 still draws 3, not 7.
  DcSetColorLut(canvas_.dc, &tables_.changePalettes[0]);
  canvas_.Clear();
  lamp->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(2, 2), 3);
}

TEST_F(LampPartTest, RecordsAreReadAndWrittenWithoutTheirBlocks) {
  std::vector<BackgroundBlock> table(3, Entry(0, 1, 0));
  LampPartRecord r = Record(15, 20, 10, &table, LAMP_SHAPE_ELLIPSE);
  r.x = 4;
  r.captionId = 1;
  r.fontId = 0;
  r.borderStyleId = 2;
  r.captionLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{1, 2, 0xABCDEF};
  // Built without being adopted, so the blink-list check below sees the effect of Adopt alone.
  LampPart* lamp = Build<LampPart>(r);
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->GetState(), 0);
  EXPECT_EQ(lamp->GetStateCount(), 3);
  // The record has no ids, yet the lamp holds a zeroed buffer of them.
  EXPECT_EQ(lamp->GetStatePalette(2), 0) << "a record without ids gives zeroed ones";
  EXPECT_NE(lamp->paletteIds, nullptr);
  EXPECT_EQ(lamp->scroll.startDelay, 100u);
  EXPECT_EQ(lamp->blink.color, 0xABCDEFu);

  // Markers in out's scroll, blink and paletteIds: GetAttributes leaves all three untouched while
  // filling the other fields.
  LampPartRecord out{};
  out.scroll.step = 77;
  out.blink.color = 0x55;
  const uint16_t marker = 9;
  out.paletteIds = &marker;
  lamp->GetAttributes(&out);
  EXPECT_EQ(out.id, 15);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.captionId, 1);
  EXPECT_EQ(out.borderStyleId, 2);
  EXPECT_EQ(out.shapeKind, LAMP_SHAPE_ELLIPSE);
  EXPECT_EQ(out.stateCount, 3);
  EXPECT_EQ(out.stateTable, table.data());
  EXPECT_EQ(testsupport::DescribeLayout(out.captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(out.paletteIds, &marker);
  EXPECT_EQ(out.scroll.step, 77);
  EXPECT_EQ(out.blink.color, 0x55u);

  // The record's blink block has on set to 1; adopting puts the lamp on the parent's blink list,
  // and Discard takes it off.
  Adopt(lamp);
  EXPECT_EQ(parent_->blinkList, lamp);
  Discard(lamp);
  EXPECT_EQ(parent_->blinkList, nullptr);

  // The refused record leaves every free pool size as it was before.
  const PoolSizes before = FreeSizes();
  LampPartRecord high = Record(16, 8, 6, &table);
  high.layer = 17;
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(LampPartTest, CopiesGoOnlyToLamps) {
  std::vector<BackgroundBlock> table(2, Entry(0, 1, 0));
  LampPart* lamp = Lamp(Record(17, 8, 6, &table));
  ASSERT_NE(lamp, nullptr);
  // An immediately invoked lambda builds the header of a part that is not a lamp.
  auto* blank = Build<GuiObject>([] {
    ObjectRecordHeader h{};
    h.type = TYPE_BLANK_PART;
    h.id = 55;
    return h;
  }());
  ASSERT_NE(blank, nullptr);
  // Both directions answer 0 and change neither id.
  EXPECT_EQ(lamp->CopyTo(*blank), 0u);
  EXPECT_EQ(lamp->Assign(*blank), 0u);
  EXPECT_EQ(blank->id, 55);
  EXPECT_EQ(lamp->id, 17);
  GuiObject_Free(blank);
}

TEST_F(LampPartTest, ConstructorValuesAndRoundTrip) {
  ExpectConstructorValues<LampPart>(&LampPart_Create, [](const LampPart& p) {
    // Covers every field, including each of the 32 states' image presence, id and holder, so the
    // constructor check sees them all.
    std::string out = testsupport::DescribePart(p) +
                      " layout=" + testsupport::DescribeLayout(p.captionLayout) +
                      " caption=" + std::to_string(p.captionId) +
                      " font=" + std::to_string(p.fontId) +
                      " border=" + std::to_string(p.borderStyleId) +
                      " shape=" + std::to_string(p.shapeKind) +
                      " count=" + std::to_string(p.stateCount) +
                      " state=" + std::to_string(p.currentState) +
                      " table=" + std::to_string(p.stateTable != nullptr) +
                      " ids=" + std::to_string(p.paletteIds != nullptr) +
                      " entries=" + std::to_string(p.tableEntries) +
                      " owned=" + std::to_string(p.tableOwned);
    for (int n = 0; n < LAMP_MAX_STATES; ++n) {
      out += " " + std::to_string(p.stateImages[n] != nullptr) + "/" +
             std::to_string(p.dynamicImageIds[n]) + "/" + std::to_string(p.imageHolders[n]);
    }
    return out;
  });

  // Entry 2 has foreground 6 and palette id 6, which readTarget checks in the copy.
  std::vector<BackgroundBlock> table = {Entry(0, 1, 2), Entry(BACKGROUND_NO_FILL, 0, 3),
                                        Entry(5, 6, 0)};
  const uint16_t ids[] = {4, 5, 6};
  ImageRef first = HeapImage(Solid(2, 2, 4));
  ImageRef second = HeapImage(Solid(3, 3, 5));
  RoundTripSteps<LampPart> steps;
  steps.adopt = true;
  steps.configure = [&](LampPart& p) {
    LampPartRecord r = Record(21, 40, 12, &table, LAMP_SHAPE_IMAGE);
    r.x = 2;
    r.paletteIds = ids;
    r.captionId = 1;
    r.borderStyleId = 1;
    r.captionLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    r.flags |= LAMP_FLAG_IMAGE_RIGHT;
    ASSERT_EQ(p.SetAttributes(&r), 1u);
    // Four states over a 3-entry table, then an image at state 0 and one at state 3, the state
    // above the table.
    p.SetStateCount(4);  // one state above the table
    p.SetState(2);
    p.SetStateImage(0, first);
    p.SetStateImage(3, second);
  };
  // The copy's table and ids are its own: four table entries, the added fourth one no-fill, and
  // the same ids as the source.
  steps.compare = [](const LampPart& from, const LampPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.flags & LAMP_FLAG_IMAGE_HORIZONTAL, LAMP_FLAG_IMAGE_RIGHT) << stage;
    EXPECT_EQ(to.captionId, from.captionId) << stage;
    EXPECT_EQ(to.borderStyleId, from.borderStyleId) << stage;
    EXPECT_EQ(to.shapeKind, from.shapeKind) << stage;
    EXPECT_EQ(to.currentState, 2) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.captionLayout),
              testsupport::DescribeLayout(from.captionLayout))
        << stage;
    ASSERT_EQ(to.stateCount, 4) << stage;
    ASSERT_NE(to.stateTable, nullptr) << stage;
    ASSERT_NE(to.stateTable, from.stateTable) << stage;
    EXPECT_EQ(to.tableEntries, 4) << stage;
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(to.stateTable[n].fillPattern, from.stateTable[n].fillPattern) << stage;
      EXPECT_EQ(to.stateTable[n].imageId, from.stateTable[n].imageId) << stage;
    }
    EXPECT_EQ(to.stateTable[3].fillPattern, BACKGROUND_NO_FILL) << stage;
    ASSERT_NE(to.paletteIds, nullptr) << stage;
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(to.paletteIds[n], from.paletteIds[n]) << stage;
    }
    for (int n = 0; n < LAMP_MAX_STATES; ++n) {
      EXPECT_EQ(to.dynamicImageIds[n], from.dynamicImageIds[n]) << stage << " state " << n;
    }
    // State 3 has no table entry but still received a registered image id.
    EXPECT_NE(to.dynamicImageIds[3], 0) << stage;
  };
  steps.release = PartTypeFind(TYPE_LAMP_PART)->releaseRecord;
  steps.readTarget = [&](const LampPart& target) {
    // The target's table and ids are in pool 5.
    EXPECT_TRUE(InPool(target.stateTable, 5));
    EXPECT_TRUE(InPool(target.paletteIds, 5));
    EXPECT_EQ(target.stateTable[2].foreground, 6u);
    EXPECT_EQ(target.paletteIds[2], 6);
    // The fourth palette id is the zero that SetStateCount(4) added.
    EXPECT_EQ(target.paletteIds[3], 0);
    // The images the source registered, now held by the target.
    ASSERT_EQ(target.imageHolders[0], LAMP_IMAGE_OWNED);
    ASSERT_EQ(target.imageHolders[3], LAMP_IMAGE_OWNED);
    EXPECT_EQ((*target.stateImages[0])->width, 2);
    EXPECT_EQ((*target.stateImages[3])->width, 3);
    EXPECT_EQ(target.stateImages[1], nullptr);
  };
  RoundTrip(steps);
}

}  // namespace
