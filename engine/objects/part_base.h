// PartBase: the base of every part. So far only what a part's parent container reads
// and writes: the blink phase it hands down and the links of its blink and tick lists,
// which live in the parts themselves.
#pragma once

#include <cstdint>

#include "engine/objects/gui_object.h"

class PartBase : public GuiObject {
 public:
  PartBase() { type = TYPE_PART_BASE; }
  ~PartBase() override = default;

  virtual void SetBlinkPrev(PartBase* part);
  virtual PartBase* GetBlinkPrev();
  virtual void SetBlinkNext(PartBase* part);
  virtual PartBase* GetBlinkNext();
  virtual void SetBlinkPhase(uint8_t phase);
  virtual uint8_t GetBlinkPhase();
  virtual void SetTickPrev(PartBase* part);
  virtual PartBase* GetTickPrev();
  virtual void SetTickNext(PartBase* part);
  virtual PartBase* GetTickNext();

  uint8_t blinkPhase = 0;
  PartBase* blinkPrev = nullptr;
  PartBase* blinkNext = nullptr;
  PartBase* partTickPrev = nullptr;  // the parent's tick list (not the system's)
  PartBase* partTickNext = nullptr;
};
