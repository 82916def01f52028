// ListBoxPart: items in the part's pool, the maximum count, selection and its
// notification, the embedded scroll bar (built, placed, painted, pressed, never
// registered with the container), geometry by font and direction, keys, copies with
// items, and the constructor values.
//
// The usual list box: 60 x 36, no border, font 0 (the test face, 8 high) without
// margins: rows 8 high, four whole rows (0-31) and a partial one (32-35); a scroll bar
// strip 10 wide at x 50-59 (boxes 10 high), the item area x 0-49.
#include "engine/parts/list_box_part.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
constexpr uint16_t kListId = 12;
constexpr uint8_t kBackground = 1;
constexpr uint8_t kText = 5;
constexpr uint8_t kSelection = 7;
constexpr uint8_t kBarTrack = 11;
constexpr uint8_t kBarArrow = 12;
constexpr uint8_t kBarThumb = 13;

// These ids follow the order in which SetUp appends the right-to-left face and the zero-size face
// to tables_.fonts.
constexpr uint16_t kFontRtl = 1;
constexpr uint16_t kFontSizeZero = 2;

// All three background colours are the same, so the count of background pixels does not depend on
// focus or enabled state.
ListBoxPartRecord Record(uint16_t maxItems = 100, uint16_t font = 0) {
  ListBoxPartRecord r{};
  r.type = TYPE_LIST_BOX_PART;
  r.id = kListId;
  r.width = 60;
  r.height = 36;
  r.flags = kShown;
  r.layer = 1;
  r.textStyle.textColor = kText;
  r.fontId = font;
  r.backgroundColor = kBackground;
  r.focusedBackgroundColor = kBackground;
  r.disabledBackgroundColor = kBackground;
  r.scrollBarTrackColor = kBarTrack;
  r.scrollBarArrowColor = kBarArrow;
  r.scrollBarThumbColor = kBarThumb;
  r.scrollBarWidth = 10;
  r.selectionColor = kSelection;
  r.maxItemCount = maxItems;
  return r;
}

// Reads every item through GetItemText with a 32-unit buffer. Each read must succeed, so the texts
// used here must stay shorter than that.
std::vector<std::u16string> Texts(ListBoxPart& list) {
  std::vector<std::u16string> out;
  for (int16_t i = 0; i < list.GetItemCount(); ++i) {
    char16_t buffer[32] = {};
    EXPECT_EQ(list.GetItemText(i, buffer, 32), 1u);
    out.emplace_back(buffer);
  }
  return out;
}

// Lists every field the constructor sets, including the embedded bar's range, value, page size and
// frame, so ExpectConstructorValues can compare parts field by field.
std::string DescribeList(const ListBoxPart& l) {
  std::ostringstream out;
  out << testsupport::DescribePart(l) << " style=" << testsupport::DescribeLayout(l.textStyle)
      << " font=" << l.fontId << " border=" << l.borderStyleId << " colours=" << l.backgroundColor
      << "," << l.focusedBackgroundColor << "," << l.disabledBackgroundColor << ","
      << l.recordTrackColor << "," << l.recordArrowColor << "," << l.selectionColor
      << " items=" << ItemList_Count(&l.items) << " selected=" << l.selectedIndex
      << " selectedText=" << l.selectedTextColor << " max=" << l.maxItemCount
      << " barWidth=" << int(l.scrollBarWidth) << " press=" << int(l.pressTarget) << " bar={"
      << testsupport::DescribePart(l.scrollBar) << " " << l.scrollBar.minimum << ","
      << l.scrollBar.maximum << "," << l.scrollBar.value << "," << l.scrollBar.pageSize << ","
      << l.scrollBar.frameColor << "}";
  return out.str();
}

class ListBoxPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    FontRecord rtl = testsupport::PartTables::TestFace(8);
    rtl.rightToLeft = 1;
    tables_.fonts.push_back(rtl);
    tables_.fonts.push_back(testsupport::PartTables::TestFace(0));
  }

  // Items are named "item0", "item1" and so on from one digit, which stays readable up to ten
  // items. Each append must return its own index.
  ListBoxPart* List(const ListBoxPartRecord& r, int items = 0) {
    ListBoxPart* list = Adopt(Build<ListBoxPart>(r));
    EXPECT_NE(list, nullptr);
    if (list == nullptr) {
      return nullptr;
    }
    for (int i = 0; i < items; ++i) {
      const std::u16string text = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      EXPECT_EQ(list->AppendItem(text.c_str()), i);
    }
    parent_->Forget();
    return list;
  }

  // The list box and its scroll bar on layer 1, as the paint pass selects it.
  void Paint(ListBoxPart& list) {
    // DrawContents paints only what is on the current layer, so the layer is set to the list's
    // layer 1 first.
    canvas_.canvas->currentLayer = 1;
    canvas_.Clear();
    list.DrawContents(canvas_.canvas);
  }

  // Pixels of the value in the rectangle of the canvas.
  int CountIn(const Rect& r, uint8_t value) const {
    // Both edges of the rectangle are counted, so {0,32,49,35} covers 50 x 4 pixels.
    int n = 0;
    for (int y = r.top; y <= r.bottom; ++y) {
      for (int x = r.left; x <= r.right; ++x) {
        n += canvas_.At(x, y) == value ? 1 : 0;
      }
    }
    return n;
  }
};

TEST_F(ListBoxPartTest, MaximumCountBoundsTheItems) {
  ListBoxPart* none = List(Record(0));
  ASSERT_NE(none, nullptr);
  // A maximum of 0 refuses every item. A null text is refused even while there is room.
  EXPECT_EQ(none->AppendItem(u"a"), -1);
  EXPECT_EQ(none->InsertItem(0, u"a"), -1);
  EXPECT_EQ(none->GetItemCount(), 0);
  Discard(none);

  ListBoxPart* two = List(Record(2));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->AppendItem(u"a"), 0);
  EXPECT_EQ(two->AppendItem(nullptr), -1);
  EXPECT_EQ(two->InsertItem(0, u"b"), 0);
  EXPECT_EQ(two->AppendItem(u"c"), -1);
  EXPECT_EQ(Texts(*two), (std::vector<std::u16string>{u"b", u"a"}));
  Discard(two);

  // Item positions are 16-bit: a record's larger maximum is lowered.
  ListBoxPart* big = List(Record(0x9000));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->GetMaxItemCount(), LIST_MAX_ITEMS);
  Discard(big);
}

// A negative index other than -1 is refused, and so is a null text. The scroll bar's maximum
// follows the item count minus one, so five items give 4.
TEST_F(ListBoxPartTest, InsertPlacesBeforeTheIndexAndRefusesNegativeOnes) {
  ListBoxPart* list = List(Record(), 2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->InsertItem(1, u"mid"), 1);
  EXPECT_EQ(list->InsertItem(-1, u"end"), 3) << "-1 appends";
  EXPECT_EQ(list->InsertItem(50, u"past"), 50) << "past the end appends";
  EXPECT_EQ(list->InsertItem(-2, u"neg"), -1);
  EXPECT_EQ(list->InsertItem(0, nullptr), -1);
  EXPECT_EQ(Texts(*list),
            (std::vector<std::u16string>{u"item0", u"mid", u"item1", u"end", u"past"}));
  int32_t low = 0;
  int32_t high = 0;
  list->GetScrollBar()->GetRange(&low, &high);
  EXPECT_EQ(high, 4) << "the scroll range follows the count";
  Discard(list);
}

TEST_F(ListBoxPartTest, GetItemTextAddsTheTerminatorOnlyWhenItFits) {
  ListBoxPart* list = List(Record());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->AppendItem(u"abc"), 0);
  struct Case {
    int16_t size;
    std::u16string expected;  // the whole buffer of 5 afterwards
  };
  // The text is copied only up to size. A terminator is added only when one more unit fits: size 3
  // leaves "abc" unterminated and size 4 terminates it. A size of 0 or less writes nothing but
  // still returns 1.
  const Case cases[] = {
      {3, std::u16string(u"abcXX")},
      {4, std::u16string(u"abc\0X", 5)},
      {0, std::u16string(u"XXXXX")},
      {-1, std::u16string(u"XXXXX")},
  };
  for (const Case& c : cases) {
    char16_t buffer[5] = {u'X', u'X', u'X', u'X', u'X'};
    EXPECT_EQ(list->GetItemText(0, buffer, c.size), 1u);
    EXPECT_EQ(std::u16string(buffer, 5), c.expected) << "size " << c.size;
  }
  char16_t buffer[5] = {};
  // An index past the items or a negative index returns 0.
  EXPECT_EQ(list->GetItemText(1, buffer, 5), 0u);
  EXPECT_EQ(list->GetItemText(-1, buffer, 5), 0u);
  Discard(list);
}

// With 10 items and 4 whole rows, the top index is held at 10 - 4 = 6, so the last page stays
// full. Painting sets the bar's page size to the row count.
TEST_F(ListBoxPartTest, TopIndexKeepsTheLastPageFull) {
  ListBoxPart* list = List(Record(), 10);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetVisibleRowCount(), 4);
  list->SetTopIndex(9);
  Paint(*list);
  EXPECT_EQ(list->GetTopIndex(), 6);
  EXPECT_EQ(list->GetScrollBar()->GetPageSize(), 4);
  list->SetTopIndex(9);
  EXPECT_EQ(list->GetTopIndex(), 6);
  Discard(list);
}

TEST_F(ListBoxPartTest, PressInThePartialRowSelectsAndHighlightsWithoutText) {
  ListBoxPart* list = List(Record(), 6);
  ASSERT_NE(list, nullptr);
  // y 33 lies in row 33 / 8 = 4, the partial row, which still selects item 4. The press sends one
  // NOTIFY_LIST_SELECT carrying index 4 and one NOTIFY_PRESSED.
  EXPECT_EQ(list->PointerDown(0, PackPoint(10, 33)), 1u);
  EXPECT_EQ(list->GetSelectedIndex(), 4);
  ASSERT_EQ(parent_->Count(NOTIFY_LIST_SELECT), 1);
  EXPECT_EQ(parent_->notes[0].code, NOTIFY_LIST_SELECT);
  EXPECT_EQ(parent_->notes[0].p1, 4u);
  EXPECT_EQ(parent_->Count(NOTIFY_PRESSED), 1);
  Paint(*list);
  const Rect partial{0, 32, 49, 35};
  // The highlight fills the partial row 50 wide and 4 high, but no text is drawn there. Whole rows
  // still show their text.
  EXPECT_EQ(CountIn(partial, kSelection), 50 * 4) << "highlight, no text";
  EXPECT_GT(CountIn(Rect{0, 0, 49, 7}, kText), 0) << "whole rows show their text";
  Discard(list);
}

TEST_F(ListBoxPartTest, PressBelowTheLastItemKeepsTheSelection) {
  ListBoxPart* list = List(Record(), 3);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->SelectItem(1), 1u);
  parent_->Forget();
  // y 28 is row 3, past the three items. The press keeps the selection and sends no select note,
  // but still redraws and marks the item area (pressTarget 1) as pressed.
  list->PointerDown(0, PackPoint(10, 28));  // row 3: no item
  EXPECT_EQ(list->GetSelectedIndex(), 1);
  EXPECT_EQ(parent_->Count(NOTIFY_LIST_SELECT), 0);
  EXPECT_FALSE(parent_->invalidations.empty()) << "redrawn";
  EXPECT_EQ(list->pressTarget, 1);
  Discard(list);
}

TEST_F(ListBoxPartTest, ArrowKeysMoveTheSelectionSilently) {
  ListBoxPart* list = List(Record(), 10);
  ASSERT_NE(list, nullptr);
  Paint(*list);  // page 4
  struct Case {
    const char* what;
    int32_t selected;
    uint16_t key;
    int32_t answer;
    int32_t expected;
    int32_t top;
  };
  // Key codes 0x28 and 0x26 are the cases named down and up. With top 0 and a page of 4, moving
  // from 3 to 4 leaves rows 0..3, so the top becomes 1. Item 9 with top 6 stays put.
  const Case cases[] = {
      {"down", 2, 0x28, 1, 3, 0},
      {"down past the page scrolls", 3, 0x28, 1, 4, 1},
      {"down on the last item", 9, 0x28, 1, 9, 6},
      {"up on the first item", 0, 0x26, 1, 0, 0},
      {"another key", 5, 0x41, 0, 5, 0},
  };
  for (const Case& c : cases) {
    // The qualified call sets the bar's value through SpinPart itself, putting the top index at 6
    // for the case that starts on item 9 and at 0 for the others.
    list->GetScrollBar()->SpinPart::SetValue(c.selected == 9 ? 6 : 0);
    ASSERT_EQ(list->SelectItem(c.selected), 1u);
    parent_->Forget();
    EXPECT_EQ(list->KeyDown(c.key, 0), c.answer) << c.what;
    EXPECT_EQ(list->GetSelectedIndex(), c.expected) << c.what;
    EXPECT_EQ(list->GetTopIndex(), c.top) << c.what;
    // Moving by key sends only NOTIFY_KEY_DOWN, never NOTIFY_LIST_SELECT. A key the list does not
    // use answers 0 but is still reported.
    EXPECT_EQ(parent_->Codes(), (std::vector<uint16_t>{NOTIFY_KEY_DOWN})) << c.what;
  }
  list->SelectItem(-1);
  parent_->Forget();
  // Without a selection, the down key answers 0, sends no notification and redraws nothing.
  EXPECT_EQ(list->KeyDown(0x28, 0), 0);
  EXPECT_TRUE(parent_->notes.empty()) << "without a selection nothing is sent";
  EXPECT_TRUE(parent_->invalidations.empty());
  Discard(list);
}

TEST_F(ListBoxPartTest, RemovingItemsKeepsTheSelectionInTheList) {
  ListBoxPart* list = List(Record(), 4);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->SelectItem(2), 1u);
  parent_->Forget();
  // Removing an item before the selection leaves the selected index at 2, which now names the item
  // that followed, and sends no note. Removing the selected last item moves the selection to the
  // new last item 1 and sends one NOTIFY_LIST_SELECT with index 1.
  ASSERT_EQ(list->RemoveItem(0), 1u);
  EXPECT_EQ(list->GetSelectedIndex(), 2) << "now the item after";
  EXPECT_EQ(parent_->Count(NOTIFY_LIST_SELECT), 0);
  ASSERT_EQ(list->RemoveItem(2), 1u);  // the selected last item
  EXPECT_EQ(list->GetSelectedIndex(), 1);
  ASSERT_EQ(parent_->Count(NOTIFY_LIST_SELECT), 1);
  EXPECT_EQ(parent_->notes.back().p1, 1u);
  EXPECT_EQ(list->RemoveItem(5), 0u);
  EXPECT_EQ(list->RemoveItem(-1), 0u);
  EXPECT_EQ(Texts(*list), (std::vector<std::u16string>{u"item1", u"item2"}));
  parent_->Forget();
  // Clearing the items sets the selection to -1 and sends one select note. Afterwards no index can
  // be selected.
  list->ClearItems();
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(list->GetSelectedIndex(), -1);
  EXPECT_EQ(parent_->Count(NOTIFY_LIST_SELECT), 1);
  EXPECT_EQ(list->SelectItem(0), 0u);
  Discard(list);
}

TEST_F(ListBoxPartTest, StripAndItemAreaFollowVisibilityAndDirection) {
  struct Case {
    const char* what;
    uint16_t font;
    bool hidden;
    Rect strip;
    Rect area;
  };
  // The strip is 10 wide on the side given by the font's direction, at x 50..59 or x 0..9. Hiding
  // the bar gives its strip to the item area, but the strip rect itself stays the same.
  const Case cases[] = {
      {"left-to-right", 0, false, {50, 0, 59, 35}, {0, 0, 49, 35}},
      {"scroll bar hidden", 0, true, {50, 0, 59, 35}, {0, 0, 59, 35}},
      {"right-to-left", kFontRtl, false, {0, 0, 9, 35}, {10, 0, 59, 35}},
  };
  for (const Case& c : cases) {
    ListBoxPart* list = List(Record(100, c.font), 5);
    ASSERT_NE(list, nullptr);
    if (c.hidden) {
      list->SetScrollBarVisible(0);
    }
    Rect client{};
    list->GetClientRect(&client);
    Rect strip{};
    Rect area{};
    list->GetScrollBarRect(&client, &strip);
    list->GetItemAreaRect(&client, &area);
    EXPECT_EQ(DescribeRect(strip), DescribeRect(c.strip)) << c.what;
    EXPECT_EQ(DescribeRect(area), DescribeRect(c.area)) << c.what;
    Rect bar{};
    list->GetScrollBar()->GetRect(&bar);
    EXPECT_EQ(DescribeRect(bar), DescribeRect(c.strip)) << c.what << ": the bar sits there";
    // A press in the strip: the bar's when it shows, a row's otherwise.
    list->PointerDown(0, PackPoint(static_cast<int16_t>(c.strip.left + 5), 12));
    EXPECT_EQ(list->GetSelectedIndex(), c.hidden ? 1 : -1) << c.what;
    EXPECT_EQ(list->pressTarget, c.hidden ? 1 : 2) << c.what;
    list->PointerUp(0, PackPoint(static_cast<int16_t>(c.strip.left + 5), 12));
    Discard(list);
  }
}

TEST_F(ListBoxPartTest, FontOfSizeZeroShowsNoRowsNoSelectionNoBar) {
  // Item 0 is selected, yet with a zero-size font no row fits. No point finds an item, and
  // painting leaves all 60 x 36 pixels background: no rows, no highlight, no bar.
  ListBoxPart* list = List(Record(100, kFontSizeZero), 3);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->SelectItem(0), 1u);
  EXPECT_EQ(list->GetVisibleRowCount(), 0);
  const Point p{10, 3};
  EXPECT_EQ(list->ItemAtPoint(&p), -1);
  Paint(*list);
  EXPECT_EQ(CountIn(Rect{0, 0, 59, 35}, kBackground), 60 * 36) << "background only";
  Discard(list);
}

TEST_F(ListBoxPartTest, BadGeometryAndSelectionDrawNothingAndReadNothing) {
  // A strip wider than the part leaves no item area: no row answers a press.
  ListBoxPartRecord wide = Record();
  // A 200-wide strip in a 60-wide part leaves no item area. Hiding the bar through its own
  // SetVisible makes the whole inside the item area again, so y 3 selects row 0.
  wide.scrollBarWidth = 200;
  ListBoxPart* list = List(wide, 3);
  ASSERT_NE(list, nullptr);
  const Point p{5, 3};
  EXPECT_EQ(list->ItemAtPoint(&p), -1);
  list->GetScrollBar()->SetVisible(0);
  list->PointerDown(0, PackPoint(5, 3));
  EXPECT_EQ(list->GetSelectedIndex(), 0) << "hidden bar: the whole inside is the item area";
  Discard(list);

  // A copied selection past the items highlights at most, and keys bring it back.
  ListBoxPart* source = List(Record(), 3);
  ListBoxPart* target = List(Record(), 0);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  // Assign copies the out-of-range selection 50 along with the three items. Painting must cope,
  // reading item 50 returns 0, and the down key moves the selection to the last item, 2.
  source->selectedIndex = 50;
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(target->GetItemCount(), 3);
  Paint(*target);
  char16_t buffer[8] = {};
  EXPECT_EQ(target->GetItemText(50, buffer, 8), 0u);
  EXPECT_EQ(target->KeyDown(0x28, 0), 1);
  EXPECT_EQ(target->GetSelectedIndex(), 2);
  Discard(target);
  Discard(source);
}

TEST_F(ListBoxPartTest, ScrollBarScrollsTheListAndTellsOnlyTheListBox) {
  ListBoxPart* list = List(Record(), 10);
  ASSERT_NE(list, nullptr);
  Paint(*list);
  // Both the bar's arrow colour and its triangle colour (taken from the record's thumb colour)
  // must appear within the strip.
  EXPECT_GT(CountIn(Rect{50, 0, 59, 35}, kBarArrow), 0) << "the bar is painted in its strip";
  EXPECT_GT(CountIn(Rect{50, 0, 59, 35}, kBarThumb), 0) << "its triangles";
  parent_->Forget();
  // The bar's second arrow (rows 26-35 of the strip).
  list->PointerDown(0, PackPoint(55, 30));
  list->PointerUp(0, PackPoint(55, 30));
  EXPECT_EQ(list->GetTopIndex(), 1);
  EXPECT_EQ(parent_->Count(NOTIFY_SCROLL), 0);
  EXPECT_EQ(parent_->Codes(),
            (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}));
  for (const auto& n : parent_->notes) {
    EXPECT_EQ(n.sender, kListId);
  }
  Paint(*list);
  EXPECT_GT(CountIn(Rect{0, 0, 49, 7}, kText), 0) << "item 1 in the first row";
  // Track after the thumb: one page, held within the last page.
  list->PointerDown(0, PackPoint(55, 22));
  list->PointerUp(0, PackPoint(55, 22));
  EXPECT_EQ(list->GetTopIndex(), 5);
  Discard(list);
}

TEST_F(ListBoxPartTest, EmbeddedScrollBarJoinsNoContainerList) {
  ListBoxPart* list = List(Record(), 3);
  ASSERT_NE(list, nullptr);
  ScrollBarPart* bar = list->GetScrollBar();
  EXPECT_EQ(bar->GetParent(), list);
  EXPECT_EQ(bar->GetId(), LIST_SCROLL_BAR_ID);
  // Blinking, scroll mode and caption scrolling are turned on, yet neither the container's lists
  // nor the bar's own links gain an entry. StopCaptionScroll and SetBlinking(0) then undo them
  // before the list is freed.
  bar->SetBlinking(1);
  bar->SetScrollMode(1);
  bar->StartCaptionScroll();
  EXPECT_EQ(parent_->blinkList, nullptr);
  EXPECT_EQ(parent_->tickList, nullptr);
  EXPECT_EQ(bar->blinkNext, nullptr);
  EXPECT_EQ(bar->partTickNext, nullptr);
  bar->StopCaptionScroll();
  bar->SetBlinking(0);
  Discard(list);
}

TEST_F(ListBoxPartTest, RecordBuildsTheScrollBar) {
  ListBoxPart* list = List(Record(), 0);
  ASSERT_NE(list, nullptr);
  const ScrollBarPart& bar = *list->GetScrollBar();
  EXPECT_EQ(bar.type, TYPE_SCROLL_BAR_PART);
  EXPECT_EQ(bar.flags & (OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED), 3u);
  EXPECT_EQ(bar.layer, 1);
  EXPECT_EQ(bar.arrowColor, kBarArrow);
  EXPECT_EQ(bar.trackColor, kBarTrack);
  // The bar's background takes the track colour, and its triangles take the record's thumb colour.
  // With no items and no paint yet, the page size and range are 0.
  EXPECT_EQ(bar.backgroundColor, kBarTrack);
  EXPECT_EQ(bar.triangleColor, kBarThumb);
  EXPECT_EQ(bar.pageSize, 0);
  EXPECT_EQ(bar.frameColor, 0xFFFFFFFFu);
  EXPECT_EQ(bar.minimum, 0);
  EXPECT_EQ(bar.maximum, 0);
  ListBoxPartRecord out{};
  list->GetAttributes(&out);
  EXPECT_EQ(out.scrollBarTrackColor, kBarTrack);
  EXPECT_EQ(out.scrollBarArrowColor, kBarArrow);
  // GetAttributes writes back the track and arrow colours but leaves the thumb colour at its zero
  // initial value.
  EXPECT_EQ(out.scrollBarThumbColor, 0u) << "not written";
  EXPECT_EQ(out.scrollBarWidth, 10);
  EXPECT_EQ(out.maxItemCount, 100);
  Discard(list);
}

TEST_F(ListBoxPartTest, RoundTripCarriesItemsAndTheScrollBar) {
  RoundTripSteps<ListBoxPart> steps;
  steps.adopt = true;
  steps.configure = [](ListBoxPart& l) {
    const ListBoxPartRecord r = Record(20);
    ASSERT_EQ(l.SetAttributes(&r), 1u);
    ASSERT_EQ(l.AppendItem(u"one"), 0);
    ASSERT_EQ(l.AppendItem(u"two"), 1);
    ASSERT_EQ(l.AppendItem(u"three"), 2);
    ASSERT_EQ(l.SelectItem(1), 1u);
    // The bar's value, its page size and pressTarget are set directly on the fields, so the copies
    // must carry state the record does not hold.
    l.GetScrollBar()->SpinPart::SetValue(1);
    l.GetScrollBar()->pageSize = 2;
    l.pressTarget = 2;
  };
  steps.compare = [](const ListBoxPart& from, const ListBoxPart& to, const char* stage) {
    const bool assign = std::string(stage) == "Assign";
    ListBoxPart& f = const_cast<ListBoxPart&>(from);
    ListBoxPart& t = const_cast<ListBoxPart&>(to);
    EXPECT_EQ(Texts(t), Texts(f)) << stage;
    EXPECT_EQ(t.selectedIndex, 1) << stage;
    EXPECT_EQ(t.maxItemCount, 20) << stage;
    EXPECT_EQ(t.scrollBarWidth, 10) << stage;
    EXPECT_EQ(t.pressTarget, 2) << stage;
    EXPECT_EQ(t.selectionColor, kSelection) << stage;
    EXPECT_EQ(t.textStyle.textColor, kText) << stage;
    // Assign keeps the target's own selected-text colour (0 for a made part), while the other
    // stages carry kText.
    EXPECT_EQ(t.selectedTextColor, assign ? 0u : uint32_t{kText})
        << stage << ": Assign keeps the part's own";
    EXPECT_EQ(t.scrollBar.value, 1) << stage;
    EXPECT_EQ(t.scrollBar.maximum, 2) << stage;
    EXPECT_EQ(t.scrollBar.pageSize, 2) << stage;
    EXPECT_EQ(t.scrollBar.id, LIST_SCROLL_BAR_ID) << stage;
    EXPECT_EQ(t.scrollBar.triangleColor, kBarThumb) << stage;
    // Item texts are expected in pool 5 after Assign and in pool 8 after the other stages.
    const uint8_t pool = assign ? 5 : 8;
    char16_t* text = nullptr;
    uintptr_t value = 0;
    ASSERT_EQ(ItemList_GetAt(&t.items, 0, &value), 1u);
    text = reinterpret_cast<char16_t*>(value);
    EXPECT_TRUE(InPool(text, pool)) << stage;
  };
  steps.release = PartTypeFind(TYPE_LIST_BOX_PART)->releaseRecord;
  steps.readTarget = [](const ListBoxPart& t) {
    EXPECT_EQ(Texts(const_cast<ListBoxPart&>(t)),
              (std::vector<std::u16string>{u"one", u"two", u"three"}));
  };
  RoundTrip(steps);
}

// Each item's text is freed once, the last one too: a second free is refused by the
// pool and logged on every release of a list with items.
TEST_F(ListBoxPartTest, FreeingTheItemsFreesEachTextOnce) {
  // Runs with one item and with three. A text freed twice would be refused by the pool, and the
  // capture would log that refusal.
  for (int count : {1, 3}) {
    ListBoxPart* list = Make<ListBoxPart>();
    const ListBoxPartRecord r = Record(20);
    ASSERT_EQ(list->SetAttributes(&r), 1u);
    for (int i = 0; i < count; ++i) ASSERT_EQ(list->AppendItem(u"item"), i);
    testsupport::LogCapture log;
    list->FreeItems();
    EXPECT_EQ(log.CountContaining("refused"), 0u) << count << " items";
    EXPECT_EQ(list->GetItemCount(), 0) << count << " items";
    Discard(list);
  }
}

TEST_F(ListBoxPartTest, CopiesRefuseOtherClasses) {
  ListBoxPart* list = Make<ListBoxPart>();
  ScrollBarPart* bar = Make<ScrollBarPart>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(bar, nullptr);
  // Assign and CopyTo both return 0 when the other part is a scroll bar rather than a list box.
  EXPECT_EQ(list->Assign(*bar), 0u);
  EXPECT_EQ(list->CopyTo(*bar), 0u);
  Discard(bar);
  Discard(list);
}

TEST_F(ListBoxPartTest, ConstructorValues) {
  ExpectConstructorValues<ListBoxPart>(&ListBoxPart_Create, DescribeList);
  ListBoxPart* list = Make<ListBoxPart>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->selectedIndex, -1);
  EXPECT_EQ(list->GetItemCount(), 0);
  // A made list has no selection and a bar page size of 1, while a list built from a record starts
  // with page size 0.
  EXPECT_EQ(list->scrollBar.pageSize, 1);
  Discard(list);
}

}  // namespace
