// A guihost run replayed into the client as guiclient receives it: guihost walks its three
// screens headless with --capture-gui-data; every batch of the capture goes through the
// receive thread, its readers (the client's own run-time tables, no compiled ones) and
// the object-state apply into a client engine, which paints with no timer of its own.
// After the current GUI and after each change cycle the client's screen equals the
// host's as the capture's panel records rebuild it for that pass, pixel for pixel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/client_application.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_startup.h"
#include "engine/port/port_surface.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "host/shell_settings.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/zupobj_apply.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_packet.h"
#include "tests/support/port_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace {

const std::string kGuihost = std::string(GUI_BIN_DIR) + "/guihost";
const std::string kConfigIni = std::string(GUI_BIN_DIR) + "/config.ini";
constexpr int kWidth = 800;
constexpr int kHeight = 480;

// What the fake session saw of the receive thread.
struct SessionView {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t remoteAccess = ZCOMM_REMOTE_ACCESS_STARTING;
  uint32_t recvStatus = ZCOMM_BEFORE_RECV_INIT_GUI;
  uint32_t applied = 0;  // object and dynamic-image kinds the thread converted
  uint32_t disconnects = 0;
};
SessionView* g_view = nullptr;

int32_t CountApplied(int32_t result) {
  std::lock_guard<std::mutex> lock(g_view->mutex);
  ++g_view->applied;
  g_view->changed.notify_all();
  return result;
}

// The program's set functions, counted so the test knows when a batch is applied.
int32_t GuiObjectCounted(ZCommRecvGuiData* entry) {
  return CountApplied(ZUpObjSetUpdateGuiObjectStruct(entry));
}
int32_t DynamicCounted(ZCommRecvGuiData* entry) {
  // 0x100F runs inside the next object packets' set function, which is counted.
  if (entry->kind != ZCOMM_DATA_DYNAMIC_IMAGE_ALL) return ZUpObjSetDynamicImageData(entry);
  return CountApplied(ZUpObjSetDynamicImageData(entry));
}

// The screen bitmap as RGB888, rows top to bottom, converted as the capture converts it.
std::vector<uint8_t> ClientPicture() {
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  const PixelFormat* f = ShellGetScreenConfig()->format;
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
  if (bitmap == nullptr || bitmap->pixels == nullptr || f == nullptr || bitmap->width != kWidth ||
      bitmap->height != kHeight) {
    ADD_FAILURE() << "no " << kWidth << " x " << kHeight << " screen bitmap";
    return out;
  }
  const ChannelInfo r = PortMaskInfo(f->redMask);
  const ChannelInfo g = PortMaskInfo(f->greenMask);
  const ChannelInfo b = PortMaskInfo(f->blueMask);
  const uint32_t bytes = bitmap->bitsPerPixel / 8;
  size_t at = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* src = bitmap->pixels + static_cast<size_t>(y) * bitmap->stride;
    for (int x = 0; x < kWidth; ++x, src += bytes) {
      uint32_t p = 0;
      for (uint32_t i = 0; i < bytes; ++i) p |= static_cast<uint32_t>(src[i]) << (8 * i);
      out[at++] = static_cast<uint8_t>(PortChannelExpand(p, f->redMask, r.shift, r.lowBit, r.fill));
      out[at++] =
          static_cast<uint8_t>(PortChannelExpand(p, f->greenMask, g.shift, g.lowBit, g.fill));
      out[at++] =
          static_cast<uint8_t>(PortChannelExpand(p, f->blueMask, b.shift, b.lowBit, b.fill));
    }
  }
  return out;
}

// The rectangle of the pixels that differ, "none" when none does.
std::string Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int left = kWidth, top = kHeight, right = -1, bottom = -1, count = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const size_t i = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
      if (std::memcmp(&a[i], &b[i], 3) == 0) continue;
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

void Paint(std::vector<uint8_t>* picture, const ZCapturePanel& panel) {
  for (const ZCaptureRect& r : panel.rects) {
    const size_t row = size_t{r.width} * 3;
    for (size_t y = 0; y < r.height; ++y) {
      std::copy_n(r.rgb.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                  picture->begin() + static_cast<std::ptrdiff_t>(((r.y + y) * kWidth + r.x) * 3));
    }
  }
}

// Complete kinds a batch carries that the thread converts on the update list.
uint32_t KindsCompleted(const ZCaptureBatch& b) {
  struct Count {
    uint32_t kinds = 0;
  } count;
  EXPECT_EQ(ZCommSplitBatch(
                b.carrier, b.headers.data(), b.headers.size(), b.data.data(), b.data.size(),
                [](const ZCommPacketView& view, uint32_t, void* context) -> int32_t {
                  ZCommCommonHeaderT h;
                  if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr) != 0) {
                    return -1;
                  }
                  const bool counted = h.kind == ZCOMM_DATA_GUI_OBJECT_ALL ||
                                       h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE ||
                                       h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL;
                  if (counted && h.sendOrder == h.total) ++static_cast<Count*>(context)->kinds;
                  return 0;
                },
                &count),
            0);
  return count.kinds;
}

// Queues every packet of a batch on the list of its phase.
void Queue(const ZCaptureBatch& b, bool initial) {
  struct Context {
    bool initial;
  } context{initial};
  ASSERT_EQ(ZCommSplitBatch(
                b.carrier, b.headers.data(), b.headers.size(), b.data.data(), b.data.size(),
                [](const ZCommPacketView& view, uint32_t, void* c) -> int32_t {
                  KorBinary header;
                  header.pBuffer = const_cast<uint8_t*>(view.header);
                  header.size = header.length = ZCOMM_HEADER_SIZE;
                  KorBinary data;
                  data.pBuffer = const_cast<uint8_t*>(view.data);
                  data.size = data.length = view.dataSize;
                  return static_cast<Context*>(c)->initial ? ZCommAddInitGuiList(&header, &data)
                                                           : ZCommAddUpdateGuiList(&header, &data);
                },
                &context),
            0);
}

class CaptureReplay : public testsupport::PortQueueFixture {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    FILE* f = std::fopen(kConfigIni.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "no " << kConfigIni;
    std::string ini;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) ini.append(buf, n);
    std::fclose(f);
    dir_->Write("config.ini", ini);
    dir_->Write("walk.txt", "wait 1500\n" + testsupport::ProjectClickLine(0, 34) + "wait 300\n" +
                                testsupport::ProjectClickLine(1, 33) + "wait 300\n" +
                                testsupport::ProjectClickLine(2, 53) + "wait 100\n");
    status_ =
        testsupport::RunProgramIn(kGuihost, *dir_,
                                  {"--headless", "--dir", dir_->path(), "--script",
                                   dir_->File("walk.txt"), "--capture-gui-data", dir_->path()})
            .status;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    PortQueueFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    g_view = &view_;
    // The session's pools exist before its data arrives (the readers use pool 8).
    PortPoolResetForTesting();
    ASSERT_EQ(ShellConfigurePools(), 18);
    screen_ = ShellStartRecord();
    ZPrcSetScreenRecord(&screen_);
    gui_ = KorMutexCreate();
    ZPrcSetGuiResourceMutex(gui_);
    ZUpObjSetGuiResourceMutexSource([] { return g_mutex; });
    g_mutex = gui_;
    ZCommRecvSession session;
    session.getRemoteAccessStatus = [] {
      std::lock_guard<std::mutex> lock(g_view->mutex);
      return g_view->remoteAccess;
    };
    session.setRecvStatusReceiving = [] {
      std::lock_guard<std::mutex> lock(g_view->mutex);
      if (g_view->recvStatus == ZCOMM_BEFORE_RECV_INIT_GUI) {
        g_view->recvStatus = ZCOMM_DURING_RECV_INIT_GUI;
      }
    };
    session.setRecvStatus = [](uint32_t status) {
      std::lock_guard<std::mutex> lock(g_view->mutex);
      g_view->recvStatus = status;
      g_view->changed.notify_all();
    };
    session.requestDisconnect = [] {
      std::lock_guard<std::mutex> lock(g_view->mutex);
      ++g_view->disconnects;
      g_view->changed.notify_all();
      return true;
    };
    session.guiResourceMutex = [] { return g_mutex; };
    ZCommRecvSetSession(&session);
    ZCommRecvConverters converters = ZCommRecvDefaultConverters();
    converters.guiObject = GuiObjectCounted;
    converters.dynamicImage = DynamicCounted;
    ZCommRecvSetConverters(&converters);
    ASSERT_EQ(ZCommCreateGuiThread(), 0);
  }

  void TearDown() override {
    ZCommDestroyGuiThread();
    if (app_ != nullptr) app_->Destroy();
    ApplicationDestroy();
    app_ = nullptr;
    KorMutexLock(gui_);
    ZPrcReleaseAllTables();
    KorMutexUnlock(gui_);
    if (started_) PortShutdown();
    PortSetShellHooks(nullptr);
    desktop::PanelDestroy();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    PortSurfacesResetForTesting();
    ZPrcUninstallTables();
    VariableTable_DestroyForTesting();
    PortPoolResetForTesting();
    ZCommRecvSetConverters(nullptr);
    ZCommRecvSetSession(nullptr);
    ZUpObjSetGuiResourceMutexSource(nullptr);
    ZPrcSetGuiResourceMutex(nullptr);
    ZPrcSetScreenRecord(nullptr);
    g_mutex = nullptr;
    KorMutexDestroy(gui_);
    g_view = nullptr;
    PortQueueFixture::TearDown();
  }

  // The log lines so far, for a failure's message.
  std::string Logged() const {
    std::string out;
    for (const LogRecord& r : log_.Records()) out += "\n" + std::string(r.message);
    return out;
  }

  // Waits for the fake session's state; false after a minute.
  bool WaitFor(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(view_.mutex);
    return view_.changed.wait_for(lock, std::chrono::minutes(1), pred);
  }

  // The engine started as guiclient starts it once the initial data is in: the display
  // from the same config.ini over the received tables, the client's services, the
  // application.
  void StartClient() {
    desktop::SetProgramDir(dir_->path());
    ShellResetScreenConfig();
    ShellReadScreenConfig();
    ShellRegisterPortHooks();
    ZPrcInstallTables();
    ASSERT_EQ(PortStartup(nullptr), 1);
    started_ = true;
    ClientBindHostServices();
    app_ = ApplicationConstruct<ClientApplication>();
    ASSERT_EQ(app_->SetAttributes(&screen_), 1u);
    ASSERT_EQ(app_->Attach(nullptr), 1u);
    KorMutexLock(gui_);
    app_->SetVisible(1);
    KorMutexUnlock(gui_);
  }

  // Dispatches what is queued, under the GUI mutex as the main loop does.
  void Drain() {
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      if (m.code == MSG_QUIT) break;
      KorMutexLock(gui_);
      app_->DispatchMessage(&m);
      KorMutexUnlock(gui_);
    }
  }

  static inline KorMutex* g_mutex = nullptr;
  static testsupport::TempDir* dir_;
  static int status_;
  testsupport::LogCapture log_;
  SessionView view_;
  SystemConfigRecord screen_;
  KorMutex* gui_ = nullptr;
  ClientApplication* app_ = nullptr;
  bool started_ = false;
};

testsupport::TempDir* CaptureReplay::dir_ = nullptr;
int CaptureReplay::status_ = -1;

TEST_F(CaptureReplay, EveryCycleLeavesTheClientsScreenAsTheHostsPanelsShowIt) {
  ASSERT_EQ(status_, 0) << dir_->Read("stderr.txt");
  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenFile(dir_->File("guidata.capture").c_str()), 0) << reader.Error();
  std::vector<ZCaptureRecord> batches;
  std::map<uint32_t, ZCapturePanel> panels;
  ZCaptureRecord record;
  int32_t r = 0;
  while ((r = reader.Next(&record)) == 1) {
    if (record.kind == ZCAPTURE_RECORD_BATCH) batches.push_back(record);
    if (record.kind == ZCAPTURE_RECORD_PANEL) panels[record.panel.pass] = record.panel;
  }
  ASSERT_EQ(r, 0) << reader.Error();

  // The initial data, then the thread's verdict.
  size_t i = 0;
  for (; i < batches.size() && batches[i].batch.carrier == 1; ++i) Queue(batches[i].batch, true);
  ASSERT_GT(i, 0u);
  ASSERT_TRUE(WaitFor([&] { return view_.recvStatus >= ZCOMM_FAILURE_RECV_INIT_GUI; }));
  ASSERT_EQ(view_.recvStatus, ZCOMM_SUCCESS_RECV_INIT_GUI) << Logged();
  {
    std::lock_guard<std::mutex> lock(view_.mutex);
    view_.remoteAccess = ZCOMM_REMOTE_ACCESS_INIT_RECEIVED;
  }
  ZCommSetInitGuiDone(true);
  StartClient();
  ASSERT_FALSE(HasFatalFailure());
  {
    std::lock_guard<std::mutex> lock(view_.mutex);
    view_.remoteAccess = ZCOMM_REMOTE_ACCESS_RUNNING;
  }

  // The host's picture after each pass, and the client's after each batch group of a
  // pass (a current-GUI making carries pass 0: it shows the last pass drawn before it).
  std::vector<uint8_t> host(static_cast<size_t>(kWidth) * kHeight * 3, 0);
  uint32_t painted = 0;  // the host's passes painted into 'host'
  uint32_t expected = 0;
  size_t compared = 0;
  auto paintUpTo = [&](uint32_t pass) {
    for (auto it = panels.upper_bound(painted); it != panels.end() && it->first <= pass; ++it) {
      Paint(&host, it->second);
      painted = it->first;
    }
  };
  for (; i < batches.size(); ++i) {
    const ZCaptureBatch& b = batches[i].batch;
    ASSERT_EQ(b.carrier, 2) << "record " << batches[i].number;
    expected += KindsCompleted(b);
    Queue(b, false);
    const bool lastOfPass = i + 1 == batches.size() || batches[i + 1].batch.pass != b.pass;
    if (!lastOfPass) continue;
    ASSERT_TRUE(WaitFor([&] { return view_.applied >= expected || view_.disconnects > 0; }));
    ASSERT_EQ(view_.disconnects, 0u) << "record " << batches[i].number << Logged();
    Drain();
    // A current-GUI making carries pass 0; the cycles after it name their passes.
    if (b.pass == 0) continue;
    paintUpTo(b.pass);
    SCOPED_TRACE("record " + std::to_string(batches[i].number) + " pass " + std::to_string(b.pass));
    const std::vector<uint8_t> client = ClientPicture();
    const std::string diff = Differences(client, host);
    if (diff != "none") {
      // Kept after the test: the pictures of the first mismatch.
      char kept[] = "/tmp/capture-replay-XXXXXX";
      ASSERT_NE(mkdtemp(kept), nullptr);
      desktop::WriteBmp24(std::string(kept) + "/client.bmp", kWidth, kHeight, client);
      desktop::WriteBmp24(std::string(kept) + "/host.bmp", kWidth, kHeight, host);
      FAIL() << diff << " differ; both pictures in " << kept << Logged();
    }
    ++compared;
  }
  EXPECT_GT(compared, 10u);
  EXPECT_EQ(ZCommRecvEarlyChangeDropped(), 0u);
}

}  // namespace
