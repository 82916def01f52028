/*
 * Drives the client's readers of received GUI data from raw fuzz bytes and checks what they leave
 * behind. ClientEntryParse splits the input into packets, ClientEntry turns them into a completed
 * receive entry, and ClientReadCheck runs the chosen reader on it, except for kGenConf, which
 * reads the bytes as one configuration record. After the reader runs, a refused kind must have
 * left its table empty. All tables are then released, and the pool-8 statistics must match a
 * snapshot taken before the run. ClientEntryBytes writes the same packet layout that
 * ClientEntryParse reads, so seeds built from packets parse back into those packets.
 */
#include "tests/support/client_read_check.h"

#include <utility>

#include "engine/objects/gui_system.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/format/zupobj.h"
#include "tests/support/gui_data_identity.h"

namespace testsupport {

ZCommRecvGuiData ClientEntry(std::vector<ZCommRecvPacket> packets) {
  ZCommRecvGuiData entry;
  if (!packets.empty()) {
    // Kind, total and B come from the first packet, but the received number comes from the last
    // packet's send order.
    entry.kind = packets[0].header.kind;
    entry.total = packets[0].header.total;
    entry.recvNum = packets.back().header.sendOrder;
    entry.b = packets[0].header.b;
  }
  for (const ZCommRecvPacket& p : packets) entry.elementSum += p.header.count;
  entry.packets = std::move(packets);
  entry.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
  // Uses the same lookup as the receive table, so an entry built here is handed to the function
  // the client would pick.
  entry.setFunc = ClientSetFunction(entry.kind);
  return entry;
}

ZCommRecvPacket ClientPacket(uint16_t kind, uint32_t total, uint32_t order, uint16_t count,
                             uint16_t a, uint16_t b, std::vector<uint8_t> data) {
  ZCommRecvPacket p;
  p.header.kind = kind;
  p.header.total = total;
  p.header.sendOrder = order;
  p.header.count = count;
  p.header.a = a;
  p.header.b = b;
  p.data = std::move(data);
  return p;
}

ZCommSetGuiDataFunc ClientSetFunction(uint16_t kind) {
  switch (kind) {
    case ZCOMM_DATA_SCREEN: return ZPrcSetBinaryToScreen;
    case ZCOMM_DATA_PAGE_STRUCT: return ZPrcSetInitialGuiDataPageStruct;
    case ZCOMM_DATA_DYNAMIC_IMAGE_ALL:
    case ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE: return ZUpObjSetDynamicImageData;
    default:
      // The kinds from locale through change palette share the table reader, all but 0x100B, which
      // gets no function.
      return kind >= ZCOMM_DATA_LOCALE && kind <= ZCOMM_DATA_CHANGE_PALETTE && kind != 0x100B
                 ? ZPrcBinaryToImageData
                 : nullptr;
  }
}

std::vector<uint8_t> ClientEntryBytes(const std::vector<ZCommRecvPacket>& packets) {
  std::vector<uint8_t> out;
  for (const ZCommRecvPacket& p : packets) {
    uint8_t header[ZCOMM_HEADER_SIZE] = {};
    ZCommCommonHeaderT h = p.header;
    ZBinaryCursor cursor = ZBinaryWriteCursor(header, sizeof(header));
    // The header is written through the format's own record code, so its layout follows the reader
    // rather than this file.
    ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &h, &cursor);
    out.insert(out.end(), header, header + sizeof(header));
    const auto size = static_cast<uint32_t>(p.data.size());
    // The data length follows as four big-endian bytes: 258 bytes is written 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  return out;
}

bool ClientEntryParse(const uint8_t* data, size_t size, std::vector<ZCommRecvPacket>* packets) {
  packets->clear();
  size_t at = 0;
  while (at < size) {
    // Each packet needs a whole header plus its length word; a shorter remainder means the input
    // does not split into packets.
    if (size - at < ZCOMM_HEADER_SIZE + 4) return false;
    ZCommRecvPacket p;
    ZBinaryCursor cursor = ZBinaryReadCursor(data + at, ZCOMM_HEADER_SIZE);
    if (ZBinaryZCommCommonHeaderT(ZBINARY_READ, &p.header, &cursor) != 0) return false;
    at += ZCOMM_HEADER_SIZE;
    uint32_t length = 0;
    // Big-endian, the mirror of ClientEntryBytes: bytes 00 00 01 02 give 258.
    for (int i = 0; i < 4; ++i) length = (length << 8) | data[at + static_cast<size_t>(i)];
    at += 4;
    // Compared against what is left rather than adding to at, so a length such as 0xFFFFFFFF
    // cannot wrap around the check.
    if (length > size - at) return false;
    p.data.assign(data + at, data + at + length);
    at += length;
    packets->push_back(std::move(p));
  }
  // Empty input gives no packets and counts as unparsable too.
  return !packets->empty();
}

namespace {

// What a refused kind must leave: its table empty.
std::string EmptyAfterRefusal(uint16_t kind) {
  ProjectTables& t = ZPrcProjectTables();
  switch (kind) {
    case ZCOMM_DATA_PAGE_STRUCT:
      return ZPrcGetRootPageCount() == 0 ? "" : "a refused page tree is installed";
    case ZCOMM_DATA_STRING: return t.StringCount() == 0 ? "" : "a refused string table is left";
    case ZCOMM_DATA_FONT: return t.FontCount() == 0 ? "" : "a refused font table is left";
    case ZCOMM_DATA_PALETTE: return t.PaletteCount() == 0 ? "" : "a refused palette table is left";
    case ZCOMM_DATA_LAYER: return t.LayerCount() == 0 ? "" : "refused layers are left";
    case ZCOMM_DATA_BORDER:
      // Border tables are checked through the part count of border 1 only.
      return t.BorderPartCount(1) == 0 ? "" : "a refused border table is left";
    case ZCOMM_DATA_IMAGE: return t.ImageCount() == 0 ? "" : "a refused image table is left";
    case ZCOMM_DATA_NUM_BMP:
      return t.NumBmpCount() == 0 ? "" : "a refused number-bitmap table is left";
    case ZCOMM_DATA_CHANGE_PALETTE:
      return t.ChangePaletteCount() == 0 ? "" : "a refused change palette is counted";
    default: return "";
  }
}

// Every dynamic entry empty or a whole record.
std::string DynamicComplete() {
  const DynamicImageTable& d = ZPrcDynamicImageTable();
  // Entries are numbered from 1 through count inclusive; entry 0 is not checked, and a null
  // entries array counts as nothing stored.
  for (uint32_t n = 1; d.entries != nullptr && n <= d.count; ++n) {
    const ImageRecord* r = d.entries[n].record;
    if (r == nullptr) continue;
    if (r->bitsPerPixel == 0) return "a dynamic entry holds an empty header";
    // Data size and data pointer must agree: both set or both empty.
    if ((r->dataSize != 0) != (r->data != nullptr)) return "a dynamic image without its data";
  }
  return "";
}

}  // namespace

std::string ClientReadCheck(ClientReader reader, const uint8_t* data, size_t size,
                            int32_t* result) {
  int32_t unused = 0;
  // The caller may pass null; the answer then goes to a local and is dropped.
  if (result == nullptr) result = &unused;
  *result = 1;
  // Selected before the snapshot so that before and after describe the same pool.
  GuiDataUsePool8();
  PoolStats before;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before);
  std::string problem;
  if (reader == ClientReader::kGenConf) {
    ZCommGenConfData conf;
    // 7 marks the field before the read, so a refused record that still changed it can be
    // detected.
    conf.width = 7;
    ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
    const int32_t r = ZPrcBinaryToGenConfData(&cursor, &conf);
    *result = r;
    if (r != 0 && conf.width != 7) problem = "a refused configuration changed the values";
    if (r == 0 && conf.nameCount > ZCOMM_GENCONF_MAX_NAMES) problem = "too many names taken";
    // A cursor position beyond its end means the reader consumed bytes it was never given.
    if (cursor.position > cursor.end) problem = "read past the record";
    return problem;
  }
  std::vector<ZCommRecvPacket> packets;
  // Bytes that are not whole packets are no entry: no problem, answer 1.
  if (!ClientEntryParse(data, size, &packets)) return "";
  ZCommRecvGuiData entry = ClientEntry(std::move(packets));
  SystemConfigRecord screen;
  // Points the readers at a local screen record for this run; it is detached again after the
  // release below.
  ZPrcSetScreenRecord(&screen);
  int32_t r = 0;
  switch (reader) {
    case ClientReader::kScreen: r = ZPrcSetBinaryToScreen(&entry); break;
    case ClientReader::kPageTree: r = ZPrcSetInitialGuiDataPageStruct(&entry); break;
    case ClientReader::kTables: r = ZPrcBinaryToImageData(&entry); break;
    case ClientReader::kDynamicImages:
      // Twice: the second conversion replaces what the first stored.
      r = ZUpObjSetDynamicImageData(&entry);
      // Checked after each conversion, so an incomplete record left by either pass is caught.
      if (problem.empty()) problem = DynamicComplete();
      *result = r;
      r = ZUpObjSetDynamicImageData(&entry);
      if (problem.empty()) problem = DynamicComplete();
      break;
    case ClientReader::kGenConf: break;
  }
  // The dynamic-image case already set *result from its first pass.
  if (reader != ClientReader::kDynamicImages) *result = r;
  if (r != 0 && problem.empty()) problem = EmptyAfterRefusal(entry.kind);
  if (r == 0 && entry.kind == ZCOMM_DATA_CHANGE_PALETTE) {
    // Every counted entry must be there to look up.
    ProjectTables& t = ZPrcProjectTables();
    // Ids are 1-based and stop at UINT16_MAX, the largest id the lookup accepts.
    for (uint32_t id = 1; id <= t.ChangePaletteCount() && id <= UINT16_MAX; ++id) {
      if (t.ChangePalette(static_cast<uint16_t>(id)) == nullptr) {
        problem = "a counted change-palette entry is missing";
        break;
      }
    }
  }
  // Releases every table whether the reader accepted or refused, so each run starts empty.
  ZPrcReleaseAllTables();
  ZPrcSetScreenRecord(nullptr);
  if (problem.empty() && ZPrcHeldBytes() != 0) problem = "bytes held after the release";
  if (problem.empty() && ZPrcGetRootPageCount() != 0) problem = "a page tree after the release";
  PoolStats after;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after);
  if (problem.empty() &&
      (after.usedBlocks != before.usedBlocks || after.totalFree != before.totalFree)) {
    problem = "pool 8 not as before";
  }
  return problem;
}

}  // namespace testsupport
