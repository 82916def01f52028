// Batches: the two blobs one remote call carries. The header blob holds, per packet, a
// u32 length (always 20) and the packet's header; the data blob, per packet, a u32
// length and the packet's data, in the same order. guihost's send threads fill one
// writer per batch; guiclient, the checker and the dump tools split what arrives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/format/zbinary.h"

// The two remote methods a batch travels by.
enum : uint8_t {
  ZCOMM_CARRIER_INITIAL = 1,  // SetInitialGuiData: the initial kinds and the end marker
  ZCOMM_CARRIER_UPDATE = 2,   // SetUpdateGuiObjectData: object states, dynamic images
};

// The data blob's limit of a carrier (262144 initial, 65536 update); 0 for another.
uint32_t ZCommBatchDataLimit(uint8_t carrier);

// Collects packets into one batch within the limits: header blob at most 65536 bytes,
// data blob at most the carrier's limit, both with all length words at most 256000.
// A packet over the data limit goes alone into an empty batch, within the total; the
// batch then takes nothing more. The two buffers are allocated once, at their largest;
// adding a packet allocates nothing, so a send thread can keep one writer for its life.
class ZCommBatchWriter {
 public:
  explicit ZCommBatchWriter(uint8_t carrier);
  ~ZCommBatchWriter();
  ZCommBatchWriter(const ZCommBatchWriter&) = delete;
  ZCommBatchWriter& operator=(const ZCommBatchWriter&) = delete;

  // False when the buffers could not be had or the carrier is unknown.
  bool Ready() const { return header_ != nullptr && data_ != nullptr; }
  // 1: added. 0: it would break a limit of this batch; send the batch, Clear, and add it
  // again. -4: a header other than 20 bytes, a null part, or a packet that breaks the
  // total even alone (logged); it never fits.
  int32_t Add(const uint8_t* header, uint32_t headerSize, const uint8_t* data, uint32_t dataSize);
  // Whether a packet of that data size would fit now.
  bool Fits(uint32_t dataSize) const;
  void Clear();

  uint8_t carrier() const { return carrier_; }
  uint32_t count() const { return count_; }
  const uint8_t* headerBlob() const { return header_; }
  uint32_t headerSize() const { return headerUsed_; }
  const uint8_t* dataBlob() const { return data_; }
  uint32_t dataSize() const { return dataUsed_; }

 private:
  uint8_t carrier_ = 0;
  uint8_t* header_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t dataLimit_ = 0;
  uint32_t headerUsed_ = 0;
  uint32_t dataUsed_ = 0;
  uint32_t count_ = 0;
};

// One packet of a split batch, pointing into the blobs.
struct ZCommPacketView {
  const uint8_t* header = nullptr;  // 20 bytes
  const uint8_t* data = nullptr;    // dataSize bytes (null when 0)
  uint32_t dataSize = 0;
};

// Splits a batch: visit(view, index, context) for each packet, in order, after the
// whole batch was checked. Refused whole (-1, one log line, nothing visited): a blob
// over its limit (the data limit of the carrier, with carrier 0 the larger one; a single
// packet may pass it), both over 256000, unequal item counts, a header item not 20 bytes, an item
// past its blob. 0 and *count (optional) the packets otherwise; a visit answering non-zero stops
// the walk and is answered.
int32_t ZCommSplitBatch(uint8_t carrier, const uint8_t* header, size_t headerSize,
                        const uint8_t* data, size_t dataSize,
                        int32_t (*visit)(const ZCommPacketView& view, uint32_t index,
                                         void* context),
                        void* context, uint32_t* count = nullptr);

// The 20-byte header of a packet: the common header and the four reserved bytes.
// 0, or -1 for a header of another size.
int32_t ZCommReadPacketHeader(const uint8_t* header, size_t size, ZCommCommonHeaderT* out,
                              uint32_t* reserved);
// Writes the 20 bytes (reserved 0).
void ZCommWritePacketHeader(const ZCommCommonHeaderT& header, uint8_t out[20]);
