/*
 * Keeps the panel window's image as one packed RGB byte vector, three bytes per pixel, with rows
 * width x 3 bytes apart and no padding. Reset and Resize set the size and blacken the image, with
 * an empty size clearing it. Copy clips a caller's rectangle to the image and copies it in row by
 * row. A refused Copy is logged only when its reason differs from the previous call's, and Reset
 * or a successful Copy re-arms that logging.
 */
#include "desktop/panel_image.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"

namespace desktop::detail {

bool PanelImage::Reset(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > PANEL_MAX_SIDE || height > PANEL_MAX_SIDE) {
    LOG_ERROR("DESKTOP", "PanelImageReset: size %dx%d outside 1..%d", width, height,
              PANEL_MAX_SIDE);
    return false;
  }
  width_ = width;
  height_ = height;
  lastRefusal_ = Refusal::NoRefusal;
  // Every byte becomes 0, so the image starts black; at the largest side, 16384 x 16384 x 3 is
  // 805,306,368 bytes.
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3u, 0);
  return true;
}

void PanelImage::Clear() {
  width_ = 0;
  height_ = 0;
  pixels_.clear();
  // clear() alone keeps the capacity, so the storage is asked back as well.
  pixels_.shrink_to_fit();
}

bool PanelImage::Resize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    Clear();
    return true;
  }
  return Reset(width, height);
}

bool PanelImage::Copy(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
                      size_t stride, PanelRect* copied) {
  if (width <= 0 || height <= 0) {
    return false;  // an empty rectangle: nothing to do
  }
  if (rgb == nullptr) {
    if (lastRefusal_ != Refusal::NullPixels) {
      lastRefusal_ = Refusal::NullPixels;
      LOG_ERROR("DESKTOP", "PanelUpdate: rgb=null for %dx%d at (%d,%d)", width, height, x, y);
    }
    return false;
  }
  const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u;
  if (stride < rowBytes) {
    if (lastRefusal_ != Refusal::ShortStride) {
      lastRefusal_ = Refusal::ShortStride;
      LOG_ERROR("DESKTOP", "PanelUpdate: stride=%zu below width=%d x 3", stride, width);
    }
    return false;
  }
  // An accepted call re-arms logging, so a later null or short-stride call is logged again.
  lastRefusal_ = Refusal::NoRefusal;
  // 64-bit: x + width may pass INT32_MAX.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  // Worked clip: x = -10, width = 30 on an image 16 wide gives x0 = 0 and x1 = min(20, 16) = 16,
  // so 16 pixels are copied.
  const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + width, width_);
  const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + height, height_);
  // The rectangle lies wholly left, above, right or below the image.
  if (x0 >= x1 || y0 >= y1) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(x1 - x0) * 3u;
  const size_t dstStride = static_cast<size_t>(width_) * 3u;
  // Skips the source rows and pixels cut off above and left of the image; in the example above, x0
  // - x = 10 pixels, or 30 bytes.
  const uint8_t* src =
      rgb + static_cast<size_t>(y0 - y) * stride + static_cast<size_t>(x0 - x) * 3u;
  uint8_t* dst = pixels_.data() + static_cast<size_t>(y0) * dstStride + static_cast<size_t>(x0) * 3u;
  for (int64_t row = y0; row < y1; ++row) {
    memcpy(dst, src, bytes);
    src += stride;
    dst += dstStride;
  }
  if (copied != nullptr) {
    copied->x = static_cast<int32_t>(x0);
    copied->y = static_cast<int32_t>(y0);
    copied->width = static_cast<int32_t>(x1 - x0);
    copied->height = static_cast<int32_t>(y1 - y0);
  }
  return true;
}

}  // namespace desktop::detail
