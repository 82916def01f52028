// The composition of one child through a work surface, the margin of composed
// figures, the animated screen's painting through the first work surface, and the
// pointer handling both animated containers share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/objects/animated_compose.h"
#include "engine/objects/animated_screen.h"
#include "engine/objects/canvas.h"
#include "engine/objects/figure_pen.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_services.h"
#include "tests/support/animation_fixture.h"
#include "tests/support/offscreen_surface.h"

namespace {

using testsupport::AnimationFixture;
using testsupport::InitOffscreen;
using testsupport::MakeScriptedAnimation;
using testsupport::NotedScreen;
using testsupport::Records;
using testsupport::ScriptedAnimation;

// One recorded call of the copy-area service, holding the four arguments as the composer passed
// them.
struct CopyCall {
  DrawTarget* source = nullptr;
  CopyAreaSource area{};
  DrawTarget* destination = nullptr;
  CopyAreaTarget target{};
};

// Holds every copy-area call made since the last clear. SetUp and each looped case clear it, so
// the counts belong to one compose.
std::vector<CopyCall> g_copies;

// SetUp binds this as the host function for SVC_COPY_AREA, so compositions are recorded here
// instead of being drawn.
void RecordCopy(DrawTarget* source, CopyAreaSource area, DrawTarget* destination,
                CopyAreaTarget target) {
  g_copies.push_back(CopyCall{source, area, destination, target});
}

// A part that counts its paints and, on the work surface, writes glyph marks as text
// drawn with the mark switch on would.
class PaintedPart : public GuiObject {
 public:
  // Records the canvas of every paint. Tests use this to tell a composed paint (work canvas) from
  // a direct one (screen canvas) and to count repaints of a cached child.
  void OnPaint(Canvas* canvas) override {
    canvases.push_back(canvas);
    if (markGlyphs) {
      DrawContext* dc = canvas->GetDc();
      dc->markOverride = 1;
      Surface* s = dc->targetSurface;
      // Marks are one byte per pixel in rows of markRowLength. Every mark is set, including those
      // outside the cleared region, which the glyph test reads back.
      for (size_t i = 0; i < size_t(s->markRowLength) * s->height; ++i) {
        s->markMap[i] = 0x85;
      }
    }
  }
  // Logs the coordinates exactly as received, so the pointer test sees them relative to the
  // rectangle that took the press. Returning 1 claims the press.
  uint32_t OnPointerDown(uint32_t, uint32_t point) override {
    calls.push_back("down " + std::to_string(PackedPointX(point)) + "," +
                    std::to_string(PackedPointY(point)));
    return 1;
  }
  void OnPointerUp(uint32_t, uint32_t point) override {
    calls.push_back("up " + std::to_string(PackedPointX(point)) + "," +
                    std::to_string(PackedPointY(point)));
  }

  std::vector<Canvas*> canvases;
  std::vector<std::string> calls;
  bool markGlyphs = false;
};

// A figure with a pen, as the figure bases are.
class PenPart : public PaintedPart, public FigurePen {
 public:
  // Width and colour are plain fields, so each case sets the pen that the margin rule reads.
  uint16_t GetPenWidth() override { return penWidth; }
  uint32_t GetPenColor() override { return penColor; }
  uint16_t penWidth = 0;
  uint32_t penColor = 0;
};

// The work surface is 64 x 32, and the first test's boundary cases sit exactly at and one past
// these sizes.
constexpr int kWorkW = 64;
constexpr int kWorkH = 32;
constexpr int kScreenW = 120;
constexpr int kScreenH = 80;

class ComposeTest : public AnimationFixture {
 protected:
  // Builds a 16-bit work surface with glyph marks and a screen surface without them. Each gets a
  // context whose bounds and clip cover the whole surface, and copies are then routed into
  // RecordCopy.
  void SetUp() override {
    AnimationFixture::SetUp();
    g_copies.clear();
    // Prefills the work pixels, so anything the composer did not clear reads 0xABAB in the glyph
    // test.
    InitOffscreen(work_, kWorkW, kWorkH, 16, workPixels_, &workMarks_, 0xAB, 0xAB);
    workDc_.targetSurface = &work_;
    workDc_.bounds = Rect{0, 0, kWorkW - 1, kWorkH - 1};
    workDc_.clip = workDc_.bounds;
    InitOffscreen(screen_, kScreenW, kScreenH, 16, screenPixels_, nullptr);
    screenDc_.targetSurface = &screen_;
    screenDc_.bounds = Rect{0, 0, kScreenW - 1, kScreenH - 1};
    screenDc_.clip = screenDc_.bounds;
    settings_.work = AnimationWorkSurface{&workCanvas_, &workDc_, &work_};
    // The ASSERT stops the test if the binding is refused, since otherwise no copy would ever be
    // recorded.
    ASSERT_TRUE(PortServiceSetHostBinding(SVC_COPY_AREA, reinterpret_cast<PortServiceFn>(&RecordCopy)));
  }

  // Unbinds the recorder before releasing objects, so nothing after this test calls into a stale
  // g_copies.
  void TearDown() override {
    PortServiceSetHostBinding(SVC_COPY_AREA, nullptr);
    for (ScriptedAnimation* o : animations_) {
      AnimationObject_Release(o);
    }
    for (PaintedPart* p : parts_) {
      p->Destroy();
      GuiObject_Free(p);
    }
    AnimationFixture::TearDown();
  }

  // Creates a w x h part at the origin and keeps it in parts_, so TearDown destroys and frees it.
  template <class T = PaintedPart>
  T* Part(int w, int h) {
    T* p = EngineNew<T>(5, 0);
    p->SetPool(5, 0);
    testsupport::Place(*p, 0, 0, w, h);
    parts_.push_back(p);
    return p;
  }

  // Builds an animation with composing set, the only kind the tests below expect to send its child
  // through the work surface.
  ScriptedAnimation* Composing() {
    ScriptedAnimation* o = MakeScriptedAnimation(1);
    o->composing = 1;
    animations_.push_back(o);
    return o;
  }

  // Works on a copy of settings_, so the margin of one call does not leak into later ones.
  void Compose(GuiObject* child, AnimationObject* animation, uint16_t margin = 0) {
    AnimatedComposeSettings s = settings_;
    s.margin = margin;
    AnimatedContainer_ComposeChild(&screenCanvas_, child, animation, s);
  }

  // Reads pixel (x, y) as two little-endian bytes in rows of kWorkW pixels; for example, (12, 8)
  // reads bytes 1048 and 1049.
  uint16_t WorkPixel(int x, int y) const {
    const size_t at = (size_t(y) * kWorkW + size_t(x)) * 2;
    return uint16_t(workPixels_[at] | (workPixels_[at + 1] << 8));
  }

  Surface work_{};
  std::vector<uint8_t> workPixels_;
  std::vector<uint8_t> workMarks_;
  DrawContext workDc_{};
  Canvas workCanvas_{&workDc_};
  Surface screen_{};
  std::vector<uint8_t> screenPixels_;
  DrawContext screenDc_{};
  Canvas screenCanvas_{&screenDc_};
  AnimatedComposeSettings settings_{};
  std::vector<ScriptedAnimation*> animations_;
  std::vector<PaintedPart*> parts_;
};

TEST_F(ComposeTest, AChildThatFitsTheWorkSurfaceIsComposedALargerOnePainted) {
  struct Case {
    int w;
    int h;
    bool composed;
  };
  // Both dimensions must fit. 64 x 32 fits exactly, while a child 65 wide or 33 high is painted
  // straight onto the screen canvas with no copy.
  const Case cases[] = {
      {kWorkW, kWorkH, true}, {kWorkW + 1, 10, false}, {10, kWorkH + 1, false}, {1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    g_copies.clear();
    PaintedPart* part = Part(c.w, c.h);
    Compose(part, Composing());
    ASSERT_EQ(part->canvases.size(), 1u);
    EXPECT_EQ(part->canvases[0], c.composed ? &workCanvas_ : &screenCanvas_);
    // A composed child is copied back by one blended, unrotated copy and keeps its pixels cached
    // in savedPixels.
    ASSERT_EQ(g_copies.size(), c.composed ? 1u : 0u);
    if (c.composed) {
      EXPECT_EQ(g_copies[0].source, &workDc_);
      EXPECT_EQ(g_copies[0].destination, &screenDc_);
      EXPECT_EQ(g_copies[0].target.combineMode, COPY_AREA_BLEND);
      EXPECT_EQ(g_copies[0].target.rotateOn, 0);
      EXPECT_NE(part->savedPixels, nullptr);
    }
  }
}

// A null animation, one without composing set, and an empty work surface each fall back to
// painting on the screen canvas.
TEST_F(ComposeTest, WithoutAComposingObjectOrWorkSurfaceTheChildIsPaintedDirectly) {
  PaintedPart* part = Part(10, 10);
  ScriptedAnimation* quiet = MakeScriptedAnimation(1);
  animations_.push_back(quiet);
  Compose(part, nullptr);
  Compose(part, quiet);
  settings_.work = AnimationWorkSurface{};
  Compose(part, Composing());
  EXPECT_EQ(part->canvases, (std::vector<Canvas*>(3, &screenCanvas_)));
  EXPECT_TRUE(g_copies.empty());
}

TEST_F(ComposeTest, TheMarginMovesAndGrowsTheInnerRectangle) {
  struct Case {
    uint16_t m;
    bool extend;
    int16_t inner;
    int16_t grow;
    int16_t targetGrow;
  };
  // The image offset is m/2 and the copied area grows by twice that, so m 3 gives offset 1 and
  // growth 2, while m 4 gives 2 and 4. The target grows by the full m only with extendTarget.
  const Case cases[] = {{0, true, 0, 0, 0}, {3, true, 1, 2, 3}, {3, false, 1, 2, 0},
                        {1, false, 0, 0, 0}, {4, true, 2, 4, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("m " + std::to_string(c.m));
    g_copies.clear();
    PaintedPart* part = Part(20, 10);
    ScriptedAnimation* o = Composing();
    settings_.extendTarget = c.extend;
    Compose(part, o, c.m);
    ASSERT_EQ(g_copies.size(), 1u);
    const CopyAreaSource& a = g_copies[0].area;
    EXPECT_EQ(a.copyX, 0);
    EXPECT_EQ(a.copyY, 0);
    EXPECT_EQ(a.imageWidth, 20);
    EXPECT_EQ(a.imageHeight, 10);
    EXPECT_EQ(a.imageX, c.inner);
    EXPECT_EQ(a.imageY, c.inner);
    EXPECT_EQ(a.copyWidth, 20 + c.grow);
    EXPECT_EQ(a.copyHeight, 10 + c.grow);
    // With extendTarget false, the target keeps the child's size even when the copied area grew.
    EXPECT_EQ(g_copies[0].target.width, 20 + c.targetGrow);
    EXPECT_EQ(g_copies[0].target.height, 10 + c.targetGrow);
    // The work canvas's origin is back where it was.
    EXPECT_EQ(workDc_.origin.x, 0);
    EXPECT_EQ(workDc_.origin.y, 0);
  }
}

TEST_F(ComposeTest, ACancelledCopyStillCachesTheChild) {
  struct Case {
    const char* name;
    int16_t before;
    int16_t after;
  };
  // Either hook answering 0 cancels only the copy.
  const Case cases[] = {{"BeforeCompose 0", 0, 1}, {"AfterCompose 0", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_copies.clear();
    PaintedPart* part = Part(10, 10);
    ScriptedAnimation* o = Composing();
    o->beforeAnswer = c.before;
    o->afterAnswer = c.after;
    Compose(part, o);
    EXPECT_TRUE(g_copies.empty());
    // The child was still painted and cached, although nothing reached the screen.
    EXPECT_EQ(part->canvases.size(), 1u);
    EXPECT_NE(part->savedPixels, nullptr);
  }
}

TEST_F(ComposeTest, ACachedChildIsPaintedAgainOnlyWhenItsContentChanged) {
  PaintedPart* part = Part(10, 10);
  ScriptedAnimation* o = Composing();
  Compose(part, o);
  Compose(part, o);
  EXPECT_EQ(part->canvases.size(), 1u);
  // The second compose reuses the cached picture without painting but still copies it; setting
  // contentChanged then forces one more paint.
  EXPECT_EQ(g_copies.size(), 2u);
  o->contentChanged = 1;
  Compose(part, o);
  EXPECT_EQ(part->canvases.size(), 2u);
  EXPECT_EQ(g_copies.size(), 3u);
}

TEST_F(ComposeTest, TheWorkRegionIsClearedAndItsGlyphMarksPlain) {
  PaintedPart* part = Part(10, 6);
  part->markGlyphs = true;
  Compose(part, Composing(), 3);
  // 10 + 3 columns and 6 + 3 rows were cleared before the part drew; its glyph marks
  // lose their glyph bit there and keep it outside.
  EXPECT_EQ(WorkPixel(12, 8), 0);
  EXPECT_EQ(WorkPixel(0, 0), 0);
  EXPECT_EQ(WorkPixel(13, 0), 0xABAB);
  EXPECT_EQ(WorkPixel(0, 9), 0xABAB);
  // Mark bytes follow the same rows of kWorkW as the pixels. Inside the cleared region, 0x85 comes
  // back as 0x05, with only the top bit dropped.
  EXPECT_EQ(workMarks_[size_t(8) * kWorkW + 12], 0x05);
  EXPECT_EQ(workMarks_[13], 0x85);
  EXPECT_EQ(workMarks_[size_t(9) * kWorkW], 0x85);
}

// The screen origin is moved by (-30, -20), so the target lands at (30, 20). With extendTarget and
// margin 2, it becomes 12 x 12.
TEST_F(ComposeTest, TheTargetLandsAtTheChildAndClipsToTheContainersSurface) {
  screenDc_.bounds = Rect{0, 0, 199, 99};  // larger than its surface
  screenDc_.clip = Rect{5, 6, 199, 99};
  screenDc_.masksValid = 1;
  screenDc_.redMask = 0xF800;
  screenDc_.greenMask = 0x07E0;
  screenDc_.blueMask = 0x001F;
  PaintedPart* part = Part(10, 10);
  settings_.extendTarget = true;
  screenCanvas_.OffsetOrigin(-30, -20);  // as DrawChildren moves it onto the child
  Compose(part, Composing(), 2);
  ASSERT_EQ(g_copies.size(), 1u);
  const CopyAreaTarget& t = g_copies[0].target;
  EXPECT_EQ(t.x, 30);
  EXPECT_EQ(t.y, 20);
  EXPECT_EQ(t.width, 12);
  EXPECT_EQ(t.height, 12);
  EXPECT_EQ(t.clip.left, 5);
  EXPECT_EQ(t.clip.top, 6);
  // The clip keeps the context's left and top but is cut to the 120 x 80 surface rather than the
  // larger bounds.
  EXPECT_EQ(t.clip.right, kScreenW - 1);
  EXPECT_EQ(t.clip.bottom, kScreenH - 1);
  // The screen context's colour masks and their valid flag are carried over to the work context.
  EXPECT_EQ(workDc_.greenMask, 0x07E0u);
  EXPECT_EQ(workDc_.masksValid, 1);
}

// An adjust hook may rewrite the target before the copy. Here it moves the target 7 to the right
// of 0 and turns on a 90 degree rotation, which is otherwise off as the first test shows.
TEST_F(ComposeTest, TheHooksMayMoveTheCopy) {
  PaintedPart* part = Part(10, 10);
  ScriptedAnimation* o = Composing();
  o->adjust = [](CopyAreaSource*, CopyAreaTarget* t) {
    t->x = static_cast<int16_t>(t->x + 7);
    t->rotateOn = 1;
    t->rotationAngle = 90;
  };
  Compose(part, o);
  ASSERT_EQ(g_copies.size(), 1u);
  EXPECT_EQ(g_copies[0].target.x, 7);
  EXPECT_EQ(g_copies[0].target.rotationAngle, 90);
}

TEST_F(ComposeTest, AFiguresMarginIsItsVisiblePensWidth) {
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t colour;
    uint16_t width;
    uint16_t margin;
  };
  // The margin is the pen width for rect and line figures with any colour except COLOR_NONE,
  // colour 0 included. A label part gets 0 whatever its pen.
  const Case cases[] = {
      {"closed figure", TYPE_RECT_FIGURE, 0x123456, 3, 3},
      {"line figure", TYPE_LINE_FIGURE, 0, 5, 5},
      {"no outline", TYPE_RECT_FIGURE, COLOR_NONE, 3, 0},
      {"not a figure", TYPE_LABEL_PART, 0x123456, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenPart* p = Part<PenPart>(10, 10);
    p->type = c.type;
    p->penColor = c.colour;
    p->penWidth = c.width;
    EXPECT_EQ(AnimatedScreen_GetChildMargin(p), c.margin);
  }
  PaintedPart* plain = Part(10, 10);
  // The figure type alone is not enough: without FigurePen, the margin is 0.
  plain->type = TYPE_RECT_FIGURE;  // a figure without a pen
  EXPECT_EQ(AnimatedScreen_GetChildMargin(plain), 0);
}

// A pen width of 0xffff becomes the margin. The checks require growth and a non-negative image
// offset, which sums wrapping in 16 bits would break.
TEST_F(ComposeTest, AnEndlessPenKeepsTheBlocksInSixteenBits) {
  PenPart* p = Part<PenPart>(20, 10);
  p->type = TYPE_ELLIPSE_FIGURE;
  p->penColor = 0;
  p->penWidth = 0xffff;
  settings_.extendTarget = true;
  Compose(p, Composing(), AnimatedScreen_GetChildMargin(p));
  ASSERT_EQ(g_copies.size(), 1u);
  const CopyAreaSource& a = g_copies[0].area;
  EXPECT_GT(a.copyWidth, 20);
  EXPECT_GT(a.copyHeight, 10);
  EXPECT_GE(a.imageX, 0);
  EXPECT_GT(g_copies[0].target.width, 20);
}

// ---- the animated screen's painting and pointer --------------------------------------

class AnimatedScreenPaintTest : public ComposeTest {
 protected:
  // A screen with part 1 (animated, composing) and part 2 (plain), all to be repainted.
  NotedScreen* ScreenWithParts() {
    // Part one sits at (10, 10) and part two at (40, 10), both 12 x 8, far enough apart for the
    // pointer test to hit each one alone.
    NotedScreen* screen = MakeScreen({});
    one_ = AddPainted(screen, 1, 10, 10);
    two_ = AddPainted(screen, 2, 40, 10);
    ScriptedAnimation* o = MakeScriptedAnimation(1);
    o->composing = 1;
    screen->AddAnimation(o);
    screen->SetNeedsBackground(1);
    return screen;
  }

  // Unlike Part, these parts are added as children of the screen rather than kept in parts_.
  PaintedPart* AddPainted(ContainerBase* screen, uint16_t partId, int x, int y) {
    auto* p = EngineNew<PaintedPart>(6, 0);
    p->SetPool(6, 0);
    p->id = partId;
    testsupport::Place(*p, x, y, 12, 8);
    screen->AddChild(p);
    return p;
  }

  PaintedPart* one_ = nullptr;
  PaintedPart* two_ = nullptr;
};

// Only app->first is set to the test's work surface.
TEST_F(AnimatedScreenPaintTest, AnimatedPartsGoThroughTheFirstWorkSurface) {
  app->first = settings_.work;
  workCanvas_.currentLayer = 3;
  NotedScreen* screen = ScreenWithParts();
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases, (std::vector<Canvas*>{&workCanvas_}));
  EXPECT_EQ(two_->canvases, (std::vector<Canvas*>{&screenCanvas_}));
  // Drawing leaves the work canvas on all layers, whatever layer it was on before. The copy lands
  // at part one's position, and the screen origin is back at 0 afterwards.
  EXPECT_EQ(workCanvas_.GetLayer(), CANVAS_ALL_LAYERS);
  ASSERT_EQ(g_copies.size(), 1u);
  EXPECT_EQ(g_copies[0].target.x, 10);
  EXPECT_EQ(g_copies[0].target.y, 10);
  EXPECT_EQ(screenDc_.origin.x, 0);
}

// Only the second slot holds a work surface, so no part is composed and nothing is copied.
TEST_F(AnimatedScreenPaintTest, WithoutTheFirstWorkSurfaceEveryPartIsPaintedDirectly) {
  app->second = settings_.work;  // the windows' surface is not the parts'
  NotedScreen* screen = ScreenWithParts();
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases, (std::vector<Canvas*>{&screenCanvas_}));
  EXPECT_TRUE(g_copies.empty());
}

TEST_F(AnimatedScreenPaintTest, ALocaleChangeDropsTheCachedPictures) {
  app->first = settings_.work;
  NotedScreen* screen = ScreenWithParts();
  screen->DrawChildren(&screenCanvas_);
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases.size(), 1u);  // cached

  // Setting the mark drops the cache, so part one paints again and the mark is cleared.
  screen->localeChanged = 1;
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases.size(), 2u);
  EXPECT_EQ(screen->localeChanged, 0);

  // A pop-up content reads its frame's mark, whatever its own says.
  WindowFrame frame;
  screen->parent = &frame;
  screen->localeChanged = 1;
  // With a parent frame, the screen's own mark is ignored, so no repaint happens yet.
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases.size(), 2u);
  // The frame's mark forces the repaint and is cleared by it.
  frame.localeMark = 1;
  screen->DrawChildren(&screenCanvas_);
  EXPECT_EQ(one_->canvases.size(), 3u);
  EXPECT_EQ(frame.localeMark, 0);
  screen->parent = nullptr;
}

TEST_F(AnimatedScreenPaintTest, PressAndReleaseGoByTheActiveRectangle) {
  NotedScreen* screen = ScreenWithParts();
  one_->activeRectSet = 1;
  one_->activeRect = Rect{70, 50, 89, 69};  // away from its own rectangle
  // The press at (75, 52) falls inside the active rectangle, and the part receives it as (5, 2)
  // relative to the corner (70, 50). The release at (80, 60) arrives as (10, 10) and clears
  // pressedChild.
  EXPECT_EQ(screen->PointerDown(0, PackPoint(75, 52)), 1u);
  EXPECT_EQ(screen->pressedChild, one_);
  screen->PointerUp(0, PackPoint(80, 60));
  EXPECT_EQ(screen->pressedChild, nullptr);
  EXPECT_EQ(one_->calls, (std::vector<std::string>{"down 5,2", "up 10,10"}));

  // Its own rectangle no longer takes the press; the other part keeps its own.
  EXPECT_EQ(screen->PointerDown(0, PackPoint(12, 12)), 0u);
  // Part two has no active rectangle, so its own corner (40, 10) turns (41, 11) into (1, 1).
  EXPECT_EQ(screen->PointerDown(0, PackPoint(41, 11)), 1u);
  screen->PointerUp(0, PackPoint(42, 12));
  EXPECT_EQ(two_->calls, (std::vector<std::string>{"down 1,1", "up 2,2"}));
}

}  // namespace
