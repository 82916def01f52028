#include "engine/graphics/gfx_text_scroll.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "engine/port/port_text_transform.h"

namespace {

constexpr char16_t kCR = 0x000D;
constexpr char16_t kLF = 0x000A;
constexpr char16_t kSample[] = u"A";  // the window strip is sized in A-sized glyphs
constexpr uint8_t kPool = 1;
constexpr uint8_t kSubPool = 0;

// An exhausted pool fails on every frame of a scrolling caption: logged when it starts.
bool s_transformRefused = false;

int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

bool IsRtl(const DrawContext* dc) {
  const FontHandle* font = dc->font;
  return font != nullptr && font->attr != nullptr && font->attr->rightToLeft == 1;
}

// The one line of a scrolled text runs on across CR LF pairs and lone LFs.
const char16_t* SkipBreaks(const char16_t* p) {
  for (;;) {
    if (p[0] == kCR && p[1] == kLF) {
      p += 2;
    } else if (p[0] == kLF) {
      ++p;
    } else {
      return p;
    }
  }
}

// The position the service reported, or one unit on when it reported none ahead.
const char16_t* After(const GlyphRecord& glyph, const char16_t* p) {
  return glyph.next != nullptr && std::less<const char16_t*>()(p, glyph.next) ? glyph.next
                                                                               : p + 1;
}

int64_t Advance(const GlyphRecord& glyph) {
  return static_cast<int64_t>(glyph.cellWidth) - glyph.leftInset - glyph.rightInset;
}

// Room a glyph of scaled advance a takes: characters never move backwards.
int64_t Step(int64_t a, int16_t spacing) { return std::max<int64_t>(0, a + spacing); }

// The rectangle less the margins, in 32 bits; false when nothing is left.
struct Box {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;
  int32_t Width() const { return right - left + 1; }
  int32_t Height() const { return bottom - top + 1; }
  Rect ToRect() const { return Rect{Sat16(left), Sat16(top), Sat16(right), Sat16(bottom)}; }
};

bool InnerBox(const Rect* rect, const TextLayout* layout, Box* box) {
  box->left = rect->left + layout->leftMargin;
  box->top = rect->top + layout->topMargin;
  box->right = rect->right - layout->rightMargin;
  box->bottom = rect->bottom - layout->bottomMargin;
  return box->left <= box->right && box->top <= box->bottom;
}

void LeavePen(DrawContext* dc, const gfx::TextPen& pen) {
  dc->current = gfx::TextPointToLogical(dc, Point{Sat16(pen.x), Sat16(pen.y)});
}

// Device cell [left, right] x [top, bottom] against the clip.

// The cell of a glyph of scaled advance a at the pen: from it rightwards, or ending at
// it for right-to-left text.
void Cell(const gfx::TextPen& pen, int64_t a, int64_t lh, bool rtl, int64_t* left, int64_t* right,
          int64_t* bottom) {
  *left = rtl ? pen.x - a + 1 : pen.x;
  *right = rtl ? pen.x : pen.x + a - 1;
  *bottom = pen.y + lh - 1;
}

void DrawGlyphAt(DrawContext* dc, const gfx::TextPen& pen, const GlyphRecord* glyph,
                 const gfx::TextScale& scale, bool rtl) {
  LeavePen(dc, pen);
  if (scale.sx == 1 && scale.sy == 1) {
    rtl ? GlyphDrawRtl(dc, glyph) : GlyphDraw(dc, glyph);
  } else if (rtl) {
    GlyphDrawScaledRtl(dc, glyph, scale.sx, scale.sy);
  } else {
    GlyphDrawScaled(dc, glyph, scale.sx, scale.sy);
  }
}

// ---- piles ----------------------------------------------------------------------------
// A spacing at or below minus a glyph's advance gives it no room: the glyphs that follow
// are drawn at the same spot, and a long text piles up there. When each glyph drawn
// there sets the pixels it touches whatever lay under them (copy raster operation, one
// bit per pixel or no blending, no glyph slot of the surface's own), a glyph that comes
// again later in the same pile sets the same pixels again, so only its last occurrence
// can show. A pile is then drawn from the last occurrence of each character, and its
// characters are measured once per call: its cost follows the characters it holds, not
// its length. In other states (exclusive or, blended levels) every glyph is drawn.
//
// The font service answers for the character at a position and steps one unit; a
// service that looked at the following unit too (a surrogate pair, a combining mark)
// would answer differently for the same unit in another place. So answers are kept by
// the unit together with the one after it, and only for glyphs one unit long.

// One measured glyph.
struct Measured {
  int64_t advance = 0;  // unscaled
  const char16_t* next = nullptr;
  bool single = false;  // one unit long: its answer is kept and it may come again
};

// A glyph's identity in a pile: its unit and the one after it.
struct UnitKey {
  char16_t unit = 0;
  char16_t follower = 0;
  UnitKey() = default;
  explicit UnitKey(const char16_t* p) : unit(p[0]), follower(p[0] != 0 ? p[1] : char16_t{0}) {}
  bool operator==(const UnitKey&) const = default;
  size_t Hash() const {
    uint32_t h = (uint32_t{unit} << 16 | follower) * 0x9E3779B1u;
    return static_cast<size_t>(h ^ (h >> 15));
  }
};

// A small table of values by key, kept for one call, open addressing. Filled up to
// three quarters; beyond that a new key finds no room and the caller does without
// (asks the service again, draws the glyph): slower, never wrong. Clear forgets every
// key at once.
template <typename Value>
class KeyTable {
 public:
  Value* Find(const UnitKey& key) {
    for (size_t i = key.Hash() % kSlots, n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        return nullptr;
      }
      if (slot.key == key) {
        return &slot.value;
      }
    }
    return nullptr;
  }

  // The key's value, added as Value{} when new; null when the table is full.
  Value* FindOrAdd(const UnitKey& key) {
    for (size_t i = key.Hash() % kSlots, n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      Slot& slot = slots_[i];
      if (slot.generation != generation_) {
        if (used_ >= kSlots / 4 * 3) {
          return nullptr;
        }
        slot = Slot{key, generation_, Value{}};
        ++used_;
        return &slot.value;
      }
      if (slot.key == key) {
        return &slot.value;
      }
    }
    return nullptr;
  }

  void Clear() {
    ++generation_;
    used_ = 0;
  }

 private:
  static constexpr size_t kSlots = 512;
  struct Slot {
    UnitKey key;
    uint32_t generation = 0;
    Value value;
  };
  std::array<Slot, kSlots> slots_{};
  uint32_t generation_ = 1;
  size_t used_ = 0;
};

// Answers of the metrics service kept for one call, and the depth of glyphs rendered.
class UnitMetrics {
 public:
  explicit UnitMetrics(DrawContext* dc) : dc_(dc) {}

  // False when the service cannot measure the glyph at p.
  bool Measure(const char16_t* p, Measured* out) {
    const UnitKey key(p);
    if (const Answer* known = answers_.Find(key)) {
      if (!known->ok) {
        return false;
      }
      *out = Measured{known->advance, p + 1, true};
      return true;
    }
    GlyphRecord glyph;
    const bool ok = gfx::TextGlyphMeasure(dc_, p, &glyph) != 0;
    const char16_t* next = ok ? After(glyph, p) : p + 1;
    if (next == p + 1) {
      if (Answer* answer = answers_.FindOrAdd(key)) {
        *answer = Answer{ok, ok ? Advance(glyph) : 0, 0};
      }
    }
    if (!ok) {
      return false;
    }
    *out = Measured{Advance(glyph), next, next == p + 1};
    return true;
  }

  // Bits per pixel of the glyph at p once one like it was rendered; 0 until then.
  int16_t Bpp(const char16_t* p) {
    const Answer* known = answers_.Find(UnitKey(p));
    return known != nullptr ? known->bpp : int16_t{0};
  }
  void NoteBpp(const char16_t* p, int16_t bpp) {
    if (Answer* known = answers_.Find(UnitKey(p))) {
      known->bpp = bpp;
    }
  }

 private:
  struct Answer {
    bool ok = false;
    int64_t advance = 0;
    int16_t bpp = 0;
  };
  DrawContext* dc_;
  KeyTable<Answer> answers_;
};

// The pile a run is in: its members from the first glyph that takes no room to the
// first one after it that takes room (drawn at the same spot too), and for each
// character its last member.
class Pile {
 public:
  Pile(DrawContext* dc, const gfx::TextScale& scale) : metrics_(dc), scale_(scale) {
    const Surface* s = dc->targetSurface;
    const bool scaled = scale.sx != 1 || scale.sy != 1;
    if (s == nullptr || dc->rasterOp != ROP_COPY) {
      return;
    }
    if (scaled) {
      // Enlarged glyphs are solid blocks; a surface that scales them itself is unknown.
      overwrites_ = !(PortServiceGet(SVC_GLYPH_ACCEL) != nullptr && s->ops.ScaledGlyph != nullptr);
    } else {
      overwrites_ = s->ops.DrawGlyph == nullptr;
      blendsLevels_ = s->ops.BlendPixelRatio != nullptr;
    }
  }

  bool Overwrites() const { return overwrites_; }
  UnitMetrics& Metrics() { return metrics_; }

  bool Holds(const char16_t* p) const {
    const std::less<const char16_t*> before;
    return first_ != nullptr && !before(p, first_) && !before(last_, p);
  }

  // Plans the pile whose first member is at p; the walk measures the same way.
  void Plan(const char16_t* p) {
    lasts_.Clear();
    first_ = p;
    last_ = p;
    for (const char16_t* q = SkipBreaks(p); *q != 0; q = SkipBreaks(q)) {
      Measured m;
      if (!metrics_.Measure(q, &m)) {
        ++q;
        continue;
      }
      if (m.single) {
        if (const char16_t** at = lasts_.FindOrAdd(UnitKey(q))) {
          *at = q;
        }
      }
      last_ = q;
      if (Step(m.advance * scale_.sx, scale_.spacing) > 0) {
        break;
      }
      q = m.next;
    }
  }

  // True when the single-unit glyph at p, a member, comes again later in the pile.
  bool ComesAgain(const char16_t* p) {
    const char16_t* const* at = lasts_.Find(UnitKey(p));
    return at != nullptr && std::less<const char16_t*>()(p, *at);
  }

  // Whether a drawn glyph of this depth sets its pixels regardless of what lies under.
  bool DepthOverwrites(int16_t bpp) const { return !blendsLevels_ || bpp == 1; }
  bool NeedsDepth() const { return blendsLevels_; }

 private:
  UnitMetrics metrics_;
  gfx::TextScale scale_;
  bool overwrites_ = false;
  bool blendsLevels_ = false;
  const char16_t* first_ = nullptr;
  const char16_t* last_ = nullptr;
  KeyTable<const char16_t*> lasts_;  // the last member of each key in the plan
};

// Where a run stops besides the end of the text and the clip: the strip's overflow ends
// once the drawn text (box-relative, growing with every glyph's room) reaches the far
// edge of the box.
struct RunEnd {
  int64_t end = 0;
  int64_t bw = 0;
  bool Reached(bool rtl) const { return rtl ? end < 0 : end >= bw; }
};

// Draws the glyphs from p on at the pen, as the scrolled text draws them: each one
// measured, tested against the clip on the cell it is drawn in, rendered and drawn only
// when it meets the clip; the rest of the line is given up at the first invisible cell
// past the clip on the reading side. The pen is left after the last glyph stepped over.
void DrawRun(DrawContext* dc, const char16_t* p, gfx::TextPen* pen, int64_t lh,
             const gfx::TextScale& scale, bool rtl, RunEnd* stop) {
  std::optional<Pile> pile;  // made at the first glyph without room
  for (p = SkipBreaks(p); *p != 0; p = SkipBreaks(p)) {
    if (stop != nullptr && stop->Reached(rtl)) {
      break;
    }
    const bool inPile = pile.has_value() && pile->Holds(p);
    Measured m;
    bool measured = false;
    if (inPile) {
      measured = pile->Metrics().Measure(p, &m);
    } else {
      GlyphRecord glyph;
      measured = gfx::TextGlyphMeasure(dc, p, &glyph) != 0;
      if (measured) {
        m = Measured{Advance(glyph), After(glyph, p), After(glyph, p) == p + 1};
      }
    }
    if (!measured) {
      ++p;
      continue;
    }
    const int64_t a = m.advance * scale.sx;
    const int64_t step = Step(a, scale.spacing);
    if (!inPile && step == 0) {
      if (!pile.has_value()) {
        pile.emplace(dc, scale);
      }
      if (pile->Overwrites()) {
        pile->Plan(p);
      }
    }
    const int64_t move = rtl ? -step : step;
    int64_t left = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    Cell(*pen, a, lh, rtl, &left, &right, &bottom);
    if (!gfx::TextCellMeetsClip(dc, left, pen->y, right, bottom)) {
      // Past the clip on the reading side: nothing further can show.
      if (rtl ? right < dc->clip.left : right > dc->clip.right) {
        break;
      }
    } else {
      GlyphRecord glyph;
      bool rendered = false;
      bool skip = false;
      if (m.single && pile.has_value() && pile->Holds(p) && pile->ComesAgain(p)) {
        int16_t bpp = pile->Metrics().Bpp(p);
        if (bpp == 0 && pile->NeedsDepth()) {
          // Whether the later twin overwrites depends on its depth: learned once.
          if (gfx::TextGlyphRender(dc, p, &glyph) == 0) {
            ++p;
            continue;
          }
          rendered = true;
          bpp = glyph.bpp;
          pile->Metrics().NoteBpp(p, bpp);
        }
        skip = pile->DepthOverwrites(bpp);
      }
      if (!skip) {
        if (!rendered && gfx::TextGlyphRender(dc, p, &glyph) == 0) {
          ++p;
          continue;
        }
        DrawGlyphAt(dc, *pen, &glyph, scale, rtl);
      }
    }
    pen->x += move;
    if (stop != nullptr) {
      stop->end += move;
    }
    p = m.next;
  }
}

// What a layout changes for the time of one call.
struct Saved {
  Rect clip;
  uint32_t pen = 0;
  uint32_t penGiven = 0;
  uint32_t text = 0;
  uint32_t textBack = 0;
};

Saved Save(const DrawContext* dc) {
  Saved saved;
  DcGetClip(dc, &saved.clip);
  saved.pen = dc->penColor;
  saved.penGiven = dc->penColorGiven;
  saved.text = dc->textColor;
  saved.textBack = dc->textBackColor;
  return saved;
}

void Restore(DrawContext* dc, const Saved& saved) {
  DcSetClip(dc, &saved.clip);
  dc->penColor = saved.pen;
  dc->penColorGiven = saved.penGiven;
  dc->textColor = saved.text;
  dc->textBackColor = saved.textBack;
}

// The display form of the text (host service 137) in a zeroed pool-1 buffer of
// length + 1 units; null when the host has no transform or the buffer cannot be had
// (the caller's text is then drawn as it is).
char16_t* Transform(DrawContext* dc, const char16_t* text, const char* function) {
  auto transform = PortServiceAs<SvcTextTransformFn>(SVC_TEXT_TRANSFORM);
  if (transform == nullptr) {
    return nullptr;
  }
  const int32_t length = TextLength(dc, text);
  const uint64_t bytes = (static_cast<uint64_t>(std::max(length, 0)) + 1) * sizeof(char16_t);
  void* block = bytes <= std::numeric_limits<uint32_t>::max()
                    ? PortPoolAlloc(kPool, kSubPool, static_cast<uint32_t>(bytes))
                    : nullptr;
  if (block == nullptr) {
    if (!s_transformRefused) {
      LOG_ERROR("GFX", "%s: no room for the transformed text of %d units", function, length);
      s_transformRefused = true;
    }
    return nullptr;
  }
  s_transformRefused = false;
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto* buffer = static_cast<char16_t*>(block);
  transform(dc, text, length, buffer, length + 1);
  return buffer;
}

void PoolFree(void* block) {
  if (block != nullptr) {
    PortPoolFree(kPool, kSubPool, block);
  }
}

// Vertical offset of n lines of height lh in a box bh high.
int64_t VerticalOffset(uint8_t align, int64_t bh, int64_t n, int64_t lh) {
  switch (align) {
    case TEXT_VALIGN_MIDDLE:
      return (bh - n * lh) / 2;
    case TEXT_VALIGN_BOTTOM:
      return bh - n * lh;
    default:
      return 0;
  }
}

// What both scrolling painters set up before drawing: the font's scale, the inner
// box, the line height, the saved context (clip pushed to the box, pen in the text
// colour). False when nothing can show.
struct Frame {
  gfx::TextScale scale;
  Box box;
  int64_t lh = 0;
  Saved saved;
};

bool BeginFrame(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                const char16_t* text, Frame* f) {
  if (text == nullptr || dc->font == nullptr) {
    return false;
  }
  f->scale = gfx::TextFontScale(dc);
  if (!InnerBox(rect, layout, &f->box)) {
    return false;
  }
  f->lh = static_cast<int64_t>(gfx::TextLineHeight(dc)) * f->scale.sy;
  if (f->lh <= 0) {
    return false;
  }
  f->saved = Save(dc);
  const Rect boxRect = f->box.ToRect();
  if (DcPushClip(dc, &boxRect, nullptr) == 0) {
    return false;
  }
  DcSetPenColor(dc, layout->textColor);
  return true;
}

void Scroll(DrawContext* dc, const Rect* rect, const TextLayout* layout, const char16_t* text,
            uint16_t mode, int32_t position, bool rtl, const char* function) {
  if (dc == nullptr || rect == nullptr || layout == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p rect=%p layout=%p", function, static_cast<void*>(dc),
              static_cast<const void*>(rect), static_cast<const void*>(layout));
    return;
  }
  Frame f;
  if (!BeginFrame(dc, rect, layout, text, &f)) {
    return;
  }
  const gfx::TextScale& scale = f.scale;
  const Box& box = f.box;
  const int64_t lh = f.lh;
  const int64_t bw = box.Width();
  const int64_t bh = box.Height();
  const Saved& saved = f.saved;
  DcSetTextColor(dc, layout->surfaceTextColor);
  DcSetTextBackColor(dc, layout->surfaceTextBackColor);
  char16_t* copy = Transform(dc, text, function);
  const char16_t* line = copy != nullptr ? copy : text;

  // The one line's count and width, as the box text measures a line.
  int32_t count = 0;
  int64_t sum = 0;
  int64_t widest = 0;
  for (const char16_t* p = SkipBreaks(line); *p != 0; p = SkipBreaks(p)) {
    GlyphRecord glyph;
    if (gfx::TextGlyphMeasure(dc, p, &glyph) == 0) {
      ++p;
      continue;
    }
    ++count;
    const int64_t a = Advance(glyph) * scale.sx;
    widest = std::max(widest, a);
    if (a + scale.spacing > 0) {
      sum += a + scale.spacing;
    }
    p = After(glyph, p);
  }
  const int64_t width = sum != 0 ? sum - scale.spacing : widest;

  const int64_t y0 = VerticalOffset(layout->verticalAlign, bh, count > 0 ? 1 : 0, lh);
  int64_t x0 = mode == 0 ? gfx::TextAlignOffset(layout->horizontalAlign, bw, width) : bw;
  x0 -= position;
  gfx::TextPen pen = gfx::TextPenAt(dc, rtl ? box.right - x0 : box.left + x0, box.top + y0);
  DrawRun(dc, line, &pen, lh, scale, rtl, nullptr);
  LeavePen(dc, pen);
  PoolFree(copy);
  Restore(dc, saved);
}

// ---- strips -------------------------------------------------------------------------

int16_t Kind(const TextStrip* strip) {
  return strip->kind == TEXT_STRIP_WINDOW || strip->kind == TEXT_STRIP_WHOLE
             ? strip->kind
             : static_cast<int16_t>(TEXT_STRIP_EMPTY);
}

// Room a glyph takes in the strip: the scaled cell, of which the rendered bitmap fills
// the start.
uint64_t ReservedBytes(const GlyphRecord& glyph, uint16_t sx, uint16_t sy) {
  if (glyph.cellWidth <= 0 || glyph.cellHeight <= 0 || glyph.bpp <= 0) {
    return 0;
  }
  const uint64_t row =
      (static_cast<uint64_t>(glyph.cellWidth) * sx * static_cast<uint64_t>(glyph.bpp) + 7) / 8;
  return row * static_cast<uint64_t>(glyph.cellHeight) * sy;
}

uint64_t RenderedBytes(const GlyphRecord& glyph) {
  if (glyph.cellWidth <= 0 || glyph.cellHeight <= 0 || glyph.bpp <= 0) {
    return 0;
  }
  const uint64_t row =
      (static_cast<uint64_t>(glyph.cellWidth) * static_cast<uint64_t>(glyph.bpp) + 7) / 8;
  return row * static_cast<uint64_t>(glyph.cellHeight);
}

// Renders the character at p; false when the service cannot (or answers without a
// bitmap for a cell that has pixels).
bool Render(DrawContext* dc, const char16_t* p, GlyphRecord* glyph) {
  if (gfx::TextGlyphRender(dc, p, glyph) == 0) {
    return false;
  }
  return glyph->bitmap != nullptr || RenderedBytes(*glyph) == 0;
}

// Appends the rendered glyph; false when the bitmap or the index has no room for it.
bool Store(TextStrip* strip, const GlyphRecord& glyph, uint16_t sx, uint16_t sy,
           int64_t step) {
  const uint64_t size = ReservedBytes(glyph, sx, sy);
  const int64_t slot = static_cast<int64_t>(strip->first) + strip->count;
  if (strip->index == nullptr || slot >= strip->indexCapacity ||
      size > static_cast<uint64_t>(strip->bitmapCapacity - strip->bytesUsed)) {
    return false;
  }
  const uint64_t rendered = RenderedBytes(glyph);
  if (rendered != 0) {
    std::memcpy(strip->bitmap + strip->bytesUsed, glyph.bitmap, static_cast<size_t>(rendered));
  }
  TextStripEntry& entry = strip->index[slot];
  entry = TextStripEntry{};
  entry.cellWidth = glyph.cellWidth;
  entry.cellHeight = glyph.cellHeight;
  entry.bpp = glyph.bpp;
  entry.leftInset = glyph.leftInset;
  entry.rightInset = glyph.rightInset;
  entry.step = static_cast<int32_t>(std::min<int64_t>(step, INT32_MAX));
  entry.offset = strip->bytesUsed;
  strip->bytesUsed += static_cast<uint32_t>(size);
  strip->totalWidth += entry.step;
  strip->glyphHeight = glyph.cellHeight;
  strip->bpp = glyph.bpp;
  ++strip->count;
  return true;
}

// Fills the strip from p; a window strip stops once its glyphs cover the width. The
// resume position is the first character not taken.
void Fill(DrawContext* dc, TextStrip* strip, const char16_t* p, int16_t width) {
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  const bool window = Kind(strip) == TEXT_STRIP_WINDOW;
  for (;;) {
    p = SkipBreaks(p);
    if (*p == 0 || (window && strip->totalWidth >= width)) {
      break;
    }
    GlyphRecord glyph;
    if (!Render(dc, p, &glyph)) {
      ++p;
      continue;
    }
    if (!Store(strip, glyph, scale.sx, scale.sy,
               Step(Advance(glyph) * scale.sx, scale.spacing))) {
      break;
    }
    p = After(glyph, p);
  }
  strip->resume = p;
}

void FreeBuffers(TextStrip* strip) {
  PoolFree(strip->index);
  PoolFree(strip->bitmap);
  PoolFree(strip->text);
  strip->index = nullptr;
  strip->bitmap = nullptr;
  strip->text = nullptr;
  strip->resume = nullptr;
  strip->bitmapCapacity = 0;
  strip->indexCapacity = 0;
  strip->bytesUsed = 0;
  strip->count = 0;
  strip->first = 0;
  strip->totalWidth = 0;
  strip->scrollBase = 0;
}

// Removes the first glyph held: the bytes and entries behind it move down.
void RemoveFirst(TextStrip* strip) {
  TextStripEntry* entries = strip->index + strip->first;
  const uint32_t start = entries[0].offset;
  const uint32_t end = strip->count > 1 ? entries[1].offset : strip->bytesUsed;
  const uint32_t bytes = end - start;
  if (bytes != 0) {
    std::memmove(strip->bitmap + start, strip->bitmap + end, strip->bytesUsed - end);
  }
  const int32_t step = entries[0].step;
  for (int32_t i = 0; i + 1 < strip->count; ++i) {
    entries[i] = entries[i + 1];
    entries[i].offset -= bytes;
  }
  strip->bytesUsed -= bytes;
  --strip->count;
  strip->scrollBase += step;
  strip->totalWidth -= step;
}

int64_t FirstExtent(const TextStrip* strip, int16_t sx) {
  const TextStripEntry& e = strip->index[strip->first];
  const int64_t advance = static_cast<int64_t>(e.cellWidth) - e.leftInset - e.rightInset;
  return advance * std::max<int16_t>(sx, 1);
}

// An empty window strip passes over the glyphs at its resume position that would leave
// the box as soon as they were appended (wholly left of it; right to left, wholly right
// of it): their room goes into the scroll base as if they had been held and dropped, but
// they are only measured, not rendered. A glyph the service cannot measure ends this;
// appending then takes it as before.
void PassOverLeaving(DrawContext* dc, TextStrip* strip, int32_t x, int16_t width,
                     const gfx::TextScale& scale, bool rtl) {
  if (strip->count != 0 || strip->resume == nullptr) {
    return;
  }
  UnitMetrics metrics(dc);
  const char16_t* p = SkipBreaks(strip->resume);
  while (*p != 0) {
    Measured m;
    if (!metrics.Measure(p, &m)) {
      break;
    }
    const int64_t a = m.advance * scale.sx;
    const bool leaves = rtl ? x - strip->scrollBase - a + 1 >= width
                            : x + strip->scrollBase + a <= 0;
    if (!leaves) {
      break;
    }
    strip->scrollBase += Step(a, scale.spacing);
    p = SkipBreaks(m.next);
  }
  strip->resume = p;
}

void StripDraw(DrawContext* dc, const Rect* rect, const TextLayout* layout,
               const char16_t* text, uint16_t mode, int32_t position, TextStrip* strip,
               bool rtl, const char* function) {
  if (dc == nullptr || rect == nullptr || layout == nullptr || strip == nullptr) {
    LOG_ERROR("GFX", "%s: context=%p rect=%p layout=%p strip=%p", function,
              static_cast<void*>(dc), static_cast<const void*>(rect),
              static_cast<const void*>(layout), static_cast<void*>(strip));
    return;
  }
  Frame f;
  if (!BeginFrame(dc, rect, layout, text, &f)) {
    return;
  }
  const gfx::TextScale& scale = f.scale;
  const Box& box = f.box;
  const int64_t lh = f.lh;
  const int64_t bw = box.Width();
  const int64_t bh = box.Height();
  const Saved& saved = f.saved;
  const int64_t y0 = VerticalOffset(layout->verticalAlign, bh, 1, lh);
  // x is relative to the box's left edge: the strip's drop and append tests compare
  // with the box, wherever the box lies.
  const int64_t x = rtl ? (mode == 0 ? bw - 1 : -1) + static_cast<int64_t>(position)
                        : (mode == 0 ? 0 : bw) - static_cast<int64_t>(position);
  const auto x32 = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
  const auto limit = static_cast<int16_t>(std::clamp<int64_t>(bw, 0, INT16_MAX));
  bool overflow = false;
  if (Kind(strip) == TEXT_STRIP_WINDOW) {
    if (rtl) {
      TextStripDropRtl(x32, static_cast<int16_t>(scale.sx), limit, strip);
      PassOverLeaving(dc, strip, x32, limit, scale, true);
      // The right-to-left pen is the next cell's right column: it shows from column 0 on.
      if (x - strip->scrollBase - strip->totalWidth >= 0) {
        overflow = TextStripAppend(dc, text, x32, static_cast<int16_t>(scale.sx), 0, strip) == 0;
      }
    } else {
      TextStripDrop(x32, static_cast<int16_t>(scale.sx), strip);
      PassOverLeaving(dc, strip, x32, limit, scale, false);
      if (x + strip->scrollBase + strip->totalWidth < bw) {
        overflow =
            TextStripAppend(dc, text, x32, static_cast<int16_t>(scale.sx), limit, strip) == 0;
      }
    }
  }
  const int64_t start = rtl ? x - strip->scrollBase : x + strip->scrollBase;
  gfx::TextPen pen = gfx::TextPenAt(dc, box.left + start, box.top + y0);
  for (int32_t i = 0; i < strip->count; ++i) {
    const TextStripEntry& e = strip->index[strip->first + i];
    GlyphRecord glyph;
    glyph.cellWidth = e.cellWidth;
    glyph.cellHeight = e.cellHeight;
    glyph.bpp = e.bpp;
    glyph.leftInset = e.leftInset;
    glyph.rightInset = e.rightInset;
    glyph.bitmap = strip->bitmap != nullptr ? strip->bitmap + e.offset : nullptr;
    const int64_t a = (static_cast<int64_t>(e.cellWidth) - e.leftInset - e.rightInset) * scale.sx;
    int64_t left = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    Cell(pen, a, lh, rtl, &left, &right, &bottom);
    if (glyph.bitmap != nullptr && gfx::TextCellMeetsClip(dc, left, pen.y, right, bottom)) {
      DrawGlyphAt(dc, pen, &glyph, scale, rtl);
    }
    pen.x += rtl ? -static_cast<int64_t>(e.step) : e.step;
  }
  if (overflow && strip->resume != nullptr) {
    // A full window strip: the rest of the visible text straight from the font service.
    RunEnd stop;
    stop.end = rtl ? x - strip->scrollBase - strip->totalWidth
                   : x + strip->scrollBase + strip->totalWidth;
    stop.bw = bw;
    DrawRun(dc, strip->resume, &pen, lh, scale, rtl, &stop);
  }
  LeavePen(dc, pen);
  Restore(dc, saved);
}

}  // namespace

void DrawTextScroll(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                    const char16_t* text, uint16_t mode, int32_t position) {
  if (dc != nullptr && dc->font != nullptr && IsRtl(dc)) {
    DrawTextScrollRtl(dc, rect, layout, text, mode, position);
    return;
  }
  Scroll(dc, rect, layout, text, mode, position, false, "DrawTextScroll");
}

void DrawTextScrollRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                       const char16_t* text, uint16_t mode, int32_t position) {
  Scroll(dc, rect, layout, text, mode, position, true, "DrawTextScrollRtl");
}

uint16_t TextStripMeasure(DrawContext* dc, const char16_t* text, int16_t width,
                          const TextStrip* strip, uint32_t* bytes, int32_t* count) {
  if (dc == nullptr || strip == nullptr || bytes == nullptr || count == nullptr) {
    LOG_ERROR("GFX", "TextStripMeasure: context=%p strip=%p bytes=%p count=%p",
              static_cast<void*>(dc), static_cast<const void*>(strip),
              static_cast<void*>(bytes), static_cast<void*>(count));
    return 0;
  }
  *bytes = 0;
  *count = 0;
  if (dc->font == nullptr) {
    return 0;
  }
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  uint64_t totalBytes = 0;
  uint64_t glyphs = 0;
  switch (Kind(strip)) {
    case TEXT_STRIP_WINDOW: {
      GlyphRecord glyph;
      if (!Render(dc, kSample, &glyph) || glyph.cellWidth <= 0) {
        LOG_ERROR("GFX", "TextStripMeasure: the sample glyph cannot be rendered (cell width %d)",
                  glyph.cellWidth);
        return 0;
      }
      const int64_t cell = static_cast<int64_t>(glyph.cellWidth) * scale.sx;
      glyphs = static_cast<uint64_t>(std::max<int64_t>(0, width / cell + 2));
      totalBytes = ReservedBytes(glyph, scale.sx, scale.sy) * glyphs;
      break;
    }
    case TEXT_STRIP_WHOLE: {
      if (text == nullptr) {
        LOG_ERROR("GFX", "TextStripMeasure: text=null");
        return 0;
      }
      for (const char16_t* p = SkipBreaks(text); *p != 0; p = SkipBreaks(p)) {
        GlyphRecord glyph;
        if (!Render(dc, p, &glyph)) {
          ++p;
          continue;
        }
        ++glyphs;
        totalBytes += ReservedBytes(glyph, scale.sx, scale.sy);
        p = After(glyph, p);
      }
      break;
    }
    default:
      return 1;
  }
  // The sizes become pool requests: refuse what a request cannot express.
  constexpr uint64_t kMaxRequest = std::numeric_limits<uint32_t>::max();
  if (totalBytes > kMaxRequest || glyphs > kMaxRequest / sizeof(TextStripEntry)) {
    LOG_ERROR("GFX", "TextStripMeasure: %llu bytes for %llu glyphs exceed a pool request",
              static_cast<unsigned long long>(totalBytes),
              static_cast<unsigned long long>(glyphs));
    return 0;
  }
  *bytes = static_cast<uint32_t>(totalBytes);
  *count = static_cast<int32_t>(glyphs);
  return 1;
}

uint16_t TextStripBuild(DrawContext* dc, const char16_t* text, int16_t width,
                        TextStrip* strip, uint16_t mode) {
  if (dc == nullptr || strip == nullptr) {
    LOG_ERROR("GFX", "TextStripBuild: context=%p strip=%p", static_cast<void*>(dc),
              static_cast<void*>(strip));
    return 0;
  }
  if (text == nullptr || dc->font == nullptr) {
    return 0;
  }
  const int16_t kind = Kind(strip);
  const bool fill = kind == TEXT_STRIP_WINDOW || mode == 1;
  if (mode == 1) {
    FreeBuffers(strip);
  }
  // A restart draws from the copy the strip already owns; a new strip makes its own.
  // The copy comes before the measuring, so that a whole strip is sized for the glyphs
  // it will actually hold.
  const char16_t* source = text;
  if (fill && kind != TEXT_STRIP_EMPTY && IsRtl(dc)) {
    if (strip->text == nullptr) {
      strip->text = Transform(dc, text, "TextStripBuild");
    }
    if (strip->text != nullptr) {
      source = strip->text;
    }
  }
  if (mode == 1) {
    uint32_t bytes = 0;
    int32_t count = 0;
    if (TextStripMeasure(dc, source, width, strip, &bytes, &count) == 0) {
      FreeBuffers(strip);
      return 0;
    }
    const uint64_t indexBytes = static_cast<uint64_t>(count) * sizeof(TextStripEntry);
    if (bytes != 0) {
      strip->bitmap = static_cast<uint8_t*>(PortPoolAlloc(kPool, kSubPool, bytes));
    }
    if (count != 0) {
      strip->index = static_cast<TextStripEntry*>(
          PortPoolAlloc(kPool, kSubPool, static_cast<uint32_t>(indexBytes)));
    }
    if ((bytes != 0 && strip->bitmap == nullptr) || (count != 0 && strip->index == nullptr)) {
      LOG_ERROR("GFX", "TextStripBuild: no room for %u bitmap bytes and %d entries", bytes,
                count);
      FreeBuffers(strip);
      return 0;
    }
    strip->bitmapCapacity = bytes;
    strip->indexCapacity = count;
  }
  if (fill) {
    strip->count = 0;
    strip->bytesUsed = 0;
    strip->totalWidth = 0;
    strip->first = 0;
    Fill(dc, strip, source, width);
  }
  strip->first = 0;
  strip->scrollBase = 0;
  return 1;
}

void TextStripDraw(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                   const char16_t* text, uint16_t mode, int32_t position, TextStrip* strip) {
  if (dc != nullptr && dc->font != nullptr && IsRtl(dc)) {
    TextStripDrawRtl(dc, rect, layout, text, mode, position, strip);
    return;
  }
  StripDraw(dc, rect, layout, text, mode, position, strip, false, "TextStripDraw");
}

void TextStripDrawRtl(DrawContext* dc, const Rect* rect, const TextLayout* layout,
                      const char16_t* text, uint16_t mode, int32_t position,
                      TextStrip* strip) {
  StripDraw(dc, rect, layout, text, mode, position, strip, true, "TextStripDrawRtl");
}

void TextStripFree(TextStrip* strip) {
  if (strip == nullptr) {
    return;
  }
  FreeBuffers(strip);
}

uint16_t TextStripAppend(DrawContext* dc, const char16_t* text, int32_t x, int16_t sx,
                         int16_t limit, TextStrip* strip) {
  if (dc == nullptr || strip == nullptr) {
    LOG_ERROR("GFX", "TextStripAppend: context=%p strip=%p", static_cast<void*>(dc),
              static_cast<void*>(strip));
    return 0;
  }
  if (text == nullptr || dc->font == nullptr || strip->resume == nullptr) {
    return 1;  // nothing to take
  }
  const gfx::TextScale scale = gfx::TextFontScale(dc);
  const auto xs = static_cast<uint16_t>(std::max<int16_t>(sx, 1));
  const bool rtl = IsRtl(dc);
  const char16_t* p = strip->resume;
  uint16_t result = 1;
  for (;;) {
    p = SkipBreaks(p);
    if (*p == 0) {
      break;
    }
    const bool room = rtl ? x - strip->scrollBase - strip->totalWidth >= limit
                          : strip->scrollBase + x + strip->totalWidth < limit;
    if (!room) {
      break;
    }
    if (strip->index == nullptr || strip->first + strip->count >= strip->indexCapacity) {
      result = 0;  // full: known without rendering the glyph that will not fit
      break;
    }
    GlyphRecord glyph;
    if (!Render(dc, p, &glyph)) {
      ++p;
      continue;
    }
    if (!Store(strip, glyph, xs, scale.sy, Step(Advance(glyph) * xs, scale.spacing))) {
      result = 0;
      break;
    }
    p = After(glyph, p);
  }
  strip->resume = p;
  return result;
}

void TextStripDrop(int32_t x, int16_t sx, TextStrip* strip) {
  if (strip == nullptr) {
    return;
  }
  while (strip->count > 0 && strip->index != nullptr &&
         x + strip->scrollBase + FirstExtent(strip, sx) <= 0) {
    RemoveFirst(strip);
  }
}

void TextStripDropRtl(int32_t x, int16_t sx, int16_t width, TextStrip* strip) {
  if (strip == nullptr) {
    return;
  }
  // The first glyph ends at x - scroll base and reaches left by its extent.
  while (strip->count > 0 && strip->index != nullptr &&
         x - strip->scrollBase - FirstExtent(strip, sx) + 1 >= width) {
    RemoveFirst(strip);
  }
}
