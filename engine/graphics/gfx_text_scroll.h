// Captions that scroll through their box, and glyph strips: the rendered glyphs of a
// ticker kept in a buffer so that a scrolling text costs one rendering per glyph that
// enters the box instead of one per glyph per frame.
//
// The scroll mode is the part's caption-scroll direction: 0 keeps the text at its
// aligned place and shifts it left by the position; any other value lets the text enter
// from the box's far edge (the right edge; the left edge for right-to-left fonts) and
// the position is how far it has travelled. Positions are pixels.
//
// Every glyph takes the room advance x sx + spacing, or none when that is negative, in
// the scrolled text and in a strip alike, so a strip draws the pixels the scrolled text
// draws. The pen colour, the text colours and the clip are as before each call.
//
// A spacing at or below minus the advance piles glyphs up at one spot. Only glyphs
// whose cells meet the clip are rendered; where a glyph sets the pixels it covers
// whatever lies under them (copy raster operation, one bit per pixel or a surface that
// does not blend levels, no glyph slot of its own), a glyph that comes again later in
// its pile is not drawn, since its twin sets the same pixels again. A pile then costs a
// frame one rendering per character it holds rather than per glyph; otherwise (exclusive
// or, blended levels) every glyph of it is drawn. The pixels are the same either way.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/port/port_types.h"

struct DrawContext;

// The whole text as one line (CR LF and LF are skipped; a lone CR is a character),
// shifted by the position. Nothing for a null text, a context without a font, a box
// emptied by its margins, a font without line height or a box outside the clip. A
// right-to-left font hands the call to DrawTextScrollRtl.
void DrawTextScroll(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                    const char16_t* text, uint16_t mode, int32_t position);
// The mirrored twin: the text (after the host's text transform) starts at the box's
// right edge, or enters at its left edge and moves right.
void DrawTextScrollRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                       const char16_t* text, uint16_t mode, int32_t position);

// ---- glyph strips ------------------------------------------------------------------

enum : int16_t {
  TEXT_STRIP_EMPTY = 1,   // keeps no glyphs (also any kind other than 2 and 3)
  TEXT_STRIP_WINDOW = 2,  // the glyphs covering the box; extended and trimmed while scrolling
  TEXT_STRIP_WHOLE = 3,   // every glyph of the text
};

// One glyph held in a strip. Height and depth are the glyph's own, so a glyph is never
// read with another glyph's row count.
struct TextStripEntry {
  int16_t cellWidth = 0;
  int16_t cellHeight = 0;
  int16_t bpp = 0;
  int16_t leftInset = 0;
  int16_t rightInset = 0;
  int32_t step = 0;     // room the glyph takes: max(0, advance x sx + spacing)
  uint32_t offset = 0;  // of its bitmap in the strip's bitmap buffer
};

// Kept inside the part that owns it; buffers from memory pool 1. The owner sets the
// kind before building, builds with mode 1 when it has no strip or the text or font
// changed, restarts with mode 0 when the scrolling starts over, and frees it with
// TextStripFree.
struct TextStrip {
  uint8_t* bitmap = nullptr;          // glyph bitmaps one after the other
  TextStripEntry* index = nullptr;    // entries first .. first + count - 1
  int16_t kind = TEXT_STRIP_EMPTY;
  int16_t glyphHeight = 0;            // of the last glyph stored
  int16_t bpp = 0;                    // of the last glyph stored
  uint32_t bitmapCapacity = 0;        // bytes
  int64_t totalWidth = 0;             // sum of the held glyphs' steps
  uint32_t bytesUsed = 0;
  int32_t indexCapacity = 0;          // entries
  int32_t first = 0;                  // 0 after every build; drops move entries down
  int32_t count = 0;
  int64_t scrollBase = 0;             // sum of the steps of the glyphs dropped since the build
  const char16_t* resume = nullptr;   // next character not yet in the strip
  // The transformed copy of a right-to-left text (pool 1), owned by the strip: resume
  // points into it. Null when the strip draws from the caller's text, which must then
  // stay unchanged while the strip lives.
  char16_t* text = nullptr;
};

// (Re)builds the strip: mode 1 frees the old buffers and allocates new ones of the size
// TextStripMeasure gives; mode 0 restarts the existing buffers. Window strips (and
// every strip in mode 1) are filled from the start of the text. 1 when (re)built, also
// when not every glyph fitted; 0 for a null text or strip, a context without a font, a
// failed measurement or allocation.
uint16_t TextStripBuild(DrawContext* dc, const char16_t* text, int16_t width,
                        TextStrip* strip, uint16_t mode);
// Draws the strip as DrawTextScroll draws the text. A window strip first drops the
// glyphs that left the box (when that empties it, the glyphs at its resume position that
// would leave at once are passed over, measured but not rendered: the scroll base takes
// their room) and appends those that entered it; when it is full the rest of the text is
// drawn directly (not stored), rendering only the glyphs that can show. Positions are
// expected to grow until the next restart: dropped glyphs do not come back. A
// right-to-left font hands the call to TextStripDrawRtl.
void TextStripDraw(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                   const char16_t* text, uint16_t mode, int32_t position, TextStrip* strip);
void TextStripDrawRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                      const char16_t* text, uint16_t mode, int32_t position,
                      TextStrip* strip);
// Frees the index, the bitmap and the transformed copy; leaves an empty strip of the
// same kind.
void TextStripFree(TextStrip* strip);
// The capacity a new strip of the strip's kind needs: window, the box width in A-sized
// glyphs plus 2; whole, every glyph of the text; others nothing. Sizes are computed in
// 64 bits: 0 (and a log line) when they do not fit a pool request, without a font, or
// when the sample glyph cannot be rendered.
uint16_t TextStripMeasure(DrawContext* dc, const char16_t* text, int16_t width,
                          const TextStrip* strip, uint32_t* bytes, int32_t* count);
// Appends glyphs from the resume position while the next glyph would start left of the
// limit (right-to-left: would end at or right of it). x is the strip's start relative to
// the box's left edge. 1 when it stopped at the limit or the end of the text, 0 when the
// strip is full.
uint16_t TextStripAppend(DrawContext* dc, const char16_t* text, int32_t x, int16_t sx,
                         int16_t limit, TextStrip* strip);
// Drops the glyphs that lie wholly left of the box's left edge (x relative to it).
void TextStripDrop(int32_t x, int16_t sx, TextStrip* strip);
// Right-to-left twin: drops the glyphs that lie wholly right of the box (width wide).
void TextStripDropRtl(int32_t x, int16_t sx, int16_t width, TextStrip* strip);
