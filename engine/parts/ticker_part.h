// TickerPart: one text in one colour and font, without bevel or background, scrolled
// through the part's box by the caption-scroll machine. The text is a project string
// chosen by id or a run-time text, held in a buffer of the record's capacity. In
// display modes 2 (window) and 3 (whole text) the glyphs are rendered once into a glyph
// strip and only copied on each frame; mode 1 renders every glyph on every frame. A
// strip that cannot be built is reported to the parent once, and the part then draws
// plainly.
//
// The strip's resume position points into the text buffer: every change of the text,
// the font or the display mode marks a rebuild, which happens before the strip is drawn
// again. The strip belongs to its part alone: copies never share it.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text_scroll.h"
#include "engine/objects/part_base.h"

enum : uint16_t {
  TICKER_DISPLAY_PLAIN = 1,
  TICKER_DISPLAY_WINDOW_STRIP = 2,
  TICKER_DISPLAY_WHOLE_STRIP = 3,
};

struct TickerPartRecord : ObjectRecordHeader {
  uint16_t displayMode = TICKER_DISPLAY_PLAIN;
  uint32_t capacity = 0;  // UTF-16 units
  uint16_t stringId = 0;  // 0: no project string
  uint32_t textColor = 0;
  uint16_t fontId = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class TickerPart : public PartBase {
 public:
  TickerPart() { type = TYPE_TICKER_PART; }
  ~TickerPart() override = default;

  // Frees the strip and the text buffer, then the part.
  void Destroy() override;
  // Frees what an earlier record gave, then takes the fields, a zeroed buffer of
  // capacity + 1 units and the text. 0 when the parent refuses or the buffer cannot be
  // had (the scroll and blink blocks are then not read; the part shows nothing).
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The head, display mode, capacity, string id, colour and font id; the record's
  // scroll and blink blocks are left as they are.
  void GetAttributes(ObjectRecordHeader* out) override;
  // Gives the target its own copy of the text and an empty strip of the same kind;
  // strip use and the two pending marks go across as they are.
  uint32_t CopyTo(GuiObject& target) override;
  // Keeps its own strip (of the new kind) and rebuilds it when the text, font or mode
  // changed; the text buffer is replaced when the capacity or the text differs.
  uint32_t Assign(GuiObject& source) override;
  // The text's extent against the client rectangle.
  uint16_t CaptionNeedsScroll() override;
  // Direction 1: the box width + text width < offset; other directions: text width <
  // offset. At the end the offset goes back to 0 and the strip is restarted at the
  // next drawing.
  uint16_t IsCaptionScrollEnd() override;
  void DrawContents(Canvas* canvas) override;

  // 0 for a null text or a part without buffer; 1 without a redraw when the text, cut
  // at the capacity, is the current one.
  virtual uint32_t SetText(const char16_t* newText);
  // The text with its terminator, or exactly size units when it does not fit. 0 for a
  // null buffer, a size below 1 or a part without buffer.
  virtual uint32_t GetText(char16_t* buffer, int32_t size);
  // 0 for the current id, id 0, ids from StringDataCount on, or a part without buffer.
  virtual uint32_t SetStringId(uint16_t newStringId);
  virtual uint16_t GetStringId();
  // Redraws even when unchanged.
  virtual uint32_t SetColor(uint32_t colour);
  virtual uint32_t GetColor();
  // 1 for the current mode; 0 for modes 0 and above 3.
  virtual uint32_t SetDisplayMode(uint16_t mode);
  virtual uint16_t GetDisplayMode();
  // 1 while drawing goes through the strip.
  virtual uint16_t GetStripState();
  // Copies the text (null: empty) cut at the capacity and stores the id; no redraw.
  // Marks a rebuild. 0 for a part without buffer.
  virtual uint32_t SetString(const char16_t* newText, uint16_t newStringId);
  // Modes 2 and 3: the strip is built anew at the next drawing. 1.
  virtual uint32_t MarkRelayout();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint16_t displayMode = TICKER_DISPLAY_PLAIN;
  uint32_t capacity = 0;
  uint32_t textColor = 0;
  uint16_t stringId = 0;
  uint16_t fontId = 0;
  char16_t* text = nullptr;  // capacity + 1 units in the part's pool; null until a record
  uint16_t stripUse = 1;     // 1: drawn through the strip
  TextStrip strip{};         // kind = display mode; buffers in pool 1
  uint16_t restartPending = 0;
  uint16_t rebuildPending = 0;
  // Not on the wire: TextStripBuild answered 1 since the strip was last freed. A blank
  // text builds a strip without bitmap, so the bitmap cannot tell.
  uint8_t stripBuilt = 0;

 private:
  // Units of the stored text.
  uint32_t TextLength() const;
  // Frees the strip's buffers and keeps its kind as the display mode.
  void ResetStrip();
  // Draws the text once, through the strip or plainly, as the machine places it.
  void DrawText(DrawContext* dc, const Rect& box, const TextLayout& layout);
};

// A ticker in the application's current pool, or null.
GuiObject* TickerPart_Create();
// Frees the text buffer CopyTo duplicated into the record's pool, then the record.
void TickerPart_ReleaseRecord(GuiObject* record);
