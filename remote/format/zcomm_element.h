// The object element of the GUI object packets (0x2000, 0x2001), the packets
// themselves, and the page tree of 0x1001 across its packets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/format/zbinary.h"
#include "remote/format/zcomm_packet.h"

class GuiObject;

// ---- object element ----------------------------------------------------------

struct ZCommPathPair {
  uint16_t type = 0;
  uint16_t id = 0;
};

constexpr uint32_t ZCOMM_PATH_MAX = 255;  // the path length is a u8

// u8 path length k; k pairs (u16 type, u16 id) from the system object (0x0101) down to
// the object; u16 type; u8 flag (1: a project container holding pages); the object data
// of the type and flag.
struct ZCommObjectElement {
  uint8_t pathLength = 0;
  ZCommPathPair path[ZCOMM_PATH_MAX];
  uint16_t type = 0;
  uint8_t flag = 0;
  // Write: the update record the data comes from (null: a type without object data).
  // Read: a new record of the class the element's type names (ZUpObjNewRecord), null
  // for a type without record; released by ZCommReleaseObjectElement.
  GuiObject* record = nullptr;
};

// Measure, write: the element from its fields and record; a type without object codec
// writes no data. Read: fills the element and builds its record; answers
//   0   the element is sound (record may be null for a type without object data);
//  -4   the element cannot be placed: an empty path, a first pair not 0x0101, a last pair
//       unlike the element's type or the block's id, a block type unlike the element's
//       type, a flag other than 0 or 1, flag 1 on a type that is not a project type. It
//       was read to its end and its record released: the next element follows;
//  -1   damage (-5 no memory): the packet fails; the record is released.
int32_t ZBinaryObjectElement(int32_t mode, ZCommObjectElement* element, ZBinaryCursor* cursor);
// Releases a read element's record (null does nothing).
void ZCommReleaseObjectElement(ZCommObjectElement* element);

// ---- GUI object packets ------------------------------------------------------

// The data size of an object packet: every element is charged its size plus 27, so
// (count - 1) x 27 zero bytes follow the elements; count 0 is the base alone. 0, or the
// measuring codec's failure.
int32_t ZCommMeasureObjectPacket(const ZCommPacketBase& base, ZCommObjectElement* elements,
                                 uint16_t count, uint32_t* size);
// Writes base and elements into out (size from ZCommMeasureObjectPacket), zeros after.
int32_t ZCommWriteObjectPacket(const ZCommPacketBase& base, ZCommObjectElement* elements,
                               uint16_t count, uint8_t* out, uint32_t size);

// Called for each element read: result 0 or -4 (cannot be placed; the element's record
// is already released). The record is released after the call. Non-zero stops the read.
using ZCommElementVisit = int32_t (*)(const ZCommObjectElement& element, int32_t result,
                                      void* context);

// Reads one object packet's data: the base, count elements, then a tail that must be
// zero (any length). 0; -1 damage (also a non-zero tail byte) or -5; a visit's answer.
// *unplaced (optional) counts the elements answered -4.
int32_t ZCommReadObjectPacket(const uint8_t* data, size_t size, uint16_t count,
                              ZCommPacketBase* base, ZCommElementVisit visit, void* context,
                              uint32_t* unplaced = nullptr);

// One received object packet.
struct ZCommObjectPacketView {
  ZCommCommonHeaderT header;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Reads a making of object packets in order: one kind (0x2000 or 0x2001), the first
// sendOrder 1 and each next one more, total and B as in the first, A and B 0, no more
// than total packets. A header refused answers -4 before any packet is read; else as
// ZCommReadObjectPacket per packet, base (optional) the last one read.
int32_t ZCommReadObjectPackets(const ZCommObjectPacketView* packets, uint32_t packetCount,
                               ZCommElementVisit visit, void* context,
                               ZCommPacketBase* base = nullptr, uint32_t* unplaced = nullptr);

// ---- page tree ---------------------------------------------------------------

// Deepest page tree taken (a root is at depth 1).
constexpr uint32_t ZCOMM_PAGE_TREE_MAX_DEPTH = 64;

// Receives each finished 0x1001 packet of the writer: its header and data.
using ZCommPacketSink = int32_t (*)(const ZCommCommonHeaderT& header, const uint8_t* data,
                                    uint32_t size, void* context);

// Writes the tree of rootCount root pages into 0x1001 packets: per root in order, nodes
// in pre-order; a packet closes once its data passes 2048 bytes after a node, and at the
// end of its root. A tree deeper than 64 or a record that does not write: -1. Each
// packet goes to sink (its answer, non-zero, stops the writer and is answered).
int32_t ZCommWritePageTree(const ZCommPageNode* roots, uint16_t rootCount,
                           const ZBinaryRecordHooks& hooks, ZCommPacketSink sink, void* context);

// One received 0x1001 packet.
struct ZCommPagePacket {
  ZCommCommonHeaderT header;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Reads a whole 0x1001 making back into a tree: *roots gets B root nodes (heap), each
// with its children. Refused (-1; nothing left allocated): headers that do not number
// 1..total, B or total changing, a root index out of order, a node count unlike the
// header's, a node spanning packets, a depth over 64, a child count more than the bytes
// left could hold, a root whose nodes end before its children.
int32_t ZCommReadPageTree(const ZCommPagePacket* packets, uint32_t packetCount,
                          const ZBinaryRecordHooks& hooks, ZCommPageNode** roots,
                          uint16_t* rootCount);
// Frees a tree ZCommReadPageTree made (records by the hooks).
void ZCommFreePageTree(ZCommPageNode* roots, uint16_t rootCount, const ZBinaryRecordHooks& hooks);
