// Installed fonts: the list of faces (fontconfig) and one character at a time rendered
// or measured (FreeType). The only place that knows those libraries. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace desktop {

// Starts fontconfig and FreeType. False (logged) when either cannot start. Starting
// again while started is allowed and does nothing.
bool FontsInit();
// Closes every open face and releases FreeType and this layer's fontconfig
// configuration.
void FontsTerm();
bool FontsAreInitialised();

// One installed font as the list reports it.
struct FontListEntry {
  std::u16string family;    // the family name opened with FontOpen
  std::u16string fullName;  // the face's full name (vertical-writing faces begin with '@')
};

// Every installed outline font, one entry per font file and style, ordered by family,
// then full name, then file; then one entry for each alias whose target family is
// installed, in the alias table's order (family and full name are the alias).
std::vector<FontListEntry> FontList();

// For the window toolkit's own texts (menus, dialogs), drawn with one face and no
// fallback: the family of an installed font that has every character of the UTF-8 text,
// as fontconfig's default configuration (the toolkit's) matches it for "sans-serif".
// "" when sans-serif's own match has them all, or when no font has them all. Works
// without FontsInit.
std::string FontFamilyCovering(const std::string& utf8);

// The face names the project uses mapped to installed families.
struct FontAlias {
  const char16_t* name = nullptr;  // as the project names it
  const char* family = nullptr;    // installed family (fontconfig's name, UTF-8)
};
const std::vector<FontAlias>& FontAliases();

// Weights on the 100..900 scale.
constexpr uint16_t FONT_WEIGHT_THIN = 100;
constexpr uint16_t FONT_WEIGHT_NORMAL = 400;
constexpr uint16_t FONT_WEIGHT_BOLD = 700;

struct Font;  // an open face at one cell height, weight and slant

struct FontInfo {
  int32_t cellHeight = 0;  // the requested height
  int32_t ascent = 0;      // baseline, counted from the cell's top row
  int32_t descent = 0;     // cellHeight - ascent
  bool syntheticBold = false;    // the face has no bold: the outline is emboldened
  bool syntheticItalic = false;  // the face has no italic: the outline is slanted
  std::string file;              // the font file chosen
};

// Opens a family (installed, or an alias) with a cell height in pixels (> 0), a weight
// and a slant. Null (logged) for an unknown family or a face that cannot be loaded.
// A face whose family lacks the weight or slant gets them synthesised.
Font* FontOpen(const std::u16string& family, uint16_t cellHeight, uint16_t weight, bool italic);
void FontClose(Font* font);
FontInfo FontGetInfo(const Font* font);

// One character's cell. The cell is the advance wide and the cell height high, with
// the baseline at the ascent; ink outside the cell is cut off.
struct FontGlyph {
  int32_t advance = 0;     // the character's advance in pixels
  int32_t cellWidth = 0;   // advance, clipped to the caller's maximum width
  int32_t cellHeight = 0;  // cell height, clipped to the caller's maximum height
  int32_t bpp = 0;         // bits per pixel of the bitmap; 0 after measuring
  bool ink = false;        // some pixel is not 0 (rendering only)
};

// Measures a character without a bitmap; cell clipped to maxWidth x maxHeight.
bool FontMeasure(Font* font, char32_t ch, int32_t maxWidth, int32_t maxHeight, FontGlyph* out);

// Renders a character into buffer: bpp 1, 2, 4 or 8 bits per pixel (levels 0 for empty to
// 2^bpp - 1 for full ink), rows top to bottom of (cellWidth * bpp + 7) / 8 bytes each,
// packed from each byte's most significant bit. The cell is clipped to
// maxWidth x maxHeight; false (logged) when the clipped cell does not fit capacity.
bool FontRender(Font* font, char32_t ch, int32_t bpp, uint8_t* buffer, size_t capacity,
                int32_t maxWidth, int32_t maxHeight, FontGlyph* out);

// Row length in bytes of a rendered glyph.
constexpr size_t FontRowBytes(int32_t width, int32_t bpp) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bpp) + 7) / 8;
}

}  // namespace desktop
