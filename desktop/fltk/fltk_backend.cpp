#include "desktop/fltk/fltk_backend.h"

#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.h"
#include "desktop/fltk/fltk_keys.h"
#include "desktop/message_loop.h"
#include "desktop/panel_image.h"
// Last: the X11 headers define macros (None, Bool, Status) that clash with our names.
#include "desktop/fltk/fltk_headers.h"

namespace desktop::detail {

namespace {

// Fl::wait's argument for "no time-out" (FLTK blocks without a limit above ~2^31 s).
constexpr double WAIT_NO_LIMIT_S = 1e20;

__attribute__((format(printf, 1, 2))) void FltkWarning(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LOG_WARNING("DESKTOP", "FLTK: %s", text);
}

__attribute__((format(printf, 1, 2))) void FltkError(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LOG_ERROR("DESKTOP", "FLTK: %s", text);
}

// Fd callbacks only wake Fl::wait; the shared loop looks at the fds itself.
void OnWakeFd(int /*fd*/, void* /*data*/) { Loop().DrainWake(); }
void OnQueueFd(int /*fd*/, void* /*data*/) {}

// FLTK's fd set is a select() set.
bool FitsFdSet(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

void QueueInput(InputKind kind, uint32_t key = 0, char16_t ch = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = Fl::event_x();
  e.y = Fl::event_y();
  const int state = Fl::event_state();
  e.buttons = ((state & FL_BUTTON1) ? 1u : 0u) | ((state & FL_BUTTON3) ? 2u : 0u);
  e.key = key;
  e.ch = ch;
  QueuePanelInput(e);
}

// The panel window. Its handle() only queues messages: nothing of ours runs inside
// FLTK's event dispatch.
class PanelWindow final : public Fl_Window {
 public:
  PanelWindow(int width, int height, const PanelImage* image)
      : Fl_Window(width, height), image_(image) {}

  int handle(int event) override {
    switch (event) {
      case FL_PUSH:
        // The panel takes the keyboard when clicked, as the only window of the program.
        if (Fl::focus() != this) {
          Fl::focus(this);
        }
        Button(true);
        return 1;  // also asks for the drag and release that follow
      case FL_RELEASE:
        Button(false);
        return 1;
      case FL_MOVE:
      case FL_DRAG:
        QueueInput(InputKind::PointerMove);
        return 1;
      case FL_ENTER:  // 1 asks for the moves inside
      case FL_LEAVE:
      case FL_FOCUS:  // 1 takes the keyboard
      case FL_UNFOCUS:
        return 1;
      case FL_KEYDOWN:
      case FL_SHORTCUT:  // a key that reached no focus widget comes as a shortcut
        QueueKeyDown();
        return 1;
      case FL_KEYUP:
        if (const uint32_t vk = VirtualKeyFromFltkKey(Fl::event_key())) {
          QueueInput(InputKind::KeyUp, vk);
        }
        return 1;
      default:
        return Fl_Window::handle(event);
    }
  }

  void draw() override {
    const int iw = image_->width();
    const int ih = image_->height();
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    // Only the damaged part: FLTK has set the clip to the damaged region.
    fl_clip_box(0, 0, iw, ih, x, y, w, h);
    if (w <= 0 || h <= 0) {
      return;
    }
    const size_t stride = static_cast<size_t>(iw) * 3u;
    const uint8_t* top = image_->pixels().data() + static_cast<size_t>(y) * stride +
                         static_cast<size_t>(x) * 3u;
    fl_draw_image(top, x, y, w, h, 3, static_cast<int>(stride));
  }

 private:
  static void Button(bool down) {
    switch (Fl::event_button()) {
      case FL_LEFT_MOUSE:
        QueueInput(down ? InputKind::PointerDown : InputKind::PointerUp);
        break;
      case FL_RIGHT_MOUSE:
        QueueInput(down ? InputKind::RightDown : InputKind::RightUp);
        break;
      default:
        break;  // middle button and wheel: not used by the panel
    }
  }

  static void QueueKeyDown() {
    if (const uint32_t vk = VirtualKeyFromFltkKey(Fl::event_key())) {
      QueueInput(InputKind::KeyDown, vk);
    }
    const int length = Fl::event_length();
    if (length <= 0) {
      return;
    }
    for (const char16_t unit : Utf16FromUtf8(Fl::event_text(), static_cast<size_t>(length))) {
      if (unit != 0x7F) {  // Delete sends no character
        QueueInput(InputKind::Char, 0, unit);
      }
    }
  }

  const PanelImage* image_ = nullptr;
};

void OnCloseButton(Fl_Widget* /*widget*/, void* /*data*/) {
  // FLTK also calls a window's callback for Escape; only the close button closes.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    return;
  }
  QueuePanelClose();
}

class Fltk final : public BackendImpl {
 public:
  bool Start() override {
    // FLTK's own opening ends the process when there is no display: open it here.
    // The connection is kept for the life of the process (FLTK cannot open a second).
    if (fl_display == nullptr) {
      Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) {
        const char* name = getenv("DISPLAY");
        LOG_ERROR("DESKTOP", "FltkStart: cannot open the X display DISPLAY=%s",
                  name != nullptr ? name : "(unset)");
        return false;
      }
      Fl::warning = FltkWarning;
      Fl::error = FltkError;
      fl_open_display(display);
      Fl::visual(FL_RGB);  // exact colours for the panel image where the display has them
    }
    const int wake = Loop().WakeFd();
    if (!FitsFdSet(wake)) {
      LOG_ERROR("DESKTOP", "FltkStart: wake fd=%d outside FLTK's fd set (%d)", wake, FD_SETSIZE);
      return false;
    }
    Fl::add_fd(wake, FL_READ, OnWakeFd, nullptr);
    wakeFd_ = wake;
    return true;
  }

  void Stop() override {
    PanelDestroy();
    UnwatchQueue();
    if (wakeFd_ >= 0) {
      Fl::remove_fd(wakeFd_);
      wakeFd_ = -1;
    }
    Fl::flush();  // the window goes away now, not at the next event round
  }

  WaitResult Wait(int queueFd, uint32_t timeoutMs) override {
    const WaitResult r = Loop().Wait(queueFd, timeoutMs, [this](int q, int, int ms) {
      return Step(q, ms);
    });
    UnwatchQueue();  // watched only while waited on
    return r;
  }

  // Turns pending X events into window messages (and repaints damage); never blocks.
  void CollectEvents() override { Fl::check(); }

  bool PanelCreate(const PanelOptions& options) override {
    if (window_) {
      LOG_ERROR("DESKTOP", "PanelCreate: a panel exists already, title=%s", options.title.c_str());
      return false;
    }
    if (!image_.Reset(options.width, options.height)) {
      LOG_ERROR("DESKTOP", "PanelCreate: size %dx%d refused", options.width, options.height);
      return false;
    }
    auto window = std::make_unique<PanelWindow>(options.width, options.height, &image_);
    window->end();  // a window is a group: nothing else goes into it
    window->copy_label(options.title.c_str());
    window->size_range(options.width, options.height, options.width, options.height);
    if (!options.titleBar) {
      window->border(0);
    }
    window->callback(OnCloseButton);
    window->show();
    Fl::focus(window.get());
    window_ = std::move(window);
    return true;
  }

  void PanelDestroy() override {
    if (window_) {
      window_->hide();
      window_.reset();
    }
    image_.Clear();
  }

  bool PanelExists() override { return window_ != nullptr; }

  void PanelUpdate(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* rgb,
                   size_t stride) override {
    PanelRect r;
    if (image_.Copy(x, y, width, height, rgb, stride, &r)) {
      // Repainted from the image at the next event round (pump or wait).
      window_->damage(FL_DAMAGE_USER1, r.x, r.y, r.width, r.height);
    }
  }

  std::vector<uint8_t> PanelPixels(int32_t* width, int32_t* height) override {
    *width = image_.width();
    *height = image_.height();
    return image_.pixels();
  }

  bool TakesInjectedInput() const override { return false; }

 private:
  MessageLoop::StepResult Step(int queueFd, int timeoutMs) {
    MessageLoop::StepResult r;
    if (queueFd >= 0) {
      r = LookAtQueue(queueFd);
      if (r.failed || r.queueReady) {
        return r;
      }
      if (!FitsFdSet(queueFd)) {
        LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d outside FLTK's fd set (%d)",
                  queueFd, FD_SETSIZE);
        r.failed = true;
        return r;
      }
      if (watchedQueueFd_ != queueFd) {
        UnwatchQueue();
        Fl::add_fd(queueFd, FL_READ, OnQueueFd, nullptr);
        watchedQueueFd_ = queueFd;
      }
    }
    // Handles X events (queued as window messages), repaints, and returns when one
    // came, a watched fd became readable or the time ran out.
    Fl::wait(timeoutMs < 0 ? WAIT_NO_LIMIT_S : timeoutMs / 1000.0);
    if (queueFd >= 0) {
      r = LookAtQueue(queueFd);
    }
    return r;
  }

  // Readable, unusable or idle, without reading it: the engine queue resets it.
  static MessageLoop::StepResult LookAtQueue(int queueFd) {
    MessageLoop::StepResult r;
    pollfd fd{};
    fd.fd = queueFd;
    fd.events = POLLIN;
    const int rc = poll(&fd, 1, 0);
    if (rc < 0) {
      if (errno != EINTR) {
        LOG_ERROR("DESKTOP", "WaitForQueueOrInput: poll failed, queueFd=%d errno=%d (%s)",
                  queueFd, errno, strerror(errno));
        r.failed = true;
      }
    } else if (rc > 0) {
      if (fd.revents & POLLIN) {
        r.queueReady = true;
      } else {
        LOG_ERROR("DESKTOP", "WaitForQueueOrInput: queueFd=%d unusable, revents=0x%x", queueFd,
                  static_cast<unsigned>(fd.revents));
        r.failed = true;
      }
    }
    return r;
  }

  void UnwatchQueue() {
    if (watchedQueueFd_ >= 0) {
      Fl::remove_fd(watchedQueueFd_);
      watchedQueueFd_ = -1;
    }
  }

  int wakeFd_ = -1;
  int watchedQueueFd_ = -1;
  PanelImage image_;
  std::unique_ptr<PanelWindow> window_;
};

}  // namespace

BackendImpl& FltkBackend() {
  // Never destroyed: a window left open must not be torn down at exit, after the
  // X connection may be gone.
  static Fltk* backend = new Fltk;
  return *backend;
}

}  // namespace desktop::detail
