#include "engine/objects/container_base.h"

ValueList* ContainerBase::GetChildList() { return &children; }

void ContainerBase::ClearPressedChild() { pressedChild = nullptr; }
