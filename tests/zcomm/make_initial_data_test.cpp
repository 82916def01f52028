// The initial GUI data: the demo project's packets checked field by field and by the
// stream checker, the general configuration record, and the cuts and failures on small
// tables of our own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/graphics/gfx_resources.h"
#include "engine/parts/line_figures.h"
#include "engine/port/port_display.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/server/zmakedata.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;
using zcommtest::Hex;
using zcommtest::ToHex;

// Parses the raw header bytes into the struct. A parse failure is only a non-fatal expectation, so
// the caller goes on with whatever h holds.
ZCommCommonHeaderT HeaderOf(const ZCommBinaryBlock* block) {
  ZCommCommonHeaderT h;
  EXPECT_EQ(ZCommReadPacketHeader(block->header, ZCOMM_HEADER_SIZE, &h, nullptr), 0);
  return h;
}

// Copies exactly dataLength payload bytes, so packets compare by content and not by pointer.
Bytes DataOf(const ZCommBinaryBlock* block) {
  return Bytes(block->data, block->data + block->dataLength);
}

// Returns the list's blocks in list order. Every other helper walks the list through this.
std::vector<const ZCommBinaryBlock*> Packets(const KorList* list) {
  std::vector<const ZCommBinaryBlock*> out;
  for (int32_t i = 0; i < KorListCount(list); ++i) {
    out.push_back(static_cast<const ZCommBinaryBlock*>(KorListGet(list, i)));
  }
  return out;
}

// Keeps list order and reparses each header on every call, so the helper can be called freely
// after the list is built.
std::vector<const ZCommBinaryBlock*> OfKind(const KorList* list, uint16_t kind) {
  std::vector<const ZCommBinaryBlock*> out;
  for (const ZCommBinaryBlock* p : Packets(list)) {
    if (HeaderOf(p).kind == kind) out.push_back(p);
  }
  return out;
}

// The kinds in list order, each run of one kind once.
std::vector<uint16_t> KindOrder(const KorList* list) {
  // Kinds A A B A give A B A. A kind that comes back later shows twice, so an exact comparison
  // also proves each kind is one contiguous run.
  std::vector<uint16_t> kinds;
  for (const ZCommBinaryBlock* p : Packets(list)) {
    const uint16_t kind = HeaderOf(p).kind;
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  return kinds;
}

// Sends the list as the initial send thread would, in batches, through the checker.
std::string CheckStream(const KorList* list) {
  // Uses the same record hooks as NodeSize, so the checker and the measured sizes agree on how
  // page nodes are encoded.
  ZCommStreamChecker checker(&ZBinaryObjectRecordHooks());
  ZCommBatchWriter writer(ZCOMM_CARRIER_INITIAL);
  EXPECT_TRUE(writer.Ready());
  // Batch record numbers start at 1 because of the pre-increment in flush. They appear in every
  // break line.
  uint64_t record = 0;
  // Hands the writer's current header and data blobs to the checker as one batch. The writer is
  // cleared afterwards so the next packets start a fresh batch.
  auto flush = [&] {
    ZCommStreamBatch batch;
    batch.record = ++record;
    batch.carrier = ZCOMM_CARRIER_INITIAL;
    batch.header = writer.headerBlob();
    batch.headerSize = writer.headerSize();
    batch.data = writer.dataBlob();
    batch.dataSize = writer.dataSize();
    checker.Feed(batch);
    writer.Clear();
  };
  for (const ZCommBinaryBlock* p : Packets(list)) {
    // Add returns 0 when the packet does not fit the current batch. The batch is flushed and the
    // packet retried once into an empty writer, so a second 0 means the packet alone is too big
    // for a batch, and the EXPECT_EQ(r, 1) then fails.
    int32_t r = writer.Add(p->header, p->headerLength, p->data, p->dataLength);
    if (r == 0) {
      flush();
      r = writer.Add(p->header, p->headerLength, p->data, p->dataLength);
    }
    EXPECT_EQ(r, 1);
  }
  // Sends the last, partly filled batch. When the list ended exactly on a flush, nothing is left
  // and no empty batch is fed.
  if (writer.count() != 0) flush();
  // Called after the last batch and before the breaks are read.
  checker.Finish();
  std::string out;
  // One line per break. An empty result means the stream passed, which is what the tests compare
  // against "".
  for (size_t i = 0; i < checker.BreakCount(); ++i) {
    const ZCommStreamBreak& b = checker.Break(i);
    out += "record " + std::to_string(b.record) + " packet " + std::to_string(b.packet) + ": " +
           b.text + "\n";
  }
  return out;
}

// Runs the page-node encoder in measure mode, where the cursor only counts bytes. The const_cast
// is needed only because the encoder takes a non-const node.
uint32_t NodeSize(const ZCommPageNode& node) {
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  EXPECT_EQ(ZBinaryPageNode(ZBINARY_MEASURE, const_cast<ZCommPageNode*>(&node),
                            ZBinaryObjectRecordHooks(), &measure),
            0);
  return static_cast<uint32_t>(measure.count);
}

// The 0x1001 cuts worked out from measured node sizes: per packet {root, nodes}.
void ExpectedCuts(const ZCommPageNode& node, uint16_t root, uint32_t* size, uint16_t* nodes,
                  std::vector<std::pair<uint16_t, uint16_t>>* cuts) {
  *size += NodeSize(node);
  ++*nodes;
  // The size is checked only after the node is added, so the node that crosses
  // ZCOMM_PAGE_STRUCT_PACKET_SIZE stays in the packet it overflows and closes it. In
  // ALargeNodeEndsItsPacket, the root plus the 3000-byte polygon make one packet of count 2.
  if (*size > ZCOMM_PAGE_STRUCT_PACKET_SIZE) {
    cuts->emplace_back(root, *nodes);
    *size = 0;
    *nodes = 0;
  }
  // Children are visited after their parent, so cuts follow depth-first preorder, the order nodes
  // are expected on the wire.
  for (uint32_t i = 0; i < node.childCount; ++i) {
    ExpectedCuts(node.children[i], root, size, nodes, cuts);
  }
}

// The counters restart for each root, so no expected packet spans two roots. Nodes left over after
// a root's last cut form one final packet for that root.
std::vector<std::pair<uint16_t, uint16_t>> ExpectedTreeCuts(const ZCommPageNode* roots,
                                                            uint16_t count) {
  std::vector<std::pair<uint16_t, uint16_t>> cuts;
  for (uint16_t r = 0; r < count; ++r) {
    uint32_t size = 0;
    uint16_t nodes = 0;
    ExpectedCuts(roots[r], r, &size, &nodes, &cuts);
    if (nodes != 0) cuts.emplace_back(r, nodes);
  }
  return cuts;
}

// Adds up the header count of every packet given, which is the element total for one kind.
uint32_t CountSum(const std::vector<const ZCommBinaryBlock*>& packets) {
  uint32_t sum = 0;
  for (const ZCommBinaryBlock* p : packets) sum += HeaderOf(p).count;
  return sum;
}

// ---- the demo project ----------------------------------------------------------

class ProjectInitialData : public zcommtest::Pool8Fixture {
 protected:
  // The tables must be installed before ZMakeDataInitialize, which builds the initial list from
  // them. The list is fetched only after a successful start.
  void SetUp() override {
    Pool8Fixture::SetUp();
    PortSetProjectTables(&ProjectCompiledTables());
    start_ = ShellStartRecord();
    ZMakeDataSetProject(ProjectMakeDataProject());
    ASSERT_EQ(ZMakeDataInitialize(&start_), 0);
    list_ = ZMakeDataGetInitialData();
    ASSERT_NE(list_, nullptr);
  }
  // Finalize must release the list and both mutexes, which the three null checks confirm. The
  // tables are cleared only after that, since finalizing may still use them.
  void TearDown() override {
    EXPECT_EQ(ZMakeDataFinalize(), 0);
    EXPECT_EQ(ZMakeDataGetInitialData(), nullptr);
    EXPECT_EQ(ZMakeDataGuiResourceMutex(), nullptr);
    EXPECT_EQ(ZMakeDataMutex(), nullptr);
    PortSetProjectTables(nullptr);
    Pool8Fixture::TearDown();
  }

  // A member, so its address stays valid for the whole test after it is passed to
  // ZMakeDataInitialize.
  SystemConfigRecord start_;
  KorList* list_ = nullptr;
};

TEST_F(ProjectInitialData, KindsComeInSendOrderAndTheStreamCheckerPassesThem) {
  const std::vector<uint16_t> want = {
      ZCOMM_DATA_SCREEN,         ZCOMM_DATA_PAGE_STRUCT,  ZCOMM_DATA_IMAGE,   ZCOMM_DATA_LOCALE,
      ZCOMM_DATA_STRING,         ZCOMM_DATA_FONT,         ZCOMM_DATA_PALETTE, ZCOMM_DATA_BORDER,
      ZCOMM_DATA_FILL_PATTERN,   ZCOMM_DATA_LINE_PATTERN, ZCOMM_DATA_LAYER,   ZCOMM_DATA_NUM_BMP,
      ZCOMM_DATA_CHANGE_PALETTE, ZCOMM_DATA_INITIAL_END};
  // Because KindOrder collapses runs, this exact match also shows that no kind is split or
  // repeated later in the list.
  EXPECT_EQ(KindOrder(list_), want);
  EXPECT_EQ(CheckStream(list_), "");
  // The mutexes exist only while an initial set is live. TearDown checks they are gone again.
  EXPECT_NE(ZMakeDataGuiResourceMutex(), nullptr);
  EXPECT_NE(ZMakeDataMutex(), nullptr);
}

TEST_F(ProjectInitialData, FixedPacketsCarryTheStartRecordLocaleAndPatterns) {
  struct Row {
    uint16_t kind;
    std::string data;
  };
  // 40 hex digits, which is the 20 zero bytes that end every fixed packet except the last two
  // rows.
  const std::string zeros20(40, '0');
  ZMakeDataProject project = ProjectMakeDataProject();
  // The pattern bytes come from the project itself, so the expected data does not copy the tables.
  const Bytes fill(project.fillPatterns, project.fillPatterns + ZMAKEDATA_FILL_PATTERN_BYTES);
  const Bytes line(project.linePatterns, project.linePatterns + ZMAKEDATA_LINE_PATTERN_BYTES);
  const Row rows[] = {
      {ZCOMM_DATA_SCREEN,
       "0101 0001 0000 0000 0320 01E0 00020007 0001 FFFE 00000000 00000000 0000 0001 0000 "
       "FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 0100 0001 0001 0000000A 00 00000000" +
           zeros20},
      {ZCOMM_DATA_LOCALE, "01" + zeros20},
      {ZCOMM_DATA_FILL_PATTERN, "0130" + ToHex(fill) + zeros20},
      {ZCOMM_DATA_LINE_PATTERN, "0040" + ToHex(line) + zeros20},
      {ZCOMM_DATA_CHANGE_PALETTE, "00000000"},
      {ZCOMM_DATA_INITIAL_END, ""},
  };
  // Each fixed kind must be exactly one packet with total, sendOrder and count 1, and with a and b
  // both zero.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const auto packets = OfKind(list_, row.kind);
    ASSERT_EQ(packets.size(), 1u);
    const ZCommCommonHeaderT h = HeaderOf(packets[0]);
    EXPECT_EQ(h.total, 1u);
    EXPECT_EQ(h.sendOrder, 1u);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.a, 0u);
    EXPECT_EQ(h.b, 0u);
    EXPECT_EQ(ToHex(DataOf(packets[0])), ToHex(Hex(row.data)));
  }
  // Compares the first 20 raw header bytes of the screen packet, not only the parsed fields.
  EXPECT_EQ(ToHex(Bytes(OfKind(list_, ZCOMM_DATA_SCREEN)[0]->header,
                        OfKind(list_, ZCOMM_DATA_SCREEN)[0]->header + 20)),
            ToHex(Hex("1000 00000001 00000001 0001 0000 0000 00000000")));
  // 85 = the 65 bytes spelled out in the screen row plus the 20 trailing zero bytes.
  EXPECT_EQ(OfKind(list_, ZCOMM_DATA_SCREEN)[0]->dataLength, 85u);
}

TEST_F(ProjectInitialData, ThePageTreeIsCutByTheRuleFromMeasuredNodeSizes) {
  uint16_t rootCount = 0;
  const ZCommPageNode* roots = ProjectRootPages(&rootCount);
  // The demo project has three root pages, and root i is screen record i with id i + 1.
  ASSERT_EQ(rootCount, 3u);
  for (uint16_t i = 0; i < rootCount; ++i) {
    EXPECT_EQ(roots[i].record, ProjectScreenRecord(i));
    EXPECT_EQ(roots[i].record->id, i + 1);
    EXPECT_EQ(roots[i].pageKind, 0x100u);
    EXPECT_EQ(roots[i].secondRecord, nullptr);
    size_t children = 0;
    const ProjectChildEntry* table = ProjectChildTable(i, &children);
    ASSERT_EQ(roots[i].childCount, children);
    for (size_t c = 0; c < children; ++c) {
      // Children match child-table entries from index 1 on. Entry 0 is never compared to a child.
      EXPECT_EQ(roots[i].children[c].record, table[c + 1].record);
      EXPECT_EQ(roots[i].children[c].pageKind, 0x100u);
      EXPECT_EQ(roots[i].children[c].childCount, 0u);
    }
  }
  // The expected cuts use the same measured sizes, so a change in node encoding moves both sides
  // together.
  const auto want = ExpectedTreeCuts(roots, rootCount);
  const auto packets = OfKind(list_, ZCOMM_DATA_PAGE_STRUCT);
  ASSERT_EQ(packets.size(), want.size());
  std::vector<uint16_t> rootsSeen;
  for (size_t i = 0; i < packets.size(); ++i) {
    const ZCommCommonHeaderT h = HeaderOf(packets[i]);
    // total counts all page-struct packets of every root. sendOrder runs on across roots, a is the
    // root index, and b is the root count.
    EXPECT_EQ(h.total, want.size());
    EXPECT_EQ(h.sendOrder, i + 1);
    EXPECT_EQ(h.a, want[i].first);
    EXPECT_EQ(h.count, want[i].second);
    EXPECT_EQ(h.b, 3u);
    if (rootsSeen.empty() || rootsSeen.back() != h.a) rootsSeen.push_back(h.a);
  }
  // Each root has at least one packet, and the roots come in order 0, 1, 2, each in one run.
  EXPECT_EQ(rootsSeen, (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(ProjectInitialData, ImageChunksPointIntoTheProjectImages) {
  const uint32_t images = ImageDataCount();
  ASSERT_GT(images, 0u);
  const auto packets = OfKind(list_, ZCOMM_DATA_IMAGE);
  size_t at = 0;
  for (uint32_t id = 1; id <= images; ++id) {
    SCOPED_TRACE(id);
    // Ids start at 1. The table returns a reference that is dereferenced to the record.
    const ImageRecord* image = *PortProjectTables().Image(static_cast<uint16_t>(id));
    ASSERT_LT(at, packets.size());
    // Each image opens with a head packet whose data is owned by the block. The chunks that follow
    // point straight into the image buffers.
    const ZCommCommonHeaderT head = HeaderOf(packets[at]);
    EXPECT_EQ(head.a, id);
    EXPECT_EQ(packets[at]->dataNotOwned, 0u);
    ++at;
    // The chunks: the pixel data in 10240-byte pieces, then the extra (alpha) data.
    const uint32_t pixels = image->data != nullptr ? image->dataSize : 0;
    // A dataSize of 10241 gives chunks at offsets 0 and 10240 with lengths 10240 and 1. An image
    // with null data gives none.
    for (uint32_t off = 0; off < pixels; off += ZCOMM_IMAGE_CHUNK_SIZE, ++at) {
      ASSERT_LT(at, packets.size());
      EXPECT_EQ(HeaderOf(packets[at]).a, id);
      EXPECT_EQ(packets[at]->dataNotOwned, 1u);
      EXPECT_EQ(packets[at]->data, image->data + off);
      EXPECT_EQ(packets[at]->dataLength, std::min(ZCOMM_IMAGE_CHUNK_SIZE, pixels - off));
    }
    // Any further packets for the same id are extra pieces. They are only checked to lie inside
    // the alpha buffer, not for count or order.
    while (at < packets.size() && HeaderOf(packets[at]).a == id) {
      EXPECT_EQ(packets[at]->dataNotOwned, 1u);
      EXPECT_TRUE(packets[at]->data >= image->alpha &&
                  packets[at]->data + packets[at]->dataLength <= image->alpha + image->alphaSize);
      ++at;
    }
  }
  // Every image packet was matched to an image, with nothing left over.
  EXPECT_EQ(at, packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    const ZCommCommonHeaderT h = HeaderOf(packets[i]);
    // total is the number of image packets overall, each packet carries one element, and b is the
    // image count.
    EXPECT_EQ(h.total, packets.size());
    EXPECT_EQ(h.sendOrder, i + 1);
    EXPECT_EQ(h.count, 1u);
    EXPECT_EQ(h.b, images);
  }
}

TEST_F(ProjectInitialData, ElementCountsEqualTheTableCounts) {
  struct Row {
    uint16_t kind;
    uint32_t elements;
    uint16_t b;
  };
  // String and font packets carry the locale count in b. Border and layer are always one element
  // each.
  const Row rows[] = {
      {ZCOMM_DATA_STRING, StringDataCount(), LocaleDataCount()},
      {ZCOMM_DATA_FONT, FontDataCount(), LocaleDataCount()},
      {ZCOMM_DATA_PALETTE, PaletteDataCount(), 0},
      {ZCOMM_DATA_BORDER, 1, 0},
      {ZCOMM_DATA_LAYER, 1, 0},
      {ZCOMM_DATA_NUM_BMP, static_cast<uint32_t>(NumBmpDataCount()), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const auto packets = OfKind(list_, row.kind);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(CountSum(packets), row.elements);
    for (const ZCommBinaryBlock* p : packets) EXPECT_EQ(HeaderOf(p).b, row.b);
  }
}

// ---- configuration record ------------------------------------------------------

TEST(GenConfData, WritesTheRecordThenZerosOrNothingWhenItDoesNotFit) {
  // 0xAA marks any byte the maker leaves unwritten.
  std::vector<uint8_t> buffer(ZCOMM_GENCONFDATA_SIZE, 0xAA);
  KorBinary binary;
  binary.pBuffer = buffer.data();
  binary.size = ZCOMM_GENCONFDATA_SIZE;
  ASSERT_EQ(ZMakeDataMakeGenConfData(&binary), 0);
  // The record fills the buffer exactly: 21 bytes of fields plus 271 zero bytes, which is 292
  // bytes.
  EXPECT_EQ(binary.length, ZCOMM_GENCONFDATA_SIZE);
  EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.end())),
            ToHex(Hex("00000320 000001E0 01 00000006 524742353635 00 01" + std::string(542, '0'))));

  // 20 bytes is one short of the 21-byte record. The call fails, reports length 0 and leaves every
  // byte at 0xAA, so nothing is partly written.
  std::vector<uint8_t> small(20, 0xAA);
  KorBinary tight;
  tight.pBuffer = small.data();
  tight.size = 20;
  EXPECT_EQ(ZMakeDataMakeGenConfData(&tight), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(tight.length, 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(20, 0xAA));
  // A null argument gives a different error from a buffer that is too small.
  EXPECT_EQ(ZMakeDataMakeGenConfData(nullptr), ZCOMM_ERR_ARGUMENT);
}

// A host configured otherwise tells its clients its own screen.
TEST(GenConfData, CarriesTheScreenTheShellConfigured) {
  // Static so the captureless lambda can reach it. The lambda must convert to a plain function
  // pointer.
  static ScreenConfig screen;
  screen.width = 640;
  screen.height = 400;
  std::strcpy(screen.colorName, "RGB555");
  PortShellHooks hooks;
  hooks.screenConfig = [] { return static_cast<const ScreenConfig*>(&screen); };
  const PortShellHooks* before = PortGetShellHooks();
  PortSetShellHooks(&hooks);
  std::vector<uint8_t> buffer(ZCOMM_GENCONFDATA_SIZE, 0xAA);
  KorBinary binary;
  binary.pBuffer = buffer.data();
  binary.size = ZCOMM_GENCONFDATA_SIZE;
  const int32_t r = ZMakeDataMakeGenConfData(&binary);
  // The old hooks go back before any ASSERT can end the test, so later tests never see these
  // hooks.
  PortSetShellHooks(before);
  ASSERT_EQ(r, 0);
  // Only the 21 record bytes are compared. The first two fields are now 640 = 0x280 and 400 =
  // 0x190.
  EXPECT_EQ(ToHex(Bytes(buffer.begin(), buffer.begin() + 21)),
            ToHex(Hex("00000280 00000190 01 00000006 524742353535 00 01")));
}

// ---- synthetic tables ------------------------------------------------------------

class SmallTables : public ProjectTables {
 public:
  uint32_t StringCount() const override { return static_cast<uint32_t>(strings.size()); }
  uint32_t PaletteCount() const override { return static_cast<uint32_t>(palettes.size()); }
  // Palette ids are 1-based. Ids 0 and past the end give null.
  const PaletteRecord* Palette(uint16_t id) const override {
    return id >= 1 && id <= palettes.size() ? &palettes[id - 1] : nullptr;
  }
  // All palettes share one colour array of 65535 entries, large enough for any uint16_t count.
  void SetPalettes(const std::vector<uint16_t>& counts) {
    colours.assign(65535, 0x00123456u);
    palettes.clear();
    for (uint16_t n : counts) palettes.push_back(PaletteRecord{n, colours.data()});
  }
  // Slot 0 is a null placeholder, so the count is one less than the slots. It is 0 until Seal adds
  // records.
  uint32_t ImageCount() const override { return static_cast<uint32_t>(slots.size()) - 1; }
  ImageRef Image(uint16_t id) const override {
    return id >= 1 && id < slots.size() ? &slots[id] : nullptr;
  }
  // Only locale 0 has strings here, indexed from 0 as the engine counts them.
  const char16_t* String(uint8_t locale, uint16_t id) const override {
    return locale == 0 && id < strings.size() ? strings[id].c_str() : nullptr;
  }

  std::vector<std::u16string> strings;
  std::vector<uint32_t> colours;
  std::vector<PaletteRecord> palettes;
  std::vector<ImageRecord> images;
  std::vector<ImageRecord*> slots{nullptr};

  // Pixel bytes are 0x5A. Inner buffers survive growth of pixelData because moving a vector keeps
  // its heap buffer, but images may reallocate, hence Seal.
  void AddImage(uint16_t type, uint32_t pixels) {
    pixelData.emplace_back(pixels, 0x5A);
    ImageRecord image;
    image.type = type;
    image.width = 1;
    image.height = 1;
    image.bitsPerPixel = 16;
    image.dataSize = pixels;
    image.data = pixels != 0 ? pixelData.back().data() : nullptr;
    images.push_back(image);
  }
  // After the last AddImage: the slots point at the records.
  void Seal() {
    slots.assign(1, nullptr);
    for (ImageRecord& image : images) slots.push_back(&image);
  }

 private:
  std::vector<std::vector<uint8_t>> pixelData;
};

// The same array serves as both the fill and the line patterns.
const uint8_t kPatterns[ZMAKEDATA_FILL_PATTERN_BYTES] = {};

class SyntheticInitialData : public zcommtest::Pool8Fixture {
 protected:
  // One root page with no children. Tests add children or tables before calling Make.
  void SetUp() override {
    Pool8Fixture::SetUp();
    start_ = ShellStartRecord();
    screen_.type = 0x6000;
    screen_.id = 1;
    project_.fillPatterns = kPatterns;
    project_.linePatterns = kPatterns;
    root_.record = &screen_;
    root_.pageKind = 0x100;
    project_.roots = &root_;
    project_.rootCount = 1;
  }
  void TearDown() override {
    // The list is deleted while the tables are still installed, then the tables are cleared.
    Drop();
    PortSetProjectTables(nullptr);
    Pool8Fixture::TearDown();
  }

  // Nulls list_ even after deleting it, so Drop can run again in a loop and again in TearDown.
  void Drop() {
    if (list_ != nullptr) {
      EXPECT_EQ(ZMakeDataDeleteInitialData(list_), 0);
    }
    list_ = nullptr;
  }

  // A fresh list on every call. On failure the list keeps whatever packets were added before the
  // failure, which some tests inspect.
  int32_t Make() {
    tables_.Seal();
    PortSetProjectTables(&tables_);
    list_ = KorListCreate();
    return ZMakeDataMakeInitialData(&start_, project_, list_);
  }

  SmallTables tables_;
  SystemConfigRecord start_;
  ContainerRecord screen_;
  ZCommPageNode root_;
  ZMakeDataProject project_;
  KorList* list_ = nullptr;
};

TEST_F(SyntheticInitialData, NoStringsGiveOneEmptyStringPacketAndARootAloneOneNode) {
  tables_.AddImage(1, 4);
  ASSERT_EQ(Make(), 0);
  const auto strings = OfKind(list_, ZCOMM_DATA_STRING);
  ASSERT_EQ(strings.size(), 1u);
  // With no strings there is still one packet, with count 0, total 1 and no data.
  EXPECT_EQ(HeaderOf(strings[0]).count, 0u);
  EXPECT_EQ(HeaderOf(strings[0]).total, 1u);
  EXPECT_EQ(strings[0]->dataLength, 0u);
  const auto tree = OfKind(list_, ZCOMM_DATA_PAGE_STRUCT);
  ASSERT_EQ(tree.size(), 1u);
  // The root alone is one node in one packet. b is the root count, 1.
  EXPECT_EQ(HeaderOf(tree[0]).count, 1u);
  EXPECT_EQ(HeaderOf(tree[0]).b, 1u);
  EXPECT_EQ(CheckStream(list_), "");
}

// The engine counts strings from 0, the wire from 1.
TEST_F(SyntheticInitialData, StringIdOneCarriesTheEnginesFirstString) {
  tables_.AddImage(1, 4);
  tables_.strings = {u"ab", u""};
  ASSERT_EQ(Make(), 0);
  const auto strings = OfKind(list_, ZCOMM_DATA_STRING);
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(HeaderOf(strings[0]).count, 2u);
  EXPECT_EQ(HeaderOf(strings[0]).b, 1u);
  // Id 1, flag 0, length 2, units 'a' and 'b', then id 2 with length 0. The wire id is the engine
  // index plus 1.
  EXPECT_EQ(ToHex(DataOf(strings[0])), ToHex(Hex("0001 00 00000002 0061 0062 0002 00 00000000")));
}

TEST_F(SyntheticInitialData, ALargeNodeEndsItsPacket) {
  tables_.AddImage(1, 4);
  // A polygon of about 3000 bytes between two small nodes.
  std::vector<Point> points(740);
  PolygonFigureRecord polygon;
  polygon.type = TYPE_POLYGON_FIGURE;
  polygon.id = 2;
  // 740 default points are asserted below to encode to 3000 to 3099 bytes.
  polygon.points.count = static_cast<int16_t>(points.size());
  polygon.points.points = points.data();
  ContainerRecord small = screen_;
  small.type = TYPE_PROJECT_SCREEN1;
  small.id = 3;
  ZCommPageNode children[3];
  children[0].record = &polygon;
  children[1].record = &small;
  // The same small record serves as both of the last two children.
  children[2].record = &small;
  for (ZCommPageNode& c : children) c.pageKind = 0x100;
  root_.childCount = 3;
  root_.children = children;
  const uint32_t big = NodeSize(children[0]);
  ASSERT_GE(big, 3000u);
  ASSERT_LT(big, 3100u);
  ASSERT_EQ(Make(), 0);
  const auto tree = OfKind(list_, ZCOMM_DATA_PAGE_STRUCT);
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(HeaderOf(tree[0]).count, 2u);  // the root, then the large node closes it
  // The packet data is exactly the two nodes' encoded bytes, with no framing between them.
  EXPECT_EQ(tree[0]->dataLength, NodeSize(root_) + big);
  // The two small nodes after the cut share the second packet.
  EXPECT_EQ(HeaderOf(tree[1]).count, 2u);
  EXPECT_EQ(CheckStream(list_), "");
}

TEST_F(SyntheticInitialData, AnElementAtTheLimitHasAPacketOfItsOwnAndOneByteMoreFails) {
  tables_.AddImage(1, 4);
  // A palette element is u16 id, u16 count and 4 bytes a colour: 249980 = 4 + 4 x 62494.
  const uint16_t atLimit = 62494;
  struct Row {
    const char* name;
    std::vector<uint16_t> palettes;  // colours per palette
    std::vector<uint16_t> counts;    // elements per 0x1005 packet
  };
  const Row rows[] = {
      {"alone", {atLimit}, {1}},
      {"after a small one", {1, atLimit}, {1, 1}},
      {"before a small one", {atLimit, 1}, {1, 1}},
      {"two small ones", {1, 1}, {2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drop();
    tables_.SetPalettes(row.palettes);
    ASSERT_EQ(Make(), 0);
    std::vector<uint16_t> counts;
    for (const ZCommBinaryBlock* p : OfKind(list_, ZCOMM_DATA_PALETTE)) {
      counts.push_back(HeaderOf(p).count);
      // Even an element exactly at the limit fits one packet together with its header.
      EXPECT_LE(ZCOMM_HEADER_SIZE + p->dataLength, ZCOMM_MAX_PACKET_SIZE);
    }
    // An element at the limit never shares a packet, whichever side the small one is on, while two
    // small ones share one.
    EXPECT_EQ(counts, row.counts);
  }
  // A string element is u16 id, u8 flag, u32 length and 2 bytes a unit: 249981 bytes.
  Drop();
  // (249981 - 7) / 2 = 124987 units, and 7 + 2 * 124987 = 249981, one byte over the limit.
  tables_.strings = {u"a", std::u16string((249981 - 7) / 2, u'x')};
  ASSERT_EQ(Make(), ZCOMM_ERR_NO_MEMORY);
  // The failed kind adds no packets. Packets built before strings stay, so the list ends with the
  // locale packet.
  EXPECT_TRUE(OfKind(list_, ZCOMM_DATA_STRING).empty());
  EXPECT_EQ(KindOrder(list_).back(), ZCOMM_DATA_LOCALE);
}

TEST_F(SyntheticInitialData, ChunkCountsFollowThePixelSize) {
  const uint32_t sizes[] = {0, 10240, 10241};
  // Image ids 1, 2 and 3 get 0, 10240 and 10241 pixel bytes.
  for (uint32_t size : sizes) tables_.AddImage(1, size);
  ASSERT_EQ(Make(), 0);
  std::map<uint16_t, std::vector<uint32_t>> chunks;  // image id -> chunk lengths
  for (const ZCommBinaryBlock* p : OfKind(list_, ZCOMM_DATA_IMAGE)) {
    // Only chunks are collected. Head packets own their data and are skipped.
    if (p->dataNotOwned != 0) chunks[HeaderOf(p).a].push_back(p->dataLength);
  }
  EXPECT_TRUE(chunks[1].empty());
  EXPECT_EQ(chunks[2], (std::vector<uint32_t>{10240}));
  EXPECT_EQ(chunks[3], (std::vector<uint32_t>{10240, 1}));
  // 6 = three head packets plus 0 + 1 + 2 chunks, so no extra pieces are made.
  EXPECT_EQ(OfKind(list_, ZCOMM_DATA_IMAGE).size(), 6u);
  EXPECT_EQ(CheckStream(list_), "");
}

// Failures of the whole start: nothing stays allocated, both mutexes stay null.
TEST_F(SyntheticInitialData, AFailedStartUndoesEverything) {
  struct Row {
    const char* name;
    // Type 0 means no image is added at all.
    uint16_t imageType;  // 0: no image
    int32_t result;
    const char* why;  // in the one log line of the maker
  };
  const Row rows[] = {
      {"no images", 0, ZCOMM_ERR_FAILURE, "has no images"},
      {"image type 2", 2, ZCOMM_ERR_UNKNOWN_TYPE, "(type 2) is not carried"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh capture per row, so the count of one matching line belongs to this start alone.
    testsupport::LogCapture log;
    SmallTables tables;
    if (row.imageType != 0) tables.AddImage(row.imageType, 4);
    tables.Seal();
    PortSetProjectTables(&tables);
    ZMakeDataSetProject(project_);
    EXPECT_EQ(ZMakeDataInitialize(&start_), row.result);
    EXPECT_EQ(log.CountContaining(row.why), 1u);
    EXPECT_EQ(ZMakeDataGetInitialData(), nullptr);
    EXPECT_EQ(ZMakeDataGuiResourceMutex(), nullptr);
    EXPECT_EQ(ZMakeDataMutex(), nullptr);
    // After a failed start there is nothing to finalize, so Finalize reports failure.
    EXPECT_EQ(ZMakeDataFinalize(), ZCOMM_ERR_FAILURE);
    // Cleared before the local tables go out of scope at the end of the iteration.
    PortSetProjectTables(nullptr);
  }
  // A null start record is rejected as an argument error, and still no initial data exists.
  EXPECT_EQ(ZMakeDataInitialize(nullptr), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZMakeDataGetInitialData(), nullptr);
}

}  // namespace
