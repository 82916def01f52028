// Base64 (RFC 4648 alphabet, "=" padding) for the key-file codec.
#pragma once

#include <cstdint>

// Output of 4 x ceil(n / 3) characters, not NUL-terminated (a NUL follows it in the buffer
// for convenience; free with KorFree). 0; -7 for null outputs or null bytes with n > 0,
// or n above 0x7fffffff / 4 * 3; -12.
int32_t KorBase64Encode(const uint8_t* bytes, uint32_t length, char** output,
                        uint32_t* outputLength);
// Decodes a padded Base64 text of `length` characters (a multiple of 4, "=" only at the
// end). 0; -7 for null arguments; -8 for any other character or bad padding; -12.
int32_t KorBase64Decode(const char* text, uint32_t length, uint8_t** output,
                        uint32_t* outputLength);
