// TickerPart: its setters, the strip built once and again after every change of the
// text (never read from an old text), one notification for a strip that cannot be
// built, its own end test, the exclusive-or blink overlay, records, copies and the
// round trip. Test font 1: cells 20 high and 10 wide whose top row spells the character
// code; font 2: the same, right to left.
#include "engine/parts/ticker_part.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "desktop/clock.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_pool.h"
#include "tests/support/part_harness.h"

namespace {

using testsupport::PartHarness;
using testsupport::PartTables;
using testsupport::Rows;

// Flags given to every test record (visible, enabled, text shown), so Draw has text to put on the
// canvas.
constexpr uint32_t kShown = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_TEXT_VISIBLE;
// Text colour of every record; the canvas pictures write its pixels as the character '5', which
// the blink test then rewrites.
constexpr uint32_t kInk = 5;
// Blink colour: 5 ^ 3 = 6 is what the blink test expects for inked pixels, and 0 ^ 3 = 3 for the
// background.
constexpr uint32_t kBlink = 3;
// Font ids follow the order SetUp appends faces: 1 is the left-to-right face, 2 the same face
// flagged right to left.
constexpr uint16_t kFont = 1;
constexpr uint16_t kRtlFont = 2;

// A visible ticker record with the given size, display mode, capacity and string id. A string id
// of 0 names no string, as the setter cases show. Fields not set here stay zero through
// value-initialisation, so the scroll and blink blocks start empty unless a test fills them.
TickerPartRecord Record(uint16_t id, int w, int h, uint16_t mode, uint32_t capacity,
                        uint16_t stringId = 0) {
  TickerPartRecord r{};
  r.type = TYPE_TICKER_PART;
  r.id = id;
  r.width = static_cast<int16_t>(w);
  r.height = static_cast<int16_t>(h);
  r.flags = kShown;
  r.layer = 1;
  r.displayMode = mode;
  r.capacity = capacity;
  r.stringId = stringId;
  r.textColor = kInk;
  r.fontId = kFont;
  return r;
}

// Copies the part's buffer into a std::u16string, giving the empty string for a null buffer so
// comparisons never dereference null.
std::u16string Text(const TickerPart& p) {
  return p.text != nullptr ? std::u16string(p.text) : std::u16string();
}

// True when p lies in the block or at block + units, the terminator of a text that many units
// long. For "XYZ" (units 3) it accepts block through block + 3.
bool Inside(const void* p, const char16_t* block, uint32_t units) {
  const auto* c = static_cast<const char16_t*>(p);
  return c >= block && c <= block + units;
}

class TickerPartTest : public PartHarness {
 protected:
  // String 1 is "AB" and string 2 is "ABCDEFGHIJ", 10 cells of 10 pixels, so a text 100 wide;
  // string 0 is empty.
  void SetUp() override {
    PartHarness::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tables_.strings = {u"", u"AB", u"ABCDEFGHIJ"};
    tables_.fonts.push_back(PartTables::TestFace(20));  // font 1
    FontRecord rtl = PartTables::TestFace(20);
    rtl.rightToLeft = 1;
    tables_.fonts.push_back(rtl);  // font 2
  }

  // Pool 1 is given back before the harness tears down, so a test that took it (or stopped midway
  // after TakePool1) leaves nothing held.
  void TearDown() override {
    GiveBackPool1();
    PartHarness::TearDown();
  }

  // Forget is called so the construction's own invalidations are not counted by the checks that
  // follow. On a failed build this returns null after a non-fatal expectation, so callers still
  // ASSERT on it.
  TickerPart* Ticker(const TickerPartRecord& r) {
    TickerPart* part = Adopt(Build<TickerPart>(r));
    EXPECT_NE(part, nullptr);
    parent_->Forget();
    return part;
  }

  // Puts the part where the machine scrolls it, without ticking.
  static void ScrollTo(TickerPart* part, uint8_t direction, int32_t offset) {
    part->scroll.direction = direction;
    part->scrollRunState = CAPTION_SCROLL_RUNNING;
    part->scrollState = CAPTION_STATE_SCROLLING;
    part->scrollOffset = offset;
  }

  // The canvas is cleared first so each picture holds only this one Draw.
  Rows Drawn(TickerPart* part) {
    canvas_.Clear();
    part->Draw(canvas_.canvas);
    return canvas_.Picture();
  }

  // What a plain ticker with the text, font and place shows: the expected pixels.
  Rows PlainDrawing(const char16_t* text, uint16_t font, int w, int h, uint8_t direction,
                    int32_t offset) {
    TickerPartRecord r = Record(90, w, h, TICKER_DISPLAY_PLAIN, 64);
    r.fontId = font;
    TickerPart* plain = Ticker(r);
    if (plain == nullptr) {
      return {};
    }
    plain->SetText(text);
    ScrollTo(plain, direction, offset);
    Rows rows = Drawn(plain);
    Discard(plain);
    return rows;
  }

  // Every free byte of pool 1 taken, so that no strip can be had.
  void TakePool1() {
    // PoolFree is read again after each allocation and the loop stops only when it reports zero;
    // every block is kept so GiveBackPool1 can return it.
    for (uint32_t free = PoolFree(1); free > 0; free = PoolFree(1)) {
      void* block = PortPoolAlloc(1, 0, free);
      ASSERT_NE(block, nullptr);
      taken_.push_back(block);
    }
  }
  // The list is cleared after freeing, so a second call (a test's own, then TearDown's) frees
  // nothing twice.
  void GiveBackPool1() {
    for (void* block : taken_) {
      PortPoolFree(1, 0, block);
    }
    taken_.clear();
  }

  // Each recorded invalidation as "left,top,right,bottom mode m", corners inclusive: the whole 40
  // x 20 box reads "0,0,39,19 mode 1".
  std::vector<std::string> InvalidationModes() const {
    std::vector<std::string> out;
    for (const auto& i : parent_->invalidations) {
      out.push_back(testsupport::DescribeRect(i.rect) + " mode " + std::to_string(i.mode));
    }
    return out;
  }

  std::vector<void*> taken_;
};

TEST_F(TickerPartTest, SettersAnswerAndRedrawAsTheirRulesSay) {
  // before is applied first and followed by Forget, so only the call under test can produce the
  // single whole-box invalidation that redraws asks for.
  struct Case {
    const char* name;
    const char16_t* before;  // set with SetText first; null: none
    std::function<uint32_t(TickerPart&)> call;
    uint32_t answer;
    bool redraws;
    std::u16string text;  // afterwards
    uint16_t stringId;    // afterwards
  };
  // Each case starts from string 1 ("AB") with capacity 4.
  const std::vector<Case> cases = {
      {"SetText above the capacity: cut, no string", nullptr,
       [](TickerPart& p) { return p.SetText(u"WXYZ0123"); }, 1, true, u"WXYZ", 0},
      {"SetText of the shown text: no redraw, string kept", nullptr,
       [](TickerPart& p) { return p.SetText(u"AB"); }, 1, false, u"AB", 1},
      {"SetText equal once cut at the capacity", u"WXYZ",
       [](TickerPart& p) { return p.SetText(u"WXYZW"); }, 1, false, u"WXYZ", 0},
      {"SetText null", nullptr, [](TickerPart& p) { return p.SetText(nullptr); }, 0, false,
       u"AB", 1},
      {"SetStringId of the shown id", nullptr, [](TickerPart& p) { return p.SetStringId(1); },
       0, false, u"AB", 1},
      {"SetStringId of the count names no string", nullptr,
       [](TickerPart& p) { return p.SetStringId(3); }, 0, false, u"AB", 1},
      {"SetStringId 0", nullptr, [](TickerPart& p) { return p.SetStringId(0); }, 0, false,
       u"AB", 1},
      {"SetStringId of another string: cut at the capacity", nullptr,
       [](TickerPart& p) { return p.SetStringId(2); }, 1, true, u"ABCD", 2},
      {"SetStringId after a run-time text: the text is dropped", u"Q",
       [](TickerPart& p) { return p.SetStringId(1); }, 1, true, u"AB", 1},
      {"SetColor of the same colour still redraws", nullptr,
       [](TickerPart& p) { return p.SetColor(kInk); }, 1, true, u"AB", 1},
      {"SetString alone: no redraw", nullptr,
       [](TickerPart& p) { return p.SetString(u"Q", 7); }, 1, false, u"Q", 7},
      {"SetString of null stores the empty text", nullptr,
       [](TickerPart& p) { return p.SetString(nullptr, 0); }, 1, false, u"", 0},
  };
  // The only invalidation a redraw may make: the whole 40 x 20 box with mode 1.
  const std::string whole = "0,0,39,19 mode 1";
  // Each case gets a fresh part from string 1 with capacity 4. Worked cut: "WXYZ0123" is stored as
  // "WXYZ"; after that, "WXYZW" also cuts to "WXYZ", equals the shown text, and so draws nothing.
  for (const Case& c : cases) {
    TickerPart* part = Ticker(Record(1, 40, 20, TICKER_DISPLAY_PLAIN, 4, 1));
    ASSERT_NE(part, nullptr) << c.name;
    ASSERT_EQ(Text(*part), u"AB") << c.name;
    if (c.before != nullptr) {
      ASSERT_EQ(part->SetText(c.before), 1u) << c.name;
      parent_->Forget();
    }
    // The answer, the invalidations, the text and the string id are all checked, because a setter
    // may answer 1 without redrawing (SetString) or redraw the same colour (SetColor).
    EXPECT_EQ(c.call(*part), c.answer) << c.name;
    EXPECT_EQ(InvalidationModes(),
              c.redraws ? std::vector<std::string>{whole} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(Text(*part), c.text) << c.name;
    EXPECT_EQ(part->GetStringId(), c.stringId) << c.name;
    Discard(part);
  }
}

// With room for 2 units "AB" is written with no terminator and out[2] keeps its 'z'; with room for
// 6 "ABC" and a terminator are written and out[4] is untouched. Zero room and a null buffer answer
// 0.
TEST_F(TickerPartTest, GetTextCutsWithoutTerminatorOnlyWhenTheBufferIsShort) {
  TickerPart* part = Ticker(Record(2, 40, 20, TICKER_DISPLAY_PLAIN, 8));
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(part->SetText(u"ABC"), 1u);
  char16_t out[6] = {u'z', u'z', u'z', u'z', u'z', u'z'};
  EXPECT_EQ(part->GetText(out, 2), 1u);
  EXPECT_EQ(std::u16string(out, 3), u"ABz");
  EXPECT_EQ(part->GetText(out, 6), 1u);
  EXPECT_EQ(std::u16string(out, 5), std::u16string(u"ABC\0z", 5));
  EXPECT_EQ(part->GetText(out, 0), 0u);
  EXPECT_EQ(part->GetText(nullptr, 4), 0u);
  Discard(part);
}

TEST_F(TickerPartTest, PlainModeNeverBuildsAStrip) {
  TickerPart* part = Ticker(Record(3, 60, 20, TICKER_DISPLAY_PLAIN, 16, 2));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetStripState(), 0);
  // The oracle is drawn by a second plain part at offset 30, the one offset compared below.
  const Rows expected = PlainDrawing(u"ABCDEFGHIJ", kFont, 60, 20, 1, 30);
  // Offsets 0 and 90 are drawn only to show that no draw, wherever the text stands, allocates a
  // strip.
  for (int32_t offset : {0, 30, 90}) {
    ScrollTo(part, 1, offset);
    const Rows drawn = Drawn(part);
    if (offset == 30) {
      EXPECT_EQ(drawn, expected);
    }
  }
  EXPECT_GT(canvas_.Inked(), 0);
  EXPECT_EQ(part->strip.bitmap, nullptr);
  EXPECT_EQ(part->strip.index, nullptr);
  EXPECT_EQ(part->stripBuilt, 0);
  EXPECT_EQ(part->GetStripState(), 0);
  Discard(part);
}

// Each mode is run with both faces, and every offset is compared with a plain drawing at that
// offset. The text is 100 wide in a 60 box, so offset 160 is past its last column.
TEST_F(TickerPartTest, StripsDrawWhatPlainDrawingDrawsAndAreBuiltOnce) {
  struct Case {
    const char* name;
    uint16_t mode;
    uint16_t font;
  };
  const std::vector<Case> cases = {
      {"window strip", TICKER_DISPLAY_WINDOW_STRIP, kFont},
      {"whole strip", TICKER_DISPLAY_WHOLE_STRIP, kFont},
      {"window strip, right to left", TICKER_DISPLAY_WINDOW_STRIP, kRtlFont},
      {"whole strip, right to left", TICKER_DISPLAY_WHOLE_STRIP, kRtlFont},
  };
  for (const Case& c : cases) {
    TickerPartRecord r = Record(4, 60, 20, c.mode, 16, 2);
    r.fontId = c.font;
    TickerPart* part = Ticker(r);
    ASSERT_NE(part, nullptr) << c.name;
    EXPECT_EQ(part->GetStripState(), 1) << c.name;
    // Building a part does not build its strip; the first Draw does, which the offset-0 branch
    // below checks.
    EXPECT_EQ(part->stripBuilt, 0) << c.name << ": built lazily";
    for (int32_t offset : {0, 25, 70, 120, 160}) {
      const Rows expected = PlainDrawing(u"ABCDEFGHIJ", c.font, 60, 20, 1, offset);
      ScrollTo(part, 1, offset);
      const int rendersBefore = font_->renders();
      EXPECT_EQ(Drawn(part), expected) << c.name << " at " << offset;
      if (offset == 0) {
        EXPECT_EQ(part->stripBuilt, 1) << c.name;
        EXPECT_NE(part->strip.bitmap, nullptr) << c.name;
      } else if (c.mode == TICKER_DISPLAY_WHOLE_STRIP) {
        // A whole strip holds the whole text from its first draw, so later offsets must not ask
        // the font to render. The window strip is not held to this.
        EXPECT_EQ(font_->renders(), rendersBefore) << c.name << ": no rendering at " << offset;
      }
    }
    EXPECT_EQ(part->GetStripState(), 1) << c.name;
    Discard(part);
  }
}

TEST_F(TickerPartTest, AFailedStripIsToldOnceAndTheTickerDrawsPlainly) {
  TickerPart* part = Ticker(Record(5, 60, 20, TICKER_DISPLAY_WHOLE_STRIP, 16, 2));
  ASSERT_NE(part, nullptr);
  // The expected picture is made while pool 1 still has room, before TakePool1, so building the
  // oracle part cannot be what fails.
  const Rows expected = PlainDrawing(u"ABCDEFGHIJ", kFont, 60, 20, 1, 40);
  parent_->Forget();
  // The notes and log are cleared so the counts below hold only what the five frames produce.
  log_.Clear();
  TakePool1();
  ASSERT_FALSE(HasFatalFailure());
  // Five frames, each drawn as the plain oracle, yet one notification and one build attempt in
  // all: a failed build is not retried frame after frame.
  for (int frame = 0; frame < 5; ++frame) {
    ScrollTo(part, 1, 40);
    EXPECT_EQ(Drawn(part), expected) << "frame " << frame;
  }
  EXPECT_EQ(parent_->Count(NOTIFY_TICKER_STRIP_FAILED), 1);
  for (const auto& n : parent_->notes) {
    if (n.code == NOTIFY_TICKER_STRIP_FAILED) {
      // The notification carries the part's id (5 from the record) as sender and zero in both
      // parameters.
      EXPECT_EQ(n.sender, 5);
      EXPECT_EQ(n.p1, 0u);
      EXPECT_EQ(n.p2, 0u);
    }
  }
  EXPECT_EQ(log_.CountContaining("TickerPart::DrawContents"), 1u);
  EXPECT_EQ(log_.CountContaining("TextStripBuild"), 1u) << "built only once";
  EXPECT_EQ(part->GetStripState(), 0);

  // With room again the ticker stays plain until its display mode asks for a strip.
  GiveBackPool1();
  // With the pool free again a draw still builds nothing; only the SetDisplayMode call below
  // brings the strip back, and its build sends no second notification.
  Drawn(part);
  EXPECT_EQ(part->stripBuilt, 0);
  EXPECT_EQ(part->SetDisplayMode(TICKER_DISPLAY_WINDOW_STRIP), 1u);
  EXPECT_EQ(part->GetStripState(), 1);
  EXPECT_EQ(Drawn(part), expected);
  EXPECT_EQ(part->stripBuilt, 1);
  EXPECT_EQ(parent_->Count(NOTIFY_TICKER_STRIP_FAILED), 1);
  Discard(part);
}

TEST_F(TickerPartTest, SetDisplayModeRefusesUnknownModesAndMarksARebuild) {
  TickerPart* part = Ticker(Record(6, 60, 20, TICKER_DISPLAY_WHOLE_STRIP, 16, 2));
  ASSERT_NE(part, nullptr);
  ScrollTo(part, 1, 30);
  Drawn(part);
  ASSERT_EQ(part->stripBuilt, 1);
  parent_->Forget();
  // Setting the mode already in force answers 1 yet invalidates nothing and marks no rebuild;
  // modes 0 and 4 are refused with 0 and change nothing.
  EXPECT_EQ(part->SetDisplayMode(TICKER_DISPLAY_WHOLE_STRIP), 1u);
  EXPECT_EQ(part->SetDisplayMode(0), 0u);
  EXPECT_EQ(part->SetDisplayMode(4), 0u);
  EXPECT_TRUE(parent_->invalidations.empty());
  EXPECT_EQ(part->GetDisplayMode(), TICKER_DISPLAY_WHOLE_STRIP);
  EXPECT_EQ(part->rebuildPending, 0);

  // A real change switches the strip kind, marks a rebuild and invalidates once; the next Draw
  // clears the mark.
  EXPECT_EQ(part->SetDisplayMode(TICKER_DISPLAY_WINDOW_STRIP), 1u);
  EXPECT_EQ(part->strip.kind, TEXT_STRIP_WINDOW);
  EXPECT_EQ(part->rebuildPending, 1);
  EXPECT_EQ(parent_->invalidations.size(), 1u);
  Drawn(part);
  EXPECT_EQ(part->rebuildPending, 0);

  // Going plain frees the strip; MarkRelayout still answers 1 but marks no rebuild for a part that
  // keeps no strip.
  EXPECT_EQ(part->SetDisplayMode(TICKER_DISPLAY_PLAIN), 1u);
  EXPECT_EQ(part->GetStripState(), 0);
  EXPECT_EQ(part->strip.bitmap, nullptr) << "a plain ticker keeps no strip";
  EXPECT_EQ(part->MarkRelayout(), 1u);
  EXPECT_EQ(part->rebuildPending, 0);
  Discard(part);
}

// The machine's ticks until the end test reports the end: the offset before that tick,
// or -1.
int32_t OffsetBeforeEnd(TickerPart* part, int limit) {
  // Each loop advances the clock by 10 and reads the offset before the tick, so the value returned
  // is where the pass stood when the end was reached. -1 means the limit ran out first.
  for (int i = 0; i < limit; ++i) {
    desktop::ClockAdvance(10);
    const int32_t offset = part->GetScrollOffset();
    part->OnTimer(TIMER_SYSTEM_TICK);
    if (part->scrollState == CAPTION_STATE_END) {
      return offset;
    }
  }
  return -1;
}

TEST_F(TickerPartTest, APassEndsPastTheTextOrTheBoxAndTextAndStartsOverAtOnce) {
  struct Case {
    const char* name;
    int width;
    uint8_t direction;
    int32_t last;  // the last offset of the pass
  };
  // 30 characters of 10 pixels: a text 300 wide.
  const std::vector<Case> cases = {
      {"direction 0: the text's width", 120, 0, 300},
      {"direction 1: the box's width and the text's", 200, 1, 500},
  };
  for (const Case& c : cases) {
    TickerPartRecord r = Record(7, c.width, 20, TICKER_DISPLAY_WINDOW_STRIP, 40);
    // The fourth field is the step interval (the record test reads it back as 10) and the last is
    // the direction.
    r.scroll = CaptionScrollBlock{1, 1, 0, 10, 1, c.direction};
    TickerPart* part = Ticker(r);
    ASSERT_NE(part, nullptr) << c.name;
    ASSERT_EQ(part->SetText(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"), 1u);
    // Cleared here so the 1 checked after the pass can come only from the end of the pass.
    part->restartPending = 0;
    EXPECT_EQ(OffsetBeforeEnd(part, 1000), c.last) << c.name;
    EXPECT_EQ(part->GetScrollOffset(), 0) << c.name << ": already back at the start";
    EXPECT_EQ(part->restartPending, 1) << c.name;
    Discard(part);
  }
}

TEST_F(TickerPartTest, TheNextFrameAfterAPassRestartsTheStrip) {
  TickerPart* part = Ticker(Record(8, 40, 20, TICKER_DISPLAY_WINDOW_STRIP, 16, 2));
  ASSERT_NE(part, nullptr);
  // Through the whole pass: the window strip has dropped every glyph.
  for (int32_t offset = 0; offset <= 140; offset += 10) {
    ScrollTo(part, 1, offset);
    Drawn(part);
  }
  ASSERT_EQ(part->strip.count, 0);
  const uint8_t* bitmap = part->strip.bitmap;
  // Offset 141 is one past the last frame, where IsCaptionScrollEnd must report the end.
  ScrollTo(part, 1, 141);
  ASSERT_EQ(part->IsCaptionScrollEnd(), 1);
  ScrollTo(part, 1, 20);
  // Back at offset 20 the draw must show the text again, so the emptied strip is refilled from the
  // start in the same bitmap.
  EXPECT_EQ(Drawn(part), PlainDrawing(u"ABCDEFGHIJ", kFont, 40, 20, 1, 20));
  EXPECT_EQ(part->restartPending, 0);
  EXPECT_EQ(part->strip.bitmap, bitmap) << "restarted, not rebuilt";
  Discard(part);
}

TEST_F(TickerPartTest, ATextChangedUnderABuiltStripIsNeverReadFromTheOldText) {
  struct Case {
    const char* name;
    uint16_t mode;
    uint16_t font;
    bool byAssign;  // else SetString alone
  };
  const std::vector<Case> cases = {
      {"SetString of a shorter text, window strip", TICKER_DISPLAY_WINDOW_STRIP, kFont, false},
      {"SetString of a shorter text, right to left", TICKER_DISPLAY_WINDOW_STRIP, kRtlFont,
       false},
      {"SetString of a shorter text, whole strip", TICKER_DISPLAY_WHOLE_STRIP, kFont, false},
      {"Assign of a new text, window strip", TICKER_DISPLAY_WINDOW_STRIP, kFont, true},
      {"Assign of a new text, right to left", TICKER_DISPLAY_WINDOW_STRIP, kRtlFont, true},
      {"Assign of a new text, whole strip", TICKER_DISPLAY_WHOLE_STRIP, kFont, true},
  };
  // kNew is three characters, much shorter than the twenty-character text the strip was built
  // from.
  const char16_t* kNew = u"XYZ";
  for (const Case& c : cases) {
    TickerPartRecord r = Record(9, 50, 20, c.mode, 32);
    r.fontId = c.font;
    TickerPart* part = Ticker(r);
    ASSERT_NE(part, nullptr) << c.name;
    // Twenty characters make a text 200 wide in a 50 box, so offset 30 draws from inside the text
    // and the strip is built there.
    ASSERT_EQ(part->SetText(u"ABCDEFGHIJKLMNOPQRST"), 1u);
    ScrollTo(part, 1, 30);
    Drawn(part);
    ASSERT_EQ(part->stripBuilt, 1) << c.name;
    const char16_t* oldBuffer = part->text;
    if (c.byAssign) {
      TickerPart* source = Ticker(Record(10, 50, 20, c.mode, 32));
      ASSERT_NE(source, nullptr);
      // Record always sets kFont, so the right-to-left cases set the source's font here, before
      // its text and strip are made.
      source->fontId = c.font;
      ASSERT_EQ(source->SetText(kNew), 1u);
      ScrollTo(source, 1, 30);
      // Drawing the source builds its strip, so Assign copies a part with no rebuild pending, and
      // the target cannot rely on one being copied.
      Drawn(source);  // the source's own strip is built: nothing pending to copy
      ASSERT_EQ(source->rebuildPending, 0);
      ASSERT_EQ(part->Assign(*source), 1u) << c.name;
      Discard(source);
      EXPECT_NE(part->text, oldBuffer) << c.name << ": a new buffer, the old one freed";
    } else {
      ASSERT_EQ(part->SetString(kNew, 0), 1u);
    }
    // The old buffer (or its tail behind the new terminator) is gone or stale: a strip
    // still pointing at it would show its characters here.
    ScrollTo(part, 1, 30);
    EXPECT_EQ(Drawn(part), PlainDrawing(kNew, c.font, 50, 20, 1, 30)) << c.name;
    EXPECT_EQ(part->rebuildPending, 0) << c.name;
    // The strip resumes either in its own copy of the text, when it keeps one, or in the part's
    // buffer; in both it must point into the three units of "XYZ" or at their terminator.
    const void* resumeIn = part->strip.text != nullptr ? part->strip.text : part->text;
    EXPECT_TRUE(Inside(part->strip.resume, static_cast<const char16_t*>(resumeIn), 3))
        << c.name << ": the strip resumes in the new text";
    Discard(part);
  }
}

TEST_F(TickerPartTest, StyleOneBlinkInvertsTheTextPixelsInTheBlinkColour) {
  struct Case {
    const char* name;
    uint16_t mode;
    bool scrolling;
  };
  const std::vector<Case> cases = {
      {"plain, scrolling", TICKER_DISPLAY_PLAIN, true},
      {"whole strip, scrolling", TICKER_DISPLAY_WHOLE_STRIP, true},
      {"plain, standing at its start", TICKER_DISPLAY_PLAIN, false},
  };
  for (const Case& c : cases) {
    TickerPartRecord r = Record(11, 60, 20, c.mode, 16, 2);
    r.scroll.direction = 1;
    TickerPart* part = Ticker(r);
    ASSERT_NE(part, nullptr) << c.name;
    if (c.scrolling) {
      ScrollTo(part, 1, 40);
    }
    // The steady picture is taken with no blink, so expected and inverted are derived from exactly
    // what the text draws at this place.
    const Rows steady = Drawn(part);
    ASSERT_GT(canvas_.Inked(), 0) << c.name;
    part->blink = PartBlinkBlock{1, 1, kBlink};
    part->blinkPhase = 1;
    Rows expected = steady;
    // Style 1 in phase 1 XORs only the inked pixels with the blink colour: every '5' becomes '6'
    // and the background stays as it was.
    for (std::string& row : expected) {
      for (char& ch : row) {
        if (ch == '5') {
          ch = '6';  // 5 ^ 3
        }
      }
    }
    EXPECT_EQ(Drawn(part), expected) << c.name;
    part->blink.style = 0;
    Drawn(part);
    // Style 0 in phase 1 leaves the canvas uninked: the text is hidden.
    EXPECT_EQ(canvas_.Inked(), 0) << c.name << ": style 0 hides the text in phase 1";
    part->blink.style = 2;
    Rows inverted = steady;
    // Style 2 inverts the whole 60 x 20 box: ink 5 becomes 6, background 0 becomes 3, and any
    // other character is set to '?' so the comparison fails on it.
    for (size_t y = 0; y < 20; ++y) {
      for (size_t x = 0; x < 60; ++x) {
        char& ch = inverted[y][x];
        ch = ch == '5' ? '6' : ch == '.' ? '3' : '?';
      }
    }
    EXPECT_EQ(Drawn(part), inverted) << c.name << ": style 2 inverts the box";
    // The blink block is cleared before Discard, so the part goes back to a steady state.
    part->blink = PartBlinkBlock{};
    Discard(part);
  }
}

TEST_F(TickerPartTest, RecordsAreReadWholeAndAppliedAgainWithoutLeaks) {
  // String 2 is 10 characters, which fits capacity 12, so the text is read whole.
  TickerPartRecord r = Record(12, 60, 20, TICKER_DISPLAY_WHOLE_STRIP, 12, 2);
  r.textColor = 0x123456;
  r.scroll = CaptionScrollBlock{1, 1, 5, 10, 2, 1};
  r.blink = PartBlinkBlock{0, 1, 0x654321};
  // Pool sizes are taken before the part exists, so the final check proves that applying a record
  // twice and discarding the part returns every block.
  const PoolSizes before = FreeSizes();
  TickerPart* part = Ticker(r);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(Text(*part), u"ABCDEFGHIJ");
  EXPECT_EQ(part->restartPending, 0);
  EXPECT_EQ(part->rebuildPending, 0);
  EXPECT_EQ(part->strip.kind, TEXT_STRIP_WHOLE);
  EXPECT_EQ(part->scroll.stepInterval, 10u);
  EXPECT_EQ(part->blink.color, 0x654321u);
  ScrollTo(part, 1, 10);
  Drawn(part);
  ASSERT_NE(part->strip.bitmap, nullptr);

  TickerPartRecord out{};
  // A step of 77 is preset to show that GetAttributes fills the part's own fields and leaves the
  // scroll and blink blocks untouched.
  out.scroll.step = 77;
  part->GetAttributes(&out);
  EXPECT_EQ(out.displayMode, TICKER_DISPLAY_WHOLE_STRIP);
  EXPECT_EQ(out.capacity, 12u);
  EXPECT_EQ(out.stringId, 2);
  EXPECT_EQ(out.textColor, 0x123456u);
  EXPECT_EQ(out.fontId, kFont);
  EXPECT_EQ(out.scroll.step, 77) << "the blocks are left as they are";

  // Applied again: the old buffer and strip go first.
  TickerPartRecord again = Record(12, 60, 20, TICKER_DISPLAY_PLAIN, 30, 1);
  ASSERT_EQ(part->SetAttributes(&again), 1u);
  EXPECT_EQ(Text(*part), u"AB");
  EXPECT_EQ(part->strip.bitmap, nullptr);
  EXPECT_EQ(part->GetStripState(), 0);
  Discard(part);
  ExpectFreeSizes(before, "after a record applied twice");
}

TEST_F(TickerPartTest, BadRecordsGiveAnEmptyPartOrNone) {
  struct Case {
    const char* name;
    uint16_t mode;
    uint32_t capacity;
    uint16_t stringId;
    bool built;
  };
  // Capacities that cannot be had give no object; a bad display mode or a string id past the table
  // still gives a part, which must draw and be discarded without leaking.
  const std::vector<Case> cases = {
      {"capacity 0xFFFFFFFF", TICKER_DISPLAY_PLAIN, 0xFFFFFFFFu, 2, false},
      {"capacity beyond the pool", TICKER_DISPLAY_WHOLE_STRIP, 100000, 2, false},
      {"display mode 0", 0, 8, 2, true},
      {"display mode 9", 9, 8, 2, true},
      {"unknown string", TICKER_DISPLAY_WHOLE_STRIP, 8, 400, true},
  };
  for (const Case& c : cases) {
    const PoolSizes before = FreeSizes();
    TickerPartRecord r = Record(13, 60, 20, c.mode, c.capacity, c.stringId);
    GuiObject* o = BuildObject(r);
    EXPECT_EQ(o != nullptr, c.built) << c.name;
    if (auto* part = dynamic_cast<TickerPart*>(o)) {
      Adopt(part);
      ScrollTo(part, 1, 30);
      Drawn(part);
      Discard(part);
    }
    ExpectFreeSizes(before, c.name);
  }
  // A part whose buffer could not be had refuses the text operations.
  TickerPart* bare = Make<TickerPart>();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->SetText(u"A"), 0u);
  EXPECT_EQ(bare->SetStringId(2), 0u);
  char16_t out[4] = {};
  EXPECT_EQ(bare->GetText(out, 4), 0u);
  EXPECT_EQ(bare->GetStringId(), 0);
  Discard(bare);
}

TEST_F(TickerPartTest, CopiesGoOnlyToTickersAndNeverShareAStrip) {
  TickerPart* part = Ticker(Record(14, 60, 20, TICKER_DISPLAY_WINDOW_STRIP, 16, 2));
  ASSERT_NE(part, nullptr);
  auto* blank = Build<GuiObject>([] {
    ObjectRecordHeader h{};
    h.type = TYPE_BLANK_PART;
    h.id = 55;
    return h;
  }());
  ASSERT_NE(blank, nullptr);
  // A blank part is not a ticker, so copying to it or assigning from it is refused with 0.
  EXPECT_EQ(part->CopyTo(*blank), 0u);
  EXPECT_EQ(part->Assign(*blank), 0u);
  GuiObject_Free(blank);

  // Two live tickers, both with strips: copies in both directions leave each its own.
  TickerPart* other = Ticker(Record(15, 60, 20, TICKER_DISPLAY_WHOLE_STRIP, 8, 1));
  ASSERT_NE(other, nullptr);
  ScrollTo(part, 1, 20);
  ScrollTo(other, 1, 20);
  Drawn(part);
  Drawn(other);
  ASSERT_NE(part->strip.bitmap, nullptr);
  ASSERT_NE(other->strip.bitmap, nullptr);
  // CopyTo frees the target's strip and takes the source's kind, and copies the text into the
  // target's own buffer rather than sharing the pointer.
  ASSERT_EQ(part->CopyTo(*other), 1u);
  EXPECT_EQ(other->strip.bitmap, nullptr);
  EXPECT_EQ(other->strip.kind, TEXT_STRIP_WINDOW);
  EXPECT_EQ(Text(*other), u"ABCDEFGHIJ");
  EXPECT_NE(other->text, part->text);
  // Both draws build strips, and each part must end with a bitmap of its own.
  EXPECT_EQ(Drawn(other), Drawn(part));
  EXPECT_NE(other->strip.bitmap, part->strip.bitmap);
  ASSERT_EQ(other->Assign(*part), 1u);
  EXPECT_NE(other->strip.bitmap, part->strip.bitmap);
  Discard(other);
  Discard(part);
}

std::string DescribeStrip(const TextStrip& s) {
  // Pointers are shown only as null or set, so the description is the same from run to run
  // whatever the addresses.
  auto ptr = [](const void* p) { return std::string(p == nullptr ? "null" : "set"); };
  return "strip{" + ptr(s.bitmap) + " " + ptr(s.index) + " kind=" + std::to_string(s.kind) +
         " h=" + std::to_string(s.glyphHeight) + " bpp=" + std::to_string(s.bpp) +
         " cap=" + std::to_string(s.bitmapCapacity) + " w=" + std::to_string(s.totalWidth) +
         " used=" + std::to_string(s.bytesUsed) + " entries=" + std::to_string(s.indexCapacity) +
         " first=" + std::to_string(s.first) + " count=" + std::to_string(s.count) +
         " base=" + std::to_string(s.scrollBase) + " " + ptr(s.resume) + " " + ptr(s.text) + "}";
}

TEST_F(TickerPartTest, ConstructorValuesAndRoundTrip) {
  // Every field the constructor sets, the strip's included, is rendered as one string for
  // ExpectConstructorValues to compare.
  ExpectConstructorValues<TickerPart>(&TickerPart_Create, [](const TickerPart& p) {
    return testsupport::DescribePart(p) + " mode=" + std::to_string(p.displayMode) +
           " capacity=" + std::to_string(p.capacity) + " colour=" + std::to_string(p.textColor) +
           " string=" + std::to_string(p.stringId) + " font=" + std::to_string(p.fontId) +
           " text=" + (p.text == nullptr ? "null" : "set") + " use=" +
           std::to_string(p.stripUse) + " " + DescribeStrip(p.strip) +
           " restart=" + std::to_string(p.restartPending) +
           " rebuild=" + std::to_string(p.rebuildPending) +
           " built=" + std::to_string(p.stripBuilt);
  });
  RoundTripSteps<TickerPart> steps;
  steps.adopt = true;
  steps.configure = [this](TickerPart& p) {
    TickerPartRecord r = Record(21, 60, 20, TICKER_DISPLAY_WHOLE_STRIP, 10, 2);
    r.textColor = 0xABCDEF;
    r.scroll = CaptionScrollBlock{1, 1, 0, 10, 3, 1};
    r.blink = PartBlinkBlock{0, 1, 0x445566};
    ASSERT_EQ(p.SetAttributes(&r), 1u);
    ScrollTo(&p, 1, 20);
    Drawn(&p);
    ASSERT_NE(p.strip.bitmap, nullptr);
    // restartPending is set by hand so the comparisons can see it carried to the copy.
    p.restartPending = 1;
  };
  steps.compare = [](const TickerPart& from, const TickerPart& to, const char* stage) {
    EXPECT_EQ(to.id, from.id) << stage;
    EXPECT_EQ(to.displayMode, from.displayMode) << stage;
    EXPECT_EQ(to.capacity, from.capacity) << stage;
    EXPECT_EQ(to.textColor, from.textColor) << stage;
    EXPECT_EQ(to.stringId, from.stringId) << stage;
    EXPECT_EQ(to.fontId, from.fontId) << stage;
    EXPECT_EQ(to.stripUse, from.stripUse) << stage;
    EXPECT_EQ(to.restartPending, from.restartPending) << stage;
    EXPECT_EQ(Text(to), Text(from)) << stage;
    EXPECT_NE(to.text, from.text) << stage;
    // A copy is never given the source's strip: its bitmap is null, yet it keeps the whole-strip
    // kind and builds its own on its first draw.
    EXPECT_EQ(to.strip.bitmap, nullptr) << stage << ": strips are never shared";
    EXPECT_EQ(to.strip.kind, TEXT_STRIP_WHOLE) << stage;
    EXPECT_EQ(to.scroll.step, from.scroll.step) << stage;
    EXPECT_EQ(to.blink.color, from.blink.color) << stage;
    // Only the CopyTo stage compares rebuildPending; the stages expect the text in different
    // pools, 8 for CopyTo and 5 for the others.
    if (std::string(stage) == "CopyTo") {
      EXPECT_TRUE(InPool(to.text, 8)) << stage;
      EXPECT_EQ(to.rebuildPending, from.rebuildPending) << stage;
    } else {
      EXPECT_TRUE(InPool(to.text, 5)) << stage;
    }
  };
  steps.release = PartTypeFind(TYPE_TICKER_PART)->releaseRecord;
  steps.readTarget = [this](const TickerPart& target) {
    EXPECT_EQ(Text(target), u"ABCDEFGHIJ");
    // The target builds a strip of its own from its own text.
    auto& drawn = const_cast<TickerPart&>(target);
    // The record's colour 0xABCDEF would not match the oracle drawn in kInk, so the target is
    // given kInk before drawing.
    drawn.SetColor(kInk);
    ScrollTo(&drawn, 1, 20);
    EXPECT_EQ(Drawn(&drawn), PlainDrawing(u"ABCDEFGHIJ", kFont, 60, 20, 1, 20));
    EXPECT_EQ(drawn.stripBuilt, 1);
  };
  RoundTrip(steps);
}

}  // namespace
