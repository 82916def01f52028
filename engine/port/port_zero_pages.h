// Zeroing large buffers without writing through them.
#pragma once

#include <cstddef>
#include <cstdint>

// Below this many bytes a buffer is simply written with zeros.
constexpr size_t PORT_ZERO_PAGES_MIN_BYTES = 64 * 1024;

// Sets n bytes of heap memory (private and anonymous, as the heap's is) to zero. From
// PORT_ZERO_PAGES_MIN_BYTES on, only the partial pages at either end are written: the
// whole pages between are handed back to the system, which provides them again as zero
// pages when they are first touched, so they stay out of memory until then.
void PortZeroPages(uint8_t* p, size_t n);

// Hands the whole pages inside n bytes of private anonymous memory back to the system
// (they read as zero when next touched); the partial pages at either end are neither
// written nor read. The bytes handed back: 0 when no whole page lies inside or the
// system refused.
size_t PortReleasePages(uint8_t* p, size_t n);
