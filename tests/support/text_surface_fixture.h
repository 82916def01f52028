// The small surface with the test font open: every character 3 pixels wide, drawn
// in colour 1 through the layout.
#pragma once

#include "engine/graphics/gfx_text.h"
#include "tests/support/small_surface_fixture.h"
#include "tests/support/test_font.h"

namespace testsupport {

template <int Width, int Height>
class TextSurfaceFixture : public SmallSurfaceFixture<Width, Height> {
 protected:
  using Base = SmallSurfaceFixture<Width, Height>;
  static constexpr uint32_t kInk = 1;

  // bpp: the test font's depth (1, 2, 4 or 8).
  explicit TextSurfaceFixture(int16_t bpp = 1) : font_(FontOptions(bpp)) {}

  void SetUp() override {
    Base::SetUp();
    // The base's ASSERT leaves only Base::SetUp, so a failure there stops this one before a font
    // is opened on an unconfigured pool.
    ASSERT_FALSE(this->HasFatalFailure());
    DcSetFillBg(&this->dc_, COLOR_NONE);
    // The member font_ is constructed before SetUp runs, so this open reaches the test services;
    // "Test" is a default face.
    handle_ = TextFontOpen(u"Test");
    ASSERT_NE(handle_, nullptr);
    DcSetFontHandle(&this->dc_, handle_);
    layout_.textColor = kInk;
  }

  void TearDown() override {
    // Closed before the base TearDown checks pool 1 and resets the services.
    TextFontClose(handle_);
    Base::TearDown();
  }

  void SetFontAttr(uint8_t sx, uint8_t sy, int8_t spacing, uint8_t rtl, uint16_t height) {
    FontAttr attr;
    // Width and height both take height. Weight 1 leaves the advance as it is, since only weight 2
    // adds one.
    attr.width = height;
    attr.height = height;
    attr.weight = 1;
    attr.scaleX = sx;
    attr.scaleY = sy;
    attr.spacing = spacing;
    attr.rightToLeft = rtl;
    ASSERT_EQ(TextFontSetAttr(handle_, &attr), 1u);
  }

  TestFont font_;
  FontHandle* handle_ = nullptr;
  TextLayout layout_;

 private:
  static TestFont::Options FontOptions(int16_t bpp) {
    TestFont::Options options;
    // An advance of 3 with no insets makes every cell 3 pixels wide.
    options.advance = 3;
    options.bpp = bpp;
    return options;
  }
};

}  // namespace testsupport
