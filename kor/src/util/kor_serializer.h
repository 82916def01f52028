// The two buffers every middleware body travels through: the growable writer and the
// bounded reader. Marshalled values, packets, name and log records all use them.
#pragma once

#include <cstdint>

// Growable writer. Capacity grows in whole steps of this size, so a typical request
// or reply needs one allocation.
constexpr uint32_t KOR_SERIALIZER_STEP = 1500;

struct KorSerializer {
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint8_t* data = nullptr;
};

// Empty writer; null when memory is short.
KorSerializer* KorSerializerCreate();
// Frees the data and the record. Null ignored.
void KorSerializerDestroy(KorSerializer* writer);
// Appends n bytes (bytes null: reserves n bytes, zeroed, for the caller to fill later).
// n; -7 null writer; -25 when the capacity would pass 0x7fffffff; -12. Nothing changes
// on failure.
int32_t KorSerializerAppend(KorSerializer* writer, const void* bytes, uint32_t n);
// The data (kept by the writer until destroyed) and its length; null for an empty writer.
uint8_t* KorSerializerTake(KorSerializer* writer, uint32_t* length);
// The length; -1 for null.
int64_t KorSerializerLength(const KorSerializer* writer);
// Cuts the length to n. The new length; -1 when n exceeds the length or for null.
int64_t KorSerializerShrink(KorSerializer* writer, uint32_t n);

// Bounded reader over a block it does not own.
struct KorDeserializer {
  uint32_t size = 0;
  const uint8_t* data = nullptr;
  uint32_t cursor = 0;
};

// Starts reading data (size bytes) from its first byte.
void KorDeserializerInit(KorDeserializer* reader, const uint8_t* data, uint32_t size);
// Copies the next n bytes; the destination, or null when they pass the end (nothing
// copied, cursor unchanged).
void* KorDeserializerCopy(KorDeserializer* reader, void* destination, uint32_t n);
// The next n bytes in place, the cursor moved past them; null when they pass the end.
const uint8_t* KorDeserializerPoint(KorDeserializer* reader, uint32_t n);
// The NUL-terminated text at the cursor, the cursor moved past its NUL; null at the end
// or when no NUL lies before the end of the block (cursor unchanged).
const char* KorDeserializerReadString(KorDeserializer* reader);
// True for null or when nothing is left.
bool KorDeserializerAtEnd(const KorDeserializer* reader);
// Whether n more bytes are there.
bool KorDeserializerHas(const KorDeserializer* reader, uint32_t n);
// Bytes left after the cursor (0 for null).
uint32_t KorDeserializerRemaining(const KorDeserializer* reader);
// Moves back n bytes; false (unchanged) when the cursor is below n.
bool KorDeserializerStepBack(KorDeserializer* reader, uint32_t n);
void KorDeserializerRewind(KorDeserializer* reader);

// Big-endian integer helpers shared by the codecs.
void KorPutU16(uint8_t* out, uint16_t value);
void KorPutU32(uint8_t* out, uint32_t value);
void KorPutU64(uint8_t* out, uint64_t value);
uint16_t KorGetU16(const uint8_t* in);
uint32_t KorGetU32(const uint8_t* in);
uint64_t KorGetU64(const uint8_t* in);
