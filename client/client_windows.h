// guiclient's windows: the shell's frame and panel, taken over at every session start.
// The frame gets the connection menu (rebuilt when opened), the title that shows the
// chosen host and the operation status once a second, and the commands 40035 to 40040
// and 50000 up; the panel's input goes to the host through the session's host-call
// thread. Everything else is the shell's, acting on the client's engine. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/window.h"

class ClientHostCalls;
struct ShellFrame;

// Client command ids of the resource file's menu.
constexpr uint16_t CLIENT_CMD_PLACEHOLDER = 40035;
constexpr uint16_t CLIENT_CMD_DISCONNECT = 40036;
constexpr uint16_t CLIENT_CMD_REFERENCE = 40038;
constexpr uint16_t CLIENT_CMD_OPERATION = 40039;
constexpr uint16_t CLIENT_CMD_REFRESH = 40040;
constexpr uint32_t CLIENT_TITLE_TIMER = 1234;
constexpr uint32_t CLIENT_TITLE_PERIOD_MS = 1000;
constexpr uint64_t CLIENT_REFRESH_INTERVAL_MS = 3000;

// Installs the client's window procedures and the port's panel hook (call before the
// first session) and starts the server lister; ClientWindowsStop ends the lister and the
// title timer (before the server manager stops).
void ClientWindowsInstall();
void ClientWindowsStop();

// The port's createPanelWindow hook: the shell's panel and frame made once, later taken
// over and sized from config.ini; then ShellInitPathsClient. 1 or 0.
int ShellCreatePanelWindowClient(void* arg);
// The frame's part of a session start: the title timer, the connection menu rebuilt.
void ShellInitPathsClient();
intptr_t ShellFrameWndProcClient(ShellFrame* frame, uint32_t message, uintptr_t p1, uintptr_t p2);
void ShellPanelWndProcClient(const desktop::InputEvent& event);

// The session's host-call thread for the panel, the title and the status commands
// (null between sessions: input is dropped).
void ClientWindowsBeginSession(ClientHostCalls* calls);
void ClientWindowsEndSession();

// The connection menu from the newest listing, and a fresh listing asked for.
void ShellCreateServerMenu();
// A host chosen by command id: its name from the menu's table into the chosen-name
// buffer, and the switch requested. False when the id names no host or the switch was
// refused (a session is starting or ending).
bool ShellOnServerMenuItem(uint16_t id);

// The chosen-name buffer (what the title shows; message 4 carries its address).
const char* ClientChosenServerName();

enum class ClientRefresh { Sent, TooSoon, BroadcastOff, Failed };
// Command 40040: at most every 3 s on the desktop's monotonic clock, every non-local
// name forgotten and DISCOVER sent. Nothing with "EnableBroadcast" 0 (the hosts read
// from the name files would be forgotten with nothing to bring them back).
ClientRefresh ClientRefreshServerList();

// Waits in real time, draining the session's messages with drain, until the host named
// (any host for "") is listed, asking the hosts to announce themselves at most every
// 3 s (the names already known stay listed); then chooses it as the menu does and prints
// "host chosen: NAME" (only logs it without announce: control mode's standard output
// carries its answers alone). False at the limit (logged, and said in *why when given),
// once drain answers false (the program quits: *quit) or once a quit line waits in
// control mode's input (ShellControlQuitQueued). With answered, a choice counts once
// answered() holds after the session started; until then the host is chosen again every
// second (a host listed in the name files may not be up). A start that waits for its
// host ends at the limit too.
bool ClientChooseHostWhenListed(const std::string& name, uint32_t limitMs, bool (*drain)(),
                                bool* quit, bool announce = true, bool (*answered)() = nullptr,
                                std::string* why = nullptr);

// The title made now from the session's state and the host's answer to a status poll
// (control mode's `title`; the timer's title may be a second old), and what it says.
std::string ClientTitleNow();

// The lister and menu are quiet: no listing asked for or in progress (the script's
// settle).
bool ClientWindowsIdle();
