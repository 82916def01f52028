#include "engine/objects/window_frame.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"

// stub: frame
int32_t WindowFrame::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) { return GuiObject::HandleMessage(code, p1, p2); }
int32_t WindowFrame::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }
void WindowFrame::SetFocusFlag(uint16_t on) { GuiObject::SetFocusFlag(on); }
void WindowFrame::Destroy() { GuiObject::Destroy(); }
uint32_t WindowFrame::SetAttributes(const ObjectRecordHeader* r) { return GuiObject::SetAttributes(r); }
void WindowFrame::GetAttributes(ObjectRecordHeader* o) { GuiObject::GetAttributes(o); }
void WindowFrame::OnPaint(Canvas*) {}
void WindowFrame::Draw(Canvas*) {}
uint32_t WindowFrame::OnPointerMove(uint32_t, uint32_t) { return 0; }
uint32_t WindowFrame::PointerDown(uint32_t, uint32_t) { return 1; }
void WindowFrame::PointerUp(uint32_t, uint32_t) {}
void WindowFrame::SetFocusChain() { GuiObject::SetFocusChain(); }
void WindowFrame::OnChildClose(GuiObject*) {}
void WindowFrame::Validate() { GuiObject::Validate(); }
void WindowFrame::AfterPaint() { GuiObject::AfterPaint(); }
void WindowFrame::OnClose() {}
uint16_t WindowFrame::PreKeyDown(uint16_t, uintptr_t, int32_t*) { return 1; }
uint16_t WindowFrame::PreKeyUp(uint16_t, uintptr_t) { return 1; }
uint16_t WindowFrame::PrePointerDown(uint32_t, uint32_t, uint32_t*) { return 1; }
uint16_t WindowFrame::PrePointerUp(uint32_t, uint32_t) { return 1; }
uint16_t WindowFrame::PrePaint(Canvas*) { return 1; }
void WindowFrame::OnVariablesChanged(VariableWatcher*, uintptr_t) {}
uint32_t WindowFrame::Assign(GuiObject& s) { return GuiObject::Assign(s); }
uint32_t WindowFrame::CopyTo(GuiObject& t) { return GuiObject::CopyTo(t); }
ContainerBase* WindowFrame::SetContent(ContainerBase* c) { ContainerBase* old = content; content = c; return old; }
ContainerBase* WindowFrame::GetContent() { return content; }
uint16_t WindowFrame::RoutePointerDown(uint32_t, uint32_t) { return 0; }
void WindowFrame::DrawContent(Canvas*) {}
void WindowFrame::SetTitleBar(uint16_t on) { SetFlagBits(FRAME_FLAG_TITLE_BAR, on); }
uint16_t WindowFrame::HasTitleBar() { return TestFlagBits(FRAME_FLAG_TITLE_BAR); }
void WindowFrame::SetCloseBox(uint16_t on) { SetFlagBits(FRAME_FLAG_CLOSE_BOX, on); }
uint16_t WindowFrame::HasCloseBox() { return TestFlagBits(FRAME_FLAG_CLOSE_BOX); }
void WindowFrame::SetBorder(uint16_t on) { SetFlagBits(FRAME_FLAG_BORDER, on); }
uint16_t WindowFrame::HasBorder() { return TestFlagBits(FRAME_FLAG_BORDER); }
void WindowFrame::GetLayout(Rect*, Rect*, Rect*, Rect*) {}
void WindowFrame::SetModalRunning(uint16_t on) { SetFlagBits(FRAME_FLAG_MODAL_RUNNING, on); }
uint16_t WindowFrame::IsModalRunning() { return TestFlagBits(FRAME_FLAG_MODAL_RUNNING); }
void WindowFrame::StartModal() { SetModalRunning(1); }
void WindowFrame::EndModal(uint16_t result) { modalResult = result; SetModalRunning(0); }
uint16_t WindowFrame::GetModalResult() { return modalResult; }
WindowFrame* WindowFrame_Create() { return nullptr; }
