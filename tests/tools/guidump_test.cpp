// guidump as a separate program: a line per packet of a capture, the checker's verdict
// as its exit code, damaged captures named by record, and its usage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/objects/gui_object.h"
#include "engine/parts/list_box_part.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/format/zupobj.h"
#include "tests/support/gui_data_identity.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

const std::string kTool = std::string(GUI_TOOLS_DIR) + "/guidump";

// One packet's common header fields, copied into ZCommCommonHeaderT by Batch, and its payload; a
// and b are what guidump prints as A and B.
struct Packet {
  uint16_t kind;
  uint32_t total;
  uint32_t order;
  uint16_t count;
  uint16_t a;
  uint16_t b;
  std::vector<uint8_t> data;
};

// An object packet of one part (id 5) under the system object; fill sets the record's
// further fields.
std::vector<uint8_t> PartPacket(uint16_t type, void (*fill)(GuiObject& record) = nullptr) {
  testsupport::GuiDataUsePool8();
  ZCommPacketBase base;
  base.screenId = 1;
  ZCommObjectElement element;
  element.pathLength = 2;
  // The path runs from the system object (id 1) down to the part (id 5); for a blank part guidump
  // prints it as 0x0101/1 > 0x8001/5.
  element.path[0] = {TYPE_GUI_SYSTEM, 1};
  element.path[1] = {type, 5};
  element.type = type;
  element.record = ZUpObjNewRecord(type, 0);
  EXPECT_NE(element.record, nullptr);
  // A record that could not be made gives an empty packet; the EXPECT above has already failed the
  // test.
  if (element.record == nullptr) return {};
  element.record->id = 5;
  element.record->x = 3;
  element.record->width = 20;
  element.record->height = 10;
  if (fill != nullptr) fill(*element.record);
  uint32_t size = 0;
  std::vector<uint8_t> out;
  // Measured first, then written into a buffer of exactly that size; both calls must answer 0.
  EXPECT_EQ(ZCommMeasureObjectPacket(base, &element, 1, &size), 0);
  out.resize(size);
  EXPECT_EQ(ZCommWriteObjectPacket(base, &element, 1, out.data(), size), 0);
  ZUpObjFreeRecordMembers(element.record, 0);
  return out;
}

std::vector<uint8_t> BlankPartPacket() { return PartPacket(TYPE_BLANK_PART); }

// A list's items are value-list nodes, which come from pool 5.
void UsePool5() {
  PoolStats stats;
  // When the check already answers true the pool is left as it is, so later tests of the same
  // process reuse it.
  if (PortPoolCheck(5, 0, &stats)) return;
  // Static, so the buffer stays alive for the rest of the process after this function returns.
  static PoolBuffer<1u << 16> buffer;
  PoolConfig config;
  config.poolId = 5;
  config.subPool = 0;
  config.buffer = buffer.data;
  config.size = sizeof(buffer.data);
  ASSERT_EQ(PortPoolConfigure(1, &config), 1);
}

class GuidumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    // The tool is a separate build target; without it every test of the fixture stops here.
    ASSERT_EQ(stat(kTool.c_str(), &st), 0) << "build the guidump target first: " << kTool;
    // The capture stays open for Batch and Panel until Run closes it.
    ASSERT_EQ(writer_.Open(path_.c_str()), 0);
  }

  // Writes a batch of the packets through the batch writer, and feeds it to the checker
  // the test keeps beside the tool.
  void Batch(uint8_t carrier, const char* client, uint32_t pass,
             const std::vector<Packet>& packets) {
    ZCommBatchWriter batch(carrier);
    // A packet without data still hands Add a valid pointer, with size 0.
    static const uint8_t none = 0;
    for (const Packet& p : packets) {
      ZCommCommonHeaderT h;
      h.kind = p.kind;
      h.total = p.total;
      h.sendOrder = p.order;
      h.count = p.count;
      h.a = p.a;
      h.b = p.b;
      uint8_t header[ZCOMM_HEADER_SIZE];
      ZCommWritePacketHeader(h, header);
      ASSERT_EQ(batch.Add(header, ZCOMM_HEADER_SIZE, p.data.empty() ? &none : p.data.data(),
                          static_cast<uint32_t>(p.data.size())),
                1);
    }
    ASSERT_EQ(writer_.WriteBatch(carrier, client, pass, batch.headerBlob(), batch.headerSize(),
                                 batch.dataBlob(), batch.dataSize()),
              0);
    // The checker is fed the same bytes under the record number the file gives the batch, so its
    // verdict and the tool's exit code can be compared.
    ZCommStreamBatch fed;
    fed.record = ++records_;
    fed.carrier = carrier;
    fed.client = client;
    fed.header = batch.headerBlob();
    fed.headerSize = batch.headerSize();
    fed.data = batch.dataBlob();
    fed.dataSize = batch.dataSize();
    checker_.Feed(fed);
  }
  void Panel(uint32_t pass) {
    // Four by three pixels of three bytes each, 36 bytes; a row is 4 * 3 = 12 bytes, the stride in
    // the view.
    const std::vector<uint8_t> rgb(4 * 3 * 3, 0x40);
    const ZCaptureRectView view{0, 0, 4, 3, rgb.data(), 12};
    ASSERT_EQ(writer_.WritePanel(pass, 4, 3, &view, 1), 0);
    // A panel is a record too, so counting it keeps records_ in step with the record numbers
    // guidump prints.
    ++records_;
  }

  // Runs the tool; its exit code, standard output in out_, standard error in err_.
  int Run(const std::string& arguments) {
    // Closing first makes the capture on disk complete before the tool opens it.
    writer_.Close();
    // Standard error goes to a file and standard output through the pipe, so the two stay apart;
    // arguments are spliced in as given, so callers quote paths themselves.
    const std::string command = "'" + kTool + "' " + arguments + " 2>'" + dir_.File("stderr") + "'";
    out_.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) out_ += buffer;
    const int status = pclose(pipe);
    err_ = dir_.Read("stderr");
    // A tool that did not exit normally answers -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool HasLine(const std::string& line) const {
    // The leading newline lets the first line match; a line matches only whole, up to its newline.
    return ("\n" + out_).find("\n" + line + "\n") != std::string::npos;
  }

  TempDir dir_;
  std::string path_ = dir_.File("capture");
  ZCaptureWriter writer_;
  ZCommStreamChecker checker_{&ZBinaryObjectRecordHooks()};
  uint64_t records_ = 0;
  std::string out_;
  std::string err_;
};

TEST_F(GuidumpTest, PrintsEveryPacketAndTheCheckersVerdict) {
  const std::vector<uint8_t> objects = BlankPartPacket();
  // Carrier 1 sends the initial end without data; this batch becomes record 1 and the panel record
  // 2.
  Batch(1, "client-1", 0, {{ZCOMM_DATA_INITIAL_END, 1, 1, 1, 0, 0, {}}});
  Panel(1);
  Batch(2, "client-1", 0, {{ZCOMM_DATA_GUI_OBJECT_ALL, 1, 1, 1, 0, 0, objects}});
  Batch(2, "client-1", 1,
        {{ZCOMM_DATA_GUI_OBJECT_UPDATE, 2, 1, 1, 0, 0, objects},
         {ZCOMM_DATA_GUI_OBJECT_UPDATE, 2, 2, 1, 0, 0, objects}});
  checker_.Finish();
  // The payload size as guidump prints it in each object packet's bytes column.
  const std::string bytes = std::to_string(objects.size());

  const int code = Run("'" + path_ + "'");
  // Exit 0 when the checker finds the stream sound, 1 otherwise, whatever the checker decides.
  EXPECT_EQ(code, checker_.Sound() ? 0 : 1) << out_;
  for (const std::string& line : {
           // Each packet adds 24 header bytes and 4 plus its payload to data: one empty packet
           // gives header 24 data 4, record 4's two packets give header 48 and data 2 * (4 +
           // payload).
           std::string("record 1 batch carrier 1 client \"client-1\" pass 0 header 24 data 4"),
           std::string("record 1 packet 0 carrier 1 kind 0x1010 total 1 order 1 count 1 A 0 "
                       "B 0 bytes 0"),
           std::string("record 2 panel pass 1 screen 4x3 rectangles 1"),
           "record 3 packet 0 carrier 2 kind 0x2000 total 1 order 1 count 1 A 0 B 0 bytes " + bytes,
           "record 4 packet 0 carrier 2 kind 0x2001 total 2 order 1 count 1 A 0 B 0 bytes " + bytes,
           "record 4 packet 1 carrier 2 kind 0x2001 total 2 order 2 count 1 A 0 B 0 bytes " + bytes,
       }) {
    EXPECT_TRUE(HasLine(line)) << line << "\n" << out_;
  }
  // The cycle's batch names its pass's panel, written before it.
  EXPECT_TRUE(
      HasLine("record 4 batch carrier 2 client \"client-1\" pass 1 (panel record 2) "
              "header 48 data " +
              std::to_string(2 * (4 + objects.size()))))
      << out_;
  // The per-kind table, from the same checker.
  char row[80];
  // The row for kind 0x2001 shows 2 in both count columns, from the two update packets of record
  // 4.
  std::snprintf(row, sizeof(row), "0x2001 %-20s %8d %9d", "GUI_OBJECT_UPDATE", 2, 2);
  EXPECT_NE(out_.find(row), std::string::npos) << row << "\n" << out_;
  EXPECT_EQ(out_.find("    object"), std::string::npos);  // objects only when asked

  // The object listing changes only the output, not the verdict.
  EXPECT_EQ(Run("--objects '" + path_ + "'"), code);
  // The base's screen id 1 is screen 0, as guihost's scripts number the screens.
  EXPECT_TRUE(HasLine("    base locale 0 screen 0 pop-ups 0 [0 0 0 0 0 0 0 0 0 0]")) << out_;
  EXPECT_NE(out_.find("\n    object 0x0101/1 > 0x8001/5 type 0x8001 BlankPart flag 0: id 5 at "
                      "3,0 size 20x10 flags "),
            std::string::npos)
      << out_;
}

// A list box's items are read back as the host wrote them, not refused as damage.
TEST_F(GuidumpTest, AListBoxsItemsAreReadBack) {
  // Must come before the record is made, as its items are appended inside PartPacket.
  UsePool5();
  const std::vector<uint8_t> list = PartPacket(TYPE_LIST_BOX_PART, [](GuiObject& record) {
    // The record was made for TYPE_LIST_BOX_PART; a reference cast to another type would throw.
    auto& box = dynamic_cast<ListBoxPart&>(record);
    box.maxItemCount = 4;
    // AppendItem answers the new item's index: 0 for the first, 1 for the second.
    ASSERT_EQ(box.AppendItem(u"one"), 0);
    ASSERT_EQ(box.AppendItem(u"two"), 1);
  });
  Batch(1, "client-1", 0, {{ZCOMM_DATA_INITIAL_END, 1, 1, 1, 0, 0, {}}});
  Panel(1);
  Batch(2, "client-1", 0, {{ZCOMM_DATA_GUI_OBJECT_ALL, 1, 1, 1, 0, 0, list}});
  checker_.Finish();
  // The tool's verdict is the checker's here, which reads the items: no damaged packet.
  EXPECT_EQ(Run("'" + path_ + "'"), checker_.Sound() ? 0 : 1) << out_ << err_;
  // Items that the reader could not take would show as a damaged packet on standard output or a
  // refusal on standard error.
  EXPECT_EQ(out_.find("damaged"), std::string::npos) << out_;
  EXPECT_EQ(err_.find("refused"), std::string::npos) << err_;
}

TEST_F(GuidumpTest, PanelsAloneAreSound) {
  // Panels written out of pass order, 2 then 1, with no batches at all, still end sound and log
  // nothing.
  Panel(2);
  Panel(1);
  EXPECT_EQ(Run("'" + path_ + "'"), 0) << out_ << err_;
  EXPECT_TRUE(HasLine("record 1 panel pass 2 screen 4x3 rectangles 1")) << out_;
  EXPECT_TRUE(HasLine("sound")) << out_;
  EXPECT_EQ(err_, "");
}

TEST_F(GuidumpTest, RefusedBatchIsARuleBreakWithItsRecord) {
  Panel(1);
  // Closed so the file can be read and extended by hand below.
  writer_.Close();
  // Two header items, one data item: the splitter refuses the batch whole.
  std::vector<uint8_t> headers;
  for (int i = 0; i < 2; ++i) {
    // Two 24-byte header items against one 4-byte data item, so the counts do not agree.
    const uint8_t item[24] = {0, 0, 0, 20, 0x10, 0x10, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1};
    headers.insert(headers.end(), item, item + 24);
  }
  const uint8_t data[4] = {0, 0, 0, 0};
  ZCaptureRecord record;
  record.kind = ZCAPTURE_RECORD_BATCH;
  // Built by hand and appended after the panel, so the refused batch is record 2.
  record.batch = {1, "c", 0, headers, std::vector<uint8_t>(data, data + 4)};
  std::string file = dir_.Read("capture");
  const std::vector<uint8_t> bytes = ZCaptureRecordBytes(record);
  file.append(bytes.begin(), bytes.end());
  dir_.Write("capture", file);

  // The refusal is a broken rule with exit 1, named by the record it came from.
  EXPECT_EQ(Run("'" + path_ + "'"), 1) << out_;
  EXPECT_NE(out_.find("break: record 2"), std::string::npos) << out_;
  EXPECT_NE(out_.find("broken:"), std::string::npos) << out_;
}

TEST_F(GuidumpTest, DamagedCaptureNamesTheRecord) {
  Batch(1, "client-1", 0, {{ZCOMM_DATA_INITIAL_END, 1, 1, 1, 0, 0, {}}});
  Panel(1);
  writer_.Close();
  struct Damage {
    const char* name;
    size_t cut;  // bytes dropped from the end
    std::string named;
  };
  const std::string whole = dir_.Read("capture");
  // Dropping 5 bytes cuts into the panel's body; dropping 57 of its 59 bytes leaves only 2, inside
  // its length word.
  for (const Damage& d : {Damage{"inside the panel", 5, "record 2: "},
                          Damage{"in the length word", 57,  // of the panel's 59 bytes
                                 "record 2: cut in its length word"}}) {
    SCOPED_TRACE(d.name);
    dir_.Write("capture", whole.substr(0, whole.size() - d.cut));
    // Each cut is damage, so the exit code is 1 while record 1 is still read whole.
    EXPECT_EQ(Run("'" + path_ + "'"), 1) << out_;
    // The record before the damage is still printed.
    EXPECT_TRUE(
        HasLine("record 1 packet 0 carrier 1 kind 0x1010 total 1 order 1 count 1 A 0 "
                "B 0 bytes 0"))
        << out_;
    EXPECT_NE(err_.find(d.named), std::string::npos) << err_;
    EXPECT_NE(out_.find("damaged: " + d.named), std::string::npos) << out_;
  }
  // Bytes that are no capture at all are refused before any record.
  dir_.Write("capture", "not a capture at all");
  EXPECT_EQ(Run("'" + path_ + "'"), 1);
  EXPECT_NE(err_.find("not a capture file"), std::string::npos) << err_;
  // A capture that is not there also ends with 1, not the usage code 2.
  EXPECT_EQ(Run("'" + dir_.File("missing") + "'"), 1);
}

TEST_F(GuidumpTest, Usage) {
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(out_.find("usage: guidump [--objects] CAPTURE"), std::string::npos) << out_;
  EXPECT_EQ(err_, "");
  struct Case {
    std::string arguments;
    std::string named;
  };
  // No capture, a near miss of --objects, an unknown short option and two captures: each is
  // refused with 2, its reason and the usage on standard error, and nothing on standard output.
  for (const Case& c :
       {Case{"", "no capture named"}, Case{"--object '" + path_ + "'", "unknown option --object"},
        Case{"-x '" + path_ + "'", "unknown option -x"},
        Case{"'" + path_ + "' '" + path_ + "'", "one capture at a time"}}) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments), 2);
    EXPECT_EQ(out_, "");
    EXPECT_NE(err_.find(c.named), std::string::npos) << err_;
    EXPECT_NE(err_.find("usage:"), std::string::npos) << err_;
  }
}

}  // namespace
