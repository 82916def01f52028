/*
 * Value operations on Rect, Point and point lists: setting, comparing, offsetting, intersecting,
 * subtracting and mapping coordinates from one rectangle onto another. Edges are inclusive: a
 * rectangle is valid while right >= left and bottom >= top, and the intersection and containment
 * tests count shared edges. Offsets wrap in 16 bits through I16, while ScaleOne computes the
 * scaled mapping in 64 bits before narrowing. The two context functions only set or clear
 * DC_FLAG_SCALED.
 */
#include "engine/graphics/gfx_rect.h"

#include <algorithm>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"

// Coordinates are 16-bit: sums and differences wrap into the i16 range as the
// stored values always did.

namespace {

// Narrows by wraparound, so 32767 + 1 becomes -32768.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// One coordinate of the scaled mapping. The product is taken in 64 bits: a full
// 16-bit span times a full 16-bit offset does not fit in 32; below that the result
// is the same as in 32 bits (the quotient truncates towards zero either way).
int16_t ScaleOne(int16_t v, int16_t sourceLow, int16_t sourceHigh, int16_t targetLow,
                 int16_t targetHigh) {
  // A span is right minus left, so a rectangle 0..10 has span 10. An empty or reversed span counts
  // as 1, which keeps the division from dividing by zero.
  int64_t s = static_cast<int64_t>(sourceHigh) - sourceLow;
  int64_t t = static_cast<int64_t>(targetHigh) - targetLow;
  if (s < 1) {
    s = 1;
  }
  if (t < 1) {
    t = 1;
  }
  // Adding s / 2 rounds to nearest for values at or right of sourceLow. Example: v = 5 with source
  // 0..10 and target 0..100 gives (5 * 100 + 5) / 10 = 50, and v = 3 gives 305 / 10 = 30.
  const int64_t mapped = ((static_cast<int64_t>(v) - sourceLow) * t + s / 2) / s + targetLow;
  return static_cast<int16_t>(mapped);
}

}  // namespace

// Values above 32767 wrap to negative, so 65535 stores -1.
void RectSet(Rect* r, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) {
  r->left = static_cast<int16_t>(left);
  r->top = static_cast<int16_t>(top);
  r->right = static_cast<int16_t>(right);
  r->bottom = static_cast<int16_t>(bottom);
}

void RectFromPoints(Rect* r, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  r->left = std::min(x1, x2);
  r->right = std::max(x1, x2);
  r->top = std::min(y1, y2);
  r->bottom = std::max(y1, y2);
}

void RectCopy(const Rect* source, Rect* destination) { *destination = *source; }

uint16_t RectEqual(const Rect* a, const Rect* b) {
  return (a->left == b->left && a->top == b->top && a->right == b->right &&
          a->bottom == b->bottom)
             ? 1
             : 0;
}

void RectOffset(Rect* r, int16_t dx, int16_t dy) {
  r->left = I16(r->left + dx);
  r->right = I16(r->right + dx);
  r->top = I16(r->top + dy);
  r->bottom = I16(r->bottom + dy);
}

void RectInflate(Rect* r, int16_t dx, int16_t dy) {
  const int16_t left = I16(r->left - dx);
  const int16_t top = I16(r->top - dy);
  const int16_t right = I16(r->right + dx);
  const int16_t bottom = I16(r->bottom + dy);
  // A shrink past the middle crosses the edges: order them again.
  r->left = std::min(left, right);
  r->right = std::max(left, right);
  r->top = std::min(top, bottom);
  r->bottom = std::max(top, bottom);
}

uint16_t RectIntersect(const Rect* a, const Rect* b, Rect* out) {
  // Edges are inclusive, so rectangles that share only one row or column still intersect, in that
  // row or column.
  if (a->right < b->left || a->left > b->right || a->bottom < b->top || a->top > b->bottom) {
    return 0;
  }
  Rect r;
  r.left = std::max(a->left, b->left);
  r.top = std::max(a->top, b->top);
  r.right = std::min(a->right, b->right);
  r.bottom = std::min(a->bottom, b->bottom);
  *out = r;  // out may be a or b
  return 1;
}

void RectUnion(const Rect* a, const Rect* b, Rect* out) {
  Rect r;
  r.left = std::min(a->left, b->left);
  r.top = std::min(a->top, b->top);
  r.right = std::max(a->right, b->right);
  r.bottom = std::max(a->bottom, b->bottom);
  *out = r;
}

uint16_t RectSubtract(const Rect* a, const Rect* b, Rect out[4]) {
  Rect overlap;
  if (RectIntersect(a, b, &overlap) == 0) {
    out[0] = *a;
    return 1;
  }
  const int16_t innerLeft = std::max(a->left, b->left);
  const int16_t innerRight = std::min(a->right, b->right);
  // out needs room for four rects. The side strips take a's full height and the bands take only
  // the shared columns, so the pieces never overlap. Example: a = (0,0)-(9,9) minus b =
  // (3,3)-(5,5) gives left (0,0)-(2,9), right (6,0)-(9,9), top (3,0)-(5,2) and bottom (3,6)-(5,9).
  // If b covers all of a, no piece is valid and the result is 0.
  const Rect candidates[4] = {
      {a->left, a->top, I16(b->left - 1), a->bottom},        // left strip
      {I16(b->right + 1), a->top, a->right, a->bottom},      // right strip
      {innerLeft, a->top, innerRight, I16(b->top - 1)},      // top band
      {innerLeft, I16(b->bottom + 1), innerRight, a->bottom} // bottom band
  };
  uint16_t count = 0;
  for (const Rect& c : candidates) {
    if (RectIsValid(&c) != 0) {
      out[count++] = c;
    }
  }
  return count;
}

uint16_t RectContainsPoint(const Point* p, const Rect* r) {
  return (p->x >= r->left && p->x <= r->right && p->y >= r->top && p->y <= r->bottom) ? 1 : 0;
}

uint16_t RectIsValid(const Rect* r) {
  return (r->right >= r->left && r->bottom >= r->top) ? 1 : 0;
}

void RectScale(Rect* r, const Rect* source, const Rect* target) {
  r->left = ScaleOne(r->left, source->left, source->right, target->left, target->right);
  r->right = ScaleOne(r->right, source->left, source->right, target->left, target->right);
  r->top = ScaleOne(r->top, source->top, source->bottom, target->top, target->bottom);
  r->bottom = ScaleOne(r->bottom, source->top, source->bottom, target->top, target->bottom);
}

void PointSet(Point* p, int16_t x, int16_t y) {
  p->x = x;
  p->y = y;
}

void PointCopy(const Point* source, Point* destination) { *destination = *source; }

void PointOffset(Point* p, int16_t dx, int16_t dy) {
  p->x = I16(p->x + dx);
  p->y = I16(p->y + dy);
}

void PointSplit(const Point* p, int16_t* x, int16_t* y) {
  *x = p->x;
  *y = p->y;
}

void PointScale(Point* p, const Rect* source, const Rect* target) {
  p->x = ScaleOne(p->x, source->left, source->right, target->left, target->right);
  p->y = ScaleOne(p->y, source->top, source->bottom, target->top, target->bottom);
}

void PointListScale(PointList* list, const Rect* source, const Rect* target) {
  // The list's rect is scaled even when points is null.
  if (list->points != nullptr) {
    for (int16_t i = 0; i < list->count; ++i) {
      PointScale(&list->points[i], source, target);
    }
  }
  RectScale(&list->rect, source, target);
}

void DcClearScaling(DrawContext* dc) {
  dc->flags = static_cast<uint16_t>(dc->flags & ~DC_FLAG_SCALED);
}

void DcSetScaling(DrawContext* dc) {
  dc->flags = static_cast<uint16_t>(dc->flags | DC_FLAG_SCALED);
}
