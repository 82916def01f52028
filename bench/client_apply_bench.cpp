// The client's apply of each change cycle beside its paint of that frame: screen 0's
// animation runs headless in guihost's engine with one stand-in client in remote access and
// every change cycle is kept (with the current GUI first); then a client engine with the
// host's pages applies them in order, each cycle's apply timed apart from the paint pass
// that follows it. Prints the median and worst of both and apply / paint.
//
//   client_apply_bench [--seconds N]   (N of virtual time, default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_project.h"
#include "client/client_application.h"
#include "common/log.h"
#include "common/zmem.h"
#include "engine/objects/variable_table.h"
#include "engine/port/port.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "host/shell_display_hook.h"
#include "host/shell_script.h"
#include "kor/src/util/kor_list.h"
#include "remote/client/tables/zprc_page_tree.h"
#include "remote/client/zupobj_apply.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"

namespace {

using Clock = std::chrono::steady_clock;

// One making as the client receives it: its object packets (0x2000 or 0x2001).
using Making = std::vector<ZCommRecvPacket>;

// The makings queued since the last call, one per end of cycle.
void TakeMakings(std::vector<Making>* makings) {
  ZThreadSendData* request = nullptr;
  Making open;
  while (ZThreadTakeSendData(&request) == 1) {
    if (request->command == ZTHREAD_SEND_END_OF_CYCLE) {
      makings->push_back(std::move(open));
      open.clear();
    } else if (request->command == ZTHREAD_SEND_GUI_DATA && request->pData != nullptr) {
      const auto* block = static_cast<const ZCommBinaryBlock*>(request->pData);
      ZCommRecvPacket packet;
      uint32_t reserved = 0;
      if (ZCommReadPacketHeader(block->header, block->headerLength, &packet.header, &reserved) ==
              0 &&
          (packet.header.kind == ZCOMM_DATA_GUI_OBJECT_ALL ||
           packet.header.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE)) {
        packet.data.assign(block->data, block->data + block->dataLength);
        open.push_back(std::move(packet));
      }
    }
    ZThreadFreeSendData(request);
  }
}

// guihost's side: the current GUI, then ms of screen 0's animation in 10 ms steps.
bool RecordHost(const std::string& dir, int64_t ms, std::vector<Making>* makings) {
  ProjectApplication* app = benchproject::Start(dir);
  bool ok = app != nullptr && ZThreadQueueInitialize() == 0;
  const SystemConfigRecord record = ShellStartRecord();
  ZMakeDataSetProject(ProjectMakeDataProject());
  const bool maker = ok && ZMakeDataInitialize(&record) == 0;
  ok = maker && ZConnClntRegisterCaptureClient("capture") == 0;
  PortServiceSetHostBinding(SVC_DRAW_BEGIN,
                            reinterpret_cast<PortServiceFn>(&ShellOnDisplayUpdated));
  KorMutex* gui = ZMakeDataGuiResourceMutex();
  ok = ok && ShellAdvanceClock(*app, gui, 500);
  std::vector<Making> ignored;
  TakeMakings(&ignored);
  ok = ok && ZMakeDataMakeAllCurrentObjectData("capture") == 0;
  for (int64_t t = 0; ok && t < ms; t += 10) {
    TakeMakings(makings);
    ok = ShellAdvanceClock(*app, gui, 10);
  }
  TakeMakings(makings);
  PortServiceSetHostBinding(SVC_DRAW_BEGIN, nullptr);
  ZConnClntUnregisterCaptureClient();
  if (maker) ZMakeDataFinalize();
  ZThreadQueueFinalize();
  benchproject::Stop(app);
  return ok;
}

// The host's pages as a client receives them: written into 0x1001 packets and read back.
bool InstallPages() {
  struct Packet {
    ZCommCommonHeaderT header;
    std::vector<uint8_t> data;
  };
  std::vector<Packet> packets;
  uint16_t count = 0;
  const ZCommPageNode* roots = ProjectRootPages(&count);
  if (ZCommWritePageTree(
          roots, count, ZBinaryObjectRecordHooks(),
          [](const ZCommCommonHeaderT& h, const uint8_t* d, uint32_t n, void* c) {
            static_cast<std::vector<Packet>*>(c)->push_back({h, {d, d + n}});
            return int32_t{0};
          },
          &packets) != 0) {
    return false;
  }
  std::vector<ZCommPagePacket> views;
  for (const Packet& p : packets) {
    views.push_back({p.header, p.data.data(), static_cast<uint32_t>(p.data.size())});
  }
  ZCommPageNode* nodes = nullptr;
  uint16_t read = 0;
  if (ZCommReadPageTree(views.data(), static_cast<uint32_t>(views.size()),
                        ZBinaryObjectRecordHooks(), &nodes, &read) != 0) {
    return false;
  }
  ZPrcInstallPageTree(nodes, read);
  return true;
}

void ReleasePages() {
  uint32_t count = 0;
  ZCommPageNode* nodes = ZPrcTakePageTree(&count);
  ZCommFreePageTree(nodes, static_cast<uint16_t>(count), ZBinaryObjectRecordHooks());
}

ClientApplication* StartClient(const std::string& dir) {
  desktop::SetProgramDir(dir);
  if (!desktop::Init(desktop::Backend::Headless)) return nullptr;
  desktop::ClockUseVirtual(desktop::WALL_MS_1601_TO_1970);
  // The host's pools and shared-variable table go: the client starts on fresh ones, as
  // its own program would.
  VariableTable_DestroyForTesting();
  PortPoolResetForTesting();
  if (ShellConfigurePools() == 0) return nullptr;
  ShellRegisterPortHooks();
  ClientBindHostServices();
  PortSetProjectTables(&ProjectCompiledTables());
  if (PortStartup(nullptr) == 0 || PortMsgQueueInit() == 0 || !InstallPages()) return nullptr;
  const SystemConfigRecord record = ShellStartRecord();
  ClientApplication* app = ApplicationConstruct<ClientApplication>();
  app->SetAttributes(&record);
  if (app->Attach(nullptr) == 0) return nullptr;
  app->SetVisible(1);
  return app;
}

// Dispatches what is queued: the paint pass the apply asked for.
void Drain(GuiSystem& app) {
  EngineMessage m;
  while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
    if (m.code == MSG_QUIT) break;
    app.DispatchMessage(&m);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  int64_t seconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: client_apply_bench [--seconds N]\n"
          "Times the client's apply of each change cycle of screen 0's animation (N seconds\n"
          "of virtual time, default 20) beside the client's paint of that frame.\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--seconds") == 0) {
      char* end = nullptr;
      seconds = i + 1 < argc ? std::strtoll(argv[++i], &end, 10) : 0;
      if (end == nullptr || *end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "client_apply_bench: --seconds wants 1 to 3600\n");
        return 2;
      }
      continue;
    }
    std::fprintf(stderr, "client_apply_bench: unknown option %s\n", argv[i]);
    return 2;
  }
  const std::string dir = benchproject::MakeFolder("client_apply_bench");
  if (dir.empty()) return 1;
  std::vector<Making> makings;
  if (!RecordHost(dir, seconds * 1000, &makings) || makings.empty()) {
    std::fprintf(stderr, "client_apply_bench: the host did not run (see the log above)\n");
    benchproject::RemoveFolder(dir);
    return 1;
  }
  ClientApplication* client = StartClient(dir);
  int rc = 0;
  std::vector<double> applies, paints;
  size_t bytes = 0;
  for (size_t n = 0; client != nullptr && n < makings.size(); ++n) {
    ZCommRecvGuiData entry;
    entry.packets = makings[n];
    entry.total = static_cast<uint32_t>(entry.packets.size());
    entry.recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
    for (const ZCommRecvPacket& p : entry.packets) bytes += p.data.size();
    const Clock::time_point begin = Clock::now();
    const int32_t r = ZUpObjSetUpdateGuiObjectStruct(&entry);
    const Clock::time_point applied = Clock::now();
    Drain(*client);
    const Clock::time_point painted = Clock::now();
    if (r != 0) {
      std::fprintf(stderr, "client_apply_bench: making %zu refused (%d)\n", n + 1, r);
      rc = 1;
      break;
    }
    // The first making is the whole current GUI: reported apart.
    if (n == 0) {
      std::printf("current GUI: apply %.1f us, paint %.1f us\n", Micros(begin, applied),
                  Micros(applied, painted));
      continue;
    }
    applies.push_back(Micros(begin, applied));
    paints.push_back(Micros(applied, painted));
  }
  if (client == nullptr) {
    std::fprintf(stderr, "client_apply_bench: the client did not start (see the log above)\n");
    rc = 1;
  }
  if (rc == 0) {
    std::printf("\nscreen 0's animation, %lld s of virtual time: %zu change cycles, %zu bytes\n",
                static_cast<long long>(seconds), applies.size(), bytes);
    std::printf("  %-28s %10s %10s\n", "", "median", "worst");
    std::printf("  %-28s %7.1f us %7.1f us\n", "apply of the cycle", Median(applies),
                Worst(applies));
    std::printf("  %-28s %7.1f us %7.1f us\n", "client's paint of the frame", Median(paints),
                Worst(paints));
    if (Median(paints) > 0) {
      std::printf("apply / paint: %.3fx at the median\n", Median(applies) / Median(paints));
    }
  }
  if (client != nullptr) {
    client->Destroy();
    ApplicationDestroy();
  }
  ReleasePages();
  PortMsgQueueTerm();
  PortShutdown();
  desktop::Shutdown();
  benchproject::RemoveFolder(dir);
  return rc;
}
