// One sheet of labels drawn with the fixed-metric test font and compared pixel for pixel
// with tests/golden/label_sheet.bmp, which a person can open: each label's box is shaded
// so its alignment, margins, scrolling and blinking show. Rows, top to bottom: the three
// horizontal alignments (vertically centred); margins and vertical alignments; scrolling
// text (direction 0 at offset 8, direction 1 at offsets 30 and 60); blink styles 0, 1
// and 2 in phase 1; a font twice as wide, text hidden with style 2, and a string id
// without a string. After a deliberate change of the drawing, GUI_UPDATE_GOLDEN=1 writes
// the sheet anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "desktop/window.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/parts/label_part.h"
#include "tests/support/part_harness.h"
#include "tests/support/golden_sheet.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;

constexpr int kW = 200;
constexpr int kH = 96;
constexpr int kBoxW = 60;
constexpr int kBoxH = 14;
const std::string kGolden = std::string(GUI_SOURCE_DIR) + "/tests/golden/label_sheet.bmp";

constexpr uint8_t kBox = 1;
constexpr uint32_t kText = 5;
constexpr uint32_t kBlink = 9;

// Pixel values as the sheet shows them.
const std::map<uint8_t, uint32_t> kColours = {
    {0, 0x182028},          {kBox, 0x304860},        {kText, 0xF0F0F0},
    {kBlink, 0xFFA040},     {kBox ^ kBlink, 0xC06020}, {kText ^ kBlink, 0x40A0FF},
};

struct Cell {
  int column;
  int row;
  void (*setUp)(LabelPartRecord& r);
  void (*after)(LabelPart& l);
};

void Scrolling(LabelPart& l, uint8_t direction, int32_t offset) {
  l.scroll.mode = 1;
  l.scroll.direction = direction;
  l.scrollRunState = CAPTION_SCROLL_RUNNING;
  l.scrollState = CAPTION_STATE_SCROLLING;
  l.scrollOffset = offset;
}

void Blinking(LabelPart& l, uint8_t style) {
  l.blink = PartBlinkBlock{1, style, kBlink};
  l.blinkPhase = 1;
}

const Cell kCells[] = {
    {0, 0, [](LabelPartRecord&) {}, nullptr},
    {1, 0, [](LabelPartRecord& r) { r.captionLayout.horizontalAlign = TEXT_ALIGN_CENTER; },
     nullptr},
    {2, 0, [](LabelPartRecord& r) { r.captionLayout.horizontalAlign = TEXT_ALIGN_END; }, nullptr},
    {0, 1,
     [](LabelPartRecord& r) {
       r.captionLayout.leftMargin = 6;
       r.captionLayout.verticalAlign = TEXT_VALIGN_TOP;
       r.captionLayout.topMargin = 2;
     },
     nullptr},
    {1, 1,
     [](LabelPartRecord& r) {
       r.captionLayout.horizontalAlign = TEXT_ALIGN_CENTER;
       r.captionLayout.verticalAlign = TEXT_VALIGN_BOTTOM;
     },
     nullptr},
    {2, 1,
     [](LabelPartRecord& r) {
       r.captionLayout.horizontalAlign = TEXT_ALIGN_END;
       r.captionLayout.rightMargin = 10;
     },
     nullptr},
    {0, 2, [](LabelPartRecord&) {}, [](LabelPart& l) { Scrolling(l, 0, 8); }},
    {1, 2, [](LabelPartRecord&) {}, [](LabelPart& l) { Scrolling(l, 1, 30); }},
    {2, 2, [](LabelPartRecord&) {}, [](LabelPart& l) { Scrolling(l, 1, 60); }},
    {0, 3, [](LabelPartRecord&) {}, [](LabelPart& l) { Blinking(l, 0); }},
    {1, 3, [](LabelPartRecord&) {}, [](LabelPart& l) { Blinking(l, 1); }},
    {2, 3, [](LabelPartRecord&) {}, [](LabelPart& l) { Blinking(l, 2); }},
    {0, 4, [](LabelPartRecord& r) { r.fontId = 1; }, nullptr},
    {1, 4, [](LabelPartRecord& r) { r.flags &= ~uint32_t{OBJ_FLAG_TEXT_VISIBLE}; },
     [](LabelPart& l) { Blinking(l, 2); }},
    {2, 4, [](LabelPartRecord& r) { r.captionId = 40; }, nullptr},
};

class LabelSheet : public PartHarness {
 protected:
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"", u"Label"};
    tables_.fonts.push_back(PartTables::TestFace(8, 2));  // font 1: twice as wide
    canvas_.Start(kW, kH);
  }

  void Draw() {
    for (const Cell& c : kCells) {
      const int x = 4 + c.column * (kBoxW + 6);
      const int y = 4 + c.row * (kBoxH + 4);
      canvas_.Place(0, 0);
      DcSetPenColor(canvas_.dc, 0xFFFFFFFFu);
      DcSetFill(canvas_.dc, FILL_SOLID_FOREGROUND, kBox, kBox);
      const Rect box{static_cast<int16_t>(x), static_cast<int16_t>(y),
                     static_cast<int16_t>(x + kBoxW - 1), static_cast<int16_t>(y + kBoxH - 1)};
      DrawRect(canvas_.dc, &box);

      LabelPartRecord r{};
      r.type = TYPE_LABEL_PART;
      r.width = kBoxW;
      r.height = kBoxH;
      r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
      r.layer = 1;
      r.captionId = 1;
      r.captionLayout.textColor = kText;
      r.captionLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
      c.setUp(r);
      auto* label = Build<LabelPart>(r);
      ASSERT_NE(label, nullptr);
      if (c.after != nullptr) {
        c.after(*label);
      }
      canvas_.Place(static_cast<int16_t>(x), static_cast<int16_t>(y));
      label->Draw(canvas_.canvas);
      // Not attached: the sheet's states go with it.
      label->scroll.mode = 0;
      Discard(label);
    }
  }

  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        auto it = kColours.find(canvas_.At(x, y));
        const uint32_t c = it != kColours.end() ? it->second : 0xFF00FF;
        rgb.push_back(static_cast<uint8_t>(c >> 16));
        rgb.push_back(static_cast<uint8_t>(c >> 8));
        rgb.push_back(static_cast<uint8_t>(c));
      }
    }
    return rgb;
  }
};

TEST_F(LabelSheet, LabelsDrawAsOnTheGoldenSheet) {
  Draw();
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<uint8_t> drawn = Rgb();
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectGoldenSheet(kGolden, kW, kH, drawn));
}

}  // namespace
