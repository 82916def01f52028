#include "kor/src/quillnet/qni_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "kor/src/quillnet/kor_session.h"
#include "tests/kor/quillnet/serving_peer.h"

namespace {

using namespace servingtest;

class ServerTest : public ServingFixture {
 protected:
  // The runtime with the in-memory transport in place of tcp.
  void Start(const std::string& settings) {
    StartRuntime(settings);
    UsePairTransport();
  }
};

TEST_F(ServerTest, BothModelsServeCallsAndIterativeClosesAfterEachReply) {
  for (const char* model : {"Iterative", "Concurrent"}) {
    SCOPED_TRACE(model);
    Start(std::string("ServerModel=") + model + "\n");
    ASSERT_EQ(handle_->startServer(0), KOR_OK);
    PairServer* server = Server(0);
    ASSERT_NE(server, nullptr);
    Caller caller(server->Connect());
    int32_t result = 0;
    ASSERT_EQ(caller.Count(&result), 0);
    EXPECT_EQ(result, 1);
    if (std::string(model) == "Iterative") {
      EXPECT_EQ(caller.Read().code, kClosed);
      Caller next(server->Connect());
      next.set_session(caller.session());
      next.sequence() = caller.sequence();
      ASSERT_EQ(next.Count(&result), 0);
    } else {
      ASSERT_EQ(caller.Count(&result), 0);
    }
    EXPECT_EQ(result, 2);
    // An idle connection stays open across the stop: stop shuts it and joins its thread.
    Caller idle(server->Connect());
    handle_->shutdownRuntime();
    EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
    EXPECT_EQ(idle.Read().code, kClosed);
    KorQniRegistriesDestroy();
    gRuns = 0;
  }
}

TEST_F(ServerTest, EveryEntryGetsAListener) {
  Start("NetworkType=tcp,tcp\nNetworkParam=first:1,second:2\n"
        "ServerModel=Concurrent,Iterative\n");
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  char address[64];
  ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
  EXPECT_STREQ(address, "first:1");
  ASSERT_TRUE(KorServerAddress(1, address, sizeof address));
  EXPECT_STREQ(address, "second:2");
  EXPECT_FALSE(KorServerAddress(2, address, sizeof address));
  for (size_t i = 0; i < 2; ++i) {
    Caller caller(Server(i)->Connect());
    int32_t result = 0;
    EXPECT_EQ(caller.Count(&result), 0);
  }
  EXPECT_EQ(gRuns.load(), 2);
}

TEST_F(ServerTest, ListenerThatCannotListenFailsTheStart) {
  Start("NetworkType=tcp,tcp\nNetworkParam=good:1,fail\nServerModel=Concurrent,Concurrent\n");
  testsupport::LogCapture log;
  EXPECT_EQ(handle_->startServer(0), KOR_ERR_FAILURE);
}

TEST_F(ServerTest, MissingTransportFailsTheStart) {
  StartRuntime("");
  KorQniRegistriesDestroy();
  EXPECT_EQ(handle_->startServer(0), KOR_ERR_QNI);
}

TEST_F(ServerTest, CommunicationErrorsAreKeptPerListener) {
  Start("");
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  KorConnectionError error;
  ASSERT_EQ(handle_->getCommunicationError(1, nullptr, &error), KOR_OK);
  EXPECT_EQ(error.kind, 0);
  {
    Caller caller(Server(0)->Connect());
    caller.Send(caller.Build("srv", "nothere", kNoTypes, {}));
    EXPECT_EQ(caller.Read().code, KOR_ERR_METHOD_NOT_REGISTERED);
  }
  for (const char* parameter : {static_cast<const char*>(nullptr), "127.0.0.1:0"}) {
    error = KorConnectionError{};
    ASSERT_EQ(handle_->getCommunicationError(1, parameter, &error), KOR_OK);
    EXPECT_EQ(static_cast<int32_t>(error.code), KOR_ERR_METHOD_NOT_REGISTERED);
    EXPECT_EQ(error.kind, QNI_ERROR_AGENT);
  }
  EXPECT_EQ(handle_->getCommunicationError(2, nullptr, &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(handle_->getCommunicationError(1, "10.0.0.1:1", &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(handle_->getCommunicationError(0, nullptr, &error), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ServerTest, WaitingStartReturnsWhenTheRuntimeStops) {
  Start("");
  int32_t result = -1;
  std::thread waiting([this, &result] { result = handle_->startServer(1); });
  // The listener comes up while startServer waits; a call proves it serves.
  Caller caller(Server(0)->Connect());
  int32_t count = 0;
  ASSERT_EQ(caller.Count(&count), 0);
  handle_->shutdownRuntime();
  waiting.join();
  EXPECT_EQ(result, KOR_OK);
}

}  // namespace
