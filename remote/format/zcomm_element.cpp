/*
 * Encodes, sizes and decodes object elements: a path of type and id pairs, a type, a flag and an
 * optional record run through the object codec. These elements are packed after a packet base into
 * object packets. Measuring and writing share PutElement, so the measured size follows the written
 * layout; reading goes through GetElement, which makes and decodes a record and then asks
 * Unplaceable whether the element can be placed. ZCommReadObjectPacket reuses one element for
 * every entry, hands each to the visit callback and then releases it, and it requires the unread
 * tail to be zero. ZCommReadObjectPackets checks every packet header before any packet is read.
 */
#include "remote/format/zcomm_element.h"

#include <cstring>

#include "common/log.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/obj_codes.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"

namespace {

using zbinary_fields::U16;
using zbinary_fields::U8;

constexpr const char* kElement = "ZBinaryObjectElement";
constexpr const char* kObjectPacket = "ZCommReadObjectPacket";

// Why an element read whole cannot be placed; null when it can.
const char* Unplaceable(const ZCommObjectElement& e, bool haveBlock, uint16_t blockType,
                        uint16_t blockId) {
  // Checked first because the later checks index path[0] and path[pathLength - 1].
  if (e.pathLength == 0) return "empty path";
  if (e.path[0].type != TYPE_GUI_SYSTEM) return "first pair not the system object";
  const ZCommPathPair& last = e.path[e.pathLength - 1];
  if (last.type != e.type) return "last pair of another type";
  // The id and block-type checks apply only when a block was decoded; an element without one is
  // judged by its path, type and flag alone.
  if (haveBlock && last.id != blockId) return "last pair of another id";
  if (haveBlock && blockType != e.type) return "object data of another type";
  if (e.flag > 1) return "flag";
  // Only flags 0 and 1 pass, and 1 only for types ZUpObjIsProjectType accepts.
  if (e.flag == 1 && !ZUpObjIsProjectType(e.type)) return "flag 1 on a type without pages";
  return nullptr;
}

// Measures or writes an element.
int32_t PutElement(int32_t mode, ZCommObjectElement* e, ZBinaryCursor* cursor) {
  int32_t r = U8(mode, &e->pathLength, cursor, kElement);
  for (uint32_t i = 0; r == 0 && i < e->pathLength; ++i) {
    r = U16(mode, &e->path[i].type, cursor, kElement);
    if (r == 0) r = U16(mode, &e->path[i].id, cursor, kElement);
  }
  if (r == 0) r = U16(mode, &e->type, cursor, kElement);
  if (r == 0) r = U8(mode, &e->flag, cursor, kElement);
  // An element without a record ends after its flag byte.
  if (r != 0 || e->record == nullptr) {
    return r;
  }
  r = ZBinaryUpdateGuiObject(mode, e->type, e->flag, e->record, cursor);
  // A type without object codec carries no data.
  return r == ZCOMM_ERR_UNKNOWN_TYPE ? 0 : r;
}

int32_t GetElement(ZCommObjectElement* e, ZBinaryCursor* cursor) {
  // Cleared first, so a failure before a record is made leaves nothing for the caller to release.
  e->record = nullptr;
  int32_t r = U8(ZBINARY_READ, &e->pathLength, cursor, kElement);
  // Each pair is two u16 fields, 4 bytes, so a path length of 10 needs 40 bytes left; this is
  // checked before any pair is read.
  if (r == 0) r = ZBinaryCheckLeft(ZBINARY_READ, cursor, uint64_t{e->pathLength} * 4, kElement);
  for (uint32_t i = 0; r == 0 && i < e->pathLength; ++i) {
    r = U16(ZBINARY_READ, &e->path[i].type, cursor, kElement);
    if (r == 0) r = U16(ZBINARY_READ, &e->path[i].id, cursor, kElement);
  }
  if (r == 0) r = U16(ZBINARY_READ, &e->type, cursor, kElement);
  if (r == 0) r = U8(ZBINARY_READ, &e->flag, cursor, kElement);
  if (r != 0) {
    return r;
  }
  uint32_t size = 0;
  // A known size means a record follows, ZCOMM_ERR_UNKNOWN_TYPE means the type carries none, and
  // any other answer is damage.
  const int32_t sized = ZUpObjGetRecordSize(e->type, e->flag, &size);
  bool haveBlock = false;
  uint16_t blockType = 0;
  if (sized == 0) {
    e->record = ZUpObjNewRecord(e->type, e->flag);
    if (e->record == nullptr) {
      return ZBinaryNoMemory(cursor, kElement, size);
    }
    // The block's type is compared, never stored: the record stays its own type.
    if (ZBinaryCursorLeft(*cursor) >= 2) {
      // Peeks big-endian without moving the cursor: bytes 0x01 0x23 give 0x0123.
      blockType = static_cast<uint16_t>((cursor->position[0] << 8) | cursor->position[1]);
    }
    r = ZBinaryUpdateGuiObject(ZBINARY_READ, e->type, e->flag, e->record, cursor);
    if (r == ZCOMM_ERR_UNKNOWN_TYPE) {
      // A record without object codec: no data, nothing to place it by.
      ZCommReleaseObjectElement(e);
      r = 0;
    } else if (r != 0) {
      ZCommReleaseObjectElement(e);
      // Every codec error except no memory becomes ZCOMM_ERR_FAILURE; the record is released
      // first.
      return r == ZCOMM_ERR_NO_MEMORY ? r : ZCOMM_ERR_FAILURE;
    } else {
      haveBlock = true;
    }
  } else if (sized != ZCOMM_ERR_UNKNOWN_TYPE) {
    return ZBinaryDamage(cursor, kElement, "record size of type", e->type);
  }
  // Release sets record to null, so the record's id is read only when haveBlock is true.
  const char* why = Unplaceable(*e, haveBlock, blockType, haveBlock ? e->record->id : 0);
  if (why != nullptr) {
    LOG_WARNING("ZCOMM", "%s: element of type 0x%04X cannot be placed: %s", kElement, e->type, why);
    ZCommReleaseObjectElement(e);
    // ZCOMM_ERR_ARGUMENT marks an element read whole but unplaceable; the packet reader counts it
    // and keeps going.
    return ZCOMM_ERR_ARGUMENT;
  }
  return 0;
}

}  // namespace

int32_t ZBinaryObjectElement(int32_t mode, ZCommObjectElement* element, ZBinaryCursor* cursor) {
  if (element == nullptr || cursor == nullptr) {
    return ZCOMM_ERR_ARGUMENT;
  }
  if (mode == ZBINARY_READ) {
    return GetElement(element, cursor);
  }
  // Modes other than read, measure and write succeed without touching the element.
  if (mode != ZBINARY_MEASURE && !ZBinaryIsWrite(mode)) {
    return 0;
  }
  return PutElement(mode, element, cursor);
}

void ZCommReleaseObjectElement(ZCommObjectElement* element) {
  if (element != nullptr && element->record != nullptr) {
    ZUpObjFreeRecordMembers(element->record, element->flag);
    element->record = nullptr;
  }
}

int32_t ZCommMeasureObjectPacket(const ZCommPacketBase& base, ZCommObjectElement* elements,
                                 uint16_t count, uint32_t* size) {
  ZCommPacketBase copy = base;
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  int32_t r = ZBinaryPacketBase(ZBINARY_MEASURE, &copy, &cursor);
  for (uint16_t i = 0; r == 0 && i < count; ++i) {
    r = ZBinaryObjectElement(ZBINARY_MEASURE, &elements[i], &cursor);
    // Each element is charged the base once more, and the last charge is taken back below: for 3
    // elements the size is the base, the 3 elements and 2 more bases.
    cursor.count += ZCOMM_PACKET_BASE_SIZE;
  }
  if (r != 0) {
    return r;
  }
  // Every element is charged the base again; count 0 is the base alone.
  if (count != 0) {
    cursor.count -= ZCOMM_PACKET_BASE_SIZE;
  }
  // The cursor counts in a wider type, so a total over UINT32_MAX is answered as no memory.
  if (cursor.count > UINT32_MAX) {
    return ZCOMM_ERR_NO_MEMORY;
  }
  *size = static_cast<uint32_t>(cursor.count);
  return 0;
}

int32_t ZCommWriteObjectPacket(const ZCommPacketBase& base, ZCommObjectElement* elements,
                               uint16_t count, uint8_t* out, uint32_t size) {
  ZCommPacketBase copy = base;
  ZBinaryCursor cursor = ZBinaryWriteCursor(out, size);
  int32_t r = ZBinaryPacketBase(ZBINARY_WRITE, &copy, &cursor);
  for (uint16_t i = 0; r == 0 && i < count; ++i) {
    r = ZBinaryObjectElement(ZBINARY_WRITE, &elements[i], &cursor);
  }
  if (r != 0) {
    return r;
  }
  // A buffer sized by the measure holds the extra base charges; zeroing them gives the zero tail
  // the reader accepts.
  std::memset(cursor.position, 0, ZBinaryCursorLeft(cursor));
  return 0;
}

int32_t ZCommReadObjectPacket(const uint8_t* data, size_t size, uint16_t count,
                              ZCommPacketBase* base, ZCommElementVisit visit, void* context,
                              uint32_t* unplaced) {
  if (unplaced != nullptr) {
    *unplaced = 0;
  }
  ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
  // The base comes first; the elements follow it.
  int32_t r = ZBinaryPacketBase(ZBINARY_READ, base, &cursor);
  if (r != 0) {
    return r;
  }
  // One element at a time: the path alone is 1 KiB.
  ZCommObjectElement element;
  for (uint16_t i = 0; i < count; ++i) {
    r = ZBinaryObjectElement(ZBINARY_READ, &element, &cursor);
    // Only ZCOMM_ERR_ARGUMENT lets reading continue, and the visit still sees that element with
    // its code.
    if (r != 0 && r != ZCOMM_ERR_ARGUMENT) {
      return r;
    }
    if (r != 0 && unplaced != nullptr) {
      ++*unplaced;
    }
    // A non-zero answer from the visit stops the reading and is returned, after the element is
    // released.
    const int32_t v = visit != nullptr ? visit(element, r, context) : 0;
    ZCommReleaseObjectElement(&element);
    if (v != 0) {
      return v;
    }
  }
  // Two readings of the packet size exist: any zero tail is taken.
  for (const uint8_t* p = cursor.position; p < cursor.end; ++p) {
    if (*p != 0) {
      return ZBinaryDamage(&cursor, kObjectPacket, "non-zero tail byte", *p);
    }
  }
  return 0;
}

int32_t ZCommReadObjectPackets(const ZCommObjectPacketView* packets, uint32_t packetCount,
                               ZCommElementVisit visit, void* context, ZCommPacketBase* base,
                               uint32_t* unplaced) {
  if (unplaced != nullptr) {
    *unplaced = 0;
  }
  // A null list is allowed only with a count of 0, which succeeds with nothing read.
  if (packets == nullptr && packetCount != 0) {
    return ZCOMM_ERR_ARGUMENT;
  }
  for (uint32_t i = 0; i < packetCount; ++i) {
    const ZCommCommonHeaderT& h = packets[i].header;
    const bool objects =
        h.kind == ZCOMM_DATA_GUI_OBJECT_ALL || h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE;
    // Each header must be of an object kind, share the first header's kind and total, carry
    // sendOrder 1, 2, 3 in order and within the total, and have a and b zero; three packets
    // therefore need a total of at least 3.
    if (!objects || h.kind != packets[0].header.kind || h.sendOrder != i + 1 ||
        h.total != packets[0].header.total || h.sendOrder > h.total || h.a != 0 || h.b != 0) {
      LOG_ERROR("ZCOMM", "ZCommReadObjectPackets: packet %u: kind 0x%04X, %u of %u, A %u, B %u",
                i + 1, h.kind, h.sendOrder, h.total, h.a, h.b);
      return ZCOMM_ERR_ARGUMENT;
    }
  }
  // Without a caller base, each packet's base is read into this scratch and dropped.
  ZCommPacketBase scratch;
  for (uint32_t i = 0; i < packetCount; ++i) {
    uint32_t skipped = 0;
    // Skipped counts are summed over packets; on the first failing packet, reading stops with the
    // count gathered so far.
    const int32_t r =
        ZCommReadObjectPacket(packets[i].data, packets[i].size, packets[i].header.count,
                              base != nullptr ? base : &scratch, visit, context, &skipped);
    if (unplaced != nullptr) {
      *unplaced += skipped;
    }
    if (r != 0) {
      return r;
    }
  }
  return 0;
}
