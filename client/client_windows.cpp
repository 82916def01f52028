#include "client/client_windows.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/client_input.h"
#include "client/client_panel.h"
#include "client/client_server_menu.h"
#include "client/client_session.h"
#include "common/log.h"
#include "desktop/clock.h"
#include "desktop/desktop.h"
#include "desktop/frame.h"
#include "engine/port/port_display.h"
#include "host/shell_frame.h"
#include "host/shell_panel.h"
#include "host/shell_resources.h"
#include "host/shell_script.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zwrap_interface_client.h"

namespace {

constexpr size_t kChosenSize = 256;
constexpr uint64_t kListWaitMs = 15000;  // a listing asks silent peers: their time-outs
constexpr uint32_t kTitlePollWaitMs = 10000;  // the title's status poll (a stalled host)

// The chosen-name buffer: message 4 carries its address, so it never moves; the session
// copies it when it takes the message (a later choice overwrites it first).
char g_chosen[kChosenSize] = {};

ClientServerMenu g_menu;
ClientServerLister g_lister;
uint64_t g_installed = 0;  // the listing number the menu shows
ClientHostCalls* g_calls = nullptr;
ClientPanelInput g_input(nullptr);
desktop::TimerId g_titleTimer = 0;
bool g_refreshed = false;  // "never" is a flag: the monotonic clock may read 0
uint64_t g_lastRefreshMs = 0;
PortShellHooks g_hooks;
// Set while a wait chooses again the host that did not answer its last try: that choice
// is the wait's own, said by its one line a try.
bool g_choosingAgain = false;

void SetChosen(const std::string& name) {
  const size_t n = name.size() < kChosenSize - 1 ? name.size() : kChosenSize - 1;
  std::memcpy(g_chosen, name.data(), n);
  g_chosen[n] = '\0';
}

// The menu shows the newest listing (the frame may not exist: no resource file).
void InstallLatest() {
  ClientServerListing listing;
  const uint64_t number = g_lister.Latest(&listing);
  if (number == 0 || number == g_installed) return;
  const desktop::MenuEntry popup = g_menu.Build(listing);
  if (desktop::FrameExists() && !g_menu.Install(popup)) {
    LOG_WARNING("CLIENT", "the connection menu could not be put into the frame's menu");
  }
  g_installed = number;
}

void UpdateTitle() {
  if (g_calls != nullptr) {
    // What the host reported on its own counts until the next poll answers.
    const int reported = ZCommSrvMgrTakeReportedOperationStatus();
    if (reported >= 0) g_calls->SetLastStatus(static_cast<uint8_t>(reported));
    g_calls->QueuePoll();
  }
  const uint8_t status = g_calls != nullptr ? g_calls->LastStatus() : 0;
  // A host is named only while its session runs: a choice that failed to start, or a
  // session the host ended, connects nothing.
  const bool running = ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_RUNNING;
  desktop::WindowSetTitle(ClientTitle(running ? ZWrapInterfaceServerName() : "", status));
}

void StopTitleTimer() {
  if (g_titleTimer != 0) {
    desktop::TimerStop(g_titleTimer);
    g_titleTimer = 0;
  }
}

void RunClientCommand(uint16_t id) {
  LOG_INFO("CLIENT", "ShellFrameWndProcClient: menu command %u", id);
  switch (id) {
    case CLIENT_CMD_PLACEHOLDER: break;
    case CLIENT_CMD_DISCONNECT:
      if (!ZCommSrvMgrRequestDisconnect()) {
        LOG_INFO("CLIENT", "disconnect: no session with a host runs");
      }
      g_chosen[0] = '\0';
      break;
    case CLIENT_CMD_REFERENCE:
    case CLIENT_CMD_OPERATION:
      if (g_calls != nullptr) g_calls->QueueStatusRequest(id == CLIENT_CMD_OPERATION ? 1 : 0);
      break;
    case CLIENT_CMD_REFRESH: (void)ClientRefreshServerList(); break;
    default:
      if (id >= CLIENT_SERVER_MENU_FIRST_ID) (void)ShellOnServerMenuItem(id);
      break;
  }
}

// The shell's blit, marked for await-frame.
void BlitAndNote(int16_t x, int16_t y, int16_t width, int16_t height) {
  ShellBlitToWindow(x, y, width, height);
  ClientPanelNoteBlit(x, y, width, height);
}

bool IsClientCommand(uintptr_t id) {
  return id == CLIENT_CMD_PLACEHOLDER || id == CLIENT_CMD_DISCONNECT ||
         id == CLIENT_CMD_REFERENCE || id == CLIENT_CMD_OPERATION || id == CLIENT_CMD_REFRESH ||
         (id >= CLIENT_SERVER_MENU_FIRST_ID && id <= UINT16_MAX);
}

}  // namespace

void ClientWindowsInstall() {
  ShellPanelVariant variant;
  variant.input = &ShellPanelWndProcClient;
  // The host's states carry blinking and scrolling: local timers would animate between
  // its updates.
  variant.engineTick = false;
  variant.resizeExisting = true;
  ShellSetPanelVariant(variant);
  ShellSetFrameProcedure(&ShellFrameWndProcClient);
  ShellRegisterPortHooks();
  g_hooks = *PortGetShellHooks();
  g_hooks.createPanelWindow = &ShellCreatePanelWindowClient;
  g_hooks.blitToWindow = &BlitAndNote;
  PortSetShellHooks(&g_hooks);
  // A fresh start (the program's; tests install again).
  g_menu = ClientServerMenu{};
  g_installed = 0;
  g_chosen[0] = '\0';
  g_refreshed = false;
  const bool started = g_lister.Start(
      [] { desktop::PostWindowMessage(desktop::MessageKind::Other, [] { InstallLatest(); }); });
  if (!started) LOG_ERROR("CLIENT", "the host lister did not start: the menu stays empty");
}

void ClientWindowsStop() {
  StopTitleTimer();
  g_lister.Stop();
}

int ShellCreatePanelWindowClient(void* arg) {
  // The shell's own take-over: settings, the frame and panel made once (later sized
  // again), the client's input procedure, no engine tick, the display bitmap.
  if (ShellCreatePanelWindow(arg) == 0) return 0;
  ShellInitPathsClient();
  return 1;
}

void ShellInitPathsClient() {
  if (g_titleTimer == 0) {
    g_titleTimer = desktop::TimerStart(CLIENT_TITLE_PERIOD_MS, [] {
      ShellSendFrameMessage(SHELL_FRAME_TIMER, CLIENT_TITLE_TIMER, 0);
      // The menu shows the listing made before it opened: listing every second keeps
      // it at most that old (hosts announce themselves at any time).
      g_lister.Request();
      // Without a resource file there is no frame: the panel's caption shows it.
      if (ShellGetFrameWindow() == nullptr) UpdateTitle();
    });
  }
  ShellCreateServerMenu();
  UpdateTitle();
}

intptr_t ShellFrameWndProcClient(ShellFrame* frame, uint32_t message, uintptr_t p1, uintptr_t p2) {
  if (frame == nullptr || frame != ShellGetFrameWindow()) return 0;
  switch (message) {
    case SHELL_FRAME_CREATE:
      ShellFrameWndProc(frame, message, p1, p2);
      desktop::FrameSetMenuOpeningHandler([](int index) {
        if (index == CLIENT_SERVER_MENU_INDEX) ShellCreateServerMenu();
      });
      return 0;
    case SHELL_FRAME_DESTROY:
    case SHELL_FRAME_CLOSE:
      StopTitleTimer();
      if (message == SHELL_FRAME_DESTROY) desktop::FrameSetMenuOpeningHandler(nullptr);
      return ShellFrameWndProc(frame, message, p1, p2);
    case SHELL_FRAME_TIMER:
      if (p1 == CLIENT_TITLE_TIMER) UpdateTitle();
      return 0;
    case SHELL_FRAME_COMMAND:
      if (IsClientCommand(p1)) {
        // As every command: only while the resource library is loaded.
        if (ShellHasResourceLibrary() != 0) RunClientCommand(static_cast<uint16_t>(p1));
        return 0;
      }
      return ShellFrameWndProc(frame, message, p1, p2);
    default: return ShellFrameWndProc(frame, message, p1, p2);
  }
}

void ShellPanelWndProcClient(const desktop::InputEvent& event) { g_input.OnInput(event); }

void ClientWindowsBeginSession(ClientHostCalls* calls) {
  g_calls = calls;
  g_input = ClientPanelInput(calls);
}

void ClientWindowsEndSession() {
  g_calls = nullptr;
  g_input = ClientPanelInput(nullptr);
}

void ShellCreateServerMenu() {
  InstallLatest();
  g_lister.Request();
}

bool ShellOnServerMenuItem(uint16_t id) {
  const std::string* name = g_menu.NameOf(id);
  if (name == nullptr) {
    LOG_WARNING("CLIENT", "menu item %u names no host", id);
    return false;
  }
  SetChosen(*name);
  if (!ZCommSrvMgrRequestSwitchServer(g_chosen)) {
    LOG_WARNING("CLIENT", "%s chosen while a session starts or ends: not switched", g_chosen);
    return false;
  }
  if (!g_choosingAgain) LOG_INFO("CLIENT", "host %s chosen", g_chosen);
  return true;
}

const char* ClientChosenServerName() { return g_chosen; }

ClientRefresh ClientRefreshServerList() {
  const uint64_t now = desktop::ClockMonotonicMs();
  if (g_refreshed && now - g_lastRefreshMs < CLIENT_REFRESH_INTERVAL_MS) {
    LOG_INFO("CLIENT", "refresh: the last one was %llu ms ago; at most one every %llu ms",
             static_cast<unsigned long long>(now - g_lastRefreshMs),
             static_cast<unsigned long long>(CLIENT_REFRESH_INTERVAL_MS));
    return ClientRefresh::TooSoon;
  }
  const int32_t r = ZWrapInterfaceRefreshServerNames();
  if (r == 1) {
    LOG_WARNING("CLIENT",
                "refresh: \"EnableBroadcast\" is 0 in kor.conf, so hosts cannot announce "
                "themselves; the hosts of the name files stay listed");
    return ClientRefresh::BroadcastOff;
  }
  g_refreshed = true;
  g_lastRefreshMs = now;
  g_lister.Request();
  if (r != 0) {
    LOG_WARNING("CLIENT", "refresh: DISCOVER not sent (%d)", r);
    return ClientRefresh::Failed;
  }
  return ClientRefresh::Sent;
}

bool ClientChooseHostWhenListed(const std::string& name, uint32_t limitMs, bool (*drain)(),
                                bool* quit, bool announce, bool (*answered)(), std::string* why) {
  using Clock = std::chrono::steady_clock;
  *quit = false;
  // A quit line waiting in control mode's input ends the wait too (*quit stays false:
  // that line runs next).
  auto drained = [drain, quit] {
    if (!drain()) {
      *quit = true;
      return false;
    }
    return !ShellControlQuitQueued();
  };
  auto pause = [&drained](int steps) {
    for (int i = 0; i < steps; ++i) {
      if (!drained()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(limitMs);
  // A start that waits for its host (one that holds the client without sending) gives up
  // with the time given here.
  ClientLimitHostWaits(end);
  struct Unlimit {
    ~Unlimit() { ClientClearHostWaitLimit(); }
  } unlimit;
  Clock::time_point lastDiscover = start;
  bool discovered = false;
  bool chosen = false;   // listed and chosen at least once, but it did not answer
  bool reached = false;  // and its start reached it
  std::string unanswered;  // the host the last try chose, when it did not answer
  int tries = 0;           // of that host in a row
  bool waitSaid = false;   // the asking of the hosts is said once a wait
  struct Unquiet {
    ~Unquiet() { g_choosingAgain = false; }
  } unquiet;
  const char* shown = name.empty() ? "any host" : name.c_str();
  for (;;) {
    g_lister.Request();
    while (!g_lister.WaitIdle(10)) {
      if (!drained()) return false;
      if (Clock::now() - start > std::chrono::milliseconds(limitMs + kListWaitMs)) break;
    }
    if (!drained()) return false;
    InstallLatest();
    const uint16_t id = g_menu.IdOf(name);
    bool cut = false;
    const std::string* listed = id != 0 ? g_menu.NameOf(id) : nullptr;
    g_choosingAgain = listed != nullptr && *listed == unanswered;
    if (id != 0 && ShellOnServerMenuItem(id)) {
      // The switch: the session takes message 4 and the next one starts.
      if (!drained()) return false;
      cut = ClientHostWaitCut();
      if (!cut && (answered == nullptr || answered())) {
        if (announce) {
          std::printf("host chosen: %s\n", g_chosen);
          std::fflush(stdout);
        } else {
          LOG_INFO("CLIENT", "host chosen: %s", g_chosen);
        }
        return true;
      }
      chosen = true;
      reached = reached || ZCommSrvMgrLastHostAnswered();
      if (!cut) {
        // The name files list a host that is not up yet: it is asked again. The first try
        // said why (the host's address, the code); each later one is this line alone.
        tries = g_choosingAgain ? tries + 1 : 1;
        unanswered = g_chosen;
        if (tries == 1) {
          LOG_INFO("CLIENT", "%s listed but not answering: asking again", g_chosen);
        } else {
          LOG_INFO("CLIENT", "%s listed but not answering: asking again (try %d)", g_chosen,
                   tries);
        }
        if (!pause(50)) return false;
      }
    }
    const Clock::time_point now = Clock::now();
    if (cut || now >= end) {
      const std::string ms = std::to_string(limitMs) + " ms";
      std::string text;
      if (chosen) {
        LOG_ERROR("CLIENT", "the session with %s did not start within %u ms", g_chosen, limitMs);
        text = reached ? std::string("the session with ") + g_chosen + " did not start in " + ms
                       : std::string(g_chosen) + " did not answer in " + ms;
      } else {
        LOG_ERROR("CLIENT", "%s was not listed within %u ms", shown, limitMs);
        text = std::string(shown) + " was not listed in " + ms;
      }
      if (why != nullptr) *why = text;
      return false;
    }
    if (!discovered ||
        now - lastDiscover >= std::chrono::milliseconds(CLIENT_REFRESH_INTERVAL_MS)) {
      discovered = true;
      lastDiscover = now;
      // Only asked to announce themselves: a host the name files list stays listed, and
      // is tried again while it does not answer (its announcements may not reach us).
      if (ZWrapInterfaceDiscoverServers() == 0 && !waitSaid) {
        waitSaid = true;
        LOG_INFO("CLIENT", "waiting for %s: the hosts were asked to announce themselves", shown);
      }
    }
    if (!pause(10)) return false;
  }
}

std::string ClientTitleNow() {
  if (g_calls != nullptr) {
    // The host's answer now rather than the last timer's poll.
    const int reported = ZCommSrvMgrTakeReportedOperationStatus();
    if (reported >= 0) g_calls->SetLastStatus(static_cast<uint8_t>(reported));
    g_calls->QueuePoll();
    if (!g_calls->WaitIdle(kTitlePollWaitMs)) {
      LOG_WARNING("CLIENT", "title: the host did not answer the status poll in %llu ms",
                  static_cast<unsigned long long>(kTitlePollWaitMs));
    }
  }
  const uint8_t status = g_calls != nullptr ? g_calls->LastStatus() : 0;
  const bool running = ZCommSrvMgrGetRemoteAccessStatus() == ZCOMM_REMOTE_ACCESS_RUNNING;
  desktop::WindowSetTitle(ClientTitle(running ? ZWrapInterfaceServerName() : "", status));
  return desktop::WindowTitle();
}

bool ClientWindowsIdle() {
  if (!g_lister.Idle()) return false;
  return g_lister.Latest(nullptr) == g_installed;
}
