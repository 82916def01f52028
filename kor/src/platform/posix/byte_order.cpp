// Host order <-> big-endian (network) order.

#include "kor/src/platform/kor_platform.h"

namespace {

// Set at compile time from the compiler's byte-order macros; on a big-endian host every conversion
// below returns its input unchanged.
constexpr bool BIG_ENDIAN_HOST = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

}  // namespace

uint16_t KorHtons(uint16_t value) { return BIG_ENDIAN_HOST ? value : __builtin_bswap16(value); }
uint32_t KorHtonl(uint32_t value) { return BIG_ENDIAN_HOST ? value : __builtin_bswap32(value); }
// A byte swap undoes itself, so network-to-host reuses host-to-network: on a little-endian host
// 0x1234 becomes 0x3412 either way.
uint16_t KorNtohs(uint16_t value) { return KorHtons(value); }
uint32_t KorNtohl(uint32_t value) { return KorHtonl(value); }
uint64_t KorHtonll(uint64_t value) { return BIG_ENDIAN_HOST ? value : __builtin_bswap64(value); }
uint64_t KorNtohll(uint64_t value) { return KorHtonll(value); }
