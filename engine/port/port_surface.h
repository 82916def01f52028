// Frame-buffer layers, work surfaces and their operation slots.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct Surface;

// The part of a drawing context the surface operations see: the graphics library's
// context starts with it.
struct DrawTarget {
  Surface* targetSurface = nullptr;  // the surface drawn on
};

// Layer configuration: 13 words, as the project tables hold them.
struct LayerConfig {
  uint32_t word[13] = {};
};

enum : uint32_t {
  LAYER_FLAG_APPLY = 0x1,        // the surface takes the configuration
  LAYER_FLAG_PALETTE = 0x2,      // the low 8 bits of a pixel index the layer's palette
  LAYER_FLAG_TRANSLUCENT = 0x4,  // blended by percentage or alpha plane
  LAYER_FLAG_COLOR_KEY = 0x8,    // pixels of the key colour are transparent
};

inline uint16_t LayerConfigSurfaceId(const LayerConfig& c) {
  return static_cast<uint16_t>(c.word[0] & 0xFFFFu);
}
inline uint32_t LayerConfigFlags(const LayerConfig& c) { return c.word[1]; }
inline uint16_t LayerConfigPaletteId(const LayerConfig& c) {
  return static_cast<uint16_t>(c.word[2] & 0xFFFFu);
}
// The alpha percentage: the low byte of word 2's upper half.
inline uint8_t LayerConfigAlpha(const LayerConfig& c) {
  return static_cast<uint8_t>((c.word[2] >> 16) & 0xFFu);
}
inline uint32_t LayerConfigKeyColor(const LayerConfig& c) { return c.word[3]; }

struct LayerControl {
  uint16_t configured = 0;  // 1 once a configuration with LAYER_FLAG_APPLY was taken
  LayerConfig config;
  uint32_t keyColor = 0;    // native pixel value
};

enum : uint16_t {
  ROP_COPY = 0,
  ROP_AND = 1,
  ROP_OR = 2,
  ROP_XOR = 3,
};

// The 18 operation slots. An empty slot is null; the graphics library then draws the
// same result itself, so whether a slot is present changes how it draws.
struct SurfaceOps {
  void (*PutPixel)(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                   uint16_t rop) = nullptr;
  void (*HLine)(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop,
                int32_t length) = nullptr;
  void (*Flush)(DrawTarget* dc, int32_t x, int32_t y, int32_t width, int32_t height) = nullptr;
  void (*Release)() = nullptr;  // slot 3
  int32_t (*FillRect)(DrawTarget* dc, Surface* s, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint32_t colour, uint16_t rop) = nullptr;
  int32_t (*Line)(DrawTarget* dc, Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                  uint32_t colour, uint16_t rop) = nullptr;
  int32_t (*FillPolygon)(DrawTarget* dc, Surface* s, const PointList* points, uint32_t colour,
                         uint16_t rop, Rect clip) = nullptr;
  void (*DrawGlyph)(DrawTarget* dc, const GlyphRecord* glyph, uint16_t x, uint16_t y,
                    uint16_t sourceX, uint16_t width, uint16_t sourceY,
                    uint16_t height) = nullptr;
  void (*DrawString)(DrawTarget* dc, const char16_t* text, int32_t x, int32_t y,
                     Rect clip) = nullptr;
  int32_t (*DrawImageRect)(DrawTarget* dc, const ImageRecord* image, const void* data,
                           int32_t sourceX, int32_t sourceY, int32_t left, int32_t top,
                           int32_t right, int32_t bottom) = nullptr;
  void (*BlendPixel)(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                     uint16_t rop, uint8_t alpha) = nullptr;
  void (*BlendPixelRatio)(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                          uint16_t rop, uint8_t level, uint8_t maxLevel) = nullptr;
  void (*Unassigned12)() = nullptr;
  int32_t (*SetPalette)(DrawTarget* dc, int32_t first, int32_t count,
                        const uint32_t* colours) = nullptr;
  int32_t (*GetPalette)(DrawTarget* dc, int32_t first, int32_t count, uint32_t* colours) = nullptr;
  int32_t (*SetConfig)(DrawTarget* dc, Surface* s, const LayerConfig* config) = nullptr;
  int32_t (*GetConfig)(DrawTarget* dc, Surface* s, LayerConfig* config) = nullptr;
  void (*ScaledGlyph)(DrawTarget* dc, const GlyphRecord* glyph, uint16_t left, uint16_t top,
                      uint16_t right, uint16_t bottom, uint16_t sourceX, uint16_t sourceWidth,
                      uint16_t sourceY, uint16_t sourceHeight, uint16_t xScale, uint16_t yScale,
                      uint16_t xRemainder, uint16_t yRemainder) = nullptr;
};

constexpr uint16_t SURFACE_OFFSCREEN_ID = 0xFFFF;
constexpr uint16_t SURFACE_WORK_A = 0xFFFF;
constexpr uint16_t SURFACE_WORK_B = 0xFFFE;
constexpr int PORT_LAYER_COUNT = 3;

struct Surface {
  uint16_t id = 0;  // 0, 1, 2 for the layers; 0xFFFF for an off-screen surface
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint8_t* pixels = nullptr;  // rows top to bottom, rowStride bytes each
  LayerControl* control = nullptr;
  LayerConfig config;         // last configuration passed in by the graphics library
  uint16_t markRowLength = 0; // off-screen surfaces: bytes per row of the mark map
  uint16_t markBits = 0;
  uint8_t* markMap = nullptr; // one byte per pixel; null on the layers
  SurfaceOps ops;
  uint32_t rowStride = 0;     // width times bytes per pixel
  uint8_t masksValid = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

// The layers (0 to 2) and work surfaces (SURFACE_WORK_A, SURFACE_WORK_B); null for
// any other id or before the display started.
Surface* PortSurfaceGet(uint16_t id);

// Address of (x, y) in the layer's alpha plane; null for an off-screen surface, a
// layer without plane, or a point outside the surface.
uint8_t* PortAlphaPlanePtr(const Surface* s, int32_t x, int32_t y);

// The layer's 256-entry palette (0x00RRGGBB; in alpha drawing the top byte is the
// alpha); null for other surfaces.
uint32_t* PortLayerPalette(uint16_t layer);

// Set by every pixel-writing operation; the shell copies nothing to the window before.
uint16_t PortDisplayDrawn();
// Sets the drawn flag: for the pixel writers outside the surface code (PortBlendPixel).
void PortDisplaySetDrawn();

uint16_t PortLayersCreate();
uint16_t PortWorkSurfacesCreate();
// Frees the layers' and work surfaces' buffers.
void PortSurfacesDestroy();

// The layer operation slots.
void Surface_PutPixel(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                      uint16_t rop);
void Surface_HLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                   uint16_t rop, int32_t length);
void Surface_Flush(DrawTarget* dc, int32_t x, int32_t y, int32_t width, int32_t height);
int32_t Surface_FillRect(DrawTarget* dc, Surface* s, int32_t x, int32_t y, int32_t width,
                         int32_t height, uint32_t colour, uint16_t rop);
int32_t Surface_Line(DrawTarget* dc, Surface* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     uint32_t colour, uint16_t rop);
int32_t Surface_DrawImageRect(DrawTarget* dc, const ImageRecord* image, const void* data,
                              int32_t sourceX, int32_t sourceY, int32_t left, int32_t top,
                              int32_t right, int32_t bottom);
void Surface_BlendPixel(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                        uint16_t rop, uint8_t alpha);
void Surface_BlendPixelRatio(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour,
                             uint16_t rop, uint8_t level, uint8_t maxLevel);
int32_t Surface_SetPalette(DrawTarget* dc, int32_t first, int32_t count, const uint32_t* colours);
int32_t Surface_GetPalette(DrawTarget* dc, int32_t first, int32_t count, uint32_t* colours);
int32_t Surface_SetConfig(DrawTarget* dc, Surface* s, const LayerConfig* config);
int32_t Surface_GetConfig(DrawTarget* dc, Surface* s, LayerConfig* config);

// Pixel memory: 8-, 16- (little-endian) and 24-bit (lowest byte first) values.
uint32_t PortPixelRead(const uint8_t* at, uint32_t bitsPerPixel);
void PortPixelWrite(uint8_t* at, uint32_t bitsPerPixel, uint32_t value);

// Test support: frees everything and forgets the drawn flag and the palettes.
void PortSurfacesResetForTesting();

// ---- pixel targets: the port's own surfaces written without a slot call per pixel ----

// Where pixels of one colour and raster op land on one of the port's own surfaces,
// worked out once per shape: what each Surface_PutPixel call would do (the pixel, the
// alpha-plane byte; the caller sets the drawn flag once it has plotted).
struct PortPixelTarget {
  uint8_t* pixels = nullptr;  // null: the slot would write nothing (it still sets the flag)
  uint32_t stride = 0;
  int32_t width = 0;          // writable columns and rows, cut to the alpha plane
  int32_t height = 0;
  uint32_t bytes = 0;         // 1, 2 or 3
  uint16_t rop = ROP_COPY;
  uint8_t* plane = nullptr;
  uint32_t planeWidth = 0;
  uint8_t alpha = 255;
  uint8_t colour[3] = {};     // the colour's low bytes, lowest first
};

// Whether s is one of the port's own surface records (a layer or a work surface that
// is up). Only these may be written past their slots; a copy of one is foreign.
bool PortSurfaceIsOwn(const Surface* s);

// 1 with out filled in when s is one of the port's layers or work surfaces and its
// PutPixel slot is the port's own; 0 for any other surface (whose slots the caller
// keeps calling).
uint16_t PortPixelTargetFor(const Surface* s, uint32_t colour, uint16_t rop,
                            PortPixelTarget* out);
