// ContainerBase: an object that holds children. It keeps them in z-order (bottom
// first), remembers a focus child and a pressed child, routes pointer input to the
// topmost child under the pointer, moves the focus by the focus child's key table,
// drives the blinking and ticking of its parts from the system tick, collects the
// dirty rectangles its children report and repaints them in painter's order over its
// background.
#pragma once

#include <cstdint>

#include "engine/objects/dirty_region_list.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/value_list.h"
#include "engine/port/port_types.h"

class PartBase;

// The appearance of a container's background (and of the system object's).
struct BackgroundBlock {
  int16_t fillPattern = 0;  // -1: no fill
  uint32_t foreground = 0;  // 0x00RRGGBB
  uint32_t background = 0;  // 0x00RRGGBB
  uint16_t imageId = 0;     // 0: none
};

// No background fill: what lies below the container shows through.
constexpr int16_t BACKGROUND_NO_FILL = -1;

struct ContainerRecord : ObjectRecordHeader {
  BackgroundBlock background;
  uint32_t blinkOnTime = 0;   // ms
  uint32_t blinkOffTime = 0;  // ms
};

// Key navigation of a focus child, named by its data pointer; only compiled project
// data or the empty default.
struct KeyNavEntry {
  uint16_t key = 0;
  uint16_t stop = 0;  // 1: the key goes on up the focus chain
  uint16_t targetId = 0;
};

struct KeyNavTable {
  uint16_t count = 0;
  const KeyNavEntry* entries = nullptr;
};

// The engine's fixed default table: no entries.
extern const KeyNavTable kEmptyKeyNavTable;

// Margin selectors.
enum : uint16_t {
  MARGIN_ALL = 0,
  MARGIN_TOP = 1,
  MARGIN_BOTTOM = 2,
  MARGIN_LEFT = 4,
  MARGIN_RIGHT = 8,
};

// Focus-child selection modes.
enum : uint16_t {
  FOCUS_SELECT_CHILD = 0,
  FOCUS_SELECT_LOWEST = 1,
  FOCUS_SELECT_TOPMOST = 2,
};

class ContainerBase : public GuiObject {
 public:
  ContainerBase() { type = TYPE_CONTAINER_BASE; }
  ~ContainerBase() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void SetFocusFlag(uint16_t on) override;
  uint32_t Attach(GuiObject* newParent) override;
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void OnPaint(Canvas* canvas) override;
  void Draw(Canvas* canvas) override;
  void BeforeDraw(Canvas* canvas) override;
  uint32_t OnPointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  void SetFocusChain() override;
  void ClearFocusChain() override;
  void OnTimer(uint16_t number) override;
  void OnChildClose(GuiObject* child) override;
  void Validate() override;
  void InvalidateRect(const Rect* rect, uint16_t mode) override;
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) override;
  void AfterPaint() override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  virtual void SetBackground(const BackgroundBlock* block);
  virtual BackgroundBlock* GetBackground();
  virtual uint16_t CreateChildren();
  // 1 when the child was appended, 0 when refused (logged).
  virtual uint32_t AddChild(GuiObject* child);
  virtual void DestroyChildren();
  virtual GuiObject* FindChildById(uint16_t childId);
  virtual ValueList* GetChildList();
  virtual void DrawChildren(Canvas* canvas);
  virtual void DrawBackground(Canvas* canvas);
  virtual uint16_t SelectFocusChild(uint16_t mode, GuiObject* child);
  virtual GuiObject* GetFocusChild();
  virtual void ClearPressedChild();
  // Ends the modal loop of the window frame that holds this container as its content.
  virtual void EndWindow(uint16_t result);
  virtual void RegisterBlinkPart(PartBase* part);
  virtual void UnregisterBlinkPart(PartBase* part);
  virtual void RegisterTickPart(PartBase* part);
  virtual void UnregisterTickPart(PartBase* part);
  virtual ImageRef SetBackgroundImage(ImageRef image);  // answers the previous one
  virtual ImageRef GetBackgroundImage();
  virtual GuiObject* ChildAtPoint(uint32_t point);
  virtual void SetMargin(uint16_t selector, int32_t value);
  virtual void GetMargin(uint16_t selector, uint32_t* out);
  virtual void SetPressTracking(uint8_t value);
  virtual void GetPressTracking(uint8_t* out);
  virtual GuiObject* GetChildByIndex(uint16_t index);
  virtual void OnActivated();
  virtual void OnDeactivated();
  virtual uint16_t SendToBack(GuiObject* child);
  virtual uint16_t BringToFront(GuiObject* child);
  virtual uint16_t MoveBackward(GuiObject* child);
  virtual uint16_t MoveForward(GuiObject* child);
  virtual uint16_t MoveToIndex(GuiObject* child, int32_t index);
  virtual int32_t IndexOfChild(GuiObject* child);
  virtual GuiObject* ChildBelow(GuiObject* child);
  virtual GuiObject* ChildAbove(GuiObject* child);
  virtual int32_t CountChildrenOfLayer(uint16_t layerNumber);
  virtual GuiObject* BottomChildOfLayer(uint16_t layerNumber);
  virtual GuiObject* TopChildOfLayer(uint16_t layerNumber);
  virtual GuiObject* ChildOfLayerAt(int32_t index, uint16_t layerNumber);
  // The object with objectId in the panel shown by the child holderId, which must be a
  // PanelHolder; null when there is no such holder, panel or object.
  virtual GuiObject* FindObjectInPanel(uint16_t holderId, uint16_t objectId);

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  BackgroundBlock background{};
  ValueList children;
  GuiObject* pressedChild = nullptr;
  GuiObject* focusChild = nullptr;
  uint32_t blinkOnTime = 0;   // ms of phase 0
  uint32_t blinkOffTime = 0;  // ms of phase 1
  PartBase* blinkList = nullptr;
  PartBase* tickList = nullptr;
  uint64_t blinkClock = 0;  // PortTimeNow of the last phase change, or of Attach
  DirtyRegionList dirtyList{};
  DirtyRegionList layerDirtyLists[OBJ_MAX_LAYER]{};  // layer n at n - 1
  ImageRef backgroundImage = nullptr;
  uint16_t localeChanged = 0;
  uint8_t blinkPhase = 0;
  uint8_t pressTracking = 0;
  uint16_t margins[4] = {};  // top, bottom, left, right

 protected:
  // The painter's-order walk of DrawChildren: which children to repaint (visible, on
  // the canvas's layer, meeting the clip, needing it or lying above one just
  // repainted), with the flags and layer bits that say how. Each chosen child goes to
  // DrawChild. Classes that draw their children differently keep this selection and
  // replace the two steps.
  void DrawChildrenInOrder(Canvas* canvas);
  // The rectangle the walk tests against the clip: the child's, grown by half a
  // figure's pen.
  virtual void ChildPaintRect(GuiObject* child, Rect* out);
  // Paints one chosen child: the origin moved onto it, its OnPaint, the origin moved
  // back, the host's container hook.
  virtual void DrawChild(Canvas* canvas, GuiObject* child);
  // The rectangle PointerDown tests a child's hit against; the child gets the point
  // relative to its top-left. The child's own rectangle.
  virtual void ChildHitRect(GuiObject* child, Rect* out);
  // The steps of InvalidateRect and InvalidateLayerRect after the choice of the mode
  // the parent is told: the rectangle (null: the client area) joins this container's
  // dirty list and climbs to the parent.
  void CollectRect(const Rect* rect, uint16_t mode, uint16_t reportedMode);
  void CollectLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode,
                        uint16_t reportedMode);
};
