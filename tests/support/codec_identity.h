// Decode-encode-decode identity of the middleware's wire codecs, for any input bytes:
// the replay tests and the fuzz targets share it. Each answers an empty text when the
// input was refused or came back the same, else what differed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Packet parser and writer: a packet the parser accepts is written again from its parts
// and parsed again; the parts must agree and the bytes too (except the random high bits
// of the CMAC size byte).
std::string PacketIdentity(const uint8_t* data, size_t size);

// Unmarshal drivers over a table of type lists: the first input byte picks the list and
// the side (in or out), the rest is the body. Values read are written and read again;
// both readings and both writings must agree.
std::string MarshalIdentity(const uint8_t* data, size_t size, bool* accepted = nullptr);
// accepted (optional): whether the drivers took the body. Type lists in the table, twice
// (in and out side).
size_t MarshalIdentityListCount();
// An input for MarshalIdentity: the list byte and a body written from random values drawn
// from seed (texts, binaries and events short).
std::vector<uint8_t> MarshalIdentityExample(size_t pick, uint32_t seed);

}  // namespace testsupport
