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

// Room the window manager's frame is taken to need around a window with a title bar
// (the real one is known only once the window is mapped).
constexpr int32_t FRAME_WIDTH = 10;
constexpr int32_t FRAME_HEIGHT = 36;

void OnScrollBar(Fl_Widget* widget, void* data);

// The panel window: the client area shows the image; a horizontal bar below it and a
// vertical bar to its right take their room from the window when shown. Its handle()
// only queues messages: nothing of ours runs inside FLTK's event dispatch.
class PanelWindow final : public Fl_Window {
 public:
  PanelWindow(int width, int height, PanelImage* image)
      : Fl_Window(width, height), image_(image) {
    // Created inside the window's group, which owns and deletes them.
    hbar_ = new Fl_Scrollbar(0, 0, 1, 1);
    vbar_ = new Fl_Scrollbar(0, 0, 1, 1);
    hbar_->type(FL_HORIZONTAL);
    vbar_->type(FL_VERTICAL);
    hbar_->callback(OnScrollBar, this);
    vbar_->callback(OnScrollBar, this);
    hbar_->hide();
    vbar_->hide();
    resizable(nullptr);  // the children are laid out by Layout()
    Layout(false);
  }

  int handle(int event) override {
    switch (event) {
      case FL_PUSH:
        if (OnBar()) {
          return Fl_Window::handle(event);  // the bar takes its own drag and release
        }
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
        // A drag keeps coming while the button is held, outside the window too, with
        // coordinates relative to the window (negative left of or above it).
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

  void resize(int x, int y, int w, int h) override {
    Fl_Window::resize(x, y, w, h);
    Layout(true);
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
    if (w > 0 && h > 0 && image_->data() != nullptr) {
      const size_t stride = image_->stride();
      const uint8_t* top = image_->pixels().data() + static_cast<size_t>(y) * stride +
                           static_cast<size_t>(x) * 3u;
      fl_draw_image(top, x, y, w, h, 3, static_cast<int>(stride));
    }
    if (hbar_->visible() && vbar_->visible()) {
      fl_rectf(iw, ih, this->w() - iw, this->h() - ih, FL_BACKGROUND_COLOR);
    }
    if (hbar_->visible()) draw_child(*hbar_);
    if (vbar_->visible()) draw_child(*vbar_);
  }

  void SetBar(ScrollAxis axis, const ScrollBarState& state) {
    Fl_Scrollbar& bar = axis == ScrollAxis::Horizontal ? *hbar_ : *vbar_;
    states_[axis == ScrollAxis::Horizontal ? 0 : 1] = state;
    const int total = state.max + 1 > 1 ? state.max + 1 : 1;
    const int page = state.page < 1 ? 1 : (state.page > total ? total : state.page);
    bar.value(state.pos, page, 0, total);
    bar.linesize(1);
    if (state.shown != (bar.visible() != 0)) {
      if (state.shown) {
        bar.show();
      } else {
        bar.hide();
      }
      Layout(true);
    }
    redraw();
  }

  ScrollBarState Bar(ScrollAxis axis) const {
    return states_[axis == ScrollAxis::Horizontal ? 0 : 1];
  }

  void SetClientSize(int cw, int ch) {
    size(cw + (vbar_->visible() ? BarSize() : 0), ch + (hbar_->visible() ? BarSize() : 0));
    Layout(true);
  }

  void ScrollBy(Fl_Scrollbar* bar) {
    InputEvent e;
    e.kind = InputKind::Scroll;
    e.axis = bar == hbar_ ? ScrollAxis::Horizontal : ScrollAxis::Vertical;
    e.request = SCROLL_THUMB_TRACK | (static_cast<uint32_t>(bar->value() & 0xFFFF) << 16);
    QueuePanelInput(e);
  }

 private:
  static int BarSize() { return Fl::scrollbar_size(); }

  bool OnBar() const {
    const int ex = Fl::event_x();
    const int ey = Fl::event_y();
    return (hbar_->visible() && ex >= hbar_->x() && ey >= hbar_->y()) ||
           (vbar_->visible() && ex >= vbar_->x() && ey >= vbar_->y());
  }

  // The client area is the window less the bars shown; a changed size makes a new
  // (black) image and tells the shell.
  void Layout(bool notify) {
    const int bar = BarSize();
    int cw = w() - (vbar_->visible() ? bar : 0);
    int ch = h() - (hbar_->visible() ? bar : 0);
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    hbar_->resize(0, ch, cw, bar);
    vbar_->resize(cw, 0, bar, ch);
    if (cw == image_->width() && ch == image_->height()) {
      return;
    }
    image_->Resize(cw, ch);
    redraw();
    if (notify) {
      QueuePanelResized(image_->width(), image_->height());
    }
  }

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

  PanelImage* image_ = nullptr;
  Fl_Scrollbar* hbar_ = nullptr;
  Fl_Scrollbar* vbar_ = nullptr;
  ScrollBarState states_[2];
};

void OnScrollBar(Fl_Widget* widget, void* data) {
  static_cast<PanelWindow*>(data)->ScrollBy(static_cast<Fl_Scrollbar*>(widget));
}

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
    SizeRange(window.get(), options.minWidth, options.minHeight);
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

  uint8_t* PanelBuffer(int32_t* width, int32_t* height, size_t* stride) override {
    *width = image_.width();
    *height = image_.height();
    *stride = image_.stride();
    return image_.data();
  }

  void PanelInvalidate(int32_t x, int32_t y, int32_t width, int32_t height) override {
    // Repainted from the image at the next event round (pump or wait).
    window_->damage(FL_DAMAGE_USER1, x, y, width, height);
  }

  void PanelClientSize(int32_t* width, int32_t* height) override {
    *width = image_.width();
    *height = image_.height();
  }

  void PanelSetClientSize(int32_t width, int32_t height) override {
    window_->SetClientSize(width, height);
  }

  void PanelSetMinimumSize(int32_t width, int32_t height) override {
    SizeRange(window_.get(), width, height);
  }

  void PanelSetScrollBar(ScrollAxis axis, const ScrollBarState& state) override {
    window_->SetBar(axis, state);
  }

  ScrollBarState PanelGetScrollBar(ScrollAxis axis) override { return window_->Bar(axis); }

  void DesktopSize(int32_t* width, int32_t* height) override {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    Fl::screen_work_area(x, y, w, h);
    *width = w;
    *height = h;
  }

  void FrameSize(bool titleBar, int32_t* width, int32_t* height) override {
    *width = titleBar ? FRAME_WIDTH : 0;
    *height = titleBar ? FRAME_HEIGHT : 0;
  }

  bool TakesInjectedInput() const override { return false; }

  // The frame and dialogs come next; until then guihost shows the bare panel.
  bool FrameCreate(const FrameOptions&) override {
    LOG_WARNING("DESKTOP", "FrameCreate: no frame on this backend yet");
    return false;
  }
  void FrameDestroy() override {}
  bool FrameExists() override { return false; }
  void FrameClientSize(int32_t* width, int32_t* height) override { *width = *height = 0; }
  int32_t MenuBarHeight() override { return 25; }
  void FrameShowMenu(const std::vector<MenuEntry>&) override {}
  void FrameFocusPanel() override {}
  int CloseForeignWindows(const std::vector<int32_t>&, const std::string&) override { return 0; }
  bool DialogShow(Dialog&) override { return false; }
  bool MessageBoxShow(const Dialog*, const MessageBoxRecord&) override { return false; }

 private:
  static void SizeRange(Fl_Window* window, int32_t minWidth, int32_t minHeight) {
    // No maximum: the user sizes the window freely above the minimum.
    window->size_range(minWidth > 0 ? minWidth : 1, minHeight > 0 ? minHeight : 1, 0, 0);
  }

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
