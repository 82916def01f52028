// The client's server manager: its start and stop with a real middleware runtime, the
// host and gateway lists from the name files, a host's general configuration and
// address, the two requests, and the network-parameter decoder as a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/paths.h"
#include "engine/port/port_queue.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"
#include "remote/client/servermgr/zcomm_srvmgr.h"
#include "remote/client/zwrap_interface_client.h"
#include "remote/format/zcomm_gui_mutex.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zcomm_server.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

using zcommtest::WriteServerFolder;

// One decoder case: the raw answer bytes, whether decoding must succeed, and the text expected
// when it does; what labels the row in failure output through SCOPED_TRACE.
struct DecodeRow {
  const char* what;
  std::vector<uint8_t> bytes;
  bool ok;
  const char* address;
};

TEST(NetworkParamDecode, DecodesWithinTheAnswerAndRefusesTheRest) {
  // The row sizes show a five-byte header followed by two-byte units, each unit giving two
  // characters: "four units" is 5 + 4 × 2 = 13 bytes giving 8 characters, and "odd length" has 5
  // units giving 9. The 14-unit row needs 5 + 28 = 33 bytes; 34 are supplied, so it is refused
  // because 33 passes 31, not because the buffer ends.
  const DecodeRow rows[] = {
      {"four units",
       {0, 0, 0, 0, 4, 0x30, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x37, 0x2E},
       true,
       "10.0.0.7"},
      {"odd length",
       {0, 0, 0, 0, 5, 0x30, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x31, 0x2E, 0, 0x32},
       true,
       "10.0.0.12"},
      {"null flag", {1, 0, 0, 0, 1, 0x30, 0x31}, false, ""},
      {"no units", {0, 0, 0, 0, 0}, false, ""},
      {"count past the answer", {0, 0, 0, 0, 14, 0x30, 0x31}, false, ""},
      {"huge count", {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x30, 0x31}, false, ""},
      {"control character", {0, 0, 0, 0, 1, 0x0A, 0x31}, false, ""},
      {"high byte", {0, 0, 0, 0, 1, 0x30, 0xC3}, false, ""},
      {"NUL inside", {0, 0, 0, 0, 2, 0, 0x31, 0x30, 0x32}, false, ""},
      {"short header", {0, 0, 0}, false, ""},
      {"nothing", {}, false, ""},
      {"units past the 31 bytes of the answer",
       {0,    0,    0,    0,    14,   0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31,
        0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31,
        0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31},
       false,
       ""},
      {"a flag of 2", {2, 0, 0, 0, 1, 0, 0x41}, false, ""},
      {"a zero first character", {0, 0, 0, 0, 1, 0x31, 0x00}, false, ""},
  };
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Seeded with a non-empty value so that a successful decode must replace it; on refusal the
    // address is not compared, so the test makes no claim about what a refused decode leaves in
    // it.
    std::string address = "before";
    EXPECT_EQ(ZCommDecodeNetworkParam(row.bytes.data(), row.bytes.size(), &address), row.ok);
    if (row.ok) {
      EXPECT_EQ(address, row.address);
    }
  }
  // What the host encodes decodes to the same text, up to the 31 bytes of the answer.
  for (const char* text : {"127.0.0.1:5150", "a", "192.168.100.200:65535",
                           "127.100.200.250:65535/16ab", "12345678901234567890123456"}) {
    SCOPED_TRACE(text);
    uint8_t buffer[31] = {};
    KorBinary out;
    out.pBuffer = buffer;
    out.size = sizeof(buffer);
    // The encoder writes into the caller's 31-byte area through out, and ZCOMM_OK is required
    // first, so an encode refusal stops the row instead of showing up as a decode mismatch.
    ASSERT_EQ(ZCommEncodeNetworkParam(text, &out), ZCOMM_OK);
    std::string address;
    // The whole 31-byte area is passed, not the encoded length, so the decoder must stop at the
    // count it reads; the 26-character sample is 13 units, 5 + 26 = 31 bytes, which fills the area
    // exactly.
    EXPECT_TRUE(ZCommDecodeNetworkParam(buffer, sizeof(buffer), &address));
    EXPECT_EQ(address, text);
  }
}

// The tests below point the program directory at a temporary folder and use the message queue, so
// SetUp saves the directory and opens the queue and TearDown undoes both.
class ServerManager : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    programDir_ = desktop::ProgramDir();
    PortMsgQueueInit();
  }
  void TearDown() override {
    // Finalises only a client still initialised, so a test that stopped at a failed assertion does
    // not leave the runtime running into the next test.
    if (ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_INITIALIZED) ZCommFinalizeClient();
    PortMsgQueueTerm();
    desktop::SetProgramDir(programDir_);
    SecretsFixture::TearDown();
  }

  // The client folder: its own object "zcli", a host "zsrv", a gateway that does not
  // answer and a host behind it, and a name of another class. Nothing listens at their
  // addresses.
  void WriteClientFolder(const std::string& localObjects) {
    // The arguments are, in order, the own-object list, then the class, address and configuration
    // texts; the two 500 timeouts bound each unanswered remote call below.
    WriteServerFolder(dir_, localObjects,
                      "zcli=ZCommClient\nzsrv=ZCommServer\ngw=ZCommGateway\n"
                      "hidden=ZCommServer\nother=Something\n",
                      "zcli=tcp,127.0.0.1:0\nzsrv=tcp,127.0.0.1:2\ngw=tcp,127.0.0.1:1\n"
                      "hidden=tcp,127.0.0.1:1\nother=tcp,127.0.0.1:0\n",
                      "ResponseTimeout=500\nConnectTimeout=500\n");
    // The name files are read from the program directory, so the folder must be written before
    // ZCommInitializeClient.
    desktop::SetProgramDir(dir_.path());
  }

  // Copies each entry's name and address into pairs so that a whole list compares in one
  // EXPECT_EQ; the index is uint16_t like the list's count.
  static std::vector<std::pair<std::string, std::string>> Entries(const ZCommObjectInfoList& l) {
    std::vector<std::pair<std::string, std::string>> out;
    for (uint16_t i = 0; i < l.count; ++i) {
      out.emplace_back(l.entries[i]->name, l.entries[i]->address);
    }
    return out;
  }

  std::string programDir_;
};

TEST_F(ServerManager, StartsOnceListsHostsAndGatewaysAndStops) {
  // No own client object named: -2, nothing left running.
  WriteClientFolder("other\n");
  // "other" has the class Something, not ZCommClient, so naming it as the own object does not give
  // the client an own object.
  EXPECT_EQ(ZCommInitializeClient(), ZCOMM_ERR_NO_OWN_OBJECT);
  // A failed start leaves no runtime behind, and the status stays not initialised.
  EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
  EXPECT_EQ(ZCommSrvMgrGetClientStatus(), ZCOMM_CLIENT_NOT_INITIALIZED);
  ZCommObjectInfoList list;
  // A list request before a successful start answers ZCOMM_ERR_NOT_INITIALIZED, which is a
  // different code from the ZCOMM_ERR_FINALIZED answered after a stop.
  EXPECT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, nullptr, &list), ZCOMM_ERR_NOT_INITIALIZED);

  WriteClientFolder("zcli\n");
  ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK);
  // A second start is refused, and the running client is left as it was, as the name and address
  // checks that follow show.
  EXPECT_EQ(ZCommInitializeClient(), ZCOMM_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(ZCommSrvMgrClientName(), "zcli");
  EXPECT_EQ(ZCommSrvMgrClientNetworkParam(), "127.0.0.1:0");
  EXPECT_NE(ZCommGuiResourceMutex(), nullptr);

  // Kind 1 is refused as an argument while kinds 0 and 2 list hosts and gateways, and a null
  // output list is refused before anything is listed.
  EXPECT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(1, nullptr, &list), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, nullptr, nullptr), ZCOMM_ERR_ARGUMENT);

  // Hosts: the local one with its record's address; the one behind the silent gateway is
  // asked for its own address and left out.
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, nullptr, &list), ZCOMM_OK);
  EXPECT_EQ(list.kind, 0u);
  EXPECT_EQ(Entries(list),
            (std::vector<std::pair<std::string, std::string>>{{"zsrv", "127.0.0.1:2"}}));
  ZCommSrvMgrFreeZCommObjectInfoList(&list);
  // Freeing resets the list to null entries and a zero count, and the same list object is then
  // filled again by the gateway query.
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_EQ(list.count, 0u);

  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(2, nullptr, &list), ZCOMM_OK);
  EXPECT_EQ(list.kind, 2u);
  EXPECT_EQ(Entries(list),
            (std::vector<std::pair<std::string, std::string>>{{"gw", "127.0.0.1:1"}}));
  ZCommSrvMgrFreeZCommObjectInfoList(&list);

  // The gateway does not answer: -16.
  EXPECT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, "gw", &list), ZCOMM_ERR_GATEWAY_NOT_FOUND);

  // A host that does not answer: -3 for its address and its configuration.
  std::string address;
  EXPECT_EQ(ZCommGetServerNetworkParam("zsrv", &address), ZCOMM_ERR_REMOTE_CALL);
  ZCommGenConfData conf;
  EXPECT_EQ(ZCommSrvMgrGetGenConfData("zsrv", &conf), ZCOMM_ERR_REMOTE_CALL);

  EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_OK);
  // Stopping releases the runtime and the GUI resource mutex.
  EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
  EXPECT_EQ(ZCommSrvMgrGuiResourceMutex(), nullptr);
  // After a stop the status stays finalised: a second stop and later requests answer
  // ZCOMM_ERR_FINALIZED rather than not initialised, and the wrapper test below allows for that
  // state.
  EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_ERR_FINALIZED);
  EXPECT_EQ(ZCommSrvMgrGetGenConfData("zsrv", &conf), ZCOMM_ERR_FINALIZED);
}

TEST_F(ServerManager, NamesOfNoHostListNone) {
  // Only the client's own name is written, with an empty configuration text, so no host or gateway
  // record exists.
  WriteServerFolder(dir_, "zcli\n", "zcli=ZCommClient\n", "zcli=tcp,127.0.0.1:0\n", "");
  desktop::SetProgramDir(dir_.path());
  ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK);
  ZCommObjectInfoList list;
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, nullptr, &list), ZCOMM_OK);
  EXPECT_EQ(list.count, 0u);
  // An empty list holds no allocation: its entries stay null and its count is zero.
  EXPECT_EQ(list.entries, nullptr);
  EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_OK);
}

// The requests move the remote-access status only from the states that allow them, and
// post message 4 with the name's address or 0.
TEST(ServerManagerRequests, SwitchAndDisconnectFollowTheStatus) {
  // Runs without the ServerManager fixture and without a started client; only the message queue
  // and the shared remote-access status are used.
  PortMsgQueueInit();
  static const char kName[] = "guihost";
  struct Row {
    uint32_t status;
    bool switchPosted;
    bool disconnectPosted;
  };
  // From the rows: a switch is accepted from none and running, a disconnect from starting,
  // init-received and running, and restart and ending refuse both.
  const Row rows[] = {
      {ZCOMM_REMOTE_ACCESS_NONE, true, false},          {ZCOMM_REMOTE_ACCESS_STARTING, false, true},
      {ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, false, true}, {ZCOMM_REMOTE_ACCESS_RUNNING, true, true},
      {ZCOMM_REMOTE_ACCESS_RESTART, false, false},      {ZCOMM_REMOTE_ACCESS_ENDING, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    for (const bool isSwitch : {true, false}) {
      // Set again before each call because an accepted request moves the status to restart.
      ZCommSrvMgrSetRemoteAccessStatus(row.status);
      const bool posted =
          isSwitch ? ZCommSrvMgrRequestSwitchServer(kName) : ZCommSrvMgrRequestDisconnect();
      EXPECT_EQ(posted, isSwitch ? row.switchPosted : row.disconnectPosted);
      EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(),
                posted ? ZCOMM_REMOTE_ACCESS_RESTART : row.status);
      EngineMessage m;
      // 1 means one message was taken; taking it also empties the queue for the next call.
      EXPECT_EQ(PortMsgGet(&m, 0), posted ? 1 : 0);
      if (posted) {
        EXPECT_EQ(m.code, ZCOMM_MSG_SWITCH_SERVER);
        // A switch posts the caller's name pointer itself, so kName is static to stay valid for
        // the whole test; a disconnect posts 0.
        EXPECT_EQ(m.p1, isSwitch ? reinterpret_cast<uintptr_t>(kName) : 0u);
      }
    }
  }
  // The remote-access status outlives this test, so it is put back to none for the tests that
  // follow.
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_NONE);
  PortMsgQueueTerm();
}

// The wrappers the windows call: the chosen name is a copy; without a started client every
// call finds none.
TEST(ClientWrappers, TheChosenNameIsACopyAndCallsWithoutAClientAreRefused) {
  char menu[16] = "guihost";
  // The name is copied when it is set, so rewriting menu afterwards does not change the stored
  // name.
  ZWrapInterfaceSetServerName(menu);
  std::snprintf(menu, sizeof menu, "other");
  EXPECT_EQ(ZWrapInterfaceServerName(), "guihost");
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  // Null and empty both store an empty name; 255 characters are kept whole, while 256 are not cut
  // down but rejected, which leaves the name empty.
  for (const auto& [name, kept] : std::vector<std::pair<const char*, std::string>>{
           {nullptr, ""}, {"", ""}, {longest.c_str(), longest}, {tooLong.c_str(), ""}}) {
    ZWrapInterfaceSetServerName(name);
    EXPECT_EQ(ZWrapInterfaceServerName(), kept);
  }
  ZWrapInterfaceSetServerName(nullptr);
  // With no name chosen, the start is refused as an argument error before any client check.
  EXPECT_EQ(ZWrapInterfaceStartRemoteAccess(), ZCOMM_ERR_ARGUMENT);
  // Not started yet, or finalised by an earlier test.
  const int32_t noClient = ZCommSrvMgrGetClientStatus() == ZCOMM_CLIENT_FINALIZED
                               ? ZCOMM_ERR_FINALIZED
                               : ZCOMM_ERR_NOT_INITIALIZED;
  ZWrapInterfaceSetServerName("guihost");
  // Once a name is set, the start gets as far as the client check and answers the no-client code.
  EXPECT_EQ(ZWrapInterfaceStartRemoteAccess(), noClient);
  ZWrapInterfaceSetServerName(nullptr);
  // Starts at 9 so that the test sees the wrapper write 0 on the no-client path; a null output is
  // refused as an argument before that.
  uint8_t status = 9;
  EXPECT_EQ(ZWrapInterfaceGetOperationStatus(nullptr), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZWrapInterfaceGetOperationStatus(&status), noClient);
  EXPECT_EQ(status, 0u);
  status = 9;
  EXPECT_EQ(ZWrapInterfaceRequestOperationStatus(1, nullptr), ZCOMM_ERR_ARGUMENT);
  EXPECT_EQ(ZWrapInterfaceRequestOperationStatus(1, &status), noClient);
  EXPECT_EQ(status, 0u);
  // Sending a GUI event also needs a started client.
  EXPECT_EQ(ZWrapInterfaceSendGuiEventMessage(0x0101, 0, 0), noClient);
}

// What each session operation answers in each remote-access status, with no host to call.
TEST_F(ServerManager, SessionOperationsFollowTheRemoteAccessStatus) {
  WriteClientFolder("zcli\n");
  ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK);
  struct Row {
    uint32_t status;
    int32_t start, end, cleanup, check, disconnectMessage, event;
  };
  // The columns hold the answers of start, end, cleanup, check, the disconnect message and the GUI
  // event; 0 is success, and a start that succeeds locally answers -3 because the host does not
  // answer.
  const Row rows[] = {
      {ZCOMM_REMOTE_ACCESS_NONE, 0, -12, -23, -24, -24, -12},
      {ZCOMM_REMOTE_ACCESS_STARTING, -24, -12, -21, -3, 0, -12},
      {ZCOMM_REMOTE_ACCESS_INIT_RECEIVED, -24, 0, -21, -3, 0, -12},
      {ZCOMM_REMOTE_ACCESS_RUNNING, -13, -24, -21, -3, 0, -3},
      {ZCOMM_REMOTE_ACCESS_RESTART, -22, 0, -21, -24, -24, -12},
      {ZCOMM_REMOTE_ACCESS_ENDING, -22, -12, 0, -24, -24, -12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    // The calls below move the status (end leaves ending, cleanup leaves none), so the row's
    // status is set again before each one.
    auto at = [&row] { ZCommSrvMgrSetRemoteAccessStatus(row.status); };
    at();
    // Status 0 goes on to the host: "zsrv" has a record but nothing listens there.
    EXPECT_EQ(ZCommSrvMgrStartClientRemoteAccess("zsrv"), row.start == 0 ? -3 : row.start);
    at();
    EXPECT_EQ(ZCommSrvMgrEndClientRemoteAccess(), row.end);
    // End leaves the status at ending whatever it answered.
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_ENDING);
    at();
    EXPECT_EQ(ZCommSrvMgrCleanupClientRemoteAccess(), row.cleanup);
    EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
    at();
    // Seeded at 7; only the answer is checked, not what is written into connected.
    uint8_t connected = 7;
    EXPECT_EQ(ZCommSrvMgrCheckConnectedRemoteAccess(&connected), row.check);
    at();
    EXPECT_EQ(ZCommSrvMgrRecvDisconnectMessage(1), row.disconnectMessage);
    EngineMessage m;
    // An accepted disconnect message posts exactly one message, and a refused one posts none.
    EXPECT_EQ(PortMsgGet(&m, 0), row.disconnectMessage == 0 ? 1 : 0);
    at();
    EXPECT_EQ(ZCommSrvMgrSendGuiEventMessage(0x101, 0, 0), row.event);
    // Empties whatever the GUI event call posted, so the next row starts with an empty queue.
    while (PortMsgGet(&m, 0) != 0) {
    }
  }
  // A completion without a session calls nothing; a start to a name nobody knows: -15.
  ZCommSrvMgrSetRemoteAccessStatus(ZCOMM_REMOTE_ACCESS_NONE);
  // With status none there is no session, so completion answers OK without a remote call.
  EXPECT_EQ(ZCommSrvMgrCompleteCreateInstance(), ZCOMM_OK);
  // A name with no record is refused before any connection is tried, and the status stays none.
  EXPECT_EQ(ZCommSrvMgrStartClientRemoteAccess("nobody"), ZCOMM_ERR_SERVER_NOT_FOUND);
  EXPECT_EQ(ZCommSrvMgrGetRemoteAccessStatus(), ZCOMM_REMOTE_ACCESS_NONE);
  // After all these failed calls the receive side holds no bytes.
  EXPECT_EQ(ZCommRecvHeldBytes(), 0u);
}

TEST_F(ServerManager, ClearingServerNamesKeepsOnlyTheOwnObjects) {
  WriteClientFolder("zcli\n");
  ASSERT_EQ(ZCommInitializeClient(), ZCOMM_OK);
  // Removes every network name except the client's own, including "other", whose class is not a
  // host class.
  ZWrapInterfaceClearServerNames();
  Korrt* rt = KorRuntimeGetHandle();
  ASSERT_NE(rt, nullptr);
  for (const char* gone : {"zsrv", "gw", "hidden", "other"}) {
    EXPECT_EQ(rt->lookupName(KOR_NAMETYPE_NETWORK, gone), nullptr) << gone;
  }
  // lookupName hands back a block that the caller releases with KorFree.
  void* own = rt->lookupName(KOR_NAMETYPE_NETWORK, "zcli");
  EXPECT_NE(own, nullptr);
  KorFree(own);
  ZCommObjectInfoList list;
  // With the host records gone, the host list is empty even though the client is still running.
  ASSERT_EQ(ZCommSrvMgrCreateZCommObjectInfoList(0, nullptr, &list), ZCOMM_OK);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(ZCommFinalizeClient(), ZCOMM_OK);
}

}  // namespace
