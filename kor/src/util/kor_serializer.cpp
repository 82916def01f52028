/*
 * Builds byte blocks in a KorSerializer whose data grows in whole KOR_SERIALIZER_STEP chunks, and
 * reads blocks back through a KorDeserializer whose cursor never passes its size. Writers append
 * bytes, may reserve zeroed room, or cut the length back. They hand out their data with Take,
 * which keeps ownership with the writer. Readers copy or point at the next bytes, read
 * NUL-terminated text, and can step back or rewind. Fixed-width integers are stored most
 * significant byte first by the Put and Get helpers.
 */
#include "kor/src/util/kor_serializer.h"

#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

KorSerializer* KorSerializerCreate() {
  // The record is zeroed by KorCalloc and built in place. Destroy frees it with KorFree and runs
  // no destructor, which the struct's plain fields allow.
  auto* writer = static_cast<KorSerializer*>(KorCalloc(nullptr, 1, sizeof(KorSerializer)));
  if (writer == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSerializerCreate - no memory");
    return nullptr;
  }
  return new (writer) KorSerializer{};
}

void KorSerializerDestroy(KorSerializer* writer) {
  if (writer == nullptr) {
    return;
  }
  KorFree(writer->data);
  KorFree(writer);
}

int32_t KorSerializerAppend(KorSerializer* writer, const void* bytes, uint32_t n) {
  if (writer == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The sum is taken in 64 bits, so a length near the uint32 limit plus n cannot wrap.
  const uint64_t needed = uint64_t{writer->length} + n;
  if (needed > writer->capacity) {
    // Rounds up past the need to the next whole step. For example, length 1400 plus 200 needs
    // 1600, giving (1600 / 1500 + 1) * 1500 = 3000. An exact multiple still gets one more step: a
    // need of 1500 also gives 3000.
    const uint64_t capacity = (needed / KOR_SERIALIZER_STEP + 1) * KOR_SERIALIZER_STEP;
    // Refusing capacities above 0x7fffffff keeps lengths within the int32 result. The writer is
    // left as it was.
    if (capacity > 0x7fffffffu) {
      KOR_LOG(KOR_LOG_ERROR, "KorSerializerAppend - capacity=%llu",
              static_cast<unsigned long long>(capacity));
      return KOR_ERR_OVERFLOW;
    }
    // data is replaced only after the null check, so on failure the writer keeps its old block and
    // length.
    auto* grown = static_cast<uint8_t*>(KorRealloc(nullptr, writer->data, capacity));
    if (grown == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorSerializerAppend - no memory for %llu bytes",
              static_cast<unsigned long long>(capacity));
      return KOR_ERR_NO_MEMORY;
    }
    writer->data = grown;
    writer->capacity = static_cast<uint32_t>(capacity);
  }
  // A zero-length append skips memcpy and memset, so a writer with no data yet is never written
  // through.
  if (n > 0) {
    // Reserved bytes are zeroed: the caller may fill only part of them (padding).
    if (bytes != nullptr) {
      std::memcpy(writer->data + writer->length, bytes, n);
    } else {
      std::memset(writer->data + writer->length, 0, n);
    }
  }
  writer->length += n;
  return static_cast<int32_t>(n);
}

uint8_t* KorSerializerTake(KorSerializer* writer, uint32_t* length) {
  if (writer == nullptr) {
    if (length != nullptr) {
      *length = 0;
    }
    return nullptr;
  }
  if (length != nullptr) {
    *length = writer->length;
  }
  // Even with data allocated, an empty writer returns null (for example after shrinking to 0). The
  // writer still owns and later frees data.
  return writer->length == 0 ? nullptr : writer->data;
}

int64_t KorSerializerLength(const KorSerializer* writer) {
  return writer == nullptr ? -1 : int64_t{writer->length};
}

int64_t KorSerializerShrink(KorSerializer* writer, uint32_t n) {
  if (writer == nullptr || n > writer->length) {
    return -1;
  }
  // Capacity and data are kept, so appends after a cut reuse the room.
  writer->length = n;
  return n;
}

void KorDeserializerInit(KorDeserializer* reader, const uint8_t* data, uint32_t size) {
  if (reader == nullptr) {
    return;
  }
  reader->data = data;
  // A null block gets size 0, so no read of one byte or more can succeed on it.
  reader->size = data == nullptr ? 0 : size;
  reader->cursor = 0;
}

bool KorDeserializerHas(const KorDeserializer* reader, uint32_t n) {
  // n is compared with the bytes left instead of being added to the cursor, so a huge n cannot
  // wrap. The first test keeps the subtraction from wrapping when the cursor lies past size.
  return reader != nullptr && reader->cursor <= reader->size &&
         n <= reader->size - reader->cursor;
}

uint32_t KorDeserializerRemaining(const KorDeserializer* reader) {
  if (reader == nullptr || reader->cursor > reader->size) {
    return 0;
  }
  return reader->size - reader->cursor;
}

void* KorDeserializerCopy(KorDeserializer* reader, void* destination, uint32_t n) {
  if (destination == nullptr || !KorDeserializerHas(reader, n)) {
    return nullptr;
  }
  if (n > 0) {
    std::memcpy(destination, reader->data + reader->cursor, n);
  }
  reader->cursor += n;
  return destination;
}

const uint8_t* KorDeserializerPoint(KorDeserializer* reader, uint32_t n) {
  // With n of 0 on a non-null block, this returns the current position and leaves the cursor where
  // it is.
  if (!KorDeserializerHas(reader, n) || reader->data == nullptr) {
    return nullptr;
  }
  const uint8_t* here = reader->data + reader->cursor;
  reader->cursor += n;
  return here;
}

const char* KorDeserializerReadString(KorDeserializer* reader) {
  const uint32_t left = KorDeserializerRemaining(reader);
  if (left == 0 || reader->data == nullptr) {
    return nullptr;
  }
  const uint8_t* here = reader->data + reader->cursor;
  // The NUL is searched only within the remaining bytes, so the text never runs past the block.
  // The cursor then moves past the text and its NUL: for the bytes a, b, NUL it advances by 3.
  const void* nul = std::memchr(here, 0, left);
  if (nul == nullptr) {
    return nullptr;
  }
  reader->cursor += static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - here) + 1;
  return reinterpret_cast<const char*>(here);
}

bool KorDeserializerAtEnd(const KorDeserializer* reader) {
  return KorDeserializerRemaining(reader) == 0;
}

bool KorDeserializerStepBack(KorDeserializer* reader, uint32_t n) {
  // The cursor can never be moved before the block's first byte.
  if (reader == nullptr || reader->cursor < n) {
    return false;
  }
  reader->cursor -= n;
  return true;
}

void KorDeserializerRewind(KorDeserializer* reader) {
  if (reader != nullptr) {
    reader->cursor = 0;
  }
}

void KorPutU16(uint8_t* out, uint16_t value) {
  // Most significant byte first: 0x1234 is stored as 0x12, then 0x34.
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void KorPutU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void KorPutU64(uint8_t* out, uint64_t value) {
  KorPutU32(out, static_cast<uint32_t>(value >> 32));
  KorPutU32(out + 4, static_cast<uint32_t>(value));
}

uint16_t KorGetU16(const uint8_t* in) {
  // in[0] is promoted to int, so shifting it by 8 keeps all its bits before the cast to 16 bits.
  return static_cast<uint16_t>((in[0] << 8) | in[1]);
}

uint32_t KorGetU32(const uint8_t* in) {
  // Each byte is widened to uint32 first, so the shift by 24 is done on an unsigned value.
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

uint64_t KorGetU64(const uint8_t* in) {
  // The first four bytes form the high word, matching KorPutU64.
  return (uint64_t{KorGetU32(in)} << 32) | KorGetU32(in + 4);
}
