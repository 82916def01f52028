/*
 * Implements Canvas on top of the drawing-context calls. A frame begins by copying into the canvas
 * what its end will flush (a rectangle, per-layer flags and rectangles, or dirty region lists) and
 * signalling draw-begin. The matching end flushes exactly those stored areas, selecting each dirty
 * layer's surface first, and then signals draw-end. Layers are numbered from 1 and capped at
 * CANVAS_MAX_LAYERS; their configurations come from LayerDataGet, keyed by the application's id,
 * and a layer without one is logged once while its surface is left unselected.
 */
#include "engine/objects/canvas.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_surface.h"

namespace {

// Flushes an inclusive rectangle as (left, top, width, height). An empty rectangle
// flushes nothing; a width beyond the i16 range (only a foreign rectangle has one)
// is cut there rather than wrapped.
void FlushInclusive(DrawContext* dc, const Rect& r) {
  // Bounds are inclusive: left 10 and right 19 give a width of 10, while right 9 gives 0 and
  // nothing is flushed. The sum is computed in 32 bits, so left -32768 and right 32767 give 65536
  // instead of overflowing.
  const int32_t width = static_cast<int32_t>(r.right) - r.left + 1;
  const int32_t height = static_cast<int32_t>(r.bottom) - r.top + 1;
  if (width <= 0 || height <= 0) {
    return;
  }
  DcFlushRect(dc, r.left, r.top, static_cast<int16_t>(width > 0x7fff ? 0x7fff : width),
              static_cast<int16_t>(height > 0x7fff ? 0x7fff : height));
}

void FlushList(DrawContext* dc, DirtyRegionList& list) {
  uint32_t count = DirtyRegionList_GetCount(&list);
  // The count is capped at the list's fixed capacity, whatever the list reports, so the loop never
  // reads past its rectangles.
  if (count > DIRTY_LIST_CAPACITY) {
    count = DIRTY_LIST_CAPACITY;
  }
  const Rect* rects = DirtyRegionList_GetRects(&list);
  for (uint32_t i = 0; i < count; ++i) {
    FlushInclusive(dc, rects[i]);
  }
}

// Palette-indexed layers draw palette indexes; direct ones convert through the
// layer's own masks.
void ApplyColourMode(DrawContext* dc, const LayerConfig& config) {
  if ((LayerConfigFlags(config) & LAYER_FLAG_PALETTE) != 0) {
    DcSetColorMode(dc, COLOR_MODE_PALETTE);
  } else {
    DcSetColorMode(dc, COLOR_MODE_DIRECT);
    // Direct layers also get their pixel format from words 4 to 6 of their own configuration.
    DcSetPixelFormat(dc, 1, config.word[4], config.word[5], config.word[6]);
  }
}

// The display group of the layer configurations is the system object's id.
int16_t DisplayGroup() {
  GuiSystem* app = GetApplication();
  // Without an application, group 0 is used.
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
}

}  // namespace

DrawContext* Canvas::GetDc() { return dc; }

void Canvas::OffsetOrigin(int16_t dx, int16_t dy) {
  const Point offset{dx, dy};
  DcOffsetOrigin(dc, &offset);
}

void Canvas::SetClip(const Rect* rect) { DcSetClip(dc, rect); }

uint16_t Canvas::PushClip(const Rect* rect, Rect* previous) {
  return DcPushClip(dc, rect, previous);
}

void Canvas::BeginFrame(const Rect* rect) {
  if (rect == nullptr) {
    return;  // an empty pass: its end still flushes the last frame rectangle
  }
  DcSetClip(dc, rect);
  // Stored so that EndFrame flushes this rectangle; a second BeginFrame before EndFrame overwrites
  // it.
  frameRect = *rect;
  DcNotifyDrawBegin();
}

void Canvas::EndFrame() {
  // Flushes the last stored frame rectangle, even when the matching BeginFrame got null and stored
  // nothing new.
  FlushInclusive(dc, frameRect);
  DcNotifyDrawEnd();
}

void Canvas::GetFrameRect(Rect* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "Canvas::GetFrameRect: out=null");
    return;
  }
  *out = frameRect;
}

void Canvas::SetLayerCount(uint16_t count) {
  if (count > CANVAS_MAX_LAYERS) {
    // The client's count comes from the network; every per-layer array has 16 entries.
    LOG_ERROR("ENGINE", "Canvas::SetLayerCount: %u layers, %u kept", count, CANVAS_MAX_LAYERS);
    count = CANVAS_MAX_LAYERS;
  }
  layerCount = count;
}

uint16_t Canvas::GetLayerCount() { return layerCount; }

uint16_t Canvas::UsedLayers() const {
  // SetLayerCount already caps the count, but Canvas_CopyState and direct field writes can set
  // layerCount too; this cap keeps every per-layer array index in range.
  return layerCount > CANVAS_MAX_LAYERS ? CANVAS_MAX_LAYERS : layerCount;
}

const LayerConfig* Canvas::ConfigOfLayer(uint16_t layer, const char* operation) {
  const LayerConfig* config = LayerDataGet(DisplayGroup(), layer);
  if (config == nullptr) {
    // Layer 1 maps to bit 0 and layer 16 to bit 15, so each layer is logged at most once per
    // canvas.
    const auto bit = static_cast<uint16_t>(1u << (layer - 1));
    if ((missingLayerReported & bit) == 0) {
      missingLayerReported = static_cast<uint16_t>(missingLayerReported | bit);
      LOG_ERROR("ENGINE", "%s: layer %u has no configuration; its surface is not selected",
                operation, layer);
    }
  }
  return config;
}

const LayerConfig* Canvas::SelectLayerSurface(uint16_t layer, const char* operation) {
  const LayerConfig* config = ConfigOfLayer(layer, operation);
  if (config != nullptr) {
    DcSelectSurface(dc, static_cast<int16_t>(LayerConfigSurfaceId(*config)), nullptr);
  }
  return config;
}

void Canvas::SelectLayer(uint16_t layer) {
  if (layer == CANVAS_ALL_LAYERS) {
    currentLayer = layer;  // every layer: no plane of its own to draw on
    return;
  }
  // An out-of-range layer leaves the current layer and the selected surface unchanged.
  if (layer == 0 || layer > UsedLayers()) {
    LOG_ERROR("ENGINE", "Canvas::SelectLayer: layer %u outside 1..%u", layer, UsedLayers());
    return;
  }
  // currentLayer is set even when the layer has no configuration, so GetLayer reports the new
  // layer while drawing still goes to the previously selected surface.
  currentLayer = layer;
  const LayerConfig* config = SelectLayerSurface(layer, "Canvas::SelectLayer");
  if (config != nullptr) {
    ApplyColourMode(dc, *config);
  }
}

uint16_t Canvas::GetLayer() { return currentLayer; }

uint32_t Canvas::SetupLayers() {
  const uint16_t count = UsedLayers();
  // For each layer in use: select its surface, set its colour mode, configure the surface and, for
  // palette layers, load the palette starting at index 0. Layers without a configuration are
  // skipped; the answer is 1 either way.
  for (uint16_t n = 1; n <= count; ++n) {
    const LayerConfig* config = SelectLayerSurface(n, "Canvas::SetupLayers");
    if (config == nullptr) {
      continue;
    }
    ApplyColourMode(dc, *config);
    DcConfigureSurface(dc, config);
    if ((LayerConfigFlags(*config) & LAYER_FLAG_PALETTE) != 0) {
      const PaletteRecord* palette = PaletteDataGet(LayerConfigPaletteId(*config));
      if (palette != nullptr) {
        // The palette count is capped at 0x7fff to fit the int16 argument.
        DcSetPalette(dc, 0, static_cast<int16_t>(palette->count > 0x7fff ? 0x7fff : palette->count),
                     palette->colours);
      }
    }
  }
  return 1;
}

void Canvas::BeginLayeredFrame(const uint8_t* flags, const Rect* rects) {
  if (flags == nullptr || rects == nullptr) {
    LOG_ERROR("ENGINE", "Canvas::BeginLayeredFrame: flags=%p rects=%p",
              static_cast<const void*>(flags), static_cast<const void*>(rects));
    return;
  }
  const uint16_t count = UsedLayers();
  // Only UsedLayers entries are read from the caller's arrays; the canvas's higher entries keep
  // their old values.
  for (uint16_t i = 0; i < count; ++i) {
    layerDirtyFlags[i] = flags[i];
    layerDirtyRects[i] = rects[i];
  }
  DcNotifyDrawBegin();
}

void Canvas::EndLayeredFrame() {
  const uint16_t count = UsedLayers();
  for (uint16_t i = 0; i < count; ++i) {
    // Only a flag of exactly 1 flushes that layer; any other value skips it.
    if (layerDirtyFlags[i] == 1) {
      // Selecting the surface is what sends the flush to that layer's plane; afterwards the last
      // dirty layer's surface stays selected.
      SelectLayerSurface(static_cast<uint16_t>(i + 1), "Canvas::EndLayeredFrame");
      FlushInclusive(dc, layerDirtyRects[i]);
    }
  }
  DcNotifyDrawEnd();
}

void Canvas::BeginRegionFrame(const Rect* rect, const DirtyRegionList* list) {
  if (rect == nullptr) {
    return;  // as BeginFrame
  }
  // A null list logs and begins nothing, whereas a null rectangle returns silently.
  if (list == nullptr) {
    LOG_ERROR("ENGINE", "Canvas::BeginRegionFrame: list=null");
    return;
  }
  DcSetClip(dc, rect);
  frameRect = *rect;
  // The list is copied, so the caller's list may change during the frame without affecting what
  // EndRegionFrame flushes.
  DirtyRegionList_Copy(list, &frameDirtyList);
  DcNotifyDrawBegin();
}

void Canvas::EndRegionFrame() {
  FlushList(dc, frameDirtyList);
  DcNotifyDrawEnd();
}

void Canvas::BeginLayeredRegionFrame(const uint8_t* flags, const Rect* rects,
                                     const DirtyRegionList* lists) {
  if (flags == nullptr || rects == nullptr || lists == nullptr) {
    LOG_ERROR("ENGINE", "Canvas::BeginLayeredRegionFrame: flags=%p rects=%p lists=%p",
              static_cast<const void*>(flags), static_cast<const void*>(rects),
              static_cast<const void*>(lists));
    return;
  }
  const uint16_t count = UsedLayers();
  for (uint16_t i = 0; i < count; ++i) {
    layerDirtyFlags[i] = flags[i];
    layerDirtyRects[i] = rects[i];
    // lists[i] belongs to layer i + 1, the same index as flags[i] and rects[i].
    DirtyRegionList_Copy(&lists[i], &layerDirtyLists[i]);
  }
  DcNotifyDrawBegin();
}

void Canvas::EndLayeredRegionFrame() {
  const uint16_t count = UsedLayers();
  for (uint16_t i = 0; i < count; ++i) {
    if (layerDirtyFlags[i] == 1) {
      SelectLayerSurface(static_cast<uint16_t>(i + 1), "Canvas::EndLayeredRegionFrame");
      FlushList(dc, layerDirtyLists[i]);
    }
  }
  DcNotifyDrawEnd();
}

Canvas* Canvas_Create(DrawContext* drawContext) {
  // Built in pool 5, sub-pool 0; Canvas_Free returns it to that same pool.
  Canvas* canvas = EngineNew<Canvas>(5, 0, drawContext);
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "Canvas_Create: pool 5 exhausted (size=%zu)", sizeof(Canvas));
  }
  return canvas;
}

void Canvas_Free(Canvas* canvas) { EngineDelete(canvas, 5, 0); }

void Canvas_CopyState(const Canvas& from, Canvas& to) {
  to.frameRect = from.frameRect;
  to.currentLayer = from.currentLayer;
  to.layerCount = from.layerCount;
  std::copy(std::begin(from.layerDirtyFlags), std::end(from.layerDirtyFlags),
            std::begin(to.layerDirtyFlags));
  std::copy(std::begin(from.layerDirtyRects), std::end(from.layerDirtyRects),
            std::begin(to.layerDirtyRects));
  to.frameDirtyList = from.frameDirtyList;
  std::copy(std::begin(from.layerDirtyLists), std::end(from.layerDirtyLists),
            std::begin(to.layerDirtyLists));
  // The once-only report bits are carried over too, so layers already reported by the source are
  // not logged again by the copy.
  to.missingLayerReported = from.missingLayerReported;
}
