// guiclient's engine sessions one after another in one process, on the headless
// desktop: message 4 ends a session with the next host chosen (a copy of its name), a
// quit ends the program's last one, and a session without a host runs an empty engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_session.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port.h"
#include "engine/port/port_pool.h"
#include "host/shell_panel.h"
#include "host/shell_settings.h"
#include "remote/client/tables/zprc_analysis.h"
#include "remote/client/zwrap_interface_client.h"
#include "tests/support/client_read_check.h"
#include "tests/support/support.h"

namespace {

char g_menuName[16] = "";
uint32_t g_next = 0;  // the message the started hook posts

void PostNext() {
  EngineMessage m;
  const uintptr_t p1 = g_next == MSG_SWITCH_SERVER ? reinterpret_cast<uintptr_t>(g_menuName) : 0;
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, MSG_PAINT, nullptr, 0, 0), 0), 1);
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, g_next, nullptr, p1, 0), 0), 1);
}

class ClientSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::Init(desktop::Backend::Headless));
    dir_.Write("config.ini", "[SCREEN]\nWIDTH=800\nHEIGHT=480\n[COLOR]\nRGBCOLOR=RGB565\n");
    desktop::SetProgramDir(dir_.path());
    ShellResetScreenConfig();
    ShellRegisterPortHooks();
    PortPoolResetForTesting();
    ClientSetSessionStartedHook(&PostNext);
  }
  void TearDown() override {
    ClientSetSessionStartedHook(nullptr);
    ZWrapInterfaceSetServerName(nullptr);
    ShellDestroyPanelWindow();
    PortSetShellHooks(nullptr);
    ZPrcUninstallTables();
    VariableTable_DestroyForTesting();
    PortPoolResetForTesting();
    desktop::SetProgramDir("");
    ShellResetScreenConfig();
    desktop::Shutdown();
  }
  testsupport::TempDir dir_;
};

TEST_F(ClientSessions, MessageFourChoosesTheNextHostAndAQuitEndsThem) {
  // The menu's buffer changes after the choice: the session keeps what it took.
  std::snprintf(g_menuName, sizeof g_menuName, "guihost");
  g_next = MSG_SWITCH_SERVER;
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT);
  std::snprintf(g_menuName, sizeof g_menuName, "other");
  EXPECT_EQ(ZWrapInterfaceServerName(), "guihost");
  // With a host chosen but no client started the start fails; the engine still runs.
  testsupport::LogCapture log;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT) << i;
  }
  // The same failure is said once while it repeats: once for guihost, once for other.
  EXPECT_EQ(log.CountContaining("did not start"), 2u);
  EXPECT_EQ(ZWrapInterfaceServerName(), "other");
  g_next = MSG_QUIT;
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_QUIT);
}

// The patterns a host sent are the ones the session's engine draws with, whatever the
// engine's own: a project whose patterns differ from them is drawn as the host draws it.
uint8_t g_fillSeen[2][8] = {};
uint8_t g_lineSeen[8] = {};

void NotePatterns() {
  const DrawContext* dc = GetApplication() != nullptr ? GetApplication()->drawContext : nullptr;
  if (dc != nullptr) {
    std::memcpy(g_fillSeen[0], dc->fillPatterns[0], 8);
    std::memcpy(g_fillSeen[1], dc->fillPatterns[37], 8);
    std::memcpy(g_lineSeen, dc->dashTable[0], 8);
  }
  PostNext();
}

TEST_F(ClientSessions, TheEngineDrawsWithThePatternsTheHostSent) {
  using Bytes = std::vector<uint8_t>;
  Bytes fill(2 + ZPRC_FILL_PATTERN_BYTES + 20, 0);
  Bytes line(2 + ZPRC_LINE_PATTERN_BYTES + 20, 0);
  for (uint32_t i = 0; i < ZPRC_FILL_PATTERN_BYTES; ++i)
    fill[2 + i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < ZPRC_LINE_PATTERN_BYTES; ++i)
    line[2 + i] = static_cast<uint8_t>(i * 5 + 3);
  ZCommRecvGuiData fillEntry = testsupport::ClientEntry(
      {testsupport::ClientPacket(ZCOMM_DATA_FILL_PATTERN, 1, 1, 1, 0, 0, fill)});
  ZCommRecvGuiData lineEntry = testsupport::ClientEntry(
      {testsupport::ClientPacket(ZCOMM_DATA_LINE_PATTERN, 1, 1, 1, 0, 0, line)});
  ASSERT_EQ(ZPrcBinaryToFillPatternData(&fillEntry), 0);
  ASSERT_EQ(ZPrcBinaryToLinePatternData(&lineEntry), 0);
  ClientSetSessionStartedHook(&NotePatterns);
  g_next = MSG_QUIT;
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_QUIT);
  EXPECT_EQ(Bytes(g_fillSeen[0], g_fillSeen[0] + 8), Bytes(fill.begin() + 2, fill.begin() + 10));
  EXPECT_EQ(Bytes(g_fillSeen[1], g_fillSeen[1] + 8),
            Bytes(fill.begin() + 2 + 37 * 8, fill.begin() + 2 + 38 * 8));
  EXPECT_EQ(Bytes(g_lineSeen, g_lineSeen + 8), Bytes(line.begin() + 2, line.begin() + 10));
}

TEST_F(ClientSessions, ADisconnectLeavesTheNextSessionWithoutHost) {
  ZWrapInterfaceSetServerName("guihost");
  g_next = MSG_SWITCH_SERVER;
  g_menuName[0] = '\0';
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_NEXT);
  EXPECT_EQ(ZWrapInterfaceServerName(), "");
  EXPECT_EQ(ClientStartRecord().tickPeriod, 80);
}

// Each session's pools hand out what earlier sessions returned as a fresh pool's memory:
// a block taken in a later session reads 0xCD, whatever an earlier one wrote there.
struct PoolPair {
  uint8_t id;
  uint8_t sub;
};
constexpr PoolPair kClientPools[] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0},
                                     {6, 1}, {7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4},
                                     {7, 5}, {7, 6}, {7, 7}, {7, 8}, {7, 9}, {8, 0}};
constexpr size_t kPoolCount = sizeof(kClientPools) / sizeof(kClientPools[0]);
// Large enough to cover whole pages; the small pools give what they have.
constexpr uint32_t kScribbleBytes = 256 * 1024;
uint32_t g_scribbled[kPoolCount] = {};
std::string g_notFresh[kPoolCount];

// Writes over the largest block each pool can give (up to kScribbleBytes) and frees it.
void ScribbleEveryPool() {
  for (size_t i = 0; i < kPoolCount; ++i) {
    PoolStats stats;
    g_scribbled[i] = 0;
    if (!PortPoolCheck(kClientPools[i].id, kClientPools[i].sub, &stats)) continue;
    const uint32_t size = std::min(stats.largestFree, kScribbleBytes);
    void* p = size > 0 ? PortPoolAlloc(kClientPools[i].id, kClientPools[i].sub, size) : nullptr;
    if (p == nullptr) continue;
    std::memset(p, 0x5A, size);
    g_scribbled[i] = size;
    PortPoolFree(kClientPools[i].id, kClientPools[i].sub, p);
  }
  PostNext();
}

// Takes a block of the scribbled size from each pool and notes what does not read 0xCD.
void ReadEveryPool() {
  for (size_t i = 0; i < kPoolCount; ++i) {
    g_notFresh[i].clear();
    if (g_scribbled[i] == 0) continue;
    auto* p = static_cast<uint8_t*>(
        PortPoolAlloc(kClientPools[i].id, kClientPools[i].sub, g_scribbled[i]));
    if (p == nullptr) {
      g_notFresh[i] = "no block";
      continue;
    }
    const uint8_t* stale = std::find_if(p, p + g_scribbled[i], [](uint8_t v) { return v != 0xCD; });
    if (stale != p + g_scribbled[i]) {
      g_notFresh[i] = "byte " + std::to_string(stale - p) + " reads " + std::to_string(*stale);
    }
    PortPoolFree(kClientPools[i].id, kClientPools[i].sub, p);
  }
  PostNext();
}

TEST_F(ClientSessions, ALaterSessionTakesWhatEarlierOnesWroteAsFreshPoolMemory) {
  g_next = MSG_QUIT;
  ClientSetSessionStartedHook(&ScribbleEveryPool);
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_QUIT);
  ClientSetSessionStartedHook(&ReadEveryPool);
  EXPECT_EQ(ClientRunEngineSession(), CLIENT_SESSION_QUIT);
  for (size_t i = 0; i < kPoolCount; ++i) {
    SCOPED_TRACE(testing::Message()
                 << "pool " << int{kClientPools[i].id} << "/" << int{kClientPools[i].sub});
    EXPECT_GT(g_scribbled[i], 0u);
    EXPECT_EQ(g_notFresh[i], "");
  }
}

}  // namespace
