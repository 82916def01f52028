// The caption of a captioned part (label, button, lamp, edit box, check box, radio
// button, ticker, text): one project string drawn in a project font inside a box with
// a TextLayout, scrolling through the box while the part's caption-scroll machine
// moves it, and blinking by the part's blink block.
//
// A part's DrawContents calls, in this order:
//   if (!Caption_IsHidden(part) && <its own conditions>) Caption_Draw(part, dc, caption);
//   Caption_DrawBlinkOverlay(part, dc, caption, CaptionOverlayShape::kRect);
// and answers the machine's two tests with Caption_NeedsScroll and Caption_IsScrollEnd.
// Its SetTextStyle stores the layout and redraws when Caption_StyleChanges answers true.
//
// Every function that selects the caption's font closes it again on every path and
// gives the context back the font it had. A string id without a string is drawn and
// measured as the empty text: nothing is handed on as null.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_types.h"

struct DrawContext;
struct FontHandle;

// A project font selected into a context for one scope: closed, and the context's
// previous font given back, however the scope ends. A null context does nothing.
class PartFontScope {
 public:
  PartFontScope(DrawContext* dc, uint16_t fontId);
  ~PartFontScope();
  PartFontScope(const PartFontScope&) = delete;
  PartFontScope& operator=(const PartFontScope&) = delete;

  FontHandle* handle() const { return handle_; }

 private:
  DrawContext* dc_;
  FontHandle* previous_ = nullptr;
  FontHandle* handle_ = nullptr;
};

// One caption: what to draw, in which font and layout, in which box (the part's client
// rectangle, or the caption area its class names; inclusive, the part's coordinates).
struct Caption {
  uint16_t stringId = 0;
  uint16_t fontId = 0;
  const TextLayout* layout = nullptr;  // null: nothing is drawn or measured
  Rect box{};
};

// What blink style 2 inverts.
enum class CaptionOverlayShape : uint8_t {
  kRect,
  kEllipse,
};

// The project string of the id in the current locale; an id without one gives "".
const char16_t* Caption_String(uint16_t stringId);

// The part's run state is not stopped and its machine is scrolling or at the end: the
// caption is drawn as scrolling text at the part's offset and direction.
bool Caption_IsScrolling(PartBase& part);

// Blinking (switch 1), style 0 and phase 1: the caption is not drawn.
bool Caption_IsHidden(PartBase& part);

// The caption: font selected, text flag 2 (glyph cells keep their background), then
// scrolling text (Caption_IsScrolling) or box text, then the font closed.
void Caption_Draw(PartBase& part, DrawContext* dc, const Caption& caption);

// The blink overlay, only while the part blinks (switch 1) in phase 1:
//   style 0: nothing (the caller left the caption out);
//   style 1: the caption once more as Caption_Draw draws it, in the blink colour, then
//            raster operation copy; the part's text-visible flag and a caption id of 0
//            are not looked at (string 0 is drawn);
//   style 2: the box inverted: exclusive or, no outline, filled with the blink colour,
//            as a rectangle or an ellipse; then raster operation copy;
//   other styles: nothing.
void Caption_DrawBlinkOverlay(PartBase& part, DrawContext* dc, const Caption& caption,
                              CaptionOverlayShape shape);

// Style 2 of the blink overlay on its own: the box inverted (exclusive or, no outline,
// filled with the colour) as a rectangle or an ellipse, then raster operation copy.
void Caption_InvertBox(DrawContext* dc, const Rect& box, uint32_t colour,
                       CaptionOverlayShape shape);

// The SetTextStyle rule: true (copy the layout, redraw, free the save-under) when given
// is the part's own layout or its text colour, either alignment or any margin differs;
// a difference only in the surface colours changes nothing. False for null.
bool Caption_StyleChanges(const TextLayout& current, const TextLayout* given);
// The rule applied: when Caption_StyleChanges answers true, given is copied into current
// (unless it is current itself) and true answered; the caller then redraws.
bool Caption_TakeStyle(TextLayout& current, const TextLayout* given);

// The box less the layout's margins, in 32 bits (negative when the margins eat it).
int32_t Caption_BoxWidth(const Caption& caption);
int32_t Caption_BoxHeight(const Caption& caption);

// The context of the application object's canvas, which text is measured in; null
// without one. The second logs that under the operation's name.
DrawContext* Caption_ApplicationContext();
DrawContext* Caption_MeasuringContext(const char* operation);

// The two tests of the caption-scroll machine, measured with the caption's font in the
// context of the application object's canvas.
// 1 when the caption's extent is wider or taller than the box less the margins.
uint16_t Caption_NeedsScroll(const Caption& caption);
// 1 when the caption has scrolled through: machine state 0 always; otherwise, with w the
// caption's width times the font's horizontal scale (0 counts as 1) and bw the box
// width: direction 1 when offset > bw + w; any other direction by the horizontal
// alignment: start offset > w, centre offset > w / 2 + bw / 2, end offset > bw, others
// never. Signed comparisons.
uint16_t Caption_IsScrollEnd(PartBase& part, const Caption& caption);

// What the end test is made of, for parts that measure another text or box:
// the text's width in the font (selected for the call) times the font's horizontal
// scale, 0 counting as 1;
int64_t Caption_ScaledTextWidth(DrawContext* dc, uint16_t fontId, const char16_t* text);
// and the rule above for a text w wide in a box bw wide at the part's scroll offset and
// direction, with the given horizontal alignment.
uint16_t Caption_ScrollPassEnded(PartBase& part, int64_t w, int64_t bw, uint8_t align);
