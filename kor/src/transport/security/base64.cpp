/*
 * Converts between bytes and padded Base64 text in buffers from KorMalloc that the caller frees
 * with KorFree. Encoding packs each group of up to three bytes into a 24-bit value and emits four
 * alphabet characters, with "=" for the unused part of a short last group. Decoding reverses this:
 * it accepts "=" only in the tail and rejects any character outside the alphabet or nonzero bits
 * hidden under the padding. On every error both functions return before writing their outputs.
 */
#include "kor/src/transport/security/base64.h"

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps an alphabet character to its 6-bit value by range, 0..63. "=" and every other character
// give -1, so the decoder has to handle padding on its own.
int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t KorBase64Encode(const uint8_t* bytes, uint32_t length, char** output,
                        uint32_t* outputLength) {
  // The cap keeps the encoded size below 2^31: 0x7fffffff / 4 * 3 = 1610612733 bytes encode to
  // 2147483644 characters, and the extra NUL byte still fits in uint32_t.
  if (output == nullptr || outputLength == nullptr || (bytes == nullptr && length > 0) ||
      length > 0x7fffffffu / 4 * 3) {
    KOR_LOG(KOR_LOG_ERROR, "KorBase64Encode - bytes=%p length=%u output=%p outputLength=%p",
            static_cast<const void*>(bytes), length, static_cast<void*>(output),
            static_cast<void*>(outputLength));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Every started group of three bytes becomes four characters, so 5 bytes give (5 + 2) / 3 * 4 =
  // 8.
  const uint32_t size = (length + 2) / 3 * 4;
  auto* text = static_cast<char*>(KorMalloc(nullptr, size + 1u));
  if (text == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorBase64Encode - KorMalloc(%u) failed", size + 1u);
    return KOR_ERR_NO_MEMORY;
  }
  uint32_t o = 0;
  for (uint32_t i = 0; i < length; i += 3) {
    const uint32_t rest = length - i;
    // A short last group shifts in zeros, and its unused 6-bit fields become "=" below. With one
    // byte left, only the top twelve bits are emitted.
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (rest > 1 ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                       (rest > 2 ? uint32_t{bytes[i + 2]} : 0u);
    text[o++] = kAlphabet[(v >> 18) & 63];
    text[o++] = kAlphabet[(v >> 12) & 63];
    text[o++] = rest > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    text[o++] = rest > 2 ? kAlphabet[v & 63] : '=';
  }
  text[o] = '\0';
  *output = text;
  *outputLength = size;
  return KOR_OK;
}

int32_t KorBase64Decode(const char* text, uint32_t length, uint8_t** output,
                        uint32_t* outputLength) {
  if (output == nullptr || outputLength == nullptr || (text == nullptr && length > 0)) {
    KOR_LOG(KOR_LOG_ERROR, "KorBase64Decode - text=%p length=%u output=%p outputLength=%p",
            static_cast<const void*>(text), length, static_cast<void*>(output),
            static_cast<void*>(outputLength));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (length % 4 != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorBase64Decode - length=%u not a multiple of 4", length);
    return KOR_ERR_FORMAT;
  }
  uint32_t padding = 0;
  // Padding is counted from the last two characters only. Because length is a multiple of 4 here,
  // a nonzero length is at least 4, so text[length - 2] exists. The loop checks whether those "="
  // sit where they are allowed.
  if (length > 0 && text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
  // Each group yields three bytes less the padding, so 8 characters ending in "==" give 6 - 2 = 4
  // bytes.
  const uint32_t size = length / 4 * 3 - padding;
  auto* bytes = static_cast<uint8_t*>(KorMalloc(nullptr, size));
  if (bytes == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorBase64Decode - KorMalloc(%u) failed", size);
    return KOR_ERR_NO_MEMORY;
  }
  uint32_t o = 0;
  for (uint32_t i = 0; i < length; i += 4) {
    const bool last = i + 4 == length;
    uint32_t v = 0;
    for (uint32_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int value = Value(c);
      // "=" only in the padding positions of the last group.
      if (value < 0 && c == '=' && last && j >= 4 - padding) value = 0;
      if (value < 0) {
        KOR_LOG(KOR_LOG_ERROR, "KorBase64Decode - bad character 0x%02x at %u",
                static_cast<unsigned>(static_cast<unsigned char>(c)), i + j);
        KorFree(bytes);
        return KOR_ERR_FORMAT;
      }
      v = (v << 6) | static_cast<uint32_t>(value);
    }
    // Only the last group is short: count is 1 after "==" and 2 after "=". The mask then covers
    // the low 16 or 8 bits of the 24-bit value.
    const uint32_t count = last ? 3 - padding : 3;
    // Bits under the padding must be zero, or two texts would decode to the same bytes.
    if (count < 3 && (v & ((1u << (8 * (3 - count))) - 1)) != 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorBase64Decode - non-zero bits under the padding at %u", i);
      KorFree(bytes);
      return KOR_ERR_FORMAT;
    }
    // Bytes are taken from the top of the 24-bit value down, the inverse of the encoder's packing.
    for (uint32_t j = 0; j < count; ++j) bytes[o++] = static_cast<uint8_t>(v >> (16 - 8 * j));
  }
  *output = bytes;
  *outputLength = size;
  return KOR_OK;
}
