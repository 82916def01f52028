#include "engine/objects/gui_system.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/value_list.h"
#include "engine/objects/window_frame.h"

Canvas* GuiSystem::GetCanvas() { return canvas; }

void GuiSystem::SetLayered(uint16_t on) { SetFlagBits(SYSTEM_FLAG_LAYERED, on); }

uint16_t GuiSystem::IsLayered() { return TestFlagBits(SYSTEM_FLAG_LAYERED); }

uint16_t GuiSystem::GetLayerCount() { return layerCount; }

void GuiSystem::OnContainerPainted(uint16_t, uint16_t*) {}

// stub: paint
void GuiSystem::OnPaint(Canvas*) {}
void GuiSystem::Draw(Canvas*) {}
void GuiSystem::Invalidate(const Rect*, uint16_t) {}
void GuiSystem::InvalidateRect(const Rect*, uint16_t) {}
void GuiSystem::InvalidateLayerRect(uint16_t, const Rect*, uint16_t) {}
void GuiSystem::AfterPaint() { GuiObject::AfterPaint(); }
void GuiSystem::PaintRegion(Canvas*, uint16_t, uint16_t, uint16_t, GuiObject* const*, const Rect*) {}
void GuiSystem::PaintCurrentScreen(Canvas*) {}
void GuiSystem::PaintPopups(Canvas*) {}
void GuiSystem::PaintBackground(Canvas*) {}
uint16_t GuiSystem::IsTransparent(WindowFrame*) { return 0; }
void GuiSystem::SetBackground(const BackgroundBlock* block) { background = *block; }
BackgroundBlock* GuiSystem::GetBackground() { return &background; }
void GuiSystem::SetSystemFont(uint16_t fontId) { systemFont = fontId; }
uint16_t GuiSystem::GetSystemFont() { return systemFont; }
namespace {

// The attribute and colour tables hold index 0 (the system's own) and the 16 layers.
bool TableIndexOk(uint16_t index, const char* operation) {
  if (index < SYSTEM_LAYER_TABLE_SIZE) {
    return true;
  }
  LOG_ERROR("ENGINE", "GuiSystem::%s: index %u above %u", operation, index,
            SYSTEM_LAYER_TABLE_SIZE - 1);
  return false;
}

}  // namespace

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

void GuiSystem::SetCaretMode(uint8_t mode) { caretMode = mode; }
void GuiSystem::GetCaretMode(uint8_t* out) { *out = caretMode; }
void GuiSystem::SetPaletteMode(uint16_t) {}
uint16_t GuiSystem::IsPaletteMode() { return TestFlagBits(SYSTEM_FLAG_PALETTE); }
void GuiSystem::SetPaletteId(uint16_t v) { paletteId = v; }
uint16_t GuiSystem::GetPaletteId() { return paletteId; }
void GuiSystem::SetPaletteSize(uint16_t v) { paletteSize = v; }
uint16_t GuiSystem::GetPaletteSize() { return paletteSize; }
void GuiSystem::ApplyPalette() {}
