/*
 * Turns an arc figure's record into its start and end angles and back, draws the arc with the pen
 * that LineFigureBase selects, and copies the angles between two arcs. Assign and CopyTo stop
 * before either angle moves when the class check or the base copy fails.
 */
#include "engine/parts/arc_figure.h"

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/parts/part_create.h"

// The base fields come first; if the base rejects the record, the angles stay as they were.
uint32_t ArcFigure::SetAttributes(const ObjectRecordHeader* record) {
  if (LineFigureBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const ArcFigureRecord*>(record);
  // A record's 90 whole degrees become 900 tenths here, and GetAttributes turns 900 back into 90.
  startAngle = FigureAngleFromDegrees(own->startAngle);
  endAngle = FigureAngleFromDegrees(own->endAngle);
  return 1;
}

void ArcFigure::GetAttributes(ObjectRecordHeader* out) {
  LineFigureBase::GetAttributes(out);
  auto* own = static_cast<ArcFigureRecord*>(out);
  own->startAngle = FigureAngleToDegrees(startAngle);
  own->endAngle = FigureAngleToDegrees(endAngle);
}

// With no canvas or context, nothing is selected and the call is only logged.
void ArcFigure::Draw(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ArcFigure::Draw: no canvas or drawing context (id=%u)", id);
    return;
  }
  Rect client{};
  GetClientRect(&client);
  SelectStyle(canvas);
  // The arc engine takes the angles' 16 bits and works modulo a full turn.
  DrawArc(dc, &client, static_cast<uint16_t>(startAngle), static_cast<uint16_t>(endAngle));
}

uint32_t ArcFigure::Assign(GuiObject& source) {
  auto* other = FigureSameClass<ArcFigure>(source, *this, "ArcFigure::Assign");
  // Because of the short circuit, a null from FigureSameClass returns 0 before LineFigureBase is
  // called.
  if (other == nullptr || LineFigureBase::Assign(source) != 1) {
    return 0;
  }
  startAngle = other->startAngle;
  endAngle = other->endAngle;
  return 1;
}

uint32_t ArcFigure::CopyTo(GuiObject& target) {
  auto* other = FigureSameClass<ArcFigure>(target, *this, "ArcFigure::CopyTo");
  if (other == nullptr || LineFigureBase::CopyTo(target) != 1) {
    return 0;
  }
  other->startAngle = startAngle;
  other->endAngle = endAngle;
  return 1;
}

void ArcFigure::SetAngles(int16_t start, int16_t end) {
  // An identical pair returns without invalidating, so setting the same angles again costs no
  // redraw.
  if (start == startAngle && end == endAngle) {
    return;
  }
  startAngle = start;
  endAngle = end;
  Invalidate(nullptr, INVALIDATE_FULL);
}

void ArcFigure::GetAngles(int16_t* start, int16_t* end) {
  if (start != nullptr) {
    *start = startAngle;
  }
  if (end != nullptr) {
    *end = endAngle;
  }
}

GuiObject* ArcFigure_Create() { return PartCreate<ArcFigure>("ArcFigure_Create"); }
