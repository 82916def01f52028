// The harness itself: what the later parts tests rely on, shown on the simplest part.
#include "tests/support/part_harness.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/parts/blank_part.h"
#include "engine/parts/part_types.h"

namespace {

using testsupport::PartHarness;
using testsupport::Rows;

class PartHarnessTest : public PartHarness {};

// Every lookup answers from tables_, which the test fills. Strings are indexed from 0, so id 1 is
// "one" and id 2 is null. Images are counted from 1, so image 1 is the only record and image 2 is
// null. A border is found only after a style is put in, and its frame is that style's fourth
// value, 4. Font 0 and both work surfaces exist without any setup.
TEST_F(PartHarnessTest, TheTableAnswersWhatTheTestPutThere) {
  tables_.strings = {u"zero", u"one"};
  ASSERT_NE(StringDataGet(1), nullptr);
  EXPECT_EQ(std::u16string(StringDataGet(1)), u"one");
  EXPECT_EQ(StringDataGet(2), nullptr);
  ASSERT_NE(FontDataGet(0), nullptr);
  EXPECT_EQ(FontDataGet(0)->size, 8);
  EXPECT_EQ(BorderDataGet(1, 1, 0), nullptr);
  tables_.borders = {BorderStyle{1, 2, 3, 4, 1}};
  ASSERT_NE(BorderDataGet(1, 1, 0), nullptr);
  EXPECT_EQ(BorderDataGet(1, 1, 0)->frame, 4u);
  ImageRecord image;
  image.width = 3;
  tables_.images = {image};
  const ImageRef ref = ImageDataGet(1);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ((*ref)->width, 3);
  EXPECT_EQ(ImageDataGet(2), nullptr);
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_A), nullptr);
  EXPECT_NE(PortSurfaceGet(SURFACE_WORK_B), nullptr);
}

// Place(2, 1) moves the canvas origin, so the rectangle from 0,0 to 2,1 lands in columns 2 to 4 of
// rows 1 and 2. Its corners are inclusive, so 3 x 2 = 6 pixels take fill colour 7.
TEST_F(PartHarnessTest, TheCanvasShowsColoursAsPixelValuesAtThePlacedOrigin) {
  canvas_.Place(2, 1);
  DcSetPenColor(canvas_.dc, 0xFFFFFFFFu);
  DcSetFill(canvas_.dc, FILL_SOLID_FOREGROUND, 7, 7);
  const Rect r{0, 0, 2, 1};
  DrawRect(canvas_.dc, &r);
  const Rows picture = canvas_.Picture();
  EXPECT_EQ(picture[0].substr(0, 6), "......");
  EXPECT_EQ(picture[1].substr(0, 6), "..777.");
  EXPECT_EQ(picture[2].substr(0, 6), "..777.");
  EXPECT_EQ(canvas_.Inked(), 6);
}

// Adopting the part notifies the parent with NOTIFY_ATTACHED from sender 7, then invalidates the
// part's rectangle in full on its layer 1. With inclusive corners, origin 10,20 and size 5 x 4
// give 10,20,14,23. The answers map scripts the parent's replies, so OnQuery returns the 42 set
// for NOTIFY_QUERY.
TEST_F(PartHarnessTest, TheParentKeepsNotificationsAndInvalidationsAndAnswersByScript) {
  BlankPartRecord record{};
  record.type = TYPE_BLANK_PART;
  record.id = 7;
  record.x = 10;
  record.y = 20;
  record.width = 5;
  record.height = 4;
  record.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  record.layer = 1;
  auto* part = Build<BlankPart>(record);
  ASSERT_NE(part, nullptr);
  parent_->answers[NOTIFY_ATTACHED] = 5;
  EXPECT_EQ(Adopt(part)->GetParent(), parent_);
  ASSERT_EQ(parent_->notes.size(), 1u);
  EXPECT_EQ(parent_->notes[0].code, NOTIFY_ATTACHED);
  EXPECT_EQ(parent_->notes[0].sender, 7);
  ASSERT_FALSE(parent_->invalidations.empty());
  EXPECT_EQ(testsupport::DescribeRect(parent_->invalidations[0].rect), "10,20,14,23");
  EXPECT_EQ(parent_->invalidations[0].mode, INVALIDATE_FULL);
  EXPECT_EQ(parent_->invalidations[0].layer, 1);
  parent_->answers[NOTIFY_QUERY] = 42;
  EXPECT_EQ(part->OnQuery(1, 2), 42);
  Discard(part);
}

// A type missing from the type table has no entry, so BuildObject returns null instead of a part.
TEST_F(PartHarnessTest, AnUnknownTypeIsNotBuilt) {
  ObjectRecordHeader record{};
  record.type = 0x8fff;
  EXPECT_EQ(PartTypeFind(0x8fff), nullptr);
  EXPECT_EQ(BuildObject(record), nullptr);
}

// ExpectConstructorValues compares a part from BlankPart_Create with a default-constructed one
// through DescribePart. RoundTrip then configures a part, checks each stage with compare, releases
// the record through the type table's releaseRecord and lets readTarget see the scrollOffset 9 set
// in configure.
TEST_F(PartHarnessTest, ABlankPartRoundTripsAndStartsFromItsConstructorValues) {
  ExpectConstructorValues<BlankPart>(&BlankPart_Create, [](const BlankPart& p) {
    return testsupport::DescribePart(p);
  });
  RoundTripSteps<BlankPart> steps;
  steps.adopt = true;
  steps.configure = [](BlankPart& p) {
    p.id = 3;
    testsupport::Place(p, 1, 2, 3, 4);
    p.blink.color = 0x123456;
    p.scrollOffset = 9;
  };
  steps.compare = [](const BlankPart& from, const BlankPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.width, from.width) << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
    EXPECT_EQ(to.scrollOffset, from.scrollOffset) << stage;
  };
  steps.release = PartTypeFind(TYPE_BLANK_PART)->releaseRecord;
  steps.readTarget = [](const BlankPart& target) { EXPECT_EQ(target.scrollOffset, 9); };
  RoundTrip(steps);
}

void KeepRecord(GuiObject*) {}

// When the release step keeps the record, RoundTrip reports a non-fatal failure with the pool
// counts after the round trip.
TEST_F(PartHarnessTest, TheRoundTripCatchesARecordThatIsNotReleased) {
  RoundTripSteps<BlankPart> steps;
  steps.release = &KeepRecord;
  EXPECT_NONFATAL_FAILURE(RoundTrip(steps), "pool 8/0 after the round trip");
}

}  // namespace
