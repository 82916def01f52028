// ContainerBase: an object that holds children. So far only what the system object
// reads of a container: its child list (bottom of the z-order first) and its pressed
// child.
#pragma once

#include "engine/objects/gui_object.h"
#include "engine/objects/value_list.h"

class ContainerBase : public GuiObject {
 public:
  ContainerBase() { type = TYPE_CONTAINER_BASE; }
  ~ContainerBase() override = default;

  virtual ValueList* GetChildList();
  virtual void ClearPressedChild();

  ValueList children;
  GuiObject* pressedChild = nullptr;
};
