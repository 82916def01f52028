// Internal to desktop/: the panel window's RGB image, shared by the backends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace desktop::detail {

struct PanelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Largest panel side accepted: keeps width x height x 3 far from overflow.
constexpr int32_t PANEL_MAX_SIDE = 16384;

class PanelImage {
 public:
  // A black image of the given size; false (logged) for sizes outside 1..PANEL_MAX_SIDE.
  bool Reset(int32_t width, int32_t height);
  void Clear();
  // Reset, except that an empty size (a minimised window) clears the image.
  bool Resize(int32_t width, int32_t height);

  // Copies the part of the rectangle inside the image; the rectangle's top-left pixel
  // is at rgb, rows 'stride' bytes apart. Returns false when nothing lands inside (or
  // the arguments are refused: logged when the reason changes, as a painter repeats
  // the same call every frame); otherwise the part copied in *copied.
  bool Copy(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
            size_t stride, PanelRect* copied);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  uint8_t* data() { return pixels_.empty() ? nullptr : pixels_.data(); }
  size_t stride() const { return static_cast<size_t>(width_) * 3u; }

 private:
  // (No member is named None: X11 headers define that as a macro.)
  enum class Refusal { NoRefusal, NullPixels, ShortStride };

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
  Refusal lastRefusal_ = Refusal::NoRefusal;
};

}  // namespace desktop::detail
