/*
 * Implements TestFont. The constructor stores one static Serve function per service id in kIds as
 * a host binding and then rebinds the port's services, while s_active lets those static callbacks
 * reach the live instance. Each handle is a heap FontHandle with its own FontAttr, kept in a set;
 * every service checks membership before touching one, and the destructor unbinds and frees the
 * handles still open. Rendering and measuring both go through Glyph, which sets the cell size and,
 * for rendering, packs Level() values into one buffer that the next render reuses.
 */
#include "tests/support/test_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/log.h"
#include "engine/port/port_services.h"

namespace testsupport {

namespace {

TestFont* s_active = nullptr;

template <typename F>
PortServiceFn Svc(F fn) {
  // Each Serve function has its own signature; the cast only lets them share the table's pointer
  // type, so each id must be paired with the function whose signature it expects.
  return reinterpret_cast<PortServiceFn>(fn);
}

// The order here must match fns in the constructor index by index, since the two are paired by
// position.
constexpr uint32_t kIds[] = {SVC_FONT_INIT,       SVC_FONT_OPEN,      SVC_FONT_SET_SIZE,
                              SVC_FONT_GET_SIZE,   SVC_FONT_SET_ATTR,  SVC_FONT_GET_ATTR,
                              SVC_FONT_GLYPH,      SVC_FONT_CLOSE,     SVC_FONT_TERM,
                              SVC_FONT_FACE_COUNT, SVC_FONT_FACE_NAME, SVC_FONT_METRICS,
                              SVC_FONT_HEIGHT,     SVC_FONT_BASE_WIDTH};

}  // namespace

TestFont::TestFont() : TestFont(Options{}) {}

TestFont::TestFont(const Options& options) : options_(options) {
  // EXPECT rather than ASSERT: a second instance fails the test but still replaces the first as
  // the active one.
  EXPECT_EQ(s_active, nullptr) << "one TestFont at a time";
  EXPECT_TRUE(options_.bpp == 1 || options_.bpp == 2 || options_.bpp == 4 || options_.bpp == 8)
      << options_.bpp;
  s_active = this;
  for (size_t i = 0; i < options_.faces.size(); ++i) {
    FontFaceEntry entry;
    entry.faceIndex = static_cast<uint16_t>(i);
    const std::u16string& name = options_.faces[i];
    // A name longer than FONT_FACE_NAME_MAX units is cut to that length.
    std::copy_n(name.begin(), std::min(name.size(), FONT_FACE_NAME_MAX), entry.name);
    entries_.push_back(entry);
  }
  // Holds the largest cell at 8 bpp, one byte a pixel; lower depths use less of it.
  buffer_.assign(static_cast<size_t>(FONT_GLYPH_MAX_WIDTH) * FONT_GLYPH_MAX_HEIGHT, 0);
  const PortServiceFn fns[] = {Svc(&ServeInit),     Svc(&ServeOpen),      Svc(&ServeSetSize),
                               Svc(&ServeGetSize),  Svc(&ServeSetAttr),   Svc(&ServeGetAttr),
                               Svc(&ServeRender),   Svc(&ServeClose),     Svc(&ServeTerm),
                               Svc(&ServeFaceCount), Svc(&ServeFaceName), Svc(&ServeMeasure),
                               Svc(&ServeHeight),   Svc(&ServeBaseWidth)};
  for (size_t i = 0; i < std::size(kIds); ++i) {
    EXPECT_TRUE(PortServiceSetHostBinding(kIds[i], fns[i]));
  }
  // Rebinding happens only after every binding is set, so the port takes the whole table at once.
  PortBindServices();
}

TestFont::~TestFont() {
  for (uint32_t id : kIds) {
    // Unbound before the handles are freed, so the test services are detached before any handle
    // goes away.
    PortServiceSetHostBinding(id, nullptr);
  }
  for (FontHandle* handle : handles_) {
    delete handle->attr;
    delete handle;
  }
  s_active = nullptr;
}

void TestFont::SetAdvance(char16_t ch, int16_t advance) { advances_[ch] = advance; }

int16_t TestFont::CellHeight(const FontAttr& attr) {
  // Height 0 stands for 16; anything above FONT_GLYPH_MAX_HEIGHT is clipped to it.
  const int32_t height = attr.height != 0 ? attr.height : 16;
  return static_cast<int16_t>(std::min(height, FONT_GLYPH_MAX_HEIGHT));
}

int16_t TestFont::Advance(char16_t ch, const FontAttr& attr) const {
  int32_t advance = 0;
  auto it = advances_.find(ch);
  if (it != advances_.end()) {
    advance = it->second;
  } else if (options_.advance != 0) {
    advance = options_.advance;
  } else {
    // Height 16 gives 8; height 1 gives max(1, 0) = 1.
    advance = std::max(1, (attr.height != 0 ? attr.height : 16) / 2);
  }
  // Bold adds one whatever the advance came from, including SetAdvance.
  if (attr.weight == 2) {
    ++advance;
  }
  return static_cast<int16_t>(advance);
}

uint8_t TestFont::Level(char16_t ch, int32_t x, int32_t y, int32_t /*width*/,
                        int32_t height) const {
  if (options_.invisible.find(ch) != std::u16string::npos) {
    return 0;
  }
  const int32_t max = (1 << options_.bpp) - 1;
  if (y == 0) {
    // Column x shows bit x % 16 of the code: for 'A' (0x41), columns 0 and 6 are inked, and again
    // 16 and 22.
    return ((ch >> (x % 16)) & 1) != 0 ? static_cast<uint8_t>(max) : 0;
  }
  if (y == height - 1 && height >= 3) {
    // With bpp 2 (max 3), columns 0 to 4 get 1, 2, 3, 1, 2; with bpp 1 every pixel is 1.
    return static_cast<uint8_t>(1 + x % max);
  }
  return static_cast<uint8_t>(max);
}

TestFont* TestFont::Active() {
  EXPECT_NE(s_active, nullptr) << "a font service call without a TestFont";
  return s_active;
}

bool TestFont::Known(const FontHandle* font) const {
  if (font == nullptr) {
    return false;
  }
  // The set's key type is the non-const pointer, so the lookup needs the cast; it changes nothing.
  // A non-null handle that is not open adds a failure but lets the test continue.
  if (handles_.count(const_cast<FontHandle*>(font)) == 0) {
    ADD_FAILURE() << "font handle " << font << " is not open";
    return false;
  }
  return true;
}

uint32_t TestFont::Glyph(FontHandle* font, GlyphRecord* glyph, bool bitmap) {
  if (!Known(font) || glyph == nullptr || glyph->current == nullptr) {
    return 0;
  }
  const char16_t ch = *glyph->current;
  const FontAttr& attr = *font->attr;
  // The cell width includes both insets and is clipped to FONT_GLYPH_MAX_WIDTH.
  const int32_t width = std::min<int32_t>(
      Advance(ch, attr) + options_.leftInset + options_.rightInset, FONT_GLYPH_MAX_WIDTH);
  const int32_t height = CellHeight(attr);
  // Each call consumes exactly one UTF-16 code unit.
  glyph->next = glyph->current + 1;
  glyph->cellWidth = static_cast<int16_t>(width);
  glyph->cellHeight = static_cast<int16_t>(height);
  glyph->leftInset = options_.leftInset;
  glyph->rightInset = options_.rightInset;
  if (!bitmap) {
    glyph->bpp = 0;
    glyph->bitmap = nullptr;
    return 1;
  }
  const int32_t bpp = options_.bpp;
  // Rows are byte-aligned: width 5 at bpp 2 is 10 bits, so 2 bytes a row.
  const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bpp) + 7) / 8;
  // Cleared because pixels are OR-ed in below.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = buffer_.data() + rowBytes * static_cast<size_t>(y);
    for (int32_t x = 0; x < width; ++x) {
      const size_t bit = static_cast<size_t>(x) * static_cast<size_t>(bpp);
      // Pixels are packed from the most significant bit: at bpp 2, x = 1 sits at bit 2, so the
      // shift is 8 - 2 - 2 = 4.
      const int shift = 8 - bpp - static_cast<int>(bit % 8);
      row[bit / 8] |= static_cast<uint8_t>(Level(ch, x, y, width, height) << shift);
    }
  }
  glyph->bpp = static_cast<int16_t>(bpp);
  // The bitmap points into buffer_ and holds only until the next render or the font's destruction.
  glyph->bitmap = buffer_.data();
  return 1;
}

uint32_t TestFont::ServeInit() { return 1; }

FontHandle* TestFont::ServeOpen(const char16_t* name) {
  TestFont* self = Active();
  if (name == nullptr) {
    return nullptr;
  }
  const std::u16string wanted(name);
  auto it = std::find(self->options_.faces.begin(), self->options_.faces.end(), wanted);
  if (it == self->options_.faces.end()) {
    LOG_ERROR("TEST", "TestFont: face of %zu units is not a test face", wanted.size());
    return nullptr;
  }
  // A new handle starts at 16 x 16 with scale 1; the other FontAttr fields keep their defaults.
  auto* handle = new FontHandle;
  handle->faceIndex = static_cast<uint16_t>(it - self->options_.faces.begin());
  handle->attr = new FontAttr;
  handle->attr->width = 16;
  handle->attr->height = 16;
  handle->attr->scaleX = 1;
  handle->attr->scaleY = 1;
  self->handles_.insert(handle);
  // Counts only the opens that succeeded.
  ++self->opens_;
  return handle;
}

uint32_t TestFont::ServeSetSize(FontHandle* font, uint16_t width, uint16_t height) {
  if (!Active()->Known(font)) return 0;
  font->attr->width = width;
  font->attr->height = height;
  return 1;
}

uint32_t TestFont::ServeGetSize(FontHandle* font, uint16_t* width, uint16_t* height) {
  if (!Active()->Known(font) || width == nullptr || height == nullptr) return 0;
  *width = font->attr->width;
  *height = font->attr->height;
  return 1;
}

uint32_t TestFont::ServeSetAttr(FontHandle* font, const FontAttr* attr) {
  if (!Active()->Known(font) || attr == nullptr) return 0;
  *font->attr = *attr;
  return 1;
}

uint32_t TestFont::ServeGetAttr(FontHandle* font, FontAttr* attr) {
  if (!Active()->Known(font) || attr == nullptr) return 0;
  *attr = *font->attr;
  return 1;
}

uint32_t TestFont::ServeRender(FontHandle* font, GlyphRecord* glyph) {
  TestFont* self = Active();
  ++self->renders_;
  return self->Glyph(font, glyph, true);
}

uint32_t TestFont::ServeMeasure(FontHandle* font, GlyphRecord* glyph) {
  TestFont* self = Active();
  ++self->measures_;
  return self->Glyph(font, glyph, false);
}

void TestFont::ServeClose(FontHandle* font) {
  TestFont* self = Active();
  if (font == nullptr || !self->Known(font)) return;
  // Erased from the set before it is freed; a null handle returns quietly.
  self->handles_.erase(font);
  ++self->closes_;
  delete font->attr;
  delete font;
}

void TestFont::ServeTerm() {}

// Counts entries_, which the constructor filled from options.faces.
uint16_t TestFont::ServeFaceCount() { return static_cast<uint16_t>(Active()->entries_.size()); }

uint32_t TestFont::ServeFaceName(uint16_t position, const FontFaceEntry** entry) {
  TestFont* self = Active();
  if (position >= self->entries_.size() || entry == nullptr) return 0;
  *entry = &self->entries_[position];
  return 1;
}

int32_t TestFont::ServeHeight(FontHandle* font) {
  if (!Active()->Known(font)) return 0;
  // The height ignores the insets, which apply only to the width.
  return CellHeight(*font->attr);
}

int32_t TestFont::ServeBaseWidth(FontHandle* font) {
  static const char16_t kA[] = u"A";
  GlyphRecord glyph;
  glyph.current = kA;
  if (Active()->Glyph(font, &glyph, false) == 0) return 0;
  // Measures 'A' and subtracts the insets again, so the result is the advance of 'A'; an unknown
  // handle gives 0.
  return glyph.cellWidth - glyph.leftInset - glyph.rightInset;
}

}  // namespace testsupport
