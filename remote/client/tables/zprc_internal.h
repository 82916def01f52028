// The run-time tables' storage, shared by the readers and the release functions of
// remote/client/tables (not for other modules: they use zprc_analysis.h).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_surface.h"
#include "remote/client/tables/zprc_analysis.h"

namespace zprc {

constexpr const char* kModule = "ZCOMM";
constexpr uint16_t kLayerRecords = 17;
// Record k (from 1) of a group is kept at index k - 1, where the engine's layer index
// reads it: the table's 17 records are all a group can have.
constexpr uint16_t kLayerRecordsTaken = kLayerRecords;

// Part j (1..partCount) of a set at parts[j]; parts[0] and parts[partCount + 1] zeroed.
struct BorderSet {
  uint16_t partCount = 0;
  BorderStyle* parts = nullptr;
};
// Set s (1..setCount) at sets[s].
struct BorderGroup {
  uint16_t setCount = 0;
  uint16_t partCount = 0;  // the most parts of any set
  BorderSet* sets = nullptr;
};

// Bytes one table holds, counted into the held total while it lives.
struct Held {
  uint64_t bytes = 0;
};

struct Tables {
  uint8_t localeCount = 1;  // before 0x1002: the engine's one locale

  uint16_t stringLocales = 0;     // B of 0x1003
  uint32_t stringCount = 0;       // element sum: ids 1..count
  char16_t*** strings = nullptr;  // [locale] -> count + 2 strings, by id
  Held stringHeld;

  uint16_t fontLocales = 0;
  uint32_t fontCount = 0;
  FontRecord** fonts = nullptr;  // [locale] -> count + 1 records, by id
  Held fontHeld;

  uint32_t paletteCount = 0;
  PaletteRecord* palettes = nullptr;  // count + 2, by id
  Held paletteHeld;

  int16_t layerCount = 0;
  LayerConfig layers[kLayerRecords] = {};  // group 1, record k at k - 1

  uint32_t borderGroupCount = 0;
  BorderGroup* borders = nullptr;  // group g at g - 1
  Held borderHeld;

  bool fillSet = false;
  uint8_t fill[ZPRC_FILL_PATTERN_BYTES] = {};
  bool lineSet = false;
  uint8_t line[ZPRC_LINE_PATTERN_BYTES] = {};

  uint32_t imageCount = 0;
  ImageRecord** images = nullptr;  // count + 2, by id
  Held imageHeld;

  uint32_t numBmpCount = 0;
  NumBmpPair** numBmps = nullptr;  // count + 2 tables of 256 pairs, by id
  Held numBmpHeld;

  ChangePaletteRecord* changePalette = nullptr;  // pool 8, ZBinaryChangePaletteTable's
};

Tables& T();

// A zeroed heap block counted against the cap into held; null (logged once per
// refusal) when the cap would be passed or the heap is exhausted.
void* Alloc(uint64_t size, Held* held);
// Frees what Alloc gave (the held count is given back by the table's release).
void Free(void* block);
// Counts a block allocated elsewhere (an image record) into held.
void Hold(uint64_t bytes, Held* held);
// Gives a released table's bytes back.
void Unhold(Held* held);
// The allocator ZBinaryWideString reads strings with: Alloc into the held set here.
void SetStringHeld(Held* held);
void* StringAlloc(uint32_t size);

// Bytes the run-time dynamic-image table and its images hold now (a walk of the table),
// and the figure ZPrcHeldBytes counts them as (kept by the dynamic reader).
uint64_t CountDynamicHeld();
void SetDynamicHeld(uint64_t bytes);
// Block size of an image record and its data.
uint64_t ImageBlockSize(const ImageRecord& image);

// The session's screen record and GUI resource mutex (null when none was set).
SystemConfigRecord* ScreenRecord();
KorMutex* GuiMutex();

// Checks shared by the readers (zprc_readers.cpp): the entry present (-4) and of the
// kind (-8); the first packet's data (null, logged "<reader>: pData=NULL", without);
// the bytes after the data all zero (-1).
int32_t CheckEntry(const ZCommRecvGuiData* entry, uint16_t kind, const char* reader);
const std::vector<uint8_t>* FirstData(const ZCommRecvGuiData& entry, const char* reader);
int32_t ZeroTail(const ZBinaryCursor& cursor, const char* reader);

// 0x100A into the image table (zprc_images.cpp).
int32_t ReadImages(ZCommRecvGuiData* entry);

// Logs a refusal of a kind's reader and answers -1.
int32_t Refuse(const char* reader, const char* what, uint64_t value);
// Logs a packet without data that a kind's reader met ("<reader>: pData=..., pDataNum=...")
// and answers -1.
int32_t NoPacketData(const char* reader, const ZCommRecvPacket& packet);

}  // namespace zprc
