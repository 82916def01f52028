/*
 * Exercises the desktop window layer in three ways. A headless panel has its pixels, injected
 * input and close requests checked directly. BMP reading and writing are tested against hand-built
 * and spoiled files. The FLTK backend's key and text converters are tested as pure functions, and
 * its real window runs on a private Xvfb server, driven by xdotool and captured with xwd. One pump
 * rule runs through all of it: input events run in a PumpMode::InputOnly pass, while close
 * requests and other posted messages wait for a PumpMode::All pass. Each fixture calls Init before
 * and Shutdown after, so handlers and queued work do not carry over between tests.
 */
#include "desktop/window.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/fltk/fltk_keys.h"
#include "tests/support/support.h"
#include "tests/support/xvfb.h"

namespace {

using desktop::InputEvent;
using desktop::InputKind;
using desktop::MessageKind;
using desktop::PumpMode;
using desktop::PumpResult;
using desktop::WaitResult;

// Fixed start for the virtual clock in the timer case below, so the wait test does not depend on
// the real time.
constexpr uint64_t WALL_START = desktop::WALL_MS_1601_TO_1970 + 1767225600000ull;

// ---- Headless panel ---------------------------------------------------------

class HeadlessPanel : public ::testing::Test {
 protected:
  // Six by four pixels, small enough that every pixel of every clipping case is checked one by
  // one.
  static constexpr int32_t W = 6;
  static constexpr int32_t H = 4;

  void SetUp() override {
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    desktop::PanelOptions o;
    o.width = W;
    o.height = H;
    ASSERT_TRUE(desktop::PanelCreate(o));
  }
  void TearDown() override { desktop::Shutdown(); }

  // Events the input handler received, in the order the pump delivered them.
  std::vector<InputEvent> seen_;
};

// A source whose every pixel names its own position: (100 + sx, 200 + sy, 7), and the
// padding bytes of each row (stride > width x 3) are 0xEE so a copy of them shows.
std::vector<uint8_t> Source(int32_t w, int32_t h, size_t stride) {
  // A zero height or zero stride gives an empty vector, which the caller turns into a null data
  // pointer.
  std::vector<uint8_t> src(stride * static_cast<size_t>(h), 0xEE);
  for (int32_t sy = 0; sy < h; ++sy) {
    for (int32_t sx = 0; sx < w; ++sx) {
      // Address of pixel (sx, sy): rows are stride bytes apart, and pixels are 3 bytes apart
      // within a row.
      uint8_t* p = src.data() + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3u;
      p[0] = static_cast<uint8_t>(100 + sx);
      p[1] = static_cast<uint8_t>(200 + sy);
      p[2] = 7;
    }
  }
  return src;
}

TEST_F(HeadlessPanel, StartsBlackAndUpdatesOnlyTheClippedRectangle) {
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> pixels = desktop::PanelPixels(&w, &h);
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  EXPECT_EQ(pixels, std::vector<uint8_t>(W * H * 3, 0));

  struct Case {
    const char* name;
    int32_t x, y, w, h;
    size_t extraStride;  // bytes of padding after each source row
  };
  // Each case starts from a fresh black panel, so any pixel outside the clipped rectangle must
  // still be zero afterwards. For 'partly outside right and bottom' (x 4, y 2, 5 x 5), only
  // columns 4-5 of rows 2-3 change, and pixel (5, 3) takes source pixel (1, 1), which is (101,
  // 201, 7).
  const Case cases[] = {
      {"inside", 1, 1, 3, 2, 0},
      {"whole panel, padded rows", 0, 0, W, H, 5},
      {"partly outside right and bottom", 4, 2, 5, 5, 0},
      {"negative origin", -2, -1, 4, 3, 2},
      {"covers the panel and more", -1, -1, W + 2, H + 2, 0},
      {"wholly outside right", W, 0, 3, 3, 0},
      {"wholly outside left", -3, 0, 3, 3, 0},
      {"wholly outside below", 0, H, 2, 2, 0},
      {"wholly outside above", 0, -5, 2, 5, 0},
      {"empty width", 1, 1, 0, 2, 0},
      {"negative height", 1, 1, 2, -1, 0},
      {"far away, sums pass INT32_MAX", INT32_MAX - 1, INT32_MAX - 1, 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Destroyed and recreated to get the black panel each case starts from.
    desktop::PanelDestroy();
    desktop::PanelOptions o;
    o.width = W;
    o.height = H;
    ASSERT_TRUE(desktop::PanelCreate(o));

    // A non-positive width or height gives an empty source. 'Empty width' gets stride 0 and
    // 'negative height' gets height 0, so both pass null data and must leave the panel untouched.
    const size_t stride = static_cast<size_t>(c.w > 0 ? c.w : 0) * 3u + c.extraStride;
    const std::vector<uint8_t> src = Source(c.w > 0 ? c.w : 0, c.h > 0 ? c.h : 0, stride);
    desktop::PanelUpdate(c.x, c.y, c.w, c.h, src.empty() ? nullptr : src.data(), stride);
    pixels = desktop::PanelPixels(&w, &h);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(W * H * 3));
    for (int32_t dy = 0; dy < H; ++dy) {
      for (int32_t dx = 0; dx < W; ++dx) {
        const uint8_t* p = pixels.data() + (dy * W + dx) * 3;
        // Source coordinates of this panel pixel, kept in 64 bits so the offsets near INT32_MAX in
        // the last case stay exact.
        const int64_t sx = int64_t{dx} - c.x;
        const int64_t sy = int64_t{dy} - c.y;
        // A pixel changes only where the unclipped rectangle covers it; every other pixel must
        // stay black.
        const bool covered = sx >= 0 && sy >= 0 && sx < c.w && sy < c.h;
        const uint8_t expected[3] = {
            static_cast<uint8_t>(covered ? 100 + sx : 0),
            static_cast<uint8_t>(covered ? 200 + sy : 0),
            static_cast<uint8_t>(covered ? 7 : 0)};
        EXPECT_EQ(memcmp(p, expected, 3), 0) << "pixel (" << dx << "," << dy << ")";
      }
    }
  }
}

TEST_F(HeadlessPanel, RefusesBadUpdatesAndBadPanels) {
  testsupport::LogCapture log;
  const std::vector<uint8_t> src(64, 0xFF);
  // A painter repeats its call every frame: each reason is logged when it starts.
  for (int frame = 0; frame < 3; ++frame) {
    desktop::PanelUpdate(0, 0, 2, 2, src.data(), 5);  // stride below 2 x 3
  }
  // A null pointer with a valid stride is a separate reason, logged once for the two calls.
  desktop::PanelUpdate(0, 0, 2, 2, nullptr, 6);
  desktop::PanelUpdate(0, 0, 2, 2, nullptr, 6);
  EXPECT_EQ(log.CountContaining("PanelUpdate"), 2u);
  // A valid 1 x 1 update ends the run of refusals, so the next bad stride is logged as a new
  // start.
  desktop::PanelUpdate(0, 0, 1, 1, src.data(), 3);
  desktop::PanelUpdate(0, 0, 2, 2, src.data(), 5);  // refused again after a good one
  EXPECT_EQ(log.CountContaining("PanelUpdate"), 3u);
  // Paints pixel (0, 0) black again, undoing the 0xFF written above, so the whole panel should
  // read as zero.
  desktop::PanelUpdate(0, 0, 1, 1, std::vector<uint8_t>(3, 0).data(), 3);
  int32_t w = 0;
  int32_t h = 0;
  EXPECT_EQ(desktop::PanelPixels(&w, &h), std::vector<uint8_t>(W * H * 3, 0));

  desktop::PanelOptions o;
  EXPECT_FALSE(desktop::PanelCreate(o));  // one panel only
  desktop::PanelDestroy();
  EXPECT_FALSE(desktop::PanelExists());
  // Without a panel, PanelPixels returns nothing and reports a 0 x 0 size.
  EXPECT_TRUE(desktop::PanelPixels(&w, &h).empty());
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // Cleared so that only the no-panel messages below are counted.
  log.Clear();
  desktop::PanelUpdate(0, 0, 2, 2, src.data(), 6);  // no panel: logged once, harmless
  desktop::PanelUpdate(0, 0, 2, 2, src.data(), 6);
  EXPECT_EQ(log.CountContaining("no panel"), 1u);

  // Zero, negative and oversized dimensions are each refused, and none of them leaves a panel
  // behind.
  const std::pair<int32_t, int32_t> badSizes[] = {{0, 10}, {10, 0}, {-1, 10}, {100000, 10}};
  for (const auto& [bw, bh] : badSizes) {
    o.width = bw;
    o.height = bh;
    EXPECT_FALSE(desktop::PanelCreate(o)) << bw << "x" << bh;
    EXPECT_FALSE(desktop::PanelExists());
  }
  o.width = 3;
  o.height = 2;
  ASSERT_TRUE(desktop::PanelCreate(o));
  EXPECT_EQ(desktop::PanelPixels(&w, &h), std::vector<uint8_t>(18, 0));  // black again
  EXPECT_EQ(w, 3);
}

TEST_F(HeadlessPanel, InjectedInputRunsOnlyFromThePump) {
  std::string ran;
  desktop::PanelSetInputHandler([&](const InputEvent& e) {
    seen_.push_back(e);
    ran += "i";
  });
  // Replacing the close handler means an injected close does not request quit, which the last
  // check confirms.
  desktop::PanelSetCloseHandler([&] { ran += "c"; });

  InputEvent down;
  down.kind = InputKind::PointerDown;
  down.x = 12;
  down.y = -3;
  down.buttons = 1;
  InputEvent ch;
  ch.kind = InputKind::Char;
  ch.ch = u'\u00E9';
  // Queued in the order close, input, other message, input, so the two passes below show which
  // kinds run when, and in what order.
  desktop::PanelInjectClose();
  desktop::PanelInjectInput(down);
  desktop::PostWindowMessage(MessageKind::Other, [&] { ran += "o"; });
  desktop::PanelInjectInput(ch);
  // Injection only queues; nothing runs until a pump.
  EXPECT_TRUE(seen_.empty());
  // Queued input counts as work, so a zero-timeout wait reports Ready.
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 0), WaitResult::Ready);

  // A paint pass: input runs, the close and the other message wait.
  EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
  EXPECT_EQ(ran, "ii");
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].kind, InputKind::PointerDown);
  EXPECT_EQ(seen_[0].x, 12);
  EXPECT_EQ(seen_[0].y, -3);
  EXPECT_EQ(seen_[0].buttons, 1u);
  EXPECT_EQ(seen_[1].kind, InputKind::Char);
  EXPECT_EQ(seen_[1].ch, u'\u00E9');

  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  // The All pass runs what the InputOnly pass left, in posting order: the close before the other
  // message.
  EXPECT_EQ(ran, "iico");
  EXPECT_FALSE(desktop::IsQuitPending());
}

TEST_F(HeadlessPanel, CloseQuitsByDefaultAndHandlersEndWithShutdown) {
  // The close request is queued, and an InputOnly pump leaves it there, so there is no quit yet.
  desktop::PanelInjectClose();
  EXPECT_EQ(desktop::PumpMessages(PumpMode::InputOnly), PumpResult::Drained);
  EXPECT_FALSE(desktop::IsQuitPending());
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);  // runs the close
  EXPECT_TRUE(desktop::IsQuitPending());
  // With quit pending, the next All pump reports Quit.
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Quit);

  // Handlers hold captures; Shutdown lets go of them, and input queued earlier dies too.
  auto token = std::make_shared<int>(0);
  int calls = 0;
  desktop::PanelSetInputHandler([token, &calls](const InputEvent&) { ++calls; });
  desktop::PanelSetCloseHandler([token, &calls] { ++calls; });
  // Queued but never pumped before Shutdown.
  desktop::PanelInjectInput(InputEvent{});
  desktop::Shutdown();
  EXPECT_EQ(token.use_count(), 1);

  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  desktop::PanelOptions o;
  ASSERT_TRUE(desktop::PanelCreate(o));
  // After a fresh Init the handlers are the defaults, so this input reaches no one and the close
  // requests quit.
  desktop::PanelInjectInput(InputEvent{});
  desktop::PanelInjectClose();
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(desktop::IsQuitPending());  // the default close handler again
}

TEST_F(HeadlessPanel, WindowWorkWaitsForTheMainLoopAndResizingStartsBlack) {
  desktop::PanelSetInputHandler([&](const InputEvent& e) { seen_.push_back(e); });
  int32_t w = 0, h = 0;
  size_t stride = 0;
  // Direct access to the panel's pixels, with rows packed and no padding.
  uint8_t* buffer = desktop::PanelBuffer(&w, &h, &stride);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(w, W);
  EXPECT_EQ(stride, static_cast<size_t>(W) * 3u);
  buffer[0] = 0x77;  // written in place, shown as written
  EXPECT_EQ(desktop::PanelPixels(&w, &h)[0], 0x77);

  InputEvent touch;
  touch.kind = InputKind::Touch;
  // Flag bits and a negative coordinate, checked below to arrive unchanged.
  touch.touchFlags = 0x1A;
  touch.x = -2;
  InputEvent scroll;
  scroll.kind = InputKind::Scroll;
  scroll.axis = desktop::ScrollAxis::Vertical;
  // Low 16 bits hold a request code and high 16 bits a position, as the FLTK scroll test below
  // reads them.
  scroll.request = 5u | (9u << 16);
  InputEvent resize;
  resize.kind = InputKind::Resize;
  resize.width = 9;
  resize.height = 5;
  desktop::PanelInjectInput(scroll);
  desktop::PanelInjectInput(resize);  // sizes the client area at once
  desktop::PanelInjectInput(touch);
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 9);
  EXPECT_EQ(h, 5);
  // The new image is 9 x 5 and all zero, so the 0x77 written earlier is gone.
  EXPECT_EQ(desktop::PanelPixels(&w, &h), std::vector<uint8_t>(9 * 5 * 3, 0));

  // A paint pass runs the touch only; the main loop's pump the rest, in order.
  desktop::PumpMessages(PumpMode::InputOnly);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].kind, InputKind::Touch);
  EXPECT_EQ(seen_[0].touchFlags, 0x1Au);
  EXPECT_EQ(seen_[0].x, -2);
  // Scroll and Resize come out in injection order, and the Resize is followed by a Paint at the
  // new size.
  desktop::PumpMessages(PumpMode::All);
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[1].kind, InputKind::Scroll);
  EXPECT_EQ(seen_[1].axis, desktop::ScrollAxis::Vertical);
  EXPECT_EQ(seen_[1].request, 5u | (9u << 16));
  EXPECT_EQ(seen_[2].kind, InputKind::Resize);
  EXPECT_EQ(seen_[2].width, 9);
  EXPECT_EQ(seen_[2].height, 5);
  EXPECT_EQ(seen_[3].kind, InputKind::Paint);
  EXPECT_EQ(seen_[3].width, 9);
  EXPECT_EQ(seen_[3].height, 5);

  // Minimised: no image, a Resize to 0 x 0 and nothing to paint.
  desktop::PanelSetClientSize(0, 0);
  // A 0 x 0 client area has no image, so PanelBuffer returns null and a zero width.
  EXPECT_EQ(desktop::PanelBuffer(&w, &h, &stride), nullptr);
  EXPECT_EQ(w, 0);
  desktop::PumpMessages(PumpMode::All);
  // Only the Resize arrives; a zero-size area gets no Paint.
  ASSERT_EQ(seen_.size(), 5u);
  EXPECT_EQ(seen_[4].kind, InputKind::Resize);
  EXPECT_EQ(seen_[4].width, 0);

  // Headless bars keep what they are given and take no room.
  desktop::ScrollBarState bar;
  bar.shown = true;
  bar.max = 99;
  bar.page = 10;
  bar.pos = 42;
  desktop::PanelSetClientSize(6, 4);
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Horizontal, bar);
  EXPECT_EQ(desktop::PanelGetScrollBar(desktop::ScrollAxis::Horizontal).pos, 42);
  // The bar that was never set keeps its default hidden state.
  EXPECT_FALSE(desktop::PanelGetScrollBar(desktop::ScrollAxis::Vertical).shown);
  // Even with the horizontal bar shown, the headless client height stays at 4.
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
}

TEST(HeadlessPanelLifecycle, CallsWithoutDesktopOrPanelAreRefused) {
  testsupport::LogCapture log;
  desktop::PanelOptions o;
  // Before Init, no panel can be created and injection is refused, and each refusal logs 'not
  // initialised'.
  EXPECT_FALSE(desktop::PanelCreate(o));
  EXPECT_FALSE(desktop::PanelExists());
  desktop::PanelInjectInput(InputEvent{});
  EXPECT_GE(log.CountContaining("not initialised"), 2u);

  ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
  int calls = 0;
  desktop::PanelSetInputHandler([&](const InputEvent&) { ++calls; });
  log.Clear();
  // After Init but before PanelCreate, input and close are dropped rather than queued, so the pump
  // finds nothing and no quit follows.
  desktop::PanelInjectInput(InputEvent{});  // no panel yet
  desktop::PanelInjectClose();
  EXPECT_EQ(log.CountContaining("no panel"), 2u);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(desktop::IsQuitPending());
  desktop::Shutdown();
}

// ---- BMP files --------------------------------------------------------------

std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
  // Byte i holds i x 37 + 11 modulo 256, so neighbouring bytes and rows differ and a misplaced or
  // swapped byte shows up in the comparison.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u);
  for (size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<uint8_t>(i * 37u + 11u);
  }
  return rgb;
}

// Builds a byte string from ints, so the expected file can be spelled out byte by byte.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) {
    s.push_back(static_cast<char>(b));
  }
  return s;
}

// Writes v little-endian at byte offset at, the byte order of the BMP header fields patched below.
void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

TEST(Bmp24, WritesTheStandardLayout) {
  testsupport::TempDir dir;
  // 1 x 2: rows of 3 bytes padded to 4, bottom row first, blue-green-red.
  const std::vector<uint8_t> rgb = {0x11, 0x22, 0x33,   // top
                                    0xA1, 0xB2, 0xC3};  // bottom
  ASSERT_TRUE(desktop::WriteBmp24(dir.File("a.bmp"), 1, 2, rgb));
  // Header fields in order: 'BM', file size 62 (54 header bytes plus two 4-byte rows), pixel
  // offset 54, info header size 40, width 1, height 2 (positive, so bottom-up), 1 plane, 24 bits,
  // no compression, 8 bytes of pixels, then the two resolution fields and two zero colour counts.
  const std::string expected =
      Bytes({'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
              40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,
              0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // info header
              0xC3, 0xB2, 0xA1, 0, 0x33, 0x22, 0x11, 0});
  EXPECT_EQ(dir.Read("a.bmp"), expected);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"a.bmp"});  // no temporary file left
}

TEST(Bmp24, RoundTripsEveryRowPadding) {
  testsupport::TempDir dir;
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {33, 5}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::vector<uint8_t> rgb = Pattern(w, h);
    const std::string path = dir.File("r.bmp");
    ASSERT_TRUE(desktop::WriteBmp24(path, w, h, rgb));  // replaces the last one
    // Each row of w x 3 bytes is rounded up to a multiple of 4: width 5 gives 15, rounded to 16,
    // and width 33 gives 99, rounded to 100.
    const size_t row = (static_cast<size_t>(w) * 3u + 3u) & ~size_t{3};
    EXPECT_EQ(dir.Read("r.bmp").size(), 54u + row * static_cast<size_t>(h));
    int32_t rw = 0;
    int32_t rh = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(desktop::ReadBmp24(path, &rw, &rh, &back));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    EXPECT_EQ(back, rgb);
  }
  // Every size was written to the same path, so only r.bmp remains.
  EXPECT_EQ(dir.List().size(), 1u);
}

TEST(Bmp24, ReadsTopDownAndLongerHeaders) {
  testsupport::TempDir dir;
  const std::vector<uint8_t> rgb = Pattern(3, 2);
  ASSERT_TRUE(desktop::WriteBmp24(dir.File("a.bmp"), 3, 2, rgb));
  std::string file = dir.Read("a.bmp");
  // Flip to top-down: negative height, rows swapped (12 bytes each).
  std::string topDown = file;
  // Offset 22 holds the height, and -2 marks rows stored top first. Each 3-pixel row is 9 bytes
  // padded to 12, at offsets 54 and 66.
  Put32(topDown, 22, static_cast<uint32_t>(-2));
  topDown.replace(54, 12, file.substr(66, 12));
  topDown.replace(66, 12, file.substr(54, 12));
  dir.Write("td.bmp", topDown);
  // A 124-byte (V5) info header: 84 more bytes before the pixels.
  std::string v5 = file.substr(0, 54) + std::string(84, '\0') + file.substr(54);
  // Offset 10 is the pixel start and offset 14 the info header size; both must grow for the reader
  // to find the pixels.
  Put32(v5, 10, 54 + 84);
  Put32(v5, 14, 124);
  dir.Write("v5.bmp", v5);
  for (const char* name : {"td.bmp", "v5.bmp"}) {
    SCOPED_TRACE(name);
    int32_t w = 0;
    int32_t h = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(desktop::ReadBmp24(dir.File(name), &w, &h, &back));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(back, rgb);
  }
}

TEST(Bmp24, RefusesWhatIsNotAPlain24BitFile) {
  testsupport::TempDir dir;
  ASSERT_TRUE(desktop::WriteBmp24(dir.File("ok.bmp"), 5, 3, Pattern(5, 3)));
  // At 5 x 3 and 24 bits, each row is 15 bytes padded to 16, for 102 bytes in all.
  const std::string good = dir.Read("ok.bmp");  // rows of 16 bytes
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
  };
  // Each case spoils one thing at a standard BMP offset: 10 pixel start, 14 info header size, 18
  // width, 22 height, 26 planes, 28 bits a pixel, 30 compression.
  const Case cases[] = {
      {"empty", [](std::string& f) { f.clear(); }},
      {"header cut", [](std::string& f) { f.resize(40); }},
      {"last row cut", [](std::string& f) { f.resize(f.size() - 1); }},
      {"not BM", [](std::string& f) { f[0] = 'P'; }},
      {"32 bits a pixel", [](std::string& f) { f[28] = 32; }},
      {"8 bits a pixel", [](std::string& f) { f[28] = 8; }},
      {"compressed", [](std::string& f) { f[30] = 1; }},
      {"two planes", [](std::string& f) { f[26] = 2; }},
      {"core header", [](std::string& f) { Put32(f, 14, 12); }},
      {"info header past the file", [](std::string& f) { Put32(f, 14, 0x7FFFFFF0u); }},
      {"pixels past the file", [](std::string& f) { Put32(f, 10, 0xFFFFFFF0u); }},
      {"pixels inside the header", [](std::string& f) { Put32(f, 10, 20); }},
      {"zero width", [](std::string& f) { Put32(f, 18, 0); }},
      {"negative width", [](std::string& f) { Put32(f, 18, static_cast<uint32_t>(-5)); }},
      {"zero height", [](std::string& f) { Put32(f, 22, 0); }},
      {"absurd width", [](std::string& f) { Put32(f, 18, 0x7FFFFFFFu); }},
      {"absurd height", [](std::string& f) { Put32(f, 22, 0x7FFFFFFFu); }},
      {"most negative height", [](std::string& f) { Put32(f, 22, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = good;
    c.spoil(bad);
    dir.Write("bad.bmp", bad);
    // Each refusal must log exactly one ReadBmp24 line.
    testsupport::LogCapture log;
    int32_t w = -7;
    int32_t h = -7;
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(desktop::ReadBmp24(dir.File("bad.bmp"), &w, &h, &out));
    EXPECT_EQ(log.CountContaining("ReadBmp24"), 1u);
    EXPECT_EQ(w, -7);  // nothing changes on a refusal
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  }
  testsupport::LogCapture log;
  int32_t w = 0;
  int32_t h = 0;
  std::vector<uint8_t> out;
  EXPECT_FALSE(desktop::ReadBmp24(dir.File("missing.bmp"), &w, &h, &out));
  EXPECT_FALSE(desktop::ReadBmp24(dir.path(), &w, &h, &out));  // a folder
  EXPECT_EQ(log.CountContaining("ReadBmp24"), 2u);
}

TEST(Bmp24, WriterRefusesBadImagesAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  testsupport::LogCapture log;
  // Refused in order: 6 bytes of pixels for a 2 x 2 image that needs 12, a zero width, a negative
  // height, and a folder that does not exist.
  EXPECT_FALSE(desktop::WriteBmp24(dir.File("a.bmp"), 2, 2, Pattern(2, 1)));
  EXPECT_FALSE(desktop::WriteBmp24(dir.File("a.bmp"), 0, 2, {}));
  EXPECT_FALSE(desktop::WriteBmp24(dir.File("a.bmp"), 2, -2, Pattern(2, 2)));
  EXPECT_FALSE(desktop::WriteBmp24(dir.File("no/such/folder/a.bmp"), 2, 2, Pattern(2, 2)));
  EXPECT_EQ(log.CountContaining("WriteBmp24"), 4u);
  // No output or temporary file is left behind, even by the write that failed at the file system.
  EXPECT_TRUE(dir.List().empty());
}

// ---- FLTK keys and text -----------------------------------------------------

TEST(FltkKeys, CommonKeysBecomeVirtualKeyCodes) {
  // X keysym on the left, virtual-key code on the right; 0 means the key has no mapping.
  const std::pair<int, uint32_t> cases[] = {
      {'a', 0x41},    {'z', 0x5A},    {'Q', 0x51},    {'0', 0x30},    {'9', 0x39},
      {' ', 0x20},    {0xff08, 0x08},  // BackSpace
      {0xff09, 0x09},                  // Tab
      {0xff0d, 0x0D}, {0xff8d, 0x0D},  // Enter, keypad Enter
      {0xff1b, 0x1B},                  // Escape
      {0xff51, 0x25}, {0xff52, 0x26}, {0xff53, 0x27}, {0xff54, 0x28},  // arrows
      {0xff50, 0x24}, {0xff57, 0x23}, {0xff55, 0x21}, {0xff56, 0x22},  // Home End PgUp PgDn
      {0xff63, 0x2D}, {0xffff, 0x2E},                                  // Insert Delete
      {0xffbe, 0x70}, {0xffc9, 0x7B},                                  // F1, F12
      {0xffca, 0},                                                     // F13: not mapped
      {0xff80 + '0', 0x60}, {0xff80 + '9', 0x69},                      // keypad digits
      {0xffe1, 0x10}, {0xffe2, 0x10}, {0xffe3, 0x11}, {0xffe4, 0x11},  // Shift, Ctrl
      {0xffe9, 0x12}, {0xffea, 0x12},                                  // Alt
      {'-', 0},       {0xffe5, 0},                                     // unmapped
  };
  for (const auto& [key, vk] : cases) {
    EXPECT_EQ(desktop::detail::VirtualKeyFromFltkKey(key), vk) << std::hex << key;
  }
}

TEST(FltkKeys, KeyDataCarriesTheScanCodeAltAndRepeat) {
  struct Case {
    unsigned keycode;
    bool alt;
    bool repeat;
    uint32_t keyData;
  };
  // keyData packs a repeat count of 1 in the low 16 bits, the scan code in bits 16 to 23, bit 24
  // for extended keys, bit 29 for Alt and bit 30 for repeat. The scan code comes from the evdev
  // code, which is the X keycode minus 8, so keycode 38 is evdev 30, scan code 0x1E.
  const Case cases[] = {
      {38, false, false, 0x001E0001},   // A
      {9, false, false, 0x00010001},    // Escape, the first evdev code
      {96, false, false, 0x00580001},   // F12, the last plain one
      {111, false, false, 0x01480001},  // Up: extended
      {119, false, false, 0x01530001},  // Delete: extended
      {104, false, false, 0x011C0001},  // keypad Enter: extended
      {38, true, false, 0x201E0001},
      {38, false, true, 0x401E0001},
      {0, false, false, 0x00000001},  // no key event: no scan code
      {8, false, false, 0x00000001},
      {99, false, false, 0x00000001},  // evdev 91, beyond the table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::detail::KeyDataFromX11Keycode(c.keycode, c.alt, c.repeat), c.keyData)
        << c.keycode << (c.alt ? " alt" : "") << (c.repeat ? " repeat" : "");
  }
}

TEST(FltkKeys, Utf8TextBecomesUtf16Units) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // Each malformed sequence becomes one U+FFFD, and decoding resumes at the next byte that does
  // not belong to it, as the 'then ascii' and 'invalid lead' cases show.
  const Case cases[] = {
      {"ascii and control", "a\r\x1b", u"a\r\x1b"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE3\x81\x82", u"\u3042"},
      {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"stray continuation", "\x80" "a", u"\uFFFDa"},
      {"cut sequence then ascii", "\xE3\x81" "b", u"\uFFFDb"},
      {"cut at the end", "\xF0\x9F", u"\uFFFD"},
      {"overlong", "\xE0\x80\xAF", u"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead", "\xFF" "c", u"\uFFFDc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::detail::Utf16FromUtf8(c.utf8.data(), c.utf8.size()), c.utf16) << c.name;
  }
  // A null pointer gives an empty string, whatever length is passed.
  EXPECT_EQ(desktop::detail::Utf16FromUtf8(nullptr, 5), u"");
}

// ---- FLTK on a private X server ----------------------------------------------

class FltkPanel : public ::testing::Test {
 protected:
  // Runs once for the suite and records either a skip reason for a missing tool or a server start
  // error, for SetUp to act on in each test.
  static void SetUpTestSuite() {
    const std::string missing = testsupport::MissingProgram({"Xvfb", "xwd", "xdotool"});
    if (!missing.empty()) {
      *skipReason_ = missing + " is not installed";
      return;
    }
    std::string error;
    if (!xvfb_->Start(1024, 768, &error)) {
      *startError_ = error;
    }
  }
  static void TearDownTestSuite() { xvfb_->Stop(); }

  void SetUp() override {
    if (!skipReason_->empty()) {
      GTEST_SKIP() << *skipReason_;
    }
    ASSERT_TRUE(startError_->empty()) << *startError_;
    // Starts the backend on the private server; the next check makes sure the backend in use is
    // FLTK.
    ASSERT_TRUE(testsupport::InitWindowBackend(xvfb_));
    ASSERT_EQ(desktop::CurrentBackend(), desktop::Backend::Fltk);
  }
  void TearDown() override {
    desktop::Shutdown();
    // The wait test switches to the virtual clock; this puts the real clock back even if that test
    // stops midway.
    desktop::ClockUseReal();
  }

  // Runs main-loop rounds until done() or the deadline; a slow machine only waits
  // longer, the verdict is done()'s.
  static bool PumpUntil(const std::function<bool()>& done, PumpMode mode = PumpMode::All) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      desktop::WaitForQueueOrInput(-1, 20);
      // A Quit result does not end the round; pumping repeats until it stops reporting Quit.
      while (desktop::PumpMessages(mode) == PumpResult::Quit) {
      }
      if (done()) {
        return true;
      }
    }
    return false;
  }

  static std::string UniqueTitle() {
    // The process id and a counter make each title unique, so FindWindows finds only this test's
    // window on the shared server.
    static int n = 0;
    return "guitest-panel-" + std::to_string(getpid()) + "-" + std::to_string(++n);
  }

  // Static storage that gtest's suite set-up can fill (never destroyed: no exit order).
  static inline auto* xvfb_ = new testsupport::Xvfb;
  static inline auto* skipReason_ = new std::string;
  static inline auto* startError_ = new std::string;
};

TEST_F(FltkPanel, ShowsTheImageAndTurnsClicksAndKeysIntoInput) {
  constexpr int32_t W = 64;
  constexpr int32_t H = 48;
  desktop::PanelOptions o;
  o.width = W;
  o.height = H;
  o.title = UniqueTitle();
  o.titleBar = false;
  ASSERT_TRUE(desktop::PanelCreate(o));
  // A second panel is refused while the first exists.
  EXPECT_FALSE(desktop::PanelCreate(o));

  // A pattern whose every pixel differs from its neighbours.
  std::vector<uint8_t> expected(W * H * 3);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      // x times 4 stays below 256 for W = 64, so red never wraps.
      uint8_t* p = expected.data() + (y * W + x) * 3;
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(255 - x * 2 - y);
    }
  }
  desktop::PanelUpdate(0, 0, W, H, expected.data(), W * 3);

  std::string windowId;
  testsupport::XwdImage shot;
  std::string error;
  // The capture shows exactly the panel image.
  auto shows = [&](const std::vector<uint8_t>& image) {
    // The window id is looked up until the title matches exactly one window, then reused for every
    // capture.
    if (windowId.empty()) {
      const std::vector<std::string> ids = testsupport::FindWindows(o.title);
      if (ids.size() != 1) {
        return false;
      }
      windowId = ids[0];
    }
    return testsupport::CaptureWindow(windowId, &shot, &error) && shot.width == W &&
           shot.height == H && shot.rgb == image;
  };
  ASSERT_TRUE(PumpUntil([&] { return shows(expected); }))
      << "window=" << windowId << " capture " << shot.width << "x" << shot.height << " " << error;

  // A second update, partly outside the window, repaints its part only.
  const std::vector<uint8_t> patch(30 * 30 * 3, 0x5A);
  // Only its top-left 14 x 8 part falls inside the 64 x 48 panel, columns 50-63 of rows 40-47,
  // which the loop below marks in the expected image.
  desktop::PanelUpdate(50, 40, 30, 30, patch.data(), 30 * 3);
  for (int32_t y = 40; y < H; ++y) {
    for (int32_t x = 50; x < W; ++x) {
      memset(expected.data() + (y * W + x) * 3, 0x5A, 3);
    }
  }
  int32_t pw = 0;
  int32_t ph = 0;
  // The panel's own copy changes at once; the screen is checked only after pumping.
  EXPECT_EQ(desktop::PanelPixels(&pw, &ph), expected);
  ASSERT_TRUE(PumpUntil([&] { return shows(expected); })) << error;

  // A real click and a real key press arrive as Input messages: an InputOnly pump
  // delivers them, while a message of the other kind stays queued.
  std::vector<InputEvent> seen;
  desktop::PanelSetInputHandler([&](const InputEvent& e) { seen.push_back(e); });
  bool otherRan = false;
  // Posted before the input arrives, yet it must still wait for the All pump.
  desktop::PostWindowMessage(MessageKind::Other, [&] { otherRan = true; });
  // xdotool moves to (10, 10) in window coordinates, clicks button 1 and types 'a'.
  ASSERT_EQ(testsupport::RunProgram({"xdotool", "mousemove", "--window", windowId, "10", "10",
                                     "click", "1", "key", "a"},
                                    nullptr),
            0);
  auto has = [&](InputKind kind) {
    for (const InputEvent& e : seen) {
      if (e.kind == kind) {
        return &e;
      }
    }
    return static_cast<const InputEvent*>(nullptr);
  };
  // Waits for both releases, the last events of the click and of the key stroke.
  ASSERT_TRUE(PumpUntil([&] { return has(InputKind::PointerUp) && has(InputKind::KeyUp); },
                        PumpMode::InputOnly));
  EXPECT_FALSE(otherRan);
  const InputEvent* down = has(InputKind::PointerDown);
  ASSERT_NE(down, nullptr);
  EXPECT_NEAR(down->x, 10, 1);
  EXPECT_NEAR(down->y, 10, 1);
  EXPECT_NEAR(has(InputKind::PointerUp)->x, 10, 1);
  ASSERT_NE(has(InputKind::KeyDown), nullptr);
  EXPECT_EQ(has(InputKind::KeyDown)->key, 0x41u);
  EXPECT_EQ(has(InputKind::KeyUp)->key, 0x41u);
  ASSERT_NE(has(InputKind::Char), nullptr);
  EXPECT_EQ(has(InputKind::Char)->ch, u'a');
  // The server's evdev key map: A is scan code 0x1E; one stroke, no Alt, no repeat.
  EXPECT_EQ(has(InputKind::Char)->keyData, 0x001E0001u);
  EXPECT_EQ(has(InputKind::KeyDown)->keyData, 0x001E0001u);
  // A release sets bits 30 and 31 on top of the press value.
  EXPECT_EQ(has(InputKind::KeyUp)->keyData, 0xC01E0001u);
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_TRUE(otherRan);

  // Injection is for headless windows only.
  const size_t count = seen.size();
  // On the FLTK backend these calls change nothing: no input reaches the handler and no quit is
  // requested.
  desktop::PanelInjectInput(InputEvent{});
  desktop::PanelInjectClose();
  EXPECT_EQ(desktop::PumpMessages(PumpMode::All), PumpResult::Drained);
  EXPECT_EQ(seen.size(), count);
  EXPECT_FALSE(desktop::IsQuitPending());

  desktop::PanelDestroy();
  EXPECT_FALSE(desktop::PanelExists());
  // Pumped until the server no longer lists a window with this title.
  EXPECT_TRUE(PumpUntil([&] { return testsupport::FindWindows(o.title).empty(); }));
}

TEST_F(FltkPanel, ScrollBarsTakeTheirRoomAndReportTheirMoves) {
  desktop::PanelOptions o;
  o.width = 120;
  o.height = 90;
  o.title = UniqueTitle();
  o.titleBar = false;
  ASSERT_TRUE(desktop::PanelCreate(o));
  std::vector<InputEvent> seen;
  desktop::PanelSetInputHandler([&](const InputEvent& e) { seen.push_back(e); });
  std::string windowId;
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<std::string> ids = testsupport::FindWindows(o.title);
    if (ids.size() == 1) windowId = ids[0];
    return !windowId.empty();
  }));

  desktop::ScrollBarState bar;
  bar.shown = true;
  // A range of 0 to 239 with a 120-wide page makes the content twice the client width, with the
  // thumb at the left end.
  bar.max = 239;
  bar.page = 120;
  bar.pos = 0;
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Horizontal, bar);
  int32_t w = 0, h = 0;
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 120);
  ASSERT_LT(h, 90) << "a shown bar takes its room from the client area";
  ASSERT_GT(h, 60);
  // Bar thickness, measured from the room the bar took.
  const int32_t barHeight = 90 - h;
  auto resizedTo = [&](int32_t cw, int32_t ch) {
    for (const InputEvent& e : seen) {
      if (e.kind == InputKind::Resize && e.width == cw && e.height == ch) return true;
    }
    return false;
  };
  // The handler also hears a Resize to the reduced height.
  ASSERT_TRUE(PumpUntil([&] { return resizedTo(120, h); }));

  // A click in the bar's trough right of the thumb moves it; the shell hears the position.
  ASSERT_EQ(testsupport::RunProgram({"xdotool", "mousemove", "--window", windowId, "100",
                                     std::to_string(90 - barHeight / 2), "click", "1"},
                                    nullptr),
            0);
  const InputEvent* scrolled = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (const InputEvent& e : seen) {
      if (e.kind == InputKind::Scroll) scrolled = &e;
    }
    return scrolled != nullptr;
  }));
  EXPECT_EQ(scrolled->axis, desktop::ScrollAxis::Horizontal);
  // The low half is the request code and the high half the new position, which is above 0 because
  // the thumb moved right from 0.
  EXPECT_EQ(scrolled->request & 0xFFFFu, desktop::SCROLL_THUMB_TRACK);
  EXPECT_GT(scrolled->request >> 16, 0u);
  for (const InputEvent& e : seen) {
    EXPECT_NE(e.kind, InputKind::PointerDown) << "a click on a bar is no panel press";
  }

  // The client size asked for is the client size got, bars or not.
  desktop::PanelSetClientSize(150, 100);
  desktop::PanelClientSize(&w, &h);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(h, 100);
  bar.shown = false;
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Horizontal, bar);
  desktop::PanelClientSize(&w, &h);
  // Hiding the bar gives its thickness back to the client height.
  EXPECT_EQ(h, 100 + barHeight);
  desktop::PanelDestroy();
}

// The wait inside Fl::wait ends for the same things as the headless one.
TEST_F(FltkPanel, WaitWakesForQueueMessagesTimersAndOtherThreads) {
  // An eventfd is readable while its counter is nonzero; the signal lambda adds 1 to that counter.
  const int queueFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(queueFd, 0);
  auto signal = [queueFd] {
    const uint64_t one = 1;
    ASSERT_EQ(write(queueFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> wake;  // from a second thread
  };
  desktop::TimerId timer = 0;
  // In each case, one kind of wake-up happens on another thread while the main thread waits with
  // no time limit.
  const Case cases[] = {
      {"engine queue signalled", [] {}, signal},
      {"window message posted", [] {}, [] { desktop::PostWindowMessage(MessageKind::Other, [] {}); }},
      {"quit requested", [] {}, [] { desktop::RequestQuit(); }},
      {"virtual timer falls due",
       [&] {
         // The timer falls due 30 ms after start, and only 20 ms have passed, so it is not yet due
         // and the first wait times out.
         desktop::ClockUseVirtual(WALL_START);
         timer = desktop::TimerStart(30, [] {});
         desktop::ClockAdvance(20);
       },
       [] { desktop::ClockAdvance(10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Nothing may be pending before the wake, or the Ready below would prove nothing.
    ASSERT_EQ(desktop::WaitForQueueOrInput(queueFd, 0), WaitResult::Timeout);
    std::thread waker([&] {
      // Makes it likely that the main thread already blocks; not part of the verdict.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.wake();
    });
    EXPECT_EQ(desktop::WaitForQueueOrInput(queueFd, desktop::WAIT_FOREVER), WaitResult::Ready);
    waker.join();
    // Waiting leaves the queue fd to its owner: still readable.
    EXPECT_EQ(desktop::WaitForQueueOrInput(queueFd, 0), WaitResult::Ready);
    uint64_t v = 0;
    (void)!read(queueFd, &v, sizeof v);
    // Drains what the case left queued, so the next case starts with nothing pending.
    while (desktop::PumpMessages(PumpMode::All) == PumpResult::Quit) {
    }
    // Stopped here so the timer cannot fire during later cases.
    if (timer != 0) {
      desktop::TimerStop(timer);
      timer = 0;
    }
  }
  close(queueFd);
  // A closed fd makes the wait fail instead of blocking or timing out.
  EXPECT_EQ(desktop::WaitForQueueOrInput(queueFd, 0), WaitResult::Failed);  // closed fd
  // With no fd and everything drained, a short wait times out.
  EXPECT_EQ(desktop::WaitForQueueOrInput(-1, 5), WaitResult::Timeout);
}

}  // namespace
