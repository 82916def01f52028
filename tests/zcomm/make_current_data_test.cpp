// The current-GUI making and the change cycles on the demo project: what they queue,
// for whom, in which packets, and what they queue when something fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/value_list.h"
#include "engine/parts/image_text_part.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_services.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_display_hook.h"
#include "host/shell_main_loop.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zmakedata_internal.h"
#include "remote/server/zthread_send.h"
#include "remote/server/zupobj_walk.h"
#include "tests/support/project_session.h"
#include "tests/support/support.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;
using zcommtest::Hex;
using zcommtest::ToHex;

// ---- the cutting rule, on sizes alone ---------------------------------------------

TEST(PacketCutter, JoinsBelowTheLimitsNeverClosesAnEmptyPacketAndRefusesTooLarge) {
  struct Row {
    const char* name;
    uint32_t bound;  // the data bound; UINT32_MAX: the 250000 rule alone
    std::vector<uint64_t> sizes;
    bool accepted;
    std::vector<std::pair<uint32_t, uint16_t>> cuts;  // first, count
  };
  constexpr uint32_t kNone = UINT32_MAX;
  constexpr uint32_t kUpdate = ZCOMM_UPDATE_PACKET_DATA_MAX;
  const Row rows[] = {
      {"none: one empty packet", kNone, {}, true, {{0, 0}}},
      {"249980 alone fills a packet", kNone, {249980}, true, {{0, 1}}},
      {"249981 fits no packet", kNone, {249981}, false, {}},
      {"20 + 100 + 249879 = 249999 joins", kNone, {100, 249879}, true, {{0, 2}}},
      {"20 + 100 + 249880 = 250000 opens the next", kNone, {100, 249880}, true, {{0, 1}, {1, 1}}},
      {"a large one after small ones", kNone, {10, 10, 249980, 5}, true, {{0, 2}, {2, 1}, {3, 1}}},
      {"100 + 65432 fill the update bound", kUpdate, {100, 65432}, true, {{0, 2}}},
      {"100 + 65433 opens the next", kUpdate, {100, 65433}, true, {{0, 1}, {1, 1}}},
      {"one over the bound travels alone",
       kUpdate,
       {10, 70000, 10},
       true,
       {{0, 1}, {1, 1}, {2, 1}}},
      {"the 250000 rule still refuses", kUpdate, {249981}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZMakeDataCutter cutter(0, row.bound);
    bool accepted = true;
    for (size_t i = 0; i < row.sizes.size(); ++i) {
      accepted = accepted && cutter.Add(static_cast<uint32_t>(i), row.sizes[i]);
    }
    EXPECT_EQ(accepted, row.accepted);
    if (!accepted) continue;
    std::vector<std::pair<uint32_t, uint16_t>> got;
    for (const ZMakeDataCut& cut : cutter.Finish()) got.emplace_back(cut.first, cut.count);
    EXPECT_EQ(got, row.cuts);
  }
}

// ---- the demo project --------------------------------------------------------

// One request taken out of the send queue.
struct Sent {
  uint32_t command = 0;
  uint16_t target = 0;
  std::string name;
  ZCommCommonHeaderT header;
  Bytes data;
};

// A packet element as read back: type, path length, the object's id.
struct Element {
  uint16_t type;
  uint8_t pathLength;
  uint16_t id;
  bool operator==(const Element& o) const {
    return type == o.type && pathLength == o.pathLength && id == o.id;
  }
};

int32_t Collect(const ZCommObjectElement& element, int32_t result, void* context) {
  EXPECT_EQ(result, 0) << "element of type " << element.type << " cannot be placed";
  static_cast<std::vector<Element>*>(context)->push_back(
      {element.type, element.pathLength, element.path[element.pathLength - 1].id});
  return 0;
}

class CurrentData : public testsupport::ProjectSession {
 protected:
  void SetUp() override {
    ProjectSession::SetUp();
    ASSERT_EQ(ZThreadQueueInitialize(), 0);
    const SystemConfigRecord start = ShellStartRecord();
    ZMakeDataSetProject(ProjectMakeDataProject());
    ASSERT_EQ(ZMakeDataInitialize(&start), 0);
    ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &pool8_));
  }
  void TearDown() override {
    PortServiceSetHostBinding(SVC_DRAW_BEGIN, nullptr);
    ZConnClntUnregisterCaptureClient();
    DynamicImageSetChanged(0, 0);
    for (uint16_t n = 1; n <= DynamicImageCount(); ++n) DynamicImageRemove(n);
    DynamicImageSetChanged(0, 0);
    ZThreadQueueFinalize();
    EXPECT_EQ(ZMakeDataFinalize(), 0);
    // Every record a making took went back to pool 8.
    PoolStats after;
    EXPECT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after));
    EXPECT_EQ(after.totalFree, pool8_.totalFree);
    ProjectSession::TearDown();
  }

  // Runs the change cycle at every drawing pass, as guihost does.
  static void BindHook() {
    PortServiceSetHostBinding(SVC_DRAW_BEGIN,
                              reinterpret_cast<PortServiceFn>(&ShellOnDisplayUpdated));
  }

  static std::vector<Sent> TakeQueued() {
    std::vector<Sent> out;
    ZThreadSendData* request = nullptr;
    while (ZThreadTakeSendData(&request) == 1) {
      Sent s;
      s.command = request->command;
      s.target = request->target;
      s.name = request->name;
      if (request->command == ZTHREAD_SEND_GUI_DATA && request->pData != nullptr) {
        const auto* block = static_cast<const ZCommBinaryBlock*>(request->pData);
        uint32_t reserved = 0;
        EXPECT_EQ(ZCommReadPacketHeader(block->header, block->headerLength, &s.header, &reserved),
                  0);
        s.data.assign(block->data, block->data + block->dataLength);
      }
      ZThreadFreeSendData(request);
      out.push_back(std::move(s));
    }
    return out;
  }

  static std::vector<Sent> OfKind(const std::vector<Sent>& sent, uint16_t kind) {
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.command == ZTHREAD_SEND_GUI_DATA && s.header.kind == kind) out.push_back(s);
    }
    return out;
  }

  // The objects of one making's packets, read back as a client reads them.
  static std::vector<Element> Objects(const std::vector<Sent>& packets,
                                      ZCommPacketBase* base = nullptr) {
    std::vector<ZCommObjectPacketView> views;
    for (const Sent& p : packets) {
      ZCommObjectPacketView v;
      v.header = p.header;
      v.data = p.data.data();
      v.size = static_cast<uint32_t>(p.data.size());
      views.push_back(v);
    }
    std::vector<Element> got;
    EXPECT_EQ(ZCommReadObjectPackets(views.data(), static_cast<uint32_t>(views.size()), Collect,
                                     &got, base),
              0);
    return got;
  }

  // What the walk of every object finds now, as elements.
  std::vector<Element> Walk() const {
    KorList* list = KorListCreate();
    EXPECT_EQ(ZUpObjCollectGuiObjects(list, app_, ZUPOBJ_WALK_ALL), 0);
    std::vector<Element> got;
    for (int32_t i = 0; i < KorListCount(list); ++i) {
      const auto* item = static_cast<const ZUpObjRecordItem*>(KorListGet(list, i));
      got.push_back({item->record->type, item->pathLength, item->record->GetId()});
    }
    ZUpObjDeleteRecordList(list);
    KorListDestroy(list);
    return got;
  }

  // GUI data for a client that takes nothing: one packet, 'bytes' with its header.
  static void QueueUntaken(uint64_t bytes) {
    ZThreadSendData request;
    request.command = ZTHREAD_SEND_GUI_DATA;
    request.pData =
        ZMakeDataAllocBinaryBlock(static_cast<uint32_t>(bytes - ZCOMM_HEADER_SIZE), 0, nullptr);
    ASSERT_NE(request.pData, nullptr);
    request.freeFunction = ZMakeDataFreeBinaryBlock;
    ASSERT_EQ(ZThreadSetSendData(&request), 0);
  }

  static size_t EndsOfCycle(const std::vector<Sent>& sent) {
    size_t n = 0;
    for (const Sent& s : sent) n += s.command == ZTHREAD_SEND_END_OF_CYCLE ? 1 : 0;
    return n;
  }

  // Screen 0 with the chain run through: every lamp and display shown.
  void SettleScreen0() { Advance(6600); }

  PoolStats pool8_;
};

TEST_F(CurrentData, NoClientInRemoteAccessMakesNothingAtAnyPass) {
  BindHook();
  const uint32_t passes = ShellDisplayPassNumber();
  Advance(2000);
  Click(597, 453);
  EXPECT_GT(ShellDisplayPassNumber(), passes);
  EXPECT_EQ(ZThreadQueuedGuiDataBytes(), 0u);
  EXPECT_TRUE(TakeQueued().empty());
}

TEST_F(CurrentData, CurrentGuiSendsEveryDynamicEntryThenEveryObjectThenEndOfCycle) {
  SettleScreen0();
  ASSERT_EQ(ZMakeDataMakeAllCurrentObjectData("viewer"), 0);
  const std::vector<Sent> sent = TakeQueued();
  ASSERT_FALSE(sent.empty());
  for (const Sent& s : sent) {
    if (s.command == ZTHREAD_SEND_END_OF_CYCLE) continue;
    EXPECT_EQ(s.target, ZTHREAD_TARGET_CLIENT);
    EXPECT_EQ(s.name, "viewer");
  }
  // 100 empty entries: a 14-byte type-1 header each, no chunks, numbered 1 to 100.
  const std::vector<Sent> images = OfKind(sent, ZCOMM_DATA_DYNAMIC_IMAGE_ALL);
  ASSERT_EQ(images.size(), 100u);
  for (uint16_t n = 1; n <= 100; ++n) {
    const Sent& s = images[n - 1];
    EXPECT_EQ(s.header.total, 100u);
    EXPECT_EQ(s.header.sendOrder, n);
    EXPECT_EQ(s.header.a, n);
    EXPECT_EQ(s.header.b, 100u);
    EXPECT_EQ(ToHex(s.data), "0001" + std::string(24, '0'));
  }
  // Then the objects, as the walk finds them, and the end of the cycle last.
  const std::vector<Sent> objects = OfKind(sent, ZCOMM_DATA_GUI_OBJECT_ALL);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(sent.size(), 100 + objects.size() + 1);
  EXPECT_EQ(sent.back().command, ZTHREAD_SEND_END_OF_CYCLE);
  ZCommPacketBase base;
  const std::vector<Element> got = Objects(objects, &base);
  EXPECT_EQ(got, Walk());
  EXPECT_EQ(got.front(), (Element{0x0101, 1, 1}));
  EXPECT_EQ(base.screenId, Screen()->GetId());
  EXPECT_EQ(base.popupCount, 0u);
}

TEST_F(CurrentData, ChangeCycleOfAPressTakesSystemScreenAndButtonForAll) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  Advance(6600);
  Click(597, 453);
  Click(730, 453);
  ASSERT_EQ(ScreenType(), TYPE_PROJECT_SCREEN2);
  Advance(100);
  TakeQueued();

  // The press alone, its drawing pass not yet run: the cycle sees the marks.
  const auto point = static_cast<uintptr_t>(PackPoint(730, 453));
  EngineMessage m;
  app_->DispatchMessage(PortMsgBuild(&m, MSG_POINTER_DOWN, nullptr, 0, point));
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  const std::vector<Sent> sent = TakeQueued();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.kind, ZCOMM_DATA_GUI_OBJECT_UPDATE);
  EXPECT_EQ(sent[0].target, ZTHREAD_TARGET_ALL);
  EXPECT_EQ(sent[0].name, "");
  EXPECT_EQ(sent[1].command, ZTHREAD_SEND_END_OF_CYCLE);
  std::vector<std::pair<uint16_t, int>> got;
  for (const Element& e : Objects({sent[0]})) got.emplace_back(e.type, e.pathLength);
  EXPECT_EQ(got, (std::vector<std::pair<uint16_t, int>>{
                     {0x0101, 1}, {TYPE_PROJECT_SCREEN2, 2}, {0x8002, 3}}));
}

TEST_F(CurrentData, EveryDrawingPassRunsOneCycleThroughTheHook) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  BindHook();
  const uint32_t before = ShellDisplayPassNumber();
  Advance(3000);
  const uint32_t passes = ShellDisplayPassNumber() - before;
  ASSERT_GT(passes, 0u);
  const std::vector<Sent> sent = TakeQueued();
  EXPECT_EQ(EndsOfCycle(sent), passes);
  EXPECT_TRUE(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_ALL).empty());
  EXPECT_FALSE(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_UPDATE).empty());
}

TEST_F(CurrentData, AnEmptyCycleSendsTheBaseAloneAndEndsTheCycle) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  SettleScreen0();
  Click(597, 453);  // screen 1: nothing on it moves by itself
  Advance(1000);
  TakeQueued();
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  const std::vector<Sent> sent = TakeQueued();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header.kind, ZCOMM_DATA_GUI_OBJECT_UPDATE);
  EXPECT_EQ(sent[0].header.total, 1u);
  EXPECT_EQ(sent[0].header.sendOrder, 1u);
  EXPECT_EQ(sent[0].header.count, 0u);
  ASSERT_EQ(sent[0].data.size(), 27u);
  ZCommPacketBase base;
  EXPECT_TRUE(Objects({sent[0]}, &base).empty());
  EXPECT_EQ(base.screenId, Screen()->GetId());
  EXPECT_EQ(sent[1].command, ZTHREAD_SEND_END_OF_CYCLE);
}

TEST_F(CurrentData, ADynamicImageTravelsOnceAsACopyAndTheFlagsClear) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  ImageRef project = PortProjectTables().Image(1);
  ASSERT_NE(project, nullptr);
  ImageRecord image = **project;
  ImageRecord* record = &image;
  DynamicImageSetChanged(0, 0);
  const uint16_t n = DynamicImageRegister(&record);
  ASSERT_NE(n, 0u);

  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  std::vector<Sent> sent = TakeQueued();
  const std::vector<Sent> images = OfKind(sent, ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE);
  ZMakeDataImagePlan plan;
  ASSERT_EQ(ZMakeDataPlanImage(record, &plan), 0);
  ASSERT_EQ(images.size(), 1u + plan.chunks);
  Bytes pixels;
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].header.total, 1u + plan.chunks);
    EXPECT_EQ(images[i].header.sendOrder, i + 1);
    EXPECT_EQ(images[i].header.a, n);
    EXPECT_EQ(images[i].header.b, DynamicImageCount());
    if (i > 0) pixels.insert(pixels.end(), images[i].data.begin(), images[i].data.end());
  }
  EXPECT_EQ(pixels.size(), static_cast<size_t>(plan.pixelSize) + plan.extraSize);
  EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + plan.pixelSize),
            Bytes(image.data, image.data + plan.pixelSize));
  EXPECT_EQ(sent.back().command, ZTHREAD_SEND_END_OF_CYCLE);
  EXPECT_EQ(DynamicImageIsChanged(0), 0u);
  EXPECT_EQ(DynamicImageIsChanged(n), 0u);

  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  sent = TakeQueued();
  EXPECT_TRUE(OfKind(sent, ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE).empty());
  EXPECT_EQ(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_UPDATE).size(), 1u);
  EXPECT_EQ(sent.back().command, ZTHREAD_SEND_END_OF_CYCLE);
  DynamicImageRemove(n);
}

TEST_F(CurrentData, ACurrentMakingOfTheOnlyClientClearsTheImageFlags) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  ImageRecord image = **PortProjectTables().Image(1);
  ImageRecord* record = &image;
  const uint16_t n = DynamicImageRegister(&record);
  ASSERT_NE(n, 0u);
  ASSERT_EQ(ZMakeDataMakeAllCurrentObjectData("capture"), 0);
  EXPECT_EQ(DynamicImageIsChanged(0), 0u);
  TakeQueued();
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  EXPECT_TRUE(OfKind(TakeQueued(), ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE).empty());
  DynamicImageRemove(n);
}

// With another client in remote access the flags stay for the next cycle, which sends
// the image to all (the new client gets it twice).
TEST_F(CurrentData, ACurrentMakingBesideAnotherClientKeepsTheImageFlags) {
  ZConnClntSeams seams;
  seams.newProxy = [](const char*) { return reinterpret_cast<KorObject*>(new int(0)); };
  seams.releaseProxy = [](KorObject* proxy) { delete reinterpret_cast<int*>(proxy); };
  seams.makeCurrentData = [](const char*) { return 0; };
  ZConnClntSetSeams(&seams);
  ZCommServerStateSetForTesting(ZCOMM_SERVER_INITIALIZED);
  ASSERT_EQ(ZConnClntInitialize(), 0);
  ASSERT_EQ(ZConnClntStartRemoteAccess("other", "127.0.0.1:5151"), 0);
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  ASSERT_EQ(ZConnClntGetRemoteCount(), 2);
  ImageRecord image = **PortProjectTables().Image(1);
  ImageRecord* record = &image;
  const uint16_t n = DynamicImageRegister(&record);
  ASSERT_NE(n, 0u);
  ASSERT_EQ(ZMakeDataMakeAllCurrentObjectData("capture"), 0);
  EXPECT_EQ(DynamicImageIsChanged(n), 1u);
  TakeQueued();
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  EXPECT_FALSE(OfKind(TakeQueued(), ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE).empty());
  EXPECT_EQ(DynamicImageIsChanged(0), 0u);
  DynamicImageRemove(n);
  ZConnClntFinalize();
  ZConnClntDeleteLists();
  ZCommServerStateSetForTesting(ZCOMM_SERVER_NOT_INITIALIZED);
  ZConnClntSetSeams(nullptr);
}

TEST_F(CurrentData, FailuresQueueNothingOfTheMakingAndLogOncePerChange) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  SettleScreen0();
  TakeQueued();

  // A dynamic image of a type the header does not carry.
  ImageRecord bad = **PortProjectTables().Image(1);
  bad.type = 2;
  ImageRecord* record = &bad;
  const uint16_t n = DynamicImageRegister(&record);
  ASSERT_NE(n, 0u);
  {
    testsupport::LogCapture log;
    EXPECT_EQ(ZMakeDataMakeUpdateObjectData(), ZCOMM_ERR_UNKNOWN_TYPE);
    DynamicImageSetChanged(n, 1);
    EXPECT_EQ(ZMakeDataMakeUpdateObjectData(), ZCOMM_ERR_UNKNOWN_TYPE);
    EXPECT_TRUE(TakeQueued().empty());
    EXPECT_EQ(log.Records().size(), 2u);  // the image's line and the making's, once
  }
  DynamicImageRemove(n);
  DynamicImageSetChanged(0, 0);

  // Pool 8 exhausted: the walk's records cannot be had.
  std::vector<void*> taken;
  for (uint32_t size = 1u << 20; size >= 32; size /= 2) {
    while (void* block = PortPoolAlloc(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, size)) taken.push_back(block);
  }
  {
    testsupport::LogCapture log;
    EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData("capture"), ZCOMM_ERR_NO_MEMORY);
    EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData("capture"), ZCOMM_ERR_NO_MEMORY);
    EXPECT_TRUE(TakeQueued().empty());
    EXPECT_EQ(log.Records().size(), 2u);  // the pool's line and the making's, once
  }
  for (void* block : taken) PortPoolFree(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, block);

  // Sound again: the cycle makes and queues.
  EXPECT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  EXPECT_EQ(EndsOfCycle(TakeQueued()), 1u);
}

TEST_F(CurrentData, OverTheCapCyclesAreHeldThenOneSendsEverything) {
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  SettleScreen0();
  TakeQueued();

  // A client that takes nothing: GUI data above the cap waits in the queue.
  ZCommBinaryBlock* big = ZMakeDataAllocBinaryBlock(ZTHREAD_GUI_DATA_CAP, 0, nullptr);
  ASSERT_NE(big, nullptr);
  ZThreadSendData request;
  request.command = ZTHREAD_SEND_GUI_DATA;
  request.pData = big;
  request.freeFunction = ZMakeDataFreeBinaryBlock;
  ASSERT_EQ(ZThreadSetSendData(&request), 0);
  {
    testsupport::LogCapture log;
    EXPECT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
    EXPECT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
    EXPECT_TRUE(ZMakeDataCap().holding());
    EXPECT_EQ(ZMakeDataCap().heldCycles(), 2u);
    EXPECT_EQ(log.Records().size(), 1u);
  }
  std::vector<Sent> sent = TakeQueued();
  ASSERT_EQ(sent.size(), 1u);  // the big packet alone: nothing was made

  // Drained: the next cycle sends every object and every dynamic entry.
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  EXPECT_FALSE(ZMakeDataCap().holding());
  sent = TakeQueued();
  EXPECT_EQ(OfKind(sent, ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE).size(), DynamicImageCount());
  EXPECT_EQ(Objects(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_UPDATE)), Walk());
  EXPECT_EQ(sent.back().command, ZTHREAD_SEND_END_OF_CYCLE);

  // And the one after it only the changes.
  Advance(100);
  TakeQueued();
  ASSERT_EQ(ZMakeDataMakeUpdateObjectData(), 0);
  EXPECT_LT(Objects(OfKind(TakeQueued(), ZCOMM_DATA_GUI_OBJECT_UPDATE)).size(), Walk().size());
}

// Every current GUI asks the cap the change cycles ask, whoever wants it (a client that
// enters, a key holder asking again): over the cap none is made until the queue has come
// below half of it, so current GUIs asked for again and again cannot grow the queue, nor
// keep it at the cap one drained making at a time. A run of refusals is logged when it
// begins and when it ends. The rows run in order, each with that much GUI data queued.
TEST_F(CurrentData, OverTheCapNoCurrentGuiIsMadeUntilTheQueueIsBelowHalfOfIt) {
  SettleScreen0();
  TakeQueued();
  const struct {
    const char* name;
    uint64_t queued;  // GUI data bytes queued before the making
    int32_t result;
    const char* logged;  // the line the making logs ("" none)
  } rows[] = {
      {"below the cap", ZTHREAD_GUI_DATA_CAP - 1, 0, ""},
      {"at the cap", ZTHREAD_GUI_DATA_CAP, 0, ""},
      {"one byte over", ZTHREAD_GUI_DATA_CAP + 1, ZCOMM_ERR_BUSY, "current GUIs are refused"},
      {"over again", ZTHREAD_GUI_DATA_CAP + 1, ZCOMM_ERR_BUSY, ""},
      {"back at the cap", ZTHREAD_GUI_DATA_CAP, ZCOMM_ERR_BUSY, ""},
      {"at half the cap", ZTHREAD_GUI_DATA_CAP / 2, ZCOMM_ERR_BUSY, ""},
      {"below half", ZTHREAD_GUI_DATA_CAP / 2 - 1, 0,
       "current GUIs are made again after 4 refused"},
      {"at the cap again", ZTHREAD_GUI_DATA_CAP, 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QueueUntaken(row.queued);
    ASSERT_EQ(ZThreadQueuedGuiDataBytes(), row.queued);
    testsupport::LogCapture log;
    EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData("viewer"), row.result);
    const std::vector<Sent> sent = TakeQueued();
    EXPECT_EQ(EndsOfCycle(sent), row.result == 0 ? 1u : 0u);
    EXPECT_EQ(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_ALL).empty(), row.result != 0);
    if (row.logged[0] == '\0') {
      EXPECT_EQ(log.Count(), 0u);
    } else {
      EXPECT_EQ(log.Count(), 1u);
      EXPECT_EQ(log.CountContaining(row.logged), 1u);
    }
  }
}

// Pool 8 holds a current making of every screen beside what the screens take of it.
TEST_F(CurrentData, Pool8HoldsTheCurrentGuiOfEachScreen) {
  SettleScreen0();
  const std::pair<int, int> clicks[] = {{0, 0}, {597, 453}, {730, 453}};
  const uint16_t types[] = {TYPE_PROJECT_SCREEN0, TYPE_PROJECT_SCREEN1, TYPE_PROJECT_SCREEN2};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) Click(clicks[i].first, clicks[i].second);
    Advance(200);
    ASSERT_EQ(ScreenType(), types[i]);
    SCOPED_TRACE(types[i]);
    EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData("viewer"), 0);
    const std::vector<Sent> sent = TakeQueued();
    EXPECT_EQ(Objects(OfKind(sent, ZCOMM_DATA_GUI_OBJECT_ALL)).size(), Walk().size());
  }
}

// Screen 0's image-text parts widened until its objects outgrow one update batch: the
// making cuts them into packets that each fit an empty update batch, numbered 1 to
// total, their counts adding up, and read back they are the objects the walk finds.
TEST_F(CurrentData, ObjectsOverOneUpdateBatchAreCutIntoPacketsThatEachFitOne) {
  SettleScreen0();
  uint32_t widened = 0;
  std::vector<GuiObject*> open{Screen()};
  while (!open.empty() && open.size() < 1000) {
    GuiObject* object = open.back();
    open.pop_back();
    if (auto* text = dynamic_cast<ImageTextPart*>(object); text != nullptr) {
      text->SetCapacity(4000);
      ASSERT_EQ(text->GetCapacity(), 4000u);
      ++widened;
    }
    auto* container = dynamic_cast<ContainerBase*>(object);
    if (container == nullptr) continue;
    ValueList* children = container->GetChildList();
    ValueListNode* node = ObjectList_FirstNode(children);
    GuiObject* child = nullptr;
    while ((node = ObjectList_Next(children, node, &child)) != nullptr) {
      if (child != nullptr) open.push_back(child);
    }
  }
  ASSERT_GT(widened, 0u);
  for (uint8_t kind : {ZMAKEDATA_CURRENT, ZMAKEDATA_UPDATE}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ASSERT_EQ(ZMakeDataMakeCurrentData(kind, "viewer", true), 0);
    const std::vector<Sent> packets =
        OfKind(TakeQueued(), kind == ZMAKEDATA_CURRENT ? ZCOMM_DATA_GUI_OBJECT_ALL
                                                       : ZCOMM_DATA_GUI_OBJECT_UPDATE);
    ASSERT_GE(packets.size(), 2u) << widened << " parts, " << packets[0].data.size() << " bytes";
    uint64_t bytes = 0;
    uint32_t elements = 0;
    for (uint32_t i = 0; i < packets.size(); ++i) {
      const ZCommCommonHeaderT& h = packets[i].header;
      EXPECT_EQ(h.total, packets.size());
      EXPECT_EQ(h.sendOrder, i + 1);
      EXPECT_GT(h.count, 0u);
      elements += h.count;
      bytes += packets[i].data.size();
      // Alone in an update batch it stays within every limit.
      ZCommBatchWriter batch(ZCOMM_CARRIER_UPDATE);
      const Bytes header(ZCOMM_HEADER_SIZE, 0);
      EXPECT_LE(packets[i].data.size(), ZCOMM_UPDATE_PACKET_DATA_MAX);
      EXPECT_EQ(batch.Add(header.data(), ZCOMM_HEADER_SIZE, packets[i].data.data(),
                          static_cast<uint32_t>(packets[i].data.size())),
                1);
      EXPECT_LE(batch.dataSize(), ZCOMM_BATCH_DATA_SIZE_UPDATE);
    }
    EXPECT_GT(bytes, ZCOMM_BATCH_DATA_SIZE_UPDATE);
    const std::vector<Element> got = Objects(packets);
    EXPECT_EQ(got.size(), elements);
    EXPECT_EQ(got, Walk());
  }
}

TEST_F(CurrentData, RefusesWithoutANameOrWithoutTheMaker) {
  EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData(nullptr), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZMakeDataMakeAllCurrentObjectData(""), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZMakeDataMakeCurrentData(2, "viewer"), ZCOMM_ERR_ARGUMENT);
  EXPECT_TRUE(TakeQueued().empty());
}

}  // namespace
