// RadioButtonPart: the group switching among siblings, its press and release states,
// the round mark and dot, the focus fill over the client rectangle, records and copies.
// No border styles: the inner mark rectangle is the mark rectangle.
#include "engine/parts/radio_button_part.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/objects/value_list.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/part_types.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;

// Drives radio button parts through the PartHarness parent. Each test builds parts from records
// with Record and adopts them with Radio, then presses and releases through the harness. It reads
// back states, the parent's notifications and invalidations, and canvas pixels. Group switching is
// checked against siblings that differ in group, id, class or container. Drawing is checked at
// fixed pixels of the mark, dot and focus fill. Records and copies go through GetAttributes,
// CopyTo, Assign and the harness round trip.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// kMark, kInk, kDisabledMark and kFocus are distinct palette indices, so each pixel check can tell
// which colour reached it; an untouched cleared canvas reads 0.
constexpr uint8_t kMark = 3;
constexpr uint8_t kInk = 5;
constexpr uint8_t kDisabledMark = 6;
constexpr uint8_t kFocus = 8;

// Every radio is 40 by 12 with a 12 pixel mark. A radio built at y = 13 * n leaves one free row
// below the one before it, so a press at y 18 falls in the radio built at y 13 (rows 13 to 24).
// The dot is drawn in the caption text colour, kInk.
RadioButtonPartRecord Record(uint16_t id, uint16_t group, int x, int y) {
  RadioButtonPartRecord r{};
  r.type = TYPE_RADIO_BUTTON_PART;
  r.id = id;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.width = 40;
  r.height = 12;
  r.flags = kShown;
  r.layer = 1;
  r.group = group;
  r.markSize = 12;
  r.markColor = kMark;
  r.disabledMarkColor = kDisabledMark;
  r.focusColor = kFocus;
  r.captionLayout.textColor = kInk;
  return r;
}

class RadioButtonPartTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Two caption strings for parts whose records name a caption id; the record test uses id 1.
    tables_.strings = {u"Z", u"AB"};
  }

  // The state is written straight into the field instead of going through SetState. Inside a
  // parent, SetState(1) switches the rest of the group off, which would disturb the radios a test
  // sets up. Forget then drops what the parent recorded while building, so later checks see only
  // the test's own notifications and invalidations.
  RadioButtonPart* Radio(const RadioButtonPartRecord& r, uint8_t state = 0) {
    RadioButtonPart* radio = Adopt(Build<RadioButtonPart>(r));
    EXPECT_NE(radio, nullptr);
    if (radio != nullptr) {
      radio->state = state;
    }
    parent_->Forget();
    return radio;
  }

  // Keeps only the press, release and click codes, in order, so the checks ignore any other
  // notification the parent receives.
  std::vector<uint16_t> PointerCodes() const {
    std::vector<uint16_t> out;
    for (const testsupport::Notification& n : parent_->notes) {
      if (n.code == NOTIFY_PRESSED || n.code == NOTIFY_RELEASED || n.code == NOTIFY_CLICKED) {
        out.push_back(n.code);
      }
    }
    return out;
  }
};

// ---- the group ---------------------------------------------------------------------------

TEST_F(RadioButtonPartTest, SwitchingOnTurnsOffOnlyTheOthersOfItsGroupInItsContainer) {
  // Five siblings of parent_, stacked 13 rows apart. clicked starts off; a, c, otherGroup and
  // sameId start on.
  RadioButtonPart* a = Radio(Record(1, 2, 0, 0), 1);
  RadioButtonPart* clicked = Radio(Record(2, 2, 0, 13));
  RadioButtonPart* c = Radio(Record(3, 2, 0, 26), 1);
  RadioButtonPart* otherGroup = Radio(Record(4, 3, 0, 39), 1);
  RadioButtonPart* sameId = Radio(Record(2, 2, 0, 52), 1);
  ASSERT_TRUE(a && clicked && c && otherGroup && sameId);
  // A check box whose type code says radio button (type codes travel with copies).
  CheckBoxPart* impostor = Make<CheckBoxPart>();
  ASSERT_NE(impostor, nullptr);
  // Placed at (90, 60), 2 by 2, away from the press point, and adopted by parent_ like the radios,
  // so only its class sets it apart from a group member.
  testsupport::Place(*impostor, 90, 60, 2, 2, kShown);
  impostor->id = 7;
  impostor->type = TYPE_RADIO_BUTTON_PART;
  impostor->state = 1;
  Adopt(impostor);
  // The same group in another container.
  ContainerBase* box = Make<ContainerBase>();
  ASSERT_NE(box, nullptr);
  // The box starts at x 50, so it does not cover x 5 and the press still reaches clicked.
  testsupport::Place(*box, 50, 0, 44, 20);
  box->id = 90;
  Adopt(box);
  // Not adopted by parent_. AddChild and Attach link it both ways to box, which makes box its
  // container.
  RadioButtonPart* elsewhere = Build<RadioButtonPart>(Record(6, 2, 0, 0));
  ASSERT_NE(elsewhere, nullptr);
  box->AddChild(elsewhere);
  elsewhere->Attach(box);
  elsewhere->state = 1;
  // Forget once every part exists, so only the click's notifications are counted.
  parent_->Forget();

  // The press only marks clicked as pressed-off. The switch waits for the release, so the siblings
  // are checked in between.
  PressAt(5, 18);
  EXPECT_EQ(clicked->GetState(), CHOICE_STATE_PRESSED_OFF);
  EXPECT_EQ(a->GetState(), 1) << "nothing switched by the press";
  // A release inside clicked turns it on and sends pressed, released and clicked. Only a and c are
  // turned off: they share its group, have a different id, are real radio buttons and sit in the
  // same container.
  ReleaseAt(5, 18);
  EXPECT_EQ(clicked->GetState(), 1);
  EXPECT_EQ(a->GetState(), 0);
  EXPECT_EQ(c->GetState(), 0);
  EXPECT_EQ(otherGroup->GetState(), 1);
  EXPECT_EQ(sameId->GetState(), 1) << "a sibling with the same id is left on";
  EXPECT_EQ(impostor->state, 1) << "not a radio button";
  EXPECT_EQ(elsewhere->GetState(), 1) << "another container";
  EXPECT_EQ(PointerCodes(),
            (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}));

  // elsewhere is unlinked from box's child list before both are discarded, so box holds no pointer
  // to a freed part.
  ObjectList_Remove(box->GetChildList(), elsewhere);
  Discard(elsewhere);
  Discard(box);
  // The check box type code is put back before the impostor is discarded with the radios.
  impostor->type = TYPE_CHECK_BOX_PART;
  for (GuiObject* o : std::vector<GuiObject*>{a, clicked, c, otherGroup, sameId, impostor}) {
    Discard(o);
  }
}

TEST_F(RadioButtonPartTest, ClickingOneThatIsOnNotifiesButChangesNothing) {
  RadioButtonPart* on = Radio(Record(1, 2, 0, 0), 1);
  RadioButtonPart* off = Radio(Record(2, 2, 0, 13));
  ASSERT_TRUE(on && off);
  // Pressing a radio that is already on (rows 0 to 11) leaves its state at 1 rather than a pressed
  // state. The release still sends all three codes.
  PressAt(5, 5);
  EXPECT_EQ(on->GetState(), 1) << "no pressed state for a button that is on";
  ReleaseAt(5, 5);
  EXPECT_EQ(on->GetState(), 1);
  EXPECT_EQ(off->GetState(), 0);
  EXPECT_EQ(PointerCodes(),
            (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}));

  // Pressed off and released outside: back to off, nobody switched.
  parent_->Forget();
  PressAt(5, 18);
  EXPECT_EQ(off->GetState(), CHOICE_STATE_PRESSED_OFF);
  // (80, 50) lies outside both radios, so the pressed-off state falls back to 0 and no click is
  // sent.
  ReleaseAt(80, 50);
  EXPECT_EQ(off->GetState(), 0);
  EXPECT_EQ(on->GetState(), 1);
  EXPECT_EQ(PointerCodes(), (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED}));
  Discard(on);
  Discard(off);
}

TEST_F(RadioButtonPartTest, SetGroupIsStoredOnly) {
  RadioButtonPart* a = Radio(Record(1, 2, 0, 0), 1);
  RadioButtonPart* b = Radio(Record(2, 3, 0, 13), 1);
  ASSERT_TRUE(a && b);
  // b moves into a's group while both are on. SetGroup neither redraws nor applies the one-on
  // rule, so both stay on.
  b->SetGroup(2);
  EXPECT_EQ(b->GetGroup(), 2);
  EXPECT_TRUE(parent_->invalidations.empty()) << "no redraw";
  EXPECT_EQ(a->GetState(), 1) << "nobody switched off";
  EXPECT_EQ(b->GetState(), 1);
  Discard(a);
  Discard(b);
}

TEST_F(RadioButtonPartTest, WithoutAParentStateOneIsStoredOnly) {
  // Made directly, not from a record, and never adopted, so it has no parent; it is freed with
  // GuiObject_Free instead of Discard.
  RadioButtonPart* lone = Make<RadioButtonPart>();
  ASSERT_NE(lone, nullptr);
  testsupport::Place(*lone, 0, 0, 40, 12, kShown);
  // With no parent, state 1 is only stored and leaves the redraw flag clear, while state 0 sets
  // OBJ_FLAG_NEEDS_REDRAW.
  lone->SetState(1);
  EXPECT_EQ(lone->GetState(), 1);
  EXPECT_EQ(lone->TestFlagBits(OBJ_FLAG_NEEDS_REDRAW), 0) << "not invalidated";
  lone->SetState(0);
  EXPECT_EQ(lone->TestFlagBits(OBJ_FLAG_NEEDS_REDRAW), 1) << "other states invalidate";
  GuiObject_Free(lone);
}

TEST_F(RadioButtonPartTest, SetStateMessageSwitchesTheGroupForStateOneOnly) {
  struct Case {
    uintptr_t p1;
    uint8_t state;
    uint8_t other;
  };
  // Each case builds a fresh on/off pair. The cases show that only the low byte of p1 becomes the
  // state. 0x101 gives 1 and turns a off; 0x100 gives 0 and leaves a on; 5 is stored as 5 and a
  // stays on.
  for (const Case c : {Case{0x101, 1, 0}, Case{5, 5, 1}, Case{0x100, 0, 1}}) {
    RadioButtonPart* a = Radio(Record(1, 2, 0, 0), 1);
    RadioButtonPart* b = Radio(Record(2, 2, 0, 13));
    ASSERT_TRUE(a && b);
    // The message returns 1 in every case, whatever the state it sets.
    EXPECT_EQ(b->HandleMessage(MSG_SET_STATE, c.p1, 0), 1);
    EXPECT_EQ(b->GetState(), c.state) << "p1 " << c.p1;
    EXPECT_EQ(a->GetState(), c.other) << "p1 " << c.p1;
    Discard(a);
    Discard(b);
  }
}

// ---- drawing --------------------------------------------------------------------------------

TEST_F(RadioButtonPartTest, TheMarkIsRoundAndTheDotAQuarterIn) {
  // Mark (1,0)-(12,11); dot (3,2)-(10,9).
  struct Case {
    uint8_t state;
    bool enabled;
    uint8_t centre;
    uint8_t side;
  };
  // States 1 and 5 draw the dot in kInk, while 0 and 4 draw none. Clearing OBJ_FLAG_ENABLED turns
  // the ring to kDisabledMark, but the dot stays kInk.
  const Case cases[] = {
      {0, true, kMark, kMark},
      {1, true, kInk, kMark},
      {5, true, kInk, kMark},
      {4, true, kMark, kMark},
      {1, false, kInk, kDisabledMark},
  };
  for (const Case& c : cases) {
    RadioButtonPartRecord r = Record(1, 2, 0, 0);
    if (!c.enabled) {
      r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
    }
    RadioButtonPart* radio = Radio(r, c.state);
    ASSERT_NE(radio, nullptr);
    canvas_.Clear();
    radio->Draw(canvas_.canvas);
    // (6, 5) lies inside the dot (3,2)-(10,9), and (2, 5) lies inside the mark but left of the
    // dot. The corners of the mark rectangle stay 0 because the mark is round.
    EXPECT_EQ(canvas_.At(6, 5), c.centre) << "state " << int(c.state);
    EXPECT_EQ(canvas_.At(2, 5), c.side) << "state " << int(c.state);
    EXPECT_EQ(canvas_.At(1, 0), 0) << "outside the circle";
    EXPECT_EQ(canvas_.At(12, 11), 0) << "outside the circle";
    Discard(radio);
  }
}

TEST_F(RadioButtonPartTest, TheFocusFillCoversTheClientRectangleEvenWithAnActiveRectangle) {
  RadioButtonPart* radio = Radio(Record(1, 2, 0, 0));
  ASSERT_NE(radio, nullptr);
  // The active rectangle covers x 20 to 39, yet the focus fill still reaches x 19 outside it,
  // because the fill covers the whole 40 by 12 client rectangle.
  radio->activeRectSet = 1;
  radio->activeRect = Rect{20, 0, 39, 11};
  radio->SetFocusFlag(1);
  radio->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(19, 5), kFocus);
  EXPECT_EQ(canvas_.At(39, 5), kFocus);
  // focusFillOff stops the fill even with the focus flag set, so x 39 stays 0.
  radio->focusFillOff = 1;
  canvas_.Clear();
  radio->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(39, 5), 0);
  radio->activeRectSet = 0;
  Discard(radio);
}

// ---- records and copies ------------------------------------------------------------------

TEST_F(RadioButtonPartTest, RecordsAreReadWholeAndWrittenWithoutTheirBlocks) {
  // Each field gets a distinct value, so a field written to the wrong place shows up in
  // GetAttributes.
  RadioButtonPartRecord r = Record(14, 9, 4, 5);
  r.captionId = 1;
  r.fontId = 3;
  r.captionLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.focusFillOff = 1;
  r.focusColor = 0x111111;
  r.disabledMarkColor = 0x222222;
  r.disabledTextColor = 0x333333;
  r.markSize = 10;
  r.borderStyle = 4;
  r.markColor = 0x444444;
  r.scroll = CaptionScrollBlock{1, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{0, 2, 0xABCDEF};
  RadioButtonPart* radio = Build<RadioButtonPart>(r);
  ASSERT_NE(radio, nullptr);
  // The record carries no state, so a built part starts at 0. The scroll and blink blocks are read
  // in with the rest.
  EXPECT_EQ(radio->GetState(), 0);
  EXPECT_EQ(radio->scroll.startDelay, 100u);
  EXPECT_EQ(radio->blink.color, 0xABCDEFu);

  // The scroll step and blink colour of out are seeded with marker values, so the checks can see
  // that GetAttributes leaves both blocks as they were.
  RadioButtonPartRecord out{};
  out.scroll.step = 77;
  out.blink.color = 0x55;
  radio->GetAttributes(&out);
  EXPECT_EQ(out.id, 14);
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.captionId, 1);
  EXPECT_EQ(out.fontId, 3);
  EXPECT_EQ(testsupport::DescribeLayout(out.captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(out.focusFillOff, 1);
  EXPECT_EQ(out.focusColor, 0x111111u);
  EXPECT_EQ(out.disabledMarkColor, 0x222222u);
  EXPECT_EQ(out.disabledTextColor, 0x333333u);
  EXPECT_EQ(out.group, 9);
  EXPECT_EQ(out.markSize, 10);
  EXPECT_EQ(out.borderStyle, 4);
  EXPECT_EQ(out.markColor, 0x444444u);
  EXPECT_EQ(out.scroll.step, 77) << "the scroll block is left as it was";
  EXPECT_EQ(out.blink.color, 0x55u) << "the blink block is left as it was";
  Discard(radio);
}

TEST_F(RadioButtonPartTest, CopiesGoOnlyToRadioButtonsNotToTheirCheckBoxSiblings) {
  RadioButtonPart* radio = Radio(Record(16, 2, 0, 0));
  ASSERT_NE(radio, nullptr);
  CheckBoxPart* box = Make<CheckBoxPart>();
  ASSERT_NE(box, nullptr);
  box->id = 55;
  box->state = 1;
  // A check box is not a radio button. CopyTo and Assign both return 0, change neither part and
  // invalidate nothing.
  EXPECT_EQ(radio->CopyTo(*box), 0u);
  EXPECT_EQ(radio->Assign(*box), 0u);
  EXPECT_EQ(box->id, 55);
  EXPECT_EQ(radio->id, 16);
  EXPECT_EQ(radio->state, 0);
  EXPECT_TRUE(parent_->invalidations.empty());
  // box was never adopted, so it is freed directly.
  GuiObject_Free(box);
  Discard(radio);
}

TEST_F(RadioButtonPartTest, ConstructorValuesAndRoundTrip) {
  // The description puts every radio field into one string, so ExpectConstructorValues can report
  // any default from RadioButtonPart_Create that differs as a string mismatch.
  ExpectConstructorValues<RadioButtonPart>(&RadioButtonPart_Create, [](const RadioButtonPart& p) {
    return testsupport::DescribePart(p) + " layout=" +
           testsupport::DescribeLayout(p.captionLayout) +
           " caption=" + std::to_string(p.captionId) + " font=" + std::to_string(p.fontId) +
           " disabled=" + std::to_string(p.disabledMarkColor) + "," +
           std::to_string(p.disabledTextColor) + " group=" + std::to_string(p.group) +
           " size=" + std::to_string(p.markSize) + " border=" + std::to_string(p.borderStyle) +
           " state=" + std::to_string(p.state) + " focus=" + std::to_string(p.focusFillOff) +
           "," + std::to_string(p.focusColor) + " mark=" + std::to_string(p.markColor);
  });
  RoundTripSteps<RadioButtonPart> steps;
  steps.adopt = true;
  // Every field gets a value unlike its default, with the state on, so the compare step can tell
  // copied fields from defaults.
  steps.configure = [](RadioButtonPart& p) {
    p.id = 21;
    testsupport::Place(p, 2, 3, 40, 12, kShown);
    p.layer = 1;
    p.captionLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    p.captionId = 1;
    p.fontId = 2;
    p.disabledMarkColor = 11;
    p.disabledTextColor = 12;
    p.group = 13;
    p.markSize = 14;
    p.borderStyle = 15;
    p.state = CHOICE_STATE_ON;
    p.focusFillOff = 1;
    p.focusColor = 16;
    p.markColor = 17;
    p.blink = PartBlinkBlock{1, 2, 0x445566};
  };
  steps.compare = [](const RadioButtonPart& from, const RadioButtonPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.captionLayout),
              testsupport::DescribeLayout(from.captionLayout))
        << stage;
    EXPECT_EQ(to.captionId, from.captionId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(to.disabledMarkColor, from.disabledMarkColor) << stage;
    EXPECT_EQ(to.disabledTextColor, from.disabledTextColor) << stage;
    EXPECT_EQ(to.group, from.group) << stage;
    EXPECT_EQ(to.markSize, from.markSize) << stage;
    EXPECT_EQ(to.borderStyle, from.borderStyle) << stage;
    EXPECT_EQ(to.state, from.state) << stage;
    EXPECT_EQ(to.focusFillOff, from.focusFillOff) << stage;
    EXPECT_EQ(to.focusColor, from.focusColor) << stage;
    EXPECT_EQ(to.markColor, from.markColor) << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
  };
  // The record release function comes from the radio button entry of the part type table.
  steps.release = PartTypeFind(TYPE_RADIO_BUTTON_PART)->releaseRecord;
  // After the record is read into the target, group and mark colour must hold the 13 and 17 that
  // configure set.
  steps.readTarget = [](const RadioButtonPart& target) {
    EXPECT_EQ(target.group, 13);
    EXPECT_EQ(target.markColor, 17u);
  };
  RoundTrip(steps);
}

}  // namespace
