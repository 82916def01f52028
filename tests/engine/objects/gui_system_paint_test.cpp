/*
 * Tests the GUI system's paint pass by posting invalidations, taking the one paint message they
 * produce and running it. The checks look at the shared log of which object painted under which
 * device clip, and at the pixels of a small slot canvas. The fixture builds a 16 x 8 system, a
 * pointer-blocking popup stack and a 12-wide screen, and each test runs once flat and once
 * layered. Popups are frame and content pairs owned by the fixture and appended to the stack.
 * Further suites check invalidation bookkeeping without a pass, the system's answer on whether a
 * window is transparent, and palette loading.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_queue.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/slot_canvas.h"
#include "tests/support/support.h"

namespace {

using testsupport::Joined;
using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::Recording;
using testsupport::SlotCanvas;

// What the paint pass did, across objects, in order.
std::vector<std::string> g_log;

// Gives "left,top,right,bottom". Right and bottom are inclusive, so the whole 16 x 8 system prints
// as "0,0,15,7".
std::string RectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Calls with the device clip the object was given.
void LogCall(const std::string& name, const char* what, Canvas* canvas) {
  // Logs "name what clip". The background's empty what leaves two spaces, as in "background
  // 12,1,13,5".
  g_log.push_back(name + " " + what + " " + RectText(canvas->GetDc()->clip));
}

// Fills the client rectangle with no outline (the pen is COLOR_NONE), so each painted pixel shows
// the colour's digit in the canvas dump.
void FillClient(GuiObject& o, Canvas* canvas, uint32_t colour) {
  DrawContext* dc = canvas->GetDc();
  Rect client{};
  o.GetClientRect(&client);
  DcSetPenColor(dc, COLOR_NONE);
  DcSetFill(dc, FILL_SOLID_FOREGROUND, colour, colour);
  DrawRect(dc, &client);
}

// A screen: a real container (its background is its colour) that logs its paint.
class ScreenProbe : public Recording<ContainerBase> {
 public:
  // While this is above zero, each OnPaint takes one off it and invalidates {1,1,2,2}, the
  // screen's own corner, while the pass is still running.
  int invalidateWhileDrawn = 0;  // times it invalidates itself from OnPaint
  // PrePaint is logged before the base runs. The transparency tests use its absence from the log
  // to show which objects were painted without it.
  uint16_t PrePaint(Canvas* canvas) override {
    g_log.push_back("screen PrePaint");
    return Recording<ContainerBase>::PrePaint(canvas);
  }
  void OnPaint(Canvas* canvas) override {
    LogCall("screen", "paint", canvas);
    if (invalidateWhileDrawn > 0) {
      --invalidateWhileDrawn;
      const Rect mine{1, 1, 2, 2};
      Invalidate(&mine, INVALIDATE_FULL);
    }
    // The container's own paint fills its background with kScreenColour, which is where the '1'
    // pixels come from.
    ContainerBase::OnPaint(canvas);
  }
  void Draw(Canvas* canvas) override { ContainerBase::Draw(canvas); }
};

// A pop-up window that paints itself in one colour; what the frame draws of its own
// is not what these tests look at.
class FrameProbe : public Recording<WindowFrame> {
 public:
  std::string name;
  uint32_t colour = 0;
  uint16_t PrePaint(Canvas* canvas) override {
    g_log.push_back(name + " PrePaint");
    return Recording<WindowFrame>::PrePaint(canvas);
  }
  void OnPaint(Canvas* canvas) override {
    LogCall(name, "paint", canvas);
    FillClient(*this, canvas, colour);
    // Only the move from 0 to 1 happens here. AfterPaintReachesTheWindowsAndTheScreen expects the
    // pass to take it on to 2 and to report OnFirstPaint.
    if (paintState == 0) {
      paintState = 1;
    }
  }
};

class TestSystem : public GuiSystem {
 public:
  // Logs the clip for the parts of a dirty rectangle that no screen or popup covers, such as
  // columns 12 to 15.
  void PaintBackground(Canvas* target) override {
    LogCall("background", "", target);
    GuiSystem::PaintBackground(target);
  }
};

constexpr int kWidth = 16;
constexpr int kHeight = 8;
constexpr uint32_t kScreenColour = 1;
constexpr uint32_t kSystemColour = 3;
// In layered mode the system background appears as this key colour rather than kSystemColour.
// SetUp writes it into the surface's config, and BackgroundColour picks between the two.
constexpr uint32_t kKeyColour = 7;
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;

// A system object over a 16 x 8 surface with a 12 x 8 screen at its left: the
// right-hand 4 columns belong to nobody. Runs flat and layered with one layer (the
// host's start record is layered).
class PaintTest : public EngineFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    PortLocaleResetForTesting();
    g_log.clear();
    // app_ is pointed at the test system on the next line, so the fixture's helpers and its
    // teardown act on the same object.
    sys_ = ApplicationConstruct<TestSystem>();
    app_ = sys_;
    Place(*sys_, 0, 0, kWidth, kHeight);
    sys_->background = BackgroundBlock{FILL_SOLID_FOREGROUND, kSystemColour, kSystemColour, 0};
    // The canvas wraps the slot surface's device context. The system paints through it and flushes
    // its dirty lists to it.
    canvas_ = Canvas_Create(&surface_.dc);
    ASSERT_NE(canvas_, nullptr);
    sys_->canvas = canvas_;
    sys_->drawContext = &surface_.dc;
    // With one layer, the lists and flags read are those of layer 1, at index 0 of each per-layer
    // array.
    if (Layered()) {
      sys_->SetLayered(1);
      sys_->layerCount = 1;
      canvas_->SetLayerCount(1);
      surface_.surface.config.word[3] = kKeyColour;  // the test surface stands for layer 1
    }
    stack_ = sys_->GetPopupStack();
    Place(*stack_, 0, 0, kWidth, kHeight, kShown | OBJ_FLAG_POINTER_BLOCKING);
    stack_->background.fillPattern = BACKGROUND_NO_FILL;
    stack_->parent = sys_;
    // The screen covers columns 0 to 11 only. Dirty rectangles reaching columns 12 to 15 are
    // therefore handed to PaintBackground.
    Place(screen_, 0, 0, 12, kHeight);
    screen_.background = BackgroundBlock{FILL_SOLID_FOREGROUND, kScreenColour, kScreenColour, 0};
    screen_.parent = sys_;
    screen_.layer = Layered() ? 1 : 0;
    sys_->currentScreen = &screen_;
  }

  void TearDown() override {
    // The stack's list is emptied before frames_ and contents_ free the popups, so it holds no
    // pointers to freed frames.
    ObjectList_Clear(&stack_->children);
    // The system drops its canvas and its screen before the canvas is freed and before screen_ is
    // destroyed with the fixture.
    sys_->canvas = nullptr;
    sys_->currentScreen = nullptr;
    Canvas_Free(canvas_);
    PortLocaleResetForTesting();
    EngineFixture::TearDown();
  }

  bool Layered() const { return GetParam(); }

  // A pop-up on top of the others: an opaque content unless said otherwise.
  FrameProbe* Popup(const std::string& name, int x, int y, int w, int h, uint32_t colour,
                    int16_t contentFill = FILL_SOLID_FOREGROUND) {
    // Both objects stay owned by the fixture's vectors, and the stack only links to them.
    auto frame = std::make_unique<FrameProbe>();
    auto content = std::make_unique<ContainerBase>();
    frame->name = name;
    frame->colour = colour;
    // Frame positions are in system coordinates, and the content sits at the frame's origin with
    // the frame's size.
    Place(*frame, x, y, w, h);
    frame->layer = Layered() ? 1 : 0;
    Place(*content, 0, 0, w, h);
    // Passing BACKGROUND_NO_FILL with no image makes the content see-through. The pass then
    // repaints the screen under the popup, as the transparency cases show.
    content->background = BackgroundBlock{contentFill, colour, colour, 0};
    content->parent = frame.get();
    frame->content = content.get();
    frame->parent = stack_;
    // Appending puts each new popup above those made before it, so stack order is paint order.
    stack_->AddChild(frame.get());
    FrameProbe* made = frame.get();
    frames_.push_back(std::move(frame));
    contents_.push_back(std::move(content));
    return made;
  }

  // Takes the one paint message there must be and runs the pass it asks for.
  void RunPaintMessage() {
    // Any number of invalidations before a pass must coalesce into exactly one pending message.
    ASSERT_EQ(PortQueuePendingCount(), 1);
    EngineMessage m;
    ASSERT_EQ(PortMsgGet(&m, 0), 1);
    ASSERT_EQ(m.code, MSG_PAINT);
    EXPECT_EQ(m.target, sys_);
    EXPECT_EQ(m.p1, reinterpret_cast<uintptr_t>(canvas_));
    // The log is cleared after the message is taken, so it holds only what the pass itself did.
    g_log.clear();
    sys_->OnPaint(reinterpret_cast<Canvas*>(m.p1));
  }

  // Flat mode keeps one system list. Layered mode keeps one list per layer, and layer 1 is index
  // 0.
  DirtyRegionList& List() { return Layered() ? sys_->layerDirtyLists[0] : sys_->dirtyList; }
  // The rectangles the canvas copied to the display at the end of the pass.
  DirtyRegionList& Flushed() {
    return Layered() ? canvas_->layerDirtyLists[0] : canvas_->frameDirtyList;
  }

  // The system's own mark of what needs repainting.
  uint16_t SystemInvalid() {
    return Layered() ? sys_->IsLayerForegroundInvalid(1) : sys_->NeedsRedraw();
  }

  uint32_t BackgroundColour() const { return Layered() ? kKeyColour : kSystemColour; }

  SlotCanvas surface_{kWidth, kHeight, 1, 0};
  TestSystem* sys_ = nullptr;
  Canvas* canvas_ = nullptr;
  StackContainer* stack_ = nullptr;
  ScreenProbe screen_;
  std::vector<std::unique_ptr<FrameProbe>> frames_;
  std::vector<std::unique_ptr<ContainerBase>> contents_;
};

std::string LayeredName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Layered" : "Flat";
}

// Two disjoint rectangles are painted separately, each with its own PrePaint, in invalidation
// order. They reach the display as two flushed rectangles.
TEST_P(PaintTest, TwoInvalidationsGiveOneMessageAndOnePassOverBoth) {
  // The caret mode set on the system is expected on the device context after the pass.
  sys_->SetCaretMode(2);
  const Rect left{1, 1, 2, 2};
  const Rect right{8, 5, 9, 6};
  screen_.Invalidate(&left, INVALIDATE_FULL);
  screen_.Invalidate(&right, INVALIDATE_FULL);
  EXPECT_EQ(sys_->dirty, 1);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 1,1,2,2 | screen PrePaint | screen paint 8,5,9,6");
  ASSERT_EQ(Flushed().count, 2u);
  EXPECT_EQ(RectText(Flushed().rects[0]) + " " + RectText(Flushed().rects[1]),
            "1,1,2,2 8,5,9,6");
  EXPECT_EQ(surface_.dc.caretMode, 2);
  // Clean again: nothing queued, nothing kept.
  EXPECT_EQ(PortQueuePendingCount(), 0);
  EXPECT_EQ(sys_->dirty, 0);
  EXPECT_EQ(sys_->layerDirty[0], 0);
  EXPECT_EQ(List().count, 0u);
  EXPECT_EQ(screen_.NeedsRedraw(), 0);
  EXPECT_EQ(screen_.layerMasks, 0u);
  // The first paint is reported once, through the system's AfterPaint.
  EXPECT_EQ(sys_->paintState, 2);
  EXPECT_EQ(screen_.paintState, 2);
  EXPECT_NE(screen_.Joined().find("OnFirstPaint"), std::string::npos);
  // A message without anything dirty is a pass that does nothing.
  g_log.clear();
  // A pass with nothing dirty logs nothing, even with a null canvas argument.
  sys_->OnPaint(nullptr);
  EXPECT_TRUE(g_log.empty());
}

// The frame sits at (2,1), so the frame rectangle {1,2,3,3} is {3,3,5,4} in system coordinates. It
// lies wholly inside the opaque popup, so the screen is not asked to paint.
TEST_P(PaintTest, ARectangleInsideAnOpaquePopupIsPaintedByThePopupAlone) {
  FrameProbe* popup = Popup("popup", 2, 1, 8, 5, 2);
  const Rect inside{1, 2, 3, 3};  // the frame's coordinates
  popup->Invalidate(&inside, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log), "popup PrePaint | popup paint 3,3,5,4");
}

// The popup covers columns 2 to 5 and rows 2 to 4. The dirty rectangle is split in the logged
// order: the popup's part, the screen to its right (6 to 11), nobody's columns (12 to 13), then
// the screen strips above (row 1) and below (row 5) the popup.
TEST_P(PaintTest, AHalfCoveredRectangleIsSharedByPopupScreenAndBackground) {
  Popup("popup", 2, 2, 4, 3, 2);
  const Rect dirty{4, 1, 13, 5};
  sys_->Invalidate(&dirty, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "popup PrePaint | popup paint 4,2,5,4 | "
            "screen PrePaint | screen paint 6,1,11,5 | background  12,1,13,5 | "
            "screen PrePaint | screen paint 4,1,5,1 | "
            "screen PrePaint | screen paint 4,5,5,5");
  // Columns 12 and 13 take the background colour, while 14 and 15 lie outside the rectangle and
  // stay untouched.
  const char b = static_cast<char>('0' + BackgroundColour());
  const std::string edge = std::string(2, b) + "..";
  EXPECT_EQ(surface_.Pixels(), (std::vector<std::string>{
                                   "................",
                                   "....11111111" + edge,
                                   "....22111111" + edge,
                                   "....22111111" + edge,
                                   "....22111111" + edge,
                                   "....11111111" + edge,
                                   "................",
                                   "................",
                               }));
  // The context is as the pass found it.
  EXPECT_EQ(surface_.dc.origin.x, 0);
  EXPECT_EQ(surface_.dc.origin.y, 0);
}

// A foreground-only rectangle still sends the uncovered part through PaintBackground, yet the row
// stays empty. The screen's foreground here draws nothing.
TEST_P(PaintTest, AForegroundRectangleLeavesTheBackgroundAlone) {
  const Rect dirty{10, 2, 13, 3};  // half screen, half nobody's
  sys_->Invalidate(&dirty, INVALIDATE_FOREGROUND);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 10,2,11,3 | background  12,2,13,3");
  // Neither the screen's background nor the system's is repainted.
  EXPECT_EQ(surface_.Pixels()[2], "................");
}

// Because the rectangle touches the transparent "glass", the whole rectangle is painted by the
// screen first. It is then handed to each popup it touches, in stack order, without PrePaint.
// "far" lies outside it and is never called.
TEST_P(PaintTest, ARectangleTouchingATransparentPopupRepaintsTheScreenThenThePopups) {
  Popup("low", 0, 0, 3, 3, 4);
  Popup("glass", 4, 2, 4, 3, 2, BACKGROUND_NO_FILL);  // no fill, no image
  Popup("far", 9, 5, 2, 2, 5);                          // opaque, outside the rectangle
  const Rect dirty{1, 1, 5, 2};
  sys_->Invalidate(&dirty, INVALIDATE_FOREGROUND);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 1,1,5,2 | low paint 1,1,5,2 | glass paint 1,1,5,2");
  // Columns 1 and 2 come from "low", and 3 to 5 from the screen. On row 2, "glass" paints its own
  // colour over columns 4 and 5.
  EXPECT_EQ(surface_.Pixels()[1], ".44111..........");
  EXPECT_EQ(surface_.Pixels()[2], ".44122..........");
  EXPECT_EQ(sys_->dirty, 0);
  EXPECT_EQ(stack_->NeedsBackground() + stack_->layerMasks, 0u);
}

// The content is 4 x 3 but its image is only 4 x 2, so the popup counts as transparent. The
// content holds the address of record, so changing image later changes what the next pass sees.
TEST_P(PaintTest, APopupWithAnImageSmallerThanItsContentLetsTheScreenShow) {
  ImageRecord image;
  image.width = 4;
  image.height = 2;  // one row short
  ImageRecord* record = &image;
  FrameProbe* popup = Popup("popup", 4, 2, 4, 3, 2, BACKGROUND_NO_FILL);
  contents_.back()->background.imageId = 9;
  contents_.back()->backgroundImage = &record;
  // At frame origin (4,2) this is {6,3,9,3}, which runs past the popup's right edge at column 7.
  const Rect dirty{2, 1, 5, 1};  // frame coordinates: over its right edge
  popup->Invalidate(&dirty, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log), "screen PrePaint | screen paint 6,3,9,3 | popup paint 6,3,9,3");

  // Once the popup is opaque, it paints columns 6 and 7 alone, and the screen takes 8 and 9.
  image.height = 3;  // as large as the content: the pop-up covers what it holds
  popup->Invalidate(&dirty, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "popup PrePaint | popup paint 6,3,7,3 | screen PrePaint | screen paint 8,3,9,3");
}

// The rectangle the screen dirties during its own paint must survive the pass. The rectangle just
// painted stays listed too, and both are repainted by the message that invalidation posted.
TEST_P(PaintTest, AnObjectInvalidatingItselfWhileDrawnKeepsTheSystemDirty) {
  screen_.invalidateWhileDrawn = 1;
  const Rect dirty{4, 4, 6, 6};
  sys_->Invalidate(&dirty, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log), "screen PrePaint | screen paint 4,4,6,6");
  EXPECT_EQ(sys_->dirty, 1);
  EXPECT_EQ(SystemInvalid(), 1) << "not validated";
  EXPECT_EQ(screen_.NeedsRedraw(), 1) << "not validated";
  // The list keeps what was painted and what came in meanwhile, for the next pass.
  ASSERT_EQ(List().count, 2u);
  EXPECT_EQ(RectText(List().rects[0]) + " " + RectText(List().rects[1]), "4,4,6,6 1,1,2,2");
  if (Layered()) {
    EXPECT_EQ(sys_->layerDirty[0], 1);
  }

  RunPaintMessage();  // the message the invalidation posted
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 4,4,6,6 | screen PrePaint | screen paint 1,1,2,2");
  EXPECT_EQ(sys_->dirty, 0);
  EXPECT_EQ(List().count, 0u);
  EXPECT_EQ(screen_.NeedsRedraw(), 0);
  EXPECT_EQ(PortQueuePendingCount(), 0);
}

TEST_P(PaintTest, NoRoomForTheObjectArrayKeepsTheDirtyStateWithoutRepostingOrRepeating) {
  const Rect dirty{2, 2, 3, 3};
  sys_->Invalidate(&dirty, INVALIDATE_FULL);
  std::vector<void*> taken;
  // Takes every block pool 5 will hand out, which the logged message names as the pool the pass
  // draws its object array from.
  while (void* block = PortPoolAlloc(5, 0, 8)) {
    taken.push_back(block);
  }
  // With no array the pass paints nothing and sets paintArrayFailed. It keeps the dirty rectangle
  // and flags and posts no new message.
  RunPaintMessage();
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sys_->paintArrayFailed, 1);
  EXPECT_EQ(sys_->dirty, 1);
  EXPECT_EQ(SystemInvalid(), 1);
  ASSERT_EQ(List().count, 1u);
  EXPECT_EQ(RectText(List().rects[0]), "2,2,3,3");
  if (Layered()) {
    EXPECT_EQ(sys_->layerDirty[0], 1);
  }
  EXPECT_EQ(PortQueuePendingCount(), 0) << "no paint message posts itself again";
  sys_->OnPaint(nullptr);  // still no room
  // Two failed passes leave a single log line.
  EXPECT_EQ(log_.CountContaining("GuiSystem::Draw: pool 5 exhausted"), 1u);

  for (void* block : taken) {
    PortPoolFree(5, 0, block);
  }
  const Rect more{8, 6, 9, 6};
  // No message is pending after the failure, so only a new invalidation posts one. That pass
  // paints the kept rectangle and then the new one, and clears paintArrayFailed.
  sys_->Invalidate(&more, INVALIDATE_FULL);  // the next change brings the paint message
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 2,2,3,3 | screen PrePaint | screen paint 8,6,9,6");
  EXPECT_EQ(sys_->paintArrayFailed, 0);
  EXPECT_EQ(sys_->dirty, 0);
  EXPECT_EQ(List().count, 0u);
}

// With no canvas on the system, a pass paints nothing, yet the invalidation is still recorded for
// later.
TEST_P(PaintTest, NoCanvasAtAllPaintsNothingAndKeepsTheDirtyState) {
  sys_->canvas = nullptr;
  const Rect dirty{2, 2, 3, 3};
  sys_->Invalidate(&dirty, INVALIDATE_FULL);
  sys_->OnPaint(nullptr);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(sys_->dirty, 1);
  EXPECT_EQ(List().count, 1u);
}

TEST_P(PaintTest, ALocaleChangeMarksTheWindowsAndTheScreenOnce) {
  FrameProbe* popup = Popup("popup", 2, 2, 4, 3, 2);
  // After the locale is set, a full pass marks the popup and the screen and takes the port's
  // changed flag, so PortTakeLocaleChanged then answers 0.
  ASSERT_EQ(PortSetLocale(0), 1);
  sys_->Invalidate(nullptr, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(popup->localeMark, 1);
  EXPECT_EQ(screen_.localeChanged, 1);
  EXPECT_EQ(PortTakeLocaleChanged(), 0) << "taken by the pass";
}

TEST_P(PaintTest, AfterPaintReachesTheWindowsAndTheScreen) {
  FrameProbe* popup = Popup("popup", 2, 2, 4, 3, 2);
  sys_->Invalidate(nullptr, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(popup->paintState, 2);
  EXPECT_EQ(popup->Joined(), "PrePaint | OnFirstPaint");
  EXPECT_EQ(screen_.paintState, 2);
}

// Each setter stores and repaints everything only when the value changes.
struct SetterCase {
  const char* name;
  std::function<void(GuiSystem&, uint32_t)> set;
};

class PaintSetterTest : public PaintTest {};

// Each setter is first brought to 5 and the system cleaned, by draining messages and running a
// pass. The same value again must post and mark nothing. A new value must post one message with a
// single full-kind rectangle over the whole system.
TEST_P(PaintSetterTest, SettersInvalidateOnlyOnAChange) {
  const SetterCase cases[] = {
      {"SetLayerColor2(3)", [](GuiSystem& s, uint32_t v) { s.SetLayerColor2(3, v); }},
      {"SetLayerColor1(0)", [](GuiSystem& s, uint32_t v) { s.SetLayerColor1(0, v); }},
      {"SetLayerColor4(16)", [](GuiSystem& s, uint32_t v) { s.SetLayerColor4(16, v); }},
      {"SetLayerAttribute(1)",
       [](GuiSystem& s, uint32_t v) { s.SetLayerAttribute(1, static_cast<uint16_t>(v)); }},
      {"SetSystemFont",
       [](GuiSystem& s, uint32_t v) { s.SetSystemFont(static_cast<uint16_t>(v)); }},
      {"SetBackground",
       [](GuiSystem& s, uint32_t v) {
         const BackgroundBlock b{FILL_SOLID_FOREGROUND, v, 0, 0};
         s.SetBackground(&b);
       }},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*sys_, 5);
    EngineMessage m;
    // Leftover messages are dropped, so the next pending count measures only the setter under
    // test.
    while (PortMsgGet(&m, 0) == 1) {
    }
    sys_->OnPaint(nullptr);
    ASSERT_EQ(sys_->dirty, 0);

    c.set(*sys_, 5);  // the same value
    EXPECT_EQ(PortQueuePendingCount(), 0);
    EXPECT_EQ(sys_->dirty, 0);

    c.set(*sys_, 6);
    EXPECT_EQ(PortQueuePendingCount(), 1);
    ASSERT_EQ(List().count, 1u);
    EXPECT_EQ(RectText(List().rects[0]), "0,0,15,7");
    EXPECT_EQ(List().kinds[0], DIRTY_KIND_FULL);
    while (PortMsgGet(&m, 0) == 1) {
    }
    sys_->OnPaint(nullptr);
  }
  // The values read back are the last ones set, so every change was stored.
  EXPECT_EQ(sys_->GetLayerColor2(3), 6u);
  EXPECT_EQ(sys_->GetSystemFont(), 6);
  EXPECT_EQ(sys_->GetBackground()->foreground, 6u);
}

// Two layers: a window on layer 2 covers nothing of layer 1.
class TwoLayerPaintTest : public PaintTest {};

// The popup is moved to layer 2 after Popup set it to 1. Although it covers the dirty rectangle,
// layer 1's screen is still painted, and then the popup on layer 2. The canvas is left on layer 2,
// and both layers' flags are clean.
TEST_P(TwoLayerPaintTest, AWindowOnAHigherLayerTakesNoAreaOfALowerOne) {
  sys_->layerCount = 2;
  canvas_->SetLayerCount(2);  // the test surface stands for both
  FrameProbe* popup = Popup("popup", 2, 2, 6, 4, 2);
  popup->layer = 2;
  const Rect dirty{3, 3, 4, 4};
  sys_->Invalidate(&dirty, INVALIDATE_FULL);
  RunPaintMessage();
  EXPECT_EQ(Joined(g_log),
            "screen PrePaint | screen paint 3,3,4,4 | popup PrePaint | popup paint 3,3,4,4");
  EXPECT_EQ(canvas_->GetLayer(), 2);
  EXPECT_EQ(sys_->layerDirty[0] + sys_->layerDirty[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, PaintTest, ::testing::Bool(), LayeredName);
// Only the layered run applies, since the test needs two layers.
INSTANTIATE_TEST_SUITE_P(Modes, TwoLayerPaintTest, ::testing::Values(true), LayeredName);
INSTANTIATE_TEST_SUITE_P(Modes, PaintSetterTest, ::testing::Bool(), LayeredName);

// ---- invalidation without a pass ------------------------------------------------------

class InvalidateTest : public EngineFixture {};

// Without a layer named, the rectangle goes to all three layers in use, and the fourth slot stays
// clean. The Is...Invalid queries take layer numbers from 1, while the arrays index from 0.
TEST_F(InvalidateTest, LayeredInvalidationsGoToEveryLayerInUseOrTheOneNamed) {
  Place(*app_, 0, 0, 100, 50);
  app_->SetLayered(1);
  app_->layerCount = 3;
  const Rect r{10, 10, 19, 19};
  app_->Invalidate(&r, INVALIDATE_FOREGROUND);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app_->layerDirty[i], 1) << i;
    EXPECT_EQ(app_->layerDirtyLists[i].count, 1u) << i;
    EXPECT_EQ(app_->layerDirtyLists[i].kinds[0], DIRTY_KIND_FOREGROUND) << i;
    EXPECT_EQ(app_->IsLayerForegroundInvalid(static_cast<uint16_t>(i + 1)), 1);
    EXPECT_EQ(app_->IsLayerBackgroundInvalid(static_cast<uint16_t>(i + 1)), 0);
  }
  EXPECT_EQ(app_->layerDirty[3], 0);

  // A null rectangle is the whole system, with the kind it was given; 0 counts as full.
  app_->InvalidateLayerRect(2, nullptr, 0);
  EXPECT_EQ(RectText(app_->layerDirtyRects[1]), "0,0,99,49");
  EXPECT_EQ(app_->layerDirtyLists[1].count, 2u);
  EXPECT_EQ(app_->layerDirtyLists[1].kinds[1], 0u);
  EXPECT_EQ(app_->IsLayerBackgroundInvalid(2), 1);
  EXPECT_EQ(app_->layerDirtyLists[0].count, 1u);

  // Layer 17 is refused with a log line, and no further message is posted.
  app_->InvalidateLayerRect(17, &r, INVALIDATE_FULL);
  EXPECT_EQ(log_.CountContaining("layer 17 above 16"), 1u);
  EXPECT_EQ(PortQueuePendingCount(), 1) << "one paint message for all of it";
  EXPECT_EQ(app_->dirty, 1);
}

// The dirty rectangle is the bounding box of both: left min(10,40)=10, top min(10,5)=5, right
// max(19,44)=44, bottom max(19,30)=30. Only the full-kind invalidation sets the background flag.
TEST_F(InvalidateTest, FlatInvalidationsGrowTheDirtyRectangle) {
  Place(*app_, 0, 0, 100, 50);
  const Rect a{10, 10, 19, 19};
  const Rect b{40, 5, 44, 30};
  app_->Invalidate(&a, INVALIDATE_FOREGROUND);
  EXPECT_EQ(app_->NeedsBackground(), 0);
  app_->Invalidate(&b, INVALIDATE_FULL);
  EXPECT_EQ(RectText(app_->dirtyRect), "10,5,44,30");
  EXPECT_EQ(app_->dirtyList.count, 2u);
  EXPECT_EQ(app_->NeedsRedraw(), 1);
  EXPECT_EQ(app_->NeedsBackground(), 1);
  EXPECT_EQ(PortQueuePendingCount(), 1);
}

// ---- transparency ----------------------------------------------------------------------

class OneImageTables : public ProjectTables {
 public:
  uint32_t ImageCount() const override { return 1; }
  // Only id 1 resolves. The returned reference points at record, which points at image, so a test
  // sets its size through image.
  ImageRef Image(uint16_t id) const override { return id == 1 ? &record : nullptr; }
  ImageRecord image;
  ImageRecord* record = &image;
};

struct TransparencyCase {
  const char* name;
  int16_t fill;
  uint16_t imageId;      // 1: the project's image
  int runtimeImage;      // 0 none, else its width and height
  int projectImage;      // the project image's width and height
  uint32_t frameFlags;
  uint16_t transparent;
};

class TransparencyTest : public EngineFixture,
                         public ::testing::WithParamInterface<TransparencyCase> {
 protected:
  // The tables are local to the test body, so they are uninstalled before the fixture tears down.
  void TearDown() override {
    PortSetProjectTables(nullptr);
    EngineFixture::TearDown();
  }
};

TEST_P(TransparencyTest, AnswersWhetherTheWindowLetsTheScreenShow) {
  const TransparencyCase& c = GetParam();
  OneImageTables tables;
  // Project and runtime images are square. A size of 10 matches the 10 x 10 content, and anything
  // smaller leaves part of it showing through.
  tables.image.width = tables.image.height = static_cast<uint16_t>(c.projectImage);
  PortSetProjectTables(&tables);
  ImageRecord runtime;
  runtime.width = runtime.height = static_cast<uint16_t>(c.runtimeImage);
  ImageRecord* runtimeRecord = &runtime;
  ContainerBase content;
  Place(content, 0, 0, 10, 10);
  content.background = BackgroundBlock{c.fill, 0, 0, c.imageId};
  // The runtime image is attached only when a size is given. "RuntimeImageBeforeTheProjects" shows
  // it is consulted before the project image.
  if (c.runtimeImage != 0) {
    content.backgroundImage = &runtimeRecord;
  }
  WindowFrame frame;
  Place(frame, 0, 0, 12, 12, kShown | c.frameFlags);
  frame.content = &content;
  EXPECT_EQ(app_->IsTransparent(&frame), c.transparent);
}

// A fill of -1 with no covering image, or a frame flagged transparent, answers 1. A solid fill, or
// an image at least the content's size, answers 0. An id the tables do not resolve (2) counts as
// no image.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransparencyTest,
    ::testing::Values(
        TransparencyCase{"NoFillNoImage", -1, 0, 0, 0, 0, 1},
        TransparencyCase{"Filled", FILL_SOLID_BACKGROUND, 0, 0, 0, 0, 0},
        TransparencyCase{"FilledMarkedTransparent", FILL_SOLID_BACKGROUND, 0, 0, 0,
                         OBJ_FLAG_TRANSPARENT, 1},
        TransparencyCase{"ProjectImageSmaller", -1, 1, 0, 9, 0, 1},
        TransparencyCase{"ProjectImageAsLarge", -1, 1, 0, 10, 0, 0},
        TransparencyCase{"ProjectImageLarger", -1, 1, 0, 11, 0, 0},
        TransparencyCase{"RuntimeImageBeforeTheProjects", -1, 1, 10, 9, 0, 0},
        TransparencyCase{"RuntimeImageSmaller", -1, 1, 9, 10, 0, 1},
        TransparencyCase{"MissingImage", -1, 2, 0, 10, 0, 1}),
    [](const ::testing::TestParamInfo<TransparencyCase>& c) { return c.param.name; });

TEST_F(InvalidateTest, AMarkedNoneFillIsTakenAsNoFillAfterTheFirstTest) {
  ContainerBase content;
  Place(content, 0, 0, 10, 10);
  // The first query answers 0 but rewrites the -100 fill as BACKGROUND_NO_FILL, so the same query
  // afterwards answers 1. A frame without content answers 0.
  content.background = BackgroundBlock{-100, 0, 0, 0};
  WindowFrame frame;
  frame.content = &content;
  EXPECT_EQ(app_->IsTransparent(&frame), 0);
  EXPECT_EQ(content.background.fillPattern, BACKGROUND_NO_FILL);
  EXPECT_EQ(app_->IsTransparent(&frame), 1);
  frame.content = nullptr;
  EXPECT_EQ(app_->IsTransparent(&frame), 0);
}

// ---- palette ---------------------------------------------------------------------------

std::vector<std::string> g_paletteCalls;

// Stands in for the surface's palette operation and records each load as "first N:" followed by
// the colours passed.
int32_t RecordPalette(DrawTarget*, int32_t first, int32_t count, const uint32_t* colours) {
  std::string call = "first " + std::to_string(first) + ":";
  for (int32_t i = 0; i < count; ++i) {
    call += " " + std::to_string(colours[i]);
  }
  g_paletteCalls.push_back(call);
  return 1;
}

class OnePaletteTables : public ProjectTables {
 public:
  uint32_t PaletteCount() const override { return 1; }
  const PaletteRecord* Palette(uint16_t id) const override { return id == 1 ? &palette : nullptr; }
  const uint32_t colours[3] = {11, 22, 33};
  // Three colours, so a size of 9 loads all of them, while a size of 2 loads just the first two.
  PaletteRecord palette{3, colours};
};

class PaletteTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    g_paletteCalls.clear();
    PortSetProjectTables(&tables_);
    // The palette hook is installed before the system gets the device context, so every load it
    // makes is recorded.
    surface_.surface.ops.SetPalette = &RecordPalette;
    app_->drawContext = &surface_.dc;
    Place(*app_, 0, 0, 10, 10);
  }
  void TearDown() override {
    app_->drawContext = nullptr;
    PortSetProjectTables(nullptr);
    EngineFixture::TearDown();
  }
  // Counts and discards pending messages and clears the dirty flag, so each call measures only the
  // repaints asked for since the one before.
  int Drain() {
    int n = 0;
    EngineMessage m;
    while (PortMsgGet(&m, 0) == 1) {
      ++n;
    }
    app_->dirty = 0;
    return n;
  }
  OnePaletteTables tables_;
  SlotCanvas surface_{4, 4, 1, 0};
};

TEST_F(PaletteTest, PaletteModeLoadsTheProjectPaletteUpToTheSize) {
  app_->SetPaletteId(1);
  app_->SetPaletteSize(2);
  EXPECT_TRUE(g_paletteCalls.empty()) << "outside palette mode nothing is loaded";
  EXPECT_EQ(Drain(), 0);

  // Entering palette mode loads the first two colours, as the stored size asks, and posts one
  // repaint.
  app_->SetPaletteMode(1);
  EXPECT_EQ(app_->IsPaletteMode(), 1);
  EXPECT_EQ(Joined(g_paletteCalls), "first 0: 11 22");
  EXPECT_EQ(Drain(), 1);

  app_->SetPaletteMode(1);  // unchanged
  app_->SetPaletteMode(7);  // not an on-value
  app_->SetPaletteId(1);
  EXPECT_EQ(g_paletteCalls.size(), 1u);
  EXPECT_EQ(Drain(), 0);

  app_->SetPaletteSize(9);  // only stored; the whole palette when next applied
  app_->SetPaletteId(2);    // no such palette: nothing loaded, nothing repainted
  EXPECT_EQ(g_paletteCalls.size(), 1u);
  EXPECT_EQ(Drain(), 0);
  // Reselecting id 1 with size 9 loads the whole three-colour palette and repaints.
  app_->SetPaletteId(1);
  EXPECT_EQ(g_paletteCalls.back(), "first 0: 11 22 33");
  EXPECT_EQ(Drain(), 1);

  // Leaving palette mode loads nothing but still posts one repaint.
  app_->SetPaletteMode(0);
  EXPECT_EQ(app_->IsPaletteMode(), 0);
  EXPECT_EQ(g_paletteCalls.size(), 2u);
  EXPECT_EQ(Drain(), 1);
}

}  // namespace
