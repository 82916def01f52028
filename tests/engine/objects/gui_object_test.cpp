/*
 * Checks the GUI object base and the application object built on it. The areas covered are
 * construction defaults, turning messages into hook calls, geometry and hit testing, flag setters,
 * invalidation climbing the parent chain, per-layer invalidation masks, attribute and state
 * copies, painting, closing and destruction cleanup, press cancellation and save-under buffers.
 * Each test runs on EngineFixture, which supplies the live application as app_ and the numbered
 * memory pools read through PoolFree. RecordingObject and RecordingContainer log each hook they
 * receive, and Joined() returns that log as one " | "-separated string for comparison.
 */
#include "engine/objects/gui_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/offscreen_surface.h"

namespace {

using testsupport::EngineFixture;
using testsupport::Place;
using testsupport::RecordingContainer;
using testsupport::RecordingObject;

// Narrows each int to int16_t so tables can use plain literals; the arguments are left, top,
// right, bottom, all inclusive edges.
Rect R(int l, int t, int r, int b) {
  return Rect{int16_t(l), int16_t(t), int16_t(r), int16_t(b)};
}

// Compares edge by edge so a failure names the edge that differs rather than a whole struct.
void ExpectRect(const Rect& got, int l, int t, int r, int b) {
  EXPECT_EQ(got.left, l);
  EXPECT_EQ(got.top, t);
  EXPECT_EQ(got.right, r);
  EXPECT_EQ(got.bottom, b);
}


// Adds nothing to EngineFixture; it only gives these tests their own suite name.
class GuiObjectTest : public EngineFixture {};

// ---- construction ------------------------------------------------------------

TEST_F(GuiObjectTest, CreatedObjectsHaveEveryDefaultInADirtyPool) {
  // The test name says the pool is dirty, so each expectation below checks a field that creation
  // must clear rather than inherit from the block's old bytes.
  GuiObject* o = GuiObject_Create();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, TYPE_GUI_OBJECT);
  EXPECT_EQ(o->id, 0);
  // The OR of the four geometry fields is zero only when every one of them is zero.
  EXPECT_EQ(o->x | o->y | o->width | o->height, 0);
  EXPECT_EQ(o->flags, 0u);
  EXPECT_EQ(o->parent, nullptr);
  EXPECT_EQ(o->data, nullptr);
  EXPECT_EQ(o->tickPrev, nullptr);
  EXPECT_EQ(o->tickNext, nullptr);
  EXPECT_EQ(o->pool, 0);
  EXPECT_EQ(o->subPool, 0);
  EXPECT_EQ(o->layer, 0);
  EXPECT_EQ(o->layerMasks, 0u);
  EXPECT_EQ(o->paintState, 0);
  EXPECT_EQ(o->activeRectSet, 0);
  ExpectRect(o->activeRect, 0, 0, 0, 0);
  EXPECT_EQ(o->savedPixels, nullptr);
  EXPECT_EQ(o->savedMarks, nullptr);
  EXPECT_EQ(o->savedWidth | o->savedHeight, 0);
  GuiObject_Free(o);

  // EngineNew places the container in pool 5, sub-pool 0, and EngineDelete is given the same pair
  // to release it.
  auto* c = EngineNew<ContainerBase>(5, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, TYPE_CONTAINER_BASE);
  EXPECT_EQ(ValueList_Count(&c->children), 0);
  EXPECT_EQ(c->pressedChild, nullptr);
  EngineDelete(c, 5, 0);

  Canvas* canvas = Canvas_Create(nullptr);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->dc, nullptr);
  ExpectRect(canvas->frameRect, 0, 0, 0, 0);
  EXPECT_EQ(canvas->currentLayer, 0);
  EXPECT_EQ(canvas->layerCount, 0);
  Canvas_Free(canvas);
}

TEST_F(GuiObjectTest, ApplicationObjectHasEveryDefaultInDirtyStorage) {
  // The running application is torn down and its storage filled with 0xCD, so any field the
  // constructor fails to set stays nonzero and shows up below.
  ApplicationDestroy();
  std::memset(ApplicationStorage(), 0xCD, APPLICATION_STORAGE_SIZE);
  GuiSystem* app = ApplicationConstruct<GuiSystem>();
  EXPECT_EQ(GetApplication(), app);
  EXPECT_EQ(app->type, TYPE_GUI_SYSTEM);
  EXPECT_EQ(app->flags, 0u);
  EXPECT_EQ(app->parent, nullptr);
  // A freshly built application starts in pool 5, sub-pool 0, the pool later tests switch away
  // from and back to.
  EXPECT_EQ(app->pool, 5);
  EXPECT_EQ(app->subPool, 0);
  EXPECT_EQ(app->currentScreen, nullptr);
  EXPECT_EQ(app->pressedObject, nullptr);
  EXPECT_EQ(app->focusObject, nullptr);
  EXPECT_EQ(app->drawContext, nullptr);
  EXPECT_EQ(app->canvas, nullptr);
  EXPECT_EQ(app->modalWindow, nullptr);
  EXPECT_EQ(app->runFlags, 0u);
  EXPECT_EQ(app->defaultPressTracking, 0);
  EXPECT_EQ(app->layerCount, 0);
  EXPECT_EQ(app->keyTarget, nullptr);
  EXPECT_EQ(app->systemTimerRunning, 0);
  EXPECT_EQ(app->systemTimerUsers, 0);
  EXPECT_EQ(app->variableWatcher, nullptr);
  EXPECT_EQ(app->tickPeriod, 0u);
  EXPECT_EQ(app->slidInPart, nullptr);
  EXPECT_EQ(app->slidOutPart, nullptr);
  EXPECT_EQ(app->pressCancelMask, 0);
  EXPECT_EQ(app->pressCancelRequests, 0);
  EXPECT_EQ(app->pressedPart, nullptr);
  // The last pointer position is expected as all ones, not zero, while the forward mode starts as
  // FORWARD_FOCUSED.
  EXPECT_EQ(app->GetLastPointerPos(), 0xFFFFFFFFu);
  EXPECT_EQ(app->GetForwardMode(), FORWARD_FOCUSED);
  EXPECT_EQ(app->dirty, 0);
  EXPECT_EQ(app->systemFont, 0);
  EXPECT_EQ(app->background.fillPattern, 0);
  EXPECT_EQ(app->paletteId, 0);
  EXPECT_EQ(app->paletteSize, 0);
  EXPECT_EQ(app->caretMode, 0);
  EXPECT_EQ(app->openScreenGuard, 0);
  EXPECT_EQ(app->pendingEvents, 0u);
  EXPECT_EQ(app->modalLoops, nullptr);
  // Every table entry is checked, and the index is streamed into the failure message so a bad slot
  // is named.
  for (uint16_t n = 0; n < SYSTEM_LAYER_TABLE_SIZE; ++n) {
    EXPECT_EQ(app->layerAttributes[n], 0) << n;
    EXPECT_EQ(app->layerColors1[n] | app->layerColors2[n] | app->layerColors3[n] |
                  app->layerColors4[n],
              0u)
        << n;
  }
  for (uint8_t slot = 0; slot < SYSTEM_POPUP_SLOTS; ++slot) {
    EXPECT_EQ(app->IsPopupSlotUsed(slot), 0) << int(slot);
    EXPECT_EQ(app->focusBeforePopup[slot], nullptr) << int(slot);
  }
  EXPECT_EQ(app->IsScreenSlotUsed(0) + app->IsScreenSlotUsed(1), 0);
  EXPECT_EQ(DirtyRegionList_GetCount(&app->dirtyList), 0u);
  // The popup stack is attached to this object alone: it heads its tick list.
  StackContainer* stack = app->GetPopupStack();
  // The popup stack is a member of the application, not a separate allocation, so its address lies
  // inside app.
  EXPECT_EQ(stack, &app->popupStack);
  EXPECT_EQ(stack->type, TYPE_ZORDER_CONTAINER);
  EXPECT_EQ(stack->id, 1);
  EXPECT_EQ(stack->flags, 0x7u);
  EXPECT_EQ(stack->background.fillPattern, -1);
  EXPECT_EQ(stack->background.foreground, 0xFFFFFFFFu);
  EXPECT_EQ(stack->parent, app);
  EXPECT_EQ(app->tickList, stack);
  EXPECT_EQ(stack->tickNext, nullptr);
  EXPECT_EQ(ObjectList_Count(stack->GetChildList()), 0);
  // Constructing the application must post nothing to the port queue.
  EXPECT_EQ(PortQueuePendingCount(), 0);
  // The application was rebuilt at new storage contents, so the fixture's pointer is refreshed for
  // the rest of the test and its teardown.
  app_ = app;
}

TEST_F(GuiObjectTest, CreateUsesTheApplicationsPoolAndFailsCleanlyWhenItIsFull) {
  // Allocating must lower pool 6's free count, and freeing must restore it exactly, showing Create
  // takes from the application's current pool.
  const uint32_t free6 = PoolFree(6);
  app_->SetPool(6, 0);
  GuiObject* o = GuiObject_Create();
  ASSERT_NE(o, nullptr);
  EXPECT_LT(PoolFree(6), free6);
  // Create leaves pool at 0, so it is set to 6 here; the object is then freed from pool 6, which
  // the free count afterwards confirms.
  o->SetPool(6, 0);  // the creator's job
  GuiObject_Free(o);
  EXPECT_EQ(PoolFree(6), free6);

  app_->SetPool(5, 0);
  ShrinkPool(5, 64);  // one block, too small for an object
  // A failed Create must return null without taking any bytes, so the free count is compared
  // before and after.
  const uint32_t free5 = PoolFree(5);
  EXPECT_EQ(GuiObject_Create(), nullptr);
  EXPECT_EQ(PoolFree(5), free5);
}

// The creator lives on the stack and only supplies its pool pair (7, 1); the factory allocates
// there and copies the record's fields.
TEST_F(GuiObjectTest, TheFactoryBuildsFromRecordsIntoTheCreatorsPool) {
  GuiObject creator;
  creator.SetPool(7, 1);
  ObjectRecordHeader record;
  record.type = TYPE_GUI_OBJECT;
  record.id = 12;
  record.x = 4;
  record.width = 30;
  record.height = 20;
  record.flags = OBJ_FLAG_VISIBLE;
  record.layer = 1;
  const uint32_t free71 = PoolFree(7, 1);
  GuiObject* o = app_->CreateObject(TYPE_GUI_OBJECT, &record, &creator);
  ASSERT_NE(o, nullptr);
  EXPECT_LT(PoolFree(7, 1), free71);
  EXPECT_EQ(o->pool, 7);
  EXPECT_EQ(o->subPool, 1);
  EXPECT_EQ(app_->pool, 7);  // the creator's pool is now the current pool
  EXPECT_EQ(app_->subPool, 1);
  EXPECT_EQ(o->id, 12);
  EXPECT_EQ(o->x, 4);
  EXPECT_EQ(o->width, 30);
  EXPECT_EQ(o->flags, OBJ_FLAG_VISIBLE);
  // Teardown follows the same order used throughout: OnClose, then Destroy, then GuiObject_Free to
  // return the block.
  o->OnClose();
  o->Destroy();
  GuiObject_Free(o);
  EXPECT_EQ(PoolFree(7, 1), free71);

  // Each refused request returns null and leaves pool 7/1 untouched: a button-part type for this
  // record, a record layer of 17, and a null record.
  EXPECT_EQ(app_->CreateObject(TYPE_BUTTON_PART, &record, &creator), nullptr);
  record.layer = 17;
  EXPECT_EQ(app_->CreateObject(TYPE_GUI_OBJECT, &record, &creator), nullptr);
  EXPECT_EQ(PoolFree(7, 1), free71);
  EXPECT_EQ(app_->CreateObject(TYPE_GUI_OBJECT, nullptr, &creator), nullptr);
}

// ---- messages ----------------------------------------------------------------

TEST_F(GuiObjectTest, MessagesBecomeHookCalls) {
  // One row per message: the code, its two parameters, the expected return value and the expected
  // hook trace.
  struct Case {
    uint16_t code;
    uintptr_t p1;
    uintptr_t p2;
    int32_t answer;
    const char* calls;
  };
  // PackPoint puts x and y into one 32-bit value; the pointer hooks print it back as "3,-4", so
  // the sign of y survives.
  const uint32_t pt = PackPoint(3, -4);
  // For MSG_TIMER, p1 0x10005 reaches the hooks as 5, so only its low 16 bits are passed on. Rows
  // expecting -1 with an empty trace are codes the base object does not handle and that call no
  // hook.
  const Case cases[] = {
      {MSG_TIMER, 0x10005, 0, 1, "OnTimer 5 | AfterTimer 5"},
      {MSG_CHAR, 'A', 9, 1, "OnChar 65 9"},
      {MSG_POINTER_MOVE, 2, pt, 1, "PointerMove 2 3,-4"},
      {MSG_POINTER_DOWN, 0, pt, 1, "PrePointerDown 0 decision=1 | PointerDown 0 3,-4"},
      {MSG_POINTER_UP, 0, pt, 1, "PrePointerUp 0 | PointerUp 0 3,-4"},
      {MSG_KEY_DOWN, 13, 0, 0, "PreKeyDown 13 result=1 | KeyDown 13"},
      {MSG_KEY_UP, 13, 0, 1, "PreKeyUp 13 | KeyUp 13"},
      {MSG_QUERY, 4, 5, -1, "PreQuery 4 5"},
      {MSG_VARIABLES_CHANGED_BROADCAST, 0, 7, -1, "OnVariablesChanged 0 7"},
      {MSG_VARIABLES_CHANGED_SELF, 0, 7, 1, "OnVariablesChanged 0 7"},
      {MSG_NULL, 1, 2, -1, ""},
      {MSG_CHANGE_SCREEN, 1, 0, -1, ""},
      {MSG_SET_STATE, 1, 0, -1, ""},
      {MSG_SCENARIO_EVENT, 0, 3, -1, ""},
      {MSG_POINTER_RIGHT_DOWN, 0, pt, -1, ""},
      {0x7777, 0, 0, -1, ""},
  };
  for (const Case& c : cases) {
    RecordingObject o;
    EXPECT_EQ(o.HandleMessage(c.code, c.p1, c.p2), c.answer) << std::hex << c.code;
    EXPECT_EQ(o.Joined(), c.calls) << std::hex << c.code;
  }
  // Sending to a null target returns -1 instead of dispatching.
  EXPECT_EQ(GuiObject_Send(nullptr, MSG_TIMER, 1, 0), -1);
}

// Each pre-hook is set to answer 0, or 2 for pointer-up, and the trace shows the main hook is then
// skipped. The key-down return becomes preKeyDownResult (7) and the query return becomes
// preQueryAnswer (42), while the others return 1.
TEST_F(GuiObjectTest, PreHooksDecide) {
  RecordingObject o;
  o.prePointerDownAnswer = 0;
  o.prePointerUpAnswer = 2;
  o.preKeyDownAnswer = 0;
  o.preKeyDownResult = 7;
  o.preKeyUpAnswer = 0;
  o.prePaintAnswer = 0;
  o.preQueryAnswer = 42;
  EXPECT_EQ(o.HandleMessage(MSG_POINTER_DOWN, 0, 0), 1);
  EXPECT_EQ(o.HandleMessage(MSG_POINTER_UP, 0, 0), 1);
  EXPECT_EQ(o.HandleMessage(MSG_KEY_DOWN, 13, 0), 7);
  EXPECT_EQ(o.HandleMessage(MSG_KEY_UP, 13, 0), 1);
  EXPECT_EQ(o.HandleMessage(MSG_PAINT, 0, 0), 1);
  EXPECT_EQ(o.HandleMessage(MSG_QUERY, 1, 2), 42);
  EXPECT_EQ(o.Joined(),
            "PrePointerDown 0 decision=1 | PrePointerUp 0 | PreKeyDown 13 result=1 | PreKeyUp 13 "
            "| PrePaint | PreQuery 1 2");
}

TEST_F(GuiObjectTest, AClassWithoutOverridesBehavesAsItsParent) {
  // Plain overrides nothing, so every dispatch and hook below must give the same result as for a
  // plain GuiObject.
  class Plain : public GuiObject {};
  GuiObject base;
  Plain derived;
  for (GuiObject* o : {static_cast<GuiObject*>(&base), static_cast<GuiObject*>(&derived)}) {
    Place(*o, 5, 6, 10, 8);
  }
  const uint16_t codes[] = {MSG_TIMER, MSG_CHAR, MSG_POINTER_MOVE, MSG_POINTER_DOWN,
                            MSG_POINTER_UP, MSG_KEY_DOWN, MSG_KEY_UP, MSG_QUERY,
                            MSG_GET_ACTIVE_RECT, MSG_NULL, MSG_CHANGE_SCREEN, 0x4321};
  for (uint16_t code : codes) {
    Rect a{}, b{};
    // MSG_GET_ACTIVE_RECT writes through p1, so each object gets its own Rect to fill; every other
    // code gets the dummy 1.
    const uintptr_t pa = code == MSG_GET_ACTIVE_RECT ? reinterpret_cast<uintptr_t>(&a) : 1;
    const uintptr_t pb = code == MSG_GET_ACTIVE_RECT ? reinterpret_cast<uintptr_t>(&b) : 1;
    EXPECT_EQ(base.HandleMessage(code, pa, 2), derived.HandleMessage(code, pb, 2)) << code;
  }
  // With no override, OnNotify answers -1 for a click notification.
  EXPECT_EQ(base.OnNotify(NOTIFY_CLICKED, 1, 0, 0), -1);
  EXPECT_EQ(derived.OnNotify(NOTIFY_CLICKED, 1, 0, 0), -1);
  EXPECT_EQ(base.HitTest(PackPoint(9, 7)), derived.HitTest(PackPoint(9, 7)));
  EXPECT_EQ(base.KeyDown(1, 0), derived.KeyDown(1, 0));
}

TEST_F(GuiObjectTest, ActiveRectangleMessages) {
  GuiObject o;
  Place(o, 10, 20, 30, 40);
  Rect out = R(9, 9, 9, 9);
  // Before any active rectangle is set, the get message returns 0.
  EXPECT_EQ(o.HandleMessage(MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&out), 0), 0);
  ExpectRect(out, 0, 0, 0, 0);  // the stored zero rectangle
  Rect active = R(12, 22, 19, 29);
  // The active rectangle is given in parent coordinates, like the object's own position (10, 20).
  EXPECT_EQ(o.HandleMessage(MSG_SET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&active), 0), 1);
  EXPECT_EQ(o.HandleMessage(MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&out), 0), 1);
  ExpectRect(out, 12, 22, 19, 29);
  // The local form subtracts the origin: 12-10=2, 22-20=2, 19-10=9, 29-20=9.
  EXPECT_EQ(o.HandleMessage(MSG_GET_LOCAL_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&out), 0), 1);
  ExpectRect(out, 2, 2, 9, 9);
  // Moving the object moves its active rectangle with it.
  Rect moved = R(100, 200, 129, 239);
  // SetRect keeps the offset from the object's origin: 100+2=102, 200+2=202, 100+9=109, 200+9=209.
  o.SetRect(&moved);
  EXPECT_EQ(o.HandleMessage(MSG_GET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&out), 0), 1);
  ExpectRect(out, 102, 202, 109, 209);
  // A null rectangle pointer is refused with 0.
  EXPECT_EQ(o.HandleMessage(MSG_SET_ACTIVE_RECT, 0, 0), 0);
}

// ---- geometry ------------------------------------------------------------------

TEST_F(GuiObjectTest, SetRectSizesAndClamps) {
  // Each row gives an input rectangle and the width and height SetRect must store.
  struct Case {
    Rect in;
    int w;
    int h;
  };
  // The size is right-left+1, capped at 0x7fff. For example, 9-10+1=0; 32767-(-100)+1=32868 caps
  // to 0x7fff while 0-0+1=1; and 65536 caps to 0x7fff.
  const Case cases[] = {
      {R(10, 20, 9, 19), 0, 0},
      {R(-100, 0, 32767, 0), 0x7fff, 1},
      {R(0, 0, 99, 49), 100, 50},
      {R(5, 5, 0, 0), 0x7fff, 0x7fff},  // negative sizes read as 0x8000 or more
      {R(-32768, -32768, 32767, 32767), 0x7fff, 0x7fff},
  };
  for (const Case& c : cases) {
    GuiObject o;
    o.SetRect(&c.in);
    EXPECT_EQ(o.x, c.in.left);
    EXPECT_EQ(o.y, c.in.top);
    EXPECT_EQ(o.width, c.w) << c.in.left << "," << c.in.right;
    EXPECT_EQ(o.height, c.h) << c.in.top << "," << c.in.bottom;
  }
  GuiObject o;
  Place(o, 3, 4, 10, 20);
  Rect r{};
  o.GetRect(&r);
  // GetRect rebuilds inclusive edges: right is 3+10-1=12 and bottom is 4+20-1=23, while the client
  // rectangle runs from 0 to width-1 and height-1.
  ExpectRect(r, 3, 4, 12, 23);
  o.GetClientRect(&r);
  ExpectRect(r, 0, 0, 9, 19);
}

TEST_F(GuiObjectTest, LocalToScreenClimbsToTheRoot) {
  GuiObject root, mid, leaf;
  Place(root, 1, 2, 100, 100);
  Place(mid, 10, 20, 50, 50);
  Place(leaf, 100, 200, 5, 5);
  mid.parent = &root;
  leaf.parent = &mid;
  Rect r = R(0, 0, 4, 4);
  // Each ancestor's origin is added along with the leaf's own: 0+100+10+1=111, 0+200+20+2=222, and
  // likewise 4 becomes 115 and 226.
  leaf.LocalToScreen(&r);
  ExpectRect(r, 111, 222, 115, 226);
}

TEST_F(GuiObjectTest, HitTestEdges) {
  GuiObject o;
  Place(o, 50, 50, 10, 6);
  struct Case {
    int x, y;
    uint16_t hit;
  };
  // The point is local and inside only when 0<=x<10 and 0<=y<6, so (10,0) and (0,6) fall just
  // outside.
  const Case plain[] = {{0, 0, 1}, {9, 5, 1}, {10, 0, 0}, {0, 6, 0}, {-1, 0, 0}, {5, -1, 0}};
  for (const Case& c : plain) {
    EXPECT_EQ(o.HitTest(PackPoint(int16_t(c.x), int16_t(c.y))), c.hit) << c.x << "," << c.y;
  }
  Rect active = R(52, 51, 54, 53);  // parent coordinates: local (2,1)-(4,3)
  o.HandleMessage(MSG_SET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&active), 0);
  // Once an active rectangle is set, only it counts, with both edges included: (2,1) and (4,3)
  // hit, while (0,0) misses although it lies inside the object.
  const Case withActive[] = {{2, 1, 1}, {4, 3, 1}, {1, 1, 0}, {5, 3, 0}, {0, 0, 0}};
  for (const Case& c : withActive) {
    EXPECT_EQ(o.HitTest(PackPoint(int16_t(c.x), int16_t(c.y))), c.hit) << c.x << "," << c.y;
  }
}

// ---- flags ---------------------------------------------------------------------

TEST_F(GuiObjectTest, BooleanSettersChangeOnlyForZeroOrOne) {
  using Setter = void (GuiObject::*)(uint16_t);
  using Getter = uint16_t (GuiObject::*)();
  // Each row sets one flag bit to a start value, calls the setter with a test value, and checks
  // the getter and what the parent was told.
  struct Case {
    const char* name;
    Setter set;
    Getter get;
    uint32_t bit;
    uint16_t initially;
    uint16_t on;
    uint16_t after;
    const char* report;  // what the parent hears
  };
  // Only 0 and 1 change a flag; 2 leaves it as it was. Visibility, enabled and text changes report
  // the object's area (10,20)-(13,22), its 4x3 size, in mode 1, and focus reports in mode 2. A
  // report is expected even for 2 when it differs from the current state. Pointer blocking,
  // background and redraw never report.
  const Case cases[] = {
      {"visible 1 on visible", &GuiObject::SetVisible, &GuiObject::IsVisible, 0x1, 1, 1, 1, ""},
      {"visible 2 on invisible", &GuiObject::SetVisible, &GuiObject::IsVisible, 0x1, 0, 2, 0,
       "InvalidateRect 10,20,13,22 mode 1"},
      {"visible 0", &GuiObject::SetVisible, &GuiObject::IsVisible, 0x1, 1, 0, 0,
       "InvalidateRect 10,20,13,22 mode 1"},
      {"enabled 2", &GuiObject::SetEnabled, &GuiObject::IsEnabled, 0x2, 1, 2, 1,
       "InvalidateRect 10,20,13,22 mode 1"},
      {"enabled 1 on enabled", &GuiObject::SetEnabled, &GuiObject::IsEnabled, 0x2, 1, 1, 1, ""},
      {"blocking 2", &GuiObject::SetPointerBlocking, &GuiObject::IsPointerBlocking, 0x4, 1, 2, 1,
       ""},
      {"blocking 0", &GuiObject::SetPointerBlocking, &GuiObject::IsPointerBlocking, 0x4, 1, 0, 0,
       ""},
      {"text 1", &GuiObject::SetTextVisible, &GuiObject::IsTextVisible, 0x8, 0, 1, 1,
       "InvalidateRect 10,20,13,22 mode 1"},
      {"focus 1", &GuiObject::SetFocusFlag, &GuiObject::HasFocus, 0x10, 0, 1, 1,
       "InvalidateRect 10,20,13,22 mode 2"},
      {"focus 2", &GuiObject::SetFocusFlag, &GuiObject::HasFocus, 0x10, 0, 2, 0,
       "InvalidateRect 10,20,13,22 mode 2"},
      {"background 2", &GuiObject::SetNeedsBackground, &GuiObject::NeedsBackground, 0x2000, 0, 2,
       0, ""},
      {"redraw 1", &GuiObject::SetNeedsRedraw, &GuiObject::NeedsRedraw, 0x1000, 0, 1, 1, ""},
  };
  for (const Case& c : cases) {
    RecordingObject parent;
    GuiObject o;
    Place(o, 10, 20, 4, 3, OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED);
    // Clears the tested bit and then sets it only if the row starts with the flag on.
    o.flags = (o.flags & ~c.bit) | (c.initially != 0 ? c.bit : 0);
    o.parent = &parent;
    (o.*c.set)(c.on);
    EXPECT_EQ((o.*c.get)(), c.after) << c.name;
    EXPECT_EQ(parent.Joined(), c.report) << c.name;
  }
  GuiObject o;
  o.flags = 0x40;
  // A value of 2 leaves flags alone, 1 ORs the mask in (0x40|0x101=0x141), and 0 clears it (0x141
  // with 0x41 cleared is 0x100).
  o.SetFlagBits(0x101, 2);
  EXPECT_EQ(o.flags, 0x40u);
  o.SetFlagBits(0x101, 1);
  EXPECT_EQ(o.flags, 0x141u);
  // TestFlagBits gives 1 when any masked bit is set: 0x100 is set although 0x8000 is not.
  EXPECT_EQ(o.TestFlagBits(0x100 | 0x8000), 1);
  o.SetFlagBits(0x41, 0);
  EXPECT_EQ(o.flags, 0x100u);
  EXPECT_EQ(o.TestFlagBits(0x41), 0);
}

// ---- invalidation ------------------------------------------------------------------

TEST_F(GuiObjectTest, InvalidationsClimbToTheTop) {
  // The top is a recorder, so the request stops there and is logged instead of climbing further.
  RecordingObject top;
  GuiObject mid, leaf;
  Place(mid, 100, 50, 200, 200);
  Place(leaf, 10, 20, 30, 40);
  mid.parent = &top;
  leaf.parent = &mid;
  Rect part = R(1, 2, 3, 4);
  // The leaf-local part is shifted by each parent origin: 1+10+100=111 and 2+20+50=72, with 113
  // and 74 the same way. Mode 2 is foreground.
  leaf.Invalidate(&part, INVALIDATE_FOREGROUND);
  EXPECT_EQ(top.Joined(), "InvalidateRect 111,72,113,74 mode 2");
  // Foreground invalidation sets 0x1000, the bit NeedsRedraw reads, on the leaf and on every
  // ancestor passed through.
  EXPECT_EQ(leaf.flags & 0x3000u, 0x1000u);
  EXPECT_EQ(mid.flags & 0x3000u, 0x1000u);
  top.calls.clear();
  // A null rectangle means the whole object, so the report is 110,70 to 110+29 and 70+39, and both
  // 0x1000 and 0x2000 are set.
  leaf.Invalidate(nullptr, INVALIDATE_FULL);
  EXPECT_EQ(top.Joined(), "InvalidateRect 110,70,139,109 mode 1");
  EXPECT_EQ(mid.flags & 0x3000u, 0x3000u);
}

TEST_F(GuiObjectTest, InvalidateWithAnActiveRectangleIsAlwaysFull) {
  RecordingObject parent;
  GuiObject o;
  Place(o, 10, 10, 50, 50);
  o.parent = &parent;
  Rect active = R(20, 30, 29, 39);
  o.HandleMessage(MSG_SET_ACTIVE_RECT, reinterpret_cast<uintptr_t>(&active), 0);
  // A foreground request is upgraded to a full one covering just the active rectangle, which is
  // already in parent coordinates.
  o.Invalidate(nullptr, INVALIDATE_FOREGROUND);
  EXPECT_EQ(parent.Joined(), "InvalidateRect 20,30,29,39 mode 1");
  EXPECT_EQ(o.flags & 0x3000u, 0x3000u);
}

TEST_F(GuiObjectTest, InvalidateWithoutParentOnlyMarks) {
  GuiObject o;
  Place(o, 0, 0, 5, 5);
  o.Invalidate(nullptr, INVALIDATE_FULL);
  EXPECT_EQ(o.flags & 0x3000u, 0x3000u);
  // Validate clears both invalid bits, and with no layers in use the layer masks stay zero.
  o.Validate();
  EXPECT_EQ(o.flags & 0x3000u, 0u);
  EXPECT_EQ(o.layerMasks, 0u);
}

TEST_F(GuiObjectTest, LayeredInvalidationMarksLayersAndReportsTheOwnLayer) {
  // Layered mode with three layers: layer n's foreground bit is 1<<(n-1) and its background bit is
  // 1<<(n+15).
  app_->SetLayered(1);
  app_->layerCount = 3;
  RecordingObject parent;
  GuiObject o;
  Place(o, 5, 5, 10, 10);
  o.layer = 2;
  o.parent = &parent;
  o.Invalidate(nullptr, INVALIDATE_FOREGROUND);
  // The object reports its own layer; its own masks get every foreground bit (0xffff), while the
  // parent sets only layer 2's foreground bit.
  EXPECT_EQ(parent.Joined(), "InvalidateLayerRect 2 5,5,14,14 mode 2");
  EXPECT_EQ(o.layerMasks, 0x0000ffffu);
  EXPECT_EQ(parent.layerMasks, 0x00000002u);  // the parent marks the reported layer only
  // A full invalidation also adds the background bits, and the parent gains layer 2's background
  // bit 0x20000.
  o.Invalidate(nullptr, INVALIDATE_FULL);
  EXPECT_EQ(o.layerMasks, 0xffffffffu);
  EXPECT_EQ(parent.layerMasks, 0x00020002u);

  // Layer 0 stands for every layer in use.
  GuiObject holder;
  // Layer 0 with three layers in use sets bits 0 to 2 in each half: 0x7 and 0x7<<16.
  holder.InvalidateLayerRect(0, nullptr, INVALIDATE_FULL);
  EXPECT_EQ(holder.layerMasks, 0x00070007u);

  struct Case {
    uint16_t n;
    uint16_t value;
    uint32_t before;
    uint32_t foreground;  // masks after SetLayerForegroundInvalid
    uint32_t background;  // masks after SetLayerBackgroundInvalid
  };
  // Only layers 1 to 16 are valid. For example, layer 3 cleared from 0x40004 leaves 0x40000 in the
  // foreground case and 0x4 in the background case.
  const Case cases[] = {
      {1, 1, 0, 0x1, 0x10000},
      {16, 1, 0, 0x8000, 0x80000000u},
      {3, 2, 0x00040004, 0x00040000, 0x4},  // any value but 1 clears
      {17, 1, 0, 0, 0},                     // outside 1 to 16: untouched
      {0, 1, 0, 0, 0},
      {1, 0, 0xffffffffu, 0xfffffffeu, 0xfffeffffu},
  };
  for (const Case& c : cases) {
    GuiObject g;
    g.layerMasks = c.before;
    g.SetLayerForegroundInvalid(c.n, c.value);
    EXPECT_EQ(g.layerMasks, c.foreground) << c.n << " " << c.value;
    g.layerMasks = c.before;
    g.SetLayerBackgroundInvalid(c.n, c.value);
    EXPECT_EQ(g.layerMasks, c.background) << c.n << " " << c.value;
  }
  GuiObject all;
  all.layerMasks = 0xffffffffu;
  // The query methods follow the same numbering and return 0 for any layer outside 1 to 16.
  EXPECT_EQ(all.IsLayerForegroundInvalid(16), 1);
  EXPECT_EQ(all.IsLayerBackgroundInvalid(1), 1);
  EXPECT_EQ(all.IsLayerForegroundInvalid(17), 0);
  EXPECT_EQ(all.IsLayerBackgroundInvalid(0), 0);
}

// ---- attributes and state copies ------------------------------------------------------

TEST_F(GuiObjectTest, AttributesRoundTripAndRefuseBadLayers) {
  static const int kNav = 0;
  ObjectRecordHeader in;
  in.type = 0x8004;  // another class's type is stored as it is
  in.id = 7;
  in.x = -3;
  in.y = 4;
  in.width = 50;
  in.height = 60;
  in.flags = 0x1234567;
  in.data = &kNav;
  in.layer = 16;
  GuiObject o;
  // SetAttributes returns 1 and stores the type unchecked, so a type belonging to another class
  // comes back from GetType as given.
  EXPECT_EQ(o.SetAttributes(&in), 1u);
  EXPECT_EQ(o.GetType(), 0x8004);
  ObjectRecordHeader out;
  o.GetAttributes(&out);
  // Field by field: the record's padding bytes are not part of it.
  auto fields = [](const ObjectRecordHeader& h) {
    return std::tie(h.type, h.id, h.x, h.y, h.width, h.height, h.flags, h.data, h.layer);
  };
  EXPECT_EQ(fields(out), fields(in));

  in.layer = 17;
  in.id = 8;
  // A record with layer 17 is refused whole: the id in the same record is not applied either.
  EXPECT_EQ(o.SetAttributes(&in), 0u);
  EXPECT_EQ(o.id, 7);
  // SetLayer ignores 17 and keeps 16, but accepts 0.
  o.SetLayer(17);
  EXPECT_EQ(o.layer, 16);
  o.SetLayer(0);
  EXPECT_EQ(o.layer, 0);
}

TEST_F(GuiObjectTest, CopyToCopiesStateButNotLinksOrPools) {
  GuiObject source, target, someParent, tick;
  Place(source, 1, 2, 3, 4, 0x3013);
  source.type = 0x8001;
  source.id = 9;
  source.layer = 3;
  source.layerMasks = 0x00040004;
  source.paintState = 2;
  source.parent = &someParent;
  source.pool = 6;
  source.tickNext = &tick;
  source.activeRectSet = 1;
  target.pool = 7;
  target.subPool = 2;
  // CopyTo copies the object's own state. The target's parent and tick link stay null, its pool
  // pair stays 7/2, and activeRectSet is not copied.
  EXPECT_EQ(source.CopyTo(target), 1u);
  EXPECT_EQ(target.type, 0x8001);
  EXPECT_EQ(target.id, 9);
  // The sum 1+2+3+4=10 checks all four geometry fields in one line.
  EXPECT_EQ(target.x + target.y + target.width + target.height, 10);
  EXPECT_EQ(target.flags, 0x3013u);
  EXPECT_EQ(target.layer, 3);
  EXPECT_EQ(target.layerMasks, 0x00040004u);
  EXPECT_EQ(target.paintState, 2);
  EXPECT_EQ(target.parent, nullptr);
  EXPECT_EQ(target.tickNext, nullptr);
  EXPECT_EQ(target.pool, 7);
  EXPECT_EQ(target.subPool, 2);
  EXPECT_EQ(target.activeRectSet, 0);
}

TEST_F(GuiObjectTest, AssignInvalidatesTheOldAreaAndKeepsPendingRedraws) {
  RecordingObject parent;
  GuiObject mine, tickLink;
  Place(mine, 10, 10, 20, 20, OBJ_FLAG_VISIBLE | OBJ_FLAG_NEEDS_REDRAW);
  mine.parent = &parent;
  mine.pool = 7;
  mine.subPool = 3;
  mine.tickNext = &tickLink;
  mine.layerMasks = 0x1;
  GuiObject source;
  Place(source, 40, 10, 20, 20, OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED);
  source.layer = 2;
  source.layerMasks = 0x20000;
  source.paintState = 1;
  source.pool = 8;
  // Assign invalidates mine's old area (10,10) to (10+19,10+19) in mode 1, which sets the
  // background bit. It then takes the source's state but keeps mine's links and pools.
  EXPECT_EQ(mine.Assign(source), 1u);
  EXPECT_EQ(parent.Joined(), "InvalidateRect 10,10,29,29 mode 1");  // the old area only
  EXPECT_EQ(mine.x, 40);
  // The new flags are the source's plus the redraw bit mine already had, plus the background bit
  // set by the invalidation.
  EXPECT_EQ(mine.flags, OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_NEEDS_REDRAW |
                            OBJ_FLAG_NEEDS_BACKGROUND);
  // Layer masks are ORed rather than replaced: 0x1|0x20000 = 0x20001.
  EXPECT_EQ(mine.layerMasks, 0x20001u);
  EXPECT_EQ(mine.layer, 2);
  EXPECT_EQ(mine.paintState, 1);
  EXPECT_EQ(mine.pool, 7);
  EXPECT_EQ(mine.subPool, 3);
  EXPECT_EQ(mine.tickNext, &tickLink);
  EXPECT_EQ(mine.parent, &parent);

  // Same place: nothing to invalidate.
  parent.calls.clear();
  // The position is already the source's, so no invalidation is reported.
  EXPECT_EQ(mine.Assign(source), 1u);
  EXPECT_EQ(parent.Joined(), "");

  source.layer = 17;
  source.x = 99;
  // A source with layer 17 is refused and nothing is copied, not even the new x.
  EXPECT_EQ(mine.Assign(source), 0u);
  EXPECT_EQ(mine.x, 40);
}

TEST_F(GuiObjectTest, AnUpdateRecordInPoolEightCarriesStateFromOneObjectToAnother) {
  GuiObject source, receiver, receiverParent;
  Place(source, 7, 8, 9, 10);
  source.id = 3;
  receiver.parent = &receiverParent;
  receiver.SetPool(6, 1);
  const uint32_t free8 = PoolFree(8);
  // Pool 8 holds a short-lived record: the state goes source to record to receiver, and freeing
  // the record returns pool 8 to its starting count.
  GuiObject* record = EngineNew<GuiObject>(8, 0);
  ASSERT_NE(record, nullptr);
  record->SetPool(8, 0);
  ASSERT_EQ(source.CopyTo(*record), 1u);
  ASSERT_EQ(receiver.Assign(*record), 1u);
  GuiObject_Free(record);
  EXPECT_EQ(PoolFree(8), free8);
  EXPECT_EQ(receiver.id, 3);
  EXPECT_EQ(receiver.x, 7);
  EXPECT_EQ(receiver.height, 10);
  EXPECT_EQ(receiver.pool, 6);
  EXPECT_EQ(receiver.subPool, 1);
  EXPECT_EQ(receiver.parent, &receiverParent);
}

// ---- painting ------------------------------------------------------------------------

TEST_F(GuiObjectTest, PaintStateAndLayerSelection) {
  Canvas canvas(nullptr);
  RecordingObject o;
  o.layer = 2;
  // A paint message runs PrePaint and then Draw, and moves paintState from 0 to 1.
  o.HandleMessage(MSG_PAINT, reinterpret_cast<uintptr_t>(&canvas), 0);
  EXPECT_EQ(o.Joined(), "PrePaint | Draw");
  EXPECT_EQ(o.paintState, 1);
  // Only the first AfterPaint fires OnFirstPaint and sets paintState to 2; the second call does
  // nothing more.
  o.AfterPaint();
  o.AfterPaint();
  EXPECT_EQ(o.paintState, 2);
  EXPECT_EQ(o.Joined(), "PrePaint | Draw | OnFirstPaint");

  app_->SetLayered(1);
  struct Case {
    uint16_t canvasLayer;
    bool draws;
  };
  // In layered mode the object draws only when the canvas layer equals its own layer (2) or is
  // CANVAS_ALL_LAYERS; layer 0 draws nothing.
  const Case cases[] = {{1, false}, {2, true}, {CANVAS_ALL_LAYERS, true}, {0, false}};
  for (const Case& c : cases) {
    RecordingObject p;
    p.layer = 2;
    // Set directly: selecting refuses layer 0 and needs the project's layers.
    canvas.currentLayer = c.canvasLayer;
    p.OnPaint(&canvas);
    EXPECT_EQ(p.Joined(), c.draws ? "Draw" : "") << c.canvasLayer;
    EXPECT_EQ(p.paintState, c.draws ? 1 : 0) << c.canvasLayer;
  }
}

// ---- closing and destruction ------------------------------------------------------------

TEST_F(GuiObjectTest, RequestCloseAsksTheParentThroughTheQueue) {
  GuiObject parent, child, orphan;
  child.parent = &parent;
  // Each request posts MSG_CLOSE_CHILD to the parent with the child in p1.
  child.RequestClose();
  child.RequestClose();  // duplicates are allowed
  // With no parent, the request goes to the application instead.
  orphan.RequestClose();
  EngineMessage m;
  std::vector<EngineMessage> got;
  // PortMsgGet returns 1 while messages remain, draining the queue in posting order.
  while (PortMsgGet(&m, 0) == 1) {
    got.push_back(m);
  }
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].code, MSG_CLOSE_CHILD);
    EXPECT_EQ(got[i].target, &parent);
    EXPECT_EQ(got[i].p1, reinterpret_cast<uintptr_t>(&child));
  }
  EXPECT_EQ(got[2].target, app_);
  EXPECT_EQ(got[2].p1, reinterpret_cast<uintptr_t>(&orphan));
}

TEST_F(GuiObjectTest, DestroyForgetsTheObjectEverywhere) {
  RecordingContainer screen;
  Place(screen, 0, 0, 100, 100);
  app_->currentScreen = &screen;
  GuiObject* o = GuiObject_Create();
  ASSERT_NE(o, nullptr);
  o->SetPool(5, 0);
  Place(*o, 0, 0, 10, 10);
  o->type = TYPE_BUTTON_PART;
  o->parent = &screen;
  GuiObject other;

  // Focusing o also sets the focus flag on its screen, which Destroy must clear again.
  app_->SetFocus(o);
  EXPECT_EQ(o->HasFocus(), 1);
  EXPECT_EQ(screen.HasFocus(), 1);
  app_->SetKeyTarget(o);
  app_->SetSlidInPart(o);
  app_->SetSlidOutPart(o);
  app_->SetPressedPart(o);
  app_->pressedObject = o;
  // Both objects join the tick list, which the popup stack heads.
  app_->RegisterTickObject(&other);
  app_->RegisterTickObject(o);
  EngineMessage m;
  // Three messages are queued, two of them for o, and a timer is started in o's slot 3, giving
  // Destroy something to remove in each place.
  PortMsgPost(*PortMsgBuild(&m, MSG_TIMER, o, 1, 0), 0);
  PortMsgPost(*PortMsgBuild(&m, MSG_TIMER, &other, 1, 0), 0);
  PortMsgPost(*PortMsgBuild(&m, MSG_CHAR, o, 'x', 0), 0);
  ASSERT_EQ(PortTimerStart(o, 3, 100), 1);

  o->OnClose();
  o->Destroy();
  // After Destroy, no application reference to o remains, and o is unlinked from the tick list,
  // leaving stack, then other, then null.
  EXPECT_EQ(app_->GetFocus(), nullptr);
  EXPECT_EQ(screen.HasFocus(), 0);
  EXPECT_EQ(app_->GetKeyTarget(), nullptr);
  EXPECT_EQ(app_->GetSlidInPart(), nullptr);
  EXPECT_EQ(app_->GetSlidOutPart(), nullptr);
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(app_->pressedObject, nullptr);
  EXPECT_EQ(app_->GetPopupStack()->tickNext, &other);  // the stack heads the list
  EXPECT_EQ(other.tickNext, nullptr);
  // o's timer is gone, and only the message addressed to other is still queued.
  EXPECT_EQ(PortTimerSlotOf(o, 3), -1);
  EXPECT_EQ(PortQueuePendingCount(), 1);
  ASSERT_EQ(PortMsgGet(&m, 0), 1);
  EXPECT_EQ(m.target, &other);
  GuiObject_Free(o);
  // The screen is a local, so the application must not keep pointing at it after the test.
  app_->currentScreen = nullptr;
}

TEST_F(GuiObjectTest, DestroyingTheCurrentScreenLeavesNoScreen) {
  GuiObject* screen = GuiObject_Create();
  ASSERT_NE(screen, nullptr);
  screen->SetPool(5, 0);
  screen->type = TYPE_PROJECT_SCREEN;
  app_->SetCurrentScreen(screen);
  WindowFrame other;
  app_->modalWindow = &other;  // another object's place is kept
  // Destroying the current screen clears it, but a modal window pointing at a different object is
  // left in place.
  screen->OnClose();
  screen->Destroy();
  EXPECT_EQ(app_->GetCurrentScreen(), nullptr);
  EXPECT_EQ(app_->modalWindow, &other);
  GuiObject_Free(screen);
  // Cleared because the frame is a local that goes out of scope.
  app_->modalWindow = nullptr;
}

TEST_F(GuiObjectTest, DestroyingTheModalWindowLeavesNone) {
  WindowFrame frame;
  app_->modalWindow = &frame;
  // Destroying the frame that is the modal window clears that pointer.
  frame.Destroy();
  EXPECT_EQ(app_->modalWindow, nullptr);
}

// ---- press cancellation by objects appearing under the pointer ------------------------------

TEST_F(GuiObjectTest, AnObjectAppearingOverThePressedPartCancelsThePress) {
  RecordingContainer holder;
  Place(holder, 0, 0, 200, 200);
  RecordingObject pressed;
  Place(pressed, 10, 10, 50, 50);
  pressed.type = TYPE_BUTTON_PART;
  pressed.parent = &holder;
  RecordingObject cover;
  Place(cover, 0, 0, 100, 100, OBJ_FLAG_ENABLED);  // invisible for now
  cover.parent = &holder;
  ObjectList_Append(&holder.children, &pressed);
  ObjectList_Append(&holder.children, &cover);  // above the pressed part
  const Point at{20, 20};

  struct Case {
    const char* name;
    uint16_t mask;
    Point pointer;
    bool cancels;
  };
  // Cancelling needs the 0x40 bit in the mask and the last pointer position inside the cover that
  // turns visible: (20,20) lies within 0..99, while (150,150) does not.
  const Case cases[] = {
      {"mask without 0x40", 0x3f, at, false},
      {"pointer outside the cover", 0x40, Point{150, 150}, false},
      {"cancels", 0x40, at, true},
  };
  for (const Case& c : cases) {
    // The mask, pointer, pressed part, slid-in part and holder's pressed child are all reset so
    // each row starts from the same press.
    app_->pressCancelMask = 0;
    app_->SetPressCancelMask(c.mask, 1);
    app_->SetLastPointerPos(&c.pointer);
    app_->SetPressedPart(&pressed);
    app_->SetSlidInPart(&pressed);
    holder.pressedChild = &pressed;
    pressed.calls.clear();
    // The visible bit is cleared directly so that SetVisible(1) below is a real change from 0 to
    // 1.
    cover.flags &= ~OBJ_FLAG_VISIBLE;
    cover.SetVisible(1);
    EXPECT_EQ(app_->GetPressedPart() == nullptr, c.cancels) << c.name;
    EXPECT_EQ(holder.pressedChild == nullptr, c.cancels) << c.name;
    // A cancelled press delivers a pointer-up to the part at (-32768,-32768) and clears both the
    // application's pressed part and the holder's pressedChild.
    EXPECT_EQ(pressed.Joined(),
              c.cancels ? "PrePointerUp 0 | PointerUp 0 -32768,-32768" : "")
        << c.name;
    app_->SetSlidInPart(nullptr);
  }

  // Disabling the pressed part cancels its press.
  app_->pressCancelMask = 0;
  // With only the disabled-part bit in the mask, disabling the pressed part cancels the press in
  // the same way.
  app_->SetPressCancelMask(PRESS_CANCEL_PART_DISABLED, 1);
  app_->SetPressedPart(&pressed);
  pressed.calls.clear();
  pressed.SetEnabled(0);
  EXPECT_EQ(app_->GetPressedPart(), nullptr);
  EXPECT_EQ(pressed.Joined(), "PrePointerUp 0 | PointerUp 0 -32768,-32768");
}

// ---- save-under ---------------------------------------------------------------------------

class SaveUnderTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The tests read rows of 12 pixel bytes (two per pixel across 6 pixels, 4 rows) and rows of 6
    // mark bytes.
    testsupport::InitOffscreen(surface_, 6, 4, 16, pixels_, &marks_);
    // Each pixel byte holds its own index and each mark holds 100 plus its index, so a copied byte
    // shows where it came from.
    for (size_t i = 0; i < pixels_.size(); ++i) {
      pixels_[i] = uint8_t(i);
    }
    for (size_t i = 0; i < marks_.size(); ++i) {
      marks_[i] = uint8_t(100 + i);
    }
  }
  // Only the copy size is set; every other field keeps its default.
  static CopyAreaSource Area(int w, int h) {
    CopyAreaSource a;
    a.copyWidth = int16_t(w);
    a.copyHeight = int16_t(h);
    return a;
  }
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> marks_;
  Surface surface_;
};

TEST_F(SaveUnderTest, SavesAndRestoresTheTopLeftCorner) {
  GuiObject o;
  const uint32_t before = PoolFree(8);
  auto* saved = static_cast<uint8_t*>(o.SaveUnder(&surface_, Area(2, 3)));
  ASSERT_NE(saved, nullptr);
  ASSERT_NE(o.savedMarks, nullptr);
  // A 2x3 block from the top-left corner is 4 bytes from each of rows 0, 1 and 2, starting at
  // offsets 0, 12 and 24.
  const uint8_t expectPixels[] = {0, 1, 2, 3, 12, 13, 14, 15, 24, 25, 26, 27};
  EXPECT_EQ(std::memcmp(saved, expectPixels, sizeof(expectPixels)), 0);
  // Marks use a 6-byte row, so their rows start at 100, 106 and 112.
  const uint8_t expectMarks[] = {100, 101, 106, 107, 112, 113};
  EXPECT_EQ(std::memcmp(o.savedMarks, expectMarks, sizeof(expectMarks)), 0);

  const std::vector<uint8_t> original = pixels_;
  const std::vector<uint8_t> originalMarks = marks_;
  std::fill(pixels_.begin(), pixels_.end(), 0xEE);
  std::fill(marks_.begin(), marks_.end(), 0xEE);
  // RestoreUnder returns the saved pixel block and writes back only rows 0 to 2 and bytes 0 to 3;
  // the rest keeps 0xEE.
  EXPECT_EQ(o.RestoreUnder(&surface_, Area(2, 3)), saved);
  for (size_t r = 0; r < 4; ++r) {
    for (size_t b = 0; b < 12; ++b) {
      const bool inside = r < 3 && b < 4;
      EXPECT_EQ(pixels_[r * 12 + b], inside ? original[r * 12 + b] : 0xEE) << r << "," << b;
    }
  }
  // Mark 7 is row 1, column 1, inside the block; mark 8 is column 2, outside it.
  EXPECT_EQ(marks_[7], originalMarks[7]);
  EXPECT_EQ(marks_[8], 0xEE);

  // Saving again without FreeUnder does not lose the first blocks.
  EXPECT_NE(o.SaveUnder(&surface_, Area(1, 1)), nullptr);
  o.FreeUnder();
  EXPECT_EQ(o.savedPixels, nullptr);
  EXPECT_EQ(o.savedMarks, nullptr);
  // FreeUnder releases the blocks from both saves, so pool 8 is back to its starting count and a
  // later restore finds nothing.
  EXPECT_EQ(PoolFree(8), before);
  EXPECT_EQ(o.RestoreUnder(&surface_, Area(2, 3)), nullptr);
}

TEST_F(SaveUnderTest, ABlockLargerThanTheSurfaceStaysInside) {
  GuiObject o;
  // A 10x8 request is clipped to the 6x4 surface, but the buffer keeps the requested 20-byte row:
  // bytes 0 to 11 hold row 0, bytes 12 to 19 stay 0, and row 1 starts at 20.
  auto* saved = static_cast<uint8_t*>(o.SaveUnder(&surface_, Area(10, 8)));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved[0], 0);
  EXPECT_EQ(saved[11], 11);
  EXPECT_EQ(saved[12], 0);  // past the surface's width
  EXPECT_EQ(saved[20], 12);  // row 1
  // A restore with a larger area than was saved reads only the saved block.
  EXPECT_EQ(o.RestoreUnder(&surface_, Area(30, 30)), saved);
  // Pixel byte 13 is unchanged after the oversized restore.
  EXPECT_EQ(pixels_[13], 13);
  o.FreeUnder();
  // A zero or negative width, or a null surface, saves nothing and returns null.
  EXPECT_EQ(o.SaveUnder(&surface_, Area(0, 5)), nullptr);
  EXPECT_EQ(o.SaveUnder(&surface_, Area(-2, 5)), nullptr);
  EXPECT_EQ(o.SaveUnder(nullptr, Area(2, 2)), nullptr);
}

TEST_F(SaveUnderTest, FailedAllocationsLeaveNothingBehind) {
  ShrinkPool(8, 64);  // room for the pixels of a small block, not also its marks
  GuiObject o;
  const uint32_t before = PoolFree(8);
  // 3x3 needs 18 pixel bytes and 9 mark bytes; the marks allocation fails, so the pixel block
  // already taken is returned and nothing is kept.
  EXPECT_EQ(o.SaveUnder(&surface_, Area(3, 3)), nullptr);  // 18 + 9 bytes: two blocks
  EXPECT_EQ(o.savedPixels, nullptr);
  EXPECT_EQ(o.savedMarks, nullptr);
  EXPECT_EQ(PoolFree(8), before);
  // 6x4 needs 48 pixel bytes, which the shrunken pool cannot supply at all.
  EXPECT_EQ(o.SaveUnder(&surface_, Area(6, 4)), nullptr);  // 48 bytes: the pixels fail
  EXPECT_EQ(PoolFree(8), before);
}

}  // namespace
