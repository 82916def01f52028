// The edit box's editing (keys, typed characters, the caret, the partial redraw), its
// two caption-scroll tests and its drawing.
#include <algorithm>
#include <cstring>
#include <functional>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/graphics/gfx_text_edit.h"
#include "engine/graphics/gfx_text_scroll.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/part_caption.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"

namespace {

// All bits set: the value this code treats as no colour. DrawFrame gives it as the pen colour and
// the fill's first colour, with the current background as the fill's second colour.
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr char16_t kCr = 0x000D;
constexpr char16_t kLf = 0x000A;

// The application's id serves as the bevel's border group; it is 0 while there is no application.
int16_t BorderGroup() {
  GuiSystem* app = GetApplication();
  return app != nullptr ? static_cast<int16_t>(app->GetId()) : int16_t{0};
}

// One character back from position (the string service's step, kept inside the text:
// an answer outside [text, position) counts as one unit).
uint32_t PrevPos(DrawContext* dc, const char16_t* text, uint32_t position) {
  // At the start there is nothing to step back over, so the string service is not asked.
  if (position == 0) {
    return 0;
  }
  // The service's answer counts only if it lies inside [text, position). A null answer, or one
  // outside that range, falls back to one unit. For example, position 5 answered with 5 gives 4.
  const char16_t* p = TextPrevChar(dc, text, text + position);
  if (p == nullptr || !std::less<const char16_t*>()(p, text + position) ||
      std::less<const char16_t*>()(p, text)) {
    return position - 1;
  }
  return static_cast<uint32_t>(p - text);
}

// One character on from position, kept inside (position, length].
uint32_t NextPos(DrawContext* dc, const char16_t* text, uint32_t position, uint32_t length) {
  // At or past the end the answer is the length itself, so for length 3 both positions 3 and 7
  // answer 3.
  if (position >= length) {
    return length;
  }
  const char16_t* p = TextNextChar(dc, text, text + position);
  // An answer that does not move forward, or moves past the end, falls back to one unit. Each call
  // therefore advances at least one unit and never leaves the text.
  if (p == nullptr || !std::less<const char16_t*>()(text + position, p) ||
      std::less<const char16_t*>()(text + length, p)) {
    return position + 1;
  }
  return static_cast<uint32_t>(p - text);
}

// PartialRedraw falls back to a full redraw when the text holds a CR or an LF anywhere in its
// first n units.
bool HasLineBreak(const char16_t* s, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (s[i] == kCr || s[i] == kLf) {
      return true;
    }
  }
  return false;
}

// Saturates rather than wraps when narrowing to 16 bits: 40000 becomes 32767 and -40000 becomes
// -32768.
int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

// ---- typed characters and keys ------------------------------------------------------------

void EditBoxPart::OnChar(uint16_t character, uintptr_t) { InsertChar(character, 0); }

bool EditBoxPart::InsertChar(uint16_t character, uint32_t extraRoom) {
  // Without a text buffer, or with one of no units, there is nowhere to write, so the character is
  // refused.
  if (text == nullptr || textUnits == 0) {
    return false;
  }
  // One unit of the buffer is kept for the 0 that follows the insertion. With capacity 32,
  // textUnits 33 and extraRoom 0, the limit is 32. A text of 31 units takes the character and
  // writes its 0 at index 32; a text of 32 units is refused.
  const uint64_t limit = std::min(uint64_t{capacity} + extraRoom, textUnits - 1);
  const uint32_t length = TextLength();
  if (length >= limit || IsCharAccepted(character) == 0) {
    return false;
  }
  const uint32_t at = CaretInText();
  const bool append = at == length;
  // The work buffer gets a copy of the units after the caret before they move, bounded to
  // workUnits - 1 units plus its 0.
  if (!append && work != nullptr) {
    // The part after the caret, as the insertion hands it on.
    const uint64_t tail = std::min<uint64_t>(length - at, workUnits - 1);
    std::memcpy(work, text + at, tail * sizeof(char16_t));
    work[tail] = 0;
  }
  // Moves the tail one unit on. Because length < limit <= textUnits - 1, the 0 written at length +
  // 1 stays inside the buffer.
  std::memmove(text + at + 1, text + at, uint64_t{length - at} * sizeof(char16_t));
  text[at] = static_cast<char16_t>(character);
  text[length + 1] = 0;
  caret = at + 1;
  // Only an append can use the partial redraw, with the new text as its candidate. An insertion
  // inside the text shifts everything after it, so the whole box is redrawn.
  if (append) {
    PartialRedraw(true, text);
  } else {
    Redraw();
  }
  return true;
}

bool EditBoxPart::RemoveCharAtCaret() {
  if (text == nullptr) {
    return false;
  }
  // A caret beyond the text counts as standing at its end, so there is nothing to take out.
  const uint32_t length = TextLength();
  const uint32_t at = CaretInText();
  if (at >= length) {
    return false;
  }
  // Steps by the string service, so a character the service treats as several units goes out
  // whole. The moved part carries the text's new 0.
  const uint32_t next = NextPos(Caption_ApplicationContext(), text, at, length);
  std::memmove(text + at, text + next, uint64_t{length - next} * sizeof(char16_t));
  text[at + (length - next)] = 0;
  return true;
}

int32_t EditBoxPart::KeyDown(uint16_t key, uintptr_t p2) {
  // EditKey's answer is ignored: PartBase's KeyDown sees every key, editing keys included.
  EditKey(key);
  return PartBase::KeyDown(key, p2);
}

bool EditBoxPart::EditKey(uint16_t key) {
  if (key != EDITBOX_KEY_BACKSPACE && key != EDITBOX_KEY_LEFT && key != EDITBOX_KEY_RIGHT &&
      key != EDITBOX_KEY_DELETE) {
    return false;
  }
  // Without a text buffer even an editing key does nothing and causes no redraw.
  if (text == nullptr || textUnits == 0) {
    return false;
  }
  DrawContext* dc = Caption_ApplicationContext();
  bool candidate = false;
  {
    // The font is selected only for this scope, so character steps follow this part's font; the
    // scope ends before the redraw below.
    PartFontScope font(dc, fontId);
    const uint32_t n = TextLength();
    const uint32_t c = CaretInText();
    // The cleared span is the capacity plus its 0, bounded by what the work buffer really holds.
    const uint64_t workClear =
        work != nullptr ? std::min<uint64_t>(uint64_t{capacity} + 1, workUnits) : 0;
    // Puts the text from `from` on (with its 0) back at `at`.
    auto moveDown = [&](uint32_t from, uint32_t at, uint32_t length) {
      std::memmove(text + at, text + from, uint64_t{length - from} * sizeof(char16_t));
      text[at + (length - from)] = 0;
    };
    // The work buffer also receives the part that moves, as the edit hands it on.
    auto noteTail = [&](uint32_t from, uint32_t length) {
      if (work == nullptr) {
        return;
      }
      const uint64_t units = std::min<uint64_t>(length - from, workUnits - 1);
      std::memcpy(work, text + from, units * sizeof(char16_t));
      work[units] = 0;
    };
    switch (key) {
      case EDITBOX_KEY_BACKSPACE: {
        // Backspace empties the work buffer first, so after a no-op at caret 0 it holds no stale
        // text.
        if (work != nullptr) {
          std::memset(work, 0, workClear * sizeof(char16_t));
        }
        if (c == 0) {
          break;
        }
        // Inside the text, a CR LF pair before the caret goes out as one. For "ab\r\nc" with the
        // caret at 4, the LF goes first ("ab\rc", at 3, length 4), then the CR ("abc"), and the
        // caret ends at 2.
        if (c < n) {
          uint32_t at = c;
          uint32_t length = n;
          noteTail(at, length);
          if (at > 1 && text[at - 2] == kCr && text[at - 1] == kLf) {
            moveDown(at, at - 1, length);
            --at;
            --length;
          }
          moveDown(at, at - 1, length);
          caret = at - 1;
          break;
        }
        // At the end: the old text is the candidate of the partial redraw.
        noteTail(0, n);
        // At the end the whole old text has been copied into the work buffer. Only this case sets
        // candidate, so the partial redraw can measure the cell of the character that went away.
        candidate = true;
        uint32_t length = n;
        // A trailing CR LF is cut back by one character step, then by one more if any text is
        // left. For "ab\r\n" with one-unit steps, this leaves "ab" and the caret at 2.
        if (length > 1 && text[length - 2] == kCr && text[length - 1] == kLf) {
          length = PrevPos(dc, text, length);
          text[length] = 0;
        }
        if (length > 0) {
          length = PrevPos(dc, text, length);
          text[length] = 0;
        }
        caret = length;
        break;
      }
      case EDITBOX_KEY_LEFT: {
        // From where the caret stands, also beyond the end of the text.
        uint32_t at = caret;
        if (at == 0) {
          break;
        }
        // Uses the raw caret, so a caret beyond the end moves back one unit per press. The at <= n
        // test keeps the CR LF check inside the text.
        if (at > 1 && at <= n && text[at - 2] == kCr && text[at - 1] == kLf) {
          --at;
        }
        caret = at - 1;
        break;
      }
      case EDITBOX_KEY_RIGHT: {
        if (c >= n) {
          break;
        }
        uint32_t at = c;
        // A CR LF pair after the caret is stepped over as one, so the caret never rests between
        // the two units.
        if (at + 1 < n && text[at] == kCr && text[at + 1] == kLf) {
          ++at;
        }
        caret = at + 1;
        break;
      }
      default: {  // Delete
        // Delete also clears the work buffer first. It then holds the part that moved at the
        // latest removal, or nothing when the caret is at the end.
        if (work != nullptr) {
          std::memset(work, 0, workClear * sizeof(char16_t));
        }
        if (c >= n) {
          break;
        }
        uint32_t length = n;
        // A CR LF pair at the caret is removed with two character steps. The length is shortened
        // after the first so that the second step stays inside the text.
        if (c + 1 < length && text[c] == kCr && text[c + 1] == kLf) {
          const uint32_t next = NextPos(dc, text, c, length);
          noteTail(next, length);
          moveDown(next, c, length);
          length -= next - c;
        }
        const uint32_t next = NextPos(dc, text, c, length);
        noteTail(next, length);
        moveDown(next, c, length);
        break;
      }
    }
  }
  // After Backspace at the end the candidate is already in the work buffer, hence the null text.
  if (candidate) {
    PartialRedraw(true, nullptr);
  } else {
    Redraw();
  }
  return true;
}

// ---- the partial redraw ------------------------------------------------------------------

void EditBoxPart::PartialRedraw(bool candidate, const char16_t* candidateText) {
  // With a right-to-left font the start and end alignments swap; any other alignment is treated as
  // centred.
  uint8_t align = textLayout.horizontalAlign;
  const FontRecord* record = FontDataGet(fontId);
  if (record != nullptr && record->rightToLeft != 0) {
    align = align == TEXT_ALIGN_START ? TEXT_ALIGN_END
                                      : (align == TEXT_ALIGN_END ? TEXT_ALIGN_START
                                                                 : TEXT_ALIGN_CENTER);
  }
  // Only start-aligned single-line text with a candidate and a work buffer gets the partial
  // redraw; every other case redraws the whole box.
  if (align != TEXT_ALIGN_START || !candidate || work == nullptr || workUnits == 0 ||
      HasLineBreak(text, TextLength())) {
    Redraw();
    return;
  }
  // The candidate text into the work buffer (after Backspace it is there already).
  uint64_t units = UnitsUpTo(work, workUnits - 1);
  if (candidateText != nullptr) {
    // The new text's length bounds the copy. It is called with the text itself after an append, so
    // the length fits the candidate.
    units = std::min<uint64_t>(TextLength(), workUnits - 1);
    std::memmove(work, candidateText, units * sizeof(char16_t));
    work[units] = 0;
  }
  // In password mode the measured cell is that of the stars, the same width the display shows.
  if (GetPasswordMode() == 1) {
    std::fill_n(work, units, u'*');
    work[units] = 0;
  }
  Rect cell{};
  const uint16_t r = TailCell(&cell);
  // When the tail cell cannot be found, an edit-style caret still gets a full redraw; other caret
  // styles get nothing.
  if (r == 0) {
    if (caretStyle == EDITBOX_CARET_EDIT) {
      Redraw();
    }
    return;
  }
  // A cell wholly inside the text area, or any cell without the edit caret style, is invalidated
  // alone without FreeUnder. A clipped cell with the edit caret redraws everything.
  if (r == 2 || caretStyle != EDITBOX_CARET_EDIT) {
    const uint32_t colour = GetCurrentBackgroundColor();
    Invalidate(&cell, GetColorChangeMode(colour, colour));
    return;
  }
  Redraw();
}

uint16_t EditBoxPart::TailCell(Rect* out) {
  Rect inner{};
  BevelInner(nullptr, &inner);
  DrawContext* dc = Caption_ApplicationContext();
  // The canvas keeps no font between paint passes: only a font that cannot be selected
  // leaves the cell unknown.
  PartFontScope font(dc, fontId);
  if (dc == nullptr || font.handle() == nullptr) {
    return 0;
  }
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  // The text area is the bevel's inner rectangle less the layout margins, all in 64 bits so that
  // the sums cannot overflow.
  const int64_t left = int64_t{inner.left} + textLayout.leftMargin;
  const int64_t right = int64_t{inner.right} - textLayout.rightMargin;
  const int64_t top = int64_t{inner.top} + textLayout.topMargin;
  const int64_t bottom = int64_t{inner.bottom} - textLayout.bottomMargin;
  if (right < left || bottom < top) {
    return 0;
  }
  const int64_t lineHeight = int64_t{gfx::TextLineHeight(dc)} * scale.sy;
  // The extra width after the last character is the font's base width when the port offers that
  // service, else the advance of a space.
  const int64_t baseWidth = PortServiceGet(SVC_FONT_BASE_WIDTH) != nullptr
                                ? TextFontBaseWidth(dc)
                                : TextCharAdvance(dc, u' ');
  const int64_t boxHeight = bottom - top + 1;
  int64_t yOffset = 0;
  // The line is placed as DrawTextBox would place it for the vertical alignment; top alignment
  // keeps an offset of 0.
  if (textLayout.verticalAlign == TEXT_VALIGN_MIDDLE) {
    yOffset = (boxHeight - lineHeight) / 2;
  } else if (textLayout.verticalAlign == TEXT_VALIGN_BOTTOM) {
    yOffset = boxHeight - lineHeight;
  }
  int64_t penX = left;
  const int64_t penY = top + yOffset;
  // Every measured character but the last moves the pen.
  bool measured = false;
  int64_t lastAdvance = 0;
  const uint64_t units = UnitsUpTo(work, workUnits - 1);
  for (uint64_t i = 0; i < units; ++i) {
    GlyphRecord glyph;
    // A character the font cannot measure is skipped and does not move the pen.
    if (gfx::TextGlyphMeasure(dc, work + i, &glyph) == 0) {
      continue;
    }
    if (measured) {
      penX += lastAdvance * scale.sx;
    }
    measured = true;
    lastAdvance = int64_t{glyph.cellWidth} - glyph.leftInset - glyph.rightInset + scale.spacing;
  }
  if (!measured) {
    return 0;
  }
  // For example, left 5, three characters of advance 8, base width 4 and scale 1 put the pen at
  // 21. The cell then ends at 21 + 12 - 1 = 32.
  const int64_t cellRight = penX + (lastAdvance + baseWidth) * scale.sx - 1;
  const int64_t cellBottom = penY + lineHeight - 1;
  const int64_t l = std::max(penX, left);
  const int64_t t = std::max(penY, top);
  const int64_t rr = std::min(cellRight, right);
  const int64_t b = std::min(cellBottom, bottom);
  if (rr < l || b < t) {
    return 0;
  }
  RectFromPoints(out, Clamp16(l), Clamp16(t), Clamp16(rr), Clamp16(b));
  // The answer is 1 when the unclipped cell's right or bottom edge lies outside the text area,
  // else 2.
  const bool inside = cellRight >= left && cellRight <= right && cellBottom >= top &&
                      cellBottom <= bottom;
  return inside ? 2 : 1;
}

// ---- the caret as a character index -------------------------------------------------

void EditBoxPart::GetCaretIndex(uint16_t* index) {
  if (index == nullptr) {
    return;
  }
  uint32_t steps = 0;
  // A caret beyond the end counts one step per unit past the text, then character steps back from
  // the end. For "ab" with the caret at 4 and one-unit steps, the index is 4.
  if (caret != 0 && text != nullptr) {
    DrawContext* dc = Caption_ApplicationContext();
    // Stepping back from a caret beyond the end: each unit past the end is one step.
    uint32_t at = CaretInText();
    steps = caret - at;
    while (at > 0) {
      at = PrevPos(dc, text, at);
      ++steps;
    }
  }
  *index = static_cast<uint16_t>(steps);
}

void EditBoxPart::SetCaretIndex(uint16_t index) {
  uint32_t at = 0;
  if (text != nullptr) {
    DrawContext* dc = Caption_ApplicationContext();
    const uint32_t length = TextLength();
    // Each NextPos moves at least one unit, so at most length steps reach the end of the text and
    // an index past it lands there.
    const uint32_t steps = std::min<uint32_t>(index, length);
    for (uint32_t i = 0; i < steps; ++i) {
      at = NextPos(dc, text, at, length);
    }
  }
  caret = at;
  const uint32_t colour = GetCurrentBackgroundColor();
  // The caret moves without a colour change, so the mode is that of the current colour with
  // itself.
  Invalidate(nullptr, GetColorChangeMode(colour, colour));
}

// ---- the caption-scroll tests -----------------------------------------------------------

uint16_t EditBoxPart::CaptionNeedsScroll() {
  DrawContext* dc = Caption_ApplicationContext();
  if (dc == nullptr) {
    return 0;
  }
  PartFontScope font(dc, fontId);
  Rect inner{};
  BevelInner(nullptr, &inner);
  // TextExtent packs the width into the low 16 bits and the height into the high 16 bits.
  const uint32_t extent = TextExtent(dc, ReadableText());
  const int32_t extentWidth = static_cast<int32_t>(extent & 0xFFFFu);
  const int32_t extentHeight = static_cast<int32_t>(extent >> 16);
  const int32_t boxWidth = int32_t{inner.right} - inner.left + 1 -
                           (int32_t{textLayout.leftMargin} + textLayout.rightMargin);
  const int32_t boxHeight = int32_t{inner.bottom} - inner.top + 1 -
                            (int32_t{textLayout.topMargin} + textLayout.bottomMargin);
  return boxWidth < extentWidth || boxHeight < extentHeight ? 1 : 0;
}

uint16_t EditBoxPart::IsCaptionScrollEnd() {
  // At the start state a pass always counts as ended, without measuring.
  if (scrollState == CAPTION_STATE_START) {
    return 1;
  }
  DrawContext* dc = Caption_ApplicationContext();
  if (dc == nullptr) {
    // Nothing to measure with: end the pass rather than scroll for ever.
    return 1;
  }
  int64_t w = 0;
  {
    PartFontScope font(dc, fontId);
    const FontHandle* handle = dc->font;
    // The text width is multiplied by the font's horizontal scale; a missing attribute or a scale
    // of 0 counts as 1.
    const uint8_t sx =
        handle != nullptr && handle->attr != nullptr ? handle->attr->scaleX : uint8_t{1};
    w = int64_t{TextWidth(dc, ReadableText())} * (sx == 0 ? 1 : sx);
  }
  Rect inner{};
  BevelInner(nullptr, &inner);
  const int64_t a = int64_t{inner.right} - inner.left + 1 -
                    (int64_t{textLayout.leftMargin} + textLayout.rightMargin);
  return Caption_ScrollPassEnded(*this, w, a, textLayout.horizontalAlign);
}

// ---- drawing -------------------------------------------------------------------------

void EditBoxPart::BevelInner(DrawContext* dc, Rect* inner) {
  Rect r{};
  GetClientRect(&r);
  // Without a context only the inner rectangle is computed, with the pressed state taken as 0.
  DrawBevelRectByStyle(dc, &r, inner, BorderGroup(), GetLayer(), borderStyle,
                       dc != nullptr ? static_cast<int16_t>(IsBevelPressed()) : int16_t{0});
}

void EditBoxPart::DrawFrame(DrawContext* dc, Rect* inner) {
  // The colour is read before drawing, so the bevel and the interior use the same state.
  const uint32_t colour = GetCurrentBackgroundColor();
  BevelInner(dc, inner);
  DcSetPenColor(dc, kNoColour);
  DcSetFill(dc, FILL_SOLID_BACKGROUND, kNoColour, colour);
  DrawRect(dc, inner);
}

const char16_t* EditBoxPart::PrepareDisplayText(DrawContext*, uint32_t* caretPosition) {
  if (text == nullptr) {
    if (caretPosition != nullptr) {
      *caretPosition = 0;
    }
    return u"";
  }
  const uint32_t length = TextLength();
  const uint32_t before = std::min(caret, length);
  // The work buffer first gets the units before the caret. The stars or the grouped text may then
  // overwrite them, but caretPosition is already counted in units of the real text.
  if (work != nullptr && workUnits > 0) {
    // The units before the caret, counted in the work buffer.
    const uint64_t units = std::min<uint64_t>(before, workUnits - 1);
    std::memcpy(work, text, units * sizeof(char16_t));
    work[units] = 0;
  }
  if (caretPosition != nullptr) {
    *caretPosition = before;
  }
  if (GetPasswordMode() == 1) {
    // In password mode without a work buffer the answer is empty, never the text itself.
    if (work == nullptr || workUnits == 0) {
      return u"";  // never the text itself
    }
    const uint64_t stars = std::min<uint64_t>(length, workUnits - 1);
    std::fill_n(work, stars, u'*');
    work[stars] = 0;
    return work;
  }
  // Digits are grouped only while the box has no focus, so the text being edited shows as typed.
  if (GetGrouping() == 1 && HasFocus() == 0 && work != nullptr) {
    BuildGroupedText();
    return work;
  }
  return ReadableText();
}

void EditBoxPart::DrawShownText(DrawContext* dc, const Rect& inner, const TextLayout* layout,
                                const char16_t* shown) {
  DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
  // Scrolling text is drawn only without the focus; a focused box always draws its text as box
  // text.
  if (HasFocus() == 0 && Caption_IsScrolling(*this)) {
    DrawTextScroll(dc, &inner, layout, shown, GetScrollDirection(), GetScrollOffset());
  } else {
    DrawTextBox(dc, &inner, layout, shown);
  }
}

void EditBoxPart::DrawBlinkOverlay(DrawContext* dc, const Rect& inner, const char16_t* shown) {
  // The overlay is drawn only while blinking in phase 1 and not focused.
  if (IsBlinking() != 1 || GetBlinkPhase() != 1 || HasFocus() != 0) {
    return;
  }
  const uint32_t colour = PartBlink_GetColor(&blink);
  switch (GetBlinkStyle()) {
    case 1: {
      if (shown == nullptr) {
        return;
      }
      PartFontScope font(dc, fontId);
      // Style 1 redraws the display text in the blink colour on a copy of the layout and leaves
      // the part's layout unchanged. The raster op is then put back to copy.
      TextLayout blinking = textLayout;
      blinking.textColor = colour;
      DrawShownText(dc, inner, &blinking, shown);
      DcSetRasterOp(dc, ROP_COPY);
      break;
    }
    case 2: Caption_InvertBox(dc, inner, colour, CaptionOverlayShape::kRect); break;
    default:
      break;
  }
}

void EditBoxPart::DrawContents(Canvas* canvas) {
  DrawContext* dc = canvas != nullptr ? canvas->GetDc() : nullptr;
  if (dc == nullptr) {
    LOG_ERROR("ENGINE", "EditBoxPart::DrawContents: no canvas (id=%u)", id);
    return;
  }
  Rect inner{};
  DrawFrame(dc, &inner);
  const char16_t* shown = nullptr;
  // Without visible text or a text buffer, shown stays null, so a style 1 overlay draws nothing.
  if (IsTextVisible() == 1 && text != nullptr) {
    PartFontScope font(dc, fontId);
    uint32_t caretPosition = 0;
    shown = PrepareDisplayText(dc, &caretPosition);
    const bool focused = HasFocus() == 1;
    if (!focused && Caption_IsHidden(*this)) {
      // Blinking with style 0 in phase 1: the text is left out.
    } else if (focused && caretStyle == EDITBOX_CARET_EDIT) {
      DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
      // The focused edit-style text is drawn with a default caret record at the caret position
      // counted in PrepareDisplayText.
      const CaretRecord caretRecord{};
      DrawTextEdit(dc, &inner, &textLayout, &caretRecord, caretPosition, shown);
    } else {
      DrawShownText(dc, inner, &textLayout, shown);
    }
  }
  DrawBlinkOverlay(dc, inner, shown);
}
