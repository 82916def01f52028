// guiclient's application object and generic containers: the factory's type mapping and
// record check, screens, pop-up windows and panels built from the received page tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "client/client_application.h"
#include "client/project_container_client.h"
#include "client/project_screen_client.h"
#include "client/project_window_client.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/button_part.h"
#include "engine/port/port_locale.h"
#include "host/shell_main_loop.h"
#include "remote/format/zcomm_result.h"
#include "tests/client/client_fixture.h"
#include "tests/support/engine_fixture.h"

namespace {

using clienttest::At;
using clienttest::ClientSession;
using clienttest::Node;
using clienttest::NodeSpec;

constexpr uint16_t kButton = TYPE_BUTTON_PART;

// Anything that is not a ContainerBase counts as zero children, so a wrong object type shows up as
// a count mismatch rather than as a null dereference.
size_t ChildCount(GuiObject* object) {
  auto* container = dynamic_cast<ContainerBase*>(object);
  return container != nullptr ? static_cast<size_t>(ObjectList_Count(container->GetChildList()))
                              : 0;
}

// Tolerates null so that factory rows and panel requests that made nothing can be passed straight
// through; Destroy runs before the object's memory is given back.
void Free(GuiObject* object) {
  if (object != nullptr) {
    object->Destroy();
    GuiObject_Free(object);
  }
}

// ---- the demo project's pages ---------------------------------------------------

using DemoClient = ClientSession;

// Screens are opened in the order 1, 2, 3, then 1 again, so the last open replaces a later page
// with an earlier one; e.g. n = 3 must yield type TYPE_PROJECT_SCREEN + 2 and id 3.
TEST_F(DemoClient, ScreenZeroOpensNothingAndEachPageOpensAsAContainerWithItsChildren) {
  EXPECT_EQ(Screen(), nullptr) << "the client's screens count from 1";
  EXPECT_EQ(app_->IsScreenSlotUsed(0) + app_->IsScreenSlotUsed(1), 0);
  for (uint16_t n : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{1}}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(app_->OpenScreen(n), 1);
    GuiObject* screen = Screen();
    ASSERT_NE(dynamic_cast<ProjectContainerClient*>(screen), nullptr);
    EXPECT_EQ(screen->GetType(), TYPE_PROJECT_SCREEN + n - 1) << "the record's type";
    EXPECT_EQ(screen->GetId(), n);
    EXPECT_EQ(ChildCount(screen), ZPrcGetRootPage(n)->childCount);
    // Exactly one of the two screen slots stays in use after every open, so the previous screen's
    // slot is released as the new one takes the other.
    EXPECT_EQ(app_->IsScreenSlotUsed(0) + app_->IsScreenSlotUsed(1), 1) << "the old one freed";
  }
  // A failed open keeps the screen that was already shown, which here is page 1 from the last loop
  // pass.
  EXPECT_EQ(app_->OpenScreen(4), 0) << "past the page tree";
  EXPECT_EQ(Screen()->GetId(), 1);
  EXPECT_EQ(app_->IsScreenSlotUsed(0) + app_->IsScreenSlotUsed(1), 1);
}

// The client application answers -1 (not handled) to scenario and null messages, yet lets every
// pointer press through with 1.
TEST_F(DemoClient, ScenarioEventsAreNotHandledAndPressesAlwaysDelivered) {
  EXPECT_EQ(app_->HandleMessage(MSG_SCENARIO_EVENT, 0, 1), -1);
  EXPECT_EQ(app_->HandleMessage(MSG_NULL, 0, 0), -1);
  uint32_t decision = 0;
  EXPECT_EQ(app_->PrePointerDown(0, PackPoint(1, 1), &decision), 1);
  // The draw-begin hook collects nothing for remote clients here; the rest is the port's.
  const PortServiceFn drawBegin = PortServiceGetClient(SVC_DRAW_BEGIN);
  // The client binding for draw-begin must exist and be callable with 0 before the port-wide
  // lookup is compared with it.
  ASSERT_NE(drawBegin, nullptr);
  reinterpret_cast<SvcDrawHookFn>(drawBegin)(0);
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), drawBegin) << "bound as the client's";
  // Services the client does not override resolve to the same function through both lookups.
  EXPECT_EQ(PortServiceGetClient(SVC_STR_LEN), PortServiceGet(SVC_STR_LEN));
}

// The received patterns, distinct in every byte.
uint8_t g_fill[38 * 8];
// The line table is 8 x 8 bytes, next to the 38 x 8 fill table above; both are rewritten on each
// call to ReceivedPatterns.
uint8_t g_line[8 * 8];
// Set per row of the attach test; Complete returns it and counts how often it was asked.
int32_t g_completeAnswer = 0;
int g_completeCalls = 0;

ClientPatterns ReceivedPatterns() {
  // The byte value wraps modulo 256 through the cast, e.g. i = 37 gives 260, stored as 4.
  for (size_t i = 0; i < sizeof g_fill; ++i) g_fill[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < sizeof g_line; ++i) g_line[i] = static_cast<uint8_t>(i * 5 + 3);
  return {g_fill, g_line};
}

int32_t Complete() {
  ++g_completeCalls;
  return g_completeAnswer;
}

// Each row builds a fresh application, so Attach runs once per answer; the completion hook is
// asked exactly once even when attaching is refused, and the patterns are loaded either way.
TEST_F(DemoClient, AttachLoadsTheReceivedPatternsAndAnswersTheCompletion) {
  ClientSetPatternSource(&ReceivedPatterns);
  ClientSetCompleteCreateInstance(&Complete);
  struct Row {
    int32_t answer;
    uint32_t attached;
  };
  // 0 attaches; -4 maps to a public -1; -14 stays -14: both refuse.
  for (const Row row : {Row{0, 1}, Row{ZCOMM_ERR_ARGUMENT, 0}, Row{-14, 0}}) {
    SCOPED_TRACE(row.answer);
    // The previous application is destroyed before the new one is constructed; SetAttributes with
    // the shell's start record must succeed before Attach.
    app_->Destroy();
    app_ = ApplicationConstruct<ClientApplication>();
    const SystemConfigRecord start = ShellStartRecord();
    ASSERT_EQ(app_->SetAttributes(&start), 1u);
    g_completeAnswer = row.answer;
    g_completeCalls = 0;
    EXPECT_EQ(app_->Attach(nullptr), row.attached);
    EXPECT_EQ(g_completeCalls, 1);
    // After Attach the locale is 0 and no screen is open, whether or not the attach succeeded.
    EXPECT_EQ(PortGetLocale(), 0);
    EXPECT_EQ(Screen(), nullptr);
    ASSERT_NE(app_->drawContext, nullptr);
    EXPECT_EQ(std::memcmp(app_->drawContext->fillPatterns, g_fill, sizeof g_fill), 0);
    EXPECT_EQ(std::memcmp(app_->drawContext->dashTable, g_line, sizeof g_line), 0);
  }
  // The hooks point at this file's globals, so they are unset before later tests run.
  ClientSetPatternSource(nullptr);
  ClientSetCompleteCreateInstance(nullptr);
}

// ---- no page tree ----------------------------------------------------------------

class NoTree : public ClientSession {
 protected:
  // Dropping the installed tree leaves every page lookup empty for the whole test.
  void InstallPages() override { clienttest::ReleaseTree(); }
};

TEST_F(NoTree, ScreensPopupsAndPanelsOpenNothingAndGiveTheirSlotsBack) {
  EXPECT_EQ(app_->OpenScreen(1), 0);
  EXPECT_EQ(Screen(), nullptr);
  EXPECT_EQ(app_->IsScreenSlotUsed(0) + app_->IsScreenSlotUsed(1), 0);
  // The popup slot taken for the attempt must be handed back, which the loop below checks slot by
  // slot.
  app_->OpenPopup(1);
  EXPECT_TRUE(OpenPopups().empty());
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) {
    EXPECT_EQ(app_->IsPopupSlotUsed(slot), 0) << int{slot};
  }
  PanelHolder holder;
  // The holder gets the screen pool, as in the OwnTree panel test, so a null result here comes
  // from the missing tree.
  holder.SetPool(SYSTEM_SCREEN_POOL, 0);
  EXPECT_EQ(app_->CreatePanel(&holder, 1), nullptr);
}

// ---- a tree of the test's own ----------------------------------------------------

// Page 1: a screen with a button, a page-holding container of two pages, a panel holder
// showing panel 4 and a plain container of id 1. Page 2: a pop-up (frame 50) with a
// button. Page 3: kind 0x100, asked for as a panel. Page 4: a panel (kind 0x107) holding a
// project container with a button.
std::vector<NodeSpec> Pages() {
  // Child order matters: [0] the button, [1] the paged 0x6003 container, [2] the panel holder, [3]
  // the plain container; the tests compare node addresses by these indices.
  NodeSpec screen = At(
      Node(0x6000, 1,
           {At(Node(kButton, 5), 10, 10, 40, 20),
            At(Node(0x6003, 10,
                    {Node(0x6004, 11, {Node(kButton, 13)}), Node(0x6005, 12, {Node(kButton, 14)})}),
               100, 0, 200, 200),
            At(Node(TYPE_PANEL_HOLDER, 20), 400, 0, 200, 200),
            At(Node(TYPE_CONTAINER_BASE, 1, {Node(kButton, 6)}), 0, 300, 100, 100)}),
      0, 0, 800, 480);
  // Index 2 is the panel holder, which makes it show page 4 when the screen is built.
  screen.children[2].panel = 4;
  NodeSpec popup = At(Node(0x6000, 2, {Node(kButton, 7)}), 200, 100, 100, 100);
  // The pop-up test finds the frame under the popup stack by this id.
  popup.frameId = 50;
  NodeSpec notPanel = Node(0x6000, 3, {Node(kButton, 8)});
  NodeSpec panel = Node(0x6000, 4, {Node(0x6006, 30, {Node(kButton, 31)})});
  // Only page 4 gets the panel kind; page 3 keeps the default kind, so CreatePanel refuses it.
  panel.kind = CLIENT_PANEL_PAGE_KIND;
  return {screen, popup, notPanel, panel};
}

class OwnTree : public ClientSession {
 protected:
  void InstallPages() override { clienttest::InstallTree(Pages()); }
};

TEST_F(OwnTree, NestedContainersFindTheirNodesInTheirParentsNode) {
  ASSERT_EQ(app_->OpenScreen(1), 1);
  auto* screen = dynamic_cast<ContainerBase*>(Screen());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(ChildCount(screen), 4u);

  // A project child of a screen holds pages; its pages are windows with their children.
  GuiObject* pages = screen->FindChildById(10);
  auto* paged = dynamic_cast<ProjectScreenClient*>(pages);
  ASSERT_NE(paged, nullptr);
  EXPECT_EQ(pages->GetType(), 0x6003);
  // The container keeps a pointer into the installed tree (page 1's second child), not a copy, so
  // the address must match.
  EXPECT_EQ(paged->GetPageNode(), &ZPrcGetRootPage(1)->children[1]);
  ASSERT_EQ(ChildCount(paged), 2u);
  for (uint16_t id : {uint16_t{11}, uint16_t{12}}) {
    auto* page = dynamic_cast<ProjectWindowClient*>(paged->FindChildById(id));
    ASSERT_NE(page, nullptr) << id;
    EXPECT_EQ(ChildCount(page), 1u);
  }

  // The panel holder shows panel 4; the project container in it is a window with its
  // button.
  auto* holder = dynamic_cast<PanelHolder*>(screen->FindChildById(20));
  ASSERT_NE(holder, nullptr);
  ContainerBase* panel = holder->GetCurrentPanel();
  ASSERT_NE(dynamic_cast<ProjectContainerClient*>(panel), nullptr);
  EXPECT_EQ(panel->GetId(), 4);
  auto* inPanel = dynamic_cast<ProjectWindowClient*>(panel->FindChildById(30));
  ASSERT_NE(inPanel, nullptr);
  EXPECT_NE(dynamic_cast<ButtonPart*>(inPanel->FindChildById(31)), nullptr);

  // The plain container of id 1 inside page 1 builds its own node's children once, not
  // page 1 again.
  auto* plain = dynamic_cast<ProjectContainerClient*>(screen->FindChildById(1));
  ASSERT_NE(plain, nullptr);
  // Its id 1 equals page 1's own id, yet its node is page 1's fourth child; one child proves it
  // built that node and not the whole page again.
  EXPECT_EQ(plain->GetPageNode(), &ZPrcGetRootPage(1)->children[3]);
  ASSERT_EQ(ChildCount(plain), 1u);
  EXPECT_NE(dynamic_cast<ButtonPart*>(plain->FindChildById(6)), nullptr);
}

TEST_F(OwnTree, APopupOpensOnceWithItsFrameAndContent) {
  ASSERT_EQ(app_->OpenPopup(2), 1);
  ASSERT_EQ(OpenPopups(), (std::vector<uint16_t>{2}));
  auto* frame = dynamic_cast<WindowFrame*>(app_->GetPopupStack()->FindChildById(50));
  ASSERT_NE(frame, nullptr);
  ContainerBase* content = frame->GetContent();
  ASSERT_NE(dynamic_cast<ProjectContainerClient*>(content), nullptr);
  EXPECT_EQ(ChildCount(content), 1u);
  uint8_t pool = 0;
  uint8_t sub = 0;
  // The pool says which object pool the content lives in, and the sub value is the popup slot it
  // took.
  content->GetPool(&pool, &sub);
  EXPECT_EQ(pool, SYSTEM_POPUP_POOL);
  EXPECT_EQ(app_->IsPopupSlotUsed(sub), 1);

  // Opening an open popup still reports success but adds nothing; the slot briefly taken for it is
  // released, leaving one slot in use.
  EXPECT_EQ(app_->OpenPopup(2), 1) << "already open";
  EXPECT_EQ(OpenPopups(), (std::vector<uint16_t>{2}));
  int used = 0;
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) used += app_->IsPopupSlotUsed(slot);
  EXPECT_EQ(used, 1) << "the second slot went back";

  // Page 3 has no frame id, so no popup is added and the open one stays.
  app_->OpenPopup(3);  // a page without a frame record
  EXPECT_EQ(OpenPopups(), (std::vector<uint16_t>{2}));
}

TEST_F(OwnTree, APanelIsMadeOnlyFromAPageOfThePanelKind) {
  PanelHolder holder;
  holder.SetPool(SYSTEM_SCREEN_POOL, 0);
  // The page count is four, so page 5 fails for range, page 3 for kind, and a null holder fails
  // before any page is looked at.
  EXPECT_EQ(app_->CreatePanel(&holder, 3), nullptr) << "kind 0x100";
  EXPECT_EQ(app_->CreatePanel(&holder, 5), nullptr) << "past the tree";
  EXPECT_EQ(app_->CreatePanel(nullptr, 4), nullptr);
  GuiObject* panel = app_->CreatePanel(&holder, 4);
  ASSERT_NE(dynamic_cast<ProjectContainerClient*>(panel), nullptr);
  EXPECT_EQ(panel->GetId(), 4);
  Free(panel);
}

// The owner's parent decides how 0x6000 is built: a screen under the system object or a frame, a
// window under any other container, nothing when there is no parent.
TEST_F(OwnTree, TheFactoryMapsProjectTypesByTheOwnersParentAndChecksTheRecord) {
  // Owners under the system object, a window frame, another container, and none.
  WindowFrame frame;
  ContainerBase other;
  GuiObject underSystem;
  GuiObject underFrame;
  GuiObject underOther;
  GuiObject orphan;
  for (GuiObject* owner : {&underSystem, &underFrame, &underOther, &orphan}) {
    // Every owner gets the screen pool, which the objects made from it must inherit (checked after
    // each row).
    owner->SetPool(SYSTEM_SCREEN_POOL, 0);
  }
  underSystem.SetParent(app_);
  underFrame.SetParent(&frame);
  underOther.SetParent(&other);

  ObjectRecordHeader* project = clienttest::NewRecord(0x6000, 9, 0, 0, 10, 10);
  ObjectRecordHeader* button = clienttest::NewRecord(kButton, 9, 0, 0, 10, 10);
  // These records set only their type; the factory is expected to refuse all three types whatever
  // the rest holds.
  ContainerRecord stack;
  stack.type = TYPE_ZORDER_CONTAINER;
  ContainerRecord paged;
  paged.type = TYPE_SCROLL_CONTAINER;
  ContainerRecord spin;
  spin.type = TYPE_SPIN_PART;
  enum Made { kNull, kContainer, kScreen, kWindow, kButtonPart };
  struct Row {
    const char* name;
    uint16_t type;
    const ObjectRecordHeader* record;
    GuiObject* owner;
    Made made;
  };
  const Row rows[] = {
      {"0x6000 under the system object", 0x6000, project, &underSystem, kScreen},
      {"0x6000 under a frame", 0x6000, project, &underFrame, kScreen},
      {"0x6000 under another container", 0x6000, project, &underOther, kWindow},
      {"0x6000 without a parent", 0x6000, project, &orphan, kNull},
      {"0x0100 from a project record", TYPE_CONTAINER_BASE, project, &orphan, kContainer},
      {"0x0100 from a stack record", TYPE_CONTAINER_BASE, &stack, &orphan, kContainer},
      {"a button record as 0x0100", TYPE_CONTAINER_BASE, button, &orphan, kNull},
      {"a button", kButton, button, &orphan, kButtonPart},
      {"a button as a project type", 0x6000, button, &underSystem, kNull},
      {"0x0102", TYPE_ZORDER_CONTAINER, &stack, &orphan, kNull},
      {"0x0103", TYPE_SCROLL_CONTAINER, &paged, &orphan, kNull},
      {"0x8009", TYPE_SPIN_PART, &spin, &orphan, kNull},
      {"no owner", kButton, button, nullptr, kNull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GuiObject* made = app_->CreateObject(row.type, row.record, row.owner);
    switch (row.made) {
      case kNull: EXPECT_EQ(made, nullptr); break;
      case kContainer: EXPECT_NE(dynamic_cast<ProjectContainerClient*>(made), nullptr); break;
      case kScreen: EXPECT_NE(dynamic_cast<ProjectScreenClient*>(made), nullptr); break;
      case kWindow: EXPECT_NE(dynamic_cast<ProjectWindowClient*>(made), nullptr); break;
      case kButtonPart: EXPECT_NE(dynamic_cast<ButtonPart*>(made), nullptr); break;
    }
    if (made != nullptr) {
      // The made object takes the record's type, not the requested one; e.g. the row "0x0100 from
      // a stack record" yields TYPE_ZORDER_CONTAINER.
      EXPECT_EQ(made->GetType(), row.record->type) << "the record's type";
      uint8_t pool = 0;
      uint8_t sub = 0;
      made->GetPool(&pool, &sub);
      EXPECT_EQ(pool, SYSTEM_SCREEN_POOL) << "the owner's pool";
    }
    Free(made);
  }
  ZBinaryFreeObjectRecord(project);
  ZBinaryFreeObjectRecord(button);
}

// ---- construction in a pool filled with 0xCD ----------------------------------------

using PoolFill = testsupport::EngineFixture;

// Each of the three client containers, built while the application's pool is 5, lives in pool 5,
// has no page node and no children, and refuses notifications with -1.
TEST_F(PoolFill, TheContainersStartWithoutANodeInTheApplicationsPool) {
  app_->SetPool(5, 0);
  GuiObject* made[] = {ProjectContainerClient_Create(), ProjectScreenClient_Create(),
                       ProjectWindowClient_Create()};
  for (GuiObject* object : made) {
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(PoolHolds(object, 5));
    EXPECT_EQ(ClientPageNodeOf(object), nullptr);
    auto* container = dynamic_cast<ContainerBase*>(object);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(ObjectList_Count(container->GetChildList()), 0);
    EXPECT_EQ(container->OnNotify(1, 2, 3, 4), -1);
    object->SetPool(5, 0);
    Free(object);
  }
}

}  // namespace
