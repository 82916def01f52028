// guiclient's engine pools. The project is received, not compiled in: the pools must
// hold whatever a host sends, so they are far larger than guihost's, which fit its own
// project. Formatted by the first session only; later sessions reuse them. The buffers
// are one anonymous mapping taken at the first call: what no session has touched stays
// out of memory. 0 when the mapping or the pool table is refused.
#pragma once

#include <cstdint>

uint8_t ClientConfigurePools();
