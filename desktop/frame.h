// The frame window: a top-level window with a menu bar that holds the panel window
// below it. Created before the panel; a panel created while a frame exists fills the
// frame's client area under the menu bar (its own size, title and title-bar choice
// are then the frame's). Without a frame the panel is a top-level window as before.
//
// The menu is kept here as a tree of entries; the backend shows it. Commands, the
// menu-open notices and the close button reach the program as Other window messages,
// from the main loop's own pump only (never inside a paint pass); only the opening
// handler (FrameSetMenuOpeningHandler) runs directly. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace desktop {

struct MenuEntry {
  enum class Kind { Item, Popup, Separator };
  Kind kind = Kind::Item;
  // Command id of an item. A popup may carry one too (0: none), so that
  // FrameDeleteItems and FrameItemText find it; separators carry 0.
  uint16_t id = 0;
  std::string text;      // UTF-8, shown literally except '&', which marks the access key
  bool enabled = true;   // false: grayed, cannot be chosen
  std::vector<MenuEntry> items;  // of a popup
  // The text is shown exactly as it stands, '&' included (names from elsewhere): the
  // backend escapes whatever its menus would read as marks, and there is no access key.
  bool literal = false;
};

struct FrameOptions {
  int32_t width = 800;   // the client area, menu bar included
  int32_t height = 600;
  std::string title = "MIRVELT3";
  bool titleBar = true;  // false: no caption and no border
};

// Creates the one frame of the program, without a menu. False when it cannot be made,
// a frame exists already, or a panel exists (the panel goes into a frame only when it
// is created).
bool FrameCreate(const FrameOptions& options);
// Destroys the frame and the panel inside it; the handlers stay.
void FrameDestroy();
bool FrameExists();

// The frame's client area (menu bar included); 0 x 0 without a frame.
void FrameClientSize(int32_t* width, int32_t* height);
// The height of a menu bar in this backend (whether a frame exists or not).
int32_t MenuBarHeight();

// Replaces the whole menu bar (popups at the top level; items there are allowed).
void FrameSetMenu(const std::vector<MenuEntry>& bar);
// The menu as it stands.
const std::vector<MenuEntry>& FrameMenu();
// Inserts a popup into the menu bar before the entry at index; an index below 0 or past
// the end appends it. False (logged, nothing changed) when popup is not a Popup.
bool FrameInsertPopup(int index, const MenuEntry& popup);
// Deletes every item, and every popup with its contents, whose id is from firstId to
// lastId (both included, 0 never matches) at any depth; popups left empty stay. Returns
// how many entries went (those inside a deleted popup not counted).
int FrameDeleteItems(uint16_t firstId, uint16_t lastId);
// The text of the first item (or popup) with this id, as it was given; "" when none.
std::string FrameItemText(uint16_t id);
// Enables or grays every item with this command id; false when there is none.
bool FrameEnableItem(uint16_t id, bool enabled);
// 1 enabled, 0 grayed, -1 no such item.
int FrameItemState(uint16_t id);

// Gives the keyboard focus to the panel inside the frame (when both exist).
void FrameFocusPanel();

// A chosen menu item: its command id. Runs after the menu-loop notice of the menu's
// closing, as an Other message.
void FrameSetCommandHandler(std::function<void(uint16_t id)> handler);
// The menu opened (true) or closed (false).
void FrameSetMenuLoopHandler(std::function<void(bool open)> handler);
// The popup at this index of the bar is about to open (by mouse or access key), on the
// main thread, before it is shown and before the menu-open notice is queued: the place
// to rebuild it so it shows fresh entries. Runs inside the backend's event handling: the
// handler may only change the menu tree (FrameSetMenu, FrameInsertPopup,
// FrameDeleteItems, FrameEnableItem); nothing that blocks, waits, pumps or destroys the
// frame. Popups reached by sliding along an open bar open without it.
void FrameSetMenuOpeningHandler(std::function<void(int index)> handler);
// The user closed the frame (close box); by default a quit request.
void FrameSetCloseHandler(std::function<void()> handler);

// Headless: a menu item chosen as with the mouse: the opening handler of the bar popup
// that holds it runs (now), then the open notice, the close notice and the command are
// queued as Other messages. False (logged, nothing queued, no handler run) when there is
// no frame, no item with this id, or it is grayed. When the item is gone or grayed after
// the opening handler, the menu closes without a choice: the two notices are queued and
// the answer is false. Ignored by real windows (false).
bool FrameInjectCommand(uint16_t id);
// Headless: the popup at this bar index opened and closed without a choice: its opening
// handler runs (now), then the open and close notices are queued. False (logged) without
// a frame, when the entry there is not a popup, or on a real window.
bool FrameInjectMenuOpen(int index);
// Headless: only the menu-open (true) or menu-close (false) notice; false without a
// frame or on a real window.
bool FrameInjectMenuLoop(bool open);
// Headless: the close box; false without a frame or on a real window.
bool FrameInjectClose();

// Asks the top-level windows of other programs to close (a polite close request, no
// signal): those whose owning process id is listed and whose window class begins with
// classPrefix. Returns how many were asked. Headless: the windows of the fake list.
int CloseForeignWindows(const std::vector<int32_t>& pids, const std::string& classPrefix);

// Headless: a fake top-level window of another program, and what became of them.
struct ForeignWindow {
  int32_t pid = 0;
  std::string className;
  bool askedToClose = false;
};
void HeadlessAddForeignWindow(int32_t pid, const std::string& className);
const std::vector<ForeignWindow>& HeadlessForeignWindows();
void HeadlessClearForeignWindows();

}  // namespace desktop
