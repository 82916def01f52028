// scripts/run.sh without installing or building: its options, the folder it makes from
// guihost's build folder (guihost's listener in kor.conf and network.ini alike,
// everything else as the example files have it), the address --lan takes from `ip` (for
// run-client.sh too), and the command lines it hands a stand-in guihost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/probe_site.h"
#include "tests/support/run_script_fixture.h"

namespace {

const std::string kHostBin = GUI_BIN_DIR;
const std::string kScripts = std::string(GUI_SOURCE_DIR) + "/scripts/";
const char* const kExampleFiles[] = {"kor.conf",  "objects.local", "name.ini",  "network.ini",
                                     "class.ini", "WPXRC.DLL",     "config.ini"};

using testsupport::ReadWholeFile;
using testsupport::WithLine;

class RunScript : public ::testing::Test {
 protected:
  // The script run in dir_ without DISPLAY, neither installing nor building; env holds
  // further VARIABLE=value settings.
  testsupport::ProgramRun Run(const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {},
                              const std::string& script = "run.sh") {
    std::vector<std::string> all = {"GUI_HOST_BIN=" + kHostBin,
                                    "GUI_CLIENT_BIN=" + kHostBin + "/client"};
    all.insert(all.end(), env.begin(), env.end());
    return testsupport::RunScriptIn(dir_, kScripts + script, all, args);
  }

  // Makes the folder with --prepare-only and checks its path on standard output.
  void Prepare(const std::string& folder, const std::vector<std::string>& env = {},
               const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--folder", folder, "--prepare-only"};
    args.insert(args.end(), more.begin(), more.end());
    ASSERT_TRUE(testsupport::PreparedFolder(Run(args, env), folder));
  }

  // A folder holding an `ip` that prints 'lines' as `ip -4 -o addr show scope global`
  // would, first on PATH; the PATH setting for Run.
  std::string FakeIp(const std::string& lines) {
    mkdir(dir_.File("fakebin").c_str(), 0755);
    dir_.Write("fakebin/ip", "#!/bin/sh\nprintf '%s' '" + lines + "'\n");
    EXPECT_EQ(chmod(dir_.File("fakebin/ip").c_str(), 0755), 0);
    return "PATH=" + dir_.File("fakebin") + ":" + std::getenv("PATH");
  }

  testsupport::TempDir dir_;
};

TEST_F(RunScript, HelpAndWrongUsage) {
  const testsupport::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"usage: run.sh", "--folder", "--lan", "--prepare-only", "--help"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  }
  EXPECT_EQ(help.err, "");

  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* named;
  };
  const Row rows[] = {
      {{"--bogus"}, {}, "unknown option --bogus"},
      {{"--run-for", "100"}, {}, "unknown option --run-for"},
      {{"--prepare-only", "extra"}, {}, "unknown option extra"},
      {{"--folder"}, {}, "--folder needs a folder"},
      {{"--prepare-only"}, {"GUI_RUN_HOST_PORT=70000"}, "70000 is no port"},
      {{"--prepare-only"}, {"GUI_RUN_BROADCAST_PORT=x"}, "x is no port"},
  };
  for (const Row& row : rows) {
    const testsupport::ProgramRun r = Run(row.args, row.env);
    EXPECT_EQ(r.status, 2) << row.named;
    EXPECT_NE(r.err.find(row.named), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  for (const std::string& entry : dir_.List()) {
    EXPECT_TRUE(entry == "stdout.txt" || entry == "stderr.txt") << entry;
  }
}

// Every file as the build folder has it but for guihost's listener; the ports a suite
// sets replace the example's; a second run replaces the folder; a folder holding someone
// else's files is refused and left as it was.
TEST_F(RunScript, MakesTheHostFolder) {
  const std::string folder = dir_.File("host");
  Prepare(folder);
  ASSERT_FALSE(HasFatalFailure());
  const auto example = [](const char* file) { return ReadWholeFile(kHostBin + "/" + file); };
  EXPECT_EQ(ReadWholeFile(folder + "/kor.conf"),
            WithLine(example("kor.conf"), "NetworkParam=", "NetworkParam=127.0.0.1:5150"));
  for (const char* file : {"objects.local", "name.ini", "network.ini", "class.ini", "WPXRC.DLL",
                           "config.ini", "kor.secrets", "kor.keys"}) {
    EXPECT_EQ(ReadWholeFile(folder + "/" + file), example(file)) << file;
  }
  for (const char* file : {"kor.secrets", "kor.keys"}) {
    struct stat st {};
    ASSERT_EQ(stat((folder + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }

  dir_.Write("host/stale.txt", "from an earlier run");
  Prepare(folder, {"GUI_RUN_HOST_PORT=47001", "GUI_RUN_BROADCAST_PORT=47002"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_NE(access((folder + "/stale.txt").c_str(), F_OK), 0);
  EXPECT_EQ(ReadWholeFile(folder + "/kor.conf"),
            WithLine(example("kor.conf"), "NetworkParam=", "NetworkParam=127.0.0.1:47001") +
                "BroadcastPort=47002\n");
  EXPECT_EQ(ReadWholeFile(folder + "/network.ini"),
            WithLine(example("network.ini"),
                     "guihost=", "guihost=tcp,127.0.0.1:47001,20200101000000000"));

  testsupport::ExpectOthersFolderKept(dir_, [this](const std::string& other) {
    return Run({"--folder", other, "--prepare-only"});
  });
}

// --lan: the first global address outside 127.0.0.0/8 that `ip` lists, with its prefix in
// kor.conf (the broadcast address follows it) and without it in the name records; both
// scripts choose alike. No address: a failure that says so.
TEST_F(RunScript, LanTakesTheFirstAddressOutsideLoopbackWithItsPrefix) {
  struct Row {
    const char* name;
    const char* ip;       // what `ip -4 -o addr show scope global` prints
    const char* address;  // the listener's address, "" when the run fails
    const char* prefix;
  };
  const Row rows[] = {
      {"second",
       "1: lo    inet 127.0.0.2/8 scope global lo\n"
       "2: eth0    inet 10.1.2.3/24 brd 10.1.2.255 scope global eth0\n"
       "3: eth1    inet 192.168.7.9/16 scope global eth1\n",
       "10.1.2.3", "/24"},
      {"no prefix", "2: eth0    inet 192.168.7.9 scope global eth0\n", "192.168.7.9", ""},
      {"none", "1: lo    inet 127.0.1.1/8 scope global lo\n", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = FakeIp(row.ip);
    for (const char* script : {"run.sh", "run-client.sh"}) {
      SCOPED_TRACE(script);
      const std::string folder = dir_.File(std::string(script) + "-folder");
      const testsupport::ProgramRun r =
          Run({"--lan", "--folder", folder, "--prepare-only"}, {path}, script);
      if (row.address[0] == '\0') {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no IPv4 address outside 127.0.0.0/8"), std::string::npos) << r.err;
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string conf = ReadWholeFile(folder + "/kor.conf");
      const std::string network = ReadWholeFile(folder + "/network.ini");
      const std::string param = std::string("\nNetworkParam=") + row.address + row.prefix + ":";
      EXPECT_NE(conf.find(param), std::string::npos) << conf;
      const std::string record = std::string("=tcp,") + row.address + ":";
      EXPECT_NE(network.find(record), std::string::npos) << network;
      if (std::string(script) == "run.sh") {
        EXPECT_NE(network.find(std::string("\nguihost=tcp,") + row.address + ":5150,"),
                  std::string::npos)
            << network;
      }
    }
  }
}

// Headless, against a stand-in guihost in a folder of the example files: without a folder
// it runs from its build folder as it is; with one, from that folder; options after --
// pass on, and win over the picture at 10 s: a picture asked for replaces it, a run that
// ends before then leaves it out. What it says matches what guihost is told.
TEST_F(RunScript, HandsGuihostItsFolderAndPicture) {
  const std::string bin = dir_.File("bin");
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  for (const char* file : kExampleFiles) {
    dir_.Write(std::string("bin/") + file, ReadWholeFile(kHostBin + "/" + file));
  }
  for (const char* file : {"kor.secrets", "kor.keys"}) {
    dir_.Write(std::string("bin/") + file, ReadWholeFile(kHostBin + "/" + file));
  }
  dir_.Write("bin/guihost", "#!/bin/sh\necho \"$*\"\n");
  ASSERT_EQ(chmod(dir_.File("bin/guihost").c_str(), 0755), 0);

  const std::string folder = dir_.File("host");
  const std::string headless = "run: no display found, running guihost headless";
  const std::string at10 = "it writes the panel as it shows 10 s after the start to ";
  struct Row {
    std::vector<std::string> args;
    std::string out;   // the stand-in's arguments
    std::string said;  // the script's line before it
  };
  const Row rows[] = {
      {{},
       "--headless --bmp-at 10000 " + bin + "/guihost.bmp\n",
       headless + ": " + at10 + bin + "/guihost.bmp and serves until Ctrl-C"},
      {{"--", "--run-for", "100"},
       "--headless --run-for 100\n",
       headless + " for 100 ms: it stops before 10 s, so it writes no picture"},
      {{"--", "--run-for", "9999"},
       "--headless --run-for 9999\n",
       headless + " for 9999 ms: it stops before 10 s, so it writes no picture"},
      {{"--", "--run-for", "10000"},
       "--headless --bmp-at 10000 " + bin + "/guihost.bmp --run-for 10000\n",
       headless + " for 10000 ms: " + at10 + bin + "/guihost.bmp"},
      {{"--", "--run-for", "20000"},
       "--headless --bmp-at 10000 " + bin + "/guihost.bmp --run-for 20000\n",
       headless + " for 20000 ms: " + at10 + bin + "/guihost.bmp"},
      {{"--", "--run-for", "5000", "--bmp", "build/host.bmp"},
       "--headless --run-for 5000 --bmp build/host.bmp\n",
       headless + " for 5000 ms: it writes the picture you asked for"},
      {{"--", "--bmp-at", "3000", "a.bmp"},
       "--headless --bmp-at 3000 a.bmp\n",
       headless + ": it writes the picture you asked for and serves until Ctrl-C"},
      {{"--folder", folder, "--", "--bmp", "x.bmp"},
       "--headless --dir " + folder + " --bmp x.bmp\n",
       headless + ": it writes the picture you asked for and serves until Ctrl-C"},
      {{"--folder", folder},
       "--headless --dir " + folder + " --bmp-at 10000 " + folder + "/guihost.bmp\n",
       headless + ": " + at10 + folder + "/guihost.bmp and serves until Ctrl-C"},
  };
  for (const Row& row : rows) {
    const testsupport::ProgramRun r = Run(row.args, {"GUI_HOST_BIN=" + bin});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, row.out) << r.err;
    EXPECT_NE(r.err.find(row.said + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadWholeFile(folder + "/objects.local"), ReadWholeFile(kHostBin + "/objects.local"));

  const testsupport::ProgramRun missing = Run({}, {"GUI_HOST_BIN=" + dir_.File("nothing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no guihost in " + dir_.File("nothing")), std::string::npos)
      << missing.err;
}

// --prepare-only prints the folder's path alone on standard output, also when the script
// installs and builds first: what those say goes to standard error with the script's own
// messages, so that dir=$(bash scripts/run.sh --prepare-only) holds the path.
TEST_F(RunScript, PrepareOnlyPrintsThePathAloneAfterABuild) {
  // The scripts in a tree whose install and build steps only talk, on standard output.
  ASSERT_EQ(mkdir(dir_.File("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("tree/scripts").c_str(), 0755), 0);
  for (const char* script : {"run.sh", "run-client.sh", "run-common.sh"}) {
    dir_.Write(std::string("tree/scripts/") + script, ReadWholeFile(kScripts + script));
  }
  dir_.Write("tree/scripts/install.sh", "echo 'install: nothing is missing'\n");
  dir_.Write("tree/scripts/build.sh", "echo \"[1/1] Linking CXX executable bin/$1\"\n");
  for (const char* script : {"run.sh", "run-client.sh"}) {
    SCOPED_TRACE(script);
    const std::string folder = dir_.File(std::string(script) + "-folder");
    const testsupport::ProgramRun r = testsupport::RunScriptIn(
        dir_, dir_.File("tree/scripts/") + script,
        {"GUI_RUN_NO_BUILD=0", "GUI_HOST_BIN=" + kHostBin, "GUI_CLIENT_BIN=" + kHostBin + "/client"},
        {"--folder", folder, "--prepare-only"});
    EXPECT_TRUE(testsupport::PreparedFolder(r, folder));
    EXPECT_NE(r.err.find("install: nothing is missing\n[1/1] Linking CXX executable bin/release\n"),
              std::string::npos)
        << r.err;
  }
}

// Stopped with Ctrl-C before the picture it was to write is due: guihost says that no
// picture was taken and ends as asked, with 0. (The picture is due in an hour, so that
// the stop comes first however slow the machine.)
TEST_F(RunScript, AStopBeforeThePictureEndsWithoutFailure) {
  const uint16_t port = testsupport::FreeLoopbackPort();
  const uint16_t broadcast = testsupport::FreeLoopbackPort(SOCK_DGRAM);
  ASSERT_NE(port, 0);
  ASSERT_NE(broadcast, 0);
  const std::string folder = dir_.File("host");
  testsupport::SiteProcess run("run.sh", dir_.File("run.out"), dir_.File("run.err"));
  ASSERT_TRUE(run.Start({"/bin/bash", kScripts + "run.sh", "--folder", folder, "--", "--bmp-at",
                         "3600000", folder + "/late.bmp"},
                        {"GUI_RUN_NO_BUILD=1", "GUI_HOST_BIN=" + kHostBin, "DISPLAY=",
                         "GUI_RUN_HOST_PORT=" + std::to_string(port),
                         "GUI_RUN_BROADCAST_PORT=" + std::to_string(broadcast)}));
  ASSERT_TRUE(run.WaitErr("running until SIGINT or SIGTERM")) << run.Report();
  run.Signal(SIGINT);
  EXPECT_EQ(run.Wait(), 0) << run.Report();
  EXPECT_NE(run.Err().find("no picture taken for " + folder + "/late.bmp"), std::string::npos)
      << run.Report();
  EXPECT_EQ(run.Err().find("no picture written"), std::string::npos) << run.Report();
  EXPECT_NE(access((folder + "/late.bmp").c_str(), F_OK), 0);
}

}  // namespace
