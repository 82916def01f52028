// Curved shape front ends and bevels: map to the device, fill by the context's fill
// choice, outline with the pen, hand the pixels to the ellipse and arc engines.
#include "engine/graphics/gfx_shapes2.h"

#include <algorithm>
#include <cstdint>

#include "common/log.h"
#include "engine/graphics/gfx_arc.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_ellipse.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"

namespace {

// Stands for the solid fill choices where the arc engine wants a pattern to fill at all.
constexpr uint8_t kSolidPattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool Valid(const Rect& r) { return r.left <= r.right && r.top <= r.bottom; }

bool ClipEmpty(const DrawContext* dc) {
  return dc->clip.right < dc->clip.left || dc->clip.bottom < dc->clip.top;
}

// The bounding rectangle in device coordinates; true when it, grown by half the
// larger pen side for a thick pen, meets the clip.
bool DeviceBounds(DrawContext* dc, const Rect* r, Rect* device) {
  *device = *r;
  DcRectToDevice(dc, device);
  if (!Valid(*device) || ClipEmpty(dc)) {
    return false;
  }
  Rect grown = *device;
  if (dc->penWidth > 1 || dc->penHeight > 1) {
    const auto g = static_cast<int16_t>(std::max(dc->penWidth, dc->penHeight) / 2);
    RectInflate(&grown, g, g);
  }
  Rect meet;
  return RectIntersect(&grown, &dc->clip, &meet) != 0;
}

// A figure that misses the clip ends as a drawn one does, with the dash phase at 0 when
// drawing would have reset it: the next dashed line must not depend on where the clip lay.
void EndOutsideClip(DrawContext* dc, const Rect& device, bool resetsPhase) {
  if (Valid(device) && resetsPhase) {
    dc->dashPhase = 0;
  }
}

int16_t HalfSpan(int16_t from, int16_t to) {
  return static_cast<int16_t>((static_cast<int32_t>(to) - from) / 2);
}

// The context's fill pattern bytes (entries 0 and up), else null.
const uint8_t* PatternBytes(const DrawContext* dc) {
  const gfx::FillChoice c =
      gfx::ChooseFill(dc, dc->fillPattern, dc->fillForeground, dc->fillBackground);
  return c.kind == gfx::FillKind::Pattern ? c.pattern : nullptr;
}

bool Fills(const DrawContext* dc) {
  return gfx::ChooseFill(dc, dc->fillPattern, dc->fillForeground, dc->fillBackground).kind !=
         gfx::FillKind::None;
}

void PenLine(DrawContext* dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  RasterLine(dc, static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
             static_cast<int16_t>(y2), dc->penColor, dc->rasterOp);
}

}  // namespace

void DrawEllipse(DrawContext* dc, const Rect* r) {
  if (dc == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "DrawEllipse: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  Rect device;
  if (!DeviceBounds(dc, r, &device)) {
    EndOutsideClip(dc, device, dc->penColor != COLOR_NONE);
    return;
  }
  const int16_t a = HalfSpan(device.left, device.right);
  const int16_t b = HalfSpan(device.top, device.bottom);
  if (Fills(dc)) {
    RasterEllipseFill(dc, a, b, &device, PatternBytes(dc), dc->fillForeground, dc->fillBackground,
                      dc->rasterOp);
  }
  if (dc->penColor != COLOR_NONE) {
    RasterEllipseOutline(dc, a, b, &device, dc->penColor, dc->rasterOp);
    dc->dashPhase = 0;
  }
}

void DrawArc(DrawContext* dc, const Rect* r, uint16_t start, uint16_t end) {
  if (dc == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "DrawArc: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  if (start == end) {
    dc->fillPattern = FILL_NONE;
    DrawEllipse(dc, r);
    return;
  }
  Rect device;
  if (!DeviceBounds(dc, r, &device)) {
    EndOutsideClip(dc, device, true);
    return;
  }
  RasterArc(dc, &device, HalfSpan(device.left, device.right), HalfSpan(device.top, device.bottom),
            static_cast<int16_t>(start), static_cast<int16_t>(end), dc->penColor, 0, 0, nullptr,
            dc->rasterOp, 0);
  dc->dashPhase = 0;
}

void DrawPie(DrawContext* dc, const Rect* r, uint16_t start, uint16_t end) {
  if (dc == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "DrawPie: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  if (start == end) {
    DrawEllipse(dc, r);
    return;
  }
  Rect device;
  if (!DeviceBounds(dc, r, &device)) {
    EndOutsideClip(dc, device, true);
    return;
  }
  const gfx::FillChoice choice =
      gfx::ChooseFill(dc, dc->fillPattern, dc->fillForeground, dc->fillBackground);
  uint32_t foreground = COLOR_NONE;
  uint32_t background = COLOR_NONE;
  const uint8_t* pattern = nullptr;
  if (choice.kind != gfx::FillKind::None) {
    foreground = dc->fillForeground;
    background = dc->fillBackground;
    pattern = choice.kind == gfx::FillKind::Pattern ? choice.pattern : kSolidPattern;
  }
  RasterArc(dc, &device, HalfSpan(device.left, device.right), HalfSpan(device.top, device.bottom),
            static_cast<int16_t>(start), static_cast<int16_t>(end), dc->penColor, foreground,
            background, pattern, dc->rasterOp, 1);
  dc->dashPhase = 0;
}

void DrawRoundRect(DrawContext* dc, const Rect* r, uint16_t rx, int16_t ry) {
  if (dc == nullptr || r == nullptr) {
    LOG_ERROR("GFX", "DrawRoundRect: context=%p rect=%p", static_cast<void*>(dc),
              static_cast<const void*>(r));
    return;
  }
  // Grown by the pen as the ellipse is: a thick outline reaches beyond the rectangle.
  Rect device;
  if (!DeviceBounds(dc, r, &device)) {
    EndOutsideClip(dc, device, dc->penColor != COLOR_NONE);
    return;
  }
  // A negative radius counts as 0: the middle band stays inside the rectangle.
  const auto a =
      static_cast<int16_t>(std::clamp<int32_t>(rx, 0, HalfSpan(device.left, device.right)));
  const auto b =
      static_cast<int16_t>(std::clamp<int32_t>(ry, 0, HalfSpan(device.top, device.bottom)));
  if (Fills(dc)) {
    RasterEllipseFill(dc, a, b, &device, PatternBytes(dc), dc->fillForeground, dc->fillBackground,
                      dc->rasterOp);
    Rect band{device.left, static_cast<int16_t>(device.top + b), device.right,
              static_cast<int16_t>(device.bottom - b)};
    if (RectIntersect(&band, &dc->clip, &band) != 0) {
      gfx::FillByContext(dc, band.left, band.top, band.right, band.bottom);
    }
  }
  if (dc->penColor != COLOR_NONE) {
    RasterRoundRectOutline(dc, a, b, &device, dc->penColor, dc->rasterOp);
    dc->dashPhase = 0;
  }
}

void DrawBevelRect(DrawContext* dc, const Rect* r, Rect* inner, const BorderStyle* style,
                   int16_t pressed) {
  if (r == nullptr) {
    LOG_ERROR("GFX", "DrawBevelRect: rect=null");
    return;
  }
  Rect in = *r;
  if (style == nullptr || style->enabled == 0) {
    if (inner != nullptr) {
      *inner = *r;
    }
    return;
  }
  const int32_t width = r->right - r->left + 1;
  const int32_t height = r->bottom - r->top + 1;
  const int32_t w = std::min(style->width, std::min(width, height) / 2);
  const bool frame = style->frame != COLOR_NONE;
  // The bevel lines' indexes, first to one before last: the frame takes the outermost
  // and the innermost of the width.
  const int32_t first = frame ? 1 : 0;
  const int32_t last = frame ? w - 1 : w;
  if (w > 0) {
    RectInflate(&in, static_cast<int16_t>(1 - w), static_cast<int16_t>(1 - w));
  }
  if (dc != nullptr && w >= 1) {
    Rect o = *r;
    DcRectToDevice(dc, &o);
    DcRectToDevice(dc, &in);
    DcSetPenSize(dc, 1, 1);
    DcSetLineStyle(dc, 0);
    DcSetPenColor(dc, pressed != 0 ? style->dark : style->light);
    for (int32_t i = first; i < last; ++i) {
      PenLine(dc, o.left, o.top + i, o.right, o.top + i);
      PenLine(dc, o.left + i, o.top, o.left + i, o.bottom);
    }
    DcSetPenColor(dc, pressed != 0 ? style->light : style->dark);
    for (int32_t i = first; i < last; ++i) {
      PenLine(dc, o.left + i, o.bottom - i, o.right, o.bottom - i);
      PenLine(dc, o.right - i, o.top + i, o.right - i, o.bottom);
    }
    if (frame) {
      DcSetPenColor(dc, style->frame);
      DrawRectOutline(dc, o.left, o.top, o.right, o.bottom, dc->penColor, dc->rasterOp);
      DrawRectOutline(dc, in.left, in.top, in.right, in.bottom, dc->penColor, dc->rasterOp);
      PenLine(dc, o.left, o.top, in.left, in.top);
      PenLine(dc, o.right, o.top, in.right, in.top);
      PenLine(dc, o.right, o.bottom, in.right, in.bottom);
      PenLine(dc, o.left, o.bottom, in.left, in.bottom);
    }
    DcRectToLogical(dc, &in);
  }
  if (frame || w >= 1) {
    RectInflate(&in, -1, -1);
  }
  if (inner != nullptr) {
    *inner = in;
  }
}

void DrawBevelEllipse(DrawContext* dc, const Rect* r, Rect* inner, const BorderStyle* style,
                      int16_t pressed) {
  if (r == nullptr) {
    LOG_ERROR("GFX", "DrawBevelEllipse: rect=null");
    return;
  }
  Rect in = *r;
  Rect middle = *r;
  if (style == nullptr || style->enabled == 0) {
    if (inner != nullptr) {
      *inner = *r;
    }
    return;
  }
  // Kept within 16 bits: the rectangles shrink by it.
  const int32_t w = std::min<int32_t>(style->width, INT16_MAX);
  const bool frame = style->frame != COLOR_NONE;
  const int32_t k = frame ? 2 : 0;
  if (w > 0) {
    RectInflate(&in, static_cast<int16_t>(1 - w), static_cast<int16_t>(1 - w));
    const auto d = static_cast<int16_t>(-((w - 1) / 2));
    RectInflate(&middle, d, d);
  }
  if (dc != nullptr && w >= 1) {
    // A ring of the full width in the frame colour (nothing without one), then the
    // light and dark halves inside it.
    DcSetLineStyle(dc, 0);
    DcSetPenColor(dc, style->frame);
    DcSetPenSize(dc, static_cast<int16_t>(w), static_cast<int16_t>(w));
    DcSetFillPattern(dc, FILL_NONE);
    DrawEllipse(dc, &middle);
    DcSetPenSize(dc, static_cast<int16_t>(w - k), static_cast<int16_t>(w - k));
    DcSetPenColor(dc, pressed != 0 ? style->dark : style->light);
    DrawArc(dc, &middle, 450, 2250);
    DcSetPenColor(dc, pressed != 0 ? style->light : style->dark);
    DrawArc(dc, &middle, 2250, 450);
  }
  if (frame || w >= 1) {
    RectInflate(&in, -1, -1);
  }
  if (inner != nullptr) {
    *inner = in;
  }
}

void DrawBevelRectByStyle(DrawContext* dc, const Rect* r, Rect* inner, int16_t group, uint16_t set,
                          uint16_t part, int16_t pressed) {
  // BorderDataGet reports an unknown style itself; it then counts as no border.
  DrawBevelRect(dc, r, inner, BorderDataGet(group, set, part), pressed);
}

void DrawBevelEllipseByStyle(DrawContext* dc, const Rect* r, Rect* inner, int16_t group,
                             uint16_t set, uint16_t part, int16_t pressed) {
  DrawBevelEllipse(dc, r, inner, BorderDataGet(group, set, part), pressed);
}
