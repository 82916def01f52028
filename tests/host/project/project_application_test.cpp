// The project's application object: its factory over the project's types, screen
// switching in the two alternating screen sub-pools, the empty pop-up and panel slots,
// the scenario events, the engine start (patterns, locale, screen 0) and the program's
// pools holding every screen and a switch with both screens alive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/button_part.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/label_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/line_figures.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "engine/port/port_timer.h"
#include "host/project/project_data.h"
#include "host/project/project_screen0.h"
#include "host/project/project_screen1.h"
#include "host/project/project_screen2.h"
#include "tests/support/project_session.h"

namespace {

using testsupport::ProjectSession;

// Storage for a record of any class: zeroed, large enough for the largest record, the
// head placed at its start. A class reads its own record from it, all zero but the head.
struct AnyRecord {
  alignas(64) unsigned char bytes[4096] = {};
  ObjectRecordHeader* head = nullptr;

  explicit AnyRecord(uint16_t type) {
    head = new (bytes) ObjectRecordHeader();
    head->type = type;
    head->id = 7;
    head->width = 10;
    head->height = 10;
    head->flags = OBJ_FLAG_VISIBLE;
    head->layer = 1;
  }
};

// A screen's record with the screen's own type (the project's are 800 x 480).
ContainerRecord ScreenRecord(uint16_t type) {
  ContainerRecord r{};
  r.type = type;
  r.id = 9;
  r.width = 20;
  r.height = 20;
  r.flags = OBJ_FLAG_VISIBLE;
  r.layer = 1;
  return r;
}

class ProjectApplicationTest : public ProjectSession {
 protected:
  // An owner whose pool the factory adopts.
  GuiObject* Owner(uint8_t poolId, uint8_t subPool) {
    GuiObject* o = EngineNew<GuiObject>(poolId, subPool);
    EXPECT_NE(o, nullptr);
    if (o != nullptr) {
      o->SetPool(poolId, subPool);
      owners_.push_back(o);
    }
    return o;
  }
  void TearDown() override {
    for (GuiObject* o : owners_) {
      GuiObject_Free(o);
    }
    ProjectSession::TearDown();
  }
  static void Discard(GuiObject* o) {
    if (o != nullptr) {
      o->Destroy();
      GuiObject_Free(o);
    }
  }
  std::vector<GuiObject*> owners_;
};

// ---- factory --------------------------------------------------------------------------

// Every type the project creates, built in the owner's pool as an object of that type.
// The parts come from the parts library's type table: a type not in it yet gives null.
TEST_F(ProjectApplicationTest, FactoryBuildsEveryProjectTypeInTheOwnersPool) {
  const uint16_t kTypes[] = {
      TYPE_GUI_OBJECT,        TYPE_WINDOW_FRAME,     TYPE_PANEL_HOLDER,      TYPE_BLANK_PART,
      TYPE_BUTTON_PART,       TYPE_LAMP_PART,        TYPE_LABEL_PART,        TYPE_EDIT_BOX_PART,
      TYPE_LIST_BOX_PART,     TYPE_CHECK_BOX_PART,   TYPE_RADIO_BUTTON_PART, TYPE_BAR_GRAPH_PART,
      TYPE_SCROLL_BAR_PART,   TYPE_TABLE_PART,       TYPE_TEXT_PART,         TYPE_IME_EDIT_PART,
      TYPE_TICKER_PART,       TYPE_IMAGE_TEXT_PART,  TYPE_RECT_FIGURE,       TYPE_ELLIPSE_FIGURE,
      TYPE_PIE_FIGURE,        TYPE_POLYGON_FIGURE,   TYPE_ROUND_RECT_FIGURE, TYPE_LINE_FIGURE,
      TYPE_POLYLINE_FIGURE,   TYPE_ARC_FIGURE};
  GuiObject* owner = Owner(2, 0);
  ASSERT_NE(owner, nullptr);
  for (uint16_t type : kTypes) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type);
    const bool engineClass = type < 0x8000;
    const bool inLibrary = engineClass || PartTypeFind(type) != nullptr;
    AnyRecord record(type);
    app_->SetPool(5, 0);
    log_.Clear();
    GuiObject* o = app_->CreateObject(type, record.head, owner);
    uint8_t pool = 0;
    uint8_t sub = 0;
    app_->GetPool(&pool, &sub);
    EXPECT_EQ(pool, 2);  // the owner's pool stays the application's
    EXPECT_EQ(sub, 0);
    if (!inLibrary) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(log_.CountContaining("not in the parts library"), 1u);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), type);
    EXPECT_EQ(o->GetId(), 7);
    o->GetPool(&pool, &sub);
    EXPECT_EQ(pool, 2);
    EXPECT_EQ(sub, 0);
    Discard(o);
  }
  // The demo project's own parts are all there.
  for (uint16_t type : {TYPE_BUTTON_PART, TYPE_LAMP_PART, TYPE_IMAGE_TEXT_PART, TYPE_LINE_FIGURE,
                        TYPE_POLYLINE_FIGURE, TYPE_POLYGON_FIGURE}) {
    EXPECT_NE(PartTypeFind(type), nullptr) << std::hex << type;
  }
}

// Pool memory is not cleared: a screen made over 0xCD bytes still starts without children.
TEST_F(ProjectApplicationTest, FactoryBuildsTheThreeScreens) {
  GuiObject* owner = Owner(2, 0);
  ASSERT_NE(owner, nullptr);
  for (uint16_t n = 0; n < 3; ++n) {
    // The free space of pool 2 filled with 0xCD (the previous screen lay there).
    std::vector<void*> blocks;
    for (uint32_t size = 16384; size >= 16; size /= 2) {
      while (void* p = PortPoolAlloc(2, 0, size)) {
        std::memset(p, 0xCD, PortPoolPayloadSize(size));
        blocks.push_back(p);
      }
    }
    for (void* p : blocks) {
      PortPoolFree(2, 0, p);
    }
    const auto type = static_cast<uint16_t>(TYPE_PROJECT_SCREEN + n);
    const ContainerRecord record = ScreenRecord(type);
    GuiObject* o = app_->CreateObject(type, &record, owner);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), type);
    EXPECT_NE(dynamic_cast<ProjectScreenBase*>(o), nullptr);
    // Not attached: no children yet.
    auto* screen = dynamic_cast<ContainerBase*>(o);
    for (uint16_t k = 0; k < 36; ++k) {
      EXPECT_EQ(screen->GetChildByIndex(k), nullptr) << "screen " << n << " index " << k;
    }
    EXPECT_EQ(ObjectList_Count(screen->GetChildList()), 0);
    Discard(o);
  }
}

struct Refused {
  const char* name;
  uint16_t type;
};

class ProjectFactoryRefusalTest : public ProjectApplicationTest,
                                  public testing::WithParamInterface<Refused> {};

// Abstract bases, the system object, the pop-up stack, the page container, the variable
// table and its watcher, and types nobody defines: null, logged, nothing allocated.
TEST_P(ProjectFactoryRefusalTest, GivesNull) {
  GuiObject* owner = Owner(2, 0);
  ASSERT_NE(owner, nullptr);
  PoolStats before;
  ASSERT_TRUE(PortPoolCheck(2, 0, &before));
  AnyRecord record(GetParam().type);
  log_.Clear();
  EXPECT_EQ(app_->CreateObject(GetParam().type, record.head, owner), nullptr);
  EXPECT_EQ(log_.CountContaining("is not created"), 1u);
  PoolStats after;
  ASSERT_TRUE(PortPoolCheck(2, 0, &after));
  EXPECT_EQ(after.totalFree, before.totalFree);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ProjectFactoryRefusalTest,
    testing::Values(Refused{"ContainerBase", TYPE_CONTAINER_BASE},
                    Refused{"GuiSystem", TYPE_GUI_SYSTEM},
                    Refused{"PopupStack", TYPE_ZORDER_CONTAINER},
                    Refused{"PageContainer", TYPE_SCROLL_CONTAINER},
                    Refused{"PartBase", TYPE_PART_BASE}, Refused{"SpinPart", TYPE_SPIN_PART},
                    Refused{"FigureBase", TYPE_FIGURE_BASE},
                    Refused{"LineFigureBase", TYPE_LINE_FIGURE_BASE},
                    Refused{"VariableTable", TYPE_VARIABLE_TABLE},
                    Refused{"VariableWatcher", TYPE_VARIABLE_WATCHER},
                    Refused{"Screen3", 0x6003}, Refused{"Type800b", 0x800b},
                    Refused{"Zero", 0x0000}),
    [](const testing::TestParamInfo<Refused>& param) { return std::string(param.param.name); });

TEST_F(ProjectApplicationTest, FactoryRefusesNullOwnerExhaustedPoolAndForeignRecord) {
  LampPartRecord lamp{};
  lamp.type = TYPE_LAMP_PART;
  lamp.id = 3;
  lamp.layer = 1;
  log_.Clear();
  EXPECT_EQ(app_->CreateObject(TYPE_LAMP_PART, &lamp, nullptr), nullptr);
  EXPECT_EQ(log_.CountContaining("no owner"), 1u);

  // Sub-pools 3 to 9 of pool 7 hold 32 bytes: too small for any object.
  GuiObject* small = EngineNew<GuiObject>(2, 0);
  ASSERT_NE(small, nullptr);
  small->SetPool(7, 3);
  EXPECT_EQ(app_->CreateObject(TYPE_LAMP_PART, &lamp, small), nullptr);
  PortPoolFree(2, 0, small);

  // A record the chosen class does not read.
  GuiObject* owner = Owner(2, 0);
  ImageTextPartRecord text{};
  text.type = TYPE_IMAGE_TEXT_PART;
  text.layer = 1;
  EXPECT_EQ(app_->CreateObject(TYPE_LAMP_PART, &text, owner), nullptr);
}

// ---- screens --------------------------------------------------------------------------

TEST_F(ProjectApplicationTest, ScreensAlternateBetweenTheTwoSubPools) {
  // Attach opened screen 0 in slot 0.
  GuiObject* first = Screen();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN0);
  EXPECT_EQ(ScreenSlots(), 1);
  uint8_t pool = 0;
  uint8_t sub = 0;
  first->GetPool(&pool, &sub);
  EXPECT_EQ(pool, 6);
  EXPECT_EQ(sub, 0);

  EXPECT_EQ(app_->OpenScreen(1), 1);
  GuiObject* second = Screen();
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN1);
  EXPECT_EQ(ScreenSlots(), 2);
  second->GetPool(&pool, &sub);
  EXPECT_EQ(sub, 1);
  // The application is left in the old screen's sub-pool.
  app_->GetPool(&pool, &sub);
  EXPECT_EQ(pool, 6);
  EXPECT_EQ(sub, 0);

  // The same screen again: a new instance in the other sub-pool, the old one closed.
  EXPECT_EQ(app_->OpenScreen(1), 1);
  GuiObject* third = Screen();
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN1);
  EXPECT_NE(third, second);
  EXPECT_EQ(ScreenSlots(), 1);
  third->GetPool(&pool, &sub);
  EXPECT_EQ(sub, 0);
  EXPECT_GE(PortTimerSlotOf(third, ProjectScreen1::kTimer), 0);
  EXPECT_EQ(ProjectScreen1State().owner, third);
  EXPECT_EQ(ProjectScreen1State().positionIndex, 0);
  // The new screen took the focus: it is on it or on one of its children.
  GuiObject* focus = app_->GetFocus();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == third || focus->GetParent() == third);
}

TEST_F(ProjectApplicationTest, RefusedSwitchLeavesScreenAndSlots) {
  GuiObject* current = Screen();
  // An unknown screen number gives its slot back.
  EXPECT_EQ(app_->OpenScreen(3), 0);
  EXPECT_EQ(Screen(), current);
  EXPECT_EQ(ScreenSlots(), 1);
  EXPECT_EQ(app_->openScreenGuard, 0);
  // As do a switch while one runs and one with both slots taken.
  app_->openScreenGuard = 1;
  EXPECT_EQ(app_->OpenScreen(1), 0);
  app_->openScreenGuard = 0;
  EXPECT_EQ(ScreenSlots(), 1);
  app_->SetScreenSlotUsed(1, 1);
  EXPECT_EQ(app_->OpenScreen(1), 0);
  EXPECT_EQ(Screen(), current);
  EXPECT_EQ(ScreenSlots(), 3);
  EXPECT_EQ(app_->openScreenGuard, 0);
  app_->SetScreenSlotUsed(1, 0);
  // MSG_CHANGE_SCREEN is the way screens ask for a switch.
  Send(MSG_CHANGE_SCREEN, 2, 0);
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN2);
}

// Screens 0, 1, 2 and 0 again in the program's own pools: every switch holds both
// screens at once, every child of every screen is made, and each screen paints.
TEST_F(ProjectApplicationTest, ProgramPoolsHoldEveryScreenAndEverySwitch) {
  const uint16_t order[] = {1, 2, 0};
  auto expectComplete = [&](uint16_t n) {
    auto* screen = dynamic_cast<ContainerBase*>(Screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->GetType(), TYPE_PROJECT_SCREEN + n);
    size_t count = 0;
    ASSERT_NE(ProjectChildTable(n, &count), nullptr);
    for (uint16_t k = 1; k <= count; ++k) {
      EXPECT_NE(screen->GetChildByIndex(k), nullptr) << "screen " << n << " index " << k;
    }
  };
  expectComplete(0);
  Advance(7000);  // screen 0 shows everything
  for (uint16_t n : order) {
    log_.Clear();
    EXPECT_EQ(app_->OpenScreen(n), 1) << n;
    expectComplete(n);
    Advance(1000);
    EXPECT_EQ(log_.CountContaining("exhausted"), 0u) << "screen " << n;
    EXPECT_EQ(log_.CountContaining("not created"), 0u) << "screen " << n;
  }
  for (uint8_t sub = 0; sub < 2; ++sub) {
    PoolStats stats;
    EXPECT_TRUE(PortPoolCheck(6, sub, &stats));
  }
}

// ---- pop-ups, panels, scenario --------------------------------------------------------

TEST_F(ProjectApplicationTest, PopupSlotsAreTakenAndGivenBackAtOnce) {
  EXPECT_EQ(app_->RunModalPopup(4), 0xFFFF);
  EXPECT_EQ(app_->OpenPopup(5), 0);
  EXPECT_EQ(app_->OpenPopupAlt(5), 0);
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) {
    EXPECT_EQ(app_->IsPopupSlotUsed(slot), 0) << int(slot);
  }
  uint8_t pool = 0;
  uint8_t sub = 0;
  app_->GetPool(&pool, &sub);
  EXPECT_EQ(pool, 7);
  EXPECT_EQ(sub, 0);

  // The last free slot is found; none free answers 0.
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS - 1; ++slot) {
    app_->SetPopupSlotUsed(slot, 1);
  }
  EXPECT_EQ(app_->RunModalPopup(4), 0xFFFF);
  app_->GetPool(&pool, &sub);
  EXPECT_EQ(sub, SYSTEM_POPUP_SLOTS - 1);
  app_->SetPopupSlotUsed(SYSTEM_POPUP_SLOTS - 1, 1);
  log_.Clear();
  EXPECT_EQ(app_->RunModalPopup(4), 0);
  EXPECT_EQ(log_.CountContaining("every pop-up slot taken"), 1u);
  EXPECT_EQ(ObjectList_Count(app_->GetPopupStack()->GetChildList()), 0);
}

TEST_F(ProjectApplicationTest, PanelsAreNullInTheHoldersPool) {
  GuiObject* holder = Owner(3, 0);
  EXPECT_EQ(app_->CreatePanel(holder, 1), nullptr);
  uint8_t pool = 0;
  uint8_t sub = 0;
  app_->GetPool(&pool, &sub);
  EXPECT_EQ(pool, 3);
  EXPECT_EQ(app_->CreatePanel(nullptr, 1), nullptr);
}

// Counts the messages GuiSystem's handler forwards: it asks the forward mode first.
class ProbeApp : public ProjectApplication {
 public:
  uint8_t GetForwardMode() override {
    ++forwardAsks;
    return ProjectApplication::GetForwardMode();
  }
  int forwardAsks = 0;
};

TEST_F(ProjectApplicationTest, ScenarioEventsNeverReachTheSystemHandler) {
  auto probe = std::make_unique<ProbeApp>();
  EXPECT_EQ(probe->HandleMessage(MSG_SCENARIO_EVENT, 0, 2), -1);
  EXPECT_EQ(probe->HandleMessage(MSG_SCENARIO_EVENT, 0, 0x10000), -1);
  EXPECT_EQ(probe->HandleMessage(MSG_SCENARIO_EVENT, 0, 0), 0);
  EXPECT_EQ(probe->HandleMessage(MSG_SCENARIO_EVENT, 0, 1), 0);
  EXPECT_EQ(probe->HandleMessage(MSG_NULL, 0, 0), -1);
  EXPECT_EQ(probe->forwardAsks, 0);
  // Another code goes through GuiSystem's handler.
  EXPECT_EQ(probe->HandleMessage(0x1234, 0, 0), -1);
  EXPECT_EQ(probe->forwardAsks, 1);
  // OnScenario itself knows only the scenario message.
  EXPECT_EQ(probe->OnScenario(0x1951, 0, 0), -1);
}

// A content that notes its close requests.
class ClosingContent : public ContainerBase {
 public:
  void RequestClose() override { ++closeRequests; }
  int closeRequests = 0;
};

TEST_F(ProjectApplicationTest, ScenarioEventZeroClosesPopupSix) {
  // Nothing open: nothing happens.
  ProjectClosePopup();
  Send(MSG_SCENARIO_EVENT, 0, 0);

  WindowFrame* frame = EngineNew<WindowFrame>(2, 0);
  ClosingContent* content = EngineNew<ClosingContent>(2, 0);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(content, nullptr);
  frame->SetPool(2, 0);
  content->SetPool(2, 0);
  frame->id = 5;
  frame->SetContent(content);
  StackContainer* stack = app_->GetPopupStack();
  ASSERT_EQ(stack->AddChild(frame), 1u);
  Send(MSG_SCENARIO_EVENT, 0, 0);
  EXPECT_EQ(content->closeRequests, 0);  // window 5 is not window 6
  frame->id = 6;
  Send(MSG_SCENARIO_EVENT, 0, 0);
  EXPECT_EQ(content->closeRequests, 1);
  ObjectList_Remove(stack->GetChildList(), frame);
  EngineDelete(content, 2, 0);
  EngineDelete(frame, 2, 0);
}

// ---- engine start ---------------------------------------------------------------------

TEST_F(ProjectApplicationTest, AttachRegistersPatternsLocaleAndScreenZero) {
  const DrawContext* dc = app_->drawContext;
  ASSERT_NE(dc, nullptr);
  const uint8_t fill21[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  const uint8_t line8[8] = {0xFF, 0xCC, 0xAA, 0x00, 0xAA, 0xCC, 0xFF, 0x00};
  EXPECT_EQ(std::memcmp(dc->fillPatterns[21], fill21, 8), 0);
  EXPECT_EQ(std::memcmp(dc->dashTable[8 - 1], line8, 8), 0);
  // The first and last of each table, so an off-by-one in the ids shows.
  const uint8_t fill0[8] = {};
  const uint8_t fill37[8] = {0x80, 0x80, 0x41, 0x3E, 0x08, 0x08, 0x14, 0xE3};
  const uint8_t line1[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(dc->fillPatterns[0], fill0, 8), 0);
  EXPECT_EQ(std::memcmp(dc->fillPatterns[37], fill37, 8), 0);
  EXPECT_EQ(std::memcmp(dc->dashTable[0], line1, 8), 0);
  EXPECT_EQ(PortGetLocale(), 0);
  EXPECT_EQ(ScreenType(), TYPE_PROJECT_SCREEN0);
}

TEST_F(ProjectApplicationTest, PressesAndCaretRequestsAreAnsweredOne) {
  uint32_t decision = 0;
  EXPECT_EQ(app_->PrePointerDown(0, PackPoint(1, 1), &decision), 1);
  auto caret = PortServiceAs<SvcDrawCaretFn>(SVC_DRAW_CARET);
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret(nullptr, 0, 0, 0, 0, 1, 1), 1);
  EXPECT_EQ(ProjectReturnTrue(), 1u);
}

}  // namespace
