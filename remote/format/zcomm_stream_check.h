// The stream checker: takes the batches one host sent, in order, splits them into
// packets, walks every packet with the read codecs (into scratch records, released at
// once) and checks the packet rules the client relies on. It counts packets and bytes
// per kind and keeps each rule break with the batch's record number and the packet's
// index. A capture-file reader and the dump tool feed it batch by batch; the fuzz
// targets feed it anything.
//
// Rules: the header fields each kind fixes (total, sendOrder, count, A, B), reserved
// bytes 0; the initial kinds in their order, each once, the end marker 0x1010 last and
// only after all thirteen; sendOrder 1 to total without gaps, total and B fixed within a
// making; the carrier of each kind; update kinds only after the end marker; 0x100E
// complete before the first 0x2000; no 0x2001 or 0x100F before both are complete; one
// 0x2000 and one 0x100E making per session; every packet's data read to its end (object
// packets may end in zeros); object elements that cannot be placed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/format/zcomm_packet.h"

// One batch as it was sent.
struct ZCommStreamBatch {
  uint64_t record = 0;           // the caller's number for it (a capture record)
  uint8_t carrier = 0;           // ZCOMM_CARRIER_INITIAL or ZCOMM_CARRIER_UPDATE
  const char* client = nullptr;  // the session it belongs to; null or "" for the only one
  const uint8_t* header = nullptr;
  size_t headerSize = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};

constexpr size_t ZCOMM_STREAM_TEXT_SIZE = 160;
constexpr size_t ZCOMM_STREAM_CLIENT_SIZE = 64;

// A rule break or damage.
struct ZCommStreamBreak {
  uint64_t record = 0;   // the batch's record number
  int32_t packet = -1;   // packet index within the batch; -1 for the batch itself or
                         // for the end of the stream (Finish)
  uint16_t kind = 0;     // the packet's kind; 0 when not known
  bool damaged = false;  // a reader refused the data (not only a rule broken)
  char client[ZCOMM_STREAM_CLIENT_SIZE] = {};
  char text[ZCOMM_STREAM_TEXT_SIZE] = {};
};

// Packets and bytes of one kind over the whole stream.
struct ZCommStreamKindStats {
  uint16_t kind = 0;
  uint64_t packets = 0;
  uint64_t elements = 0;     // the headers' counts
  uint64_t dataBytes = 0;    // the data alone
  uint64_t framedBytes = 0;  // with the header and both length words (28 per packet)
  uint64_t unplaced = 0;     // object elements that cannot be placed
};

class ZCommStreamChecker {
 public:
  // hooks: how the creation records of 0x1000 and 0x1001 are read; null skips each
  // record by its length (0x1001) or takes the system record as the bytes before the 20
  // zero bytes (0x1000). The checker keeps its own copy.
  explicit ZCommStreamChecker(const ZBinaryRecordHooks* hooks = nullptr);
  ~ZCommStreamChecker();
  ZCommStreamChecker(const ZCommStreamChecker&) = delete;
  ZCommStreamChecker& operator=(const ZCommStreamChecker&) = delete;

  // Checks one batch; answers the number of breaks it added (0: sound so far). A batch
  // refused by the splitter is one break with packet -1.
  size_t Feed(const ZCommStreamBatch& batch);
  // The stream ended: makings left incomplete are breaks. Answers the breaks added.
  size_t Finish();

  // Per-kind table, in kind order, the kinds seen only.
  size_t KindCount() const;
  const ZCommStreamKindStats& Kind(size_t i) const;
  // Sums over all kinds.
  ZCommStreamKindStats Total() const;

  size_t BreakCount() const;
  const ZCommStreamBreak& Break(size_t i) const;
  bool Sound() const { return BreakCount() == 0; }

  // Breaks beyond this many are counted, not kept (a long damaged capture).
  static constexpr size_t kMaxKeptBreaks = 10000;
  uint64_t BreaksSeen() const;

  struct State;

 private:
  State* state_;
};
