/*
 * Converts method argument lists between tagged in-memory values and a flat byte stream, and back,
 * driven by a null-terminated list of type ids. Marshal first checks the whole value list against
 * the type list with MatchList, then appends each non-VOID value through WriteValue, and shrinks
 * the writer back to its old length if an append fails. Unmarshal checks the destinations the same
 * way, then walks the body twice on a copy of the reader: the first pass only checks that every
 * value is present and fits, and the second stores. Method values are big-endian, while structure
 * fields are written little-endian.
 */
#include "kor/src/core/kor_marshal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

namespace {

// Method lists are short static data; a longer walk means a list without its end.
constexpr int32_t kMaxTypeList = 256;

// In and Out differ only for binaries: which length is sent, and whether a received block is
// pointed at or copied into the receiver's buffer.
enum class Side : uint8_t { In, Out };

// Wire width in bytes of a number code; 0 marks every non-number code, and IsNumber relies on
// that.
uint32_t NumberWidth(KorTypeCode code) {
  switch (code) {
    case KorTypeCode::Bool:
    case KorTypeCode::Int8:
    case KorTypeCode::UInt8:
      return 1;
    case KorTypeCode::Int16:
    case KorTypeCode::UInt16:
      return 2;
    case KorTypeCode::Int32:
    case KorTypeCode::UInt32:
    case KorTypeCode::Float:
      return 4;
    case KorTypeCode::Int64:
    case KorTypeCode::UInt64:
    case KorTypeCode::Double:
      return 8;
    default:
      return 0;
  }
}

// The wire bits of a number value: integers keep their low bits, a float goes out as
// IEEE single.
uint64_t NumberBits(const KorValue& value) {
  // Float narrows the stored double before taking its bits; other integers go through the signed
  // member, so Int16(-1) gives all ones and PutNumber keeps only the low two bytes, 0xFFFF.
  switch (value.code) {
    case KorTypeCode::Float:
      return std::bit_cast<uint32_t>(static_cast<float>(value.d));
    case KorTypeCode::Double:
      return std::bit_cast<uint64_t>(value.d);
    case KorTypeCode::UInt64:
      return value.u;
    default:
      return static_cast<uint64_t>(value.i);
  }
}

// Big-endian for method values; structure fields keep the sender's memory order, which
// this system fixes as little-endian so that both ends agree.
void PutNumber(uint8_t* out, uint32_t width, uint64_t bits, bool littleEndian) {
  // For width 2 and bits 0x1234, big-endian puts 0x12 then 0x34 (k=0 shifts by 8); little-endian
  // puts 0x34 then 0x12.
  for (uint32_t k = 0; k < width; ++k) {
    const uint32_t shift = littleEndian ? 8 * k : 8 * (width - 1 - k);
    out[k] = static_cast<uint8_t>(bits >> shift);
  }
}

// Inverse of PutNumber; the caller must already hold width readable bytes at in.
uint64_t GetNumber(const uint8_t* in, uint32_t width, bool littleEndian) {
  uint64_t bits = 0;
  for (uint32_t k = 0; k < width; ++k) {
    const uint32_t shift = littleEndian ? 8 * k : 8 * (width - 1 - k);
    bits |= uint64_t{in[k]} << shift;
  }
  return bits;
}

// Stores wire bits into a destination of the type's own width.
void StoreNumber(void* target, KorTypeCode code, uint64_t bits) {
  // Narrows to the code's width and copies in host order, so the destination needs only that many
  // bytes; a Float's IEEE single bits land in four bytes as a float.
  switch (code) {
    case KorTypeCode::Bool:
    case KorTypeCode::UInt8:
    case KorTypeCode::Int8: {
      const auto v = static_cast<uint8_t>(bits);
      std::memcpy(target, &v, 1);
      break;
    }
    case KorTypeCode::Int16:
    case KorTypeCode::UInt16: {
      const auto v = static_cast<uint16_t>(bits);
      std::memcpy(target, &v, 2);
      break;
    }
    case KorTypeCode::Int32:
    case KorTypeCode::UInt32:
    case KorTypeCode::Float: {
      const auto v = static_cast<uint32_t>(bits);
      std::memcpy(target, &v, 4);
      break;
    }
    default:
      std::memcpy(target, &bits, 8);
      break;
  }
}

// Reads a structure field at its native width; only number codes reach it, so the default branch
// covers the 8-byte types.
uint64_t LoadNumber(const void* source, KorTypeCode code) {
  switch (NumberWidth(code)) {
    case 1: {
      uint8_t v = 0;
      std::memcpy(&v, source, 1);
      return v;
    }
    case 2: {
      uint16_t v = 0;
      std::memcpy(&v, source, 2);
      return v;
    }
    case 4: {
      uint32_t v = 0;
      std::memcpy(&v, source, 4);
      return v;
    }
    default: {
      uint64_t v = 0;
      std::memcpy(&v, source, 8);
      return v;
    }
  }
}

// Wire width of a variant payload by tag; any other tag gives 0, so nothing follows the tag on the
// wire.
uint32_t VariantWidth(int32_t tag) {
  switch (tag) {
    case 1:
    case 2:
      return 1;
    case 3:
    case 4:
      return 2;
    case 5:
    case 6:
    case 9:
      return 4;
    case 7:
    case 8:
    case 10:
      return 8;
    default:
      return 0;
  }
}

// Reads the union member whose width matches the tag; for an unknown tag it returns 0, which is
// then written with width 0.
uint64_t VariantBits(const KorVariant& variant) {
  switch (VariantWidth(variant.tag)) {
    case 1:
      return variant.value.u8;
    case 2:
      return variant.value.u16;
    case 4:
      return variant.value.u32;
    case 8:
      return variant.value.u64;
    default:
      return 0;
  }
}

// The default branch also takes unknown tags; ReadValue clears u64 before this call so narrower
// members leave zero upper bytes.
void SetVariantBits(KorVariant* variant, uint64_t bits) {
  switch (VariantWidth(variant->tag)) {
    case 1:
      variant->value.u8 = static_cast<uint8_t>(bits);
      break;
    case 2:
      variant->value.u16 = static_cast<uint16_t>(bits);
      break;
    case 4:
      variant->value.u32 = static_cast<uint32_t>(bits);
      break;
    default:
      variant->value.u64 = bits;
      break;
  }
}

bool IsNumber(KorTypeCode code) {
  return NumberWidth(code) != 0;
}

// ---- Matching (nothing is written before the whole list matches). ----

bool ValueMatches(KorTypeId type, const KorValue& value, Side side) {
  // The value's own tag must equal the list entry's code before any pointer in the union is
  // trusted.
  if (value.code != type->code) {
    return false;
  }
  switch (type->code) {
    case KorTypeCode::String:
      return value.text != nullptr;
    case KorTypeCode::Variant:
      return value.variant != nullptr;
    case KorTypeCode::Binary: {
      if (value.binary == nullptr) {
        return false;
      }
      // Mirrors the length WriteValue will send: In sends size bytes, Out sends min(length, size);
      // a null buffer passes only when nothing is sent.
      const uint32_t n = side == Side::In
                             ? value.binary->size
                             : std::min(value.binary->length, value.binary->size);
      return n == 0 || value.binary->pBuffer != nullptr;
    }
    case KorTypeCode::Event:
      // The name needs a NUL inside its array so the strlen in WriteValue stays within it.
      return value.event != nullptr &&
             std::memchr(value.event->name, 0, KOR_EVENT_NAME_SIZE) != nullptr &&
             (value.event->size == 0 || value.event->data != nullptr);
    case KorTypeCode::Struct: {
      // The structure type must be the same record as the list entry, not just an equal one.
      if (value.record == nullptr || value.structType != type) {
        return false;
      }
      const auto* base = static_cast<const uint8_t*>(value.record);
      // Fields were already checked by KorStructTypeValid in CountValues, so this walk reaches a
      // null-type field.
      for (const KorStructField* field = type->fields; field->type != nullptr; ++field) {
        if (field->type->code == KorTypeCode::String) {
          // A text field must end inside its capacity, so the strlen in WriteStruct cannot run
          // past the field.
          if (std::memchr(base + field->offset, 0, field->capacity) == nullptr) {
            return false;
          }
        } else if (field->type->code == KorTypeCode::Binary) {
          KorBinary binary;
          // The KorBinary is copied out, because a field offset need not be suitably aligned for a
          // direct read.
          std::memcpy(&binary, base + field->offset, sizeof binary);
          const uint32_t n =
              side == Side::In ? binary.size : std::min(binary.length, binary.size);
          if (n > 0 && binary.pBuffer == nullptr) {
            return false;
          }
        }
      }
      return true;
    }
    default:
      return true;
  }
}

// An Out binary destination is copied into, so it needs a buffer unless its size is 0; an In
// binary target is only overwritten with a pointer.
bool DestMatches(KorTypeId type, const KorDest& dest, Side side) {
  if (dest.code != type->code || dest.target == nullptr) {
    return false;
  }
  if (type->code == KorTypeCode::Struct) {
    return dest.structType == type;
  }
  if (type->code == KorTypeCode::Binary && side == Side::Out) {
    const auto* binary = static_cast<const KorBinary*>(dest.target);
    return binary->size == 0 || binary->pBuffer != nullptr;
  }
  return true;
}

// Counts the list's values and checks it; -7 for a bad list.
int32_t CountValues(const KorTypeId* types, const char* who) {
  // For {INT32, VOID, STRING, null} it returns 2, since VOID entries take no value.
  if (types == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - types=NULL", who);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t count = 0;
  for (int32_t k = 0; types[k] != nullptr; ++k) {
    // Up to kMaxTypeList entries may precede the null; a non-null entry at index 256 is refused.
    if (k >= kMaxTypeList) {
      KOR_LOG(KOR_LOG_ERROR, "%s - type list without end", who);
      return KOR_ERR_INVALID_ARGUMENT;
    }
    // Structure types are checked here once, so every later walk over their fields can rely on
    // them.
    if (types[k]->code == KorTypeCode::Struct && !KorStructTypeValid(types[k])) {
      KOR_LOG(KOR_LOG_ERROR, "%s - invalid structure type at %d", who, k);
      return KOR_ERR_INVALID_ARGUMENT;
    }
    if (types[k]->code != KorTypeCode::Void) {
      ++count;
    }
  }
  return count;
}

// Counts first, then pairs each non-VOID entry in order with the next item and runs check on it;
// it returns on the first mismatch.
template <typename Item, typename Check>
int32_t MatchList(const KorTypeId* types, std::span<const Item> items, Side side,
                  const char* who, Check check) {
  const int32_t count = CountValues(types, who);
  if (count < 0) {
    return count;
  }
  if (static_cast<size_t>(count) != items.size()) {
    KOR_LOG(KOR_LOG_ERROR, "%s - %zu arguments for %d types", who, items.size(), count);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  size_t next = 0;
  for (int32_t k = 0; types[k] != nullptr; ++k) {
    if (types[k]->code == KorTypeCode::Void) {
      continue;
    }
    if (!check(types[k], items[next], side)) {
      KOR_LOG(KOR_LOG_ERROR, "%s - argument %zu does not match its type (%d)", who, next,
              static_cast<int>(types[k]->code));
      return KOR_ERR_INVALID_ARGUMENT;
    }
    ++next;
  }
  return KOR_OK;
}

// ---- Writing. ----

// Appends; false once the writer failed (its code in *status).
bool Append(KorSerializer* writer, const void* bytes, uint32_t n, int32_t* status) {
  // The writer's negative code is kept in *status so a chain of appends stops at the first failure
  // and reports it.
  const int32_t rc = KorSerializerAppend(writer, bytes, n);
  if (rc < 0) {
    *status = rc;
    return false;
  }
  return true;
}

// Eight bytes cover the widest number and the 4-byte lengths and tags.
bool AppendNumber(KorSerializer* writer, uint32_t width, uint64_t bits, bool littleEndian,
                  int32_t* status) {
  uint8_t bytes[8];
  PutNumber(bytes, width, bits, littleEndian);
  return Append(writer, bytes, width, status);
}

// Fields go out in list order: numbers little-endian at their width, texts with their NUL,
// binaries as a 4-byte little-endian count followed by the bytes; other field codes cannot pass
// KorStructTypeValid.
bool WriteStruct(KorSerializer* writer, KorTypeId type, const void* record, Side side,
                 int32_t* status) {
  const auto* base = static_cast<const uint8_t*>(record);
  for (const KorStructField* field = type->fields; field->type != nullptr; ++field) {
    const KorTypeCode code = field->type->code;
    const uint8_t* at = base + field->offset;
    if (IsNumber(code)) {
      if (!AppendNumber(writer, NumberWidth(code), LoadNumber(at, code), true, status)) {
        return false;
      }
    } else if (code == KorTypeCode::String) {
      const auto n = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(at)));
      if (!Append(writer, at, n + 1, status)) {
        return false;
      }
    } else if (code == KorTypeCode::Binary) {
      KorBinary binary;
      std::memcpy(&binary, at, sizeof binary);
      const uint32_t n = side == Side::In ? binary.size : std::min(binary.length, binary.size);
      if (!AppendNumber(writer, 4, n, true, status) ||
          !Append(writer, binary.pBuffer, n, status)) {
        return false;
      }
    }
  }
  return true;
}

// Method values are big-endian. An event goes out as name with NUL, events, size, then size data
// bytes; VOID and unknown codes write nothing.
bool WriteValue(KorSerializer* writer, KorTypeId type, const KorValue& value, Side side,
                int32_t* status) {
  const KorTypeCode code = type->code;
  if (IsNumber(code)) {
    return AppendNumber(writer, NumberWidth(code), NumberBits(value), false, status);
  }
  switch (code) {
    case KorTypeCode::String:
      return Append(writer, value.text, static_cast<uint32_t>(std::strlen(value.text)) + 1,
                    status);
    case KorTypeCode::Variant: {
      const KorVariant& variant = *value.variant;
      // The tag always takes four bytes; the payload takes 0, 1, 2, 4 or 8 according to
      // VariantWidth.
      return AppendNumber(writer, 4, static_cast<uint32_t>(variant.tag), false, status) &&
             AppendNumber(writer, VariantWidth(variant.tag), VariantBits(variant), false,
                          status);
    }
    case KorTypeCode::Binary: {
      const KorBinary& binary = *value.binary;
      const uint32_t n = side == Side::In ? binary.size : std::min(binary.length, binary.size);
      return AppendNumber(writer, 4, n, false, status) &&
             Append(writer, binary.pBuffer, n, status);
    }
    case KorTypeCode::Event: {
      const KorEvent& event = *value.event;
      return Append(writer, event.name, static_cast<uint32_t>(std::strlen(event.name)) + 1,
                    status) &&
             AppendNumber(writer, 4, event.events, false, status) &&
             AppendNumber(writer, 4, event.size, false, status) &&
             Append(writer, event.data, event.size, status);
    }
    case KorTypeCode::Struct:
      return WriteStruct(writer, type, value.record, side, status);
    default:
      return true;
  }
}

// Matching runs before the first append, so a bad list leaves the writer as it was.
int32_t Marshal(KorSerializer* writer, const KorTypeId* types,
                std::span<const KorValue> values, Side side, const char* who) {
  if (writer == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - writer=NULL", who);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t matched = MatchList(types, values, side, who, ValueMatches);
  if (matched < 0) {
    return matched;
  }
  // Taken after matching: on any write failure the writer shrinks back here, so no partial list
  // stays in it.
  const uint32_t start = writer->length;
  int32_t status = KOR_OK;
  size_t next = 0;
  for (int32_t k = 0; types[k] != nullptr; ++k) {
    if (types[k]->code == KorTypeCode::Void) {
      continue;
    }
    if (!WriteValue(writer, types[k], values[next++], side, &status)) {
      KOR_LOG(KOR_LOG_ERROR, "%s - writing failed (%d)", who, status);
      KorSerializerShrink(writer, start);
      return status;
    }
  }
  return KOR_OK;
}

// ---- Reading. The first pass runs with store false and touches nothing; the second
// stores. Both take the same path through the bytes, so the second cannot fail. ----

bool ReadNumberBits(KorDeserializer* reader, uint32_t width, bool littleEndian,
                    uint64_t* bits) {
  // Fails when KorDeserializerPoint gives null, leaving *bits as it was.
  const uint8_t* at = KorDeserializerPoint(reader, width);
  if (at == nullptr) {
    return false;
  }
  *bits = GetNumber(at, width, littleEndian);
  return true;
}

// limit is a field's capacity for structure fields and UINT32_MAX for method values; the count
// bytes are pointed past even when store is false, so both passes leave the cursor in the same
// place.
bool ReadBinaryInto(KorDeserializer* reader, KorBinary* target, uint32_t limit, Side side,
                    bool littleEndian, bool store) {
  uint64_t n = 0;
  if (!ReadNumberBits(reader, 4, littleEndian, &n)) {
    return false;
  }
  const auto count = static_cast<uint32_t>(n);
  if (count > limit) {
    return false;
  }
  const uint8_t* bytes = KorDeserializerPoint(reader, count);
  if (bytes == nullptr) {
    return false;
  }
  if (!store) {
    return true;
  }
  if (side == Side::In) {
    // The received block is the receiver's own buffer; the record only reads it.
    target->pBuffer = const_cast<uint8_t*>(bytes);
    target->size = count;
  } else {
    // The receiver's size caps the copy; the remaining sent bytes are already skipped by the Point
    // above. For 10 sent and size 4, length becomes 4.
    const uint32_t taken = std::min(count, target->size);
    if (taken > 0) {
      std::memcpy(target->pBuffer, bytes, taken);
    }
    target->length = taken;
  }
  return true;
}

// Mirrors WriteStruct field by field; a binary field is copied out, filled through ReadBinaryInto
// and copied back so an unaligned offset is not dereferenced.
bool ReadStruct(KorDeserializer* reader, KorTypeId type, void* record, Side side,
                bool store) {
  auto* base = static_cast<uint8_t*>(record);
  for (const KorStructField* field = type->fields; field->type != nullptr; ++field) {
    const KorTypeCode code = field->type->code;
    uint8_t* at = base + field->offset;
    if (IsNumber(code)) {
      uint64_t bits = 0;
      if (!ReadNumberBits(reader, NumberWidth(code), true, &bits)) {
        return false;
      }
      if (store) {
        StoreNumber(at, code, bits);
      }
    } else if (code == KorTypeCode::String) {
      const char* text = KorDeserializerReadString(reader);
      if (text == nullptr) {
        return false;
      }
      // The array must hold the whole text: a longer one is refused, never cut.
      const size_t n = std::strlen(text);
      // With capacity 8 up to seven characters fit; an eight-character text needs nine bytes and
      // is refused.
      if (n + 1 > field->capacity) {
        return false;
      }
      if (store) {
        std::memcpy(at, text, n + 1);
      }
    } else if (code == KorTypeCode::Binary) {
      KorBinary binary;
      std::memcpy(&binary, at, sizeof binary);
      if (!ReadBinaryInto(reader, &binary, field->capacity, side, true, store)) {
        return false;
      }
      if (store) {
        std::memcpy(at, &binary, sizeof binary);
      }
    }
  }
  return true;
}

// Reads one method value in big-endian; the target's kind was fixed by DestMatches before this
// runs.
bool ReadValue(KorDeserializer* reader, KorTypeId type, const KorDest& dest, Side side,
               bool store) {
  const KorTypeCode code = type->code;
  if (IsNumber(code)) {
    uint64_t bits = 0;
    if (!ReadNumberBits(reader, NumberWidth(code), false, &bits)) {
      return false;
    }
    if (store) {
      StoreNumber(dest.target, code, bits);
    }
    return true;
  }
  switch (code) {
    case KorTypeCode::String: {
      const char* text = KorDeserializerReadString(reader);
      if (text == nullptr) {
        return false;
      }
      if (store) {
        *static_cast<const char**>(dest.target) = text;
      }
      return true;
    }
    case KorTypeCode::Variant: {
      uint64_t tag = 0;
      uint64_t bits = 0;
      if (!ReadNumberBits(reader, 4, false, &tag)) {
        return false;
      }
      // The unsigned wire tag is reinterpreted as int32, so 0xFFFFFFFF becomes -1, whose width is
      // 0.
      const auto signedTag = static_cast<int32_t>(static_cast<uint32_t>(tag));
      if (!ReadNumberBits(reader, VariantWidth(signedTag), false, &bits)) {
        return false;
      }
      if (store) {
        auto* variant = static_cast<KorVariant*>(dest.target);
        variant->tag = signedTag;
        variant->value.u64 = 0;
        SetVariantBits(variant, bits);
      }
      return true;
    }
    case KorTypeCode::Binary:
      // A method binary is bounded only by what the body holds.
      return ReadBinaryInto(reader, static_cast<KorBinary*>(dest.target), UINT32_MAX, side,
                            false, store);
    case KorTypeCode::Event: {
      const char* name = KorDeserializerReadString(reader);
      uint64_t events = 0;
      uint64_t size = 0;
      if (name == nullptr || !ReadNumberBits(reader, 4, false, &events) ||
          !ReadNumberBits(reader, 4, false, &size)) {
        return false;
      }
      const uint8_t* data = KorDeserializerPoint(reader, static_cast<uint32_t>(size));
      if (data == nullptr) {
        return false;
      }
      if (store) {
        auto* event = static_cast<KorEvent*>(dest.target);
        // Unlike structure texts, a longer event name is cut to 255 characters plus the NUL rather
        // than refused.
        const size_t n = std::min<size_t>(std::strlen(name), KOR_EVENT_NAME_SIZE - 1);
        std::memcpy(event->name, name, n);
        event->name[n] = '\0';
        event->events = static_cast<uint32_t>(events);
        event->size = static_cast<uint32_t>(size);
        event->data = data;
      }
      return true;
    }
    case KorTypeCode::Struct:
      return ReadStruct(reader, type, dest.target, side, store);
    default:
      return true;
  }
}

// The caller's reader advances only after the storing pass finishes; a failure in the first pass
// returns before any destination is written.
int32_t Unmarshal(KorDeserializer* reader, const KorTypeId* types,
                  std::span<const KorDest> destinations, Side side, const char* who) {
  if (reader == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s - reader=NULL", who);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t matched = MatchList(types, destinations, side, who, DestMatches);
  if (matched < 0) {
    return matched;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const bool store = pass == 1;
    // Each pass works on a copy, so the checking pass leaves the caller's cursor where it was.
    KorDeserializer walk = *reader;
    size_t next = 0;
    for (int32_t k = 0; types[k] != nullptr; ++k) {
      if (types[k]->code == KorTypeCode::Void) {
        continue;
      }
      if (!ReadValue(&walk, types[k], destinations[next], side, store)) {
        KOR_LOG(KOR_LOG_ERROR, "%s - body ends or is malformed at value %zu (offset %u)",
                who, next, walk.cursor);
        return KOR_ERR_BAD_PACKET;
      }
      ++next;
    }
    if (store) {
      *reader = walk;
    }
  }
  return KOR_OK;
}

}  // namespace

// Counts VOID entries too and allows the same 256 entries as CountValues, checking index 256 for
// the null.
int32_t KorTypeListLength(const KorTypeId* types) {
  if (types == nullptr) {
    return -1;
  }
  for (int32_t k = 0; k <= kMaxTypeList; ++k) {
    if (types[k] == nullptr) {
      return k;
    }
  }
  return -1;
}

// Each field's end must lie within structSize; the sum is done in 64 bits so a large offset cannot
// wrap. An Int64 at offset 12 in a 16-byte structure ends at 20 and is refused.
bool KorStructTypeValid(KorTypeId type) {
  if (type == nullptr || type->code != KorTypeCode::Struct || type->fields == nullptr) {
    return false;
  }
  for (int32_t k = 0; k < kMaxTypeList; ++k) {
    const KorStructField& field = type->fields[k];
    if (field.type == nullptr) {
      return true;
    }
    const KorTypeCode code = field.type->code;
    uint64_t width = 0;
    if (IsNumber(code)) {
      width = NumberWidth(code);
    } else if (code == KorTypeCode::String) {
      if (field.capacity == 0) {
        return false;
      }
      width = field.capacity;
    } else if (code == KorTypeCode::Binary) {
      width = sizeof(KorBinary);
    } else {
      return false;
    }
    if (uint64_t{field.offset} + width > type->structSize) {
      return false;
    }
  }
  // No null-type field among the first kMaxTypeList fields.
  return false;
}

// The four drivers only fix the side and the name used in log lines.
int32_t KorMarshalIn(KorSerializer* writer, const KorTypeId* types,
                     std::span<const KorValue> values) {
  return Marshal(writer, types, values, Side::In, "KorMarshalIn");
}

int32_t KorUnmarshalIn(KorDeserializer* reader, const KorTypeId* types,
                       std::span<const KorDest> destinations) {
  return Unmarshal(reader, types, destinations, Side::In, "KorUnmarshalIn");
}

int32_t KorMarshalOut(KorSerializer* writer, const KorTypeId* types,
                      std::span<const KorValue> values) {
  return Marshal(writer, types, values, Side::Out, "KorMarshalOut");
}

int32_t KorUnmarshalOut(KorDeserializer* reader, const KorTypeId* types,
                        std::span<const KorDest> destinations, int32_t* result) {
  // Taken before reading so the check below can tell how many bytes this call consumed; a null
  // reader is refused inside Unmarshal before any dereference.
  const uint32_t start = reader == nullptr ? 0 : reader->cursor;
  const int32_t rc = Unmarshal(reader, types, destinations, Side::Out, "KorUnmarshalOut");
  if (rc < 0) {
    return rc;
  }
  int32_t value = 0;
  // The out list ends with the method's int32 result: the last four bytes read are it.
  if (reader->cursor - start >= 4 && KorDeserializerStepBack(reader, 4)) {
    uint64_t bits = 0;
    ReadNumberBits(reader, 4, false, &bits);
    value = static_cast<int32_t>(static_cast<uint32_t>(bits));
  }
  if (result != nullptr) {
    *result = value;
  }
  return KOR_OK;
}
