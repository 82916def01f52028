// The menu frame: with the resource library loaded, guihost's panel sits in a frame
// window that carries menu 101. The frame runs the menu commands (dialogs, animation
// control, capture, zoom, the sibling program and the controller plug-in), holds the
// engine timers while a menu is open, saves the capture settings and drops the
// resource library when it is closed, and asks the sibling's windows to close when it
// goes. Without the library there is no frame and the panel stands alone.
//
// Everything here runs on the main thread, from the main loop's own pump (the desktop
// runs the frame's handlers as Other window messages), never inside a paint pass.
#pragma once

#include <cstdint>
#include <string>

// The frame, as the plug-in and the dialogs see it: an opaque handle.
struct ShellFrame;

// The frame's messages (ShellFrameWndProc). Window messages keep their numbers so that
// the user range starts where a window's does.
constexpr uint32_t SHELL_FRAME_CREATE = 0x0001;           // menu and handlers
constexpr uint32_t SHELL_FRAME_DESTROY = 0x0002;          // sibling windows, the window
constexpr uint32_t SHELL_FRAME_SIZE = 0x0005;             // the desktop keeps the panel filling it
constexpr uint32_t SHELL_FRAME_SET_FOCUS = 0x0007;        // the focus goes on to the panel
constexpr uint32_t SHELL_FRAME_CLOSE = 0x0010;            // save, free, end the program
constexpr uint32_t SHELL_FRAME_TOOLTIP = 0x004E;          // p1 command id, p2 std::string* out
constexpr uint32_t SHELL_FRAME_COMMAND = 0x0111;          // p1 command id
constexpr uint32_t SHELL_FRAME_TIMER = 0x0113;            // p1 timer id (a program's own)
constexpr uint32_t SHELL_FRAME_ENTER_MENU_LOOP = 0x0211;  // engine timers held
constexpr uint32_t SHELL_FRAME_EXIT_MENU_LOOP = 0x0212;   // engine timers run again
constexpr uint32_t SHELL_FRAME_USER = 0x0400;             // and up: engine message - 0x400
// The registered "ShellFileOpened": in the user range, yet never an engine message.
constexpr uint32_t SHELL_FILE_OPENED = 0xC100;

// Menu command ids.
constexpr uint16_t SHELL_CMD_FIRST = 40001;
constexpr uint16_t SHELL_CMD_EXIT = 40001;
constexpr uint16_t SHELL_CMD_SELECT_PANEL = 40002;
constexpr uint16_t SHELL_CMD_OPEN_WINDOW = 40003;
constexpr uint16_t SHELL_CMD_CLOSE_WINDOW = 40004;
constexpr uint16_t SHELL_CMD_SELECT_ANIMATION = 40005;
constexpr uint16_t SHELL_CMD_PLAY_ANIMATIONS = 40006;
constexpr uint16_t SHELL_CMD_STOP_ANIMATIONS = 40007;
constexpr uint16_t SHELL_CMD_CAPTURE = 40008;
constexpr uint16_t SHELL_CMD_CAPTURE_SETTINGS = 40009;
constexpr uint16_t SHELL_CMD_START_TOVRIX = 40017;
constexpr uint16_t SHELL_CMD_PAUSE_ANIMATIONS = 40020;
constexpr uint16_t SHELL_CMD_STEP_ANIMATIONS = 40021;
constexpr uint16_t SHELL_CMD_SCENARIO = 40022;
constexpr uint16_t SHELL_CMD_ZOOM = 40023;
constexpr uint16_t SHELL_CMD_ZOOM_IN = 40024;
constexpr uint16_t SHELL_CMD_ZOOM_OUT = 40025;
constexpr uint16_t SHELL_CMD_LOCALE = 40027;
constexpr uint16_t SHELL_CMD_CONTROLLER = 40028;
constexpr uint16_t SHELL_CMD_LAST = 40028;

// Makes the frame around a panel whose client area is width x height: the frame's
// client area is that plus the menu bar (and the toolbar, 0), kept within the desktop,
// with [WINDOW] TITLE as its title; then the menu and the handlers (SHELL_FRAME_CREATE).
// Null, and nothing made, without the resource library or when the desktop refuses it.
ShellFrame* ShellCreateFrameWindow(int32_t width, int32_t height, bool titleBar);
// The frame this program made and has not destroyed yet, or null.
ShellFrame* ShellGetFrameWindow();
// Destroys the frame (SHELL_FRAME_DESTROY) with the panel in it, when there is one.
void ShellDestroyFrameWindow();

// Gives the keyboard focus to the panel in the frame; from now on the frame passes
// its focus on to the panel. Nothing without a frame.
void ShellKeepPanelFocus();

// The frame's procedure: the message's action (see the constants); 0.
intptr_t ShellFrameWndProc(ShellFrame* frame, uint32_t message, uintptr_t p1, uintptr_t p2);

// The procedure the frame's messages go to (its creation, commands, menu loop, close);
// null: ShellFrameWndProc. A program's own procedure (guiclient's) handles what it
// changes and passes the rest on to ShellFrameWndProc. Set before the frame is made.
using ShellFrameProc = intptr_t (*)(ShellFrame* frame, uint32_t message, uintptr_t p1,
                                    uintptr_t p2);
void ShellSetFrameProcedure(ShellFrameProc proc);
// Sends a message to the installed procedure; 0 without a frame.
intptr_t ShellSendFrameMessage(uint32_t message, uintptr_t p1, uintptr_t p2);

// Sets menu 101 of the resource library as the frame's menu. Unless config.ini
// [SCREEN] USE_ANIMATION is 1 (default 0), the animation items 40005, 40006, 40007,
// 40020 and 40021 of its third top-level menu are grayed. 0 without the library, a
// frame or the menu.
int ShellLoadMenu(ShellFrame* frame);

// The menu bar's height with the resource library loaded, else 0.
int32_t ShellGetMenuBarHeight();
// The frame has no toolbar: 0.
int32_t ShellGetToolbarHeight();

// The frame is closing: the capture settings are written, then the resource library
// is dropped (no dialog opens after this).
void ShellOnFrameClose();

// The tooltip text of a command: the string resource of the same id for 40002 to
// 40009, 40017, 40020, 40021, 40024, 40025 and 40028; empty for other ids or without
// the library. No toolbar shows them yet.
std::string ShellOnTooltipText(uint16_t id);
