/*
 * Implements ContainerBase, the GUI object that owns an ordered list of children (bottom first)
 * and routes work to them. Messages go to the container first and then to each child until one
 * answers something other than -1. Pointer presses are offered to children from the topmost down,
 * and the child that takes one is remembered so that the release reaches it. Painting collects
 * dirty rectangles per container (one list, or one per layer on a layered display), reports them
 * up the parent chain and then redraws the background and children clipped to those rectangles.
 * Parts register on a blink list and a tick list, linked through their own links, and the system
 * tick drives both.
 */
#include "engine/objects/container_base.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/figure_pen.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/part_base.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_timer.h"

const KeyNavTable kEmptyKeyNavTable{};

namespace {

// Longer part lists and deeper parent chains than these are damaged (a cycle): walks
// stop there.
constexpr int kMaxListedParts = 4096;
constexpr int kMaxDepth = 1024;

bool Layered() {
  GuiSystem* app = GetApplication();
  // Only an IsLayered answer of exactly 1 counts as layered; without an application the display is
  // treated as unlayered.
  return app != nullptr && app->IsLayered() == 1;
}

bool LayerInRange(uint16_t layerNumber) {
  // Layer 0 is not accepted here: OnPaint uses layer n's dirty list at index n - 1.
  return layerNumber >= 1 && layerNumber <= OBJ_MAX_LAYER;
}

// I16 truncates and wraps, while ClampI16 saturates: 40000 becomes 32767 and -40000 becomes
// -32768.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

int16_t ClampI16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// The point in a child's coordinates.
uint32_t ToChild(GuiObject* child, uint32_t point) {
  // Subtracts the child's position: point (50, 30) over a child at (20, 10) becomes (30, 20).
  return PackPoint(I16(PackedPointX(point) - child->GetX()),
                   I16(PackedPointY(point) - child->GetY()));
}

bool RectHolds(GuiObject* child, uint32_t point) {
  Rect r{};
  child->GetRect(&r);
  const Point p{PackedPointX(point), PackedPointY(point)};
  return RectContainsPoint(&p, &r) == 1;
}

// The links of one of a container's part lists.
struct PartLinks {
  // Member pointers let one ListAdd and one ListRemove serve both the blink and the tick list,
  // which use separate pairs of links in each part.
  void (PartBase::*setPrev)(PartBase*);
  void (PartBase::*setNext)(PartBase*);
  PartBase* (PartBase::*getPrev)();
  PartBase* (PartBase::*getNext)();
  const char* name;
};

constexpr PartLinks kBlinkLinks{&PartBase::SetBlinkPrev, &PartBase::SetBlinkNext,
                                &PartBase::GetBlinkPrev, &PartBase::GetBlinkNext, "blink"};
constexpr PartLinks kTickLinks{&PartBase::SetTickPrev, &PartBase::SetTickNext,
                               &PartBase::GetTickPrev, &PartBase::GetTickNext, "tick"};

void StartSystemTimer() {
  if (GuiSystem* app = GetApplication()) {
    // Without an application, no timer is started or stopped.
    app->StartSystemTimer();
  }
}

void StopSystemTimer() {
  if (GuiSystem* app = GetApplication()) {
    app->StopSystemTimer();
  }
}

// Walks to the tail and returns early if the part is already listed. Every successful add asks the
// application to start its system timer, whether or not the list was empty.
void ListAdd(PartBase*& head, PartBase* part, const PartLinks& links, uint16_t id) {
  if (part == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::Register: no part for the %s list (id=%u)", links.name,
              id);
    return;
  }
  if (head == nullptr) {
    // An empty list takes the part as its head, and any links left on the part from earlier are
    // cleared.
    head = part;
    (part->*links.setPrev)(nullptr);
    (part->*links.setNext)(nullptr);
    StartSystemTimer();
    return;
  }
  PartBase* last = head;
  for (int count = 0; count < kMaxListedParts; ++count) {
    if (last == part) {
      return;  // listed once
    }
    PartBase* next = (last->*links.getNext)();
    if (next == nullptr) {
      (last->*links.setNext)(part);
      (part->*links.setPrev)(last);
      (part->*links.setNext)(nullptr);
      StartSystemTimer();
      return;
    }
    last = next;
  }
  // Reached after 4096 steps without finding a tail: the part is not added and no timer is
  // started.
  LOG_ERROR("ENGINE", "ContainerBase::Register: %s list longer than %d (id=%u)", links.name,
            kMaxListedParts, id);
}

void ListRemove(PartBase*& head, PartBase* part, const PartLinks& links) {
  if (part == nullptr || head == nullptr) {
    return;
  }
  // Every successful removal asks the application to stop its system timer, even when parts remain
  // on this list or the other one.
  if (head == part) {
    head = (part->*links.getNext)();
    if (head != nullptr) {
      (head->*links.setPrev)(nullptr);
    }
    StopSystemTimer();
    return;
  }
  // Only a part found on the list is unlinked: its own links may be stale.
  PartBase* o = (head->*links.getNext)();
  for (int count = 0; o != nullptr && count < kMaxListedParts; ++count) {
    if (o == part) {
      PartBase* prev = (o->*links.getPrev)();
      PartBase* next = (o->*links.getNext)();
      if (prev != nullptr) {
        (prev->*links.setNext)(next);
      }
      if (next != nullptr) {
        (next->*links.setPrev)(prev);
      }
      StopSystemTimer();
      return;
    }
    o = (o->*links.getNext)();
  }
}

// A kind from a record of unknown origin: anything but foreground-only is full.
uint32_t NormalisedKind(uint32_t kind) {
  // Any kind value other than foreground-only becomes DIRTY_KIND_FULL, so a record of unknown
  // origin can at worst cause a full repaint.
  return kind == DIRTY_KIND_FOREGROUND ? DIRTY_KIND_FOREGROUND : DIRTY_KIND_FULL;
}

void AddAll(DirtyRegionList* to, const DirtyRegionList& from) {
  // Appends rather than replaces: Assign merges the source's rectangles into this container's
  // existing ones.
  const uint32_t n = DirtyRegionList_GetCount(&from);
  for (uint32_t i = 0; i < n; ++i) {
    DirtyRegionList_Add(to, &from.rects[i], NormalisedKind(from.kinds[i]));
  }
}

// A filled background covers what lies below: the parent repaints only its foreground.
uint16_t ReportedMode(const BackgroundBlock& block, uint16_t mode) {
  // A child with a fill that is fully invalidated reports only INVALIDATE_FOREGROUND to its
  // parent; a child with BACKGROUND_NO_FILL passes its mode on unchanged.
  return block.fillPattern != BACKGROUND_NO_FILL ? uint16_t{INVALIDATE_FOREGROUND} : mode;
}

bool SameBackground(const BackgroundBlock& a, const BackgroundBlock& b) {
  // These four fields alone decide whether SetBackground copies the block and redraws.
  return a.fillPattern == b.fillPattern && a.foreground == b.foreground &&
         a.background == b.background && a.imageId == b.imageId;
}

}  // namespace

// ---- messages ---------------------------------------------------------------

int32_t ContainerBase::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is answered with -1 without asking anyone.
  if (code == MSG_NULL) {
    return -1;
  }
  // The container's own GuiObject handling comes first; children are then asked in list order,
  // bottom first, and the first answer other than -1 wins.
  const int32_t own = GuiObject::HandleMessage(code, p1, p2);
  if (own != -1) {
    return own;
  }
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    const int32_t answer = child->HandleMessage(code, p1, p2);
    if (answer != -1) {
      return answer;
    }
  }
  return -1;
}

// -1: notifications are not handled at this level.
int32_t ContainerBase::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void ContainerBase::SetFocusFlag(uint16_t on) {
  // Values other than 0 and 1 leave the flag as it is.
  if (on == 1) {
    flags |= OBJ_FLAG_FOCUS;
  } else if (on == 0) {
    flags &= ~static_cast<uint32_t>(OBJ_FLAG_FOCUS);
  }
}

// ---- life -------------------------------------------------------------------

uint32_t ContainerBase::Attach(GuiObject* newParent) {
  // The attach runs in this order: base attach, press tracking from the application's default,
  // children created, a focus child chosen if none is set, project-container children opened, then
  // tick registration and the blink clock. If CreateChildren fails, the answer is 0 even though
  // the base attach already succeeded.
  if (GuiObject::Attach(newParent) == 0) {
    return 0;
  }
  GuiSystem* app = GetApplication();
  uint8_t tracking = 0;
  if (app != nullptr) {
    app->GetDefaultPressTracking(&tracking);
  }
  SetPressTracking(tracking);
  if (CreateChildren() == 0) {
    LOG_ERROR("ENGINE", "ContainerBase::Attach: children not created (id=%u)", id);
    return 0;
  }
  if (focusChild == nullptr) {
    // Picks the lowest enabled child; if no child is enabled, focusChild stays null.
    SelectFocusChild(FOCUS_SELECT_LOWEST, nullptr);
  }
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    // Only children whose type is a project container get OnOpen here, and the result they write
    // is not read.
    if (TypeIsProjectContainer(child->GetType())) {
      uint16_t result = 0;
      child->OnOpen(this, &result);
    }
  }
  if (app != nullptr) {
    app->RegisterTickObject(this);
  }
  // Blink phases are timed from the moment of attach.
  PortTimeNow(&blinkClock);
  return 1;
}

void ContainerBase::Destroy() {
  // Cleared before the children go, since it points at one of them.
  pressedChild = nullptr;
  DestroyChildren();
  if (GuiSystem* app = GetApplication()) {
    app->UnregisterTickObject(this);
  }
  GuiObject::Destroy();
}

uint16_t ContainerBase::CreateChildren() { return 1; }

uint32_t ContainerBase::AddChild(GuiObject* child) {
  if (child == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::AddChild: no child (id=%u)", id);
    return 0;
  }
  // Appended children land at the top of the z-order, because ChildAtPoint and PointerDown walk
  // from the last node.
  if (ObjectList_Append(&children, child) == 0) {
    LOG_ERROR("ENGINE", "ContainerBase::AddChild: child %u not added (id=%u)", child->GetId(),
              id);
    return 0;
  }
  return 1;
}

void ContainerBase::DestroyChildren() {
  GuiSystem* app = GetApplication();
  // The application's focus is cleared when it rests on this container's focus child, before that
  // child is freed.
  if (focusChild != nullptr && app != nullptr && app->GetFocus() == focusChild) {
    app->SetFocus(nullptr);
  }
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    GuiObject* closing = child;
    closing->OnClose();
    closing->Destroy();
    // Out of the list before it is freed: a later child's Destroy may walk it.
    ObjectList_Remove(&children, closing);
    GuiObject_Free(closing);
  }
  // Leaves the list empty, whatever the walk removed.
  ObjectList_Clear(&children);
  // Both named children are gone: keeping them would leave dangling pointers.
  focusChild = nullptr;
  pressedChild = nullptr;
  if (blinkList != nullptr || tickList != nullptr) {
    // Parts leave their lists when destroyed; a head left here points at freed memory.
    LOG_ERROR("ENGINE", "ContainerBase::DestroyChildren: parts left on the lists (id=%u)", id);
    blinkList = nullptr;
    tickList = nullptr;
  }
}

void ContainerBase::OnChildClose(GuiObject* child) {
  // A child that is not in this container is ignored, so closing the same child a second time does
  // nothing.
  if (child == nullptr || ObjectList_Contains(&children, child) != 1) {
    return;
  }
  if (pressedChild == child) {
    pressedChild = nullptr;
  }
  GuiSystem* app = GetApplication();
  // A pop-up window that holds the focus hands it on once it is gone, or keys would
  // reach nobody until the next press.
  const bool popupWithFocus =
      app != nullptr && app->GetPopupStack() == this && app->HoldsFocus(child) == 1;
  uint8_t childPool = 0;
  uint8_t childSubPool = 0;
  // The pool ids are read now because the child is freed before FocusAfterPopup needs them.
  child->GetPool(&childPool, &childSubPool);
  // The application's focus is dropped whenever it rests on the focus child, even when a different
  // child is closing.
  if (focusChild != nullptr && app != nullptr && app->GetFocus() == focusChild) {
    app->SetFocus(nullptr);
  }
  if (focusChild == child) {
    focusChild = nullptr;
  }
  // Invalidated before it goes, so the area it covered is reported for repaint while the child is
  // still in place.
  child->Invalidate(nullptr, INVALIDATE_FULL);
  child->OnClose();
  child->Destroy();
  ObjectList_Remove(&children, child);
  GuiObject_Free(child);
  if (popupWithFocus) {
    app->FocusAfterPopup(childPool, childSubPool);
  }
}

// ---- records ----------------------------------------------------------------

uint32_t ContainerBase::SetAttributes(const ObjectRecordHeader* record) {
  if (GuiObject::SetAttributes(record) == 0) {
    return 0;
  }
  // The factory admits only records of this class's layout.
  const auto* own = static_cast<const ContainerRecord*>(record);
  background = own->background;
  blinkOnTime = own->blinkOnTime;
  blinkOffTime = own->blinkOffTime;
  return 1;
}

void ContainerBase::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::GetAttributes: no record (id=%u)", id);
    return;
  }
  GuiObject::GetAttributes(out);
  // out is treated as a ContainerRecord; the caller must supply a record of this class's layout.
  auto* own = static_cast<ContainerRecord*>(out);
  own->background = background;
  own->blinkOnTime = blinkOnTime;
  own->blinkOffTime = blinkOffTime;
}

uint32_t ContainerBase::CopyTo(GuiObject& target) {
  // The cast is checked before the base copy runs, so a target that is not a container is left
  // completely unchanged.
  auto* other = dynamic_cast<ContainerBase*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::CopyTo: target is not a container (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) != 1) {
    return 0;
  }
  other->background = background;
  other->blinkOnTime = blinkOnTime;
  other->blinkOffTime = blinkOffTime;
  // CopyTo replaces the target's dirty lists with copies, whereas Assign below adds the source's
  // rectangles to its own.
  DirtyRegionList_Copy(&dirtyList, &other->dirtyList);
  for (uint16_t i = 0; i < OBJ_MAX_LAYER; ++i) {
    DirtyRegionList_Copy(&layerDirtyLists[i], &other->layerDirtyLists[i]);
  }
  other->localeChanged = localeChanged;
  other->blinkPhase = blinkPhase;
  return 1;
}

uint32_t ContainerBase::Assign(GuiObject& source) {
  // As in CopyTo, a source that is not a container leaves this object unchanged.
  auto* other = dynamic_cast<ContainerBase*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::Assign: source is not a container (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) != 1) {
    return 0;
  }
  background = other->background;
  blinkOnTime = other->blinkOnTime;
  blinkOffTime = other->blinkOffTime;
  AddAll(&dirtyList, other->dirtyList);
  for (uint16_t i = 0; i < OBJ_MAX_LAYER; ++i) {
    AddAll(&layerDirtyLists[i], other->layerDirtyLists[i]);
  }
  localeChanged = other->localeChanged;
  blinkPhase = other->blinkPhase;
  return 1;
}

// ---- background, margins, small accessors -------------------------------------

void ContainerBase::SetBackground(const BackgroundBlock* block) {
  if (block == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::SetBackground: no block (id=%u)", id);
    return;
  }
  // A block equal in the four compared fields is ignored. Passing &background itself skips the
  // comparison and always redraws, so a change made in place through GetBackground still reaches
  // the screen.
  if (block != &background && SameBackground(*block, background)) {
    return;
  }
  background = *block;
  Invalidate(nullptr, INVALIDATE_FULL);
}

BackgroundBlock* ContainerBase::GetBackground() { return &background; }

ImageRef ContainerBase::SetBackgroundImage(ImageRef image) {
  ImageRef previous = backgroundImage;
  backgroundImage = image;
  // A hidden container, or a swap from null to null, causes no redraw; the previous image is
  // handed back to the caller.
  if (IsVisible() == 1 && (previous != nullptr || image != nullptr)) {
    Invalidate(nullptr, INVALIDATE_FULL);
  }
  return previous;
}

ImageRef ContainerBase::GetBackgroundImage() { return backgroundImage; }

void ContainerBase::SetMargin(uint16_t selector, int32_t value) {
  // Negative values become 0 and values above 65535 become 65535.
  const auto v = static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 0xffff));
  switch (selector) {
    case MARGIN_ALL:
      std::fill(std::begin(margins), std::end(margins), v);
      break;
    case MARGIN_TOP:
      // margins is ordered top, bottom, left, right.
      margins[0] = v;
      break;
    case MARGIN_BOTTOM:
      margins[1] = v;
      break;
    case MARGIN_LEFT:
      margins[2] = v;
      break;
    case MARGIN_RIGHT:
      margins[3] = v;
      break;
    default:
      LOG_ERROR("ENGINE", "ContainerBase::SetMargin: selector %u (id=%u)", selector, id);
      break;
  }
}

void ContainerBase::GetMargin(uint16_t selector, uint32_t* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::GetMargin: no out value (id=%u)", id);
    return;
  }
  switch (selector) {
    case MARGIN_ALL: {
      const bool same = std::all_of(std::begin(margins), std::end(margins),
                                    [this](uint16_t m) { return m == margins[0]; });
      *out = same ? margins[0] : 0xffffffffu;
      break;
    }
    case MARGIN_TOP:
      *out = margins[0];
      break;
    case MARGIN_BOTTOM:
      *out = margins[1];
      break;
    case MARGIN_LEFT:
      *out = margins[2];
      break;
    case MARGIN_RIGHT:
      *out = margins[3];
      break;
    default:
      LOG_ERROR("ENGINE", "ContainerBase::GetMargin: selector %u (id=%u)", selector, id);
      break;
  }
}

void ContainerBase::SetPressTracking(uint8_t value) { pressTracking = value; }

void ContainerBase::GetPressTracking(uint8_t* out) {
  if (out != nullptr) {
    *out = pressTracking;
  }
}

// There is no indexed access at this level, so any index gives null.
GuiObject* ContainerBase::GetChildByIndex(uint16_t) { return nullptr; }
void ContainerBase::OnActivated() {}
void ContainerBase::OnDeactivated() {}
ValueList* ContainerBase::GetChildList() { return &children; }
GuiObject* ContainerBase::GetFocusChild() { return focusChild; }
void ContainerBase::ClearPressedChild() { pressedChild = nullptr; }

void ContainerBase::EndWindow(uint16_t result) {
  // Only a container whose parent is a WindowFrame ends a modal window; otherwise the call does
  // nothing.
  if (auto* frame = dynamic_cast<WindowFrame*>(parent)) {
    frame->EndModal(result);
  }
}

// ---- lookup and z-order -------------------------------------------------------

GuiObject* ContainerBase::FindChildById(uint16_t childId) {
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  // The first match in list order, that is, the lowest child with that id.
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    if (child->GetId() == childId) {
      return child;
    }
  }
  return nullptr;
}

GuiObject* ContainerBase::FindObjectInPanel(uint16_t holderId, uint16_t objectId) {
  // Only a holder has a panel; another child with that id has nothing to search.
  auto* holder = dynamic_cast<PanelHolder*>(FindChildById(holderId));
  if (holder == nullptr) {
    return nullptr;
  }
  ContainerBase* panel = holder->GetCurrentPanel();
  return panel != nullptr ? panel->FindChildById(objectId) : nullptr;
}

GuiObject* ContainerBase::ChildAtPoint(uint32_t point) {
  // Walks from the last node, so the topmost child whose rectangle, in this container's
  // coordinates, holds the point wins.
  ValueListNode* node = ObjectList_LastNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(&children, node, &child)) != nullptr) {
    if (RectHolds(child, point)) {
      return child;
    }
  }
  return nullptr;
}

int32_t ContainerBase::IndexOfChild(GuiObject* child) {
  if (child == nullptr) {
    return -1;
  }
  int32_t index = 0;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* o = nullptr;
  while ((node = ObjectList_Next(&children, node, &o)) != nullptr) {
    if (o == child) {
      return index;
    }
    ++index;
  }
  return -1;
}

GuiObject* ContainerBase::ChildBelow(GuiObject* child) {
  const int32_t index = IndexOfChild(child);
  uintptr_t value = 0;
  // Index 0 has nothing below it, and -1 (not a child) is refused by the same test.
  if (index <= 0 || ValueList_GetAt(&children, index - 1, &value) != 1) {
    return nullptr;
  }
  return reinterpret_cast<GuiObject*>(value);
}

GuiObject* ContainerBase::ChildAbove(GuiObject* child) {
  const int32_t index = IndexOfChild(child);
  uintptr_t value = 0;
  // Past the last child ValueList_GetAt fails, so the topmost child and a non-child both give
  // null.
  if (index < 0 || ValueList_GetAt(&children, index + 1, &value) != 1) {
    return nullptr;
  }
  return reinterpret_cast<GuiObject*>(value);
}

namespace {

bool LayerCounted(uint16_t layerNumber) {
  GuiSystem* app = GetApplication();
  // Without an application no layer counts, so every layer lookup below answers empty.
  const uint16_t count = app != nullptr ? app->GetLayerCount() : 0;
  return layerNumber != 0 && layerNumber <= count;
}

}  // namespace

int32_t ContainerBase::CountChildrenOfLayer(uint16_t layerNumber) {
  // CANVAS_ALL_LAYERS counts every child, whatever its layer and whether or not the display is
  // layered.
  if (layerNumber == CANVAS_ALL_LAYERS) {
    return ObjectList_Count(&children);
  }
  if (!LayerCounted(layerNumber)) {
    return 0;
  }
  int32_t count = 0;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    count += child->GetLayer() == layerNumber ? 1 : 0;
  }
  return count;
}

GuiObject* ContainerBase::BottomChildOfLayer(uint16_t layerNumber) {
  return LayerCounted(layerNumber) ? ChildOfLayerAt(0, layerNumber) : nullptr;
}

GuiObject* ContainerBase::TopChildOfLayer(uint16_t layerNumber) {
  if (!LayerCounted(layerNumber)) {
    return nullptr;
  }
  ValueListNode* node = ObjectList_LastNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(&children, node, &child)) != nullptr) {
    if (child->GetLayer() == layerNumber) {
      return child;
    }
  }
  return nullptr;
}

// index counts only children on that layer: with children on layers 1, 2, 1, index 1 of layer 1 is
// the third child.
GuiObject* ContainerBase::ChildOfLayerAt(int32_t index, uint16_t layerNumber) {
  if (!LayerCounted(layerNumber) || index < 0) {
    return nullptr;
  }
  int32_t seen = 0;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    if (child->GetLayer() == layerNumber) {
      if (seen == index) {
        return child;
      }
      ++seen;
    }
  }
  return nullptr;
}

namespace {

// The lowest (top false) or topmost child sharing the layer of a child that is in the
// list. Walked directly, not through the layer lookups: those refuse every layer when
// the display is not layered and objects sit on layer 0.
int32_t LayerEndIndex(ValueList* list, GuiObject* child, bool top) {
  const uint16_t layerNumber = child->GetLayer();
  int32_t index = 0;
  int32_t found = -1;
  ValueListNode* node = ObjectList_FirstNode(list);
  GuiObject* o = nullptr;
  while ((node = ObjectList_Next(list, node, &o)) != nullptr) {
    // For the bottom end the first index found is kept, and for the top end each later match
    // overwrites it. With layers [1, 2, 1, 2] and a child on layer 2, the bottom is 1 and the top
    // is 3.
    if (o->GetLayer() == layerNumber && (top || found == -1)) {
      found = index;
    }
    ++index;
  }
  return found;
}

// A z-order operation's child must be one of the container's.
bool Listed(ContainerBase* container, GuiObject* child, const char* operation) {
  if (container->IndexOfChild(child) >= 0) {
    return true;
  }
  LOG_ERROR("ENGINE", "ContainerBase::%s: %p is not a child (id=%u)", operation,
            static_cast<void*>(child), container->GetId());
  return false;
}

// Moves a child to the bottom or the top of its own layer; redraws it when it moved.
uint16_t MoveToLayerEnd(ContainerBase* container, ValueList* children, GuiObject* child,
                        bool top, const char* operation) {
  if (!Listed(container, child, operation)) {
    return 0;
  }
  const int32_t current = container->IndexOfChild(child);
  const int32_t target = LayerEndIndex(children, child, top);
  if (target < 0) {
    return 0;
  }
  // Already at that end: the answer is success, with no move and no redraw.
  if (target == current) {
    return 1;
  }
  if (ObjectList_MoveToIndex(children, child, target) != 1) {
    return 0;
  }
  child->Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

}  // namespace

uint16_t ContainerBase::SendToBack(GuiObject* child) {
  return MoveToLayerEnd(this, &children, child, false, "SendToBack");
}

uint16_t ContainerBase::BringToFront(GuiObject* child) {
  return MoveToLayerEnd(this, &children, child, true, "BringToFront");
}

uint16_t ContainerBase::MoveForward(GuiObject* child) {
  if (!Listed(this, child, "MoveForward")) {
    return 0;
  }
  GuiObject* above = ChildAbove(child);
  // Only a swap with a direct neighbour on the same layer is allowed, so a child already at the
  // top of its layer answers 0.
  if (above == nullptr || above->GetLayer() != child->GetLayer()) {
    return 0;
  }
  if (ObjectList_MoveTowardTail(&children, child) != 1) {
    return 0;
  }
  child->Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t ContainerBase::MoveBackward(GuiObject* child) {
  if (!Listed(this, child, "MoveBackward")) {
    return 0;
  }
  GuiObject* below = ChildBelow(child);
  if (below == nullptr || below->GetLayer() != child->GetLayer()) {
    return 0;
  }
  if (ObjectList_MoveTowardHead(&children, child) != 1) {
    return 0;
  }
  child->Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t ContainerBase::MoveToIndex(GuiObject* child, int32_t index) {
  if (!Listed(this, child, "MoveToIndex")) {
    return 0;
  }
  const int32_t current = IndexOfChild(child);
  // index is a position in the whole list, all layers together, from 0 to count - 1.
  if (index < 0 || index >= ObjectList_Count(&children)) {
    LOG_ERROR("ENGINE", "ContainerBase::MoveToIndex: index %d outside 0..%d (id=%u)", index,
              ObjectList_Count(&children) - 1, id);
    return 0;
  }
  uintptr_t value = 0;
  if (ValueList_GetAt(&children, index, &value) != 1 || value == 0) {
    return 0;
  }
  GuiObject* there = reinterpret_cast<GuiObject*>(value);
  uint32_t moved = 0;
  // If the child at the target index shares the layer, the move is direct. Otherwise the child
  // goes only to its own layer's bottom or top, chosen by direction: a layer-1 child at index 3,
  // aimed at index 0 held by a layer-2 child, goes to layer 1's lowest position.
  if (there->GetLayer() == child->GetLayer()) {
    moved = ObjectList_MoveToIndex(&children, child, index);
  } else if (index < current) {
    moved = SendToBack(child);
  } else {
    moved = BringToFront(child);
  }
  if (moved != 1) {
    return 0;
  }
  // SendToBack and BringToFront already invalidate when they move, so this repaint can repeat
  // theirs.
  child->Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

// ---- focus and keys -------------------------------------------------------------

uint16_t ContainerBase::SelectFocusChild(uint16_t mode, GuiObject* child) {
  switch (mode) {
    case FOCUS_SELECT_CHILD:
      // The child must be one of this container's; its enabled state is not checked here.
      if (child == nullptr || ObjectList_Contains(&children, child) != 1) {
        return 0;
      }
      focusChild = child;
      return 1;
    case FOCUS_SELECT_LOWEST: {
      ValueListNode* node = ObjectList_FirstNode(&children);
      GuiObject* o = nullptr;
      while ((node = ObjectList_Next(&children, node, &o)) != nullptr) {
        if (o->IsEnabled() == 1) {
          focusChild = o;
          break;
        }
      }
      // The answer is 1 even when no child is enabled and focusChild stays as it was.
      return 1;
    }
    case FOCUS_SELECT_TOPMOST: {
      ValueListNode* node = ObjectList_LastNode(&children);
      GuiObject* o = nullptr;
      while ((node = ObjectList_Prev(&children, node, &o)) != nullptr) {
        if (o->IsEnabled() == 1) {
          focusChild = o;
          break;
        }
      }
      return 1;
    }
    default:
      LOG_ERROR("ENGINE", "ContainerBase::SelectFocusChild: mode %u (id=%u)", mode, id);
      return 0;
  }
}

void ContainerBase::SetFocusChain() {
  // Marks this container and every ancestor, up to kMaxDepth levels, as on the focus path, then
  // gives the application's focus to the focus child, if there is one.
  flags |= OBJ_FLAG_FOCUS;
  int depth = 0;
  for (GuiObject* o = GetParent(); o != nullptr && depth < kMaxDepth; o = o->GetParent(), ++depth) {
    o->SetFocusFlag(1);
  }
  if (focusChild != nullptr) {
    if (GuiSystem* app = GetApplication()) {
      app->SetFocus(focusChild);
    }
  }
}

void ContainerBase::ClearFocusChain() {
  // Only the flags are cleared; the application's focus is left where it is.
  flags &= ~static_cast<uint32_t>(OBJ_FLAG_FOCUS);
  int depth = 0;
  for (GuiObject* o = GetParent(); o != nullptr && depth < kMaxDepth; o = o->GetParent(), ++depth) {
    o->SetFocusFlag(0);
  }
}

int32_t ContainerBase::KeyDown(uint16_t key, uintptr_t) {
  if (focusChild == nullptr) {
    return 0;
  }
  // The focus child's data is read as its key navigation table of key, target id and stop entries.
  const auto* table = static_cast<const KeyNavTable*>(focusChild->GetData());
  if (table == nullptr || table->entries == nullptr) {
    return 0;
  }
  // The first entry for the key decides, unless its target is not among the children, in which
  // case later entries for the same key are tried.
  for (uint16_t i = 0; i < table->count; ++i) {
    const KeyNavEntry& entry = table->entries[i];
    if (entry.key != key) {
      continue;
    }
    if (entry.stop == 1) {
      return 0;  // the key goes on up the focus chain
    }
    GuiObject* target = FindChildById(entry.targetId);
    if (target != nullptr) {
      focusChild = target;
      if (GuiSystem* app = GetApplication()) {
        app->SetFocus(target);
      }
      return 1;
    }
  }
  return 0;
}

// ---- pointer ------------------------------------------------------------------

uint32_t ContainerBase::PointerDown(uint32_t p1, uint32_t point) {
  GuiSystem* app = GetApplication();
  // Set by PrePointerDown when it declines: 1 takes the child, 2 consumes the press without
  // remembering anyone, and any other value passes the press on.
  uint32_t decision = 1;
  bool firstPanelHolder = true;
  // Taking a child makes it the pressed child, the focus child and the application's focus in one
  // step.
  auto take = [this, app](GuiObject* child) {
    pressedChild = child;
    focusChild = child;
    if (app != nullptr) {
      app->SetFocus(child);
    }
  };
  ValueListNode* node = ObjectList_LastNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(&children, node, &child)) != nullptr) {
    GuiObject* c = child;
    Rect hit{};
    // Each child's hit rectangle is tested in this container's coordinates, topmost child first.
    ChildHitRect(c, &hit);
    const Point p{PackedPointX(point), PackedPointY(point)};
    if (RectContainsPoint(&p, &hit) != 1) {
      continue;
    }
    GuiObject* slidOut = app != nullptr ? app->GetSlidOutPart() : nullptr;
    // While a part is slid out, every other child under the point is skipped.
    if (slidOut != nullptr && slidOut != c) {
      continue;  // only the slid-out part may take the press again
    }
    if (c->IsEnabled() == 1) {
      if (app != nullptr) {
        app->SetPressedPart(c);
      }
      // The point is made relative to the hit rectangle: a press at (100, 40) on a child whose hit
      // rectangle starts at (80, 30) arrives as (20, 10).
      const uint32_t local = PackPoint(I16(p.x - hit.left), I16(p.y - hit.top));
      // When PrePointerDown answers 1, OnPointerDown decides. If that declines too, the first
      // panel holder passed becomes the pressed child without taking focus, and lower children are
      // still tried.
      if (c->PrePointerDown(p1, local, &decision) == 1) {
        if (c->OnPointerDown(p1, local) == 1) {
          take(c);
          return 1;
        }
        if (c->GetType() == TYPE_PANEL_HOLDER && firstPanelHolder) {
          pressedChild = c;
          firstPanelHolder = false;
        }
      } else if (decision == 1) {
        take(c);
        return 1;
      } else if (decision == 2) {
        return 1;  // consumed, nothing remembered
      }
    }
    // A pointer-blocking child under the point ends the walk as consumed, even when it is disabled
    // or declined the press.
    if (c->IsPointerBlocking() == 1) {
      return 1;
    }
  }
  // 0: no child took or consumed the press.
  return 0;
}

void ContainerBase::PointerUp(uint32_t p1, uint32_t point) {
  GuiObject* child = pressedChild;
  if (child == nullptr) {
    return;
  }
  // Cleared before the child's calls, so a second release without a new press does nothing.
  pressedChild = nullptr;
  const uint32_t local = ToChild(child, point);
  if (child->PrePointerUp(p1, local) == 1) {
    child->OnPointerUp(p1, local);
  }
}

uint32_t ContainerBase::OnPointerMove(uint32_t p1, uint32_t point) {
  // The container's own move handling goes first; a 0 from it keeps the move from reaching
  // children.
  if (PointerMove(p1, point) == 0) {
    return 0;
  }
  ValueListNode* node = ObjectList_LastNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Prev(&children, node, &child)) != nullptr) {
    // Only the topmost visible child under the point gets the move, and the answer is 0 either
    // way.
    if (child->IsVisible() == 1 && RectHolds(child, point)) {
      child->OnPointerMove(p1, ToChild(child, point));
      break;
    }
  }
  return 0;
}

// ---- timers -------------------------------------------------------------------

void ContainerBase::OnTimer(uint16_t number) {
  // Only the system tick is handled, and only while this container is visible.
  if (number != TIMER_SYSTEM_TICK || IsVisible() != 1) {
    return;
  }
  uint64_t now = 0;
  PortTimeNow(&now);
  const uint32_t elapsed = PortTimeDiff(&blinkClock, &now);
  bool changed = false;
  // Phase 0 lasts blinkOnTime and phase 1 lasts blinkOffTime, both measured from the last change.
  // At most one phase change happens per tick, however much time has passed.
  if (blinkPhase == 0 && elapsed >= blinkOnTime) {
    blinkPhase = 1;
    changed = true;
  } else if (blinkPhase == 1 && elapsed >= blinkOffTime) {
    blinkPhase = 0;
    changed = true;
  }
  // Each next link is read after the call: a part that leaves the list during its
  // own call keeps its links.
  if (changed) {
    // The clock restarts only on a change, so elapsed keeps growing within a phase.
    blinkClock = now;
    PartBase* part = blinkList;
    for (int count = 0; part != nullptr && count < kMaxListedParts; ++count) {
      // Hidden parts keep their old phase until a later change finds them visible.
      if (part->IsVisible() == 1) {
        part->SetBlinkPhase(blinkPhase);
      }
      part = part->GetBlinkNext();
    }
  }
  // Tick parts run on every system tick, whether or not the blink phase changed.
  PartBase* part = tickList;
  for (int count = 0; part != nullptr && count < kMaxListedParts; ++count) {
    if (part->IsVisible() == 1) {
      part->OnTimer(number);
    }
    part = part->GetTickNext();
  }
}

void ContainerBase::RegisterBlinkPart(PartBase* part) { ListAdd(blinkList, part, kBlinkLinks, id); }

void ContainerBase::UnregisterBlinkPart(PartBase* part) {
  ListRemove(blinkList, part, kBlinkLinks);
}

void ContainerBase::RegisterTickPart(PartBase* part) { ListAdd(tickList, part, kTickLinks, id); }

void ContainerBase::UnregisterTickPart(PartBase* part) { ListRemove(tickList, part, kTickLinks); }

// ---- invalidation ---------------------------------------------------------------

void ContainerBase::Validate() {
  // Clears this container's dirty lists, then recursively every child's.
  GuiObject::Validate();
  DirtyRegionList_Clear(&dirtyList);
  for (DirtyRegionList& list : layerDirtyLists) {
    DirtyRegionList_Clear(&list);
  }
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    child->Validate();
  }
}

void ContainerBase::InvalidateRect(const Rect* rect, uint16_t mode) {
  CollectRect(rect, mode, ReportedMode(background, mode));
}

// Records the rectangle in this container's own coordinates with mode, then reports it to the
// parent, shifted by this container's position, with reportedMode. For example, (0,0)-(9,9) in a
// container at (40, 20) reaches the parent as (40,20)-(49,29). Null means the whole client
// rectangle.
void ContainerBase::CollectRect(const Rect* rect, uint16_t mode, uint16_t reportedMode) {
  flags |= OBJ_FLAG_NEEDS_REDRAW;
  Rect report{};
  if (rect != nullptr) {
    report = *rect;
  } else {
    GetClientRect(&report);
  }
  DirtyRegionList_Add(&dirtyList, &report, mode);
  if (parent == nullptr) {
    return;
  }
  RectOffset(&report, x, y);
  parent->InvalidateRect(&report, reportedMode);
}

void ContainerBase::InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) {
  CollectLayerRect(layerNumber, rect, mode, ReportedMode(background, mode));
}

void ContainerBase::CollectLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode,
                                     uint16_t reportedMode) {
  // Layer 0 passes this check and means every layer in use.
  if (layerNumber > OBJ_MAX_LAYER) {
    LOG_ERROR("ENGINE", "ContainerBase::InvalidateLayerRect: layer %u above %u (id=%u)",
              layerNumber, OBJ_MAX_LAYER, id);
    return;
  }
  Rect report{};
  if (rect != nullptr) {
    report = *rect;
  } else {
    GetClientRect(&report);
  }
  if (layerNumber == 0) {
    // Every layer in use, as the base object reads layer 0.
    GuiSystem* app = GetApplication();
    // Capped at OBJ_MAX_LAYER, the number of per-layer lists, whatever the application reports.
    const uint16_t count =
        app != nullptr ? std::min<uint16_t>(app->GetLayerCount(), OBJ_MAX_LAYER) : 0;
    for (uint16_t n = 1; n <= count; ++n) {
      SetLayerForegroundInvalid(n, 1);
      DirtyRegionList_Add(&layerDirtyLists[n - 1], &report, mode);
    }
  } else {
    SetLayerForegroundInvalid(layerNumber, 1);
    DirtyRegionList_Add(&layerDirtyLists[layerNumber - 1], &report, mode);
  }
  if (parent == nullptr) {
    return;
  }
  RectOffset(&report, x, y);
  // The parent receives the same layer number, 0 included, so it spreads the rectangle across the
  // same layers.
  parent->InvalidateLayerRect(layerNumber, &report, reportedMode);
}

// ---- painting -------------------------------------------------------------------

void ContainerBase::OnPaint(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::OnPaint: no canvas (id=%u)", id);
    return;
  }
  Rect client{};
  GetClientRect(&client);
  // One dirty list, with the bits that say whether its rectangles need the background.
  DirtyRegionList* list = &dirtyList;
  uint16_t layerNumber = 0;
  // On a layered display the canvas's current layer picks the list, and a canvas on layer 0 or on
  // all layers is refused.
  if (Layered()) {
    layerNumber = canvas->GetLayer();
    if (!LayerInRange(layerNumber)) {
      LOG_ERROR("ENGINE", "ContainerBase::OnPaint: canvas on layer %u (id=%u)", layerNumber, id);
      return;
    }
    list = &layerDirtyLists[layerNumber - 1];
  }
  auto needsBackground = [&]() {
    return layerNumber != 0 ? IsLayerBackgroundInvalid(layerNumber) : NeedsBackground();
  };
  auto setNeedsBackground = [&](uint16_t on) {
    if (layerNumber != 0) {
      SetLayerBackgroundInvalid(layerNumber, on);
    } else {
      SetNeedsBackground(on);
    }
  };
  // A container that needs its background is drawn once, clipped to its client area, and its dirty
  // list is neither optimised nor read.
  if (needsBackground() == 1) {
    Rect saved{};
    if (canvas->PushClip(&client, &saved) == 1) {
      Draw(canvas);
      canvas->SetClip(&saved);
    }
  } else {
    // Otherwise each optimised rectangle is drawn on its own: the background flag is set from that
    // rectangle's kind, and the clip is narrowed to the client area, then to the rectangle, and
    // restored afterwards.
    DirtyRegionList_Optimise(list);
    const uint32_t n = DirtyRegionList_GetCount(list);
    for (uint32_t i = 0; i < n; ++i) {
      setNeedsBackground(list->kinds[i] == DIRTY_KIND_FOREGROUND ? 0 : 1);
      Rect saved{};
      if (canvas->PushClip(&client, &saved) == 1) {
        // A rectangle outside the client clip is skipped, and the saved clip is restored either
        // way.
        if (canvas->PushClip(&list->rects[i], nullptr) == 1) {
          Draw(canvas);
        }
        canvas->SetClip(&saved);
      }
    }
  }
  // The first paint moves paintState from 0 to 1, which lets AfterPaint ask the application.
  if (paintState == 0) {
    paintState = 1;
  }
}

void ContainerBase::Draw(Canvas* canvas) {
  DrawBackground(canvas);
  DrawChildren(canvas);
}

void ContainerBase::BeforeDraw(Canvas*) {}

void ContainerBase::DrawBackground(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::DrawBackground: no canvas (id=%u)", id);
    return;
  }
  DrawContext* dc = canvas->GetDc();
  Rect client{};
  GetClientRect(&client);
  const bool layered = Layered();
  const uint16_t layerNumber = canvas->GetLayer();
  // layer is this container's own layer; only on that layer is the real background drawn.
  if (layered && layerNumber != layer) {
    // On another layer a filled container only keeps that layer transparent over its
    // area.
    if (IsLayerBackgroundInvalid(layerNumber) == 1 && background.fillPattern != BACKGROUND_NO_FILL) {
      LayerConfig config;
      if (DcGetSurfaceConfig(dc, &config) != 1) {
        return;  // logged by the context; without a key colour nothing is cleared
      }
      const uint32_t key = LayerConfigKeyColor(config);
      DcSetPenColor(dc, COLOR_NONE);
      DcSetFill(dc, FILL_SOLID_BACKGROUND, key, key);
      DrawRect(dc, &client);
      DcContainerHook();
    }
    return;
  }
  // On its own layer, or on an unlayered display, the background is drawn only when it is flagged
  // as invalid.
  const uint16_t needed = layered ? IsLayerBackgroundInvalid(layerNumber) : NeedsBackground();
  if (needed != 1) {
    return;
  }
  if (background.fillPattern != BACKGROUND_NO_FILL) {
    const FillStyle style{background.fillPattern, background.foreground, background.background};
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFillStyle(dc, &style);
    DrawRect(dc, &client);
  }
  // An image reference takes precedence over the image id, and both cover the area from 0,0 to the
  // object's width and height.
  const auto w = static_cast<uint16_t>(width);
  const auto h = static_cast<uint16_t>(height);
  if (backgroundImage != nullptr) {
    DrawImage(dc, backgroundImage, 0, 0, w, h, 0);
  } else if (background.imageId != 0) {
    DrawImageById(dc, background.imageId, 0, 0, w, h);
  }
  DcContainerHook();
}

void ContainerBase::DrawChildren(Canvas* canvas) { DrawChildrenInOrder(canvas); }

void ContainerBase::DrawChildrenInOrder(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "ContainerBase::DrawChildren: no canvas (id=%u)", id);
    return;
  }
  Rect clip{};
  // The current clip decides which children are touched at all.
  DcGetClip(canvas->GetDc(), &clip);
  const bool layered = Layered();
  const uint16_t layerNumber = canvas->GetLayer();
  bool repainted = false;
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    GuiObject* c = child;
    if (c->IsVisible() != 1 || (layered && c->GetLayer() != layerNumber)) {
      continue;
    }
    Rect r{};
    ChildPaintRect(c, &r);
    Rect meet{};
    if (RectIntersect(&r, &clip, &meet) == 0) {
      continue;
    }
    // Once one child is repainted, every later one that meets the clip may lie over
    // it and is repainted whole.
    bool paint = false;
    if (!layered) {
      if (NeedsBackground() == 1 || repainted) {
        c->SetNeedsBackground(1);
        paint = true;
      } else {
        paint = c->NeedsRedraw() == 1;
      }
    } else if (IsLayerBackgroundInvalid(layerNumber) == 1 || repainted) {
      c->SetLayerBackgroundInvalid(layerNumber, 1);
      paint = true;
    } else {
      paint = c->IsLayerForegroundInvalid(layerNumber) == 1;
    }
    if (!paint) {
      continue;
    }
    repainted = true;
    DrawChild(canvas, c);
  }
}

// Figures are widened by half their pen width on each side: width 5 adds 2 on each side, and a
// round rectangle adds 1 more at the bottom for the odd pixel.
void ContainerBase::ChildPaintRect(GuiObject* child, Rect* out) {
  child->GetRect(out);
  const uint16_t childType = child->GetType();
  if (!TypeIsFigure(childType)) {
    return;
  }
  auto* pen = dynamic_cast<FigurePen*>(child);
  const int32_t w = pen != nullptr ? pen->GetPenWidth() : 0;
  const int32_t half = w / 2;
  out->left = ClampI16(out->left - half);
  out->top = ClampI16(out->top - half);
  out->right = ClampI16(out->right + half);
  out->bottom = ClampI16(out->bottom + half + (childType == TYPE_ROUND_RECT_FIGURE ? w % 2 : 0));
}

void ContainerBase::ChildHitRect(GuiObject* child, Rect* out) { child->GetRect(out); }

void ContainerBase::DrawChild(Canvas* canvas, GuiObject* child) {
  // The origin moves to the child's position for its paint and back afterwards, so OnPaint draws
  // in the child's own coordinates.
  const int16_t dx = child->GetX();
  const int16_t dy = child->GetY();
  canvas->OffsetOrigin(I16(-dx), I16(-dy));
  child->OnPaint(canvas);
  canvas->OffsetOrigin(dx, dy);
  DcContainerHook();
}

void ContainerBase::AfterPaint() {
  // When the application answers keep 0, paintState moves to 2 and it is not asked again; keep 1
  // leaves paintState at 1, so it is asked after the next paint too. Children are then handled
  // recursively in list order.
  if (paintState == 1) {
    uint16_t keep = 1;
    if (GuiSystem* app = GetApplication()) {
      app->OnContainerPainted(id, &keep);
    }
    if (keep == 0) {
      paintState = 2;
    }
  }
  GuiObject::AfterPaint();
  ValueListNode* node = ObjectList_FirstNode(&children);
  GuiObject* child = nullptr;
  while ((node = ObjectList_Next(&children, node, &child)) != nullptr) {
    child->AfterPaint();
  }
}
