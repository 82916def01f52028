#include "desktop/fltk/fltk_backend.h"

#include <poll.h>
#include <sys/select.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/log.h"
#include "desktop/fltk/fltk_dialog.h"
#include "desktop/fltk/fltk_keys.h"
#include "desktop/fltk/fltk_menu.h"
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

// The X key code of the key being pressed, while it is down: a second press before its
// release is the keyboard's repeat.
unsigned g_heldKeycode = 0;

unsigned EventKeycode() {
  const bool key =
      fl_xevent != nullptr && (fl_xevent->type == KeyPress || fl_xevent->type == KeyRelease);
  return key ? fl_xevent->xkey.keycode : 0;
}

uint32_t KeyData(unsigned keycode, bool repeat) {
  return KeyDataFromX11Keycode(keycode, (Fl::event_state() & FL_ALT) != 0, repeat);
}

void QueueInput(InputKind kind, uint32_t key = 0, char16_t ch = 0, uint32_t keyData = 0) {
  InputEvent e;
  e.kind = kind;
  e.x = Fl::event_x();
  e.y = Fl::event_y();
  const int state = Fl::event_state();
  e.buttons = ((state & FL_BUTTON1) ? 1u : 0u) | ((state & FL_BUTTON3) ? 2u : 0u);
  e.key = key;
  e.ch = ch;
  e.keyData = keyData;
  QueuePanelInput(e);
}

// Room the window manager's frame is taken to need around a window with a title bar
// (the real one is known only once the window is mapped).
constexpr int32_t FRAME_WIDTH = 10;
constexpr int32_t FRAME_HEIGHT = 36;

// The frame's menu bar: a fixed height that fits FLTK's default menu font.
constexpr int MENU_BAR_HEIGHT = 25;

// The bar's title (or item) whose '&' marks the key of this Alt+key event, or null.
// Letters match in either case (FLTK's own search does not, here).
const Fl_Menu_Item* AccessKeyItem(const Fl_Menu_Bar* bar) {
  if (bar == nullptr || (Fl::event_state() & FL_ALT) == 0 || Fl::event_length() <= 0) {
    return nullptr;
  }
  auto lower = [](unsigned int c) {
    return c < 128 ? static_cast<unsigned int>(tolower(static_cast<int>(c))) : c;
  };
  const char* text = Fl::event_text();
  const unsigned int key = lower(fl_utf8decode(text, text + Fl::event_length(), nullptr));
  for (const Fl_Menu_Item* m = bar->menu(); m != nullptr && m->text != nullptr; m = m->next()) {
    if (!m->visible() || !m->active()) continue;
    const unsigned int mark = Fl_Widget::label_shortcut(m->text);
    if (mark != 0 && lower(mark) == key) return m;
  }
  return nullptr;
}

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
        // Declined, it reaches the frame's menu bar as a shortcut.
        if (AccessKeyItem(menuBar_) != nullptr) return 0;
        QueueKeyDown();
        return 1;
      case FL_KEYUP: {
        const unsigned keycode = EventKeycode();
        if (keycode == g_heldKeycode) g_heldKeycode = 0;
        if (const uint32_t vk = VirtualKeyFromFltkKey(Fl::event_key())) {
          QueueInput(InputKind::KeyUp, vk, 0, KeyData(keycode, true) | (1u << 31));
        }
        return 1;
      }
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
    int w = 0;
    int h = 0;
    SizeFor(cw, ch, &w, &h);
    size(w, h);
    Layout(true);
  }

  // The window's size for a client area of cw x ch with the bars shown now.
  void SizeFor(int cw, int ch, int* w, int* h) const {
    *w = cw + (vbar_->visible() ? BarSize() : 0);
    *h = ch + (hbar_->visible() ? BarSize() : 0);
  }

  // Inside a frame: Alt with a menu access key is left to this bar.
  void SetMenuBar(const Fl_Menu_Bar* bar) { menuBar_ = bar; }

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
    const unsigned keycode = EventKeycode();
    const uint32_t keyData = KeyData(keycode, keycode != 0 && keycode == g_heldKeycode);
    g_heldKeycode = keycode;
    if (const uint32_t vk = VirtualKeyFromFltkKey(Fl::event_key())) {
      QueueInput(InputKind::KeyDown, vk, 0, keyData);
    }
    const int length = Fl::event_length();
    if (length <= 0) {
      return;
    }
    for (const char16_t unit : Utf16FromUtf8(Fl::event_text(), static_cast<size_t>(length))) {
      if (unit != 0x7F) {  // Delete sends no character
        QueueInput(InputKind::Char, 0, unit, keyData);
      }
    }
  }

  PanelImage* image_ = nullptr;
  const Fl_Menu_Bar* menuBar_ = nullptr;
  Fl_Scrollbar* hbar_ = nullptr;
  Fl_Scrollbar* vbar_ = nullptr;
  ScrollBarState states_[2];
};

void OnScrollBar(Fl_Widget* widget, void* data) {
  static_cast<PanelWindow*>(data)->ScrollBy(static_cast<Fl_Scrollbar*>(widget));
}

// FLTK also calls a window's callback for Escape; only the close button closes.
bool IsEscape() { return Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape; }

void OnCloseButton(Fl_Widget* /*widget*/, void* /*data*/) {
  if (IsEscape()) {
    return;
  }
  QueuePanelClose();
}

void OnFrameCloseButton(Fl_Widget* /*widget*/, void* /*data*/) {
  if (IsEscape()) {
    return;
  }
  QueueFrameClose();
}

// The frame's menu bar. FLTK runs an open menu in its own loop inside handle(); around
// it the menu-loop notices are queued, and the item chosen (its callback only notes
// the id) follows them as a command. Only the opening handler runs inside FLTK's
// dispatch, before the loop starts: it may replace the item array (Show), so nothing
// taken from the old one is used after it.
class MenuBar final : public Fl_Menu_Bar {
 public:
  MenuBar(int x, int y, int w, int h) : Fl_Menu_Bar(x, y, w, h) {
    when(FL_WHEN_RELEASE_ALWAYS);  // the same item chosen twice is two commands
  }

  void Show(const std::vector<MenuEntry>& bar) {
    std::vector<MenuRow> rows = FlattenMenu(bar);
    std::vector<int> titles;
    for (const MenuRow& r : rows) {
      if (r.barIndex >= 0) titles.push_back(r.barIndex);
    }
    std::vector<Fl_Menu_Item> items(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const MenuRow& r = rows[i];
      Fl_Menu_Item& m = items[i];
      m = Fl_Menu_Item{};
      if (r.end) continue;  // all zero: the end of a (sub)menu
      m.text = r.label.c_str();
      m.flags = (r.submenu ? FL_SUBMENU : 0) | (r.divider ? FL_MENU_DIVIDER : 0) |
                (r.inactive ? FL_MENU_INACTIVE : 0);
      if (!r.submenu) {
        m.callback_ = OnItem;
        m.user_data_ = reinterpret_cast<void*>(static_cast<uintptr_t>(r.id));
      }
      m.labeltype_ = static_cast<uchar>(LiteralLabelType());
      m.labelfont_ = static_cast<Fl_Font>(TextFont(r.label));
    }
    // Moving the vectors keeps their buffers: the labels and items stay where FLTK
    // points.
    menu(items.data());
    rows_ = std::move(rows);
    items_ = std::move(items);
    titles_ = std::move(titles);
    redraw();
  }

  int handle(int event) override {
    if (menu() == nullptr || menu()->text == nullptr) {
      return Fl_Menu_Bar::handle(event);
    }
    if (event == FL_PUSH) {
      const int entry = TitleAt(Fl::event_x() - x());
      if (entry >= 0) {
        RunFrameMenuOpening(entry);
        if (menu() == nullptr || menu()->text == nullptr) return Fl_Menu_Bar::handle(event);
      }
      return InMenuLoop([&] { return Fl_Menu_Bar::handle(event); });
    }
    if (event == FL_SHORTCUT) {
      // Only Alt with a title's access key; the items have no shortcuts of their own.
      const Fl_Menu_Item* v = visible_r() ? AccessKeyItem(this) : nullptr;
      if (v == nullptr) return 0;
      if (v->submenu()) {
        const int entry = EntryOf(v);
        RunFrameMenuOpening(entry);
        v = TitleOf(entry);  // the array may be a new one
        if (v == nullptr) return 1;
      }
      return InMenuLoop([&] {
        // As FLTK opens a title for its own access key: the menu runs until it closes.
        picked(v->submenu() ? menu()->pulldown(x(), y(), w(), h(), v, this, nullptr, 1) : v);
        return 1;
      });
    }
    return Fl_Menu_Bar::handle(event);
  }

 private:
  template <typename Run>
  int InMenuLoop(Run run) {
    picked_ = 0;
    QueueFrameMenuLoop(true);
    const int r = run();  // returns when the menu has closed
    QueueFrameMenuLoop(false);
    if (picked_ != 0) QueueFrameCommand(picked_);
    picked_ = 0;
    return r;
  }

  // The menu-tree index of the bar popup whose title is at x (from the bar's left edge),
  // -1 past the last title or on an item. FLTK's pulldown picks the title the same way.
  int TitleAt(int x) const {
    int right = 3;
    size_t n = 0;
    for (const Fl_Menu_Item* m = menu(); m != nullptr && m->text != nullptr; m = m->next(), ++n) {
      right += m->measure(nullptr, this) + 16;
      if (right > x) return m->submenu() && n < titles_.size() ? titles_[n] : -1;
    }
    return -1;
  }

  // The menu-tree index of a title of the bar, -1 when it is none.
  int EntryOf(const Fl_Menu_Item* title) const {
    size_t n = 0;
    for (const Fl_Menu_Item* m = menu(); m != nullptr && m->text != nullptr; m = m->next(), ++n) {
      if (m == title) return n < titles_.size() ? titles_[n] : -1;
    }
    return -1;
  }

  // The title of the bar for a menu-tree index, null when it has none.
  const Fl_Menu_Item* TitleOf(int entry) const {
    size_t n = 0;
    for (const Fl_Menu_Item* m = menu(); m != nullptr && m->text != nullptr; m = m->next(), ++n) {
      if (n < titles_.size() && titles_[n] == entry) return m;
    }
    return nullptr;
  }

  static void OnItem(Fl_Widget* widget, void* data) {
    static_cast<MenuBar*>(widget)->picked_ =
        static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
  }

  std::vector<MenuRow> rows_;
  std::vector<Fl_Menu_Item> items_;
  std::vector<int> titles_;  // per title of the bar, its menu-tree index
  uint16_t picked_ = 0;
};

// The frame: the menu bar across the top and the panel (a subwindow) filling the rest.
class FrameWindow final : public Fl_Window {
 public:
  FrameWindow(int width, int height) : Fl_Window(width, height) {
    bar_ = new MenuBar(0, 0, width, MENU_BAR_HEIGHT);
    end();
    resizable(nullptr);  // the children are laid out by Layout()
    box(FL_FLAT_BOX);
    color(FL_BLACK);
  }

  void resize(int x, int y, int w, int h) override {
    Fl_Window::resize(x, y, w, h);
    Layout();
  }

  MenuBar* bar() const { return bar_; }

  void SetPanel(PanelWindow* panel) {
    panel_ = panel;
    if (panel_ != nullptr) {
      add(panel_);
      Layout();
    }
  }

  void RemovePanel() {
    if (panel_ != nullptr) {
      remove(panel_);
      panel_ = nullptr;
    }
  }

  static int PanelHeight(int frameHeight) {
    return frameHeight - MENU_BAR_HEIGHT > 1 ? frameHeight - MENU_BAR_HEIGHT : 1;
  }

 private:
  void Layout() {
    bar_->resize(0, 0, w(), MENU_BAR_HEIGHT);
    if (panel_ != nullptr) {
      panel_->resize(0, MENU_BAR_HEIGHT, w(), PanelHeight(h()));
    }
  }

  MenuBar* bar_ = nullptr;
  PanelWindow* panel_ = nullptr;
};

int IgnoreXError(Display* /*display*/, XErrorEvent* /*event*/) { return 0; }

// A window's _NET_WM_PID, 0 when it has none.
long WindowPid(Display* display, Window window, Atom pidAtom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) {
      pid = *reinterpret_cast<const long*>(data);  // format 32 comes as longs
    }
  }
  if (data != nullptr) XFree(data);
  return pid;
}

bool ClassBegins(Display* display, Window window, const std::string& prefix) {
  XClassHint hint{};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  auto begins = [&](const char* s) {
    return s != nullptr && strncmp(s, prefix.c_str(), prefix.size()) == 0;
  };
  const bool yes = begins(hint.res_class) || begins(hint.res_name);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return yes;
}

std::vector<Window> ChildWindows(Display* display, Window parent) {
  Window root = 0;
  Window up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, parent, &root, &up, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return out;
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
      RegisterLiteralLabel();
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
    FrameDestroy();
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
    if (frame_) {
      // Inside the frame: its client area under the menu bar; title, border and close
      // box are the frame's.
      const int w = frame_->w();
      const int h = FrameWindow::PanelHeight(frame_->h());
      if (!image_.Reset(w, h)) {
        LOG_ERROR("DESKTOP", "PanelCreate: size %dx%d refused", w, h);
        return false;
      }
      auto window = std::make_unique<PanelWindow>(w, h, &image_);
      window->end();
      window->SetMenuBar(frame_->bar());
      frame_->SetPanel(window.get());
      SizeRange(frame_.get(), options.minWidth, AddMenuBar(options.minHeight));
      window->show();
      Fl::focus(window.get());
      window_ = std::move(window);
      return true;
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
      if (frame_) frame_->RemovePanel();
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
    if (frame_) {
      // The frame grows or shrinks around it; its layout sizes the panel.
      int w = 0;
      int h = 0;
      window_->SizeFor(width, height, &w, &h);
      frame_->size(w, AddMenuBar(h));
      return;
    }
    window_->SetClientSize(width, height);
  }

  void PanelSetMinimumSize(int32_t width, int32_t height) override {
    if (frame_) {
      SizeRange(frame_.get(), width, AddMenuBar(height));
      return;
    }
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

  bool FrameCreate(const FrameOptions& options) override {
    if (frame_) {
      LOG_ERROR("DESKTOP", "FrameCreate: a frame exists already, title=%s",
                options.title.c_str());
      return false;
    }
    auto frame = std::make_unique<FrameWindow>(options.width, options.height);
    frame->copy_label(options.title.c_str());
    SizeRange(frame.get(), 0, AddMenuBar(0));
    if (!options.titleBar) {
      frame->border(0);
    }
    frame->callback(OnFrameCloseButton);
    frame->show();
    frame_ = std::move(frame);
    return true;
  }

  void FrameDestroy() override {
    if (!frame_) return;
    PanelDestroy();
    frame_->hide();
    frame_.reset();
  }

  bool FrameExists() override { return frame_ != nullptr; }

  void FrameClientSize(int32_t* width, int32_t* height) override {
    *width = frame_->w();
    *height = frame_->h();
  }

  int32_t MenuBarHeight() override { return MENU_BAR_HEIGHT; }

  void FrameShowMenu(const std::vector<MenuEntry>& bar) override { frame_->bar()->Show(bar); }

  void FrameFocusPanel() override {
    if (window_) Fl::focus(window_.get());
  }

  void SetTopTitle(const std::string& title) override {
    // A window's caption goes to the window manager as it is: no marks are read in it.
    if (frame_) {
      frame_->copy_label(title.c_str());
    } else if (window_) {
      window_->copy_label(title.c_str());
    }
  }

  // Top-level windows are the root's children, or one level down where a window
  // manager has put each client into a frame of its own.
  int CloseForeignWindows(const std::vector<int32_t>& pids,
                          const std::string& classPrefix) override {
    Display* display = fl_display;
    if (display == nullptr) return 0;
    // A window may go away while it is looked at: its errors are expected.
    XSync(display, False);
    XErrorHandler old = XSetErrorHandler(IgnoreXError);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    std::vector<Window> windows;
    for (const Window top : ChildWindows(display, RootWindow(display, fl_screen))) {
      windows.push_back(top);
      for (const Window child : ChildWindows(display, top)) windows.push_back(child);
    }
    std::set<Window> asked;
    for (const Window w : windows) {
      const long pid = WindowPid(display, w, pidAtom);
      bool listed = false;
      for (const int32_t p : pids) listed = listed || (p != 0 && p == pid);
      if (!listed || asked.count(w) != 0 || !ClassBegins(display, w, classPrefix)) continue;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(deleteWindow);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, w, False, NoEventMask, &e);
      asked.insert(w);
      LOG_INFO("DESKTOP", "CloseForeignWindows: asked window 0x%lx of process %ld to close",
               static_cast<unsigned long>(w), pid);
    }
    // Through to the server before the caller goes on (the frame may be going away).
    XSync(display, False);
    XSetErrorHandler(old);
    return static_cast<int>(asked.size());
  }

  bool DialogShow(Dialog& dialog) override {
    Fl_Window* owner = frame_ ? static_cast<Fl_Window*>(frame_.get()) : window_.get();
    return FltkDialogShow(dialog, owner);
  }

  bool MessageBoxShow(const Dialog* owner, const MessageBoxRecord& box) override {
    Fl_Window* fallback = frame_ ? static_cast<Fl_Window*>(frame_.get()) : window_.get();
    return FltkMessageBoxShow(owner, box, fallback);
  }

 private:
  static int32_t AddMenuBar(int32_t height) {
    return (height > 0 ? height : 1) + MENU_BAR_HEIGHT;
  }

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
  // Declared first: destroyed after the panel inside it.
  std::unique_ptr<FrameWindow> frame_;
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
