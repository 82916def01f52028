#include "engine/objects/animated_window.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"

namespace {

// Deeper parent chains than this are damaged (a cycle): walks stop there.
constexpr int kMaxDepth = 1024;

int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

uint32_t ToChild(GuiObject* child, uint32_t point) {
  return PackPoint(I16(PackedPointX(point) - child->GetX()),
                   I16(PackedPointY(point) - child->GetY()));
}

// The topmost window under the point and its position from the bottom; null when none.
GuiObject* TopmostAt(ValueList* children, uint32_t point, int32_t* position) {
  int32_t index = ObjectList_Count(children);
  ValueListNode* node = ObjectList_LastNode(children);
  GuiObject* child = nullptr;
  const Point p{PackedPointX(point), PackedPointY(point)};
  while ((node = ObjectList_Prev(children, node, &child)) != nullptr) {
    --index;
    Rect r{};
    child->GetRect(&r);
    if (RectContainsPoint(&p, &r) == 1) {
      *position = index;
      return child;
    }
  }
  return nullptr;
}

// Whether the focus object is the window or lies inside it.
bool FocusInside(GuiSystem* app, GuiObject* window) {
  GuiObject* o = app != nullptr ? app->GetFocus() : nullptr;
  for (int depth = 0; o != nullptr && depth < kMaxDepth; o = o->GetParent(), ++depth) {
    if (o == window) {
      return true;
    }
  }
  return false;
}

// The key of a window's animation: the type code of its content.
ContainerBase* ContentOf(GuiObject* window) {
  auto* frame = dynamic_cast<WindowFrame*>(window);
  return frame != nullptr ? frame->GetContent() : nullptr;
}

}  // namespace

// ---- the window-animation chain ----------------------------------------------------

void AnimatedWindow::AddAnimation(AnimationObject* animation) {
  AnimationChain_Add(animations, animation);
}

void AnimatedWindow::RemoveAnimation(AnimationObject* animation) {
  AnimationChain_Remove(animations, animation);
}

AnimationObject* AnimatedWindow::FindAnimation(uint16_t key) {
  return AnimationChain_Find(animations, key);
}

AnimationObject* AnimatedWindow::FirstAnimation() { return animations; }

// ---- life -----------------------------------------------------------------------------

void AnimatedWindow::Destroy() { AnimatedContainer_Destroy(*this); }

void AnimatedWindow::DestroyChildren() {
  AnimationChain_ReleaseAll(animations);
  ContainerBase::DestroyChildren();
}

void AnimatedWindow::OnChildClose(GuiObject* child) {
  if (child != nullptr && ObjectList_Contains(&children, child) == 1) {
    // Released before the window goes: the animation targets its frame.
    if (ContainerBase* content = ContentOf(child)) {
      if (AnimationObject* animation = FindAnimation(content->GetType())) {
        RemoveAnimation(animation);
        AnimationObject_Release(animation);
      }
    }
  }
  ContainerBase::OnChildClose(child);
}

// ---- pointer --------------------------------------------------------------------------

uint32_t AnimatedWindow::PointerDown(uint32_t p1, uint32_t point) {
  int32_t position = 0;
  GuiObject* child = TopmostAt(&children, point, &position);
  if (child == nullptr) {
    return 0;
  }
  GuiSystem* app = GetApplication();
  bool changed = false;
  if (app != nullptr && app->IsLayered() == 1) {
    // After the leading run of windows of a lower or the same layer, counted without
    // the window itself; its own node is relinked, a new one could fail to allocate.
    const uint16_t own = child->GetLayer();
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
  if (!changed) {
    changed = !FocusInside(app, child);
  }
  if (changed) {
    child->Invalidate(nullptr, INVALIDATE_FULL);
  }
  if (child->IsEnabled() != 1) {
    return 0;
  }
  child->OnPointerDown(p1, ToChild(child, point));
  focusChild = child;
  pressedChild = child;
  if (app != nullptr) {
    // Every time: the press also settles a pending press cancellation.
    app->SetFocus(child);
  }
  return 1;
}

void AnimatedWindow::PointerUp(uint32_t p1, uint32_t point) {
  AnimatedContainer_PointerUp(*this, p1, point);
}

// ---- painting ---------------------------------------------------------------------------

void AnimatedWindow::DrawChildren(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "AnimatedWindow::DrawChildren: no canvas (id=%u)", id);
    return;
  }
  AnimationWorkSurface work{};
  if (AnimationHost* host = AnimationHostOf()) {
    work = host->GetWorkSurface(ANIMATION_WORK_SECOND);
  }
  GuiSystem* app = GetApplication();
  Canvas* systemCanvas = app != nullptr ? app->GetCanvas() : nullptr;
  if (work.canvas == nullptr || work.dc == nullptr || work.surface == nullptr ||
      systemCanvas == nullptr) {
    work = AnimationWorkSurface{};  // every window is painted directly
  } else {
    // The system canvas's layers and frame, drawn into the work surface through the
    // work context's own origin and clip.
    Canvas_CopyState(*systemCanvas, *work.canvas);
  }
  if (ObjectList_Count(&children) == 0) {
    return;
  }
  Rect clip{};
  DcGetClip(canvas->GetDc(), &clip);
  // A layered display keeps the invalid state per layer: the canvas's layer is read,
  // though every window is drawn whatever its layer.
  const uint16_t layerNumber =
      app != nullptr && app->IsLayered() == 1 ? canvas->GetLayer() : uint16_t{0};
  const bool ownBackground =
      (layerNumber != 0 ? IsLayerBackgroundInvalid(layerNumber) : NeedsBackground()) == 1;
  AnimatedComposeSettings settings;
  settings.margin = 1;
  settings.work = work;
  bool drawn = false;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    GuiObject* window = child;
    if (window->IsVisible() != 1) {
      continue;
    }
    Rect r{};
    window->GetRect(&r);
    Rect meet{};
    if (RectIntersect(&r, &clip, &meet) == 0) {
      continue;
    }
    if (ownBackground || drawn) {
      // Over a repainted one (or a repainted stack) it is repainted whole.
      if (layerNumber != 0) {
        window->SetLayerBackgroundInvalid(layerNumber, 1);
      } else {
        window->SetNeedsBackground(1);
      }
    } else if ((layerNumber != 0 ? window->IsLayerForegroundInvalid(layerNumber)
                                 : window->NeedsRedraw()) != 1) {
      continue;
    }
    drawn = true;
    ContainerBase* content = ContentOf(window);
    AnimationObject* animation =
        content != nullptr ? FindAnimation(content->GetType()) : nullptr;
    const int16_t dx = window->GetX();
    const int16_t dy = window->GetY();
    canvas->OffsetOrigin(I16(-dx), I16(-dy));
    AnimatedContainer_ComposeChild(canvas, window, animation, settings);
    canvas->OffsetOrigin(dx, dy);
  }
}
