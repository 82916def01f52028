// The shell's panel window as the port uses it: the blit of composed rectangles and
// the pump that runs inside the engine's paint pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sanitizer.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/port/port.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_surface.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "tests/support/failing_new.h"
#include "tests/support/port_fixture.h"
#include "tests/support/support.h"

#if GUI_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr char kConfig[] =
    "[SCREEN]\r\nWIDTH=40\r\nHEIGHT=30\r\n[COLOR]\r\nRGBCOLOR=RGB565\r\n";

class ShellPanelTest : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    dir_.Write("config.ini", kConfig);
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
    ASSERT_EQ(PortStartup(nullptr), 1);
    layer0_ = PortSurfaceGet(0);
    ASSERT_NE(layer0_, nullptr);
    dc_.targetSurface = layer0_;
    LayerConfig c;
    c.word[1] = LAYER_FLAG_APPLY;
    layer0_->ops.SetConfig(&dc_, layer0_, &c);
  }
  void TearDown() override {
    PortShutdown();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    PortSurfacesResetForTesting();
    testsupport::PortQueueFixture::TearDown();
  }
  // The window's pixel at (x, y) as 0xRRGGBB.
  static uint32_t Shown(int32_t x, int32_t y) {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = desktop::PanelPixels(&w, &h);
    const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) +
                                     static_cast<size_t>(x)) * 3;
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }

  testsupport::TempDir dir_;
  Surface* layer0_ = nullptr;
  DrawTarget dc_;
};

TEST_F(ShellPanelTest, FlushShowsTheLayerGrownByFivePixelsAndClipped) {
  int32_t w = 0, h = 0;
  desktop::PanelPixels(&w, &h);
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 30);
  // Nothing reaches the window before the display has drawn.
  layer0_->ops.Flush(&dc_, 0, 0, 40, 30);
  EXPECT_EQ(PortDisplayDrawn(), 0);

  layer0_->ops.FillRect(&dc_, layer0_, 0, 0, 40, 30, 0xF800, ROP_COPY);  // red in RGB565
  layer0_->ops.Flush(&dc_, 0, 0, 40, 30);
  EXPECT_EQ(Shown(0, 0), 0xFF0000u);
  EXPECT_EQ(Shown(39, 29), 0xFF0000u);

  // Paint the bitmap blue behind the window's back: a blit shows its rectangle grown
  // by five pixels on every side, clipped to the bitmap.
  const ScreenBitmap* bmp = ShellGetScreenBitmap();
  ASSERT_NE(bmp, nullptr);
  for (int32_t y = 0; y < bmp->height; ++y) {
    for (int32_t x = 0; x < bmp->width; ++x) {
      PortPixelWrite(bmp->pixels + static_cast<size_t>(y) * bmp->stride + static_cast<size_t>(x) * 2,
                     16, 0x001F);
    }
  }
  ShellBlitToWindow(10, 10, 2, 2);
  struct Case {
    int32_t x, y;
    uint32_t rgb;
  } cases[] = {
      {10, 10, 0x0000FF}, {11, 11, 0x0000FF},  // the rectangle
      {5, 5, 0x0000FF},   {16, 16, 0x0000FF},  // grown by five pixels
      {4, 10, 0xFF0000},  {17, 10, 0xFF0000},  // outside the grown rectangle
      {10, 4, 0xFF0000},  {10, 17, 0xFF0000},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.x, c.y), c.rgb) << c.x << "," << c.y;

  ShellBlitToWindow(38, 28, 2, 2);
  EXPECT_EQ(Shown(39, 29), 0x0000FFu);
  EXPECT_EQ(Shown(33, 23), 0x0000FFu);
  EXPECT_EQ(Shown(32, 23), 0xFF0000u);
}

TEST_F(ShellPanelTest, PaintPassTurnsOnlyInputIntoMessagesAndKeepsTheRestForTheMainLoop) {
  bool menuRan = false;
  desktop::InputEvent down;
  down.kind = desktop::InputKind::PointerDown;
  down.x = 7;
  down.y = 9;
  desktop::PanelInjectInput(down);
  desktop::PostWindowMessage(desktop::MessageKind::Other, [&] { menuRan = true; });
  desktop::RequestQuit();
  desktop::InputEvent key;
  key.kind = desktop::InputKind::KeyDown;
  key.key = 'A';
  desktop::PanelInjectInput(key);

  // A paint pass: the flush composes and pumps.
  layer0_->ops.FillRect(&dc_, layer0_, 0, 0, 4, 4, 0x001F, ROP_COPY);
  layer0_->ops.Flush(&dc_, 0, 0, 4, 4);
  EXPECT_FALSE(menuRan) << "a window callback ran inside the paint pass";
  EXPECT_TRUE(desktop::IsQuitPending());
  EXPECT_EQ(PortMsgIsQueued(MSG_QUIT), 0);
  EXPECT_EQ(PortQueuePendingCount(), 2);

  // The main loop takes the input first, then its own pump runs the rest and the quit.
  EngineMessage m;
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_POINTER_DOWN);
  EXPECT_EQ(m.p2, (uintptr_t{9} << 16) | 7u);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_KEY_DOWN);
  EXPECT_EQ(m.p1, uintptr_t{'A'});
  EXPECT_TRUE(menuRan);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_QUIT);
}

TEST_F(ShellPanelTest, WindowInputBecomesEngineMessages) {
  using desktop::InputKind;
  struct Case {
    InputKind kind;
    uint32_t buttons, key;
    char16_t ch;
    uint32_t code;
    uintptr_t p1, p2;
  } cases[] = {
      {InputKind::PointerMove, 1, 0, 0, MSG_POINTER_MOVE, 1, (uintptr_t{3} << 16) | 2},
      {InputKind::PointerMove, 7, 0, 0, MSG_POINTER_MOVE, 3, (uintptr_t{3} << 16) | 2},
      {InputKind::PointerUp, 0, 0, 0, MSG_POINTER_UP, 0, (uintptr_t{3} << 16) | 2},
      {InputKind::RightDown, 0, 0, 0, MSG_POINTER_RIGHT_DOWN, 0, (uintptr_t{3} << 16) | 2},
      {InputKind::RightUp, 0, 0, 0, MSG_POINTER_RIGHT_UP, 0, (uintptr_t{3} << 16) | 2},
      {InputKind::KeyUp, 0, 0x25, 0, MSG_KEY_UP, 0x25, 0},
      {InputKind::Char, 0, 0, u'\u30a2', MSG_CHAR, 0x30a2, 0},
  };
  for (const auto& c : cases) {
    desktop::InputEvent e;
    e.kind = c.kind;
    e.x = 2;
    e.y = 3;
    e.buttons = c.buttons;
    e.key = c.key;
    e.ch = c.ch;
    desktop::PanelInjectInput(e);
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.target, nullptr);
    EXPECT_EQ(m.p1, c.p1) << m.code;
    EXPECT_EQ(m.p2, c.p2) << m.code;
  }
  // Esc and F12 stay with the shell.
  for (uint32_t vk : {0x1Bu, 0x7Bu}) {
    desktop::InputEvent e;
    e.kind = InputKind::KeyDown;
    e.key = vk;
    desktop::PanelInjectInput(e);
    EngineMessage m;
    EXPECT_EQ(PortMsgGet(&m, 0), 0) << vk;
  }
}

// The shell's half of a display start-up that fails: the panel window it made for the
// start-up and the screen bitmap go again; a panel window that was there before stays.
class ShellPanelStartupTest : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    dir_.Write("config.ini", kConfig);
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
  }
  void TearDown() override {
    testsupport::g_failNothrowCall = 0;
    PortShutdown();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    PortSurfacesResetForTesting();
    testsupport::PortQueueFixture::TearDown();
  }
  testsupport::TempDir dir_;
};

TEST_F(ShellPanelStartupTest, FailedAllocationLeavesNoPanelWindowOrBitmap) {
  // The display's own allocations; the font service allocates after them.
  testsupport::g_nothrowCalls = 0;
  ASSERT_EQ(PortDisplayInit(nullptr), 1);
  const int allocations = testsupport::g_nothrowCalls;
  ASSERT_EQ(allocations, 11)
      << "the screen bitmap, 3 layers, 3 alpha planes, 2 work surfaces, 2 mark maps";
  PortDisplayTerm();
  desktop::PanelDestroy();

  for (bool panelBefore : {false, true}) {
    for (int fail = 1; fail <= allocations; ++fail) {
      SCOPED_TRACE((panelBefore ? "panel there before, allocation " : "allocation ") +
                   std::to_string(fail));
      if (panelBefore) {
        desktop::PanelOptions options;
        options.width = 40;
        options.height = 30;
        ASSERT_TRUE(desktop::PanelCreate(options));
      }
      testsupport::g_nothrowCalls = 0;
      testsupport::g_failNothrowCall = fail;
      EXPECT_EQ(PortStartup(nullptr), 0);
      testsupport::g_failNothrowCall = 0;
      EXPECT_EQ(PortGetLastError(), PORT_ERR_DISPLAY);
      EXPECT_EQ(desktop::PanelExists(), panelBefore);
      EXPECT_EQ(ShellGetScreenBitmap(), nullptr);
      EXPECT_EQ(PortSurfaceGet(0), nullptr);
      EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_A), nullptr);
#if GUI_ASAN
      EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
      desktop::PanelDestroy();
    }
  }

  ASSERT_EQ(PortStartup(nullptr), 1);
  EXPECT_TRUE(desktop::PanelExists());
  EXPECT_NE(ShellGetScreenBitmap(), nullptr);
}

}  // namespace
