/*
 * Tests the marshalling layer from both ends. Typed value lists are encoded into a growable
 * serializer by KorMarshalIn or KorMarshalOut. They are decoded from a bounded deserializer into
 * typed destinations by KorUnmarshalIn or KorUnmarshalOut. Every type list ends with a null entry,
 * which the Marshal helper appends before encoding; it then returns whatever bytes the serializer
 * holds, so an empty result means the call wrote nothing. The tests pin the big-endian wire form
 * of each scalar, the length prefixes of binaries and events, and the layout of structure types.
 * They also check that refused input leaves the output, the destinations and the reader cursor as
 * they were, and finally test the serializer and deserializer primitives on their own.
 */
#include "kor/src/core/kor_marshal.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_serializer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one serializer for the length of a test and destroys it when the scope ends. bytes() copies
// only the written length, not the reserved capacity, so comparisons see exactly what was
// produced.
struct Writer {
  KorSerializer* s = KorSerializerCreate();
  ~Writer() { KorSerializerDestroy(s); }
  Bytes bytes() const { return Bytes(s->data, s->data + s->length); }
};

// Encodes values against types, with out choosing the out-direction encoder. When rc is given it
// receives the status. The serializer's bytes are returned whatever that status is, which lets
// refusal tests check for an empty body.
Bytes Marshal(const std::vector<KorTypeId>& types, const std::vector<KorValue>& values,
              bool out = false, int32_t* rc = nullptr) {
  std::vector<KorTypeId> list = types;
  // The marshaller finds the end of the type list by this null entry; the callers' vectors leave
  // it out.
  list.push_back(nullptr);
  Writer w;
  const int32_t result = out ? KorMarshalOut(w.s, list.data(), values)
                             : KorMarshalIn(w.s, list.data(), values);
  if (rc != nullptr) *rc = result;
  return w.bytes();
}

// Payload for the binary and event fixtures; its two bytes are easy to spot in expected wire
// bytes.
const uint8_t kData[] = {0xAA, 0xBB};
// Each byte equals its index, so a received prefix shows exactly how many bytes were taken.
const uint8_t kTen[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// One row of the encode table: a label printed on failure, the type list without its terminator,
// the values, and the exact bytes expected.
struct EncodeCase {
  const char* what;
  std::vector<KorTypeId> types;
  std::vector<KorValue> values;
  Bytes wire;
};

// Builds a variant through its 64-bit value member. The tag alone decides how many value bytes
// follow it on the wire.
KorVariant Tagged(int32_t tag, uint64_t bits) {
  KorVariant v;
  v.tag = tag;
  v.value.u64 = bits;
  return v;
}

// With tag 11 only the four tag bytes are sent, even though a full 64-bit value is set.
const KorVariant kVariant11 = Tagged(11, 0x1122334455667788u);
// Tag 3 carries an int16, which is sent as two bytes after the tag: 0x12, 0x34.
const KorVariant kVariant3 = [] {
  KorVariant v;
  v.tag = 3;
  v.value.i16 = 0x1234;
  return v;
}();
// Tag 9 carries a float, which is sent as the four bytes of 1.5f (0x3FC00000) after the tag.
const KorVariant kVariant9 = [] {
  KorVariant v;
  v.tag = 9;
  v.value.f = 1.5f;
  return v;
}();
// Zero size, so only its four-byte length prefix of zeros goes out.
const KorBinary kEmptyBinary{};
// Fields are buffer, size, length. On the in side the size of 2 decides how many bytes follow the
// prefix, and the length of 0 plays no part.
const KorBinary kTwoBytes{const_cast<uint8_t*>(kData), 2, 0};
// Sent as the name with its NUL, a four-byte events value, a four-byte data size, then the data:
// 'e','v',0 | 0,0,0,5 | 0,0,0,2 | 0xAA,0xBB.
const KorEvent kEvent = [] {
  KorEvent e;
  std::strcpy(e.name, "ev");
  e.events = 5;
  e.data = kData;
  e.size = 2;
  return e;
}();

TEST(KorMarshal, WireFormOfEveryType) {
  // Scalars go out big-endian and narrowed to their wire width. Int16(0x12345) keeps 0x2345 and is
  // sent as 0x23 0x45, and Bool(0x101) keeps 0x01. Float 1.5 is sent as the single 0x3FC00000 and
  // Double 1.5 as 0x3FF8000000000000. VOID entries take no value and write nothing, so the last
  // row produces only the two UINT8 bytes.
  const std::vector<EncodeCase> cases = {
      {"int16 keeps its low 16 bits", {KOR_TYPE_INT16}, {KorValue::Int16(0x12345)}, {0x23, 0x45}},
      {"uint16", {KOR_TYPE_UINT16}, {KorValue::UInt16(0xBEEF)}, {0xBE, 0xEF}},
      {"bool keeps its low byte", {KOR_TYPE_BOOL}, {KorValue::Bool(0x101)}, {0x01}},
      {"int8", {KOR_TYPE_INT8}, {KorValue::Int8(-1)}, {0xFF}},
      {"uint8", {KOR_TYPE_UINT8}, {KorValue::UInt8(0x7F)}, {0x7F}},
      {"int32", {KOR_TYPE_INT32}, {KorValue::Int32(-2)}, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"uint32", {KOR_TYPE_UINT32}, {KorValue::UInt32(0x01020304)}, {1, 2, 3, 4}},
      {"int64 high word first",
       {KOR_TYPE_INT64},
       {KorValue::Int64(0x0102030405060708)},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"uint64",
       {KOR_TYPE_UINT64},
       {KorValue::UInt64(0xF0E0D0C0B0A09080u)},
       {0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x90, 0x80}},
      {"float as single", {KOR_TYPE_FLOAT}, {KorValue::Float(1.5)}, {0x3F, 0xC0, 0, 0}},
      {"double", {KOR_TYPE_DOUBLE}, {KorValue::Double(1.5)}, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
      {"string with its NUL", {KOR_TYPE_STRING}, {KorValue::String("ab")}, {'a', 'b', 0}},
      {"empty string", {KOR_TYPE_STRING}, {KorValue::String("")}, {0}},
      {"in-binary of size 0", {KOR_TYPE_BINARY}, {KorValue::Binary(&kEmptyBinary)}, {0, 0, 0, 0}},
      {"in-binary", {KOR_TYPE_BINARY}, {KorValue::Binary(&kTwoBytes)}, {0, 0, 0, 2, 0xAA, 0xBB}},
      {"variant tag 11 sends only its tag", {KOR_TYPE_VARIANT}, {KorValue::Variant(&kVariant11)}, {0, 0, 0, 11}},
      {"variant int16", {KOR_TYPE_VARIANT}, {KorValue::Variant(&kVariant3)}, {0, 0, 0, 3, 0x12, 0x34}},
      {"variant float", {KOR_TYPE_VARIANT}, {KorValue::Variant(&kVariant9)}, {0, 0, 0, 9, 0x3F, 0xC0, 0, 0}},
      {"event",
       {KOR_TYPE_EVENT},
       {KorValue::Event(&kEvent)},
       {'e', 'v', 0, 0, 0, 0, 5, 0, 0, 0, 2, 0xAA, 0xBB}},
      {"{VOID} is an empty body", {KOR_TYPE_VOID}, {}, {}},
      {"VOID entries take no value",
       {KOR_TYPE_VOID, KOR_TYPE_UINT8, KOR_TYPE_VOID, KOR_TYPE_UINT8},
       {KorValue::UInt8(1), KorValue::UInt8(2)},
       {1, 2}},
  };
  for (const auto& c : cases) {
    // Starts at 1 so that a call which never sets rc cannot pass as KOR_OK.
    int32_t rc = 1;
    EXPECT_EQ(Marshal(c.types, c.values, false, &rc), c.wire) << c.what;
    EXPECT_EQ(rc, KOR_OK) << c.what;
  }
}

TEST(KorMarshal, OutBinarySendsTheSmallerOfLengthAndSize) {
  // Size 10 and length 3: the out side sends min(3, 10) = 3 bytes after a length prefix of 3.
  KorBinary out{const_cast<uint8_t*>(kTen), 10, 3};
  EXPECT_EQ(Marshal({KOR_TYPE_BINARY}, {KorValue::Binary(&out)}, true), (Bytes{0, 0, 0, 3, 0, 1, 2}));
  // Now min(50, 10) is 10, so the body is 4 prefix bytes plus 10 data bytes, 14 in all.
  out.length = 50;
  EXPECT_EQ(Marshal({KOR_TYPE_BINARY}, {KorValue::Binary(&out)}, true).size(), 14u);
}

// Everything written comes back through the reader, in and out side alike.
TEST(KorMarshal, EveryTypeReadsBackWhatWasWritten) {
  // Lists every type once and ends with an extra INT32. That last value only reads back right if
  // the reader stayed aligned through the variable-length entries before it.
  const KorTypeId types[] = {KOR_TYPE_BOOL,   KOR_TYPE_INT8,    KOR_TYPE_UINT8,  KOR_TYPE_INT16,
                             KOR_TYPE_UINT16, KOR_TYPE_INT32,   KOR_TYPE_UINT32, KOR_TYPE_INT64,
                             KOR_TYPE_UINT64, KOR_TYPE_FLOAT,   KOR_TYPE_DOUBLE, KOR_TYPE_STRING,
                             KOR_TYPE_VARIANT, KOR_TYPE_BINARY, KOR_TYPE_EVENT,  KOR_TYPE_INT32,
                             nullptr};
  // The values sit near the ends of their ranges, so narrowing or sign loss in the round trip
  // would show. 200 and 60000 use the top bit of their unsigned types, ~0ull - 1 uses all 64 bits,
  // and 3.0e300 is far outside float range.
  const KorValue values[] = {
      KorValue::Bool(1),       KorValue::Int8(-5),           KorValue::UInt8(200),
      KorValue::Int16(-300),   KorValue::UInt16(60000),      KorValue::Int32(-70000),
      KorValue::UInt32(4000000000u), KorValue::Int64(-5000000000), KorValue::UInt64(~0ull - 1),
      KorValue::Float(-0.25),  KorValue::Double(3.0e300),    KorValue::String("hello"),
      KorValue::Variant(&kVariant3), KorValue::Binary(&kTwoBytes), KorValue::Event(&kEvent),
      KorValue::Int32(-9)};
  Writer w;
  // Encoded with the in-side rules, which KorUnmarshalIn below must mirror entry by entry.
  ASSERT_EQ(KorMarshalIn(w.s, types, values), KOR_OK);

  uint8_t b = 0, u8 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0, last = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  float f = 0;
  double d = 0;
  const char* text = nullptr;
  KorVariant variant;
  KorBinary binary;
  KorEvent event;
  // Destinations pair with types by position and must carry the matching tag. Each one points at a
  // local that the reader fills.
  const KorDest dests[] = {
      KorDest::Bool(&b),     KorDest::Int8(&i8),     KorDest::UInt8(&u8),
      KorDest::Int16(&i16),  KorDest::UInt16(&u16),  KorDest::Int32(&i32),
      KorDest::UInt32(&u32), KorDest::Int64(&i64),   KorDest::UInt64(&u64),
      KorDest::Float(&f),    KorDest::Double(&d),    KorDest::String(&text),
      KorDest::Variant(&variant), KorDest::Binary(&binary), KorDest::Event(&event),
      KorDest::Int32(&last)};
  KorDeserializer r;
  // The reader walks the serializer's own buffer, which is why the binary pointer checked below
  // can be compared against w.s->data.
  KorDeserializerInit(&r, w.s->data, w.s->length);
  ASSERT_EQ(KorUnmarshalIn(&r, types, dests), KOR_OK);
  // The list used up the body exactly, with no bytes left over.
  EXPECT_TRUE(KorDeserializerAtEnd(&r));
  EXPECT_EQ(b, 1);
  EXPECT_EQ(i8, -5);
  EXPECT_EQ(u8, 200);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(u16, 60000);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(u32, 4000000000u);
  EXPECT_EQ(i64, -5000000000);
  EXPECT_EQ(u64, ~0ull - 1);
  EXPECT_EQ(f, -0.25f);
  EXPECT_EQ(d, 3.0e300);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(variant.tag, 3);
  EXPECT_EQ(variant.value.i16, 0x1234);
  ASSERT_EQ(binary.size, 2u);
  // Received in-binaries and event data stay in the received block.
  EXPECT_GE(binary.pBuffer, w.s->data);
  EXPECT_LT(binary.pBuffer, w.s->data + w.s->length);
  EXPECT_EQ(binary.pBuffer[1], 0xBB);
  EXPECT_STREQ(event.name, "ev");
  EXPECT_EQ(event.events, 5u);
  ASSERT_EQ(event.size, 2u);
  EXPECT_EQ(event.data[0], 0xAA);
  EXPECT_EQ(last, -9);
}

TEST(KorMarshal, OutBinaryOfTenIntoFourBytes) {
  const KorTypeId types[] = {KOR_TYPE_BINARY, KOR_TYPE_INT32, nullptr};
  // Ten data bytes, with size and length both 10.
  KorBinary sent{const_cast<uint8_t*>(kTen), 10, 10};
  const KorValue values[] = {KorValue::Binary(&sent), KorValue::Int32(7)};
  Writer w;
  ASSERT_EQ(KorMarshalOut(w.s, types, values), KOR_OK);

  uint8_t buffer[4] = {};
  // The receiver's capacity is its size field, 4. Its length starts at 0 and reports how many
  // bytes were stored.
  KorBinary received{buffer, sizeof buffer, 0};
  int32_t methodResult = 0;
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Binary(&received), KorDest::Int32(&methodResult)};
  KorDeserializer r;
  KorDeserializerInit(&r, w.s->data, w.s->length);
  // On the out side the trailing INT32 is also handed back through result, so methodResult and
  // result both come out as 7.
  ASSERT_EQ(KorUnmarshalOut(&r, types, dests, &result), KOR_OK);
  // Only capacity-many bytes are copied, so 10 sent bytes become 4 stored: 0, 1, 2, 3.
  EXPECT_EQ(received.length, 4u);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0, 1, 2, 3}));
  // The reader stood after all ten bytes, so the result that follows reads right.
  EXPECT_EQ(methodResult, 7);
  EXPECT_EQ(result, 7);
}

TEST(KorMarshal, OutBinaryWithoutReceiverBufferTakesNothing) {
  const KorTypeId types[] = {KOR_TYPE_BINARY, KOR_TYPE_INT32, nullptr};
  // A binary of two bytes (9, 9), then the INT32 5.
  const Bytes wire = {0, 0, 0, 2, 9, 9, 0, 0, 0, 5};
  // No buffer and no capacity. Length starts at 77 so the test can see it reset to 0 when nothing
  // is stored.
  KorBinary received{nullptr, 0, 77};
  int32_t methodResult = 0;
  const KorDest dests[] = {KorDest::Binary(&received), KorDest::Int32(&methodResult)};
  KorDeserializer r;
  KorDeserializerInit(&r, wire.data(), static_cast<uint32_t>(wire.size()));
  // A null result pointer is accepted; only the destinations are filled.
  ASSERT_EQ(KorUnmarshalOut(&r, types, dests, nullptr), KOR_OK);
  EXPECT_EQ(received.length, 0u);
  EXPECT_EQ(methodResult, 5);
}

TEST(KorMarshal, UnmarshalOutRereadsTheResult) {
  const KorTypeId types[] = {KOR_TYPE_INT32, nullptr};
  // A single INT32 of 0x2A, which is 42.
  const uint8_t wire[] = {0, 0, 0, 0x2A};
  int32_t value = 0;
  int32_t result = 0;
  const KorDest dests[] = {KorDest::Int32(&value)};
  KorDeserializer r;
  KorDeserializerInit(&r, wire, sizeof wire);
  // With one INT32 in the out list, that entry is both the value and the result, so both read 42.
  ASSERT_EQ(KorUnmarshalOut(&r, types, dests, &result), KOR_OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(result, 42);

  const KorTypeId none[] = {KOR_TYPE_VOID, nullptr};
  result = -1;
  // Rewind returns the cursor to the start of the same block for the second read.
  KorDeserializerRewind(&r);
  // A VOID-only list reads nothing, yet result is set to 0 rather than left at -1.
  ASSERT_EQ(KorUnmarshalOut(&r, none, {}, &result), KOR_OK);
  EXPECT_EQ(result, 0);
}

TEST(KorMarshal, VoidListReadsNothing) {
  const KorTypeId types[] = {KOR_TYPE_VOID, nullptr};
  const uint8_t wire[] = {1, 2, 3};
  KorDeserializer r;
  KorDeserializerInit(&r, wire, sizeof wire);
  ASSERT_EQ(KorUnmarshalIn(&r, types, {}), KOR_OK);
  // The cursor stays at 0: a VOID list consumes none of the three bytes, and KorUnmarshalIn does
  // not demand that the body be used up.
  EXPECT_EQ(r.cursor, 0u);
}

TEST(KorMarshal, ReceivedEventNameIsCutAt255) {
  // A name of 300 'n' characters and its NUL, then an events value of 1 and a data size of 0.
  Bytes wire(300, 'n');
  wire.push_back(0);
  for (int byte : {0, 0, 0, 1, 0, 0, 0, 0}) wire.push_back(static_cast<uint8_t>(byte));
  const KorTypeId types[] = {KOR_TYPE_EVENT, nullptr};
  KorEvent event;
  const KorDest dests[] = {KorDest::Event(&event)};
  KorDeserializer r;
  KorDeserializerInit(&r, wire.data(), static_cast<uint32_t>(wire.size()));
  ASSERT_EQ(KorUnmarshalIn(&r, types, dests), KOR_OK);
  // The stored name is cut to 255 characters, while the reader still moves past the whole wire
  // name; that is why events and size read correctly.
  EXPECT_EQ(std::strlen(event.name), 255u);
  EXPECT_EQ(event.events, 1u);
  EXPECT_EQ(event.size, 0u);
}

// Lists that do not match their types are refused before a byte is written.
TEST(KorMarshal, MismatchedValuesAreRefusedAndNothingIsWritten) {
  // A size of 3 with no buffer to send from.
  KorBinary noBuffer{nullptr, 3, 3};
  KorEvent noData;
  // An event that claims four data bytes with no data set.
  noData.size = 4;
  KorEvent unterminated;
  // Fills the whole name array, so no NUL ends it.
  std::memset(unterminated.name, 'x', sizeof unterminated.name);
  struct Case {
    const char* what;
    std::vector<KorTypeId> types;
    std::vector<KorValue> values;
  };
  // In the null-string case a valid UINT8 comes first. The body must still be empty, so the whole
  // list is checked before anything is encoded.
  const std::vector<Case> cases = {
      {"null string", {KOR_TYPE_UINT8, KOR_TYPE_STRING}, {KorValue::UInt8(1), KorValue::String(nullptr)}},
      {"null binary", {KOR_TYPE_BINARY}, {KorValue::Binary(nullptr)}},
      {"null variant", {KOR_TYPE_VARIANT}, {KorValue::Variant(nullptr)}},
      {"null event", {KOR_TYPE_EVENT}, {KorValue::Event(nullptr)}},
      {"binary without its bytes", {KOR_TYPE_BINARY}, {KorValue::Binary(&noBuffer)}},
      {"event without its data", {KOR_TYPE_EVENT}, {KorValue::Event(&noData)}},
      {"event name without NUL", {KOR_TYPE_EVENT}, {KorValue::Event(&unterminated)}},
      {"wrong tag", {KOR_TYPE_UINT8, KOR_TYPE_INT32}, {KorValue::UInt8(1), KorValue::UInt32(1)}},
      {"too few values", {KOR_TYPE_INT32, KOR_TYPE_INT32}, {KorValue::Int32(1)}},
      {"too many values", {KOR_TYPE_INT32}, {KorValue::Int32(1), KorValue::Int32(2)}},
      {"a value for VOID", {KOR_TYPE_VOID}, {KorValue::Int32(1)}},
  };
  for (const auto& c : cases) {
    // Every case is run in both directions. Each must return KOR_ERR_INVALID_ARGUMENT and leave
    // the body empty.
    for (bool out : {false, true}) {
      int32_t rc = 0;
      EXPECT_TRUE(Marshal(c.types, c.values, out, &rc).empty()) << c.what;
      EXPECT_EQ(rc, KOR_ERR_INVALID_ARGUMENT) << c.what;
    }
  }
}

TEST(KorMarshal, MismatchedDestinationsAreRefusedAndNothingIsTouched) {
  const uint8_t wire[] = {0, 0, 0, 1, 0, 0, 0, 2};
  const KorTypeId types[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
  int32_t a = -1;
  uint32_t b = 99;
  KorDeserializer r;
  KorDeserializerInit(&r, wire, sizeof wire);
  // A UINT32 destination placed against an INT32 type.
  const KorDest wrongTag[] = {KorDest::Int32(&a), KorDest::UInt32(&b)};
  EXPECT_EQ(KorUnmarshalIn(&r, types, wrongTag), KOR_ERR_INVALID_ARGUMENT);
  // A destination with the right tag but a null target.
  const KorDest nullTarget[] = {KorDest::Int32(&a), KorDest::Int32(nullptr)};
  EXPECT_EQ(KorUnmarshalIn(&r, types, nullTarget), KOR_ERR_INVALID_ARGUMENT);
  // One destination for a list of two types.
  const KorDest tooFew[] = {KorDest::Int32(&a)};
  EXPECT_EQ(KorUnmarshalIn(&r, types, tooFew), KOR_ERR_INVALID_ARGUMENT);
  // An out-side binary with a capacity of 8 but no buffer to receive into.
  KorBinary noBuffer{nullptr, 8, 0};
  const KorTypeId binaryTypes[] = {KOR_TYPE_BINARY, nullptr};
  const KorDest binaryDest[] = {KorDest::Binary(&noBuffer)};
  EXPECT_EQ(KorUnmarshalOut(&r, binaryTypes, binaryDest, nullptr), KOR_ERR_INVALID_ARGUMENT);
  // None of the four refused calls wrote a destination or moved the reader from 0.
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, 99u);
  EXPECT_EQ(r.cursor, 0u);
}

// A body that ends before its list is read: -31, no destination touched, reader kept.
TEST(KorMarshal, ShortBodiesAreRefusedWithDestinationsUntouched) {
  struct Case {
    const char* what;
    KorTypeId second;
    Bytes tail;  // after the leading int32 00 00 00 07
  };
  // Each tail breaks the second entry in one way. Either too few bytes remain for a fixed width,
  // no NUL comes before the end, or a length prefix exceeds what is left; for example, a binary
  // declares 5 bytes with only 4 following.
  const std::vector<Case> cases = {
      {"int32 cut", KOR_TYPE_INT32, {0, 0, 1}},
      {"int64 cut", KOR_TYPE_INT64, {0, 0, 0, 0, 0, 0, 1}},
      {"double missing", KOR_TYPE_DOUBLE, {}},
      {"string without NUL", KOR_TYPE_STRING, {'a', 'b'}},
      {"binary longer than what is left", KOR_TYPE_BINARY, {0, 0, 0, 5, 1, 2, 3, 4}},
      {"binary length cut", KOR_TYPE_BINARY, {0, 0}},
      {"variant value cut", KOR_TYPE_VARIANT, {0, 0, 0, 7, 1, 2, 3}},
      {"event data longer than what is left", KOR_TYPE_EVENT, {'e', 0, 0, 0, 0, 1, 0, 0, 0, 9, 1}},
      {"event name without NUL", KOR_TYPE_EVENT, {'e', 'v'}},
      {"event size cut", KOR_TYPE_EVENT, {'e', 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // The leading INT32 7 reads fine, so every case also shows that the first destination is not
    // written when the second entry fails.
    Bytes wire = {0, 0, 0, 7};
    wire.insert(wire.end(), c.tail.begin(), c.tail.end());
    const KorTypeId types[] = {KOR_TYPE_INT32, c.second, nullptr};
    int32_t first = -1;
    int32_t i32 = -1;
    int64_t i64 = -1;
    double d = -1;
    const char* text = "untouched";
    uint8_t buffer[16] = {};
    // Sixteen bytes of capacity, more than any tail holds, so failures come from the body and not
    // from the receiver.
    KorBinary binary{buffer, sizeof buffer, 0};
    KorVariant variant;
    KorEvent event;
    KorDest second;
    // Picks the destination whose tag matches the second type. The default branch serves the three
    // event cases.
    switch (c.second->code) {
      case KorTypeCode::Int32: second = KorDest::Int32(&i32); break;
      case KorTypeCode::Int64: second = KorDest::Int64(&i64); break;
      case KorTypeCode::Double: second = KorDest::Double(&d); break;
      case KorTypeCode::String: second = KorDest::String(&text); break;
      case KorTypeCode::Binary: second = KorDest::Binary(&binary); break;
      case KorTypeCode::Variant: second = KorDest::Variant(&variant); break;
      default: second = KorDest::Event(&event); break;
    }
    const KorDest dests[] = {KorDest::Int32(&first), second};
    for (bool out : {false, true}) {
      KorDeserializer r;
      // A fresh reader for each direction, so a cursor moved by one call cannot hide a failure in
      // the other.
      KorDeserializerInit(&r, wire.data(), static_cast<uint32_t>(wire.size()));
      const int32_t rc = out ? KorUnmarshalOut(&r, types, dests, nullptr)
                             : KorUnmarshalIn(&r, types, dests);
      EXPECT_EQ(rc, KOR_ERR_BAD_PACKET) << c.what;
      // Back at 0 on failure: the reader's position is restored, not left part-way through the
      // body.
      EXPECT_EQ(r.cursor, 0u) << c.what;
    }
    EXPECT_EQ(first, -1) << c.what;
    EXPECT_EQ(i32, -1);
    EXPECT_EQ(i64, -1);
    EXPECT_EQ(d, -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(binary.size, sizeof buffer);
    EXPECT_EQ(binary.length, 0u);
    EXPECT_EQ(variant.tag, 0);
    EXPECT_EQ(event.name[0], '\0');
  }
}

// Structure types: numbers in little-endian order, texts with their NUL, binaries with a
// u32 length; a received text or binary longer than its field is refused.
struct Sample {
  int32_t number = 0;
  char text[8] = {};
  uint16_t small = 0;
  KorBinary blob{};
};

// Each entry gives the field's offset, type and capacity. Capacity is the text array's byte count
// with its NUL, or the most bytes a binary may receive, and is 0 for numbers. The entry with a
// null type ends the list.
constexpr KorStructField kSampleFields[] = {
    {offsetof(Sample, number), KOR_TYPE_INT32, 0},
    {offsetof(Sample, text), KOR_TYPE_STRING, 8},
    {offsetof(Sample, small), KOR_TYPE_UINT16, 0},
    {offsetof(Sample, blob), KOR_TYPE_BINARY, 4},
    {0, nullptr, 0},
};
// A structure type is its code, its field list and the size of the C struct it describes.
constexpr KorType kSampleType{KorTypeCode::Struct, kSampleFields, sizeof(Sample)};

// Same field order as Sample with larger capacities, so it can send what Sample must refuse to
// receive.
struct WideSample {
  int32_t number = 0;
  char text[32] = {};
  uint16_t small = 0;
  KorBinary blob{};
};
constexpr KorStructField kWideFields[] = {
    {offsetof(WideSample, number), KOR_TYPE_INT32, 0},
    {offsetof(WideSample, text), KOR_TYPE_STRING, 32},
    {offsetof(WideSample, small), KOR_TYPE_UINT16, 0},
    {offsetof(WideSample, blob), KOR_TYPE_BINARY, 64},
    {0, nullptr, 0},
};
constexpr KorType kWideType{KorTypeCode::Struct, kWideFields, sizeof(WideSample)};

TEST(KorMarshalStruct, WritesFieldsAndReadsThemBack) {
  Sample sent;
  sent.number = 0x01020304;
  std::strcpy(sent.text, "abc");
  sent.small = 0x0506;
  sent.blob = KorBinary{const_cast<uint8_t*>(kData), 2, 0};
  // The text field sends only up to its NUL, so "abc" takes four bytes and not all eight of the
  // array.
  const Bytes wire = Marshal({&kSampleType}, {KorValue::Struct(&kSampleType, &sent)});
  EXPECT_EQ(wire, (Bytes{4, 3, 2, 1, 'a', 'b', 'c', 0, 6, 5, 2, 0, 0, 0, 0xAA, 0xBB}));

  const KorTypeId types[] = {&kSampleType, nullptr};
  Sample got;
  const KorDest dests[] = {KorDest::Struct(&kSampleType, &got)};
  KorDeserializer r;
  KorDeserializerInit(&r, wire.data(), static_cast<uint32_t>(wire.size()));
  ASSERT_EQ(KorUnmarshalIn(&r, types, dests), KOR_OK);
  EXPECT_EQ(got.number, 0x01020304);
  EXPECT_STREQ(got.text, "abc");
  EXPECT_EQ(got.small, 0x0506);
  ASSERT_EQ(got.blob.size, 2u);
  // The received blob's size is set from its length prefix, and its bytes are readable through
  // pBuffer.
  EXPECT_EQ(got.blob.pBuffer[0], 0xAA);
}

TEST(KorMarshalStruct, LongerTextOrBinaryThanTheFieldIsRefused) {
  struct Case {
    const char* what;
    const char* text;
    uint32_t blobSize;
  };
  static const uint8_t kBlob[10] = {};
  // Eight characters need nine bytes with the NUL, one more than Sample's text. A five-byte blob
  // exceeds Sample's capacity of 4.
  for (const Case& c : {Case{"text of 8 characters into 8 bytes", "12345678", 1},
                        Case{"binary of 5 into a field of 4", "ok", 5}}) {
    WideSample sent;
    std::strcpy(sent.text, c.text);
    sent.blob = KorBinary{const_cast<uint8_t*>(kBlob), c.blobSize, c.blobSize};
    const Bytes wire = Marshal({&kWideType}, {KorValue::Struct(&kWideType, &sent)});
    // The wide type accepts both, so the refusal below comes from the receiving descriptor.
    ASSERT_FALSE(wire.empty());
    const KorTypeId types[] = {&kSampleType, nullptr};
    Sample got;
    got.number = 77;
    const KorDest dests[] = {KorDest::Struct(&kSampleType, &got)};
    KorDeserializer r;
    KorDeserializerInit(&r, wire.data(), static_cast<uint32_t>(wire.size()));
    EXPECT_EQ(KorUnmarshalIn(&r, types, dests), KOR_ERR_BAD_PACKET) << c.what;
    // number comes before the bad field yet stays 77, so a refused structure leaves its
    // destination as it was.
    EXPECT_EQ(got.number, 77) << c.what;
  }
}

TEST(KorMarshalStruct, BadDescriptorsAndMismatchedTypesAreRefused) {
  // An INT64 at offset 8 ends at byte 16, past the declared size of 12.
  static constexpr KorStructField outside[] = {{8, KOR_TYPE_INT64, 0}, {0, nullptr, 0}};
  static constexpr KorType outsideType{KorTypeCode::Struct, outside, 12};
  // A STRING field of capacity 0 has no room even for its NUL.
  static constexpr KorStructField noCapacity[] = {{0, KOR_TYPE_STRING, 0}, {0, nullptr, 0}};
  static constexpr KorType noCapacityType{KorTypeCode::Struct, noCapacity, 12};
  EXPECT_FALSE(KorStructTypeValid(&outsideType));
  EXPECT_FALSE(KorStructTypeValid(&noCapacityType));
  EXPECT_TRUE(KorStructTypeValid(&kSampleType));
  Sample s;
  int32_t rc = 0;
  // An invalid descriptor is refused when marshalling, and nothing is written.
  EXPECT_TRUE(Marshal({&outsideType}, {KorValue::Struct(&outsideType, &s)}, false, &rc).empty());
  EXPECT_EQ(rc, KOR_ERR_INVALID_ARGUMENT);
  // A structure of another type, or a text field without its NUL.
  EXPECT_TRUE(Marshal({&kSampleType}, {KorValue::Struct(&kWideType, &s)}, false, &rc).empty());
  EXPECT_EQ(rc, KOR_ERR_INVALID_ARGUMENT);
  // Eight 'x' bytes fill the text field, leaving no NUL.
  std::memset(s.text, 'x', sizeof s.text);
  EXPECT_TRUE(Marshal({&kSampleType}, {KorValue::Struct(&kSampleType, &s)}, false, &rc).empty());
  EXPECT_EQ(rc, KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorSerializer, GrowsInStepsOf1500) {
  Writer w;
  const uint8_t one = 1;
  // The first append allocates one 1500-byte step.
  ASSERT_EQ(KorSerializerAppend(w.s, &one, 1), 1);
  EXPECT_EQ(w.s->capacity, 1500u);
  const Bytes more(1500, 2);
  // 1501 bytes no longer fit in one step, so capacity grows by another 1500 to 3000.
  ASSERT_EQ(KorSerializerAppend(w.s, more.data(), 1500), 1500);
  EXPECT_EQ(w.s->capacity, 3000u);
  EXPECT_EQ(KorSerializerLength(w.s), 1501);
  // Reserved bytes are zeroed for the caller to fill.
  ASSERT_EQ(KorSerializerAppend(w.s, nullptr, 3), 3);
  // After 1501 written bytes, the three reserved ones sit at indices 1501 to 1503, and the last of
  // them reads 0.
  EXPECT_EQ(w.s->data[1503], 0);
  // A count above the 1504 bytes held is refused with -1; a count of 1 is accepted and returned.
  EXPECT_EQ(KorSerializerShrink(w.s, 2000), -1);
  EXPECT_EQ(KorSerializerShrink(w.s, 1), 1);
  // A null serializer reports -1 as its length.
  EXPECT_EQ(KorSerializerLength(nullptr), -1);
}

TEST(KorDeserializer, StaysInsideItsBlock) {
  const uint8_t block[] = {'a', 0, 'b', 'c'};
  KorDeserializer r;
  KorDeserializerInit(&r, block, sizeof block);
  EXPECT_STREQ(KorDeserializerReadString(&r), "a");
  // "bc" has no NUL before the end of the block.
  EXPECT_EQ(KorDeserializerReadString(&r), nullptr);
  // The failed read leaves the cursor at 2, just after 'a' and its NUL.
  EXPECT_EQ(r.cursor, 2u);
  uint8_t out[4] = {};
  // Only two bytes remain, so a copy of 3 fails and returns null.
  EXPECT_EQ(KorDeserializerCopy(&r, out, 3), nullptr);
  EXPECT_EQ(KorDeserializerPoint(&r, 3), nullptr);
  // Point returns a pointer into the block and moves past it. Taking 2 leaves the reader exactly
  // at the end.
  EXPECT_NE(KorDeserializerPoint(&r, 2), nullptr);
  EXPECT_TRUE(KorDeserializerAtEnd(&r));
  // Stepping back 5 from cursor 4 would pass the start and is refused; stepping back 4 lands on 0.
  EXPECT_FALSE(KorDeserializerStepBack(&r, 5));
  EXPECT_TRUE(KorDeserializerStepBack(&r, 4));
  EXPECT_EQ(r.cursor, 0u);
  // A null reader counts as being at its end.
  EXPECT_TRUE(KorDeserializerAtEnd(nullptr));
}

}  // namespace
