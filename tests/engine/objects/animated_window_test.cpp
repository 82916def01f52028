/*
 * These tests cover the stack of pop-up windows that the application keeps for animation: which
 * window a press reaches and how it is raised, with and without layers, and that a release goes to
 * the pressed window once. They also check that closing a window releases the animation keyed by
 * its content type before the window closes, and which windows a paint pass draws, directly or
 * through a work surface. SetUp builds a headless 64 by 48 display and attaches the application.
 * Frames and scripted animations then write to one shared log, so their relative order can be
 * checked.
 */
#include "engine/objects/animated_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/objects/animated_application.h"
#include "engine/objects/canvas.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_surface.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/headless_display.h"
#include "tests/support/part_harness.h"
#include "tests/support/scripted_animation.h"

namespace {

using testsupport::EngineFixture;
using testsupport::g_animationLog;
using testsupport::MakeScriptedAnimation;
using testsupport::Place;
using testsupport::ScriptedAnimation;

// Windows are made without OBJ_FLAG_ENABLED only to show that a visible but disabled window is
// raised yet takes no press.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// A pop-up window whose frame notes what reaches it in the shared animation log, so
// that the order against the animation objects' calls shows.
class NotedFrame : public WindowFrame {
 public:
  void Note(const std::string& what) {
    // Entries start with "frame" and the window id, so they never match an animation's own log
    // lines.
    g_animationLog.push_back("frame " + std::to_string(id) + " " + what);
  }
  void OnPaint(Canvas*) override { Note("OnPaint"); }
  // The logged point is relative to the window. A press at 15,16 on a window placed at 10,10 logs
  // 5,6. Returning 1 takes the press.
  uint32_t OnPointerDown(uint32_t, uint32_t point) override {
    Note("OnPointerDown " + std::to_string(PackedPointX(point)) + "," +
         std::to_string(PackedPointY(point)));
    return 1;
  }
  void OnPointerUp(uint32_t, uint32_t point) override {
    Note("OnPointerUp " + std::to_string(PackedPointX(point)) + "," +
         std::to_string(PackedPointY(point)));
  }
  void OnClose() override {
    // Logging happens before the base class runs, so the log order shows this call's place against
    // the animation releases.
    Note("OnClose");
    WindowFrame::OnClose();
  }
  void Destroy() override {
    Note("Destroy");
    WindowFrame::Destroy();
  }
};

class AnimatedWindowTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The display must exist before the work surfaces and the application are made. The subclass
    // turns the work surfaces off through withWorkSurfaces_.
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(64, 48, &tables_));
    if (withWorkSurfaces_) {
      ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    }
    app = ApplicationConstruct<AnimatedApplication>();
    app_ = app;
    AnimatedApplicationRecord r;
    r.type = TYPE_GUI_SYSTEM;
    r.id = 1;
    r.width = 64;
    r.height = 48;
    r.flags = kShown | OBJ_FLAG_POINTER_BLOCKING;
    r.background.fillPattern = BACKGROUND_NO_FILL;
    r.layerCount = 1;
    r.tickPeriod = 10;
    r.frameRate = 25;
    ASSERT_EQ(app->SetAttributes(&r), 1u);
    ASSERT_EQ(app->Attach(nullptr), 1u);
    stack = &app->animatedWindow;
    // The log is cleared so nothing written during setup shows in a test's expectations.
    g_animationLog.clear();
  }
  void TearDown() override {
    // A test that destroys the application itself sets app to null so it is not destroyed twice.
    if (app != nullptr) {
      app->Destroy();
    }
    app = nullptr;
    EngineFixture::TearDown();
    testsupport::StopHeadlessDisplay();
    g_animationLog.clear();
  }

  // A window with a content of the given type, in pool 7, on top of the stack.
  NotedFrame* Window(uint16_t windowId, int x, int y, uint16_t contentType = 0x6001,
                     uint16_t layerNumber = 0, uint32_t flags = kShown) {
    // The frame and its content both come from pool 7/0. The frame is added last to the stack's
    // children, so it becomes the topmost window. The content's type is the key a window animation
    // is found by when the window closes.
    auto* frame = EngineNew<NotedFrame>(7, 0);
    EXPECT_NE(frame, nullptr);
    frame->SetPool(7, 0);
    frame->id = windowId;
    frame->layer = layerNumber;
    Place(*frame, x, y, 20, 20, flags);
    auto* content = EngineNew<ContainerBase>(7, 0);
    EXPECT_NE(content, nullptr);
    content->SetPool(7, 0);
    content->type = contentType;
    Place(*content, 0, 0, 20, 20);
    content->parent = frame;
    frame->SetContent(content);
    frame->parent = stack;
    stack->AddChild(frame);
    return frame;
  }

  // A window animation for the content type, in pool 7, in the stack's chain.
  ScriptedAnimation* Animation(uint16_t key, uint8_t composing = 1) {
    ScriptedAnimation* a = MakeScriptedAnimation(key, 7, 0);
    EXPECT_NE(a, nullptr);
    // With composing 1 and work surfaces present, a paint pass draws the window through the second
    // work surface instead of painting it directly.
    a->composing = composing;
    stack->AddAnimation(a);
    return a;
  }

  std::string Order() { return testsupport::ChildOrder(&stack->children); }

  // A paint pass over the whole stack with the application's canvas.
  void Paint() {
    g_animationLog.clear();
    Canvas* canvas = app->GetCanvas();
    // A null clip covers the whole canvas, so which windows are drawn depends only on their redraw
    // and background flags.
    canvas->SetClip(nullptr);
    stack->DrawChildren(canvas);
  }

  // SetUp reads this, so it must be changed before the base SetUp runs.
  bool withWorkSurfaces_ = true;
  testsupport::PartTables tables_;
  AnimatedApplication* app = nullptr;
  AnimatedWindow* stack = nullptr;
};

// ---- pressing windows -------------------------------------------------------------------

TEST_F(AnimatedWindowTest, PressingTheTopWindowRedrawsItUnlessTheFocusIsInside) {
  NotedFrame* lower = Window(1, 0, 0);
  NotedFrame* top = Window(2, 10, 10);
  // Focus elsewhere: the order stays, the window is redrawn whole.
  stack->Validate();
  // Window 2 spans 10 to 30 and is already last, so the order stays "1 2". The window is marked
  // for a full redraw with background, and the focus passes on to its content.
  ASSERT_EQ(stack->PointerDown(5, PackPoint(15, 16)), 1u);
  EXPECT_EQ(Order(), "1 2");
  EXPECT_EQ(top->NeedsRedraw(), 1);
  EXPECT_EQ(top->NeedsBackground(), 1);
  EXPECT_EQ(app->GetFocus(), top->content);  // a frame hands the focus on
  EXPECT_EQ(stack->focusChild, top);
  EXPECT_EQ(stack->pressedChild, top);
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 2 OnPointerDown 5,6");
  // Again with the focus on it: nothing to redraw, but the focus is set again, which
  // settles the press cancellation requests.
  stack->Validate();
  app->pressCancelRequests = PRESS_CANCEL_ALL;
  // With the focus already inside, no redraw is asked for. The focus is still set again, which
  // clears the pending cancel requests.
  ASSERT_EQ(stack->PointerDown(5, PackPoint(15, 16)), 1u);
  EXPECT_EQ(top->NeedsRedraw(), 0);
  EXPECT_EQ(app->pressCancelRequests, 0);
  // A lower window comes to the front and is redrawn.
  ASSERT_EQ(stack->PointerDown(5, PackPoint(2, 3)), 1u);
  EXPECT_EQ(Order(), "2 1");
  EXPECT_EQ(lower->NeedsRedraw(), 1);
  EXPECT_EQ(app->GetFocus(), lower->content);
  // Nothing under the point.
  EXPECT_EQ(stack->PointerDown(5, PackPoint(50, 40)), 0u);
}

TEST_F(AnimatedWindowTest, ADisabledWindowComesForwardButTakesNoPress) {
  Window(1, 0, 0, 0x6001, 0, OBJ_FLAG_VISIBLE);
  Window(2, 10, 10);
  g_animationLog.clear();
  // The disabled window is still moved to the front, but the press answers 0, reaches no frame and
  // sets no pressed child.
  EXPECT_EQ(stack->PointerDown(5, PackPoint(2, 3)), 0u);
  EXPECT_EQ(Order(), "2 1");
  EXPECT_TRUE(g_animationLog.empty());
  EXPECT_EQ(stack->pressedChild, nullptr);
}

TEST_F(AnimatedWindowTest, InALayeredSystemAWindowMovesOnlyInFrontOfItsLayer) {
  app->SetLayered(1);
  Window(1, 0, 0, 0x6001, 1);
  Window(2, 30, 0, 0x6001, 1);
  Window(3, 30, 25, 0x6001, 2);
  // Window 1 moves only behind window 2, the last window of its own layer. Window 3, in layer 2,
  // stays in front of both.
  ASSERT_EQ(stack->PointerDown(0, PackPoint(2, 2)), 1u);
  EXPECT_EQ(Order(), "2 1 3");
  // Window 3 spans 30 to 50 by 25 to 45 and is already last in its layer, so the order stays the
  // same.
  ASSERT_EQ(stack->PointerDown(0, PackPoint(35, 30)), 1u);  // already last of its layer
  EXPECT_EQ(Order(), "2 1 3");
  app->SetLayered(0);
}

TEST_F(AnimatedWindowTest, TheReleaseGoesToThePressedWindowOnce) {
  Window(1, 10, 10);
  ASSERT_EQ(stack->PointerDown(0, PackPoint(12, 13)), 1u);
  g_animationLog.clear();
  // The release at 14,15 reaches window 1, placed at 10,10, as 4,5. The pressed child is then
  // cleared, so the second release reaches no window.
  stack->PointerUp(0, PackPoint(14, 15));
  stack->PointerUp(0, PackPoint(14, 15));
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 1 OnPointerUp 4,5");
  EXPECT_EQ(stack->pressedChild, nullptr);
}

// ---- closing windows ------------------------------------------------------------------

TEST_F(AnimatedWindowTest, ClosingAWindowReleasesItsAnimationFirst) {
  // Only the animation keyed by the closed window's content type is released, and this happens
  // before the frame's OnClose and Destroy. The other window's animation stays in the chain.
  const uint32_t before = PoolFree(7);
  NotedFrame* frame = Window(1, 0, 0, 0x6001);
  Window(2, 10, 10, 0x6002);
  Animation(0x6002);
  Animation(0x6001);
  g_animationLog.clear();
  stack->OnChildClose(frame);
  EXPECT_EQ(testsupport::AnimationLogJoined(),
            std::to_string(0x6001) + " Release | frame 1 OnClose | frame 1 Destroy");
  EXPECT_EQ(stack->FindAnimation(0x6001), nullptr);
  EXPECT_NE(stack->FindAnimation(0x6002), nullptr);
  EXPECT_EQ(Order(), "2");
  // A window whose content type no animation carries only closes.
  NotedFrame* plain = Window(3, 30, 0, 0x6009);
  g_animationLog.clear();
  stack->OnChildClose(plain);
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 3 OnClose | frame 3 Destroy");
  EXPECT_EQ(Order(), "2");
  // Destroying the application takes the remaining window and animation with the stack. Pool 7's
  // free count returns to its starting value, and app is nulled so TearDown skips it.
  app->Destroy();  // the other window and its animation go with the stack
  EXPECT_EQ(PoolFree(7), before);
  EXPECT_EQ(stack->animations, nullptr);
  app = nullptr;
}

TEST_F(AnimatedWindowTest, DestroyingTheWindowsReleasesEveryAnimation) {
  Window(1, 0, 0, 0x6001);
  Animation(0x6001);
  Animation(0x6003);  // its window is gone already
  g_animationLog.clear();
  // All animations are released first, in chain order, including 0x6003, which has no window. Only
  // then are the windows closed and destroyed.
  stack->DestroyChildren();
  EXPECT_EQ(testsupport::AnimationLogJoined(),
            std::to_string(0x6001) + " Release | " + std::to_string(0x6003) +
                " Release | frame 1 OnClose | frame 1 Destroy");
  EXPECT_EQ(stack->animations, nullptr);
  EXPECT_EQ(ObjectList_Count(&stack->children), 0);
}

// ---- painting ---------------------------------------------------------------------------

TEST_F(AnimatedWindowTest, APassWithNothingToRedrawDrawsNothing) {
  Window(1, 0, 0);
  Window(2, 10, 10);
  Animation(0x6001);
  stack->Validate();
  // After Validate no window needs a redraw, so even with an animation present the pass draws
  // nothing.
  Paint();
  EXPECT_TRUE(g_animationLog.empty()) << testsupport::AnimationLogJoined();
}

TEST_F(AnimatedWindowTest, AWindowNeedingARedrawIsDrawnWithEveryWindowAboveIt) {
  NotedFrame* bottom = Window(1, 0, 0);
  NotedFrame* middle = Window(2, 10, 10);
  NotedFrame* top = Window(3, 40, 25);  // over neither, but later in the same pass
  stack->Validate();
  middle->SetNeedsRedraw(1);
  // A window needing a redraw is painted together with every window later in the stack, even
  // window 3, which does not overlap it. The window before it is not painted, and window 3 is left
  // needing its background.
  Paint();
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 2 OnPaint | frame 3 OnPaint");
  EXPECT_EQ(bottom->NeedsBackground(), 0);
  EXPECT_EQ(top->NeedsBackground(), 1);
  // The stack's own background: every window.
  stack->Validate();
  // When the stack itself needs its background, every window is painted.
  stack->SetNeedsBackground(1);
  Paint();
  EXPECT_EQ(testsupport::AnimationLogJoined(),
            "frame 1 OnPaint | frame 2 OnPaint | frame 3 OnPaint");
}

TEST_F(AnimatedWindowTest, AComposingWindowGoesThroughTheSecondWorkSurface) {
  Window(1, 0, 0, 0x6001);
  ScriptedAnimation* a = Animation(0x6001);
  // The system canvas's settings reach the work canvas, its own context stays.
  Canvas* systemCanvas = app->GetCanvas();
  systemCanvas->currentLayer = 1;
  systemCanvas->frameRect = Rect{1, 2, 3, 4};
  const AnimationWorkSurface work = app->GetWorkSurface(ANIMATION_WORK_SECOND);
  ASSERT_NE(work.canvas, nullptr);
  stack->SetNeedsBackground(1);
  // The window's animation composes, so it is called before and after the compose step on the
  // second work surface. That canvas takes the system canvas's layer and frame rectangle but keeps
  // its own device context.
  Paint();
  EXPECT_EQ(testsupport::AnimationLogOf(0x6001),
            (std::vector<std::string>{"BeforeCompose 20", "AfterCompose"}));
  EXPECT_EQ(work.canvas->GetDc(), work.dc);
  EXPECT_EQ(work.canvas->currentLayer, 1);
  EXPECT_EQ(work.canvas->frameRect.right, 3);
  // Margin 1: the inner rectangle is the window's, the target its client rectangle.
  EXPECT_EQ(a->seenSource.imageX, 0);
  EXPECT_EQ(a->seenSource.copyWidth, 20);
  EXPECT_EQ(a->seenTarget.width, 20);
  EXPECT_EQ(a->seenTarget.height, 20);
  // A window animation that does not compose: painted directly.
  a->composing = 0;
  // Without composing, the same window is painted directly by its frame.
  Paint();
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 1 OnPaint");
}

TEST_F(AnimatedWindowTest, TheApplicationPaintsItsPopupsThroughTheAnimatedStack) {
  Window(1, 0, 0);
  stack->Validate();
  g_animationLog.clear();
  // With nothing invalid, painting the pop-ups draws nothing.
  app->PaintPopups(app->GetCanvas());
  EXPECT_TRUE(g_animationLog.empty());
  // Invalidations pass straight through the stack: it then needs its background.
  Window(2, 10, 10)->Invalidate(nullptr, INVALIDATE_FULL);
  // The clip is reset because this paints through the application rather than Paint.
  app->GetCanvas()->SetClip(nullptr);
  app->PaintPopups(app->GetCanvas());
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 1 OnPaint | frame 2 OnPaint");
}

TEST_F(AnimatedWindowTest, OnALayeredDisplayTheCanvasLayersInvalidBitsDecide) {
  app->SetLayered(1);
  app->GetCanvas()->currentLayer = 1;
  NotedFrame* lower = Window(1, 0, 0, 0x6001, 1);
  NotedFrame* upper = Window(2, 10, 10, 0x6001, 1);
  stack->Validate();
  // On a layered display the invalid bits for the canvas's current layer decide what is drawn. An
  // invalid foreground in layer 1 of the lower window paints both windows. The upper window is
  // marked background-invalid in layer 1 only, not with the plain background flag.
  lower->SetLayerForegroundInvalid(1, 1);
  Paint();
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 1 OnPaint | frame 2 OnPaint");
  EXPECT_EQ(upper->IsLayerBackgroundInvalid(1), 1);
  EXPECT_EQ(upper->NeedsBackground(), 0);
  app->SetLayered(0);
}

class AnimatedWindowWithoutWorkSurfaceTest : public AnimatedWindowTest {
 protected:
  void SetUp() override {
    // The flag is set before the base SetUp, so no work surfaces are created for these tests.
    withWorkSurfaces_ = false;
    AnimatedWindowTest::SetUp();
  }
};

TEST_F(AnimatedWindowWithoutWorkSurfaceTest, EveryWindowIsPaintedDirectly) {
  Window(1, 0, 0, 0x6001);
  Animation(0x6001);
  // The animation composes, but with no work surface the window is painted directly by its frame.
  stack->SetNeedsBackground(1);
  Paint();
  EXPECT_EQ(testsupport::AnimationLogJoined(), "frame 1 OnPaint");
}

}  // namespace
