// A GuiObject (or container) that records the hooks the engine calls on it, with
// knobs for what its Pre hooks and handlers answer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_object.h"

namespace testsupport {

// Wraps any engine object type so that each overridden hook appends one line to calls; the answers
// come from the public fields, which a test sets before driving the engine. Only the two
// invalidate hooks also call Base's version, so the others replace its behaviour entirely.
template <class Base>
class Recording : public Base {
 public:
  std::vector<std::string> calls;
  uint16_t prePointerDownAnswer = 1;
  uint16_t prePointerUpAnswer = 1;
  uint16_t preKeyDownAnswer = 1;
  // Copied into the result word only when preKeyDownAnswer is other than 1.
  int32_t preKeyDownResult = 1;  // written into the result word when the hook refuses
  uint16_t preKeyUpAnswer = 1;
  uint16_t prePaintAnswer = 1;
  int32_t keyDownAnswer = 0;
  // -1 leaves PreQuery's answer word as the engine passed it.
  int32_t preQueryAnswer = -1;

  // Every format uses %ld, so each value is passed as long; text beyond 127 characters is cut off
  // by snprintf.
  void Note(const char* format, long a = 0, long b = 0, long c = 0) {
    char text[128];
    std::snprintf(text, sizeof(text), format, a, b, c);
    calls.emplace_back(text);
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& c : calls) {
      // Example: calls "A" and "B" join to "A | B"; no calls give an empty string.
      all += all.empty() ? "" : " | ";
      all += c;
    }
    return all;
  }

  void OnTimer(uint16_t n) override { Note("OnTimer %ld", n); }
  void AfterTimer(uint16_t n) override { Note("AfterTimer %ld", n); }
  void OnChar(uint16_t ch, uintptr_t p2) override { Note("OnChar %ld %ld", ch, long(p2)); }
  uint32_t PointerMove(uint32_t p1, uint32_t pt) override {
    Note("PointerMove %ld %ld,%ld", p1, PackedPointX(pt), PackedPointY(pt));
    // PointerMove always answers 1 and PointerDown always answers 0; neither has a knob.
    return 1;
  }
  uint16_t PrePointerDown(uint32_t p1, uint32_t, uint32_t* decision) override {
    // The decision the engine passed in is logged before the answer is returned; it is never
    // written.
    Note("PrePointerDown %ld decision=%ld", p1, long(*decision));
    return prePointerDownAnswer;
  }
  uint32_t PointerDown(uint32_t p1, uint32_t pt) override {
    Note("PointerDown %ld %ld,%ld", p1, PackedPointX(pt), PackedPointY(pt));
    return 0;
  }
  uint16_t PrePointerUp(uint32_t p1, uint32_t) override {
    Note("PrePointerUp %ld", p1);
    return prePointerUpAnswer;
  }
  void PointerUp(uint32_t p1, uint32_t pt) override {
    Note("PointerUp %ld %ld,%ld", p1, PackedPointX(pt), PackedPointY(pt));
  }
  uint16_t PreKeyDown(uint16_t key, uintptr_t, int32_t* result) override {
    // The result is logged as it came in, before the refusal case overwrites it.
    Note("PreKeyDown %ld result=%ld", key, *result);
    if (preKeyDownAnswer != 1) {
      *result = preKeyDownResult;
    }
    return preKeyDownAnswer;
  }
  int32_t KeyDown(uint16_t key, uintptr_t) override {
    Note("KeyDown %ld", key);
    return keyDownAnswer;
  }
  uint16_t PreKeyUp(uint16_t key, uintptr_t) override {
    Note("PreKeyUp %ld", key);
    return preKeyUpAnswer;
  }
  void KeyUp(uint16_t key, uintptr_t) override { Note("KeyUp %ld", key); }
  uint16_t PrePaint(Canvas*) override {
    Note("PrePaint");
    return prePaintAnswer;
  }
  void Draw(Canvas*) override { Note("Draw"); }
  void OnFirstPaint() override { Note("OnFirstPaint"); }
  // A null child is logged as id -1.
  void OnChildClose(GuiObject* child) override { Note("OnChildClose %ld", child ? child->id : -1); }
  void PreQuery(uintptr_t p1, uintptr_t p2, int32_t* answer) override {
    Note("PreQuery %ld %ld", long(p1), long(p2));
    if (preQueryAnswer != -1) {
      *answer = preQueryAnswer;
    }
  }
  void OnVariablesChanged(VariableWatcher* w, uintptr_t p2) override {
    // Only whether a watcher was passed is logged, as 1 or 0.
    Note("OnVariablesChanged %ld %ld", w != nullptr ? 1 : 0, long(p2));
  }
  void InvalidateRect(const Rect* r, uint16_t mode) override {
    if (r != nullptr) {
      // Built by hand because four coordinates and the mode exceed Note's three values.
      calls.push_back("InvalidateRect " + std::to_string(r->left) + "," + std::to_string(r->top) +
                      "," + std::to_string(r->right) + "," + std::to_string(r->bottom) +
                      " mode " + std::to_string(mode));
    } else {
      Note("InvalidateRect null mode %ld", mode);
    }
    // Recording comes first, then Base's invalidation still runs, so the test sees its real effect
    // as well.
    Base::InvalidateRect(r, mode);
  }
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* r, uint16_t mode) override {
    calls.push_back("InvalidateLayerRect " + std::to_string(layerNumber) + " " +
                    (r != nullptr ? std::to_string(r->left) + "," + std::to_string(r->top) + "," +
                                        std::to_string(r->right) + "," + std::to_string(r->bottom)
                                  : std::string("null")) +
                    " mode " + std::to_string(mode));
    // As with InvalidateRect, the call is logged and then passed on to Base; a null rectangle is
    // logged as "null".
    Base::InvalidateLayerRect(layerNumber, r, mode);
  }
};

using RecordingObject = Recording<GuiObject>;
using RecordingContainer = Recording<ContainerBase>;

}  // namespace testsupport
