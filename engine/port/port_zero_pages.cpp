/*
 * Zeros large heap buffers by writing only the partial pages at each end and releasing the whole
 * pages between with madvise MADV_DONTNEED; smaller buffers, or a refused release, get a plain
 * memset.
 */
#include "engine/port/port_zero_pages.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Bytes from p to the next page boundary (0 when p is on one, or the size is unknown).
size_t HeadToPage(const uint8_t* p) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return 0;
  const auto page = static_cast<uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<uintptr_t>(p);
  // Rounds up to the page boundary: page 4096 and p at 0x1010 give 0x2000, head 4080.
  return ((begin + page - 1) & ~(page - 1)) - begin;
}

}  // namespace

size_t PortReleasePages(uint8_t* p, size_t n) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return 0;
  const auto page = static_cast<uintptr_t>(pageSize);
  const size_t head = HeadToPage(p);
  const size_t tail = (reinterpret_cast<uintptr_t>(p) + n) & (page - 1);
  // With p at 0x1010 and n 8000 the end is 0x2F50, tail 3920, and head plus tail equals n, so no
  // whole page lies inside.
  if (head + tail >= n) return 0;
  const size_t whole = n - head - tail;
  return madvise(p + head, whole, MADV_DONTNEED) == 0 ? whole : 0;
}

void PortZeroPages(uint8_t* p, size_t n) {
  if (n >= PORT_ZERO_PAGES_MIN_BYTES) {
    const size_t released = PortReleasePages(p, n);
    if (released > 0) {
      const size_t head = HeadToPage(p);
      std::memset(p, 0, head);
      std::memset(p + head + released, 0, n - head - released);
      return;
    }
  }
  std::memset(p, 0, n);
}
