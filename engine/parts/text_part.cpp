/*
 * Holds and draws a part's text: either a copy in the part's pool, or, while it holds none, the
 * caption string of its string id. Copies are made with room for the part's capacity when the pool
 * allows, and GetTextBuffer hands that block out for direct writing. Each setter that changes a
 * field redraws. Drawing paints the bevel, the background unless the fill is FILL_NONE, and then
 * the text as box, wrapped or scrolling text, cut with dots when truncation applies. A blink
 * overlay follows when the blink phase is on. CopyTo and Assign share one field copy and differ in
 * how much room the copied text gets.
 */
#include "engine/parts/text_part.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/graphics/gfx_text_scroll.h"
#include "engine/graphics/gfx_text_wrap.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_caption.h"
#include "engine/parts/part_create.h"
#include "engine/port/port_pool.h"

namespace {

// Marks no colour. It is the effective background under FILL_NONE, so redraws go full and no
// background rectangle is painted.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr char16_t kDots[] = u"...";

// Length in UTF-16 units up to the terminator, or 0 for null, so that a missing text counts as
// empty.
uint64_t Units(const char16_t* s) { return s != nullptr ? std::u16string_view(s).size() : 0; }

// Does p point into the block of held characters and a terminator at block?
bool Inside(const char16_t* p, const char16_t* block, uint32_t held) {
  if (block == nullptr) {
    return false;
  }
  // std::less_equal gives a total order even for pointers into unrelated blocks. The upper bound
  // includes the terminator: with held 4, block through block + 4 (five units) count as inside.
  const std::less_equal<const char16_t*> notAfter;
  return notAfter(block, p) && notAfter(p, block + held);
}

// Both pointers must be non-null; each caller checks before comparing.
bool SameText(const char16_t* a, const char16_t* b) {
  return std::u16string_view(a) == std::u16string_view(b);
}

// A zeroed block of held characters and a terminator in the pool, the text copied in.
// Null when the pool has no room or the size is past a pool request (held comes from
// capacities up to 0xFFFFFFFF: the size is worked out in 64 bits); logged unless
// operation is null.
char16_t* CopyText(const char16_t* text, uint64_t held, uint8_t poolId, uint8_t subPool,
                   const char* operation, uint16_t id) {
  const uint64_t length = Units(text);
  // The room never drops below the text. With held 0 and text "abc", held becomes 3 and the block
  // is 8 bytes.
  held = std::max(held, length);
  const uint64_t bytes = (held + 1) * sizeof(char16_t);
  // Held 0xFFFFFFFF would need (2^32) * 2 bytes. That is past a 32-bit request, so this answers
  // null before the pool is asked.
  if (bytes > UINT32_MAX) {
    if (operation != nullptr) {
      LOG_ERROR("ENGINE", "%s: a text of %llu characters is too large for a pool (id=%u)",
                operation, static_cast<unsigned long long>(held), id);
    }
    return nullptr;
  }
  auto* copy = static_cast<char16_t*>(PortPoolAlloc(poolId, subPool, static_cast<uint32_t>(bytes)));
  if (copy == nullptr) {
    if (operation != nullptr) {
      LOG_ERROR("ENGINE", "%s: no room for %llu characters in pool %u/%u (id=%u)", operation,
                static_cast<unsigned long long>(held), poolId, subPool, id);
    }
    return nullptr;
  }
  // Zeroing puts the terminator after the text and leaves the unused room empty, so a program
  // writing into the room finds terminated text.
  std::memset(copy, 0, static_cast<size_t>(bytes));
  if (length > 0) {
    std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(char16_t));
  }
  return copy;
}

// The text copied with the room the capacity promises, so that a program may write up to
// the capacity GetTextBuffer reports; when the pool has no block that large, with the
// text's own length, and the capacity then shrinks to what is held. *held: the characters
// held besides the terminator. Null (nothing changed) when not even the text fits.
char16_t* CopyWithRoom(const char16_t* text, uint32_t* capacity, uint8_t poolId, uint8_t subPool,
                       const char* operation, uint16_t id, uint32_t* held) {
  const uint64_t length = Units(text);
  char16_t* copy = nullptr;
  // The larger block is tried only when the capacity exceeds the text. That attempt passes a null
  // operation, so its failure is not logged.
  if (*capacity > length) {
    copy = CopyText(text, *capacity, poolId, subPool, nullptr, id);
    if (copy != nullptr) {
      *held = *capacity;
      return copy;
    }
  }
  // Fallback, for example capacity 100 and text of 5: no 101-unit block gives a 6-unit copy with
  // held 5 and capacity 5. With capacity 3 and text of 5, held is 5 and capacity stays 3.
  copy = CopyText(text, 0, poolId, subPool, operation, id);
  if (copy == nullptr) return nullptr;
  *held = static_cast<uint32_t>(length);
  *capacity = std::min(*capacity, *held);
  return copy;
}

// The part's line gap in the context while the part draws; the context's own after.
class LineGapScope {
 public:
  // The previous gap is read before the part's gap is set. The destructor restores it on every
  // return path of DrawContents.
  LineGapScope(DrawContext* dc, uint16_t gap) : dc_(dc), previous_(DcGetLineGap(dc)) {
    DcSetLineGap(dc, gap);
  }
  ~LineGapScope() { DcSetLineGap(dc_, previous_); }
  LineGapScope(const LineGapScope&) = delete;
  LineGapScope& operator=(const LineGapScope&) = delete;

 private:
  DrawContext* dc_;
  uint16_t previous_;
};

// Box text, wrapped text or scrolling text in the part's font, glyph cells keeping
// their background.
void DrawShownText(TextPart& part, DrawContext* dc, const Rect& box, const TextLayout* layout,
                   const char16_t* text) {
  const PartFontScope font(dc, part.fontId);
  DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
  // Scrolling wins over singleLine: a scrolling single-line caption is drawn by DrawTextScroll.
  if (Caption_IsScrolling(part)) {
    DrawTextScroll(dc, &box, layout, text, part.GetScrollDirection(), part.GetScrollOffset());
  } else if (part.singleLine == 1) {
    DrawTextBox(dc, &box, layout, text);
  } else {
    DrawTextWrap(dc, &box, layout, text);
  }
}

// Copies the fields CopyTo and Assign share; the text, scroll and blink are not among them. The
// capacity travels here, which Assign relies on when it checks the room of a kept text.
void CopyTextFields(const TextPart& from, TextPart& to) {
  to.fontId = from.fontId;
  to.stringId = from.stringId;
  to.textStyle = from.textStyle;
  to.capacity = from.capacity;
  to.lineGap = from.lineGap;
  to.fillPattern = from.fillPattern;
  to.backgroundColor = from.backgroundColor;
  to.borderStyleId = from.borderStyleId;
  to.singleLine = from.singleLine;
  to.truncation = from.truncation;
}

}  // namespace

GuiObject* TextPart_Create() { return PartCreate<TextPart>("TextPart_Create"); }

// A record that is a text part has its text freed in its own pool before the record goes. Any
// other record is freed as it is.
void TextPart_ReleaseRecord(GuiObject* record) {
  if (record == nullptr) {
    return;
  }
  if (auto* part = dynamic_cast<TextPart*>(record)) {
    if (part->text != nullptr) {
      PortPoolFree(part->pool, part->subPool, part->text);
    }
    part->text = nullptr;
    part->textHeld = 0;
  }
  GuiObject_Free(record);
}

// ---- messages ---------------------------------------------------------------------------

int32_t TextPart::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is answered -1 without reaching the base.
  if (code == MSG_NULL) {
    return -1;
  }
  return PartBase::HandleMessage(code, p1, p2);
}

// Every notification gets -1, whatever its code.
int32_t TextPart::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

// ---- life ---------------------------------------------------------------------------------

void TextPart::DropText() {
  // Frees in the part's pool. This is also what frees a buffer given to SetTextBuffer.
  if (text != nullptr) {
    PortPoolFree(pool, subPool, text);
  }
  // Clearing both fields lets ShownText fall back to the string id and makes Inside find nothing.
  text = nullptr;
  textHeld = 0;
}

void TextPart::Destroy() {
  // The text goes back to the pool before the base tears the part down.
  DropText();
  PartBase::Destroy();
}

uint32_t TextPart::SetAttributes(const ObjectRecordHeader* record) {
  // Nothing of the record is taken unless the base accepts it. A text already held stays and keeps
  // being shown over the new string id.
  if (PartBase::SetAttributes(record) == 0) {
    return 0;
  }
  const auto* own = static_cast<const TextPartRecord*>(record);
  stringId = own->stringId;
  fontId = own->fontId;
  textStyle = own->textStyle;
  singleLine = own->singleLine;
  lineGap = own->lineGap;
  fillPattern = own->fillPattern;
  backgroundColor = own->backgroundColor;
  truncation = own->truncation;
  borderStyleId = own->borderStyleId;
  scroll = own->scroll;
  TakeBlinkBlock(own->blink);
  return 1;
}

// Writes back the fields SetAttributes takes, apart from scroll and blink.
void TextPart::GetAttributes(ObjectRecordHeader* out) {
  PartBase::GetAttributes(out);
  if (out == nullptr) {
    return;
  }
  auto* own = static_cast<TextPartRecord*>(out);
  own->stringId = stringId;
  own->fontId = fontId;
  own->textStyle = textStyle;
  own->singleLine = singleLine;
  own->lineGap = lineGap;
  own->fillPattern = fillPattern;
  own->backgroundColor = backgroundColor;
  own->truncation = truncation;
  own->borderStyleId = borderStyleId;
}

uint32_t TextPart::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<TextPart*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TextPart::CopyTo: target is not a text part (id=%u)", id);
    return 0;
  }
  // The target's type is checked before the base copies, so a wrong target is left untouched.
  if (PartBase::CopyTo(target) != 1) {
    return 0;
  }
  CopyTextFields(*this, *other);
  // On self-copy the text is kept, since dropping it first would leave nothing to copy from.
  if (other != this) {
    other->DropText();
    if (text != nullptr) {
      // The record carries the text, not the room behind it.
      other->text = CopyText(text, 0, other->pool, other->subPool, "TextPart::CopyTo", id);
      // The target holds exactly the text's length. If the copy fails, the target shows its string
      // id and CopyTo still answers 1.
      other->textHeld = other->text != nullptr ? static_cast<uint32_t>(Units(text)) : 0;
    }
  }
  return 1;
}

uint32_t TextPart::Assign(GuiObject& source) {
  auto* other = dynamic_cast<TextPart*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "TextPart::Assign: source is not a text part (id=%u)", id);
    return 0;
  }
  if (PartBase::Assign(source) != 1) {
    return 0;
  }
  CopyTextFields(*other, *this);
  if (other == this) {
    return 1;
  }
  // A source showing its string id makes the receiver drop its own text, so it shows the same
  // string.
  if (other->text == nullptr) {
    DropText();
    return 1;
  }
  // The capacity came with the source's fields: the text kept must hold it too.
  if (text != nullptr && SameText(text, other->text) && textHeld >= capacity) {
    return 1;
  }
  DropText();
  uint32_t held = 0;
  // If no copy can be had, the receiver shows its string id and Assign still answers 1.
  text = CopyWithRoom(other->text, &capacity, pool, subPool, "TextPart::Assign", id, &held);
  if (text != nullptr) {
    textHeld = held;
  }
  return 1;
}

// ---- the shown text ------------------------------------------------------------------------

const char16_t* TextPart::ShownText() { return text != nullptr ? text : Caption_String(stringId); }

uint32_t TextPart::SetText(const char16_t* newText) {
  if (newText == nullptr) {
    LOG_ERROR("ENGINE", "TextPart::SetText: text=NULL (id=%u)", id);
    return 0;
  }
  // An equal text changes nothing and causes no redraw.
  if (text != nullptr && SameText(text, newText)) {
    return 1;
  }
  // The old text goes back first, unless the new one is read from it.
  const bool fromOwn = Inside(newText, text, textHeld);
  if (!fromOwn) {
    DropText();
  }
  uint32_t held = 0;
  char16_t* copy = CopyWithRoom(newText, &capacity, pool, subPool, "TextPart::SetText", id, &held);
  // Frees the old block when it was kept for reading, and does nothing otherwise.
  DropText();
  text = copy;
  // The part shows its string id when the copy failed: that is a change as well.
  Redraw();
  if (text == nullptr) {
    return 0;
  }
  // After a failure textHeld stays 0, as DropText left it.
  textHeld = held;
  return 1;
}

uint32_t TextPart::GetText(char16_t* buffer, int32_t size) {
  if (buffer == nullptr) {
    LOG_ERROR("ENGINE", "TextPart::GetText: buffer=NULL (id=%u)", id);
    return 0;
  }
  // A size of 0 or below leaves the buffer untouched and still answers 1.
  if (size <= 0) {
    return 1;
  }
  const char16_t* shown = ShownText();
  // Copies min(size, length + 1) units. "hello" with size 10 gives 6 units including the
  // terminator; with size 4 it gives "hell" with no terminator.
  const uint64_t units = std::min<uint64_t>(static_cast<uint64_t>(size), Units(shown) + 1);
  std::memcpy(buffer, shown, static_cast<size_t>(units) * sizeof(char16_t));
  return 1;
}

uint32_t TextPart::SetTextBuffer(uint32_t newCapacity, char16_t* buffer) {
  // Without a buffer, a zeroed block of newCapacity + 1 units is made in the pool. A given buffer
  // becomes the part's own and is freed with PortPoolFree in the part's pool later.
  if (buffer == nullptr) {
    buffer = CopyText(u"", newCapacity, pool, subPool, "TextPart::SetTextBuffer", id);
    if (buffer == nullptr) {
      return 0;
    }
  }
  // Handing back the held buffer must not free it.
  if (buffer != text) {
    DropText();
  }
  text = buffer;
  capacity = newCapacity;
  // The whole capacity counts as held, so Inside and Assign treat the buffer's room as text
  // storage.
  textHeld = newCapacity;
  Redraw();
  return 1;
}

// Returns null while the part shows its string id.
char16_t* TextPart::GetTextBuffer(uint32_t* out) {
  if (out != nullptr) {
    *out = capacity;
  }
  return text;
}

void TextPart::SetStringId(uint16_t newId) {
  // The same id is a no-op only when no text is held. Otherwise the held text is dropped so that
  // the string shows.
  if (newId == stringId && text == nullptr) {
    return;
  }
  stringId = newId;
  DropText();
  Redraw();
}

uint16_t TextPart::GetStringId() { return stringId; }

// ---- the other setters and getters ------------------------------------------------------------

void TextPart::Redraw() {
  // The mode follows the background: full for a transparent part, foreground when it paints its
  // own.
  Invalidate(nullptr, RedrawModeForColor(GetEffectiveBackgroundColor()));
  FreeUnder();
}

void TextPart::SetBorderStyle(uint16_t styleId) {
  if (styleId == borderStyleId) {
    return;
  }
  borderStyleId = styleId;
  Redraw();
}

uint16_t TextPart::GetBorderStyle() { return borderStyleId; }

void TextPart::SetFontId(uint16_t newFontId) {
  if (newFontId == fontId) {
    return;
  }
  fontId = newFontId;
  Redraw();
}

uint16_t TextPart::GetFontId() { return fontId; }

void TextPart::SetTextStyle(const TextLayout* layout) {
  if (!Caption_TakeStyle(textStyle, layout)) {
    return;
  }
  Redraw();
}

TextLayout* TextPart::GetTextStyle() { return &textStyle; }

void TextPart::SetBackgroundColor(uint32_t colour) {
  if (colour == backgroundColor) {
    return;
  }
  backgroundColor = colour;
  Redraw();
}

uint32_t TextPart::GetBackgroundColor() { return backgroundColor; }

void TextPart::SetTextColor(uint32_t colour) {
  if (colour == textStyle.textColor) {
    return;
  }
  textStyle.textColor = colour;
  // Only visible text needs a redraw for a new colour.
  if (IsTextVisible() == 1) {
    Redraw();
  }
}

uint32_t TextPart::GetTextColor() { return textStyle.textColor; }

void TextPart::SetFillPattern(int16_t pattern) {
  if (pattern == fillPattern) {
    return;
  }
  fillPattern = pattern;
  Redraw();
}

int16_t TextPart::GetFillPattern() { return fillPattern; }

uint16_t TextPart::IsBorderSunken() { return 0; }

uint32_t TextPart::GetEffectiveBackgroundColor() {
  return fillPattern == FILL_NONE ? kNoColour : backgroundColor;
}

uint16_t TextPart::RedrawModeForColor(uint32_t colour) {
  return colour == kNoColour ? uint16_t{INVALIDATE_FULL} : uint16_t{INVALIDATE_FOREGROUND};
}

void TextPart::SetLineGap(uint16_t gap) {
  // Gaps above TEXT_PART_MAX_LINE_GAP are ignored, not clamped.
  if (gap > TEXT_PART_MAX_LINE_GAP || gap == lineGap) {
    return;
  }
  lineGap = gap;
  Redraw();
}

uint16_t TextPart::GetLineGap() { return lineGap; }

void TextPart::SetTruncation(uint16_t on) {
  // Values above 1 are ignored. Otherwise the part is invalidated even when nothing changed,
  // without FreeUnder.
  if (on > 1) {
    return;
  }
  truncation = on;
  Invalidate(nullptr, RedrawModeForColor(GetEffectiveBackgroundColor()));
}

uint16_t TextPart::GetTruncation() { return truncation; }

// ---- fit tests ----------------------------------------------------------------------------------

uint16_t TextPart::CaptionNeedsScroll() {
  DrawContext* dc = Caption_MeasuringContext("TextPart::CaptionNeedsScroll");
  // Without a measuring context the caption counts as fitting.
  if (dc == nullptr) {
    return 0;
  }
  Rect client{};
  GetClientRect(&client);
  // Box inside the margins. For a client from 0 to 99 with margins 4 and 4, bw is 92.
  const int32_t bw = int32_t{client.right} - client.left + 1 -
                     (int32_t{textStyle.leftMargin} + textStyle.rightMargin);
  const int32_t bh = int32_t{client.bottom} - client.top + 1 -
                     (int32_t{textStyle.topMargin} + textStyle.bottomMargin);
  const PartFontScope font(dc, fontId);
  const uint32_t extent = TextExtent(dc, ShownText());
  // The extent packs the width in the low 16 bits and the height in the high 16.
  const auto extentWidth = static_cast<int32_t>(extent & 0xffffu);
  const auto extentHeight = static_cast<int32_t>(extent >> 16);
  return extentWidth > bw || extentHeight > bh ? 1 : 0;
}

uint16_t TextPart::IsCaptionScrollEnd() {
  // In CAPTION_STATE_START the pass counts as ended without measuring.
  if (scrollState == CAPTION_STATE_START) {
    return 1;
  }
  DrawContext* dc = Caption_MeasuringContext("TextPart::IsCaptionScrollEnd");
  if (dc == nullptr) {
    // Nothing to measure with: end the pass rather than scroll for ever.
    return 1;
  }
  const int64_t w = Caption_ScaledTextWidth(dc, fontId, ShownText());
  Rect client{};
  GetClientRect(&client);
  const int64_t bw = int64_t{client.right} - client.left + 1 -
                     (int64_t{textStyle.leftMargin} + textStyle.rightMargin);
  return Caption_ScrollPassEnded(*this, w, bw, textStyle.horizontalAlign);
}

// ---- drawing ----------------------------------------------------------------------------------

const char16_t* TextPart::FitText(DrawContext* dc, const char16_t* shown, TextFitBuffer& work,
                                  const Rect& inner) {
  if (shown == nullptr || dc == nullptr) {
    return shown;
  }
  // Widths are computed in 64 bits, so margins wider than the box give a negative size instead of
  // wrapping.
  const int64_t boxWidth = int64_t{inner.right} - inner.left + 1 -
                           (int64_t{textStyle.leftMargin} + textStyle.rightMargin);
  const int64_t boxHeight = int64_t{inner.bottom} - inner.top + 1 -
                            (int64_t{textStyle.topMargin} + textStyle.bottomMargin);
  if (boxWidth <= 0 || boxHeight <= 0) {
    return shown;
  }
  const PartFontScope font(dc, fontId);
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  const auto widthOf = [&](char16_t c) {
    return int64_t{TextCharAdvance(dc, c)} * scale.sx + scale.spacing;
  };
  const int64_t dots = 3 * widthOf(u'.');
  const int64_t lineHeight = gfx::TextLineHeight(dc);
  const int64_t h = lineHeight * scale.sy;
  if (lineHeight == 0 || h == 0) {
    return shown;
  }
  // Lines that may be begun; computed wide, so that no gap can make it divide by 0.
  const int64_t lines = (boxHeight + h - 1) / (h + lineGap);
  int64_t consumed = 0;
  int64_t line = 1;
  int64_t lineWidth = 0;
  int64_t kept = 0;
  bool cut = false;
  // Wrapping is by character, not by word. Consumed counts units read, and kept is the last count
  // at which the text plus dots still fit on its line.
  for (const char16_t* p = shown; *p != 0; ++p) {
    ++consumed;
    // CR LF counts as one break but two consumed units.
    const bool pair = p[0] == u'\r' && p[1] == u'\n';
    if (pair || *p == u'\n') {
      if (line + 1 >= lines) {
        cut = true;
        break;
      }
      lineWidth = 0;
      ++line;
      if (pair) {
        ++p;
        ++consumed;
      }
      continue;
    }
    const int64_t w = widthOf(*p);
    lineWidth += w;
    // An overflowing character starts the next line with its own width. A single-line part, or the
    // last line allowed, cuts instead.
    if (lineWidth > boxWidth) {
      if (singleLine == 1 || line + 1 >= lines) {
        cut = true;
        break;
      }
      ++line;
      lineWidth = w;
    }
    // Kept moves only while the dots still fit after this character. After a break it waits for
    // the next character.
    if (lineWidth <= boxWidth && lineWidth + dots <= boxWidth) {
      kept = consumed;
    }
  }
  if (!cut) {
    return shown;
  }
  // At most TEXT_PART_FIT_KEEP units, so the dots and the terminator always fit.
  const auto keep = static_cast<size_t>(std::min<int64_t>(kept, TEXT_PART_FIT_KEEP));
  std::memcpy(work, shown, keep * sizeof(char16_t));
  // sizeof(kDots) holds the three dots and the terminator, so the result ends terminated.
  std::memcpy(work + keep, kDots, sizeof(kDots));
  return work;
}

void TextPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "TextPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  // Held for the whole call, so every text drawn here uses the part's gap.
  const LineGapScope gap(dc, lineGap);
  Rect client{};
  GetClientRect(&client);
  Rect inner{};
  GuiSystem* app = GetApplication();
  // Without an application, group 0 is passed to the bevel.
  const int16_t group = app != nullptr ? static_cast<int16_t>(app->GetId()) : 0;
  DrawBevelRectByStyle(dc, &client, &inner, group, layer, borderStyleId,
                       static_cast<int16_t>(IsBorderSunken()));
  const uint32_t background = GetEffectiveBackgroundColor();
  // Painted with no pen, so the inner box gets only the fill and no outline.
  if (background != kNoColour) {
    DcSetPenColor(dc, kNoColour);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, kNoColour, background);
    DrawRect(dc, &inner);
  }
  const char16_t* shown = ShownText();
  TextFitBuffer work{};
  // Fitting applies only to start-aligned text with scroll mode 0. Otherwise the shown text is
  // drawn as it stands.
  if (truncation != 0 && textStyle.horizontalAlign == TEXT_ALIGN_START && scroll.mode == 0) {
    shown = FitText(dc, shown, work, inner);
  }
  const bool hasText = shown != nullptr && shown[0] != 0;
  if (!Caption_IsHidden(*this) && IsTextVisible() == 1 && hasText) {
    DrawShownText(*this, dc, inner, &textStyle, shown);
  }
  // The overlay is drawn only while the part blinks and its phase is 1.
  if (IsBlinking() != 1 || GetBlinkPhase() != 1) {
    return;
  }
  const uint32_t blinkColour = PartBlink_GetColor(&blink);
  switch (GetBlinkStyle()) {
    case 1:
      if (hasText) {
        // Style 1 draws the text again in the blink colour, from a copy of the layout, so
        // textStyle keeps its own colour.
        TextLayout blinking = textStyle;
        blinking.textColor = blinkColour;
        DrawShownText(*this, dc, inner, &blinking, shown);
      }
      // The raster op is reset to copy after style 1, whether or not any text was drawn.
      DcSetRasterOp(dc, ROP_COPY);
      break;
    // Style 2 inverts the inner box in the blink colour. Other styles draw no overlay.
    case 2: Caption_InvertBox(dc, inner, blinkColour, CaptionOverlayShape::kRect); break;
    default:
      break;
  }
}
