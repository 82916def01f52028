// What check boxes and radio buttons share: an indicator (a square box or a round mark)
// beside a caption. The two classes are siblings on PartBase (neither copies into the
// other), so the steps they have in common live here as functions over their fields.
//
// A choice part's DrawContents:
//   ChoiceFont font(dc, fontId);                       // the caption font, for the layout
//   focus fill (ChoiceFillRect) while focused and the fill is not off;
//   GetLayoutRects (ChoiceLayout with dc) for the indicator and caption rectangles;
//   ChoiceDrawIndicator, then its mark in states 1 and 5;
//   ChoiceDrawCaption (caption and blink overlay; the font is closed by then).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

// States of a check box or radio button: the mark shows in 1 and 5; any other value
// is drawn as 0.
enum : uint8_t {
  CHOICE_STATE_OFF = 0,
  CHOICE_STATE_ON = 1,
  CHOICE_STATE_PRESSED_OFF = 4,
  CHOICE_STATE_PRESSED_ON = 5,
};

struct DrawContext;
class Canvas;
struct FontHandle;

// The caption font selected into a context for one scope: Close (or the end of the
// scope) closes it and gives the context back the font it had.
class ChoiceFont {
 public:
  ChoiceFont(DrawContext* dc, uint16_t fontId);
  ~ChoiceFont() { Close(); }
  ChoiceFont(const ChoiceFont&) = delete;
  ChoiceFont& operator=(const ChoiceFont&) = delete;
  void Close();

 private:
  DrawContext* dc_ = nullptr;
  FontHandle* previous_ = nullptr;
  FontHandle* handle_ = nullptr;
  bool open_ = false;
};

// The context's current font marks right-to-left text (false without a context or font).
bool Choice_IsRightToLeft(const DrawContext* dc);

// The layout of an indicator of the given size in the client rectangle r of a part w x h:
// side s = min(size, w, h), vertically centred; s / 10 in from the left edge (from the
// right edge for a right-to-left font); the caption rectangle is r beside it, a tenth
// of the indicator's span away. A side below 1 gives an empty (inverted) indicator.
// Either output may be null.
void Choice_Layout(bool rightToLeft, const Rect& r, int32_t w, int32_t h, uint16_t size,
                   Rect* indicator, Rect* caption);

// The active rectangle in the part's own coordinates when one is set, else its client
// rectangle: what a release must hit and what a check box's focus fill covers.
void Choice_PressRect(GuiObject& part, Rect* out);

// Edges included.
bool Choice_Contains(const Rect& r, uint32_t point);

// No outline, solid fill in the colour.
void Choice_FillRect(DrawContext* dc, const Rect& r, uint32_t colour);
void Choice_FillEllipse(DrawContext* dc, const Rect& r, uint32_t colour);

// The indicator's bevel (the project border style of the application's id, the part's
// layer and the style number; never pressed) and its fill in the colour, as a rectangle
// or an ellipse. Answers the inner rectangle; false (nothing drawn) for an empty
// indicator.
bool Choice_DrawIndicator(PartBase& part, DrawContext* dc, const Rect& indicator,
                          uint16_t borderStyle, uint32_t fill, bool round, Rect* inner);

// The caption of a choice part in its caption rectangle: unless blink style 0 hides it,
// with the text-visible flag set and a caption id, in the layout's colours or the
// disabled caption colour while the part is disabled; then the blink overlay.
void Choice_DrawCaption(PartBase& part, DrawContext* dc, const TextLayout& layout,
                        uint16_t captionId, uint16_t fontId, uint32_t disabledTextColor,
                        const Rect& captionBox);

// The canvas the caption fit tests lay the part out in: the application object's
// (null, logged, without one).
Canvas* Choice_MeasuringCanvas(const char* operation);

// The caption rectangle for the fit tests: layOut lays the part out (GetLayoutRects with
// no indicator output) on the measuring canvas, with the caption font selected and
// closed again before this returns. False, with nothing laid out, without a canvas.
using ChoiceLayOut = std::function<void(Canvas* canvas, Rect* caption)>;
bool Choice_CaptionBoxForFit(uint16_t fontId, const char* operation, const ChoiceLayOut& layOut,
                             Rect* box);

// The caption fit tests of a choice part. box lays the part out on the measuring canvas and
// answers its caption rectangle (false: nothing to measure with): no scrolling then, and a
// scroll pass that has begun ends rather than runs for ever.
using ChoiceCaptionBox = std::function<bool(Rect* box)>;
uint16_t Choice_CaptionNeedsScroll(uint16_t captionId, uint16_t fontId, const TextLayout& layout,
                                   const ChoiceCaptionBox& box);
uint16_t Choice_IsCaptionScrollEnd(PartBase& part, uint16_t captionId, uint16_t fontId,
                                   const TextLayout& layout, const ChoiceCaptionBox& box);

// A choice part takes the focus flag (0 or 1) only when it changes, and then redraws
// the whole part: the focus fill covers it.
void Choice_SetFocusFlag(PartBase& part, uint16_t on);

// The choice parts' setters: a changed value is stored and the whole part redrawn
// (mode 1); an equal one changes nothing.
template <class T>
void Choice_SetField(PartBase& part, T& field, T value) {
  if (value != field) {
    field = value;
    part.Invalidate(nullptr, INVALIDATE_FULL);
  }
}
