// What the project's three screens share: the container class that builds its children
// from the screen's child table and keeps them by table index, the navigation posts, the
// two number displays' texts and the checked look-ups of the demonstration logic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/objects/container_base.h"

class ImageTextPart;
class LampPart;

class ProjectScreenBase : public ContainerBase {
 public:
  ~ProjectScreenBase() override = default;

  // MSG_NULL answers -1; everything else goes to the container.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  // Each record of the screen's child table, in table order (the z-order): created
  // through the application's factory with this screen as owner, added, kept at its
  // index and attached. A child that cannot be made is logged and left out; the screen
  // goes on without it. Answers 1.
  uint16_t CreateChildren() override;
  // The child of a table index; null for 0 and past the array.
  GuiObject* GetChildByIndex(uint16_t index) override;

 protected:
  ProjectScreenBase() = default;

  // The screen's number (its child table) and its child array: count elements, the
  // first always null.
  virtual uint16_t ScreenNumber() const = 0;
  virtual GuiObject** ChildSlots(size_t* count) = 0;
};

// Navigation: MSG_CHANGE_SCREEN to the application with p1 = the screen number, and
// MSG_QUIT. Posted without the queued-once flag; false (logged) when the queue refused.
bool ProjectPostScreenChange(uint16_t screenNumber);
bool ProjectPostQuit();

// The three-digit display: hundreds and tens digit (each a blank when 0), units digit;
// digits taken modulo 10. out gets three characters and a terminator.
void ProjectFormatThreeDigits(uint16_t value, char16_t out[4]);
// The decimal display of a count of tenths: "ddd.d", digits taken modulo 10 (1239 reads
// "123.9"). out gets five characters and a terminator.
void ProjectFormatDecimal(uint16_t value, char16_t out[6]);

// The class a logic step needs of a looked-up child, or null (a missing child or one of
// another class is skipped by the logic).
LampPart* ProjectAsLamp(GuiObject* object);
ImageTextPart* ProjectAsImageText(GuiObject* object);
