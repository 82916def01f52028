// portdemo: brings up the engine's platform port as the programs do, draws a test
// pattern into the three layers through the surface operations (an opaque layer, a
// colour-keyed one and a translucent one), composes it into the panel window, runs
// the main loop with an engine timer and shuts everything down again. Headless, the
// panel's picture goes next to the program unless --bmp names another file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/usage.h"
#include "desktop/desktop.h"
#include "desktop/paths.h"
#include "desktop/window.h"
#include "engine/port/port.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_surface.h"
#include "host/shell_panel.h"
#include "host/shell_pools.h"
#include "host/shell_settings.h"

namespace {

struct Options {
  bool headless = false;
  bool help = false;
  long ticks = -1;  // -1: headless 10, window until closed
  std::string bmp;
};

const char kSynopsis[] = "usage: portdemo [--headless] [--bmp FILE] [--ticks N] [--help]\n";
const char kOptions[] =
    "  --headless  run without a window; the panel's picture is written to a BMP file\n"
    "  --bmp FILE  where the panel's picture goes (headless default: portdemo.bmp in\n"
    "              the program's folder); the path written is printed\n"
    "  --ticks N   quit after N engine timer messages (100 ms each); without it\n"
    "              a window runs until it is closed, headless takes 10\n"
    "  --help      print this and stop\n"
    "Log lines go to standard error. Exit codes: 0 done, 1 failed, 2 wrong usage.\n";

// Wrong usage: the reason and the synopsis on standard error.
bool Refuse(const std::string& reason) {
  PrintRefusedCommandLine("portdemo", reason, kSynopsis);
  return false;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    } else if (arg == "--headless") {
      o->headless = true;
    } else if (arg == "--bmp") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Refuse("--bmp needs a file");
      o->bmp = argv[++i];
    } else if (arg == "--ticks") {
      char* end = nullptr;
      o->ticks = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (end == nullptr || *end != '\0' || o->ticks < 1 || o->ticks > 100000) {
        return Refuse("--ticks wants a number from 1 to 100000");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return Refuse("unknown option " + arg);
    } else {
      return Refuse("unexpected argument " + arg);
    }
  }
  // Headless, the picture is what the run makes: next to the program (the build folder).
  if (o->headless && o->bmp.empty()) o->bmp = desktop::ProgramDir() + "portdemo.bmp";
  if (o->headless && o->ticks < 0) o->ticks = 10;
  return true;
}

// 0x00RRGGBB as a pixel of the screen format.
uint32_t Native(uint32_t rgb) {
  const ScreenConfig* c = ShellGetScreenConfig();
  return PortPixelConvert(rgb, 0xFF0000, 0x00FF00, 0x0000FF, c->format->redMask,
                          c->format->greenMask, c->format->blueMask);
}

void Configure(Surface* s, DrawTarget* dc, uint32_t flags, uint8_t alpha, uint32_t key) {
  LayerConfig c;
  c.word[0] = s->id;
  c.word[1] = flags;
  c.word[2] = static_cast<uint32_t>(alpha) << 16;
  c.word[3] = key;
  s->ops.SetConfig(dc, s, &c);
}

void DrawPattern() {
  const int32_t w = ShellGetScreenConfig()->width;
  const int32_t h = ShellGetScreenConfig()->height;
  DrawTarget dc;

  // Layer 0, opaque: eight colour bars, a grid and two diagonals.
  Surface* l0 = PortSurfaceGet(0);
  dc.targetSurface = l0;
  Configure(l0, &dc, LAYER_FLAG_APPLY, 0, 0);
  const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                            0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t x0 = w * i / 8;
    const int32_t x1 = w * (i + 1) / 8;
    l0->ops.FillRect(&dc, l0, x0, 0, x1 - x0, h, Native(bars[i]), ROP_COPY);
  }
  for (int32_t x = 0; x < w; x += 40) l0->ops.Line(&dc, l0, x, 0, x, h - 1, Native(0x404040), ROP_COPY);
  for (int32_t y = 0; y < h; y += 40) l0->ops.Line(&dc, l0, 0, y, w - 1, y, Native(0x404040), ROP_COPY);
  l0->ops.Line(&dc, l0, 0, 0, w - 1, h - 1, Native(0xFFFFFF), ROP_XOR);
  l0->ops.Line(&dc, l0, w - 1, 0, 0, h - 1, Native(0xFFFFFF), ROP_XOR);

  // Layer 1, colour-keyed: a framed checkerboard in the middle, the rest key colour.
  Surface* l1 = PortSurfaceGet(1);
  dc.targetSurface = l1;
  const uint32_t key = Native(0xFF00FF);
  Configure(l1, &dc, LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY, 0, key);
  l1->ops.FillRect(&dc, l1, 0, 0, w, h, key, ROP_COPY);
  const int32_t side = (w < h ? w : h) / 3;
  const int32_t cx = (w - side) / 2;
  const int32_t cy = (h - side) / 2;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; x += 16) {
      const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
      l1->ops.HLine(&dc, l1, cx + x, cy + y, Native(dark ? 0x202020 : 0xE0E0E0), ROP_COPY,
                    x + 16 <= side ? 16 : side - x);
    }
  }
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t l = cx - 1 - i, t = cy - 1 - i, r = cx + side + i, b = cy + side + i;
    l1->ops.Line(&dc, l1, l, t, r, t, Native(0xFF8000), ROP_COPY);
    l1->ops.Line(&dc, l1, r, t, r, b, Native(0xFF8000), ROP_COPY);
    l1->ops.Line(&dc, l1, r, b, l, b, Native(0xFF8000), ROP_COPY);
    l1->ops.Line(&dc, l1, l, b, l, t, Native(0xFF8000), ROP_COPY);
  }

  // Layer 2, translucent: a band whose opacity rises from left to right (alpha plane),
  // or 50 % everywhere when the layers have no alpha planes.
  Surface* l2 = PortSurfaceGet(2);
  dc.targetSurface = l2;
  Configure(l2, &dc, LAYER_FLAG_APPLY | LAYER_FLAG_TRANSLUCENT, 50, 0);
  const int32_t top = h * 3 / 4;
  const int32_t band = h / 8;
  const bool planes = PortAlphaPlanePtr(l2, 0, 0) != nullptr;
  for (int32_t y = top; y < top + band && y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (planes) {
        l2->ops.BlendPixel(&dc, l2, x, y, Native(0x0040FF), ROP_COPY,
                           static_cast<uint8_t>(32 + 192 * x / w));
      } else {
        l2->ops.PutPixel(&dc, l2, x, y, Native(0x0040FF), ROP_COPY);
      }
    }
  }

  l0->ops.Flush(&dc, 0, 0, w, h);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) return 2;
  if (o.help) {
    std::fputs(kSynopsis, stdout);
    std::fputs(kOptions, stdout);
    return 0;
  }
  const desktop::Backend backend = o.headless ? desktop::Backend::Headless : desktop::Backend::Fltk;
  if (!desktop::Init(backend)) {
    std::fprintf(stderr, o.headless ? "portdemo: the headless desktop could not start\n"
                                    : "portdemo: no window can be opened here (is DISPLAY set?); "
                                      "run with --headless to write the picture to a BMP\n");
    return 1;
  }

  ShellConfigurePools();
  ShellRegisterPortHooks();
  if (PortStartup(nullptr) == 0 && PortGetLastError() == PORT_ERR_DISPLAY) {
    std::fprintf(stderr, "portdemo: the display could not be started (see the log above)\n");
    desktop::Shutdown();
    return 1;
  }
  PortMsgQueueInit();

  const ScreenConfig* screen = ShellGetScreenConfig();
  LOG_INFO("DEMO", "port started: screen %dx%d, zoom %d%%, format %s", screen->width,
           screen->height, screen->zoom, screen->colorName);
  DrawPattern();

  int rc = 0;
  if (!o.bmp.empty()) {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = desktop::PanelPixels(&w, &h);
    if (desktop::WriteBmp24(o.bmp, w, h, rgb)) {
      std::printf("picture written to %s\n", o.bmp.c_str());
      std::fflush(stdout);
    } else {
      LOG_ERROR("DEMO", "panel not written to %s", o.bmp.c_str());
      rc = 1;
    }
  }

  // The panel window's own 10 ms tick drives the engine timers.
  PortTimerStart(nullptr, 1, 100);

  long taken = 0;
  for (;;) {
    EngineMessage msg;
    // 0: window messages were pumped but none became an engine message.
    if (PortMsgGet(&msg, PORT_WAIT_FOREVER) == 0) continue;
    if (msg.code == MSG_QUIT) break;
    if (msg.code == MSG_TIMER) {
      ++taken;
      if (o.ticks > 0) {
        LOG_INFO("DEMO", "engine timer %u: message %ld of %ld", static_cast<unsigned>(msg.p1),
                 taken, o.ticks);
        if (taken == o.ticks) desktop::RequestQuit();
      }
    } else if (msg.code >= MSG_POINTER_MOVE && msg.code <= MSG_POINTER_RIGHT_UP &&
               msg.code != MSG_POINTER_MOVE) {
      LOG_INFO("DEMO", "pointer message 0x%x at (%u, %u)", msg.code,
               static_cast<unsigned>(msg.p2 & 0xFFFF), static_cast<unsigned>(msg.p2 >> 16));
    }
  }

  PortTimerStop(nullptr, 1);
  PortMsgQueueTerm();
  PortShutdown();
  desktop::Shutdown();
  LOG_INFO("DEMO", "port stopped after %ld timer messages", taken);
  return rc;
}
