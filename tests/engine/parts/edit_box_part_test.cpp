// EditBoxPart: its buffers and capacity, text and value access through format strings,
// the redraw rule of its setters, the character filter, records, copies and bad input.
#include "engine/parts/edit_box_part.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;

// Every record from Record starts with these flags, so each box is shown, enabled and draws its
// text; tests OR check or filter flags on top of them.
constexpr uint32_t kShown =
    OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;

// Project strings by id.
enum : uint16_t {
  // Each id is the index of its string in the table SetUp installs, so the order of that table and
  // these values must stay in step; id 0 is the empty string.
  kNoChars = 0,
  kDecimal = 1,
  kFive = 2,
  kZeroPadded = 3,
  kTwoPlaces = 4,
  kLongDecimal = 5,
  kWithText = 6,
  kHugeWidth = 7,
  kString = 8,
  kCount = 9,
  kTwoConversions = 10,
  kLongLong = 11,
  kStarWidth = 12,
  kReal = 13,
  kUnsigned = 14,
  // SetUp installs 15 strings, so 200 names no string at all.
  kUnknownString = 200,
};

// The place gives the invalidation rectangle seen in the redraw test: 2,3 with width 40 and height
// 12 gives right 2+40-1 = 41 and bottom 3+12-1 = 14. The background colours 2, 3 and 4 are the
// normal, focused and disabled values that CurrentBackgroundColourByState expects.
EditBoxPartRecord Record(uint16_t id, uint8_t kind = EDITBOX_KIND_TEXT, uint32_t capacity = 32) {
  EditBoxPartRecord r{};
  r.type = TYPE_EDIT_BOX_PART;
  r.id = id;
  r.x = 2;
  r.y = 3;
  r.width = 40;
  r.height = 12;
  r.flags = kShown;
  r.layer = 1;
  r.valueKind = kind;
  r.capacity = capacity;
  r.formatId = kDecimal;
  r.acceptedCharsId = kNoChars;
  r.backgroundColor = 2;
  r.focusBackgroundColor = 3;
  r.disabledBackgroundColor = 4;
  return r;
}

std::u16string Text(EditBoxPart& box) {
  uint32_t capacity = 0;
  const char16_t* text = box.GetTextBuffer(&capacity);
  return text == nullptr ? u"<none>" : std::u16string(text);
}

class EditBoxPartTest : public PartHarness {
 protected:
  // The table is installed only after the base SetUp succeeds, and its positions fix the enum ids
  // above.
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"",      u"%d",        u"5",        u"%04d",  u"%.2f",
                       u"%ld",   u"Temp %d C", u"%999999d", u"%s",    u"%n",
                       u"%d%d",  u"%lld",      u"%*d",      u"%f",
                       u"%u"};
  }

  // Attaches the built box to the recording parent, then clears what the parent recorded, so each
  // test sees only the invalidations and notes its own calls cause; on failure it returns null for
  // the caller's ASSERT.
  EditBoxPart* Box(const EditBoxPartRecord& r) {
    EditBoxPart* box = Adopt(Build<EditBoxPart>(r));
    EXPECT_NE(box, nullptr);
    parent_->Forget();
    return box;
  }
};

// ---- buffers and capacity ----------------------------------------------------------

TEST_F(EditBoxPartTest, BuffersFollowTheCapacity) {
  // A part from the factory alone, with no record, still gets both buffers.
  EditBoxPart* fresh = dynamic_cast<EditBoxPart*>(EditBoxPart_Create());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->textUnits, 33u) << "the factory's part has the default buffers";
  EXPECT_EQ(fresh->workUnits, 49u);
  EXPECT_TRUE(InPool(fresh->text, 5) && InPool(fresh->work, 5));
  Discard(fresh);

  // Capacity 5 gives 6 text units, the capacity plus one for the terminator, and 9 work units.
  EditBoxPart* box = Box(Record(1, EDITBOX_KIND_TEXT, 5));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textUnits, 6u);
  EXPECT_EQ(box->workUnits, 9u);
  uint32_t capacity = 0;
  // The live buffer itself comes back, and the reported size is the capacity, not textUnits.
  EXPECT_EQ(box->GetTextBuffer(&capacity), box->text);
  EXPECT_EQ(capacity, 5u);

  // A capacity no pool request can hold fails like an exhausted pool: nothing changes.
  ASSERT_EQ(box->SetText(u"abc"), 1u);
  char16_t* before = box->text;
  EXPECT_EQ(box->SetCapacity(0xFFFFFFFFu, nullptr), 0u);
  EXPECT_EQ(box->text, before);
  EXPECT_EQ(box->capacity, 5u);
  EXPECT_EQ(Text(*box), u"abc");

  // Capacity 0 holds only the terminator and refuses every character.
  ASSERT_EQ(box->SetCapacity(0, nullptr), 1u);
  EXPECT_EQ(Text(*box), u"");
  // At capacity 0 a typed character is dropped and the text stays empty.
  box->OnChar(u'x', 0);
  EXPECT_EQ(Text(*box), u"");
  Discard(box);
}

TEST_F(EditBoxPartTest, ACallersBufferIsUsedAsItIsAndNeverFreed) {
  // The free sizes taken here must match at the end, which shows the part freed only the buffers
  // it took from the pool.
  const PoolSizes before = FreeSizes();
  EditBoxPart* box = Box(Record(2));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->SetText(u"abcdef"), 1u);
  // Caret 2 lies inside the new capacity of 4, so the check below shows SetCapacity leaves it as
  // it is.
  box->caret = 2;
  // Five units for capacity 4: four characters plus the unit in which the caller puts the
  // terminator; the 'x' fillers show what SetCapacity writes.
  char16_t mine[5] = {u'x', u'x', u'x', u'x', u'x'};
  ASSERT_EQ(box->SetCapacity(4, mine), 1u);
  EXPECT_EQ(box->text, mine);
  EXPECT_EQ(box->callerBuffer, 1);
  EXPECT_EQ(box->caret, 2u) << "the caret stays";
  // The head of the old text, no terminator added: the caller ends the text.
  EXPECT_EQ(std::u16string(mine, 5), u"abcdx");
  // The text is read at most up to the capacity.
  char16_t out[8] = {};
  // mine[4] still holds 'x' and no terminator ends the text, yet only four units come back because
  // reading stops at capacity 4.
  ASSERT_EQ(box->GetText(out, 8), 1u);
  EXPECT_EQ(std::u16string(out), u"abcd");
  // "1234567" is cut to capacity 4, and this time the terminator is written at index 4 over the
  // 'x'.
  EXPECT_EQ(box->SetText(u"1234567"), 1u);
  EXPECT_EQ(std::u16string(mine, 5), std::u16string(u"1234\0", 5));
  // The text already fills all four units, so the character is refused and mine is unchanged.
  box->OnChar(u'9', 0);
  EXPECT_EQ(std::u16string(mine, 5), std::u16string(u"1234\0", 5)) << "full: nothing past it";
  Discard(box);
  // The array still holds the part's last text after Discard, and the pool check below shows
  // nothing was returned to the pool for it.
  EXPECT_EQ(mine[0], u'1') << "the caller's buffer was not freed into the pool";
  ExpectFreeSizes(before, "after destroying a part with a caller's buffer");
}

// A class that keeps three units of room past the capacity, as the input-method part does.
class RoomyEditBox : public EditBoxPart {
 public:
  // Adds three units past the capacity to every buffer the part takes itself; Insert makes the
  // protected InsertChar callable with a chosen extraRoom.
  uint32_t TextAllowance() const override { return 3; }
  bool Insert(char16_t c, uint32_t extraRoom) { return InsertChar(c, extraRoom); }
};

TEST_F(EditBoxPartTest, ASubclassAllowanceSizesOwnBuffersButNotACallers) {
  const PoolSizes before = FreeSizes();
  RoomyEditBox* box = Make<RoomyEditBox>();
  ASSERT_NE(box, nullptr);
  // Capacity 5 plus allowance 3 plus the terminator gives 9 text units.
  ASSERT_EQ(box->SetCapacity(5, nullptr), 1u);
  EXPECT_EQ(box->textUnits, 9u);
  EXPECT_EQ(box->workUnits, 12u);
  // a to e fill the capacity of 5. f, g and h go into the three units of allowance because
  // extraRoom is 3. i and j are refused, since the 9-unit buffer then holds 8 characters and its
  // terminator.
  for (char16_t c : std::u16string(u"abcdefghij")) {
    box->Insert(c, c < u'f' ? 0 : 3);
  }
  EXPECT_EQ(Text(*box), u"abcdefgh") << "five, then three more with the extra room";
  // An extraRoom of 100 is more than the buffer has, and InsertChar returns false rather than
  // write past it.
  EXPECT_FALSE(box->Insert(u'z', 100)) << "never past the buffer, whatever is asked";

  // Copies are sized with the receiver's allowance; they keep the capacity's worth.
  EditBoxPart* plain = Make<EditBoxPart>();
  ASSERT_NE(plain, nullptr);
  // The plain receiver has no allowance, so it gets 6 units and keeps only the capacity's five
  // characters; f, g and h are dropped.
  ASSERT_EQ(box->CopyTo(*plain), 1u);
  EXPECT_EQ(plain->textUnits, 6u);
  EXPECT_EQ(Text(*plain), u"abcde");
  RoomyEditBox* roomy = Make<RoomyEditBox>();
  ASSERT_NE(roomy, nullptr);
  // Assign sizes with the receiving class's allowance, so the roomy part gets 9 units again.
  ASSERT_EQ(roomy->Assign(*plain), 1u);
  EXPECT_EQ(roomy->textUnits, 9u);

  // Six zeroed units for capacity 5. With a caller's buffer the allowance is ignored, so textUnits
  // is 6 and Insert refuses even with extraRoom 3.
  char16_t mine[6] = {};
  ASSERT_EQ(roomy->SetCapacity(5, mine), 1u);
  EXPECT_EQ(roomy->textUnits, 6u) << "a caller's buffer gets no room";
  EXPECT_FALSE(roomy->Insert(u'x', 3)) << "full at the capacity";
  // The five characters come from the copy; the sixth zero is the array's own initialiser, not a
  // terminator that SetCapacity wrote.
  EXPECT_EQ(std::u16string(mine, 6), std::u16string(u"abcde\0", 6));
  // All three parts go back before the pool comparison, including the two that own allowance-sized
  // buffers.
  for (EditBoxPart* p : {static_cast<EditBoxPart*>(box), plain, static_cast<EditBoxPart*>(roomy)}) {
    Discard(p);
  }
  ExpectFreeSizes(before, "after the allowance checks");
}

// ---- text ---------------------------------------------------------------------------

TEST_F(EditBoxPartTest, SetTextCutsAtTheCapacityAndComparesAsStored) {
  // The default capacity from Record is 32.
  EditBoxPart* box = Box(Record(3));
  ASSERT_NE(box, nullptr);
  const std::u16string forty = u"0123456789abcdefghijABCDEFGHIJ0123456789";
  ASSERT_EQ(forty.size(), 40u);
  // 40 characters are cut to 32, the caret moves to the end of the stored text, and the parent
  // gets one redraw.
  EXPECT_EQ(box->SetText(forty.c_str()), 1u);
  EXPECT_EQ(Text(*box), forty.substr(0, 32));
  EXPECT_EQ(box->caret, 32u);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  parent_->Forget();
  // The caret is moved so the second call can show that nothing changes. The 40-character input,
  // once cut, equals the 32 stored characters, so it counts as the same text.
  box->caret = 3;
  EXPECT_EQ(box->SetText(forty.c_str()), 1u);
  EXPECT_TRUE(parent_->invalidations.empty()) << "the same text as stored: no redraw";
  EXPECT_EQ(box->caret, 3u) << "and nothing else either";
  // A null text is refused with 0.
  EXPECT_EQ(box->SetText(nullptr), 0u);
  Discard(box);
}

TEST_F(EditBoxPartTest, GetTextCopiesExactlyTheSizeWhenShort) {
  EditBoxPart* box = Box(Record(4));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->SetText(u"12345"), 1u);
  // The '#' fillers show exactly how many units GetText writes.
  char16_t four[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // A size of 4 is smaller than the five characters plus terminator, so exactly four units are
  // copied and nothing ends them.
  EXPECT_EQ(box->GetText(four, 4), 1u);
  EXPECT_EQ(std::u16string(four, 6), u"1234##") << "no terminator";
  char16_t six[7] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
  // A size of 6 holds "12345" and its terminator; the seventh '#' shows nothing more is written.
  EXPECT_EQ(box->GetText(six, 6), 1u);
  EXPECT_EQ(std::u16string(six, 7), std::u16string(u"12345\0#", 7));
  // Sizes of zero and below still report success; among these calls only a null destination is
  // refused.
  EXPECT_EQ(box->GetText(six, 0), 1u);
  EXPECT_EQ(box->GetText(six, -3), 1u);
  EXPECT_EQ(box->GetText(nullptr, 6), 0u);
  Discard(box);
}

// ---- values ---------------------------------------------------------------------------

TEST_F(EditBoxPartTest, GetValueReadsByKindAndReportsTheChecks) {
  // A signed 16-bit kind with only the minimum check enabled, at 0.
  EditBoxPartRecord r = Record(5, EDITBOX_KIND_I16);
  r.flags |= EDITBOX_FLAG_MIN_CHECK;
  r.minimum = 0;
  EditBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->SetText(u"-5"), 1u);
  uint32_t value = 0;
  // The check result is reported, but the converted value is still written: its low 16 bits read
  // back as -5.
  EXPECT_EQ(box->GetValue(&value), EDITBOX_VALUE_BELOW_MINIMUM);
  EXPECT_EQ(static_cast<int16_t>(value), -5);
  // Empty text reports EMPTY before any conversion, so 77 survives.
  ASSERT_EQ(box->SetText(u""), 1u);
  value = 77;
  EXPECT_EQ(box->GetValue(&value), EDITBOX_VALUE_EMPTY);
  EXPECT_EQ(value, 77u) << "nothing converted: the output keeps its value";

  // Kind 4 compares unsigned: 4000000000 is above a maximum of 7.
  box->valueKind = EDITBOX_KIND_U32;
  box->formatId = kUnsigned;
  box->SetMinimumCheck(0);
  box->SetMaximumCheck(1);
  box->maximum = 7;
  ASSERT_EQ(box->SetText(u"4000000000"), 1u);
  EXPECT_EQ(box->GetValue(&value), EDITBOX_VALUE_ABOVE_MAXIMUM);
  EXPECT_EQ(value, 4000000000u);
  // Beyond 32 bits the reader saturates, so the check still sees it out of range.
  box->valueKind = EDITBOX_KIND_I32;
  box->formatId = kDecimal;
  box->maximum = 1000;
  ASSERT_EQ(box->SetText(u"99999999999"), 1u);
  EXPECT_EQ(box->GetValue(&value), EDITBOX_VALUE_ABOVE_MAXIMUM);

  // For the float kind, value carries the float's bit pattern, which memcpy turns back into a
  // float.
  box->valueKind = EDITBOX_KIND_F32;
  box->formatId = kReal;
  ASSERT_EQ(box->SetText(u"2.5"), 1u);
  EXPECT_EQ(box->GetValue(&value), EDITBOX_VALUE_OK);
  float f = 0;
  std::memcpy(&f, &value, sizeof(f));
  EXPECT_EQ(f, 2.5f);

  // For kinds 0, 6 and 200, GetValue returns 0 and leaves the output untouched.
  for (uint8_t kind : {uint8_t{0}, uint8_t{6}, uint8_t{200}}) {
    box->valueKind = kind;
    value = 11;
    EXPECT_EQ(box->GetValue(&value), 0) << "kind " << int(kind);
    EXPECT_EQ(value, 11u) << "kind " << int(kind);
  }
  Discard(box);
}

TEST_F(EditBoxPartTest, SetValueWritesByKindAndOnlyReportsTheChecks) {
  // The caret is put beyond where the text will end, to show that SetValue does not move it.
  EditBoxPart* box = Box(Record(6, EDITBOX_KIND_U16));
  ASSERT_NE(box, nullptr);
  box->caret = 30;
  // 0x10005 keeps only its low 16 bits, 5, which the default %d writes as "5".
  EXPECT_EQ(box->SetValue(0x10005), EDITBOX_VALUE_OK);
  EXPECT_EQ(Text(*box), u"5") << "the low 16 bits";
  EXPECT_EQ(box->caret, 30u) << "the caret stays, even beyond the end";
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  parent_->Forget();
  // Writing 5 again gives the same text, so the parent gets no redraw.
  EXPECT_EQ(box->SetValue(5), EDITBOX_VALUE_OK);
  EXPECT_TRUE(parent_->invalidations.empty()) << "the same text: no redraw";

  // 15 is above the maximum of 10 and below the minimum of 20, so both checks fail at once.
  box->SetMaximumCheck(1);
  box->SetMinimumCheck(1);
  box->maximum = 10;
  box->minimum = 20;  // both checks fail: 3 wins
  EXPECT_EQ(box->SetValue(15), EDITBOX_VALUE_ABOVE_MAXIMUM);
  EXPECT_EQ(Text(*box), u"15") << "written all the same";

  // 0xFFFB read as a signed 16-bit value is -5, which is below the minimum of 0; the text is
  // written all the same.
  box->valueKind = EDITBOX_KIND_I16;
  box->SetMaximumCheck(0);
  box->minimum = 0;
  EXPECT_EQ(box->SetValue(0xFFFB), EDITBOX_VALUE_BELOW_MINIMUM);
  EXPECT_EQ(Text(*box), u"-5");
  Discard(box);
}

// Each format id is paired with a value kind. Refused pairs must write nothing and must leave
// GetValue's output alone.
TEST_F(EditBoxPartTest, FormatStringsAreCheckedBeforeUse) {
  struct Case {
    uint16_t formatId;
    uint8_t kind;
    uint32_t value;
    std::u16string expected;  // empty: nothing written
  };
  // The float kinds take their value as the float's bit pattern.
  float pi = 3.14159f;
  uint32_t piBits = 0;
  std::memcpy(&piBits, &pi, sizeof(pi));
  // Refused: %s, %n, two conversions, %lld, %*d, a real conversion for an integer kind, an integer
  // conversion for a float kind, and an unknown id. %ld passes for a 32-bit kind. The huge width
  // gives only padding, because the result is cut at capacity 32 before "42" is reached.
  const Case cases[] = {
      {kString, EDITBOX_KIND_I32, 42, u""},
      {kCount, EDITBOX_KIND_I32, 42, u""},
      {kTwoConversions, EDITBOX_KIND_I32, 42, u""},
      {kLongLong, EDITBOX_KIND_I32, 42, u""},
      {kStarWidth, EDITBOX_KIND_I32, 42, u""},
      {kReal, EDITBOX_KIND_I32, 42, u""},     // a real conversion for an integer kind
      {kDecimal, EDITBOX_KIND_F32, piBits, u""},  // and the other way round
      {kUnknownString, EDITBOX_KIND_I32, 42, u""},
      {kZeroPadded, EDITBOX_KIND_I32, 42, u"0042"},
      {kTwoPlaces, EDITBOX_KIND_F32, piBits, u"3.14"},
      {kLongDecimal, EDITBOX_KIND_I32, 42, u"42"},
      {kWithText, EDITBOX_KIND_I32, 42, u"Temp 42 C"},
      {kHugeWidth, EDITBOX_KIND_I32, 42, std::u16string(32, u' ')},
  };
  // The log is cleared so the counts below see only this test's messages.
  log_.Clear();
  for (const Case& c : cases) {
    EditBoxPartRecord r = Record(7, c.kind);
    r.formatId = c.formatId;
    EditBoxPart* box = Box(r);
    ASSERT_NE(box, nullptr);
    // The return value does not matter here; the stored text shows whether the format was used.
    box->SetValue(c.value);
    EXPECT_EQ(Text(*box), c.expected) << "format " << c.formatId;
    if (c.expected.empty()) {
      // Refused for reading too: the output is left alone.
      ASSERT_EQ(box->SetText(u"12"), 1u);
      uint32_t value = 99;
      box->GetValue(&value);
      EXPECT_EQ(value, 99u) << "format " << c.formatId;
    }
    Discard(box);
  }
  // Each refused string id is reported once, not on every use: "%n" was refused for
  // writing and for reading above.
  EXPECT_EQ(log_.CountContaining("format string 9 refused"), 1u);
  EditBoxPartRecord r = Record(8, EDITBOX_KIND_I32);
  r.formatId = kCount;
  EditBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  // A new part using the same refused id, twice more, adds no message, so the record of reported
  // ids spans parts.
  box->SetValue(1);
  box->SetValue(2);
  EXPECT_EQ(log_.CountContaining("format string 9 refused"), 1u);
  Discard(box);
}

// ---- the redraw rule -------------------------------------------------------------------

TEST_F(EditBoxPartTest, TheRedrawModeFollowsTheColourAfterTheChange) {
  // Sequence: mode to 0xFFFF, back to 0, 0 again, then a colour change, then the mode both ways
  // once more.
  EditBoxPart* box = Box(Record(9));
  ASSERT_NE(box, nullptr);
  box->SetBackgroundMode(0xFFFF);
  box->SetBackgroundMode(0);
  box->SetBackgroundMode(0);  // no change: nothing
  box->SetBackgroundColor(0xFFFFFFFFu);
  box->SetBackgroundMode(0xFFFF);
  box->SetBackgroundMode(0);
  // The repeated mode 0 adds nothing, which leaves five entries. With background colour 2,
  // returning to mode 0 redraws only the foreground; once the colour is 0xFFFFFFFF, the same
  // change redraws in full.
  ASSERT_EQ(parent_->invalidations.size(), 5u);
  const uint16_t expected[] = {INVALIDATE_FULL, INVALIDATE_FOREGROUND, INVALIDATE_FULL,
                               INVALIDATE_FULL, INVALIDATE_FULL};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(parent_->invalidations[i].mode, expected[i]) << "change " << i;
    // Each entry covers the whole box from Record: 2,3,41,14.
    EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[i].rect), "2,3,41,14");
  }
  parent_->Forget();
  // The option setters only store.
  box->SetNoDigits(1);
  box->SetMaximumCheck(1);
  box->SetMaximum(5);
  EXPECT_TRUE(parent_->invalidations.empty());
  EXPECT_EQ(box->GetNoDigits(), 1);
  // Password mode and grouping do redraw, but the repeated password call changes nothing, which
  // makes two entries in all.
  box->SetPasswordMode(1);
  box->SetPasswordMode(1);
  box->SetGrouping(1);
  EXPECT_EQ(parent_->invalidations.size(), 2u);
  Discard(box);
}

// A copied layout with a new surface colour is not taken, and nothing is redrawn. The box's own
// layout, changed in place and handed back, is taken and redrawn once.
TEST_F(EditBoxPartTest, SetTextStyleIgnoresASurfaceColourButTakesItsOwnLayout) {
  EditBoxPart* box = Box(Record(10));
  ASSERT_NE(box, nullptr);
  TextLayout copy = *box->GetTextStyle();
  copy.surfaceTextColor = 9;
  box->SetTextStyle(&copy);
  EXPECT_TRUE(parent_->invalidations.empty());
  EXPECT_EQ(box->textLayout.surfaceTextColor, 0u);
  box->GetTextStyle()->surfaceTextColor = 9;
  box->SetTextStyle(box->GetTextStyle());
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(box->textLayout.surfaceTextColor, 9u);
  Discard(box);
}

// 2, 3 and 4 are the normal, focused and disabled colours from Record. Disabled beats focused, and
// background mode 0xFFFF overrides all three.
TEST_F(EditBoxPartTest, CurrentBackgroundColourByState) {
  EditBoxPart* box = Box(Record(11));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetCurrentBackgroundColor(), 2u);
  box->SetFocusFlag(1);
  EXPECT_EQ(box->GetCurrentBackgroundColor(), 3u);
  box->SetEnabled(0);
  EXPECT_EQ(box->GetCurrentBackgroundColor(), 4u) << "disabled wins over focused";
  box->SetBackgroundMode(0xFFFF);
  EXPECT_EQ(box->GetCurrentBackgroundColor(), 0xFFFFFFFFu);
  Discard(box);
}

// ---- the filter ----------------------------------------------------------------------

TEST_F(EditBoxPartTest, TheFilterByKindFlagsAndAcceptedCharacters) {
  // Each case builds an empty box, types one character and checks whether it became the whole
  // text.
  struct Case {
    uint8_t kind;
    uint32_t flags;
    uint16_t acceptedId;
    char16_t c;
    bool accepted;
  };
  // The accepted list kFive ("5") lets '5' through despite the no-digits flag. é passes the
  // no-wide flag. DEL passes the no-symbols flag. Signed kinds take '-', unsigned ones do not,
  // floats take '.', a fullwidth digit is refused, and kind 9 takes anything here.
  const Case cases[] = {
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_DIGITS, kNoChars, u'5', false},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_DIGITS, kFive, u'5', true},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_WIDE, kNoChars, u'\u3042', false},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_WIDE, kNoChars, u'\u00e9', true},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_LOWER, kNoChars, u'q', false},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_UPPER, kNoChars, u'Q', false},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_SYMBOLS, kNoChars, u'~', false},
      {EDITBOX_KIND_TEXT, EDITBOX_FLAG_NO_SYMBOLS, kNoChars, u'\x7f', true},
      {EDITBOX_KIND_TEXT, 0x3E0000, kNoChars, u'\x01', true},  // control characters pass
      {EDITBOX_KIND_I16, 0, kNoChars, u'-', true},
      {EDITBOX_KIND_U32, 0, kNoChars, u'-', false},
      {EDITBOX_KIND_F32, 0, kNoChars, u'.', true},
      {EDITBOX_KIND_I32, 0, kNoChars, u'\uff15', false},  // a wide digit is no digit
      {9, 0, kNoChars, u'\u3042', true},
  };
  for (const Case& c : cases) {
    EditBoxPartRecord r = Record(12, c.kind);
    r.flags |= c.flags;
    r.acceptedCharsId = c.acceptedId;
    EditBoxPart* box = Box(r);
    ASSERT_NE(box, nullptr);
    // The second argument is 0 throughout this file.
    box->OnChar(c.c, 0);
    EXPECT_EQ(Text(*box), c.accepted ? std::u16string(1, c.c) : u"")
        << "kind " << int(c.kind) << " character " << int(c.c);
    Discard(box);
  }
}

TEST_F(EditBoxPartTest, SignsAreCheckedAsCharactersNotAsNumbersAndAFullBoxRefuses) {
  // A signed 16-bit kind with room for only 3 characters.
  EditBoxPart* box = Box(Record(13, EDITBOX_KIND_I16, 3));
  ASSERT_NE(box, nullptr);
  // Both '-' characters are accepted, since each character is checked alone and not whether the
  // text still parses as a number.
  box->OnChar(u'-', 0);
  box->OnChar(u'-', 0);
  EXPECT_EQ(Text(*box), u"--");
  box->OnChar(u'1', 0);
  // Forgetting here leaves only what the refused fourth character causes, and that should be
  // nothing.
  parent_->Forget();
  box->OnChar(u'2', 0);
  EXPECT_EQ(Text(*box), u"--1");
  EXPECT_TRUE(parent_->invalidations.empty()) << "a full box refuses silently";
  EXPECT_TRUE(parent_->notes.empty());
  Discard(box);
}

// ---- records and copies ---------------------------------------------------------------

TEST_F(EditBoxPartTest, RecordsAreReadAndWrittenFieldByField) {
  // Every field gets a distinct value so that reading back can tell them apart; the minimum is
  // stored as an unsigned 32-bit field.
  EditBoxPartRecord r = Record(14, EDITBOX_KIND_I32, 7);
  r.textLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.fontId = 0;
  r.borderStyle = 3;
  r.maximum = 100;
  r.minimum = 0xFFFFFFF0u;
  r.backgroundMode = 0xFFFF;
  r.caretStyle = 2;
  r.acceptedCharsId = kFive;
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{1, 2, 0xABCDEF};
  // Built but not adopted, so no parent records anything for it.
  EditBoxPart* box = Build<EditBoxPart>(r);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->capacity, 7u);
  // Capacity 7 plus the terminator gives 8 text units.
  EXPECT_EQ(box->textUnits, 8u);
  EXPECT_EQ(box->scroll.startDelay, 100u);
  EXPECT_EQ(box->blink.color, 0xABCDEFu);
  EXPECT_EQ(box->acceptedCharsId, kFive);

  // Fields preset here must survive GetAttributes: the accepted-characters id, the scroll step and
  // the blink colour come back as they were, so expected copies them.
  EditBoxPartRecord out{};
  out.acceptedCharsId = 77;
  out.scroll.step = 9;
  out.blink.color = 0x55;
  box->GetAttributes(&out);
  EditBoxPartRecord expected = r;
  expected.acceptedCharsId = 77;
  expected.scroll = out.scroll;
  expected.blink = out.blink;
  EXPECT_EQ(out.scroll.step, 9);
  EXPECT_EQ(out.blink.color, 0x55u);
  EXPECT_EQ(out.formatId, expected.formatId);
  EXPECT_EQ(testsupport::DescribeLayout(out.textLayout),
            testsupport::DescribeLayout(expected.textLayout));
  EXPECT_EQ(out.borderStyle, 3);
  EXPECT_EQ(out.backgroundColor, 2u);
  EXPECT_EQ(out.focusBackgroundColor, 3u);
  EXPECT_EQ(out.disabledBackgroundColor, 4u);
  EXPECT_EQ(out.valueKind, EDITBOX_KIND_I32);
  EXPECT_EQ(out.capacity, 7u);
  EXPECT_EQ(out.maximum, 100u);
  EXPECT_EQ(out.minimum, 0xFFFFFFF0u);
  EXPECT_EQ(out.backgroundMode, 0xFFFF);
  EXPECT_EQ(out.caretStyle, 2);
  EXPECT_EQ(out.acceptedCharsId, 77) << "left as it was";
  Discard(box);

  // A refused record leaves nothing in the pool, the factory's buffers included.
  const PoolSizes before = FreeSizes();
  EditBoxPartRecord high = Record(15);
  high.layer = 17;
  // A layer above 16 makes the build fail, and the pool must be back to its earlier free sizes.
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(EditBoxPartTest, ConstructorValuesAndRoundTrip) {
  // Every constructor field is folded into one string, so the defaults compare in a single check.
  ExpectConstructorValues<EditBoxPart>(
      +[]() -> GuiObject* { return EngineNew<EditBoxPart>(5, 0); },
      [](const EditBoxPart& p) {
        return testsupport::DescribePart(p) + " layout=" +
               testsupport::DescribeLayout(p.textLayout) +
               " ids=" + std::to_string(p.formatId) + "," + std::to_string(p.fontId) + "," +
               std::to_string(p.acceptedCharsId) + " colours=" +
               std::to_string(p.backgroundColor) + "," + std::to_string(p.focusBackgroundColor) +
               "," + std::to_string(p.disabledBackgroundColor) +
               " cap=" + std::to_string(p.capacity) + " range=" + std::to_string(p.minimum) +
               "," + std::to_string(p.maximum) +
               " buffers=" + std::to_string(p.text != nullptr) + std::to_string(p.work != nullptr) +
               "," + std::to_string(p.textUnits) + "," + std::to_string(p.workUnits) +
               " caret=" + std::to_string(p.caret) + " caller=" + std::to_string(p.callerBuffer) +
               " kind=" + std::to_string(p.valueKind) + " mode=" +
               std::to_string(p.backgroundMode) + " border=" + std::to_string(p.borderStyle) +
               " caretStyle=" + std::to_string(p.caretStyle);
      });

  // 13 units: capacity 12 plus the terminator, enough for "hello world" and its end.
  char16_t callers[13] = {};
  RoundTripSteps<EditBoxPart> steps;
  steps.adopt = true;
  steps.configure = [&callers](EditBoxPart& p) {
    p.id = 21;
    testsupport::Place(p, 2, 3, 40, 12, kShown);
    p.layer = 1;
    // The source uses a caller's buffer, so the comparison can show how each kind of copy treats
    // callerBuffer.
    ASSERT_EQ(p.SetCapacity(12, callers), 1u);
    ASSERT_EQ(p.SetText(u"hello world"), 1u);
    p.caret = 4;
    p.formatId = 3;
    p.fontId = 1;
    p.acceptedCharsId = 2;
    p.textLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    p.backgroundColor = 5;
    p.focusBackgroundColor = 6;
    p.disabledBackgroundColor = 7;
    p.maximum = 8;
    p.minimum = 9;
    p.valueKind = EDITBOX_KIND_U16;
    p.backgroundMode = 0xFFFF;
    p.borderStyle = 2;
    p.caretStyle = 2;
    // 8 units move "scratch" with its terminator, so the work buffer's contents can be checked in
    // each copy.
    std::memcpy(p.work, u"scratch", 8 * sizeof(char16_t));
  };
  steps.compare = [](const EditBoxPart& from, const EditBoxPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.formatId, from.formatId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(to.acceptedCharsId, from.acceptedCharsId) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.textLayout),
              testsupport::DescribeLayout(from.textLayout))
        << stage;
    EXPECT_EQ(to.backgroundColor, from.backgroundColor) << stage;
    EXPECT_EQ(to.focusBackgroundColor, from.focusBackgroundColor) << stage;
    EXPECT_EQ(to.disabledBackgroundColor, from.disabledBackgroundColor) << stage;
    EXPECT_EQ(to.capacity, from.capacity) << stage;
    EXPECT_EQ(to.maximum, from.maximum) << stage;
    EXPECT_EQ(to.minimum, from.minimum) << stage;
    EXPECT_EQ(to.valueKind, from.valueKind) << stage;
    EXPECT_EQ(to.backgroundMode, from.backgroundMode) << stage;
    EXPECT_EQ(to.borderStyle, from.borderStyle) << stage;
    EXPECT_EQ(to.caretStyle, from.caretStyle) << stage;
    EXPECT_EQ(to.caret, from.caret) << stage;
    EXPECT_EQ(std::u16string(to.text), u"hello world") << stage;
    EXPECT_EQ(std::u16string(to.work), u"scratch") << stage;
    // Each copy gets its own buffer and never the source's array.
    EXPECT_NE(to.text, from.text) << stage;
    // CopyTo targets take their buffers from pool 8 and keep the flag; Assign targets take pool 5
    // and clear it.
    if (std::string(stage) == "CopyTo") {
      EXPECT_EQ(to.callerBuffer, 1) << "CopyTo writes the flag: it goes on the wire";
      EXPECT_TRUE(InPool(to.text, 8) && InPool(to.work, 8));
    } else {
      EXPECT_EQ(to.callerBuffer, 0) << "Assign never takes it";
      EXPECT_TRUE(InPool(to.text, 5) && InPool(to.work, 5));
    }
  };
  // Records are released through the edit box entry in the type table.
  steps.release = PartTypeFind(TYPE_EDIT_BOX_PART)->releaseRecord;
  steps.readTarget = [](const EditBoxPart& target) {
    EXPECT_EQ(std::u16string(target.text), u"hello world");
    // The target read back holds 13 units: capacity 12 plus one.
    EXPECT_EQ(target.textUnits, 13u);
  };
  RoundTrip(steps);
}

TEST_F(EditBoxPartTest, AnUpdateRecordWithALongTextAndAFarCaretIsReadSafely) {
  // The receiving box has a capacity of 4 and holds "ab".
  EditBoxPart* box = Box(Record(16, EDITBOX_KIND_TEXT, 4));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->SetText(u"ab"), 1u);
  // A peer's record: capacity 3, but a buffer holding more and a caret far beyond.
  EditBoxPart* record = EngineNew<EditBoxPart>(8, 0);
  ASSERT_NE(record, nullptr);
  record->SetPool(8, 0);
  ASSERT_EQ(record->SetCapacity(10, nullptr), 1u);
  std::memcpy(record->text, u"abcdefgh", 9 * sizeof(char16_t));
  record->capacity = 3;
  record->caret = 4000;
  // Only the capacity's worth is taken: "abc" in capacity 3 plus 1 units, while the caret is
  // copied unchanged.
  ASSERT_EQ(box->Assign(*record), 1u);
  EXPECT_EQ(Text(*box), u"abc");
  EXPECT_EQ(box->textUnits, 4u);
  // A caret beyond the end is counted from where it stands, one step a unit past the
  // end, and nothing past the end is read.
  uint16_t index = 0;
  box->GetCaretIndex(&index);
  EXPECT_EQ(index, 4000);
  EXPECT_EQ(box->caret, 4000u) << "the value stays as received";
  box->OnChar(u'x', 0);
  EXPECT_EQ(Text(*box), u"abc") << "full";
  // Left moves the caret back one unit, from 4000 to 3999.
  box->KeyDown(EDITBOX_KEY_LEFT, 0);
  EXPECT_EQ(box->caret, 3999u);
  // The record is released as a record, not discarded as an adopted part.
  EditBoxPart_ReleaseRecord(record);

  // A capacity no pool can hold: no buffers, and a part without text refuses politely.
  EditBoxPart* huge = EngineNew<EditBoxPart>(8, 0);
  ASSERT_NE(huge, nullptr);
  huge->SetPool(8, 0);
  ASSERT_EQ(huge->SetCapacity(2, nullptr), 1u);
  huge->capacity = 0xFFFFFFFFu;
  ASSERT_EQ(box->Assign(*huge), 1u);
  EXPECT_EQ(box->text, nullptr);
  EXPECT_EQ(box->work, nullptr);
  // Without buffers, SetText and GetText report 0, and typing or backspace changes nothing.
  EXPECT_EQ(box->SetText(u"a"), 0u);
  box->OnChar(u'a', 0);
  box->KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  char16_t out[4] = {};
  EXPECT_EQ(box->GetText(out, 4), 0u);
  EditBoxPart_ReleaseRecord(huge);
  Discard(box);
}

TEST_F(EditBoxPartTest, CopiesGoOnlyToEditBoxes) {
  EditBoxPart* box = Box(Record(17));
  ASSERT_NE(box, nullptr);
  // A blank part from a bare header is the target of a different type.
  ObjectRecordHeader h{};
  h.type = TYPE_BLANK_PART;
  h.id = 55;
  GuiObject* blank = BuildObject(h);
  ASSERT_NE(blank, nullptr);
  // Both directions return 0, and the box keeps its own id.
  EXPECT_EQ(box->CopyTo(*blank), 0u);
  EXPECT_EQ(box->Assign(*blank), 0u);
  EXPECT_EQ(box->id, 17);
  GuiObject_Free(blank);
  Discard(box);
}

}  // namespace
