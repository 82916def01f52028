// The fake host as a host toward its client: its session lines read from a script, and
// a session on loopback with guiprobe as the client, fed a guihost run's captured batches.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "remote/format/zcomm_capture.h"
#include "tests/support/fake_host/fake_host_script.h"
#include "tests/support/probe_site.h"
#include "tests/support/program_run.h"
#include "tests/support/support.h"

namespace {

using fakehost::ParseScript;
using fakehost::Script;
using fakehost::SessionStep;
using testsupport::ProbeProfile;
using testsupport::ProbeSite;
using testsupport::SiteProcess;

using Bytes = std::vector<uint8_t>;

// A capture of three batches: initial, update, initial, each blob its own bytes.
std::string WriteCapture(const testsupport::TempDir& dir) {
  const std::string path = dir.File("three.capture");
  ZCaptureWriter writer;
  EXPECT_EQ(writer.Open(path.c_str()), 0);
  const Bytes h1{1, 1}, d1{1, 2, 3}, h2{2}, d2{2, 2}, h3{3}, d3{};
  EXPECT_EQ(writer.WriteBatch(1, "capture", 0, h1.data(), h1.size(), d1.data(), d1.size()), 0);
  EXPECT_EQ(writer.WriteBatch(2, "capture", 0, h2.data(), h2.size(), d2.data(), d2.size()), 0);
  EXPECT_EQ(writer.WriteBatch(1, "capture", 0, h3.data(), h3.size(), nullptr, 0), 0);
  writer.Close();
  return path;
}

std::vector<std::pair<Bytes, Bytes>> Batches(std::initializer_list<std::pair<Bytes, Bytes>> l) {
  return l;
}

TEST(FakeHostScript, SessionLinesAndVersionsAreRead) {
  testsupport::TempDir dir;
  const std::string capture = WriteCapture(dir);
  const std::string text =
      "NoticeStartRemoteAccess versions 01010002 -\n"
      "refresh  # before anything\n"
      "send initial " +
      capture +
      "\n"
      "after 250\n"
      "send update-hex 0000000141 -\n"
      "on-complete send update " +
      capture +
      "\n"
      "on-complete status 1\n"
      "end -1\n"
      "on-complete end 2\n"
      "send initial-hex - 00\n";
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(text, "s", &script, &error)) << error;
  EXPECT_EQ(script.productVersion, (Bytes{0x01, 0x01, 0x00, 0x02}));
  EXPECT_TRUE(script.dataVersion.empty());

  ASSERT_EQ(script.session.size(), 6u);
  EXPECT_EQ(script.session[0].kind, SessionStep::kRefresh);
  EXPECT_EQ(script.session[0].line, 2);
  // Only the carrier's batches, in file order.
  EXPECT_EQ(script.session[1].kind, SessionStep::kInitial);
  EXPECT_EQ(script.session[1].batches, Batches({{{1, 1}, {1, 2, 3}}, {{3}, {}}}));
  EXPECT_EQ(script.session[1].source, capture);
  EXPECT_EQ(script.session[2].kind, SessionStep::kAfter);
  EXPECT_EQ(script.session[2].value, 250);
  EXPECT_EQ(script.session[3].kind, SessionStep::kUpdate);
  EXPECT_EQ(script.session[3].batches, Batches({{{0, 0, 0, 1, 0x41}, {}}}));
  EXPECT_EQ(script.session[4].kind, SessionStep::kEnd);
  EXPECT_EQ(script.session[4].value, -1);
  EXPECT_EQ(script.session[5].kind, SessionStep::kInitial);
  EXPECT_EQ(script.session[5].batches, Batches({{{}, {0}}}));

  ASSERT_EQ(script.onComplete.size(), 3u);
  EXPECT_EQ(script.onComplete[0].kind, SessionStep::kUpdate);
  EXPECT_EQ(script.onComplete[0].batches, Batches({{{2}, {2, 2}}}));
  EXPECT_EQ(script.onComplete[1].kind, SessionStep::kStatus);
  EXPECT_EQ(script.onComplete[1].value, 1);
  EXPECT_EQ(script.onComplete[2].kind, SessionStep::kEnd);
  EXPECT_EQ(script.onComplete[2].value, 2);
  EXPECT_EQ(script.onComplete[2].line, 9);

  // Without those lines: the client's own versions, no session lines.
  Script plain;
  ASSERT_TRUE(ParseScript("GetOperationStatus status 1\n", "p", &plain, &error)) << error;
  EXPECT_EQ(plain.productVersion, (Bytes{0x00, 0x01, 0x00, 0x02}));
  EXPECT_EQ(plain.dataVersion, (Bytes{0x01, 0x00, 0x00}));
  EXPECT_TRUE(plain.session.empty());
  EXPECT_TRUE(plain.onComplete.empty());
}

TEST(FakeHostScript, BadSessionLinesAreNamed) {
  testsupport::TempDir dir;
  const std::string capture = WriteCapture(dir);
  // A batch record cut after its kind.
  dir.Write("cut.capture", std::string(ZCAPTURE_MAGIC) + std::string("\x00\x00\x00\x09\x01", 5));
  dir.Write("initial-only.capture", "");
  {
    ZCaptureWriter writer;
    ASSERT_EQ(writer.Open(dir.File("initial-only.capture").c_str()), 0);
    const uint8_t h = 1;
    ASSERT_EQ(writer.WriteBatch(1, "c", 0, &h, 1, &h, 1), 0);
  }
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {"NoticeStartRemoteAccess versions 0001\n", "s:1: versions needs PRODUCT and DATA"},
      {"NoticeStartRemoteAccess versions 0 -\n", "s:1: versions needs"},
      {"# a\nsend\n", "s:2: send needs initial, update"},
      {"send initial\n", "s:1: send initial needs one capture file"},
      {"send both " + capture + "\n", "s:1: send needs initial, update, initial-hex or update-hex"},
      {"send update " + dir.File("none") + "\n", "s:1: " + dir.File("none") + " is no capture"},
      {"send initial " + dir.File("cut.capture") + "\n",
       "s:1: " + dir.File("cut.capture") + ": record 1"},
      {"send update " + dir.File("initial-only.capture") + "\n", "holds no batch of carrier 2"},
      {"send update-hex 00\n", "s:1: send update-hex needs HEADER and DATA"},
      {"send initial-hex 0 -\n", "s:1: send initial-hex needs"},
      {"after soon\n", "s:1: after needs milliseconds"},
      {"end 128\n", "s:1: end needs a reason from -128 to 127"},
      {"end\n", "s:1: end needs"},
      {"status 256\n", "s:1: status needs 0 to 255"},
      {"refresh now\n", "s:1: refresh takes nothing"},
      {"hold 1\n", "s:1: hold takes nothing"},
      {"on-complete\n", "s:1: on-complete needs a session line"},
      {"on-complete GetOperationStatus status 1\n", "s:1: on-complete needs a session line"},
      {"on-complete status -1\n", "s:1: status needs"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(row.text, "s", &script, &error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
  }
}

// One guihost run's capture, made once for the suite.
class FakeHostSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { capture_.Make(1500); }
  static void TearDownTestSuite() { capture_.Free(); }
  void SetUp() override {
    ASSERT_EQ(capture_.run().status, 0) << capture_.run().err;
    ASSERT_TRUE(fakehost::ReadCaptureBatches(Capture(), 1, &initial_, &error_)) << error_;
    ASSERT_TRUE(fakehost::ReadCaptureBatches(Capture(), 2, &update_, &error_)) << error_;
  }
  static std::string Capture() { return capture_.File(); }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  static testsupport::SuiteCapture capture_;
  std::vector<std::pair<Bytes, Bytes>> initial_;
  std::vector<std::pair<Bytes, Bytes>> update_;
  std::string error_;
};
testsupport::SuiteCapture FakeHostSession::capture_;

// guiprobe runs a whole session against the fake host: the captured initial data, then on
// completion the current GUI and change cycles and the operation right; the stream is
// sound, every call reached the probe, a refresh while starting was refused, and the
// host's end notice ends the probe's hold.
TEST_F(FakeHostSession, GuiprobeTakesACapturedSessionFromTheFakeHost) {
  ProbeSite site(ProbeProfile::Example, {"probe", "fakehost"});
  site.SetClass(1, "ZCommServer");
  ASSERT_TRUE(site.ok()) << site.error();
  const std::string script =
      "CheckConnectedStatus connected 1\n"
      "NoticeStartRemoteAccess versions 00010002 010000\n"
      "refresh\n"
      "send initial " +
      Capture() +
      "\n"
      "on-complete send update " +
      Capture() +
      "\n"
      "on-complete status 1\n"
      "on-complete end 1\n";
  SiteProcess* host = site.StartFakeHost(1, script);
  ASSERT_NE(host, nullptr) << site.Report();
  SiteProcess& probe = site.StartProbe(0, {"--server", "fakehost", "--hold"});
  ASSERT_EQ(probe.Wait(), 0) << site.Report();
  const std::string out = probe.Out();
  EXPECT_NE(out.find("start result 0 srvError 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("initial batches " + std::to_string(initial_.size()) + " "), std::string::npos)
      << out;
  EXPECT_NE(out.find("operation 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ended by host reason 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("sound"), std::string::npos) << out;
  EXPECT_NE(out.find("refused 1\n"), std::string::npos) << out;

  ASSERT_TRUE(host->WaitErr("session with probe: every line run", 60)) << site.Report();
  const std::string log = host->Err();
  EXPECT_NE(log.find("NoticeStartRemoteAccess from probe, versions 00010002"), std::string::npos)
      << log;
  EXPECT_NE(log.find("client call AddRefreshRect -> -39 status 0 (line 3)"), std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "client call SetInitialGuiData -> 0 status 0"), initial_.size()) << log;
  EXPECT_EQ(Count(log, "client call SetUpdateGuiObjectData -> 0 status 0"), update_.size()) << log;
  EXPECT_NE(log.find("client call SetOperationStatus -> 0 status 0"), std::string::npos) << log;
  // The probe ends as soon as it has the notice (its output says so above); its stop can
  // cut the reply still being written, so the host may see the call fail.
  EXPECT_NE(log.find("client call NoticeEndRemoteAccess -> "), std::string::npos) << log;
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << site.Report();
}

// Raw batches go as given, a malformed one too; a start answered with an error opens no
// session; the versions answered are the script's.
TEST_F(FakeHostSession, RawBatchesAndRefusedStarts) {
  ProbeSite site(ProbeProfile::Example, {"probe", "raw", "refusing"});
  site.SetClass(1, "ZCommServer");
  site.SetClass(2, "ZCommServer");
  ASSERT_TRUE(site.ok()) << site.error();
  // A header item of 19 bytes and a data item: the probe takes it and its checker breaks.
  const std::string header19 = "00000013" + std::string(38, '0');
  SiteProcess* raw =
      site.StartFakeHost(1, "send initial-hex " + header19 + " 0000000100\nsend update-hex - -\n");
  ASSERT_NE(raw, nullptr) << site.Report();
  SiteProcess* refusing = site.StartFakeHost(
      2, "NoticeStartRemoteAccess srvError -17\nsend initial " + Capture() + "\n");
  ASSERT_NE(refusing, nullptr) << site.Report();

  SiteProcess& first = site.StartProbe(0, {"--server", "raw", "--wait-ms", "3000"});
  EXPECT_EQ(first.Wait(), 2) << site.Report();
  ASSERT_TRUE(raw->WaitErr("session with probe: every line run", 60)) << site.Report();
  const std::string log = raw->Err();
  EXPECT_NE(log.find("client call SetInitialGuiData -> 0 status 0 (line 1, batch 1 of 1)"),
            std::string::npos)
      << log;
  // Updates while the probe is still starting: refused.
  EXPECT_NE(log.find("client call SetUpdateGuiObjectData -> -39 status 0 (line 2"),
            std::string::npos)
      << log;
  EXPECT_NE(first.Err().find("broke"), std::string::npos) << first.Report();

  SiteProcess& second = site.StartProbe(0, {"--server", "refusing"});
  EXPECT_EQ(second.Wait(), 2) << site.Report();
  EXPECT_NE(second.Out().find("start result 0 srvError -17\n"), std::string::npos) << site.Report();
  EXPECT_EQ(refusing->Err().find("session with"), std::string::npos) << site.Report();
  EXPECT_EQ(refusing->Err().find("client call"), std::string::npos) << site.Report();
}

// A client holding the host's call does not hold the fake host's stop: the call is cut
// and the session thread ends unfinished.
TEST_F(FakeHostSession, TheStopCutsACallTheClientHolds) {
  ProbeSite site(ProbeProfile::Example, {"probe", "fakehost"});
  site.SetClass(1, "ZCommServer");
  ASSERT_TRUE(site.ok()) << site.error();
  SiteProcess* host =
      site.StartFakeHost(1, "send initial " + Capture() + "\non-complete status 1\n");
  ASSERT_NE(host, nullptr) << site.Report();
  SiteProcess& probe = site.StartProbe(
      0, {"--server", "fakehost", "--slow-ms", "600000", "--slow-phase", "initial"});
  ASSERT_TRUE(probe.WaitErr("holding the host's SetInitialGuiData call")) << site.Report();
  host->Signal(SIGTERM);
  EXPECT_EQ(host->Wait(), 0) << site.Report();
  EXPECT_NE(host->Err().find("session with probe: stopped"), std::string::npos) << site.Report();
  EXPECT_EQ(host->Err().find("every line run"), std::string::npos) << site.Report();
  probe.Signal(SIGTERM);
  probe.Wait();
}

}  // namespace
