/*
 * Invalidation and painting for the system object. Invalidate and its two variants collect dirty
 * rectangles and post a paint message; they keep one union rectangle and one region list, or one
 * of each per layer in layered mode. OnPaint handles that message: it opens a region frame on the
 * canvas, runs Draw, and then either clears the dirty state or keeps it. Draw builds a top-first
 * array from the pop-up windows and the current screen, then paints each dirty rectangle. It draws
 * back to front where a see-through window overlaps; otherwise PaintRegion paints the rectangle
 * top down. The table, font, background and palette setters invalidate everything, but only when a
 * value really changes.
 */
#include "engine/objects/gui_system.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"

namespace {

// The object array of a paint pass comes from the system object's pool.
constexpr uint8_t kPaintArrayPool = 5;
constexpr uint8_t kPaintArraySubPool = 0;
// PaintRegion counts objects in 16 bits; a longer window list is damaged.
constexpr int32_t kMaxPaintObjects = 0xFFFF;

// Fill pattern a project marks a content with; taken as "no fill" once the
// transparency test has seen it.
constexpr int16_t kFillMarkedNone = -100;

// Marks an object's background for repainting: the layer's bit, or (not layered) its
// own flag, as the containers read them.
void MarkBackground(GuiObject* o, uint16_t layerNumber) {
  if (layerNumber != 0) {
    o->SetLayerBackgroundInvalid(layerNumber, 1);
  } else {
    o->SetNeedsBackground(1);
  }
}

void PostPaint(GuiSystem* system, Canvas* canvas) {
  EngineMessage msg;
  // The canvas pointer travels in the message's integer parameter.
  PortMsgBuild(&msg, MSG_PAINT, system, reinterpret_cast<uintptr_t>(canvas), 0);
  PortMsgPost(msg, 1);  // a refusal is logged by the queue
}

// Only these four fields are compared, so SetBackground invalidates only when one of them differs.
bool SameBackground(const BackgroundBlock& a, const BackgroundBlock& b) {
  return a.fillPattern == b.fillPattern && a.foreground == b.foreground &&
         a.background == b.background && a.imageId == b.imageId;
}

// The attribute and colour tables hold index 0 (the system's own) and the 16 layers.
bool TableIndexOk(uint16_t index, const char* operation) {
  // Setters log and refuse an index out of range; the matching getters return 0 for it without
  // logging.
  if (index < SYSTEM_LAYER_TABLE_SIZE) {
    return true;
  }
  LOG_ERROR("ENGINE", "GuiSystem::%s: index %u above %u", operation, index,
            SYSTEM_LAYER_TABLE_SIZE - 1);
  return false;
}

// What Draw hands each dirty rectangle.
struct PaintPass {
  GuiSystem* system = nullptr;
  Canvas* canvas = nullptr;
  GuiObject** objects = nullptr;  // top first
  uint16_t count = 0;
  StackContainer* stack = nullptr;
  bool anyTransparent = false;
  Rect transparent{};  // union of the see-through windows
};

// One dirty rectangle of one layer (0: not layered).
void PaintDirtyRect(const PaintPass& pass, uint16_t layerNumber, const Rect& rect,
                    uint32_t kind) {
  Rect meet{};
  // The rectangle is see-through when it meets the union of the transparent windows that Draw
  // built.
  const bool seeThrough =
      pass.anyTransparent && RectIntersect(&rect, &pass.transparent, &meet) == 1;
  // Backgrounds are marked when the rectangle shows something behind a window, or when it was not
  // invalidated for foreground only. A foreground-only rectangle that meets no transparent window
  // leaves every background flag alone.
  if (seeThrough || kind != DIRTY_KIND_FOREGROUND) {
    for (uint16_t i = 0; i < pass.count; ++i) {
      MarkBackground(pass.objects[i], layerNumber);
    }
  }
  // The clip becomes the rectangle, within the surface.
  pass.canvas->SetClip(nullptr);
  // Anything but 1 means none of the rectangle can be drawn, so nothing is painted for it.
  if (pass.canvas->PushClip(&rect, nullptr) != 1) {
    return;
  }
  if (seeThrough) {
    // Bottom up: the screen whole, then every window over it. The stack repaints its
    // windows in the clip only when it needs its own background.
    if (pass.stack != nullptr) {
      MarkBackground(pass.stack, layerNumber);
    }
    pass.system->PaintCurrentScreen(pass.canvas);
    pass.system->PaintPopups(pass.canvas);
  } else {
    // first 0 and index 0: every object may draw, starting with the topmost window.
    pass.system->PaintRegion(pass.canvas, 0, pass.count, 0, pass.objects, &rect);
  }
}

}  // namespace

Canvas* GuiSystem::GetCanvas() { return canvas; }

void GuiSystem::SetLayered(uint16_t on) { SetFlagBits(SYSTEM_FLAG_LAYERED, on); }

uint16_t GuiSystem::IsLayered() { return TestFlagBits(SYSTEM_FLAG_LAYERED); }

uint16_t GuiSystem::GetLayerCount() { return layerCount; }

void GuiSystem::OnContainerPainted(uint16_t, uint16_t*) {}

// ---- invalidation -------------------------------------------------------------------

void GuiSystem::Invalidate(const Rect* rect, uint16_t mode) {
  // Layer 0 stands for every layer.
  if (IsLayered() == 1) {
    InvalidateLayerRect(0, rect, mode);
  } else {
    InvalidateRect(rect, mode);
  }
}

void GuiSystem::InvalidateRect(const Rect* rect, uint16_t mode) {
  flags |= OBJ_FLAG_NEEDS_REDRAW;
  // As the layered path sets the layer's background bit: PaintBackground reads it.
  if (mode != INVALIDATE_FOREGROUND) {
    flags |= OBJ_FLAG_NEEDS_BACKGROUND;
  }
  Rect r{};
  if (rect != nullptr) {
    r = *rect;
  } else {
    GetRect(&r);
  }
  // The union feeds BeginRegionFrame; the list gives the rectangles that Draw paints one by one.
  if (dirty != 0) {
    RectUnion(&dirtyRect, &r, &dirtyRect);
  } else {
    dirtyRect = r;
  }
  dirty = 1;
  DirtyRegionList_Add(&dirtyList, &r, mode);
  PostPaint(this, canvas);
}

void GuiSystem::InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) {
  if (layerNumber > OBJ_MAX_LAYER) {
    LOG_ERROR("ENGINE", "GuiSystem::InvalidateLayerRect: layer %u above %u", layerNumber,
              OBJ_MAX_LAYER);
    return;
  }
  Rect r{};
  if (rect != nullptr) {
    r = *rect;
  } else {
    GetRect(&r);
  }
  // Layer 0 spreads over layers 1 to layerCount, capped at OBJ_MAX_LAYER. For example, layerCount
  // 3 gives n = 1, 2, 3, while layerNumber 2 alone gives n = 2. The per-layer arrays are indexed n
  // - 1.
  const uint16_t first = layerNumber == 0 ? 1 : layerNumber;
  const uint16_t last =
      layerNumber == 0 ? std::min<uint16_t>(layerCount, OBJ_MAX_LAYER) : layerNumber;
  for (uint16_t n = first; n <= last; ++n) {
    SetLayerForegroundInvalid(n, 1);
    if (mode != INVALIDATE_FOREGROUND) {
      SetLayerBackgroundInvalid(n, 1);
    }
    const size_t i = n - 1u;
    if (layerDirty[i] != 0) {
      RectUnion(&layerDirtyRects[i], &r, &layerDirtyRects[i]);
    } else {
      layerDirtyRects[i] = r;
    }
    layerDirty[i] = 1;
    dirty = 1;
    DirtyRegionList_Add(&layerDirtyLists[i], &r, mode);
  }
  PostPaint(this, canvas);
}

// ---- the paint pass -----------------------------------------------------------------

void GuiSystem::OnPaint(Canvas* target) {
  Canvas* c = target != nullptr ? target : canvas;
  // A null target falls back to the system's own canvas. Nothing happens while no invalidation is
  // pending.
  if (c == nullptr || dirty == 0) {
    return;
  }
  DcSetCaretMode(c->GetDc(), caretMode);
  const bool layered = IsLayered() == 1;
  const uint16_t layers = std::min<uint16_t>(layerCount, OBJ_MAX_LAYER);
  if (layered) {
    for (uint16_t i = 0; i < layers; ++i) {
      DirtyRegionList_Optimise(&layerDirtyLists[i]);
    }
    c->BeginLayeredRegionFrame(layerDirty, layerDirtyRects, layerDirtyLists);
  } else {
    DirtyRegionList_Optimise(&dirtyList);
    c->BeginRegionFrame(&dirtyRect, &dirtyList);
  }
  // The dirty flags are cleared before drawing, so any invalidation made during Draw sets them
  // again. wasDirty keeps the per-layer flags so that a failed pass can put them back.
  uint8_t wasDirty[OBJ_MAX_LAYER] = {};
  dirty = 0;
  if (layered) {
    for (uint16_t i = 0; i < layers; ++i) {
      wasDirty[i] = layerDirty[i];
      layerDirty[i] = 0;
    }
  }
  BeforeDraw(c);
  Draw(c);
  if (layered) {
    c->EndLayeredRegionFrame();
  } else {
    c->EndRegionFrame();
  }
  if (paintArrayFailed != 0) {
    // Nothing was drawn: the next paint message, posted by the next invalidation,
    // repaints all of it. Posting again here would spin while the pool stays full.
    dirty = 1;
    for (uint16_t i = 0; i < layers; ++i) {
      // The flags are OR-ed together: the layers dirty before the pass stay dirty, along with any
      // layer invalidated during it.
      layerDirty[i] = static_cast<uint8_t>(layerDirty[i] | wasDirty[i]);
    }
  } else if (dirty == 0) {
    Validate();
    DirtyRegionList_Clear(&dirtyList);
    for (DirtyRegionList& list : layerDirtyLists) {
      DirtyRegionList_Clear(&list);
    }
  }
  GuiSystem_FlushPendingEvents(this, 1);
  // paintState goes from 0 to 1 on the first paint; any other value is left as it is.
  if (paintState == 0) {
    paintState = 1;
  }
  AfterPaint();
}

void GuiSystem::Draw(Canvas* target) {
  if (target == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::Draw: no canvas");
    return;
  }
  PaintPass pass;
  pass.system = this;
  pass.canvas = target;
  pass.stack = GetPopupStack();
  GuiObject* screen = GetCurrentScreen();
  ValueList* windows = pass.stack != nullptr ? pass.stack->GetChildList() : nullptr;
  int32_t popups = windows != nullptr ? ObjectList_Count(windows) : 0;
  // One entry is kept for the screen, so the total fits PaintPass's 16-bit count. For example,
  // with a screen and 70000 windows, 65534 windows are painted, plus the screen, for 65535
  // entries.
  const int32_t room = kMaxPaintObjects - (screen != nullptr ? 1 : 0);
  if (popups > room) {
    LOG_ERROR("ENGINE", "GuiSystem::Draw: %d windows, the top %d painted", popups, room);
    popups = room;
  }
  const int32_t total = popups + (screen != nullptr ? 1 : 0);
  // With nothing to paint the pass counts as done, so an earlier pool failure is cleared.
  if (total == 0) {
    paintArrayFailed = 0;
    return;
  }
  auto** objects = static_cast<GuiObject**>(PortPoolAlloc(
      kPaintArrayPool, kPaintArraySubPool, static_cast<uint32_t>(total) * sizeof(GuiObject*)));
  if (objects == nullptr) {
    // The failure is logged once per run of failures; the info message below marks when the pool
    // has room again.
    if (paintArrayFailed == 0) {
      LOG_ERROR("ENGINE", "GuiSystem::Draw: pool %u exhausted (%d objects); the dirty state waits",
                kPaintArrayPool, total);
    }
    paintArrayFailed = 1;
    return;
  }
  if (paintArrayFailed != 0) {
    LOG_INFO("ENGINE", "GuiSystem::Draw: pool %u has room for the paint pass again",
             kPaintArrayPool);
  }
  paintArrayFailed = 0;

  int32_t n = 0;
  if (windows != nullptr) {
    // Walking backwards from the last node puts the last-listed, topmost window first. The walk
    // stops after popups entries.
    ValueListNode* node = ObjectList_LastNode(windows);
    GuiObject* window = nullptr;
    while (n < popups && (node = ObjectList_Prev(windows, node, &window)) != nullptr) {
      objects[n++] = window;
    }
  }
  // popups shrinks to the number actually collected if the list held fewer.
  popups = n;
  if (screen != nullptr) {
    // The screen goes last, as the bottom object.
    objects[n++] = screen;
  }
  pass.objects = objects;
  pass.count = static_cast<uint16_t>(n);

  // Only the windows that made it into the array get the locale mark.
  if (PortTakeLocaleChanged() != 0) {
    for (int32_t i = 0; i < popups; ++i) {
      if (auto* frame = dynamic_cast<WindowFrame*>(objects[i])) {
        frame->localeMark = 1;
      }
    }
    if (auto* container = dynamic_cast<ContainerBase*>(screen)) {
      container->localeChanged = 1;
    }
  }

  // Only window frames are checked for transparency; any other object in the stack is taken as
  // opaque.
  for (int32_t i = 0; i < popups; ++i) {
    auto* frame = dynamic_cast<WindowFrame*>(objects[i]);
    if (frame == nullptr || IsTransparent(frame) != 1) {
      continue;
    }
    Rect r{};
    frame->GetRect(&r);
    if (pass.anyTransparent) {
      RectUnion(&pass.transparent, &r, &pass.transparent);
    } else {
      pass.transparent = r;
      pass.anyTransparent = true;
    }
  }

  DrawContext* dc = target->GetDc();
  Rect savedClip{};
  // PaintDirtyRect replaces the clip for each rectangle; the saved clip is put back after all of
  // them.
  DcGetClip(dc, &savedClip);
  // Each list is read as it was when the pass began: what objects invalidate while
  // they are drawn waits for the next pass.
  if (IsLayered() == 1) {
    const uint16_t layers = std::min<uint16_t>(layerCount, OBJ_MAX_LAYER);
    DirtyRegionList lists[OBJ_MAX_LAYER];
    for (uint16_t i = 0; i < layers; ++i) {
      DirtyRegionList_Copy(&layerDirtyLists[i], &lists[i]);
    }
    for (uint16_t layerNumber = 1; layerNumber <= layers; ++layerNumber) {
      // The layer is selected before any of its rectangles are painted, and PaintRegion and
      // PaintBackground read it back through GetLayer.
      target->SelectLayer(layerNumber);
      const DirtyRegionList& list = lists[layerNumber - 1];
      for (uint32_t i = 0; i < list.count; ++i) {
        PaintDirtyRect(pass, layerNumber, list.rects[i], list.kinds[i]);
      }
    }
  } else {
    DirtyRegionList list;
    DirtyRegionList_Copy(&dirtyList, &list);
    for (uint32_t i = 0; i < list.count; ++i) {
      PaintDirtyRect(pass, 0, list.rects[i], list.kinds[i]);
    }
  }
  target->SetClip(&savedClip);

  // As in OnPaint, the objects are validated only when nothing was invalidated during the pass.
  if (dirty == 0) {
    // The stack's Validate reaches every window in it.
    if (pass.stack != nullptr) {
      pass.stack->Validate();
    }
    if (screen != nullptr) {
      screen->Validate();
    }
  }
  PortPoolFree(kPaintArrayPool, kPaintArraySubPool, objects);
}

// PaintRegion takes the first object from index on that is not on a higher layer, is visible and
// meets the rectangle. It paints that object clipped to the overlap, unless the object lies before
// first, in which case it only takes the area away. It then recurses on the parts of the rectangle
// outside the overlap with the next index, and returns. If no object qualifies, the remaining
// rectangle gets the system background.
void GuiSystem::PaintRegion(Canvas* target, uint16_t first, uint16_t count, uint16_t index,
                            GuiObject* const* objects, const Rect* rect) {
  if (target == nullptr || rect == nullptr || (count > 0 && objects == nullptr)) {
    LOG_ERROR("ENGINE", "GuiSystem::PaintRegion: canvas=%p objects=%p rect=%p",
              static_cast<void*>(target), static_cast<const void*>(objects),
              static_cast<const void*>(rect));
    return;
  }
  const bool layered = IsLayered() == 1;
  // Objects that miss the rectangle, are hidden or lie on a higher layer pass it on
  // whole; the loop stands for the recursion of those steps.
  for (; index < count; ++index) {
    GuiObject* o = objects[index];
    if (layered && o->GetLayer() > target->GetLayer()) {
      continue;
    }
    Rect own{};
    o->GetRect(&own);
    Rect meet{};
    if (o->IsVisible() != 1 || RectIntersect(&own, rect, &meet) != 1) {
      continue;
    }
    Rect saved{};
    if (index >= first && target->PushClip(&meet, &saved) == 1) {
      const int16_t dx = o->GetX();
      const int16_t dy = o->GetY();
      // The origin moves to the object's position, so the object paints in its own coordinates. It
      // is moved back afterwards, as is the clip that PushClip saved.
      target->OffsetOrigin(static_cast<int16_t>(-dx), static_cast<int16_t>(-dy));
      if (o->PrePaint(target) == 1) {
        o->OnPaint(target);
      }
      target->OffsetOrigin(dx, dy);
      target->SetClip(&saved);
    }
    Rect pieces[4];
    // RectSubtract fills up to the four entries of pieces; each piece is painted only by objects
    // further down the array.
    const uint16_t n = RectSubtract(rect, &meet, pieces);
    for (uint16_t i = 0; i < n; ++i) {
      PaintRegion(target, first, count, static_cast<uint16_t>(index + 1), objects, &pieces[i]);
    }
    return;
  }
  // Nobody covers what is left.
  Rect saved{};
  if (target->PushClip(rect, &saved) == 1) {
    PaintBackground(target);
    target->SetClip(&saved);
  }
}

// The whole screen is painted under whatever clip is in force, with no rectangle test.
void GuiSystem::PaintCurrentScreen(Canvas* target) {
  GuiObject* screen = GetCurrentScreen();
  if (target == nullptr || screen == nullptr || screen->IsVisible() != 1) {
    return;
  }
  const int16_t dx = screen->GetX();
  const int16_t dy = screen->GetY();
  target->OffsetOrigin(static_cast<int16_t>(-dx), static_cast<int16_t>(-dy));
  if (screen->PrePaint(target) == 1) {
    screen->OnPaint(target);
  }
  target->OffsetOrigin(dx, dy);
}

void GuiSystem::PaintPopups(Canvas* target) {
  StackContainer* stack = GetPopupStack();
  if (target == nullptr || stack == nullptr || stack->IsVisible() != 1) {
    return;
  }
  const int16_t dx = stack->GetX();
  const int16_t dy = stack->GetY();
  target->OffsetOrigin(static_cast<int16_t>(-dx), static_cast<int16_t>(-dy));
  // The stack is drawn without a PrePaint test, unlike the screen.
  stack->OnPaint(target);
  target->OffsetOrigin(dx, dy);
}

void GuiSystem::PaintBackground(Canvas* target) {
  if (target == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::PaintBackground: no canvas");
    return;
  }
  DrawContext* dc = target->GetDc();
  Rect client{};
  GetClientRect(&client);
  if (IsLayered() == 1) {
    // In layered mode the fill depends on the selected layer's background bit, not on the object's
    // own flag.
    if (IsLayerBackgroundInvalid(target->GetLayer()) != 1) {
      return;
    }
    // The layer's key colour keeps it see-through where no window lies.
    LayerConfig config;
    if (DcGetSurfaceConfig(dc, &config) != 1) {
      return;  // logged by the context
    }
    const uint32_t key = LayerConfigKeyColor(config);
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, key, key);
    DrawRect(dc, &client);
    return;
  }
  if (NeedsBackground() != 1) {
    return;
  }
  // The fill comes first and the image is drawn over it, at 0,0 and scaled to the system's width
  // and height.
  if (background.fillPattern != BACKGROUND_NO_FILL) {
    const FillStyle style{background.fillPattern, background.foreground, background.background};
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFillStyle(dc, &style);
    DrawRect(dc, &client);
  }
  if (background.imageId > 0) {
    DrawImageById(dc, background.imageId, 0, 0, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(height));
  }
}

// A frame counts as see-through when its content has no fill and either has no image or has an
// image that is missing or smaller than the content in either dimension. For example, a 200x100
// content with a 200x80 image is short in height, so it is transparent. OBJ_FLAG_TRANSPARENT
// forces the result to 1.
uint16_t GuiSystem::IsTransparent(WindowFrame* frame) {
  if (frame == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::IsTransparent: frame=null");
    return 0;
  }
  uint16_t transparent = 0;
  ContainerBase* content = frame->GetContent();
  BackgroundBlock* block = content != nullptr ? content->GetBackground() : nullptr;
  if (block != nullptr) {
    if (block->fillPattern == BACKGROUND_NO_FILL) {
      if (block->imageId == 0) {
        transparent = 1;
      } else {
        // The content's own loaded image is used first; otherwise the image is looked up by id.
        ImageRef image = content->GetBackgroundImage();
        if (image == nullptr) {
          image = ImageDataGet(block->imageId);
        }
        // A missing image covers nothing.
        const ImageRecord* record = image != nullptr ? *image : nullptr;
        if (record == nullptr || record->width < content->GetWidth() ||
            record->height < content->GetHeight()) {
          transparent = 1;
        }
      }
    }
    // The mark is replaced after the test, so the call that meets it judges by the mark, and later
    // calls judge by BACKGROUND_NO_FILL.
    if (block->fillPattern == kFillMarkedNone) {
      block->fillPattern = BACKGROUND_NO_FILL;
    }
  }
  if (frame->TestFlagBits(OBJ_FLAG_TRANSPARENT) == 1) {
    transparent = 1;
  }
  return transparent;
}

void GuiSystem::AfterPaint() {
  // The base class runs first, then the pop-up stack, then the current screen.
  GuiObject::AfterPaint();
  if (StackContainer* stack = GetPopupStack()) {
    stack->AfterPaint();
  }
  if (GuiObject* screen = GetCurrentScreen()) {
    screen->AfterPaint();
  }
}

// ---- background, font, layer tables ----------------------------------------------------

void GuiSystem::SetBackground(const BackgroundBlock* block) {
  if (block == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::SetBackground: block=null");
    return;
  }
  if (SameBackground(background, *block)) {
    return;
  }
  background = *block;
  Invalidate(nullptr, INVALIDATE_FULL);
}

BackgroundBlock* GuiSystem::GetBackground() { return &background; }

void GuiSystem::SetSystemFont(uint16_t fontId) {
  if (systemFont == fontId) {
    return;
  }
  systemFont = fontId;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t GuiSystem::GetSystemFont() { return systemFont; }

void GuiSystem::SetLayerAttribute(uint16_t index, uint16_t value) {
  if (!TableIndexOk(index, "SetLayerAttribute") || layerAttributes[index] == value) {
    return;
  }
  layerAttributes[index] = value;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t GuiSystem::GetLayerAttribute(uint16_t index) {
  return index < SYSTEM_LAYER_TABLE_SIZE ? layerAttributes[index] : 0;
}

// Generates a setter and a getter for each of the four colour tables, with the same index check
// and change-only invalidation as SetLayerAttribute.
#define GUI_SYSTEM_LAYER_COLOR(n)                                                   \
  void GuiSystem::SetLayerColor##n(uint16_t index, uint32_t colour) {               \
    if (!TableIndexOk(index, "SetLayerColor" #n) || layerColors##n[index] == colour) { \
      return;                                                                       \
    }                                                                               \
    layerColors##n[index] = colour;                                                 \
    Invalidate(nullptr, INVALIDATE_FULL);                                           \
  }                                                                                 \
  uint32_t GuiSystem::GetLayerColor##n(uint16_t index) {                            \
    return index < SYSTEM_LAYER_TABLE_SIZE ? layerColors##n[index] : 0;             \
  }

GUI_SYSTEM_LAYER_COLOR(1)
GUI_SYSTEM_LAYER_COLOR(2)
GUI_SYSTEM_LAYER_COLOR(3)
GUI_SYSTEM_LAYER_COLOR(4)

#undef GUI_SYSTEM_LAYER_COLOR

// ---- caret and palette -------------------------------------------------------------

void GuiSystem::SetCaretMode(uint8_t mode) { caretMode = mode; }

void GuiSystem::GetCaretMode(uint8_t* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "GuiSystem::GetCaretMode: out=null");
    return;
  }
  *out = caretMode;
}

void GuiSystem::SetPaletteMode(uint16_t on) {
  const uint16_t current = IsPaletteMode();
  // Only 0 and 1 are accepted. ApplyPalette returns at once when the mode is turned off, so the
  // Invalidate below is what covers that case.
  if ((on != 0 && on != 1) || on == current) {
    return;
  }
  SetFlagBits(SYSTEM_FLAG_PALETTE, on);
  ApplyPalette();
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t GuiSystem::IsPaletteMode() { return TestFlagBits(SYSTEM_FLAG_PALETTE); }

void GuiSystem::SetPaletteId(uint16_t newId) {
  if (paletteId == newId) {
    return;
  }
  paletteId = newId;
  ApplyPalette();
}

uint16_t GuiSystem::GetPaletteId() { return paletteId; }

void GuiSystem::SetPaletteSize(uint16_t size) { paletteSize = size; }

uint16_t GuiSystem::GetPaletteSize() { return paletteSize; }

void GuiSystem::ApplyPalette() {
  if (IsPaletteMode() != 1) {
    return;
  }
  const PaletteRecord* palette = PaletteDataGet(paletteId);  // logs a missing id
  if (palette == nullptr || palette->count == 0 || palette->colours == nullptr) {
    return;
  }
  // At most paletteSize entries are set from index 0, capped at 0x7fff for the signed count. For
  // example, a 256-colour palette with paletteSize 16 sets 16 entries.
  const uint16_t n = std::min<uint16_t>(palette->count, paletteSize);
  if (drawContext != nullptr) {
    DcSetPalette(drawContext, 0, static_cast<int16_t>(std::min<uint16_t>(n, 0x7fff)),
                 palette->colours);
  }
  Invalidate(nullptr, INVALIDATE_FULL);
}
