/*
 * Implements a scroll bar on the spin part: an arrow box at each end of the client rectangle, a
 * track between them, and a thumb whose length is the page's share of the range and whose position
 * is the value's share. GetPartRects is the one source of geometry, recomputed from the current
 * fields by hit testing, dragging, drawing and value changes. A press steps or pages the value, a
 * release on the thumb maps the pointer back to a value, and SetValue lowers values to TopValue.
 */
#include "engine/parts/scroll_bar_part.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_create.h"

namespace {

// The thumb never gets shorter than this, unless the track is.
constexpr int64_t kMinThumb = 8;

// Keeps the low 16 bits without clamping, so a coordinate outside the int16 range wraps.
int16_t I16(int64_t v) { return static_cast<int16_t>(v); }

int32_t ClampToI32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Shared by Assign and CopyTo so both directions move the same set; fields are written directly,
// so no setter's redraw or value adjustment runs.
void CopyScrollBarFields(const ScrollBarPart& from, ScrollBarPart& to) {
  to.orientation = from.orientation;
  to.imageArrows = from.imageArrows;
  to.firstPressedImage = from.firstPressedImage;
  to.firstImage = from.firstImage;
  to.secondPressedImage = from.secondPressedImage;
  to.secondImage = from.secondImage;
  to.backgroundColor = from.backgroundColor;
  to.triangleColor = from.triangleColor;
  to.frameColor = from.frameColor;
  to.pageSize = from.pageSize;
}

// Start and end of a rectangle along the bar's axis.
int64_t AxisStart(const Rect& r, bool horizontal) { return horizontal ? r.left : r.top; }
int64_t AxisEnd(const Rect& r, bool horizontal) { return horizontal ? r.right : r.bottom; }

}  // namespace

GuiObject* ScrollBarPart_Create() { return PartCreate<ScrollBarPart>("ScrollBarPart_Create"); }

// The highest value a page can start at: range 0 to 99 with page 10 gives 99 - 10 + 1 = 90; a page
// longer than the range gives a top below minimum, such as -10 for range 0 to 9 with page 20.
int64_t ScrollBarPart::TopValue() const {
  return int64_t{maximum} - pageSize + 1;
}

void ScrollBarPart::Redraw() { Invalidate(nullptr, INVALIDATE_FOREGROUND); }

// ---- messages -------------------------------------------------------------------------

int32_t ScrollBarPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_NULL) {
    return -1;
  }
  return SpinPart::HandleMessage(code, p1, p2);
}

int32_t ScrollBarPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

int32_t ScrollBarPart::NotifyParent(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // At either end the code in p1 is replaced by an end code, whatever part or SCROLL_BY_VALUE it
  // carried; when a page covers the whole range and both hold, the minimum code wins.
  if (code == NOTIFY_SCROLL) {
    if (value <= minimum) {
      p1 = SCROLL_AT_MINIMUM;
    } else if (value >= TopValue()) {
      p1 = SCROLL_AT_TOP;
    }
  }
  return SpinPart::NotifyParent(code, p1, p2);
}

// ---- records and copies -----------------------------------------------------------------

uint32_t ScrollBarPart::SetAttributes(const ObjectRecordHeader* record) {
  if (SpinPart::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const ScrollBarPartRecord*>(record);
  orientation = own->orientation;
  imageArrows = own->imageArrows;
  firstPressedImage = own->firstPressedImage;
  firstImage = own->firstImage;
  secondPressedImage = own->secondPressedImage;
  secondImage = own->secondImage;
  // Through SetPageSize, not a plain store, so the spin part clamps the value into the range and
  // the bar redraws; the SetValue after it then lowers the value to the new top.
  SetPageSize(static_cast<int32_t>(own->pageSize));
  backgroundColor = own->backgroundColor;
  frameColor = own->frameColor;
  triangleColor = own->triangleColor;
  SetValue(value);
  return 1;
}

void ScrollBarPart::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "ScrollBarPart::GetAttributes: no record (id=%u)", id);
    return;
  }
  SpinPart::GetAttributes(out);
  auto* own = static_cast<ScrollBarPartRecord*>(out);
  own->orientation = orientation;
  own->imageArrows = imageArrows;
  own->triangleColor = triangleColor;
  own->firstPressedImage = firstPressedImage;
  own->firstImage = firstImage;
  own->secondPressedImage = secondPressedImage;
  own->secondImage = secondImage;
  own->backgroundColor = backgroundColor;
  own->pageSize = static_cast<uint32_t>(pageSize);
  own->frameColor = frameColor;
}

uint32_t ScrollBarPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<ScrollBarPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ScrollBarPart::Assign: source is not a scroll bar (id=%u)", id);
    return 0;
  }
  if (SpinPart::Assign(source) != 1) {
    return 0;
  }
  CopyScrollBarFields(*other, *this);
  return 1;
}

uint32_t ScrollBarPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<ScrollBarPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "ScrollBarPart::CopyTo: target is not a scroll bar (id=%u)", id);
    return 0;
  }
  if (SpinPart::CopyTo(target) != 1) {
    return 0;
  }
  CopyScrollBarFields(*this, *other);
  return 1;
}

// ---- geometry ---------------------------------------------------------------------------

void ScrollBarPart::GetPartRects(Rect* client, Rect* first, Rect* second, Rect* third) {
  // Example, horizontal client 0,0 to 99,19, range 0 to 99, page 10: boxes 20 long, the first
  // ending at 19 and the second starting at 80, track 61, thumb 61 * 10 / 100 = 6 raised to 8;
  // value 45 gives offset 61 * 45 / 100 = 27 and a thumb 47 to 54.
  Rect c{};
  GetClientRect(&c);
  const bool horizontal = Horizontal();
  const int64_t w = int64_t{c.right} - c.left + 1;
  const int64_t h = int64_t{c.bottom} - c.top + 1;
  Rect a = c;
  Rect b = c;
  int64_t box = 0;
  if (horizontal) {
    // The boxes are square, as thick as the bar, unless three would not fit along it; then each
    // takes a third: 50 by 20 gives boxes 16 long.
    box = w < 3 * h ? w / 3 : h;
    a.right = I16(c.left + box - 1);
    b.left = I16(c.right - box + 1);
  } else {
    box = h < 3 * w ? h / 3 : w;
    a.bottom = I16(c.top + box - 1);
    b.top = I16(c.bottom - box + 1);
  }
  const int64_t firstEnd = AxisEnd(a, horizontal);
  const int64_t secondStart = AxisStart(b, horizontal);
  const int64_t track = std::max<int64_t>(secondStart - firstEnd, 0);
  const int64_t count = int64_t{maximum} - minimum + 1;  // never 0: at least 1
  // The page size counts unsigned: a negative one fills the track.
  const uint64_t page = static_cast<uint32_t>(pageSize);
  // Multiplied as 64-bit unsigned, so even a page read from a negative value cannot overflow
  // before the divide.
  int64_t thumb = static_cast<int64_t>(static_cast<uint64_t>(track) * page /
                                       static_cast<uint64_t>(count));
  thumb = std::max(thumb, kMinThumb);
  // The minimum comes first and the track cut second, so a track shorter than 8 still wins.
  thumb = std::min(thumb, track);
  // A value outside the range (from a copy) places the thumb at the nearer end.
  const int64_t above = std::clamp<int64_t>(int64_t{value} - minimum, 0, count);
  const int64_t offset = track * above / count;
  int64_t start = firstEnd + 1 + offset;
  int64_t end = start + thumb - 1;
  // A thumb that would reach the second box is pulled back to end just before it: value 90 in the
  // example gives 74 to 81, moved to 72 to 79.
  if (end >= secondStart) {
    end = secondStart - 1;
    start = end - (thumb - 1);
  }
  // Then kept past the first box: with a page covering the whole range the thumb is the whole
  // track, 61, placed at 19 to 79 above and trimmed here to 20 to 79.
  if (start <= firstEnd) {
    start = firstEnd + 1;
  }
  Rect t = c;
  if (horizontal) {
    t.left = I16(start);
    t.right = I16(end);
  } else {
    t.top = I16(start);
    t.bottom = I16(end);
  }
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

// Arrow boxes are tested before the thumb, so where they overlap a box wins; a null point or one
// outside the client rectangle answers 0.
uint8_t ScrollBarPart::HitTestPart(const Point* point) {
  if (point == nullptr) {
    return 0;
  }
  Rect client{};
  Rect first{};
  Rect second{};
  Rect thumb{};
  GetPartRects(&client, &first, &second, &thumb);
  if (RectContainsPoint(point, &first) == 1) {
    return SPIN_PART_FIRST_BOX;
  }
  if (RectContainsPoint(point, &second) == 1) {
    return SPIN_PART_SECOND_BOX;
  }
  if (RectContainsPoint(point, &thumb) == 1) {
    return SCROLL_PART_THUMB;
  }
  if (RectContainsPoint(point, &client) != 1) {
    return 0;
  }
  // Inside the client but on no box or thumb, the point is before or after the thumb by the
  // thumb's start along the axis.
  const int32_t along = Horizontal() ? point->x : point->y;
  return along < AxisStart(thumb, Horizontal()) ? SCROLL_PART_TRACK_BEFORE
                                                 : SCROLL_PART_TRACK_AFTER;
}

// ---- input ------------------------------------------------------------------------------

uint32_t ScrollBarPart::PointerDown(uint32_t p1, uint32_t point) {
  const Point p{PackedPointX(point), PackedPointY(point)};
  // Kept until the release, which reads it to finish a thumb press; DrawContents draws the
  // matching arrow box sunk.
  pressedPart = HitTestPart(&p);
  const int64_t top = TopValue();
  int64_t v = value;
  // Arrows step by 1 and track clicks by a page, each held to minimum below and TopValue above:
  // range 0 to 99, page 10, value 85 and a click after the thumb gives min(95, 90) = 90.
  switch (pressedPart) {
    case SPIN_PART_FIRST_BOX:
      if (v > minimum) {
        v -= 1;
      }
      break;
    case SPIN_PART_SECOND_BOX:
      if (v < top) {
        v += 1;
      }
      break;
    case SCROLL_PART_TRACK_BEFORE:
      if (v > minimum) {
        v = std::max<int64_t>(v - pageSize, minimum);
      }
      break;
    case SCROLL_PART_TRACK_AFTER:
      if (v < top) {
        v = std::min<int64_t>(v + pageSize, top);
      }
      break;
    default:
      break;
  }
  // A page of 0 or below would step past the range; the value never leaves it.
  value = static_cast<int32_t>(std::clamp<int64_t>(v, minimum, maximum));
  // The value was stored directly, so SetValue's invalidation and SCROLL_BY_VALUE notice do not
  // run; the parent hears the pressed part code, and a thumb press tells it nothing here.
  if (pressedPart == SPIN_PART_FIRST_BOX || pressedPart == SPIN_PART_SECOND_BOX ||
      pressedPart == SCROLL_PART_TRACK_BEFORE || pressedPart == SCROLL_PART_TRACK_AFTER) {
    NotifyParent(NOTIFY_SCROLL, static_cast<uintptr_t>(pressedPart),
                 static_cast<uintptr_t>(static_cast<intptr_t>(value)));
  }
  if (pressedPart != SPIN_PART_NONE) {
    Redraw();
  }
  PartBase::PointerDown(p1, point);
  return 1;
}

void ScrollBarPart::PointerUp(uint32_t p1, uint32_t point) {
  // A thumb press takes its value from the release position along the bar's axis.
  if (pressedPart == SCROLL_PART_THUMB) {
    SetValueFromPosition(Horizontal() ? PackedPointX(point) : PackedPointY(point));
  }
  if (pressedPart != SPIN_PART_NONE) {
    Redraw();
  }
  pressedPart = SPIN_PART_NONE;
  PartBase::PointerUp(p1, point);
}

void ScrollBarPart::SetValueFromPosition(int16_t position) {
  const int64_t count = int64_t{maximum} - minimum + 1;
  // Compared unsigned as in GetPartRects, so a negative page also counts as covering the range.
  if (static_cast<int64_t>(static_cast<uint32_t>(pageSize)) >= count) {
    return;  // the whole range is one page: there is nowhere to move
  }
  Rect first{};
  Rect second{};
  Rect thumb{};
  GetPartRects(nullptr, &first, &second, &thumb);
  const bool horizontal = Horizontal();
  const int64_t thumbLength = AxisEnd(thumb, horizontal) - AxisStart(thumb, horizontal) + 1;
  // lo and hi bound where the thumb's centre can go: with boxes ending at 19 and starting at 80
  // and a thumb of 8, lo = 19 - 1 + 4 = 22 and hi = 80 - 4 + 1 = 77.
  const int64_t lo = AxisEnd(first, horizontal) - 1 + thumbLength / 2;
  const int64_t hi = AxisStart(second, horizontal) - thumbLength / 2 + 1;
  int64_t v = 0;
  // At or before lo gives minimum, at or after hi gives maximum, which SetValue lowers to the top
  // value.
  if (position <= lo) {
    v = minimum;
  } else if (position >= hi) {
    v = maximum;
  } else {
    // Here lo < position < hi, so hi - lo is at least 2.
    v = (TopValue() - minimum) * (position - lo) / (hi - lo) + minimum;
  }
  // Between lo and hi the position maps linearly: position 50 in the example gives 90 * 28 / 55 =
  // 45.
  SetValue(ClampToI32(v));
}

// ---- value --------------------------------------------------------------------------------

void ScrollBarPart::SetValue(int32_t v) {
  // Only the top is applied here; the lower bound is left to the spin part's SetValue, and asking
  // for 95 when the value already sits at top 90 does nothing.
  const int32_t lowered = ClampToI32(std::min<int64_t>(v, TopValue()));
  if (lowered == value) {
    return;
  }
  // The thumb before and after the change bounds the repaint: full client width, rows from the
  // higher top to the lower bottom; a horizontal bar's thumb spans the client's height, so its
  // span is the whole client.
  Rect before{};
  GetPartRects(nullptr, nullptr, nullptr, &before);
  SpinPart::SetValue(lowered);
  Rect after{};
  Rect client{};
  GetPartRects(&client, nullptr, nullptr, &after);
  Rect span{};
  span.left = client.left;
  span.right = client.right;
  span.top = std::min(before.top, after.top);
  span.bottom = std::max(before.bottom, after.bottom);
  Invalidate(&span, INVALIDATE_FOREGROUND);
  // value is read back after the spin part's SetValue; NotifyParent swaps SCROLL_BY_VALUE for an
  // end code at minimum or top.
  NotifyParent(NOTIFY_SCROLL, SCROLL_BY_VALUE, static_cast<uintptr_t>(static_cast<intptr_t>(value)));
}

// ---- drawing -------------------------------------------------------------------------------

void ScrollBarPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "ScrollBarPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect client{};
  Rect first{};
  Rect second{};
  Rect thumb{};
  GetPartRects(&client, &first, &second, &thumb);
  const BorderStyle* style = BorderDataGet(BorderGroup(), layer, borderStyleId);

  DcSetPenSize(dc, 1, 1);
  DcSetPenColor(dc, frameColor);
  DcSetLineStyle(dc, 0);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, backgroundColor);
  // Frame and background cover the whole client first, so boxes and thumb are drawn over them.
  DrawRect(dc, &client);

  struct Box {
    const Rect* rect;
    int16_t part;
    uint16_t pressedImage;
    uint16_t image;
    uint8_t direction;
  };
  const bool horizontal = Horizontal();
  const Box boxes[2] = {
      {&first, SPIN_PART_FIRST_BOX, firstPressedImage, firstImage,
       horizontal ? SPIN_ARROW_LEFT : SPIN_ARROW_UP},
      {&second, SPIN_PART_SECOND_BOX, secondPressedImage, secondImage,
       horizontal ? SPIN_ARROW_RIGHT : SPIN_ARROW_DOWN},
  };
  for (const Box& box : boxes) {
    const bool pressed = pressedPart == box.part;
    Rect inner{};
    DrawBevelRect(dc, box.rect, &inner, style, pressed ? 1 : 0);
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, arrowColor);
    DrawRect(dc, &inner);
    // Exactly 1 draws the images, any other value draws triangles; sizes below 0 become 0 before
    // the cast.
    if (imageArrows == 1) {
      const int32_t w = std::max(int32_t{inner.right} - inner.left + 1, 0);
      const int32_t h = std::max(int32_t{inner.bottom} - inner.top + 1, 0);
      DrawImageById(dc, pressed ? box.pressedImage : box.image,
                    static_cast<uint16_t>(inner.left), static_cast<uint16_t>(inner.top),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    } else {
      DrawArrow(canvas, box.direction, &inner);
    }
  }
  Rect inner{};
  DrawBevelRect(dc, &thumb, &inner, style, 0);
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, trackColor);
  DrawRect(dc, &inner);
}

void ScrollBarPart::DrawArrow(Canvas* canvas, uint8_t direction, const Rect* rect) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr || rect == nullptr) {
    LOG_ERROR("ENGINE", "ScrollBarPart::DrawArrow: no canvas or rectangle (id=%u)", id);
    return;
  }
  const int32_t l = rect->left;
  const int32_t t = rect->top;
  const int32_t r = rect->right;
  const int32_t b = rect->bottom;
  const int32_t w = r - l + 1;
  const int32_t h = b - t + 1;
  int32_t base = 0;
  int32_t xInset = 0;
  int32_t yInset = 0;
  // Example, an up arrow in 0,0 to 15,15: base 8 made 9, xInset 4, yInset 5, giving apex 8,3 and
  // base corners 4,12 and 12,12, so the apex sits over the middle of the base.
  const bool sideways = direction == SPIN_ARROW_LEFT || direction == SPIN_ARROW_RIGHT;
  if (sideways) {
    base = h / 2;
    xInset = std::max(w / 3, 2);
    yInset = h / 4;
  } else {
    base = w / 2;
    xInset = w / 4;
    yInset = std::max(h / 3, 2);
  }
  base |= 1;
  Point corners[4]{};
  switch (direction) {
    case SPIN_ARROW_UP:
      corners[0] = {I16(l + base - 1), I16(t + yInset - 2)};
      corners[1] = {I16(l + xInset), I16(b - yInset + 2)};
      corners[2] = {I16(l + xInset + base - 1), I16(b - yInset + 2)};
      break;
    case SPIN_ARROW_DOWN:
      corners[0] = {I16(l + base - 1), I16(b - yInset + 2)};
      corners[1] = {I16(l + xInset), I16(t + yInset - 2)};
      corners[2] = {I16(l + xInset + base - 1), I16(t + yInset - 2)};
      break;
    case SPIN_ARROW_LEFT:
      corners[0] = {I16(l + xInset - 2), I16(t + base - 1)};
      corners[1] = {I16(r - xInset + 2), I16(t + yInset)};
      corners[2] = {I16(r - xInset + 2), I16(t + yInset + base - 1)};
      break;
    case SPIN_ARROW_RIGHT:
      corners[0] = {I16(r - xInset + 2), I16(t + base - 1)};
      corners[1] = {I16(l + xInset - 2), I16(t + yInset)};
      corners[2] = {I16(l + xInset - 2), I16(t + yInset + base - 1)};
      break;
    default:
      return;
  }
  corners[3] = corners[0];
  PointList list{};
  list.count = 4;
  list.points = corners;
  DcSetPenColor(dc, triangleColor);
  DcSetPenSize(dc, 1, 1);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, COLOR_NONE, triangleColor);
  DrawPolygon(dc, &list);
}

// ---- setters and getters ------------------------------------------------------------------

void ScrollBarPart::SetOrientation(uint8_t newOrientation) {
  // Each setter below stores only a changed value and then redraws the foreground; an equal one
  // does nothing.
  if (newOrientation == orientation) {
    return;
  }
  orientation = newOrientation;
  Redraw();
}

uint8_t ScrollBarPart::GetOrientation() { return orientation; }

void ScrollBarPart::SetImageArrows(uint8_t on) {
  if (on == imageArrows) {
    return;
  }
  imageArrows = on;
  Redraw();
}

uint8_t ScrollBarPart::GetImageArrows() { return imageArrows; }

void ScrollBarPart::SetPageSize(int32_t size) {
  if (size == pageSize) {
    return;
  }
  pageSize = size;
  // The spin part's: only clamped into the range, not lowered to the top value.
  SpinPart::SetValue(value);
  Redraw();
}

int32_t ScrollBarPart::GetPageSize() { return pageSize; }

void ScrollBarPart::SetBackgroundColor(uint32_t colour) {
  if (colour == backgroundColor) {
    return;
  }
  backgroundColor = colour;
  Redraw();
}

uint32_t ScrollBarPart::GetBackgroundColor() { return backgroundColor; }

void ScrollBarPart::SetTriangleColor(uint32_t colour) {
  if (colour == triangleColor) {
    return;
  }
  triangleColor = colour;
  Redraw();
}

uint32_t ScrollBarPart::GetTriangleColor() { return triangleColor; }

void ScrollBarPart::SetFirstArrowPressedImage(uint16_t imageId) {
  if (imageId == firstPressedImage) {
    return;
  }
  firstPressedImage = imageId;
  Redraw();
}

void ScrollBarPart::SetFirstArrowImage(uint16_t imageId) {
  if (imageId == firstImage) {
    return;
  }
  firstImage = imageId;
  Redraw();
}

uint16_t ScrollBarPart::GetFirstArrowPressedImage() { return firstPressedImage; }
uint16_t ScrollBarPart::GetFirstArrowImage() { return firstImage; }

void ScrollBarPart::SetSecondArrowPressedImage(uint16_t imageId) {
  if (imageId == secondPressedImage) {
    return;
  }
  secondPressedImage = imageId;
  Redraw();
}

void ScrollBarPart::SetSecondArrowImage(uint16_t imageId) {
  if (imageId == secondImage) {
    return;
  }
  secondImage = imageId;
  Redraw();
}

uint16_t ScrollBarPart::GetSecondArrowPressedImage() { return secondPressedImage; }
uint16_t ScrollBarPart::GetSecondArrowImage() { return secondImage; }
