// An engine session of the project as guihost runs it, for the project's tests: the
// queue on the headless desktop with a virtual clock, the program's own pools
// (ShellConfigurePools, kPoolScale), the host services with the project's, the
// fixed-metric test font standing in for the project's faces, an 800 x 480 headless
// display over the project's compiled tables, and a ProjectApplication started with the
// program's start record (so screen 0 is open). The screens' program-wide logic state
// starts from its initial values in every test.
//
//   Advance(ms) moves the virtual clock in 10 ms steps as the panel window's timer does:
//   each step ticks the engine timers and dispatches everything queued.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/objects/gui_system.h"
#include "host/project/project_application.h"
#include "tests/support/port_fixture.h"
#include "tests/support/test_font.h"

namespace testsupport {

class ProjectSession : public PortQueueFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Dispatches queued messages until the queue is empty or MSG_QUIT is taken (not
  // dispatched, quit_ set). Answers the messages dispatched.
  int Drain();
  // Moves the clock by ms (a multiple of 10 is exact) in 10 ms ticks, draining after each.
  void Advance(uint32_t ms);
  // Posts and dispatches a message to the application.
  void Send(uint32_t code, uintptr_t p1, uintptr_t p2);
  // A press and release at a screen point, dispatched.
  void Click(int x, int y);

  // The current screen and its type (0 without one).
  GuiObject* Screen() const;
  uint16_t ScreenType() const;
  // Whether the screen pool slots are used: bit 0 slot 0, bit 1 slot 1.
  int ScreenSlots() const;

  ProjectApplication* app_ = nullptr;
  bool quit_ = false;
  std::vector<EngineMessage> taken_;  // every message taken from the queue, in order
  std::unique_ptr<TestFont> font_;
};

}  // namespace testsupport
