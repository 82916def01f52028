// The project's tables as the engine reads them: compiled into the host program, or
// received from a host by the client program. One interface, two implementations
// chosen at start-up; the accessors in engine/graphics/gfx_resources.h go through it
// and check every id against the counters first.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct BorderStyle;
struct ChangePaletteRecord;
struct FontRecord;
struct LayerConfig;
struct NumBmpPair;
struct PaletteRecord;

class ProjectTables {
 public:
  virtual ~ProjectTables() = default;

  // Counters. Without a project: one locale and nothing else.
  virtual uint8_t LocaleCount() const { return 1; }
  virtual uint32_t FontCount() const { return 0; }     // per locale
  virtual uint32_t StringCount() const { return 0; }   // per locale
  virtual uint32_t ImageCount() const { return 0; }
  virtual uint32_t PaletteCount() const { return 0; }
  virtual uint32_t BorderPartCount(uint16_t /*group*/) const { return 0; }
  virtual int16_t LayerCount() const { return 0; }      // records per display group
  virtual int16_t NumBmpCount() const { return 0; }
  // Writable: the client stores the count it received.
  uint32_t ChangePaletteCount() const { return changePaletteCount_; }
  void SetChangePaletteCount(uint32_t count) { changePaletteCount_ = count; }

  // Tables. Ids are checked against the counters by the accessors; an
  // implementation still answers null for anything it does not hold.
  virtual ImageRef Image(uint16_t /*id*/) const { return nullptr; }  // id from 1
  virtual const PaletteRecord* Palette(uint16_t /*id*/) const { return nullptr; }  // from 1
  virtual const LayerConfig* Layer(int16_t /*group*/, uint16_t /*index*/) const {
    return nullptr;
  }
  virtual const BorderStyle* Border(int16_t /*group*/, uint16_t /*set*/,
                                    uint16_t /*part*/) const {
    return nullptr;
  }
  virtual const FontRecord* Font(uint8_t /*locale*/, uint16_t /*id*/) const { return nullptr; }
  virtual const char16_t* String(uint8_t /*locale*/, uint16_t /*id*/) const { return nullptr; }
  virtual const NumBmpPair* NumBmp(uint16_t /*id*/) const { return nullptr; }  // from 1
  virtual const ChangePaletteRecord* ChangePalette(uint16_t /*id*/) const {  // from 1
    return nullptr;
  }

 private:
  uint32_t changePaletteCount_ = 0;
};

// Installs the program's tables; null goes back to the empty default. The object
// must outlive its use.
void PortSetProjectTables(ProjectTables* tables);
ProjectTables& PortProjectTables();
