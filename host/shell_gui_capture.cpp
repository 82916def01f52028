#include "host/shell_gui_capture.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "host/shell_display_hook.h"
#include "host/shell_main_loop.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "remote/format/zcomm_capture.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"
#include "remote/server/zthread_threads.h"

namespace {

struct Area {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Writes what the batchers hand on into the capture file, each batch with the pass
// it belongs to.
class FileSink : public ZThreadDeliverySink {
 public:
  explicit FileSink(ZCaptureWriter& writer) : writer_(writer) {}
  int32_t Deliver(const ZThreadDelivery& delivery) override {
    if (delivery.command != ZTHREAD_SEND_GUI_DATA) {
      LOG_INFO("SHELL", "ShellGuiCapture: command %u for the capture client not kept",
               delivery.command);
      return 0;
    }
    const ZCommBatchWriter* b = delivery.batch;
    if (b == nullptr || b->count() == 0) return 0;
    // A request for every client in remote access names none: here that is the
    // capture client alone.
    const char* name = delivery.name;
    if (delivery.target == ZTHREAD_TARGET_ALL || name == nullptr || name[0] == '\0') {
      name = SHELL_GUI_CAPTURE_CLIENT;
    }
    const int32_t rc = writer_.WriteBatch(b->carrier(), name, pass, b->headerBlob(),
                                          b->headerSize(), b->dataBlob(), b->dataSize());
    if (rc != 0) {
      ++failures;
      return -3;
    }
    return 0;
  }

  uint32_t pass = 0;
  uint32_t failures = 0;

 private:
  ZCaptureWriter& writer_;
};

struct Capture {
  bool active = false;
  std::string path;
  GuiSystem* app = nullptr;
  ZCaptureWriter writer;
  std::unique_ptr<FileSink> sink;
  std::unique_ptr<ZThreadUpdateBatcher> batcher;
  bool queueMade = false;
  bool makerMade = false;
  // With the server running its update thread hands the capture what it delivers.
  bool served = false;
  std::unique_ptr<ZThreadDeliverySink> tap;
  std::mutex stopMutex;
  std::condition_variable stopSeen;
  bool stopReached = false;
  bool clientRegistered = false;
  bool currentMade = false;
  bool draining = false;
  // ShellGuiCaptureFinish ran, and whether every record was written.
  bool finished = false;
  bool whole = false;
  uint32_t markerFailures = 0;
  // The open panel record: its pass (0 none yet), whether it is the first (the whole
  // screen), and the areas blitted since it opened.
  uint32_t panelPass = 0;
  bool wholeScreen = true;
  std::vector<Area> areas;
  uint32_t panelFailures = 0;
  // The port's hooks with the blit watched.
  const PortShellHooks* originalHooks = nullptr;
  PortShellHooks hooks;
  std::vector<uint8_t> rgb;
};

// Made by Start, gone after Stop.
std::unique_ptr<Capture> g_capture;

constexpr size_t kMaxAreas = ZCAPTURE_MAX_RECTS;

// A pass marker: queued before a making, so that everything queued after it up to the
// next marker is that making's. No target of the server's: only the capture's drain
// takes it, and never hands it to the batching.
constexpr uint16_t kMarkerTarget = 0;

void FreeMarker(void* payload) { delete static_cast<uint32_t*>(payload); }

// The marker the stop queues last: everything before it has reached the file once the
// update thread hands it over.
constexpr uint32_t kStopMarker = 0xFFFFFFFFu;

bool IsMarker(const ZThreadSendData& r) {
  return r.command == ZTHREAD_SEND_END_OF_CYCLE && r.target == kMarkerTarget &&
         r.freeFunction == &FreeMarker && r.pData != nullptr;
}

void QueueMarker(Capture& c, uint32_t pass) {
  ZThreadSendData marker;
  marker.command = ZTHREAD_SEND_END_OF_CYCLE;
  marker.target = kMarkerTarget;
  marker.pData = new uint32_t(pass);
  marker.freeFunction = &FreeMarker;
  const int32_t rc = ZThreadSetSendData(&marker);
  if (rc != 0) {
    FreeMarker(marker.pData);
    if (c.markerFailures++ == 0) {
      LOG_ERROR("SHELL", "ShellGuiCapture: pass %u's marker not queued (%d)", pass, rc);
    }
  }
}

// The update thread's deliveries into the file: batches for all clients and for the
// capture client, each under the pass its marker named.
class TapSink : public ZThreadDeliverySink {
 public:
  explicit TapSink(Capture& c) : c_(c) {}
  int32_t Deliver(const ZThreadDelivery& delivery) override { return c_.sink->Deliver(delivery); }
  void OnControl(const ZThreadSendData& request) override {
    if (!IsMarker(request)) return;
    const uint32_t pass = *static_cast<const uint32_t*>(request.pData);
    if (pass != kStopMarker) {
      c_.sink->pass = pass;
      return;
    }
    std::lock_guard<std::mutex> lock(c_.stopMutex);
    c_.stopReached = true;
    c_.stopSeen.notify_all();
  }

 private:
  Capture& c_;
};

void WatchBlit(int16_t x, int16_t y, int16_t width, int16_t height) {
  if (g_capture == nullptr) return;
  Capture& c = *g_capture;
  if (c.originalHooks != nullptr && c.originalHooks->blitToWindow != nullptr) {
    c.originalHooks->blitToWindow(x, y, width, height);
  }
  if (!c.active || width <= 0 || height <= 0) return;
  const Area a{x, y, width, height};
  if (!c.areas.empty()) {
    const Area& last = c.areas.back();
    if (last.x == a.x && last.y == a.y && last.width == a.width && last.height == a.height) {
      return;
    }
  }
  if (c.areas.size() < kMaxAreas) {
    c.areas.push_back(a);
    return;
  }
  // More areas than a record carries: their bounding box stands for them all.
  int32_t left = a.x, top = a.y, right = a.x + a.width, bottom = a.y + a.height;
  for (const Area& b : c.areas) {
    left = std::min(left, b.x);
    top = std::min(top, b.y);
    right = std::max(right, b.x + b.width);
    bottom = std::max(bottom, b.y + b.height);
  }
  c.areas.assign(1, Area{left, top, right - left, bottom - top});
}

uint32_t ReadPixel(const uint8_t* at, uint32_t bytes) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

// Writes the open panel record from the screen bitmap as it is now.
void WritePanel(Capture& c) {
  if (c.panelPass == 0) return;
  const ScreenBitmap* bitmap = ShellGetScreenBitmap();
  const ScreenConfig* config = ShellGetScreenConfig();
  if (bitmap == nullptr || bitmap->pixels == nullptr || config == nullptr ||
      config->format == nullptr || bitmap->bitsPerPixel % 8 != 0 || bitmap->bitsPerPixel < 8 ||
      bitmap->bitsPerPixel > 32 || bitmap->width < 1 || bitmap->height < 1 ||
      bitmap->width > ZCAPTURE_MAX_SCREEN || bitmap->height > ZCAPTURE_MAX_SCREEN) {
    if (c.panelFailures++ == 0) {
      LOG_ERROR("SHELL", "ShellGuiCapture: no screen bitmap for pass %u's panel", c.panelPass);
    }
    return;
  }
  const int32_t sw = bitmap->width;
  const int32_t sh = bitmap->height;
  std::vector<Area> areas;
  if (c.wholeScreen) {
    areas.push_back(Area{0, 0, sw, sh});
  } else {
    for (const Area& a : c.areas) {
      const int32_t left = std::max(a.x, 0);
      const int32_t top = std::max(a.y, 0);
      const int32_t right = std::min(a.x + a.width, sw);
      const int32_t bottom = std::min(a.y + a.height, sh);
      if (left < right && top < bottom)
        areas.push_back(Area{left, top, right - left, bottom - top});
    }
    // A pass that blitted nothing still pairs with its cycle: one pixel, unchanged.
    if (areas.empty()) areas.push_back(Area{0, 0, 1, 1});
  }
  size_t total = 0;
  for (const Area& a : areas) total += static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
  c.rgb.resize(total * 3);

  const PixelFormat* f = config->format;
  const ChannelInfo r = PortMaskInfo(f->redMask);
  const ChannelInfo g = PortMaskInfo(f->greenMask);
  const ChannelInfo b = PortMaskInfo(f->blueMask);
  const uint32_t bytes = bitmap->bitsPerPixel / 8;
  std::vector<ZCaptureRectView> views;
  size_t at = 0;
  for (const Area& a : areas) {
    ZCaptureRectView v;
    v.x = static_cast<uint16_t>(a.x);
    v.y = static_cast<uint16_t>(a.y);
    v.width = static_cast<uint16_t>(a.width);
    v.height = static_cast<uint16_t>(a.height);
    v.rgb = c.rgb.data() + at;
    v.stride = static_cast<size_t>(a.width) * 3;
    for (int32_t y = a.y; y < a.y + a.height; ++y) {
      const uint8_t* src = bitmap->pixels + static_cast<size_t>(y) * bitmap->stride +
                           static_cast<size_t>(a.x) * bytes;
      for (int32_t x = 0; x < a.width; ++x, src += bytes) {
        const uint32_t p = ReadPixel(src, bytes);
        c.rgb[at++] =
            static_cast<uint8_t>(PortChannelExpand(p, f->redMask, r.shift, r.lowBit, r.fill));
        c.rgb[at++] =
            static_cast<uint8_t>(PortChannelExpand(p, f->greenMask, g.shift, g.lowBit, g.fill));
        c.rgb[at++] =
            static_cast<uint8_t>(PortChannelExpand(p, f->blueMask, b.shift, b.lowBit, b.fill));
      }
    }
    views.push_back(v);
  }
  const int32_t rc = c.writer.WritePanel(c.panelPass, static_cast<uint16_t>(sw),
                                         static_cast<uint16_t>(sh), views.data(), views.size());
  if (rc != 0 && c.panelFailures++ == 0) {
    LOG_ERROR("SHELL", "ShellGuiCapture: pass %u's panel not written (%d)", c.panelPass, rc);
  }
  if (rc == 0) c.wholeScreen = false;
}

// At a pass's start, before its change cycle: the last pass's panel is complete now,
// since nothing of this pass is drawn yet.
void OnPass(uint32_t pass) {
  if (g_capture == nullptr || !g_capture->active) return;
  Capture& c = *g_capture;
  if (c.clientRegistered) QueueMarker(c, pass);
  WritePanel(c);
  c.panelPass = pass;
  c.areas.clear();
}

void MakeCurrentGui(Capture& c) {
  if (c.currentMade || c.app == nullptr || c.app->GetCurrentScreen() == nullptr) return;
  c.currentMade = true;
  // The client comes into remote access with its current GUI: no change cycle may
  // run for it before.
  const int32_t reg = ZConnClntRegisterCaptureClient(SHELL_GUI_CAPTURE_CLIENT);
  if (reg != 0) {
    LOG_ERROR("SHELL", "ShellGuiCapture: ZConnClntRegisterCaptureClient()=%d", reg);
    return;
  }
  c.clientRegistered = true;
  QueueMarker(c, 0);
  const int32_t rc = ZMakeDataMakeAllCurrentObjectData(SHELL_GUI_CAPTURE_CLIENT);
  if (rc != 0) LOG_ERROR("SHELL", "ShellGuiCapture: ZMakeDataMakeAllCurrentObjectData()=%d", rc);
  ShellGuiCaptureDrain();
}

void AfterDispatch() {
  if (g_capture == nullptr || !g_capture->active) return;
  MakeCurrentGui(*g_capture);
  ShellGuiCaptureDrain();
}

// Takes down whatever Start made, in the reverse order.
void Release(Capture& c) {
  if (c.tap != nullptr) ZThreadSetDeliveryTap(nullptr, nullptr);
  c.tap.reset();
  ShellSetAfterDispatch(nullptr);
  ShellSetPassObserver(nullptr);
  if (c.originalHooks != nullptr) {
    PortSetShellHooks(c.originalHooks);
    c.originalHooks = nullptr;
  }
  if (c.clientRegistered) ZConnClntUnregisterCaptureClient();
  c.clientRegistered = false;
  c.writer.Close();
  if (c.makerMade) {
    const int32_t rc = ZMakeDataFinalize();
    if (rc != 0) LOG_ERROR("SHELL", "ShellGuiCapture: ZMakeDataFinalize()=%d", rc);
  }
  c.makerMade = false;
  if (c.queueMade) ZThreadQueueFinalize();
  c.queueMade = false;
  c.batcher.reset();
  c.sink.reset();
  c.active = false;
  c.app = nullptr;
  c.areas.clear();
  c.rgb.clear();
  c.rgb.shrink_to_fit();
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ShellGuiCapturePrepareFolder(const std::string& folder, std::string* path,
                                  std::string* error) {
  if (folder.empty()) {
    *error = "no folder given";
    return false;
  }
  std::string dir = folder;
  if (dir.back() != '/') dir += '/';
  // Each missing folder on the way, from the top.
  for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    struct stat st {};
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        *error = part + " is not a folder";
        return false;
      }
      continue;
    }
    if (mkdir(part.c_str(), 0755) != 0 && !IsFolder(part)) {
      *error = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  *path = dir + SHELL_GUI_CAPTURE_FILE;
  return true;
}

bool ShellGuiCaptureStart(const std::string& path, const SystemConfigRecord& start, GuiSystem& app,
                          std::string* error) {
  if (g_capture != nullptr) {
    *error = "a capture runs already";
    return false;
  }
  g_capture = std::make_unique<Capture>();
  Capture& c = *g_capture;
  c.path = path;
  c.app = &app;
  c.sink = std::make_unique<FileSink>(c.writer);
  c.batcher = std::make_unique<ZThreadUpdateBatcher>();
  ZThreadInitialBatcher initial;
  if (!c.batcher->Ready() || !initial.Ready()) {
    *error = "no memory for the batches";
    Release(c);
    g_capture.reset();
    return false;
  }
  if (c.writer.Open(path.c_str()) != 0) {
    *error = "cannot write " + path;
    Release(c);
    g_capture.reset();
    return false;
  }
  // A running server has the queue, the maker and the update thread: the capture then
  // takes what that thread delivers.
  c.served = ZMakeDataGetInitialData() != nullptr;
  const int32_t queue = c.served ? 0 : ZThreadQueueInitialize();
  if (queue != 0) {
    *error = "the send queue could not be made (" + std::to_string(queue) + ")";
    Release(c);
    g_capture.reset();
    return false;
  }
  c.queueMade = !c.served;
  const int32_t maker = c.served ? 0 : ZMakeDataInitialize(&start);
  if (maker != 0) {
    *error = "the GUI data maker did not start (" + std::to_string(maker) + ")";
    Release(c);
    g_capture.reset();
    return false;
  }
  c.makerMade = !c.served;

  c.sink->pass = 0;
  const int32_t sent = initial.Send(ZMakeDataGetInitialData(), SHELL_GUI_CAPTURE_CLIENT, *c.sink);
  if (sent != 0) {
    *error = "the initial data was not written (" + std::to_string(sent) + ")";
    Release(c);
    g_capture.reset();
    return false;
  }

  c.originalHooks = PortGetShellHooks();
  if (c.originalHooks != nullptr) {
    c.hooks = *c.originalHooks;
    c.hooks.blitToWindow = &WatchBlit;
    PortSetShellHooks(&c.hooks);
  }
  // What the screen shows now is what the current-GUI making sees.
  c.panelPass = ShellDisplayPassNumber();
  c.wholeScreen = true;
  c.active = true;
  if (c.served) {
    c.tap = std::make_unique<TapSink>(c);
    ZThreadSetDeliveryTap(c.tap.get(), SHELL_GUI_CAPTURE_CLIENT);
  }
  ShellSetPassObserver(&OnPass);
  ShellSetAfterDispatch(&AfterDispatch);
  MakeCurrentGui(c);
  return true;
}

void ShellGuiCaptureDrain() {
  if (g_capture == nullptr || !g_capture->active || g_capture->draining) return;
  if (g_capture->served) return;  // the update thread drains the queue
  Capture& c = *g_capture;
  c.draining = true;
  for (;;) {
    ZThreadSendData* request = nullptr;
    const int32_t taken = ZThreadTakeSendData(&request);
    if (taken <= 0) break;
    if (IsMarker(*request)) {
      // The making before is complete: its batch goes out under its own pass.
      c.batcher->Flush(*c.sink);
      c.sink->pass = *static_cast<const uint32_t*>(request->pData);
      ZThreadFreeSendData(request);
    } else {
      c.batcher->Take(request, *c.sink);
    }
    if (taken == 2) break;
  }
  c.batcher->Flush(*c.sink);
  c.draining = false;
}

bool ShellGuiCaptureFinish() {
  if (g_capture == nullptr) return false;
  Capture& c = *g_capture;
  if (c.finished) return c.whole;
  ShellGuiCaptureDrain();
  if (c.served && c.tap != nullptr) {
    // Whatever was queued before the stop reaches the file first.
    QueueMarker(c, kStopMarker);
    std::unique_lock<std::mutex> lock(c.stopMutex);
    if (!c.stopSeen.wait_for(lock, std::chrono::seconds(5), [&] { return c.stopReached; })) {
      LOG_ERROR("SHELL", "ShellGuiCapture: the send thread did not hand over the last making");
      ++c.sink->failures;
    }
  }
  // Nothing reaches the file after its last panel record.
  if (c.tap != nullptr) ZThreadSetDeliveryTap(nullptr, nullptr);
  WritePanel(c);
  c.active = false;
  c.finished = true;
  c.whole = c.writer.IsOpen() && c.sink->failures == 0 && c.panelFailures == 0;
  return c.whole;
}

bool ShellGuiCaptureStop() {
  if (g_capture == nullptr) return false;
  const bool whole = ShellGuiCaptureFinish();
  Release(*g_capture);
  g_capture.reset();
  return whole;
}

bool ShellGuiCaptureActive() { return g_capture != nullptr && g_capture->active; }
