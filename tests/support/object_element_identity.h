// Read-write-read identity of the object element reader for any input bytes: the
// element fuzz target and its seed generator share it. An element read whole must
// write again (measure equal to write), read again and write the same bytes; one that
// cannot be placed or is damaged must leave pool 8 as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An empty text when the input was refused or came back the same, else what differed.
// placed (optional): whether the element was read and could be placed.
std::string ObjectElementIdentity(const uint8_t* data, size_t size, bool* placed = nullptr);

struct ObjectElementExample {
  std::string name;
  std::vector<uint8_t> bytes;
  bool placed = true;
};
// Elements written by the real writer, and some that cannot be placed.
std::vector<ObjectElementExample> ObjectElementExamples();

}  // namespace testsupport
