// Capture files: the input is a capture. The reader must stay inside the bytes; every
// record it takes must write back to exactly the bytes it was read from; the batches go
// through the stream checker and each batch's pass is looked up, with pool 8 as before.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/format/zupobj.h"
#include "tests/support/gui_data_identity.h"

// Refusals log a line each: at fuzzing speed the console would take most of the run.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "capture identity: %s\n", what.c_str());
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::GuiDataUsePool8();
  PoolStats before;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before);
  {
    ZCaptureReader reader;
    if (reader.OpenMemory(data, size) != 0) return 0;
    ZCommStreamChecker checker(&ZBinaryObjectRecordHooks());
    ZCaptureRecord record;
    size_t offset = ZCAPTURE_MAGIC_SIZE;
    int32_t r = 0;
    while ((r = reader.Next(&record)) == 1) {
      const std::vector<uint8_t> bytes = ZCaptureRecordBytes(record);
      if (bytes.empty() || bytes.size() > size - offset ||
          std::memcmp(bytes.data(), data + offset, bytes.size()) != 0) {
        Fail("record " + std::to_string(record.number) + " writes other bytes");
      }
      offset += bytes.size();
      if (record.kind != ZCAPTURE_RECORD_BATCH) continue;
      ZCommStreamBatch batch;
      batch.record = record.number;
      batch.carrier = record.batch.carrier;
      batch.client = record.batch.client.c_str();
      batch.header = record.batch.headers.data();
      batch.headerSize = record.batch.headers.size();
      batch.data = record.batch.data.data();
      batch.dataSize = record.batch.data.size();
      checker.Feed(batch);
      ZCapturePanel panel;
      if (reader.FindPanel(record.batch.pass, &panel) == 1 && panel.pass != record.batch.pass) {
        Fail("the panel of pass " + std::to_string(record.batch.pass) + " is another's");
      }
    }
    checker.Finish();
    if (r == 0 && offset != size) Fail("the end came before the bytes did");
    if (r < 0 && reader.Error().rfind("record ", 0) != 0) Fail("damage without its record");
  }
  PoolStats after;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after);
  if (after.usedBlocks != before.usedBlocks || after.totalFree != before.totalFree) {
    Fail("pool 8 not balanced");
  }
  return 0;
}
