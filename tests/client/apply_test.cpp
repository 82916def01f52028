// Applying the host's object states: locale, screen and pop-up windows follow the packet
// base, each element reaches its object by its id path, and what cannot be placed is
// skipped while the rest of the packet applies.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/objects/gui_system.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/button_part.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/zupobj_apply.h"
#include "tests/client/client_fixture.h"

namespace {

using clienttest::At;
using clienttest::Base;
using clienttest::Element;
using clienttest::FreeRecord;
using clienttest::Node;
using clienttest::NodeSpec;
using clienttest::ObjectPacket;
using clienttest::RecordOf;

constexpr uint16_t kButton = TYPE_BUTTON_PART;

// Pages 1 and 2: screens (page 1 with button 5, a page-holding container 10 of pages 11
// and 12, panel holder 20 showing panel 6). Pages 3, 4, 7: pop-ups (frames 53, 54, 57).
// Pages 5 and 6: panels.
std::vector<NodeSpec> Pages() {
  // Screen 1: button 5, container 10 holding pages 11 and 12 with buttons 13 and 14, and panel
  // holder 20.
  NodeSpec screen1 = At(
      Node(0x6000, 1,
           {At(Node(kButton, 5), 10, 10, 40, 20),
            At(Node(0x6003, 10,
                    {Node(0x6004, 11, {Node(kButton, 13)}), Node(0x6005, 12, {Node(kButton, 14)})}),
               100, 0, 200, 200),
            At(Node(TYPE_PANEL_HOLDER, 20), 400, 0, 200, 200)}),
      0, 0, 800, 480);
  // children[2] is panel holder 20, and panel 6 is the panel it shows first.
  screen1.children[2].panel = 6;
  NodeSpec screen2 = At(Node(0x6001, 2, {Node(kButton, 5)}), 0, 0, 800, 480);
  auto popup = [](uint16_t id, int16_t at) {
    NodeSpec p = At(Node(0x6000, id, {Node(kButton, 1)}), at, at, 100, 100);
    // A pop-up's frame id is 50 plus its page id: pop-up 3 gets frame 53 and pop-up 7 gets frame
    // 57.
    p.frameId = static_cast<uint16_t>(50 + id);
    return p;
  };
  NodeSpec panel5 = Node(0x6000, 5, {Node(kButton, 40)});
  // The panel kind keeps pages 5 and 6 out of the screens and pop-ups.
  panel5.kind = CLIENT_PANEL_PAGE_KIND;
  NodeSpec panel6 = Node(0x6000, 6, {Node(kButton, 41)});
  panel6.kind = CLIENT_PANEL_PAGE_KIND;
  return {screen1, screen2, popup(3, 100), popup(4, 150), panel5, panel6, popup(7, 200)};
}

// Counts the invalidations of the whole application.
class CountingApp : public ClientApplication {
 public:
  void Invalidate(const Rect* rect, uint16_t mode) override {
    // Only invalidations of the whole application are counted (null rect), and each call still
    // reaches the base class.
    if (rect == nullptr) ++wholeInvalidations;
    ClientApplication::Invalidate(rect, mode);
  }
  int wholeInvalidations = 0;
};

// Two locales over the compiled tables' nothing: only the locale switch reads it.
class TwoLocales : public ProjectTables {
 public:
  // Only the locale count is overridden; everything else comes from the base tables.
  uint8_t LocaleCount() const override { return 2; }
};

class ObjectStates : public clienttest::ClientSession {
 protected:
  void InstallPages() override { clienttest::InstallTree(Pages()); }
  ClientApplication* Construct() override { return ApplicationConstruct<CountingApp>(); }
  // Clears the three hooks that tests install, so a later test does not start with a stale setter,
  // pending set or mutex source.
  void TearDown() override {
    ZUpObjSetGuiResourceMutexSource(nullptr);
    ZUpObjSetDynamicImageSetter(nullptr);
    ZUpObjSetPendingDynamicImages(nullptr);
    ClientSession::TearDown();
  }

  int Whole() const { return static_cast<CountingApp*>(app_)->wholeInvalidations; }
  void ResetWhole() { static_cast<CountingApp*>(app_)->wholeInvalidations = 0; }

  // The first pair of every element path: the application itself.
  ZCommPathPair System() const { return {TYPE_GUI_SYSTEM, app_->GetId()}; }
  ContainerBase* Screen1() {
    EXPECT_EQ(app_->OpenScreen(1), 1);
    return dynamic_cast<ContainerBase*>(Screen());
  }
};

TEST_F(ObjectStates, ACountZeroPacketStillSwitchesLocaleScreenAndPopups) {
  ResetWhole();
  TwoLocales tables;
  // The locale switch checks the locale count, so the two-locale tables are installed only around
  // the apply, and the compiled ones and locale 0 are restored after it.
  PortSetProjectTables(&tables);
  // The base asks for locale 1, screen 2 and pop-ups 3 and 7, and the packet has no elements.
  const int32_t r = ApplyPacket(ObjectPacket(Base(1, 2, {3, 7}), {}), 0);
  PortSetProjectTables(&ProjectCompiledTables());
  EXPECT_EQ(r, 0);
  EXPECT_EQ(PortGetLocale(), 1);
  PortSetLocale(0);
  ASSERT_NE(Screen(), nullptr);
  EXPECT_EQ(Screen()->GetId(), 2);
  EXPECT_EQ(OpenPopups(), (std::vector<uint16_t>{3, 7}));
  EXPECT_EQ(Whole(), 2) << "the locale, then once for screen and pop-ups";

  ResetWhole();
  // Screen 2 is already shown, so only the pop-up list changes, and that costs one invalidation.
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 2, {7}), {}), 0), 0);
  EXPECT_EQ(OpenPopups(), (std::vector<uint16_t>{7})) << "3 is not in the list: closed";
  EXPECT_EQ(Whole(), 1);
}

TEST_F(ObjectStates, OpenPopupsInAnotherOrderAreOnlyReordered) {
  Screen1();
  app_->OpenPopup(4);
  app_->OpenPopup(7);
  ASSERT_EQ(OpenPopups(), (std::vector<uint16_t>{4, 7}));
  ResetWhole();
  // The same two pop-ups in the other order: the stack is reordered without opening or closing
  // anything.
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1, {7, 4}), {}), 0), 0);
  EXPECT_EQ(OpenPopups(), (std::vector<uint16_t>{7, 4})) << "the received order, front last";
  EXPECT_EQ(Whole(), 0) << "nothing opened or closed";
}

TEST_F(ObjectStates, ElementsThatCannotBePlacedAreSkippedAndTheRestApplies) {
  ContainerBase* screen = Screen1();
  ASSERT_NE(screen, nullptr);
  GuiObject* button = screen->FindChildById(5);
  ASSERT_NE(button, nullptr);
  const ZCommPathPair sys = System();
  const ZCommPathPair page{0x6000, 1};

  GuiObject* otherId = RecordOf(button);
  // Four elements that cannot be placed come before one that can: a last pair with the wrong id
  // 99, a path that starts at a z-order container instead of the system, an unknown type 0xE010
  // without a record, and flag 1 on a button.
  Element lastPairDiffers(otherId, {sys, page, {kButton, 99}});
  GuiObject* fromStack = RecordOf(button);
  Element firstPairStack(fromStack, {{TYPE_ZORDER_CONTAINER, 1}, page, {kButton, 5}});
  Element noRecord(nullptr, {sys, page, {0xE010, 9}});
  noRecord.element.type = 0xE010;
  GuiObject* flagged = RecordOf(button);
  Element flagOnAButton(flagged, {sys, page, {kButton, 5}}, 1);
  GuiObject* moved = RecordOf(button);
  const Rect to{123, 45, 163, 65};
  // Only this record's rect differs, so the button's new position shows that the fifth element
  // applied after the four skipped ones.
  moved->SetRect(&to);
  Element placed(moved, {sys, page, {kButton, 5}});
  const std::vector<uint8_t> packet =
      ObjectPacket(Base(0, 1), {&lastPairDiffers.element, &firstPairStack.element,
                                &noRecord.element, &flagOnAButton.element, &placed.element});
  EXPECT_EQ(ApplyPacket(packet, 5), 0);
  EXPECT_EQ(button->GetX(), 123);
  EXPECT_EQ(button->GetY(), 45);
  // The records stay the test's to free after the apply.
  for (GuiObject* r : {otherId, fromStack, flagged, moved}) FreeRecord(r);
}

TEST_F(ObjectStates, AnObjectTheClientDoesNotHaveIsIgnored) {
  ContainerBase* screen = Screen1();
  GuiObject* record = RecordOf(screen->FindChildById(5));
  // Id 77 is not on screen 1, so no object matches the element's path.
  record->id = 77;
  Element missing(record, {System(), {0x6000, 1}, {kButton, 77}});
  GuiObject* popupButton = RecordOf(screen->FindChildById(5));
  popupButton->id = 1;
  // This path goes through frame 53 of pop-up 3, which is not open.
  Element notOpen(popupButton, {System(),
                                {TYPE_ZORDER_CONTAINER, app_->GetPopupStack()->GetId()},
                                {TYPE_WINDOW_FRAME, 53},
                                {0x6000, 3},
                                {kButton, 1}});
  // Neither element can be placed, yet the packet still succeeds.
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {&missing.element, &notOpen.element}), 2), 0);
  FreeRecord(record);
  FreeRecord(popupButton);
}

TEST_F(ObjectStates, APopupsObjectIsReachedThroughItsFrameAndContent) {
  Screen1();
  app_->OpenPopup(3);
  auto* frame = dynamic_cast<WindowFrame*>(app_->GetPopupStack()->FindChildById(53));
  ASSERT_NE(frame, nullptr);
  GuiObject* button = frame->GetContent()->FindChildById(1);
  ASSERT_NE(button, nullptr);
  GuiObject* record = RecordOf(button);
  record->x = 33;
  // The path runs system, pop-up stack, frame 53, content page 3, button 1.
  Element inPopup(record, {System(),
                           {TYPE_ZORDER_CONTAINER, app_->GetPopupStack()->GetId()},
                           {TYPE_WINDOW_FRAME, 53},
                           {0x6000, 3},
                           {kButton, 1}});
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1, {3}), {&inPopup.element}), 1), 0);
  EXPECT_EQ(button->GetX(), 33);
  FreeRecord(record);
}

TEST_F(ObjectStates, APanelHolderShowsTheRecordsPanelThenTakesTheRecord) {
  ContainerBase* screen = Screen1();
  auto* holder = dynamic_cast<PanelHolder*>(screen->FindChildById(20));
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->GetCurrentPanel()->GetId(), 6);
  auto* record = dynamic_cast<ScrollContainer*>(RecordOf(holder));
  ASSERT_NE(record, nullptr);
  // The holder's copy records shown panel 6 in pageIndex. Setting it to 5 makes the apply switch
  // to panel 5 before taking the rest of the record.
  EXPECT_EQ(record->pageIndex, 6) << "the copy carries the shown panel";
  record->pageIndex = 5;
  record->x = 444;
  Element element(record, {System(), {0x6000, 1}, {TYPE_PANEL_HOLDER, 20}});
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {&element.element}), 1), 0);
  ASSERT_NE(holder->GetCurrentPanel(), nullptr);
  EXPECT_EQ(holder->GetCurrentPanel()->GetId(), 5);
  // Button 40 shows that panel 5 was built with its children.
  EXPECT_NE(holder->GetCurrentPanel()->FindChildById(40), nullptr);
  EXPECT_EQ(holder->GetX(), 444);
  FreeRecord(record);
}

TEST_F(ObjectStates, FlagOneSelectsTheRecordsPageThenAssigns) {
  ContainerBase* screen = Screen1();
  auto* paged = dynamic_cast<ScrollContainer*>(screen->FindChildById(10));
  ASSERT_NE(paged, nullptr);
  auto* record = dynamic_cast<ScrollContainer*>(RecordOf(paged, 1));
  ASSERT_NE(record, nullptr);
  // Flag 1 with pageIndex 1 selects the container's second page, 12, and then x is assigned.
  record->pageIndex = 1;
  record->x = 150;
  Element element(record, {System(), {0x6000, 1}, {0x6003, 10}}, 1);
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {&element.element}), 1), 0);
  EXPECT_EQ(paged->pageIndex, 1);
  ASSERT_NE(paged->shownPage, nullptr);
  EXPECT_EQ(paged->shownPage->GetId(), 12);
  EXPECT_EQ(paged->GetX(), 150);
  FreeRecord(record, 1);
}

TEST_F(ObjectStates, FlagOneOnAContainerWithoutPagesTakesTheContainerFieldsAlone) {
  ContainerBase* screen = Screen1();
  auto* paged = dynamic_cast<ContainerBase*>(screen->FindChildById(10));
  ContainerBase* page = dynamic_cast<ContainerBase*>(paged->FindChildById(11));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(dynamic_cast<ScrollContainer*>(page), nullptr);
  // Page 11 is a plain container, so its record is made with flag 1 to carry a page index it
  // cannot use.
  GuiObject* record = ZUpObjNewRecord(0x6004, 1);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(page->CopyTo(*record), 1u);
  record->x = 7;
  static_cast<ScrollContainer*>(record)->pageIndex = 3;
  Element element(record, {System(), {0x6000, 1}, {0x6003, 10}, {0x6004, 11}}, 1);
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {&element.element}), 1), 0);
  EXPECT_EQ(page->GetX(), 7);
  // Only the container fields apply: x changes, and its one button is neither removed nor rebuilt.
  EXPECT_EQ(ObjectList_Count(page->GetChildList()), 1) << "its children stay";
  FreeRecord(record, 1);
}

// The host's run flags reach the client's application, but its quit request is the
// host's own: it neither ends the client nor clears the client's own request.
TEST_F(ObjectStates, TheHostsRunFlagsApplyWithoutItsQuitRequest) {
  Screen1();
  const struct {
    const char* name;
    uint32_t clientFlags;
    uint32_t hostFlags;
    uint32_t expected;
  } rows[] = {{"the host quits", 0x0, 0x1 | 0x20000, 0x20000},
              {"the client quits", 0x1 | 0x40000, 0x20000, 0x1 | 0x20000},
              {"both quit", 0x1, 0x1, 0x1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app_->runFlags = row.clientFlags;
    GuiObject* record = RecordOf(app_);
    ASSERT_NE(record, nullptr);
    auto* system = dynamic_cast<GuiSystem*>(record);
    ASSERT_NE(system, nullptr);
    system->runFlags = row.hostFlags;
    Element element(record, {System()});
    EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {&element.element}), 1), 0);
    EXPECT_EQ(app_->runFlags, row.expected);
    FreeRecord(record);
  }
  // The run flags are cleared so the client's quit bit does not outlast the test.
  app_->runFlags = 0;
}

TEST_F(ObjectStates, DamageFailsThePacket) {
  Screen1();
  std::vector<uint8_t> packet = ObjectPacket(Base(0, 1), {});
  packet.push_back(0);
  // Trailing zero bytes are accepted, and a trailing non-zero byte fails the packet.
  EXPECT_EQ(ApplyPacket(packet, 0), 0) << "a zero tail of any length";
  packet.push_back(1);
  EXPECT_EQ(ApplyPacket(packet, 0), ZCOMM_ERR_FAILURE) << "a non-zero tail";
  // A count of 1 with no element in the data fails, and so does a base cut to 10 bytes.
  EXPECT_EQ(ApplyPacket(ObjectPacket(Base(0, 1), {}), 1), ZCOMM_ERR_FAILURE)
      << "an element past the data";
  std::vector<uint8_t> shortBase(10, 0);
  EXPECT_EQ(ApplyPacket(shortBase, 0), ZCOMM_ERR_FAILURE);
}

TEST_F(ObjectStates, DamagedPacketsStayInsideTheirBytesAndReleaseEveryRecord) {
  ContainerBase* screen = Screen1();
  app_->OpenPopup(3);
  GuiObject* button = RecordOf(screen->FindChildById(5));
  GuiObject* holder = RecordOf(screen->FindChildById(20));
  GuiObject* paged = RecordOf(screen->FindChildById(10), 1);
  const ZCommPathPair sys = System();
  Element e1(button, {sys, {0x6000, 1}, {kButton, 5}});
  Element e2(holder, {sys, {0x6000, 1}, {TYPE_PANEL_HOLDER, 20}});
  Element e3(paged, {sys, {0x6000, 1}, {0x6003, 10}}, 1);
  const std::vector<uint8_t> packet =
      ObjectPacket(Base(0, 1, {3}), {&e1.element, &e2.element, &e3.element});
  // The records are freed before the baseline is taken, so any record a damaged apply leaves
  // behind lowers totalFree.
  FreeRecord(button);
  FreeRecord(holder);
  FreeRecord(paged, 1);
  PoolStats before;
  ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before));
  // Every byte is flipped once and every prefix is tried. Neither may change the pool's free
  // total, and a flipped packet never answers above 0.
  for (size_t i = 0; i < packet.size(); ++i) {
    std::vector<uint8_t> flipped = packet;
    flipped[i] ^= 0xFF;
    const int32_t r = ApplyPacket(flipped, 3);
    const std::vector<uint8_t> cut(packet.begin(), packet.begin() + static_cast<long>(i));
    const int32_t rc = ApplyPacket(cut, 3);
    PoolStats after;
    ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after)) << i;
    ASSERT_EQ(after.totalFree, before.totalFree) << "byte " << i;
    ASSERT_LE(r, 0);
    // The zero tail ((count - 1) x 27 bytes) may be cut; the elements may not.
    if (i < packet.size() - 2 * ZCOMM_PACKET_BASE_SIZE) {
      ASSERT_LT(rc, 0) << "cut at " << i;
    } else {
      ASSERT_EQ(rc, 0) << "cut at " << i;
    }
  }
}

// ---- the set function ------------------------------------------------------------

ZCommRecvPacket Packet(uint16_t kind, uint32_t order, uint32_t total, uint16_t count,
                       std::vector<uint8_t> data) {
  // A received packet of the given kind, place in the send order, total, element count and bytes.
  ZCommRecvPacket p;
  p.header.kind = kind;
  p.header.sendOrder = order;
  p.header.total = total;
  p.header.count = count;
  p.data = std::move(data);
  return p;
}

// How often CountingSetter ran and what it answers.
struct SetterCalls {
  int calls = 0;
  int32_t answer = 0;
};
SetterCalls g_setter;

int32_t CountingSetter(ZCommRecvGuiData* entry) {
  ++g_setter.calls;
  EXPECT_EQ(entry->kind, ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE);
  return g_setter.answer;
}

TEST_F(ObjectStates, TheSetFunctionAppliesEveryPacketInOrder) {
  // A null entry fails with an argument error before anything is applied.
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(nullptr), ZCOMM_ERR_ARGUMENT);
  Screen1();
  GuiObject* button = dynamic_cast<ContainerBase*>(Screen())->FindChildById(5);
  GuiObject* record = RecordOf(button);
  record->x = 71;
  Element element(record, {System(), {0x6000, 1}, {kButton, 5}});

  ZCommRecvGuiData entry;
  entry.kind = ZCOMM_DATA_GUI_OBJECT_UPDATE;
  entry.total = 2;
  entry.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
  entry.packets.push_back(
      Packet(ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 2, 0, ObjectPacket(Base(0, 2), {})));
  // Total 2 with one packet received fails as a whole, and the screen stays 1.
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&entry), ZCOMM_ERR_FAILURE) << "a packet missing";
  EXPECT_EQ(Screen()->GetId(), 1) << "nothing applied";

  entry.packets.push_back(
      Packet(ZCOMM_DATA_GUI_OBJECT_UPDATE, 2, 2, 1, ObjectPacket(Base(0, 1), {&element.element})));
  // The first packet opens screen 2 and the second opens screen 1 again and moves its button.
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&entry), 0);
  EXPECT_EQ(Screen()->GetId(), 1) << "screen 2, then 1 again";
  // The button is looked up again on the screen that the second packet opened.
  button = dynamic_cast<ContainerBase*>(Screen())->FindChildById(5);
  EXPECT_EQ(button->GetX(), 71) << "on the screen the second packet opened";

  // A packet with empty data fails the whole entry.
  entry.packets[0].data.clear();
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&entry), ZCOMM_ERR_FAILURE) << "a packet without data";
  FreeRecord(record);
}

TEST_F(ObjectStates, AWaitingDynamicImageSetIsAppliedFirstOnceAndCleared) {
  g_setter = {};
  ZUpObjSetDynamicImageSetter(&CountingSetter);
  ZCommRecvGuiData images;
  images.kind = ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE;
  images.total = 1;
  images.recvFlag = ZCOMM_RECV_FLAG_RECEIVING;
  // A pending image set that is still being received must not be applied.
  images.packets.push_back(Packet(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, 1, {0, 1}));
  ZUpObjSetPendingDynamicImages(&images);

  ZCommRecvGuiData objects;
  objects.kind = ZCOMM_DATA_GUI_OBJECT_UPDATE;
  objects.total = 1;
  objects.packets.push_back(
      Packet(ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 1, 0, ObjectPacket(Base(0, 1), {})));

  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&objects), 0);
  EXPECT_EQ(g_setter.calls, 0) << "not complete: it waits";
  EXPECT_EQ(images.packets.size(), 1u);

  images.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
  g_setter.answer = ZCOMM_ERR_FAILURE;
  // A complete set whose setter fails fails the object update and stays pending.
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&objects), ZCOMM_ERR_FAILURE);
  EXPECT_EQ(g_setter.calls, 1);
  EXPECT_EQ(images.recvFlag, ZCOMM_RECV_FLAG_COMPLETE) << "a refused set is not cleared";

  g_setter.answer = 0;
  // Screen 2 is opened first so that the screen the object packet selects shows that the objects
  // applied after the images.
  app_->OpenScreen(2);
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&objects), 0);
  EXPECT_EQ(g_setter.calls, 2);
  EXPECT_EQ(images.recvFlag, ZCOMM_RECV_FLAG_NONE);
  EXPECT_TRUE(images.packets.empty());
  EXPECT_EQ(Screen()->GetId(), 1) << "the objects after the images";
  // A fourth call finds nothing pending, so the setter is not called again.
  EXPECT_EQ(ZUpObjSetUpdateGuiObjectStruct(&objects), 0);
  EXPECT_EQ(g_setter.calls, 2) << "applied once";
}

KorMutex* g_gui = nullptr;
// The mutex source handed to the apply code, returning the test's mutex.
KorMutex* GuiMutex() { return g_gui; }
bool g_heldInReader = false;

// The entry's own reader: notes whether the GUI mutex is held around it (an unlock
// succeeds only on a locked mutex; it is taken again at once).
int32_t EntryReader(ZCommRecvGuiData*) {
  g_heldInReader = KorMutexUnlock(g_gui);
  if (g_heldInReader) KorMutexLock(g_gui);
  return 0;
}

TEST_F(ObjectStates, TheWaitingSetGoesToTheEntrysReaderUnderTheGuiMutex) {
  g_gui = KorMutexCreate();
  ASSERT_NE(g_gui, nullptr);
  ZUpObjSetGuiResourceMutexSource(&GuiMutex);
  ZCommRecvGuiData images;
  images.kind = ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE;
  images.total = 1;
  images.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
  images.setFunc = &EntryReader;
  images.packets.push_back(Packet(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1, 1, {0, 1}));
  ZUpObjSetPendingDynamicImages(&images);
  g_heldInReader = false;
  // A new set arriving while this one waits: the receive thread applies it first.
  EXPECT_EQ(ZUpObjApplyPendingDynamicImages(), 0);
  EXPECT_TRUE(g_heldInReader);
  EXPECT_EQ(images.recvFlag, ZCOMM_RECV_FLAG_NONE);
  EXPECT_EQ(images.setFunc, &EntryReader) << "the set function stays";
  EXPECT_FALSE(KorMutexUnlock(g_gui)) << "released again";
  ZUpObjSetGuiResourceMutexSource(nullptr);
  KorMutexDestroy(g_gui);
  g_gui = nullptr;
}

}  // namespace
