// Object elements and packets, the page tree across its packets, batches, and the
// stream checker over whole sessions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/zmem.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/format/zupobj.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;

// ---- object elements and packets ---------------------------------------------

// An element of a new record of the type, its path ending in (type, id).
struct ElementSpec {
  uint16_t type = TYPE_BLANK_PART;
  uint8_t flag = 0;
  uint16_t id = 5;
  std::vector<ZCommPathPair> path;  // empty: (0x0101, 0) then (type, id)
};

// Fixture that builds object elements with fresh records and keeps each one in made_ so TearDown
// can release them all; copies of an element pushed into other vectors share its record and are
// not released a second time.
class ObjectPackets : public zcommtest::Pool8Fixture {
 protected:
  void TearDown() override {
    for (ZCommObjectElement& e : made_) ZCommReleaseObjectElement(&e);
    zcommtest::Pool8Fixture::TearDown();
  }

  // The returned reference points into made_ and stays valid only until the next Make, which may
  // grow the vector, so callers use it at once or copy the element.
  ZCommObjectElement& Make(const ElementSpec& spec) {
    made_.emplace_back();
    ZCommObjectElement& e = made_.back();
    e.type = spec.type;
    e.flag = spec.flag;
    // The id is set after the record is made, so a spec whose id differs from its last path pair
    // yields the mismatch the skip cases need.
    e.record = ZUpObjNewRecord(spec.type, spec.flag);
    EXPECT_NE(e.record, nullptr);
    if (e.record != nullptr) e.record->id = spec.id;
    std::vector<ZCommPathPair> path = spec.path;
    // With no path given, the element sits under the GUI system pair with its own type and id, the
    // shape that reads back as placed.
    if (path.empty()) path = {{TYPE_GUI_SYSTEM, 0}, {spec.type, spec.id}};
    e.pathLength = static_cast<uint8_t>(path.size());
    std::copy(path.begin(), path.end(), e.path);
    return e;
  }

  // Encodes one element through the codec's measure-then-write path, so its size is what a packet
  // holds for it.
  Bytes Element(ZCommObjectElement& e) {
    return zcommtest::Encode(
        [&](int32_t m, ZBinaryCursor* c) { return ZBinaryObjectElement(m, &e, c); });
  }

  // The buffer is sized from the measure and the write is given exactly that many bytes, so any
  // tail the packet carries comes from the measure.
  Bytes Packet(std::vector<ZCommObjectElement>& elements, const ZCommPacketBase& base = {}) {
    uint32_t size = 0;
    const auto count = static_cast<uint16_t>(elements.size());
    EXPECT_EQ(ZCommMeasureObjectPacket(base, elements.data(), count, &size), 0);
    Bytes out(size);
    EXPECT_EQ(ZCommWriteObjectPacket(base, elements.data(), count, out.data(), size), 0);
    return out;
  }

  struct Seen {
    std::vector<int32_t> results;
    std::vector<uint16_t> types;
  };

  // Reads from a copy so edits to the caller's bytes never alias the reader's input; empty input
  // is passed as a null pointer with size zero.
  int32_t Read(const Bytes& data, uint16_t count, Seen* seen, uint32_t* unplaced = nullptr) {
    Bytes copy = data;
    ZCommPacketBase base;
    return ZCommReadObjectPacket(
        copy.empty() ? nullptr : copy.data(), copy.size(), count, &base,
        [](const ZCommObjectElement& e, int32_t result, void* context) {
          auto* s = static_cast<Seen*>(context);
          s->results.push_back(result);
          s->types.push_back(e.type);
          // A placed element comes with a record unless its type is at or above 0xE000; an element
          // that answers nonzero must come without one.
          EXPECT_EQ(result == 0, e.record != nullptr || e.type >= 0xE000);
          // Returning 0 lets the reader go on to the next element.
          return 0;
        },
        seen, unplaced);
  }

  std::vector<ZCommObjectElement> made_;
};

TEST_F(ObjectPackets, ElementIsPathTypeFlagThenObjectData) {
  ZCommObjectElement& e = Make({});
  const Bytes bytes = Element(e);
  ASSERT_EQ(bytes.size(), 1u + 8u + 2u + 1u + 36u + 34u);
  // The first 14 bytes cover the path length byte, two four-byte path pairs, the two-byte type,
  // the flag byte and the first two bytes of the object data.
  EXPECT_EQ(zcommtest::ToHex(Bytes(bytes.begin(), bytes.begin() + 14)),
            "02"
            "01010000"
            "80010005"
            "8001"
            "00"
            "8001");
  // Read back: a record of the element's class, written again to the same bytes.
  ZCommObjectElement back;
  // Decoding into an empty element makes the codec create the record from the element's type.
  ASSERT_EQ(
      zcommtest::Decode(
          [&](int32_t m, ZBinaryCursor* c) { return ZBinaryObjectElement(m, &back, c); }, bytes),
      0);
  ASSERT_NE(back.record, nullptr);
  EXPECT_EQ(back.record->type, TYPE_BLANK_PART);
  EXPECT_EQ(back.record->pool, ZUPOBJ_POOL);
  // Writing the decoded element again and comparing hex shows the element survives the round trip
  // unchanged.
  EXPECT_EQ(zcommtest::ToHex(Element(back)), zcommtest::ToHex(bytes));
  // back is not in made_, so it is released here by hand.
  ZCommReleaseObjectElement(&back);
}

// Each element that cannot be placed answers -4 after being read whole; the next
// element is read as usual and the packet stands.
TEST_F(ObjectPackets, ElementsThatCannotBePlacedAreSkipped) {
  struct Case {
    const char* name;
    ElementSpec spec;
    std::function<void(Bytes&)> edit;  // on the element's bytes
  };
  // Each case spoils one element, through its spec or by editing its bytes; a placeable element
  // with id 9 follows to show reading goes on after it.
  const std::vector<Case> cases = {
      {"empty path",
       {TYPE_BLANK_PART, 0, 5, {}},
       [](Bytes& b) {
         // Bytes 1 to 8 are the two path pairs; removing them and zeroing the length byte leaves a
         // complete element with an empty path.
         b.erase(b.begin() + 1, b.begin() + 9);
         b[0] = 0;
       }},
      {"first pair 0x0102", {TYPE_BLANK_PART, 0, 5, {{0x0102, 0}, {TYPE_BLANK_PART, 5}}}, nullptr},
      {"last pair id unlike the block's",
       {TYPE_BLANK_PART, 0, 5, {{TYPE_GUI_SYSTEM, 0}, {TYPE_BLANK_PART, 6}}},
       nullptr},
      {"last pair type unlike the element's",
       {TYPE_BLANK_PART, 0, 5, {{TYPE_GUI_SYSTEM, 0}, {0x8002, 5}}},
       nullptr},
      {"block type unlike the element's", {}, [](Bytes& b) { b[13] = 0x02; }},
      {"flag 2", {TYPE_BLANK_PART, 2, 5, {}}, nullptr},
      {"flag 1 on a button", {TYPE_BUTTON_PART, 1, 5, {}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The element is built from a spec that already disagrees, or edited after encoding.
    Bytes bad = Element(Make(c.spec));
    if (c.edit) c.edit(bad);
    const Bytes good = Element(Make({TYPE_BLANK_PART, 0, 9, {}}));
    // A hand-written packet base padded with zeros to 27 bytes, ahead of the two elements; the
    // read is told to expect 2.
    Bytes data = zcommtest::Hex("00 0000 0000 000A");
    data.resize(27, 0);
    data.insert(data.end(), bad.begin(), bad.end());
    data.insert(data.end(), good.begin(), good.end());
    Seen seen;
    uint32_t unplaced = 0;
    // The packet as a whole succeeds; only the first element answers ZCOMM_ERR_ARGUMENT, and
    // unplaced counts it once.
    EXPECT_EQ(Read(data, 2, &seen, &unplaced), 0);
    EXPECT_EQ(seen.results, (std::vector<int32_t>{ZCOMM_ERR_ARGUMENT, 0}));
    EXPECT_EQ(unplaced, 1u);
  }
}

TEST_F(ObjectPackets, DataIsElementsPlus27EachSoZeroTailFollows) {
  std::vector<ZCommObjectElement> none;
  // A packet without elements is the base alone.
  EXPECT_EQ(Packet(none).size(), ZCOMM_PACKET_BASE_SIZE);

  std::vector<ZCommObjectElement> three;
  uint64_t sum = 0;
  // Ids 1, 2 and 3 each match their default path pair, so all three are placeable.
  for (uint16_t id : {uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
    three.push_back(Make({TYPE_BLANK_PART, 0, id, {}}));
    sum += Element(three.back()).size();
  }
  const Bytes data = Packet(three);
  // The measure reserves one base per element on top of the packet's own base: with three elements
  // the size is sum + 81, of which 27 + sum are used and the last 54 bytes are zero.
  ASSERT_EQ(data.size(), sum + 3 * ZCOMM_PACKET_BASE_SIZE);
  const size_t used = ZCOMM_PACKET_BASE_SIZE + sum;
  EXPECT_EQ(Bytes(data.begin() + static_cast<long>(used), data.end()), Bytes(54, 0));

  // Any zero tail reads, a non-zero tail byte does not.
  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> tails = {
      {"as written", [](Bytes&) {}},
      {"no tail", [&](Bytes& b) { b.resize(used); }},
      {"longer tail", [](Bytes& b) { b.resize(b.size() + 5, 0); }},
  };
  // The reader accepts the tail trimmed away, as written or lengthened, as long as every tail byte
  // is zero.
  for (const auto& [name, edit] : tails) {
    SCOPED_TRACE(name);
    Bytes copy = data;
    edit(copy);
    Seen seen;
    EXPECT_EQ(Read(copy, 3, &seen), 0);
    EXPECT_EQ(seen.results, (std::vector<int32_t>{0, 0, 0}));
  }
  Bytes dirty = data;
  // One nonzero byte in the tail fails the whole packet, not just one element.
  dirty.back() = 1;
  Seen seen;
  EXPECT_EQ(Read(dirty, 3, &seen), ZCOMM_ERR_FAILURE);
}

TEST_F(ObjectPackets, AMakingStartsAtSendOrder1AndCountsOn) {
  std::vector<ZCommObjectElement> one{Make({})};
  // first holds one element and second none, so an accepted sequence delivers exactly one element.
  const Bytes first = Packet(one);
  std::vector<ZCommObjectElement> none;
  const Bytes second = Packet(none);
  // Each view reuses packets already written and varies only its header fields, so each case tests
  // the sequence rules alone.
  auto view = [](uint16_t kind, uint32_t total, uint32_t order, uint16_t count, const Bytes& b) {
    ZCommObjectPacketView v;
    v.header.kind = kind;
    v.header.total = total;
    v.header.sendOrder = order;
    v.header.count = count;
    v.data = b.data();
    v.size = static_cast<uint32_t>(b.size());
    return v;
  };
  struct Case {
    const char* name;
    std::vector<ZCommObjectPacketView> packets;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"1, 2", {view(0x2001, 2, 1, 1, first), view(0x2001, 2, 2, 0, second)}, 0},
      {"first 2", {view(0x2001, 2, 2, 1, first)}, ZCOMM_ERR_ARGUMENT},
      {"1, 3", {view(0x2000, 3, 1, 1, first), view(0x2000, 3, 3, 0, second)}, ZCOMM_ERR_ARGUMENT},
      {"kinds mixed",
       {view(0x2000, 2, 1, 1, first), view(0x2001, 2, 2, 0, second)},
       ZCOMM_ERR_ARGUMENT},
      {"total changes",
       {view(0x2001, 2, 1, 1, first), view(0x2001, 3, 2, 0, second)},
       ZCOMM_ERR_ARGUMENT},
      {"past its total",
       {view(0x2001, 1, 1, 1, first), view(0x2001, 1, 2, 0, second)},
       ZCOMM_ERR_ARGUMENT},
      {"another kind", {view(0x1003, 1, 1, 1, first)}, ZCOMM_ERR_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int elements = 0;
    EXPECT_EQ(ZCommReadObjectPackets(
                  c.packets.data(), static_cast<uint32_t>(c.packets.size()),
                  [](const ZCommObjectElement&, int32_t, void* context) {
                    ++*static_cast<int*>(context);
                    return 0;
                  },
                  &elements),
              c.result);
    // A refused sequence delivers no element, even where its first packet was valid on its own, so
    // the headers are checked before any element is handed out.
    EXPECT_EQ(elements, c.result == 0 ? 1 : 0);
  }
}

TEST_F(ObjectPackets, ACutElementFailsThePacketAtEveryOffset) {
  std::vector<ZCommObjectElement> one{Make({})};
  const Bytes data = Packet(one);
  // Every cut from the end of the base to one byte short of the whole must fail with
  // ZCOMM_ERR_FAILURE.
  for (size_t cut = ZCOMM_PACKET_BASE_SIZE; cut < data.size(); ++cut) {
    Seen seen;
    EXPECT_EQ(Read(Bytes(data.begin(), data.begin() + static_cast<long>(cut)), 1, &seen),
              ZCOMM_ERR_FAILURE)
        << cut;
    // No callback fires for a cut element: an element is read whole before it is handed on.
    EXPECT_TRUE(seen.results.empty());
  }
}

// ---- page tree -----------------------------------------------------------------

// Records for the tree: a header with payload bytes, as many as the type's low 12
// bits, each the record's id.
int32_t TestCodec(int32_t mode, uint16_t, uint16_t type, void* record, ZBinaryCursor* cursor) {
  auto* header = static_cast<ObjectRecordHeader*>(record);
  // The payload length is the type's low 12 bits: type 0x6003 gives 3 bytes, 0x6000 | 3000 gives
  // 3000.
  const uint32_t n = type & 0x0FFF;
  // Measuring only adds to the count and touches neither the position nor the record.
  if (mode == ZBINARY_MEASURE) {
    cursor->count += n;
    return 0;
  }
  // Read and write both need n bytes left before they use the position.
  if (ZBinaryCheckLeft(mode, cursor, n, "TestCodec") != 0) return ZCOMM_ERR_FAILURE;
  for (uint32_t i = 0; i < n; ++i) {
    if (mode == ZBINARY_READ) {
      // Every payload byte carries the id, so the read id is the last byte's value, in 0..255.
      header->id = cursor->position[i];
    } else {
      cursor->position[i] = static_cast<uint8_t>(header->id);
    }
  }
  // The position moves past the payload once, after the loop, in both modes.
  cursor->position += n;
  return 0;
}
int32_t TestCreate(uint16_t type, uint16_t, ObjectRecordHeader** record) {
  // Allocated through ZMemAlloc so TestRelease can give it back with ZMemFree; only the type is
  // set here, and TestCodec fills in the id.
  auto* made = new (ZMemAlloc(sizeof(ObjectRecordHeader))) ObjectRecordHeader{};
  made->type = type;
  *record = made;
  return 0;
}
void TestRelease(ObjectRecordHeader* record) { ZMemFree(record); }
// The writer, the reader and the freer take this same set of hooks; a tree the reader built must
// be freed with it.
const ZBinaryRecordHooks kHooks{TestCodec, TestCreate, TestRelease};

// Owns every node and record a test builds, so the pointers held in ZCommPageNode stay valid for
// the whole test.
struct PageTreeTest : zcommtest::Pool8Fixture {
  // Nodes live here; a node's children are consecutive.
  std::vector<std::vector<ZCommPageNode>> storage;
  // One inner vector per record: when the outer vector grows it moves the inner vectors, whose
  // buffers stay put, so node.record stays valid; storage keeps children valid the same way.
  std::vector<std::vector<ObjectRecordHeader>> records;

  // A node with payload of the given size and the given children.
  ZCommPageNode Node(uint16_t payload, std::vector<ZCommPageNode> children = {}) {
    records.emplace_back(1);
    // The payload size goes in the low 12 bits, where TestCodec reads it.
    records.back()[0].type = static_cast<uint16_t>(0x6000 | payload);
    // The id is kept to one byte because TestCodec writes it one byte per payload byte; a larger
    // id would not survive the round trip.
    records.back()[0].id = static_cast<uint16_t>(records.size() & 0xFF);
    ZCommPageNode node;
    node.pageKind = 0x101;
    node.record = &records.back()[0];
    storage.push_back(std::move(children));
    node.childCount = static_cast<uint32_t>(storage.back().size());
    // A leaf gets a null children pointer rather than a pointer into an empty vector.
    node.children = node.childCount != 0 ? storage.back().data() : nullptr;
    return node;
  }

  struct Written {
    std::vector<ZCommCommonHeaderT> headers;
    std::vector<Bytes> data;
  };
  // Collects every packet the writer emits, header and bytes, in emission order.
  int32_t Write(const std::vector<ZCommPageNode>& roots, Written* out) {
    return ZCommWritePageTree(
        roots.data(), static_cast<uint16_t>(roots.size()), kHooks,
        [](const ZCommCommonHeaderT& h, const uint8_t* data, uint32_t size, void* context) {
          auto* w = static_cast<Written*>(context);
          w->headers.push_back(h);
          w->data.emplace_back(data, data + size);
          return 0;
        },
        out);
  }
  // The views point into w.data, so w must outlive the returned vector.
  static std::vector<ZCommPagePacket> Packets(const Written& w) {
    std::vector<ZCommPagePacket> packets;
    for (size_t i = 0; i < w.headers.size(); ++i) {
      packets.push_back({w.headers[i], w.data[i].data(), static_cast<uint32_t>(w.data[i].size())});
    }
    return packets;
  }
  // A chain of depth nodes.
  ZCommPageNode Chain(uint32_t depth) {
    // Each step makes the previous node the only child of a new one, so depth nodes form a single
    // chain that many levels deep.
    ZCommPageNode node = Node(1);
    for (uint32_t i = 1; i < depth; ++i) node = Node(1, {node});
    return node;
  }
};

TEST_F(PageTreeTest, PacketsCloseOneNodeAfterCrossing2048AndAtEachRoot) {
  // Root 0: 17 + 700 x 5 children: after the root and three children 2168 > 2048.
  // Root 1: a node of 3000 bytes then a small one: one node each.
  // Root 2: alone.
  std::vector<ZCommPageNode> roots = {
      Node(1, {Node(700), Node(700), Node(700), Node(700), Node(700)}),
      Node(1, {Node(3000), Node(1)}),
      Node(1),
  };
  Written w;
  ASSERT_EQ(Write(roots, &w), 0);
  struct Want {
    uint16_t count, root;
  };
  // A packet closes after the node that crosses 2048 bytes and at each new root: root 0 gives four
  // nodes then two, root 1's 3000-byte child crosses on its own so two nodes then one, and root 2
  // stands alone.
  const std::vector<Want> want = {{4, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}};
  ASSERT_EQ(w.headers.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.headers[i].kind, ZCOMM_DATA_PAGE_STRUCT);
    EXPECT_EQ(w.headers[i].total, want.size());
    EXPECT_EQ(w.headers[i].sendOrder, i + 1);
    EXPECT_EQ(w.headers[i].count, want[i].count);
    EXPECT_EQ(w.headers[i].a, want[i].root);
    // b holds the number of roots, 3 here, in every packet of the making, while a names the
    // packet's root.
    EXPECT_EQ(w.headers[i].b, 3);
  }
  // Each child takes 16 bytes on top of its 700 payload bytes, and the root takes 17.
  EXPECT_EQ(w.data[0].size(), 17u + 3 * 716u);

  // Read back and written again: the same packets.
  const auto packets = Packets(w);
  ZCommPageNode* back = nullptr;
  uint16_t count = 0;
  // The reader rebuilds the whole forest from all five packets and hands it back through back and
  // count.
  ASSERT_EQ(ZCommReadPageTree(packets.data(), static_cast<uint32_t>(packets.size()), kHooks, &back,
                              &count),
            0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(back[0].childCount, 5u);
  // TestCreate took the type from the stream, so the 3000-byte child came back with its type.
  EXPECT_EQ(back[1].children[0].record->type, 0x6000 | 3000);
  Written again;
  // Writing the read tree again gives byte-identical packets.
  ASSERT_EQ(Write(std::vector<ZCommPageNode>(back, back + count), &again), 0);
  EXPECT_EQ(again.data, w.data);
  // The read tree belongs to the caller and is freed with the same hooks.
  ZCommFreePageTree(back, count, kHooks);
}

TEST_F(PageTreeTest, Depth64IsTakenAnd65Refused) {
  for (uint32_t depth : {64u, 65u}) {
    SCOPED_TRACE(depth);
    std::vector<ZCommPageNode> roots{Chain(depth)};
    Written w;
    // The writer takes a chain 64 levels deep and refuses one level more.
    EXPECT_EQ(Write(roots, &w), depth == 64 ? 0 : ZCOMM_ERR_FAILURE);
  }
  // A reader given 65 levels (written as 64 under a 65th root by hand) refuses them.
  std::vector<ZCommPageNode> roots{Chain(64)};
  Written w;
  ASSERT_EQ(Write(roots, &w), 0);
  ASSERT_EQ(w.headers.size(), 1u);
  // Bytes for one more node, written by hand and put in front of the 64-node chain, so the packet
  // holds a 65-level tree.
  Bytes top = zcommtest::Hex("0101 6001 00000001 AA 00000000 00000001");
  w.data[0].insert(w.data[0].begin(), top.begin(), top.end());
  // The header count is raised to match the extra node, so the refusal comes from the depth and
  // not from a count mismatch.
  w.headers[0].count = 65;
  const auto packets = Packets(w);
  ZCommPageNode* back = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(ZCommReadPageTree(packets.data(), 1, kHooks, &back, &count), ZCOMM_ERR_FAILURE);
  // A refused read leaves the output null, so there is nothing to free.
  EXPECT_EQ(back, nullptr);
}

TEST_F(PageTreeTest, DamagedMakingsAreRefusedWhole) {
  // Root 0 splits over two packets because its 3000-byte child crosses the limit, and root 1 takes
  // the third.
  std::vector<ZCommPageNode> roots = {Node(1, {Node(3000), Node(1)}), Node(1)};
  Written w;
  ASSERT_EQ(Write(roots, &w), 0);
  ASSERT_EQ(w.headers.size(), 3u);
  const std::vector<std::pair<const char*, std::function<void(Written&)>>> cases = {
      {"child count beyond the data",
       [](Written& x) {
         x.data[2][15] = 0xFF;
         x.data[2][12] = 0x7F;
       }},
      {"sendOrder gap", [](Written& x) { x.headers[1].sendOrder = 3; }},
      {"B changes", [](Written& x) { x.headers[2].b = 3; }},
      {"roots out of order", [](Written& x) { x.headers[2].a = 0; }},
      {"node count unlike the header's", [](Written& x) { x.headers[0].count = 3; }},
      {"root continued by another root", [](Written& x) { x.headers[1].a = 1; }},
      {"bytes after a root", [](Written& x) { x.data[2].push_back(0); }},
      {"a packet missing",
       [](Written& x) {
         x.headers.pop_back();
         x.data.pop_back();
         // The totals are lowered to match, so the sequence is whole and the refusal comes from
         // the missing root alone.
         for (auto& h : x.headers) h.total = 2;
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    // Each case edits a fresh copy of the sound making.
    Written copy = w;
    edit(copy);
    const auto packets = Packets(copy);
    ZCommPageNode* back = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(ZCommReadPageTree(packets.data(), static_cast<uint32_t>(packets.size()), kHooks,
                                &back, &count),
              ZCOMM_ERR_FAILURE);
    // Every damaged making is refused whole: nothing is returned, not even the roots read before
    // the damage.
    EXPECT_EQ(back, nullptr);
  }
}

// ---- batches ---------------------------------------------------------------------

Bytes HeaderOf(uint16_t kind, uint32_t total, uint32_t order, uint16_t count, uint16_t a = 0,
               uint16_t b = 0) {
  ZCommCommonHeaderT h;
  h.kind = kind;
  h.total = total;
  h.sendOrder = order;
  h.count = count;
  h.a = a;
  h.b = b;
  Bytes out(ZCOMM_HEADER_SIZE);
  // Written through the production header writer, so the bytes are what the batch writer and
  // splitter expect.
  ZCommWritePacketHeader(h, out.data());
  return out;
}

TEST(Batches, WriterClosesBeforeAPacketThatWouldBreakALimit) {
  testsupport::LogCapture log;
  struct Case {
    const char* name;
    uint8_t carrier;
    uint32_t dataSize;
    uint32_t fits;  // packets the batch takes
  };
  const Case cases[] = {
      // Header blob: 24 bytes a packet, 65536 / 24.
      {"header blob", ZCOMM_CARRIER_UPDATE, 0, 65536 / 24},
      // Update data blob: 10004 a packet within 65536.
      {"update data blob", ZCOMM_CARRIER_UPDATE, 10000, 6},
      // Initial: both blobs, 10028 a packet within 256000, before 262144.
      {"both blobs", ZCOMM_CARRIER_INITIAL, 10000, 25},
      {"initial data blob", ZCOMM_CARRIER_INITIAL, 131068, 1},
  };
  const Bytes header = HeaderOf(ZCOMM_DATA_STRING, 1, 1, 0);
  // Large enough for the biggest case; each Add uses only dataSize bytes of it.
  const Bytes data(131068, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZCommBatchWriter writer(c.carrier);
    ASSERT_TRUE(writer.Ready());
    // Two rounds show that Clear gives back the full capacity of the same buffers.
    for (int round = 0; round < 2; ++round) {
      uint32_t added = 0;
      while (writer.Add(header.data(), 20, data.data(), c.dataSize) == 1) ++added;
      EXPECT_EQ(added, c.fits);
      EXPECT_LE(writer.headerSize(), ZCOMM_BATCH_HEADER_SIZE);
      EXPECT_LE(writer.dataSize(), ZCommBatchDataLimit(c.carrier));
      EXPECT_LE(writer.headerSize() + writer.dataSize(), ZCOMM_BATCH_TOTAL_SIZE);
      // What it made splits back into the same packets.
      uint32_t count = 0;
      // With no callback, the split only counts the packets.
      EXPECT_EQ(ZCommSplitBatch(c.carrier, writer.headerBlob(), writer.headerSize(),
                                writer.dataBlob(), writer.dataSize(), nullptr, nullptr, &count),
                0);
      EXPECT_EQ(count, c.fits);
      writer.Clear();  // the same buffers serve the next batch
    }
  }
  // A packet over the update limit goes alone into an empty batch and closes it; one
  // over the total fits none.
  ZCommBatchWriter update(ZCOMM_CARRIER_UPDATE);
  const Bytes big(ZCOMM_LONE_PACKET_DATA_MAX + 1);
  // A small packet goes in first, so the 70000-byte one that follows no longer fits and Add
  // answers 0.
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), 10), 1);
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), 70000), 0);
  update.Clear();
  // Alone in an empty batch the same packet is taken although it passes the update data limit; the
  // batch is then closed, so even an empty packet is turned away.
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), 70000), 1);
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), 0), 0);
  uint32_t count = 0;
  EXPECT_EQ(ZCommSplitBatch(ZCOMM_CARRIER_UPDATE, update.headerBlob(), update.headerSize(),
                            update.dataBlob(), update.dataSize(), nullptr, nullptr, &count),
            0);
  EXPECT_EQ(count, 1u);
  update.Clear();
  // ZCOMM_LONE_PACKET_DATA_MAX is the largest lone packet taken; one byte more is an argument
  // error rather than a full batch.
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), ZCOMM_LONE_PACKET_DATA_MAX), 1);
  update.Clear();
  EXPECT_EQ(update.Add(header.data(), 20, big.data(), ZCOMM_LONE_PACKET_DATA_MAX + 1),
            ZCOMM_ERR_ARGUMENT);
  // A header item of any length other than 20 is an argument error.
  EXPECT_EQ(update.Add(header.data(), 19, big.data(), 1), ZCOMM_ERR_ARGUMENT);
}

TEST(Batches, SplitterRefusesADamagedBatchWhole) {
  testsupport::LogCapture log;
  ZCommBatchWriter writer(ZCOMM_CARRIER_INITIAL);
  const Bytes header = HeaderOf(ZCOMM_DATA_STRING, 2, 1, 0);
  const Bytes data = {1, 2, 3};
  ASSERT_EQ(writer.Add(header.data(), 20, data.data(), 3), 1);
  // Items of 3 and 0 data bytes, each led by a four-byte length word, make an 11-byte data blob.
  ASSERT_EQ(writer.Add(header.data(), 20, data.data(), 0), 1);
  const Bytes h(writer.headerBlob(), writer.headerBlob() + writer.headerSize());
  const Bytes d(writer.dataBlob(), writer.dataBlob() + writer.dataSize());
  struct Case {
    const char* name;
    uint8_t carrier;
    std::function<void(Bytes&, Bytes&)> edit;
  };
  const std::vector<Case> cases = {
      {"unequal counts", 1, [](Bytes&, Bytes& dd) { dd.resize(7); }},
      {"header item of 19 bytes", 1,
       [](Bytes& hh, Bytes&) {
         // Byte 3 is the last byte of the first header item's length word; with one byte dropped
         // the blob still adds up, so only the 19-byte header refuses it.
         hh[3] = 19;
         hh.pop_back();
       }},
      {"header item past its blob", 1, [](Bytes& hh, Bytes&) { hh.pop_back(); }},
      {"data item past its blob", 1, [](Bytes&, Bytes& dd) { dd[3] = 9; }},
      {"a length word cut", 1, [](Bytes&, Bytes& dd) { dd.push_back(0); }},
      {"header blob over 65536", 1, [](Bytes& hh, Bytes&) { hh.resize(65540, 0); }},
      {"update data blob over 65536", 2, [](Bytes&, Bytes& dd) { dd.resize(65537, 0); }},
      {"both over 256000", 1,
       [](Bytes& hh, Bytes& dd) {
         hh.resize(60000, 0);
         dd.resize(200000, 0);
       }},
  };
  uint32_t count = 0;
  EXPECT_EQ(ZCommSplitBatch(1, h.data(), h.size(), d.data(), d.size(), nullptr, nullptr, &count),
            0);
  // The unedited blobs split into both packets.
  EXPECT_EQ(count, 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes hh = h;
    Bytes dd = d;
    // For instance, cutting the 11-byte data blob to 7 leaves one data item for two header items.
    c.edit(hh, dd);
    int visits = 0;
    EXPECT_EQ(ZCommSplitBatch(
                  c.carrier, hh.data(), hh.size(), dd.data(), dd.size(),
                  [](const ZCommPacketView&, uint32_t, void* context) {
                    ++*static_cast<int*>(context);
                    return 0;
                  },
                  &visits),
              ZCOMM_ERR_FAILURE);
    // The splitter checks the whole batch before the callback sees any packet.
    EXPECT_EQ(visits, 0);
  }
}

// ---- stream checker ----------------------------------------------------------------

struct Pkt {
  uint8_t carrier;
  ZCommCommonHeaderT h;
  Bytes data;
  // Feed writes this into the header's last byte; any nonzero value is a break.
  uint32_t reserved = 0;
};

Pkt Make(uint8_t carrier, uint16_t kind, uint32_t total, uint32_t order, uint16_t count, uint16_t a,
         uint16_t b, Bytes data) {
  Pkt p{carrier, {}, std::move(data)};
  p.h.kind = kind;
  p.h.total = total;
  p.h.sendOrder = order;
  p.h.count = count;
  p.h.a = a;
  p.h.b = b;
  return p;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }
// a is taken by value, so the result is a new buffer and the caller's bytes stay as they were.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class StreamChecker : public zcommtest::Pool8Fixture {
 protected:
  // Initial data of a small project: every kind once, in order, then the end marker.
  static std::vector<Pkt> Initial() {
    // One packet per initial kind, each a making of total 1 and sendOrder 1, with the a, b and
    // count values the checker holds each kind to.
    const uint8_t I = ZCOMM_CARRIER_INITIAL;
    Bytes fill = Cat(zcommtest::Hex("0130"), Zeros(304 + 20));
    Bytes line = Cat(zcommtest::Hex("0040"), Zeros(64 + 20));
    return {
        Make(I, 0x1000, 1, 1, 1, 0, 0, Cat(zcommtest::Hex("01020304"), Zeros(20))),
        Make(I, 0x1001, 1, 1, 1, 0, 1, zcommtest::Hex("0101 6001 00000000 00000000 00000000")),
        Make(I, 0x100A, 1, 1, 1, 1, 1, zcommtest::Hex("0001 0000 0000 0000 0000 00000000")),
        Make(I, 0x1002, 1, 1, 1, 0, 0, Cat(zcommtest::Hex("01"), Zeros(20))),
        Make(I, 0x1003, 1, 1, 0, 0, 1, {}),
        Make(I, 0x1004, 1, 1, 0, 0, 1, {}),
        Make(I, 0x1005, 1, 1, 0, 0, 0, {}),
        Make(I, 0x1007, 1, 1, 1, 0, 0, zcommtest::Hex("0001 0000")),
        Make(I, 0x1008, 1, 1, 1, 0, 0, fill),
        Make(I, 0x1009, 1, 1, 1, 0, 0, line),
        Make(I, 0x1006, 1, 1, 1, 0, 0, zcommtest::Hex("0001 0000")),
        Make(I, 0x100C, 1, 1, 0, 0, 0, {}),
        Make(I, 0x100D, 1, 1, 1, 0, 0, zcommtest::Hex("00000000")),
        Make(I, 0x1010, 1, 1, 1, 0, 0, {}),
    };
  }

  // The current GUI: an empty dynamic image entry, then the objects (none).
  static std::vector<Pkt> Current() {
    const uint8_t U = ZCOMM_CARRIER_UPDATE;
    return {
        Make(U, 0x100E, 1, 1, 1, 1, 100, zcommtest::Hex("0001 0000 0000 0000 0000 00000000")),
        Make(U, 0x2000, 1, 1, 0, 0, 0, Cat(zcommtest::Hex("00 0001 0000 000A"), Zeros(20))),
    };
  }

  // A change cycle of two object packets, the second with one blank part.
  Bytes blank_;
  std::vector<Pkt> Cycle() {
    // The cycle's element is encoded once and cached in blank_, so every cycle carries the same
    // bytes; the element and its record are released straight after.
    if (blank_.empty()) {
      ZCommObjectElement e;
      e.type = TYPE_BLANK_PART;
      e.record = ZUpObjNewRecord(TYPE_BLANK_PART, 0);
      // Id 3 matches the last path pair, so the element places.
      e.record->id = 3;
      e.pathLength = 2;
      e.path[0] = {TYPE_GUI_SYSTEM, 0};
      e.path[1] = {TYPE_BLANK_PART, 3};
      std::vector<ZCommObjectElement> one{e};
      uint32_t size = 0;
      EXPECT_EQ(ZCommMeasureObjectPacket({}, one.data(), 1, &size), 0);
      blank_.resize(size);
      EXPECT_EQ(ZCommWriteObjectPacket({}, one.data(), 1, blank_.data(), size), 0);
      ZCommReleaseObjectElement(&e);
    }
    const uint8_t U = ZCOMM_CARRIER_UPDATE;
    return {
        Make(U, 0x2001, 2, 1, 0, 0, 0, Cat(zcommtest::Hex("00 0001 0000 000A"), Zeros(20))),
        Make(U, 0x2001, 2, 2, 1, 0, 0, blank_),
    };
  }

  std::vector<Pkt> Session() {
    // 14 initial packets, 2 for the current GUI and two cycles of 2 make 20.
    std::vector<Pkt> all = Initial();
    for (const std::vector<Pkt>& part : {Current(), Cycle(), Cycle()}) {
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }

  // Feeds the packets in batches of `per` packets (a carrier change closes one too),
  // record numbers from 1.
  void Feed(ZCommStreamChecker& checker, const std::vector<Pkt>& packets, size_t per = 3) {
    uint64_t record = 0;
    size_t i = 0;
    while (i < packets.size()) {
      ZCommBatchWriter writer(packets[i].carrier);
      const uint8_t carrier = packets[i].carrier;
      // A batch ends after per packets, at the end of the input or at a carrier change, so each
      // batch holds one carrier.
      for (size_t n = 0; n < per && i < packets.size() && packets[i].carrier == carrier; ++n, ++i) {
        Bytes header(20);
        ZCommWritePacketHeader(packets[i].h, header.data());
        // The reserved value overwrites header byte 19 after the header is written.
        header[19] = static_cast<uint8_t>(packets[i].reserved);
        // Add must take every packet, so per must keep each batch within its limits.
        ASSERT_EQ(writer.Add(header.data(), 20, packets[i].data.data(),
                             static_cast<uint32_t>(packets[i].data.size())),
                  1);
      }
      ZCommStreamBatch batch;
      // Records count from 1 in feed order; with per at 1 a record number is the session index
      // plus one.
      batch.record = ++record;
      batch.carrier = carrier;
      batch.client = "client-a";
      batch.header = writer.headerBlob();
      batch.headerSize = writer.headerSize();
      batch.data = writer.dataBlob();
      batch.dataSize = writer.dataSize();
      checker.Feed(batch);
    }
    // Finish lets the checker report makings still open at the end.
    checker.Finish();
  }

  // Joins all breaks into one message for failed expectations.
  static std::string Breaks(const ZCommStreamChecker& checker) {
    std::string out;
    for (size_t i = 0; i < checker.BreakCount(); ++i) {
      const ZCommStreamBreak& b = checker.Break(i);
      out += "record " + std::to_string(b.record) + " packet " + std::to_string(b.packet) + ": " +
             b.text + "\n";
    }
    return out;
  }
};

TEST_F(StreamChecker, ASoundSessionHasNoBreaksAndCountsEachKind) {
  ZCommStreamChecker checker;
  const std::vector<Pkt> session = Session();
  Feed(checker, session);
  EXPECT_TRUE(checker.Sound()) << Breaks(checker);
  // The 14 initial kinds, 0x100E, 0x2000 and 0x2001 make 17.
  ASSERT_EQ(checker.KindCount(), 17u);
  uint64_t data = 0;
  for (const Pkt& p : session) data += p.data.size();
  const ZCommStreamKindStats total = checker.Total();
  EXPECT_EQ(total.packets, session.size());
  EXPECT_EQ(total.dataBytes, data);
  // Each packet frames its data with a 20-byte header and two four-byte length words, 28 bytes.
  EXPECT_EQ(total.framedBytes, data + 28 * session.size());
  // The last kind, 0x2001: two cycles of two packets, with one blank part in each cycle.
  const ZCommStreamKindStats& update = checker.Kind(16);
  EXPECT_EQ(update.kind, 0x2001);
  EXPECT_EQ(update.packets, 4u);
  EXPECT_EQ(update.elements, 2u);
}

// With the record codecs, the screen record and the page nodes are read as records: a
// sound one passes, one that does not fill its length is a break.
TEST_F(StreamChecker, TheRecordCodecsReadTheScreenRecordAndThePageNodes) {
  const ZBinaryRecordHooks& hooks = ZBinaryObjectRecordHooks();
  // Measure then write, as the object packet fixture does.
  const auto encode = [](const std::function<int32_t(int32_t, ZBinaryCursor*)>& codec) {
    ZBinaryCursor measure = ZBinaryMeasureCursor();
    EXPECT_EQ(codec(ZBINARY_MEASURE, &measure), 0);
    Bytes out(measure.count);
    ZBinaryCursor write = ZBinaryWriteCursor(out.data(), out.size());
    EXPECT_EQ(codec(ZBINARY_WRITE, &write), 0);
    return out;
  };
  SystemConfigRecord system;
  system.type = TYPE_GUI_SYSTEM;
  system.width = 800;
  system.height = 480;
  const Bytes screen = encode([&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryObjectRecord(m, 0x101, TYPE_GUI_SYSTEM, &system, c);
  });
  ContainerRecord page;
  page.type = 0x6001;
  page.id = 1;
  page.blinkOnTime = 500;
  ZCommPageNode node;
  node.record = &page;
  node.recordType = page.type;
  node.pageKind = 0x100;
  const Bytes tree =
      encode([&](int32_t m, ZBinaryCursor* c) { return ZBinaryPageNode(m, &node, hooks, c); });

  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    std::vector<Pkt> session = Session();
    // The encoded screen record followed by 20 zero bytes, the same shape as the first packet in
    // Initial.
    session[0].data = Cat(screen, Zeros(20));
    session[1].data = tree;
    // The record's length one more, and a byte more: the record no longer fills it.
    if (damaged) {
      session[1].data[7] = static_cast<uint8_t>(session[1].data[7] + 1);
      session[1].data.insert(session[1].data.begin() + 8 + static_cast<ptrdiff_t>(tree.size() - 16),
                             0);
    }
    // Given the hooks, the checker reads the records inside the packets rather than passing over
    // them.
    ZCommStreamChecker checker(&hooks);
    Feed(checker, session, 1);
    if (!damaged) {
      EXPECT_TRUE(checker.Sound()) << Breaks(checker);
    } else {
      ASSERT_FALSE(checker.Sound());
      // Record 2 is session[1], the damaged page packet.
      EXPECT_EQ(checker.Break(0).record, 2u) << Breaks(checker);
    }
  }
}

TEST_F(StreamChecker, RuleBreaksAreFoundWithTheirRecordAndPacket) {
  // Packet index in the session: 0..13 initial, 14 0x100E, 15 0x2000, 16-19 cycles.
  struct Case {
    const char* name;
    std::function<void(std::vector<Pkt>&)> edit;
    const char* text;  // in the first break
    size_t at;         // the packet (session index) of the first break
  };
  const std::vector<Case> cases = {
      {"sendOrder 1, 2, 4",
       [](std::vector<Pkt>& s) {
         // Both packets of the first cycle now claim a total of 3, and a copy of the second goes
         // in with sendOrder 4, so order 3 is skipped.
         for (int i = 16; i <= 17; ++i) s[static_cast<size_t>(i)].h.total = 3;
         s.insert(s.begin() + 18, s[17]);
         s[18].h.sendOrder = 4;
         s[18].h.total = 3;
         s[17].h.sendOrder = 2;
       },
       "sendOrder 4 where 3 is next", 18},
      {"first sendOrder 2", [](std::vector<Pkt>& s) { s[16].h.sendOrder = 2; }, "first sendOrder 2",
       16},
      {"0x1010 before 0x100D", [](std::vector<Pkt>& s) { std::swap(s[12], s[13]); },
       "end marker before kind 0x100D", 12},
      {"0x2001 before the first 0x2000", [](std::vector<Pkt>& s) { s.erase(s.begin() + 15); },
       "change before the current GUI", 15},
      {"a second 0x2000 making", [](std::vector<Pkt>& s) { s.insert(s.begin() + 16, s[15]); },
       "second making", 16},
      {"reserved bytes 1", [](std::vector<Pkt>& s) { s[4].reserved = 1; }, "reserved bytes", 4},
      {"update kind before the end marker", [](std::vector<Pkt>& s) { std::swap(s[13], s[14]); },
       "", 13},
      {"initial kind twice", [](std::vector<Pkt>& s) { s.insert(s.begin() + 5, s[4]); },
       "initial kind sent again", 5},
      {"0x2000 before 0x100E is complete", [](std::vector<Pkt>& s) { std::swap(s[14], s[15]); },
       "before the dynamic images", 14},
      {"a header field a kind fixes", [](std::vector<Pkt>& s) { s[3].h.a = 1; },
       "not (1, 1, 1, 0, 0)", 3},
      {"an element that cannot be placed",
       [](std::vector<Pkt>& s) {
         // Bytes 28 and 29 are the type of the first path pair of the cycle's element, after the
         // 27-byte base and the path length byte; writing them gives the 0x0102 first pair that
         // cannot be placed.
         s[17].data[27 + 1] = 0x01;
         s[17].data[27 + 2] = 0x02;
       },
       "cannot be placed", 17},
      {"damaged data", [](std::vector<Pkt>& s) { s[7].data.push_back(0); }, "bytes after", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Pkt> session = Session();
    c.edit(session);
    ZCommStreamChecker checker;
    // One packet a batch: the record number names the packet.
    Feed(checker, session, 1);
    ASSERT_FALSE(checker.Sound());
    const ZCommStreamBreak& first = checker.Break(0);
    EXPECT_NE(std::string(first.text).find(c.text), std::string::npos) << Breaks(checker);
    EXPECT_EQ(first.record, c.at + 1) << Breaks(checker);
    // The packet index counts within the batch; with one packet a batch it is always 0.
    EXPECT_EQ(first.packet, 0);
    EXPECT_STREQ(first.client, "client-a");
  }
}

TEST_F(StreamChecker, CyclesStartFromOneAgainAndMayBeEmpty) {
  std::vector<Pkt> session = Session();
  // An empty cycle: one object packet without objects; and an update batch without
  // packets.
  session.push_back(Make(ZCOMM_CARRIER_UPDATE, 0x2001, 1, 1, 0, 0, 0,
                         Cat(zcommtest::Hex("00 0001 0000 000A"), Zeros(20))));
  ZCommStreamChecker checker;
  // Two packets a batch, so the final single cycle packet gets a batch to itself.
  Feed(checker, session, 2);
  ZCommStreamBatch empty;
  empty.record = 99;
  empty.carrier = ZCOMM_CARRIER_UPDATE;
  // A batch without packets is fed alone and adds no break.
  EXPECT_EQ(checker.Feed(empty), 0u);
  EXPECT_TRUE(checker.Sound()) << Breaks(checker);
}

TEST_F(StreamChecker, ARefusedBatchAndAnUnfinishedMakingAreBreaks) {
  ZCommStreamChecker checker;
  std::vector<Pkt> session = Initial();
  // Keeps the first two initial packets and lets the second claim a total of 2, so its making is
  // still open at Finish.
  session.resize(2);
  session[1].h.total = 2;
  Feed(checker, session, 5);
  ASSERT_EQ(checker.BreakCount(), 2u) << Breaks(checker);
  EXPECT_NE(std::string(checker.Break(0).text).find("making ends at 1 of 2"), std::string::npos);
  // One header item whose length word asks for 20 bytes while only one byte follows.
  const uint8_t junk[] = {0, 0, 0, 20, 1};
  ZCommStreamBatch batch;
  batch.record = 7;
  batch.carrier = ZCOMM_CARRIER_INITIAL;
  batch.header = junk;
  batch.headerSize = sizeof junk;
  // Feed returns the number of breaks it added: the batch is refused whole with one break.
  EXPECT_EQ(checker.Feed(batch), 1u);
  EXPECT_EQ(checker.Break(2).record, 7u);
  // -1 marks a break on the batch itself rather than on any packet in it.
  EXPECT_EQ(checker.Break(2).packet, -1);
  EXPECT_TRUE(checker.Break(2).damaged);
}

}  // namespace
