#include "host/shell_panel_zoom.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/port/port_compose.h"

namespace {

// Column byte offsets (or, zooming in, indexes into s_row) of the current blit.
std::vector<uint32_t> s_columns;
// Zooming in: the source row's span converted once, then spread over the window row.
std::vector<uint32_t> s_row;
std::vector<uint16_t> s_runs;
std::vector<uint16_t> s_picked;  // zooming out: the row's picked source pixels

// 16-bit pixel -> R, G, B in the low three bytes, for the format it was built for.
std::vector<uint32_t> s_lut16;
const PixelFormat* s_lutFormat = nullptr;

// ---- Pixel conversion -------------------------------------------------------------

uint32_t ReadPixel(const uint8_t* at, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

struct Converter {
  const PixelFormat* format = nullptr;
  uint32_t bytes = 2;
  ChannelInfo r, g, b;
  const uint32_t* lut = nullptr;  // 16-bit formats

  void Prepare(const PixelFormat* f, uint32_t bitsPerPixel) {
    format = f;
    bytes = bitsPerPixel / 8;
    r = PortMaskInfo(f->redMask);
    g = PortMaskInfo(f->greenMask);
    b = PortMaskInfo(f->blueMask);
    lut = nullptr;
    if (bytes == 2) {
      if (s_lutFormat != f || s_lut16.empty()) {
        s_lut16.resize(65536);
        for (uint32_t v = 0; v < 65536; ++v) s_lut16[v] = Expand(v);
        s_lutFormat = f;
      }
      lut = s_lut16.data();
    }
  }

  uint32_t Expand(uint32_t v) const {
    return PortChannelExpand(v, format->redMask, r.shift, r.lowBit, r.fill) |
           PortChannelExpand(v, format->greenMask, g.shift, g.lowBit, g.fill) << 8 |
           PortChannelExpand(v, format->blueMask, b.shift, b.lowBit, b.fill) << 16;
  }

  uint32_t Rgb(const uint8_t* at) const {
    if (lut != nullptr) return lut[static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8)];
    return Expand(ReadPixel(at, bytes));
  }
};

inline void Store(uint8_t* dst, uint32_t rgb) {
  dst[0] = static_cast<uint8_t>(rgb);
  dst[1] = static_cast<uint8_t>(rgb >> 8);
  dst[2] = static_cast<uint8_t>(rgb >> 16);
}

// Four bytes stored where three belong: the next pixel's store or the caller covers
// the fourth.
inline void Store4(uint8_t* dst, uint32_t rgb) { memcpy(dst, &rgb, 4); }

// 16-bit pixels to RGB bytes, eight or sixteen at a time: each channel masked, shifted
// so its top bit lands on bit 7, and filled below its low bit when that is set, as
// PortChannelExpand does.
struct Wide16 {
  uint16_t mask[3] = {};
  uint16_t lowBit[3] = {};
  uint16_t fill[3] = {};
  uint8_t right[3] = {};
  uint8_t left[3] = {};

  void Prepare(const PixelFormat& f) {
    const uint32_t masks[3] = {f.redMask, f.greenMask, f.blueMask};
    for (int c = 0; c < 3; ++c) {
      const ChannelInfo info = PortMaskInfo(masks[c]);
      mask[c] = static_cast<uint16_t>(masks[c]);
      lowBit[c] = static_cast<uint16_t>(info.lowBit);
      fill[c] = static_cast<uint16_t>(info.fill);
      right[c] = static_cast<uint8_t>(info.shift > 0 ? info.shift : 0);
      left[c] = static_cast<uint8_t>(info.shift < 0 ? -info.shift : 0);
    }
  }
};

#if defined(__x86_64__)
#define SHELL_BLIT_AVX2 1

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool s_avx2 = CpuHasAvx2();

// The channel constants in registers: built once per row, not once per step (the
// byte stores of a step may alias anything in memory).
struct WideRegs {
  __m256i mask[3];
  __m256i low[3];
  __m256i fill[3];
  __m128i right[3];
  __m128i left[3];
};

__attribute__((target("avx2"))) inline WideRegs Load(const Wide16& w) {
  WideRegs r;
  for (int c = 0; c < 3; ++c) {
    r.mask[c] = _mm256_set1_epi16(static_cast<int16_t>(w.mask[c]));
    r.low[c] = _mm256_set1_epi16(static_cast<int16_t>(w.lowBit[c]));
    r.fill[c] = _mm256_set1_epi16(static_cast<int16_t>(w.fill[c]));
    r.right[c] = _mm_cvtsi32_si128(w.right[c]);
    r.left[c] = _mm_cvtsi32_si128(w.left[c]);
  }
  return r;
}

__attribute__((target("avx2"))) inline __m256i Channel(const WideRegs& r, int c, __m256i px) {
  __m256i ch = _mm256_and_si256(px, r.mask[c]);
  ch = _mm256_sll_epi16(_mm256_srl_epi16(ch, r.right[c]), r.left[c]);
  const __m256i set = _mm256_cmpeq_epi16(_mm256_and_si256(ch, r.low[c]), r.low[c]);
  return _mm256_or_si256(ch, _mm256_and_si256(set, r.fill[c]));
}

// Sixteen pixels as two registers of four R, G, B, 0 pixels per lane: lo holds pixels
// 0-3 and 8-11, hi 4-7 and 12-15.
__attribute__((target("avx2"))) inline void Sixteen(const WideRegs& r, const uint8_t* src,
                                                    __m256i* lo, __m256i* hi) {
  const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i rg = _mm256_or_si256(Channel(r, 0, px), _mm256_slli_epi16(Channel(r, 1, px), 8));
  const __m256i b = Channel(r, 2, px);
  *lo = _mm256_unpacklo_epi16(rg, b);
  *hi = _mm256_unpackhi_epi16(rg, b);
}

__attribute__((target("avx2"))) inline __m256i PackMask() {
  return _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                          6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
}

// n pixels to 3-byte RGB; returns how many it did (the rest is the caller's): it
// stops while 18 remain, as each step writes 4 bytes past its 48.
__attribute__((target("avx2"))) int32_t ToRgb24Avx2(const Wide16& w, const uint8_t* src,
                                                    uint8_t* dst, int32_t n) {
  const WideRegs r = Load(w);
  const __m256i pack = PackMask();
  int32_t i = 0;
  for (; n - i >= 18; i += 16, src += 32, dst += 48) {
    __m256i lo;
    __m256i hi;
    Sixteen(r, src, &lo, &hi);
    lo = _mm256_shuffle_epi8(lo, pack);
    hi = _mm256_shuffle_epi8(hi, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 24), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 36), _mm256_extracti128_si256(hi, 1));
  }
  return i;
}

// n pixels to 4-byte R, G, B, 0 words; returns how many it did.
__attribute__((target("avx2"))) int32_t ToRgbxAvx2(const Wide16& w, const uint8_t* src,
                                                  uint32_t* dst, int32_t n) {
  const WideRegs r = Load(w);
  int32_t i = 0;
  for (; n - i >= 16; i += 16, src += 32, dst += 16) {
    __m256i lo;
    __m256i hi;
    Sixteen(r, src, &lo, &hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return i;
}

// Source words each shown twice (200 %): eight words to sixteen 3-byte pixels a step;
// returns how many words it did. It stops while 10 remain: each step writes 4 bytes
// past its 48.
__attribute__((target("avx2"))) int32_t DoubleAvx2(const uint32_t* words, uint8_t* out,
                                                  int32_t count) {
  const __m256i pack = PackMask();
  const __m256i first = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i second = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  int32_t j = 0;
  for (; count - j >= 10; j += 8, out += 48) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + j));
    const __m256i a = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, first), pack);
    const __m256i b = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, second), pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(a, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_castsi256_si128(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(b, 1));
  }
  return j;
}
#endif

}  // namespace

void ShellZoomBlit(const ScreenBitmap& bitmap, const PixelFormat* format, const ShellView& view,
                   uint8_t* buffer, size_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t z = view.zoom;
  const size_t rowBytes = static_cast<size_t>(x1 - x0) * 3u;
  Converter conv;
  conv.Prepare(format, bitmap.bitsPerPixel);
  const uint32_t bpp = conv.bytes;
  const int32_t n = x1 - x0;
  const bool identity = z == 100;
  // Spreading: each source pixel of the span is converted once into s_row, and the
  // window row picks from there.
  const int32_t c0 = ShellZoomToPanel(x0, view.offsetX, z);
  const bool spread = z > 100 && conv.lut != nullptr;
  int32_t spanCount = 0;
  bool doubled = false;  // every run but the first and the last is 2
  if (!identity) {
    s_columns.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const int32_t col = ShellZoomToPanel(x0 + i, view.offsetX, z);
      s_columns[static_cast<size_t>(i)] =
          spread ? static_cast<uint32_t>(col - c0) : static_cast<uint32_t>(col) * bpp;
    }
    if (z < 100) s_picked.resize(static_cast<size_t>(n));
    if (spread) {
      // How many window pixels each source pixel of the span covers.
      spanCount = ShellZoomToPanel(x1 - 1, view.offsetX, z) - c0 + 1;
      s_row.resize(static_cast<size_t>(spanCount));
      s_runs.assign(static_cast<size_t>(spanCount), 0);
      for (int32_t i = 0; i < n; ++i) ++s_runs[s_columns[static_cast<size_t>(i)]];
      doubled = true;
      for (int32_t j = 1; j + 1 < spanCount && doubled; ++j) doubled = s_runs[static_cast<size_t>(j)] == 2;
    }
  }
#if SHELL_BLIT_AVX2
  Wide16 wide;
  const bool avx2 = s_avx2 && conv.lut != nullptr;
  if (avx2) wide.Prepare(*conv.format);
#endif
  const uint32_t* cols = s_columns.data();
  const uint8_t* prevDst = nullptr;
  int32_t prevRow = -1;
  for (int32_t wy = y0; wy < y1; ++wy) {
    const int32_t row = ShellZoomToPanel(wy, view.offsetY, z);
    uint8_t* dst = buffer + static_cast<size_t>(wy) * stride + static_cast<size_t>(x0) * 3u;
    if (row == prevRow) {
      memcpy(dst, prevDst, rowBytes);  // a zoomed row repeats the one above
      prevDst = dst;
      continue;
    }
    const uint8_t* src = bitmap.pixels + static_cast<size_t>(row) * bitmap.stride;
    uint8_t* out = dst;
    if (identity) {
      src += static_cast<size_t>(x0 + view.offsetX) * bpp;
      if (conv.lut != nullptr) {
        int32_t i = 0;
#if SHELL_BLIT_AVX2
        if (avx2) i = ToRgb24Avx2(wide, src, out, n);
#endif
        for (src += static_cast<size_t>(i) * 2u, out += static_cast<size_t>(i) * 3u; i < n;
             ++i, src += 2, out += 3) {
          Store(out, conv.lut[static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8)]);
        }
      } else {
        for (int32_t i = 0; i < n; ++i, src += bpp, out += 3) Store(out, conv.Rgb(src));
      }
    } else if (spread) {
      const uint8_t* span = src + static_cast<size_t>(c0) * 2u;
      uint32_t* words = s_row.data();
      int32_t k = 0;
#if SHELL_BLIT_AVX2
      if (avx2) k = ToRgbxAvx2(wide, span, words, spanCount);
#endif
      for (; k < spanCount; ++k) {
        words[k] = conv.lut[static_cast<uint32_t>(span[2 * k]) |
                            (static_cast<uint32_t>(span[2 * k + 1]) << 8)];
      }
      // Each source pixel's run: two window pixels to an 8-byte store (6 bytes
      // belong), one to a 4-byte store; the last run byte-exact, as nothing may land
      // right of the rectangle.
      const uint16_t* runs = s_runs.data();
      int32_t j = 0;
#if SHELL_BLIT_AVX2
      if (avx2 && doubled && spanCount > 2) {
        for (uint32_t r = runs[0]; r != 0; --r, out += 3) Store4(out, words[0]);
        const int32_t done = DoubleAvx2(words + 1, out, spanCount - 1);
        j = 1 + done;
        out += static_cast<size_t>(done) * 6u;
      }
#endif
      for (; j + 1 < spanCount; ++j) {
        const uint32_t v = words[j];
        const uint64_t two = uint64_t{v} | (uint64_t{v} << 24);
        uint32_t r = runs[j];
        for (; r >= 2; r -= 2, out += 6) memcpy(out, &two, 8);
        if (r != 0) {
          Store4(out, v);
          out += 3;
        }
      }
      for (uint32_t r = runs[spanCount - 1]; r != 0; --r, out += 3) Store(out, words[spanCount - 1]);
    } else if (conv.lut != nullptr) {
#if SHELL_BLIT_AVX2
      if (avx2) {
        // Zooming out: the picked pixels side by side, then converted as a span.
        uint16_t* picked = s_picked.data();
        for (int32_t i = 0; i < n; ++i) memcpy(&picked[i], src + cols[i], 2);
        const uint8_t* from = reinterpret_cast<const uint8_t*>(picked);
        int32_t i = ToRgb24Avx2(wide, from, out, n);
        for (out += static_cast<size_t>(i) * 3u; i < n; ++i, out += 3) Store(out, conv.lut[picked[i]]);
        prevRow = row;
        prevDst = dst;
        continue;
      }
#endif
      for (int32_t i = 0; i + 1 < n; ++i, out += 3) {
        const uint8_t* p = src + cols[i];
        Store4(out, conv.lut[static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)]);
      }
      const uint8_t* p = src + cols[n - 1];
      Store(out, conv.lut[static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)]);
    } else {
      for (int32_t i = 0; i < n; ++i, out += 3) Store(out, conv.Rgb(src + cols[i]));
    }
    prevRow = row;
    prevDst = dst;
  }
}

void ShellZoomFillBlack(uint8_t* buffer, size_t stride, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    memset(buffer + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3u, 0,
           static_cast<size_t>(x1 - x0) * 3u);
  }
}

void ShellZoomRelease() {
  std::vector<uint32_t>().swap(s_columns);
  std::vector<uint32_t>().swap(s_row);
  std::vector<uint16_t>().swap(s_runs);
  std::vector<uint16_t>().swap(s_picked);
}
