// Image records, and the port's cache of decoded images (host services 140 to 143).
// The one in-memory form of an image: the graphics library draws it, the image
// cache decodes it and the remote GUI's codec copies it field by field.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

struct PaletteRecord;  // the graphics library's {count, colours}

// Image flags.
enum : uint16_t {
  IMAGE_FLAG_ROW_TABLE_16 = 0x0001,        // colour row table: 16-bit entries (else 32-bit)
  IMAGE_FLAG_ALPHA_ROW_TABLE_32 = 0x0010,  // alpha row table: 32-bit entries (else 16-bit)
  IMAGE_FLAG_CACHED = 0x0100,              // a dynamic image drawn from the image cache
};

// Types from here on are resolved by host service 50.
constexpr uint16_t IMAGE_TYPE_EXTERNAL_FIRST = 1000;

// The graphics library's check of a record's bytes, kept with the record where one is
// checked once: when it is registered or received, or a compiled-in record at its first
// draw. It holds while the fields it was taken on stay as they were; a record whose bytes
// are replaced in place is registered again. A copy of the record carries it along.
enum : uint8_t {
  IMAGE_CHECK_NONE = 0,  // not checked: drawing walks the record every time
  IMAGE_CHECK_GOOD = 1,
  IMAGE_CHECK_DAMAGED = 2,  // never drawn
};

struct ImageCheck {
  uint8_t state = IMAGE_CHECK_NONE;
  bool bigEndian = false;  // the setting it was read with
  bool fullRows = false;   // every run-length row reaches the width
  int16_t maxIndex = -1;   // highest palette index drawn, the key index aside; -1: none
  // The fields it was taken on.
  uint16_t type = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint16_t flags = 0;
  uint32_t dataSize = 0;
  const uint8_t* data = nullptr;
  uint32_t keyIndex = 0;
  const uint8_t* alpha = nullptr;
  uint32_t alphaSize = 0;
};

// Row tables and the bytes of each pixel are read most significant first when the
// BIGENDIAN setting is on; control, index and alpha bytes are single bytes.
struct ImageRecord {
  uint16_t type = 0;  // encoding; IMAGE_TYPE_EXTERNAL_FIRST and above: external
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bitsPerPixel = 0;  // of the stored pixels; palette images: bits per index
  uint16_t flags = 0;
  uint32_t dataSize = 0;  // bytes at data
  const uint8_t* data = nullptr;
  uint32_t keyColor = 0;                   // types 10, 12, 14 (16 carries one too): 0x00RRGGBB
  const PaletteRecord* palette = nullptr;  // palette types 2, 4, 6, 8, 11, 13, 15, 17
  uint32_t keyIndex = 0;                   // types 11 and 13: the low byte is drawn transparent
  const uint8_t* alpha = nullptr;          // types 9, 26, 27 (type 9 draws without it)
  uint32_t alphaSize = 0;                  // bytes at alpha
  ImageCheck check;                        // not part of the image: see ImageCheck
};

// The BIGENDIAN setting: the shell's screen configuration; little-endian without one.
bool PortImageBigEndian();

// ---- image cache -------------------------------------------------------------

constexpr uint8_t IMAGE_CACHE_MAX_CLASSES = 8;
constexpr uint16_t IMAGE_CACHE_MAX_SLOTS = 255;
// A class buffer larger than this is refused rather than attempted.
constexpr uint64_t IMAGE_CACHE_MAX_CLASS_BYTES = uint64_t{64} * 1024 * 1024;

struct ImageCacheClass {
  uint32_t bytesPerImage = 0;
  uint16_t slotCount = 0;
};

// The out word of PortImageCacheGet: bits 0-7 the size class, 8-15 the slot, bit 16
// set on a hit.
constexpr uint32_t IMAGE_CACHE_OUT_HIT = 0x10000u;

// Service 140: sets up classCount classes (at most 8, each at most 255 slots); a
// cache set up before is freed first. 1, or 0 when a buffer could not be had (the
// cache is then left with no classes).
uint16_t PortImageCacheInit(uint8_t classCount, const ImageCacheClass* table);
// Service 141: frees the buffers; no classes afterwards. 1.
uint16_t PortImageCacheTerm();
// Service 142: a reference to the decoded copy (type 3) of an image of type 1 or 3,
// keyed by the id, or by the record when the id is 0; null when it is not cached
// and cannot be (no classes, no class large enough, bad data).
ImageRef PortImageCacheGet(uint16_t id, ImageRef image, uint32_t* out);
// Service 143: mode 1 empties every class (result 0); any other mode drops the slot
// keyed by the id (or, with id 0, by the record): 1 when one was dropped.
uint16_t PortImageCacheRemove(uint8_t mode, uint16_t id, ImageRef image);
// Decodes the run-length image into the cached record's buffer (its dataSize bytes)
// and makes the cached record type 3. 1, or 0 for null records or bad data; never
// reads or writes outside either record's data.
uint16_t PortImageRleDecode(ImageRef source, ImageRef cached);

// Signatures of the image services, shared by their callers and by whoever binds them.
using SvcExtImageGetFn = uint32_t (*)(const ImageRecord* image, ImageRecord** out, uint16_t id);
using SvcExtImageReleaseFn = void (*)(const ImageRecord* image, uint16_t id);
using SvcImageCacheInitFn = uint16_t (*)(uint8_t classCount, const ImageCacheClass* table);
using SvcImageCacheTermFn = uint16_t (*)();
using SvcImageCacheGetFn = ImageRef (*)(uint16_t id, ImageRef image, uint32_t* out);
using SvcImageCacheRemoveFn = uint16_t (*)(uint8_t mode, uint16_t id, ImageRef image);
