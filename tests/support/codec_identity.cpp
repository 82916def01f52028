/*
 * Checks that the middleware's packet codec and marshalling codec give back what they read, for
 * arbitrary input bytes. For packets, PartsOf turns a parsed view back into the writer's parts and
 * KorPacketWrite encodes them again. CompareViews and a byte-by-byte pass then judge the second
 * parse against the first. For marshalling, the first input byte indexes a table of type lists and
 * picks the in or out side. Slot holds one value per list entry, giving the unmarshaller a
 * destination and the marshaller a value, so ReadList and WriteList can run read, write, read,
 * write while CompareSlots checks the two readings against each other. MarshalIdentityExample
 * builds inputs for the same table from a seeded generator.
 */
#include "tests/support/codec_identity.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

// Owns one serializer for its whole lifetime, and copying is deleted so that serializer is
// destroyed only once. bytes() copies what has been written so far, and answers an empty vector
// when the length is zero without touching data.
struct Writer {
  KorSerializer* s = KorSerializerCreate();
  ~Writer() { KorSerializerDestroy(s); }
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  Bytes bytes() const { return s->length == 0 ? Bytes{} : Bytes(s->data, s->data + s->length); }
};

// Copies a span into a vector, so spans pointing into two different buffers can be compared by
// content with ==.
Bytes Of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Keeps the items decoded from the further-item area next to the parts that list them.
struct Parts {
  KorPacketParts parts;
  std::vector<KorPacketItem> items;
};

// Maps a parsed view back to the writer's input: header fields one to one, and the gateway, body
// and CMAC spans as they are. Length, flags and item length are not copied and are left for
// KorPacketWrite to produce. CompareViews then checks that they match the first parse.
Parts PartsOf(const KorPacketView& view) {
  Parts out;
  KorPacketParts& p = out.parts;
  const KorPacketHeader& h = view.header;
  p.type = h.type;
  p.reserved = h.reserved;
  p.replyByte = h.replyByte;
  p.sessionId = h.sessionId;
  p.clock = h.clock;
  p.sequence = h.sequence;
  p.callWord = h.callWord;
  p.gateway = view.gateway;
  p.body = view.body;
  p.cmac = view.cmac;
  // A broadcast keeps its whole item area as opaque extra bytes, so no item flag, first item or
  // further items are taken from it.
  if (h.type == KOR_PACKET_BROADCAST) {
    p.extra = view.itemArea;
    return out;
  }
  // Only the key-items bit of the flags is carried over, as a boolean.
  p.keyItems = (h.flags & KOR_FLAG_KEY_ITEMS) != 0;
  p.firstItemPresent = view.hasFirstItem;
  p.firstItem = view.firstItem;
  KorDeserializer walk;
  KorDeserializerInit(&walk, view.furtherItems.data(),
                      static_cast<uint32_t>(view.furtherItems.size()));
  KorPacketItem item;
  // Items are decoded one by one until the reader answers anything but KOR_OK, whatever the
  // reason. Any bytes left unread then show up as a further-items difference on the second parse.
  while (KorPacketReadItem(&walk, &item) == KOR_OK) {
    out.items.push_back(item);
  }
  p.items = out.items;
  return out;
}

// Names the first part that differs, checked in this order: header, gateway, body, item area,
// first item, identity, further items, CMAC. An empty answer means the two views are equal.
// Identity is compared even though PartsOf does not pass it on, so it has to come back from the
// other parts.
std::string CompareViews(const KorPacketView& a, const KorPacketView& b) {
  const KorPacketHeader& x = a.header;
  const KorPacketHeader& y = b.header;
  if (x.length != y.length || x.type != y.type || x.flags != y.flags ||
      x.reserved != y.reserved || x.replyByte != y.replyByte || x.sessionId != y.sessionId ||
      x.clock != y.clock || x.sequence != y.sequence || x.itemLength != y.itemLength ||
      x.callWord != y.callWord) {
    return "header differs";
  }
  if (Of(a.gateway) != Of(b.gateway) || a.gatewayItemLength != b.gatewayItemLength) {
    return "gateway item differs";
  }
  if (Of(a.body) != Of(b.body)) return "body differs";
  if (Of(a.itemArea) != Of(b.itemArea)) return "items differ";
  if (a.hasFirstItem != b.hasFirstItem || Of(a.firstItem) != Of(b.firstItem)) {
    return "first item differs";
  }
  if (a.hasIdentity != b.hasIdentity || Of(a.identity) != Of(b.identity)) {
    return "identity differs";
  }
  if (Of(a.furtherItems) != Of(b.furtherItems)) return "further items differ";
  if (Of(a.cmac) != Of(b.cmac)) return "CMAC differs";
  return {};
}

// ---- Marshalling. ----

struct Sample {
  int32_t number = 0;
  char text[8] = {};
  uint16_t small = 0;
  KorBinary blob{};
  double real = 0;
};

// Field table for Sample: the offset into the struct, the field type, and a size limit (the text
// array's size, or 16 for the blob). The entry with a null type ends the table.
constexpr KorStructField kSampleFields[] = {
    {offsetof(Sample, number), KOR_TYPE_INT32, 0},
    {offsetof(Sample, text), KOR_TYPE_STRING, sizeof(Sample::text)},
    {offsetof(Sample, small), KOR_TYPE_UINT16, 0},
    {offsetof(Sample, blob), KOR_TYPE_BINARY, 16},
    {offsetof(Sample, real), KOR_TYPE_DOUBLE, 0},
    {0, nullptr, 0},
};
// Struct type built from the table, so a type list can carry a Sample value.
constexpr KorType kSampleType{KorTypeCode::Struct, kSampleFields, sizeof(Sample)};

// The lists of the table (method-like: the out lists end with the int32 result).
const KorTypeId kVoid[] = {KOR_TYPE_VOID, nullptr};
const KorTypeId kResult[] = {KOR_TYPE_INT32, nullptr};
const KorTypeId kNotify[] = {KOR_TYPE_EVENT, nullptr};
// Every fixed-width number type once, so each width stored in Slot::bits is exercised.
const KorTypeId kNumbers[] = {KOR_TYPE_BOOL,   KOR_TYPE_INT8,  KOR_TYPE_UINT8,  KOR_TYPE_INT16,
                              KOR_TYPE_UINT16, KOR_TYPE_INT32, KOR_TYPE_UINT32, KOR_TYPE_INT64,
                              KOR_TYPE_UINT64, KOR_TYPE_FLOAT, KOR_TYPE_DOUBLE, nullptr};
const KorTypeId kTexts[] = {KOR_TYPE_STRING, KOR_TYPE_VOID, KOR_TYPE_STRING, KOR_TYPE_INT32,
                            nullptr};
const KorTypeId kBlobs[] = {KOR_TYPE_BINARY, KOR_TYPE_VARIANT, KOR_TYPE_BINARY, KOR_TYPE_INT32,
                            nullptr};
// Adds the struct type, so Slot::sample and its nested binary are exercised on both sides.
const KorTypeId kMixed[] = {KOR_TYPE_STRING, KOR_TYPE_EVENT, KOR_TYPE_VARIANT, &kSampleType,
                            KOR_TYPE_UINT32, KOR_TYPE_INT32, nullptr};
// Indexed by pick / 2. Its seven lists give fourteen picks once both sides are counted.
const KorTypeId* const kLists[] = {kVoid, kResult, kNotify, kNumbers, kTexts, kBlobs, kMixed};

// Storage for one value of any type; hands out its destination and its value.
struct Slot {
  // Must be set before Dest or Value is called, because it selects which member they use.
  KorTypeId type = nullptr;
  uint64_t bits = 0;  // numbers (their own width at the start)
  const char* text = nullptr;
  KorVariant variant;
  uint8_t buffer[8] = {};  // out-binary receiver buffer
  KorBinary binary{};
  KorEvent event;
  Sample sample;

  // Points the unmarshaller at the member that matches the slot's type. Any code not listed goes
  // to sample, as a struct of that type.
  KorDest Dest() {
    switch (type->code) {
      case KorTypeCode::Bool: return KorDest::Bool(reinterpret_cast<uint8_t*>(&bits));
      case KorTypeCode::Int8: return KorDest::Int8(reinterpret_cast<int8_t*>(&bits));
      case KorTypeCode::UInt8: return KorDest::UInt8(reinterpret_cast<uint8_t*>(&bits));
      case KorTypeCode::Int16: return KorDest::Int16(reinterpret_cast<int16_t*>(&bits));
      case KorTypeCode::UInt16: return KorDest::UInt16(reinterpret_cast<uint16_t*>(&bits));
      case KorTypeCode::Int32: return KorDest::Int32(reinterpret_cast<int32_t*>(&bits));
      case KorTypeCode::UInt32: return KorDest::UInt32(reinterpret_cast<uint32_t*>(&bits));
      case KorTypeCode::Int64: return KorDest::Int64(reinterpret_cast<int64_t*>(&bits));
      case KorTypeCode::UInt64: return KorDest::UInt64(&bits);
      case KorTypeCode::Float: return KorDest::Float(reinterpret_cast<float*>(&bits));
      case KorTypeCode::Double: return KorDest::Double(reinterpret_cast<double*>(&bits));
      case KorTypeCode::String: return KorDest::String(&text);
      case KorTypeCode::Variant: return KorDest::Variant(&variant);
      case KorTypeCode::Binary:
        // Each call resets binary to the empty eight-byte buffer, so a reading starts with
        // capacity 8 and length 0.
        binary = KorBinary{buffer, sizeof buffer, 0};
        return KorDest::Binary(&binary);
      case KorTypeCode::Event: return KorDest::Event(&event);
      default: return KorDest::Struct(type, &sample);
    }
  }

  // Builds the marshaller's input from the same members Dest filled. Float and double are
  // reinterpreted from bits with memcpy rather than converted, so a NaN's payload is kept up to
  // this call.
  KorValue Value() const {
    switch (type->code) {
      case KorTypeCode::Bool: return KorValue::Bool(static_cast<uint8_t>(bits));
      case KorTypeCode::Int8: return KorValue::Int8(static_cast<int8_t>(bits));
      case KorTypeCode::UInt8: return KorValue::UInt8(static_cast<uint8_t>(bits));
      case KorTypeCode::Int16: return KorValue::Int16(static_cast<int16_t>(bits));
      case KorTypeCode::UInt16: return KorValue::UInt16(static_cast<uint16_t>(bits));
      case KorTypeCode::Int32: return KorValue::Int32(static_cast<int32_t>(bits));
      case KorTypeCode::UInt32: return KorValue::UInt32(static_cast<uint32_t>(bits));
      case KorTypeCode::Int64: return KorValue::Int64(static_cast<int64_t>(bits));
      case KorTypeCode::UInt64: return KorValue::UInt64(bits);
      case KorTypeCode::Float: {
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return KorValue::Float(f);
      }
      case KorTypeCode::Double: {
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return KorValue::Double(d);
      }
      case KorTypeCode::String: return KorValue::String(text);
      case KorTypeCode::Variant: return KorValue::Variant(&variant);
      case KorTypeCode::Binary: return KorValue::Binary(&binary);
      case KorTypeCode::Event: return KorValue::Event(&event);
      default: return KorValue::Struct(type, &sample);
    }
  }
};

// Reads the low 32 bits as a float. MarshalIdentity uses it on the in side to excuse a byte
// difference caused by a NaN.
bool IsFloatNan(uint64_t bits) {
  float x = 0;
  const auto low = static_cast<uint32_t>(bits);
  std::memcpy(&x, &low, 4);
  return std::isnan(x);
}

// Two values count as equal when their bit patterns match at the given width, or when both are NaN
// with any payload. With width 4 only the low 32 bits take part. Example: 0x7FC00000 and
// 0x7FC00001 read as floats are both NaN, so they count as the same.
bool SameFloatBits(uint64_t a, uint64_t b, uint32_t width) {
  if (width == 4) {
    float x = 0, y = 0;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return (std::isnan(x) && std::isnan(y)) || static_cast<uint32_t>(a) == static_cast<uint32_t>(b);
  }
  double x = 0, y = 0;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return (std::isnan(x) && std::isnan(y)) || a == b;
}

// Compares two readings of one slot according to its type. The out flag chooses which binary field
// is compared.
std::string CompareSlots(const Slot& a, const Slot& b, bool out) {
  switch (a.type->code) {
    case KorTypeCode::Float:
      return SameFloatBits(a.bits, b.bits, 4) ? "" : "float differs";
    case KorTypeCode::Double:
      return SameFloatBits(a.bits, b.bits, 8) ? "" : "double differs";
    case KorTypeCode::String:
      return std::strcmp(a.text, b.text) == 0 ? "" : "text differs";
    case KorTypeCode::Variant:
      if (a.variant.tag != b.variant.tag) return "variant tag differs";
      // Tag 9 is compared as four-byte float bits and tag 10 as eight-byte double bits. Any other
      // tag is compared on the full 64-bit value.
      if (a.variant.tag == 9) {
        return SameFloatBits(a.variant.value.u32, b.variant.value.u32, 4) ? "" : "variant differs";
      }
      if (a.variant.tag == 10) {
        return SameFloatBits(a.variant.value.u64, b.variant.value.u64, 8) ? "" : "variant differs";
      }
      return a.variant.value.u64 == b.variant.value.u64 ? "" : "variant differs";
    case KorTypeCode::Binary: {
      // On the out side a binary's size is the receiving capacity, so the received length is
      // compared instead. On the in side size is the length of the data.
      const uint32_t n = out ? a.binary.length : a.binary.size;
      const uint32_t m = out ? b.binary.length : b.binary.size;
      if (n != m) return "binary length differs";
      return n == 0 || std::memcmp(a.binary.pBuffer, b.binary.pBuffer, n) == 0 ? ""
                                                                               : "binary differs";
    }
    case KorTypeCode::Event:
      // Events must match on name, on the events word, and on the data bytes up to size.
      if (std::strcmp(a.event.name, b.event.name) != 0 || a.event.events != b.event.events ||
          a.event.size != b.event.size ||
          (a.event.size > 0 && std::memcmp(a.event.data, b.event.data, a.event.size) != 0)) {
        return "event differs";
      }
      return {};
    case KorTypeCode::Struct: {
      const Sample& x = a.sample;
      const Sample& y = b.sample;
      // The struct's blob follows the same rule as a plain binary: received length on the out
      // side, size on the in side.
      const uint32_t n = out ? x.blob.length : x.blob.size;
      const uint32_t m = out ? y.blob.length : y.blob.size;
      if (x.number != y.number || std::strcmp(x.text, y.text) != 0 || x.small != y.small ||
          n != m || (n > 0 && std::memcmp(x.blob.pBuffer, y.blob.pBuffer, n) != 0) ||
          !SameFloatBits(std::bit_cast<uint64_t>(x.real), std::bit_cast<uint64_t>(y.real), 8)) {
        return "structure differs";
      }
      return {};
    }
    default:
      return a.bits == b.bits ? "" : "number differs";
  }
}

// Reads the list from the body into fresh slots: the driver's code.
int32_t ReadList(const KorTypeId* list, const uint8_t* body, uint32_t size, bool out,
                 std::vector<Slot>& slots, uint32_t* consumed) {
  // Void entries get no slot, so slots follow the non-void types in list order, the same order
  // WriteList uses.
  slots.clear();
  for (int k = 0; list[k] != nullptr; ++k) {
    if (list[k]->code != KorTypeCode::Void) {
      slots.emplace_back();
      slots.back().type = list[k];
    }
  }
  std::vector<KorDest> dests;
  // Each destination holds a pointer into slots, so the vector must not grow or move from here
  // until reading is done.
  for (Slot& slot : slots) dests.push_back(slot.Dest());
  // Out-binaries in structures receive into the slot's buffer.
  for (Slot& slot : slots) {
    if (slot.type->code == KorTypeCode::Struct && out) {
      slot.sample.blob = KorBinary{slot.buffer, sizeof slot.buffer, 0};
    }
  }
  KorDeserializer reader;
  KorDeserializerInit(&reader, body, size);
  // The out reader is given a null last argument. consumed is the cursor wherever reading stopped,
  // even when it failed.
  const int32_t rc = out ? KorUnmarshalOut(&reader, list, dests, nullptr)
                         : KorUnmarshalIn(&reader, list, dests);
  *consumed = reader.cursor;
  return rc;
}

// Passes one value per slot, in slot order.
int32_t WriteList(const KorTypeId* list, const std::vector<Slot>& slots, bool out, Writer& w) {
  std::vector<KorValue> values;
  for (const Slot& slot : slots) values.push_back(slot.Value());
  return out ? KorMarshalOut(w.s, list, values) : KorMarshalIn(w.s, list, values);
}

}  // namespace

// Parses without checking the CMAC, so any bytes with a well-formed layout reach the writer.
// Refused input answers an empty text.
std::string PacketIdentity(const uint8_t* data, size_t size) {
  // Sizes over KOR_PACKET_MAX are dismissed before the uint32 cast can be reached.
  if (data == nullptr || size > KOR_PACKET_MAX) return {};
  KorPacketView first;
  if (KorPacketParse(data, static_cast<uint32_t>(size), KOR_PACKET_CMAC_UNCHECKED, &first) !=
      KOR_OK) {
    return {};
  }
  const Parts parts = PartsOf(first);
  Writer w;
  const int32_t written = KorPacketWrite(parts.parts, w.s);
  // The parser accepted this packet, so a negative answer from the writer counts as a difference,
  // not a refusal.
  if (written < 0) return "an accepted packet could not be written (" + std::to_string(written) + ")";
  const Bytes again = w.bytes();
  KorPacketView second;
  if (KorPacketParse(again.data(), static_cast<uint32_t>(again.size()), KOR_PACKET_CMAC_UNCHECKED,
                     &second) != KOR_OK) {
    return "a written packet was refused";
  }
  std::string diff = CompareViews(first, second);
  if (!diff.empty()) return diff;
  // The views can agree while the encodings differ, so the bytes are compared as well.
  if (again.size() != size) return "length differs";
  for (size_t k = 0; k < size; ++k) {
    // On a packet with a CMAC, the byte two from the end is compared only in its low two bits, and
    // the last byte is excused when it differs.
    const bool sizeByte = !first.cmac.empty() && k == size - 2;
    if (sizeByte ? (again[k] & 3) != (data[k] & 3) : again[k] != data[k]) {
      if (!sizeByte && k == size - 1 && !first.cmac.empty()) continue;  // sums the random bits
      return "byte " + std::to_string(k) + " differs";
    }
  }
  return {};
}

// Two picks per list: an even pick is the in side, an odd pick the out side.
size_t MarshalIdentityListCount() {
  return std::size(kLists) * 2;
}

std::string MarshalIdentity(const uint8_t* data, size_t size, bool* accepted) {
  if (accepted != nullptr) *accepted = false;
  if (data == nullptr || size == 0 || size > KOR_PACKET_MAX) return {};
  // Example: data[0] = 9 gives pick 9, which selects kLists[4] (kTexts) on the out side.
  const size_t pick = data[0] % MarshalIdentityListCount();
  const KorTypeId* list = kLists[pick / 2];
  const bool out = pick % 2 == 1;
  const uint8_t* body = data + 1;
  const auto bodySize = static_cast<uint32_t>(size - 1);

  std::vector<Slot> first;
  uint32_t consumed = 0;
  const int32_t rc = ReadList(list, body, bodySize, out, first, &consumed);
  // A malformed body is a refusal, not a failure. Any other error code counts as a difference.
  if (rc == KOR_ERR_BAD_PACKET) return {};
  if (rc != KOR_OK) return "reading answered " + std::to_string(rc);
  if (consumed > bodySize) return "reader passed the body";
  // accepted becomes true only after a reading that succeeded and stayed inside the body.
  if (accepted != nullptr) *accepted = true;
  Writer w1;
  if (WriteList(list, first, out, w1) != KOR_OK) return "values read could not be written";
  const Bytes e1 = w1.bytes();
  // The in side carries everything it read; the out side may have cut binaries.
  if (!out && e1 != Bytes(body, body + consumed)) {
    // Event names over 255 characters are cut on reading, and a float travels through a
    // double on the sending side, which quiets a signalling NaN (a variant's does not).
    bool changes = false;
    for (const Slot& s : first) {
      // A name of exactly 255 characters is taken as the sign that a longer name was cut.
      if (s.type->code == KorTypeCode::Event && std::strlen(s.event.name) == 255) changes = true;
      if (s.type->code == KorTypeCode::Float && IsFloatNan(s.bits)) changes = true;
    }
    if (!changes) return "writing what was read gives other bytes";
  }
  std::vector<Slot> second;
  uint32_t consumed2 = 0;
  if (ReadList(list, e1.data(), static_cast<uint32_t>(e1.size()), out, second, &consumed2) !=
      KOR_OK) {
    return "written values could not be read";
  }
  // The second reading must use every byte the first writing produced.
  if (consumed2 != e1.size()) return "second reading left bytes";
  for (size_t k = 0; k < first.size(); ++k) {
    std::string diff = CompareSlots(first[k], second[k], out);
    if (!diff.empty()) return diff + " at value " + std::to_string(k);
  }
  Writer w2;
  // Writing the second reading must reproduce the first writing byte for byte, on both sides.
  if (WriteList(list, second, out, w2) != KOR_OK || w2.bytes() != e1) {
    return "second writing differs";
  }
  return {};
}

// Fills every member of each slot from the generator whatever its type, so the member the type
// uses always has a value. The same pick and seed always give the same input.
std::vector<uint8_t> MarshalIdentityExample(size_t pick, uint32_t seed) {
  std::mt19937 engine(seed);
  auto rng = [&engine] { return static_cast<uint32_t>(engine()); };
  pick %= MarshalIdentityListCount();
  const KorTypeId* list = kLists[pick / 2];
  const bool out = pick % 2 == 1;
  // This local list shadows the type list named kTexts inside this function. The sample's text
  // draws only from its first three entries.
  static const char* const kTexts[] = {"", "a", "srv.ping", "0123456789abcdef"};
  std::vector<Slot> slots;
  std::vector<Bytes> data;  // keeps binary and event bytes alive
  // Room for 16 buffers, more than the non-void slots of any list in the table.
  data.reserve(16);
  for (int k = 0; list[k] != nullptr; ++k) {
    if (list[k]->code == KorTypeCode::Void) continue;
    slots.emplace_back();
    Slot& s = slots.back();
    s.type = list[k];
    // 64 random bits, shared by every number type and by the variant's value.
    s.bits = (uint64_t{rng()} << 32) | rng();
    s.text = kTexts[rng() % 4];
    // Variant tags 0 to 12.
    s.variant.tag = static_cast<int32_t>(rng() % 13);
    s.variant.value.u64 = s.bits;
    // A buffer of 0 to 11 copies of one random byte, shared by the slot's binary, its event data
    // and its sample blob.
    data.push_back(Bytes(rng() % 12, static_cast<uint8_t>(rng())));
    s.binary = KorBinary{data.back().data(), static_cast<uint32_t>(data.back().size()),
                         static_cast<uint32_t>(rng() % 16)};
    std::snprintf(s.event.name, sizeof s.event.name, "%s", kTexts[rng() % 4]);
    s.event.events = rng();
    s.event.data = data.back().data();
    s.event.size = static_cast<uint32_t>(data.back().size());
    s.sample.number = static_cast<int32_t>(rng());
    std::snprintf(s.sample.text, sizeof s.sample.text, "%s", kTexts[rng() % 3]);
    s.sample.small = static_cast<uint16_t>(rng());
    s.sample.blob = s.binary;
    // Dividing by 7 gives the double a fractional part.
    s.sample.real = static_cast<double>(rng()) / 7.0;
  }
  Writer w;
  // Starts with the pick byte so MarshalIdentity goes back to the same list and side. If writing
  // fails, only that byte is returned.
  Bytes input{static_cast<uint8_t>(pick)};
  if (WriteList(list, slots, out, w) == KOR_OK) {
    const Bytes body = w.bytes();
    input.insert(input.end(), body.begin(), body.end());
  }
  return input;
}

}  // namespace testsupport
