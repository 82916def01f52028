// guiclient's panel input: as guihost's panel procedure, except that pointer, touch, key
// and character input goes to the host as operation events (through the session's
// host-call thread) instead of to the local engine. Moves are throttled to one per
// 31 ms; presses, releases and keys never are. Scrolling, resizing, painting and the
// closing keys (Escape, F12) stay the shell's.
#pragma once

#include <cstdint>

#include "client/client_input.h"
#include "desktop/window.h"

class ClientPanelInput {
 public:
  explicit ClientPanelInput(ClientHostCalls* calls) : calls_(calls) {}
  void OnInput(const desktop::InputEvent& event);
  // A new session: no button held, no touch active, no move sent yet.
  void Reset();

 private:
  void Send(uint32_t message, uintptr_t p1, uintptr_t p2);

  ClientHostCalls* calls_;
  ClientEventThrottle throttle_;
  bool leftDown_ = false;
  bool touchActive_ = false;
};

// Input to picture, for await-frame: each input sent to the host is marked on the real
// monotonic clock (a new mark forgets the blits before it), and so is each blit of the
// panel (the port's blit hook, in panel coordinates).
void ClientPanelNoteBlit(int16_t x, int16_t y, int16_t width, int16_t height);
// The ms from the last input sent to the first blit after it that meets the panel
// rectangle (width or height 0: any blit). False when no input was sent or no such blit
// came yet.
bool ClientPanelInputToBlit(int32_t x, int32_t y, int32_t width, int32_t height, double* ms);
