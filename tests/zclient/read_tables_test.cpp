// The client's readers of received GUI data: the demo project's initial packets, as the
// data maker writes them, read back into run-time tables that answer every accessor as
// the host's compiled tables do; the refusals of damaged or hostile kinds, each leaving
// its table empty; dynamic images through the port's functions; release and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/zmem.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_element.h"
#include "remote/server/zmakedata.h"
#include "tests/support/client_read_check.h"
#include "tests/support/client_read_seeds.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/support.h"
#include "tests/support/zmem_recording.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using testsupport::ClientEntry;
using testsupport::ClientPacket;
using zcommtest::Bytes;

// ---- helpers -------------------------------------------------------------------

// The maker's initial list split into one entry per kind, the end marker left out.
std::map<uint16_t, ZCommRecvGuiData> EntriesOf(const KorList* list) {
  std::map<uint16_t, std::vector<ZCommRecvPacket>> byKind;
  for (int32_t i = 0; i < KorListCount(list); ++i) {
    const auto* block = static_cast<const ZCommBinaryBlock*>(KorListGet(list, i));
    ZCommRecvPacket p;
    EXPECT_EQ(ZCommReadPacketHeader(block->header, ZCOMM_HEADER_SIZE, &p.header, nullptr), 0);
    if (p.header.kind == ZCOMM_DATA_INITIAL_END) continue;
    p.data.assign(block->data, block->data + block->dataLength);
    byKind[p.header.kind].push_back(std::move(p));
  }
  std::map<uint16_t, ZCommRecvGuiData> entries;
  for (auto& [kind, packets] : byKind) entries[kind] = ClientEntry(std::move(packets));
  return entries;
}

Bytes EncodeNode(const ZCommPageNode& node) {
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  auto* n = const_cast<ZCommPageNode*>(&node);
  EXPECT_EQ(ZBinaryPageNode(ZBINARY_MEASURE, n, ZBinaryObjectRecordHooks(), &measure), 0);
  Bytes out(measure.count);
  ZBinaryCursor write = ZBinaryWriteCursor(out.data(), out.size());
  EXPECT_EQ(ZBinaryPageNode(ZBINARY_WRITE, n, ZBinaryObjectRecordHooks(), &write), 0);
  return out;
}

// Both trees written node by node (records included) must give the same bytes.
void ExpectSameTree(const ZCommPageNode& host, const ZCommPageNode& client, const std::string& at) {
  SCOPED_TRACE(at);
  ASSERT_EQ(zcommtest::ToHex(EncodeNode(host)), zcommtest::ToHex(EncodeNode(client)));
  ASSERT_EQ(host.childCount, client.childCount);
  for (uint32_t i = 0; i < host.childCount; ++i) {
    ExpectSameTree(host.children[i], client.children[i], at + "/" + std::to_string(i + 1));
  }
}

bool HasKey(uint16_t type) { return type == 10 || type == 12 || type == 14 || type == 16; }

void ExpectSameImage(const ImageRecord& host, const ImageRecord& client) {
  EXPECT_EQ(client.type, host.type);
  EXPECT_EQ(client.width, host.width);
  EXPECT_EQ(client.height, host.height);
  EXPECT_EQ(client.bitsPerPixel, host.bitsPerPixel);
  EXPECT_EQ(client.flags, host.flags);
  const uint32_t pixels = host.data != nullptr ? host.dataSize : 0;
  ASSERT_EQ(client.dataSize, pixels);
  if (pixels != 0) {
    EXPECT_EQ(std::memcmp(client.data, host.data, pixels), 0);
  }
  if (HasKey(host.type)) {
    EXPECT_EQ(client.keyColor, host.keyColor);
  }
  // The extra data travels as far as it is used (a run-length alpha to its last row).
  EXPECT_LE(client.alphaSize, host.alphaSize);
  if (client.alphaSize != 0) {
    EXPECT_EQ(std::memcmp(client.alpha, host.alpha, client.alphaSize), 0);
  }
}

bool SameFont(const FontRecord& a, const FontRecord& b) {
  return std::memcmp(a.faceName, b.faceName, sizeof(a.faceName)) == 0 && a.size == b.size &&
         a.horizontalScale == b.horizontalScale && a.verticalScale == b.verticalScale &&
         a.weight == b.weight && a.styleFlags == b.styleFlags && a.attribute == b.attribute &&
         a.rightToLeft == b.rightToLeft && a.spacing == b.spacing;
}

bool SameBorder(const BorderStyle& a, const BorderStyle& b) {
  return a.enabled == b.enabled && a.light == b.light && a.dark == b.dark && a.frame == b.frame &&
         a.width == b.width;
}

std::u16string Text(const char16_t* s) { return s != nullptr ? std::u16string(s) : u"<null>"; }

// Every test leaves the tables released and uninstalled; pool 8 balanced (fixture).
class ClientTables : public zcommtest::Pool8Fixture {
 protected:
  void SetUp() override {
    Pool8Fixture::SetUp();
    ZPrcSetScreenRecord(&screen_);
  }
  void TearDown() override {
    ZPrcReleaseAllTables();
    EXPECT_EQ(ZPrcHeldBytes(), 0u);
    ZPrcSetScreenRecord(nullptr);
    ZPrcUninstallTables();
    PortLocaleResetForTesting();
    Pool8Fixture::TearDown();
  }

  static int32_t Convert(ZCommRecvGuiData& entry) { return entry.setFunc(&entry); }

  SystemConfigRecord screen_;
};

// ---- the demo project read back --------------------------------------------------

class DemoTables : public ClientTables {
 protected:
  void SetUp() override {
    ClientTables::SetUp();
    PortSetProjectTables(&ProjectCompiledTables());
    start_ = ShellStartRecord();
    project_ = ProjectMakeDataProject();
    list_ = KorListCreate();
    ASSERT_EQ(ZMakeDataMakeInitialData(&start_, project_, list_), 0);
    entries_ = EntriesOf(list_);
  }
  void TearDown() override {
    entries_.clear();
    if (list_ != nullptr) {
      EXPECT_EQ(ZMakeDataDeleteInitialData(list_), 0);
    }
    PortSetProjectTables(nullptr);
    ClientTables::TearDown();
  }

  void ConvertAll() {
    for (auto& [kind, entry] : entries_) {
      SCOPED_TRACE(kind);
      ASSERT_NE(entry.setFunc, nullptr);
      ASSERT_EQ(Convert(entry), 0);
    }
  }

  SystemConfigRecord start_;
  ZMakeDataProject project_;
  KorList* list_ = nullptr;
  std::map<uint16_t, ZCommRecvGuiData> entries_;
};

TEST_F(DemoTables, EveryKindReadsBackToTheHostsTables) {
  ASSERT_EQ(entries_.size(), 13u);
  ConvertAll();
  ProjectTables& host = ProjectCompiledTables();
  ProjectTables& client = ZPrcProjectTables();

  EXPECT_EQ(client.LocaleCount(), host.LocaleCount());
  EXPECT_EQ(client.StringCount(), host.StringCount());
  EXPECT_EQ(client.FontCount(), host.FontCount());
  EXPECT_EQ(client.ImageCount(), host.ImageCount());
  EXPECT_EQ(client.PaletteCount(), host.PaletteCount());
  EXPECT_EQ(client.LayerCount(), host.LayerCount());
  EXPECT_EQ(client.NumBmpCount(), host.NumBmpCount());
  EXPECT_EQ(client.BorderPartCount(1), host.BorderPartCount(1));
  EXPECT_EQ(client.ChangePaletteCount(), 0u);

  for (uint8_t locale = 0; locale < host.LocaleCount(); ++locale) {
    for (uint32_t id = 0; id < host.StringCount(); ++id) {
      const auto i = static_cast<uint16_t>(id);
      EXPECT_EQ(Text(client.String(locale, i)), Text(host.String(locale, i))) << "string " << id;
    }
    for (uint32_t id = 0; id < host.FontCount(); ++id) {
      const auto i = static_cast<uint16_t>(id);
      ASSERT_NE(client.Font(locale, i), nullptr);
      ASSERT_NE(host.Font(locale, i), nullptr);
      EXPECT_TRUE(SameFont(*client.Font(locale, i), *host.Font(locale, i))) << "font " << id;
    }
  }
  // A locale beyond the tables answers null rather than reading past them.
  EXPECT_EQ(client.String(host.LocaleCount(), 0), nullptr);
  EXPECT_EQ(client.Font(host.LocaleCount(), 0), nullptr);

  for (uint32_t id = 1; id <= host.ImageCount(); ++id) {
    SCOPED_TRACE("image " + std::to_string(id));
    ImageRef h = host.Image(static_cast<uint16_t>(id));
    ImageRef c = client.Image(static_cast<uint16_t>(id));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(*c, nullptr);
    ExpectSameImage(**h, **c);
  }
  for (uint32_t id = 1; id <= host.PaletteCount(); ++id) {
    const PaletteRecord* h = host.Palette(static_cast<uint16_t>(id));
    const PaletteRecord* c = client.Palette(static_cast<uint16_t>(id));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->count, h->count) << "palette " << id;
    if (h->count != 0) {
      EXPECT_EQ(std::memcmp(c->colours, h->colours, h->count * 4u), 0);
    }
  }
  for (int16_t k = 0; k < host.LayerCount(); ++k) {
    const auto index = static_cast<uint16_t>(k);
    EXPECT_EQ(std::memcmp(client.Layer(1, index)->word, host.Layer(1, index)->word,
                          sizeof(LayerConfig::word)),
              0)
        << "layer " << k;
  }
  for (uint16_t set = 1; set <= static_cast<uint16_t>(host.LayerCount()); ++set) {
    for (uint32_t part = 0; part < host.BorderPartCount(1); ++part) {
      const BorderStyle* h = host.Border(1, set, static_cast<uint16_t>(part));
      const BorderStyle* c = client.Border(1, set, static_cast<uint16_t>(part));
      ASSERT_NE(c, nullptr);
      BorderStyle none;
      EXPECT_TRUE(SameBorder(*c, h != nullptr ? *h : none)) << "set " << set << " part " << part;
    }
  }
  for (int16_t id = 1; id <= host.NumBmpCount(); ++id) {
    const auto i = static_cast<uint16_t>(id);
    ASSERT_NE(client.NumBmp(i), nullptr);
    for (int k = 0; k < NUM_BMP_PAIRS; ++k) {
      EXPECT_EQ(client.NumBmp(i)[k].character, host.NumBmp(i)[k].character);
      EXPECT_EQ(client.NumBmp(i)[k].imageId, host.NumBmp(i)[k].imageId);
    }
  }
  ASSERT_NE(ZPrcFillPatterns(), nullptr);
  ASSERT_NE(ZPrcLinePatterns(), nullptr);
  EXPECT_EQ(std::memcmp(ZPrcFillPatterns(), project_.fillPatterns, ZPRC_FILL_PATTERN_BYTES), 0);
  EXPECT_EQ(std::memcmp(ZPrcLinePatterns(), project_.linePatterns, ZPRC_LINE_PATTERN_BYTES), 0);

  uint16_t roots = 0;
  const ZCommPageNode* hostRoots = ProjectRootPages(&roots);
  ASSERT_EQ(ZPrcGetRootPageCount(), roots);
  for (uint16_t n = 1; n <= roots; ++n) {
    ExpectSameTree(hostRoots[n - 1], *ZPrcGetRootPage(n), "root " + std::to_string(n));
  }
  // The screen record: the start record's fields as its codec carries them.
  SystemConfigRecord start = start_;
  auto encode = [](SystemConfigRecord* r) {
    ZBinaryCursor m = ZBinaryMeasureCursor();
    EXPECT_EQ(ZBinaryObjectRecord(ZBINARY_MEASURE, 0, TYPE_GUI_SYSTEM, r, &m), 0);
    Bytes out(m.count);
    ZBinaryCursor w = ZBinaryWriteCursor(out.data(), out.size());
    EXPECT_EQ(ZBinaryObjectRecord(ZBINARY_WRITE, 0, TYPE_GUI_SYSTEM, r, &w), 0);
    return zcommtest::ToHex(out);
  };
  EXPECT_EQ(encode(&screen_), encode(&start));
}

TEST_F(DemoTables, TheEnginesAccessorsAnswerTheSameOnceInstalled) {
  ConvertAll();
  // What the engine's accessors answer over the host's tables, then over the client's.
  auto snapshot = [] {
    std::vector<std::string> out;
    for (uint8_t locale = 0; locale < LocaleDataCount(); ++locale) {
      if (PortSetLocale(locale) == 0) out.push_back("locale refused");
      for (uint32_t id = 0; id <= StringDataCount(); ++id) {
        const char16_t* s = StringDataGet(static_cast<uint16_t>(id));
        out.push_back(s != nullptr ? std::string(s, s + std::char_traits<char16_t>::length(s))
                                   : "null");
      }
      for (uint32_t id = 0; id <= FontDataCount(); ++id) {
        const FontRecord* f = FontDataGet(static_cast<uint16_t>(id));
        out.push_back(f != nullptr ? std::to_string(f->size) + "/" + std::to_string(f->weight)
                                   : "null");
      }
    }
    for (uint32_t id = 0; id <= ImageDataCount() + 1; ++id) {
      ImageRef r = ImageDataGet(static_cast<uint16_t>(id));
      out.push_back(r != nullptr && *r != nullptr ? std::to_string((*r)->dataSize) : "null");
    }
    for (uint32_t id = 0; id <= static_cast<uint32_t>(NumBmpDataCount()) + 1; ++id) {
      out.push_back(std::to_string(NumBmpLookup(static_cast<uint16_t>(id), '0')));
    }
    out.push_back(std::to_string(ChangePaletteDataGet(1) != nullptr));
    out.push_back(
        std::to_string(BorderDataGet(0, 0, 0) != nullptr ? BorderDataGet(0, 0, 0)->width : -1));
    return out;
  };
  testsupport::LogCapture quiet;
  const std::vector<std::string> host = snapshot();
  ZPrcInstallTables();
  EXPECT_EQ(&PortProjectTables(), &ZPrcProjectTables());
  EXPECT_EQ(snapshot(), host);
}

TEST_F(DemoTables, ReleaseRestoresHeapAndPool8AndRestartsRepeat) {
  // Sessions with data, none, data, data in one process.
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE(session);
    if (session != 1) {
      entries_ = EntriesOf(list_);
      ConvertAll();
      EXPECT_GT(ZPrcHeldBytes(), 0u);
      EXPECT_NE(ZPrcGetRootPageCount(), 0u);
    }
    ZPrcReleaseAllTables();
    EXPECT_EQ(ZPrcHeldBytes(), 0u);
    ProjectTables& t = ZPrcProjectTables();
    EXPECT_EQ(t.LocaleCount(), 1u);
    EXPECT_EQ(t.StringCount() + t.FontCount() + t.ImageCount() + t.PaletteCount(), 0u);
    EXPECT_EQ(t.LayerCount(), 0);
    EXPECT_EQ(t.NumBmpCount(), 0);
    EXPECT_EQ(t.BorderPartCount(1), 0u);
    EXPECT_EQ(ZPrcGetRootPageCount(), 0u);
    EXPECT_EQ(ZPrcFillPatterns(), nullptr);
    PoolStats now;
    ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &now));
    EXPECT_EQ(now.usedBlocks, 0u);
  }
}

// The receive queue's limit check reads the tables' byte count on an agent thread while
// the receive thread converts and releases tables, with no lock in common: the count
// must be safe to read meanwhile (ThreadSanitizer names the race otherwise) and never
// shows more than the whole tables hold.
TEST_F(DemoTables, HeldBytesAreReadSafelyWhileTablesAreConvertedAndReleased) {
  ConvertAll();
  const uint64_t whole = ZPrcHeldBytes();
  ZPrcReleaseAllTables();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> most{0};
  std::thread reader([&] {
    // Bounded: the converting side ends after its rounds in any case.
    for (int reads = 0; reads < 10000000 && !done.load(); ++reads) {
      const uint64_t now = ZPrcHeldBytes();
      if (now > most.load()) most.store(now);
    }
  });
  for (int round = 0; round < 20; ++round) {
    entries_ = EntriesOf(list_);
    ConvertAll();
    ZPrcReleaseAllTables();
  }
  done.store(true);
  reader.join();
  EXPECT_LE(most.load(), whole);
  EXPECT_EQ(ZPrcHeldBytes(), 0u);
}

TEST_F(DemoTables, AKindConvertedTwiceIsRefusedAndTheFirstTableStays) {
  ConvertAll();
  const uint64_t held = ZPrcHeldBytes();
  testsupport::LogCapture log;
  for (uint16_t kind :
       {ZCOMM_DATA_PAGE_STRUCT, ZCOMM_DATA_STRING, ZCOMM_DATA_IMAGE, ZCOMM_DATA_BORDER}) {
    SCOPED_TRACE(kind);
    ZCommRecvGuiData again = EntriesOf(list_)[kind];
    EXPECT_EQ(Convert(again), ZCOMM_ERR_FAILURE);
  }
  EXPECT_EQ(ZPrcHeldBytes(), held);
  EXPECT_EQ(ZPrcProjectTables().StringCount(), ProjectCompiledTables().StringCount());
}

// ---- refusals and edge cases -------------------------------------------------------

Bytes U16s(std::initializer_list<uint16_t> values) {
  Bytes out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A counted string: null flag 0, u32 length, the units.
Bytes WireString(const std::u16string& text) {
  Bytes out = {0, 0, 0, 0, static_cast<uint8_t>(text.size())};
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

TEST_F(ClientTables, StringIdsOutsideTheSumOrRepeatedAreRefusedAndNothingIsKept) {
  struct Row {
    const char* name;
    std::vector<uint16_t> ids;
    int32_t result;
  };
  const Row rows[] = {
      {"ids 1 and 2", {1, 2}, 0},
      {"id 0", {0, 1}, ZCOMM_ERR_FAILURE},
      {"above the sum", {1, 3}, ZCOMM_ERR_FAILURE},
      {"twice", {2, 2}, ZCOMM_ERR_FAILURE},
  };
  testsupport::LogCapture log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes data;
    for (uint16_t id : row.ids) data = Cat({data, U16s({id}), WireString(u"ab"), WireString(u"c")});
    ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_STRING, 1, 1, 2, 0, 2, data)});
    EXPECT_EQ(Convert(entry), row.result);
    ProjectTables& t = ZPrcProjectTables();
    if (row.result == 0) {
      EXPECT_EQ(t.StringCount(), 2u);
      EXPECT_EQ(Text(t.String(0, 0)), u"ab");
      EXPECT_EQ(Text(t.String(1, 1)), u"c");
      EXPECT_EQ(t.String(2, 0), nullptr);  // locale at the table's B
    } else {
      EXPECT_EQ(t.StringCount(), 0u);
      EXPECT_EQ(ZPrcHeldBytes(), 0u);
    }
    ZPrcReleaseStringData();
  }
}

TEST_F(ClientTables, APaletteOfNoColoursIsKeptEmpty) {
  const Bytes data = Cat({U16s({1, 0}), U16s({2, 2}), Bytes{0, 0x11, 0x22, 0x33, 0, 0, 0, 9}});
  ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_PALETTE, 1, 1, 2, 0, 0, data)});
  ASSERT_EQ(Convert(entry), 0);
  const PaletteRecord* empty = ZPrcProjectTables().Palette(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->colours, nullptr);
  const PaletteRecord* two = ZPrcProjectTables().Palette(2);
  ASSERT_EQ(two->count, 2u);
  EXPECT_EQ(two->colours[0], 0x112233u);
  EXPECT_EQ(two->colours[1], 9u);
  EXPECT_EQ(ZPrcProjectTables().Palette(3), nullptr);
}

TEST_F(ClientTables, LayersOfGroupOneOnlyAndNoMoreThanTheTableHolds) {
  struct Row {
    const char* name;
    uint16_t group;
    uint16_t records;
    int32_t result;
  };
  const Row rows[] = {
      {"group 1, 17 records", 1, 17, 0},
      {"group 2", 2, 1, ZCOMM_ERR_FAILURE},
      {"18 records", 1, 18, ZCOMM_ERR_FAILURE},
  };
  testsupport::LogCapture log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes data = U16s({row.group, row.records});
    for (uint16_t k = 0; k < row.records; ++k) {
      LayerConfig layer;
      layer.word[0] = k + 1u;
      Bytes one(49);
      ZBinaryCursor w = ZBinaryWriteCursor(one.data(), one.size());
      ASSERT_EQ(ZBinaryLayerRecord(ZBINARY_WRITE, &layer, &w), 0);
      data = Cat({data, one});
    }
    ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_LAYER, 1, 1, 1, 0, 0, data)});
    EXPECT_EQ(Convert(entry), row.result);
    ProjectTables& t = ZPrcProjectTables();
    EXPECT_EQ(t.LayerCount(), row.result == 0 ? row.records : 0);
    if (row.result == 0) {
      EXPECT_EQ(LayerConfigSurfaceId(*t.Layer(1, 16)), 17u);
    }
    ZPrcReleaseLayerData();
  }
}

TEST_F(ClientTables, FillPatternsReplaceAllThirtyEightAndTheSizeWordIsIgnored) {
  for (uint8_t fill : {uint8_t{0x5A}, uint8_t{0xC3}}) {
    Bytes data = Cat({U16s({7}), Bytes(ZPRC_FILL_PATTERN_BYTES, fill), Bytes(20, 0)});
    ZCommRecvGuiData entry =
        ClientEntry({ClientPacket(ZCOMM_DATA_FILL_PATTERN, 1, 1, 1, 0, 0, data)});
    ASSERT_EQ(Convert(entry), 0);
    EXPECT_EQ(Bytes(ZPrcFillPatterns(), ZPrcFillPatterns() + ZPRC_FILL_PATTERN_BYTES),
              Bytes(ZPRC_FILL_PATTERN_BYTES, fill));
  }
  // A non-zero byte in the tail is damage, and the patterns stay.
  testsupport::LogCapture log;
  Bytes bad = Cat({U16s({0}), Bytes(ZPRC_FILL_PATTERN_BYTES, 1), Bytes{0, 0, 1}});
  ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_FILL_PATTERN, 1, 1, 1, 0, 0, bad)});
  EXPECT_EQ(Convert(entry), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(ZPrcFillPatterns()[0], 0xC3);
}

// ---- page tree -------------------------------------------------------------------------

Bytes NodeBytes(uint16_t type, uint16_t id, uint32_t children) {
  ObjectRecordHeader* record = nullptr;
  EXPECT_EQ(ZBinaryNewObjectRecord(type, 0x100, &record), 0);
  record->id = id;
  ZCommPageNode node;
  node.record = record;
  node.pageKind = 0x100;
  node.childCount = children;
  Bytes out = EncodeNode(node);
  ZBinaryFreeObjectRecord(record);
  return out;
}

TEST_F(ClientTables, AnUnknownNodeTypeBecomesABlankPartAndTheNextNodeStillReads) {
  // An unknown type with five bytes of record: read as a header-only BlankPart record.
  const Bytes unknown = Cat({U16s({0x100, 0xE123}), Bytes{0, 0, 0, 5, 1, 2, 3, 4, 5},
                             Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0}});
  const Bytes data = Cat({NodeBytes(0x8001, 1, 2), unknown, NodeBytes(0x8001, 7, 0)});
  ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_PAGE_STRUCT, 1, 1, 3, 0, 1, data)});
  ASSERT_EQ(Convert(entry), 0);
  const ZCommPageNode* root = ZPrcGetRootPage(1);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->childCount, 2u);
  ASSERT_NE(root->children[0].record, nullptr);
  EXPECT_EQ(root->children[0].record->type, 0x8001u);
  EXPECT_EQ(root->children[0].recordType, 0xE123u);
  ASSERT_NE(root->children[1].record, nullptr);
  EXPECT_EQ(root->children[1].record->id, 7u);
}

TEST_F(ClientTables, APageTreeWithARootOutsideItsCountIsRefused) {
  testsupport::LogCapture log;
  // A = B: root 1 of a tree of one root.
  ZCommRecvGuiData entry =
      ClientEntry({ClientPacket(ZCOMM_DATA_PAGE_STRUCT, 1, 1, 1, 1, 1, NodeBytes(0x8001, 1, 0))});
  EXPECT_EQ(Convert(entry), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(ZPrcGetRootPageCount(), 0u);
}

// ---- images ------------------------------------------------------------------------

Bytes Header(uint16_t type, uint16_t bpp, uint32_t pixels) {
  ImageRecord image;
  image.type = type;
  image.width = 1;
  image.height = 1;
  image.bitsPerPixel = bpp;
  image.dataSize = pixels;
  Bytes data(pixels, 1);
  image.data = data.data();
  ZBinaryCursor m = ZBinaryMeasureCursor();
  EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &image, nullptr, &m), 0);
  Bytes out(m.count);
  ZBinaryCursor w = ZBinaryWriteCursor(out.data(), out.size());
  EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_WRITE, &image, nullptr, &w), 0);
  return out;
}

// An image kind: per image {id, pixel size}, the header and its chunks of 10240 bytes.
std::vector<ZCommRecvPacket> ImagePackets(uint16_t kind, uint16_t b,
                                          std::vector<std::pair<uint16_t, uint32_t>> images) {
  std::vector<ZCommRecvPacket> out;
  for (auto [id, pixels] : images) {
    out.push_back(ClientPacket(kind, 0, 0, 1, id, b, Header(1, 16, pixels)));
    for (uint32_t at = 0; at < pixels; at += ZCOMM_IMAGE_CHUNK_SIZE) {
      const uint32_t n = std::min(ZCOMM_IMAGE_CHUNK_SIZE, pixels - at);
      out.push_back(ClientPacket(kind, 0, 0, 1, id, b, Bytes(n, static_cast<uint8_t>(id))));
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].header.total = static_cast<uint32_t>(out.size());
    out[i].header.sendOrder = static_cast<uint32_t>(i + 1);
  }
  return out;
}

TEST_F(ClientTables, ImagesFillFromTheirChunksAndEachIsOneBlock) {
  ZCommRecvGuiData entry = ClientEntry(ImagePackets(ZCOMM_DATA_IMAGE, 2, {{1, 20481}, {2, 0}}));
  ASSERT_EQ(Convert(entry), 0);
  ImageRef one = ZPrcProjectTables().Image(1);
  ASSERT_NE(*one, nullptr);
  EXPECT_EQ((*one)->dataSize, 20481u);
  EXPECT_EQ((*one)->data, reinterpret_cast<const uint8_t*>(*one) + sizeof(ImageRecord));
  EXPECT_EQ((*one)->data[20480], 1);
  ImageRef two = ZPrcProjectTables().Image(2);
  ASSERT_NE(*two, nullptr);
  EXPECT_EQ((*two)->data, nullptr);
}

TEST_F(ClientTables, ImageKindRefusals) {
  struct Row {
    const char* name;
    std::vector<ZCommRecvPacket> packets;
    int32_t result;
  };
  std::vector<ZCommRecvPacket> bppZero = ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 0}});
  bppZero[0].data = Header(1, 0, 0);
  std::vector<ZCommRecvPacket> chunkFirst = ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 4}});
  for (ZCommRecvPacket& p : chunkFirst) p.header.a = 0;  // every packet a chunk of nothing
  std::vector<ZCommRecvPacket> pastEnd = ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 4}});
  pastEnd.push_back(pastEnd.back());
  std::vector<ZCommRecvPacket> unfilled = ImagePackets(ZCOMM_DATA_IMAGE, 2, {{1, 10241}, {2, 4}});
  unfilled.erase(unfilled.begin() + 2);  // image 1's second chunk
  std::vector<ZCommRecvPacket> shortChunk = ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 10241}});
  shortChunk[1].data.resize(100);
  const Row rows[] = {
      {"bits per pixel 0", bppZero, ZCOMM_ERR_UNKNOWN_TYPE},
      {"chunk before a header", chunkFirst, ZCOMM_ERR_FAILURE},
      {"chunk past the end", pastEnd, ZCOMM_ERR_FAILURE},
      {"unfilled at the next header", unfilled, ZCOMM_ERR_FAILURE},
      {"a chunk not 10240 bytes", shortChunk, ZCOMM_ERR_FAILURE},
      {"id above B", ImagePackets(ZCOMM_DATA_IMAGE, 1, {{2, 4}}), ZCOMM_ERR_FAILURE},
      {"id repeated", ImagePackets(ZCOMM_DATA_IMAGE, 2, {{1, 4}, {2, 4}, {1, 4}}),
       ZCOMM_ERR_FAILURE},
  };
  testsupport::LogCapture log;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZCommRecvGuiData entry = ClientEntry(row.packets);
    EXPECT_EQ(Convert(entry), row.result);
    EXPECT_EQ(ZPrcProjectTables().ImageCount(), 0u);
    EXPECT_EQ(ZPrcHeldBytes(), 0u);
  }
  // Unfilled at the kind's end.
  std::vector<ZCommRecvPacket> atEnd = ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 10241}});
  atEnd.pop_back();
  ZCommRecvGuiData entry = ClientEntry(atEnd);
  EXPECT_EQ(Convert(entry), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(ZPrcHeldBytes(), 0u);
}

// A header alone may declare up to 64 MiB of pixels: no block of the declared size is taken
// until the entry's packets carry every chunk of it, so an image declared and not sent
// costs nothing. Both image kinds; a dynamic table exists already.
TEST_F(ClientTables, AnImageTakesNoMemoryUntilItsEntryCarriesItWhole) {
  const uint32_t big = 64u * 1024 * 1024;
  const auto header = [](uint32_t pixels) {
    return Cat({U16s({1, 1, 1, 16, 0}),
                U16s({static_cast<uint16_t>(pixels >> 16), static_cast<uint16_t>(pixels)})});
  };
  struct Row {
    const char* name;
    uint32_t pixels;               // declared by the header of image 1
    std::vector<uint32_t> chunks;  // the chunk lengths that follow it
    bool nextHeader;               // image 2's header (of 3 bytes) after them
    int32_t result;
  };
  const Row rows[] = {
      {"the largest image, one chunk sent", big, {ZCOMM_IMAGE_CHUNK_SIZE}, false, -1},
      {"the largest image, nothing sent", big, {}, true, -1},
      {"the last chunk missing", 20481, {10240, 10240}, false, -1},
      {"the next header before the last chunk", 20481, {10240, 10240}, true, -1},
      {"the last chunk too long", 20481, {10240, 10240, 2}, false, -1},
      {"a chunk too short", 20481, {10240, 10239, 1}, false, -1},
      {"whole", 20481, {10240, 10240, 1}, true, 0},
  };
  ZPrcInstallTables();
  testsupport::LogCapture log;
  for (uint16_t kind : {ZCOMM_DATA_IMAGE, ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (kind == ZCOMM_DATA_IMAGE ? ", images" : ", dynamic"));
      testsupport::ZMemRecording heap;
      if (kind != ZCOMM_DATA_IMAGE) {
        ZCommRecvGuiData all = ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 2, {{2, 3}}));
        ASSERT_EQ(ZUpObjSetDynamicImageData(&all), 0);
      }
      std::vector<ZCommRecvPacket> packets = {
          ClientPacket(kind, 0, 0, 1, 1, 2, header(row.pixels))};
      for (uint32_t n : row.chunks) {
        packets.push_back(ClientPacket(kind, 0, 0, 1, 1, 2, Bytes(n, 7)));
      }
      if (row.nextHeader) {
        for (ZCommRecvPacket& p : ImagePackets(kind, 2, {{2, 3}})) packets.push_back(p);
      }
      heap.ResetCount();
      ZCommRecvGuiData entry = ClientEntry(packets);
      EXPECT_EQ(Convert(entry), row.result);
      if (row.result == 0) {
        EXPECT_EQ(heap.largest(), sizeof(ImageRecord) + row.pixels);
      } else {
        EXPECT_LT(heap.largest(), row.pixels);
        if (kind == ZCOMM_DATA_IMAGE) {
          EXPECT_EQ(ZPrcProjectTables().ImageCount(), 0u);
        } else {
          EXPECT_EQ(DynamicImageGet(1), nullptr);
        }
      }
      ZPrcReleaseAllTables();
      EXPECT_TRUE(heap.live().empty());
      EXPECT_EQ(ZPrcHeldBytes(), 0u);
    }
  }
}

// ---- dynamic images ------------------------------------------------------------------

TEST_F(ClientTables, DynamicImagesReachThePortsFunctionsAndAnEmptyHeaderEmptiesItsEntry) {
  ZPrcInstallTables();
  // No table before the first dynamic packet.
  EXPECT_EQ(DynamicImageCount(), 0u);
  EXPECT_EQ(DynamicImageGet(5), nullptr);
  ImageRecord own;
  ImageRecord* ownPtr = &own;
  EXPECT_EQ(DynamicImageRegister(&ownPtr), 0u);

  ZCommRecvGuiData all =
      ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 100, {{5, 10240}, {6, 3}}));
  ASSERT_EQ(ZUpObjSetDynamicImageData(&all), 0);
  EXPECT_EQ(DynamicImageCount(), 100u);
  ASSERT_NE(DynamicImageGet(5), nullptr);
  EXPECT_EQ((*DynamicImageGet(5))->dataSize, 10240u);
  // The images count against the cap of what the tables hold.
  EXPECT_GE(ZPrcHeldBytes(), 2 * sizeof(ImageRecord) + 10240u + 3u);
  EXPECT_EQ(DynamicImageIsChanged(5), 1u);

  // Entry 5 with an all-zero type-1 header: its image is freed, the entry left empty.
  ZCommRecvGuiData empty = ClientEntry({ClientPacket(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, 1, 5,
                                                     100, Cat({U16s({1}), Bytes(12, 0)}))});
  ASSERT_EQ(ZUpObjSetDynamicImageData(&empty), 0);
  EXPECT_EQ(DynamicImageGet(5), nullptr);
  EXPECT_NE(DynamicImageGet(6), nullptr);

  // A part takes entry 6 out of the table: it owns the record from then on.
  ImageRecord* taken = *DynamicImageGet(6);
  DynamicImageRemove(6);
  EXPECT_EQ(DynamicImageGet(6), nullptr);
  ZMemFree(taken);

  testsupport::LogCapture log;
  // Another B, or an entry outside 1..B: refused, the table as it was.
  ZCommRecvGuiData otherB =
      ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 50, {{1, 3}}));
  EXPECT_EQ(ZUpObjSetDynamicImageData(&otherB), ZCOMM_ERR_FAILURE);
  ZCommRecvGuiData outside =
      ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 100, {{101, 3}}));
  EXPECT_EQ(ZUpObjSetDynamicImageData(&outside), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(DynamicImageCount(), 100u);
  // An image cut short never reaches its entry.
  std::vector<ZCommRecvPacket> cut =
      ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 100, {{7, 10241}});
  cut.pop_back();
  ZCommRecvGuiData cutEntry = ClientEntry(cut);
  EXPECT_EQ(ZUpObjSetDynamicImageData(&cutEntry), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(DynamicImageGet(7), nullptr);
  // Not a dynamic kind.
  ZCommRecvGuiData images = ClientEntry(ImagePackets(ZCOMM_DATA_IMAGE, 1, {{1, 3}}));
  EXPECT_EQ(ZUpObjSetDynamicImageData(&images), ZCOMM_ERR_UNKNOWN_TYPE);
}

TEST_F(ClientTables, AllDynamicImagesTakeTheGuiMutexChangedOnesRunInsideTheCallers) {
  KorMutex* mutex = KorMutexCreate();
  ASSERT_NE(mutex, nullptr);
  ZPrcSetGuiResourceMutex(mutex);
  ZCommRecvGuiData all = ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 100, {{1, 3}}));
  ASSERT_EQ(ZUpObjSetDynamicImageData(&all), 0);
  EXPECT_FALSE(KorMutexUnlock(mutex)) << "0x100E left the mutex locked";
  // The object-state apply holds it around 0x100F: the reader must not take it again.
  ASSERT_TRUE(KorMutexLock(mutex));
  ZCommRecvGuiData changed =
      ClientEntry(ImagePackets(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 100, {{2, 3}}));
  EXPECT_EQ(ZUpObjSetDynamicImageData(&changed), 0);
  EXPECT_TRUE(KorMutexUnlock(mutex));
  EXPECT_NE(ZPrcDynamicImageTable().entries[2].record, nullptr);
  ZPrcSetGuiResourceMutex(nullptr);
  KorMutexDestroy(mutex);
}

// ---- received images checked once -------------------------------------------------------

// A drawing context beside the client's run-time tables.
class ReceivedImages : public testsupport::GfxFixture {
 protected:
  void SetUp() override {
    GfxFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ZPrcInstallTables();
  }
  void TearDown() override {
    ZPrcReleaseAllTables();
    ZPrcUninstallTables();
    GfxFixture::TearDown();
  }

  // 4 x 2 RGB565 pixels, run-length with a 16-bit row table: a row of 0x001F, a row of
  // 0x07E0. Damaged: the last row runs on past the data.
  static Bytes Pixels(bool damaged) {
    Bytes b = {0x04, 0x00, 0x08, 0x00, 0x84, 0x1F, 0x00, 0x00, 0x84, 0xE0, 0x07, 0x00};
    if (damaged) b.back() = 0x05;
    return b;
  }

  // The kind with one image a pair {id, damaged}: its header and its one chunk.
  static ZCommRecvGuiData Kind(uint16_t kind, uint16_t b,
                               std::vector<std::pair<uint16_t, bool>> images) {
    std::vector<ZCommRecvPacket> packets;
    for (auto [id, damaged] : images) {
      Bytes pixels = Pixels(damaged);
      ImageRecord image;
      image.type = 1;
      image.width = 4;
      image.height = 2;
      image.bitsPerPixel = 16;
      image.flags = IMAGE_FLAG_ROW_TABLE_16;
      image.dataSize = static_cast<uint32_t>(pixels.size());
      image.data = pixels.data();
      ZBinaryCursor m = ZBinaryMeasureCursor();
      EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &image, nullptr, &m), 0);
      Bytes header(m.count);
      ZBinaryCursor w = ZBinaryWriteCursor(header.data(), header.size());
      EXPECT_EQ(ZMakeDataBinaryImageHeader(ZBINARY_WRITE, &image, nullptr, &w), 0);
      packets.push_back(ClientPacket(kind, 0, 0, 1, id, b, header));
      packets.push_back(ClientPacket(kind, 0, 0, 1, id, b, pixels));
    }
    for (size_t i = 0; i < packets.size(); ++i) {
      packets[i].header.total = static_cast<uint32_t>(packets.size());
      packets[i].header.sendOrder = static_cast<uint32_t>(i + 1);
    }
    return ClientEntry(packets);
  }

  // Draws the image at (0, 0) over a layer of 0x1234: whether it was drawn.
  bool Drawn(ImageRef image) {
    Fill(Layer(0), 0x1234);
    DrawImage(dc_, image, 0, 0, 0, 0, 0);
    const bool whole = Pixel(Layer(0), 3, 0) == 0x001F && Pixel(Layer(0), 3, 1) == 0x07E0;
    EXPECT_TRUE(whole || (Pixel(Layer(0), 0, 0) == 0x1234 && Pixel(Layer(0), 0, 1) == 0x1234))
        << "drawn in part";
    return whole;
  }
};

// Each record is checked once, as it is received whole; its draws walk it no more. A
// damaged one is refused there and never drawn, also when it replaces a good one.
TEST_F(ReceivedImages, EachRecordIsCheckedOnceWhenReceivedAndADamagedOneIsNeverDrawn) {
  struct Row {
    const char* name;
    uint16_t kind;
    std::function<ImageRef(uint16_t)> get;
  };
  const Row rows[] = {
      {"initial images", ZCOMM_DATA_IMAGE,
       [](uint16_t id) { return ZPrcProjectTables().Image(id); }},
      {"dynamic images", ZCOMM_DATA_DYNAMIC_IMAGE_ALL,
       [](uint16_t n) { return DynamicImageGet(n); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.Clear();
    const uint64_t walks = ImageCheckWalksForTesting();
    ZCommRecvGuiData entry = Kind(row.kind, 2, {{1, false}, {2, true}});
    ASSERT_EQ(entry.setFunc(&entry), 0);
    EXPECT_EQ(ImageCheckWalksForTesting(), walks + 2) << "each checked as it arrived";
    EXPECT_EQ(log_.CountContaining("ImageCheckRecord"), 1u) << "the damaged one refused";
    for (int draw = 0; draw < 3; ++draw) {
      EXPECT_TRUE(Drawn(row.get(1))) << draw;
      EXPECT_FALSE(Drawn(row.get(2))) << draw;
    }
    EXPECT_EQ(ImageCheckWalksForTesting(), walks + 2) << "not walked again when drawn";
  }
  // A change cycle replaces entry 1 with a damaged record: refused as it arrives.
  ZCommRecvGuiData changed = Kind(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 2, {{1, true}});
  log_.Clear();
  ASSERT_EQ(ZUpObjSetDynamicImageData(&changed), 0);
  EXPECT_EQ(log_.CountContaining("ImageCheckRecord"), 1u);
  EXPECT_FALSE(Drawn(DynamicImageGet(1)));
}

// ---- change palette, locale, screen, configuration ----------------------------------------

TEST_F(ClientTables, TheChangePaletteHoldsWhatItsCodecReadAndReleaseClearsTheCount) {
  const Bytes data = Cat(
      {Bytes{0, 0, 0, 2}, Bytes{0, 0, 0, 1}, U16s({2}), Bytes{7, 8}, Bytes{0, 0, 0, 2}, U16s({0})});
  ZCommRecvGuiData entry =
      ClientEntry({ClientPacket(ZCOMM_DATA_CHANGE_PALETTE, 1, 1, 1, 0, 0, data)});
  ZPrcInstallTables();
  ASSERT_EQ(Convert(entry), 0);
  EXPECT_EQ(ChangePaletteDataCount(), 2u);
  const ChangePaletteRecord* first = ChangePaletteDataGet(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->count, 2u);
  EXPECT_EQ(first->bytes[1], 8u);
  EXPECT_NE(ChangePaletteDataGet(2), nullptr);
  EXPECT_EQ(ChangePaletteDataGet(3), nullptr);
  ZPrcReleaseAllTables();
  EXPECT_EQ(ChangePaletteDataCount(), 0u);
  EXPECT_EQ(ChangePaletteDataGet(1), nullptr);
}

TEST_F(ClientTables, TheLocaleCountBoundsPortSetLocale) {
  ZPrcInstallTables();
  ZCommRecvGuiData entry =
      ClientEntry({ClientPacket(ZCOMM_DATA_LOCALE, 1, 1, 1, 0, 0, Cat({Bytes{2}, Bytes(20, 0)}))});
  ASSERT_EQ(Convert(entry), 0);
  testsupport::LogCapture log;
  EXPECT_EQ(PortSetLocale(1), 1u);
  EXPECT_EQ(PortSetLocale(2), 0u);
  ZCommRecvGuiData zero = ClientEntry({ClientPacket(ZCOMM_DATA_LOCALE, 1, 1, 1, 0, 0, Bytes{0})});
  EXPECT_EQ(Convert(zero), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(LocaleDataCount(), 2u);
}

TEST_F(ClientTables, TheScreenRecordIsReadAsideAndNeedsATarget) {
  SystemConfigRecord start = ShellStartRecord();
  ZBinaryCursor m = ZBinaryMeasureCursor();
  ASSERT_EQ(ZBinaryObjectRecord(ZBINARY_MEASURE, 0, TYPE_GUI_SYSTEM, &start, &m), 0);
  Bytes data(m.count + 20);
  ZBinaryCursor w = ZBinaryWriteCursor(data.data(), m.count);
  ASSERT_EQ(ZBinaryObjectRecord(ZBINARY_WRITE, 0, TYPE_GUI_SYSTEM, &start, &w), 0);
  ZCommRecvGuiData entry = ClientEntry({ClientPacket(ZCOMM_DATA_SCREEN, 1, 1, 1, 0, 0, data)});
  ASSERT_EQ(Convert(entry), 0);
  EXPECT_EQ(screen_.tickPeriod, start.tickPeriod);
  EXPECT_EQ(screen_.layerCount, start.layerCount);

  testsupport::LogCapture log;
  screen_.tickPeriod = 1234;
  Bytes cut(data.begin(), data.begin() + 30);
  ZCommRecvGuiData damaged = ClientEntry({ClientPacket(ZCOMM_DATA_SCREEN, 1, 1, 1, 0, 0, cut)});
  EXPECT_EQ(Convert(damaged), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(screen_.tickPeriod, 1234u);
  ZPrcSetScreenRecord(nullptr);
  EXPECT_EQ(Convert(entry), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZPrcBinaryToImageData(nullptr), ZCOMM_ERR_ARGUMENT);
  ZCommRecvGuiData other = ClientEntry({ClientPacket(0x1010, 1, 1, 1, 0, 0, Bytes{})});
  EXPECT_EQ(ZPrcBinaryToImageData(&other), ZCOMM_ERR_UNKNOWN_TYPE);
}

TEST(ClientGenConf, ARefusedRecordLeavesThePreviousValuesAndAnEmptyNameIsKept) {
  auto record = [](uint8_t names, uint32_t length) {
    Bytes out = Cat({Bytes{0, 0, 3, 0x20}, Bytes{0, 0, 1, 0xE0}, Bytes{names}});
    for (uint8_t i = 0; i < names; ++i) {
      out = Cat({out, Bytes{0, 0, 0, static_cast<uint8_t>(length)}, Bytes(length, 'A')});
    }
    return Cat({out, Bytes{0, 1}});
  };
  ZCommGenConfData conf;
  Bytes good = record(2, 0);
  ZBinaryCursor cursor = ZBinaryReadCursor(good.data(), good.size());
  ASSERT_EQ(ZPrcBinaryToGenConfData(&cursor, &conf), 0);
  EXPECT_EQ(conf.width, 800u);
  EXPECT_EQ(conf.nameCount, 2u);
  EXPECT_STREQ(conf.names[1], "");
  EXPECT_EQ(conf.secondFlag, 1u);

  testsupport::LogCapture log;
  for (const Bytes& bad : {record(17, 1), record(1, 17)}) {
    ZCommGenConfData before = conf;
    ZBinaryCursor c = ZBinaryReadCursor(bad.data(), bad.size());
    EXPECT_NE(ZPrcBinaryToGenConfData(&c, &conf), 0);
    EXPECT_EQ(conf.nameCount, before.nameCount);
    EXPECT_EQ(conf.width, before.width);
  }
  ZBinaryCursor c = ZBinaryReadCursor(good.data(), good.size());
  EXPECT_EQ(ZPrcBinaryToGenConfData(&c, nullptr), ZCOMM_ERR_NO_MEMORY);
}

}  // namespace

namespace {

// The fuzz targets' seeds: each taken or refused as meant, and the check passes on all.
TEST(ClientReadSeeds, EachSeedIsTakenAsMeantAndLeavesNothingBehind) {
  using testsupport::ClientReader;
  const std::pair<const char*, ClientReader> targets[] = {
      {"zcomm_read_screen_fuzz", ClientReader::kScreen},
      {"zcomm_read_page_tree_fuzz", ClientReader::kPageTree},
      {"zcomm_read_tables_fuzz", ClientReader::kTables},
      {"zcomm_read_dynamic_images_fuzz", ClientReader::kDynamicImages},
      {"zcomm_read_genconf_fuzz", ClientReader::kGenConf},
  };
  testsupport::LogCapture quiet;
  for (const auto& [target, reader] : targets) {
    const std::vector<testsupport::FuzzSeed> seeds = testsupport::ClientReadSeeds(target);
    EXPECT_GE(seeds.size(), 10u) << target;
    for (const testsupport::FuzzSeed& seed : seeds) {
      SCOPED_TRACE(std::string(target) + "/" + seed.name);
      int32_t result = 1;
      EXPECT_EQ(testsupport::ClientReadCheck(reader, seed.bytes.data(), seed.bytes.size(), &result),
                "");
      EXPECT_EQ(result == 0, seed.accepted) << "result " << result;
    }
  }
}

}  // namespace
