// ButtonPart: states by kind under real and slide-tracking presses, hit margins, the
// repeat timer on the virtual clock, looks and images by state and focus, redraw
// modes and when a change redraws, blink overlays by shape, records, copies and the
// run-time images' owners. Test font 0: 8-pixel cells 4 wide whose top row spells the
// character code (column x is ink when bit x is set).
#include "engine/parts/button_part.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/zmem.h"
#include "desktop/clock.h"
#include "engine/graphics/gfx_image.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_timer.h"
#include "tests/support/part_harness.h"
#include "tests/support/zmem_recording.h"

namespace {

using testsupport::PartHarness;
using testsupport::Rows;

// Text visibility is part of the default flags, so captions draw unless a test clears that bit.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// Colour 9 is the blink colour; it shows up as the digit 9 in canvas pictures.
constexpr uint32_t kBlink = 9;
// No fill pattern, zero colours and no image id; every look in Record starts like this, so only
// the bevel and caption draw by default.
constexpr BackgroundBlock kNoFill{FILL_NONE, 0, 0, 0};

// Compares the four look fields one by one.
bool SameLookForTest(const BackgroundBlock& a, const BackgroundBlock& b) {
  return a.fillPattern == b.fillPattern && a.foreground == b.foreground &&
         a.background == b.background && a.imageId == b.imageId;
}

ButtonPartRecord Record(uint16_t id, uint8_t kind, int x, int y, int w, int h) {
  ButtonPartRecord r{};
  r.type = TYPE_BUTTON_PART;
  r.id = id;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.kind = kind;
  // All four looks start out equal, which is why some state changes in the redraw tests cause no
  // redraw.
  r.onLook = r.normalLook = r.focusLook = r.disabledLook = kNoFill;
  return r;
}

// An image record in one heap block, as the remote client's table holds them.
ImageRecord* HeapImage(uint16_t width, uint16_t height) {
  // The record is placed into a ZMemAlloc block, so heap_ sees it and a button that takes
  // ownership can hand it back with ZMemFree.
  auto* record = new (ZMemAlloc(sizeof(ImageRecord))) ImageRecord();
  record->width = width;
  record->height = height;
  return record;
}

class ButtonPartTest : public PartHarness {
 protected:
  // Built before the harness's set-up, checked in the tear-down: the test's heap blocks.
  testsupport::ZMemRecording heap_;

  void SetUp() override {
    // The base set-up runs first; if it fails fatally, nothing further is set up.
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The dynamic-image table starts empty, so ids handed out in each test begin from a clean
    // table.
    DynamicImageInit();
    // Caption id 1 names "AB", the caption the drawing tests measure (8 pixels wide, 58 inked
    // pixels).
    tables_.strings = {u"Z", u"AB"};
    // Border group 1 (the application's id), set 1 (the layer): part 0 one pixel wide,
    // part 1 two; light 1, dark 2, no frame.
    tables_.borderParts = 2;
    tables_.borders = {BorderStyle{1, 1, 2, 0xFFFFFFFFu, 1},
                       BorderStyle{1, 1, 2, 0xFFFFFFFFu, 2}};
  }

  void TearDown() override {
    // The harness tears down first, the image table is emptied next, and only then must every heap
    // block the test took be gone.
    PartHarness::TearDown();
    DynamicImageInit();
    EXPECT_TRUE(heap_.live().empty()) << heap_.live().size() << " heap blocks left";
  }

  ButtonPart* Button(const ButtonPartRecord& r) {
    ButtonPart* button = Adopt(Build<ButtonPart>(r));
    EXPECT_NE(button, nullptr);
    // Notes sent while building and adopting are dropped, so each test counts only the notes its
    // own steps cause.
    parent_->Forget();
    return button;
  }

  // The pointer notifications the button sent, in order.
  std::vector<uint16_t> PointerCodes() const {
    std::vector<uint16_t> out;
    for (const testsupport::Notification& n : parent_->notes) {
      // Only input and timer codes are kept, so paint or other notes do not upset the order
      // comparisons.
      if (n.code == NOTIFY_PRESSED || n.code == NOTIFY_RELEASED || n.code == NOTIFY_CLICKED ||
          n.code == NOTIFY_BUTTON_REPEAT || n.code == NOTIFY_TIMER) {
        out.push_back(n.code);
      }
    }
    return out;
  }

  void MoveTo(int x, int y) {
    // The move goes through the message queue and is drained at once, so state and flags are
    // settled when the caller checks them.
    Post(MSG_POINTER_MOVE, nullptr, 1, PackPoint(static_cast<int16_t>(x), static_cast<int16_t>(y)));
    Drain();
  }

  void Tick(uint32_t ms) {
    // The virtual clock moves first and the timer tick runs afterwards, so a timer due within ms
    // fires, and its notes are drained before returning.
    desktop::ClockAdvance(ms);
    PortTimerTick();
    Drain();
  }

  bool Repeating(ButtonPart* b) {
    // Both conditions are needed: the refused-timer test shows the repeating flag can be set while
    // no timer slot is held.
    return PortTimerSlotOf(b, TIMER_BUTTON_REPEAT) >= 0 &&
           b->TestFlagBits(BUTTON_FLAG_REPEATING) == 1;
  }

  Rows Top(int rows, int columns) const {
    // Crops the full picture to its top-left corner, rows by columns.
    Rows all = canvas_.Picture();
    Rows out;
    for (int y = 0; y < rows; ++y) {
      out.push_back(all[static_cast<size_t>(y)].substr(0, static_cast<size_t>(columns)));
    }
    return out;
  }
};

// ---- presses and releases --------------------------------------------------------------

TEST_F(ButtonPartTest, ToggleFlipsOnAReleaseInsideAndGoesBackOnOneOutside) {
  ButtonPart* button = Button(Record(1, BUTTON_KIND_TOGGLE, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  struct Step {
    bool releaseInside;
    uint8_t afterPress;
    uint8_t afterRelease;
  };
  // Traced: from state 0 a press gives 4 and an inside release leaves 1; from 1 a press gives 5
  // and an inside release leaves 0. An outside release returns to the state before the press (4 to
  // 0, 5 to 1). Three inside releases give three clicks.
  const Step steps[] = {
      {true, 4, 1}, {true, 5, 0}, {false, 4, 0}, {true, 4, 1}, {false, 5, 1},
  };
  int n = 0;
  for (const Step& s : steps) {
    PressAt(15, 15);
    EXPECT_EQ(button->GetState(), s.afterPress) << "step " << n;
    EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_PRESSED), 1) << "step " << n;
    if (s.releaseInside) {
      ReleaseAt(29, 19);  // the corner: edges belong to the button
    } else {
      ReleaseAt(60, 50);
    }
    EXPECT_EQ(button->GetState(), s.afterRelease) << "step " << n;
    EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_PRESSED), 0) << "step " << n;
    ++n;
  }
  // Only releases inside click: three of the five steps.
  EXPECT_EQ(parent_->Count(NOTIFY_CLICKED), 3);
}

TEST_F(ButtonPartTest, MomentaryWithTheIgnoreFlagDoesNotShowAPressWhoseReleaseIsQueued) {
  struct Case {
    uint8_t ignore;
    uint8_t stateAtPress;
  };
  // With the ignore flag set, a press whose release is already queued shows state 0 while it is
  // reported; without the flag it shows 1. Both end at 0 with all three notes.
  for (const Case c : {Case{1, 0}, Case{0, 1}}) {
    ButtonPart* button = Button(Record(2, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
    ASSERT_NE(button, nullptr);
    button->SetIgnoreQueuedRelease(c.ignore);
    std::vector<uint8_t> states;
    // Samples the state at the moment the pressed note is sent, which is before the queued release
    // is handled.
    parent_->onNotify = [&](const testsupport::Notification& note) {
      if (note.code == NOTIFY_PRESSED) {
        states.push_back(button->GetState());
      }
    };
    // Down and up are both posted before the single drain, so the release is already in the queue
    // when the press is handled.
    Post(MSG_POINTER_DOWN, nullptr, 0, PackPoint(15, 15));
    Post(MSG_POINTER_UP, nullptr, 0, PackPoint(15, 15));
    Drain();
    parent_->onNotify = nullptr;
    EXPECT_EQ(states, std::vector<uint8_t>{c.stateAtPress}) << "ignore " << int(c.ignore);
    EXPECT_EQ(button->GetState(), 0) << "ignore " << int(c.ignore);
    EXPECT_EQ(PointerCodes(),
              (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}))
        << "ignore " << int(c.ignore);
    // The button is discarded inside the loop because each case builds a fresh one with the same
    // id 2.
    Discard(button);
    parent_->Forget();
  }
}

TEST_F(ButtonPartTest, APressInTheMarginBandIsSwallowed) {
  ButtonPart* below = Button(Record(3, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  // Both buttons cover the same rectangle; the second one, with id 4, is adopted later and is the
  // one tested for the press.
  ButtonPart* button = Button(Record(4, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(below, nullptr);
  ASSERT_NE(button, nullptr);
  // A margin of 3 on each side leaves the hit area at local 3..16 by 3..6.
  button->SetMargin(MARGIN_ALL, 3);
  // The band press is swallowed: neither button changes state, nothing is notified and the parent
  // records no pressed child.
  PressAt(11, 11);  // local (1, 1): in the band
  EXPECT_EQ(button->GetState(), 0);
  EXPECT_EQ(below->GetState(), 0);
  EXPECT_EQ(parent_->Count(NOTIFY_PRESSED), 0);
  EXPECT_EQ(parent_->pressedChild, nullptr);
  ReleaseAt(11, 11);
  EXPECT_EQ(parent_->Count(NOTIFY_RELEASED), 0);

  PressAt(13, 13);  // local (3, 3): the first point inside
  EXPECT_EQ(button->GetState(), 1);
  EXPECT_EQ(below->GetState(), 0);
  ReleaseAt(13, 13);
  EXPECT_EQ(button->GetState(), 0);
}

TEST_F(ButtonPartTest, HitAreaIsTheRectangleLessTheMarginsEachAtMostTheSize) {
  ButtonPart* button = Button(Record(5, BUTTON_KIND_MOMENTARY, 0, 0, 10, 6));
  ASSERT_NE(button, nullptr);
  struct Case {
    uint16_t top, bottom, left, right;
    int x, y;
    uint16_t hit;
  };
  // The hit area is x in [left, width-right) and y in [top, height-bottom). With margins 1,2,3,4
  // on the 10 by 6 button that is x 3..5 and y 1..3, so (3,1) and (5,3) hit while (2,1), (6,3) and
  // (5,4) miss. Left and right of 5 leave [5,5), which is empty, while 4 and 5 leave x 4 alone. A
  // left margin of 40 is larger than the width, so nothing hits.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 1},   {0, 0, 0, 0, 9, 5, 1},  {0, 0, 0, 0, 10, 5, 0},
      {1, 2, 3, 4, 3, 1, 1},   {1, 2, 3, 4, 5, 3, 1},  {1, 2, 3, 4, 2, 1, 0},
      {1, 2, 3, 4, 6, 3, 0},   {1, 2, 3, 4, 5, 4, 0},  {0, 0, 5, 5, 4, 2, 0},
      {0, 0, 4, 5, 4, 2, 1},   {0, 0, 40, 0, 9, 2, 0},  // at most the width: empty
  };
  for (const Case& c : cases) {
    button->marginTop = c.top;
    button->marginBottom = c.bottom;
    button->marginLeft = c.left;
    button->marginRight = c.right;
    const uint32_t point = PackPoint(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y));
    EXPECT_EQ(button->HitTest(point), c.hit)
        << c.top << "," << c.bottom << "," << c.left << "," << c.right << " at " << c.x << ","
        << c.y;
    // The decision is preset to 1, so a miss must write 2 for the check to pass, while a hit
    // leaves or writes 1.
    uint32_t decision = 1;
    EXPECT_EQ(button->PrePointerDown(0, point, &decision), c.hit);
    EXPECT_EQ(decision, c.hit == 1 ? 1u : 2u);
  }
}

TEST_F(ButtonPartTest, AttachTakesTheParentsMarginsAndTheSetterChangesThemLater) {
  // Margins set on the parent before the button is adopted are copied into the button when it is
  // attached.
  parent_->SetMargin(MARGIN_TOP, 1);
  parent_->SetMargin(MARGIN_BOTTOM, 2);
  parent_->SetMargin(MARGIN_LEFT, 3);
  parent_->SetMargin(MARGIN_RIGHT, 4);
  ButtonPart* button = Button(Record(6, BUTTON_KIND_MOMENTARY, 0, 0, 10, 6));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->marginTop, 1);
  EXPECT_EQ(button->marginBottom, 2);
  EXPECT_EQ(button->marginLeft, 3);
  EXPECT_EQ(button->marginRight, 4);

  struct Case {
    uint16_t setSelector;
    int32_t value;
    uint16_t getSelector;
    uint32_t expected;
  };
  // Traced: after LEFT=3 with the other sides at 0 the sides differ, so reading MARGIN_ALL gives
  // 0xFFFFFFFF. A value of 70000 is held as 0xffff and -5 as 0. Selector 16 sets nothing, so the
  // top keeps 0xffff, and reading with selector 16 leaves out at 1234.
  const Case cases[] = {
      {MARGIN_ALL, 0, MARGIN_ALL, 0},
      {MARGIN_LEFT, 3, MARGIN_ALL, 0xFFFFFFFFu},
      {MARGIN_LEFT, 3, MARGIN_LEFT, 3},
      {MARGIN_ALL, 70000, MARGIN_ALL, 0xffff},
      {MARGIN_BOTTOM, -5, MARGIN_BOTTOM, 0},
      {MARGIN_RIGHT, 7, MARGIN_RIGHT, 7},
      {16, 9, MARGIN_TOP, 0xffff},  // unknown selector: nothing set
      {MARGIN_TOP, 2, 16, 1234},    // unknown selector: out untouched
  };
  for (const Case& c : cases) {
    button->SetMargin(c.setSelector, c.value);
    // The preset 1234 shows whether GetMargin wrote anything.
    uint32_t out = 1234;
    button->GetMargin(c.getSelector, &out);
    EXPECT_EQ(out, c.expected) << "set " << c.setSelector << "=" << c.value << " get "
                               << c.getSelector;
  }
}

TEST_F(ButtonPartTest, SlidingOutAndBackChangesTheStateAndTheTimerWithoutNotifying) {
  // Press tracking lets a held pointer slide off the button and back while the press still belongs
  // to it.
  parent_->SetPressTracking(1);
  ButtonPart* button = Button(Record(7, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  button->SetAutoRepeat(1, 50);
  EXPECT_FALSE(Repeating(button)) << "not before a press";
  PressAt(15, 15);
  EXPECT_EQ(button->GetState(), 1);
  EXPECT_TRUE(Repeating(button));
  EXPECT_EQ(app->GetSlidInPart(), button);

  // Sliding out clears the state, the pressed and repeating bits and the timer, and the
  // application records the button as the part slid out of; none of this is notified.
  MoveTo(50, 40);
  EXPECT_EQ(button->GetState(), 0);
  EXPECT_FALSE(Repeating(button));
  EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_REPEATING), 0);
  EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_PRESSED), 0);
  EXPECT_EQ(app->GetSlidOutPart(), button);

  // Sliding back in restores state 1 and the repeat timer, and the application records the button
  // as the part slid into.
  MoveTo(16, 15);
  EXPECT_EQ(button->GetState(), 1);
  EXPECT_TRUE(Repeating(button));
  EXPECT_EQ(app->GetSlidInPart(), button);

  ReleaseAt(16, 15);
  EXPECT_EQ(button->GetState(), 0);
  EXPECT_FALSE(Repeating(button));
  // Only the press and the final inside release are reported; the slides in between add nothing.
  EXPECT_EQ(PointerCodes(),
            (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED, NOTIFY_CLICKED}));
}

TEST_F(ButtonPartTest, WithoutTrackingTheReleaseOutsideStillNotifies) {
  ButtonPart* button = Button(Record(8, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  PressAt(15, 15);
  MoveTo(50, 40);
  // Without tracking, moving outside leaves the press held at state 1.
  EXPECT_EQ(button->GetState(), 1) << "no tracking: the press holds";
  ReleaseAt(50, 40);
  EXPECT_EQ(button->GetState(), 0);
  // A release outside still reports released but no click.
  EXPECT_EQ(PointerCodes(), (std::vector<uint16_t>{NOTIFY_PRESSED, NOTIFY_RELEASED}));
}

// ---- auto-repeat -----------------------------------------------------------------------------

TEST_F(ButtonPartTest, RepeatTicksComeOnePeriodApartFromThePressUntilTheRelease) {
  ButtonPart* button = Button(Record(9, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  button->SetAutoRepeat(1, 100);
  PressAt(15, 15);
  parent_->Forget();
  // At 99 ms, one short of the 100 ms period, nothing is due.
  Tick(99);
  EXPECT_TRUE(PointerCodes().empty()) << "nothing before one period";
  Tick(1);
  // Each period gives a repeat note followed by a timer note.
  EXPECT_EQ(PointerCodes(), (std::vector<uint16_t>{NOTIFY_BUTTON_REPEAT, NOTIFY_TIMER}));
  for (const testsupport::Notification& n : parent_->notes) {
    if (n.code == NOTIFY_BUTTON_REPEAT) {
      // The repeat note carries no point, and its sender is the button's id 9.
      EXPECT_EQ(n.p1, 0u);
      EXPECT_EQ(n.p2, 0u);
      EXPECT_EQ(n.sender, 9);
    }
    if (n.code == NOTIFY_TIMER) {
      EXPECT_EQ(n.p1, TIMER_BUTTON_REPEAT);
    }
  }
  parent_->Forget();
  // The next repeat comes one full period after the last, at 200 ms: 50 ms gives nothing, the next
  // 50 ms gives one.
  Tick(50);
  EXPECT_TRUE(PointerCodes().empty());
  Tick(50);
  EXPECT_EQ(parent_->Count(NOTIFY_BUTTON_REPEAT), 1);
  ReleaseAt(15, 15);
  parent_->Forget();
  // After the release the timer is gone, so 300 ms later still nothing repeats.
  Tick(300);
  EXPECT_EQ(parent_->Count(NOTIFY_BUTTON_REPEAT), 0);
}

TEST_F(ButtonPartTest, RepeatSettersStartRestartAndStopTheTimerOfAHeldButton) {
  ButtonPart* button = Button(Record(10, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  PressAt(15, 15);
  // Repeat is off in the record, so a press starts no timer.
  EXPECT_FALSE(Repeating(button));
  button->SetAutoRepeat(1, 30);
  EXPECT_TRUE(Repeating(button)) << "starts at once while held";
  Tick(20);
  // Changing the period of a running repeat restarts it, so the 60 ms count begins here: nothing
  // comes at 50 ms and the first repeat comes at 60.
  button->SetRepeatPeriod(60);  // restarted: counts from now
  parent_->Forget();
  Tick(50);
  EXPECT_EQ(parent_->Count(NOTIFY_BUTTON_REPEAT), 0);
  Tick(10);
  EXPECT_EQ(parent_->Count(NOTIFY_BUTTON_REPEAT), 1);
  uint8_t on = 9;
  uint32_t period = 0;
  button->GetAutoRepeat(&on, &period);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(period, 60u);
  // A null period pointer is accepted; only on is written.
  button->GetAutoRepeat(&on, nullptr);
  button->SetAutoRepeat(0, 60);
  EXPECT_FALSE(Repeating(button));
  EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_REPEATING), 0);
  ReleaseAt(15, 15);
}

TEST_F(ButtonPartTest, ARefusedTimerStillMarksTheButtonRepeating) {
  ButtonPart* button = Button(Record(11, BUTTON_KIND_MOMENTARY, 10, 10, 20, 10));
  ASSERT_NE(button, nullptr);
  // Every port timer slot is filled with a long 1000 ms timer, so the button's own timer request
  // is refused.
  std::vector<GuiObject> holders(PORT_TIMER_SLOTS);
  for (GuiObject& h : holders) {
    PortTimerStart(&h, 1, 1000);
  }
  button->SetAutoRepeat(1, 20);
  PressAt(15, 15);
  // No slot is held, yet the repeating bit is set; the release clears it all the same.
  EXPECT_EQ(PortTimerSlotOf(button, TIMER_BUTTON_REPEAT), -1);
  EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_REPEATING), 1);
  ReleaseAt(15, 15);
  EXPECT_EQ(button->TestFlagBits(BUTTON_FLAG_REPEATING), 0);
  // The holders are stopped so the slots are free again for later tests.
  for (GuiObject& h : holders) {
    PortTimerStop(&h, 1);
  }
}

// ---- looks, images and redraws ---------------------------------------------------------------

TEST_F(ButtonPartTest, TheLookTestsTheStateBeforeFocusTheImageFocusFirst) {
  ButtonPart* button = Button(Record(12, BUTTON_KIND_TOGGLE, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  ImageRecord records[4];
  // Slot i is image index i: 0 normal, 1 on, 2 focus, 3 disabled, going by the looks each case
  // expects with it.
  ImageRecord* slots[4] = {&records[0], &records[1], &records[2], &records[3]};
  for (uint8_t i = 0; i < 4; ++i) {
    button->SetImage(i, &slots[i]);
  }
  struct Case {
    bool enabled;
    bool focused;
    uint8_t focusLookOff;
    uint8_t state;
    const char* look;
    int image;
  };
  // States 1 and 5 show the on look, while 0, 4 and 7 do not. Traced for the look: disabled comes
  // first, then on, then focus unless the focus look is off, then normal. For the image, focus
  // comes first (focused state 1 gets image 2), unless the focus look is off, in which case the
  // image follows the state (focused state 5 gets image 1).
  const Case cases[] = {
      {true, true, 0, 1, "on", 2},        {true, true, 0, 0, "focus", 2},
      {true, true, 1, 0, "normal", 0},    {true, true, 1, 5, "on", 1},
      {true, false, 0, 5, "on", 1},       {true, false, 0, 4, "normal", 0},
      {true, true, 0, 4, "focus", 2},     {true, false, 0, 7, "normal", 0},
      {false, true, 0, 1, "disabled", 3},
  };
  for (const Case& c : cases) {
    button->flags = kShown;
    if (!c.enabled) {
      button->flags &= ~OBJ_FLAG_ENABLED;
    }
    if (c.focused) {
      button->flags |= OBJ_FLAG_FOCUS;
    }
    button->focusLookOff = c.focusLookOff;
    button->state = c.state;
    const BackgroundBlock* look = button->GetCurrentLook();
    const char* name = look == &button->onLook       ? "on"
                       : look == &button->focusLook  ? "focus"
                       : look == &button->normalLook ? "normal"
                                                     : "disabled";
    EXPECT_STREQ(name, c.look) << "state " << int(c.state) << " focused " << c.focused;
    EXPECT_EQ(button->GetCurrentImage(), &slots[c.image])
        << "state " << int(c.state) << " focused " << c.focused;
  }
  // Flags are set back to the default so later steps see an unfocused, enabled button.
  button->flags = kShown;
}

TEST_F(ButtonPartTest, BorderStyleZeroNeverDrawsTheBevelPressed) {
  struct Case {
    uint16_t borderStyle;
    uint8_t state;
    uint16_t pressed;
    uint8_t topEdge;  // light 1 up, dark 2 pressed
  };
  // Style 0 never shows a pressed bevel. Style 1 shows one in states 1, 4 and 5 but not in 0 or 7,
  // and a pressed bevel draws its top edge dark (2) where a raised one draws it light (1).
  const Case cases[] = {
      {0, 0, 0, 1}, {0, 1, 0, 1}, {0, 4, 0, 1}, {0, 5, 0, 1}, {1, 0, 0, 1},
      {1, 1, 1, 2}, {1, 4, 1, 2}, {1, 5, 1, 2}, {1, 7, 0, 1},
  };
  ButtonPart* button = Button(Record(13, BUTTON_KIND_TOGGLE, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  for (const Case& c : cases) {
    button->borderStyle = c.borderStyle;
    button->state = c.state;
    EXPECT_EQ(button->IsBevelPressed(), c.pressed)
        << "style " << c.borderStyle << " state " << int(c.state);
    // The canvas is cleared for each case, so pixel (8, 0) comes from that case's draw alone.
    canvas_.Clear();
    button->Draw(canvas_.canvas);
    EXPECT_EQ(canvas_.At(8, 0), c.topEdge)
        << "style " << c.borderStyle << " state " << int(c.state);
  }
}

TEST_F(ButtonPartTest, RedrawModeIsTwoOnlyWhenTheButtonCoversItsArea) {
  tables_.borders.clear();  // no bevel: the inner rectangle is the whole button
  // Two table entries exist, so image id 1 names entry 0 and id 5 names no entry.
  tables_.images.resize(2);
  struct Case {
    const char* name;
    uint8_t shape;
    int16_t fill;
    uint16_t imageId;    // 1: the project image
    uint16_t imageType;  // of whichever image is shown
    int runtime;         // 0 none, else the run-time image's width (height 10)
    int projectWidth;
    uint16_t mode;
  };
  // Mode 2 needs the 20 by 10 inner rectangle covered: a solid fill, or an opaque image at least
  // that size. Traced: a run-time image counts only when the look has an image id, and then it is
  // used before the project image (run-time 20 over project 10 gives 2, run-time 19 over project
  // 30 gives 1). A keyed type 11 under a solid fill gives 1, while a small opaque image over a
  // solid fill gives 2. A missing entry gives 1. Shape 0 with an image and no fill gives 1, and
  // shapes 0 and 3 with a solid fill give 2.
  std::vector<Case> cases = {
      {"no fill, no image", 1, FILL_NONE, 0, 0, 0, 20, 1},
      {"solid, no image", 1, FILL_SOLID_FOREGROUND, 0, 0, 0, 20, 2},
      {"no image id, run-time image covering", 1, FILL_NONE, 0, 0, 20, 20, 1},
      {"project image covering", 1, FILL_NONE, 1, 0, 0, 20, 2},
      {"project image larger", 1, FILL_NONE, 1, 0, 0, 30, 2},
      {"project image narrower", 1, FILL_NONE, 1, 0, 0, 19, 1},
      {"run-time image first", 1, FILL_NONE, 1, 0, 20, 10, 2},
      {"run-time image narrower", 1, FILL_NONE, 1, 0, 19, 30, 1},
      {"solid under a keyed image", 1, FILL_SOLID_FOREGROUND, 1, 11, 0, 20, 1},
      {"solid with a small opaque image", 1, FILL_SOLID_FOREGROUND, 1, 0, 0, 5, 2},
      {"missing project image", 1, FILL_NONE, 5, 0, 0, 20, 1},
      {"rectangle, no fill", 0, FILL_NONE, 1, 0, 0, 20, 1},
      {"rectangle, solid", 0, FILL_SOLID_BACKGROUND, 0, 0, 0, 20, 2},
      {"ellipse, solid", 3, FILL_SOLID_BACKGROUND, 0, 0, 0, 20, 2},
  };
  // Each of these image types counts as transparent, so even a covering image gives mode 1.
  for (int t : {10, 11, 12, 13, 14, 15, 16, 17, 26, 27}) {
    cases.push_back({"transparent type", 1, FILL_NONE, 1, static_cast<uint16_t>(t), 0, 20, 1});
  }
  ButtonPart* button = Button(Record(14, BUTTON_KIND_MOMENTARY, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  for (const Case& c : cases) {
    // Entry 0 is rebuilt for each case so no field from an earlier case carries over.
    tables_.images[0] = ImageRecord{};
    tables_.images[0].width = static_cast<uint16_t>(c.projectWidth);
    tables_.images[0].height = 10;
    tables_.images[0].type = c.imageType;
    ImageRecord runtime;
    runtime.width = static_cast<uint16_t>(c.runtime);
    runtime.height = 10;
    runtime.type = c.imageType;
    ImageRecord* slot = &runtime;
    // A null slot clears the normal image when the case has no run-time image.
    button->SetImage(BUTTON_IMAGE_NORMAL, c.runtime != 0 ? &slot : nullptr);
    button->shape = c.shape;
    button->normalLook = BackgroundBlock{c.fill, 3, 4, c.imageId};
    EXPECT_EQ(button->GetRedrawMode(), c.mode) << c.name << " " << c.imageType;
    // Cleared after each case so the button never keeps a slot that points at this iteration's
    // stack record.
    button->SetImage(BUTTON_IMAGE_NORMAL, nullptr);
  }
}

TEST_F(ButtonPartTest, ChangesRedrawOnlyWhenWhatIsShownChanges) {
  ButtonPart* button = Button(Record(15, BUTTON_KIND_TOGGLE, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  auto redraws = [this] { return parent_->invalidations.size(); };

  // From 0 to 4 the look stays normal and style 0 keeps the bevel raised, so nothing shown changes
  // and nothing redraws.
  button->SetState(4);  // same look, border style 0, no images
  EXPECT_EQ(redraws(), 0u) << "0 -> 4 unfocused";
  button->SetState(4);
  EXPECT_EQ(redraws(), 0u);
  button->SetState(0);
  button->SetBorderStyle(1);
  parent_->Forget();
  // With style 1, state 4 presses the bevel, so the whole button is redrawn.
  button->SetState(4);
  EXPECT_EQ(redraws(), 1u) << "the bevel is pressed now";
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FULL);

  parent_->Forget();
  // States 4 and 5 both press the bevel, and the on look shown in 5 equals the normal look, so
  // nothing redraws.
  button->SetState(5);
  EXPECT_EQ(redraws(), 0u) << "pressed either way, the on look equals the normal one";
  BackgroundBlock red{FILL_SOLID_FOREGROUND, 3, 0, 0};
  button->SetNormalLook(&red);
  EXPECT_EQ(redraws(), 0u) << "the on look is shown";
  // The on look is the one shown, so changing it redraws the foreground only.
  button->SetOnLook(&red);
  EXPECT_EQ(redraws(), 1u);
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FOREGROUND);
  button->SetOnLook(&red);
  EXPECT_EQ(redraws(), 1u) << "equal fields: not taken";
  // Passing the button's own block always redraws, even though no field changes.
  button->SetOnLook(button->GetOnLook());
  EXPECT_EQ(redraws(), 2u) << "its own block always";

  parent_->Forget();
  // A layout that differs only in surfaceTextColor causes no redraw.
  TextLayout onlySurface = button->captionLayout;
  onlySurface.surfaceTextColor = 4;
  button->SetTextStyle(&onlySurface);
  EXPECT_EQ(redraws(), 0u);
  button->SetTextStyle(button->GetTextStyle());
  EXPECT_EQ(redraws(), 1u) << "its own layout always";

  parent_->Forget();
  // Hiding may itself invalidate, so notes are dropped after it and only the later changes are
  // counted.
  button->SetVisible(0);
  parent_->Forget();
  button->SetState(0);
  button->SetCaptionId(1);
  EXPECT_EQ(redraws(), 0u) << "hidden";
  // The bit is set back directly so the button is visible again without another redraw.
  button->flags |= OBJ_FLAG_VISIBLE;
}

TEST_F(ButtonPartTest, FocusRedrawsByLookAndImageUnlessTheFocusLookIsOff) {
  struct Case {
    bool focusLookDiffers;
    bool image;
    uint8_t focusLookOff;
    size_t redraws;
  };
  // Focus redraws only if the focus look differs from the normal one or a focus image is set, and
  // never when the focus look is off.
  const Case cases[] = {
      {false, false, 0, 0}, {true, false, 0, 1}, {false, true, 0, 1}, {true, true, 1, 0},
  };
  for (const Case& c : cases) {
    ButtonPart* button = Button(Record(16, BUTTON_KIND_MOMENTARY, 0, 0, 20, 10));
    ASSERT_NE(button, nullptr);
    // The record lives on the loop's stack; the button is discarded before the loop body ends.
    ImageRecord record;
    ImageRecord* slot = &record;
    if (c.focusLookDiffers) {
      button->focusLook.fillPattern = FILL_SOLID_FOREGROUND;
    }
    if (c.image) {
      button->SetImage(BUTTON_IMAGE_FOCUS, &slot);
    }
    button->focusLookOff = c.focusLookOff;
    button->SetVisible(0);  // focus redraws hidden buttons as well
    parent_->Forget();
    button->SetFocusFlag(1);
    EXPECT_EQ(button->HasFocus(), 1);
    EXPECT_EQ(parent_->invalidations.size(), c.redraws)
        << c.focusLookDiffers << c.image << int(c.focusLookOff);
    button->SetFocusFlag(1);
    EXPECT_EQ(parent_->invalidations.size(), c.redraws) << "no change, nothing";
    Discard(button);
  }
}

TEST_F(ButtonPartTest, SetImageRedrawsOnlyForTheImageShownOnAnImageButton) {
  ButtonPart* button = Button(Record(17, BUTTON_KIND_TOGGLE, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  // The image shape draws images, so changing the image that is shown needs a redraw.
  button->shape = BUTTON_SHAPE_RECT_IMAGE;
  ImageRecord a;
  ImageRecord b;
  ImageRecord* slotA = &a;
  ImageRecord* slotB = &b;
  // SetImage answers the slot it replaces, null when there was none.
  EXPECT_EQ(button->SetImage(BUTTON_IMAGE_ON, &slotA), nullptr);
  EXPECT_TRUE(parent_->invalidations.empty()) << "image 1 is not shown in state 0";
  EXPECT_EQ(button->SetImage(BUTTON_IMAGE_NORMAL, &slotB), nullptr);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  // Clearing answers the slot that was set and redraws, since that image was shown.
  EXPECT_EQ(button->SetImage(BUTTON_IMAGE_NORMAL, nullptr), &slotB);
  EXPECT_EQ(parent_->invalidations.size(), 2u);
  button->SetImage(BUTTON_IMAGE_NORMAL, nullptr);
  EXPECT_EQ(parent_->invalidations.size(), 2u) << "null for null";
  button->flags |= OBJ_FLAG_FOCUS;
  button->SetImage(BUTTON_IMAGE_FOCUS, &slotB);
  EXPECT_EQ(parent_->invalidations.size(), 3u) << "the focused button shows image 2";
  // Index 4 is past the four images: it answers null and redraws nothing.
  EXPECT_EQ(button->SetImage(4, &slotB), nullptr);
  EXPECT_EQ(parent_->invalidations.size(), 3u);
}

TEST_F(ButtonPartTest, SetImageRegistersTheCallersImageAndDestroyUnregistersIt) {
  ButtonPart* button = Button(Record(18, BUTTON_KIND_MOMENTARY, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  ImageRecord a;
  ImageRecord b;
  ImageRecord* slotA = &a;
  ImageRecord* slotB = &b;
  button->SetImage(BUTTON_IMAGE_ON, &slotA);
  // Setting a caller's image registers the caller's slot in the dynamic-image table under a
  // non-zero id, and the entry holds the slot itself.
  const uint16_t first = button->imageIds[BUTTON_IMAGE_ON];
  ASSERT_NE(first, 0);
  ASSERT_NE(DynamicImageGet(first), nullptr);
  EXPECT_EQ(*DynamicImageGet(first), &a);
  button->SetImage(BUTTON_IMAGE_ON, &slotB);
  // Replacing the image either frees the first id or reuses it for the new image; both are
  // accepted here.
  EXPECT_EQ(DynamicImageGet(first) == nullptr || *DynamicImageGet(first) == &b, true);
  const uint16_t second = button->imageIds[BUTTON_IMAGE_ON];
  ASSERT_NE(second, 0);
  EXPECT_EQ(*DynamicImageGet(second), &b);
  // Discarding the button unregisters its id.
  Discard(button);
  EXPECT_EQ(DynamicImageGet(second), nullptr);
}

TEST_F(ButtonPartTest, AFullTableKeepsTheImageWithIdZero) {
  // Registers DYNAMIC_IMAGE_MAX entries, so the table is full before the button asks for an id.
  std::vector<ImageRecord> fill(DYNAMIC_IMAGE_MAX);
  std::vector<ImageRecord*> slots;
  for (ImageRecord& r : fill) {
    slots.push_back(&r);
  }
  for (ImageRecord*& s : slots) {
    ASSERT_NE(DynamicImageRegister(&s), 0);
  }
  ButtonPart* button = Button(Record(19, BUTTON_KIND_MOMENTARY, 0, 0, 20, 10));
  ASSERT_NE(button, nullptr);
  ImageRecord a;
  ImageRecord* slotA = &a;
  button->SetImage(BUTTON_IMAGE_NORMAL, &slotA);
  // A full table gives id 0, yet the slot is still kept and drawn from.
  EXPECT_EQ(button->imageIds[BUTTON_IMAGE_NORMAL], 0);
  EXPECT_EQ(button->GetCurrentImage(), &slotA);
  Discard(button);
  // Entry 1 from the filler set is still there after the discard, so an id of 0 unregisters
  // nothing; the tear-down empties the table.
  EXPECT_NE(DynamicImageGet(1), nullptr) << "id 0 removes nothing";
}

// ---- drawing ----------------------------------------------------------------------------------

// A caller's image is checked once, when the button registers it, and its draws walk it
// no more. A damaged one is refused there (no id, nothing drawn), and so is a good one
// whose bytes were broken in place when it is set again.
TEST_F(ButtonPartTest, ACallersImageIsCheckedOnceWhenSetAndADamagedOneIsRefused) {
  // 4 x 2 pixels of 8 bits, run-length with a 16-bit row table: a row of 7s, a row of 9s.
  std::vector<uint8_t> good = {0x04, 0x00, 0x07, 0x00, 0x84, 0x07, 0x00, 0x84, 0x09, 0x00};
  std::vector<uint8_t> bad = good;
  bad.back() = 0x05;  // the last row runs on past the data
  // The record points into the vector given to it, so changing good's bytes later is seen through
  // image.data.
  auto record = [](std::vector<uint8_t>& bytes) {
    ImageRecord r;
    r.type = 1;
    r.width = 4;
    r.height = 2;
    r.bitsPerPixel = 8;
    r.flags = IMAGE_FLAG_ROW_TABLE_16;
    r.dataSize = static_cast<uint32_t>(bytes.size());
    r.data = bytes.data();
    return r;
  };
  ButtonPart* button = Button(Record(22, BUTTON_KIND_MOMENTARY, 0, 0, 12, 8));
  ASSERT_NE(button, nullptr);
  button->shape = BUTTON_SHAPE_RECT_IMAGE;
  auto picture = [&] {
    canvas_.Clear();
    button->Draw(canvas_.canvas);
    return canvas_.Picture();
  };
  // The picture with no image is the baseline that a refused image must match.
  const Rows none = picture();

  ImageRecord image = record(good);
  ImageRecord* slot = &image;
  // The check-walk counter is read before setting, so exactly one walk can be attributed to the
  // set.
  const uint64_t walks = ImageCheckWalksForTesting();
  button->SetImage(BUTTON_IMAGE_NORMAL, &slot);
  EXPECT_EQ(ImageCheckWalksForTesting(), walks + 1) << "checked when set";
  EXPECT_NE(button->imageIds[BUTTON_IMAGE_NORMAL], 0);
  const Rows drawn = picture();
  EXPECT_NE(drawn, none);
  // Repeated draws give the same picture and walk the image no more.
  for (int draw = 0; draw < 2; ++draw) EXPECT_EQ(picture(), drawn);
  EXPECT_EQ(ImageCheckWalksForTesting(), walks + 1) << "not walked again when drawn";

  ImageRecord damaged = record(bad);
  ImageRecord* damagedSlot = &damaged;
  // The log is cleared so that only the refusal of the damaged image is counted.
  log_.Clear();
  button->SetImage(BUTTON_IMAGE_NORMAL, &damagedSlot);
  EXPECT_EQ(button->imageIds[BUTTON_IMAGE_NORMAL], 0) << "a damaged image is not registered";
  EXPECT_EQ(log_.CountContaining("ImageCheckRecord"), 1u);
  EXPECT_EQ(picture(), none);

  // Setting the good image again registers it; after its bytes are broken in place, setting it
  // once more runs the check again and refuses it.
  button->SetImage(BUTTON_IMAGE_NORMAL, &slot);
  EXPECT_NE(button->imageIds[BUTTON_IMAGE_NORMAL], 0);
  good.back() = 0x05;  // broken in place, then set again
  button->SetImage(BUTTON_IMAGE_NORMAL, &slot);
  EXPECT_EQ(button->imageIds[BUTTON_IMAGE_NORMAL], 0);
  EXPECT_EQ(picture(), none);
  // Cleared so the button keeps no slot pointing at the test's stack record or vectors.
  button->SetImage(BUTTON_IMAGE_NORMAL, nullptr);
}

TEST_F(ButtonPartTest, BlinkOverlaysByShape) {
  tables_.borders.clear();
  struct Case {
    uint8_t shape;
    uint8_t style;
    uint8_t phase;
    uint8_t corner;  // (11, 7): no caption there
    uint8_t side;    // (10, 4): no caption, inside the ellipse
    int inked;       // -1: not checked; "AB" inks 58 pixels
  };
  // Traced: shape 2 with style 1 in phase 1 inks only the caption (58 pixels), and any other style
  // or phase on shape 2 inks nothing. Style 2 on shapes 0 and 1 fills all 12 by 8 = 96 pixels,
  // while on shape 3 it fills the side inside the ellipse but not the corner. Style 0 on shape 0
  // shows the caption in phase 0 and nothing in phase 1.
  const Case cases[] = {
      {2, 1, 1, 0, 0, 58},  // only the caption, in the blink colour
      {2, 1, 0, 0, 0, 0},   {2, 0, 0, 0, 0, 0},  {2, 2, 1, 0, 0, 0},
      {3, 2, 1, 0, 9, -1},  // an inverted ellipse: the corner stays
      {0, 2, 1, 9, 9, 96},  {1, 2, 1, 9, 9, 96}, {0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 58},
  };
  ButtonPartRecord r = Record(20, BUTTON_KIND_MOMENTARY, 0, 0, 12, 8);
  r.captionId = 1;
  r.captionLayout.textColor = 5;
  r.blink = PartBlinkBlock{1, 0, kBlink};
  ButtonPart* button = Button(r);
  ASSERT_NE(button, nullptr);
  for (const Case& c : cases) {
    canvas_.Clear();
    button->shape = c.shape;
    button->SetBlinkStyle(c.style);
    button->blinkPhase = c.phase;
    // The normal look is reset to no fill each time, so only the overlay and the caption can ink.
    button->normalLook = kNoFill;
    button->Draw(canvas_.canvas);
    const std::string what = "shape " + std::to_string(c.shape) + " style " +
                             std::to_string(c.style) + " phase " + std::to_string(c.phase);
    EXPECT_EQ(canvas_.At(11, 7), c.corner) << what;
    EXPECT_EQ(canvas_.At(10, 4), c.side) << what;
    if (c.inked >= 0) {
      EXPECT_EQ(canvas_.Inked(), c.inked) << what;
    }
  }
  canvas_.Clear();
  button->shape = 2;
  button->SetBlinkStyle(1);
  button->blinkPhase = 1;
  button->Draw(canvas_.canvas);
  // Only blink-colour pixels appear in the top rows, so the caption itself is drawn in the blink
  // colour.
  EXPECT_EQ(Top(2, 14), (Rows{"9....9........", "99999999......"}));
  // Blinking is turned off before the fixture tears down.
  button->blink.on = 0;
}

TEST_F(ButtonPartTest, DrawsBevelFillAndCaptionInTheInnerRectangle) {
  ButtonPartRecord r = Record(21, BUTTON_KIND_MOMENTARY, 0, 0, 12, 12);
  r.captionId = 1;
  r.captionLayout.textColor = 5;
  r.normalLook = BackgroundBlock{FILL_SOLID_FOREGROUND, 3, 0, 0};
  ButtonPart* button = Button(r);
  ASSERT_NE(button, nullptr);
  // Border style 0 uses the one-pixel bevel part, so the light top and left, the dark bottom and
  // right, and the fill inside all fit within 12 by 12.
  button->Draw(canvas_.canvas);
  EXPECT_EQ(canvas_.At(5, 0), 1) << "light top";
  EXPECT_EQ(canvas_.At(0, 5), 1) << "light left";
  EXPECT_EQ(canvas_.At(11, 11), 2) << "dark bottom right";
  EXPECT_EQ(canvas_.At(12, 5), 0) << "nothing beside";
  // Row 1 reads: light edge, caption ink 5 from the inner corner at column 1 over fill 3, dark
  // edge at column 11, and nothing at column 12.
  EXPECT_EQ(Top(2, 13)[1], "153333533332.") << "caption from the inner corner, over the fill";
  canvas_.Clear();
  button->flags &= ~OBJ_FLAG_TEXT_VISIBLE;
  button->Draw(canvas_.canvas);
  // With the text bit cleared the same row shows only the fill between the edges.
  EXPECT_EQ(Top(2, 13)[1], "133333333332.");
  button->flags |= OBJ_FLAG_TEXT_VISIBLE;
}

TEST_F(ButtonPartTest, CaptionFitIsMeasuredInsideTheBevel) {
  struct Case {
    uint16_t borderStyle;
    int width;
    uint16_t needsScroll;
  };
  // "AB": 8 pixels wide, 8 high; the bevel takes 1 or 2 pixels a side.
  for (const Case c : {Case{0, 10, 0}, Case{0, 9, 1}, Case{1, 12, 0}, Case{1, 11, 1}}) {
    ButtonPartRecord r = Record(22, BUTTON_KIND_MOMENTARY, 0, 0, c.width, 12);
    r.captionId = 1;
    r.borderStyle = c.borderStyle;
    ButtonPart* button = Button(r);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->CaptionNeedsScroll(), c.needsScroll)
        << "style " << c.borderStyle << " width " << c.width;
    Discard(button);
  }
}

// ---- records, messages and copies -------------------------------------------------------------

TEST_F(ButtonPartTest, RecordsAreReadWholeAndStateIsSetByMessage) {
  ButtonPartRecord r = Record(23, BUTTON_KIND_TOGGLE, 4, 5, 30, 20);
  r.captionId = 1;
  r.fontId = 0;
  r.borderStyle = 1;
  r.captionLayout = TextLayout{7, 8, 9, 1, 2, 3, 4, 5, 6};
  r.onLook = BackgroundBlock{1, 2, 3, 4};
  r.normalLook = BackgroundBlock{5, 6, 7, 8};
  r.focusLook = BackgroundBlock{9, 10, 11, 12};
  r.disabledLook = BackgroundBlock{13, 14, 15, 16};
  r.shape = 3;
  r.focusLookOff = 1;
  r.scroll = CaptionScrollBlock{0, 1, 100, 20, 3, 1};
  r.blink = PartBlinkBlock{1, 2, 0xABCDEF};
  // Built but not adopted, so the attributes read back are those of the record alone.
  ButtonPart* button = Build<ButtonPart>(r);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetKind(), BUTTON_KIND_TOGGLE);
  EXPECT_EQ(button->GetShape(), 3);
  EXPECT_EQ(button->GetBorderStyle(), 1);
  EXPECT_EQ(button->IsFocusLookOff(), 1);
  EXPECT_EQ(button->GetDisabledLook()->imageId, 16);
  EXPECT_EQ(button->GetFocusLook()->foreground, 10u);
  EXPECT_EQ(button->scroll.startDelay, 100u);
  EXPECT_EQ(button->blink.color, 0xABCDEFu);

  ButtonPartRecord out{};
  // The preset colour shows that GetAttributes does not write the blink block.
  out.blink.color = 0x55;
  button->GetAttributes(&out);
  EXPECT_EQ(out.id, 23);
  EXPECT_EQ(out.captionId, 1);
  EXPECT_EQ(out.borderStyle, 1);
  EXPECT_EQ(out.normalLook.background, 7u);
  EXPECT_EQ(out.onLook.imageId, 4);
  EXPECT_EQ(out.shape, 3);
  EXPECT_EQ(out.kind, BUTTON_KIND_TOGGLE);
  EXPECT_EQ(out.focusLookOff, 1);
  EXPECT_EQ(testsupport::DescribeLayout(out.captionLayout),
            testsupport::DescribeLayout(r.captionLayout));
  EXPECT_EQ(out.blink.color, 0x55u) << "the blink block is left as it was";

  Adopt(button);
  // Adopting a button whose blink is on puts it on the parent's blink list, and discarding it
  // takes it off again.
  EXPECT_EQ(parent_->blinkList, button);
  // The set-state message answers 1 and leaves state 4; messages the button does not handle answer
  // -1.
  EXPECT_EQ(button->HandleMessage(MSG_SET_STATE, 0x304, 0), 1);
  EXPECT_EQ(button->GetState(), 4);
  EXPECT_EQ(button->HandleMessage(MSG_NULL, 0, 0), -1);
  EXPECT_EQ(button->OnNotify(NOTIFY_CLICKED, 1, 0, 0), -1);
  Discard(button);
  EXPECT_EQ(parent_->blinkList, nullptr);

  // The free-pool sizes are noted so the refused build of a layer-17 record must give back all it
  // took.
  const PoolSizes before = FreeSizes();
  ButtonPartRecord high = Record(24, 0, 0, 0, 5, 5);
  high.layer = 17;
  EXPECT_EQ(BuildObject(high), nullptr);
  ExpectFreeSizes(before, "after the refused record");
}

TEST_F(ButtonPartTest, CopiesGoOnlyToButtons) {
  ButtonPart* button = Button(Record(25, 0, 0, 0, 12, 8));
  ASSERT_NE(button, nullptr);
  ObjectRecordHeader h{};
  h.type = TYPE_BLANK_PART;
  h.id = 55;
  GuiObject* blank = BuildObject(h);
  ASSERT_NE(blank, nullptr);
  // Copying or assigning to a blank part answers 0 and leaves both ids as they were.
  EXPECT_EQ(button->CopyTo(*blank), 0u);
  EXPECT_EQ(button->Assign(*blank), 0u);
  EXPECT_EQ(blank->id, 55);
  EXPECT_EQ(button->id, 25);
  GuiObject_Free(blank);
}

class ButtonAssignTest : public ButtonPartTest {
 protected:
  // A source whose dynamic-image ids name the entries (as a received update does).
  ButtonPart* Source(std::initializer_list<uint16_t> ids) {
    // Caption 1 marks the fields as taken by an assign, and each id fills the image cells in
    // order.
    ButtonPart* source = Make<ButtonPart>();
    EXPECT_NE(source, nullptr);
    source->captionId = 1;
    uint8_t i = 0;
    for (uint16_t n : ids) {
      source->imageIds[i++] = n;
    }
    return source;
  }
  static ImageRecord* Held(ButtonPart* b, uint8_t index) {
    // The image held in a cell, or null when the cell is empty.
    return b->images[index] != nullptr ? *b->images[index] : nullptr;
  }
};

TEST_F(ButtonAssignTest, ImagesAreTakenOutOfTheTableAndFreedWhenReplaced) {
  ImageRecord* first = HeapImage(3, 3);
  ImageRecord* second = HeapImage(4, 4);
  const uint16_t n = DynamicImageRegister(&first);
  ASSERT_NE(n, 0);
  ButtonPart* target = Make<ButtonPart>();
  ButtonPart* source = Source({n, 0, 0, 0});
  // Assign takes the entry out of the table into a cell the button owns and keeps n in its id
  // field.
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(Held(target, 0), first);
  EXPECT_EQ(target->imageIds[0], n) << "the id stays in the field";
  EXPECT_EQ(DynamicImageGet(n), nullptr) << "taken out of the table";

  ASSERT_EQ(target->Assign(*source), 1u);
  // Under n the table now holds nothing, so the held image stays.
  EXPECT_EQ(Held(target, 0), first) << "the same id again: nothing under it, kept";

  // The freed id n is given out again, now for the second heap image.
  ASSERT_EQ(DynamicImageRegister(&second), n);
  ASSERT_EQ(target->Assign(*source), 1u);
  // The second image replaces the first, which the button frees; heap_ checks this at tear-down.
  EXPECT_EQ(Held(target, 0), second) << "the first is freed (the counter checks)";

  // Another image under the same number now: it is not the button's.
  ImageRecord other;
  ImageRecord* otherSlot = &other;
  ASSERT_EQ(DynamicImageRegister(&otherSlot), n);
  Discard(source);
  Discard(target);
  // The button owns the cell, so discarding it does not unregister n, which now names another
  // image.
  EXPECT_NE(DynamicImageGet(n), nullptr) << "an owned slot's id is not unregistered";
  DynamicImageRemove(n);
}

TEST_F(ButtonAssignTest, IdZeroFreesTheHeldImage) {
  ImageRecord* image = HeapImage(3, 3);
  const uint16_t n = DynamicImageRegister(&image);
  ButtonPart* target = Make<ButtonPart>();
  ButtonPart* withImage = Source({0, n, 0, 0});
  ButtonPart* without = Source({0, 0, 0, 0});
  ASSERT_EQ(target->Assign(*withImage), 1u);
  ASSERT_NE(Held(target, 1), nullptr);
  // Assigning from a source whose id is 0 frees the owned image and empties the cell, leaving no
  // heap block.
  ASSERT_EQ(target->Assign(*without), 1u);
  EXPECT_EQ(target->images[1], nullptr);
  EXPECT_TRUE(heap_.live().empty());
  Discard(withImage);
  Discard(without);
  Discard(target);
}

TEST_F(ButtonAssignTest, AFailedCellKeepsTheFieldsAndTheEarlierSlots) {
  ImageRecord* images[3] = {HeapImage(1, 1), HeapImage(2, 2), HeapImage(3, 3)};
  uint16_t ids[3];
  for (int i = 0; i < 3; ++i) {
    ids[i] = DynamicImageRegister(&images[i]);
  }
  ButtonPart* target = Make<ButtonPart>();
  ButtonPart* source = Source({ids[0], ids[1], ids[2], 0});
  heap_.ResetCount();
  // The second allocation counted from the reset fails, so the assign stops at cell 1.
  heap_.FailAllocation(2);
  EXPECT_EQ(target->Assign(*source), 0u);
  heap_.FailAllocation(0);
  // The plain fields are copied before the images, and cell 0 is already taken, while cells 1 and
  // 2 stay empty and their entries stay in the table.
  EXPECT_EQ(target->captionId, 1) << "the fields are taken";
  EXPECT_EQ(Held(target, 0), images[0]);
  EXPECT_EQ(target->images[1], nullptr);
  EXPECT_EQ(target->images[2], nullptr);
  EXPECT_NE(DynamicImageGet(ids[1]), nullptr) << "left in the table";
  // The entries the assign never took are freed and removed here so the heap check passes.
  for (int i = 1; i < 3; ++i) {
    ZMemFree(*DynamicImageGet(ids[i]));
    DynamicImageRemove(ids[i]);
  }
  Discard(source);
  Discard(target);
}

TEST_F(ButtonAssignTest, SetImageOnAnOwnedSlotFreesItAndAnswersNull) {
  ImageRecord* image = HeapImage(3, 3);
  const uint16_t n = DynamicImageRegister(&image);
  ButtonPart* target = Make<ButtonPart>();
  ButtonPart* source = Source({n, 0, 0, 0});
  ASSERT_EQ(target->Assign(*source), 1u);
  ImageRecord callers;
  ImageRecord* slot = &callers;
  // Setting a caller's image over an owned cell frees the owned image and answers null instead of
  // a slot, then registers the caller's slot.
  EXPECT_EQ(target->SetImage(0, &slot), nullptr);
  EXPECT_TRUE(heap_.live().empty());
  EXPECT_EQ(target->images[0], &slot);
  const uint16_t registered = target->imageIds[0];
  ASSERT_NE(registered, 0);
  // An assign gives the caller's registration back before it takes the ids.
  ASSERT_EQ(target->Assign(*source), 1u);
  EXPECT_EQ(DynamicImageGet(registered), nullptr);
  EXPECT_EQ(target->images[0], nullptr);
  Discard(source);
  Discard(target);
}

TEST_F(ButtonPartTest, ConstructorValuesAndRoundTrip) {
  // The description prints every field, so any constructor default that changes shows up in the
  // comparison.
  ExpectConstructorValues<ButtonPart>(&ButtonPart_Create, [](const ButtonPart& p) {
    std::ostringstream out;
    auto look = [&out](const BackgroundBlock& b) {
      out << " look=" << b.fillPattern << "," << b.foreground << "," << b.background << ","
          << b.imageId;
    };
    out << testsupport::DescribePart(p) << " caption=" << p.captionId << " font=" << p.fontId
        << " layout=" << testsupport::DescribeLayout(p.captionLayout);
    look(p.onLook);
    look(p.normalLook);
    look(p.focusLook);
    look(p.disabledLook);
    out << " kind=" << int(p.kind) << " shape=" << int(p.shape) << " state=" << int(p.state)
        << " ignore=" << int(p.ignoreQueuedRelease) << " margins=" << p.marginTop << ","
        << p.marginBottom << "," << p.marginLeft << "," << p.marginRight
        << " border=" << p.borderStyle << " focusOff=" << int(p.focusLookOff)
        << " repeat=" << int(p.autoRepeat) << "," << p.repeatPeriod;
    for (int i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
      out << " image=" << p.images[i] << "," << p.imageIds[i] << "," << int(p.imageOrigins[i]);
    }
    return out.str();
  });

  ImageRecord* image = HeapImage(5, 6);
  // The heap image is registered so configure can put its id into cell 2, as a received update
  // would.
  const uint16_t n = DynamicImageRegister(&image);
  ASSERT_NE(n, 0);
  RoundTripSteps<ButtonPart> steps;
  steps.adopt = true;
  steps.configure = [n](ButtonPart& p) {
    p.id = 31;
    testsupport::Place(p, 2, 3, 40, 12, kShown);
    p.layer = 1;
    p.captionId = 1;
    p.fontId = 2;
    p.captionLayout = TextLayout{1, 2, 3, 1, 2, 4, 5, 6, 7};
    p.onLook = BackgroundBlock{1, 2, 3, 4};
    p.normalLook = BackgroundBlock{5, 6, 7, 8};
    p.focusLook = BackgroundBlock{9, 10, 11, 12};
    p.disabledLook = BackgroundBlock{13, 14, 15, 16};
    p.kind = 2;
    p.shape = 1;
    p.state = 5;
    p.ignoreQueuedRelease = 1;
    p.SetMargin(MARGIN_ALL, 4);
    p.borderStyle = 3;
    p.focusLookOff = 1;
    p.SetAutoRepeat(1, 40);
    p.imageIds[2] = n;  // as received: the entry is the client's
    p.blink = PartBlinkBlock{1, 2, 0x445566};
  };
  steps.compare = [](const ButtonPart& from, const ButtonPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.captionId, from.captionId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(testsupport::DescribeLayout(to.captionLayout),
              testsupport::DescribeLayout(from.captionLayout))
        << stage;
    EXPECT_TRUE(SameLookForTest(to.onLook, from.onLook)) << stage;
    EXPECT_TRUE(SameLookForTest(to.normalLook, from.normalLook)) << stage;
    EXPECT_TRUE(SameLookForTest(to.focusLook, from.focusLook)) << stage;
    EXPECT_TRUE(SameLookForTest(to.disabledLook, from.disabledLook)) << stage;
    EXPECT_EQ(to.kind, from.kind) << stage;
    EXPECT_EQ(to.shape, from.shape) << stage;
    EXPECT_EQ(to.state, from.state) << stage;
    EXPECT_EQ(to.ignoreQueuedRelease, from.ignoreQueuedRelease) << stage;
    EXPECT_EQ(to.borderStyle, from.borderStyle) << stage;
    EXPECT_EQ(to.focusLookOff, from.focusLookOff) << stage;
    for (int i = 0; i < BUTTON_IMAGE_COUNT; ++i) {
      EXPECT_EQ(to.imageIds[i], from.imageIds[i]) << stage << " " << i;
    }
    // Margins and auto-repeat are not carried across, so the target keeps its zero defaults.
    EXPECT_EQ(to.marginLeft, 0) << stage << ": margins are not copied";
    EXPECT_EQ(to.autoRepeat, 0) << stage << ": auto-repeat is not copied";
    EXPECT_EQ(to.repeatPeriod, 0u) << stage;
  };
  steps.release = PartTypeFind(TYPE_BUTTON_PART)->releaseRecord;
  // Height 6 confirms cell 2 holds the heap record; its table entry is gone and the empty cell 0
  // stays empty.
  steps.readTarget = [image, n](const ButtonPart& target) {
    ASSERT_NE(target.images[2], nullptr);
    EXPECT_EQ(*target.images[2], image) << "taken into an owned cell";
    EXPECT_EQ(target.images[2][0]->height, 6);
    EXPECT_EQ(DynamicImageGet(n), nullptr);
    EXPECT_EQ(target.images[0], nullptr);
  };
  RoundTrip(steps);
  // The target owned the heap image and freed it when it was released.
  EXPECT_TRUE(heap_.live().empty()) << "the owned image was freed with the target";
}

}  // namespace
