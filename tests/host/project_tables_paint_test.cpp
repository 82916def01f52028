// The project's screens as their tables describe them, painted by the engine onto an
// 800 x 480 RGB565 layer with the compiled project tables and the installed fonts: a
// stand-in screen class builds the children from the child table through the part type
// table. Outside every child the screen's background shows (image 129 on screen 0,
// black on screen 1, white on screen 2); each lamp shows its state-0 image where
// nothing lies above it; every child draws something.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/image_text_part.h"
#include "engine/parts/lamp_part.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_font.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "host/project/project_data.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/headless_display.h"
#include "tests/support/rle_image.h"

namespace {

using testsupport::DecodedImage;
using testsupport::DecodeRleImage;
using testsupport::EngineFixture;
using testsupport::MakeInCurrentPool;

// Paints each of the three screens headlessly and checks the pixels against the project tables
// themselves. TableApp builds screens and parts from the compiled records. CreateScreen wraps a
// screen record in a TableScreen, whose CreateChildren walks that screen's child table and asks
// CreateObject for each part; CreateObject finds the part type's factory and builds in the
// creator's pool. SetUp opens the screen named by the test parameter and drains the message queue,
// so painting is finished before any pixel is read. Each test then walks the same child table and
// compares surface 0 with what the records predict.
constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Keeps the top 5, 6 and 5 bits of the red, green and blue bytes of a 0xRRGGBB colour: 0xFFFFFF
// gives 0xFFFF, 0xFF0000 gives 0xF800 and 0x000000 gives 0.
uint16_t Rgb565(uint32_t c) {
  return static_cast<uint16_t>(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 |
                               ((c >> 3) & 0x1F));
}

// Offsets by y rows of rowStride from the surface's pixel base, then indexes column x as a 16-bit
// pixel. There is no bounds check, so callers must keep x in 0..799 and y in 0..479.
uint16_t Pixel(int x, int y) {
  const Surface* s = PortSurfaceGet(0);
  return reinterpret_cast<const uint16_t*>(s->pixels + static_cast<size_t>(y) * s->rowStride)[x];
}

// A screen built from its child table as the project's screens build theirs.
class TableScreen : public ContainerBase {
 public:
  // Screen index used for the child-table lookup; CreateScreen sets it, and CreateChildren reads
  // it.
  uint16_t number = 0;
  // Entry 0 of a child table holds no record, so the walk runs from 1 to count inclusive, and a
  // null table creates nothing. A part that fails to build is reported and skipped, so the rest of
  // the screen still appears. Each child is added to the screen before Attach is called on it. The
  // method returns 1 even after failures, which show up only through ADD_FAILURE.
  uint16_t CreateChildren() override {
    size_t count = 0;
    const ProjectChildEntry* table = ProjectChildTable(number, &count);
    GuiSystem* app = GetApplication();
    for (size_t k = 1; table != nullptr && k <= count; ++k) {
      GuiObject* child = app->CreateObject(table[k].record->type, table[k].record, this);
      if (child == nullptr) {
        ADD_FAILURE() << "child " << k << " of screen " << number << " not created";
        continue;
      }
      AddChild(child);
      child->Attach(this);
    }
    return 1;
  }
};

class TableApp : public GuiSystem {
 public:
  // Types found in the part type table are built from their record with that entry's factory; any
  // other type falls back to GuiSystem. When a creator is given, its pool becomes the current one
  // first, so each child is allocated in its screen's pool.
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override {
    const PartTypeEntry* entry = PartTypeFind(objectType);
    if (entry == nullptr) {
      return GuiSystem::CreateObject(objectType, record, creator);
    }
    if (creator != nullptr) {
      uint8_t poolId = 0;
      uint8_t subPoolId = 0;
      creator->GetPool(&poolId, &subPoolId);
      SetPool(poolId, subPoolId);
    }
    return BuildFromRecord(objectType, record, entry->create, entry->readsRecord);
  }
  // Returns null for a screen id with no record. Otherwise a TableScreen is made in the current
  // pool, told its number for the child-table lookup, and given the record's attributes.
  GuiObject* CreateScreen(uint16_t screenId) override {
    const ContainerRecord* record = ProjectScreenRecord(screenId);
    if (record == nullptr) {
      return nullptr;
    }
    auto* screen = MakeInCurrentPool<TableScreen>(*this);
    if (screen == nullptr) {
      return nullptr;
    }
    screen->number = screenId;
    screen->SetAttributes(record);
    return screen;
  }
};

class ProjectTablesPaintTest : public EngineFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The display is started with the compiled project tables before fonts, locale and the
  // application are set up. The start record is then applied, the application is attached with no
  // parent and made visible, and the screen given by the test parameter is opened. The record's
  // fill pattern -2 matches the screens' own 0xFFFE. The final Drain lets every paint message run
  // before a test samples the surface.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &ProjectCompiledTables()));
    ASSERT_EQ(PortFontInit(), 1u);
    PortSetLocale(0);
    app = ApplicationConstruct<TableApp>();
    app_ = app;
    // The host's start record.
    SystemConfigRecord r{};
    r.type = TYPE_GUI_SYSTEM;
    r.id = 1;
    r.width = kWidth;
    r.height = kHeight;
    r.flags = 0x20007;
    r.layer = 1;
    r.background.fillPattern = -2;
    r.systemFont = 1;
    r.layerColor1 = r.layerColor2 = r.layerColor3 = r.layerColor4 = 0xFFFFFFFFu;
    r.paletteSize = 256;
    r.paletteId = 1;
    r.layerCount = 1;
    r.tickPeriod = 10;
    ASSERT_EQ(app->SetAttributes(&r), 1u);
    ASSERT_EQ(app->Attach(nullptr), 1u);
    app->SetVisible(1);
    ASSERT_EQ(app->OpenScreen(static_cast<uint16_t>(GetParam())), 1);
    Drain();
  }

  // Reverses SetUp: the application is destroyed while the fixture, fonts and display still exist,
  // and the display stops last.
  void TearDown() override {
    app->Destroy();
    EngineFixture::TearDown();
    PortFontTerm();
    testsupport::StopHeadlessDisplay();
  }

  // A timeout of 0 keeps PortMsgGet from waiting. Messages posted while dispatching are picked up
  // by the same loop, so it returns only once the queue is empty or a get fails.
  void Drain() {
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      app->DispatchMessage(&m);
    }
  }

  // The displays start empty: a text in each.
  void ShowDigits() {
    auto* container = static_cast<ContainerBase*>(app->GetCurrentScreen());
    // Ids 10 and 32 are screen 0's text displays and 39 is screen 1's. On another screen the
    // lookup yields nothing or a different part, the dynamic_cast gives null, and that id is
    // skipped.
    for (uint16_t id : {uint16_t{10}, uint16_t{32}, uint16_t{39}}) {
      if (auto* text = dynamic_cast<ImageTextPart*>(container->FindChildById(id))) {
        text->SetText(u"12.3");
      }
    }
    // Lets the new texts paint before a test captures pixels.
    Drain();
  }

  TableApp* app = nullptr;
};

struct Box {
  int left, top, right, bottom;  // inclusive
  bool Holds(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

Box BoxOf(const ObjectRecordHeader& r) {
  // Figures spill their pen over the box: a margin of a few pixels covers that.
  const int margin =
      r.type == TYPE_LINE_FIGURE || r.type == TYPE_POLYLINE_FIGURE || r.type == TYPE_POLYGON_FIGURE
          ? 3
          : 0;
  return Box{r.x - margin, r.y - margin, r.x + r.width - 1 + margin, r.y + r.height - 1 + margin};
}

// A failed lookup or decode is reported with EXPECT rather than ASSERT, so the caller gets an
// empty image and carries on.
DecodedImage Decoded(uint16_t id) {
  DecodedImage d;
  std::string why;
  ImageRef ref = ProjectCompiledTables().Image(id);
  EXPECT_TRUE(ref != nullptr && *ref != nullptr && DecodeRleImage(**ref, &d, &why))
      << "image " << id << ": " << why;
  return d;
}

TEST_P(ProjectTablesPaintTest, OutsideEveryChildTheScreensBackgroundShows) {
  const int screen = GetParam();
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(static_cast<uint16_t>(screen), &count);
  ASSERT_NE(table, nullptr);
  std::vector<Box> boxes;
  // The children's boxes mark the areas where this test does not judge the background.
  for (size_t k = 1; k <= count; ++k) boxes.push_back(BoxOf(*table[k].record));
  DecodedImage background;
  if (screen == 0) {
    background = Decoded(129);
    ASSERT_EQ(background.width, kWidth);
    ASSERT_EQ(background.height, kHeight);
  }
  int checked = 0;
  int wrong = 0;
  // Sampling every third pixel in each direction gives 267 columns by 160 rows, which keeps the
  // scan short while still crossing each uncovered strip.
  for (int y = 0; y < kHeight; y += 3) {
    for (int x = 0; x < kWidth; x += 3) {
      bool covered = false;
      for (const Box& b : boxes) covered = covered || b.Holds(x, y);
      if (covered) continue;
      // Screen 0 is compared pixel for pixel with its decoded background image 129, screen 1 with
      // black and screen 2 with white.
      const uint16_t want = screen == 0   ? background.Pixel(x, y)
                            : screen == 1 ? Rgb565(0x000000)
                                          : Rgb565(0xFFFFFF);
      ++checked;
      // Every mismatch is counted, but only the first five are printed.
      if (Pixel(x, y) != want && ++wrong <= 5) {
        ADD_FAILURE() << "(" << x << ", " << y << "): " << Pixel(x, y) << ", want " << want;
      }
    }
  }
  // Fails if the boxes cover nearly everything, which would otherwise let the test pass on a
  // handful of samples.
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(wrong, 0);
}

TEST_P(ProjectTablesPaintTest, EachLampShowsItsFirstStateWhereNothingLiesAbove) {
  const int screen = GetParam();
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(static_cast<uint16_t>(screen), &count);
  ASSERT_NE(table, nullptr);
  for (size_t k = 1; k <= count; ++k) {
    const ObjectRecordHeader& head = *table[k].record;
    if (head.type != TYPE_LAMP_PART) continue;
    // Only lamp records reach this point, so the downcast reaches the lamp's state table.
    const auto& lamp = static_cast<const LampPartRecord&>(head);
    const uint16_t imageId = lamp.stateTable[0].imageId;
    const DecodedImage image = Decoded(imageId);
    // Type and key colour come from the image record. The key is converted to RGB565 so that it
    // compares with decoded pixels.
    ImageRef ref = ProjectCompiledTables().Image(imageId);
    const uint16_t type = (*ref)->type;
    const uint16_t key = Rgb565((*ref)->keyColor);
    int compared = 0;
    int wrong = 0;
    // The image is laid from the lamp's top-left corner at its own size, not at the record's box
    // size.
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int sx = head.x + x;
        const int sy = head.y + y;
        bool above = false;
        // Children later in the table count as drawn above this lamp, so a point inside any of
        // their boxes is left out.
        for (size_t j = k + 1; j <= count; ++j)
          above = above || BoxOf(*table[j].record).Holds(sx, sy);
        // Pixels of type 10 that equal the key colour, and pixels of type 26 that are not fully
        // opaque, let what is below show through. Only solid pixels are compared.
        if (above || (type == 10 && image.Pixel(x, y) == key) ||
            (type == 26 && image.Alpha(x, y) != 255)) {
          continue;
        }
        ++compared;
        if (Pixel(sx, sy) != image.Pixel(x, y)) ++wrong;
      }
    }
    // Fails for a lamp that later children hide entirely or that has no solid pixel.
    EXPECT_GT(compared, 0) << "lamp " << head.id;
    EXPECT_EQ(wrong, 0) << "lamp " << head.id << " of screen " << screen;
  }
}

TEST_P(ProjectTablesPaintTest, EveryChildDrawsSomething) {
  const int screen = GetParam();
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(static_cast<uint16_t>(screen), &count);
  ASSERT_NE(table, nullptr);
  // Text displays start empty and would change nothing when hidden, so each gets a text first.
  ShowDigits();
  // The same screen with one child hidden at a time: the child's area changes.
  for (size_t k = 1; k <= count; ++k) {
    const ObjectRecordHeader& head = *table[k].record;
    const Box b = BoxOf(head);
    std::vector<uint16_t> before;
    // The box is clipped to the layer because figure margins can reach past its edge. The same
    // clipped order fills before here and reads it back below, so index i lines up.
    for (int y = std::max(b.top, 0); y <= std::min(b.bottom, kHeight - 1); ++y) {
      for (int x = std::max(b.left, 0); x <= std::min(b.right, kWidth - 1); ++x)
        before.push_back(Pixel(x, y));
    }
    auto* container = static_cast<ContainerBase*>(app->GetCurrentScreen());
    // Ids 33 to 35 exist on both screen 0 and screen 1, so the child is looked up by id on the
    // current screen only.
    GuiObject* child = container->FindChildById(head.id);
    ASSERT_NE(child, nullptr) << "child " << head.id;
    child->SetVisible(0);
    Drain();
    size_t i = 0;
    bool changed = false;
    for (int y = std::max(b.top, 0); y <= std::min(b.bottom, kHeight - 1); ++y) {
      for (int x = std::max(b.left, 0); x <= std::min(b.right, kWidth - 1); ++x)
        changed = changed || before[i++] != Pixel(x, y);
    }
    EXPECT_TRUE(changed) << "child " << head.id << " of screen " << screen << " draws nothing";
    // Showing the child again and draining restores the full screen before the next child is
    // judged.
    child->SetVisible(1);
    Drain();
  }
}

// Runs each test once per screen, named Screen0, Screen1 and Screen2.
INSTANTIATE_TEST_SUITE_P(Screens, ProjectTablesPaintTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Screen" + std::to_string(param.param);
                         });

}  // namespace
