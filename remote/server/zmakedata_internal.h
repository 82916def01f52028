// What the data maker's two files share: packet headers, new packets and the planning
// of an image's header and chunk packets.
#pragma once

#include <cstdint>
#include <vector>

#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_packet.h"

struct ImageRecord;

ZCommCommonHeaderT ZMakeDataHeader(uint16_t kind, uint32_t total, uint32_t sendOrder,
                                   uint16_t count, uint16_t a, uint16_t b);

// A new owned packet of the data length (zero-filled) with its header written; null
// when out of memory (logged with 'what').
ZCommBinaryBlock* ZMakeDataNewPacket(const ZCommCommonHeaderT& header, uint32_t length,
                                     const char* what);

// An image's header size and the pixel and extra bytes its chunk packets carry.
struct ZMakeDataImagePlan {
  ImageRecord* record = nullptr;
  uint32_t headerSize = 0;
  uint32_t pixelSize = 0;
  uint32_t extraSize = 0;
  uint32_t chunks = 0;
};

// Measures the image's header and learns its pixel and extra sizes by reading the
// measured header back: the header codec alone decides them. 0, -8 for a type the
// header does not carry, or the codec's failure.
int32_t ZMakeDataPlanImage(ImageRecord* record, ZMakeDataImagePlan* plan);

// Chunk i of an image: in the pixel data while i is below the pixel chunks, else in the
// extra data; 10240 bytes except the last of each part.
void ZMakeDataGetImageChunk(const ZMakeDataImagePlan& plan, uint32_t i, const uint8_t** data,
                            uint32_t* length);

// One packet of a cut: its first element (an index the caller gives meaning), how many,
// and the data bytes they are charged.
struct ZMakeDataCut {
  uint32_t first = 0;
  uint16_t count = 0;
  uint32_t size = 0;
};

// Cuts elements into packets: an element joins the packet in progress while 20 + the
// packet's size + its own stays below 250000 and, with a data bound, the packet's size +
// its own stays within that bound; else it opens the next packet. An empty packet is
// never closed, so an element of exactly 249980 bytes has a packet of its own (one over
// the data bound too); a larger one is refused. No elements: one empty packet.
class ZMakeDataCutter {
 public:
  explicit ZMakeDataCutter(uint32_t first = 0, uint32_t dataBound = UINT32_MAX)
      : dataBound_(dataBound) {
    current_.first = first;
  }
  // The next element (index 'index') of that size: true, or false when no packet holds it.
  bool Add(uint32_t index, uint64_t size);
  // The cuts, the last one closed.
  std::vector<ZMakeDataCut>& Finish();

 private:
  uint32_t dataBound_ = UINT32_MAX;
  ZMakeDataCut current_;
  std::vector<ZMakeDataCut> cuts_;
};

// A new server run starts the change cycles afresh: the cap not holding, no failure
// logged yet.
void ZMakeDataResetMakings();
