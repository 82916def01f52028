/*
 * Binary codec for the remote format. Each function takes a mode (measure, read or a write mode)
 * and a cursor, so one field order serves sizing, encoding and decoding. Measure mode only adds to
 * cursor->count. Read and write move cursor->position between start and end, checking room first
 * through ZBinaryCheckLeft. The first failure on a cursor sets its damaged flag and logs one line
 * with its offset, and later failures return their codes without logging. Composite codecs run
 * their fields in wire order and stop at the first nonzero result, with multi-byte values high
 * byte first.
 */
#include "remote/format/zbinary.h"

#include <cinttypes>
#include <cstring>

#include "common/log.h"
#include "engine/port/port_locale.h"
#include "remote/format/zupobj.h"

namespace {

constexpr const char* kModule = "ZCOMM";

// The one line per cursor: the first failure names what broke; what follows from it
// in the enclosing codecs stays quiet.
bool FirstFailure(ZBinaryCursor* cursor) {
  // Returns true only on the first call for a cursor; nothing in this file clears damaged, so one
  // cursor logs at most one line.
  const bool first = !cursor->damaged;
  cursor->damaged = true;
  return first;
}

uint64_t OffsetOf(const ZBinaryCursor* cursor) {
  // A measure cursor has null pointers, so its offset is the number of bytes measured so far.
  if (cursor->position == nullptr || cursor->start == nullptr) {
    return cursor->count;
  }
  return static_cast<uint64_t>(cursor->position - cursor->start);
}

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

// With an unknown mode, the string, point-list and palette-table codecs return 0 and do nothing.
bool KnownMode(int32_t mode) {
  return mode == ZBINARY_MEASURE || mode == ZBINARY_READ || ZBinaryIsWrite(mode);
}

template <class Text>
int32_t WideString(int32_t mode, Text** text, ZBinaryAllocator allocator,
                   ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryWideString";
  if (!KnownMode(mode)) {
    return 0;
  }
  // Measure and write: the length is counted up to the terminating 0, and a null pointer is sent
  // as flag 1 with length 0. On the wire there is a 1-byte flag, a 4-byte unit count, then 2 bytes
  // per unit with no terminator. For example, "ab" takes 5 + 4 = 9 bytes.
  if (mode != ZBINARY_READ) {
    const char16_t* units = *text;
    uint8_t flag = units == nullptr ? 1 : 0;
    uint64_t length = 0;
    if (units != nullptr) {
      while (units[length] != 0) {
        ++length;
      }
    }
    // The cap keeps the unit count within the 32-bit wire length.
    if (length > UINT32_MAX / 2) {
      return ZBinaryDamage(cursor, kCodec, "string too long, units", length);
    }
    if (mode == ZBINARY_MEASURE) {
      cursor->count += 5 + 2 * length;
      return 0;
    }
    // The whole string's room is checked before the flag is put, so a string that does not fit
    // fails before any of its bytes are written.
    int32_t result = ZBinaryCheckLeft(mode, cursor, 5 + 2 * length, kCodec);
    if (result != 0) {
      return result;
    }
    uint32_t wireLength = static_cast<uint32_t>(length);
    result = U8(mode, &flag, cursor, kCodec);
    if (result == 0) {
      result = U32(mode, &wireLength, cursor, kCodec);
    }
    for (uint64_t i = 0; result == 0 && i < length; ++i) {
      uint16_t unit = units[i];
      result = U16(mode, &unit, cursor, kCodec);
    }
    return result;
  }

  *text = nullptr;
  uint8_t flag = 0;
  uint32_t length = 0;
  int32_t result = U8(mode, &flag, cursor, kCodec);
  if (result == 0) {
    result = U32(mode, &length, cursor, kCodec);
  }
  if (result != 0) {
    return result;
  }
  // Flag 0 means a string follows and 1 means null; any other flag, or a null string with a
  // nonzero length, is damage.
  if (flag > 1) {
    return ZBinaryDamage(cursor, kCodec, "null flag", flag);
  }
  if (flag == 1) {
    return length == 0 ? 0 : ZBinaryDamage(cursor, kCodec, "length of a null string", length);
  }
  // The units are checked against the data that is left before anything is allocated, so a damaged
  // length cannot ask for more memory than the packet could fill.
  result = ZBinaryCheckLeft(mode, cursor, uint64_t{2} * length, kCodec);
  if (result != 0) {
    return result;
  }
  // One unit more than the wire carries, for the terminator: length 3 allocates 8 bytes and reads
  // 6.
  const uint64_t bytes = uint64_t{2} * length + 2;
  // A null allocator, or a size beyond 32 bits, is reported as no memory, like a failed
  // allocation.
  void* block = (allocator != nullptr && bytes <= UINT32_MAX)
                    ? allocator(static_cast<uint32_t>(bytes))
                    : nullptr;
  if (block == nullptr) {
    return ZBinaryNoMemory(cursor, kCodec, bytes);
  }
  auto* units = static_cast<char16_t*>(block);
  const uint8_t* from = cursor->position;
  for (uint32_t i = 0; i < length; ++i) {
    // Each unit is built high byte first; for example, bytes 0x00 0x41 give 0x0041.
    units[i] = static_cast<char16_t>((from[2 * i] << 8) | from[2 * i + 1]);
  }
  units[length] = 0;
  // Advances by 2 * length only, because the terminator is not on the wire.
  cursor->position += bytes - 2;
  *text = units;
  return 0;
}

}  // namespace

// ---- cursor ------------------------------------------------------------------

ZBinaryCursor ZBinaryMeasureCursor() { return ZBinaryCursor{}; }

// Null data gives a null end too, so ZBinaryCursorLeft reports 0 and every checked read or write
// fails.
ZBinaryCursor ZBinaryWriteCursor(uint8_t* data, size_t size) {
  ZBinaryCursor cursor;
  cursor.position = data;
  cursor.start = data;
  cursor.end = data == nullptr ? nullptr : data + size;
  return cursor;
}

ZBinaryCursor ZBinaryReadCursor(const uint8_t* data, size_t size) {
  // The reader only reads through position; one cursor type serves both directions.
  return ZBinaryWriteCursor(const_cast<uint8_t*>(data), size);
}

// A cursor without start (measure) reports its count; otherwise it reports the bytes passed since
// start.
uint64_t ZBinaryCursorUsed(const ZBinaryCursor& cursor) {
  if (cursor.start == nullptr) {
    return cursor.count;
  }
  return static_cast<uint64_t>(cursor.position - cursor.start);
}

size_t ZBinaryCursorLeft(const ZBinaryCursor& cursor) {
  // A position past end counts as 0 left instead of wrapping to a huge size.
  if (cursor.position == nullptr || cursor.end == nullptr || cursor.position > cursor.end) {
    return 0;
  }
  return static_cast<size_t>(cursor.end - cursor.position);
}

int32_t ZBinaryCheckLeft(int32_t mode, ZBinaryCursor* cursor, uint64_t bytes,
                         const char* codec) {
  // Measure and unknown modes are never refused here.
  if (mode != ZBINARY_READ && !ZBinaryIsWrite(mode)) {
    return 0;
  }
  const uint64_t left = ZBinaryCursorLeft(*cursor);
  if (bytes <= left) {
    return 0;
  }
  if (FirstFailure(cursor)) {
    LOG_ERROR(kModule, "%s: %s past the data at offset %" PRIu64 " (needs %" PRIu64
                       " bytes, %" PRIu64 " left)",
              codec, ZBinaryIsWrite(mode) ? "write" : "read", OffsetOf(cursor), bytes, left);
  }
  return ZCOMM_ERR_FAILURE;
}

int32_t ZBinaryDamage(ZBinaryCursor* cursor, const char* codec, const char* what,
                      uint64_t value) {
  if (FirstFailure(cursor)) {
    LOG_ERROR(kModule, "%s: %s %" PRIu64 " refused at offset %" PRIu64, codec, what, value,
              OffsetOf(cursor));
  }
  return ZCOMM_ERR_FAILURE;
}

int32_t ZBinaryNoMemory(ZBinaryCursor* cursor, const char* codec, uint64_t bytes) {
  if (FirstFailure(cursor)) {
    LOG_ERROR(kModule, "%s: allocation of %" PRIu64 " bytes failed at offset %" PRIu64, codec,
              bytes, OffsetOf(cursor));
  }
  return ZCOMM_ERR_NO_MEMORY;
}

namespace zbinary_detail {

// Copies size bytes at the position and advances. A zero size passes the room check and moves
// nothing.
int32_t PutBytes(int32_t mode, const uint8_t* bytes, size_t size, ZBinaryCursor* cursor,
                 const char* codec) {
  const int32_t result = ZBinaryCheckLeft(mode, cursor, size, codec);
  if (result != 0) {
    return result;
  }
  if (size != 0) {
    std::memcpy(cursor->position, bytes, size);
    cursor->position += size;
  }
  return 0;
}

int32_t GetBytes(uint8_t* bytes, size_t size, ZBinaryCursor* cursor, const char* codec) {
  const int32_t result = ZBinaryCheckLeft(ZBINARY_READ, cursor, size, codec);
  if (result != 0) {
    return result;
  }
  if (size != 0) {
    std::memcpy(bytes, cursor->position, size);
    cursor->position += size;
  }
  return 0;
}

}  // namespace zbinary_detail

// ---- primitives --------------------------------------------------------------

int32_t ZBinaryUint8(int32_t mode, uint8_t* value, ZBinaryCursor* cursor) {
  // The signed overloads go through the same field helpers as the unsigned ones and log under the
  // same codec names.
  return U8(mode, value, cursor, "ZBinaryUint8");
}
int32_t ZBinaryUint8(int32_t mode, int8_t* value, ZBinaryCursor* cursor) {
  return U8(mode, value, cursor, "ZBinaryUint8");
}
int32_t ZBinaryUint16(int32_t mode, uint16_t* value, ZBinaryCursor* cursor) {
  return U16(mode, value, cursor, "ZBinaryUint16");
}
int32_t ZBinaryUint16(int32_t mode, int16_t* value, ZBinaryCursor* cursor) {
  return U16(mode, value, cursor, "ZBinaryUint16");
}
int32_t ZBinaryUint32(int32_t mode, uint32_t* value, ZBinaryCursor* cursor) {
  return U32(mode, value, cursor, "ZBinaryUint32");
}
int32_t ZBinaryUint32(int32_t mode, int32_t* value, ZBinaryCursor* cursor) {
  return U32(mode, value, cursor, "ZBinaryUint32");
}

int32_t ZBinaryWideString(int32_t mode, const char16_t** text, ZBinaryAllocator allocator,
                          ZBinaryCursor* cursor) {
  return WideString(mode, text, allocator, cursor);
}
int32_t ZBinaryWideString(int32_t mode, char16_t** text, ZBinaryAllocator allocator,
                          ZBinaryCursor* cursor) {
  return WideString(mode, text, allocator, cursor);
}

// ---- shared structures -------------------------------------------------------
// Each runs its fields in wire order and stops at the first failure.

int32_t ZBinaryRect(int32_t mode, Rect* rect, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryRect";
  // Four 16-bit fields, left, top, right, bottom: 8 bytes.
  int32_t r = U16(mode, &rect->left, cursor, kCodec);
  if (r == 0) r = U16(mode, &rect->top, cursor, kCodec);
  if (r == 0) r = U16(mode, &rect->right, cursor, kCodec);
  if (r == 0) r = U16(mode, &rect->bottom, cursor, kCodec);
  return r;
}

int32_t ZBinaryPoint(int32_t mode, Point* point, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryPoint";
  int32_t r = U16(mode, &point->x, cursor, kCodec);
  if (r == 0) r = U16(mode, &point->y, cursor, kCodec);
  return r;
}

int32_t ZBinaryPointList(int32_t mode, PointList* list, ZBinaryAllocator allocator,
                         ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryPointList";
  if (!KnownMode(mode)) {
    return 0;
  }
  // A negative count cannot be written; the log shows its 16-bit pattern.
  if (mode != ZBINARY_READ && list->count < 0) {
    return ZBinaryDamage(cursor, kCodec, "negative count", static_cast<uint16_t>(list->count));
  }
  uint16_t count = static_cast<uint16_t>(list->count);
  int32_t r = U16(mode, &count, cursor, kCodec);
  if (r != 0) {
    return r;
  }
  if (mode == ZBINARY_READ) {
    // Counts above 0x7fff would turn negative in the int16_t count field, so they are damage.
    if (count > 0x7fff) {
      return ZBinaryDamage(cursor, kCodec, "count", count);
    }
    list->count = static_cast<int16_t>(count);
  }
  // The point array goes first, then the list's rectangle; on read, the same count sizes the array
  // that ZBinaryArray fills through the allocator.
  r = ZBinaryArray(mode, &list->points, count,
                   static_cast<int32_t (*)(int32_t, Point*, ZBinaryCursor*)>(ZBinaryPoint),
                   allocator, cursor);
  if (r == 0) r = ZBinaryRect(mode, &list->rect, cursor);
  return r;
}

int32_t ZBinaryFill(int32_t mode, FillStyle* fill, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryFill";
  int32_t r = U16(mode, &fill->pattern, cursor, kCodec);
  if (r == 0) r = U32(mode, &fill->foreground, cursor, kCodec);
  if (r == 0) r = U32(mode, &fill->background, cursor, kCodec);
  return r;
}

int32_t ZBinaryAppearance(int32_t mode, BackgroundBlock* look, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryAppearance";
  int32_t r = U16(mode, &look->fillPattern, cursor, kCodec);
  if (r == 0) r = U32(mode, &look->foreground, cursor, kCodec);
  if (r == 0) r = U32(mode, &look->background, cursor, kCodec);
  if (r == 0) r = U16(mode, &look->imageId, cursor, kCodec);
  return r;
}

int32_t ZBinaryBorderPart(int32_t mode, BorderStyle* border, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryBorderPart";
  int32_t r = U8(mode, &border->enabled, cursor, kCodec);
  if (r == 0) r = U32(mode, &border->light, cursor, kCodec);
  if (r == 0) r = U32(mode, &border->dark, cursor, kCodec);
  if (r == 0) r = U32(mode, &border->frame, cursor, kCodec);
  if (r == 0) r = U16(mode, &border->width, cursor, kCodec);
  return r;
}

int32_t ZBinaryTextStyle(int32_t mode, TextLayout* layout, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryTextStyle";
  int32_t r = U32(mode, &layout->textColor, cursor, kCodec);
  if (r == 0) r = U32(mode, &layout->surfaceTextColor, cursor, kCodec);
  if (r == 0) r = U32(mode, &layout->surfaceTextBackColor, cursor, kCodec);
  if (r == 0) r = U8(mode, &layout->horizontalAlign, cursor, kCodec);
  if (r == 0) r = U8(mode, &layout->verticalAlign, cursor, kCodec);
  if (r == 0) r = U16(mode, &layout->leftMargin, cursor, kCodec);
  if (r == 0) r = U16(mode, &layout->rightMargin, cursor, kCodec);
  if (r == 0) r = U16(mode, &layout->topMargin, cursor, kCodec);
  if (r == 0) r = U16(mode, &layout->bottomMargin, cursor, kCodec);
  return r;
}

int32_t ZBinaryFontRecord(int32_t mode, FontRecord* font, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryFontRecord";
  // The face name is a fixed array of 33 UTF-16 units, followed by eight single-byte fields.
  int32_t r = ZBinaryFixedArray(
      mode, font->faceName, 33,
      [](int32_t m, char16_t* unit, ZBinaryCursor* c) { return U16(m, unit, c, kCodec); },
      cursor, kCodec);
  if (r == 0) r = U8(mode, &font->size, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->horizontalScale, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->verticalScale, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->weight, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->styleFlags, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->attribute, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->rightToLeft, cursor, kCodec);
  if (r == 0) r = U8(mode, &font->spacing, cursor, kCodec);
  return r;
}

int32_t ZBinaryLayerRecord(int32_t mode, LayerConfig* layer, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryLayerRecord";
  uint32_t* w = layer->word;
  // Words split into halves go through locals and are put together after reading.
  uint16_t surface = static_cast<uint16_t>(w[0]);
  uint16_t palette = static_cast<uint16_t>(w[2]);
  uint8_t alpha = static_cast<uint8_t>(w[2] >> 16);
  uint16_t width = static_cast<uint16_t>(w[7]);
  uint16_t height = static_cast<uint16_t>(w[7] >> 16);
  uint16_t word8Low = static_cast<uint16_t>(w[8]);
  uint16_t word8High = static_cast<uint16_t>(w[8] >> 16);
  int32_t r = U16(mode, &surface, cursor, kCodec);
  if (r == 0) r = U32(mode, &w[1], cursor, kCodec);
  if (r == 0) r = U16(mode, &palette, cursor, kCodec);
  if (r == 0) r = U8(mode, &alpha, cursor, kCodec);
  for (int i = 3; r == 0 && i <= 6; ++i) {
    r = U32(mode, &w[i], cursor, kCodec);
  }
  if (r == 0) r = U16(mode, &width, cursor, kCodec);
  if (r == 0) r = U16(mode, &height, cursor, kCodec);
  if (r == 0) r = U16(mode, &word8Low, cursor, kCodec);
  if (r == 0) r = U16(mode, &word8High, cursor, kCodec);
  for (int i = 9; r == 0 && i <= 12; ++i) {
    r = U32(mode, &w[i], cursor, kCodec);
  }
  // The split words are rebuilt only after every field is read, so a failed read leaves them
  // untouched. For example, width 640 and height 480 give w[7] = 640 | (480 << 16). Word 0's upper
  // bits and word 2's top byte become 0.
  if (r == 0 && mode == ZBINARY_READ) {
    w[0] = surface;
    w[2] = palette | (uint32_t{alpha} << 16);
    w[7] = width | (uint32_t{height} << 16);
    w[8] = word8Low | (uint32_t{word8High} << 16);
  }
  return r;
}

int32_t ZBinaryNumBmpTable(int32_t mode, NumBmpPair* table, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryNumBmpTable";
  // The whole table's room, 4 bytes per pair, is checked before the first pair.
  int32_t r = ZBinaryCheckLeft(mode, cursor, 4 * NUM_BMP_PAIRS, kCodec);
  for (int i = 0; r == 0 && i < NUM_BMP_PAIRS; ++i) {
    r = U16(mode, &table[i].character, cursor, kCodec);
    if (r == 0) r = U16(mode, &table[i].imageId, cursor, kCodec);
  }
  return r;
}

int32_t ZBinaryUint32Pair(int32_t mode, uint32_t* pair, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryUint32Pair";
  int32_t r = U32(mode, &pair[0], cursor, kCodec);
  if (r == 0) r = U32(mode, &pair[1], cursor, kCodec);
  return r;
}

int32_t ZBinaryCaptionScroll(int32_t mode, CaptionScrollBlock* scroll, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryCaptionScroll";
  int32_t r = U8(mode, &scroll->mode, cursor, kCodec);
  if (r == 0) r = U8(mode, &scroll->loop, cursor, kCodec);
  if (r == 0) r = U32(mode, &scroll->startDelay, cursor, kCodec);
  if (r == 0) r = U32(mode, &scroll->stepInterval, cursor, kCodec);
  if (r == 0) r = U16(mode, &scroll->step, cursor, kCodec);
  if (r == 0) r = U8(mode, &scroll->direction, cursor, kCodec);
  return r;
}

int32_t ZBinaryBlinkBlock(int32_t mode, PartBlinkBlock* blink, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryBlinkBlock";
  int32_t r = U8(mode, &blink->on, cursor, kCodec);
  if (r == 0) r = U8(mode, &blink->style, cursor, kCodec);
  if (r == 0) r = U32(mode, &blink->color, cursor, kCodec);
  return r;
}

int32_t ZBinaryCaptionScrollState(int32_t mode, PartBase* part, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryCaptionScrollState";
  // The step time is 64 bits here; the wire keeps its two words.
  uint32_t timeHigh = static_cast<uint32_t>(part->scrollStepTime >> 32);
  uint32_t timeLow = static_cast<uint32_t>(part->scrollStepTime);
  int32_t r = ZBinaryCaptionScroll(mode, &part->scroll, cursor);
  if (r == 0) r = U8(mode, &part->scrollRunState, cursor, kCodec);
  if (r == 0) r = U8(mode, &part->scrollState, cursor, kCodec);
  if (r == 0) r = U32(mode, &part->scrollOffset, cursor, kCodec);
  if (r == 0) r = U32(mode, &timeHigh, cursor, kCodec);
  if (r == 0) r = U32(mode, &timeLow, cursor, kCodec);
  if (r == 0 && mode == ZBINARY_READ) {
    part->scrollStepTime = (uint64_t{timeHigh} << 32) | timeLow;
  }
  return r;
}

namespace {

// The quad table's wire size: three counted arrays of six and the count.
constexpr size_t kQuadTableBytes = (2 + 6 * 8) + (2 + 6 * 4) + 4 + (2 + 6 * 4);

uint8_t* Put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v >> 8);
  out[1] = static_cast<uint8_t>(v);
  return out + 2;
}

uint8_t* Put32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
  return out + 4;
}

// The system object carries one table per layer in every change cycle: with room at
// the cursor the table is written in one go instead of field by field.
void PutQuadTable(const DirtyRegionList& list, uint8_t* out) {
  // Must match the field-by-field path below byte for byte, including the 16-bit count of 6 that
  // precedes each counted array.
  out = Put16(out, 6);
  for (const Rect& rect : list.rects) {
    out = Put16(out, static_cast<uint16_t>(rect.left));
    out = Put16(out, static_cast<uint16_t>(rect.top));
    out = Put16(out, static_cast<uint16_t>(rect.right));
    out = Put16(out, static_cast<uint16_t>(rect.bottom));
  }
  out = Put16(out, 6);
  for (uint32_t area : list.areas) out = Put32(out, area);
  out = Put32(out, list.count);
  out = Put16(out, 6);
  for (uint32_t kind : list.kinds) out = Put32(out, kind);
}

}  // namespace

int32_t ZBinaryQuadTable(int32_t mode, DirtyRegionList* list, ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryQuadTable";
  static_assert(sizeof(list->rects) / sizeof(list->rects[0]) == 6 &&
                sizeof(list->areas) / sizeof(list->areas[0]) == 6 &&
                sizeof(list->kinds) / sizeof(list->kinds[0]) == 6);
  // The size is fixed at 106 bytes: 2 + 6 * 8 for the rectangles, 2 + 6 * 4 for the areas, 4 for
  // the count and 2 + 6 * 4 for the kinds.
  if (mode == ZBINARY_MEASURE) {
    cursor->count += kQuadTableBytes;
    return 0;
  }
  // The block write is taken only when all 106 bytes fit. Otherwise the field path runs and fails,
  // with its log line, at the first field that lacks room.
  if (ZBinaryIsWrite(mode) && ZBinaryCursorLeft(*cursor) >= kQuadTableBytes) {
    PutQuadTable(*list, cursor->position);
    cursor->position += kQuadTableBytes;
    return 0;
  }
  int32_t r = ZBinaryFixedArray(mode, list->rects, 6, ZBinaryRect, cursor, kCodec);
  if (r == 0) {
    r = ZBinaryFixedArray(
        mode, list->areas, 6,
        [](int32_t m, uint32_t* v, ZBinaryCursor* c) { return U32(m, v, c, kCodec); }, cursor,
        kCodec);
  }
  if (r == 0) {
    uint32_t count = list->count;
    r = U32(mode, &count, cursor, kCodec);
    if (r == 0 && mode == ZBINARY_READ) {
      // A count above DIRTY_LIST_CAPACITY is refused, and list->count keeps its earlier value.
      if (count > DIRTY_LIST_CAPACITY) {
        return ZBinaryDamage(cursor, kCodec, "rectangle count", count);
      }
      list->count = count;
    }
  }
  if (r == 0) {
    r = ZBinaryFixedArray(
        mode, list->kinds, 6,
        [](int32_t m, uint32_t* v, ZBinaryCursor* c) { return U32(m, v, c, kCodec); }, cursor,
        kCodec);
  }
  return r;
}

int32_t ZBinaryObjectRecordHeader(int32_t mode, ObjectRecordHeader* header,
                                  ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryObjectRecordHeader";
  int32_t r = U16(mode, &header->type, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->id, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->x, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->y, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->width, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->height, cursor, kCodec);
  if (r == 0) r = U32(mode, &header->flags, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->layer, cursor, kCodec);
  if (r == 0 && mode == ZBINARY_READ) {
    // The data pointer is not on the wire, so each read record points it at the shared
    // kEmptyKeyNavTable.
    header->data = &kEmptyKeyNavTable;
  }
  return r;
}

int32_t ZBinaryChangePaletteTable(int32_t mode, ChangePaletteRecord** table,
                                  ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryChangePaletteTable";
  if (!KnownMode(mode)) {
    return 0;
  }
  if (mode != ZBINARY_READ) {
    // Writing takes its count from ChangePaletteDataCount and sends entries 1 to count; slot 0 is
    // never sent. Each entry is a 4-byte value, a 2-byte byte count and that many bytes, after a
    // 4-byte total count.
    uint32_t count = ChangePaletteDataCount();
    if (count != 0 && *table == nullptr) {
      return ZBinaryDamage(cursor, kCodec, "no table for entries", count);
    }
    int32_t r = U32(mode, &count, cursor, kCodec);
    for (uint32_t i = 1; r == 0 && i <= count; ++i) {
      ChangePaletteRecord& entry = (*table)[i];
      if (entry.count != 0 && entry.bytes == nullptr) {
        return ZBinaryDamage(cursor, kCodec, "entry without bytes", i);
      }
      r = U32(mode, &entry.value, cursor, kCodec);
      if (r == 0) r = U16(mode, &entry.count, cursor, kCodec);
      // Measure adds the entry's bytes to the count directly instead of going through PutBytes.
      if (r == 0 && mode == ZBINARY_MEASURE) {
        cursor->count += entry.count;
      } else if (r == 0) {
        r = zbinary_detail::PutBytes(mode, entry.bytes, entry.count, cursor, kCodec);
      }
    }
    return r;
  }

  *table = nullptr;
  uint32_t count = 0;
  int32_t r = U32(mode, &count, cursor, kCodec);
  if (r != 0) {
    return r;
  }
  // Each entry takes at least its value and byte count.
  r = ZBinaryCheckLeft(mode, cursor, uint64_t{6} * count, kCodec);
  if (r != 0) {
    return r;
  }
  // The block holds count + 1 records, and slot 0's value keeps the count that
  // ZBinaryFreeChangePaletteTable walks by.
  const uint64_t bytes = (uint64_t{count} + 1) * sizeof(ChangePaletteRecord);
  void* block = bytes <= UINT32_MAX ? ZUpObjAlloc(static_cast<uint32_t>(bytes)) : nullptr;
  if (block == nullptr) {
    return ZBinaryNoMemory(cursor, kCodec, bytes);
  }
  auto* entries = static_cast<ChangePaletteRecord*>(block);
  // Every slot is zeroed before any is read, so slots not yet reached hold zero counts and null
  // byte pointers.
  for (uint64_t i = 0; i <= count; ++i) {
    new (&entries[i]) ChangePaletteRecord{};
  }
  entries[0].value = count;
  *table = entries;
  for (uint32_t i = 1; i <= count; ++i) {
    ChangePaletteRecord& entry = entries[i];
    r = U32(mode, &entry.value, cursor, kCodec);
    if (r == 0) r = U16(mode, &entry.count, cursor, kCodec);
    if (r == 0) r = ZBinaryCheckLeft(mode, cursor, entry.count, kCodec);
    // On failure the entry's count is reset to 0 so it claims no bytes, and the partly filled
    // table stays in *table.
    if (r != 0) {
      entry.count = 0;
      return r;
    }
    if (entry.count != 0) {
      auto* own = static_cast<uint8_t*>(ZUpObjAlloc(entry.count));
      if (own == nullptr) {
        const uint16_t wanted = entry.count;
        entry.count = 0;
        return ZBinaryNoMemory(cursor, kCodec, wanted);
      }
      std::memcpy(own, cursor->position, entry.count);
      cursor->position += entry.count;
      entry.bytes = own;
    }
  }
  // The shared count is set only once every entry has been read.
  ChangePaletteDataCountSet(count);
  return 0;
}

void ZBinaryFreeChangePaletteTable(ChangePaletteRecord* table) {
  if (table == nullptr) {
    return;
  }
  // Frees the byte blocks of slots 1 to table[0].value, then the table itself.
  for (uint32_t i = 1; i <= table[0].value; ++i) {
    ZUpObjFree(const_cast<uint8_t*>(table[i].bytes));
  }
  ZUpObjFree(table);
}

int32_t ZBinaryZCommCommonHeaderT(int32_t mode, ZCommCommonHeaderT* header,
                                  ZBinaryCursor* cursor) {
  static constexpr const char* kCodec = "ZBinaryZCommCommonHeaderT";
  // Six fields, 16 bytes: kind (2), total (4), sendOrder (4), count (2), then a and b (2 each).
  int32_t r = U16(mode, &header->kind, cursor, kCodec);
  if (r == 0) r = U32(mode, &header->total, cursor, kCodec);
  if (r == 0) r = U32(mode, &header->sendOrder, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->count, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->a, cursor, kCodec);
  if (r == 0) r = U16(mode, &header->b, cursor, kCodec);
  return r;
}
