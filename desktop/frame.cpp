// The public frame calls: the menu tree and the handlers live here, the window in the
// backend. Handlers run only from the pump.
#include "desktop/frame.h"

#include <cstddef>
#include <utility>

#include "common/log.h"
#include "desktop/backend.h"
#include "desktop/message_loop.h"

namespace desktop {

namespace {

// Main thread only.
std::function<void(uint16_t)> g_commandHandler;
// Each handler is called through its Run function below, which calls a copy; an empty handler is
// skipped, except the close handler, whose absence becomes a quit request.
std::function<void(bool)> g_menuLoopHandler;
std::function<void(int)> g_menuOpeningHandler;
std::function<void()> g_closeHandler;  // empty: a quit request
// The whole menu bar tree; the backend sees it only through FrameShowMenu, so every change must be
// followed by a show call before a real window reflects it.
std::vector<MenuEntry> g_menu;
// Fake windows of other programs, added by HeadlessAddForeignWindow and marked by
// CloseForeignWindows when the backend takes injected input; ResetFrameHandlers leaves this list
// alone.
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

void RunMenuOpening(int index) {
  if (g_menuOpeningHandler) {
    auto handler = g_menuOpeningHandler;
    handler(index);
  }
}

// With no close handler set, the close box asks the loop to quit rather than being ignored.
void RunClose() {
  if (g_closeHandler) {
    auto handler = g_closeHandler;
    handler();
  } else {
    RequestQuit();
  }
}

// Walks the tree depth first and matches only Item entries (popups are entered, never matched).
// Every match is counted into *count and the first one met is returned. With set true it also
// writes enabled into every match. Example: id 5 as a bar item at index 0 and inside popup 2 gives
// count 2 and returns the bar entry.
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

// Removes the entries with an id in [firstId, lastId]; popups are searched when kept.
int DeleteRange(std::vector<MenuEntry>& entries, uint16_t firstId, uint16_t lastId) {
  int deleted = 0;
  // i advances only when nothing was erased, because erase shifts the next entry into slot i; a
  // deleted popup takes its contents along uncounted.
  for (size_t i = 0; i < entries.size();) {
    MenuEntry& e = entries[i];
    // Id 0 never matches, so popups without an id survive any range, even one starting at 0.
    if (e.kind != MenuEntry::Kind::Separator && e.id != 0 && e.id >= firstId && e.id <= lastId) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      ++deleted;
      continue;
    }
    // This popup was kept, so its children are searched in turn.
    if (e.kind == MenuEntry::Kind::Popup) deleted += DeleteRange(e.items, firstId, lastId);
    ++i;
  }
  return deleted;
}

// The first item or popup with this id, depth first in menu order.
const MenuEntry* FindById(const std::vector<MenuEntry>& entries, uint16_t id) {
  for (const MenuEntry& e : entries) {
    // Separators are skipped so their id 0 cannot answer; unlike FindItem, a popup's own id
    // matches here.
    if (e.kind == MenuEntry::Kind::Separator) continue;
    if (e.id == id) return &e;
    if (e.kind == MenuEntry::Kind::Popup) {
      if (const MenuEntry* found = FindById(e.items, id)) return found;
    }
  }
  return nullptr;
}

// The index of the bar popup holding the first item with this id (as FrameItemState
// finds it); -1 when that item sits in the bar itself or there is none.
int BarPopupOf(uint16_t id) {
  // Example: for a bar [popup A holding item 7, item 7], popup A at index 0 is met first and 0 is
  // returned. Nested popups are searched by FindItem, and the index of their top-level popup is
  // returned.
  for (size_t i = 0; i < g_menu.size(); ++i) {
    MenuEntry& e = g_menu[i];
    if (e.kind == MenuEntry::Kind::Item && e.id == id) return -1;
    if (e.kind == MenuEntry::Kind::Popup) {
      int count = 0;
      // With set false FindItem only reads; the count is needed by its signature and thrown away.
      if (FindItem(e.items, id, nullptr, &count, false, false) != nullptr) {
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

// Without a running backend or a frame nothing is shown, but the change stays in g_menu.
void ShowMenu() {
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameShowMenu(g_menu);
}

// Headless only: injection reaches the fake frame.
detail::BackendImpl* InjectableFrame(const char* function) {
  // A real backend gives null without logging; only a headless one without a frame logs, naming
  // the caller.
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

// These post to the loop instead of calling handlers, so commands, menu notices and closes run
// from the pump in posting order; only RunFrameMenuOpening calls straight through.
void QueueFrameCommand(uint16_t id) { Loop().Post(MessageKind::Other, [id] { RunCommand(id); }); }

void QueueFrameMenuLoop(bool open) {
  Loop().Post(MessageKind::Other, [open] { RunMenuLoop(open); });
}

void QueueFrameClose() { Loop().Post(MessageKind::Other, [] { RunClose(); }); }

void RunFrameMenuOpening(int index) { RunMenuOpening(index); }

// Handlers and the menu tree are cleared; the fake foreign windows are not.
void ResetFrameHandlers() {
  g_commandHandler = nullptr;
  g_menuLoopHandler = nullptr;
  g_menuOpeningHandler = nullptr;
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
  // Example: 800x600 passes; 0x600 or 40000x600 is logged and refused.
  if (options.width <= 0 || options.height <= 0 || options.width > 32767 ||
      options.height > 32767) {
    LOG_ERROR("DESKTOP", "FrameCreate: size %dx%d refused", options.width, options.height);
    return false;
  }
  g_menu.clear();
  return b->FrameCreate(options);
}

void FrameDestroy() {
  // The menu is dropped even with no backend running; the handlers stay.
  if (detail::BackendImpl* b = detail::RunningBackend()) b->FrameDestroy();
  g_menu.clear();
}

bool FrameExists() {
  detail::BackendImpl* b = detail::RunningBackend();
  return b != nullptr && b->FrameExists();
}

// Both outputs start at 0, so callers get 0 x 0 without a frame; either pointer may be null.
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
  // The tree is stored even without a frame, but FrameCreate clears it, so the menu must be set
  // after the frame is created.
  g_menu = bar;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameShowMenu(g_menu);
}

const std::vector<MenuEntry>& FrameMenu() { return g_menu; }

bool FrameInsertPopup(int index, const MenuEntry& popup) {
  if (popup.kind != MenuEntry::Kind::Popup) {
    LOG_ERROR("DESKTOP", "FrameInsertPopup: entry \"%s\" at %d is not a popup", popup.text.c_str(),
              index);
    return false;
  }
  size_t at = g_menu.size();
  // Example: with 3 bar entries, index 1 inserts before the second; index 3, 7 or -1 appends.
  if (index >= 0 && static_cast<size_t>(index) < at) at = static_cast<size_t>(index);
  g_menu.insert(g_menu.begin() + static_cast<std::ptrdiff_t>(at), popup);
  ShowMenu();
  return true;
}

int FrameDeleteItems(uint16_t firstId, uint16_t lastId) {
  // The menu is shown again only when something was removed.
  const int deleted = DeleteRange(g_menu, firstId, lastId);
  if (deleted > 0) ShowMenu();
  return deleted;
}

std::string FrameItemText(uint16_t id) {
  // Id 0 is answered with "" up front, since popups without an id carry 0 and FindById would match
  // them.
  if (id == 0) return {};
  const MenuEntry* e = FindById(g_menu, id);
  return e == nullptr ? std::string() : e->text;
}

bool FrameEnableItem(uint16_t id, bool enabled) {
  int count = 0;
  // Every matching item is set, not just the first; the menu is shown again only when at least one
  // matched.
  FindItem(g_menu, id, nullptr, &count, enabled, true);
  if (count == 0) return false;
  detail::BackendImpl* b = detail::RunningBackend();
  if (b != nullptr && b->FrameExists()) b->FrameShowMenu(g_menu);
  return true;
}

int FrameItemState(uint16_t id) {
  int count = 0;
  // Only the first match is read, so duplicates with a different state do not affect the answer.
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

void FrameSetMenuOpeningHandler(std::function<void(int)> handler) {
  g_menuOpeningHandler = std::move(handler);
}

void FrameSetCloseHandler(std::function<void()> handler) { g_closeHandler = std::move(handler); }

bool FrameInjectCommand(uint16_t id) {
  // Nothing is queued and no handler runs unless the item exists and is enabled now.
  if (InjectableFrame("FrameInjectCommand") == nullptr) return false;
  const int state = FrameItemState(id);
  if (state != 1) {
    LOG_WARNING("DESKTOP", "FrameInjectCommand: item %u %s", static_cast<unsigned>(id),
                state < 0 ? "is not in the menu" : "is grayed");
    return false;
  }
  const int popup = BarPopupOf(id);
  if (popup >= 0) {
    // The opening handler runs synchronously and may rebuild the menu, so the frame is checked
    // again before anything is queued.
    RunMenuOpening(popup);
    if (InjectableFrame("FrameInjectCommand") == nullptr) return false;
  }
  // The notices are queued before the second check, so an item that vanished or was grayed still
  // yields an open and close with no command; the command goes last and runs after the close
  // notice.
  detail::QueueFrameMenuLoop(true);
  detail::QueueFrameMenuLoop(false);
  const int after = FrameItemState(id);
  if (after != 1) {
    LOG_WARNING("DESKTOP", "FrameInjectCommand: item %u %s once its menu opened",
                static_cast<unsigned>(id), after < 0 ? "was gone" : "was grayed");
    return false;
  }
  detail::QueueFrameCommand(id);
  return true;
}

bool FrameInjectMenuOpen(int index) {
  if (InjectableFrame("FrameInjectMenuOpen") == nullptr) return false;
  // Only top-level bar entries count; an item or separator at this index is refused.
  if (index < 0 || static_cast<size_t>(index) >= g_menu.size() ||
      g_menu[static_cast<size_t>(index)].kind != MenuEntry::Kind::Popup) {
    LOG_WARNING("DESKTOP", "FrameInjectMenuOpen: no popup at bar index %d", index);
    return false;
  }
  RunMenuOpening(index);
  detail::QueueFrameMenuLoop(true);
  detail::QueueFrameMenuLoop(false);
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
  // A real backend does the closing itself; headless only marks entries in the fake list.
  if (!b->TakesInjectedInput()) return b->CloseForeignWindows(pids, classPrefix);
  int asked = 0;
  for (ForeignWindow& w : g_foreign) {
    bool listed = false;
    // A listed pid of 0 never matches, so a fake window with pid 0 is never asked.
    for (const int32_t pid : pids) listed = listed || (pid != 0 && pid == w.pid);
    // An empty prefix matches every class name; a window already asked is counted again on each
    // call.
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
