// Shape front ends for curved shapes and bevels: logical coordinates, the context's
// pen and fill. Angles are tenths of a degree, counter-clockwise from 3 o'clock.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct BorderStyle;
struct DrawContext;

// Filled (fill pattern not -1) and outlined ellipse in the bounding rectangle.
void DrawEllipse(DrawContext* dc, const Rect* r);

// Outline arc from start to end. Equal angles draw the whole outline, with the fill
// pattern set to -1 (it stays so).
void DrawArc(DrawContext* dc, const Rect* r, uint16_t start, uint16_t end);

// Filled and outlined sector with its two radii. Equal angles draw the whole ellipse.
void DrawPie(DrawContext* dc, const Rect* r, uint16_t start, uint16_t end);

// Rectangle with elliptic corners of radii rx, ry (at most half the rectangle).
void DrawRoundRect(DrawContext* dc, const Rect* r, uint16_t rx, int16_t ry);

// 3D bevelled frame of the style's width (at most half the smaller side): light top and
// left, dark bottom and right (swapped when pressed), the frame colour's outline when
// it has one. inner (may be null) receives the rectangle inside the frame. A null
// context only computes it; a disabled (or null) style gives the rectangle back.
// Leaves the pen 1 by 1, solid, in the last colour drawn.
void DrawBevelRect(DrawContext* dc, const Rect* r, Rect* inner, const BorderStyle* style,
                   int16_t pressed);

// 3D bevelled elliptic ring: a frame ring of the style's width, then a light upper-left
// and a dark lower-right arc. Leaves the pen, line style and fill pattern (-1) as set.
void DrawBevelEllipse(DrawContext* dc, const Rect* r, Rect* inner, const BorderStyle* style,
                      int16_t pressed);

// The same with the border style that BorderDataGet(group, set, part) names.
void DrawBevelRectByStyle(DrawContext* dc, const Rect* r, Rect* inner, int16_t group, uint16_t set,
                          uint16_t part, int16_t pressed);
void DrawBevelEllipseByStyle(DrawContext* dc, const Rect* r, Rect* inner, int16_t group,
                             uint16_t set, uint16_t part, int16_t pressed);
