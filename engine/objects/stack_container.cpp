/*
 * Routes pointer input through stacked windows kept bottom first in the children list, so the tail
 * is the front. TopmostAt finds the window under a point by walking back from the tail.
 * PressWindow raises that window within its layer, repaints it when needed and hands it the press
 * in its own coordinates. PointerDown then focuses it and records it as the pressed child.
 */
#include "engine/objects/stack_container.h"

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"

namespace {

bool Holds(GuiObject* child, uint32_t point) {
  Rect r{};
  child->GetRect(&r);
  const Point p{PackedPointX(point), PackedPointY(point)};
  return RectContainsPoint(&p, &r) == 1;
}

// A point at (100, 50) over a child placed at (40, 20) becomes (60, 30).
uint32_t ToChild(GuiObject* child, uint32_t point) {
  return PackPoint(static_cast<int16_t>(PackedPointX(point) - child->GetX()),
                   static_cast<int16_t>(PackedPointY(point) - child->GetY()));
}

// The topmost child under the point and its position from the bottom; null when none.
GuiObject* TopmostAt(ValueList* children, uint32_t point, int32_t* position) {
  // Position starts at the count and drops by one per node, so the tail is count - 1 and the first
  // node is 0. On an empty list the first Prev from the head answers null and the loop never runs.
  int32_t index = ObjectList_Count(children);
  ValueListNode* node = ObjectList_LastNode(children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(children, node, &child)) != nullptr) {
    --index;
    if (Holds(child, point)) {
      *position = index;
      return child;
    }
  }
  return nullptr;
}

}  // namespace

int32_t StackContainer::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is answered with -1 here and never reaches ContainerBase.
  if (code == MSG_NULL) {
    return -1;
  }
  return ContainerBase::HandleMessage(code, p1, p2);
}

int32_t StackContainer::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint32_t StackContainer::PointerMove(uint32_t p1, uint32_t point) {
  int32_t position = 0;
  GuiObject* child = TopmostAt(&children, point, &position);
  // A disabled window under the pointer swallows the move, and nothing below it is tried.
  if (child == nullptr || child->IsEnabled() != 1) {
    return 0;
  }
  return child->OnPointerMove(p1, ToChild(child, point));
}

GuiObject* StackContainer::PressWindow(uint32_t p1, uint32_t point) {
  int32_t position = 0;
  GuiObject* child = TopmostAt(&children, point, &position);
  if (child == nullptr) {
    return nullptr;
  }
  bool changed = false;
  GuiSystem* app = GetApplication();
  if (app != nullptr && app->IsLayered() == 1) {
    // After the last window of a lower or equal layer, counted without the window
    // itself. Its own node is relinked: a new one could fail to allocate.
    const uint16_t own = child->GetLayer();
    // Example: for layers [2 (pressed), 1, 2, 3] the walk counts the 1 and the 2 and stops at the
    // 3. Target 2 then gives the order [1, 2, pressed, 3].
    int32_t target = 0;
    ValueListNode* node = ObjectList_FirstNode(&children);
    GuiObject* o = nullptr;
    while ((node = ObjectList_Next(&children, node, &o)) != nullptr) {
      if (o == child) {
        continue;
      }
      if (o->GetLayer() > own) {
        break;
      }
      ++target;
    }
    if (target != position) {
      changed = ObjectList_MoveToIndex(&children, child, target) == 1;
    }
  } else if (position != ObjectList_Count(&children) - 1) {
    changed = ObjectList_MoveToTail(&children, child) == 1;
  }
  // A window that did not move is still repainted when the focus lies outside it, or when there is
  // no application to ask.
  if (!changed) {
    changed = app == nullptr || app->HoldsFocus(child) == 0;
  }
  if (changed) {
    child->Invalidate(nullptr, INVALIDATE_FULL);
  }
  // A disabled window is still raised and repainted but gets no press, and PointerDown then
  // answers 0.
  if (child->IsEnabled() != 1) {
    return nullptr;
  }
  child->OnPointerDown(p1, ToChild(child, point));
  focusChild = child;
  return child;
}

uint32_t StackContainer::PointerDown(uint32_t p1, uint32_t point) {
  GuiObject* child = PressWindow(p1, point);
  if (child == nullptr) {
    return 0;
  }
  GuiSystem* app = GetApplication();
  if (child->HasFocus() == 0 && app != nullptr) {
    app->SetFocus(child);
  }
  pressedChild = child;
  return 1;
}

void StackContainer::InvalidateRect(const Rect* rect, uint16_t mode) {
  // Straight through: the windows' reports reach the parent unchanged.
  GuiObject::InvalidateRect(rect, mode);
}

uint32_t StackContainer::Assign(GuiObject& source) {
  // The dynamic type is checked, so a subclass such as ScrollContainer is accepted.
  if (dynamic_cast<StackContainer*>(&source) == nullptr) {
    LOG_ERROR("ENGINE", "StackContainer::Assign: source is not a stack container (id=%u)", id);
    return 0;
  }
  return ContainerBase::Assign(source) == 1 ? 1 : 0;
}

uint32_t StackContainer::CopyTo(GuiObject& target) {
  if (dynamic_cast<StackContainer*>(&target) == nullptr) {
    LOG_ERROR("ENGINE", "StackContainer::CopyTo: target is not a stack container (id=%u)", id);
    return 0;
  }
  return ContainerBase::CopyTo(target) == 1 ? 1 : 0;
}

uint16_t StackContainer::GetOpenWindowIds(uint16_t* ids) {
  // The count is taken before the null check, so a caller without an array still learns it.
  const auto count = static_cast<uint16_t>(ObjectList_Count(&children));
  if (ids == nullptr) {
    LOG_ERROR("ENGINE", "StackContainer::GetOpenWindowIds: no array (id=%u)", id);
    return count;
  }
  uint16_t written = 0;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while (written < STACK_WINDOW_IDS &&
         (node = ObjectList_Next(&children, node, &child)) != nullptr) {
    auto* frame = dynamic_cast<WindowFrame*>(child);
    ContainerBase* content = frame != nullptr ? frame->GetContent() : nullptr;
    // Every visited child fills one slot, 0 when it is not a WindowFrame or has no content, so
    // each id sits at its window's list position.
    ids[written++] = content != nullptr ? content->GetId() : 0;
  }
  return count;
}
