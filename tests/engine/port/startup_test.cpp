/*
 * Checks PortStartup and PortShutdown against shell hooks that count panel-window creation, bitmap
 * destruction and window release. A panel window or display buffer that cannot be had ends
 * start-up with result 0 and PORT_ERR_DISPLAY, before services are bound and before the
 * dynamic-image table is cleared. On success the result is the low 16 bits of the font service's
 * value, or 1 when no font service is bound. The fixture resets the service table, locale, last
 * error and counters, installs the hooks and starts a headless desktop on a virtual clock.
 * TearDown undoes this in reverse.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/sanitizer.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "engine/port/port.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/failing_new.h"
#include "tests/support/support.h"

#if GUI_ASAN
#include <sanitizer/lsan_interface.h>
// Heap bytes in use, from the sanitizer's allocator.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Hook results and counters shared by the hooks and the tests. SetUp sets them back to their
// defaults for every test.
int s_windowResult = 1;
int s_windowsCreated = 0;
int s_dibsDestroyed = 0;
int s_windowsReleased = 0;
uint32_t s_fontResult = 1;

// Counts each creation and returns s_windowResult, where 0 makes the display fail.
int CreatePanelWindow(void*) {
  ++s_windowsCreated;
  return s_windowResult;
}
void DestroyDib() { ++s_dibsDestroyed; }
void CountPanelWindowRelease() { ++s_windowsReleased; }
// Returns s_fontResult. It is bound only in ResultIsTheFontServicesLow16Bits.
uint32_t FontInit() { return s_fontResult; }

// A small screen keeps the layers and work surfaces cheap.
const ScreenConfig* ScreenConfigHook() {
  // Built once by the lambda: 64x32 in RGB565, with the RGB888 format also looked up for the
  // config.
  static ScreenConfig config = [] {
    ScreenConfig c;
    c.width = 64;
    c.height = 32;
    c.format = ShellFindPixelFormat("RGB565");
    c.rgb888 = ShellFindPixelFormat("RGB888");
    return c;
  }();
  return &config;
}

// Gives distinct non-null pointer values 64 apart from small numbers, here used as a timer owner.
GuiObject* Fake(uintptr_t n) { return reinterpret_cast<GuiObject*>(n * 64); }

// A fixed non-null pointer that the tests register as a dynamic image by passing its address.
ImageRecord* const kSomeImage = reinterpret_cast<ImageRecord*>(uintptr_t{0x1000});

class PortStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PortServicesResetForTesting();
    PortLocaleResetForTesting();
    PortSetLastError(0);
    s_windowResult = 1;
    s_windowsCreated = 0;
    s_dibsDestroyed = 0;
    s_windowsReleased = 0;
    s_fontResult = 1;
    hooks_.createPanelWindow = &CreatePanelWindow;
    hooks_.destroyDib = &DestroyDib;
    hooks_.destroyPanelWindow = &CountPanelWindowRelease;
    hooks_.screenConfig = &ScreenConfigHook;
    PortSetShellHooks(&hooks_);
    // The virtual clock lets ClockAdvance decide when timers expire.
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::ClockUseVirtual(desktop::WALL_MS_1601_TO_1970);
  }
  void TearDown() override {
    // Cleared here as well, so that a failed assertion inside a fault-injection loop cannot leave
    // later allocations failing.
    testsupport::g_failNothrowCall = 0;
    desktop::ClockUseReal();
    desktop::Shutdown();
    PortSetShellHooks(nullptr);
    PortServicesResetForTesting();
    PortLocaleResetForTesting();
  }
  PortShellHooks hooks_;
};

TEST_F(PortStartupTest, FailingPanelWindowStopsBeforeServicesAndImages) {
  // A successful start registers an image first, so the failed start below can show that it leaves
  // the table as it was.
  ASSERT_EQ(PortStartup(nullptr), 1);
  uint16_t id = DynamicImageRegister(&kSomeImage);
  ASSERT_NE(id, 0);
  PortShutdown();
  PortServicesResetForTesting();

  // Window creation now returns 0: no services are bound, and the image registered earlier is
  // still found.
  s_windowResult = 0;
  EXPECT_EQ(PortStartup(nullptr), 0);
  EXPECT_EQ(PortGetLastError(), PORT_ERR_DISPLAY);
  EXPECT_EQ(PortServiceGet(SVC_NOP), nullptr) << "services bound after a failed display";
  EXPECT_NE(DynamicImageGet(id), nullptr) << "dynamic-image table cleared after a failed display";
}

// Whichever buffer cannot be had, the failed start-up hands the panel window and its
// bitmap back to the shell and frees what it made; only a window that was never made is
// not released. The next start-up then works.
TEST_F(PortStartupTest, FailedDisplayReleasesThePanelWindowAndEverythingMadeSoFar) {
  // The display's own allocations; the font service allocates after them.
  testsupport::g_nothrowCalls = 0;
  // Runs the display alone to count its nothrow allocations, so the loop below can fail each of
  // them in turn.
  ASSERT_EQ(PortDisplayInit(nullptr), 1);
  const int allocations = testsupport::g_nothrowCalls;
  ASSERT_EQ(allocations, 10) << "3 layers, 3 alpha planes, 2 work surfaces, 2 mark maps";
  PortDisplayTerm();

  // fail 0 makes the panel window fail, and fail 1 to 10 makes that allocation fail with the
  // window already made.
  for (int fail = 0; fail <= allocations; ++fail) {
    SCOPED_TRACE(fail == 0 ? "panel window" : "allocation " + std::to_string(fail));
    s_windowResult = fail == 0 ? 0 : 1;
    s_windowsCreated = 0;
    s_windowsReleased = 0;
    s_dibsDestroyed = 0;
    PortSetLastError(0);
    testsupport::g_nothrowCalls = 0;
    testsupport::g_failNothrowCall = fail;
    EXPECT_EQ(PortStartup(nullptr), 0);
    testsupport::g_failNothrowCall = 0;
    EXPECT_EQ(PortGetLastError(), PORT_ERR_DISPLAY);
    EXPECT_EQ(s_windowsCreated, 1);
    // When the window was made it and its bitmap are handed back exactly once. When its creation
    // failed nothing is released.
    const int made = fail == 0 ? 0 : 1;
    EXPECT_EQ(s_windowsReleased, made) << "panel window";
    EXPECT_EQ(s_dibsDestroyed, made) << "screen bitmap";
    // Ids 0 to 2 are the layers. None of the five surfaces may remain after a failed start.
    for (uint16_t id : {uint16_t{0}, uint16_t{1}, uint16_t{2}, SURFACE_WORK_A, SURFACE_WORK_B}) {
      EXPECT_EQ(PortSurfaceGet(id), nullptr) << id;
    }
    EXPECT_EQ(PortServiceGet(SVC_NOP), nullptr) << "services bound after a failed display";
#if GUI_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }

  // After all the failures a plain start works, and shutdown destroys the bitmap exactly once.
  s_windowResult = 1;
  s_dibsDestroyed = 0;
  ASSERT_EQ(PortStartup(nullptr), 1);
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_B), nullptr);
  PortShutdown();
  EXPECT_EQ(s_dibsDestroyed, 1);
}

// Unbound gives 1 with no error. A value of 0 gives 0 and PORT_ERR_FONT. 0x10000 gives 0 with no
// error, because only the whole value counts as failure. 0x10002 gives 2.
TEST_F(PortStartupTest, ResultIsTheFontServicesLow16Bits) {
  struct Case {
    bool bound;
    uint32_t fontResult;
    uint16_t expected;
    uint16_t lastError;
  } cases[] = {
      {false, 0, 1, 0},
      {true, 1, 1, 0},
      {true, 0, 0, PORT_ERR_FONT},
      {true, 0x10000, 0, 0},  // non-zero start, zero low half
      {true, 0x10002, 2, 0},
  };
  for (const auto& c : cases) {
    PortServicesResetForTesting();
    PortSetLastError(0);
    if (c.bound) {
      // Bound before PortStartup, which binds the services, so the host binding takes effect
      // during start-up.
      PortServiceSetHostBinding(SVC_FONT_INIT, reinterpret_cast<PortServiceFn>(&FontInit));
    }
    s_fontResult = c.fontResult;
    EXPECT_EQ(PortStartup(nullptr), c.expected) << c.fontResult;
    EXPECT_EQ(PortGetLastError(), c.lastError) << c.fontResult;
    // Each start leaves the dynamic-image table at its full size.
    EXPECT_EQ(DynamicImageCount(), DYNAMIC_IMAGE_MAX);
    PortShutdown();
  }
}

// The client runs one engine session after another in one process: every session
// starts from a clean port and leaves nothing behind.
TEST_F(PortStartupTest, StartsAndStopsTwiceLeavingNothingBehind) {
  // The pool is configured once, outside the sessions, with a single entry for pool 5, 0 over a
  // 4096-byte buffer.
  PortPoolResetForTesting();
  static PoolBuffer<4096> buffer;
  PoolConfig table[1] = {{5, 0, buffer.data, sizeof buffer.data}};
  ASSERT_EQ(PortPoolConfigure(1, table), 1);

  const int threadsBefore = testsupport::ThreadCount();
  size_t bytesAfterFirst = 0;
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    // A second configuration is refused and the pool keeps its blocks.
    EXPECT_EQ(PortPoolConfigure(1, table), 0);
    // A block held across start-up and shutdown shows that the pool outlives an engine session.
    void* kept = PortPoolAlloc(5, 0, 100);
    ASSERT_NE(kept, nullptr);

    ASSERT_EQ(PortStartup(nullptr), 1);
    ASSERT_NE(PortSurfaceGet(0), nullptr);
    ASSERT_NE(PortSurfaceGet(SURFACE_WORK_B), nullptr);
    ASSERT_EQ(PortMsgQueueInit(), 1);
    EXPECT_EQ(PortQueuePendingCount(), 0);
    EXPECT_EQ(DynamicImageCount(), DYNAMIC_IMAGE_MAX);
    EXPECT_EQ(DynamicImageGet(1), nullptr);
    EXPECT_EQ(DynamicImageRegister(&kSomeImage), 1);

    // The 10 ms timer has expired after 20 ms, so the tick queues one message. With the posted
    // paint message 2 are pending.
    ASSERT_EQ(PortTimerStart(Fake(1), 7, 10), 1);
    desktop::ClockAdvance(20);
    PortTimerTick();
    EngineMessage m;
    PortMsgBuild(&m, MSG_PAINT, nullptr, 0, 0);
    ASSERT_EQ(PortMsgPost(m, 1), 1);
    EXPECT_EQ(PortQueuePendingCount(), 2);

    // Tearing down the queue also removes the timer and refuses any later post.
    PortMsgQueueTerm();
    EXPECT_EQ(PortTimerSlotOf(Fake(1), 7), -1) << "a timer survived the session";
    EXPECT_EQ(PortMsgPost(m, 0), 0) << "posting after teardown";
    PortShutdown();
    EXPECT_EQ(PortSurfaceGet(0), nullptr) << "layers kept after shutdown";
    EXPECT_EQ(PortPoolFree(5, 0, kept), 1);

#if GUI_ASAN
    // The first session's heap total is the baseline, and any one-time allocations are in it. The
    // second session must end at the same total.
    if (session == 0) {
      bytesAfterFirst = __sanitizer_get_current_allocated_bytes();
    } else {
      EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), bytesAfterFirst)
          << "heap memory left behind by an engine session";
    }
#else
    (void)bytesAfterFirst;
#endif
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore);
  }
  // Each session created one panel window and destroyed one bitmap.
  EXPECT_EQ(s_windowsCreated, 2);
  EXPECT_EQ(s_dibsDestroyed, 2);

  PoolStats stats;
  // Every pool block has been freed after both sessions.
  EXPECT_TRUE(PortPoolCheck(5, 0, &stats));
  EXPECT_EQ(stats.usedBlocks, 0u);
  PortPoolResetForTesting();
}

}  // namespace
