// LabelPart: a static caption (a project string in a project font, laid out in the
// part's rectangle with a TextLayout). It draws no background and no frame; the caption
// may scroll through its box (the caption-scroll machine) and blink. It reports input
// to its parent like every part.
#pragma once

#include <cstdint>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/part_base.h"

struct LabelPartRecord : ObjectRecordHeader {
  uint16_t captionId = 0;
  TextLayout captionLayout{};
  uint16_t fontId = 0;
  CaptionScrollBlock scroll{};
  PartBlinkBlock blink{};
};

class LabelPart : public PartBase {
 public:
  LabelPart() { type = TYPE_LABEL_PART; }
  ~LabelPart() override = default;

  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  // The head, caption id, font id and layout; the record's scroll and blink blocks are
  // left as they are.
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
  uint16_t CaptionNeedsScroll() override;
  uint16_t IsCaptionScrollEnd() override;
  void DrawContents(Canvas* canvas) override;

  // Setters redraw the whole part and free its save-under only on a change.
  virtual void SetFontId(uint16_t fontId);
  virtual uint16_t GetFontId();
  virtual void SetCaptionId(uint16_t captionId);
  virtual uint16_t GetCaptionId();
  // Takes the layout when it is the label's own or differs in the text colour, an
  // alignment or a margin (Caption_StyleChanges).
  virtual void SetTextStyle(const TextLayout* layout);
  virtual TextLayout* GetTextStyle();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  TextLayout captionLayout{};
  uint16_t captionId = 0;  // 0: no caption
  uint16_t fontId = 0;
};

// A label in the application's current pool, or null.
GuiObject* LabelPart_Create();
