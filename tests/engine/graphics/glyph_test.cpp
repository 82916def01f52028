/*
 * Tests glyph drawing through the DC: where a glyph cell lands at the current point left to right
 * and right to left, clipping, background fill, multi-level coverage through the blend slot, mark
 * maps on work surfaces, enlarged glyphs with and without the accelerated slot, and font opening
 * and text colours. Hand-made glyphs come from LevelGlyph, which packs an exact-size bitmap. The
 * fixture replaces surface slots with recorders that log calls into global vectors; the pixel
 * recorders also forward to the real surface functions. Picture turns pixels into letters, so each
 * expected result reads as a small drawing. The last fixture loads a real face through the port
 * font layer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/port/port_font.h"
#include "engine/port/port_project.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/test_font.h"

namespace {

using testsupport::GfxFixture;
using testsupport::TestFont;

// Raw pixel values: the fixture's context has no valid masks, so colours are stored as given.
constexpr uint32_t kPen = 0xF800;
// kPen, kBack and kOld are distinct values, so Picture can give each one its own letter.
constexpr uint32_t kBack = 0x001F;
constexpr uint32_t kOld = 0x07E0;  // what the surface held before

// A glyph of our own whose bitmap is exactly row bytes x height long, so that
// AddressSanitizer reports any read beyond it.
struct OwnGlyph {
  // Packed rows, most significant bit first, sized by LevelGlyph with no spare bytes after the
  // last row.
  std::vector<uint8_t> bits;
  GlyphRecord record;

  // Sets the bitmap pointer on every call. OwnGlyph is returned by value, and a copy owns
  // different storage from the one the record last pointed at, so call Get after the glyph has
  // settled rather than keeping an old pointer.
  const GlyphRecord* Get() {
    record.bitmap = bits.data();
    return &record;
  }
};

// Packs a grid of levels into a bitmap at bpp bits per pixel, most significant bit first, with
// rows rounded up to whole bytes: width 7 at bpp 2 is 14 bits, so rowBytes = (14 + 7) / 8 = 2.
// Every row is taken to be as long as the first. Each level must fit in bpp bits, and bpp should
// divide 8 so that no pixel straddles a byte. An empty grid gives a 0 x 0 cell.
OwnGlyph LevelGlyph(const std::vector<std::vector<int>>& levels, int16_t bpp) {
  OwnGlyph g;
  const size_t width = levels.empty() ? 0 : levels[0].size();
  const size_t rowBytes = (width * static_cast<size_t>(bpp) + 7) / 8;
  g.bits.assign(rowBytes * levels.size(), 0);
  for (size_t y = 0; y < levels.size(); ++y) {
    for (size_t x = 0; x < width; ++x) {
      const size_t bit = x * static_cast<size_t>(bpp);
      // Places the pixel's field counted from the top of its byte. At bpp 2, x 3 is bit 6, so
      // shift = 8 - 2 - 6 = 0. x 4 is bit 8, which is byte 1 with shift 6.
      const int shift = 8 - bpp - static_cast<int>(bit % 8);
      g.bits[y * rowBytes + bit / 8] |= static_cast<uint8_t>(levels[y][x] << shift);
    }
  }
  // Only size and depth are set here; tests that need insets set them on the record afterwards.
  g.record.cellWidth = static_cast<int16_t>(width);
  g.record.cellHeight = static_cast<int16_t>(levels.size());
  g.record.bpp = bpp;
  return g;
}

// '#' full ink, '.' none; 1 bit per pixel.
OwnGlyph MakeGlyph(const std::vector<std::string>& rows) {
  std::vector<std::vector<int>> levels;
  for (const std::string& row : rows) {
    std::vector<int> line;
    // Any character other than '#' counts as no ink.
    for (char c : row) line.push_back(c == '#' ? 1 : 0);
    levels.push_back(line);
  }
  return LevelGlyph(levels, 1);
}

// Calls seen by the recording slots.
struct Blend {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t colour = 0;
  // PutPixel records leave level and max at 0; only blend records fill them.
  int level = 0;
  int max = 0;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of calls, and PrintTo gives readable
  // failure output.
  bool operator==(const Blend&) const = default;
};
void PrintTo(const Blend& b, std::ostream* os) {
  *os << "(" << b.x << "," << b.y << " c=" << b.colour << " " << b.level << "/" << b.max << ")";
}

// One DrawGlyph call, with fields in the slot's argument order: destination x and y, then source x
// and width, then source y and height.
struct Window {
  int x = 0, y = 0, sourceX = 0, width = 0, sourceY = 0, height = 0;
  bool operator==(const Window&) const = default;
};
void PrintTo(const Window& w, std::ostream* os) {
  *os << "at (" << w.x << "," << w.y << ") source " << w.sourceX << "+" << w.width << ", "
      << w.sourceY << "+" << w.height;
}

// The arguments of one ScaledGlyph call. RecScaled fills the first 12 entries and the last two
// stay 0 in every record.
struct Scaled {
  int v[14] = {};
  bool operator==(const Scaled&) const = default;
};
void PrintTo(const Scaled& s, std::ostream* os) {
  for (int v : s.v) *os << v << " ";
}

// Global because the slots are plain function pointers with no user data. SetUp clears them so
// nothing carries over from one test to the next.
std::vector<Blend> g_blends;
std::vector<Blend> g_puts;
std::vector<Window> g_glyphCalls;
std::vector<Scaled> g_scaledCalls;

// Records the call, then forwards to the real PutPixel so the surface still changes and Picture
// sees the result.
void RecPut(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop) {
  g_puts.push_back(Blend{x, y, colour, 0, 0});
  Surface_PutPixel(dc, s, x, y, colour, rop);
}
// Records level and max, then does the real blend, so the colour tests can read the mixed pixel.
void RecBlend(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop,
              uint8_t level, uint8_t max) {
  g_blends.push_back(Blend{x, y, colour, level, max});
  Surface_BlendPixelRatio(dc, s, x, y, colour, rop, level, max);
}
// Records only and draws nothing, so a test that installs it sees the window but no ink.
void RecGlyph(DrawTarget*, const GlyphRecord*, uint16_t x, uint16_t y, uint16_t sourceX,
              uint16_t width, uint16_t sourceY, uint16_t height) {
  g_glyphCalls.push_back(Window{x, y, sourceX, width, sourceY, height});
}
// Records only. With this slot installed on the accelerated path, no ink appears on the surface.
void RecScaled(DrawTarget*, const GlyphRecord*, uint16_t a, uint16_t b, uint16_t c, uint16_t d,
               uint16_t e, uint16_t f, uint16_t g, uint16_t h, uint16_t i, uint16_t j,
               uint16_t k, uint16_t l) {
  g_scaledCalls.push_back(Scaled{{a, b, c, d, e, f, g, h, i, j, k, l}});
}
// Bound as the host function for SVC_GLYPH_ACCEL so that the service counts as present.
uint32_t AccelPresent() { return 1; }

class GlyphTest : public GfxFixture {
 protected:
  void SetUp() override {
    // The base SetUp comes first, because Layer(0), Work() and dc_ come from the fixture.
    GfxFixture::SetUp();
    g_blends.clear();
    g_puts.clear();
    g_glyphCalls.clear();
    g_scaledCalls.clear();
    // Both surfaces start as kOld, so Picture shows untouched pixels as '.'.
    Fill(Layer(0), kOld);
    Fill(Work(), kOld);
    // One mark byte per pixel with markRowLength bytes per row. Zero is what the mark tests expect
    // for pixels nothing has touched.
    std::memset(Work()->markMap, 0, static_cast<size_t>(Work()->markRowLength) * Work()->height);
    Layer(0)->ops.PutPixel = &RecPut;
    Layer(0)->ops.BlendPixelRatio = &RecBlend;
    Work()->ops.PutPixel = &RecPut;
    Work()->ops.BlendPixelRatio = &RecBlend;
    // Opens the test font at size 6. The draw tests need a font on the DC, as
    // WithoutAFontNothingHappens shows.
    StartFont();
    DcSetPenColor(dc_, kPen);
    DcSetFillBg(dc_, kBack);
  }
  void TearDown() override {
    // Unbinds the accelerated service so a binding made in one test does not reach the next.
    PortServiceSetHostBinding(SVC_GLYPH_ACCEL, nullptr);
    font_.reset();
    GfxFixture::TearDown();
  }

  void StartFont(const TestFont::Options& options = {}) {
    // The old TestFont is destroyed before the new one is built. ASSERT_NE below returns only from
    // this helper, so the calling test keeps running.
    font_.reset();
    font_ = std::make_unique<TestFont>(options);
    FontRecord record;
    std::memcpy(record.faceName, u"Test", sizeof(u"Test"));
    record.size = 6;
    ASSERT_NE(DcOpenFont(dc_, &record), nullptr);
  }

  void UseWork() {
    // Moves drawing to the work surface, which has a mark map, then passes a null clip for it.
    ASSERT_EQ(DcSelectSurface(dc_, -1, Work()), 1);
    DcSetClip(dc_, nullptr);
  }

  void SetClip(int16_t l, int16_t t, int16_t r, int16_t b) {
    // Right and bottom are inclusive in these tests: {0, 0, 15, 11} covers the 16 x 12 area that
    // Picture checks, and {0, 0, -1, -1} is empty.
    const Rect clip{l, t, r, b};
    ASSERT_EQ(DcSetClip(dc_, &clip), 1);
  }

  // '.' the old pixel, 'X' pen, 'b' background, '?' anything else.
  static std::vector<std::string> Picture(const Surface* s, int left, int top, int right,
                                          int bottom) {
    // Bounds are inclusive, so left 0 to right 7 gives eight characters per row.
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
      std::string row;
      for (int x = left; x <= right; ++x) {
        const uint32_t v = Pixel(s, x, y);
        row += v == kOld ? '.' : v == kPen ? 'X' : v == kBack ? 'b' : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

  static uint8_t Mark(int x, int y) {
    // Reads the work surface's byte directly, without the range handling that MarkMapGet has.
    return Work()->markMap[static_cast<size_t>(y) * Work()->markRowLength + static_cast<size_t>(x)];
  }

  std::unique_ptr<TestFont> font_;
};

// ---- placement ------------------------------------------------------------------------

TEST_F(GlyphTest, PlacesTheCellAtTheCurrentPointInBothDirections) {
  // The glyph's advance is 3. Left to right, the cell starts at the current x and the point moves
  // right, 2 to 5. Right to left, the cell ends at the current x (6 gives columns 4..6) and the
  // point moves left to 3.
  struct Case {
    const char* name;
    bool rtl;
    Point origin;
    Point start;  // logical
    int16_t leftInset;
    int16_t rightInset;
    Point end;
    std::vector<std::string> picture;  // device x 0..7, y 0..4
  };
  const std::vector<Case> cases = {
      {"left to right", false, {0, 0}, {2, 1}, 0, 0, {5, 1},
       {"........", "..XbX...", "..bXb...", "..XXb...", "........"}},
      {"right to left", true, {0, 0}, {6, 1}, 0, 0, {3, 1},
       {"........", "....XbX.", "....bXb.", "....XXb.", "........"}},
      {"origin moved", false, {10, 20}, {12, 21}, 0, 0, {15, 21},
       {"........", "..XbX...", "..bXb...", "..XXb...", "........"}},
      // The insets shorten the cell; bitmap column 0 stays at the cell's left edge.
      {"insets", false, {0, 0}, {2, 1}, 1, 1, {5, 1},
       {"........", "..XbX...", "..bXb...", "..XXb...", "........"}},
      {"insets right to left", true, {0, 0}, {6, 1}, 2, 0, {3, 1},
       {"........", "....XbX.", "....bXb.", "....XXb.", "........"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(Layer(0), kOld);
    // The origin shifts logical coordinates: start (12, 21) minus origin (10, 20) lands on device
    // (2, 1), and the end point is checked in logical units.
    dc_->origin = c.origin;
    // Columns past the advance are ink that must not be drawn.
    std::vector<std::vector<int>> levels = {{1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    // The extra columns are ink. The advance is cellWidth - leftInset - rightInset = 3, so those
    // columns must stay undrawn.
    for (auto& row : levels) row.resize(static_cast<size_t>(3 + c.leftInset + c.rightInset), 1);
    OwnGlyph sized = LevelGlyph(levels, 1);
    sized.record.leftInset = c.leftInset;
    sized.record.rightInset = c.rightInset;
    DcMoveTo(dc_, c.start.x, c.start.y);
    if (c.rtl) {
      GlyphDrawRtl(dc_, sized.Get());
    } else {
      GlyphDraw(dc_, sized.Get());
    }
    EXPECT_EQ(Picture(Layer(0), 0, 0, 7, 4), c.picture);
    EXPECT_EQ(dc_->current.x, c.end.x);
    EXPECT_EQ(dc_->current.y, c.end.y);
  }
}

TEST_F(GlyphTest, ClipsTheCellAndStillAdvances) {
  struct Case {
    const char* name;
    bool rtl;
    int16_t x;
    Rect clip;  // {0,0,-1,-1}: the empty clip
    std::vector<Window> calls;
    int16_t end;
  };
  // A 4 x 3 cell at y 2.
  const std::vector<Case> cases = {
      {"partly left of the clip", false, 1, {3, 0, 15, 11}, {{3, 2, 2, 2, 0, 3}}, 5},
      {"partly left, right to left", true, 4, {3, 0, 15, 11}, {{3, 2, 2, 2, 0, 3}}, 0},
      {"partly above", false, 1, {0, 3, 15, 11}, {{1, 3, 0, 4, 1, 2}}, 5},
      {"partly right", false, 1, {0, 0, 2, 11}, {{1, 2, 0, 2, 0, 3}}, 5},
      {"wholly right of the clip", false, 1, {0, 0, 0, 11}, {}, 5},
      {"wholly left, right to left", true, 4, {10, 0, 15, 11}, {}, 0},
      {"empty clip", false, 1, {0, 0, -1, -1}, {}, 5},
      {"empty clip, right to left", true, 4, {0, 0, -1, -1}, {}, 0},
  };
  // DrawGlyph is the recorder here, so these cases check only the window passed down. Example:
  // cell x 1..4 with clip left 3 gives destination x 3, source x 2 and width 2. Right to left from
  // x 4 covers the same cell and ends at 0.
  Layer(0)->ops.DrawGlyph = &RecGlyph;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_glyphCalls.clear();
    Fill(Layer(0), kOld);
    dc_->clip = c.clip;
    OwnGlyph g = MakeGlyph({"####", "####", "####"});
    DcMoveTo(dc_, c.x, 2);
    c.rtl ? GlyphDrawRtl(dc_, g.Get()) : GlyphDraw(dc_, g.Get());
    EXPECT_EQ(g_glyphCalls, c.calls);
    EXPECT_EQ(dc_->current.x, c.end);
    EXPECT_EQ(dc_->current.y, 2);
    // When no call is made, there is neither ink nor background: the whole area stays kOld.
    if (c.calls.empty()) {
      EXPECT_EQ(Picture(Layer(0), 0, 0, 15, 11),
                std::vector<std::string>(12, std::string(16, '.')))
          << "nothing drawn";
    }
  }
}

TEST_F(GlyphTest, InvisibleGlyphsDrawNothingAndAdvance) {
  const std::vector<std::string> untouched(12, std::string(16, '.'));
  OwnGlyph g = MakeGlyph({"###", "###"});
  // With an empty clip the 3-wide glyph still moves the point from 4 to 7, then right to left
  // twice from 7 to 4 to 1.
  dc_->clip = Rect{0, 0, -1, -1};
  DcMoveTo(dc_, 4, 4);
  GlyphDraw(dc_, g.Get());
  EXPECT_EQ(dc_->current.x, 7);
  GlyphDrawRtl(dc_, g.Get());
  GlyphDrawRtl(dc_, g.Get());
  EXPECT_EQ(dc_->current.x, 1);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 15, 11), untouched);

  // Clip 8..15: the cells at 2..4 and 5..7 lie wholly left of it, so nothing is drawn, yet both
  // draws still advance.
  SetClip(8, 0, 15, 11);
  DcMoveTo(dc_, 2, 1);
  GlyphDraw(dc_, g.Get());  // 2..4, left of the clip
  EXPECT_EQ(dc_->current.x, 5);
  DcMoveTo(dc_, 7, 1);
  GlyphDrawRtl(dc_, g.Get());  // 5..7
  EXPECT_EQ(dc_->current.x, 4);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 15, 11), untouched);
}

TEST_F(GlyphTest, PartlyClippedGlyphStartsAtItsFirstVisibleColumn) {
  // The clip starts at 3 and the cell spans 1..4, so drawing begins at bitmap column 2: row "#.#."
  // shows "Xb" at x 3 and 4. The right-to-left cell 8..11 is wholly visible. Row 2 is below the
  // 2-row glyph and stays old.
  SetClip(3, 0, 15, 11);
  OwnGlyph g = MakeGlyph({"#.#.", ".#.#"});
  DcMoveTo(dc_, 1, 0);
  GlyphDraw(dc_, g.Get());
  DcMoveTo(dc_, 11, 0);  // cell 8..11
  GlyphDrawRtl(dc_, g.Get());
  EXPECT_EQ(Picture(Layer(0), 0, 0, 11, 2),
            (std::vector<std::string>{"...Xb...XbXb", "...bX...bXbX", "............"}));
}

TEST_F(GlyphTest, KeptBackgroundChangesOnlyInkedPixels) {
  struct Case {
    const char* name;
    uint16_t textFlags;
    uint32_t background;
  };
  // The background is skipped in two ways: TEXT_FLAG_KEEP_BACKGROUND, or a background of
  // COLOR_NONE. Either way only ink pixels change. The scaled draw starts at x 3, where the first
  // draw left the point, and doubles each column across.
  for (const Case& c : {Case{"text flags bit 1", TEXT_FLAG_KEEP_BACKGROUND, kBack},
                        Case{"no background colour", 0, COLOR_NONE}}) {
    SCOPED_TRACE(c.name);
    Fill(Layer(0), kOld);
    DcSetTextFlags(dc_, c.textFlags);
    DcSetFillBg(dc_, c.background);
    OwnGlyph g = MakeGlyph({"#.", ".#"});
    DcMoveTo(dc_, 1, 1);
    GlyphDraw(dc_, g.Get());
    GlyphDrawScaled(dc_, g.Get(), 2, 1);
    EXPECT_EQ(Picture(Layer(0), 0, 0, 7, 3),
              (std::vector<std::string>{"........", ".X.XX...", "..X..XX.", "........"}));
  }
}

// ---- levels ---------------------------------------------------------------------------

TEST_F(GlyphTest, LevelsGoThroughTheBlendSlot) {
  struct Case {
    int16_t bpp;
    std::vector<int> levels;
  };
  const std::vector<Case> cases = {
      {2, {1, 2, 3, 0, 3, 2, 1}},  // 14 bits: the walk crosses a byte
      {4, {15, 0, 7, 1, 9}},
      {8, {255, 0, 128, 1}},
  };
  // With no background, any PutPixel would be unblended ink, and the test requires none.
  DcSetFillBg(dc_, COLOR_NONE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    g_blends.clear();
    g_puts.clear();
    OwnGlyph g = LevelGlyph({c.levels}, c.bpp);
    DcMoveTo(dc_, 2, 3);
    GlyphDraw(dc_, g.Get());
    std::vector<Blend> expected;
    // Expected result: one blend per nonzero level at x 2 + i, with max 2^bpp - 1 (3, 15 or 255).
    // Zero levels make no call.
    for (size_t i = 0; i < c.levels.size(); ++i) {
      if (c.levels[i] != 0) {
        expected.push_back(Blend{2 + static_cast<int>(i), 3, kPen, c.levels[i], (1 << c.bpp) - 1});
      }
    }
    EXPECT_EQ(g_blends, expected);
    EXPECT_TRUE(g_puts.empty());
  }
}

TEST_F(GlyphTest, TwoBitLevelsBlendAThirdAndTwoThirds) {
  DcSetFillBg(dc_, COLOR_NONE);
  Fill(Layer(0), 0);
  // Opaque black under the glyph, so the blend mixes colours.
  for (int x = 0; x < 4; ++x) {
    // The layer may have no alpha plane, hence the null check. Where one exists, the black pixels
    // under the glyph become opaque.
    if (uint8_t* alpha = PortAlphaPlanePtr(Layer(0), x, 0)) *alpha = 255;
  }
  DcSetPenColor(dc_, 0xFFFF);
  OwnGlyph g = LevelGlyph({{0, 1, 2, 3}}, 2);
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, g.Get());
  EXPECT_EQ(g_blends, (std::vector<Blend>{{1, 0, 0xFFFF, 1, 3}, {2, 0, 0xFFFF, 2, 3},
                                          {3, 0, 0xFFFF, 3, 3}}));
  // Level 0 leaves the pixel black, and level 3 of 3 is the full pen.
  EXPECT_EQ(Pixel(Layer(0), 0, 0), 0u);
  EXPECT_EQ(Pixel(Layer(0), 3, 0), 0xFFFFu);
  // On black, white at a third and two thirds: the green channel shows the ratio.
  const uint32_t third = (Pixel(Layer(0), 1, 0) >> 5) & 0x3F;
  const uint32_t twoThirds = (Pixel(Layer(0), 2, 0) >> 5) & 0x3F;
  // White's green is 63, so 63 / 3 = 21 and 2 * 63 / 3 = 42; the tolerance of 1 allows for
  // rounding.
  EXPECT_NEAR(third, 21, 1);
  EXPECT_NEAR(twoThirds, 42, 1);
}

TEST_F(GlyphTest, WithoutTheBlendSlotEveryLevelIsFullPen) {
  // With no blend slot, every nonzero level (1, 2 and 3) goes through PutPixel at the full pen:
  // three puts, and level 0 is skipped.
  Layer(0)->ops.BlendPixelRatio = nullptr;
  DcSetFillBg(dc_, COLOR_NONE);
  OwnGlyph g = LevelGlyph({{1, 0, 2, 3}}, 2);
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, g.Get());
  EXPECT_EQ(g_puts.size(), 3u);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 4, 0), (std::vector<std::string>{"X.XX."}));
}

TEST_F(GlyphTest, GlyphBlitCutsItsWindowToTheBitmapAndTheClip) {
  DcSetFillBg(dc_, COLOR_NONE);
  OwnGlyph g = LevelGlyph({{1, 2, 3, 0, 3, 2, 1}}, 2);
  // A window from the middle of a byte.
  GlyphBlit(dc_, g.Get(), 3, 3, 0, 1, 5, 5);
  EXPECT_EQ(g_blends, (std::vector<Blend>{{6, 5, kPen, 3, 3}, {7, 5, kPen, 2, 3}}));

  // A window far larger than the bitmap reads only the bitmap (the buffer is exact).
  g_blends.clear();
  OwnGlyph one = MakeGlyph({"##.", ".##"});
  // The source starts at (-2, -1). Cutting the window to the bitmap moves column 0 to destination
  // x 2 and row 0 to y 1, as the picture shows.
  GlyphBlit(dc_, one.Get(), -2, 100, -1, 100, 0, 0);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 5, 3),
            (std::vector<std::string>{"......", "..XX..", "...XX.", "......"}));

  // And the clip: only x 3.. is drawn.
  Fill(Layer(0), kOld);
  SetClip(3, 0, 15, 11);
  // The destination spans x 2..4 and the clip starts at 3: row "##." draws only x 3, and row ".##"
  // draws x 3 and 4.
  GlyphBlit(dc_, one.Get(), 0, 3, 0, 2, 2, 0);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 5, 1), (std::vector<std::string>{"...X..", "...XX."}));
}

TEST_F(GlyphTest, GlyphsWithoutDrawableBitmapsDrawNothing) {
  OwnGlyph measured = MakeGlyph({"##"});
  // bpp 0 marks a record that has metrics but no bitmap to draw.
  measured.record.bpp = 0;  // a measured glyph
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, measured.Get());
  GlyphDrawScaled(dc_, measured.Get(), 2, 2);
  // Has a size and a depth, but the test assigns it no bitmap.
  GlyphRecord noBitmap;
  noBitmap.cellWidth = 2;
  noBitmap.cellHeight = 1;
  noBitmap.bpp = 1;
  GlyphDraw(dc_, &noBitmap);
  // No pixel changes at all, not even the kBack background, yet every call advances: 2, then 2 x 2
  // = 4 scaled, then 2, reaching x 8.
  EXPECT_TRUE(g_puts.empty());
  EXPECT_EQ(dc_->current.x, 2 + 4 + 2);
  EXPECT_GE(log_.CountContaining("not drawable"), 1u);
}

TEST_F(GlyphTest, NegativeInsetsNeverReadPastTheRows) {
  OwnGlyph g = MakeGlyph({"#.#", "###"});
  // A negative right inset lengthens the advance: 3 - 0 - (-3) = 6. Columns 3..5 get only
  // background.
  g.record.rightInset = -3;  // advance 6 over a 3-column bitmap
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, g.Get());
  EXPECT_EQ(dc_->current.x, 6);
  // Scaled 1 across and 2 down from x 6: each bitmap row fills two surface rows, and the advance
  // of 6 takes x to 12.
  GlyphDrawScaled(dc_, g.Get(), 1, 2);
  EXPECT_EQ(dc_->current.x, 12);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 13, 4),
            (std::vector<std::string>{"XbXbbbXbXbbb..", "XXXbbbXbXbbb..", "......XXXbbb..",
                                      "......XXXbbb..", ".............."}));
}

// ---- work surfaces --------------------------------------------------------------------

TEST_F(GlyphTest, OneBitGlyphsMarkWorkSurfaces) {
  UseWork();
  OwnGlyph g = MakeGlyph({"#.", ".#"});
  DcMoveTo(dc_, 1, 1);
  GlyphDraw(dc_, g.Get());
  // On a work surface, ink marks read 228 and background pixels read 100; pixels outside the cell
  // keep 0.
  EXPECT_EQ(Mark(1, 1), 228);
  EXPECT_EQ(Mark(2, 2), 228);
  EXPECT_EQ(Mark(2, 1), 100);  // the background fill's mark
  EXPECT_EQ(Mark(1, 2), 100);
  EXPECT_EQ(Mark(0, 0), 0);
  EXPECT_EQ(Mark(3, 1), 0);

  DcSetFillBg(dc_, COLOR_NONE);
  // With markOverride on, ink takes the override value with 0x80 set: 40 | 0x80 = 168.
  dc_->markOverride = 1;
  dc_->markOverrideValue = 40;
  DcMoveTo(dc_, 5, 1);
  GlyphDraw(dc_, g.Get());
  EXPECT_EQ(Mark(5, 1), 40 | 0x80);
  EXPECT_EQ(Mark(6, 2), 40 | 0x80);
  EXPECT_EQ(Mark(6, 1), 0) << "no background, no other mark";
  EXPECT_EQ(Picture(Work(), 5, 1, 6, 2), (std::vector<std::string>{"X.", ".X"}));
}

TEST_F(GlyphTest, LevelsOnWorkSurfacesKeepTheirCoverageInTheMarks) {
  struct Case {
    const char* name;
    // before is the mark preset under the glyph. puts and blends count the slot calls, and marks
    // lists the expected marks for levels 1, 2 and 3.
    uint8_t before;  // mark under the glyph
    uint8_t blendAlways;
    uint8_t overrideOn;
    int puts;
    int blends;
    uint8_t marks[3];  // levels 1, 2, 3
  };
  const std::vector<Case> cases = {
      // Nothing under it: full colour, then the mark scaled by the level.
      {"fresh", 0, 0, 0, 3, 0, {33 | 0x80, 66 | 0x80, 100}},
      {"fresh, override", 0, 0, 1, 3, 0, {13 | 0x80, 26 | 0x80, 40 | 0x80}},
      {"drawn before", 50, 0, 0, 0, 3, {100, 100, 228}},
      {"drawn before, override", 50, 0, 1, 0, 3, {100, 100, 40 | 0x80}},
      {"blend always", 0, 1, 0, 0, 3, {100, 100, 100}},
      {"blend always, override", 0, 1, 1, 0, 3, {40 | 0x80, 40 | 0x80, 40 | 0x80}},
  };
  UseWork();
  DcSetFillBg(dc_, COLOR_NONE);
  // A fresh pixel (mark 0) gets full colour by PutPixel, then its mark is scaled by level/3: 100
  // becomes 33 and 66, and 40 becomes 13 and 26, each with 0x80. An already marked pixel, or
  // blendAlways, goes through the blend slot instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_puts.clear();
    g_blends.clear();
    // Only row 0, x 0..3, is preset, because the glyph is one row of four.
    for (int x = 0; x < 4; ++x) Work()->markMap[x] = c.before;
    dc_->blendAlways = c.blendAlways;
    dc_->markOverride = c.overrideOn;
    dc_->markOverrideValue = 40;
    OwnGlyph g = LevelGlyph({{1, 2, 3, 0}}, 2);
    DcMoveTo(dc_, 0, 0);
    GlyphDraw(dc_, g.Get());
    EXPECT_EQ(static_cast<int>(g_puts.size()), c.puts);
    EXPECT_EQ(static_cast<int>(g_blends.size()), c.blends);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Mark(x, 0), c.marks[x]) << "level " << x + 1;
    EXPECT_EQ(Mark(3, 0), c.before) << "level 0 leaves the mark";
  }
}

TEST_F(GlyphTest, MarkMapOperations) {
  UseWork();
  Surface* s = Work();
  // MarkMapSet stores the value with 0x80 added, so 100 reads back as 228.
  MarkMapSet(dc_, s, 3, 2, 100);
  EXPECT_EQ(MarkMapGet(dc_, s, 3, 2), 228);
  struct Case {
    uint8_t before;
    uint8_t level;
    uint8_t after;
  };
  // MarkMapScale rules: level 0 clears the mark; levels 1 and 2 scale the low seven bits by
  // level/3 and set 0x80 (228 gives 100 * 1 / 3 = 33, then 33 | 0x80); level 3 or higher leaves
  // the mark as it was.
  for (const Case& c : {Case{228, 0, 0}, Case{228, 1, 33 | 0x80}, Case{100, 2, 66 | 0x80},
                        Case{90, 3, 90}, Case{90, 7, 90}}) {
    s->markMap[0] = c.before;
    MarkMapScale(dc_, s, 0, 0, c.level);
    EXPECT_EQ(MarkMapGet(dc_, s, 0, 0), c.after) << int{c.before} << " level " << int{c.level};
  }
  // Outside the map: nothing written, 0 read.
  MarkMapSet(dc_, s, -1, 0, 5);
  // x equal to width and y equal to height are each one past the map.
  MarkMapSet(dc_, s, static_cast<int16_t>(s->width), 0, 5);
  MarkMapScale(dc_, s, 0, static_cast<int16_t>(s->height), 1);
  EXPECT_EQ(MarkMapGet(dc_, s, static_cast<int16_t>(s->width), 0), 0);
  // A layer has no mark map.
  EXPECT_EQ(MarkMapGet(dc_, Layer(0), 0, 0), 0);
}

// ---- enlarged glyphs ------------------------------------------------------------------

TEST_F(GlyphTest, ScaledGlyphTurnsPixelsIntoBlocks) {
  // A 2 x 2 glyph scaled 2 across and 3 down gives blocks covering x 1..4 and y 1..6. Right to
  // left from x 4 covers the same columns and ends at 0.
  const std::vector<std::string> picture = {".......", ".XXbb..", ".XXbb..", ".XXbb..",
                                            ".bbXX..", ".bbXX..", ".bbXX..", "......."};
  struct Case {
    const char* name;
    bool rtl;
    int16_t start;
    int16_t end;
  };
  for (const Case& c : {Case{"left to right", false, 1, 5}, Case{"right to left", true, 4, 0}}) {
    SCOPED_TRACE(c.name);
    Fill(Layer(0), kOld);
    // Fill settings other than the defaults, so the checks below show that the scaled draw leaves
    // the DC's fill, pen and clip as it found them.
    DcSetFill(dc_, 12, 0x1234, kBack);
    const uint32_t penGiven = dc_->penColorGiven;
    const Rect clip = dc_->clip;
    OwnGlyph g = MakeGlyph({"#.", ".#"});
    DcMoveTo(dc_, c.start, 1);
    c.rtl ? GlyphDrawScaledRtl(dc_, g.Get(), 2, 3) : GlyphDrawScaled(dc_, g.Get(), 2, 3);
    EXPECT_EQ(Picture(Layer(0), 0, 0, 6, 7), picture);
    EXPECT_EQ(dc_->current.x, c.end);
    EXPECT_EQ(dc_->current.y, 1);
    EXPECT_EQ(dc_->fillPattern, 12);
    EXPECT_EQ(dc_->fillForeground, 0x1234u);
    EXPECT_EQ(dc_->fillBackground, kBack);
    EXPECT_EQ(dc_->fillBackgroundGiven, kBack);
    EXPECT_EQ(dc_->penColor, kPen);
    EXPECT_EQ(dc_->penColorGiven, penGiven);
    EXPECT_EQ(dc_->clip.left, clip.left);
    EXPECT_EQ(dc_->clip.top, clip.top);
    EXPECT_EQ(dc_->clip.right, clip.right);
    EXPECT_EQ(dc_->clip.bottom, clip.bottom);
  }
}

TEST_F(GlyphTest, ScaledGlyphCountsEveryLevelAsFullInk) {
  DcSetFillBg(dc_, COLOR_NONE);
  // Scaled drawing does not blend: levels 1 and 2 are both drawn at the full pen by PutPixel, each
  // doubled across.
  OwnGlyph g = LevelGlyph({{1, 0, 2}}, 2);
  DcMoveTo(dc_, 0, 0);
  GlyphDrawScaled(dc_, g.Get(), 2, 1);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 6, 0), (std::vector<std::string>{"XX..XX."}));
  EXPECT_TRUE(g_blends.empty());
}

TEST_F(GlyphTest, AcceleratedScaledGlyphGetsTheClippedWindow) {
  struct Case {
    const char* name;
    bool service;
    bool slot;
    bool rtl;
    int16_t start;
    int16_t end;
    std::vector<Scaled> calls;
  };
  // A 3 x 2 glyph at y 1, doubled across and tripled down: cell x 1..6, y 1..6, clip
  // from (4, 2): window x 4..6 y 2..6, remainders 1 and 1.
  const Scaled call{{4, 2, 6, 6, 1, 2, 0, 2, 2, 3, 1, 1}};
  const std::vector<Case> cases = {
      {"left to right", true, true, false, 1, 7, {call}},
      {"right to left", true, true, true, 6, 0, {call}},
      {"no service: software", false, true, false, 1, 7, {}},
      {"no slot: software", true, false, false, 1, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_scaledCalls.clear();
    g_puts.clear();
    Fill(Layer(0), kOld);
    // The accelerated call needs both a non-null service binding and the ScaledGlyph slot. Without
    // either one the glyph is drawn in software and no call is recorded.
    const auto accel = reinterpret_cast<PortServiceFn>(&AccelPresent);
    PortServiceSetHostBinding(SVC_GLYPH_ACCEL, c.service ? accel : nullptr);
    Layer(0)->ops.ScaledGlyph = c.slot ? &RecScaled : nullptr;
    SetClip(4, 2, 15, 11);
    OwnGlyph g = MakeGlyph({"###", "###"});
    DcMoveTo(dc_, c.start, 1);
    c.rtl ? GlyphDrawScaledRtl(dc_, g.Get(), 2, 3) : GlyphDrawScaled(dc_, g.Get(), 2, 3);
    EXPECT_EQ(g_scaledCalls, c.calls);
    EXPECT_EQ(dc_->current.x, c.end);
    // Background first in either path; ink only in software.
    const char ink = c.calls.empty() ? 'X' : 'b';
    EXPECT_EQ(Picture(Layer(0), 3, 1, 7, 7),
              (std::vector<std::string>{".....", std::string(".") + ink + ink + ink + ".",
                                        std::string(".") + ink + ink + ink + ".",
                                        std::string(".") + ink + ink + ink + ".",
                                        std::string(".") + ink + ink + ink + ".",
                                        std::string(".") + ink + ink + ink + ".", "....."}));
    EXPECT_EQ(dc_->penColor, kPen);
    EXPECT_EQ(dc_->fillBackground, kBack);
  }
}

TEST_F(GlyphTest, WithoutAFontNothingHappens) {
  // With no font on the DC, none of the four entry points draws anything or moves the point.
  DcSetFontHandle(dc_, nullptr);
  OwnGlyph g = MakeGlyph({"##", "##"});
  DcMoveTo(dc_, 3, 3);
  GlyphDraw(dc_, g.Get());
  GlyphDrawRtl(dc_, g.Get());
  GlyphDrawScaled(dc_, g.Get(), 2, 2);
  GlyphDrawScaledRtl(dc_, g.Get(), 2, 2);
  EXPECT_EQ(dc_->current.x, 3);
  EXPECT_EQ(dc_->current.y, 3);
  EXPECT_EQ(Picture(Layer(0), 0, 0, 15, 11), std::vector<std::string>(12, std::string(16, '.')));
}

TEST_F(GlyphTest, DrawsWhatTheFontServiceRenders) {
  // Test font, height 6: 'A' (0x41) is 3 wide; its top row inks columns 0 (bit 0) and
  // none of 1, 2; the other rows are full.
  GlyphRecord glyph;
  const char16_t text[] = u"A";
  // Returns 1 for the single character rendered.
  ASSERT_EQ(gfx::TextGlyphRender(dc_, text, &glyph), 1u);
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, &glyph);
  EXPECT_EQ(dc_->current.x, 3);
  // The picture extends one column and one row past the 3 x 6 cell, to show that nothing spills
  // out.
  EXPECT_EQ(Picture(Layer(0), 0, 0, 3, 6), (std::vector<std::string>{"Xbb.", "XXX.", "XXX.",
                                                                     "XXX.", "XXX.", "XXX.",
                                                                     "...."}));
}

// ---- fonts and text colours -----------------------------------------------------------

class FontTables : public ProjectTables {
 public:
  uint32_t FontCount() const override { return 2; }
  // Ignores the locale and returns null for any id of 2 or more.
  const FontRecord* Font(uint8_t /*locale*/, uint16_t id) const override {
    return id < 2 ? &fonts[id] : nullptr;
  }
  FontRecord fonts[2];
};

TEST_F(GlyphTest, OpenFontCopiesTheRecordIntoTheAttributes) {
  FontRecord record;
  std::memcpy(record.faceName, u"Test", sizeof(u"Test"));
  record.size = 12;
  record.horizontalScale = 2;
  record.verticalScale = 3;
  record.weight = 2;
  record.styleFlags = 3;
  record.attribute = 7;
  record.rightToLeft = 1;
  record.spacing = -4;
  FontHandle* font = DcOpenFont(dc_, &record);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(dc_->font, font);
  const FontAttr& a = *font->attr;
  // size 12 sets both width and height.
  EXPECT_EQ(a.width, 12);
  EXPECT_EQ(a.height, 12);
  EXPECT_EQ(a.scaleX, 2);
  EXPECT_EQ(a.scaleY, 3);
  EXPECT_EQ(a.weight, 2);
  // styleFlags 3 turns on both italic and style2; 0 below turns both off.
  EXPECT_EQ(a.italic, 1);
  EXPECT_EQ(a.style2, 1);
  EXPECT_EQ(a.further, 7);
  EXPECT_EQ(a.rightToLeft, 1);
  EXPECT_EQ(a.spacing, -4);

  record.styleFlags = 0;
  FontHandle* plain = DcOpenFont(dc_, &record);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->attr->italic, 0);
  EXPECT_EQ(plain->attr->style2, 0);
  EXPECT_EQ(font_->closes(), 0) << "the previous handle belongs to the caller";

  std::memcpy(record.faceName, u"Nope", sizeof(u"Nope"));
  // With an unknown face the open returns null and the DC is left with no font.
  EXPECT_EQ(DcOpenFont(dc_, &record), nullptr);
  EXPECT_EQ(dc_->font, nullptr);
  // Handles from DcOpenFont are closed by the caller, as the closes() check above relies on.
  TextFontClose(font);
  TextFontClose(plain);
}

TEST_F(GlyphTest, SelectFontOpensTheProjectFontOfTheId) {
  FontTables tables;
  std::memcpy(tables.fonts[1].faceName, u"Test", sizeof(u"Test"));
  tables.fonts[1].size = 10;
  tables.fonts[1].spacing = 3;
  // DcSelectFont reads these tables. They are reset to null at the end because tables is a local.
  PortSetProjectTables(&tables);
  FontHandle* font = DcSelectFont(dc_, 1);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(dc_->font, font);
  EXPECT_EQ(font->attr->height, 10);
  EXPECT_EQ(font->attr->spacing, 3);
  // fonts[0] was given no face name here and fails; id 5 is past FontCount. A failed select leaves
  // dc_->font null.
  EXPECT_EQ(DcSelectFont(dc_, 0), nullptr) << "face name empty";
  EXPECT_EQ(DcSelectFont(dc_, 5), nullptr);
  EXPECT_EQ(dc_->font, nullptr);
  TextFontClose(font);
  PortSetProjectTables(nullptr);
}

TEST_F(GlyphTest, TextColoursAreStoredInNativeForm) {
  // Without valid channel masks, colours are stored as given. After UseLayerFormat they convert to
  // the layer's form: 0x00FF0000 becomes 0xF800 and 0x000000FF becomes 0x001F. In palette mode the
  // value is an index and stays 7.
  DcSetTextColor(dc_, 0x00FF0000);
  DcSetTextBackColor(dc_, 0x000000FF);
  EXPECT_EQ(dc_->textColor, 0x00FF0000u) << "masks not valid: unchanged";
  EXPECT_EQ(dc_->textBackColor, 0x000000FFu);
  UseLayerFormat();
  DcSetTextColor(dc_, 0x00FF0000);
  DcSetTextBackColor(dc_, 0x000000FF);
  EXPECT_EQ(dc_->textColor, 0xF800u);
  EXPECT_EQ(dc_->textBackColor, 0x001Fu);
  DcSetColorMode(dc_, COLOR_MODE_PALETTE);
  DcSetTextColor(dc_, 7);
  EXPECT_EQ(dc_->textColor, 7u);
  // A null DC is refused with 0.
  EXPECT_EQ(DcSetFontHandle(nullptr, nullptr), 0);
}

// ---- a real face ----------------------------------------------------------------------

class RealFontGlyphTest : public GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    // The real font layer must start; PortFontTerm in TearDown balances it.
    ASSERT_EQ(PortFontInit(), 1u);
  }
  void TearDown() override {
    PortFontTerm();
    GfxFixture::TearDown();
  }
};

TEST_F(RealFontGlyphTest, RenderedLetterHasInk) {
  ASSERT_EQ(DcSelectSurface(dc_, -1, Work()), 1);
  DcSetClip(dc_, nullptr);
  Fill(Work(), 0);
  DcSetPenColor(dc_, 0xFFFF);
  DcSetFillBg(dc_, COLOR_NONE);
  FontRecord record;
  std::memcpy(record.faceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  record.size = 16;
  // Needs the named face to be available to the port font layer. If it is not, the open fails and
  // the ASSERT stops the test.
  FontHandle* font = DcOpenFont(dc_, &record);
  ASSERT_NE(font, nullptr);
  GlyphRecord glyph;
  const char16_t text[] = u"A";
  ASSERT_EQ(gfx::TextGlyphRender(dc_, text, &glyph), 1u);
  ASSERT_GT(glyph.cellWidth, 0);
  ASSERT_LE(glyph.cellWidth, Work()->width);
  // Size 16 gives a cell 16 rows tall.
  EXPECT_EQ(glyph.cellHeight, 16);
  DcMoveTo(dc_, 0, 0);
  GlyphDraw(dc_, &glyph);
  EXPECT_EQ(dc_->current.x, glyph.cellWidth);
  // Counts full-pen pixels inside the cell. More than 10 shows real ink, and fewer than the whole
  // cell shows it is not a solid block.
  int ink = 0;
  for (int y = 0; y < glyph.cellHeight; ++y) {
    for (int x = 0; x < glyph.cellWidth; ++x) ink += Pixel(Work(), x, y) == 0xFFFF ? 1 : 0;
  }
  EXPECT_GT(ink, 10);
  EXPECT_LT(ink, glyph.cellWidth * glyph.cellHeight);
  // Two letters measure wider than one cell.
  EXPECT_GT(TextWidth(dc_, u"AA"), glyph.cellWidth);
  TextFontClose(font);
}

}  // namespace
