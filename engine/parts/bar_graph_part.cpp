/*
 * Draws a bar graph part and keeps its state: two fills, a growth direction, an ordered range and
 * a value held inside it. SetAttributes, Assign and SetRange put the two ends in order, so minimum
 * never exceeds maximum. BarRect turns the value's share of the range into pixels along the chosen
 * axis, and DrawContents paints the background and then that bar. Each setter compares the new
 * value with the old one and invalidates with GetRedrawMode only when something changed.
 */
#include "engine/parts/bar_graph_part.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_create.h"

namespace {

// Blocks are compared field by field: they hold padding.
bool SameFill(const BackgroundBlock& a, const BackgroundBlock& b) {
  return a.fillPattern == b.fillPattern && a.foreground == b.foreground &&
         a.background == b.background && a.imageId == b.imageId;
}

// Saturates rather than wraps. For example, a maximum of 40000 reached through Assign is written
// to the record as 32767.
int16_t ToI16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The pen is set to no colour so that only the fill paints and the rectangle gets no outline.
void FillRect(DrawContext* dc, const Rect& r, const BackgroundBlock& fill) {
  const FillStyle style{fill.fillPattern, fill.foreground, fill.background};
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFillStyle(dc, &style);
  DrawRect(dc, &r);
}

}  // namespace

GuiObject* BarGraphPart_Create() { return PartCreate<BarGraphPart>("BarGraphPart_Create"); }

int32_t BarGraphPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

int32_t BarGraphPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint32_t BarGraphPart::SetAttributes(const ObjectRecordHeader* record) {
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const BarGraphPartRecord*>(record);
  backFill = own->backFill;
  barFill = own->barFill;
  direction = own->direction;
  // A record may list the ends in either order. For example, rangeA 100 and rangeB 0 still give
  // 0..100.
  minimum = std::min(own->rangeA, own->rangeB);
  maximum = std::max(own->rangeA, own->rangeB);
  // The value already held is clamped into the new range. For example, 150 under a new range of
  // 0..100 becomes 100.
  value = std::clamp(value, minimum, maximum);
  return 1;
}

void BarGraphPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<BarGraphPartRecord*>(out);
  own->backFill = backFill;
  own->barFill = barFill;
  own->direction = direction;
  own->rangeA = ToI16(minimum);
  own->rangeB = ToI16(maximum);
}

uint32_t BarGraphPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<BarGraphPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "BarGraphPart::CopyTo: target is not a bar graph (id=%u)", id);
    return 0;
  }
  // The class check comes before PartBase's copy, so a wrong target is left untouched.
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  other->minimum = minimum;
  other->maximum = maximum;
  other->backFill = backFill;
  other->barFill = barFill;
  other->direction = direction;
  other->value = value;
  return 1;
}

uint32_t BarGraphPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<BarGraphPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "BarGraphPart::Assign: source is not a bar graph (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  // A peer's ends may come in either order; the part keeps them ordered.
  minimum = std::min(other->minimum, other->maximum);
  maximum = std::max(other->minimum, other->maximum);
  backFill = other->backFill;
  barFill = other->barFill;
  direction = other->direction;
  value = other->value;
  return 1;
}

bool BarGraphPart::BarRect(Rect* out) {
  // The only directions accepted are 0 to 3, so the default case further down handles
  // BAR_FROM_BOTTOM only.
  if (direction > BAR_FROM_BOTTOM) {
    return false;
  }
  // The ends are ordered again here, so a range that is out of order still divides by a positive
  // span.
  const int64_t lo = std::min(minimum, maximum);
  const int64_t hi = std::max(minimum, maximum);
  const int64_t span = hi - lo;
  if (span == 0) {
    return false;
  }
  const int64_t v = std::clamp<int64_t>(value, lo, hi);
  const bool across = direction == BAR_FROM_LEFT || direction == BAR_FROM_RIGHT;
  const int64_t extent = std::max<int64_t>(across ? GetWidth() : GetHeight(), 0);
  // Example: value 25 in 0..100 on a part 200 wide with BAR_FROM_LEFT gives (25-0)*200/100 = 50
  // pixels. The 64-bit product cannot overflow for any i32 ends.
  const int64_t n = std::clamp<int64_t>((v - lo) * extent / span, 0, extent);
  // At the minimum, or when the rounding gives 0, there is no bar, and only the background is
  // drawn.
  if (n == 0) {
    return false;
  }
  Rect r{};
  GetClientRect(&r);
  switch (direction) {
    case BAR_FROM_LEFT:
      // The bar's far edge is held inside the client rectangle. For example, left 10 and n 50 give
      // right 60.
      r.right = ToI16(std::min<int64_t>(r.left + n, r.right));
      break;
    case BAR_FROM_RIGHT:
      r.left = ToI16(std::max<int64_t>(r.right - n, r.left));
      break;
    case BAR_FROM_TOP:
      r.bottom = ToI16(std::min<int64_t>(r.top + n, r.bottom));
      break;
    default:
      r.top = ToI16(std::max<int64_t>(r.bottom - n, r.top));
      break;
  }
  *out = r;
  return true;
}

void BarGraphPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "BarGraphPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect r{};
  GetClientRect(&r);
  // The background is painted every time, so a shrinking bar leaves no trace of its old length.
  FillRect(dc, r, backFill);
  Rect bar{};
  if (BarRect(&bar)) {
    FillRect(dc, bar, barFill);
  }
}

uint16_t BarGraphPart::GetRedrawMode() {
  // With no background fill, whatever lies below the part shows through, so a full redraw is
  // needed. Otherwise the part's own paint covers its area.
  return backFill.fillPattern == FILL_NONE ? uint16_t{INVALIDATE_FULL}
                                           : uint16_t{INVALIDATE_FOREGROUND};
}

void BarGraphPart::SetRange(int32_t a, int32_t b) {
  const int32_t lo = std::min(a, b);
  const int32_t hi = std::max(a, b);
  // The comparison is made after ordering, so SetRange(100, 0) on a 0..100 graph changes nothing
  // and causes no redraw.
  if (lo == minimum && hi == maximum) {
    return;
  }
  minimum = lo;
  maximum = hi;
  Invalidate(nullptr, GetRedrawMode());
}

void BarGraphPart::GetRange(int32_t* outMinimum, int32_t* outMaximum) {
  if (outMinimum != nullptr) {
    *outMinimum = minimum;
  }
  if (outMaximum != nullptr) {
    *outMaximum = maximum;
  }
}

void BarGraphPart::SetFill(BackgroundBlock& own, const BackgroundBlock* given) {
  if (given == nullptr) {
    LOG_ERROR("ENGINE", "BarGraphPart: fill=null (id=%u)", id);
    return;
  }
  // Passing the part's own block skips the compare and the copy and only redraws. This is how a
  // caller that edited the block through GetBackFill or GetBarFill gets it repainted.
  if (given != &own && SameFill(own, *given)) {
    return;
  }
  if (given != &own) {
    own = *given;
  }
  Invalidate(nullptr, GetRedrawMode());
}

void BarGraphPart::SetBackFill(const BackgroundBlock* fill) { SetFill(backFill, fill); }
BackgroundBlock* BarGraphPart::GetBackFill() { return &backFill; }
void BarGraphPart::SetBarFill(const BackgroundBlock* fill) { SetFill(barFill, fill); }
BackgroundBlock* BarGraphPart::GetBarFill() { return &barFill; }

void BarGraphPart::SetDirection(uint8_t newDirection) {
  if (newDirection == direction) {
    return;
  }
  direction = newDirection;
  Invalidate(nullptr, GetRedrawMode());
}

uint8_t BarGraphPart::GetDirection() { return direction; }

void BarGraphPart::SetValue(int32_t newValue) {
  if (newValue == value) {
    return;
  }
  value = std::clamp(newValue, std::min(minimum, maximum), std::max(minimum, maximum));
  Invalidate(nullptr, GetRedrawMode());
}

int32_t BarGraphPart::GetValue() { return value; }
