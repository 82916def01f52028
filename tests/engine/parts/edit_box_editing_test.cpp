// EditBoxPart editing and drawing: the keys over CR LF, the caret as a character index,
// the partial redraw of the tail cell, the caption-scroll end, and the display forms
// (grouped, stars, edit text with its caret, blink overlays). Test font 0: 8-pixel cells
// 4 wide; font 1 the same, right to left; font 2: 20 high, 10 wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/ime_edit_part.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

// The text-visible flag is added to the usual two, so the text is drawn.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// All text is drawn in colour 5.
constexpr uint32_t kInk = 5;

// Capacity 32 leaves room for every text used here. The normal, focused and disabled backgrounds
// are colours 2, 3 and 4, which the tests read at the interior pixel (5,5).
EditBoxPartRecord Record(uint16_t id, int x, int y, int w, int h) {
  EditBoxPartRecord r{};
  r.type = TYPE_EDIT_BOX_PART;
  r.id = id;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.capacity = 32;
  r.textLayout.textColor = kInk;
  r.backgroundColor = 2;
  r.focusBackgroundColor = 3;
  r.disabledBackgroundColor = 4;
  return r;
}

// A null buffer maps to a marker string, so a comparison fails with a readable value instead of
// reading through null.
std::u16string Text(EditBoxPart& box) { return box.text == nullptr ? u"<none>" : box.text; }

class EditBoxEditingTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Fonts 1 and 2 are appended after the harness's own font 0, which gives them the ids the
    // tests use.
    tables_.strings = {u""};
    FontRecord rtl = PartTables::TestFace(8);
    rtl.rightToLeft = 1;
    tables_.fonts.push_back(rtl);                        // font 1
    tables_.fonts.push_back(PartTables::TestFace(20));  // font 2
    // The measuring context has a font, as it has while the system paints.
    measuring_ = app->GetCanvas()->GetDc();
    // Font 0 is selected into the canvas's context, so measuring finds a font there.
    measuringFont_ = DcSelectFont(measuring_, 0);
    ASSERT_NE(measuringFont_, nullptr);
  }
  void TearDown() override {
    // Closing the font and clearing the handle leaves the context holding no closed font after the
    // test.
    if (measuringFont_ != nullptr) {
      TextFontClose(measuringFont_);
      DcSetFontHandle(measuring_, nullptr);
    }
    PartHarness::TearDown();
  }

  EditBoxPart* Box(const EditBoxPartRecord& r, const char16_t* text = u"") {
    // SetText must report 1. The parent is forgotten afterwards, so a test sees only the
    // invalidations it causes itself.
    EditBoxPart* box = Adopt(Build<EditBoxPart>(r));
    EXPECT_NE(box, nullptr);
    if (box != nullptr) {
      EXPECT_EQ(box->SetText(text), 1u);
    }
    parent_->Forget();
    return box;
  }

  Rows Drawn(EditBoxPart* box) {
    // Clearing to colour 1 lets a transparent interior show as 1.
    canvas_.Clear(1);
    box->Draw(canvas_.canvas);
    return canvas_.Picture();
  }

  // The picture of a plain text box (kind 0, no options) holding shown, in the same
  // state: what a display form must look like.
  Rows PlainTwin(const EditBoxPartRecord& r, const char16_t* shown, uint16_t focus,
                 uint32_t caret) {
    // The twin copies every setting except id, kind and the grouping and password flags. Any
    // difference between the pictures then comes from the display form alone.
    EditBoxPartRecord plain = r;
    plain.id = 99;
    plain.valueKind = EDITBOX_KIND_TEXT;
    plain.flags &= ~uint32_t{EDITBOX_FLAG_GROUPING | EDITBOX_FLAG_PASSWORD};
    EditBoxPart* twin = Box(plain, shown);
    twin->SetFocusFlag(focus);
    twin->caret = caret;
    Rows picture = Drawn(twin);
    Discard(twin);
    return picture;
  }

  // This is the canvas's own drawing context. A null measuringFont_ tells TearDown there is
  // nothing to close.
  DrawContext* measuring_ = nullptr;
  FontHandle* measuringFont_ = nullptr;
};

// ---- keys -------------------------------------------------------------------------------

TEST_F(EditBoxEditingTest, ALineBreakIsOneCharacterForTheCaretAndForDeleting) {
  struct Step {
    uint32_t caretBefore;
    uint16_t key;
    std::u16string text;
    uint32_t caretAfter;
  };
  // In "A\r\nB" the indices are A 0, CR 1, LF 2, B 3 and the end 4. Left from 3 and right from 1
  // jump over the pair, and Backspace at 3 or Delete at 1 removes both characters. Delete at 2,
  // between CR and LF, removes only the LF.
  const Step steps[] = {
      {4, EDITBOX_KEY_LEFT, u"A\r\nB", 3},       {3, EDITBOX_KEY_LEFT, u"A\r\nB", 1},
      {1, EDITBOX_KEY_RIGHT, u"A\r\nB", 3},      {3, EDITBOX_KEY_BACKSPACE, u"AB", 1},
      {1, EDITBOX_KEY_DELETE, u"AB", 1},         {4, EDITBOX_KEY_BACKSPACE, u"A\r\n", 3},
      {3, EDITBOX_KEY_RIGHT, u"A\r\nB", 4},      {0, EDITBOX_KEY_BACKSPACE, u"A\r\nB", 0},
      {4, EDITBOX_KEY_DELETE, u"A\r\nB", 4},     {2, EDITBOX_KEY_DELETE, u"A\rB", 2},
  };
  for (const Step& s : steps) {
    // A fresh box for each step keeps one step's edit from reaching the next.
    EditBoxPart* box = Box(Record(1, 0, 0, 40, 12), u"A\r\nB");
    ASSERT_NE(box, nullptr);
    box->caret = s.caretBefore;
    box->KeyDown(s.key, 0);
    EXPECT_EQ(Text(*box), s.text) << "key " << s.key << " at " << s.caretBefore;
    EXPECT_EQ(box->caret, s.caretAfter) << "key " << s.key << " at " << s.caretBefore;
    Discard(box);
  }
  // Backspace at the end of a text ending in CR LF removes both.
  EditBoxPart* box = Box(Record(2, 0, 0, 40, 12), u"A\r\n");
  ASSERT_NE(box, nullptr);
  box->KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  EXPECT_EQ(Text(*box), u"A");
  EXPECT_EQ(box->caret, 1u);
  Discard(box);
}

TEST_F(EditBoxEditingTest, EveryKeyReachesTheParentAfterTheEdit) {
  EditBoxPart* box = Box(Record(3, 0, 0, 40, 12), u"abcd");
  ASSERT_NE(box, nullptr);
  box->caret = 2;
  // Key 0x24 is not handled by the box, so text and caret stay as they were. The parent is still
  // notified with both key parameters.
  EXPECT_EQ(box->KeyDown(0x24, 7), 0) << "the parent's -1 becomes 0";
  EXPECT_EQ(Text(*box), u"abcd");
  EXPECT_EQ(box->caret, 2u);
  EXPECT_TRUE(parent_->invalidations.empty()) << "Home is no editing key";
  ASSERT_EQ(parent_->notes.size(), 1u);
  EXPECT_EQ(parent_->notes[0].code, NOTIFY_KEY_DOWN);
  EXPECT_EQ(parent_->notes[0].p1, 0x24u);
  EXPECT_EQ(parent_->notes[0].p2, 7u);

  // The parent's answer becomes KeyDown's return value. The callback checks that the text is
  // already edited when the parent hears of the key.
  parent_->answers[NOTIFY_KEY_DOWN] = 5;
  parent_->onNotify = [box](const testsupport::Notification&) {
    EXPECT_EQ(Text(*box), u"acd") << "the parent hears of the key after the edit";
  };
  EXPECT_EQ(box->KeyDown(EDITBOX_KEY_BACKSPACE, 0), 5);
  parent_->onNotify = nullptr;
  Discard(box);
}

TEST_F(EditBoxEditingTest, TheCaretAsACharacterIndex) {
  EditBoxPart* box = Box(Record(4, 0, 0, 40, 12), u"abcd");
  ASSERT_NE(box, nullptr);
  // An index past the end is clamped to the length, 4 here. One invalidation follows.
  box->SetCaretIndex(10);
  EXPECT_EQ(box->caret, 4u);
  uint16_t index = 0;
  box->GetCaretIndex(&index);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(Text(*box), u"abcd");
  box->SetCaretIndex(1);
  box->GetCaretIndex(&index);
  EXPECT_EQ(index, 1);
  // Typing inserts at the caret.
  box->OnChar(u'X', 0);
  EXPECT_EQ(Text(*box), u"aXbcd");
  EXPECT_EQ(box->caret, 2u);
  Discard(box);
}

// ---- the partial redraw ---------------------------------------------------------------

TEST_F(EditBoxEditingTest, EditingAtTheEndRedrawsOnlyTheTailCell) {
  // Font 0 cells are 4 wide and 8 high, and the box sits at (2,3). The removed c covered box x 8
  // to 11, which is parent x 10 to 13. One more base width for the caret extends this to 17. The
  // rectangles are inclusive, so rows 3 to 10 are exactly 8 high.
  EditBoxPart* box = Box(Record(5, 2, 3, 40, 12), u"abc");
  ASSERT_NE(box, nullptr);
  box->KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  EXPECT_EQ(Text(*box), u"ab");
  EXPECT_EQ(box->caret, 2u);
  // The cell of c (x 8 to 11) and one base width for the caret, in the parent's
  // coordinates.
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "10,3,17,10");
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);

  parent_->Forget();
  box->OnChar(u'z', 0);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "10,3,17,10");

  // A cell cut by the box: invalidated as far as it shows (caret style 0) ...
  parent_->Forget();
  // In "abcdefghij" the j falls at box x 36 to 39, or parent 38 to 41. The box ends at 41, so the
  // caret's width beyond it is cut off.
  ASSERT_EQ(box->SetText(u"abcdefghi"), 1u);
  parent_->Forget();
  box->OnChar(u'j', 0);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "38,3,41,10");
  // ... while an edit text that may scroll is redrawn whole.
  box->SetCaretStyle(EDITBOX_CARET_EDIT);
  parent_->Forget();
  box->KeyDown(EDITBOX_KEY_BACKSPACE, 0);
  ASSERT_EQ(parent_->invalidations.size(), 1u);
  // The whole part: x 2 to 41 and y 3 to 14, its full 40 by 12.
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "2,3,41,14");
  Discard(box);
}

// Keys as they arrive: through the queue to the focused box, after a paint pass, with
// no font left in the canvas.
class EditBoxTypingTest : public EditBoxEditingTest {
 protected:
  void SetUp() override {
    EditBoxEditingTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Setting measuringFont_ to null keeps the base TearDown from closing this font a second time.
    TextFontClose(measuringFont_);
    DcSetFontHandle(measuring_, nullptr);
    measuringFont_ = nullptr;
  }
};

TEST_F(EditBoxTypingTest, TypingAndBackspaceAtTheEndRedrawOnlyTheTailCell) {
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t code;  // a character, or a key
    const char16_t* before;
    const char16_t* after;
  };
  const Case cases[] = {
      {"edit box, typing", TYPE_EDIT_BOX_PART, MSG_CHAR, u"ab", u"abz"},
      {"edit box, Backspace", TYPE_EDIT_BOX_PART, MSG_KEY_DOWN, u"abc", u"ab"},
      {"input-method box, typing", TYPE_IME_EDIT_PART, MSG_CHAR, u"ab", u"abz"},
      {"input-method box, Backspace", TYPE_IME_EDIT_PART, MSG_KEY_DOWN, u"abc", u"ab"},
  };
  for (const Case& c : cases) {
    ImeEditPartRecord r{};
    // The plain edit box record is assigned into the record's base part. Only the type then
    // differs between the two kinds of box.
    static_cast<EditBoxPartRecord&>(r) = Record(13, 2, 3, 40, 12);
    r.type = c.type;
    EditBoxPart* box = Box(r, c.before);
    ASSERT_NE(box, nullptr) << c.what;
    app->SetFocus(box);
    // A full invalidation followed by Drain runs a paint pass before the key arrives.
    app->Invalidate(nullptr, INVALIDATE_FULL);
    Drain();
    ASSERT_EQ(measuring_->font, nullptr) << "the paint pass leaves no font behind";
    parent_->Forget();

    // MSG_CHAR carries the character 'z', and MSG_KEY_DOWN carries the Backspace key.
    Post(c.code, nullptr, c.code == MSG_CHAR ? u'z' : uintptr_t{EDITBOX_KEY_BACKSPACE}, 0);
    Drain();
    EXPECT_EQ(Text(*box), c.after) << c.what;
    // The cell of the third character (x 8 to 11) and one base width, in the parent's
    // coordinates.
    ASSERT_EQ(parent_->invalidations.size(), 1u) << c.what;
    EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "10,3,17,10") << c.what;
    EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND) << c.what;
    app->SetFocus(nullptr);
    Discard(box);
  }
}

TEST_F(EditBoxEditingTest, ACaretBeyondTheEndStandsAtTheEndExceptForLeft) {
  struct Case {
    uint16_t key;
    std::u16string text;
    uint32_t caretAfter;
  };
  const Case cases[] = {
      {EDITBOX_KEY_LEFT, u"123", 4},      // one unit left from where it stands
      {EDITBOX_KEY_RIGHT, u"123", 5},     // at the end: nowhere to go
      {EDITBOX_KEY_BACKSPACE, u"12", 2},  // the last character goes
      {EDITBOX_KEY_DELETE, u"123", 5},    // nothing after the end
  };
  for (const Case& c : cases) {
    EditBoxPart* box = Box(Record(14, 0, 0, 40, 12), u"12345");
    ASSERT_NE(box, nullptr);
    // A shorter text written over the old one leaves the caret where it stood.
    std::copy_n(u"123", 4, box->text);
    ASSERT_EQ(box->caret, 5u);
    uint16_t index = 0;
    box->GetCaretIndex(&index);
    // The index is counted back from the caret itself, not clamped to the text, so it reads 5.
    EXPECT_EQ(index, 5) << "counted back from the caret itself";
    box->KeyDown(c.key, 0);
    EXPECT_EQ(Text(*box), c.text) << "key " << c.key;
    EXPECT_EQ(box->caret, c.caretAfter) << "key " << c.key;
    Discard(box);
  }
  // Typing appends and the caret stands behind the new character.
  EditBoxPart* box = Box(Record(15, 0, 0, 40, 12), u"12345");
  ASSERT_NE(box, nullptr);
  std::copy_n(u"123", 4, box->text);
  // The character is appended at the real end, so the caret lands at 4 rather than 6.
  box->OnChar(u'9', 0);
  EXPECT_EQ(Text(*box), u"1239");
  EXPECT_EQ(box->caret, 4u);
  Discard(box);
}

TEST_F(EditBoxEditingTest, OtherEditsRedrawTheWholePart) {
  struct Case {
    const char* what;
    uint8_t align;
    uint16_t fontId;
    const char16_t* text;
    uint32_t caret;
  };
  // Each case rules out the tail-cell redraw: text aligned to the end, a right-to-left font, a
  // line break in the text, or a caret before the end. Each therefore invalidates the whole part.
  const Case cases[] = {
      {"right-aligned", TEXT_ALIGN_END, 0, u"abc", 3},
      {"right-to-left font", TEXT_ALIGN_START, 1, u"abc", 3},
      {"a line break", TEXT_ALIGN_START, 0, u"a\r\nb", 4},
      {"inside the text", TEXT_ALIGN_START, 0, u"abc", 1},
  };
  for (const Case& c : cases) {
    EditBoxPartRecord r = Record(6, 2, 3, 40, 12);
    r.textLayout.horizontalAlign = c.align;
    r.fontId = c.fontId;
    EditBoxPart* box = Box(r, c.text);
    ASSERT_NE(box, nullptr);
    box->caret = c.caret;
    box->OnChar(u'z', 0);
    ASSERT_EQ(parent_->invalidations.size(), 1u) << c.what;
    EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "2,3,41,14") << c.what;
    Discard(box);
  }
}

// ---- the caption-scroll end -----------------------------------------------------------

TEST_F(EditBoxEditingTest, ACentredTextEndsOnceTheOffsetPassesHalfOfBoth) {
  // Font 2 cells are 10 wide, so "abcde" takes 50 of the box's 100 pixels.
  EditBoxPartRecord r = Record(7, 0, 0, 100, 24);
  r.fontId = 2;
  r.textLayout.horizontalAlign = TEXT_ALIGN_CENTER;
  EditBoxPart* box = Box(r, u"abcde");  // 50 pixels in a box of 100
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->IsCaptionScrollEnd(), 1) << "state 0 ends at once";
  box->scrollState = CAPTION_STATE_SCROLLING;
  // The scroll ends only when the offset passes 75, which is half of 50 plus half of 100.
  for (const auto& [offset, end] : {std::pair{74, 0}, std::pair{75, 0}, std::pair{76, 1}}) {
    box->scrollOffset = offset;
    EXPECT_EQ(box->IsCaptionScrollEnd(), end) << "offset " << offset;
  }
  // With direction 1 the limit becomes 150: an offset of 150 still scrolls, and 151 ends.
  box->scroll.direction = 1;
  box->scrollOffset = 150;
  EXPECT_EQ(box->IsCaptionScrollEnd(), 0);
  box->scrollOffset = 151;
  EXPECT_EQ(box->IsCaptionScrollEnd(), 1);
  EXPECT_EQ(box->CaptionNeedsScroll(), 0);
  // Eleven characters take 110 pixels. That exceeds the box's 100, so the caption now needs to
  // scroll.
  ASSERT_EQ(box->SetText(u"abcdefghijk"), 1u);
  EXPECT_EQ(box->CaptionNeedsScroll(), 1);
  box->scrollState = CAPTION_STATE_START;
  Discard(box);
}

// ---- drawing ------------------------------------------------------------------------

TEST_F(EditBoxEditingTest, NumbersAreGroupedOnlyWhileNotFocused) {
  struct Case {
    uint8_t kind;
    const char16_t* text;
    uint16_t focus;
    const char16_t* shown;
  };
  // Grouping applies only to the two integer kinds and only while unfocused. It affects only the
  // run of digits after the last other character: "12a34" stays as it is because its run "34" is
  // too short to group.
  const Case cases[] = {
      {EDITBOX_KIND_I32, u"-1234", 0, u"-1,234"},
      {EDITBOX_KIND_I32, u"-1234", 1, u"-1234"},
      {EDITBOX_KIND_U32, u"12a34", 0, u"12a34"},
      {EDITBOX_KIND_U32, u"12a1234", 0, u"12a1,234"},
      {EDITBOX_KIND_U32, u"1234567", 0, u"1,234,567"},
      {EDITBOX_KIND_F32, u"1234.5", 0, u"1234.5"},
      {EDITBOX_KIND_TEXT, u"1234", 0, u"1234"},
  };
  for (const Case& c : cases) {
    EditBoxPartRecord r = Record(8, 0, 0, 60, 12);
    r.flags |= EDITBOX_FLAG_GROUPING;
    r.valueKind = c.kind;
    EditBoxPart* box = Box(r, c.text);
    ASSERT_NE(box, nullptr);
    box->SetFocusFlag(c.focus);
    const Rows picture = Drawn(box);
    Discard(box);
    // The twin shows the expected string as plain text in the same focus state, with the caret at
    // 0.
    EXPECT_EQ(picture, PlainTwin(r, c.shown, c.focus, 0)) << "kind " << int(c.kind);
  }
}

TEST_F(EditBoxEditingTest, APasswordShowsStarsAndTheCaretAfterTheFirst) {
  EditBoxPartRecord r = Record(9, 0, 0, 60, 12);
  r.flags |= EDITBOX_FLAG_PASSWORD;
  r.caretStyle = EDITBOX_CARET_EDIT;
  EditBoxPart* box = Box(r, u"abc");
  ASSERT_NE(box, nullptr);
  // The caret stays at index 1, so the twin draws it after the first star. A twin with the caret
  // at 3 must look different.
  box->caret = 1;
  box->SetFocusFlag(1);
  const Rows focused = Drawn(box);
  box->SetFocusFlag(0);
  const Rows unfocused = Drawn(box);
  Discard(box);
  EXPECT_EQ(focused, PlainTwin(r, u"***", 1, 1));
  EXPECT_NE(focused, PlainTwin(r, u"***", 1, 3)) << "the caret shows where it stands";
  EXPECT_EQ(unfocused, PlainTwin(r, u"***", 0, 1));
}

TEST_F(EditBoxEditingTest, TheInteriorFollowsTheStateAndBlinkStyleTwoInvertsIt) {
  // The border style draws a bevel in colour 6, which stays at (0,0) through every state below.
  tables_.borders = {BorderStyle{1, 6, 7, 0xFFFFFFFFu, 1}};
  EditBoxPartRecord r = Record(10, 0, 0, 20, 10);
  EditBoxPart* box = Box(r);
  ASSERT_NE(box, nullptr);
  Drawn(box);
  EXPECT_EQ(canvas_.At(0, 0), 6) << "the bevel";
  EXPECT_EQ(canvas_.At(5, 5), 2);
  box->SetFocusFlag(1);
  Drawn(box);
  EXPECT_EQ(canvas_.At(5, 5), 3);
  box->SetEnabled(0);
  Drawn(box);
  // The disabled colour wins over the focused one.
  EXPECT_EQ(canvas_.At(5, 5), 4) << "disabled, also while focused";
  box->SetEnabled(1);
  box->SetFocusFlag(0);
  // Background mode 0xFFFF leaves the interior unpainted, so the cleared colour 1 shows through.
  box->SetBackgroundMode(0xFFFF);
  Drawn(box);
  EXPECT_EQ(canvas_.At(5, 5), 1) << "transparent: what lies below shows";
  EXPECT_EQ(canvas_.At(0, 0), 6);

  box->SetBackgroundMode(0);
  // The blink block is on, with style 2 and colour 9. In the visible phase the interior colour 2
  // is combined with 9 by exclusive or, giving 11.
  box->blink = PartBlinkBlock{1, 2, 9};
  box->blinkPhase = 1;
  Drawn(box);
  EXPECT_EQ(canvas_.At(5, 5), 2 ^ 9) << "the inner rectangle inverted";
  EXPECT_EQ(canvas_.At(0, 0), 6) << "the bevel not";
  box->SetFocusFlag(1);
  Drawn(box);
  EXPECT_EQ(canvas_.At(5, 5), 3) << "no overlay while focused";
  box->blink.on = 0;
  Discard(box);
}

TEST_F(EditBoxEditingTest, BlinkStyleZeroHidesTheTextOnlyWhileNotFocused) {
  EditBoxPartRecord r = Record(11, 0, 0, 40, 12);
  EditBoxPart* box = Box(r, u"ab");
  ASSERT_NE(box, nullptr);
  const Rows shown = Drawn(box);
  // Blink style 0 in the visible phase hides the text. The picture then equals an empty twin's,
  // while the bevel and interior remain.
  box->blink = PartBlinkBlock{1, 0, 9};
  box->blinkPhase = 1;
  const Rows hidden = Drawn(box);
  box->SetFocusFlag(1);
  const Rows focused = Drawn(box);
  // Once focused, the blink overlay does not apply, so switching it off leaves the picture
  // unchanged.
  box->blink.on = 0;
  box->blinkPhase = 0;
  const Rows focusedPlain = Drawn(box);
  Discard(box);
  EXPECT_NE(hidden, shown);
  EXPECT_EQ(hidden, PlainTwin(r, u"", 0, 0)) << "interior and bevel stay";
  EXPECT_EQ(focused, focusedPlain);
}

TEST_F(EditBoxEditingTest, AFocusedBoxWithCaretStyleZeroDrawsBoxText) {
  EditBoxPartRecord r = Record(12, 0, 0, 40, 12);
  EditBoxPart* box = Box(r, u"ab");
  ASSERT_NE(box, nullptr);
  // With caret style zero and focus, no caret is drawn, so the picture differs from the one with
  // the edit caret.
  box->caret = 1;
  box->SetFocusFlag(1);
  const Rows styleZero = Drawn(box);
  box->SetCaretStyle(EDITBOX_CARET_EDIT);
  const Rows withCaret = Drawn(box);
  Discard(box);
  EXPECT_NE(styleZero, withCaret);
  // Box text of a focused box is what an unfocused one in the focus colour shows.
  EditBoxPartRecord focusColour = r;
  // The twin is unfocused but uses the focus background 3. Its picture must equal the focused
  // style-zero one.
  focusColour.backgroundColor = 3;
  EXPECT_EQ(styleZero, PlainTwin(focusColour, u"ab", 0, 1));
}

}  // namespace
