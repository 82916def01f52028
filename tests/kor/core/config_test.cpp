/*
 * Tests how KorConfigLoad reads a kor.conf file, and how the getters and KorConfigSet then serve
 * its values. Each test writes a file into a temporary folder, loads it, and checks the results,
 * while TearDown calls KorConfigFree so nothing stays loaded afterwards. A second load without a
 * free in between returns KOR_ERR_STATE, so tests that load several files free between loads. The
 * cases cover refused files leaving nothing loaded, filled-in defaults, the line syntax, values
 * that are clamped or replaced, the derived gateway shares, the line-length limit, run-time
 * changes, and loading without a path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "tests/support/support.h"

namespace {

// The smallest file that loads: the dynamic cipher off and one network.
const std::string kBase =
    "DynamicCipher=0\n"
    "NetworkType=tcp\n"
    "NetworkParam=0.0.0.0:5000\n"
    "ServerModel=Concurrent\n";

class KorConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { KorConfigFree(); }

  // Writes the content as kor.conf and loads it by its full path, returning KorConfigLoad's
  // result.
  int32_t Load(const std::string& content) {
    dir_.Write("kor.conf", content);
    return KorConfigLoad(dir_.File("kor.conf").c_str());
  }

  // With nothing loaded, GetInt returns KOR_ERR_LOCK instead of the caller's default. That keeps
  // "not loaded" apart from "key absent", which does return the default.
  static void ExpectNothingLoaded() {
    EXPECT_EQ(KorConfigGetNetworkTypeCount(), -1);
    EXPECT_EQ(KorConfigGetNetworkType(0), nullptr);
    EXPECT_EQ(KorConfigGet(KOR_KEY_DYNAMIC_CIPHER), nullptr);
    EXPECT_EQ(KorConfigGetInt(KOR_KEY_SESSION_TIMEOUT, 300), KOR_ERR_LOCK);
  }

  testsupport::TempDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(KorConfigTest, RefusedFilesLeaveNothingLoaded) {
  // One more character makes a 255-character parameter, and a parameter of that length is refused.
  std::string param254(254, 'p');
  struct Case {
    const char* name;
    std::string content;
    // The error KorConfigLoad must return.
    int32_t result;
    // Text the load must log exactly once.
    const char* logged;
  } cases[] = {
      {"empty file: the dynamic cipher needs its list", "", KOR_ERR_CONFIG,
       "AlgorithmList is invalid."},
      {"only DynamicCipher=0", "DynamicCipher=0\n", KOR_ERR_CONFIG,
       "Get network type from configuration file failed(-5)."},
      {"unequal network lists",
       "DynamicCipher=0\nNetworkType=tcp,udp\nNetworkParam=0.0.0.0:5000\n"
       "ServerModel=Concurrent,Concurrent\n",
       KOR_ERR_CONFIG, "NetworkType, NetworkParam or ServerModel is invalid."},
      {"unknown network type",
       "DynamicCipher=0\nNetworkType=TCP\nNetworkParam=x\nServerModel=Iterative\n", KOR_ERR_CONFIG,
       "Create network type failed(-5)."},
      {"unknown server model",
       "DynamicCipher=0\nNetworkType=udp\nNetworkParam=x\nServerModel=concurrent\n", KOR_ERR_CONFIG,
       "(entry 0: udp, x, concurrent)"},
      {"trailing comma",
       "DynamicCipher=0\nNetworkType=tcp,\nNetworkParam=a,b\nServerModel=Iterative,Iterative\n",
       KOR_ERR_CONFIG, "NetworkType, NetworkParam or ServerModel is invalid."},
      {"parameter of 255 characters",
       "DynamicCipher=0\nNetworkType=tcp\nNetworkParam=" + param254 + "p\nServerModel=Iterative\n",
       KOR_ERR_CONFIG, "NetworkType, NetworkParam or ServerModel is invalid."},
      {"ConnectionTimeout=0", kBase + "ConnectionTimeout=0\n", KOR_ERR_CONFIG,
       "ConnectionTimeout is invalid. (ConnectionTimeout=0)"},
      {"ConnectionTimeout=-2", kBase + "ConnectionTimeout=-2\n", KOR_ERR_CONFIG,
       "ConnectionTimeout is invalid."},
      {"ResponseTimeout=3600001", kBase + "ResponseTimeout=3600001\n", KOR_ERR_CONFIG,
       "ResponseTimeout is invalid."},
      {"SessionTimeout=0", kBase + "SessionTimeout=0\n", KOR_ERR_CONFIG,
       "SessionTimeout is invalid. (SessionTimeout=0)"},
      {"SessionTimeout=108001", kBase + "SessionTimeout=108001\n", KOR_ERR_CONFIG,
       "SessionTimeout is invalid."},
      {"SessionTimeout beyond int32", kBase + "SessionTimeout=99999999999\n", KOR_ERR_CONFIG,
       "SessionTimeout is invalid."},
      {"WriteKeyTimeout=0", kBase + "WriteKeyTimeout=0\n", KOR_ERR_CONFIG,
       "WriteKeyTimeout is invalid."},
      {"LookupResponseTimeout=-1", kBase + "LookupResponseTimeout=-1\n", KOR_ERR_CONFIG,
       "LookupResponseTimeout is invalid."},
      {"MaxLookupRetries=1025", kBase + "MaxLookupRetries=1025\n", KOR_ERR_CONFIG,
       "MaxLookupRetries is invalid."},
      {"MaxRequestRetries=-1", kBase + "MaxRequestRetries=-1\n", KOR_ERR_CONFIG,
       "MaxRequestRetries is invalid."},
  };
  // An empty file fails on AlgorithmList, while DynamicCipher=0 alone gets past it to the network
  // check. The three network lists must match in count and have no empty entry, and names are
  // case-sensitive. Timeouts of 0 or -2 are refused here, yet -1 is accepted elsewhere. No free is
  // needed between cases, because a refused file leaves nothing loaded.
  for (const auto& c : cases) {
    log_.Clear();
    EXPECT_EQ(Load(c.content), c.result) << c.name;
    EXPECT_EQ(log_.CountContaining(c.logged), 1u) << c.name;
    ExpectNothingLoaded();
  }
  log_.Clear();
  // A missing file is an I/O error, and its name appears in both the open failure and the load
  // failure messages.
  EXPECT_EQ(KorConfigLoad(dir_.File("missing.conf").c_str()), KOR_ERR_IO);
  EXPECT_EQ(log_.CountContaining("missing.conf"), 2u) << "the open and the load";
  ExpectNothingLoaded();
}

TEST_F(KorConfigTest, LoadCompletesTheDefaults) {
  ASSERT_EQ(Load("DynamicCipher=0\nNetworkType=tcp\nNetworkParam=0.0.0.0:5000\n"
                 "ServerModel=Concurrent\n"),
            KOR_OK);
  // Values the load fills in as text when the file leaves them out. The checks below show
  // AlgorithmList gets no default and the numeric timeouts have their own getters.
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {KOR_KEY_DYNAMIC_NAME_RESOLVER, "1"},         {KOR_KEY_DYNAMIC_CIPHER, "0"},
      {KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT, "1"}, {KOR_KEY_MIN_CIPHER_KEY_TIMEOUT, "0"},
      {KOR_KEY_MAX_CIPHER_KEY_TIMEOUT, "300"},      {KOR_KEY_CHALLENGE_RESPONSE, "1"},
  };
  for (const auto& c : cases) {
    const char* got = KorConfigGet(c.key);
    ASSERT_NE(got, nullptr) << c.key;
    EXPECT_STREQ(got, c.value) << c.key;
  }
  EXPECT_EQ(KorConfigGet(KOR_KEY_ALGORITHM_LIST), nullptr);
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_ENABLE_CMAC, 1), 1);
  EXPECT_EQ(KorConfigConnectionTimeout(), 2000);
  EXPECT_EQ(KorConfigResponseTimeout(), 1000);
  EXPECT_EQ(KorConfigMaxRequestRetries(), 3);
  EXPECT_EQ(KorConfigSessionTimeout(), 300);
  EXPECT_EQ(KorConfigGetNetworkTypeCount(), 1);
  // A second load without KorConfigFree is refused while a configuration is loaded.
  EXPECT_EQ(KorConfigLoad(dir_.File("kor.conf").c_str()), KOR_ERR_STATE);
}

TEST_F(KorConfigTest, ValuesAsTheModulesReadThem) {
  // A UTF-8 byte-order mark, # comments, blank lines, CRLF endings and spaces around names and
  // values are all tolerated. Lines without '=' are logged as malformed and skipped without
  // failing the load.
  ASSERT_EQ(Load("\xEF\xBB\xBF"
                 "# middleware settings\r\n"
                 "\r\n"
                 "   DynamicCipher = 1  \r\n"
                 "AlgorithmList=AES128,Blowfish\r\n"
                 "NetworkType=tcp,udp\r\n"
                 "NetworkParam=0.0.0.0:5000,0.0.0.0:5001\r\n"
                 "ServerModel=Concurrent,Iterative\r\n"
                 "ConnectionTimeout=-1\r\n"
                 "MaxRequestRetries=5x\r\n"
                 "SessionTimeout=600\r\n"
                 "MinCipherKeyTimeout=300000\r\n"
                 "DynamicCipherDivisionCount=5000\r\n"
                 "ResponseTimeout=100\r\n"
                 "ResponseTimeout=200\r\n"
                 "Empty=\r\n"
                 "ServerSETimeout=-5\r\n"
                 "ServerSEInterval=-3\r\n"
                 "BroadcastErrorQueueSize=256\r\n"
                 "MaxConnections=0\r\n"
                 "ConnectionIdleTimeout=-1\r\n"
                 "FirstRequestTimeout=-2\r\n"
                 "obj->tcp\r\n"
                 "lonely\r\n"),
            KOR_OK);
  // -1 is kept as written. 5x is not a whole number, so GetInt falls back to the caller's default.
  // The later ResponseTimeout line overrides the earlier one. An empty value reads as 0, and a
  // null key is an invalid argument.
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_CONNECTION_TIMEOUT, 2000), -1);
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_MAX_REQUEST_RETRIES, 3), 3) << "5x is not a whole number";
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_RESPONSE_TIMEOUT, 1000), 200) << "a later line wins";
  EXPECT_EQ(KorConfigGetInt("Empty", 9), 0);
  EXPECT_EQ(KorConfigGetInt("Absent", 9), 9);
  EXPECT_EQ(KorConfigGetInt(nullptr, 9), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_STREQ(KorConfigGet(KOR_KEY_DYNAMIC_CIPHER), "1");
  EXPECT_STREQ(KorConfigGet(KOR_KEY_ALGORITHM_LIST), "AES128,Blowfish");
  // MinCipherKeyTimeout is lowered to 216000 and DynamicCipherDivisionCount is capped at 1024.
  // MaxCipherKeyTimeout reads 600 here with SessionTimeout=600, and 300 in the defaults test with
  // the default SessionTimeout of 300.
  EXPECT_STREQ(KorConfigGet(KOR_KEY_MIN_CIPHER_KEY_TIMEOUT), "216000");
  EXPECT_STREQ(KorConfigGet(KOR_KEY_MAX_CIPHER_KEY_TIMEOUT), "600");
  EXPECT_STREQ(KorConfigGet(KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT), "1024");
  // A negative ServerSETimeout is replaced by 20000.
  EXPECT_EQ(KorConfigServerSETimeout(), 20000);
  // Nothing polls while listeners start: a file that sets the step is told it does nothing.
  EXPECT_EQ(log_.CountContaining("ServerSEInterval=-3 has no effect"), 1u);
  // Each of these values is replaced: 256 for the queue size reads back as 8, and 0 connections
  // reads as 256. The negative idle and first-request timeouts become 60000 and 3000.
  EXPECT_EQ(KorConfigBroadcastErrorQueueSize(), 8);
  EXPECT_EQ(KorConfigMaxConnections(), 256);
  EXPECT_EQ(KorConfigMaxConnectionsPerPeer(), 64);
  EXPECT_EQ(KorConfigConnectionIdleTimeout(), 60000);
  EXPECT_EQ(KorConfigFirstRequestTimeout(), 3000);
  EXPECT_EQ(log_.CountContaining("Malformed name obj->tcp."), 1u);
  EXPECT_EQ(log_.CountContaining("Malformed name lonely."), 1u);

  log_.Clear();
  // These integer settings are not served as strings. Each returns null, and asking for
  // ResponseTimeout logs a pointer to the integer getter.
  for (const char* key :
       {KOR_KEY_CONNECTION_TIMEOUT, KOR_KEY_RESPONSE_TIMEOUT, KOR_KEY_MAX_REQUEST_RETRIES}) {
    EXPECT_EQ(KorConfigGet(key), nullptr) << key;
  }
  EXPECT_EQ(log_.CountContaining("Please use getConfigInt to get ResponseTimeout setting."), 1u);

  // Entries keep their file order. Index 2 is one past the end and -1 is below the start, so both
  // return null.
  ASSERT_EQ(KorConfigGetNetworkTypeCount(), 2);
  const KorNetworkType* first = KorConfigGetNetworkType(0);
  const KorNetworkType* second = KorConfigGetNetworkType(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->networkType, KOR_NETWORK_TCP);
  EXPECT_STREQ(first->parameter, "0.0.0.0:5000");
  EXPECT_EQ(first->serverModel, KOR_SERVER_CONCURRENT);
  EXPECT_EQ(second->networkType, KOR_NETWORK_UDP);
  EXPECT_STREQ(second->parameter, "0.0.0.0:5001");
  EXPECT_EQ(second->serverModel, KOR_SERVER_ITERATIVE);
  EXPECT_EQ(KorConfigGetNetworkType(2), nullptr);
  EXPECT_EQ(KorConfigGetNetworkType(-1), nullptr);
}

// One source's share of a gateway's forwards: a quarter of the bound unless set; one
// target's: half of it; never above the bound, never 0.
TEST_F(KorConfigTest, GatewaySharesStayWithinTheForwardBound) {
  // Worked cases: a bound of 10 gives 10/4, read as 3, and 10/2, read as 5. A bound of 3 gives
  // 3/4, read as 1, and 3/2, read as 2, so these examples match rounding up. A per-peer 9 is cut
  // to 3, a per-target 9 is cut to 3, and 0 counts as unset.
  const struct Case {
    const char* settings;
    int32_t bound;
    int32_t share;
    int32_t target;
  } cases[] = {
      {"", 64, 16, 32},
      {"MaxGatewayForwardsPerPeer=0\nMaxGatewayForwardsPerTarget=0\n", 64, 16, 32},
      {"MaxGatewayForwards=10\n", 10, 3, 5},
      {"MaxGatewayForwards=1\n", 1, 1, 1},
      {"MaxGatewayForwards=3\nMaxGatewayForwardsPerPeer=2\n", 3, 2, 2},
      {"MaxGatewayForwards=3\nMaxGatewayForwardsPerPeer=9\n", 3, 3, 2},
      {"MaxGatewayForwards=3\nMaxGatewayForwardsPerTarget=1\n", 3, 1, 1},
      {"MaxGatewayForwards=3\nMaxGatewayForwardsPerTarget=9\n", 3, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(Load(kBase + c.settings), KOR_OK);
    EXPECT_EQ(KorConfigMaxGatewayForwards(), c.bound);
    EXPECT_EQ(KorConfigMaxGatewayForwardsPerPeer(), c.share);
    EXPECT_EQ(KorConfigMaxGatewayForwardsPerTarget(), c.target);
    // Freed each time round, because the next load would be refused otherwise.
    KorConfigFree();
  }
}

TEST_F(KorConfigTest, AnOverlongLineIsRefusedWholeAndTheRestStillLoads) {
  // The embedded NetworkType=udp sits on the overlong Comment line, so it must not be read. Only
  // the whole line is dropped, and the SessionTimeout line after it still loads.
  std::string overlong = "Comment=" + std::string(503, 'c') + "NetworkType=udp";
  ASSERT_EQ(Load(kBase + overlong + "\nSessionTimeout=42\n"), KOR_OK);
  ASSERT_EQ(KorConfigGetNetworkTypeCount(), 1);
  EXPECT_EQ(KorConfigGetNetworkType(0)->networkType, KOR_NETWORK_TCP);
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_SESSION_TIMEOUT, 300), 42);
  EXPECT_EQ(KorConfigGet("Comment"), nullptr);
  EXPECT_EQ(log_.CountContaining("refused"), 1u);

  KorConfigFree();
  std::string fits = "Comment=" + std::string(503, 'c');  // 511 characters
  ASSERT_EQ(Load(kBase + fits + "\n"), KOR_OK);
  ASSERT_NE(KorConfigGet("Comment"), nullptr);
  // The value keeps all 503 characters.
  EXPECT_EQ(std::string(KorConfigGet("Comment")).size(), 503u);
}

TEST_F(KorConfigTest, RunTimeSettings) {
  ASSERT_EQ(Load(kBase), KOR_OK);
  KorConfigSet(KOR_KEY_CONNECTION_TIMEOUT, "500");
  // Without EnableSetConfig=1 in the file, KorConfigSet changes nothing.
  EXPECT_EQ(KorConfigConnectionTimeout(), 2000) << "EnableSetConfig is not 1";
  KorConfigFree();

  ASSERT_EQ(Load(kBase + "EnableSetConfig=1\n"), KOR_OK);
  log_.Clear();
  // Even with run-time setting enabled, SessionTimeout is fixed and only logged.
  KorConfigSet(KOR_KEY_SESSION_TIMEOUT, "10");
  EXPECT_EQ(log_.CountContaining("SessionTimeout settings can't be changed."), 1u);
  EXPECT_EQ(KorConfigSessionTimeout(), 300);

  struct Case {
    const char* key;
    const char* value;
    int32_t expected;  // INT32_MIN: refused, the value stays
  } cases[] = {
      {KOR_KEY_CONNECTION_TIMEOUT, "500", 500},
      {KOR_KEY_CONNECTION_TIMEOUT, "-1", -1},
      {KOR_KEY_CONNECTION_TIMEOUT, "0", INT32_MIN},
      {KOR_KEY_CONNECTION_TIMEOUT, "30001", INT32_MIN},
      {KOR_KEY_CONNECTION_TIMEOUT, "5x", INT32_MIN},
      {KOR_KEY_CONNECTION_TIMEOUT, "", INT32_MIN},
      {KOR_KEY_RESPONSE_TIMEOUT, "3600000", 3600000},
      {KOR_KEY_RESPONSE_TIMEOUT, "3600001", INT32_MIN},
      {KOR_KEY_MAX_REQUEST_RETRIES, "0", 0},
      {KOR_KEY_MAX_REQUEST_RETRIES, "-1", INT32_MIN},
      {KOR_KEY_MAX_REQUEST_RETRIES, "1025", INT32_MIN},
  };
  for (const auto& c : cases) {
    // Cases run in order, so a refused value must leave the value the previous case set. For
    // example, the "0" case expects the -1 left before it.
    int32_t before = KorConfigGetInt(c.key, 12345);
    log_.Clear();
    KorConfigSet(c.key, c.value);
    int32_t expected = c.expected == INT32_MIN ? before : c.expected;
    EXPECT_EQ(KorConfigGetInt(c.key, 12345), expected) << c.key << "=" << c.value;
    if (c.expected == INT32_MIN) {
      // A refusal logs the rejected text, including an empty one.
      EXPECT_EQ(log_.CountContaining("value(" + std::string(c.value) + ") is invalid"), 1u);
    }
  }
  // A null key or a null value is ignored, so the -1 set by an earlier case remains.
  KorConfigSet(nullptr, "1");
  KorConfigSet(KOR_KEY_CONNECTION_TIMEOUT, nullptr);
  EXPECT_EQ(KorConfigGetInt(KOR_KEY_CONNECTION_TIMEOUT, 0), -1);
}

TEST_F(KorConfigTest, NoPathReadsKorConfInTheWorkingFolder) {
  // The original folder is saved so the test can return to it before checking any result.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  dir_.Write("kor.conf", kBase + "SessionTimeout=77\n");
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // A null path and an empty path both read kor.conf from the working folder.
  int32_t result = KorConfigLoad(nullptr);
  KorConfigFree();
  int32_t empty = KorConfigLoad("");
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, KOR_OK);
  EXPECT_EQ(empty, KOR_OK);
  // 77 comes from the second load, since the first was freed before it.
  EXPECT_EQ(KorConfigSessionTimeout(), 77);
}

}  // namespace
