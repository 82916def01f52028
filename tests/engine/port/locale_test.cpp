/*
 * Tests the port's locale and dynamic-image state, which is reached only through free functions.
 * Counters come from an installed ProjectTables provider, or from an empty default when none is
 * installed. The locale index carries a changed flag that can be taken once, and the
 * change-palette count is kept by the port itself. The dynamic image table has 100 entries, each
 * with its own changed flag, and entry 0 serves as the table-wide flag. PortLocaleResetForTesting
 * runs before and after every test so that no state carries over, and the table answers as empty
 * until DynamicImageInit runs.
 */
#include "engine/port/port_locale.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/support.h"

namespace {

// Image records are only stored and handed back, never read: distinct addresses do.
alignas(16) unsigned char s_recordStorage[DYNAMIC_IMAGE_MAX + 2][16];
// Hands out slot i as a record pointer; i runs from 0 to DYNAMIC_IMAGE_MAX + 1, so a test can
// register one record more than a full table takes.
ImageRecord* Record(int i) { return reinterpret_cast<ImageRecord*>(s_recordStorage[i]); }

// Each counter returns its own fixed value, so a test can tell whether the provider or the default
// answered; BorderPartCount adds the group to 100, so the group number reaching the provider is
// visible in the result.
struct FakeCounters final : ProjectTables {
  uint8_t LocaleCount() const override { return 3; }
  uint32_t FontCount() const override { return 11; }
  uint32_t StringCount() const override { return 12; }
  uint32_t ImageCount() const override { return 13; }
  uint32_t PaletteCount() const override { return 14; }
  uint32_t BorderPartCount(uint16_t group) const override { return 100u + group; }
  int16_t LayerCount() const override { return 15; }
  int16_t NumBmpCount() const override { return 16; }
};

// Resetting in both SetUp and TearDown means a test neither inherits nor leaves behind a provider,
// a locale flag or a table.
class PortState : public ::testing::Test {
 protected:
  void SetUp() override { PortLocaleResetForTesting(); }
  void TearDown() override { PortLocaleResetForTesting(); }
  // Captures log output during each test, so tests can count the lines that contain a phrase.
  testsupport::LogCapture log_;
};

// Without a provider there is one locale and every other count is zero; with the fake installed
// each count is the fake's, except that border group 0 answers 0 without reaching the provider;
// installing null brings the default back.
TEST_F(PortState, CountersComeFromTheProviderOrTheEmptyDefault) {
  EXPECT_EQ(LocaleDataCount(), 1);
  EXPECT_EQ(FontDataCount(), 0u);
  EXPECT_EQ(StringDataCount(), 0u);
  EXPECT_EQ(ImageDataCount(), 0u);
  EXPECT_EQ(PaletteDataCount(), 0u);
  EXPECT_EQ(BorderDataPartCount(1), 0u);
  EXPECT_EQ(LayerDataCount(), 0);
  EXPECT_EQ(NumBmpDataCount(), 0);

  FakeCounters fake;
  PortSetProjectTables(&fake);
  EXPECT_EQ(LocaleDataCount(), 3);
  EXPECT_EQ(FontDataCount(), 11u);
  EXPECT_EQ(StringDataCount(), 12u);
  EXPECT_EQ(ImageDataCount(), 13u);
  EXPECT_EQ(PaletteDataCount(), 14u);
  EXPECT_EQ(BorderDataPartCount(0), 0u) << "groups count from 1";
  EXPECT_EQ(BorderDataPartCount(1), 101u);
  // 100 + 0xFFFF = 65635: the whole uint16 group passes through unchanged, and the sum fits the
  // uint32 result.
  EXPECT_EQ(BorderDataPartCount(0xFFFF), 100u + 0xFFFFu);
  EXPECT_EQ(LayerDataCount(), 15);
  EXPECT_EQ(NumBmpDataCount(), 16);

  PortSetProjectTables(nullptr);
  EXPECT_EQ(LocaleDataCount(), 1);
  EXPECT_EQ(FontDataCount(), 0u);
}

// The count is held by the port, not by the provider, keeps the full uint32 range, and goes back
// to 0 on reset.
TEST_F(PortState, ChangePaletteCountIsAPortVariable) {
  EXPECT_EQ(ChangePaletteDataCount(), 0u);
  ChangePaletteDataCountSet(0xFFFFFFFFu);
  EXPECT_EQ(ChangePaletteDataCount(), 0xFFFFFFFFu);
  PortLocaleResetForTesting();
  EXPECT_EQ(ChangePaletteDataCount(), 0u);
}

TEST_F(PortState, SetLocaleAcceptsOnlyIndexesBelowTheLocaleCount) {
  struct Case {
    uint8_t localeCount;  // 1: the default, 3: FakeCounters
    uint8_t index;
    uint16_t result;
  };
  // With one locale only index 0 is accepted, so 1 and 255 are refused; with three locales indexes
  // 0 to 2 are accepted and 3 is refused.
  const Case cases[] = {{1, 0, 1}, {1, 1, 0}, {1, 255, 0}, {3, 0, 1}, {3, 2, 1}, {3, 3, 0}};
  FakeCounters fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << int(c.localeCount) << " index " << int(c.index));
    PortLocaleResetForTesting();
    PortSetProjectTables(c.localeCount == 3 ? &fake : nullptr);
    // Start from a locale and flag that a refusal must leave alone.
    const auto before = static_cast<uint8_t>(c.localeCount - 1);
    ASSERT_EQ(PortSetLocale(before), 1);
    // The first pass runs with the flag still raised by the ASSERT's set, and the second with it
    // already taken by the last line of the first pass; this shows a refusal leaves the flag as it
    // stood in both states.
    for (int flagBefore : {1, 0}) {
      EXPECT_EQ(PortSetLocale(c.index), c.result);
      EXPECT_EQ(PortGetLocale(), c.result ? c.index : before);
      // An accepted index raises the flag; a refused one leaves whatever was pending, so the take
      // returns flagBefore.
      EXPECT_EQ(PortTakeLocaleChanged(), c.result ? 1 : flagBefore);
      EXPECT_EQ(PortTakeLocaleChanged(), 0) << "the flag is taken once";
    }
  }
}

// Setting the locale it already has still counts as a change, and the flag holds one bit, not a
// count of changes.
TEST_F(PortState, SameLocaleRaisesTheFlagAgain) {
  EXPECT_EQ(PortGetLocale(), 0);
  EXPECT_EQ(PortTakeLocaleChanged(), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(PortSetLocale(0), 1);
    EXPECT_EQ(PortTakeLocaleChanged(), 1);
    EXPECT_EQ(PortTakeLocaleChanged(), 0);
  }
  ASSERT_EQ(PortSetLocale(0), 1);
  ASSERT_EQ(PortSetLocale(0), 1);
  EXPECT_EQ(PortTakeLocaleChanged(), 1) << "two changes still take once";
  EXPECT_EQ(PortTakeLocaleChanged(), 0);
}

// Before Init the table has no entries, so registration is refused and every lookup and flag
// answers empty; after Init there are 100 entries with all flags clear.
TEST_F(PortState, DynamicTableIsEmptyBeforeInit) {
  ImageRecord* rec = Record(1);
  EXPECT_EQ(DynamicImageCount(), 0);
  EXPECT_EQ(DynamicImageRegister(&rec), 0);
  EXPECT_EQ(DynamicImageGet(1), nullptr);
  EXPECT_EQ(DynamicImageIsChanged(1), 0);
  DynamicImageInit();
  EXPECT_EQ(DynamicImageCount(), 100);
  // n = 0 covers the table-wide flag, and 1 to 100 cover every entry.
  for (uint16_t n = 0; n <= 100; ++n) EXPECT_EQ(DynamicImageIsChanged(n), 0) << n;
}

// Adds DynamicImageInit after the base reset, so each test starts with 100 free entries and all
// flags clear.
class DynamicImages : public PortState {
 protected:
  void SetUp() override {
    PortState::SetUp();
    DynamicImageInit();
  }
};

// Registration takes the lowest free entry, numbering from 1, so the i-th record lands in entry i
// and raises that entry's flag.
TEST_F(DynamicImages, RegisterFillsLowestFreeEntryUntilFull) {
  for (int i = 1; i <= 100; ++i) {
    ImageRecord* rec = Record(i);
    ASSERT_EQ(DynamicImageRegister(&rec), i);
  }
  for (uint16_t n = 1; n <= 100; ++n) {
    ImageRef ref = DynamicImageGet(n);
    ASSERT_NE(ref, nullptr) << n;
    EXPECT_EQ(*ref, Record(n)) << "the reference reads the registered record";
    EXPECT_EQ(DynamicImageIsChanged(n), 1) << n;
  }
  ImageRecord* extra = Record(101);
  EXPECT_EQ(DynamicImageRegister(&extra), 0);
  EXPECT_EQ(DynamicImageRegister(&extra), 0);
  // Two refused registrations produce only one log line.
  EXPECT_EQ(log_.CountContaining("table full"), 1u) << "a full table is logged once";

  // Clearing every flag first means only the changes made by the removal are seen afterwards.
  DynamicImageSetChanged(0, 0);
  DynamicImageRemove(37);
  EXPECT_EQ(DynamicImageGet(37), nullptr);
  // Removing entry 37 raises its own flag and the table-wide one, while neighbour 36 stays clear.
  EXPECT_EQ(DynamicImageIsChanged(37), 1);
  EXPECT_EQ(DynamicImageIsChanged(0), 1);
  EXPECT_EQ(DynamicImageIsChanged(36), 0);
  // The freed entry 37 is now the lowest free one, so record 101 lands there.
  EXPECT_EQ(DynamicImageRegister(&extra), 37);
  EXPECT_EQ(*DynamicImageGet(37), Record(101));
}

// Both a null argument and a pointer to a null record are refused, and neither takes an entry or
// raises a flag.
TEST_F(DynamicImages, RegisterRefusesMissingImages) {
  ImageRecord* none = nullptr;
  EXPECT_EQ(DynamicImageRegister(nullptr), 0);
  EXPECT_EQ(DynamicImageRegister(&none), 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 0) << "nothing changed";
  EXPECT_EQ(DynamicImageGet(1), nullptr);
  ImageRecord* rec = Record(0);
  EXPECT_EQ(DynamicImageRegister(&rec), 1) << "the refusals took no entry";
}

// With entry 1 in use, entry 0, free entry 2, the last entry 100 and numbers past the table (101,
// 0xFFFF) all answer null on Get, and removing them raises no flag.
TEST_F(DynamicImages, OutOfRangeAndFreeEntriesAnswerEmpty) {
  ImageRecord* rec = Record(1);
  ASSERT_EQ(DynamicImageRegister(&rec), 1);
  DynamicImageSetChanged(0, 0);
  for (unsigned v : {0u, 2u, 100u, 101u, 0xFFFFu}) {
    const auto n = static_cast<uint16_t>(v);
    SCOPED_TRACE(n);
    EXPECT_EQ(DynamicImageGet(n), nullptr);
    DynamicImageRemove(n);
    EXPECT_EQ(DynamicImageIsChanged(0), 0) << "removing nothing changes nothing";
  }
  // A flag set past the table is dropped, and reading it back gives 0.
  for (unsigned v : {101u, 0xFFFFu}) {
    const auto n = static_cast<uint16_t>(v);
    DynamicImageSetChanged(n, 1);
    EXPECT_EQ(DynamicImageIsChanged(n), 0);
  }
  EXPECT_EQ(DynamicImageIsChanged(0), 0);
  EXPECT_EQ(*DynamicImageGet(1), Record(1));
}

// PortSetDynamicImageTable switches every function to a caller's table, and null switches back to
// the port's own table.
TEST_F(DynamicImages, AnInstalledTableIsUsedUntilTheOwnComesBack) {
  ImageRecord* own = Record(1);
  ASSERT_EQ(DynamicImageRegister(&own), 1);
  // An installed table without entries yet: nothing to register, get or flag.
  DynamicImageTable installed;
  PortSetDynamicImageTable(&installed);
  EXPECT_EQ(DynamicImageCount(), 0);
  EXPECT_EQ(DynamicImageRegister(&own), 0);
  EXPECT_EQ(DynamicImageGet(1), nullptr);
  DynamicImageSetChanged(0, 1);
  EXPECT_EQ(DynamicImageIsChanged(0), 0);
  // Its entries appear: the functions work on them, and Init leaves them alone.
  DynamicImageEntry entries[4] = {};
  installed.entries = entries;
  installed.count = 3;
  ImageRecord* other = Record(2);
  EXPECT_EQ(DynamicImageRegister(&other), 1);
  EXPECT_EQ(entries[1].record, other);
  EXPECT_EQ(entries[0].changed, 1);
  // Init clears only the port's own table: the installed table keeps its count of 3 and its entry
  // 1.
  DynamicImageInit();
  EXPECT_EQ(DynamicImageCount(), 3);
  EXPECT_EQ(*DynamicImageGet(1), other);
  DynamicImageRemove(1);
  EXPECT_EQ(entries[1].record, nullptr);
  // Back to the port's own, as it was.
  PortSetDynamicImageTable(nullptr);
  EXPECT_EQ(DynamicImageCount(), 100);
  // Record(1) was registered in the port's own table before the switch, and the Init call made
  // while the other table was installed still cleared it.
  EXPECT_EQ(DynamicImageGet(1), nullptr) << "Init above cleared the port's own table";
}

// Entry 0 reads as the table-wide flag: setting any entry to 1 also raises it, and setting entry 0
// writes every entry.
TEST_F(DynamicImages, ChangedFlags) {
  // Clearing one entry leaves the table-wide flag; only entry 0 clears everything.
  DynamicImageSetChanged(5, 1);
  EXPECT_EQ(DynamicImageIsChanged(5), 1);
  EXPECT_EQ(DynamicImageIsChanged(0), 1);
  DynamicImageSetChanged(5, 0);
  EXPECT_EQ(DynamicImageIsChanged(5), 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 1);
  DynamicImageSetChanged(0, 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 0);

  // A zero value for an entry does not raise the table-wide flag.
  DynamicImageSetChanged(9, 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 0);

  // Entry 0 sets every flag, entry 100 included.
  DynamicImageSetChanged(0, 1);
  for (uint16_t n = 0; n <= 100; ++n) EXPECT_EQ(DynamicImageIsChanged(n), 1) << n;

  // Init clears them again.
  DynamicImageInit();
  for (uint16_t n = 0; n <= 100; ++n) EXPECT_EQ(DynamicImageIsChanged(n), 0) << n;
}

// After a reset the table is back to its state before Init, the locale flag and change-palette
// count are zero, and the provider is gone; the later Init finds no registered record left over.
TEST_F(DynamicImages, ResetReturnsToTheStateBeforeStartUp) {
  ImageRecord* rec = Record(1);
  ASSERT_EQ(DynamicImageRegister(&rec), 1);
  ASSERT_EQ(PortSetLocale(0), 1);
  ChangePaletteDataCountSet(4);
  FakeCounters fake;
  PortSetProjectTables(&fake);
  PortLocaleResetForTesting();
  EXPECT_EQ(DynamicImageCount(), 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 0);
  EXPECT_EQ(PortTakeLocaleChanged(), 0);
  EXPECT_EQ(ChangePaletteDataCount(), 0u);
  EXPECT_EQ(LocaleDataCount(), 1);
  DynamicImageInit();
  EXPECT_EQ(DynamicImageGet(1), nullptr);
}

}  // namespace
