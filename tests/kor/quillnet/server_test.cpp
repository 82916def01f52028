/*
 * Tests the server part of the runtime by starting a runtime through ServingFixture, calling
 * startServer, and driving requests with Caller or RelayCaller. The assertions check the replies,
 * the shared run counter gRuns, and the process thread count. Most tests first swap the tcp
 * transport for the socket-pair one, so each listener is a PairServer reached through Server(i).
 * The udp tests use the real relay listener on loopback instead. Several tests stop the runtime
 * while connections are idle or requests are unread, and expect shutdownRuntime to close them and
 * leave no more threads than before the start.
 */
#include "kor/src/quillnet/qni_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/syscall.h>

#include <chrono>
#include <set>
#include <thread>

#include "kor/src/quillnet/kor_session.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;

// The kernel's id of the thread that runs the skeleton (never reused while the test runs,
// unlike a thread object's address).
int32_t TidSkeleton(KorObject* object, KorRequest* request) {
  // The gettid system call gives the kernel id of the server thread that ran this call, so the
  // reply tells which thread served the request.
  const KorValue reply[] = {KorValue::Int32(static_cast<int32_t>(::syscall(SYS_gettid)))};
  return object->setReply(request, reply);
}
// tid takes no arguments and replies with the int32 result only. Only the relay parked-thread test
// registers it on "srv".
const KorMethod kTid{"tid", TidSkeleton, kNoTypes, kResultOnly, KOR_METHOD_ORDINARY};

class ServerTest : public ServingFixture {
 protected:
  // The runtime with the in-memory transport in place of tcp.
  void Start(const std::string& settings) {
    // The pair transport is registered after the runtime exists, so it takes the place of what the
    // runtime registered for tcp.
    StartRuntime(settings);
    UsePairTransport();
  }
};

TEST_F(ServerTest, BothModelsServeCallsAndIterativeClosesAfterEachReply) {
  // Each model starts its own runtime within one test, so the end of each pass stops it, destroys
  // the registries and resets gRuns by hand.
  for (const char* model : {"Iterative", "Concurrent"}) {
    SCOPED_TRACE(model);
    Start(std::string("ServerModel=") + model + "\n");
    // startServer(0) returns once the listeners are started. Compare startServer(1) in
    // WaitingStartReturnsWhenTheRuntimeStops, which blocks.
    ASSERT_EQ(handle_->startServer(0), KOR_OK);
    // Server(0) blocks until the pair transport has made the first listener.
    PairServer* server = Server(0);
    ASSERT_NE(server, nullptr);
    Caller caller(server->Connect());
    int32_t result = 0;
    // gRuns was reset, so the first count returns 1.
    ASSERT_EQ(caller.Count(&result), 0);
    EXPECT_EQ(result, 1);
    // The Iterative model closes after each reply, so the second call needs a new connection.
    // Copying the session id and sequence keeps it in the same session. Either path yields 2.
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
    // The idle connection holds a serving thread. The stop must shut it, which the caller sees as
    // kClosed on its next read.
    handle_->shutdownRuntime();
    EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
    EXPECT_EQ(idle.Read().code, kClosed);
    KorQniRegistriesDestroy();
    gRuns = 0;
  }
}

TEST_F(ServerTest, EveryEntryGetsAListener) {
  // Entries are matched by position, giving two tcp listeners (served by PairServer) with params
  // first:1 and second:2 and models Concurrent and Iterative.
  Start("NetworkType=tcp,tcp\nNetworkParam=first:1,second:2\n"
        "ServerModel=Concurrent,Iterative\n");
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  char address[64];
  // For a PairServer the reported address is its parameter. Index 2 lies past the two entries and
  // reports false.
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
  // One count per listener gives exactly 2 runs.
  EXPECT_EQ(gRuns.load(), 2);
}

TEST_F(ServerTest, ListenerThatCannotListenFailsTheStart) {
  // PairServer refuses to listen on the parameter "fail". One listener that cannot listen fails
  // the whole start, even though "good:1" listened.
  Start("NetworkType=tcp,tcp\nNetworkParam=good:1,fail\nServerModel=Concurrent,Concurrent\n");
  testsupport::LogCapture log;
  EXPECT_EQ(handle_->startServer(0), KOR_ERR_FAILURE);
}

TEST_F(ServerTest, MissingTransportFailsTheStart) {
  // Without UsePairTransport and with the registries destroyed, no transport serves tcp, so the
  // start fails with KOR_ERR_QNI.
  StartRuntime("");
  KorQniRegistriesDestroy();
  EXPECT_EQ(handle_->startServer(0), KOR_ERR_QNI);
}

TEST_F(ServerTest, CommunicationErrorsAreKeptPerListener) {
  Start("");
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  KorConnectionError error;
  // Listener numbers start at 1 here: 1 is valid for the single listener, while 0 and 2 are
  // rejected below. Before any traffic the error kind is 0.
  ASSERT_EQ(handle_->getCommunicationError(1, nullptr, &error), KOR_OK);
  EXPECT_EQ(error.kind, 0);
  {
    Caller caller(Server(0)->Connect());
    // An unregistered method draws an error reply. The block closes the connection before the
    // stored error is read.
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
  // A parameter that matches no listener is rejected.
  EXPECT_EQ(handle_->getCommunicationError(1, "10.0.0.1:1", &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(handle_->getCommunicationError(0, nullptr, &error), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ServerTest, WaitingStartReturnsWhenTheRuntimeStops) {
  Start("");
  int32_t result = -1;
  // startServer(1) does not return until the runtime stops, so it runs on a thread of its own.
  std::thread waiting([this, &result] { result = handle_->startServer(1); });
  // The listener comes up while startServer waits; a call proves it serves.
  Caller caller(Server(0)->Connect());
  int32_t count = 0;
  ASSERT_EQ(caller.Count(&count), 0);
  // The stop releases the waiting start, which then returns KOR_OK.
  handle_->shutdownRuntime();
  waiting.join();
  EXPECT_EQ(result, KOR_OK);
}

TEST_F(ServerTest, ConnectionsAtOnceAreAllServedAndStopEndsEveryWorker) {
  Start("");
  // The baseline is taken before the start, so after the stop the count must be back at or below
  // it, with listener and workers gone.
  const int before = testsupport::ThreadCount();
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  constexpr int kCallers = 12;
  constexpr int kCalls = 3;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // Each thread opens its own connection. Server(0) is safe from many threads because it only
    // waits and reads under gServersMutex.
    callers.emplace_back([&answered] {
      Caller caller(Server(0)->Connect());
      for (int n = 0; n < kCalls; ++n) {
        int32_t result = 0;
        if (caller.Count(&result) == 0 && result > 0) ++answered;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // 12 callers times 3 calls gives 36 answered calls and 36 runs.
  EXPECT_EQ(answered.load(), kCallers * kCalls);
  EXPECT_EQ(gRuns.load(), kCallers * kCalls);
  // Requests sent and never read, and connections that stay open, while the part stops.
  std::vector<std::unique_ptr<Caller>> open;
  for (int i = 0; i < kCallers; ++i) {
    open.push_back(std::make_unique<Caller>(Server(0)->Connect()));
    // Only even i send, so 6 of the 12 connections hold a request nobody reads and 6 stay idle
    // when the stop comes.
    if (i % 2 == 0) open.back()->Send(open.back()->Build("srv", "count", kNoTypes, {}));
  }
  handle_->shutdownRuntime();
  EXPECT_LE(testsupport::ThreadCount(), before);
}

// ---- The relay (udp) listener on loopback. ----

TEST_F(ServerTest, RelayRequestsOneAfterAnotherAreServedByParkedThreads) {
  // udp uses the runtime's real relay listener rather than the pair transport. The long
  // ParkedThreadTimeout keeps parked threads alive for the whole test.
  StartRuntime("NetworkType=udp\nParkedThreadTimeout=600000\n");
  ASSERT_EQ(handle_->registerInterface("srv", &kTid), KOR_OK);
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  // The port is parsed from listener 0's address, since it is bound to port 0.
  const uint16_t port = RelayPort();
  // The caller's session and cipher read the replies, fed through a socket pair.
  int feed[2];
  // Relay replies arrive as datagrams. Each reply packet is written into feed[0] so that
  // Caller::Read can parse and decrypt it with the caller's own session and cipher. feed[1] is
  // owned by the caller.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, feed), 0);
  Caller caller(feed[1]);
  RelayCaller relay;
  std::set<int32_t> servedBy;
  for (int i = 0; i < 6; ++i) {
    // The same caller builds every request, so its sequence advances and it reuses the session id
    // adopted by the previous Read.
    relay.Request(port, caller.Build("srv", "tid", kNoTypes, {}));
    const Bytes packet = relay.ReplyPacket();
    ASSERT_FALSE(packet.empty());
    ASSERT_EQ(::send(feed[0], packet.data(), packet.size(), 0),
              static_cast<ssize_t>(packet.size()));
    const Reply reply = caller.Read();
    ASSERT_EQ(reply.code, 0);
    KorDeserializer reader;
    KorDeserializerInit(&reader, reply.plain.data(), static_cast<uint32_t>(reply.plain.size()));
    int32_t tid = 0;
    const KorDest out[] = {KorDest::Int32(&tid)};
    ASSERT_EQ(KorUnmarshalOut(&reader, kResultOnly, out, &tid), KOR_OK);
    servedBy.insert(tid);
    // Answered: the thread that served it is parked again.
    ASSERT_TRUE(testsupport::WaitUntil(KorServerIdle, std::chrono::seconds(20)));
  }
  ::close(feed[0]);
  // The one that accepts and the one that took over accepting meanwhile, not one each.
  EXPECT_LE(servedBy.size(), 2u);
}

TEST_F(ServerTest, RelayRequestsAtOnceAreAllAnsweredWithinTheWorkerBound) {
  // MaxConnections=3 bounds the relay workers that may run at once.
  StartRuntime("NetworkType=udp\nMaxConnections=3\n");
  const int before = testsupport::ThreadCount();
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  // This count includes the listener threads, so workers are measured on top of it.
  const int listening = testsupport::ThreadCount();
  const uint16_t port = RelayPort();
  // Each request opens a session of its own; more of them than workers may run.
  constexpr int kRequests = 16;
  std::vector<std::unique_ptr<RelayCaller>> callers;
  // The builder's fd is -1 and it only builds. Its session stays KOR_SESSION_NONE because it never
  // reads a reply, so each request opens a new session.
  Caller builder(-1);
  for (int i = 0; i < kRequests; ++i) {
    callers.push_back(std::make_unique<RelayCaller>());
    callers.back()->Request(port, builder.Build("srv", "count", kNoTypes, {}));
  }
  // All 16 requests get code 0 even though at most 3 workers run, so the excess must wait rather
  // than be dropped.
  for (const auto& caller : callers) EXPECT_EQ(caller->ReplyCode(), 0);
  EXPECT_EQ(gRuns.load(), kRequests);
  // No more workers than the bound.
  EXPECT_LE(testsupport::ThreadCount(), listening + 3);
  // Requests still queued or being served while the part stops.
  for (const auto& caller : callers) {
    // The second round is sent and never read, so the stop meets requests that are queued or in
    // service.
    caller->Request(port, builder.Build("srv", "count", kNoTypes, {}));
  }
  handle_->shutdownRuntime();
  // After the stop, the listener threads and every worker are expected to be gone.
  EXPECT_LE(testsupport::ThreadCount(), before);
}

}  // namespace
