#include "engine/objects/part_base.h"

void PartBase::SetBlinkPrev(PartBase* part) { blinkPrev = part; }
PartBase* PartBase::GetBlinkPrev() { return blinkPrev; }
void PartBase::SetBlinkNext(PartBase* part) { blinkNext = part; }
PartBase* PartBase::GetBlinkNext() { return blinkNext; }

void PartBase::SetBlinkPhase(uint8_t phase) {
  if (phase == blinkPhase) {
    return;
  }
  blinkPhase = phase;
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint8_t PartBase::GetBlinkPhase() { return blinkPhase; }
void PartBase::SetTickPrev(PartBase* part) { partTickPrev = part; }
PartBase* PartBase::GetTickPrev() { return partTickPrev; }
void PartBase::SetTickNext(PartBase* part) { partTickNext = part; }
PartBase* PartBase::GetTickNext() { return partTickNext; }
