/*
 * Frames one ContainerBase content with an optional border, title bar and close box, and passes
 * most of its hooks and unhandled messages on to that content. GetLayout is the single source of
 * the border, title, close-box and content rectangles, so drawing and pointer handling agree on
 * where each part lies. A pointer press inside the content is translated into the content's
 * coordinates and remembered in pressedContent, so the matching release reaches the same container
 * even if the pointer has left it. Draw paints the decoration first, then resizes the content to
 * the content rectangle and paints it with the context's origin shifted to the content's position.
 * Destroy frees the content and, for a pop-up frame, gives back its slot.
 */
#include "engine/objects/window_frame.h"

#include <algorithm>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_shapes2.h"
#include "engine/graphics/gfx_text.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"

namespace {

constexpr int16_t kCloseBoxSize = 14;  // right - left and bottom - top of the close box
constexpr int16_t kCloseBoxInset = 2;  // from the title bar's right edge

int16_t I16(int32_t v) { return static_cast<int16_t>(v); }

// True only when an application exists and reports layered mode as exactly 1.
bool Layered(GuiSystem* app) { return app != nullptr && app->IsLayered() == 1; }

bool Holds(const Rect& r, uint32_t point) {
  const Point p{PackedPointX(point), PackedPointY(point)};
  return RectContainsPoint(&p, &r) == 1;
}

// Shifts both coordinates of a packed point: (30, 40) moved by (-10, -5) gives (20, 35).
uint32_t Moved(uint32_t point, int16_t dx, int16_t dy) {
  return PackPoint(I16(PackedPointX(point) + dx), I16(PackedPointY(point) + dy));
}

// The point in the coordinates of a child placed in the frame.
uint32_t ToChild(GuiObject* child, uint32_t point) {
  // A child placed at (5, 20) receives the frame point (12, 30) as (7, 10).
  return Moved(point, I16(-child->GetX()), I16(-child->GetY()));
}

// The content's rect is in the frame's coordinates, so this test must run on the point before
// ToChild translates it.
bool ContentHolds(GuiObject* content, uint32_t point) {
  Rect r{};
  content->GetRect(&r);
  return Holds(r, point);
}

// The bevel of the frame's layer: the project style the system's layer attribute
// names, without its outline and one pixel wide. Null when the project has none.
const BorderStyle* FrameBevel(GuiSystem* app, uint16_t layerNumber, BorderStyle* out) {
  if (app == nullptr) {
    return nullptr;
  }
  // The style record is copied into out, so removing its outline and forcing a width of 1 leaves
  // the project's own record unchanged.
  const BorderStyle* style = BorderDataGet(static_cast<int16_t>(app->GetId()), layerNumber,
                                           app->GetLayerAttribute(layerNumber));
  if (style == nullptr) {
    return nullptr;
  }
  *out = *style;
  out->frame = COLOR_NONE;
  out->width = 1;
  return out;
}

// Title bar height: the system font's size + 4 only for fonts larger than the minimum.
int16_t TitleHeight(GuiSystem* app) {
  const FontRecord* font = app != nullptr ? FontDataGet(app->GetSystemFont()) : nullptr;
  // A font one size above the minimum gives the minimum + 5, while a font of exactly the minimum
  // gives just the minimum, so the height jumps at that step.
  if (font != nullptr && font->size > FRAME_TITLE_MIN_HEIGHT) {
    return I16(font->size + 4);
  }
  return FRAME_TITLE_MIN_HEIGHT;
}

// Border, title bar and close box, when the frame's background is to be drawn.
void DrawDecoration(WindowFrame& frame, Canvas* canvas) {
  GuiSystem* app = GetApplication();
  const bool layered = Layered(app);
  const uint16_t canvasLayer = canvas->GetLayer();
  const uint16_t own = frame.GetLayer();
  // Layered systems test the canvas's layer, others the single background flag; any answer but 1
  // skips the whole decoration, including the clearing on a foreign layer.
  const uint16_t needed =
      layered ? frame.IsLayerBackgroundInvalid(canvasLayer) : frame.NeedsBackground();
  if (needed != 1) {
    return;
  }
  DrawContext* dc = canvas->GetDc();
  Rect border{};
  Rect title{};
  Rect box{};
  frame.GetLayout(&border, &title, &box, nullptr);
  // Foreign: the canvas draws a layer other than the frame's own, so the border and title are
  // painted in the surface's key colour instead of their styled look.
  const bool foreign = layered && canvasLayer != own;
  uint32_t key = 0;
  if (foreign) {
    LayerConfig config;
    if (DcGetSurfaceConfig(dc, &config) != 1) {
      return;  // logged by the context; without a key colour nothing is cleared
    }
    key = LayerConfigKeyColor(config);
  }
  const bool closeBox = frame.HasTitleBar() == 1 && frame.HasCloseBox() == 1;
  BorderStyle bevelStorage;
  const BorderStyle* bevel = nullptr;
  // The project style is looked up only on the frame's own layer, and only when a border or close
  // box will use it.
  if (!foreign && (frame.HasBorder() == 1 || closeBox)) {
    bevel = FrameBevel(app, own, &bevelStorage);
  }

  if (frame.HasBorder() == 1) {
    if (foreign) {
      DcSetPenColor(dc, key);
      DcSetFill(dc, FILL_NONE, COLOR_NONE, COLOR_NONE);
      DrawRect(dc, &border);
    } else if (bevel != nullptr) {
      // On its own layer, a frame whose project has no style draws no border at all.
      DrawBevelRect(dc, &border, nullptr, bevel, 0);
    }
  }
  if (frame.HasTitleBar() != 1) {
    return;
  }
  if (foreign) {
    // A solid fill: the border step may have left the pattern at none.
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, key, key);
    DrawRect(dc, &title);
    return;
  }
  // Without an application all four colours are 0.
  const uint32_t colour1 = app != nullptr ? app->GetLayerColor1(own) : 0;
  const uint32_t colour2 = app != nullptr ? app->GetLayerColor2(own) : 0;
  const uint32_t colour3 = app != nullptr ? app->GetLayerColor3(own) : 0;
  const uint32_t colour4 = app != nullptr ? app->GetLayerColor4(own) : 0;
  DcSetPenSize(dc, 1, 1);
  DcSetPenColor(dc, colour2);
  // With focus the title uses the foreground fill of the colour3/colour4 pair, otherwise the
  // background fill; SetFocusFlag repaints the title when this changes.
  DcSetFill(dc, frame.HasFocus() == 1 ? FILL_SOLID_FOREGROUND : FILL_SOLID_BACKGROUND, colour3,
            colour4);
  DrawRect(dc, &title);

  DcSetPenColor(dc, colour1);
  // Title text is drawn only when an application exists and its system font can be selected; the
  // handle opened here is closed at the end of this function.
  FontHandle* font = app != nullptr ? DcSelectFont(dc, app->GetSystemFont()) : nullptr;
  if (font != nullptr) {
    DcSetTextFlags(dc, TEXT_FLAG_KEEP_BACKGROUND);
    TextLayout text{};
    text.textColor = colour1;
    text.surfaceTextBackColor = 1;
    text.horizontalAlign = TEXT_ALIGN_CENTER;
    DrawTextById(dc, &title, &text, frame.titleId);
  }
  DcSetPenSize(dc, 1, 1);
  if (closeBox) {
    // Without a project style the bevel hands the box back as its inside.
    Rect inner{};
    // The inner rect is then filled and crossed by two diagonals inset one pixel from its corners.
    DrawBevelRect(dc, &box, &inner, bevel, 0);
    DcSetPenColor(dc, COLOR_NONE);
    DcSetFill(dc, FILL_SOLID_BACKGROUND, colour1, colour2);
    DrawRect(dc, &inner);
    DcSetPenColor(dc, colour1);
    // For an inner rect of (100, 4)-(112, 16), the lines run from (101, 5) to (111, 15) and from
    // (101, 15) to (111, 5).
    DcMoveTo(dc, I16(inner.left + 1), I16(inner.top + 1));
    DrawLineTo(dc, I16(inner.right - 1), I16(inner.bottom - 1));
    DcMoveTo(dc, I16(inner.left + 1), I16(inner.bottom - 1));
    DrawLineTo(dc, I16(inner.right - 1), I16(inner.top + 1));
  }
  if (font != nullptr) {
    TextFontClose(font);
    // The context must not keep a closed handle.
    DcSetFontHandle(dc, nullptr);
  }
}

}  // namespace

// ---- messages and hooks -------------------------------------------------------

int32_t WindowFrame::HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) {
  // MSG_NULL is refused before the base handler can see it.
  if (code == MSG_NULL) {
    return -1;
  }
  const int32_t own = GuiObject::HandleMessage(code, p1, p2);
  // -1 means the frame did not handle the message; only then is it offered to the content, with
  // the same parameters.
  if (own != -1 || content == nullptr) {
    return own;
  }
  return content->HandleMessage(code, p1, p2);
}

int32_t WindowFrame::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

void WindowFrame::SetFocusFlag(uint16_t on) {
  // Values other than 0 and 1 are ignored, and an unchanged state causes no repaint.
  if ((on != 0 && on != 1) || HasFocus() == on) {
    return;
  }
  SetFlagBits(OBJ_FLAG_FOCUS, on);
  if (HasTitleBar() == 1) {
    // The title bar shows the focus by its fill.
    Rect title{};
    GetLayout(nullptr, &title, nullptr, nullptr);
    Invalidate(&title, INVALIDATE_FULL);
  }
}

void WindowFrame::Destroy() {
  GuiSystem* app = GetApplication();
  // The content's pool is read before its teardown, and both pointers are cleared before Destroy
  // so that nothing reached during the teardown finds the half-destroyed content.
  if (content != nullptr) {
    uint8_t contentPool = 0;
    uint8_t contentSubPool = 0;
    content->GetPool(&contentPool, &contentSubPool);
    if (app != nullptr) {
      // What the content's teardown creates comes from the window's own pool.
      app->SetPool(contentPool, contentSubPool);
    }
    ContainerBase* gone = content;
    content = nullptr;
    pressedContent = nullptr;
    gone->Destroy();
    GuiObject_Free(gone);
  }
  // The base teardown runs only after the content is gone.
  GuiObject::Destroy();
  // Only a pop-up's sub-pool is its slot: a frame built in a screen's pool owns none.
  if (app != nullptr && pool == SYSTEM_POPUP_POOL) {
    app->SetPopupSlotUsed(subPool, 0);
  }
}

uint32_t WindowFrame::SetAttributes(const ObjectRecordHeader* record) {
  // When the base refuses the record, titleId is left as it was.
  if (GuiObject::SetAttributes(record) == 0) {
    return 0;
  }
  // The factory admits only records of this class's layout.
  titleId = static_cast<const WindowFrameRecord*>(record)->titleId;
  return 1;
}

void WindowFrame::GetAttributes(ObjectRecordHeader* out) {
  if (out == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame::GetAttributes: no record (id=%u)", id);
    return;
  }
  GuiObject::GetAttributes(out);
  // The caller must pass a WindowFrameRecord: the base fills the header first, then the title id
  // is added.
  static_cast<WindowFrameRecord*>(out)->titleId = titleId;
}

void WindowFrame::SetFocusChain() {
  if (content != nullptr) {
    // The application focuses the content, while the frame sets its own focus flag in every case,
    // even without content.
    if (GuiSystem* app = GetApplication()) {
      app->SetFocus(content);
    }
  }
  SetFocusFlag(1);
}

void WindowFrame::OnChildClose(GuiObject* child) {
  // Only the content's close request closes the frame; other children are ignored.
  if (child != nullptr && child == content) {
    // The pop-up stack closes the whole window.
    RequestClose();
  }
}

void WindowFrame::Validate() {
  GuiObject::Validate();
  if (content != nullptr) {
    content->Validate();
  }
}

void WindowFrame::AfterPaint() {
  GuiObject::AfterPaint();
  if (content != nullptr) {
    content->AfterPaint();
  }
}

void WindowFrame::OnClose() {
  if (content != nullptr) {
    content->OnClose();
  }
}

uint16_t WindowFrame::PreKeyDown(uint16_t key, uintptr_t p2, int32_t* result) {
  // The content's answer is not used: the frame returns 1 whatever the content decides.
  if (content != nullptr) {
    content->PreKeyDown(key, p2, result);
  }
  return 1;
}

uint16_t WindowFrame::PreKeyUp(uint16_t key, uintptr_t p2) {
  if (content != nullptr) {
    content->PreKeyUp(key, p2);
  }
  return 1;
}

uint16_t WindowFrame::PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) {
  if (content != nullptr) {
    // In the frame's coordinates; RoutePointerDown offers it again in the content's.
    content->PrePointerDown(p1, point, decision);
  }
  return 1;
}

uint16_t WindowFrame::PrePointerUp(uint32_t p1, uint32_t point) {
  // Unlike PrePointerDown, the release hook reaches the content only inside it and already
  // translated.
  if (content != nullptr && ContentHolds(content, point)) {
    content->PrePointerUp(p1, ToChild(content, point));
  }
  return 1;
}

uint16_t WindowFrame::PrePaint(Canvas* canvas) {
  if (content != nullptr) {
    content->PrePaint(canvas);
  }
  return 1;
}

void WindowFrame::OnVariablesChanged(VariableWatcher* watcher, uintptr_t p2) {
  if (content != nullptr) {
    content->OnVariablesChanged(watcher, p2);
  }
}

// ---- state copies ---------------------------------------------------------------

uint32_t WindowFrame::Assign(GuiObject& source) {
  // A source that is not a frame is refused before the base copy runs; titleId and localeMark are
  // copied only after the base copy succeeds. CopyTo follows the same order in the other
  // direction.
  auto* other = dynamic_cast<WindowFrame*>(&source);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame::Assign: source is not a window frame (id=%u)", id);
    return 0;
  }
  if (GuiObject::Assign(source) != 1) {
    return 0;
  }
  titleId = other->titleId;
  localeMark = other->localeMark;
  return 1;
}

uint32_t WindowFrame::CopyTo(GuiObject& target) {
  auto* other = dynamic_cast<WindowFrame*>(&target);
  if (other == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame::CopyTo: target is not a window frame (id=%u)", id);
    return 0;
  }
  if (GuiObject::CopyTo(target) != 1) {
    return 0;
  }
  other->titleId = titleId;
  other->localeMark = localeMark;
  return 1;
}

// ---- content and pointer input --------------------------------------------------

ContainerBase* WindowFrame::SetContent(ContainerBase* newContent) {
  // The old content is neither destroyed nor freed: the caller gets it back and owns it. A press
  // on it is forgotten so that a later release does not reach a detached container.
  ContainerBase* old = content;
  content = newContent;
  if (pressedContent == old) {
    pressedContent = nullptr;
  }
  return old;
}

ContainerBase* WindowFrame::GetContent() { return content; }

uint32_t WindowFrame::PointerDown(uint32_t p1, uint32_t point) {
  Rect closeBox{};
  Rect contentRect{};
  GetLayout(nullptr, nullptr, &closeBox, &contentRect);
  // The flags are tested as well because GetLayout leaves closeBox at its zero value when no close
  // box is laid out. While a modal loop runs, the close box ends it with result 0 instead of
  // closing the window.
  if (HasTitleBar() == 1 && HasCloseBox() == 1 && Holds(closeBox, point)) {
    if (IsModalRunning() == 0) {
      RequestClose();
    } else {
      EndModal(0);
    }
    return 1;
  }
  if (content != nullptr) {
    // The content is resized to the current layout before the hit test, so the test sees the
    // layout as it is now.
    content->SetRect(&contentRect);
    RoutePointerDown(p1, point);
  }
  return 1;
}

uint16_t WindowFrame::RoutePointerDown(uint32_t p1, uint32_t point) {
  // PrePointerDown can veto the press by returning anything but 1, but pressedContent is set even
  // then, so the release still goes to the content.
  uint32_t decision = 1;
  if (content == nullptr) {
    return 0;
  }
  if (ContentHolds(content, point) && content->IsEnabled() == 1) {
    const uint32_t local = ToChild(content, point);
    if (content->PrePointerDown(p1, local, &decision) == 1) {
      content->OnPointerDown(p1, local);
    }
    pressedContent = content;
    return 1;
  }
  // Outside the content, or with the content disabled, a pointer-blocking content still counts the
  // press as taken.
  return content->IsPointerBlocking() == 1 ? 1 : 0;
}

uint32_t WindowFrame::OnPointerMove(uint32_t p1, uint32_t point) {
  if (content == nullptr) {
    return 0;
  }
  // Moves are not captured: while a press is held, a move outside the content is not delivered to
  // it.
  if (ContentHolds(content, point) && content->IsEnabled() == 1) {
    content->OnPointerMove(p1, ToChild(content, point));
    return 1;
  }
  return content->IsPointerBlocking() == 1 ? 1 : 0;
}

void WindowFrame::PointerUp(uint32_t p1, uint32_t point) {
  if (pressedContent == nullptr) {
    return;
  }
  // Forgotten before the release runs: the release may close the window.
  ContainerBase* pressed = pressedContent;
  pressedContent = nullptr;
  // The release is translated by the pressed container's current position and is delivered even
  // when it falls outside that container.
  pressed->OnPointerUp(p1, ToChild(pressed, point));
}

// ---- flags and layout -------------------------------------------------------------

void WindowFrame::SetTitleBar(uint16_t on) {
  if ((on != 0 && on != 1) || HasTitleBar() == on) {
    return;
  }
  SetFlagBits(FRAME_FLAG_TITLE_BAR, on);
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t WindowFrame::HasTitleBar() { return TestFlagBits(FRAME_FLAG_TITLE_BAR); }

void WindowFrame::SetCloseBox(uint16_t on) {
  if ((on != 0 && on != 1) || HasCloseBox() == on) {
    return;
  }
  SetFlagBits(FRAME_FLAG_CLOSE_BOX, on);
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t WindowFrame::HasCloseBox() { return TestFlagBits(FRAME_FLAG_CLOSE_BOX); }

void WindowFrame::SetBorder(uint16_t on) {
  if ((on != 0 && on != 1) || HasBorder() == on) {
    return;
  }
  SetFlagBits(FRAME_FLAG_BORDER, on);
  Invalidate(nullptr, INVALIDATE_FULL);
}

uint16_t WindowFrame::HasBorder() { return TestFlagBits(FRAME_FLAG_BORDER); }

void WindowFrame::GetLayout(Rect* border, Rect* title, Rect* closeBox, Rect* contentRect) {
  Rect r{};
  // Rectangles for parts that are not shown are never written. Example: client (0,0)-(200,100)
  // with a border and a 20-pixel title gives border (0,0)-(200,100), bar (1,1)-(199,20), close box
  // (183,4)-(197,18) and content (1,21)-(199,99).
  GetClientRect(&r);
  if (HasBorder() == 1) {
    if (border != nullptr) {
      *border = r;
    }
    RectInflate(&r, -1, -1);
  }
  if (HasTitleBar() == 1) {
    const int16_t h = TitleHeight(GetApplication());
    Rect bar = r;
    // Every min and max clamp keeps the parts inside the space that is left, so a frame shorter
    // than the title height ends up with empty content.
    bar.bottom = I16(std::min<int32_t>(bar.top + h - 1, r.bottom));
    r.top = I16(std::min<int32_t>(r.top + h, r.bottom));
    if (title != nullptr) {
      *title = bar;
    }
    if (HasCloseBox() == 1 && closeBox != nullptr) {
      Rect box = bar;
      box.right = I16(std::max<int32_t>(bar.right - kCloseBoxInset, bar.left));
      box.left = I16(std::max<int32_t>(box.right - kCloseBoxSize, bar.left));
      // 7 is half of kCloseBoxSize, so the box sits centred on the bar's middle: h = 20 puts its
      // top 3 pixels below the bar's top.
      box.top = I16(std::min<int32_t>(bar.top + h / 2 - 7, bar.bottom));
      box.bottom = I16(std::min<int32_t>(box.top + kCloseBoxSize, bar.bottom));
      *closeBox = box;
    }
  }
  if (contentRect != nullptr) {
    *contentRect = r;
  }
}

// ---- modal state ----------------------------------------------------------------

void WindowFrame::SetModalRunning(uint16_t on) { SetFlagBits(FRAME_FLAG_MODAL_RUNNING, on); }

uint16_t WindowFrame::IsModalRunning() { return TestFlagBits(FRAME_FLAG_MODAL_RUNNING); }

void WindowFrame::StartModal() { SetModalRunning(1); }

void WindowFrame::EndModal(uint16_t result) {
  // The result is stored before the running flag drops, so it is already in place once
  // IsModalRunning reads 0.
  modalResult = result;
  SetModalRunning(0);
}

uint16_t WindowFrame::GetModalResult() { return modalResult; }

// ---- drawing ----------------------------------------------------------------------

void WindowFrame::OnPaint(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame::OnPaint: no canvas (id=%u)", id);
    return;
  }
  // No layer test here: on a foreign layer the frame clears its area to the key colour.
  Draw(canvas);
  // Only the state 0 is moved on to 1; any other paint state is kept.
  if (paintState == 0) {
    paintState = 1;
  }
}

void WindowFrame::Draw(Canvas* canvas) {
  if (canvas == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame::Draw: no canvas (id=%u)", id);
    return;
  }
  DrawDecoration(*this, canvas);
  Rect contentRect{};
  GetLayout(nullptr, nullptr, nullptr, &contentRect);
  if (content != nullptr) {
    // The content always fills the area inside the frame.
    content->SetRect(&contentRect);
  }
  DrawContent(canvas);
}

void WindowFrame::DrawContent(Canvas* canvas) {
  if (content == nullptr || canvas == nullptr) {
    return;
  }
  // The content is told to repaint its own background whenever the frame needs its background, so
  // the content does not show what was drawn there before.
  if (Layered(GetApplication())) {
    const uint16_t canvasLayer = canvas->GetLayer();
    if (IsLayerBackgroundInvalid(canvasLayer) == 1) {
      content->SetLayerBackgroundInvalid(canvasLayer, 1);
    }
  } else if (NeedsBackground() == 1) {
    content->SetNeedsBackground(1);
  }
  if (content->IsVisible() != 1) {
    return;
  }
  DrawContext* dc = canvas->GetDc();
  // For content at (1, 21), the origin is offset by (-1, -21) and then by (1, 21); the two offsets
  // cancel, so the context is back at the frame's origin afterwards.
  const Point there{I16(-content->GetX()), I16(-content->GetY())};
  const Point back{content->GetX(), content->GetY()};
  DcOffsetOrigin(dc, &there);
  content->OnPaint(canvas);
  DcOffsetOrigin(dc, &back);
}

// ---- class functions ----------------------------------------------------------------

WindowFrame* WindowFrame_Create() {
  // The frame comes from whatever pool the application has current. The result is null, and the
  // failure logged, when there is no application or that pool is exhausted.
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  WindowFrame* frame = EngineNew<WindowFrame>(poolId, subPoolId);
  if (frame == nullptr) {
    LOG_ERROR("ENGINE", "WindowFrame_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return frame;
}
