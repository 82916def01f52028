// The host's control entry points: screens, pop-up windows, locale, scenario events
// and the animation controls, on a small headless display.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/objects/animation_interfaces.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/host_api.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/headless_display.h"

namespace {

using testsupport::EngineFixture;
using testsupport::MakeInCurrentPool;
using testsupport::Place;

constexpr int kWidth = 64;
constexpr int kHeight = 48;
// Goes into the compiled tables as the locale count; the locale cases expect index 3 (equal to the
// count) and 255 to be refused, so the valid indexes here are 0 to 2.
constexpr uint8_t kLocaleCount = 3;
// CreateScreen returns null for this id, so OpenScreen through the host answers 0 and no screen
// becomes current.
constexpr uint16_t kNoSuchScreen = 99;
// CreatePopup answers POPUP_NOT_CREATED for this id without writing its out-parameters, so no
// frame reaches the pop-up stack.
constexpr uint16_t kNoSuchPopup = 99;

// The plug-in is handed this pointer type.
using ScenarioCallback = uint32_t (*)(uint16_t, uint16_t, uint16_t);
// A change to the host function's signature stops the build here, before a mismatched pointer
// could be handed to the plug-in.
static_assert(std::is_same_v<decltype(&GuiHostApi_PostScenarioEvent), ScenarioCallback>);

// What the animated contents and the animated application were asked, in order.
std::vector<std::string> g_log;
// Runs inside a content's operation or tick, after it has logged: (content, what).
std::function<void(GuiObject&, const std::string&)> g_hook;

// Every logged step goes through here, so one log records the host's calls across contents, tick
// objects and the application in their real order.
void Say(const std::string& line) { g_log.push_back(line); }

// Joins the entries with " | ", giving "" for an empty log, so a whole call sequence is checked
// with one string comparison.
std::string Log() {
  std::string all;
  for (const std::string& line : g_log) {
    all += (all.empty() ? "" : " | ") + line;
  }
  return all;
}

// An animated screen as far as the host sees it: the state follows the operations.
class AnimContent : public ContainerBase, public AnimatedContent {
 public:
  // Starts stopped; cases overwrite it directly before each call to choose which path the host
  // takes.
  uint8_t state = ANIMATION_STOPPED;

  uint8_t GetAnimationState() override { return state; }
  uint32_t Start() override { return Act("Start", ANIMATION_PLAYING); }
  uint32_t Stop() override { return Act("Stop", ANIMATION_STOPPED); }
  uint32_t Pause() override { return Act("Pause", ANIMATION_PAUSED); }
  uint32_t Resume() override { return Act("Resume", ANIMATION_PLAYING); }
  // Keeps the state as it is, so only the "Select n" log line shows that a set was chosen.
  uint32_t SelectAnimationSet(uint16_t set) override {
    return Act("Select " + std::to_string(set), state);
  }
  void OnTimer(uint16_t number) override {
    // The hook may destroy this object: nothing after it.
    Act("OnTimer " + std::to_string(number), state);
  }

 private:
  // The state is set before logging and before the hook, so a hook already sees the new state;
  // after the hook only a constant is returned, and no member is touched, so a hook that destroys
  // this object is tolerated.
  uint32_t Act(const std::string& what, uint8_t next) {
    state = next;
    Say(std::to_string(id) + ":" + what);
    if (g_hook) {
      g_hook(*this, what);
    }
    return ANIMATION_DONE;
  }
};

// A tick object after the contents in the tick list.
class Ticker : public GuiObject {
 public:
  // Not an animated content, so the animation walks never drive it; it is reached only through the
  // tick list, and its log line shows where the frame tick went after the screen.
  void OnTimer(uint16_t number) override { Say("ticker:OnTimer " + std::to_string(number)); }
};

// An application whose screens and pop-ups the test describes. Frame ids are the pop-up
// ids; content ids are 100 + the pop-up id unless given.
class TestApp : public GuiSystem {
 public:
  // Screen ids listed here get an AnimContent; any other id gets a plain container that the
  // animation calls skip.
  std::set<uint16_t> animatedScreens;
  std::set<uint16_t> animatedPopups;
  // Overrides the content id for a pop-up id; with no entry the content gets 100 + the pop-up id.
  std::map<uint16_t, uint16_t> contentIds;
  // One entry per Invalidate call, "null" or "rect" plus the mode, so locale cases can check that
  // the whole display was redrawn.
  std::vector<std::string> invalidations;

  GuiObject* CreateScreen(uint16_t screenId) override {
    if (screenId == kNoSuchScreen) {
      return nullptr;
    }
    ContainerBase* screen = animatedScreens.count(screenId) != 0
                                ? MakeInCurrentPool<AnimContent>(*this)
                                : MakeInCurrentPool<ContainerBase>(*this);
    // The id and the full-display placement are applied only when construction returned an object;
    // a null passes straight back as a failed open.
    if (screen != nullptr) {
      screen->id = screenId;
      Place(*screen, 0, 0, kWidth, kHeight);
    }
    return screen;
  }

  uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content) override {
    if (popupId == kNoSuchPopup) {
      return POPUP_NOT_CREATED;
    }
    auto* f = MakeInCurrentPool<WindowFrame>(*this);
    ContainerBase* c = animatedPopups.count(popupId) != 0
                           ? MakeInCurrentPool<AnimContent>(*this)
                           : MakeInCurrentPool<ContainerBase>(*this);
    f->id = popupId;
    // The frame sits at (10, 10) and is 20 by 20, and the content fills the frame from its own
    // origin.
    Place(*f, 10, 10, 20, 20);
    auto known = contentIds.find(popupId);
    // For example, pop-up 3 with no entry gets content id 103, while an entry {1, 7} gives pop-up
    // 1 a content with id 7.
    c->id = known != contentIds.end() ? known->second : static_cast<uint16_t>(100 + popupId);
    Place(*c, 0, 0, 20, 20);
    *frame = f;
    *content = c;
    return POPUP_CREATED;
  }

  void Invalidate(const Rect* rect, uint16_t mode) override {
    invalidations.push_back(std::string(rect == nullptr ? "null" : "rect") + " mode " +
                            std::to_string(mode));
    // Forwards after recording, so the real redraw still happens on the headless display.
    GuiSystem::Invalidate(rect, mode);
  }
};

// An application that animates: its timing mode and tick as the host drives them.
class AnimApp : public TestApp, public AnimationTiming {
 public:
  // Cases reset it to 2 and expect it to be 2 again after each call, which shows the host restores
  // the mode it read before switching to 1.
  uint8_t timingMode = 2;

  void SetTimingMode(uint8_t mode) override {
    Say("SetTimingMode " + std::to_string(mode));
    timingMode = mode;
  }
  uint8_t GetTimingMode() override {
    Say("GetTimingMode");
    return timingMode;
  }
  // The application-level tick that the host runs after resuming a paused content; the cases
  // expect it with number 65535.
  void AnimationOnTimer(uint16_t number) override {
    Say("AnimationOnTimer " + std::to_string(number));
  }
};

// One layer record with LAYER_FLAG_APPLY in its second word; it is used twice to fill the single
// group of two records.
constexpr LayerConfig kLayer = [] {
  LayerConfig c;
  c.word[1] = LAYER_FLAG_APPLY;
  return c;
}();
const LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{kLayer, kLayer}};
constinit const CompiledTableData kTableData = {
    .localeCount = kLocaleCount, .layerGroupCount = 1, .layerCount = 2, .layers = kLayers};
// Handed to the headless display at start, so the engine reads the locale count from kTableData.
CompiledProjectTables g_tables{kTableData};

SystemConfigRecord StartRecord() { return testsupport::SmallAppStartRecord(kWidth, kHeight); }

class HostApiTest : public EngineFixture {
 protected:
  // The log and the hook are cleared so that nothing left over from an earlier case logs or runs,
  // and the locale is reset before the display starts.
  void SetUp() override {
    EngineFixture::SetUp();
    g_log.clear();
    g_hook = nullptr;
    PortLocaleResetForTesting();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &g_tables));
  }

  // The hook is cleared first so that destroying contents at teardown runs no case lambda that
  // captures the fixture or the app; the application is destroyed only while a session is still
  // live, and before the fixture and display are stopped.
  void TearDown() override {
    g_hook = nullptr;
    if (started_) {
      app_->Destroy();
    }
    EngineFixture::TearDown();
    testsupport::StopHeadlessDisplay();
    PortLocaleResetForTesting();
  }

  // A started engine session with an application of class T.
  template <class T>
  T* Begin() {
    // Kept both as the engine application and, through test_, with its TestApp type, so cases can
    // read invalidations without a cast.
    T* app = ApplicationConstruct<T>();
    app_ = app;
    test_ = app;
    const SystemConfigRecord r = StartRecord();
    // Both steps are expected to answer 1; a failed start is reported but setup continues.
    EXPECT_EQ(app_->SetAttributes(&r), 1u);
    EXPECT_EQ(app_->Attach(nullptr), 1u);
    app_->SetVisible(1);
    started_ = true;
    // Dispatches whatever starting the session queued, so every case begins with an empty queue
    // and queue counts can be compared with 0.
    Drain();
    return app;
  }

  // Fetches and dispatches messages until the queue is empty or a fetch fails, and returns how
  // many were dispatched.
  int Drain() {
    int n = 0;
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      app_->DispatchMessage(&m);
      ++n;
    }
    return n;
  }

  WindowFrame* Frame(uint16_t frameId) {
    // A dynamic_cast makes this null both when no child has the id and when the child is not a
    // frame.
    return dynamic_cast<WindowFrame*>(app_->GetPopupStack()->FindChildById(frameId));
  }
  ContainerBase* Content(uint16_t frameId) {
    WindowFrame* frame = Frame(frameId);
    return frame != nullptr ? frame->GetContent() : nullptr;
  }
  // Null for a plain container, which is how cases tell whether a screen or window animates.
  AnimContent* Animated(GuiObject* object) { return dynamic_cast<AnimContent*>(object); }
  AnimContent* Screen() { return Animated(app_->GetCurrentScreen()); }

  // A frame without content on top of the stack, as no opening path leaves one.
  WindowFrame* AddEmptyFrame(uint16_t frameId) {
    // Made in the fixture's pool rather than by the application, then attached to the pop-up stack
    // and registered, so the pop-up paths meet a frame whose content is null.
    auto* frame = Make<WindowFrame>();
    frame->id = frameId;
    Place(*frame, 0, 0, 8, 8);
    frame->Attach(app_->GetPopupStack());
    EXPECT_EQ(app_->AddPopup(frame), 1u);
    return frame;
  }

  // Counts every frame on the pop-up stack, the contentless one included.
  int PopupCount() { return ObjectList_Count(app_->GetPopupStack()->GetChildList()); }

  TestApp* test_ = nullptr;
  // Cleared by a case that destroys the application itself, so TearDown does not destroy it a
  // second time.
  bool started_ = false;
};

// ---- no application ----------------------------------------------------------

TEST_F(HostApiTest, WithoutAnApplicationEveryFunctionAnswersZeroAndTouchesNothing) {
  // A full session with a screen, a window and locale 1 is built first, so any stale state left
  // after destruction would show up in the answers below.
  AnimApp* app = Begin<AnimApp>();
  app->animatedScreens = {5};
  ASSERT_EQ(app->OpenScreen(5), 1);
  ASSERT_EQ(app->OpenPopup(1), 1);
  ASSERT_EQ(PortSetLocale(1), 1);
  // The session and then the application are destroyed, and the fixture's pointers and flag are
  // cleared so that only the host entry points remain.
  app_->Destroy();
  ApplicationDestroy();
  app_ = nullptr;
  started_ = false;

  // A content the plug-in might still hold, paused.
  auto* content = Make<AnimContent>();
  ASSERT_NE(content, nullptr);
  content->state = ANIMATION_PAUSED;
  // A snapshot of the queue taken before the calls, so the check afterwards shows that none of
  // them posted anything.
  const int16_t queued = PortQueuePendingCount();
  const struct {
    const char* name;
    std::function<uint32_t()> call;
  } calls[] = {
      {"OpenScreen", [] { return GuiHostApi_OpenScreen(5); }},
      {"OpenPopup", [] { return GuiHostApi_OpenPopup(1); }},
      {"IsCurrentScreen", [] { return GuiHostApi_IsCurrentScreen(5); }},
      {"ClosePopup", [] { return GuiHostApi_ClosePopup(0); }},
      {"PopupExists", [] { return GuiHostApi_PopupExists(0); }},
      {"SetLocale", [] { return GuiHostApi_SetLocale(2); }},
      {"GetLocale", [] { return GuiHostApi_GetLocale(); }},
      {"PostScenarioEvent untargeted", [] { return GuiHostApi_PostScenarioEvent(4, 1, 0); }},
      {"PostScenarioEvent targeted", [] { return GuiHostApi_PostScenarioEvent(4, 1, 1); }},
      {"TogglePauseAnimations", [&] { return GuiHostApi_TogglePauseAnimations(content); }},
      {"StepAnimations", [&] { return GuiHostApi_StepAnimations(content); }},
      {"SelectAnimationSetOnScreen", [] { return GuiHostApi_SelectAnimationSetOnScreen(5, 1); }},
      {"SelectAnimationSetInPopup", [] { return GuiHostApi_SelectAnimationSetInPopup(0, 1); }},
      {"TogglePauseAllAnimations", [] { return GuiHostApi_TogglePauseAllAnimations(); }},
      {"StepAllAnimations", [] { return GuiHostApi_StepAllAnimations(); }},
      {"StopAllAnimations", [] { return GuiHostApi_StopAllAnimations(); }},
      {"PlayAllAnimations", [] { return GuiHostApi_PlayAllAnimations(); }},
  };
  for (const auto& c : calls) {
    EXPECT_EQ(c.call(), 0u) << c.name;
  }
  // The locale keeps the value set while the application lived, showing that SetLocale changed
  // nothing.
  EXPECT_EQ(PortGetLocale(), 1);
  EXPECT_EQ(PortQueuePendingCount(), queued);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(content->state, ANIMATION_PAUSED);
  EngineDelete(content, 5, 0);
}

// ---- screens and windows -------------------------------------------------------

TEST_F(HostApiTest, OpenScreenAndOpenPopupAnswerAsTheApplication) {
  Begin<TestApp>();
  // A screen the application refuses to create leaves no current screen.
  EXPECT_EQ(GuiHostApi_OpenScreen(kNoSuchScreen), 0);
  EXPECT_EQ(app_->GetCurrentScreen(), nullptr);
  EXPECT_EQ(GuiHostApi_OpenScreen(5), 1);
  EXPECT_EQ(app_->GetCurrentScreen()->GetId(), 5);
  EXPECT_EQ(GuiHostApi_OpenPopup(kNoSuchPopup), 0);
  EXPECT_EQ(PopupCount(), 0);
  EXPECT_EQ(GuiHostApi_OpenPopup(3), 1);
  EXPECT_NE(Frame(3), nullptr);
}

// The screen check uses the id as given, unlike the window and scenario-event indexes, so only 5
// matches and its neighbours 4 and 6 do not.
TEST_F(HostApiTest, IsCurrentScreenComparesTheIdItself) {
  Begin<TestApp>();
  EXPECT_EQ(GuiHostApi_IsCurrentScreen(5), 0u) << "no screen";
  ASSERT_EQ(app_->OpenScreen(5), 1);
  const struct {
    uint16_t id;
    uint32_t answer;
  } cases[] = {{5, 1}, {4, 0}, {6, 0}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(GuiHostApi_IsCurrentScreen(c.id), c.answer) << c.id;
  }
}

TEST_F(HostApiTest, AWindowIndexNamesTheFrameWithIdIndexPlusOne) {
  Begin<TestApp>();
  // Frames 0, 1 and 3 are open, and frame 9 without content is added on top.
  for (uint16_t id : std::initializer_list<uint16_t>{0, 1, 3}) {
    ASSERT_EQ(app_->OpenPopup(id), 1) << id;
  }
  AddEmptyFrame(9);
  const struct {
    uint16_t index;
    uint32_t exists;
  } cases[] = {
      {0, 1}, {2, 1}, {8, 1},  // frame ids 1, 3 and the frame without content
      {1, 0}, {3, 0},          // frame ids 2 and 4 are not open
      {0xFFFF, 0},             // names no window, though a frame of id 0 is open
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GuiHostApi_PopupExists(c.index), c.exists) << c.index;
  }
}

// A close request answers at once but only queues the close, so the window still exists until the
// queue is dispatched.
TEST_F(HostApiTest, ClosePopupAnswersAtOnceAndTheWindowGoesWithTheQueue) {
  Begin<TestApp>();
  for (uint16_t id : std::initializer_list<uint16_t>{0, 1, 3}) {
    ASSERT_EQ(app_->OpenPopup(id), 1) << id;
  }
  AddEmptyFrame(9);
  // Empties the queue so the refused cases can check that they posted nothing.
  Drain();
  const struct {
    const char* name;
    uint16_t index;
  } refused[] = {
      {"no window", 1},
      {"0xFFFF with a frame of id 0 open", 0xFFFF},
      {"a frame without content", 8},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(GuiHostApi_ClosePopup(c.index), 0u) << c.name;
    EXPECT_EQ(PortQueuePendingCount(), 0) << c.name;
  }
  EXPECT_EQ(PopupCount(), 4);

  // Index 2 names frame 3, in the middle of the stack.
  EXPECT_EQ(GuiHostApi_ClosePopup(2), 1u);
  EXPECT_EQ(GuiHostApi_PopupExists(2), 1u) << "closes through the queue";
  Drain();
  EXPECT_EQ(GuiHostApi_PopupExists(2), 0u);
  EXPECT_EQ(Frame(3), nullptr);
  EXPECT_EQ(PopupCount(), 3);
  // Frame 3 leaves the stack while the others keep their order.
  EXPECT_EQ(testsupport::ChildOrder(app_->GetPopupStack()->GetChildList()), "0 1 9");
}

// ---- locale --------------------------------------------------------------------

TEST_F(HostApiTest, SetLocaleSwitchesAndRedrawsOnlyForAKnownLocale) {
  // The cases run in order and each starts from the locale the previous one left, so a refused
  // index must keep the earlier value.
  Begin<TestApp>();
  ASSERT_EQ(app_->OpenScreen(5), 1);
  Drain();
  const struct {
    uint8_t index;
    uint16_t answer;
    uint16_t localeAfter;
    const char* invalidations;
  } cases[] = {
      {1, 1, 1, "null mode 0"},
      {kLocaleCount, 0, 1, ""},
      {255, 0, 1, ""},
      {2, 1, 2, "null mode 0"},
      {0, 1, 0, "null mode 0"},
  };
  for (const auto& c : cases) {
    test_->invalidations.clear();
    EXPECT_EQ(GuiHostApi_SetLocale(c.index), c.answer) << int(c.index);
    EXPECT_EQ(GuiHostApi_GetLocale(), c.localeAfter) << int(c.index);
    std::string seen;
    for (const std::string& s : test_->invalidations) {
      seen += s;
    }
    EXPECT_EQ(seen, c.invalidations) << int(c.index);
    if (c.answer == 0) {
      EXPECT_EQ(PortQueuePendingCount(), 0) << int(c.index);
    }
    // Dispatches what an accepted switch queued, so the next case starts with an empty queue.
    Drain();
  }
}

// ---- scenario events -------------------------------------------------------------

TEST_F(HostApiTest, ScenarioEventsFindTheirTargetByIndexPlusOne) {
  TestApp* app = Begin<TestApp>();
  // Window 1's content has id 7, window 2's has 0, window 4's (on top) has 7 too.
  app->contentIds = {{1, 7}, {2, 0}, {4, 7}};
  ASSERT_EQ(app->OpenScreen(5), 1);
  for (uint16_t id : std::initializer_list<uint16_t>{1, 2, 4}) {
    ASSERT_EQ(app->OpenPopup(id), 1) << id;
  }
  Drain();
  GuiObject* screen = app->GetCurrentScreen();
  const struct {
    const char* name;
    uint16_t index;
    uint16_t targeted;
    uint32_t answer;
    GuiObject* p1;
  } cases[] = {
      {"the screen", 4, 1, 1, screen},
      {"the screen's own id names nothing", 5, 1, 0, nullptr},
      {"a content by its own id, the topmost of two", 6, 1, 1, Content(4)},
      {"a content by its frame's id names nothing", 0, 1, 0, nullptr},
      {"any non-zero flag targets", 6, 0x8000, 1, Content(4)},
      {"0xFFFF targets nothing, not id 0", 0xFFFF, 1, 0, nullptr},
      {"untargeted, no match", 5, 0, 1, nullptr},
      {"untargeted, 0xFFFF", 0xFFFF, 0, 1, nullptr},
      {"untargeted, a match", 4, 0, 1, nullptr},
  };
  // Each case posts a distinct event number, so checking p2 ties the queued message to the case
  // that posted it.
  uint16_t event = 40;
  for (const auto& c : cases) {
    ++event;
    EXPECT_EQ(GuiHostApi_PostScenarioEvent(c.index, event, c.targeted), c.answer) << c.name;
    EngineMessage m;
    if (c.answer == 0) {
      EXPECT_EQ(PortQueuePendingCount(), 0) << c.name;
      continue;
    }
    ASSERT_EQ(PortQueuePendingCount(), 1) << c.name;
    ASSERT_EQ(PortMsgGet(&m, 0), 1) << c.name;
    EXPECT_EQ(m.code, MSG_SCENARIO_EVENT) << c.name;
    // The message is queued with no target; the found object travels in p1 and the event number in
    // p2.
    EXPECT_EQ(m.target, nullptr) << c.name;
    EXPECT_EQ(m.p1, reinterpret_cast<uintptr_t>(c.p1)) << c.name;
    EXPECT_EQ(m.p2, event) << c.name;
  }
}

TEST_F(HostApiTest, ScenarioEventsNeedAScreenAndARoomInTheQueue) {
  TestApp* app = Begin<TestApp>();
  ASSERT_EQ(app->OpenPopup(1), 1);
  Drain();
  // The content of window 1 has id 101, which index 100 names, but with no screen open both a
  // targeted and an untargeted event are refused.
  EXPECT_EQ(GuiHostApi_PostScenarioEvent(100, 1, 1), 0u) << "no screen, the content matches";
  EXPECT_EQ(GuiHostApi_PostScenarioEvent(0, 1, 0), 0u) << "no screen, untargeted";
  EXPECT_EQ(PortQueuePendingCount(), 0);

  ASSERT_EQ(app->OpenScreen(5), 1);
  Drain();
  EngineMessage filler;
  PortMsgBuild(&filler, testsupport::kScriptCode, nullptr, 0, 0);
  // Posts until the queue refuses, so the scenario event meets a queue with no room.
  while (PortMsgPost(filler, 0) == 1) {
  }
  EXPECT_EQ(GuiHostApi_PostScenarioEvent(4, 1, 1), 0u) << "a full queue posts nothing";
  // A refused post leaves no scenario event anywhere in the queue.
  EXPECT_EQ(PortMsgIsQueued(MSG_SCENARIO_EVENT), 0);
}

// ---- animations ----------------------------------------------------------------------

TEST_F(HostApiTest, PlainScreensAndWindowsAreNeitherReadNorDriven) {
  AnimApp* app = Begin<AnimApp>();
  ASSERT_EQ(app->OpenScreen(5), 1);
  ASSERT_EQ(app->OpenPopup(1), 1);
  AddEmptyFrame(9);
  GuiObject* screen = app->GetCurrentScreen();
  const struct {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t answer;
  } calls[] = {
      {"toggle, no content", [] { return GuiHostApi_TogglePauseAnimations(nullptr); }, 0},
      {"step, no content", [] { return GuiHostApi_StepAnimations(nullptr); }, 0},
      {"toggle a plain screen", [&] { return GuiHostApi_TogglePauseAnimations(screen); }, 0},
      {"step a plain screen", [&] { return GuiHostApi_StepAnimations(screen); }, 0},
      {"set on a plain screen", [] { return GuiHostApi_SelectAnimationSetOnScreen(5, 1); }, 0},
      {"set in a plain window", [] { return GuiHostApi_SelectAnimationSetInPopup(0, 1); }, 0},
      {"set in a frame without content",
       [] { return GuiHostApi_SelectAnimationSetInPopup(8, 1); }, 0},
      {"set in no window", [] { return GuiHostApi_SelectAnimationSetInPopup(0xFFFF, 1); }, 0},
      {"toggle all", [] { return GuiHostApi_TogglePauseAllAnimations(); }, 1},
      {"step all", [] { return GuiHostApi_StepAllAnimations(); }, 1},
      {"stop all", [] { return GuiHostApi_StopAllAnimations(); }, 1},
      {"play all", [] { return GuiHostApi_PlayAllAnimations(); }, 1},
  };
  // Nothing here animates: the single calls answer 0, while the walks answer 1, since having
  // nothing to drive is not a failure for them.
  for (const auto& c : calls) {
    EXPECT_EQ(c.call(), c.answer) << c.name;
  }
  // An empty log also shows that the host read and set no timing mode for plain objects.
  EXPECT_EQ(Log(), "") << "the application's timing is not touched either";
}

TEST_F(HostApiTest, WalksWithNothingOpenAnswerOne) {
  Begin<AnimApp>();
  EXPECT_EQ(GuiHostApi_TogglePauseAllAnimations(), 1u);
  EXPECT_EQ(GuiHostApi_StepAllAnimations(), 1u);
  EXPECT_EQ(GuiHostApi_StopAllAnimations(), 1u);
  EXPECT_EQ(GuiHostApi_PlayAllAnimations(), 1u);
  EXPECT_EQ(Log(), "");
}

// The pause toggle and the step on one animated screen, by its state, with the
// application's timing mode 2 and two tick objects: the screen, then another.
TEST_F(HostApiTest, ToggleAndStepFollowTheStateAndRunOneFrameInTimingMode1) {
  const struct {
    const char* name;
    bool step;
    uint8_t state;
    uint32_t answer;
    const char* log;
    uint8_t stateAfter;
  } cases[] = {
      {"toggle playing", false, ANIMATION_PLAYING, 1, "5:Pause", ANIMATION_PAUSED},
      {"toggle paused", false, ANIMATION_PAUSED, 1,
       "GetTimingMode | SetTimingMode 1 | 5:Resume | AnimationOnTimer 65535 | SetTimingMode 2",
       ANIMATION_PLAYING},
      {"toggle stopped", false, ANIMATION_STOPPED, 0, "", ANIMATION_STOPPED},
      {"toggle ended", false, ANIMATION_ENDED, 0, "", ANIMATION_ENDED},
      {"step paused", true, ANIMATION_PAUSED, 1,
       "GetTimingMode | SetTimingMode 1 | 5:Resume | 5:OnTimer 65534 | ticker:OnTimer 65534 | "
       "SetTimingMode 2 | 5:Pause",
       ANIMATION_PAUSED},
      {"step stopped", true, ANIMATION_STOPPED, 1, "5:Start | 5:Pause", ANIMATION_PAUSED},
      {"step playing", true, ANIMATION_PLAYING, 0, "", ANIMATION_PLAYING},
      {"step ended", true, ANIMATION_ENDED, 0, "", ANIMATION_ENDED},
  };
  AnimApp* app = Begin<AnimApp>();
  app->animatedScreens = {5};
  ASSERT_EQ(app->OpenScreen(5), 1);
  AnimContent* screen = Screen();
  ASSERT_NE(screen, nullptr);
  // Lives on the stack, so it is unregistered before it goes out of scope while the application
  // still holds the tick list.
  Ticker ticker;
  // The screen first and then the ticker, which fixes the order of the OnTimer lines in the step
  // case.
  app->RegisterTickObject(screen);
  app->RegisterTickObject(&ticker);
  for (const auto& c : cases) {
    g_log.clear();
    app->timingMode = 2;
    screen->state = c.state;
    EXPECT_EQ(c.step ? GuiHostApi_StepAnimations(screen) : GuiHostApi_TogglePauseAnimations(screen),
              c.answer)
        << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
    EXPECT_EQ(screen->state, c.stateAfter) << c.name;
    EXPECT_EQ(app->timingMode, 2) << c.name;
  }
  app->UnregisterTickObject(&ticker);
}

// Without an application that provides timing, a paused content cannot be resumed, so toggling or
// stepping it answers 0 and logs nothing; the paths that need no timing still work.
TEST_F(HostApiTest, WithoutAnAnimatedApplicationAPausedContentStaysPaused) {
  TestApp* app = Begin<TestApp>();
  app->animatedScreens = {5};
  ASSERT_EQ(app->OpenScreen(5), 1);
  AnimContent* screen = Screen();
  ASSERT_NE(screen, nullptr);
  const struct {
    const char* name;
    bool step;
    uint8_t state;
    uint32_t answer;
    const char* log;
  } cases[] = {
      {"toggle paused", false, ANIMATION_PAUSED, 0, ""},
      {"step paused", true, ANIMATION_PAUSED, 0, ""},
      {"toggle playing", false, ANIMATION_PLAYING, 1, "5:Pause"},
      {"step stopped", true, ANIMATION_STOPPED, 1, "5:Start | 5:Pause"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    screen->state = c.state;
    EXPECT_EQ(c.step ? GuiHostApi_StepAnimations(screen) : GuiHostApi_TogglePauseAnimations(screen),
              c.answer)
        << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
  }
}

// Choosing a set pauses, stops and then selects, whatever the content's state.
TEST_F(HostApiTest, SelectAnimationSetPausesStopsAndSelects) {
  AnimApp* app = Begin<AnimApp>();
  app->animatedScreens = {5};
  app->animatedPopups = {3};
  ASSERT_EQ(app->OpenScreen(5), 1);
  ASSERT_EQ(app->OpenPopup(2), 1);
  ASSERT_EQ(app->OpenPopup(3), 1);
  Screen()->state = ANIMATION_PLAYING;
  const struct {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t answer;
    const char* log;
  } cases[] = {
      {"screen by its id", [] { return GuiHostApi_SelectAnimationSetOnScreen(5, 4); }, 1,
       "5:Pause | 5:Stop | 5:Select 4"},
      {"screen by id - 1", [] { return GuiHostApi_SelectAnimationSetOnScreen(4, 4); }, 0, ""},
      {"another screen", [] { return GuiHostApi_SelectAnimationSetOnScreen(6, 4); }, 0, ""},
      {"window 3 by index 2", [] { return GuiHostApi_SelectAnimationSetInPopup(2, 7); }, 1,
       "103:Pause | 103:Stop | 103:Select 7"},
      {"plain window 2", [] { return GuiHostApi_SelectAnimationSetInPopup(1, 7); }, 0, ""},
      {"no window", [] { return GuiHostApi_SelectAnimationSetInPopup(3, 7); }, 0, ""},
  };
  for (const auto& c : cases) {
    g_log.clear();
    EXPECT_EQ(c.call(), c.answer) << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
  }
  // The select on the screen left it stopped, since Stop runs before Select and Select keeps the
  // state.
  EXPECT_EQ(Screen()->state, ANIMATION_STOPPED);
}

// Screen 5 and windows 1 (bottom), 2, 3 and a frame without content (top); the screen
// and windows 1 and 3 animate. The walks go screen, 103, 101; the frame tick reaches the
// tick list, where the contents are in the order they were opened.
class HostApiWalkTest : public HostApiTest {
 protected:
  // Frame 9 without content is added last, so it is on top of windows 1, 2 and 3; window 2's
  // content is plain.
  void SetUp() override {
    HostApiTest::SetUp();
    app = Begin<AnimApp>();
    app->animatedScreens = {5};
    app->animatedPopups = {1, 3};
    ASSERT_EQ(app->OpenScreen(5), 1);
    for (uint16_t id : std::initializer_list<uint16_t>{1, 2, 3}) {
      ASSERT_EQ(app->OpenPopup(id), 1) << id;
    }
    AddEmptyFrame(9);
    screen = Screen();
    top = Animated(Content(3));
    bottom = Animated(Content(1));
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
  }

  AnimApp* app = nullptr;
  AnimContent* screen = nullptr;
  AnimContent* top = nullptr;
  AnimContent* bottom = nullptr;
};

TEST_F(HostApiWalkTest, EachWalkDrivesTheScreenThenTheWindowsFromTheTop) {
  const struct {
    const char* name;
    uint32_t (*walk)();
    uint8_t screenState, topState, bottomState;
    const char* log;
  } cases[] = {
      {"play", GuiHostApi_PlayAllAnimations, ANIMATION_STOPPED, ANIMATION_ENDED,
       ANIMATION_PLAYING, "5:Start | 103:Start | 101:Start"},
      {"stop, whatever the state", GuiHostApi_StopAllAnimations, ANIMATION_PLAYING,
       ANIMATION_STOPPED, ANIMATION_ENDED,
       "5:Pause | 5:Stop | 103:Pause | 103:Stop | 101:Pause | 101:Stop"},
      {"toggle", GuiHostApi_TogglePauseAllAnimations, ANIMATION_PLAYING, ANIMATION_PAUSED,
       ANIMATION_ENDED,
       "5:Pause | GetTimingMode | SetTimingMode 1 | 103:Resume | AnimationOnTimer 65535 | "
       "SetTimingMode 2"},
      {"step", GuiHostApi_StepAllAnimations, ANIMATION_PAUSED, ANIMATION_STOPPED,
       ANIMATION_PLAYING,
       "GetTimingMode | SetTimingMode 1 | 5:Resume | 5:OnTimer 65534 | 101:OnTimer 65534 | "
       "103:OnTimer 65534 | SetTimingMode 2 | 5:Pause | 103:Start | 103:Pause"},
  };
  for (const auto& c : cases) {
    g_log.clear();
    screen->state = c.screenState;
    top->state = c.topState;
    bottom->state = c.bottomState;
    EXPECT_EQ(c.walk(), 1u) << c.name;
    EXPECT_EQ(Log(), c.log) << c.name;
  }
}

TEST_F(HostApiWalkTest, AWindowClosedDuringAWalkIsNotDrivenAgain) {
  // Runs after the screen's Pause has been logged and its state set, before the walk reaches the
  // windows.
  g_hook = [this](GuiObject& content, const std::string& what) {
    if (content.id == 5 && what == "Pause") {
      // Project code that closes a window at once.
      app->GetPopupStack()->OnChildClose(Frame(3));
    }
  };
  EXPECT_EQ(GuiHostApi_StopAllAnimations(), 1u);
  // Window 3, removed at once from the stack, is skipped, and the walk goes on to window 1.
  EXPECT_EQ(Log(), "5:Pause | 5:Stop | 101:Pause | 101:Stop");
  EXPECT_EQ(Frame(3), nullptr);
}

TEST_F(HostApiWalkTest, ATickObjectClosedDuringTheStepFrameGetsNoFrame) {
  screen->state = ANIMATION_PAUSED;
  g_hook = [this](GuiObject& content, const std::string& what) {
    // Closes window 1 while the screen is in its frame tick, before the tick list reaches window
    // 1's content.
    if (content.id == 5 && what == "OnTimer 65534") {
      app->GetPopupStack()->OnChildClose(Frame(1));
    }
  };
  EXPECT_EQ(GuiHostApi_StepAnimations(screen), 1u);
  // Window 1's content gets no frame, the later tick object 103 still gets one, and the screen is
  // paused afterwards.
  EXPECT_EQ(Log(),
            "GetTimingMode | SetTimingMode 1 | 5:Resume | 5:OnTimer 65534 | 103:OnTimer 65534 | "
            "SetTimingMode 2 | 5:Pause");
}

TEST_F(HostApiTest, AScreenReplacedDuringTheStepFrameIsNotPausedAgain) {
  AnimApp* app = Begin<AnimApp>();
  app->animatedScreens = {5};
  ASSERT_EQ(app->OpenScreen(5), 1);
  AnimContent* screen = Screen();
  ASSERT_NE(screen, nullptr);
  screen->state = ANIMATION_PAUSED;
  Ticker ticker;
  app->RegisterTickObject(screen);
  app->RegisterTickObject(&ticker);
  // The project's screen opens the next one when its animation reaches a frame.
  g_hook = [app](GuiObject& content, const std::string& what) {
    if (content.id == 5 && what == "OnTimer 65534") {
      app->OpenScreen(6);
    }
  };
  EXPECT_EQ(GuiHostApi_StepAnimations(screen), 1u);
  // The ticker still gets its frame and the mode is restored, but screen 5, no longer current, is
  // not paused.
  EXPECT_EQ(Log(),
            "GetTimingMode | SetTimingMode 1 | 5:Resume | 5:OnTimer 65534 | "
            "ticker:OnTimer 65534 | SetTimingMode 2");
  EXPECT_EQ(app->GetCurrentScreen()->GetId(), 6);
  // Removed from the tick list before the stack ticker is destroyed.
  app->UnregisterTickObject(&ticker);
}

}  // namespace
