// Shared by the GUI data codec tests: pool 8 configured for the read-mode allocations
// (balanced at the end of every case), the log captured, and helpers that measure,
// write and read a value through one codec.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary.h"
#include "remote/format/zupobj.h"
#include "tests/support/support.h"

namespace zcommtest {

using Bytes = std::vector<uint8_t>;

// A codec bound to its value: (mode, cursor) -> result.
using Bound = std::function<int32_t(int32_t, ZBinaryCursor*)>;

inline Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline uint64_t Measure(const Bound& codec) {
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  EXPECT_EQ(codec(ZBINARY_MEASURE, &cursor), 0);
  return cursor.count;
}

// Measures, then writes into an area of exactly the measured size (mode 1 and mode 3
// must agree); the area must be filled.
inline Bytes Encode(const Bound& codec) {
  const uint64_t size = Measure(codec);
  Bytes out(size);
  for (int32_t mode : {ZBINARY_WRITE, ZBINARY_WRITE_3}) {
    Bytes area(size);
    ZBinaryCursor cursor = ZBinaryWriteCursor(area.data(), area.size());
    EXPECT_EQ(codec(mode, &cursor), 0) << "mode " << mode;
    EXPECT_EQ(ZBinaryCursorUsed(cursor), size) << "mode " << mode;
    if (mode == ZBINARY_WRITE) {
      out = area;
    } else {
      EXPECT_EQ(ToHex(area), ToHex(out));
    }
  }
  return out;
}

// Reads the bytes from an exact-size heap copy, so a read outside them is caught by
// AddressSanitizer. Returns the result; *used receives the bytes passed.
inline int32_t Decode(const Bound& codec, const Bytes& bytes, uint64_t* used = nullptr) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  ZBinaryCursor cursor = ZBinaryReadCursor(copy.get(), bytes.size());
  const int32_t result = codec(ZBINARY_READ, &cursor);
  EXPECT_LE(cursor.position, cursor.end);
  if (used != nullptr) {
    *used = ZBinaryCursorUsed(cursor);
  }
  return result;
}

// Memory pool 8 for the duration of a case; every block must be back at the end.
class Pool8Fixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kPoolSize = 1u << 20;

  void SetUp() override {
    PortPoolResetForTesting();
    PoolConfig config;
    config.poolId = ZUPOBJ_POOL;
    config.subPool = ZUPOBJ_SUB_POOL;
    config.buffer = buffer_->data;
    config.size = kPoolSize;
    ASSERT_EQ(PortPoolConfigure(1, &config), 1);
    ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before_));
    paletteCount_ = ChangePaletteDataCount();
  }
  void TearDown() override {
    PoolStats after;
    EXPECT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after));
    EXPECT_EQ(after.usedBlocks, 0u) << "pool 8 blocks left allocated";
    EXPECT_EQ(after.totalFree, before_.totalFree);
    ChangePaletteDataCountSet(paletteCount_);
    PortPoolResetForTesting();
  }

  std::unique_ptr<PoolBuffer<kPoolSize>> buffer_ = std::make_unique<PoolBuffer<kPoolSize>>();
  PoolStats before_;
  uint32_t paletteCount_ = 0;
  testsupport::LogCapture log_;
};

}  // namespace zcommtest
