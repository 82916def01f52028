// The client's server manager in this process against real host processes on loopback:
// guihost and fake hosts that answer from scripts. The client's folder names them all.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/client_server_menu.h"
#include "desktop/paths.h"
#include "engine/port/port_queue.h"
#include "kor/src/security/kor_secrets.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "tests/support/probe_site.h"
#include "tests/support/program_run.h"

namespace {

using testsupport::ProbeProfile;
using testsupport::ProbeSite;
using testsupport::SiteProcess;

// Name 0 of every site is the client itself.
constexpr size_t kClient = 0;

class ClientAgainstHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = desktop::ProgramDir();
    PortMsgQueueInit();
  }
  void TearDown() override {
    if (ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_INITIALIZED) {
      EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_OK);
    }
    PortMsgQueueTerm();
    desktop::SetProgramDir(programDir_);
    KorSecretsUsePath(nullptr);
  }

  static std::unique_ptr<ProbeSite> Site(std::vector<std::string> hosts) {
    return testsupport::MakeClientSite(std::move(hosts));
  }

  // The client started in this process from its folder, with the site's secrets.
  void StartClient(ProbeSite& site) {
    site.WriteFolders();
    ASSERT_TRUE(site.ok()) << site.Report();
    KorSecretsUsePath((site.ProbeDir(kClient) + "/kor.secrets").c_str());
    desktop::SetProgramDir(site.ProbeDir(kClient));
    ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK) << site.Report();
  }

  static std::vector<std::string> Names(const ZCommGenConfData& conf) {
    std::vector<std::string> out;
    for (uint8_t i = 0; i < conf.nameCount; ++i) out.emplace_back(conf.names[i]);
    return out;
  }

  static std::vector<std::pair<std::string, std::string>> Entries(const ZCommObjectInfoList& l) {
    std::vector<std::pair<std::string, std::string>> out;
    for (uint16_t i = 0; i < l.count; ++i) {
      out.emplace_back(l.entries[i]->name, l.entries[i]->address);
    }
    return out;
  }

  std::string programDir_;
};

// guihost answers its own configuration and address; a fake host what its script says.
TEST_F(ClientAgainstHosts, GuihostAndAFakeHostAnswerTheirConfigurationAndAddress) {
  auto site = Site({"fakehost"});
  ASSERT_TRUE(site->StartHost()) << site->Report();
  ASSERT_NE(site->StartFakeHost(1, "GetGenConfData record 1024 600 1 0 RGB888 RGB565\n"), nullptr)
      << site->Report();
  StartClient(*site);

  ZCommGenConfData conf;
  ASSERT_EQ(ZCommSrvMgrGetGenConfData("guihost", &conf), ZCOMM_OK) << site->Report();
  EXPECT_EQ(conf.width, 800u);
  EXPECT_EQ(conf.height, 480u);
  ASSERT_GE(conf.nameCount, 1u);
  EXPECT_STREQ(conf.names[0], "RGB565");

  ASSERT_EQ(ZCommSrvMgrGetGenConfData("fakehost", &conf), ZCOMM_OK) << site->Report();
  EXPECT_EQ(conf.width, 1024u);
  EXPECT_EQ(conf.height, 600u);
  EXPECT_EQ(Names(conf), (std::vector<std::string>{"RGB888", "RGB565"}));
  EXPECT_EQ(conf.firstFlag, 1u);
  EXPECT_EQ(conf.secondFlag, 0u);

  std::string address;
  ASSERT_EQ(ZCommGetServerNetworkParam("guihost", &address), ZCOMM_OK) << site->Report();
  EXPECT_EQ(address, site->HostAddress());
  ASSERT_EQ(ZCommGetServerNetworkParam("fakehost", &address), ZCOMM_OK) << site->Report();
  EXPECT_EQ(address, site->Address(1));
}

// What a host answers, and what the client makes of it: each row a fake host of its own,
// all asked by one client.
TEST_F(ClientAgainstHosts, AnswersThatDoNotDecodeOrFailAreRefused) {
  struct Row {
    const char* name;
    const char* script;
    int32_t genConf;       // ZCommSrvMgrGetGenConfData
    int32_t networkParam;  // ZCommGetServerNetworkParam
    const char* address;   // when networkParam is 0
  };
  std::string seventeen = "GetGenConfData record 800 480 0 0";
  for (int i = 0; i < 17; ++i) seventeen += " RGB565";
  const std::string seventeenLine = seventeen + "\n";
  // Sixteen names of 16 bytes make 331 bytes: cut at the 292 the client offers.
  std::string full = "GetGenConfData record 800 480 0 0";
  for (int i = 0; i < 16; ++i) full += " RGB565RGB565RGB5";
  const std::string fullLine = full + "\n";
  const Row rows[] = {
      // Never answers: the middleware's time-out, -3 for both.
      {"silent", "GetGenConfData silent\nGetNetworkParam silent\n", ZCOMM_ERR_REMOTE_CALL,
       ZCOMM_ERR_REMOTE_CALL, ""},
      // 17 names, or a name past 16 bytes: the reader refuses the record.
      {"names17", seventeenLine.c_str(), ZCOMM_ERR_ARGUMENT, ZCOMM_OK, nullptr},
      {"longname", "GetGenConfData record 800 480 0 0 RGB565RGB565RGB565\n", ZCOMM_ERR_ARGUMENT,
       ZCOMM_OK, nullptr},
      {"cut", fullLine.c_str(), ZCOMM_ERR_ARGUMENT, ZCOMM_OK, nullptr},
      // An address with a line feed, a count past the answer, the null flag: -3.
      {"control", "GetNetworkParam bytes 00 00000001 0A31\n", ZCOMM_OK, ZCOMM_ERR_REMOTE_CALL,
       nullptr},
      {"count", "GetNetworkParam bytes 00 0000000E 3031\n", ZCOMM_OK, ZCOMM_ERR_REMOTE_CALL,
       nullptr},
      {"nullflag", "GetNetworkParam bytes 01 00000000\n", ZCOMM_OK, ZCOMM_ERR_REMOTE_CALL, nullptr},
      // An address of the script's, late but within the time-out.
      {"elsewhere", "GetNetworkParam address 127.0.0.9:6000\nGetNetworkParam delay 100\n", ZCOMM_OK,
       ZCOMM_OK, "127.0.0.9:6000"},
      // The host's own error comes back as it is; a failed method is a failed call.
      {"srverror", "GetGenConfData srvError -7\nGetNetworkParam srvError 3\n", -7, 3, nullptr},
      {"result", "GetGenConfData result -5\nGetNetworkParam result -5\n", ZCOMM_ERR_REMOTE_CALL,
       ZCOMM_ERR_REMOTE_CALL, nullptr},
  };
  std::vector<std::string> names;
  for (const Row& row : rows) names.emplace_back(row.name);
  auto site = Site(names);
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_NE(site->StartFakeHost(i + 1, rows[i].script), nullptr) << site->Report();
  }
  StartClient(*site);
  for (size_t i = 0; i < names.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    ZCommGenConfData conf;
    EXPECT_EQ(ZCommSrvMgrGetGenConfData(row.name, &conf), row.genConf);
    if (row.genConf == ZCOMM_OK) {
      EXPECT_EQ(conf.width, 640u);  // the fake host's default record
      EXPECT_EQ(Names(conf), std::vector<std::string>{"RGB565"});
    }
    std::string address = "before";
    EXPECT_EQ(ZCommGetServerNetworkParam(row.name, &address), row.networkParam);
    if (row.networkParam == ZCOMM_OK) {
      EXPECT_EQ(address, row.address != nullptr ? row.address : site->Address(i + 1));
    }
  }
  if (HasFailure()) ADD_FAILURE() << site->Report();
}

// A host that stops answering the address call is said once while that repeats, and
// again when it fails once more after it answered in between, as for the other calls to
// a host.
TEST_F(ClientAgainstHosts, AnAddressCallThatFailsAgainAfterAnAnswerIsSaidAgain) {
  auto site = Site({"comeback"});
  // The record stays (with broadcast a failed call forgets it, which is another state).
  site->SetConf(kClient, "EnableBroadcast", "0");
  StartClient(*site);
  testsupport::LogCapture log;
  const std::string line = "_ZCommGetServerNetworkParam: comeback: korError=";
  std::string address;
  const auto answers = [&] {
    SiteProcess* host = site->StartFakeHost(1, "");
    ASSERT_NE(host, nullptr) << site->Report();
    EXPECT_EQ(ZCommGetServerNetworkParam("comeback", &address), ZCOMM_OK) << site->Report();
    host->Signal(SIGTERM);
    EXPECT_EQ(host->Wait(), 0) << host->Report();
  };
  answers();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ZCommGetServerNetworkParam("comeback", &address), ZCOMM_ERR_REMOTE_CALL);
  }
  EXPECT_EQ(log.CountContaining(line), 1u);
  answers();
  EXPECT_EQ(ZCommGetServerNetworkParam("comeback", &address), ZCOMM_ERR_REMOTE_CALL);
  EXPECT_EQ(log.CountContaining(line), 2u);
}

// A record of 5000 x 480 is read as it is: the width is judged where config.ini is
// written, not by the reader.
TEST_F(ClientAgainstHosts, AWideRecordIsReadAsItIs) {
  auto site = Site({"wide"});
  ASSERT_NE(site->StartFakeHost(1, "GetGenConfData record 5000 480 0 0 RGB565\n"), nullptr)
      << site->Report();
  StartClient(*site);
  ZCommGenConfData conf;
  ASSERT_EQ(ZCommSrvMgrGetGenConfData("wide", &conf), ZCOMM_OK) << site->Report();
  EXPECT_EQ(conf.width, 5000u);
  EXPECT_EQ(conf.height, 480u);
}

// The host list: hosts at their records' addresses; hosts at a gateway's address are
// asked for their own, and one that does not answer is left out.
TEST_F(ClientAgainstHosts, HostsBehindAGatewayAnswerTheirOwnAddressOrAreLeftOut) {
  auto site = Site({"direct", "behind", "mute"});
  // The two gateways' records lead to the fake hosts behind them.
  site->AddName("gw1", "ZCommGateway", site->Address(2));
  site->AddName("gw2", "ZCommGateway", site->Address(3));
  ASSERT_TRUE(site->StartHost()) << site->Report();
  ASSERT_NE(site->StartFakeHost(1, ""), nullptr) << site->Report();
  ASSERT_NE(site->StartFakeHost(2, "GetNetworkParam address 127.0.0.9:6000\n"), nullptr)
      << site->Report();
  SiteProcess* mute = site->StartFakeHost(3, "GetNetworkParam silent\n");
  ASSERT_NE(mute, nullptr) << site->Report();
  StartClient(*site);

  ZCommObjectInfoList list;
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, nullptr, &list),
            ZCOMM_OK);
  auto entries = Entries(list);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, std::string>>{{"behind", "127.0.0.9:6000"},
                                                              {"direct", site->Address(1)},
                                                              {"guihost", site->HostAddress()}}))
      << site->Report();
  ZCommSrvMgrFreeZCommObjectInfoList(&list);
  // The mute host was asked and held the call: left out for that, not for lack of asking.
  EXPECT_TRUE(mute->WaitErr("GetNetworkParam held without answer", 30)) << site->Report();

  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_GATEWAY, nullptr, &list),
            ZCOMM_OK);
  entries = Entries(list);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{{"gw1", site->Address(2)},
                                                                       {"gw2", site->Address(3)}}));
  ZCommSrvMgrFreeZCommObjectInfoList(&list);

  // Stopped, a host holding a silent call ends at once; the others after their stop.
  mute->Signal(SIGTERM);
  EXPECT_EQ(mute->Wait(), 0);
  EXPECT_NE(mute->Err().find("stopped with 1 silent call(s) held"), std::string::npos);
  SiteProcess& direct = site->probe(0);
  direct.Signal(SIGTERM);
  EXPECT_EQ(direct.Wait(), 0) << direct.Report();
  EXPECT_NE(direct.Err().find("fake_host: stopped"), std::string::npos) << direct.Report();
}

// The fake host's own conventions: help, unknown options and bad script lines, exit 2
// naming the line.
TEST(FakeHost, RefusesUnknownOptionsAndBadScriptLines) {
  testsupport::TempDir dir;
  dir.Write("kor.conf", "NetworkType=tcp\n");
  const std::string program = ProbeSite::FakeHostProgram();
  testsupport::ProgramRun run = testsupport::RunProgramIn(program, dir, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("usage: fake_host"), std::string::npos);
  EXPECT_NE(run.out.find("send initial-hex HEADER DATA"), std::string::npos) << run.out;
  run = testsupport::RunProgramIn(program, dir, {"--bogus", dir.path()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown option --bogus"), std::string::npos);
  const struct {
    const char* script;
    const char* message;
  } rows[] = {
      {"GetGenConfData record 800\n", ":1: record needs"},
      {"# fine\n\nNoSuchMethod result 0\n", ":3: unknown method NoSuchMethod"},
      {"GetNetworkParam bytes 0G\n", ":1: bytes needs pairs of hex digits"},
      {"GetGenConfData address 1.2.3.4\n", ":1: unknown directive address"},
      {"CheckConnectedStatus delay -1\n", ":1: delay needs milliseconds"},
      {"NoticeStartRemoteAccess versions 00010002\n", ":1: versions needs PRODUCT and DATA"},
      {"status 1\nsend initial\n", ":2: send initial needs one capture file"},
      {"on-complete end 300\n", ":1: end needs a reason from -128 to 127"},
      {"after 5\nrefresh 1\n", ":2: refresh takes nothing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    dir.Write("bad.script", row.script);
    run = testsupport::RunProgramIn(program, dir, {"--script", dir.File("bad.script"), dir.path()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(dir.File("bad.script") + row.message), std::string::npos) << run.err;
  }
}

// With "EnableBroadcast" 1 (on the site's own broadcast port, loopback only), a gateway
// that does not answer costs its records; a host whose address does not decode too.
TEST_F(ClientAgainstHosts, WithBroadcastTheRecordsOfSilentPeersAreDropped) {
  auto site = Site({"direct", "garbled"});
  site->AddName("gw", "ZCommGateway", "127.0.0.1:1");
  site->SetConf(kClient, "EnableBroadcast", "1");
  site->SetConf(kClient, "MaxLookupRetries", "0");
  // Long enough for a loaded machine's fake hosts to answer: only the silent gateway
  // waits it out.
  site->SetConf(kClient, "LookupResponseTimeout", "5000");
  ASSERT_NE(site->StartFakeHost(1, ""), nullptr) << site->Report();
  ASSERT_NE(site->StartFakeHost(2, "GetNetworkParam bytes 00 00000001 0A31\n"), nullptr)
      << site->Report();
  StartClient(*site);

  ZCommObjectInfoList list;
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_GATEWAY, nullptr, &list),
            ZCOMM_OK);
  EXPECT_EQ(Entries(list),
            (std::vector<std::pair<std::string, std::string>>{{"gw", "127.0.0.1:1"}}));
  ZCommSrvMgrFreeZCommObjectInfoList(&list);

  EXPECT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, "gw", &list),
            ZCOMM_ERR_GATEWAY_NOT_FOUND);
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_GATEWAY, nullptr, &list),
            ZCOMM_OK);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.entries, nullptr);
  ZCommSrvMgrFreeZCommObjectInfoList(&list);

  std::string address;
  EXPECT_EQ(ZCommGetServerNetworkParam("garbled", &address), ZCOMM_ERR_REMOTE_CALL);
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, nullptr, &list),
            ZCOMM_OK);
  auto entries = Entries(list);
  std::sort(entries.begin(), entries.end());
  // The garbled host is forgotten; guihost's example record was never asked.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"direct", site->Address(1)}, {"guihost", site->HostAddress()}}))
      << site->Report();
  ZCommSrvMgrFreeZCommObjectInfoList(&list);
}

}  // namespace

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A host behind korgateway: the client's record for it leads to the gateway, which relays
// the call; listed through the gateway, the host answers its own address.
TEST_F(ClientAgainstHosts, AHostBehindKorgatewayIsListedWithItsOwnAddress) {
  auto site = Site({"fakehost", "gw"});
  site->SetClass(2, "ZCommGateway");
  for (size_t i : {kClient, size_t{2}}) {
    site->SetConf(i, "EnableBroadcast", "1");
    site->SetConf(i, "MaxLookupRetries", "0");
    site->SetConf(i, "LookupResponseTimeout", "5000");
  }
  site->SetConf(kClient, "GatewaySend", "1");
  site->SetConf(kClient, "GatewayObjectSource", "gateway.txt");
  site->SetConf(2, "GatewayRecv", "1");
  site->SetConf(2, "TransferSettingSource", "transfer.ini");
  site->WriteFolders();
  const std::string clientDir = site->ProbeDir(kClient);
  {
    std::ifstream in(clientDir + "network.ini");
    std::ostringstream text;
    text << in.rdbuf();
    const std::string own = "fakehost=tcp," + site->Address(1);
    ASSERT_NE(text.str().find(own), std::string::npos) << text.str();
    std::ofstream(clientDir + "network.ini", std::ios::trunc)
        << Replace(text.str(), own, "fakehost=tcp," + site->Address(2));
  }
  std::ofstream(clientDir + "gateway.txt") << "fakehost\n";
  std::ofstream(site->ProbeDir(2) + "transfer.ini") << "tcp=tcp\n";

  SiteProcess* host = site->StartFakeHost(1, "GetNetworkParam address 127.0.0.9:6000\n");
  ASSERT_NE(host, nullptr) << site->Report();
  const std::string gwDir = site->ProbeDir(2);
  SiteProcess gateway("korgateway", gwDir + "korgateway.out", gwDir + "korgateway.err");
  ASSERT_TRUE(gateway.Start(
      {std::string(GUI_TOOLS_DIR) + "/korgateway", "--secrets", gwDir + "kor.secrets", gwDir}));
  ASSERT_TRUE(gateway.WaitOut("ready\n", 60)) << gateway.Report();
  StartClient(*site);

  ZCommObjectInfoList list;
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, "gw", &list), ZCOMM_OK)
      << gateway.Report() << site->Report();
  EXPECT_EQ(Entries(list),
            (std::vector<std::pair<std::string, std::string>>{{"fakehost", "127.0.0.9:6000"}}))
      << gateway.Report() << site->Report();
  ZCommSrvMgrFreeZCommObjectInfoList(&list);
  EXPECT_TRUE(host->WaitErr("call GetNetworkParam", 30));

  // The whole list: the gateway's hosts with their own addresses beside the direct ones.
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(ZCOMM_OBJECT_KIND_SERVER, nullptr, &list),
            ZCOMM_OK);
  auto entries = Entries(list);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"fakehost", "127.0.0.9:6000"}, {"guihost", site->HostAddress()}}));
  ZCommSrvMgrFreeZCommObjectInfoList(&list);

  // The connection menu's listing: the gateway with the host behind it.
  const ClientServerListing listing = ClientListServers();
  ASSERT_EQ(listing.gateways.size(), 1u);
  EXPECT_EQ(listing.gateways[0].first, "gw");
  EXPECT_EQ(listing.gateways[0].second, (std::vector<std::string>{"fakehost"}));
  gateway.Signal(SIGTERM);
  EXPECT_EQ(gateway.Wait(), 0) << gateway.Report();
}

}  // namespace
