// The drawing context: the state of drawing into one target surface. Plain data with
// free functions; contexts come from memory pool 1.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_ellipse.h"
#include "engine/graphics/gfx_line.h"
#include "engine/graphics/gfx_polygon.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_types.h"

struct FontHandle;

constexpr int DASH_TABLE_ENTRIES = 8;
constexpr int FILL_PATTERN_ENTRIES = 38;
constexpr uint32_t COLOR_NONE = 0xFFFFFFFFu;

enum : uint8_t {
  COLOR_MODE_DIRECT = 1,   // colours converted through the masks
  COLOR_MODE_PALETTE = 2,  // colours are palette indexes, stored as given
};

enum : uint16_t {
  DC_FLAG_SCALED = 0x1,  // logical coordinates scaled onto the device rectangle
};

// Starts with the port's DrawTarget: the surface operations receive the context.
struct DrawContext : DrawTarget {
  uint16_t surfaceId = 0;
  Rect bounds;            // device rectangle of the surface
  Point origin;           // logical coordinate of the device's top-left pixel
  Rect logical;           // source rectangle of the scaled mapping
  Rect clip;              // device, inclusive, never larger than the bounds
  Point current;          // logical current point
  uint32_t penColor = 0;  // native; COLOR_NONE: no pen
  int16_t penWidth = 1;
  int16_t penHeight = 1;
  uint16_t lineStyle = 0;  // 0 solid; 1..8 a dash-table entry
  uint16_t dashPhase = 0;
  uint16_t textFlags = 0;
  int16_t fillPattern = 0;
  uint32_t fillForeground = 0;  // native
  uint32_t fillBackground = 0;  // native
  uint16_t flags = 0;
  uint16_t rasterOp = 0;
  Surface* selectedSurface = nullptr;  // released when another is selected
  // targetSurface (from DrawTarget): the surface drawn on, always the selected one
  FontHandle* font = nullptr;
  uint8_t dashTable[DASH_TABLE_ENTRIES][8] = {};
  uint8_t fillPatterns[FILL_PATTERN_ENTRIES][8] = {};
  PolygonWork polygonWork;
  ThickLineWork thickLineWork;
  EllipseWork ellipseWork;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
  uint32_t penColorGiven = 0;
  uint32_t fillForegroundGiven = 0;
  uint32_t fillBackgroundGiven = 0;
  uint32_t textColor = 0;      // native
  uint32_t textBackColor = 0;  // native
  uint8_t colorMode = COLOR_MODE_DIRECT;
  uint8_t masksValid = 0;
  int8_t redShift = 0;
  int8_t greenShift = 0;
  int8_t blueShift = 0;
  uint8_t markOverride = 0;       // glyph drawing on work surfaces
  uint8_t markOverrideValue = 0;
  uint8_t blendAlways = 0;
  uint16_t lineGap = 0;
  uint8_t caretMode = 0;
  const ChangePaletteRecord* colorLut = nullptr;
};

// The two blocks that GfxParamsSave and GfxParamsRestore copy.
constexpr int GFX_PARAMS_A = 24;
constexpr int GFX_PARAMS_B = 30;

// ---- creation and surfaces -------------------------------------------------
DrawContext* DcCreate(uint16_t surfaceId);
void DcDestroy(DrawContext* dc);
uint16_t DcSelectSurface(DrawContext* dc, int16_t id, Surface* offscreen);
uint16_t DcGetSurfaceConfig(DrawContext* dc, LayerConfig* out);
int32_t DcConfigureSurface(DrawContext* dc, const LayerConfig* config);
void DcSetPalette(DrawContext* dc, uint16_t first, int16_t count, const uint32_t* colours);
void DcFlushRect(DrawContext* dc, int16_t x, int16_t y, int16_t width, int16_t height);
void DcFreeBitmapSurface(Surface* s);
// Hands the area copy to host service 48 unchanged (the blocks are defined in
// engine/port/port_copy_area.h); nothing without a source context or the service.
struct CopyAreaSource;
struct CopyAreaTarget;
void DcCopyArea(DrawContext* source, CopyAreaSource area, DrawContext* destination,
                CopyAreaTarget target);

// ---- pixel format and colours ----------------------------------------------
void DcSetColorMode(DrawContext* dc, uint8_t mode);
uint8_t DcGetColorMode(const DrawContext* dc);
void DcSetPixelFormat(DrawContext* dc, uint8_t masksValid, uint32_t red, uint32_t green,
                      uint32_t blue);
void DcGetPixelFormat(const DrawContext* dc, uint8_t* masksValid, uint32_t* red,
                      uint32_t* green, uint32_t* blue);
int8_t DcMaskShift(uint32_t mask);
uint32_t DcColorToNative(const DrawContext* dc, uint32_t colour);
void DcSetPenColor(DrawContext* dc, uint32_t colour);
void DcSetFillFg(DrawContext* dc, uint32_t colour);
void DcSetFillBg(DrawContext* dc, uint32_t colour);
void DcSetFillColors(DrawContext* dc, uint32_t foreground, uint32_t background);
void DcSetFillPattern(DrawContext* dc, int16_t pattern);
void DcSetFill(DrawContext* dc, int16_t pattern, uint32_t foreground, uint32_t background);
void DcSetFillStyle(DrawContext* dc, const FillStyle* style);
void DcSetColorLut(DrawContext* dc, const ChangePaletteRecord* lut);
void DcClearColorLut(DrawContext* dc);

// ---- pen, line and text state ----------------------------------------------
void DcSetPenSize(DrawContext* dc, int16_t width, int16_t height);
void DcSetLineStyle(DrawContext* dc, uint16_t style);
void DcSetRasterOp(DrawContext* dc, uint16_t op);
void DcLoadLinePattern(DrawContext* dc, int16_t number, const uint8_t bytes[8]);
void DcLoadFillPattern(DrawContext* dc, int16_t number, const uint8_t bytes[8]);
void DcSetTextFlags(DrawContext* dc, uint16_t flags);
void DcSetCaretMode(DrawContext* dc, uint8_t mode);
uint16_t DcGetLineGap(const DrawContext* dc);
void DcSetLineGap(DrawContext* dc, uint16_t gap);
void DcMoveTo(DrawContext* dc, int16_t x, int16_t y);
void TextFontClose(FontHandle* font);

// ---- coordinates and clipping ----------------------------------------------
void DcOffsetOrigin(DrawContext* dc, const Point* offset);
uint16_t DcSetClip(DrawContext* dc, const Rect* r);
void DcGetClip(const DrawContext* dc, Rect* out);
uint16_t DcPushClip(DrawContext* dc, const Rect* r, Rect* previous);
void DcPointToDevice(const DrawContext* dc, Point* p);
void DcPointToLogical(const DrawContext* dc, Point* p);
void DcPointToLogicalScaled(const DrawContext* dc, Point* p);
void DcRectToDevice(const DrawContext* dc, Rect* r);
void DcRectToLogical(const DrawContext* dc, Rect* r);
void DcPointListScaleToDevice(const DrawContext* dc, PointList* list);
void DcPointListScaleToLogical(const DrawContext* dc, PointList* list);
void DcPointScaleToDevice(const DrawContext* dc, Point* p);

// The library-wide device rectangle: the bounds of the surface most recently given
// to DcCreate or DcSelectSurface.
const Rect& GfxDeviceRect();

// ---- host hooks and parameter blocks ---------------------------------------
int32_t DcDrawCaret(DrawContext* dc, uint16_t kind, uint32_t value, uint16_t x, uint16_t y,
                    uint16_t width, uint16_t height);
int32_t DcContainerHook();
int32_t DcNotifyDrawBegin();
int32_t DcNotifyDrawEnd();
void GfxParamsSave(uint8_t a[GFX_PARAMS_A], uint8_t b[GFX_PARAMS_B]);
void GfxParamsRestore(const uint8_t a[GFX_PARAMS_A], const uint8_t b[GFX_PARAMS_B]);

// The built-in tables a new context starts with.
extern const uint8_t kBuiltinDashTable[DASH_TABLE_ENTRIES][8];
extern const uint8_t kBuiltinFillPatterns[FILL_PATTERN_ENTRIES][8];
