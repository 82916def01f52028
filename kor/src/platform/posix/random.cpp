// Cryptographic random numbers from getrandom. A failing source is reported to the
// caller; nothing made from a failed draw is ever passed on as random.

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kor/src/kor_error_handler.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

namespace {

std::atomic<kor_platform::RandomSource> s_source{nullptr};

int32_t Fill(void* buffer, size_t n, const char* function) {
  kor_platform::RandomSource source = s_source.load();
  if (source == nullptr) source = &getrandom;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < n) {
    // getrandom hands out at most 32 MiB per call and may be cut short by a signal.
    const ssize_t got = source(out + done, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : 0;
      // Reported through the error handler, as every failure of the random source is.
      char message[128];
      snprintf(message, sizeof message, "gen random failed. %s errno=%d n=%zu", function, error, n);
      KorErrorRecord record;
      record.code = error;
      record.message = message;
      record.source = 10;
      KorErrorReport(&record);
      memset(buffer, 0, n);
      return KOR_ERR_FAILURE;
    }
    done += static_cast<size_t>(got);
  }
  return KOR_OK;
}

}  // namespace

void kor_platform::RandomSetSource(RandomSource source) { s_source.store(source); }

int32_t KorRandomInit() {
  unsigned char probe[16] = {};
  const int32_t result = Fill(probe, sizeof probe, "KorRandomInit");
  memset(probe, 0, sizeof probe);
  return result;
}

int32_t KorRandomFill(void* buffer, size_t n) {
  if (n == 0) return KOR_OK;
  if (buffer == nullptr) {
    KOR_PLATFORM_ERROR("KorRandomFill - buffer=NULL n=%zu", n);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return Fill(buffer, n, "KorRandomFill");
}

uint32_t KorRandom() {
  uint32_t value = 0;
  if (Fill(&value, sizeof value, "KorRandom") != KOR_OK) return 0;
  return value;
}

int32_t KorRandomRange(int32_t low, int32_t high) {
  if (high < low) return 0;
  // 1 .. 2^32 values; computed unsigned, so no signed overflow anywhere.
  const uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
  const uint64_t span = 1ull << 32;
  // Draws at or above the last whole multiple of width are drawn again (no bias).
  const uint64_t limit = span - span % width;
  uint32_t draw = 0;
  do {
    if (Fill(&draw, sizeof draw, "KorRandomRange") != KOR_OK) return low;
  } while (draw >= limit);
  return static_cast<int32_t>(static_cast<int64_t>(low) + static_cast<int64_t>(draw % width));
}
