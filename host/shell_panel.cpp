#include "host/shell_panel.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "desktop/desktop.h"
#include "desktop/window.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"

namespace {

constexpr uint32_t VK_ESCAPE = 0x1B;
constexpr uint32_t VK_F12 = 0x7B;
constexpr int32_t BLIT_MARGIN = 5;

ScreenBitmap s_bitmap;
std::unique_ptr<uint8_t[]> s_bitmapBytes;
std::vector<uint8_t> s_rgb;  // conversion buffer of the blit
bool s_panelMadeHere = false;  // the last ShellCreatePanelWindow created the window

uintptr_t PackPosition(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(static_cast<uint16_t>(x))) |
         (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

void Post(uint32_t code, uintptr_t p1, uintptr_t p2) {
  EngineMessage m;
  PortMsgBuild(&m, code, nullptr, p1, p2);
  PortMsgPost(m, 0);
}

// The panel window's input as engine messages.
void OnPanelInput(const desktop::InputEvent& e) {
  switch (e.kind) {
    case desktop::InputKind::PointerMove:
      Post(MSG_POINTER_MOVE, e.buttons & 3u, PackPosition(e.x, e.y));
      break;
    case desktop::InputKind::PointerDown:
      Post(MSG_POINTER_DOWN, 0, PackPosition(e.x, e.y));
      break;
    case desktop::InputKind::PointerUp:
      Post(MSG_POINTER_UP, 0, PackPosition(e.x, e.y));
      break;
    case desktop::InputKind::RightDown:
      Post(MSG_POINTER_RIGHT_DOWN, 0, PackPosition(e.x, e.y));
      break;
    case desktop::InputKind::RightUp:
      Post(MSG_POINTER_RIGHT_UP, 0, PackPosition(e.x, e.y));
      break;
    case desktop::InputKind::KeyDown:
    case desktop::InputKind::KeyUp:
      // Esc and F12 belong to the shell's menu frame, not to the engine.
      if (e.key == VK_ESCAPE || e.key == VK_F12) break;
      Post(e.kind == desktop::InputKind::KeyDown ? MSG_KEY_DOWN : MSG_KEY_UP, e.key, 0);
      break;
    case desktop::InputKind::Char:
      Post(MSG_CHAR, e.ch, 0);
      break;
  }
}

}  // namespace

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
  return 1;
}

void ShellDestroyDib() {
  s_bitmap = ScreenBitmap{};
  s_bitmapBytes.reset();
  std::vector<uint8_t>().swap(s_rgb);
}

void ShellDestroyPanelWindow() {
  if (!s_panelMadeHere) return;
  s_panelMadeHere = false;
  desktop::PanelDestroy();
}

const ScreenBitmap* ShellGetScreenBitmap() {
  return s_bitmap.pixels != nullptr ? &s_bitmap : nullptr;
}

int ShellCreatePanelWindow(void* /*instance*/) {
  ShellReadScreenConfig();
  const ScreenConfig* cfg = ShellGetScreenConfig();
  // Zoom and scroll bars come with the panel window's own settings; 100 % until then.
  desktop::PanelOptions options;
  options.width = cfg->width;
  options.height = cfg->height;
  options.title = cfg->title;
  options.titleBar = cfg->titleBar;
  s_panelMadeHere = false;
  if (!desktop::PanelExists()) {
    if (!desktop::PanelCreate(options)) {
      LOG_ERROR("SHELL", "ShellCreatePanelWindow: panel window %dx%d not created", cfg->width,
                cfg->height);
      return 0;
    }
    s_panelMadeHere = true;
  }
  desktop::PanelSetInputHandler(&OnPanelInput);
  if (ShellCreateDib() == 0) {
    ShellDestroyPanelWindow();
    return 0;
  }
  return 1;
}

void ShellBlitToWindow(int16_t x, int16_t y, int16_t width, int16_t height) {
  if (PortDisplayDrawn() == 0 || !desktop::PanelExists()) return;
  const ScreenConfig* cfg = ShellGetScreenConfig();
  int32_t left = x - BLIT_MARGIN;
  int32_t top = y - BLIT_MARGIN;
  int32_t right = x + width + BLIT_MARGIN;    // exclusive
  int32_t bottom = y + height + BLIT_MARGIN;  // exclusive
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > cfg->width) right = cfg->width;
  if (bottom > cfg->height) bottom = cfg->height;
  if (left >= right || top >= bottom) return;
  const int32_t w = right - left;
  const int32_t h = bottom - top;
  const size_t rgbStride = static_cast<size_t>(w) * 3;
  s_rgb.assign(rgbStride * static_cast<size_t>(h), 0);
  // Without a bitmap the rectangle stays black.
  if (s_bitmap.pixels != nullptr && left < s_bitmap.width && top < s_bitmap.height) {
    const PixelFormat* f = cfg->format;
    const ChannelInfo r = PortMaskInfo(f->redMask);
    const ChannelInfo g = PortMaskInfo(f->greenMask);
    const ChannelInfo b = PortMaskInfo(f->blueMask);
    const uint32_t bytesPerPixel = s_bitmap.bitsPerPixel / 8;
    const int32_t rowEnd = bottom < s_bitmap.height ? bottom : s_bitmap.height;
    const int32_t colEnd = right < s_bitmap.width ? right : s_bitmap.width;
    for (int32_t row = top; row < rowEnd; ++row) {
      const uint8_t* src = s_bitmap.pixels + static_cast<size_t>(row) * s_bitmap.stride +
                           static_cast<size_t>(left) * bytesPerPixel;
      uint8_t* dst = s_rgb.data() + static_cast<size_t>(row - top) * rgbStride;
      for (int32_t col = left; col < colEnd; ++col, src += bytesPerPixel, dst += 3) {
        const uint32_t v = PortPixelRead(src, s_bitmap.bitsPerPixel);
        dst[0] = static_cast<uint8_t>(
            PortChannelExpand(v, f->redMask, r.shift, r.lowBit, r.fill));
        dst[1] = static_cast<uint8_t>(
            PortChannelExpand(v, f->greenMask, g.shift, g.lowBit, g.fill));
        dst[2] = static_cast<uint8_t>(
            PortChannelExpand(v, f->blueMask, b.shift, b.lowBit, b.fill));
      }
    }
  }
  desktop::PanelUpdate(left, top, w, h, s_rgb.data(), rgbStride);
}

void ShellPumpMessages() {
  desktop::YieldTimeSlice();
  desktop::PumpMessages(desktop::PumpMode::InputOnly);
}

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
