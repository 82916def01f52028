/*
 * Answers look-ups into the compiled arrays. Each look-up checks the id against its count and the
 * array pointer against null before it indexes, and answers 0 or null otherwise. Tables whose ids
 * count from 1 are indexed by the id itself. Group tables subtract 1 from the group. Per-locale
 * tables index the locale first and then the id from 0.
 */
#include "engine/graphics/gfx_compiled_tables.h"

// Each look-up answers null for anything outside what the arrays hold, whatever the
// accessors checked before.

uint32_t CompiledProjectTables::BorderPartCount(uint16_t group) const {
  // An unknown group, or a data set without border groups, has 0 parts rather than failing.
  if (group < 1 || group > data_.borderGroupCount || data_.borderGroups == nullptr) {
    return 0;
  }
  return data_.borderGroups[group - 1].partCount;
}

ImageRef CompiledProjectTables::Image(uint16_t id) const {
  if (id < 1 || id > data_.imageCount || data_.images == nullptr) {
    return nullptr;
  }
  // The id indexes the slot directly, since slot 0 is unused; the answer is the slot's address,
  // not the record it holds.
  return &data_.images[id];
}

const PaletteRecord* CompiledProjectTables::Palette(uint16_t id) const {
  if (id < 1 || id > data_.paletteCount || data_.palettes == nullptr) {
    return nullptr;
  }
  return &data_.palettes[id];
}

const LayerConfig* CompiledProjectTables::Layer(int16_t group, uint16_t index) const {
  if (group < 1 || group > data_.layerGroupCount || index >= LAYER_RECORDS_PER_GROUP ||
      data_.layers == nullptr) {
    return nullptr;
  }
  // The index is checked against the 17 records each group holds, not against layerCount.
  return &data_.layers[group - 1][index];
}

const BorderStyle* CompiledProjectTables::Border(int16_t group, uint16_t set,
                                                 uint16_t part) const {
  if (group < 1 || group > data_.borderGroupCount || data_.borderGroups == nullptr) {
    return nullptr;
  }
  const CompiledBorderGroup& g = data_.borderGroups[group - 1];
  if (set < 1 || set > g.setCount || part >= g.partCount || g.styles == nullptr) {
    return nullptr;
  }
  // Styles lie set by set: with partCount 4, set 2 part 1 is record (2 - 1) * 4 + 1 = 5.
  return &g.styles[static_cast<uint32_t>(set - 1) * g.partCount + part];
}

const FontRecord* CompiledProjectTables::Font(uint8_t locale, uint16_t id) const {
  if (locale >= data_.localeCount || id >= data_.fontCount || data_.fonts == nullptr ||
      data_.fonts[locale] == nullptr) {
    return nullptr;
  }
  return &data_.fonts[locale][id];
}

const char16_t* CompiledProjectTables::String(uint8_t locale, uint16_t id) const {
  if (locale >= data_.localeCount || id >= data_.stringCount || data_.strings == nullptr ||
      data_.strings[locale] == nullptr) {
    return nullptr;
  }
  return data_.strings[locale][id];
}

const NumBmpPair* CompiledProjectTables::NumBmp(uint16_t id) const {
  // numBmpCount is signed, so the check against 1 also turns away a negative count; the answer is
  // the start of that id's row of NUM_BMP_PAIRS pairs.
  if (id < 1 || data_.numBmpCount < 1 || id > data_.numBmpCount || data_.numBmps == nullptr) {
    return nullptr;
  }
  return data_.numBmps[id];
}

const ChangePaletteRecord* CompiledProjectTables::ChangePalette(uint16_t id) const {
  if (id < 1 || id > data_.changePaletteCount || data_.changePalettes == nullptr) {
    return nullptr;
  }
  return &data_.changePalettes[id];
}
