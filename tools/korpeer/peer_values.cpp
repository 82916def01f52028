/*
 * Turns command-line arguments of the form "type:value", "str", "out:type" or "out:bin:N" into a
 * CallPlan, and formats slots back as text. ParseArguments splits each argument with Head, looks
 * up its type in kTypes, and fills one Slot per argument, using ParseIn for inputs. A second pass
 * then builds parallel lists of type ids and input values or output destinations. Those values and
 * destinations point into the slots' own fields and buffers, so the slots must stay in place while
 * the plan is used. FormatValue reads an output slot through the same fields that OutDest exposed.
 */
#include "tools/korpeer/peer_values.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korpeer {

namespace {

// One row of the type table: the spelling used on the command line, the enum code, and the library
// type id passed in the type lists.
struct TypeEntry {
  const char* name;
  KorTypeCode code;
  KorTypeId type;
};

const TypeEntry kTypes[] = {
    {"bool", KorTypeCode::Bool, KOR_TYPE_BOOL},       {"i8", KorTypeCode::Int8, KOR_TYPE_INT8},
    {"u8", KorTypeCode::UInt8, KOR_TYPE_UINT8},       {"i16", KorTypeCode::Int16, KOR_TYPE_INT16},
    {"u16", KorTypeCode::UInt16, KOR_TYPE_UINT16},    {"i32", KorTypeCode::Int32, KOR_TYPE_INT32},
    {"u32", KorTypeCode::UInt32, KOR_TYPE_UINT32},    {"i64", KorTypeCode::Int64, KOR_TYPE_INT64},
    {"u64", KorTypeCode::UInt64, KOR_TYPE_UINT64},    {"f32", KorTypeCode::Float, KOR_TYPE_FLOAT},
    {"f64", KorTypeCode::Double, KOR_TYPE_DOUBLE},    {"str", KorTypeCode::String, KOR_TYPE_STRING},
    {"var", KorTypeCode::Variant, KOR_TYPE_VARIANT},  {"bin", KorTypeCode::Binary, KOR_TYPE_BINARY},
    {"event", KorTypeCode::Event, KOR_TYPE_EVENT},
};

// Linear, case-sensitive search where the first exact match wins; an unknown spelling such as
// "int" gives nullptr.
const TypeEntry* FindType(const std::string& name) {
  for (const TypeEntry& entry : kTypes) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Splits at the first ':'; the rest is empty when there is none.
std::string Head(const std::string& text, std::string* rest) {
  // Only the first colon splits, so "out:bin:16" gives "out" with rest "bin:16", which lets
  // callers peel one field at a time.
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    rest->clear();
    return text;
  }
  *rest = text.substr(colon + 1);
  return text.substr(0, colon);
}

// Base 0 accepts decimal, "0x" hex and leading-zero octal, so "010" is 8. The empty check is
// needed because strtoll would leave end at the terminator and report 0. The whole text must be
// consumed, and errno catches long long overflow before the [low, high] test.
bool ParseSigned(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t high, uint64_t* out) {
  // A leading '-' is rejected because strtoull would negate and wrap it, turning "-1" into
  // UINT64_MAX, which would pass the range test against UINT64_MAX.
  if (text.empty() || text[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > high) return false;
  *out = value;
  return true;
}

// Takes anything strtod takes, such as "inf" or "1e3". Text that is not fully consumed, or that
// sets errno on range errors, fails.
bool ParseReal(const std::string& text, double* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

// Each two characters become one byte, parsed as "0x"+pair with a limit of 255, so "0aff" gives
// {0x0a, 0xff}. Empty text gives an empty vector and true, while odd lengths fail. Bytes already
// pushed stay in out when a later pair fails.
bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t byte = 0;
    if (!ParseUnsigned("0x" + text.substr(i, 2), 255, &byte) || text[i] == '-' ||
        text[i + 1] == '-') {
      return false;
    }
    out->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// Reads the whole file as raw bytes; an empty file gives an empty vector and succeeds, while a
// file that cannot be opened fails.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Lowercase, two digits per byte, high nibble first; n of 0 gives "".
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Variant tags 1..10 carry the ten number types in their order.
bool SetVariant(int64_t tag, const std::string& number, KorVariant* variant) {
  // The tag is stored before the number is checked, so a failed parse still leaves the tag set.
  variant->tag = static_cast<int32_t>(tag);
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
  switch (tag) {
    case 1: if (!ParseSigned(number, INT8_MIN, INT8_MAX, &s)) return false; variant->value.i8 = static_cast<int8_t>(s); return true;
    case 2: if (!ParseUnsigned(number, UINT8_MAX, &u)) return false; variant->value.u8 = static_cast<uint8_t>(u); return true;
    case 3: if (!ParseSigned(number, INT16_MIN, INT16_MAX, &s)) return false; variant->value.i16 = static_cast<int16_t>(s); return true;
    case 4: if (!ParseUnsigned(number, UINT16_MAX, &u)) return false; variant->value.u16 = static_cast<uint16_t>(u); return true;
    case 5: if (!ParseSigned(number, INT32_MIN, INT32_MAX, &s)) return false; variant->value.i32 = static_cast<int32_t>(s); return true;
    case 6: if (!ParseUnsigned(number, UINT32_MAX, &u)) return false; variant->value.u32 = static_cast<uint32_t>(u); return true;
    case 7: if (!ParseSigned(number, INT64_MIN, INT64_MAX, &s)) return false; variant->value.i64 = s; return true;
    case 8: if (!ParseUnsigned(number, UINT64_MAX, &u)) return false; variant->value.u64 = u; return true;
    case 9: if (!ParseReal(number, &d)) return false; variant->value.f = static_cast<float>(d); return true;
    case 10: if (!ParseReal(number, &d)) return false; variant->value.d = d; return true;
    // For example "11:5" fails, while "11" or "11:" succeeds with no value.
    default: return number.empty();  // other tags carry nothing
  }
}

// Mirrors the "tag:number" input syntax. %.9g and %.17g print enough digits for float and double
// to read back to the same value. Tags outside 1..10 print as "tag:".
std::string VariantText(const KorVariant& v) {
  char text[64] = {};
  switch (v.tag) {
    case 1: std::snprintf(text, sizeof(text), "%d", v.value.i8); break;
    case 2: std::snprintf(text, sizeof(text), "%u", v.value.u8); break;
    case 3: std::snprintf(text, sizeof(text), "%d", v.value.i16); break;
    case 4: std::snprintf(text, sizeof(text), "%u", v.value.u16); break;
    case 5: std::snprintf(text, sizeof(text), "%d", v.value.i32); break;
    case 6: std::snprintf(text, sizeof(text), "%u", v.value.u32); break;
    case 7: std::snprintf(text, sizeof(text), "%" PRId64, v.value.i64); break;
    case 8: std::snprintf(text, sizeof(text), "%" PRIu64, v.value.u64); break;
    case 9: std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(v.value.f)); break;
    case 10: std::snprintf(text, sizeof(text), "%.17g", v.value.d); break;
    default: return std::to_string(v.tag) + ":";
  }
  return std::to_string(v.tag) + ":" + text;
}

// Signed types parse straight into slot->i and UInt64 into slot->u. UInt8, UInt16 and UInt32 only
// set s to their maximum and break to the shared unsigned parse after the switch. Bool accepts 0
// or 1 in any base.
bool ParseIn(const TypeEntry& type, const std::string& value, Slot* slot) {
  int64_t s = 0;
  uint64_t u = 0;
  switch (type.code) {
    case KorTypeCode::Bool:
      if (!ParseUnsigned(value, 1, &u)) return false;
      slot->i = static_cast<int64_t>(u);
      return true;
    case KorTypeCode::Int8: return ParseSigned(value, INT8_MIN, INT8_MAX, &slot->i);
    case KorTypeCode::UInt8: s = UINT8_MAX; break;
    case KorTypeCode::Int16: return ParseSigned(value, INT16_MIN, INT16_MAX, &slot->i);
    case KorTypeCode::UInt16: s = UINT16_MAX; break;
    case KorTypeCode::Int32: return ParseSigned(value, INT32_MIN, INT32_MAX, &slot->i);
    case KorTypeCode::UInt32: s = UINT32_MAX; break;
    case KorTypeCode::Int64: return ParseSigned(value, INT64_MIN, INT64_MAX, &slot->i);
    case KorTypeCode::UInt64: return ParseUnsigned(value, UINT64_MAX, &slot->u);
    case KorTypeCode::Float:
    case KorTypeCode::Double: return ParseReal(value, &slot->d);
    case KorTypeCode::String: slot->text = value; return true;
    case KorTypeCode::Binary:
      // "@FILE": the file's bytes, for blocks too large for a command line.
      if (!(value.empty() || value[0] != '@' ? ParseHex(value, &slot->bytes)
                                             : ReadBytes(value.substr(1), &slot->bytes))) {
        return false;
      }
      slot->binary.pBuffer = slot->bytes.data();
      slot->binary.size = static_cast<uint32_t>(slot->bytes.size());
      slot->binary.length = slot->binary.size;
      return true;
    case KorTypeCode::Variant: {
      std::string number;
      // For example "5:-7" gives tag 5 and i32 -7. A bare "3" passes an empty number, which tag 3
      // rejects.
      const std::string tag = Head(value, &number);
      if (!ParseSigned(tag, INT32_MIN, INT32_MAX, &s)) return false;
      return SetVariant(s, number, &slot->variant);
    }
    case KorTypeCode::Event: {
      std::string rest;
      std::string bits;
      // Expects "name:events:hex", for example "ping:3:00ff". The name must be shorter than
      // KOR_EVENT_NAME_SIZE so that the memcpy, which copies the terminator too, fits.
      const std::string name = Head(value, &rest);
      const std::string bitsText = Head(rest, &bits);
      if (name.size() >= KOR_EVENT_NAME_SIZE || !ParseUnsigned(bitsText, UINT32_MAX, &u) ||
          !ParseHex(bits, &slot->bytes)) {
        return false;
      }
      std::memcpy(slot->event.name, name.c_str(), name.size() + 1);
      slot->event.events = static_cast<uint32_t>(u);
      slot->event.data = slot->bytes.data();
      slot->event.size = static_cast<uint32_t>(slot->bytes.size());
      return true;
    }
    default: return false;
  }
  // The maximum set above bounds the value, so a u16 of "70000" fails.
  if (!ParseUnsigned(value, static_cast<uint64_t>(s), &u)) return false;
  slot->i = static_cast<int64_t>(u);
  return true;
}

// String, variant, binary and event values point into the slot, so the slot must outlive their
// use. nullText, set for a bare "str", gives a null string instead of an empty one.
KorValue InValue(const Slot& slot) {
  switch (slot.code) {
    case KorTypeCode::Bool: return KorValue::Bool(slot.i);
    case KorTypeCode::Int8: return KorValue::Int8(slot.i);
    case KorTypeCode::UInt8: return KorValue::UInt8(slot.i);
    case KorTypeCode::Int16: return KorValue::Int16(slot.i);
    case KorTypeCode::UInt16: return KorValue::UInt16(slot.i);
    case KorTypeCode::Int32: return KorValue::Int32(static_cast<int32_t>(slot.i));
    case KorTypeCode::UInt32: return KorValue::UInt32(static_cast<uint32_t>(slot.i));
    case KorTypeCode::Int64: return KorValue::Int64(slot.i);
    case KorTypeCode::UInt64: return KorValue::UInt64(slot.u);
    case KorTypeCode::Float: return KorValue::Float(slot.d);
    case KorTypeCode::Double: return KorValue::Double(slot.d);
    case KorTypeCode::String: return KorValue::String(slot.nullText ? nullptr : slot.text.c_str());
    case KorTypeCode::Variant: return KorValue::Variant(&slot.variant);
    case KorTypeCode::Binary: return KorValue::Binary(&slot.binary);
    case KorTypeCode::Event: return KorValue::Event(&slot.event);
    default: return KorValue{};
  }
}

// Each destination points at the slot field that FormatValue later reads back; Bool is received
// into u8.
KorDest OutDest(Slot& slot) {
  switch (slot.code) {
    case KorTypeCode::Bool: return KorDest::Bool(&slot.u8);
    case KorTypeCode::Int8: return KorDest::Int8(&slot.i8);
    case KorTypeCode::UInt8: return KorDest::UInt8(&slot.u8);
    case KorTypeCode::Int16: return KorDest::Int16(&slot.i16);
    case KorTypeCode::UInt16: return KorDest::UInt16(&slot.u16);
    case KorTypeCode::Int32: return KorDest::Int32(&slot.i32);
    case KorTypeCode::UInt32: return KorDest::UInt32(&slot.u32);
    case KorTypeCode::Int64: return KorDest::Int64(&slot.i);
    case KorTypeCode::UInt64: return KorDest::UInt64(&slot.u);
    case KorTypeCode::Float: return KorDest::Float(&slot.f);
    case KorTypeCode::Double: return KorDest::Double(&slot.d);
    case KorTypeCode::String: return KorDest::String(&slot.received);
    case KorTypeCode::Variant: return KorDest::Variant(&slot.variant);
    case KorTypeCode::Binary: return KorDest::Binary(&slot.binary);
    case KorTypeCode::Event: return KorDest::Event(&slot.event);
    default: return KorDest{};
  }
}

}  // namespace

// Unknown codes give "?".
const char* TypeName(KorTypeCode code) {
  for (const TypeEntry& entry : kTypes) {
    if (entry.code == code) return entry.name;
  }
  return "?";
}

// Codes missing from kTypes give nullptr, the same value that ends the type lists.
KorTypeId TypeOf(KorTypeCode code) {
  for (const TypeEntry& entry : kTypes) {
    if (entry.code == code) return entry.type;
  }
  return nullptr;
}

bool ParseArguments(const std::vector<std::string>& arguments, CallPlan* plan,
                    std::string* error) {
  for (const std::string& argument : arguments) {
    std::string rest;
    std::string head = Head(argument, &rest);
    const bool out = head == "out";
    if (out) {
      const std::string afterOut = rest;
      head = Head(afterOut, &rest);
    }
    const TypeEntry* type = FindType(head);
    // The slot is appended before validation, so a failing argument still leaves its slot in the
    // plan.
    Slot& slot = plan->slots.emplace_back();
    slot.out = out;
    bool ok = type != nullptr;
    if (ok && out) {
      slot.code = type->code;
      if (type->code == KorTypeCode::Binary) {
        uint64_t capacity = 0;
        // An output binary gets a zeroed buffer of N bytes, with N at most 1 << 20 (1048576).
        ok = ParseUnsigned(rest, 1u << 20, &capacity);
        slot.bytes.assign(capacity, 0);
        slot.binary.pBuffer = slot.bytes.data();
        slot.binary.size = static_cast<uint32_t>(capacity);
      } else {
        // Other outputs take nothing after the type, so "out:i32:5" fails.
        ok = rest.empty();
      }
    } else if (ok && argument == "str") {
      slot.code = type->code;
      slot.nullText = true;
    } else if (ok) {
      slot.code = type->code;
      // Inputs need a colon, so a bare "i32" fails.
      ok = argument.find(':') != std::string::npos && ParseIn(*type, rest, &slot);
    }
    if (!ok) {
      *error = "bad argument \"" + argument + "\"";
      return false;
    }
  }
  // Built only after every slot exists, so later emplace_back calls cannot move slots that these
  // pointers refer to. plan->slots must not be resized after this.
  for (Slot& slot : plan->slots) {
    if (slot.out) {
      plan->outTypes.push_back(TypeOf(slot.code));
      plan->out.push_back(OutDest(slot));
    } else {
      plan->inTypes.push_back(TypeOf(slot.code));
      plan->in.push_back(InValue(slot));
    }
  }
  // nullptr ends each type list. An INT32 type is appended to outTypes after the argument outputs,
  // and no entry is added to out for it.
  plan->inTypes.push_back(nullptr);
  plan->outTypes.push_back(KOR_TYPE_INT32);
  plan->outTypes.push_back(nullptr);
  return true;
}

// Produces "type value", for example "i32 -7". A null string prints as empty, and binary prints
// only the first length bytes. An event prints as name:events:hex, which mirrors its input syntax.
// Unknown codes give "? " followed by an empty value.
std::string FormatValue(const Slot& slot) {
  char text[64] = {};
  std::string value;
  switch (slot.code) {
    case KorTypeCode::Bool:
    case KorTypeCode::UInt8: value = std::to_string(slot.u8); break;
    case KorTypeCode::Int8: value = std::to_string(slot.i8); break;
    case KorTypeCode::Int16: value = std::to_string(slot.i16); break;
    case KorTypeCode::UInt16: value = std::to_string(slot.u16); break;
    case KorTypeCode::Int32: value = std::to_string(slot.i32); break;
    case KorTypeCode::UInt32: value = std::to_string(slot.u32); break;
    case KorTypeCode::Int64: value = std::to_string(slot.i); break;
    case KorTypeCode::UInt64: value = std::to_string(slot.u); break;
    case KorTypeCode::Float:
      std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(slot.f));
      value = text;
      break;
    case KorTypeCode::Double:
      std::snprintf(text, sizeof(text), "%.17g", slot.d);
      value = text;
      break;
    case KorTypeCode::String: value = slot.received != nullptr ? slot.received : ""; break;
    case KorTypeCode::Variant: value = VariantText(slot.variant); break;
    case KorTypeCode::Binary: value = Hex(slot.binary.pBuffer, slot.binary.length); break;
    case KorTypeCode::Event:
      value = std::string(slot.event.name) + ":" + std::to_string(slot.event.events) + ":" +
              Hex(slot.event.data, slot.event.size);
      break;
    default: break;
  }
  return std::string(TypeName(slot.code)) + " " + value;
}

}  // namespace korpeer
