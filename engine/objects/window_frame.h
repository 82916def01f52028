// WindowFrame: the frame of a pop-up window. An optional bevelled border, an optional
// title bar with the window title and a close box, around one content container that
// holds the window's parts. It passes messages, hooks, input and drawing on to the
// content, and holds the modal state and result of a modal window.
#pragma once

#include <cstdint>

#include "engine/objects/gui_object.h"

class ContainerBase;

// Class bits of the flag word.
enum : uint32_t {
  FRAME_FLAG_TITLE_BAR = 0x10000,
  FRAME_FLAG_CLOSE_BOX = 0x20000,  // shown only with the title bar
  FRAME_FLAG_BORDER = 0x40000,
  FRAME_FLAG_MODAL_RUNNING = 0x80000,
};

struct WindowFrameRecord : ObjectRecordHeader {
  uint16_t titleId = 0;
};

// Title bar height when the system font is not larger.
constexpr int16_t FRAME_TITLE_MIN_HEIGHT = 14;

class WindowFrame : public GuiObject {
 public:
  WindowFrame() { type = TYPE_WINDOW_FRAME; }
  ~WindowFrame() override = default;

  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override;
  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void SetFocusFlag(uint16_t on) override;
  void Destroy() override;
  uint32_t SetAttributes(const ObjectRecordHeader* record) override;
  void GetAttributes(ObjectRecordHeader* out) override;
  void OnPaint(Canvas* canvas) override;
  void Draw(Canvas* canvas) override;
  uint32_t OnPointerMove(uint32_t p1, uint32_t point) override;
  uint32_t PointerDown(uint32_t p1, uint32_t point) override;
  void PointerUp(uint32_t p1, uint32_t point) override;
  void SetFocusChain() override;
  void OnChildClose(GuiObject* child) override;
  void Validate() override;
  void AfterPaint() override;
  void OnClose() override;
  uint16_t PreKeyDown(uint16_t key, uintptr_t p2, int32_t* result) override;
  uint16_t PreKeyUp(uint16_t key, uintptr_t p2) override;
  uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) override;
  uint16_t PrePointerUp(uint32_t p1, uint32_t point) override;
  uint16_t PrePaint(Canvas* canvas) override;
  void OnVariablesChanged(VariableWatcher* watcher, uintptr_t p2) override;
  uint32_t Assign(GuiObject& source) override;
  uint32_t CopyTo(GuiObject& target) override;

  // Answers the previous content.
  virtual ContainerBase* SetContent(ContainerBase* newContent);
  virtual ContainerBase* GetContent();
  virtual uint16_t RoutePointerDown(uint32_t p1, uint32_t point);
  virtual void DrawContent(Canvas* canvas);
  virtual void SetTitleBar(uint16_t on);
  virtual uint16_t HasTitleBar();
  virtual void SetCloseBox(uint16_t on);
  virtual uint16_t HasCloseBox();
  virtual void SetBorder(uint16_t on);
  virtual uint16_t HasBorder();
  // Frame coordinates. A rectangle the frame does not have is not written (border
  // without a border; title and close box without a title bar; close box without one).
  virtual void GetLayout(Rect* border, Rect* title, Rect* closeBox, Rect* contentRect);
  virtual void SetModalRunning(uint16_t on);
  virtual uint16_t IsModalRunning();
  virtual void StartModal();
  virtual void EndModal(uint16_t result);
  virtual uint16_t GetModalResult();

  // Fields, in record order. Public: the remote GUI's codecs read and write them.
  uint16_t titleId = 0;
  ContainerBase* content = nullptr;
  ContainerBase* pressedContent = nullptr;  // the content while it holds a press
  uint16_t modalResult = 0;
  uint16_t localeMark = 0;  // set by the paint pass after a locale change
};

// A frame in the application's current pool, or null.
WindowFrame* WindowFrame_Create();
