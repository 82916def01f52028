#include "engine/port/port_zero_pages.h"

#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

void PortZeroPages(uint8_t* p, size_t n) {
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (n >= PORT_ZERO_PAGES_MIN_BYTES && pageSize > 0) {
    const auto page = static_cast<uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<uintptr_t>(p);
    const size_t head = ((begin + page - 1) & ~(page - 1)) - begin;
    const size_t tail = (begin + n) & (page - 1);
    if (head + tail < n && madvise(p + head, n - head - tail, MADV_DONTNEED) == 0) {
      std::memset(p, 0, head);
      std::memset(p + (n - tail), 0, tail);
      return;
    }
  }
  std::memset(p, 0, n);
}
