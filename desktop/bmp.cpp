// BMP files: a 14-byte file header, a BITMAPINFOHEADER (40 bytes or a later, longer
// version), rows padded to 4 bytes. WriteBmp24 and ReadBmp24 handle plain 24-bit
// blue-green-red files; BuildBmpFile writes a bitmap's own 16-, 24- or 32-bit pixels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/file_replace.h"
#include "common/log.h"
#include "desktop/window.h"

namespace desktop {

namespace {

// The 14 bytes are the "BM" signature, bfSize, two 16-bit reserved fields and bfOffBits. The info
// header starts at byte 14, so biSize is read at offset 14, biWidth at 18 and biCompression at 30.
constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
// These are the three 32-bit red, green and blue masks that a BI_BITFIELDS file stores right after
// the 40-byte info header. BuildBmpFile counts them in bfOffBits, giving 66 instead of 54.
constexpr uint32_t MASKS_SIZE = 12;
// Files above this are refused before they are read (a panel image is a few MiB).
constexpr uint64_t MAX_FILE_BYTES = 1ull << 30;

// BMP fields are little-endian, so the low byte goes first: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFFu));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<uint8_t>((v >> shift) & 0xFFu));
  }
}

// The caller must guarantee that 2 bytes (4 for Get32) are readable at p. ReadBmp24 checks the
// file size before it reads any header offset.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// On success, out holds the whole file. It fails with a log when the file cannot be opened, is not
// a regular file, or is larger than MAX_FILE_BYTES. The size is checked before resize, so the file
// never causes a huge allocation.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("DESKTOP", "ReadBmp24: cannot open %s, errno=%d (%s)", path.c_str(), errno,
              strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s is not a regular file of at most %llu bytes", path.c_str(),
              static_cast<unsigned long long>(MAX_FILE_BYTES));
    close(fd);
    return false;
  }
  // The buffer is sized from fstat and filled by repeated reads, because read may return fewer
  // bytes. EINTR is retried; an early end of file or an error stops the loop, and the got != size
  // check then reports the short read.
  out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, out->data() + got, out->size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != out->size()) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s read %zu of %zu bytes", path.c_str(), got, out->size());
    return false;
  }
  return true;
}

// A reader never sees a half-written file. An image is an ordinary file: 0644.
bool ReplaceFile(const std::string& path, const std::vector<uint8_t>& file, const char* who) {
  // On failure, r names the step that failed and its errno, and both are logged with the caller's
  // name.
  FileReplacement r;
  if (ReplaceFileWith(path, file.data(), file.size(), 0644, &r)) return true;
  LOG_ERROR("DESKTOP", "%s: cannot %s for %s, errno=%d (%s)", who, r.failedStep, path.c_str(),
            r.error, strerror(r.error));
  return false;
}

}  // namespace

bool WriteBmp24(const std::string& path, int32_t width, int32_t height,
                const std::vector<uint8_t>& rgb) {
  // Non-positive sizes are refused before they are cast to unsigned.
  if (width <= 0 || height <= 0) {
    LOG_ERROR("DESKTOP", "WriteBmp24: size %dx%d, path=%s", width, height, path.c_str());
    return false;
  }
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t h = static_cast<uint64_t>(height);
  // The input is top-down rows of red, green and blue bytes, 3 per pixel, with no row padding; a
  // 2x2 image needs 12 bytes. Both factors are below 2^31, so the 64-bit product cannot overflow.
  if (rgb.size() != w * h * 3u) {
    LOG_ERROR("DESKTOP", "WriteBmp24: %zu bytes for %dx%d, path=%s", rgb.size(), width, height,
              path.c_str());
    return false;
  }
  // Each row is rounded up to a multiple of 4 bytes: width 5 gives 15 bytes, stored as 16; width 4
  // gives 12, which stays 12.
  const uint64_t rowSize = (w * 3u + 3u) & ~uint64_t{3};
  const uint64_t imageSize = rowSize * h;
  const uint64_t offBits = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
  // bfSize is 32 bits wide, so any image whose file size would not fit is refused. This also keeps
  // the later casts to uint32_t exact.
  if (offBits + imageSize > UINT32_MAX) {
    LOG_ERROR("DESKTOP", "WriteBmp24: %dx%d too large for a BMP, path=%s", width, height,
              path.c_str());
    return false;
  }

  std::vector<uint8_t> file;
  // The exact final size is reserved, so the push_backs below never reallocate.
  file.reserve(static_cast<size_t>(offBits + imageSize));
  file.push_back('B');
  file.push_back('M');
  Put32(file, static_cast<uint32_t>(offBits + imageSize));  // bfSize
  Put16(file, 0);                                           // bfReserved1
  Put16(file, 0);                                           // bfReserved2
  Put32(file, static_cast<uint32_t>(offBits));              // bfOffBits
  Put32(file, INFO_HEADER_SIZE);                            // biSize
  Put32(file, static_cast<uint32_t>(width));                // biWidth
  Put32(file, static_cast<uint32_t>(height));               // biHeight: bottom-up
  Put16(file, 1);                                           // biPlanes
  Put16(file, 24);                                          // biBitCount
  Put32(file, BI_RGB);                                      // biCompression
  Put32(file, static_cast<uint32_t>(imageSize));            // biSizeImage
  Put32(file, 2835);                                        // biXPelsPerMeter: 72 dpi
  Put32(file, 2835);                                        // biYPelsPerMeter
  Put32(file, 0);                                           // biClrUsed
  Put32(file, 0);                                           // biClrImportant
  // Each row gets 0 to 3 zero bytes of padding; width 5 gives 16 - 15 = 1.
  const size_t pad = static_cast<size_t>(rowSize - w * 3u);
  // A positive biHeight means bottom-up, so the last source row is written first. The test row-- >
  // 0 starts at h-1 and stops after 0 without wrapping the unsigned counter.
  for (uint64_t row = h; row-- > 0;) {
    const uint8_t* src = rgb.data() + row * w * 3u;
    for (uint64_t x = 0; x < w; ++x, src += 3) {
      // The file stores each pixel as blue, green, red, so the source bytes are reversed.
      file.push_back(src[2]);
      file.push_back(src[1]);
      file.push_back(src[0]);
    }
    file.insert(file.end(), pad, 0);
  }

  return ReplaceFile(path, file, "WriteBmp24");
}

// The bitmap's own pixel bytes are copied unchanged. Row 0 of src.pixels is the top row, and rows
// are src.stride bytes apart. Any refusal returns an empty vector, which WriteBmpFile treats as
// failure.
std::vector<uint8_t> BuildBmpFile(const BmpSource& src) {
  const uint32_t bpp = src.bitsPerPixel;
  if (bpp != 16 && bpp != 24 && bpp != 32) {
    LOG_ERROR("DESKTOP", "BuildBmpFile: %u bits per pixel, only 16, 24 and 32 written", bpp);
    return {};
  }
  if (src.width <= 0 || src.height <= 0 || src.pixels == nullptr) {
    LOG_ERROR("DESKTOP", "BuildBmpFile: size %dx%d, pixels %s", src.width, src.height,
              src.pixels == nullptr ? "none" : "present");
    return {};
  }
  const uint64_t w = static_cast<uint64_t>(src.width);
  const uint64_t h = static_cast<uint64_t>(src.height);
  // For example, 16 bits at width 3 gives 6 bytes, padded to a rowSize of 8.
  const uint64_t rowBytes = w * (bpp / 8u);
  const uint64_t rowSize = (rowBytes + 3u) & ~uint64_t{3};
  // The stride may exceed rowBytes when the source pads its rows; bytes beyond rowBytes in each
  // line are not copied.
  if (src.stride < rowBytes) {
    LOG_ERROR("DESKTOP", "BuildBmpFile: stride %u below the %llu bytes of a %d-pixel row",
              src.stride, static_cast<unsigned long long>(rowBytes), src.width);
    return {};
  }
  // 16 and 32 bits are written as BI_BITFIELDS with the source masks; 24 bits are written as
  // BI_RGB with no masks. That makes offBits 66 or 54.
  const bool fields = bpp != 24;
  const uint64_t offBits = FILE_HEADER_SIZE + INFO_HEADER_SIZE + (fields ? MASKS_SIZE : 0u);
  const uint64_t imageSize = rowSize * h;
  if (offBits + imageSize > UINT32_MAX) {
    LOG_ERROR("DESKTOP", "BuildBmpFile: %dx%d too large for a BMP", src.width, src.height);
    return {};
  }

  std::vector<uint8_t> file;
  file.reserve(static_cast<size_t>(offBits + imageSize));
  file.push_back('B');
  file.push_back('M');
  Put32(file, static_cast<uint32_t>(offBits + imageSize));  // bfSize
  Put16(file, 0);
  Put16(file, 0);
  Put32(file, static_cast<uint32_t>(offBits));
  Put32(file, INFO_HEADER_SIZE);
  Put32(file, static_cast<uint32_t>(src.width));
  Put32(file, static_cast<uint32_t>(src.height));  // positive: bottom-up
  // The plane count is taken from the source as given; it is not forced to 1.
  Put16(file, src.planes);
  Put16(file, static_cast<uint16_t>(bpp));
  Put32(file, fields ? BI_BITFIELDS : BI_RGB);
  for (int k = 0; k < 5; ++k) {
    Put32(file, 0);  // image size, resolutions, colour counts
  }
  // The masks sit at file offset 54, in the order red, green, blue, and their 12 bytes are already
  // counted in offBits.
  if (fields) {
    Put32(file, src.redMask);
    Put32(file, src.greenMask);
    Put32(file, src.blueMask);
  }
  const size_t pad = static_cast<size_t>(rowSize - rowBytes);
  // Rows go out bottom-up as in WriteBmp24: the last source line first, rowBytes from each line,
  // then zero padding up to rowSize.
  for (uint64_t row = h; row-- > 0;) {
    const uint8_t* line = src.pixels + row * src.stride;
    file.insert(file.end(), line, line + rowBytes);
    file.insert(file.end(), pad, 0);
  }
  return file;
}

// The file is built in memory and then replaces path in one step. If the build is refused, nothing
// is written and any existing file stays as it was.
bool WriteBmpFile(const std::string& path, const BmpSource& source) {
  const std::vector<uint8_t> file = BuildBmpFile(source);
  if (file.empty()) {
    LOG_ERROR("DESKTOP", "WriteBmpFile: nothing written to %s", path.c_str());
    return false;
  }
  return ReplaceFile(path, file, "WriteBmpFile");
}

// On success, rgb holds top-down red-green-blue rows without padding, the same layout WriteBmp24
// takes. The three outputs are assigned only at the end, so on failure they are left unchanged.
bool ReadBmp24(const std::string& path, int32_t* width, int32_t* height,
               std::vector<uint8_t>* rgb) {
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file)) {
    return false;
  }
  const uint64_t fileSize = file.size();
  const uint8_t* p = file.data();
  // Requiring 54 bytes keeps every fixed header read, up to biCompression at offset 30, inside the
  // buffer.
  if (fileSize < FILE_HEADER_SIZE + INFO_HEADER_SIZE || p[0] != 'B' || p[1] != 'M') {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s is not a BMP file (%llu bytes)", path.c_str(),
              static_cast<unsigned long long>(fileSize));
    return false;
  }
  const uint32_t offBits = Get32(p + 10);
  const uint32_t infoSize = Get32(p + 14);
  // Longer info headers (V4, V5) start with the same fields; the 12-byte core one does not.
  if (infoSize < INFO_HEADER_SIZE || FILE_HEADER_SIZE + uint64_t{infoSize} > fileSize ||
      offBits < FILE_HEADER_SIZE + uint64_t{infoSize} || offBits > fileSize) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s header sizes info=%u offset=%u, file %llu bytes",
              path.c_str(), infoSize, offBits, static_cast<unsigned long long>(fileSize));
    return false;
  }
  // These offsets lie inside the info header, which the check above has confirmed is at least 40
  // bytes and within the file.
  const auto w = static_cast<int32_t>(Get32(p + 18));
  const auto h = static_cast<int32_t>(Get32(p + 22));
  const uint16_t planes = Get16(p + 26);
  const uint16_t bitCount = Get16(p + 28);
  const uint32_t compression = Get32(p + 30);
  // Only uncompressed single-plane 24-bit files are read; palettes, bitfields and other depths are
  // refused.
  if (planes != 1 || bitCount != 24 || compression != BI_RGB) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s planes=%u bpp=%u compression=%u, only 1/24/0 read",
              path.c_str(), planes, bitCount, compression);
    return false;
  }
  // A negative height marks a top-down file. INT32_MIN is refused because its row count, 2^31,
  // would not fit in the int32_t *height that is returned.
  if (w <= 0 || h == 0 || h == INT32_MIN) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s size %dx%d", path.c_str(), w, h);
    return false;
  }
  const bool topDown = h < 0;
  const uint64_t uw = static_cast<uint64_t>(w);
  // The height is negated in 64 bits, so -5 becomes 5 without any int32_t overflow.
  const uint64_t uh = static_cast<uint64_t>(topDown ? -static_cast<int64_t>(h) : h);
  const uint64_t rowSize = (uw * 3u + 3u) & ~uint64_t{3};
  // Both factors are below 2^33: no overflow.
  if (rowSize * uh > fileSize - offBits) {
    LOG_ERROR("DESKTOP", "ReadBmp24: %s %dx%d needs %llu bytes of rows, %llu present", path.c_str(),
              w, h, static_cast<unsigned long long>(rowSize * uh),
              static_cast<unsigned long long>(fileSize - offBits));
    return false;
  }

  // The row check above bounds this size by the file size, which is at most 1 GiB, so the cast to
  // size_t is exact.
  std::vector<uint8_t> out(static_cast<size_t>(uw * uh * 3u));
  for (uint64_t row = 0; row < uh; ++row) {
    // In a bottom-up file with h 4, output row 0 (the top) comes from file row 3. A top-down file
    // keeps its row order.
    const uint64_t fileRow = topDown ? row : uh - 1 - row;
    const uint8_t* src = p + offBits + fileRow * rowSize;
    uint8_t* dst = out.data() + row * uw * 3u;
    for (uint64_t x = 0; x < uw; ++x, src += 3, dst += 3) {
      // Bytes are swapped back from blue-green-red. The row padding is skipped because each row
      // starts at fileRow * rowSize.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  *width = w;
  *height = static_cast<int32_t>(uh);
  *rgb = std::move(out);
  return true;
}

}  // namespace desktop
