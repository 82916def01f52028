// guihost and guiclient end to end on loopback, both in control mode (--script -) from
// folders of the build's example files (free ports). Two measures, reported, not judged:
//
// Bytes per change cycle against zlib. guihost with --capture-gui-data steps through the
// program run on its virtual clock (screen 0, a click on child 34 of screen 0, screen 1,
// a click on child 33 of screen 1, screen 2) in 10 ms steps, host and client settled after
// each, with guiclient in remote access. Per step the client's stats give its
// SetUpdateGuiObjectData calls and the bytes of their two blobs, and the host's stats its
// pass count: a step's calls are the change cycle of the pass it began. Those bytes are
// set against zlib (compress2, level 6) of the RGB888 pixels that pass put on the panel
// (the capture's panel record of the pass; a click's step may begin several passes, whose
// panels count together). Printed per screen, screen switches apart, and over the run:
// median, 95th percentile and totals, the ratios, and the fixed part every cycle carries
// (the system object and the screen).
//
// Click to mirror. guihost on its real clock (no script); guiclient goes to screen 2
// (child 33 of screen 0) and presses screen 2's button N times, each press released off
// the button (nothing fires). The client's await-frame gives, on its monotonic clock, the
// time from the press at its panel to its blit of the pressed look. Beside it, N raw
// loopback TCP round trips of the same sizes: the SetOperationEvent request answered by
// the update call's request.
//
//   mirror_bench [--steps N] [--presses N] [--out DIR]
// --steps: 10 ms steps per screen (default 200). --presses: default 200. DIR: where the
// run's folders, logs and the capture go (default a new folder under /tmp); the program
// says where.
// Build: bash scripts/build.sh release, then ninja -C build mirror_bench guihost guiclient.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_calls.h"
#include "bench/bench_control.h"
#include "bench/bench_site.h"
#include "host/project/project_data.h"
#include "host/shell_gui_capture.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"

extern char** environ;

namespace {

using benchsite::Controlled;
using benchsite::Percentile;
using benchsite::ReadAll;

const std::string kBin = GUI_BIN_DIR "/";
constexpr char kClientName[] = "guiclient";
// What every cycle carries whole, whatever changed: the system object and the screen.
constexpr uint64_t kSystemObjectBytes = 4257;
constexpr uint64_t kScreenBytes = 1880;

const char kUsage[] =
    "usage: mirror_bench [--steps N] [--presses N] [--out DIR]\n"
    "guihost and guiclient on loopback, both in control mode. Prints the bytes of the\n"
    "client's SetUpdateGuiObjectData calls per change cycle against zlib level 6 of the\n"
    "pixels each cycle put on the host's panel (median, 95th percentile, totals; per\n"
    "screen, screen switches apart, and over the run), and the time from a press at\n"
    "the client's panel to its blit of the pressed look beside raw TCP round trips of the\n"
    "same sizes. Reports only: no verdict.\n"
    "  --steps N    10 ms steps per screen in the byte measure (default 200)\n"
    "  --presses N  presses in the click measure (default 200)\n"
    "  --out DIR    folder for the run's folders, logs and capture (default a new one\n"
    "               under /tmp)\n";

// A child of a screen from its child table, or null.
const ObjectRecordHeader* Child(uint16_t screen, uint16_t id) {
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(screen, &count);
  for (size_t k = 1; table != nullptr && k <= count; ++k) {
    if (table[k].record->id == id) return table[k].record;
  }
  return nullptr;
}

std::string CentreClick(const ObjectRecordHeader& r) {
  return "click " + std::to_string(r.x + r.width / 2) + " " + std::to_string(r.y + r.height / 2);
}

// A point of the screen (800 x 480) inside none of its children.
bool PointOffChildren(uint16_t screen, int* px, int* py) {
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(screen, &count);
  for (int y = 20; y < 480; y += 20) {
    for (int x = 20; x < 800; x += 20) {
      bool inside = false;
      for (size_t k = 1; table != nullptr && k <= count && !inside; ++k) {
        const ObjectRecordHeader* r = table[k].record;
        inside = x >= r->x && x < r->x + r->width && y >= r->y && y < r->y + r->height;
      }
      if (!inside) {
        *px = x;
        *py = y;
        return true;
      }
    }
  }
  return false;
}

// The client's update calls and their bytes from its stats line.
bool UpdateCounts(Controlled& client, uint64_t* calls, uint64_t* bytes, std::string* why) {
  std::string answer;
  if (!client.Ask("stats", &answer)) {
    *why = answer;
    return false;
  }
  const size_t at = answer.find("updates=");
  unsigned long long c = 0, b = 0;
  if (at == std::string::npos ||
      std::sscanf(answer.c_str() + at, "updates=%llu/%llu", &c, &b) != 2) {
    *why = "no updates=C/B in the stats: " + answer;
    return false;
  }
  *calls = c;
  *bytes = b;
  return true;
}

// Both programs settled: the host's sends answered, the client's receipts applied.
bool SettleBoth(Controlled& host, Controlled& client, std::string* why) {
  return host.Ask("settle 10000", why) && client.Ask("settle 10000", why);
}

// zlib level 6 of a panel record's pixels, its rectangles one after another; *raw gets
// their size.
uint64_t ZlibOfPanel(const ZCapturePanel& panel, uint64_t* raw) {
  std::vector<uint8_t> pixels;
  for (const ZCaptureRect& r : panel.rects) pixels.insert(pixels.end(), r.rgb.begin(), r.rgb.end());
  *raw = pixels.size();
  uLongf size = compressBound(static_cast<uLong>(pixels.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, pixels.data(), static_cast<uLong>(pixels.size()), 6) != Z_OK) {
    return 0;
  }
  return size;
}

// ---- bytes per change cycle ----

// One 10 ms step (or a click) of the walk: what the client took and the host's passes.
struct Step {
  int screen = 0;          // the walk's screen: 0, 1, 2
  bool switching = false;  // the click and the step after it
  uint64_t calls = 0;
  uint64_t bytes = 0;
  uint32_t firstPass = 0;  // the passes begun in the step: firstPass..lastPass
  uint32_t lastPass = 0;   // (none when lastPass < firstPass)
};

// The calls of a step that began one pass (a click's step may begin several: its
// passes' panels count together).
struct Cycle {
  int screen = 0;
  bool switching = false;
  uint32_t passes = 0;
  uint64_t calls = 0;
  uint64_t bytes = 0;
  uint64_t zlib = 0;
  uint64_t pixels = 0;
  bool paired = false;  // every pass had its panel record
};

// The host's pass count from its stats line.
bool PassCount(Controlled& host, uint32_t* pass, std::string* why) {
  std::string answer;
  if (!host.Ask("stats", &answer)) {
    *why = answer;
    return false;
  }
  const size_t at = answer.find("pass=");
  unsigned long n = 0;
  if (at == std::string::npos || std::sscanf(answer.c_str() + at, "pass=%lu", &n) != 1) {
    *why = "no pass=N in guihost's stats: " + answer;
    return false;
  }
  *pass = static_cast<uint32_t>(n);
  return true;
}

bool RunWalk(const std::string& hostDir, const std::string& clientDir,
             const std::string& captureDir, const std::string& hostAddress, int stepsPerScreen,
             std::vector<Step>* steps) {
  Controlled host, client;
  if (!host.Start({kBin + "guihost", "--headless", "--dir", hostDir, "--capture-gui-data",
                   captureDir, "--script", "-"},
                  hostDir + "guihost.err")) {
    std::fprintf(stderr, "mirror_bench: guihost did not start\n");
    return false;
  }
  if (!benchsite::AwaitServing(host.pid(), hostDir + "guihost.err", hostAddress, 60000)) {
    std::fprintf(stderr, "mirror_bench: guihost does not serve (see %sguihost.err)\n",
                 hostDir.c_str());
    return false;
  }
  if (!client.Start({kBin + "client/guiclient", "--headless", "--dir", clientDir, "--script", "-"},
                    clientDir + "guiclient.err")) {
    std::fprintf(stderr, "mirror_bench: guiclient did not start\n");
    return false;
  }
  const ObjectRecordHeader* toScreen1 = Child(0, 34);
  const ObjectRecordHeader* toScreen2 = Child(1, 33);
  if (toScreen1 == nullptr || toScreen2 == nullptr) {
    std::fprintf(stderr, "mirror_bench: the project has no navigation buttons 0/34, 1/33\n");
    return false;
  }
  std::string why;
  bool ok = client.Ask("host guihost 30000", &why) && client.Ask("await running 30000", &why) &&
            SettleBoth(host, client, &why);
  uint64_t calls = 0, bytes = 0;
  uint32_t pass = 0;
  ok = ok && UpdateCounts(client, &calls, &bytes, &why) && PassCount(host, &pass, &why);
  for (int screen = 0; ok && screen < 3; ++screen) {
    for (int i = -1; ok && i < stepsPerScreen; ++i) {
      // Screens 1 and 2 begin with the click that brings them.
      if (i < 0 && screen == 0) continue;
      const std::string command =
          i < 0 ? CentreClick(screen == 1 ? *toScreen1 : *toScreen2) : "wait 10";
      Step step;
      step.screen = screen;
      step.switching = screen > 0 && i <= 0;
      step.firstPass = pass + 1;
      uint64_t c = 0, b = 0;
      ok = host.Ask(command, &why) && SettleBoth(host, client, &why) &&
           UpdateCounts(client, &c, &b, &why) && PassCount(host, &pass, &why);
      step.lastPass = pass;
      step.calls = c - calls;
      step.bytes = b - bytes;
      calls = c;
      bytes = b;
      steps->push_back(step);
    }
  }
  if (!ok) {
    std::fprintf(stderr,
                 "mirror_bench: the walk stopped: %s (see %sguihost.err, %sguiclient.err)\n",
                 why.c_str(), hostDir.c_str(), clientDir.c_str());
  }
  // The host's end writes the capture's last panel record.
  const bool quitOk = host.Ask("quit", &why);
  const int hostStatus = host.Stop(30000);
  client.Stop(30000);
  if (ok && (!quitOk || hostStatus != 0)) {
    std::fprintf(stderr, "mirror_bench: guihost ended with %d (see %sguihost.err)\n", hostStatus,
                 hostDir.c_str());
    ok = false;
  }
  return ok;
}

// The steps that carried calls as cycles, each with zlib of its passes' panel records.
// *idle: passes of steps without calls; *stray: calls of steps without a pass.
bool PairWithPanels(const std::string& path, const std::vector<Step>& steps,
                    std::vector<Cycle>* cycles, uint32_t* idle, uint64_t* stray) {
  ZCaptureReader reader;
  if (reader.OpenFile(path.c_str()) != 0) {
    std::fprintf(stderr, "mirror_bench: %s: %s\n", path.c_str(), reader.Error().c_str());
    return false;
  }
  *idle = 0;
  *stray = 0;
  for (const Step& step : steps) {
    const uint32_t passes =
        step.lastPass >= step.firstPass ? step.lastPass - step.firstPass + 1 : 0;
    if (step.calls == 0) {
      *idle += passes;
      continue;
    }
    if (passes == 0) {
      *stray += step.calls;
      continue;
    }
    Cycle c;
    c.screen = step.screen;
    c.switching = step.switching || passes > 1;
    c.passes = passes;
    c.calls = step.calls;
    c.bytes = step.bytes;
    c.paired = true;
    for (uint32_t p = step.firstPass; p <= step.lastPass; ++p) {
      ZCapturePanel panel;
      const int32_t found = reader.FindPanel(p, &panel);
      if (found < 0) {
        std::fprintf(stderr, "mirror_bench: %s\n", reader.Error().c_str());
        return false;
      }
      if (found == 0) {
        c.paired = false;
        continue;
      }
      uint64_t pixels = 0;
      c.zlib += ZlibOfPanel(panel, &pixels);
      c.pixels += pixels;
    }
    cycles->push_back(c);
  }
  return true;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void PrintCycles(const char* title, const std::vector<const Cycle*>& cycles) {
  std::vector<double> bytes, zlib, ratios;
  double bytesTotal = 0, zlibTotal = 0, pixelTotal = 0;
  for (const Cycle* c : cycles) {
    if (!c->paired) continue;
    bytes.push_back(static_cast<double>(c->bytes));
    zlib.push_back(static_cast<double>(c->zlib));
    if (c->zlib > 0) {
      ratios.push_back(Ratio(static_cast<double>(c->bytes), static_cast<double>(c->zlib)));
    }
    bytesTotal += static_cast<double>(c->bytes);
    zlibTotal += static_cast<double>(c->zlib);
    pixelTotal += static_cast<double>(c->pixels);
  }
  std::printf("%-22s %6zu %9.0f %9.0f %9.0f %9.0f %8.3fx %8.3fx %8.3fx %12.0f %11.0f\n", title,
              bytes.size(), Percentile(bytes, 50), Percentile(bytes, 95), Percentile(zlib, 50),
              Percentile(zlib, 95), Percentile(ratios, 50), Percentile(ratios, 95),
              Ratio(bytesTotal, zlibTotal), bytesTotal, zlibTotal);
  (void)pixelTotal;
}

// The request packet of a SetUpdateGuiObjectData call whose two blobs hold bytes (a
// 28-byte header blob, the rest data), with the example's settings (encrypted, tagged).
int64_t UpdateRequestBytes(uint64_t bytes) {
  std::vector<uint8_t> header(28, 0), data(bytes > 28 ? bytes - 28 : 0, 0);
  KorBinary headerBlob{header.data(), static_cast<uint32_t>(header.size()),
                       static_cast<uint32_t>(header.size())};
  KorBinary dataBlob{data.data(), static_cast<uint32_t>(data.size()),
                     static_cast<uint32_t>(data.size())};
  const KorValue update[] = {KorValue::Binary(&headerBlob), KorValue::Binary(&dataBlob)};
  return benchsite::RequestBytes(ZCommClientSetUpdateGuiObjectDataMethod, update, true);
}

// A measure's folder in out, with host/ and client/ made from the example files; false
// (said why) when they cannot be.
bool MakeSite(const std::string& out, const std::string& name, std::string* hostDir,
              std::string* clientDir, std::string* hostAddress) {
  const std::string dir = out + "/" + name + "/";
  *hostDir = dir + "host/";
  *clientDir = dir + "client/";
  for (const std::string& d : {dir, *hostDir, *clientDir}) mkdir(d.c_str(), 0755);
  if (benchsite::WriteHostClientFolders(kBin, *hostDir, *clientDir, kClientName, hostAddress) !=
      benchsite::SiteFolders::Written) {
    std::fprintf(stderr, "mirror_bench: no folders in %s (build guihost and guiclient first)\n",
                 dir.c_str());
    return false;
  }
  return true;
}

int BytesPerCycle(const std::string& out, int stepsPerScreen) {
  std::string hostDir, clientDir, hostAddress;
  if (!MakeSite(out, "cycles", &hostDir, &clientDir, &hostAddress)) return 1;
  const std::string captureDir = hostDir + "capture/";
  mkdir(captureDir.c_str(), 0755);
  std::vector<Step> steps;
  if (!RunWalk(hostDir, clientDir, captureDir, hostAddress, stepsPerScreen, &steps)) return 1;
  const std::string capture = captureDir + SHELL_GUI_CAPTURE_FILE;
  std::fprintf(stderr, "mirror_bench: the capture is %s\n", capture.c_str());
  std::vector<Cycle> cycles;
  uint32_t idle = 0;
  uint64_t stray = 0;
  if (!PairWithPanels(capture, steps, &cycles, &idle, &stray)) return 1;

  uint64_t calls = 0, bytes = 0, belowFixed = 0;
  for (const Step& s : steps) {
    calls += s.calls;
    bytes += s.bytes;
  }
  std::vector<const Cycle*> all, steady, switches, byScreen[3];
  uint32_t unpaired = 0;
  for (const Cycle& c : cycles) {
    if (!c.paired) ++unpaired;
    all.push_back(&c);
    (c.switching ? switches : steady).push_back(&c);
    if (!c.switching) byScreen[c.screen].push_back(&c);
    if (c.bytes < kSystemObjectBytes + kScreenBytes) ++belowFixed;
  }
  std::printf(
      "bytes per change cycle: guihost (virtual clock, %d steps of 10 ms per screen) and "
      "guiclient on loopback\n",
      stepsPerScreen);
  std::printf("  the client took %" PRIu64 " SetUpdateGuiObjectData calls, %" PRIu64
              " blob bytes, in %zu cycles (%u without a panel record); host passes without a "
              "call: %u; calls without a pass: %" PRIu64 "\n",
              calls, bytes, cycles.size(), unpaired, idle, stray);
  std::printf(
      "  bytes: the calls' header and data blobs as the client took them; zlib: "
      "compress2 level 6 of the pass's panel pixels (RGB888)\n\n");
  std::printf("%-22s %6s %9s %9s %9s %9s %9s %9s %9s %12s %11s\n", "cycles", "count", "bytes",
              "p95", "zlib", "p95", "ratio", "p95", "totals", "bytes total", "zlib total");
  const char* names[3] = {"screen 0", "screen 1", "screen 2"};
  for (int s = 0; s < 3; ++s) PrintCycles(names[s], byScreen[s]);
  PrintCycles("screen switches", switches);
  PrintCycles("all but switches", steady);
  PrintCycles("the whole run", all);
  const uint64_t fixed = kSystemObjectBytes + kScreenBytes;
  std::vector<double> beyond;
  for (const Cycle* c : steady) {
    if (c->paired && c->zlib > 0) {
      beyond.push_back(Ratio(static_cast<double>(c->bytes - std::min(c->bytes, fixed)),
                             static_cast<double>(c->zlib)));
    }
  }
  std::printf(
      "\n  ratio: bytes / zlib per cycle (median, p95) and of the totals; goal 0.1x or "
      "less\n");
  std::printf("  fixed part of every cycle: system object %" PRIu64 " + screen %" PRIu64
              " = %" PRIu64 " bytes (cycles below it: %" PRIu64
              "); without it, all but switches: ratio median %.3fx, p95 %.3fx\n",
              kSystemObjectBytes, kScreenBytes, fixed, belowFixed, Percentile(beyond, 50),
              Percentile(beyond, 95));
  // On the wire each call adds its call path, the marshalling, the cipher's padding, the
  // tag and the framing (the example's settings), about the same whatever the blobs.
  double zlibTotal = 0;
  for (const Cycle* c : all) zlibTotal += static_cast<double>(c->zlib);
  const uint64_t perCall = calls > 0 ? bytes / calls : 0;
  const int64_t wire = UpdateRequestBytes(perCall);
  if (wire > 0 && calls > 0) {
    const double added = static_cast<double>(wire) - static_cast<double>(perCall);
    std::printf("  on the wire each call adds about %.0f bytes (a request of %" PRIu64
                " blob bytes is %" PRId64 "): the whole run's ratio of the totals %.3fx\n",
                added, perCall, wire,
                Ratio(static_cast<double>(bytes) + added * static_cast<double>(calls), zlibTotal));
  }
  return 0;
}

// ---- click to mirror ----

int ClickToMirror(const std::string& out, int presses) {
  std::string hostDir, clientDir, hostAddress;
  if (!MakeSite(out, "click", &hostDir, &clientDir, &hostAddress)) return 1;
  const ObjectRecordHeader* toScreen2 = Child(0, 33);
  const ObjectRecordHeader* button = Child(2, 53);
  int offX = 0, offY = 0;
  if (toScreen2 == nullptr || button == nullptr || !PointOffChildren(2, &offX, &offY)) {
    std::fprintf(stderr, "mirror_bench: the project has no button 0/33 or 2/53\n");
    return 1;
  }
  const pid_t host = benchsite::Spawn({kBin + "guihost", "--headless", "--dir", hostDir},
                                      hostDir + "guihost.out", hostDir + "guihost.err");
  if (host < 0 || !benchsite::AwaitServing(host, hostDir + "guihost.err", hostAddress, 60000)) {
    std::fprintf(stderr, "mirror_bench: guihost does not serve (see %sguihost.err)\n",
                 hostDir.c_str());
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
    return 1;
  }
  Controlled client;
  std::string why;
  const std::string area = std::to_string(button->x) + " " + std::to_string(button->y) + " " +
                           std::to_string(button->width) + " " + std::to_string(button->height);
  const std::string down = "down " + std::to_string(button->x + button->width / 2) + " " +
                           std::to_string(button->y + button->height / 2);
  const std::string up = "up " + std::to_string(offX) + " " + std::to_string(offY);
  bool ok =
      client.Start({kBin + "client/guiclient", "--headless", "--dir", clientDir, "--script", "-"},
                   clientDir + "guiclient.err") &&
      client.Ask("host guihost 30000", &why) && client.Ask("await running 30000", &why) &&
      client.Ask("settle 10000", &why) && client.Ask(CentreClick(*toScreen2), &why) &&
      client.Ask("await-frame 10000", &why) && client.Ask("settle 10000", &why);
  // Screen 2 is still: once its first pictures are in, only the presses change it.
  if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ok = ok && client.Ask("settle 10000", &why);
  std::vector<double> pressed, released, batches;
  const int warmUp = 5;
  int changed = 0, restored = 0;  // the pressed look differs, the release brings it back
  for (int i = 0; ok && i < warmUp + presses; ++i) {
    uint64_t c0 = 0, b0 = 0, c1 = 0, b1 = 0;
    std::string before, during, after, ms, back;
    ok = UpdateCounts(client, &c0, &b0, &why) && client.Ask("frame-hash", &before) &&
         client.Ask(down, &why) && client.Ask("await-frame 5000 " + area, &ms) &&
         UpdateCounts(client, &c1, &b1, &why) && client.Ask("frame-hash", &during) &&
         client.Ask(up, &why) && client.Ask("await-frame 5000 " + area, &back) &&
         client.Ask("settle 10000", &why) && client.Ask("frame-hash", &after);
    if (!ok) {
      if (why.empty()) why = !ms.empty() && back.empty() ? ms : back;
      break;
    }
    if (i < warmUp) continue;
    changed += during != before;
    restored += after == before;
    pressed.push_back(std::atof(ms.c_str()));
    released.push_back(std::atof(back.c_str()));
    batches.push_back(static_cast<double>(b1 - b0));
  }
  if (!ok) {
    std::fprintf(stderr, "mirror_bench: the presses stopped: %s (see %sguiclient.err)\n",
                 why.c_str(), clientDir.c_str());
  }
  client.Stop(30000);
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
  if (!ok) return 1;

  // The same sizes over bare TCP, with the example's settings (encrypted, tagged).
  const KorValue press[] = {
      KorValue::String(kClientName), KorValue::UInt32(0x0101), KorValue::UInt32(0),
      KorValue::UInt32(static_cast<uint32_t>(button->y + button->height / 2) << 16 |
                       static_cast<uint32_t>(button->x + button->width / 2))};
  const int64_t requestBytes =
      benchsite::RequestBytes(ZCommServerSetOperationEventMethod, press, true);
  const size_t batch = static_cast<size_t>(Percentile(batches, 50));
  const int64_t replyBytes = UpdateRequestBytes(batch);
  if (requestBytes <= 0 || replyBytes <= 0) {
    std::fprintf(stderr, "mirror_bench: the packet sizes could not be worked out\n");
    return 1;
  }
  const std::vector<double> raw = benchsite::RawRoundTrips(
      static_cast<size_t>(requestBytes), static_cast<size_t>(replyBytes), presses);
  if (raw.size() != static_cast<size_t>(presses)) {
    std::fprintf(stderr, "mirror_bench: the raw TCP round trips failed\n");
    return 1;
  }
  std::printf(
      "\nclick to mirror: guihost on its real clock, guiclient on screen 2, %d presses on "
      "button 53 released off it (%d warm-up presses not counted)\n",
      presses, warmUp);
  std::printf("%-44s %10s %10s\n", "", "median ms", "p95 ms");
  std::printf("%-44s %10.3f %10.3f\n", "press at the client's panel to its blit",
              Percentile(pressed, 50), Percentile(pressed, 95));
  std::printf("%-44s %10.3f %10.3f\n", "release (off the button) to its blit",
              Percentile(released, 50), Percentile(released, 95));
  std::printf("%-44s %10.3f %10.3f\n", "raw TCP round trip of the same sizes", Percentile(raw, 50),
              Percentile(raw, 95));
  std::printf(
      "  the panel changed at the press in %d of %d presses and was as before after the "
      "release in %d\n",
      changed, presses, restored);
  std::printf("  request %" PRId64 " bytes (SetOperationEvent), reply %" PRId64
              " bytes (the update call, batch %zu bytes, median)\n",
              requestBytes, replyBytes, batch);
  std::printf(
      "  goal: one host frame period (10 ms) plus 2 ms = 12 ms; median / raw median "
      "%.1fx\n",
      Ratio(Percentile(pressed, 50), Percentile(raw, 50)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 200;
  int presses = 200;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if ((arg == "--steps" || arg == "--presses") && hasValue) {
      long n = 0;
      if (!benchsite::CountValue("mirror_bench", arg, argv[++i], 1, 100000, &n)) return 2;
      (arg == "--steps" ? steps : presses) = static_cast<int>(n);
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "mirror_bench: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (!benchsite::RunFolder("mirror_bench", &out)) return 1;

  std::fprintf(stderr, "mirror_bench: the run's folders, logs and capture go to %s\n", out.c_str());
  signal(SIGPIPE, SIG_IGN);
  // Standard input may come closed: the pipes to the programs must not take fd 0, 1 or 2,
  // where a dup2 onto itself would leave them closed at exec.
  int spare = open("/dev/null", O_RDWR);
  while (spare >= 0 && spare <= 2) spare = open("/dev/null", O_RDWR);
  if (spare > 2) close(spare);
  const int cycles = BytesPerCycle(out, steps);
  const int click = ClickToMirror(out, presses);
  return cycles != 0 || click != 0 ? 1 : 0;
}
