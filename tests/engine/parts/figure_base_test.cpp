// What the two figure bases give every figure: the grown whole-figure invalidation,
// setters that redraw only a change, the fill block, copies and the style loaded for
// drawing. Run on a closed figure (RectFigure) and a line figure (ArcFigure) alike.
#include "engine/parts/figure_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/closed_figures.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeRect;
using testsupport::PartHarness;

// One string per invalidation, in the form "left,top,right,bottom mode N", so whole lists compare
// with one EXPECT.
std::string Describe(const testsupport::Invalidation& i) {
  return DescribeRect(i.rect) + " mode " + std::to_string(i.mode);
}

template <class T>
class FigureBaseTest : public PartHarness {
 protected:
  // A 20 x 10 figure at (x, y) on layer 1, a child of the recording parent, with the
  // parent's record of its attachment forgotten.
  T* Figure(int x = 0, int y = 0) {
    T* f = Make<T>();
    EXPECT_NE(f, nullptr);
    // Stops before Place and Adopt when the figure could not be made.
    if (f == nullptr) {
      return nullptr;
    }
    f->id = 9;
    f->layer = 1;
    testsupport::Place(*f, x, y, 20, 10);
    Adopt(f);
    parent_->Forget();
    return f;
  }

  // The parent's invalidations in the order they arrived.
  std::vector<std::string> Invalidations() const {
    std::vector<std::string> out;
    for (const auto& i : parent_->invalidations) {
      out.push_back(Describe(i));
    }
    return out;
  }
};

using Bases = ::testing::Types<RectFigure, ArcFigure>;
// Every typed test runs once for the closed base and once for the line base.
TYPED_TEST_SUITE(FigureBaseTest, Bases);

TYPED_TEST(FigureBaseTest, AWholeFigureInvalidationGrowsByPenWidthLessOne) {
  struct Case {
    uint16_t pen;
    int x;
    const char* expected;
  };
  // The figure is 20 by 10 at (x, 0), which is x,0,x+19,9 before growing, and each side grows by
  // pen-1. Pen 4 at x 30 gives 27,-3,52,12. Pen 0xffff grows by 65534 and clamps to both 16-bit
  // ends. Pen 0x8000 grows by 32767, so left is -32767 and right 19+32767 is clamped to 32767.
  const Case cases[] = {
      {4, 0, "-3,-3,22,12 mode 1"},
      {0, 0, "0,0,19,9 mode 1"},
      {1, 0, "0,0,19,9 mode 1"},
      {2, 0, "-1,-1,20,10 mode 1"},
      {4, 30, "27,-3,52,12 mode 1"},
      // Grown in 32 bits and kept within 16 bits rather than wrapped round.
      {0xffff, 0, "-32768,-32768,32767,32767 mode 1"},
      {0x8000, 0, "-32767,-32767,32767,32767 mode 1"},
  };
  for (const Case& c : cases) {
    TypeParam* f = this->Figure(c.x);
    ASSERT_NE(f, nullptr);
    f->penWidth = c.pen;
    f->Invalidate(nullptr, INVALIDATE_FULL);
    EXPECT_EQ(this->Invalidations(), (std::vector<std::string>{c.expected})) << "pen " << c.pen;
    this->Discard(f);
  }
}

// The given rectangle is moved by the figure's place (5,6) and not grown by pen 4: 1+5, 2+6, 3+5,
// 4+6.
TYPED_TEST(FigureBaseTest, AGivenRectangleIsUsedAsItIs) {
  TypeParam* f = this->Figure(5, 6);
  ASSERT_NE(f, nullptr);
  f->penWidth = 4;
  const Rect r{1, 2, 3, 4};
  f->Invalidate(&r, INVALIDATE_FOREGROUND);
  EXPECT_EQ(this->Invalidations(), (std::vector<std::string>{"6,8,8,10 mode 2"}));
  this->Discard(f);
}

// 0, 0 and 1 are the constructor values, so no setter sees a change.
TYPED_TEST(FigureBaseTest, SettersRedrawOnlyAChangedValue) {
  TypeParam* f = this->Figure();
  ASSERT_NE(f, nullptr);
  f->SetPenColor(0);
  f->SetLineStyle(0);
  f->SetPenWidth(1);
  EXPECT_TRUE(this->Invalidations().empty()) << "the constructor values again";

  // Each setter is called twice, and only the first call of each redraws.
  f->SetPenColor(0x00112233);
  f->SetPenColor(0x00112233);
  EXPECT_EQ(f->GetPenColor(), 0x00112233u);
  f->SetLineStyle(3);
  f->SetLineStyle(3);
  EXPECT_EQ(f->GetLineStyle(), 3);
  EXPECT_EQ(this->Invalidations(),
            (std::vector<std::string>{"0,0,19,9 mode 1", "0,0,19,9 mode 1"}));

  this->parent_->Forget();
  // Width 3 grows each side by 2.
  f->SetPenWidth(3);
  f->SetPenWidth(3);
  EXPECT_EQ(f->GetPenWidth(), 3);
  // The new, wider outline is covered.
  EXPECT_EQ(this->Invalidations(), (std::vector<std::string>{"-2,-2,21,11 mode 1"}));

  this->parent_->Forget();
  // The old wider rectangle is redrawn first, then the new narrow one.
  f->SetPenWidth(1);
  // A thinner pen also clears what the wider one drew outside the box.
  EXPECT_EQ(this->Invalidations(),
            (std::vector<std::string>{"-2,-2,21,11 mode 1", "0,0,19,9 mode 1"}));
  this->Discard(f);
}

TYPED_TEST(FigureBaseTest, CopyToRedrawsNothingAndAssignRedrawsTheWholeTarget) {
  TypeParam* source = this->Figure();
  TypeParam* target = this->Figure(40, 0);
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  source->penColor = 0x00ABCDEF;
  source->penWidth = 2;
  source->lineStyle = 5;
  TypeParam* other = this->Figure(60, 0);
  ASSERT_NE(other, nullptr);
  for (TypeParam* f : {source, target, other}) {
    // Both redraw flags are cleared, so NeedsRedraw shows only what the copies set.
    f->flags &= ~(OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND);
  }

  // CopyTo moves the pen fields silently: no invalidation, and neither part is marked.
  ASSERT_EQ(source->CopyTo(*target), 1u);
  EXPECT_TRUE(this->Invalidations().empty());
  EXPECT_EQ(source->NeedsRedraw(), 0);
  EXPECT_EQ(target->NeedsRedraw(), 0);
  EXPECT_EQ(target->penColor, 0x00ABCDEFu);
  EXPECT_EQ(target->penWidth, 2);
  EXPECT_EQ(target->lineStyle, 5);

  // Assign marks the target and redraws it where it now is: at the source's place (0,0), grown by
  // 1 for pen 2.
  ASSERT_EQ(other->Assign(*source), 1u);
  EXPECT_EQ(other->penColor, 0x00ABCDEFu);
  EXPECT_EQ(other->NeedsRedraw(), 1);
  ASSERT_FALSE(this->Invalidations().empty());
  EXPECT_EQ(this->Invalidations().back(), "-1,-1,20,10 mode 1") << "the new place, new pen";
  this->Discard(source);
  this->Discard(target);
  this->Discard(other);
}

TYPED_TEST(FigureBaseTest, SelectStyleLoadsThePenWithWidthZeroAsOne) {
  TypeParam* f = this->Figure();
  ASSERT_NE(f, nullptr);
  DrawContext* dc = this->canvas_.dc;
  struct Case {
    uint16_t pen;
    int16_t drawn;
  };
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{0x7fff, 0x7fff}, Case{0xffff, 0x7fff}}) {
    f->penWidth = c.pen;
    f->penColor = 7;
    f->lineStyle = 2;
    f->SelectStyle(this->canvas_.canvas);
    EXPECT_EQ(dc->penWidth, c.drawn) << c.pen;
    EXPECT_EQ(dc->penHeight, c.drawn) << c.pen;
    EXPECT_EQ(dc->penColor, 7u);
    EXPECT_EQ(dc->lineStyle, 2);
  }
  this->Discard(f);
}

TYPED_TEST(FigureBaseTest, TheContainersReadThePenThroughFigurePen) {
  TypeParam* f = this->Figure();
  ASSERT_NE(f, nullptr);
  f->penWidth = 6;
  f->penColor = 0x00ABCDEF;
  GuiObject* child = f;
  // The pen is reached through a plain GuiObject pointer by a cast to FigurePen.
  auto* pen = dynamic_cast<FigurePen*>(child);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->GetPenWidth(), 6);
  EXPECT_EQ(pen->GetPenColor(), 0x00ABCDEFu);
  this->Discard(f);
}

// ---- the closed base's fill ---------------------------------------------------------

class FillTest : public FigureBaseTest<RectFigure> {};

TEST_F(FillTest, AnEqualCopyChangesNothingAndTheOwnBlockAlwaysRedraws) {
  RectFigure* f = Figure();
  ASSERT_NE(f, nullptr);
  // Set directly, so that the SetFill below compares equal contents held in another block.
  f->fill = FillStyle{4, 0x10, 0x20};
  const FillStyle same{4, 0x10, 0x20};
  f->SetFill(&same);
  EXPECT_TRUE(Invalidations().empty());

  // Changed in place, then handed back: drawn although nothing differs any more.
  f->GetFill()->foreground = 0x30;
  // The figure's own block is always taken as a change, even when nothing differs, and again on
  // the next call.
  f->SetFill(f->GetFill());
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"0,0,19,9 mode 1"}));
  f->SetFill(f->GetFill());
  EXPECT_EQ(Invalidations().size(), 2u);

  parent_->Forget();
  for (const FillStyle changed :
       {FillStyle{5, 0x30, 0x20}, FillStyle{5, 0x31, 0x20}, FillStyle{5, 0x31, 0x21}}) {
    f->SetFill(&changed);
    EXPECT_EQ(f->fill.pattern, changed.pattern);
    EXPECT_EQ(f->fill.foreground, changed.foreground);
    EXPECT_EQ(f->fill.background, changed.background);
  }
  EXPECT_EQ(Invalidations().size(), 3u) << "each of pattern, foreground and background";
  // A null fill is ignored, with no redraw.
  f->SetFill(nullptr);
  EXPECT_EQ(Invalidations().size(), 3u);
  Discard(f);
}

TEST_F(FillTest, SelectStyleLoadsTheFillAndTheLineBaseLeavesItAlone) {
  RectFigure* f = Figure();
  ASSERT_NE(f, nullptr);
  f->fill = FillStyle{FILL_SOLID_BACKGROUND, 3, 4};
  f->SelectStyle(canvas_.canvas);
  EXPECT_EQ(canvas_.dc->fillPattern, FILL_SOLID_BACKGROUND);
  EXPECT_EQ(canvas_.dc->fillForeground, 3u);
  EXPECT_EQ(canvas_.dc->fillBackground, 4u);

  ArcFigure* arc = Make<ArcFigure>();
  ASSERT_NE(arc, nullptr);
  // The arc's SelectStyle leaves the rectangle's fill in the context untouched.
  arc->SelectStyle(canvas_.canvas);
  EXPECT_EQ(canvas_.dc->fillPattern, FILL_SOLID_BACKGROUND);
  EXPECT_EQ(canvas_.dc->fillForeground, 3u);
  Discard(arc);
  Discard(f);
}

TEST_F(FillTest, TheRecordCarriesPenAndFillBothWays) {
  FigureRecord record{};
  record.type = TYPE_RECT_FIGURE;
  record.id = 4;
  record.x = 3;
  record.width = 8;
  record.height = 6;
  record.layer = 1;
  record.penColor = 0x00FF0000;
  record.penWidth = 3;
  record.lineStyle = 2;
  record.fill = FillStyle{12, 0x00112233, 0x00445566};
  // Pen and fill come in from the record and go back out through GetAttributes.
  auto* f = Build<RectFigure>(record);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->penColor, 0x00FF0000u);
  EXPECT_EQ(f->penWidth, 3);
  EXPECT_EQ(f->lineStyle, 2);
  EXPECT_EQ(f->fill.pattern, 12);
  FigureRecord back{};
  f->GetAttributes(&back);
  EXPECT_EQ(back.type, TYPE_RECT_FIGURE);
  EXPECT_EQ(back.x, 3);
  EXPECT_EQ(back.penColor, record.penColor);
  EXPECT_EQ(back.penWidth, record.penWidth);
  EXPECT_EQ(back.lineStyle, record.lineStyle);
  EXPECT_EQ(back.fill.pattern, 12);
  EXPECT_EQ(back.fill.foreground, 0x00112233u);
  EXPECT_EQ(back.fill.background, 0x00445566u);
  Discard(f);
}

TEST_F(FillTest, ARecordOnALayerAbove16IsRefusedWithNothingLeft) {
  const PoolSizes before = FreeSizes();
  FigureRecord record{};
  record.type = TYPE_RECT_FIGURE;
  record.layer = 17;
  record.penWidth = 5;
  // A layer above 16 is refused, and the pool is back to its earlier free sizes.
  EXPECT_EQ(BuildObject(record), nullptr);
  ExpectFreeSizes(before, "after the refused record");

  RectFigure* f = Figure();
  ASSERT_NE(f, nullptr);
  // SetAttributes refuses the same record with 0 and leaves the existing pen width of 1.
  EXPECT_EQ(f->SetAttributes(&record), 0u);
  EXPECT_EQ(f->penWidth, 1) << "the pen stays when the head is refused";
  Discard(f);
}

}  // namespace
