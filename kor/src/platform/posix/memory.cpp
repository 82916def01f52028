// The process heap. A size of 0 asks for one byte, so a null result always means failure.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"

void* KorMalloc(void* /*context*/, size_t size) {
  void* pointer = malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) KOR_PLATFORM_ERROR("KorMalloc - size=%zu", size);
  return pointer;
}

void* KorCalloc(void* /*context*/, size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    KOR_PLATFORM_ERROR("KorCalloc - count=%zu size=%zu does not fit", count, size);
    return nullptr;
  }
  void* pointer = (count == 0 || size == 0) ? calloc(1, 1) : calloc(count, size);
  if (pointer == nullptr) KOR_PLATFORM_ERROR("KorCalloc - count=%zu size=%zu", count, size);
  return pointer;
}

void* KorRealloc(void* /*context*/, void* pointer, size_t size) {
  // On failure the old block stays valid and the caller still owns it.
  void* moved = realloc(pointer, size == 0 ? 1 : size);
  if (moved == nullptr) KOR_PLATFORM_ERROR("KorRealloc - pointer=%p size=%zu", pointer, size);
  return moved;
}

void KorFree(void* pointer) { free(pointer); }

void KorWipe(void* pointer, size_t n) {
  if (pointer == nullptr) return;
  // A plain memset that the compiler may not drop as a dead store; a volatile byte loop
  // cost more than the cipher work around it.
  explicit_bzero(pointer, n);
}
