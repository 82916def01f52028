// The panel holder: panels made by the application on demand, shown one at a time,
// closed and freed into their pool when another is shown or the holder goes; what the
// parent hears, what a copy carries, and the lookup of objects in a shown panel.
#include "engine/objects/panel_holder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_startup.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/slot_canvas.h"
#include "tests/support/support.h"

namespace {

using testsupport::Joined;
using testsupport::CaseName;
using testsupport::EngineFixture;
using testsupport::MakeInCurrentPool;
using testsupport::Place;
using testsupport::SlotCanvas;

// Flags put in the holder's record so that it starts visible and enabled.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
// Panel answers testAnswer (3) to this code. A holder answering 3 shows the message reached the
// shown panel, and -1 shows that no panel took it.
constexpr uint16_t kTestCode = 0x4100;  // a message nobody in the engine handles
// The record id of every holder made by AddHolder. It appears as the sender in the screen's notes
// and is the id that FindObjectInPanel is asked for.
constexpr uint16_t kHolderId = 20;
// Holders and panels live in pool 6 sub-pool 1, as on a screen; list nodes in pool 5.
constexpr uint8_t kPool = 6;
constexpr uint8_t kSubPool = 1;

// Log of panel life events in call order, filled by Event and emptied by SetUp and Forget.
// Expectations compare it joined, as "a | b".
std::vector<std::string> g_events;

void Event(const std::string& text) { g_events.push_back(text); }

// Keeps only the low 32 bits and prints them as signed, so 0xFFFFFFFF prints "-1" and 4 prints
// "4". That is how a panel id of -1 shows in the notes.
std::string Low(uintptr_t p) {
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(p)));
}

// The holder's parent (a screen): what it was told.
class Screen : public ContainerBase {
 public:
  // One entry per notification, "code sender p1 p2", with the code as 0x%04x and p1 and p2 passed
  // through Low.
  std::vector<std::string> notes;
  int32_t OnNotify(uint16_t code, uint16_t sender, uintptr_t p1, uintptr_t p2) override {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%04x", code);
    notes.push_back(std::string(text) + " " + std::to_string(sender) + " " + Low(p1) + " " +
                    Low(p2));
    // Every notification is answered -1.
    return -1;
  }
};

// A panel that reports its life and its press and paint hooks.
class Panel : public ContainerBase {
 public:
  // Returned for kTestCode.
  int32_t testAnswer = 3;
  // Returned by PrePaint. With 0, OnPaint is not called afterwards; with 1, it is.
  uint16_t prePaintAnswer = 1;
  // Returned from OnPointerDown. Setting it to 1 lets a press on the screen be taken by the panel,
  // which moves the focus there.
  uint32_t pressAnswer = 0;

  // The id in decimal, so events name panels by id.
  std::string Name() const { return std::to_string(id); }
  // Logs before handing on, so the events show "attach" ahead of "open".
  uint32_t Attach(GuiObject* newParent) override {
    Event("attach " + Name() + " to " + std::to_string(newParent->GetId()));
    return ContainerBase::Attach(newParent);
  }
  // Logs the owner's id and the value *result points at, e.g. "open 4 by 20 result 1".
  void OnOpen(GuiObject* owner, uint16_t* result) override {
    Event("open " + Name() + " by " + std::to_string(owner->GetId()) + " result " +
          std::to_string(*result));
  }
  void OnClose() override { Event("close " + Name()); }
  void OnActivated() override { Event("activated " + Name()); }
  int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2) override {
    if (code == kTestCode) {
      return testAnswer;
    }
    return ContainerBase::HandleMessage(code, p1, p2);
  }
  uint32_t OnPointerDown(uint32_t, uint32_t) override {
    Event("down " + Name());
    return pressAnswer;
  }
  uint16_t PrePaint(Canvas*) override {
    Event("prepaint " + Name());
    return prePaintAnswer;
  }
  void OnPaint(Canvas*) override { Event("paint " + Name()); }
};

// What the application's CreatePanel makes.
enum class Made { kPanel, kPlainObject, kNothing };

// An application whose panels are Panel containers with the requested id, built in
// the holder's pool as the system object's CreatePanel leaves it.
class PanelApp : public GuiSystem {
 public:
  Made made = Made::kPanel;
  uint16_t objectId = 0;  // 0: the panel id
  std::vector<uint16_t> asked;

  // Every requested id is recorded in asked, even when nothing is made. The base call comes first
  // so the panel lands in the holder's pool.
  GuiObject* CreatePanel(GuiObject* holder, uint16_t panelId) override {
    GuiSystem::CreatePanel(holder, panelId);
    asked.push_back(panelId);
    if (made == Made::kNothing) {
      return nullptr;
    }
    // A plain GuiObject is not a container, which the holder answers with "panel 4 not added".
    if (made == Made::kPlainObject) {
      return MakeInCurrentPool<GuiObject>(*this);
    }
    auto* panel = MakeInCurrentPool<Panel>(*this);
    if (panel != nullptr) {
      // objectId overrides the id: objectId 7 with panelId 4 gives a panel with id 7, which the
      // copy test expects as the copy's pageIndex.
      panel->id = objectId != 0 ? objectId : panelId;
      Place(*panel, 0, 0, 30, 20);
    }
    return panel;
  }
};

// A holder that can refuse its children.
class TestHolder : public PanelHolder {
 public:
  // When set, AddChild answers 0 without adding, so a made panel is turned away.
  bool refuse = false;
  uint32_t AddChild(GuiObject* child) override {
    return refuse ? 0 : PanelHolder::AddChild(child);
  }
};

class PanelTest : public EngineFixture {
 protected:
  // app_ and panelApp_ are the same PanelApp. freeBeforeHolder_ is taken after the screen exists,
  // so returning to it later shows that the holder and its panel were both freed.
  void SetUp() override {
    EngineFixture::SetUp();
    app_ = panelApp_ = ApplicationConstruct<PanelApp>();
    g_events.clear();
    screen_ = Make<Screen>();
    ASSERT_NE(screen_, nullptr);
    screen_->id = 1;
    Place(*screen_, 0, 0, 100, 80);
    freeBeforeHolder_ = PoolFree(kPool, kSubPool);
  }
  void TearDown() override {
    // Null when a test has discarded the pools.
    if (screen_ != nullptr) {
      screen_->Destroy();
      GuiObject_Free(screen_);
    }
    EngineFixture::TearDown();
  }

  // A holder on the screen from its record, attached (which shows the record's panel).
  TestHolder* AddHolder(int32_t recordPanelId, uint32_t attachAnswer = 1) {
    // The holder is made and given kPool/kSubPool, so the panels it asks for are built there too.
    // It joins the screen's children before Attach, because Attach without a parent fails.
    auto* holder = EngineNew<TestHolder>(kPool, kSubPool);
    EXPECT_NE(holder, nullptr);
    holder->SetPool(kPool, kSubPool);
    PanelHolderRecord record;
    record.type = TYPE_PANEL_HOLDER;
    record.id = kHolderId;
    record.x = 10;
    record.y = 10;
    record.width = 30;
    record.height = 20;
    record.flags = kShown;
    record.panelId = recordPanelId;
    EXPECT_EQ(holder->SetAttributes(&record), 1u);
    screen_->AddChild(holder);
    EXPECT_EQ(holder->Attach(screen_), attachAnswer);
    return holder;
  }

  // Clears every log so the expectations that follow see only the next action.
  void Forget() {
    g_events.clear();
    screen_->notes.clear();
    panelApp_->asked.clear();
  }

  PanelApp* panelApp_ = nullptr;
  Screen* screen_ = nullptr;
  uint32_t freeBeforeHolder_ = 0;
};

// ---- creation and attaching ---------------------------------------------------------

TEST_F(PanelTest, ADirtyPoolShowsTheDefaultsAndCreateUsesTheCurrentPool) {
  // PanelHolder_Create allocates from the pool last set on app_. The drop in free space shows the
  // holder came from 6/1.
  app_->SetPool(kPool, kSubPool);
  PanelHolder* holder = PanelHolder_Create();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->type, TYPE_PANEL_HOLDER);
  EXPECT_EQ(holder->panelId, -1);
  EXPECT_EQ(holder->pageIndex, -1);
  EXPECT_EQ(holder->pageCount, 0);
  EXPECT_EQ(holder->shownPage, nullptr);
  // The OR is 0 only when both scroll values are 0.
  EXPECT_EQ(holder->scrollX | holder->scrollY, 0);
  EXPECT_LT(PoolFree(kPool, kSubPool), freeBeforeHolder_);
  EngineDelete(holder, kPool, kSubPool);

  // Every pool starts anew: the screen is gone.
  screen_ = nullptr;
  // With the pool shrunk to 32, creation in it answers null and logs exactly one line naming
  // PanelHolder_Create.
  ShrinkPool(kPool, 32);
  app_->SetPool(kPool, 0);
  EXPECT_EQ(PanelHolder_Create(), nullptr);
  EXPECT_EQ(log_.CountContaining("PanelHolder_Create"), 1u);
}

TEST_F(PanelTest, AttachShowsTheRecordsPanelInTheHoldersPool) {
  TestHolder* holder = AddHolder(4);
  EXPECT_EQ(panelApp_->asked, std::vector<uint16_t>{4});
  // Holder 4 on attach: the app is asked for panel 4 once, and the screen hears 0x1813 from sender
  // 20 with the record's id and the new panel's id. The panel is attached to the holder, opened
  // with result 1 and activated, in that order. It becomes the holder's focus child in the
  // holder's pool. pageCount counts it, but pageIndex stays -1.
  EXPECT_EQ(Joined(screen_->notes), "0x1813 20 4 4");
  EXPECT_EQ(Joined(g_events), "attach 4 to 20 | open 4 by 20 result 1 | activated 4");
  ContainerBase* panel = holder->GetCurrentPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->GetParent(), holder);
  EXPECT_EQ(panel->IsVisible(), 1);
  EXPECT_EQ(panel->IsEnabled(), 1);
  EXPECT_EQ(holder->focusChild, panel);
  EXPECT_EQ(holder->pageCount, 1);
  EXPECT_EQ(holder->pageIndex, -1);
  EXPECT_EQ(holder->NeedsBackground(), 1);
  uint8_t pool = 0;
  uint8_t sub = 0;
  panel->GetPool(&pool, &sub);
  EXPECT_EQ(pool, kPool);
  EXPECT_EQ(sub, kSubPool);
}

TEST_F(PanelTest, ARecordWithoutAPanelAttachesHidden) {
  // With -1 in the record no panel is asked for: the screen hears -1 twice, and the holder is
  // hidden and disabled.
  TestHolder* holder = AddHolder(-1);
  EXPECT_TRUE(panelApp_->asked.empty());
  EXPECT_EQ(Joined(screen_->notes), "0x1813 20 -1 -1");
  EXPECT_EQ(holder->IsVisible(), 0);
  EXPECT_EQ(holder->IsEnabled(), 0);
  EXPECT_EQ(holder->GetCurrentPanel(), nullptr);
}

TEST_F(PanelTest, AttachWithoutAParentFails) {
  auto* holder = EngineNew<TestHolder>(kPool, kSubPool);
  ASSERT_NE(holder, nullptr);
  holder->SetPool(kPool, kSubPool);
  holder->panelId = 4;
  // Clearing the error first makes the later check see only what Attach set. Attach fails before
  // the app is asked for anything.
  PortSetLastError(0);
  EXPECT_EQ(holder->Attach(nullptr), 0u);
  EXPECT_EQ(PortGetLastError(), PORT_ERR_NO_PARENT);
  EXPECT_TRUE(panelApp_->asked.empty());
  EXPECT_EQ(holder->GetCurrentPanel(), nullptr);
  GuiObject_Free(holder);
}

// After the press at (12, 12) lands in holder 20's panel at (10, 10), changing to panel 5 moves
// the focus to the new panel. If the screen holds the focus, it keeps it.
TEST_F(PanelTest, TheFocusMovesToANewPanelOfAFocusedHolder) {
  const struct {
    const char* name;
    bool pressPanel;  // else the screen takes the focus itself
    const char* before;
    const char* after;
  } cases[] = {
      {"the panel took a press", true, "4", "5"},
      {"the screen holds it", false, "1", "1"},
  };
  // The focused object's id, or "nobody".
  const auto focus = [this] {
    GuiObject* o = app_->GetFocus();
    return o != nullptr ? std::to_string(o->GetId()) : std::string("nobody");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHolder* holder = AddHolder(4);
    if (c.pressPanel) {
      static_cast<Panel*>(holder->GetCurrentPanel())->pressAnswer = 1;
      EXPECT_EQ(screen_->OnPointerDown(0, PackPoint(12, 12)), 1u);
    } else {
      app_->SetFocus(screen_);
    }
    EXPECT_EQ(focus(), c.before);
    EXPECT_EQ(holder->HandleMessage(MSG_CHANGE_SCREEN, 5, 0), 1);
    EXPECT_EQ(focus(), c.after);
    EXPECT_EQ(holder->HasFocus(), c.pressPanel ? 1 : 0);
    // Each case closes its holder and drops the focus so the next case starts afresh.
    screen_->OnChildClose(holder);
    app_->SetFocus(nullptr);
  }
}

// ---- switching -------------------------------------------------------------------------

TEST_F(PanelTest, TheSameIdAgainClosesAndRecreatesThePanel) {
  // Showing the shown id again closes the panel, asks for it anew and reopens it. The free count
  // matches the one-panel state, so the old panel was freed.
  TestHolder* holder = AddHolder(4);
  const uint32_t withOnePanel = PoolFree(kPool, kSubPool);
  Forget();
  EXPECT_EQ(holder->ShowPanel(4), 1);
  EXPECT_EQ(panelApp_->asked, std::vector<uint16_t>{4});
  EXPECT_EQ(Joined(g_events),
            "close 4 | attach 4 to 20 | open 4 by 20 result 1 | activated 4");
  EXPECT_EQ(holder->pageCount, 1);
  EXPECT_EQ(PoolFree(kPool, kSubPool), withOnePanel);
}

// p1 of every 0x1813 is the record's panelId (3), not the previously shown id. ShowPanel(-1)
// answers 0 and hides the holder, which stays hidden and disabled after panel 7 is shown.
TEST_F(PanelTest, EveryNotificationCarriesTheRecordsIdAsThePreviousOne) {
  TestHolder* holder = AddHolder(3);
  Forget();
  EXPECT_EQ(holder->ShowPanel(5), 1);
  EXPECT_EQ(holder->ShowPanel(6), 1);
  EXPECT_EQ(holder->ShowPanel(-1), 0);
  EXPECT_EQ(holder->ShowPanel(7), 1);
  EXPECT_EQ(Joined(screen_->notes),
            "0x1813 20 3 5 | 0x1813 20 3 6 | 0x1813 20 3 -1 | 0x1813 20 3 7");
  EXPECT_EQ(holder->panelId, 3);
  // A holder hidden by a negative id stays hidden when a panel comes later.
  EXPECT_EQ(holder->IsVisible(), 0);
  EXPECT_EQ(holder->IsEnabled(), 0);
  ASSERT_NE(holder->GetCurrentPanel(), nullptr);
  EXPECT_EQ(holder->GetCurrentPanel()->GetId(), 7);
}

struct RefusedCase {
  const char* name;
  Made made;
  bool holderRefuses;
  const char* log;
};

class PanelRefusedTest : public PanelTest, public ::testing::WithParamInterface<RefusedCase> {};

// Whichever way the show fails, the holder and list-node pools return to their counts, no child or
// page remains, exactly one matching log line appears, and kTestCode reaches no panel (-1).
TEST_P(PanelRefusedTest, APanelThatIsNotShownLeavesNothingAllocated) {
  const RefusedCase& c = GetParam();
  TestHolder* holder = AddHolder(-1);
  const uint32_t before = PoolFree(kPool, kSubPool);
  const uint32_t nodesBefore = PoolFree(5);
  panelApp_->made = c.made;
  holder->refuse = c.holderRefuses;
  Forget();

  EXPECT_EQ(holder->ShowPanel(4), 0);
  EXPECT_EQ(panelApp_->asked, std::vector<uint16_t>{4});
  EXPECT_EQ(holder->GetCurrentPanel(), nullptr);
  EXPECT_EQ(holder->pageCount, 0);
  EXPECT_EQ(ObjectList_Count(&holder->children), 0);
  EXPECT_EQ(PoolFree(kPool, kSubPool), before);
  EXPECT_EQ(PoolFree(5), nodesBefore);
  EXPECT_EQ(log_.CountContaining(c.log), 1u);
  EXPECT_EQ(holder->HandleMessage(kTestCode, 0, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelRefusedTest,
    ::testing::Values(
        RefusedCase{"NotAContainer", Made::kPlainObject, false, "panel 4 not added"},
        RefusedCase{"RefusedByAddChild", Made::kPanel, true, "panel 4 not added"},
        RefusedCase{"NotCreated", Made::kNothing, false, "panel 4 not created"}),
    CaseName());

// When the next panel cannot be made, the old one has already been closed ("close 4"). Nothing is
// left shown or focused, and the pool is back to its count without a panel.
TEST_F(PanelTest, APanelNotCreatedLeavesTheOldOneClosed) {
  TestHolder* holder = AddHolder(-1);
  const uint32_t withoutPanel = PoolFree(kPool, kSubPool);
  ASSERT_EQ(holder->ShowPanel(4), 1);
  Forget();
  panelApp_->made = Made::kNothing;
  EXPECT_EQ(holder->ShowPanel(5), 0);
  EXPECT_EQ(Joined(g_events), "close 4");
  EXPECT_EQ(holder->GetCurrentPanel(), nullptr);
  EXPECT_EQ(holder->focusChild, nullptr);
  EXPECT_EQ(holder->pageCount, 0);
  EXPECT_EQ(PoolFree(kPool, kSubPool), withoutPanel);
}

// Closing the holder tells the screen of panel -1 and closes panel 4. The pool returns to its
// count from before the holder was made, so both were freed.
TEST_F(PanelTest, ClosingTheHolderClosesItsPanelAndFreesBoth) {
  TestHolder* holder = AddHolder(4);
  Forget();
  screen_->OnChildClose(holder);
  EXPECT_EQ(Joined(screen_->notes), "0x1813 20 4 -1");
  EXPECT_EQ(Joined(g_events), "close 4");
  EXPECT_EQ(PoolFree(kPool, kSubPool), freeBeforeHolder_);
}

// ---- messages, pointer, drawing ------------------------------------------------------------

struct MessageCase {
  const char* name;
  uintptr_t p1;
  int32_t answer;
  // Compared with the current panel's id, or -1 when there is none.
  int32_t shown;  // the id of the panel shown afterwards, -1 none
  bool asked;
};

class PanelMessageTest : public PanelTest, public ::testing::WithParamInterface<MessageCase> {};

// p1 is read as a signed id from its low 32 bits: 0xFFFFFFFF is -1, and 1<<32 | 6 is 6. 0x10005 is
// taken as naming no panel. In the -1 and 0x10005 cases the app is not asked, the answer is 0 and
// panel 4 is gone. MSG_NULL answers -1 even with a panel shown.
TEST_P(PanelMessageTest, ChangeScreenShowsThePanelInTheLow32Bits) {
  const MessageCase& c = GetParam();
  TestHolder* holder = AddHolder(4);
  Forget();
  EXPECT_EQ(holder->HandleMessage(MSG_CHANGE_SCREEN, c.p1, 0), c.answer);
  EXPECT_EQ(panelApp_->asked.size(), c.asked ? 1u : 0u);
  ContainerBase* panel = holder->GetCurrentPanel();
  EXPECT_EQ(panel != nullptr ? int32_t{panel->GetId()} : -1, c.shown);
  // Every other message goes to the panel.
  EXPECT_EQ(holder->HandleMessage(kTestCode, 0, 0), panel != nullptr ? 3 : -1);
  EXPECT_EQ(holder->HandleMessage(MSG_NULL, 0, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelMessageTest,
    ::testing::Values(MessageCase{"APanelId", 5, 1, 5, true},
                      MessageCase{"AllOnesIsMinusOne", 0xFFFFFFFFu, 0, -1, false},
                      MessageCase{"HighBitsIgnored", (uintptr_t{1} << 32) | 6u, 1, 6, true},
                      MessageCase{"AboveSixteenBitsNamesNothing", 0x10005u, 0, -1, false}),
    CaseName());

// The point is given to the holder directly and falls in its panel. The panel answers 0 (not
// taken), yet the holder still records it as pressedChild.
TEST_F(PanelTest, APressThePanelDoesNotTakeStillMakesItThePressedChild) {
  TestHolder* holder = AddHolder(4);
  Forget();
  EXPECT_EQ(holder->PointerDown(0, PackPoint(2, 2)), 0u);
  EXPECT_EQ(Joined(g_events), "down 4");
  EXPECT_EQ(holder->pressedChild, holder->GetCurrentPanel());
}

// With the background flag set, a PrePaint answer of 0 skips the paint and 1 lets it run, giving
// three events in total.
TEST_F(PanelTest, ThePanelIsPaintedOnlyWhenItsPrePaintLetsIt) {
  TestHolder* holder = AddHolder(4);
  auto* panel = static_cast<Panel*>(holder->GetCurrentPanel());
  SlotCanvas surface{40, 40, 1, 0};
  Canvas* canvas = Canvas_Create(&surface.dc);
  ASSERT_NE(canvas, nullptr);
  Forget();
  holder->SetFlagBits(OBJ_FLAG_NEEDS_BACKGROUND, 1);
  panel->prePaintAnswer = 0;
  holder->DrawChildren(canvas);
  panel->prePaintAnswer = 1;
  holder->DrawChildren(canvas);
  EXPECT_EQ(Joined(g_events), "prepaint 4 | prepaint 4 | paint 4");
  Canvas_Free(canvas);
}

// ---- copies ------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  int32_t recordPanelId;
  uint16_t objectId;
  int32_t pageIndex;
};

class PanelCopyTest : public PanelTest, public ::testing::WithParamInterface<CopyCase> {};

// The copy's pageIndex is the shown panel's id, or -1 with none. 0xFFFF stays 65535 rather than
// becoming -1. pageCount is carried over, but the shown-page pointer is not.
TEST_P(PanelCopyTest, TheCopysPageIndexIsTheShownPanelsId) {
  const CopyCase& c = GetParam();
  panelApp_->objectId = c.objectId;
  TestHolder* holder = AddHolder(c.recordPanelId);
  auto* copy = Make<PanelHolder>();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(holder->CopyTo(*copy), 1u);
  EXPECT_EQ(copy->pageIndex, c.pageIndex);
  EXPECT_EQ(copy->pageCount, holder->pageCount);
  EXPECT_EQ(copy->shownPage, nullptr);
  GuiObject_Free(copy);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelCopyTest,
                         ::testing::Values(CopyCase{"NoPanel", -1, 0, -1},
                                           CopyCase{"ObjectIdSeven", 4, 7, 7},
                                           CopyCase{"ObjectIdZeroExtended", 4, 0xFFFF, 0xFFFF}),
                         CaseName());

// ---- lookup through the holder ------------------------------------------------------------

struct FindCase {
  const char* name;
  uint16_t holderId;
  uint16_t objectId;
  bool panelShown;
  bool found;
};

class PanelFindTest : public PanelTest, public ::testing::WithParamInterface<FindCase> {};

// The screen holds holder 20, whose panel has object 9, and container 21, which has another object
// 9. Only the holder's shown panel is searched: id 21 is not a holder, 22 is no child, and after
// ShowPanel(-1) nothing is found.
TEST_P(PanelFindTest, ObjectsAreFoundOnlyInAHoldersPanel) {
  const FindCase& c = GetParam();
  TestHolder* holder = AddHolder(4);
  ContainerBase* panel = holder->GetCurrentPanel();
  ASSERT_NE(panel, nullptr);
  auto* inPanel = Make<GuiObject>();
  inPanel->id = 9;
  panel->AddChild(inPanel);
  // Another container with an object of the same id, and an id the screen knows.
  auto* other = Make<ContainerBase>();
  other->id = 21;
  auto* inOther = Make<GuiObject>();
  inOther->id = 9;
  other->AddChild(inOther);
  screen_->AddChild(other);
  if (!c.panelShown) {
    holder->ShowPanel(-1);
  }
  EXPECT_EQ(screen_->FindObjectInPanel(c.holderId, c.objectId), c.found ? inPanel : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelFindTest,
    ::testing::Values(FindCase{"ThroughTheHolder", kHolderId, 9, true, true},
                      FindCase{"NotInThePanel", kHolderId, 8, true, false},
                      FindCase{"ANonHolderWithTheObject", 21, 9, true, false},
                      FindCase{"NoSuchChild", 22, 9, true, false},
                      FindCase{"NoPanelShown", kHolderId, 9, false, false}),
    CaseName());

}  // namespace
