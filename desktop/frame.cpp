// The public frame calls: the menu tree and the handlers live here, the window in the
// backend. Handlers run only from the pump.
#include "desktop/frame.h"

#include <utility>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/message_loop.h"

namespace desktop {

namespace {

// Main thread only.
std::function<void(uint16_t)> g_commandHandler;
std::function<void(bool)> g_menuLoopHandler;
std::function<void()> g_closeHandler;  // empty: a quit request
std::vector<MenuEntry> g_menu;
std::vector<ForeignWindow> g_foreign;  // headless

void RunCommand(uint16_t id) {
  if (g_commandHandler) {
    auto handler = g_commandHandler;  // it may replace itself
    handler(id);
  }
}

void RunMenuLoop(bool open) {
  if (g_menuLoopHandler) {
    auto handler = g_menuLoopHandler;
    handler(open);
  }
}

void RunClose() {
  if (g_closeHandler) {
    auto handler = g_closeHandler;
    handler();
  } else {
    RequestQuit();
  }
}

MenuEntry* FindItem(std::vector<MenuEntry>& entries, uint16_t id, MenuEntry* first,
                    int* count, bool enabled, bool set) {
  for (MenuEntry& e : entries) {
    if (e.kind == MenuEntry::Kind::Item && e.id == id) {
      if (set) e.enabled = enabled;
      if (first == nullptr) first = &e;
      ++*count;
    } else if (e.kind == MenuEntry::Kind::Popup) {
      first = FindItem(e.items, id, first, count, enabled, set);
    }
  }
  return first;
}

// Headless only: injection reaches the fake frame.
detail::BackendImpl* InjectableFrame(const char* function) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr || !b->TakesInjectedInput()) return nullptr;
  if (!b->FrameExists()) {
    LOG_WARNING("DESKTOP", "%s: no frame", function);
    return nullptr;
  }
  return b;
}

}  // namespace

namespace detail {

void QueueFrameCommand(uint16_t id) { Loop().Post(MessageKind::Other, [id] { RunCommand(id); }); }

void QueueFrameMenuLoop(bool open) {
  Loop().Post(MessageKind::Other, [open] { RunMenuLoop(open); });
}

void QueueFrameClose() { Loop().Post(MessageKind::Other, [] { RunClose(); }); }

void ResetFrameHandlers() {
  g_commandHandler = nullptr;
  g_menuLoopHandler = nullptr;
  g_closeHandler = nullptr;
  g_menu.clear();
}

}  // namespace detail

bool FrameCreate(const FrameOptions& options) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) {
    LOG_ERROR("DESKTOP", "FrameCreate: desktop not initialised");
    return false;
  }
  if (b->FrameExists() || b->PanelExists()) {
    LOG_ERROR("DESKTOP", "FrameCreate: a %s exists already, title=%s",
              b->FrameExists() ? "frame" : "panel", options.title.c_str());
    return false;
  }
  if (options.width <= 0 || options.height <= 0 || options.width > 32767 ||
      options.height > 32767) {
    LOG_ERROR("DESKTOP", "FrameCreate: size %dx%d refused", options.width, options.height);
    return false;
  }
  g_menu.clear();
  return b->FrameCreate(options);
}

void FrameDestroy() {
  if (detail::BackendImpl* b = detail::RunningBackend()) b->FrameDestroy();
  g_menu.clear();
}

bool FrameExists() {
  detail::BackendImpl* b = detail::RunningBackend();
  return b != nullptr && b->FrameExists();
}

void FrameClientSize(int32_t* width, int32_t* height) {
  int32_t w = 0;
  int32_t h = 0;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameClientSize(&w, &h);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

int32_t MenuBarHeight() {
  detail::BackendImpl* b = detail::RunningBackend();
  return b != nullptr ? b->MenuBarHeight() : 0;
}

void FrameSetMenu(const std::vector<MenuEntry>& bar) {
  g_menu = bar;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameShowMenu(g_menu);
}

const std::vector<MenuEntry>& FrameMenu() { return g_menu; }

bool FrameEnableItem(uint16_t id, bool enabled) {
  int count = 0;
  FindItem(g_menu, id, nullptr, &count, enabled, true);
  if (count == 0) return false;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameShowMenu(g_menu);
  return true;
}

int FrameItemState(uint16_t id) {
  int count = 0;
  const MenuEntry* e = FindItem(g_menu, id, nullptr, &count, false, false);
  return e == nullptr ? -1 : (e->enabled ? 1 : 0);
}

void FrameFocusPanel() {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists() && b->PanelExists()) b->FrameFocusPanel();
}

void FrameSetCommandHandler(std::function<void(uint16_t)> handler) {
  g_commandHandler = std::move(handler);
}

void FrameSetMenuLoopHandler(std::function<void(bool)> handler) {
  g_menuLoopHandler = std::move(handler);
}

void FrameSetCloseHandler(std::function<void()> handler) { g_closeHandler = std::move(handler); }

bool FrameInjectCommand(uint16_t id) {
  if (InjectableFrame("FrameInjectCommand") == nullptr) return false;
  const int state = FrameItemState(id);
  if (state != 1) {
    LOG_WARNING("DESKTOP", "FrameInjectCommand: item %u %s", static_cast<unsigned>(id),
                state < 0 ? "is not in the menu" : "is grayed");
    return false;
  }
  detail::QueueFrameMenuLoop(true);
  detail::QueueFrameMenuLoop(false);
  detail::QueueFrameCommand(id);
  return true;
}

bool FrameInjectMenuLoop(bool open) {
  if (InjectableFrame("FrameInjectMenuLoop") == nullptr) return false;
  detail::QueueFrameMenuLoop(open);
  return true;
}

bool FrameInjectClose() {
  if (InjectableFrame("FrameInjectClose") == nullptr) return false;
  detail::QueueFrameClose();
  return true;
}

int CloseForeignWindows(const std::vector<int32_t>& pids, const std::string& classPrefix) {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b == nullptr) return 0;
  if (!b->TakesInjectedInput()) return b->CloseForeignWindows(pids, classPrefix);
  int asked = 0;
  for (ForeignWindow& w : g_foreign) {
    bool listed = false;
    for (const int32_t pid : pids) listed = listed || (pid != 0 && pid == w.pid);
    if (listed && w.className.compare(0, classPrefix.size(), classPrefix) == 0) {
      w.askedToClose = true;
      ++asked;
    }
  }
  return asked;
}

void HeadlessAddForeignWindow(int32_t pid, const std::string& className) {
  ForeignWindow w;
  w.pid = pid;
  w.className = className;
  g_foreign.push_back(w);
}

const std::vector<ForeignWindow>& HeadlessForeignWindows() { return g_foreign; }

void HeadlessClearForeignWindows() { g_foreign.clear(); }

}  // namespace desktop
