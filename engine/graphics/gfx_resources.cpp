#include "engine/graphics/gfx_resources.h"

#include "common/log.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_project.h"

// Every id is checked against the project's counters before the tables are asked;
// the tables answer null for anything they do not hold as well. A part that draws
// with a bad id asks again on every paint: each accessor logs a refused id once,
// until a different id is refused.

namespace {

// Last refused key per accessor: logs a refusal only when it differs from the last.
class RefusalLog {
 public:
  bool ShouldLog(uint64_t key) {
    if (logged_ && key == last_) {
      return false;
    }
    logged_ = true;
    last_ = key;
    return true;
  }

 private:
  bool logged_ = false;
  uint64_t last_ = 0;
};

RefusalLog s_imageLog;
RefusalLog s_paletteLog;
RefusalLog s_layerLog;
RefusalLog s_borderLog;
RefusalLog s_fontLog;
RefusalLog s_stringLog;
RefusalLog s_numBmpLog;
RefusalLog s_changePaletteLog;

}  // namespace

ImageRef ImageDataGet(uint16_t id) {
  if (id == 0) {
    return nullptr;  // no image
  }
  ProjectTables& t = PortProjectTables();
  if (id > t.ImageCount()) {
    if (s_imageLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "ImageDataGet: id %u above image count %u", id, t.ImageCount());
    }
    return nullptr;
  }
  return t.Image(id);
}

const PaletteRecord* PaletteDataGet(uint16_t id) {
  ProjectTables& t = PortProjectTables();
  if (id == 0 || id > t.PaletteCount()) {
    if (s_paletteLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "PaletteDataGet: id %u outside 1..%u", id, t.PaletteCount());
    }
    return nullptr;
  }
  return t.Palette(id);
}

const LayerConfig* LayerDataGet(int16_t group, uint16_t index) {
  ProjectTables& t = PortProjectTables();
  const int16_t count = t.LayerCount();
  if (group < 1 || index > 16 || static_cast<int32_t>(index) >= count) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint16_t>(group)) << 16) | index;
    if (s_layerLog.ShouldLog(key)) {
      LOG_ERROR("GFX", "LayerDataGet: group %d index %u outside (group from 1, index below %d)",
                group, index, count < 17 ? count : 17);
    }
    return nullptr;
  }
  return t.Layer(group, index);
}

const BorderStyle* BorderDataGet(int16_t group, uint16_t set, uint16_t part) {
  // Groups and sets count from 1; 0 stands for the first.
  if (group == 0) {
    group = 1;
  }
  if (set == 0) {
    set = 1;
  }
  ProjectTables& t = PortProjectTables();
  const uint32_t parts = group > 0 ? BorderDataPartCount(static_cast<uint16_t>(group)) : 0;
  if (part >= parts) {
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint16_t>(group)) << 32) |
                         (static_cast<uint64_t>(set) << 16) | part;
    if (s_borderLog.ShouldLog(key)) {
      LOG_ERROR("GFX", "BorderDataGet: group %d set %u part %u: part count %u", group, set, part,
                parts);
    }
    return nullptr;
  }
  return t.Border(group, set, part);
}

const FontRecord* FontDataGet(uint16_t id) {
  ProjectTables& t = PortProjectTables();
  if (id >= t.FontCount()) {
    if (s_fontLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "FontDataGet: id %u not below font count %u", id, t.FontCount());
    }
    return nullptr;
  }
  return t.Font(PortGetLocale(), id);
}

const char16_t* StringDataGet(uint16_t id) {
  ProjectTables& t = PortProjectTables();
  if (id >= t.StringCount()) {
    if (s_stringLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "StringDataGet: id %u not below string count %u", id, t.StringCount());
    }
    return nullptr;
  }
  return t.String(PortGetLocale(), id);
}

const NumBmpPair* NumBmpDataGet(uint16_t id) {
  ProjectTables& t = PortProjectTables();
  const int16_t count = t.NumBmpCount();
  if (id == 0 || static_cast<int32_t>(id) > count) {
    if (s_numBmpLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "NumBmpDataGet: id %u outside 1..%d", id, count);
    }
    return nullptr;
  }
  return t.NumBmp(id);
}

uint16_t NumBmpLookup(uint16_t table, uint16_t character) {
  const NumBmpPair* pairs = NumBmpDataGet(table);
  if (pairs == nullptr) {
    return 0;
  }
  for (int i = 0; i < NUM_BMP_PAIRS; ++i) {
    if (pairs[i].character == character) {
      return pairs[i].imageId;  // the earlier pair wins
    }
  }
  return 0;
}

const ChangePaletteRecord* ChangePaletteDataGet(uint16_t id) {
  if (id == 0) {
    return nullptr;  // no change palette
  }
  ProjectTables& t = PortProjectTables();
  if (id > t.ChangePaletteCount()) {
    if (s_changePaletteLog.ShouldLog(id)) {
      LOG_ERROR("GFX", "ChangePaletteDataGet: id %u above change-palette count %u", id,
                t.ChangePaletteCount());
    }
    return nullptr;
  }
  return t.ChangePalette(id);
}
