/*
 * Builds and takes apart batches of packets, each batch being two parallel blobs: a header blob of
 * length-prefixed packet headers and a data blob of length-prefixed packet data, both using
 * big-endian u32 length words. ZCommBatchWriter appends one item to each blob per Add and checks
 * the carrier's limits through Fits; when a packet is refused with 0, the caller sends the blobs,
 * calls Clear and adds it again. ZCommSplitBatch checks both blobs completely with WalkItems
 * before handing each packet to the visitor as a view into the blobs. The packet-header helpers
 * read and write the common header through a ZBinary cursor and handle the four bytes at offset 16
 * separately.
 */
#include "remote/format/zcomm_batch.h"

#include <cstring>

#include "common/log.h"
#include "common/zmem.h"
#include "remote/format/zcomm_packet.h"

namespace {

// Size of the big-endian length word that comes before every item in both blobs.
constexpr uint32_t kLengthWord = 4;

// Reads a big-endian u32: the bytes 00 00 01 02 give 258.
uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The inverse of GetU32: the most significant byte goes first, so 258 is written as 00 00 01 02.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Walks one blob's items; false when an item runs past the blob.
template <class Visit>
bool WalkItems(const uint8_t* blob, size_t size, Visit&& visit) {
  size_t at = 0;
  // An empty blob has no items and succeeds.
  while (at < size) {
    // Fewer than four bytes left cannot hold a length word. For example, a 6-byte blob holding one
    // empty item (4 bytes) leaves 2 bytes and fails.
    if (size - at < kLengthWord) {
      return false;
    }
    const uint32_t length = GetU32(blob + at);
    at += kLengthWord;
    // The length is compared with the bytes left rather than computing at + length, so a huge
    // length word cannot overflow the sum.
    if (length > size - at) {
      return false;
    }
    // A false from the visitor ends the walk and looks the same as a bounds failure, so a caller
    // that needs the reason must record it inside the visitor.
    if (!visit(blob + at, length)) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace

// Unknown carriers give 0. The writer treats 0 as unusable, and the splitter replaces it with the
// initial carrier's limit.
uint32_t ZCommBatchDataLimit(uint8_t carrier) {
  switch (carrier) {
    case ZCOMM_CARRIER_INITIAL: return ZCOMM_BATCH_DATA_SIZE_INITIAL;
    case ZCOMM_CARRIER_UPDATE: return ZCOMM_BATCH_DATA_SIZE_UPDATE;
    default: return 0;
  }
}

ZCommBatchWriter::ZCommBatchWriter(uint8_t carrier)
    : carrier_(carrier), dataLimit_(ZCommBatchDataLimit(carrier)) {
  // With an unknown carrier no buffers are allocated, so Ready stays false and every Fits and Add
  // refuses.
  if (dataLimit_ == 0) {
    LOG_ERROR("ZCOMM", "ZCommBatchWriter: carrier %u", carrier);
    return;
  }
  header_ = static_cast<uint8_t*>(ZMemAlloc(ZCOMM_BATCH_HEADER_SIZE));
  // Room for a packet alone too, which may pass the update limit.
  data_ = static_cast<uint8_t*>(ZMemAlloc(ZCOMM_BATCH_DATA_SIZE_INITIAL));
  // Either allocation may have failed; Ready checks both buffers.
  if (!Ready()) {
    LOG_ERROR("ZCOMM", "ZCommBatchWriter: no memory for the batch buffers");
  }
}

ZCommBatchWriter::~ZCommBatchWriter() {
  ZMemFree(header_);
  ZMemFree(data_);
}

bool ZCommBatchWriter::Fits(uint32_t dataSize) const {
  if (!Ready()) {
    return false;
  }
  // The sums are done in 64 bits so that used sizes near the limits plus a large dataSize cannot
  // wrap. Each packet costs a length word plus the header in the header blob, and a length word
  // plus its data in the data blob. For example, with dataUsed_ 100 and dataSize 50, data is 100 +
  // 4 + 50 = 154.
  const uint64_t header = uint64_t{headerUsed_} + kLengthWord + ZCOMM_HEADER_SIZE;
  const uint64_t data = uint64_t{dataUsed_} + kLengthWord + dataSize;
  return header <= ZCOMM_BATCH_HEADER_SIZE && data <= dataLimit_ &&
         header + data <= ZCOMM_BATCH_TOTAL_SIZE;
}

int32_t ZCommBatchWriter::Add(const uint8_t* header, uint32_t headerSize, const uint8_t* data,
                              uint32_t dataSize) {
  if (!Ready() || header == nullptr || headerSize != ZCOMM_HEADER_SIZE ||
      (data == nullptr && dataSize != 0)) {
    LOG_ERROR("ZCOMM", "ZCommBatchWriter::Add: header %p of %u bytes, data %p",
              static_cast<const void*>(header), headerSize, static_cast<const void*>(data));
    return ZCOMM_ERR_ARGUMENT;
  }
  // A packet that does not fit into a non-empty batch gets 0, telling the caller to flush first.
  // Only an empty batch lets an oversized packet through, and then only on its own.
  if (!Fits(dataSize)) {
    if (count_ != 0) {
      return 0;
    }
    // A packet over the carrier's data limit travels alone, within the total.
    if (dataSize > ZCOMM_LONE_PACKET_DATA_MAX) {
      LOG_ERROR("ZCOMM", "ZCommBatchWriter::Add: a packet of %u data bytes fits no batch",
                dataSize);
      return ZCOMM_ERR_ARGUMENT;
    }
  }
  // The header item is a length word followed by the header bytes, written at the current end of
  // the header buffer.
  PutU32(header_ + headerUsed_, ZCOMM_HEADER_SIZE);
  std::memcpy(header_ + headerUsed_ + kLengthWord, header, ZCOMM_HEADER_SIZE);
  headerUsed_ += kLengthWord + ZCOMM_HEADER_SIZE;
  PutU32(data_ + dataUsed_, dataSize);
  // The copy is skipped for empty data, where data may be null.
  if (dataSize != 0) {
    std::memcpy(data_ + dataUsed_ + kLengthWord, data, dataSize);
  }
  dataUsed_ += kLengthWord + dataSize;
  // A lone oversized packet leaves dataUsed_ above dataLimit_. Every later Fits then fails, and
  // with count_ at 1 every later Add returns 0 until Clear.
  ++count_;
  return 1;
}

// Only the counters are reset; the buffers are kept and overwritten by the next Add.
void ZCommBatchWriter::Clear() {
  headerUsed_ = 0;
  dataUsed_ = 0;
  count_ = 0;
}

int32_t ZCommSplitBatch(uint8_t carrier, const uint8_t* header, size_t headerSize,
                        const uint8_t* data, size_t dataSize,
                        int32_t (*visit)(const ZCommPacketView& view, uint32_t index,
                                         void* context),
                        void* context, uint32_t* count) {
  static constexpr const char* kName = "ZCommSplitBatch";
  if (count != nullptr) {
    *count = 0;
  }
  // Carrier 0 or any unknown value falls back to the initial carrier's limit.
  uint32_t dataLimit = ZCommBatchDataLimit(carrier);
  if (dataLimit == 0) {
    dataLimit = ZCOMM_BATCH_DATA_SIZE_INITIAL;
  }
  if ((header == nullptr && headerSize != 0) || (data == nullptr && dataSize != 0)) {
    LOG_ERROR("ZCOMM", "%s: a blob without bytes", kName);
    return ZCOMM_ERR_FAILURE;
  }
  // A packet alone may pass the data limit within the total.
  const bool alone = headerSize == kLengthWord + ZCOMM_HEADER_SIZE;
  // "alone" means the header blob holds exactly one item, which is the only case where the data
  // blob may exceed the limit. The total still caps both blobs.
  if (headerSize > ZCOMM_BATCH_HEADER_SIZE || (dataSize > dataLimit && !alone) ||
      headerSize + dataSize > ZCOMM_BATCH_TOTAL_SIZE) {
    LOG_ERROR("ZCOMM", "%s: blobs of %zu and %zu bytes over the limits", kName, headerSize,
              dataSize);
    return ZCOMM_ERR_FAILURE;
  }
  uint32_t headers = 0;
  // twenty holds whether the most recently visited header item had header size, so the log can
  // tell a wrong length apart from an item running past its blob.
  bool twenty = true;
  if (!WalkItems(header, headerSize, [&](const uint8_t*, uint32_t length) {
        ++headers;
        twenty = length == ZCOMM_HEADER_SIZE;
        return twenty;
      })) {
    LOG_ERROR("ZCOMM", "%s: header item %u %s", kName, headers,
              twenty ? "past its blob" : "not 20 bytes");
    return ZCOMM_ERR_FAILURE;
  }
  uint32_t datas = 0;
  // Data items may have any length, including 0; only their bounds are checked here.
  if (!WalkItems(data, dataSize, [&](const uint8_t*, uint32_t) {
        ++datas;
        return true;
      })) {
    LOG_ERROR("ZCOMM", "%s: data item %u past its blob", kName, datas);
    return ZCOMM_ERR_FAILURE;
  }
  // Packets are paired by position, so the counts must match. For example, 3 header items and 2
  // data items refuse the whole batch before any visit.
  if (headers != datas) {
    LOG_ERROR("ZCOMM", "%s: %u header items, %u data items", kName, headers, datas);
    return ZCOMM_ERR_FAILURE;
  }
  if (count != nullptr) {
    *count = headers;
  }
  if (visit == nullptr) {
    return 0;
  }
  // The second pass reads lengths without checks because both walks above proved that every item
  // lies inside its blob. h moves by a fixed kLengthWord + ZCOMM_HEADER_SIZE because every header
  // item was proved to have that size.
  size_t h = 0;
  size_t d = 0;
  for (uint32_t i = 0; i < headers; ++i) {
    ZCommPacketView view;
    view.header = header + h + kLengthWord;
    view.dataSize = GetU32(data + d);
    // Empty data gets a null pointer rather than a pointer to the next item.
    view.data = view.dataSize != 0 ? data + d + kLengthWord : nullptr;
    h += kLengthWord + ZCOMM_HEADER_SIZE;
    d += kLengthWord + view.dataSize;
    const int32_t r = visit(view, i, context);
    // Packets before this one have already been visited when a non-zero result stops the loop, and
    // *count still holds the full total.
    if (r != 0) {
      return r;
    }
  }
  return 0;
}

int32_t ZCommReadPacketHeader(const uint8_t* header, size_t size, ZCommCommonHeaderT* out,
                              uint32_t* reserved) {
  if (header == nullptr || size != ZCOMM_HEADER_SIZE) {
    return ZCOMM_ERR_FAILURE;
  }
  // The cursor reads the common header from the start of the bytes. The reserved word is then
  // taken directly from offset 16, however far the cursor went.
  ZBinaryCursor cursor = ZBinaryReadCursor(header, size);
  const int32_t r = ZBinaryZCommCommonHeaderT(ZBINARY_READ, out, &cursor);
  if (r != 0) {
    return r;
  }
  if (reserved != nullptr) {
    *reserved = GetU32(header + 16);
  }
  return 0;
}

void ZCommWritePacketHeader(const ZCommCommonHeaderT& header, uint8_t out[20]) {
  // ZBinaryZCommCommonHeaderT takes a non-const pointer in both directions, so the const input is
  // copied first.
  ZCommCommonHeaderT copy = header;
  ZBinaryCursor cursor = ZBinaryWriteCursor(out, ZCOMM_HEADER_SIZE);
  ZBinaryZCommCommonHeaderT(ZBINARY_WRITE, &copy, &cursor);
  // Bytes 16 to 19 are written as zero after the cursor has written the common part.
  PutU32(out + 16, 0);
}
