// Project tables compiled into the program: plain constant arrays and their counts
// behind the ProjectTables interface. A generated table file fills one
// CompiledTableData with designated initialisers, so everything is in place before
// any code runs:
//
//   constinit const CompiledTableData kProjectData = {
//       .localeCount = 2, .fontCount = 3, .fonts = kFontsByLocale, ...};
//   constinit CompiledProjectTables g_projectTables{kProjectData};
//   ... PortSetProjectTables(&g_projectTables);
//
// Tables whose ids count from 1 hold count + 1 entries and leave entry 0 unused, so
// an id indexes them directly (an ImageRef is the address of such a slot).
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_types.h"

// Layer configurations per display group.
constexpr uint16_t LAYER_RECORDS_PER_GROUP = 17;

// One border group: setCount sets (from 1) of partCount parts (from 0) each.
struct CompiledBorderGroup {
  uint16_t setCount = 0;
  uint16_t partCount = 0;
  const BorderStyle* styles = nullptr;  // setCount * partCount records, set by set
};

// The strings of one locale, by string id from 0.
using CompiledStringTable = const char16_t* const*;

struct CompiledTableData {
  uint8_t localeCount = 1;
  uint32_t fontCount = 0;                    // per locale
  const FontRecord* const* fonts = nullptr;  // [locale] -> fontCount records
  uint32_t stringCount = 0;                  // per locale
  const CompiledStringTable* strings = nullptr;  // [locale] -> stringCount strings
  uint32_t imageCount = 0;
  ImageRecord* const* images = nullptr;       // imageCount + 1 slots, slot 0 unused
  uint32_t paletteCount = 0;
  const PaletteRecord* palettes = nullptr;    // paletteCount + 1 records, 0 unused
  uint16_t layerGroupCount = 0;
  int16_t layerCount = 0;                     // records used per group, at most 17
  const LayerConfig (*layers)[LAYER_RECORDS_PER_GROUP] = nullptr;  // [group - 1][index]
  uint16_t borderGroupCount = 0;
  const CompiledBorderGroup* borderGroups = nullptr;  // [group - 1]
  int16_t numBmpCount = 0;
  const NumBmpPair (*numBmps)[NUM_BMP_PAIRS] = nullptr;  // numBmpCount + 1, 0 unused
  // Entries the table holds. The change-palette counter itself (ChangePaletteCount)
  // stays 0 in the host program, as its wire table is sent empty; whoever wants the
  // entries looked up sets that counter.
  uint32_t changePaletteCount = 0;
  const ChangePaletteRecord* changePalettes = nullptr;  // count + 1 records, 0 unused
};

class CompiledProjectTables : public ProjectTables {
 public:
  constexpr explicit CompiledProjectTables(const CompiledTableData& data) : data_(data) {}

  uint8_t LocaleCount() const override { return data_.localeCount; }
  uint32_t FontCount() const override { return data_.fontCount; }
  uint32_t StringCount() const override { return data_.stringCount; }
  uint32_t ImageCount() const override { return data_.imageCount; }
  uint32_t PaletteCount() const override { return data_.paletteCount; }
  uint32_t BorderPartCount(uint16_t group) const override;
  int16_t LayerCount() const override { return data_.layerCount; }
  int16_t NumBmpCount() const override { return data_.numBmpCount; }

  ImageRef Image(uint16_t id) const override;
  const PaletteRecord* Palette(uint16_t id) const override;
  const LayerConfig* Layer(int16_t group, uint16_t index) const override;
  const BorderStyle* Border(int16_t group, uint16_t set, uint16_t part) const override;
  const FontRecord* Font(uint8_t locale, uint16_t id) const override;
  const char16_t* String(uint8_t locale, uint16_t id) const override;
  const NumBmpPair* NumBmp(uint16_t id) const override;
  const ChangePaletteRecord* ChangePalette(uint16_t id) const override;

  const CompiledTableData& Data() const { return data_; }

 private:
  CompiledTableData data_;
};
