// Text in the graphics library: the layout record of the text-bearing parts, fonts
// selected into a context, glyphs drawn at the current point, and the metrics and
// string steps the text layouts measure with. Everything goes through the font and
// string host services; glyph positions are the context's current point (DcMoveTo,
// gfx_dc.h; DrawContext::current, logical coordinates).
#pragma once

#include <cstdint>

#include "engine/port/port_font.h"
#include "engine/port/port_types.h"

struct DrawContext;
struct FontRecord;
struct Surface;

// ---- layout record ---------------------------------------------------------------

enum : uint8_t {
  TEXT_ALIGN_START = 0,  // left for left-to-right fonts, right for right-to-left ones
  TEXT_ALIGN_CENTER = 1,
  TEXT_ALIGN_END = 2,
};

enum : uint8_t {
  TEXT_VALIGN_TOP = 0,
  TEXT_VALIGN_MIDDLE = 1,
  TEXT_VALIGN_BOTTOM = 2,
};

// Carried inside the records of the text-bearing parts. Colours are 0x00RRGGBB.
struct TextLayout {
  uint32_t textColor = 0;             // pen colour of the glyphs
  uint32_t surfaceTextColor = 0;      // the context's text colour for the call
  uint32_t surfaceTextBackColor = 0;  // the context's text background colour for the call
  uint8_t horizontalAlign = TEXT_ALIGN_START;  // other values act as start
  uint8_t verticalAlign = TEXT_VALIGN_TOP;     // other values act as top
  int16_t leftMargin = 0;
  int16_t rightMargin = 0;
  int16_t topMargin = 0;
  int16_t bottomMargin = 0;
};

// Text flags bit 1 (DcSetTextFlags): glyph cells keep their background.
constexpr uint16_t TEXT_FLAG_KEEP_BACKGROUND = 0x2;

// Mark-map byte bit set by glyph drawing on a work surface.
constexpr uint8_t MARK_GLYPH = 0x80;

// ---- fonts and text colours ------------------------------------------------------

// Host service 13; null when the host provides none or the face is unknown.
FontHandle* TextFontOpen(const char16_t* faceName);
// Host service 16; 0 when the host provides none.
uint32_t TextFontSetAttr(FontHandle* font, const FontAttr* attr);
// Stores the handle as the context's font (null: no font). 1, or 0 for a null context.
uint16_t DcSetFontHandle(DrawContext* dc, FontHandle* font);
// Opens the record's face with its size, scales, weight, style, direction and spacing
// and makes it the context's font. The handle, or null (the context then has no font).
// The previous handle is not closed; the caller closes what it gets (TextFontClose).
FontHandle* DcOpenFont(DrawContext* dc, const FontRecord* record);
// DcOpenFont with FontDataGet(id) of the current locale; null for an unknown id.
FontHandle* DcSelectFont(DrawContext* dc, uint16_t fontId);
// The colours handed to surfaces that draw glyphs or strings themselves; converted to
// native form in direct-colour mode with valid masks.
void DcSetTextColor(DrawContext* dc, uint32_t colour);
void DcSetTextBackColor(DrawContext* dc, uint32_t colour);

// ---- glyph drawing ---------------------------------------------------------------
// A glyph is a record filled by host service 20. Nothing happens without a font in the
// context or for a cell of width or height below 1; otherwise the current point moves by
// the advance (cell width - both insets) even when the clip hides the glyph. Pen, fill
// colours and pattern are left as they were.

// Cell from the current point rightwards; the point moves right.
void GlyphDraw(DrawContext* dc, const GlyphRecord* glyph);
// Cell ends at the current point; the point moves left. The bitmap is not mirrored.
void GlyphDrawRtl(DrawContext* dc, const GlyphRecord* glyph);
// Each bitmap pixel becomes an sx x sy block (0 counts as 1); the point moves by
// advance x sx.
void GlyphDrawScaled(DrawContext* dc, const GlyphRecord* glyph, uint16_t sx, uint16_t sy);
void GlyphDrawScaledRtl(DrawContext* dc, const GlyphRecord* glyph, uint16_t sx, uint16_t sy);
// Puts the bitmap window (sourceX, sourceY, width, height) at device (x, y) pixel by
// pixel, levels blended through the surface. The window is cut to the bitmap.
void GlyphBlit(DrawContext* dc, const GlyphRecord* glyph, int16_t sourceX, int16_t width,
               int16_t sourceY, int16_t height, int16_t deviceX, int16_t deviceY);

// Mark map of a work surface (id 0xFFFF); points outside the map are ignored (Get: 0).
void MarkMapSet(DrawContext* dc, Surface* s, int16_t x, int16_t y, uint8_t value);
uint8_t MarkMapGet(DrawContext* dc, Surface* s, int16_t x, int16_t y);
// Level 0: 0; 1: a third of the coverage; 2: two thirds (bit 7 set); others unchanged.
void MarkMapScale(DrawContext* dc, Surface* s, int16_t x, int16_t y, uint8_t level);

// ---- metrics and character navigation --------------------------------------------
// Measurements are of the context's font, without its scales and spacing.

// Cell height of the character (host service 52); 0 without a font or on failure.
int16_t TextCharHeight(DrawContext* dc, char16_t ch);
// Cell width - both insets (host service 52); 0 without a font or on failure.
int16_t TextCharAdvance(DrawContext* dc, char16_t ch);
// Host service 138 (cell height of A); 0 for a null context or without the service.
int16_t TextFontHeight(DrawContext* dc);
// Host service 139 (advance of A); 0 for a null context or without the service.
int16_t TextFontBaseWidth(DrawContext* dc);
// The string steps answer what the host's string services answer (the port's are in
// engine/port/port_misc.h); without a service, 0 or null and one log line.
// UTF-16 units before the terminating 0 (host service 36); 0 for null.
int32_t TextLength(DrawContext* dc, const char16_t* text);
// Host service 37: one unit back; null for the first position or an empty string.
const char16_t* TextPrevChar(DrawContext* dc, const char16_t* text, const char16_t* position);
// Host service 38: one unit on; the terminating 0 after the last character.
const char16_t* TextNextChar(DrawContext* dc, const char16_t* text, const char16_t* position);
// Width of the text drawn on one line, spacing between characters included.
int32_t TextWidth(DrawContext* dc, const char16_t* text);
// Multi-line extent: (height << 16) | width, 16 bits each.
uint32_t TextExtent(DrawContext* dc, const char16_t* text);

namespace gfx {

// Logical <-> device for the current point, as every text operation maps it: the
// scaled mapping when the context scales, else the origin.
Point TextPointToDevice(const DrawContext* dc, Point p);
Point TextPointToLogical(const DrawContext* dc, Point p);

// A pen in device coordinates, wider than the context's 16-bit current point, so that
// a long line drawn or scrolled far does not wrap around into the box.
struct TextPen {
  int64_t x = 0;
  int64_t y = 0;
};
// The pen at logical (x, y); outside the 16-bit plane only the origin applies.
TextPen TextPenAt(const DrawContext* dc, int64_t x, int64_t y);
// The pen back in logical coordinates, saturated to 16 bits.
Point TextPenToLogical(const DrawContext* dc, const TextPen& pen);

// The font's enlargement and spacing as the layouts apply them: scales of 0 count as
// 1; a font kind other than 0 (or no font) gives 1, 1 and spacing 0.
struct TextScale {
  uint16_t sx = 1;
  uint16_t sy = 1;
  int16_t spacing = 0;
};
TextScale TextFontScale(const DrawContext* dc);

// Line height of the layouts: TextFontHeight when service 138 is bound, else the
// cell height of A. 0: no usable font.
int16_t TextLineHeight(DrawContext* dc);

// Host service 52 / 20 for the character at position with the context's font: the
// record's current is set to position and the service's answer returned (0 without a
// font, a service or a position). The record's bitmap is valid until the next render.
uint32_t TextGlyphMeasure(DrawContext* dc, const char16_t* position, GlyphRecord* glyph);
uint32_t TextGlyphRender(DrawContext* dc, const char16_t* position, GlyphRecord* glyph);

// Where a line of the given width starts in a box bw wide for a horizontal alignment.
int64_t TextAlignOffset(uint8_t align, int64_t bw, int64_t width);

// True when the cell (inclusive, device coordinates) meets the context's clip.
bool TextCellMeetsClip(const DrawContext* dc, int64_t left, int64_t top, int64_t right,
                       int64_t bottom);

}  // namespace gfx
