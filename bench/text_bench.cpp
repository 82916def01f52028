// One 40-character line of DejaVu Sans 16 on an 800 x 480 RGB565 layer (alpha planes
// on, as the default settings give them), drawn three ways: as box text, as scrolling
// text rendered afresh every frame, and as scrolling text drawn from a glyph strip
// built once. The scrolling frames advance the position by a pixel each, the text
// entering from the box's right edge (mode 1) and always wholly inside the box, so
// every frame draws all 40 glyphs. Glyphs are transparent (no cell background).
//
// A second set of frames scrolls a 20,000-character text (the line 500 times) whose
// spacing leaves every glyph no room, so the whole text piles up at one spot, through
// a window strip: frames with the pile inside the box, frames after it has left on the
// left (the strip restarted every 100 frames), and whole ticker passes (positions 0 to
// box width + text width, then a restart).
//
// A ticker part (the class itself, through its own end test and DrawContents) shows
// the same line in an 800 x 24 box, one pixel further on every frame, over whole passes
// (the end test puts the text back to its start and the strip is restarted then): in
// display mode 1, rendering every glyph on every frame, and in mode 3, copying the
// glyphs from its whole-text strip once it is built; also mode 3 with the strip rebuilt
// on every frame (the one-off cost of a new text), and the copy of the box's pixels as
// the floor no frame can go below.
//
// The box text is drawn with the font service's glyph cache on (the default) and off
// (every glyph rendered by the font renderer), in the same run; and with the font
// opened and closed around each draw, as the captions do.
//
// Prints glyphs per second, the ratio of the box text with the cache off to on, and the
// per-frame ratio of the afresh scroll to the strip at the end, and the ticker's frames
// with their mode 1 / mode 3 ratio. On a busy machine use --benchmark_repetitions=10 (and
// --benchmark_enable_random_interleaving=true): the figures then take each
// benchmark's fastest repetition. (The items_per_second column of a _min row is the
// slowest repetition's rate; the glyphs/s lines at the end are the fastest's.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_shape_arabic.h"
#include "engine/graphics/gfx_text.h"
#include "engine/graphics/gfx_text_box.h"
#include "engine/graphics/gfx_text_scroll.h"
#include "engine/objects/canvas.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/ticker_part.h"
#include "engine/port/port_display.h"
#include "engine/port/port_font.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_text_transform.h"
#include "host/shell_settings.h"
#include "bench/bench_port.h"
#include "bench/bench_reporter.h"

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;
constexpr uint32_t kColour = 0x1234;  // RGB565, stored as given (masks not valid)
constexpr double kGoal = 5.0;
constexpr double kCacheGoal = 8.0;  // box text: cache off / cache on
constexpr double kTickerGoal = 5.0;  // ticker frame: mode 1 / mode 3

constexpr char16_t kText[] = u"Breaking news: scrolling ticker at 60 Hz";
constexpr int64_t kGlyphs = static_cast<int64_t>(sizeof(kText) / sizeof(kText[0]) - 1);
static_assert(kGlyphs == 40, "the line is 40 characters");

// The box: the full layer width, one line high with room to spare.
constexpr Rect kBox{0, 228, kWidth - 1, 251};

// Spacing at or below minus every advance of the face at this size: no glyph takes room.
constexpr int8_t kNoRoomSpacing = -64;
constexpr int kNoRoomRepeats = 500;
constexpr int32_t kNoRoomRestart = 100;  // frames between restarts once the pile has left

// ---- our port: a layer through fake shell hooks, pool 1, the real font service ----

DrawContext* s_dc = nullptr;
FontHandle* s_font = nullptr;
FontHandle* s_noRoomFont = nullptr;  // the same face with kNoRoomSpacing
bool s_fontUp = false;
TextLayout s_layout;
int32_t s_textWidth = 0;
std::u16string s_longText;
int32_t s_longWidth = 0;  // with no room per glyph: the widest advance

// The project as the ticker sees it: font 0 is the face above.
class TickerTables : public ProjectTables {
 public:
  uint32_t FontCount() const override { return 1; }
  const FontRecord* Font(uint8_t locale, uint16_t id) const override {
    return locale == 0 && id == 0 ? &font : nullptr;
  }
  FontRecord font;
};

constexpr int16_t kTickerHeight = 24;
TickerTables s_tables;
Canvas* s_canvas = nullptr;  // over s_dc; the application's too (the end test measures in it)
TickerPart* s_plainTicker = nullptr;
TickerPart* s_stripTicker = nullptr;

void FreeTicker(TickerPart** ticker) {
  if (*ticker != nullptr) {
    (*ticker)->Destroy();
    EngineDelete(*ticker, 1, 0);
    *ticker = nullptr;
  }
}

void TickerDown() {
  FreeTicker(&s_plainTicker);
  FreeTicker(&s_stripTicker);
  if (GuiSystem* app = GetApplication()) app->canvas = nullptr;
  ApplicationDestroy();
  delete s_canvas;
  s_canvas = nullptr;
  PortSetProjectTables(nullptr);
}

// A ticker of the line at the layer's top left, scrolling in from the right, in pool 1.
TickerPart* MakeTicker(uint16_t mode) {
  auto* ticker = EngineNew<TickerPart>(1, 0);
  if (ticker == nullptr) return nullptr;
  ticker->SetPool(1, 0);
  TickerPartRecord r;
  r.type = TYPE_TICKER_PART;
  r.id = mode;
  r.width = kWidth;
  r.height = kTickerHeight;
  r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
  r.layer = 1;
  r.displayMode = mode;
  r.capacity = 64;
  r.textColor = kColour;
  r.fontId = 0;
  r.scroll = CaptionScrollBlock{1, 1, 0, 16, 1, 1};
  if (ticker->SetAttributes(&r) != 1 || ticker->SetText(kText) != 1) {
    FreeTicker(&ticker);
    return nullptr;
  }
  // Where the caption-scroll machine has it while it scrolls.
  ticker->scrollRunState = CAPTION_SCROLL_RUNNING;
  ticker->scrollState = CAPTION_STATE_SCROLLING;
  return ticker;
}

bool TickerUp() {
  std::memcpy(s_tables.font.faceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  s_tables.font.size = 16;
  PortSetProjectTables(&s_tables);
  GuiSystem* app = ApplicationConstruct<GuiSystem>();
  s_canvas = new Canvas(s_dc);
  app->canvas = s_canvas;
  s_plainTicker = MakeTicker(TICKER_DISPLAY_PLAIN);
  s_stripTicker = MakeTicker(TICKER_DISPLAY_WHOLE_STRIP);
  if (s_plainTicker == nullptr || s_stripTicker == nullptr) {
    std::printf("set-up: the tickers could not be made\n");
    return false;
  }
  return true;
}

void PortDown() {
  TickerDown();
  if (s_font != nullptr || s_noRoomFont != nullptr) {
    DcSetFontHandle(s_dc, nullptr);
  }
  for (FontHandle** font : {&s_font, &s_noRoomFont}) {
    if (*font != nullptr) {
      TextFontClose(*font);
      *font = nullptr;
    }
  }
  if (s_fontUp) {
    PortFontTerm();
    s_fontUp = false;
  }
  benchport::Down(s_dc);
  s_dc = nullptr;
  PortSetTextShaper(nullptr, nullptr);
}

bool PortUp() {
  s_dc = benchport::Up(kWidth, kHeight);
  if (s_dc == nullptr) return false;
  // The text-shaping hooks, as the programs register them at start-up.
  GfxRegisterPortHooks();
  if (PortFontInit() != 1) {
    std::printf("set-up: PortFontInit failed\n");
    return false;
  }
  s_fontUp = true;
  DcSetFillBg(s_dc, COLOR_NONE);
  FontRecord record;
  std::memcpy(record.faceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  record.size = 16;
  record.spacing = kNoRoomSpacing;
  s_noRoomFont = DcOpenFont(s_dc, &record);
  record.spacing = 0;
  s_font = DcOpenFont(s_dc, &record);
  if (s_font == nullptr || s_noRoomFont == nullptr) {
    std::printf("set-up: DejaVu Sans is not installed\n");
    return false;
  }
  s_layout = TextLayout{};
  s_layout.textColor = kColour;
  s_layout.verticalAlign = TEXT_VALIGN_MIDDLE;
  s_textWidth = TextWidth(s_dc, kText);
  s_longText.clear();
  for (int i = 0; i < kNoRoomRepeats; ++i) s_longText += kText;
  DcSetFontHandle(s_dc, s_noRoomFont);
  s_longWidth = TextWidth(s_dc, s_longText.c_str());
  const int32_t lineWidth = TextWidth(s_dc, kText);
  DcSetFontHandle(s_dc, s_font);
  if (lineWidth != s_longWidth) {
    std::printf("set-up: spacing %d leaves glyphs room (%d, %d)\n", kNoRoomSpacing, lineWidth,
                s_longWidth);
    return false;
  }
  return s_textWidth > 0 && s_textWidth < kWidth && s_longWidth > 0 && s_longWidth < kWidth &&
         TickerUp();
}

void ClearLayer() {
  Surface* s = PortSurfaceGet(0);
  std::memset(s->pixels, 0, static_cast<size_t>(s->rowStride) * s->height);
}

// The layer's pixel rows as bytes, for comparing two draws.
std::vector<uint8_t> LayerBytes() {
  const Surface* s = PortSurfaceGet(0);
  return std::vector<uint8_t>(s->pixels, s->pixels + static_cast<size_t>(s->rowStride) * s->height);
}

long InkCount() {
  const Surface* s = PortSurfaceGet(0);
  long ink = 0;
  for (int32_t y = 0; y < s->height; ++y) {
    for (int32_t x = 0; x < s->width; ++x) {
      const uint8_t* at = s->pixels + static_cast<size_t>(y) * s->rowStride +
                          static_cast<size_t>(x) * 2;
      ink += PortPixelRead(at, 16) == kColour ? 1 : 0;
    }
  }
  return ink;
}

// Positions at which the whole line is inside the box: it has entered by its width and
// not yet reached the left edge.
struct Positions {
  int32_t first = 0;
  int32_t last = 0;
  int32_t at = 0;
  Positions() : first(s_textWidth), last(kWidth), at(s_textWidth) {}
  int32_t Next() {
    const int32_t p = at;
    at = at == last ? first : at + 1;
    return p;
  }
};

void Touch(const void* p) {
  benchmark::DoNotOptimize(p);
  benchmark::ClobberMemory();
}

void SetGlyphs(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGlyphs);
}

// ---- the benchmarks ---------------------------------------------------------------

void BoxText(benchmark::State& state) {
  for (auto _ : state) {
    DrawTextBox(s_dc, &kBox, &s_layout, kText);
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetGlyphs(state);
}

// Every glyph from the font renderer, as before the cache.
void BoxTextCacheOff(benchmark::State& state) {
  PortFontSetGlyphCacheLimit(0);
  for (auto _ : state) {
    DrawTextBox(s_dc, &kBox, &s_layout, kText);
    Touch(PortSurfaceGet(0)->pixels);
  }
  PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
  SetGlyphs(state);
}

// The font opened for the draw and closed after it, as a caption draws its text.
void BoxTextFontPerDraw(benchmark::State& state) {
  FontRecord record;
  std::memcpy(record.faceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
  record.size = 16;
  for (auto _ : state) {
    FontHandle* font = DcOpenFont(s_dc, &record);
    DrawTextBox(s_dc, &kBox, &s_layout, kText);
    TextFontClose(font);
    Touch(PortSurfaceGet(0)->pixels);
  }
  DcSetFontHandle(s_dc, s_font);
  SetGlyphs(state);
}

void ScrollAfresh(benchmark::State& state) {
  Positions positions;
  for (auto _ : state) {
    DrawTextScroll(s_dc, &kBox, &s_layout, kText, 1, positions.Next());
    Touch(PortSurfaceGet(0)->pixels);
  }
  SetGlyphs(state);
}

void ScrollStrip(benchmark::State& state, int16_t kind) {
  TextStrip strip;
  strip.kind = kind;
  if (TextStripBuild(s_dc, kText, static_cast<int16_t>(kBox.right - kBox.left + 1), &strip, 1) !=
      1) {
    state.SkipWithError("TextStripBuild failed");
    return;
  }
  Positions positions;
  for (auto _ : state) {
    TextStripDraw(s_dc, &kBox, &s_layout, kText, 1, positions.Next(), &strip);
    Touch(PortSurfaceGet(0)->pixels);
  }
  TextStripFree(&strip);
  SetGlyphs(state);
}

// ---- no room per glyph: the 20,000 characters pile up at one spot --------------------

constexpr int64_t kLongGlyphs = kGlyphs * kNoRoomRepeats;

// The positions of one kind of frame; a strip restart where the ticker would do one.
struct NoRoomFrames {
  int32_t first = 0;
  int32_t last = 0;
  bool restartAtWrap = false;
};

// The pile wholly inside the box.
NoRoomFrames InBox() { return {s_longWidth, kWidth, false}; }
// The pile has left on the left; restarted now and then, as a pass would.
NoRoomFrames LeftBox() {
  return {kWidth + s_longWidth, kWidth + s_longWidth + kNoRoomRestart - 1, true};
}
// A whole ticker pass in mode 1: the end test puts the text back to 0 once box width
// + text width < position, so the last frame drawn is at box width + text width.
NoRoomFrames Pass() { return {0, kWidth + s_longWidth, true}; }

void ScrollNoRoom(benchmark::State& state, NoRoomFrames (*frames)()) {
  const NoRoomFrames f = frames();
  const int16_t boxWidth = static_cast<int16_t>(kBox.right - kBox.left + 1);
  DcSetFontHandle(s_dc, s_noRoomFont);
  TextStrip strip;
  strip.kind = TEXT_STRIP_WINDOW;
  if (TextStripBuild(s_dc, s_longText.c_str(), boxWidth, &strip, 1) != 1) {
    DcSetFontHandle(s_dc, s_font);
    state.SkipWithError("TextStripBuild failed");
    return;
  }
  int32_t position = f.first;
  for (auto _ : state) {
    TextStripDraw(s_dc, &kBox, &s_layout, s_longText.c_str(), 1, position, &strip);
    Touch(PortSurfaceGet(0)->pixels);
    if (position == f.last) {
      position = f.first;
      if (f.restartAtWrap) TextStripBuild(s_dc, s_longText.c_str(), boxWidth, &strip, 0);
    } else {
      ++position;
    }
  }
  TextStripFree(&strip);
  DcSetFontHandle(s_dc, s_font);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kLongGlyphs);
}

// The one-off cost the strip saves on later frames (a new text or font).
void StripBuild(benchmark::State& state) {
  TextStrip strip;
  strip.kind = TEXT_STRIP_WINDOW;
  for (auto _ : state) {
    TextStripBuild(s_dc, kText, static_cast<int16_t>(kBox.right - kBox.left + 1), &strip, 1);
    Touch(strip.bitmap);
  }
  TextStripFree(&strip);
  SetGlyphs(state);
}

// ---- the ticker part --------------------------------------------------------------

// One frame as the caption-scroll machine runs it: a step of a pixel, the ticker's own
// end test (which puts the text back to 0 and marks the strip's restart at the end of
// a pass), and the drawing.
void TickerFrame(TickerPart* ticker) {
  ticker->SetScrollOffset(ticker->GetScrollOffset() + 1);
  ticker->IsCaptionScrollEnd();
  ticker->DrawContents(s_canvas);
}

void TickerFrames(benchmark::State& state, TickerPart* ticker) {
  ticker->SetScrollOffset(0);
  TickerFrame(ticker);  // builds the strip in mode 3
  for (auto _ : state) {
    TickerFrame(ticker);
    Touch(PortSurfaceGet(0)->pixels);
  }
}

void TickerPlain(benchmark::State& state) { TickerFrames(state, s_plainTicker); }
// Mode 1 with every glyph from the font renderer, as without the service's glyph cache.
void TickerPlainCacheOff(benchmark::State& state) {
  PortFontSetGlyphCacheLimit(0);
  TickerFrames(state, s_plainTicker);
  PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
}
void TickerStrip(benchmark::State& state) { TickerFrames(state, s_stripTicker); }

// Mode 3 as it is after every change of its text: the strip built anew on the frame.
void TickerStripRebuilt(benchmark::State& state) {
  s_stripTicker->SetScrollOffset(0);
  for (auto _ : state) {
    s_stripTicker->MarkRelayout();
    TickerFrame(s_stripTicker);
    Touch(PortSurfaceGet(0)->pixels);
  }
}

// The end test alone, which every frame of either mode runs.
void TickerEndTest(benchmark::State& state) {
  s_stripTicker->SetScrollOffset(0);
  for (auto _ : state) {
    s_stripTicker->SetScrollOffset(s_stripTicker->GetScrollOffset() + 1);
    benchmark::DoNotOptimize(s_stripTicker->IsCaptionScrollEnd());
  }
}

// The floor: the box's pixels copied once, to another place of the layer.
void BoxCopy(benchmark::State& state) {
  Surface* s = PortSurfaceGet(0);
  const size_t rowBytes = static_cast<size_t>(kWidth) * 2;
  for (auto _ : state) {
    for (int16_t y = 0; y < kTickerHeight; ++y) {
      std::memcpy(s->pixels + static_cast<size_t>(y + 240) * s->rowStride,
                  s->pixels + static_cast<size_t>(y) * s->rowStride, rowBytes);
    }
    Touch(s->pixels);
  }
}

// Both tickers draw the same pixels over a pass, and show ink.
bool CheckTickers() {
  long differ = 0;
  long ink = 0;
  const int32_t offsets[] = {1, 100, s_textWidth, kWidth, kWidth + s_textWidth / 2,
                             kWidth + s_textWidth, kWidth + s_textWidth + 1, 3, 400};
  for (TickerPart* t : {s_plainTicker, s_stripTicker}) t->SetScrollOffset(0);
  for (int32_t offset : offsets) {
    std::vector<uint8_t> frames[2];
    int i = 0;
    for (TickerPart* t : {s_plainTicker, s_stripTicker}) {
      ClearLayer();
      t->SetScrollOffset(offset - 1);
      TickerFrame(t);
      frames[i++] = LayerBytes();
    }
    ink += InkCount();
    for (size_t b = 0; b < frames[0].size(); ++b) differ += frames[0][b] != frames[1][b] ? 1 : 0;
  }
  std::printf("check: ticker mode 3 vs mode 1 over a pass: %ld bytes differ; ink pixels %ld; "
              "strip use %u, %d glyphs held\n",
              differ, ink, s_stripTicker->GetStripState(), s_stripTicker->strip.count);
  return differ == 0 && ink > 0 && s_stripTicker->GetStripState() == 1 &&
         s_stripTicker->strip.count == kGlyphs;
}

// ---- a quick count of font-service calls per frame ---------------------------------

long s_renders = 0;
long s_measures = 0;

uint32_t CountRender(FontHandle* font, GlyphRecord* glyph) {
  ++s_renders;
  return PortFontRenderGlyph(font, glyph);
}

uint32_t CountMeasure(FontHandle* font, GlyphRecord* glyph) {
  ++s_measures;
  return PortFontMeasureGlyph(font, glyph);
}

template <typename F>
void CountCalls(const char* name, F&& frame) {
  s_renders = 0;
  s_measures = 0;
  frame();
  std::printf("calls per frame %-22s: %ld glyph renders, %ld glyph measures\n", name, s_renders,
              s_measures);
}

// The strip must draw the pixels the afresh scroll draws, and every draw must show ink.
// Also counts the font-service calls each kind of frame makes (untimed).
bool CheckPixels() {
  const int16_t boxWidth = static_cast<int16_t>(kBox.right - kBox.left + 1);
  // The box text with the glyph cache off, then on twice (rendered, then from the cache).
  PortFontSetGlyphCacheLimit(0);
  ClearLayer();
  DrawTextBox(s_dc, &kBox, &s_layout, kText);
  const std::vector<uint8_t> uncached = LayerBytes();
  PortFontSetGlyphCacheLimit(FONT_GLYPH_CACHE_DEFAULT_BYTES);
  long cacheDiffer = 0;
  for (int pass = 0; pass < 2; ++pass) {
    ClearLayer();
    DrawTextBox(s_dc, &kBox, &s_layout, kText);
    const std::vector<uint8_t> cached = LayerBytes();
    for (size_t i = 0; i < cached.size(); ++i) cacheDiffer += cached[i] != uncached[i] ? 1 : 0;
  }
  const FontGlyphCacheStats stats = PortFontGlyphCacheStats();
  std::printf("check: box text cache on vs off: %ld bytes differ; cache %zu glyphs, %zu of "
              "%zu bytes\n",
              cacheDiffer, stats.entries, stats.bytes, stats.limit);
  ClearLayer();
  DrawTextBox(s_dc, &kBox, &s_layout, kText);
  const long boxInk = InkCount();
  long differ = 0;
  long scrollInk = 0;
  for (int16_t kind : {static_cast<int16_t>(TEXT_STRIP_WINDOW),
                       static_cast<int16_t>(TEXT_STRIP_WHOLE)}) {
    TextStrip strip;
    strip.kind = kind;
    if (TextStripBuild(s_dc, kText, boxWidth, &strip, 1) != 1) {
      std::printf("check: TextStripBuild kind %d failed\n", kind);
      return false;
    }
    if (strip.count != kGlyphs) {
      std::printf("check: strip kind %d holds %d glyphs, not %lld\n", kind, strip.count,
                  static_cast<long long>(kGlyphs));
    }
    for (int32_t position : {s_textWidth, (s_textWidth + kWidth) / 2, static_cast<int32_t>(kWidth)}) {
      ClearLayer();
      DrawTextScroll(s_dc, &kBox, &s_layout, kText, 1, position);
      const std::vector<uint8_t> afresh = LayerBytes();
      scrollInk = InkCount();
      ClearLayer();
      TextStripDraw(s_dc, &kBox, &s_layout, kText, 1, position, &strip);
      const std::vector<uint8_t> stripped = LayerBytes();
      for (size_t i = 0; i < afresh.size(); ++i) differ += afresh[i] != stripped[i] ? 1 : 0;
    }
    TextStripFree(&strip);
  }
  std::printf("check: text width %d px; ink pixels box %ld, scroll %ld; strip vs afresh: %ld "
              "bytes differ\n",
              s_textWidth, boxInk, scrollInk, differ);

  // No room per glyph: the strip over a few frames of a pass against the afresh scroll.
  DcSetFontHandle(s_dc, s_noRoomFont);
  long noRoomDiffer = 0;
  long noRoomInk = 0;
  {
    TextStrip strip;
    strip.kind = TEXT_STRIP_WINDOW;
    if (TextStripBuild(s_dc, s_longText.c_str(), boxWidth, &strip, 1) != 1) {
      std::printf("check: TextStripBuild of the long text failed\n");
      DcSetFontHandle(s_dc, s_font);
      return false;
    }
    for (int32_t position : {0, 1, kWidth / 2, kWidth, kWidth + s_longWidth - 1,
                             kWidth + s_longWidth, kWidth + s_longWidth + 1}) {
      ClearLayer();
      DrawTextScroll(s_dc, &kBox, &s_layout, s_longText.c_str(), 1, position);
      const std::vector<uint8_t> afresh = LayerBytes();
      noRoomInk += InkCount();
      ClearLayer();
      TextStripDraw(s_dc, &kBox, &s_layout, s_longText.c_str(), 1, position, &strip);
      const std::vector<uint8_t> stripped = LayerBytes();
      for (size_t i = 0; i < afresh.size(); ++i) noRoomDiffer += afresh[i] != stripped[i] ? 1 : 0;
    }
    TextStripFree(&strip);
  }
  DcSetFontHandle(s_dc, s_font);
  std::printf("check: no room per glyph, %lld glyphs, pile %d px wide: ink pixels %ld; strip vs "
              "afresh: %ld bytes differ\n",
              static_cast<long long>(kLongGlyphs), s_longWidth, noRoomInk, noRoomDiffer);

  PortServiceSetHostBinding(SVC_FONT_GLYPH, reinterpret_cast<PortServiceFn>(&CountRender));
  PortServiceSetHostBinding(SVC_FONT_METRICS, reinterpret_cast<PortServiceFn>(&CountMeasure));
  PortBindServices();
  CountCalls("DrawTextBox", [] { DrawTextBox(s_dc, &kBox, &s_layout, kText); });
  // Mid-pass, with the whole line in the box; the strip built on the frame before.
  for (TickerPart* t : {s_plainTicker, s_stripTicker}) {
    t->SetScrollOffset(s_textWidth);
    TickerFrame(t);
  }
  CountCalls("ticker frame, mode 1", [] { TickerFrame(s_plainTicker); });
  CountCalls("ticker frame, mode 3", [] { TickerFrame(s_stripTicker); });
  CountCalls("DrawTextScroll", [] { DrawTextScroll(s_dc, &kBox, &s_layout, kText, 1, kWidth); });
  TextStrip strip;
  strip.kind = TEXT_STRIP_WINDOW;
  CountCalls("TextStripBuild (once)", [&] { TextStripBuild(s_dc, kText, boxWidth, &strip, 1); });
  CountCalls("TextStripDraw", [&] { TextStripDraw(s_dc, &kBox, &s_layout, kText, 1, kWidth, &strip); });
  TextStripFree(&strip);
  DcSetFontHandle(s_dc, s_noRoomFont);
  strip.kind = TEXT_STRIP_WINDOW;
  TextStripBuild(s_dc, s_longText.c_str(), boxWidth, &strip, 1);
  const char16_t* longText = s_longText.c_str();
  CountCalls("no room, in the box", [&] {
    TextStripDraw(s_dc, &kBox, &s_layout, longText, 1, InBox().first, &strip);
  });
  CountCalls("no room, just left", [&] {
    TextStripDraw(s_dc, &kBox, &s_layout, longText, 1, LeftBox().first, &strip);
  });
  CountCalls("no room, left after", [&] {
    TextStripDraw(s_dc, &kBox, &s_layout, longText, 1, LeftBox().first + 1, &strip);
  });
  TextStripFree(&strip);
  DcSetFontHandle(s_dc, s_font);
  PortServiceSetHostBinding(SVC_FONT_GLYPH, nullptr);
  PortServiceSetHostBinding(SVC_FONT_METRICS, nullptr);
  PortBindServices();
  return boxInk > 0 && scrollInk > 0 && differ == 0 && noRoomInk > 0 && noRoomDiffer == 0 &&
         cacheDiffer == 0;
}

// ---- the report ---------------------------------------------------------------------

constexpr const char* kBoxName = "Text/DrawTextBox";
constexpr const char* kBoxOffName = "Text/DrawTextBox_cache_off";
constexpr const char* kBoxPerDrawName = "Text/DrawTextBox_font_per_draw";
constexpr const char* kAfreshName = "Scroll/DrawTextScroll";
constexpr const char* kWindowName = "Scroll/TextStripDraw_window";
constexpr const char* kWholeName = "Scroll/TextStripDraw_whole";
constexpr const char* kBuildName = "Scroll/TextStripBuild_window";
constexpr const char* kInBoxName = "NoRoom/TextStripDraw_pile_in_box";
constexpr const char* kLeftBoxName = "NoRoom/TextStripDraw_pile_left";
constexpr const char* kPassName = "NoRoom/TextStripDraw_ticker_pass";
constexpr const char* kTickerPlainName = "Ticker/frame_mode1_plain";
constexpr const char* kTickerPlainOffName = "Ticker/frame_mode1_plain_cache_off";
constexpr const char* kTickerStripName = "Ticker/frame_mode3_whole_strip";
constexpr const char* kTickerRebuiltName = "Ticker/frame_mode3_strip_rebuilt";
constexpr const char* kTickerEndName = "Ticker/end_test_only";
constexpr const char* kBoxCopyName = "Ticker/memcpy_box_pixels";

void Register() {
  auto us = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });
  };
  us(benchmark::RegisterBenchmark(kBoxName, BoxText));
  us(benchmark::RegisterBenchmark(kBoxOffName, BoxTextCacheOff));
  us(benchmark::RegisterBenchmark(kBoxPerDrawName, BoxTextFontPerDraw));
  us(benchmark::RegisterBenchmark(kAfreshName, ScrollAfresh));
  us(benchmark::RegisterBenchmark(kWindowName, ScrollStrip,
                                  static_cast<int16_t>(TEXT_STRIP_WINDOW)));
  us(benchmark::RegisterBenchmark(kWholeName, ScrollStrip,
                                  static_cast<int16_t>(TEXT_STRIP_WHOLE)));
  us(benchmark::RegisterBenchmark(kBuildName, StripBuild));
  us(benchmark::RegisterBenchmark(kInBoxName, ScrollNoRoom, &InBox));
  us(benchmark::RegisterBenchmark(kLeftBoxName, ScrollNoRoom, &LeftBox));
  us(benchmark::RegisterBenchmark(kPassName, ScrollNoRoom, &Pass));
  us(benchmark::RegisterBenchmark(kTickerPlainName, TickerPlain));
  us(benchmark::RegisterBenchmark(kTickerPlainOffName, TickerPlainCacheOff));
  us(benchmark::RegisterBenchmark(kTickerStripName, TickerStrip));
  us(benchmark::RegisterBenchmark(kTickerRebuiltName, TickerStripRebuilt));
  us(benchmark::RegisterBenchmark(kTickerEndName, TickerEndTest));
  us(benchmark::RegisterBenchmark(kBoxCopyName, BoxCopy));
}

const char kUsage[] =
    "usage: text_bench [benchmark flags]\n"
    "Times a 40-character line of DejaVu Sans 16 drawn as box text and as scrolling text\n"
    "(rendered afresh, or from a glyph strip), and a 20,000-character ticker, and prints\n"
    "the ratios.\n";

}  // namespace

int main(int argc, char** argv) {
  benchsite::ReadBenchmarkFlags("text_bench", kUsage, &argc, argv);
  Register();
  if (!PortUp()) {
    std::printf("set-up failed\n");
    PortDown();
    return 1;
  }
  const bool pixelsAgree = CheckPixels();
  const bool tickersAgree = CheckTickers();
  if (!pixelsAgree || !tickersAgree) {
    std::printf("check FAILED: the figures below are not comparable\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PortDown();

  std::printf("\n");
  for (const char* name :
       {kBoxName, kBoxOffName, kBoxPerDrawName, kAfreshName, kWindowName, kWholeName}) {
    const double* t = reporter.Time(name);
    if (t == nullptr || *t <= 0) continue;
    std::printf("glyphs/s %-28s = %.2fM (%.2f us a frame of %lld glyphs)\n", name,
                static_cast<double>(kGlyphs) / *t, *t, static_cast<long long>(kGlyphs));
  }
  if (const double* t = reporter.Time(kBuildName)) {
    std::printf("strip build (window, once per text) = %.2f us\n", *t);
  }
  for (const char* name : {kInBoxName, kLeftBoxName, kPassName}) {
    if (const double* t = reporter.Time(name)) {
      std::printf("no room per glyph: %-34s = %.1f us a frame (%lld glyphs)\n", name, *t,
                  static_cast<long long>(kLongGlyphs));
    }
  }
  const double* cacheOn = reporter.Time(kBoxName);
  const double* cacheOff = reporter.Time(kBoxOffName);
  if (cacheOn != nullptr && cacheOff != nullptr && *cacheOn > 0) {
    const double ratio = *cacheOff / *cacheOn;
    std::printf("ratio box-text cache-off/cache-on = %.2fx (goal >= %.0fx%s)\n", ratio,
                kCacheGoal, ratio >= kCacheGoal ? "" : ", under");
  }
  const double* afresh = reporter.Time(kAfreshName);
  for (const char* name : {kWindowName, kWholeName}) {
    const double* strip = reporter.Time(name);
    if (afresh == nullptr || strip == nullptr || *strip <= 0) continue;
    const double ratio = *afresh / *strip;
    const bool main = std::strcmp(name, kWindowName) == 0;
    std::printf("ratio scroll-afresh/scroll-strip%s = %.2fx", main ? "" : " (whole strip)",
                ratio);
    if (main) std::printf(" (goal >= %.0fx%s)", kGoal, ratio >= kGoal ? "" : ", under");
    std::printf("\n");
  }

  const double* plain = reporter.Time(kTickerPlainName);
  const double* plainOff = reporter.Time(kTickerPlainOffName);
  const double* strip = reporter.Time(kTickerStripName);
  const double* rebuilt = reporter.Time(kTickerRebuiltName);
  const double* endTest = reporter.Time(kTickerEndName);
  const double* floor = reporter.Time(kBoxCopyName);
  std::printf("\nticker, %lld characters in an %d x %d box, per frame:\n",
              static_cast<long long>(kGlyphs), kWidth, kTickerHeight);
  if (plain != nullptr) std::printf("  mode 1 (plain)                 = %8.2f us\n", *plain);
  if (plainOff != nullptr) std::printf("  mode 1, glyph cache off        = %8.2f us\n", *plainOff);
  if (strip != nullptr) std::printf("  mode 3 (whole strip, built)    = %8.2f us\n", *strip);
  if (rebuilt != nullptr) std::printf("  mode 3, strip rebuilt (1-off)  = %8.2f us\n", *rebuilt);
  if (endTest != nullptr) std::printf("  of which the end test          = %8.2f us\n", *endTest);
  if (floor != nullptr) std::printf("  physical limit: memcpy of box  = %8.2f us\n", *floor);
  if (plain != nullptr && strip != nullptr && *strip > 0) {
    const double ratio = *plain / *strip;
    std::printf("ratio ticker mode-1/mode-3 = %.2fx (goal >= %.0fx%s)\n", ratio, kTickerGoal,
                ratio >= kTickerGoal ? "" : ", under");
  }
  if (plainOff != nullptr && strip != nullptr && *strip > 0) {
    std::printf("ratio ticker mode-1/mode-3, glyph cache off = %.2fx\n", *plainOff / *strip);
  }
  if (strip != nullptr && floor != nullptr && *floor > 0) {
    std::printf("ticker mode 3 / memcpy of the box = %.1fx\n", *strip / *floor);
  }
  return 0;
}
