#include "host/shell_panel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/log.h"
#include "desktop/desktop.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/shell_frame.h"
#include "host/shell_settings.h"
#include "remote/server/zwrap_interface.h"

namespace {

constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_F12 = 0x7B;
constexpr int32_t BLIT_MARGIN = 5;
constexpr uint32_t WM_USER_BASE = 0x400;
constexpr uint32_t TICK_PERIOD_MS = 10;

ScreenBitmap s_bitmap;
const ScreenBitmap* s_dibBits = nullptr;  // screen 0's frame buffer, for captures
uint16_t s_screenNumber = 0;
std::unique_ptr<uint8_t[]> s_bitmapBytes;
bool s_panelMadeHere = false;  // the last ShellCreatePanelWindow created the window
desktop::TimerId s_tick = 0;

ShellView s_view;
ShellPanelVariant s_variant;
bool s_painting = false;        // inside a paint request: blits show the bitmap
int s_engineTimers = 1;
uint16_t s_leftDown = 0;
uint16_t s_touchActive = 0;

// Column byte offsets (or, zooming in, indexes into s_row) of the current blit.
std::vector<uint32_t> s_columns;
// Zooming in: the source row's span converted once, then spread over the window row.
std::vector<uint32_t> s_row;
std::vector<uint16_t> s_runs;
std::vector<uint16_t> s_picked;  // zooming out: the row's picked source pixels

// 16-bit pixel -> R, G, B in the low three bytes, for the format it was built for.
std::vector<uint32_t> s_lut16;
const PixelFormat* s_lutFormat = nullptr;

int32_t ScreenWidth() { return ShellGetScreenConfig()->width; }
int32_t ScreenHeight() { return ShellGetScreenConfig()->height; }

void ComputeZoomedSize() {
  s_view.zoomedWidth = static_cast<int32_t>(int64_t{ScreenWidth()} * s_view.zoom / 100);
  s_view.zoomedHeight = static_cast<int32_t>(int64_t{ScreenHeight()} * s_view.zoom / 100);
}

int32_t ToPanel(int32_t window, int32_t offset) {
  // Signed division truncates toward zero.
  return static_cast<int32_t>((int64_t{window} + offset) * 100 / s_view.zoom);
}

uint32_t Pack(int32_t x, int32_t y) {
  return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

int16_t Short(int32_t v) {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

int64_t CeilDiv100(int64_t v) { return v >= 0 ? (v + 99) / 100 : -((-v) / 100); }

void PostEngine(uint32_t code, uintptr_t p1, uintptr_t p2) {
  EngineMessage m;
  PortMsgBuild(&m, code, nullptr, p1, p2);
  PortMsgPost(m, 0);
}

void Operation(uint32_t code, uintptr_t p1, uint32_t point) {
  ZWrapInterfaceSetOperationEvent(code, p1, point);
}

void SetBar(desktop::ScrollAxis axis) {
  const bool horizontal = axis == desktop::ScrollAxis::Horizontal;
  desktop::ScrollBarState bar = desktop::PanelGetScrollBar(axis);
  bar.shown = horizontal ? s_view.hBar : s_view.vBar;
  bar.max = (horizontal ? s_view.zoomedWidth : s_view.zoomedHeight) - 1;
  bar.pos = horizontal ? s_view.offsetX : s_view.offsetY;
  desktop::PanelSetScrollBar(axis, bar);
}

// Shows or hides each bar as the zoomed size needs, the vertical one with the client
// area left after the horizontal one.
void ShowBarsForClient() {
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  s_view.hBar = s_view.zoomedWidth > cw;
  SetBar(desktop::ScrollAxis::Horizontal);
  desktop::PanelClientSize(&cw, &ch);
  s_view.vBar = s_view.zoomedHeight > ch;
  SetBar(desktop::ScrollAxis::Vertical);
}

void PaintAll() {
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  ShellPaintWindow(0, 0, cw, ch);
}

void Tick() {
  if (s_engineTimers == 1) PortTimerTick();
}

void StopTick() {
  if (s_tick != 0) {
    desktop::TimerStop(s_tick);
    s_tick = 0;
  }
}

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

void FillBlack(uint8_t* buffer, size_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    memset(buffer + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 3u, 0,
           static_cast<size_t>(x1 - x0) * 3u);
  }
}

}  // namespace

// ---- Bitmap and window --------------------------------------------------------------

int ShellCreateDib() {
  if (s_bitmap.pixels != nullptr) return 1;
  const ScreenConfig* cfg = ShellGetScreenConfig();
  const uint32_t bpp = cfg->format->bitsPerPixel;
  const uint64_t stride = (static_cast<uint64_t>(cfg->width) * (bpp / 8) + 3) & ~uint64_t{3};
  const uint64_t bytes = stride * static_cast<uint64_t>(cfg->height);
  if (cfg->width < 1 || cfg->height < 1 || bytes == 0) {
    LOG_ERROR("SHELL", "ShellCreateDib: screen %dx%d at %u bits per pixel", cfg->width,
              cfg->height, bpp);
    return 0;
  }
  // A bitmap that cannot be had fails the display start-up instead of ending the program.
  s_bitmapBytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
  if (s_bitmapBytes == nullptr) {
    LOG_ERROR("SHELL", "ShellCreateDib: %llu bytes for %dx%d not allocated",
              static_cast<unsigned long long>(bytes), cfg->width, cfg->height);
    return 0;
  }
  s_bitmap.width = cfg->width;
  s_bitmap.height = cfg->height;
  s_bitmap.bitsPerPixel = bpp;
  s_bitmap.stride = static_cast<uint32_t>(stride);
  s_bitmap.pixels = s_bitmapBytes.get();
  ShellSetDibBits();
  return 1;
}

void ShellDestroyDib() {
  StopTick();
  s_dibBits = nullptr;  // released: no frame buffer to hand out
  s_bitmap = ScreenBitmap{};
  s_bitmapBytes.reset();
  std::vector<uint32_t>().swap(s_columns);
  std::vector<uint32_t>().swap(s_row);
  std::vector<uint16_t>().swap(s_runs);
  std::vector<uint16_t>().swap(s_picked);
}

void ShellSetPanelVariant(const ShellPanelVariant& variant) { s_variant = variant; }

void ShellDestroyPanelWindow() {
  StopTick();
  if (ShellGetFrameWindow() != nullptr) {
    // The frame goes with the panel inside it.
    s_panelMadeHere = false;
    ShellDestroyFrameWindow();
    return;
  }
  if (!s_panelMadeHere) return;
  s_panelMadeHere = false;
  desktop::PanelDestroy();
}

const ScreenBitmap* ShellGetScreenBitmap() {
  return s_bitmap.pixels != nullptr ? &s_bitmap : nullptr;
}

int ShellInitScreenSelection() {
  s_dibBits = nullptr;
  s_screenNumber = 0;
  return 1;
}

int ShellSetDibBits() {
  s_dibBits = ShellGetScreenBitmap();
  return 1;
}

const ScreenBitmap* ShellGetDibBits(uint16_t screenNumber) {
  return screenNumber == 0 ? s_dibBits : nullptr;
}

uint16_t ShellGetScreenNumber() { return s_screenNumber; }

int ShellCreatePanelWindow(void* instance) {
  ShellInitPaths(instance);
  ShellReadScreenConfig();
  const ScreenConfig* cfg = ShellGetScreenConfig();

  // The window starts as the zoomed screen ([SCREEN] SCALE) plus its frame, within
  // the desktop.
  int32_t frameW = 0;
  int32_t frameH = 0;
  desktop::PanelFrameSize(cfg->titleBar, &frameW, &frameH);
  int32_t desktopW = 0;
  int32_t desktopH = 0;
  desktop::DesktopSize(&desktopW, &desktopH);
  int32_t windowW = cfg->zoomedWidth + frameW;
  int32_t windowH = cfg->zoomedHeight + frameH;
  if (desktopW > 0 && windowW > desktopW) windowW = desktopW;
  if (desktopH > 0 && windowH > desktopH) windowH = desktopH;

  desktop::PanelOptions options;
  options.width = windowW - frameW > 1 ? windowW - frameW : 1;
  options.height = windowH - frameH > 1 ? windowH - frameH : 1;
  options.title = cfg->title;
  options.titleBar = cfg->titleBar;
  options.minWidth = cfg->width;
  options.minHeight = cfg->height;
  s_panelMadeHere = false;
  if (!desktop::PanelExists()) {
    // With the resource library the panel goes into a frame that carries the menu;
    // the desktop fits it under the menu bar.
    ShellCreateFrameWindow(options.width, options.height, cfg->titleBar);
    if (!desktop::PanelCreate(options)) {
      LOG_ERROR("SHELL", "ShellCreatePanelWindow: panel window %dx%d not created",
                options.width, options.height);
      ShellDestroyFrameWindow();
      return 0;
    }
    s_panelMadeHere = true;
    ShellKeepPanelFocus();
  } else {
    desktop::PanelSetMinimumSize(options.minWidth, options.minHeight);
    if (s_variant.resizeExisting) desktop::PanelSetClientSize(options.width, options.height);
  }
  // Touch registration cannot fail here: touch comes as window events.
  s_view = ShellView{};
  s_view.hBar = false;
  s_view.vBar = false;
  s_leftDown = 0;
  s_touchActive = 0;
  s_painting = false;
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Horizontal, desktop::ScrollBarState{});
  desktop::PanelSetScrollBar(desktop::ScrollAxis::Vertical, desktop::ScrollBarState{});
  desktop::PanelSetInputHandler(s_variant.input != nullptr ? s_variant.input : &ShellPanelWndProc);
  desktop::PanelSetCloseHandler(&ShellClosePanel);
  StopTick();
  if (s_variant.engineTick) s_tick = desktop::TimerStart(TICK_PERIOD_MS, &Tick);

  ShellReadMenuConfig();  // the start zoom
  if (ShellCreateDib() == 0) {
    ShellDestroyPanelWindow();
    return 0;
  }
  PaintAll();
  return 1;
}

void ShellBlitToWindow(int16_t x, int16_t y, int16_t width, int16_t height) {
  if (PortDisplayDrawn() == 0 && !s_painting) return;
  int32_t bw = 0;
  int32_t bh = 0;
  size_t stride = 0;
  uint8_t* buffer = desktop::PanelBuffer(&bw, &bh, &stride);
  if (buffer == nullptr) return;
  const int32_t sw = ScreenWidth();
  const int32_t sh = ScreenHeight();
  int32_t left = x - BLIT_MARGIN;
  int32_t top = y - BLIT_MARGIN;
  int32_t right = x + width + BLIT_MARGIN;    // exclusive
  int32_t bottom = y + height + BLIT_MARGIN;  // exclusive
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > sw) right = sw;
  if (bottom > sh) bottom = sh;
  if (left >= right || top >= bottom) return;

  // The zoomed pixels d whose source d x 100 / zoom lies in [left, right).
  const int32_t z = s_view.zoom;
  int64_t dx0 = CeilDiv100(int64_t{left} * z);
  int64_t dx1 = CeilDiv100(int64_t{right} * z);
  int64_t dy0 = CeilDiv100(int64_t{top} * z);
  int64_t dy1 = CeilDiv100(int64_t{bottom} * z);
  if (dx1 > s_view.zoomedWidth) dx1 = s_view.zoomedWidth;
  if (dy1 > s_view.zoomedHeight) dy1 = s_view.zoomedHeight;
  // In the window.
  const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(dx0 - s_view.offsetX, 0));
  const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(dy0 - s_view.offsetY, 0));
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(dx1 - s_view.offsetX, bw));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(dy1 - s_view.offsetY, bh));
  if (x0 >= x1 || y0 >= y1) return;

  const size_t rowBytes = static_cast<size_t>(x1 - x0) * 3u;
  if (s_bitmap.pixels == nullptr) {
    FillBlack(buffer, stride, x0, y0, x1, y1);  // no bitmap: black
    desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
    return;
  }
  Converter conv;
  conv.Prepare(ShellGetScreenConfig()->format, s_bitmap.bitsPerPixel);
  const uint32_t bpp = conv.bytes;
  const int32_t n = x1 - x0;
  const bool identity = z == 100;
  // Spreading: each source pixel of the span is converted once into s_row, and the
  // window row picks from there.
  const int32_t c0 = ToPanel(x0, s_view.offsetX);
  const bool spread = z > 100 && conv.lut != nullptr;
  int32_t spanCount = 0;
  bool doubled = false;  // every run but the first and the last is 2
  if (!identity) {
    s_columns.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      const int32_t col = ToPanel(x0 + i, s_view.offsetX);
      s_columns[static_cast<size_t>(i)] =
          spread ? static_cast<uint32_t>(col - c0) : static_cast<uint32_t>(col) * bpp;
    }
    if (z < 100) s_picked.resize(static_cast<size_t>(n));
    if (spread) {
      // How many window pixels each source pixel of the span covers.
      spanCount = ToPanel(x1 - 1, s_view.offsetX) - c0 + 1;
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
    const int32_t row = ToPanel(wy, s_view.offsetY);
    uint8_t* dst = buffer + static_cast<size_t>(wy) * stride + static_cast<size_t>(x0) * 3u;
    if (row == prevRow) {
      memcpy(dst, prevDst, rowBytes);  // a zoomed row repeats the one above
      prevDst = dst;
      continue;
    }
    const uint8_t* src = s_bitmap.pixels + static_cast<size_t>(row) * s_bitmap.stride;
    uint8_t* out = dst;
    if (identity) {
      src += static_cast<size_t>(x0 + s_view.offsetX) * bpp;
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
  desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
}

void ShellPumpMessages() {
  desktop::YieldTimeSlice();
  desktop::PumpMessages(desktop::PumpMode::InputOnly);
}

void ShellPaintWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  int32_t bw = 0;
  int32_t bh = 0;
  size_t stride = 0;
  uint8_t* buffer = desktop::PanelBuffer(&bw, &bh, &stride);
  if (buffer == nullptr) return;
  const int32_t x0 = x < 0 ? 0 : x;
  const int32_t y0 = y < 0 ? 0 : y;
  const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, bw));
  const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, bh));
  if (x0 >= x1 || y0 >= y1) return;
  FillBlack(buffer, stride, x0, y0, x1, y1);  // the background outside the panel
  ShellRect r{x0, y0, x1, y1};
  ShellWindowToPanelRect(&r);
  // The blit shows the bitmap for the paint's duration even before the first drawing.
  s_painting = true;
  ShellBlitToWindow(Short(r.left), Short(r.top), Short(r.right - r.left + 1),
                    Short(r.bottom - r.top + 1));
  s_painting = false;
  desktop::PanelInvalidate(x0, y0, x1 - x0, y1 - y0);
}

// ---- Zoom, scrolling, coordinates -----------------------------------------------

void ShellApplyZoom(int32_t zoom) {
  if (zoom < SHELL_ZOOM_MIN || zoom > SHELL_ZOOM_MAX) {
    LOG_ERROR("SHELL", "ShellApplyZoom: zoom %d outside %d..%d, limited", zoom, SHELL_ZOOM_MIN,
              SHELL_ZOOM_MAX);
    zoom = zoom < SHELL_ZOOM_MIN ? SHELL_ZOOM_MIN : SHELL_ZOOM_MAX;
  }
  s_view.zoom = zoom;
  ComputeZoomedSize();
  ShowBarsForClient();
  int32_t cw = 0;
  int32_t ch = 0;
  desktop::PanelClientSize(&cw, &ch);
  ShellSetScrollRange(cw, ch);
}

int32_t ShellGetZoom() { return s_view.zoom; }

ShellView ShellGetView() { return s_view; }

void ShellSetScrollRange(int32_t clientWidth, int32_t clientHeight) {
  struct Axis {
    bool shown;
    int32_t zoomed;
    int32_t page;
    int32_t* offset;
    desktop::ScrollAxis axis;
  } axes[] = {
      {s_view.hBar, s_view.zoomedWidth, clientWidth, &s_view.offsetX,
       desktop::ScrollAxis::Horizontal},
      {s_view.vBar, s_view.zoomedHeight, clientHeight, &s_view.offsetY,
       desktop::ScrollAxis::Vertical},
  };
  for (Axis& a : axes) {
    if (!a.shown) continue;
    int32_t pos = *a.offset;
    if (pos > a.zoomed - a.page) pos = a.zoomed - a.page;
    if (pos < 0) pos = 0;
    *a.offset = pos;
    desktop::ScrollBarState bar;
    bar.shown = true;
    bar.max = a.zoomed - 1;
    bar.page = a.page;
    bar.pos = pos;
    desktop::PanelSetScrollBar(a.axis, bar);
  }
  PaintAll();
}

void ShellOnScroll(desktop::ScrollAxis axis, uint32_t request) {
  const bool horizontal = axis == desktop::ScrollAxis::Horizontal;
  desktop::ScrollBarState bar = desktop::PanelGetScrollBar(axis);
  const int32_t end = bar.max + 1 - bar.page;  // zoomed size - page
  int32_t pos = bar.pos;
  switch (request & 0xFFFFu) {
    case desktop::SCROLL_LINE_UP:
      if (pos > 0) --pos;
      break;
    case desktop::SCROLL_LINE_DOWN:
      if (pos + 1 <= end) ++pos;
      break;
    case desktop::SCROLL_PAGE_UP:
      pos -= bar.page;
      if (pos < 0) pos = 0;
      break;
    case desktop::SCROLL_PAGE_DOWN:
      pos += bar.page;
      if (pos > end) pos = end;
      break;
    case desktop::SCROLL_THUMB_TRACK:
      pos = static_cast<int32_t>(request >> 16);
      break;
    default:
      break;  // thumb position and the rest: unchanged
  }
  (horizontal ? s_view.offsetX : s_view.offsetY) = pos;
  bar.pos = pos;
  desktop::PanelSetScrollBar(axis, bar);
  PaintAll();
}

void ShellOnPanelResize(int32_t clientWidth, int32_t clientHeight) {
  if (clientWidth <= 0 && clientHeight <= 0) {
    s_view.hBar = false;
    s_view.vBar = false;
    SetBar(desktop::ScrollAxis::Horizontal);
    SetBar(desktop::ScrollAxis::Vertical);
  } else {
    s_view.hBar = s_view.zoomedWidth > clientWidth;
    SetBar(desktop::ScrollAxis::Horizontal);
    s_view.vBar = s_view.zoomedHeight > clientHeight;
    SetBar(desktop::ScrollAxis::Vertical);
  }
  ShellSetScrollRange(clientWidth, clientHeight);
}

uint32_t ShellWindowToPanelXY(int32_t x, int32_t y) {
  return Pack(ToPanel(x, s_view.offsetX), ToPanel(y, s_view.offsetY));
}

uint32_t ShellWindowToPanelPoint(uint32_t packed) {
  return ShellWindowToPanelXY(static_cast<int16_t>(packed & 0xFFFFu),
                              static_cast<int16_t>(packed >> 16));
}

void ShellWindowToPanelRect(ShellRect* rect) {
  if (rect == nullptr) return;
  rect->left = ToPanel(rect->left, s_view.offsetX);
  rect->right = ToPanel(rect->right, s_view.offsetX);
  rect->top = ToPanel(rect->top, s_view.offsetY);
  rect->bottom = ToPanel(rect->bottom, s_view.offsetY);
}

// ---- Input and timers -------------------------------------------------------------

void ShellClosePanel() {
  PostEngine(MSG_QUIT, 0, 0);
  desktop::RequestQuit();
}

void ShellPanelWndProc(const desktop::InputEvent& e) {
  using desktop::InputKind;
  switch (e.kind) {
    case InputKind::PointerMove:
      if (s_leftDown == 1 && s_touchActive != 1) {
        Operation(MSG_POINTER_MOVE, e.buttons & 3u, ShellWindowToPanelXY(e.x, e.y));
      }
      break;
    case InputKind::PointerDown:
      if (s_touchActive != 1) {
        Operation(MSG_POINTER_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
        s_leftDown = 1;  // the window keeps the pointer until the button comes up
      }
      break;
    case InputKind::PointerUp:
      if (s_touchActive != 1) {
        Operation(MSG_POINTER_UP, 0, ShellWindowToPanelXY(e.x, e.y));
        s_leftDown = 0;
      }
      s_touchActive = 0;
      break;
    case InputKind::RightDown:
      if (s_touchActive != 1) Operation(MSG_POINTER_RIGHT_DOWN, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::RightUp:
      if (s_touchActive != 1) Operation(MSG_POINTER_RIGHT_UP, 0, ShellWindowToPanelXY(e.x, e.y));
      break;
    case InputKind::Touch: {
      const uint32_t point = ShellWindowToPanelXY(e.x, e.y);
      switch (e.touchFlags) {  // whole values: down, move, up of the primary point
        case 0x1A:
          s_touchActive = 1;
          Operation(MSG_POINTER_DOWN, 0, point);
          break;
        case 0x19:
          Operation(MSG_POINTER_MOVE, 1, point);
          break;
        case 0x14:
          Operation(MSG_POINTER_UP, 0, point);
          break;
        default:
          break;
      }
      break;
    }
    case InputKind::KeyDown:
      if (e.key == VK_ESCAPE || e.key == VK_F12) {
        // A quit the user may not have meant: the log says which key it was.
        LOG_INFO("SHELL", "%s pressed: the window closes and the program ends",
                 e.key == VK_ESCAPE ? "Escape" : "F12");
        // Closing is window work: it waits for the main loop's own pump.
        desktop::PostWindowMessage(desktop::MessageKind::Other, &ShellClosePanel);
        break;
      }
      PostEngine(MSG_KEY_DOWN, e.key, 0);
      break;
    case InputKind::KeyUp:
      if (e.key == VK_ESCAPE || e.key == VK_F12) break;
      PostEngine(MSG_KEY_UP, e.key, 0);
      break;
    case InputKind::Char:
      // UTF-16 units as they come: no double-byte lead-byte merging, which would
      // swallow characters such as U+00E9.
      if (e.ch < 32 || e.ch == 127) break;
      PostEngine(MSG_CHAR, e.ch, e.keyData);
      break;
    case InputKind::Scroll:
      ShellOnScroll(e.axis, e.request);
      break;
    case InputKind::Resize:
      ShellOnPanelResize(e.width, e.height);
      break;
    case InputKind::Paint:
      ShellPaintWindow(e.x, e.y, e.width, e.height);
      break;
  }
}

int ShellPostUserMessage(uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (message < WM_USER_BASE) {
    LOG_ERROR("SHELL", "ShellPostUserMessage: message 0x%x below WM_USER", message);
    return 0;
  }
  const uint32_t code = message - WM_USER_BASE;
  // These engine messages read p1 as an address in this process: a number from
  // another program would be followed as a pointer.
  const bool address = code == 0x1002 || code == 0x1103 || (code >= 0x1300 && code <= 0x1302) ||
                       (code >= 0x1900 && code <= 0x1902) || (code == MSG_SWITCH_SERVER && p1 != 0);
  if (address) {
    LOG_ERROR("SHELL", "ShellPostUserMessage: engine message 0x%x with p1=0x%llx refused: its p1 "
              "is an address", code, static_cast<unsigned long long>(p1));
    return 0;
  }
  PostEngine(code, p1, p2);
  return 1;
}

void ShellSetEngineTimersEnabled(int enabled) { s_engineTimers = enabled; }

int ShellGetEngineTimersEnabled() { return s_engineTimers; }

namespace {

void BlitHook(int16_t x, int16_t y, int16_t w, int16_t h) { ShellBlitToWindow(x, y, w, h); }

const PortShellHooks s_hooks = [] {
  PortShellHooks h;
  h.createPanelWindow = &ShellCreatePanelWindow;
  h.destroyDib = &ShellDestroyDib;
  h.destroyPanelWindow = &ShellDestroyPanelWindow;
  h.blitToWindow = &BlitHook;
  h.pumpMessages = &ShellPumpMessages;
  h.screenConfig = &ShellGetScreenConfig;
  h.screenBitmap = &ShellGetScreenBitmap;
  return h;
}();

}  // namespace

void ShellRegisterPortHooks() {
  PortSetShellHooks(&s_hooks);
  // The port's text transform shapes right-to-left text through the graphics library.
  GfxRegisterPortHooks();
}
