// guiclient's panel input as the events the host receives: the pointer, touch and key
// rows of the panel procedure, the move throttle on the desktop's clock, and what stays
// local (nothing reaches the host for Escape, F12, scrolling or painting).
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "client/client_panel.h"
#include "desktop/clock.h"

namespace {

using desktop::InputEvent;
using desktop::InputKind;

struct Sent {
  uint32_t message;
  uintptr_t p1;
  uintptr_t p2;
  bool operator==(const Sent& o) const { return message == o.message && p1 == o.p1 && p2 == o.p2; }
};
void PrintTo(const Sent& s, std::ostream* os) {
  *os << std::hex << "{0x" << s.message << ", 0x" << s.p1 << ", 0x" << s.p2 << "}";
}
std::mutex g_mutex;
std::vector<Sent>* g_sent = nullptr;

ClientHostCallFns Recording() {
  ClientHostCallFns fns;
  fns.sendEvent = [](uint32_t message, uintptr_t p1, uintptr_t p2) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent->push_back({message, p1, p2});
    return int32_t{0};
  };
  return fns;
}

InputEvent At(InputKind kind, int32_t x, int32_t y, uint32_t extra = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = x;
  e.y = y;
  e.buttons = extra;
  e.touchFlags = extra;
  return e;
}

InputEvent Key(InputKind kind, uint32_t key, uint32_t keyData = 0) {
  InputEvent e;
  e.kind = kind;
  e.key = key;
  e.ch = static_cast<char16_t>(key);
  e.keyData = keyData;
  return e;
}

uintptr_t Point(int32_t x, int32_t y) { return static_cast<uintptr_t>(x | (y << 16)); }

class PanelInput : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent = &sent_;
    desktop::ClockUseVirtual(0);
    ASSERT_TRUE(calls_.Start());
  }
  void TearDown() override {
    calls_.Stop();
    desktop::ClockUseReal();
    g_sent = nullptr;
  }
  std::vector<Sent> Taken() {
    EXPECT_TRUE(calls_.WaitIdle(60000));
    std::lock_guard<std::mutex> lock(g_mutex);
    return sent_;
  }

  std::vector<Sent> sent_;
  ClientHostCalls calls_{Recording()};
  ClientPanelInput input_{&calls_};
};

TEST_F(PanelInput, ADragSendsItsPressAndReleaseAndAMoveEvery31Ms) {
  input_.OnInput(At(InputKind::PointerMove, 1, 1, 1));  // no button held: nothing
  input_.OnInput(At(InputKind::PointerDown, 10, 20));
  for (int t = 0; t <= 190; t += 10) {
    input_.OnInput(At(InputKind::PointerMove, 10 + t, 20, 1));
    desktop::ClockAdvance(10);
  }
  input_.OnInput(At(InputKind::PointerUp, 200, 20));
  input_.OnInput(At(InputKind::RightDown, 5, 6));
  input_.OnInput(At(InputKind::RightUp, 5, 6));
  std::vector<Sent> expected{{0x0101, 0, Point(10, 20)}};
  for (int t : {0, 40, 80, 120, 160}) expected.push_back({0x0100, 1, Point(10 + t, 20)});
  expected.push_back({0x0102, 0, Point(200, 20)});
  expected.push_back({0x0103, 0, Point(5, 6)});
  expected.push_back({0x0104, 0, Point(5, 6)});
  EXPECT_EQ(Taken(), expected);
}

TEST_F(PanelInput, TouchRowsAndTheMouseWhileATouchIsActive) {
  input_.OnInput(At(InputKind::Touch, 30, 40, 0x1A));
  input_.OnInput(At(InputKind::PointerDown, 1, 1));  // the touch's own mouse echo: ignored
  input_.OnInput(At(InputKind::Touch, 31, 41, 0x19));
  input_.OnInput(At(InputKind::Touch, 32, 42, 0x0F));  // another combination: nothing
  input_.OnInput(At(InputKind::Touch, 33, 43, 0x14));
  input_.OnInput(At(InputKind::PointerUp, 1, 1));  // ends the touch, sends nothing
  input_.OnInput(At(InputKind::PointerDown, 7, 8));
  EXPECT_EQ(Taken(), (std::vector<Sent>{{0x0101, 0, Point(30, 40)},
                                        {0x0100, 1, Point(31, 41)},
                                        {0x0102, 0, Point(33, 43)},
                                        {0x0101, 0, Point(7, 8)}}));
}

// A character carries its message's key data (repeat count, scan code, Alt, repeat
// flag); the key rows carry none.
TEST_F(PanelInput, KeysAndCharactersGoToTheHostButNotTheClosingKeys) {
  constexpr uint32_t kAKeyData = 0x001E0001;          // scan code 0x1E, one stroke
  constexpr uint32_t kAltRepeatKeyData = 0x601E0003;  // Alt held, repeated, three strokes
  input_.OnInput(Key(InputKind::KeyDown, 0x41, kAKeyData));
  input_.OnInput(Key(InputKind::Char, 'a', kAKeyData));
  input_.OnInput(Key(InputKind::Char, 'a', kAltRepeatKeyData));
  input_.OnInput(Key(InputKind::Char, 0x0D, kAKeyData));  // a control character: nothing
  input_.OnInput(Key(InputKind::KeyUp, 0x41, kAKeyData));
  input_.OnInput(Key(InputKind::KeyUp, 0x1B));  // Escape and F12 are the window's
  input_.OnInput(Key(InputKind::KeyUp, 0x7B));
  EXPECT_EQ(Taken(), (std::vector<Sent>{{0x0200, 0x41, 0},
                                        {0x0002, 'a', kAKeyData},
                                        {0x0002, 'a', kAltRepeatKeyData},
                                        {0x0201, 0x41, 0}}));
}

}  // namespace

// await-frame's marks: from the last input sent to the first blit after it that meets the
// area asked about; a new input forgets the blits before it.
TEST_F(PanelInput, TheInputToBlitMarkTakesTheFirstBlitAfterTheLastInputThatMeetsTheArea) {
  double ms = -1;
  input_.OnInput(At(InputKind::PointerDown, 30, 40));
  EXPECT_FALSE(ClientPanelInputToBlit(0, 0, 0, 0, &ms)) << "no blit yet";
  ClientPanelNoteBlit(100, 100, 10, 10);
  EXPECT_FALSE(ClientPanelInputToBlit(0, 0, 50, 50, &ms)) << "a blit elsewhere";
  EXPECT_FALSE(ClientPanelInputToBlit(110, 100, 5, 5, &ms)) << "right beside it";
  ClientPanelNoteBlit(0, 0, 20, 20);
  double elsewhere = -1, beside = -1, any = -1;
  ASSERT_TRUE(ClientPanelInputToBlit(109, 109, 5, 5, &beside));
  ASSERT_TRUE(ClientPanelInputToBlit(10, 10, 50, 50, &elsewhere));
  ASSERT_TRUE(ClientPanelInputToBlit(0, 0, 0, 0, &any));
  EXPECT_GE(beside, 0.0);
  EXPECT_EQ(any, beside) << "any area: the first blit";
  EXPECT_LE(beside, elsewhere) << "the later blit is not the first";
  input_.OnInput(At(InputKind::PointerUp, 30, 40));
  EXPECT_FALSE(ClientPanelInputToBlit(0, 0, 0, 0, &ms)) << "the blits before the release";
  ClientPanelNoteBlit(100, 100, 10, 10);
  EXPECT_TRUE(ClientPanelInputToBlit(100, 100, 10, 10, &ms));
  // Input kept local (scrolling) sends nothing and leaves the mark alone.
  input_.OnInput(At(InputKind::Scroll, 0, 0));
  EXPECT_TRUE(ClientPanelInputToBlit(100, 100, 10, 10, &ms));
  Taken();
}
