// The server's start and stop with a real middleware runtime on loopback: the states and
// their codes, a configuration without the server's own object, and the served methods
// reached over the wire while it runs. A stop is final for the process, so the life
// cycle runs as one sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/paths.h"
#include "engine/port/port_project.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_main_loop.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/qni_server.h"
#include "remote/server/zcomm_server.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zmakedata.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

using zcommtest::RemoteView;
using zcommtest::WriteServerFolder;

class ServerLifeCycle : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    programDir_ = desktop::ProgramDir();
    PortSetProjectTables(&ProjectCompiledTables());
    ZMakeDataSetProject(ProjectMakeDataProject());
    start_ = ShellStartRecord();
  }
  void TearDown() override {
    PortSetProjectTables(nullptr);
    desktop::SetProgramDir(programDir_);
    SecretsFixture::TearDown();
  }

  std::string programDir_;
  SystemConfigRecord start_;
};

TEST_F(ServerLifeCycle, StatesAnswerInOrderAndTheMethodsAreServedWhileItRuns) {
  EXPECT_EQ(ZCommFinalizeServer(), ZCOMM_ERR_NOT_INITIALIZED);

  // A configuration whose objects include no server of ours: -2, nothing left running.
  testsupport::TempDir other;
  WriteServerFolder(other, "zcli\n", "zcli=ZCommClient\n", "", "");
  desktop::SetProgramDir(other.path());
  EXPECT_EQ(ZCommInitializeServer(&start_), ZCOMM_ERR_NO_OWN_OBJECT);
  EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
  EXPECT_EQ(ZMakeDataGetInitialData(), nullptr);
  EXPECT_EQ(ZCommServerState(), ZCOMM_SERVER_NOT_INITIALIZED);

  // The real folder: it starts, and a second start is refused.
  WriteServerFolder(dir_, "zsrv\n", "zsrv=ZCommServer\n", "zsrv=tcp,127.0.0.1:0\n", "");
  desktop::SetProgramDir(dir_.path());
  ASSERT_EQ(ZCommInitializeServer(&start_), ZCOMM_OK);
  EXPECT_EQ(ZCommInitializeServer(&start_), ZCOMM_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(std::string(ZCommServerNetworkParam()), "tcp,127.0.0.1:0");
  EXPECT_NE(ZMakeDataGuiResourceMutex(), nullptr);

  // A client's view of the server object, over the wire to where it listens.
  char address[64] = {};
  ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
  ASSERT_EQ(unbindName(KOR_NAMETYPE_NETWORK, "zsrv"), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "zsrv", (std::string("tcp,") + address).c_str()),
            KOR_OK);
  auto* view = new RemoteView<ZCommServer>(ZCommServerClass(), "zsrv");
  std::vector<uint8_t> conf(292, 0xEE);
  KorBinary out = zcommtest::BinaryOf(conf);
  int32_t srvError = 99;
  EXPECT_EQ(view->GetGenConfData(&out, &srvError), 0);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(conf[3], 0x20);  // width 800
  EXPECT_EQ(conf[7], 0xE0);  // height 480
  std::vector<uint8_t> param(31, 0xEE);
  out = zcommtest::BinaryOf(param);
  EXPECT_EQ(view->GetNetworkParam(&out, &srvError), 0);
  EXPECT_EQ(srvError, 0);
  EXPECT_EQ(param[4], 6u);  // "127.0.0.1:0": eleven characters in six units
  uint8_t connected = 9;
  EXPECT_EQ(view->CheckConnectedStatus("nobody", &connected), 0);
  EXPECT_EQ(connected, 0u);
  KorObjectDestroy(view);

  // The stop is final.
  EXPECT_EQ(ZCommFinalizeServer(), ZCOMM_OK);
  EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
  EXPECT_EQ(ZMakeDataGetInitialData(), nullptr);
  EXPECT_EQ(std::string(ZCommServerNetworkParam()), "tcp,");
  EXPECT_EQ(ZCommInitializeServer(&start_), ZCOMM_ERR_FINALIZED);
  EXPECT_EQ(ZCommFinalizeServer(), ZCOMM_ERR_FINALIZED);
}

}  // namespace
