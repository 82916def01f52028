#include "engine/objects/gui_system.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>

#include "engine/objects/container_base.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"

namespace {

using testsupport::EngineFixture;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;

class GuiSystemTest : public EngineFixture {
 protected:
  // screen_ under the system object, holder_ on the screen, part_ in the holder.
  void SetUp() override {
    EngineFixture::SetUp();
    for (GuiObject* o : {static_cast<GuiObject*>(&screen_), static_cast<GuiObject*>(&holder_),
                         static_cast<GuiObject*>(&part_)}) {
      o->flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
      o->width = 50;
      o->height = 50;
    }
    screen_.type = TYPE_PROJECT_SCREEN;
    screen_.parent = app_;
    holder_.parent = &screen_;
    part_.parent = &holder_;
    part_.type = TYPE_BUTTON_PART;
    app_->currentScreen = &screen_;
  }
  void TearDown() override {
    ObjectList_Clear(&holder_.children);
    EngineFixture::TearDown();
  }
  uint32_t FocusFlags() const {
    return (app_->flags & OBJ_FLAG_FOCUS) | (screen_.flags & OBJ_FLAG_FOCUS) << 1 |
           (holder_.flags & OBJ_FLAG_FOCUS) << 2 | (part_.flags & OBJ_FLAG_FOCUS) << 3;
  }
  RecordingContainer screen_;
  RecordingContainer holder_;
  RecordingObject part_;
};

TEST_F(GuiSystemTest, FocusMovesTheChainAndFallsBackToTheScreen) {
  constexpr uint32_t kApp = 0x10, kScreen = 0x20, kHolder = 0x40, kPart = 0x80;
  app_->SetFocus(&part_);
  EXPECT_EQ(app_->GetFocus(), &part_);
  EXPECT_EQ(FocusFlags(), kApp | kScreen | kHolder | kPart);
  // The part's own redraw request, foreground only: containers change their focus flag
  // without one.
  EXPECT_EQ(screen_.Joined(), "InvalidateRect 0,0,49,49 mode 2");

  app_->SetFocus(&holder_);  // the old chain is cleared first, then the new one set
  EXPECT_EQ(FocusFlags(), kApp | kScreen | kHolder);

  part_.flags &= ~OBJ_FLAG_ENABLED;
  app_->SetFocus(&part_);  // disabled, and the screen already has focus: unchanged
  EXPECT_EQ(app_->GetFocus(), &holder_);
  app_->SetFocus(nullptr);
  app_->SetFocus(&part_);  // disabled: the screen stands in
  EXPECT_EQ(app_->GetFocus(), &screen_);
  EXPECT_EQ(FocusFlags(), kApp | kScreen);

  app_->SetFocus(nullptr);
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(FocusFlags(), 0u);

  screen_.flags &= ~OBJ_FLAG_ENABLED;
  app_->SetFocus(&holder_);
  app_->SetFocus(&part_);  // disabled object and disabled screen: nobody
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(FocusFlags(), 0u);

  app_->currentScreen = nullptr;
  app_->focusObject = &holder_;
  app_->SetFocus(&part_);  // no screen to stand in: unchanged
  EXPECT_EQ(app_->GetFocus(), &holder_);
}

TEST_F(GuiSystemTest, PressCancelRequestsFollowTheMask) {
  EXPECT_EQ(app_->RequestPressCancel(0x24), 0u);  // nothing pressed
  app_->SetPressedPart(&part_);
  EXPECT_EQ(app_->RequestPressCancel(0x24), 1u);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);  // the mask is 0 as constructed
  EXPECT_EQ(app_->SetPressCancelMask(0x80, 1), 0u);
  EXPECT_EQ(app_->SetPressCancelMask(0x84, 1), 1u);
  EXPECT_EQ(app_->GetPressCancelMask(), 0x04);
  app_->RequestPressCancel(0x24);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0x04);
  app_->RequestPressCancel(0x01);  // replaces the earlier request
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);
  EXPECT_EQ(app_->SetPressCancelMask(0x04, 0), 1u);
  EXPECT_EQ(app_->GetPressCancelMask(), 0);
}

TEST_F(GuiSystemTest, ProcessingACancelReleasesThePressedPart) {
  ObjectList_Append(&holder_.children, &part_);
  app_->SetPressCancelMask(PRESS_CANCEL_ALL, 1);
  app_->SetPressedPart(&part_);
  app_->SetSlidOutPart(&part_);
  app_->pressedObject = &screen_;
  holder_.pressedChild = &part_;
  app_->RequestPressCancel(PRESS_CANCEL_SCREEN_OPEN);
  EXPECT_EQ(app_->ProcessPressCancel(), 1u);
  EXPECT_EQ(part_.Joined(), "PrePointerUp 0 | PointerUp 0 -32768,-32768");
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(app_->pressedObject, nullptr);
  EXPECT_EQ(holder_.pressedChild, nullptr);
  EXPECT_EQ(app_->GetPressCancelRequests(), 0);
  part_.calls.clear();
  EXPECT_EQ(app_->ProcessPressCancel(), 1u);  // nothing requested: nothing happens
  EXPECT_EQ(part_.Joined(), "");
}

TEST_F(GuiSystemTest, OnlyPressablePartsAreKept) {
  EXPECT_EQ(app_->SetPressedPart(nullptr), 0u);
  const uint16_t pressable[] = {0x8002, 0x8005, 0x8006, 0x8007, 0x8008, 0x800e, 0x800f, 0x8011};
  for (uint16_t t : pressable) {
    GuiObject o;
    o.type = t;
    app_->pressedPart = nullptr;
    EXPECT_EQ(app_->SetPressedPart(&o), 1u);
    EXPECT_EQ(app_->GetPressedPart(), &o) << std::hex << t;
  }
  const uint16_t others[] = {0x8000, 0x8001, 0x8004, 0x8009, 0x800a, 0x8010, 0x0100, 0xc001};
  for (uint16_t t : others) {
    GuiObject o;
    o.type = t;
    app_->pressedPart = nullptr;
    EXPECT_EQ(app_->SetPressedPart(&o), 1u);
    EXPECT_EQ(app_->GetPressedPart(), nullptr) << std::hex << t;
  }
}

TEST_F(GuiSystemTest, AboveThePressedPart) {
  GuiObject below, above, elsewhere;
  for (GuiObject* o : {&below, &above}) {
    o->parent = &holder_;
  }
  elsewhere.parent = &screen_;
  ObjectList_Append(&holder_.children, &below);
  ObjectList_Append(&holder_.children, &part_);
  ObjectList_Append(&holder_.children, &above);
  EXPECT_EQ(app_->IsAbovePressedPart(&above), 0);  // nothing pressed
  app_->SetPressedPart(&part_);
  struct Case {
    const char* name;
    GuiObject* object;
    uint16_t objectLayer;
    uint16_t partLayer;
    uint16_t answer;
  };
  const Case cases[] = {
      {"later sibling", &above, 1, 1, 1},    {"earlier sibling", &below, 1, 1, 0},
      {"higher layer", &below, 2, 1, 1},     {"lower layer", &above, 1, 3, 0},
      {"other parent", &elsewhere, 5, 1, 0}, {"the part itself", &part_, 1, 1, 0},
  };
  for (const Case& c : cases) {
    c.object->layer = c.objectLayer;
    part_.layer = c.partLayer;
    EXPECT_EQ(app_->IsAbovePressedPart(c.object), c.answer) << c.name;
  }
}

TEST_F(GuiSystemTest, TickListWalksInOrderWithoutDuplicates) {
  // A new system object's list holds its popup stack; this test walks a list of its own.
  EXPECT_EQ(app_->tickList, app_->GetPopupStack());
  app_->UnregisterTickObject(app_->GetPopupStack());
  RecordingObject a, b, c;
  app_->RegisterTickObject(&a);
  app_->RegisterTickObject(&b);
  app_->RegisterTickObject(&a);  // already there
  app_->RegisterTickObject(&c);
  EXPECT_EQ(app_->tickList, &a);
  EXPECT_EQ(a.tickNext, &b);
  EXPECT_EQ(b.tickNext, &c);
  EXPECT_EQ(c.tickPrev, &b);
  EXPECT_EQ(c.tickNext, nullptr);

  EXPECT_EQ(app_->HandleMessage(MSG_TIMER, TIMER_SYSTEM_TICK, 0), 1);
  for (RecordingObject* o : {&a, &b, &c}) {
    EXPECT_EQ(o->Joined(), "OnTimer 65535 | AfterTimer 65535");
    o->calls.clear();
  }
  app_->OnTimer(5);  // other numbers reach nobody
  EXPECT_EQ(a.Joined(), "");

  app_->UnregisterTickObject(&b);  // middle
  EXPECT_EQ(a.tickNext, &c);
  EXPECT_EQ(c.tickPrev, &a);
  app_->UnregisterTickObject(&a);  // head
  EXPECT_EQ(app_->tickList, &c);
  EXPECT_EQ(c.tickPrev, nullptr);
  app_->UnregisterTickObject(&b);  // not there any more
  app_->UnregisterTickObject(&c);
  EXPECT_EQ(app_->tickList, nullptr);
}

TEST_F(GuiSystemTest, TickObjectsDestroyedByATickLeaveTheWalkIntact) {
  // a's tick destroys a itself and b; c is still ticked, once.
  struct Ticking : RecordingObject {
    std::function<void()> onTick;
    void OnTimer(uint16_t n) override {
      RecordingObject::OnTimer(n);
      if (onTick) {
        onTick();
      }
    }
  };
  app_->UnregisterTickObject(app_->GetPopupStack());
  auto* a = Make<Ticking>();
  auto* b = Make<Ticking>();
  Ticking c;
  for (GuiObject* o : {static_cast<GuiObject*>(a), static_cast<GuiObject*>(b),
                       static_cast<GuiObject*>(&c)}) {
    app_->RegisterTickObject(o);
  }
  a->onTick = [&] {
    for (Ticking* gone : {a, b}) {
      gone->Destroy();
      GuiObject_Free(gone);
    }
  };
  app_->OnTimer(TIMER_SYSTEM_TICK);
  EXPECT_EQ(c.Joined(), "OnTimer 65535 | AfterTimer 65535");
  EXPECT_EQ(app_->tickList, &c);
  EXPECT_EQ(app_->tickCursor, nullptr);
  app_->UnregisterTickObject(&c);
}

TEST_F(GuiSystemTest, SystemTimerIsCounted) {
  app_->tickPeriod = 10;
  app_->StartSystemTimer();
  app_->StartSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
  EXPECT_EQ(app_->systemTimerRunning, 0);
  app_->StopSystemTimer();  // one stop too many does not unbalance the count
  EXPECT_EQ(app_->systemTimerUsers, 0);
  app_->StartSystemTimer();
  EXPECT_GE(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), 0);
  app_->StopSystemTimer();
  EXPECT_EQ(PortTimerSlotOf(app_, TIMER_SYSTEM_TICK), -1);
}

TEST_F(GuiSystemTest, QuitRequestAndRunFlags) {
  GuiSystem* other = EngineNew<GuiSystem>(5, 0);
  ASSERT_NE(other, nullptr);
  other->SetQuitRequest(1);  // acts on the application object
  EXPECT_EQ(app_->IsQuitRequested(), 1);
  EXPECT_EQ(other->TestRunFlags(1), 0);
  EXPECT_EQ(other->IsQuitRequested(), 1);
  app_->SetRunFlags(0x6, 2);  // any non-zero value sets
  EXPECT_EQ(app_->runFlags, 0x7u);
  app_->SetQuitRequest(0);
  EXPECT_EQ(app_->runFlags, 0x6u);
  EngineDelete(other, 5, 0);
}

TEST_F(GuiSystemTest, PointerPositionAndLayers) {
  EXPECT_EQ(app_->GetLastPointerPos(), 0xFFFFFFFFu);
  const Point p{-3, 700};
  app_->SetLastPointerPos(&p);
  EXPECT_EQ(app_->GetLastPointerPos(), PackPoint(-3, 700));
  EXPECT_EQ(app_->IsLayered(), 0);
  app_->SetLayered(1);
  EXPECT_EQ(app_->flags, SYSTEM_FLAG_LAYERED);
  app_->SetLayered(2);
  EXPECT_EQ(app_->IsLayered(), 1);
  app_->SetLayered(0);
  EXPECT_EQ(app_->IsLayered(), 0);
  // The root of the focus chain never reports a redraw.
  app_->SetFocusFlag(1);
  EXPECT_EQ(app_->flags, OBJ_FLAG_FOCUS);
}

TEST_F(GuiSystemTest, SettingTheScreenForgetsAPressOnTheOldOne) {
  GuiObject next;
  app_->pressedObject = &screen_;
  EXPECT_EQ(app_->SetCurrentScreen(&next), &screen_);
  EXPECT_EQ(app_->pressedObject, nullptr);
  EXPECT_EQ(app_->GetCurrentScreen(), &next);
}

// ---- the factory ----------------------------------------------------------------

// A class whose record is longer than the head, as nearly every class's is.
struct ProbeRecord : ObjectRecordHeader {
  uint64_t extra = 0;
};
// Wholly past the head (not in its tail padding), so that reading it from a head
// alone is a read past the record.
static_assert(sizeof(ProbeRecord) >= sizeof(ObjectRecordHeader) + sizeof(uint64_t));

class ProbeObject : public GuiObject {
 public:
  uint32_t SetAttributes(const ObjectRecordHeader* record) override {
    if (GuiObject::SetAttributes(record) != 1) {
      return 0;
    }
    extra = static_cast<const ProbeRecord*>(record)->extra;
    return 1;
  }
  uint64_t extra = 0;
};

// Two record types have the probe's layout.
constexpr uint16_t kProbeType = 0x6001;
constexpr uint16_t kProbeTwinType = 0x6002;

ProbeObject* ProbeObject_Create() {
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  GetApplication()->GetPool(&poolId, &subPoolId);
  return EngineNew<ProbeObject>(poolId, subPoolId);
}

bool ProbeObject_ReadsRecord(uint16_t recordType) {
  return recordType == kProbeType || recordType == kProbeTwinType;
}

// A factory that maps types on purpose: every project container type becomes a probe.
class MappingApplication : public GuiSystem {
 public:
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override {
    if (!TypeIsProjectContainer(objectType)) {
      return GuiSystem::CreateObject(objectType, record, creator);
    }
    uint8_t poolId = 0;
    uint8_t subPoolId = 0;
    creator->GetPool(&poolId, &subPoolId);
    SetPool(poolId, subPoolId);
    return BuildFromRecord(objectType, record, &ProbeObject_Create, &ProbeObject_ReadsRecord);
  }
};

class FactoryTest : public EngineFixture {};

// The class chosen for the type asked for reads the record as its own: a record of
// another layout is refused before anything is allocated. A short record read as a
// probe's would be read past its end (the records are allocated to their own size,
// so the sanitizers see it).
TEST_F(FactoryTest, RefusesRecordsTheChosenClassDoesNotRead) {
  struct Case {
    const char* name;
    bool mapping;
    uint16_t asked;
    uint16_t recordType;
    bool probeRecord;  // else only the head
    bool built;
  };
  const Case cases[] = {
      {"the type asked for", false, TYPE_GUI_OBJECT, TYPE_GUI_OBJECT, false, true},
      {"a head of another type", false, TYPE_GUI_OBJECT, TYPE_BUTTON_PART, false, false},
      {"a longer record of another type", false, TYPE_GUI_OBJECT, kProbeType, true, false},
      {"mapped: the class's own record", true, kProbeType, kProbeType, true, true},
      {"mapped: a record of the same layout", true, 0x6005, kProbeTwinType, true, true},
      {"mapped: a short record", true, kProbeType, TYPE_GUI_OBJECT, false, false},
      {"mapped: the type asked for, another layout", true, 0x6003, 0x6003, false, false},
      {"unmapped in a mapping factory", true, TYPE_GUI_OBJECT, kProbeType, true, false},
      {"unmapped, the type asked for", true, TYPE_GUI_OBJECT, TYPE_GUI_OBJECT, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = c.mapping ? ApplicationConstruct<MappingApplication>()
                     : ApplicationConstruct<GuiSystem>();
    auto probeRecord = std::make_unique<ProbeRecord>();
    auto head = std::make_unique<ObjectRecordHeader>();
    probeRecord->extra = 0xBEEF;
    ObjectRecordHeader* record = c.probeRecord ? probeRecord.get() : head.get();
    record->type = c.recordType;
    record->id = 42;
    record->layer = 1;
    GuiObject creator;
    creator.SetPool(7, 1);
    const uint32_t free71 = PoolFree(7, 1);
    log_.Clear();

    GuiObject* o = app_->CreateObject(c.asked, record, &creator);
    if (!c.built) {
      EXPECT_EQ(o, nullptr);
      EXPECT_EQ(PoolFree(7, 1), free71);
      EXPECT_EQ(log_.CountContaining("is not read by the class"), 1u);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, c.recordType);
    EXPECT_EQ(o->id, 42);
    EXPECT_EQ(o->pool, 7);
    EXPECT_EQ(o->subPool, 1);
    auto* probe = dynamic_cast<ProbeObject*>(o);
    ASSERT_EQ(probe != nullptr, c.probeRecord);
    if (probe != nullptr) {
      EXPECT_EQ(probe->extra, 0xBEEFu);
    }
    EXPECT_EQ(log_.Count(), 0u);
    o->OnClose();
    o->Destroy();
    GuiObject_Free(o);
    EXPECT_EQ(PoolFree(7, 1), free71);
  }
}

}  // namespace
