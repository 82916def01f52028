// GuiSystem: the application object, root of the object tree. One instance lives in
// static storage (ApplicationConstruct) and every engine object reaches it through
// GetApplication.
//
// It shows one screen and a stack of pop-up windows above it, starts and stops the
// engine (drawing context, canvas, palette, layers, variable watcher), dispatches the
// queue's messages and forwards what it does not handle, routes pointer and key input,
// keeps focus and press cancellation, collects dirty rectangles and runs the paint
// pass, and drives the system tick. Its behaviour is spread over gui_system.cpp (start,
// stop, dispatch, tick), gui_system_windows.cpp (screens, pop-ups, modal loops),
// gui_system_input.cpp (routing, focus, press cancellation) and gui_system_paint.cpp
// (invalidation, painting, layers, palette).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "engine/objects/container_base.h"
#include "engine/objects/dirty_region_list.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/stack_container.h"

struct DrawContext;
class WindowFrame;

// Which record types a class reads as its own record: its own type, and any other
// type whose record has exactly the same in-memory layout.
using RecordTypeCheck = bool (*)(uint16_t recordType);

// The start record of the system object.
struct SystemConfigRecord : ObjectRecordHeader {
  BackgroundBlock background{};
  uint16_t systemFont = 0;
  uint16_t layerAttribute = 0;  // index 0 of the attribute table
  uint32_t layerColor1 = 0;     // index 0 of the four colour tables
  uint32_t layerColor2 = 0;
  uint32_t layerColor3 = 0;
  uint32_t layerColor4 = 0;
  uint16_t paletteSize = 0;
  uint16_t paletteId = 0;
  uint16_t layerCount = 0;  // 1 to 16
  uint32_t tickPeriod = 0;  // ms
  uint8_t caretMode = 0;
  uint32_t reserved = 0;  // not read
};

// Attribute and colour tables: index 0 is the system's own, 1 to 16 the layers'.
constexpr uint16_t SYSTEM_LAYER_TABLE_SIZE = 17;
constexpr uint8_t SYSTEM_SCREEN_SLOTS = 2;   // sub-pools of pool 6
constexpr uint8_t SYSTEM_POPUP_SLOTS = 10;   // sub-pools of pool 7
constexpr uint8_t SYSTEM_SCREEN_POOL = 6;
constexpr uint8_t SYSTEM_POPUP_POOL = 7;

// Forward modes of messages nobody handled.
enum : uint8_t {
  FORWARD_NONE = 0,
  FORWARD_FOCUSED = 1,
  FORWARD_ALL = 2,
};

// What RunModalPopup answers when nothing opened.
constexpr uint16_t MODAL_NOT_OPENED = 0xFFFF;

// A modal loop that runs: what it must not read again once the objects are gone.
struct ModalLoopState {
  WindowFrame* frame = nullptr;
  uint16_t result = 0;        // the frame's modal result when it was destroyed
  bool frameGone = false;
  GuiObject* savedFocus = nullptr;
  bool focusGone = false;
  WindowFrame* savedModal = nullptr;
  bool savedModalGone = false;
  ModalLoopState* outer = nullptr;
};

// A key being routed along its chain: objects destroyed meanwhile are set to null.
struct KeyWalkState {
  GuiObject** objects = nullptr;
  int count = 0;
  KeyWalkState* outer = nullptr;
};

class GuiSystem : public GuiObject {
 public:
  GuiSystem();
  ~GuiSystem() override = default;

  // Start and stop.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void SetFocusFlag(uint16_t on) override;
  uint32_t Attach(GuiObject* newParent) override;
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // Dispatch and the system tick.
  void OnTimer(uint16_t number) override;
  virtual void DispatchMessage(const EngineMessage* msg);
  virtual void SetForwardMode(uint8_t mode);
  virtual uint8_t GetForwardMode();
  // The handler of MSG_VARIABLES_CHANGED; the object hook of the same name stays.
  using GuiObject::OnVariablesChanged;
  virtual int32_t OnVariablesChanged(uint16_t code, uintptr_t p1, uintptr_t p2);
  virtual uint32_t SetPendingEvents(uint32_t bits);
  virtual void ClearPendingEvents();
  virtual void FlushPendingEventsIfIdle();
  // A hook for a derived application class; the system object's does nothing.
  virtual void OnPendingEvents(uint32_t bits, uint16_t afterPaint);

  // Screens, pop-ups and modal loops.
  // The object factory: adopts the creator's pool as the current pool and builds the
  // object there from its record. The system object knows only TYPE_GUI_OBJECT; the
  // project's application class knows its own types. Every factory builds through
  // BuildFromRecord, which refuses a record the chosen class does not read.
  virtual GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                  GuiObject* creator);
  virtual uint16_t OpenScreen(uint16_t screenId);
  virtual uint16_t OpenPopup(uint16_t popupId);
  virtual uint16_t OpenPopupAlt(uint16_t popupId);
  virtual uint16_t RunModalPopup(uint16_t popupId);
  virtual uint16_t RunModalWindow(WindowFrame* frame);
  virtual GuiObject* CreatePanel(GuiObject* holder, uint16_t panelId);
  // The creation step of opening a screen: the screen object for the id, built in the
  // system's current pool (the slot's sub-pool), or null. The system object knows no
  // screens; application classes replace this.
  virtual GuiObject* CreateScreen(uint16_t screenId);
  // The creation step of opening a pop-up: the frame and its content for the id, both
  // built in the current pool. POPUP_ALREADY_OPEN when the id is open already.
  virtual uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content);

  virtual GuiObject* SetCurrentScreen(GuiObject* screen);  // answers the previous one
  virtual GuiObject* GetCurrentScreen();
  // 0 when the stack has no room for the frame (its list node).
  virtual uint32_t AddPopup(WindowFrame* frame);
  // An application class with a popup stack of its own answers it here; every step
  // that names the popup stack goes through this.
  virtual StackContainer* GetPopupStack();
  virtual void SetScreenSlotUsed(uint8_t slot, uint8_t used);
  virtual uint16_t IsScreenSlotUsed(uint8_t slot);
  virtual void SetPopupSlotUsed(uint8_t slot, uint8_t used);
  virtual uint16_t IsPopupSlotUsed(uint8_t slot);
  virtual uint16_t PopupSendToBack(GuiObject* frame);
  virtual uint16_t PopupBringToFront(GuiObject* frame);
  virtual uint16_t PopupMoveBackward(GuiObject* frame);
  virtual uint16_t PopupMoveForward(GuiObject* frame);
  virtual uint16_t PopupMoveToIndex(GuiObject* frame, int32_t index);
  virtual int32_t PopupIndexOf(GuiObject* frame);
  virtual int32_t PopupCountOfLayer(uint16_t layerNumber);

  // Input routing, focus and press cancellation.
  uint32_t OnPointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  void KeyUp(uint16_t key, uintptr_t p2) override;
  void OnChar(uint16_t character, uintptr_t p2) override;
  virtual uint32_t RoutePointerDownToPopups(uint32_t p1, uint32_t point);
  virtual uint32_t RoutePointerDownToScreen(uint32_t p1, uint32_t point);
  virtual uint32_t RoutePointerMoveToPopups(uint32_t p1, uint32_t point);
  virtual uint32_t RoutePointerMoveToScreen(uint32_t p1, uint32_t point);
  virtual void SetFocus(GuiObject* object);
  virtual GuiObject* GetFocus();
  // 1 when the focus object is the object or lies inside it.
  virtual uint16_t HoldsFocus(GuiObject* object);
  // A window of the popup stack that held the focus has closed: the focus goes back to
  // what held it before the window took it, or to the current screen. The window's pool
  // names its popup slot. Nothing changes when something else has the focus by now.
  virtual void FocusAfterPopup(uint8_t poolId, uint8_t subPoolId);
  virtual void SetDefaultPressTracking(uint8_t value);
  virtual void GetDefaultPressTracking(uint8_t* out);
  virtual void SetSlidInPart(GuiObject* part);
  virtual GuiObject* GetSlidInPart();
  virtual void SetSlidOutPart(GuiObject* part);
  virtual GuiObject* GetSlidOutPart();
  virtual GuiObject* GetKeyTarget();
  virtual void SetKeyTarget(GuiObject* object);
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

  // Invalidation, the paint pass, layers and palette.
  void OnPaint(Canvas* canvas) override;
  void Draw(Canvas* canvas) override;
  void Invalidate(const Rect* rect, uint16_t mode) override;
  void InvalidateRect(const Rect* rect, uint16_t mode) override;
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) override;
  void AfterPaint() override;
  // objects: count objects, top first; those before first take their area without
  // painting.
  virtual void PaintRegion(Canvas* canvas, uint16_t first, uint16_t count, uint16_t index,
                           GuiObject* const* objects, const Rect* rect);
  virtual void PaintCurrentScreen(Canvas* canvas);
  virtual void PaintPopups(Canvas* canvas);
  virtual void PaintBackground(Canvas* canvas);
  virtual uint16_t IsTransparent(WindowFrame* frame);
  // Called by a container after its first paint; clearing keep skips its first-paint
  // hook. The system object keeps it.
  virtual void OnContainerPainted(uint16_t containerId, uint16_t* keep);
  virtual void SetBackground(const BackgroundBlock* block);
  virtual BackgroundBlock* GetBackground();
  virtual void SetSystemFont(uint16_t fontId);
  virtual uint16_t GetSystemFont();
  // Index 0 to 16; a setter refuses a higher index, a getter answers 0 for it.
  virtual void SetLayerAttribute(uint16_t index, uint16_t value);
  virtual uint16_t GetLayerAttribute(uint16_t index);
  virtual void SetLayerColor1(uint16_t index, uint32_t colour);
  virtual uint32_t GetLayerColor1(uint16_t index);
  virtual void SetLayerColor2(uint16_t index, uint32_t colour);
  virtual uint32_t GetLayerColor2(uint16_t index);
  virtual void SetLayerColor3(uint16_t index, uint32_t colour);
  virtual uint32_t GetLayerColor3(uint16_t index);
  virtual void SetLayerColor4(uint16_t index, uint32_t colour);
  virtual uint32_t GetLayerColor4(uint16_t index);
  virtual Canvas* GetCanvas();
  virtual uint16_t GetLayerCount();
  virtual void SetLayered(uint16_t on);
  virtual uint16_t IsLayered();
  virtual void SetCaretMode(uint8_t mode);
  virtual void GetCaretMode(uint8_t* out);
  virtual void SetPaletteMode(uint16_t on);
  virtual uint16_t IsPaletteMode();
  virtual void SetPaletteId(uint16_t paletteId);
  virtual uint16_t GetPaletteId();
  virtual void SetPaletteSize(uint16_t size);
  virtual uint16_t GetPaletteSize();
  virtual void ApplyPalette();

  // Run flags and the system timer.
  virtual void SetRunFlags(uint32_t bits, uint16_t on);
  virtual uint16_t TestRunFlags(uint32_t bits);
  // Both act on the application object, whatever object they are called on.
  virtual void SetQuitRequest(uint16_t value);
  virtual uint16_t IsQuitRequested();
  virtual void RegisterTickObject(GuiObject* object);
  virtual void UnregisterTickObject(GuiObject* object);
  virtual void StartSystemTimer();
  virtual void StopSystemTimer();
  virtual uint32_t GetTickPeriod();
  virtual VariableWatcher* GetVariableWatcher();

  // Clears every reference the engine keeps to an object being destroyed: focus, key
  // target, slide tracking, pressed part and object, current screen, modal window,
  // what running modal loops and pop-up windows remember, and the tick list.
  virtual void ForgetObject(GuiObject* object);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  BackgroundBlock background{};
  uint16_t systemFont = 0;
  uint16_t layerAttributes[SYSTEM_LAYER_TABLE_SIZE] = {};
  uint32_t layerColors1[SYSTEM_LAYER_TABLE_SIZE] = {};
  uint32_t layerColors2[SYSTEM_LAYER_TABLE_SIZE] = {};
  uint32_t layerColors3[SYSTEM_LAYER_TABLE_SIZE] = {};
  uint32_t layerColors4[SYSTEM_LAYER_TABLE_SIZE] = {};
  GuiObject* currentScreen = nullptr;
  StackContainer popupStack{};
  GuiObject* pressedObject = nullptr;  // takes the release of the last press
  GuiObject* focusObject = nullptr;
  Rect dirtyRect{};  // not layered
  DrawContext* drawContext = nullptr;
  Canvas* canvas = nullptr;
  WindowFrame* modalWindow = nullptr;
  uint8_t screenSlots[SYSTEM_SCREEN_SLOTS] = {};
  uint8_t popupSlots[SYSTEM_POPUP_SLOTS] = {};
  uint32_t runFlags = 0;  // 0x1: quit requested
  uint16_t paletteSize = 0;
  uint16_t paletteId = 0;
  GuiObject* tickList = nullptr;
  uint8_t dirty = 0;
  uint8_t forwardMode = FORWARD_FOCUSED;
  uint8_t defaultPressTracking = 0;
  uint16_t layerCount = 0;
  uint8_t layerDirty[OBJ_MAX_LAYER] = {};  // layer n at n - 1
  Rect layerDirtyRects[OBJ_MAX_LAYER] = {};
  DirtyRegionList dirtyList{};
  DirtyRegionList layerDirtyLists[OBJ_MAX_LAYER]{};
  GuiObject* keyTarget = nullptr;
  uint16_t systemTimerRunning = 0;
  int16_t systemTimerUsers = 0;
  VariableWatcher* variableWatcher = nullptr;
  uint32_t tickPeriod = 0;  // ms
  GuiObject* slidInPart = nullptr;
  GuiObject* slidOutPart = nullptr;
  uint8_t caretMode = 0;
  uint8_t openScreenGuard = 0;
  uint16_t pressCancelMask = 0;
  uint16_t pressCancelRequests = 0;
  GuiObject* pressedPart = nullptr;
  uint16_t lastPointerX = 0xFFFF;
  uint16_t lastPointerY = 0xFFFF;
  uint32_t pendingEvents = 0;

  // Not part of the record: the innermost running modal loop and key walk, and whether
  // the last paint pass found no room for its object array (logged once per change).
  ModalLoopState* modalLoops = nullptr;
  KeyWalkState* keyWalks = nullptr;
  GuiObject* tickCursor = nullptr;      // the object the system tick is calling
  GuiObject* tickCursorNext = nullptr;  // where the tick goes on when that one left
  // What held the focus before the window in each popup slot took it.
  GuiObject* focusBeforePopup[SYSTEM_POPUP_SLOTS] = {};
  uint8_t paintArrayFailed = 0;

 protected:
  // Builds an embedded popup stack from the constant stack record as the system
  // object's child and makes it the whole tick list. The constructor does it for
  // popupStack; a class whose GetPopupStack answers a stack of its own does it for
  // that one from its constructor, and Destroy destroys both.
  void SetUpPopupStack(StackContainer& stack);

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

// What CreatePopup answers.
enum : uint16_t {
  POPUP_CREATED = 1,
  POPUP_NOT_CREATED = 0,
  POPUP_ALREADY_OPEN = 2,
};

// Calls OnPendingEvents with the pending bits, if any, and clears them.
void GuiSystem_FlushPendingEvents(GuiSystem* system, uint16_t afterPaint);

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
