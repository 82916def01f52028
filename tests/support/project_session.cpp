/*
 * Builds and drives an engine session of the demo project for fixture tests. SetUp runs in a fixed
 * order: queue fixture, pools reset and configured, services bound, a test font over the project's
 * faces, headless display, work surface, dynamic images, screens' logic state reset, then the
 * application is constructed, given the start record, attached, made visible and drained. TearDown
 * destroys the application before the pools and queue are reset and stops the display last. Drain,
 * Advance, Send and Click all feed messages through the port queue to app_ and record each message
 * taken in taken_.
 */
#include "tests/support/project_session.h"

#include <string>

#include "engine/graphics/gfx_resources.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/project/project_data.h"
#include "host/project/project_screen0.h"
#include "host/project/project_screen1.h"
#include "host/shell_main_loop.h"
#include "host/shell_pools.h"
#include "tests/support/headless_display.h"

namespace testsupport {

namespace {

// The test font under every face name the project's fonts use.
TestFont::Options ProjectFaces() {
  TestFont::Options options;
  const ProjectTables& tables = ProjectCompiledTables();
  // Font ids run from 0 to FontCount - 1 in table 0; ids without a record are skipped.
  for (uint32_t id = 0; id < tables.FontCount(); ++id) {
    const FontRecord* font = tables.Font(0, static_cast<uint16_t>(id));
    if (font == nullptr) {
      continue;
    }
    std::u16string face;
    // The face name ends at its first zero character, or at the array's end when it has none.
    for (char16_t c : font->faceName) {
      if (c == 0) {
        break;
      }
      face += c;
    }
    bool known = false;
    for (const std::u16string& f : options.faces) {
      // Faces are kept once each, in the order first seen; an empty name is never added.
      known = known || f == face;
    }
    if (!known && !face.empty()) {
      options.faces.push_back(face);
    }
  }
  return options;
}

}  // namespace

void ProjectSession::SetUp() {
  PortQueueFixture::SetUp();
  // ASSERT only leaves SetUp, so a fatal failure of the base fixture would otherwise let the rest
  // run on a broken queue.
  ASSERT_FALSE(HasFatalFailure());
  // Resetting first keeps an earlier test's pools from carrying over into the configured ones.
  PortPoolResetForTesting();
  ASSERT_EQ(ShellConfigurePools(), 18);
  PortBindServices();
  ProjectBindHostServices();
  font_ = std::make_unique<TestFont>(ProjectFaces());
  ASSERT_TRUE(StartHeadlessDisplay(800, 480, &ProjectCompiledTables()));
  ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  DynamicImageInit();  // as the port's start-up does
  // Reset in every test so screen logic from an earlier test cannot leak in.
  ProjectScreen0State() = ProjectScreen0Logic{};
  ProjectScreen1State() = ProjectScreen1Logic{};
  app_ = ApplicationConstruct<ProjectApplication>();
  const SystemConfigRecord start = ShellStartRecord();
  ASSERT_EQ(app_->SetAttributes(&start), 1u);
  ASSERT_EQ(app_->Attach(nullptr), 1u);
  app_->SetVisible(1);
  // Dispatches the messages that start-up queued before the test body runs.
  Drain();
}

void ProjectSession::TearDown() {
  // app_ is null when SetUp stopped early; ApplicationDestroy still runs then.
  if (app_ != nullptr) {
    app_->Destroy();
  }
  ApplicationDestroy();
  app_ = nullptr;
  font_.reset();
  VariableTable_DestroyForTesting();
  PortPoolResetForTesting();
  PortQueueFixture::TearDown();
  StopHeadlessDisplay();
}

int ProjectSession::Drain() {
  int count = 0;
  EngineMessage m;
  // Once MSG_QUIT has been taken, quit_ makes every later Drain dispatch nothing.
  while (!quit_ && PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
    taken_.push_back(m);
    // The quit message is recorded in taken_ but neither dispatched nor counted.
    if (m.code == MSG_QUIT) {
      quit_ = true;
      break;
    }
    app_->DispatchMessage(&m);
    ++count;
  }
  return count;
}

void ProjectSession::Advance(uint32_t ms) {
  // Steps are whole 10 ms ticks: ms 25 runs ticks at 0, 10 and 20, so the clock moves 30 ms; ms 0
  // moves nothing.
  for (uint32_t t = 0; t < ms; t += 10) {
    desktop::ClockAdvance(10);
    PortTimerTick();
    Drain();
  }
}

void ProjectSession::Send(uint32_t code, uintptr_t p1, uintptr_t p2) {
  EngineMessage m;
  // The message is addressed to app_; a failed post leaves Send without draining.
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, code, app_, p1, p2), 0), 1);
  Drain();
}

void ProjectSession::Click(int x, int y) {
  // Coordinates are narrowed to int16_t before being packed into the message's second parameter.
  const auto point = static_cast<uintptr_t>(PackPoint(static_cast<int16_t>(x),
                                                      static_cast<int16_t>(y)));
  EngineMessage m;
  // Pointer messages carry no target object; both are queued before one Drain dispatches them in
  // order.
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_DOWN, nullptr, 0, point), 0), 1);
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_UP, nullptr, 0, point), 0), 1);
  Drain();
}

GuiObject* ProjectSession::Screen() const {
  return app_ != nullptr ? app_->GetCurrentScreen() : nullptr;
}

uint16_t ProjectSession::ScreenType() const {
  GuiObject* s = Screen();
  return s != nullptr ? s->GetType() : 0;
}

int ProjectSession::ScreenSlots() const {
  // Both slots used gives 3, only slot 1 gives 2.
  return (app_->IsScreenSlotUsed(0) != 0 ? 1 : 0) | (app_->IsScreenSlotUsed(1) != 0 ? 2 : 0);
}

}  // namespace testsupport
