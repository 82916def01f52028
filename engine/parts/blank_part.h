// BlankPart: an invisible part that catches input in an area of a screen or pop-up
// and reports it to its parent. Everything it does is PartBase's: it draws nothing,
// takes every press that reaches it and sends PartBase's notifications only. Its
// record is the object record head alone.
#pragma once

#include <cstdint>

#include "engine/objects/part_base.h"

class BlankPart : public PartBase {
 public:
  BlankPart() { type = TYPE_BLANK_PART; }
  ~BlankPart() override = default;

  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;
};

using BlankPartRecord = ObjectRecordHeader;

// A blank part in the application's current pool, or null.
GuiObject* BlankPart_Create();
