// What the containers read of a figure: its pen. The figure bases of the parts library
// implement it; a container finds it with dynamic_cast, and a figure without it is
// painted as if its pen had no width.
#pragma once

#include <cstdint>

class FigurePen {
 public:
  virtual uint16_t GetPenWidth() = 0;
  virtual uint32_t GetPenColor() = 0;

 protected:
  FigurePen() = default;
  ~FigurePen() = default;
};
