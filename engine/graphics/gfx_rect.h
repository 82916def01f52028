// Inclusive 16-bit rectangles and points (Rect and Point are the port's records).
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct DrawContext;
struct PointList;

void RectSet(Rect* r, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom);
void RectFromPoints(Rect* r, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void RectCopy(const Rect* source, Rect* destination);
uint16_t RectEqual(const Rect* a, const Rect* b);
void RectOffset(Rect* r, int16_t dx, int16_t dy);
void RectInflate(Rect* r, int16_t dx, int16_t dy);
// 0 when they do not overlap (out untouched); else 1 and out = the overlap.
uint16_t RectIntersect(const Rect* a, const Rect* b, Rect* out);
void RectUnion(const Rect* a, const Rect* b, Rect* out);
// The pieces of a outside b (0 to 4) into out[0..3]; returns their count.
uint16_t RectSubtract(const Rect* a, const Rect* b, Rect out[4]);
uint16_t RectContainsPoint(const Point* p, const Rect* r);
uint16_t RectIsValid(const Rect* r);
void RectScale(Rect* r, const Rect* source, const Rect* target);

void PointSet(Point* p, int16_t x, int16_t y);
void PointCopy(const Point* source, Point* destination);
void PointOffset(Point* p, int16_t dx, int16_t dy);
void PointSplit(const Point* p, int16_t* x, int16_t* y);
void PointScale(Point* p, const Rect* source, const Rect* target);
void PointListScale(PointList* list, const Rect* source, const Rect* target);

void DcClearScaling(DrawContext* dc);
void DcSetScaling(DrawContext* dc);
