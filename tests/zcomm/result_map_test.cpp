/*
 * Checks two result conversions by table: middleware codes through ZCommConvertKorError to
 * internal codes, and internal codes through ZCommPublicResult to public ones, where every code
 * outside a table is expected to give -1.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "remote/format/zcomm_result_map.h"

namespace {

struct MapRow {
  int32_t from;
  int32_t to;
};

TEST(ResultMapTest, MiddlewareCodesMapToInternalCodes) {
  // clang-format off
  const MapRow rows[] = {
      {0, 0},     {-22, -1},  {-5, -19},  {-11, -20}, {-7, -1},   {-8, -20}, {-10, -1},
      {-15, -1},  {-16, -1},  {-6, -19},  {-75, -19}, {-12, -5},  {-33, -20}, {-74, -20},
      // Not in the table.
      {-1, -1},   {-4, -1},   {-58, -1},  {-13, -1},  {-76, -1},  {1, -1},   {INT32_MIN, -1},
  };
  // clang-format on
  for (const MapRow& row : rows) {
    EXPECT_EQ(ZCommConvertKorError(row.from), row.to) << row.from;
  }
}

TEST(ResultMapTest, InternalCodesMapToPublicCodes) {
  for (int32_t code = 0; code >= -25; --code) {
    // Every code from 0 down to -25 passes through unchanged except -4 and -8, which become -1;
    // for example, -7 stays -7.
    const int32_t expected = (code == -4 || code == -8) ? -1 : code;
    EXPECT_EQ(ZCommPublicResult(code), expected) << code;
  }
  const MapRow outside[] = {{1, -1}, {-26, -1}, {-39, -1}, {INT32_MAX, -1}, {INT32_MIN, -1}};
  for (const MapRow& row : outside) {
    EXPECT_EQ(ZCommPublicResult(row.from), row.to) << row.from;
  }
}

}  // namespace
