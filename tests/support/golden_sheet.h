// Compares a drawn picture (24-bit RGB rows, top first) pixel for pixel with a golden
// BMP under tests/golden that a person can open. With GUI_UPDATE_GOLDEN set it writes
// the sheet anew instead and skips the test: after a deliberate change of the drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Use as ASSERT_NO_FATAL_FAILURE(ExpectGoldenSheet(...)); the first five differing
// pixels are reported by position.
void ExpectGoldenSheet(const std::string& path, int32_t width, int32_t height,
                       const std::vector<uint8_t>& drawn);

}  // namespace testsupport
