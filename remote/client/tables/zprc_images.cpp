// Images (0x100A) and dynamic images (0x100E, 0x100F): a header packet opens a record,
// the chunk packets after it fill its data; and the general configuration record.
#include <cstring>
#include <new>

#include "common/log.h"
#include "common/zmem.h"
#include "engine/graphics/gfx_image.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/tables/zprc_internal.h"
#include "remote/format/zcomm_result.h"

using zprc::kModule;
using zprc::NoPacketData;
using zprc::Refuse;
using zprc::T;

namespace {

uint32_t ChunksOf(uint32_t bytes) {
  return bytes / ZCOMM_IMAGE_CHUNK_SIZE + (bytes % ZCOMM_IMAGE_CHUNK_SIZE != 0 ? 1 : 0);
}

// Where chunk i of an image goes: the extra data after the pixel chunks, the offset in its
// part and the length it must have; false past the image's end.
bool ChunkPlace(const ImageRecord& image, uint32_t i, bool* extra, uint64_t* offset,
                uint64_t* want) {
  const uint32_t pixelChunks = ChunksOf(image.dataSize);
  *extra = i >= pixelChunks;
  const uint32_t at = *extra ? i - pixelChunks : i;
  const uint32_t partSize = *extra ? image.alphaSize : image.dataSize;
  if (*extra && at >= ChunksOf(partSize)) return false;
  *offset = uint64_t{at} * ZCOMM_IMAGE_CHUNK_SIZE;
  *want = partSize - *offset < ZCOMM_IMAGE_CHUNK_SIZE ? partSize - *offset : ZCOMM_IMAGE_CHUNK_SIZE;
  return true;
}

// The header's fields, refused as ZPrcBinaryToImageHeader refuses them; nothing allocated.
int32_t ReadImageHeader(ZBinaryCursor* cursor, ImageRecord* header) {
  static constexpr const char* kReader = "_ZPrcBinaryToImageHeader";
  int32_t r = ZMakeDataBinaryImageHeader(ZBINARY_READ, header, nullptr, cursor);
  if (r != 0) return r;
  if (header->bitsPerPixel == 0) return ZCOMM_ERR_UNKNOWN_TYPE;
  const uint64_t size = zprc::ImageBlockSize(*header);
  if (ZPrcHeldBytes() + size > ZPRC_HELD_CAP) {
    LOG_ERROR(kModule, "%s: an image of %llu bytes would pass the %llu bytes the tables may hold",
              kReader, static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(ZPRC_HELD_CAP));
    return ZCOMM_ERR_NO_MEMORY;
  }
  return 0;
}

// One zeroed block: the record, then its pixel data, then its extra data. Null without
// memory.
ImageRecord* NewImage(const ImageRecord& header) {
  const uint64_t size = zprc::ImageBlockSize(header);
  auto* block = static_cast<uint8_t*>(ZMemAlloc(static_cast<uint32_t>(size)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, size);
  auto* record = new (block) ImageRecord{};
  record->type = header.type;
  record->width = header.width;
  record->height = header.height;
  record->bitsPerPixel = header.bitsPerPixel;
  record->flags = header.flags;
  record->keyColor = header.keyColor;
  record->dataSize = header.dataSize;
  record->alphaSize = header.alphaSize;
  uint8_t* data = block + sizeof(ImageRecord);
  record->data = header.dataSize != 0 ? data : nullptr;
  record->alpha = header.alphaSize != 0 ? data + header.dataSize : nullptr;
  return record;
}

// The packets after a header packet of id a must carry its image whole, one packet of
// the right length per chunk, before a block of the size the header declares is taken:
// a header alone then costs nothing. Refused as filling the image would refuse it.
struct Unfilled {
  const char* atNextHeader;
  const char* atEnd;
};
int32_t ChunksPresent(const ImageRecord& header, uint16_t a, const ZCommRecvPacket* next,
                      const ZCommRecvPacket* end, const char* reader, const Unfilled& unfilled) {
  const uint32_t chunks = ZPrcImageChunkCount(header);
  for (uint32_t i = 0; i < chunks; ++i, ++next) {
    if (next == end) return Refuse(reader, unfilled.atEnd, a);
    if (next->header.a != a) return Refuse(reader, unfilled.atNextHeader, a);
    bool extra = false;
    uint64_t offset = 0;
    uint64_t want = 0;
    ChunkPlace(header, i, &extra, &offset, &want);
    if (next->data.size() != want) {
      return Refuse("_ZPrcSetImageChunk", "chunk length", next->data.size());
    }
  }
  return 0;
}

}  // namespace

uint32_t ZPrcImageChunkCount(const ImageRecord& image) {
  return ChunksOf(image.dataSize) + ChunksOf(image.alphaSize);
}

int32_t ZPrcBinaryToImageHeader(ZBinaryCursor* cursor, ImageRecord** image) {
  *image = nullptr;
  ImageRecord header;
  const int32_t r = ReadImageHeader(cursor, &header);
  if (r != 0) return r;
  *image = NewImage(header);
  return *image != nullptr ? 0 : ZCOMM_ERR_NO_MEMORY;
}

int32_t ZPrcSetImageChunk(ImageRecord* image, uint32_t i, const uint8_t* data, uint32_t size) {
  static constexpr const char* kReader = "_ZPrcSetImageChunk";
  if (image == nullptr) return Refuse(kReader, "chunk before any header, chunk", i);
  bool extra = false;
  uint64_t offset = 0;
  uint64_t want = 0;
  if (!ChunkPlace(*image, i, &extra, &offset, &want)) {
    return Refuse(kReader, "chunk past the image's end, chunk", i);
  }
  if (size != want || data == nullptr) return Refuse(kReader, "chunk length", size);
  // The block is the reader's own: the record's pointers are const for the engine.
  std::memcpy(const_cast<uint8_t*>(extra ? image->alpha : image->data) + offset, data, size);
  return 0;
}

// ---- initial images ----------------------------------------------------------------------

int32_t zprc::ReadImages(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZPrcBinaryToImageData";
  int32_t r = CheckEntry(entry, ZCOMM_DATA_IMAGE, kReader);
  if (r != 0) return r;
  Tables& t = T();
  if (t.images != nullptr) {
    LOG_ERROR(kModule, "%s: the table exists already", kReader);
    return ZCOMM_ERR_FAILURE;
  }
  const uint16_t count = entry->b;
  t.images = static_cast<ImageRecord**>(Alloc((uint64_t{count} + 2) * sizeof(void*), &t.imageHeld));
  if (t.images == nullptr) return ZCOMM_ERR_NO_MEMORY;
  t.imageCount = count;
  static constexpr Unfilled kUnfilled = {"image unfilled at the next header, id",
                                         "image unfilled at the kind's end, id"};
  const ZCommRecvPacket* end = entry->packets.data() + entry->packets.size();
  // The previous A starts again with every conversion: the first packet is a header.
  uint16_t previous = 0;
  ImageRecord* current = nullptr;
  uint32_t chunk = 0;
  for (const ZCommRecvPacket& p : entry->packets) {
    const uint16_t a = p.header.a;
    if (a != previous) {
      if (current != nullptr && chunk != ZPrcImageChunkCount(*current)) {
        r = Refuse(kReader, "image unfilled at the next header, id", previous);
        break;
      }
      if (a == 0 || a > count || t.images[a] != nullptr) {
        r = Refuse(kReader, a == 0 || a > count ? "image id" : "image repeated, id", a);
        break;
      }
      if (p.data.empty()) {
        r = NoPacketData(kReader, p);
        break;
      }
      ZBinaryCursor cursor = ZBinaryReadCursor(p.data.data(), p.data.size());
      ImageRecord header;
      r = ReadImageHeader(&cursor, &header);
      if (r == ZCOMM_ERR_UNKNOWN_TYPE) LOG_ERROR(kModule, "%s: image %u has no pixels", kReader, a);
      if (r == 0) r = ZeroTail(cursor, kReader);
      if (r == 0) r = ChunksPresent(header, a, &p + 1, end, kReader, kUnfilled);
      if (r == 0) {
        current = NewImage(header);
        if (current == nullptr) r = ZCOMM_ERR_NO_MEMORY;
      }
      if (r != 0) break;
      t.images[a] = current;
      Hold(ImageBlockSize(*current), &t.imageHeld);
      previous = a;
      chunk = 0;
      continue;
    }
    r = ZPrcSetImageChunk(current, chunk, p.data.data(), static_cast<uint32_t>(p.data.size()));
    if (r != 0) break;
    ++chunk;
  }
  if (r == 0 && current != nullptr && chunk != ZPrcImageChunkCount(*current)) {
    r = Refuse(kReader, "image unfilled at the kind's end, id", previous);
  }
  if (r != 0) {
    ZPrcReleaseImageData();
    return r;
  }
  // Each record is checked once, now that it is whole; drawing trusts the verdict it
  // keeps, and a damaged one is never drawn.
  for (uint32_t id = 1; id <= count; ++id) ImageCheckRecord(t.images[id]);
  return 0;
}

// ---- dynamic images ----------------------------------------------------------------------

namespace {

// held: the table's bytes, kept up to date as images come and go. A whole record is
// checked once as it is stored; drawing trusts the verdict it keeps, and a damaged one
// is never drawn.
void StoreDynamic(DynamicImageTable& table, uint16_t n, ImageRecord* record, uint64_t* held) {
  ImageCheckRecord(record);
  table.entries[n].record = record;
  table.entries[n].changed = 1;
  table.entries[0].changed = 1;
  if (record != nullptr) *held += zprc::ImageBlockSize(*record);
  zprc::SetDynamicHeld(*held);
}

void EmptyDynamic(DynamicImageTable& table, uint16_t n, uint64_t* held) {
  ImageRecord* record = table.entries[n].record;
  if (record == nullptr) return;
  const uint64_t size = zprc::ImageBlockSize(*record);
  *held = *held > size ? *held - size : 0;
  ZMemFree(record);
  StoreDynamic(table, n, nullptr, held);
}

}  // namespace

int32_t ZUpObjBinaryToDynamicImageData(ZCommRecvGuiData* entry) {
  static constexpr const char* kReader = "_ZUpObjBinaryToDynamicImageData";
  if (entry == nullptr) {
    LOG_ERROR(kModule, "%s: pData=%p, pDataNum=%p", kReader, static_cast<const void*>(nullptr),
              static_cast<const void*>(nullptr));
    return ZCOMM_ERR_ARGUMENT;
  }
  if (entry->kind != ZCOMM_DATA_DYNAMIC_IMAGE_ALL &&
      entry->kind != ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) {
    LOG_ERROR(kModule, "%s: kind 0x%04X", kReader, entry->kind);
    return ZCOMM_ERR_UNKNOWN_TYPE;
  }
  DynamicImageTable& table = ZPrcDynamicImageTable();
  const uint16_t count = entry->b;
  if (table.entries == nullptr) {
    // Made by the session's first dynamic packet, with its B.
    if (count == 0) return Refuse(kReader, "dynamic-image count", count);
    const uint64_t bytes = (uint64_t{count} + 1) * sizeof(DynamicImageEntry);
    auto* entries = static_cast<DynamicImageEntry*>(ZMemAlloc(static_cast<uint32_t>(bytes)));
    if (entries == nullptr) return ZCOMM_ERR_NO_MEMORY;
    for (uint32_t n = 0; n <= count; ++n) new (&entries[n]) DynamicImageEntry{};
    table.entries = entries;
    table.count = count;
  } else if (count != table.count) {
    return Refuse(kReader, "dynamic-image count unlike the table's", count);
  }
  static constexpr Unfilled kUnfilled = {"image unfilled at the next header, entry",
                                         "image unfilled at the kind's end, entry"};
  const ZCommRecvPacket* end = entry->packets.data() + entry->packets.size();
  // Counted once per conversion, then kept as images come and go.
  uint64_t held = zprc::CountDynamicHeld();
  zprc::SetDynamicHeld(held);
  int32_t r = 0;
  uint16_t previous = 0;
  ImageRecord* current = nullptr;  // a record being filled; in the table once whole
  uint32_t chunk = 0;
  for (const ZCommRecvPacket& p : entry->packets) {
    const uint16_t a = p.header.a;
    if (a != previous) {
      if (current != nullptr) {
        r = Refuse(kReader, "image unfilled at the next header, entry", previous);
        break;
      }
      if (a == 0 || a > count) {
        r = Refuse(kReader, "entry", a);
        break;
      }
      if (p.data.empty()) {
        r = NoPacketData(kReader, p);
        break;
      }
      EmptyDynamic(table, a, &held);
      ZBinaryCursor cursor = ZBinaryReadCursor(p.data.data(), p.data.size());
      ImageRecord header;
      r = ReadImageHeader(&cursor, &header);
      const bool empty = r == ZCOMM_ERR_UNKNOWN_TYPE;  // bits per pixel 0: the entry stays empty
      if (empty) r = 0;
      if (r == 0) r = zprc::ZeroTail(cursor, kReader);
      if (r == 0 && !empty) r = ChunksPresent(header, a, &p + 1, end, kReader, kUnfilled);
      if (r != 0) break;
      if (!empty) {
        ImageRecord* record = NewImage(header);
        if (record == nullptr) {
          r = ZCOMM_ERR_NO_MEMORY;
          break;
        }
        if (ZPrcImageChunkCount(*record) == 0) {
          StoreDynamic(table, a, record, &held);
        } else {
          current = record;
        }
      }
      previous = a;
      chunk = 0;
      continue;
    }
    if (current == nullptr) {
      r = Refuse(kReader, "chunk without an image, entry", a);
      break;
    }
    r = ZPrcSetImageChunk(current, chunk, p.data.data(), static_cast<uint32_t>(p.data.size()));
    if (r != 0) break;
    if (++chunk == ZPrcImageChunkCount(*current)) {
      StoreDynamic(table, a, current, &held);
      current = nullptr;
    }
  }
  if (r == 0 && current != nullptr) {
    r = Refuse(kReader, "image unfilled at the kind's end, entry", previous);
  }
  // An unfinished record never reaches the table.
  ZMemFree(current);
  return r;
}

int32_t ZUpObjSetDynamicImageData(ZCommRecvGuiData* entry) {
  if (entry == nullptr) {
    LOG_ERROR(kModule, "_ZUpObjSetDynamicImageData: no entry");
    return ZCOMM_ERR_ARGUMENT;
  }
  if (entry->kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) {
    // The object-state set function holds the GUI resource mutex already.
    return ZUpObjBinaryToDynamicImageData(entry);
  }
  if (entry->kind != ZCOMM_DATA_DYNAMIC_IMAGE_ALL) {
    LOG_ERROR(kModule, "_ZUpObjSetDynamicImageData: kind 0x%04X", entry->kind);
    return ZCOMM_ERR_UNKNOWN_TYPE;
  }
  KorMutex* mutex = zprc::GuiMutex();
  if (mutex != nullptr && !KorMutexLock(mutex)) {
    LOG_ERROR(kModule, "_ZUpObjSetDynamicImageData: the GUI resource mutex does not lock");
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t r = ZUpObjBinaryToDynamicImageData(entry);
  if (mutex != nullptr) KorMutexUnlock(mutex);
  return r;
}

// ---- general configuration ---------------------------------------------------------------

int32_t ZPrcBinaryToGenConfData(ZBinaryCursor* cursor, ZCommGenConfData* conf) {
  static constexpr const char* kReader = "_ZPrcBinaryToGenConfData";
  if (conf == nullptr) {
    LOG_ERROR(kModule, "%s: no name buffers", kReader);
    return ZCOMM_ERR_NO_MEMORY;
  }
  if (cursor == nullptr) {
    LOG_ERROR(kModule, "%s: no data", kReader);
    return ZCOMM_ERR_ARGUMENT;
  }
  // Read aside: a refused record leaves the previous values.
  ZCommGenConfData read;
  const int32_t r = ZMakeDataBinaryGenConfData(ZBINARY_READ, &read, cursor);
  if (r != 0) {
    LOG_ERROR(kModule, "%s: the record is refused (%d)", kReader, r);
    return r;
  }
  *conf = read;
  return 0;
}
