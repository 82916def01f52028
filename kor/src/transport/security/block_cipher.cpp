/*
 * Holds the block-cipher behaviour shared by the AES and Blowfish instances, plus the run-time
 * choice of processor instructions. Public encrypt, decrypt and CMAC calls check their arguments
 * and call the subclass's hasKey and prepare. They then leave the block work to transform or
 * chain, so a subclass supplies only the block size, the key state and those hooks. CMAC subkeys
 * are cached in the instance and handed to the CMAC routines together with a callback into chain.
 * The instruction queries read the process-wide forcing flag on every call.
 */
#include "kor/src/transport/security/block_cipher.h"

#include <cpuid.h>

#include <atomic>
#include <cstring>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/cmac.h"
#include "kor/src/util/kor_log.h"

namespace {

// Process-wide and atomic, so a test can force the portable path while other threads query it.
std::atomic<bool> g_forcePortable{false};

constexpr uint32_t kMaxLength = 0x7fffffffu;

// The SHA extensions, read from CPUID leaf 7 (EBX bit 29): not every compiler's
// __builtin_cpu_supports knows the name "sha".
bool CpuHasShaExtensions() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 29)) != 0;
}

}  // namespace

void KorCryptoForcePortable(bool portable) { g_forcePortable.store(portable); }

bool KorCryptoPortableForced() { return g_forcePortable.load(); }

bool KorCryptoUseAesInstructions() {
  // The processor probe runs once, on the first call, and its result is cached. The forcing flag
  // is read anew each time, so toggling it affects only later queries.
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
  return has && !g_forcePortable.load();
}

bool KorCryptoUseShaInstructions() {
  static const bool has =
      CpuHasShaExtensions() && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
  return has && !g_forcePortable.load();
}

// Shared body of encrypt and decrypt: ECB over the input with the last block zero-padded,
// returning the padded length and a new buffer for freeBuffer. For length 20 with 16-byte blocks,
// padded is 32. One whole block is transformed straight from the input, the remaining 4 bytes are
// copied to offset 16 and followed by 12 zeros, and that block is transformed in place.
int32_t KorBlockCipher::RunOperation(int32_t opmode, const uint8_t* input, uint32_t length,
                                     uint8_t** output, KorErrorInfo* error) {
  const char* name = opmode == KOR_CIPHER_OPMODE_ENCRYPT ? "encrypt" : "decrypt";
  if (input == nullptr || output == nullptr || length > kMaxLength) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher %s - id=%d input=%p output=%p length=%u", name, cipherId,
            static_cast<const void*>(input), static_cast<void*>(output), length);
    return KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
  }
  *output = nullptr;
  if (!hasKey()) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher %s - id=%d no key", name, cipherId);
    return KorErrorInfoSet(error, KOR_ERR_STATE, KOR_ERROR_KIND_CIPHER);
  }
  // prepare must succeed before transform is called for the same opmode, since it readies the
  // schedule for that direction.
  const int32_t prepared = prepare(opmode);
  if (prepared != KOR_OK) return KorErrorInfoSet(error, prepared, KOR_ERROR_KIND_CIPHER);
  const uint32_t block = blockSize();
  // length <= 0x7fffffff, so the rounded length still fits.
  const uint32_t padded = (length + block - 1) / block * block;
  auto* buffer = static_cast<uint8_t*>(KorMalloc(nullptr, padded));
  if (buffer == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher %s - id=%d KorMalloc(%u) failed", name, cipherId, padded);
    return KorErrorInfoSet(error, KOR_ERR_KEY_SETUP, KOR_ERROR_KIND_CIPHER);
  }
  // Whole blocks go straight from the input to the output; only a partial last block
  // is staged in the output, where the padding is the only memory that must be zeroed.
  const uint32_t whole = length / block;
  if (whole > 0) transform(opmode, input, buffer, whole);
  const uint32_t rest = length - whole * block;
  if (rest > 0) {
    uint8_t* last = buffer + static_cast<size_t>(whole) * block;
    std::memcpy(last, input + static_cast<size_t>(whole) * block, rest);
    std::memset(last + rest, 0, block - rest);
    transform(opmode, last, last, 1);
  }
  *output = buffer;
  KorErrorInfoSet(error, KOR_OK, 0);
  return static_cast<int32_t>(padded);
}

int32_t KorBlockCipher::encrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                                KorErrorInfo* error) {
  return RunOperation(KOR_CIPHER_OPMODE_ENCRYPT, input, length, output, error);
}

int32_t KorBlockCipher::decrypt(const uint8_t* input, uint32_t length, uint8_t** output,
                                KorErrorInfo* error) {
  return RunOperation(KOR_CIPHER_OPMODE_DECRYPT, input, length, output, error);
}

// Returns n + 1 bytes with a NUL last, so the key can also be read as a C string. Each byte comes
// from KorRandomRange(0, 255).
uint8_t* KorBlockCipher::makeRandomKey(uint32_t n) {
  if (n == 0) return nullptr;
  auto* key = static_cast<uint8_t*>(KorMalloc(nullptr, static_cast<size_t>(n) + 1));
  if (key == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher makeRandomKey - KorMalloc(%u) failed", n + 1);
    return nullptr;
  }
  for (uint32_t i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(KorRandomRange(0, 255));
  key[n] = 0;
  return key;
}

void KorBlockCipher::freeBuffer(void* buffer) { KorFree(buffer); }

// Default CBC chaining for CMAC. The blocks are contiguous, with block b starting at b *
// blockSize. Each block is XORed into state before one in-place encryption, so state carries the
// running MAC.
void KorBlockCipher::chain(uint8_t* state, const uint8_t* blocks, size_t count) {
  const uint32_t size = blockSize();
  for (size_t b = 0; b < count; ++b) {
    for (uint32_t i = 0; i < size; ++i) {
      state[i] = static_cast<uint8_t>(state[i] ^ blocks[b * size + i]);
    }
    transform(KOR_CIPHER_OPMODE_ENCRYPT, state, state, 1);
  }
}

void KorBlockCipher::ForgetCmacSubkeys() { KorWipe(&cmacSubkeys_, sizeof(cmacSubkeys_)); }

// Ids AES128 through AES256 take 16-byte tags and any other id, such as Blowfish, takes 8. This
// value is also the block size handed to the CMAC routines.
int32_t KorBlockCipher::cmacLength() const {
  return cipherId >= KOR_CIPHER_AES128 && cipherId <= KOR_CIPHER_AES256 ? 16 : 8;
}

// Produces the tag in a new buffer of cmacLength bytes and returns that length. On any error it
// returns 0 with the code in the error record.
int32_t KorBlockCipher::cmacGenerate(int32_t /*reserved*/, const uint8_t* message, uint32_t length,
                                     uint8_t** tag, KorErrorInfo* error) {
  if ((message == nullptr && length > 0) || tag == nullptr || length > kMaxLength) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher cmacGenerate - id=%d message=%p tag=%p length=%u", cipherId,
            static_cast<const void*>(message), static_cast<void*>(tag), length);
    KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
    return 0;
  }
  *tag = nullptr;
  if (!hasKey()) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher cmacGenerate - id=%d no key", cipherId);
    KorErrorInfoSet(error, KOR_ERR_STATE, KOR_ERROR_KIND_CIPHER);
    return 0;
  }
  const int32_t prepared = prepare(KOR_CIPHER_OPMODE_ENCRYPT);
  if (prepared != KOR_OK) {
    KorErrorInfoSet(error, prepared, KOR_ERROR_KIND_CIPHER);
    return 0;
  }
  const auto size = static_cast<uint32_t>(cmacLength());
  auto* out = static_cast<uint8_t*>(KorMalloc(nullptr, size));
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher cmacGenerate - KorMalloc(%u) failed", size);
    KorErrorInfoSet(error, KOR_ERR_NO_MEMORY, KOR_ERROR_KIND_CIPHER);
    return 0;
  }
  // A capturing lambda would not convert to the plain function pointer KorCmacChainFunction. The
  // instance therefore travels as the context, and the call through chain reaches any subclass
  // override.
  auto chainOf = [](void* context, uint8_t* state, const uint8_t* blocks, size_t count) {
    static_cast<KorBlockCipher*>(context)->chain(state, blocks, count);
  };
  // Subkeys are derived only when the cached record's block size differs from the tag size, as
  // before the first tag. ForgetCmacSubkeys on a key change is what makes later tags derive them
  // anew.
  if (cmacSubkeys_.blockSize != size) KorCmacDeriveSubkeys(size, chainOf, this, &cmacSubkeys_);
  KorCmacTag(cmacSubkeys_, chainOf, this, message, length, out);
  *tag = out;
  KorErrorInfoSet(error, KOR_OK, 0);
  return static_cast<int32_t>(size);
}

// reserved is passed through unchanged. tag must hold at least cmacLength bytes, since every one
// of them is compared.
bool KorBlockCipher::cmacVerify(int32_t reserved, const uint8_t* message, uint32_t length,
                                const uint8_t* tag, KorErrorInfo* error) {
  if (tag == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCipher cmacVerify - id=%d tag=NULL", cipherId);
    KorErrorInfoSet(error, KOR_ERR_INVALID_ARGUMENT, KOR_ERROR_KIND_CIPHER);
    return false;
  }
  uint8_t* expected = nullptr;
  const int32_t size = cmacGenerate(reserved, message, length, &expected, error);
  // cmacGenerate has already filled the error record when it returns 0.
  if (size <= 0) return false;
  // Compare every byte so the time does not tell how much of a forged tag was right.
  uint8_t difference = 0;
  for (int32_t i = 0; i < size; ++i)
    difference = static_cast<uint8_t>(difference | (expected[i] ^ tag[i]));
  KorFree(expected);
  if (difference != 0) {
    // A forged tag is a peer's doing and may come at any rate.
    KOR_LOG_GATED(KOR_LOG_ERROR, "KorCipher cmacVerify - id=%d length=%u tag mismatch", cipherId,
                  length);
    KorErrorInfoSet(error, KOR_ERR_CMAC_MISMATCH, KOR_ERROR_KIND_CIPHER);
    return false;
  }
  return true;
}
