/*
 * Two abstract figure bases keep a pen (colour, line style, width) and, for closed figures, a
 * fill, and move these between the object and its record and between two figures of the same base.
 * Every effective setter, Assign and a null-rectangle Invalidate invalidate the client rectangle
 * grown by the pen width, so an outline that crosses the box is repainted. When the width changes,
 * the old outline is cleared while the old width is still stored, and only then is the new width
 * written. SelectStyle loads the stored pen into a canvas's drawing context.
 */
#include "engine/parts/figure_base.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"

namespace {

// Saturates instead of wrapping: -32770 gives -32768 and 40000 gives 32767.
int16_t ClampI16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// Records may carry any pen width (0xffff among them): the growth is computed in 32 bits
// and the result kept within 16 bits instead of wrapping round.
void InvalidateGrown(GuiObject& figure, uint16_t penWidth, uint16_t mode) {
  Rect r{};
  figure.GetClientRect(&r);
  if (penWidth > 1) {
    // Width 3 gives grow 2, so a client rectangle running 10..50 becomes 8..52; widths 0 and 1
    // leave it unchanged.
    const int32_t grow = static_cast<int32_t>(penWidth) - 1;
    r.left = ClampI16(r.left - grow);
    r.top = ClampI16(r.top - grow);
    r.right = ClampI16(r.right + grow);
    r.bottom = ClampI16(r.bottom + grow);
  }
  // The base version is called by name so that no figure override, which sends null rectangles
  // here, is entered again.
  figure.GuiObject::Invalidate(&r, mode);
}

// The area a wider outline reached is redrawn before a thinner pen takes its place:
// the whole-figure invalidation after the change covers only the new outline.
void ClearWiderOutline(GuiObject& figure, uint16_t oldWidth, uint16_t newWidth) {
  // Invalidate is virtual, so the figure's override grows the rectangle by the width still stored.
  // The caller must therefore run this before writing the new width: with an old width of 5 and a
  // new width of 1, the rectangle grown by 4 is invalidated first.
  if (newWidth < oldWidth && oldWidth > 1) {
    figure.Invalidate(nullptr, INVALIDATE_FULL);
  }
}

// The pen as the drawing context takes it: a signed size, so widths past 0x7fff stay
// the widest pen rather than turning negative.
int16_t PenSize(uint16_t penWidth) {
  // 0xffff and 0x8000 both give 0x7fff; 12 stays 12.
  return static_cast<int16_t>(std::min<uint16_t>(penWidth, 0x7fff));
}

// Logs the operation and id and returns null when either the canvas or its context is missing;
// callers then select nothing.
DrawContext* ContextOf(Canvas* canvas, const char* operation, uint16_t id) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "%s: no canvas or drawing context (id=%u)", operation, id);
  }
  return dc;
}

// The pen fields both bases share, read from and written to their records.
template <class Figure, class Record>
void TakePen(Figure& f, const Record& r) {
  // A template, so that one body serves both bases and both record types, which share field names
  // but no common type.
  f.penColor = r.penColor;
  f.lineStyle = r.lineStyle;
  f.penWidth = r.penWidth;
}

template <class From, class To>
void CopyPen(const From& from, To& to) {
  to.penColor = from.penColor;
  to.lineStyle = from.lineStyle;
  to.penWidth = from.penWidth;
}

void SelectPen(DrawContext* dc, uint32_t penColor, uint16_t lineStyle, uint16_t penWidth) {
  DcSetPenColor(dc, penColor);
  DcSetLineStyle(dc, lineStyle);
  DcSetPenSize(dc, PenSize(penWidth), PenSize(penWidth));
}

}  // namespace

// ---- FigureBase -------------------------------------------------------------------

uint32_t FigureBase::SetAttributes(const ObjectRecordHeader* record) {
  if (GuiObject::SetAttributes(record) == 0) {
    return 0;
  }
  // The base accepted the header above; the rest of the block is read as a FigureRecord.
  const auto* own = static_cast<const FigureRecord*>(record);
  TakePen(*this, *own);
  fill = own->fill;
  return 1;
}

void FigureBase::GetAttributes(ObjectRecordHeader* out) {
  GuiObject::GetAttributes(out);
  auto* own = static_cast<FigureRecord*>(out);
  CopyPen(*this, *own);
  own->fill = fill;
}

void FigureBase::Invalidate(const Rect* rect, uint16_t mode) {
  if (rect != nullptr) {
    GuiObject::Invalidate(rect, mode);
    return;
  }
  InvalidateGrown(*this, penWidth, mode);
}

uint32_t FigureBase::Assign(GuiObject& source) {
  // Anything that is not a FigureBase is refused before the base copy runs, so nothing changes.
  auto* other = dynamic_cast<FigureBase*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "FigureBase::Assign: source is not a closed figure (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) != 1) {
    return 0;
  }
  // This figure's old width is still stored here, so an outline wider than the source's is cleared
  // before the copy. Assigning a figure to itself compares equal widths and clears nothing.
  ClearWiderOutline(*this, penWidth, other->penWidth);
  CopyPen(*other, *this);
  fill = other->fill;
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint32_t FigureBase::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<FigureBase*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "FigureBase::CopyTo: target is not a closed figure (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) != 1) {
    return 0;
  }
  CopyPen(*this, *other);
  other->fill = fill;
  return 1;
}

void FigureBase::SetPenColor(uint32_t colour) {
  // An unchanged value returns early, so it causes no redraw.
  if (colour == penColor) {
    return;
  }
  penColor = colour;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint32_t FigureBase::GetPenColor() { return penColor; }

void FigureBase::SetLineStyle(uint16_t style) {
  if (style == lineStyle) {
    return;
  }
  lineStyle = style;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t FigureBase::GetLineStyle() { return lineStyle; }

void FigureBase::SetPenWidth(uint16_t widthPixels) {
  if (widthPixels == penWidth) {
    return;
  }
  // Must precede the store below: ClearWiderOutline reads penWidth through Invalidate.
  ClearWiderOutline(*this, penWidth, widthPixels);
  penWidth = widthPixels;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t FigureBase::GetPenWidth() { return penWidth; }

void FigureBase::SetFill(const FillStyle* style) {
  if (style == nullptr) {
    LOG_ERROR("ENGINE", "FigureBase::SetFill: no fill (id=%u)", id);
    return;
  }
  // The three fields are compared, not the addresses. A pointer to the figure's own fill skips
  // this test, so a change made in place through GetFill is redrawn.
  if (style != &fill && style->pattern == fill.pattern && style->foreground == fill.foreground &&
      style->background == fill.background) {
    return;
  }
  fill = *style;
  Invalidate(nullptr, INVALIDATE_FULL);
}

FillStyle* FigureBase::GetFill() { return &fill; }

void FigureBase::SelectStyle(Canvas* canvas) {
  DrawContext* dc = ContextOf(canvas, "FigureBase::SelectStyle", id);
  if (dc == nullptr) {
    return;
  }
  SelectPen(dc, penColor, lineStyle, penWidth);
  // The fill comes after the pen; LineFigureBase::SelectStyle stops before this step.
  DcSetFillStyle(dc, &fill);
}

// ---- LineFigureBase ---------------------------------------------------------------

uint32_t LineFigureBase::SetAttributes(const ObjectRecordHeader* record) {
  if (GuiObject::SetAttributes(record) == 0) {
    return 0;
  }
  TakePen(*this, *static_cast<const LineFigureRecord*>(record));
  return 1;
}

void LineFigureBase::GetAttributes(ObjectRecordHeader* out) {
  GuiObject::GetAttributes(out);
  CopyPen(*this, *static_cast<LineFigureRecord*>(out));
}

void LineFigureBase::Invalidate(const Rect* rect, uint16_t mode) {
  if (rect != nullptr) {
    GuiObject::Invalidate(rect, mode);
    return;
  }
  InvalidateGrown(*this, penWidth, mode);
}

uint32_t LineFigureBase::Assign(GuiObject& source) {
  auto* other = dynamic_cast<LineFigureBase*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LineFigureBase::Assign: source is not a line figure (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) != 1) {
    return 0;
  }
  // As in FigureBase::Assign, the old width is still stored at this point.
  ClearWiderOutline(*this, penWidth, other->penWidth);
  CopyPen(*other, *this);
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint32_t LineFigureBase::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<LineFigureBase*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "LineFigureBase::CopyTo: target is not a line figure (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) != 1) {
    return 0;
  }
  CopyPen(*this, *other);
  return 1;
}

void LineFigureBase::SetPenColor(uint32_t colour) {
  if (colour == penColor) {
    return;
  }
  penColor = colour;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint32_t LineFigureBase::GetPenColor() { return penColor; }

void LineFigureBase::SetLineStyle(uint16_t style) {
  if (style == lineStyle) {
    return;
  }
  lineStyle = style;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t LineFigureBase::GetLineStyle() { return lineStyle; }

void LineFigureBase::SetPenWidth(uint16_t widthPixels) {
  if (widthPixels == penWidth) {
    return;
  }
  ClearWiderOutline(*this, penWidth, widthPixels);
  penWidth = widthPixels;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t LineFigureBase::GetPenWidth() { return penWidth; }

void LineFigureBase::SelectStyle(Canvas* canvas) {
  DrawContext* dc = ContextOf(canvas, "LineFigureBase::SelectStyle", id);
  if (dc == nullptr) {
    return;
  }
  SelectPen(dc, penColor, lineStyle, penWidth);
}

// ---- angles ---------------------------------------------------------------------

int16_t FigureAngleFromDegrees(int16_t degrees) {
  int32_t d = degrees;
  // 3276 is the largest magnitude whose tenths fit 16 bits (32760). Beyond it the angle is reduced
  // modulo 360 and keeps its sign: 4000 becomes 40 and gives 400, and -4000 gives -400.
  if (d > 3276 || d < -3276) {
    d %= 360;
  }
  return static_cast<int16_t>(d * 10);
}

// Integer division truncates toward zero: 35 gives 3 and -35 gives -3.
int16_t FigureAngleToDegrees(int16_t tenths) { return static_cast<int16_t>(tenths / 10); }
