/*
 * Builds the seed corpora for the five client-reader fuzz targets. The demo project's initial data
 * is generated once, split into packets and grouped by kind. Each target's seeds are either those
 * demo packets, trimmed or altered copies of them, or hand-built records written with big-endian
 * helpers. Every seed is serialised with ClientEntryBytes in the layout ClientEntryParse reads
 * back, apart from the configuration seeds, which are raw records. Each seed carries a flag, set
 * false on the variants built to be refused. ClientReadSeeds picks a target's seeds by the names
 * ClientReadSeedTargets lists.
 */
#include "tests/support/client_read_seeds.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "engine/objects/gui_system.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/server/zmakedata.h"
#include "tests/support/client_read_check.h"
#include "tests/support/gui_data_identity.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<ZCommRecvPacket>;

// The demo project's initial packets by kind, made once.
const std::map<uint16_t, Packets>& Demo() {
  // A function-local static: the generation runs on the first call only, and later calls reuse the
  // map.
  static const std::map<uint16_t, Packets> packets = [] {
    std::map<uint16_t, Packets> out;
    GuiDataUsePool8();
    // Project tables are installed only while the data is made and removed afterwards, so no later
    // reader sees them.
    PortSetProjectTables(&ProjectCompiledTables());
    const SystemConfigRecord start = ShellStartRecord();
    KorList* list = KorListCreate();
    // When generation fails the map stays empty, every DemoKind lookup returns no packets, and
    // seeds built on demo data are left out or empty.
    if (ZMakeDataMakeInitialData(&start, ProjectMakeDataProject(), list) == 0) {
      for (int32_t i = 0; i < KorListCount(list); ++i) {
        const auto* block = static_cast<const ZCommBinaryBlock*>(KorListGet(list, i));
        ZCommRecvPacket p;
        ZCommReadPacketHeader(block->header, ZCOMM_HEADER_SIZE, &p.header, nullptr);
        p.data.assign(block->data, block->data + block->dataLength);
        // Packets of one kind keep the order in which they were generated.
        out[p.header.kind].push_back(std::move(p));
      }
    }
    // The list is deleted on success and on failure alike.
    ZMakeDataDeleteInitialData(list);
    PortSetProjectTables(nullptr);
    return out;
  }();
  return packets;
}

Packets DemoKind(uint16_t kind) {
  const auto it = Demo().find(kind);
  // An unknown kind gives an empty list rather than inserting into the shared map.
  return it != Demo().end() ? it->second : Packets{};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian, like the packet fields: U16(0x0102) gives 01 02 and U32(5) gives 00 00 00 05.
Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// Numbers the packets 1..n of n.
Packets Numbered(Packets packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    // Every packet gets the same total: three packets become 1 of 3, 2 of 3 and 3 of 3.
    packets[i].header.total = static_cast<uint32_t>(packets.size());
    packets[i].header.sendOrder = static_cast<uint32_t>(i + 1);
  }
  return packets;
}

FuzzSeed Seed(const std::string& name, const Packets& packets, bool accepted = true) {
  return {name, ClientEntryBytes(packets), accepted};
}

// ---- screen --------------------------------------------------------------------------

std::vector<FuzzSeed> ScreenSeeds() {
  const Packets demo = DemoKind(ZCOMM_DATA_SCREEN);
  if (demo.empty()) return {};
  const ZCommRecvPacket& p = demo[0];
  auto with = [&](Bytes data) {
    ZCommRecvPacket q = p;
    q.data = std::move(data);
    return Packets{q};
  };
  // The last 20 bytes count as the tail; with 120 bytes of data, record is 100, so no-tail keeps
  // 100 bytes and cut-record keeps 99.
  const auto record = static_cast<std::ptrdiff_t>(p.data.size()) - 20;
  Bytes dirty = p.data;
  // Only the final byte is set to 1 to make the dirty tail.
  dirty.back() = 1;
  ZCommRecvPacket other = p;
  // Demo screen data under another kind, so the screen reader is given a kind it should not take.
  other.header.kind = ZCOMM_DATA_LOCALE;
  return {
      Seed("screen-demo", demo),
      Seed("screen-no-tail", with(Bytes(p.data.begin(), p.data.begin() + record))),
      Seed("screen-long-tail", with(Cat({p.data, Bytes(100, 0)}))),
      Seed("screen-cut-10", with(Bytes(p.data.begin(), p.data.begin() + 10)), false),
      Seed("screen-cut-record", with(Bytes(p.data.begin(), p.data.begin() + record - 1)), false),
      Seed("screen-dirty-tail", with(dirty), false),
      Seed("screen-no-data", with({}), false),
      Seed("screen-two-packets", Numbered({p, p})),
      Seed("screen-other-kind", {other}, false),
      Seed("screen-header-only", with(Bytes(p.data.begin(), p.data.begin() + 18)), false),
  };
}

// ---- page tree ---------------------------------------------------------------------------

Bytes NodeBytes(uint16_t type, uint16_t id, uint32_t children) {
  ObjectRecordHeader* record = nullptr;
  if (ZBinaryNewObjectRecord(type, 0x100, &record) != 0 || record == nullptr) return {};
  record->id = id;
  ZCommPageNode node;
  node.record = record;
  node.pageKind = 0x100;
  node.childCount = children;
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  // A measure pass sizes the buffer exactly before the write pass fills it.
  ZBinaryPageNode(ZBINARY_MEASURE, &node, ZBinaryObjectRecordHooks(), &measure);
  Bytes out(measure.count);
  ZBinaryCursor write = ZBinaryWriteCursor(out.data(), out.size());
  ZBinaryPageNode(ZBINARY_WRITE, &node, ZBinaryObjectRecordHooks(), &write);
  // The record is freed after both passes; failure to create one gives no bytes.
  ZBinaryFreeObjectRecord(record);
  return out;
}

ZCommRecvPacket TreePacket(uint16_t count, uint16_t a, uint16_t b, Bytes data) {
  return ClientPacket(ZCOMM_DATA_PAGE_STRUCT, 1, 1, count, a, b, std::move(data));
}

std::vector<FuzzSeed> PageTreeSeeds() {
  const Packets demo = DemoKind(ZCOMM_DATA_PAGE_STRUCT);
  std::vector<FuzzSeed> seeds = {Seed("tree-demo", demo)};
  // The first roots alone, as a tree of that many roots.
  for (uint16_t roots = 1; roots < 3; ++roots) {
    Packets first;
    for (const ZCommRecvPacket& p : demo) {
      if (p.header.a < roots) first.push_back(p);
    }
    for (ZCommRecvPacket& p : first) p.header.b = roots;
    seeds.push_back(Seed("tree-demo-roots-" + std::to_string(roots), Numbered(first)));
  }
  const Bytes unknown =
      Cat({U16(0x100), U16(0xE123), U32(5), Bytes{1, 2, 3, 4, 5}, U32(0), U32(0)});
  seeds.push_back(Seed(
      "tree-unknown-type",
      {TreePacket(3, 0, 1, Cat({NodeBytes(0x8001, 1, 2), unknown, NodeBytes(0x8001, 7, 0)}))}));
  seeds.push_back(
      Seed("tree-nested", {TreePacket(4, 0, 1,
                                      Cat({NodeBytes(0x8001, 1, 1), NodeBytes(0x8001, 2, 1),
                                           NodeBytes(0x8001, 3, 1), NodeBytes(0x8001, 4, 0)}))}));
  seeds.push_back(
      Seed("tree-root-a-equals-b", {TreePacket(1, 1, 1, NodeBytes(0x8001, 1, 0))}, false));
  // The header claims two nodes but the data holds one.
  seeds.push_back(Seed("tree-count-unlike", {TreePacket(2, 0, 1, NodeBytes(0x8001, 1, 0))}, false));
  seeds.push_back(Seed("tree-trailing-bytes",
                       {TreePacket(1, 0, 1, Cat({NodeBytes(0x8001, 1, 0), Bytes{0, 0}}))}, false));
  seeds.push_back(
      Seed("tree-children-missing", {TreePacket(1, 0, 1, NodeBytes(0x8001, 1, 3))}, false));
  // The root's single child is in the second packet, so the tree must be joined across packets 1
  // and 2.
  Packets split = Numbered(
      {TreePacket(1, 0, 1, NodeBytes(0x8001, 1, 1)), TreePacket(1, 0, 1, NodeBytes(0x8001, 2, 0))});
  seeds.push_back(Seed("tree-root-across-packets", split));
  return seeds;
}

// ---- initial tables ------------------------------------------------------------------------

std::vector<FuzzSeed> TablesSeeds() {
  std::vector<FuzzSeed> seeds;
  const std::pair<uint16_t, const char*> kinds[] = {
      {ZCOMM_DATA_LOCALE, "locale"},
      {ZCOMM_DATA_STRING, "strings"},
      {ZCOMM_DATA_FONT, "fonts"},
      {ZCOMM_DATA_PALETTE, "palettes"},
      {ZCOMM_DATA_LAYER, "layers"},
      {ZCOMM_DATA_BORDER, "borders"},
      {ZCOMM_DATA_FILL_PATTERN, "fill"},
      {ZCOMM_DATA_LINE_PATTERN, "line"},
      {ZCOMM_DATA_NUM_BMP, "number-bitmaps"},
      {ZCOMM_DATA_CHANGE_PALETTE, "change-palette"},
  };
  for (const auto& [kind, name] : kinds)
    seeds.push_back(Seed(std::string("demo-") + name, DemoKind(kind)));
  // The first images, whole, up to some 30 KB of data; B stays the project's count.
  Packets images;
  size_t bytes = 0;
  for (const ZCommRecvPacket& p : DemoKind(ZCOMM_DATA_IMAGE)) {
    // A new image starts when A changes. The byte limit is only checked there, so the last image
    // is always taken whole: a packet that continues the current image is kept even past 30000
    // bytes.
    const bool header = images.empty() || p.header.a != images.back().header.a;
    if (header && bytes > 30000) break;
    images.push_back(p);
    bytes += p.data.size();
  }
  seeds.push_back(Seed("demo-images-first", Numbered(images)));
  // Two change-palette entries, the second without bytes.
  seeds.push_back(Seed("change-palette-two",
                       {ClientPacket(ZCOMM_DATA_CHANGE_PALETTE, 1, 1, 1, 0, 0,
                                     Cat({U32(2), U32(1), U16(2), Bytes{7, 8}, U32(2), U16(0)}))}));
  const Bytes string = Cat({Bytes{0}, U32(1), U16('a')});
  seeds.push_back(
      Seed("strings-repeated-id",
           {ClientPacket(ZCOMM_DATA_STRING, 1, 1, 2, 0, 1, Cat({U16(1), string, U16(1), string}))},
           false));
  seeds.push_back(Seed("palette-no-colours",
                       {ClientPacket(ZCOMM_DATA_PALETTE, 1, 1, 1, 0, 0, Cat({U16(1), U16(0)}))}));
  seeds.push_back(Seed("layers-group-2",
                       {ClientPacket(ZCOMM_DATA_LAYER, 1, 1, 1, 0, 0, Cat({U16(2), U16(0)}))},
                       false));
  return seeds;
}

// ---- dynamic images --------------------------------------------------------------------------

Bytes ImageHeader(uint16_t type, uint16_t width, uint16_t height, uint32_t pixels, uint32_t extra,
                  uint16_t bpp = 16) {
  // Pixel bytes are all 1 and extra bytes all 2, so the header's data pointers are not null.
  Bytes pixelData(pixels, 1);
  Bytes extraData(extra, 2);
  ImageRecord image;
  image.type = type;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bpp;
  image.dataSize = pixels;
  image.data = pixels != 0 ? pixelData.data() : nullptr;
  image.alpha = extra != 0 ? extraData.data() : nullptr;
  image.alphaSize = extra;
  image.keyColor = 0x123456;
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  // Measure, then write into an exact buffer; when measuring fails, no bytes are returned.
  if (ZMakeDataBinaryImageHeader(ZBINARY_MEASURE, &image, nullptr, &measure) != 0) return {};
  Bytes out(measure.count);
  ZBinaryCursor write = ZBinaryWriteCursor(out.data(), out.size());
  ZMakeDataBinaryImageHeader(ZBINARY_WRITE, &image, nullptr, &write);
  return out;
}

// One image's packets: the header, then its pixel and extra chunks.
Packets DynamicImage(uint16_t kind, uint16_t entry, Bytes header, uint32_t pixels, uint32_t extra) {
  Packets out = {
      ClientPacket(kind, 0, 0, 1, entry, ZCOMM_DYNAMIC_IMAGE_CAPACITY, std::move(header))};
  for (uint32_t size : {pixels, extra}) {
    for (uint32_t at = 0; at < size; at += ZCOMM_IMAGE_CHUNK_SIZE) {
      // Chunks are at most ZCOMM_IMAGE_CHUNK_SIZE bytes, so only the last chunk of a size may be
      // shorter. Every chunk byte is the entry number.
      const uint32_t n = std::min(ZCOMM_IMAGE_CHUNK_SIZE, size - at);
      out.push_back(ClientPacket(kind, 0, 0, 1, entry, ZCOMM_DYNAMIC_IMAGE_CAPACITY,
                                 Bytes(n, static_cast<uint8_t>(entry))));
    }
  }
  return out;
}

Packets Join(std::initializer_list<Packets> parts) {
  Packets out;
  for (const Packets& p : parts) out.insert(out.end(), p.begin(), p.end());
  // Numbered over the joined list, so send orders run across all images rather than restarting per
  // image.
  return Numbered(out);
}

std::vector<FuzzSeed> DynamicSeeds() {
  constexpr uint16_t kAll = ZCOMM_DATA_DYNAMIC_IMAGE_ALL;
  constexpr uint16_t kUpdate = ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE;
  // An image header with no size, depth or data; allEmpty sends one for each entry 1 through
  // capacity.
  const Bytes empty = ImageHeader(1, 0, 0, 0, 0, 0);
  Packets allEmpty;
  for (uint16_t n = 1; n <= ZCOMM_DYNAMIC_IMAGE_CAPACITY; ++n) {
    allEmpty.push_back(ClientPacket(kAll, 0, 0, 1, n, ZCOMM_DYNAMIC_IMAGE_CAPACITY, empty));
  }
  Packets twoChunks = DynamicImage(kUpdate, 3, ImageHeader(3, 100, 52, 10241, 0), 10241, 0);
  Packets pastEnd = DynamicImage(kUpdate, 4, ImageHeader(3, 2, 2, 8, 0), 8, 0);
  // A repeated last chunk gives more data than the header declares.
  pastEnd.push_back(pastEnd.back());
  Packets unfilled = twoChunks;
  // Drops the final chunk, so the image is never filled.
  unfilled.pop_back();
  Packets shortChunk = twoChunks;
  // Shortens the first data chunk to 10 bytes.
  shortChunk[1].data.resize(10);
  Packets entryZero = DynamicImage(kUpdate, 0, ImageHeader(3, 2, 2, 8, 0), 8, 0);
  Packets otherB = DynamicImage(kUpdate, 1, ImageHeader(3, 2, 2, 8, 0), 8, 0);
  // B is set to 0 on every packet, where DynamicImage gave the capacity.
  for (ZCommRecvPacket& p : otherB) p.header.b = 0;
  return {
      Seed("dynamic-all-empty", Numbered(allEmpty)),
      Seed("dynamic-two-chunks", Join({twoChunks})),
      Seed("dynamic-alpha-type-9",
           Join({DynamicImage(kUpdate, 5, ImageHeader(9, 4, 2, 16, 8), 16, 8)})),
      Seed("dynamic-key-type-10",
           Join({DynamicImage(kUpdate, 6, ImageHeader(10, 2, 2, 8, 0), 8, 0)})),
      Seed("dynamic-empties-then-image",
           Join({{ClientPacket(kUpdate, 0, 0, 1, 5, ZCOMM_DYNAMIC_IMAGE_CAPACITY, empty)},
                 DynamicImage(kUpdate, 7, ImageHeader(3, 2, 2, 8, 0), 8, 0)})),
      Seed("dynamic-chunk-past-end", Join({pastEnd}), false),
      Seed("dynamic-unfilled", Join({unfilled}), false),
      Seed("dynamic-short-chunk", Join({shortChunk}), false),
      Seed("dynamic-entry-zero", Join({entryZero}), false),
      Seed("dynamic-count-zero", Join({otherB}), false),
  };
}

// ---- general configuration ---------------------------------------------------------------------

std::vector<FuzzSeed> GenConfSeeds() {
  std::vector<FuzzSeed> seeds;
  KorBinary binary;
  Bytes buffer(ZCOMM_GENCONFDATA_SIZE, 0);
  binary.pBuffer = buffer.data();
  binary.size = ZCOMM_GENCONFDATA_SIZE;
  // The host's own record, added only when making it succeeds.
  if (ZMakeDataMakeGenConfData(&binary) == 0) seeds.push_back({"genconf-host", buffer});
  auto record = [](uint8_t names, uint32_t length, uint8_t flags) {
    // Width 800 and height 480, a name-count byte, then each name as a u32 length and that many
    // letters from 'A', then two flag bytes.
    Bytes out = Cat({U32(800), U32(480), Bytes{names}});
    for (uint8_t i = 0; i < names; ++i) out = Cat({out, U32(length), Bytes(length, 'A' + i % 26)});
    return Cat({out, Bytes{flags, flags}});
  };
  seeds.push_back({"genconf-no-names", record(0, 0, 0)});
  seeds.push_back({"genconf-sixteen-names", record(16, 16, 1)});
  seeds.push_back({"genconf-seventeen-names", record(17, 1, 1), false});
  // One name of 17 letters, built to be refused.
  seeds.push_back({"genconf-long-name", record(1, 17, 1), false});
  seeds.push_back({"genconf-empty-name", record(2, 0, 1)});
  Bytes cut = record(3, 6, 1);
  // Cutting 5 bytes removes both flag bytes and the last three letters of the final name.
  cut.resize(cut.size() - 5);
  seeds.push_back({"genconf-cut", cut, false});
  seeds.push_back({"genconf-flags", record(1, 6, 0xFF)});
  // One name whose length claims 0xFFFFFFFF bytes, with nothing following.
  seeds.push_back({"genconf-huge-length", Cat({U32(1), U32(1), Bytes{1}, U32(0xFFFFFFFF)}), false});
  seeds.push_back({"genconf-empty", {}, false});
  return seeds;
}

}  // namespace

std::vector<std::string> ClientReadSeedTargets() {
  // These names must match the ones ClientReadSeeds dispatches on.
  return {"zcomm_read_screen_fuzz", "zcomm_read_page_tree_fuzz", "zcomm_read_tables_fuzz",
          "zcomm_read_dynamic_images_fuzz", "zcomm_read_genconf_fuzz"};
}

std::vector<FuzzSeed> ClientReadSeeds(const std::string& target) {
  if (target == "zcomm_read_screen_fuzz") return ScreenSeeds();
  if (target == "zcomm_read_page_tree_fuzz") return PageTreeSeeds();
  if (target == "zcomm_read_tables_fuzz") return TablesSeeds();
  if (target == "zcomm_read_dynamic_images_fuzz") return DynamicSeeds();
  if (target == "zcomm_read_genconf_fuzz") return GenConfSeeds();
  // An unknown target gets no seeds.
  return {};
}

}  // namespace testsupport
