#include "desktop/headless/headless.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "desktop/message_loop.h"
#include "desktop/panel_image.h"

namespace desktop::detail {

namespace {

// Waits up to timeoutMs on both descriptors. An interrupted poll gives an empty result, not a
// failure, so the loop simply goes round again. Wake fd readiness only ends the wait and is not
// reported.
MessageLoop::StepResult PollStep(int queueFd, int wakeFd, int timeoutMs) {
  MessageLoop::StepResult r;
  pollfd fds[2] = {};
  fds[0].fd = queueFd;  // poll ignores negative fds
  fds[0].events = POLLIN;
  fds[1].fd = wakeFd;
  fds[1].events = POLLIN;
  const int rc = poll(fds, 2, timeoutMs);
  if (rc < 0) {
    if (errno != EINTR) {
      LOG_ERROR("DESKTOP", "WaitForQueueOrInput: poll failed, queueFd=%d errno=%d (%s)", queueFd,
                errno, strerror(errno));
      r.failed = true;
    }
    return r;
  }
  // The queue fd is only looked at: the engine queue resets it when it empties.
  if (fds[0].revents & POLLIN) {
    r.queueReady = true;
  } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
    LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d unusable, revents=0x%x", queueFd,
              static_cast<unsigned>(fds[0].revents));
    r.failed = true;
  }
  return r;
}

// Main thread only; kept across Init and Shutdown so a test sets it once.
int32_t g_desktopWidth = 3840;
int32_t g_desktopHeight = 2160;

class Headless final : public BackendImpl {
 public:
  // Only the panel is reset; frame_ and its size are cleared by Stop, through FrameDestroy.
  bool Start() override {
    exists_ = false;
    image_.Clear();
    return true;
  }

  // Calls the member FrameDestroy, which drops the panel and the frame flag; the menu tree in
  // frame.cpp is untouched.
  void Stop() override { FrameDestroy(); }

  WaitResult Wait(int queueFd, uint32_t timeoutMs) override {
    return Loop().Wait(queueFd, timeoutMs, PollStep);
  }

  void CollectEvents() override {}  // injected input is queued when injected

  bool PanelCreate(const PanelOptions& options) override {
    if (exists_) {
      LOG_ERROR("DESKTOP", "PanelCreate: a panel exists already, title=%s", options.title.c_str());
      return false;
    }
    // Inside a frame the panel fills its client area under the menu bar.
    const int32_t w = frame_ ? frameWidth_ : options.width;
    // Inside a frame, the options' size is ignored. Example: a frame of 800x600 gives an 800x580
    // panel; a frame 20 or fewer pixels tall still gets a panel 1 pixel high.
    const int32_t h = frame_ ? std::max(frameHeight_ - HEADLESS_MENU_BAR, 1) : options.height;
    if (!image_.Reset(w, h)) {
      LOG_ERROR("DESKTOP", "PanelCreate: size %dx%d refused", w, h);
      return false;
    }
    exists_ = true;
    // Each new panel starts with empty scroll bars; slot 0 is horizontal, 1 vertical.
    bars_[0] = ScrollBarState{};
    bars_[1] = ScrollBarState{};
    return true;
  }

  void PanelDestroy() override {
    exists_ = false;
    image_.Clear();
  }

  uint8_t* PanelBuffer(int32_t* width, int32_t* height, size_t* stride) override {
    *width = image_.width();
    *height = image_.height();
    *stride = image_.stride();
    return image_.data();
  }

  void PanelInvalidate(int32_t, int32_t, int32_t, int32_t) override {}  // shown as written

  void PanelClientSize(int32_t* width, int32_t* height) override {
    *width = image_.width();
    *height = image_.height();
  }

  void PanelSetClientSize(int32_t width, int32_t height) override {
    // A refused resize changes nothing and queues no notice; a successful one reports the size the
    // image actually took.
    if (!image_.Resize(width, height)) return;
    QueuePanelResized(image_.width(), image_.height());
  }

  void PanelSetMinimumSize(int32_t, int32_t) override {}  // nobody drags a headless frame

  void PanelSetScrollBar(ScrollAxis axis, const ScrollBarState& state) override {
    bars_[axis == ScrollAxis::Horizontal ? 0 : 1] = state;
  }

  ScrollBarState PanelGetScrollBar(ScrollAxis axis) override {
    return bars_[axis == ScrollAxis::Horizontal ? 0 : 1];
  }

  void DesktopSize(int32_t* width, int32_t* height) override {
    *width = g_desktopWidth;
    *height = g_desktopHeight;
  }

  // Reports 0 x 0 whatever the flag asks.
  void FrameSize(bool, int32_t* width, int32_t* height) override {
    *width = 0;
    *height = 0;
  }

  bool PanelExists() override { return exists_; }

  void PanelUpdate(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
                   size_t stride) override {
    image_.Copy(x, y, width, height, rgb, stride, nullptr);
  }

  std::vector<uint8_t> PanelPixels(int32_t* width, int32_t* height) override {
    *width = image_.width();
    *height = image_.height();
    return image_.pixels();
  }

  bool TakesInjectedInput() const override { return true; }

  // Always succeeds; desktop::FrameCreate has already refused bad sizes and a second frame or
  // panel.
  bool FrameCreate(const FrameOptions& options) override {
    frame_ = true;
    frameWidth_ = options.width;
    frameHeight_ = options.height;
    return true;
  }

  // The panel is destroyed whether or not it was created inside the frame.
  void FrameDestroy() override {
    PanelDestroy();
    frame_ = false;
  }

  bool FrameExists() override { return frame_; }

  void FrameClientSize(int32_t* width, int32_t* height) override {
    *width = frameWidth_;
    *height = frameHeight_;
  }

  int32_t MenuBarHeight() override { return HEADLESS_MENU_BAR; }
  void FrameShowMenu(const std::vector<MenuEntry>&) override {}  // kept by frame.cpp
  void FrameFocusPanel() override {}
  void SetTopTitle(const std::string&) override {}  // window.cpp keeps it for WindowTitle
  // Never called: frame.cpp and dialog.cpp answer headless themselves.
  int CloseForeignWindows(const std::vector<int32_t>&, const std::string&) override { return 0; }
  bool DialogShow(Dialog&) override { return false; }
  bool MessageBoxShow(const Dialog*, const MessageBoxRecord&) override { return true; }

 private:
  // A fixed menu bar, so that headless sizes are the same everywhere.
  static constexpr int32_t HEADLESS_MENU_BAR = 20;

  bool frame_ = false;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  bool exists_ = false;
  PanelImage image_;
  ScrollBarState bars_[2];
};

}  // namespace

// A function-local static, built on first call and the same object afterwards, so its state
// persists across Start and Stop except what they reset.
BackendImpl& HeadlessBackend() {
  static Headless backend;
  return backend;
}

}  // namespace desktop::detail

namespace desktop {

void SetHeadlessDesktopSize(int32_t width, int32_t height) {
  // Sizes of zero or below become 1, so DesktopSize never reports an empty desktop. Example: (0,
  // 1080) stores 1 x 1080.
  detail::g_desktopWidth = width > 0 ? width : 1;
  detail::g_desktopHeight = height > 0 ? height : 1;
}

}  // namespace desktop
