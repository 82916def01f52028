// The font service's glyph cache: what it gives is what the renderer gives, it keeps to
// its byte bound, and it is emptied when the service stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/port/port_display.h"
#include "engine/port/port_font.h"
#include "tests/support/support.h"

namespace {

// A rendered or measured glyph copied out of the service.
struct Glyph {
  uint32_t result = 0;
  int16_t width = 0;
  int16_t height = 0;
  int16_t bpp = 0;
  std::vector<uint8_t> bits;
  bool operator==(const Glyph&) const = default;
};

Glyph Render(FontHandle* font, char16_t ch) {
  const char16_t text[2] = {ch, 0};
  GlyphRecord record;
  record.current = text;
  Glyph g;
  g.result = PortFontRenderGlyph(font, &record);
  g.width = record.cellWidth;
  g.height = record.cellHeight;
  g.bpp = record.bpp;
  if (g.result == 1 && record.bitmap != nullptr) {
    const size_t bytes = static_cast<size_t>((record.cellWidth + 7) / 8) *
                         static_cast<size_t>(record.cellHeight);
    g.bits.assign(record.bitmap, record.bitmap + bytes);
  }
  return g;
}

Glyph Measure(FontHandle* font, char16_t ch) {
  const char16_t text[2] = {ch, 0};
  GlyphRecord record;
  record.current = text;
  Glyph g;
  g.result = PortFontMeasureGlyph(font, &record);
  g.width = record.cellWidth;
  g.height = record.cellHeight;
  g.bpp = record.bpp;
  EXPECT_EQ(record.bitmap, nullptr);
  return g;
}

struct Face {
  const char16_t* name;
  uint16_t height;
  uint16_t weight;  // 0 thin, 1 normal, 2 bold
  uint16_t italic;
};

const Face kFaces[] = {
    {u"DejaVu Sans", 16, 1, 0},   {u"DejaVu Sans", 9, 1, 0},   {u"DejaVu Sans", 31, 2, 0},
    {u"DejaVu Sans", 16, 1, 1},   {u"DejaVu Serif", 20, 0, 0}, {u"DejaVu Serif", 13, 2, 1},
    {u"ＭＳ ゴシック", 16, 1, 0}, {u"ＭＳ 明朝", 24, 2, 1},   {u"DejaVu Sans", 0, 1, 0},
};

// Latin, digits, blanks, a character the faces lack, kana and kanji.
const std::u16string kChars = u"AgWij .,%0\u00E9\uFFFF\uFF71\u6F22\u3042";

class GlyphCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PortFontInit(), 1u); }
  void TearDown() override {
    for (FontHandle* font : open_) PortFontClose(font);
    PortFontTerm();
    PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
  }

  FontHandle* Open(const Face& face) {
    FontHandle* font = PortFontOpen(face.name);
    EXPECT_NE(font, nullptr);
    if (font == nullptr) return nullptr;
    open_.push_back(font);
    FontAttr attr;
    EXPECT_EQ(PortFontGetAttr(font, &attr), 1u);
    attr.width = face.height;
    attr.height = face.height;
    attr.weight = face.weight;
    attr.italic = face.italic;
    EXPECT_EQ(PortFontSetAttr(font, &attr), 1u);
    return font;
  }

  std::vector<FontHandle*> open_;
};

TEST_F(GlyphCacheTest, StartsWithTheDefaultBoundAndEmpty) {
  const FontGlyphCacheStats stats = PortFontGlyphCacheStats();
  EXPECT_EQ(stats.limit, FONT_GLYPH_CACHE_DEFAULT_BYTES);
  EXPECT_EQ(stats.entries, 0u);
  EXPECT_EQ(stats.bytes, 0u);
}

// Rendering and measuring through the cache, on a miss and on a hit, in either order,
// give exactly what the renderer gives with the cache off.
TEST_F(GlyphCacheTest, GivesWhatTheRendererGives) {
  for (const Face& face : kFaces) {
    SCOPED_TRACE(testing::Message() << "height " << face.height << " weight " << face.weight
                                    << " italic " << face.italic);
    FontHandle* font = Open(face);
    ASSERT_NE(font, nullptr);
    PortFontSetGlyphCacheLimit(0);
    std::vector<Glyph> rendered;
    std::vector<Glyph> measured;
    for (char16_t ch : kChars) {
      rendered.push_back(Render(font, ch));
      measured.push_back(Measure(font, ch));
      ASSERT_EQ(rendered.back().result, 1u);
      ASSERT_EQ(measured.back().result, 1u);
    }
    EXPECT_EQ(PortFontGlyphCacheStats().entries, 0u) << "off keeps nothing";

    PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
    const FontGlyphCacheStats before = PortFontGlyphCacheStats();
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < kChars.size(); ++i) {
        EXPECT_EQ(Render(font, kChars[i]), rendered[i]) << "pass " << pass << " char " << i;
        EXPECT_EQ(Measure(font, kChars[i]), measured[i]) << "pass " << pass << " char " << i;
      }
    }
    const FontGlyphCacheStats after = PortFontGlyphCacheStats();
    EXPECT_EQ(after.renderMisses - before.renderMisses, kChars.size());
    EXPECT_EQ(after.renderHits - before.renderHits, kChars.size());
    EXPECT_EQ(after.measureHits - before.measureHits, 2 * kChars.size())
        << "measuring takes the cell of the rendered glyph";
    EXPECT_EQ(after.measureMisses, before.measureMisses);

    // Measured first: the cell alone is kept, and rendering still gives the pixels.
    PortFontSetGlyphCacheLimit(0);
    PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
    for (size_t i = 0; i < kChars.size(); ++i) {
      EXPECT_EQ(Measure(font, kChars[i]), measured[i]);
      EXPECT_EQ(Measure(font, kChars[i]), measured[i]);
      EXPECT_EQ(Render(font, kChars[i]), rendered[i]);
      EXPECT_EQ(Render(font, kChars[i]), rendered[i]);
    }
  }
}

// The key is the face, size, attributes and character: a handle's change of attributes
// is seen at once, and handles alike share glyphs, also after one of them is closed.
TEST_F(GlyphCacheTest, KeyedByFaceSizeAttributesAndCharacter) {
  FontHandle* sans = Open({u"DejaVu Sans", 20, 1, 0});
  const Glyph plain = Render(sans, u'H');
  const std::vector<Face> others = {{u"DejaVu Serif", 20, 1, 0}, {u"DejaVu Sans", 21, 1, 0},
                                    {u"DejaVu Sans", 20, 2, 0}, {u"DejaVu Sans", 20, 1, 1}};
  for (const Face& other : others) {
    FontHandle* font = Open(other);
    EXPECT_NE(Render(font, u'H'), plain);
    if (std::u16string(other.name) != u"DejaVu Sans") continue;
    // The same handle made like the first: the first's glyph.
    FontAttr attr;
    ASSERT_EQ(PortFontGetAttr(sans, &attr), 1u);
    ASSERT_EQ(PortFontSetAttr(font, &attr), 1u);
    EXPECT_EQ(Render(font, u'H'), plain);
  }
  // Weights 1 and 3 both ask for the normal platform weight: one glyph.
  FontHandle* three = Open({u"DejaVu Sans", 20, 3, 0});
  const uint64_t hits = PortFontGlyphCacheStats().renderHits;
  EXPECT_EQ(Render(three, u'H'), plain);
  EXPECT_EQ(PortFontGlyphCacheStats().renderHits, hits + 1);

  // A closed handle's glyphs serve the next handle alike: the programs open a font for
  // each drawing and close it after.
  PortFontClose(sans);
  open_.erase(open_.begin());
  FontHandle* again = Open({u"DejaVu Sans", 20, 1, 0});
  const FontGlyphCacheStats before = PortFontGlyphCacheStats();
  EXPECT_EQ(Render(again, u'H'), plain);
  EXPECT_EQ(PortFontGlyphCacheStats().renderHits, before.renderHits + 1);
  EXPECT_EQ(PortFontGlyphCacheStats().entries, before.entries);
}

// A small bound and many glyphs: the bytes held never pass the bound, the oldest leave,
// and glyphs rendered again after leaving are still right.
TEST_F(GlyphCacheTest, NeverExceedsItsBound) {
  FontHandle* font = Open({u"ＭＳ ゴシック", 24, 1, 0});
  std::u16string chars;
  for (char16_t c = u'!'; c <= u'~'; ++c) chars += c;
  for (char16_t c = u'\u4E00'; c < u'\u4E00' + 200; ++c) chars += c;
  PortFontSetGlyphCacheLimit(0);
  std::vector<Glyph> reference;
  for (char16_t ch : chars) reference.push_back(Render(font, ch));

  constexpr size_t kBound = 6000;
  PortFontSetGlyphCacheLimit(kBound);
  size_t most = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < chars.size(); ++i) {
      ASSERT_EQ(Render(font, chars[i]), reference[i]) << "char " << i;
      const FontGlyphCacheStats stats = PortFontGlyphCacheStats();
      ASSERT_LE(stats.bytes, kBound) << "after char " << i;
      most = std::max(most, stats.bytes);
      if (i % 3 == 0) {
        ASSERT_EQ(Measure(font, chars[(i * 7) % chars.size()]).result, 1u);
        ASSERT_LE(PortFontGlyphCacheStats().bytes, kBound);
      }
    }
  }
  const FontGlyphCacheStats stats = PortFontGlyphCacheStats();
  EXPECT_GT(stats.evictions, chars.size());
  EXPECT_GT(stats.entries, 5u);
  EXPECT_LT(stats.entries, chars.size() / 4);
  EXPECT_GT(most, kBound / 2) << "the bound is used, not just kept";
  // The most recent glyphs are the ones kept.
  const uint64_t hits = stats.renderHits;
  EXPECT_EQ(Render(font, chars.back()), reference.back());
  EXPECT_EQ(PortFontGlyphCacheStats().renderHits, hits + 1);
  EXPECT_EQ(Render(font, chars.front()), reference.front());
  EXPECT_EQ(PortFontGlyphCacheStats().renderHits, hits + 1) << "the oldest has left";

  // A smaller bound takes effect at once; a glyph larger than the bound is not kept.
  PortFontSetGlyphCacheLimit(kBound / 3);
  EXPECT_LE(PortFontGlyphCacheStats().bytes, kBound / 3);
  FontHandle* huge = Open({u"DejaVu Sans", 200, 1, 0});
  PortFontSetGlyphCacheLimit(0);
  const Glyph w = Render(huge, u'W');
  PortFontSetGlyphCacheLimit(1000);
  const size_t entries = PortFontGlyphCacheStats().entries;
  EXPECT_EQ(Render(huge, u'W'), w);
  EXPECT_EQ(Render(huge, u'W'), w);
  EXPECT_LE(PortFontGlyphCacheStats().bytes, 1000u);
  EXPECT_LE(PortFontGlyphCacheStats().entries, entries);
}

// The record's bitmap is the service's until the next rendering: measuring in between
// may push the glyph out of the cache but never changes the pixels the record shows.
TEST_F(GlyphCacheTest, RecordBitmapOutlivesItsCacheEntry) {
  FontHandle* font = Open({u"DejaVu Sans", 24, 1, 0});
  const Glyph reference = Render(font, u'@');
  PortFontSetGlyphCacheLimit(700);
  const char16_t text[] = u"@";
  GlyphRecord record;
  record.current = text;
  ASSERT_EQ(PortFontRenderGlyph(font, &record), 1u);  // a hit
  const uint64_t evictions = PortFontGlyphCacheStats().evictions;
  for (char16_t c = u'a'; c <= u'z'; ++c) ASSERT_EQ(Measure(font, c).result, 1u);
  EXPECT_GT(PortFontGlyphCacheStats().evictions, evictions);
  const std::vector<uint8_t> shown(record.bitmap, record.bitmap + reference.bits.size());
  EXPECT_EQ(shown, reference.bits);
}

// Stopping or restarting the service empties the cache: a handle from before names a
// face that is gone, and fails as it does without a cache.
TEST_F(GlyphCacheTest, EmptiedWhenTheServiceStopsOrRestarts) {
  FontHandle* font = Open({u"DejaVu Sans", 16, 1, 0});
  ASSERT_EQ(Render(font, u'A').result, 1u);
  ASSERT_EQ(Measure(font, u'B').result, 1u);
  EXPECT_EQ(PortFontGlyphCacheStats().entries, 2u);
  EXPECT_GT(PortFontGlyphCacheStats().bytes, 0u);

  testsupport::LogCapture log;
  ASSERT_EQ(PortFontInit(), 1u);
  EXPECT_EQ(PortFontGlyphCacheStats().entries, 0u);
  EXPECT_EQ(PortFontGlyphCacheStats().bytes, 0u);
  EXPECT_EQ(Render(font, u'A').result, 0u);
  EXPECT_EQ(Measure(font, u'B').result, 0u);
  EXPECT_EQ(log.CountContaining("face index"), 1u);

  FontHandle* fresh = Open({u"DejaVu Sans", 16, 1, 0});
  ASSERT_EQ(Render(fresh, u'A').result, 1u);
  EXPECT_EQ(PortFontGlyphCacheStats().entries, 1u);
  PortFontTerm();
  EXPECT_EQ(PortFontGlyphCacheStats().entries, 0u);
  EXPECT_EQ(PortFontGlyphCacheStats().bytes, 0u);
  EXPECT_EQ(Render(fresh, u'A').result, 0u);
}

// The bound comes from the shell's screen configuration when the service starts.
TEST(GlyphCacheSetting, TakenFromTheScreenConfiguration) {
  static ScreenConfig config;
  PortShellHooks hooks;
  hooks.screenConfig = [] { return static_cast<const ScreenConfig*>(&config); };
  PortSetShellHooks(&hooks);
  struct Case {
    int32_t kib;
    size_t bytes;
  };
  for (const Case& c : {Case{-1, FONT_GLYPH_CACHE_DEFAULT_BYTES}, Case{0, 0},
                        Case{64, 64 * 1024}, Case{4096, 4096 * 1024}}) {
    config.glyphCacheKiB = c.kib;
    ASSERT_EQ(PortFontInit(), 1u);
    EXPECT_EQ(PortFontGlyphCacheStats().limit, c.bytes) << c.kib;
    FontHandle* font = PortFontOpen(u"DejaVu Sans");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Render(font, u'A').result, 1u);
    EXPECT_EQ(PortFontGlyphCacheStats().entries, c.bytes > 0 ? 1u : 0u) << c.kib;
    PortFontClose(font);
    PortFontTerm();
  }
  PortSetShellHooks(nullptr);
  ASSERT_EQ(PortFontInit(), 1u);
  EXPECT_EQ(PortFontGlyphCacheStats().limit, FONT_GLYPH_CACHE_DEFAULT_BYTES);
  PortFontTerm();
}

}  // namespace
