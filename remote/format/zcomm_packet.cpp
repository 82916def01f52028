/*
 * Measures, writes or reads the pieces that GUI data packets carry besides object encodings: page
 * nodes, image headers, the object packet base and the general configuration, plus the names of
 * the data kinds. Every codec takes a mode and a cursor. Measuring adds to cursor->count; writing
 * and reading go field by field through the U8, U16 and U32 helpers, which stop at the first
 * non-zero answer. Page node records go through caller-supplied hooks: PutRecord reserves a u32
 * length and fills it in after the record is written, and GetRecord decodes a record inside a
 * cursor bounded by that length. Image headers work out their extra size from the alpha bytes with
 * ExtraSize.
 */
#include "remote/format/zcomm_packet.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "common/log.h"
#include "common/zmem.h"

namespace {

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

// Codecs that check this answer 0 for any other mode and leave the cursor untouched.
bool KnownMode(int32_t mode) {
  return mode == ZBINARY_MEASURE || mode == ZBINARY_READ || ZBinaryIsWrite(mode);
}

// ---- page nodes ----

constexpr const char* kPageNode = "ZBinaryPageNode";

// Measures or writes one record behind a u32 length slot. The codec's answer is not
// checked: a type without codec leaves nothing and its length is 0.
int32_t PutRecord(int32_t mode, uint16_t pageKind, uint16_t type, ObjectRecordHeader* record,
                  bool withType, const ZBinaryRecordHooks& hooks, ZBinaryCursor* cursor) {
  // Measuring charges the 4-byte length slot even for a null record. Example: with withType and a
  // codec measuring 10 bytes, count grows by 4 + 2 + 10 = 16.
  if (mode == ZBINARY_MEASURE) {
    cursor->count += 4;
    if (record == nullptr) {
      return 0;
    }
    cursor->count += withType ? 2 : 0;
    if (hooks.codec != nullptr) {
      hooks.codec(mode, pageKind, type, record, cursor);
    }
    return 0;
  }
  // The slot's address is kept so that the length, first written as 0, can be overwritten once the
  // record's size is known. A null record leaves that 0 in place.
  uint8_t* slot = cursor->position;
  uint32_t length = 0;
  int32_t r = U32(mode, &length, cursor, kPageNode);
  if (r != 0 || record == nullptr) {
    return r;
  }
  uint8_t* begin = cursor->position;
  if (withType) {
    r = U16(mode, &type, cursor, kPageNode);
    if (r != 0) {
      return r;
    }
  }
  if (hooks.codec != nullptr) {
    // Only a failure that newly damages the cursor stops the write. Other codec answers, such as
    // -8 for a type without codec, are passed over and the length covers whatever was written.
    const bool wasDamaged = cursor->damaged;
    const int32_t coded = hooks.codec(mode, pageKind, type, record, cursor);
    // A write past the area is the one failure the writer must not pass over.
    if (coded != 0 && cursor->damaged && !wasDamaged) {
      return coded;
    }
  }
  // The length includes the u16 type when withType is set, which is why the reader subtracts 2
  // from the second record's length.
  length = static_cast<uint32_t>(cursor->position - begin);
  // A fresh 4-byte write cursor over the slot back-fills the length without moving the main
  // cursor.
  ZBinaryCursor back = ZBinaryWriteCursor(slot, 4);
  return U32(mode, &length, &back, kPageNode);
}

// Reads the record of a length just read into *record (null when the type has none).
int32_t GetRecord(uint16_t pageKind, uint16_t type, uint32_t length,
                  ObjectRecordHeader** record, const ZBinaryRecordHooks& hooks,
                  ZBinaryCursor* cursor) {
  // The length is checked against the bytes left before anything is allocated.
  int32_t r = ZBinaryCheckLeft(ZBINARY_READ, cursor, length, kPageNode);
  if (r != 0) {
    return r;
  }
  if (hooks.create == nullptr || hooks.codec == nullptr) {
    return ZBinaryDamage(cursor, kPageNode, "no record codecs for type", type);
  }
  ObjectRecordHeader* made = nullptr;
  r = hooks.create(type, pageKind, &made);
  // A type without record size gets a header-only block, built with ZMemAlloc and placement new
  // and typed 0x8001. Its bytes are skipped by length, so the node still parses.
  if (r == ZCOMM_ERR_UNKNOWN_TYPE) {
    // Stands in for a record the client cannot build; the bytes are passed over.
    void* block = ZMemAlloc(sizeof(ObjectRecordHeader));
    if (block == nullptr) {
      return ZBinaryNoMemory(cursor, kPageNode, sizeof(ObjectRecordHeader));
    }
    auto* blank = new (block) ObjectRecordHeader{};
    blank->type = 0x8001;
    blank->data = &kEmptyKeyNavTable;
    *record = blank;
    cursor->position += length;
    return 0;
  }
  if (r == ZCOMM_ERR_NO_MEMORY) {
    return ZBinaryNoMemory(cursor, kPageNode, 0);
  }
  if (r != 0) {
    return ZBinaryDamage(cursor, kPageNode, "record of type", type);
  }
  // Null from create means the type has no record under this page kind: the bytes are skipped and
  // *record stays as the caller left it.
  if (made == nullptr) {
    cursor->position += length;
    return 0;
  }
  *record = made;
  // The inner cursor ends at the record's length, so the codec cannot read into the next field. It
  // takes the outer cursor's start and damage state, and the damage state is copied back.
  ZBinaryCursor inner = ZBinaryReadCursor(cursor->position, length);
  inner.start = cursor->start;
  inner.damaged = cursor->damaged;
  r = hooks.codec(ZBINARY_READ, pageKind, type, made, &inner);
  cursor->damaged = inner.damaged;
  // The codec may overwrite the type. The built type is restored so the record is released as what
  // it is. The mismatch is reported only when the codec itself succeeded, since the codec's own
  // failure is answered first.
  if (made->type != type) {
    // The record was built as the node's type and is released as that type.
    const uint16_t readType = made->type;
    made->type = type;
    if (r == 0) {
      return ZBinaryDamage(cursor, kPageNode, "record type unlike the node's type", readType);
    }
  }
  if (r != 0) {
    return r;
  }
  // The record must use exactly its length. Example: length 12 with 10 bytes read is damage.
  if (inner.position != cursor->position + length) {
    return ZBinaryDamage(cursor, kPageNode, "record shorter than its length", length);
  }
  cursor->position += length;
  return 0;
}

// ---- images ----

constexpr const char* kImageHeader = "_ZMakeDataBinaryImageHeader";

// Types with an extra data size field (9, 26, 27) and with a key field (10, 12, 14, 16).
bool HasExtra(uint16_t type) { return type == 9 || type == 26 || type == 27; }
bool HasKey(uint16_t type) { return type == 10 || type == 12 || type == 14 || type == 16; }

// Ceiling division. Example: 20481 bytes give 2 full chunks plus 1 for the remainder, so 3.
uint32_t ChunksOf(uint32_t bytes) {
  return bytes / ZCOMM_IMAGE_CHUNK_SIZE + (bytes % ZCOMM_IMAGE_CHUNK_SIZE != 0 ? 1 : 0);
}

// The extra data a writer sends; false when it does not lie within the alpha bytes.
bool ExtraSize(const ImageRecord& image, uint32_t* size) {
  *size = 0;
  // Other types, or an image without alpha, send no extra data; a size of 0 is accepted.
  if (!HasExtra(image.type) || image.alpha == nullptr) {
    return true;
  }
  if (image.type != 26) {
    // The product is taken in 64 bits so a large width times height cannot wrap before it is
    // compared with alphaSize.
    const uint64_t bytes = uint64_t{image.width} * image.height;
    *size = static_cast<uint32_t>(bytes);
    return bytes <= image.alphaSize;
  }
  // With no rows there is no table and no extra data.
  if (image.height == 0) {
    return true;
  }
  // Run-length alpha: a little-endian row table, then the rows, each ending in 0.
  const uint32_t entry = (image.flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
  // The table holds one entry per row, so it must fit in the alpha bytes before its last entry is
  // read.
  const uint64_t tableEnd = uint64_t{entry} * image.height;
  if (tableEnd > image.alphaSize) {
    return false;
  }
  const uint8_t* last = image.alpha + tableEnd - entry;
  uint32_t offset = 0;
  // Assembles the last row's offset from its highest byte down. Example: a 2-byte entry 0x34 0x12
  // gives 0x1234.
  for (uint32_t i = entry; i > 0; --i) {
    offset = (offset << 8) | last[i - 1];
  }
  // The row's runs are walked: a run's alpha bytes may themselves be 0 (transparent).
  uint64_t at = offset;
  // A control with bit 0x80 is followed by one byte; otherwise its low seven bits give how many
  // bytes follow. A 0 control ends the row, and the size is the offset just past it. Running off
  // the alpha bytes answers false.
  while (at < image.alphaSize) {
    const uint8_t control = image.alpha[at++];
    if (control == 0) {
      *size = static_cast<uint32_t>(at);
      return true;
    }
    at += (control & 0x80u) != 0 ? 1u : (control & 0x7Fu);
  }
  return false;
}

// ---- general configuration ----

constexpr const char* kGenConf = "_ZMakeDataBinaryGenConfData";

}  // namespace

const char* ZCommKindName(uint16_t kind) {
  switch (kind) {
    case ZCOMM_DATA_SCREEN: return "SCREEN";
    case ZCOMM_DATA_PAGE_STRUCT: return "PAGE_STRUCT";
    case ZCOMM_DATA_LOCALE: return "LOCALE";
    case ZCOMM_DATA_STRING: return "STRING";
    case ZCOMM_DATA_FONT: return "FONT";
    case ZCOMM_DATA_PALETTE: return "PALETTE";
    case ZCOMM_DATA_LAYER: return "LAYER";
    case ZCOMM_DATA_BORDER: return "BORDER";
    case ZCOMM_DATA_FILL_PATTERN: return "FILL_PATTERN";
    case ZCOMM_DATA_LINE_PATTERN: return "LINE_PATTERN";
    case ZCOMM_DATA_IMAGE: return "IMAGE";
    case ZCOMM_DATA_NUM_BMP: return "NUM_BMP";
    case ZCOMM_DATA_CHANGE_PALETTE: return "CHANGE_PALETTE";
    case ZCOMM_DATA_DYNAMIC_IMAGE_ALL: return "DYNAMIC_IMAGE_ALL";
    case ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE: return "DYNAMIC_IMAGE_UPDATE";
    case ZCOMM_DATA_INITIAL_END: return "INITIAL_END";
    case ZCOMM_DATA_GUI_OBJECT_ALL: return "GUI_OBJECT_ALL";
    case ZCOMM_DATA_GUI_OBJECT_UPDATE: return "GUI_OBJECT_UPDATE";
    default: return "?";
  }
}

// Thirteen codes: 0x1000 to 0x100D is fourteen, less 0x100B.
bool ZCommIsInitialKind(uint16_t kind) {
  return kind >= ZCOMM_DATA_SCREEN && kind <= ZCOMM_DATA_CHANGE_PALETTE && kind != 0x100B;
}

int32_t ZBinaryPageNode(int32_t mode, ZCommPageNode* node, const ZBinaryRecordHooks& hooks,
                        ZBinaryCursor* cursor) {
  if (!KnownMode(mode)) {
    return 0;
  }
  if (mode != ZBINARY_READ) {
    // Without a record the stored recordType is sent, and PutRecord leaves the length at 0.
    uint16_t type = node->record != nullptr ? node->record->type : node->recordType;
    int32_t r = U16(mode, &node->pageKind, cursor, kPageNode);
    if (r == 0) r = U16(mode, &type, cursor, kPageNode);
    if (r == 0) r = PutRecord(mode, node->pageKind, type, node->record, false, hooks, cursor);
    if (r == 0) {
      const uint16_t secondType = node->secondRecord != nullptr ? node->secondRecord->type : 0;
      // The second record travels under page kind 0 with its type inside its length. With no
      // second record, only a length of 0 is written.
      r = PutRecord(mode, 0, secondType, node->secondRecord, true, hooks, cursor);
    }
    if (r == 0) r = U32(mode, &node->childCount, cursor, kPageNode);
    return r;
  }

  // Pointers are cleared first, so a failed read leaves only records this read made for
  // ZBinaryFreePageNode.
  node->record = nullptr;
  node->secondRecord = nullptr;
  node->children = nullptr;
  node->childCount = 0;
  uint16_t type = 0;
  uint32_t length = 0;
  int32_t r = U16(mode, &node->pageKind, cursor, kPageNode);
  if (r == 0) r = U16(mode, &type, cursor, kPageNode);
  node->recordType = type;
  if (r == 0) r = U32(mode, &length, cursor, kPageNode);
  if (r == 0) r = GetRecord(node->pageKind, type, length, &node->record, hooks, cursor);
  if (r == 0) r = U32(mode, &length, cursor, kPageNode);
  if (r == 0 && length != 0) {
    uint16_t secondType = 0;
    // A non-zero second length must hold at least its u16 type.
    if (length < 2) {
      return ZBinaryDamage(cursor, kPageNode, "second record length", length);
    }
    r = U16(mode, &secondType, cursor, kPageNode);
    if (r == 0) r = GetRecord(0, secondType, length - 2, &node->secondRecord, hooks, cursor);
  }
  if (r == 0) r = U32(mode, &node->childCount, cursor, kPageNode);
  return r;
}

void ZBinaryFreePageNode(ZCommPageNode* node, const ZBinaryRecordHooks& hooks) {
  // Both record pointers are visited by address, so each is freed once and set to null, and a
  // second call does nothing.
  for (ObjectRecordHeader** record : {&node->record, &node->secondRecord}) {
    if (*record == nullptr) {
      continue;
    }
    // Without a release hook the record is the header-only stand-in (a heap block).
    if (hooks.release != nullptr) {
      hooks.release(*record);
    } else {
      ZMemFree(*record);
    }
    *record = nullptr;
  }
}

bool ZCommIsImageType(uint16_t type) {
  switch (type) {
    case 1: case 3: case 7: case 9: case 10: case 12: case 14: case 16: case 26: case 27:
      return true;
    default:
      return false;
  }
}

int32_t ZMakeDataBinaryImageHeader(int32_t mode, ImageRecord* image, uint32_t* chunks,
                                   ZBinaryCursor* cursor) {
  if (!KnownMode(mode)) {
    return 0;
  }
  // On read, extra stays 0 unless the type carries the field. On write, ExtraSize derives it.
  uint32_t extra = 0;
  if (mode != ZBINARY_READ) {
    // The makers log it with the image's id, once per change.
    if (!ZCommIsImageType(image->type)) return ZCOMM_ERR_UNKNOWN_TYPE;
    if (!ExtraSize(*image, &extra)) {
      return ZBinaryDamage(cursor, kImageHeader, "extra data beyond the alpha bytes, type",
                           image->type);
    }
  }
  // A write with null pixel data sends size 0. A read starts from dataSize but overwrites it.
  uint32_t pixels = image->data != nullptr || mode == ZBINARY_READ ? image->dataSize : 0;
  int32_t r = U16(mode, &image->type, cursor, kImageHeader);
  if (r == 0 && mode == ZBINARY_READ && !ZCommIsImageType(image->type)) {
    return ZBinaryDamage(cursor, kImageHeader, "image type", image->type);
  }
  if (r == 0) r = U16(mode, &image->width, cursor, kImageHeader);
  if (r == 0) r = U16(mode, &image->height, cursor, kImageHeader);
  if (r == 0) r = U16(mode, &image->bitsPerPixel, cursor, kImageHeader);
  if (r == 0) r = U16(mode, &image->flags, cursor, kImageHeader);
  if (r == 0) r = U32(mode, &pixels, cursor, kImageHeader);
  // The conditional fields give 14 bytes, plus 4 for an extra size and 4 for a key.
  if (r == 0 && HasExtra(image->type)) r = U32(mode, &extra, cursor, kImageHeader);
  if (r == 0 && HasKey(image->type)) r = U32(mode, &image->keyColor, cursor, kImageHeader);
  if (r != 0) {
    return r;
  }
  // The sizes are stored into the image only after passing the limits; the earlier fields are
  // already filled.
  if (mode == ZBINARY_READ) {
    if (pixels > ZCOMM_IMAGE_MAX_DATA_SIZE) {
      return ZBinaryDamage(cursor, kImageHeader, "pixel data size", pixels);
    }
    if (extra > ZCOMM_IMAGE_MAX_DATA_SIZE) {
      return ZBinaryDamage(cursor, kImageHeader, "extra data size", extra);
    }
    if ((image->type == 9 || image->type == 27) &&
        extra != uint64_t{image->width} * image->height) {
      return ZBinaryDamage(cursor, kImageHeader, "extra data size", extra);
    }
    image->dataSize = pixels;
    image->alphaSize = extra;
  }
  // The chunk count follows the sizes just written or read.
  if (chunks != nullptr) {
    *chunks = ChunksOf(pixels) + ChunksOf(extra);
  }
  return 0;
}

// 1 + 2 + 2 + 2 + 10 × 2 = 27 bytes. All ten ids are coded whatever popupCount says.
int32_t ZBinaryPacketBase(int32_t mode, ZCommPacketBase* base, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryPacketBase";
  int32_t r = U8(mode, &base->locale, cursor, kCodec);
  if (r == 0) r = U16(mode, &base->screenId, cursor, kCodec);
  if (r == 0) r = U16(mode, &base->popupCount, cursor, kCodec);
  if (r == 0 && mode == ZBINARY_READ && base->popupCount > ZCOMM_POPUP_ID_COUNT) {
    return ZBinaryDamage(cursor, kCodec, "pop-up count", base->popupCount);
  }
  if (r == 0) {
    // The id count is always written as 10 and on read must be 10.
    uint16_t idCount = ZCOMM_POPUP_ID_COUNT;
    r = U16(mode, &idCount, cursor, kCodec);
    if (r == 0 && mode == ZBINARY_READ && idCount != ZCOMM_POPUP_ID_COUNT) {
      return ZBinaryDamage(cursor, kCodec, "pop-up id count", idCount);
    }
  }
  for (uint16_t i = 0; r == 0 && i < ZCOMM_POPUP_ID_COUNT; ++i) {
    r = U16(mode, &base->popupIds[i], cursor, kCodec);
  }
  return r;
}

int32_t ZMakeDataBinaryGenConfData(int32_t mode, ZCommGenConfData* conf,
                                   ZBinaryCursor* cursor) {
  if (!KnownMode(mode)) {
    return 0;
  }
  int32_t r = U32(mode, &conf->width, cursor, kGenConf);
  if (r == 0) r = U32(mode, &conf->height, cursor, kGenConf);
  // A write with more than 16 names fails before any name is written.
  if (r == 0 && mode != ZBINARY_READ && conf->nameCount > ZCOMM_GENCONF_MAX_NAMES) {
    return ZBinaryDamage(cursor, kGenConf, "name count", conf->nameCount);
  }
  uint8_t count = conf->nameCount;
  if (r == 0) r = U8(mode, &count, cursor, kGenConf);
  if (r != 0) {
    return r;
  }
  if (mode == ZBINARY_READ) {
    if (count > ZCOMM_GENCONF_MAX_NAMES) {
      return ZBinaryDamage(cursor, kGenConf, "name count", count);
    }
    conf->nameCount = count;
  }
  for (uint8_t i = 0; i < count; ++i) {
    char* name = conf->names[i];
    // strnlen stops at 17, so a name with no NUL within 17 bytes measures 17 and is refused. On
    // read the length comes from the wire.
    uint32_t length = mode == ZBINARY_READ
                          ? 0
                          : static_cast<uint32_t>(strnlen(name, ZCOMM_GENCONF_MAX_NAME_LENGTH + 1));
    if (length > ZCOMM_GENCONF_MAX_NAME_LENGTH) {
      return ZBinaryDamage(cursor, kGenConf, "name without end, index", i);
    }
    r = U32(mode, &length, cursor, kGenConf);
    if (r != 0) {
      return r;
    }
    if (length > ZCOMM_GENCONF_MAX_NAME_LENGTH) {
      return ZBinaryDamage(cursor, kGenConf, "name length", length);
    }
    // Measuring counts the name bytes without touching the buffers.
    if (mode == ZBINARY_MEASURE) {
      cursor->count += length;
      continue;
    }
    r = ZBinaryCheckLeft(mode, cursor, length, kGenConf);
    if (r != 0) {
      return r;
    }
    if (mode == ZBINARY_READ) {
      name[0] = 0;
    }
    if (length != 0) {
      if (mode == ZBINARY_READ) {
        std::memcpy(name, cursor->position, length);
      } else {
        std::memcpy(cursor->position, name, length);
      }
      cursor->position += length;
    }
    // Each name slot holds 17 bytes, so a 16-byte name still has room for its NUL.
    if (mode == ZBINARY_READ) {
      name[length] = 0;
    }
  }
  r = U8(mode, &conf->firstFlag, cursor, kGenConf);
  if (r == 0) r = U8(mode, &conf->secondFlag, cursor, kGenConf);
  return r;
}
