// The drawing target objects receive in OnPaint and Draw: a thin object over one
// drawing context that adds what a paint pass needs around it: origin and clip, a
// frame (clip at the start, flush of the drawn rectangles at the end, the host's
// draw-begin and draw-end services around it), the layer selection of a layered
// display, and copies of the dirty data that tell the end of a frame what to flush.
#pragma once

#include <cstdint>

#include "engine/objects/dirty_region_list.h"
#include "engine/objects/engine_object.h"
#include "engine/port/port_types.h"

struct DrawContext;
struct LayerConfig;

// Read by objects as "every layer".
constexpr uint16_t CANVAS_ALL_LAYERS = 0xffff;
constexpr uint16_t CANVAS_MAX_LAYERS = 16;

class Canvas : public EngineObject {
 public:
  explicit Canvas(DrawContext* drawContext) : dc(drawContext) {}
  ~Canvas() override = default;

  virtual DrawContext* GetDc();
  virtual void OffsetOrigin(int16_t dx, int16_t dy);
  // Null resets the clip to the whole surface.
  virtual void SetClip(const Rect* rect);
  // 1 with the clip narrowed to the rectangle and the old clip in previous (when
  // given); 0 with nothing changed when the rectangle misses the clip.
  virtual uint16_t PushClip(const Rect* rect, Rect* previous);

  // Frames do not nest: what the end flushes is what the beginning copied.
  virtual void BeginFrame(const Rect* rect);
  virtual void EndFrame();
  virtual void GetFrameRect(Rect* out);

  // At most 16 layers are kept.
  virtual void SetLayerCount(uint16_t count);
  virtual uint16_t GetLayerCount();
  // Layers 1 to the layer count, or CANVAS_ALL_LAYERS (no surface of its own).
  virtual void SelectLayer(uint16_t layer);
  virtual uint16_t GetLayer();
  virtual uint32_t SetupLayers();

  // flags and rects hold one entry per layer (the layer count).
  virtual void BeginLayeredFrame(const uint8_t* flags, const Rect* rects);
  virtual void EndLayeredFrame();
  virtual void BeginRegionFrame(const Rect* rect, const DirtyRegionList* list);
  virtual void EndRegionFrame();
  // lists: one list per layer, consecutive.
  virtual void BeginLayeredRegionFrame(const uint8_t* flags, const Rect* rects,
                                       const DirtyRegionList* lists);
  virtual void EndLayeredRegionFrame();

  DrawContext* dc = nullptr;  // owned by the system object
  Rect frameRect{};
  uint16_t currentLayer = 0;
  uint16_t layerCount = 0;
  uint8_t layerDirtyFlags[CANVAS_MAX_LAYERS] = {};
  Rect layerDirtyRects[CANVAS_MAX_LAYERS] = {};
  DirtyRegionList frameDirtyList{};
  DirtyRegionList layerDirtyLists[CANVAS_MAX_LAYERS] = {};
  // Bit n - 1: layer n was reported without a configuration (reported once).
  uint16_t missingLayerReported = 0;

 private:
  uint16_t UsedLayers() const;
  const LayerConfig* ConfigOfLayer(uint16_t layer, const char* operation);
  // The layer's plane becomes the drawing target; the colour mode stays.
  const LayerConfig* SelectLayerSurface(uint16_t layer, const char* operation);
};

// A canvas over the drawing context in pool 5, or null.
Canvas* Canvas_Create(DrawContext* drawContext);
void Canvas_Free(Canvas* canvas);

// Gives to every setting of from (frame, layers, dirty copies) while to keeps its own
// drawing context, and with it its own origin and clip.
void Canvas_CopyState(const Canvas& from, Canvas& to);
