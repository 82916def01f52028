// The pixel work of the panel's blit: screen-bitmap pixels to the window's RGB bytes,
// scaled by the zoom to the nearest pixel, with AVX2 steps for 16-bit pixels where the
// processor has them. Only the panel (shell_panel.cpp) uses it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/port/port_display.h"
#include "host/shell_panel.h"

// Window to panel on one axis: (window + offset) x 100 / zoom.
inline int32_t ShellZoomToPanel(int32_t window, int32_t offset, int32_t zoom) {
  // Signed division truncates toward zero.
  return static_cast<int32_t>((int64_t{window} + offset) * 100 / zoom);
}

// Window columns x0..x1 - 1 of rows y0..y1 - 1 (3 bytes a pixel, stride bytes a row)
// from the bitmap in the given format, as the view's zoom and offsets show it. Nothing
// lands outside the rectangle.
void ShellZoomBlit(const ScreenBitmap& bitmap, const PixelFormat* format, const ShellView& view,
                   uint8_t* buffer, size_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The same rectangle black.
void ShellZoomFillBlack(uint8_t* buffer, size_t stride, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1);

// Gives back the rows and columns the blits kept for reuse (the bitmap's release).
void ShellZoomRelease();
