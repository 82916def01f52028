// The pieces of the GUI data packets besides the object encodings: image headers with
// their chunk counts, the object packets' base, the general configuration record and
// page nodes; written by hand-worked bytes, read back, and refused when damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/zmem.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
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

// The first size bytes of bytes; size must not exceed bytes.size(). Used to check that every
// shorter prefix of an encoding is refused.
Bytes Cut(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size));
}

// ---- image headers ------------------------------------------------------------

struct ImageCase {
  std::string name;
  ImageRecord image;
  Bytes alpha;
  std::string hex;
  // The chunk count the header maker must report for the case.
  uint32_t chunks;
};

// Builds a header input at 16 bits per pixel; data is set non-null only when dataSize is nonzero,
// and then points at one static byte whatever dataSize says.
ImageRecord Image(uint16_t type, uint16_t width, uint16_t height, uint32_t dataSize,
                  uint32_t key = 0, uint16_t flags = 0) {
  static const uint8_t pixels[1] = {0};
  ImageRecord image;
  image.type = type;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = 16;
  image.flags = flags;
  image.dataSize = dataSize;
  image.data = dataSize != 0 ? pixels : nullptr;
  image.keyColor = key;
  return image;
}

// One chunk holds 10240 bytes here: 0x2800 bytes give 1 chunk, 10241 give 2. Pixel and extra bytes
// are counted apart: type 9 has 24 pixel bytes plus 4 x 3 = 12 extra, 1 + 1 = 2; type 27 has 20600
// (0x5078) pixel bytes, 3 chunks, and 100 x 103 = 10300 (0x283C) extra, 2 chunks. The type 26
// extra size 0x0C is 12 of the 14 rle bytes: row 1 starts at offset 7 and its five bytes end at
// 12.
std::vector<ImageCase> ImageCases() {
  // Type 26: a row table of two 16-bit entries (4, 7); row 0 "83 05 00" (alpha 5 three
  // times), row 1 "03 00 00 07 00" (three alpha bytes, two of them transparent 0s, so the
  // row ends at the control byte after them, not at the first 0); then bytes after the
  // last row's end that are not sent.
  const Bytes rle = Hex("0400 0700 83 05 00 03 00 00 07 00 EE EE");
  // Header fields in order: type, width, height, bits per pixel (0x0010), flags, 32-bit data size,
  // then a 32-bit key colour for types 10 and 16 or a 32-bit extra size for types 9, 26 and 27.
  return {
      {"Type1", Image(1, 10, 10, 200), {}, "0001 000A 000A 0010 0000 000000C8", 1},
      {"Type10WithKey",
       Image(10, 2, 2, 10240, 0x00FF00FF),
       {},
       "000A 0002 0002 0010 0000 00002800 00FF00FF",
       1},
      {"OneByteOverAChunk", Image(1, 1, 1, 10241), {}, "0001 0001 0001 0010 0000 00002801", 2},
      {"NoPixelData", Image(1, 4, 4, 0), {}, "0001 0004 0004 0010 0000 00000000", 0},
      {"Type9AlphaPerPixel", Image(9, 4, 3, 24), Bytes(12, 0x80),
       "0009 0004 0003 0010 0000 00000018 0000000C", 2},
      {"Type26RunLengthAlpha", Image(26, 3, 2, 12), rle,
       "001A 0003 0002 0010 0000 0000000C 0000000C", 2},
      {"Type27AlphaPerPixel", Image(27, 100, 103, 20600), Bytes(10300, 1),
       "001B 0064 0067 0010 0000 00005078 0000283C", 3 + 2},
      {"Type16WithKey",
       Image(16, 1, 1, 2, 0x123456),
       {},
       "0010 0001 0001 0010 0000 00000002 00123456",
       1},
  };
}

class ImageHeader : public zcommtest::Pool8Fixture,
                    public ::testing::WithParamInterface<ImageCase> {};

// Binds image and chunks into one callable taking a mode and a cursor, so the same maker serves
// Measure, Encode and Decode.
Bound HeaderOf(ImageRecord* image, uint32_t* chunks) {
  return [image, chunks](int32_t m, ZBinaryCursor* c) {
    return ZMakeDataBinaryImageHeader(m, image, chunks, c);
  };
}

// The measured size must equal the expected bytes, the written bytes must match, reading them back
// must give the same chunk count and type, writing the read record must give the same bytes, and
// every strictly shorter prefix must fail.
TEST_P(ImageHeader, WritesTheHandWorkedBytesAndCountsTheChunks) {
  ImageCase c = GetParam();
  if (!c.alpha.empty()) {
    c.image.alpha = c.alpha.data();
    c.image.alphaSize = static_cast<uint32_t>(c.alpha.size());
  }
  // Starts at 99 so that a maker leaving the count untouched fails, including the 0 expected for
  // NoPixelData.
  uint32_t chunks = 99;
  const Bytes expected = Hex(c.hex);
  EXPECT_EQ(Measure(HeaderOf(&c.image, &chunks)), expected.size());
  EXPECT_EQ(chunks, c.chunks);
  EXPECT_EQ(ToHex(Encode(HeaderOf(&c.image, &chunks))), ToHex(expected));

  ImageRecord read;
  uint32_t readChunks = 0;
  ASSERT_EQ(Decode(HeaderOf(&read, &readChunks), expected), 0);
  EXPECT_EQ(readChunks, c.chunks);
  EXPECT_EQ(read.type, c.image.type);
  // Reading a header never sets the pixel pointer; the re-encode below only works after it is
  // filled in.
  EXPECT_EQ(read.data, nullptr);
  read.data = c.image.data;  // the chunks would fill it
  if (read.alphaSize != 0) {
    // The extra data as the chunks bring it: exactly the bytes sent.
    read.alpha = c.alpha.data();
  }
  // The re-encode passes no chunk counter, so the maker must accept a null one.
  EXPECT_EQ(ToHex(Encode(HeaderOf(&read, nullptr))), ToHex(expected));

  for (size_t cut = 0; cut < expected.size(); ++cut) {
    ImageRecord partial;
    EXPECT_EQ(Decode(HeaderOf(&partial, nullptr), Cut(expected, cut)), ZCOMM_ERR_FAILURE) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ImageHeader, ::testing::ValuesIn(ImageCases()),
                         testsupport::CaseName());

// Type 2 is not carried: measuring answers ZCOMM_ERR_UNKNOWN_TYPE and no line naming the maker is
// logged.
TEST(ImageHeaderWriter, ATypeNotCarriedAnswersUnknownType) {
  testsupport::LogCapture log;
  ImageRecord image = Image(2, 1, 1, 1);
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &image, nullptr, &cursor),
            ZCOMM_ERR_UNKNOWN_TYPE);
  // Quiet: the makers log it with the image's id, once while it lasts.
  EXPECT_EQ(log.CountContaining("_ZMakeDataBinaryImageHeader"), 0u);
}

// Eleven extra bytes for a 4 x 3 type 9 image, which needs 12, are refused.
TEST(ImageHeaderWriter, ExtraDataBeyondTheAlphaBytesIsRefused) {
  testsupport::LogCapture log;
  const Bytes alpha(11, 1);
  ImageRecord image = Image(9, 4, 3, 24);
  image.alpha = alpha.data();
  image.alphaSize = 11;
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &image, nullptr, &cursor),
            ZCOMM_ERR_FAILURE);
  // A run-length row without its end inside the alpha bytes.
  const Bytes rle = Hex("0200 07 07");
  // A one-row type 26 table whose single entry points at offset 2, leaving only two row bytes.
  ImageRecord runs = Image(26, 3, 1, 2);
  runs.alpha = rle.data();
  runs.alphaSize = static_cast<uint32_t>(rle.size());
  cursor = ZBinaryMeasureCursor();
  EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &runs, nullptr, &cursor),
            ZCOMM_ERR_FAILURE);
}

struct HeaderDamage {
  std::string name;
  std::string hex;
};

class ImageHeaderReader : public zcommtest::Pool8Fixture,
                          public ::testing::WithParamInterface<HeaderDamage> {};

// Each damaged header must fail and log exactly one line naming the maker, unlike the writer's
// quiet unknown type.
TEST_P(ImageHeaderReader, RefusesWhatNoWriterSends) {
  ImageRecord image;
  EXPECT_EQ(Decode(HeaderOf(&image, nullptr), Hex(GetParam().hex)), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.CountContaining("_ZMakeDataBinaryImageHeader"), 1u);
}

// 0x04000001 is one byte over 64 MiB (0x04000000), for pixel data and for extra data; type 9's
// extra size 0x0B is 11, not 4 x 3 = 12.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageHeaderReader,
    ::testing::Values(HeaderDamage{"Type2", "0002 0001 0001 0008 0000 00000001"},
                      HeaderDamage{"Type1000", "03E8 0001 0001 0008 0000 00000001"},
                      HeaderDamage{"PixelsOver64MiB", "0001 0001 0001 0008 0000 04000001"},
                      HeaderDamage{"ExtraOver64MiB", "001A 0001 0001 0008 0000 00000001 04000001"},
                      HeaderDamage{"Type9ExtraNotWidthTimesHeight",
                                   "0009 0004 0003 0008 0000 00000018 0000000B"}),
    testsupport::CaseName());

// ---- the object packets' base --------------------------------------------------

using PacketBase = zcommtest::Pool8Fixture;

Bound BaseOf(ZCommPacketBase* base) {
  return [base](int32_t m, ZBinaryCursor* c) { return ZBinaryPacketBase(m, base, c); };
}

// 27 bytes: a one-byte locale, then 16-bit screen id, pop-up count and id count (0x000A, ten, with
// only two pop-ups), then ten 16-bit id slots with the unused eight zero: 1 + 6 + 20 = 27.
TEST_F(PacketBase, TwentySevenBytesWithTenIds) {
  ZCommPacketBase base;
  base.locale = 1;
  base.screenId = 3;
  base.popupCount = 2;
  base.popupIds[0] = 4;
  base.popupIds[1] = 5;
  const Bytes expected = Hex("01 0003 0002 000A 0004 0005" + std::string(8 * 4, '0'));
  ASSERT_EQ(expected.size(), ZCOMM_PACKET_BASE_SIZE);
  EXPECT_EQ(ToHex(Encode(BaseOf(&base))), ToHex(expected));
  ZCommPacketBase read;
  ASSERT_EQ(Decode(BaseOf(&read), expected), 0);
  EXPECT_EQ(ToHex(Encode(BaseOf(&read))), ToHex(expected));
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    ZCommPacketBase partial;
    EXPECT_EQ(Decode(BaseOf(&partial), Cut(expected, cut)), ZCOMM_ERR_FAILURE) << cut;
  }
}

// A pop-up count of 11 over the ten slots, and an id count of 9 instead of 10, are each refused
// and each logged once.
TEST_F(PacketBase, ElevenPopUpsOrAnotherIdCountAreRefused) {
  Bytes eleven = Hex("01 0003 000B 000A");
  eleven.resize(ZCOMM_PACKET_BASE_SIZE, 0);
  ZCommPacketBase read;
  EXPECT_EQ(Decode(BaseOf(&read), eleven), ZCOMM_ERR_FAILURE);
  Bytes nine = Hex("01 0003 0000 0009");
  nine.resize(ZCOMM_PACKET_BASE_SIZE, 0);
  EXPECT_EQ(Decode(BaseOf(&read), nine), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.CountContaining("ZBinaryPacketBase"), 2u);
}

// ---- general configuration ---------------------------------------------------------

using GenConf = zcommtest::Pool8Fixture;

Bound ConfOf(ZCommGenConfData* conf) {
  return [conf](int32_t m, ZBinaryCursor* c) { return ZMakeDataBinaryGenConfData(m, conf, c); };
}

ZCommGenConfData ThisBuild() {
  ZCommGenConfData conf;
  conf.width = 800;
  conf.height = 480;
  conf.nameCount = 1;
  std::strcpy(conf.names[0], "RGB565");
  conf.firstFlag = 0;
  conf.secondFlag = 1;
  return conf;
}

// Width 0x320 = 800 and height 0x1E0 = 480 as 32-bit values, the one-byte name count, each name as
// a 32-bit length followed by its bytes with no terminator, then two flag bytes: 4 + 4 + 1 + 4 + 6
// + 1 + 1 = 21.
TEST_F(GenConf, ThisBuildsRecordInTheClientsBinary) {
  ZCommGenConfData conf = ThisBuild();
  const Bytes expected = Hex("00000320 000001E0 01 00000006 524742353635 00 01");
  EXPECT_EQ(ToHex(Encode(ConfOf(&conf))), ToHex(expected));

  // In the client's 292-byte binary the rest stays zero.
  Bytes area(ZCOMM_GENCONFDATA_SIZE, 0);
  ZBinaryCursor cursor = ZBinaryWriteCursor(area.data(), area.size());
  ASSERT_EQ(ZMakeDataBinaryGenConfData(ZBINARY_WRITE, &conf, &cursor), 0);
  EXPECT_EQ(ZBinaryCursorUsed(cursor), 21u);
  Bytes padded = expected;
  padded.resize(ZCOMM_GENCONFDATA_SIZE, 0);
  EXPECT_EQ(ToHex(area), ToHex(padded));

  ZCommGenConfData read;
  // Decoding the whole zero-padded area, not only its 21 written bytes, must also succeed.
  ASSERT_EQ(Decode(ConfOf(&read), area), 0);
  EXPECT_EQ(read.width, 800u);
  EXPECT_EQ(read.nameCount, 1);
  EXPECT_STREQ(read.names[0], "RGB565");
  EXPECT_EQ(read.secondFlag, 1);
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    ZCommGenConfData partial;
    EXPECT_EQ(Decode(ConfOf(&partial), Cut(expected, cut)), ZCOMM_ERR_FAILURE) << cut;
  }
}

// Sixteen names that each fill ZCOMM_GENCONF_MAX_NAME_LENGTH bytes with no room for a terminator;
// name 15 is 'a' + 15, sixteen 'p's.
TEST_F(GenConf, SixteenNamesOfSixteenBytesAndAnEmptyNameAreKept) {
  ZCommGenConfData conf;
  conf.nameCount = ZCOMM_GENCONF_MAX_NAMES;
  for (int i = 0; i < ZCOMM_GENCONF_MAX_NAMES; ++i) {
    std::memset(conf.names[i], 'a' + i, ZCOMM_GENCONF_MAX_NAME_LENGTH);
  }
  conf.names[3][0] = 0;
  const Bytes bytes = Encode(ConfOf(&conf));
  ZCommGenConfData read;
  // Seeded with a stale name so that an empty name read must overwrite it rather than leave it.
  std::strcpy(read.names[3], "stale");
  ASSERT_EQ(Decode(ConfOf(&read), bytes), 0);
  EXPECT_EQ(read.nameCount, ZCOMM_GENCONF_MAX_NAMES);
  EXPECT_STREQ(read.names[3], "");
  EXPECT_EQ(std::string(read.names[15]), std::string(16, 'p'));
  EXPECT_EQ(ToHex(Encode(ConfOf(&read))), ToHex(bytes));
}

TEST_F(GenConf, MoreNamesOrLongerNamesAreRefusedBothWays) {
  ZCommGenConfData read;
  Bytes seventeen = Hex("00000320 000001E0 11");
  // Seventeen zero lengths and the two flag bytes, so only the count of 0x11 = 17 is wrong.
  seventeen.resize(seventeen.size() + 17 * 4 + 2, 0);
  EXPECT_EQ(Decode(ConfOf(&read), seventeen), ZCOMM_ERR_FAILURE);
  Bytes longName = Hex("00000320 000001E0 01 00000011");
  // One name of length 0x11 = 17 followed by 17 'x' bytes and two flag bytes, so only the length
  // is too long.
  longName.resize(longName.size() + 17 + 2, 'x');
  EXPECT_EQ(Decode(ConfOf(&read), longName), ZCOMM_ERR_FAILURE);

  ZCommGenConfData tooMany = ThisBuild();
  tooMany.nameCount = 17;
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  EXPECT_EQ(ZMakeDataBinaryGenConfData(ZBINARY_MEASURE, &tooMany, &cursor), ZCOMM_ERR_FAILURE);
  // Both refused reads and the refused write each log once: three lines.
  EXPECT_EQ(log_.CountContaining("_ZMakeDataBinaryGenConfData"), 3u);
}

// ---- page nodes ------------------------------------------------------------------
// Stand-in record codecs: every known type's record is its header alone; 0xE000 and
// above have none; project types have one only under the container page kinds.

bool ContainerKind(uint16_t pageKind) {
  // The page kinds under which project types 0x6000 to 0x7FFF have a record.
  return pageKind == 0x100 || pageKind == 0x103 || pageKind == 0x106 || pageKind == 0x107 ||
         pageKind == 0x108;
}
bool ProjectType(uint16_t type) { return type >= 0x6000 && type <= 0x7FFF; }

// Types from 0xE000 answer unknown type; a project type under another kind answers failure; every
// other type is read or written as its header alone.
int32_t HeaderCodec(int32_t mode, uint16_t pageKind, uint16_t type, void* record,
                    ZBinaryCursor* cursor) {
  if (type >= 0xE000) return ZCOMM_ERR_UNKNOWN_TYPE;
  if (ProjectType(type) && !ContainerKind(pageKind)) return ZCOMM_ERR_FAILURE;
  return ZBinaryObjectRecordHeader(mode, static_cast<ObjectRecordHeader*>(record), cursor);
}

// Unlike the codec, a project type outside a container kind gets no record and answers 0. The
// record is placement-built in ZMemAlloc memory, and HeaderRelease frees it with ZMemFree and runs
// no destructor.
int32_t HeaderCreate(uint16_t type, uint16_t pageKind, ObjectRecordHeader** record) {
  *record = nullptr;
  if (type >= 0xE000) return ZCOMM_ERR_UNKNOWN_TYPE;
  if (ProjectType(type) && !ContainerKind(pageKind)) return 0;
  void* block = ZMemAlloc(sizeof(ObjectRecordHeader));
  if (block == nullptr) return ZCOMM_ERR_NO_MEMORY;
  *record = new (block) ObjectRecordHeader{};
  (*record)->type = type;
  return 0;
}

void HeaderRelease(ObjectRecordHeader* record) { ZMemFree(record); }

// Codec, create and release in that order, given to every page-node call and to
// ZBinaryFreePageNode.
const ZBinaryRecordHooks kHooks{HeaderCodec, HeaderCreate, HeaderRelease};

// Width 800 appears as 0x0320 in the written header.
ObjectRecordHeader Header(uint16_t type, uint16_t id) {
  ObjectRecordHeader header;
  header.type = type;
  header.id = id;
  header.width = 800;
  return header;
}

Bound NodeOf(ZCommPageNode* node) {
  return [node](int32_t m, ZBinaryCursor* c) { return ZBinaryPageNode(m, node, kHooks, c); };
}

class PageNode : public zcommtest::Pool8Fixture {
 protected:
  // read_ is released through kHooks after every test, whether its decode succeeded or failed
  // partway.
  void TearDown() override {
    ZBinaryFreePageNode(&read_, kHooks);
    Pool8Fixture::TearDown();
  }
  ZCommPageNode read_;
};

// 2 + 2 + 2 + 2 + 2 + 2 + 4 + 2 = 18 bytes, the 0x12 length written before it.
constexpr const char* kHeader8004 = "8004 0001 0000 0000 0320 0000 00000000 0000";

// Layout: page kind 0x0100, record type, 32-bit record length 0x12 = 18, the record, a 32-bit
// second-record length (0, none), then the child count; children are not part of the node's bytes.
TEST_F(PageNode, RecordBehindItsLengthThenTheChildCount) {
  ObjectRecordHeader record = Header(0x8004, 1);
  ZCommPageNode node;
  node.record = &record;
  node.pageKind = 0x100;
  node.childCount = 2;
  const Bytes expected =
      Hex(std::string("0100 8004 00000012 ") + kHeader8004 + " 00000000 00000002");
  EXPECT_EQ(Measure(NodeOf(&node)), expected.size());
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(expected));

  ASSERT_EQ(Decode(NodeOf(&read_), expected), 0);
  ASSERT_NE(read_.record, nullptr);
  EXPECT_EQ(read_.record->id, 1);
  EXPECT_EQ(read_.record->data, &kEmptyKeyNavTable);
  EXPECT_EQ(read_.childCount, 2u);
  EXPECT_EQ(read_.children, nullptr);
  EXPECT_EQ(ToHex(Encode(NodeOf(&read_))), ToHex(expected));
}

// The second length is 0x14 = 20, two more than the 18-byte header, since its type 0x8001 is
// written before the record, whose own first field is again 8001.
TEST_F(PageNode, SecondRecordCarriesItsTypeInItsLength) {
  ObjectRecordHeader record = Header(0x0102, 1);
  ObjectRecordHeader second = Header(0x8001, 9);
  ZCommPageNode node;
  node.record = &record;
  node.secondRecord = &second;
  node.pageKind = 0x103;
  const Bytes expected =
      Hex(std::string("0103 0102 00000012 0102 0001 0000 0000 0320 0000 "
                      "00000000 0000 00000014 8001 8001 0009 0000 0000 0320 "
                      "0000 00000000 0000 00000000"));
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(expected));
  ASSERT_EQ(Decode(NodeOf(&read_), expected), 0);
  ASSERT_NE(read_.secondRecord, nullptr);
  EXPECT_EQ(read_.secondRecord->id, 9);
  EXPECT_EQ(ToHex(Encode(NodeOf(&read_))), ToHex(expected));
  for (size_t cut = 0; cut < expected.size(); ++cut) {
    ZCommPageNode partial;
    EXPECT_EQ(Decode(NodeOf(&partial), Cut(expected, cut)), ZCOMM_ERR_FAILURE) << cut;
    ZBinaryFreePageNode(&partial, kHooks);
  }
}

// 0xE000 has no record codec and travels with length 0; project type 0x6001 under kind 0x101, not
// a container, also goes with length 0 and reads back with no record.
TEST_F(PageNode, TypesWithoutRecordTravelWithLengthZero) {
  ObjectRecordHeader unknown = Header(0xE000, 1);
  ZCommPageNode node;
  node.record = &unknown;
  node.pageKind = 0x100;
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(Hex("0100 E000 00000000 00000000 00000000")));

  ObjectRecordHeader project = Header(0x6001, 2);
  node.record = &project;
  node.pageKind = 0x101;
  const Bytes bytes = Hex("0101 6001 00000000 00000000 00000000");
  EXPECT_EQ(ToHex(Encode(NodeOf(&node))), ToHex(bytes));
  ASSERT_EQ(Decode(NodeOf(&read_), bytes), 0);
  EXPECT_EQ(read_.record, nullptr);
}

TEST_F(PageNode, AnUnknownTypesBytesAreSkippedBehindAStandIn) {
  // Type 0xE001's three bytes are skipped by their length; the node still gets a record of type
  // 0x8001 and reads the child count 1 after it.
  ASSERT_EQ(Decode(NodeOf(&read_), Hex("0100 E001 00000003 AABBCC 00000000 00000001")), 0);
  ASSERT_NE(read_.record, nullptr);
  EXPECT_EQ(read_.record->type, 0x8001);
  EXPECT_EQ(read_.childCount, 1u);
}

struct NodeDamage {
  std::string name;
  std::string hex;
  uint16_t builtAs = 0;  // the type of a record read before the refusal, 0: none checked
};

class PageNodeReader : public PageNode, public ::testing::WithParamInterface<NodeDamage> {};

// Each damaged node must fail with exactly one log line; rows with builtAs also check the record
// created before the refusal.
TEST_P(PageNodeReader, RefusesARecordThatDoesNotFitItsNode) {
  EXPECT_EQ(Decode(NodeOf(&read_), Hex(GetParam().hex)), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(log_.Count(), 1u);
  // A record read before the refusal keeps the type it was built as.
  if (GetParam().builtAs != 0) {
    ASSERT_NE(read_.record, nullptr);
    EXPECT_EQ(read_.record->type, GetParam().builtAs);
  }
}

// Length 0x14 = 20 against an 18-byte record padded with two bytes; 0x10 = 16, two short; 0xFFFF
// past three data bytes; record bytes saying 8004 under node type 8002; a second length of 1, too
// short for the two-byte type it must include.
INSTANTIATE_TEST_SUITE_P(
    Table, PageNodeReader,
    ::testing::Values(
        NodeDamage{"LengthLongerThanTheRecord",
                   std::string("0100 8004 00000014 ") + kHeader8004 + " 0000 00000000 00000000"},
        NodeDamage{"LengthShorterThanTheRecord",
                   std::string("0100 8004 00000010 ") + kHeader8004 + " 00000000 00000000"},
        NodeDamage{"LengthPastTheData", "0100 E001 0000FFFF AABBCC"},
        NodeDamage{"RecordTypeUnlikeTheNode",
                   "0100 8002 00000012 8004 0001 0000 0000 0320 0000 00000000 0000 "
                   "00000000 00000000",
                   0x8002},
        NodeDamage{"SecondLengthWithoutItsType", "0100 E000 00000000 00000001 00 00000000"}),
    testsupport::CaseName());

// ---- kinds ---------------------------------------------------------------------------

TEST(DataKinds, ThirteenInitialKindsBeforeTheEndMarker) {
  // kind is 32-bit so that kind <= 0xFFFF can end the loop; a 16-bit counter would wrap to 0 and
  // never stop.
  int initial = 0;
  for (uint32_t kind = 0; kind <= 0xFFFF; ++kind) {
    initial += ZCommIsInitialKind(static_cast<uint16_t>(kind)) ? 1 : 0;
  }
  EXPECT_EQ(initial, 13);
  EXPECT_FALSE(ZCommIsInitialKind(0x100B));
  EXPECT_FALSE(ZCommIsInitialKind(ZCOMM_DATA_INITIAL_END));
  EXPECT_TRUE(ZCommIsInitialKind(ZCOMM_DATA_CHANGE_PALETTE));
}

}  // namespace

// ---- packets in memory -----------------------------------------------------------

TEST(BinaryBlock, OwnsAZeroFilledAreaBorrowsAProjectImageOrHasNone) {
  // Size 0 gives no data area; the header data is the block's own header array, ZCOMM_HEADER_SIZE
  // bytes long, with its cursor covering all of it.
  ZCommBinaryBlock* none = ZMakeDataAllocBinaryBlock(0, 0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data, nullptr);
  EXPECT_EQ(none->headerData, none->header);
  EXPECT_EQ(none->headerLength, ZCOMM_HEADER_SIZE);
  EXPECT_EQ(ZBinaryCursorLeft(none->headerCursor), ZCOMM_HEADER_SIZE);

  // Size 5 with 0 as the second argument gives an owned area of five zero bytes and a data cursor
  // over all five.
  ZCommBinaryBlock* owned = ZMakeDataAllocBinaryBlock(5, 0, nullptr);
  ASSERT_NE(owned, nullptr);
  ASSERT_NE(owned->data, nullptr);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(owned->data[i], 0) << i;
  EXPECT_EQ(ZBinaryCursorLeft(owned->dataCursor), 5u);

  static const uint8_t image[3] = {1, 2, 3};
  // With 1 as the second argument the given image becomes data as is; with 1 and a null image no
  // block is made.
  ZCommBinaryBlock* borrowed = ZMakeDataAllocBinaryBlock(3, 1, image);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->data, image);
  EXPECT_EQ(ZMakeDataAllocBinaryBlock(3, 1, nullptr), nullptr);

  // The borrowed image is not freed (the leak checker and the heap checker see it).
  for (ZCommBinaryBlock* block : {none, owned, borrowed}) ZMakeDataFreeBinaryBlock(block);
  // Freeing a null block must be accepted.
  ZMakeDataFreeBinaryBlock(nullptr);
}
