// korkeys as a separate program: the key files it writes load in the key manager.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/kor_peer.h"
#include "tests/support/planted_links.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

// Built tool under test; SetUp fails every test early when it is missing.
const std::string kTool = std::string(GUI_TOOLS_DIR) + "/korkeys";
// 32 hex digits, that is 16 key bytes, fed on standard input for bob; the same bytes are compared
// after loading and must never appear in the list output.
const char kBobKey[] = "00112233445566778899aabbccddeeff";

// Gives the 40 lowercase hex digits of the SHA-1 of text, the form in which list shows names and
// groups; each byte goes to hex + 2*i with room for two digits and a terminator.
std::string Sha1Hex(const std::string& text) {
  uint8_t digest[20] = {};
  KorSha1(reinterpret_cast<const uint8_t*>(text.data()), text.size(), digest);
  char hex[41] = {};
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Each test gets its own temporary folder holding fresh secrets in kor.secrets; the tool runs as a
// separate program through a shell.
class KorkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(stat(kTool.c_str(), &st), 0) << "build the korkeys target first: " << kTool;
    ASSERT_TRUE(testsupport::WriteNewSecrets(dir_, "kor.secrets"));
  }
  void TearDown() override {
    // Undoes the key manager, configuration and secrets path that a test may have set up in this
    // process, so the next test starts without them.
    KorKeyManagerStop();
    KorConfigFree();
    KorSecretsUsePath(nullptr);
  }

  // Runs the tool in the temporary folder; returns its exit code, output in out_.
  // With a file size limit (bytes, 0: none) a write that would pass it fails (EFBIG).
  int Run(const std::string& arguments, const std::string& input = "", bool withSecrets = true,
          size_t fileSizeLimit = 0) {
    // "none" is never written, so the tool is pointed at a secrets file that does not exist.
    const std::string secrets = dir_.File(withSecrets ? "kor.secrets" : "none");
    // prlimit caps the tool's file size; ignoring SIGXFSZ in the shell carries over to the tool,
    // so a write past the cap fails with EFBIG instead of killing it.
    const std::string limit =
        fileSizeLimit == 0
            ? ""
            : "trap '' XFSZ && prlimit --fsize=" + std::to_string(fileSizeLimit) + " -- ";
    // Paths and input are put in single quotes without escaping, so none may contain a quote;
    // printf '%s' adds no newline, and 2>&1 puts refusal messages into out_.
    const std::string command =
        "cd '" + dir_.path() + "' && " + (input.empty() ? "" : "printf '%s' '" + input + "' | ") +
        "KOR_SECRETS='" + secrets + "' " + limit + "'" + kTool + "' " + arguments + " 2>&1";
    out_.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out_ += buffer;
    int status = pclose(pipe);
    // A tool ended by a signal gives -1, apart from every real exit code 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempDir dir_;
  std::string out_;
};

// Builds a key file with the tool alone, then loads it in this process with the library to show
// both read the same format.
TEST_F(KorkeysTest, WrittenFilesLoadInTheKeyManager) {
  ASSERT_EQ(Run("create site.keys"), 0) << out_;
  ASSERT_EQ(Run("add site.keys alice staff AES-256"), 0) << out_;
  ASSERT_EQ(Run("add site.keys bob ops Blowfish --key-stdin", kBobKey), 0) << out_;
  ASSERT_EQ(Run("add site.keys carol ops"), 0) << out_;
  // Carol is added and then removed, so the list below proves remove really drops an entry.
  ASSERT_EQ(Run("remove site.keys carol ops"), 0) << out_;
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("site.keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_EQ(Run("list site.keys"), 0) << out_;
  // Alice got no key on input, so the tool made a 32-byte key for AES-256; bob's 32 hex digits
  // give 16 bytes.
  EXPECT_NE(out_.find(Sha1Hex("alice") + "  " + Sha1Hex("staff") + "  AES-256   32"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find(Sha1Hex("bob") + "  " + Sha1Hex("ops") + "  Blowfish  16"), std::string::npos)
      << out_;
  EXPECT_EQ(out_.find(Sha1Hex("carol")), std::string::npos) << out_;
  EXPECT_EQ(out_.find(kBobKey), std::string::npos);  // key bytes are never shown
  EXPECT_NE(out_.find("2 key(s)"), std::string::npos);

  // The library must use the same secrets the tool wrote the file with, or the key file cannot be
  // read.
  KorSecretsUsePath(dir_.File("kor.secrets").c_str());
  dir_.Write("kor.conf",
             "DynamicCipher=0\nNetworkType=tcp\nNetworkParam=0.0.0.0:5000\n"
             "ServerModel=Concurrent\nEncryptionKeyFile=" +
                 dir_.File("site.keys") + "\nDefaultEncryptionKey=bob,ops\n");
  ASSERT_EQ(KorConfigLoad(dir_.File("kor.conf").c_str()), KOR_OK);
  ASSERT_EQ(KorKeyManagerStart(), KOR_OK);
  EXPECT_EQ(KorKeyCount(), 2);
  KorKeyRecord out{};
  // With no name or group the lookup yields the DefaultEncryptionKey entry, bob,ops, as the key
  // bytes checked below show.
  ASSERT_EQ(KorKeyLookup(nullptr, nullptr, &out, 1), KOR_OK);
  EXPECT_EQ(out.cipherId, 52);
  const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(std::memcmp(out.key, expected, 16), 0);
}

// The key file is written beside itself under a name nobody can plant a link at: links
// at the names a writer might pick are left alone, and the key file is replaced whole, a
// regular file of mode 0600.
TEST_F(KorkeysTest, AddNeverWritesThroughALinkPlantedBesideTheKeyFile) {
  ASSERT_EQ(Run("create site.keys"), 0) << out_;
  // Plants links at the names beside site.keys that a writer might pick for its new file.
  const testsupport::PlantedLinks links(dir_, "site.keys");
  ASSERT_EQ(Run("add site.keys alice staff"), 0) << out_;

  links.ExpectUntouched();
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("site.keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(Run("list site.keys"), 0) << out_;
  EXPECT_NE(out_.find(Sha1Hex("alice")), std::string::npos) << out_;
  EXPECT_NE(out_.find("1 key(s)"), std::string::npos) << out_;
  // Nothing else was left behind: kor.secrets, site.keys, the links and their victims.
  EXPECT_EQ(dir_.List().size(), 2u + 2u * testsupport::PlantedLinks::kCount);

  // A key file that cannot grow stays as it was, and nothing is left beside it.
  SKIP_PROGRAM_UNDER_FILE_SIZE_LIMIT();
  const std::string before = dir_.Read("site.keys");
  // The cap equals the current size, so the larger file with bob cannot be written: the tool exits
  // 1, site.keys keeps its bytes and no file is left over.
  EXPECT_EQ(Run("add site.keys bob ops", "", true, before.size()), 1) << out_;
  EXPECT_EQ(dir_.Read("site.keys"), before);
  EXPECT_EQ(dir_.List().size(), 2u + 2u * testsupport::PlantedLinks::kCount);
}

// Exit code 2 marks wrong use of the command line, 1 a refusal at run time, as the table shows.
TEST_F(KorkeysTest, RefusalsAndExitCodes) {
  struct Case {
    const char* arguments;
    const char* input;
    bool secrets;
    int exitCode;
    const char* message;
  };
  // k.keys must exist for the create refusal and for the list, add and remove cases.
  ASSERT_EQ(Run("create k.keys"), 0);
  const Case cases[] = {
      {"list k.keys", "", false, 1, "no secrets file"},
      {"create k.keys", "", true, 1, "exists already"},
      {"", "", true, 2, "usage:"},
      {"frob k.keys", "", true, 2, "wrong use of command frob"},
      {"add k.keys alice staff AES-512", "", true, 2, "unknown cipher"},
      {"add k.keys aaaaaaaaaaaaaaaaaaaaa staff", "", true, 2, "1 to 20 characters"},
      {"add k.keys alice staff --key-stdin", "0011", true, 1, "32 hex digits"},
      {"remove k.keys nobody staff", "", true, 1, "no key for nobody,staff"},
      {"list missing.keys", "", true, 1, "cannot read the key file"},
      {"--bogus list k.keys", "", true, 2, "unknown option --bogus"},
      {"send k.keys --to 127.0.0.1:1", "", true, 2, "send needs --to and --conf"},
      {"send k.keys --to 127.0.0.1:1 --conf . --replace --delete", "", true, 2,
       "exclude each other"},
      {"list k.keys --replace", "", true, 2, "belong to send"},
      {"send missing.keys --to 127.0.0.1:1 --conf .", "", true, 1, "cannot read the key file"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the arguments of its case.
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments, c.input, c.secrets), c.exitCode) << out_;
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
  }
  // A file made with other secrets is refused, not misread.
  ASSERT_TRUE(testsupport::WriteNewSecrets(dir_, "other.secrets"));
  // The key file is refused when read with secrets other than the ones it was made with.
  EXPECT_EQ(Run("--secrets other.secrets list k.keys"), 1) << out_;
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(out_.find("send KEYFILE --to ADDRESS --conf DIR"), std::string::npos) << out_;
}

// Puts a newline after each line, so an empty vector gives "" and output compares with one string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `korkeys send` against a running `korpeer serve` with an "EncryptionKeyPos" file;
// korkeys starts its runtime from a folder of its own with the site's identity.
class KorkeysSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.ok()) << site_.error();
    // The server keeps sent keys in pos.keys; the refusal test checks that file never appears.
    site_.SetServer("EncryptionKeyPos", site_.ServerDir() + "pos.keys");
  }

  // Configuration of the runtime korkeys starts from client_: it uses the site's keys with
  // peer,site as the default, and extra lines go last. The empty files are written alongside so
  // the folder is complete.
  void WriteClientConfig(const std::string& extra) {
    client_.Write("kor.conf",
                  "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
                  "EnableBroadcast=0\n"
                  "EnableStartupBind=0\nEnableStartupDiscover=0\nDynamicCipher=0\n"
                  "ChallengeResponse=0\nEnableCMAC=1\nConnectionTimeout=10000\n"
                  "ResponseTimeout=20000\nDefaultEncryptionKey=peer,site\n"
                  "EncryptionKeyFile=" +
                      SiteKeys() + "\n" + extra);
    for (const char* name : {"objects.local", "name.ini", "class.ini", "network.ini", "key.ini"}) {
      client_.Write(name, "");
    }
  }
  std::string SiteKeys() const {
    const std::string secrets = site_.SecretsFile();
    // site.keys lies beside the secrets file: "/tmp/s/kor.secrets" gives "/tmp/s/site.keys"; with
    // no '/', npos + 1 wraps to 0 and the result is "site.keys".
    return secrets.substr(0, secrets.rfind('/') + 1) + "site.keys";
  }
  // korkeys with the site's secrets; exit code, standard output lines, the log.
  int Korkeys(const std::string& arguments, std::vector<std::string>* lines) {
    // No cd here, unlike Run, so paths must be absolute; errors go to korkeys.log and only
    // standard output is read, one step result per line without its newline.
    const std::string command = "KOR_SECRETS='" + site_.SecretsFile() + "' '" + kTool + "' " +
                                arguments + " 2>'" + client_.File("korkeys.log") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
      std::string line = buffer;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines->push_back(line);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Returns send's printed steps, each a name and its result code, as one text.
  std::string Send(const std::string& keys, const std::string& options, int* exitCode) {
    std::vector<std::string> lines;
    *exitCode = Korkeys("send '" + keys + "' --to " + site_.address() + " --conf '" +
                            client_.path() + "' " + options,
                        &lines);
    return Joined(lines);
  }

  testsupport::PeerSite site_;
  testsupport::TempDir client_;
};

// The caller calls as new,site, a key the server does not hold until korkeys sends it.
TEST_F(KorkeysSendTest, SentKeysAreUsableAtOnce) {
  const std::string newKeys = client_.File("new.keys");
  std::vector<std::string> lines;
  ASSERT_EQ(Korkeys("create '" + newKeys + "'", &lines), 0);
  ASSERT_EQ(Korkeys("add '" + newKeys + "' new site AES-128", &lines), 0);
  // The server ties peer.test to new,site, and the caller uses that key, which the server does not
  // have yet.
  site_.SetServerFile("key.ini", "peer.test=new,site\n");
  site_.SetCaller("DefaultEncryptionKey", "new,site");
  site_.SetCaller("NotifyEncryptionKey", "1");
  site_.SetCaller("EncryptionKeyFile", SiteKeys() + "," + newKeys);
  ASSERT_TRUE(site_.StartServer()) << site_.error();
  // Before the send the call must fail, or the later success would prove nothing.
  EXPECT_NE(Joined(site_.Call("ping", {}).lines), "result 0\n");

  WriteClientConfig("");
  int exitCode = -1;
  const std::string steps = Send(newKeys, "", &exitCode);
  EXPECT_EQ(exitCode, 0) << client_.Read("korkeys.log") << site_.ServerLog();
  // Every step succeeds, with three PreProcessing and three PostProcessing around
  // WriteEncryptionKey.
  EXPECT_EQ(steps,
            "SetNetworkParam 0\nPreProcessing 0\nPreProcessing 0\nPreProcessing 0\n"
            "WriteEncryptionKey 0\nPostProcessing 0\nPostProcessing 0\nPostProcessing 0\n"
            "ClearNetworkParam 0\n");
  const testsupport::PeerSite::CallResult call = site_.Call("ping", {});
  EXPECT_EQ(Joined(call.lines), "result 0\n") << call.log << site_.ServerLog();

  // Sent again: the identity is known now, so adding is refused.
  EXPECT_EQ(Send(newKeys, "", &exitCode),
            "SetNetworkParam 0\nPreProcessing 0\nPreProcessing 0\nPreProcessing 0\n"
            "WriteEncryptionKey -24\n");
  EXPECT_EQ(exitCode, 1);
}

TEST_F(KorkeysSendTest, ASessionWithoutAKeyIsRefused) {
  site_.Set("EnableEncryption", "0");
  ASSERT_TRUE(site_.StartServer()) << site_.error();
  WriteClientConfig("EnableEncryption=0\n");
  int exitCode = -1;
  // The first step already fails, so send stops there and writes nothing.
  EXPECT_EQ(Send(SiteKeys(), "--replace", &exitCode), "SetNetworkParam -76\n")
      << client_.Read("korkeys.log");
  EXPECT_EQ(exitCode, 1);
  // pos.keys is never created, so the server stored no keys.
  EXPECT_FALSE(std::ifstream(site_.ServerDir() + "pos.keys").good());
}

}  // namespace
