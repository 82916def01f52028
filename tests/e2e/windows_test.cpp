// guihost and guiclient in real windows on a private X server: the client's window shows
// the host's panel pixel for pixel, a click on it operates the host, its title follows the
// session, and closing it ends the client cleanly and the host lets it go.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "tests/support/e2e_site.h"
#include "tests/support/program_run.h"
#include "tests/support/xvfb.h"

namespace {

using testsupport::ControlProcess;
using testsupport::E2eSite;
using testsupport::ParseStats;
using testsupport::SplitNames;
using testsupport::XwdImage;

// Where the client's window is moved: the two windows open at the same place, and a
// window under another shows the other's pixels (no window manager keeps them apart).
constexpr int kClientX = 1;
constexpr int kClientY = 540;

struct Geometry {
  int x = -1;
  int y = -1;
  int width = 0;
  int height = 0;
};

// Position and size of a top-level window, as xdotool reads them.
bool WindowGeometry(const std::string& id, Geometry* g) {
  std::string out;
  if (testsupport::RunProgram({"xdotool", "getwindowgeometry", "--shell", id}, &out) != 0) {
    return false;
  }
  auto words = ParseStats(out);
  if (words["X"].empty() || words["Y"].empty() || words["WIDTH"].empty() ||
      words["HEIGHT"].empty()) {
    return false;
  }
  g->x = std::atoi(words["X"].c_str());
  g->y = std::atoi(words["Y"].c_str());
  g->width = std::atoi(words["WIDTH"].c_str());
  g->height = std::atoi(words["HEIGHT"].c_str());
  return true;
}

std::string WindowName(const std::string& id) {
  std::string out;
  if (testsupport::RunProgram({"xdotool", "getwindowname", id}, &out) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The one window whose name matches, or "".
std::string OnlyWindow(const std::string& pattern) {
  const std::vector<std::string> ids = testsupport::FindWindows(pattern);
  return ids.size() == 1 ? ids[0] : "";
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW.
bool AskToClose(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window window = static_cast<Window>(std::strtoul(id.c_str(), nullptr, 10));
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display, window, False, NoEventMask, &e) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

// Rows top .. top + height of the capture against a 24-bit picture: "" when equal, else
// where they first differ.
std::string Difference(const XwdImage& shown, int top, const std::vector<uint8_t>& expected,
                       int width, int height) {
  if (shown.width != width || shown.height < top + height) {
    return "capture " + std::to_string(shown.width) + "x" + std::to_string(shown.height) +
           ", panel " + std::to_string(width) + "x" + std::to_string(height) + " from row " +
           std::to_string(top);
  }
  size_t differing = 0;
  std::string first;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* got = shown.At(x, top + y);
      const uint8_t* want =
          expected.data() +
          (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u;
      if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) continue;
      if (differing++ == 0) {
        first = " first at (" + std::to_string(x) + ", " + std::to_string(y) + "): shown " +
                std::to_string(got[0]) + "," + std::to_string(got[1]) + "," +
                std::to_string(got[2]) + " expected " + std::to_string(want[0]) + "," +
                std::to_string(want[1]) + "," + std::to_string(want[2]);
      }
    }
  }
  return differing == 0 ? "" : std::to_string(differing) + " pixels differ," + first;
}

// The host's panel as its `capture` writes it: the RGB565 pixels expanded to 24 bits as
// the window shows them.
bool HostPicture(ControlProcess& host, const std::string& name, int* width, int* height,
                 std::vector<uint8_t>* rgb) {
  const std::string path = host.Ok("capture " + name);
  int32_t w = 0;
  int32_t h = 0;
  if (path.empty() || !desktop::ReadBmp24(path, &w, &h, rgb)) return false;
  *width = w;
  *height = h;
  return true;
}

// Both windows show the host's panel, each below its menu bar. Waits for the X server to
// have the last paint of each.
bool WindowsShow(const std::string& hostId, int hostBar, const std::string& clientId, int clientBar,
                 const std::vector<uint8_t>& expected, int width, int height,
                 const std::string& what) {
  std::string hostWhy;
  std::string clientWhy;
  const bool shown = E2eSite::WaitFor(
      [&] {
        XwdImage shot;
        std::string error;
        hostWhy = !testsupport::CaptureWindow(hostId, &shot, &error)
                      ? error
                      : Difference(shot, hostBar, expected, width, height);
        clientWhy = !testsupport::CaptureWindow(clientId, &shot, &error)
                        ? error
                        : Difference(shot, clientBar, expected, width, height);
        return hostWhy.empty() && clientWhy.empty();
      },
      what + ": both windows showing the host's capture", 120);
  if (!shown) {
    ADD_FAILURE() << what << ": host window: " << (hostWhy.empty() ? "equal" : hostWhy)
                  << "; client window: " << (clientWhy.empty() ? "equal" : clientWhy);
  }
  return shown;
}

TEST(E2eWindows, TheClientsWindowShowsAndOperatesTheHostAndClosesCleanly) {
  const std::string missing = testsupport::MissingProgram({"Xvfb", "xwd", "xdotool"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed: no real windows here";

  testsupport::Xvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(1024, 1080, &error)) << error;

  E2eSite site(1);
  site.SetWindowed(true);
  ASSERT_TRUE(site.StartHost()) << site.Report();
  std::string hostId;
  ASSERT_TRUE(E2eSite::WaitFor([&] { return !(hostId = OnlyWindow("^MIRVELT3$")).empty(); },
                               "guihost's window"))
      << site.Report();
  ASSERT_TRUE(site.StartClient(0, {"--connect", "guihost"})) << site.Report();
  ControlProcess& host = site.host();
  ControlProcess& client = site.client(0);
  // The first answer comes once --connect has chosen the host.
  client.Ok("await running 60000", 180);
  site.Step();
  ASSERT_TRUE(site.ExpectEqual("once running")) << site.Report();

  std::string clientId;
  ASSERT_TRUE(
      E2eSite::WaitFor([&] { return !(clientId = OnlyWindow("^MIRVELT QOR Client")).empty(); },
                       "guiclient's window"))
      << site.Report();
  ASSERT_EQ(testsupport::RunProgram({"xdotool", "windowmove", clientId, std::to_string(kClientX),
                                     std::to_string(kClientY)},
                                    nullptr),
            0);
  Geometry hostWindow;
  Geometry clientWindow;
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        return WindowGeometry(hostId, &hostWindow) && WindowGeometry(clientId, &clientWindow) &&
               clientWindow.x == kClientX && clientWindow.y == kClientY;
      },
      "the client's window at its new place"));

  // The host's panel as its capture writes it.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> expected;
  ASSERT_TRUE(HostPicture(host, "windows-running", &width, &height, &expected));
  // Each window's panel sits below its menu bar: the bar is what the window has above it.
  ASSERT_EQ(hostWindow.width, width);
  ASSERT_EQ(clientWindow.width, width);
  const int hostBar = hostWindow.height - height;
  const int bar = clientWindow.height - height;
  ASSERT_GE(hostBar, 0) << "the host's window " << hostWindow.width << "x" << hostWindow.height;
  ASSERT_GT(bar, 0) << "the client's window " << clientWindow.width << "x" << clientWindow.height
                    << " has no menu bar";
  ASSERT_TRUE(WindowsShow(hostId, hostBar, clientId, bar, expected, width, height, "once running"))
      << site.Report();

  // A click on the client's panel at the navigation button: the host goes to screen 1,
  // as a reference host does with the same click made locally.
  E2eSite local(0);
  ASSERT_TRUE(local.StartHost()) << local.Report();
  ControlProcess& reference = local.host();
  ASSERT_EQ(E2eSite::FrameHash(reference), E2eSite::FrameHash(host));
  std::string click = testsupport::ProjectClickLine(0, 34);
  click = click.substr(0, click.find('\n'));
  int x = -1;
  int y = -1;
  ASSERT_EQ(std::sscanf(click.c_str(), "click %d %d", &x, &y), 2) << click;
  const std::string before = E2eSite::FrameHash(host);
  ASSERT_EQ(testsupport::RunProgram({"xdotool", "mousemove", "--window", clientId,
                                     std::to_string(x), std::to_string(y + bar), "click", "1"},
                                    nullptr),
            0);
  reference.Ok(click);
  local.Step();
  const std::string switched = E2eSite::FrameHash(reference);
  ASSERT_NE(switched, before) << "the reference's click changed nothing";
  ASSERT_TRUE(E2eSite::WaitFor(
      [&] {
        site.Step();
        return E2eSite::FrameHash(host) == switched;
      },
      "the host's frame after the click on the client's window (the reference's " + switched + ")"))
      << site.Report();
  host.Ok("wait 100");
  reference.Ok("wait 100");
  site.Step();
  local.Step();
  EXPECT_EQ(E2eSite::FrameHash(host), E2eSite::FrameHash(reference));
  ASSERT_TRUE(site.ExpectEqual("after the click")) << site.Report();
  const std::string text = client.Ok("stats");
  auto stats = ParseStats(text);
  EXPECT_EQ(stats["sessions"], "1") << text;
  EXPECT_EQ(stats["gaps"], "0") << text;
  EXPECT_EQ(stats["refused"], "0") << text;
  ASSERT_TRUE(HostPicture(host, "windows-screen1", &width, &height, &expected));
  ASSERT_TRUE(
      WindowsShow(hostId, hostBar, clientId, bar, expected, width, height, "after the click"))
      << site.Report();

  // The title follows the session once the client's clock has run.
  const std::string title = "MIRVELT QOR Client connected:[guihost] status:[Operation]";
  client.Ok("wait 1000");
  std::string name;
  EXPECT_TRUE(E2eSite::WaitFor([&] { return (name = WindowName(clientId)) == title; },
                               "the client's window name '" + title + "'"))
      << "it reads '" << name << "'";
  EXPECT_EQ(client.Ok("title"), title);

  // Closed as a window manager closes it: the client ends with 0 and the host drops it.
  ASSERT_TRUE(AskToClose(clientId));
  EXPECT_EQ(client.Wait(120), 0) << client.ErrTail();
  std::string lists;
  EXPECT_TRUE(E2eSite::WaitFor(
      [&] {
        lists = host.Ok("stats");
        auto words = ParseStats(lists);
        return SplitNames(words["waiting"]).empty() && SplitNames(words["remote"]).empty() &&
               SplitNames(words["ending"]).empty();
      },
      "the host's lists without " + site.ClientName(0)))
      << lists;
  EXPECT_TRUE(E2eSite::WaitFor([&] { return testsupport::FindWindows("^MIRVELT QOR").empty(); },
                               "the client's window gone"));
  host.Ok("quit");
  EXPECT_EQ(host.Wait(120), 0) << host.ErrTail();
}

}  // namespace
