// Value text: which formats pass the check, output against the C library's for every
// accepted shape (the C library is only the oracle here, on narrow copies), cutting at the
// capacity whatever the width or precision, and reading with scanf's rules plus
// saturation at the conversion's range.
#include "engine/parts/value_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Filler for every unit past what a formatter may write; a unit changed from it shows a write
// beyond answer + terminator.
constexpr char16_t kGuard = 0xCDCD;

// Bytes as Latin-1 units: the tests' formats and texts.
std::u16string U16(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<unsigned char>(c));
  return wide;
}

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  // Units below 0x80 are kept and all others become '?'.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

// The format as the host's C library reads it: 'l' meant 32 bits on the devices, and
// the host's 'l' is 64 bits, so the oracle drops it (the real "%lf" keeps it).
std::string WithoutLong(std::string format, bool real) {
  // "%ld" becomes "%d" for the host, while a real format keeps its 'l' because "%lf" means double
  // in both. Only the first 'l' is removed.
  if (real) return format;
  const size_t at = format.find('l');
  if (at != std::string::npos) format.erase(at, 1);
  return format;
}

// The conversion character of a format the tests know to be well formed.
char ConversionOf(const std::string& format) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // A "%%" is skipped whole, so "%%%d%%" gives 'd'.
    if (format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t at = i + 1;
    while (std::strchr("-+ #0123456789.hl", format[at]) != nullptr) ++at;
    return format[at];
  }
  return 0;
}

struct Output {
  int32_t answer = 0;
  std::string text;
  bool guardKept = true;  // nothing written past answer + terminator
};

// Runs a formatter into capacity + 1 units followed by guard units.
template <typename Formatter>
Output Run(uint32_t capacity, Formatter formatter) {
  // capacity + 1 units for text and terminator and 8 guard units past them. For an answer of 3,
  // units 0 to 3 are written and units 4 onwards must still hold kGuard; for -1 every unit must.
  std::vector<char16_t> buffer(capacity + 9u, kGuard);
  Output output;
  output.answer = formatter(buffer.data());
  const size_t written = output.answer < 0 ? 0 : static_cast<size_t>(output.answer) + 1;
  for (size_t i = written; i < buffer.size(); ++i) output.guardKept &= buffer[i] == kGuard;
  if (output.answer >= 0) {
    output.text = Narrow(std::u16string(buffer.data(), static_cast<size_t>(output.answer)));
    // A missing terminator at position answer is added to the text as a marker, so any comparison
    // of the text fails.
    if (buffer[static_cast<size_t>(output.answer)] != 0) output.text += "<no terminator>";
  }
  return output;
}

Output FormatInt(const std::string& format, uint32_t bits, uint32_t capacity) {
  const std::u16string wide = U16(format);
  // wide is kept alive in the enclosing call because the formatter reads the format through its
  // pointer.
  return Run(capacity, [&](char16_t* out) {
    return ValueTextFormatInt(out, capacity, wide.c_str(), bits);
  });
}

Output FormatReal(const std::string& format, double value, uint32_t capacity) {
  const std::u16string wide = U16(format);
  return Run(capacity, [&](char16_t* out) {
    return ValueTextFormatReal(out, capacity, wide.c_str(), value);
  });
}

std::string CFormatInt(const std::string& longFormat, uint32_t bits) {
  const std::string format = WithoutLong(longFormat, false);
  const char conv = ConversionOf(format);
  const bool isSigned = conv == 'd' || conv == 'i';
  char buffer[256];
  // d and i receive the bits as a 32-bit signed int, the other conversions as unsigned, matching
  // the way the formatter is handed the raw bits.
  if (isSigned) {
    std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<int>(static_cast<int32_t>(bits)));
  } else {
    std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<unsigned>(bits));
  }
  return buffer;
}

std::string CFormatReal(const std::string& format, double value) {
  // The first call only measures; the second writes size + 1 so the terminator lands in the slot
  // std::string keeps past its size.
  const int length = std::snprintf(nullptr, 0, format.c_str(), value);
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format.c_str(), value);
  return text;
}

// ---------------------------------------------------------------------------------------
// The check.

struct CheckCase {
  const char* format;
  ValueTextFamily family;
  bool accepted;
};

// A format passes when it holds exactly one conversion of the family. Integers allow one 'h' or
// 'l', reals only 'l'. A '*' width or precision, a positional '1$', the "ll", "hh", 'L', 'j', 'z',
// 'q' and '\'' forms, a '%' left open at the end and a format holding only "%%" are all refused,
// as is an unknown family.
TEST(ValueTextCheck, AcceptsOneConversionOfTheFamilyAndRefusesTheRest) {
  const CheckCase cases[] = {
      {"%d", VALUE_TEXT_INTEGER, true},
      {"%i", VALUE_TEXT_INTEGER, true},
      {"%u", VALUE_TEXT_INTEGER, true},
      {"%x", VALUE_TEXT_INTEGER, true},
      {"%X", VALUE_TEXT_INTEGER, true},
      {"%o", VALUE_TEXT_INTEGER, true},
      {"%04d", VALUE_TEXT_INTEGER, true},
      {"%ld", VALUE_TEXT_INTEGER, true},
      {"%hu", VALUE_TEXT_INTEGER, true},
      {"Temp %d C", VALUE_TEXT_INTEGER, true},
      {"%%%d%%", VALUE_TEXT_INTEGER, true},
      {"%-+ #0123.45d", VALUE_TEXT_INTEGER, true},
      {"%.d", VALUE_TEXT_INTEGER, true},
      {"%s", VALUE_TEXT_INTEGER, false},
      {"%n", VALUE_TEXT_INTEGER, false},
      {"%p", VALUE_TEXT_INTEGER, false},
      {"%c", VALUE_TEXT_INTEGER, false},
      {"%d%d", VALUE_TEXT_INTEGER, false},
      {"%d and %i", VALUE_TEXT_INTEGER, false},
      {"%lld", VALUE_TEXT_INTEGER, false},
      {"%hhd", VALUE_TEXT_INTEGER, false},
      {"%hld", VALUE_TEXT_INTEGER, false},
      {"%Ld", VALUE_TEXT_INTEGER, false},
      {"%jd", VALUE_TEXT_INTEGER, false},
      {"%zd", VALUE_TEXT_INTEGER, false},
      {"%qd", VALUE_TEXT_INTEGER, false},
      {"%'d", VALUE_TEXT_INTEGER, false},
      {"%1$d", VALUE_TEXT_INTEGER, false},
      {"%*d", VALUE_TEXT_INTEGER, false},
      {"%.*d", VALUE_TEXT_INTEGER, false},
      {"%5*d", VALUE_TEXT_INTEGER, false},
      {"%f", VALUE_TEXT_INTEGER, false},
      {"%lf", VALUE_TEXT_INTEGER, false},
      {"%", VALUE_TEXT_INTEGER, false},
      {"%5", VALUE_TEXT_INTEGER, false},
      {"%-", VALUE_TEXT_INTEGER, false},
      {"%.", VALUE_TEXT_INTEGER, false},
      {"%h", VALUE_TEXT_INTEGER, false},
      {"100%", VALUE_TEXT_INTEGER, false},
      {"%d%", VALUE_TEXT_INTEGER, false},
      {"%d%99999999%", VALUE_TEXT_INTEGER, false},
      {"", VALUE_TEXT_INTEGER, false},
      {"no conversion", VALUE_TEXT_INTEGER, false},
      {"%%", VALUE_TEXT_INTEGER, false},
      {"%f", VALUE_TEXT_REAL, true},
      {"%F", VALUE_TEXT_REAL, true},
      {"%e", VALUE_TEXT_REAL, true},
      {"%E", VALUE_TEXT_REAL, true},
      {"%g", VALUE_TEXT_REAL, true},
      {"%G", VALUE_TEXT_REAL, true},
      {"%.2f", VALUE_TEXT_REAL, true},
      {"%lf", VALUE_TEXT_REAL, true},
      {"%+#010.3le", VALUE_TEXT_REAL, true},
      {"%d", VALUE_TEXT_REAL, false},
      {"%hf", VALUE_TEXT_REAL, false},
      {"%Lf", VALUE_TEXT_REAL, false},
      {"%llf", VALUE_TEXT_REAL, false},
      {"%a", VALUE_TEXT_REAL, false},
      {"%f%f", VALUE_TEXT_REAL, false},
      {"%*f", VALUE_TEXT_REAL, false},
      {"%.*f", VALUE_TEXT_REAL, false},
      {"%s", VALUE_TEXT_REAL, false},
      {"%f", static_cast<ValueTextFamily>(7), false},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(ValueTextCheckFormat(U16(c.format).c_str(), c.family), c.accepted)
        << '"' << c.format << "\" family " << int{c.family};
  }
  EXPECT_FALSE(ValueTextCheckFormat(nullptr, VALUE_TEXT_INTEGER));
  EXPECT_FALSE(ValueTextCheckFormat(nullptr, VALUE_TEXT_REAL));
}

// A refused format answers -1 with nothing written: the guard check then starts at unit 0.
TEST(ValueTextCheck, RefusedFormatsAndNullArgumentsWriteNothing) {
  const char* refused[] = {"%s", "%n", "%d%d", "%lld", "%*d", "%f", "%", "plain"};
  for (const char* format : refused) {
    const Output output = FormatInt(format, 5, 16);
    EXPECT_EQ(output.answer, -1) << format;
    EXPECT_TRUE(output.guardKept) << format;
  }
  for (const char* format : {"%d", "%s", "%n", "%lld", "%hf", "%f%f"}) {
    const Output output = FormatReal(format, 1.5, 16);
    EXPECT_EQ(output.answer, -1) << format;
    EXPECT_TRUE(output.guardKept) << format;
  }
  char16_t out[4] = {kGuard, kGuard, kGuard, kGuard};
  EXPECT_EQ(ValueTextFormatInt(out, 3, nullptr, 1), -1);
  EXPECT_EQ(ValueTextFormatReal(out, 3, nullptr, 1.0), -1);
  EXPECT_EQ(out[0], kGuard);
  EXPECT_EQ(ValueTextFormatInt(nullptr, 3, u"%d", 1), -1);
  EXPECT_EQ(ValueTextFormatReal(nullptr, 3, u"%f", 1.0), -1);

  // The values are preset so a refused read can be seen to leave them as they were.
  int64_t value = 77;
  float real = 7.0f;
  EXPECT_EQ(ValueTextReadInt(u"5", u"%s", &value), -1);
  EXPECT_EQ(ValueTextReadInt(u"5", u"%d%d", &value), -1);
  EXPECT_EQ(ValueTextReadInt(u"5", u"%f", &value), -1);
  EXPECT_EQ(ValueTextReadInt(nullptr, u"%d", &value), -1);
  EXPECT_EQ(ValueTextReadInt(u"5", nullptr, &value), -1);
  EXPECT_EQ(ValueTextReadInt(u"5", u"%d", nullptr), -1);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(ValueTextReadReal(u"5", u"%d", &real), -1);
  EXPECT_EQ(ValueTextReadReal(u"5", u"%lg%f", &real), -1);
  EXPECT_EQ(ValueTextReadReal(nullptr, u"%f", &real), -1);
  EXPECT_EQ(ValueTextReadReal(u"5", nullptr, &real), -1);
  EXPECT_EQ(ValueTextReadReal(u"5", u"%f", nullptr), -1);
  EXPECT_EQ(real, 7.0f);
}

// ---------------------------------------------------------------------------------------
// Output against the C library.

const char* const kIntFormats[] = {
    "%d",     "%i",      "%u",     "%x",     "%X",      "%o",      "%5d",     "%-5d",
    "%05d",   "%+d",     "% d",    "%+ d",   "%#x",     "%#X",     "%#o",     "%#.0o",
    "%#.0x",  "%.0d",    "%.0u",   "%.3d",   "%8.3d",   "%-8.3d",  "%08.3d",  "%-08d",
    "%+05d",  "% 05i",   "%#08x",  "%#-8X",  "%#5o",    "%#.5o",   "%hd",     "%hi",
    "%hu",    "%hx",     "%+hd",   "%ld",    "%lu",     "%lx",     "%.10u",   "%+u",
    "% x",    "%04d",    "Temp %d C",        "%%%d%%",  "[%+-7i]", "%.d",     "%012.0d",
    "%-+ #0123.45d",
};

// Signed and 16-bit edges, and 0x10005, whose low 16 bits are 5, to show what 'h' keeps.
const uint32_t kIntValues[] = {0,          1,          5,      0xFFFFFFFF, 0x7FFFFFFF,
                               0x80000000, 12345,      0xFFFF, 0x8000,     0x10005,
                               0xABCDEF,   0xFFFFFB2E, 0x7FFF, 0xFFFF8000, 8};

TEST(ValueTextFormat, IntegersMatchTheCLibrary) {
  for (const char* format : kIntFormats) {
    for (uint32_t bits : kIntValues) {
      const std::string expected = CFormatInt(format, bits);
      // Capacity 200 holds every text here, so the whole text and its length must equal the C
      // library's.
      const Output output = FormatInt(format, bits, 200);
      EXPECT_EQ(output.text, expected) << format << " of 0x" << std::hex << bits;
      EXPECT_EQ(output.answer, static_cast<int32_t>(expected.size())) << format;
      EXPECT_TRUE(output.guardKept) << format;
      // A smaller capacity gives the same text cut there.
      const uint32_t cut = static_cast<uint32_t>(expected.size() / 2);
      const Output shorter = FormatInt(format, bits, cut);
      EXPECT_EQ(shorter.text, expected.substr(0, cut)) << format << " cut at " << cut;
      EXPECT_TRUE(shorter.guardKept) << format;
    }
  }
}

const char* const kRealFormats[] = {
    "%f",      "%F",       "%e",       "%E",       "%g",      "%G",       "%.0f",
    "%.0e",    "%.0g",     "%#.0f",    "%#.0e",    "%#g",     "%#.3g",    "%#.0G",
    "%.2f",    "%10.3f",   "%-10.3e",  "%010.2f",  "%+f",     "% e",      "%+010.3g",
    "%-+12G",  "%lf",      "%le",      "%.17g",    "%.20e",   "%.60f",    "%.1g",
    "%.3G",    "%08.3F",   "Temp %.1f C",          "%%%g%%",  "%.f",      "%#f",
    "%012.4E", "% .9g",
};

// Halfway ties, the smallest subnormal, the extremes of double and float, infinities and a NaN;
// the float values are widened to double before formatting.
const double kRealValues[] = {
    0.0,
    -0.0,
    1.0,
    0.5,
    1.5,
    2.5,
    -2.5,
    0.125,
    0.1,
    1e-5,
    0.0001,
    0.00001234,
    123456789.0,
    999999.5,
    9.9999996,
    1e15,
    1e16,
    -1e-300,
    5e-324,
    1e308,
    DBL_MAX,
    static_cast<double>(FLT_MAX),
    static_cast<double>(3.14159f),
    static_cast<double>(-273.15f),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};

TEST(ValueTextFormat, RealsMatchTheCLibrary) {
  for (const char* format : kRealFormats) {
    for (double value : kRealValues) {
      // The host's C library writes "1.e+06" here, dropping the zeros '#' keeps when the
      // rounding carries into a new digit; the case below holds the right text.
      if (value == 999999.5 && std::strstr(format, "#g") != nullptr) continue;
      const std::string expected = CFormatReal(format, value);
      const Output output = FormatReal(format, value, 2000);
      EXPECT_EQ(output.text, expected) << format << " of " << value;
      EXPECT_EQ(output.answer, static_cast<int32_t>(expected.size())) << format;
      EXPECT_TRUE(output.guardKept) << format;
      const uint32_t cut = static_cast<uint32_t>(expected.size() / 2);
      const Output shorter = FormatReal(format, value, cut);
      EXPECT_EQ(shorter.text, expected.substr(0, cut)) << format << " cut at " << cut;
    }
  }
}

TEST(ValueTextFormat, AlternateGeneralFormKeepsItsZerosWhenRoundingCarries) {
  // 999999.5 rounds to 1000000, which needs seven digits at precision 6, so exponent form is used
  // and '#' keeps the zeros: "1.00000e+06".
  EXPECT_EQ(FormatReal("%#g", 999999.5, 40).text, "1.00000e+06");
  // 99.96 at precision 3 rounds to 100, exponent 2, below 3, so fixed form; '#' keeps the point:
  // "100.".
  EXPECT_EQ(FormatReal("%#.3g", 99.96, 40).text, "100.");
  // At precision 2 the same exponent 2 is not below it, so the exponent form "1.0e+02" is written.
  EXPECT_EQ(FormatReal("%#.2g", 99.96, 40).text, "1.0e+02");
  EXPECT_EQ(FormatReal("%g", 999999.5, 40).text, "1e+06");
}

// Precisions past every digit a double has: the digits produced and the zeros written
// as padding must together be C's text.
TEST(ValueTextFormat, LongPrecisionsMatchTheCLibrary) {
  const char* formats[] = {"%.400f", "%.1074f", "%.1100f", "%.1500f", "%.766e", "%.800e",
                           "%.1200e", "%.767g",  "%.1000g", "%#.1000g", "%#.1500G", "%.1200f"};
  const double values[] = {1.0 / 3.0, 5e-324, 2.2250738585072014e-308, 0.1, DBL_MAX, 0.0,
                           123.456,   -1e-10};
  for (const char* format : formats) {
    for (double value : values) {
      const std::string expected = CFormatReal(format, value);
      // Each text must fit the capacity of 3000 given below, or a cut text would be compared with
      // the whole.
      ASSERT_LT(expected.size(), 3000u);
      const Output output = FormatReal(format, value, 3000);
      EXPECT_EQ(output.text, expected) << format << " of " << value;
      EXPECT_TRUE(output.guardKept) << format;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Bounded output.

struct CutCase {
  const char* format;
  uint32_t capacity;
  std::string expected;
};

// The value is 5 throughout. A width larger than the capacity only produces padding up to the
// capacity: "%999999d" at 32 is 32 spaces because the digit would follow them. The answer is the
// cut length, and widths past any integer range are cut the same way.
TEST(ValueTextFormat, HugeWidthsAndPrecisionsAreCutAtTheCapacity) {
  const CutCase cases[] = {
      {"%999999d", 32, std::string(32, ' ')},
      {"%-999999d", 32, "5" + std::string(31, ' ')},
      {"%0999999d", 8, std::string(8, '0')},
      {"%.999999d", 8, std::string(8, '0')},
      {"%+0999999d", 4, "+000"},
      {"%99999999999999999999999999999d", 6, std::string(6, ' ')},
      {"%.99999999999999999999999999999x", 3, "000"},
      {"ab%999999dcd", 5, "ab   "},
      {"%d", 0, ""},
      {"Temp %d C", 6, "Temp 5"},
      {"%d", 1, "5"},
  };
  for (const CutCase& c : cases) {
    const Output output = FormatInt(c.format, 5, c.capacity);
    EXPECT_EQ(output.text, c.expected) << c.format;
    EXPECT_EQ(output.answer, static_cast<int32_t>(c.expected.size())) << c.format;
    EXPECT_TRUE(output.guardKept) << c.format;
  }
  // The value is 1.5. "%.999999g" gives only "1.5" because 'g' without '#' drops the trailing
  // zeros; "%.2f" at capacity 3 is "1.50" cut to "1.5".
  const CutCase realCases[] = {
      {"%999999f", 10, std::string(10, ' ')},
      {"%-999999.1f", 10, "1.5" + std::string(7, ' ')},
      {"%.99999999999999999999999f", 12, "1.5000000000"},
      {"%.999999e", 12, "1.5000000000"},
      {"%#.999999g", 12, "1.5000000000"},
      {"%.999999g", 12, "1.5"},
      {"%0999999e", 5, "00000"},
      {"%.2f", 3, "1.5"},
  };
  for (const CutCase& c : realCases) {
    const Output output = FormatReal(c.format, 1.5, c.capacity);
    EXPECT_EQ(output.text, c.expected) << c.format;
    EXPECT_TRUE(output.guardKept) << c.format;
  }
}

TEST(ValueTextFormat, LongLiteralTextIsCopiedAndCut) {
  const std::string literal(100000, 'a');
  // Capacity 200002 is the two 100000-unit literals plus the two digits of 42.
  const Output whole = FormatInt(literal + "%d" + literal, 42, 200002);
  EXPECT_EQ(whole.text, literal + "42" + literal);
  const Output cut = FormatInt(literal + "%d", 42, 16);
  EXPECT_EQ(cut.text, std::string(16, 'a'));
  EXPECT_TRUE(cut.guardKept);
  // An unterminated-looking conversion after long text is still refused.
  EXPECT_EQ(FormatInt(literal + "%d%" + std::string(50000, '9'), 1, 16).answer, -1);
}

TEST(ValueTextFormat, NonAsciiLiteralsAreKeptAndAWideCapacityAnswersTheRealCount) {
  char16_t out[16];
  // Literal units above ASCII are copied as they are; the answer 7 counts two characters, a space,
  // "21", the degree sign and 'C'.
  EXPECT_EQ(ValueTextFormatInt(out, 15, u"\u6E29\u5EA6 %d\u00B0C", 21), 7);
  EXPECT_EQ(std::u16string(out), u"\u6E29\u5EA6 21\u00B0C");
  // The caller promises capacity + 1 units; only what is written is touched.
  EXPECT_EQ(ValueTextFormatInt(out, 0xFFFFFFFF, u"%d", 42), 2);
  EXPECT_EQ(std::u16string(out), u"42");
}

// ---------------------------------------------------------------------------------------
// Reading.

struct ReadIntCase {
  const char* text;
  const char* format;
  int32_t answer;
  int64_t value;  // when the answer is 1
};

// Reading follows scanf: leading blanks skipped, a width counting the sign, prefixes read by x and
// i, and the answer 1 even when literal text after the conversion fails to match. Values out of
// range saturate at the conversion's limits: "%u" reads -5 as 0, "%hd" 40000 as 32767.
TEST(ValueTextRead, IntegersFollowScanfAndSaturate) {
  const ReadIntCase cases[] = {
      {"42", "%d", 1, 42},
      {"  -17", "%d", 1, -17},
      {"\t\n+8", "%d", 1, 8},
      {"12abc", "%d", 1, 12},
      {"", "%d", 0, 0},
      {"   ", "%d", 0, 0},
      {"abc", "%d", 0, 0},
      {"-", "%d", 0, 0},
      {"+", "%d", 0, 0},
      {"- 5", "%d", 0, 0},
      {"2147483647", "%d", 1, INT32_MAX},
      {"2147483648", "%d", 1, INT32_MAX},
      {"-2147483648", "%d", 1, INT32_MIN},
      {"-2147483649", "%d", 1, INT32_MIN},
      {"99999999999999999999999999", "%d", 1, INT32_MAX},
      {"-99999999999999999999999999", "%i", 1, INT32_MIN},
      {"4294967295", "%u", 1, 4294967295},
      {"4294967296", "%u", 1, 4294967295},
      {"-5", "%u", 1, 0},
      {"-0", "%u", 1, 0},
      {"ffffffff", "%x", 1, 0xFFFFFFFF},
      {"1ffffffff", "%x", 1, 0xFFFFFFFF},
      {"-0x10", "%x", 1, 0},
      {"32767", "%hd", 1, 32767},
      {"40000", "%hd", 1, 32767},
      {"-40000", "%hd", 1, -32768},
      {"65535", "%hu", 1, 65535},
      {"70000", "%hu", 1, 65535},
      {"-1", "%hd", 1, -1},
      {"-1", "%ld", 1, -1},
      {"3000000000", "%lu", 1, 3000000000},
      {"ff", "%x", 1, 255},
      {"0xff", "%x", 1, 255},
      {"0XFF", "%X", 1, 255},
      {"0xg", "%x", 1, 0},
      {"017", "%i", 1, 15},
      {"0x1A", "%i", 1, 26},
      {"-0x10", "%i", 1, -16},
      {"09", "%i", 1, 0},
      {"000000001234", "%012i", 1, 668},  // zero padding reads as octal with %i, as in C
      {"0xFFFFFFFF", "%i", 1, INT32_MAX},
      {"777", "%o", 1, 511},
      {"8", "%o", 0, 0},
      {"12345", "%3d", 1, 123},
      {"  12345", "%3d", 1, 123},
      {"-12", "%1d", 0, 0},
      {"-12", "%2d", 1, -1},
      {"0x1f", "%2x", 1, 0},
      {"0x1f", "%3x", 1, 1},
      {"-1234", "%04d", 1, -123},
      {"12.5", "%.2d", 1, 12},
      {"-7", "%+5d", 1, -7},
      {"Temp 21 C", "Temp %d C", 1, 21},
      {"Temp 21 F", "Temp %d C", 1, 21},
      {"Temp21", "Temp %d", 1, 21},
      {"Temp \t 21", "Temp %d", 1, 21},
      {"temp 21", "Temp %d", 0, 0},
      {"Temp", "Temp %d", 0, 0},
      {"T", "Temp %d", 0, 0},
      {"50%", "%d%%", 1, 50},
      {"  %  7", "%%%d", 1, 7},
      {"7", "%%%d", 0, 0},
      {"\xB0" "5", "\xB0%d", 1, 5},
  };
  for (const ReadIntCase& c : cases) {
    // Preset to -999, so a read that converts nothing is seen to leave the value untouched.
    int64_t value = -999;
    EXPECT_EQ(ValueTextReadInt(U16(c.text).c_str(), U16(c.format).c_str(), &value), c.answer)
        << '"' << c.text << "\" with " << c.format;
    EXPECT_EQ(value, c.answer == 1 ? c.value : -999) << '"' << c.text << "\" with " << c.format;
  }
}

// Where the C library is defined (no flags or precision, values in range, no sign on an
// unsigned conversion) reading agrees with it.
TEST(ValueTextRead, IntegersMatchTheCLibraryWhereItIsDefined) {
  // Only unflagged shapes, where sscanf is defined to compare against.
  const char* formats[] = {"%d",  "%i",  "%u",  "%x",  "%X",        "%o",   "%3d", "%2i",
                           "%hd", "%hu", "%hx", "%ld", "%lx",       "%%%d", "%d%%", "x%2i",
                           " %o", "%5x", "%hi", "%lu", "Temp %d C"};
  const char* texts[] = {"0",    "42",  "  -17", "+8",  "ff",     "0x1A",  "017",  "12abc",
                         "",     "abc", "-",     "x12", "x 12",   "%5",    "  % 9", "1234567",
                         "-077", "0X7", "Temp 21 C",    "Temp21", "\t\n 3", "9f",   "+0x"};
  for (const char* format : formats) {
    const char conv = ConversionOf(format);
    const bool isSigned = conv == 'd' || conv == 'i';
    const bool narrow = std::strchr(format, 'h') != nullptr;
    const std::string hostFormat = WithoutLong(format, false);
    std::string wideFormat = hostFormat;
    if (narrow) wideFormat.erase(wideFormat.find('h'), 1);
    for (const char* text : texts) {
      // A sign read by an unsigned conversion is skipped, since the C library wraps it where this
      // reader saturates at 0.
      if (!isSigned && std::strchr(text, '-') != nullptr) continue;
      // Read 32 bits wide first: beyond the 16-bit range the C library is undefined.
      int cAnswer = 0;
      int64_t cValue = 0;
      if (isSigned) {
        int v = 0;
        // Read 32 bits wide first, with 'h' removed, to learn whether the value fits 16 bits at
        // all.
        cAnswer = std::sscanf(text, wideFormat.c_str(), &v);
        cValue = v;
      } else {
        unsigned v = 0;
        cAnswer = std::sscanf(text, wideFormat.c_str(), &v);
        cValue = v;
      }
      // A 16-bit read of a value outside the 16-bit range is skipped, because the C library gives
      // no defined result there.
      if (narrow && cAnswer == 1 &&
          (isSigned ? cValue < -32768 || cValue > 32767 : cValue > 0xFFFF)) {
        continue;
      }
      // In range, the text is read again with the host's 'h' format into a short, so that is the
      // value compared.
      if (isSigned && narrow) {
        short v = 0;
        cAnswer = std::sscanf(text, hostFormat.c_str(), &v);
        cValue = v;
      } else if (narrow) {
        unsigned short v = 0;
        cAnswer = std::sscanf(text, hostFormat.c_str(), &v);
        cValue = v;
      }
      // sscanf answers EOF when the input ends before the conversion; the reader answers 0 then.
      if (cAnswer < 0) cAnswer = 0;  // EOF before the conversion: nothing converted
      int64_t value = -999;
      EXPECT_EQ(ValueTextReadInt(U16(text).c_str(), U16(format).c_str(), &value), cAnswer)
          << '"' << text << "\" with " << format;
      if (cAnswer == 1) {
        EXPECT_EQ(value, cValue) << '"' << text << "\" with " << format;
      }
    }
  }
}

struct ReadRealCase {
  const char* text;
  const char* format;
  int32_t answer;
  float value;  // when the answer is 1
};

// Reals follow strtod's shapes: "inf" or "infinity" whole ("infin" and "infinite" read nothing,
// "infx" reads inf), hex with a 'p' exponent, exponents that saturate to infinity or zero, and
// widths counting every character. "%f" rounds once to float; "%lf" rounds to double and then to
// float, so the last two cases differ.
TEST(ValueTextRead, RealsFollowScanf) {
  const float inf = std::numeric_limits<float>::infinity();
  const ReadRealCase cases[] = {
      {"1.5", "%f", 1, 1.5f},
      {"  -2.25", "%f", 1, -2.25f},
      {"1e3", "%e", 1, 1000.0f},
      {"1E-2", "%g", 1, 0.01f},
      {".5", "%f", 1, 0.5f},
      {"5.", "%f", 1, 5.0f},
      {"+.5e+1", "%f", 1, 5.0f},
      {".", "%f", 0, 0},
      {"e5", "%f", 0, 0},
      {"-", "%f", 0, 0},
      {"", "%f", 0, 0},
      {"  ", "%f", 0, 0},
      {"inf", "%f", 1, inf},
      {"-INFINITY", "%f", 1, -inf},
      {"infin", "%f", 0, 0},
      {"infinite", "%f", 0, 0},
      {"infx", "%f", 1, inf},
      {"in", "%f", 0, 0},
      {"0x1.8p1", "%f", 1, 3.0f},
      {"0x1ep1", "%f", 1, 60.0f},
      {"0x1ep999999999999", "%f", 1, inf},
      {"0x1ep-999999999999", "%f", 1, 0.0f},
      {"0x0.0001ep-99999", "%f", 1, 0.0f},
      {"0x10", "%f", 1, 16.0f},
      {"-0x.8", "%f", 1, -0.5f},
      {"0xz", "%f", 0, 0},
      {"1e", "%f", 1, 1.0f},
      {"1e+", "%f", 1, 1.0f},
      {"1e+5x", "%f", 1, 1e5f},
      {"1e40", "%f", 1, inf},
      {"-1e40", "%lf", 1, -inf},
      {"1e99999999999999999999", "%f", 1, inf},
      {"1e-99999999999999999999", "%f", 1, 0.0f},
      {"0e99999999999999999999", "%f", 1, 0.0f},
      {"3.4028235e38", "%f", 1, FLT_MAX},
      {"3.4028235e38", "%lf", 1, FLT_MAX},
      {"3.4028236e38", "%lf", 1, inf},
      {"12345678", "%3f", 1, 123.0f},
      {"1.5e10", "%4f", 1, 1.5f},
      {"-.5", "%2f", 0, 0},
      {"-.5", "%3f", 1, -0.5f},
      {"-INFINITY", "%5f", 0, 0},
      {"-INFINITY", "%4f", 1, -inf},
      {"0x", "%f", 0, 0},
      {"0x.", "%f", 0, 0},
      {"0x.8", "%f", 1, 0.5f},
      {"Temp 21.5 C", "Temp %f C", 1, 21.5f},
      {"21.5%", "%f%%", 1, 21.5f},
      {"21.5", "%.2f", 1, 21.5f},
      {"1,5", "%f", 1, 1.0f},
      // Rounded once to float by "%f", through a double and then to float by "%lf".
      {"1.00000005960464477539062500000001", "%f", 1, 1.00000011920928955078125f},
      {"1.00000005960464477539062500000001", "%lf", 1, 1.0f},
  };
  for (const ReadRealCase& c : cases) {
    float value = -999.0f;
    EXPECT_EQ(ValueTextReadReal(U16(c.text).c_str(), U16(c.format).c_str(), &value), c.answer)
        << '"' << c.text << "\" with " << c.format;
    EXPECT_EQ(value, c.answer == 1 ? c.value : -999.0f) << '"' << c.text << "\" with " << c.format;
  }
  float value = 0;
  // A result too small for float keeps its sign as negative zero.
  EXPECT_EQ(ValueTextReadReal(u"-1e-50", u"%f", &value), 1);
  EXPECT_TRUE(value == 0.0f && std::signbit(value));
  EXPECT_EQ(ValueTextReadReal(u"nan", u"%f", &value), 1);
  EXPECT_TRUE(std::isnan(value));
  EXPECT_EQ(ValueTextReadReal(u"NaN(12ab)x", u"%g", &value), 1);
  EXPECT_TRUE(std::isnan(value));
  // A very long number is read whole.
  const std::string digits = std::string(5000, '1') + "e-4990";
  EXPECT_EQ(ValueTextReadReal(U16(digits).c_str(), u"%f", &value), 1);
  EXPECT_FLOAT_EQ(value, 1.111111111e9f);
}

TEST(ValueTextRead, RealsMatchTheCLibraryWhereItIsDefined) {
  const char* formats[] = {"%f", "%e", "%g", "%E", "%lf", "%lg", "%5f", "x%f", "%f%%", "%3lf"};
  const char* texts[] = {"1.5",     "  -2.25", "1e3",      ".5",       "5.",      "inf",
                         "-INFINITY", "0x1.8p1", "1e40",   "1e-50",    "1e-40",   "3.4028235e38",
                         "0.1",     "123456.789", "1e-45", "7e-46",    "abc",     "",
                         "+.5e+2",  "x 2.5",   "2.5%",     "1.00000005960464477539062500000001",
                         "-0",      "16777217", "0x1p-149", "9.999999e-39"};
  for (const char* format : formats) {
    // An 'l' format is read by the C library into a double and narrowed, the same
    // double-then-float path the reader uses for "%lf".
    const bool isDouble = std::strchr(format, 'l') != nullptr;
    for (const char* text : texts) {
      int cAnswer = 0;
      float cValue = 0;
      if (isDouble) {
        double v = 0;
        cAnswer = std::sscanf(text, format, &v);
        cValue = static_cast<float>(v);
      } else {
        cAnswer = std::sscanf(text, format, &cValue);
      }
      if (cAnswer < 0) cAnswer = 0;
      float value = -999.0f;
      EXPECT_EQ(ValueTextReadReal(U16(text).c_str(), U16(format).c_str(), &value), cAnswer)
          << '"' << text << "\" with " << format;
      if (cAnswer == 1) {
        // The bits are compared, so negative zero must match negative zero and not just equal
        // zero.
        EXPECT_EQ(std::memcmp(&value, &cValue, sizeof value), 0)
            << '"' << text << "\" with " << format << ": " << value << " against " << cValue;
      }
    }
  }
}

// What the edit box does with them: a value written and read back through each format.
// A width limits what is read, so a text longer than the width reads back cut, as with
// C's scanf ("-1234" through "%04d" above).
TEST(ValueTextRead, WrittenValuesReadBack) {
  const char* intFormats[] = {"%d", "%04d", "%ld", "Temp %d C", "%x", "%#x", "%o", "%u",
                              "%+d", "%-8i", "%012d"};
  for (const char* format : intFormats) {
    for (uint32_t bits : {0u, 5u, 1234u, 0x7FFFFFFFu}) {
      // Widths 4 ("%04d") and 8 ("%-8i") read back only that many characters, so 0x7FFFFFFF, ten
      // digits, would come back cut and is skipped there.
      if (bits > 9999 && (std::strstr(format, "4d") || std::strstr(format, "8i"))) continue;
      char16_t out[64];
      const std::u16string wide = U16(format);
      ASSERT_GT(ValueTextFormatInt(out, 63, wide.c_str(), bits), 0) << format;
      int64_t value = -1;
      EXPECT_EQ(ValueTextReadInt(out, wide.c_str(), &value), 1) << format;
      EXPECT_EQ(value, int64_t{bits}) << format;
    }
  }
  const char* realFormats[] = {"%f", "%.2f", "%lf", "%e", "%g", "%+010.3G", "T %.1f C"};
  for (const char* format : realFormats) {
    char16_t out[64];
    const std::u16string wide = U16(format);
    // 2.5 is exact in float and in every format here, so each must read back equal to 2.5f.
    ASSERT_GT(ValueTextFormatReal(out, 63, wide.c_str(), 2.5), 0) << format;
    float value = 0;
    EXPECT_EQ(ValueTextReadReal(out, wide.c_str(), &value), 1) << format;
    EXPECT_EQ(value, 2.5f) << format;
  }
}

}  // namespace
