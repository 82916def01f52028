/*
 * Serves the engine's font calls from the desktop font library. At start-up it lists the
 * platform's faces into an ordered table with indexes that never repeat, and hands out handles
 * that carry a face index and attributes. Each render or measure call handles one UTF-16 unit and
 * writes into one shared buffer. Both look in a glyph cache first, keyed by the values that pick
 * the platform font; on a miss, SelectFont reopens the platform font only when those values
 * changed since the last call. The glyph calls refuse until PortFontInit succeeds, and
 * PortFontTerm empties the cache, current font, buffer and face list.
 */
#include "engine/port/port_font.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_gate.h"
#include "desktop/fonts.h"
#include "engine/port/port_display.h"
#include "engine/port/port_glyph_cache.h"

namespace {

// Names are matched against the cut name in entry, so families that share their first
// FONT_FACE_NAME_MAX units become one face, opened by the first family's full name.
struct Face {
  FontFaceEntry entry;
  std::u16string family;  // the whole name, for opening (the entry keeps 32 units)
};

// The platform font in use and the values it was made for.
struct Current {
  desktop::Font* font = nullptr;
  uint16_t faceIndex = FONT_FACE_NONE;
  // A handle from PortFontOpen never carries FONT_FACE_NONE, so its first SelectFont after a reset
  // always opens a font.
  uint16_t width = 0xFFFF;
  uint16_t height = 0xFFFF;
  bool italic = false;
  uint16_t weight = 0;
};

// The size a new handle gets, and the height opened when the attribute height is 0.
constexpr uint16_t kOpenSize = 16;
// The faces PortFontInit moves to the front of the list.
const char16_t kGothic[] = u"ＭＳ ゴシック";
const char16_t kMincho[] = u"ＭＳ 明朝";

bool s_started = false;
std::vector<Face> s_faces;
// Face indexes run on from program start, over restarts of the service.
uint16_t s_nextFaceIndex = 0;
// Every rendered record points into this one buffer, so each rendering overwrites the bitmap the
// previous record showed.
std::unique_ptr<uint8_t[]> s_glyphBuffer;
Current s_current;
FontGlyphCacheStats s_cacheCounts;  // the hit and miss counts

// A UTF-16 name for a log line.
std::string ForLog(const char16_t* text, size_t maxUnits = 64) {
  std::string out;
  for (size_t i = 0; text[i] != 0 && i < maxUnits; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.push_back('?');
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string EntryName(const std::u16string& name) {
  return name.substr(0, FONT_FACE_NAME_MAX);
}

std::vector<Face>::iterator FindName(const std::u16string& name) {
  return std::find_if(s_faces.begin(), s_faces.end(),
                      [&name](const Face& face) { return name == face.entry.name; });
}

void MoveToFront(std::vector<Face>::iterator it) {
  // Rotating [begin, it+1) puts *it first and shifts the faces before it back one; indexes stay,
  // since each entry keeps its own.
  std::rotate(s_faces.begin(), it, it + 1);
}

// Applies the enumeration rules to one reported font.
void AddReported(const desktop::FontListEntry& font) {
  // Vertical-writing variants are never listed.
  if ((!font.fullName.empty() && font.fullName[0] == u'@') ||
      (!font.family.empty() && font.family[0] == u'@') || font.family.empty()) {
    // An empty family is skipped too, since nothing could be opened by it.
    return;
  }
  const std::u16string name = EntryName(font.family);
  auto it = FindName(name);
  // A family reported again is not added twice; it moves to the front instead.
  if (it != s_faces.end()) {
    MoveToFront(it);
    return;
  }
  Face face;
  // The counter is not reset by Release, so a face gets a new index on each start, and a handle
  // opened before PortFontTerm matches no face afterwards.
  face.entry.faceIndex = s_nextFaceIndex++;
  std::copy(name.begin(), name.end(), face.entry.name);
  face.family = font.family;
  s_faces.push_back(std::move(face));
}

uint16_t PlatformWeight(uint16_t weight) {
  // Worked values: 0 gives thin, 2 gives bold, and 1, 3 or 700 give normal.
  switch (weight) {
    case 0:
      return desktop::FONT_WEIGHT_THIN;
    case 2:
      return desktop::FONT_WEIGHT_BOLD;
    default:
      return desktop::FONT_WEIGHT_NORMAL;
  }
}

// Resetting to the start values makes the next SelectFont open a font whatever the handle holds.
void DropCurrent() {
  desktop::FontClose(s_current.font);
  s_current = Current{};
}

// Makes the platform font for the handle current when it differs from the one in use.
// Null (logged once for the change) when the face cannot be opened.
desktop::Font* SelectFont(const FontHandle* font, const char* caller) {
  const FontAttr& attr = *font->attr;
  const uint16_t weight = PlatformWeight(attr.weight);
  const bool italic = attr.italic != 0;
  // The mapped weight is compared, so attribute weights 1 and 5 share one platform font.
  if (font->faceIndex == s_current.faceIndex && attr.width == s_current.width &&
      attr.height == s_current.height && italic == s_current.italic &&
      weight == s_current.weight) {
    return s_current.font;
  }
  // The new values are recorded before the lookup and open, so a face that is missing or won't
  // open is remembered: later calls with the same values return null at once, without logging
  // again.
  DropCurrent();
  s_current.faceIndex = font->faceIndex;
  s_current.width = attr.width;
  s_current.height = attr.height;
  s_current.italic = italic;
  s_current.weight = weight;
  auto it = std::find_if(s_faces.begin(), s_faces.end(), [font](const Face& face) {
    return face.entry.faceIndex == font->faceIndex;
  });
  if (it == s_faces.end()) {
    LOG_ERROR("PORT", "%s: face index %u is not in the face list", caller, font->faceIndex);
    return nullptr;
  }
  // A height of 0 asks for the default height, as a platform font does.
  const uint16_t height = attr.height != 0 ? attr.height : kOpenSize;
  s_current.font = desktop::FontOpen(it->family, height, weight, italic);
  if (s_current.font == nullptr) {
    LOG_ERROR("PORT", "%s: cannot open \"%s\" at height %u, weight %u, italic %d", caller,
              ForLog(it->entry.name).c_str(), height, weight, italic ? 1 : 0);
  }
  return s_current.font;
}

// Common start of the glyph services: checks, next position. The record's cell is
// emptied so a failure leaves nothing to draw.
bool BeginGlyph(FontHandle* font, GlyphRecord* glyph, int16_t bpp, const char* caller) {
  // A null handle fails silently; the other bad inputs are logged.
  if (font == nullptr) {
    return false;
  }
  if (glyph == nullptr || glyph->current == nullptr || font->attr == nullptr || !s_started) {
    LOG_ERROR("PORT", "%s: glyph=%p current=%p attr=%p started=%d", caller,
              static_cast<void*>(glyph),
              static_cast<const void*>(glyph != nullptr ? glyph->current : nullptr),
              static_cast<void*>(font->attr), s_started ? 1 : 0);
    return false;
  }
  // One unit per glyph: a surrogate pair is taken as two characters.
  glyph->next = glyph->current + 1;
  glyph->cellWidth = 0;
  glyph->cellHeight = 0;
  glyph->bpp = bpp;
  // Measuring (bpp 0) gets no bitmap pointer.
  glyph->bitmap = bpp != 0 ? s_glyphBuffer.get() : nullptr;
  glyph->leftInset = 0;
  glyph->rightInset = 0;
  return true;
}

// The handle's glyph of the record's character in the cache: the values the platform
// font is chosen by (SelectFont), not the handle, so handles alike share glyphs.
GlyphCacheKey CacheKey(const FontHandle* font, const GlyphRecord* glyph) {
  const FontAttr& attr = *font->attr;
  GlyphCacheKey key;
  key.faceIndex = font->faceIndex;
  key.width = attr.width;
  // The attribute height is keyed as given, before SelectFont turns 0 into kOpenSize, so heights 0
  // and 16 are cached apart though they open the same font.
  key.height = attr.height;
  key.weight = PlatformWeight(attr.weight);
  key.italic = attr.italic != 0 ? 1 : 0;
  key.character = *glyph->current;
  return key;
}

// A limit of 0 skips both lookups and stores, and the hit and miss counts stay unchanged.
bool CacheOn() { return PortGlyphCacheLimit() > 0; }

// The bound the shell's configuration asks for; the default without one.
size_t ConfiguredCacheLimit() {
  const PortShellHooks* hooks = PortGetShellHooks();
  const ScreenConfig* config =
      (hooks != nullptr && hooks->screenConfig != nullptr) ? hooks->screenConfig() : nullptr;
  if (config == nullptr || config->glyphCacheKiB < 0) {
    return FONT_GLYPH_CACHE_DEFAULT_BYTES;
  }
  // For example 512 KiB gives a limit of 524288 bytes.
  return static_cast<size_t>(config->glyphCacheKiB) * 1024;
}

// Measures "A" with the handle: its cell height, or its cell width less both insets; 0 when
// measuring fails.
int32_t MeasureA(FontHandle* font, bool width) {
  static const char16_t kA[] = u"A";
  GlyphRecord glyph;
  glyph.current = kA;
  if (PortFontMeasureGlyph(font, &glyph) == 0) {
    return 0;
  }
  return width ? glyph.cellWidth - glyph.leftInset - glyph.rightInset : glyph.cellHeight;
}

// Leaves the state before a start; it also runs when nothing started, as PortFontInit calls it
// first.
void Release() {
  PortGlyphCacheClear();
  DropCurrent();
  s_glyphBuffer.reset();
  s_faces.clear();
  desktop::FontsTerm();
  s_started = false;
}

}  // namespace

uint32_t PortFontInit() {
  // A second start begins from an empty list, an empty cache and no current font.
  Release();
  if (!desktop::FontsInit()) {
    LOG_ERROR("PORT", "PortFontInit: the font libraries cannot start");
    return 0;
  }
  for (const desktop::FontListEntry& font : desktop::FontList()) {
    AddReported(font);
  }
  // The project's faces first: Gothic, then Mincho.
  for (const char16_t* name : {kMincho, kGothic}) {
    auto it = FindName(name);
    if (it != s_faces.end()) {
      MoveToFront(it);
    }
  }
  // The trailing () zeroes the buffer.
  s_glyphBuffer.reset(new (std::nothrow) uint8_t[FONT_GLYPH_BUFFER_BYTES]());
  if (s_glyphBuffer == nullptr) {
    LOG_ERROR("PORT", "PortFontInit: glyph buffer of %zu bytes", FONT_GLYPH_BUFFER_BYTES);
    Release();
    return 0;
  }
  s_started = true;
  PortGlyphCacheSetLimit(ConfiguredCacheLimit());
  // A client restarts the engine with each session it tries: the same fonts are said once.
  static LogStateGate said;
  if (said.Admit(std::to_string(s_faces.size()) + " " + std::to_string(PortGlyphCacheLimit()))) {
    LOG_INFO("PORT", "PortFontInit: %zu faces, glyph cache of %zu bytes", s_faces.size(),
             PortGlyphCacheLimit());
  }
  return 1;
}

FontHandle* PortFontOpen(const char16_t* name) {
  if (name == nullptr) {
    LOG_ERROR("PORT", "PortFontOpen: name=null");
    return nullptr;
  }
  const std::u16string wanted(name);
  // A name longer than the entries hold can't match one fully, so it is refused without a search.
  auto it = wanted.size() <= FONT_FACE_NAME_MAX ? FindName(wanted) : s_faces.end();
  if (it == s_faces.end()) {
    LOG_ERROR("PORT", "PortFontOpen: face \"%s\" is not in the face list", ForLog(name).c_str());
    return nullptr;
  }
  // FONT_FACE_NONE marks "no font" in the current-font record, so a face with that index is never
  // handed out.
  if (it->entry.faceIndex == FONT_FACE_NONE) {
    LOG_ERROR("PORT", "PortFontOpen: face \"%s\" has index 0x%04X", ForLog(name).c_str(),
              FONT_FACE_NONE);
    return nullptr;
  }
  auto* handle = new (std::nothrow) FontHandle;
  auto* attr = new (std::nothrow) FontAttr;
  if (handle == nullptr || attr == nullptr) {
    LOG_ERROR("PORT", "PortFontOpen: out of memory (handle=%p attr=%p)",
              static_cast<void*>(handle), static_cast<void*>(attr));
    delete handle;
    delete attr;
    return nullptr;
  }
  handle->faceIndex = it->entry.faceIndex;
  handle->kind = 0;
  // A new handle asks for 16 by 16 at scale 1 until the caller changes it.
  attr->width = kOpenSize;
  attr->height = kOpenSize;
  attr->scaleX = 1;
  attr->scaleY = 1;
  handle->attr = attr;
  return handle;
}

uint32_t PortFontSetSize(FontHandle* font, uint16_t width, uint16_t height) {
  if (font == nullptr || font->attr == nullptr) {
    return 0;
  }
  // No range check: a height of 0 is stored and later opens at kOpenSize.
  font->attr->width = width;
  font->attr->height = height;
  return 1;
}

uint32_t PortFontGetSize(FontHandle* font, uint16_t* width, uint16_t* height) {
  if (font == nullptr || font->attr == nullptr) {
    return 0;
  }
  if (width == nullptr || height == nullptr) {
    LOG_ERROR("PORT", "PortFontGetSize: width=%p height=%p", static_cast<void*>(width),
              static_cast<void*>(height));
    return 0;
  }
  *width = font->attr->width;
  *height = font->attr->height;
  return 1;
}

uint32_t PortFontSetAttr(FontHandle* font, const FontAttr* attr) {
  if (font == nullptr || font->attr == nullptr) {
    return 0;
  }
  if (attr == nullptr) {
    LOG_ERROR("PORT", "PortFontSetAttr: attr=null");
    return 0;
  }
  *font->attr = *attr;
  return 1;
}

uint32_t PortFontGetAttr(FontHandle* font, FontAttr* attr) {
  if (font == nullptr || font->attr == nullptr) {
    return 0;
  }
  if (attr == nullptr) {
    LOG_ERROR("PORT", "PortFontGetAttr: attr=null");
    return 0;
  }
  *attr = *font->attr;
  return 1;
}

uint32_t PortFontRenderGlyph(FontHandle* font, GlyphRecord* glyph) {
  if (!BeginGlyph(font, glyph, 1, "PortFontRenderGlyph")) {
    return 0;
  }
  const bool cached = CacheOn();
  GlyphCacheKey key;
  if (cached) {
    key = CacheKey(font, glyph);
    const GlyphCacheEntry* entry = PortGlyphCacheFind(key);
    // An entry stored by measuring has no bitmap and counts as a miss here; the rendering below
    // then stores over it.
    if (entry != nullptr && entry->rendered) {
      // Into the service's own buffer: the record's bitmap stays valid until the next
      // rendering, whatever the cache does meanwhile.
      std::memcpy(s_glyphBuffer.get(), entry->bitmap, entry->bitmapBytes);
      glyph->cellWidth = entry->cellWidth;
      glyph->cellHeight = entry->cellHeight;
      ++s_cacheCounts.renderHits;
      return 1;
    }
    ++s_cacheCounts.renderMisses;
  }
  desktop::Font* platform = SelectFont(font, "PortFontRenderGlyph");
  if (platform == nullptr) {
    return 0;
  }
  desktop::FontGlyph cell;
  // One bit per pixel, clipped to the largest cell, the same bounds measuring uses.
  if (!desktop::FontRender(platform, *glyph->current, 1, s_glyphBuffer.get(),
                           FONT_GLYPH_BUFFER_BYTES, FONT_GLYPH_MAX_WIDTH, FONT_GLYPH_MAX_HEIGHT,
                           &cell)) {
    // On failure the record keeps the empty cell BeginGlyph set, and nothing is cached.
    return 0;
  }
  glyph->cellWidth = static_cast<int16_t>(cell.cellWidth);
  glyph->cellHeight = static_cast<int16_t>(cell.cellHeight);
  if (cached) {
    // Only the rows the cell uses are stored, not the whole buffer.
    const size_t bytes =
        desktop::FontRowBytes(cell.cellWidth, 1) * static_cast<size_t>(cell.cellHeight);
    PortGlyphCacheStore(key, glyph->cellWidth, glyph->cellHeight, s_glyphBuffer.get(), bytes);
  }
  return 1;
}

uint32_t PortFontMeasureGlyph(FontHandle* font, GlyphRecord* glyph) {
  if (!BeginGlyph(font, glyph, 0, "PortFontMeasureGlyph")) {
    return 0;
  }
  // A rendered or measured glyph of the cache has the cell measuring gives.
  const bool cached = CacheOn();
  GlyphCacheKey key;
  if (cached) {
    key = CacheKey(font, glyph);
    // Any entry answers, rendered or only measured, since both hold the cell.
    if (const GlyphCacheEntry* entry = PortGlyphCacheFind(key)) {
      glyph->cellWidth = entry->cellWidth;
      glyph->cellHeight = entry->cellHeight;
      ++s_cacheCounts.measureHits;
      return 1;
    }
    ++s_cacheCounts.measureMisses;
  }
  desktop::Font* platform = SelectFont(font, "PortFontMeasureGlyph");
  if (platform == nullptr) {
    return 0;
  }
  // Clipped as rendering clips, so measured and drawn text agree.
  desktop::FontGlyph cell;
  if (!desktop::FontMeasure(platform, *glyph->current, FONT_GLYPH_MAX_WIDTH,
                            FONT_GLYPH_MAX_HEIGHT, &cell)) {
    return 0;
  }
  glyph->cellWidth = static_cast<int16_t>(cell.cellWidth);
  glyph->cellHeight = static_cast<int16_t>(cell.cellHeight);
  if (cached) {
    // Stored without a bitmap, so rendering still treats this entry as a miss.
    PortGlyphCacheStore(key, glyph->cellWidth, glyph->cellHeight, nullptr, 0);
  }
  return 1;
}

void PortFontClose(FontHandle* font) {
  if (font == nullptr) {
    return;
  }
  // Each handle owns its attribute block, freed with it.
  delete font->attr;
  delete font;
}

void PortFontTerm() { Release(); }

uint16_t PortFontFaceCount() {
  // Capped so that every position below the count fits the 16-bit position argument.
  return static_cast<uint16_t>(std::min<size_t>(s_faces.size(), 0xFFFF));
}

uint32_t PortFontFaceName(uint16_t position, const FontFaceEntry** entry) {
  if (position >= PortFontFaceCount()) {
    return 0;
  }
  if (entry == nullptr) {
    LOG_ERROR("PORT", "PortFontFaceName: entry=null");
    return 0;
  }
  *entry = &s_faces[position].entry;
  return 1;
}

int32_t PortFontHeight(FontHandle* font) { return MeasureA(font, false); }

int32_t PortFontBaseWidth(FontHandle* font) { return MeasureA(font, true); }

void PortFontSetGlyphCacheLimit(size_t bytes) { PortGlyphCacheSetLimit(bytes); }

// The hit and miss counts are kept here and are not reset by Release; the other figures come from
// the cache.
FontGlyphCacheStats PortFontGlyphCacheStats() {
  FontGlyphCacheStats stats = PortGlyphCacheStats();
  stats.renderHits = s_cacheCounts.renderHits;
  stats.renderMisses = s_cacheCounts.renderMisses;
  stats.measureHits = s_cacheCounts.measureHits;
  stats.measureMisses = s_cacheCounts.measureMisses;
  return stats;
}
