/*
 * Turns window input into host events and measures how long the screen takes to answer. OnInput
 * maps each event kind to an engine message and passes it to Send. Send queues the message on the
 * shared ClientHostCalls and marks the input time. Scroll, resize, paint and the closing keys go
 * to the shell instead. ClientPanelNoteBlit records blits that follow the mark, and
 * ClientPanelInputToBlit finds the first recorded blit that overlaps a rectangle; the marks are
 * process-wide and guarded by g_marksMutex.
 */
#include "client/client_panel.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "engine/port/port_types.h"
#include "host/shell_panel.h"

namespace {

using Clock = std::chrono::steady_clock;

// The blits kept after an input: enough for a few frames of a busy screen.
constexpr size_t kKeptBlits = 256;

struct Blit {
  Clock::time_point at;
  int32_t x, y, width, height;
};

std::mutex g_marksMutex;
// Whether any input has been marked; until then no blit is kept and no timing is given.
bool g_inputSent = false;
Clock::time_point g_inputAt;
std::vector<Blit> g_blits;

constexpr uint32_t kVkEscape = 0x1B;
constexpr uint32_t kVkF12 = 0x7B;
// Touch flags of the first point, whole values: down, move, up of the primary point.
constexpr uint32_t kTouchDown = 0x1A;
constexpr uint32_t kTouchMove = 0x19;
constexpr uint32_t kTouchUp = 0x14;

}  // namespace

void ClientPanelInput::Reset() {
  leftDown_ = false;
  touchActive_ = false;
  throttle_.Reset();
}

// With no call queue nothing is marked or sent. The mark is set before queueing, even when
// QueueEvent then drops the move, so timing counts from the latest attempt.
void ClientPanelInput::Send(uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (calls_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_marksMutex);
    g_inputSent = true;
    g_inputAt = Clock::now();
    g_blits.clear();
  }
  (void)calls_->QueueEvent(message, p1, p2);
}

void ClientPanelNoteBlit(int16_t x, int16_t y, int16_t width, int16_t height) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(g_marksMutex);
  // Blits beyond kKeptBlits are not kept, so a matching blit that comes after the first 256 since
  // an input is never found.
  if (g_inputSent && g_blits.size() < kKeptBlits) g_blits.push_back({now, x, y, width, height});
}

bool ClientPanelInputToBlit(int32_t x, int32_t y, int32_t width, int32_t height, double* ms) {
  // A zero or negative width or height matches every blit.
  const bool any = width <= 0 || height <= 0;
  std::lock_guard<std::mutex> lock(g_marksMutex);
  if (!g_inputSent) return false;
  for (const Blit& b : g_blits) {
    const bool meets =
        any || (b.x < x + width && x < b.x + b.width && b.y < y + height && y < b.y + b.height);
    if (meets) {
      *ms = std::chrono::duration<double, std::milli>(b.at - g_inputAt).count();
      return true;
    }
  }
  return false;
}

void ClientPanelInput::OnInput(const desktop::InputEvent& e) {
  using desktop::InputKind;
  switch (e.kind) {
    case InputKind::PointerMove:
      // Moves are sent only while the left button is held and no touch is active. e.buttons & 3
      // keeps only the two lowest button bits.
      if (leftDown_ && !touchActive_ && throttle_.Allow()) {
        Send(MSG_POINTER_MOVE, e.buttons & 3u, ShellWindowToPanelXY(e.x, e.y));
      }
      break;
    case InputKind::PointerDown:
      if (!touchActive_) {
        Send(MSG_POINTER_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
        leftDown_ = true;
      }
      break;
    case InputKind::PointerUp:
      if (!touchActive_) {
        Send(MSG_POINTER_UP, 0, ShellWindowToPanelXY(e.x, e.y));
        leftDown_ = false;
      }
      // touchActive_ is cleared only by a pointer up, not by the touch's own up flag.
      touchActive_ = false;
      break;
    case InputKind::RightDown:
      if (!touchActive_) Send(MSG_POINTER_RIGHT_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::RightUp:
      if (!touchActive_) Send(MSG_POINTER_RIGHT_UP, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::Touch: {
      const uint32_t point = ShellWindowToPanelXY(e.x, e.y);
      // Flags are compared as whole values, and any other combination is ignored. Touch moves are
      // throttled but, unlike mouse moves, are not gated on leftDown_.
      if (e.touchFlags == kTouchDown) {
        touchActive_ = true;
        Send(MSG_POINTER_DOWN, 0, point);
      } else if (e.touchFlags == kTouchMove) {
        if (throttle_.Allow()) Send(MSG_POINTER_MOVE, 1, point);
      } else if (e.touchFlags == kTouchUp) {
        Send(MSG_POINTER_UP, 0, point);
      }
      break;
    }
    case InputKind::KeyDown:
    case InputKind::KeyUp:
      if (e.key == kVkEscape || e.key == kVkF12) {
        ShellPanelWndProc(e);  // the shell closes the window
        break;
      }
      Send(e.kind == InputKind::KeyDown ? MSG_KEY_DOWN : MSG_KEY_UP, e.key, 0);
      break;
    case InputKind::Char:
      // Control characters below 32 and the value 127 are not sent.
      if (e.ch < 32 || e.ch == 127) break;
      Send(MSG_CHAR, e.ch, e.keyData);
      break;
    case InputKind::Scroll:
    case InputKind::Resize:
    case InputKind::Paint: ShellPanelWndProc(e); break;
  }
}
