// Helpers of engine tests that run the message loop: an object that runs the test's
// steps when a message reaches it, and a maker for objects in the application's
// current pool (as an application class builds a screen or a pop-up).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"

namespace testsupport {

// A message code nobody in the engine handles.
constexpr uint16_t kScriptCode = 0x4200;

// Runs step p1 when a kScriptCode message reaches it: a test's code inside a loop.
class Script : public GuiObject {
 public:
  std::vector<std::function<void()>> steps;
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code == kScriptCode) {
      if (p1 < steps.size()) {
        steps[p1]();
      }
      return 1;
    }
    return GuiObject::HandleMessage(code, p1, p2);
  }
};

template <class T>
T* MakeInCurrentPool(GuiSystem& system) {
  uint8_t pool = 0;
  uint8_t sub = 0;
  system.GetPool(&pool, &sub);
  T* o = EngineNew<T>(pool, sub);
  if (o != nullptr) {
    o->SetPool(pool, sub);
  }
  return o;
}

}  // namespace testsupport
