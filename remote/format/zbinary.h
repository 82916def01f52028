// The codec family of the GUI data: one function per piece of data that measures,
// writes or reads it, so that guihost's writer and guiclient's reader cannot drift
// apart. Every codec takes (mode, the value in memory, cursor) and answers 0 or a
// negative result code (zcomm_result.h). Integers are big-endian on the wire.
//
// The readers are bounded: the bytes left are checked before every read and every
// allocation, so damaged data never makes a reader look outside it or allocate more
// than the data could fill. Damage answers -1 (-5 when an allocation fails) and logs
// one line per cursor naming the codec and the offset; what was allocated before the
// failure stays stored in the value for the caller to release. Writers are bounded
// by the same end: a write past the measured area answers -1 and is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/container_base.h"
#include "engine/objects/dirty_region_list.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_types.h"
#include "remote/format/zcomm_result.h"

enum : int32_t {
  ZBINARY_MEASURE = 0,  // add the encoded size to the cursor's count; memory untouched
  ZBINARY_WRITE = 1,    // encode the value at the cursor and advance
  ZBINARY_READ = 2,     // decode at the cursor into memory and advance
  ZBINARY_WRITE_3 = 3,  // the same as ZBINARY_WRITE
};
// Any other mode leaves cursor and memory as they are and answers 0.

// Where a codec continues: a byte count when measuring, a position within [start, end)
// when writing or reading. Nested codecs share one cursor.
struct ZBinaryCursor {
  uint64_t count = 0;            // measure: bytes so far
  uint8_t* position = nullptr;   // write, read: the next byte
  uint8_t* start = nullptr;      // offsets in log lines count from here
  const uint8_t* end = nullptr;  // one past the last byte of the data area
  bool damaged = false;          // a failure was logged; later ones stay quiet
};

ZBinaryCursor ZBinaryMeasureCursor();
ZBinaryCursor ZBinaryWriteCursor(uint8_t* data, size_t size);
// Read mode never writes through the cursor.
ZBinaryCursor ZBinaryReadCursor(const uint8_t* data, size_t size);
// Bytes counted (measure) or passed (write, read).
uint64_t ZBinaryCursorUsed(const ZBinaryCursor& cursor);
// Bytes between position and end; 0 for a measuring cursor.
size_t ZBinaryCursorLeft(const ZBinaryCursor& cursor);

// For the codecs built on these: 0 when bytes more may be read or written in this mode
// (always when measuring or in an unknown mode), else -1 after the cursor's one log line
// "<codec>: read past the data at offset ...". Readers call it before allocating for a
// count, with the count times the least wire size of an element.
int32_t ZBinaryCheckLeft(int32_t mode, ZBinaryCursor* cursor, uint64_t bytes, const char* codec);
// Logs damage found by a codec (a count above its table, a bad flag) once per cursor,
// with the offset, and answers -1.
int32_t ZBinaryDamage(ZBinaryCursor* cursor, const char* codec, const char* what, uint64_t value);
// Logs a failed read-mode allocation once per cursor and answers -5.
int32_t ZBinaryNoMemory(ZBinaryCursor* cursor, const char* codec, uint64_t bytes);

inline bool ZBinaryIsWrite(int32_t mode) {
  return mode == ZBINARY_WRITE || mode == ZBINARY_WRITE_3;
}

// Read-mode allocators: ZMemAlloc (heap; creation records) and ZUpObjAlloc (pool 8;
// object-data records). Null on failure.
using ZBinaryAllocator = void* (*)(uint32_t size);

// ---- primitives --------------------------------------------------------------
// The wire width is the codec's; a field of another width in memory goes through
// ZBinaryScalar with its wire type.

int32_t ZBinaryUint8(int32_t mode, uint8_t* value, ZBinaryCursor* cursor);
int32_t ZBinaryUint8(int32_t mode, int8_t* value, ZBinaryCursor* cursor);
int32_t ZBinaryUint16(int32_t mode, uint16_t* value, ZBinaryCursor* cursor);
int32_t ZBinaryUint16(int32_t mode, int16_t* value, ZBinaryCursor* cursor);
int32_t ZBinaryUint32(int32_t mode, uint32_t* value, ZBinaryCursor* cursor);
int32_t ZBinaryUint32(int32_t mode, int32_t* value, ZBinaryCursor* cursor);

namespace zbinary_detail {
int32_t PutBytes(int32_t mode, const uint8_t* bytes, size_t size, ZBinaryCursor* cursor,
                 const char* codec);
int32_t GetBytes(uint8_t* bytes, size_t size, ZBinaryCursor* cursor, const char* codec);
}  // namespace zbinary_detail

// A field carried as the unsigned wire type Wire (uint8_t, uint16_t or uint32_t): the
// writer sends the field's low bits, the reader stores the wire value converted to the
// field's type (zero-extended, or the same bit pattern for a signed field of its width).
template <class Wire, class Field>
[[gnu::always_inline]] inline int32_t ZBinaryScalar(int32_t mode, Field* field,
                                                    ZBinaryCursor* cursor, const char* codec) {
  static_assert(std::is_unsigned_v<Wire> && sizeof(Wire) <= 4);
  static_assert(std::is_integral_v<Field> || std::is_enum_v<Field>);
  if (mode == ZBINARY_MEASURE) {
    cursor->count += sizeof(Wire);
    return 0;
  }
  // The common case, room at the cursor, stays inline: a change cycle is thousands of
  // fields. Past the end the out-of-line path refuses and logs.
  const bool room = cursor->position != nullptr && cursor->end != nullptr &&
                    cursor->position <= cursor->end &&
                    static_cast<size_t>(cursor->end - cursor->position) >= sizeof(Wire);
  uint8_t bytes[sizeof(Wire)];
  if (ZBinaryIsWrite(mode)) {
    const auto wire = static_cast<Wire>(static_cast<std::make_unsigned_t<Field>>(*field));
    uint8_t* out = room ? cursor->position : bytes;
    for (size_t i = 0; i < sizeof(Wire); ++i) {
      out[i] = static_cast<uint8_t>(wire >> (8 * (sizeof(Wire) - 1 - i)));
    }
    if (room) {
      cursor->position += sizeof(Wire);
      return 0;
    }
    return zbinary_detail::PutBytes(mode, bytes, sizeof(Wire), cursor, codec);
  }
  if (mode != ZBINARY_READ) {
    return 0;
  }
  const uint8_t* in = cursor->position;
  if (room) {
    cursor->position += sizeof(Wire);
  } else {
    const int32_t result = zbinary_detail::GetBytes(bytes, sizeof(Wire), cursor, codec);
    if (result != 0) {
      return result;
    }
    in = bytes;
  }
  uint32_t wire = 0;
  for (size_t i = 0; i < sizeof(Wire); ++i) {
    wire = (wire << 8) | in[i];
  }
  *field = static_cast<Field>(static_cast<Wire>(wire));
  return 0;
}

// Short forms for the codecs' own fields: the wire width in the name.
namespace zbinary_fields {
template <class Field>
[[gnu::always_inline]] inline int32_t U8(int32_t mode, Field* field, ZBinaryCursor* cursor,
                                         const char* codec) {
  return ZBinaryScalar<uint8_t>(mode, field, cursor, codec);
}
template <class Field>
[[gnu::always_inline]] inline int32_t U16(int32_t mode, Field* field, ZBinaryCursor* cursor,
                                          const char* codec) {
  return ZBinaryScalar<uint16_t>(mode, field, cursor, codec);
}
template <class Field>
[[gnu::always_inline]] inline int32_t U32(int32_t mode, Field* field, ZBinaryCursor* cursor,
                                          const char* codec) {
  return ZBinaryScalar<uint32_t>(mode, field, cursor, codec);
}
}  // namespace zbinary_fields

// ---- strings and arrays ------------------------------------------------------

// u8 null flag (1: no string), u32 length n in UTF-16 units, n units. Read: flag 1
// stores null; flag 0 allocates 2n + 2 bytes (n = 0 too), reads the units and ends
// them with a 0 unit. Flags other than 0 and 1, and flag 1 with a length, are damage.
int32_t ZBinaryWideString(int32_t mode, const char16_t** text, ZBinaryAllocator allocator,
                          ZBinaryCursor* cursor);
int32_t ZBinaryWideString(int32_t mode, char16_t** text, ZBinaryAllocator allocator,
                          ZBinaryCursor* cursor);

// The least number of bytes an element takes on the wire: the measure of a
// default-constructed one (a null string, an empty list).
template <class T, class Codec>
uint64_t ZBinaryMinimumWireSize(Codec& codec) {
  T probe{};
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  codec(ZBINARY_MEASURE, &probe, &measure);
  return measure.count;
}

// count elements of *array through codec(mode, T*, cursor); the count itself is not
// encoded. Read: count 0 stores null and allocates nothing; otherwise the bytes left
// must hold count elements of their least wire size, then count constructed elements
// are allocated (stored at once, so the caller can release them after a failure) and
// read in order. Elements must need no destructor: releasing is freeing the block.
template <class T, class Codec>
int32_t ZBinaryArray(int32_t mode, T** array, uint32_t count, Codec&& codec,
                     ZBinaryAllocator allocator, ZBinaryCursor* cursor) {
  static_assert(std::is_trivially_destructible_v<T>);
  if (mode == ZBINARY_READ) {
    *array = nullptr;
    if (count == 0) {
      return 0;
    }
    const uint64_t least = ZBinaryMinimumWireSize<T>(codec);
    int32_t result = ZBinaryCheckLeft(mode, cursor, least * count, "ZBinaryArray");
    if (result != 0) {
      return result;
    }
    const uint64_t bytes = uint64_t{sizeof(T)} * count;
    void* block = (allocator != nullptr && bytes <= UINT32_MAX)
                      ? allocator(static_cast<uint32_t>(bytes))
                      : nullptr;
    if (block == nullptr) {
      return ZBinaryNoMemory(cursor, "ZBinaryArray", bytes);
    }
    T* elements = static_cast<T*>(block);
    for (uint32_t i = 0; i < count; ++i) {
      new (&elements[i]) T{};
    }
    *array = elements;
    for (uint32_t i = 0; i < count; ++i) {
      result = codec(mode, &elements[i], cursor);
      if (result != 0) {
        return result;
      }
    }
    return 0;
  }
  if (mode != ZBINARY_MEASURE && !ZBinaryIsWrite(mode)) {
    return 0;
  }
  if (count != 0 && *array == nullptr) {
    return ZBinaryDamage(cursor, "ZBinaryArray", "no elements to encode, count", count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t result = codec(mode, &(*array)[i], cursor);
    if (result != 0) {
      return result;
    }
  }
  return 0;
}

// A counted fixed array: u16 count, then that many elements. The writer sends the
// capacity and every element; the reader refuses a count above the capacity and
// leaves the elements past a smaller count as they were.
template <class T, class Codec>
int32_t ZBinaryFixedArray(int32_t mode, T* array, uint16_t capacity, Codec&& codec,
                          ZBinaryCursor* cursor, const char* name) {
  uint16_t count = capacity;
  int32_t result = ZBinaryUint16(mode, &count, cursor);
  if (result != 0) {
    return result;
  }
  if (mode == ZBINARY_READ && count > capacity) {
    return ZBinaryDamage(cursor, name, "count above the table's capacity", count);
  }
  for (uint16_t i = 0; i < count; ++i) {
    result = codec(mode, &array[i], cursor);
    if (result != 0) {
      return result;
    }
  }
  return 0;
}

// ---- shared structures -------------------------------------------------------

int32_t ZBinaryRect(int32_t mode, Rect* rect, ZBinaryCursor* cursor);     // 8
int32_t ZBinaryPoint(int32_t mode, Point* point, ZBinaryCursor* cursor);  // 4
// u16 count n (at most 0x7fff), n points (allocated on read; none for 0), the four
// rectangle fields in order (bounds x, y, width, height on the wire). 10 + 4n.
int32_t ZBinaryPointList(int32_t mode, PointList* list, ZBinaryAllocator allocator,
                         ZBinaryCursor* cursor);
int32_t ZBinaryFill(int32_t mode, FillStyle* fill, ZBinaryCursor* cursor);  // 10
// A background block or a part's state appearance: the fill, then the image id. 12
int32_t ZBinaryAppearance(int32_t mode, BackgroundBlock* look, ZBinaryCursor* cursor);
// u8 enabled; light, dark, frame colours; u16 width. 15
int32_t ZBinaryBorderPart(int32_t mode, BorderStyle* border, ZBinaryCursor* cursor);
int32_t ZBinaryTextStyle(int32_t mode, TextLayout* layout, ZBinaryCursor* cursor);  // 22
// u16 33 and the 33 face units, then the eight bytes after the face. 76
int32_t ZBinaryFontRecord(int32_t mode, FontRecord* font, ZBinaryCursor* cursor);
// The configuration's words by their fields (word 0 and the palette id as u16, the
// alpha byte, width and height, the two halves of word 8). 49
int32_t ZBinaryLayerRecord(int32_t mode, LayerConfig* layer, ZBinaryCursor* cursor);
// 256 pairs (character, image id). 1024
int32_t ZBinaryNumBmpTable(int32_t mode, NumBmpPair* table, ZBinaryCursor* cursor);
int32_t ZBinaryUint32Pair(int32_t mode, uint32_t* pair, ZBinaryCursor* cursor);  // 8
int32_t ZBinaryCaptionScroll(int32_t mode, CaptionScrollBlock* scroll,
                             ZBinaryCursor* cursor);                                    // 13
int32_t ZBinaryBlinkBlock(int32_t mode, PartBlinkBlock* blink, ZBinaryCursor* cursor);  // 6
// The part's caption scroll block, run state, machine state, scroll offset and step
// time (as two u32, high word first). 27
int32_t ZBinaryCaptionScrollState(int32_t mode, PartBase* part, ZBinaryCursor* cursor);
// u16 6, six rectangles, u16 6, six areas, u32 count (at most 5), u16 6, six kinds. 106
int32_t ZBinaryQuadTable(int32_t mode, DirtyRegionList* list, ZBinaryCursor* cursor);
// The header without its data pointer; the reader sets the pointer to the engine's
// empty key-navigation table. 18
int32_t ZBinaryObjectRecordHeader(int32_t mode, ObjectRecordHeader* header, ZBinaryCursor* cursor);

// The change-palette table: entries 1 to count of a table whose entry 0 is unused.
// Measure and write take the count from ChangePaletteDataCount and the entries from
// *table. Read allocates count + 1 entries and their bytes from pool 8 (ZUpObjAlloc),
// stores the table at *table at once (entry 0's value holds the number of entries
// allocated, for ZBinaryFreeChangePaletteTable), and sets ChangePaletteDataCount only
// after the last entry was read: a damaged table leaves the count as it was.
int32_t ZBinaryChangePaletteTable(int32_t mode, ChangePaletteRecord** table, ZBinaryCursor* cursor);
// Frees a table read by ZBinaryChangePaletteTable with all its entries' bytes; null
// does nothing.
void ZBinaryFreeChangePaletteTable(ChangePaletteRecord* table);

// ---- the packet header -------------------------------------------------------

// A GUI data packet's 20-byte header; the codec carries its first 16 bytes, the four
// reserved bytes are always zero on the wire.
struct ZCommCommonHeaderT {
  uint16_t kind = 0;
  uint32_t total = 0;      // packets of this kind in this making
  uint32_t sendOrder = 0;  // this packet's number within its kind, from 1
  uint16_t count = 0;      // elements in this packet's data
  uint16_t a = 0;          // kind-specific
  uint16_t b = 0;          // kind-specific
};

int32_t ZBinaryZCommCommonHeaderT(int32_t mode, ZCommCommonHeaderT* header,
                                  ZBinaryCursor* cursor);  // 16
