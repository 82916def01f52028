// Where things are on the demo project's screens and what colour they show, worked out
// from the project tables rather than from a run, for tests that check a picture.
#pragma once

#include <cstdint>
#include <ostream>

namespace testsupport {

constexpr int kProjectPanelWidth = 800;
constexpr int kProjectPanelHeight = 480;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c);

// An RGB565 pixel as the window shows it: each channel's bits on top, the bits below
// filled with ones when its lowest bit is set.
Rgb RgbFrom565(uint16_t pixel);

// The centre of child 'id' of a screen, from its child table; false when there is none.
bool ProjectChildCentre(uint16_t screen, uint16_t id, int* x, int* y);

// A point of the screen that no child's rectangle covers (false when none is found).
bool ProjectPointOutsideEveryChild(uint16_t screen, int* x, int* y);

// Image 129 (screen 0's background) at (x, y), as the panel shows it; a failure of the
// case when the image cannot be decoded.
Rgb ProjectBackgroundPixel(int x, int y);

}  // namespace testsupport
