// ImeEditPart: romaji composition decisions against the port's lookup and made-up
// ones; then the part: composition and overwrite in its text, room for pending letters,
// the option setters, the host caret (asked for when focused, withdrawn when hidden,
// destroyed or drawn while the focus is elsewhere), its record and its copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/parts/ime_composition.h"
#include "engine/parts/ime_edit_part.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_misc.h"
#include "engine/port/port_services.h"
#include "tests/support/part_harness.h"

namespace {

// ---- composition decisions ------------------------------------------------------------

constexpr char16_t kSmallTsu = 0xFF6F;
// Expected units of composed text, named by the syllable the assertions treat them as; the tests
// only compare them for equality.
constexpr char16_t kHa = 0xFF8A;
constexpr char16_t kDakuten = 0xFF9E;
constexpr char16_t kBi = 0xFF8B;
constexpr char16_t kSmallYa = 0xFF6C;

// Copies a zero-terminated unit array up to its first zero, so a zero-filled pending buffer
// compares equal to u"".
std::u16string Units(const char16_t* text) { return std::u16string(text); }

using Action = ImeComposeStep::Action;

// Traces B, B, A. The four box values act as caret, text length, capacity and overwrite flag, as
// the case names in CarriedLetterOnlyWhereItFits show.
TEST(ImeComposeTest, BbaFollowsTheWorkedExample) {
  ImePending pending;
  ImeComposeContext box{0, 0, 32, false};

  // A lone B begins a syllable but completes none, so the composer only holds it; the caller still
  // puts the raw letter in the text.
  ImeComposeStep step = ImeCompose(&pending, u'B', box, &PortRomajiLookup);
  EXPECT_EQ(step.action, Action::kPending);
  EXPECT_EQ(Units(pending.letters), u"B");

  box = {1, 1, 32, false};  // the B stands in the text
  // BB doubles. eraseBefore 1 removes the first B already in the text, small tsu plus B go in, and
  // the second B stays pending so the next vowel can complete BA.
  step = ImeCompose(&pending, u'B', box, &PortRomajiLookup);
  EXPECT_EQ(step.action, Action::kReplace);
  EXPECT_EQ(step.eraseBefore, 1);
  EXPECT_EQ(step.deleteAt, 0);
  EXPECT_EQ(Units(step.insert), (std::u16string{kSmallTsu, u'B'}));
  EXPECT_EQ(Units(pending.letters), u"B");

  box = {2, 2, 32, false};  // small tsu, B
  // BA completes. Only the carried B is erased; the small tsu before it stays, HA plus dakuten are
  // inserted and nothing remains pending.
  step = ImeCompose(&pending, u'A', box, &PortRomajiLookup);
  EXPECT_EQ(step.action, Action::kReplace);
  EXPECT_EQ(step.eraseBefore, 1);
  EXPECT_EQ(Units(step.insert), (std::u16string{kHa, kDakuten}));
  EXPECT_EQ(pending.Count(), 0);
}

// Three-letter syllable: b and y are both held, then a completes BYA. Both letters are erased
// (eraseBefore 2) and three units replace them.
TEST(ImeComposeTest, ThreeLetterSyllablesAndLettersThatBeginNothing) {
  ImePending pending;
  const ImeComposeContext box{0, 0, 32, false};
  EXPECT_EQ(ImeCompose(&pending, u'b', box, &PortRomajiLookup).action, Action::kPending);
  EXPECT_EQ(ImeCompose(&pending, u'y', box, &PortRomajiLookup).action, Action::kPending);
  EXPECT_EQ(Units(pending.letters), u"by");
  const ImeComposeStep step = ImeCompose(&pending, u'a', box, &PortRomajiLookup);
  EXPECT_EQ(step.action, Action::kReplace);
  EXPECT_EQ(step.eraseBefore, 2);
  EXPECT_EQ(Units(step.insert), (std::u16string{kBi, kDakuten, kSmallYa}));
  EXPECT_EQ(pending.Count(), 0);

  // Q begins no entry; after a pending K the letters stay in the text as typed.
  EXPECT_EQ(ImeCompose(&pending, u'q', box, &PortRomajiLookup).action, Action::kOrdinary);
  // q starts no entry, so it is an ordinary character and nothing is held.
  EXPECT_EQ(pending.Count(), 0);
  EXPECT_EQ(ImeCompose(&pending, u'k', box, &PortRomajiLookup).action, Action::kPending);
  // KQ begins no entry either: the pending k is dropped from the pending buffer but left in the
  // text as typed.
  EXPECT_EQ(ImeCompose(&pending, u'q', box, &PortRomajiLookup).action, Action::kOrdinary);
  EXPECT_EQ(pending.Count(), 0);
}

TEST(ImeComposeTest, CarriedLetterOnlyWhereItFits) {
  // carried says whether the pending B is re-inserted after the small tsu and kept pending;
  // deleteAt is the overwrite deletion the step asks for.
  struct Case {
    const char* name;
    ImeComposeContext box;
    bool carried;
    uint16_t deleteAt;
  };
  // Pending B in the text; the second B completes BB (small tsu + the carried B).
  const Case cases[] = {
      {"room", {3, 3, 8, false}, true, 0},
      {"caret at the capacity", {8, 8, 8, false}, false, 0},
      {"insert, text full", {3, 8, 8, false}, false, 0},
      {"overwrite, text full, caret inside", {3, 8, 8, true}, true, 1},
      {"overwrite, caret at the capacity", {8, 9, 8, true}, false, 1},
  };
  // Each case starts with B already pending, written straight into the buffer. In every case here
  // deleteAt is 0 when inserting and 1 when overwriting, the one small tsu unit. The carried B is
  // dropped when the caret is at the capacity or an inserted text is full (8 of 8), since only
  // erasing the pending B frees room, and that room goes to the small tsu.
  for (const Case& c : cases) {
    ImePending pending;
    pending.letters[0] = u'B';
    const ImeComposeStep step = ImeCompose(&pending, u'B', c.box, &PortRomajiLookup);
    ASSERT_EQ(step.action, Action::kReplace) << c.name;
    EXPECT_EQ(step.eraseBefore, 1) << c.name;
    EXPECT_EQ(step.deleteAt, c.deleteAt) << c.name;
    const std::u16string insert =
        c.carried ? std::u16string{kSmallTsu, u'B'} : std::u16string{kSmallTsu};
    EXPECT_EQ(Units(step.insert), insert) << c.name;
    // carriedAt gives the carried letter's index within insert, here 1 right after the small tsu,
    // or -1 when none was carried.
    EXPECT_EQ(step.carriedAt, c.carried ? 1 : -1) << c.name;
    EXPECT_EQ(Units(pending.letters), c.carried ? u"B" : u"") << c.name;
  }
}

// Overwrite with BY pending, caret 2 in a text of 5. Both letters are erased, and deleteAt 3
// matches the three units of BYA that will cover the following characters.
TEST(ImeComposeTest, OverwriteDeletesWhatTheReplacementCovers) {
  ImePending pending;
  pending.letters[0] = u'B';
  pending.letters[1] = u'Y';
  const ImeComposeStep step = ImeCompose(&pending, u'A', {2, 5, 8, true}, &PortRomajiLookup);
  EXPECT_EQ(step.eraseBefore, 2);
  EXPECT_EQ(step.deleteAt, 3);
}

// Made-up lookups: what a host binding may answer.
char16_t g_replacement[8] = {};
// The answer FakeLookup gives to every query.
uint16_t g_answer = 0;
// Each letter sequence the composer asks about, in order.
std::vector<std::u16string> g_asked;

// Hands back g_replacement only for a complete answer whose replacement is non-empty, and null
// otherwise. This lets a test give a complete answer that carries no text.
uint16_t FakeLookup(const char16_t* letters, const char16_t** result) {
  g_asked.emplace_back(letters);
  *result = g_answer == ROMAJI_COMPLETE && g_replacement[0] != 0 ? g_replacement : nullptr;
  return g_answer;
}

TEST(ImeComposeTest, OddLookupsNeverGrowThePendingLettersOrTheReplacement) {
  g_asked.clear();
  // Every query now asks for more letters, so nothing ever completes.
  g_answer = ROMAJI_NEEDS_THIRD;
  ImePending pending;
  const ImeComposeContext box{0, 0, 32, false};
  EXPECT_EQ(ImeCompose(&pending, u'a', box, &FakeLookup).action, Action::kPending);
  EXPECT_EQ(ImeCompose(&pending, u'b', box, &FakeLookup).action, Action::kPending);
  // A third letter that still asks for more counts as no entry.
  EXPECT_EQ(ImeCompose(&pending, u'c', box, &FakeLookup).action, Action::kOrdinary);
  // The refused third letter also clears a and b from the pending buffer.
  EXPECT_EQ(pending.Count(), 0);
  // Each query sends the whole pending sequence plus the new letter, and the sequence stops at
  // three.
  EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"a", u"ab", u"abc"}));

  // A complete answer without a replacement is no entry either.
  g_answer = ROMAJI_COMPLETE;
  // With the first unit zero, FakeLookup answers complete but returns a null replacement.
  g_replacement[0] = 0;
  EXPECT_EQ(ImeCompose(&pending, u'a', box, &FakeLookup).action, Action::kOrdinary);
  EXPECT_EQ(pending.Count(), 0);

  // Only three units of a long replacement are inserted.
  const char16_t longer[] = {0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0};
  // Copies five units and the terminator into the eight-unit buffer.
  std::copy(std::begin(longer), std::end(longer), g_replacement);
  // An overwrite box with plenty of room, so the cut to three units comes from the composer, not
  // from capacity. deleteAt follows the three units actually inserted.
  const ImeComposeStep step = ImeCompose(&pending, u'a', {0, 0, 32, true}, &FakeLookup);
  EXPECT_EQ(Units(step.insert), (std::u16string{0x30A2, 0x30A4, 0x30A6}));
  EXPECT_EQ(step.deleteAt, 3);

  // Without a lookup, or for a 0 character, nothing is composed.
  pending.letters[0] = u'k';
  // k is written straight into the pending buffer to show it is cleared even when there is no
  // lookup.
  EXPECT_EQ(ImeCompose(&pending, u'a', box, nullptr).action, Action::kOrdinary);
  EXPECT_EQ(pending.Count(), 0);
  // A zero character is ordinary and makes no query.
  EXPECT_EQ(ImeCompose(&pending, 0, box, &FakeLookup).action, Action::kOrdinary);
}

// ---- the part ---------------------------------------------------------------------------------

using testsupport::PartHarness;

constexpr uint16_t kImeId = 21;
// Flags every part in this file is built with so it draws and shows text.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// A distinctive colour that tells the drawing caret call apart from the request call, which passes
// 0.
constexpr uint32_t kCaretColour = 0x123456;
constexpr char16_t kKa = 0xFF76;
constexpr char16_t kKi = 0xFF77;

// Defaults to composing with capacity 32, the same capacity the factory gives.
ImeEditPartRecord Record(uint32_t options = IME_FLAG_COMPOSE, uint32_t capacity = 32) {
  ImeEditPartRecord r{};
  r.type = TYPE_IME_EDIT_PART;
  r.id = kImeId;
  r.width = 60;
  r.height = 16;
  r.flags = kShown | options;
  r.layer = 1;
  r.textLayout.textColor = 5;
  r.backgroundColor = 1;
  r.focusBackgroundColor = 2;
  r.disabledBackgroundColor = 3;
  r.capacity = capacity;
  r.caretStyle = EDITBOX_CARET_EDIT;
  r.caretColor = kCaretColour;
  return r;
}

// One call to the host caret service; the defaulted == lets whole call lists be compared.
struct CaretCall {
  uint16_t kind = 0;
  uint32_t value = 0;
  bool operator==(const CaretCall&) const = default;
};
std::vector<CaretCall> g_carets;

// Bound as the SVC_DRAW_CARET host service in SetUp. It records only kind and value, ignores the
// target and geometry, and reports 1.
int32_t RecordCaret(DrawTarget* /*dc*/, uint16_t kind, uint32_t value, int16_t /*x*/,
                    int16_t /*y*/, uint16_t /*width*/, uint16_t /*height*/) {
  g_carets.push_back(CaretCall{kind, value});
  return 1;
}

std::vector<uint16_t> CaretKinds() {
  std::vector<uint16_t> kinds;
  for (const CaretCall& c : g_carets) {
    kinds.push_back(c.kind);
  }
  return kinds;
}

class ImeEditPartTest : public PartHarness {
 protected:
  // Caret calls left from earlier tests are dropped before the binding is installed; the binding
  // must succeed or the caret tests mean nothing.
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    g_carets.clear();
    ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_CARET, reinterpret_cast<PortServiceFn>(
                                                              &RecordCaret)));
  }
  // The binding is removed before the harness tears down, so no later call reaches RecordCaret.
  void TearDown() override {
    PortServiceSetHostBinding(SVC_DRAW_CARET, nullptr);
    PartHarness::TearDown();
  }

  // Parent notifications and caret calls made while building and adopting are thrown away, so each
  // test sees only what it causes.
  ImeEditPart* Ime(const ImeEditPartRecord& r) {
    ImeEditPart* part = Adopt(Build<ImeEditPart>(r));
    parent_->Forget();
    g_carets.clear();
    return part;
  }

  // Feeds each unit to OnChar, always with 0 as the second argument.
  static void Type(ImeEditPart& part, const std::u16string& letters) {
    for (char16_t c : letters) {
      part.OnChar(c, 0);
    }
  }

  // Draws on layer 1, the layer Record gives, onto a cleared canvas, so the caret calls come only
  // from this draw.
  void Paint(ImeEditPart& part) {
    canvas_.canvas->currentLayer = 1;
    canvas_.Clear();
    part.DrawContents(canvas_.canvas);
  }
};

// A part without a text buffer reads as empty.
std::u16string Text(const ImeEditPart& part) {
  return part.text != nullptr ? std::u16string(part.text) : std::u16string();
}

TEST_F(ImeEditPartTest, ComposesSyllablesAsTheyAreTyped) {
  ImeEditPart* part = Ime(Record());
  ASSERT_NE(part, nullptr);
  struct Step {
    char16_t key;
    std::u16string text;
    std::u16string pending;
  };
  const Step steps[] = {
      {u'B', u"B", u"B"},
      {u'B', {kSmallTsu, u'B'}, u"B"},
      {u'A', {kSmallTsu, kHa, kDakuten}, u""},
  };
  // After every key the caret stands at the end of the text, so it equals the text length.
  for (const Step& s : steps) {
    part->OnChar(s.key, 0);
    EXPECT_EQ(Text(*part), s.text) << char(s.key);
    EXPECT_EQ(Units(part->pending.letters), s.pending) << char(s.key);
    EXPECT_EQ(part->caret, s.text.size()) << char(s.key);
  }
  Discard(part);
}

TEST_F(ImeEditPartTest, OverwriteReplacesTheCharacterAtTheCaret) {
  ImeEditPart* part = Ime(Record(IME_FLAG_OVERWRITE));
  ASSERT_NE(part, nullptr);
  // With overwrite, X replaces b at index 1 and the caret moves past it to 2.
  ASSERT_EQ(part->SetText(u"abc"), 1u);
  part->SetCaretIndex(1);
  part->OnChar(u'X', 0);
  EXPECT_EQ(Text(*part), u"aXc");
  EXPECT_EQ(part->caret, 2u);
  // A character the filter refuses takes nothing away.
  part->SetNoDigits(1);
  part->OnChar(u'5', 0);
  EXPECT_EQ(Text(*part), u"aXc");
  // At the end it appends.
  part->SetCaretIndex(3);
  part->OnChar(u'Y', 0);
  EXPECT_EQ(Text(*part), u"aXcY");
  Discard(part);
}

TEST_F(ImeEditPartTest, OverwriteWithCompositionReplacesOneCharacterPerSyllable) {
  ImeEditPart* part = Ime(Record(IME_FLAG_OVERWRITE | IME_FLAG_COMPOSE));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"abcd"), 1u);
  part->SetCaretIndex(1);
  // After the caret there are b, c, d; the pending k pushes them right instead of replacing b.
  part->OnChar(u'k', 0);  // pending letters are inserted, not overwritten
  EXPECT_EQ(Text(*part), u"akbcd");
  // KA erases the k and, in overwrite, takes b's place, so c and d stay and the caret ends at 2.
  part->OnChar(u'a', 0);
  EXPECT_EQ(Text(*part), (std::u16string{u'a', kKa, u'c', u'd'}));
  EXPECT_EQ(part->caret, 2u);
  Discard(part);
}

TEST_F(ImeEditPartTest, LettersThatBeginNoSyllableAndKeysOverPendingLetters) {
  ImeEditPart* part = Ime(Record());
  ASSERT_NE(part, nullptr);
  Type(*part, u"q");
  EXPECT_EQ(Text(*part), u"q");
  EXPECT_EQ(part->pending.Count(), 0);

  // Backspace with two pending letters: one letter and one character go.
  Type(*part, u"by");
  EXPECT_EQ(Units(part->pending.letters), u"by");
  // Backspace removes y from both the text and the pending letters, and the parent still gets one
  // key notification.
  part->KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  EXPECT_EQ(Text(*part), u"qb");
  EXPECT_EQ(Units(part->pending.letters), u"b");
  EXPECT_EQ(parent_->Count(NOTIFY_KEY_DOWN), 1);

  // Right at the end keeps them; Left ends the syllable.
  part->KeyDown(EDITBOX_KEY_RIGHT, 0);
  EXPECT_EQ(Units(part->pending.letters), u"b");
  // Left moves the caret from 2 to 1 and drops the pending b; the letter stays in the text.
  part->KeyDown(EDITBOX_KEY_LEFT, 0);
  EXPECT_EQ(part->pending.Count(), 0);
  EXPECT_EQ(part->caret, 1u);
  // Right away from the end ends a new one too.
  Type(*part, u"k");
  EXPECT_EQ(Text(*part), u"qkb");
  part->KeyDown(EDITBOX_KEY_RIGHT, 0);
  EXPECT_EQ(part->pending.Count(), 0);
  Discard(part);
}

// With capacity 5, "abcd" plus the pending k and y makes 6 units. They fit only because the buffer
// holds IME_PENDING_MAX extra units beyond the capacity.
TEST_F(ImeEditPartTest, PendingLettersUseTheRoomBeyondTheCapacityOnly) {
  ImeEditPart* part = Ime(Record(IME_FLAG_COMPOSE, 5));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"abcd"), 1u);
  Type(*part, u"ky");
  EXPECT_EQ(Text(*part), u"abcdky");
  // KYA gives two units; only one fits the real capacity.
  Type(*part, u"a");
  EXPECT_EQ(Text(*part), (std::u16string{u'a', u'b', u'c', u'd', kKi}));
  EXPECT_EQ(part->caret, 5u);
  EXPECT_EQ(part->pending.Count(), 0);

  // A full box still takes the letters of a syllable, and then no kana.
  Type(*part, u"k");
  EXPECT_EQ(part->caret, 6u);
  Type(*part, u"a");
  EXPECT_EQ(Text(*part), (std::u16string{u'a', u'b', u'c', u'd', kKi}));
  Discard(part);
}

TEST_F(ImeEditPartTest, CallersBufferGetsNoRoomForPendingLetters) {
  ImeEditPart* part = Ime(Record(IME_FLAG_COMPOSE, 5));
  ASSERT_NE(part, nullptr);
  // Eight units while the capacity is 5: index 5 holds the terminator, and the values at 6 and 7
  // catch any write past it.
  char16_t buffer[8] = {0, 0, 0, 0, 0, 0, 0x7777, 0x7777};
  ASSERT_EQ(part->SetCapacity(5, buffer), 1u);
  ASSERT_EQ(part->SetText(u"abcde"), 1u);
  // A caller's buffer has no pending room, so with five units in use the k is refused outright.
  Type(*part, u"k");
  EXPECT_EQ(Text(*part), u"abcde");
  EXPECT_EQ(part->pending.Count(), 0);  // the refused letter is not pending
  part->SetCaretIndex(4);
  // Deleting e frees index 4, so the whole syllable fits there: k goes in, then KA replaces it.
  part->KeyDown(EDITBOX_KEY_DELETE, 0);
  Type(*part, u"ka");
  EXPECT_EQ(Text(*part), (std::u16string{u'a', u'b', u'c', u'd', kKa}));
  EXPECT_EQ(buffer[6], 0x7777);
  Discard(part);
}

TEST_F(ImeEditPartTest, OptionSettersTakeZeroOrTheirBit) {
  ImeEditPart* part = Ime(Record(0));
  ASSERT_NE(part, nullptr);
  struct Option {
    const char* name;
    uint32_t bit;
    // Setters take a 16-bit value, so each bit is passed through a uint16_t cast.
    uint32_t (ImeEditPart::*set)(uint16_t);
    uint16_t (ImeEditPart::*get)();
  };
  const Option options[] = {
      {"overwrite", IME_FLAG_OVERWRITE, &ImeEditPart::SetOverwriteMode,
       &ImeEditPart::GetOverwriteMode},
      {"compose", IME_FLAG_COMPOSE, &ImeEditPart::SetComposeMode, &ImeEditPart::GetComposeMode},
      {"caret variant", IME_FLAG_CARET_VARIANT, &ImeEditPart::SetCaretVariant,
       &ImeEditPart::GetCaretVariant},
  };
  // For each option: 1, which is neither 0 nor the option's bit, is refused with 0, changes no
  // flag and does not redraw. The bit itself sets the option and redraws, and 0 clears it again.
  for (const Option& o : options) {
    const uint32_t before = part->flags;
    // Forgetting the parent's record makes the later emptiness check see only this setter's
    // invalidations.
    parent_->Forget();
    EXPECT_EQ((part->*o.set)(1), 0u) << o.name;
    EXPECT_EQ(part->flags, before) << o.name;
    EXPECT_TRUE(parent_->invalidations.empty()) << o.name;
    EXPECT_EQ((part->*o.set)(static_cast<uint16_t>(o.bit)), 1u) << o.name;
    EXPECT_EQ((part->*o.get)(), o.bit) << o.name;
    EXPECT_EQ(part->flags, before | o.bit) << o.name;
    EXPECT_FALSE(parent_->invalidations.empty()) << o.name;
    EXPECT_EQ((part->*o.set)(0), 1u) << o.name;
    EXPECT_EQ((part->*o.get)(), 0) << o.name;
    EXPECT_EQ(part->flags, before) << o.name;
  }
  Discard(part);
}

TEST_F(ImeEditPartTest, FocusedDrawingAsksTheHostForTheCaret) {
  struct Case {
    uint32_t options;
    uint16_t requested;
    uint16_t drawn;
  };
  // Each row pairs the request made with value 0 and the drawing call made with kCaretColour. In
  // these rows compose adds 0x10 to both kinds, overwrite with compose a further 0x04, and the
  // caret variant 0x02.
  const Case cases[] = {
      {0, 0x80, 0x01},
      {IME_FLAG_COMPOSE, 0x90, 0x11},
      {IME_FLAG_COMPOSE | IME_FLAG_OVERWRITE, 0x94, 0x15},
      {IME_FLAG_CARET_VARIANT, 0x82, 0x03},
  };
  for (const Case& c : cases) {
    ImeEditPart* part = Ime(Record(c.options));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->SetText(u"ab"), 1u);
    app->SetFocus(part);
    ASSERT_EQ(part->HasFocus(), 1);
    // Calls caused by the focus change are dropped, so only the paint is checked.
    g_carets.clear();
    Paint(*part);
    EXPECT_EQ(g_carets, (std::vector<CaretCall>{{c.requested, 0}, {c.drawn, kCaretColour}}))
        << std::hex << c.options;
    // Focus is cleared before the part is discarded.
    app->SetFocus(nullptr);
    Discard(part);
  }
}

TEST_F(ImeEditPartTest, CaretIsWithdrawnWhenHiddenDestroyedOrFocusedElsewhere) {
  ImeEditPart* part = Ime(Record());
  ASSERT_NE(part, nullptr);
  // Hiding withdraws the caret with kind 0; showing again makes no call, so the list keeps that
  // one entry.
  part->SetVisible(0);
  EXPECT_EQ(CaretKinds(), (std::vector<uint16_t>{0}));
  part->SetVisible(1);
  EXPECT_EQ(CaretKinds(), (std::vector<uint16_t>{0}));

  // Drawn without the focus: withdrawn unless another input-method part has it.
  ImeEditPart* other = Ime(Record());
  ASSERT_NE(other, nullptr);
  struct Case {
    const char* name;
    GuiObject* focus;
    size_t withdrawn;
  };
  // The parent_ case shows that a focused object which is not an input-method part still counts as
  // focus elsewhere.
  const Case cases[] = {
      {"no focus", nullptr, 1},
      {"another input-method part", other, 0},
      {"the screen", parent_, 1},
  };
  for (const Case& c : cases) {
    app->SetFocus(c.focus);
    g_carets.clear();
    Paint(*part);
    EXPECT_EQ(g_carets.size(), c.withdrawn) << c.name;
    if (!g_carets.empty()) {
      // When there is a call, it is the kind-0 withdrawal.
      EXPECT_EQ(g_carets[0].kind, 0) << c.name;
    }
  }
  app->SetFocus(nullptr);

  // Focused with caret style 1: plain text, caret withdrawn; other styles keep it.
  part->SetCaretStyle(1);
  app->SetFocus(part);
  g_carets.clear();
  Paint(*part);
  EXPECT_EQ(CaretKinds(), (std::vector<uint16_t>{0}));
  // Style 0 neither asks for a caret nor withdraws one.
  part->SetCaretStyle(0);
  g_carets.clear();
  Paint(*part);
  EXPECT_TRUE(g_carets.empty());
  app->SetFocus(nullptr);

  g_carets.clear();
  // Discarding the unfocused other part still withdraws once.
  Discard(other);
  EXPECT_EQ(CaretKinds(), (std::vector<uint16_t>{0}));
  Discard(part);
}

TEST_F(ImeEditPartTest, RecordCarriesTheCaretColour) {
  ImeEditPartRecord r = Record(IME_FLAG_COMPOSE, 5);
  ImeEditPart* part = Ime(r);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->caretColor, kCaretColour);
  EXPECT_EQ(part->GetComposeMode(), IME_FLAG_COMPOSE);
  uint32_t capacity = 0;
  EXPECT_NE(part->GetTextBuffer(&capacity), nullptr);
  EXPECT_EQ(capacity, 5u);
  // Units are capacity 5, plus one for the terminator, plus the pending room.
  EXPECT_EQ(part->textUnits, 5u + 1 + IME_PENDING_MAX);
  ImeEditPartRecord out{};
  // The record written back keeps the caret colour and the capacity.
  part->GetAttributes(&out);
  EXPECT_EQ(out.caretColor, kCaretColour);
  EXPECT_EQ(out.capacity, 5u);
  Discard(part);
}

TEST_F(ImeEditPartTest, RoundTripCarriesTheCaretColourNotThePendingLetters) {
  RoundTripSteps<ImeEditPart> steps;
  steps.configure = [](ImeEditPart& p) {
    // A null buffer lets the part size its own, so it has pending room.
    ASSERT_EQ(p.SetCapacity(8, nullptr), 1u);
    p.caretColor = kCaretColour;
    p.flags |= IME_FLAG_COMPOSE;
    ASSERT_EQ(p.SetText(u"xy"), 1u);
    // The k stays pending in the source, but a copy must start with nothing pending.
    Type(p, u"k");
    ASSERT_EQ(p.pending.Count(), 1);
  };
  steps.compare = [](const ImeEditPart& from, const ImeEditPart& to, const char* stage) {
    EXPECT_EQ(to.caretColor, from.caretColor) << stage;
    EXPECT_EQ(Text(to), Text(from)) << stage;
    EXPECT_EQ(to.caret, from.caret) << stage;
    EXPECT_EQ(to.capacity, from.capacity) << stage;
    EXPECT_EQ(to.pending.Count(), 0) << stage;
  };
  steps.release = &EditBoxPart_ReleaseRecord;
  steps.readTarget = [](const ImeEditPart& t) {
    // The pending k is copied as an ordinary text unit.
    EXPECT_EQ(Text(t), u"xyk");
    EXPECT_EQ(t.caretColor, kCaretColour);
    EXPECT_EQ(t.textUnits, 8u + 1 + IME_PENDING_MAX);
  };
  RoundTrip(steps);
}

TEST_F(ImeEditPartTest, TextOrCaretSetFromOutsideEndsTheSyllable) {
  constexpr char16_t kA = 0xFF71;
  ImeEditPart* source = Ime(Record());
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->SetText(u"xyz"), 1u);
  struct Case {
    const char* name;
    std::function<void(ImeEditPart&)> change;
    // For each way of changing the part from outside, the pending k must be gone afterwards, so
    // the next letter composes on its own.
    std::u16string after;  // once A is typed: a vowel alone, not KA over an old letter
  };
  // SetCaretIndex(0) puts A before the k that is still in the text, giving A then k.
  const Case cases[] = {
      {"SetText", [](ImeEditPart& p) { p.SetText(u"xyz"); }, {u'x', u'y', u'z', kA}},
      {"SetCaretIndex", [](ImeEditPart& p) { p.SetCaretIndex(0); }, {kA, u'k'}},
      {"Assign", [&](ImeEditPart& p) { EXPECT_EQ(p.Assign(*source), 1u); },
       {u'x', u'y', u'z', kA}},
  };
  for (const Case& c : cases) {
    ImeEditPart* part = Ime(Record());
    ASSERT_NE(part, nullptr);
    Type(*part, u"k");
    c.change(*part);
    EXPECT_EQ(part->pending.Count(), 0) << c.name;
    Type(*part, u"a");
    EXPECT_EQ(Text(*part), c.after) << c.name;
    Discard(part);
  }
  ImeEditPart* part = Ime(Record());
  // Assigning from a part that is not an input-method part is refused with 0.
  EXPECT_EQ(part->Assign(*parent_), 0u);
  Discard(part);
  Discard(source);
}

TEST_F(ImeEditPartTest, ConstructorValuesAndFactoryBuffers) {
  ExpectConstructorValues<ImeEditPart>(
      +[]() -> GuiObject* { return EngineNew<ImeEditPart>(5, 0); },
      [](const ImeEditPart& p) {
        // Each pending unit is included, so any letter left over by the constructor would show in
        // the description.
        std::string pending;
        for (char16_t unit : p.pending.letters) {
          pending += std::to_string(unit) + ",";
        }
        return testsupport::DescribePart(p) + " layout=" +
               testsupport::DescribeLayout(p.textLayout) + " ids=" +
               std::to_string(p.formatId) + "," + std::to_string(p.fontId) + "," +
               std::to_string(p.acceptedCharsId) + " colours=" +
               std::to_string(p.backgroundColor) + "," + std::to_string(p.focusBackgroundColor) +
               "," + std::to_string(p.disabledBackgroundColor) + " cap=" +
               std::to_string(p.capacity) + " range=" + std::to_string(p.minimum) + "," +
               std::to_string(p.maximum) + " buffers=" + std::to_string(p.text != nullptr) +
               std::to_string(p.work != nullptr) + "," + std::to_string(p.textUnits) + "," +
               std::to_string(p.workUnits) + " caret=" + std::to_string(p.caret) +
               " caller=" + std::to_string(p.callerBuffer) + " kind=" +
               std::to_string(p.valueKind) + " mode=" + std::to_string(p.backgroundMode) +
               " border=" + std::to_string(p.borderStyle) + " caretStyle=" +
               std::to_string(p.caretStyle) + " caretColour=" + std::to_string(p.caretColor) +
               " pending=" + pending;
      });

  // The factory's part has the default buffers with room for three pending letters.
  app->SetPool(5, 0);
  // The factory takes no record and uses the default capacity of 32.
  auto* part = dynamic_cast<ImeEditPart*>(ImeEditPart_Create());
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetType(), TYPE_IME_EDIT_PART);
  EXPECT_EQ(part->capacity, 32u);
  EXPECT_NE(part->text, nullptr);
  EXPECT_NE(part->work, nullptr);
  EXPECT_EQ(part->textUnits, 32u + 1 + IME_PENDING_MAX);
  // The work buffer is 16 units longer than the text buffer, 32 + 16 + 1 + IME_PENDING_MAX.
  EXPECT_EQ(part->workUnits, 32u + 16 + 1 + IME_PENDING_MAX);
  Discard(part);
}

}  // namespace
