/*
 * Tests romaji input: PortRomajiLookup matches typed letters, case-folded, against kRomajiTable, a
 * sorted table of uppercase spellings of up to three letters. It answers 0 for no match, 1 or 2
 * when one or two letters are a prefix that needs more, and 3 for a match, when it also sets the
 * result to four UTF-16 units. Results hold half-width katakana, and 0x0001 in the second unit
 * means the typed consonant carries over. The table tests check its end entry, sort order, padding
 * and the exact set of carry-over rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/port/port_misc.h"
#include "tests/support/support.h"

namespace {

// Spellings are fixed arrays padded with zeros, so reading stops at the first zero.
std::u16string Spelling(const RomajiEntry& e) {
  std::u16string s;
  for (char16_t c : e.spelling) {
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// Narrows each unit to a char. It is used only for trace labels.
std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Y counts as a consonant here, so the consonant set has 21 letters.
bool IsConsonant(char c) { return c >= 'A' && c <= 'Z' && std::strchr("AEIOU", c) == nullptr; }

// A linear scan returning the table entry itself, or null when no spelling is equal.
const RomajiEntry* Find(const std::u16string& spelling) {
  for (int i = 0; i < ROMAJI_ENTRY_COUNT; ++i) {
    if (Spelling(kRomajiTable[i]) == spelling) return &kRomajiTable[i];
  }
  return nullptr;
}

TEST(RomajiLookup, LettersGiveMatchStateAndResult) {
  struct Case {
    const char16_t* letters;
    uint16_t state;
    std::vector<char16_t> result;  // the four result units when state is 3
  };
  // "n" alone asks for more, since "na", "nya" and "nn" follow. "nb" and "nq" give the syllabic n
  // and carry the consonant over. "kx" and "kyx" end a prefix with no match.
  const Case cases[] = {
      {u"a", 3, {0xFF71, 0, 0, 0}},
      {u"ka", 3, {0xFF76, 0, 0, 0}},
      {u"KA", 3, {0xFF76, 0, 0, 0}},
      {u"k", 1, {}},
      {u"ky", 2, {}},
      {u"kyo", 3, {0xFF77, 0xFF6E, 0, 0}},
      {u"KyO", 3, {0xFF77, 0xFF6E, 0, 0}},
      {u"q", 0, {}},
      {u"qa", 0, {}},
      {u"bb", 3, {0xFF6F, 0x0001, 0, 0}},
      {u"BB", 3, {0xFF6F, 0x0001, 0, 0}},
      {u"bya", 3, {0xFF8B, 0xFF9E, 0xFF6C, 0}},
      {u"shi", 3, {0xFF7C, 0, 0, 0}},
      {u"si", 3, {0xFF7C, 0, 0, 0}},
      {u"sh", 2, {}},
      {u"n", 1, {}},
      {u"nn", 3, {0xFF9D, 0, 0, 0}},
      {u"na", 3, {0xFF85, 0, 0, 0}},
      {u"ny", 2, {}},
      {u"nya", 3, {0xFF86, 0xFF6C, 0, 0}},
      {u"nb", 3, {0xFF9D, 0x0001, 0, 0}},
      {u"nq", 3, {0xFF9D, 0x0001, 0, 0}},
      {u"xtu", 3, {0xFF6F, 0, 0, 0}},
      {u"ltu", 3, {0xFF6F, 0, 0, 0}},
      {u"xt", 2, {}},
      {u"wo", 3, {0xFF66, 0, 0, 0}},
      {u"ab", 3, {0xFF71, 0, 0, 0}},    // the vowel decides; the rest is not read
      {u"kx", 0, {}},
      {u"kyx", 0, {}},
      {u"1", 0, {}},
      {u"\xFF41", 0, {}},  // a full-width letter is not folded
      {u"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ascii(c.letters));
    const char16_t* result = nullptr;
    EXPECT_EQ(PortRomajiLookup(c.letters, &result), c.state);
    if (c.state == 3) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(std::vector<char16_t>(result, result + 4), c.result);
    } else {
      EXPECT_EQ(result, nullptr) << "the result is set only on a match";
    }
  }
}

// Null letters answer 0. A null result pointer is allowed, and only the state is returned.
TEST(RomajiLookup, NullInputsAreAnsweredWithoutCrashing) {
  testsupport::LogCapture log;
  const char16_t* result = nullptr;
  EXPECT_EQ(PortRomajiLookup(nullptr, &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(PortRomajiLookup(u"ka", nullptr), 3);
  EXPECT_EQ(PortRomajiLookup(u"k", nullptr), 1);
}

// Every entry is reachable: typing its spelling finds that very entry, and typing
// its first letters asks for more. A shorter spelling placed earlier would fail this.
TEST(RomajiLookup, EveryEntryIsReachableByItsSpelling) {
  // Lookup of the full spelling must return this entry's own result array, not an equal copy. One
  // letter must give 1 and two letters of a three-letter spelling must give 2.
  for (int i = 0; i < ROMAJI_ENTRY_COUNT; ++i) {
    const RomajiEntry& e = kRomajiTable[i];
    const std::u16string s = Spelling(e);
    SCOPED_TRACE(Ascii(s));
    const char16_t* result = nullptr;
    EXPECT_EQ(PortRomajiLookup(s.c_str(), &result), 3);
    EXPECT_EQ(result, e.result);
    if (s.size() >= 2) {
      EXPECT_EQ(PortRomajiLookup(s.substr(0, 1).c_str(), nullptr), 1);
    }
    if (s.size() == 3) {
      EXPECT_EQ(PortRomajiLookup(s.substr(0, 2).c_str(), nullptr), 2);
    }
  }
}

// The entry after the last one must have an empty spelling. Each listed spelling is uppercase,
// zero-padded, strictly sorted, and never "N" alone or starting with Q.
TEST(RomajiTable, ShapeAndOrder) {
  EXPECT_EQ(kRomajiTable[ROMAJI_ENTRY_COUNT].spelling[0], 0) << "end entry";
  std::u16string previous;
  for (int i = 0; i < ROMAJI_ENTRY_COUNT; ++i) {
    const RomajiEntry& e = kRomajiTable[i];
    const std::u16string s = Spelling(e);
    SCOPED_TRACE(Ascii(s));
    ASSERT_FALSE(s.empty()) << "entry " << i << " ends the table early";
    for (size_t k = s.size(); k < 3; ++k) {
      EXPECT_EQ(e.spelling[k], 0) << "gap in spelling";
    }
    for (char16_t c : s) EXPECT_TRUE(c >= u'A' && c <= u'Z');
    EXPECT_LT(previous, s) << "not strictly sorted";
    previous = s;
    EXPECT_NE(s[0], u'Q');
    EXPECT_NE(s, u"N");
    // Results are non-empty and have no units after their first zero.
    EXPECT_NE(e.result[0], 0) << "empty result";
    bool ended = false;
    for (char16_t r : e.result) {
      if (r == 0) {
        ended = true;
        continue;
      }
      EXPECT_FALSE(ended) << "unit after the end of the result";
      EXPECT_TRUE(r == 0x0001 || (r >= 0xFF61 && r <= 0xFF9F)) << std::hex << static_cast<unsigned>(r);
    }
  }
}

// Doubled consonants give a small tsu and N before a consonant gives the syllabic n;
// in both the typed consonant carries over (0x0001). Nothing else carries over.
TEST(RomajiTable, CarryOverRows) {
  // Counts every entry that carries over, so the total below can be checked against the two kinds
  // of rows.
  int carried = 0;
  for (int i = 0; i < ROMAJI_ENTRY_COUNT; ++i) {
    const RomajiEntry& e = kRomajiTable[i];
    carried += e.result[1] == 0x0001 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
      if (k != 1) {
        EXPECT_NE(e.result[k], 0x0001) << Ascii(Spelling(e));
      }
    }
  }
  int doubled = 0;
  int nBefore = 0;
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (!IsConsonant(c)) continue;
    const std::string cc{c, c};
    const std::string nc{'N', c};
    // N has its own "NN" row and Q has none, which leaves 19 doubled rows.
    if (c != 'N' && c != 'Q') {
      SCOPED_TRACE(cc);
      const RomajiEntry* e = Find(std::u16string(cc.begin(), cc.end()));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->result[0], 0xFF6F);
      EXPECT_EQ(e->result[1], 0x0001);
      EXPECT_EQ(e->result[2], 0);
      ++doubled;
    }
    // "NN" and "NY..." are rows of their own, which leaves 19 N-before-consonant rows.
    if (c != 'N' && c != 'Y') {
      SCOPED_TRACE(nc);
      const RomajiEntry* e = Find(std::u16string(nc.begin(), nc.end()));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->result[0], 0xFF9D);
      EXPECT_EQ(e->result[1], 0x0001);
      EXPECT_EQ(e->result[2], 0);
      ++nBefore;
    }
  }
  EXPECT_EQ(doubled, 19);
  EXPECT_EQ(nBefore, 19);
  // Equality means no entry other than those 38 carries over.
  EXPECT_EQ(carried, doubled + nBefore);
}

// Backtick and brace sit just outside 'a'..'z'. Latin-1, full-width and half-width letters are
// returned unchanged.
TEST(PortAsciiUpper, FoldsOnlyAsciiLowerCase) {
  const struct {
    char16_t in;
    char16_t out;
  } cases[] = {
      {u'a', u'A'}, {u'z', u'Z'}, {u'm', u'M'},       {u'A', u'A'},       {u'Z', u'Z'},
      {u'`', u'`'}, {u'{', u'{'}, {u'@', u'@'},       {u'0', u'0'},       {0, 0},
      {0x00E0, 0x00E0}, {0xFF41, 0xFF41}, {0xFF76, 0xFF76},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortAsciiUpper(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
  }
}

}  // namespace
