/*
 * Shows one child page at a time from children that must all be containers. It tracks the shown
 * page in shownPage, its place in the child list in pageIndex, and the number of pages added in
 * pageCount. SelectPage is the one path that changes the selection: Attach selects 0, Destroy
 * selects -1, and MSG_CHANGE_SCREEN selects the index in p1. Other messages, pointer events,
 * painting and after-paint go only to the shown page. A scroll offset, clamped per axis, moves
 * every page's rectangle and shifts pointer positions sent to the page. Assign and CopyTo carry
 * the index, count and offset between page containers, but never the page pointer.
 */
#include "engine/objects/scroll_container.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"

namespace {

// Keeps the low 16 bits, so 40000 would become -25536.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// A page index travels in the low 32 bits of a message parameter: a posted 0xFFFFFFFF
// is -1 on every word size.
int32_t LowI32(uintptr_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }

// Sign-extends, so -1 arrives as all ones and the receiver's LowI32 reads -1 again.
uintptr_t NotifyValue(int32_t v) { return static_cast<uintptr_t>(static_cast<intptr_t>(v)); }

// The highest offset for a size: 0x8000 - size, kept within i16 (size 0 would give
// 0x8000).
int16_t LimitedOffset(int16_t value, int16_t size) {
  // Width 100 gives limit 32668, so 32767 clamps to 32668 and -5 to 0. Size 0 or below clamps the
  // limit to 32767.
  const int32_t limit = std::clamp<int32_t>(0x8000 - int32_t{size}, 0, INT16_MAX);
  return I16(std::clamp<int32_t>(value, 0, limit));
}

bool Layered() {
  GuiSystem* app = GetApplication();
  // Without an application object, drawing takes the non-layered path.
  return app != nullptr && app->IsLayered() == 1;
}

// A rectangle wholly outside the client area changes nothing on the screen.
bool MeetsClient(GuiObject* o, const Rect* rect) {
  Rect client{};
  o->GetClientRect(&client);
  Rect meet{};
  return RectIntersect(rect, &client, &meet) != 0;
}

}  // namespace

// ---- messages -------------------------------------------------------------------

int32_t ScrollContainer::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_CHANGE_SCREEN) {
    // Goes through the virtual SelectPage, so a subclass's selection (a panel holder's ShowPanel)
    // answers; the result is narrowed to int16.
    return static_cast<int16_t>(SelectPage(LowI32(p1)));
  }
  if (code == MSG_NULL || shownPage == nullptr) {
    return -1;
  }
  return shownPage->HandleMessage(code, p1, p2);
}

// ---- life -----------------------------------------------------------------------

uint32_t ScrollContainer::Attach(GuiObject* newParent) {
  if (StackContainer::Attach(newParent) == 0) {
    return 0;
  }
  // With no pages, SelectPage(0) fails and leaves the container hidden and disabled.
  SelectPage(0);
  return 1;
}

void ScrollContainer::Destroy() {
  // The own selection: in a panel holder this closes the panel.
  SelectPage(-1);
  StackContainer::Destroy();
}

uint32_t ScrollContainer::AddChild(GuiObject* child) {
  if (child == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::AddChild: no page (id=%u)", id);
    return 0;
  }
  // Only containers are admitted; SelectPage and the paint path rely on this when they treat
  // children as pages.
  if (dynamic_cast<ContainerBase*>(child) == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::AddChild: child %u is not a container (id=%u)",
              child->GetId(), id);
    return 0;
  }
  // Added hidden, so only SelectPage makes a page visible; pageCount counts only successful
  // additions.
  child->SetVisible(0);
  if (StackContainer::AddChild(child) == 0) {
    return 0;
  }
  ++pageCount;
  return 1;
}

void ScrollContainer::OnChildClose(GuiObject* child) {
  // Decided before the base closes the child, while its list membership still describes the page
  // being closed.
  const bool shown = child != nullptr && child == shownPage &&
                     ObjectList_Contains(&children, child) == 1;
  StackContainer::OnChildClose(child);
  if (shown) {
    // The page is freed: nothing may keep pointing at it.
    shownPage = nullptr;
    pageIndex = -1;
  }
}

void ScrollContainer::DestroyChildren() {
  StackContainer::DestroyChildren();
  // All pages are gone, so the selection and count start over.
  shownPage = nullptr;
  pageIndex = -1;
  pageCount = 0;
}

// ---- pages ------------------------------------------------------------------------

uint16_t ScrollContainer::SelectPage(int32_t index) {
  // Reselecting the shown index does nothing and sends no notification.
  if (shownPage != nullptr && index == pageIndex) {
    return 1;
  }
  if (parent != nullptr) {
    // Sent before anything changes, with the old and new index, even when the new page turns out
    // not to exist.
    parent->OnNotify(NOTIFY_PAGE_CHANGE, id, NotifyValue(pageIndex), NotifyValue(index));
  }
  if (shownPage != nullptr) {
    shownPage->OnDeactivated();
  }
  // The count may come from the other side of a connection: a page must exist.
  GuiObject* page = nullptr;
  // The index must fall within both pageCount and the list: with 3 pages, index 3 finds no page.
  if (index >= 0 && index < pageCount) {
    uintptr_t value = 0;
    if (ValueList_GetAt(&children, index, &value) == 1) {
      page = reinterpret_cast<GuiObject*>(value);
    }
  }
  auto* shown = dynamic_cast<ContainerBase*>(page);
  if (shown == nullptr) {
    // -1 is the expected deselect and is not logged.
    if (index != -1) {
      LOG_ERROR("ENGINE", "ScrollContainer::SelectPage: no page %d of %d (id=%u)", index,
                pageCount, id);
    }
    // No page: the container is hidden, disabled and stops blocking the pointer, and the selection
    // is cleared.
    SetVisible(0);
    SetEnabled(0);
    SetPointerBlocking(0);
    shownPage = nullptr;
    pageIndex = -1;
    return 0;
  }
  pageIndex = index;
  GuiSystem* app = GetApplication();
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    // Every other page is hidden, so at most one is visible after the loop.
    if (child != shown) {
      child->SetVisible(0);
      continue;
    }
    shown->SetVisible(1);
    shownPage = shown;
    focusChild = shown;
    if (HasFocus() == 1 && app != nullptr) {
      // A press held by a part on one of these pages is cancelled before the focus moves to the
      // new page.
      if (ContainsPressedPart() == 1) {
        app->RequestPressCancel(PRESS_CANCEL_PAGE_SWITCH);
      }
      app->SetFocus(shown);
    }
    shown->SetPaintState(0);
  }
  // A successful selection undoes the hiding left by an earlier failed one.
  if (IsVisible() == 0) {
    SetVisible(1);
    SetEnabled(1);
  }
  if (shownPage != nullptr) {
    // The new page is activated after the loop; the old one was deactivated before the search.
    shownPage->OnActivated();
  }
  return 1;
}

void ScrollContainer::SetScrollOffset(const Point* offset) {
  if (offset == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::SetScrollOffset: no offset (id=%u)", id);
    return;
  }
  scrollX = LimitedOffset(offset->x, width);
  scrollY = LimitedOffset(offset->y, height);
  Rect r{};
  // Every page gets the same rectangle shifted by the offset: width 100 and scrollX 20 give x from
  // -20 to 99.
  RectFromPoints(&r, I16(-scrollX), I16(-scrollY), I16(width - 1), I16(height - 1));
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    child->SetRect(&r);
  }
  Invalidate(nullptr, INVALIDATE_FULL);
}

void ScrollContainer::GetScrollOffset(Point* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::GetScrollOffset: no out point (id=%u)", id);
    return;
  }
  out->x = scrollX;
  out->y = scrollY;
}

uint32_t ScrollContainer::ContainsPressedPart() {
  GuiSystem* app = GetApplication();
  GuiObject* part = app != nullptr ? app->GetPressedPart() : nullptr;
  GuiObject* page = part != nullptr ? part->GetParent() : nullptr;
  // True only for a part whose parent's parent is this container, that is, a part placed directly
  // on one of its pages.
  return page != nullptr && page->GetParent() == this ? 1 : 0;
}

// ---- pointer ----------------------------------------------------------------------

uint32_t ScrollContainer::OnPointerMove(uint32_t p1, uint32_t point) {
  if (shownPage == nullptr) {
    return 0;
  }
  // The point is shifted by the scroll offset before it reaches the page.
  return shownPage->OnPointerMove(
      p1, PackPoint(I16(PackedPointX(point) + scrollX), I16(PackedPointY(point) + scrollY)));
}

uint32_t ScrollContainer::PointerDown(uint32_t p1, uint32_t point) {
  uint32_t decision = 1;
  ContainerBase* page = shownPage;
  if (page == nullptr) {
    return 0;
  }
  Rect r{};
  page->GetRect(&r);
  const Point p{PackedPointX(point), PackedPointY(point)};
  // Presses outside the shown page or on a disabled page are refused.
  if (RectContainsPoint(&p, &r) == 0 || page->IsEnabled() != 1) {
    return 0;
  }
  const uint32_t local = PackPoint(I16(p.x - page->GetX()), I16(p.y - page->GetY()));
  // A PrePointerDown answer of 1 lets the page handle the press itself. Otherwise the decision it
  // wrote (default 1) says whether the container takes the press and focuses the page.
  if (page->PrePointerDown(p1, local, &decision) == 1) {
    if (page->OnPointerDown(p1, local) == 1) {
      // Taken inside the page, which has moved the focus itself.
      pressedChild = page;
      focusChild = page;
      return 1;
    }
    // False here and true in PanelHolder: a holder remembers even a press its panel did not take.
    if (KeepsUntakenPress()) {
      pressedChild = page;
    }
    return 0;
  }
  if (decision == 1) {
    pressedChild = page;
    focusChild = page;
    if (GuiSystem* app = GetApplication()) {
      app->SetFocus(page);
    }
    return 1;
  }
  return 0;
}

bool ScrollContainer::KeepsUntakenPress() { return false; }

// ---- invalidation -------------------------------------------------------------------

void ScrollContainer::InvalidateRect(const Rect* rect, uint16_t mode) {
  // A null rect means the whole area and is always passed on.
  if (rect != nullptr && !MeetsClient(this, rect)) {
    return;
  }
  // The caller's mode: the pages, not a background of the container, decide.
  CollectRect(rect, mode, mode);
}

void ScrollContainer::InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) {
  if (rect != nullptr && !MeetsClient(this, rect)) {
    return;
  }
  // Uses the same client test as InvalidateRect, per layer.
  CollectLayerRect(layerNumber, rect, mode, mode);
}

// ---- painting -------------------------------------------------------------------------

void ScrollContainer::DrawChildren(Canvas* canvas) { DrawShownPage(canvas, false); }

void ScrollContainer::DrawShownPage(Canvas* canvas, bool prePaint) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::DrawChildren: no canvas (id=%u)", id);
    return;
  }
  ContainerBase* page = shownPage;
  // Only the shown page is drawn, and only when visible.
  if (page == nullptr || page->IsVisible() != 1) {
    return;
  }
  bool draw = false;
  if (Layered()) {
    const uint16_t layerNumber = canvas->GetLayer();
    // An invalid background on the container is handed down, so the page redraws its background
    // too.
    if (IsLayerBackgroundInvalid(layerNumber) != 0) {
      page->SetLayerBackgroundInvalid(layerNumber, 1);
      draw = true;
    } else {
      draw = page->IsLayerForegroundInvalid(layerNumber) == 1;
    }
  } else if (TestFlagBits(OBJ_FLAG_NEEDS_BACKGROUND) == 1) {
    // The non-layered equivalent: the container's background need passes to the page.
    page->SetFlagBits(OBJ_FLAG_NEEDS_BACKGROUND, 1);
    draw = true;
  } else {
    draw = page->TestFlagBits(OBJ_FLAG_NEEDS_REDRAW) == 1;
  }
  if (!draw) {
    return;
  }
  Rect r{};
  page->GetRect(&r);
  Rect saved{};
  // If the clip cannot be pushed, nothing is drawn and the canvas is untouched.
  if (canvas->PushClip(&r, &saved) != 1) {
    return;
  }
  const int16_t dx = page->GetX();
  const int16_t dy = page->GetY();
  // Page coordinates become local. The origin is restored before the clip, the reverse order of
  // setting them.
  canvas->OffsetOrigin(I16(-dx), I16(-dy));
  // With prePaint set, a page whose PrePaint does not answer 1 is skipped.
  if (!prePaint || page->PrePaint(canvas) == 1) {
    page->OnPaint(canvas);
  }
  canvas->OffsetOrigin(dx, dy);
  canvas->SetClip(&saved);
}

void ScrollContainer::AfterPaint() {
  StackContainer::AfterPaint();
  // focusChild is the shown page after a selection, so after-paint reaches it.
  if (focusChild != nullptr) {
    focusChild->AfterPaint();
  }
}

// ---- state copies -------------------------------------------------------------------

uint32_t ScrollContainer::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ScrollContainer*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::Assign: source is not a page container (id=%u)", id);
    return 0;
  }
  if (StackContainer::Assign(source) != 1) {
    return 0;
  }
  // Not the shown page: the pages of a copy are not this container's.
  pageIndex = other->pageIndex;
  pageCount = other->pageCount;
  scrollX = other->scrollX;
  scrollY = other->scrollY;
  return 1;
}

uint32_t ScrollContainer::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<ScrollContainer*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ScrollContainer::CopyTo: target is not a page container (id=%u)", id);
    return 0;
  }
  if (StackContainer::CopyTo(target) != 1) {
    return 0;
  }
  // Copies the index and count, not shownPage, so the target's shown page is left as it was.
  other->pageIndex = pageIndex;
  other->pageCount = pageCount;
  other->scrollX = scrollX;
  other->scrollY = scrollY;
  return 1;
}
