// korpeer's typed values: arguments written as TYPE:VALUE on the command line become the
// wire values and destinations of one call, and received values are printed back in the
// same notation.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kor/src/core/kor_marshal.h"

namespace korpeer {

// One parsed argument with the storage its value or destination points into. Kept in a
// deque so that the pointers stay valid while more are added.
struct Slot {
  bool out = false;
  KorTypeCode code = KorTypeCode::Void;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  float f = 0;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  std::string text;
  bool nullText = false;  // "str" alone
  const char* received = nullptr;
  std::vector<uint8_t> bytes;
  KorBinary binary{};
  KorVariant variant{};
  KorEvent event{};
};

struct CallPlan {
  std::deque<Slot> slots;
  std::vector<KorTypeId> inTypes;   // null-terminated when built
  std::vector<KorTypeId> outTypes;  // the out-values, then INT32, then null
  std::vector<KorValue> in;
  std::vector<KorDest> out;
};

// Parses "TYPE:VALUE" (in-values) and "out:TYPE" / "out:bin:CAPACITY" (out-values) in
// order. Types: bool i8 u8 i16 u16 i32 u32 i64 u64 f32 f64 str bin (hex digits, or @FILE)
// var:TAG:NUMBER event:NAME:BITS[:HEX]. False with a message naming the argument.
bool ParseArguments(const std::vector<std::string>& arguments, CallPlan* plan,
                    std::string* error);

// "TYPE VALUE" of a received out-value, in the argument notation.
std::string FormatValue(const Slot& slot);

// The type name of a wire type ("i32", "bin", ...).
const char* TypeName(KorTypeCode code);

// The wire type record of a type code; null for Void and Struct.
KorTypeId TypeOf(KorTypeCode code);

}  // namespace korpeer
