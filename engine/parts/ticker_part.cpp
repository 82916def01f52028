/*
 * Holds the ticker's record handling, copying, scroll tests and drawing. The text lives in a
 * zeroed buffer of capacity + 1 units in the part's pool, which SetAttributes allocates.
 * SetString, SetText and SetStringId write into that buffer, cut at the capacity, and each change
 * sets rebuildPending through MarkRelayout in modes 2 and 3. DrawContents builds the glyph strip
 * when none is built or a rebuild is owed, then DrawText draws through it or plainly.
 * IsCaptionScrollEnd sets restartPending so the next drawing restarts the strip, and CopyTo and
 * Assign give every part its own buffer and strip.
 */
#include "engine/parts/ticker_part.h"

#include <cstring>
#include <limits>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"

namespace {

// Units of a text up to its terminator, at most limit; 0 for null.
uint32_t UnitsUpTo(const char16_t* s, uint32_t limit) {
  uint32_t n = 0;
  if (s != nullptr) {
    // The limit bounds the scan: "hello" with limit 4 counts 4, so a text is measured as it would
    // be stored.
    while (n < limit && s[n] != 0) {
      ++n;
    }
  }
  return n;
}

// A zeroed buffer of capacity + 1 units; the size is worked out in 64 bits so that a
// capacity near 2^32 is refused rather than wrapped into a small block.
char16_t* NewTextBuffer(uint32_t capacity, uint8_t poolId, uint8_t subPool,
                        const char* operation, uint16_t id) {
  // Capacity 10 asks for 22 bytes. Capacity 0x7FFFFFFF already needs 2^32 bytes, which exceeds 32
  // bits, so it is refused.
  const uint64_t bytes = (uint64_t{capacity} + 1) * sizeof(char16_t);
  void* block = bytes <= std::numeric_limits<uint32_t>::max()
                    ? PortPoolAlloc(poolId, subPool, static_cast<uint32_t>(bytes))
                    : nullptr;
  if (block == nullptr) {
    LOG_ERROR("ENGINE", "%s: no room for a capacity of %u units in pool %u/%u (id=%u)",
              operation, capacity, poolId, subPool, id);
    return nullptr;
  }
  // Zeroing makes the stored text empty and keeps a terminator at index capacity whatever is later
  // copied in.
  std::memset(block, 0, static_cast<size_t>(bytes));
  return static_cast<char16_t*>(block);
}

void FreeTextBuffer(TickerPart& part) {
  if (part.text != nullptr) {
    uint8_t poolId = 0;
    uint8_t subPool = 0;
    // The block goes back to the pool the part reports. Nulling text makes a second call, such as
    // Destroy after a failed SetAttributes, do nothing.
    part.GetPool(&poolId, &subPool);
    PortPoolFree(poolId, subPool, part.text);
    part.text = nullptr;
  }
}

// The context the scroll tests measure in: the application canvas's.
DrawContext* MeasuringContext(const char* operation, uint16_t id) {
  DrawContext* dc = Caption_ApplicationContext();
  // Callers treat a null context as nothing to measure.
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "%s: no application canvas to measure in (id=%u)", operation, id);
  }
  return dc;
}

}  // namespace

GuiObject* TickerPart_Create() { return PartCreate<TickerPart>("TickerPart_Create"); }

void TickerPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  // A record of another class is only freed; a ticker record also gives back CopyTo's text and its
  // strip buffers.
  if (auto* part = dynamic_cast<TickerPart*>(record)) {
    FreeTextBuffer(*part);
    TextStripFree(&part->strip);
  }
  GuiObject_Free(record);
}

// ---- life and records -----------------------------------------------------------

void TickerPart::Destroy() {
  // The strip goes first because its resume position points into the text buffer freed next.
  ResetStrip();
  FreeTextBuffer(*this);
  PartBase::Destroy();
}

uint32_t TickerPart::SetAttributes(const ObjectRecordHeader* record) {
  // A refusal by the base returns before anything of the part is freed.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const TickerPartRecord*>(record);
  // A record applied again: the strip points into the old buffer.
  ResetStrip();
  FreeTextBuffer(*this);
  displayMode = own->displayMode;
  capacity = own->capacity;
  stringId = own->stringId;
  textColor = own->textColor;
  fontId = own->fontId;
  // On failure the fields above are already taken but text stays null, so the setters answer 0 and
  // nothing is drawn.
  text = NewTextBuffer(capacity, pool, subPool, "TickerPart::SetAttributes", id);
  if (text == nullptr) {
    return 0;
  }
  // With id 0 the zeroed buffer stays empty.
  if (stringId != 0) {
    SetString(StringDataGet(stringId), stringId);
  }
  restartPending = 0;
  // SetString marked a rebuild, but the strip is reset just below, and stripBuilt 0 already forces
  // a build at the next drawing.
  rebuildPending = 0;
  // The record's mode picks strip use: plain 0, modes 2 and 3 use 1.
  stripUse = displayMode == TICKER_DISPLAY_PLAIN ? 0 : 1;
  ResetStrip();
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

void TickerPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<TickerPartRecord*>(out);
  own->displayMode = displayMode;
  own->capacity = capacity;
  own->stringId = stringId;
  own->textColor = textColor;
  own->fontId = fontId;
}

uint32_t TickerPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<TickerPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TickerPart::CopyTo: target is not a ticker (id=%u)", id);
    return 0;
  }
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  // A copy onto itself stops after the base copy; resetting the strip and freeing the text below
  // would otherwise destroy its own data.
  if (other == this) {
    return 1;
  }
  other->displayMode = displayMode;
  other->capacity = capacity;
  other->textColor = textColor;
  other->stringId = stringId;
  other->fontId = fontId;
  other->stripUse = stripUse;
  other->restartPending = restartPending;
  other->rebuildPending = rebuildPending;
  // Never the strip's buffers: each ticker frees its own.
  other->ResetStrip();
  FreeTextBuffer(*other);
  // A source without a buffer leaves the target without one.
  if (text == nullptr) {
    return 1;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  other->GetPool(&poolId, &subPoolId);
  // A copy that cannot be had leaves the other without text: it shows nothing.
  other->text = NewTextBuffer(capacity, poolId, subPoolId, "TickerPart::CopyTo", id);
  if (other->text != nullptr) {
    std::memcpy(other->text, text, TextLength() * sizeof(char16_t));
  }
  return 1;
}

uint32_t TickerPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<TickerPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TickerPart::Assign: source is not a ticker (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  if (other == this) {
    return 1;
  }
  // Worked out before the fields are overwritten; afterwards both sides would compare equal.
  const bool relayout = displayMode != other->displayMode || fontId != other->fontId;
  // A rebuild this part still owes its own strip is not cancelled by the copy's mark.
  const uint16_t owedRebuild = rebuildPending;
  displayMode = other->displayMode;
  textColor = other->textColor;
  stringId = other->stringId;
  fontId = other->fontId;
  stripUse = other->stripUse;
  restartPending = other->restartPending;
  rebuildPending = static_cast<uint16_t>(other->rebuildPending | owedRebuild);
  const uint32_t otherLength = UnitsUpTo(other->text, other->capacity);
  // A different capacity forces a new buffer even for equal text, so that capacity + 1 units stay
  // held.
  const bool sameText = text != nullptr && other->text != nullptr &&
                        capacity == other->capacity && TextLength() == otherLength &&
                        std::memcmp(text, other->text, otherLength * sizeof(char16_t)) == 0;
  if (!sameText) {
    // The new block is taken before the old one is freed. A failed allocation still frees the old
    // buffer and leaves text null.
    char16_t* fresh =
        NewTextBuffer(other->capacity, pool, subPool, "TickerPart::Assign", id);
    // A source without text gives otherLength 0, so the fresh buffer stays empty.
    if (fresh != nullptr && otherLength > 0) {
      std::memcpy(fresh, other->text, otherLength * sizeof(char16_t));
    }
    // The strip's resume position points into the old buffer.
    ResetStrip();
    FreeTextBuffer(*this);
    text = fresh;
  }
  capacity = other->capacity;
  // The kept strip takes the new mode as its kind.
  strip.kind = static_cast<int16_t>(displayMode);
  if (displayMode == TICKER_DISPLAY_PLAIN || stripUse == 0) {
    ResetStrip();  // nothing will draw through it
  }
  if (relayout || !sameText) {
    // MarkRelayout has no effect in plain mode.
    MarkRelayout();
  }
  return 1;
}

// ---- the scroll tests --------------------------------------------------------------

uint16_t TickerPart::CaptionNeedsScroll() {
  DrawContext* dc = MeasuringContext("TickerPart::CaptionNeedsScroll", id);
  if (dc == nullptr) {
    return 0;
  }
  Rect r{};
  GetClientRect(&r);
  PartFontScope font(dc, fontId);
  const uint32_t extent = TextExtent(dc, text != nullptr ? text : u"");
  // The extent packs the width in its low 16 bits and the height in its high 16 bits.
  const int32_t textWidth = static_cast<int32_t>(extent & 0xffffu);
  const int32_t textHeight = static_cast<int32_t>(extent >> 16);
  // The rectangle is inclusive: left 0, right 99 gives 100, so a text 120 wide needs scrolling.
  const int32_t boxWidth = int32_t{r.right} - r.left + 1;
  const int32_t boxHeight = int32_t{r.bottom} - r.top + 1;
  return textWidth > boxWidth || textHeight > boxHeight ? 1 : 0;
}

uint16_t TickerPart::IsCaptionScrollEnd() {
  DrawContext* dc = MeasuringContext("TickerPart::IsCaptionScrollEnd", id);
  bool end = true;  // nothing to measure with: end the pass rather than scroll for ever
  if (dc != nullptr) {
    // 64 bits keep box width + text width from overflowing.
    const int64_t w = Caption_ScaledTextWidth(dc, fontId, text != nullptr ? text : u"");
    Rect r{};
    GetClientRect(&r);
    const int64_t boxWidth = int64_t{r.right} - r.left + 1;
    const int64_t offset = GetScrollOffset();
    // Box 100, text 250: in direction 1 the pass ends once the offset passes 350; in any other
    // direction, once it passes 250.
    end = GetScrollDirection() == 1 ? boxWidth + w < offset : w < offset;
  }
  if (!end) {
    return 0;
  }
  // The frame after the end of a pass already shows the text at its start.
  restartPending = 1;
  SetScrollOffset(0);
  return 1;
}

// ---- drawing --------------------------------------------------------------------

void TickerPart::DrawText(DrawContext* dc, const Rect& box, const TextLayout& layout) {
  // When the text is not scrolling, mode 0 and position 0 are passed.
  const bool scrolling = Caption_IsScrolling(*this);
  const uint16_t mode = scrolling ? GetScrollDirection() : 0;
  const int32_t position = scrolling ? GetScrollOffset() : 0;
  // The strip is used only while strip use is on and the last build succeeded; otherwise every
  // glyph is drawn.
  if (stripUse == 1 && stripBuilt == 1) {
    TextStripDraw(dc, &box, &layout, text, mode, position, &strip);
  } else {
    DrawTextScroll(dc, &box, &layout, text, mode, position);
  }
}

void TickerPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "TickerPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect r{};
  GetClientRect(&r);
  Rect clip{};
  DcGetClip(dc, &clip);
  Rect met{};
  // A part wholly outside the clip draws nothing, the blink overlay included.
  if (RectIntersect(&r, &clip, &met) == 0) {
    return;
  }
  TextLayout layout{};
  layout.textColor = textColor;
  const bool hasText = text != nullptr && text[0] != 0;
  if (hasText && !Caption_IsHidden(*this)) {
    PartFontScope font(dc, fontId);
    DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
    const int16_t w = GetWidth();
    // Built only while strip use is 1: a failed build is told and logged once, not on
    // every frame.
    if (displayMode != TICKER_DISPLAY_PLAIN && stripUse == 1 &&
        (stripBuilt == 0 || rebuildPending == 1)) {
      // The pending mark is cleared whether the build succeeds or fails.
      stripBuilt = TextStripBuild(dc, text, w, &strip, 1) == 1 ? 1 : 0;
      rebuildPending = 0;
      if (stripBuilt == 0) {
        LOG_ERROR("ENGINE", "TickerPart::DrawContents: no strip of kind %d, drawn plainly "
                  "(id=%u)", strip.kind, id);
        // Strip use 0 stops further builds; SetDisplayMode to mode 2 or 3 turns it on again.
        stripUse = 0;
        NotifyParent(NOTIFY_TICKER_STRIP_FAILED, 0, 0);
      }
    }
    if (restartPending == 1) {
      if (stripUse == 1 && stripBuilt == 1) {
        // The build with 0 is the restart after a scroll pass; its result is not checked.
        TextStripBuild(dc, text, w, &strip, 0);
      }
      restartPending = 0;
    }
    DrawText(dc, r, layout);
  }
  // The overlay is drawn only in blink phase 1 of a blinking part.
  if (IsBlinking() != 1 || GetBlinkPhase() != 1) {
    return;
  }
  switch (GetBlinkStyle()) {
    case 1:
      // Inverts the text's own pixels in the blink colour: drawn where the text stands.
      if (hasText) {
        PartFontScope font(dc, fontId);
        DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
        TextLayout blinking = layout;
        blinking.textColor = PartBlink_GetColor(&blink);
        DcSetRasterOp(dc, ROP_XOR);
        DrawText(dc, r, blinking);
        DcSetRasterOp(dc, ROP_COPY);
      }
      break;
    case 2: {
      // Style 2 covers the whole client rectangle.
      Caption box;
      box.layout = &layout;
      box.box = r;
      Caption_DrawBlinkOverlay(*this, dc, box, CaptionOverlayShape::kRect);
      break;
    }
    default:
      break;
  }
}

// ---- the ticker's own operations ---------------------------------------------------

uint32_t TickerPart::SetText(const char16_t* newText) {
  // A null buffer means no record was applied or its allocation failed.
  if (newText == nullptr || text == nullptr) {
    LOG_ERROR("ENGINE", "TickerPart::SetText: %s (id=%u)",
              newText == nullptr ? "no text" : "no buffer", id);
    return 0;
  }
  // Compared as it would be stored, cut at the capacity.
  const uint32_t newLength = UnitsUpTo(newText, capacity);
  if (newLength == TextLength() &&
      std::memcmp(newText, text, newLength * sizeof(char16_t)) == 0) {
    return 1;
  }
  // A run-time text carries id 0.
  SetString(newText, 0);
  MarkRelayout();
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint32_t TickerPart::GetText(char16_t* buffer, int32_t size) {
  if (buffer == nullptr || size < 1 || text == nullptr) {
    return 0;
  }
  const uint32_t length = TextLength();
  // Compared in 64 bits so length + 1 cannot wrap. Size 3 with "hello" copies "hel" with no
  // terminator.
  if (static_cast<uint64_t>(size) < uint64_t{length} + 1) {
    std::memcpy(buffer, text, static_cast<size_t>(size) * sizeof(char16_t));
  } else {
    std::memcpy(buffer, text, (size_t{length} + 1) * sizeof(char16_t));
  }
  return 1;
}

uint32_t TickerPart::SetStringId(uint16_t newStringId) {
  if (text == nullptr || newStringId == stringId || newStringId == 0 ||
      newStringId >= StringDataCount()) {
    return 0;
  }
  SetString(StringDataGet(newStringId), newStringId);
  MarkRelayout();
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t TickerPart::GetStringId() { return stringId; }

uint32_t TickerPart::SetColor(uint32_t colour) {
  textColor = colour;
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint32_t TickerPart::GetColor() { return textColor; }

uint32_t TickerPart::SetDisplayMode(uint16_t mode) {
  // The current mode answers 1 before the range check.
  if (mode == displayMode) {
    return 1;
  }
  if (mode < TICKER_DISPLAY_PLAIN || mode > TICKER_DISPLAY_WHOLE_STRIP) {
    LOG_ERROR("ENGINE", "TickerPart::SetDisplayMode: mode %u (id=%u)", mode, id);
    return 0;
  }
  displayMode = mode;
  strip.kind = static_cast<int16_t>(mode);
  if (mode == TICKER_DISPLAY_PLAIN) {
    // Plain mode frees the strip; modes 2 and 3 only mark a rebuild, and the build happens at the
    // next drawing.
    stripUse = 0;
    ResetStrip();
  } else {
    stripUse = 1;
    MarkRelayout();
  }
  Invalidate(nullptr, INVALIDATE_FULL);
  return 1;
}

uint16_t TickerPart::GetDisplayMode() { return displayMode; }

uint16_t TickerPart::GetStripState() { return stripUse; }

uint32_t TickerPart::SetString(const char16_t* newText, uint16_t newStringId) {
  if (text == nullptr) {
    LOG_ERROR("ENGINE", "TickerPart::SetString: no buffer (id=%u)", id);
    return 0;
  }
  // Counted in 32 bits; the text may lie in the part's own buffer.
  const uint32_t n = UnitsUpTo(newText, capacity);
  if (n > 0) {
    // memmove, because the source may overlap the buffer it is copied into.
    std::memmove(text, newText, n * sizeof(char16_t));
  }
  text[n] = 0;
  stringId = newStringId;
  MarkRelayout();
  return 1;
}

uint32_t TickerPart::MarkRelayout() {
  // Plain mode draws without a strip, so nothing is marked.
  if (displayMode != TICKER_DISPLAY_PLAIN) {
    rebuildPending = 1;
  }
  return 1;
}

uint32_t TickerPart::TextLength() const { return UnitsUpTo(text, capacity); }

void TickerPart::ResetStrip() {
  TextStripFree(&strip);
  strip.kind = static_cast<int16_t>(displayMode);
  // stripBuilt 0 makes the next drawing build the strip when strip use is 1 in mode 2 or 3.
  stripBuilt = 0;
}
