// The network-configuration tool as a peer reaches it: requests built with the packet
// codec, served by an agent on a socket pair, each caller in a session of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "kor/src/name/name_reconfig.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/tool/korti_network_config.h"
#include "kor/src/tool/net_config_lines.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/planted_links.h"

namespace {

using namespace servingtest;

// Class name sent with every tool request; LocalCallsHaveNoSession also passes it to KorNew to
// make the tool in-process.
constexpr char kTool[] = "kortinetworkconfig";

// One agent serving the far end of a socket pair on its own thread.
class Served : public ServedPair {
 public:
  // A tool method; the reply's failure (an error reply) or the method's result.
  int32_t Tool(const KorMethod& method, std::span<const KorValue> in) {
    return CallForResult(kTool, method, in);
  }
  // The arguments go as String then Bool, the same shape as the start row in
  // SessionsWithoutAKeyAreRefused.
  int32_t Start(const char* text, uint8_t keep) {
    const KorValue in[] = {KorValue::String(text), KorValue::Bool(keep)};
    return Tool(KortiNetworkConfigStartMethod, in);
  }
  // With 0 the staged lines are written and committed, as APeerReplacesTheNamesWhileOtherCallsWait
  // shows; the rescuer passes 1.
  int32_t Stop(uint8_t rollback) {
    const KorValue in[] = {KorValue::Bool(rollback)};
    return Tool(KortiNetworkConfigStopMethod, in);
  }
  int32_t Network(const char* line) {
    const KorValue in[] = {KorValue::String(line)};
    return Tool(KortiNetworkConfigSetNetworkConfigMethod, in);
  }
  int32_t Object(const char* line) {
    const KorValue in[] = {KorValue::String(line)};
    return Tool(KortiNetworkConfigSetLocalObjectMethod, in);
  }
  // An ordinary method of the served test object: the reply's failure or 0.
  int32_t Count() {
    int32_t result = 0;
    return caller().Count(&result);
  }
};

class NetworkConfigToolTest : public ServingFixture {
 protected:
  // The default prepends both source settings so the name files live in dir_; passing false leaves
  // NetworkConfigSource unset, which WriteNeedsTheNetworkFileConfigured needs. The session manager
  // is started only after the runtime.
  void Start(const std::string& settings, bool sources = true) {
    StartRuntime(
        (sources ? "NetworkConfigSource=network.ini\nLocalObjectsSource=objects.local\n" : "") +
        settings);
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
  }
  // True while a start has opened a reconfiguration that no stop, force stop or refused line has
  // ended.
  static bool Active() {
    KorNameReconfigState state;
    EXPECT_EQ(KorNameReconfigQuery(&state), KOR_OK);
    return state.active != 0;
  }
};

// With encryption off, sessions carry no key, and all five tool methods, ForceStop included, are
// refused; nothing starts and the network file stays empty.
TEST_F(NetworkConfigToolTest, SessionsWithoutAKeyAreRefused) {
  Start("EnableEncryption=0\n");
  Served peer;
  const KorValue text[] = {KorValue::String("x")};
  const KorValue start[] = {KorValue::String("x"), KorValue::Bool(0)};
  const KorValue flag[] = {KorValue::Bool(0)};
  struct Row {
    const KorMethod* method;
    std::span<const KorValue> in;
  };
  // Each method is paired with arguments of its own shape, so one loop covers them all.
  const Row rows[] = {{&KortiNetworkConfigStartMethod, start},
                      {&KortiNetworkConfigStopMethod, flag},
                      {&KortiNetworkConfigForceStopMethod, flag},
                      {&KortiNetworkConfigSetNetworkConfigMethod, text},
                      {&KortiNetworkConfigSetLocalObjectMethod, text}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method->name);
    EXPECT_EQ(peer.Tool(*row.method, row.in), KOR_ERR_ACCESS_DENIED);
  }
  EXPECT_FALSE(Active());
  EXPECT_EQ(dir_.Read("network.ini"), "");
}

// The admin session opens the transaction. The other session is refused while it is open. The
// admin's lines are staged, and a single Stop(0) writes both files and commits once.
TEST_F(NetworkConfigToolTest, APeerReplacesTheNamesWhileOtherCallsWait) {
  Start("EnableEncryption=1\n");
  Served admin;
  EXPECT_EQ(admin.Count(), 0);
  ASSERT_EQ(admin.Start("routes", 1), KOR_OK);
  EXPECT_TRUE(Active());
  Served other;
  // Refused, not staged: the final file holds only the admin's two lines.
  EXPECT_EQ(other.Network("x=tcp,10.0.0.9:1,20200101000000000"), KOR_ERR_BUSY);
  // A comment line is staged and written back unchanged, as the file's first line.
  EXPECT_EQ(admin.Network("# routes"), KOR_OK);
  EXPECT_EQ(admin.Network("far=tcp,10.0.0.1:5000,20240101000000000"), KOR_OK);
  EXPECT_EQ(admin.Object("srv"), KOR_OK);
  // srv is served again, but its ordinary methods wait for the end; the tool's go on.
  EXPECT_EQ(admin.Count(), KOR_ERR_BUSY);
  EXPECT_EQ(other.Count(), KOR_ERR_BUSY);
  EXPECT_EQ(admin.Stop(0), KOR_OK);
  EXPECT_FALSE(Active());
  // Lines appear in the order they were sent, each ended by a line feed.
  EXPECT_EQ(dir_.Read("network.ini"), "# routes\nfar=tcp,10.0.0.1:5000,20240101000000000\n");
  EXPECT_EQ(dir_.Read("objects.local"), "srv\n");
  EXPECT_EQ(admin.Count(), 0);
  // One commit for the whole transaction, not one per line.
  EXPECT_EQ(KorNameCommitCount(), 1u);
}

TEST_F(NetworkConfigToolTest, ALineWithALineFeedIsRefusedAndRolledBack) {
  Start("EnableEncryption=1\n");
  dir_.Write("network.ini", "old=tcp,10.0.0.1:5000,20200101000000000\n");
  Served admin;
  ASSERT_EQ(admin.Start("routes", 1), KOR_OK);
  // A line feed would turn one request into two lines of the file. The request is refused, and the
  // transaction is rolled back at once: the file keeps its old line, "old" still resolves and srv
  // is still local.
  EXPECT_EQ(admin.Network("# note\nsneaky=tcp,10.9.9.9:1,20200101000000000"), KOR_ERR_FORMAT);
  EXPECT_FALSE(Active());
  EXPECT_EQ(admin.Stop(0), KOR_OK);  // nothing left to end
  EXPECT_EQ(dir_.Read("network.ini"), "old=tcp,10.0.0.1:5000,20200101000000000\n");
  // The record returned is the caller's to free with KorFree.
  void* record = KorNameGetRecord(KOR_NAMETYPE_NETWORK, "old");
  EXPECT_NE(record, nullptr);
  KorFree(record);
  EXPECT_TRUE(isLocalObject("srv"));
  EXPECT_EQ(admin.Count(), 0);
}

TEST_F(NetworkConfigToolTest, ForceStopEndsAnotherSessionsTransaction) {
  Start("EnableEncryption=1\n");
  Served admin;
  // Started with keep 0, and a record line is staged but not yet written.
  ASSERT_EQ(admin.Start("routes", 0), KOR_OK);
  ASSERT_EQ(admin.Network("far=tcp,10.0.0.1:5000,20240101000000000"), KOR_OK);
  Served rescuer;
  // Plain Stop from a session that does not own the transaction is refused as busy.
  EXPECT_EQ(rescuer.Stop(1), KOR_ERR_BUSY);
  const KorValue rollback[] = {KorValue::Bool(1)};
  // ForceStop with rollback ends it from another session; the staged line is never written and
  // nothing is committed.
  EXPECT_EQ(rescuer.Tool(KortiNetworkConfigForceStopMethod, rollback), KOR_OK);
  EXPECT_FALSE(Active());
  EXPECT_EQ(dir_.Read("network.ini"), "");
  EXPECT_EQ(KorNameCommitCount(), 0u);
}

// In the process itself nothing is served, so there is no caller session.
TEST_F(NetworkConfigToolTest, LocalCallsHaveNoSession) {
  // In-process, start has no caller session. It fails with KOR_ERR_INVALID_ARGUMENT both as its
  // return and through result, and the same with a null text.
  Start("EnableEncryption=1\n");
  KorObject* object = KorNew(kTool);
  auto* tool = dynamic_cast<KortiNetworkConfig*>(object);
  ASSERT_NE(tool, nullptr);
  EXPECT_EQ(tool->klass()->flags, static_cast<uint32_t>(KOR_CLASS_DYNAMIC));
  // Preset to a value start never returns, so the next check proves start wrote it.
  int32_t result = 1;
  EXPECT_EQ(tool->start("x", 0, &result), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(result, KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(tool->start(nullptr, 0, &result), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(Active());
  KorObjectRelease(object);
}

// Fields are trimmed of spaces, and the name ends at the first '='. Type and parameter are the
// first two comma fields, and the timestamp is the last field, cut to 17 characters. Comments,
// blank and empty lines parse as non-records. Too few fields, an empty field, or a line feed, tab
// or DEL character is refused.
TEST(NetConfigLines, ParseLine) {
  struct Row {
    std::string line;
    int32_t result;
    uint8_t isRecord = 0;
    const char* name = "";
    const char* type = "";
    const char* parameter = "";
    const char* timestamp = "";
  };
  // 247 is the longest parameter still taken with an unknown type; the row with one more 'p' is
  // refused.
  const std::string longParameter(247, 'p');
  // 255 characters is the longest name taken; the 256-character row is refused.
  const std::string longName(255, 'n');
  // Written back: 255 + 1 + 3 ("tcp") + 1 + 233 + 1 + 17 = 511, so one more 'p' gives 512 and is
  // refused.
  const std::string lineParameter(233, 'p');
  const char* const stamp = "20240101000000000";
  const Row rows[] = {
      {"far=tcp,10.0.0.1:5000,20240101000000000", 0, 1, "far", "tcp", "10.0.0.1:5000",
       "20240101000000000"},
      {" a = TCP , h:1 , extra , 7 ", 0, 1, "a", "TCP", "h:1", "7"},
      {"a=b=c,p=q,s", 0, 1, "a", "b=c", "p=q", "s"},
      {"a=tcp,h:1,123456789012345678901", 0, 1, "a", "tcp", "h:1", "12345678901234567"},
      {"a=x," + longParameter + ",1", 0, 1, "a", "x", longParameter.c_str(), "1"},
      {"# far=tcp,h:1,1", 0},
      {"   ", 0},
      {"", 0},
      {"obj=tcp,10.0.0.1:5000", KOR_ERR_FORMAT},
      {"obj=tcp", KOR_ERR_FORMAT},
      {"obj tcp,h:1,1", KOR_ERR_FORMAT},
      {"=tcp,h:1,1", KOR_ERR_FORMAT},
      {"a= ,h:1,1", KOR_ERR_FORMAT},
      {"a=tcp, ,1", KOR_ERR_FORMAT},
      {"a=tcp,h:1, ", KOR_ERR_FORMAT},
      {"a=tcp,h:1,1\n", KOR_ERR_FORMAT},
      {"a\t=tcp,h:1,1", KOR_ERR_FORMAT},
      {"# a\x7f", KOR_ERR_FORMAT},
      {std::string(256, 'n') + "=tcp,h:1,1", KOR_ERR_FORMAT},
      // Fits as given, but not once the unknown type is written as "invalid".
      {"a=x," + longParameter + "p,1", KOR_ERR_FORMAT},
      // Written back with its 17-character stamp: 511 characters, what a name file's line
      // may hold, and one more.
      {longName + "=tcp," + lineParameter + "," + stamp, 0, 1, longName.c_str(), "tcp",
       lineParameter.c_str(), stamp},
      {longName + "=tcp," + lineParameter + "p," + stamp, KOR_ERR_FORMAT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    KorNetConfigParsed parsed;
    ASSERT_EQ(KorNetConfigParseLine(row.line.c_str(), &parsed), row.result);
    if (row.result != 0) continue;
    EXPECT_EQ(parsed.isRecord, row.isRecord);
    EXPECT_EQ(parsed.name, row.name);
    EXPECT_EQ(parsed.type, row.type);
    EXPECT_EQ(parsed.parameter, row.parameter);
    EXPECT_EQ(parsed.timestamp, row.timestamp);
  }
  // A null line or output is refused before any parsing.
  EXPECT_EQ(KorNetConfigParseLine(nullptr, nullptr), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(NetworkConfigToolTest, WriteReplacesTheNetworkFileThroughATemporaryOne) {
  Start("");
  dir_.Write("network.ini", "old=tcp,10.0.0.1:5000,20200101000000000\n");
  // The empty line is staged too and comes back as an empty line of the file.
  for (const char* line : {"# kept", "", "a=udp,10.0.0.2:1,20240101000000000"}) {
    ASSERT_EQ(KorNetConfigAddLine(line, 1), KOR_OK) << line;
  }
  // Passed with 0, this comment line is not staged, so the count stays at 3 and the file lacks it.
  ASSERT_EQ(KorNetConfigAddLine("# dropped", 0), KOR_OK);
  EXPECT_EQ(KorNetConfigLineCount(), 3);
  ASSERT_EQ(KorNetConfigWrite(), KOR_OK);
  EXPECT_EQ(dir_.Read("network.ini"), "# kept\n\na=udp,10.0.0.2:1,20240101000000000\n");
  // The rewrite leaves no file whose name contains "_temp" behind.
  for (const std::string& name : dir_.List()) EXPECT_EQ(name.find("_temp"), std::string::npos);
  KorNetConfigDrainLines();
  EXPECT_EQ(KorNetConfigLineCount(), 0);
  // With nothing staged, a write leaves the file empty rather than unchanged.
  ASSERT_EQ(KorNetConfigWrite(), KOR_OK);
  EXPECT_EQ(dir_.Read("network.ini"), "");
}

// The rewrite goes through a file nobody can plant a link at, and keeps the file's mode.
// Whatever the tool takes is written as a line the network file's reader takes again, to
// the same record: lines around the reader's bound of 511 characters, with a known type
// and an unknown one (written as "invalid").
TEST_F(NetworkConfigToolTest, WhatTheToolTakesReadsBackFromTheNetworkFile) {
  Start("");
  const std::string name(255, 'n');
  const char stamp[] = "20240101000000000";
  struct Row {
    const char* type;
    size_t writtenType;
  } rows[] = {{"tcp", 3}, {"x", 7}};
  for (const Row& row : rows) {
    // The range straddles the bound: with tcp, 278 + n ≤ 511 takes n up to 233; with x, 282 + n ≤
    // 511 takes n up to 229.
    for (size_t n = 228; n <= 235; ++n) {
      SCOPED_TRACE(std::string(row.type) + " with a parameter of " + std::to_string(n));
      const std::string parameter(n, 'p');
      const std::string line = name + "=" + row.type + "," + parameter + "," + stamp;
      const size_t written = name.size() + 1 + row.writtenType + 1 + n + 1 + 17;
      const int32_t added = KorNetConfigAddLine(line.c_str(), 0);
      EXPECT_EQ(added, written <= 511 ? KOR_OK : KOR_ERR_FORMAT);
      if (added != KOR_OK) {
        // Clears whatever was staged, so the next length starts from nothing.
        KorNetConfigClearLines();
        continue;
      }
      ASSERT_EQ(KorNetConfigWrite(), KOR_OK);
      KorNetConfigClearLines();
      // Drops the network records, so the one found next comes only from rereading the file.
      KorNameClearType(KOR_NAMETYPE_NETWORK);
      ASSERT_EQ(KorNameReadNetworkFile(), KOR_OK);
      auto* record =
          static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, name.c_str()));
      ASSERT_NE(record, nullptr) << dir_.Read("network.ini");
      // Compared with what KorNetworkTypeParse makes of the type as sent, so an unknown type must
      // read back as the same value.
      EXPECT_EQ(record->networkType, KorNetworkTypeParse(row.type));
      EXPECT_EQ(record->parameter, parameter);
      EXPECT_STREQ(record->timestamp, stamp);
      KorFree(record);
    }
  }
}

TEST_F(NetworkConfigToolTest, WriteNeverWritesThroughALinkPlantedBesideTheFile) {
  Start("");
  dir_.Write("network.ini", "old=tcp,10.0.0.1:5000,20200101000000000\n");
  // A mode other than the default, so the check below shows the rewrite kept it.
  ASSERT_EQ(chmod(dir_.File("network.ini").c_str(), 0640), 0);
  // Links are planted beside network.ini before the write; ExpectUntouched checks that their
  // targets kept their contents.
  const testsupport::PlantedLinks links(dir_, "network.ini");
  ASSERT_EQ(KorNetConfigAddLine("a=udp,10.0.0.2:1,20240101000000000", 0), KOR_OK);
  ASSERT_EQ(KorNetConfigWrite(), KOR_OK);
  links.ExpectUntouched();
  EXPECT_EQ(dir_.Read("network.ini"), "a=udp,10.0.0.2:1,20240101000000000\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("network.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  KorNetConfigDrainLines();
}

TEST_F(NetworkConfigToolTest, WriteNeedsTheNetworkFileConfigured) {
  // No source settings, so the write has no file to go to.
  Start("", false);
  ASSERT_EQ(KorNetConfigAddLine("a=udp,10.0.0.2:1,20240101000000000", 0), KOR_OK);
  // Refused before any file is created, so the read below finds nothing.
  EXPECT_EQ(KorNetConfigWrite(), KOR_ERR_LIST_NOT_CONFIGURED);
  EXPECT_EQ(dir_.Read("network.ini"), "");
  KorNetConfigClearLines();
}

}  // namespace
