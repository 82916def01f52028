// GuiSystem: the application object, root of the object tree. One instance lives in
// static storage (ApplicationConstruct) and every engine object reaches it through
// GetApplication.
//
// This holds what the objects below it use of it: its pool, focus, key target,
// pressed object and part, slide tracking, press cancellation, the modal window,
// layers, the canvas, the system timer and the tick list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/objects/gui_object.h"

struct DrawContext;

// Which record types a class reads as its own record: its own type, and any other
// type whose record has exactly the same in-memory layout.
using RecordTypeCheck = bool (*)(uint16_t recordType);

class GuiSystem : public GuiObject {
 public:
  GuiSystem();
  ~GuiSystem() override = default;

  void SetFocusFlag(uint16_t on) override;
  void OnTimer(uint16_t number) override;

  // The object factory: adopts the creator's pool as the current pool and builds the
  // object there from its record. The system object knows only TYPE_GUI_OBJECT; the
  // project's application class knows its own types. Every factory builds through
  // BuildFromRecord, which refuses a record the chosen class does not read.
  virtual GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                  GuiObject* creator);
  virtual GuiObject* SetCurrentScreen(GuiObject* screen);  // answers the previous one
  virtual GuiObject* GetCurrentScreen();
  virtual void SetFocus(GuiObject* object);
  virtual GuiObject* GetFocus();
  virtual Canvas* GetCanvas();
  virtual void SetRunFlags(uint32_t bits, uint16_t on);
  virtual uint16_t TestRunFlags(uint32_t bits);
  // Both act on the application object, whatever object they are called on.
  virtual void SetQuitRequest(uint16_t value);
  virtual uint16_t IsQuitRequested();
  virtual void RegisterTickObject(GuiObject* object);
  virtual void UnregisterTickObject(GuiObject* object);
  virtual void SetLayered(uint16_t on);
  virtual uint16_t IsLayered();
  virtual void StartSystemTimer();
  virtual void StopSystemTimer();
  virtual uint32_t GetTickPeriod();
  virtual void SetDefaultPressTracking(uint8_t value);
  virtual void GetDefaultPressTracking(uint8_t* out);
  virtual void SetSlidInPart(GuiObject* part);
  virtual GuiObject* GetSlidInPart();
  virtual void SetSlidOutPart(GuiObject* part);
  virtual GuiObject* GetSlidOutPart();
  virtual GuiObject* GetKeyTarget();
  virtual void SetKeyTarget(GuiObject* object);
  virtual VariableWatcher* GetVariableWatcher();
  virtual uint32_t ProcessPressCancel();
  virtual uint32_t SetPressCancelMask(uint16_t bits, uint8_t on);
  virtual uint16_t GetPressCancelMask();
  virtual uint16_t GetPressCancelRequests();
  virtual uint32_t RequestPressCancel(uint16_t reasons);
  virtual GuiObject* GetPressedPart();
  virtual uint32_t SetPressedPart(GuiObject* part);
  virtual void SetLastPointerPos(const Point* point);
  virtual uint32_t GetLastPointerPos();
  virtual uint16_t IsAbovePressedPart(GuiObject* object);
  virtual uint16_t GetLayerCount();
  // Called by a container after its first paint; clearing keep skips its first-paint
  // hook. The system object keeps it.
  virtual void OnContainerPainted(uint16_t containerId, uint16_t* keep);

  // Clears every reference the engine keeps to an object being destroyed: focus, key
  // target, slide tracking, pressed part and object, modal window and the tick list.
  virtual void ForgetObject(GuiObject* object);

  // Fields (those the rest of the system object's behaviour adds come with it).
  GuiObject* currentScreen = nullptr;
  GuiObject* pressedObject = nullptr;  // takes the release of the last press
  GuiObject* focusObject = nullptr;
  DrawContext* drawContext = nullptr;
  Canvas* canvas = nullptr;
  GuiObject* modalWindow = nullptr;
  uint32_t runFlags = 0;  // 0x1: quit requested
  GuiObject* tickList = nullptr;
  uint8_t defaultPressTracking = 0;
  uint16_t layerCount = 0;
  GuiObject* keyTarget = nullptr;
  uint16_t systemTimerRunning = 0;
  int16_t systemTimerUsers = 0;
  VariableWatcher* variableWatcher = nullptr;
  uint32_t tickPeriod = 0;  // ms
  GuiObject* slidInPart = nullptr;
  GuiObject* slidOutPart = nullptr;
  uint16_t pressCancelMask = 0;
  uint16_t pressCancelRequests = 0;
  GuiObject* pressedPart = nullptr;
  uint16_t lastPointerX = 0xFFFF;
  uint16_t lastPointerY = 0xFFFF;

 protected:
  // A factory's steps once it has chosen a class for objectType and adopted the
  // creator's pool: the class reads the record as its own record, so a record of
  // another layout is refused (null, logged) before anything is allocated. readsRecord
  // null admits exactly objectType; a factory that maps objectType onto a class of
  // another type passes that class's check, which admits exactly the record types
  // sharing its record's layout. The new object gets the current pool and the record;
  // a record SetAttributes refuses leaves nothing allocated.
  template <class CreateFn>
  GuiObject* BuildFromRecord(uint16_t objectType, const ObjectRecordHeader* record,
                             CreateFn create, RecordTypeCheck readsRecord = nullptr) {
    if (!AdmitsRecord(objectType, record, readsRecord)) {
      return nullptr;
    }
    return ApplyRecord(create(), record);
  }

 private:
  bool AdmitsRecord(uint16_t objectType, const ObjectRecordHeader* record,
                    RecordTypeCheck readsRecord);
  GuiObject* ApplyRecord(GuiObject* object, const ObjectRecordHeader* record);
};

// Flag bits of the system object.
enum : uint32_t {
  SYSTEM_FLAG_PALETTE = 0x10000,
  SYSTEM_FLAG_LAYERED = 0x20000,
  SYSTEM_FLAG_SYNTHETIC = 0x80000000u,  // a slide-tracking press or release is running
};

// The application object of this engine session; null before the first
// ApplicationConstruct and after ApplicationDestroy.
GuiSystem* GetApplication();

// Static storage of the application object.
constexpr size_t APPLICATION_STORAGE_SIZE = 64 * 1024;
void* ApplicationStorage();
void ApplicationSet(GuiSystem* app);

// Ends the current application object's life, if any.
void ApplicationDestroy();

// Places a new application object of class T (GuiSystem or a class derived from it)
// for an engine session, ending the previous one.
template <class T>
T* ApplicationConstruct() {
  static_assert(std::is_base_of_v<GuiSystem, T>);
  static_assert(sizeof(T) <= APPLICATION_STORAGE_SIZE);
  static_assert(alignof(T) <= 64);
  ApplicationDestroy();
  T* app = new (ApplicationStorage()) T();
  ApplicationSet(app);
  return app;
}
