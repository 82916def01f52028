// The system object's start and stop, dispatch and forwarding, screens, pop-ups and
// modal loops, on a small headless display.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/variable_table.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/headless_display.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::EngineFixture;
using testsupport::MakeInCurrentPool;
using testsupport::Place;
using testsupport::Script;
using testsupport::kScriptCode;
using testsupport::Recording;

// The display is 64 by 48 pixels. The full-screen placement of screens, the expected popup stack
// rectangle (right 63, bottom 47) and the press coordinates in FocusTest all follow from these two
// values.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint16_t kTestCode = 0x4100;  // a message nobody in the engine handles

// A container that notes when it is opened and closed, and answers kTestCode.
class TestContainer : public Recording<ContainerBase> {
 public:
  // This is the value returned for kTestCode. It stays at -1 unless set, and -1 is also what an
  // unhandled message gives (MSG_NULL in the timer test), so in the forwarding cases a container
  // at -1 counts as not answering.
  int32_t testAnswer = -1;
  // Counts arrivals of MSG_VARIABLES_CHANGED_BROADCAST. The variable test expects exactly one for
  // each screen and each pop-up content.
  int broadcasts = 0;
  // Runs inside OnOpen, so a test can act at the moment the engine opens this container, for
  // example by trying a nested screen change.
  std::function<void()> onOpen;

  // Each kTestCode arrival is noted as "test" in calls, which the forwarding test counts as the
  // screen being asked. Every other code falls through to the base handler, so normal container
  // behaviour is kept.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code == kTestCode) {
      Note("test");
      return testAnswer;
    }
    if (code == MSG_VARIABLES_CHANGED_BROADCAST) {
      ++broadcasts;
    }
    return ContainerBase::HandleMessage(code, p1, p2);
  }
  void OnOpen(GuiObject*, uint16_t*) override {
    Note("OnOpen");
    if (onOpen) {
      onOpen();
    }
  }
  void OnClose() override { Note("OnClose"); }
  // Presses reach the parts, as on a project screen.
  uint32_t PointerDown(uint32_t p1, uint32_t point) override {
    return ContainerBase::PointerDown(p1, point);
  }
};

// A part that takes every press, as a push button does, and notes the characters it gets.
class FocusPart : public Recording<GuiObject> {
 public:
  // The type is set in the constructor, so it already holds when AddPart attaches the part to its
  // container.
  FocusPart() { type = TYPE_BUTTON_PART; }
  // Returning 1 claims every press in the part's area. The FocusTest cases rely on such a press
  // moving the focus onto the part.
  uint32_t PointerDown(uint32_t, uint32_t) override { return 1; }
};

// A frame that answers kTestCode itself.
class TestFrame : public WindowFrame {
 public:
  int32_t testAnswer = -1;
  // Counts kTestCode arrivals, so the forwarding cases can tell which windows were consulted and
  // which were skipped.
  int asked = 0;
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code == kTestCode) {
      ++asked;
      return testAnswer;
    }
    return WindowFrame::HandleMessage(code, p1, p2);
  }
};

// An application whose screens and pop-ups the test describes.
class TestApp : public GuiSystem {
 public:
  // Records every code that passes through this handler, including the ones the engine sends to
  // itself. The variable test reads it to count MSG_VARIABLES_CHANGED_SELF and
  // MSG_VARIABLES_CHANGED.
  std::vector<uint16_t> ownCodes;  // what reached this object's own handler
  // screens, frames and contents only grow, in creation order, so they can hold pointers to
  // objects already destroyed. Tests compare such pointers or index the ones still alive, and
  // never call through a dead one.
  std::vector<TestContainer*> screens;
  std::vector<TestFrame*> frames;
  std::vector<TestContainer*> contents;
  // Called after the object is placed and before it is returned to the engine. Tests use it to add
  // parts or to set onOpen for a particular id.
  std::function<void(uint16_t, TestContainer&)> setUpScreen;
  std::function<void(uint16_t, TestContainer&)> setUpContent;
  Rect popupRect{10, 10, 29, 29};
  // Any value other than POPUP_CREATED is returned before anything is made, which lets a test make
  // the application refuse a pop-up.
  uint16_t popupAnswer = POPUP_CREATED;
  // When set, a frame is made and reported as POPUP_CREATED, but *content is left untouched. The
  // pop-up test expects OpenPopup to fail in that case and to free the frame.
  bool popupWithoutContent = false;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    ownCodes.push_back(code);
    return GuiSystem::HandleMessage(code, p1, p2);
  }

  GuiObject* CreateScreen(uint16_t screenId) override {
    // A null from the pool is passed straight back, so the engine sees a screen that was not made.
    // The pop-up and screen tests check pool 6, and sub-pools alternating 0, 1, 0, for what is
    // made here.
    auto* screen = MakeInCurrentPool<TestContainer>(*this);
    if (screen == nullptr) {
      return nullptr;
    }
    screen->id = screenId;
    Place(*screen, 0, 0, kWidth, kHeight);
    if (setUpScreen) {
      setUpScreen(screenId, *screen);
    }
    screens.push_back(screen);
    return screen;
  }

  uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content) override {
    // A refusal returns before either output pointer is written, so nothing is made and the engine
    // gets nothing to free.
    if (popupAnswer != POPUP_CREATED) {
      return popupAnswer;
    }
    auto* f = MakeInCurrentPool<TestFrame>(*this);
    f->id = popupId;
    f->SetRect(&popupRect);
    f->flags |= OBJ_FLAG_ENABLED;
    *frame = f;
    frames.push_back(f);
    if (popupWithoutContent) {
      return POPUP_CREATED;
    }
    auto* c = MakeInCurrentPool<TestContainer>(*this);
    // The content id is 100 plus the pop-up id; window 2's content, for example, is 102.
    // FocusTest::CloseWindow finds a window by this id.
    c->id = static_cast<uint16_t>(100 + popupId);
    // With the default popupRect this is Place(0, 0, 20, 20): the content fills the frame at its
    // origin.
    Place(*c, 0, 0, popupRect.right - popupRect.left + 1, popupRect.bottom - popupRect.top + 1);
    *content = c;
    contents.push_back(c);
    if (setUpContent) {
      setUpContent(popupId, *c);
    }
    return POPUP_CREATED;
  }
};

// An application with a popup stack of its own, as an animated application has.
class OwnStackApp : public TestApp {
 public:
  // The stack is a member, so its storage lives inside the application object. The OwnStackApp
  // test expects frames to be parented here and the base popupStack to stay empty.
  StackContainer own;
  OwnStackApp() {
    own.id = 2;
    // The flags and the parent are set by hand. The pop-up tests need the stack visible and
    // enabled, and its parent linked back to the application.
    own.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_POINTER_BLOCKING;
    own.parent = this;
  }
  StackContainer* GetPopupStack() override { return &own; }
};

// Display group 1: layer records 1 to 3 carry an attribute and four colours.
constexpr LayerConfig LayerRecord(uint32_t n) {
  LayerConfig c;
  c.word[0] = 0;
  c.word[1] = LAYER_FLAG_APPLY;
  c.word[3] = 0x00FF00FF;  // key colour
  c.word[4] = 0xF800;
  c.word[5] = 0x07E0;
  c.word[6] = 0x001F;
  // Only the upper 16 bits are checked. For n = 2, (2 * 0x11) << 16 puts 0x22 there, and the start
  // test expects layerAttributes[2] == 0x22.
  c.word[8] = (n * 0x11u) << 16 | 0xBEEF;
  c.word[9] = 0x100 + n;
  c.word[10] = 0x200 + n;
  c.word[11] = 0x300 + n;
  c.word[12] = 0x400 + n;
  return c;
}
// Records 0 to 3 are given. The start test expects slot 0 to come from the start record's own
// attribute and second colour, not from record 0.
const LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{
    LayerRecord(0),
    LayerRecord(1),
    LayerRecord(2),
    LayerRecord(3),
}};
// This is constant-initialised, so the tables exist before any test runs. g_tables wraps it and is
// handed to the headless display in SetUp.
constinit const CompiledTableData kTableData = {.layerGroupCount = 1,
                                                .layerCount = 4,
                                                .layers = kLayers};
CompiledProjectTables g_tables{kTableData};

// The start record of a small display with one layer, layered unless told otherwise.
SystemConfigRecord StartRecord(uint16_t layerCount = 1, bool layered = true) {
  SystemConfigRecord r{};
  r.type = TYPE_GUI_SYSTEM;
  r.id = 1;
  r.width = kWidth;
  r.height = kHeight;
  // The two values differ only in bit 0x20000, the bit this helper ties to layering. The
  // not-layered cases of the popup-stack test take 0x7.
  r.flags = layered ? 0x20007 : 0x7;
  r.layer = 1;
  r.background.fillPattern = -2;
  r.systemFont = 1;
  r.layerColor1 = r.layerColor2 = r.layerColor3 = r.layerColor4 = 0xFFFFFFFFu;
  r.paletteSize = 256;
  r.paletteId = 1;
  r.layerCount = layerCount;
  r.tickPeriod = 10;
  return r;
}

class SystemWindowsTest : public EngineFixture {
 protected:
  // The order is: the fixture, then the display with the compiled tables, then an application that
  // is made but not started. A failed display start aborts the test before any session exists.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &g_tables));
    NewSession<TestApp>();
  }

  void TearDown() override {
    // Only a started session is destroyed here. Stop clears started_, so a test that already
    // stopped does not destroy the same object twice.
    if (started_) {
      app_->Destroy();
    }
    EngineFixture::TearDown();
    // The display is stopped last, after the application and the fixture are gone.
    testsupport::StopHeadlessDisplay();
  }

  template <class T = TestApp>
  T* NewSession() {
    // A new session replaces app_ and test_ without destroying the previous one. Callers therefore
    // Stop a started session first, as Begin and the popup-stack test do.
    T* app = ApplicationConstruct<T>();
    app_ = app;
    // test_ is the same object seen as TestApp. Every T passed in here derives from TestApp.
    test_ = app;
    started_ = false;
    return app;
  }

  // The shell's start: the record, the engine start, visible.
  void Start(uint16_t layerCount = 1, bool layered = true) {
    // The order is record, then attach, then visible. A failed ASSERT returns from Start only,
    // leaving started_ false, so TearDown will not destroy a session that never started.
    const SystemConfigRecord r = StartRecord(layerCount, layered);
    ASSERT_EQ(app_->SetAttributes(&r), 1u);
    ASSERT_EQ(app_->Attach(nullptr), 1u);
    app_->SetVisible(1);
    started_ = true;
  }

  void Stop() {
    app_->Destroy();
    started_ = false;
  }

  // Dispatches what is queued, as the shell's loop does.
  int Drain() {
    // Counts dispatched messages. The variable test relies on this count: two identical posts give
    // 1.
    int n = 0;
    EngineMessage m;
    // The pending count is checked first, so PortMsgGet is only called while the queue reports
    // messages waiting.
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      app_->DispatchMessage(&m);
      ++n;
    }
    return n;
  }

  void PostScript(Script& script, uintptr_t step) {
    EngineMessage m;
    // The script message carries the script and the index of the step to run. A failed post aborts
    // this helper, so the test never waits on a step that was not queued.
    ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, kScriptCode, &script, step, 0), 0), 1);
  }

  // This counts the windows on whichever stack GetPopupStack returns, so it follows OwnStackApp's
  // own stack as well.
  int PopupCount() { return ObjectList_Count(app_->GetPopupStack()->GetChildList()); }

  TestApp* test_ = nullptr;
  bool started_ = false;
};

// ---- start and stop ---------------------------------------------------------

TEST_F(SystemWindowsTest, StartRecordFillsTheLayersInUseAndReadsBack) {
  // Three layers in use: slot 0 comes from this record, and slots 1 to 3 come from the compiled
  // layer records.
  SystemConfigRecord r = StartRecord(3);
  r.layerAttribute = 7;
  r.layerColor2 = 0x123456;
  r.caretMode = 2;
  r.background = BackgroundBlock{-3, 0x11, 0x22, 4};
  ASSERT_EQ(app_->SetAttributes(&r), 1u);
  EXPECT_EQ(app_->layerAttributes[0], 7);
  EXPECT_EQ(app_->layerColors2[0], 0x123456u);
  for (uint16_t n = 1; n <= 3; ++n) {
    EXPECT_EQ(app_->layerAttributes[n], n * 0x11) << n;
    EXPECT_EQ(app_->layerColors1[n], 0x100u + n) << n;
    EXPECT_EQ(app_->layerColors2[n], 0x200u + n) << n;
    EXPECT_EQ(app_->layerColors3[n], 0x300u + n) << n;
    EXPECT_EQ(app_->layerColors4[n], 0x400u + n) << n;
  }
  // Slots past the layer count stay zero. The three fields are OR-ed so that one comparison covers
  // all of them.
  for (uint16_t n = 4; n < SYSTEM_LAYER_TABLE_SIZE; ++n) {
    EXPECT_EQ(app_->layerAttributes[n] | app_->layerColors1[n] | app_->layerColors4[n], 0u) << n;
  }
  // The popup stack is sized to the display: 64 by 48 gives right 63 and bottom 47.
  Rect stack{};
  app_->GetPopupStack()->GetRect(&stack);
  EXPECT_EQ(stack.right, kWidth - 1);
  EXPECT_EQ(stack.bottom, kHeight - 1);

  SystemConfigRecord back{};
  // reserved is preset to a marker. Whatever GetAttributes leaves there is accepted, because
  // reserved is not compared.
  back.reserved = 0x5A5A5A5A;
  app_->GetAttributes(&back);
  r.reserved = back.reserved;  // not part of the state
  EXPECT_EQ(back.type, r.type);
  EXPECT_EQ(back.id, r.id);
  EXPECT_EQ(back.width, r.width);
  EXPECT_EQ(back.flags, r.flags);
  EXPECT_EQ(back.layer, r.layer);
  EXPECT_EQ(back.background.fillPattern, -3);
  EXPECT_EQ(back.background.imageId, 4);
  EXPECT_EQ(back.systemFont, r.systemFont);
  EXPECT_EQ(back.layerAttribute, 7);
  EXPECT_EQ(back.layerColor1, r.layerColor1);
  EXPECT_EQ(back.layerColor2, r.layerColor2);
  EXPECT_EQ(back.layerColor4, r.layerColor4);
  EXPECT_EQ(back.paletteSize, r.paletteSize);
  EXPECT_EQ(back.paletteId, r.paletteId);
  EXPECT_EQ(back.layerCount, 3);
  EXPECT_EQ(back.tickPeriod, r.tickPeriod);
  EXPECT_EQ(back.caretMode, 2);
}

TEST_F(SystemWindowsTest, StartRecordLayerCountIsBounded) {
  // The client's start record comes from the network.
  const struct {
    uint16_t given, taken;
  } cases[] = {{0, 1}, {1, 1}, {16, 16}, {17, 16}, {0xFFFF, 16}};
  for (const auto& c : cases) {
    SystemConfigRecord r = StartRecord(c.given);
    ASSERT_EQ(app_->SetAttributes(&r), 1u);
    EXPECT_EQ(app_->GetLayerCount(), c.taken) << c.given;
  }
  SystemConfigRecord bad = StartRecord();
  // The layer index, unlike the count, is not clamped: 17 makes the whole record fail with 0, as
  // does a null record.
  bad.layer = 17;
  EXPECT_EQ(app_->SetAttributes(&bad), 0u);
  EXPECT_EQ(app_->SetAttributes(nullptr), 0u);
}

TEST_F(SystemWindowsTest, QuitRequestOnAnyObjectReachesTheApplication) {
  // The quit request is set on a second system object but is seen by app_. Clearing it on app_
  // clears it for the other object too, so both read the same quit state.
  GuiSystem* other = Make<GuiSystem>();
  ASSERT_NE(other, nullptr);
  other->SetQuitRequest(1);
  EXPECT_EQ(app_->IsQuitRequested(), 1);
  EXPECT_EQ(other->TestRunFlags(1), 0);
  EXPECT_EQ(other->IsQuitRequested(), 1);
  app_->SetQuitRequest(0);
  EXPECT_EQ(other->IsQuitRequested(), 0);
  EngineDelete(other, 5, 0);
}

TEST_F(SystemWindowsTest, StartMakesTheDisplayObjectsAndStopReleasesThem) {
  // Start makes the draw context, the canvas and the variable watcher, and the watcher's owner is
  // the application.
  Start();
  ASSERT_NE(app_->drawContext, nullptr);
  ASSERT_NE(app_->GetCanvas(), nullptr);
  ASSERT_NE(app_->GetVariableWatcher(), nullptr);
  EXPECT_EQ(app_->GetVariableWatcher()->owner.load(), app_);
  EXPECT_EQ(app_->GetCanvas()->GetLayerCount(), 1);
  EXPECT_EQ(DcGetColorMode(app_->drawContext), 1);
  // The tick period is set again before the system timer starts. The timer's slot is then checked,
  // and Stop must release it.
  app_->tickPeriod = 10;
  app_->StartSystemTimer();
  ASSERT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  Stop();
  EXPECT_EQ(app_->drawContext, nullptr);
  EXPECT_EQ(app_->GetCanvas(), nullptr);
  EXPECT_EQ(app_->GetVariableWatcher(), nullptr);
  // The next session starts from a quiet engine.
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
  EXPECT_EQ(app_->systemTimerRunning, 0);
  EXPECT_EQ(app_->tickList, nullptr);
}

TEST_F(SystemWindowsTest, SessionsBackToBackLeaveThePoolsAsTheyWere) {
  // Each entry is a (pool, sub-pool) pair whose free count is sampled after each session.
  const uint8_t pools[][2] = {{1, 0}, {5, 0}, {6, 0}, {6, 1}, {7, 0}, {7, 1}, {8, 0}};
  std::vector<uint32_t> after[2];
  // Three sessions are run. Session 0 is not sampled, so after[0] comes from session 1 and
  // after[1] from session 2; equal counts mean a full session leaves these pools as it found them.
  for (int session = 0; session < 3; ++session) {
    if (session > 0) {
      NewSession<TestApp>();
    }
    Start();
    ASSERT_EQ(app_->OpenScreen(1), 1);
    ASSERT_EQ(app_->OpenScreen(2), 1);
    ASSERT_EQ(app_->OpenPopup(1), 1);
    ASSERT_EQ(app_->OpenPopup(2), 1);
    Drain();
    Stop();
    EXPECT_EQ(PortQueuePendingCount(), 0);
    // The variable table made by the first session lives for the run.
    if (session > 0) {
      for (const auto& p : pools) {
        after[session - 1].push_back(PoolFree(p[0], p[1]));
      }
    }
  }
  EXPECT_EQ(after[0], after[1]);
}

TEST_F(SystemWindowsTest, CopyAndAssignCarryTheStateAndMergeDirt) {
  GuiSystem* source = Make<GuiSystem>();
  GuiSystem* copy = Make<GuiSystem>();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(copy, nullptr);
  source->layerColors3[16] = 0xABCDEF;
  source->layerCount = 2;
  source->systemFont = 9;
  source->dirty = 1;
  source->dirtyRect = Rect{10, 10, 20, 20};
  const Rect piece{10, 10, 20, 20};
  DirtyRegionList_Add(&source->dirtyList, &piece, DIRTY_KIND_FOREGROUND);
  source->layerDirty[1] = 1;
  source->layerDirtyRects[1] = Rect{0, 0, 5, 5};

  ASSERT_EQ(source->CopyTo(*copy), 1u);
  EXPECT_EQ(copy->layerColors3[16], 0xABCDEFu);
  EXPECT_EQ(copy->systemFont, 9);
  EXPECT_EQ(copy->dirty, 1);
  EXPECT_EQ(DirtyRegionList_GetCount(&copy->dirtyList), 1u);
  // A plain GuiObject is not a system object, so both CopyTo and Assign refuse it with 0.
  GuiObject plain;
  EXPECT_EQ(source->CopyTo(plain), 0u);
  EXPECT_EQ(app_->Assign(plain), 0u);

  // A clean receiver takes the source's dirt; a dirty one grows to the union.
  GuiSystem* clean = Make<GuiSystem>();
  ASSERT_EQ(clean->Assign(*source), 1u);
  EXPECT_EQ(clean->dirty, 1);
  EXPECT_TRUE(RectEqual(&clean->dirtyRect, &source->dirtyRect));
  EXPECT_EQ(clean->layerDirty[1], 1);
  GuiSystem* dirty = Make<GuiSystem>();
  dirty->dirty = 1;
  dirty->dirtyRect = Rect{0, 0, 4, 4};
  const Rect mine{0, 0, 4, 4};
  DirtyRegionList_Add(&dirty->dirtyList, &mine, DIRTY_KIND_FULL);
  ASSERT_EQ(dirty->Assign(*source), 1u);
  // {0, 0, 4, 4} joined with {10, 10, 20, 20} gives {0, 0, 20, 20}. The receiver's own region and
  // the source's region stay separate list entries, giving 2.
  const Rect both{0, 0, 20, 20};
  EXPECT_TRUE(RectEqual(&dirty->dirtyRect, &both));
  EXPECT_EQ(DirtyRegionList_GetCount(&dirty->dirtyList), 2u);
  EXPECT_EQ(dirty->systemFont, 9);

  // A count read from the network never indexes past the tables.
  source->layerCount = 500;
  source->dirtyList.count = 90;
  ASSERT_EQ(clean->Assign(*source), 1u);
  // 500 is clamped to OBJ_MAX_LAYER, and a list count of 90 is read only up to
  // DIRTY_LIST_CAPACITY.
  EXPECT_EQ(clean->layerCount, OBJ_MAX_LAYER);
  EXPECT_LE(DirtyRegionList_GetCount(&clean->dirtyList), DIRTY_LIST_CAPACITY);
  for (GuiSystem* s : {source, copy, clean, dirty}) {
    EngineDelete(s, 5, 0);
  }
}

TEST_F(SystemWindowsTest, ASystemObjectBuiltAsARecordStaysUnknownToTheEngine) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  Drain();
  // The tick list head, its successor and the queue length are saved before a second system object
  // is made in pool 8 and assigned from app_. Neither the assignment nor the deletion may touch
  // them.
  GuiObject* head = app_->tickList;
  GuiObject* second = head != nullptr ? head->GetSystemTickNext() : nullptr;
  const int16_t queued = PortQueuePendingCount();
  auto* record = EngineNew<GuiSystem>(8, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->Assign(*app_), 1u);
  EngineDelete(record, 8, 0);
  EXPECT_EQ(app_->tickList, head);
  EXPECT_EQ(head->GetSystemTickNext(), second);
  EXPECT_EQ(PortQueuePendingCount(), queued);
}

// ---- dispatch ---------------------------------------------------------------

TEST_F(SystemWindowsTest, TimerMessagesOtherThanTheTickAreTakenAndDoNothing) {
  Recording<GuiObject> ticking;
  // A recording object is registered for ticks, so a timer message that did reach it would show up
  // in its calls.
  app_->RegisterTickObject(&ticking);
  // A timer id other than the system tick (5 here) is taken with 1 and reaches no tick object.
  // MSG_NULL is not handled and gives -1.
  EXPECT_EQ(app_->HandleMessage(MSG_TIMER, 5, 0), 1);
  EXPECT_EQ(ticking.Joined(), "");
  EXPECT_EQ(app_->HandleMessage(MSG_NULL, 0, 0), -1);
  app_->UnregisterTickObject(&ticking);
}

TEST_F(SystemWindowsTest, UnhandledMessagesAreForwardedByMode) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  ASSERT_EQ(app_->OpenPopup(1), 1);
  ASSERT_EQ(app_->OpenPopup(2), 1);
  // Popup 2 is opened after popup 1, so frames[1] is the top-most window.
  TestContainer* screen = test_->screens[0];
  TestFrame* bottom = test_->frames[0];
  TestFrame* top = test_->frames[1];
  const struct {
    const char* name;
    uint8_t mode;
    bool bottomFocus, topFocus, screenFocus;
    int32_t bottomAnswer, topAnswer, screenAnswer;
    int32_t result;
    int bottomAsked, topAsked, screenAsked;
  } cases[] = {
      {"none", FORWARD_NONE, true, true, true, 1, 2, 3, -1, 0, 0, 0},
      {"focused: only focused ones", FORWARD_FOCUSED, true, false, true, -1, 2, 3, 3, 1, 0, 1},
      {"focused: nobody", FORWARD_FOCUSED, false, false, false, 1, 2, 3, -1, 0, 0, 0},
      {"all: top-most answer wins", FORWARD_ALL, false, false, false, 1, 2, 3, 2, 0, 1, 0},
      {"all: down to the screen", FORWARD_ALL, false, false, false, -1, -1, 3, 3, 1, 1, 1},
  };
  for (const auto& c : cases) {
    app_->SetForwardMode(c.mode);
    bottom->SetFlagBits(OBJ_FLAG_FOCUS, c.bottomFocus ? 1 : 0);
    top->SetFlagBits(OBJ_FLAG_FOCUS, c.topFocus ? 1 : 0);
    screen->SetFlagBits(OBJ_FLAG_FOCUS, c.screenFocus ? 1 : 0);
    bottom->testAnswer = c.bottomAnswer;
    top->testAnswer = c.topAnswer;
    screen->testAnswer = c.screenAnswer;
    bottom->asked = top->asked = 0;
    // The screen has no asked counter; its kTestCode notes in calls serve instead, so calls is
    // cleared before each case.
    screen->calls.clear();
    EXPECT_EQ(app_->HandleMessage(kTestCode, 0, 0), c.result) << c.name;
    EXPECT_EQ(bottom->asked, c.bottomAsked) << c.name;
    EXPECT_EQ(top->asked, c.topAsked) << c.name;
    EXPECT_EQ(int(screen->calls.size()), c.screenAsked) << c.name;
  }
}

TEST_F(SystemWindowsTest, VariableChangesAreHandledOnceAndBroadcastToEveryWindow) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  ASSERT_EQ(app_->OpenPopup(1), 1);
  ASSERT_EQ(app_->OpenPopup(2), 1);
  Drain();
  // Cleared so that only codes from the dispatch below are counted.
  test_->ownCodes.clear();
  EngineMessage m;
  for (int i = 0; i < 2; ++i) {
    PortMsgPost(*PortMsgBuild(&m, MSG_VARIABLES_CHANGED, app_, 0, 7), 1);
  }
  EXPECT_EQ(Drain(), 1);
  int selfCount = 0;
  int changed = 0;
  for (uint16_t code : test_->ownCodes) {
    selfCount += code == MSG_VARIABLES_CHANGED_SELF ? 1 : 0;
    changed += code == MSG_VARIABLES_CHANGED ? 1 : 0;
  }
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(selfCount, 1);
  EXPECT_EQ(test_->screens[0]->broadcasts, 1);
  for (TestContainer* content : test_->contents) {
    EXPECT_EQ(content->broadcasts, 1) << content->id;
  }
}

TEST_F(SystemWindowsTest, PendingEventsFlushOnceAndOnlyWhenIdle) {
  struct Counting : TestApp {
    std::vector<std::pair<uint32_t, uint16_t>> seen;
    // Records each flush with its bits and afterPaint flag, so the test can count flushes.
    void OnPendingEvents(uint32_t bits, uint16_t afterPaint) override {
      seen.emplace_back(bits, afterPaint);
    }
  };
  auto* app = NewSession<Counting>();
  EXPECT_EQ(app->SetPendingEvents(0), 0u);
  EXPECT_EQ(app->SetPendingEvents(0x3), 1u);
  EXPECT_EQ(app->SetPendingEvents(0x4), 1u);
  EngineMessage m;
  PortMsgPost(*PortMsgBuild(&m, MSG_PAINT, app, 0, 0), 1);
  app->FlushPendingEventsIfIdle();  // a paint is queued: it flushes afterwards
  EXPECT_TRUE(app->seen.empty());
  // The paint is taken off the queue without being dispatched, so the next idle check finds an
  // empty queue and flushes.
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  app->FlushPendingEventsIfIdle();
  // A second flush has nothing left, so seen still holds one entry.
  GuiSystem_FlushPendingEvents(app, 1);  // nothing left
  ASSERT_EQ(app->seen.size(), 1u);
  EXPECT_EQ(app->seen[0].first, 0x7u);
  EXPECT_EQ(app->seen[0].second, 0);
  app->SetPendingEvents(0x8);
  // The cleared 0x8 is never delivered, and a null application is ignored: seen stays at one
  // entry.
  app->ClearPendingEvents();
  GuiSystem_FlushPendingEvents(app, 1);
  GuiSystem_FlushPendingEvents(nullptr, 1);
  EXPECT_EQ(app->seen.size(), 1u);
}

// ---- screens ----------------------------------------------------------------

TEST_F(SystemWindowsTest, OpeningAScreenReplacesTheOldOneInTheOtherSubPool) {
  Start();
  // Screens are made in pool 6. This is sub-pool 0's free count before the first screen is made.
  const uint32_t free0 = PoolFree(6, 0);
  ASSERT_EQ(app_->OpenScreen(1), 1);
  TestContainer* a = test_->screens[0];
  EXPECT_EQ(a->pool, 6);
  EXPECT_EQ(a->subPool, 0);
  EXPECT_EQ(app_->GetCurrentScreen(), a);
  EXPECT_EQ(app_->GetFocus(), a);
  EXPECT_EQ(a->IsVisible(), 1);
  EXPECT_EQ(a->parent, app_);
  EXPECT_EQ(a->Joined(), "OnOpen");
  Drain();

  // Screen A is moved first, so the repaint check below has a known area to look for.
  const Rect moved{2, 3, 40, 30};
  a->SetRect(&moved);
  ASSERT_EQ(app_->OpenScreen(2), 1);
  TestContainer* b = test_->screens[1];
  EXPECT_EQ(b->subPool, 1);
  EXPECT_EQ(app_->GetCurrentScreen(), b);
  EXPECT_EQ(app_->IsScreenSlotUsed(0), 0);
  EXPECT_EQ(app_->IsScreenSlotUsed(1), 1);
  // Screen A was in sub-pool 0 while B took sub-pool 1. Sub-pool 0 back at its starting free count
  // means A and everything made for it were released.
  EXPECT_EQ(PoolFree(6, 0), free0);  // A and its list nodes are gone
  // A's area is repainted.
  const Rect aArea = moved;
  EXPECT_EQ(app_->layerDirty[0], 1);
  // The union of the dirty rectangle with A's area {2, 3, 40, 30} equals the dirty rectangle
  // itself, so A's area is fully covered.
  Rect covered{};
  RectUnion(&app_->layerDirtyRects[0], &aArea, &covered);
  EXPECT_TRUE(RectEqual(&covered, &app_->layerDirtyRects[0]));

  // The third screen goes back to the first sub-pool.
  ASSERT_EQ(app_->OpenScreen(3), 1);
  EXPECT_EQ(test_->screens[2]->subPool, 0);
}

TEST_F(SystemWindowsTest, AScreenChangeFromInsideAScreenChangeIsRefused) {
  Start();
  uint16_t nested = 99;
  // Screen 2 tries to open screen 3 from inside its own OnOpen. The call returns 0, screen 2 stays
  // current, no third screen is made, and the guard is reset afterwards.
  test_->setUpScreen = [&](uint16_t id, TestContainer& screen) {
    if (id == 2) {
      screen.onOpen = [&] { nested = app_->OpenScreen(3); };
    }
  };
  ASSERT_EQ(app_->OpenScreen(1), 1);
  EXPECT_EQ(app_->OpenScreen(2), 1);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(app_->GetCurrentScreen()->GetId(), 2);
  EXPECT_EQ(test_->screens.size(), 2u);
  EXPECT_EQ(app_->openScreenGuard, 0);

  // A screen that is not made frees its slot.
  GuiSystem plain;
  // A bare GuiSystem makes no screen, so OpenScreen fails and slot 0 is left free.
  EXPECT_EQ(plain.OpenScreen(4), 0);
  EXPECT_EQ(plain.IsScreenSlotUsed(0), 0);
  // Both slots taken.
  app_->SetScreenSlotUsed(0, 1);
  app_->SetScreenSlotUsed(1, 1);
  EXPECT_EQ(app_->OpenScreen(5), 0);
  app_->SetScreenSlotUsed(0, 0);
}

TEST_F(SystemWindowsTest, MessageChangeScreenOpensTheScreen) {
  Start();
  EngineMessage m;
  // The target screen id travels in the first parameter, with no target object. Dispatching the
  // message opens screen 4.
  PortMsgPost(*PortMsgBuild(&m, MSG_CHANGE_SCREEN, nullptr, 4, 0), 0);
  Drain();
  ASSERT_NE(app_->GetCurrentScreen(), nullptr);
  EXPECT_EQ(app_->GetCurrentScreen()->GetId(), 4);
}

// ---- pop-ups ----------------------------------------------------------------

TEST_F(SystemWindowsTest, PopupsOpenIntoTheirSlotsAndFailuresLeaveNothing) {
  Start();
  // Pop-ups are made in pool 7. This is sub-pool 0's free count before pop-up 1 is made.
  const uint32_t free0 = PoolFree(7, 0);
  ASSERT_EQ(app_->OpenPopup(1), 1);
  TestFrame* frame = test_->frames[0];
  TestContainer* content = test_->contents[0];
  EXPECT_EQ(frame->pool, 7);
  EXPECT_EQ(frame->subPool, 0);
  EXPECT_EQ(content->subPool, 0);
  EXPECT_EQ(frame->parent, app_->GetPopupStack());
  EXPECT_EQ(frame->GetContent(), content);
  EXPECT_EQ(content->parent, frame);
  EXPECT_EQ(content->Joined(), "OnOpen");
  // Both frame and content are visible: the sum of the two flags is 2.
  EXPECT_EQ(frame->IsVisible() + content->IsVisible(), 2);
  EXPECT_EQ(PopupCount(), 1);
  EXPECT_EQ(app_->IsPopupSlotUsed(0), 1);
  EXPECT_EQ(app_->PopupIndexOf(frame), 0);

  // Failures free the slot and whatever was made.
  const struct {
    const char* name;
    uint16_t answer;
    bool withoutContent;
    uint16_t result;
  } cases[] = {
      {"already open", POPUP_ALREADY_OPEN, false, 1},
      {"nothing made", POPUP_NOT_CREATED, false, 0},
      {"frame without content", POPUP_CREATED, true, 0},
  };
  const uint32_t free1 = PoolFree(7, 1);
  for (const auto& c : cases) {
    test_->popupAnswer = c.answer;
    test_->popupWithoutContent = c.withoutContent;
    EXPECT_EQ(app_->OpenPopup(9), c.result) << c.name;
    EXPECT_EQ(app_->IsPopupSlotUsed(1), 0) << c.name;
    EXPECT_EQ(PoolFree(7, 1), free1) << c.name;
    EXPECT_EQ(PopupCount(), 1) << c.name;
  }
  test_->popupAnswer = POPUP_CREATED;
  test_->popupWithoutContent = false;
  // This refusal leaves slot 1 free, like the refused cases above.
  EXPECT_EQ(app_->OpenPopupAlt(3), 0);
  EXPECT_EQ(app_->IsPopupSlotUsed(1), 0);

  // Closing frees the frame, its content and its slot.
  app_->GetPopupStack()->OnChildClose(frame);
  EXPECT_EQ(PopupCount(), 0);
  EXPECT_EQ(app_->IsPopupSlotUsed(0), 0);
  EXPECT_EQ(PoolFree(7, 0), free0);
}

TEST_F(SystemWindowsTest, EveryPopupSlotTaken) {
  Start();
  // Every slot is marked used by hand. Both calls then fail with plain 0, and CreatePopup is never
  // called.
  for (uint8_t s = 0; s < SYSTEM_POPUP_SLOTS; ++s) {
    app_->SetPopupSlotUsed(s, 1);
  }
  EXPECT_EQ(app_->OpenPopup(1), 0);
  EXPECT_EQ(app_->RunModalPopup(1), 0);
  EXPECT_TRUE(test_->frames.empty());
  // With slot 5 free, an application refusal makes the modal run give MODAL_NOT_OPENED and hand
  // slot 5 back.
  app_->SetPopupSlotUsed(5, 0);
  test_->popupAnswer = POPUP_NOT_CREATED;
  EXPECT_EQ(app_->RunModalPopup(1), MODAL_NOT_OPENED);
  test_->popupAnswer = POPUP_ALREADY_OPEN;
  EXPECT_EQ(app_->RunModalPopup(1), MODAL_NOT_OPENED);
  EXPECT_EQ(app_->IsPopupSlotUsed(5), 0);
  // All slots are cleared again so that TearDown's destroy starts from free slots.
  for (uint8_t s = 0; s < SYSTEM_POPUP_SLOTS; ++s) {
    app_->SetPopupSlotUsed(s, 0);
  }
}

TEST_F(SystemWindowsTest, APopupTheStackHasNoRoomForIsNotOpened) {
  const struct {
    const char* name;
    bool layered;
    bool modal;
  } cases[] = {
      {"layered", true, false},
      {"layered, modal", true, true},
      {"not layered", false, false},
      {"not layered, modal", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (started_) {
      Stop();
    }
    NewSession<TestApp>();
    std::vector<uint16_t> opened;
    test_->setUpContent = [&](uint16_t id, TestContainer& content) {
      content.onOpen = [&opened, id] { opened.push_back(id); };
    };
    Start(1, c.layered);
    ASSERT_EQ(app_->OpenPopup(1), 1);
    Drain();
    // Slot 1 would be the refused window's slot. This is its sub-pool's free count before the
    // attempt.
    const uint32_t slotFree = PoolFree(7, 1);
    // A modal loop that should never have started ends at once rather than wait forever.
    bool loopRan = false;
    Script script;
    // This step is queued before the attempt. If a modal loop were started anyway, it would end
    // that loop with 7 instead of waiting forever, and set loopRan.
    script.steps.push_back([&] {
      if (app_->modalWindow != nullptr) {
        loopRan = true;
        app_->modalWindow->EndModal(7);
      }
    });
    PostScript(script, 0);

    // The stack's list has no room for another window.
    std::vector<void*> taken;
    // Pool 5 sub-pool 0 is drained in 8-byte blocks until allocation returns null. Every block is
    // handed back right after the attempt.
    while (void* block = PortPoolAlloc(5, 0, 8)) {
      taken.push_back(block);
    }
    const uint16_t answer = c.modal ? app_->RunModalPopup(2) : app_->OpenPopup(2);
    for (void* block : taken) {
      PortPoolFree(5, 0, block);
    }
    Drain();
    EXPECT_EQ(answer, c.modal ? MODAL_NOT_OPENED : 0);
    EXPECT_FALSE(loopRan);
    EXPECT_EQ(app_->modalWindow, nullptr);
    EXPECT_EQ(PopupCount(), 1);
    EXPECT_EQ(opened, std::vector<uint16_t>{1}) << "the refused window is never opened";
    // The frame, its content and the slot came back: the next window takes them.
    EXPECT_EQ(app_->IsPopupSlotUsed(1), 0);
    EXPECT_EQ(PoolFree(7, 1), slotFree);
    // The slot and sub-pool freed by the refusal are reused by the next window, which opens
    // normally.
    ASSERT_EQ(app_->OpenPopup(3), 1);
    EXPECT_EQ(test_->frames.back()->subPool, 1);
    EXPECT_EQ(PopupCount(), 2);
    EXPECT_EQ(opened, (std::vector<uint16_t>{1, 3}));
  }
}

TEST_F(SystemWindowsTest, LayeredPopupsAreOrderedByLayer) {
  // Three layers, then five frames with layers 2, 1, 3, 2, 1 and ids 1 to 5.
  Start(3);
  const uint16_t layers[] = {2, 1, 3, 2, 1};
  for (uint16_t i = 0; i < 5; ++i) {
    auto* frame = Make<WindowFrame>();
    frame->id = static_cast<uint16_t>(i + 1);
    frame->layer = layers[i];
    frame->parent = app_->GetPopupStack();
    ASSERT_EQ(app_->AddPopup(frame), 1u);
  }
  // Frames are ordered by layer and, within a layer, by insertion: layer 1 holds ids 2 and 5,
  // layer 2 holds 1 and 4, layer 3 holds 3.
  EXPECT_EQ(testsupport::ChildOrder(app_->GetPopupStack()->GetChildList()), "2 5 1 4 3");
  EXPECT_EQ(app_->PopupCountOfLayer(2), 2);
  EXPECT_EQ(app_->AddPopup(nullptr), 0u);
  // The hand-added frames are destroyed here, before TearDown.
  app_->GetPopupStack()->DestroyChildren();
}

TEST_F(SystemWindowsTest, APopupOpenedUnderThePressedPartCancelsThePress) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  auto* part = Make<Recording<GuiObject>>();
  part->type = TYPE_BUTTON_PART;
  part->parent = app_->GetCurrentScreen();
  // The mask asks for a press to be cancelled when a pop-up opens over the pointer.
  app_->SetPressCancelMask(PRESS_CANCEL_POPUP_OVER_POINTER, 1);
  ASSERT_EQ(app_->SetPressedPart(part), 1u);
  const Point inside{15, 15};
  // (15, 15) lies inside the default popupRect {10, 10, 29, 29}. The pressed part gets a
  // pre-release and a release at -32768, -32768, and the press is dropped.
  app_->SetLastPointerPos(&inside);
  ASSERT_EQ(app_->OpenPopup(1), 1);
  EXPECT_EQ(part->Joined(), "PrePointerUp 0 | PointerUp 0 -32768,-32768");
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);

  // Outside the window nothing is cancelled.
  part->calls.clear();
  app_->SetPressedPart(part);
  // (50, 40) lies outside {10, 10, 29, 29}, so the part is told nothing and stays pressed.
  const Point outside{50, 40};
  app_->SetLastPointerPos(&outside);
  ASSERT_EQ(app_->OpenPopup(2), 1);
  EXPECT_EQ(part->Joined(), "");
  EXPECT_EQ(app_->GetPressedPart(), part);
  // The pressed-part pointer is cleared directly before the part is deleted, so the application
  // keeps no pointer to a freed object.
  app_->pressedPart = nullptr;
  EngineDelete(part, 5, 0);
}

TEST_F(SystemWindowsTest, AnApplicationWithItsOwnStackGetsTheFrames) {
  auto* app = NewSession<OwnStackApp>();
  Start();
  ASSERT_EQ(app->OpenPopup(1), 1);
  EXPECT_EQ(ObjectList_Count(app->own.GetChildList()), 1);
  EXPECT_EQ(ObjectList_Count(app->popupStack.GetChildList()), 0);
  EXPECT_EQ(test_->frames[0]->parent, &app->own);
  EXPECT_EQ(app->PopupIndexOf(test_->frames[0]), 0);
  // This is pool 7 sub-pool 1's free count, taken with the pop-up still open; Stop must leave it
  // unchanged.
  const uint32_t free0Before = PoolFree(7, 1);
  Stop();  // destroys both stacks
  EXPECT_EQ(ObjectList_Count(app->own.GetChildList()), 0);
  EXPECT_EQ(app->IsPopupSlotUsed(0), 0);
  EXPECT_EQ(PoolFree(7, 1), free0Before);
}

// ---- modal loops ------------------------------------------------------------

TEST_F(SystemWindowsTest, AModalPopupRunsUntilItEndsAndIsDestroyed) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  Drain();
  GuiObject* focus = app_->GetFocus();
  ASSERT_NE(focus, nullptr);
  const uint32_t free0 = PoolFree(7, 0);
  Script script;
  WindowFrame* seenModal = nullptr;
  GuiObject* seenFocus = nullptr;
  // This step runs inside the modal loop. It records which window is modal and what holds the
  // focus, then ends the loop with 42.
  script.steps.push_back([&] {
    seenModal = app_->modalWindow;
    seenFocus = app_->GetFocus();
    test_->frames[0]->EndModal(42);
  });
  PostScript(script, 0);
  // The value passed to EndModal comes back as the result. The pop-up, its slot and its pool space
  // are released, and the focus returns to what held it before the run.
  EXPECT_EQ(app_->RunModalPopup(1), 42);
  EXPECT_EQ(seenModal, test_->frames[0]);
  EXPECT_EQ(seenFocus, test_->contents[0]);  // the frame hands the focus to its content
  EXPECT_EQ(PopupCount(), 0);
  EXPECT_EQ(app_->IsPopupSlotUsed(0), 0);
  EXPECT_EQ(PoolFree(7, 0), free0);
  EXPECT_EQ(app_->modalWindow, nullptr);
  EXPECT_EQ(app_->GetFocus(), focus);
  EXPECT_EQ(app_->modalLoops, nullptr);
}

TEST_F(SystemWindowsTest, AModalWindowRunsAndIsHiddenAfterwards) {
  Start();
  ASSERT_EQ(app_->OpenPopup(1), 1);
  TestFrame* frame = test_->frames[0];
  Script script;
  script.steps.push_back([&] { frame->EndModal(3); });
  PostScript(script, 0);
  EXPECT_EQ(app_->RunModalWindow(frame), 3);
  EXPECT_EQ(frame->IsVisible(), 0);
  EXPECT_EQ(test_->contents[0]->IsVisible(), 0);
  EXPECT_EQ(PopupCount(), 1);
  EXPECT_EQ(app_->modalWindow, nullptr);
  EXPECT_EQ(app_->RunModalWindow(nullptr), 0);
}

TEST_F(SystemWindowsTest, AModalWindowClosedWhileItsLoopRunsEndsTheLoopOnce) {
  Start();
  ASSERT_EQ(app_->OpenScreen(1), 1);
  Drain();
  const uint32_t free0 = PoolFree(7, 0);
  // The focus remembered by the loop is destroyed meanwhile too.
  auto* remembered = Make<GuiObject>();
  // This object is made the focus just before the run, so it is what the loop remembers to return
  // to.
  testsupport::Place(*remembered, 0, 0, 4, 4);
  app_->SetFocus(remembered);
  Script script;
  script.steps.push_back([&] {
    // The content closes itself: the frame, then the stack, are asked in turn.
    test_->frames[0]->modalResult = 9;  // what it held when it was closed
    test_->contents[0]->RequestClose();
    remembered->Destroy();
    GuiObject_Free(remembered);
  });
  PostScript(script, 0);
  EXPECT_EQ(app_->RunModalPopup(1), 9);
  EXPECT_EQ(PopupCount(), 0);
  EXPECT_EQ(PoolFree(7, 0), free0);
  // The remembered focus was destroyed during the run, so the focus falls back to the current
  // screen.
  EXPECT_EQ(app_->GetFocus(), app_->GetCurrentScreen());
  EXPECT_EQ(app_->modalWindow, nullptr);
}

TEST_F(SystemWindowsTest, QuitInANestedModalLoopEndsEveryLoopUndispatched) {
  Start();
  Script script;
  uint16_t innerResult = 1234;
  int lateSteps = 0;
  // Step 0 runs inside the outer loop and starts a second, inner modal run, which then takes over
  // dispatching.
  script.steps.push_back([&] { innerResult = app_->RunModalPopup(2); });
  script.steps.push_back([&] { ++lateSteps; });
  PostScript(script, 0);
  EngineMessage m;
  PortMsgPost(*PortMsgBuild(&m, MSG_QUIT, nullptr, 0, 0), 0);
  // Queue order is: step 0, quit, step 1. The inner loop dispatches the quit, and both loops end
  // with 0.
  PostScript(script, 1);
  const uint16_t outerResult = app_->RunModalPopup(1);
  EXPECT_EQ(innerResult, 0);
  EXPECT_EQ(outerResult, 0);
  EXPECT_EQ(app_->IsQuitRequested(), 1);
  EXPECT_EQ(lateSteps, 0);
  // Step 1 is never dispatched: it is still in the queue, and lateSteps stays 0.
  EXPECT_EQ(PortMsgFind(kScriptCode, &m), 1);  // the late step waits, undispatched
  EXPECT_EQ(PopupCount(), 0);
  EXPECT_EQ(app_->modalLoops, nullptr);
  // The quit request is cleared so that it does not affect TearDown.
  app_->SetQuitRequest(0);
}

// ---- where the focus goes when a window closes ---------------------------------------

// Screen n holds part 10 + n and window n's content part 20 + n, each at (2, 2) in its
// container; window n lies at (10 + 24 (n - 1), 10), so a press at (14 + 24 (n - 1), 14)
// lands on its part and one at (4, 4) on the screen's.
class FocusTest : public SystemWindowsTest {
 protected:
  // A fresh session showing screen 1, whose part holds the focus.
  void Begin() {
    // Every case starts from a fresh session, so a window or screen from an earlier case cannot
    // hold the focus.
    if (started_) {
      Stop();
    }
    // The parts died with the old session, so their entries are dropped before new ones are added.
    parts_.clear();
    NewSession<TestApp>();
    // Screen n gets part 10 + n and pop-up n's content gets part 20 + n, which is how the case
    // tables name focus holders.
    test_->setUpScreen = [this](uint16_t id, TestContainer& screen) { AddPart(screen, 10 + id); };
    test_->setUpContent = [this](uint16_t id, TestContainer& content) {
      AddPart(content, static_cast<uint16_t>(20 + id));
    };
    Start();
    ASSERT_EQ(app_->OpenScreen(1), 1);
    Drain();
  }

  void AddPart(TestContainer& holder, uint16_t partId) {
    // The part is made while the container's hook runs, so it comes from the same current pool as
    // its container.
    auto* part = MakeInCurrentPool<FocusPart>(*app_);
    ASSERT_NE(part, nullptr);
    part->id = partId;
    Place(*part, 2, 2, 8, 8);
    // If AddChild fails, the ASSERT returns from AddPart before the part is attached or listed in
    // parts_.
    ASSERT_EQ(holder.AddChild(part), 1u);
    part->Attach(&holder);
    parts_[partId] = part;
  }

  void OpenWindow(uint16_t n) {
    // For n = 2, left is 34 and the rectangle is {34, 10, 53, 29}. Press(38, 14) then lands on
    // that window's part.
    const auto left = static_cast<int16_t>(10 + 24 * (n - 1));
    test_->popupRect = Rect{left, 10, static_cast<int16_t>(left + 19), 29};
    ASSERT_EQ(app_->OpenPopup(n), 1);
  }

  // A press and its release through the queue, as the shell delivers them.
  void Press(int x, int y) {
    EngineMessage m;
    const uint32_t at = PackPoint(static_cast<int16_t>(x), static_cast<int16_t>(y));
    // The point is packed into the second parameter, and no target object is given, so the engine
    // routes the press itself.
    PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_DOWN, nullptr, 0, at), 0);
    PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_UP, nullptr, 0, at), 0);
    Drain();
  }

  // The window's content closes itself, as its close button does.
  void CloseWindow(uint16_t n) {
    // Every window on the stack is walked, and the one whose content id is 100 + n asks to close.
    // Drain lets the close finish through the queue.
    ValueList* windows = app_->GetPopupStack()->GetChildList();
    ValueListNode* node = ObjectList_FirstNode(windows);
    GuiObject* window = nullptr;
    // ObjectList_Next fills window and returns the next node; the walk stops at null.
    while ((node = ObjectList_Next(windows, node, &window)) != nullptr) {
      ContainerBase* content = static_cast<WindowFrame*>(window)->GetContent();
      if (content->GetId() == 100 + n) {
        content->RequestClose();
      }
    }
    Drain();
  }

  // The id of the focus object, or "nobody".
  std::string Focus() {
    GuiObject* focus = app_->GetFocus();
    return focus != nullptr ? std::to_string(focus->GetId()) : "nobody";
  }

  // Whether a character typed now reaches the part.
  bool TypingReaches(uint16_t partId) {
    FocusPart* part = parts_.at(partId);
    part->calls.clear();
    EngineMessage m;
    PortMsgPost(*PortMsgBuild(&m, MSG_CHAR, nullptr, 'k', 0), 0);
    Drain();
    // 'k' arrives as 107. The exact string fails if the part received anything else since calls
    // was cleared.
    return part->Joined() == "OnChar 107 0";
  }

  std::map<uint16_t, FocusPart*> parts_;  // only live ones are read
};

TEST_F(FocusTest, AWindowThatHeldTheFocusHandsItBackWhenItCloses) {
  enum Step { kOpen, kPress, kPressScreen, kScreen, kClose };
  const struct {
    const char* name;
    std::vector<std::pair<Step, uint16_t>> steps;
    uint16_t holder;
  } cases[] = {
      {"taken from the screen", {{kOpen, 1}, {kPress, 1}, {kClose, 1}}, 11},
      {"taken from another window",
       {{kOpen, 1}, {kOpen, 2}, {kPress, 1}, {kPress, 2}, {kClose, 2}},
       21},
      {"the window it came from closed first",
       {{kOpen, 1}, {kOpen, 2}, {kPress, 1}, {kPress, 2}, {kClose, 1}, {kClose, 2}},
       11},
      {"what held it went with its screen",
       {{kOpen, 1}, {kPress, 1}, {kScreen, 2}, {kClose, 1}},
       12},
      {"the window had lost it already",
       {{kOpen, 1}, {kPress, 1}, {kPressScreen, 0}, {kClose, 1}},
       11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    ASSERT_EQ(Focus(), "11");
    for (const auto& [step, n] : c.steps) {
      switch (step) {
        case kOpen: OpenWindow(n); break;
        case kPress: Press(14 + 24 * (n - 1), 14); break;
        case kPressScreen: Press(4, 4); break;
        case kScreen: ASSERT_EQ(app_->OpenScreen(n), 1); break;
        case kClose: CloseWindow(n); break;
      }
    }
    EXPECT_EQ(Focus(), std::to_string(c.holder));
    EXPECT_TRUE(TypingReaches(c.holder));
  }
}

TEST_F(FocusTest, AModalRunHandsTheFocusBackOrToTheScreenShownSinceThen) {
  const struct {
    const char* name;
    bool popup;
    bool changeScreen;
    uint16_t holder;
  } cases[] = {
      {"pop-up", true, false, 11},
      {"pop-up, screen changed", true, true, 12},
      {"window", false, false, 11},
      {"window, screen changed", false, true, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    // RunModalWindow runs an open window, so the window is opened first. RunModalPopup opens
    // pop-up 1 itself.
    if (!c.popup) {
      OpenWindow(1);
    }
    std::string inside;
    Script script;
    // Inside the loop the focus is part 21 in the window's content. Changing the screen here means
    // the focus, once the loop ends, goes to the new screen's part 12 instead of 11.
    script.steps.push_back([&] {
      inside = Focus();
      if (c.changeScreen) {
        app_->OpenScreen(2);
      }
      test_->frames[0]->EndModal(5);
    });
    PostScript(script, 0);
    EXPECT_EQ(c.popup ? app_->RunModalPopup(1) : app_->RunModalWindow(test_->frames[0]), 5);
    EXPECT_EQ(inside, "21");
    EXPECT_EQ(Focus(), std::to_string(c.holder));
    EXPECT_TRUE(TypingReaches(c.holder));
  }
}

}  // namespace
