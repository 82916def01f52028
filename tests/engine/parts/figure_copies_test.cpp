// Every figure class: its constructor values over 0xCD memory, a round trip through an
// update record in pool 8 with independent buffers and balanced pools, and copies
// refused between different classes.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/parts/arc_figure.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/line_figures.h"
#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::DescribeGuiObject;
using testsupport::PartHarness;

// Puts the buffer's address beside the count and bounds, so a failure message shows whether two
// lists share one buffer.
std::string DescribePoints(const PointList& l) {
  std::ostringstream out;
  out << " points=" << l.count << "@" << static_cast<const void*>(l.points)
      << " bounds=" << testsupport::DescribeRect(l.rect);
  return out.str();
}

// The fill is printed only for classes derived from FigureBase, a choice made at compile time. Any
// other class gets a text with its pen but no fill.
template <class T>
std::string DescribePen(const T& f) {
  std::ostringstream out;
  out << DescribeGuiObject(f) << " pen=" << std::hex << f.penColor << std::dec << "," << f.penWidth
      << "," << f.lineStyle;
  if constexpr (std::is_base_of_v<FigureBase, T>) {
    out << " fill=" << f.fill.pattern << "," << std::hex << f.fill.foreground << ","
        << f.fill.background << std::dec;
  }
  return out.str();
}

// The copied pen fields of either base.
template <class T>
void ComparePen(const T& from, const T& to, const char* stage) {
  // Each check carries the stage name, so a failure shows which step of the round trip lost the
  // field.
  EXPECT_EQ(to.type, from.type) << stage;
  EXPECT_EQ(to.id, from.id) << stage;
  EXPECT_EQ(to.x, from.x) << stage;
  EXPECT_EQ(to.width, from.width) << stage;
  EXPECT_EQ(to.penColor, from.penColor) << stage;
  EXPECT_EQ(to.penWidth, from.penWidth) << stage;
  EXPECT_EQ(to.lineStyle, from.lineStyle) << stage;
  if constexpr (std::is_base_of_v<FigureBase, T>) {
    EXPECT_EQ(to.fill.pattern, from.fill.pattern) << stage;
    EXPECT_EQ(to.fill.foreground, from.fill.foreground) << stage;
    EXPECT_EQ(to.fill.background, from.fill.background) << stage;
  }
}

// Fixed values for every figure class. The round trip's readTarget builds its expected object with
// this same function, so these exact values are what the target must hold at the end.
template <class T>
void ConfigurePen(T& f) {
  f.id = 21;
  testsupport::Place(f, 4, 5, 30, 20);
  f.layer = 1;
  f.penColor = 0x00102030;
  f.penWidth = 3;
  f.lineStyle = 4;
  if constexpr (std::is_base_of_v<FigureBase, T>) {
    f.fill = FillStyle{7, 0x00405060, 0x00708090};
  }
}

// What each class adds: its create function, its own fields and how to set them.
template <class T>
struct Own;

// These classes add no fields of their own, so their describe, configure and compare steps do
// nothing.
template <>
struct Own<RectFigure> {
  static constexpr auto create = &RectFigure_Create;
  static std::string Describe(const RectFigure&) { return {}; }
  static void Configure(RectFigure&) {}
  static void Compare(const RectFigure&, const RectFigure&, const char*) {}
};

template <>
struct Own<EllipseFigure> {
  static constexpr auto create = &EllipseFigure_Create;
  static std::string Describe(const EllipseFigure&) { return {}; }
  static void Configure(EllipseFigure&) {}
  static void Compare(const EllipseFigure&, const EllipseFigure&, const char*) {}
};

template <>
struct Own<PieFigure> {
  static constexpr auto create = &PieFigure_Create;
  static std::string Describe(const PieFigure& f) {
    return " angles=" + std::to_string(f.startAngle) + "," + std::to_string(f.endAngle);
  }
  // Compare only checks that both copies agree. Whatever SetAngles stores from these arguments is
  // what every stage must keep.
  static void Configure(PieFigure& f) { f.SetAngles(455, -1200); }
  static void Compare(const PieFigure& from, const PieFigure& to, const char* stage) {
    EXPECT_EQ(to.startAngle, from.startAngle) << stage;
    EXPECT_EQ(to.endAngle, from.endAngle) << stage;
  }
};

template <>
struct Own<RoundRectFigure> {
  static constexpr auto create = &RoundRectFigure_Create;
  static std::string Describe(const RoundRectFigure& f) {
    return " radii=" + std::to_string(f.radiusX) + "," + std::to_string(f.radiusY);
  }
  // radiusY is set to 0xffff, next to a small radiusX. Both must come back unchanged through every
  // stage.
  static void Configure(RoundRectFigure& f) {
    f.radiusX = 6;
    f.radiusY = 0xffff;
  }
  static void Compare(const RoundRectFigure& from, const RoundRectFigure& to, const char* stage) {
    EXPECT_EQ(to.radiusX, from.radiusX) << stage;
    EXPECT_EQ(to.radiusY, from.radiusY) << stage;
  }
};

template <>
struct Own<ArcFigure> {
  static constexpr auto create = &ArcFigure_Create;
  static std::string Describe(const ArcFigure& f) {
    return " angles=" + std::to_string(f.startAngle) + "," + std::to_string(f.endAngle);
  }
  static void Configure(ArcFigure& f) { f.SetAngles(2700, 900); }
  static void Compare(const ArcFigure& from, const ArcFigure& to, const char* stage) {
    EXPECT_EQ(to.startAngle, from.startAngle) << stage;
    EXPECT_EQ(to.endAngle, from.endAngle) << stage;
  }
};

template <>
struct Own<LineFigure> {
  static constexpr auto create = &LineFigure_Create;
  static std::string Describe(const LineFigure& f) {
    return " ends=" + std::to_string(f.start.x) + "," + std::to_string(f.start.y) + "-" +
           std::to_string(f.end.x) + "," + std::to_string(f.end.y);
  }
  // The start lies right of and above the end. Swapped ends, or ends put back in a different
  // order, would show up in the four-coordinate Describe text.
  static void Configure(LineFigure& f) {
    const Point ends[2] = {{33, 5}, {4, 24}};
    f.SetEndPoints(ends);
  }
  static void Compare(const LineFigure& from, const LineFigure& to, const char* stage) {
    // Compares the Describe texts, so one check covers all four coordinates and a failure prints
    // both sets of ends.
    EXPECT_EQ(Describe(to), Describe(from)) << stage;
  }
};

// The harness's pool test, for the helpers outside the fixture.
struct Pools : PartHarness {
  using PartHarness::InPool;
};

// The list figures: three points whose copies must be the list's own at every stage.
const Point kTriangle[3] = {{9, 0}, {0, 16}, {17, 16}};

// Shared by the polyline and polygon classes. Their point lists must be copied into a buffer of
// their own, not shared with the source.
template <class T>
struct OwnList {
  static std::string Describe(const T& f) { return DescribePoints(f.points); }
  static void Configure(T& f) {
    // The list points straight at kTriangle, and const_cast is needed only because PointList holds
    // a non-const pointer. SetPointList must copy the points out of it.
    const PointList list{3, const_cast<Point*>(kTriangle), Rect{4, 5, 30, 20}};
    // An answer of 1 means the list was accepted.
    EXPECT_EQ(f.SetPointList(&list), 1u);
  }
  static void Compare(const T& from, const T& to, const char* stage) {
    // The bounds must come through as given: "4,5,30,20".
    EXPECT_EQ(to.points.count, 3) << stage;
    EXPECT_EQ(testsupport::DescribeRect(to.points.rect), "4,5,30,20") << stage;
    ASSERT_NE(to.points.points, nullptr) << stage;
    // Equal pointers would mean the copy shares the source's buffer. Freeing either one would then
    // leave the other dangling.
    EXPECT_NE(to.points.points, from.points.points) << stage << ": a buffer of its own";
    // The record's copy lies in the record's pool, the target's in its own.
    EXPECT_TRUE(Pools::InPool(to.points.points, to.pool, to.subPool)) << stage;
    // The values must match kTriangle itself, not only the source, so a copy of an already-wrong
    // source still fails.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(to.points.points[i].x, kTriangle[i].x) << stage;
      EXPECT_EQ(to.points.points[i].y, kTriangle[i].y) << stage;
    }
  }
};

// Gets its describe, configure and compare steps from OwnList and adds only its create function.
template <>
struct Own<PolylineFigure> : OwnList<PolylineFigure> {
  static constexpr auto create = &PolylineFigure_Create;
};

// Gets its describe, configure and compare steps from OwnList and adds only its create function.
template <>
struct Own<PolygonFigure> : OwnList<PolygonFigure> {
  static constexpr auto create = &PolygonFigure_Create;
};

// One fixture per figure class. Describe joins the pen text with the class's own fields and is
// handed to the harness as a function pointer.
template <class T>
class FigureCopyTest : public PartHarness {
 public:
  static std::string Describe(const T& f) { return DescribePen(f) + Own<T>::Describe(f); }
};

using Figures = ::testing::Types<RectFigure, EllipseFigure, PieFigure, RoundRectFigure,
                                 PolygonFigure, LineFigure, PolylineFigure, ArcFigure>;
// Each TYPED_TEST below runs once for each of the eight classes in Figures.
TYPED_TEST_SUITE(FigureCopyTest, Figures);

TYPED_TEST(FigureCopyTest, ANewFigureHoldsItsConstructorValuesOver0xCD) {
  // The describe function is the harness's only view of the fields, so every field it prints is
  // checked.
  this->template ExpectConstructorValues<TypeParam>(Own<TypeParam>::create,
                                                    &FigureCopyTest<TypeParam>::Describe);
}

TYPED_TEST(FigureCopyTest, RoundTripsThroughAnUpdateRecordWithBuffersOfItsOwn) {
  typename PartHarness::RoundTripSteps<TypeParam> steps;
  // adopt is set for the round trip.
  steps.adopt = true;
  steps.configure = [](TypeParam& f) {
    ConfigurePen(f);
    Own<TypeParam>::Configure(f);
  };
  steps.compare = [](const TypeParam& from, const TypeParam& to, const char* stage) {
    ComparePen(from, to, stage);
    Own<TypeParam>::Compare(from, to, stage);
  };
  // A default-constructed object supplies the type id used to look up the class's entry in the
  // part type table.
  const PartTypeEntry* entry = PartTypeFind(TypeParam().type);
  ASSERT_NE(entry, nullptr);
  // The record is freed with the table's own releaseRecord, so any point buffer the record owns is
  // released as the engine would release it.
  steps.release = entry->releaseRecord;
  // Runs once the source and record are gone. Only the pen fields and, for list figures, the
  // points are rebuilt here; the other own fields were already compared at each stage.
  steps.readTarget = [](const TypeParam& target) {
    TypeParam expected;
    ConfigurePen(expected);
    ComparePen(expected, target, "target");
    if constexpr (std::is_same_v<TypeParam, PolylineFigure> ||
                  std::is_same_v<TypeParam, PolygonFigure>) {
      // Source and record are gone and their blocks scribbled over.
      ASSERT_EQ(target.points.count, 3);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(target.points.points[i].x, kTriangle[i].x);
        EXPECT_EQ(target.points.points[i].y, kTriangle[i].y);
      }
    }
  };
  // RoundTrip runs the configure, compare and release steps and then readTarget.
  this->RoundTrip(steps);
  // The harness log must stay empty through the whole round trip.
  EXPECT_EQ(this->log_.Count(), 0u);
}

TYPED_TEST(FigureCopyTest, TheNullMessageAndNotificationsAnswerMinusOne) {
  GuiObject* f = Own<TypeParam>::create();
  ASSERT_NE(f, nullptr);
  // The object is given pool 5 before any message is sent to it.
  f->SetPool(5, 0);
  EXPECT_EQ(GuiObject_Send(f, MSG_NULL, 0, 0), -1);
  EXPECT_EQ(f->OnNotify(NOTIFY_PRESSED, 1, 2, 3), -1);
  // A null object is refused with -1 as well.
  EXPECT_EQ(GuiObject_Send(nullptr, MSG_TIMER, 0, 0), -1);
  this->Discard(f);
}

// ---- copies between classes -------------------------------------------------------------

struct ClassRow {
  const char* name;
  GuiObject* (*create)();
  // The number of bytes compared before and after each refused copy.
  size_t size;
};

// The plain object is used only as a target: the loop below skips it as a source.
const ClassRow kClasses[] = {
    {"rect", &RectFigure_Create, sizeof(RectFigure)},
    {"ellipse", &EllipseFigure_Create, sizeof(EllipseFigure)},
    {"pie", &PieFigure_Create, sizeof(PieFigure)},
    {"round rect", &RoundRectFigure_Create, sizeof(RoundRectFigure)},
    {"polygon", &PolygonFigure_Create, sizeof(PolygonFigure)},
    {"line", &LineFigure_Create, sizeof(LineFigure)},
    {"polyline", &PolylineFigure_Create, sizeof(PolylineFigure)},
    {"arc", &ArcFigure_Create, sizeof(ArcFigure)},
    {"plain object", &GuiObject_Create, sizeof(GuiObject)},
};

class FigureClassCheckTest : public PartHarness {};

TEST_F(FigureClassCheckTest, ACopyToOrFromAnotherClassIsRefusedWithNothingChanged) {
  // Every ordered pair of different rows, except those with the plain object as source: 8 sources
  // times 8 targets, 64 pairs.
  for (const ClassRow& a : kClasses) {
    for (const ClassRow& b : kClasses) {
      if (&a == &b || a.create == &GuiObject_Create) {
        continue;
      }
      GuiObject* from = a.create();
      GuiObject* to = b.create();
      ASSERT_NE(from, nullptr);
      ASSERT_NE(to, nullptr);
      from->SetPool(5, 0);
      to->SetPool(5, 0);
      // id and width are set on the source, so a copy that went through would change the target's
      // bytes.
      from->id = 1;
      from->width = 7;
      // A snapshot of the whole target, so any byte written by a refused CopyTo is caught.
      std::vector<unsigned char> before(b.size);
      std::memcpy(before.data(), static_cast<void*>(to), b.size);
      EXPECT_EQ(from->CopyTo(*to), 0u) << a.name << " to " << b.name;
      EXPECT_EQ(std::memcmp(before.data(), static_cast<void*>(to), b.size), 0)
          << a.name << " to " << b.name;
      // The same check the other way round: Assign from the other class must leave the source's
      // bytes untouched.
      std::vector<unsigned char> mine(a.size);
      std::memcpy(mine.data(), static_cast<void*>(from), a.size);
      EXPECT_EQ(from->Assign(*to), 0u) << b.name << " into " << a.name;
      EXPECT_EQ(std::memcmp(mine.data(), static_cast<void*>(from), a.size), 0)
          << b.name << " into " << a.name;
      Discard(from);
      Discard(to);
    }
  }
}

}  // namespace
