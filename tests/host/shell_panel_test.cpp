// The shell's panel window as the port uses it: the blit of composed rectangles and
// the pump that runs inside the engine's paint pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/sanitizer.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/port/port.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "tests/support/failing_new.h"
#include "tests/support/port_fixture.h"
#include "tests/support/support.h"

#if GUI_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Settings every fixture in this file writes into its temporary program folder: a 40 x 30 screen
// of 16-bit RGB565 pixels, with CRLF line ends.
constexpr char kConfig[] =
    "[SCREEN]\r\nWIDTH=40\r\nHEIGHT=30\r\n[COLOR]\r\nRGBCOLOR=RGB565\r\n";

// The window's pixel at (x, y) as 0xRRGGBB.
uint32_t Shown(int32_t x, int32_t y) {
  // PanelPixels copies the whole window as packed 3-byte RGB rows of width w, so each call reads
  // every pixel; a point outside reports a failure and returns a sentinel instead of reading past
  // the copy.
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb = desktop::PanelPixels(&w, &h);
  if (x < 0 || y < 0 || x >= w || y >= h) {
    ADD_FAILURE() << "(" << x << "," << y << ") outside the " << w << "x" << h << " window";
    return 0xDEADu;
  }
  // Row-major offset computed in size_t: for (39, 29) in a 40-wide window it is (29 * 40 + 39) * 3
  // = 3597, the first byte of the last pixel.
  const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) +
                                   static_cast<size_t>(x)) * 3;
  // The bytes are red, green, blue in that order, so the first lands in bits 16 to 23.
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

// Starts the port on the 40 x 30 screen with the shell's hooks in place and gives each test layer
// 0 plus a draw target aimed at it; TearDown undoes each step so the next test finds no panel, no
// program folder and the default screen settings.
class ShellPanelTest : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    // The file is written and the folder set before the screen settings are reset and the port
    // starts, so both see this folder's 40 x 30 RGB565 settings.
    dir_.Write("config.ini", kConfig);
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    // Registered before PortStartup, whose display start-up then makes the panel window through
    // the shell.
    ShellRegisterPortHooks();
    // PortStartup returns 1 on success and 0 on failure, as the start-up test below relies on.
    ASSERT_EQ(PortStartup(nullptr), 1);
    layer0_ = PortSurfaceGet(0);
    ASSERT_NE(layer0_, nullptr);
    dc_.targetSurface = layer0_;
    // Only word 1 is set, to the apply flag; every other word keeps LayerConfig's default.
    LayerConfig c;
    c.word[1] = LAYER_FLAG_APPLY;
    layer0_->ops.SetConfig(&dc_, layer0_, &c);
  }
  void TearDown() override {
    // The port shuts down while its hooks are still registered; the panel window is destroyed
    // separately because shutdown alone is not relied on to remove it.
    PortShutdown();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    // Empties the port's surface table so PortSurfaceGet starts from nothing in the next test.
    PortSurfacesResetForTesting();
    testsupport::PortQueueFixture::TearDown();
  }
  testsupport::TempDir dir_;
  Surface* layer0_ = nullptr;
  DrawTarget dc_;
};

TEST_F(ShellPanelTest, FlushShowsTheLayerGrownByFivePixelsAndClipped) {
  // Before any zoom or scroll the window is exactly the configured screen size.
  int32_t w = 0, h = 0;
  desktop::PanelPixels(&w, &h);
  ASSERT_EQ(w, 40);
  ASSERT_EQ(h, 30);
  // Nothing reaches the window before the display has drawn.
  layer0_->ops.Flush(&dc_, 0, 0, 40, 30);
  EXPECT_EQ(PortDisplayDrawn(), 0);

  // 0xF800 sets all five red bits of RGB565 and none of the others; after this fill the flush
  // counts as drawing, so the whole window turns red.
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
      // Each row starts at y * stride, which skips any padding at row ends; each pixel takes 2
      // bytes, and 0x001F is full blue.
      PortPixelWrite(bmp->pixels + static_cast<size_t>(y) * bmp->stride + static_cast<size_t>(x) * 2,
                     16, 0x001F);
    }
  }
  // The rectangle covers x and y 10..11; grown by five it covers 5..16 on both axes, so 4 and 17
  // must still be red.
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
  // The coordinates are streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(Shown(c.x, c.y), c.rgb) << c.x << "," << c.y;

  // The rectangle 38..39 x 28..29 grows to 33..44 x 23..34 and is clipped to the 40 x 30 bitmap,
  // leaving 33..39 x 23..29; column 32 stays red.
  ShellBlitToWindow(38, 28, 2, 2);
  EXPECT_EQ(Shown(39, 29), 0x0000FFu);
  EXPECT_EQ(Shown(33, 23), 0x0000FFu);
  EXPECT_EQ(Shown(32, 23), 0xFF0000u);
}

// Queues, in order, a pointer press, a window callback, a quit request and a key press, then runs
// a paint pass. The pump inside the flush turns only the two inputs into engine messages; the
// callback and the quit wait for the main loop.
TEST_F(ShellPanelTest, PaintPassTurnsOnlyInputIntoMessagesAndKeepsTheRestForTheMainLoop) {
  bool menuRan = false;
  desktop::InputEvent down;
  down.kind = desktop::InputKind::PointerDown;
  down.x = 7;
  down.y = 9;
  desktop::PanelInjectInput(down);
  // menuRan records when the callback finally runs, which tells which pump ran it.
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
  // The quit is pending on the desktop side but has not yet been posted to the engine queue as
  // MSG_QUIT.
  EXPECT_TRUE(desktop::IsQuitPending());
  EXPECT_EQ(PortMsgIsQueued(MSG_QUIT), 0);
  // Exactly the two input messages sit in the queue at this point.
  EXPECT_EQ(PortQueuePendingCount(), 2);

  // The main loop takes the input first, then its own pump runs the rest and the quit.
  EngineMessage m;
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_POINTER_DOWN);
  // p2 packs the point as y << 16 | x: (7, 9) gives 9 * 65536 + 7 = 589831.
  EXPECT_EQ(m.p2, (uintptr_t{9} << 16) | 7u);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.code, MSG_KEY_DOWN);
  EXPECT_EQ(m.p1, uintptr_t{'A'});
  // The callback has run by the time the second message is taken, so the fetches on the main loop
  // pumped the remaining window work.
  EXPECT_TRUE(menuRan);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  // The quit is posted last, after both inputs.
  EXPECT_EQ(m.code, MSG_QUIT);
}

// Each window input kind becomes one engine message with no target, and pointer points use the
// same y << 16 | x packing as above.
TEST_F(ShellPanelTest, WindowInputBecomesEngineMessages) {
  using desktop::InputKind;
  struct Case {
    InputKind kind;
    uint32_t buttons, key;
    char16_t ch;
    uint32_t keyData;
    uint32_t code;
    uintptr_t p1, p2;
  } cases[] = {
      {InputKind::PointerMove, 1, 0, 0, 0, MSG_POINTER_MOVE, 1, (uintptr_t{3} << 16) | 2},
      {InputKind::PointerMove, 7, 0, 0, 0, MSG_POINTER_MOVE, 3, (uintptr_t{3} << 16) | 2},
      {InputKind::PointerUp, 0, 0, 0, 0, MSG_POINTER_UP, 0, (uintptr_t{3} << 16) | 2},
      {InputKind::RightDown, 0, 0, 0, 0, MSG_POINTER_RIGHT_DOWN, 0, (uintptr_t{3} << 16) | 2},
      {InputKind::RightUp, 0, 0, 0, 0, MSG_POINTER_RIGHT_UP, 0, (uintptr_t{3} << 16) | 2},
      // A key carries only its code; a character also its message's key data.
      {InputKind::KeyUp, 0, 0x25, 0, 0xC14B0001, MSG_KEY_UP, 0x25, 0},
      {InputKind::Char, 0, 0, u'\u30a2', 0x00100001, MSG_CHAR, 0x30a2, 0x00100001},
  };
  // Moves count only while the left button is down: the cases start with it down.
  desktop::InputEvent press;
  press.kind = InputKind::PointerDown;
  press.x = 2;
  press.y = 3;
  desktop::PanelInjectInput(press);
  EngineMessage pressed;
  // The press is taken off the queue first, so each fetch in the loop reads only the message its
  // own case made.
  ASSERT_EQ(PortMsgGet(&pressed, 0), 1);
  EXPECT_EQ(pressed.code, MSG_POINTER_DOWN);
  // Every event is made at (2, 3), so each expected pointer p2 is 3 << 16 | 2 = 196610.
  for (const auto& c : cases) {
    desktop::InputEvent e;
    e.kind = c.kind;
    e.x = 2;
    e.y = 3;
    e.buttons = c.buttons;
    e.key = c.key;
    e.ch = c.ch;
    e.keyData = c.keyData;
    desktop::PanelInjectInput(e);
    EngineMessage m;
    // One message per injected event, fetched at once, so a stray extra message would show up in
    // the next case's fetch.
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.target, nullptr);
    EXPECT_EQ(m.p1, c.p1) << m.code;
    EXPECT_EQ(m.p2, c.p2) << m.code;
  }
  // Esc and F12 close the panel instead: EscAndF12CloseThePanelAndNeverReachTheEngine.
}

// The shell's half of a display start-up that fails: the panel window it made for the
// start-up and the screen bitmap go again; a panel window that was there before stays.
class ShellPanelStartupTest : public testsupport::PortQueueFixture {
 protected:
  // Same preparation as ShellPanelTest, but the port is not started, so each test runs PortStartup
  // itself under chosen allocation failures.
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    dir_.Write("config.ini", kConfig);
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
  }
  void TearDown() override {
    // The failure trigger goes back to 0, the value this file keeps between failing calls, so
    // teardown and later tests allocate normally.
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
  // Counts the nothrow allocations of one successful display start-up, from zero.
  ASSERT_EQ(PortDisplayInit(nullptr), 1);
  const int allocations = testsupport::g_nothrowCalls;
  // The count is the bound of the loop below, so a change in the display's allocations stops the
  // test here first.
  ASSERT_EQ(allocations, 11)
      << "the screen bitmap, 3 layers, 3 alpha planes, 2 work surfaces, 2 mark maps";
  // The measuring start-up and the panel it made are removed, so the loop begins with no display
  // and no panel.
  PortDisplayTerm();
  desktop::PanelDestroy();

  // Each of the 11 allocations is failed in turn, first with no panel and then with one the test
  // made, for 22 failed start-ups.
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
      // The counter restarts for each run, so fail = k makes the k-th allocation of this start-up
      // fail.
      testsupport::g_nothrowCalls = 0;
      testsupport::g_failNothrowCall = fail;
      EXPECT_EQ(PortStartup(nullptr), 0);
      testsupport::g_failNothrowCall = 0;
      EXPECT_EQ(PortGetLastError(), PORT_ERR_DISPLAY);
      // Whether a panel exists after the failure matches whether one existed before: a failed
      // start-up removes only a panel it created itself.
      EXPECT_EQ(desktop::PanelExists(), panelBefore);
      EXPECT_EQ(ShellGetScreenBitmap(), nullptr);
      EXPECT_EQ(PortSurfaceGet(0), nullptr);
      EXPECT_EQ(PortSurfaceGet(SURFACE_WORK_A), nullptr);
#if GUI_ASAN
      // Under AddressSanitizer, the recoverable leak check returns nonzero when leaked blocks are
      // found, so each failed start-up must have freed what it had allocated.
      EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
      // Removes the panel the test made, so the next run starts from its own state.
      desktop::PanelDestroy();
    }
  }

  // After all the failures an ordinary start-up still succeeds, so no failed run leaves state
  // behind that blocks the next.
  ASSERT_EQ(PortStartup(nullptr), 1);
  EXPECT_TRUE(desktop::PanelExists());
  EXPECT_NE(ShellGetScreenBitmap(), nullptr);
}

}  // namespace

// ---- Zoom, scrolling, coordinates and input on an 800 x 480 screen -------------------

constexpr char kScreen800[] =
    "[SCREEN]\r\nWIDTH=800\r\nHEIGHT=480\r\n[COLOR]\r\nRGBCOLOR=RGB565\r\n";

using desktop::InputEvent;
using desktop::InputKind;
using desktop::ScrollAxis;

// Starts the port on an 800 x 480 RGB565 screen. Scroll and Resize pump all window messages after
// injecting, so the shell has handled the event before the test reads its view or bars.
class ShellPanelViewTest : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    testsupport::PortQueueFixture::SetUp();
    dir_.Write("config.ini", kScreen800);
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
    ASSERT_EQ(PortStartup(nullptr), 1);
  }
  void TearDown() override {
    // Timers are switched back on and the headless desktop size restored before the next test,
    // because tests here turn timers off and shrink the desktop.
    ShellSetEngineTimersEnabled(1);
    PortShutdown();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetProgramDir("");
    desktop::SetHeadlessDesktopSize(3840, 2160);
    ShellResetScreenConfig();
    PortSurfacesResetForTesting();
    testsupport::PortQueueFixture::TearDown();
  }

  // Only kind, point and buttons are set; every other field keeps the InputEvent default.
  static void Inject(InputKind kind, int32_t x = 0, int32_t y = 0, uint32_t buttons = 0) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.buttons = buttons;
    desktop::PanelInjectInput(e);
  }
  static void Touch(uint32_t flags, int32_t x, int32_t y) {
    InputEvent e;
    e.kind = InputKind::Touch;
    e.touchFlags = flags;
    e.x = x;
    e.y = y;
    desktop::PanelInjectInput(e);
  }
  // Thumb requests carry their position in the upper 16 bits of request, as the tests below build
  // them.
  static void Scroll(ScrollAxis axis, uint32_t request) {
    InputEvent e;
    e.kind = InputKind::Scroll;
    e.axis = axis;
    e.request = request;
    desktop::PanelInjectInput(e);
    desktop::PumpMessages(desktop::PumpMode::All);
  }
  static void Resize(int32_t w, int32_t h) {
    InputEvent e;
    e.kind = InputKind::Resize;
    e.width = w;
    e.height = h;
    desktop::PanelInjectInput(e);
    desktop::PumpMessages(desktop::PumpMode::All);
  }
  // Every engine message the window's input has made so far.
  static std::vector<EngineMessage> Drain() {
    std::vector<EngineMessage> out;
    EngineMessage m;
    // The drain is repeated eight times so messages produced while fetching are still collected.
    for (int round = 0; round < 8; ++round) {
      while (PortMsgGet(&m, 0) == 1) out.push_back(m);
    }
    return out;
  }
  static uintptr_t Packed(int32_t x, int32_t y) {
    // Each coordinate is cut to 16 bits, so negative points become two's complement halves: (-15,
    // -5) packs as 0xFFFB << 16 | 0xFFF1.
    return static_cast<uint16_t>(x) | (uintptr_t{static_cast<uint16_t>(y)} << 16);
  }
  // A bitmap whose every pixel differs from its neighbours (RGB565).
  static uint16_t PatternAt(int32_t x, int32_t y) {
    // Worked value: for (100, 100), 700 + 1300 = 2000, and 100 << 11 cut to 16 bits is 8192, so
    // the pixel is 2000 ^ 8192 = 10192.
    return static_cast<uint16_t>((x * 7 + y * 13) & 0xFFFF) ^ static_cast<uint16_t>(y << 11);
  }
  static void FillPattern() {
    // Called only after a successful start-up, when the screen bitmap exists.
    const ScreenBitmap* bmp = ShellGetScreenBitmap();
    ASSERT_NE(bmp, nullptr);
    for (int32_t y = 0; y < bmp->height; ++y) {
      for (int32_t x = 0; x < bmp->width; ++x) {
        PortPixelWrite(bmp->pixels + static_cast<size_t>(y) * bmp->stride +
                           static_cast<size_t>(x) * 2,
                       16, PatternAt(x, y));
      }
    }
  }
  // The RGB a 565 pixel shows as, by the port's channel expansion.
  static uint32_t Rgb565(uint16_t v) {
    uint32_t rgb = 0;
    // For each RGB565 field mask, PortMaskInfo gives its shift, low bit and fill, and
    // PortChannelExpand widens that field to 8 bits; red, green and blue are shifted in that
    // order, so expected colours match the port's own expansion.
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) {
      const ChannelInfo c = PortMaskInfo(mask);
      rgb = rgb << 8 | PortChannelExpand(v, mask, c.shift, c.lowBit, c.fill);
    }
    return rgb;
  }

  testsupport::TempDir dir_;
};

TEST_F(ShellPanelViewTest, WindowStartsAsTheZoomedScreenWithinTheDesktop) {
  int32_t w = 0, h = 0;
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  // The minimum window size is the screen at 100 %.
  desktop::PanelMinimumSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(ShellGetZoom(), 100);
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Horizontal).shown);
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Vertical).shown);

  // SCALE sizes the window; a desktop too small for it limits it.
  PortShutdown();
  desktop::PanelDestroy();
  // With SCALE=200 the window asks for 1600 x 960; on a 1000 x 3000 desktop the width is limited
  // to 1000 and the height of 960 fits.
  dir_.Write("config.ini", "[SCREEN]\r\nWIDTH=800\r\nHEIGHT=480\r\nSCALE=200\r\n");
  desktop::SetHeadlessDesktopSize(1000, 3000);
  ASSERT_EQ(PortStartup(nullptr), 1);
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 960);
  desktop::PanelMinimumSize(&w, &h);
  EXPECT_EQ(w, 800) << "the minimum is the unzoomed screen";
  EXPECT_EQ(h, 480);
  EXPECT_EQ(ShellGetZoom(), 100) << "the display's zoom is WPXMenu.ini's, not SCALE";
}

// At 200 % the zoomed screen is 1600 x 960 inside an 800 x 480 window, so both bars show with max
// set to the zoomed size minus 1 and page set to the window size.
TEST_F(ShellPanelViewTest, ZoomTwoHundredShowsBothBarsAndPagingEndsAtZoomedLessPage) {
  ShellApplyZoom(200);
  const desktop::ScrollBarState h = desktop::PanelGetScrollBar(ScrollAxis::Horizontal);
  const desktop::ScrollBarState v = desktop::PanelGetScrollBar(ScrollAxis::Vertical);
  ASSERT_TRUE(h.shown);
  ASSERT_TRUE(v.shown);
  EXPECT_EQ(h.max, 1599);
  EXPECT_EQ(h.page, 800);
  EXPECT_EQ(v.max, 959);
  EXPECT_EQ(v.page, 480);

  // Expected offsets after each request: offsets clamp between 0 and the zoomed size minus the
  // page; the thumb position request carrying 5 leaves 799, the thumb track carrying 123 moves to
  // 123, and request 7 changes nothing.
  struct Step {
    ScrollAxis axis;
    uint32_t request;
    int32_t offset;
  } steps[] = {
      {ScrollAxis::Horizontal, desktop::SCROLL_PAGE_DOWN, 800},
      {ScrollAxis::Horizontal, desktop::SCROLL_PAGE_DOWN, 800},  // the end: 1600 - 800
      {ScrollAxis::Horizontal, desktop::SCROLL_LINE_DOWN, 800},  // not past it
      {ScrollAxis::Horizontal, desktop::SCROLL_LINE_UP, 799},
      {ScrollAxis::Horizontal, desktop::SCROLL_THUMB_POSITION | (5u << 16), 799},
      {ScrollAxis::Horizontal, desktop::SCROLL_THUMB_TRACK | (123u << 16), 123},
      {ScrollAxis::Horizontal, 7u, 123},
      {ScrollAxis::Horizontal, desktop::SCROLL_PAGE_UP, 0},
      {ScrollAxis::Horizontal, desktop::SCROLL_LINE_UP, 0},
      {ScrollAxis::Vertical, desktop::SCROLL_PAGE_DOWN, 480},
      {ScrollAxis::Vertical, desktop::SCROLL_PAGE_DOWN, 480},  // 960 - 480
      {ScrollAxis::Vertical, desktop::SCROLL_LINE_DOWN, 480},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(static_cast<int>(s.axis)) + " request " +
                 std::to_string(s.request));
    Scroll(s.axis, s.request);
    const ShellView view = ShellGetView();
    EXPECT_EQ(s.axis == ScrollAxis::Horizontal ? view.offsetX : view.offsetY, s.offset);
    // The bar's position follows the view offset after every step.
    EXPECT_EQ(desktop::PanelGetScrollBar(s.axis).pos, s.offset);
  }

  // A larger window: the bars go, their offsets stay (the view stays shifted).
  Resize(1700, 1000);
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Horizontal).shown);
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Vertical).shown);
  EXPECT_EQ(ShellGetView().offsetY, 480);
  // Back to a small one: the bars return and the offsets fit their new pages.
  Resize(1000, 700);
  EXPECT_TRUE(desktop::PanelGetScrollBar(ScrollAxis::Horizontal).shown);
  EXPECT_EQ(desktop::PanelGetScrollBar(ScrollAxis::Horizontal).page, 1000);
  EXPECT_EQ(ShellGetView().offsetY, 260);  // 960 - 700
  Resize(0, 0);  // minimised
  // A 0 x 0 client area hides both bars.
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Horizontal).shown);
  EXPECT_FALSE(desktop::PanelGetScrollBar(ScrollAxis::Vertical).shown);
}

// A window point maps to the panel as (window + offset) * 100 / zoom with C++ truncation: at 200 %
// with offsets 100 and 50, (10, 20) gives 110 / 2 = 55 and 70 / 2 = 35, and at 33 %, 263 gives
// 26300 / 33 = 796.
TEST_F(ShellPanelViewTest, WindowPointsBecomePanelPoints) {
  struct Case {
    int32_t zoom;
    uint32_t scrollX, scrollY;  // thumb positions
    int32_t wx, wy, px, py;
  } cases[] = {
      {100, 0, 0, 10, 20, 10, 20},
      {200, 100, 50, 10, 20, 55, 35},
      {200, 100, 50, 0, 0, 50, 25},
      {200, 100, 50, -300, -200, -100, -75},  // captured, left of and above the panel
      {200, 0, 0, -3, -3, -1, -1},            // truncated toward zero, not down
      {200, 0, 0, 1599, 959, 799, 479},
      {33, 0, 0, 10, 10, 30, 30},
      {33, 0, 0, 263, 157, 796, 475},
      {33, 0, 0, -5, -7, -15, -21},
      {800, 0, 0, 7, 15, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zoom) + "% (" + std::to_string(c.wx) + "," +
                 std::to_string(c.wy) + ")");
    // Each case first returns to 100 % and pages both axes back to 0, so the zoom starts from no
    // offset.
    ShellApplyZoom(100);
    Scroll(ScrollAxis::Horizontal, desktop::SCROLL_PAGE_UP);  // offsets back to 0
    Scroll(ScrollAxis::Vertical, desktop::SCROLL_PAGE_UP);
    ShellApplyZoom(c.zoom);
    // A thumb track request sets the offset to exactly the position it carries.
    if (c.scrollX != 0) Scroll(ScrollAxis::Horizontal, desktop::SCROLL_THUMB_TRACK | c.scrollX << 16);
    if (c.scrollY != 0) Scroll(ScrollAxis::Vertical, desktop::SCROLL_THUMB_TRACK | c.scrollY << 16);
    EXPECT_EQ(ShellWindowToPanelXY(c.wx, c.wy), Packed(c.px, c.py));
    // The packed form uses the same 16-bit halves, so negative window points travel as two's
    // complement.
    EXPECT_EQ(ShellWindowToPanelPoint(static_cast<uint32_t>(Packed(c.wx, c.wy))),
              Packed(c.px, c.py));
    // Only left, top and bottom are checked after the conversion.
    ShellRect r{c.wx, c.wy, c.wx + 1, c.wy};
    ShellWindowToPanelRect(&r);
    EXPECT_EQ(r.left, c.px);
    EXPECT_EQ(r.top, c.py);
    EXPECT_EQ(r.bottom, c.py);
  }
}

TEST_F(ShellPanelViewTest, DragLeavingTheWindowKeepsSendingMovesWithNegativePoints) {
  ShellApplyZoom(200);
  // At 200 %, (40, 40) maps to (20, 20).
  Inject(InputKind::PointerMove, 40, 40, 0);  // no button: not sent
  Inject(InputKind::PointerDown, 40, 40);
  Inject(InputKind::PointerMove, -30, -10, 1);
  // -31 / 2 truncates to -15 and 900 / 2 gives 450; button bits 7 arrive as 3.
  Inject(InputKind::PointerMove, -31, 900, 7);
  Inject(InputKind::PointerUp, -40, -50);
  // After the release, a move with no button makes no message, so four messages in all.
  Inject(InputKind::PointerMove, -40, -50, 0);
  const std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].code, MSG_POINTER_DOWN);
  EXPECT_EQ(got[0].p2, Packed(20, 20));
  EXPECT_EQ(got[1].code, MSG_POINTER_MOVE);
  EXPECT_EQ(got[1].p1, 1u);
  EXPECT_EQ(got[1].p2, Packed(-15, -5));
  EXPECT_EQ(got[2].p1, 3u);  // the button bits masked with 3
  EXPECT_EQ(got[2].p2, Packed(-15, 450));
  EXPECT_EQ(got[3].code, MSG_POINTER_UP);
  EXPECT_EQ(got[3].p2, Packed(-20, -25));
  for (const EngineMessage& m : got) EXPECT_EQ(m.target, nullptr);
}

TEST_F(ShellPanelViewTest, TouchWithItsSynthesisedMouseMakesOnePress) {
  // The flag values are used as they stand: four messages come out in all, one press, one move and
  // one release for the touch, then the later real click; the paired mouse events, the right press
  // and the 0x15 touch add none.
  Touch(0x1A, 10, 10);
  Inject(InputKind::PointerDown, 10, 10);  // what the system makes of the touch
  Touch(0x19, 12, 11);
  Inject(InputKind::PointerMove, 12, 11, 1);
  Touch(0x15, 12, 11);  // another combination: nothing
  Touch(0x14, 13, 11);
  Inject(InputKind::RightDown, 13, 11);
  Inject(InputKind::PointerUp, 13, 11);  // ignored, ends the touch
  Inject(InputKind::PointerDown, 50, 60);  // a real click again
  const std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].code, MSG_POINTER_DOWN);
  EXPECT_EQ(got[0].p2, Packed(10, 10));
  EXPECT_EQ(got[1].code, MSG_POINTER_MOVE);
  EXPECT_EQ(got[1].p1, 1u);
  EXPECT_EQ(got[1].p2, Packed(12, 11));
  EXPECT_EQ(got[2].code, MSG_POINTER_UP);
  EXPECT_EQ(got[2].p2, Packed(13, 11));
  EXPECT_EQ(got[3].code, MSG_POINTER_DOWN);
  EXPECT_EQ(got[3].p2, Packed(50, 60));
}

TEST_F(ShellPanelViewTest, EscAndF12CloseThePanelLoggedAndNeverReachTheEngine) {
  // Both a key down and a key up are injected; the drained messages start with MSG_QUIT and hold
  // no key message, and the panel remains.
  for (uint32_t vk : {0x1Bu, 0x7Bu}) {
    SCOPED_TRACE(vk);
    InputEvent down;
    down.kind = InputKind::KeyDown;
    down.key = vk;
    desktop::PanelInjectInput(down);
    InputEvent up = down;
    up.kind = InputKind::KeyUp;
    desktop::PanelInjectInput(up);
    const std::vector<EngineMessage> got = Drain();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].code, MSG_QUIT);
    EXPECT_EQ(got[0].target, nullptr);
    EXPECT_EQ(got[0].p1, 0u);
    for (const EngineMessage& m : got) {
      EXPECT_NE(m.code, MSG_KEY_DOWN);
      EXPECT_NE(m.code, MSG_KEY_UP);
    }
    EXPECT_TRUE(desktop::PanelExists()) << "the picture stays for the exit";
    // The quit is logged once, naming the key.
    EXPECT_EQ(log_.CountContaining(vk == 0x1Bu ? "Escape pressed" : "F12 pressed"), 1u);
  }
}

TEST_F(ShellPanelViewTest, CharactersAreUtf16UnitsWithoutControlCodes) {
  // Only the values 31, 127, 0 and 13 are dropped from this set; 0x80 and 0x9F pass through like
  // printable characters.
  const char16_t sent[] = {31, u'a', 127, 0xE9, 0x80, 0x9F, 0xFC, 0x30A2, 0, 13};
  for (char16_t c : sent) {
    InputEvent e;
    e.kind = InputKind::Char;
    e.ch = c;
    desktop::PanelInjectInput(e);
  }
  std::vector<uintptr_t> codes;
  for (const EngineMessage& m : Drain()) {
    EXPECT_EQ(m.code, MSG_CHAR);
    codes.push_back(m.p1);
  }
  EXPECT_EQ(codes, (std::vector<uintptr_t>{u'a', 0xE9, 0x80, 0x9F, 0xFC, 0x30A2}));
}

// Codes at or above 0x400 are posted as code - 0x400 with both parameters and return 1; 0x3FF is
// refused. Offset 4 shows the first parameter alone can decide: refused with 1, posted with 0.
TEST_F(ShellPanelViewTest, UserMessagesRefuseCodesWhoseFirstParameterIsAnAddress) {
  struct Case {
    uint32_t message;
    uintptr_t p1;
    int posted;
  } cases[] = {
      {0x400 + 0x1950, 7, 1},  {0x400 + 0x1002, 0, 0}, {0x400 + 0x1103, 0, 0},
      {0x400 + 0x1300, 0, 0},  {0x400 + 0x1301, 5, 0}, {0x400 + 0x1302, 0, 0},
      {0x400 + 0x1303, 3, 1},  {0x400 + 0x1900, 0, 0}, {0x400 + 0x1901, 0, 0},
      {0x400 + 0x1902, 0, 0},  {0x400 + 0x18FF, 2, 1}, {0x400 + 4, 1, 0},
      {0x400 + 4, 0, 1},       {0x3FF, 0, 0},          {0x400, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ShellPostUserMessage(c.message, c.p1, 0xABCD), c.posted);
    EngineMessage m;
    if (c.posted == 1) {
      ASSERT_EQ(PortMsgGet(&m, 0), 1);
      EXPECT_EQ(m.code, c.message - 0x400);
      EXPECT_EQ(m.target, nullptr);
      EXPECT_EQ(m.p1, c.p1);
      EXPECT_EQ(m.p2, 0xABCDu);
    } else {
      // A refused message leaves the queue empty.
      EXPECT_EQ(PortMsgGet(&m, 0), 0);
    }
  }
}

TEST_F(ShellPanelViewTest, TickDrivesEngineTimersWhileEnabled) {
  // The owner pointer is made from the number 64 and serves only as the timer's identity, together
  // with id 7 and interval 10.
  GuiObject* const target = reinterpret_cast<GuiObject*>(uintptr_t{64});
  ASSERT_EQ(PortTimerStart(target, 7, 10), 1);
  EXPECT_EQ(ShellGetEngineTimersEnabled(), 1);
  // One interval of clock time gives exactly one MSG_TIMER.
  desktop::ClockAdvance(10);
  std::vector<EngineMessage> got = Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, MSG_TIMER);

  ShellSetEngineTimersEnabled(0);  // a menu or dialog holds the thread
  // While engine timers are disabled, even five intervals produce no message.
  desktop::ClockAdvance(50);
  EXPECT_TRUE(Drain().empty());
  ShellSetEngineTimersEnabled(1);
  desktop::ClockAdvance(10);
  got = Drain();
  // Once re-enabled at least one timer message arrives; the test does not fix their count.
  ASSERT_FALSE(got.empty());
  for (const EngineMessage& m : got) EXPECT_EQ(m.code, MSG_TIMER);
  PortTimerStop(target, 7);
}

// Blits do nothing until the display has drawn, while a Paint event copies its area from the
// bitmap regardless: the paint covers 90..109 x 95..104, which includes (100, 100).
TEST_F(ShellPanelViewTest, NothingIsShownBeforeTheFirstDrawingButAPaintShowsTheBitmap) {
  ASSERT_EQ(PortDisplayDrawn(), 0);
  FillPattern();
  ShellBlitToWindow(0, 0, 800, 480);
  EXPECT_EQ(Shown(100, 100), 0u) << "a blit before the first drawing";
  InputEvent paint;
  paint.kind = InputKind::Paint;
  paint.x = 90;
  paint.y = 95;
  paint.width = 20;
  paint.height = 10;
  desktop::PanelInjectInput(paint);
  desktop::PumpMessages(desktop::PumpMode::All);
  EXPECT_EQ(Shown(100, 100), Rgb565(PatternAt(100, 100)));
  EXPECT_EQ(PortDisplayDrawn(), 0) << "a paint request does not count as drawing";
  ShellBlitToWindow(300, 300, 2, 2);
  // After the paint the display still counts as not drawn, so this later blit is still held back.
  EXPECT_EQ(Shown(300, 300), 0u);
}

TEST_F(ShellPanelViewTest, BlitScalesByTheZoomToTheNearestPixel) {
  FillPattern();
  // Marks the display as drawn so every blit in this test reaches the window.
  PortDisplaySetDrawn();
  struct Case {
    int32_t zoom;
    uint32_t scrollX, scrollY;
  } cases[] = {{100, 0, 0}, {200, 0, 0}, {200, 333, 77}, {33, 0, 0}, {150, 10, 0}, {800, 900, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    ShellApplyZoom(c.zoom);
    if (c.scrollX != 0) Scroll(ScrollAxis::Horizontal, desktop::SCROLL_THUMB_TRACK | c.scrollX << 16);
    if (c.scrollY != 0) Scroll(ScrollAxis::Vertical, desktop::SCROLL_THUMB_TRACK | c.scrollY << 16);
    const ShellView view = ShellGetView();
    // Clear the window, then one blit of the whole bitmap.
    int32_t w = 0, h = 0;
    size_t stride = 0;
    uint8_t* buffer = desktop::PanelBuffer(&w, &h, &stride);
    ASSERT_NE(buffer, nullptr);
    // The window is cleared first, so black beyond the zoomed screen must come from the blit, not
    // from the previous case.
    memset(buffer, 0, stride * static_cast<size_t>(h));
    ShellBlitToWindow(0, 0, 800, 480);
    const std::vector<uint8_t> shown = desktop::PanelPixels(&w, &h);
    auto at = [&](int32_t x, int32_t y) {
      const uint8_t* p = shown.data() + (static_cast<size_t>(y) * static_cast<size_t>(w) +
                                         static_cast<size_t>(x)) * 3;
      return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    int bad = 0;
    // Stops after five wrong pixels to keep the failure output short.
    for (int32_t wy = 0; wy < h && bad < 5; ++wy) {
      for (int32_t wx = 0; wx < w && bad < 5; ++wx) {
        const int32_t zx = wx + view.offsetX;
        const int32_t zy = wy + view.offsetY;
        uint32_t want = 0;  // outside the zoomed screen: black
        if (zx < view.zoomedWidth && zy < view.zoomedHeight) {
          // Nearest pixel by truncation: at 150 % with offsetX 10, window x 0 gives zx 10 and
          // bitmap x 1000 / 150 = 6.
          want = Rgb565(PatternAt(zx * 100 / c.zoom, zy * 100 / c.zoom));
        }
        if (at(wx, wy) != want) {
          ++bad;
          ADD_FAILURE() << "window (" << wx << "," << wy << ") " << std::hex << at(wx, wy)
                        << " want " << want;
        }
      }
    }
    // Resets the offsets for the next case.
    Scroll(ScrollAxis::Horizontal, desktop::SCROLL_THUMB_TRACK);
    Scroll(ScrollAxis::Vertical, desktop::SCROLL_THUMB_TRACK);
  }
  // At 200 %, window (2x, 2y) and its three neighbours show bitmap (x, y).
  ShellApplyZoom(200);
  ShellBlitToWindow(0, 0, 800, 480);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{123, 45}, std::pair{399, 239}}) {
    const uint32_t want = Rgb565(PatternAt(x, y));
    EXPECT_EQ(Shown(2 * x, 2 * y), want);
    EXPECT_EQ(Shown(2 * x + 1, 2 * y + 1), want);
  }
}

TEST_F(ShellPanelViewTest, DirtyRectangleReachesTheWindowGrownByFiveScaled) {
  PortDisplaySetDrawn();
  ShellApplyZoom(200);
  FillPattern();
  // The rectangle grows by five to panel 15..28 x 25..36 and doubles at 200 % to window 30..57 x
  // 50..73; nothing else was blitted, so pixels just outside stay black.
  ShellBlitToWindow(20, 30, 4, 2);  // panel 15..28 x 25..36, window 30..57 x 50..73
  EXPECT_EQ(Shown(30, 50), Rgb565(PatternAt(15, 25)));
  EXPECT_EQ(Shown(57, 73), Rgb565(PatternAt(28, 36)));
  EXPECT_EQ(Shown(29, 50), 0u);
  EXPECT_EQ(Shown(58, 73), 0u);
  EXPECT_EQ(Shown(30, 49), 0u);
  EXPECT_EQ(Shown(57, 74), 0u);
}

// The port composes 16- and 24-bit screens.
TEST_F(ShellPanelViewTest, EveryPixelSizeReachesTheWindowInItsColours) {
  struct Case {
    const char* format;
    uint32_t bytes, pixel, rgb;
  } cases[] = {
      {"RGB888", 3, 0x123456, 0x123456},
      {"BGR565", 2, 0x001F, 0xFF0000},
      {"RGB555", 2, 0x03E0, 0x00FF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    PortShutdown();
    desktop::PanelDestroy();
    // This file uses LF line ends, so the settings reader accepts them as well as the CRLF used
    // above.
    dir_.Write("config.ini", std::string("[SCREEN]\nWIDTH=80\nHEIGHT=48\n[COLOR]\nRGBCOLOR=") +
                                 c.format + "\n");
    ASSERT_EQ(PortStartup(nullptr), 1);
    PortDisplaySetDrawn();
    const ScreenBitmap* bmp = ShellGetScreenBitmap();
    ASSERT_NE(bmp, nullptr);
    ASSERT_EQ(bmp->bitsPerPixel, c.bytes * 8);
    for (int32_t x = 0; x < 80; ++x) {  // row 6, little-endian
      uint8_t* at = bmp->pixels + 6u * bmp->stride + static_cast<size_t>(x) * c.bytes;
      // Byte b holds the pixel shifted right by 8 * b, so 0x123456 is written as 0x56, 0x34, 0x12.
      for (uint32_t b = 0; b < c.bytes; ++b) at[b] = static_cast<uint8_t>(c.pixel >> (8 * b));
    }
    for (int32_t zoom : {100, 200, 50}) {
      SCOPED_TRACE(zoom);
      ShellApplyZoom(zoom);
      ShellBlitToWindow(0, 0, 80, 48);
      const int32_t wy = 6 * zoom / 100;
      EXPECT_EQ(Shown(0, wy), c.rgb);
      EXPECT_EQ(Shown(std::min(80 * zoom / 100, 80) - 1, wy), c.rgb);
      // The row above the written one maps to a bitmap row left at zero, so it shows black.
      EXPECT_EQ(Shown(0, wy - 1), 0u);
    }
  }
}
