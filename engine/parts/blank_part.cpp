#include "engine/parts/blank_part.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_create.h"

GuiObject* BlankPart_Create() { return PartCreate<BlankPart>("BlankPart_Create"); }

// A blank part is copied only to a blank part: the class check comes before PartBase's.
uint32_t BlankPart::CopyTo(GuiObject& target) {
  if (dynamic_cast<BlankPart*>(&target) == nullptr) {
    LOG_ERROR("ENGINE", "BlankPart::CopyTo: target is not a blank part (id=%u)", id);
    return 0;
  }
  return PartBase::CopyTo(target) == 1 ? 1 : 0;
}

uint32_t BlankPart::Assign(GuiObject& source) {
  if (dynamic_cast<BlankPart*>(&source) == nullptr) {
    LOG_ERROR("ENGINE", "BlankPart::Assign: source is not a blank part (id=%u)", id);
    return 0;
  }
  return PartBase::Assign(source) == 1 ? 1 : 0;
}
