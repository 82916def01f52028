/*
 * Exercises PartBase, an object that reports its pointer, key, focus, timer, draw and query events
 * to its parent and passes parts of the parent's answers back. Attach puts a part on its parent
 * container's blink list and tick list, according to its blink and scroll settings, and raises the
 * application's count of system-timer users; Destroy undoes it. box_, a Listener container,
 * records every notification. Parts are listed as its children but only join its lists when
 * attached or started. Tick moves the desktop clock and hands box_ a system tick, which steps the
 * caption-scroll state machine of each part on its tick list.
 */
#include "engine/objects/part_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "desktop/clock.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"

namespace {

using testsupport::EngineFixture;

constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// Lowercase hex with no prefix, so codes appear as "1803" and a packed point as "40003".
std::string Hex(uintptr_t v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(v));
  return text;
}

// A container that writes down every notification ("code sender p1 p2", hex) and
// answers them with a knob.
class Listener : public ContainerBase {
 public:
  std::vector<std::string> notes;
  // The answer to every notification. -1 stands for "nobody answered".
  int32_t answer = -1;
  // Called with the code after the note is recorded, so it can act while the parent is being told.
  std::function<void(uint16_t code)> onNote;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override {
    notes.push_back(Hex(code) + " " + std::to_string(senderId) + " " + Hex(p1) + " " + Hex(p2));
    if (onNote) {
      onNote(code);
    }
    return answer;
  }
  std::string Notes() const {
    std::string all;
    for (const std::string& n : notes) {
      all += all.empty() ? "" : " | ";
      all += n;
    }
    return all;
  }
  // A prefix test that includes the trailing space, so the code 180 would not match a "1801 ..."
  // note.
  int Count(uint16_t code) const {
    int n = 0;
    for (const std::string& s : notes) {
      n += s.rfind(Hex(code) + " ", 0) == 0 ? 1 : 0;
    }
    return n;
  }
};

// A part with knobs for the two caption tests; it counts its redraws and contents.
class TestPart : public PartBase {
 public:
  // The answer to CaptionNeedsScroll: 0 means the caption fits its box.
  uint16_t needsScroll = 0;
  // The answer to IsCaptionScrollEnd. The default 1 ends the scroll after its first step.
  uint16_t scrollEnd = 1;
  int redraws = 0;
  int contents = 0;

  uint16_t CaptionNeedsScroll() override { return needsScroll; }
  uint16_t IsCaptionScrollEnd() override { return scrollEnd; }
  // Counts each redraw request before passing it on, so the parent's dirty list still grows.
  void Invalidate(const Rect* rect, uint16_t mode) override {
    ++redraws;
    PartBase::Invalidate(rect, mode);
  }
  void DrawContents(Canvas*) override { ++contents; }
};

class PartTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // box_ is placed at (0, 0), 100 x 100, visible and without fill.
    app_->tickPeriod = 10;
    box_ = Make<Listener>();
    ASSERT_NE(box_, nullptr);
    box_->x = 0;
    box_->y = 0;
    box_->width = 100;
    box_->height = 100;
    box_->flags = kShown;
    box_->background.fillPattern = BACKGROUND_NO_FILL;
  }
  void TearDown() override {
    if (box_ != nullptr) {
      box_->Destroy();
      GuiObject_Free(box_);
    }
    EngineFixture::TearDown();
  }


  // A part in box_'s children, placed at (10, 10) and 20 x 10, not attached.
  template <class T = TestPart>
  T* Part(uint16_t partId, uint32_t flags = kShown) {
    T* p = Make<T>();
    p->id = partId;
    p->x = 10;
    p->y = 10;
    p->width = 20;
    p->height = 10;
    p->flags = flags;
    // parent is set by hand because the part is not attached. It joins no list until Attach or a
    // start call.
    p->parent = box_;
    box_->AddChild(p);
    return p;
  }

  // Closes, destroys, unlists and frees one of box_'s parts.
  void Free(GuiObject* part) {
    // Destroy leaves the lists and drops the timer users before the part is unlisted and freed.
    part->OnClose();
    part->Destroy();
    ObjectList_Remove(&box_->children, part);
    GuiObject_Free(part);
  }

  // Reads the port clock that ClockAdvance moves, so it can be compared with scrollStepTime.
  static uint64_t Now() {
    uint64_t now = 0;
    PortTimeNow(&now);
    return now;
  }

  // One system tick of box_ after ms milliseconds.
  void Tick(uint64_t ms) {
    desktop::ClockAdvance(ms);
    box_->OnTimer(TIMER_SYSTEM_TICK);
  }

  // Walks the intrusive tick list from box_'s head through partTickNext.
  bool OnTickList(PartBase* part) {
    for (PartBase* p = box_->tickList; p != nullptr; p = p->partTickNext) {
      if (p == part) {
        return true;
      }
    }
    return false;
  }
  bool OnBlinkList(PartBase* part) {
    for (PartBase* p = box_->blinkList; p != nullptr; p = p->blinkNext) {
      if (p == part) {
        return true;
      }
    }
    return false;
  }

  Listener* box_ = nullptr;
};

// ---- construction and blocks ----------------------------------------------------

TEST_F(PartTest, APartMadeInADirtyPoolIsAllZero) {
  // A part made straight from pool 5/0 has every blink, scroll, link and flag field at zero.
  auto* p = EngineNew<PartBase>(5, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->type, TYPE_PART_BASE);
  EXPECT_EQ(p->blink.on, 0);
  EXPECT_EQ(p->blink.style, 0);
  EXPECT_EQ(p->blink.color, 0u);
  EXPECT_EQ(p->blinkPhase, 0);
  EXPECT_EQ(p->blinkPrev, nullptr);
  EXPECT_EQ(p->blinkNext, nullptr);
  EXPECT_EQ(p->scroll.mode, 0);
  EXPECT_EQ(p->scroll.loop, 0);
  EXPECT_EQ(p->scroll.startDelay, 0u);
  EXPECT_EQ(p->scroll.stepInterval, 0u);
  EXPECT_EQ(p->scroll.step, 0);
  EXPECT_EQ(p->scroll.direction, 0);
  EXPECT_EQ(p->scrollRunState, 0);
  EXPECT_EQ(p->scrollState, 0);
  EXPECT_EQ(p->scrollOffset, 0);
  EXPECT_EQ(p->scrollStepTime, 0u);
  EXPECT_EQ(p->partTickPrev, nullptr);
  EXPECT_EQ(p->partTickNext, nullptr);
  EXPECT_EQ(p->parent, nullptr);
  EXPECT_EQ(p->flags, 0u);
  EngineDelete(p, 5, 0);
}

TEST_F(PartTest, BlinkBlockCopyAndColour) {
  const PartBlinkBlock source{1, 2, 0x00abcdefu};
  PartBlinkBlock copy{};
  PartBlink_Copy(&copy, &source);
  EXPECT_EQ(copy.on, 1);
  EXPECT_EQ(copy.style, 2);
  EXPECT_EQ(PartBlink_GetColor(&copy), 0x00abcdefu);
  // A null destination or source copies nothing, and the colour set just before stays. GetColor of
  // null answers 0.
  PartBlink_Copy(&copy, nullptr);
  PartBlink_Copy(nullptr, &source);
  EXPECT_EQ(copy.color, 0x00abcdefu);
  EXPECT_EQ(PartBlink_GetColor(nullptr), 0u);
}

TEST_F(PartTest, SetAttributesAnswersOneOrZero) {
  auto* p = Part(1);
  ObjectRecordHeader record{};
  record.type = TYPE_LABEL_PART;
  record.id = 4;
  record.layer = 3;
  EXPECT_EQ(p->SetAttributes(&record), 1u);
  EXPECT_EQ(p->id, 4);
  // Layer 17 is refused: the answer is 0 and the layer stays 3.
  record.layer = 17;
  EXPECT_EQ(p->SetAttributes(&record), 0u);
  EXPECT_EQ(p->layer, 3);
  EXPECT_EQ(p->SetAttributes(nullptr), 0u);
}

// ---- notifications --------------------------------------------------------------

struct NotifyCase {
  const char* name;
  int32_t parentAnswer;
  std::function<int64_t(TestPart&)> act;
  const char* notes;  // what the parent hears
  int64_t result;     // what the act answers
};

class PartNotifyTest : public PartTest, public ::testing::WithParamInterface<NotifyCase> {};

// Part 7 performs act while box_ answers parentAnswer. Both act's result and the notes heard are
// checked.
TEST_P(PartNotifyTest, EachEventReachesTheParentAndItsAnswerGoesWhereItShould) {
  const NotifyCase& c = GetParam();
  auto* p = Part(7);
  box_->answer = c.parentAnswer;
  EXPECT_EQ(c.act(*p), c.result);
  EXPECT_EQ(box_->Notes(), c.notes);
}

// Point (3, 4) packs as 0x40003 and (25, 4) as 0x40019, the forms they take in the notes. Both are
// relative to the part.
const uint32_t kInside = PackPoint(3, 4);
const uint32_t kOutside = PackPoint(25, 4);  // the part is 20 wide

INSTANTIATE_TEST_SUITE_P(
    Events, PartNotifyTest,
    ::testing::Values(
        NotifyCase{"MoveAnswersTheParent", 5,
                   [](TestPart& p) { return int64_t{p.PointerMove(9, kInside)}; },
                   "1803 7 9 40003", 5},
        NotifyCase{"PressIsTakenWhateverTheParentSays", 0,
                   [](TestPart& p) { return int64_t{p.PointerDown(9, kInside)}; },
                   "1804 7 9 40003", 1},
        NotifyCase{"ReleaseInsideAlsoClicks", 0,
                   [](TestPart& p) {
                     // A release inside sends 1805 with the point, then a click 1806 with zero
                     // parameters. A release outside sends only 1805.
                     p.PointerUp(9, kInside);
                     return int64_t{0};
                   },
                   "1805 7 9 40003 | 1806 7 0 0", 0},
        NotifyCase{"ReleaseOutsideOnlyReleases", 0,
                   [](TestPart& p) {
                     p.PointerUp(9, kOutside);
                     return int64_t{0};
                   },
                   "1805 7 9 40019", 0},
        NotifyCase{"KeyDownUnansweredIsZero", -1,
                   [](TestPart& p) {
                     // With -1 from the parent, the key message answers 0. Any other answer, such
                     // as 6, becomes the result.
                     return int64_t{p.HandleMessage(MSG_KEY_DOWN, 0x41, 0x22)};
                   },
                   "1807 7 41 22", 0},
        NotifyCase{"KeyDownAnswerIsTheMessagesResult", 6,
                   [](TestPart& p) {
                     return int64_t{p.HandleMessage(MSG_KEY_DOWN, 0x41, 0x22)};
                   },
                   "1807 7 41 22", 6},
        NotifyCase{"KeyUp", 3,
                   [](TestPart& p) {
                     p.KeyUp(0x41, 0x22);
                     return int64_t{0};
                   },
                   "1808 7 41 22", 0},
        NotifyCase{"FocusGainedAfterTheChain", -1,
                   [](TestPart& p) {
                     // The focus is set before 1809 is sent, so HasFocus answers 1.
                     p.SetFocusChain();
                     return int64_t{p.HasFocus()};
                   },
                   "1809 7 0 0", 1},
        NotifyCase{"FocusLostAfterTheChain", -1,
                   [](TestPart& p) {
                     // The flag is set by hand so ClearFocusChain has a focus to clear before
                     // 180a.
                     p.flags |= OBJ_FLAG_FOCUS;
                     p.ClearFocusChain();
                     return int64_t{p.HasFocus()};
                   },
                   "180a 7 0 0", 0},
        NotifyCase{"OtherTimerOnlyReportsTheTimer", -1,
                   [](TestPart& p) {
                     // A timer other than the system tick is only reported, with its id as p1. The
                     // running machine keeps scrollState 0.
                     p.scroll.mode = 1;
                     p.scrollRunState = CAPTION_SCROLL_RUNNING;
                     p.OnTimer(3);
                     return int64_t{p.scrollState};
                   },
                   "180b 7 3 0", 0},
        NotifyCase{"SystemTickStepsTheMachineFirst", -1,
                   [](TestPart& p) {
                     // On a system tick, the END state with loop 0 first reports 180e and falls
                     // back to state 0. Only then is the tick reported.
                     p.scroll.mode = 1;
                     p.scrollRunState = CAPTION_SCROLL_RUNNING;
                     p.scrollState = CAPTION_STATE_END;
                     p.OnTimer(TIMER_SYSTEM_TICK);
                     return int64_t{p.scrollState};
                   },
                   "180e 7 0 0 | 180b 7 ffff 0", 0},
        NotifyCase{"QueryIsAnsweredByTheParent", 12,
                   [](TestPart& p) { return int64_t{p.HandleMessage(MSG_QUERY, 4, 5)}; },
                   "180c 7 4 5", 12}),
    [](const ::testing::TestParamInfo<NotifyCase>& param) { return std::string(param.param.name); });

// With no parent, NotifyParent answers -1. The key message and KeyDown turn that into 0, and
// PointerMove passes it on as 0xffffffff.
TEST_F(PartTest, APartWithoutAParentAnswersAsNobodyListened) {
  auto* p = Make<TestPart>();
  EXPECT_EQ(p->NotifyParent(NOTIFY_TIMER, 1, 2), -1);
  EXPECT_EQ(p->KeyDown(0x41, 0), 0);
  EXPECT_EQ(p->HandleMessage(MSG_KEY_DOWN, 0x41, 0), 0);
  EXPECT_EQ(p->PointerMove(0, kInside), 0xffffffffu);
  EXPECT_EQ(p->OnQuery(1, 2), -1);
  EXPECT_EQ(p->HandleMessage(MSG_NULL, 0, 0), -1);
  GuiObject_Free(p);
}

TEST_F(PartTest, DrawReportsTheCanvasEvenWithoutContents) {
  // The canvas serves only as the pointer reported in 1802.
  Canvas drawn(nullptr);
  Canvas* canvas = &drawn;
  auto* p = Part(7);
  const std::string painted = "1802 7 " + Hex(reinterpret_cast<uintptr_t>(canvas)) + " 0";
  p->Draw(canvas);
  EXPECT_EQ(p->contents, 1);
  EXPECT_EQ(box_->Notes(), painted);
  box_->notes.clear();
  // OBJ_FLAG_NO_CONTENTS skips DrawContents, but 1802 is still sent.
  p->flags |= OBJ_FLAG_NO_CONTENTS;
  p->Draw(canvas);
  EXPECT_EQ(p->contents, 1);
  EXPECT_EQ(box_->Notes(), painted);
}

// ---- attach and destroy ---------------------------------------------------------

TEST_F(PartTest, AttachJoinsTheListsAndAnswersTheParentsAnswer) {
  // With blink on and scroll mode 1, Attach puts the part on both lists and sets it running. The
  // offset is reset to 0 and the stamp to now. The parent hears 1800, and its -1 is returned as
  // success. Being on both lists counts 2 timer users.
  auto* p = Part(7);
  p->blink.on = 1;
  p->scroll.mode = 1;
  p->scrollOffset = 9;
  desktop::ClockAdvance(40);
  EXPECT_EQ(p->Attach(box_), 0xffffffffu);  // nobody answered: still success
  EXPECT_TRUE(OnBlinkList(p));
  EXPECT_TRUE(OnTickList(p));
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_RUNNING);
  EXPECT_EQ(p->scrollOffset, 0);
  EXPECT_EQ(p->scrollStepTime, Now());
  EXPECT_EQ(box_->Notes(), "1800 7 0 0");
  EXPECT_EQ(app_->systemTimerUsers, 2);

  // A parent answering 0 makes Attach answer 0, and q is on neither list.
  box_->answer = 0;
  auto* q = Part(8);
  EXPECT_EQ(q->Attach(box_), 0u);
  EXPECT_FALSE(OnBlinkList(q));
  EXPECT_FALSE(OnTickList(q));

  box_->notes.clear();
  // The timer is started while the parent handles 1801. Its slot being -1 afterwards shows Destroy
  // clears the part's timers after telling the parent.
  box_->onNote = [p](uint16_t code) {
    if (code == NOTIFY_DESTROYED) {
      PortTimerStart(p, 5, 100);  // a timer the parent starts while told
    }
  };
  p->Destroy();
  EXPECT_EQ(box_->Notes(), "1801 7 0 0");
  EXPECT_EQ(PortTimerSlotOf(p, 5), -1);
  EXPECT_EQ(box_->blinkList, nullptr);
  EXPECT_EQ(box_->tickList, nullptr);
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_STOPPED);
  EXPECT_EQ(app_->systemTimerUsers, 0);
  box_->onNote = nullptr;
  // Destroy does not unlist the part from box_'s children.
  ObjectList_Remove(&box_->children, p);
  GuiObject_Free(p);
}

struct LeaveCase {
  const char* name;
  std::function<void(PartBase&)> change;  // after joining
};

class PartLeaveTest : public PartTest, public ::testing::WithParamInterface<LeaveCase> {};

// a, p and c join both lists in that order. After p is freed, a and c are neighbours on both lists
// whatever the change was: blink 2, scroll mode 0 or a pause.
TEST_P(PartLeaveTest, AFreedPartIsOnNoList) {
  auto* a = Part(1);
  auto* p = Part(2);
  auto* c = Part(3);
  for (PartBase* each : {static_cast<PartBase*>(a), static_cast<PartBase*>(p),
                         static_cast<PartBase*>(c)}) {
    each->scroll.mode = 1;
    each->blink.on = 1;
    ASSERT_NE(each->Attach(box_), 0u);
  }
  GetParam().change(*p);
  Free(p);
  EXPECT_EQ(a->blinkNext, c);
  EXPECT_EQ(c->blinkPrev, a);
  EXPECT_EQ(a->partTickNext, c);
  EXPECT_EQ(c->partTickPrev, a);
  Free(a);
  Free(c);
  EXPECT_EQ(box_->blinkList, nullptr);
  EXPECT_EQ(box_->tickList, nullptr);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PartLeaveTest,
    ::testing::Values(LeaveCase{"Unchanged", [](PartBase&) {}},
                      LeaveCase{"BlinkingTwo", [](PartBase& p) { p.SetBlinking(2); }},
                      LeaveCase{"ScrollModeZero", [](PartBase& p) { p.SetScrollMode(0); }},
                      LeaveCase{"Paused", [](PartBase& p) { p.PauseCaptionScroll(); }}),
    [](const ::testing::TestParamInfo<LeaveCase>& param) { return std::string(param.param.name); });

// A part whose parent is another part attaches (answering -1) and runs. Blinking, pausing,
// resuming and destroying still touch neither of box_'s lists nor the timer count.
TEST_F(PartTest, APartWhoseParentIsAPartTouchesNoList) {
  auto* holder = Part<PartBase>(1);
  auto* p = Make<TestPart>();
  p->id = 2;
  p->flags = kShown;
  p->blink.on = 1;
  p->scroll.mode = 1;
  EXPECT_EQ(p->Attach(holder), 0xffffffffu);
  EXPECT_EQ(p->parent, holder);
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_RUNNING);
  p->SetBlinking(1);
  p->PauseCaptionScroll();
  p->ResumeCaptionScroll();
  EXPECT_EQ(box_->blinkList, nullptr);
  EXPECT_EQ(box_->tickList, nullptr);
  EXPECT_EQ(app_->systemTimerUsers, 0);
  p->Destroy();
  EXPECT_EQ(app_->systemTimerUsers, 0);
  GuiObject_Free(p);
}

// ---- blinking -------------------------------------------------------------------

TEST_F(PartTest, BlinkSwitchMovesThePartInAndOutOfTheList) {
  // StartBlinking joins the list. SetBlinking(2) is stored and read back as 2 but moves the part
  // on no list, whether it was on the list or off. StopBlinking leaves the list.
  auto* p = Part(1);
  p->StartBlinking();
  EXPECT_EQ(p->IsBlinking(), 1);
  EXPECT_TRUE(OnBlinkList(p));
  p->SetBlinking(2);  // stored, counts as not blinking, lists untouched
  EXPECT_EQ(p->IsBlinking(), 2);
  EXPECT_TRUE(OnBlinkList(p));
  p->StopBlinking();
  EXPECT_EQ(p->IsBlinking(), 0);
  EXPECT_FALSE(OnBlinkList(p));
  p->SetBlinking(2);
  EXPECT_FALSE(OnBlinkList(p));
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// Setting phase 0 while it is already 0, or setting the style, does not redraw. Changing the phase
// to 1 redraws once and adds one entry to box_'s dirty list.
TEST_F(PartTest, OnlyAChangedPhaseRedraws) {
  auto* p = Part(1);
  p->SetBlinkPhase(0);
  p->SetBlinkStyle(2);
  EXPECT_EQ(p->redraws, 0);
  EXPECT_EQ(p->GetBlinkStyle(), 2);
  p->SetBlinkPhase(1);
  EXPECT_EQ(p->redraws, 1);
  EXPECT_EQ(p->GetBlinkPhase(), 1);
  EXPECT_EQ(box_->dirtyList.count, 1u);
}

// ---- state copies ---------------------------------------------------------------

void FillPartFields(PartBase& p) {
  p.blink = PartBlinkBlock{1, 2, 0x123456u};
  p.blinkPhase = 1;
  // In order: mode 2, loop 1, start delay 300, step interval 40, step 5, direction 1.
  p.scroll = CaptionScrollBlock{2, 1, 300, 40, 5, 1};
  p.scrollRunState = CAPTION_SCROLL_PAUSED;
  p.scrollState = CAPTION_STATE_SCROLLING;
  p.scrollOffset = -17;
  // A stamp above 32 bits, so a copy that dropped the high bits would fail ExpectPartFields.
  p.scrollStepTime = 0x1122334455ull;
}

void ExpectPartFields(const PartBase& p) {
  EXPECT_EQ(p.blink.on, 1);
  EXPECT_EQ(p.blink.style, 2);
  EXPECT_EQ(p.blink.color, 0x123456u);
  EXPECT_EQ(p.blinkPhase, 1);
  EXPECT_EQ(p.scroll.mode, 2);
  EXPECT_EQ(p.scroll.loop, 1);
  EXPECT_EQ(p.scroll.startDelay, 300u);
  EXPECT_EQ(p.scroll.stepInterval, 40u);
  EXPECT_EQ(p.scroll.step, 5);
  EXPECT_EQ(p.scroll.direction, 1);
  EXPECT_EQ(p.scrollRunState, CAPTION_SCROLL_PAUSED);
  EXPECT_EQ(p.scrollState, CAPTION_STATE_SCROLLING);
  EXPECT_EQ(p.scrollOffset, -17);
  EXPECT_EQ(p.scrollStepTime, 0x1122334455ull);
}

TEST_F(PartTest, CopyToAndAssignCarryTheFieldsButNotTheLinks) {
  auto* a = Part(1);
  auto* b = Part(2);
  auto* c = Part(3);
  for (PartBase* p : {static_cast<PartBase*>(a), static_cast<PartBase*>(b),
                      static_cast<PartBase*>(c)}) {
    p->SetBlinking(1);
    // All three parts are on both lists in the order a, b, c before any copying.
    box_->RegisterTickPart(p);
  }
  FillPartFields(*b);

  auto* record = Make<TestPart>();
  // CopyTo carries the id and every part field, but the copy's list links stay null.
  ASSERT_EQ(b->CopyTo(*record), 1u);
  ExpectPartFields(*record);
  EXPECT_EQ(record->id, 2);
  EXPECT_EQ(record->blinkPrev, nullptr);
  EXPECT_EQ(record->blinkNext, nullptr);
  EXPECT_EQ(record->partTickPrev, nullptr);
  EXPECT_EQ(record->partTickNext, nullptr);

  // c is assigned the copy of b: it keeps its place on both lists.
  record->id = 3;
  // Assign takes the fields but keeps c's own links, so b remains its neighbour on both lists.
  ASSERT_EQ(c->Assign(*record), 1u);
  ExpectPartFields(*c);
  EXPECT_EQ(c->blinkPrev, b);
  EXPECT_EQ(c->partTickPrev, b);
  EXPECT_EQ(b->blinkNext, c);
  EXPECT_EQ(b->partTickNext, c);

  GuiObject* plain = Make<GuiObject>();
  // A plain GuiObject is not a part. Assign and CopyTo both answer 0 and change neither side.
  EXPECT_EQ(a->Assign(*plain), 0u);
  EXPECT_EQ(a->CopyTo(*plain), 0u);
  EXPECT_EQ(plain->id, 0);
  EXPECT_EQ(a->scroll.mode, 0);

  // A source the object layer refuses copies nothing of the part either.
  record->layer = 17;
  // The object layer refuses layer 17, so no part field is taken from the copy either.
  EXPECT_EQ(a->Assign(*record), 0u);
  EXPECT_EQ(a->blink.color, 0u);

  GuiObject_Free(plain);
  GuiObject_Free(record);
}

TEST_F(PartTest, AssignAlwaysRedraws) {
  auto* p = Part(1);
  auto* twin = Make<TestPart>();
  ASSERT_EQ(p->CopyTo(*twin), 1u);
  p->redraws = 0;
  // Assign redraws once even when no field changes.
  ASSERT_EQ(p->Assign(*twin), 1u);  // nothing changes
  EXPECT_EQ(p->redraws, 1);
  EXPECT_EQ(box_->dirtyList.count, 1u);
  GuiObject_Free(twin);
}

// ---- the caption-scroll machine ---------------------------------------------------

constexpr int32_t kStartOffset = 20;

// One table row: a started part is set to state `from` with offset 20, the clock moves `advance`
// ms, and one CaptionScrollTick runs.
struct TransitionCase {
  const char* name;
  uint8_t from;
  uint8_t mode;
  uint8_t loop;
  uint32_t delay;
  uint32_t interval;
  uint16_t needsScroll;  // the caption overflows its box
  uint16_t scrollEnd;    // the end test after a step
  uint32_t advance;      // ms from the start to the tick
  uint8_t to;
  uint8_t run;       // run state after the tick
  int32_t offset;    // after the tick
  bool stampMoved;   // the step time stamp restarted at the tick
  int ends;          // 0x180e sent
  int redraws;
};

class CaptionTransitionTest : public PartTest,
                              public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(CaptionTransitionTest, OneTick) {
  const TransitionCase& c = GetParam();
  auto* p = Part(7);
  p->scroll = CaptionScrollBlock{c.mode, c.loop, c.delay, c.interval, 3, 0};
  p->needsScroll = c.needsScroll;
  p->scrollEnd = c.scrollEnd;
  p->StartCaptionScroll();
  // The stamp set by the start, against which the row's stamp result is checked.
  const uint64_t start = p->scrollStepTime;
  // State and offset are set after the start, so the start's resets do not affect the row.
  p->scrollState = c.from;
  p->scrollOffset = kStartOffset;
  p->redraws = 0;
  desktop::ClockAdvance(c.advance);

  // From state 0, a delay leads to state 1, which waits until the delay has passed. In states 0 to
  // 2, a mode-2 caption that fits reports 180e: without loop it stops, with loop it waits in state
  // 2. An overflowing caption, or mode 1 from state 0, goes to state 3.
  p->CaptionScrollTick();
  EXPECT_EQ(p->scrollState, c.to);
  EXPECT_EQ(p->scrollRunState, c.run);
  // A step adds 3 (20 becomes 23) once a nonzero interval has passed. In state 3 a mode-2 caption
  // that fits goes to END without a step. A loop restart from END sets 0, and a stop also sets 0.
  EXPECT_EQ(p->scrollOffset, c.offset);
  // The stamp restarts when leaving states 1 and 2 for scrolling, on each step and on END. From
  // state 0 without delay, the start's stamp is kept.
  EXPECT_EQ(p->scrollStepTime, c.stampMoved ? Now() : start);
  // END reports 180e on its tick. It then stops, or with loop restarts: a mode-2 caption that fits
  // waits in state 2, and otherwise the part scrolls again.
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), c.ends);
  EXPECT_EQ(p->redraws, c.redraws);
  // The part is on the tick list exactly while running, so a stop during the tick also takes it
  // off.
  EXPECT_EQ(OnTickList(p), c.run == CAPTION_SCROLL_RUNNING);
}

// Offsets: kStartOffset kept, + 3 after a step, 0 after a stop or a restart.
INSTANTIATE_TEST_SUITE_P(
    Machine, CaptionTransitionTest,
    ::testing::Values(
        // name, from, mode, loop, delay, interval, overflows, end, advance,
        // to, run, offset, stamp, ends, redraws
        TransitionCase{"StartWithDelayWaits", 0, 1, 0, 100, 50, 0, 1, 10, 1, 1, 20, false, 0, 0},
        TransitionCase{"StartFitsStops", 0, 2, 0, 0, 50, 0, 1, 10, 0, 0, 0, false, 1, 1},
        TransitionCase{"StartFitsLoopWaits", 0, 2, 1, 0, 50, 0, 1, 10, 2, 1, 20, false, 1, 0},
        TransitionCase{"StartScrollsKeepingTheStamp", 0, 1, 0, 0, 50, 0, 1, 10, 3, 1, 20, false,
                       0, 0},
        TransitionCase{"DelayElapsedFitsStops", 1, 2, 0, 100, 50, 0, 1, 100, 0, 0, 0, false, 1,
                       1},
        TransitionCase{"DelayElapsedFitsLoopWaits", 1, 2, 1, 100, 50, 0, 1, 100, 2, 1, 20, false,
                       1, 0},
        TransitionCase{"DelayElapsedScrolls", 1, 2, 0, 100, 50, 1, 1, 100, 3, 1, 20, true, 0, 0},
        TransitionCase{"DelayNotElapsed", 1, 1, 0, 100, 50, 0, 1, 99, 1, 1, 20, false, 0, 0},
        TransitionCase{"FitsStillFitsStops", 2, 2, 0, 0, 50, 0, 1, 10, 0, 0, 0, false, 1, 1},
        TransitionCase{"FitsStillFitsLoopReportsAgain", 2, 2, 1, 0, 50, 0, 1, 10, 2, 1, 20, false,
                       1, 0},
        TransitionCase{"FitsOverflowsScrolls", 2, 2, 1, 0, 50, 1, 1, 10, 3, 1, 20, true, 0, 0},
        TransitionCase{"FitsInAnotherModeWaits", 2, 1, 1, 0, 50, 0, 1, 10, 2, 1, 20, false, 0, 0},
        TransitionCase{"ScrollingFitsEnds", 3, 2, 0, 0, 50, 0, 0, 60, 4, 1, 20, false, 0, 0},
        TransitionCase{"StepReachesTheEnd", 3, 1, 0, 0, 50, 0, 1, 50, 4, 1, 23, true, 0, 1},
        TransitionCase{"StepBeforeTheEnd", 3, 1, 0, 0, 50, 0, 0, 50, 3, 1, 23, true, 0, 1},
        TransitionCase{"NoStepBeforeTheInterval", 3, 1, 0, 0, 50, 0, 0, 49, 3, 1, 20, false, 0,
                       0},
        TransitionCase{"IntervalZeroNeverSteps", 3, 1, 0, 0, 0, 0, 1, 5000, 3, 1, 20, false, 0,
                       0},
        TransitionCase{"EndStops", 4, 1, 0, 0, 50, 0, 1, 10, 0, 0, 0, true, 1, 2},
        TransitionCase{"EndLoopFitsWaits", 4, 2, 1, 0, 50, 0, 1, 10, 2, 1, 20, false, 1, 0},
        TransitionCase{"EndLoopStartsAgain", 4, 1, 1, 0, 50, 0, 1, 10, 3, 1, 0, true, 1, 1},
        TransitionCase{"UnknownStateDoesNothing", 9, 1, 1, 0, 50, 0, 1, 100, 9, 1, 20, false, 0,
                       0}),
    [](const ::testing::TestParamInfo<TransitionCase>& param) { return std::string(param.param.name); });

// With mode 0, start and resume leave the part stopped and off the list. Pause and stop leave a
// forced RUNNING state and offset 4 as they are, and no timer user is counted.
TEST_F(PartTest, ScrollModeZeroIsInert) {
  auto* p = Part(1);
  p->scroll.stepInterval = 10;
  p->scrollOffset = 4;
  ASSERT_NE(p->Attach(box_), 0u);
  p->StartCaptionScroll();
  p->ResumeCaptionScroll();
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_STOPPED);
  EXPECT_FALSE(OnTickList(p));
  p->scrollRunState = CAPTION_SCROLL_RUNNING;  // as a copy could leave it
  p->PauseCaptionScroll();
  p->StopCaptionScroll();
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_RUNNING);
  EXPECT_EQ(p->scrollOffset, 4);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// A start zeroes the offset but keeps the machine state. A pause leaves the list without
// redrawing, and the stopped part's tick does not move it. Resume rejoins the list, and stop
// resets everything with one redraw.
TEST_F(PartTest, StopAndPauseLeaveTheTickListResumeRejoins) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 0, 0, 50, 3, 0};
  p->scrollState = CAPTION_STATE_SCROLLING;
  p->scrollOffset = 9;
  p->StartCaptionScroll();
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);  // a start keeps the machine state
  EXPECT_EQ(p->scrollOffset, 0);
  p->scrollOffset = 9;
  p->redraws = 0;
  p->PauseCaptionScroll();
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_PAUSED);
  EXPECT_FALSE(OnTickList(p));
  EXPECT_EQ(p->redraws, 0);
  p->CaptionScrollTick();  // a paused machine does not move
  EXPECT_EQ(p->scrollOffset, 9);
  p->ResumeCaptionScroll();
  EXPECT_TRUE(OnTickList(p));
  EXPECT_EQ(p->redraws, 0);
  p->StopCaptionScroll();
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_STOPPED);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_START);
  EXPECT_EQ(p->scrollOffset, 0);
  EXPECT_EQ(p->redraws, 1);
  EXPECT_FALSE(OnTickList(p));
  p->scrollOffset = 6;
  p->ResumeCaptionScroll();  // from machine state 0 with the offset it had
  EXPECT_EQ(p->scrollOffset, 6);
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_RUNNING);
  p->StopCaptionScroll();
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// The first tick moves state 0 to scrolling, keeping the attach stamp, so the first step comes at
// 100 ms (offset 4). The next step needs another full 100 ms: 99 ms is not enough, one more ms is.
TEST_F(PartTest, WithoutDelayTheFirstStepComesOneIntervalAfterTheStart) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 0, 0, 100, 4, 0};
  p->scrollEnd = 0;
  ASSERT_NE(p->Attach(box_), 0u);
  Tick(10);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);
  for (int i = 0; i < 8; ++i) {
    Tick(10);
  }
  EXPECT_EQ(p->scrollOffset, 0);  // 90 ms
  Tick(10);
  EXPECT_EQ(p->scrollOffset, 4);
  Tick(99);
  EXPECT_EQ(p->scrollOffset, 4);
  Tick(1);
  EXPECT_EQ(p->scrollOffset, 8);
  Free(p);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// At 200 ms the delay is over and the stamp restarts. 299 ms gives no step, and 300 ms gives
// offset 4.
TEST_F(PartTest, WithADelayStepsBeginOneIntervalAfterTheDelay) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 0, 200, 100, 4, 0};
  p->scrollEnd = 0;
  ASSERT_NE(p->Attach(box_), 0u);
  Tick(10);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_DELAY);
  Tick(190);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);
  Tick(99);
  EXPECT_EQ(p->scrollOffset, 0);
  Tick(1);
  EXPECT_EQ(p->scrollOffset, 4);
  Free(p);
}

// The step at 50 ms gives 5. A paused part stays put for 500 ms. Resume restarts the stamp, so the
// next step comes 50 ms after it, not at once.
TEST_F(PartTest, PauseThenResumeGoesOnFromTheOffset) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 0, 0, 50, 5, 0};
  p->scrollEnd = 0;
  ASSERT_NE(p->Attach(box_), 0u);
  Tick(10);
  Tick(40);
  EXPECT_EQ(p->scrollOffset, 5);
  p->PauseCaptionScroll();
  Tick(500);
  EXPECT_EQ(p->scrollOffset, 5);
  p->ResumeCaptionScroll();
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);
  Tick(49);
  EXPECT_EQ(p->scrollOffset, 5);  // a full interval after the resume
  Tick(1);
  EXPECT_EQ(p->scrollOffset, 10);
  Free(p);
}

// A bare PartBase answers 1 to the end test (shown by SettersOnlyStore), so one step of 7 at 20 ms
// leads to END. The next tick reports once and stops at offset 0, off the list. Later ticks report
// nothing.
TEST_F(PartTest, APartWithoutItsOwnEndTestEndsAfterOneStep) {
  auto* p = Part<PartBase>(1);
  p->scroll = CaptionScrollBlock{1, 0, 0, 20, 7, 0};
  ASSERT_NE(p->Attach(box_), 0u);
  box_->notes.clear();
  Tick(10);
  Tick(10);
  EXPECT_EQ(p->scrollOffset, 7);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_END);
  Tick(10);
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), 1);
  EXPECT_EQ(p->scrollRunState, CAPTION_SCROLL_STOPPED);
  EXPECT_EQ(p->scrollOffset, 0);
  EXPECT_FALSE(OnTickList(p));
  Tick(10);
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), 1);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// Ticks at 10, 310 and 330 ms go to the delay, then scrolling, then one step to END. At 340 ms the
// part reports, then scrolls again at offset 0 without waiting for the delay, stepping 20 ms
// later.
TEST_F(PartTest, LoopingRestartsWithoutTheDelay) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 1, 300, 20, 2, 0};
  ASSERT_NE(p->Attach(box_), 0u);
  Tick(10);
  Tick(300);  // delay over
  Tick(20);   // step to the end
  EXPECT_EQ(p->scrollState, CAPTION_STATE_END);
  Tick(10);  // report and restart
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), 1);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);
  EXPECT_EQ(p->scrollOffset, 0);
  Tick(20);
  EXPECT_EQ(p->scrollOffset, 2);
  Free(p);
}

// A fitting caption with loop reports on each of three ticks and stays at offset 0. Once it
// overflows, the next tick starts scrolling, a step follows 20 ms later, and no further report
// comes.
TEST_F(PartTest, AFittingCaptionWithLoopReportsOnEveryTickUntilItOverflows) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{CAPTION_SCROLL_IF_OVERFLOWING, 1, 0, 20, 2, 0};
  p->scrollEnd = 0;
  ASSERT_NE(p->Attach(box_), 0u);
  for (int i = 0; i < 3; ++i) {
    Tick(10);
  }
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), 3);
  EXPECT_EQ(p->scrollOffset, 0);
  p->needsScroll = 1;  // the text grew
  Tick(10);
  EXPECT_EQ(p->scrollState, CAPTION_STATE_SCROLLING);
  Tick(20);
  EXPECT_EQ(p->scrollOffset, 2);
  EXPECT_EQ(box_->Count(NOTIFY_CAPTION_SCROLL_END), 3);
  Free(p);
}

// a stops and leaves the list during the walk, yet b is still stepped. The notes show a's end and
// both tick reports, and the list head becomes b.
TEST_F(PartTest, APartStoppingOnItsOwnTickDoesNotStopTheWalk) {
  auto* a = Part(1);
  auto* b = Part(2);
  for (TestPart* p : {a, b}) {
    p->scroll = CaptionScrollBlock{1, 0, 0, 10, 1, 0};
    p->scrollEnd = 0;
    ASSERT_NE(p->Attach(box_), 0u);
  }
  a->scrollState = CAPTION_STATE_END;  // stops on its next tick
  box_->notes.clear();
  Tick(10);
  EXPECT_EQ(box_->Notes(), "180e 1 0 0 | 180b 1 ffff 0 | 180b 2 ffff 0");
  EXPECT_EQ(a->scrollRunState, CAPTION_SCROLL_STOPPED);
  EXPECT_EQ(box_->tickList, b);
  EXPECT_EQ(b->scrollState, CAPTION_STATE_SCROLLING);
  Tick(10);
  EXPECT_EQ(b->scrollOffset, 1);
  Free(a);
  Free(b);
  EXPECT_EQ(app_->systemTimerUsers, 0);
}

// 0x7fffffff plus 0xffff is 0x8000fffe, which as int32 is -2147418114. The offset takes that
// wrapped value.
TEST_F(PartTest, TheOffsetWrapsInsteadOfOverflowing) {
  auto* p = Part(1);
  p->scroll = CaptionScrollBlock{1, 0, 0, 10, 0xffff, 0};
  p->scrollEnd = 0;
  p->StartCaptionScroll();
  p->scrollState = CAPTION_STATE_SCROLLING;
  p->scrollOffset = 0x7fffffff;
  desktop::ClockAdvance(10);
  p->CaptionScrollTick();
  EXPECT_EQ(p->scrollOffset, static_cast<int32_t>(0x7fffffffu + 0xffffu));
  p->StopCaptionScroll();
}

// The setters store values only: even a paused run state brings no redraw and no list change. A
// bare PartBase reports a caption that fits (0) and an end test that always answers 1.
TEST_F(PartTest, SettersOnlyStore) {
  auto* p = Part(1);
  p->SetScrollMode(1);
  p->SetScrollStartDelay(11);
  p->SetScrollStepInterval(22);
  p->SetScrollStep(3);
  p->SetScrollDirection(1);
  p->SetScrollOffset(-4);
  p->SetCaptionScrollRunState(CAPTION_SCROLL_PAUSED);
  EXPECT_EQ(p->GetScrollMode(), 1);
  EXPECT_EQ(p->GetScrollStartDelay(), 11u);
  EXPECT_EQ(p->GetScrollStepInterval(), 22u);
  EXPECT_EQ(p->GetScrollStep(), 3);
  EXPECT_EQ(p->GetScrollDirection(), 1);
  EXPECT_EQ(p->GetScrollOffset(), -4);
  EXPECT_EQ(p->GetCaptionScrollRunState(), CAPTION_SCROLL_PAUSED);
  EXPECT_EQ(p->redraws, 0);
  EXPECT_FALSE(OnTickList(p));
  PartBase base;
  EXPECT_EQ(base.CaptionNeedsScroll(), 0);
  EXPECT_EQ(base.IsCaptionScrollEnd(), 1);
}

}  // namespace
