// Object records: built as the class their type names in pool 8, sized by type, and
// released with their members so that pool 8 is whole again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/value_list.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/line_figures.h"
#include "engine/port/port_pool.h"
#include "remote/format/zupobj.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

// A parameter pair for the record-type tests: the type code and the flag passed with it to the
// size query, the constructor call and the release call.
struct RecordType {
  uint16_t type;
  uint8_t flag;
};

// Builds each case's name from its parameter. For example, type 0x8003 with flag 0 gives
// "Type8003_Flag0", and the four-digit hex keeps every name distinct.
std::string Name(const ::testing::TestParamInfo<RecordType>& info) {
  char text[32];
  std::snprintf(text, sizeof(text), "Type%04X_Flag%u", info.param.type, info.param.flag);
  return text;
}

// Lists the 31 type/flag pairs that must have a record: four system codes, the ranges
// 0x8001..0x800A, 0x800E..0x8013, 0xC001..0xC005 and 0xD001..0xD003, then 0x6000 with both flags
// and 0x7FFF with flag 1. Gaps such as 0x800B..0x800D are left out, and some of them are checked
// as refused below.
std::vector<RecordType> EveryRecordType() {
  std::vector<RecordType> types;
  for (uint16_t type : {uint16_t{0x0101}, uint16_t{0x0102}, uint16_t{0x0104}, uint16_t{0x0105}}) {
    types.push_back({type, 0});
  }
  for (uint16_t type = 0x8001; type <= 0x800A; ++type) types.push_back({type, 0});
  for (uint16_t type = 0x800E; type <= 0x8013; ++type) types.push_back({type, 0});
  for (uint16_t type = 0xC001; type <= 0xC005; ++type) types.push_back({type, 0});
  for (uint16_t type = 0xD001; type <= 0xD003; ++type) types.push_back({type, 0});
  types.push_back({0x6000, 0});
  types.push_back({0x6000, 1});
  types.push_back({0x7FFF, 1});
  return types;
}

class RecordOfType : public zcommtest::Pool8Fixture,
                     public ::testing::WithParamInterface<RecordType> {};

// With one record live, pool 8 holds one used block. Its free total falls by the payload size for
// the reported record size plus one block header.
TEST_P(RecordOfType, LivesInPoolEightAndGoesBackWhole) {
  const RecordType t = GetParam();
  uint32_t size = 0;
  // The size is queried first so the fall in free space can be checked against it.
  ASSERT_EQ(ZUpObjGetRecordSize(t.type, t.flag, &size), 0);
  GuiObject* record = ZUpObjNewRecord(t.type, t.flag);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, t.type);
  uint8_t pool = 0;
  uint8_t subPool = 0;
  record->GetPool(&pool, &subPool);
  EXPECT_EQ(pool, ZUPOBJ_POOL);
  EXPECT_EQ(subPool, ZUPOBJ_SUB_POOL);
  PoolStats stats;
  ASSERT_TRUE(PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &stats));
  EXPECT_EQ(stats.usedBlocks, 1u);
  // before_ is the free total taken by the fixture before the test, so the difference is this one
  // allocation with its header.
  EXPECT_EQ(before_.totalFree - stats.totalFree, PortPoolPayloadSize(size) + POOL_BLOCK_HEADER);
  EXPECT_EQ(ZUpObjFreeRecordMembers(record, t.flag), 0);
}

INSTANTIATE_TEST_SUITE_P(All, RecordOfType, ::testing::ValuesIn(EveryRecordType()), Name);

using ObjectRecords = zcommtest::Pool8Fixture;

// One type code, 0x6001, builds a plain ContainerBase with flag 0 and a ScrollContainer with flag
// 1. The reported sizes equal each class's sizeof.
TEST_F(ObjectRecords, ProjectTypesAreContainersAPageHolderWithFlagOne) {
  GuiObject* plain = ZUpObjNewRecord(0x6001, 0);
  GuiObject* pages = ZUpObjNewRecord(0x6001, 1);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(pages, nullptr);
  EXPECT_NE(dynamic_cast<ContainerBase*>(plain), nullptr);
  EXPECT_EQ(dynamic_cast<ScrollContainer*>(plain), nullptr);
  EXPECT_NE(dynamic_cast<ScrollContainer*>(pages), nullptr);
  uint32_t plainSize = 0;
  uint32_t pagesSize = 0;
  ASSERT_EQ(ZUpObjGetRecordSize(0x6001, 0, &plainSize), 0);
  ASSERT_EQ(ZUpObjGetRecordSize(0x6001, 1, &pagesSize), 0);
  EXPECT_EQ(plainSize, sizeof(ContainerBase));
  EXPECT_EQ(pagesSize, sizeof(ScrollContainer));
  GuiObject* system = ZUpObjNewRecord(0x0101, 0);
  EXPECT_NE(dynamic_cast<GuiSystem*>(system), nullptr);
  // Each record is released with the same flag it was built with.
  EXPECT_EQ(ZUpObjFreeRecordMembers(system, 0), 0);
  EXPECT_EQ(ZUpObjFreeRecordMembers(plain, 0), 0);
  EXPECT_EQ(ZUpObjFreeRecordMembers(pages, 1), 0);
}

// Each code outside the listed ranges makes the size query return -8 and the constructor return
// null. A null output, record or list gives -4.
TEST_F(ObjectRecords, TypesWithoutRecordAreRefused) {
  for (uint32_t code : {0x0001u, 0x0100u, 0x0103u, 0x8000u, 0x800Bu, 0x800Du, 0x8014u, 0xC000u,
                        0xD004u, 0xE000u, 0xE001u, 0xFFFFu, 0x5FFFu, 0x8FFFu}) {
    const auto type = static_cast<uint16_t>(code);
    // SCOPED_TRACE names the failing type in any failure message.
    SCOPED_TRACE(type);
    // 12345 is a sentinel: a refused query must leave size unwritten.
    uint32_t size = 12345;
    EXPECT_EQ(ZUpObjGetRecordSize(type, 0, &size), -8);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(ZUpObjNewRecord(type, 0), nullptr);
  }
  EXPECT_EQ(ZUpObjGetRecordSize(0x8001, 0, nullptr), -4);
  EXPECT_EQ(ZUpObjFreeRecordMembers(nullptr, 0), -4);
  EXPECT_EQ(ZUpObjDeleteItemList(nullptr), -4);
}

// Blocks taken with ZUpObjAlloc and hung on a record are freed with it. Here that is a lamp's
// three palette ids and its owned three-entry state table, then a polygon's four points.
TEST_F(ObjectRecords, MembersInThePoolGoWithTheRecord) {
  auto* lamp = dynamic_cast<LampPart*>(ZUpObjNewRecord(TYPE_LAMP_PART, 0));
  ASSERT_NE(lamp, nullptr);
  lamp->stateCount = 3;
  lamp->paletteIds = static_cast<uint16_t*>(ZUpObjAlloc(3 * sizeof(uint16_t)));
  auto* table = static_cast<BackgroundBlock*>(ZUpObjAlloc(3 * sizeof(BackgroundBlock)));
  lamp->stateTable = table;
  lamp->tableEntries = 3;
  // tableOwned set to 1 together with tableEntries 3 describes the allocated table the release is
  // expected to free.
  lamp->tableOwned = 1;
  EXPECT_EQ(ZUpObjFreeRecordMembers(lamp, 0), 0);

  auto* polygon = dynamic_cast<PolygonFigure*>(ZUpObjNewRecord(TYPE_POLYGON_FIGURE, 0));
  ASSERT_NE(polygon, nullptr);
  polygon->points.count = 4;
  polygon->points.points = static_cast<Point*>(ZUpObjAlloc(4 * sizeof(Point)));
  EXPECT_EQ(ZUpObjFreeRecordMembers(polygon, 0), 0);
  // The fixture checks that every block is back in pool 8.
}

// An initialised, empty list deletes with 0 and still counts zero entries afterwards.
TEST_F(ObjectRecords, DeleteItemListEmptiesTheList) {
  ValueList list;
  ItemList_Init(&list);
  EXPECT_EQ(ZUpObjDeleteItemList(&list), 0);
  EXPECT_EQ(ItemList_Count(&list), 0);
}

}  // namespace
