// Wire types and the four marshalling drivers. A method record lists the type of each
// in-value and out-value; the drivers walk such a list over a checked argument list (one
// tagged value or destination per entry, VOID entries take none) and write or read the
// values in their big-endian wire form. Nothing separates the values and no tags are
// sent: both sides use the same method record.
//
// Every list is matched against the type list before a byte is written or a destination
// touched: a tag that differs from its entry, a null text, binary, variant, event or
// structure, or a count that differs is -7. A reader whose body ends before the list is
// read (or whose text has no NUL, or a value longer than its destination allows) is -31,
// with every destination untouched. Received texts, in-binaries and event data point into
// the received block and live as long as it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "kor/src/util/kor_serializer.h"

enum class KorTypeCode : uint8_t {
  Void = 0,
  Bool,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float,
  Double,
  String,
  Variant,
  Binary,
  Event,
  Struct,
};

struct KorType;
// A type id is the address of its type record; lists of them end with a null id.
using KorTypeId = const KorType*;

// One field of a structure type: a number of its type at the offset, a character array
// (STRING) of `capacity` bytes, or a KorBinary (BINARY) that accepts at most `capacity`
// bytes. A received text or binary longer than the field allows is refused (-31).
struct KorStructField {
  uint32_t offset = 0;
  KorTypeId type = nullptr;
  uint32_t capacity = 0;
};

struct KorType {
  KorTypeCode code = KorTypeCode::Void;
  // Structure types only: fields ended by one whose type is null, the structure's size.
  const KorStructField* fields = nullptr;
  uint32_t structSize = 0;
};

inline constexpr KorType KorTypeRecordVoid{KorTypeCode::Void};
inline constexpr KorType KorTypeRecordBool{KorTypeCode::Bool};
inline constexpr KorType KorTypeRecordInt8{KorTypeCode::Int8};
inline constexpr KorType KorTypeRecordUInt8{KorTypeCode::UInt8};
inline constexpr KorType KorTypeRecordInt16{KorTypeCode::Int16};
inline constexpr KorType KorTypeRecordUInt16{KorTypeCode::UInt16};
inline constexpr KorType KorTypeRecordInt32{KorTypeCode::Int32};
inline constexpr KorType KorTypeRecordUInt32{KorTypeCode::UInt32};
inline constexpr KorType KorTypeRecordInt64{KorTypeCode::Int64};
inline constexpr KorType KorTypeRecordUInt64{KorTypeCode::UInt64};
inline constexpr KorType KorTypeRecordFloat{KorTypeCode::Float};
inline constexpr KorType KorTypeRecordDouble{KorTypeCode::Double};
inline constexpr KorType KorTypeRecordString{KorTypeCode::String};
inline constexpr KorType KorTypeRecordVariant{KorTypeCode::Variant};
inline constexpr KorType KorTypeRecordBinary{KorTypeCode::Binary};
inline constexpr KorType KorTypeRecordEvent{KorTypeCode::Event};

inline constexpr KorTypeId KOR_TYPE_VOID = &KorTypeRecordVoid;
inline constexpr KorTypeId KOR_TYPE_BOOL = &KorTypeRecordBool;
inline constexpr KorTypeId KOR_TYPE_INT8 = &KorTypeRecordInt8;
inline constexpr KorTypeId KOR_TYPE_UINT8 = &KorTypeRecordUInt8;
inline constexpr KorTypeId KOR_TYPE_INT16 = &KorTypeRecordInt16;
inline constexpr KorTypeId KOR_TYPE_UINT16 = &KorTypeRecordUInt16;
inline constexpr KorTypeId KOR_TYPE_INT32 = &KorTypeRecordInt32;
inline constexpr KorTypeId KOR_TYPE_UINT32 = &KorTypeRecordUInt32;
inline constexpr KorTypeId KOR_TYPE_INT64 = &KorTypeRecordInt64;
inline constexpr KorTypeId KOR_TYPE_UINT64 = &KorTypeRecordUInt64;
inline constexpr KorTypeId KOR_TYPE_FLOAT = &KorTypeRecordFloat;
inline constexpr KorTypeId KOR_TYPE_DOUBLE = &KorTypeRecordDouble;
inline constexpr KorTypeId KOR_TYPE_STRING = &KorTypeRecordString;
inline constexpr KorTypeId KOR_TYPE_VARIANT = &KorTypeRecordVariant;
inline constexpr KorTypeId KOR_TYPE_BINARY = &KorTypeRecordBinary;
inline constexpr KorTypeId KOR_TYPE_EVENT = &KorTypeRecordEvent;

// Tagged value: tags 1..10 carry int8, uint8, int16, uint16, int32, uint32, int64,
// uint64, float, double; any other tag sends nothing after it.
struct KorVariant {
  int32_t tag = 0;
  union {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64 = 0;
    float f;
    double d;
  } value;
};

// In-value: size bytes from pBuffer go out; the receiver's record gets size and pBuffer
// pointing into the received block (read-only, valid while the block is).
// Out-value: the sender sets pBuffer, size (bytes available) and length (bytes to send),
// min(length, size) go out. The receiver sets pBuffer and size (its capacity) first and
// gets length = min(sent, size) bytes copied; the rest is skipped. A receiver without a
// buffer (null, size 0) takes nothing and gets length 0.
struct KorBinary {
  uint8_t* pBuffer = nullptr;
  uint32_t size = 0;
  uint32_t length = 0;
};

constexpr uint32_t KOR_EVENT_NAME_SIZE = 256;

// Event record: name (at most 255 characters), event bits, data. The receiver's data
// points into the received block.
struct KorEvent {
  char name[KOR_EVENT_NAME_SIZE] = {};
  uint32_t events = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// One value of a sending list, tagged with its type.
struct KorValue {
  KorTypeCode code = KorTypeCode::Void;
  KorTypeId structType = nullptr;
  union {
    int64_t i = 0;
    uint64_t u;
    double d;
    const char* text;
    const KorVariant* variant;
    const KorBinary* binary;
    const KorEvent* event;
    const void* record;
  };

  // Integers keep only the bits of their wire width (an int16 0x12345 goes out as 0x2345).
  static KorValue Bool(int64_t v) { return Integer(KorTypeCode::Bool, v); }
  static KorValue Int8(int64_t v) { return Integer(KorTypeCode::Int8, v); }
  static KorValue UInt8(int64_t v) { return Integer(KorTypeCode::UInt8, v); }
  static KorValue Int16(int64_t v) { return Integer(KorTypeCode::Int16, v); }
  static KorValue UInt16(int64_t v) { return Integer(KorTypeCode::UInt16, v); }
  static KorValue Int32(int32_t v) { return Integer(KorTypeCode::Int32, v); }
  static KorValue UInt32(uint32_t v) { return Integer(KorTypeCode::UInt32, v); }
  static KorValue Int64(int64_t v) { return Integer(KorTypeCode::Int64, v); }
  static KorValue UInt64(uint64_t v) {
    KorValue value;
    value.code = KorTypeCode::UInt64;
    value.u = v;
    return value;
  }
  // Sent as IEEE single.
  static KorValue Float(double v) { return Real(KorTypeCode::Float, v); }
  static KorValue Double(double v) { return Real(KorTypeCode::Double, v); }
  static KorValue String(const char* v) {
    KorValue value;
    value.code = KorTypeCode::String;
    value.text = v;
    return value;
  }
  static KorValue Variant(const KorVariant* v) {
    KorValue value;
    value.code = KorTypeCode::Variant;
    value.variant = v;
    return value;
  }
  static KorValue Binary(const KorBinary* v) {
    KorValue value;
    value.code = KorTypeCode::Binary;
    value.binary = v;
    return value;
  }
  static KorValue Event(const KorEvent* v) {
    KorValue value;
    value.code = KorTypeCode::Event;
    value.event = v;
    return value;
  }
  static KorValue Struct(KorTypeId type, const void* v) {
    KorValue value;
    value.code = KorTypeCode::Struct;
    value.structType = type;
    value.record = v;
    return value;
  }

 private:
  static KorValue Integer(KorTypeCode code, int64_t v) {
    KorValue value;
    value.code = code;
    value.i = v;
    return value;
  }
  static KorValue Real(KorTypeCode code, double v) {
    KorValue value;
    value.code = code;
    value.d = v;
    return value;
  }
};

// One destination of a receiving list, tagged with its type.
struct KorDest {
  KorTypeCode code = KorTypeCode::Void;
  KorTypeId structType = nullptr;
  void* target = nullptr;

  static KorDest Bool(uint8_t* p) { return Of(KorTypeCode::Bool, p); }
  static KorDest Int8(int8_t* p) { return Of(KorTypeCode::Int8, p); }
  static KorDest UInt8(uint8_t* p) { return Of(KorTypeCode::UInt8, p); }
  static KorDest Int16(int16_t* p) { return Of(KorTypeCode::Int16, p); }
  static KorDest UInt16(uint16_t* p) { return Of(KorTypeCode::UInt16, p); }
  static KorDest Int32(int32_t* p) { return Of(KorTypeCode::Int32, p); }
  static KorDest UInt32(uint32_t* p) { return Of(KorTypeCode::UInt32, p); }
  static KorDest Int64(int64_t* p) { return Of(KorTypeCode::Int64, p); }
  static KorDest UInt64(uint64_t* p) { return Of(KorTypeCode::UInt64, p); }
  static KorDest Float(float* p) { return Of(KorTypeCode::Float, p); }
  static KorDest Double(double* p) { return Of(KorTypeCode::Double, p); }
  // The text stays in the received block.
  static KorDest String(const char** p) { return Of(KorTypeCode::String, p); }
  static KorDest Variant(KorVariant* p) { return Of(KorTypeCode::Variant, p); }
  static KorDest Binary(KorBinary* p) { return Of(KorTypeCode::Binary, p); }
  static KorDest Event(KorEvent* p) { return Of(KorTypeCode::Event, p); }
  static KorDest Struct(KorTypeId type, void* p) {
    KorDest dest = Of(KorTypeCode::Struct, p);
    dest.structType = type;
    return dest;
  }

 private:
  static KorDest Of(KorTypeCode code, void* p) {
    KorDest dest;
    dest.code = code;
    dest.target = p;
    return dest;
  }
};

// Entries of a null-terminated type list (VOID counted); -1 past the sanity limit.
int32_t KorTypeListLength(const KorTypeId* types);
// Whether a structure type's fields are usable: each a number, STRING with a capacity
// of at least 1 or BINARY, inside structSize, and a null type ending the list.
bool KorStructTypeValid(KorTypeId type);

// Caller side of a request. 0; -7; the writer's -12 / -25 (the writer is back at its
// old length).
int32_t KorMarshalIn(KorSerializer* writer, const KorTypeId* types,
                     std::span<const KorValue> values);
// Callee side of a request (getArgs). 0; -7; -31.
int32_t KorUnmarshalIn(KorDeserializer* reader, const KorTypeId* types,
                       std::span<const KorDest> destinations);
// Callee side of a reply (setReply). 0; -7; -12 / -25.
int32_t KorMarshalOut(KorSerializer* writer, const KorTypeId* types,
                      std::span<const KorValue> values);
// Caller side of a reply. 0; -7; -31. After the values the last four bytes read are read
// again as a big-endian i32, the method's result, into *result (0 for a list without
// values); result may be null.
int32_t KorUnmarshalOut(KorDeserializer* reader, const KorTypeId* types,
                        std::span<const KorDest> destinations, int32_t* result);
