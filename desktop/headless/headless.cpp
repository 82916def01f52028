#include "desktop/headless/headless.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "desktop/message_loop.h"
#include "desktop/panel_image.h"

namespace desktop::detail {

namespace {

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

class Headless final : public BackendImpl {
 public:
  bool Start() override {
    exists_ = false;
    image_.Clear();
    return true;
  }

  void Stop() override { PanelDestroy(); }

  WaitResult Wait(int queueFd, uint32_t timeoutMs) override {
    return Loop().Wait(queueFd, timeoutMs, PollStep);
  }

  void CollectEvents() override {}  // injected input is queued when injected

  bool PanelCreate(const PanelOptions& options) override {
    if (exists_) {
      LOG_ERROR("DESKTOP", "PanelCreate: a panel exists already, title=%s", options.title.c_str());
      return false;
    }
    if (!image_.Reset(options.width, options.height)) {
      LOG_ERROR("DESKTOP", "PanelCreate: size %dx%d refused", options.width, options.height);
      return false;
    }
    exists_ = true;
    return true;
  }

  void PanelDestroy() override {
    exists_ = false;
    image_.Clear();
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

 private:
  bool exists_ = false;
  PanelImage image_;
};

}  // namespace

BackendImpl& HeadlessBackend() {
  static Headless backend;
  return backend;
}

}  // namespace desktop::detail
