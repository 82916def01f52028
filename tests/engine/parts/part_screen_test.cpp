// A screen built from records of the demo project's part kinds (lamps, a push button, an
// image text) through the type table, painted by the application's paint pass onto the
// display's layer: each part's pixels land where its record puts them, a change of one
// part repaints only that part, and setting a part's current state again repaints
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/parts/button_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/port/port_surface.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0x0000FF;

uint16_t Rgb565(uint32_t c) {
  return static_cast<uint16_t>(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 |
                               ((c >> 3) & 0x1F));
}

uint16_t Pixel(int x, int y) {
  const Surface* s = PortSurfaceGet(0);
  return reinterpret_cast<const uint16_t*>(s->pixels + static_cast<size_t>(y) * s->rowStride)[x];
}

BackgroundBlock Solid(uint32_t colour) { return BackgroundBlock{FILL_SOLID_FOREGROUND, colour, colour, 0}; }

class PartScreenTest : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // A lamp as the project's: visible, its text shown, not enabled; two states.
    LampPartRecord lamp{};
    lamp.type = TYPE_LAMP_PART;
    lamp.id = 1;
    lamp.x = 2;
    lamp.y = 2;
    lamp.width = 10;
    lamp.height = 8;
    lamp.flags = 0x9;
    lamp.layer = 1;
    lamp.shapeKind = LAMP_SHAPE_RECT;
    lamp.stateCount = 2;
    lamp.stateTable = states_;
    lamp_ = Adopt(Build<LampPart>(lamp));

    ButtonPartRecord button{};
    button.type = TYPE_BUTTON_PART;
    button.id = 2;
    button.x = 20;
    button.y = 2;
    button.width = 12;
    button.height = 8;
    button.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
    button.layer = 1;
    button.kind = BUTTON_KIND_TOGGLE;
    button.shape = BUTTON_SHAPE_RECT;
    button.normalLook = Solid(kGreen);
    button.focusLook = Solid(kGreen);
    button.onLook = Solid(kBlue);
    button.focusLookOff = 1;
    button_ = Adopt(Build<ButtonPart>(button));

    // No number-bitmap table: every character shows as the crossed box.
    ImageTextPartRecord text{};
    text.type = TYPE_IMAGE_TEXT_PART;
    text.id = 3;
    text.x = 40;
    text.y = 2;
    text.width = 30;
    text.height = 10;
    text.flags = 0x9;
    text.layer = 1;
    text.tableId = 1;
    text.capacity = 4;
    text_ = Adopt(Build<ImageTextPart>(text));
    ASSERT_NE(lamp_, nullptr);
    ASSERT_NE(button_, nullptr);
    ASSERT_NE(text_, nullptr);
    text_->SetText(u"ab");
    app->Invalidate(nullptr, INVALIDATE_FULL);
    Drain();
  }

  const BackgroundBlock states_[2] = {Solid(kRed), Solid(kBlue)};
  LampPart* lamp_ = nullptr;
  ButtonPart* button_ = nullptr;
  ImageTextPart* text_ = nullptr;
};

TEST_F(PartScreenTest, EachPartDrawsWhereItsRecordPutsIt) {
  EXPECT_EQ(Pixel(6, 5), Rgb565(kRed));       // lamp, state 0
  EXPECT_EQ(Pixel(25, 5), Rgb565(kGreen));    // button, released
  EXPECT_EQ(Pixel(40, 2), Rgb565(0x000000));  // the first box's outline
  EXPECT_EQ(Pixel(42, 4), Rgb565(0x000001));  // inside it, off its cross
  EXPECT_EQ(Pixel(44, 9), Rgb565(0x000000));  // its bottom edge (5 x 10)
  EXPECT_EQ(Pixel(45, 2), Rgb565(0x000000));  // the second box starts after it
  EXPECT_NE(Pixel(15, 5), Rgb565(kRed));      // between the parts
  EXPECT_EQ(app->dirty, 0);
}

TEST_F(PartScreenTest, AStateChangeRepaintsOnlyItsPart) {
  const uint16_t buttonBefore = Pixel(25, 5);
  lamp_->HandleMessage(MSG_SET_STATE, 1, 0);
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(Pixel(6, 5), Rgb565(kBlue));
  EXPECT_EQ(Pixel(25, 5), buttonBefore);

  // A click on the toggle button: pressed, then on.
  PressAt(25, 5);
  ReleaseAt(25, 5);
  Drain();
  EXPECT_EQ(button_->GetState(), 1);
  EXPECT_EQ(Pixel(25, 5), Rgb565(kBlue));
}

// Each setter a screen calls on every tick, given the value the part holds and then
// another. The same value leaves the screen clean: no paint message, so no paint pass
// and no change cycle. A new one repaints. Only SetTable redraws for the same table (the
// part's own rule): a screen that re-applies its table each tick must compare first.
TEST_F(PartScreenTest, OnlyAChangedStateRepaints) {
  struct Setter {
    const char* name;
    std::function<void()> same;
    std::function<void()> changed;
    bool sameRepaints;
  };
  const Setter kSetters[] = {
      {"lamp state", [this] { lamp_->SetState(lamp_->GetState()); },
       [this] { lamp_->SetState(static_cast<uint8_t>(1 - lamp_->GetState())); }, false},
      {"lamp state message", [this] { lamp_->HandleMessage(MSG_SET_STATE, lamp_->GetState(), 0); },
       [this] { lamp_->HandleMessage(MSG_SET_STATE, 1u - lamp_->GetState(), 0); }, false},
      {"button state", [this] { button_->SetState(button_->GetState()); },
       [this] { button_->SetState(static_cast<uint8_t>(1 - button_->GetState())); }, false},
      {"image text", [this] { text_->SetText(u"ab"); }, [this] { text_->SetText(u"abc"); }, false},
      {"image text table", [this] { text_->SetTable(text_->GetTable()); },
       [this] { text_->SetTable(static_cast<uint16_t>(text_->GetTable() + 1)); }, true},
      {"visible", [this] { text_->SetVisible(1); }, [this] { text_->SetVisible(0); }, false},
      {"enabled", [this] { button_->SetEnabled(1); }, [this] { button_->SetEnabled(0); }, false},
  };
  for (const Setter& s : kSetters) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(app->dirty, 0);
    s.same();
    EXPECT_EQ(app->dirty != 0, s.sameRepaints);
    EXPECT_EQ(Drain(), s.sameRepaints ? 1 : 0);
    s.changed();
    EXPECT_EQ(app->dirty, 1);
    EXPECT_EQ(Drain(), 1);
  }
}

}  // namespace
