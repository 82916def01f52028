/*
 * Keeps drawing contexts: each is constructed in pool memory, bound to a surface, and carries the
 * pen, fill, pattern, colour-format, clip and coordinate state that drawing code reads. DcCreate
 * binds layer 0, and DcSelectSurface rebinds, releasing a replaced off-screen surface and
 * resetting bounds, origin, current point and clip through ResetFromTarget. Colours are kept
 * twice, as given and in native form, so DcSetPixelFormat can reconvert pen and fill from the
 * given values. Logical and device coordinates differ by the origin, or with DC_FLAG_SCALED by
 * scaling between the context's logical rectangle and one file-wide device rectangle that every
 * context shares. Area copies, carets, font closing and draw hooks go to host services and do
 * nothing when the service is absent.
 */
#include "engine/graphics/gfx_dc.h"

#include <cstring>
#include <new>

#include "common/log.h"
#include "engine/port/port_copy_area.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"

// Copied into every new context's dashTable. DcLoadLinePattern numbers these rows from 1, so
// pattern number 3 replaces row 2.
const uint8_t kBuiltinDashTable[DASH_TABLE_ENTRIES][8] = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00},
    {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00},
    {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0},
    {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
    {0xFF, 0xAA, 0xFF, 0x00, 0xFF, 0xAA, 0xFF, 0x00},
    {0xFF, 0xCC, 0xAA, 0x00, 0xAA, 0xCC, 0xFF, 0x00},
};

// Copied into every new context's fillPatterns. DcLoadFillPattern numbers these rows from 0, and
// DcSetFillPattern reduces non-negative numbers modulo FILL_PATTERN_ENTRIES into this range.
const uint8_t kBuiltinFillPatterns[FILL_PATTERN_ENTRIES][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xEE, 0xDD, 0xBB, 0x77, 0xEE, 0xDD, 0xBB, 0x77},
    {0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE},
    {0x38, 0x70, 0xE0, 0xC1, 0x83, 0x07, 0x0E, 0x1C},
    {0x1C, 0x0E, 0x07, 0x83, 0xC1, 0xE0, 0x70, 0x38},  // 5
    {0x11, 0x22, 0x44, 0x88, 0x11, 0x22, 0x44, 0x88},
    {0x88, 0x44, 0x22, 0x11, 0x88, 0x44, 0x22, 0x11},
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},  // 10
    {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00},
    {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},
    {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 15
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55},
    {0x55, 0xFF, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0xFF},
    {0xFF, 0x88, 0x88, 0x88, 0xFF, 0x88, 0x88, 0x88},
    {0xFF, 0xFF, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0},
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},  // 20
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},
    {0xCC, 0x00, 0x33, 0x00, 0xCC, 0x00, 0x33, 0x00},
    {0x11, 0x11, 0x44, 0x44, 0x11, 0x11, 0x44, 0x44},
    {0xAA, 0x00, 0x55, 0x00, 0xAA, 0x00, 0x55, 0x00},
    {0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0xAA, 0x00},  // 25
    {0x88, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00},
    {0x88, 0x00, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00},
    {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x08, 0x14, 0x22, 0x41, 0x80, 0x00, 0x00, 0x00},
    {0xB1, 0x30, 0x03, 0x1B, 0xD8, 0xC0, 0x0C, 0x8D},  // 30
    {0x80, 0x10, 0x02, 0x20, 0x01, 0x08, 0x40, 0x04},
    {0xFF, 0x01, 0x01, 0x01, 0xFF, 0x10, 0x10, 0x10},
    {0x08, 0x1C, 0x22, 0xC1, 0x80, 0x01, 0x02, 0x04},
    {0xC3, 0xC3, 0xC3, 0x3C, 0x3C, 0x3C, 0x3C, 0xC3},
    {0x00, 0x08, 0x14, 0x2A, 0x55, 0x2A, 0x14, 0x08},  // 35
    {0xAA, 0x00, 0x80, 0x00, 0x88, 0x00, 0x80, 0x00},
    {0x80, 0x80, 0x41, 0x3E, 0x08, 0x08, 0x14, 0xE3},
};

namespace {

// Pool and sub-pool used for contexts, palette scratch buffers and the off-screen surfaces that
// DcFreeBitmapSurface returns.
constexpr uint8_t kContextPool = 1;
constexpr uint8_t kContextSubPool = 0;


// Library-wide state: the target rectangle of the scaled mapping and the two blocks
// the animation classes save and restore.
Rect s_deviceRect;
// Only GfxParamsSave and GfxParamsRestore touch these blocks; they hold zeros until the first
// restore.
uint8_t s_paramsA[GFX_PARAMS_A] = {};
uint8_t s_paramsB[GFX_PARAMS_B] = {};

// An empty clip: nothing is drawn until a clip is set again.
constexpr Rect kEmptyClip = {0, 0, -1, -1};

// True, after logging the caller's name, when dc is null, so callers can write if (NullDc(...))
// return.
bool NullDc(const DrawContext* dc, const char* function) {
  if (dc != nullptr) {
    return false;
  }
  LOG_ERROR("GFX", "%s: context=null", function);
  return true;
}

// Inclusive rectangle: a 640x480 surface gives {0, 0, 639, 479}; a null surface gives {0, 0, -1,
// -1}, the same as kEmptyClip.
Rect SurfaceBounds(const Surface* s) {
  const int32_t width = s != nullptr ? s->width : 0;
  const int32_t height = s != nullptr ? s->height : 0;
  return Rect{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
}

// The overlap of a and b when it holds at least one pixel.
bool Overlap(const Rect& a, const Rect& b, Rect* out) {
  Rect r;
  // Both checks are needed: a successful intersection can still be a rectangle without pixels.
  if (RectIntersect(&a, &b, &r) == 0 || RectIsValid(&r) == 0) {
    return false;
  }
  *out = r;
  return true;
}

// A positive shift moves the 8-bit channel left and a negative one right: shift 8 turns 0xFF into
// 0xFF00, shift -3 turns 0x40 into 0x08.
uint32_t Channel(uint32_t value, int8_t shift) {
  return shift >= 0 ? value << shift : value >> (-shift);
}

// Shifts come from the masks passed in, which need not be the context's own masks.
void DeriveShifts(DrawContext* dc, uint32_t red, uint32_t green, uint32_t blue) {
  dc->redShift = DcMaskShift(red);
  dc->greenShift = DcMaskShift(green);
  dc->blueShift = DcMaskShift(blue);
}

// The native value of a colour the context stores: converted in direct-colour mode,
// a palette index as it is.
uint32_t StoredColor(const DrawContext* dc, uint32_t colour) {
  return dc->colorMode == COLOR_MODE_DIRECT ? DcColorToNative(dc, colour) : colour;
}

// Bounds, logical rectangle, library-wide device rectangle, origin and current
// point from the target surface. The clip is kept, cut to the new bounds.
void ResetFromTarget(DrawContext* dc) {
  dc->bounds = SurfaceBounds(dc->targetSurface);
  dc->logical = dc->bounds;
  // The device rectangle is shared, so selecting a surface in one context changes the scaled
  // mapping of every context.
  s_deviceRect = dc->bounds;
  dc->origin = Point{};
  dc->current = Point{};
  Rect kept;
  // An invalid clip such as kEmptyClip stays empty instead of growing back to the full bounds.
  if (RectIsValid(&dc->clip) != 0 && Overlap(dc->clip, dc->bounds, &kept)) {
    dc->clip = kept;
  } else {
    dc->clip = kEmptyClip;
  }
}

// The port's work surfaces belong to the port: never handed to the pool.
bool IsPortWorkSurface(const Surface* s) {
  // A pointer comparison with the two port work surfaces.
  return s == PortSurfaceGet(SURFACE_WORK_A) || s == PortSurfaceGet(SURFACE_WORK_B);
}

}  // namespace

// ---- creation and surfaces ---------------------------------------------------------

DrawContext* DcCreate(uint16_t surfaceId) {
  void* block = PortPoolAlloc(kContextPool, kContextSubPool, sizeof(DrawContext));
  // No context is made when the pool fails; callers get null.
  if (block == nullptr) {
    return nullptr;  // the pool logs when it starts failing
  }
  // Pool memory holds fill bytes: every field gets its value from the constructor.
  auto* dc = new (block) DrawContext();
  dc->surfaceId = surfaceId;
  // Layer 0 whatever the id: callers choose their target with DcSelectSurface.
  Surface* layer0 = PortSurfaceGet(0);
  // A missing layer 0 still yields a context, with bounds {0, 0, -1, -1} and therefore an empty
  // clip.
  if (layer0 == nullptr) {
    LOG_WARNING("GFX", "DcCreate: id %u: layer 0 does not exist; the context has no surface",
                surfaceId);
  }
  dc->selectedSurface = layer0;
  dc->targetSurface = layer0;
  dc->bounds = SurfaceBounds(layer0);
  dc->logical = dc->bounds;
  // Unlike ResetFromTarget, a new context starts with the clip set to the full bounds.
  dc->clip = dc->bounds;
  s_deviceRect = dc->bounds;
  dc->origin = Point{};
  dc->current = Point{};
  dc->penWidth = 1;
  dc->penHeight = 1;
  // masksValid stays 0, so DcColorToNative returns colours unchanged until DcSetPixelFormat
  // supplies masks.
  dc->colorMode = COLOR_MODE_DIRECT;
  // Each context gets its own copies, so loading a pattern never changes the built-in tables.
  std::memcpy(dc->dashTable, kBuiltinDashTable, sizeof(dc->dashTable));
  std::memcpy(dc->fillPatterns, kBuiltinFillPatterns, sizeof(dc->fillPatterns));
  return dc;
}

void DcDestroy(DrawContext* dc) {
  if (dc == nullptr) {
    return;
  }
  PortNop();  // releasing the selected surface holds nothing to give back
  // The destructor pairs with the placement new in DcCreate before the memory returns to the pool.
  dc->~DrawContext();
  PortPoolFree(kContextPool, kContextSubPool, dc);
}

// Returns 1 on success and 0 on failure. A rejected off-screen surface returns before any state
// changes, but a missing layer still runs ResetFromTarget on the unchanged target.
uint16_t DcSelectSurface(DrawContext* dc, int16_t id, Surface* offscreen) {
  if (NullDc(dc, "DcSelectSurface")) {
    return 0;
  }
  Surface* const old = dc->selectedSurface;
  uint16_t result = 1;
  // The cast compares the id's 16-bit pattern with SURFACE_OFFSCREEN_ID.
  if (static_cast<uint16_t>(id) == SURFACE_OFFSCREEN_ID) {
    const uint16_t bits = offscreen != nullptr ? offscreen->bitsPerPixel : 0;
    // Only 8, 16, 24 and 32 bits per pixel are accepted, and the surface must carry the off-screen
    // id itself.
    if (offscreen == nullptr || offscreen->id != SURFACE_OFFSCREEN_ID ||
        (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
      LOG_ERROR("GFX", "DcSelectSurface: unusable off-screen surface %p (id 0x%04x, %u bits)",
                static_cast<void*>(offscreen), offscreen != nullptr ? offscreen->id : 0u, bits);
      return 0;
    }
    dc->selectedSurface = offscreen;
    dc->targetSurface = offscreen;
    // With masksValid other than 1 the shifts from the previous selection stay in place.
    if (offscreen->masksValid == 1) {
      // Shifts for the surface's own format; the context's masks stay as they were.
      DeriveShifts(dc, offscreen->redMask, offscreen->greenMask, offscreen->blueMask);
    }
  } else {
    Surface* s = PortSurfaceGet(static_cast<uint16_t>(id));
    if (s == nullptr) {
      LOG_ERROR("GFX", "DcSelectSurface: no surface with id %d", id);
      result = 0;
    } else {
      dc->selectedSurface = s;
      dc->targetSurface = s;
      // A layer has no format of its own here: its shifts come from the context's masks.
      DeriveShifts(dc, dc->redMask, dc->greenMask, dc->blueMask);
    }
  }
  // The old surface is released only when it was replaced, so reselecting the same off-screen
  // surface keeps it. DcFreeBitmapSurface also skips the port's work surfaces.
  if (old != nullptr && dc->selectedSurface != old) {
    if (old->id == SURFACE_OFFSCREEN_ID) {
      DcFreeBitmapSurface(old);
    } else {
      PortNop();  // a layer holds nothing to release
    }
  }
  // Runs on a failed layer lookup as well, so origin, current point, logical rectangle and the
  // shared device rectangle are still reset.
  ResetFromTarget(dc);
  return result;
}

uint16_t DcGetSurfaceConfig(DrawContext* dc, LayerConfig* out) {
  if (NullDc(dc, "DcGetSurfaceConfig")) {
    return 0;
  }
  if (dc->targetSurface == nullptr || out == nullptr) {
    LOG_ERROR("GFX", "DcGetSurfaceConfig: surface=%p out=%p",
              static_cast<void*>(dc->targetSurface), static_cast<void*>(out));
    return 0;
  }
  *out = dc->targetSurface->config;
  return 1;
}

// The palette is loaded first and a missing palette refuses everything. The surface then stores
// the config as given, while only the local copy passed to SetConfig has word[3] converted to
// native in direct mode. It returns 0 without SetConfig, after the config is stored.
int32_t DcConfigureSurface(DrawContext* dc, const LayerConfig* config) {
  if (NullDc(dc, "DcConfigureSurface")) {
    return 0;
  }
  Surface* s = dc->targetSurface;
  if (s == nullptr || config == nullptr) {
    LOG_ERROR("GFX", "DcConfigureSurface: surface=%p config=%p", static_cast<void*>(s),
              static_cast<const void*>(config));
    return 0;
  }
  if ((LayerConfigFlags(*config) & LAYER_FLAG_PALETTE) != 0) {
    const uint16_t paletteId = LayerConfigPaletteId(*config);
    const PaletteRecord* palette = PaletteDataGet(paletteId);
    if (palette == nullptr) {
      // A palette-indexed layer without its palette would show garbage: refuse the
      // whole configuration.
      LOG_ERROR("GFX", "DcConfigureSurface: surface %u: palette %u does not exist", s->id,
                paletteId);
      return 0;
    }
    // DcSetPalette takes an int16_t count, so larger counts are capped: 40000 entries load as
    // 32767, always starting at index 0.
    const int16_t count =
        static_cast<int16_t>(palette->count > 0x7FFF ? 0x7FFF : palette->count);
    DcSetPalette(dc, 0, count, palette->colours);
  }
  s->config = *config;
  LayerConfig local = *config;
  if (dc->colorMode == COLOR_MODE_DIRECT) {
    local.word[3] = DcColorToNative(dc, local.word[3]);
  }
  if (s->ops.SetConfig == nullptr) {
    return 0;
  }
  return s->ops.SetConfig(dc, s, &local);
}

// A negative count, or a positive count without colours, is logged and refused; a zero count, a
// missing surface or a missing SetPalette does nothing silently.
void DcSetPalette(DrawContext* dc, uint16_t first, int16_t count, const uint32_t* colours) {
  if (NullDc(dc, "DcSetPalette")) {
    return;
  }
  if (count < 0 || (count > 0 && colours == nullptr)) {
    LOG_ERROR("GFX", "DcSetPalette: first %u count %d colours=%p refused", first, count,
              static_cast<const void*>(colours));
    return;
  }
  Surface* s = dc->targetSurface;
  if (s == nullptr || s->ops.SetPalette == nullptr || count == 0) {
    return;
  }
  // Without masks the caller's colours go to the surface unchanged.
  if (dc->masksValid == 0) {
    s->ops.SetPalette(dc, first, count, colours);
    return;
  }
  // The converted copy is freed as soon as SetPalette returns, so the operation must not keep the
  // pointer.
  auto* native = static_cast<uint32_t*>(PortPoolAlloc(
      kContextPool, kContextSubPool, static_cast<uint32_t>(count) * sizeof(uint32_t)));
  if (native == nullptr) {
    return;  // the pool logs when it starts failing
  }
  for (int16_t i = 0; i < count; ++i) {
    native[i] = DcColorToNative(dc, colours[i]);
  }
  s->ops.SetPalette(dc, first, count, native);
  PortPoolFree(kContextPool, kContextSubPool, native);
}

void DcFlushRect(DrawContext* dc, int16_t x, int16_t y, int16_t width, int16_t height) {
  if (NullDc(dc, "DcFlushRect")) {
    return;
  }
  // Width and height are turned into an inclusive logical rectangle: x 10, y 20, width 5, height 3
  // gives {10, 20, 14, 22}. A zero width leaves right below left, so Overlap fails and nothing is
  // flushed.
  Rect r{x, y, static_cast<int16_t>(x + width - 1), static_cast<int16_t>(y + height - 1)};
  DcRectToDevice(dc, &r);
  Rect area;
  Surface* s = dc->targetSurface;
  if (!Overlap(r, dc->bounds, &area) || s == nullptr || s->ops.Flush == nullptr) {
    return;
  }
  // The flush size comes from the rectangle cut to the bounds, not from the requested width and
  // height.
  s->ops.Flush(dc, area.left, area.top, area.right - area.left + 1, area.bottom - area.top + 1);
}

// Both the pixel buffer and the Surface itself go back to pool 1, sub-pool 0, so an off-screen
// surface must have been allocated there.
void DcFreeBitmapSurface(Surface* s) {
  if (s == nullptr || s->id != SURFACE_OFFSCREEN_ID || IsPortWorkSurface(s)) {
    return;
  }
  if (s->pixels != nullptr) {
    PortPoolFree(kContextPool, kContextSubPool, s->pixels);
  }
  PortPoolFree(kContextPool, kContextSubPool, s);
}

void DcCopyArea(DrawContext* source, CopyAreaSource area, DrawContext* destination,
                CopyAreaTarget target) {
  // Only the source is checked; a null destination reaches the service as it is.
  if (source == nullptr) {
    return;
  }
  auto copy = PortServiceAs<SvcCopyAreaFn>(SVC_COPY_AREA);
  if (copy == nullptr) {
    return;
  }
  copy(source, area, destination, target);
}

// ---- pixel format and colours --------------------------------------------------------

void DcSetColorMode(DrawContext* dc, uint8_t mode) {
  // Unlike the other setters, a null context is not logged, and the mode is not checked.
  // StoredColor converts only in COLOR_MODE_DIRECT and stores anything else as given.
  if (dc != nullptr) {
    dc->colorMode = mode;
  }
}

uint8_t DcGetColorMode(const DrawContext* dc) {
  if (NullDc(dc, "DcGetColorMode")) {
    return 0;
  }
  return dc->colorMode;
}

void DcSetPixelFormat(DrawContext* dc, uint8_t masksValid, uint32_t red, uint32_t green,
                      uint32_t blue) {
  if (dc == nullptr) {
    return;
  }
  // masksValid is stored as given; DcColorToNative treats any nonzero value as masks present.
  dc->masksValid = masksValid;
  dc->redMask = red;
  dc->greenMask = green;
  dc->blueMask = blue;
  DeriveShifts(dc, red, green, blue);
  // The stored colours follow the new format.
  DcSetFillFg(dc, dc->fillForegroundGiven);
  DcSetFillBg(dc, dc->fillBackgroundGiven);
  DcSetPenColor(dc, dc->penColorGiven);
}

void DcGetPixelFormat(const DrawContext* dc, uint8_t* masksValid, uint32_t* red,
                      uint32_t* green, uint32_t* blue) {
  if (dc == nullptr) {
    return;
  }
  if (masksValid != nullptr) {
    *masksValid = dc->masksValid;
  }
  if (red != nullptr) {
    *red = dc->redMask;
  }
  if (green != nullptr) {
    *green = dc->greenMask;
  }
  if (blue != nullptr) {
    *blue = dc->blueMask;
  }
}

// Returns the top set bit's position, counted from 1, minus 8, which lines an 8-bit channel's top
// bit up with the mask's. 0x00FF0000 gives 24 - 8 = 16, 0xF800 gives 8 and 0x001F gives -3. A zero
// mask gives 0; otherwise the loop always ends, since the mask has a set bit.
int8_t DcMaskShift(uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  int top = 32;  // position of the top set bit, counted from 1
  while ((mask & 0x80000000u) == 0) {
    mask <<= 1;
    --top;
  }
  return static_cast<int8_t>(top - 8);
}

// Splits 0x00RRGGBB and drops the top byte. With masks 0xF800, 0x07E0 and 0x001F, colour 0xFF8040
// gives 0xF800 | 0x0400 | 0x0008 = 0xFC08. This converts regardless of colorMode; StoredColor
// makes that choice.
uint32_t DcColorToNative(const DrawContext* dc, uint32_t colour) {
  if (NullDc(dc, "DcColorToNative")) {
    return colour;
  }
  // 0xFFFFFFFF stays the marker for "no pen" and "no fill".
  if (dc->masksValid == 0 || colour == COLOR_NONE) {
    return colour;
  }
  const uint32_t red = (colour >> 16) & 0xFFu;
  const uint32_t green = (colour >> 8) & 0xFFu;
  const uint32_t blue = colour & 0xFFu;
  return (Channel(red, dc->redShift) & dc->redMask) |
         (Channel(green, dc->greenShift) & dc->greenMask) |
         (Channel(blue, dc->blueShift) & dc->blueMask);
}

void DcSetPenColor(DrawContext* dc, uint32_t colour) {
  if (NullDc(dc, "DcSetPenColor")) {
    return;
  }
  // The given value is kept so DcSetPixelFormat can reconvert it later.
  dc->penColorGiven = colour;
  dc->penColor = StoredColor(dc, colour);
}

void DcSetFillFg(DrawContext* dc, uint32_t colour) {
  if (NullDc(dc, "DcSetFillFg")) {
    return;
  }
  dc->fillForegroundGiven = colour;
  dc->fillForeground = StoredColor(dc, colour);
}

void DcSetFillBg(DrawContext* dc, uint32_t colour) {
  if (NullDc(dc, "DcSetFillBg")) {
    return;
  }
  dc->fillBackgroundGiven = colour;
  dc->fillBackground = StoredColor(dc, colour);
}

void DcSetFillColors(DrawContext* dc, uint32_t foreground, uint32_t background) {
  DcSetFillFg(dc, foreground);
  DcSetFillBg(dc, background);
}

void DcSetFillPattern(DrawContext* dc, int16_t pattern) {
  if (NullDc(dc, "DcSetFillPattern")) {
    return;
  }
  // Non-negative numbers wrap into the table, so 40 becomes 2; negative numbers are kept
  // unchanged.
  dc->fillPattern = pattern >= 0 ? static_cast<int16_t>(pattern % FILL_PATTERN_ENTRIES) : pattern;
}

void DcSetFill(DrawContext* dc, int16_t pattern, uint32_t foreground, uint32_t background) {
  DcSetFillPattern(dc, pattern);
  DcSetFillColors(dc, foreground, background);
}

void DcSetFillStyle(DrawContext* dc, const FillStyle* style) {
  if (style == nullptr) {
    LOG_ERROR("GFX", "DcSetFillStyle: style=null");
    return;
  }
  DcSetFill(dc, style->pattern, style->foreground, style->background);
}

void DcSetColorLut(DrawContext* dc, const ChangePaletteRecord* lut) {
  if (NullDc(dc, "DcSetColorLut")) {
    return;
  }
  // A null table is ignored rather than clearing; only the pointer is stored, so the record must
  // stay alive while it is set.
  if (lut != nullptr) {
    dc->colorLut = lut;
  }
}

void DcClearColorLut(DrawContext* dc) {
  if (NullDc(dc, "DcClearColorLut")) {
    return;
  }
  dc->colorLut = nullptr;
}

// ---- pen, line and text state ----------------------------------------------------------

void DcSetPenSize(DrawContext* dc, int16_t width, int16_t height) {
  if (NullDc(dc, "DcSetPenSize")) {
    return;
  }
  // Sizes below 1 become 1, so a pen is never narrower than one pixel.
  dc->penWidth = width < 1 ? int16_t{1} : width;
  dc->penHeight = height < 1 ? int16_t{1} : height;
}

void DcSetLineStyle(DrawContext* dc, uint16_t style) {
  if (NullDc(dc, "DcSetLineStyle")) {
    return;
  }
  dc->lineStyle = style;
}

void DcSetRasterOp(DrawContext* dc, uint16_t op) {
  if (NullDc(dc, "DcSetRasterOp")) {
    return;
  }
  dc->rasterOp = op;
}

void DcLoadLinePattern(DrawContext* dc, int16_t number, const uint8_t bytes[8]) {
  if (NullDc(dc, "DcLoadLinePattern")) {
    return;
  }
  // Line patterns are numbered 1..8 and stored at row number - 1, unlike fill patterns, which are
  // numbered from 0.
  if (number < 1 || number > DASH_TABLE_ENTRIES || bytes == nullptr) {
    LOG_WARNING("GFX", "DcLoadLinePattern: number %d (1..%d) bytes=%p ignored", number,
                DASH_TABLE_ENTRIES, static_cast<const void*>(bytes));
    return;
  }
  std::memcpy(dc->dashTable[number - 1], bytes, 8);
}

void DcLoadFillPattern(DrawContext* dc, int16_t number, const uint8_t bytes[8]) {
  if (NullDc(dc, "DcLoadFillPattern")) {
    return;
  }
  if (number < 0 || number >= FILL_PATTERN_ENTRIES || bytes == nullptr) {
    LOG_ERROR("GFX", "DcLoadFillPattern: number %d (0..%d) bytes=%p refused", number,
              FILL_PATTERN_ENTRIES - 1, static_cast<const void*>(bytes));
    return;
  }
  std::memcpy(dc->fillPatterns[number], bytes, 8);
}

void DcSetTextFlags(DrawContext* dc, uint16_t flags) {
  if (NullDc(dc, "DcSetTextFlags")) {
    return;
  }
  dc->textFlags = flags;
}

void DcSetCaretMode(DrawContext* dc, uint8_t mode) {
  if (dc != nullptr) {
    dc->caretMode = mode;
  }
}

uint16_t DcGetLineGap(const DrawContext* dc) {
  if (NullDc(dc, "DcGetLineGap")) {
    return 0;
  }
  return dc->lineGap;
}

void DcSetLineGap(DrawContext* dc, uint16_t gap) {
  if (NullDc(dc, "DcSetLineGap")) {
    return;
  }
  dc->lineGap = gap;
}

void DcMoveTo(DrawContext* dc, int16_t x, int16_t y) {
  if (NullDc(dc, "DcMoveTo")) {
    return;
  }
  dc->current = Point{x, y};
}

// Closes through the host service only; no context's font field is cleared here.
void TextFontClose(FontHandle* font) {
  if (font == nullptr) {
    return;
  }
  auto close = PortServiceAs<SvcFontCloseFn>(SVC_FONT_CLOSE);
  if (close != nullptr) {
    close(font);
  }
}

// ---- coordinates and clipping --------------------------------------------------------

void DcOffsetOrigin(DrawContext* dc, const Point* offset) {
  if (NullDc(dc, "DcOffsetOrigin") || offset == nullptr) {
    return;
  }
  // The casts wrap sums past the int16_t range.
  dc->origin.x = static_cast<int16_t>(dc->origin.x + offset->x);
  dc->origin.y = static_cast<int16_t>(dc->origin.y + offset->y);
}

// r is logical. A null r resets the clip to the full bounds. A rectangle outside the bounds
// returns 0 and leaves the clip unchanged.
uint16_t DcSetClip(DrawContext* dc, const Rect* r) {
  if (NullDc(dc, "DcSetClip")) {
    return 0;
  }
  if (r == nullptr) {
    dc->clip = dc->bounds;
    return 1;
  }
  Rect device = *r;
  DcRectToDevice(dc, &device);
  Rect clip;
  if (!Overlap(device, dc->bounds, &clip)) {
    return 0;  // the clip stays as it was
  }
  dc->clip = clip;
  return 1;
}

void DcGetClip(const DrawContext* dc, Rect* out) {
  if (NullDc(dc, "DcGetClip") || out == nullptr) {
    return;
  }
  *out = dc->clip;
  // The clip is stored in device form, so it is converted back to logical coordinates for the
  // caller.
  DcRectToLogical(dc, out);
}

// The new clip is cut to both the bounds and the current clip, so a push can only shrink it.
// previous gets the old clip in logical form, ready to pass to DcSetClip. On failure it returns 0
// and writes neither the clip nor previous.
uint16_t DcPushClip(DrawContext* dc, const Rect* r, Rect* previous) {
  if (NullDc(dc, "DcPushClip") || r == nullptr) {
    return 0;
  }
  Rect device = *r;
  DcRectToDevice(dc, &device);
  Rect inBounds;
  Rect clip;
  if (!Overlap(device, dc->bounds, &inBounds) || !Overlap(inBounds, dc->clip, &clip)) {
    return 0;
  }
  if (previous != nullptr) {
    DcGetClip(dc, previous);
  }
  dc->clip = clip;
  return 1;
}

void DcPointToDevice(const DrawContext* dc, Point* p) {
  if (NullDc(dc, "DcPointToDevice") || p == nullptr) {
    return;
  }
  // Subtracts the origin only, even with DC_FLAG_SCALED: origin (100, 50) maps logical (120, 60)
  // to device (20, 10).
  PointOffset(p, static_cast<int16_t>(-dc->origin.x), static_cast<int16_t>(-dc->origin.y));
}

void DcPointToLogical(const DrawContext* dc, Point* p) {
  if (NullDc(dc, "DcPointToLogical") || p == nullptr) {
    return;
  }
  PointOffset(p, dc->origin.x, dc->origin.y);
}

void DcPointToLogicalScaled(const DrawContext* dc, Point* p) {
  if (NullDc(dc, "DcPointToLogicalScaled") || p == nullptr) {
    return;
  }
  // Always scales from the shared device rectangle onto the logical one, whatever the context's
  // flags.
  PointScale(p, &s_deviceRect, &dc->logical);
}

void DcRectToDevice(const DrawContext* dc, Rect* r) {
  if (NullDc(dc, "DcRectToDevice") || r == nullptr) {
    return;
  }
  // In scaled mode the origin plays no part.
  if ((dc->flags & DC_FLAG_SCALED) != 0) {
    RectScale(r, &dc->logical, &s_deviceRect);
    return;
  }
  RectOffset(r, static_cast<int16_t>(-dc->origin.x), static_cast<int16_t>(-dc->origin.y));
}

void DcRectToLogical(const DrawContext* dc, Rect* r) {
  if (NullDc(dc, "DcRectToLogical") || r == nullptr) {
    return;
  }
  if ((dc->flags & DC_FLAG_SCALED) != 0) {
    RectScale(r, &s_deviceRect, &dc->logical);
    return;
  }
  RectOffset(r, dc->origin.x, dc->origin.y);
}

void DcPointListScaleToDevice(const DrawContext* dc, PointList* list) {
  if (NullDc(dc, "DcPointListScaleToDevice") || list == nullptr) {
    return;
  }
  PointListScale(list, &dc->logical, &s_deviceRect);
}

void DcPointListScaleToLogical(const DrawContext* dc, PointList* list) {
  if (NullDc(dc, "DcPointListScaleToLogical") || list == nullptr) {
    return;
  }
  PointListScale(list, &s_deviceRect, &dc->logical);
}

void DcPointScaleToDevice(const DrawContext* dc, Point* p) {
  if (NullDc(dc, "DcPointScaleToDevice") || p == nullptr) {
    return;
  }
  PointScale(p, &dc->logical, &s_deviceRect);
}

// A reference to the shared rectangle, so it follows later DcCreate and DcSelectSurface calls.
const Rect& GfxDeviceRect() { return s_deviceRect; }

// ---- host hooks and parameter blocks -------------------------------------------------

int32_t DcDrawCaret(DrawContext* dc, uint16_t kind, uint32_t value, uint16_t x, uint16_t y,
                    uint16_t width, uint16_t height) {
  if (NullDc(dc, "DcDrawCaret")) {
    return 0;
  }
  // Only the position is converted, by the origin offset; width and height reach the service
  // unchanged.
  Point p{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  DcPointToDevice(dc, &p);
  auto caret = PortServiceAs<SvcDrawCaretFn>(SVC_DRAW_CARET);
  if (caret == nullptr) {
    return 0;
  }
  return caret(dc, kind, value, p.x, p.y, width, height);
}

int32_t DcContainerHook() {
  auto hook = PortServiceAs<SvcNoArgsFn>(SVC_CONTAINER_HOOK);
  if (hook == nullptr) {
    // 2 is the answer when no hook is installed.
    return 2;
  }
  return static_cast<int32_t>(hook());
}

// The drawing hooks answer nothing the engine uses: 0 either way.
int32_t DcNotifyDrawBegin() {
  auto hook = PortServiceAs<SvcDrawHookFn>(SVC_DRAW_BEGIN);
  if (hook != nullptr) {
    hook(0);
  }
  return 0;
}

int32_t DcNotifyDrawEnd() {
  auto hook = PortServiceAs<SvcDrawHookFn>(SVC_DRAW_END);
  if (hook != nullptr) {
    hook(0);
  }
  return 0;
}

// A null pointer skips that block; each copy is the fixed block size.
void GfxParamsSave(uint8_t a[GFX_PARAMS_A], uint8_t b[GFX_PARAMS_B]) {
  if (a != nullptr) {
    std::memcpy(a, s_paramsA, sizeof(s_paramsA));
  }
  if (b != nullptr) {
    std::memcpy(b, s_paramsB, sizeof(s_paramsB));
  }
}

void GfxParamsRestore(const uint8_t a[GFX_PARAMS_A], const uint8_t b[GFX_PARAMS_B]) {
  if (a != nullptr) {
    std::memcpy(s_paramsA, a, sizeof(s_paramsA));
  }
  if (b != nullptr) {
    std::memcpy(s_paramsB, b, sizeof(s_paramsB));
  }
}
