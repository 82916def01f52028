// The page tree across its 0x1001 packets (declared in zcomm_element.h).
#include <cstring>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/zmem.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"

namespace {

// Both names only prefix log lines, so a message tells whether writing or reading failed.
constexpr const char* kWriteTree = "ZCommWritePageTree";
constexpr const char* kReadTree = "ZCommReadPageTree";
// u16 page kind, u16 type, u32 L1, u32 L2, u32 child count.
constexpr uint32_t kLeastNodeSize = 16;

// One outgoing packet while it is built: the root index for header A, the node tally for header
// count, and the encoded node bytes.
struct PacketInProgress {
  uint16_t root = 0;
  uint16_t nodes = 0;
  std::vector<uint8_t> bytes;
};

// Encodes each root depth first, parent before children, into a list of packets; the sink sees
// nothing until every root has encoded, so a failure part way sends no packet at all.
struct TreeWriter {
  const ZBinaryRecordHooks& hooks;
  std::vector<PacketInProgress> packets;
  PacketInProgress current;

  // The fresh packet has root 0, so a caller that goes on with the same root must set it again.
  void Close() {
    packets.push_back(std::move(current));
    current = PacketInProgress{};
  }

  // Appends the node's record, then its children in order, one recursion per tree level; roots
  // enter at depth 1, so ZCOMM_PAGE_TREE_MAX_DEPTH is the deepest level written.
  int32_t Node(const ZCommPageNode* node, uint32_t depth) {
    if (depth > ZCOMM_PAGE_TREE_MAX_DEPTH) {
      LOG_ERROR("ZCOMM", "%s: page tree deeper than %u", kWriteTree, ZCOMM_PAGE_TREE_MAX_DEPTH);
      return ZCOMM_ERR_FAILURE;
    }
    if (node->childCount != 0 && node->children == nullptr) {
      LOG_ERROR("ZCOMM", "%s: %u children without nodes", kWriteTree, node->childCount);
      return ZCOMM_ERR_FAILURE;
    }
    auto* writable = const_cast<ZCommPageNode*>(node);  // write mode only reads it
    // A measuring pass gives the exact size, so the buffer grows once per node and the write pass
    // fills exactly that room.
    ZBinaryCursor measure = ZBinaryMeasureCursor();
    int32_t r = ZBinaryPageNode(ZBINARY_MEASURE, writable, hooks, &measure);
    if (r != 0) {
      return r;
    }
    // The header counts nodes in 16 bits, so a packet already holding UINT16_MAX nodes cannot take
    // another.
    if (current.nodes == UINT16_MAX) {
      LOG_ERROR("ZCOMM", "%s: more page nodes than a packet counts", kWriteTree);
      return ZCOMM_ERR_FAILURE;
    }
    const size_t at = current.bytes.size();
    current.bytes.resize(at + measure.count);
    ZBinaryCursor cursor = ZBinaryWriteCursor(current.bytes.data() + at, measure.count);
    r = ZBinaryPageNode(ZBINARY_WRITE, writable, hooks, &cursor);
    if (r != 0) {
      return r;
    }
    // A record codec may write less than it measured only by failing.
    if (ZBinaryCursorUsed(cursor) != measure.count) {
      LOG_ERROR("ZCOMM", "%s: page node wrote %llu of %llu bytes", kWriteTree,
                static_cast<unsigned long long>(ZBinaryCursorUsed(cursor)),
                static_cast<unsigned long long>(measure.count));
      return ZCOMM_ERR_FAILURE;
    }
    ++current.nodes;
    // The limit is checked only after a node is added, so a packet may pass
    // ZCOMM_PAGE_STRUCT_PACKET_SIZE by up to one node; nodes are never split, and the next node
    // opens a packet of the same root.
    if (current.bytes.size() > ZCOMM_PAGE_STRUCT_PACKET_SIZE) {
      const uint16_t root = current.root;
      Close();
      current.root = root;
    }
    for (uint32_t i = 0; i < node->childCount; ++i) {
      r = Node(&node->children[i], depth + 1);
      if (r != 0) {
        return r;
      }
    }
    return 0;
  }
};

// Rebuilds trees in the writer's layout, one cursor moving from packet to packet while a root
// spans several.
struct TreeReader {
  const ZCommPagePacket* packets;
  uint32_t packetCount;
  const ZBinaryRecordHooks& hooks;
  std::vector<uint64_t> bytesAfter;  // data bytes of the packets after packet i
  uint32_t packet = 0;               // the packet being read
  uint32_t nodesInPacket = 0;
  uint16_t root = 0;
  ZBinaryCursor cursor;

  // Numbers the packet from 1 like sendOrder, and always yields ZCOMM_ERR_FAILURE so callers can
  // return it directly.
  int32_t Fail(const char* what, uint64_t value) {
    LOG_ERROR("ZCOMM", "%s: %s %llu (packet %u)", kReadTree, what,
              static_cast<unsigned long long>(value), packet + 1);
    return ZCOMM_ERR_FAILURE;
  }

  void Open(uint32_t index) {
    packet = index;
    nodesInPacket = 0;
    cursor = ZBinaryReadCursor(packets[index].data, packets[index].size);
  }

  // Ends the packet being read: its nodes must be as many as its header says.
  int32_t EndPacket() {
    if (nodesInPacket != packets[packet].header.count) {
      return Fail("node count unlike the header's", nodesInPacket);
    }
    return 0;
  }

  // What the rest of the tree could still use: 12 unread bytes here with bytesAfter 50 gives 62.
  uint64_t BytesLeft() const { return ZBinaryCursorLeft(cursor) + bytesAfter[packet]; }

  // Reads a node and its children; what was read stays in *node for FreeNode.
  int32_t Node(ZCommPageNode* node, uint32_t depth) {
    if (depth > ZCOMM_PAGE_TREE_MAX_DEPTH) {
      return Fail("page tree deeper than", ZCOMM_PAGE_TREE_MAX_DEPTH);
    }
    // A node is never split across packets, so an empty cursor means this node opens the next
    // packet, which must carry the same root.
    if (ZBinaryCursorLeft(cursor) == 0) {
      // The root goes on in the next packet.
      int32_t r = EndPacket();
      if (r != 0) return r;
      if (packet + 1 >= packetCount) return Fail("page tree ends inside root", root);
      if (packets[packet + 1].header.a != root) {
        return Fail("next packet of another root", packets[packet + 1].header.a);
      }
      Open(packet + 1);
    }
    int32_t r = ZBinaryPageNode(ZBINARY_READ, node, hooks, &cursor);
    // The count is set aside and zeroed so that, if reading fails below, FreeNode never walks a
    // child array that was not made.
    const uint32_t children = node->childCount;
    node->childCount = 0;
    if (r != 0) {
      return r == ZCOMM_ERR_NO_MEMORY ? r : ZCOMM_ERR_FAILURE;
    }
    ++nodesInPacket;
    if (children == 0) {
      return 0;
    }
    // Each child takes at least kLeastNodeSize bytes, so an impossible count is refused before
    // allocating: 3 children need 48 bytes, and 40 left fails.
    if (uint64_t{children} * kLeastNodeSize > BytesLeft()) {
      return Fail("child count beyond the data", children);
    }
    void* block = ZMemAlloc(static_cast<uint32_t>(children * sizeof(ZCommPageNode)));
    if (block == nullptr) {
      return Fail("no memory for children", children);
    }
    node->children = static_cast<ZCommPageNode*>(block);
    // All children are constructed empty before any is read and childCount is set only then, so a
    // failure at any child leaves every entry valid for FreeNode.
    for (uint32_t i = 0; i < children; ++i) {
      new (&node->children[i]) ZCommPageNode{};
    }
    node->childCount = children;
    for (uint32_t i = 0; i < children; ++i) {
      r = Node(&node->children[i], depth + 1);
      if (r != 0) {
        return r;
      }
    }
    return 0;
  }
};

// Frees bottom up: children, then the child array, then the node's own record through the hooks.
void FreeNode(ZCommPageNode* node, const ZBinaryRecordHooks& hooks) {
  for (uint32_t i = 0; i < node->childCount; ++i) {
    FreeNode(&node->children[i], hooks);
  }
  ZMemFree(node->children);
  node->children = nullptr;
  node->childCount = 0;
  ZBinaryFreePageNode(node, hooks);
}

}  // namespace

// Sends the packets in sendOrder with total, node count, root index as A and root count as B; the
// first nonzero sink result stops sending and is returned. No roots means nothing is sent and 0.
int32_t ZCommWritePageTree(const ZCommPageNode* roots, uint16_t rootCount,
                           const ZBinaryRecordHooks& hooks, ZCommPacketSink sink, void* context) {
  if ((roots == nullptr && rootCount != 0) || sink == nullptr) {
    return ZCOMM_ERR_ARGUMENT;
  }
  TreeWriter writer{hooks, {}, {}};
  for (uint16_t i = 0; i < rootCount; ++i) {
    writer.current.root = i;
    const int32_t r = writer.Node(&roots[i], 1);
    if (r != 0) {
      return r;
    }
    // A root whose last node closed a full packet leaves this one empty, and no empty packet is
    // kept.
    if (writer.current.nodes != 0) {
      writer.Close();
    }
  }
  const auto total = static_cast<uint32_t>(writer.packets.size());
  for (uint32_t i = 0; i < total; ++i) {
    const PacketInProgress& p = writer.packets[i];
    ZCommCommonHeaderT header;
    header.kind = ZCOMM_DATA_PAGE_STRUCT;
    header.total = total;
    header.sendOrder = i + 1;
    header.count = p.nodes;
    header.a = p.root;
    header.b = rootCount;
    const int32_t r = sink(header, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), context);
    if (r != 0) {
      return r;
    }
  }
  return 0;
}

// On success the caller owns *roots and frees them with ZCommFreePageTree; on failure they stay
// null and 0. No packets is an empty tree.
int32_t ZCommReadPageTree(const ZCommPagePacket* packets, uint32_t packetCount,
                          const ZBinaryRecordHooks& hooks, ZCommPageNode** roots,
                          uint16_t* rootCount) {
  if (roots == nullptr || rootCount == nullptr || (packets == nullptr && packetCount != 0)) {
    return ZCOMM_ERR_ARGUMENT;
  }
  *roots = nullptr;
  *rootCount = 0;
  if (packetCount == 0) {
    return 0;
  }
  // Every packet must repeat the first one's B and name a root below it, so a B of 0 with any
  // packet fails.
  const uint16_t b = packets[0].header.b;
  for (uint32_t i = 0; i < packetCount; ++i) {
    const ZCommCommonHeaderT& h = packets[i].header;
    if (h.kind != ZCOMM_DATA_PAGE_STRUCT || h.sendOrder != i + 1 || h.total != packetCount ||
        h.b != b || h.a >= b || (packets[i].data == nullptr && packets[i].size != 0)) {
      LOG_ERROR("ZCOMM", "%s: packet %u: kind 0x%04X, %u of %u, root %u of %u", kReadTree, i + 1,
                h.kind, h.sendOrder, h.total, h.a, h.b);
      return ZCOMM_ERR_FAILURE;
    }
  }
  TreeReader reader{packets, packetCount, hooks, std::vector<uint64_t>(packetCount, 0),
                    0,       0,           0,     {}};
  // Filled from the back: sizes 10, 20, 30 give 50, 30, 0.
  for (uint32_t i = packetCount - 1; i > 0; --i) {
    reader.bytesAfter[i - 1] = reader.bytesAfter[i] + packets[i].size;
  }
  // Every root is at least one node of its own packet.
  if (b > packetCount) {
    LOG_ERROR("ZCOMM", "%s: %u roots in %u packets", kReadTree, b, packetCount);
    return ZCOMM_ERR_FAILURE;
  }
  // Value-initialized first so ZCommFreePageTree can free every root whichever one a failure stops
  // at.
  auto* made = static_cast<ZCommPageNode*>(ZMemAlloc(b * sizeof(ZCommPageNode)));
  if (made == nullptr) {
    return ZCOMM_ERR_NO_MEMORY;
  }
  for (uint16_t i = 0; i < b; ++i) {
    new (&made[i]) ZCommPageNode{};
  }
  int32_t r = 0;
  uint32_t next = 0;
  for (uint16_t i = 0; r == 0 && i < b; ++i) {
    if (next >= packetCount) {
      r = reader.Fail("root without packet", i);
      break;
    }
    if (packets[next].header.a != i) {
      r = reader.Fail("root out of order", packets[next].header.a);
      break;
    }
    reader.root = i;
    reader.Open(next);
    r = reader.Node(&made[i], 1);
    // The writer closes a packet after each root, so a root must use its last packet to the end.
    if (r == 0 && ZBinaryCursorLeft(reader.cursor) != 0) {
      r = reader.Fail("bytes after the root's last node", ZBinaryCursorLeft(reader.cursor));
    }
    if (r == 0) r = reader.EndPacket();
    // reader.packet may have passed continuation packets, so the next root starts after the last
    // packet read.
    next = reader.packet + 1;
  }
  if (r == 0 && next != packetCount) {
    r = reader.Fail("packets after the last root", packetCount - next);
  }
  if (r != 0) {
    ZCommFreePageTree(made, b, hooks);
    return r;
  }
  *roots = made;
  *rootCount = b;
  return 0;
}

void ZCommFreePageTree(ZCommPageNode* roots, uint16_t rootCount, const ZBinaryRecordHooks& hooks) {
  if (roots == nullptr) {
    return;
  }
  for (uint16_t i = 0; i < rootCount; ++i) {
    FreeNode(&roots[i], hooks);
  }
  ZMemFree(roots);
}
