// Object data: the blocks every object's data starts with, and the type
// dispatch.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/objects/obj_codes.h"
#include "engine/objects/stack_container.h"
#include "engine/parts/blank_part.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using zcommtest::Bytes;
using zcommtest::Decode;
using zcommtest::Encode;
using zcommtest::Hex;
using zcommtest::ToHex;

// Tracks every record a case makes and releases them all in TearDown, so a case can stop at any
// failed check.
class ObjectData : public zcommtest::Pool8Fixture {
 protected:
  // A new record of the type, freed at the end of the case.
  GuiObject* Record(uint16_t type, uint8_t flag = 0) {
    GuiObject* record = ZUpObjNewRecord(type, flag);
    EXPECT_NE(record, nullptr);
    records_.push_back({record, flag});
    return record;
  }
  // Records are released before the base teardown runs.
  void TearDown() override {
    for (auto& [record, flag] : records_) EXPECT_EQ(ZUpObjFreeRecordMembers(record, flag), 0);
    zcommtest::Pool8Fixture::TearDown();
  }
  std::vector<std::pair<GuiObject*, uint8_t>> records_;
};

TEST_F(ObjectData, GuiObjectBlockGoesFieldByFieldAndReadKeepsTypeAndPool) {
  auto* source = Record(TYPE_BLANK_PART);
  source->id = 0x0102;
  source->x = -2;
  source->y = 3;
  source->width = 40;
  source->height = 20;
  source->flags = 0x80000001;
  source->layer = 2;
  source->layerMasks = 0x00010001;
  source->paintState = 1;
  source->activeRectSet = 1;
  source->activeRect = Rect{1, 2, 3, 4};
  const Bytes bytes =
      Encode([&](int32_t m, ZBinaryCursor* c) { return ZBinaryGuiObject(m, source, c); });
  // The 36-byte object block: negative x shows as FFFE, and flags sit at offset 12 and layer masks
  // at 20.
  EXPECT_EQ(ToHex(bytes), ToHex(Hex("8001 0102 FFFE 0003 0028 0014 80000001 08 00 0002 "
                                    "00010001 0001 0001 0001 0002 0003 0004")));

  // A peer's type and pool bytes never reach the record.
  Bytes peer = bytes;
  // The type at bytes 0 and 1, and bytes 16 and 17, are changed to a peer's values.
  peer[0] = 0x80;
  peer[1] = 0x02;
  peer[16] = 3;
  peer[17] = 7;
  auto* target = Record(TYPE_BLANK_PART);
  uint16_t typeRead = 0;
  EXPECT_EQ(
      Decode([&](int32_t m, ZBinaryCursor* c) { return ZBinaryGuiObject(m, target, c, &typeRead); },
             peer),
      0);
  // The type read from the data is reported through typeRead, while the record keeps the type it
  // was built with.
  EXPECT_EQ(typeRead, 0x8002);
  EXPECT_EQ(target->type, TYPE_BLANK_PART);
  EXPECT_EQ(target->pool, ZUPOBJ_POOL);
  EXPECT_EQ(target->subPool, ZUPOBJ_SUB_POOL);
  EXPECT_EQ(target->x, -2);
  EXPECT_EQ(target->activeRect.bottom, 4);
}

TEST_F(ObjectData, BlankPartIsTheTwoBlocks) {
  auto* source = Record(TYPE_BLANK_PART);
  auto* part = dynamic_cast<BlankPart*>(source);
  part->blink.color = 0x00ABCDEF;
  part->blinkPhase = 1;
  part->scrollOffset = -7;
  part->scrollStepTime = 0x0000000100000002ull;
  const auto write = [&](int32_t m, ZBinaryCursor* c) {
    return ZBinaryUpdateGuiObject(m, TYPE_BLANK_PART, 0, source, c);
  };
  const Bytes bytes = Encode(write);
  // A blank part is the object block plus its own 34 bytes.
  EXPECT_EQ(bytes.size(), 36u + 34u);
  auto* target = dynamic_cast<BlankPart*>(Record(TYPE_BLANK_PART));
  EXPECT_EQ(Decode(
                [&](int32_t m, ZBinaryCursor* c) {
                  return ZBinaryUpdateGuiObject(m, TYPE_BLANK_PART, 0, target, c);
                },
                bytes),
            0);
  EXPECT_EQ(target->blink.color, 0x00ABCDEFu);
  EXPECT_EQ(target->blinkPhase, 1);
  EXPECT_EQ(target->scrollOffset, -7);
  EXPECT_EQ(target->scrollStepTime, 0x0000000100000002ull);
}

TEST_F(ObjectData, TypesWithoutCodecAndRecordsOfAnotherClassAreRefused) {
  auto* blank = Record(TYPE_BLANK_PART);
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  for (uint16_t type : {uint16_t{0xE000}, uint16_t{0xFFFF}, uint16_t{0x0103}, uint16_t{0x0001},
                        uint16_t{0x800B}, uint16_t{0xC006}}) {
    // Types without a codec answer ZCOMM_ERR_UNKNOWN_TYPE before anything is measured.
    EXPECT_EQ(ZBinaryUpdateGuiObject(ZBINARY_MEASURE, type, 0, blank, &cursor),
              ZCOMM_ERR_UNKNOWN_TYPE)
        << std::hex << type;
  }
  // A known type over a record of another class answers ZCOMM_ERR_ARGUMENT.
  EXPECT_EQ(ZBinaryUpdateGuiObject(ZBINARY_MEASURE, TYPE_BUTTON_PART, 0, blank, &cursor),
            ZCOMM_ERR_ARGUMENT);
  // A plain container is no page-holding one.
  auto* container = Record(0x6001, 0);
  // A record built with flag 0 is refused when the call asks for flag 1.
  EXPECT_EQ(ZBinaryUpdateGuiObject(ZBINARY_MEASURE, 0x6001, 1, container, &cursor),
            ZCOMM_ERR_ARGUMENT);
  // The same cursor went through every refused call, and none of them counted a byte.
  EXPECT_EQ(cursor.count, 0u);
}

}  // namespace
