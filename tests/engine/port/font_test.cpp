/*
 * Tests the port's font service: the face list, opening handles and setting their attributes,
 * rendering and measuring one glyph per call, starting and stopping the service, and its entries
 * in the service table. The PortFontTest fixture starts the service for each test. Its Open helper
 * opens a handle and applies height, weight and italic, and TearDown closes every handle it opened
 * before stopping the service. Render passes a one-character record, checks the fields the service
 * must set, and copies the bitmap out of the service's buffer so renders can be compared later.
 * The last test binds a fixed-metric test font over the service table and checks that the port's
 * entries return afterwards.
 */
#include "engine/port/port_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/port/port_display.h"
#include "engine/port/port_services.h"
#include "tests/support/support.h"
#include "tests/support/test_font.h"

namespace {

// The list must start with these two names, in this order. Names match exactly: a wrong-case name
// fails to open.
const std::u16string kGothic = u"ＭＳ ゴシック";
const std::u16string kMincho = u"ＭＳ 明朝";

// A rendered glyph copied out of the service's buffer.
struct Glyph {
  int16_t width = 0;
  int16_t height = 0;
  // Rows are packed at 1 bit per pixel, and each row is padded to whole bytes.
  std::vector<uint8_t> bits;

  // The defaulted equality compares size and every byte, so two renders are equal only if they are
  // pixel-identical.
  bool operator==(const Glyph&) const = default;
  // Counts inked pixels, used to compare weights and to confirm that something was drawn.
  int Ink() const {
    int ink = 0;
    for (uint8_t b : bits) ink += __builtin_popcount(b);
    return ink;
  }
};

// Collects the face names in index order and expects each index below the count to resolve.
std::vector<std::u16string> FaceNames() {
  std::vector<std::u16string> names;
  for (uint16_t i = 0; i < PortFontFaceCount(); ++i) {
    const FontFaceEntry* entry = nullptr;
    EXPECT_EQ(PortFontFaceName(i, &entry), 1u);
    names.emplace_back(entry->name);
  }
  return names;
}

class PortFontTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PortFontInit(), 1u); }
  void TearDown() override {
    // Handles are closed while the service is still running. Closing after a stop is left to the
    // lifecycle test.
    for (FontHandle* font : open_) PortFontClose(font);
    PortFontTerm();
  }

  // Reads the attributes first, so fields not passed keep the handle's values. The weight defaults
  // to 1, the plain weight: the tests use 2 for bold and 0 for thin.
  FontHandle* Open(const std::u16string& face, uint16_t height = 16, uint16_t weight = 1,
                   uint16_t italic = 0) {
    FontHandle* font = PortFontOpen(face.c_str());
    EXPECT_NE(font, nullptr);
    if (font != nullptr) {
      open_.push_back(font);
      FontAttr attr;
      EXPECT_EQ(PortFontGetAttr(font, &attr), 1u);
      attr.height = height;
      attr.weight = weight;
      attr.italic = italic;
      EXPECT_EQ(PortFontSetAttr(font, &attr), 1u);
    }
    return font;
  }

  // Renders one character and checks the record: next moves on by one character, bpp is 1, both
  // insets are 0, the bitmap is set and the cell fits the buffer limits.
  Glyph Render(FontHandle* font, char16_t ch) {
    const char16_t text[2] = {ch, 0};
    GlyphRecord record;
    record.current = text;
    record.leftInset = 5;  // the service sets them
    record.rightInset = 5;
    EXPECT_EQ(PortFontRenderGlyph(font, &record), 1u);
    EXPECT_EQ(record.next, text + 1);
    EXPECT_EQ(record.bpp, 1);
    // The insets start at 5, so these checks pass only if the service really wrote zeros.
    EXPECT_EQ(record.leftInset, 0);
    EXPECT_EQ(record.rightInset, 0);
    EXPECT_NE(record.bitmap, nullptr);
    EXPECT_LE(record.cellWidth, FONT_GLYPH_MAX_WIDTH);
    EXPECT_LE(record.cellHeight, FONT_GLYPH_MAX_HEIGHT);
    Glyph glyph;
    glyph.width = record.cellWidth;
    glyph.height = record.cellHeight;
    if (record.bitmap != nullptr) {
      // Each row's bytes are the width rounded up to 8 pixels. For example, a 9-pixel, 16-row cell
      // copies 2 × 16 = 32 bytes.
      const size_t bytes = static_cast<size_t>((record.cellWidth + 7) / 8) *
                           static_cast<size_t>(record.cellHeight);
      glyph.bits.assign(record.bitmap, record.bitmap + bytes);
    }
    return glyph;
  }

  std::vector<FontHandle*> open_;
  testsupport::LogCapture log_;
};

TEST_F(PortFontTest, FaceListStartsWithTheProjectFaces) {
  const std::vector<std::u16string> names = FaceNames();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], kGothic);
  EXPECT_EQ(names[1], kMincho);
  for (const char16_t* face : {u"DejaVu Sans", u"DejaVu Serif", u"IPAGothic", u"IPAMincho"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), face), 1);
  }
  // Each face once, never a vertical-writing one; indexes distinct.
  EXPECT_EQ(std::set<std::u16string>(names.begin(), names.end()).size(), names.size());
  std::set<uint16_t> indexes;
  for (uint16_t i = 0; i < PortFontFaceCount(); ++i) {
    const FontFaceEntry* entry = nullptr;
    ASSERT_EQ(PortFontFaceName(i, &entry), 1u);
    EXPECT_NE(entry->name[0], u'@');
    EXPECT_NE(entry->faceIndex, FONT_FACE_NONE);
    indexes.insert(entry->faceIndex);
  }
  // The face indexes must be as distinct as the names: both sets have the same size.
  EXPECT_EQ(indexes.size(), names.size());

  const FontFaceEntry* first = nullptr;
  ASSERT_EQ(PortFontFaceName(0, &first), 1u);
  FontHandle* gothic = Open(kGothic);
  ASSERT_NE(gothic, nullptr);
  // A handle opened by name refers to the same face index that the list gives for that name.
  EXPECT_EQ(gothic->faceIndex, first->faceIndex);
  EXPECT_EQ(gothic->kind, 0);

  const FontFaceEntry* untouched = first;
  // An index equal to the count is out of range: the call returns 0 and leaves the out-pointer as
  // it was.
  EXPECT_EQ(PortFontFaceName(PortFontFaceCount(), &untouched), 0u);
  EXPECT_EQ(untouched, first);
}

// A fresh handle reports 16 by 16, no styles and unit scales. Setting the size writes the
// attributes' width and height, and every attribute survives a set-then-get, including a negative
// spacing.
TEST_F(PortFontTest, HandlesOpenAt16By16AndCopyTheirAttributes) {
  FontHandle* font = PortFontOpen(u"DejaVu Sans");
  ASSERT_NE(font, nullptr);
  open_.push_back(font);
  uint16_t width = 0;
  uint16_t height = 0;
  EXPECT_EQ(PortFontGetSize(font, &width, &height), 1u);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(height, 16);
  FontAttr attr;
  ASSERT_EQ(PortFontGetAttr(font, &attr), 1u);
  EXPECT_EQ(attr.weight, 0);
  EXPECT_EQ(attr.italic, 0);
  EXPECT_EQ(attr.style2, 0);
  EXPECT_EQ(attr.further, 0);
  EXPECT_EQ(attr.scaleX, 1);
  EXPECT_EQ(attr.scaleY, 1);
  EXPECT_EQ(attr.rightToLeft, 0);
  EXPECT_EQ(attr.spacing, 0);

  EXPECT_EQ(PortFontSetSize(font, 7, 30), 1u);
  ASSERT_EQ(PortFontGetAttr(font, &attr), 1u);
  EXPECT_EQ(attr.width, 7);
  EXPECT_EQ(attr.height, 30);

  // The fields are, in order: width 9, height 20, weight 2, italic 1, style2 1, further 0x55,
  // scaleX 3, scaleY 4, rightToLeft 1 and spacing -2.
  const FontAttr set{9, 20, 2, 1, 1, 0x55, 3, 4, 1, -2};
  EXPECT_EQ(PortFontSetAttr(font, &set), 1u);
  FontAttr got;
  ASSERT_EQ(PortFontGetAttr(font, &got), 1u);
  EXPECT_EQ(got.width, 9);
  EXPECT_EQ(got.height, 20);
  EXPECT_EQ(got.weight, 2);
  EXPECT_EQ(got.italic, 1);
  EXPECT_EQ(got.style2, 1);
  EXPECT_EQ(got.further, 0x55);
  EXPECT_EQ(got.scaleX, 3);
  EXPECT_EQ(got.scaleY, 4);
  EXPECT_EQ(got.rightToLeft, 1);
  EXPECT_EQ(got.spacing, -2);
  // GetSize reports the width and height that SetAttr wrote.
  ASSERT_EQ(PortFontGetSize(font, &width, &height), 1u);
  EXPECT_EQ(width, 9);
  EXPECT_EQ(height, 20);
}

TEST_F(PortFontTest, NullHandlesGiveZero) {
  log_.Clear();
  const char16_t text[] = u"A";
  GlyphRecord record;
  record.current = text;
  uint16_t width = 0;
  uint16_t height = 0;
  FontAttr attr;
  EXPECT_EQ(PortFontSetSize(nullptr, 1, 1), 0u);
  EXPECT_EQ(PortFontGetSize(nullptr, &width, &height), 0u);
  EXPECT_EQ(PortFontSetAttr(nullptr, &attr), 0u);
  EXPECT_EQ(PortFontGetAttr(nullptr, &attr), 0u);
  EXPECT_EQ(PortFontRenderGlyph(nullptr, &record), 0u);
  EXPECT_EQ(PortFontMeasureGlyph(nullptr, &record), 0u);
  EXPECT_EQ(PortFontHeight(nullptr), 0);
  EXPECT_EQ(PortFontBaseWidth(nullptr), 0);
  PortFontClose(nullptr);
  // Null-handle calls leave the record as it was and log nothing.
  EXPECT_EQ(record.next, nullptr);
  EXPECT_EQ(record.cellWidth, 0);
  EXPECT_EQ(log_.Count(), 0u) << "the text code meets null handles every tick";

  // A record without a character is refused.
  FontHandle* font = Open(u"DejaVu Sans");
  GlyphRecord empty;
  EXPECT_EQ(PortFontRenderGlyph(font, &empty), 0u);
  EXPECT_EQ(PortFontMeasureGlyph(font, &empty), 0u);
  EXPECT_EQ(PortFontRenderGlyph(font, nullptr), 0u);
  // The three refusals with a real handle each log one line.
  EXPECT_EQ(log_.CountContaining("PortFont"), 3u);
}

TEST_F(PortFontTest, UnknownAndVerticalFacesGiveNullWithOneLogLine) {
  const std::u16string longName(40, u'x');
  // Unknown names, '@' vertical forms, a wrong-case name, the empty string and an overlong name
  // all fail. Each failure logs exactly one line and nothing else.
  for (const std::u16string& face :
       {std::u16string(u"No Such Face"), u"@" + kGothic, std::u16string(u"@DejaVu Sans"),
        std::u16string(u"dejavu sans"), std::u16string(), longName}) {
    log_.Clear();
    EXPECT_EQ(PortFontOpen(face.c_str()), nullptr);
    EXPECT_EQ(log_.CountContaining("PortFontOpen"), 1u);
    EXPECT_EQ(log_.Count(), 1u);
  }
  log_.Clear();
  EXPECT_EQ(PortFontOpen(nullptr), nullptr);
  EXPECT_EQ(log_.CountContaining("PortFontOpen"), 1u);
}

TEST_F(PortFontTest, CellHeightIsTheRequestedHeight) {
  for (const std::u16string& face : {std::u16string(u"DejaVu Sans"), kGothic, kMincho}) {
    for (uint16_t height : {uint16_t{12}, uint16_t{16}, uint16_t{24}}) {
      SCOPED_TRACE(testing::Message() << "height " << height);
      FontHandle* font = Open(face, height);
      ASSERT_NE(font, nullptr);
      const Glyph a = Render(font, u'A');
      EXPECT_EQ(a.height, height);
      // For height 12, 'A' must be 5 to 11 pixels wide.
      EXPECT_GT(a.width, height / 3);
      EXPECT_LT(a.width, height);
      EXPECT_GT(a.Ink(), height);
      EXPECT_EQ(PortFontHeight(font), height);
      EXPECT_EQ(PortFontBaseWidth(font), a.width);

      const char16_t text[] = u"A";
      GlyphRecord measured;
      measured.current = text;
      // bitmap and bpp are preset so the checks below prove that measuring clears them.
      measured.bitmap = reinterpret_cast<const uint8_t*>(text);
      measured.bpp = 1;
      EXPECT_EQ(PortFontMeasureGlyph(font, &measured), 1u);
      EXPECT_EQ(measured.next, text + 1);
      EXPECT_EQ(measured.cellWidth, a.width);
      EXPECT_EQ(measured.cellHeight, a.height);
      EXPECT_EQ(measured.bpp, 0);
      EXPECT_EQ(measured.bitmap, nullptr);
    }
  }
}

// The project names and the IPA names render identically, while the Gothic and Mincho faces
// differ.
TEST_F(PortFontTest, JapaneseFacesRenderThroughTheirAliases) {
  FontHandle* gothic = Open(kGothic, 16);
  FontHandle* ipaGothic = Open(u"IPAGothic", 16);
  FontHandle* mincho = Open(kMincho, 16);
  FontHandle* ipaMincho = Open(u"IPAMincho", 16);
  ASSERT_TRUE(gothic && ipaGothic && mincho && ipaMincho);
  // A half-width character takes half the 15-pixel em: 7.5, rounded to 8.
  const Glyph ka = Render(gothic, u'\uFF71');
  EXPECT_EQ(ka.height, 16);
  // IPA's cell is taller than its em: 16 rows hold a 15-pixel em.
  EXPECT_EQ(ka.width, 8) << "half of the em, rounded";
  EXPECT_GT(ka.Ink(), 8);
  EXPECT_EQ(Render(ipaGothic, u'\uFF71'), ka);
  // A full-width ideograph advances the whole em.
  const Glyph kan = Render(mincho, u'\u6F22');
  EXPECT_EQ(kan.width, 15) << "the em";
  EXPECT_EQ(Render(ipaMincho, u'\u6F22'), kan);
  // The same character differs in the Gothic face, so the aliases do not all lead to one face.
  EXPECT_NE(Render(gothic, u'\u6F22'), kan);
}

// Each handle keeps its own face and size. Over three interleaved rounds, no render leaves state
// that changes the next one.
TEST_F(PortFontTest, HandlesUsedAlternatelyEachRenderInTheirOwnFace) {
  FontHandle* sans = Open(u"DejaVu Sans", 20);
  FontHandle* serif = Open(u"DejaVu Serif", 20);
  FontHandle* bigSans = Open(u"DejaVu Sans", 30);
  const Glyph sansA = Render(sans, u'A');
  const Glyph serifA = Render(serif, u'A');
  const Glyph bigA = Render(bigSans, u'A');
  EXPECT_NE(sansA, serifA);
  EXPECT_NE(sansA, bigA);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Render(serif, u'A'), serifA);
    EXPECT_EQ(Render(sans, u'A'), sansA);
    EXPECT_EQ(Render(bigSans, u'A'), bigA);
  }
  // A change of attributes on the same handle takes effect at once.
  FontAttr attr;
  ASSERT_EQ(PortFontGetAttr(bigSans, &attr), 1u);
  attr.height = 20;
  ASSERT_EQ(PortFontSetAttr(bigSans, &attr), 1u);
  // Once set to height 20, the former 30-pixel handle renders exactly like the 20-pixel one.
  EXPECT_EQ(Render(bigSans, u'A'), sansA);
}

TEST_F(PortFontTest, BoldAndItalicChangeTheInk) {
  for (const std::u16string& face : {kGothic, std::u16string(u"DejaVu Sans")}) {
    FontHandle* plain = Open(face, 24);
    FontHandle* bold = Open(face, 24, 2);
    FontHandle* italic = Open(face, 24, 1, 1);
    FontHandle* thin = Open(face, 24, 0);
    const Glyph p = Render(plain, u'H');
    const Glyph b = Render(bold, u'H');
    const Glyph i = Render(italic, u'H');
    // Bold adds ink and never narrows the cell.
    EXPECT_GT(b.Ink(), p.Ink());
    EXPECT_GE(b.width, p.width);
    EXPECT_NE(i, p);
    // Italic changes the pixels but keeps the cell's size.
    EXPECT_EQ(i.width, p.width);
    EXPECT_EQ(i.height, p.height);
    // Thin is the face's lightest; the Japanese face has only one weight.
    EXPECT_LE(Render(thin, u'H').Ink(), p.Ink());
  }
}

// Oversized heights are clipped to the largest cell, whose padded bitmap fills the whole buffer.
TEST_F(PortFontTest, HugeCellsAreClippedToTheGlyphBuffer) {
  FontHandle* font = Open(u"DejaVu Sans", 400);
  const Glyph w = Render(font, u'W');
  EXPECT_EQ(w.width, FONT_GLYPH_MAX_WIDTH);
  EXPECT_EQ(w.height, FONT_GLYPH_MAX_HEIGHT);
  EXPECT_GT(w.Ink(), 1000);
  EXPECT_EQ(w.bits.size(), FONT_GLYPH_BUFFER_BYTES);
  EXPECT_EQ(PortFontHeight(font), FONT_GLYPH_MAX_HEIGHT);
  // DejaVu Sans: 'A' advances 1401 of the 2384 font units of its cell.
  EXPECT_NEAR(PortFontBaseWidth(font), 1401.0 * 400 / 2384, 1.0);

  // 0xFFFF is the largest height the field holds, and it must still clip instead of failing.
  FontHandle* largest = Open(u"DejaVu Sans", 0xFFFF);
  const Glyph h = Render(largest, u'H');
  EXPECT_EQ(h.width, FONT_GLYPH_MAX_WIDTH);
  EXPECT_EQ(h.height, FONT_GLYPH_MAX_HEIGHT);
}

// Height 0 falls back to 16: both handles render identically.
TEST_F(PortFontTest, HeightZeroIsTheDefaultHeight) {
  FontHandle* zero = Open(u"DejaVu Sans", 0);
  FontHandle* sixteen = Open(u"DejaVu Sans", 16);
  EXPECT_EQ(Render(zero, u'A'), Render(sixteen, u'A'));
}

// A second start rebuilds the same list under new face indexes, so older handles stop rendering.
// The display's stop also stops the font service.
TEST(PortFontLifecycle, StartsTwiceAndStopsWithTheDisplay) {
  testsupport::LogCapture log;
  ASSERT_EQ(PortFontInit(), 1u);
  const std::vector<std::u16string> names = FaceNames();
  std::vector<uint16_t> first;
  for (uint16_t i = 0; i < PortFontFaceCount(); ++i) {
    const FontFaceEntry* entry = nullptr;
    ASSERT_EQ(PortFontFaceName(i, &entry), 1u);
    first.push_back(entry->faceIndex);
  }
  FontHandle* kept = PortFontOpen(u"DejaVu Sans");
  ASSERT_NE(kept, nullptr);
  const char16_t text[] = u"A";
  GlyphRecord record;
  record.current = text;
  ASSERT_EQ(PortFontRenderGlyph(kept, &record), 1u);

  // Starting again (without a stop) builds the same list; face indexes run on.
  ASSERT_EQ(PortFontInit(), 1u);
  EXPECT_EQ(FaceNames(), names);
  for (uint16_t i = 0; i < PortFontFaceCount(); ++i) {
    const FontFaceEntry* entry = nullptr;
    ASSERT_EQ(PortFontFaceName(i, &entry), 1u);
    // The new indexes continue after the old ones: with 6 faces, index 2 becomes 8.
    EXPECT_EQ(entry->faceIndex, static_cast<uint16_t>(first[i] + first.size()));
  }
  // A handle from before names a face index no longer listed.
  log.Clear();
  // The kept handle's index comes from the first list, so rendering fails, cellWidth stays 0 and
  // one line names the face index.
  EXPECT_EQ(PortFontRenderGlyph(kept, &record), 0u);
  EXPECT_EQ(record.cellWidth, 0);
  EXPECT_EQ(log.CountContaining("face index"), 1u);

  // The display's stop stops the font service; handles stay the caller's to close.
  PortDisplayTerm();
  EXPECT_EQ(PortFontFaceCount(), 0);
  EXPECT_EQ(PortFontOpen(u"DejaVu Sans"), nullptr);
  log.Clear();
  EXPECT_EQ(PortFontRenderGlyph(kept, &record), 0u);
  EXPECT_EQ(PortFontMeasureGlyph(kept, &record), 0u);
  // Each call refused by the stopped service logs its started=0 state.
  EXPECT_EQ(log.CountContaining("started=0"), 2u);
  // The handle can still be closed after the stop, and stopping again leaves the list empty.
  PortFontClose(kept);
  PortFontTerm();
  EXPECT_EQ(PortFontFaceCount(), 0);
}

TEST(PortFontServices, TheTableHoldsTheFontService) {
  // Reset then bind, so the table holds the port's own entries.
  PortServicesResetForTesting();
  PortBindServices();
  struct Case {
    uint32_t id;
    PortServiceFn fn;
  };
  const Case cases[] = {
      {SVC_FONT_INIT, reinterpret_cast<PortServiceFn>(&PortFontInit)},
      {SVC_FONT_OPEN, reinterpret_cast<PortServiceFn>(&PortFontOpen)},
      {SVC_FONT_SET_SIZE, reinterpret_cast<PortServiceFn>(&PortFontSetSize)},
      {SVC_FONT_GET_SIZE, reinterpret_cast<PortServiceFn>(&PortFontGetSize)},
      {SVC_FONT_SET_ATTR, reinterpret_cast<PortServiceFn>(&PortFontSetAttr)},
      {SVC_FONT_GET_ATTR, reinterpret_cast<PortServiceFn>(&PortFontGetAttr)},
      {SVC_FONT_GLYPH, reinterpret_cast<PortServiceFn>(&PortFontRenderGlyph)},
      {SVC_FONT_CLOSE, reinterpret_cast<PortServiceFn>(&PortFontClose)},
      {SVC_FONT_TERM, reinterpret_cast<PortServiceFn>(&PortFontTerm)},
      {SVC_FONT_FACE_COUNT, reinterpret_cast<PortServiceFn>(&PortFontFaceCount)},
      {SVC_FONT_FACE_NAME, reinterpret_cast<PortServiceFn>(&PortFontFaceName)},
      {SVC_FONT_METRICS, reinterpret_cast<PortServiceFn>(&PortFontMeasureGlyph)},
      {SVC_FONT_HEIGHT, reinterpret_cast<PortServiceFn>(&PortFontHeight)},
      {SVC_FONT_BASE_WIDTH, reinterpret_cast<PortServiceFn>(&PortFontBaseWidth)},
  };
  // Each id must map to its port function, compared after casting to the common PortServiceFn
  // type.
  for (const Case& c : cases) EXPECT_EQ(PortServiceGet(c.id), c.fn) << c.id;
  EXPECT_EQ(PortServiceGet(18), reinterpret_cast<PortServiceFn>(&PortReturnZero));
  EXPECT_EQ(PortServiceGet(SVC_NOP), &PortNop);

  // Through the table, as the graphics library calls it.
  ASSERT_EQ(PortServiceAs<SvcNoArgsFn>(SVC_FONT_INIT)(), 1u);
  // The calls go through the typed casts, as a caller of the table makes them, and a fresh
  // handle's height is 16.
  FontHandle* font = PortServiceAs<SvcFontOpenFn>(SVC_FONT_OPEN)(u"ＭＳ ゴシック");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(PortServiceAs<SvcFontMetricFn>(SVC_FONT_HEIGHT)(font), 16);
  PortServiceAs<SvcFontCloseFn>(SVC_FONT_CLOSE)(font);
  PortServiceAs<SvcFontTermFn>(SVC_FONT_TERM)();
  // The reset keeps these entries from leaking into later tests.
  PortServicesResetForTesting();
}

// The fixed-metric test font, bound over the port's service.
TEST(TestFontFixture, BindsOverThePortAndDrawsItsPattern) {
  PortServicesResetForTesting();
  testsupport::LogCapture log;
  {
    // Two bits per pixel and a right inset of 1 set up the widths and levels checked below.
    testsupport::TestFont::Options options;
    options.bpp = 2;
    options.rightInset = 1;
    testsupport::TestFont testFont(options);
    // An advance of 3, plus the inset, gives the 4-pixel cell that 'i' measures below.
    testFont.SetAdvance(u'i', 3);
    ASSERT_EQ(PortServiceAs<SvcNoArgsFn>(SVC_FONT_INIT)(), 1u);
    // The test font lists three faces, and entry 1 is the Gothic name.
    EXPECT_EQ(PortServiceAs<SvcFontFaceCountFn>(SVC_FONT_FACE_COUNT)(), 3);
    const FontFaceEntry* entry = nullptr;
    ASSERT_EQ(PortServiceAs<SvcFontFaceNameFn>(SVC_FONT_FACE_NAME)(1, &entry), 1u);
    EXPECT_EQ(std::u16string(entry->name), kGothic);

    // Only the test face opens. Any other name fails with a single log line.
    EXPECT_EQ(PortServiceAs<SvcFontOpenFn>(SVC_FONT_OPEN)(u"DejaVu Sans"), nullptr);
    EXPECT_EQ(log.Count(), 1u);
    FontHandle* font = PortServiceAs<SvcFontOpenFn>(SVC_FONT_OPEN)(u"Test");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(PortServiceAs<SvcFontSetSizeFn>(SVC_FONT_SET_SIZE)(font, 10, 10), 1u);

    const char16_t text[] = u"Ai ";
    GlyphRecord glyph;
    glyph.current = text;
    auto render = PortServiceAs<SvcFontGlyphFn>(SVC_FONT_GLYPH);
    ASSERT_EQ(render(font, &glyph), 1u);
    EXPECT_EQ(glyph.next, text + 1);
    EXPECT_EQ(glyph.cellWidth, 6);  // half the height, plus the inset
    EXPECT_EQ(glyph.cellHeight, 10);
    EXPECT_EQ(glyph.rightInset, 1);
    EXPECT_EQ(glyph.bpp, 2);
    // 'A' is 0x41: top row ink at columns 0 and 6 (only 0 fits); bottom row 1, 2, 3, 1...
    const auto level = [&glyph](int x, int y) {
      const int bit = x * 2;
      return (glyph.bitmap[y * 2 + bit / 8] >> (6 - bit % 8)) & 3;
    };
    EXPECT_EQ(level(0, 0), 3);
    EXPECT_EQ(level(1, 0), 0);
    EXPECT_EQ(level(3, 5), 3);
    EXPECT_EQ(level(0, 9), 1);
    EXPECT_EQ(level(1, 9), 2);
    EXPECT_EQ(level(3, 9), 1);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(level(x, y), testFont.Level(u'A', x, y, 6, 10));

    glyph.current = text + 1;
    // The metrics entry measures 'i': 3 + 1 = 4 pixels and no bitmap.
    ASSERT_EQ(PortServiceAs<SvcFontGlyphFn>(SVC_FONT_METRICS)(font, &glyph), 1u);
    EXPECT_EQ(glyph.cellWidth, 4);
    EXPECT_EQ(glyph.bitmap, nullptr);
    glyph.current = text + 2;
    ASSERT_EQ(render(font, &glyph), 1u);
    // A space renders a blank bitmap of 2 bytes by 10 rows.
    for (int i = 0; i < 2 * 10; ++i) EXPECT_EQ(glyph.bitmap[i], 0) << "space has no ink";
    // The base width is half the height of 10, without the inset.
    EXPECT_EQ(PortServiceAs<SvcFontMetricFn>(SVC_FONT_BASE_WIDTH)(font), 5);
    EXPECT_EQ(PortServiceAs<SvcFontMetricFn>(SVC_FONT_HEIGHT)(font), 10);
    // Only 'A' and the space count as renders. The metrics call does not.
    EXPECT_EQ(testFont.renders(), 2);
    EXPECT_EQ(testFont.openHandles(), 1u);
    PortServiceAs<SvcFontCloseFn>(SVC_FONT_CLOSE)(font);
    EXPECT_EQ(testFont.openHandles(), 0u);
    EXPECT_EQ(testFont.closes(), 1);
  }
  // Unbound: the port's own service is back.
  EXPECT_EQ(PortServiceGet(SVC_FONT_OPEN), reinterpret_cast<PortServiceFn>(&PortFontOpen));
  PortServicesResetForTesting();
}

}  // namespace
