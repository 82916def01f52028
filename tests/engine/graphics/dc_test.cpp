/*
 * Tests the draw context: creation defaults in reused pool memory, colour conversion through
 * pixel-format masks, the pattern tables, clip setting and narrowing through the origin, surface
 * selection and release, palette and layer configuration, flush clipping, host service hooks, the
 * parameter blocks, and origin and scaled mapping. DcTest builds on GfxFixture, whose dc_, layers,
 * work surfaces, log_ and pool block count the tests read directly. Exhaust and ReleaseAll drain
 * and refill pool 1 so tests can force allocation failures, and TearDown gives the blocks back
 * before the fixture's own teardown. Host-service tests bind recording functions that write into
 * file-level globals, which each test clears before use.
 */
#include "engine/graphics/gfx_dc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/port/port_copy_area.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "tests/support/gfx_fixture.h"

namespace {

// Rects and points become int vectors so EXPECT_EQ compares them element by element and prints all
// four edges or both coordinates on failure.
std::vector<int> Edges(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
std::vector<int> Xy(const Point& p) { return {p.x, p.y}; }

// Narrows plain ints to int16_t so cases can be written with negative or computed coordinates
// without casts at each use.
Rect R(int l, int t, int r, int b) {
  return Rect{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r),
              static_cast<int16_t>(b)};
}

// RGB565 native values for pure red, green and blue: red fills the top five bits, green the middle
// six and blue the low five.
constexpr uint32_t kRed565 = 0xF800;
constexpr uint32_t kGreen565 = 0x07E0;
constexpr uint32_t kBlue565 = 0x001F;

class DcTest : public testsupport::GfxFixture {
 protected:
  // Takes every block pool 1 can still give; ReleaseAll gives them back.
  void Exhaust() {
    // Sizes go from large to small: once 4096-byte requests fail, smaller ones still drain what is
    // left, and a 1-byte request takes any block that remains. Each inner loop stops at the first
    // null.
    for (uint32_t size : {4096u, 256u, 1u}) {
      while (void* p = PortPoolAlloc(1, 0, size)) {
        held_.push_back(p);
      }
    }
  }
  void ReleaseAll() {
    for (void* p : held_) {
      PortPoolFree(1, 0, p);
    }
    held_.clear();
  }
  // Releasing first means blocks held by a test that failed partway return to pool 1 before the
  // fixture's own teardown runs.
  void TearDown() override {
    ReleaseAll();
    GfxFixture::TearDown();
  }

  // Every block Exhaust took, in order; ReleaseAll frees each one and empties the list.
  std::vector<void*> held_;
};

// Checks every field a freshly created context must hold: bounds, logical, clip and the device
// rectangle all cover the fixture's whole layer, both surface pointers name layer 0, the tables
// are byte copies of the built-in ones, the work pointers are null and every colour field is zero
// with direct colour mode.
void ExpectDefaults(const DrawContext* dc, uint16_t id) {
  const Surface* layer0 = PortSurfaceGet(0);
  const std::vector<int> bounds{0, 0, testsupport::GfxFixture::kWidth - 1,
                                testsupport::GfxFixture::kHeight - 1};
  EXPECT_EQ(dc->surfaceId, id);
  EXPECT_EQ(Edges(dc->bounds), bounds);
  EXPECT_EQ(Xy(dc->origin), (std::vector<int>{0, 0}));
  EXPECT_EQ(Edges(dc->logical), bounds);
  EXPECT_EQ(Edges(dc->clip), bounds);
  EXPECT_EQ(Edges(GfxDeviceRect()), bounds);
  EXPECT_EQ(Xy(dc->current), (std::vector<int>{0, 0}));
  EXPECT_EQ(dc->penColor, 0u);
  EXPECT_EQ(dc->penWidth, 1);
  EXPECT_EQ(dc->penHeight, 1);
  EXPECT_EQ(dc->lineStyle, 0);
  EXPECT_EQ(dc->dashPhase, 0);
  EXPECT_EQ(dc->textFlags, 0);
  EXPECT_EQ(dc->fillPattern, 0);
  EXPECT_EQ(dc->fillForeground, 0u);
  EXPECT_EQ(dc->fillBackground, 0u);
  EXPECT_EQ(dc->flags, 0);
  EXPECT_EQ(dc->rasterOp, 0);
  EXPECT_EQ(dc->selectedSurface, layer0);
  EXPECT_EQ(dc->targetSurface, layer0);
  EXPECT_EQ(dc->font, nullptr);
  // Comparing the whole tables byte for byte shows the context begins with its own copy of every
  // shipped pattern, not just the first entries.
  EXPECT_EQ(std::memcmp(dc->dashTable, kBuiltinDashTable, sizeof(dc->dashTable)), 0);
  EXPECT_EQ(std::memcmp(dc->fillPatterns, kBuiltinFillPatterns, sizeof(dc->fillPatterns)), 0);
  EXPECT_EQ(dc->polygonWork.edges, nullptr);
  EXPECT_EQ(dc->polygonWork.active, nullptr);
  EXPECT_EQ(dc->polygonWork.tables, nullptr);
  EXPECT_EQ(dc->polygonWork.tableCount, 0);
  EXPECT_EQ(dc->polygonWork.patternBytes, nullptr);
  EXPECT_EQ(dc->polygonWork.poolShort, 0);
  for (const Point& p : dc->thickLineWork.corners) {
    EXPECT_EQ(Xy(p), (std::vector<int>{0, 0}));
  }
  EXPECT_EQ(dc->redMask, 0u);
  EXPECT_EQ(dc->greenMask, 0u);
  EXPECT_EQ(dc->blueMask, 0u);
  EXPECT_EQ(dc->penColorGiven, 0u);
  EXPECT_EQ(dc->fillForegroundGiven, 0u);
  EXPECT_EQ(dc->fillBackgroundGiven, 0u);
  EXPECT_EQ(dc->textColor, 0u);
  EXPECT_EQ(dc->textBackColor, 0u);
  EXPECT_EQ(dc->colorMode, COLOR_MODE_DIRECT);
  EXPECT_EQ(dc->masksValid, 0);
  EXPECT_EQ(dc->redShift, 0);
  EXPECT_EQ(dc->greenShift, 0);
  EXPECT_EQ(dc->blueShift, 0);
  EXPECT_EQ(dc->markOverride, 0);
  EXPECT_EQ(dc->markOverrideValue, 0);
  EXPECT_EQ(dc->blendAlways, 0);
  EXPECT_EQ(dc->lineGap, 0);
  EXPECT_EQ(dc->caretMode, 0);
  EXPECT_EQ(dc->colorLut, nullptr);
}

TEST_F(DcTest, CreateInFilledPoolMemoryLeavesEveryDefault) {
  // dc_ was made from a block the pool had just filled with 0xCD.
  ExpectDefaults(dc_, 0);

  // A block that held other bytes before: the context still starts clean.
  void* dirty = PortPoolAlloc(1, 0, sizeof(DrawContext));
  ASSERT_NE(dirty, nullptr);
  // Filling the block with 0x5A and freeing it lets DcCreate, asking for the same size, get it
  // back; the check on the next lines confirms the reuse, without which the dirty-memory check
  // would prove nothing.
  std::memset(dirty, 0x5A, sizeof(DrawContext));
  ASSERT_EQ(PortPoolFree(1, 0, dirty), 1);
  DrawContext* again = DcCreate(7);
  ASSERT_EQ(static_cast<void*>(again), dirty) << "the same block was reused";
  SCOPED_TRACE("reused block");
  ExpectDefaults(again, 7);
  // Two blocks: the fixture's dc_ and this context. Destroying it brings the count back to one,
  // and destroying null must leave the pool unchanged.
  EXPECT_EQ(PoolBlocksInUse(), 2u);
  DcDestroy(again);
  EXPECT_EQ(PoolBlocksInUse(), 1u);
  DcDestroy(nullptr);
}

// Dash entry 0 is line style 1 (the load test maps style n to entry n - 1). Fill entries 0 and 1
// are all clear and all set.
TEST_F(DcTest, BuiltinTablesHoldTheShippedPatterns) {
  const uint8_t dash1[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  const uint8_t dash8[8] = {0xFF, 0xCC, 0xAA, 0x00, 0xAA, 0xCC, 0xFF, 0x00};
  const uint8_t fill2[8] = {0xEE, 0xDD, 0xBB, 0x77, 0xEE, 0xDD, 0xBB, 0x77};
  const uint8_t fill30[8] = {0xB1, 0x30, 0x03, 0x1B, 0xD8, 0xC0, 0x0C, 0x8D};
  const uint8_t fill37[8] = {0x80, 0x80, 0x41, 0x3E, 0x08, 0x08, 0x14, 0xE3};
  EXPECT_EQ(std::memcmp(dc_->dashTable[0], dash1, 8), 0);
  EXPECT_EQ(std::memcmp(dc_->dashTable[7], dash8, 8), 0);
  EXPECT_EQ(std::memcmp(dc_->fillPatterns[2], fill2, 8), 0);
  EXPECT_EQ(std::memcmp(dc_->fillPatterns[30], fill30, 8), 0);
  EXPECT_EQ(std::memcmp(dc_->fillPatterns[37], fill37, 8), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dc_->fillPatterns[0][i], 0x00);
    EXPECT_EQ(dc_->fillPatterns[1][i], 0xFF);
  }
}

// With every block taken DcCreate returns null; after release the same call succeeds, so a failure
// leaves nothing behind that blocks the next creation.
TEST_F(DcTest, CreateAnswersNullWhenPoolIsExhausted) {
  Exhaust();
  EXPECT_EQ(DcCreate(0), nullptr);
  ReleaseAll();
  DrawContext* dc = DcCreate(0);
  EXPECT_NE(dc, nullptr);
  DcDestroy(dc);
}

// The expected shift is the one-based position of the highest set bit minus eight, with 0 for an
// empty mask. For 0x07E0 the highest set bit is the eleventh, so 11 - 8 = 3; for 0x001F it is the
// fifth, giving -3.
TEST(DcMaskShiftTest, TopBitPositionMinusEight) {
  struct Case {
    uint32_t mask;
    int shift;
  };
  const Case cases[] = {{0, 0},           {0xF800, 8},       {0x07E0, 3},  {0x001F, -3},
                        {0xFF0000, 16},   {0xFF00, 8},       {0xFF, 0},    {1, -7},
                        {0x80000000u, 24}, {0xFF000000u, 24}, {0x7C00, 7}, {0x3E0, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(DcMaskShift(c.mask), c.shift) << std::hex << c.mask;
  }
}

// The expected values match shifting each 8-bit channel by its mask's shift and keeping only the
// mask's bits. For 0x808080 in RGB565: red 0x80 << 8 = 0x8000, green 0x80 << 3 = 0x0400, blue 0x80
// >> 3 = 0x10; together 0x8410. The all-ones colour passes through unchanged in every format.
TEST_F(DcTest, ColorToNativeThroughTheMasks) {
  struct Case {
    uint8_t valid;
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    uint32_t colour;
    uint32_t native;
  };
  const Case cases[] = {
      // RGB565
      {1, 0xF800, 0x07E0, 0x001F, 0x00FFFFFF, 0xFFFF},
      {1, 0xF800, 0x07E0, 0x001F, 0x00FF0000, kRed565},
      {1, 0xF800, 0x07E0, 0x001F, 0x0000FF00, kGreen565},
      {1, 0xF800, 0x07E0, 0x001F, 0x000000FF, kBlue565},
      {1, 0xF800, 0x07E0, 0x001F, 0x00808080, 0x8410},
      {1, 0xF800, 0x07E0, 0x001F, 0x12FF0000, kRed565},  // the top byte is not a channel
      {1, 0xF800, 0x07E0, 0x001F, 0xFFFFFFFF, 0xFFFFFFFF},
      // masks not valid: unchanged
      {0, 0xF800, 0x07E0, 0x001F, 0x00FFFFFF, 0x00FFFFFF},
      {0, 0xF800, 0x07E0, 0x001F, 0x12345678, 0x12345678},
      {0, 0xF800, 0x07E0, 0x001F, 0xFFFFFFFF, 0xFFFFFFFF},
      // other formats
      {1, 0xFF0000, 0xFF00, 0xFF, 0x00123456, 0x123456},
      {1, 0x001F, 0x07E0, 0xF800, 0x00FF0000, 0x001F},
      {1, 0x001F, 0x07E0, 0xF800, 0x000000FF, 0xF800},
      {1, 0x7C00, 0x03E0, 0x001F, 0x00FFFFFF, 0x7FFF},
      {1, 0xFF000000u, 0xFF0000, 0xFF00, 0x00123456, 0x12345600},
      {1, 0xFF000000u, 0xFF0000, 0xFF00, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Each case sets its own format first, so no case depends on the one before it.
    DcSetPixelFormat(dc_, c.valid, c.red, c.green, c.blue);
    EXPECT_EQ(DcColorToNative(dc_, c.colour), c.native)
        << std::hex << "masks " << c.red << "/" << c.green << "/" << c.blue << " valid "
        << int{c.valid} << " colour " << c.colour;
  }
}

TEST_F(DcTest, PenAndFillKeepTheGivenColourAndFollowTheFormat) {
  // Before UseLayerFormat the masks are not valid, so the colours are stored exactly as given.
  DcSetPenColor(dc_, 0x00FFFFFF);
  DcSetFill(dc_, -3, 0x00FF0000, 0x0000FF00);
  EXPECT_EQ(dc_->penColor, 0x00FFFFFFu) << "masks not valid";
  EXPECT_EQ(dc_->fillForeground, 0x00FF0000u);

  UseLayerFormat();  // RGB565 becomes valid: the stored colours are converted again
  EXPECT_EQ(dc_->penColor, 0xFFFFu);
  EXPECT_EQ(dc_->penColorGiven, 0x00FFFFFFu);
  EXPECT_EQ(dc_->fillForeground, kRed565);
  EXPECT_EQ(dc_->fillBackground, kGreen565);
  EXPECT_EQ(dc_->fillForegroundGiven, 0x00FF0000u);
  EXPECT_EQ(dc_->fillBackgroundGiven, 0x0000FF00u);
  // The shifts come from the RGB565 masks: 0xF800 gives 8, 0x07E0 gives 3, 0x001F gives -3.
  EXPECT_EQ(dc_->redShift, 8);
  EXPECT_EQ(dc_->greenShift, 3);
  EXPECT_EQ(dc_->blueShift, -3);

  // COLOR_NONE is stored as it is even with valid masks, while the background 0x0000FF still
  // converts to blue.
  DcSetPenColor(dc_, COLOR_NONE);
  DcSetFillColors(dc_, COLOR_NONE, 0x000000FF);
  EXPECT_EQ(dc_->penColor, COLOR_NONE);
  EXPECT_EQ(dc_->fillForeground, COLOR_NONE);
  EXPECT_EQ(dc_->fillBackground, kBlue565);

  // Invalidating the masks brings each converted colour back from its Given copy, and COLOR_NONE
  // stays as it is.
  DcSetPixelFormat(dc_, 0, 0xF800, 0x07E0, 0x001F);
  EXPECT_EQ(dc_->penColor, COLOR_NONE);
  EXPECT_EQ(dc_->fillBackground, 0x000000FFu) << "back to the given value";

  // Palette mode: indexes are stored as given, masks or not.
  DcSetColorMode(dc_, COLOR_MODE_PALETTE);
  EXPECT_EQ(DcGetColorMode(dc_), COLOR_MODE_PALETTE);
  UseLayerFormat();
  DcSetPenColor(dc_, 0x00FFFFFF);
  DcSetFillFg(dc_, 7);
  DcSetFillBg(dc_, 200);
  EXPECT_EQ(dc_->penColor, 0x00FFFFFFu);
  EXPECT_EQ(dc_->fillForeground, 7u);
  EXPECT_EQ(dc_->fillBackground, 200u);

  // valid starts at 9 so an untouched output is visible; the null-context call later must leave it
  // at 9.
  uint8_t valid = 9;
  uint32_t masks[3] = {};
  DcGetPixelFormat(dc_, &valid, &masks[0], &masks[1], &masks[2]);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(masks[0], 0xF800u);
  EXPECT_EQ(masks[1], 0x07E0u);
  EXPECT_EQ(masks[2], 0x001Fu);

  // Null contexts are ignored by these four.
  DcSetColorMode(nullptr, 2);
  DcSetPixelFormat(nullptr, 1, 1, 2, 3);
  valid = 9;
  DcGetPixelFormat(nullptr, &valid, &masks[0], &masks[1], &masks[2]);
  EXPECT_EQ(valid, 9);
  DcSetCaretMode(nullptr, 3);
}

// Non-negative patterns are reduced modulo 38: 40 gives 2, and 32767 = 38 * 862 + 11 gives 11.
// Negatives are kept as given. DcSetFillStyle reduces the same way: 76 = 2 * 38 gives 0.
TEST_F(DcTest, FillPatternModulo38AndNegativesAsGiven) {
  struct Case {
    int16_t pattern;
    int16_t stored;
  };
  const Case cases[] = {{40, 2},  {37, 37}, {38, 0},   {0, 0},   {32767, 11},
                        {-1, -1}, {-2, -2}, {-3, -3}, {-7, -7}, {-32768, -32768}};
  for (const Case& c : cases) {
    DcSetFillPattern(dc_, c.pattern);
    EXPECT_EQ(dc_->fillPattern, c.stored) << c.pattern;
  }
  const FillStyle style{76, 0x00112233, 0x00445566};
  DcSetFillStyle(dc_, &style);
  EXPECT_EQ(dc_->fillPattern, 0);
  EXPECT_EQ(dc_->fillForeground, 0x00112233u);
  EXPECT_EQ(dc_->fillBackground, 0x00445566u);
}

// Each axis is clamped to at least 1 on its own; a valid height beside a bad width survives, as in
// -32768 by 7.
TEST_F(DcTest, PenSizeAtLeastOne) {
  struct Case {
    int16_t width;
    int16_t height;
    int16_t outWidth;
    int16_t outHeight;
  };
  const Case cases[] = {{0, -5, 1, 1}, {3, 2, 3, 2}, {1, 0, 1, 1}, {-32768, 7, 1, 7}};
  for (const Case& c : cases) {
    DcSetPenSize(dc_, c.width, c.height);
    EXPECT_EQ(dc_->penWidth, c.outWidth) << c.width << "x" << c.height;
    EXPECT_EQ(dc_->penHeight, c.outHeight) << c.width << "x" << c.height;
  }
}

// dash holds the expected table: it starts as a copy, and only valid loads write into it. Style
// numbers 0, negatives and 9 and above leave the table alone; numbers 1 to 8 replace entry number
// - 1.
TEST_F(DcTest, LoadPatternsReplaceOnlyTheirEntry) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dash[DASH_TABLE_ENTRIES][8];
  std::memcpy(dash, dc_->dashTable, sizeof(dash));
  for (int16_t number : {int16_t{0}, int16_t{-1}, int16_t{9}, int16_t{100}}) {
    DcLoadLinePattern(dc_, number, bytes);
    EXPECT_EQ(std::memcmp(dash, dc_->dashTable, sizeof(dash)), 0) << number;
  }
  for (int16_t number = 1; number <= 8; ++number) {
    DcLoadLinePattern(dc_, number, bytes);
    std::memcpy(dash[number - 1], bytes, 8);
    EXPECT_EQ(std::memcmp(dash, dc_->dashTable, sizeof(dash)), 0) << "line style " << number;
  }

  uint8_t fill[FILL_PATTERN_ENTRIES][8];
  std::memcpy(fill, dc_->fillPatterns, sizeof(fill));
  // Fill numbers -1, 38 and 1000 are refused and each refusal writes one log entry, giving three;
  // numbers 0 to 37 replace that entry directly.
  for (int16_t number : {int16_t{-1}, int16_t{38}, int16_t{1000}}) {
    DcLoadFillPattern(dc_, number, bytes);
    EXPECT_EQ(std::memcmp(fill, dc_->fillPatterns, sizeof(fill)), 0) << number;
  }
  EXPECT_EQ(log_.CountContaining("DcLoadFillPattern"), 3u);
  for (int16_t number : {int16_t{0}, int16_t{17}, int16_t{37}}) {
    DcLoadFillPattern(dc_, number, bytes);
    std::memcpy(fill[number], bytes, 8);
    EXPECT_EQ(std::memcmp(fill, dc_->fillPatterns, sizeof(fill)), 0) << number;
  }
}

// The cases run in order on the clip the previous one left: a refused case keeps it. On the 16x12
// layer, {-5, 2, 5, 40} is cut to {0, 2, 5, 11}, while a rectangle starting at x = 16 or an
// inverted one returns 0 and keeps the last clip.
TEST_F(DcTest, SetClipMapsIntersectsAndRefusesWhatMisses) {
  struct Case {
    Rect logical;
    uint16_t result;
    std::vector<int> clip;
  };
  const Case cases[] = {
      {R(20, 20, 30, 30), 0, {0, 0, 15, 11}},   // wholly outside: unchanged
      {R(-5, 2, 5, 40), 1, {0, 2, 5, 11}},
      {R(16, 0, 20, 11), 0, {0, 2, 5, 11}},     // one column past the right edge
      {R(15, 11, 15, 11), 1, {15, 11, 15, 11}},  // the last pixel
      {R(9, 9, 3, 3), 0, {15, 11, 15, 11}},     // inverted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DcSetClip(dc_, &c.logical), c.result) << Edges(c.logical)[0];
    EXPECT_EQ(Edges(dc_->clip), c.clip);
  }
  // A null rectangle resets the clip to the whole bounds and returns 1.
  EXPECT_EQ(DcSetClip(dc_, nullptr), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{0, 0, 15, 11}));

  // Logical coordinates go through the origin both ways.
  const Point a{4, 5};
  const Point b{6, 15};
  // Offsets add up: the origin becomes (4 + 6, 5 + 15) = (10, 20). The logical clip (12, 22)-(14,
  // 25) minus the origin is (2, 2)-(4, 5), and DcGetClip maps it back.
  DcOffsetOrigin(dc_, &a);
  DcOffsetOrigin(dc_, &b);
  EXPECT_EQ(Xy(dc_->origin), (std::vector<int>{10, 20}));
  const Rect logical = R(12, 22, 14, 25);
  EXPECT_EQ(DcSetClip(dc_, &logical), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{2, 2, 4, 5}));
  Rect out;
  DcGetClip(dc_, &out);
  EXPECT_EQ(Edges(out), Edges(logical));
}

// The pushed rectangle is intersected with the current clip, not the bounds. On a miss, null or
// inverted input the call returns 0 and writes neither the clip nor previous.
TEST_F(DcTest, PushClipNarrowsAndHandsBackThePrevious) {
  const Rect start = R(2, 2, 9, 9);
  ASSERT_EQ(DcSetClip(dc_, &start), 1);
  const Rect sentinel = R(-9, -9, -9, -9);

  // Misses the clip (inside the bounds), lies outside the bounds, is inverted.
  for (const Rect& miss : {R(12, 0, 15, 11), R(20, 0, 30, 11), R(8, 8, 4, 4)}) {
    Rect previous = sentinel;
    EXPECT_EQ(DcPushClip(dc_, &miss, &previous), 0);
    EXPECT_EQ(Edges(dc_->clip), Edges(start));
    EXPECT_EQ(Edges(previous), Edges(sentinel));
  }
  EXPECT_EQ(DcPushClip(dc_, nullptr, nullptr), 0);

  const Point origin{1, 1};
  DcOffsetOrigin(dc_, &origin);
  Rect previous = sentinel;
  const Rect inner = R(6, 6, 30, 30);  // device {5, 5, 29, 29}
  // With origin (1, 1), inner maps to device {5, 5, 29, 29} and meets the clip {2, 2, 9, 9} in {5,
  // 5, 9, 9}. previous is the old clip in logical terms, {3, 3, 10, 10}, so passing it to
  // DcSetClip restores {2, 2, 9, 9} exactly.
  EXPECT_EQ(DcPushClip(dc_, &inner, &previous), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{5, 5, 9, 9}));
  EXPECT_EQ(Edges(previous), (std::vector<int>{3, 3, 10, 10})) << "logical";
  const Rect single = R(7, 7, 7, 7);
  EXPECT_EQ(DcPushClip(dc_, &single, nullptr), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{6, 6, 6, 6}));
  EXPECT_EQ(DcSetClip(dc_, &previous), 1);
  EXPECT_EQ(Edges(dc_->clip), Edges(start));
}

// Id 5 names no layer: the call returns 0 and the surface stays, yet origin and current position
// are still reset and the clip is kept.
TEST_F(DcTest, SelectUnknownIdKeepsSurfaceAndResetsOrigin) {
  const Rect clip = R(1, 1, 5, 5);
  DcSetClip(dc_, &clip);
  const Point origin{3, 4};
  DcOffsetOrigin(dc_, &origin);
  DcMoveTo(dc_, 5, 6);
  EXPECT_EQ(DcSelectSurface(dc_, 5, nullptr), 0);
  EXPECT_EQ(dc_->targetSurface, Layer(0));
  EXPECT_EQ(dc_->selectedSurface, Layer(0));
  EXPECT_EQ(Xy(dc_->origin), (std::vector<int>{0, 0}));
  EXPECT_EQ(Xy(dc_->current), (std::vector<int>{0, 0}));
  EXPECT_EQ(Edges(dc_->bounds), (std::vector<int>{0, 0, 15, 11}));
  EXPECT_EQ(Edges(dc_->clip), Edges(clip));
  EXPECT_EQ(DcSelectSurface(nullptr, 0, nullptr), 0);
}

TEST_F(DcTest, SelectKeepsTheClipCutToTheNewSurface) {
  // Context masks BGR565 but not valid: the work surface's own masks give the shifts.
  DcSetPixelFormat(dc_, 0, 0x001F, 0x07E0, 0xF800);
  DcSetPenSize(dc_, 3, 4);
  DcSetFill(dc_, 5, 0x00112233, 0x00445566);
  const Point origin{2, 2};
  DcOffsetOrigin(dc_, &origin);

  // Selecting the 32x24 work surface sets bounds, logical and device rectangle to its size and
  // resets the origin, while the clip keeps its device edges; pen, fill and the context's masks
  // are carried over.
  ASSERT_EQ(DcSelectSurface(dc_, -1, Work()), 1);
  EXPECT_EQ(dc_->targetSurface, Work());
  EXPECT_EQ(dc_->selectedSurface, Work());
  EXPECT_EQ(Edges(dc_->bounds), (std::vector<int>{0, 0, 31, 23}));
  EXPECT_EQ(Edges(dc_->logical), (std::vector<int>{0, 0, 31, 23}));
  EXPECT_EQ(Edges(GfxDeviceRect()), (std::vector<int>{0, 0, 31, 23}));
  EXPECT_EQ(Xy(dc_->origin), (std::vector<int>{0, 0}));
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{0, 0, 15, 11})) << "kept";
  EXPECT_EQ(dc_->redShift, 8);
  EXPECT_EQ(dc_->blueShift, -3);
  EXPECT_EQ(dc_->redMask, 0x001Fu) << "the context's masks stay";
  EXPECT_EQ(dc_->penWidth, 3);
  EXPECT_EQ(dc_->fillPattern, 5);
  EXPECT_EQ(dc_->fillForeground, 0x00112233u);

  const Rect wide = R(10, 8, 30, 20);
  ASSERT_EQ(DcSetClip(dc_, &wide), 1);
  // The pixel pointer is saved to show that deselecting the work surface leaves its pixels in
  // place and logs no pool free.
  uint8_t* workPixels = Work()->pixels;
  ASSERT_EQ(DcSelectSurface(dc_, 1, nullptr), 1);
  EXPECT_EQ(dc_->targetSurface, Layer(1));
  // Moving to the 16x12 layer 1 cuts the clip {10, 8, 30, 20} to {10, 8, 15, 11}. The shifts now
  // come from the BGR masks: red 0x001F gives -3, blue 0xF800 gives 8.
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{10, 8, 15, 11}));
  EXPECT_EQ(dc_->redShift, -3) << "shifts from the context's own masks";
  EXPECT_EQ(dc_->blueShift, 8);
  // The port's work surface was let go, not freed.
  EXPECT_EQ(Work()->pixels, workPixels);
  EXPECT_EQ(log_.CountContaining("PortPoolFree"), 0u);

  // A clip wholly outside the smaller surface becomes empty.
  ASSERT_EQ(DcSelectSurface(dc_, -1, Work()), 1);
  // {20, 14, 30, 20} lies wholly beyond layer 0's 16x12, so selecting layer 0 leaves an invalid
  // clip that no push can narrow into something drawable.
  const Rect far = R(20, 14, 30, 20);
  ASSERT_EQ(DcSetClip(dc_, &far), 1);
  ASSERT_EQ(DcSelectSurface(dc_, 0, nullptr), 1);
  EXPECT_EQ(RectIsValid(&dc_->clip), 0);
  const Rect any = R(0, 0, 15, 11);
  EXPECT_EQ(DcPushClip(dc_, &any, nullptr), 0) << "nothing inside an empty clip";
  EXPECT_EQ(RectIsValid(&dc_->clip), 0);
  // It stays empty on a larger surface until a clip is set.
  ASSERT_EQ(DcSelectSurface(dc_, -1, Work()), 1);
  EXPECT_EQ(RectIsValid(&dc_->clip), 0);
  EXPECT_EQ(DcSetClip(dc_, nullptr), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{0, 0, 31, 23}));
}

// Null, a layer (not an off-screen id) and 12 bits per pixel are all refused before anything
// changes; unlike the unknown-id case, even the origin stays at (2, 3).
TEST_F(DcTest, SelectRefusesUnusableOffscreenSurfaces) {
  const Point origin{2, 3};
  DcOffsetOrigin(dc_, &origin);
  Surface odd;
  odd.id = SURFACE_OFFSCREEN_ID;
  odd.width = 4;
  odd.height = 4;
  odd.bitsPerPixel = 12;
  Surface* offscreen[] = {nullptr, Layer(1), &odd};
  for (Surface* s : offscreen) {
    EXPECT_EQ(DcSelectSurface(dc_, -1, s), 0);
    EXPECT_EQ(dc_->targetSurface, Layer(0));
    EXPECT_EQ(Xy(dc_->origin), (std::vector<int>{2, 3})) << "nothing changed";
  }
  // 8, 16, 24 and 32 bits are usable.
  for (uint16_t bits : {uint16_t{8}, uint16_t{16}, uint16_t{24}, uint16_t{32}}) {
    odd.bitsPerPixel = bits;
    EXPECT_EQ(DcSelectSurface(dc_, -1, &odd), 1) << bits;
    EXPECT_EQ(Edges(dc_->bounds), (std::vector<int>{0, 0, 3, 3}));
  }
}

// An off-screen surface whose record and pixels come from pool 1.
Surface* MakePoolSurface(uint16_t id) {
  // Two pool blocks: the record, built in place with placement new, and 32 pixel bytes, 4 rows at
  // an 8-byte stride for 4 pixels of 16 bits.
  void* block = PortPoolAlloc(1, 0, sizeof(Surface));
  if (block == nullptr) {
    return nullptr;
  }
  auto* s = new (block) Surface();
  s->id = id;
  s->width = 4;
  s->height = 4;
  s->bitsPerPixel = 16;
  s->rowStride = 8;
  s->pixels = static_cast<uint8_t*>(PortPoolAlloc(1, 0, 32));
  return s;
}

// One block is the fixture's context; the new surface adds its record and its pixels, making
// three.
TEST_F(DcTest, FreeBitmapSurfaceGivesBackOnlyOffscreenPoolRecords) {
  ASSERT_EQ(PoolBlocksInUse(), 1u);
  Surface* s = MakePoolSurface(SURFACE_OFFSCREEN_ID);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(PoolBlocksInUse(), 3u);
  ASSERT_EQ(DcSelectSurface(dc_, -1, s), 1);
  // Selecting the surface already selected keeps it; only leaving it for a layer gives both blocks
  // back to pool 1.
  ASSERT_EQ(DcSelectSurface(dc_, -1, s), 1) << "kept: not released";
  EXPECT_EQ(PoolBlocksInUse(), 3u);
  ASSERT_EQ(DcSelectSurface(dc_, 0, nullptr), 1);
  EXPECT_EQ(PoolBlocksInUse(), 1u) << "record and pixels back in pool 1";

  // A pool record with id 0 is not off-screen, so DcFreeBitmapSurface leaves it, and the test
  // frees both blocks itself.
  Surface* layerLike = MakePoolSurface(0);
  ASSERT_NE(layerLike, nullptr);
  DcFreeBitmapSurface(layerLike);
  EXPECT_EQ(PoolBlocksInUse(), 3u) << "not an off-screen record";
  PortPoolFree(1, 0, layerLike->pixels);
  PortPoolFree(1, 0, layerLike);

  DcFreeBitmapSurface(nullptr);
  DcFreeBitmapSurface(Work(SURFACE_WORK_B));
  EXPECT_NE(Work(SURFACE_WORK_B)->pixels, nullptr);

  // A record pool 1 does not hold is refused by the pool and left as it is.
  Surface foreign;
  foreign.id = SURFACE_OFFSCREEN_ID;
  foreign.bitsPerPixel = 16;
  DcFreeBitmapSurface(&foreign);
  EXPECT_EQ(foreign.id, SURFACE_OFFSCREEN_ID);
  EXPECT_EQ(PoolBlocksInUse(), 1u);
}

// Project tables with one palette for the configuration tests.
const uint32_t kPaletteColours[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
const PaletteRecord kPalettes[2] = {{}, {3, kPaletteColours}};
constinit const CompiledTableData kPaletteData = {.paletteCount = 1, .palettes = kPalettes};
CompiledProjectTables g_paletteTables{kPaletteData};

// word[1] holds the flags, word[2] the palette number and word[3] the key. word[12] gets a marker
// so whole-array comparisons catch words dropped or changed beyond the first four.
LayerConfig Config(uint32_t flags, uint16_t palette, uint32_t key) {
  LayerConfig c;
  c.word[0] = 0;
  c.word[1] = flags;
  c.word[2] = palette;
  c.word[3] = key;
  c.word[12] = 0xABCD;
  return c;
}

bool SameConfig(const LayerConfig& a, const LayerConfig& b) {
  return std::memcmp(a.word, b.word, sizeof(a.word)) == 0;
}

TEST_F(DcTest, ConfigureSurfaceLoadsThePaletteAndConvertsTheKey) {
  PortSetProjectTables(&g_paletteTables);
  uint32_t* palette = PortLayerPalette(0);

  // A palette-indexed configuration naming a missing palette changes nothing.
  const LayerConfig missing = Config(LAYER_FLAG_APPLY | LAYER_FLAG_PALETTE, 2, 0);
  // A missing palette returns 0 before anything is written: the layer's config stays zeroed, it is
  // not marked configured, and palette entry 0 stays 0.
  EXPECT_EQ(DcConfigureSurface(dc_, &missing), 0);
  EXPECT_TRUE(SameConfig(Layer(0)->config, LayerConfig{}));
  EXPECT_EQ(Layer(0)->control->configured, 0);
  EXPECT_EQ(palette[0], 0u);

  UseLayerFormat();
  const LayerConfig keyed =
      Config(LAYER_FLAG_APPLY | LAYER_FLAG_PALETTE | LAYER_FLAG_COLOR_KEY, 1, 0x00FF0000);
  // With RGB565 valid, the three palette colours are converted into entries 0 to 2, entry 3 is
  // untouched, and the key 0x00FF0000 reaches the layer as kRed565.
  EXPECT_EQ(DcConfigureSurface(dc_, &keyed), 1);
  EXPECT_EQ(palette[0], kRed565);
  EXPECT_EQ(palette[1], kGreen565);
  EXPECT_EQ(palette[2], kBlue565);
  EXPECT_EQ(palette[3], 0u);
  EXPECT_TRUE(SameConfig(Layer(0)->config, keyed)) << "the surface keeps the words as given";
  EXPECT_EQ(Layer(0)->control->keyColor, kRed565) << "SetConfig saw the native key";
  LayerConfig got;
  EXPECT_EQ(DcGetSurfaceConfig(dc_, &got), 1);
  EXPECT_TRUE(SameConfig(got, keyed));
  EXPECT_EQ(PoolBlocksInUse(), 1u) << "the scratch array went back";

  // Palette mode: the key is an index, passed as given; masks not valid: the
  // palette is loaded as given.
  DcSetColorMode(dc_, COLOR_MODE_PALETTE);
  DcSetPixelFormat(dc_, 0, 0xF800, 0x07E0, 0x001F);
  const LayerConfig indexed = Config(LAYER_FLAG_APPLY | LAYER_FLAG_PALETTE, 1, 0x00000005);
  EXPECT_EQ(DcConfigureSurface(dc_, &indexed), 1);
  EXPECT_EQ(Layer(0)->control->keyColor, 5u);
  EXPECT_EQ(palette[0], 0x00FF0000u);

  // Without slot 15 the copy is still kept; the answer is 0.
  Layer(0)->ops.SetConfig = nullptr;
  const LayerConfig plain = Config(LAYER_FLAG_APPLY, 0, 0x1234);
  EXPECT_EQ(DcConfigureSurface(dc_, &plain), 0);
  EXPECT_TRUE(SameConfig(Layer(0)->config, plain));
}

TEST_F(DcTest, SetPaletteRefusesNegativeCountsAndConvertsThroughScratch) {
  uint32_t* palette = PortLayerPalette(0);
  const uint32_t colours[2] = {0x00FFFFFF, 0x00FF0000};
  // A negative count is refused with one log entry and nothing loaded.
  DcSetPalette(dc_, 0, -1, colours);
  EXPECT_EQ(palette[0], 0u);
  EXPECT_EQ(log_.CountContaining("DcSetPalette"), 1u);

  DcSetPalette(dc_, 10, 2, colours);  // masks not valid: as given
  EXPECT_EQ(palette[10], 0x00FFFFFFu);
  EXPECT_EQ(palette[11], 0x00FF0000u);

  UseLayerFormat();
  DcSetPalette(dc_, 20, 2, colours);
  EXPECT_EQ(palette[20], 0xFFFFu);
  EXPECT_EQ(palette[21], kRed565);
  EXPECT_EQ(PoolBlocksInUse(), 1u);

  // No scratch array: nothing is loaded.
  Exhaust();
  DcSetPalette(dc_, 30, 2, colours);
  EXPECT_EQ(palette[30], 0u);
  ReleaseAll();

  // No slot 13: nothing happens.
  Layer(0)->ops.SetPalette = nullptr;
  DcSetPalette(dc_, 40, 2, colours);
  EXPECT_EQ(palette[40], 0u);
}

// One record per call to the Flush slot, appended to g_flushes.
struct FlushCall {
  DrawTarget* dc;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};
std::vector<FlushCall> g_flushes;

void RecordFlush(DrawTarget* dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  g_flushes.push_back({dc, x, y, width, height});
}

// Each case sets the origin, maps the rectangle to device coordinates and clips it to the 16x12
// bounds. (-3, -3) sized 6x6 covers -3 to 2 and leaves (0, 0) 3x3; (14, 10) sized 5x5 covers 14 to
// 18 and leaves 2x2. Zero or negative sizes and wholly outside rectangles make no call.
TEST_F(DcTest, FlushRectClipsToTheBoundsAndSkipsWhatIsLeftEmpty) {
  Layer(0)->ops.Flush = &RecordFlush;
  struct Case {
    Point origin;
    int16_t x, y, width, height;
    std::vector<int> flushed;  // x, y, width, height; empty: no call
  };
  const Case cases[] = {
      {{0, 0}, 2, 3, 4, 5, {2, 3, 4, 5}},
      {{0, 0}, -3, -3, 6, 6, {0, 0, 3, 3}},
      {{0, 0}, 14, 10, 5, 5, {14, 10, 2, 2}},
      {{0, 0}, 0, 0, 16, 12, {0, 0, 16, 12}},
      {{0, 0}, 16, 0, 5, 5, {}},
      {{0, 0}, 2, 2, 0, 5, {}},
      {{0, 0}, 2, 2, -3, 4, {}},
      {{4, 2}, 6, 5, 2, 2, {2, 3, 2, 2}},
      {{4, 2}, 0, 0, 4, 2, {}},  // device {-4, -2, -1, -1}
  };
  for (const Case& c : cases) {
    g_flushes.clear();
    dc_->origin = c.origin;
    DcFlushRect(dc_, c.x, c.y, c.width, c.height);
    if (c.flushed.empty()) {
      EXPECT_TRUE(g_flushes.empty()) << c.x << "," << c.y << " " << c.width << "x" << c.height;
      continue;
    }
    ASSERT_EQ(g_flushes.size(), 1u) << c.x << "," << c.y;
    const FlushCall& f = g_flushes[0];
    EXPECT_EQ(f.dc, dc_);
    EXPECT_EQ((std::vector<int>{f.x, f.y, f.width, f.height}), c.flushed);
  }
  g_flushes.clear();
  // With no Flush slot the call returns without reaching the recorder.
  Layer(0)->ops.Flush = nullptr;
  DcFlushRect(dc_, 0, 0, 4, 4);
  EXPECT_TRUE(g_flushes.empty());
}

// ---- host services ----------------------------------------------------------------------

struct CaretCall {
  DrawTarget* dc = nullptr;
  uint16_t kind = 0;
  uint32_t value = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};
CaretCall g_caret;
int g_caretCalls = 0;
// Returns 1 so the test can tell that the bound function ran rather than the default answer of 0.
int32_t HostCaret(DrawTarget* dc, uint16_t kind, uint32_t value, int16_t x, int16_t y,
                  uint16_t width, uint16_t height) {
  ++g_caretCalls;
  g_caret = {dc, kind, value, x, y, width, height};
  return 1;
}

// 7 differs from the unbound answer 2, showing the binding took effect.
uint32_t HostContainer() { return 7; }

// Tags 133 and 134 mark begin and end, so the vector records both the order and the arguments.
std::vector<std::pair<int, uintptr_t>> g_drawHooks;
void HostDrawBegin(uintptr_t arg) { g_drawHooks.push_back({133, arg}); }
void HostDrawEnd(uintptr_t arg) { g_drawHooks.push_back({134, arg}); }

std::vector<FontHandle*> g_closed;
void HostFontClose(FontHandle* font) { g_closed.push_back(font); }

// Casts any function to the generic service pointer the binding table stores; each bound
// function's signature matches how its service is called.
template <typename F>
PortServiceFn Svc(F fn) {
  return reinterpret_cast<PortServiceFn>(fn);
}

TEST_F(DcTest, HostHooksAnswerDefaultsWhenUnbound) {
  int handleTarget = 0;
  auto* handle = reinterpret_cast<FontHandle*>(&handleTarget);
  // Unbound hooks answer 0 for the caret, 2 for the container and 0 for both draw notifications.
  EXPECT_EQ(DcDrawCaret(dc_, 1, 2, 3, 4, 5, 6), 0);
  EXPECT_EQ(DcContainerHook(), 2);
  EXPECT_EQ(DcNotifyDrawBegin(), 0);
  EXPECT_EQ(DcNotifyDrawEnd(), 0);
  TextFontClose(nullptr);  // a null handle is never handed on

  PortServicesResetForTesting();  // not even the port's own functions
  EXPECT_EQ(DcContainerHook(), 2);
  EXPECT_EQ(DcNotifyDrawEnd(), 0);
  TextFontClose(handle);  // nothing to call
}

TEST_F(DcTest, HostHooksReceiveTheirArguments) {
  g_caretCalls = 0;
  g_drawHooks.clear();
  g_closed.clear();
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_CARET, Svc(&HostCaret)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_CONTAINER_HOOK, Svc(&HostContainer)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, Svc(&HostDrawBegin)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_END, Svc(&HostDrawEnd)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_FONT_CLOSE, Svc(&HostFontClose)));

  const Point origin{2, 3};
  DcOffsetOrigin(dc_, &origin);
  // The caret position is logical minus origin (2, 3): (10 - 2, 20 - 3) = (8, 17), and (0, 1)
  // gives (-2, -2); width and height pass unmapped.
  EXPECT_EQ(DcDrawCaret(dc_, 0x81, 0x123456, 10, 20, 2, 14), 1);
  EXPECT_EQ(g_caretCalls, 1);
  EXPECT_EQ(g_caret.dc, dc_);
  EXPECT_EQ(g_caret.kind, 0x81);
  EXPECT_EQ(g_caret.value, 0x123456u);
  EXPECT_EQ(g_caret.x, 8) << "device coordinates";
  EXPECT_EQ(g_caret.y, 17);
  EXPECT_EQ(g_caret.width, 2);
  EXPECT_EQ(g_caret.height, 14);
  EXPECT_EQ(DcDrawCaret(dc_, 0, 0, 0, 1, 0, 0), 1);
  EXPECT_EQ(g_caret.x, -2);
  EXPECT_EQ(g_caret.y, -2);

  EXPECT_EQ(DcContainerHook(), 7);
  DcNotifyDrawBegin();
  DcNotifyDrawEnd();
  EXPECT_EQ(g_drawHooks, (std::vector<std::pair<int, uintptr_t>>{{133, 0}, {134, 0}}));

  int handleTarget = 0;
  auto* handle = reinterpret_cast<FontHandle*>(&handleTarget);
  // Only the non-null handle reaches the host close function.
  TextFontClose(nullptr);
  TextFontClose(handle);
  EXPECT_EQ(g_closed, (std::vector<FontHandle*>{handle}));

  // Destroying a context does not close its font.
  DrawContext* other = DcCreate(1);
  ASSERT_NE(other, nullptr);
  other->font = handle;
  DcDestroy(other);
  EXPECT_EQ(g_closed.size(), 1u);
}

// Stores the arguments by value so they can be compared after the call returns.
struct CopyCall {
  DrawTarget* source = nullptr;
  CopyAreaSource area;
  DrawTarget* destination = nullptr;
  CopyAreaTarget target;
};
std::vector<CopyCall> g_copies;
void HostCopyArea(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                  CopyAreaTarget target) {
  g_copies.push_back({source, area, destination, target});
}

TEST_F(DcTest, CopyAreaHandsEverythingToTheServiceUnchanged) {
  g_copies.clear();
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_COPY_AREA, Svc(&HostCopyArea)));
  DrawContext* destination = DcCreate(0);
  ASSERT_NE(destination, nullptr);
  CopyAreaSource area;
  area.copyX = 1;
  area.copyY = 2;
  area.imageWidth = 30;
  area.copyHeight = 7;
  area.keyOn = 1;
  area.keyValue = 0xABCD;
  CopyAreaTarget target;
  target.x = -4;
  target.clip = R(0, 0, 9, 9);
  target.combineMode = COPY_AREA_XOR;

  // A null source context is refused before the service is called.
  DcCopyArea(nullptr, area, destination, target);
  EXPECT_TRUE(g_copies.empty()) << "no source context";
  DcCopyArea(dc_, area, destination, target);
  ASSERT_EQ(g_copies.size(), 1u);
  const CopyCall& c = g_copies[0];
  EXPECT_EQ(c.source, dc_);
  EXPECT_EQ(c.destination, destination);
  EXPECT_EQ(std::vector<int>({c.area.copyX, c.area.copyY, c.area.imageWidth, c.area.copyHeight,
                              c.area.keyOn}),
            std::vector<int>({1, 2, 30, 7, 1}));
  EXPECT_EQ(c.area.keyValue, 0xABCDu);
  EXPECT_EQ(c.target.x, -4);
  EXPECT_EQ(Edges(c.target.clip), (std::vector<int>{0, 0, 9, 9}));
  EXPECT_EQ(c.target.combineMode, COPY_AREA_XOR);

  // Without services the call returns, recording nothing.
  PortServicesResetForTesting();
  DcCopyArea(dc_, area, destination, target);
  EXPECT_EQ(g_copies.size(), 1u) << "no service";
  DcDestroy(destination);
}

TEST_F(DcTest, ParamBlocksRoundTrip) {
  uint8_t a[GFX_PARAMS_A];
  uint8_t b[GFX_PARAMS_B];
  for (int i = 0; i < GFX_PARAMS_A; ++i) {
    a[i] = static_cast<uint8_t>(i + 1);
  }
  for (int i = 0; i < GFX_PARAMS_B; ++i) {
    b[i] = static_cast<uint8_t>(200 - i);
  }
  // Restore then Save must give back exactly the bytes written; creating, selecting and destroying
  // another context afterwards must leave them unchanged.
  GfxParamsRestore(a, b);
  uint8_t a2[GFX_PARAMS_A] = {};
  uint8_t b2[GFX_PARAMS_B] = {};
  GfxParamsSave(a2, b2);
  EXPECT_EQ(std::memcmp(a, a2, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(b, b2, sizeof(b)), 0);
  // Nothing else in the library touches them.
  DrawContext* other = DcCreate(0);
  DcSelectSurface(other, -1, Work());
  DcDestroy(other);
  GfxParamsSave(a2, b2);
  EXPECT_EQ(std::memcmp(a, a2, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(b, b2, sizeof(b)), 0);
}

TEST_F(DcTest, OriginMappingOfPointsAndRects) {
  const Point origin{5, -3};
  DcOffsetOrigin(dc_, &origin);
  // Device is logical minus origin: (10 - 5, 10 - (-3)) = (5, 13); rectangles shift their edges
  // the same way.
  Point p{10, 10};
  DcPointToDevice(dc_, &p);
  EXPECT_EQ(Xy(p), (std::vector<int>{5, 13}));
  DcPointToLogical(dc_, &p);
  EXPECT_EQ(Xy(p), (std::vector<int>{10, 10}));
  Rect r = R(0, 0, 4, 4);
  DcRectToDevice(dc_, &r);
  EXPECT_EQ(Edges(r), (std::vector<int>{-5, 3, -1, 7}));
  DcRectToLogical(dc_, &r);
  EXPECT_EQ(Edges(r), (std::vector<int>{0, 0, 4, 4}));
}

TEST_F(DcTest, ScaledMappingGoesThroughTheDeviceRectangle) {
  // Logical 160x120 over the 16x12 device scales by ten each way, so logical 10 to 19 maps to
  // device 1 to 2. Mapping back uses the extents minus one, 159/15 and 119/11, which is why the
  // round trip is not exact.
  dc_->logical = R(0, 0, 159, 119);  // the device rectangle is the layer's 16x12
  DcSetScaling(dc_);
  EXPECT_EQ(dc_->flags & DC_FLAG_SCALED, static_cast<int>(DC_FLAG_SCALED));
  Rect r = R(10, 10, 19, 19);
  DcRectToDevice(dc_, &r);
  EXPECT_EQ(Edges(r), (std::vector<int>{1, 1, 2, 2}));
  DcRectToLogical(dc_, &r);
  // (1 * 159 + 7) / 15 = 11, (2 * 159 + 7) / 15 = 21, (1 * 119 + 5) / 11 = 11,
  // (2 * 119 + 5) / 11 = 22.
  EXPECT_EQ(Edges(r), (std::vector<int>{11, 11, 21, 22}));

  Point p{80, 60};
  DcPointScaleToDevice(dc_, &p);
  EXPECT_EQ(Xy(p), (std::vector<int>{8, 6}));
  DcPointToLogicalScaled(dc_, &p);
  EXPECT_EQ(Xy(p), (std::vector<int>{85, 65}));  // (8 * 159 + 7) / 15, (6 * 119 + 5) / 11

  Point points[2] = {{159, 119}, {0, 0}};
  PointList list;
  list.count = 2;
  list.points = points;
  list.rect = R(80, 60, 159, 119);
  // Each point and the list's rectangle are scaled: the far corner (159, 119) maps to (15, 11) and
  // comes back exactly.
  DcPointListScaleToDevice(dc_, &list);
  EXPECT_EQ(Xy(points[0]), (std::vector<int>{15, 11}));
  EXPECT_EQ(Edges(list.rect), (std::vector<int>{8, 6, 15, 11}));
  DcPointListScaleToLogical(dc_, &list);
  EXPECT_EQ(Xy(points[0]), (std::vector<int>{159, 119}));

  // The clip is set through the scaled mapping too.
  const Rect clip = R(80, 60, 159, 119);
  // The logical clip (80, 60)-(159, 119) maps through the scaling to device {8, 6, 15, 11}.
  EXPECT_EQ(DcSetClip(dc_, &clip), 1);
  EXPECT_EQ(Edges(dc_->clip), (std::vector<int>{8, 6, 15, 11}));

  // Point mapping by origin ignores the flag; clearing it brings the origin back.
  const Point origin{1, 1};
  DcOffsetOrigin(dc_, &origin);
  Point q{3, 3};
  DcPointToDevice(dc_, &q);
  EXPECT_EQ(Xy(q), (std::vector<int>{2, 2}));
  DcClearScaling(dc_);
  EXPECT_EQ(dc_->flags & DC_FLAG_SCALED, 0);
  // With scaling cleared, rectangles follow the origin (1, 1) again: 10 - 1 = 9 and 19 - 1 = 18.
  r = R(10, 10, 19, 19);
  DcRectToDevice(dc_, &r);
  EXPECT_EQ(Edges(r), (std::vector<int>{9, 9, 18, 18}));
}

TEST_F(DcTest, SmallSettersStoreTheirValues) {
  const uint8_t bytes[2] = {9, 8};
  const ChangePaletteRecord lut{300, 2, bytes};
  // The look-up is stored by pointer; passing null leaves the last one, and only DcClearColorLut
  // empties it.
  DcSetColorLut(dc_, &lut);
  EXPECT_EQ(dc_->colorLut, &lut);
  DcSetColorLut(dc_, nullptr);
  EXPECT_EQ(dc_->colorLut, &lut) << "a null look-up is ignored";
  DcClearColorLut(dc_);
  EXPECT_EQ(dc_->colorLut, nullptr);

  DcSetLineGap(dc_, 6);
  EXPECT_EQ(DcGetLineGap(dc_), 6);
  DcMoveTo(dc_, -4, 9);
  EXPECT_EQ(Xy(dc_->current), (std::vector<int>{-4, 9}));
  DcSetRasterOp(dc_, ROP_XOR);
  EXPECT_EQ(dc_->rasterOp, ROP_XOR);
  DcSetTextFlags(dc_, 2);
  EXPECT_EQ(dc_->textFlags, 2);
  DcSetCaretMode(dc_, 3);
  EXPECT_EQ(dc_->caretMode, 3);
  DcSetLineStyle(dc_, 12);
  EXPECT_EQ(dc_->lineStyle, 12);
}

}  // namespace
