// GUI data packets: the data kinds, the size limits, and the codecs of the pieces the
// packets carry besides the object encodings: page nodes, image headers, the base of
// the object packets and the general configuration record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/port/port_image.h"
#include "remote/format/zbinary.h"

// ---- data kinds --------------------------------------------------------------

enum : uint16_t {
  ZCOMM_DATA_SCREEN = 0x1000,
  ZCOMM_DATA_PAGE_STRUCT = 0x1001,
  ZCOMM_DATA_LOCALE = 0x1002,
  ZCOMM_DATA_STRING = 0x1003,
  ZCOMM_DATA_FONT = 0x1004,
  ZCOMM_DATA_PALETTE = 0x1005,
  ZCOMM_DATA_LAYER = 0x1006,
  ZCOMM_DATA_BORDER = 0x1007,
  ZCOMM_DATA_FILL_PATTERN = 0x1008,
  ZCOMM_DATA_LINE_PATTERN = 0x1009,
  ZCOMM_DATA_IMAGE = 0x100A,
  // 0x100B is never sent.
  ZCOMM_DATA_NUM_BMP = 0x100C,
  ZCOMM_DATA_CHANGE_PALETTE = 0x100D,
  ZCOMM_DATA_DYNAMIC_IMAGE_ALL = 0x100E,
  ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE = 0x100F,
  ZCOMM_DATA_INITIAL_END = 0x1010,
  ZCOMM_DATA_GUI_OBJECT_ALL = 0x2000,
  ZCOMM_DATA_GUI_OBJECT_UPDATE = 0x2001,
};

// The thirteen kinds of the initial data before its end marker: 0x1000 to 0x100D
// without 0x100B.
bool ZCommIsInitialKind(uint16_t kind);
// A kind's name for dumps and logs ("SCREEN", "GUI_OBJECT_UPDATE"); "?" for another code.
const char* ZCommKindName(uint16_t kind);

// ---- limits ------------------------------------------------------------------

constexpr uint32_t ZCOMM_HEADER_SIZE = 20;                  // a packet's header
constexpr uint32_t ZCOMM_MAX_PACKET_SIZE = 250000;          // header + data stays below
constexpr uint32_t ZCOMM_PAGE_STRUCT_PACKET_SIZE = 2048;    // page-tree packet closes past it
constexpr uint32_t ZCOMM_IMAGE_CHUNK_SIZE = 10240;          // image data per chunk packet
constexpr uint16_t ZCOMM_POPUP_ID_COUNT = 10;               // pop-up ids of the packet base
constexpr uint32_t ZCOMM_INIT_END_RETRY = 3;                // end marker put back at most
constexpr uint32_t ZCOMM_BATCH_HEADER_SIZE = 65536;         // header blob of a batch
constexpr uint32_t ZCOMM_BATCH_DATA_SIZE_INITIAL = 262144;  // data blob, initial batch
constexpr uint32_t ZCOMM_BATCH_DATA_SIZE_UPDATE = 65536;    // data blob, update batch
constexpr uint32_t ZCOMM_BATCH_TOTAL_SIZE = 256000;         // both blobs with their lengths
constexpr uint32_t ZCOMM_GENCONFDATA_SIZE = 292;            // the client's configuration binary
// The most data one packet may carry and still fit an empty update batch (its data blob
// holds the packet's length word too). Object packets are cut to it.
constexpr uint32_t ZCOMM_UPDATE_PACKET_DATA_MAX = ZCOMM_BATCH_DATA_SIZE_UPDATE - 4;
// The most data a packet alone in a batch may carry: both length words and the header
// within the batch total.
constexpr uint32_t ZCOMM_LONE_PACKET_DATA_MAX = ZCOMM_BATCH_TOTAL_SIZE - 4 - ZCOMM_HEADER_SIZE - 4;

// The base of every GUI object packet.
constexpr uint32_t ZCOMM_PACKET_BASE_SIZE = 27;
// The dynamic image table's capacity, B of the dynamic image kinds.
constexpr uint16_t ZCOMM_DYNAMIC_IMAGE_CAPACITY = 100;

// ---- page nodes --------------------------------------------------------------

// One node of the page tree: a creation record (its type first), an optional second
// record (its type first), and its children in order.
struct ZCommPageNode {
  ObjectRecordHeader* record = nullptr;
  // The record's type when there is no record: a reader that had none for the type
  // keeps it here, and a writer sends it with length 0.
  uint16_t recordType = 0;
  ObjectRecordHeader* secondRecord = nullptr;
  uint32_t childCount = 0;
  ZCommPageNode* children = nullptr;  // childCount nodes
  uint16_t pageKind = 0;
};

// How a page node reaches the creation-record codecs.
struct ZBinaryRecordHooks {
  // Measures, writes or reads the record of the type under the page kind (0 or a
  // negative code; -8 for a type without record codec).
  int32_t (*codec)(int32_t mode, uint16_t pageKind, uint16_t type, void* record,
                   ZBinaryCursor* cursor) = nullptr;
  // Read: a new constructed heap record of the type under the page kind, its type set.
  // 0 with the record, 0 with null when the type has no record under that kind, -8
  // for a type without record size, -5.
  int32_t (*create)(uint16_t type, uint16_t pageKind, ObjectRecordHeader** record) = nullptr;
  // Frees a record create gave, with what its codec allocated; null does nothing.
  void (*release)(ObjectRecordHeader* record) = nullptr;
};

// One node without its children: u16 page kind; u16 record type; u32 length L1 and
// the record under the page kind; u32 length L2 and, when not 0, the second record's
// u16 type and the record under page kind 0 (L2 counts both); u32 child count.
// Write does not check the record codec's answer: a type without codec leaves its
// length 0. Read: the record is read within its length, must fill it and must carry
// the node's type (the record keeps the type it was built as either way); a type
// without record size gets a header-only record of type 0x8001 and its bytes are
// skipped; a type without record under the kind gets none and its bytes are skipped.
// The type read is kept in recordType either way.
// The children are not read: node->children stays null and childCount is the count
// read (the tree reader checks it against the data it has). On failure what was read
// stays in the node for ZBinaryFreePageNode.
int32_t ZBinaryPageNode(int32_t mode, ZCommPageNode* node, const ZBinaryRecordHooks& hooks,
                        ZBinaryCursor* cursor);
// Releases the records a read left in the node (not its children).
void ZBinaryFreePageNode(ZCommPageNode* node, const ZBinaryRecordHooks& hooks);

// ---- images ------------------------------------------------------------------

// The image types the packets carry.
bool ZCommIsImageType(uint16_t type);
// A peer's pixel or extra data size above this is refused.
constexpr uint32_t ZCOMM_IMAGE_MAX_DATA_SIZE = 64u * 1024 * 1024;

// The image header: u16 type, width, height, bits per pixel, flags; u32 pixel data
// size; u32 extra data size (types 9, 26, 27 only); u32 key value (types 10, 12, 14,
// 16 only). 14, 18 or 22 bytes. *chunks (optional) receives the number of chunk
// packets that follow: ceil(pixel size / 10240) + ceil(extra size / 10240).
// Write: a type not carried answers -8; the extra size is width x height for types 9
// and 27 and the end of the last run-length row for type 26, and must lie within the
// record's alpha bytes. Read: fills type, sizes and fields (data pointers untouched);
// refuses other types, sizes above 64 MiB and, for types 9 and 27, an extra size other
// than width x height.
int32_t ZMakeDataBinaryImageHeader(int32_t mode, ImageRecord* image, uint32_t* chunks,
                                   ZBinaryCursor* cursor);

// ---- GUI object packets ------------------------------------------------------

// The base every GUI object packet starts with.
struct ZCommPacketBase {
  uint8_t locale = 0;
  uint16_t screenId = 0;                         // 0 when none
  uint16_t popupCount = 0;                       // open pop-up windows
  uint16_t popupIds[ZCOMM_POPUP_ID_COUNT] = {};  // unused ones 0
};

// u8 locale; u16 screen id; u16 pop-up count (at most 10); u16 10; ten u16 ids. 27.
int32_t ZBinaryPacketBase(int32_t mode, ZCommPacketBase* base, ZBinaryCursor* cursor);

// ---- general configuration ---------------------------------------------------

constexpr uint8_t ZCOMM_GENCONF_MAX_NAMES = 16;
constexpr uint32_t ZCOMM_GENCONF_MAX_NAME_LENGTH = 16;

// The host's general configuration. Names are kept NUL-terminated.
struct ZCommGenConfData {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t nameCount = 0;
  char names[ZCOMM_GENCONF_MAX_NAMES][ZCOMM_GENCONF_MAX_NAME_LENGTH + 1] = {};
  uint8_t firstFlag = 0;
  uint8_t secondFlag = 0;
};

// u32 width; u32 height; u8 name count n; n times (u32 length, the name's bytes);
// u8 first flag; u8 second flag. At most 16 names of at most 16 bytes both ways; an
// empty name is kept.
int32_t ZMakeDataBinaryGenConfData(int32_t mode, ZCommGenConfData* conf, ZBinaryCursor* cursor);
