// ImageTextPart: cells laid out from the images' sizes, the crossed placeholder, the
// redraws of SetText / SetTable / SetCapacity, GetText, copies between capacities, bad
// records and the round trip. Project images: 1 is 16 x 10, 2 is 24 x 12, 3 is 0 x 8;
// table 1 maps '1' -> 1, '2' -> 2, 'z' -> 3 and 'x' -> 9 (an id without an image).
#include "engine/parts/image_text_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// x and y stay 0 from the value-initialized record, so cells are compared in part coordinates.
ImageTextPartRecord Record(uint16_t id, int w, int h, uint16_t table, uint16_t capacity) {
  ImageTextPartRecord r{};
  r.type = TYPE_IMAGE_TEXT_PART;
  r.id = id;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.tableId = table;
  r.capacity = capacity;
  return r;
}

std::string Describe(const Rect& r) { return testsupport::DescribeRect(r); }

// One text per capacity slot. With no cell buffer, as at capacity 0 or after a failed allocation,
// the vector is empty.
std::vector<std::string> Cells(const ImageTextPart& p) {
  std::vector<std::string> out;
  for (uint16_t i = 0; p.cells != nullptr && i < p.capacity; ++i) {
    out.push_back(Describe(p.cells[i]));
  }
  return out;
}

std::u16string Text(const ImageTextPart& p) {
  // A missing text buffer counts as the empty text.
  return p.text != nullptr ? std::u16string(p.text) : std::u16string();
}

class ImageTextPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Images 1 to 3 sit at indices 0 to 2. Image 3 is 0 wide.
    tables_.images.resize(3);
    tables_.images[0].type = 3;
    tables_.images[0].width = 16;
    tables_.images[0].height = 10;
    tables_.images[1].type = 3;
    tables_.images[1].width = 24;
    tables_.images[1].height = 12;
    tables_.images[2].type = 3;
    tables_.images[2].width = 0;
    tables_.images[2].height = 8;
    // Slots after the fourth stay zero. The array is pushed as the only table.
    std::array<NumBmpPair, NUM_BMP_PAIRS> table{};
    table[0] = {u'1', 1};
    table[1] = {u'2', 2};
    table[2] = {u'z', 3};
    table[3] = {u'x', 9};
    tables_.numBmps.push_back(table);
  }

  ImageTextPart* Part(const ImageTextPartRecord& r) {
    ImageTextPart* part = Adopt(Build<ImageTextPart>(r));
    EXPECT_NE(part, nullptr);
    // Forget clears what building and adoption invalidated, so a test sees only the redraws of its
    // own calls.
    parent_->Forget();
    return part;
  }

  // The invalidations the parent saw since the last Forget, as "rect mode".
  std::vector<std::string> Invalidations() const {
    std::vector<std::string> out;
    // Each entry is the invalidated rectangle and its mode, in the order the parent received them.
    for (const auto& i : parent_->invalidations) {
      out.push_back(Describe(i.rect) + " mode " + std::to_string(i.mode));
    }
    return out;
  }
};

TEST_F(ImageTextPartTest, CellsStandSideBySideAtTheImagesSizes) {
  struct Case {
    const char* name;
    uint16_t table;
    const char16_t* text;
    std::vector<Rect> cells;  // capacity 4
  };
  const Rect none{0, 0, 0, 0};
  const std::vector<Case> cases = {
      {"character without image: h/2 x h", 1, u"3", {{0, 0, 19, 39}, none, none, none}},
      {"images 16 and 24 wide", 1, u"12", {{0, 0, 15, 9}, {16, 0, 39, 11}, none, none}},
      {"mapped id without an image record", 1, u"x1", {{0, 0, 19, 39}, {20, 0, 35, 9}, none, none}},
      // A 0-wide image takes no room: its cell is the corner-ordered {x - 1 .. x}.
      {"image of width 0", 1, u"z1", {{-1, 0, 0, 7}, {0, 0, 15, 9}, none, none}},
      {"table id without a table", 7, u"12", {{0, 0, 19, 39}, {20, 0, 39, 39}, none, none}},
      {"text cut at the capacity", 1, u"121212",
       {{0, 0, 15, 9}, {16, 0, 39, 11}, {40, 0, 55, 9}, {56, 0, 79, 11}}},
  };
  // Each case builds a fresh 90 by 40 part with capacity 4.
  for (const Case& c : cases) {
    ImageTextPart* part = Part(Record(1, 90, 40, c.table, 4));
    ASSERT_NE(part, nullptr) << c.name;
    EXPECT_EQ(part->SetText(c.text), 1u) << c.name;
    std::vector<std::string> expected;
    for (const Rect& r : c.cells) {
      expected.push_back(Describe(r));
    }
    EXPECT_EQ(Cells(*part), expected) << c.name;
    // The stored text is cut to the capacity: "121212" becomes "1212".
    EXPECT_EQ(Text(*part), std::u16string(c.text).substr(0, 4)) << c.name;
    Discard(part);
  }
}

TEST_F(ImageTextPartTest, ACharacterWithoutImageIsACrossedBoxHalfAsWideAsHigh) {
  ImageTextPart* part = Part(Record(2, 60, 40, 1, 4));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"3"), 1u);
  canvas_.Clear(7);
  part->Draw(canvas_.canvas);
  // Black outline and diagonals (pen 0), filled with the background value 1.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(canvas_.At(i, 0), 0) << "top " << i;
    EXPECT_EQ(canvas_.At(i, 39), 0) << "bottom " << i;
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(canvas_.At(0, i), 0) << "left " << i;
    EXPECT_EQ(canvas_.At(19, i), 0) << "right " << i;
  }
  // Inside the cell but away from both diagonals.
  EXPECT_EQ(canvas_.At(10, 5), 1) << "between the diagonals";
  EXPECT_EQ(canvas_.At(2, 20), 1) << "between the diagonals";
  // Each row holds a pixel of both diagonals within one pixel of the exact line.
  auto nearLine = [this](int y, int exact) {
    for (int x = std::max(0, exact - 1); x <= std::min(19, exact + 1); ++x) {
      if (canvas_.At(x, y) == 0) {
        return true;
      }
    }
    return false;
  };
  for (int y = 1; y < 39; ++y) {
    // For row 20: (380 + 19) / 39 = 10. So columns 9 to 11 are searched for the falling diagonal
    // and 8 to 10 for the rising one.
    const int along = (y * 19 + 19) / 39;
    EXPECT_TRUE(nearLine(y, along)) << "falling diagonal, row " << y;
    EXPECT_TRUE(nearLine(y, 19 - along)) << "rising diagonal, row " << y;
  }
  for (int y = 0; y < 40; ++y) {
    // Everything right of the cell must keep the cleared value 7.
    for (int x = 20; x < PartHarness::kCanvasWidth; ++x) {
      ASSERT_EQ(canvas_.At(x, y), 7) << "nothing beside the cell, at " << x << "," << y;
    }
  }
  Discard(part);
}

TEST_F(ImageTextPartTest, APlaceholderCutByTheVisibleAreaIsNotDrawn) {
  struct Case {
    const char* name;
    int width;
    int height;
    Rect clip;
  };
  // The cell is 20 x 40; each case leaves its right or bottom edge outside.
  const std::vector<Case> cases = {
      {"part narrower than the cell", 15, 40, {0, 0, 95, 39}},
      {"clip short of the right edge", 60, 40, {0, 0, 18, 39}},
      {"clip short of the bottom edge", 60, 40, {0, 0, 95, 38}},
  };
  for (const Case& c : cases) {
    ImageTextPart* part = Part(Record(3, c.width, c.height, 1, 4));
    ASSERT_NE(part, nullptr) << c.name;
    ASSERT_EQ(part->SetText(u"3"), 1u) << c.name;
    canvas_.Clear(7);
    DcSetClip(canvas_.dc, &c.clip);
    part->Draw(canvas_.canvas);
    // The clip is removed again right after drawing.
    DcSetClip(canvas_.dc, nullptr);
    int touched = 0;
    // Any pixel not 7 anywhere on the canvas counts as drawing.
    for (int y = 0; y < PartHarness::kCanvasHeight; ++y) {
      for (int x = 0; x < PartHarness::kCanvasWidth; ++x) {
        touched += canvas_.At(x, y) != 7 ? 1 : 0;
      }
    }
    EXPECT_EQ(touched, 0) << c.name;
    Discard(part);
  }
}

TEST_F(ImageTextPartTest, SetTextRedrawsByCellFromEmptyAndTheWholePartOtherwise) {
  struct Case {
    const char* name;
    const char16_t* before;  // null: the text stays empty
    uint8_t autoLayout;
    const char16_t* text;
    uint32_t answer;
    std::vector<std::string> invalidations;
  };
  // A 60 by 40 part covers columns 0 to 59 and rows 0 to 39.
  const std::string whole = Describe(Rect{0, 0, 59, 39}) + " mode 1";
  const std::vector<Case> cases = {
      {"from empty: one rectangle around the new cells", nullptr, 1, u"12", 1,
       {Describe(Rect{0, 0, 39, 11}) + " mode 1"}},
      {"from empty, auto-layout off: the whole part", nullptr, 0, u"12", 1, {whole}},
      {"from a text: the whole part", u"1", 1, u"12", 1, {whole}},
      {"the same text: nothing", u"12", 1, u"12", 1, {}},
      {"the same once cut at the capacity: nothing", u"1212", 1, u"121212", 1, {}},
      {"an empty text after a text: the whole part", u"12", 1, u"", 1, {whole}},
      {"a null text: refused", u"12", 1, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    ImageTextPart* part = Part(Record(4, 60, 40, 1, 4));
    ASSERT_NE(part, nullptr) << c.name;
    part->SetAutoLayout(c.autoLayout);
    if (c.before != nullptr) {
      part->SetText(c.before);
    }
    // Cleared after the first text, so only the call under test is counted.
    parent_->Forget();
    EXPECT_EQ(part->SetText(c.text), c.answer) << c.name;
    EXPECT_EQ(Invalidations(), c.invalidations) << c.name;
    Discard(part);
  }
}

TEST_F(ImageTextPartTest, CellsThatKeepTheirPlaceAreRedrawnOneByOne) {
  // An empty text whose cells still hold a layout (as a copy may bring): cell 0 stays,
  // cell 1 keeps its edges and grows, cell 2 moves and takes every later cell with it.
  ImageTextPart* part = Part(Record(5, 90, 40, 1, 4));
  ASSERT_NE(part, nullptr);
  part->cells[0] = Rect{0, 0, 15, 9};
  part->cells[1] = Rect{16, 0, 39, 5};
  part->cells[2] = Rect{50, 0, 60, 9};
  part->cells[3] = Rect{70, 0, 80, 30};
  parent_->Forget();
  // "121" lays out {0,0,15,9}, {16,0,39,11} and {40,0,55,9}. The unchanged cell 0 is still
  // invalidated on its own, and the grown cell 1 is invalidated at its new size.
  ASSERT_EQ(part->SetText(u"121"), 1u);
  // The third rectangle reaches 80,30, the far corner of the old cell 3, so it covers the old
  // places of every later cell.
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{
                                 Describe(Rect{0, 0, 15, 9}) + " mode 1",
                                 Describe(Rect{16, 0, 39, 11}) + " mode 1",
                                 Describe(Rect{0, 0, 80, 30}) + " mode 1",
                             }));
  Discard(part);
}

TEST_F(ImageTextPartTest, SetTableAndSetAutoLayoutRedraw) {
  const std::string whole = Describe(Rect{0, 0, 59, 39}) + " mode 1";
  ImageTextPart* part = Part(Record(6, 60, 40, 1, 4));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"12"), 1u);
  parent_->Forget();
  // Setting the table already in use still counts as a change and redraws.
  EXPECT_EQ(part->SetTable(1), 1u);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{whole}) << "the same table still redraws";

  parent_->Forget();
  EXPECT_EQ(part->SetTable(7), 1u);
  EXPECT_EQ(part->GetTable(), 7);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{whole});
  // With no table 7, the characters map to id 0 and fall back to placeholders: cell 1 is
  // {20,0,39,39}.
  EXPECT_EQ(part->imageIds[0], 0) << "a table id without a table maps nothing";
  EXPECT_EQ(Describe(part->cells[1]), Describe(Rect{20, 0, 39, 39}));

  parent_->Forget();
  // The value 2 is stored as 0.
  EXPECT_EQ(part->SetAutoLayout(2), 1u);
  EXPECT_EQ(part->autoLayout, 0);
  EXPECT_TRUE(parent_->invalidations.empty()) << "turning it off redraws nothing";
  EXPECT_EQ(part->SetAutoLayout(1), 1u);
  EXPECT_EQ(part->autoLayout, 1);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{whole});
  Discard(part);
}

TEST_F(ImageTextPartTest, SetCapacityKeepsTheHeadOfTheText) {
  ImageTextPart* part = Part(Record(7, 90, 40, 1, 6));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"12345"), 1u);
  struct Step {
    uint16_t capacity;
    std::u16string text;
    size_t cells;
  };
  // Going back up to 6 does not bring "45" back: the text stays "123", and there is one cell per
  // capacity slot.
  for (const Step& s : {Step{3, u"123", 3}, Step{6, u"123", 6}}) {
    parent_->Forget();
    part->SetCapacity(s.capacity);
    EXPECT_EQ(part->GetCapacity(), s.capacity);
    EXPECT_EQ(Text(*part), s.text) << s.capacity;
    EXPECT_EQ(Cells(*part).size(), s.cells);
    EXPECT_EQ(part->imageIds[1], 2) << "mapped again";
    // '3' has no entry in table 1, so its cell is a 20-wide placeholder after the 16- and 24-wide
    // images.
    EXPECT_EQ(Describe(part->cells[2]), Describe(Rect{40, 0, 59, 39})) << "laid out again";
    // Each capacity change invalidates the whole 90 by 40 part.
    EXPECT_EQ(Invalidations(), std::vector<std::string>{Describe(Rect{0, 0, 89, 39}) + " mode 1"});
  }
  Discard(part);
}

TEST_F(ImageTextPartTest, GetTextFillsTheGivenSize) {
  ImageTextPart* part = Part(Record(8, 60, 40, 1, 6));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"12345"), 1u);
  struct Case {
    int32_t size;
    uint32_t answer;
    std::u16string buffer;  // 9 units, 'Z' where the call must not write
  };
  const std::vector<Case> cases = {
      {3, 1, std::u16string(u"123") + u"ZZZZZZ"},
      {8, 1, std::u16string(u"12345\0\0\0", 8) + u"Z"},
      {5, 1, std::u16string(u"12345") + u"ZZZZ"},
      {0, 0, u"ZZZZZZZZZ"},
      {-1, 0, u"ZZZZZZZZZ"},
  };
  for (const Case& c : cases) {
    std::u16string buffer(9, u'Z');
    EXPECT_EQ(part->GetText(buffer.data(), c.size), c.answer) << c.size;
    EXPECT_EQ(buffer, c.buffer) << c.size;
  }
  EXPECT_EQ(part->GetText(nullptr, 4), 0u);
  Discard(part);
}

TEST_F(ImageTextPartTest, AssignFromAnotherCapacityLeavesRoomForAFullText) {
  struct Case {
    uint16_t target;
    uint16_t source;
  };
  // Every mix of a smaller, larger, zero and equal capacity on either side.
  for (const Case& c : {Case{2, 6}, Case{6, 2}, Case{0, 4}, Case{4, 0}, Case{3, 3}}) {
    ImageTextPart* target = Part(Record(9, 90, 40, 1, c.target));
    ImageTextPart* source = Part(Record(10, 90, 40, 1, c.source));
    ASSERT_NE(target, nullptr);
    ASSERT_NE(source, nullptr);
    target->SetText(u"21");
    // Eight characters, cut to whatever the source's capacity is.
    source->SetText(u"12121212");
    ASSERT_EQ(target->Assign(*source), 1u);
    // The target takes the source's capacity and not just its text.
    EXPECT_EQ(target->GetCapacity(), c.source);
    EXPECT_EQ(Text(*target), Text(*source));
    EXPECT_EQ(Cells(*target), Cells(*source));
    // A full text of the new capacity: the sanitizer sees any write past the buffer.
    EXPECT_EQ(target->SetText(u"2222222222"), 1u);
    // Ten characters are cut to the new capacity: six '2's for a source of 6, an empty text for 0.
    EXPECT_EQ(Text(*target), std::u16string(c.source, u'2'));
    EXPECT_EQ(Cells(*target).size(), c.source);
    Discard(source);
    Discard(target);
  }
}

TEST_F(ImageTextPartTest, BadRecordsAndFailedAllocationsShowNothing) {
  // The pools' free sizes before anything is built, compared at the end to prove every buffer was
  // returned.
  const PoolSizes before = FreeSizes();
  {
    // Capacity 0: a terminator only, no cells, no ids; every text is stored empty.
    ImageTextPart* part = Part(Record(11, 60, 40, 1, 0));
    ASSERT_NE(part, nullptr);
    EXPECT_NE(part->text, nullptr);
    EXPECT_EQ(part->cells, nullptr);
    EXPECT_EQ(part->imageIds, nullptr);
    // Accepted, but the text is stored empty, so nothing is invalidated.
    EXPECT_EQ(part->SetText(u"12"), 1u);
    EXPECT_TRUE(parent_->invalidations.empty());
    EXPECT_EQ(part->SetTable(1), 1u);
    canvas_.Clear(7);
    part->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.Inked(), kCanvasWidth * kCanvasHeight) << "nothing drawn over the 7s";
    Discard(part);
  }
  {
    // A capacity the pool cannot hold: no buffers, the new capacity kept.
    ImageTextPart* part = Part(Record(12, 60, 40, 1, 4));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->SetText(u"12"), 1u);
    // Both capacities are too large for the pool.
    for (uint16_t huge : {uint16_t{65535}, uint16_t{6000}}) {
      part->SetCapacity(huge);
      EXPECT_EQ(part->GetCapacity(), huge);
      EXPECT_EQ(part->text, nullptr);
      EXPECT_EQ(part->cells, nullptr);
      EXPECT_EQ(part->imageIds, nullptr);
    }
    // Without a text buffer, SetText refuses.
    EXPECT_EQ(part->SetText(u"1"), 0u);
    parent_->Forget();
    EXPECT_EQ(part->SetTable(2), 1u);
    EXPECT_EQ(part->GetTable(), 2);
    EXPECT_TRUE(parent_->invalidations.empty()) << "only the id is stored";
    char16_t buffer[3] = {u'Z', u'Z', u'Z'};
    // With no text, the whole given size is filled with zeros and the call answers 1.
    EXPECT_EQ(part->GetText(buffer, 3), 1u);
    EXPECT_EQ(std::u16string(buffer, 3), std::u16string(3, u'\0'));
    canvas_.Clear(7);
    part->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.Inked(), kCanvasWidth * kCanvasHeight);
    // A small capacity lets the buffers be allocated again.
    part->SetCapacity(2);
    EXPECT_EQ(part->SetText(u"1"), 1u) << "buffers again";
    Discard(part);
  }
  // Every buffer from both parts above must be back in the pools.
  ExpectFreeSizes(before, "after the bad records");
  {
    // A record whose buffers cannot be had is refused and leaves nothing behind.
    EXPECT_EQ(BuildObject(Record(13, 60, 40, 1, 65535)), nullptr);
    ExpectFreeSizes(before, "after the refused record");
  }
}

TEST_F(ImageTextPartTest, RecordsAndCopiesGoOnlyToImageTextParts) {
  ImageTextPart* part = Part(Record(14, 60, 40, 1, 5));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetTable(), 1);
  EXPECT_EQ(part->GetCapacity(), 5);
  // A record carries no text, so a new part starts empty.
  EXPECT_EQ(Text(*part), u"");
  ImageTextPartRecord out{};
  part->GetAttributes(&out);
  EXPECT_EQ(out.id, 14);
  EXPECT_EQ(out.tableId, 1);
  EXPECT_EQ(out.capacity, 5);
  EXPECT_EQ(part->OnNotify(NOTIFY_CLICKED, 1, 0, 0), -1);

  // The blank part is built from a bare header in an immediately invoked lambda.
  auto* blank = Build<GuiObject>([] {
    ObjectRecordHeader h{};
    h.type = TYPE_BLANK_PART;
    h.id = 55;
    return h;
  }());
  ASSERT_NE(blank, nullptr);
  // Both directions are refused with 0 and leave both ids as they were.
  EXPECT_EQ(part->CopyTo(*blank), 0u);
  EXPECT_EQ(part->Assign(*blank), 0u);
  EXPECT_EQ(blank->id, 55);
  EXPECT_EQ(part->id, 14);
  // The blank part was never adopted, so it is freed directly instead of through Discard.
  GuiObject_Free(blank);
  Discard(part);
}

TEST_F(ImageTextPartTest, ConstructorValuesAndRoundTrip) {
  // Only whether each buffer exists is printed, not its address.
  ExpectConstructorValues<ImageTextPart>(&ImageTextPart_Create, [](const ImageTextPart& p) {
    return testsupport::DescribePart(p) + " table=" + std::to_string(p.tableId) +
           " capacity=" + std::to_string(p.capacity) +
           " text=" + std::to_string(p.text != nullptr) +
           " cells=" + std::to_string(p.cells != nullptr) +
           " ids=" + std::to_string(p.imageIds != nullptr) +
           " auto=" + std::to_string(p.autoLayout);
  });
  RoundTripSteps<ImageTextPart> steps;
  steps.adopt = true;
  steps.configure = [](ImageTextPart& p) {
    p.id = 21;
    testsupport::Place(p, 2, 3, 60, 40, kShown);
    p.layer = 1;
    // The capacity is set before the text, so "1x2" is stored against capacity 5. autoLayout is
    // turned off last.
    p.SetCapacity(5);
    p.SetTable(1);
    p.SetText(u"1x2");
    p.SetAutoLayout(0);
  };
  steps.compare = [](const ImageTextPart& from, const ImageTextPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.tableId, from.tableId) << stage;
    EXPECT_EQ(to.capacity, from.capacity) << stage;
    EXPECT_EQ(to.autoLayout, from.autoLayout) << stage;
    EXPECT_EQ(Text(to), Text(from)) << stage;
    EXPECT_EQ(Cells(to), Cells(from)) << stage;
    ASSERT_NE(to.imageIds, nullptr) << stage;
    EXPECT_EQ(std::vector<uint16_t>(to.imageIds, to.imageIds + to.capacity),
              std::vector<uint16_t>(from.imageIds, from.imageIds + from.capacity))
        << stage;
    // At the CopyTo stage the copy's buffers must lie in pool 8; at every other stage they must
    // lie in pool 5.
    const uint8_t poolId = std::string(stage) == "CopyTo" ? 8 : 5;
    EXPECT_TRUE(InPool(to.text, poolId)) << stage;
    EXPECT_TRUE(InPool(to.cells, poolId)) << stage;
    EXPECT_TRUE(InPool(to.imageIds, poolId)) << stage;
  };
  steps.release = PartTypeFind(TYPE_IMAGE_TEXT_PART)->releaseRecord;
  steps.readTarget = [](const ImageTextPart& target) {
    EXPECT_EQ(Text(target), u"1x2");
    // The text buffer holds capacity + 1 units, so index 5 is its last one.
    EXPECT_EQ(target.text[5], 0) << "terminated at the capacity";
    // '1' gives {0,0,15,9}. 'x' maps to id 9, which has no image, so it gives a placeholder from
    // 16 to 35. '2' gives 36 to 59. The last two slots stay zero.
    EXPECT_EQ(Cells(target), (std::vector<std::string>{
                                 Describe(Rect{0, 0, 15, 9}), Describe(Rect{16, 0, 35, 39}),
                                 Describe(Rect{36, 0, 59, 11}), Describe(Rect{}),
                                 Describe(Rect{})}));
    EXPECT_EQ(target.imageIds[0], 1);
    // The id 9 is kept even though no image backs it. The unused slot holds 0.
    EXPECT_EQ(target.imageIds[1], 9);
    EXPECT_EQ(target.imageIds[2], 2);
    EXPECT_EQ(target.imageIds[3], 0);
    EXPECT_EQ(target.autoLayout, 0);
  };
  RoundTrip(steps);
}

}  // namespace
