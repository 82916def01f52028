// A font service with fixed metrics, bound over the port's own through the host-service
// table, so tests that measure or draw text do not change with the installed fonts.
//
// Faces: the names in Options::faces, face index = position; any other name gives a
// null handle and one log line. Every glyph's cell is advance + insets wide and the
// font's height high (height 0: 16; cells clip at 288 x 264). The advance is the
// character's own (SetAdvance), else Options::advance, else half the height (at least
// 1), plus 1 for bold (weight 2). Pixels, by Level(): none for the invisible characters;
// else the top row spells the character code (column x is ink when bit x % 16 is set),
// the bottom row of a cell three or more rows high counts levels 1, 2, ..., max, 1, ...
// from the left, and every other row is full ink (max = 2^bpp - 1).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/port/port_font.h"

namespace testsupport {

class TestFont {
 public:
  struct Options {
    std::vector<std::u16string> faces = {u"Test", u"ＭＳ ゴシック", u"ＭＳ 明朝"};
    int16_t advance = 0;  // 0: half the font's height
    int16_t bpp = 1;      // 1, 2, 4 or 8
    int16_t leftInset = 0;
    int16_t rightInset = 0;
    std::u16string invisible = u" \u3000";  // characters without ink
  };

  // Binds the services (12-17, 20-22, 24, 25, 52, 138, 139) and fills the table.
  // One at a time.
  TestFont();
  explicit TestFont(const Options& options);
  // Unbinds (the port's own services come back) and frees handles left open.
  ~TestFont();
  TestFont(const TestFont&) = delete;
  TestFont& operator=(const TestFont&) = delete;

  void SetAdvance(char16_t ch, int16_t advance);

  // The advance of a character in a font with these attributes (without insets).
  int16_t Advance(char16_t ch, const FontAttr& attr) const;
  // The cell height for these attributes.
  static int16_t CellHeight(const FontAttr& attr);
  // The level of pixel (x, y) of a character's width x height cell.
  uint8_t Level(char16_t ch, int32_t x, int32_t y, int32_t width, int32_t height) const;

  const Options& options() const { return options_; }
  // Calls seen, and handles open now (a handle used after closing fails the test).
  int opens() const { return opens_; }
  int closes() const { return closes_; }
  int renders() const { return renders_; }
  int measures() const { return measures_; }
  size_t openHandles() const { return handles_.size(); }

 private:
  static TestFont* Active();
  static uint32_t ServeInit();
  static FontHandle* ServeOpen(const char16_t* name);
  static uint32_t ServeSetSize(FontHandle* font, uint16_t width, uint16_t height);
  static uint32_t ServeGetSize(FontHandle* font, uint16_t* width, uint16_t* height);
  static uint32_t ServeSetAttr(FontHandle* font, const FontAttr* attr);
  static uint32_t ServeGetAttr(FontHandle* font, FontAttr* attr);
  static uint32_t ServeRender(FontHandle* font, GlyphRecord* glyph);
  static uint32_t ServeMeasure(FontHandle* font, GlyphRecord* glyph);
  static void ServeClose(FontHandle* font);
  static void ServeTerm();
  static uint16_t ServeFaceCount();
  static uint32_t ServeFaceName(uint16_t position, const FontFaceEntry** entry);
  static int32_t ServeHeight(FontHandle* font);
  static int32_t ServeBaseWidth(FontHandle* font);

  bool Known(const FontHandle* font) const;
  // Fills the record's cell; renders into the buffer when bitmap is true.
  uint32_t Glyph(FontHandle* font, GlyphRecord* glyph, bool bitmap);

  Options options_;
  std::map<char16_t, int16_t> advances_;
  std::vector<FontFaceEntry> entries_;
  std::set<FontHandle*> handles_;
  std::vector<uint8_t> buffer_;
  int opens_ = 0;
  int closes_ = 0;
  int renders_ = 0;
  int measures_ = 0;
};

}  // namespace testsupport
