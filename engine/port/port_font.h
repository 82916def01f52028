// The font service: face list, font handles and one character at a time rendered
// (one bit per pixel) or measured for the engine, bound to the host services 12-17,
// 20-22, 24, 25, 52, 138 and 139. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Attributes of a font handle, copied whole by PortFontSetAttr and PortFontGetAttr.
struct FontAttr {
  uint16_t width = 0;    // nominal character width; kept, the face keeps its own proportions
  uint16_t height = 0;   // cell height in pixels
  uint16_t weight = 0;   // 0 thin, 2 bold, anything else normal
  uint16_t italic = 0;   // non-zero: italic
  uint16_t style2 = 0;   // second style flag, carried for the graphics library
  uint16_t further = 0;  // further attribute, carried for the graphics library
  uint8_t scaleX = 0;    // the graphics library draws glyphs enlarged by the scales
  uint8_t scaleY = 0;
  uint8_t rightToLeft = 0;  // 1: right-to-left text
  int8_t spacing = 0;       // pixels added between characters
};

struct FontHandle {
  uint16_t faceIndex = 0;     // the face's index in the face list
  uint16_t kind = 0;          // 0: a platform font with the attributes below
  FontAttr* attr = nullptr;   // owned by the handle
};

// One character, filled by the glyph and metric services.
struct GlyphRecord {
  const char16_t* current = nullptr;  // the character to render; set by the caller
  const char16_t* next = nullptr;     // the position after it (always one unit on)
  int16_t cellWidth = 0;
  int16_t cellHeight = 0;
  int16_t bpp = 0;  // bits per pixel: 1 after rendering, 0 after measuring
  // Rows top to bottom of (cellWidth * bpp + 7) / 8 bytes, packed from each byte's most
  // significant bit; a pixel's value is its level, 0 empty to 2^bpp - 1 full ink.
  // Owned by the service and valid until its next rendering; null after measuring.
  const uint8_t* bitmap = nullptr;
  int16_t leftInset = 0;  // columns that do not count toward the advance (0 here)
  int16_t rightInset = 0;
};

constexpr size_t FONT_FACE_NAME_MAX = 32;

// An entry of the face list: its face index followed by its name.
struct FontFaceEntry {
  uint16_t faceIndex = 0;
  char16_t name[FONT_FACE_NAME_MAX + 1] = {};  // at most 32 units, 0-terminated
};

constexpr uint16_t FONT_FACE_NONE = 0xFFFF;  // a face index that is never opened

// The largest glyph cell: wider or higher cells are clipped to it.
constexpr int32_t FONT_GLYPH_MAX_WIDTH = 288;
constexpr int32_t FONT_GLYPH_MAX_HEIGHT = 264;
constexpr size_t FONT_GLYPH_BUFFER_BYTES = FONT_GLYPH_MAX_WIDTH / 8 * FONT_GLYPH_MAX_HEIGHT;

// Signatures of the font services (SvcNoArgsFn for 12, SvcFontCloseFn for 21).
using SvcFontOpenFn = FontHandle* (*)(const char16_t* name);
using SvcFontSetSizeFn = uint32_t (*)(FontHandle* font, uint16_t width, uint16_t height);
using SvcFontGetSizeFn = uint32_t (*)(FontHandle* font, uint16_t* width, uint16_t* height);
using SvcFontSetAttrFn = uint32_t (*)(FontHandle* font, const FontAttr* attr);
using SvcFontGetAttrFn = uint32_t (*)(FontHandle* font, FontAttr* attr);
using SvcFontGlyphFn = uint32_t (*)(FontHandle* font, GlyphRecord* glyph);  // 20 and 52
using SvcFontTermFn = void (*)();
using SvcFontFaceCountFn = uint16_t (*)();
using SvcFontFaceNameFn = uint32_t (*)(uint16_t position, const FontFaceEntry** entry);
using SvcFontMetricFn = int32_t (*)(FontHandle* font);  // 138 and 139

// Builds the face list and the glyph buffer. 1; 0 when the fonts cannot be started
// or a buffer cannot be allocated. Starting again restarts.
uint32_t PortFontInit();
// A new handle on a face of the list (name compared unit by unit): width and height 16,
// scales 1, everything else 0. Null (logged) for a face not in the list.
FontHandle* PortFontOpen(const char16_t* name);
uint32_t PortFontSetSize(FontHandle* font, uint16_t width, uint16_t height);
uint32_t PortFontGetSize(FontHandle* font, uint16_t* width, uint16_t* height);
uint32_t PortFontSetAttr(FontHandle* font, const FontAttr* attr);
uint32_t PortFontGetAttr(FontHandle* font, FontAttr* attr);
// Renders the record's current character at one bit per pixel into the glyph buffer.
uint32_t PortFontRenderGlyph(FontHandle* font, GlyphRecord* glyph);
// Cell of the record's current character, without a bitmap.
uint32_t PortFontMeasureGlyph(FontHandle* font, GlyphRecord* glyph);
void PortFontClose(FontHandle* font);
// Releases the platform font, the buffers, the face list and the font libraries.
void PortFontTerm();
uint16_t PortFontFaceCount();
// 0 when position is not below the count; else 1 with *entry set to the list's entry.
uint32_t PortFontFaceName(uint16_t position, const FontFaceEntry** entry);
// Cell height of the letter A; 0 on failure.
int32_t PortFontHeight(FontHandle* font);
// Advance of the letter A (cell width minus both insets); 0 on failure.
int32_t PortFontBaseWidth(FontHandle* font);

// ---- the glyph cache --------------------------------------------------------------
// Rendered glyphs and measured cells are kept by face, size, attributes and character,
// so text drawn again does not go back to the renderer; least recently used out beyond
// the bound. Emptied when the service stops or starts again.

// The bound when the shell gives none: a few thousand glyphs of text sizes.
constexpr size_t FONT_GLYPH_CACHE_DEFAULT_BYTES = 1024 * 1024;

struct FontGlyphCacheStats {
  size_t limit = 0;    // the bound in bytes; 0: no cache
  size_t bytes = 0;    // held: bitmaps and the bookkeeping of each entry
  size_t entries = 0;
  uint64_t evictions = 0;
  uint64_t renderHits = 0;
  uint64_t renderMisses = 0;
  uint64_t measureHits = 0;
  uint64_t measureMisses = 0;
};

// The bound in bytes; 0 turns the cache off (every glyph is rendered). PortFontInit sets
// it from the screen configuration's glyphCacheKiB (config.ini [FONT] GLYPH_CACHE_KB),
// or to FONT_GLYPH_CACHE_DEFAULT_BYTES without one.
void PortFontSetGlyphCacheLimit(size_t bytes);
FontGlyphCacheStats PortFontGlyphCacheStats();
