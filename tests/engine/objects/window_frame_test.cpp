/*
 * Exercises the window frame that wraps one content object inside a pop-up stack. It covers the
 * layout of border, title bar, close box and content area; the flag setters and the redraws they
 * ask for; presses routed to the content or the close box; hooks and messages handed to the
 * content; modal state; destruction in the frame's pool; records and copies; and painting.
 * FrameTables supplies the project font, title string and border style the frame reads. The
 * fixture builds a recording stack holding one frame at 10,20 with a recording content.
 * FramePaintTest draws onto a small character surface whose cells show colour indices, so pictures
 * are compared row by row.
 */
#include "engine/objects/window_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/port/port_project.h"
#include "engine/port/port_queue.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/slot_canvas.h"
#include "tests/support/test_font.h"

namespace {

using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::Recording;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;
using testsupport::SlotCanvas;

// Visible and enabled, the state the paint tests and most routing cases put objects in.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
// All three frame decorations at once.
constexpr uint32_t kDecorated = FRAME_FLAG_BORDER | FRAME_FLAG_TITLE_BAR | FRAME_FLAG_CLOSE_BOX;
constexpr uint16_t kAppId = 3;      // the border group of the frame styles
constexpr uint16_t kAttribute = 2;  // the system's layer attribute of layer 1
constexpr uint16_t kTitleId = 1;

// Formats a rectangle as left,top,right,bottom, the form the expected strings use.
std::string Text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The project's fonts, strings and border styles as the frame reads them.
class FrameTables : public ProjectTables {
 public:
  // A 10-point face named Test. The style's light and dark colours, 5 and 6, are what the painted
  // border shows.
  FrameTables() {
    font.faceName[0] = u'T';
    font.faceName[1] = u'e';
    font.faceName[2] = u's';
    font.faceName[3] = u't';
    font.size = 10;
    border.enabled = 1;
    border.light = 5;
    border.dark = 6;
    border.frame = 9;  // the frame drops the outline
    border.width = 3;  // and draws one pixel wide
  }
  // fonts is set to 0 for the cases without a system font.
  uint32_t FontCount() const override { return fonts; }
  // Only font id 0 exists.
  const FontRecord* Font(uint8_t, uint16_t fontId) const override {
    return fontId == 0 ? &font : nullptr;
  }
  uint32_t StringCount() const override { return 2; }
  const char16_t* String(uint8_t, uint16_t stringId) const override {
    // Only kTitleId resolves, to a one-character title.
    return stringId == kTitleId ? u"A" : nullptr;
  }
  uint32_t BorderPartCount(uint16_t group) const override { return group == kAppId ? 4 : 0; }
  const BorderStyle* Border(int16_t group, uint16_t set, uint16_t part) const override {
    // A style exists only for the frame style group, set 1 and the layer attribute part, and only
    // while hasBorder is set. Every other lookup answers null.
    return hasBorder && group == kAppId && set == 1 && part == kAttribute ? &border : nullptr;
  }

  uint32_t fonts = 1;
  bool hasBorder = true;
  FontRecord font;
  BorderStyle border;
};

// A content that also notes the points of its press hooks and where it is drawn.
class Content : public RecordingContainer {
 public:
  // Logs the arguments, writes 9 into the decision word, and answers prePointerDownAnswer so a
  // test can make the hook refuse.
  uint16_t PrePointerDown(uint32_t p1, uint32_t point, uint32_t* decision) override {
    Note("PrePointerDown %ld %ld,%ld", p1, PackedPointX(point), PackedPointY(point));
    *decision = 9;
    return prePointerDownAnswer;
  }
  uint16_t PrePointerUp(uint32_t p1, uint32_t point) override {
    Note("PrePointerUp %ld %ld,%ld", p1, PackedPointX(point), PackedPointY(point));
    return prePointerUpAnswer;
  }
  // Logs the context's origin so a test can see where the frame placed the content's drawing.
  void Draw(Canvas* canvas) override {
    const DrawContext* dc = canvas->GetDc();
    Note("Draw at %ld,%ld", dc->origin.x, dc->origin.y);
  }
  void OnClose() override { Note("OnClose"); }
  // Logs, then keeps the base behaviour.
  void Validate() override {
    Note("Validate");
    RecordingContainer::Validate();
  }
  void AfterPaint() override { Note("AfterPaint"); }
};

using RecordingStack = Recording<StackContainer>;

class FrameTest : public EngineFixture {
 protected:
  // Gives the system object the frame style group as its id, so the border lookup matches. The
  // frame sits at 10,20 in a 200 by 200 stack and is its child. Its content has the frame's own
  // size, and SetContent must report no earlier content.
  void SetUp() override {
    EngineFixture::SetUp();
    PortSetProjectTables(&tables_);
    app_->id = kAppId;
    stack_ = Make<RecordingStack>();
    ASSERT_NE(stack_, nullptr);
    Place(*stack_, 0, 0, 200, 200);
    frame_ = Make<WindowFrame>();
    ASSERT_NE(frame_, nullptr);
    frame_->id = 5;
    Place(*frame_, 10, 20, 100, 80);
    frame_->parent = stack_;
    stack_->AddChild(frame_);
    content_ = Make<Content>();
    ASSERT_NE(content_, nullptr);
    content_->id = 7;
    Place(*content_, 0, 0, 100, 80);
    EXPECT_EQ(frame_->SetContent(content_), nullptr);
    content_->parent = frame_;
  }
  void TearDown() override {
    stack_->Destroy();
    GuiObject_Free(stack_);
    // Unhooks the tables, which live in this fixture.
    PortSetProjectTables(nullptr);
    EngineFixture::TearDown();
  }

  // The frame with border, title bar (14 high: the font is not larger) and close box:
  // title 1,1,98,14, close box 82,1,96,14, content 1,15,98,78.
  void Decorate() { frame_->flags |= kDecorated; }

  // Hands every queued message to its target, as the main loop does.
  void DeliverQueue() {
    // A message without a target goes to the system object, and its code is narrowed to 16 bits
    // for GuiObject_Send.
    EngineMessage m;
    while (PortMsgGet(&m, 0) == 1) {
      GuiObject_Send(m.target != nullptr ? m.target : app_, static_cast<uint16_t>(m.code), m.p1,
                     m.p2);
    }
  }

  FrameTables tables_;
  RecordingStack* stack_ = nullptr;
  WindowFrame* frame_ = nullptr;
  Content* content_ = nullptr;
};

// ---- layout ---------------------------------------------------------------------------

struct LayoutCase {
  const char* name;
  int width;
  int height;
  uint32_t flags;
  uint8_t fontSize;    // 0: the project has no system font
  const char* border;  // "-": not written
  const char* title;
  const char* closeBox;
  const char* content;
};

// Names a case by its name in test output instead of a byte dump.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class FrameLayoutTest : public FrameTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FrameLayoutTest, RectanglesInFrameCoordinates) {
  // Font size 0 also removes the font record, so the layout has no font height to use.
  const LayoutCase& c = GetParam();
  if (c.fontSize == 0) {
    tables_.fonts = 0;
  }
  tables_.font.size = c.fontSize;
  // The frame is moved to 40,50. The expected rectangles are frame-relative, so the position does
  // not show in them.
  Place(*frame_, 40, 50, c.width, c.height, kShown | c.flags);
  // Any rectangle GetLayout leaves untouched still holds -99s and is shown as -.
  const Rect unset{-99, -99, -99, -99};
  Rect border = unset;
  Rect title = unset;
  Rect closeBox = unset;
  Rect content = unset;
  frame_->GetLayout(&border, &title, &closeBox, &content);
  auto shown = [&](const Rect& r) { return Text(r) == Text(unset) ? std::string("-") : Text(r); };
  EXPECT_EQ(shown(border), c.border);
  EXPECT_EQ(shown(title), c.title);
  EXPECT_EQ(shown(closeBox), c.closeBox);
  EXPECT_EQ(shown(content), c.content);
}

constexpr uint32_t kTitle = FRAME_FLAG_TITLE_BAR;
constexpr uint32_t kClose = FRAME_FLAG_TITLE_BAR | FRAME_FLAG_CLOSE_BOX;

// Examples from the cases: a border takes one pixel off each side of the content. With font 10 the
// title bar covers rows 1 to 14 and the close box 82 to 96 inside it. Font 20 gives a 24-row bar
// with the box at 83,5 to 97,19. A close box without a title bar has no rectangle. At 10 high the
// content collapses to a single row. At 10 wide the box is clipped to start at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameLayoutTest,
    ::testing::Values(
        LayoutCase{"plain", 100, 80, 0, 10, "-", "-", "-", "0,0,99,79"},
        LayoutCase{"border", 100, 80, FRAME_FLAG_BORDER, 10, "0,0,99,79", "-", "-", "1,1,98,78"},
        LayoutCase{"no system font", 100, 80, FRAME_FLAG_BORDER | kTitle, 0, "0,0,99,79",
                   "1,1,98,14", "-", "1,15,98,78"},
        LayoutCase{"font 10", 100, 80, kDecorated, 10, "0,0,99,79", "1,1,98,14", "82,1,96,14",
                   "1,15,98,78"},
        LayoutCase{"font 20", 100, 80, kClose, 20, "-", "0,0,99,23", "83,5,97,19", "0,24,99,79"},
        LayoutCase{"font 14 is not larger", 100, 80, kTitle, 14, "-", "0,0,99,13", "-",
                   "0,14,99,79"},
        LayoutCase{"font 15", 100, 80, kTitle, 15, "-", "0,0,99,18", "-", "0,19,99,79"},
        LayoutCase{"close box without title bar", 100, 80, FRAME_FLAG_CLOSE_BOX, 10, "-", "-", "-",
                   "0,0,99,79"},
        LayoutCase{"10 high", 100, 10, kTitle, 10, "-", "0,0,99,9", "-", "0,9,99,9"},
        LayoutCase{"10 high with border", 100, 10, FRAME_FLAG_BORDER | kClose, 10, "0,0,99,9",
                   "1,1,98,8", "82,1,96,8", "1,8,98,8"},
        LayoutCase{"narrow", 10, 80, kClose, 10, "-", "0,0,9,13", "0,0,7,13", "0,14,9,79"}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      // Test names take only letters, digits and underscores, so spaces and commas become _.
      std::string name = param.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
          ch = '_';
        }
      }
      return name;
    });

// ---- flags and redraws -----------------------------------------------------------------

TEST_F(FrameTest, FlagSettersRedrawOnlyOnAChange) {
  // Member-pointer pairs let one loop check the three flags.
  struct Setter {
    const char* name;
    void (WindowFrame::*set)(uint16_t);
    uint16_t (WindowFrame::*has)();
  };
  const Setter setters[] = {
      {"title bar", &WindowFrame::SetTitleBar, &WindowFrame::HasTitleBar},
      {"close box", &WindowFrame::SetCloseBox, &WindowFrame::HasCloseBox},
      {"border", &WindowFrame::SetBorder, &WindowFrame::HasBorder},
  };
  for (const Setter& s : setters) {
    SCOPED_TRACE(s.name);
    stack_->calls.clear();
    (frame_->*s.set)(1);
    EXPECT_EQ((frame_->*s.has)(), 1);
    // The stack is asked to redraw the frame's whole rectangle in mode 1: 10,20 to 109,99 for a
    // 100 by 80 frame.
    EXPECT_EQ(stack_->Joined(), "InvalidateRect 10,20,109,99 mode 1");
    (frame_->*s.set)(1);  // already shown: no second redraw
    (frame_->*s.set)(2);  // not a boolean: nothing
    EXPECT_EQ((frame_->*s.has)(), 1);
    EXPECT_EQ(stack_->calls.size(), 1u);
    (frame_->*s.set)(0);
    EXPECT_EQ((frame_->*s.has)(), 0);
    EXPECT_EQ(stack_->calls.size(), 2u);
  }
}

TEST_F(FrameTest, ModalStateTakesOnlyZeroAndOne) {
  // 2 is ignored; only 0 and 1 change the state.
  frame_->SetModalRunning(2);
  EXPECT_EQ(frame_->IsModalRunning(), 0);
  frame_->StartModal();
  EXPECT_EQ(frame_->IsModalRunning(), 1);
  frame_->SetModalRunning(2);
  EXPECT_EQ(frame_->IsModalRunning(), 1);
  // EndModal stops the loop and keeps its argument as the result.
  frame_->EndModal(42);
  EXPECT_EQ(frame_->IsModalRunning(), 0);
  EXPECT_EQ(frame_->GetModalResult(), 42);
  EXPECT_EQ(frame_->flags & ~uint32_t{kShown}, 0u) << "no other bit moved";
}

TEST_F(FrameTest, FocusRedrawsTheTitleBarOnly) {
  frame_->SetFocusFlag(1);  // no title bar: nothing to redraw
  EXPECT_EQ(frame_->HasFocus(), 1);
  EXPECT_TRUE(stack_->calls.empty());
  frame_->SetFocusFlag(0);
  // With decoration, a focus change redraws only the title bar: 1,1,98,14 moved by the frame's
  // 10,20 gives 11,21,108,34.
  Decorate();
  frame_->SetFocusFlag(1);
  EXPECT_EQ(frame_->HasFocus(), 1);
  EXPECT_EQ(stack_->Joined(), "InvalidateRect 11,21,108,34 mode 1");
  // Setting 1 again, or 2, adds no second redraw.
  frame_->SetFocusFlag(1);
  frame_->SetFocusFlag(2);
  EXPECT_EQ(stack_->calls.size(), 1u);
  EXPECT_EQ(frame_->HasFocus(), 1);
}

TEST_F(FrameTest, FocusChainFocusesTheContent) {
  frame_->SetFocusChain();
  EXPECT_EQ(app_->GetFocus(), content_);
  EXPECT_EQ(frame_->HasFocus(), 1);
  EXPECT_EQ(content_->HasFocus(), 1);
}

// ---- pointer input ---------------------------------------------------------------------

TEST_F(FrameTest, CloseBoxOfAModelessWindowAsksTheStackToCloseIt) {
  Decorate();
  // Frame (90, 8) lies in the close box; the stack hands the press on to the frame.
  EXPECT_EQ(stack_->StackContainer::PointerDown(0, PackPoint(100, 28)), 1u);
  EXPECT_EQ(content_->Joined(), "") << "nothing reaches the content";
  // The close goes out as a queued message, so OnChildClose is seen only after DeliverQueue hands
  // it to the stack.
  EXPECT_EQ(stack_->Joined().find("OnChildClose"), std::string::npos) << "closed through the queue";
  stack_->calls.clear();
  DeliverQueue();
  // The stack learns the frame's id, 5.
  EXPECT_EQ(stack_->Joined(), "OnChildClose 5");
}

TEST_F(FrameTest, CloseBoxOfAModalWindowEndsItsLoopWithResultZero) {
  Decorate();
  // Starts from a non-zero result so the test sees the close box overwrite it with 0.
  frame_->modalResult = 9;
  frame_->StartModal();
  EXPECT_EQ(frame_->OnPointerDown(0, PackPoint(82, 14)), 1u);  // the box's corner counts
  EXPECT_EQ(frame_->IsModalRunning(), 0);
  EXPECT_EQ(frame_->GetModalResult(), 0);
  EXPECT_EQ(PortQueuePendingCount(), 0) << "the window is not closed";
  EXPECT_EQ(content_->Joined(), "");
}

TEST_F(FrameTest, APressOutsideTheContentIsTakenAndPressesNothing) {
  Decorate();
  // The title bar beside the close box, and the border.
  for (const uint32_t point : {PackPoint(40, 8), PackPoint(0, 50)}) {
    EXPECT_EQ(frame_->OnPointerDown(0, point), 1u);
  }
  EXPECT_EQ(content_->Joined(), "");
  // No content is recorded as pressed, so the following release has nowhere to go.
  EXPECT_EQ(frame_->pressedContent, nullptr);
  frame_->PointerUp(0, PackPoint(40, 8));
  EXPECT_EQ(content_->Joined(), "") << "a release without a press goes nowhere";
  EXPECT_EQ(PortQueuePendingCount(), 0);
}

TEST_F(FrameTest, RoutingAnswersByContentAndBlocking) {
  // The content now covers 1,15 to 98,78 in the frame, so frame point 30,40 is content point
  // 29,25.
  Place(*content_, 1, 15, 98, 64);
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t point;
    uint16_t routed;
    uint32_t moved;
    const char* calls;
  };
  // An enabled content under the point gets the pre hook, the press and the move. Outside it, or
  // disabled, nothing reaches it, but a blocking content still makes the frame answer 1.
  const Case cases[] = {
      {"inside", kShown, PackPoint(30, 40), 1, 1,
       "PrePointerDown 3 29,25 | PointerDown 3 29,25 | PointerMove 3 29,25"},
      {"outside", kShown, PackPoint(30, 5), 0, 0, ""},
      {"outside, blocking", kShown | OBJ_FLAG_POINTER_BLOCKING, PackPoint(30, 5), 1, 1, ""},
      {"inside, disabled", OBJ_FLAG_VISIBLE, PackPoint(30, 40), 0, 0, ""},
      {"inside, disabled, blocking", OBJ_FLAG_VISIBLE | OBJ_FLAG_POINTER_BLOCKING,
       PackPoint(30, 40), 1, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    content_->flags = c.flags;
    content_->calls.clear();
    frame_->pressedContent = nullptr;
    EXPECT_EQ(frame_->RoutePointerDown(3, c.point), c.routed);
    EXPECT_EQ(frame_->OnPointerMove(3, c.point), c.moved);
    EXPECT_EQ(content_->Joined(), c.calls);
    // pressedContent is set only when the content received the press.
    EXPECT_EQ(frame_->pressedContent, std::string(c.calls).empty() ? nullptr : content_);
  }
  // Without a content, routing and moves answer 0, while OnPointerDown still takes the press.
  frame_->SetContent(nullptr);
  EXPECT_EQ(frame_->RoutePointerDown(3, PackPoint(30, 40)), 0);
  EXPECT_EQ(frame_->OnPointerMove(3, PackPoint(30, 40)), 0u);
  EXPECT_EQ(frame_->OnPointerDown(3, PackPoint(30, 40)), 1u);
  frame_->SetContent(content_);
}

TEST_F(FrameTest, APressReachesTheContentsPreHookInBothCoordinateSystems) {
  Decorate();
  Place(*content_, 0, 0, 5, 5);  // the press fits it into the frame first
  // HandleMessage first asks the content's pre hook with the frame point 30,40. Routing then asks
  // again in content coordinates 29,25 before delivering the press.
  frame_->HandleMessage(MSG_POINTER_DOWN, 3, PackPoint(30, 40));
  EXPECT_EQ(content_->Joined(),
            "PrePointerDown 3 30,40 | PrePointerDown 3 29,25 | PointerDown 3 29,25");
  Rect r{};
  content_->GetRect(&r);
  EXPECT_EQ(Text(r), "1,15,98,78");

  // A refusing pre hook keeps the press from the content, which still holds it.
  content_->calls.clear();
  // With the inner pre hook refusing, no PointerDown follows, yet pressedContent already names the
  // content.
  content_->prePointerDownAnswer = 0;
  frame_->HandleMessage(MSG_POINTER_DOWN, 3, PackPoint(30, 40));
  EXPECT_EQ(content_->Joined(), "PrePointerDown 3 30,40 | PrePointerDown 3 29,25");
  EXPECT_EQ(frame_->pressedContent, content_);
}

TEST_F(FrameTest, TheReleaseFollowsTheContentsPress) {
  Decorate();
  frame_->OnPointerDown(3, PackPoint(30, 40));
  content_->calls.clear();
  // Released over the title bar: the pre hook is only asked inside the content, the
  // release still reaches it, in its own coordinates.
  frame_->HandleMessage(MSG_POINTER_UP, 4, PackPoint(30, 5));
  // Frame point 30,5 is 29,-10 for a content whose top-left is 1,15.
  EXPECT_EQ(content_->Joined(), "PointerUp 4 29,-10");
  EXPECT_EQ(frame_->pressedContent, nullptr);
  content_->calls.clear();
  // A second release, now inside the content, reaches only the pre hook because no press is held.
  frame_->HandleMessage(MSG_POINTER_UP, 4, PackPoint(30, 40));
  EXPECT_EQ(content_->Joined(), "PrePointerUp 4 29,25") << "the press was released already";
}

TEST_F(FrameTest, ReplacingTheContentForgetsItsPress) {
  Decorate();
  frame_->OnPointerDown(3, PackPoint(30, 40));
  ASSERT_EQ(frame_->pressedContent, content_);
  Content other;
  // SetContent answers the previous content and drops its press.
  EXPECT_EQ(frame_->SetContent(&other), content_);
  EXPECT_EQ(frame_->pressedContent, nullptr);
  EXPECT_EQ(frame_->GetContent(), &other);
  EXPECT_EQ(frame_->SetContent(content_), &other);
}

// ---- hooks and messages ------------------------------------------------------------------

TEST_F(FrameTest, HooksPassOnToTheContent) {
  int32_t result = 5;
  // The frame answers 1 whether or not the content's hook refuses.
  EXPECT_EQ(frame_->PreKeyDown(8, 0, &result), 1);
  content_->preKeyDownAnswer = 0;  // the frame still lets the key go on
  content_->preKeyDownResult = 6;
  EXPECT_EQ(frame_->PreKeyDown(9, 0, &result), 1);
  EXPECT_EQ(result, 6) << "the content writes the result word";
  content_->preKeyUpAnswer = 0;
  EXPECT_EQ(frame_->PreKeyUp(10, 0), 1);
  content_->prePaintAnswer = 0;
  EXPECT_EQ(frame_->PrePaint(nullptr), 1);
  frame_->OnClose();
  frame_->Validate();
  frame_->AfterPaint();
  EXPECT_EQ(content_->Joined(),
            "PreKeyDown 8 result=5 | PreKeyDown 9 result=5 | PreKeyUp 10 | PrePaint | OnClose | "
            "Validate | AfterPaint");
}

TEST_F(FrameTest, WithoutContentHooksAnswerAlone) {
  frame_->SetContent(nullptr);
  int32_t result = 5;
  uint32_t decision = 1;
  EXPECT_EQ(frame_->PreKeyDown(8, 0, &result), 1);
  EXPECT_EQ(frame_->PreKeyUp(8, 0), 1);
  EXPECT_EQ(frame_->PrePointerDown(0, 0, &decision), 1);
  EXPECT_EQ(frame_->PrePointerUp(0, 0), 1);
  EXPECT_EQ(frame_->PrePaint(nullptr), 1);
  frame_->OnClose();
  frame_->Validate();
  frame_->AfterPaint();
  // OnVariablesChanged and SetFocusChain without a content do nothing, and the focus stays unset.
  frame_->OnVariablesChanged(nullptr, 0);
  frame_->SetFocusChain();
  // -1 is the answer for a message nobody handled.
  EXPECT_EQ(frame_->HandleMessage(MSG_QUERY, 1, 2), -1);
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(content_->Joined(), "");
  frame_->SetContent(content_);
}

TEST_F(FrameTest, UnansweredMessagesGoToTheContent) {
  // A query the frame does not answer goes to the content's PreQuery, and that answer comes back.
  content_->preQueryAnswer = 42;
  EXPECT_EQ(frame_->HandleMessage(MSG_QUERY, 1, 2), 42);
  EXPECT_EQ(content_->Joined(), "PreQuery 1 2");
  content_->calls.clear();
  // MSG_NULL and OnNotify are not passed on.
  EXPECT_EQ(frame_->HandleMessage(MSG_NULL, 1, 2), -1);
  EXPECT_EQ(frame_->OnNotify(1, 2, 3, 4), -1);
  EXPECT_EQ(content_->Joined(), "");
}

TEST_F(FrameTest, AVariablesBroadcastReachesTheContentTwice) {
  // The frame answers -1 after the content has seen the broadcast twice with the same arguments, 0
  // and 6.
  EXPECT_EQ(frame_->HandleMessage(MSG_VARIABLES_CHANGED_BROADCAST, 0, 6), -1);
  EXPECT_EQ(content_->Joined(), "OnVariablesChanged 0 6 | OnVariablesChanged 0 6");
}

TEST_F(FrameTest, AClosingContentClosesTheWindow) {
  RecordingObject stranger;
  // A child that is not the content, or a null one, queues nothing.
  frame_->OnChildClose(&stranger);
  frame_->OnChildClose(nullptr);
  EXPECT_EQ(PortQueuePendingCount(), 0);
  content_->RequestClose();  // the content asks its parent, the frame
  DeliverQueue();
  // The frame passes the close on to its stack with its own id.
  EXPECT_EQ(stack_->Joined(), "OnChildClose 5");
}

// ---- ending a window from its content ------------------------------------------------------

TEST_F(FrameTest, EndWindowEndsTheModalLoopOfTheFrameAbove) {
  frame_->StartModal();
  content_->EndWindow(7);
  EXPECT_EQ(frame_->IsModalRunning(), 0);
  EXPECT_EQ(frame_->GetModalResult(), 7);

  // A frame whose type code was overwritten is still a frame.
  frame_->type = TYPE_PROJECT_SCREEN;
  frame_->StartModal();
  content_->EndWindow(8);
  EXPECT_EQ(frame_->GetModalResult(), 8);
}

TEST_F(FrameTest, EndWindowWithoutAFrameAboveDoesNothing) {
  RecordingObject impostor;  // carries the frame's type code, but is no frame
  impostor.type = TYPE_WINDOW_FRAME;
  ContainerBase orphan;
  // No parent, a parent that only carries the frame's type code, and a non-frame parent: nothing
  // is ended or called.
  orphan.EndWindow(1);
  orphan.parent = &impostor;
  orphan.EndWindow(1);
  orphan.parent = stack_;
  orphan.EndWindow(1);
  EXPECT_EQ(impostor.Joined(), "");
  EXPECT_EQ(stack_->Joined(), "");
}

// ---- the pop-up stack's window ids ---------------------------------------------------------

TEST_F(FrameTest, OpenWindowIdsAreTheContentsBottomFirstAtMostTen) {
  // The fixture's frame (content 7) and eleven more.
  for (uint16_t n = 1; n <= 11; ++n) {
    auto* frame = Make<WindowFrame>();
    auto* content = Make<ContainerBase>();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(content, nullptr);
    // Contents 101 to 111, each in its own frame added on top.
    content->id = static_cast<uint16_t>(100 + n);
    content->parent = frame;
    frame->SetContent(content);
    frame->parent = stack_;
    stack_->AddChild(frame);
  }
  uint16_t ids[12];
  std::fill(std::begin(ids), std::end(ids), 0xEEEE);
  // The count covers all twelve children, but only the first ten ids are written, bottom first, so
  // the last two sentinels remain.
  EXPECT_EQ(stack_->GetOpenWindowIds(ids), 12);
  const std::vector<uint16_t> written(ids, ids + 12);
  EXPECT_EQ(written, (std::vector<uint16_t>{7, 101, 102, 103, 104, 105, 106, 107, 108, 109, 0xEEEE,
                                            0xEEEE}));
  log_.Clear();
  // A null buffer still answers the count and logs once.
  EXPECT_EQ(stack_->GetOpenWindowIds(nullptr), 12);
  EXPECT_EQ(log_.CountContaining("GetOpenWindowIds"), 1u);
}

TEST_F(FrameTest, OpenWindowIdsOfChildrenWithoutContentAreZero) {
  auto* empty = Make<WindowFrame>();
  auto* plain = Make<RecordingObject>();
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(plain, nullptr);
  plain->id = 44;
  // A frame without a content and a non-frame child both give id 0, even though the plain object
  // has id 44.
  for (GuiObject* o : {static_cast<GuiObject*>(empty), static_cast<GuiObject*>(plain)}) {
    o->parent = stack_;
    stack_->AddChild(o);
  }
  uint16_t ids[3] = {0xEEEE, 0xEEEE, 0xEEEE};
  EXPECT_EQ(stack_->GetOpenWindowIds(ids), 3);
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(ids[1], 0);
  EXPECT_EQ(ids[2], 0);
}

// ---- life --------------------------------------------------------------------------------

struct DestroyCase {
  const char* name;
  uint8_t pool;
  uint8_t subPool;
  // Whether destruction should free the pop-up slot; only the pop-up pool cases expect it.
  bool freesSlot;
};

void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }

class FrameDestroyTest : public FrameTest, public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(FrameDestroyTest, FreesTheContentAndOnlyItsOwnPopupSlot) {
  const DestroyCase& c = GetParam();
  // Marks the sub-pool's pop-up slot as used so the test can see whether the frame's destruction
  // frees it.
  app_->SetPopupSlotUsed(c.subPool, 1);
  const uint32_t before = PoolFree(c.pool, c.subPool);
  // WindowFrame_Create allocates from the system object's current pool.
  app_->SetPool(c.pool, c.subPool);
  WindowFrame* frame = WindowFrame_Create();
  ASSERT_NE(frame, nullptr);
  frame->SetPool(c.pool, c.subPool);
  Place(*frame, 0, 0, 50, 50);
  const uint32_t withFrame = PoolFree(c.pool, c.subPool);
  auto* content = EngineNew<ContainerBase>(c.pool, c.subPool);
  ASSERT_NE(content, nullptr);
  content->SetPool(c.pool, c.subPool);
  content->flags = kShown;
  auto* part = EngineNew<GuiObject>(c.pool, c.subPool);  // the content's own child
  ASSERT_NE(part, nullptr);
  part->SetPool(c.pool, c.subPool);
  part->parent = content;
  content->AddChild(part);
  content->parent = frame;
  frame->SetContent(content);
  // Leaves a press held so that destruction has to forget it.
  frame->OnPointerDown(0, PackPoint(1, 1));  // the content holds a press
  ASSERT_EQ(frame->pressedContent, content);

  // Switches the current pool away to show that the teardown switched back to the window's pool.
  app_->SetPool(5, 0);
  frame->OnClose();
  frame->Destroy();
  EXPECT_EQ(frame->GetContent(), nullptr);
  EXPECT_EQ(frame->pressedContent, nullptr);
  // Only the frame's own block is left in use.
  EXPECT_EQ(PoolFree(c.pool, c.subPool), withFrame) << "the content and its part are freed";
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app_->GetPool(&poolId, &subPoolId);
  EXPECT_EQ(poolId, c.pool) << "the teardown ran in the window's pool";
  EXPECT_EQ(subPoolId, c.subPool);
  // The slot is freed in the pop-up cases and left used for the screen pool.
  EXPECT_EQ(app_->IsPopupSlotUsed(c.subPool), c.freesSlot ? 0 : 1);
  GuiObject_Free(frame);
  // Freeing the frame brings the pool back to its starting free count.
  EXPECT_EQ(PoolFree(c.pool, c.subPool), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameDestroyTest,
                         ::testing::Values(DestroyCase{"popup", SYSTEM_POPUP_POOL, 1, true},
                                           DestroyCase{"popup2", SYSTEM_POPUP_POOL, 2, true},
                                           DestroyCase{"screen", SYSTEM_SCREEN_POOL, 1, false}),
                         [](const ::testing::TestParamInfo<DestroyCase>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(FrameTest, CreateTakesTheCurrentPoolAndFailsWhenItIsFull) {
  app_->SetPool(SYSTEM_POPUP_POOL, 2);
  const uint32_t before = PoolFree(SYSTEM_POPUP_POOL, 2);
  WindowFrame* frame = WindowFrame_Create();
  ASSERT_NE(frame, nullptr);
  EXPECT_LT(PoolFree(SYSTEM_POPUP_POOL, 2), before);
  EXPECT_EQ(frame->GetType(), TYPE_WINDOW_FRAME);
  // A fresh frame has every field of its own at zero and no flags.
  EXPECT_EQ(frame->titleId, 0);
  EXPECT_EQ(frame->content, nullptr);
  EXPECT_EQ(frame->pressedContent, nullptr);
  EXPECT_EQ(frame->modalResult, 0);
  EXPECT_EQ(frame->localeMark, 0);
  EXPECT_EQ(frame->flags, 0u);
  EngineDelete(frame, SYSTEM_POPUP_POOL, 2);

  app_->SetPool(2, 0);  // a pool without room: the session configures none
  log_.Clear();
  EXPECT_EQ(WindowFrame_Create(), nullptr);
  EXPECT_EQ(log_.CountContaining("WindowFrame_Create: pool 2/0 exhausted"), 1u);
}

// ---- records and state copies ---------------------------------------------------------------

TEST_F(FrameTest, RecordCarriesTheTitleAndTheFrameBits) {
  WindowFrameRecord record;
  record.type = TYPE_WINDOW_FRAME;
  record.id = 12;
  record.layer = 2;
  // The frame bits travel in the record's flags.
  record.flags = kShown | FRAME_FLAG_TITLE_BAR | FRAME_FLAG_BORDER;
  record.titleId = 33;
  EXPECT_EQ(frame_->SetAttributes(&record), 1u);
  EXPECT_EQ(frame_->titleId, 33);
  EXPECT_EQ(frame_->HasTitleBar(), 1);
  EXPECT_EQ(frame_->HasBorder(), 1);
  EXPECT_EQ(frame_->HasCloseBox(), 0);

  WindowFrameRecord out;
  frame_->GetAttributes(&out);
  EXPECT_EQ(out.titleId, 33);
  EXPECT_EQ(out.id, 12);

  record.layer = 17;  // refused: nothing of the frame's own changes
  record.titleId = 34;
  EXPECT_EQ(frame_->SetAttributes(&record), 0u);
  EXPECT_EQ(frame_->titleId, 33);
  // A null record is refused, and a null output is ignored.
  EXPECT_EQ(frame_->SetAttributes(nullptr), 0u);
  frame_->GetAttributes(nullptr);
}

TEST_F(FrameTest, CopiesCarryTitleAndLocaleMarkBetweenFramesOnly) {
  frame_->titleId = 21;
  frame_->localeMark = 1;
  WindowFrame copy;
  // CopyTo carries the title, the locale mark and base fields such as the id, but not the content
  // link.
  EXPECT_EQ(frame_->CopyTo(copy), 1u);
  EXPECT_EQ(copy.titleId, 21);
  EXPECT_EQ(copy.localeMark, 1);
  EXPECT_EQ(copy.id, 5);
  EXPECT_EQ(copy.content, nullptr) << "links stay the receiver's";

  WindowFrame other;
  other.titleId = 22;
  other.id = 6;
  // Assign from another frame takes its title and its zero locale mark and keeps the content.
  EXPECT_EQ(frame_->Assign(other), 1u);
  EXPECT_EQ(frame_->titleId, 22);
  EXPECT_EQ(frame_->localeMark, 0);
  EXPECT_EQ(frame_->content, content_);

  GuiObject plain;
  plain.id = 40;
  ContainerBase box;
  box.id = 41;
  log_.Clear();
  // A plain object or a non-frame container is refused in either direction. Each refusal logs
  // once, three in all, and nothing changes.
  EXPECT_EQ(frame_->Assign(plain), 0u);
  EXPECT_EQ(frame_->Assign(box), 0u);
  EXPECT_EQ(frame_->CopyTo(plain), 0u);
  EXPECT_EQ(frame_->id, 6);
  EXPECT_EQ(frame_->titleId, 22);
  EXPECT_EQ(plain.id, 40);
  EXPECT_EQ(log_.Count(), 3u);

  GuiObject& asObject = other;  // refused by the base check: a layer out of range
  other.layer = 17;
  EXPECT_EQ(frame_->Assign(asObject), 0u);
  EXPECT_EQ(frame_->titleId, 22);
}

// ---- drawing ---------------------------------------------------------------------------------

class FramePaintTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    tables_.fonts = 0;  // no text unless a test writes one
    // Canvas over the test surface, freed in TearDown.
    canvas_ = Canvas_Create(&surface_.dc);
    ASSERT_NE(canvas_, nullptr);
    // A 30 by 24 decorated frame at the surface origin on layer 1. Its layer colours 1 to 4 are
    // set so each drawn part shows its colour index.
    Place(*frame_, 0, 0, 30, 24, kShown | kDecorated);
    frame_->layer = 1;
    // The layer attribute picks the border style part the tables answer for.
    app_->SetLayerAttribute(1, kAttribute);
    app_->SetLayerColor1(1, 1);
    app_->SetLayerColor2(1, 2);
    app_->SetLayerColor3(1, 3);
    app_->SetLayerColor4(1, 4);
  }
  void TearDown() override {
    Canvas_Free(canvas_);
    FrameTest::TearDown();
  }

  // Cell at column x, row y as a character; '.' is a cell nothing drew.
  char At(int x, int y) const {
    return surface_.Pixels()[static_cast<size_t>(y)][static_cast<size_t>(x)];
  }

  // 32 by 26 cells, two more than the frame each way, so the edges show where drawing stops.
  SlotCanvas surface_{32, 26, 1, 0};
  Canvas* canvas_ = nullptr;
};

// Border 0,0,29,23; title 1,1,28,14; close box 12,1,26,14 (inside 13,2,25,13); content
// 1,15,28,22.
TEST_F(FramePaintTest, BorderTitleBarAndCloseBox) {
  // Without this flag the frame draws nothing, as the next test shows.
  frame_->SetNeedsBackground(1);
  frame_->OnPaint(canvas_);
  // The border one pixel wide without the style's outline colour (9); the title bar
  // outlined in colour 2 and filled with colour 4 (no focus); the close box bevelled
  // over it, its inside in colour 2 with the cross in colour 1; the content's area is
  // the content's.
  std::vector<std::string> rows = surface_.Pixels();
  // Only the frame's 24 rows are compared.
  rows.resize(24);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "555555555555555555555555555556..",
                      "522222222222555555555555556226..",
                      "524444444444522222222222226426..",
                      "524444444444521222222222126426..",
                      "524444444444522122222221226426..",
                      "524444444444522212222212226426..",
                      "524444444444522221222122226426..",
                      "524444444444522222111222226426..",
                      "524444444444522222111222226426..",
                      "524444444444522221222122226426..",
                      "524444444444522212222212226426..",
                      "524444444444522122222221226426..",
                      "524444444444521222222222126426..",
                      "524444444444522222222222226426..",
                      "522222222222666666666666666226..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "5............................6..",
                      "666666666666666666666666666666..",
                  }));
  // The content draws with the origin moved to its top-left 1,15, which it sees as -1,-15. The
  // surface origin is back at 0,0 afterwards.
  EXPECT_EQ(content_->Joined(), "Draw at -1,-15");
  EXPECT_EQ(surface_.dc.origin.x, 0);
  EXPECT_EQ(surface_.dc.origin.y, 0);
  Rect r{};
  content_->GetRect(&r);
  EXPECT_EQ(Text(r), "1,15,28,22");
  EXPECT_EQ(frame_->paintState, 1);

  // With focus, the title fill on both sides of the close box turns to colour 3, and the cross
  // stays 1.
  frame_->SetFocusFlag(1);
  frame_->OnPaint(canvas_);
  EXPECT_EQ(At(5, 5), '3') << "focus: the foreground colour";
  EXPECT_EQ(At(27, 13), '3');
  EXPECT_EQ(At(19, 7), '1');
}

TEST_F(FramePaintTest, NothingOfTheFrameWithoutItsBackground) {
  // The background flag was never set, so neither the frame nor the content draws.
  frame_->OnPaint(canvas_);
  EXPECT_TRUE(surface_.Pixels() == std::vector<std::string>(26, std::string(32, '.')));
  EXPECT_EQ(content_->NeedsBackground(), 0);
  EXPECT_EQ(content_->Joined(), "") << "a content with nothing to repaint";
}

TEST_F(FramePaintTest, WithoutAProjectStyleWhatCanBeDrawnIs) {
  // No border style is found for the frame.
  tables_.hasBorder = false;
  frame_->SetNeedsBackground(1);
  frame_->OnPaint(canvas_);
  EXPECT_EQ(At(0, 0), '.') << "no border";
  EXPECT_EQ(At(5, 5), '4');
  EXPECT_EQ(At(12, 5), '2') << "the close box without its bevel";
  EXPECT_EQ(At(13, 2), '1') << "the cross starts one pixel in";
}

TEST_F(FramePaintTest, TheTitleIsWrittenInTheSystemFontWhichIsClosedAgain) {
  // A font that counts its opens and its open handles.
  testsupport::TestFont font;
  tables_.fonts = 1;
  // Without the close box the text sits alone in the bar, so row 5 is checked for 8 fill cells on
  // each side of it.
  frame_->flags &= ~uint32_t{FRAME_FLAG_CLOSE_BOX};
  frame_->titleId = kTitleId;
  frame_->SetNeedsBackground(1);
  frame_->OnPaint(canvas_);
  EXPECT_EQ(font.opens(), 1);
  EXPECT_EQ(font.openHandles(), 0u);
  // The context is left without a font.
  EXPECT_EQ(surface_.dc.font, nullptr);
  const std::string row = surface_.Pixels()[5];
  EXPECT_NE(row.find('1'), std::string::npos) << row;
  EXPECT_EQ(row.substr(2, 8), "44444444") << "centred: " << row;
  EXPECT_EQ(row.substr(20, 8), "44444444") << "centred: " << row;
}

TEST_F(FramePaintTest, LayeredOnAForeignLayerTheFrameKeepsItsAreaSeeThrough) {
  // Layered mode with two layers. The frame belongs to layer 1 while painting happens for layer 2.
  app_->SetLayered(1);
  app_->layerCount = 2;
  surface_.surface.config.word[3] = 7;  // the layer's key colour
  canvas_->currentLayer = 2;            // the test surface stands for every layer
  frame_->SetLayerBackgroundInvalid(2, 1);
  surface_.dc.fillPattern = 0;  // whatever the last drawing left
  frame_->OnPaint(canvas_);
  // On the foreign layer, the border, title bar and close box are all filled with key colour 7.
  // The content's area is left alone and marked invalid for layer 2.
  EXPECT_EQ(At(0, 0), '7');
  EXPECT_EQ(At(29, 23), '7');
  EXPECT_EQ(At(5, 23), '7');
  EXPECT_EQ(At(5, 5), '7') << "the title bar is cleared";
  EXPECT_EQ(At(19, 7), '7') << "no cross";
  EXPECT_EQ(At(5, 18), '.') << "the content's area is the content's";
  EXPECT_EQ(content_->IsLayerBackgroundInvalid(2), 1);

  // A context without its surface has no layer settings, so no key colour to clear to.
  constexpr uint32_t kUntouched = 0x123456;
  // Sentinel colours show what the pen and fill were last given.
  DcSetPenColor(&surface_.dc, kUntouched);
  DcSetFill(&surface_.dc, FILL_NONE, kUntouched, kUntouched);
  frame_->SetLayerBackgroundInvalid(2, 1);
  surface_.dc.targetSurface = nullptr;
  frame_->OnPaint(canvas_);
  surface_.dc.targetSurface = &surface_.surface;
  EXPECT_EQ(surface_.dc.penColorGiven, kUntouched) << "a border in black";
  EXPECT_EQ(surface_.dc.fillBackgroundGiven, kUntouched) << "a title bar in black";

  // Its own layer, where nothing is invalid: nothing drawn.
  surface_.dc.fillPattern = 0;
  // On the frame's own layer nothing is invalid yet, so the key colour stays. Once layer 1 is
  // marked, the normal picture returns.
  canvas_->currentLayer = 1;
  frame_->OnPaint(canvas_);
  EXPECT_EQ(At(5, 5), '7');
  frame_->SetLayerBackgroundInvalid(1, 1);
  frame_->OnPaint(canvas_);
  EXPECT_EQ(At(0, 0), '5');
  EXPECT_EQ(At(5, 5), '4');
  EXPECT_EQ(At(19, 7), '1');
}

}  // namespace
