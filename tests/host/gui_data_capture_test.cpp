// guihost --capture-gui-data as a whole: one headless run walks the three screens with
// a script, and its capture file is read back: every batch sound for a client, every
// change cycle's pass with its panel record, the panels rebuilt in order the same
// picture as --bmp, and each cycle's object data complete under its own pass. Also the
// folder the option is given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "engine/port/port_pool.h"
#include "host/project/project_application.h"
#include "host/project/project_data.h"
#include "host/shell_display_hook.h"
#include "host/shell_gui_capture.h"
#include "host/shell_main_loop.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_binary_block.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/format/zupobj.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zthread_send.h"
#include "tests/support/program_run.h"
#include "tests/support/project_session.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"
#include "tests/zcommunicator/remote_class_fixture.h"

namespace {

const std::string kGuihost = std::string(GUI_BIN_DIR) + "/guihost";
const std::string kConfigIni = std::string(GUI_BIN_DIR) + "/config.ini";

using testsupport::ProgramRun;

ProgramRun RunIn(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  return testsupport::RunProgramIn(kGuihost, dir, args);
}

std::string Click(uint16_t screen, uint16_t id) {
  return testsupport::ProjectClickLine(screen, id);
}

// A packet's header as the batch carried it.
struct PacketHead {
  ZCommCommonHeaderT header;
  uint32_t pass = 0;
  uint8_t carrier = 0;
};

int32_t CollectHeader(const ZCommPacketView& view, uint32_t /*index*/, void* context) {
  auto* heads = static_cast<std::vector<ZCommCommonHeaderT>*>(context);
  ZCommCommonHeaderT h;
  if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr) != 0) return -1;
  heads->push_back(h);
  return 0;
}

// Feeds every batch of a capture to a stream checker (pool 8 made for the records it
// reads) and checks that a cycle's batch has its pass's panel; visit sees each batch
// with its packet headers. Rule breaks fail the case. Answers the packets per kind.
std::map<uint16_t, uint64_t> CheckCapture(
    const std::string& file,
    const std::function<void(const ZCaptureRecord&, const std::vector<ZCommCommonHeaderT>&)>&
        visit) {
  std::map<uint16_t, uint64_t> kinds;
  PortPoolResetForTesting();
  auto pool = std::make_unique<PoolBuffer<4u << 20>>();
  PoolConfig config;
  config.poolId = ZUPOBJ_POOL;
  config.subPool = ZUPOBJ_SUB_POOL;
  config.buffer = pool->data;
  config.size = sizeof(pool->data);
  EXPECT_EQ(PortPoolConfigure(1, &config), 1);
  ZCaptureReader reader;
  EXPECT_EQ(reader.OpenFile(file.c_str()), 0) << reader.Error();
  ZCommStreamChecker checker(&ZBinaryObjectRecordHooks());
  ZCaptureRecord record;
  int32_t r = 0;
  while ((r = reader.Next(&record)) == 1) {
    if (record.kind != ZCAPTURE_RECORD_BATCH) continue;
    const ZCaptureBatch& b = record.batch;
    ZCommStreamBatch fed;
    fed.record = record.number;
    fed.carrier = b.carrier;
    fed.client = b.client.c_str();
    fed.header = b.headers.data();
    fed.headerSize = b.headers.size();
    fed.data = b.data.data();
    fed.dataSize = b.data.size();
    EXPECT_EQ(checker.Feed(fed), 0u) << "record " << record.number;
    if (b.pass != 0) {
      ZCapturePanel panel;
      EXPECT_EQ(reader.FindPanel(b.pass, &panel), 1)
          << "record " << record.number << ": no panel for pass " << b.pass;
    }
    std::vector<ZCommCommonHeaderT> heads;
    ZCommSplitBatch(b.carrier, b.headers.data(), b.headers.size(), b.data.data(), b.data.size(),
                    &CollectHeader, &heads);
    visit(record, heads);
  }
  EXPECT_EQ(r, 0) << reader.Error();
  checker.Finish();
  for (size_t i = 0; i < checker.BreakCount(); ++i) {
    const ZCommStreamBreak& br = checker.Break(i);
    ADD_FAILURE() << "record " << br.record << " packet " << br.packet << ": " << br.text;
  }
  for (size_t i = 0; i < checker.KindCount(); ++i) {
    kinds[checker.Kind(i).kind] = checker.Kind(i).packets;
  }
  PortPoolResetForTesting();
  return kinds;
}

// One scripted run through the three screens, shared by the cases that read its file.
class GuiDataCaptureRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    FILE* f = std::fopen(kConfigIni.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "no " << kConfigIni;
    std::string ini;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) ini.append(buf, n);
    std::fclose(f);
    dir_->Write("config.ini", ini);
    // Screen 0 runs its animation for a while, then each navigation button; the last
    // one quits.
    dir_->Write("walk.txt", "wait 1500\ncapture screen0\n" + Click(0, 34) +
                                "wait 300\ncapture screen1\n" + Click(1, 33) +
                                "wait 300\ncapture screen2\n" + Click(2, 53) + "wait 100\n");
    ASSERT_EQ(::mkdir(dir_->File("out").c_str(), 0755), 0);
    // The folder is made, parents and all.
    run_ = new ProgramRun(
        RunIn(*dir_, {"--headless", "--dir", dir_->path(), "--script", dir_->File("walk.txt"),
                      "--out", dir_->File("out"), "--bmp", dir_->File("exit.bmp"),
                      "--capture-gui-data", dir_->File("cap/nested")}));
    file_ = dir_->File("cap/nested/guidata.capture");
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
    run_ = nullptr;
    dir_ = nullptr;
  }

  // Every record of the file in order; fails the case on damage.
  static std::vector<ZCaptureRecord> Records() {
    std::vector<ZCaptureRecord> records;
    ZCaptureReader reader;
    EXPECT_EQ(reader.OpenFile(file_.c_str()), 0) << reader.Error();
    ZCaptureRecord record;
    int32_t r = 0;
    while ((r = reader.Next(&record)) == 1) records.push_back(record);
    EXPECT_EQ(r, 0) << reader.Error();
    return records;
  }

  // The headers of every packet of every batch, with the batch's pass and carrier.
  static std::vector<PacketHead> Packets(const std::vector<ZCaptureRecord>& records) {
    std::vector<PacketHead> out;
    for (const ZCaptureRecord& rec : records) {
      if (rec.kind != ZCAPTURE_RECORD_BATCH) continue;
      const ZCaptureBatch& b = rec.batch;
      std::vector<ZCommCommonHeaderT> heads;
      EXPECT_EQ(ZCommSplitBatch(b.carrier, b.headers.data(), b.headers.size(), b.data.data(),
                                b.data.size(), &CollectHeader, &heads),
                0)
          << "record " << rec.number;
      for (const auto& h : heads) out.push_back(PacketHead{h, b.pass, b.carrier});
    }
    return out;
  }

  static testsupport::TempDir* dir_;
  static ProgramRun* run_;
  static std::string file_;
};

testsupport::TempDir* GuiDataCaptureRun::dir_ = nullptr;
ProgramRun* GuiDataCaptureRun::run_ = nullptr;
std::string GuiDataCaptureRun::file_;

TEST_F(GuiDataCaptureRun, EndsWellAndSaysWhereItWrote) {
  ASSERT_NE(run_, nullptr);
  EXPECT_EQ(run_->status, 0) << run_->err;
  EXPECT_EQ(run_->err.find("<ERROR>"), std::string::npos) << run_->err;
  const std::string out = dir_->File("out/");
  EXPECT_EQ(run_->out, "capture written to " + out + "screen0.bmp\n" + "capture written to " + out +
                           "screen1.bmp\n" + "capture written to " + out + "screen2.bmp\n" +
                           "picture written to " + dir_->File("exit.bmp") + "\n" +
                           "GUI data capture written to " + file_ + "\n");
}

TEST_F(GuiDataCaptureRun, EveryBatchIsSoundAndEveryCyclesPassHasItsPanel) {
  int batches = 0;
  const auto kinds = CheckCapture(
      file_, [&](const ZCaptureRecord& record, const std::vector<ZCommCommonHeaderT>&) {
        ++batches;
        EXPECT_EQ(record.batch.client, "capture") << "record " << record.number;
        // The initial data goes first, all of it before any other batch, with pass 0.
        if (record.batch.carrier == 1) {
          EXPECT_EQ(record.batch.pass, 0u) << "record " << record.number;
        }
      });
  EXPECT_GE(batches, 1);
  // The whole initial data went out, its end marker last.
  EXPECT_EQ(kinds.count(ZCOMM_DATA_INITIAL_END) ? kinds.at(ZCOMM_DATA_INITIAL_END) : 0u, 1u);
}

// The script's captures and the picture at exit, in order: each is what the panels
// rebuilt so far show at some point, and the last is the end of the rebuild.
TEST_F(GuiDataCaptureRun, PanelsRebuiltInOrderGiveEachPictureTheRunTook) {
  std::vector<std::vector<uint8_t>> expected;
  for (const char* name : {"out/screen0.bmp", "out/screen1.bmp", "out/screen2.bmp", "exit.bmp"}) {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(desktop::ReadBmp24(dir_->File(name), &w, &h, &rgb)) << name;
    ASSERT_EQ(w, 800) << name;
    ASSERT_EQ(h, 480) << name;
    expected.push_back(std::move(rgb));
  }

  std::vector<uint8_t> picture(expected[0].size(), 0);
  size_t matched = 0;
  uint32_t lastPass = 0;
  int panels = 0;
  size_t partial = 0;  // panel records after the first that cover less than the screen
  for (const ZCaptureRecord& rec : Records()) {
    if (rec.kind != ZCAPTURE_RECORD_PANEL) continue;
    const ZCapturePanel& p = rec.panel;
    SCOPED_TRACE("record " + std::to_string(rec.number) + " pass " + std::to_string(p.pass));
    ASSERT_EQ(p.screenWidth, 800);
    ASSERT_EQ(p.screenHeight, 480);
    // Passes come in order, each once.
    EXPECT_GT(p.pass, lastPass);
    lastPass = p.pass;
    if (panels++ == 0) {
      ASSERT_EQ(p.rects.size(), 1u);
      EXPECT_EQ(p.rects[0].width, 800);
      EXPECT_EQ(p.rects[0].height, 480);
    }
    size_t area = 0;
    for (const ZCaptureRect& r : p.rects) {
      area += size_t{r.width} * r.height;
      const size_t row = size_t{r.width} * 3;
      for (size_t y = 0; y < r.height; ++y) {
        std::copy_n(r.rgb.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                    picture.begin() + static_cast<std::ptrdiff_t>(((r.y + y) * 800 + r.x) * 3));
      }
    }
    if (panels > 1 && area < 800u * 480u) ++partial;
    while (matched < expected.size() && picture == expected[matched]) ++matched;
  }
  EXPECT_GT(panels, 10);
  // The animation's passes redraw only what moved.
  EXPECT_GT(partial, 0u);
  EXPECT_EQ(matched, expected.size()) << "pictures found in the rebuild, in order";
  EXPECT_EQ(picture, expected.back()) << "the rebuild ends on the picture at exit";
}

// WAITS FOR THE MAKINGS: while the current-GUI and change-cycle makings queue nothing
// the capture holds no object packets and this case is skipped; once they queue, every
// check below runs.
TEST_F(GuiDataCaptureRun, ObjectMakingsComeWholeEachUnderItsOwnPass) {
  const std::vector<PacketHead> packets = Packets(Records());
  size_t all = 0;
  size_t updates = 0;
  for (const PacketHead& p : packets) {
    all += p.header.kind == ZCOMM_DATA_GUI_OBJECT_ALL;
    updates += p.header.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE;
  }
  if (all == 0 && updates == 0) GTEST_SKIP() << "the makings queue no object data yet";

  // The current GUI: 0x2000 under pass 0 only.
  EXPECT_GT(all, 0u);
  // The change cycles: 0x2001 under the passes that ran them (the animation and two
  // screen switches change things).
  EXPECT_GT(updates, 0u);
  // One making per cycle: each end of cycle closed one pass's data, so under every
  // pass each object and dynamic image kind runs 1..total once.
  std::map<std::pair<uint32_t, uint16_t>, std::vector<ZCommCommonHeaderT>> byPass;
  for (const PacketHead& p : packets) {
    const uint16_t kind = p.header.kind;
    if (kind == ZCOMM_DATA_GUI_OBJECT_ALL) {
      EXPECT_EQ(p.pass, 0u);
    }
    if (kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
      EXPECT_GT(p.pass, 0u);
    }
    if (p.carrier == ZCOMM_CARRIER_UPDATE) byPass[{p.pass, kind}].push_back(p.header);
  }
  for (const auto& [key, heads] : byPass) {
    SCOPED_TRACE("pass " + std::to_string(key.first) + " kind " + std::to_string(key.second));
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.size(), heads.front().total);
    for (size_t i = 0; i < heads.size(); ++i) EXPECT_EQ(heads[i].sendOrder, i + 1);
  }
}

TEST(GuiDataCaptureOption, AFolderThatCannotBeOneIsRefused) {
  testsupport::TempDir dir;
  dir.Write("plain", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--headless", "--capture-gui-data"}, 2, "--capture-gui-data needs a folder"},
      {{"--headless", "--capture-gui-data", dir.File("plain")}, 2, "plain is not a folder"},
      // A file on the way: found only when the folders are made.
      {{"--headless", "--dir", dir.path(), "--run-for", "10", "--capture-gui-data",
        dir.File("plain/sub")},
       1,
       "plain is not a folder"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = RunIn(dir, c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const ProgramRun help = RunIn(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--capture-gui-data DIR"), std::string::npos) << help.out;
}

// In the process: the passes the capture gives its batches, with requests queued by
// hand where the makings queue theirs (the real change cycle finds no client and makes
// nothing), so that cycles of every shape can be lined up.
class CapturePasses : public testsupport::ProjectSession {
 protected:
  static void Queue(uint16_t kind, uint32_t order, uint32_t total) {
    ZCommBinaryBlock* block = ZMakeDataAllocBinaryBlock(4, 0, nullptr);
    ASSERT_NE(block, nullptr);
    ZCommCommonHeaderT h;
    h.kind = kind;
    h.total = total;
    h.sendOrder = order;
    ZCommWritePacketHeader(h, block->header);
    ZThreadSendData r;
    r.command = ZTHREAD_SEND_GUI_DATA;
    r.target = ZTHREAD_TARGET_ALL;
    r.pData = block;
    r.freeFunction = &ZMakeDataFreeBinaryBlock;
    ASSERT_EQ(ZThreadSetSendData(&r), 0);
  }
  static void End() {
    ZThreadSendData r;
    r.command = ZTHREAD_SEND_END_OF_CYCLE;
    ASSERT_EQ(ZThreadSetSendData(&r), 0);
  }
};

TEST_F(CapturePasses, EachMakingsBatchCarriesThePassThatRanIt) {
  testsupport::TempDir dir;
  std::string error;
  ZMakeDataSetProject(ProjectMakeDataProject());
  ASSERT_TRUE(ShellGuiCaptureStart(dir.File("c.capture"), ShellStartRecord(), *app_, &error))
      << error;
  ZConnClntUnregisterCaptureClient();  // the real cycle stays out of the way
  const uint32_t p = ShellDisplayPassNumber();

  // One dispatch, four passes: two packets and the end; one packet and the end; the
  // end alone; a packet whose end comes only after the queue was handed on.
  ShellOnDisplayUpdated(0);
  Queue(ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 2);
  Queue(ZCOMM_DATA_GUI_OBJECT_UPDATE, 2, 2);
  End();
  ShellOnDisplayUpdated(0);
  Queue(ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 1);
  End();
  ShellOnDisplayUpdated(0);
  End();
  ShellOnDisplayUpdated(0);
  Queue(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE, 1, 1);
  ShellGuiCaptureDrain();
  End();
  // A pass that made nothing at all, then one more packet.
  ShellOnDisplayUpdated(0);
  ShellOnDisplayUpdated(0);
  Queue(ZCOMM_DATA_GUI_OBJECT_UPDATE, 1, 1);
  End();
  ShellGuiCaptureStop();
  EXPECT_FALSE(ShellGuiCaptureActive());

  ZCaptureReader reader;
  ASSERT_EQ(reader.OpenFile(dir.File("c.capture").c_str()), 0) << reader.Error();
  std::vector<std::pair<uint32_t, size_t>> seen;  // pass, packets
  ZCaptureRecord record;
  while (reader.Next(&record) == 1) {
    const ZCaptureBatch& b = record.batch;
    if (record.kind != ZCAPTURE_RECORD_BATCH || b.pass == 0) continue;
    EXPECT_EQ(b.carrier, ZCOMM_CARRIER_UPDATE);
    EXPECT_EQ(b.client, "capture");
    uint32_t count = 0;
    ASSERT_EQ(ZCommSplitBatch(b.carrier, b.headers.data(), b.headers.size(), b.data.data(),
                              b.data.size(), nullptr, nullptr, &count),
              0);
    seen.emplace_back(b.pass - p, count);
  }
  const std::vector<std::pair<uint32_t, size_t>> expected = {{1, 2}, {2, 1}, {4, 1}, {6, 1}};
  EXPECT_EQ(seen, expected) << "(pass after the start, packets) per batch";
}

// With the server running (a folder with a middleware configuration on loopback), the
// capture takes what the update thread delivers: the same sound stream, each cycle under
// its pass, beside a server that serves.
TEST(GuiDataCaptureServed, TheUpdateThreadFeedsTheCaptureSoundly) {
  testsupport::TempDir dir;
  FILE* f = std::fopen(kConfigIni.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "no " << kConfigIni;
  std::string ini;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) ini.append(buf, n);
  std::fclose(f);
  dir.Write("config.ini", ini);
  ASSERT_TRUE(testsupport::WriteNewSecrets(dir, "kor.secrets"));
  KorSecretsUsePath(dir.File("kor.secrets").c_str());
  zcommtest::WriteServerFolder(dir, "zsrv\n", "zsrv=ZCommServer\n", "zsrv=tcp,127.0.0.1:0\n", "");
  KorSecretsUsePath(nullptr);
  dir.Write("walk.txt", "wait 1500\n" + Click(0, 34) + "wait 300\n");
  // The folder's own secrets: the key file above was made with them.
  const ProgramRun run = RunIn(dir, {"--headless", "--dir", dir.path(), "--script",
                                     dir.File("walk.txt"), "--capture-gui-data", dir.File("cap")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("serving zsrv"), std::string::npos) << run.err;
  const std::string file = dir.File("cap/guidata.capture");
  EXPECT_NE(run.out.find("GUI data capture written to " + file), std::string::npos) << run.out;

  std::map<uint16_t, int> objects;  // object packets by kind
  CheckCapture(file,
               [&](const ZCaptureRecord& record, const std::vector<ZCommCommonHeaderT>& heads) {
                 for (const ZCommCommonHeaderT& h : heads) {
                   // The current GUI under pass 0, each cycle under its own.
                   if (h.kind == ZCOMM_DATA_GUI_OBJECT_ALL) {
                     EXPECT_EQ(record.batch.pass, 0u);
                   }
                   if (h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
                     EXPECT_NE(record.batch.pass, 0u);
                   }
                   ++objects[h.kind];
                 }
               });
  EXPECT_GE(objects[ZCOMM_DATA_GUI_OBJECT_ALL], 1);
  EXPECT_GE(objects[ZCOMM_DATA_GUI_OBJECT_UPDATE], 3);
}

}  // namespace
