/*
 * Tests the canvas over a headless 16 by 12 display. It covers nested clips, the four frame kinds
 * (simple, region, layered, layered region) and what each one flushes to the layer surfaces, the
 * draw-begin and draw-end service calls, layer selection and setup from compiled project tables,
 * and how bad layers and arguments are refused. Every surface's flush slot is replaced by a
 * recorder that appends the surface id and device rectangle to a global list, and both services
 * are bound to counters, so the assertions compare those records. The fixture starts the display,
 * rebinds the slots and services, clears the records, then creates a context on layer 0 and a
 * canvas over it.
 */
#include "engine/objects/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_display.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/headless_display.h"

namespace {

using testsupport::EngineFixture;

// Narrows each coordinate to int16_t. Right and bottom are inclusive edges: R(2, 3, 9, 7) is
// flushed below as width 8 and height 5.
Rect R(int l, int t, int r, int b) {
  return Rect{int16_t(l), int16_t(t), int16_t(r), int16_t(b)};
}

// A rectangle argument for one call.
const Rect* P(const Rect& r) { return &r; }

// Compares the four edges one by one.
bool Same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle as left,top,right,bottom for failure messages.
std::string Text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// What reached a layer's flush slot: the surface drawn on and the device rectangle
// as (x, y, width, height).
std::vector<std::string> g_flushes;

// The slot receives the context as a DrawTarget, so it is cast back to reach the target surface.
// The id 99 marks a context with no surface. Surface 0 with the rectangle (2, 3, 8, 5) records
// "s0:2,3,8,5".
void RecordFlush(DrawTarget* dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  const Surface* s = static_cast<DrawContext*>(dc)->targetSurface;
  g_flushes.push_back("s" + std::to_string(s != nullptr ? s->id : 99) + ":" + std::to_string(x) +
                      "," + std::to_string(y) + "," + std::to_string(width) + "," +
                      std::to_string(height));
}

// Counts of draw-begin and draw-end service calls since the last reset; the service argument is
// ignored.
int g_begins = 0;
int g_ends = 0;
void CountBegin(uintptr_t) { ++g_begins; }
void CountEnd(uintptr_t) { ++g_ends; }

// Layer 1 is palette-indexed on surface 0, layers 2 and 3 draw direct colour in two
// formats on surfaces 1 and 2. Records 0 to 3 exist, so layer 4 has none.
constexpr uint32_t kRgb565[3] = {0xF800, 0x07E0, 0x001F};
// The same three channels as kRgb565, in the five-bits-per-channel layout used by layer 3.
constexpr uint32_t kRgb555[3] = {0x7C00, 0x03E0, 0x001F};
// Layer 1's palette: three colours, loaded as given by SetupLayers.
const uint32_t kPaletteColours[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
// Palette record 0 is empty. Layer 1's configuration names record 1, which holds these three
// colours.
const PaletteRecord kPalettes[2] = {{}, {3, kPaletteColours}};

// Config fills the words in order: surface, flags, palette record, key colour, then the red, green
// and blue masks. With null masks, words 4 to 6 keep the default LayerConfig contents. Every layer
// gets the same key colour, which SetupLayers converts to each layer's format.
constexpr LayerConfig Config(uint32_t surface, uint32_t flags, uint32_t palette,
                             const uint32_t masks[3]) {
  LayerConfig c;
  c.word[0] = surface;
  c.word[1] = flags;
  c.word[2] = palette;
  c.word[3] = 0x00FF0000;  // key colour
  if (masks != nullptr) {
    c.word[4] = masks[0];
    c.word[5] = masks[1];
    c.word[6] = masks[2];
  }
  return c;
}

// Layer n reads record n of group 0, so record 0 belongs to no selectable layer. Any later records
// of the group are value-initialised.
const LayerConfig kLayers[1][LAYER_RECORDS_PER_GROUP] = {{
    Config(0, LAYER_FLAG_APPLY, 0, kRgb565),
    Config(0, LAYER_FLAG_APPLY | LAYER_FLAG_PALETTE, 1, nullptr),
    Config(1, LAYER_FLAG_APPLY, 0, kRgb565),
    Config(2, LAYER_FLAG_APPLY, 0, kRgb555),
}};
// constinit makes the table data a constant-initialised object, so it is complete before g_tables
// is constructed from it.
constinit const CompiledTableData kTableData = {.paletteCount = 1,
                                                .palettes = kPalettes,
                                                .layerGroupCount = 1,
                                                .layerCount = 4,
                                                .layers = kLayers};
// The compiled tables that the headless display is started with.
CompiledProjectTables g_tables{kTableData};

// A full-surface clip is therefore (0, 0, 15, 11).
constexpr int kWidth = 16;
constexpr int kHeight = 12;

// Three small RGB565 layers whose flush slot records, project tables with the layers
// above, the draw-begin and draw-end services counting, and a canvas over a context
// on layer 0. The system object's id (the display group) is 1.
class CanvasTest : public EngineFixture {
 protected:
  // The display is started before the slots are rebound, because the surfaces are reached through
  // it.
  void SetUp() override {
    EngineFixture::SetUp();
    // StartHeadlessDisplay receives g_tables, so later layer selection reads kLayers and
    // kPalettes.
    ASSERT_TRUE(testsupport::StartHeadlessDisplay(kWidth, kHeight, &g_tables));
    // Every layer's surface gets the recorder, so a flush on any plane shows up in g_flushes.
    for (uint16_t id = 0; id < PORT_LAYER_COUNT; ++id) {
      PortSurfaceGet(id)->ops.Flush = &RecordFlush;
    }
    ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN,
                                          reinterpret_cast<PortServiceFn>(&CountBegin)));
    ASSERT_TRUE(
        PortServiceSetHostBinding(SVC_DRAW_END, reinterpret_cast<PortServiceFn>(&CountEnd)));
    // The counters and the flush list are cleared after binding, so each test starts at zero.
    g_flushes.clear();
    g_begins = 0;
    g_ends = 0;
    // The surface id reported by TargetId after selecting layer 2 or CANVAS_ALL_LAYERS is 1.
    app_->id = 1;
    // The canvas needs its context first. The context is made on layer 0, so it draws on surface 0
    // until a layer is selected.
    dc_ = DcCreate(0);
    ASSERT_NE(dc_, nullptr);
    canvas_ = Canvas_Create(dc_);
    ASSERT_NE(canvas_, nullptr);
  }

  // Frees in reverse order of creation: the canvas before the context it wraps, and both before
  // the display stops.
  void TearDown() override {
    Canvas_Free(canvas_);
    DcDestroy(dc_);
    testsupport::StopHeadlessDisplay();
    EngineFixture::TearDown();
  }

  // Dereferences targetSurface, so it may only be called while the context has a surface.
  uint16_t TargetId() const { return dc_->targetSurface->id; }

  DrawContext* dc_ = nullptr;
  Canvas* canvas_ = nullptr;
};

// The canvas came from memory filled with 0xCD, so every field checked below is one that creation
// sets itself.
TEST_F(CanvasTest, ANewCanvasInDirtyPoolMemoryShowsItsDefaults) {
  // Pool 5 was filled with 0xCD; the fixture's canvas came from it.
  const Canvas& c = *canvas_;
  EXPECT_EQ(canvas_->GetDc(), dc_);
  EXPECT_TRUE(Same(c.frameRect, R(0, 0, 0, 0)));
  EXPECT_EQ(c.currentLayer, 0);
  EXPECT_EQ(c.layerCount, 0);
  EXPECT_EQ(c.missingLayerReported, 0);
  const DirtyRegionList empty{};
  // The dirty lists are compared byte for byte with a value-initialised list, so any leftover fill
  // byte fails.
  EXPECT_EQ(std::memcmp(&c.frameDirtyList, &empty, sizeof(empty)), 0);
  for (int i = 0; i < CANVAS_MAX_LAYERS; ++i) {
    EXPECT_EQ(c.layerDirtyFlags[i], 0) << i;
    EXPECT_TRUE(Same(c.layerDirtyRects[i], R(0, 0, 0, 0))) << i;
    EXPECT_EQ(std::memcmp(&c.layerDirtyLists[i], &empty, sizeof(empty)), 0) << i;
  }

  // Reconfiguring the pools takes the fixture's canvas and context with them.
  canvas_ = nullptr;
  // Both pointers are cleared before the pools are reconfigured, so TearDown does not free objects
  // the pool no longer holds.
  dc_ = nullptr;
  ShrinkPool(5, 32);
  // With a null context after the pool has shrunk to 32 bytes, creation returns null and logs
  // exactly one line naming Canvas_Create.
  EXPECT_EQ(Canvas_Create(nullptr), nullptr);
  EXPECT_EQ(log_.CountContaining("Canvas_Create"), 1u);
}

// Worked example: after OffsetOrigin(-3, -1), the local rectangle (1, 1, 4, 4) lies at device (4,
// 2, 7, 5), which is inside the first clip (2, 2, 13, 9).
TEST_F(CanvasTest, NestedClipsComeBackThroughTheSavedClips) {
  const Rect whole = dc_->clip;
  Rect saved1 = R(-1, -1, -1, -1);
  Rect saved2 = R(-1, -1, -1, -1);
  // PushClip answers 1 when the new clip is not empty and stores the previous device clip in the
  // second argument.
  ASSERT_EQ(canvas_->PushClip(P(R(2, 2, 13, 9)), &saved1), 1);
  // A container shifts to its child's coordinates before the child pushes its own.
  canvas_->OffsetOrigin(-3, -1);
  ASSERT_EQ(canvas_->PushClip(P(R(1, 1, 4, 4)), &saved2), 1);
  EXPECT_TRUE(Same(dc_->clip, R(4, 2, 7, 5))) << Text(dc_->clip);

  Rect untouched = R(9, 9, 9, 9);
  // In device coordinates (6, 6, 8, 8) becomes (9, 7, 11, 9), which starts to the right of the
  // current right edge 7. So the push answers 0 and changes neither the clip nor the saved
  // rectangle.
  EXPECT_EQ(canvas_->PushClip(P(R(6, 6, 8, 8)), &untouched), 0) << "outside the current clip";
  EXPECT_TRUE(Same(untouched, R(9, 9, 9, 9)));
  EXPECT_TRUE(Same(dc_->clip, R(4, 2, 7, 5)));

  // SetClip restores a saved device clip whatever the origin is, so it can be undone before the
  // origin is shifted back.
  canvas_->SetClip(&saved2);
  EXPECT_TRUE(Same(dc_->clip, R(2, 2, 13, 9))) << Text(dc_->clip);
  // The opposite offset returns the origin to (0, 0), which shows that offsets add up.
  canvas_->OffsetOrigin(3, 1);
  EXPECT_EQ(dc_->origin.x, 0);
  EXPECT_EQ(dc_->origin.y, 0);
  canvas_->SetClip(&saved1);
  EXPECT_TRUE(Same(dc_->clip, whole)) << Text(dc_->clip);

  // A push without a place to save is allowed. SetClip(nullptr) then restores the whole surface
  // instead of a saved clip.
  canvas_->PushClip(P(R(2, 2, 5, 5)), nullptr);
  canvas_->SetClip(nullptr);
  EXPECT_TRUE(Same(dc_->clip, whole)) << "null: the whole surface";
}

// BeginFrame makes the frame rectangle the clip. EndFrame flushes it as (x, y, width, height): (2,
// 3, 9, 7) becomes (2, 3, 8, 5).
TEST_F(CanvasTest, SimpleFrameClipsAndFlushesItsRectangle) {
  canvas_->BeginFrame(P(R(2, 3, 9, 7)));
  EXPECT_TRUE(Same(dc_->clip, R(2, 3, 9, 7)));
  Rect frame;
  canvas_->GetFrameRect(&frame);
  EXPECT_TRUE(Same(frame, R(2, 3, 9, 7)));
  canvas_->EndFrame();
  EXPECT_EQ(g_flushes, std::vector<std::string>({"s0:2,3,8,5"}));

  // Begun with null: nothing set; the end still flushes the last frame rectangle.
  g_flushes.clear();
  canvas_->SetClip(nullptr);
  // A null rectangle leaves both the clip and the stored frame rectangle as they were, so the end
  // flushes the previous frame's rectangle again.
  canvas_->BeginFrame(nullptr);
  EXPECT_TRUE(Same(dc_->clip, R(0, 0, kWidth - 1, kHeight - 1)));
  canvas_->EndFrame();
  EXPECT_EQ(g_flushes, std::vector<std::string>({"s0:2,3,8,5"}));
}

// Kinds FULL and FOREGROUND are both flushed. For example, (3, 6, 7, 9) becomes (3, 6, 5, 4).
TEST_F(CanvasTest, RegionFrameFlushesTheListedRectanglesInOrderAndNoOthers) {
  DirtyRegionList list;
  DirtyRegionList_Add(&list, P(R(8, 1, 10, 2)), DIRTY_KIND_FULL);
  DirtyRegionList_Add(&list, P(R(0, 0, 1, 1)), DIRTY_KIND_FOREGROUND);
  DirtyRegionList_Add(&list, P(R(3, 6, 7, 9)), DIRTY_KIND_FULL);
  const Rect bound = R(0, 0, 10, 9);
  // The list is read at begin. The added rectangle and the overwritten rects[0] below never reach
  // the flush, which shows the canvas keeps its own copy.
  canvas_->BeginRegionFrame(&bound, &list);
  EXPECT_TRUE(Same(dc_->clip, bound));
  Rect frame;
  canvas_->GetFrameRect(&frame);
  EXPECT_TRUE(Same(frame, bound));

  // Invalidated during the pass: left for the next pass, not this frame's end.
  DirtyRegionList_Add(&list, P(R(12, 10, 13, 11)), DIRTY_KIND_FULL);
  list.rects[0] = R(14, 0, 15, 0);
  canvas_->EndRegionFrame();
  EXPECT_EQ(g_flushes, std::vector<std::string>({"s0:8,1,3,2", "s0:0,0,2,2", "s0:3,6,5,4"}));
}

// With three layers, flags {1, 0, 1} flush layer 1 on surface 0 with (0, 0, 3, 3) as 4 by 4, and
// layer 3 on surface 2 with (6, 1, 9, 2) as 4 by 2. Layer 2's rectangle is skipped.
TEST_F(CanvasTest, LayeredFrameFlushesOnlyFlaggedLayersOnTheirOwnSurfaces) {
  canvas_->SetLayerCount(3);
  canvas_->SelectLayer(2);
  uint8_t flags[3] = {1, 0, 1};
  const Rect rects[3] = {R(0, 0, 3, 3), R(4, 4, 5, 5), R(6, 1, 9, 2)};
  canvas_->BeginLayeredFrame(flags, rects);
  flags[1] = 1;  // copied at the beginning
  canvas_->EndLayeredFrame();
  // Once the frame has ended, the selected layer is layer 2 again.
  EXPECT_EQ(g_flushes, std::vector<std::string>({"s0:0,0,4,4", "s2:6,1,4,2"}));
  // Selecting a plane for the flush leaves the colour mode (layer 1 is palette-indexed).
  EXPECT_EQ(dc_->colorMode, COLOR_MODE_DIRECT);
  EXPECT_EQ(canvas_->GetLayer(), 2);

  g_flushes.clear();
  DirtyRegionList lists[3];
  DirtyRegionList_Add(&lists[0], P(R(0, 0, 15, 11)), DIRTY_KIND_FULL);
  DirtyRegionList_Add(&lists[1], P(R(1, 2, 3, 4)), DIRTY_KIND_FULL);
  DirtyRegionList_Add(&lists[1], P(R(10, 10, 11, 11)), DIRTY_KIND_FOREGROUND);
  DirtyRegionList_Add(&lists[2], P(R(5, 5, 5, 5)), DIRTY_KIND_FULL);
  const uint8_t regionFlags[3] = {0, 1, 1};
  // In a layered region frame the per-layer lists are flushed, not the rectangles. Layer 1 is
  // unflagged, and layer 3's (5, 5, 5, 5) becomes a 1 by 1 flush. Clearing lists[1] after begin
  // changes nothing, because the lists were copied.
  canvas_->BeginLayeredRegionFrame(regionFlags, rects, lists);
  DirtyRegionList_Clear(&lists[1]);
  canvas_->EndLayeredRegionFrame();
  EXPECT_EQ(g_flushes,
            std::vector<std::string>({"s1:1,2,3,3", "s1:10,10,2,2", "s2:5,5,1,1"}));
}

// Each frame kind is run once with the counters reset. Only lists[0] holds a rectangle, which is
// enough for the region kinds to have something to flush.
TEST_F(CanvasTest, EveryFrameCallsDrawBeginOnceAtItsStartAndDrawEndAtItsEnd) {
  DirtyRegionList lists[3];
  DirtyRegionList_Add(&lists[0], P(R(1, 1, 2, 2)), DIRTY_KIND_FULL);
  const uint8_t flags[3] = {1, 1, 1};
  const Rect rects[3] = {R(1, 1, 2, 2), R(1, 1, 2, 2), R(1, 1, 2, 2)};
  struct Kind {
    const char* name;
    std::function<void(Canvas&)> begin;
    std::function<void(Canvas&)> end;
  };
  const Kind kinds[] = {
      {"simple", [&](Canvas& c) { c.BeginFrame(&rects[0]); }, [](Canvas& c) { c.EndFrame(); }},
      {"region", [&](Canvas& c) { c.BeginRegionFrame(&rects[0], &lists[0]); },
       [](Canvas& c) { c.EndRegionFrame(); }},
      {"layered", [&](Canvas& c) { c.BeginLayeredFrame(flags, rects); },
       [](Canvas& c) { c.EndLayeredFrame(); }},
      {"layered region", [&](Canvas& c) { c.BeginLayeredRegionFrame(flags, rects, lists); },
       [](Canvas& c) { c.EndLayeredRegionFrame(); }},
  };
  // Three layers, so the layered kinds find a flag and a rectangle for each layer.
  canvas_->SetLayerCount(3);
  for (const Kind& k : kinds) {
    g_begins = 0;
    g_ends = 0;
    k.begin(*canvas_);
    EXPECT_EQ(g_begins, 1) << k.name;
    EXPECT_EQ(g_ends, 0) << k.name;
    k.end(*canvas_);
    EXPECT_EQ(g_begins, 1) << k.name;
    EXPECT_EQ(g_ends, 1) << k.name;
  }

  // Unbound services are simply not called.
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, nullptr));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_END, nullptr));
  g_begins = 0;
  g_ends = 0;
  canvas_->BeginFrame(&rects[0]);
  canvas_->EndFrame();
  EXPECT_EQ(g_begins + g_ends, 0);
}

// The cases are out of layer order, so each selection has to change both the plane and the colour
// mode from the one before.
TEST_F(CanvasTest, SelectLayerTakesThePlaneAndColourModeOfTheLayer) {
  canvas_->SetLayerCount(3);
  struct Case {
    uint16_t layer;
    uint16_t surface;
    uint8_t mode;
    const uint32_t* masks;  // null: the masks are not the layer's business
  };
  const Case cases[] = {
      {3, 2, COLOR_MODE_DIRECT, kRgb555},
      {1, 0, COLOR_MODE_PALETTE, nullptr},
      {2, 1, COLOR_MODE_DIRECT, kRgb565},
  };
  for (const Case& c : cases) {
    canvas_->SelectLayer(c.layer);
    EXPECT_EQ(canvas_->GetLayer(), c.layer);
    EXPECT_EQ(TargetId(), c.surface) << c.layer;
    EXPECT_EQ(dc_->colorMode, c.mode) << c.layer;
    if (c.masks != nullptr) {
      EXPECT_EQ(dc_->masksValid, 1) << c.layer;
      EXPECT_EQ(dc_->redMask, c.masks[0]) << c.layer;
      EXPECT_EQ(dc_->greenMask, c.masks[1]) << c.layer;
      EXPECT_EQ(dc_->blueMask, c.masks[2]) << c.layer;
    }
  }
  // Valid selections write no log line.
  EXPECT_EQ(log_.Count(), 0u);
}

// SetupLayers answers 1 after configuring layers 1 to count. The selected layer is not changed.
TEST_F(CanvasTest, SetupLayersConfiguresEveryLayerAndLoadsThePalettes) {
  canvas_->SetLayerCount(3);
  EXPECT_EQ(canvas_->SetupLayers(), 1u);
  EXPECT_EQ(canvas_->GetLayer(), 0) << "the current layer stays";
  // Each key colour reaches its surface in the layer's own format: a palette layer
  // keeps it as given.
  const uint32_t nativeKeys[3] = {0x00FF0000, 0xF800, 0x7C00};
  // Layer n lands on surface n - 1. Its whole configuration record is copied there and its key
  // colour is written in the layer's native format.
  for (uint16_t n = 1; n <= 3; ++n) {
    const Surface* s = PortSurfaceGet(static_cast<uint16_t>(n - 1));
    EXPECT_EQ(std::memcmp(s->config.word, kLayers[0][n].word, sizeof(LayerConfig)), 0) << n;
    EXPECT_EQ(s->control->configured, 1) << n;
    EXPECT_EQ(s->control->keyColor, nativeKeys[n - 1]) << n;
  }
  // Layer 1 was set up first, while the context had no masks: its colours as given.
  const uint32_t* palette = PortLayerPalette(0);
  EXPECT_EQ(palette[0], kPaletteColours[0]);
  EXPECT_EQ(palette[1], kPaletteColours[1]);
  EXPECT_EQ(palette[2], kPaletteColours[2]);
  // Only a palette layer writes to its layer palette; surface 1's first entry stays zero.
  EXPECT_EQ(PortLayerPalette(1)[0], 0u) << "direct layers load no palette";
  EXPECT_EQ(log_.Count(), 0u);
}

// Starts from layer 2 on surface 1, so any change made by a refused selection would be visible.
TEST_F(CanvasTest, BadLayersAndArgumentsChangeNothing) {
  canvas_->SetLayerCount(3);
  canvas_->SelectLayer(2);
  // 0 is below the first layer, 4 is above the count of 3, and 17 is above any layer. Each is
  // refused and logged once.
  for (uint16_t bad : {uint16_t(0), uint16_t(4), uint16_t(17)}) {
    canvas_->SelectLayer(bad);
    EXPECT_EQ(canvas_->GetLayer(), 2) << bad;
    EXPECT_EQ(TargetId(), 1) << bad;
    EXPECT_EQ(dc_->colorMode, COLOR_MODE_DIRECT) << bad;
  }
  EXPECT_EQ(log_.CountContaining("Canvas::SelectLayer"), 3u);

  // Every layer: the objects read it; no plane of its own.
  canvas_->SelectLayer(CANVAS_ALL_LAYERS);
  EXPECT_EQ(canvas_->GetLayer(), CANVAS_ALL_LAYERS);
  EXPECT_EQ(TargetId(), 1);

  // A layer within the count but without a configuration: selected, the plane and
  // colour mode stay, reported once however often it is met.
  log_.Clear();
  // Layer 4 is within the count but the table has no record for it. The message is written once
  // however many calls meet it.
  canvas_->SetLayerCount(4);
  canvas_->SelectLayer(4);
  canvas_->SelectLayer(4);
  canvas_->SetupLayers();
  const uint8_t flags[4] = {0, 0, 0, 1};
  const Rect rects[4] = {};
  canvas_->BeginLayeredFrame(flags, rects);
  canvas_->EndLayeredFrame();
  EXPECT_EQ(canvas_->GetLayer(), 4);
  EXPECT_EQ(log_.CountContaining("layer 4 has no configuration"), 1u);

  // The count is clamped to the 16 slots of the per-layer arrays.
  canvas_->SetLayerCount(40);
  EXPECT_EQ(canvas_->GetLayerCount(), 16) << "the per-layer arrays hold 16";

  // A list taken over from elsewhere flushes at most five rectangles.
  g_flushes.clear();
  DirtyRegionList foreign;
  for (Rect& r : foreign.rects) {
    r = R(1, 1, 1, 1);
  }
  // A count far beyond the list's capacity: the end of the region frame flushes at most five
  // rectangles.
  foreign.count = 0xFFFFFFFFu;
  canvas_->BeginRegionFrame(&foreign.rects[0], &foreign);
  canvas_->EndRegionFrame();
  EXPECT_EQ(g_flushes.size(), 5u);

  // Null arguments: logged, no frame begun, nothing copied.
  canvas_->SetLayerCount(3);
  log_.Clear();
  g_begins = 0;
  const Rect frameBefore = canvas_->frameRect;
  const Rect clipBefore = dc_->clip;
  const uint8_t set[3] = {1, 1, 1};
  const Rect some[3] = {R(1, 1, 2, 2), R(1, 1, 2, 2), R(1, 1, 2, 2)};
  DirtyRegionList lists[3];
  // Seven calls, each with one null pointer. Each logs once, and none of them begins a frame or
  // copies anything.
  canvas_->BeginRegionFrame(&some[0], nullptr);
  canvas_->BeginLayeredFrame(nullptr, some);
  canvas_->BeginLayeredFrame(set, nullptr);
  canvas_->BeginLayeredRegionFrame(nullptr, some, lists);
  canvas_->BeginLayeredRegionFrame(set, nullptr, lists);
  canvas_->BeginLayeredRegionFrame(set, some, nullptr);
  canvas_->GetFrameRect(nullptr);
  EXPECT_EQ(log_.Count(), 7u);
  EXPECT_EQ(g_begins, 0);
  EXPECT_TRUE(Same(canvas_->frameRect, frameBefore));
  EXPECT_TRUE(Same(dc_->clip, clipBefore));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(canvas_->layerDirtyFlags[i], 0) << i;
  }
  Rect untouched = R(7, 7, 7, 7);
  // A null rectangle answers 0 and leaves the saved rectangle untouched.
  EXPECT_EQ(canvas_->PushClip(nullptr, &untouched), 0);
  EXPECT_TRUE(Same(untouched, R(7, 7, 7, 7)));
}

}  // namespace
