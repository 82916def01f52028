#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/tool/korti_challenge_response.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/still_clock.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;

constexpr char kTool[] = "ovk.korobject.challenge_response";

// What the agents' threads do is polled for every millisecond, for at most:
constexpr std::chrono::seconds kLimit(30);
constexpr std::chrono::milliseconds kStep(1);

// One agent serving the far end of a socket pair on its own thread, as a Concurrent
// connection does.
class Served {
 public:
  // shared: the connection is flagged as one of many on one socket (the UDP relay's).
  explicit Served(uint8_t shared = 0) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection_ = new PairConnection(fds[0]);
    connection_->sharedSocket = shared;
    callerFd_ = fds[1];
    agent_ = KorAgentCreate(connection_);
    thread_ = std::thread([this] { result_ = KorAgentServeConnection(agent_); });
  }
  ~Served() { Stop(); }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  // The caller's end; the Caller made on it closes it.
  int TakeCallerFd() {
    const int fd = callerFd_;
    callerFd_ = -1;
    return fd;
  }

  // Ends the agent's loop by closing its transport and joins it.
  void Stop() {
    if (!thread_.joinable()) return;
    connection_->shutdown();
    thread_.join();
    KorAgentDestroy(agent_);
    delete connection_;
    if (callerFd_ >= 0) ::close(callerFd_);
  }

 private:
  PairConnection* connection_ = nullptr;
  KorAgent* agent_ = nullptr;
  int callerFd_ = -1;
  std::thread thread_;
  int32_t result_ = 0;
};

class AgentTest : public ServingFixture {
 protected:
  void Start(const std::string& settings = "") {
    StartRuntime(settings);
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
  }

  // challenge and response on the caller's session; the response's method result.
  // Each agent lets go of its session after its reply; true once it did (bounded wait).
  static bool Settled(uint32_t session) {
    return testsupport::WaitUntil([session] { return !KorSessionInProgress(session); }, kLimit,
                                  kStep);
  }

  // The challenge call alone: its transport result; the challenge lands in challenge[16].
  static int32_t Challenge(Caller& caller, uint8_t* challenge, uint32_t* length,
                           const char* list = "", int32_t count = 0) {
    KorBinary out;
    out.pBuffer = challenge;
    out.size = 16;
    int32_t result = 0;
    const KorValue in[] = {KorValue::String(list), KorValue::Int32(count), KorValue::UInt32(16)};
    const KorDest dest[] = {KorDest::Binary(&out), KorDest::Int32(&result)};
    const int32_t rc =
        caller.Call(kTool, "challenge", KortiChallengeResponseChallengeMethod.inTypes, in,
                    KortiChallengeResponseChallengeMethod.outTypes, dest, &result);
    *length = out.length;
    return rc;
  }

  int32_t Handshake(Caller& caller, const char* list = "", int32_t count = 0,
                    bool corrupt = false) {
    uint8_t challenge[16] = {};
    uint32_t length = 0;
    int32_t result = 0;
    const int32_t rc = Challenge(caller, challenge, &length, list, count);
    if (rc != 0) return rc;
    EXPECT_EQ(length, 16u);
    uint8_t* answer = nullptr;
    uint32_t answerLength = 0;
    KorErrorInfo error;
    EXPECT_EQ(
        KorChallengeAnswer(challenge, length, &answer, &answerLength, caller.context(), &error),
        KOR_OK);
    if (corrupt) answer[3] ^= 0x40;
    KorBinary response;
    response.pBuffer = answer;
    response.size = answerLength;
    response.length = answerLength;
    const KorValue rin[] = {KorValue::Binary(&response)};
    const KorDest rdest[] = {KorDest::Int32(&result)};
    const int32_t rrc =
        caller.Call(kTool, "response", KortiChallengeResponseResponseMethod.inTypes, rin,
                    KortiChallengeResponseResponseMethod.outTypes, rdest, &result, true);
    KorFree(answer);
    return rrc != 0 ? rrc : result;
  }
};

Bytes WithChecksum(Bytes bytes) {
  bytes.back() = KorPacketChecksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return bytes;
}

// ---- Replies. ----

// A relay request is a connection of its own: the caller's next request can come in while
// the agent that sent the last reply still holds the session. It waits for the session
// instead of failing with -43 and leaving the caller to its time-out.
TEST_F(AgentTest, SharedSocketRequestWaitsForItsSessionToBeReleased) {
  Start();
  Served served(1);
  Caller caller(served.TakeCallerFd());
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);
  // Held as the last agent holds it; that agent may still be releasing it after its reply.
  KorSession* held = nullptr;
  testsupport::WaitUntil(
      [&] {
        held = KorSessionFind(caller.session(), 1);
        return held != nullptr;
      },
      kLimit, kStep);
  ASSERT_NE(held, nullptr);
  testsupport::LogCapture log;
  caller.Send(caller.Build("srv", "count", kNoTypes, {}));
  testsupport::WaitUntil([&] { return log.CountContaining("is inprogress.") > 0; }, kLimit, kStep);
  ASSERT_EQ(log.CountContaining("is inprogress."), 1u);
  KorSessionRelease(held);
  const Reply reply = caller.Read();
  EXPECT_EQ(reply.code, 0);
  EXPECT_EQ(gRuns.load(), 2);
}

TEST_F(AgentTest, PlainPingHasTheDocumentedSizesAndCopiesTheRequestWords) {
  Start();
  Served served;
  Caller caller(served.TakeCallerFd());
  const Bytes request = caller.Build("srv", "ping", kNoTypes, {});
  EXPECT_EQ(request.size(), 42u);
  caller.Send(request);
  const Reply reply = caller.Read();
  ASSERT_EQ(reply.code, 0);
  EXPECT_EQ(reply.raw.size(), 33u);
  EXPECT_EQ(reply.header.clock, 0x1234u);
  EXPECT_EQ(reply.header.sequence, 0u);
  EXPECT_NE(reply.header.sessionId, KOR_SESSION_NONE);
  EXPECT_FALSE(reply.cmac);  // cipher "None" has no tag
  EXPECT_FALSE(reply.keyItems);
  ASSERT_EQ(reply.plain.size(), 4u);
  EXPECT_EQ(KorGetU32(reply.plain.data()), 0u);
}

TEST_F(AgentTest, EveryValueComesBackUnchangedPlainAndEncrypted) {
  for (const char* encryption : {"EnableEncryption=0\n", "EnableEncryption=1\n"}) {
    SCOPED_TRACE(encryption);
    Start(encryption);
    {
      Served served;
      Caller caller(served.TakeCallerFd());
      Bytes data(300);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
      KorBinary in;
      in.pBuffer = data.data();
      in.size = static_cast<uint32_t>(data.size());
      const KorValue values[] = {KorValue::Int32(41), KorValue::String("text with spaces"),
                                 KorValue::Binary(&in)};
      const char* text = nullptr;
      Bytes back(400);
      KorBinary out;
      out.pBuffer = back.data();
      out.size = static_cast<uint32_t>(back.size());
      int32_t n = 0;
      int32_t result = 0;
      caller.Send(caller.Build("srv", "echo", kEchoIn, values));
      const Reply reply = caller.Read();
      ASSERT_EQ(reply.code, 0);
      EXPECT_EQ(reply.cmac, std::string(encryption) == "EnableEncryption=1\n");
      KorDeserializer reader;
      KorDeserializerInit(&reader, reply.plain.data(), static_cast<uint32_t>(reply.plain.size()));
      const KorDest dests[] = {KorDest::String(&text), KorDest::Binary(&out), KorDest::Int32(&n),
                               KorDest::Int32(&result)};
      ASSERT_EQ(KorUnmarshalOut(&reader, kEchoOut, dests, nullptr), KOR_OK);
      EXPECT_STREQ(text, "text with spaces");
      ASSERT_EQ(out.length, data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
      EXPECT_EQ(n, 42);
      EXPECT_EQ(result, 7);
    }
    handle_->shutdownRuntime();
  }
}

TEST_F(AgentTest, RepeatedRequestGetsTheSameBytesWithoutRunningAgain) {
  Start();
  Served served;
  Caller caller(served.TakeCallerFd());
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);  // the session
  const Bytes request = caller.Build("srv", "count", kNoTypes, {});
  caller.Send(request);
  const Reply first = caller.Read();
  caller.Send(request);
  const Reply second = caller.Read();
  ASSERT_EQ(first.code, 0);
  EXPECT_EQ(first.raw, second.raw);
  EXPECT_EQ(gRuns.load(), 2);
  ASSERT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(result, 3);
}

// ---- Playback of recorded requests. ----

// A caller only moves forward within its session: an older request, resent by anyone who
// recorded it, on the same connection or another, is refused and runs nothing.
TEST_F(AgentTest, PlayedBackRequestsAreRefusedAndRunNothing) {
  Start();
  Served served;
  Caller caller(served.TakeCallerFd());
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);
  const Bytes press = caller.Build("srv", "count", kNoTypes, {});
  caller.Send(press);
  ASSERT_EQ(caller.Read().code, 0);
  const Bytes release = caller.Build("srv", "count", kNoTypes, {});
  caller.Send(release);
  ASSERT_EQ(caller.Read().code, 0);
  ASSERT_EQ(gRuns.load(), 3);
  testsupport::LogCapture log;
  caller.Send(press);
  const Reply refused = caller.Read();
  EXPECT_EQ(refused.code, KOR_ERR_SESSION);
  EXPECT_EQ(refused.raw.size(), 29u);
  EXPECT_EQ(log.CountContaining("is not newer than"), 1u);
  {
    Served elsewhere;
    const int fd = elsewhere.TakeCallerFd();
    Caller stranger(fd);
    stranger.Send(press);
    EXPECT_EQ(stranger.Read().code, KOR_ERR_SESSION);
    stranger.Send(release);  // the last one: its stored reply, nothing runs
    EXPECT_EQ(stranger.Read().code, 0);
  }
  EXPECT_EQ(gRuns.load(), 3);
  ASSERT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(KorSessionCount(), 1);
}

// A recording with its header words rewritten, as anyone on the path can do without a key:
// the sequence word set to the next one of the session or far ahead, or the session word
// set to another caller's session. The tag covers both words, so none of them runs, and
// the callers go on at once. With the tag over the body alone (the setting 0, for peers
// that make it so) the rewritten recordings run: what the cover prevents.
void PlayRewrittenRecordings(bool covered) {
  struct Case {
    const char* what;
    bool toOtherSession;
    uint32_t ahead;  // the sequence written: the target session's next + ahead
  } const kCases[] = {
      {"the next sequence", false, 0},
      {"far ahead", false, 0x1000000},
      {"another caller's session", true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Served served;
    Caller caller(served.TakeCallerFd());
    Served otherServed;
    Caller other(otherServed.TakeCallerFd());
    int32_t result = 0;
    ASSERT_EQ(caller.Count(&result), 0);
    ASSERT_EQ(other.Count(&result), 0);
    Bytes recorded = caller.Build("srv", "count", kNoTypes, {});
    caller.Send(recorded);
    ASSERT_EQ(caller.Read().code, 0);
    gRuns = 0;
    Caller& target = c.toOtherSession ? other : caller;
    KorPutU32(recorded.data() + 8, target.session());
    const uint32_t sequence = target.sequence() + c.ahead;
    for (size_t k = 0; k < 4; ++k) recorded[16 + k] = static_cast<uint8_t>(sequence >> (8 * k));
    recorded.back() = KorPacketChecksum(recorded.data(), static_cast<uint32_t>(recorded.size()));
    target.Send(recorded);
    EXPECT_EQ(target.Read().code, covered ? KOR_ERR_CMAC_MISMATCH : 0);
    EXPECT_EQ(gRuns.load(), covered ? 0 : 1);
    // The callers' own next calls, with the sequence each would send next.
    if (!covered) target.sequence() = sequence + 1;
    EXPECT_EQ(caller.Count(&result), 0);
    EXPECT_EQ(other.Count(&result), 0);
  }
}

TEST_F(AgentTest, RecordingsWithRewrittenHeaderWordsFailTheirTag) {
  Start("EnableEncryption=1\n");
  PlayRewrittenRecordings(true);
}

TEST_F(AgentTest, WithTheTagOverTheBodyAloneRewrittenRecordingsRun) {
  Start("EnableEncryption=1\nCmacCoversHeader=0\n");
  PlayRewrittenRecordings(false);
}

// Newer is at most a quarter of the circle ahead, across the wrap from 0x7FFFFFFF to 0.
TEST_F(AgentTest, SequenceOrderFollowsTheWrap) {
  Start();
  struct Case {
    const char* name;
    uint32_t first;
    uint32_t second;
    int32_t expect;
  } const kCases[] = {
      {"next", 5, 6, 0},
      {"a gap", 5, 900, 0},
      {"across the wrap", 0x7FFFFFFFu, 0, 0},
      {"older", 5, 3, KOR_ERR_SESSION},
      {"behind across the wrap", 0, 0x7FFFFFFFu, KOR_ERR_SESSION},
      {"too far ahead", 10, 10 + 0x20000000u, KOR_ERR_SESSION},
      {"top bit set", 10, 0x8000000Bu, KOR_ERR_SESSION},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    gRuns = 0;
    Served served;
    Caller caller(served.TakeCallerFd());
    int32_t result = 0;
    caller.sequence() = c.first;
    ASSERT_EQ(caller.Count(&result), 0);
    caller.sequence() = c.second;
    EXPECT_EQ(caller.Count(&result), c.expect);
    EXPECT_EQ(gRuns.load(), c.expect == 0 ? 2 : 1);
  }
}

// With the handshake on, a session that ended takes nothing more: a recorded request
// naming it is refused.
TEST_F(AgentTest, RequestsOfAnEndedSessionAreRefused) {
  Start("ChallengeResponse=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  ASSERT_EQ(Handshake(caller), KOR_ERR_NO_DYNAMIC_CIPHER);
  const Bytes recorded = caller.Build("srv", "count", kNoTypes, {});
  caller.Send(recorded);
  ASSERT_EQ(caller.Read().code, 0);
  ASSERT_TRUE(Settled(caller.session()));
  ASSERT_EQ(KorSessionRemove(caller.session()), KOR_OK);
  caller.Send(recorded);
  EXPECT_EQ(caller.Read().code, KOR_ERR_SESSION);
  EXPECT_EQ(gRuns.load(), 1);
  EXPECT_EQ(KorSessionCount(), 0);
}

// ---- Refused requests make and keep no session. ----

class ClockedAgentTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    KorClockUseVirtual(1000000);
  }
  void TearDown() override {
    AgentTest::TearDown();
    KorClockUseReal();
  }
};

TEST_F(ClockedAgentTest, RefusedRequestsNeitherMakeNorProlongSessions) {
  Start("EnableEncryption=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  RequestOptions corrupt;
  corrupt.corruptCmac = true;
  for (int i = 0; i < 50; ++i) {
    caller.Send(caller.Build("srv", "count", kNoTypes, {}, corrupt));
    ASSERT_EQ(caller.Read().code, KOR_ERR_CMAC_MISMATCH);
  }
  EXPECT_EQ(KorSessionCount(), 0);
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);
  ASSERT_EQ(KorSessionCount(), 1);
  const KorSession* session = KorSessionFind(caller.session(), 0);
  ASSERT_NE(session, nullptr);
  const uint64_t expiry = session->expiryMs;
  KorClockAdvance(60000);
  caller.Send(caller.Build("srv", "count", kNoTypes, {}, corrupt));
  ASSERT_EQ(caller.Read().code, KOR_ERR_CMAC_MISMATCH);
  EXPECT_EQ(session->expiryMs, expiry);
  ASSERT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(session->expiryMs, expiry + 60000);
  EXPECT_EQ(gRuns.load(), 2);
}

// A full table gives up its oldest session that never finished the handshake; when every
// session is open, a new one is refused and the open ones stay.
TEST_F(AgentTest, SessionTableIsBounded) {
  Start("ChallengeResponse=1\nMaxSessions=3\n");
  std::vector<std::unique_ptr<Served>> connections;
  std::vector<std::unique_ptr<Caller>> callers;
  const auto connect = [&] {
    connections.push_back(std::make_unique<Served>());
    callers.push_back(std::make_unique<Caller>(connections.back()->TakeCallerFd()));
    return callers.back().get();
  };
  uint8_t challenge[16] = {};
  uint32_t length = 0;
  Caller* open = connect();
  ASSERT_EQ(Handshake(*open), KOR_ERR_NO_DYNAMIC_CIPHER);
  for (int i = 0; i < 6; ++i) {
    Caller* halfway = connect();  // challenged, never answered
    ASSERT_EQ(Challenge(*halfway, challenge, &length), 0);
    ASSERT_TRUE(Settled(halfway->session()));
    EXPECT_LE(KorSessionCount(), 3);
  }
  Caller* second = connect();
  ASSERT_EQ(Handshake(*second), KOR_ERR_NO_DYNAMIC_CIPHER);
  ASSERT_TRUE(Settled(second->session()));
  Caller* third = connect();
  ASSERT_EQ(Handshake(*third), KOR_ERR_NO_DYNAMIC_CIPHER);
  EXPECT_EQ(Challenge(*connect(), challenge, &length), kClosed);
  EXPECT_EQ(KorSessionCount(), 3);
  int32_t result = 0;
  for (Caller* kept : {open, second, third}) EXPECT_EQ(kept->Count(&result), 0);
}

// ---- Refusals that keep the connection. ----

TEST_F(AgentTest, RefusedCallsGetErrorRepliesAndTheConnectionStays) {
  Start();
  ASSERT_EQ(handle_->registerInterface("remote.obj", &kPing), KOR_OK);
  const Identity stranger = IdentityOf("alice", "staff");
  struct Case {
    const char* name;
    int32_t expect;
  } const kCases[] = {
      {"unknown method", KOR_ERR_METHOD_NOT_REGISTERED},
      {"no dot", KOR_ERR_INVALID_CALL_NAME},
      {"wrong identity", KOR_ERR_ACCESS_DENIED},
      {"not a local object", KOR_ERR_NOT_FOUND},
      {"body shorter than the in-types", KOR_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Served served;
    Caller caller(served.TakeCallerFd());
    const std::string name = c.name;
    RequestOptions options;
    Bytes request;
    if (name == "unknown method") {
      request = caller.Build("srv", "nothere", kNoTypes, {});
    } else if (name == "no dot") {
      const std::string path = "srvping";
      request = caller.BuildRaw(Bytes(path.begin(), path.end() + 1),
                                static_cast<uint32_t>(path.size() + 1));
    } else if (name == "wrong identity") {
      options.identity = &stranger;
      request = caller.Build("srv", "ping", kNoTypes, {}, options);
    } else if (name == "not a local object") {
      request = caller.Build("remote.obj", "ping", kNoTypes, {});
    } else {
      const std::string path = "srv.echo";
      request = caller.BuildRaw(Bytes(path.begin(), path.end() + 1),
                                static_cast<uint32_t>(path.size() + 1));
    }
    caller.Send(request);
    const Reply refused = caller.Read();
    EXPECT_EQ(refused.code, c.expect);
    EXPECT_EQ(refused.raw.size(), 29u);
    if (name != "wrong identity") {
      caller.set_session(refused.header.sessionId);
      int32_t result = 0;
      EXPECT_EQ(caller.Count(&result), 0);
    }
  }
  EXPECT_EQ(gRuns.load(), 4);  // only the follow-up calls ran
}

// ---- Bad input: a closed connection, nothing run. ----

TEST_F(AgentTest, MalformedPacketsCloseTheConnectionAndRunNothing) {
  Start();
  struct Case {
    const char* name;
    void (*mutate)(Bytes* packet);
  } const kCases[] = {
      {"length below 29", [](Bytes* p) { KorPutU32(p->data(), 28); }},
      {"length above the cap", [](Bytes* p) { KorPutU32(p->data(), KOR_PACKET_MAX + 1); }},
      {"reply type",
       [](Bytes* p) {
         (*p)[4] = KOR_PACKET_REPLY;
         *p = WithChecksum(*p);
       }},
      {"broadcast type",
       [](Bytes* p) {
         (*p)[4] = KOR_PACKET_BROADCAST;
         *p = WithChecksum(*p);
       }},
      {"bad checksum", [](Bytes* p) { p->back() ^= 0x55; }},
      {"items past the packet",
       [](Bytes* p) {
         KorPutU32(p->data() + 20, 400);
         *p = WithChecksum(*p);
       }},
      {"call word past the body",
       [](Bytes* p) {
         KorPutU32(p->data() + 24, 60);
         *p = WithChecksum(*p);
       }},
      {"short packet", [](Bytes* p) { KorPutU32(p->data(), 80); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Served served;
    Caller caller(served.TakeCallerFd());
    Bytes request = caller.Build("srv", "count", kNoTypes, {});
    c.mutate(&request);
    caller.Send(request);
    if (std::string(c.name) == "short packet") ::shutdown(caller.fd(), SHUT_WR);
    EXPECT_EQ(caller.Read().code, kClosed);
  }
  EXPECT_EQ(gRuns.load(), 0);
  EXPECT_EQ(KorSessionCount(), 0);
}

TEST_F(AgentTest, UnknownSessionIsRefusedWhenOnlyNewSessionsMayBeMade) {
  Start("ChallengeResponse=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  caller.set_session(0x12345678);
  int32_t result = 0;
  EXPECT_EQ(caller.Count(&result), KOR_ERR_SESSION);
  EXPECT_EQ(caller.Count(&result), KOR_ERR_SESSION);  // the connection stays
  EXPECT_EQ(gRuns.load(), 0);
}

TEST_F(AgentTest, UnknownSessionIsReplacedWhenAnyRequestMayMakeOne) {
  Start();
  testsupport::LogCapture log;
  Served served;
  Caller caller(served.TakeCallerFd());
  caller.set_session(0x12345678);
  int32_t result = 0;
  EXPECT_EQ(caller.Count(&result), 0);
  EXPECT_NE(caller.session(), 0x12345678u);
  EXPECT_EQ(log.CountContaining("Previous session 0x12345678 not found. Creating new session."),
            1u);
}

// ---- Challenge-response gate. ----

TEST_F(AgentTest, OrdinaryCallBeforeTheHandshakeEndsTheSession) {
  Start("ChallengeResponse=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  caller.Send(caller.Build("srv", "count", kNoTypes, {}));
  const Reply reply = caller.Read();
  EXPECT_EQ(reply.code, KOR_ERR_HANDSHAKE_SKIPPED);
  EXPECT_EQ(KorSessionFind(reply.header.sessionId, 0), nullptr);
  EXPECT_EQ(gRuns.load(), 0);
}

TEST_F(AgentTest, OnlyTheRightResponseOpensTheSession) {
  Start("ChallengeResponse=1\n");
  {
    Served served;
    Caller caller(served.TakeCallerFd());
    EXPECT_EQ(Handshake(caller, "", 0, true), KOR_ERR_HANDSHAKE_SKIPPED);
    EXPECT_EQ(KorSessionFind(caller.session(), 0), nullptr);
    EXPECT_EQ(KorSessionCount(), 0);
  }
  Served served;
  Caller caller(served.TakeCallerFd());
  // Without the dynamic cipher the key renewal answers -52, which callers take as success.
  EXPECT_EQ(Handshake(caller), KOR_ERR_NO_DYNAMIC_CIPHER);
  int32_t result = 0;
  EXPECT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(caller.Count(&result), 0);
  EXPECT_EQ(result, 2);
}

TEST_F(AgentTest, ToolCallsOutOfTurnFail) {
  Start("ChallengeResponse=1\n");
  {
    // A buffer smaller than a challenge.
    Served served;
    Caller caller(served.TakeCallerFd());
    const KorValue in[] = {KorValue::String(""), KorValue::Int32(0), KorValue::UInt32(8)};
    caller.Send(
        caller.Build(kTool, "challenge", KortiChallengeResponseChallengeMethod.inTypes, in));
    EXPECT_EQ(caller.Read().code, KOR_ERR_NO_MEMORY);
  }
  {
    // A second response to the same challenge.
    Served served;
    Caller caller(served.TakeCallerFd());
    ASSERT_EQ(Handshake(caller), KOR_ERR_NO_DYNAMIC_CIPHER);
    uint8_t bytes[16] = {};
    KorBinary again;
    again.pBuffer = bytes;
    again.size = again.length = sizeof bytes;
    const KorValue in[] = {KorValue::Binary(&again)};
    int32_t result = 0;
    const KorDest dest[] = {KorDest::Int32(&result)};
    ASSERT_EQ(caller.Call(kTool, "response", KortiChallengeResponseResponseMethod.inTypes, in,
                          KortiChallengeResponseResponseMethod.outTypes, dest, &result, true),
              0);
    EXPECT_EQ(result, KOR_ERR_INVALID_ARGUMENT);
  }
}

TEST_F(AgentTest, ChallengeToAnAgentWithoutItIsRefused) {
  Start();
  Served served;
  Caller caller(served.TakeCallerFd());
  const KorValue in[] = {KorValue::String(""), KorValue::Int32(0), KorValue::UInt32(16)};
  caller.Send(caller.Build(kTool, "challenge", KortiChallengeResponseChallengeMethod.inTypes, in));
  EXPECT_EQ(caller.Read().code, KOR_ERR_NO_CHALLENGE_RESPONSE);
}

TEST_F(AgentTest, DisableWithoutAlgorithmListRepliesInvalidArgument) {
  Start("DynamicCipher=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  const std::string path = std::string(kTool) + ".disableChallengeResponse";
  caller.Send(
      caller.BuildRaw(Bytes(path.begin(), path.end() + 1), static_cast<uint32_t>(path.size() + 1)));
  const Reply reply = caller.Read(true);
  ASSERT_EQ(reply.code, 0);
  ASSERT_GE(reply.plain.size(), 4u);
  EXPECT_EQ(static_cast<int32_t>(KorGetU32(reply.plain.data() + reply.plain.size() - 4)),
            KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(AgentTest, ChallengeCreationRefusesBadBuffers) {
  Start("ChallengeResponse=1\n");
  KorCipherContext* context = nullptr;
  ASSERT_EQ(KorSessionCipherCreate(nullptr, nullptr, &context), KOR_OK);
  uint8_t bytes[32] = {};
  const struct {
    uint32_t size;
    bool withContext;
    int32_t expect;
  } kCases[] = {
      {0, true, KOR_ERR_HANDSHAKE_SKIPPED},
      {8, true, KOR_ERR_NO_MEMORY},
      {16, false, KOR_ERR_HANDSHAKE_SKIPPED},
      {16, true, KOR_OK},
      {32, true, KOR_OK},  // a larger buffer still gets one 16-byte challenge
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    KorBinary out;
    out.pBuffer = bytes;
    out.size = c.size;
    EXPECT_EQ(KorChallengeCreate(&out, c.withContext ? context : nullptr), c.expect);
    if (c.expect == KOR_OK) {
      EXPECT_EQ(out.length, 16u);
    }
  }
  KorSessionCipherDestroy(context);
}

// ---- Refusals a peer repeats. ----

class RefusalLogTest : public AgentTest {
 protected:
  void TearDown() override {
    AgentTest::TearDown();
    KorClockUseReal();
  }
};

TEST_F(RefusalLogTest, RepeatedRefusalsLogOneLineASecondWithACount) {
  KorClockUseVirtual(2000000);
  Start();
  testsupport::LogCapture log;
  Served served;
  Caller caller(served.TakeCallerFd());
  for (int i = 0; i < 5; ++i) {
    caller.Send(caller.Build("srv", "nothere", kNoTypes, {}));
    ASSERT_EQ(caller.Read().code, KOR_ERR_METHOD_NOT_REGISTERED);
  }
  EXPECT_EQ(log.CountContaining("Interface srv.nothere not registered."), 1u);
  KorClockAdvance(1000);
  caller.Send(caller.Build("srv", "nothere", kNoTypes, {}));
  ASSERT_EQ(caller.Read().code, KOR_ERR_METHOD_NOT_REGISTERED);
  EXPECT_EQ(log.CountContaining("4 more refusals on this connection."), 1u);
  EXPECT_EQ(log.CountContaining("Interface srv.nothere not registered."), 2u);
}

// A connection of one request on a shared socket: the relay hands every request to an
// agent of its own this way.
class OneRequest : public QniConnection {
 public:
  explicit OneRequest(const Bytes& packet) : packet_(packet) { sharedSocket = 1; }
  bool isConnected() const override { return open_; }
  void close() override { open_ = false; }
  int32_t send(const uint8_t*, uint32_t length) override { return static_cast<int32_t>(length); }
  int32_t peek(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length); }
  int32_t receive(uint8_t* buffer, uint32_t length) override {
    const int32_t n = Copy(buffer, length);
    packet_.clear();
    return n;
  }
  int32_t getError(QniError* out) override {
    if (out != nullptr) *out = QniError{};
    return KOR_OK;
  }
  void shutdown() override { open_ = false; }

 private:
  int32_t Copy(uint8_t* buffer, uint32_t length) const {
    const size_t n = std::min<size_t>(length, packet_.size());
    std::copy_n(packet_.begin(), n, buffer);
    return static_cast<int32_t>(n);
  }
  Bytes packet_;
  bool open_ = true;
};

// Packets that any peer can send without a key, each on a connection of its own, as a
// flood over the relay comes: a line a second however many there are.
TEST_F(RefusalLogTest, KeylessRefusalsOverManyConnectionsLogOneLineASecond) {
  KorClockUseVirtual(50000000);
  Start();
  struct Case {
    const char* name;
    void (*mutate)(Bytes* packet);
    const char* line;
  } const kCases[] = {
      {"reply type",
       [](Bytes* p) {
         (*p)[4] = KOR_PACKET_REPLY;
         *p = WithChecksum(*p);
       },
       "Receive invalid packet."},
      {"request without key items",
       [](Bytes* p) {
         (*p)[5] &= static_cast<uint8_t>(~KOR_FLAG_KEY_ITEMS);
         *p = WithChecksum(*p);
       },
       "request without key items"},
      {"bad checksum", [](Bytes* p) { p->back() ^= 0x55; }, "Checksum error."},
  };
  Caller caller(-1);
  const Bytes good = caller.Build("srv", "count", kNoTypes, {});
  constexpr int kPackets = 10000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes packet = good;
    c.mutate(&packet);
    testsupport::LogCapture log;
    const auto serve = [&packet] {
      OneRequest connection(packet);
      KorAgent* agent = KorAgentCreate(&connection);
      EXPECT_LT(KorAgentServeOne(agent), 0);
      KorAgentDestroy(agent);
    };
    for (int i = 0; i < kPackets; ++i) serve();
    EXPECT_EQ(log.CountContaining(c.line), 1u);
    EXPECT_LE(log.Count(), 2u);
    // A second later the next line counts those left out.
    KorClockAdvance(1000);
    serve();
    EXPECT_EQ(log.CountContaining(c.line), 2u);
    EXPECT_EQ(log.CountContaining(std::to_string(kPackets - 1) + " more"), 1u);
  }
  EXPECT_EQ(gRuns.load(), 0);
}

// This process's listening TCP socket on the port; -1 when there is none.
int ListeningSocket(uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening) {
      return fd;
    }
  }
  return -1;
}

// Connections waiting in the listening socket's queue to be accepted.
uint32_t AcceptQueue(int listener) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return UINT32_MAX;
  return info.tcpi_unacked;  // for a listening socket: its accept queue
}

// A caller that sends a request earning an error reply and resets its connection before
// reading it fails the reply's write, as often as it likes: a line a second for those
// writes, not two lines a request. The test's clock stands still.
TEST_F(RefusalLogTest, RepliesToCallersThatResetFirstLogOnceASecond) {
  StartRuntime("");
  ASSERT_EQ(handle_->startServer(0), KOR_OK);
  char address[300] = {};
  ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
  const std::string text = address;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1))));
  ASSERT_EQ(inet_pton(AF_INET, text.substr(0, text.rfind(':')).c_str(), &server.sin_addr), 1);
  const int listener = ListeningSocket(ntohs(server.sin_port));
  ASSERT_GE(listener, 0);
  testsupport::StillClock clock;
  testsupport::LogCapture log;
  Caller builder(-1);
  const Bytes request = builder.Build("srv", "nothere", kNoTypes, {});
  constexpr int kRequests = 1000;
  for (int i = 0; i < kRequests; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0) << i;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    // Not faster than the listener accepts: a full backlog only makes connects wait.
    if (i % 10 == 9) {
      ASSERT_TRUE(testsupport::WaitUntil([listener] { return AcceptQueue(listener) == 0; },
                                         kLimit, kStep));
    }
  }
  ASSERT_TRUE(testsupport::WaitUntil(KorServerIdle, kLimit, kStep));
  std::string lines;
  for (const auto& record : log.Records()) lines += std::string(record.message) + "\n";
  EXPECT_LE(log.CountContaining("sendto - errno="), 1u) << lines;
  EXPECT_LE(log.CountContaining("QNI write failed") + log.CountContaining("Actual size sent"), 1u)
      << lines;
  EXPECT_LE(log.Count(), 8u) << lines;
  EXPECT_EQ(gRuns.load(), 0);
}

// ---- CMAC. ----

TEST_F(AgentTest, CmacDisagreementAndMismatchAreRefused) {
  Start("EnableEncryption=1\n");
  Served served;
  Caller caller(served.TakeCallerFd());
  RequestOptions none;
  none.cmac = 0;
  caller.Send(caller.Build("srv", "count", kNoTypes, {}, none));
  const Reply unset = caller.Read();
  EXPECT_EQ(unset.code, KOR_ERR_CMAC_SETTING);
  caller.set_session(unset.header.sessionId);
  RequestOptions corrupt;
  corrupt.corruptCmac = true;
  caller.Send(caller.Build("srv", "count", kNoTypes, {}, corrupt));
  EXPECT_EQ(caller.Read().code, KOR_ERR_CMAC_MISMATCH);
  EXPECT_EQ(gRuns.load(), 0);
  int32_t result = 0;
  EXPECT_EQ(caller.Count(&result), 0);
}

// ---- Dynamic cipher. ----

class DynamicAgentTest : public AgentTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    AgentTest::TearDown();
    KorClockUseReal();
  }

  // The dynamic cipher with the parameter's division count and keys that expire after 1 s
  // of the virtual clock.
  void StartDynamic() {
    KorClockUseVirtual(1000000);
    Start("DynamicCipher=1\nChallengeResponse=1\nEnableEncryption=1\nDynamicCipherDivisionCount=" +
          std::to_string(GetParam()) + "\nMinCipherKeyTimeout=1\nMaxCipherKeyTimeout=1\n");
  }
};

TEST_P(DynamicAgentTest, CallsPassAcrossTheSwitchAndTheRenewal) {
  const int count = GetParam();
  StartDynamic();
  Served served;
  Caller caller(served.TakeCallerFd());
  ASSERT_EQ(Handshake(caller, "AES-128,Blowfish", count), 0);
  const auto keyNow = [&caller] {
    const KorSessionCipher* current = caller.context()->session->current;
    return Bytes(current->key, current->key + current->keyLength);
  };
  const Bytes first = keyNow();  // the key the handshake installed
  int32_t result = 0;
  int32_t expect = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(caller.Count(&result), 0);
    EXPECT_EQ(result, ++expect);
  }
  // The key expires after 1 s: the sweeper renews it, and the pieces follow the calls.
  // The sweep passes over a session still in use, and the agent lets go of it only after
  // the reply is on its way: wait for that, or the one sweep this advance brings can miss.
  ASSERT_TRUE(Settled(caller.session()));
  KorClockAdvance(2000);
  ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  for (int i = 0; i < 3 * (count + 2); ++i) {
    ASSERT_EQ(caller.Count(&result), 0) << i;
    EXPECT_EQ(result, ++expect);
  }
  EXPECT_NE(keyNow(), first);
}

// A played-back request and a forged one carry key piece indices too: refused, they leave
// the key exchange where it was, and the caller's calls go on across switch and renewal.
TEST_P(DynamicAgentTest, PlaybacksAndForgeriesLeaveTheKeyExchangeAlone) {
  const int count = GetParam();
  StartDynamic();
  Served served;
  Caller caller(served.TakeCallerFd());
  ASSERT_EQ(Handshake(caller, "AES-128,Blowfish", count), 0);
  int32_t result = 0;
  ASSERT_EQ(caller.Count(&result), 0);
  const Bytes recorded = caller.Build("srv", "count", kNoTypes, {});
  caller.Send(recorded);
  ASSERT_EQ(caller.Read().code, 0);
  ASSERT_EQ(caller.Count(&result), 0);
  RequestOptions forged;
  forged.corruptCmac = true;
  int32_t expect = 3;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3 * (count + 2); ++i) {
      // Refused as older, or once the key moved on, as not signed with the key in use.
      caller.Send(recorded);
      ASSERT_LT(caller.Read().code, 0) << round << "/" << i;
      caller.Send(caller.Build("srv", "count", kNoTypes, {}, forged));
      ASSERT_EQ(caller.Read().code, KOR_ERR_CMAC_MISMATCH) << round << "/" << i;
      ASSERT_EQ(caller.Count(&result), 0) << round << "/" << i;
      EXPECT_EQ(result, ++expect);
    }
    // Then the key expires and the sweeper renews it.
    ASSERT_TRUE(Settled(caller.session()));
    KorClockAdvance(2000);
    ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  }
  EXPECT_EQ(gRuns.load(), expect);
}

INSTANTIATE_TEST_SUITE_P(DivisionCounts, DynamicAgentTest, ::testing::Values(1, 3));

// ---- Event calls. ----

TEST_F(AgentTest, NotifyReachesTheRegisteredInstanceAndEndsItsSession) {
  Start();
  EventTarget target(&gSrvClass, "events");
  ASSERT_EQ(handle_->registerLocalObject(&target), KOR_OK);
  ASSERT_EQ(handle_->registerInterface("events", &KorObjectNotifyMethod), KOR_OK);
  {
    std::lock_guard<std::mutex> lock(gEventMutex);
    gLastEvent.clear();
  }
  Served served;
  Caller caller(served.TakeCallerFd());
  KorEvent event;
  std::snprintf(event.name, sizeof event.name, "door");
  event.events = 1;
  const KorValue in[] = {KorValue::Event(&event)};
  caller.Send(caller.Build("events", "notify", KorObjectNotifyMethod.inTypes, in));
  const Reply reply = caller.Read();
  ASSERT_EQ(reply.code, 0);
  {
    std::lock_guard<std::mutex> lock(gEventMutex);
    EXPECT_EQ(gLastEvent, "door");
  }
  EXPECT_EQ(KorSessionFind(reply.header.sessionId, 0), nullptr);
  handle_->unregisterLocalObject(&target);
}

}  // namespace
