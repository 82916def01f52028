/*
 * Tests ShapeArabicText, which turns logical-order UTF-16 text into the order it is drawn from the
 * right edge leftwards. Arabic letters take their contextual presentation forms and ligatures, and
 * left-to-right runs such as Latin words and digits come out reversed. Brackets in Arabic runs are
 * mirrored, and each line is handled on its own. Shape wraps every call in a sentinel-filled
 * buffer to check the count, the terminator, and that nothing past the capacity changed. Further
 * tests cut the output short, overflow the line buffer, exceed the mark record, probe the mark and
 * bracket helpers, and go through the text-transform service. The last tests check the
 * kArabicForms rows by their layout and against the system's UnicodeData.txt.
 */
#include "engine/graphics/gfx_shape_arabic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_font.h"
#include "engine/port/port_services.h"
#include "engine/port/port_text_transform.h"
#include "tests/support/support.h"

namespace {

// Fill value for units the shaper must not write; finding it changed reveals a stray write.
constexpr char16_t kSentinel = 0xCDCD;

// Prints four hex digits and a space per unit, so failure messages show Arabic units readably.
std::string Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

// Shapes with a destination of length + 1 units (as the text layouts pass it),
// checks the result count, the terminator and that nothing past it was touched.
std::u16string Shape(const std::u16string& in) {
  // The capacity is length + 1, as the text layouts pass it. The vector keeps seven sentinel units
  // past that capacity, so an overrun is seen without leaving the vector.
  const int32_t capacity = static_cast<int32_t>(in.size()) + 1;
  std::vector<char16_t> out(in.size() + 8, kSentinel);
  const int32_t n = ShapeArabicText(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                    capacity);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, capacity) << "never longer than the source";
  // A bad count returns a marker string, so the caller's comparison fails instead of building a
  // string of the wrong length.
  if (n < 0 || n >= capacity) {
    return u"<bad count>";
  }
  EXPECT_EQ(out[static_cast<size_t>(n)], 0) << "terminated";
  for (size_t k = static_cast<size_t>(capacity); k < out.size(); ++k) {
    EXPECT_EQ(out[k], kSentinel) << "written past the capacity at " << k;
  }
  return std::u16string(out.data(), static_cast<size_t>(n));
}

struct ShapeCase {
  const char* name;
  std::u16string in;
  std::u16string out;
};

// Drawn from the right edge leftwards, each output shows the input in reading
// order; the comments say what a reader sees.
const ShapeCase kShapeCases[] = {
    {"empty", u"", u""},
    {"lone beh is isolated", u"\u0628", u"\uFE8F"},
    {"beh beh beh: initial medial final", u"\u0628\u0628\u0628", u"\uFE91\uFE92\uFE90"},
    {"lam alef is one ligature", u"\u0644\u0627", u"\uFEFB"},
    {"lam alef after a joining letter is final", u"\u0628\u0644\u0627", u"\uFE91\uFEFC"},
    {"lam with each alef variant", u"\u0644\u0622 \u0644\u0623 \u0644\u0625",
     u"\uFEF5 \uFEF7 \uFEF9"},
    {"Allah ligature", u"\u0627\u0644\u0644\u0647", u"\uFDF2"},
    {"alef has no initial form", u"\u0628\u0627\u0628", u"\uFE91\uFE8E\uFE8F"},
    {"fatha keeps joining and stays behind its letter", u"\u0628\u064B\u0628",
     u"\uFE91\u064B\uFE90"},
    {"hamza does not join to the letter before", u"\u0628\u0621", u"\uFE8F\uFE80"},
    {"tatweel joins as itself", u"\u0628\u0640\u0628", u"\uFE91\u0640\uFE90"},
    {"peh joins through Forms-A", u"\u067E\u067E\u067E", u"\uFB58\uFB59\uFB57"},
    {"jeh's final form is private", u"\u0628\u0698", u"\uFE91\uE02D"},
    {"Farsi yeh borrows yeh and alef maksura", u"\u06CC\u06CC\u06CC", u"\uFEF3\uFEF4\uFEF0"},
    {"a block unit without a row breaks joining", u"\u0628\u063B\u0628",
     u"\uFE8F\u063B\uFE8F"},
    {"a mark with no letter stays as it is", u"\u064B\u0628", u"\u064B\uFE8F"},
    {"space breaks joining", u"\u0628 \u0628", u"\uFE8F \uFE8F"},
    {"Latin before Arabic", u"abc\u0628\u0628", u"cba\uFE91\uFE90"},
    {"Latin between Arabic words", u"\u0628 ab \u0628", u"\uFE8F ba \uFE8F"},
    {"brackets mirror inside Arabic", u"\u0628(\u0628)", u"\uFE8F)\uFE8F("},
    {"brackets around a Latin word", u"(ab)", u")ba("},
    {"one space joins Latin words", u"ab cd", u"dc ba"},
    {"two spaces split Latin words", u"ab  cd", u"ba  dc"},
    {"trailing period stays at the end", u"ab cd.", u"dc ba."},
    {"a lone period", u".", u"."},
    {"a run starting with a period keeps it first", u".ab", u".ba"},
    {"period and spaces lead a reversed run", u". ab", u". ba"},
    {"neutrals join Latin runs", u"a-b", u"b-a"},
    {"neutral then space ends the run", u"ab, cd", u"ba, dc"},
    {"space then neutral ends the run", u"ab ,cd", u"ba ,dc"},
    {"digits are left to right", u"abc 123", u"321 cba"},
    {"neutrals alone", u"!?", u"?!"},
    {"neutrals before Latin", u"!ab", u"!ba"},
    {"neutrals then a space open a right-to-left run", u"!? ", u"!? "},
    {"Latin run ending in neutrals", u"ab!?", u"?!ba"},
    {"CR LF ends a line", u"ab\r\ncd", u"ba\r\ndc"},
    {"LF CR ends a line", u"ab\n\rcd", u"ba\n\rdc"},
    {"LF ends a line", u"ab\ncd", u"ba\ndc"},
    {"a lone CR is left to right", u"a\rb", u"b\ra"},
    {"joining stops at a line break", u"\u0628\u0628\n\u0628", u"\uFE91\uFE90\n\uFE8F"},
    {"empty lines", u"\n\n", u"\n\n"},
    {"a 0 unit ends the text", std::u16string(u"ab\0cd", 5), u"ba"},
};

// Each mismatch names the case and prints both strings in hex.
TEST(ShapeArabic, WorkedExamples) {
  for (const ShapeCase& c : kShapeCases) {
    const std::u16string got = Shape(c.in);
    EXPECT_EQ(got, c.out) << c.name << ": got " << Hex(got) << "want " << Hex(c.out);
  }
}

TEST(ShapeArabic, NullArgumentsWriteNothing) {
  char16_t out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  // A null source writes nothing, not even a terminator, and returns 0.
  EXPECT_EQ(ShapeArabicText(nullptr, 3, out, 4), 0);
  EXPECT_EQ(out[0], kSentinel);
  EXPECT_EQ(ShapeArabicText(u"abc", 3, nullptr, 4), 0);
  // A negative length is an empty text; a negative capacity is no room.
  EXPECT_EQ(ShapeArabicText(u"abc", -1, out, 4), 0);
  // A negative length still writes the terminator into out[0], unlike the null cases.
  EXPECT_EQ(out[0], 0);
  out[0] = kSentinel;
  EXPECT_EQ(ShapeArabicText(u"abc", 3, out, -5), 0);
  EXPECT_EQ(out[0], kSentinel);
}

// Cutting the output at any capacity gives a prefix of the whole result, a 0 behind
// it when there is room, and nothing beyond the capacity.
TEST(ShapeArabic, OutputCapacitySmallerThanTheInput) {
  // The text mixes Latin, Arabic, brackets, CR LF, a lam-alef pair and a trailing period, so the
  // cuts fall inside each kind of run.
  const std::u16string in = u"ab \u0628\u0628 (x)\r\n\u0644\u0627 cd.";
  const std::u16string full = Shape(in);
  ASSERT_EQ(full.size(), in.size() - 1) << "lam-alef takes one unit";
  // Capacities run from 0 to one past the full length. Up to full.size() the output is cut; beyond
  // that, the whole result and its terminator fit.
  for (int32_t capacity = 0; capacity <= static_cast<int32_t>(full.size()) + 1; ++capacity) {
    std::vector<char16_t> out(in.size() + 4, kSentinel);
    const int32_t n =
        ShapeArabicText(in.data(), static_cast<int32_t>(in.size()), out.data(), capacity);
    // Unlike in Shape, the count may equal the capacity here. A cut result fills all capacity
    // units and carries no terminator, so the 0 is checked only when n is below the capacity.
    const int32_t expected = std::min(capacity, static_cast<int32_t>(full.size()));
    ASSERT_EQ(n, expected) << "capacity " << capacity;
    EXPECT_EQ(std::u16string(out.data(), static_cast<size_t>(n)),
              full.substr(0, static_cast<size_t>(n)))
        << "capacity " << capacity;
    if (n < capacity) {
      EXPECT_EQ(out[static_cast<size_t>(n)], 0) << "capacity " << capacity;
    }
    // Starting at max(capacity, n + 1) skips the terminator's slot when one was written.
    for (size_t k = static_cast<size_t>(std::max(capacity, n + 1)); k < out.size(); ++k) {
      EXPECT_EQ(out[k], kSentinel) << "capacity " << capacity << " index " << k;
    }
  }
}

// A line longer than the 1024-unit line buffer comes out whole and in order.
TEST(ShapeArabic, LinesLongerThanTheLineBuffer) {
  // Covers lengths one below, at and one above the buffer size, plus one that spans several fills.
  for (int len : {ARABIC_LINE_BUFFER_UNITS - 1, ARABIC_LINE_BUFFER_UNITS,
                  ARABIC_LINE_BUFFER_UNITS + 1, 3 * ARABIC_LINE_BUFFER_UNITS + 7}) {
    std::u16string latin;
    for (int k = 0; k < len; ++k) latin += static_cast<char16_t>(u'a' + k % 26);
    std::u16string reversed(latin.rbegin(), latin.rend());
    EXPECT_EQ(Shape(latin), reversed) << len;

    // A run of behs must come out initial, then medial, then final, so joining has to carry across
    // each refill of the buffer.
    std::u16string arabic(static_cast<size_t>(len), u'\u0628');
    std::u16string shaped(static_cast<size_t>(len), u'\uFE92');
    shaped.front() = u'\uFE91';
    shaped.back() = u'\uFE90';
    EXPECT_EQ(Shape(arabic), shaped) << len;

    // The second line starts with an empty buffer and shapes on its own.
    EXPECT_EQ(Shape(latin + u"\n\u0628"), reversed + u"\n\uFE8F") << len;
  }
  // A letter and its marks that straddle the buffer's end stay together.
  std::u16string in(ARABIC_LINE_BUFFER_UNITS - 2, u'x');
  in += u" \u0628\u064B\u064C\u0628";
  // With L buffer units, the pad fills 0 to L - 3, the space sits at L - 2 and the first beh at L
  // - 1, so its two marks lie just past the buffer. The last five units must still show the
  // letters joined around the marks.
  const std::u16string out = Shape(in);
  EXPECT_EQ(out.substr(out.size() - 5), u" \uFE91\u064B\u064C\uFE90");
}

TEST(ShapeArabic, MarksBeyondTheRecordFollowUnjoined) {
  // Exactly ARABIC_MAX_MARKS marks between the letters still fit the record, so the two behs join
  // across them.
  std::u16string ten = u"\u0628" + std::u16string(ARABIC_MAX_MARKS, u'\u064E') + u"\u0628";
  EXPECT_EQ(Shape(ten), u"\uFE91" + std::u16string(ARABIC_MAX_MARKS, u'\u064E') + u"\uFE90");

  // The eleventh and twelfth marks are not collected: they are kept as plain units,
  // and the letter before them no longer sees a joining neighbour.
  std::u16string twelve =
      u"\u0628" + std::u16string(ARABIC_MAX_MARKS + 2, u'\u064E') + u"\u0628";
  // With two marks too many, both behs come out isolated, and every mark keeps its place between
  // them.
  EXPECT_EQ(Shape(twelve),
            u"\uFE8F" + std::u16string(ARABIC_MAX_MARKS + 2, u'\u064E') + u"\uFE8F");
}

TEST(ShapeArabic, MarksAndBrackets) {
  struct MarkCase {
    char16_t unit;
    bool mark;
  };
  // The true entries sit at the ends of the mark ranges 0x0610–0x061A, 0x064B–0x065E, 0x0670,
  // 0x06D6–0x06DC, 0x06DF–0x06E8 and 0x06EA–0x06ED. The false entries are the units just outside
  // those ranges, plus a space.
  const MarkCase marks[] = {
      {0x060F, false}, {0x0610, true},  {0x061A, true},  {0x061B, false}, {0x064A, false},
      {0x064B, true},  {0x065E, true},  {0x065F, false}, {0x066F, false}, {0x0670, true},
      {0x0671, false}, {0x06D5, false}, {0x06D6, true},  {0x06DC, true},  {0x06DD, false},
      {0x06DE, false}, {0x06DF, true},  {0x06E8, true},  {0x06E9, false}, {0x06EA, true},
      {0x06ED, true},  {0x06EE, false}, {0x0020, false},
  };
  for (const MarkCase& c : marks) {
    EXPECT_EQ(IsArabicMark(c.unit), c.mark) << Hex(std::u16string(1, c.unit));
  }

  // Each bracket maps to its partner, while the Latin letter, the period and the Arabic letter map
  // to themselves.
  const std::u16string from = u"()<>[]{}a.\u0628";
  const std::u16string to = u")(><][}{a.\u0628";
  for (size_t k = 0; k < from.size(); ++k) EXPECT_EQ(MirrorBracket(from[k]), to[k]) << k;
}

// The programs register the graphics side once; service 137 then shapes for a
// context whose font is right-to-left and copies for any other.
TEST(ShapeArabicTransform, ServiceShapesForRightToLeftFontsOnly) {
  // Services are cleared, bound, and the graphics hooks registered, in that order, before the
  // transform is fetched by its id.
  PortServicesResetForTesting();
  PortBindServices();
  GfxRegisterPortHooks();
  auto transform = PortServiceAs<SvcTextTransformFn>(SVC_TEXT_TRANSFORM);
  ASSERT_NE(transform, nullptr);

  FontAttr attr;
  FontHandle font;
  font.attr = &attr;
  DrawContext dc;
  const std::u16string text = u"ab \u0628\u0628";
  const auto capacity = static_cast<int32_t>(text.size()) + 1;
  std::vector<char16_t> out(text.size() + 2, kSentinel);

  dc.font = &font;
  // The font attribute's rightToLeft flag selects shaping over copying.
  attr.rightToLeft = 1;
  transform(&dc, text.c_str(), static_cast<int32_t>(text.size()), out.data(), capacity);
  EXPECT_EQ(std::u16string(out.data()), u"ba \uFE91\uFE90");

  attr.rightToLeft = 0;
  transform(&dc, text.c_str(), static_cast<int32_t>(text.size()), out.data(), capacity);
  EXPECT_EQ(std::u16string(out.data()), text);
  // The copy stays within the capacity: the unit past the terminator keeps the sentinel.
  EXPECT_EQ(out[text.size() + 1], kSentinel);

  // No font: nothing is written.
  std::fill(out.begin(), out.end(), kSentinel);
  dc.font = nullptr;
  testsupport::LogCapture log;
  // Without a font nothing reaches out, and one line saying so is logged.
  transform(&dc, text.c_str(), static_cast<int32_t>(text.size()), out.data(), capacity);
  EXPECT_EQ(out[0], kSentinel);
  EXPECT_EQ(log.CountContaining("has no font"), 1u);

  // Removing the shaper and resetting the services keeps these hooks out of later tests.
  PortSetTextShaper(nullptr, nullptr);
  PortServicesResetForTesting();
}

// The table's rows in order: the lookup takes the first matching row, so order and
// count are behaviour.
TEST(ShapeArabicTable, RowsStandInTheirPlaces) {
  // Rows 0 to 4 start the multi-unit ligature sequences. They are followed by three single units,
  // whole ranges in ascending order and then the listed units. With this layout, row 60 holds
  // 0x0698 and rows 78 to 81 hold 0xFEF5 to 0xFEFB, as the next test assumes.
  std::vector<char16_t> firstUnits = {0x0627, 0x0644, 0x0644, 0x0644, 0x0644,
                                      0x060C, 0x061B, 0x061F};
  for (char16_t u = 0x0621; u <= 0x063A; ++u) firstUnits.push_back(u);
  for (char16_t u = 0x0640; u <= 0x064A; ++u) firstUnits.push_back(u);
  for (char16_t u = 0x0660; u <= 0x0669; ++u) firstUnits.push_back(u);
  const char16_t rest[] = {0x0679, 0x067E, 0x0686, 0x0688, 0x0691, 0x0698, 0x06A9,
                           0x06AF, 0x06BA, 0x06BE, 0x06C1, 0x06CC, 0x06D2, 0x200C,
                           0x200D, 0x200E, 0x200F, 0xFC5E, 0xFC5F, 0xFC60, 0xFC61,
                           0xFC62, 0xFDF2, 0xFEF5, 0xFEF7, 0xFEF9, 0xFEFB};
  firstUnits.insert(firstUnits.end(), std::begin(rest), std::end(rest));
  // Adding or removing a row changes this count and shifts every row number the other tests use.
  ASSERT_EQ(firstUnits.size(), static_cast<size_t>(ARABIC_FORM_ROWS));
  for (int r = 0; r < ARABIC_FORM_ROWS; ++r) {
    const ArabicFormEntry& e = kArabicForms[r];
    EXPECT_EQ(e.sequence[0], firstUnits[static_cast<size_t>(r)]) << "row " << r;
    ASSERT_GE(e.length, 1u) << "row " << r;
    ASSERT_LE(e.length, 4u) << "row " << r;
    for (uint32_t k = 0; k < 4; ++k) {
      // The sequence must be zero-padded exactly from its length onwards.
      EXPECT_EQ(e.sequence[k] != 0, k < e.length) << "row " << r << " unit " << k;
    }
    EXPECT_NE(e.isolatedForm, 0) << "row " << r;
    EXPECT_TRUE(e.medialForm == 0 || (e.initialForm != 0 && e.finalForm != 0))
        << "a medial form needs both neighbours' forms, row " << r;
  }
  // One more row past ARABIC_FORM_ROWS, with a 0 first unit, ends the table.
  EXPECT_EQ(kArabicForms[ARABIC_FORM_ROWS].sequence[0], 0);
}

// Rows whose forms are not in the character database, checked by hand.
TEST(ShapeArabicTable, HandCheckedRows) {
  // Pairs a row index with its expected entry; `same` compares only the four forms.
  struct Row {
    int row;
    ArabicFormEntry e;
  };
  // Fields run: length, sequence, then the isolated, initial, medial and final forms. A 0 form
  // means the unit has none.
  const Row rows[] = {
      {60, {1, {0x0698, 0, 0, 0}, 0x0698, 0, 0, 0xE02D}},
      {66, {1, {0x06CC, 0, 0, 0}, 0x06CC, 0xFEF3, 0xFEF4, 0xFEF0}},
      {78, {1, {0xFEF5, 0, 0, 0}, 0xFEF5, 0, 0, 0xFEF6}},
      {79, {1, {0xFEF7, 0, 0, 0}, 0xFEF7, 0, 0, 0xFEF8}},
      {80, {1, {0xFEF9, 0, 0, 0}, 0xFEF9, 0, 0, 0xFEFA}},
      {81, {1, {0xFEFB, 0, 0, 0}, 0xFEFB, 0, 0, 0xFEFC}},
  };
  auto same = [](const ArabicFormEntry& a, const ArabicFormEntry& b) {
    return a.isolatedForm == b.isolatedForm && a.initialForm == b.initialForm &&
           a.medialForm == b.medialForm && a.finalForm == b.finalForm;
  };
  for (const Row& r : rows) EXPECT_TRUE(same(kArabicForms[r.row], r.e)) << "row " << r.row;

  // Every other row outside the letters and ligatures never joins.
  for (int r : {5, 6, 7, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 58, 59, 63, 64, 65, 67,
                68, 69, 70, 71, 72, 73, 74, 75, 76, 77}) {
    const ArabicFormEntry& e = kArabicForms[r];
    // A row that never joins has its own first unit as its isolated form and 0 for the other three
    // forms.
    const ArabicFormEntry alone{e.length, {e.sequence[0], 0, 0, 0}, e.sequence[0], 0, 0, 0};
    EXPECT_TRUE(same(e, alone)) << "row " << r;
  }
}

// The contextual forms as the Unicode character database gives them: the
// <isolated>/<initial>/<medial>/<final> decompositions.
class UnicodeForms {
 public:
  // Keeps lines whose code point has four hex digits starting with F, whose sixth field is a
  // tagged decomposition such as <final>, and whose code point lies in 0xFB50–0xFEFF. Returns
  // false only when the file cannot be opened.
  bool Load(const char* path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 5 || line[0] != 'F' || line[4] != ';') continue;
      std::vector<std::string> fields;
      std::stringstream ss(line);
      std::string f;
      while (std::getline(ss, f, ';')) fields.push_back(f);
      if (fields.size() < 6 || fields[5].empty() || fields[5][0] != '<') continue;
      const unsigned long cp = std::stoul(fields[0], nullptr, 16);
      if (cp < 0xFB50 || cp > 0xFEFF) continue;
      std::stringstream decomposition(fields[5]);
      std::string kind;
      decomposition >> kind;
      std::u16string seq;
      std::string unit;
      while (decomposition >> unit) seq += static_cast<char16_t>(std::stoul(unit, nullptr, 16));
      // Several code points can share a tag and sequence, so each key keeps all of them and Form
      // picks among them by range.
      forms_[{kind, seq}].push_back(static_cast<char16_t>(cp));
    }
    return true;
  }

  // The form of the sequence in [low, high], 0 when there is none.
  char16_t Form(const std::string& kind, const std::u16string& seq, char16_t low,
                char16_t high) const {
    // Two code points in range fail the test, and the later one is returned.
    auto it = forms_.find({kind, seq});
    if (it == forms_.end()) return 0;
    char16_t found = 0;
    for (char16_t cp : it->second) {
      if (cp >= low && cp <= high) {
        EXPECT_EQ(found, 0) << "two " << kind << " forms for " << Hex(seq);
        found = cp;
      }
    }
    return found;
  }

 private:
  // Keyed by decomposition tag and decomposed sequence.
  std::map<std::pair<std::string, std::u16string>, std::vector<char16_t>> forms_;
};

constexpr const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";

TEST(ShapeArabicTable, MatchesTheUnicodeCharacterDatabase) {
  UnicodeForms db;
  // Skipped rather than failed when the file is absent.
  if (!db.Load(kUnicodeData)) {
    GTEST_SKIP() << kUnicodeData << " is not installed (package unicode-data)";
  }
  auto seqOf = [](const ArabicFormEntry& e) {
    return std::u16string(e.sequence, e.length);
  };
  // Compares row r's four forms with the database forms found in [low, high]. With ownIsolated,
  // the expected isolated form is the base unit itself.
  auto check = [&](int r, char16_t low, char16_t high, bool ownIsolated) {
    const ArabicFormEntry& e = kArabicForms[r];
    const std::u16string seq = seqOf(e);
    const char16_t iso = ownIsolated ? seq[0] : db.Form("<isolated>", seq, low, high);
    EXPECT_EQ(e.isolatedForm, iso) << "row " << r << " isolated";
    EXPECT_EQ(e.initialForm, db.Form("<initial>", seq, low, high)) << "row " << r << " initial";
    EXPECT_EQ(e.medialForm, db.Form("<medial>", seq, low, high)) << "row " << r << " medial";
    EXPECT_EQ(e.finalForm, db.Form("<final>", seq, low, high)) << "row " << r << " final";
  };

  // The letters take exactly the forms of Presentation Forms-B; tatweel has none and
  // stands for itself.
  for (int r = 8; r <= 44; ++r) {
    // Tatweel has no presentation forms, so its row uses itself for all four.
    if (kArabicForms[r].sequence[0] == 0x0640) {
      const ArabicFormEntry& e = kArabicForms[r];
      EXPECT_EQ(e.isolatedForm, 0x0640);
      EXPECT_EQ(e.initialForm, 0x0640);
      EXPECT_EQ(e.medialForm, 0x0640);
      EXPECT_EQ(e.finalForm, 0x0640);
      continue;
    }
    // Rows 8 to 44 are the contiguous letter ranges, looked up only within 0xFE70–0xFEFF.
    check(r, 0xFE70, 0xFEFF, false);
  }
  // Ligatures: lam-alef from Forms-B, Allah from Forms-A.
  for (int r = 0; r <= 4; ++r) check(r, 0xFB50, 0xFEFF, false);
  // Peh, tcheh, keheh, gaf join through Forms-A and stay themselves when alone.
  for (int r : {56, 57, 61, 62}) check(r, 0xFB50, 0xFDFF, true);
}

}  // namespace
