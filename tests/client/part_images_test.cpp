// The images a received button or lamp takes out of the dynamic-image table: owned by the
// part from then on, freed when replaced, cleared or destroyed; the table's ids are left
// alone once taken. The records arrive as the apply path hands them over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "common/zmem.h"
#include "engine/parts/button_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "remote/client/zupobj_apply.h"
#include "tests/client/client_fixture.h"
#include "tests/support/zmem_recording.h"

namespace {

using clienttest::At;
using clienttest::FreeRecord;
using clienttest::Node;
using clienttest::RecordOf;

// An image record in one heap block, as the client's table holds them.
ImageRecord* HeapImage(uint16_t width) {
  auto* record = new (ZMemAlloc(sizeof(ImageRecord))) ImageRecord();
  record->width = width;
  record->height = 1;
  return record;
}

class PartImages : public clienttest::ClientSession {
 protected:
  // Built before the session's set-up, checked in the tear-down: the test's heap blocks.
  testsupport::ZMemRecording heap_;

  void InstallPages() override {
    clienttest::InstallTree({At(Node(0x6000, 1,
                                     {At(Node(TYPE_BUTTON_PART, 5), 10, 10, 40, 20),
                                      At(Node(TYPE_LAMP_PART, 6), 60, 10, 40, 20)}),
                                0, 0, 800, 480)});
  }
  void SetUp() override {
    ClientSession::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(app_->OpenScreen(1), 1);
    auto* screen = dynamic_cast<ContainerBase*>(Screen());
    button_ = dynamic_cast<ButtonPart*>(screen->FindChildById(5));
    lamp_ = dynamic_cast<LampPart*>(screen->FindChildById(6));
    ASSERT_NE(button_, nullptr);
    ASSERT_NE(lamp_, nullptr);
    baseline_ = heap_.live();
  }
  void TearDown() override {
    ClientSession::TearDown();
    DynamicImageInit();
    EXPECT_TRUE(heap_.live().empty()) << heap_.live().size() << " heap blocks left";
  }

  // Registers images of the widths in the table: their ids.
  static std::vector<uint16_t> Register(std::vector<ImageRecord*>& images) {
    std::vector<uint16_t> ids;
    for (ImageRecord*& image : images) ids.push_back(DynamicImageRegister(&image));
    return ids;
  }

  // Applies a record of the button with these image ids, as a received element.
  uint32_t ApplyButton(std::vector<uint16_t> ids) {
    auto* record = dynamic_cast<ButtonPart*>(RecordOf(button_));
    EXPECT_NE(record, nullptr);
    for (size_t i = 0; i < ids.size(); ++i) record->imageIds[i] = ids[i];
    ZUpObjItem item;
    const ZCommPathPair path[] = {
        {TYPE_GUI_SYSTEM, app_->GetId()}, {0x6000, 1}, {TYPE_BUTTON_PART, 5}};
    item.record = record;
    item.path = path;
    item.pathLength = 3;
    EXPECT_EQ(ZUpObjApplyRecord(&item), 0);
    FreeRecord(record);
    return 1;
  }

  // The image a button slot holds, or null.
  ImageRecord* Held(uint8_t slot) const {
    return button_->images[slot] != nullptr ? *button_->images[slot] : nullptr;
  }

  size_t OwnBlocks() const { return heap_.live().size() - baseline_.size(); }

  ButtonPart* button_ = nullptr;
  LampPart* lamp_ = nullptr;
  std::set<void*> baseline_;
};

TEST_F(PartImages, AButtonTakesItsImagesAndIdsZeroFreeAllFour) {
  std::vector<ImageRecord*> images = {HeapImage(1), HeapImage(2), HeapImage(3), HeapImage(4)};
  const std::vector<uint16_t> ids = Register(images);
  ApplyButton(ids);
  for (uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Held(i), images[i]) << int{i};
    EXPECT_EQ(DynamicImageGet(ids[i]), nullptr) << "taken out of the table";
  }
  EXPECT_EQ(OwnBlocks(), 8u) << "four images and their holders";
  ApplyButton({0, 0, 0, 0});
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(button_->images[i], nullptr);
  EXPECT_EQ(OwnBlocks(), 0u);
}

TEST_F(PartImages, TheSameIdTwiceKeepsTheImageTakenFirst) {
  std::vector<ImageRecord*> images = {HeapImage(1)};
  const std::vector<uint16_t> ids = Register(images);
  ApplyButton({ids[0], 0, 0, 0});
  ApplyButton({ids[0], 0, 0, 0});
  EXPECT_EQ(Held(0), images[0]);
  EXPECT_EQ(OwnBlocks(), 2u);
}

TEST_F(PartImages, AHolderFailingAtTheThirdStateKeepsTheOldImagesFromThere) {
  std::vector<ImageRecord*> old = {HeapImage(1), HeapImage(2), HeapImage(3), HeapImage(4)};
  ApplyButton(Register(old));
  std::vector<ImageRecord*> fresh = {HeapImage(5), HeapImage(6), HeapImage(7), HeapImage(8)};
  const std::vector<uint16_t> ids = Register(fresh);
  auto* record = dynamic_cast<ButtonPart*>(RecordOf(button_));
  for (uint8_t i = 0; i < 4; ++i) record->imageIds[i] = ids[i];
  heap_.ResetCount();
  heap_.FailAllocation(3);
  EXPECT_EQ(button_->Assign(*record), 0u);
  heap_.FailAllocation(0);
  FreeRecord(record);
  EXPECT_EQ(Held(0), fresh[0]);
  EXPECT_EQ(Held(1), fresh[1]);
  EXPECT_EQ(Held(2), old[2]);
  EXPECT_EQ(Held(3), old[3]);
  EXPECT_NE(DynamicImageGet(ids[2]), nullptr) << "left in the table";
  EXPECT_NE(DynamicImageGet(ids[3]), nullptr);
  for (uint8_t i = 2; i < 4; ++i) {
    ZMemFree(*DynamicImageGet(ids[i]));
    DynamicImageRemove(ids[i]);
  }
}

TEST_F(PartImages, ALampDestroyedFreesItsThirtyTwoImagesAndLeavesTheTable) {
  std::vector<ImageRecord*> images;
  for (uint16_t n = 0; n < LAMP_MAX_STATES; ++n) images.push_back(HeapImage(n));
  const std::vector<uint16_t> ids = Register(images);
  auto* record = dynamic_cast<LampPart*>(RecordOf(lamp_));
  ASSERT_NE(record, nullptr);
  for (int n = 0; n < LAMP_MAX_STATES; ++n)
    record->dynamicImageIds[n] = ids[static_cast<size_t>(n)];
  ASSERT_EQ(lamp_->Assign(*record), 1u);
  FreeRecord(record);
  EXPECT_EQ(OwnBlocks(), 64u);
  // The host reuses a taken id for another image: not the lamp's.
  ImageRecord* stranger = HeapImage(99);
  ASSERT_EQ(DynamicImageRegister(&stranger), ids[0]);
  auto* screen = dynamic_cast<ContainerBase*>(Screen());
  lamp_->Destroy();
  ObjectList_Remove(screen->GetChildList(), lamp_);
  GuiObject_Free(lamp_);
  EXPECT_EQ(OwnBlocks(), 1u) << "the stranger alone";
  ASSERT_NE(DynamicImageGet(ids[0]), nullptr);
  EXPECT_EQ(*DynamicImageGet(ids[0]), stranger);
  ZMemFree(stranger);
  DynamicImageRemove(ids[0]);
}

}  // namespace
