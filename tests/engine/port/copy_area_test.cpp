#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/port/port_copy_area.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/offscreen_surface.h"
#include "tests/support/support.h"

namespace {

constexpr uint32_t kR565 = 0xF800, kG565 = 0x07E0, kB565 = 0x001F;

// A hand-built surface with exactly sized buffers, so that any access outside them
// is caught by AddressSanitizer.
class TestSurface {
 public:
  // guard: bytes of kGuardByte before and after the pixels and the marks, for builds
  // without AddressSanitizer (they cost the exact sizing that catches a read past them).
  TestSurface(int w, int h, uint16_t bits = 16, bool marks = true, uint32_t fill = 0,
              size_t guard = 0)
      : guard_(guard) {
    testsupport::InitOffscreen(s_, w, h, bits, pixels_, marks ? &marks_ : nullptr, 0, 100);
    if (guard > 0) {
      Surround(pixels_);
      s_.pixels = pixels_.data() + guard;
      if (marks) {
        Surround(marks_);
        s_.markMap = marks_.data() + guard;
      }
    }
    s_.masksValid = 1;
    if (bits == 24) {
      s_.redMask = 0xFF0000;
      s_.greenMask = 0x00FF00;
      s_.blueMask = 0x0000FF;
    } else {
      s_.redMask = kR565;
      s_.greenMask = kG565;
      s_.blueMask = kB565;
    }
    Fill(fill);
    dc_.targetSurface = &s_;
  }
  TestSurface(const TestSurface&) = delete;
  TestSurface& operator=(const TestSurface&) = delete;

  DrawTarget* dc() { return &dc_; }
  Surface& surface() { return s_; }
  int width() const { return s_.width; }
  int height() const { return s_.height; }

  uint32_t Get(int x, int y) const { return PortPixelRead(At(x, y), s_.bitsPerPixel); }
  void Set(int x, int y, uint32_t v) { PortPixelWrite(At(x, y), s_.bitsPerPixel, v); }
  void Mark(int x, int y, uint8_t m) { marks_.at(static_cast<size_t>(y * s_.width + x)) = m; }
  void Fill(uint32_t v) {
    for (int y = 0; y < s_.height; ++y)
      for (int x = 0; x < s_.width; ++x) Set(x, y, v);
  }
  // Source pixels numbered so that every one differs and none is 0.
  void Number() {
    for (int y = 0; y < s_.height; ++y)
      for (int x = 0; x < s_.width; ++x) Set(x, y, Numbered(x, y));
  }
  static uint32_t Numbered(int x, int y) {
    return 0x100u * static_cast<uint32_t>(y + 1) + static_cast<uint32_t>(x + 1);
  }

  // Every pixel of the surface; for comparing whole destinations.
  std::vector<uint32_t> All() const {
    std::vector<uint32_t> out;
    for (int y = 0; y < s_.height; ++y)
      for (int x = 0; x < s_.width; ++x) out.push_back(Get(x, y));
    return out;
  }

  // Every guard byte still holds kGuardByte.
  bool GuardsIntact() const { return Intact(pixels_) && Intact(marks_); }

  static constexpr uint8_t kGuardByte = 0x5A;

 private:
  uint8_t* At(int x, int y) const {
    return s_.pixels + static_cast<size_t>(y) * s_.rowStride +
           static_cast<size_t>(x) * (s_.bitsPerPixel / 8u);
  }
  void Surround(std::vector<uint8_t>& bytes) const {
    bytes.insert(bytes.begin(), guard_, kGuardByte);
    bytes.insert(bytes.end(), guard_, kGuardByte);
  }
  bool Intact(const std::vector<uint8_t>& bytes) const {
    if (guard_ == 0 || bytes.empty()) return true;
    const auto guard = static_cast<std::ptrdiff_t>(guard_);
    const auto isGuard = [](uint8_t b) { return b == kGuardByte; };
    return std::all_of(bytes.begin(), bytes.begin() + guard, isGuard) &&
           std::all_of(bytes.end() - guard, bytes.end(), isGuard);
  }
  size_t guard_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> marks_;
  Surface s_;
  DrawTarget dc_;
};

using Expected = std::map<std::pair<int, int>, uint32_t>;

// Every pixel of the destination: the expected value where listed, else the fill.
void ExpectPixels(const TestSurface& dst, const Expected& expected, uint32_t fill,
                  const char* what = "") {
  for (int y = 0; y < dst.height(); ++y) {
    for (int x = 0; x < dst.width(); ++x) {
      const auto it = expected.find({x, y});
      const uint32_t want = it == expected.end() ? fill : it->second;
      EXPECT_EQ(dst.Get(x, y), want) << what << " at (" << x << ", " << y << ")";
    }
  }
}

// The picture is the whole copy rectangle at (ix, iy) of size w x h.
CopyAreaSource Picture(int16_t ix, int16_t iy, int16_t w, int16_t h) {
  CopyAreaSource a;
  a.copyX = ix;
  a.copyY = iy;
  a.imageX = ix;
  a.imageY = iy;
  a.imageWidth = w;
  a.imageHeight = h;
  a.copyWidth = w;
  a.copyHeight = h;
  return a;
}

CopyAreaTarget At(int16_t x, int16_t y, int16_t w, int16_t h, const TestSurface& dst) {
  CopyAreaTarget t;
  t.x = x;
  t.y = y;
  t.width = w;
  t.height = h;
  t.clip = {0, 0, static_cast<int16_t>(dst.width() - 1), static_cast<int16_t>(dst.height() - 1)};
  return t;
}

// ---------------------------------------------------------------------------------
// Trigonometry and the point functions.

TEST(CopyAreaMath, SineAndCosineTable) {
  struct Case {
    int32_t angle;
    int32_t sin;
    int32_t cos;
  };
  const Case cases[] = {
      {0, 0, 10000},      {1, 175, 9999},     {30, 5000, 8660},    {45, 7071, 7071},
      {60, 8660, 5000},   {89, 9999, 175},    {90, 10000, 0},      {120, 8660, -5000},
      {150, 5000, -8660}, {180, 0, -10000},   {210, -5000, -8660}, {240, -8660, -5000},
      {270, -10000, 0},   {300, -8660, 5000}, {330, -5000, 8660},  {359, -175, 9999},
      {360, 0, 10000},    {390, 5000, 8660},  {-30, -5000, 8660},  {-390, -5000, 8660},
      {5760, 0, 10000},   {-5760, 0, 10000},  {17, 2924, 9563},    {73, 9563, 2924},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PortSin(c.angle), c.sin) << c.angle;
    EXPECT_EQ(PortCos(c.angle), c.cos) << c.angle;
  }
}

TEST(CopyAreaMath, RotatePointTruncatesTowardZero) {
  struct Case {
    int32_t cx, cy, x, y, angle;
    int32_t wantX, wantY;
  };
  const Case cases[] = {
      {0, 0, 10, 0, 90, 0, 10},                            // clockwise on screen: right goes down
      {7, -3, 7, -3, 123, 7, -3},                          // the centre stays
      {5, 5, 15, 5, 30, 13, 10},                           // 86600/10000 = 8, 50000/10000 = 5
      {0, 0, 3, 0, 30, 2, 1},                              // 25980 -> 2, 15000 -> 1
      {0, 0, -3, 0, 30, -2, -1},                           // toward zero, not down
      {0, 0, 10, 0, -30, 8, -5},  {0, 0, 1, 1, 45, 0, 1},  // (7071 - 7071), (7071 + 7071) / 10000
      {2, 2, 4, 2, 180, 0, 2},    {0, 0, 10, 0, 360 + 90, 0, 10},
  };
  for (const Case& c : cases) {
    const CopyAreaPoint p = PortRotatePoint(c.cx, c.cy, c.x, c.y, c.angle);
    EXPECT_EQ(p.x, c.wantX) << c.x << "," << c.y << " by " << c.angle;
    EXPECT_EQ(p.y, c.wantY) << c.x << "," << c.y << " by " << c.angle;
  }
}

TEST(CopyAreaMath, ScalePointMovesOffsetsOneFurtherOut) {
  struct Case {
    CopyAreaPoint centre, point;
    int32_t fromW, fromH, toW, toH;
    CopyAreaPoint want;
  };
  const Case cases[] = {
      {{0, 0}, {1, 0}, 2, 2, 4, 4, {4, 0}},        // (1 + 1) * 4 / 2; 0 stays 0
      {{0, 0}, {-1, -3}, 2, 2, 3, 5, {-3, -10}},   // -2 * 3 / 2, -4 * 5 / 2
      {{1, 1}, {5, 5}, 0, 2, 9, 4, {5, 11}},       // from width 0: x unchanged
      {{0, 0}, {1, -1}, 3, 3, 2, 2, {1, -1}},      // 4 / 3 = 1, -4 / 3 = -1 (toward zero)
      {{10, 20}, {13, 20}, 4, 4, 4, 4, {14, 20}},  // equal sizes still move one out
  };
  for (const Case& c : cases) {
    const CopyAreaPoint p = PortScalePoint(c.centre, c.point, c.fromW, c.fromH, c.toW, c.toH);
    EXPECT_EQ(p.x, c.want.x) << c.point.x << "," << c.point.y;
    EXPECT_EQ(p.y, c.want.y) << c.point.x << "," << c.point.y;
  }
}

// ---------------------------------------------------------------------------------
// Combining one pixel.

uint32_t CombineOne(uint32_t s, uint32_t d, uint16_t mode, int mark, uint16_t bits = 16) {
  TestSurface src(1, 1, bits, mark >= 0, s);
  if (mark >= 0) src.Mark(0, 0, static_cast<uint8_t>(mark));
  TestSurface dst(1, 1, bits, false, d);
  CopyAreaTarget t = At(0, 0, 1, 1, dst);
  t.combineMode = mode;
  PortCopyArea(src.dc(), Picture(0, 0, 1, 1), dst.dc(), t);
  return dst.Get(0, 0);
}

TEST(CopyAreaCombine, CoverageBlendReadsTheLowSevenBits) {
  struct Case {
    int mark;  // -1: no mark map
    uint32_t s, d, want;
  };
  const Case cases[] = {
      {100, 0xF800, 0x0000, 0xF800},        {0, 0xF800, 0x0000, 0x0000},
      {50, 0xF800, 0x0000, 0x7800},          // 0xFF * 50 / 100 = 127 = 0x7F
      {50, 0xF800, 0x001F, 0x780F},          // blue 0xFF * 50 / 100 = 0x7F -> 0x0F
      {25, 0xFFFF, 0x0000, 0x39E7},          // 63 -> 0x07, 0x3F, 0x07
      {0x80 | 100, 0xF800, 0x0000, 0xF800},  // bit 7 is not coverage
      {0x80, 0xF800, 0x1234, 0x1234},       {0x80 | 50, 0xF800, 0x0000, 0x7800},
      {-1, 0x1234, 0x5678, 0x1234},   // no mark map: full coverage
      {120, 0x1234, 0x5678, 0x1234},  // above 100: full coverage
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineOne(c.s, c.d, COPY_AREA_BLEND, c.mark), c.want) << "mark " << c.mark;
  }
}

TEST(CopyAreaCombine, EveryModeOnOnePixel) {
  // s = 0x8010: red 0x80, green 0, blue 0x80. d = 0x0811: red 0x0F, green 0, blue 0x8F
  // (both low bits set, so the fill bits come in).
  struct Case {
    uint16_t mode;
    uint32_t s, d, want;
  };
  const Case cases[] = {
      {COPY_AREA_KEEP, 0x8010, 0x0811, 0x0811},
      {COPY_AREA_AND, 0x8010, 0x0811, 0x0010},
      {COPY_AREA_XOR, 0x8010, 0x0811, 0x8801},
      {COPY_AREA_NOT, 0x8010, 0x0811, 0x7FEF},
      {COPY_AREA_AND_NOT, 0x8010, 0x0811, 0x0801},
      {COPY_AREA_XOR_NOT, 0x8010, 0x0811, 0x77FE},
      {COPY_AREA_OR, 0x8010, 0x0811, 0x8811},
      {COPY_AREA_MIN, 0x8010, 0x0811, 0x0810},      // red 0x0F, blue 0x80
      {COPY_AREA_MAX, 0x8010, 0x0811, 0x8011},      // red 0x80, blue 0x8F
      {COPY_AREA_ADD, 0x8010, 0x0811, 0x8801},      // red 0x8F, blue 0x10F -> 0x0F
      {COPY_AREA_ADD_SAT, 0x8010, 0x0811, 0x881F},  // blue limited to 0xF8
      {COPY_AREA_SUB, 0x8010, 0x0811, 0x8801},      // red 0x0F - 0x80 + 256 = 0x8F
      {COPY_AREA_SUB_SAT, 0x8010, 0x0811, 0x0001},  // red 0, blue 0x0F
      {COPY_AREA_OR_NOT, 0x8010, 0x0811, 0x7FFF},
      {0, 0x8010, 0x0811, 0x8010},
      {15, 0x8010, 0x0811, 0x8010},
      {31, 0x8010, 0x0811, 0x8010},
      {0x1117, 0x8010, 0x0811, 0x8811},             // the low byte selects: 23
      {COPY_AREA_ADD_SAT, 0x8000, 0x8000, 0xF800},  // 0x80 + 0x80 limited to 0xF8
      {COPY_AREA_ADD, 0x8000, 0x8000, 0x0000},      // 0x100: the ninth bit is dropped
      {COPY_AREA_ADD_SAT, 0x07E0, 0x07E0, 0x07E0},  // green 0xFF + 0xFF -> 0xFC
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineOne(c.s, c.d, c.mode, 100), c.want) << "mode " << c.mode;
  }
  // Coverage only decides whether a pixel counts in the other modes.
  EXPECT_EQ(CombineOne(0x8010, 0x0811, COPY_AREA_OR, 30), 0x8811u);
  EXPECT_EQ(CombineOne(0x8010, 0x0811, COPY_AREA_OR, 0x80), 0x0811u);
}

TEST(CopyAreaCombine, TwentyFourBitPixels) {
  EXPECT_EQ(CombineOne(0xFF0000, 0x0000FF, COPY_AREA_BLEND, 50, 24), 0x7F007Fu);
  EXPECT_EQ(CombineOne(0xABCDEF, 0x000000, COPY_AREA_BLEND, 100, 24), 0xABCDEFu);
  EXPECT_EQ(CombineOne(0x808080, 0x808080, COPY_AREA_ADD_SAT, 100, 24), 0xFFFFFFu);
  EXPECT_EQ(CombineOne(0x808080, 0x808080, COPY_AREA_ADD, 100, 24), 0x000000u);
}

TEST(CopyAreaCombine, KeyValueIsNotCopied) {
  TestSurface src(3, 1);
  src.Set(0, 0, 0x1234);
  src.Set(1, 0, 0x4321);
  src.Set(2, 0, 0x1234);
  TestSurface dst(3, 1, 16, false, 0xAAAA);
  CopyAreaSource a = Picture(0, 0, 3, 1);
  a.keyOn = 1;
  a.keyValue = 0x1234;
  PortCopyArea(src.dc(), a, dst.dc(), At(0, 0, 3, 1, dst));
  ExpectPixels(dst, {{{1, 0}, 0x4321}}, 0xAAAA);

  a.keyOn = 0;
  PortCopyArea(src.dc(), a, dst.dc(), At(0, 0, 3, 1, dst));
  ExpectPixels(dst, {{{0, 0}, 0x1234}, {{1, 0}, 0x4321}, {{2, 0}, 0x1234}}, 0xAAAA);
}

// ---------------------------------------------------------------------------------
// The plain path, clipping and clamping.

// The animated composition's layout: the picture (2 x 2 at (1, 1)) inside a copy
// rectangle with a margin of one pixel all round.
CopyAreaSource WithMargin() {
  CopyAreaSource a;
  a.copyX = 0;
  a.copyY = 0;
  a.imageWidth = 2;
  a.imageHeight = 2;
  a.imageX = 1;
  a.imageY = 1;
  a.copyWidth = 4;
  a.copyHeight = 4;
  return a;
}

TEST(CopyAreaPlain, CopyRectangleLandsOffsetByThePictureOriginInsideTheClip) {
  TestSurface src(4, 4);
  src.Number();
  TestSurface dst(10, 10, 16, false, 0xAAAA);
  CopyAreaTarget t = At(5, 5, 2, 2, dst);
  t.clip = {5, 0, 20, 6};  // right beyond the surface is lowered to 9
  PortCopyArea(src.dc(), WithMargin(), dst.dc(), t);
  Expected want;
  for (int y = 4; y <= 6; ++y)
    for (int x = 5; x <= 7; ++x) want[{x, y}] = TestSurface::Numbered(x - 4, y - 4);
  ExpectPixels(dst, want, 0xAAAA);
}

TEST(CopyAreaPlain, SourceRectangleIsClampedToTheSource) {
  TestSurface src(3, 3);
  src.Number();
  TestSurface dst(8, 8, 16, false, 0xAAAA);
  CopyAreaSource a = Picture(0, 0, 3, 3);
  a.copyX = -2;
  a.copyY = -1;
  a.copyWidth = 10;
  a.copyHeight = 10;
  PortCopyArea(src.dc(), a, dst.dc(), At(2, 2, 3, 3, dst));
  Expected want;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) want[{x + 2, y + 2}] = TestSurface::Numbered(x, y);
  ExpectPixels(dst, want, 0xAAAA, "plain");

  // The same rectangle through the stretched and transformed paths.
  TestSurface stretched(8, 8, 16, false, 0xAAAA);
  PortCopyArea(src.dc(), a, stretched.dc(), At(2, 2, 6, 3, stretched));
  Expected wantStretched;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) wantStretched[{x + 2, y + 2}] = TestSurface::Numbered(x / 2, y);
  ExpectPixels(stretched, wantStretched, 0xAAAA, "stretched");

  TestSurface turned(8, 8, 16, false, 0xAAAA);
  CopyAreaTarget t = At(2, 2, 3, 3, turned);
  t.rotateOn = 1;
  t.rotationAngle = 360;
  PortCopyArea(src.dc(), a, turned.dc(), t);
  ExpectPixels(turned, want, 0xAAAA, "rotated 360");
}

TEST(CopyAreaPlain, PictureHangingOffTheDestinationAndNegativeClip) {
  TestSurface src(3, 3);
  src.Number();
  TestSurface dst(4, 4, 16, false, 0xAAAA);
  CopyAreaTarget t = At(-1, 2, 3, 3, dst);
  t.clip = {-5, -5, 100, 100};
  PortCopyArea(src.dc(), Picture(0, 0, 3, 3), dst.dc(), t);
  Expected want;
  for (int y = 2; y < 4; ++y)
    for (int x = 0; x < 2; ++x) want[{x, y}] = TestSurface::Numbered(x + 1, y - 2);
  ExpectPixels(dst, want, 0xAAAA);
}

TEST(CopyAreaPlain, ShortMarkRowsLimitTheReadableColumns) {
  TestSurface src(3, 2);
  src.Number();
  src.surface().markRowLength = 2;  // a mark map of 2 x 2 bytes is all we may read
  TestSurface dst(3, 2, 16, false, 0xAAAA);
  PortCopyArea(src.dc(), Picture(0, 0, 3, 2), dst.dc(), At(0, 0, 3, 2, dst));
  ExpectPixels(dst,
               {{{0, 0}, TestSurface::Numbered(0, 0)},
                {{1, 0}, TestSurface::Numbered(1, 0)},
                {{0, 1}, TestSurface::Numbered(0, 1)},
                {{1, 1}, TestSurface::Numbered(1, 1)}},
               0xAAAA);
}

TEST(CopyAreaPlain, NothingIsDrawn) {
  TestSurface src(3, 3);
  src.Number();
  TestSurface dst(4, 4, 16, false, 0xAAAA);
  DrawTarget emptyDc;  // no target surface

  struct Case {
    const char* what;
    std::function<void(CopyAreaSource&, CopyAreaTarget&, DrawTarget*&, DrawTarget*&)> change;
  };
  const Case cases[] = {
      {"null source", [](auto&, auto&, DrawTarget*& s, DrawTarget*&) { s = nullptr; }},
      {"null destination", [](auto&, auto&, DrawTarget*&, DrawTarget*& d) { d = nullptr; }},
      {"source without surface", [&](auto&, auto&, DrawTarget*& s, DrawTarget*&) { s = &emptyDc; }},
      {"destination without surface",
       [&](auto&, auto&, DrawTarget*&, DrawTarget*& d) { d = &emptyDc; }},
      {"image width 0", [](CopyAreaSource& a, auto&, auto&, auto&) { a.imageWidth = 0; }},
      {"image height -1", [](CopyAreaSource& a, auto&, auto&, auto&) { a.imageHeight = -1; }},
      {"copy width 0", [](CopyAreaSource& a, auto&, auto&, auto&) { a.copyWidth = 0; }},
      {"copy height 0", [](CopyAreaSource& a, auto&, auto&, auto&) { a.copyHeight = 0; }},
      {"target width 0", [](auto&, CopyAreaTarget& t, auto&, auto&) { t.width = 0; }},
      {"target height -3", [](auto&, CopyAreaTarget& t, auto&, auto&) { t.height = -3; }},
      {"copy beside the source", [](CopyAreaSource& a, auto&, auto&, auto&) { a.copyX = 3; }},
      {"empty clip",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.clip = {2, 0, 1, 3};
       }},
      {"clip beside the destination",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.clip = {4, 0, 9, 3};
       }},
      {"lean 91",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.tiltOn = 1;
         t.leanAngle = 91;
       }},
      {"lean -91",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.tiltOn = 1;
         t.leanAngle = -91;
       }},
      {"shear 91 while leaning",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.tiltOn = 1;
         t.leanAngle = 10;
         t.shearAngle = 91;
       }},
      {"rotation 6000",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.rotateOn = 1;
         t.rotationAngle = 6000;
       }},
      {"rotation -5761",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.rotateOn = 1;
         t.rotationAngle = -5761;
       }},
      {"pivot 5",
       [](auto&, CopyAreaTarget& t, auto&, auto&) {
         t.rotateOn = 1;
         t.rotationAngle = 90;
         t.pivot = 5;
       }},
  };
  testsupport::LogCapture log;
  for (const Case& c : cases) {
    CopyAreaSource a = Picture(0, 0, 3, 3);
    CopyAreaTarget t = At(0, 0, 3, 3, dst);
    DrawTarget* s = src.dc();
    DrawTarget* d = dst.dc();
    c.change(a, t, s, d);
    PortCopyArea(s, a, d, t);
    ExpectPixels(dst, {}, 0xAAAA, c.what);
  }
}

TEST(CopyAreaPlain, RefusalsAreLoggedWhenTheReasonChanges) {
  TestSurface src(2, 2);
  TestSurface dst(2, 2, 16, false);
  CopyAreaTarget bad = At(0, 0, 2, 2, dst);
  bad.rotateOn = 1;
  bad.rotationAngle = 6000;
  CopyAreaTarget good = At(0, 0, 2, 2, dst);

  testsupport::LogCapture log;
  PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), good);
  for (int i = 0; i < 3; ++i) PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), bad);
  EXPECT_EQ(log.CountContaining("rotation angle out of range 6000"), 1u);
  for (int i = 0; i < 3; ++i) PortCopyArea(nullptr, Picture(0, 0, 2, 2), dst.dc(), good);
  EXPECT_EQ(log.CountContaining("null context"), 1u);
  PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), good);
  PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), bad);
  EXPECT_EQ(log.CountContaining("rotation angle out of range"), 2u);
  EXPECT_EQ(log.Count(), 3u);
}

TEST(CopyAreaPlain, SetsTheDrawnFlag) {
  testsupport::LogCapture log;
  PortSurfacesResetForTesting();
  TestSurface src(1, 1);
  TestSurface dst(1, 1, 16, false);
  PortCopyArea(src.dc(), Picture(0, 0, 1, 1), nullptr, At(0, 0, 1, 1, dst));
  EXPECT_EQ(PortDisplayDrawn(), 0);
  PortCopyArea(src.dc(), Picture(0, 0, 1, 1), dst.dc(), At(0, 0, 1, 1, dst));
  EXPECT_EQ(PortDisplayDrawn(), 1);
  PortSurfacesResetForTesting();
}

// Blends between surfaces of one pixel size copy fully covered runs as bytes. A key that
// no pixel holds sends the same call down the per-pixel path: both must give the same
// destination, for every mix of marks, offsets and clips.
TEST(CopyAreaPlain, BlendRunsMatchThePerPixelPath) {
  struct Case {
    uint16_t bits;
    bool marks;
    int16_t x, y;  // destination of the picture
    int16_t clipRight;
    bool longRuns;  // fully covered runs long enough for the scan's wide steps
  };
  const Case cases[] = {
      {16, true, 0, 0, 39, false},  {16, true, 3, 2, 39, false}, {16, true, -5, -1, 20, false},
      {24, true, 1, 1, 39, false},  {16, false, 2, 3, 30, false}, {24, false, -2, 0, 39, false},
      {16, true, 0, 0, 39, true},   {24, true, 2, 1, 37, true},
  };
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    TestSurface src(32, 12, c.bits, c.marks);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 32; ++x) {
        src.Set(x, y, next() & (c.bits == 16 ? 0xFFFFu : 0xFFFFFFu));
        // Runs of full, empty and partial cover, with values above 100 and bit 7.
        const uint32_t r = c.longRuns ? (next() % 40 < 38 ? 0 : 5 + next() % 5) : next() % 10;
        const uint8_t mark = r < 5 ? 100 : r < 7 ? 0 : r == 7 ? static_cast<uint8_t>(next() % 100)
                             : r == 8 ? 127 : static_cast<uint8_t>(0x80 | (next() % 128));
        if (c.marks) src.Mark(x, y, mark);
      }
    }
    CopyAreaSource a = WithMargin();
    a.imageWidth = 28;
    a.imageHeight = 8;
    a.copyWidth = 32;
    a.copyHeight = 12;
    TestSurface fast(40, 16, c.bits, false, 0x5A5A);
    TestSurface slow(40, 16, c.bits, false, 0x5A5A);
    CopyAreaTarget t = At(c.x, c.y, 28, 8, fast);
    t.clip.right = c.clipRight;
    PortCopyArea(src.dc(), a, fast.dc(), t);
    a.keyOn = 1;
    a.keyValue = 0xFFFFFFFFu;
    PortCopyArea(src.dc(), a, slow.dc(), t);
    EXPECT_EQ(fast.All(), slow.All()) << c.bits << " bits, marks " << c.marks << " at " << c.x;
  }
}

// ---------------------------------------------------------------------------------
// The stretched path.

TEST(CopyAreaStretch, TwoByTwoToFourByThree) {
  // Columns i * 2 / 4 = 0, 0, 1, 1; rows j * 2 / 3 = 0, 0, 1.
  TestSurface src(2, 2);
  src.Set(0, 0, 0xA);
  src.Set(1, 0, 0xB);
  src.Set(0, 1, 0xC);
  src.Set(1, 1, 0xD);
  TestSurface dst(6, 5, 16, false, 0xAAAA);
  PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), At(1, 1, 4, 3, dst));
  ExpectPixels(dst,
               {{{1, 1}, 0xA},
                {{2, 1}, 0xA},
                {{3, 1}, 0xB},
                {{4, 1}, 0xB},
                {{1, 2}, 0xA},
                {{2, 2}, 0xA},
                {{3, 2}, 0xB},
                {{4, 2}, 0xB},
                {{1, 3}, 0xC},
                {{2, 3}, 0xC},
                {{3, 3}, 0xD},
                {{4, 3}, 0xD}},
               0xAAAA);
}

TEST(CopyAreaStretch, OnlyThePartShowingTheCopyRectangle) {
  TestSurface src(4, 1);
  for (int x = 0; x < 4; ++x) src.Set(x, 0, static_cast<uint32_t>(x + 1));
  struct Case {
    const char* what;
    CopyAreaSource area;
    int16_t x, width;
    Expected want;
  };
  CopyAreaSource right = Picture(0, 0, 4, 1);
  right.copyX = 2;
  right.copyWidth = 2;
  CopyAreaSource margin;  // picture 2 wide at 1, copy rectangle the whole row
  margin.imageX = 1;
  margin.imageWidth = 2;
  margin.imageHeight = 1;
  margin.copyWidth = 4;
  margin.copyHeight = 1;
  const Case cases[] = {
      // Edges moved in by (2 - 0) * 8 / 4 = 4 at the left, 0 at the right.
      {"right half doubled", right, 0, 8, {{{4, 0}, 3}, {{5, 0}, 3}, {{6, 0}, 4}, {{7, 0}, 4}}},
      {"halved", Picture(0, 0, 4, 1), 1, 2, {{{1, 0}, 1}, {{2, 0}, 3}}},
      // Edges moved out by one source pixel each (2 destination pixels); columns
      // i = -2 .. 5 take floor(i / 2) + 1.
      {"margin doubled",
       margin,
       2,
       4,
       {{{0, 0}, 1},
        {{1, 0}, 1},
        {{2, 0}, 2},
        {{3, 0}, 2},
        {{4, 0}, 3},
        {{5, 0}, 3},
        {{6, 0}, 4},
        {{7, 0}, 4}}},
  };
  for (const Case& c : cases) {
    TestSurface dst(10, 1, 16, false, 0xAAAA);
    PortCopyArea(src.dc(), c.area, dst.dc(), At(c.x, 0, c.width, 1, dst));
    ExpectPixels(dst, c.want, 0xAAAA, c.what);
  }
}

TEST(CopyAreaStretch, ClippedDestinationStartsMidStep) {
  // 3 columns onto 7: i * 3 / 7 = 0 0 0 1 1 2 2; only columns 3..5 are inside the clip.
  TestSurface src(3, 1);
  for (int x = 0; x < 3; ++x) src.Set(x, 0, static_cast<uint32_t>(x + 1));
  TestSurface dst(8, 1, 16, false, 0xAAAA);
  CopyAreaTarget t = At(0, 0, 7, 1, dst);
  t.clip = {3, 0, 5, 0};
  PortCopyArea(src.dc(), Picture(0, 0, 3, 1), dst.dc(), t);
  ExpectPixels(dst, {{{3, 0}, 2}, {{4, 0}, 2}, {{5, 0}, 3}}, 0xAAAA);
}

// ---------------------------------------------------------------------------------
// The transformed path.

TEST(CopyAreaTransform, FullTurnsEqualThePlainPath) {
  TestSurface src(4, 4);
  src.Number();
  src.Mark(0, 0, 0);   // not drawn
  src.Mark(3, 2, 50);  // half covered
  TestSurface plain(10, 10, 16, false, 0x1111);
  PortCopyArea(src.dc(), WithMargin(), plain.dc(), At(5, 5, 2, 2, plain));
  for (int16_t angle : std::initializer_list<int16_t>{360, -360, 720, 5760, -5760}) {
    for (uint8_t pivot = 0; pivot <= 4; ++pivot) {
      TestSurface turned(10, 10, 16, false, 0x1111);
      CopyAreaTarget t = At(5, 5, 2, 2, turned);
      t.rotateOn = 1;
      t.rotationAngle = angle;
      t.pivot = pivot;
      PortCopyArea(src.dc(), WithMargin(), turned.dc(), t);
      EXPECT_EQ(turned.All(), plain.All()) << angle << " about " << int{pivot};
    }
  }
  // Rotation switched on with angle 0, and tilt on with both angles 0, also draw as
  // the plain path.
  TestSurface zero(10, 10, 16, false, 0x1111);
  CopyAreaTarget t = At(5, 5, 2, 2, zero);
  t.rotateOn = 1;
  t.tiltOn = 1;
  t.pivot = 9;  // not read while the angle is 0
  PortCopyArea(src.dc(), WithMargin(), zero.dc(), t);
  EXPECT_EQ(zero.All(), plain.All());
}

TEST(CopyAreaTransform, QuarterAndHalfTurns) {
  TestSurface src(2, 2);
  src.Set(0, 0, 0xA);
  src.Set(1, 0, 0xB);
  src.Set(0, 1, 0xC);
  src.Set(1, 1, 0xD);
  struct Case {
    const char* what;
    int16_t angle;
    uint8_t pivot;
    int16_t width, height;
    Expected want;
  };
  const Case cases[] = {
      // Centre p0 = (0 + 2/2 - 1, 0 + 2/2 - 1) = (0, 0); 180 degrees maps (x, y) to
      // (-x, -y); the picture lands at (4, 4).
      {"half turn about the centre",
       180,
       COPY_AREA_PIVOT_CENTRE,
       2,
       2,
       {{{3, 3}, 0xD}, {{4, 3}, 0xC}, {{3, 4}, 0xB}, {{4, 4}, 0xA}}},
      // 90 degrees clockwise about the top-left: (x, y) -> (-y, x).
      {"quarter turn about the top-left",
       90,
       COPY_AREA_PIVOT_TOP_LEFT,
       2,
       2,
       {{{4, 4}, 0xA}, {{4, 5}, 0xB}, {{3, 4}, 0xC}, {{3, 5}, 0xD}}},
      // -90 about the bottom-right (1, 1): (x, y) -> (y, 2 - x).
      {"quarter turn back about the bottom-right",
       -90,
       COPY_AREA_PIVOT_BOTTOM_RIGHT,
       2,
       2,
       {{{4, 6}, 0xA}, {{4, 5}, 0xB}, {{5, 6}, 0xC}, {{5, 5}, 0xD}}},
  };
  for (const Case& c : cases) {
    TestSurface dst(9, 9, 16, false, 0xAAAA);
    CopyAreaTarget t = At(4, 4, c.width, c.height, dst);
    t.rotateOn = 1;
    t.rotationAngle = c.angle;
    t.pivot = c.pivot;
    PortCopyArea(src.dc(), Picture(0, 0, 2, 2), dst.dc(), t);
    ExpectPixels(dst, c.want, 0xAAAA, c.what);
  }
}

TEST(CopyAreaTransform, LeanWorkedByHand) {
  // A column of three pixels at (1, 1) leaned by 45 degrees. p1 (1, 1) swings about
  // p4 (1, 3): (2 * 7071) / 10000 = 1, (-2 * 7071) / 10000 = -1 -> (2, 2). The box of
  // the copy corners (1..2, 2..3) grown by 1 is (0..3, 1..4). Back from (x, y):
  // t = (2 - 1) * (3 - y) / (3 - 2) = 3 - y; rotating by 315 about (x - t, 3) gives
  // x' = x - 3 + y, y' = 7071 * (2y - 6) / 10000 + 3: rows 1, 2, 3 keep, row 4 gives 4.
  // Moved by the position (5, 5) minus the picture origin.
  TestSurface src(2, 4);
  src.Set(1, 1, 0x1);
  src.Set(1, 2, 0x2);
  src.Set(1, 3, 0x3);
  TestSurface dst(9, 9, 16, false, 0xAAAA);
  CopyAreaTarget t = At(5, 5, 1, 3, dst);
  t.tiltOn = 1;
  t.leanAngle = 45;
  t.shearAngle = 30;  // ignored while leaning
  PortCopyArea(src.dc(), Picture(1, 1, 1, 3), dst.dc(), t);
  ExpectPixels(dst, {{{7, 5}, 0x1}, {{6, 6}, 0x2}, {{5, 7}, 0x3}}, 0xAAAA);
}

TEST(CopyAreaTransform, ShearWorkedByHand) {
  // A row of three pixels at (1, 1) sheared by 45 degrees. p2 (3, 1) swings about
  // p1 (1, 1) to (2, 2). Back from (x, y): t = (x - 1) * (2 - 1) / (2 - 1) = x - 1;
  // rotating (x, y) by 315 about (1, y - t) gives x' = 1 + 14142 (x - 1) / 10000,
  // y' = y - t. Moved by the position (3, 3) minus the picture origin.
  TestSurface src(4, 2);
  src.Set(1, 1, 0x1);
  src.Set(2, 1, 0x2);
  src.Set(3, 1, 0x3);
  TestSurface dst(9, 9, 16, false, 0xAAAA);
  CopyAreaTarget t = At(3, 3, 3, 1, dst);
  t.tiltOn = 1;
  t.shearAngle = 45;
  PortCopyArea(src.dc(), Picture(1, 1, 3, 1), dst.dc(), t);
  ExpectPixels(dst, {{{3, 3}, 0x1}, {{4, 4}, 0x2}, {{5, 5}, 0x3}}, 0xAAAA);
}

TEST(CopyAreaTransform, StretchWithTiltOnMatchesTheStretchedPath) {
  // Tilt on with both angles 0 takes the transformed path; its stretch is undone with
  // the stretched path's mapping.
  TestSurface src(3, 2);
  src.Number();
  for (auto size : {std::pair<int16_t, int16_t>{6, 3}, {2, 2}, {3, 5}, {1, 1}}) {
    TestSurface stretched(9, 9, 16, false, 0xAAAA);
    PortCopyArea(src.dc(), Picture(0, 0, 3, 2), stretched.dc(),
                 At(2, 1, size.first, size.second, stretched));
    TestSurface tilted(9, 9, 16, false, 0xAAAA);
    CopyAreaTarget t = At(2, 1, size.first, size.second, tilted);
    t.tiltOn = 1;
    PortCopyArea(src.dc(), Picture(0, 0, 3, 2), tilted.dc(), t);
    EXPECT_EQ(tilted.All(), stretched.All()) << size.first << " x " << size.second;
  }
}

TEST(CopyAreaTransform, LargeAnglesAndSizesWriteOnlySourcePixelsInsideTheClip) {
  // A picture stretched to 32000 pixels, rotated and leaned or sheared: whatever lands
  // on the destination is a source pixel inside the clip (2, 3)-(8, 9); the rest of the
  // destination, both buffers' guard bytes and the source stay as they were.
  constexpr size_t kGuard = 64;  // more than two rows of either surface
  TestSurface src(5, 4, 16, true, 0, kGuard);
  src.Number();
  const std::vector<uint32_t> source = src.All();
  const std::set<uint32_t> sourceValues(source.begin(), source.end());
  const Rect clip{2, 3, 8, 9};
  int casesWriting = 0;
  for (int16_t angle : std::initializer_list<int16_t>{1, 37, 90, 135, 269, -1000, 5760}) {
    for (uint8_t pivot = 0; pivot <= 4; ++pivot) {
      for (bool lean : {true, false}) {
        TestSurface dst(12, 12, 16, false, 0, kGuard);
        CopyAreaTarget t = At(-3, 6, 32000, 9, dst);
        t.clip = clip;
        t.rotateOn = 1;
        t.rotationAngle = angle;
        t.pivot = pivot;
        t.tiltOn = 1;
        if (lean) {
          t.leanAngle = static_cast<int16_t>(angle % 91);
        } else {
          t.shearAngle = static_cast<int16_t>(-(angle % 91));
        }
        CopyAreaSource a = Picture(0, 0, 5, 4);
        a.copyX = -100;
        a.copyWidth = 32000;
        PortCopyArea(src.dc(), a, dst.dc(), t);
        const std::string what = "angle " + std::to_string(angle) + " pivot " +
                                 std::to_string(pivot) + (lean ? " leaning" : " sheared");
        EXPECT_TRUE(dst.GuardsIntact()) << what;
        EXPECT_TRUE(src.GuardsIntact()) << what;
        EXPECT_EQ(src.All(), source) << what;
        bool wrote = false;
        for (int y = 0; y < dst.height(); ++y) {
          for (int x = 0; x < dst.width(); ++x) {
            const uint32_t v = dst.Get(x, y);
            if (v == 0) continue;
            wrote = true;
            const bool inClip = x >= clip.left && x <= clip.right && y >= clip.top &&
                                y <= clip.bottom;
            EXPECT_TRUE(inClip) << what << ": written outside the clip at (" << x << ", " << y
                                << ")";
            EXPECT_EQ(sourceValues.count(v), 1u)
                << what << ": 0x" << std::hex << v << " at (" << std::dec << x << ", " << y
                << ") is no source pixel";
          }
        }
        casesWriting += wrote ? 1 : 0;
      }
    }
  }
  // Not all land there, but the checks above must have seen some that did.
  EXPECT_GT(casesWriting, 0);
}

TEST(CopyAreaTransform, VariantRunsOnlyTheSetUp) {
  testsupport::LogCapture log;
  TestSurface src(2, 2);
  src.Number();
  TestSurface dst(4, 4, 16, false, 0xAAAA);
  CopyAreaTarget t = At(0, 0, 2, 2, dst);
  t.rotateOn = 1;
  t.rotationAngle = 90;
  EXPECT_EQ(PortCopyAreaVariant(src.dc(), Picture(0, 0, 2, 2), dst.dc(), t), 1);
  ExpectPixels(dst, {}, 0xAAAA);
  t.rotationAngle = 6000;
  EXPECT_EQ(PortCopyAreaVariant(src.dc(), Picture(0, 0, 2, 2), dst.dc(), t), 0);
  t.rotationAngle = 0;
  t.tiltOn = 1;
  t.leanAngle = 91;
  EXPECT_EQ(PortCopyAreaVariant(src.dc(), Picture(0, 0, 2, 2), dst.dc(), t), 0);
  EXPECT_EQ(PortCopyAreaVariant(nullptr, Picture(0, 0, 2, 2), dst.dc(), t), 0);
}

// ---------------------------------------------------------------------------------
// The host services.

TEST(CopyAreaServices, BoundToServices48And49) {
  PortServicesResetForTesting();
  PortBindServices();
  EXPECT_EQ(PortServiceGet(SVC_COPY_AREA), reinterpret_cast<PortServiceFn>(&PortCopyArea));
  EXPECT_EQ(PortServiceGet(SVC_COPY_AREA_2), reinterpret_cast<PortServiceFn>(&PortCopyAreaVariant));

  TestSurface src(1, 1, 16, true, 0xF800);
  src.Mark(0, 0, 50);
  TestSurface dst(1, 1, 16, false, 0);
  PortServiceAs<SvcCopyAreaFn>(SVC_COPY_AREA)(src.dc(), Picture(0, 0, 1, 1), dst.dc(),
                                              At(0, 0, 1, 1, dst));
  EXPECT_EQ(dst.Get(0, 0), 0x7800u);
  EXPECT_EQ(PortServiceAs<SvcCopyArea2Fn>(SVC_COPY_AREA_2)(src.dc(), Picture(0, 0, 1, 1), dst.dc(),
                                                           At(0, 0, 1, 1, dst)),
            1);
  PortServicesResetForTesting();
}

}  // namespace
