// The host's answer to GetNetworkParam, read as peer data: a counted 16-bit string (u8
// null flag, u32 big-endian unit count, the units big-endian with the first character of
// each pair in the low half) inside the probe's 31-byte binary. Only printable ASCII is
// taken; anything else means the host does not answer sensibly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The binary the probe offers, as guiclient does.
constexpr uint32_t PROBE_NETWORK_PARAM_CAPACITY = 31;
// The longest address that fits: (31 - 5) / 2 units of two characters.
constexpr size_t PROBE_NETWORK_PARAM_MAX_TEXT = 26;

// 0 and the address text (NUL-terminated) in out; -1 when the bytes break the form: fewer
// than 5, more than 31, a null flag other than 0, units past the bytes, a character
// outside 0x20..0x7E, a zero anywhere but the last unit's high half, or an empty text.
// outSize must hold PROBE_NETWORK_PARAM_MAX_TEXT + 1 bytes.
inline int32_t ProbeDecodeNetworkParam(const uint8_t* bytes, size_t size, char* out,
                                       size_t outSize) {
  if (out == nullptr || outSize < PROBE_NETWORK_PARAM_MAX_TEXT + 1) return -1;
  out[0] = '\0';
  if (bytes == nullptr || size < 5 || size > PROBE_NETWORK_PARAM_CAPACITY) return -1;
  if (bytes[0] != 0) return -1;  // the host has no address: nothing to reach
  const uint32_t units = (static_cast<uint32_t>(bytes[1]) << 24) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 8) | bytes[4];
  if (units == 0 || units > (size - 5) / 2) return -1;
  size_t length = 0;
  for (uint32_t i = 0; i < units; ++i) {
    const uint8_t high = bytes[5 + 2 * i];
    const uint8_t low = bytes[6 + 2 * i];
    const uint8_t pair[2] = {low, high};
    for (int k = 0; k < 2; ++k) {
      const uint8_t c = pair[k];
      if (c == 0 && k == 1 && i + 1 == units) break;  // an odd length's padding
      if (c < 0x20 || c > 0x7E) {
        out[0] = '\0';
        return -1;
      }
      out[length++] = static_cast<char>(c);
    }
  }
  out[length] = '\0';
  return 0;
}
