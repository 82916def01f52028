// One picture sheet per family of interactive parts, painted by the system object's own
// paint pass onto the RGB565 display with a real face through the port's own font service
// (as guihost draws its screens), so that a person opening a sheet can read every caption,
// item and edited text, and compared pixel for pixel with a golden BMP under tests/golden.
// Each cell of a sheet is one part in one state the part draws differently; a cell is
// built, painted and taken from the display on its own, so that focus, pressing and the
// caret mode of one cell do not leak into the next. After a deliberate change of the
// drawing, GUI_UPDATE_GOLDEN=1 writes the sheets anew. Run with the fonts of the install
// script's packages only (scripts/test.sh sets FONTCONFIG_FILE), as CI does.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/parts/bar_graph_part.h"
#include "engine/parts/button_part.h"
#include "engine/parts/check_box_part.h"
#include "engine/parts/edit_box_part.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/ime_edit_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/list_box_part.h"
#include "engine/parts/radio_button_part.h"
#include "engine/parts/scroll_bar_part.h"
#include "engine/parts/table_part.h"
#include "engine/parts/text_part.h"
#include "engine/parts/ticker_part.h"
#include "engine/port/port_font.h"
#include "engine/port/port_surface.h"
#include "tests/support/golden_sheet.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;

constexpr int kDisplayW = 300;
constexpr int kDisplayH = 120;
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;

// Colours as the project gives them (0x00RRGGBB).
constexpr uint32_t kSheet = 0xC8C8C8;
constexpr uint32_t kInk = 0x102060;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLight = 0xF0F0F0;
constexpr uint32_t kDark = 0x505050;
constexpr uint32_t kFrame = 0x000000;
constexpr uint32_t kFace = 0xA0B8D0;
constexpr uint32_t kOn = 0x60C060;
constexpr uint32_t kFocus = 0xF0D060;
constexpr uint32_t kDisabled = 0x909090;
constexpr uint32_t kGreyText = 0x606060;
constexpr uint32_t kRed = 0xD03020;
constexpr uint32_t kBlue = 0x2050D0;

// The sheets' text face, as the project's font table names it, and its cell height.
constexpr const char16_t* kFaceName = u"DejaVu Sans";
constexpr uint8_t kFontSize = 11;

FontRecord Face(const char16_t* name, uint8_t size) {
  FontRecord f;
  std::char_traits<char16_t>::copy(f.faceName, name, std::char_traits<char16_t>::length(name));
  f.size = size;
  f.horizontalScale = 1;
  f.verticalScale = 1;
  f.weight = 1;
  return f;
}

// Whether the font service lists the face.
bool FaceListed(const char16_t* name) {
  for (uint16_t i = 0; i < PortFontFaceCount(); ++i) {
    const FontFaceEntry* entry = nullptr;
    if (PortFontFaceName(i, &entry) == 1 && std::u16string(entry->name) == name) {
      return true;
    }
  }
  return false;
}

// Border styles of group 1 (the application), set 1 (the layer), by number.
enum : uint16_t { kNoBevel = 0, kBevel1, kBevel2, kBevel2Frame, kBevel3Frame };

// Fills the record header: the part at `at` (x, y, width, height) of the screen.
void Head(ObjectRecordHeader& r, uint16_t type, std::array<int, 4> at, uint16_t id = 1) {
  r.type = type;
  r.id = id;
  r.x = static_cast<int16_t>(at[0]);
  r.y = static_cast<int16_t>(at[1]);
  r.width = static_cast<int16_t>(at[2]);
  r.height = static_cast<int16_t>(at[3]);
  r.flags = kShown;
  r.layer = 1;
}

class PartSheets : public PartHarness {
 protected:
  // One cell: where its part stands, and how it is built and brought to its state.
  struct Cell {
    std::array<int, 4> at;
    std::function<void(std::array<int, 4>)> make;
  };

  PartSheets() : PartHarness(kDisplayW, kDisplayH) {}

  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"",      u"OK",   u"Typing",      u"Check",
                       u"Radio", u"Lamp", u"Ticker text", u"Two words of text that wrap"};
    // The port's own font service instead of the harness's fixed-metric one.
    font_.reset();
    ASSERT_EQ(PortFontInit(), 1u);
    ASSERT_TRUE(FaceListed(kFaceName))
        << "the face DejaVu Sans is not installed: scripts/install.sh brings it with the "
           "package fonts-dejavu-core";
    tables_.fonts = {Face(kFaceName, kFontSize)};
    tables_.borderParts = 5;
    tables_.borders = {
        BorderStyle{0, 0, 0, 0xFFFFFFFFu, 0}, BorderStyle{1, kLight, kDark, 0xFFFFFFFFu, 1},
        BorderStyle{1, kLight, kDark, 0xFFFFFFFFu, 2}, BorderStyle{1, kLight, kDark, kFrame, 2},
        BorderStyle{1, kLight, kDark, kFrame, 3}};
    parent_->background = BackgroundBlock{FILL_SOLID_BACKGROUND, kSheet, kSheet, 0};
  }

  void TearDown() override {
    for (GuiObject* o : made_) {
      Discard(o);
    }
    made_.clear();
    PartHarness::TearDown();
    PortFontTerm();
  }

  // Builds the part of the record as a child of the screen.
  template <class T>
  T* Put(const ObjectRecordHeader& r) {
    T* part = Adopt(Build<T>(r));
    EXPECT_NE(part, nullptr) << std::hex << r.type;
    if (part != nullptr) {
      made_.push_back(part);
    }
    return part;
  }

  // As the system object hands the focus on: the part and its container chain.
  void Focus(GuiObject* part) { app->SetFocus(part); }

  // A raw RGB565 image (little-endian) of the colour function, kept by the fixture.
  uint16_t AddImage(int w, int h, const std::function<uint32_t(int, int)>& colour) {
    std::vector<uint8_t>& data = images_.emplace_back(static_cast<size_t>(w * h * 2));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint16_t p = Rgb565(colour(x, y));
        data[static_cast<size_t>((y * w + x) * 2)] = static_cast<uint8_t>(p);
        data[static_cast<size_t>((y * w + x) * 2 + 1)] = static_cast<uint8_t>(p >> 8);
      }
    }
    ImageRecord r{};
    r.type = 3;
    r.width = static_cast<uint16_t>(w);
    r.height = static_cast<uint16_t>(h);
    r.bitsPerPixel = 16;
    r.dataSize = static_cast<uint32_t>(data.size());
    r.data = data.data();
    tables_.images.push_back(r);
    return static_cast<uint16_t>(tables_.images.size());
  }

  // Paints every cell through the system object and compares the sheet's top-left
  // width x height with the golden picture.
  void Shoot(const std::string& name, int width, int height, const std::vector<Cell>& cells) {
    ASSERT_LE(width, kDisplayW);
    ASSERT_LE(height, kDisplayH);
    PaintAll();
    std::vector<uint8_t> rgb = Rgb(width, height);
    for (const Cell& c : cells) {
      c.make(c.at);
      ASSERT_FALSE(HasFatalFailure());
      PaintAll();
      const std::vector<uint8_t> shot = Rgb(width, height);
      for (int y = c.at[1]; y < c.at[1] + c.at[3] && y < height; ++y) {
        for (int x = c.at[0]; x < c.at[0] + c.at[2] && x < width; ++x) {
          const size_t i = static_cast<size_t>((y * width + x) * 3);
          std::copy_n(shot.begin() + static_cast<std::ptrdiff_t>(i), 3,
                      rgb.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (GuiObject* o : made_) {
        Discard(o);
      }
      made_.clear();
      app->SetCaretMode(0);
      Drain();
    }
    ASSERT_NO_FATAL_FAILURE(testsupport::ExpectGoldenSheet(
        std::string(GUI_SOURCE_DIR) + "/tests/golden/" + name + ".bmp", width, height, rgb));
  }

 private:
  static uint16_t Rgb565(uint32_t c) {
    return static_cast<uint16_t>(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 |
                                 ((c >> 3) & 0x1F));
  }

  void PaintAll() {
    app->Invalidate(nullptr, INVALIDATE_FULL);
    Drain();
  }

  // The display's pixels, widened from RGB565 to 8 bits a channel.
  static std::vector<uint8_t> Rgb(int width, int height) {
    const Surface* s = PortSurfaceGet(0);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y) {
      const auto* row =
          reinterpret_cast<const uint16_t*>(s->pixels + static_cast<size_t>(y) * s->rowStride);
      for (int x = 0; x < width; ++x) {
        const uint16_t p = row[x];
        const auto r = static_cast<uint8_t>((p >> 11) & 0x1F);
        const auto g = static_cast<uint8_t>((p >> 5) & 0x3F);
        const auto b = static_cast<uint8_t>(p & 0x1F);
        rgb.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
        rgb.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
        rgb.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
      }
    }
    return rgb;
  }

  std::vector<GuiObject*> made_;
  std::vector<std::vector<uint8_t>> images_;
};

// ---- buttons ---------------------------------------------------------------------------

ButtonPartRecord ButtonRecord(std::array<int, 4> at, uint16_t border) {
  ButtonPartRecord r{};
  Head(r, TYPE_BUTTON_PART, at);
  r.kind = BUTTON_KIND_MOMENTARY;
  r.captionId = 1;
  r.captionLayout.textColor = kInk;
  r.captionLayout.horizontalAlign = TEXT_ALIGN_CENTER;
  r.captionLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
  r.borderStyle = border;
  r.normalLook = BackgroundBlock{FILL_SOLID_BACKGROUND, kFace, kFace, 0};
  r.onLook = BackgroundBlock{FILL_SOLID_BACKGROUND, kOn, kOn, 0};
  r.focusLook = BackgroundBlock{FILL_SOLID_BACKGROUND, kFocus, kFocus, 0};
  r.disabledLook = BackgroundBlock{FILL_SOLID_BACKGROUND, kDisabled, kDisabled, 0};
  return r;
}

// Rows: bevel styles (none, 1, 2, 2 with a frame, 3 with a frame); the states normal,
// pressed by the pointer, focused, disabled, toggled on; images and an ellipse.
TEST_F(PartSheets, Buttons) {
  const int w = 36;
  const int h = 18;
  auto at = [&](int column, int row) {
    return std::array<int, 4>{2 + column * (w + 2), 2 + row * (h + 2), w, h};
  };
  std::vector<Cell> cells;
  for (uint16_t border = kNoBevel; border <= kBevel3Frame; ++border) {
    const int column = border;
    cells.push_back({at(column, 0), [border, this](std::array<int, 4> a) {
                       Put<ButtonPart>(ButtonRecord(a, border));
                     }});
    cells.push_back({at(column, 1), [border, this](std::array<int, 4> a) {
                       Put<ButtonPart>(ButtonRecord(a, border));
                       PressAt(a[0] + a[2] / 2, a[1] + a[3] / 2);
                     }});
  }
  cells.push_back({at(0, 2), [this](std::array<int, 4> a) {
                     Focus(Put<ButtonPart>(ButtonRecord(a, kBevel1)));
                   }});
  cells.push_back({at(1, 2), [this](std::array<int, 4> a) {
                     ButtonPartRecord r = ButtonRecord(a, kBevel1);
                     r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
                     Put<ButtonPart>(r);
                   }});
  cells.push_back({at(2, 2), [this](std::array<int, 4> a) {
                     ButtonPartRecord r = ButtonRecord(a, kBevel2);
                     r.kind = BUTTON_KIND_TOGGLE;
                     Put<ButtonPart>(r)->SetState(BUTTON_STATE_ON);
                   }});
  cells.push_back({at(3, 2), [this](std::array<int, 4> a) {
                     ButtonPartRecord r = ButtonRecord(a, kBevel1);
                     r.shape = BUTTON_SHAPE_ELLIPSE;
                     Put<ButtonPart>(r);
                   }});
  cells.push_back({at(4, 2), [this](std::array<int, 4> a) {
                     ButtonPartRecord r = ButtonRecord(a, kNoBevel);
                     r.shape = BUTTON_SHAPE_RECT_IMAGE;
                     r.normalLook.imageId = AddImage(a[2], a[3], [](int x, int y) {
                       return (x / 4 + y / 4) % 2 == 0 ? kFace : kWhite;
                     });
                     Put<ButtonPart>(r);
                   }});
  cells.push_back({at(4, 3), [this](std::array<int, 4> a) {
                     ButtonPartRecord r = ButtonRecord(a, kNoBevel);
                     r.shape = BUTTON_SHAPE_RECT_IMAGE;
                     r.normalLook.imageId = AddImage(a[2], a[3], [](int, int) { return kBlue; });
                     r.onLook.imageId =
                         AddImage(a[2], a[3], [](int x, int) { return x < 18 ? kRed : kWhite; });
                     Put<ButtonPart>(r);
                     PressAt(a[0] + 4, a[1] + 4);
                   }});
  Shoot("button_sheet", 192, 82, cells);
}

// ---- check boxes and radio buttons -----------------------------------------------------

template <class Record>
void Choice(Record& r, uint16_t caption) {
  r.captionId = caption;
  r.captionLayout.textColor = kInk;
  r.captionLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
  r.focusColor = kFocus;
  r.disabledTextColor = kGreyText;
}

CheckBoxPartRecord CheckRecord(std::array<int, 4> at, uint16_t border) {
  CheckBoxPartRecord r{};
  Head(r, TYPE_CHECK_BOX_PART, at);
  Choice(r, 3);
  r.boxSize = 12;
  r.boxColor = kWhite;
  r.disabledBoxColor = kDisabled;
  r.borderStyle = border;
  return r;
}

RadioButtonPartRecord RadioRecord(std::array<int, 4> at, uint16_t border) {
  RadioButtonPartRecord r{};
  Head(r, TYPE_RADIO_BUTTON_PART, at);
  Choice(r, 4);
  r.group = 1;
  r.markSize = 12;
  r.markColor = kWhite;
  r.disabledMarkColor = kDisabled;
  r.borderStyle = border;
  return r;
}

// Columns: off, on, focused and on, disabled and on, on with a two-pixel framed bevel and
// a larger mark. Rows: check boxes, radio buttons.
TEST_F(PartSheets, CheckBoxesAndRadioButtons) {
  const int w = 54;
  const int h = 16;
  auto at = [&](int column, int row) {
    return std::array<int, 4>{2 + column * (w + 2), 2 + row * (h + 4), w, h};
  };
  struct State {
    bool on;
    bool focused;
    bool disabled;
    uint16_t border;
    uint16_t size;
  };
  const State states[] = {{false, false, false, kBevel1, 12},
                          {true, false, false, kBevel1, 12},
                          {true, true, false, kBevel1, 12},
                          {true, false, true, kBevel1, 12},
                          {true, false, false, kBevel2Frame, 16}};
  std::vector<Cell> cells;
  for (int i = 0; i < 5; ++i) {
    const State st = states[i];
    cells.push_back({at(i, 0), [st, this](std::array<int, 4> a) {
                       CheckBoxPartRecord r = CheckRecord(a, st.border);
                       r.boxSize = st.size;
                       if (st.disabled) {
                         r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
                       }
                       auto* box = Put<CheckBoxPart>(r);
                       box->SetState(st.on ? 1 : 0);
                       if (st.focused) {
                         Focus(box);
                       }
                     }});
    cells.push_back({at(i, 1), [st, this](std::array<int, 4> a) {
                       RadioButtonPartRecord r = RadioRecord(a, st.border);
                       r.markSize = st.size;
                       if (st.disabled) {
                         r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
                       }
                       auto* radio = Put<RadioButtonPart>(r);
                       radio->SetState(st.on ? 1 : 0);
                       if (st.focused) {
                         Focus(radio);
                       }
                     }});
  }
  Shoot("choice_sheet", 4 + 5 * (w + 2), 4 + 2 * (h + 4), cells);
}

// ---- scroll bars and bar graphs ----------------------------------------------------------

ScrollBarPartRecord ScrollRecord(std::array<int, 4> at, uint8_t orientation) {
  ScrollBarPartRecord r{};
  Head(r, TYPE_SCROLL_BAR_PART, at);
  r.orientation = orientation;
  r.borderStyleId = kBevel1;
  r.arrowColor = kFace;
  r.trackColor = kLight;
  r.triangleColor = kInk;
  r.backgroundColor = kDisabled;
  r.rangeFirst = 0;
  r.rangeSecond = 100;
  r.pageSize = 20;
  r.frameColor = 0xFFFFFFFFu;
  return r;
}

// Top: horizontal bars at 0, 40 and 100, one with a frame, one disabled, one with image
// arrows, one with its first arrow pressed. Right: vertical bars likewise. Bottom: the
// four bar graph directions at 30 and 70.
TEST_F(PartSheets, ScrollBarsAndBarGraphs) {
  struct Bar {
    uint8_t orientation;
    int32_t value;
    int variant;  // 0 plain, 1 frame, 2 disabled, 3 image arrows, 4 first arrow pressed
  };
  std::vector<Cell> cells;
  const Bar horizontal[] = {{SCROLL_BAR_HORIZONTAL, 0, 0},
                            {SCROLL_BAR_HORIZONTAL, 40, 1},
                            {SCROLL_BAR_HORIZONTAL, 100, 2},
                            {SCROLL_BAR_HORIZONTAL, 40, 3},
                            {SCROLL_BAR_HORIZONTAL, 40, 4}};
  const Bar vertical[] = {{0, 0, 0}, {0, 40, 1}, {0, 100, 2}, {0, 40, 3}, {0, 40, 4}};
  auto make = [this](Bar b) {
    return [b, this](std::array<int, 4> a) {
      ScrollBarPartRecord r = ScrollRecord(a, b.orientation);
      if (b.variant == 1) {
        r.frameColor = kFrame;
      }
      if (b.variant == 2) {
        r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
      }
      if (b.variant == 3) {
        r.imageArrows = 1;
        const int side = b.orientation == SCROLL_BAR_HORIZONTAL ? a[3] : a[2];
        r.firstImage = AddImage(side, side, [](int x, int y) { return x == y ? kRed : kWhite; });
        r.secondImage = AddImage(
            side, side, [side](int x, int y) { return x == side - 1 - y ? kRed : kWhite; });
        r.firstPressedImage = r.secondPressedImage = r.firstImage;
      }
      auto* bar = Put<ScrollBarPart>(r);
      bar->SetValue(b.value);
      if (b.variant == 4) {
        PressAt(a[0] + 2, a[1] + 2);
      }
    };
  };
  for (int i = 0; i < 5; ++i) {
    cells.push_back({{2, 2 + i * 18, 120, 16}, make(horizontal[i])});
    cells.push_back({{128 + i * 18, 2, 16, 88}, make(vertical[i])});
  }
  const uint8_t directions[] = {BAR_FROM_LEFT, BAR_FROM_RIGHT, BAR_FROM_TOP, BAR_FROM_BOTTOM};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j) {
      const uint8_t d = directions[i];
      const int32_t value = j == 0 ? 30 : 70;
      cells.push_back({{2 + (i * 2 + j) * 24, 94, 22, 22}, [d, value, this](std::array<int, 4> a) {
                         BarGraphPartRecord r{};
                         Head(r, TYPE_BAR_GRAPH_PART, a);
                         r.backFill = BackgroundBlock{FILL_SOLID_BACKGROUND, kWhite, kWhite, 0};
                         r.barFill = BackgroundBlock{FILL_SOLID_BACKGROUND, kBlue, kBlue, 0};
                         r.direction = d;
                         r.rangeA = 0;
                         r.rangeB = 100;
                         Put<BarGraphPart>(r)->SetValue(value);
                       }});
    }
  }
  Shoot("scroll_bar_sheet", 218, 118, cells);
}

// ---- list boxes and tables ---------------------------------------------------------------

ListBoxPartRecord ListRecord(std::array<int, 4> at) {
  ListBoxPartRecord r{};
  Head(r, TYPE_LIST_BOX_PART, at);
  r.textStyle.textColor = kInk;
  r.borderStyleId = kBevel1;
  r.backgroundColor = kWhite;
  r.focusedBackgroundColor = kFocus;
  r.disabledBackgroundColor = kDisabled;
  r.scrollBarTrackColor = kLight;
  r.scrollBarArrowColor = kFace;
  r.scrollBarThumbColor = kInk;
  r.scrollBarWidth = 10;
  r.selectionColor = kOn;
  r.maxItemCount = 20;
  return r;
}

// Top: list boxes with three items (one selected), with seven (a scroll bar, scrolled by
// two), focused, disabled. Bottom: tables: not focused; focused with grid widths 0, 1
// and 2 and the current cell filled, its text coloured, both.
TEST_F(PartSheets, ListBoxesAndTables) {
  std::vector<Cell> cells;
  const char16_t* items[] = {u"One", u"Two", u"Three", u"Four", u"Five", u"Six", u"Seven"};
  for (int i = 0; i < 4; ++i) {
    cells.push_back({{2 + i * 68, 2, 66, 44}, [i, &items, this](std::array<int, 4> a) {
                       ListBoxPartRecord r = ListRecord(a);
                       if (i == 3) {
                         r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
                       }
                       auto* list = Put<ListBoxPart>(r);
                       const int count = i == 0 ? 3 : 7;
                       for (int k = 0; k < count; ++k) {
                         list->InsertItem(static_cast<int16_t>(k), items[k]);
                       }
                       list->SelectItem(i == 1 ? 3 : 1);
                       if (i == 1) {
                         list->SetTopIndex(2);
                       }
                       if (i == 2) {
                         Focus(list);
                       }
                     }});
  }
  // The current cell shows its selection look only while the table has the focus.
  struct Grid {
    uint16_t width;
    uint8_t look;
    bool focused;
  };
  const Grid grids[] = {{1, TABLE_LOOK_FILL, false},
                        {0, TABLE_LOOK_FILL, true},
                        {1, TABLE_LOOK_TEXT, true},
                        {2, TABLE_LOOK_BOTH, true}};
  for (int i = 0; i < 4; ++i) {
    const Grid g = grids[i];
    cells.push_back({{2 + i * 68, 50, 66, 50}, [g, this](std::array<int, 4> a) {
                       TablePartRecord r{};
                       Head(r, TYPE_TABLE_PART, a);
                       r.columnCount = 3;
                       r.rowCount = 3;
                       r.columnWidth = 20;
                       r.rowHeight = 15;
                       r.cellFill = FillStyle{FILL_SOLID_BACKGROUND, 0, kWhite};
                       r.selectedFill = FillStyle{FILL_SOLID_BACKGROUND, 0, kOn};
                       r.cellLayout.textColor = kInk;
                       r.cellLayout.horizontalAlign = TEXT_ALIGN_CENTER;
                       r.cellLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
                       r.selectedTextColor = kRed;
                       r.selectionLook = g.look;
                       r.gridLineColor = kDark;
                       r.gridLineWidth = g.width;
                       r.borderStyleId = kBevel1;
                       auto* table = Put<TablePart>(r);
                       table->SetCellText(0, 0, u"A1");
                       table->SetCellText(1, 1, u"B2");
                       table->SetCellText(2, 2, u"C3");
                       table->SelectCell(1, 1);
                       if (g.focused) {
                         Focus(table);
                       }
                     }});
  }
  Shoot("list_table_sheet", 274, 102, cells);
}

// ---- edit boxes --------------------------------------------------------------------------

EditBoxPartRecord EditRecord(std::array<int, 4> at) {
  EditBoxPartRecord r{};
  Head(r, TYPE_EDIT_BOX_PART, at);
  r.capacity = 16;
  // Lighter than the black caret, so that a letter drawn over the caret bar shows.
  r.textLayout.textColor = kBlue;
  r.textLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
  r.textLayout.leftMargin = 2;
  r.textLayout.rightMargin = 2;
  r.borderStyle = kBevel1;
  r.backgroundColor = kWhite;
  r.focusBackgroundColor = kFocus;
  r.disabledBackgroundColor = kDisabled;
  r.caretStyle = EDITBOX_CARET_EDIT;
  return r;
}

// Rows, top to bottom: not focused, focused with the caret before the 'i' of "Typing"
// in caret modes 0 to 3; a focused box with caret style 0, disabled, a password, a
// grouped number, a caret at the start and at the end, an input-method box focused.
TEST_F(PartSheets, EditBoxes) {
  const int w = 44;
  const int h = 14;
  auto at = [&](int column, int row) {
    return std::array<int, 4>{2 + column * (w + 2), 2 + row * (h + 2), w, h};
  };
  std::vector<Cell> cells;
  auto typing = [this](int mode, bool focused, uint16_t caret) {
    return [=, this](std::array<int, 4> a) {
      auto* box = Put<EditBoxPart>(EditRecord(a));
      box->SetText(u"Typing");
      box->SetCaretIndex(caret);
      app->SetCaretMode(static_cast<uint8_t>(mode));
      if (focused) {
        Focus(box);
      }
    };
  };
  cells.push_back({at(0, 0), typing(0, false, 3)});
  for (int mode = 0; mode < 4; ++mode) {
    cells.push_back({at(mode, 1), typing(mode, true, 3)});
  }
  cells.push_back({at(1, 0), typing(0, true, 0)});
  cells.push_back({at(2, 0), typing(0, true, 6)});
  cells.push_back({at(3, 0), [this](std::array<int, 4> a) {
                     EditBoxPartRecord r = EditRecord(a);
                     r.caretStyle = 0;
                     auto* box = Put<EditBoxPart>(r);
                     box->SetText(u"Typing");
                     Focus(box);
                   }});
  cells.push_back({at(0, 2), [this](std::array<int, 4> a) {
                     EditBoxPartRecord r = EditRecord(a);
                     r.flags &= ~uint32_t{OBJ_FLAG_ENABLED};
                     Put<EditBoxPart>(r)->SetText(u"Typing");
                   }});
  cells.push_back({at(1, 2), [this](std::array<int, 4> a) {
                     auto* box = Put<EditBoxPart>(EditRecord(a));
                     box->SetPasswordMode(1);
                     box->SetText(u"abc");
                     box->SetCaretIndex(1);
                     Focus(box);
                   }});
  cells.push_back({at(2, 2), [this](std::array<int, 4> a) {
                     EditBoxPartRecord r = EditRecord(a);
                     r.valueKind = EDITBOX_KIND_I32;
                     r.textLayout.horizontalAlign = TEXT_ALIGN_END;
                     auto* box = Put<EditBoxPart>(r);
                     box->SetGrouping(1);
                     box->SetText(u"-1234");
                   }});
  cells.push_back({at(3, 2), [this](std::array<int, 4> a) {
                     ImeEditPartRecord r{};
                     static_cast<EditBoxPartRecord&>(r) = EditRecord(a);
                     r.type = TYPE_IME_EDIT_PART;
                     r.caretColor = kRed;
                     auto* box = Put<ImeEditPart>(r);
                     box->SetText(u"Typing");
                     box->SetCaretIndex(3);
                     Focus(box);
                   }});
  Shoot("edit_box_sheet", 4 + 4 * (w + 2), 4 + 3 * (h + 2), cells);
}

// ---- tickers, text parts, image texts, lamps -------------------------------------------

// Row 1: a ticker, a text part with a filled background and a bevel, one wrapping at
// the box width (before the first character that does not fit, inside a word too). Row 2: image
// texts (two digits with images and one without). Row 3: lamps, rectangle and ellipse, in two
// states, one with a bevel.
TEST_F(PartSheets, TickersTextsImageTextsAndLamps) {
  std::vector<Cell> cells;
  cells.push_back({{2, 2, 60, 14}, [this](std::array<int, 4> a) {
                     TickerPartRecord r{};
                     Head(r, TYPE_TICKER_PART, a);
                     r.displayMode = TICKER_DISPLAY_PLAIN;
                     r.capacity = 32;
                     r.stringId = 6;
                     r.textColor = kInk;
                     Put<TickerPart>(r);
                   }});
  cells.push_back({{64, 2, 60, 18}, [this](std::array<int, 4> a) {
                     TextPartRecord r{};
                     Head(r, TYPE_TEXT_PART, a);
                     r.stringId = 2;
                     r.textStyle.textColor = kInk;
                     r.textStyle.horizontalAlign = TEXT_ALIGN_CENTER;
                     r.textStyle.verticalAlign = TEXT_VALIGN_MIDDLE;
                     r.borderStyleId = kBevel2;
                     r.fillPattern = FILL_SOLID_BACKGROUND;
                     r.backgroundColor = kWhite;
                     r.singleLine = 1;
                     Put<TextPart>(r);
                   }});
  cells.push_back({{126, 2, 64, 40}, [this](std::array<int, 4> a) {
                     TextPartRecord r{};
                     Head(r, TYPE_TEXT_PART, a);
                     r.stringId = 7;
                     r.textStyle.textColor = kInk;
                     r.fillPattern = FILL_SOLID_BACKGROUND;
                     r.backgroundColor = kFocus;
                     r.singleLine = 0;
                     r.lineGap = 2;
                     Put<TextPart>(r);
                   }});
  cells.push_back(
      {{2, 46, 80, 20}, [this](std::array<int, 4> a) {
         std::array<NumBmpPair, NUM_BMP_PAIRS> table{};
         table[0] = NumBmpPair{
             u'1', AddImage(8, 16, [](int x, int) { return x >= 3 && x <= 4 ? kRed : kWhite; })};
         table[1] = NumBmpPair{
             u'2', AddImage(12, 20, [](int, int y) { return y % 6 < 2 ? kBlue : kWhite; })};
         tables_.numBmps = {table};
         ImageTextPartRecord r{};
         Head(r, TYPE_IMAGE_TEXT_PART, a);
         r.tableId = 1;
         r.capacity = 8;
         Put<ImageTextPart>(r)->SetText(u"1232");
       }});
  static const BackgroundBlock kStates[] = {BackgroundBlock{FILL_SOLID_BACKGROUND, kDark, kDark, 0},
                                            BackgroundBlock{FILL_SOLID_BACKGROUND, kOn, kOn, 0}};
  struct Lamp {
    uint8_t shape;
    uint8_t state;
    uint16_t border;
  };
  const Lamp lamps[] = {{LAMP_SHAPE_RECT, 0, kNoBevel},
                        {LAMP_SHAPE_RECT, 1, kBevel2},
                        {LAMP_SHAPE_ELLIPSE, 0, kNoBevel},
                        {LAMP_SHAPE_ELLIPSE, 1, kBevel2}};
  for (int i = 0; i < 4; ++i) {
    const Lamp l = lamps[i];
    cells.push_back({{2 + i * 40, 70, 38, 20}, [l, this](std::array<int, 4> a) {
                       LampPartRecord r{};
                       Head(r, TYPE_LAMP_PART, a);
                       r.captionId = 5;
                       r.captionLayout.textColor = kWhite;
                       r.captionLayout.horizontalAlign = TEXT_ALIGN_CENTER;
                       r.captionLayout.verticalAlign = TEXT_VALIGN_MIDDLE;
                       r.borderStyleId = l.border;
                       r.shapeKind = l.shape;
                       r.stateCount = 2;
                       r.stateTable = kStates;
                       Put<LampPart>(r)->SetState(l.state);
                     }});
  }
  Shoot("display_part_sheet", 192, 92, cells);
}

}  // namespace
