// The README's "Host and client" as a user runs it: scripts/run.sh, then
// scripts/run-client.sh, both headless on the test build's programs (nothing is installed
// or built here). On one machine the client names the host it mirrored and its picture
// shows screen 0's background; with the host stopped the client says that nothing
// answers. Two machines are two installations that share only a copied kor.secrets, each
// with the key file made from it: in a network namespace of this test's own both scripts
// run with --lan on an address added there (where no namespace can be made, the same rows
// run on loopback without --lan, which the test prints); the client finds and mirrors the
// host, and with other secrets every call is refused and the client's log says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "tests/support/free_port.h"
#include "tests/support/probe_site.h"
#include "tests/support/project_geometry.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/self_namespace.h"
#include "tests/support/support.h"
#include "tests/support/wait_until.h"

namespace {

using testsupport::Shell;
using testsupport::SiteProcess;
using testsupport::TempDir;

const std::string kBin = GUI_BIN_DIR;
const std::string kTools = GUI_TOOLS_DIR;
const std::string kScripts = std::string(GUI_SOURCE_DIR) + "/scripts/";
const char* const kExampleFiles[] = {"kor.conf",  "objects.local", "name.ini",  "network.ini",
                                     "class.ini", "WPXRC.DLL",     "config.ini"};

// The inner run in the namespace has this variable set.
constexpr char kNamespaceVariable[] = "GUI_TEST_README_NETNS";
// The namespace's one network, on its loopback device: what --lan finds there.
constexpr char kLanAddress[] = "10.77.0.1";
constexpr char kLanNetwork[] = "10.77.0.1/24";

// Generous: a verdict never depends on how fast a loaded machine is.
constexpr int kStartSeconds = 180;
constexpr int kRunSeconds = 240;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const size_t at = trimmed.rfind('\n');
  return at == std::string::npos ? trimmed : trimmed.substr(at + 1);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// ---- Screen 0's background, from the project tables ----

// The client's picture shows screen 0: image 129 where no child covers it.
void ExpectScreen0Background(const std::string& picture) {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(desktop::ReadBmp24(picture, &w, &h, &rgb)) << picture;
  ASSERT_EQ(w, testsupport::kProjectPanelWidth);
  ASSERT_EQ(h, testsupport::kProjectPanelHeight);
  int x = 0, y = 0;
  ASSERT_TRUE(testsupport::ProjectPointOutsideEveryChild(0, &x, &y));
  const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
  EXPECT_EQ((testsupport::Rgb{rgb[i], rgb[i + 1], rgb[i + 2]}),
            testsupport::ProjectBackgroundPixel(x, y))
      << "at " << x << ", " << y << " of " << picture;
}

// ---- Installations and runs ----

// One machine's installation: guihost and guiclient of the test build with the example
// files next to them as the build places them (build/bin/, build/bin/client/), and the
// machine's kor.secrets with the kor.keys `korkeys pair` makes from it, as the build does.
class Installation {
 public:
  Installation(const std::string& label, const std::string& secrets) {
    std::error_code ec;
    const std::string client = dir_.File("bin/client");
    std::filesystem::create_directories(client, ec);
    for (const char* file : kExampleFiles) {
      dir_.Write(std::string("bin/") + file, ReadFile(kBin + "/" + file));
      dir_.Write(std::string("bin/client/") + file, ReadFile(kBin + "/client/" + file));
    }
    std::filesystem::create_symlink(kBin + "/guihost", dir_.File("bin/guihost"), ec);
    if (!ec) {
      std::filesystem::create_symlink(kBin + "/client/guiclient", client + "/guiclient", ec);
    }
    if (ec) {
      ADD_FAILURE() << label << ": " << ec.message();
      return;
    }
    for (const std::string& bin : {HostBin(), ClientBin()}) {
      std::ofstream(bin + "/kor.secrets", std::ios::binary) << secrets;
      chmod((bin + "/kor.secrets").c_str(), 0600);
      std::string out;
      const int code = Shell("'" + kTools + "/korkeys' --secrets '" + bin + "/kor.secrets' pair '" +
                                 bin + "/kor.keys' guihost display",
                             &out);
      EXPECT_EQ(code, 0) << label << ": korkeys pair: " << out;
    }
  }
  std::string HostBin() const { return dir_.File("bin"); }
  std::string ClientBin() const { return dir_.File("bin/client"); }

 private:
  TempDir dir_;
};

// A newly generated kor.secrets, as the install step makes one.
std::string NewSecrets() {
  TempDir dir;
  EXPECT_TRUE(testsupport::WriteNewSecrets(dir, "kor.secrets"));
  return dir.Read("kor.secrets");
}

// What keeps two runs on one machine apart without a namespace: their own listener and
// broadcast ports (the scripts' test-suite variables); empty inside the namespace.
struct Ports {
  std::vector<std::string> host;
  std::vector<std::string> client;
};

Ports LoopbackPorts(std::string* hostAddress) {
  const std::string hostPort = std::to_string(testsupport::FreeLoopbackPort());
  const std::string broadcast =
      "GUI_RUN_BROADCAST_PORT=" + std::to_string(testsupport::FreeLoopbackPort(SOCK_DGRAM));
  *hostAddress = "127.0.0.1:" + hostPort;
  return {{"GUI_RUN_HOST_PORT=" + hostPort, broadcast},
          {"GUI_RUN_HOST_ADDRESS=" + *hostAddress, broadcast,
           "GUI_RUN_PORT_BASE=" + std::to_string(testsupport::FreeLoopbackPort())}};
}

// One row: run.sh serving from one installation, run-client.sh from another, each with
// the folder its script makes and its outputs in the row's folder, kept when the test
// failed.
class ReadmeRow {
 public:
  explicit ReadmeRow(std::string name)
      : name_(std::move(name)),
        host_("run.sh", dir_.File("host.out"), dir_.File("host.err")),
        client_("run-client.sh", dir_.File("client.out"), dir_.File("client.err")) {}
  ~ReadmeRow() {
    if (host_.Running()) {
      host_.Signal(SIGTERM);
      host_.Wait(kRunSeconds);
    }
    if (!::testing::Test::HasFailure()) return;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/readme-row-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    std::error_code ec;
    std::filesystem::copy(dir_.path(), pattern, std::filesystem::copy_options::recursive, ec);
    std::fprintf(stderr, "row %s: the folders and logs are kept in %s\n", name_.c_str(),
                 pattern.c_str());
  }
  ReadmeRow(const ReadmeRow&) = delete;
  ReadmeRow& operator=(const ReadmeRow&) = delete;

  std::string HostFolder() const { return dir_.File("host"); }
  std::string ClientFolder() const { return dir_.File("client"); }

  // run.sh headless from the installation; true once guihost serves at 'address'.
  bool StartHost(const Installation& machine, bool lan, const std::vector<std::string>& env,
                 const std::string& address) {
    std::vector<std::string> argv = {"/bin/bash", kScripts + "run.sh"};
    if (lan) argv.push_back("--lan");
    argv.insert(argv.end(), {"--folder", HostFolder()});
    std::vector<std::string> all = {"DISPLAY=", "GUI_RUN_NO_BUILD=1",
                                    "GUI_HOST_BIN=" + machine.HostBin()};
    all.insert(all.end(), env.begin(), env.end());
    if (!host_.Start(argv, all)) return false;
    // Until it serves, or says it will not: a server that did not start is not waited for.
    bool serving = false;
    testsupport::WaitUntil(
        [&] {
          const std::string err = host_.Err();
          serving = err.find("serving guihost at " + address + "\n") != std::string::npos;
          return serving || err.find("remote GUI server not started") != std::string::npos ||
                 !host_.Running();
        },
        std::chrono::seconds(kStartSeconds), std::chrono::milliseconds(20));
    return serving;
  }

  // run-client.sh headless from the installation, to its end: its exit code (-1 when it
  // did not end in time).
  int RunClient(const Installation& machine, bool lan, const std::vector<std::string>& env) {
    std::vector<std::string> argv = {"/bin/bash", kScripts + "run-client.sh"};
    if (lan) argv.push_back("--lan");
    argv.insert(argv.end(), {"--folder", ClientFolder()});
    std::vector<std::string> all = {"DISPLAY=", "GUI_RUN_NO_BUILD=1",
                                    "GUI_CLIENT_BIN=" + machine.ClientBin()};
    all.insert(all.end(), env.begin(), env.end());
    if (!client_.Start(argv, all)) return -1;
    return client_.Wait(kRunSeconds);
  }

  // SIGTERM to guihost (run.sh runs it in its place): its exit code.
  int StopHost() {
    host_.Signal(SIGTERM);
    return host_.Wait(kRunSeconds);
  }

  SiteProcess& host() { return host_; }
  SiteProcess& client() { return client_; }
  std::string Report() const { return host_.Report() + client_.Report(); }

 private:
  std::string name_;
  TempDir dir_;
  SiteProcess host_;
  SiteProcess client_;
};

// The client mirrored guihost: it said so, and its picture shows screen 0.
void ExpectMirrored(ReadmeRow& row, int code) {
  ASSERT_EQ(code, 0) << "waited for run-client.sh to end\n" << row.Report();
  EXPECT_NE(row.client().Out().find("host chosen: guihost\n"), std::string::npos) << row.Report();
  const std::string picture = row.ClientFolder() + "/mirror.bmp";
  EXPECT_EQ(LastLine(row.client().Err()), "run-client: mirrored guihost; the picture is " + picture)
      << row.Report();
  ExpectScreen0Background(picture);
}

// The host's side of a row: still serving, it has written the screen as it shows 10 s
// after its start, with its values in (waited for, bounded: a quick client can be done before
// then), and it ends on SIGTERM with 0.
void ExpectHostEnds(ReadmeRow& row) {
  EXPECT_TRUE(row.host().Running()) << "guihost serves until it is interrupted\n" << row.Report();
  const std::string written = "picture written to " + row.HostFolder() + "/guihost.bmp\n";
  EXPECT_TRUE(row.host().WaitOut(written, 60)) << row.Report();
  // Not the screen of the first seconds, whose boxes are still empty (the walk's 2 s golden).
  int32_t w = 0, h = 0, gw = 0, gh = 0;
  std::vector<uint8_t> shown, early;
  EXPECT_TRUE(desktop::ReadBmp24(row.HostFolder() + "/guihost.bmp", &w, &h, &shown));
  ASSERT_TRUE(desktop::ReadBmp24(std::string(GUI_SOURCE_DIR) + "/tests/golden/guihost_screen0.bmp",
                                 &gw, &gh, &early));
  EXPECT_FALSE(shown == early) << "the picture shows screen 0 before its values came in";
  EXPECT_EQ(row.StopHost(), 0) << "waited for guihost to end after SIGTERM\n" << row.Report();
}

// ---- One machine ----

TEST(ReadmeOneMachine, TheClientMirrorsTheHostAndSaysWhenNoneAnswers) {
  std::string address;
  const Ports ports = LoopbackPorts(&address);
  const Installation machine("machine", ReadFile(kBin + "/kor.secrets"));
  ASSERT_FALSE(::testing::Test::HasFailure());
  {
    ReadmeRow row("one machine");
    ASSERT_TRUE(row.StartHost(machine, false, ports.host, address))
        << "waited for guihost's line \"serving guihost at " << address << "\"\n"
        << row.Report();
    ExpectMirrored(row, row.RunClient(machine, false, ports.client));
    ExpectHostEnds(row);
  }
  // guihost stopped: the client still lists it from its name files and says that nothing
  // answers there.
  ReadmeRow row("no host");
  EXPECT_EQ(row.RunClient(machine, false, ports.client), 1) << row.Report();
  EXPECT_NE(row.client().Err().find("guihost does not answer at its address (-34): it is not "
                                    "running, or its TCP port is closed"),
            std::string::npos)
      << row.Report();
  // The script's words, then guiclient's exit status and the error line that says why,
  // not the script's wait that timed out after it.
  const std::string last = LastLine(row.client().Err());
  EXPECT_EQ(last.rfind("run-client: the session with guihost did not start (exit status 1): its "
                       "log says why: ",
                       0),
            0u)
      << row.Report();
  EXPECT_NE(last.find("<ERROR> [servermgr] "), std::string::npos) << row.Report();
  EXPECT_NE(last.find("guihost does not answer at its address (-34)"), std::string::npos)
      << row.Report();
}

// ---- Two machines ----

// The two-machine rows: paired installations (the second holds a copy of the first's
// kor.secrets and makes its own key file from it), then unpaired ones. lan: inside the
// namespace, both scripts with --lan and the example's ports.
void TwoMachineRows(bool lan) {
  const std::string secrets = NewSecrets();
  const Installation first("first machine", secrets);
  const Installation second("second machine", secrets);
  const Installation stranger("unpaired machine", NewSecrets());
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::string lanAddress = std::string(kLanAddress) + ":5150";

  {
    SCOPED_TRACE("paired");
    ReadmeRow row("paired");
    std::string address = lanAddress;
    const Ports ports = lan ? Ports{} : LoopbackPorts(&address);
    ASSERT_TRUE(row.StartHost(first, lan, ports.host, address))
        << "waited for guihost's line \"serving guihost at " << address << "\"\n"
        << row.Report();
    // Inside the namespace the client's record of guihost stays the example's
    // (127.0.0.1:5150, where nothing listens there): it reaches guihost at the address
    // guihost announced.
    ExpectMirrored(row, row.RunClient(second, lan, ports.client));
    if (lan) {
      EXPECT_NE(ReadFile(row.HostFolder() + "/kor.conf")
                    .find(std::string("\nNetworkParam=") + kLanNetwork + ":5150\n"),
                std::string::npos);
      EXPECT_NE(row.client().Err().find(std::string("listens at ") + kLanAddress + ":"),
                std::string::npos)
          << row.Report();
    }
    ExpectHostEnds(row);
  }
  {
    SCOPED_TRACE("unpaired");
    ReadmeRow row("unpaired");
    std::string address = lanAddress;
    Ports ports = lan ? Ports{} : LoopbackPorts(&address);
    // The host's announcements do not pass the other installation's check, so only a
    // record leads the client to it: its calls then reach guihost and are refused.
    if (lan) ports.client.push_back("GUI_RUN_HOST_ADDRESS=" + lanAddress);
    ASSERT_TRUE(row.StartHost(first, lan, ports.host, address))
        << "waited for guihost's line \"serving guihost at " << address << "\"\n"
        << row.Report();
    EXPECT_EQ(row.RunClient(stranger, lan, ports.client), 1) << "waited for run-client.sh to end\n"
                                                             << row.Report();
    const std::string err = row.client().Err();
    EXPECT_NE(err.find("guihost refused the call (-58): the two sides' tags do not agree: "
                       "either the two installations' keys differ (their kor.secrets are not "
                       "the same; pair them: copy kor.secrets from the host's machine to this "
                       "one, mode 0600, and build again), or their kor.conf files set "
                       "CmacCoversHeader differently (both sides must set the same)"),
              std::string::npos)
        << row.Report();
    // Every call was refused, none went through: guiclient's own log (the script's last
    // line quotes one of its lines again).
    const std::string log = ReadFile(row.ClientFolder() + "/guiclient.log");
    EXPECT_GE(CountOf(log, "korError="), 1u) << row.Report();
    EXPECT_EQ(CountOf(log, "korError="), CountOf(log, "korError=-58")) << row.Report();
    EXPECT_EQ(CountOf(log, "korError="), CountOf(log, "guihost refused the call (-58)"));
    EXPECT_EQ(err.find("remote access to guihost runs"), std::string::npos) << row.Report();
    EXPECT_EQ(row.client().Out().find("capture written"), std::string::npos) << row.Report();
    EXPECT_EQ(LastLine(err).rfind("run-client: the session with guihost did not start (exit "
                                  "status 1): its log says why: ",
                                  0),
              0u)
        << row.Report();
    // The host refused the client's announcements and its calls: its own threads log
    // that, at their pace, not before the client has ended.
    EXPECT_TRUE(row.host().WaitErr("Broadcast : CMAC compare data error.", kRunSeconds))
        << row.Report();
    EXPECT_TRUE(row.host().WaitErr("RAC : CMAC compare data error.", kRunSeconds)) << row.Report();
    ExpectHostEnds(row);
  }
}

// Runs this program again in a network namespace of its own, where the rows below take
// the namespace's one network with --lan; where none can be made, the same rows run on
// loopback and the test prints what was left out.
TEST(ReadmeTwoMachines, PairedByACopiedSecretsFile) {
  if (std::getenv(kNamespaceVariable) != nullptr) GTEST_SKIP() << "this is the inner run";
  std::string refusals;
  const std::string unshare = testsupport::FindUnshare(
      std::string("sh -c 'ip link set lo up && ip addr add ") + kLanNetwork + " dev lo'",
      &refusals);
  if (unshare.empty()) {
    std::printf(
        "no network namespace can be made here (%s): the two-machine rows run on loopback "
        "with ports and folders of their own, without --lan's choice of address\n",
        refusals.c_str());
    std::fflush(stdout);
    TwoMachineRows(false);
    return;
  }
  testsupport::ExpectPassedUnder(unshare, kNamespaceVariable, "ReadmeInNamespace.*",
                                 "[  PASSED  ] 1 test");
}

TEST(ReadmeInNamespace, LanRows) {
  if (std::getenv(kNamespaceVariable) == nullptr) {
    GTEST_SKIP() << "runs inside ReadmeTwoMachines.PairedByACopiedSecretsFile";
  }
  std::string out;
  ASSERT_EQ(Shell(std::string("ip link set lo up && ip addr add ") + kLanNetwork + " dev lo", &out),
            0)
      << "the namespace's network could not be made: " << out;
  TwoMachineRows(true);
}

}  // namespace
