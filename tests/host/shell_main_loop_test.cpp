// The main loop: a quit ends it as soon as it is taken, and every dispatch runs under
// the GUI resource mutex while one exists.
#include <gtest/gtest.h>

#include <vector>

#include "desktop/desktop.h"
#include "desktop/window.h"
#include "engine/port/port_queue.h"
#include "host/shell_main_loop.h"
#include "kor/src/platform/kor_platform.h"
#include "tests/support/engine_fixture.h"

namespace {

constexpr uint16_t kCode = 0x4201;  // handled by nobody in the engine

// Records the p1 of every kCode message; optionally checks the mutex it runs under.
class Target : public GuiObject {
 public:
  std::vector<uintptr_t> seen;
  KorMutex* mutex = nullptr;
  std::vector<bool> heldDuring;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code != kCode) return GuiObject::HandleMessage(code, p1, p2);
    seen.push_back(p1);
    if (mutex != nullptr) {
      // A binary semaphore gives back only what is taken: unlocking tells whether it was.
      const bool held = KorMutexUnlock(mutex);
      heldDuring.push_back(held);
      if (held) KorMutexLock(mutex);
    }
    return 1;
  }
};

class ShellMainLoopTest : public testsupport::EngineFixture {
 protected:
  void Post(uint32_t code, GuiObject* target, uintptr_t p1) {
    EngineMessage m;
    PortMsgBuild(&m, code, target, p1, 0);
    ASSERT_EQ(PortMsgPost(m, 0), 1);
  }
  Target target_;
};

TEST_F(ShellMainLoopTest, QuitEndsTheLoopAtOnceAndWhatFollowsItIsNeverDispatched) {
  Post(kCode, &target_, 1);
  Post(MSG_QUIT, nullptr, 0);
  Post(kCode, &target_, 2);
  ShellMainLoop(*app_, nullptr);
  EXPECT_EQ(target_.seen, std::vector<uintptr_t>{1});
  EXPECT_EQ(app_->IsQuitRequested(), 1);
  // Still queued behind the quit: taken by nobody.
  EXPECT_EQ(PortMsgIsQueued(kCode), 1);
}

TEST_F(ShellMainLoopTest, AQuitRequestSetBeforeTheFirstPassDispatchesNothing) {
  Post(kCode, &target_, 1);
  app_->SetQuitRequest(1);
  EXPECT_EQ(ShellMainLoopPass(*app_, nullptr, PORT_WAIT_FOREVER), ShellPass::Quit);
  ShellMainLoop(*app_, nullptr);
  EXPECT_TRUE(target_.seen.empty());
}

TEST_F(ShellMainLoopTest, TheWindowSystemsQuitRequestTakesTheSamePath) {
  Post(kCode, &target_, 1);
  desktop::RequestQuit();
  ShellMainLoop(*app_, nullptr);
  EXPECT_EQ(target_.seen, std::vector<uintptr_t>{1});
  EXPECT_EQ(app_->IsQuitRequested(), 1);
}

TEST_F(ShellMainLoopTest, WithAServerMutexEachDispatchHoldsItAndGivesItBack) {
  KorMutex* mutex = KorMutexCreate();
  ASSERT_NE(mutex, nullptr);
  target_.mutex = mutex;
  Post(kCode, &target_, 1);
  Post(kCode, &target_, 2);
  Post(MSG_QUIT, nullptr, 0);
  ShellMainLoop(*app_, mutex);
  EXPECT_EQ(target_.heldDuring, (std::vector<bool>{true, true}));
  EXPECT_FALSE(KorMutexUnlock(mutex));  // given back after the last dispatch
  KorMutexDestroy(mutex);
}

TEST_F(ShellMainLoopTest, WithoutAServerMutexEveryMessageIsStillDispatched) {
  for (uintptr_t i = 1; i <= 3; ++i) Post(kCode, &target_, i);
  Post(MSG_QUIT, nullptr, 0);
  ShellMainLoop(*app_, nullptr);
  EXPECT_EQ(target_.seen, (std::vector<uintptr_t>{1, 2, 3}));
}

TEST_F(ShellMainLoopTest, DrainTakesWindowTimersAndTheMessagesTheyMakeWithoutWaiting) {
  // A window timer that posts two engine messages, as the panel's tick does.
  GuiObject* t = &target_;
  desktop::TimerId id = desktop::TimerStart(10, [t] {
    for (uintptr_t p1 : {7u, 8u}) {
      EngineMessage m;
      PortMsgBuild(&m, kCode, t, p1, 0);
      PortMsgPost(m, 0);
    }
  });
  EXPECT_TRUE(ShellDrainQueue(*app_, nullptr));
  EXPECT_TRUE(target_.seen.empty());  // not due yet
  desktop::ClockAdvance(10);
  EXPECT_TRUE(ShellDrainQueue(*app_, nullptr));
  EXPECT_EQ(target_.seen, (std::vector<uintptr_t>{7, 8}));
  EXPECT_EQ(ShellMainLoopPass(*app_, nullptr, 0), ShellPass::Idle);
  desktop::TimerStop(id);

  desktop::RequestQuit();
  EXPECT_FALSE(ShellDrainQueue(*app_, nullptr));
  EXPECT_EQ(app_->IsQuitRequested(), 1);
}

}  // namespace

// The after-dispatch hook: once per dispatch of the loop's own, with the mutex given
// back; a dispatch inside a dispatch (a modal loop) does not run it.
struct AfterDispatchProbe {
  static inline KorMutex* mutex = nullptr;
  static inline std::vector<bool> freeAtHook;
  static void Hook() {
    const bool held = KorMutexUnlock(mutex);
    if (held) KorMutexLock(mutex);
    freeAtHook.push_back(!held);
  }
};

class NestingTarget : public Target {
 public:
  GuiSystem* app = nullptr;
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    const int32_t r = Target::HandleMessage(code, p1, p2);
    if (code == kCode && p1 == 1) {
      // A modal loop: it takes the next message (3) inside this dispatch.
      EngineMessage m;
      PortMsgBuild(&m, kCode, this, 2, 0);
      PortMsgPost(m, 0);
      ShellMainLoopPass(*app, AfterDispatchProbe::mutex, 0);
    }
    return r;
  }
};

TEST_F(ShellMainLoopTest, TheAfterDispatchHookRunsOncePerOwnDispatchWithTheMutexFree) {
  AfterDispatchProbe::mutex = KorMutexCreate();
  ASSERT_NE(AfterDispatchProbe::mutex, nullptr);
  AfterDispatchProbe::freeAtHook.clear();
  NestingTarget target;
  target.app = app_;
  ShellSetAfterDispatch(&AfterDispatchProbe::Hook);
  Post(kCode, &target, 1);  // posts 2 and dispatches 3 inside
  Post(kCode, &target, 3);
  EXPECT_TRUE(ShellDrainQueue(*app_, AfterDispatchProbe::mutex));
  ShellSetAfterDispatch(nullptr);
  EXPECT_EQ(target.seen, (std::vector<uintptr_t>{1, 3, 2}));
  EXPECT_EQ(AfterDispatchProbe::freeAtHook, (std::vector<bool>{true, true}));
  KorMutexDestroy(AfterDispatchProbe::mutex);
}
