// One sheet of text drawn with the installed faces: box, wrapped, scrolling and edit
// text in both directions, a Japanese and an Arabic line. GUI_UPDATE_GOLDEN=1 writes it
// to tests/golden/text_sheet.bmp for a person to look at. Font files change with system
// updates, so the check is not pixel for pixel: every region must have ink, lying at the
// side its alignment and direction put it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/graphics/gfx_text.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/graphics/gfx_text_edit.h"
#include "engine/graphics/gfx_text_scroll.h"
#include "engine/graphics/gfx_text_wrap.h"
#include "engine/port/port_compose.h"
#include "engine/port/port_display.h"
#include "engine/port/port_font.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_text_transform.h"
#include "host/shell_settings.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/support.h"

namespace {

constexpr int kW = 480;
constexpr int kH = 480;
const std::string kGolden = std::string(GUI_SOURCE_DIR) + "/tests/golden/text_sheet.bmp";

constexpr uint32_t kBackground = 0x182028;
constexpr uint32_t kFrame = 0x485868;
constexpr uint32_t kLabel = 0x90A8C0;
constexpr uint32_t kText = 0xFFFFFF;
constexpr uint32_t kCaret = 0xFFA040;

// The two columns: left-to-right on the left, right-to-left on the right.
constexpr int16_t kColumnLeft[2] = {6, 246};
constexpr int16_t kColumnWidth = 228;

constexpr uint16_t kLineGap = 3;
constexpr int32_t kScrollPositions[4] = {0, 30, 60, 90};


// Both families the sheet draws with, as fontconfig lists them.
bool FacesInstalled(std::string* missing) {
  FILE* pipe = popen("fc-list : family 2>/dev/null", "r");
  std::string families;
  if (pipe != nullptr) {
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) families.append(buffer, n);
    pclose(pipe);
  }
  for (const char* family : {"DejaVu Sans", "IPAGothic"}) {
    if (families.find(family) == std::string::npos) {
      *missing += std::string(missing->empty() ? "" : ", ") + family;
    }
  }
  return missing->empty();
}

FontRecord Record(const char16_t* face, uint8_t size, uint8_t rightToLeft) {
  FontRecord record;
  const size_t units = std::char_traits<char16_t>::length(face);
  std::memcpy(record.faceName, face, std::min<size_t>(units, 32) * sizeof(char16_t));
  record.size = size;
  record.horizontalScale = 1;
  record.verticalScale = 1;
  record.weight = 1;
  record.rightToLeft = rightToLeft;
  return record;
}

// Layer 0's pixel value at (x, y).
uint32_t LayerPixel(int x, int y) {
  const Surface* s = PortSurfaceGet(0);
  return PortPixelRead(s->pixels + static_cast<size_t>(y) * s->rowStride +
                           static_cast<size_t>(x) * 2,
                       16);
}

enum class Side { kLeft, kCentre, kRight };

// A box on the sheet and what its ink must look like.
struct Region {
  std::string name;
  Rect box;
  int16_t leftMargin = 0;
  int16_t rightMargin = 0;
  Side side = Side::kLeft;
  int lines = 0;          // ink bands from top to bottom; 0: at least 3 (wrapped)
  int nearSlack = 3;      // pixels the ink may stay clear of its side
  bool shortText = true;  // the far side stays clear
  bool caret = false;     // caret-coloured pixels inside
};

class TextSheet : public testsupport::GfxFixture {
 protected:
  TextSheet() : GfxFixture(kW, kH) {}

  void SetUp() override {
    std::string missing;
    if (!FacesInstalled(&missing)) {
      GTEST_SKIP() << "fonts not installed (" << missing
                   << "): install fonts-dejavu-core and fonts-ipafont-gothic";
    }
    GfxFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // Right-to-left text is shaped only once the graphics library has registered its
    // shaper with the port, as the programs do at start-up.
    GfxRegisterPortHooks();
    ASSERT_EQ(PortFontInit(), 1u);
    UseLayerFormat();
    DcSetFillBg(dc_, COLOR_NONE);
    DcSetTextFlags(dc_, TEXT_FLAG_KEEP_BACKGROUND);
    DcSetLineGap(dc_, kLineGap);

    const FontRecord records[] = {
        Record(u"DejaVu Sans", 14, 0), Record(u"DejaVu Sans", 14, 1),
        Record(u"DejaVu Sans", 12, 0), Record(u"DejaVu Sans", 12, 1),
        Record(u"ＭＳ ゴシック", 16, 0), Record(u"DejaVu Sans", 18, 1),
    };
    FontHandle** handles[] = {&ltr_, &rtl_, &labelLtr_, &labelRtl_, &japanese_, &arabic_};
    for (size_t i = 0; i < std::size(records); ++i) {
      *handles[i] = DcOpenFont(dc_, &records[i]);
      ASSERT_NE(*handles[i], nullptr) << "font " << i;
    }
  }

  void TearDown() override {
    for (FontHandle* font : {ltr_, rtl_, labelLtr_, labelRtl_, japanese_, arabic_}) {
      if (font != nullptr) TextFontClose(font);
    }
    PortFontTerm();
    PortSetTextShaper(nullptr, nullptr);
    GfxFixture::TearDown();
  }

  // Layer 0 as 0xRRGGBB bytes, expanded as the window shows them.
  static std::vector<uint8_t> Rgb() {
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    std::vector<uint8_t> rgb;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint32_t v = LayerPixel(x, y);
        for (uint32_t mask : masks) {
          const ChannelInfo c = PortMaskInfo(mask);
          const uint32_t level = PortChannelExpand(v, mask, c.shift, c.lowBit, c.fill);
          rgb.push_back(static_cast<uint8_t>(level));
        }
      }
    }
    return rgb;
  }

  static TextLayout Layout(uint8_t align, int16_t left, int16_t right, int16_t top,
                           int16_t bottom, uint32_t colour = kText) {
    TextLayout layout;
    layout.textColor = colour;
    layout.surfaceTextColor = colour;
    layout.surfaceTextBackColor = kBackground;
    layout.horizontalAlign = align;
    layout.leftMargin = left;
    layout.rightMargin = right;
    layout.topMargin = top;
    layout.bottomMargin = bottom;
    return layout;
  }

  // A framed box; the frame lies one pixel outside it.
  Region Frame(const std::string& name, int column, int16_t top, int16_t height,
               const TextLayout& layout, Side side, int lines) {
    Region region;
    region.name = name;
    region.box = {kColumnLeft[column], top,
                  static_cast<int16_t>(kColumnLeft[column] + kColumnWidth - 1),
                  static_cast<int16_t>(top + height - 1)};
    region.leftMargin = layout.leftMargin;
    region.rightMargin = layout.rightMargin;
    region.side = side;
    region.lines = lines;
    DcSetPenColor(dc_, kFrame);
    DcSetFill(dc_, FILL_NONE, 0, 0);
    Rect frame{static_cast<int16_t>(region.box.left - 1),
               static_cast<int16_t>(region.box.top - 1),
               static_cast<int16_t>(region.box.right + 1),
               static_cast<int16_t>(region.box.bottom + 1)};
    DrawRect(dc_, &frame);
    return region;
  }

  void Label(int16_t top, const char16_t* text, bool rightToLeft = false, int16_t left = 6,
             int16_t right = kW - 7) {
    DcSetFontHandle(dc_, rightToLeft ? labelRtl_ : labelLtr_);
    const TextLayout layout = Layout(TEXT_ALIGN_START, 0, 0, 0, 0, kLabel);
    Rect box{left, top, right, static_cast<int16_t>(top + 13)};
    DrawTextBox(dc_, &box, &layout, text);
  }

  void Draw() {
    DcSetPenColor(dc_, COLOR_NONE);
    DcSetFill(dc_, FILL_SOLID_FOREGROUND, kBackground, 0);
    Rect all{0, 0, kW - 1, kH - 1};
    DrawRect(dc_, &all);

    Label(2, u"left-to-right", false, kColumnLeft[0],
          static_cast<int16_t>(kColumnLeft[0] + kColumnWidth - 1));
    Label(2, u"right-to-left", true, kColumnLeft[1],
          static_cast<int16_t>(kColumnLeft[1] + kColumnWidth - 1));

    // Box text: three alignments, margins 4 left, 6 right, 3 top and bottom, line gap 3.
    Label(20, u"Box text: start, centre, end aligned; margins 4 / 6; line gap 3");
    struct BoxCase {
      const char* name;
      uint8_t align;
      const char16_t* text[2];
      Side side[2];
    } boxes[] = {
        {"start", TEXT_ALIGN_START,
         {u"Start aligned\nto the left", u"Start aligned\nto the right"},
         {Side::kLeft, Side::kRight}},
        {"centre", TEXT_ALIGN_CENTER,
         {u"Centre aligned\nsecond line", u"Centre aligned\nsecond line"},
         {Side::kCentre, Side::kCentre}},
        {"end", TEXT_ALIGN_END, {u"End aligned\nto the right", u"End aligned\nto the left"},
         {Side::kRight, Side::kLeft}},
    };
    int16_t y = 36;
    for (const BoxCase& c : boxes) {
      for (int column = 0; column < 2; ++column) {
        const TextLayout layout = Layout(c.align, 4, 6, 3, 3);
        Region r = Frame(std::string("box ") + c.name + (column == 0 ? " ltr" : " rtl"), column,
                         y, 38, layout, c.side[column], 2);
        DcSetFontHandle(dc_, column == 0 ? ltr_ : rtl_);
        DrawTextBox(dc_, &r.box, &layout, c.text[column]);
        regions_.push_back(r);
      }
      y = static_cast<int16_t>(y + 41);
    }

    // Wrapped text, start aligned.
    Label(160, u"Wrapped text: breaks fall between any two characters");
    const char16_t* wrapped[2] = {
        u"This sentence is longer than its box, so it is wrapped onto further lines.",
        u"هذه جملة طويلة لا تتسع في سطر واحد فتلتف على عدة أسطر من اليمين."};
    for (int column = 0; column < 2; ++column) {
      const TextLayout layout = Layout(TEXT_ALIGN_START, 4, 4, 3, 3);
      Region r = Frame(std::string("wrap") + (column == 0 ? " ltr" : " rtl"), column, 176, 74,
                       layout, column == 0 ? Side::kLeft : Side::kRight, 0);
      r.shortText = false;
      DcSetFontHandle(dc_, column == 0 ? ltr_ : rtl_);
      DrawTextWrap(dc_, &r.box, &layout, wrapped[column]);
      regions_.push_back(r);
    }

    // Scrolling text: one line at four positions (mode 0: shifted from its place).
    Label(256, u"Scrolling text, positions 0, 30, 60, 90 from top to bottom");
    for (int column = 0; column < 2; ++column) {
      for (int i = 0; i < 4; ++i) {
        const TextLayout layout = Layout(TEXT_ALIGN_START, 2, 2, 3, 3);
        Region r = Frame("scroll " + std::to_string(kScrollPositions[i]) +
                             (column == 0 ? " ltr" : " rtl"),
                         column, static_cast<int16_t>(272 + i * 23), 20, layout,
                         column == 0 ? Side::kLeft : Side::kRight, 1);
        DcSetFontHandle(dc_, column == 0 ? ltr_ : rtl_);
        if (i > 0) r.nearSlack = 8;  // the cut may fall on a space
        DrawTextScroll(dc_, &r.box, &layout, u"Ticker 0123456789 ABCDEF", 0,
                       kScrollPositions[i]);
        regions_.push_back(r);
      }
    }

    // Edit text with a bar caret before "here".
    Label(366, u"Edit text with a caret (characters run left to right in both)");
    DcSetCaretMode(dc_, CARET_BAR);
    const char16_t edit[] = u"Edit text, line one\nCaret here";
    const uint32_t caretAt = static_cast<uint32_t>(std::u16string_view(edit).find(u"here"));
    for (int column = 0; column < 2; ++column) {
      const TextLayout layout = Layout(TEXT_ALIGN_START, 4, 4, 3, 3);
      Region r = Frame(std::string("edit") + (column == 0 ? " ltr" : " rtl"), column, 382, 38,
                       layout, column == 0 ? Side::kLeft : Side::kRight, 2);
      r.caret = true;
      DcSetFontHandle(dc_, column == 0 ? ltr_ : rtl_);
      CaretRecord caret;
      caret.value = kCaret;
      DrawTextEdit(dc_, &r.box, &layout, &caret, caretAt, edit);
      regions_.push_back(r);
    }

    // Japanese through the project's face name, Arabic shaped by the text transform.
    Label(426, u"Japanese, with half-width katakana", false, kColumnLeft[0],
          static_cast<int16_t>(kColumnLeft[0] + kColumnWidth - 1));
    Label(426, u"Arabic, shaped and right to left", false, kColumnLeft[1],
          static_cast<int16_t>(kColumnLeft[1] + kColumnWidth - 1));
    {
      const TextLayout layout = Layout(TEXT_ALIGN_START, 4, 4, 3, 3);
      Region r = Frame("japanese", 0, 442, 34, layout, Side::kLeft, 1);
      r.shortText = false;
      DcSetFontHandle(dc_, japanese_);
      DrawTextBox(dc_, &r.box, &layout, u"漢字 かな カナ ｶﾀｶﾅ ﾃｷｽﾄ");
      regions_.push_back(r);
    }
    {
      const TextLayout layout = Layout(TEXT_ALIGN_START, 4, 4, 3, 3);
      Region r = Frame("arabic", 1, 442, 34, layout, Side::kRight, 1);
      DcSetFontHandle(dc_, arabic_);
      DrawTextBox(dc_, &r.box, &layout, u"سلام، مرحبا بالعالم (123)");
      regions_.push_back(r);
    }
  }

  FontHandle* ltr_ = nullptr;
  FontHandle* rtl_ = nullptr;
  FontHandle* labelLtr_ = nullptr;
  FontHandle* labelRtl_ = nullptr;
  FontHandle* japanese_ = nullptr;
  FontHandle* arabic_ = nullptr;
  std::vector<Region> regions_;
};

// Where the text-coloured pixels of a region lie.
struct Ink {
  int count = 0;
  int caret = 0;
  int left = INT32_MAX;
  int right = INT32_MIN;
  int bands = 0;  // runs of rows with ink
};

Ink Measure(const Region& r, uint32_t text, uint32_t caret) {
  Ink ink;
  bool previous = false;
  for (int y = r.box.top; y <= r.box.bottom; ++y) {
    bool row = false;
    for (int x = r.box.left; x <= r.box.right; ++x) {
      const uint32_t v = LayerPixel(x, y);
      if (v == caret) ++ink.caret;
      if (v != text) continue;
      ++ink.count;
      row = true;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
    if (row && !previous) ++ink.bands;
    previous = row;
  }
  return ink;
}

TEST_F(TextSheet, EveryRegionHasInkOnTheSideItsAlignmentGives) {
  Draw();
  if (std::getenv("GUI_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(desktop::WriteBmp24(kGolden, kW, kH, Rgb()));
    std::printf("wrote %s\n", kGolden.c_str());
  }
  const uint32_t text = DcColorToNative(dc_, kText);
  const uint32_t caret = DcColorToNative(dc_, kCaret);
  // The far side of each scroll strip, per column, from the smallest position on.
  std::vector<int> scrollFar[2];
  for (const Region& r : regions_) {
    SCOPED_TRACE(r.name);
    const Ink ink = Measure(r, text, caret);
    const int area = (r.box.right - r.box.left + 1) * (r.box.bottom - r.box.top + 1);
    EXPECT_GE(ink.count, 40);
    EXPECT_LE(ink.count, area * 2 / 5);
    if (ink.count == 0) continue;
    const int gapLeft = ink.left - (r.box.left + r.leftMargin);
    const int gapRight = (r.box.right - r.rightMargin) - ink.right;
    EXPECT_GE(gapLeft, 0);
    EXPECT_GE(gapRight, 0);
    switch (r.side) {
      case Side::kLeft:
        EXPECT_LE(gapLeft, r.nearSlack);
        if (r.shortText) {
          EXPECT_GT(gapRight, 12);
        }
        break;
      case Side::kRight:
        EXPECT_LE(gapRight, r.nearSlack);
        if (r.shortText) {
          EXPECT_GT(gapLeft, 12);
        }
        break;
      case Side::kCentre:
        EXPECT_GT(gapLeft, 12);
        EXPECT_GT(gapRight, 12);
        EXPECT_LE(std::abs(gapLeft - gapRight), 4);
        break;
    }
    if (r.lines > 0) {
      EXPECT_EQ(ink.bands, r.lines);
    } else {
      EXPECT_GE(ink.bands, 3);
    }
    if (r.caret) {
      EXPECT_GE(ink.caret, 10);
    } else {
      EXPECT_EQ(ink.caret, 0);
    }
    if (r.name.rfind("scroll", 0) == 0) {
      const bool ltr = r.side == Side::kLeft;
      scrollFar[ltr ? 0 : 1].push_back(ltr ? gapRight : gapLeft);
    }
  }
  // The text moves by exactly the difference of the positions, away from its far side.
  for (const std::vector<int>& far : scrollFar) {
    ASSERT_EQ(far.size(), std::size(kScrollPositions));
    for (size_t i = 1; i < far.size(); ++i) {
      EXPECT_EQ(far[i] - far[i - 1], kScrollPositions[i] - kScrollPositions[i - 1])
          << "strip " << i;
    }
  }
}

}  // namespace
