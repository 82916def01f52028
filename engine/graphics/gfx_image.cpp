#include "engine/graphics/gfx_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "common/log.h"
#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_rows.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"

// Image records reach the client program over the network, so no offset, run
// length, row-table entry or palette index is trusted. Every record is first walked
// whole without drawing (the check pass); only a record that passes is drawn, so a
// bad one draws nothing at all rather than a part. The draw pass keeps the same
// checks on what it reads, which is no more than the check pass read (a straight
// copy stops reading a row at the window's right edge), so a verdict that no longer
// fits the bytes can cost a wrong picture but never a read outside them.
//
// The check pass needs no context: its verdict is kept with the record (ImageCheck)
// where a record is checked once, when it is registered or received, or a compiled-in
// one at its first draw, and drawing trusts it while the record's fields are as they
// were; it keeps the highest palette index, which each draw holds against the
// palette it has. Records drawn without a kept verdict are walked at every draw.
// Records from the image cache arrive checked by its decoder, and raw records need no
// walk.
//
// On the port's own surfaces rows and runs go straight into the pixels through a
// row writer set up once per blit, and blended pixels through a blend writer; any
// other surface gets every slot call.

namespace {

constexpr uint8_t kPalettePool = 1;
constexpr uint8_t kPaletteSubPool = 0;
constexpr int32_t kSlotDrawn = 0;
constexpr int32_t kSlotFallThrough = 2;
constexpr uint32_t kLutEntries = 256;
constexpr uint32_t kPaletteEntries = 256;  // an index is at most one byte

enum class Enc : uint8_t {
  kNone,
  kRleDirect,
  kRlePalette,
  kRawDirect,
  kRawPalette,
  kRleAlpha,  // run-length pixels and alpha (type 26)
  kRawAlpha,  // raw pixels and alpha (type 27)
};

struct TypeInfo {
  Enc enc = Enc::kNone;
  bool colorKey = false;
  bool keyIndex = false;
};

// Types 15, 16 and 17 take no transparency: the key index belongs to 11 and 13, the
// colour key to 10, 12 and 14 only.
TypeInfo Classify(uint16_t type) {
  switch (type) {
    case 1:
    case 5:
      return {Enc::kRleDirect, false, false};
    case 10:
    case 14:
      return {Enc::kRleDirect, true, false};
    case 2:
    case 6:
    case 15:
      return {Enc::kRlePalette, false, false};
    case 11:
      return {Enc::kRlePalette, false, true};
    case 3:
    case 7:
    case 9:
    case 16:
      return {Enc::kRawDirect, false, false};
    case 12:
      return {Enc::kRawDirect, true, false};
    case 4:
    case 8:
    case 17:
      return {Enc::kRawPalette, false, false};
    case 13:
      return {Enc::kRawPalette, false, true};
    case 26:
      return {Enc::kRleAlpha, false, false};
    case 27:
      return {Enc::kRawAlpha, false, false};
    default:
      return {};
  }
}

// Types that the host lends and takes back through service 51.
bool Released(uint16_t type) { return (type >= 5 && type <= 8) || (type >= 14 && type <= 17); }

// Part of the image in image pixels, inclusive.
struct Window {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;
};

// A record's bytes with their size.
struct Bytes {
  const uint8_t* data = nullptr;
  uint64_t size = 0;

  bool Has(uint64_t pos, uint64_t count) const { return pos <= size && count <= size - pos; }
};

uint32_t Value(const uint8_t* at, uint32_t count, bool bigEndian) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    v = (v << 8) | at[bigEndian ? i : count - 1 - i];
  }
  return v;
}

// Start of a row by the row table at the start of the bytes; false when the entry
// or the row start lies outside them.
bool RowStart(const Bytes& b, uint32_t row, uint32_t entryBytes, bool bigEndian,
              uint64_t* start) {
  const uint64_t at = uint64_t{row} * entryBytes;
  if (!b.Has(at, entryBytes)) {
    return false;
  }
  uint64_t offset = 0;
  if (entryBytes == 4 && !bigEndian) {
    uint32_t v = 0;
    std::memcpy(&v, b.data + at, 4);  // the common table, read in one load
    offset = v;
  } else {
    offset = Value(b.data + at, entryBytes, bigEndian);
  }
  if (offset >= b.size) {
    return false;
  }
  *start = offset;
  return true;
}

// The alpha bytes of a run-length alpha channel, one per colour pixel, walked in
// step with the colour runs of a row.
class AlphaRuns {
 public:
  explicit AlphaRuns(const Bytes& bytes) : b_(bytes) {}

  void Start(uint64_t pos) {
    pos_ = pos;
    left_ = 0;
  }

  bool Next(uint8_t* alpha) {
    if (!Fill()) {
      return false;
    }
    *alpha = b_.data[at_];
    if (!repeat_) {
      ++at_;
    }
    --left_;
    return true;
  }

  // The next n alpha bytes into out, as n calls of Next.
  bool Take(uint32_t n, uint8_t* out) {
    while (n > 0) {
      if (!Fill()) {
        return false;
      }
      const uint32_t k = std::min(n, left_);
      if (repeat_) {
        std::memset(out, b_.data[at_], k);
      } else {
        std::memcpy(out, b_.data + at_, k);
        at_ += k;
      }
      left_ -= k;
      n -= k;
      out += k;
    }
    return true;
  }

  bool Skip(uint64_t n) {
    while (n > 0) {
      if (!Fill()) {
        return false;
      }
      const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, left_));
      if (!repeat_) {
        at_ += k;
      }
      left_ -= k;
      n -= k;
    }
    return true;
  }

 private:
  // Reads control bytes until a run with units left. The 0 that ends an alpha row
  // is stepped over; a second one straight after it is not alpha data.
  bool Fill() {
    bool steppedOver = false;
    while (left_ == 0) {
      if (!b_.Has(pos_, 1)) {
        return false;
      }
      const uint8_t control = b_.data[pos_++];
      if (control == 0) {
        if (steppedOver) {
          return false;
        }
        steppedOver = true;
        continue;
      }
      const uint32_t count = control & 0x7Fu;
      const bool repeat = (control & 0x80u) != 0;
      const uint64_t units = repeat ? 1 : count;
      if (count == 0 || !b_.Has(pos_, units)) {
        return false;
      }
      at_ = pos_;
      pos_ += units;
      left_ = count;
      repeat_ = repeat;
    }
    return true;
  }

  const Bytes& b_;
  uint64_t pos_ = 0;   // next control byte
  uint64_t at_ = 0;    // current alpha byte
  uint32_t left_ = 0;  // units left in the current run
  bool repeat_ = false;
};

// Everything a pass over one image needs.
struct Job {
  DrawContext* dc = nullptr;
  Surface* surface = nullptr;
  const ImageRecord* image = nullptr;
  Bytes colour;
  Bytes alpha;
  Enc enc = Enc::kNone;
  bool colorKey = false;
  bool keyIndex = false;
  bool bigEndian = false;
  uint32_t bytesPerPixel = 0;  // direct pixels, raw palette pixels
  uint32_t indexBits = 0;      // run-length palette images
  uint32_t key = 0;            // key colour AND mask
  uint32_t keyMask = 0xFFFFFFFFu;
  uint32_t keyIdx = 0;
  const uint32_t* palette = nullptr;  // converted; null in the check pass
  uint32_t paletteCount = 0;
  const ChangePaletteRecord* lut = nullptr;
  uint16_t rop = 0;
  bool draw = false;    // false: the check pass, which walks and writes nothing
  int32_t originX = 0;  // device position of the image's top-left pixel
  int32_t originY = 0;
  Window window;
  PortRowWriter rows;      // set up once per blit when fast
  PortBlendWriter blends;  // set up once per blit when blending fast
  bool blendFast = false;  // blended pixels through the writer instead of BlendPixel
  bool fast = false;       // rows through the writer instead of the pixel slots
  bool sameBytes = false;  // stored pixel bytes are already the surface's
  bool marks = false;      // the surface keeps a mark map
  // Every row's runs reach the image's width: found by the check pass, or kept with
  // the record's verdict.
  mutable bool fullRows = false;
  mutable int32_t maxIndex = -1;  // highest palette index met by the check pass
};

// Pixels gathered for one row write; a gap or a full buffer writes what is held.
class RowOut {
 public:
  RowOut(const Job& j, int32_t iy) : j_(j), iy_(iy) {}
  RowOut(const RowOut&) = delete;
  RowOut& operator=(const RowOut&) = delete;
  ~RowOut() { Flush(); }

  void Add(int32_t ix, uint32_t value) {
    if (have_ > 0 && (ix != start_ + have_ || have_ == kChunk)) {
      Flush();
    }
    if (have_ == 0) {
      start_ = ix;
    }
    values_[have_++] = value;
  }

  void Flush() {
    if (have_ == 0) {
      return;
    }
    const int32_t x = j_.originX + start_;
    const int32_t y = j_.originY + iy_;
    PortRowPut(j_.rows, x, y, values_, have_);
    if (j_.marks) {
      RasterMarkRun(j_.surface, x, y, have_);
    }
    have_ = 0;
  }

 private:
  static constexpr int32_t kChunk = 256;
  const Job& j_;
  int32_t iy_ = 0;
  int32_t start_ = 0;
  int32_t have_ = 0;
  uint32_t values_[kChunk];  // only the first have_ are read
};

uint32_t Lut(const Job& j, uint32_t v) {
  if (j.lut != nullptr && j.lut->bytes != nullptr && v < j.lut->count && v < kLutEntries) {
    return j.lut->bytes[v];
  }
  return v;
}

// The key is compared with the stored value, before the colour look-up.
void PutDirect(const Job& j, int32_t ix, int32_t iy, uint32_t v) {
  if ((j.colorKey && (v & j.keyMask) == j.key) || !j.draw || j.surface->ops.PutPixel == nullptr) {
    return;
  }
  const int32_t x = j.originX + ix;
  const int32_t y = j.originY + iy;
  j.surface->ops.PutPixel(j.dc, j.surface, x, y, Lut(j, v), j.rop);
  RasterMarkRun(j.surface, x, y, 1);
}

void RunDirect(const Job& j, int32_t first, int32_t last, int32_t iy, uint32_t v) {
  if ((j.colorKey && (v & j.keyMask) == j.key) || !j.draw || j.surface->ops.HLine == nullptr) {
    return;
  }
  const int32_t x = j.originX + first;
  const int32_t y = j.originY + iy;
  const int32_t length = last - first + 1;
  if (j.fast) {
    PortRowFill(j.rows, x, y, Lut(j, v), length);
    if (j.marks) {
      RasterMarkRun(j.surface, x, y, length);
    }
    return;
  }
  j.surface->ops.HLine(j.dc, j.surface, x, y, Lut(j, v), j.rop, length);
  RasterMarkRun(j.surface, x, y, length);
}

bool PutIndex(const Job& j, int32_t ix, int32_t iy, uint32_t index);

// n stored direct pixels of image row iy from column ix on; at: the first one's bytes.
void DirectPixels(const Job& j, int32_t ix, int32_t iy, const uint8_t* at, int32_t n) {
  if (!j.draw) {
    return;
  }
  const uint32_t size = j.bytesPerPixel;
  if (!j.fast) {
    for (int32_t k = 0; k < n; ++k) {
      PutDirect(j, ix + k, iy, Value(at + static_cast<size_t>(k) * size, size, j.bigEndian));
    }
    return;
  }
  if (j.sameBytes && !j.colorKey) {
    const int32_t x = j.originX + ix;
    const int32_t y = j.originY + iy;
    PortRowCopy(j.rows, x, y, at, n);
    if (j.marks) {
      RasterMarkRun(j.surface, x, y, n);
    }
    return;
  }
  RowOut out(j, iy);
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t v = Value(at + static_cast<size_t>(k) * size, size, j.bigEndian);
    if (!(j.colorKey && (v & j.keyMask) == j.key)) {
      out.Add(ix + k, Lut(j, v));
    }
  }
}

// The palette colour of an index through the row, or through PutPixel.
bool AddIndex(const Job& j, RowOut& out, int32_t ix, int32_t iy, uint32_t index) {
  if (!j.fast) {
    return PutIndex(j, ix, iy, index);
  }
  if (j.keyIndex && index == j.keyIdx) {
    return true;
  }
  if (index >= j.paletteCount) {
    return false;
  }
  if (j.draw && j.palette != nullptr) {
    out.Add(ix, j.palette[index]);
  }
  return true;
}

bool PutIndex(const Job& j, int32_t ix, int32_t iy, uint32_t index) {
  if (j.keyIndex && index == j.keyIdx) {
    return true;
  }
  if (!j.draw) {
    // Held against the palette once the pass is done: the check needs none.
    j.maxIndex = std::max(j.maxIndex, static_cast<int32_t>(index));
    return true;
  }
  if (index >= j.paletteCount) {
    return false;
  }
  if (!j.draw || j.palette == nullptr || j.surface->ops.PutPixel == nullptr) {
    return true;
  }
  const int32_t x = j.originX + ix;
  const int32_t y = j.originY + iy;
  j.surface->ops.PutPixel(j.dc, j.surface, x, y, j.palette[index], j.rop);
  RasterMarkRun(j.surface, x, y, 1);
  return true;
}

void PutBlend(const Job& j, int32_t ix, int32_t iy, uint32_t v, uint8_t alpha) {
  if (!j.draw || j.surface->ops.BlendPixel == nullptr) {
    return;
  }
  const int32_t x = j.originX + ix;
  const int32_t y = j.originY + iy;
  j.surface->ops.BlendPixel(j.dc, j.surface, x, y, Lut(j, v), j.rop, alpha);
  RasterMarkRun(j.surface, x, y, 1);
}

// Columns first..last of image row iy of a run-length alpha image through the blend
// writer: one colour run (at: its first pixel in the window; a repeat: its one
// pixel), with the alpha bytes in step with it.
bool BlendRun(const Job& j, AlphaRuns& alphaRuns, int32_t first, int32_t last, int32_t iy,
              const uint8_t* at, bool repeat) {
  const auto n = static_cast<uint32_t>(last - first + 1);  // a run: at most 127
  uint8_t alpha[128];
  if (!alphaRuns.Take(n, alpha)) {
    return false;
  }
  const int32_t x = j.originX + first;
  const int32_t y = j.originY + iy;
  const uint32_t size = j.bytesPerPixel;
  if (repeat) {
    PortBlendFill(j.blends, x, y, Lut(j, Value(at, size, j.bigEndian)), alpha,
                  static_cast<int32_t>(n));
  } else {
    uint32_t colours[128];
    for (uint32_t k = 0; k < n; ++k) {
      colours[k] = Lut(j, Value(at + size_t{k} * size, size, j.bigEndian));
    }
    PortBlendRow(j.blends, x, y, colours, alpha, static_cast<int32_t>(n));
  }
  if (j.marks) {
    RasterMarkRun(j.surface, x, y, static_cast<int32_t>(n));
  }
  return true;
}

// One row of a run-length image (types 1, 2, 26 and their kin). Runs are walked
// from the row's start; only their columns inside the window are written.
bool RleRow(const Job& j, int32_t iy) {
  const bool bigEndian = j.bigEndian;
  const uint32_t entry = (j.image->flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  uint64_t pos = 0;
  if (!RowStart(j.colour, static_cast<uint32_t>(iy), entry, bigEndian, &pos)) {
    return false;
  }
  AlphaRuns alphaRuns(j.alpha);
  if (j.enc == Enc::kRleAlpha) {
    const uint32_t alphaEntry = (j.image->flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
    uint64_t alphaPos = 0;
    if (!RowStart(j.alpha, static_cast<uint32_t>(iy), alphaEntry, bigEndian, &alphaPos)) {
      return false;
    }
    alphaRuns.Start(alphaPos);
  }
  const bool palette = j.enc == Enc::kRlePalette;
  const uint32_t unitBytes = palette ? 1 : j.bytesPerPixel;
  const uint32_t perUnit = palette ? 8 / j.indexBits : 1;
  const uint64_t width = j.image->width;
  // Packed indexes may fill the last byte of a row beyond the width.
  const uint64_t limit = (width + perUnit - 1) / perUnit * perUnit;
  const uint32_t indexMask = palette ? (1u << j.indexBits) - 1 : 0;
  RowOut out(j, iy);  // palette pixels on the fast path
  uint64_t x = 0;
  for (;;) {
    if (!j.colour.Has(pos, 1)) {
      return false;
    }
    const uint8_t control = j.colour.data[pos++];
    if (control == 0) {
      if (x != width) {
        j.fullRows = false;
      }
      return true;
    }
    const uint32_t count = control & 0x7Fu;
    const bool repeat = (control & 0x80u) != 0;
    const uint64_t units = repeat ? 1 : count;
    if (count == 0 || !j.colour.Has(pos, units * unitBytes)) {
      return false;
    }
    const uint8_t* at = j.colour.data + pos;
    pos += units * unitBytes;
    const uint64_t first = x;
    const uint64_t pixels = uint64_t{count} * perUnit;
    x += pixels;
    if (x > limit) {
      return false;
    }
    // The run's columns inside the window; none when v0 > v1.
    const int64_t v0 = std::max<int64_t>(static_cast<int64_t>(first), j.window.left);
    const int64_t v1 = std::min<int64_t>(static_cast<int64_t>(x) - 1, j.window.right);
    switch (j.enc) {
      case Enc::kRleDirect:
        if (v0 > v1) {
          break;
        }
        if (repeat) {
          RunDirect(j, static_cast<int32_t>(v0), static_cast<int32_t>(v1), iy,
                    Value(at, unitBytes, bigEndian));
        } else {
          DirectPixels(j, static_cast<int32_t>(v0), iy,
                       at + (static_cast<uint64_t>(v0) - first) * unitBytes,
                       static_cast<int32_t>(v1 - v0 + 1));
        }
        break;
      case Enc::kRleAlpha: {
        if (v0 > v1) {
          if (!alphaRuns.Skip(pixels)) {
            return false;
          }
          break;
        }
        if (!alphaRuns.Skip(static_cast<uint64_t>(v0) - first)) {
          return false;
        }
        if (j.blendFast) {
          if (!BlendRun(j, alphaRuns, static_cast<int32_t>(v0), static_cast<int32_t>(v1), iy,
                        repeat ? at : at + (static_cast<uint64_t>(v0) - first) * unitBytes,
                        repeat)) {
            return false;
          }
        } else {
          for (int64_t c = v0; c <= v1; ++c) {
            uint8_t alpha = 0;
            if (!alphaRuns.Next(&alpha)) {
              return false;
            }
            const uint64_t k = repeat ? 0 : static_cast<uint64_t>(c) - first;
            PutBlend(j, static_cast<int32_t>(c), iy,
                     Value(at + k * unitBytes, unitBytes, bigEndian), alpha);
          }
        }
        if (!alphaRuns.Skip(x - 1 - static_cast<uint64_t>(v1))) {
          return false;
        }
        break;
      }
      case Enc::kRlePalette:
        for (int64_t c = v0; c <= v1; ++c) {
          const uint64_t k = static_cast<uint64_t>(c) - first;
          const uint8_t packed = at[repeat ? 0 : k / perUnit];
          const uint32_t shift = 8 - j.indexBits * static_cast<uint32_t>(k % perUnit + 1);
          if (!AddIndex(j, out, static_cast<int32_t>(c), iy, (packed >> shift) & indexMask)) {
            return false;
          }
        }
        break;
      default:
        return false;
    }
  }
}

// The window's pixels of a raw image; the sizes were checked by Prepare.
bool RawRows(const Job& j) {
  const uint64_t width = j.image->width;
  if (j.draw && j.enc == Enc::kRawDirect) {
    const int32_t n = j.window.right - j.window.left + 1;
    for (int32_t iy = j.window.top; iy <= j.window.bottom; ++iy) {
      const uint64_t at = static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(j.window.left);
      DirectPixels(j, j.window.left, iy, j.colour.data + at * j.bytesPerPixel, n);
    }
    return true;
  }
  if (j.blendFast && j.enc == Enc::kRawAlpha) {
    constexpr int32_t kChunk = 256;
    uint32_t colours[kChunk];
    for (int32_t iy = j.window.top; iy <= j.window.bottom; ++iy) {
      for (int32_t ix = j.window.left; ix <= j.window.right; ix += kChunk) {
        const int32_t n = std::min(kChunk, j.window.right - ix + 1);
        const uint64_t start = static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(ix);
        const uint8_t* at = j.colour.data + start * j.bytesPerPixel;
        for (int32_t k = 0; k < n; ++k) {
          colours[k] = Lut(j, Value(at + static_cast<size_t>(k) * j.bytesPerPixel,
                                    j.bytesPerPixel, j.bigEndian));
        }
        const int32_t x = j.originX + ix;
        const int32_t y = j.originY + iy;
        PortBlendRow(j.blends, x, y, colours, j.alpha.data + start, n);
        if (j.marks) {
          RasterMarkRun(j.surface, x, y, n);
        }
      }
    }
    return true;
  }
  if (j.fast && j.enc == Enc::kRawPalette) {
    for (int32_t iy = j.window.top; iy <= j.window.bottom; ++iy) {
      RowOut out(j, iy);
      for (int32_t ix = j.window.left; ix <= j.window.right; ++ix) {
        const uint64_t n = static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(ix);
        if (!AddIndex(j, out, ix, iy, j.colour.data[n * j.bytesPerPixel])) {
          return false;
        }
      }
    }
    return true;
  }
  for (int32_t iy = j.window.top; iy <= j.window.bottom; ++iy) {
    for (int32_t ix = j.window.left; ix <= j.window.right; ++ix) {
      const uint64_t n = static_cast<uint64_t>(iy) * width + static_cast<uint64_t>(ix);
      const uint8_t* at = j.colour.data + n * j.bytesPerPixel;
      switch (j.enc) {
        case Enc::kRawDirect:
          PutDirect(j, ix, iy, Value(at, j.bytesPerPixel, j.bigEndian));
          break;
        case Enc::kRawAlpha:
          PutBlend(j, ix, iy, Value(at, j.bytesPerPixel, j.bigEndian), j.alpha.data[n]);
          break;
        case Enc::kRawPalette:
          if (!PutIndex(j, ix, iy, at[0])) {
            return false;
          }
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

// The pixels a short repeat covers with one write: 16 bytes of 1- and 2-byte pixels,
// a whole block of 3-byte ones.
template <uint32_t B>
constexpr uint32_t kShortPixels = B == 3 ? portrows::kBlockPixels<B> : 16 / B;
template <uint32_t B>
constexpr size_t kShortBytes = size_t{kShortPixels<B>} * B;

// A repeat of 1 to kShortPixels pixels whose value is stored at at, written as
// kShortBytes bytes; at may be read 4 bytes on.
template <uint32_t B>
inline void FillShort(uint8_t* d, const uint8_t* at) {
#if defined(__SSE2__)
  if constexpr (B < 3) {
    uint32_t w = 0;
    std::memcpy(&w, at, 4);
    __m128i p = _mm_cvtsi32_si128(static_cast<int>(B == 1 ? (w & 0xFFu) * 0x0101u : w));
    p = _mm_shufflelo_epi16(p, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(p, p));
    return;
  }
#endif
  portrows::FillBlocks<B>(d, portrows::ReadPixel<B>(at), kShortPixels<B>);
}

// A short repeat at s, when it is one (control 0x81 to 0x80 + kShortPixels): written
// with one FillShort, and s and d moved past it.
template <uint32_t B>
inline bool TakeShort(const uint8_t*& s, uint8_t*& d) {
  const uint32_t control = s[0];
  if (static_cast<uint8_t>(control - 0x81u) >= kShortPixels<B>) {
    return false;
  }
  FillShort<B>(d, s + 1);
  d += size_t{control & 0x7Fu} * B;
  s += 1 + B;
  return true;
}

// Runs of one row written in whole blocks while each run's blocks end by limit and a
// literal's blocks can be read from the data: the common case, kept to a few
// registers. Stops at the row's end, at a run that needs exact writes and at one that
// would read past the data (which the exact step then refuses); *p and *at are left at
// the next run and where it lands.
template <uint32_t B>
void BlockRuns(const uint8_t** p, const uint8_t* const dataEnd, uint8_t** at,
               const uint8_t* const limit) {
  // No run reads more than kRead bytes from its control byte on: while that stays
  // inside, runs are read without checks of their own. A short repeat (the run of
  // most images) is one write, and up to three more are taken with it: while four
  // short writes past the first one's start stay inside the row, short repeats need
  // no check; any other run checks its own blocks.
  constexpr size_t kRead = 1 + portrows::BlockSpan<B>(127) * B;
  constexpr size_t kGroupWrite = 4 * kShortBytes<B>;
  const uint8_t* s = *p;
  uint8_t* d = *at;
  const uint8_t* const readStop = dataEnd - s > static_cast<ptrdiff_t>(kRead) ? dataEnd - kRead : s;
  const uint8_t* const writeStop =
      limit - d > static_cast<ptrdiff_t>(kGroupWrite) ? limit - kGroupWrite : d;
  while (s < readStop && d < writeStop) {
    if (TakeShort<B>(s, d)) {
      if (TakeShort<B>(s, d) && TakeShort<B>(s, d)) {
        TakeShort<B>(s, d);
      }
      continue;
    }
    const uint32_t control = s[0];
    const uint32_t count = control & 0x7Fu;
    if (count == 0 || portrows::BlockSpan<B>(count) * B > static_cast<size_t>(limit - d)) {
      break;  // the row's end, a repeat of nothing that the exact step refuses, or the edge
    }
    if ((control & 0x80u) != 0) {
      portrows::FillBlocks<B>(d, portrows::ReadPixel<B>(s + 1), count);
      s += 1 + B;
    } else {
      portrows::CopyBlocks<B>(d, s + 1, count);
      s += 1 + size_t{count} * B;
    }
    d += size_t{count} * B;
  }
  // Short repeats one by one while one more write fits: a row's last runs.
  while (s < readStop && static_cast<size_t>(limit - d) >= kShortBytes<B> && TakeShort<B>(s, d)) {
  }
  // Near the ends each run is checked.
  while (s < dataEnd) {
    const uint32_t control = s[0];
    const uint32_t count = control & 0x7Fu;
    const auto span = static_cast<size_t>(portrows::BlockSpan<B>(count) * B);
    if (count == 0 || span > static_cast<size_t>(limit - d)) {
      break;
    }
    if ((control & 0x80u) != 0) {
      if (static_cast<size_t>(dataEnd - s) <= B) {
        break;
      }
      portrows::FillBlocks<B>(d, portrows::ReadPixel<B>(s + 1), count);
      s += 1 + B;
    } else {
      if (static_cast<size_t>(dataEnd - s) <= span) {
        break;
      }
      portrows::CopyBlocks<B>(d, s + 1, count);
      s += 1 + size_t{count} * B;
    }
    d += size_t{count} * B;
  }
  *p = s;
  *at = d;
}

// Steps *pos and *x over the runs of a row that end left of image column lo,
// reading only their control bytes. A run that reaches lo, the row's end and
// anything that does not fit the data are left to the caller, which reads them.
template <uint32_t B>
inline void SkipToWindow(const uint8_t* data, uint64_t size, uint64_t lo, uint64_t* pos,
                         uint64_t* x) {
  uint64_t p = *pos;
  uint64_t c = *x;
  while (c < lo && p < size) {
    const uint32_t control = data[p];
    const uint32_t count = control & 0x7Fu;
    const uint64_t stored = (control & 0x80u) != 0 ? B : uint64_t{count} * B;
    if (count == 0 || c + count > lo || stored > size - p - 1) {
      break;
    }
    p += 1 + stored;
    c += count;
  }
  *pos = p;
  *x = c;
}

// The window's rows of a direct run-length image whose stored pixels are the
// surface's own bytes, copied by runs straight into the writer's surface; only when
// every pixel of the window lands inside it (Straight). Reads and checks as RleRow;
// a row is read no further than the window's right edge. When every row of the record
// is known to reach the image's width, runs inside the window are written in whole
// blocks, as long as the blocks end inside it: the runs after them write the rest.
template <uint32_t B>
bool RleRowsStraight(const Job& j) {
  // Locals: a pixel store could otherwise be taken to change the job.
  const PortRowWriter& w = j.rows;
  const uint8_t* const data = j.colour.data;
  const uint64_t size = j.colour.size;
  const uint32_t entry = (j.image->flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  const uint64_t width = j.image->width;
  const auto lo = static_cast<uint64_t>(j.window.left);
  const auto hi = static_cast<uint64_t>(j.window.right) + 1;
  const uint64_t blockEnd = j.fullRows ? hi : 0;  // no block reaches past it
  // Runs of plain rows go through BlockRuns; keyed plane bytes need each run's value.
  const bool blockRuns = blockEnd > 0 && !(w.plane != nullptr && w.keyed);
  const bool keyed = w.keyed;
  const uint32_t keyColour = w.keyColour;
  const bool marks = j.marks;
  Surface* const surface = j.surface;
  const int32_t left = j.originX + j.window.left;  // device column of image column lo
  const int32_t originY = j.originY;
  bool wrote = false;
  bool good = true;
  for (int32_t iy = j.window.top; iy <= j.window.bottom && good; ++iy) {
    uint64_t pos = 0;
    if (!RowStart(j.colour, static_cast<uint32_t>(iy), entry, j.bigEndian, &pos)) {
      good = false;
      break;
    }
    const auto y = static_cast<size_t>(originY + iy);
    // Image column c lands at row[(c - lo) * B] and plane[c - lo].
    uint8_t* const row = w.pixels + y * w.stride + static_cast<size_t>(left) * B;
    uint8_t* const plane =
        w.plane != nullptr ? w.plane + y * w.planeWidth + static_cast<size_t>(left) : nullptr;
    uint64_t x = 0;
    SkipToWindow<B>(data, size, lo, &pos, &x);
    while (x < hi) {
      if (blockRuns && x >= lo) {
        const uint8_t* p = data + pos;
        uint8_t* const from = row + (x - lo) * B;
        uint8_t* at = from;
        BlockRuns<B>(&p, data + size, &at, row + (blockEnd - lo) * B);
        if (at != from) {
          wrote = true;
          pos = static_cast<uint64_t>(p - data);
          x += static_cast<uint64_t>(at - from) / B;
          if (x >= hi) {
            break;
          }
        }
      }
      if (pos >= size) {
        good = false;
        break;
      }
      const uint8_t control = data[pos++];
      if (control == 0) {
        break;
      }
      const uint32_t count = control & 0x7Fu;
      const uint64_t end = x + count;
      if ((control & 0x80u) != 0) {
        if (count == 0 || B > size - pos || end > width) {
          good = false;
          break;
        }
        const uint8_t* const at = data + pos;
        pos += B;
        uint32_t v = at[0];
        if constexpr (B > 1) {
          v |= static_cast<uint32_t>(at[1]) << 8;
        }
        if constexpr (B > 2) {
          v |= static_cast<uint32_t>(at[2]) << 16;
        }
        if (x >= lo && x + portrows::BlockSpan<B>(count) <= blockEnd) {
          portrows::FillBlocks<B>(row + (x - lo) * B, v, count);
          if (plane != nullptr && keyed) {
            portrows::FillPlane(plane + (x - lo), v == keyColour ? 0 : 255, count);
          }
          wrote = true;
        } else {
          const uint64_t a = std::max(x, lo);
          const uint64_t e = std::min(end, hi);
          if (a < e) {
            portrows::FillPixels<B>(row + (a - lo) * B, v, e - a);
            if (plane != nullptr && keyed) {
              portrows::FillPlane(plane + (a - lo), v == keyColour ? 0 : 255, e - a);
            }
            wrote = true;
          }
        }
      } else {
        const uint64_t stored = uint64_t{count} * B;
        if (stored > size - pos || end > width) {
          good = false;
          break;
        }
        const uint8_t* const at = data + pos;
        pos += stored;
        const uint64_t span = portrows::BlockSpan<B>(count);
        uint64_t a = std::max(x, lo);
        const uint64_t e = std::min(end, hi);
        if (x >= lo && x + span <= blockEnd && span * B <= size - (pos - stored)) {
          portrows::CopyBlocks<B>(row + (x - lo) * B, at, count);
        } else if (a < e) {
          portrows::CopyBytes(row + (a - lo) * B, at + (a - x) * B, (e - a) * B);
        }
        if (a < e) {
          wrote = true;
          if (plane != nullptr && keyed) {
            for (; a < e; ++a) {
              plane[a - lo] = Value(at + (a - x) * B, B, false) == keyColour ? 0 : 255;
            }
          }
        }
      }
      x = end;
    }
    // The runs cover the row from its start without gaps: the window's part of them
    // gets its plane bytes (without a key all 255) and marks at once.
    const uint64_t reached = std::min(x, hi);
    if (reached > lo && plane != nullptr && !keyed) {
      std::memset(plane, 255, static_cast<size_t>(reached - lo));
    }
    if (reached > lo && marks) {
      RasterMarkRun(surface, left, originY + iy, static_cast<int32_t>(reached - lo));
    }
  }
  if (wrote) {
    w.wrote = true;
  }
  return good;
}

// As RleRowsStraight, for an image with a colour key (types 10 and 14): its key
// pixels are left as they are, so each run is written exactly, without blocks, and
// plane bytes and marks go with each stretch of pixels written.
template <uint32_t B>
bool RleRowsKeyed(const Job& j) {
  const PortRowWriter& w = j.rows;
  const uint8_t* const data = j.colour.data;
  const uint64_t size = j.colour.size;
  const uint32_t entry = (j.image->flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  const uint64_t width = j.image->width;
  const auto lo = static_cast<uint64_t>(j.window.left);
  const auto hi = static_cast<uint64_t>(j.window.right) + 1;
  const uint32_t key = j.key;
  const uint32_t keyMask = j.keyMask;
  const bool layerKeyed = w.keyed;
  const uint32_t layerKey = w.keyColour;
  const bool marks = j.marks;
  Surface* const surface = j.surface;
  const int32_t left = j.originX + j.window.left;
  const int32_t originY = j.originY;
  bool wrote = false;
  bool good = true;
  for (int32_t iy = j.window.top; iy <= j.window.bottom && good; ++iy) {
    uint64_t pos = 0;
    if (!RowStart(j.colour, static_cast<uint32_t>(iy), entry, j.bigEndian, &pos)) {
      good = false;
      break;
    }
    const auto y = static_cast<size_t>(originY + iy);
    uint8_t* const row = w.pixels + y * w.stride + static_cast<size_t>(left) * B;
    uint8_t* const plane =
        w.plane != nullptr ? w.plane + y * w.planeWidth + static_cast<size_t>(left) : nullptr;
    // Image columns [a, e) of stored pixels from, none of them the key.
    auto put = [&](uint64_t a, uint64_t e, const uint8_t* from) {
      portrows::CopyBytes(row + (a - lo) * B, from, (e - a) * B);
      if (plane != nullptr) {
        if (layerKeyed) {
          for (uint64_t c = a; c < e; ++c) {
            plane[c - lo] = portrows::ReadPixel<B>(from + (c - a) * B) == layerKey ? 0 : 255;
          }
        } else {
          portrows::FillPlane(plane + (a - lo), 255, e - a);
        }
      }
      if (marks) {
        RasterMarkRun(surface, left + static_cast<int32_t>(a - lo), originY + iy,
                      static_cast<int32_t>(e - a));
      }
      wrote = true;
    };
    uint64_t x = 0;
    SkipToWindow<B>(data, size, lo, &pos, &x);
    while (x < hi) {
      if (pos >= size) {
        good = false;
        break;
      }
      const uint8_t control = data[pos++];
      if (control == 0) {
        break;
      }
      const uint32_t count = control & 0x7Fu;
      const uint64_t end = x + count;
      const bool repeat = (control & 0x80u) != 0;
      const uint64_t stored = repeat ? B : uint64_t{count} * B;
      if (count == 0 || stored > size - pos || end > width) {
        good = false;
        break;
      }
      const uint8_t* const at = data + pos;
      pos += stored;
      const uint64_t a = std::max(x, lo);
      const uint64_t e = std::min(end, hi);
      if (a < e && repeat) {
        const uint32_t v = portrows::ReadPixel<B>(at);
        if ((v & keyMask) != key) {
          portrows::FillPixels<B>(row + (a - lo) * B, v, e - a);
          if (plane != nullptr) {
            portrows::FillPlane(plane + (a - lo), layerKeyed && v == layerKey ? 0 : 255, e - a);
          }
          if (marks) {
            RasterMarkRun(surface, left + static_cast<int32_t>(a - lo), originY + iy,
                          static_cast<int32_t>(e - a));
          }
          wrote = true;
        }
      } else if (a < e) {
        uint64_t c = a;
        while (c < e) {
          while (c < e && (portrows::ReadPixel<B>(at + (c - x) * B) & keyMask) == key) {
            ++c;
          }
          const uint64_t first = c;
          while (c < e && (portrows::ReadPixel<B>(at + (c - x) * B) & keyMask) != key) {
            ++c;
          }
          if (first < c) {
            put(first, c, at + (first - x) * B);
          }
        }
      }
      x = end;
    }
  }
  if (wrote) {
    w.wrote = true;
  }
  return good;
}

// Whether RleRowsStraight or RleRowsKeyed may draw the job: a plain copy of the stored
// bytes, every pixel of the window inside the surface.
bool Straight(const Job& j) {
  const PortRowWriter& w = j.rows;
  return j.draw && j.fast && j.sameBytes && j.enc == Enc::kRleDirect &&
         w.rop == ROP_COPY && j.originX + j.window.left >= 0 &&
         int64_t{j.originX} + j.window.right < w.width && j.originY + j.window.top >= 0 &&
         int64_t{j.originY} + j.window.bottom < w.height;
}

bool Walk(const Job& j) {
  if (Straight(j) && j.colorKey) {
    switch (j.rows.bytes) {
      case 1:
        return RleRowsKeyed<1>(j);
      case 2:
        return RleRowsKeyed<2>(j);
      default:
        return RleRowsKeyed<3>(j);
    }
  }
  if (Straight(j)) {
    switch (j.rows.bytes) {
      case 1:
        return RleRowsStraight<1>(j);
      case 2:
        return RleRowsStraight<2>(j);
      default:
        return RleRowsStraight<3>(j);
    }
  }
  switch (j.enc) {
    case Enc::kRleDirect:
    case Enc::kRlePalette:
    case Enc::kRleAlpha:
      for (int32_t iy = j.window.top; iy <= j.window.bottom; ++iy) {
        if (!RleRow(j, iy)) {
          return false;
        }
      }
      return true;
    case Enc::kRawPalette:
      return RawRows(j);
    case Enc::kRawDirect:
    case Enc::kRawAlpha:
      // Nothing to check pixel by pixel: Prepare checked the sizes.
      return !j.draw || RawRows(j);
    default:
      return false;
  }
}

enum class Prep : uint8_t {
  kReady,
  kNothing,  // draws nothing by rule
  kFail,     // cannot start: not handled, no palette
  kBad,      // the record contradicts itself
};

// What the record's bytes mean, without a context: all the check pass needs.
Prep PrepareRecord(Job& j, const ImageRecord* image, const uint8_t* data, const char** why) {
  const TypeInfo info = Classify(image->type);
  if (info.enc == Enc::kNone) {
    return Prep::kFail;
  }
  j.image = image;
  j.enc = info.enc;
  j.colorKey = info.colorKey;
  j.keyIndex = info.keyIndex;
  j.bigEndian = PortImageBigEndian();
  j.colour = Bytes{data, image->dataSize};
  j.alpha = Bytes{image->alpha, image->alpha != nullptr ? image->alphaSize : 0u};

  const uint32_t bits = image->bitsPerPixel;
  j.bytesPerPixel = (bits + 7) / 8;
  const uint64_t pixelCount = uint64_t{image->width} * image->height;
  switch (j.enc) {
    case Enc::kRleDirect:
    case Enc::kRleAlpha:
      if (bits == 0 || bits > 32) {
        *why = "bits per pixel";
        return Prep::kBad;
      }
      if (j.enc == Enc::kRleAlpha && image->alpha == nullptr) {
        *why = "no alpha data";
        return Prep::kBad;
      }
      break;
    case Enc::kRawDirect:
    case Enc::kRawAlpha:
    case Enc::kRawPalette:
      if (bits < 8) {
        return Prep::kNothing;
      }
      if (bits > 32) {
        *why = "bits per pixel";
        return Prep::kBad;
      }
      if (pixelCount * j.bytesPerPixel > j.colour.size) {
        *why = "pixel data shorter than width x height";
        return Prep::kBad;
      }
      if (j.enc == Enc::kRawAlpha && (image->alpha == nullptr || pixelCount > j.alpha.size)) {
        *why = "alpha data shorter than width x height";
        return Prep::kBad;
      }
      break;
    case Enc::kRlePalette:
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        *why = "bits per index";
        return Prep::kBad;
      }
      j.indexBits = bits;
      break;
    default:
      return Prep::kFail;
  }
  if (j.enc == Enc::kRlePalette || j.enc == Enc::kRawPalette) {
    j.keyIdx = image->keyIndex & 0xFFu;
  }
  return Prep::kReady;
}

// The record read for drawing into the context.
Prep Prepare(Job& j, DrawContext* dc, const ImageRecord* image, const uint8_t* data,
             const char** why) {
  const Prep record = PrepareRecord(j, image, data, why);
  if (record != Prep::kReady) {
    return record;
  }
  if (j.enc == Enc::kRawPalette && dc->colorMode == COLOR_MODE_PALETTE) {
    // The stored indexes reach a palette-indexed layer unchanged.
    j.enc = Enc::kRawDirect;
    j.keyIndex = false;
  }
  j.dc = dc;
  j.surface = dc->targetSurface;
  j.lut = dc->colorLut;
  j.rop = dc->rasterOp;
  if (j.enc == Enc::kRlePalette || j.enc == Enc::kRawPalette) {
    const PaletteRecord* palette = image->palette;
    if (palette == nullptr || palette->count == 0) {
      return Prep::kFail;
    }
    if (palette->colours == nullptr) {
      *why = "palette without colours";
      return Prep::kBad;
    }
    j.paletteCount = std::min<uint32_t>(palette->count, kPaletteEntries);
  }
  if (j.colorKey) {
    const bool direct = dc->colorMode == COLOR_MODE_DIRECT;
    const uint32_t key = direct ? DcColorToNative(dc, image->keyColor) : image->keyColor;
    j.keyMask =
        direct && dc->masksValid != 0 ? (dc->redMask | dc->greenMask | dc->blueMask) : 0xFFFFFFFFu;
    j.key = key & j.keyMask;
  }
  return Prep::kReady;
}

// A record that keeps being drawn is logged once, until another one is bad.
const ImageRecord* s_badRecord = nullptr;
const uint8_t* s_badData = nullptr;

void LogBad(const ImageRecord* image, const uint8_t* data, const char* why) {
  if (image == s_badRecord && data == s_badData) {
    return;
  }
  s_badRecord = image;
  s_badData = data;
  LOG_ERROR("GFX", "BlitImage: image %p type %u %ux%u, %u bits, %u bytes: %s; not drawn",
            static_cast<const void*>(image), image->type, image->width, image->height,
            image->bitsPerPixel, image->dataSize, why);
}

void ForgetBad(const ImageRecord* image) {
  if (image == s_badRecord) {
    s_badRecord = nullptr;
    s_badData = nullptr;
  }
}

int16_t Clamp16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

uint32_t* ImagePaletteToNative(DrawContext* dc, uint16_t count, const uint32_t* colours) {
  if (dc == nullptr || colours == nullptr || count == 0) {
    LOG_ERROR("GFX", "ImagePaletteToNative: context=%p count %u colours=%p", static_cast<void*>(dc),
              count, static_cast<const void*>(colours));
    return nullptr;
  }
  auto* out = static_cast<uint32_t*>(
      PortPoolAlloc(kPalettePool, kPaletteSubPool, uint32_t{count} * sizeof(uint32_t)));
  if (out == nullptr) {
    return nullptr;  // the pool logs when it starts failing
  }
  const bool convert = dc->colorMode == COLOR_MODE_DIRECT && dc->masksValid != 0;
  for (uint16_t i = 0; i < count; ++i) {
    out[i] = convert ? DcColorToNative(dc, colours[i]) : colours[i];
  }
  return out;
}

ImageRef ImageCacheLookup(uint16_t imageKey, ImageRef image, uint32_t* out) {
  auto get = PortServiceAs<SvcImageCacheGetFn>(SVC_IMAGE_CACHE_GET);
  if (get == nullptr) {
    return nullptr;
  }
  return get(imageKey, image, out);
}

namespace {

// The client's reader checks on its receive thread.
std::atomic<uint64_t> s_checkWalks{0};

// The check pass over the record's whole bytes; j as PrepareRecord left it.
bool CheckWalk(const Job& j) {
  s_checkWalks.fetch_add(1, std::memory_order_relaxed);
  Job check = j;
  check.draw = false;
  check.fast = false;
  check.blendFast = false;
  check.window = Window{0, 0, j.image->width - 1, j.image->height - 1};
  check.fullRows = true;
  check.maxIndex = -1;
  const bool good = Walk(check);
  j.fullRows = check.fullRows;
  j.maxIndex = check.maxIndex;
  return good;
}

bool Holds(const ImageCheck& c, const ImageRecord& r, const uint8_t* data, bool bigEndian) {
  return c.state != IMAGE_CHECK_NONE && c.type == r.type && c.width == r.width &&
         c.height == r.height && c.bitsPerPixel == r.bitsPerPixel && c.flags == r.flags &&
         c.dataSize == r.dataSize && c.data == data && c.keyIndex == r.keyIndex &&
         c.alpha == r.alpha && c.alphaSize == r.alphaSize && c.bigEndian == bigEndian;
}

void Keep(ImageCheck* c, const ImageRecord& r, const uint8_t* data, const Job& j, bool good) {
  c->state = good ? IMAGE_CHECK_GOOD : IMAGE_CHECK_DAMAGED;
  c->bigEndian = j.bigEndian;
  c->fullRows = j.fullRows;
  c->maxIndex = static_cast<int16_t>(j.maxIndex);
  c->type = r.type;
  c->width = r.width;
  c->height = r.height;
  c->bitsPerPixel = r.bitsPerPixel;
  c->flags = r.flags;
  c->dataSize = r.dataSize;
  c->data = data;
  c->keyIndex = r.keyIndex;
  c->alpha = r.alpha;
  c->alphaSize = r.alphaSize;
}

// Whether a reference points into the compiled-in image table: those records do not
// change, so their first draw keeps its verdict.
bool CompiledIn(ImageRef ref) {
  const auto* compiled = dynamic_cast<const CompiledProjectTables*>(&PortProjectTables());
  if (compiled == nullptr) {
    return false;
  }
  const CompiledTableData& d = compiled->Data();
  if (d.images == nullptr || d.imageCount == 0) {
    return false;
  }
  const std::less<const ImageRecord* const*> before;
  return !before(ref, d.images + 1) && !before(d.images + d.imageCount, ref);
}

// The pass's verdict: the record's kept one while it holds, else a walk, kept in keep
// when given. The palette indexes are held against the job's palette here.
bool Judge(const Job& j, const ImageRecord& image, const uint8_t* data, ImageCheck* keep) {
  bool walked = false;
  if (Holds(image.check, image, data, j.bigEndian)) {
    walked = image.check.state == IMAGE_CHECK_GOOD;
    j.fullRows = image.check.fullRows;
    j.maxIndex = image.check.maxIndex;
  } else {
    walked = CheckWalk(j);
    if (keep != nullptr) {
      Keep(keep, image, data, j, walked);
    }
  }
  const bool palette = j.enc == Enc::kRlePalette || j.enc == Enc::kRawPalette;
  return walked && (!palette || j.maxIndex < static_cast<int64_t>(j.paletteCount));
}

uint16_t Blit(DrawContext* dc, const ImageRecord* image, const uint8_t* data, uint16_t x,
              uint16_t y, int16_t width, int16_t height, ImageCheck* keep) {
  if (data == nullptr) {
    return 0;
  }
  if (dc == nullptr || image == nullptr || dc->targetSurface == nullptr) {
    LOG_ERROR("GFX", "BlitImage: context=%p image=%p without a target surface",
              static_cast<void*>(dc), static_cast<const void*>(image));
    return 0;
  }
  Surface* const s = dc->targetSurface;

  // The device rectangle of the image. Positions are 16-bit logical coordinates.
  const int32_t lx = static_cast<int16_t>(x);
  const int32_t ly = static_cast<int16_t>(y);
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  if (width < 1 || height < 1) {
    left = lx - dc->origin.x;
    top = ly - dc->origin.y;
    right = left + image->width - 1;
    bottom = top + image->height - 1;
  } else {
    if ((dc->flags & DC_FLAG_SCALED) != 0) {
      Rect r{static_cast<int16_t>(lx), static_cast<int16_t>(ly), Clamp16(lx + width - 1),
             Clamp16(ly + height - 1)};
      DcRectToDevice(dc, &r);
      left = r.left;
      top = r.top;
      right = r.right;
      bottom = r.bottom;
    } else {
      left = lx - dc->origin.x;
      top = ly - dc->origin.y;
      right = left + width - 1;
      bottom = top + height - 1;
    }
    // The given size only crops.
    right = std::min(right, left + image->width - 1);
    bottom = std::min(bottom, top + image->height - 1);
  }
  const Rect& clip = dc->clip;
  const int32_t visLeft = std::max<int32_t>(left, clip.left);
  const int32_t visTop = std::max<int32_t>(top, clip.top);
  const int32_t visRight = std::min<int32_t>(right, clip.right);
  const int32_t visBottom = std::min<int32_t>(bottom, clip.bottom);
  if (clip.right < clip.left || clip.bottom < clip.top || visRight < visLeft ||
      visBottom < visTop) {
    return 1;
  }

  Job job;
  const char* why = "";
  switch (Prepare(job, dc, image, data, &why)) {
    case Prep::kReady:
      break;
    case Prep::kNothing:
      return 1;
    case Prep::kFail:
      return 0;
    case Prep::kBad:
      LogBad(image, data, why);
      return 0;
  }
  if (!Judge(job, *image, data, keep)) {
    LogBad(image, data, "runs, row table or palette indexes outside the data");
    return 0;
  }
  ForgetBad(image);

  const Window window{visLeft - left, visTop - top, visRight - left, visBottom - top};
  if (s->ops.DrawImageRect != nullptr) {
    const int32_t answer = s->ops.DrawImageRect(dc, image, data, window.left, window.top, visLeft,
                                                visTop, visRight, visBottom);
    if (answer == kSlotDrawn) {
      for (int32_t row = visTop; row <= visBottom; ++row) {
        RasterMarkRun(s, visLeft, row, visRight - visLeft + 1);
      }
      return 1;
    }
    if (answer != kSlotFallThrough) {
      return 1;
    }
  }
  if ((job.enc == Enc::kRleAlpha || job.enc == Enc::kRawAlpha) && s->ops.BlendPixel == nullptr) {
    return 1;  // alpha images are only blended
  }

  uint32_t* converted = nullptr;
  if (job.enc == Enc::kRlePalette || job.enc == Enc::kRawPalette) {
    converted =
        ImagePaletteToNative(dc, static_cast<uint16_t>(job.paletteCount), image->palette->colours);
    if (converted == nullptr) {
      return 0;
    }
  }
  job.palette = converted;
  job.draw = true;
  // The writer stands in for PutPixel and HLine only; blended pixels keep their slot.
  job.fast = job.enc != Enc::kRleAlpha && job.enc != Enc::kRawAlpha &&
             PortRowWriterFor(s, job.rop, &job.rows);
  job.blendFast = (job.enc == Enc::kRleAlpha || job.enc == Enc::kRawAlpha) &&
                  PortBlendWriterFor(s, job.rop, &job.blends);
  job.sameBytes = job.fast && job.bytesPerPixel == job.rows.bytes &&
                  (!job.bigEndian || job.bytesPerPixel == 1) &&
                  (job.lut == nullptr || job.lut->bytes == nullptr);
  job.marks = s->id == SURFACE_OFFSCREEN_ID && s->markMap != nullptr;
  job.originX = left;
  job.originY = top;
  job.window = window;
  const bool drawn = Walk(job);
  if (job.fast) {
    PortRowWriterDone(job.rows);
  }
  if (job.blendFast) {
    PortBlendWriterDone(job.blends);
  }
  if (converted != nullptr) {
    PortPoolFree(kPalettePool, kPaletteSubPool, converted);
  }
  return drawn ? 1 : 0;
}

}  // namespace

uint16_t BlitImage(DrawContext* dc, const ImageRecord* image, const uint8_t* data, uint16_t x,
                   uint16_t y, int16_t width, int16_t height) {
  return Blit(dc, image, data, x, y, width, height, nullptr);
}

bool ImageCheckRecord(ImageRecord* image) {
  if (image == nullptr) {
    return true;
  }
  Job job;
  const char* why = "runs, row table or palette indexes outside the data";
  bool good = true;
  if (image->data != nullptr) {
    switch (PrepareRecord(job, image, image->data, &why)) {
      case Prep::kReady: good = CheckWalk(job); break;
      case Prep::kBad: good = false; break;
      case Prep::kNothing:
      case Prep::kFail: break;  // nothing to walk: drawing answers for it
    }
  }
  job.bigEndian = PortImageBigEndian();
  Keep(&image->check, *image, image->data, job, good);
  if (!good) {
    LOG_ERROR("GFX", "ImageCheckRecord: image %p type %u %ux%u, %u bits, %u bytes: %s; refused",
              static_cast<const void*>(image), image->type, image->width, image->height,
              image->bitsPerPixel, image->dataSize, why);
  }
  return good;
}

uint64_t ImageCheckWalksForTesting() { return s_checkWalks.load(); }

void DrawImage(DrawContext* dc, ImageRef image, uint16_t x, uint16_t y, uint16_t width,
               uint16_t height, uint16_t imageKey) {
  if (image == nullptr || *image == nullptr) {
    return;
  }
  if (dc == nullptr) {
    LOG_ERROR("GFX", "DrawImage: context=null (image key %u)", imageKey);
    return;
  }
  ImageRecord* current = *image;
  const ImageRecord* const compiledIn = current;
  if (current->type >= IMAGE_TYPE_EXTERNAL_FIRST) {
    auto get = PortServiceAs<SvcExtImageGetFn>(SVC_EXT_IMAGE_GET);
    ImageRecord* resolved = nullptr;
    if (get == nullptr || get(current, &resolved, imageKey) == 0 || resolved == nullptr) {
      return;
    }
    current = resolved;
  }
  if ((current->flags & IMAGE_FLAG_CACHED) != 0) {
    uint32_t word = 0;
    ImageRef cached = ImageCacheLookup(imageKey, &current, &word);
    if (cached != nullptr && *cached != nullptr) {
      current = *cached;
    }
  }
  // A record checked once before (registered, received) is checked again and keeps
  // the new verdict when it no longer holds; a compiled-in one keeps its first.
  ImageCheck* keep =
      current->check.state != IMAGE_CHECK_NONE || (current == compiledIn && CompiledIn(image))
          ? &current->check
          : nullptr;
  Blit(dc, current, current->data, x, y, static_cast<int16_t>(width), static_cast<int16_t>(height),
       keep);
  if (Released(current->type)) {
    auto release = PortServiceAs<SvcExtImageReleaseFn>(SVC_EXT_IMAGE_RELEASE);
    if (release != nullptr) {
      release(current, imageKey);
    }
  }
}

void DrawImageById(DrawContext* dc, uint16_t id, uint16_t x, uint16_t y, uint16_t width,
                   uint16_t height) {
  DrawImage(dc, ImageDataGet(id), x, y, width, height, id);
}
