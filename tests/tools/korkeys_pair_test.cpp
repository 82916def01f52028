// The key file the build makes next to guihost: `korkeys pair` writes the default identity's
// key from the secrets file, so every machine holding a copy of that file makes the same key.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"
#include "tests/support/free_port.h"

namespace {

const std::string kTool = std::string(GUI_TOOLS_DIR) + "/korkeys";
const std::string kPeer = std::string(GUI_TOOLS_DIR) + "/korpeer";
const std::string kGuihost = std::string(GUI_BIN_DIR) + "/guihost";

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and error
};

// korkeys pair in folder, as the build runs it.
ToolRun Pair(const testsupport::TempDir& folder, const std::string& secrets) {
  const std::string command = "'" + kTool + "' --secrets '" + secrets + "' pair '" +
                              folder.File("kor.keys") + "' guihost display 2>&1";
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Standard output of a command line (its standard error into errFile), and its exit code.
ToolRun Shell(const std::string& command, const std::string& errFile) {
  ToolRun run;
  FILE* pipe = popen((command + " 2>'" + errFile + "'").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    text += two;
  }
  return text;
}

// The records of a key file read with the given secrets; empty when it does not load.
std::vector<KorKeyRecord> LoadWith(const std::string& keys, const std::string& secrets) {
  KorSecretsUsePath(secrets.c_str());
  KorList* list = nullptr;
  std::vector<KorKeyRecord> records;
  if (KorKeyFileLoad(keys.c_str(), KOR_KEY_FILE_MIN_SIZE, &list) >= 0) {
    for (int32_t i = 0; i < KorListCount(list); ++i) {
      records.push_back(*static_cast<KorKeyRecord*>(KorListGet(list, i)));
    }
    KorKeyRecordListFree(list);
  }
  KorSecretsUsePath(nullptr);
  return records;
}

KorSecrets SecretsOf(const std::string& path) {
  KorSecretsUsePath(path.c_str());
  KorSecrets secrets{};
  EXPECT_EQ(KorSecretsGet(&secrets), KOR_OK) << path;
  KorSecretsUsePath(nullptr);
  return secrets;
}

class KorkeysPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(stat(kTool.c_str(), &st), 0) << "build the korkeys target first: " << kTool;
  }
  void TearDown() override {
    KorConfigFree();
    KorSecretsUsePath(nullptr);
  }

  // The one record of folder/kor.keys: the default identity, AES-128, the secrets' key.
  void ExpectDefaultRecord(const testsupport::TempDir& folder, const std::string& secrets) {
    const std::vector<KorKeyRecord> records = LoadWith(folder.File("kor.keys"), secrets);
    ASSERT_EQ(records.size(), 1u);
    uint8_t user[KOR_KEY_HASH_SIZE] = {};
    uint8_t group[KOR_KEY_HASH_SIZE] = {};
    ASSERT_EQ(KorKeySettingParse("guihost", "display", user, group), KOR_OK);
    EXPECT_EQ(std::memcmp(records[0].userHash, user, sizeof user), 0);
    EXPECT_EQ(std::memcmp(records[0].groupHash, group, sizeof group), 0);
    EXPECT_EQ(records[0].cipherId, 49);
    ASSERT_EQ(records[0].keyLength, 16);
    const KorSecrets values = SecretsOf(secrets);
    EXPECT_TRUE(values.hasDefaultKey);
    EXPECT_EQ(std::memcmp(records[0].key, values.defaultKey, 16), 0);
    struct stat st {};
    ASSERT_EQ(stat(folder.File("kor.keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
};

TEST_F(KorkeysPairTest, OneSecretsFileGivesOneKeyAnotherGivesAnother) {
  testsupport::TempDir first, copy, other;
  ASSERT_TRUE(testsupport::WriteNewSecrets(first, "kor.secrets"));
  copy.Write("kor.secrets", first.Read("kor.secrets"));  // the file carried to a second machine
  ASSERT_EQ(chmod(copy.File("kor.secrets").c_str(), 0600), 0);
  ASSERT_TRUE(testsupport::WriteNewSecrets(other, "kor.secrets"));

  for (const testsupport::TempDir* folder : {&first, &copy, &other}) {
    const ToolRun run = Pair(*folder, folder->File("kor.secrets"));
    ASSERT_EQ(run.status, 0) << run.out;
    // The key never shows.
    EXPECT_EQ(run.out.find(Hex(SecretsOf(folder->File("kor.secrets")).defaultKey, 16)),
              std::string::npos);
    ExpectDefaultRecord(*folder, folder->File("kor.secrets"));
  }
  // A second run (the build after the secrets changed) writes the file anew: still one record.
  ASSERT_EQ(Pair(first, first.File("kor.secrets")).status, 0);
  ExpectDefaultRecord(first, first.File("kor.secrets"));

  const std::vector<KorKeyRecord> a = LoadWith(first.File("kor.keys"), first.File("kor.secrets"));
  const std::vector<KorKeyRecord> b = LoadWith(copy.File("kor.keys"), copy.File("kor.secrets"));
  const std::vector<KorKeyRecord> c = LoadWith(other.File("kor.keys"), other.File("kor.secrets"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(std::memcmp(&a[0], &b[0], sizeof(KorKeyRecord)), 0);
  EXPECT_NE(std::memcmp(a[0].key, c[0].key, 16), 0);
  // Nor can the other installation read this one's key file.
  EXPECT_TRUE(LoadWith(first.File("kor.keys"), other.File("kor.secrets")).empty());
}

TEST_F(KorkeysPairTest, SecretsWithoutDefaultKeyNameTheInstallScript) {
  testsupport::TempDir folder;
  ASSERT_TRUE(testsupport::WriteNewSecrets(folder, "full.secrets"));
  // An installation's file from before the default key existed.
  std::istringstream lines(folder.Read("full.secrets"));
  std::string old, line;
  while (std::getline(lines, line)) {
    if (line.rfind("default_key", 0) != 0) old += line + "\n";
  }
  folder.Write("kor.secrets", old);
  ASSERT_EQ(chmod(folder.File("kor.secrets").c_str(), 0600), 0);

  // Its other values still serve.
  const KorSecrets values = SecretsOf(folder.File("kor.secrets"));
  EXPECT_FALSE(values.hasDefaultKey);

  const ToolRun run = Pair(folder, folder.File("kor.secrets"));
  EXPECT_EQ(run.status, 1) << run.out;
  // The value read back as written, once the line is there (in any place of the file).
  folder.Write("added.secrets", "default_key=00112233445566778899AABBCCDDEEFF\n" + old);
  ASSERT_EQ(chmod(folder.File("added.secrets").c_str(), 0600), 0);
  const KorSecrets added = SecretsOf(folder.File("added.secrets"));
  EXPECT_TRUE(added.hasDefaultKey);
  EXPECT_EQ(Hex(added.defaultKey, 16), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(std::memcmp(added.builtinKey, values.builtinKey, 16), 0);
  EXPECT_NE(run.out.find("default_key"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("scripts/install.sh"), std::string::npos) << run.out;
  struct stat st {};
  EXPECT_NE(stat(folder.File("kor.keys").c_str(), &st), 0);
}

std::map<std::string, std::string> ReadSettings(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> settings;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals != std::string::npos) settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

// The example files placed next to guihost agree with each other and stay on loopback.
TEST_F(KorkeysPairTest, TheExampleNextToGuihostIsConsistent) {
  const std::string bin = std::string(GUI_BIN_DIR) + "/";
  auto conf = ReadSettings(bin + "kor.conf");
  ASSERT_FALSE(conf.empty()) << "build the guihost target first";
  EXPECT_EQ(ReadSettings(bin + "network.ini")["guihost"],
            "tcp," + conf["NetworkParam"] + ",20200101000000000");
  EXPECT_EQ(conf["NetworkParam"].rfind("127.", 0), 0u);
  EXPECT_EQ(conf["NetworkParam"].find('/'), std::string::npos);
  EXPECT_EQ(ReadSettings(bin + "network.ini")["guiclient"].rfind("tcp,127.", 0), 0u);
  EXPECT_EQ(ReadSettings(bin + "class.ini")["guihost"], "ZCommServer");
  EXPECT_EQ(ReadSettings(bin + "class.ini")["guiclient"], "ZCommClient");
  EXPECT_EQ(conf["DefaultEncryptionKey"], "guihost,display");
  EXPECT_EQ(conf["BroadcastEncryptionKey"], conf["DefaultEncryptionKey"]);
  ASSERT_EQ(KorConfigLoad((bin + "kor.conf").c_str()), KOR_OK);
  EXPECT_EQ(KorConfigResponseTimeout(), 5000);

  // The key file the build made from the secrets copied there.
  struct stat st {};
  if (stat((bin + "kor.secrets").c_str(), &st) != 0) {
    GTEST_SKIP() << "no kor.secrets in " << bin << " (scripts/install.sh makes one)";
  }
  testsupport::TempDir folder;
  folder.Write("kor.keys", "");
  std::ifstream keys(bin + "kor.keys", std::ios::binary);
  std::ostringstream bytes;
  bytes << keys.rdbuf();
  folder.Write("kor.keys", bytes.str());
  ASSERT_EQ(chmod(folder.File("kor.keys").c_str(), 0600), 0);
  ExpectDefaultRecord(folder, bin + "kor.secrets");
  ASSERT_EQ(stat((bin + "kor.keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A loopback TCP port nobody listens on now.
uint16_t FreePort() { return testsupport::FreeLoopbackPort(SOCK_STREAM); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// guihost headless from a folder; its log is read until a line tells it serves.
class Guihost {
 public:
  // The secrets are the folder's (not those next to the program).
  bool Start(const std::string& folder, const std::string& secrets) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = {kGuihost, "--headless", "--dir", folder};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"KOR_SECRETS=" + secrets};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "KOR_SECRETS=", 12) != 0) variables.push_back(*variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, kGuihost.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    err_ = err[0];
    if (spawned != 0) pid_ = -1;
    return pid_ > 0;
  }
  // Reads the log until it holds text (true), or fails when it holds failure, the process
  // ends or a minute passes.
  bool WaitFor(const std::string& text, const std::string& failure = "") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log_.find(text) == std::string::npos) {
      if (!failure.empty() && log_.find(failure) != std::string::npos) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{err_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) return false;
      log_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  ~Guihost() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Keep reading so that it never blocks on a full pipe while it stops.
      WaitFor("\x01never\x01");
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (err_ >= 0) close(err_);
  }
  const std::string& log() const { return log_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string log_;
};

// guihost served from a folder of the example files (its port a free one) answers a
// `korpeer call` from a folder that holds the example, a copy of its kor.secrets and the
// kor.keys made from that copy; a folder of another installation is refused.
TEST_F(KorkeysPairTest, AMachineWithTheCopiedSecretsIsServedOthersAreRefused) {
  struct stat st {};
  ASSERT_EQ(stat(kGuihost.c_str(), &st), 0) << "build guihost first";
  const std::string port = std::to_string(FreePort());
  ASSERT_NE(port, "0");
  const std::string example = std::string(GUI_SOURCE_DIR) + "/resources/kor/";
  auto writeExample = [&](const testsupport::TempDir& folder, bool serves) {
    for (const char* name : {"kor.conf", "class.ini", "network.ini", "name.ini"}) {
      folder.Write(name, Replaced(ReadFile(example + name), "127.0.0.1:5150", "127.0.0.1:" + port));
    }
    folder.Write("objects.local", serves ? ReadFile(example + "objects.local") : "");
  };
  testsupport::TempDir host, paired, stranger;
  writeExample(host, true);
  host.Write("config.ini", ReadFile(std::string(GUI_BIN_DIR) + "/config.ini"));
  host.Write("WPXRC.DLL", ReadFile(std::string(GUI_BIN_DIR) + "/WPXRC.DLL"));
  ASSERT_TRUE(testsupport::WriteNewSecrets(host, "kor.secrets"));
  ASSERT_EQ(Pair(host, host.File("kor.secrets")).status, 0);
  writeExample(paired, false);
  paired.Write("kor.secrets", host.Read("kor.secrets"));
  ASSERT_EQ(chmod(paired.File("kor.secrets").c_str(), 0600), 0);
  ASSERT_EQ(Pair(paired, paired.File("kor.secrets")).status, 0);
  writeExample(stranger, false);
  ASSERT_TRUE(testsupport::WriteNewSecrets(stranger, "kor.secrets"));
  ASSERT_EQ(Pair(stranger, stranger.File("kor.secrets")).status, 0);

  Guihost guihost;
  ASSERT_TRUE(guihost.Start(host.path(), host.File("kor.secrets")));
  ASSERT_TRUE(guihost.WaitFor("serving guihost at 127.0.0.1:" + port, "server not started"))
      << guihost.log();

  auto call = [&](const testsupport::TempDir& folder) {
    return Shell("'" + kPeer + "' --secrets '" + folder.File("kor.secrets") + "' call '" +
                     folder.path() + "' guihost GetGenConfData u32:292 out:bin:292 out:i32",
                 folder.File("call.log"));
  };
  const ToolRun served = call(paired);
  EXPECT_EQ(served.status, 0) << served.out << ReadFile(paired.File("call.log"));
  EXPECT_EQ(served.out,
            "result 0\nout 0 bin 00000320000001e0010000000652474235363500"
            "01" +
                std::string(2 * 271, '0') + "\nout 1 i32 0\n");

  const ToolRun refused = call(stranger);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(refused.out.rfind("error ", 0), 0u) << refused.out;
  EXPECT_TRUE(guihost.WaitFor("CMAC compare data error")) << guihost.log();
}

}  // namespace
