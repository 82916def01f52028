#include "engine/objects/animated_window.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"

namespace {

int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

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
  GuiObject* child = PressWindow(p1, point);
  if (child == nullptr) {
    return 0;
  }
  pressedChild = child;
  if (GuiSystem* app = GetApplication(); app != nullptr) {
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
