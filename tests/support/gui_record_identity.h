// Creation records and the page nodes that carry them, read by the real record codecs:
// the decode-encode-decode identity for any input bytes (the fuzz target's check), the
// records of every type made from a pattern of distinct bytes, and the seeds.
//
// Input of the identity: the first byte picks the reader. Even: a page node (the rest
// is the node). Odd: a creation record; u16 type and u16 page kind follow, then the
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One creation record of every type the records carry: its type, the page kind it is
// read under and, for the types with a list (lamp states, polygon and polyline
// points), the element count.
struct GuiRecordSample {
  const char* name;
  uint16_t type;
  uint16_t pageKind;
  uint16_t count;
};
const std::vector<GuiRecordSample>& GuiRecordSamples();

// The wire bytes of a sample's record filled with distinct values: a run of bytes
// 1, 2, 3, ... read by the record's own codec and written again, with the header's
// type, the list's count and the ticker's mode word made valid. Empty when the codec
// refuses it.
std::vector<uint8_t> GuiRecordPattern(const GuiRecordSample& sample);

// An empty text when the input was refused or came back the same, else what differed.
std::string GuiRecordIdentity(const uint8_t* data, size_t size, bool* accepted = nullptr);

// Inputs for GuiRecordIdentity written by the real writers, named.
struct GuiRecordExample {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<GuiRecordExample> GuiRecordExamples();

}  // namespace testsupport
