/*
 * Reads key-value files line by line through a callback and checks the text helpers. Each kept
 * line reaches the handler trimmed and split at its first "=" or "->", whichever comes first,
 * while comments, blank lines and a leading byte-order mark are skipped and an overlong line is
 * dropped whole with one log record. The text tests pin down which bytes count as blanks, how
 * splitting ends the text in place, and how the number parsers handle signs, trailing text and
 * int32_t overflow.
 */
#include "kor/src/util/kor_line_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_text.h"
#include "tests/support/support.h"

namespace {

struct Seen {
  int32_t separator;
  std::string key;
  std::string value;  // "(null)" for no value
  std::string text;
  bool operator==(const Seen&) const = default;
};

// Copies every field into strings, turning a null value into "(null)", so the whole sequence can
// be compared in one check after reading.
void Collect(void* context, const KorKeyValueLine* line) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      {line->separator, line->key, line->value == nullptr ? "(null)" : line->value, line->text});
}

TEST(KorKeyValueFile, SeparatorsTrimmingAndComments) {
  testsupport::TempDir dir;
  dir.Write("f",
            "\xEF\xBB\xBF"
            "# comment\n"
            "   # indented comment\n"
            "\n"
            "   \t  \r\n"
            "  key  =  value  \r\n"
            "k=v=w\n"
            "a->b=c\n"
            "x=a->b\n"
            "tcp,1.2.3.4:5 -> udp,5.6.7.8:9\n"
            "lonely\n"
            "=nokey\n"
            "empty=\n");
  std::vector<Seen> seen;
  EXPECT_EQ(KorKeyValueFileRead(dir.File("f").c_str(), &Collect, &seen), KOR_OK);
  // The earliest separator decides: "a->b=c" is an arrow line and "x=a->b" an equals line, and the
  // value keeps any later separators.
  std::vector<Seen> expected = {
      {KOR_LINE_EQUALS, "key", "value", "key  =  value"},
      {KOR_LINE_EQUALS, "k", "v=w", "k=v=w"},
      {KOR_LINE_ARROW, "a", "b=c", "a->b=c"},
      {KOR_LINE_EQUALS, "x", "a->b", "x=a->b"},
      {KOR_LINE_ARROW, "tcp,1.2.3.4:5", "udp,5.6.7.8:9", "tcp,1.2.3.4:5 -> udp,5.6.7.8:9"},
      {KOR_LINE_NO_SEPARATOR, "lonely", "(null)", "lonely"},
      {KOR_LINE_EQUALS, "", "nokey", "=nokey"},
      {KOR_LINE_EQUALS, "empty", "", "empty="},
  };
  EXPECT_EQ(seen, expected);
}

TEST(KorKeyValueFile, AnOverlongLineIsSkippedWholeAndItsTailNeverReadAsALine) {
  testsupport::LogCapture log;
  testsupport::TempDir dir;
  // A 511-character line is still read whole; the next one is 15 characters longer and must not
  // reappear as its tail "NetworkType=udp".
  std::string fits = "A=" + std::string(509, 'a');          // 511 characters
  std::string overlong = "B=" + std::string(509, 'b') + "NetworkType=udp";
  dir.Write("f", fits + "\n" + overlong + "\nC=c\n");
  std::vector<Seen> seen;
  EXPECT_EQ(KorKeyValueFileRead(dir.File("f").c_str(), &Collect, &seen), KOR_OK);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].key, "A");
  EXPECT_EQ(seen[0].value.size(), 509u);
  EXPECT_EQ(seen[1].key, "C");
  EXPECT_EQ(log.Count(), 1u);
}

TEST(KorKeyValueFile, MissingFileOrHandler) {
  testsupport::LogCapture log;
  testsupport::TempDir dir;
  std::vector<Seen> seen;
  EXPECT_EQ(KorKeyValueFileRead(dir.File("none").c_str(), &Collect, &seen), KOR_ERR_IO);
  EXPECT_EQ(KorKeyValueFileRead(dir.File("none").c_str(), nullptr, &seen),
            KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorText, TrimSplitAndNumbers) {
  // Leading space and tab and trailing CR and LF all count as blanks.
  char text[] = " \t a b \xA0\r\n";
  char* trimmed = KorTextTrim(text);
  EXPECT_STREQ(trimmed, "a b \xA0") << "bytes from 0x80 on are not blanks";

  char list[] = "tcp,udp,tcp";
  // SplitFirst ends the text at the first comma and returns what follows; SplitLast does the same
  // at the last comma.
  char* rest = KorTextSplitFirst(list, ',');
  EXPECT_STREQ(list, "tcp");
  EXPECT_STREQ(rest, "udp,tcp");
  char* last = KorTextSplitLast(rest, ',');
  EXPECT_STREQ(rest, "udp");
  EXPECT_STREQ(last, "tcp");
  // With no separator the split returns null and leaves the text as it was.
  EXPECT_EQ(KorTextSplitFirst(last, ','), nullptr);
  EXPECT_STREQ(last, "tcp");

  char upper[] = "AbC\xC4";
  // Only ASCII letters are lowered, so 0xC4 stays as it is.
  EXPECT_STREQ(KorTextToLower(upper), "abc\xC4");

  char* dup = KorTextDup("copy");
  EXPECT_STREQ(dup, "copy");
  KorFree(dup);
  EXPECT_EQ(KorTextDup(nullptr), nullptr);

  struct Case {
    const char* text;
    int32_t leading;
    bool whole;
    int32_t wholeValue;
  } cases[] = {
      {"5", 5, true, 5},
      {"5x", 5, false, 0},
      {" -12", -12, true, -12},
      {"+7", 7, true, 7},
      {"7 ", 7, false, 0},
      {"", 0, true, 0},
      {"abc", 0, false, 0},
      {"-", 0, false, 0},
      {"2147483647", INT32_MAX, true, INT32_MAX},
      {"-2147483648", INT32_MIN, true, INT32_MIN},
      {"2147483648", INT32_MAX, false, 0},
      {"99999999999999999999", INT32_MAX, false, 0},
  };
  // LeadingNumber reads optional blanks, a sign and digits, stops at the first other byte and
  // clamps to the int32_t range; WholeNumber also needs nothing after the digits, takes empty text
  // as 0 and refuses overflow.
  for (const auto& c : cases) {
    EXPECT_EQ(KorTextLeadingNumber(c.text), c.leading) << c.text;
    int32_t v = 0;
    EXPECT_EQ(KorTextWholeNumber(c.text, &v), c.whole) << c.text;
    // The output is checked only when the parse succeeds.
    if (c.whole) {
      EXPECT_EQ(v, c.wholeValue) << c.text;
    }
  }
  EXPECT_EQ(KorTextLeadingNumber(nullptr), 0);
}

}  // namespace
