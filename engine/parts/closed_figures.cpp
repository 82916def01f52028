/*
 * Draws the four closed figures and moves their fields between records and other figures. Every
 * Draw goes through BeginDraw, which gets the canvas's drawing context, the client rectangle and
 * the figure's style, and then hands the rectangle to one shape routine. Assign and CopyTo first
 * check with FigureSameClass that the other object is the same figure class, then run the
 * FigureBase copy, and only then move the subclass fields; any failure along the way answers 0.
 * PieFigure turns whole degrees in records into tenths in its fields and back again. Each Create
 * goes through PartCreate.
 */
#include "engine/parts/closed_figures.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/parts/part_create.h"

namespace {

// The steps every closed figure's Draw begins with: the context, the client rectangle
// (the painting container has made the figure's own coordinates the logical ones) and
// the figure's style loaded into the context. Null when there is nothing to draw on.
DrawContext* BeginDraw(FigureBase& figure, Canvas* canvas, Rect* client, const char* operation) {
  // The context is null when there is no canvas or the canvas has none; the error is logged and
  // null is answered, so the caller's Draw paints nothing.
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "%s: no canvas or drawing context (id=%u)", operation, figure.id);
    return nullptr;
  }
  // The style is loaded into the context here, so each shape routine is given only the client
  // rectangle and uses the pen and fill already in place.
  figure.GetClientRect(client);
  figure.SelectStyle(canvas);
  return dc;
}

// Radii of 0x8000 and more would turn negative on the way to the drawing; they are
// clamped to half the size there anyway.
int16_t Radius(uint16_t r) { return static_cast<int16_t>(std::min<uint16_t>(r, 0x7fff)); }

}  // namespace

// ---- RectFigure ------------------------------------------------------------------

void RectFigure::Draw(Canvas* canvas) {
  Rect client{};
  DrawContext* dc = BeginDraw(*this, canvas, &client, "RectFigure::Draw");
  if (dc != nullptr) {
    DrawRect(dc, &client);
  }
}

uint32_t RectFigure::Assign(GuiObject& source) {
  if (FigureSameClass<RectFigure>(source, *this, "RectFigure::Assign") == nullptr) {
    return 0;
  }
  // Only an answer of exactly 1 from FigureBase counts as success; any other answer becomes 0.
  return FigureBase::Assign(source) == 1 ? 1 : 0;
}

uint32_t RectFigure::CopyTo(GuiObject& target) {
  if (FigureSameClass<RectFigure>(target, *this, "RectFigure::CopyTo") == nullptr) {
    return 0;
  }
  return FigureBase::CopyTo(target) == 1 ? 1 : 0;
}

GuiObject* RectFigure_Create() { return PartCreate<RectFigure>("RectFigure_Create"); }

// ---- EllipseFigure ---------------------------------------------------------------

void EllipseFigure::Draw(Canvas* canvas) {
  Rect client{};
  DrawContext* dc = BeginDraw(*this, canvas, &client, "EllipseFigure::Draw");
  if (dc != nullptr) {
    DrawEllipse(dc, &client);
  }
}

uint32_t EllipseFigure::Assign(GuiObject& source) {
  if (FigureSameClass<EllipseFigure>(source, *this, "EllipseFigure::Assign") == nullptr) {
    return 0;
  }
  return FigureBase::Assign(source) == 1 ? 1 : 0;
}

uint32_t EllipseFigure::CopyTo(GuiObject& target) {
  if (FigureSameClass<EllipseFigure>(target, *this, "EllipseFigure::CopyTo") == nullptr) {
    return 0;
  }
  return FigureBase::CopyTo(target) == 1 ? 1 : 0;
}

GuiObject* EllipseFigure_Create() { return PartCreate<EllipseFigure>("EllipseFigure_Create"); }

// ---- PieFigure -------------------------------------------------------------------

uint32_t PieFigure::SetAttributes(const ObjectRecordHeader* record) {
  // When the base fails, the angles are left untouched and 0 is answered.
  if (FigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const PieFigureRecord*>(record);
  // A record angle of 90 degrees is stored as 900 tenths, and -45 is stored as -450.
  startAngle = FigureAngleFromDegrees(own->startAngle);
  endAngle = FigureAngleFromDegrees(own->endAngle);
  return 1;
}

void PieFigure::GetAttributes(ObjectRecordHeader* out) {
  FigureBase::GetAttributes(out);
  auto* own = static_cast<PieFigureRecord*>(out);
  // Dividing by 10 truncates toward zero, so 905 tenths are written as 90 and -905 tenths as -90.
  own->startAngle = FigureAngleToDegrees(startAngle);
  own->endAngle = FigureAngleToDegrees(endAngle);
}

void PieFigure::Draw(Canvas* canvas) {
  Rect client{};
  DrawContext* dc = BeginDraw(*this, canvas, &client, "PieFigure::Draw");
  if (dc != nullptr) {
    // The sector engine takes the angles' 16 bits and works modulo a full turn.
    DrawPie(dc, &client, static_cast<uint16_t>(startAngle), static_cast<uint16_t>(endAngle));
  }
}

uint32_t PieFigure::Assign(GuiObject& source) {
  auto* other = FigureSameClass<PieFigure>(source, *this, "PieFigure::Assign");
  // Because of the short-circuit, FigureBase::Assign runs only when the class check has passed;
  // the angles are copied only after both steps succeed.
  if (other == nullptr || FigureBase::Assign(source) != 1) {
    return 0;
  }
  startAngle = other->startAngle;
  endAngle = other->endAngle;
  return 1;
}

uint32_t PieFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<PieFigure>(target, *this, "PieFigure::CopyTo");
  if (other == nullptr || FigureBase::CopyTo(target) != 1) {
    return 0;
  }
  other->startAngle = startAngle;
  other->endAngle = endAngle;
  return 1;
}

void PieFigure::SetAngles(int16_t start, int16_t end) {
  // Setting the same pair of angles again does not invalidate anything.
  if (start == startAngle && end == endAngle) {
    return;
  }
  startAngle = start;
  endAngle = end;
  // A null rectangle with INVALIDATE_FULL repaints all of the figure, so any area the old sector
  // covered is cleared.
  Invalidate(nullptr, INVALIDATE_FULL);
}

void PieFigure::GetAngles(int16_t* start, int16_t* end) {
  // Either output may be null, so a caller can read just one angle.
  if (start != nullptr) {
    *start = startAngle;
  }
  if (end != nullptr) {
    *end = endAngle;
  }
}

GuiObject* PieFigure_Create() { return PartCreate<PieFigure>("PieFigure_Create"); }

// ---- RoundRectFigure -------------------------------------------------------------

uint32_t RoundRectFigure::SetAttributes(const ObjectRecordHeader* record) {
  if (FigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const RoundRectFigureRecord*>(record);
  // The radii are stored as given; they are limited only when the figure is drawn.
  radiusX = own->radiusX;
  radiusY = own->radiusY;
  return 1;
}

void RoundRectFigure::GetAttributes(ObjectRecordHeader* out) {
  FigureBase::GetAttributes(out);
  auto* own = static_cast<RoundRectFigureRecord*>(out);
  own->radiusX = radiusX;
  own->radiusY = radiusY;
}

void RoundRectFigure::Draw(Canvas* canvas) {
  Rect client{};
  DrawContext* dc = BeginDraw(*this, canvas, &client, "RoundRectFigure::Draw");
  if (dc != nullptr) {
    // A radiusX of 40000 is clamped by Radius to 32767 and passed on unsigned; radiusY stays
    // signed. Smaller radii pass through unchanged.
    DrawRoundRect(dc, &client, static_cast<uint16_t>(Radius(radiusX)), Radius(radiusY));
  }
}

uint32_t RoundRectFigure::Assign(GuiObject& source) {
  auto* other = FigureSameClass<RoundRectFigure>(source, *this, "RoundRectFigure::Assign");
  if (other == nullptr || FigureBase::Assign(source) != 1) {
    return 0;
  }
  radiusX = other->radiusX;
  radiusY = other->radiusY;
  return 1;
}

uint32_t RoundRectFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<RoundRectFigure>(target, *this, "RoundRectFigure::CopyTo");
  if (other == nullptr || FigureBase::CopyTo(target) != 1) {
    return 0;
  }
  other->radiusX = radiusX;
  other->radiusY = radiusY;
  return 1;
}

GuiObject* RoundRectFigure_Create() {
  return PartCreate<RoundRectFigure>("RoundRectFigure_Create");
}
