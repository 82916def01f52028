// The engine end to end without a window: the host's start record (800 x 480, layered,
// one layer), a screen of filled parts, a modeless and a modal pop-up in real frames.
// Input goes in through the queue; what comes out is the dirty rectangles the paint
// pass flushes and the pixels of the layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_rect.h"
#include "engine/graphics/gfx_shapes.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_queue.h"
#include "engine/port/port_surface.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/engine_script.h"
#include "tests/support/headless_display.h"

namespace {

using testsupport::EngineFixture;
using testsupport::MakeInCurrentPool;
using testsupport::Place;
using testsupport::Script;
using testsupport::kScriptCode;

// The display size goes both to the headless display and to the host's start record, so the screen
// container made from it covers the whole surface.
constexpr int kWidth = 800;
constexpr int kHeight = 480;
// Colours are 0xRRGGBB; pixel checks compare them through Rgb565 because the layer surface holds
// 16-bit pixels.
constexpr uint32_t kBlue = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;

// Keeps the top 5 bits of red, 6 of green and 5 of blue; kRed gives (0xFF0000 >> 19) & 0x1F =
// 0x1F, shifted to 0xF800, and kGreen and kBlue give 0x07E0 and 0x001F, the same values as the
// layer record below.
uint16_t Rgb565(uint32_t c) {
  return static_cast<uint16_t>(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 |
                               ((c >> 3) & 0x1F));
}

// Corners are inclusive, so widths elsewhere are right - left + 1; values are narrowed to int16_t.
Rect R(int l, int t, int r, int b) {
  return Rect{int16_t(l), int16_t(t), int16_t(r), int16_t(b)};
}

// A part that fills its rectangle and notes what reaches it.
class FillPart : public GuiObject {
 public:
  uint32_t colour = kRed;
  int draws = 0;
  std::vector<std::string> input;

  // Fills the client rectangle with colour; draws counts each paint so a test can tell that two
  // invalidations led to a single repaint.
  void Draw(Canvas* canvas) override {
    ++draws;
    DrawContext* dc = canvas->GetDc();
    DcSetPenColor(dc, 0xFFFFFFFFu);
    DcSetFill(dc, -3, colour, colour);
    Rect client{};
    GetClientRect(&client);
    DrawRect(dc, &client);
  }
  // Records the point as the part receives it; the tests expect it relative to the part's corner,
  // so a press at 410,305 on the part at 400,300 arrives as 10,5.
  uint32_t PointerDown(uint32_t, uint32_t point) override {
    input.push_back("down " + std::to_string(PackedPointX(point)) + "," +
                    std::to_string(PackedPointY(point)));
    return 1;
  }
  void PointerUp(uint32_t, uint32_t point) override {
    input.push_back("up " + std::to_string(PackedPointX(point)) + "," +
                    std::to_string(PackedPointY(point)));
  }
};

// A filled container of the given colour holding one part.
ContainerBase* MakeContainer(GuiSystem& system, uint16_t id, const Rect& area, uint32_t colour,
                             const Rect& partArea, FillPart** part) {
  // The container's id also sets its part's id as id * 10 + 1, so screen 1 holds part 11 and
  // pop-up content 12 holds part 121.
  auto* c = MakeInCurrentPool<ContainerBase>(system);
  ContainerRecord record{};
  record.type = TYPE_CONTAINER_BASE;
  record.id = id;
  record.x = area.left;
  record.y = area.top;
  record.width = static_cast<int16_t>(area.right - area.left + 1);
  record.height = static_cast<int16_t>(area.bottom - area.top + 1);
  record.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED;
  record.layer = 1;
  record.background = BackgroundBlock{-3, colour, colour, 0};
  c->SetAttributes(&record);
  auto* p = MakeInCurrentPool<FillPart>(system);
  p->id = static_cast<uint16_t>(id * 10 + 1);
  // partArea is given in the container's coordinates, as the pop-up's part at 10,10 shows.
  Place(*p, partArea.left, partArea.top, partArea.right - partArea.left + 1,
        partArea.bottom - partArea.top + 1);
  p->layer = 1;
  p->parent = c;
  c->AddChild(p);
  *part = p;
  return c;
}

// Screen 1: blue with a red part; pop-ups 1 (modeless) and 2 (modal): a frame with a
// border around a green content with a red part.
class HeadlessApp : public GuiSystem {
 public:
  FillPart* screenPart = nullptr;
  FillPart* popupParts[3] = {};
  WindowFrame* frames[3] = {};
  ContainerBase* contents[3] = {};

  // The screen fills the display in blue, with its red part at 400..499 x 300..349.
  GuiObject* CreateScreen(uint16_t screenId) override {
    return MakeContainer(*this, screenId, R(0, 0, kWidth - 1, kHeight - 1), kBlue,
                         R(400, 300, 499, 349), &screenPart);
  }

  // Only ids 1 and 2 are made; frames, contents and popupParts are indexed by id, so index 0 stays
  // null and the range check keeps writes inside the three-element arrays.
  uint16_t CreatePopup(uint16_t popupId, WindowFrame** frame, ContainerBase** content) override {
    if (popupId < 1 || popupId > 2) {
      return POPUP_NOT_CREATED;
    }
    auto* f = WindowFrame_Create();
    WindowFrameRecord record{};
    record.type = TYPE_WINDOW_FRAME;
    record.id = popupId;
    record.x = 100;
    record.y = 100;
    record.width = 200;
    record.height = 100;
    // The frame covers 100..299 x 100..199, the area the tests expect flushed; the 198 x 98
    // content fits inside a one-pixel border, which puts its origin at 101,101.
    record.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | FRAME_FLAG_BORDER;
    record.layer = 1;
    f->SetAttributes(&record);
    frames[popupId] = f;
    contents[popupId] = MakeContainer(*this, static_cast<uint16_t>(10 + popupId),
                                      R(0, 0, 197, 97), kGreen, R(10, 10, 59, 39),
                                      &popupParts[popupId]);
    *frame = f;
    *content = contents[popupId];
    return POPUP_CREATED;
  }
};

// One layer group whose record 1 applies white with the three 16-bit colour masks.
const LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{
    LayerConfig{},
    LayerConfig{{0, LAYER_FLAG_APPLY, 0, kWhite, 0xF800, 0x07E0, 0x001F}},
}};
constinit const CompiledTableData kTableData = {.layerGroupCount = 1,
                                                .layerCount = 2,
                                                .layers = kLayers};
CompiledProjectTables g_tables{kTableData};

std::vector<Rect> g_flushed;
// Turns the flushed width and height into inclusive corners: x = 100, w = 200 gives right 299.
void RecordFlush(DrawTarget*, int32_t x, int32_t y, int32_t w, int32_t h) {
  g_flushed.push_back(R(x, y, x + w - 1, y + h - 1));
}

class EngineHeadlessTest : public EngineFixture {
 protected:
  // The display must exist before each layer surface's Flush is pointed at RecordFlush; the final
  // Drain runs the first paint pass, and clearing g_flushed leaves each test only its own flushes.
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &g_tables));
    for (uint16_t id = 0; id < PORT_LAYER_COUNT; ++id) {
      PortSurfaceGet(id)->ops.Flush = &RecordFlush;
    }
    app = ApplicationConstruct<HeadlessApp>();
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
    // SetAttributes and Attach answer 1 when they succeed; OpenScreen needs both done first.
    ASSERT_EQ(app->SetAttributes(&r), 1u);
    ASSERT_EQ(app->Attach(nullptr), 1u);
    app->SetVisible(1);
    ASSERT_EQ(app->OpenScreen(1), 1);
    Drain();
    g_flushed.clear();
  }

  // The app is destroyed while the display still exists; the display is stopped last.
  void TearDown() override {
    app->Destroy();
    EngineFixture::TearDown();
    testsupport::StopHeadlessDisplay();
  }

  // The shell's loop until the queue is empty; answers the paint passes run.
  int Drain() {
    // Stops when the queue is empty or a get fails; counting MSG_PAINT lets a test check that
    // invalidations are gathered into one pass.
    int paints = 0;
    EngineMessage m;
    while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
      paints += m.code == MSG_PAINT ? 1 : 0;
      app->DispatchMessage(&m);
    }
    return paints;
  }

  void Post(uint32_t code, GuiObject* target, uintptr_t p1, uintptr_t p2) {
    EngineMessage m;
    ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, code, target, p1, p2), 0), 1);
  }

  void Press(int x, int y) {
    // No target is given, so the engine picks the receiving part from the point; the down is
    // queued before the up.
    Post(MSG_POINTER_DOWN, nullptr, 0, PackPoint(int16_t(x), int16_t(y)));
    Post(MSG_POINTER_UP, nullptr, 0, PackPoint(int16_t(x), int16_t(y)));
  }

  // Reads surface 0 as 16-bit pixels, stepping rows by rowStride bytes.
  static uint16_t Pixel(int x, int y) {
    const Surface* s = PortSurfaceGet(0);
    return reinterpret_cast<const uint16_t*>(s->pixels + static_cast<size_t>(y) * s->rowStride)[x];
  }

  // Every flushed rectangle lies inside the area and together they cover it.
  static void ExpectFlushedExactly(const Rect& area) {
    ASSERT_FALSE(g_flushed.empty());
    Rect all = g_flushed[0];
    for (const Rect& f : g_flushed) {
      Rect in{};
      EXPECT_EQ(RectIntersect(&f, &area, &in), 1);
      EXPECT_TRUE(RectEqual(&in, &f)) << f.left << "," << f.top << "," << f.right << ","
                                      << f.bottom;
      RectUnion(&all, &f, &all);
    }
    EXPECT_TRUE(RectEqual(&all, &area)) << all.left << "," << all.top << "," << all.right
                                        << "," << all.bottom;
  }

  HeadlessApp* app = nullptr;
};

TEST_F(EngineHeadlessTest, TheFirstPassPaintsTheScreen) {
  EXPECT_EQ(Pixel(5, 5), Rgb565(kBlue));
  EXPECT_EQ(Pixel(450, 320), Rgb565(kRed));
  EXPECT_EQ(Pixel(kWidth - 1, kHeight - 1), Rgb565(kBlue));
  // Nothing is left dirty once the first pass has run.
  EXPECT_EQ(app->dirty, 0);
}

TEST_F(EngineHeadlessTest, OnlyTheDirtyRectanglesArePaintedAndFlushed) {
  FillPart* part = app->screenPart;
  const int before = part->draws;
  part->colour = kGreen;
  // Invalidated twice, yet the checks below expect one paint pass and one extra draw.
  part->Invalidate(nullptr, INVALIDATE_FULL);
  part->Invalidate(nullptr, INVALIDATE_FULL);
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(part->draws, before + 1);
  ExpectFlushedExactly(R(400, 300, 499, 349));
  EXPECT_EQ(Pixel(450, 320), Rgb565(kGreen));
  // The pixel just left of the part keeps the screen's blue, so only the part's rectangle was
  // repainted.
  EXPECT_EQ(Pixel(399, 320), Rgb565(kBlue));
}

TEST_F(EngineHeadlessTest, AModelessPopupPaintsOverTheScreenAndTakesItsInput) {
  ASSERT_EQ(app->OpenPopup(1), 1);
  EXPECT_EQ(Drain(), 1);
  ExpectFlushedExactly(R(100, 100, 299, 199));
  EXPECT_EQ(Pixel(150, 180), Rgb565(kGreen));  // content
  // 101 is the content's origin inside the border and 10 the part's offset, so this pixel lies 5,5
  // inside the part.
  EXPECT_EQ(Pixel(101 + 10 + 5, 101 + 10 + 5), Rgb565(kRed));  // its part
  EXPECT_EQ(Pixel(90, 90), Rgb565(kBlue));

  // A press on the pop-up's part and one on the screen's part.
  Press(101 + 10 + 2, 101 + 10 + 3);
  // A modeless pop-up leaves presses outside it to the screen.
  Press(410, 305);
  Drain();
  const std::vector<std::string> inPopup = {"down 2,3", "up 2,3"};
  const std::vector<std::string> onScreen = {"down 10,5", "up 10,5"};
  EXPECT_EQ(app->popupParts[1]->input, inPopup);
  EXPECT_EQ(app->screenPart->input, onScreen);

  // Closed, the screen shows again where the pop-up was.
  g_flushed.clear();
  // Closing through the pop-up stack makes the screen repaint exactly the frame's area.
  app->GetPopupStack()->OnChildClose(app->frames[1]);
  EXPECT_EQ(Drain(), 1);
  ExpectFlushedExactly(R(100, 100, 299, 199));
  EXPECT_EQ(Pixel(150, 180), Rgb565(kBlue));
  EXPECT_EQ(app->IsPopupSlotUsed(0), 0);
}

TEST_F(EngineHeadlessTest, AModalPopupSwallowsOutsidePressesUntilItsContentEndsIt) {
  // Kept to check that ending the modal loop gives the focus back.
  GuiObject* focus = app->GetFocus();
  Script script;
  // Script steps run when their kScriptCode message is dispatched inside the modal loop; the first
  // step queues the second with 1 in place of 0.
  script.steps.push_back([&] {
    EXPECT_EQ(app->modalWindow, app->frames[2]);
    Press(410, 305);  // outside the window
    // Both presses are queued before the next script message, so they are dispatched before the
    // second step checks them.
    Press(101 + 10 + 1, 101 + 10 + 1);
    Post(kScriptCode, &script, 1, 0);
  });
  script.steps.push_back([&] {
    // Painted while the loop runs; only the press inside reached a part.
    EXPECT_EQ(Pixel(150, 180), Rgb565(kGreen));
    const std::vector<std::string> inside = {"down 1,1", "up 1,1"};
    EXPECT_EQ(app->popupParts[2]->input, inside);
    // Ends the modal loop; 5 becomes RunModalPopup's answer.
    app->contents[2]->EndWindow(5);
  });
  // Queued before the loop starts, so the loop dispatches it as its first script step.
  Post(kScriptCode, &script, 0, 0);
  EXPECT_EQ(app->RunModalPopup(2), 5);
  EXPECT_TRUE(app->screenPart->input.empty());
  EXPECT_EQ(app->modalWindow, nullptr);
  EXPECT_EQ(ObjectList_Count(app->GetPopupStack()->GetChildList()), 0);
  // Repainted at once where the window was.
  EXPECT_EQ(Pixel(150, 180), Rgb565(kBlue));
  EXPECT_EQ(app->GetFocus(), focus);
}

}  // namespace
