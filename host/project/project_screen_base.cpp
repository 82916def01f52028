/*
 * Implements the shared screen container. CreateChildren walks the screen's child table from index
 * 1 and stores each created child in the slot of the same index, so GetChildByIndex and the table
 * agree. Navigation and quit both go through one Post helper that builds an engine message and
 * logs a queue refusal. The formatters fill fixed char16_t buffers digit by digit, and the cast
 * helpers use dynamic_cast so that a child of an unexpected class yields null.
 */
#include "host/project/project_screen_base.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_queue.h"
#include "host/project/project_data.h"

namespace {

// Only the units digit counts, so callers divide first: Digit(1239) is '9'.
char16_t Digit(uint32_t value) { return static_cast<char16_t>(u'0' + value % 10); }

bool Post(uint32_t code, GuiObject* target, uintptr_t p1, const char* what) {
  EngineMessage msg;
  // A zero result from PortMsgPost means the queue refused; the message is dropped and logged with
  // its p1.
  if (PortMsgPost(*PortMsgBuild(&msg, code, target, p1, 0), 0) == 0) {
    LOG_ERROR("PROJECT", "ProjectScreen: %s not posted (p1=%u)", what,
              static_cast<unsigned>(p1));
    return false;
  }
  return true;
}

}  // namespace

int32_t ProjectScreenBase::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  if (code == MSG_NULL) {
    return -1;
  }
  return ContainerBase::HandleMessage(code, p1, p2);
}

uint16_t ProjectScreenBase::CreateChildren() {
  size_t slotCount = 0;
  GuiObject** slots = ChildSlots(&slotCount);
  size_t childCount = 0;
  const ProjectChildEntry* table = ProjectChildTable(ScreenNumber(), &childCount);
  GuiSystem* app = GetApplication();
  if (table == nullptr || app == nullptr) {
    LOG_ERROR("PROJECT", "ProjectScreen%u::CreateChildren: %s", ScreenNumber(),
              table == nullptr ? "no child table" : "no application object");
    return 1;
  }
  // The table holds one entry more than the screen has children, as the array does.
  const size_t entryCount = childCount + 1;
  if (entryCount != slotCount) {
    // The array decides: a longer table is cut, a shorter one leaves slots empty.
    LOG_ERROR("PROJECT", "ProjectScreen%u::CreateChildren: %zu table entries for %zu slots",
              ScreenNumber(), entryCount, slotCount);
  }
  // 36 table entries against 36 slots create children 1 to 35; a 40-entry table against the same
  // 36 slots still stops at index 35.
  const size_t count = entryCount < slotCount ? entryCount : slotCount;
  // Index 0 is skipped, so slot 0 always stays null.
  for (size_t k = 1; k < count; ++k) {
    const ObjectRecordHeader* record = table[k].record;
    if (record == nullptr) {
      LOG_ERROR("PROJECT", "ProjectScreen%u::CreateChildren: no record at index %zu",
                ScreenNumber(), k);
      continue;
    }
    GuiObject* child = app->CreateObject(record->type, record, this);
    if (child == nullptr) {
      LOG_ERROR("PROJECT",
                "ProjectScreen%u::CreateChildren: child %u (index %zu, type 0x%04x) not "
                "created, left out",
                ScreenNumber(), record->id, k, record->type);
      continue;
    }
    if (AddChild(child) == 0) {
      // Not in the list: nobody else would ever free it.
      child->Destroy();
      GuiObject_Free(child);
      continue;
    }
    // Only a child that AddChild accepted is stored and attached, so every non-null slot is also
    // in the container's list.
    slots[k] = child;
    child->Attach(this);
  }
  return 1;
}

GuiObject* ProjectScreenBase::GetChildByIndex(uint16_t index) {
  size_t count = 0;
  GuiObject** slots = ChildSlots(&count);
  // Index 0 is the array's empty first slot.
  if (index == 0 || index >= count) {
    return nullptr;
  }
  return slots[index];
}

bool ProjectPostScreenChange(uint16_t screenNumber) {
  return Post(MSG_CHANGE_SCREEN, GetApplication(), screenNumber, "screen change");
}

bool ProjectPostQuit() { return Post(MSG_QUIT, nullptr, 0, "quit"); }

void ProjectFormatThreeDigits(uint16_t value, char16_t out[4]) {
  // Each blank is decided on its own digit: 205 reads "2 5", 7 reads "  7".
  const uint32_t hundreds = value / 100u % 10u;
  const uint32_t tens = value % 100u / 10u;
  out[0] = hundreds == 0 ? u' ' : Digit(hundreds);
  out[1] = tens == 0 ? u' ' : Digit(tens);
  out[2] = Digit(value);
  out[3] = 0;
}

void ProjectFormatDecimal(uint16_t value, char16_t out[6]) {
  // Values above 9999 lose their top digits: 12345 reads "234.5".
  out[0] = Digit(value / 1000u);
  out[1] = Digit(value % 1000u / 100u);
  out[2] = Digit(value % 100u / 10u);
  out[3] = u'.';
  out[4] = Digit(value);
  out[5] = 0;
}

LampPart* ProjectAsLamp(GuiObject* object) { return dynamic_cast<LampPart*>(object); }

ImageTextPart* ProjectAsImageText(GuiObject* object) {
  return dynamic_cast<ImageTextPart*>(object);
}
