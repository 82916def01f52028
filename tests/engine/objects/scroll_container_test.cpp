// The page container: page selection and what it tells the parent and the pages,
// message and pointer routing to the shown page, the scroll offset, invalidation that
// ignores what lies outside, drawing only the shown page, and the state copies.
#include "engine/objects/scroll_container.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_pool.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/slot_canvas.h"
#include "tests/support/support.h"

namespace {

using testsupport::Joined;
using testsupport::CaseName;
using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::SlotCanvas;

// Flags for a container that counts as shown; the deselect checks later expect both bits cleared
// again.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
constexpr uint16_t kTestCode = 0x4100;  // a message nobody in the engine handles
// The container's id, which the parent reads as the sender, so every note reads "... 50 ...".
constexpr uint16_t kBoxId = 50;

// What the pages saw, in order.
std::vector<std::string> g_events;

// Tests compare the joined list; SetUp and Forget clear it so each check sees only what followed.
void Event(const std::string& text) { g_events.push_back(text); }

// Corners as left,top,right,bottom; the right and bottom are the last pixels, so a 40 by 30 box at
// 10,10 prints as 10,10,49,39.
std::string RectText(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Unpacks a packed point into "x,y" so pointer events show the position each page received.
std::string Pt(uint32_t point) {
  return std::to_string(PackedPointX(point)) + "," + std::to_string(PackedPointY(point));
}

// Notification parameters as a receiver reads a page index: the low 32 bits as i32.
std::string Low(uintptr_t p) {
  // A posted (uintptr_t{1} << 32) | 0xFFFFFFFF and UINTPTR_MAX both print as -1, the way the
  // container reads them.
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(p)));
}

// The container's parent: what it was told and asked to redraw.
class Parent : public ContainerBase {
 public:
  // Each note is "code sender p1 p2", with the code as four hex digits and both parameters read as
  // page indexes.
  std::vector<std::string> notes;
  // Rectangles the container passed up, in the parent's coordinates, with the mode and, for
  // layers, the layer number.
  std::vector<std::string> redraws;
  int32_t OnNotify(uint16_t code, uint16_t sender, uintptr_t p1, uintptr_t p2) override {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%04x", code);
    notes.push_back(std::string(text) + " " + std::to_string(sender) + " " + Low(p1) + " " +
                    Low(p2));
    return -1;
  }
  // Records the request, then lets the base class handle it as usual.
  void InvalidateRect(const Rect* r, uint16_t mode) override {
    redraws.push_back(RectText(*r) + " mode " + std::to_string(mode));
    ContainerBase::InvalidateRect(r, mode);
  }
  // Prefixes the layer number, so a layer request reads "layer 3 " followed by the plain form.
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* r, uint16_t mode) override {
    redraws.push_back("layer " + std::to_string(layerNumber) + " " + RectText(*r) + " mode " +
                      std::to_string(mode));
    ContainerBase::InvalidateLayerRect(layerNumber, r, mode);
  }
};

// A page that reports its hooks, with knobs for its answers.
class Page : public ContainerBase {
 public:
  // Returned for kTestCode; pages get different values so the answer shows which page handled the
  // message.
  int32_t testAnswer = -1;
  // Returned from PrePointerDown; 0 makes the container skip OnPointerDown.
  uint16_t preAnswer = 1;
  uint32_t decisionToWrite = 0;  // 0: leave the word
  // Returned from OnPointerDown; 1 makes the container report the press as taken and keep the page
  // as pressed child.
  uint32_t takes = 0;

  // The id serves as the name, so pages[2] logs as "activated 3".
  std::string Name() const { return std::to_string(id); }
  void OnActivated() override { Event("activated " + Name()); }
  void OnDeactivated() override { Event("deactivated " + Name()); }
  void OnClose() override { Event("close " + Name()); }
  // Only kTestCode is logged; every other code goes to the base handler without an event.
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code == kTestCode) {
      Event("test " + Name());
      return testAnswer;
    }
    return ContainerBase::HandleMessage(code, p1, p2);
  }
  // Logs the point as the page receives it, after the container has moved it by the scroll offset.
  uint16_t PrePointerDown(uint32_t, uint32_t point, uint32_t* decision) override {
    Event("pre " + Name() + " " + Pt(point));
    if (decisionToWrite != 0) {
      *decision = decisionToWrite;
    }
    return preAnswer;
  }
  uint32_t OnPointerDown(uint32_t, uint32_t point) override {
    Event("down " + Name() + " " + Pt(point));
    return takes;
  }
  uint32_t OnPointerMove(uint32_t, uint32_t point) override {
    Event("move " + Name() + " " + Pt(point));
    // A fixed answer of 7 shows that the container hands back the page's own result.
    return 7;
  }
  // Logs the draw context's origin and clip at paint time, so the draw tests can see where the
  // container placed the page.
  void OnPaint(Canvas* canvas) override {
    DrawContext* dc = canvas->GetDc();
    Event("paint " + Name() + " at " + std::to_string(dc->origin.x) + "," +
          std::to_string(dc->origin.y) + " clip " + RectText(dc->clip));
  }
};

// An application that shows the press-cancel requests.
class CancelApp : public GuiSystem {
 public:
  std::vector<uint16_t> requests;
  // Logs each request, then passes it on so the cancel still takes effect.
  uint32_t RequestPressCancel(uint16_t reasons) override {
    requests.push_back(reasons);
    return GuiSystem::RequestPressCancel(reasons);
  }
};

class PageTest : public EngineFixture {
 protected:
  // The parent spans 0,0 to 99,79, and the box sits at 10,10 with a size of 40 by 30, linked both
  // ways to its parent.
  void SetUp() override {
    EngineFixture::SetUp();
    app_ = cancelApp_ = ApplicationConstruct<CancelApp>();
    g_events.clear();
    parent_ = Make<Parent>();
    ASSERT_NE(parent_, nullptr);
    Place(*parent_, 0, 0, 100, 80);
    // Taken after the parent exists but before the box does, so the destroy test can require pool
    // 5 to return to exactly this count.
    freeBeforeBox_ = PoolFree(5);
    box_ = Make<ScrollContainer>();
    ASSERT_NE(box_, nullptr);
    box_->id = kBoxId;
    // Pointer blocking is set here so the deselect tests can see that it is cleared.
    Place(*box_, 10, 10, 40, 30, kShown | OBJ_FLAG_POINTER_BLOCKING);
    box_->parent = parent_;
    parent_->AddChild(box_);
  }
  // Destroying the parent also closes the box and, through it, the pages before the parent's
  // memory is freed.
  void TearDown() override {
    parent_->Destroy();
    GuiObject_Free(parent_);
    EngineFixture::TearDown();
  }

  // Each page matches the box's 40 by 30 size, so at a zero offset its area equals the box's
  // client area; AddChild must answer 1.
  Page* AddPage(uint16_t pageId) {
    auto* page = Make<Page>();
    page->id = pageId;
    Place(*page, 0, 0, 40, 30);
    page->parent = box_;
    EXPECT_EQ(box_->AddChild(page), 1u);
    return page;
  }

  // Pages 1 to n, page 1 shown, nothing reported yet.
  std::vector<Page*> ShowFirstOf(int n) {
    std::vector<Page*> pages;
    for (int i = 1; i <= n; ++i) {
      pages.push_back(AddPage(static_cast<uint16_t>(i)));
    }
    EXPECT_EQ(box_->SelectPage(0), 1);
    Forget();
    return pages;
  }

  // Clears the event list, the parent's notes and its redraws; the press-cancel requests are kept.
  void Forget() {
    g_events.clear();
    parent_->notes.clear();
    parent_->redraws.clear();
  }

  CancelApp* cancelApp_ = nullptr;
  Parent* parent_ = nullptr;
  ScrollContainer* box_ = nullptr;
  uint32_t freeBeforeBox_ = 0;
};

// ---- construction and pages --------------------------------------------------------

TEST_F(PageTest, ADirtyPoolShowsTheDefaults) {
  // A container taken from pool 5 must start with no page (index -1, count 0, no shown page) and a
  // zero offset, and is returned to the same pool.
  auto* c = EngineNew<ScrollContainer>(5, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, TYPE_SCROLL_CONTAINER);
  EXPECT_EQ(c->pageIndex, -1);
  EXPECT_EQ(c->pageCount, 0);
  EXPECT_EQ(c->shownPage, nullptr);
  EXPECT_EQ(c->scrollX, 0);
  EXPECT_EQ(c->scrollY, 0);
  EngineDelete(c, 5, 0);
}

// A page placed visible is hidden once added. A plain object and a null are both refused with 0,
// and each refusal writes one log entry, hence the count of 2.
TEST_F(PageTest, PagesComeInHiddenAndOnlyContainersAreTaken) {
  Page* page = AddPage(1);  // placed visible
  AddPage(2);
  EXPECT_EQ(box_->pageCount, 2);
  EXPECT_EQ(page->IsVisible(), 0);

  GuiObject plain;
  plain.id = 3;
  EXPECT_EQ(box_->AddChild(&plain), 0u);
  EXPECT_EQ(box_->AddChild(nullptr), 0u);
  EXPECT_EQ(box_->pageCount, 2);
  EXPECT_EQ(testsupport::ChildOrder(&box_->children), "1 2");
  EXPECT_EQ(log_.CountContaining("ScrollContainer::AddChild"), 2u);
}

// The page comes from pool 6, so only the list-node allocation fails once pool 5 is exhausted.
TEST_F(PageTest, APageTheListCannotTakeIsNotCounted) {
  auto* page = EngineNew<Page>(6, 0);
  ASSERT_NE(page, nullptr);
  page->SetPool(6, 0);
  // No room left for a list node.
  std::vector<void*> blocks;
  // Takes 8-byte blocks until the pool refuses, then returns them once AddChild has failed.
  while (void* block = PortPoolAlloc(5, 0, 8)) {
    blocks.push_back(block);
  }
  // With no node, the page is neither counted nor listed, and index 0 selects nothing afterwards.
  EXPECT_EQ(box_->AddChild(page), 0u);
  for (void* block : blocks) {
    PortPoolFree(5, 0, block);
  }
  EXPECT_EQ(box_->pageCount, 0);
  EXPECT_EQ(ObjectList_Count(&box_->children), 0);
  EXPECT_EQ(box_->SelectPage(0), 0);
  GuiObject_Free(page);
}

// Selecting the shown index again still answers 1, but sends no note and runs no hooks.
TEST_F(PageTest, SelectingTheShownPageAgainChangesNothing) {
  ShowFirstOf(2);
  EXPECT_EQ(box_->SelectPage(0), 1);
  EXPECT_TRUE(parent_->notes.empty());
  EXPECT_TRUE(g_events.empty());
}

// The note carries the old index (0) and the new one (2). The container, though hidden and
// disabled, becomes visible and enabled again, and the new page's paint state is reset to 0.
TEST_F(PageTest, ASwitchTellsTheParentFirstThenShowsOnlyTheNewPage) {
  std::vector<Page*> pages = ShowFirstOf(3);
  pages[2]->paintState = 2;
  // A hidden container shows itself again.
  box_->SetVisible(0);
  box_->SetEnabled(0);
  Forget();

  EXPECT_EQ(box_->SelectPage(2), 1);
  EXPECT_EQ(Joined(parent_->notes), "0x1813 50 0 2");
  EXPECT_EQ(Joined(g_events), "deactivated 1 | activated 3");
  EXPECT_EQ(pages[0]->IsVisible(), 0);
  EXPECT_EQ(pages[1]->IsVisible(), 0);
  EXPECT_EQ(pages[2]->IsVisible(), 1);
  EXPECT_EQ(box_->shownPage, pages[2]);
  EXPECT_EQ(box_->focusChild, pages[2]);
  EXPECT_EQ(box_->pageIndex, 2);
  EXPECT_EQ(pages[2]->paintState, 0);  // its first paint is reported again
  EXPECT_EQ(box_->IsVisible(), 1);
  EXPECT_EQ(box_->IsEnabled(), 1);
}

// One index that names no page, given either directly or through MSG_CHANGE_SCREEN.
struct DeselectCase {
  const char* name;
  int pages;
  int32_t pageCount;  // after adding the pages; 0 keeps the count
  bool posted;        // through MSG_CHANGE_SCREEN
  uintptr_t index;
  const char* requested;  // as the parent reads it
};

class PageDeselectTest : public PageTest, public ::testing::WithParamInterface<DeselectCase> {};

// Whatever the index, the answer is 0. The parent still hears the requested value, page 1 is
// deactivated but keeps its own visible bit, and later messages reach no page.
TEST_P(PageDeselectTest, AnIndexThatNamesNoPageHidesTheContainer) {
  const DeselectCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(c.pages);
  // Forcing the count to 3 with only two pages makes index 2 pass the count yet find no page.
  if (c.pageCount != 0) {
    box_->pageCount = c.pageCount;
  }
  // A posted index arrives as a full uintptr_t, while a direct call already takes an int32_t.
  const int32_t answer =
      c.posted ? box_->HandleMessage(MSG_CHANGE_SCREEN, c.index, 0)
               : box_->SelectPage(static_cast<int32_t>(static_cast<uint32_t>(c.index)));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(Joined(parent_->notes), std::string("0x1813 50 0 ") + c.requested);
  EXPECT_EQ(Joined(g_events), "deactivated 1");
  EXPECT_EQ(box_->IsVisible(), 0);
  EXPECT_EQ(box_->IsEnabled(), 0);
  EXPECT_EQ(box_->IsPointerBlocking(), 0);
  EXPECT_EQ(box_->shownPage, nullptr);
  EXPECT_EQ(box_->pageIndex, -1);
  // The pages keep their own visibility.
  EXPECT_EQ(pages[0]->IsVisible(), 1);
  EXPECT_EQ(pages[1]->IsVisible(), 0);
  g_events.clear();
  EXPECT_EQ(box_->HandleMessage(kTestCode, 0, 0), -1);
  EXPECT_TRUE(g_events.empty());
}

// In PostedHighBitsIgnored, only the low 32 bits of 0x1FFFFFFFF are read, giving -1, so the bit
// above them cannot turn the value into a page index.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageDeselectTest,
    ::testing::Values(DeselectCase{"MinusOne", 2, 0, false, static_cast<uint32_t>(-1), "-1"},
                      DeselectCase{"BelowMinusOne", 2, 0, false, static_cast<uint32_t>(-7), "-7"},
                      DeselectCase{"ThePageCount", 3, 0, false, 3, "3"},
                      DeselectCase{"CountedButMissing", 2, 3, false, 2, "2"},
                      DeselectCase{"PostedAllOnes", 2, 0, true, 0xFFFFFFFFu, "-1"},
                      DeselectCase{"PostedWideMinusOne", 2, 0, true, UINTPTR_MAX, "-1"},
                      DeselectCase{"PostedHighBitsIgnored", 2, 0, true,
                                   (uintptr_t{1} << 32) | 0xFFFFFFFFu, "-1"}),
    CaseName());

// A posted p1 of 1 selects the second page and answers 1, as SelectPage does.
TEST_F(PageTest, APostedIndexSelectsItsPage) {
  std::vector<Page*> pages = ShowFirstOf(2);
  EXPECT_EQ(box_->HandleMessage(MSG_CHANGE_SCREEN, 1, 0), 1);
  EXPECT_EQ(box_->shownPage, pages[1]);
}

// The parent link is cleared first so Attach sets it. The note reads "-1 0": no page before, index
// 0 requested, and only the activate hook runs.
TEST_F(PageTest, AttachSelectsTheFirstPage) {
  box_->parent = nullptr;
  Page* first = AddPage(1);
  AddPage(2);
  EXPECT_EQ(box_->Attach(parent_), 1u);
  EXPECT_EQ(box_->shownPage, first);
  EXPECT_EQ(Joined(parent_->notes), "0x1813 50 -1 0");
  EXPECT_EQ(Joined(g_events), "activated 1");
}

// Without pages, Attach still answers 1 and sends the same note, but the container ends hidden and
// disabled.
TEST_F(PageTest, AttachWithoutPagesEndsHiddenAndDisabled) {
  box_->parent = nullptr;
  EXPECT_EQ(box_->Attach(parent_), 1u);
  EXPECT_EQ(Joined(parent_->notes), "0x1813 50 -1 0");
  EXPECT_EQ(box_->IsVisible(), 0);
  EXPECT_EQ(box_->IsEnabled(), 0);
  EXPECT_EQ(box_->shownPage, nullptr);
}

// Closing the box sends the note "0 -1" and deactivates page 1 before any page's close hook, then
// frees everything it took from pool 5.
TEST_F(PageTest, DestroyDeselectsBeforeThePagesGoAndFreesThem) {
  ShowFirstOf(2);
  parent_->OnChildClose(box_);
  EXPECT_EQ(Joined(parent_->notes), "0x1813 50 0 -1");
  EXPECT_EQ(Joined(g_events), "deactivated 1 | close 1 | close 2");
  EXPECT_EQ(PoolFree(5), freeBeforeBox_);
}

// Closing the shown page leaves nothing to forward to: messages answer -1 and moves answer 0. The
// remaining page moves up to index 0.
TEST_F(PageTest, ClosingTheShownPageLeavesNoPageShown) {
  std::vector<Page*> pages = ShowFirstOf(2);
  box_->OnChildClose(pages[0]);
  EXPECT_EQ(box_->shownPage, nullptr);
  EXPECT_EQ(box_->pageIndex, -1);
  EXPECT_EQ(box_->HandleMessage(kTestCode, 0, 0), -1);
  EXPECT_EQ(box_->OnPointerMove(0, PackPoint(1, 1)), 0u);
  // The remaining page is now the first.
  EXPECT_EQ(box_->SelectPage(0), 1);
  EXPECT_EQ(box_->shownPage, pages[1]);
}

// ---- messages and pointer --------------------------------------------------------------

struct MessageCase {
  const char* name;
  bool pageShown;
  uint16_t code;
  int32_t answer;
  const char* events;
};

class PageMessageTest : public PageTest, public ::testing::WithParamInterface<MessageCase> {};

// The two pages answer 5 and 6, so the result shows which page, if any, received the message.
TEST_P(PageMessageTest, MessagesGoToTheShownPageOnly) {
  const MessageCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(2);
  pages[0]->testAnswer = 5;
  pages[1]->testAnswer = 6;
  if (!c.pageShown) {
    // Index -1 deselects; its note and hook are cleared before the check.
    box_->SelectPage(-1);
    Forget();
  }
  EXPECT_EQ(box_->HandleMessage(c.code, 0, 0), c.answer);
  EXPECT_EQ(Joined(g_events), c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageMessageTest,
    ::testing::Values(MessageCase{"ShownPageAnswers", true, kTestCode, 5, "test 1"},
                      MessageCase{"NoPageShown", false, kTestCode, -1, ""},
                      MessageCase{"NullMessage", true, MSG_NULL, -1, ""}),
    CaseName());

// Page 2 stays listed and no close hook runs, so the request was not acted on by the container.
TEST_F(PageTest, TheContainersOwnHandlingIsNeverReached) {
  std::vector<Page*> pages = ShowFirstOf(2);
  // A closing request for a page goes to the shown page, which has no such child.
  EXPECT_EQ(box_->HandleMessage(MSG_CLOSE_CHILD, reinterpret_cast<uintptr_t>(pages[1]), 0), 1);
  EXPECT_EQ(testsupport::ChildOrder(&box_->children), "1 2");
  EXPECT_TRUE(g_events.empty());
}

// With an offset of 10,5 the point 3,4 reaches the page as 13,9, and the page's 7 comes back
// unchanged.
TEST_F(PageTest, PointerMovesReachTheShownPageMovedByTheOffset) {
  ShowFirstOf(2);
  const Point offset{10, 5};
  box_->SetScrollOffset(&offset);
  Forget();
  EXPECT_EQ(box_->OnPointerMove(0, PackPoint(3, 4)), 7u);
  EXPECT_EQ(Joined(g_events), "move 1 13,9");
}

struct PressCase {
  const char* name;
  uint16_t pre;
  uint32_t decision;  // written by the page's PrePointerDown; 0 leaves 1
  uint32_t takes;
  uint32_t answer;
  bool pressed;
  bool systemFocus;
  const char* events;
};

class PagePressTest : public PageTest, public ::testing::WithParamInterface<PressCase> {};

// The container's focus child is cleared first, so the check shows whether the press set it.
TEST_P(PagePressTest, APressReachesTheShownPageAtItsOwnPosition) {
  const PressCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(2);
  const Point offset{10, 5};
  box_->SetScrollOffset(&offset);
  pages[0]->preAnswer = c.pre;
  pages[0]->decisionToWrite = c.decision;
  pages[0]->takes = c.takes;
  box_->focusChild = nullptr;
  Forget();

  EXPECT_EQ(box_->PointerDown(0, PackPoint(3, 4)), c.answer);
  EXPECT_EQ(Joined(g_events), c.events);
  EXPECT_EQ(box_->pressedChild, c.pressed ? pages[0] : nullptr);
  EXPECT_EQ(box_->focusChild, c.pressed ? pages[0] : nullptr);
  EXPECT_EQ(app_->GetFocus(), c.systemFocus ? pages[0] : nullptr);
}

// TakenByThePage answers 1 only because OnPointerDown took the press. PreRefusesDecisionOne skips
// OnPointerDown yet answers 1, marks the page pressed and gives it the application's focus; a
// decision of 2 ends with nothing taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, PagePressTest,
    ::testing::Values(
        PressCase{"TakenByThePage", 1, 0, 1, 1, true, false, "pre 1 13,9 | down 1 13,9"},
        PressCase{"NotTaken", 1, 0, 0, 0, false, false, "pre 1 13,9 | down 1 13,9"},
        PressCase{"PreRefusesDecisionOne", 0, 0, 0, 1, true, true, "pre 1 13,9"},
        PressCase{"PreRefusesDecisionTwo", 0, 2, 0, 0, false, false, "pre 1 13,9"}),
    CaseName());

// None of the three presses logs "pre": an outside point, a disabled page or no shown page each
// end the press before the page is asked.
TEST_F(PageTest, APressOutsideTheShownPageOrOnADisabledOneIsNotTaken) {
  std::vector<Page*> pages = ShowFirstOf(2);
  const Point offset{10, 5};
  box_->SetScrollOffset(&offset);
  Forget();
  // The page reaches from -10,-5 to 39,29.
  EXPECT_EQ(box_->PointerDown(0, PackPoint(40, 4)), 0u);
  pages[0]->SetEnabled(0);
  EXPECT_EQ(box_->PointerDown(0, PackPoint(3, 4)), 0u);
  box_->SelectPage(-1);
  EXPECT_EQ(box_->PointerDown(0, PackPoint(3, 4)), 0u);
  EXPECT_EQ(Joined(g_events), "deactivated 1");
}

struct CancelCase {
  const char* name;
  bool focused;
  bool partInPage;
  bool cancelRequested;
};

class PageCancelTest : public PageTest, public ::testing::WithParamInterface<CancelCase> {};

// Press cancelling is enabled for all reasons, and a button part on the stack is made the pressed
// part, with its parent inside or outside the container's first page.
TEST_P(PageCancelTest, SwitchingAwayFromAPressedPartCancelsThePress) {
  const CancelCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(2);
  app_->SetPressCancelMask(PRESS_CANCEL_ALL, 1);
  GuiObject part;
  part.type = TYPE_BUTTON_PART;
  part.flags = kShown;
  part.parent = c.partInPage ? static_cast<GuiObject*>(pages[0]) : parent_;
  ASSERT_EQ(app_->SetPressedPart(&part), 1u);
  if (c.focused) {
    box_->flags |= OBJ_FLAG_FOCUS;
  }
  // ContainsPressedPart follows the part's parents, so it is 1 only when the part sits in a page.
  EXPECT_EQ(box_->ContainsPressedPart(), c.partInPage ? 1u : 0u);

  // Only a container with the focus flag, holding the pressed part, asks for a page-switch cancel;
  // the pressed part is then cleared.
  EXPECT_EQ(box_->SelectPage(1), 1);
  const std::vector<uint16_t> expected =
      c.cancelRequested ? std::vector<uint16_t>{PRESS_CANCEL_PAGE_SWITCH} : std::vector<uint16_t>{};
  EXPECT_EQ(cancelApp_->requests, expected);
  // The focus moves (and the request is processed) only in a focused container.
  EXPECT_EQ(app_->GetPressedPart(), c.cancelRequested ? nullptr : &part);
  EXPECT_EQ(app_->GetFocus(), c.focused ? pages[1] : nullptr);
  // The part lives on the stack, so the application must forget it before the test returns.
  app_->ForgetObject(&part);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCancelTest,
                         ::testing::Values(CancelCase{"FocusedWithThePartInAPage", true, true, true},
                                           CancelCase{"NotFocused", false, true, false},
                                           CancelCase{"PartElsewhere", true, false, false}),
                         CaseName());

// ---- scroll offset -----------------------------------------------------------------------

struct OffsetCase {
  const char* name;
  int16_t width;
  int16_t height;
  Point in;
  Point stored;
  const char* pageRect;
};

class PageOffsetTest : public PageTest, public ::testing::WithParamInterface<OffsetCase> {};

// The stored offset comes back through GetScrollOffset, and every page, shown or hidden, is moved
// by it; the container's background is marked as needing redraw afterwards.
TEST_P(PageOffsetTest, TheOffsetStaysInRangeAndPlacesEveryPage) {
  const OffsetCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(2);
  box_->width = c.width;
  box_->height = c.height;
  box_->SetScrollOffset(&c.in);
  Point out{-1, -1};
  box_->GetScrollOffset(&out);
  EXPECT_EQ(out.x, c.stored.x);
  EXPECT_EQ(out.y, c.stored.y);
  for (Page* page : pages) {
    Rect r{};
    page->GetRect(&r);
    EXPECT_EQ(RectText(r), c.pageRect) << page->id;
  }
  EXPECT_EQ(box_->NeedsBackground(), 1);
}

// Each page is offset plus box size wide, capped at 0x7fff. With width 100 the x offset stops at
// 32668, so the page spans -32668 to -32668 + 32767 - 1 = 98. With a zero size the offset stays at
// 0x7fff.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageOffsetTest,
    // At the limit a page would be 0x8000 wide; objects keep 0x7fff, one short of the edge.
    ::testing::Values(
        OffsetCase{"Inside", 40, 30, {12, 7}, {12, 7}, "-12,-7,39,29"},
        OffsetCase{"NegativeBecomesZero", 40, 30, {-5, -1}, {0, 0}, "0,0,39,29"},
        OffsetCase{"AboveTheLimit", 100, 30, {0x7fff, 3}, {0x8000 - 100, 3}, "-32668,-3,98,29"},
        OffsetCase{"HeightLimit", 40, 200, {1, 0x7fff}, {1, 0x8000 - 200}, "-1,-32568,39,198"},
        OffsetCase{"ZeroSizeStaysInI16", 0, 0, {0x7fff, 0x7fff}, {0x7fff, 0x7fff},
                   "-32767,-32767,-1,-1"}),
    CaseName());

// ---- invalidation -------------------------------------------------------------------------

struct InvalidateCase {
  const char* name;
  bool hasRect;
  Rect rect;
  uint16_t mode;
  const char* reported;  // to the parent; empty: nothing happens
};

class PageInvalidateTest : public PageTest,
                           public ::testing::WithParamInterface<InvalidateCase> {};

// Marks are cleared first so NeedsRedraw and the dirty lists start empty. The client area spans
// 0,0 to 39,29; a rectangle partly inside is passed up whole, moved by the box's 10,10.
TEST_P(PageInvalidateTest, RectanglesOutsideTheClientAreaAreIgnored) {
  const InvalidateCase& c = GetParam();
  box_->background.fillPattern = 0;  // a base container would report mode 2
  box_->flags &= ~static_cast<uint32_t>(OBJ_FLAG_NEEDS_REDRAW | OBJ_FLAG_NEEDS_BACKGROUND);
  // A null rectangle means the whole client area, reported as 10,10,49,39.
  const Rect* rect = c.hasRect ? &c.rect : nullptr;
  const bool ignored = std::string(c.reported).empty();

  box_->InvalidateRect(rect, c.mode);
  EXPECT_EQ(Joined(parent_->redraws), c.reported);
  EXPECT_EQ(box_->NeedsRedraw(), ignored ? 0 : 1);
  EXPECT_EQ(box_->dirtyList.count, ignored ? 0u : 1u);

  parent_->redraws.clear();
  box_->InvalidateLayerRect(3, rect, c.mode);
  // The layer form follows the same rules and reports the same rectangle after the layer prefix.
  EXPECT_EQ(Joined(parent_->redraws), ignored ? "" : std::string("layer 3 ") + c.reported);
  EXPECT_EQ(box_->IsLayerForegroundInvalid(3), ignored ? 0 : 1);
  // Layer 3 is kept in slot 2 of the per-layer lists.
  EXPECT_EQ(box_->layerDirtyLists[2].count, ignored ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageInvalidateTest,
    ::testing::Values(
        InvalidateCase{"Outside", true, {40, 0, 50, 10}, INVALIDATE_FULL, ""},
        InvalidateCase{"AboveAndLeft", true, {-20, -20, -1, -1}, INVALIDATE_FOREGROUND, ""},
        InvalidateCase{"NullIsTheClientArea", false, {}, INVALIDATE_FULL, "10,10,49,39 mode 1"},
        InvalidateCase{"PartlyInside", true, {35, 25, 45, 35}, INVALIDATE_FULL,
                       "45,35,55,45 mode 1"},
        InvalidateCase{"ForegroundKept", true, {0, 0, 4, 4}, INVALIDATE_FOREGROUND,
                       "10,10,14,14 mode 2"}),
    CaseName());

// The first layer past OBJ_MAX_LAYER is refused with a log entry naming layer 17, and nothing
// reaches the parent.
TEST_F(PageTest, ALayerAboveTheLastIsRefused) {
  box_->InvalidateLayerRect(OBJ_MAX_LAYER + 1, nullptr, INVALIDATE_FULL);
  EXPECT_TRUE(parent_->redraws.empty());
  EXPECT_EQ(log_.CountContaining("InvalidateLayerRect: layer 17"), 1u);
}

// ---- drawing -------------------------------------------------------------------------------

struct DrawCase {
  const char* name;
  bool layered;
  bool containerBackground;  // the container's own background (or layer background) invalid
  bool pageMarked;           // the page's redraw flag (or layer foreground bit)
  bool pageVisible;
  bool drawn;
};

class PageDrawTest : public PageTest, public ::testing::WithParamInterface<DrawCase> {
 protected:
  // The canvas draws into a 40 by 40 surface and is freed before the base teardown destroys the
  // objects.
  void SetUp() override {
    PageTest::SetUp();
    canvas_ = Canvas_Create(&surface_.dc);
    ASSERT_NE(canvas_, nullptr);
  }
  void TearDown() override {
    Canvas_Free(canvas_);
    PageTest::TearDown();
  }
  SlotCanvas surface_{40, 40, 1, 0};
  Canvas* canvas_ = nullptr;
};

// Both pages are on layer 2 and their marks start clear; the canvas draws layer 2. Whether the
// first page paints then depends only on each case's marks and its visibility.
TEST_P(PageDrawTest, OnlyTheShownPageIsDrawnAtItsPosition) {
  const DrawCase& c = GetParam();
  std::vector<Page*> pages = ShowFirstOf(2);
  const Point offset{10, 5};
  box_->SetScrollOffset(&offset);
  box_->Validate();
  box_->layerMasks = 0;
  for (Page* page : pages) {
    page->layer = 2;
    page->layerMasks = 0;
  }
  // The hidden page is marked as well: it is never drawn.
  pages[1]->flags |= OBJ_FLAG_NEEDS_REDRAW;
  pages[1]->layerMasks = 0x2;
  pages[0]->SetFlagBits(OBJ_FLAG_VISIBLE, c.pageVisible ? 1 : 0);
  app_->SetLayered(c.layered ? 1 : 0);
  canvas_->currentLayer = 2;
  if (c.layered) {
    box_->SetLayerBackgroundInvalid(2, c.containerBackground ? 1 : 0);
    pages[0]->SetLayerForegroundInvalid(2, c.pageMarked ? 1 : 0);
  } else {
    box_->SetFlagBits(OBJ_FLAG_NEEDS_BACKGROUND, c.containerBackground ? 1 : 0);
    pages[0]->SetFlagBits(OBJ_FLAG_NEEDS_REDRAW, c.pageMarked ? 1 : 0);
  }
  Forget();

  box_->DrawChildren(canvas_);
  // The page starts at -10,-5: the origin moves by 10,5; the clip is the page's area.
  EXPECT_EQ(Joined(g_events), c.drawn ? "paint 1 at 10,5 clip 0,0,39,29" : "");
  // When the container's background had to be redrawn, the page it draws is marked for background
  // as well.
  if (c.drawn && c.containerBackground) {
    EXPECT_EQ(c.layered ? pages[0]->IsLayerBackgroundInvalid(2) : pages[0]->NeedsBackground(), 1);
  }
  // After drawing, the surface's origin and clip must be back to the full 40 by 40 area.
  EXPECT_EQ(surface_.dc.origin.x, 0);
  EXPECT_EQ(surface_.dc.origin.y, 0);
  EXPECT_EQ(RectText(surface_.dc.clip), "0,0,39,39");
}

// PageHidden is marked in both ways yet not drawn, so visibility is checked before the marks.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageDrawTest,
    ::testing::Values(DrawCase{"Background", false, true, false, true, true},
                      DrawCase{"PageMarked", false, false, true, true, true},
                      DrawCase{"NothingToDo", false, false, false, true, false},
                      DrawCase{"PageHidden", false, true, true, false, false},
                      DrawCase{"LayerBackground", true, true, false, true, true},
                      DrawCase{"LayerForeground", true, false, true, true, true},
                      DrawCase{"LayerNothing", true, false, false, true, false}),
    CaseName());

// ---- state copies ---------------------------------------------------------------------------

TEST_F(PageTest, CopiesCarryIndexCountAndOffsetButNotTheShownPage) {
  // The copy is made after switching to the second page with an offset of 3,4, so every copied
  // value differs from its default.
  std::vector<Page*> pages = ShowFirstOf(2);
  box_->SelectPage(1);
  const Point offset{3, 4};
  box_->SetScrollOffset(&offset);

  auto* copy = Make<ScrollContainer>();
  // CopyTo takes the index, count and offset but leaves the copy's shown page null.
  ASSERT_EQ(box_->CopyTo(*copy), 1u);
  EXPECT_EQ(copy->pageIndex, 1);
  EXPECT_EQ(copy->pageCount, 2);
  EXPECT_EQ(copy->scrollX, 3);
  EXPECT_EQ(copy->scrollY, 4);
  EXPECT_EQ(copy->shownPage, nullptr);

  copy->pageIndex = 0;
  copy->pageCount = 9;
  copy->scrollX = 7;
  copy->scrollY = 8;
  // Assign writes back the index, count and offset but keeps the current shown page, so index 0
  // now sits beside pages[1].
  ASSERT_EQ(box_->Assign(*copy), 1u);
  EXPECT_EQ(box_->pageIndex, 0);
  EXPECT_EQ(box_->pageCount, 9);
  EXPECT_EQ(box_->scrollX, 7);
  EXPECT_EQ(box_->scrollY, 8);
  EXPECT_EQ(box_->shownPage, pages[1]);
  GuiObject_Free(copy);
  // A count without pages behind it names none.
  EXPECT_EQ(box_->SelectPage(5), 0);
}

// After Assign sets index 1 with no shown page, selecting 1 is not treated as a repeat: it notes
// "1 1", activates page 2 and keeps page 1 hidden.
TEST_F(PageTest, AnAssignedIndexWithoutAShownPageIsSelectedInFull) {
  Page* first = AddPage(1);
  Page* second = AddPage(2);
  auto* record = Make<ScrollContainer>();
  box_->CopyTo(*record);
  record->pageIndex = 1;
  ASSERT_EQ(box_->Assign(*record), 1u);
  GuiObject_Free(record);
  ASSERT_EQ(box_->shownPage, nullptr);

  EXPECT_EQ(box_->SelectPage(1), 1);
  EXPECT_EQ(box_->shownPage, second);
  EXPECT_EQ(first->IsVisible(), 0);
  EXPECT_EQ(Joined(parent_->notes), "0x1813 50 1 1");
  EXPECT_EQ(Joined(g_events), "activated 2");
}

// A stack container is refused in both directions with 0.
TEST_F(PageTest, CopiesWithOtherClassesAreRefused) {
  auto* stack = Make<StackContainer>();
  EXPECT_EQ(box_->CopyTo(*stack), 0u);
  EXPECT_EQ(box_->Assign(*stack), 0u);
  GuiObject_Free(stack);
}

}  // namespace
