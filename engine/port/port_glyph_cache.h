// The font service's glyph cache: cells of measured characters and bitmaps of rendered
// ones (one bit per pixel), by face, size, attributes and character. Bounded in bytes;
// the least recently used entries leave first. Process state of the main thread: a hit
// gives what the renderer would have given, so the cache never changes a result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/port/port_font.h"

// What the platform font of a glyph is made from, and the character.
struct GlyphCacheKey {
  uint16_t faceIndex = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t weight = 0;  // the platform weight (100, 400, 700)
  uint16_t italic = 0;  // 0 or 1
  char16_t character = 0;

  bool operator==(const GlyphCacheKey&) const = default;
};

struct GlyphCacheEntry {
  int16_t cellWidth = 0;
  int16_t cellHeight = 0;
  bool rendered = false;          // bitmap holds the glyph's pixels
  const uint8_t* bitmap = nullptr;  // rows of (cellWidth + 7) / 8 bytes; null until rendered
  size_t bitmapBytes = 0;
};

// The entry of key, now the most recently used; null when absent.
const GlyphCacheEntry* PortGlyphCacheFind(const GlyphCacheKey& key);
// Keeps a cell, with its bitmap when bits is not null (bytes long), replacing what the
// key held; older entries leave while the bound is exceeded. An entry that alone would
// exceed the bound is not kept.
void PortGlyphCacheStore(const GlyphCacheKey& key, int16_t cellWidth, int16_t cellHeight,
                         const uint8_t* bits, size_t bytes);
void PortGlyphCacheClear();
// 0 turns the cache off. Entries beyond a smaller bound leave at once.
void PortGlyphCacheSetLimit(size_t bytes);
size_t PortGlyphCacheLimit();
FontGlyphCacheStats PortGlyphCacheStats();
