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
void GuiSystem::SetLayerAttribute(uint16_t, uint16_t) {}
uint16_t GuiSystem::GetLayerAttribute(uint16_t) { return 0; }
void GuiSystem::SetLayerColor1(uint16_t, uint32_t) {}
uint32_t GuiSystem::GetLayerColor1(uint16_t) { return 0; }
void GuiSystem::SetLayerColor2(uint16_t, uint32_t) {}
uint32_t GuiSystem::GetLayerColor2(uint16_t) { return 0; }
void GuiSystem::SetLayerColor3(uint16_t, uint32_t) {}
uint32_t GuiSystem::GetLayerColor3(uint16_t) { return 0; }
void GuiSystem::SetLayerColor4(uint16_t, uint32_t) {}
uint32_t GuiSystem::GetLayerColor4(uint16_t) { return 0; }
void GuiSystem::SetCaretMode(uint8_t mode) { caretMode = mode; }
void GuiSystem::GetCaretMode(uint8_t* out) { *out = caretMode; }
void GuiSystem::SetPaletteMode(uint16_t) {}
uint16_t GuiSystem::IsPaletteMode() { return TestFlagBits(SYSTEM_FLAG_PALETTE); }
void GuiSystem::SetPaletteId(uint16_t v) { paletteId = v; }
uint16_t GuiSystem::GetPaletteId() { return paletteId; }
void GuiSystem::SetPaletteSize(uint16_t v) { paletteSize = v; }
uint16_t GuiSystem::GetPaletteSize() { return paletteSize; }
void GuiSystem::ApplyPalette() {}
