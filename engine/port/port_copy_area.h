// Area copy between two drawing contexts' surfaces, with stretching, leaning and
// rotation, combining each drawn source pixel with the destination by a combine mode.
// Host services SVC_COPY_AREA (PortCopyArea) and SVC_COPY_AREA_2 (PortCopyAreaVariant).
#pragma once

#include <cstdint>

#include "engine/port/port_surface.h"
#include "engine/port/port_types.h"

// What to copy, in source surface pixels. The animated composition fills it as
// {x, y, width, height, inner x, inner y, inner width, inner height}: those are the
// fields below in this order.
struct CopyAreaSource {
  int16_t copyX = 0;  // top-left of the rectangle to copy (composition: x, y)
  int16_t copyY = 0;
  int16_t imageWidth = 0;  // size of the whole picture (composition: width, height)
  int16_t imageHeight = 0;
  int16_t imageX = 0;  // top-left of the whole picture (composition: inner x, y)
  int16_t imageY = 0;
  int16_t copyWidth = 0;   // size of the rectangle to copy (composition: inner width,
  int16_t copyHeight = 0;  // inner height)
  uint8_t keyOn = 0;       // 1: source pixels equal to keyValue are not copied
  uint32_t keyValue = 0;   // a raw source pixel value
};

enum : uint8_t {
  COPY_AREA_PIVOT_CENTRE = 0,
  COPY_AREA_PIVOT_TOP_LEFT = 1,
  COPY_AREA_PIVOT_TOP_RIGHT = 2,
  COPY_AREA_PIVOT_BOTTOM_LEFT = 3,
  COPY_AREA_PIVOT_BOTTOM_RIGHT = 4,
};

// Combine modes (the low byte of CopyAreaTarget::combineMode); any other value
// writes the source pixel unchanged.
enum : uint16_t {
  COPY_AREA_BLEND = 16,    // blend by the mark map's coverage
  COPY_AREA_KEEP = 17,     // d
  COPY_AREA_AND = 18,      // d AND s
  COPY_AREA_XOR = 19,      // d XOR s
  COPY_AREA_NOT = 20,      // NOT s
  COPY_AREA_AND_NOT = 21,  // d AND NOT s
  COPY_AREA_XOR_NOT = 22,  // d XOR NOT s
  COPY_AREA_OR = 23,       // d OR s
  COPY_AREA_MIN = 24,      // per channel
  COPY_AREA_MAX = 25,      // per channel
  COPY_AREA_ADD = 26,      // per channel, carries dropped
  COPY_AREA_ADD_SAT = 27,  // per channel, limited to the channel's largest value
  COPY_AREA_SUB = 28,      // per channel, plus 256 when negative
  COPY_AREA_SUB_SAT = 29,  // per channel, 0 when negative
  COPY_AREA_OR_NOT = 30,   // d OR NOT s
};

// Where and how the picture lands, in destination surface pixels. The composition
// zeroes the six transform fields and sets combineMode to 16.
struct CopyAreaTarget {
  int16_t x = 0;  // where the picture's origin lands
  int16_t y = 0;
  int16_t width = 0;  // size the whole picture is drawn at (image size: no stretch)
  int16_t height = 0;
  Rect clip;                  // destination pixels outside it are not written
  uint8_t rotateOn = 0;       // 1: rotate by rotationAngle about the pivot
  uint8_t tiltOn = 0;         // 1: lean (or shear) by the tilt angles
  int16_t rotationAngle = 0;  // degrees, -5760 to 5760
  uint8_t pivot = COPY_AREA_PIVOT_CENTRE;
  int16_t leanAngle = 0;   // degrees, -90 to 90: vertical edges swing about their bottom ends
  int16_t shearAngle = 0;  // degrees, -90 to 90: horizontal edges swing about their left
                           // ends; only while leanAngle is 0
  uint16_t combineMode = COPY_AREA_BLEND;
};

// A transformed point; wider than Point because rotation and stretching can leave
// the 16-bit range before the result is cut to the clip.
struct CopyAreaPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// Host service 48. Does nothing when either context or its target surface is null,
// when a size is below 1, or when an angle or the pivot is out of range.
void PortCopyArea(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                  CopyAreaTarget target);

// Host service 49: runs only the transform set-up (clip and the transformed points)
// and answers 1 when it succeeds, 0 when PortCopyArea would refuse the call.
int32_t PortCopyAreaVariant(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                            CopyAreaTarget target);

using SvcCopyAreaFn = void (*)(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                               CopyAreaTarget target);
using SvcCopyArea2Fn = int32_t (*)(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                                   CopyAreaTarget target);

// Sine and cosine of a whole-degree angle (any value), scaled by 10000.
int32_t PortSin(int32_t degrees);
int32_t PortCos(int32_t degrees);

// Rotates (x, y) about (centreX, centreY) by angle degrees (clockwise on screen);
// divisions truncate toward zero.
CopyAreaPoint PortRotatePoint(int32_t centreX, int32_t centreY, int32_t x, int32_t y,
                              int32_t angle);

// Scales point about centre from one size to another; each offset from the centre is
// first moved one further from 0. A from-size of 0 leaves that coordinate unchanged.
CopyAreaPoint PortScalePoint(CopyAreaPoint centre, CopyAreaPoint point, int32_t fromWidth,
                             int32_t fromHeight, int32_t toWidth, int32_t toHeight);
