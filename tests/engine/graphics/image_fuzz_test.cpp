// Truncated and corrupted image records of every type, from fixed seeds: drawing
// them, and caching the run-length and raw ones, must stay inside every buffer (the
// sanitizers watch: every buffer is allocated at exactly its size) and write only
// inside the visible part of the image; a refused record writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_image.h"
#include "engine/port/port_surface.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/offscreen_surface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- an off-screen surface that checks where it is written ---------------------------

constexpr int kW = 32;
// The surface is 32 by 24 pixels, and DrawChecked places images from -10 up to 29 across and from
// -10 up to 23 down, so draws run off every edge of it.
constexpr int kH = 24;

// Records the device writes made by the replacement slots. It is a global because the slots are
// plain function pointers with no context argument, and DrawChecked resets it before each draw.
struct Watch {
  // The device rectangle a draw may write, inclusive; empty when right < left.
  int left = 0, top = 0, right = -1, bottom = -1;
  // Counts every Hit, so a refused draw can be shown to have written nothing.
  int writes = 0;
  // Counts the writes outside the allowed rectangle; any nonzero count fails the draw.
  int stray = 0;

  // The bounds are inclusive, so when right is below left (nothing visible) every write counts as
  // stray.
  void Hit(int32_t x, int32_t y) {
    ++writes;
    if (x < left || x > right || y < top || y > bottom) ++stray;
  }
} g_watch;

// Stands in for PutPixel: colour and raster op are ignored and only the position is checked.
void Put(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t, uint16_t) { g_watch.Hit(x, y); }
// A span is checked at both its ends; since the allowed area is a rectangle, ends inside mean the
// whole span is inside. A length below 1 is stray, since its last pixel would sit left of x.
void WatchHLine(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t, uint16_t, int32_t length) {
  if (length < 1) ++g_watch.stray;
  g_watch.Hit(x, y);
  g_watch.Hit(x + length - 1, y);
}
// Stands in for BlendPixel; the alpha value is ignored.
void Blend(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t, uint16_t, uint8_t) {
  g_watch.Hit(x, y);
}

// ---- records ---------------------------------------------------------------------

Bytes PixelBytes(uint32_t v, uint32_t bytes, bool big) {
  // Writes the low `bytes` bytes of v in the chosen order, e.g. v 0x123456 with 3 bytes gives 12
  // 34 56 big-endian and 56 34 12 little-endian.
  Bytes out(bytes);
  for (uint32_t i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * (big ? bytes - 1 - i : i)));
  return out;
}

// Encodes one row: each repeat of 2 to 127 equal units becomes 0x80|count followed by one unit;
// every other unit becomes a literal of count 1 with its unit. A 0 byte ends the row. Units A A A
// B give 0x83 A 0x01 B 0x00.
Bytes EncodeRow(const std::vector<Bytes>& units) {
  Bytes out;
  size_t i = 0;
  while (i < units.size()) {
    size_t r = 1;
    while (i + r < units.size() && r < 127 && units[i + r] == units[i]) ++r;
    if (r >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | r));
      out.insert(out.end(), units[i].begin(), units[i].end());
      i += r;
    } else {
      out.push_back(1);
      out.insert(out.end(), units[i].begin(), units[i].end());
      ++i;
    }
  }
  out.push_back(0);
  return out;
}

// Prepends one offset per row, each `entry` bytes wide in the given byte order, counted from the
// start of the buffer. Rows of 3 and 5 bytes with 2-byte entries get offsets 4 and 7.
Bytes WithRowTable(const std::vector<Bytes>& rows, uint32_t entry, bool big) {
  Bytes out;
  uint32_t offset = static_cast<uint32_t>(rows.size()) * entry;
  for (const Bytes& row : rows) {
    Bytes e = PixelBytes(offset, entry, big);
    out.insert(out.end(), e.begin(), e.end());
    offset += static_cast<uint32_t>(row.size());
  }
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

enum class Enc { RleDirect, RlePalette, RawDirect, RawPalette, RleAlpha, RawAlpha };

// Maps a record type to how MakeValid lays out its data; types not listed (4, 8, 13, 17 and
// others) are built as raw palette data.
Enc EncOf(uint16_t type) {
  switch (type) {
    case 1:
    case 5:
    case 10:
    case 14:
      return Enc::RleDirect;
    case 2:
    case 6:
    case 11:
    case 15:
      return Enc::RlePalette;
    case 3:
    case 7:
    case 9:
    case 12:
    case 16:
      return Enc::RawDirect;
    case 26:
      return Enc::RleAlpha;
    case 27:
      return Enc::RawAlpha;
    default:
      return Enc::RawPalette;
  }
}

// A record's parts before they are placed in exact-size buffers.
struct Parts {
  ImageRecord rec;
  Bytes data;
  Bytes alpha;
  bool hasAlpha = false;
  std::vector<uint32_t> colours;
  bool hasPalette = false;
  // The palette keeps its count but gets a null colour pointer.
  bool nullColours = false;
};

// The record in buffers of exactly the sizes it states.
struct Placed {
  ImageRecord rec;
  // ImageRef is a pointer to a record pointer, so Ref hands out the address of this slot, which
  // points at rec.
  ImageRecord* slot = &rec;
  std::unique_ptr<uint8_t[]> data;
  std::unique_ptr<uint8_t[]> alpha;
  std::unique_ptr<uint32_t[]> colours;
  PaletteRecord palette;

  // Each buffer is allocated with new[] at exactly the vector's size, so a read one byte past the
  // stated size leaves the allocation where the sanitizers see it. dataSize always follows the
  // vector, so a truncated vector shrinks both.
  explicit Placed(const Parts& p) : rec(p.rec) {
    data.reset(new uint8_t[p.data.size()]);
    std::copy(p.data.begin(), p.data.end(), data.get());
    rec.data = data.get();
    rec.dataSize = static_cast<uint32_t>(p.data.size());
    // Without hasAlpha the record has no alpha at all, even for a type that needs one, so that
    // case is drawn too.
    rec.alpha = nullptr;
    rec.alphaSize = 0;
    if (p.hasAlpha) {
      alpha.reset(new uint8_t[p.alpha.size()]);
      std::copy(p.alpha.begin(), p.alpha.end(), alpha.get());
      rec.alpha = alpha.get();
      rec.alphaSize = static_cast<uint32_t>(p.alpha.size());
    }
    rec.palette = nullptr;
    if (p.hasPalette) {
      colours.reset(new uint32_t[p.colours.size()]);
      std::copy(p.colours.begin(), p.colours.end(), colours.get());
      palette.count = static_cast<uint16_t>(p.colours.size());
      palette.colours = p.nullColours ? nullptr : colours.get();
      rec.palette = &palette;
    }
  }
  ImageRef Ref() { return &slot; }
};

using Rng = std::mt19937;

// Uniform in 0 to below-1; every caller here passes at least 1.
uint32_t Pick(Rng& rng, uint32_t below) {
  return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng);
}

// A valid record of the type, random in size, depth, flags and content.
Parts MakeValid(Rng& rng, uint16_t type, bool big) {
  Parts p;
  const Enc enc = EncOf(type);
  const uint16_t w = static_cast<uint16_t>(1 + Pick(rng, 9));
  const uint16_t h = static_cast<uint16_t>(1 + Pick(rng, 9));
  // Palette run-length packs 1, 2, 4 or 8 bits; raw palette uses 8 or 16 with the index in the
  // first byte; direct types take 8 to 32.
  uint32_t bits = 16;
  if (enc == Enc::RlePalette) {
    const uint32_t choices[] = {1, 2, 4, 8};
    bits = choices[Pick(rng, 4)];
  } else if (enc == Enc::RawPalette) {
    bits = Pick(rng, 2) == 0 ? 8 : 16;
  } else {
    const uint32_t choices[] = {8, 16, 24, 32};
    bits = choices[Pick(rng, 4)];
  }
  // ROW_TABLE_16 selects 2-byte entries in the data row table instead of 4; ALPHA_ROW_TABLE_32
  // selects 4-byte entries in the alpha table instead of 2.
  const uint16_t flags =
      static_cast<uint16_t>((Pick(rng, 2) != 0 ? IMAGE_FLAG_ROW_TABLE_16 : 0) |
                            (Pick(rng, 2) != 0 ? IMAGE_FLAG_ALPHA_ROW_TABLE_32 : 0));
  p.rec.type = type;
  p.rec.width = w;
  p.rec.height = h;
  p.rec.bitsPerPixel = static_cast<uint16_t>(bits);
  p.rec.flags = flags;
  p.rec.keyColor = Pick(rng, 4);
  p.rec.keyIndex = Pick(rng, 4);
  const uint32_t bytes = (bits + 7) / 8;
  const uint32_t paletteSize = 1 + Pick(rng, 16);
  // The palette size is capped by what the depth can hold: 2 bits with 10 colours give indexes 0
  // to 3; 8 bits or more cap at 256.
  const uint32_t indexLimit = std::min<uint32_t>(paletteSize, bits >= 8 ? 256u : 1u << bits);
  // One value in four is 0 to 3, so values equal to keyColor (also 0 to 3) appear; the rest are
  // random and cut to the pixel width.
  auto value = [&] { return Pick(rng, 4) == 0 ? Pick(rng, 4) : static_cast<uint32_t>(rng()); };
  auto index = [&] { return Pick(rng, indexLimit); };
  const uint32_t entry = (flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;

  if (enc == Enc::RleDirect || enc == Enc::RleAlpha) {
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
      std::vector<Bytes> units;
      uint32_t v = value();
      for (int x = 0; x < w; ++x) {
        // A coin flip per pixel keeps the value or changes it, so rows mix repeats and literals.
        if (Pick(rng, 2) == 0) v = value();
        units.push_back(PixelBytes(v, bytes, big));
      }
      rows.push_back(EncodeRow(units));
    }
    p.data = WithRowTable(rows, entry, big);
  } else if (enc == Enc::RlePalette) {
    // Pixels per packed byte, with the first pixel in the top bits. At 2 bits, indexes a b c d
    // pack as a<<6 | b<<4 | c<<2 | d, and the last byte of a row may carry indexes past the width.
    const uint32_t perByte = 8 / bits;
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
      std::vector<Bytes> units;
      for (uint32_t x = 0; x < w; x += perByte) {
        uint32_t packed = 0;
        for (uint32_t k = 0; k < perByte; ++k) packed |= index() << (8 - bits * (k + 1));
        units.push_back(Bytes{static_cast<uint8_t>(packed)});
      }
      rows.push_back(EncodeRow(units));
    }
    p.data = WithRowTable(rows, entry, big);
  } else {
    // Raw data is width times height pixels, each `bytes` wide; a raw palette pixel holds its
    // index in the first byte and zeros after it.
    for (uint32_t i = 0; i < uint32_t{w} * h; ++i) {
      Bytes px = enc == Enc::RawPalette ? Bytes(bytes, 0) : PixelBytes(value(), bytes, big);
      if (enc == Enc::RawPalette) px[0] = static_cast<uint8_t>(index());
      p.data.insert(p.data.end(), px.begin(), px.end());
    }
  }
  if (enc == Enc::RleAlpha) {
    const uint32_t alphaEntry = (flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) {
      std::vector<Bytes> units;
      // Run-length alpha takes only 0, 0x7F or 0xFE, which makes repeats likely.
      for (int x = 0; x < w; ++x) units.push_back(Bytes{static_cast<uint8_t>(Pick(rng, 3) * 0x7F)});
      rows.push_back(EncodeRow(units));
    }
    p.alpha = WithRowTable(rows, alphaEntry, big);
    p.hasAlpha = true;
  } else if (enc == Enc::RawAlpha || type == 9) {
    for (uint32_t i = 0; i < uint32_t{w} * h; ++i) p.alpha.push_back(static_cast<uint8_t>(rng()));
    p.hasAlpha = true;
  }
  if (enc == Enc::RlePalette || enc == Enc::RawPalette) {
    for (uint32_t i = 0; i < paletteSize; ++i) p.colours.push_back(0x00010101u * i);
    p.hasPalette = true;
  }
  return p;
}

// An empty buffer is left alone, which keeps Pick away from a bound of 0.
void Corrupt(Bytes& b, Rng& rng) {
  if (b.empty()) return;
  switch (Pick(rng, 4)) {
    case 0:  // truncated
      // The new length is below the old one, from 0 to size-1.
      b.resize(Pick(rng, static_cast<uint32_t>(b.size())));
      break;
    case 1:  // a few bytes changed
      for (uint32_t n = 1 + Pick(rng, 4); n > 0; --n)
        b[Pick(rng, static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(rng());
      break;
    case 2:  // a row-table entry (or the first bytes) replaced
      // Starts within the first 8 bytes and stops at 12 or at a 1-in-3 chance. Each byte becomes
      // random or the low byte of size-1, an offset near the end.
      for (uint32_t i = Pick(rng, 8); i < std::min<size_t>(b.size(), 12) && Pick(rng, 3) != 0;
           ++i) {
        b[i] = static_cast<uint8_t>(Pick(rng, 2) == 0 ? rng() : b.size() - 1);
      }
      break;
    default:  // a run's control byte made long
      // Gives 0x7F or 0xFF: the longest literal or the longest repeat the count can state.
      b[Pick(rng, static_cast<uint32_t>(b.size()))] = static_cast<uint8_t>(0x7F | (rng() & 0x80));
      break;
  }
}

void Mutate(Parts& p, Rng& rng) {
  // Eight outcomes; data corruption takes two of them, so it comes twice as often as each other
  // change.
  switch (Pick(rng, 8)) {
    case 0:
    case 1:
      Corrupt(p.data, rng);
      break;
    case 2: {
      const uint32_t grow = 1 + Pick(rng, 12);
      if (Pick(rng, 2) == 0) {
        // Grows the stated size by 1 to 12 while the data stays as it was.
        p.rec.width = static_cast<uint16_t>(p.rec.width + grow);
      } else {
        p.rec.height = static_cast<uint16_t>(p.rec.height + grow);
      }
      break;
    }
    case 3: {
      // Includes depths no encoding uses (0, 3, 7, 12, 33, 64, 0xFFFF).
      const uint16_t depths[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 24, 32, 33, 64, 0xFFFF};
      p.rec.bitsPerPixel = depths[Pick(rng, 14)];
      break;
    }
    case 4:
      if (p.hasPalette) {
        if (Pick(rng, 4) == 0) {
          p.nullColours = true;
        } else {
          // Shrinks the palette to 0 up to its full size.
          p.colours.resize(Pick(rng, static_cast<uint32_t>(p.colours.size()) + 1));
        }
      } else {
        // A palette is given to a type without one.
        p.hasPalette = true;  // a palette on a direct type is not used
        p.colours = {1, 2};
      }
      break;
    case 5:
      if (Pick(rng, 4) == 0) {
        p.hasAlpha = !p.hasAlpha;
      } else {
        Corrupt(p.alpha, rng);
      }
      break;
    case 6:
      // Flips one of the two row-table flags, so the tables are read at the wrong width.
      p.rec.flags =
          static_cast<uint16_t>(p.rec.flags ^ (Pick(rng, 2) != 0 ? IMAGE_FLAG_ROW_TABLE_16
                                                                 : IMAGE_FLAG_ALPHA_ROW_TABLE_32));
      break;
    default: {
      // Changes the type without re-encoding, so the data is read in another encoding.
      const uint16_t types[] = {1, 2, 3, 4, 9, 10, 11, 12, 13, 15, 17, 26, 27};
      p.rec.type = types[Pick(rng, 13)];
      break;
    }
  }
}

// ---- the test --------------------------------------------------------------------

class ImageFuzz : public testsupport::GfxFixture {
 protected:
  // The slots are replaced after InitOffscreen, so every pixel a draw writes reaches the Watch.
  // Console logging is off during the test and TearDown turns it back on.
  void SetUp() override {
    GfxFixture::SetUp();
    testsupport::InitOffscreen(board_, kW, kH, 16, memory_, &marks_);
    board_.ops.PutPixel = &Put;
    board_.ops.HLine = &WatchHLine;
    board_.ops.BlendPixel = &Blend;
    ASSERT_EQ(DcSelectSurface(dc_, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), &board_), 1);
    DcSetClip(dc_, nullptr);
    LogSetConsole(false);
  }
  void TearDown() override {
    LogSetConsole(true);
    PortImageCacheTerm();
    GfxFixture::TearDown();
  }

  // Draws at a random place, size and clip; checks where it wrote.
  uint16_t DrawChecked(const ImageRecord& rec, Rng& rng) {
    // A width of 0, chosen two times in three, draws the record's full size; a height is picked
    // only when a width was.
    const int x = static_cast<int>(Pick(rng, 40)) - 10;
    const int y = static_cast<int>(Pick(rng, 34)) - 10;
    const int w = Pick(rng, 3) == 0 ? static_cast<int>(1 + Pick(rng, 12)) : 0;
    const int h = w != 0 ? static_cast<int>(1 + Pick(rng, 12)) : 0;
    // The clip is the whole surface or, half the time, a random rectangle inside it whose right
    // and bottom are never below its left and top.
    Rect clip{0, 0, kW - 1, kH - 1};
    if (Pick(rng, 2) == 0) {
      clip.left = static_cast<int16_t>(Pick(rng, kW));
      clip.top = static_cast<int16_t>(Pick(rng, kH));
      clip.right =
          static_cast<int16_t>(clip.left + static_cast<int>(Pick(rng, kW - static_cast<uint32_t>(clip.left))));
      clip.bottom =
          static_cast<int16_t>(clip.top + static_cast<int>(Pick(rng, kH - static_cast<uint32_t>(clip.top))));
    }
    EXPECT_NE(DcSetClip(dc_, &clip), 0);
    // The allowed area is the clip intersected with the image's extent, which a nonzero w or h
    // caps at min(w, width). For x -3, width 5, w 0 and a full clip, columns 0 to 1 are allowed.
    g_watch = Watch{};
    g_watch.left = std::max<int>(x, clip.left);
    g_watch.top = std::max<int>(y, clip.top);
    g_watch.right =
        std::min<int>(x + (w > 0 ? std::min<int>(w, rec.width) : rec.width) - 1, clip.right);
    g_watch.bottom =
        std::min<int>(y + (h > 0 ? std::min<int>(h, rec.height) : rec.height) - 1, clip.bottom);
    const uint16_t result =
        BlitImage(dc_, &rec, rec.data, static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                  static_cast<int16_t>(w), static_cast<int16_t>(h));
    EXPECT_EQ(g_watch.stray, 0) << "type " << rec.type << " at " << x << "," << y;
    // A result of 0 is a refusal, which must leave no write at all.
    if (result == 0) {
      EXPECT_EQ(g_watch.writes, 0) << "a refused record wrote";
    }
    return result;
  }

  Surface board_;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> marks_;
};

TEST_F(ImageFuzz, CorruptedRecordsStayInsideTheirBuffers) {
  // Single-slot classes: every slot is its own allocation, so an overrun is seen.
  const ImageCacheClass classes[] = {{16, 1}, {64, 1}, {256, 1}, {1024, 1}};
  ASSERT_EQ(PortImageCacheInit(4, classes), 1);
  const uint16_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 26, 27};
  constexpr uint32_t kSeeds = 60;
  constexpr int kMutants = 4;
  int drawnValid = 0;
  int refused = 0;
  for (uint16_t type : types) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
      // Seeds are fixed per type and seed, so any failure repeats exactly.
      Rng rng(seed * 7919u + type);
      const bool big = Pick(rng, 2) != 0;
      // The screen's byte order matches the order the record was encoded in.
      Screen().bigEndian = big;
      const Parts valid = MakeValid(rng, type, big);
      {
        Placed placed(valid);
        log_.Clear();
        // Each valid record must be drawn without any log line naming BlitImage.
        ASSERT_EQ(DrawChecked(placed.rec, rng), 1) << "valid type " << type << " seed " << seed;
        ASSERT_EQ(log_.CountContaining("BlitImage"), 0u) << "valid type " << type;
        ++drawnValid;
      }
      for (int m = 0; m < kMutants; ++m) {
        Parts bad = valid;
        // One to three changes are stacked on a copy of the valid record.
        for (uint32_t n = 1 + Pick(rng, 3); n > 0; --n) Mutate(bad, rng);
        Placed placed(bad);
        SCOPED_TRACE("type " + std::to_string(type) + " seed " + std::to_string(seed) + " mutant " +
                     std::to_string(m));
        // Each mutant is drawn twice at different random places, clips and sizes; only the first
        // draw is counted.
        if (DrawChecked(placed.rec, rng) == 0) ++refused;
        DrawChecked(placed.rec, rng);

        // The cache takes the run-length and raw direct forms.
        for (uint16_t cacheType : {uint16_t{1}, uint16_t{3}}) {
          placed.rec.type = cacheType;
          PortImageCacheRemove(1, 0, nullptr);
          ImageRef cached = PortImageCacheGet(0, placed.Ref(), nullptr);
          if (cached != nullptr) {
            // Whatever the cache returns is a raw direct record, and it is drawn under the same
            // checks.
            ASSERT_EQ((*cached)->type, 3);
            DrawChecked(**cached, rng);
          }
        }
      }
    }
  }
  // 19 types times 60 seeds give 1140 valid draws.
  EXPECT_EQ(drawnValid, static_cast<int>(std::size(types) * kSeeds));
  // At least one mutant must be refused, so the refusal path is exercised.
  EXPECT_GT(refused, 0);
}

// Every length of the pixel data and of the alpha data, shorter than the record needs.
TEST_F(ImageFuzz, EveryTruncationStaysInside) {
  const ImageCacheClass classes[] = {{16, 1}, {64, 1}, {256, 1}, {1024, 1}};
  ASSERT_EQ(PortImageCacheInit(4, classes), 1);
  // The list of types truncated here.
  const uint16_t types[] = {1, 2, 3, 4, 9, 10, 11, 12, 13, 26, 27};
  for (uint16_t type : types) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      Rng rng(seed * 104729u + type);
      const bool big = Pick(rng, 2) != 0;
      Screen().bigEndian = big;
      const Parts valid = MakeValid(rng, type, big);
      // Part 0 cuts the data and part 1 the alpha; a record without alpha has size 0 there and
      // skips that loop.
      for (int part = 0; part < 2; ++part) {
        const size_t full = part == 0 ? valid.data.size() : valid.alpha.size();
        // Every length from 0 up to one byte short of the full one.
        for (size_t length = 0; length < full; ++length) {
          Parts cut = valid;
          (part == 0 ? cut.data : cut.alpha).resize(length);
          Placed placed(cut);
          SCOPED_TRACE("type " + std::to_string(type) + " seed " + std::to_string(seed) +
                       (part == 0 ? " data " : " alpha ") + std::to_string(length));
          DrawChecked(placed.rec, rng);
          // Only cut data of types 1 and 3 goes through the cache, as a new entry each time after
          // the removal.
          if (part == 0 && (type == 1 || type == 3)) {
            PortImageCacheRemove(1, 0, nullptr);
            ImageRef cached = PortImageCacheGet(0, placed.Ref(), nullptr);
            if (cached != nullptr) DrawChecked(**cached, rng);
          }
        }
      }
    }
  }
}

}  // namespace
