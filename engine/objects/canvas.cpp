#include "engine/objects/canvas.h"

#include "common/log.h"

DrawContext* Canvas::GetDc() { return dc; }

void Canvas::SetLayerCount(uint16_t count) { layerCount = count; }

uint16_t Canvas::GetLayerCount() { return layerCount; }

void Canvas::SelectLayer(uint16_t layerNumber) { currentLayer = layerNumber; }

uint16_t Canvas::GetLayer() { return currentLayer; }

Canvas* Canvas_Create(DrawContext* drawContext) {
  Canvas* canvas = EngineNew<Canvas>(5, 0, drawContext);
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "Canvas_Create: pool 5 exhausted (size=%zu)", sizeof(Canvas));
  }
  return canvas;
}

void Canvas_Free(Canvas* canvas) { EngineDelete(canvas, 5, 0); }
