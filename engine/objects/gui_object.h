// GuiObject: the base of everything that has a place on the screen. It owns the
// geometry, the flag word, the parent and data pointers, the pool it lives in, its
// layer and per-layer invalid bits, its paint state, an optional active rectangle and
// an optional save-under block. Its message handler turns engine messages into the
// hook calls subclasses override; its invalidations climb the parent chain to the
// system object.
#pragma once

#include <cstdint>

#include "engine/objects/engine_object.h"
#include "engine/objects/obj_codes.h"
#include "engine/port/port_copy_area.h"
#include "engine/port/port_types.h"

class Canvas;
class GuiSystem;
class VariableWatcher;
struct Surface;

class GuiObject : public EngineObject {
 public:
  GuiObject() = default;
  ~GuiObject() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;

  virtual uint16_t GetType();
  virtual uint16_t GetId();
  virtual int16_t GetX();
  virtual int16_t GetY();
  virtual void GetPos(Point* out);
  virtual int16_t GetWidth();
  virtual int16_t GetHeight();
  virtual void GetSize(Point* out);
  virtual void SetRect(const Rect* rect);
  virtual void GetRect(Rect* out);
  virtual void GetBounds(Rect* out);
  virtual void GetClientRect(Rect* out);
  virtual void LocalToScreen(Rect* rect);
  virtual uint32_t GetFlags();
  virtual void SetVisible(uint16_t on);
  virtual uint16_t IsVisible();
  virtual void SetEnabled(uint16_t on);
  virtual uint16_t IsEnabled();
  virtual void SetPointerBlocking(uint16_t on);
  virtual uint16_t IsPointerBlocking();
  virtual void SetTextVisible(uint16_t on);
  virtual uint16_t IsTextVisible();
  virtual void SetFocusFlag(uint16_t on);
  virtual uint16_t HasFocus();
  virtual void SetFlagBits(uint32_t bits, uint16_t on);
  virtual uint16_t TestFlagBits(uint32_t bits);
  virtual void SetParent(GuiObject* newParent);
  virtual GuiObject* GetParent();
  virtual void SetData(const void* newData);
  virtual const void* GetData();
  virtual uint32_t Attach(GuiObject* newParent);
  virtual void Destroy();
  virtual uint32_t SetAttributes(const ObjectRecordHeader* record);
  virtual void GetAttributes(ObjectRecordHeader* out);
  virtual void OnPaint(Canvas* canvas);
  virtual void Draw(Canvas* canvas);
  virtual void BeforeDraw(Canvas* canvas);
  virtual void Invalidate(const Rect* rect, uint16_t mode);
  // Both answer the answer of the hook they call.
  virtual uint32_t OnPointerMove(uint32_t p1, uint32_t point);
  virtual uint32_t PointerMove(uint32_t p1, uint32_t point);
  virtual uint32_t PointerMoveHook(uint32_t p1, uint32_t point);
  virtual uint32_t OnPointerDown(uint32_t p1, uint32_t point);
  virtual uint32_t PointerDown(uint32_t p1, uint32_t point);
  virtual uint32_t PointerDownHook(uint32_t p1, uint32_t point);
  virtual void OnPointerUp(uint32_t p1, uint32_t point);
  virtual void PointerUp(uint32_t p1, uint32_t point);
  virtual void PointerUpHook(uint32_t p1, uint32_t point);
  virtual int32_t KeyDown(uint16_t key, uintptr_t p2);
  virtual void KeyUp(uint16_t key, uintptr_t p2);
  virtual void SetFocusChain();
  virtual void ClearFocusChain();
  virtual void OnTimer(uint16_t number);
  virtual int32_t OnQuery(uintptr_t p1, uintptr_t p2);
  virtual void OnChar(uint16_t character, uintptr_t p2);
  virtual void RequestClose();
  virtual void OnChildClose(GuiObject* child);
  virtual void SetPool(uint8_t poolId, uint8_t subPoolId);
  virtual void GetPool(uint8_t* poolId, uint8_t* subPoolId);
  virtual void SetNeedsBackground(uint16_t on);
  virtual uint16_t NeedsBackground();
  virtual void SetNeedsRedraw(uint16_t on);
  virtual uint16_t NeedsRedraw();
  virtual void Validate();
  virtual void InvalidateRect(const Rect* rect, uint16_t mode);
  virtual void SetSystemTickPrev(GuiObject* object);
  virtual GuiObject* GetSystemTickPrev();
  virtual void SetSystemTickNext(GuiObject* object);
  virtual GuiObject* GetSystemTickNext();
  virtual void InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode);
  virtual void SetLayerBackgroundInvalid(uint16_t layerNumber, uint16_t value);
  virtual uint16_t IsLayerBackgroundInvalid(uint16_t layerNumber);
  virtual void SetLayerForegroundInvalid(uint16_t layerNumber, uint16_t value);
  virtual uint16_t IsLayerForegroundInvalid(uint16_t layerNumber);
  virtual void SetLayer(uint16_t layerNumber);
  virtual uint16_t GetLayer();
  virtual void* SaveUnder(Surface* surface, CopyAreaSource area);
  virtual void* RestoreUnder(Surface* surface, CopyAreaSource area);
  virtual void FreeUnder();
  virtual void AfterPaint();
  virtual void OnFirstPaint();
  virtual void SetPaintState(uint16_t state);
  virtual uint16_t GetPaintState();
  virtual void OnOpen(GuiObject* owner, uint16_t* result);
  virtual void OnClose();
  virtual uint16_t PreKeyDown(uint16_t key, uintptr_t p2, int32_t* result);
  virtual uint16_t PreKeyUp(uint16_t key, uintptr_t p2);
  virtual void PreQuery(uintptr_t p1, uintptr_t p2, int32_t* answer);
  virtual uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision);
  virtual uint16_t PrePointerUp(uint32_t p1, uint32_t point);
  virtual uint16_t PrePaint(Canvas* canvas);
  virtual void AfterTimer(uint16_t number);
  virtual void OnVariablesChanged(VariableWatcher* watcher, uintptr_t p2);
  virtual uint16_t HitTest(uint32_t point);
  // State copies of the remote mirror. Each class copies its own fields and answers 0
  // when the other object is not of its class.
  virtual uint32_t Assign(GuiObject& source);
  virtual uint32_t CopyTo(GuiObject& target);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint16_t type = TYPE_GUI_OBJECT;
  uint16_t id = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  uint32_t flags = 0;
  GuiObject* parent = nullptr;
  const void* data = nullptr;
  GuiObject* tickPrev = nullptr;
  GuiObject* tickNext = nullptr;
  uint8_t pool = 0;
  uint8_t subPool = 0;
  uint16_t layer = 0;
  uint32_t layerMasks = 0;  // bit n-1: foreground of layer n; bit 16+n-1: its background
  uint16_t paintState = 0;  // 0 never drawn, 1 drawn, 2 first paint reported
  uint16_t activeRectSet = 0;
  Rect activeRect{};  // parent coordinates
  uint8_t* savedPixels = nullptr;  // pool 8
  uint8_t* savedMarks = nullptr;   // pool 8
  // Size of the saved blocks, so that a restore never reads past them.
  int16_t savedWidth = 0;
  int16_t savedHeight = 0;

 protected:
  // The press check of an object that appeared, moved or was enabled under the
  // pointer over the pressed part.
  void CheckPressUnderPointer();
};

// A plain GuiObject in the application's current pool, or null.
GuiObject* GuiObject_Create();

// Frees an object that its owner has closed and destroyed into its own pool.
void GuiObject_Free(GuiObject* object);

// Offers a message to an object: -1 for a null object.
int32_t GuiObject_Send(GuiObject* object, uint16_t code, uintptr_t p1, uintptr_t p2);
