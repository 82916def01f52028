// The codec family's primitives and shared structures: golden bytes, measure equal to
// write, read-write identity, and the bounded reader and writer on cut areas.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"
#include "tests/support/support.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bound;
using zcommtest::Bytes;
using zcommtest::Decode;
using zcommtest::Encode;
using zcommtest::Hex;
using zcommtest::Measure;
using zcommtest::ToHex;

// ---- a table of every shared codec over a sample value --------------------------

struct CodecCase {
  // Printed for each instantiation through testsupport::CaseName.
  std::string name;
  // The exact number of bytes the codec must measure and write for the sample; WideString over
  // u"AB", for example, is 1 + 4 + 2 × 2 = 9.
  uint64_t size = 0;
  // Each call binds a codec to a newly filled value, so no test sees state left behind by another.
  std::function<Bound()> sample;
  // A codec over a fresh value, and what releases what a read put into it.
  std::function<Bound(std::function<void()>*)> fresh;
};

// The value lives in a shared_ptr captured by the returned Bound, so it stays alive as long as any
// copy of the codec; release may be empty when a read stores nothing that needs freeing.
template <class T>
CodecCase MakeCase(std::string name, uint64_t size, std::function<void(T&)> fill,
                   std::function<int32_t(int32_t, T*, ZBinaryCursor*)> codec,
                   std::function<void(T&)> release = {}) {
  CodecCase c;
  c.name = std::move(name);
  c.size = size;
  c.sample = [fill, codec] {
    auto value = std::make_shared<T>();
    fill(*value);
    return Bound([value, codec](int32_t mode, ZBinaryCursor* cursor) {
      return codec(mode, value.get(), cursor);
    });
  };
  // The release closure captures the same value as the codec, so calling it after a read frees
  // exactly what that read stored; release runs only on fresh values, never on samples.
  c.fresh = [codec, release](std::function<void()>* releaseOut) {
    auto value = std::make_shared<T>();
    *releaseOut = [value, release] {
      if (release) release(*value);
    };
    return Bound([value, codec](int32_t mode, ZBinaryCursor* cursor) {
      return codec(mode, value.get(), cursor);
    });
  };
  return c;
}

// Sample pointers refer to this static data; samples are only encoded and never released, so none
// of it reaches ZUpObjFree.
const char16_t kAB[] = u"AB";
const Point kPoints[3] = {{1, 2}, {-3, 400}, {0x7fff, -0x8000}};
const uint8_t kPaletteBytes[3] = {0xAA, 0xBB, 0xCC};

// Wraps the pointer so the codec receives its address and a read can replace it with a new
// allocation.
struct PointerHolder {
  char16_t* text = nullptr;
};
struct LookArray {
  BackgroundBlock* looks = nullptr;
};

std::vector<CodecCase> SharedCases() {
  std::vector<CodecCase> cases;
  cases.push_back(MakeCase<uint8_t>(
      "Uint8", 1, [](uint8_t& v) { v = 0xA5; },
      [](int32_t m, uint8_t* v, ZBinaryCursor* c) { return ZBinaryUint8(m, v, c); }));
  cases.push_back(MakeCase<uint16_t>(
      "Uint16", 2, [](uint16_t& v) { v = 0xBEEF; },
      [](int32_t m, uint16_t* v, ZBinaryCursor* c) { return ZBinaryUint16(m, v, c); }));
  // Named Uint32 but filled through int32_t: -2 goes out as FFFFFFFE.
  cases.push_back(MakeCase<int32_t>(
      "Uint32", 4, [](int32_t& v) { v = -2; },
      [](int32_t m, int32_t* v, ZBinaryCursor* c) { return ZBinaryUint32(m, v, c); }));
  // 9 bytes: a flag byte, a 4-byte unit count and two 2-byte units, the same bytes as the StringAB
  // golden row.
  cases.push_back(MakeCase<PointerHolder>(
      "WideString", 9, [](PointerHolder& v) { v.text = const_cast<char16_t*>(kAB); },
      [](int32_t m, PointerHolder* v, ZBinaryCursor* c) {
        return ZBinaryWideString(m, &v->text, ZUpObjAlloc, c);
      },
      [](PointerHolder& v) { ZUpObjFree(v.text); }));
  // 24 = 2 × 12: the element count is passed to the call rather than written, so only the two
  // 12-byte appearances go on the wire.
  cases.push_back(MakeCase<LookArray>(
      "ArrayOfAppearances", 24,
      [](LookArray& v) {
        static BackgroundBlock looks[2] = {{1, 2, 3, 4}, {-1, 0xFFFFFFFF, 0, 9}};
        v.looks = looks;
      },
      [](int32_t m, LookArray* v, ZBinaryCursor* c) {
        return ZBinaryArray(m, &v->looks, 2, ZBinaryAppearance, ZUpObjAlloc, c);
      },
      [](LookArray& v) { ZUpObjFree(v.looks); }));
  cases.push_back(MakeCase<Rect>(
      "Rect", 8,
      [](Rect& v) {
        v = {-1, 2, 300, 0x7fff};
      },
      ZBinaryRect));
  cases.push_back(MakeCase<Point>(
      "Point", 4,
      [](Point& v) {
        v = {5, -6};
      },
      ZBinaryPoint));
  // 22 = a 2-byte count + 3 points × 4 bytes + an 8-byte rectangle; kPoints includes 0x7fff and
  // -0x8000, the ends of a signed 16-bit field.
  cases.push_back(MakeCase<PointList>(
      "PointList", 22,
      [](PointList& v) {
        v.count = 3;
        v.points = const_cast<Point*>(kPoints);
        v.rect = {1, 2, 3, 4};
      },
      [](int32_t m, PointList* v, ZBinaryCursor* c) {
        return ZBinaryPointList(m, v, ZUpObjAlloc, c);
      },
      [](PointList& v) { ZUpObjFree(v.points); }));
  cases.push_back(MakeCase<FillStyle>(
      "Fill", 10,
      [](FillStyle& v) {
        v = {-3, 0x112233, 0x445566};
      },
      ZBinaryFill));
  cases.push_back(MakeCase<BackgroundBlock>(
      "Appearance", 12,
      [](BackgroundBlock& v) {
        v = {7, 1, 2, 3};
      },
      ZBinaryAppearance));
  cases.push_back(MakeCase<BorderStyle>(
      "BorderPart", 15,
      [](BorderStyle& v) {
        v = {1, 2, 3, 0xFFFFFFFF, 4};
      },
      ZBinaryBorderPart));
  cases.push_back(MakeCase<TextLayout>(
      "TextStyle", 22, [](TextLayout& v) { v = {1, 2, 3, 1, 2, -1, 2, 3, 4}; }, ZBinaryTextStyle));
  // 76 = a 2-byte face count + 33 units × 2 + 8 single bytes: the whole face table is written, not
  // just the text, as the FontRecordFaceThenBytes golden row shows.
  cases.push_back(MakeCase<FontRecord>(
      "FontRecord", 76,
      [](FontRecord& v) {
        std::memcpy(v.faceName, u"IPA Gothic", sizeof(u"IPA Gothic"));
        v.size = 16;
        v.weight = 2;
        v.spacing = -1;
      },
      ZBinaryFontRecord));
  // Thirteen words become 49 bytes because some words are split or narrowed on the wire; the
  // LayerRecord golden row traces each one.
  cases.push_back(MakeCase<LayerConfig>(
      "LayerRecord", 49,
      [](LayerConfig& v) {
        for (uint32_t i = 0; i < 13; ++i) v.word[i] = 0x01010101u * (i + 1);
        v.word[0] = 2;
        v.word[2] = 5 | (50u << 16);
      },
      ZBinaryLayerRecord));
  // Each pair holds its own index, so a shifted or reordered table would not give the same bytes
  // again.
  cases.push_back(MakeCase<std::array<NumBmpPair, NUM_BMP_PAIRS>>(
      "NumBmpTable", 1024,
      [](std::array<NumBmpPair, NUM_BMP_PAIRS>& v) {
        for (size_t i = 0; i < v.size(); ++i) v[i] = {static_cast<uint16_t>(i), 7};
      },
      [](int32_t m, std::array<NumBmpPair, NUM_BMP_PAIRS>* v, ZBinaryCursor* c) {
        return ZBinaryNumBmpTable(m, v->data(), c);
      }));
  // 4 + 9 + 6 = 19: a 4-byte count, then entry 1 with a 4-byte value, a 2-byte count and its three
  // bytes, then entry 2 with no bytes; table[0] is never written.
  cases.push_back(MakeCase<ChangePaletteRecord*>(
      "ChangePaletteTable", 4 + 9 + 6,
      [](ChangePaletteRecord*& v) {
        static ChangePaletteRecord table[3] = {{}, {0x10, 3, kPaletteBytes}, {0x20, 0, nullptr}};
        v = table;
        // The writer takes the entry count from this shared variable, not from the table, so it
        // must be set before encoding.
        ChangePaletteDataCountSet(2);
      },
      ZBinaryChangePaletteTable,
      [](ChangePaletteRecord*& v) { ZBinaryFreeChangePaletteTable(v); }));
  cases.push_back(MakeCase<std::array<uint32_t, 2>>(
      "Uint32Pair", 8,
      [](std::array<uint32_t, 2>& v) {
        v = {1, 0xFFFFFFFE};
      },
      [](int32_t m, std::array<uint32_t, 2>* v, ZBinaryCursor* c) {
        return ZBinaryUint32Pair(m, v->data(), c);
      }));
  cases.push_back(MakeCase<CaptionScrollBlock>(
      "CaptionScroll", 13, [](CaptionScrollBlock& v) { v = {2, 1, 500, 40, 3, 1}; },
      ZBinaryCaptionScroll));
  cases.push_back(MakeCase<PartBlinkBlock>(
      "BlinkBlock", 6,
      [](PartBlinkBlock& v) {
        v = {1, 2, 0xFF0000};
      },
      ZBinaryBlinkBlock));
  cases.push_back(MakeCase<PartBase>(
      "CaptionScrollState", 27,
      [](PartBase& v) {
        v.scroll = {2, 1, 500, 40, 3, 1};
        v.scrollRunState = CAPTION_SCROLL_RUNNING;
        v.scrollState = CAPTION_STATE_SCROLLING;
        v.scrollOffset = -12;
        v.scrollStepTime = 0x0000000123456789ull;
      },
      ZBinaryCaptionScrollState));
  // 106 bytes: a rectangle count at 0 and six 8-byte rectangles, an area count at 50 and six
  // 4-byte areas, a count word at 76, then a kind count at 80 and six 4-byte kinds.
  cases.push_back(MakeCase<DirtyRegionList>(
      "QuadTable", 106,
      [](DirtyRegionList& v) {
        v.rects[0] = {1, 2, 3, 4};
        v.rects[5] = {5, 6, 7, 8};
        v.areas[0] = 9;
        v.count = 5;
        v.kinds[0] = DIRTY_KIND_FULL;
      },
      ZBinaryQuadTable));
  // 18 = six 2-byte fields plus 4-byte flags; 0x10000 needs more than 16 bits, so narrowed flags
  // would show up as a wrong byte.
  cases.push_back(MakeCase<ObjectRecordHeader>(
      "ObjectRecordHeader", 18,
      [](ObjectRecordHeader& v) {
        v.type = 0x8002;
        v.id = 7;
        v.x = -1;
        v.flags = 0x10000;
        v.layer = 3;
      },
      ZBinaryObjectRecordHeader));
  // 16 bytes, which PacketHeader below places in a 20-byte area.
  cases.push_back(MakeCase<ZCommCommonHeaderT>(
      "ZCommCommonHeaderT", 16, [](ZCommCommonHeaderT& v) { v = {0x2001, 3, 2, 5, 0, 0}; },
      ZBinaryZCommCommonHeaderT));
  return cases;
}

// The fixture supplies log_, which counts the lines the codecs write.
class SharedCodecs : public zcommtest::Pool8Fixture,
                     public ::testing::WithParamInterface<CodecCase> {};

// The measure and the write must both come to the table's size.
TEST_P(SharedCodecs, MeasureAndWriteGiveTheWireSize) {
  const CodecCase& c = GetParam();
  const Bound codec = c.sample();
  EXPECT_EQ(Measure(codec), c.size);
  EXPECT_EQ(Encode(codec).size(), c.size);
}

TEST_P(SharedCodecs, ReadThenWriteGivesTheSameBytes) {
  const CodecCase& c = GetParam();
  // The sample is encoded, read into a default value, then written again from that value.
  const Bytes bytes = Encode(c.sample());
  std::function<void()> release;
  const Bound fresh = c.fresh(&release);
  uint64_t used = 0;
  // Decode reports how many bytes were consumed, and a read must take exactly the wire size.
  EXPECT_EQ(Decode(fresh, bytes, &used), 0);
  EXPECT_EQ(used, c.size);
  EXPECT_EQ(ToHex(Encode(fresh)), ToHex(bytes));
  release();
  // A successful round trip writes no log line.
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_P(SharedCodecs, EveryCutInputIsRefusedWithOneLine) {
  const CodecCase& c = GetParam();
  const Bytes bytes = Encode(c.sample());
  // Every prefix, from empty to one byte short, must be refused with exactly one line no matter
  // how many fields fail after the first shortage; release then frees whatever the partial read
  // stored.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    log_.Clear();
    std::function<void()> release;
    const Bound fresh = c.fresh(&release);
    EXPECT_EQ(Decode(fresh, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut))),
              ZCOMM_ERR_FAILURE);
    EXPECT_EQ(log_.Count(), 1u);
    release();
  }
}

TEST_P(SharedCodecs, WritePastTheAreaIsRefusedWithOneLine) {
  const CodecCase& c = GetParam();
  const Bound codec = c.sample();
  for (size_t size = 0; size < c.size; ++size) {
    SCOPED_TRACE(size);
    log_.Clear();
    // One spare byte is allocated, but the cursor is given size, so a refused write must leave
    // position at or before end.
    std::unique_ptr<uint8_t[]> area(new uint8_t[size + 1]);
    ZBinaryCursor cursor = ZBinaryWriteCursor(area.get(), size);
    EXPECT_EQ(codec(ZBINARY_WRITE, &cursor), ZCOMM_ERR_FAILURE);
    EXPECT_LE(cursor.position, cursor.end);
    EXPECT_EQ(log_.Count(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(All, SharedCodecs, ::testing::ValuesIn(SharedCases()),
                         testsupport::CaseName());

// ---- golden bytes -----------------------------------------------------------------

struct GoldenCase {
  // Printed for each instantiation.
  std::string name;
  std::function<Bound()> value;
  // The expected bytes as hex digits, grouped by field for reading.
  std::string hex;
};

// The pointer sits in shared storage so the codec receives its address as its signature needs;
// writing only reads it.
Bound StringOf(const char16_t* text) {
  auto holder = std::make_shared<const char16_t*>(text);
  return [holder](int32_t m, ZBinaryCursor* c) {
    return ZBinaryWideString(m, holder.get(), ZUpObjAlloc, c);
  };
}

// Copies the value into shared storage owned by the returned codec.
template <class T>
Bound ValueOf(T value, int32_t (*codec)(int32_t, T*, ZBinaryCursor*)) {
  auto held = std::make_shared<T>(value);
  return [held, codec](int32_t m, ZBinaryCursor* c) { return codec(m, held.get(), c); };
}

// Strings are a flag byte, 00 for text and 01 for null, then a 4-byte unit count and each unit as
// two big-endian bytes; a null string and an empty one differ only in the flag.
std::vector<GoldenCase> GoldenCases() {
  return {
      {"Uint16", [] { return ValueOf<uint16_t>(0x1234, ZBinaryUint16); }, "12 34"},
      {"EmptyString", [] { return StringOf(u""); }, "00 00000000"},
      {"NullString", [] { return StringOf(nullptr); }, "01 00000000"},
      {"StringAB", [] { return StringOf(u"AB"); }, "00 00000002 0041 0042"},
      {"EmptyPointList",
       [] {
         auto list = std::make_shared<PointList>();
         return Bound([list](int32_t m, ZBinaryCursor* c) {
           return ZBinaryPointList(m, list.get(), ZUpObjAlloc, c);
         });
       },
       "0000 0000 0000 0000 0000"},
      {"Fill",
       [] {
         // -3 goes out as FFFD in a 2-byte field, and the other two members take 4 bytes each.
         return ValueOf<FillStyle>({-3, 0x112233, 0x445566}, ZBinaryFill);
       },
       "FFFD 00112233 00445566"},
      {"Appearance",
       [] {
         // -1 goes out as FFFF in 2 bytes, and 0x22 is narrowed to 0022 in the last 2-byte field.
         return ValueOf<BackgroundBlock>({-1, 0xFFFFFFFF, 0x10, 0x22}, ZBinaryAppearance);
       },
       "FFFF FFFFFFFF 00000010 0022"},
      {"BorderPart",
       [] {
         return ValueOf<BorderStyle>({1, 0xAABBCC, 0x010203, 0xFFFFFFFF, 2}, ZBinaryBorderPart);
       },
       "01 00AABBCC 00010203 FFFFFFFF 0002"},
      {"TextStyle",
       [] {
         return ValueOf<TextLayout>({1, 2, 3, 1, 2, -1, 5, 6, 7}, ZBinaryTextStyle);
       },
       "00000001 00000002 00000003 01 02 FFFF 0005 0006 0007"},
      {"LayerRecord",
       [] {
         LayerConfig layer;
         // words[2] = 5 | (50 << 16) goes out as 0005 followed by the single byte 32, which is 50;
         // 800 | (480 << 16) goes out as 0320 and 01E0, and 256 | (7 << 16) as 0100 and 0007.
         const uint32_t words[13] = {2,
                                     0x9,
                                     5 | (50u << 16),
                                     0x00FF00FF,
                                     0xF800,
                                     0x7E0,
                                     0x1F,
                                     800 | (480u << 16),
                                     256 | (7u << 16),
                                     1,
                                     2,
                                     3,
                                     4};
         std::memcpy(layer.word, words, sizeof(words));
         return ValueOf<LayerConfig>(layer, ZBinaryLayerRecord);
       },
       "0002 00000009 0005 32 00FF00FF 0000F800 000007E0 0000001F 0320 01E0 0100 0007 "
       "00000001 00000002 00000003 00000004"},
      {"CaptionScroll",
       [] {
         return ValueOf<CaptionScrollBlock>({2, 1, 500, 40, 3, 1}, ZBinaryCaptionScroll);
       },
       "02 01 000001F4 00000028 0003 01"},
      {"BlinkBlock",
       [] {
         return ValueOf<PartBlinkBlock>({1, 2, 0xFF0000}, ZBinaryBlinkBlock);
       },
       "01 02 00FF0000"},
      {"ObjectRecordHeader",
       [] {
         // Width 100 and height 40 appear as 0064 and 0028, and -1 appears as FFFF.
         ObjectRecordHeader h;
         h.type = 0x8002;
         h.id = 7;
         h.x = -1;
         h.y = 2;
         h.width = 100;
         h.height = 40;
         h.flags = 0x10000;
         h.layer = 3;
         return ValueOf<ObjectRecordHeader>(h, ZBinaryObjectRecordHeader);
       },
       "8002 0007 FFFF 0002 0064 0028 00010000 0003"},
      {"FontRecordFaceThenBytes",
       [] {
         // The count 0021 is 33 units, the whole face table even though only 'A' is set: 'A', then
         // 32 zero units (128 hex digits), then eight single bytes running from size 16 (10) to
         // spacing -2 (FE).
         FontRecord font;
         font.faceName[0] = u'A';
         font.size = 16;
         font.spacing = -2;
         return ValueOf<FontRecord>(font, ZBinaryFontRecord);
       },
       "0021 0041" + std::string(32 * 4, '0') + "10 00 00 00 00 00 00 FE"},
  };
}

// Each row checks both the measure and the written bytes against the same hex.
class GoldenBytes : public zcommtest::Pool8Fixture,
                    public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenBytes, MeasureWriteAndReadBack) {
  const GoldenCase& c = GetParam();
  const Bytes expected = Hex(c.hex);
  const Bound codec = c.value();
  EXPECT_EQ(Measure(codec), expected.size());
  EXPECT_EQ(ToHex(Encode(codec)), ToHex(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, GoldenBytes, ::testing::ValuesIn(GoldenCases()),
                         testsupport::CaseName());

// The 20-byte header area: the codec fills 16 bytes, the last four stay zero.
TEST(PacketHeader, FillsTheFirstSixteenBytesOfTheArea) {
  ZCommCommonHeaderT header{0x2001, 3, 2, 5, 0, 0};
  Bytes area(20, 0);
  ZBinaryCursor cursor = ZBinaryWriteCursor(area.data(), area.size());
  ASSERT_EQ(ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &header, &cursor), 0);
  // Fields of 2, 4, 4, 2, 2 and 2 bytes make 16; the last four bytes of the zeroed area must stay
  // zero.
  EXPECT_EQ(ToHex(area), ToHex(Hex("2001 00000003 00000002 0005 0000 0000 00000000")));
}

// ---- strings -------------------------------------------------------------------

using Strings = zcommtest::Pool8Fixture;

TEST_F(Strings, EmptyStringReadsBackAllocatedAndNullStaysNull) {
  const char16_t* empty = nullptr;
  Bound readEmpty = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryWideString(m, &empty, ZUpObjAlloc, c);
  };
  // An empty string reads back as an allocated block whose first unit is 0, so it must be freed.
  ASSERT_EQ(Decode(readEmpty, Hex("00 00000000")), 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  ZUpObjFree(const_cast<char16_t*>(empty));

  // Seeded with a non-null pointer to show that the null flag overwrites it with nullptr and
  // allocates nothing.
  const char16_t* none = u"stale";
  Bound readNull = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryWideString(m, &none, ZUpObjAlloc, c);
  };
  ASSERT_EQ(Decode(readNull, Hex("01 00000000")), 0);
  EXPECT_EQ(none, nullptr);
}

// Counts its calls and can be told to fail; its members are static, so each test resets both
// before using it.
struct CountingAllocator {
  static inline int calls = 0;
  static inline bool fail = false;
  static void* Alloc(uint32_t size) {
    ++calls;
    return fail ? nullptr : ZUpObjAlloc(size);
  }
};

// result is the expected answer, and allocations is the number of allocator calls expected before
// that answer.
struct StringDamage {
  std::string name;
  std::string hex;
  int32_t result;
  int allocations;
  bool failAllocation = false;
};

class StringReader : public zcommtest::Pool8Fixture,
                     public ::testing::WithParamInterface<StringDamage> {};

TEST_P(StringReader, RefusesDamageBeforeAllocating) {
  const StringDamage& c = GetParam();
  CountingAllocator::calls = 0;
  CountingAllocator::fail = c.failAllocation;
  char16_t* text = nullptr;
  Bound read = [&](int32_t m, ZBinaryCursor* cursor) {
    return ZBinaryWideString(m, &text, CountingAllocator::Alloc, cursor);
  };
  EXPECT_EQ(Decode(read, Hex(c.hex)), c.result);
  EXPECT_EQ(CountingAllocator::calls, c.allocations);
  EXPECT_EQ(text, nullptr);
  // Every kind of damage writes exactly one line naming the string codec and leaves the pointer
  // null, even when the allocation is what failed.
  EXPECT_EQ(log_.Count(), 1u);
  EXPECT_EQ(log_.CountContaining("ZBinaryWideString"), 1u);
}

// FlagTwo uses a flag other than 00 or 01, NullWithLength a null flag with a non-zero count, and
// PastTheData and HugeLength counts larger than the bytes present; only AllocationFails reaches
// the allocator, and it answers -5.
INSTANTIATE_TEST_SUITE_P(
    Table, StringReader,
    ::testing::Values(StringDamage{"FlagTwo", "02 00000000", -1, 0},
                      StringDamage{"NullWithLength", "01 00000001 0041", -1, 0},
                      StringDamage{"PastTheData", "00 00000003 0041 0042", -1, 0},
                      StringDamage{"HugeLength", "00 7FFFFFFF 0041", -1, 0},
                      StringDamage{"AllocationFails", "00 00000001 0041", -5, 1, true}),
    testsupport::CaseName());

// ---- arrays and counted tables ---------------------------------------------------

using Arrays = zcommtest::Pool8Fixture;

TEST_F(Arrays, NoElementsIsANullPointerWithoutAllocating) {
  CountingAllocator::calls = 0;
  CountingAllocator::fail = false;
  // Preset to a non-null value so that the test sees the read replace it with nullptr; the value
  // is never dereferenced.
  Point* points = reinterpret_cast<Point*>(uintptr_t{0x10});
  // A read cursor over no data, since a zero-element array needs no bytes.
  ZBinaryCursor cursor = ZBinaryReadCursor(nullptr, 0);
  EXPECT_EQ(ZBinaryArray(ZBINARY_READ, &points, 0, ZBinaryPoint, CountingAllocator::Alloc, &cursor),
            0);
  EXPECT_EQ(points, nullptr);
  EXPECT_EQ(CountingAllocator::calls, 0);
}

TEST_F(Arrays, CountBeyondTheBytesLeftIsRefusedBeforeAllocating) {
  CountingAllocator::calls = 0;
  CountingAllocator::fail = false;
  Point* points = nullptr;
  // 1000 points need 4000 bytes and only 3996 are present, so the count is checked against the
  // bytes left before any allocation.
  const Bytes bytes(4 * 999, 0);
  Bound read = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryArray(m, &points, 1000, ZBinaryPoint, CountingAllocator::Alloc, c);
  };
  EXPECT_EQ(Decode(read, bytes), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(CountingAllocator::calls, 0);
  EXPECT_EQ(points, nullptr);
  EXPECT_EQ(log_.CountContaining("ZBinaryArray"), 1u);
}

TEST_F(Arrays, FailedAllocationAnswersMinusFive) {
  CountingAllocator::calls = 0;
  CountingAllocator::fail = true;
  Point* points = nullptr;
  Bound read = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryArray(m, &points, 2, ZBinaryPoint, CountingAllocator::Alloc, c);
  };
  // Two points in 8 bytes pass the size check, so the failure comes from the allocator:
  // ZCOMM_ERR_NO_MEMORY.
  EXPECT_EQ(Decode(read, Bytes(8, 0)), ZCOMM_ERR_NO_MEMORY);
  EXPECT_EQ(points, nullptr);
}

// An element that fails halfway leaves the block stored for the caller to release.
TEST_F(Arrays, ElementsReadBeforeDamageStayWithTheCaller) {
  char16_t** texts = nullptr;
  Bound read = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryArray(
        m, &texts, 2,
        [](int32_t mode, char16_t** text, ZBinaryCursor* cursor) {
          return ZBinaryWideString(mode, text, ZUpObjAlloc, cursor);
        },
        ZUpObjAlloc, c);
  };
  // The first element reads u"A", and the second has flag 02 and is refused.
  EXPECT_EQ(Decode(read, Hex("00 00000001 0041  02 00000000")), ZCOMM_ERR_FAILURE);
  ASSERT_NE(texts, nullptr);
  ASSERT_NE(texts[0], nullptr);
  EXPECT_EQ(texts[0][0], u'A');
  // The refused slot stays null; the block and the first text are the caller's to free.
  EXPECT_EQ(texts[1], nullptr);
  ZUpObjFree(texts[0]);
  ZUpObjFree(texts);
}

TEST_F(Arrays, PointListCountAboveTheSignedRangeIsRefused) {
  PointList list;
  Bound read = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryPointList(m, &list, ZUpObjAlloc, c);
  };
  // 0x8000 = 32768, one above the largest signed 16-bit count; bytes for every point and the
  // rectangle follow, so only the range check can refuse it.
  Bytes bytes = Hex("8000");
  bytes.resize(2 + 4 * 0x8000 + 8, 0);
  EXPECT_EQ(Decode(read, bytes), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(list.points, nullptr);
  EXPECT_EQ(log_.CountContaining("ZBinaryPointList"), 1u);
}

TEST_F(Arrays, FontFaceCountAboveItsTableIsRefusedBelowItKeepsTheRest) {
  // 0x22 = 34 units, one more than the 33-unit face table, with the bytes for all of them present.
  Bytes bytes = Hex("0022");
  bytes.resize(2 + 34 * 2 + 8, 0x41);
  FontRecord font;
  Bound read = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryFontRecord(m, &font, c); };
  EXPECT_EQ(Decode(read, bytes), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.CountContaining("ZBinaryFontRecord"), 1u);

  // Units past the count that is read keep their values: only faceName[0] is overwritten.
  FontRecord shorter;
  shorter.faceName[1] = u'z';
  shorter.faceName[32] = u'q';
  Bound readShort = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryFontRecord(m, &shorter, c); };
  // One unit, then eight single bytes; spacing takes the last one, 07.
  EXPECT_EQ(Decode(readShort, Hex("0001 0042 10 01 02 03 04 05 06 07")), 0);
  EXPECT_EQ(shorter.faceName[0], u'B');
  EXPECT_EQ(shorter.faceName[1], u'z');
  EXPECT_EQ(shorter.faceName[32], u'q');
  EXPECT_EQ(shorter.spacing, 7);
}

struct QuadDamage {
  std::string name;
  size_t offset;  // of the u16 or u32 to replace
  std::string hex;
};

class QuadTableReader : public zcommtest::Pool8Fixture,
                        public ::testing::WithParamInterface<QuadDamage> {};

// Each row sets one count field one past what the list allows: seven where six rectangles, areas
// or kinds are written, and six for the count word, whose largest accepted value is five.
TEST_P(QuadTableReader, RefusesCountsBeyondTheList) {
  DirtyRegionList sample;
  sample.count = 2;
  Bytes bytes = Encode(ValueOf<DirtyRegionList>(sample, ZBinaryQuadTable));
  const Bytes patch = Hex(GetParam().hex);
  // Overwrites the chosen field in place, leaving the rest of the valid encoding as it was.
  std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<long>(GetParam().offset));
  DirtyRegionList list;
  Bound read = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryQuadTable(m, &list, c); };
  EXPECT_EQ(Decode(read, bytes), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.CountContaining("ZBinaryQuadTable"), 1u);
}

// Offsets: rectangle count at 0, area count at 50, rectangle count word at 76, kind
// count at 80.
INSTANTIATE_TEST_SUITE_P(Table, QuadTableReader,
                         ::testing::Values(QuadDamage{"Rectangles7", 0, "0007"},
                                           QuadDamage{"Areas7", 50, "0007"},
                                           QuadDamage{"DirtyCount6", 76, "00000006"},
                                           QuadDamage{"Kinds7", 80, "0007"}),
                         testsupport::CaseName());

// Written in one go when there is room, field by field at the end of the data: the
// same bytes either way, in field order.
TEST_F(Arrays, QuadTableWritesItsFieldsInOrderWithOrWithoutRoom) {
  DirtyRegionList sample;
  sample.rects[0] = {1, 2, 3, 4};
  sample.rects[5] = {5, 6, -7, 8};
  sample.areas[1] = 0x01020304;
  sample.count = 2;
  sample.kinds[5] = DIRTY_KIND_FULL;
  // zeros8 is 16 hex digits, one empty 8-byte rectangle, so rectangles 1 to 4 appear as zeros; -7
  // appears as FFF9.
  const std::string zeros8(16, '0');
  const std::string want = "0006 0001000200030004" + zeros8 + zeros8 + zeros8 + zeros8 +
                           "00050006FFF90008 0006 00000000 01020304 00000000 00000000 "
                           "00000000 00000000 00000002 0006 00000000 00000000 00000000 "
                           "00000000 00000000" +
                           ToHex(Bytes{0, 0, 0, static_cast<uint8_t>(DIRTY_KIND_FULL)});
  // The 0xAA fill shows where writing stopped: byte 106 must stay untouched.
  Bytes room(200, 0xAA);
  ZBinaryCursor write = ZBinaryWriteCursor(room.data(), room.size());
  ASSERT_EQ(ZBinaryQuadTable(ZBINARY_WRITE, &sample, &write), 0);
  EXPECT_EQ(ToHex(Bytes(room.begin(), room.begin() + 106)), ToHex(Hex(want)));
  EXPECT_EQ(room[106], 0xAA);
  // Eleven bytes short: the field writer fills what fits and refuses the rest.
  Bytes tight(95, 0xAA);
  ZBinaryCursor short_ = ZBinaryWriteCursor(tight.data(), tight.size());
  EXPECT_NE(ZBinaryQuadTable(ZBINARY_WRITE, &sample, &short_), 0);
  // The kinds start at 82, so the fourth kind takes bytes 94 to 97 and does not fit in 95; the 94
  // bytes before it must match the full write.
  EXPECT_EQ(ToHex(Bytes(tight.begin(), tight.begin() + 94)),
            ToHex(Bytes(room.begin(), room.begin() + 94)));
}

TEST_F(Arrays, QuadTableTakesFiveRectangles) {
  DirtyRegionList sample;
  // Five is accepted, while six is refused by the DirtyCount6 row.
  sample.count = 5;
  const Bytes bytes = Encode(ValueOf<DirtyRegionList>(sample, ZBinaryQuadTable));
  DirtyRegionList list;
  Bound read = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryQuadTable(m, &list, c); };
  EXPECT_EQ(Decode(read, bytes), 0);
  EXPECT_EQ(list.count, 5u);
}

// ---- the change-palette table -----------------------------------------------------

using ChangePalette = zcommtest::Pool8Fixture;

TEST_F(ChangePalette, ReadSetsTheCountAfterTheLastEntry) {
  // Preset to 9 to show that a successful read replaces it.
  ChangePaletteDataCountSet(9);
  ChangePaletteRecord* table = nullptr;
  Bound read = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryChangePaletteTable(m, &table, c); };
  // Count 2, then entry 1 with value 0x10 and the bytes AA BB, then entry 2 with value 0x20 and no
  // bytes; entries are filled from index 1.
  ASSERT_EQ(Decode(read, Hex("00000002 00000010 0002 AABB 00000020 0000")), 0);
  EXPECT_EQ(ChangePaletteDataCount(), 2u);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[1].value, 0x10u);
  ASSERT_EQ(table[1].count, 2);
  EXPECT_EQ(table[1].bytes[1], 0xBB);
  EXPECT_EQ(table[2].count, 0);
  // An entry with no bytes gets a null pointer.
  EXPECT_EQ(table[2].bytes, nullptr);
  ZBinaryFreeChangePaletteTable(table);
}

struct PaletteDamage {
  std::string name;
  std::string hex;
};

class ChangePaletteReader : public zcommtest::Pool8Fixture,
                            public ::testing::WithParamInterface<PaletteDamage> {};

TEST_P(ChangePaletteReader, DamageLeavesTheCountAsItWas) {
  ChangePaletteDataCountSet(9);
  ChangePaletteRecord* table = nullptr;
  Bound read = [&](int32_t m, ZBinaryCursor* c) { return ZBinaryChangePaletteTable(m, &table, c); };
  EXPECT_EQ(Decode(read, Hex(GetParam().hex)), ZCOMM_ERR_FAILURE);
  // A refused read leaves the shared count at 9, so the count never describes a partial table.
  EXPECT_EQ(ChangePaletteDataCount(), 9u);
  EXPECT_EQ(log_.CountContaining("ZBinaryChangePaletteTable"), 1u);
  ZBinaryFreeChangePaletteTable(table);
}

// The rows use a count of all ones, a second entry that claims 5 bytes with one present, and a
// second entry whose value is cut after three bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangePaletteReader,
    ::testing::Values(PaletteDamage{"CountAllOnes", "FFFFFFFF 00000010 0002 AABB"},
                      PaletteDamage{"BytesPastTheData",
                                    "00000002 00000010 0001 AA 00000020 0005 01"},
                      PaletteDamage{"SecondEntryCut", "00000002 00000010 0001 AA 000000"}),
    testsupport::CaseName());

// With the count at 0 only the 4-byte zero count is written, and a null table is accepted.
TEST_F(ChangePalette, WriterTakesTheCountFromTheVariable) {
  ChangePaletteDataCountSet(0);
  ChangePaletteRecord* none = nullptr;
  EXPECT_EQ(ToHex(Encode(ValueOf<ChangePaletteRecord*>(none, ZBinaryChangePaletteTable))),
            "00000000");
}

// ---- modes, offsets and the one line per cursor ------------------------------------

TEST(Modes, AnUnknownModeLeavesCursorAndMemoryAlone) {
  testsupport::LogCapture log;
  uint8_t data[4] = {1, 2, 3, 4};
  const char16_t* const kept = u"kept";
  const char16_t* text = kept;
  // Each of these modes makes the codecs answer 0, write nothing, move nothing and log nothing.
  for (int32_t mode : {-1, 4, 7}) {
    ZBinaryCursor cursor = ZBinaryWriteCursor(data, sizeof(data));
    uint16_t value = 0x5555;
    EXPECT_EQ(ZBinaryUint16(mode, &value, &cursor), 0);
    EXPECT_EQ(ZBinaryWideString(mode, &text, ZUpObjAlloc, &cursor), 0);
    EXPECT_EQ(value, 0x5555);
    EXPECT_EQ(cursor.position, data);
    EXPECT_EQ(cursor.count, 0u);
  }
  EXPECT_EQ(text, kept);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(log.Count(), 0u);
}

TEST(Offsets, TheLineNamesTheCodecAndTheOffsetOnce) {
  testsupport::LogCapture log;
  // One 4-byte word followed by a single spare byte.
  const Bytes bytes = Hex("00000001 AB");
  ZBinaryCursor cursor = ZBinaryReadCursor(bytes.data(), bytes.size());
  uint32_t word = 0;
  uint16_t half = 0;
  ASSERT_EQ(ZBinaryUint32(ZBINARY_READ, &word, &cursor), 0);
  // Only one byte is left, so the 2-byte read fails at offset 4 and leaves half unchanged.
  EXPECT_EQ(ZBinaryUint16(ZBINARY_READ, &half, &cursor), ZCOMM_ERR_FAILURE);
  // A second failure on the same cursor adds no line.
  EXPECT_EQ(ZBinaryUint16(ZBINARY_READ, &half, &cursor), ZCOMM_ERR_FAILURE);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.CountContaining("ZBinaryUint16: read past the data at offset 4"), 1u);
  EXPECT_EQ(half, 0);
}

// ---- the object-record allocator ----------------------------------------------------

using UpObjAlloc = zcommtest::Pool8Fixture;

// A size of zero allocates nothing and returns null.
TEST_F(UpObjAlloc, TakesBlocksFromPoolEightAndNoneForZero) {
  EXPECT_EQ(ZUpObjAlloc(0), nullptr);
  void* block = ZUpObjAlloc(100);
  ASSERT_NE(block, nullptr);
  PoolStats stats;
  // One allocation leaves one block in use, and freeing it through the pool answers 1.
  ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &stats));
  EXPECT_EQ(stats.usedBlocks, 1u);
  EXPECT_EQ(PortPoolFree(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, block), 1);
}

TEST_F(UpObjAlloc, AnExhaustedPoolIsLoggedOncePerShortage) {
  ZUpObjFree(ZUpObjAlloc(8));
  // Twice the pool size cannot be served, and a second failure in a row is not logged again.
  EXPECT_EQ(ZUpObjAlloc(kPoolSize * 2), nullptr);
  EXPECT_EQ(ZUpObjAlloc(kPoolSize * 2), nullptr);
  EXPECT_EQ(log_.CountContaining("ZUpObjAlloc"), 1u);
  // A successful allocation ends the shortage, so the next failure writes a second line.
  void* block = ZUpObjAlloc(8);
  ZUpObjFree(block);
  EXPECT_EQ(ZUpObjAlloc(kPoolSize * 2), nullptr);
  EXPECT_EQ(log_.CountContaining("ZUpObjAlloc"), 2u);
}

}  // namespace
