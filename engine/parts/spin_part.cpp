/*
 * Implements the arrow-box part as a vertical strip that GetPartRects splits into a first box at
 * the top, a second at the bottom and a track between them. HitTestPart, PointerDown and
 * DrawContents all read those same rectangles, so a subclass that overrides GetPartRects and
 * HitTestPart changes the hit areas and the drawn areas together. A press records pressedPart,
 * tells the parent which box was hit and redraws, and the release clears it again. The value is
 * only clamped here, while SetRange goes through the virtual SetValue so that a subclass sees
 * every range change.
 */
#include "engine/parts/spin_part.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"

namespace {

// The spin part's boxes always have bevels of this width, whatever the style says.
constexpr int32_t kSpinBevelWidth = 3;

// Truncates rather than saturates, so 40000 becomes -25536; box edges that large wrap.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// Copies every SpinPart field, pressedPart included, so a copy taken during a press shows the same
// sunken box; PartBase's fields are left to the base Assign and CopyTo, which run before this.
void CopySpinFields(const SpinPart& from, SpinPart& to) {
  to.arrowColor = from.arrowColor;
  to.trackColor = from.trackColor;
  to.minimum = from.minimum;
  to.maximum = from.maximum;
  to.value = from.value;
  to.pressedPart = from.pressedPart;
  to.borderStyleId = from.borderStyleId;
}

// A bevel in the style, then the area inside it filled solid in the colour.
void DrawBevelledFace(DrawContext* dc, const Rect* r, const BorderStyle* style, bool pressed,
                      uint32_t colour, Rect* inner) {
  // DrawContents passes a null style here when no border style is found; inner receives the area
  // inside the bevel, which the fill covers and the caller draws the arrow in.
  DrawBevelRect(dc, r, inner, style, pressed ? 1 : 0);
  // No pen, so only the solid fill in the given colour paints the inner area and it has no
  // outline.
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, colour);
  DrawRect(dc, inner);
}

}  // namespace

// The same lookup group the table part uses; 0 when there is no application object.
int16_t SpinPart::BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
}

// ---- messages -------------------------------------------------------------------------

int32_t SpinPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

int32_t SpinPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

// ---- records and copies -----------------------------------------------------------------

uint32_t SpinPart::SetAttributes(const ObjectRecordHeader* record) {
  // A failed base record leaves every spin field as it was.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const SpinPartRecord*>(record);
  borderStyleId = own->borderStyleId;
  arrowColor = own->arrowColor;
  trackColor = own->trackColor;
  // The ends may come in either order: rangeFirst 10 and rangeSecond -5 give minimum -5 and
  // maximum 10.
  minimum = std::min(own->rangeFirst, own->rangeSecond);
  maximum = std::max(own->rangeFirst, own->rangeSecond);
  // Set directly rather than through the virtual SetValue, so no subclass override runs while a
  // record is applied.
  value = minimum;
  return 1;
}

void SpinPart::GetAttributes(ObjectRecordHeader* out) {
  // Without a record nothing is written and an error is logged.
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "SpinPart::GetAttributes: no record (id=%u)", id);
    return;
  }
  PartBase::GetAttributes(out);
  auto* own = static_cast<SpinPartRecord*>(out);
  own->borderStyleId = borderStyleId;
  own->arrowColor = arrowColor;
  own->trackColor = trackColor;
  own->rangeFirst = minimum;
  own->rangeSecond = maximum;
}

uint32_t SpinPart::Assign(GuiObject& source) {
  // Anything that is not a SpinPart is refused before the base copy runs, so a refused Assign
  // changes nothing.
  auto* other = dynamic_cast<SpinPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "SpinPart::Assign: source is not a spin part (id=%u)", id);
    return 0;
  }
  // If the base copy fails, the spin fields are not copied and the answer is 0.
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  CopySpinFields(*other, *this);
  return 1;
}

uint32_t SpinPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<SpinPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "SpinPart::CopyTo: target is not a spin part (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopySpinFields(*this, *other);
  return 1;
}

// ---- value and range ------------------------------------------------------------------

void SpinPart::SetValue(int32_t v) { value = std::min(std::max(v, minimum), maximum); }

int32_t SpinPart::GetValue() { return value; }

// Example: SetRange(50, 0) with value 80 stores the range 0..50, and the spin part's own SetValue
// then lowers the value to 50.
void SpinPart::SetRange(int32_t a, int32_t b) {
  minimum = std::min(a, b);
  maximum = std::max(a, b);
  // The object's own: a scroll bar lowers the value to its top value and reports it.
  SetValue(value);
}

void SpinPart::GetRange(int32_t* minimumOut, int32_t* maximumOut) {
  if (minimumOut != nullptr) {
    *minimumOut = minimum;
  }
  if (maximumOut != nullptr) {
    *maximumOut = maximum;
  }
}

// ---- geometry and input ------------------------------------------------------------------

void SpinPart::GetPartRects(Rect* client, Rect* first, Rect* second, Rect* third) {
  // The boxes are squares of side width unless three of them would not fit the height, in which
  // case each takes a third: width 20 and height 100 give side 20, while width 40 and height 90
  // give side 30, with the boxes on rows 0..29 and 60..89 and the track on 30..59.
  const int32_t w = width;
  const int32_t h = height;
  int32_t s = w;
  if (3 * w > h) {
    s = h / 3;
  }
  Rect c{};
  RectFromPoints(&c, 0, 0, I16(w - 1), I16(h - 1));
  Rect a{};
  Rect b{};
  Rect t{};
  RectFromPoints(&a, 0, 0, I16(w - 1), I16(s - 1));
  RectFromPoints(&b, 0, I16(h - s), I16(w - 1), I16(h - 1));
  RectFromPoints(&t, 0, I16(a.bottom + 1), I16(w - 1), I16(b.top - 1));
  if (client != nullptr) {
    *client = c;
  }
  if (first != nullptr) {
    *first = a;
  }
  if (second != nullptr) {
    *second = b;
  }
  if (third != nullptr) {
    *third = t;
  }
}

// The first box is tested first, so a point both boxes could hold counts as box 1; the track
// answers 0 here.
uint8_t SpinPart::HitTestPart(const Point* point) {
  if (point == nullptr) {
    return 0;
  }
  Rect first{};
  Rect second{};
  GetPartRects(nullptr, &first, &second, nullptr);
  if (RectContainsPoint(point, &first) == 1) {
    return SPIN_PART_FIRST_BOX;
  }
  if (RectContainsPoint(point, &second) == 1) {
    return SPIN_PART_SECOND_BOX;
  }
  return 0;
}

// Every press answers 1, even outside the boxes; a press on the track sets pressedPart to 0 and
// neither notifies nor redraws, and p2 of the notification is always 0.
uint32_t SpinPart::PointerDown(uint32_t, uint32_t point) {
  const Point p{PackedPointX(point), PackedPointY(point)};
  pressedPart = HitTestPart(&p);
  if (pressedPart != SPIN_PART_NONE) {
    NotifyParent(NOTIFY_SCROLL, static_cast<uintptr_t>(pressedPart), 0);
    Invalidate(nullptr, INVALIDATE_FOREGROUND);
  }
  return 1;
}

// Redraws only when a box was sunken, so that it comes back up; a release anywhere clears the
// press.
void SpinPart::PointerUp(uint32_t, uint32_t) {
  if (pressedPart != SPIN_PART_NONE) {
    Invalidate(nullptr, INVALIDATE_FOREGROUND);
  }
  pressedPart = SPIN_PART_NONE;
}

// ---- drawing -------------------------------------------------------------------------------

void SpinPart::DrawContents(Canvas* canvas) {
  // Without a canvas or its drawing context nothing is drawn and an error is logged.
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "SpinPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect first{};
  Rect second{};
  Rect track{};
  GetPartRects(nullptr, &first, &second, &track);
  // The style is copied so that its width can be forced to kSpinBevelWidth without writing to the
  // looked-up entry.
  const BorderStyle* found = BorderDataGet(BorderGroup(), layer, borderStyleId);
  BorderStyle copy{};
  if (found != nullptr) {
    copy = *found;
    copy.width = kSpinBevelWidth;
  }
  const BorderStyle* style = found != nullptr ? &copy : nullptr;
  Rect inner{};
  // Each box face is filled in arrowColor and holds its arrow, and it shows sunken while it is the
  // pressed part; inner is reused for every face.
  DrawBevelledFace(dc, &first, style, pressedPart == SPIN_PART_FIRST_BOX, arrowColor, &inner);
  DrawArrow(canvas, SPIN_ARROW_UP, &inner);
  DrawBevelledFace(dc, &second, style, pressedPart == SPIN_PART_SECOND_BOX, arrowColor, &inner);
  DrawArrow(canvas, SPIN_ARROW_DOWN, &inner);
  // The track is never drawn sunken and holds no arrow.
  DrawBevelledFace(dc, &track, style, false, trackColor, &inner);
}

// Draws a triangle set a third in from the rectangle's edges: for left 0, top 0, right 12 and
// bottom 12, w and h are both 12, so an up arrow has its apex at (6, 4) and its base from (3, 9)
// to (10, 9).
void SpinPart::DrawArrow(Canvas* canvas, uint8_t direction, const Rect* rect) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr || rect == nullptr) {
    LOG_ERROR("ENGINE", "SpinPart::DrawArrow: no canvas or rectangle (id=%u)", id);
    return;
  }
  if (direction != SPIN_ARROW_UP && direction != SPIN_ARROW_DOWN) {
    return;
  }
  const int32_t l = rect->left;
  const int32_t t = rect->top;
  const int32_t r = rect->right;
  const int32_t b = rect->bottom;
  // 16-bit differences, as the boxes are.
  const int32_t w = I16(r - l);
  const int32_t h = I16(b - t);
  const int32_t apexY = direction == SPIN_ARROW_UP ? t + h / 3 : b - h / 3 + 1;
  const int32_t baseY = direction == SPIN_ARROW_UP ? b - h / 3 + 1 : t + h / 3;
  // The fourth point repeats the apex so that the outline closes.
  Point corners[4] = {
      {I16(l + w / 2), I16(apexY)},
      {I16(l + w / 4), I16(baseY)},
      {I16(r - w / 4 + 1), I16(baseY)},
      {I16(l + w / 2), I16(apexY)},
  };
  PointList list{};
  list.count = 4;
  list.points = corners;
  DcSetPenColor(dc, COLOR_NONE);
  // The triangle is filled black with no pen, whatever arrowColor is; arrowColor colours only the
  // box faces.
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, 0x000000);
  DrawPolygon(dc, &list);
}

// ---- style --------------------------------------------------------------------------------

void SpinPart::SetBorderStyle(uint16_t styleId) {
  // An unchanged value returns early so that no redraw is queued; the colour setters below follow
  // the same rule.
  if (styleId == borderStyleId) {
    return;
  }
  borderStyleId = styleId;
  Invalidate(nullptr, INVALIDATE_FOREGROUND);
}

uint16_t SpinPart::GetBorderStyle() { return borderStyleId; }

void SpinPart::SetArrowColor(uint32_t colour) {
  if (colour == arrowColor) {
    return;
  }
  arrowColor = colour;
  Invalidate(nullptr, INVALIDATE_FOREGROUND);
}

uint32_t SpinPart::GetArrowColor() { return arrowColor; }

void SpinPart::SetTrackColor(uint32_t colour) {
  if (colour == trackColor) {
    return;
  }
  trackColor = colour;
  Invalidate(nullptr, INVALIDATE_FOREGROUND);
}

uint32_t SpinPart::GetTrackColor() { return trackColor; }
