// The project's drawing resources: records and their accessors. The tables come
// from the program's ProjectTables (engine/port/port_project.h): compiled in for the
// host, received at run time for the client.
#pragma once

#include <cstdint>

#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_types.h"

struct FillStyle {
  int16_t pattern = 0;  // 0..37 pattern entry; -1 none; -2 solid background; -3 solid foreground
  uint32_t foreground = 0;  // 0x00RRGGBB
  uint32_t background = 0;
};

enum : int16_t {
  FILL_SOLID_FOREGROUND = -3,
  FILL_SOLID_BACKGROUND = -2,
  FILL_NONE = -1,
};

struct BorderStyle {
  uint32_t enabled = 0;     // 0: no border is drawn
  uint32_t light = 0;       // top and left edges (bottom and right when pressed)
  uint32_t dark = 0;        // bottom and right edges (top and left when pressed)
  uint32_t frame = 0;       // outline and corner lines; 0xFFFFFFFF: none
  int32_t width = 0;        // bevel width in pixels
};

struct FontRecord {
  char16_t faceName[33] = {};  // up to 32 units and a terminating 0
  uint8_t size = 0;            // cell height and nominal width in pixels
  uint8_t horizontalScale = 0;
  uint8_t verticalScale = 0;
  uint8_t weight = 0;          // 0 thin, 2 bold, other normal
  uint8_t styleFlags = 0;      // bit 0 italic; bit 1 the second style flag
  uint8_t attribute = 0;
  uint8_t rightToLeft = 0;
  int8_t spacing = 0;
};

struct PaletteRecord {
  uint16_t count = 0;
  const uint32_t* colours = nullptr;  // 0x00RRGGBB
};

struct NumBmpPair {
  uint16_t character = 0;
  uint16_t imageId = 0;
};
constexpr int NUM_BMP_PAIRS = 256;

// One change-palette entry (ids from 1): a pixel value v below count is replaced by
// bytes[v] when drawn through the colour look-up.
struct ChangePaletteRecord {
  uint32_t value = 0;
  uint16_t count = 0;
  const uint8_t* bytes = nullptr;
};

struct PointList {
  int16_t count = 0;
  Point* points = nullptr;
  Rect rect;  // read only by the scaled mapping
};

ImageRef ImageDataGet(uint16_t id);
const PaletteRecord* PaletteDataGet(uint16_t id);
const LayerConfig* LayerDataGet(int16_t group, uint16_t index);
const BorderStyle* BorderDataGet(int16_t group, uint16_t set, uint16_t part);
const FontRecord* FontDataGet(uint16_t id);
const char16_t* StringDataGet(uint16_t id);
const NumBmpPair* NumBmpDataGet(uint16_t id);
uint16_t NumBmpLookup(uint16_t table, uint16_t character);
const ChangePaletteRecord* ChangePaletteDataGet(uint16_t id);
