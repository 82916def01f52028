/*
 * Checks the text forms of name records: network type names, the 17-character time stamp, the
 * parsing of name, network and key record lines, and the makers and formatters that write records
 * back. Every parser and maker returns a heap record, or null for refused text, and each test
 * releases it through Freed, which calls KorFree. Formatting and parsing are tested together to
 * show that a written text reads back as the same record.
 */
#include "kor/src/name/name_records.h"

#include <gtest/gtest.h>

#include <string>

#include "kor/src/kor_result.h"

namespace {

// Writes each byte as two lowercase hex digits, high half first: 0x5a becomes "5a".
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

template <typename Record>
struct Freed {
  Record* record;
  explicit Freed(Record* r) : record(r) {}
  ~Freed() { KorFree(record); }
  Record* operator->() const { return record; }
  explicit operator bool() const { return record != nullptr; }
};

TEST(KorNetworkType, NamesAreCaseInsensitiveAndUnknownIsInvalid) {
  struct Case {
    const char* text;
    uint32_t type;
  } cases[] = {{"TCP", 1}, {"tcp", 1},      {"shm", 3},   {"x", 255},     {"none", 0},
               {"Udp", 2}, {"invalid", 255}, {"", 255},   {"tcp ", 255},  {nullptr, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(KorNetworkTypeParse(c.text), c.type) << (c.text ? c.text : "(null)");
  }
  // Each known type's text parses back to that type, and type 4 has no name of its own.
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(KorNetworkTypeParse(KorNetworkTypeText(type)), type);
  }
  EXPECT_STREQ(KorNetworkTypeText(4), "invalid");
}

TEST(KorTimestampText, SeventeenDigitsAndEveryFieldChecked) {
  // The fields run from year to milliseconds; 4 year digits, two each for month, day, hour, minute
  // and second, and 3 for milliseconds make 4 + 10 + 3 = 17 characters.
  KorTimestamp time{2020, 1, 2, 3, 4, 5, 6};
  char text[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  ASSERT_EQ(KorTimestampText(&time, text), KOR_OK);
  EXPECT_STREQ(text, "20200102030405006");
  KorTimestamp top{9999, 12, 31, 23, 59, 59, 999};
  ASSERT_EQ(KorTimestampText(&top, text), KOR_OK);
  EXPECT_STREQ(text, "99991231235959999");

  // Each bad row puts a single field one step outside its range, below or above.
  const KorTimestamp bad[] = {{-1, 1, 1, 0, 0, 0, 0},    {10000, 1, 1, 0, 0, 0, 0},
                              {2020, 0, 1, 0, 0, 0, 0},  {2020, 13, 1, 0, 0, 0, 0},
                              {2020, 1, 0, 0, 0, 0, 0},  {2020, 1, 32, 0, 0, 0, 0},
                              {2020, 1, 1, 24, 0, 0, 0}, {2020, 1, 1, -1, 0, 0, 0},
                              {2020, 1, 1, 0, 60, 0, 0}, {2020, 1, 1, 0, 0, 60, 0},
                              {2020, 1, 1, 0, 0, 0, 1000}};
  for (const KorTimestamp& t : bad) {
    EXPECT_EQ(KorTimestampText(&t, text), KOR_ERR_FAILURE) << t.year << "-" << t.month;
  }
  EXPECT_EQ(KorTimestampText(nullptr, text), KOR_ERR_INVALID_ARGUMENT);

  // Later times sort higher as plain texts.
  char now[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  ASSERT_EQ(KorTimestampTextNow(now), KOR_OK);
  EXPECT_EQ(std::string(now).size(), KOR_TIMESTAMP_TEXT_LENGTH);
  // Texts of equal length compare in time order, so the current time sorts above the fixed stamp.
  EXPECT_GT(std::string(now), "20200102030405006");
}

TEST(KorNameRecordText, ValueUpToFirstCommaStampAfterLast) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
    const char* stamp;
  } cases[] = {
      {"obj=MyClass", "obj", "MyClass", ""},
      {"  obj  =  MyClass , 20200101000000000 ", "obj", "MyClass", "20200101000000000"},
      {"obj=MyClass,20200101000000000", "obj", "MyClass", "20200101000000000"},
      {"obj=a,b,20200101000000000", "obj", "a", "20200101000000000"},
      {"obj=a,123456789012345678901", "obj", "a", "12345678901234567"},
  };
  for (const Case& c : cases) {
    Freed<KorNameRecord> record(KorNameRecordParse(c.text));
    ASSERT_TRUE(record) << c.text;
    EXPECT_STREQ(record->name, c.name) << c.text;
    EXPECT_STREQ(record->value, c.value) << c.text;
    EXPECT_STREQ(record->timestamp, c.stamp) << c.text;
  }
  // A line needs both an "=" and a name before it.
  EXPECT_EQ(KorNameRecordParse("no separator"), nullptr);
  EXPECT_EQ(KorNameRecordParse("=value"), nullptr);
  EXPECT_EQ(KorNameRecordParse(nullptr), nullptr);
}

TEST(KorNetworkRecordText, ThreeOrFourFieldsTheStampLast) {
  struct Case {
    const char* text;
    uint32_t type;
    const char* parameter;
  } cases[] = {
      {"srv=TCP,127.0.0.1:5000,20200101000000000", 1, "127.0.0.1:5000"},
      {"srv=shm,127.0.0.1:5000,ignored,20200101000000000", 3, "127.0.0.1:5000"},
      {"srv=bogus,,20200101000000000", 255, ""},
  };
  for (const Case& c : cases) {
    Freed<KorNetworkRecord> record(KorNetworkRecordParse(c.text));
    ASSERT_TRUE(record) << c.text;
    EXPECT_STREQ(record->name, "srv");
    EXPECT_EQ(record->networkType, c.type) << c.text;
    EXPECT_STREQ(record->parameter, c.parameter) << c.text;
    EXPECT_STREQ(record->timestamp, "20200101000000000") << c.text;
    // A freshly parsed record starts with the relay flag and reconfiguration count at zero.
    EXPECT_EQ(record->relay, 0);
    EXPECT_EQ(record->reconfigurationCount, 0u);
  }
  // A stamp cut to 17 characters loses the blank it would end with, so that the
  // written text reads back the same.
  Freed<KorNetworkRecord> cut(KorNetworkRecordParse("srv=tcp,h:1,1234567890123456 789"));
  ASSERT_TRUE(cut);
  EXPECT_STREQ(cut->timestamp, "1234567890123456");
  // Two fields carry no stamp, five are no form.
  EXPECT_EQ(KorNetworkRecordParse("srv=tcp,127.0.0.1:5000"), nullptr);
  EXPECT_EQ(KorNetworkRecordParse("srv=tcp"), nullptr);
  EXPECT_EQ(KorNetworkRecordParse("srv=tcp,a,b,c,20200101000000000"), nullptr);
}

TEST(KorKeyRecordText, PartsAreHashedWithSha1) {
  Freed<KorKeyNameRecord> record(KorKeyRecordParse("obj=alice,staff,20200101000000000"));
  ASSERT_TRUE(record);
  // The user and group parts are each stored as a 20-byte digest.
  EXPECT_EQ(Hex(record->userHash, 20), "522b276a356bdf39013dfabea2cd43e141ecc9e8");
  EXPECT_EQ(Hex(record->groupHash, 20), "6ccb4b7c39a6e77f76ecfa935a855c6c46ad5611");
  EXPECT_STREQ(record->timestamp, "20200101000000000");
  Freed<KorKeyNameRecord> unstamped(KorKeyRecordParse("obj=alice,staff"));
  ASSERT_TRUE(unstamped);
  // The group digest is the same whether or not the line carries a stamp.
  EXPECT_EQ(Hex(unstamped->groupHash, 20), "6ccb4b7c39a6e77f76ecfa935a855c6c46ad5611");
  EXPECT_STREQ(unstamped->timestamp, "");

  const std::string twenty(20, 'u');
  // Parts of exactly 20 characters are accepted; the rows below refuse a 21-character user, a
  // 21-character group, an empty user, an empty group and a missing group.
  Freed<KorKeyNameRecord> longest(KorKeyRecordParse(("obj=" + twenty + "," + twenty).c_str()));
  EXPECT_TRUE(longest);
  for (const std::string& text :
       {"obj=" + twenty + "u," + "g", "obj=u," + twenty + "g,20200101000000000",
        std::string("obj=,staff"), std::string("obj=alice,"), std::string("obj=alice")}) {
    EXPECT_EQ(KorKeyRecordParse(text.c_str()), nullptr) << text;
  }
}

TEST(KorRecordMakers, CutToTheFieldsAndWriteTheTextForms) {
  const std::string longName(300, 'n');
  Freed<KorNameRecord> record(
      KorNameRecordMake(longName.c_str(), "MyClass", "202001010000000001234"));
  ASSERT_TRUE(record);
  EXPECT_EQ(std::string(record->name), longName.substr(0, 255));
  EXPECT_STREQ(record->timestamp, "20200101000000000");

  char out[64];
  Freed<KorNameRecord> named(KorNameRecordMake("obj", "MyClass", "20200101000000000"));
  // The returned length counts the written text without its NUL: 3 + 1 + 7 + 1 + 17 = 29.
  EXPECT_EQ(KorNameRecordFormat(named.record, out, sizeof out), 29);
  EXPECT_STREQ(out, "obj=MyClass,20200101000000000");
  Freed<KorNetworkRecord> net(
      KorNetworkRecordMake("srv", 1, "127.0.0.1:5000", "20200101000000000"));
  EXPECT_GT(KorNetworkRecordFormat(net.record, out, sizeof out), 0);
  EXPECT_STREQ(out, "srv=tcp,127.0.0.1:5000,20200101000000000");
  EXPECT_EQ(KorRecordFormatPair("a", "b", out, sizeof out), 3);
  EXPECT_STREQ(out, "a=b");
  // "a=b" needs 4 bytes with its NUL, so a 3-byte buffer is refused with a format error rather
  // than cut.
  EXPECT_EQ(KorRecordFormatPair("a", "b", out, 3), KOR_ERR_FORMAT);
  EXPECT_EQ(KorRecordFormatPair(nullptr, "b", out, sizeof out), KOR_ERR_INVALID_ARGUMENT);

  // A written network text reads back to the same record.
  ASSERT_GT(KorNetworkRecordFormat(net.record, out, sizeof out), 0);
  Freed<KorNetworkRecord> back(KorNetworkRecordParse(out));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->networkType, 1u);
  EXPECT_STREQ(back->parameter, "127.0.0.1:5000");
  EXPECT_STREQ(back->timestamp, "20200101000000000");
}

}  // namespace
