/*
 * Gives animated screens and containers their shared helpers. These find the application as
 * animation host and its popup stack as the chain owner, size copy sources with a margin and read
 * a figure child's pen margin. They also forward pointer-up to a pressed child and remove a
 * container's animations when it is destroyed. Composing a child clears a region of the work
 * surface, gives the work context the container's pixel format and shifts the work canvas origin
 * by half the margin. The animation then adjusts source and target before and after the child is
 * painted or restored from its saved picture, and the region is blended into the container's
 * context within its clip.
 */
#include "engine/objects/animated_compose.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/figure_pen.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_surface.h"

namespace {

// A longer chain is damaged (a cycle): walks stop there.
constexpr int kMaxChainLength = 4096;

// Plain narrowing: values outside int16_t wrap.
int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// The margin cut so that the inner and target sizes of a child of this size stay in
// 16 bits (pen widths come from records).
uint16_t FittingMargin(uint16_t margin, int32_t width, int32_t height) {
  // Example: a 300 by 32760 child leaves room 7, so a pen margin of 10 becomes 7. A child larger
  // than INT16_MAX leaves room 0.
  const int32_t room = std::max<int32_t>(0, INT16_MAX - std::max(width, height));
  return static_cast<uint16_t>(std::min<int32_t>(margin, room));
}

// The region of a composition (columns 0 to cols - 1, rows 0 to rows - 1) within the
// surface's pixels and mark map.
struct WorkRegion {
  int32_t cols = 0;
  int32_t rows = 0;
};

WorkRegion RegionOf(const Surface& s, int32_t width, int32_t height, int32_t margin) {
  WorkRegion r;
  // Example: a 100 by 40 child with margin 6 on a 120 by 44 surface gives 106 columns and 44 rows,
  // the rows cut to the surface.
  r.cols = std::clamp<int32_t>(width + margin, 0, s.width);
  r.rows = std::clamp<int32_t>(height + margin, 0, s.height);
  return r;
}

// Clears the pixels and marks of the region by the surface's own pixel size and row
// lengths.
void ClearRegion(Surface& s, const WorkRegion& r) {
  // Only whole bytes per pixel are handled; a surface below 8 bits per pixel gets no pixel
  // clearing.
  const uint32_t bytes = s.bitsPerPixel / 8u;
  if (s.pixels != nullptr && bytes != 0) {
    // Row clearing stops at the stride, so a region wider than a row never runs into the next row.
    const size_t rowBytes =
        std::min<size_t>(static_cast<size_t>(r.cols) * bytes, s.rowStride);
    for (int32_t row = 0; row < r.rows; ++row) {
      std::memset(s.pixels + static_cast<size_t>(row) * s.rowStride, 0, rowBytes);
    }
  }
  if (s.markMap != nullptr) {
    // One mark byte per column, cut to the mark row length.
    const size_t markBytes = std::min<size_t>(static_cast<size_t>(r.cols), s.markRowLength);
    for (int32_t row = 0; row < r.rows; ++row) {
      std::memset(s.markMap + static_cast<size_t>(row) * s.markRowLength, 0, markBytes);
    }
  }
}

// Takes the glyph bit out of the region's marks.
void ClearGlyphMarks(Surface& s, const WorkRegion& r) {
  if (s.markMap == nullptr) {
    return;
  }
  const size_t cols = std::min<size_t>(static_cast<size_t>(r.cols), s.markRowLength);
  for (int32_t row = 0; row < r.rows; ++row) {
    uint8_t* m = s.markMap + static_cast<size_t>(row) * s.markRowLength;
    for (size_t c = 0; c < cols; ++c) {
      // Every other mark bit is kept.
      m[c] = static_cast<uint8_t>(m[c] & ~MARK_GLYPH);
    }
  }
}

}  // namespace

// Null when there is no application or it is not an AnimationHost.
AnimationHost* AnimationHostOf() { return dynamic_cast<AnimationHost*>(GetApplication()); }

AnimationChainOwner* AnimationWindowChain() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    return nullptr;
  }
  // Null when the popup stack is not an AnimationChainOwner.
  return dynamic_cast<AnimationChainOwner*>(app->GetPopupStack());
}

void CopyAreaSource_SetMargin(CopyAreaSource* source, uint16_t margin) {
  if (source == nullptr) {
    return;
  }
  // The margin is split evenly between the sides. Margin 7 gives half 3, an image offset of 3 and
  // a copy size of the image plus 6; the odd pixel is dropped.
  const auto half = static_cast<uint16_t>(margin / 2u);
  source->imageX = I16(half);
  source->imageY = I16(half);
  source->copyWidth = I16(source->imageWidth + 2 * half);
  source->copyHeight = I16(source->imageHeight + 2 * half);
}

uint16_t AnimatedScreen_GetChildMargin(GuiObject* child) {
  // Only a figure whose pen has a colour answers a margin, and that margin is its pen width.
  if (child == nullptr || !TypeIsFigure(child->GetType())) {
    return 0;
  }
  auto* pen = dynamic_cast<FigurePen*>(child);
  if (pen == nullptr || pen->GetPenColor() == COLOR_NONE) {
    return 0;
  }
  return pen->GetPenWidth();
}

void AnimatedContainer_PointerUp(ContainerBase& container, uint32_t p1, uint32_t point) {
  GuiObject* child = container.pressedChild;
  if (child == nullptr) {
    return;
  }
  // Cleared first, so the container no longer holds the child as pressed, whatever its handlers
  // do.
  container.pressedChild = nullptr;
  Rect active{};
  int32_t left = child->GetX();
  int32_t top = child->GetY();
  // When the child answers 1, its active rectangle replaces its position as the origin of the
  // local point. Example: point 150,80 over an active rect at 100,50 becomes 50,30.
  if (GuiObject_Send(child, MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&active), 0) == 1) {
    left = active.left;
    top = active.top;
  }
  const uint32_t local =
      PackPoint(I16(PackedPointX(point) - left), I16(PackedPointY(point) - top));
  // OnPointerUp runs only when PrePointerUp answers 1.
  if (child->PrePointerUp(p1, local) == 1) {
    child->OnPointerUp(p1, local);
  }
}

void AnimatedContainer_Destroy(ContainerBase& container) {
  GuiObject* owner = container.GetParent();
  AnimationChainOwner* stack = AnimationWindowChain();
  if (stack != nullptr && owner != nullptr) {
    AnimationObject* o = stack->FirstAnimation();
    for (int count = 0; o != nullptr && count < kMaxChainLength; ++count) {
      // The link is read first so the walk can go on after o is removed and released.
      AnimationObject* following = o->GetNext();
      // Every animation whose target is the container's parent is removed and released.
      if (o->target == owner) {
        stack->RemoveAnimation(o);
        AnimationObject_Release(o);
      }
      o = following;
    }
  }
  // Qualified, so the base teardown runs rather than a further override.
  container.ContainerBase::Destroy();
}

void AnimatedContainer_ComposeChild(Canvas* canvas, GuiObject* child, AnimationObject* animation,
                                    const AnimatedComposeSettings& settings) {
  if (canvas == nullptr || child == nullptr) {
    return;
  }
  Surface* surface = settings.work.surface;
  Canvas* work = settings.work.canvas;
  DrawContext* workDc = settings.work.dc;
  const int32_t surfaceW = surface != nullptr ? surface->width : 0;
  const int32_t surfaceH = surface != nullptr ? surface->height : 0;
  const int32_t width = child->GetWidth();
  const int32_t height = child->GetHeight();
  // 1. Painted directly.
  if (animation == nullptr || animation->IsComposing() == 0 || work == nullptr ||
      workDc == nullptr || width > surfaceW || height > surfaceH) {
    child->OnPaint(canvas);
    return;
  }
  DrawContext* dc = canvas->GetDc();
  // The margin is cut so that size plus margin stays in 16 bits. Half of it, rounded down, is the
  // room on each side.
  const uint16_t m = FittingMargin(settings.margin, width, height);
  const auto half = I16(m / 2u);

  // 2. The blocks.
  CopyAreaSource source{};
  source.copyX = 0;
  source.copyY = 0;
  source.imageWidth = I16(width);
  source.imageHeight = I16(height);
  // Example: an 80 by 20 child with margin 6 gets its image at 3,3 inside an 86 by 26 copy.
  CopyAreaSource_SetMargin(&source, m);
  CopyAreaTarget target{};
  target.clip = Rect{};
  target.combineMode = COPY_AREA_BLEND;

  // 3. A clean work region.
  const WorkRegion region = RegionOf(*surface, width, height, m);
  // Only the region composing can reach is cleared: size plus margin, cut to the surface.
  ClearRegion(*surface, region);

  // 4. The work context draws plain marks in the container's pixel format.
  workDc->markOverride = 0;
  workDc->markOverrideValue = 0;
  uint8_t masksValid = 0;
  uint32_t red = 0;
  uint32_t green = 0;
  uint32_t blue = 0;
  DcGetPixelFormat(dc, &masksValid, &red, &green, &blue);
  // The work context draws in the container's pixel masks, so the blend needs no conversion.
  DcSetPixelFormat(workDc, masksValid, red, green, blue);

  // 5. Drawing lands m/2 right and down.
  work->OffsetOrigin(I16(-half), I16(-half));

  // 6.
  bool copy = animation->BeforeCompose(work, &source, &target) != 0;

  // 7. and 8. The cached picture, or the child painted and cached.
  if (animation->ContentChanged() != 0) {
    child->FreeUnder();
  }
  // A null answer means there is no saved picture: the child is painted and the result saved for
  // later frames.
  if (child->RestoreUnder(surface, source) == nullptr) {
    if (settings.clipToChild) {
      // The clip grows by half the margin on every side, keeping the margin room around the child
      // drawable.
      const Rect grown{I16(-half), I16(-half), I16(width - 1 + half), I16(height - 1 + half)};
      work->SetClip(&grown);
    } else {
      work->SetClip(nullptr);
    }
    child->OnPaint(work);
    child->SaveUnder(surface, source);
  }

  // 9. Where it lands.
  const int32_t extend = settings.extendTarget ? m : 0;
  Rect landing{0, 0, I16(width - 1 + extend), I16(height - 1 + extend)};
  // Converted to device pixels. The inclusive corners give the size: 10 to 89 is 80 wide.
  DcRectToDevice(dc, &landing);
  target.x = landing.left;
  target.y = landing.top;
  target.width = I16(landing.right - landing.left + 1);
  target.height = I16(landing.bottom - landing.top + 1);

  // 10.
  if (animation->AfterCompose(work, &source, &target) == 0) {
    // AfterCompose can also cancel the copy; either answer of 0 skips it.
    copy = false;
  }

  // 11.
  work->OffsetOrigin(half, half);
  // A mark override set during composing leaves glyph bits in the region, and those bits are
  // stripped here.
  if (workDc->markOverride != 0) {
    ClearGlyphMarks(*surface, region);
  }

  // 12. The container's clip, within its surface.
  Rect clip = dc->clip;
  if (const Surface* to = dc->targetSurface) {
    // Only the right and bottom edges are cut, to the target surface's last column and row.
    clip.right = I16(std::min<int32_t>(clip.right, to->width - 1));
    clip.bottom = I16(std::min<int32_t>(clip.bottom, to->height - 1));
  }
  target.clip = clip;
  if (copy) {
    // Blends the work region into the container's context, limited to the clip.
    DcCopyArea(workDc, source, dc, target);
  }
}
