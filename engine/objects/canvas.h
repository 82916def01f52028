// The drawing target objects receive in OnPaint and Draw: a thin object over one
// drawing context with the current layer of a layered display. Only the parts the
// objects read are here so far; frames and the layers' surfaces come with the paint
// pass.
#pragma once

#include <cstdint>

#include "engine/objects/engine_object.h"
#include "engine/port/port_types.h"

struct DrawContext;

// Read by objects as "every layer".
constexpr uint16_t CANVAS_ALL_LAYERS = 0xffff;

class Canvas : public EngineObject {
 public:
  explicit Canvas(DrawContext* drawContext) : dc(drawContext) {}
  ~Canvas() override = default;

  virtual DrawContext* GetDc();
  virtual void SetLayerCount(uint16_t count);
  virtual uint16_t GetLayerCount();
  virtual void SelectLayer(uint16_t layerNumber);
  virtual uint16_t GetLayer();

  DrawContext* dc = nullptr;  // owned by the system object
  Rect frameRect{};
  uint16_t currentLayer = 0;
  uint16_t layerCount = 0;
};

// A canvas over the drawing context in pool 5, or null.
Canvas* Canvas_Create(DrawContext* drawContext);
void Canvas_Free(Canvas* canvas);
