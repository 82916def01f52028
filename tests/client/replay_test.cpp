// The host's shown GUI rebuilt in the client: the demo project runs as guihost runs it, its
// object states are walked and written as one current-GUI packet, then a client engine
// with the host's pages (read back from 0x1001 packets) applies it and paints. The client
// draws what the host drew, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client_application.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_timer.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/project/project_screen0.h"
#include "host/project/project_screen1.h"
#include "host/shell_display_hook.h"
#include "host/shell_main_loop.h"
#include "host/shell_pools.h"
#include "kor/src/util/kor_list.h"
#include "remote/client/zupobj_apply.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"
#include "remote/server/zupobj_walk.h"
#include "tests/client/client_fixture.h"
#include "tests/support/headless_display.h"

namespace {

// Matches the headless display size passed in StartEngine and the surface reads below.
constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Rows are copied one at a time because the surface's row stride can exceed kWidth 16-bit pixels;
// the result is a tight 800 x 480 array.
std::vector<uint16_t> Frame() {
  const Surface* s = PortSurfaceGet(0);
  std::vector<uint16_t> out(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * kWidth],
                s->pixels + static_cast<size_t>(y) * s->rowStride, kWidth * sizeof(uint16_t));
  }
  return out;
}

class Replay : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    PortQueueFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // One font serves both the host engine and the client engine started later in the same test.
    font_ = std::make_unique<testsupport::TestFont>(clienttest::ProjectFaces());
  }
  void TearDown() override {
    // The engine stops before the tree and font it may still use are released.
    StopEngine();
    clienttest::ReleaseTree();
    font_.reset();
    PortQueueFixture::TearDown();
  }

  // Runs twice per test (host, then client), so every pool, service table, display and image table
  // is reset first; 18 is the pool count ShellConfigurePools is expected to report.
  void StartEngine() {
    PortPoolResetForTesting();
    ASSERT_EQ(ShellConfigurePools(), 18);
    PortServicesResetForTesting();
    PortBindServices();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &ProjectCompiledTables()));
    ASSERT_EQ(PortWorkSurfacesCreate(), 1);
    DynamicImageInit();
    PortSetLocale(0);
  }
  void StartApp(GuiSystem* app) {
    app_ = app;
    const SystemConfigRecord start = ShellStartRecord();
    ASSERT_EQ(app_->SetAttributes(&start), 1u);
    // Attributes must be set before Attach; the queue is drained afterwards so the first paint has
    // happened before any frame is read.
    ASSERT_EQ(app_->Attach(nullptr), 1u);
    app_->SetVisible(1);
    Drain();
  }
  void StopEngine() {
    // Returns early when no engine runs, so TearDown may call this after a test already stopped.
    if (app_ == nullptr) return;
    app_->Destroy();
    ApplicationDestroy();
    app_ = nullptr;
    VariableTable_DestroyForTesting();
    PortPoolResetForTesting();
    testsupport::StopHeadlessDisplay();
    // Nothing queued for the objects that are gone reaches the next engine.
    PortMsgQueueTerm();
    ASSERT_EQ(PortMsgQueueInit(), 1);
  }

  void Drain() {
    EngineMessage m;
    // Stops when the queue empties, when a get fails, or at MSG_QUIT, which is not dispatched.
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      if (m.code == MSG_QUIT) break;
      app_->DispatchMessage(&m);
    }
  }
  void Advance(uint32_t ms) {
    // Works in 10 ms steps and rounds up, e.g. 6600 gives 660 ticks and 15 gives two; each step
    // moves the virtual clock, fires timers and dispatches what they posted.
    for (uint32_t t = 0; t < ms; t += 10) {
      desktop::ClockAdvance(10);
      PortTimerTick();
      Drain();
    }
  }

  // Every shown object of the running engine as one object packet.
  std::vector<uint8_t> CurrentGuiPacket(uint16_t* count) {
    KorList* list = KorListCreate();
    // The elements below point at records owned by this list, so the list is deleted only after
    // the packet has been written.
    EXPECT_EQ(ZUpObjCollectGuiObjects(list, app_, ZUPOBJ_WALK_ALL), 0);
    std::vector<ZCommObjectElement*> elements;
    std::vector<std::unique_ptr<ZCommObjectElement>> owned;
    for (int32_t i = 0; i < KorListCount(list); ++i) {
      const auto* item = static_cast<const ZUpObjRecordItem*>(KorListGet(list, i));
      auto e = std::make_unique<ZCommObjectElement>();
      e->record = item->record;
      e->type = item->record->GetType();
      e->flag = item->flag;
      e->pathLength = item->pathLength;
      for (uint8_t k = 0; k < item->pathLength; ++k) {
        e->path[k] = {item->path[k].type, item->path[k].id};
      }
      elements.push_back(e.get());
      owned.push_back(std::move(e));
    }
    GuiObject* screen = app_->GetCurrentScreen();
    // The base carries the locale and the current screen's id, or 0 when no screen is open.
    const std::vector<uint8_t> packet = clienttest::ObjectPacket(
        clienttest::Base(PortGetLocale(), screen != nullptr ? screen->GetId() : 0), elements);
    *count = static_cast<uint16_t>(elements.size());
    ZUpObjDeleteRecordList(list);
    KorListDestroy(list);
    return packet;
  }

  GuiSystem* app_ = nullptr;
  std::unique_ptr<testsupport::TestFont> font_;
};

// The bounding box of the pixels that differ, "none" when none does.
std::string Differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  // Starting left/top at the far edge and right/bottom at -1 lets the first differing pixel set
  // all four bounds.
  int left = kWidth, top = kHeight, right = -1, bottom = -1, count = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
      if (a[i] == b[i]) continue;
      ++count;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  if (count == 0) return "none";
  return std::to_string(count) + " pixels in (" + std::to_string(left) + ", " +
         std::to_string(top) + ") - (" + std::to_string(right) + ", " + std::to_string(bottom) +
         ")";
}

TEST_F(Replay, TheClientDrawsEachScreenAsTheHostDrewIt) {
  // The host: screen 0 with its chain run through, then screens 1 and 2.
  struct Shot {
    std::vector<uint8_t> packet;
    uint16_t count = 0;
    std::vector<uint16_t> frame;
  };
  std::vector<Shot> shots;
  StartEngine();
  ProjectBindHostServices();
  ProjectScreen0State() = ProjectScreen0Logic{};
  ProjectScreen1State() = ProjectScreen1Logic{};
  StartApp(ApplicationConstruct<ProjectApplication>());
  // 6600 ms of ticks runs screen 0's chain before its shot is taken.
  Advance(6600);
  for (uint16_t screen = 0; screen < PROJECT_SCREEN_COUNT; ++screen) {
    if (screen != 0) {
      // Host screens count from 0; the client shows the same screen under id n + 1, as checked
      // below.
      ASSERT_EQ(app_->OpenScreen(screen), 1);
      Advance(100);
    }
    Shot shot;
    shot.packet = CurrentGuiPacket(&shot.count);
    shot.frame = Frame();
    shots.push_back(std::move(shot));
  }
  StopEngine();

  // The client, with the host's pages; no timer runs.
  StartEngine();
  ClientBindHostServices();
  clienttest::InstallDemoTree();
  StartApp(ApplicationConstruct<ClientApplication>());
  // The three host frames must differ from each other and from the empty client, otherwise a later
  // "none" would prove nothing.
  EXPECT_NE(Differences(Frame(), shots[0].frame), "none") << "nothing shown before the packet";
  EXPECT_NE(Differences(shots[0].frame, shots[1].frame), "none");
  EXPECT_NE(Differences(shots[1].frame, shots[2].frame), "none");
  // The page alone, as built from its records, is not what the host shows: the states are.
  const std::vector<uint8_t> pageOnly = clienttest::ObjectPacket(clienttest::Base(0, 1), {});
  // A packet with no elements builds page 1 from its records alone, which must still differ from
  // the host's screen 0.
  ASSERT_EQ(ZUpObjBinaryToGuiObjectPacket(pageOnly.data(), pageOnly.size(), 0), 0);
  Drain();
  EXPECT_NE(Differences(Frame(), shots[0].frame), "none");
  for (size_t n = 0; n < shots.size(); ++n) {
    SCOPED_TRACE("screen " + std::to_string(n));
    // The element count goes with each packet; the client must then show screen n + 1 pixel for
    // pixel.
    ASSERT_EQ(ZUpObjBinaryToGuiObjectPacket(shots[n].packet.data(), shots[n].packet.size(),
                                            shots[n].count),
              0);
    Drain();
    ASSERT_NE(app_->GetCurrentScreen(), nullptr);
    EXPECT_EQ(app_->GetCurrentScreen()->GetId(), n + 1);
    EXPECT_EQ(Differences(Frame(), shots[n].frame), "none");
  }
}

// A frame as hashes of its 16 x 16 tiles: a thousand change cycles fit, and a mismatch
// still names where it lies.
constexpr int kTile = 16;
using TileHashes = std::vector<uint64_t>;

TileHashes Tiles() {
  const Surface* s = PortSurfaceGet(0);
  const int across = kWidth / kTile;
  // 800 / 16 = 50 tiles across and 480 / 16 = 30 down, 1500 hashes, all starting from the same
  // seed.
  TileHashes out(static_cast<size_t>(across * (kHeight / kTile)), 1469598103934665603ull);
  for (int y = 0; y < kHeight; ++y) {
    const auto* row =
        reinterpret_cast<const uint16_t*>(s->pixels + static_cast<size_t>(y) * s->rowStride);
    for (int x = 0; x < kWidth; ++x) {
      // Pixel (33, 20) falls in tile (20 / 16) * 50 + 33 / 16 = 52; each pixel is folded in with
      // an xor then a multiply.
      uint64_t& h = out[static_cast<size_t>((y / kTile) * across + x / kTile)];
      h = (h ^ row[x]) * 1099511628211ull;
    }
  }
  return out;
}

// The rectangle of the tiles that differ, "none" when none does.
std::string TileDifferences(const TileHashes& a, const TileHashes& b) {
  const int across = kWidth / kTile;
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // The tile index maps back to its pixel square, e.g. i = 52 gives x = 32 and y = 16, spanning
    // to (47, 31).
    const int x = static_cast<int>(i) % across * kTile;
    const int y = static_cast<int>(i) / across * kTile;
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + kTile - 1);
    bottom = std::max(bottom, y + kTile - 1);
  }
  if (right < 0) return "none";
  return "(" + std::to_string(left) + ", " + std::to_string(top) + ") - (" + std::to_string(right) +
         ", " + std::to_string(bottom) + ")";
}

// One change cycle as the capture client received it, and the host's frame after it.
struct Cycle {
  std::vector<ZCommRecvPacket> packets;
  TileHashes frame;
  // The host tick at which this cycle ended, used to name mismatches.
  uint32_t tick = 0;
};

class CycleReplay : public Replay {
 protected:
  void Click(int x, int y) {
    const auto point =
        static_cast<uintptr_t>(PackPoint(static_cast<int16_t>(x), static_cast<int16_t>(y)));
    EngineMessage m;
    // Down and up go to the same point, then the queue is drained so the click's effects happen
    // before the next tick.
    ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_DOWN, nullptr, 0, point), 0), 1);
    ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_POINTER_UP, nullptr, 0, point), 0), 1);
    Drain();
  }

  // The object packets of the change cycles queued since the last call, one entry per
  // ended cycle.
  static void TakeCycles(std::vector<std::vector<ZCommRecvPacket>>* cycles) {
    ZThreadSendData* request = nullptr;
    std::vector<ZCommRecvPacket> open;
    while (ZThreadTakeSendData(&request) == 1) {
      // Each end marker closes the packets gathered since the previous one; only object-update
      // packets are kept, and every request is freed whatever its kind.
      if (request->command == ZTHREAD_SEND_END_OF_CYCLE) {
        cycles->push_back(std::move(open));
        open.clear();
      } else if (request->command == ZTHREAD_SEND_GUI_DATA && request->pData != nullptr) {
        const auto* block = static_cast<const ZCommBinaryBlock*>(request->pData);
        ZCommRecvPacket packet;
        uint32_t reserved = 0;
        EXPECT_EQ(
            ZCommReadPacketHeader(block->header, block->headerLength, &packet.header, &reserved),
            0);
        packet.data.assign(block->data, block->data + block->dataLength);
        if (packet.header.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) open.push_back(std::move(packet));
      }
      ZThreadFreeSendData(request);
    }
    // Packets left over after the queue runs dry belong to a cycle that never ended.
    EXPECT_TRUE(open.empty()) << "a cycle without its end";
  }
};

TEST_F(CycleReplay, EveryChangeCycleLeavesTheClientsFrameAsTheHostsAfterThatPass) {
  StartEngine();
  ProjectBindHostServices();
  ProjectScreen0State() = ProjectScreen0Logic{};
  ProjectScreen1State() = ProjectScreen1Logic{};
  StartApp(ApplicationConstruct<ProjectApplication>());
  ASSERT_EQ(ZThreadQueueInitialize(), 0);
  const SystemConfigRecord start = ShellStartRecord();
  ZMakeDataSetProject(ProjectMakeDataProject());
  ASSERT_EQ(ZMakeDataInitialize(&start), 0);
  uint16_t currentCount = 0;
  // The baseline packet and frame are taken before the capture client exists; the client replays
  // cycles from this state.
  const std::vector<uint8_t> current = CurrentGuiPacket(&currentCount);
  const TileHashes currentFrame = Tiles();
  ASSERT_EQ(ZConnClntRegisterCaptureClient("capture"), 0);
  // From here on the host's draw-begin service goes through ShellOnDisplayUpdated; it is unbound
  // again before teardown.
  PortServiceSetHostBinding(SVC_DRAW_BEGIN,
                            reinterpret_cast<PortServiceFn>(&ShellOnDisplayUpdated));
  // Screen 0's chain, then screen 1 and screen 2 a while each.
  std::vector<Cycle> cycles;
  // 860 ticks of 10 ms; the clicks at ticks 661 and 761 move the host on to screens 1 and 2, so
  // the client ends on id 3.
  for (uint32_t tick = 1; tick <= 860; ++tick) {
    if (tick == 661) Click(597, 453);
    if (tick == 761) Click(730, 453);
    desktop::ClockAdvance(10);
    PortTimerTick();
    Drain();
    std::vector<std::vector<ZCommRecvPacket>> made;
    TakeCycles(&made);
    // Ticks that ended no cycle add nothing to compare.
    if (made.empty()) continue;
    Cycle cycle;
    // Cycles ending in the same tick are merged, since only one host frame exists per tick.
    for (auto& packets : made) {
      for (auto& p : packets) cycle.packets.push_back(std::move(p));
    }
    cycle.frame = Tiles();
    cycle.tick = tick;
    cycles.push_back(std::move(cycle));
  }
  // Capture is torn down in the reverse order of its set-up, before the host engine stops.
  PortServiceSetHostBinding(SVC_DRAW_BEGIN, nullptr);
  ZConnClntUnregisterCaptureClient();
  ZThreadQueueFinalize();
  EXPECT_EQ(ZMakeDataFinalize(), 0);
  StopEngine();
  // Fewer cycles would mean the run barely exercised the change path.
  ASSERT_GT(cycles.size(), 50u);

  StartEngine();
  ClientBindHostServices();
  clienttest::InstallDemoTree();
  StartApp(ApplicationConstruct<ClientApplication>());
  ASSERT_EQ(ZUpObjBinaryToGuiObjectPacket(current.data(), current.size(), currentCount), 0);
  Drain();
  // The replay starts only once the client matches the host's baseline frame.
  ASSERT_EQ(TileDifferences(Tiles(), currentFrame), "none");
  int mismatches = 0;
  for (const Cycle& cycle : cycles) {
    // Each packet of a cycle is a making of its own (one packet of one here).
    for (const ZCommRecvPacket& packet : cycle.packets) {
      ZCommRecvGuiData entry;
      entry.kind = ZCOMM_DATA_GUI_OBJECT_UPDATE;
      // Each packet is handed over as a complete single-packet entry carrying its own total.
      entry.total = packet.header.total;
      entry.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
      entry.packets.push_back(packet);
      ASSERT_EQ(ZUpObjSetUpdateGuiObjectStruct(&entry), 0) << "tick " << cycle.tick;
    }
    Drain();
    const std::string diff = TileDifferences(Tiles(), cycle.frame);
    // Only the first five mismatches are reported, but every one is counted.
    if (diff != "none" && ++mismatches <= 5) {
      ADD_FAILURE() << "tick " << cycle.tick << ": " << diff;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(app_->GetCurrentScreen()->GetId(), 3);
}

}  // namespace
