/*
 * Tests image drawing through DrawImage, BlitImage and DrawImageById against an off-screen Board
 * whose pixel slots record each call instead of storing pixels. Helpers build image records byte
 * by byte. PixelBytes, EncodeRow and WithRowTable produce run-length rows behind a row-offset
 * table, and Img owns the data, alpha and palette buffers a record points at. MakePicture, Encode
 * and Expected give a synthetic picture, its encoding for each type, and the cell a whole draw
 * should leave. The recording slots reach the board only through the static Board::current, so
 * NewBoard must run before each draw and TearDown clears it. Service and cache hooks log into the
 * globals g_slot, g_svc and g_cache, which tests reset before use.
 */
#include "engine/graphics/gfx_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_image.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_project.h"
#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/offscreen_surface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starting value of every Cell, so a cell still equal to kUntouched shows that no slot wrote
// there.
constexpr uint32_t kBackground = 0xDEADBEEFu;
// Alpha recorded by Put and HLine, which carry none; only Blend records a real alpha of 0 to 255.
constexpr int kNoAlpha = -1;

// What a slot left at one pixel: the value, and the alpha for blended pixels.
struct Cell {
  uint32_t value = kBackground;
  int alpha = kNoAlpha;
  // Defaulted equality lets gtest compare whole vectors of cells in one expectation.
  bool operator==(const Cell&) const = default;
};

// gtest uses this overload in failure messages: the value in hex, then the alpha in decimal, e.g.
// 0x1234/-1.
void PrintTo(const Cell& c, std::ostream* os) {
  *os << std::hex << "0x" << c.value << std::dec << "/" << c.alpha;
}

// An off-screen surface whose slots record what they are asked to write.
struct Board {
  // Any slot coordinate outside 0..kW-1 by 0..kH-1 is counted in `outside` rather than stored.
  static constexpr int kW = 24;
  static constexpr int kH = 16;

  // InitOffscreen sets the surface up over `memory` and `marks`; marks is where drawn pixels show
  // up as MARK_DRAWN, read back through Mark. The three pixel slots are then swapped for the
  // recorders.
  Board() : cells(kW * kH) {
    testsupport::InitOffscreen(surface, kW, kH, 32, memory, &marks);
    surface.ops.PutPixel = &Put;
    surface.ops.HLine = &HLine;
    surface.ops.BlendPixel = &Blend;
  }

  // Row-major indexing: (3, 2) is index 2 * 24 + 3 = 51.
  Cell& At(int x, int y) { return cells[static_cast<size_t>(y * kW + x)]; }
  uint8_t Mark(int x, int y) const { return marks[static_cast<size_t>(y * kW + x)]; }
  // Counts slot calls, not pixels: an HLine of any length is one write, and off-board writes count
  // too.
  int Writes() const { return puts + hlines + blends; }

  // The slot functions are plain function pointers with no board argument, so they find the board
  // here; it must point at the selected board before any draw.
  static Board* current;

  // Counting rejected coordinates lets tests assert `outside == 0`, i.e. the library did its own
  // clipping.
  static bool Inside(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) {
      ++current->outside;
      return false;
    }
    return true;
  }
  // Records one direct pixel; the trailing uint16_t argument is ignored.
  static void Put(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t colour, uint16_t) {
    ++current->puts;
    if (Inside(x, y)) current->At(x, y) = Cell{colour, kNoAlpha};
  }
  // A run of length n fills cells x..x+n-1 but counts as one call, which lets tests tell repeat
  // runs from pixel-by-pixel writes.
  static void HLine(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t colour, uint16_t,
                    int32_t length) {
    ++current->hlines;
    for (int32_t i = 0; i < length; ++i) {
      if (Inside(x + i, y)) current->At(x + i, y) = Cell{colour, kNoAlpha};
    }
  }
  // The only recorder that stores a real alpha.
  static void Blend(DrawTarget*, Surface*, int32_t x, int32_t y, uint32_t colour, uint16_t,
                    uint8_t alpha) {
    ++current->blends;
    if (Inside(x, y)) current->At(x, y) = Cell{colour, alpha};
  }

  Surface surface;
  // One Cell per board pixel, in the same row-major order as At.
  std::vector<Cell> cells;
  std::vector<uint8_t> memory;
  std::vector<uint8_t> marks;
  int puts = 0;
  int hlines = 0;
  int blends = 0;
  // Off-board coordinates passed to any slot, whatever the call.
  int outside = 0;
};
// Null until NewBoard runs; TearDown sets it back to null before the fixture's board is destroyed.
Board* Board::current = nullptr;

// ---- building records ---------------------------------------------------------

Bytes PixelBytes(uint32_t v, uint32_t bytes, bool big) {
  // Keeps the low `bytes` bytes of v, least significant first unless big. For example, 0x1234 in 2
  // bytes is 34 12, or 12 34 when big; higher bytes are dropped.
  Bytes out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t shift = 8 * (big ? bytes - 1 - i : i);
    out[i] = static_cast<uint8_t>(v >> shift);
  }
  return out;
}

// Appends the bytes of `more` to the end of `to`.
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// One row's runs: repeats of two or more become repeat runs, the rest literal runs.
Bytes EncodeRow(const std::vector<Bytes>& units) {
  // Row format: a count byte 0x80 | r followed by one unit meaning r repeats, or a plain count n
  // followed by n units, with a 0 byte ending the row. Counts stop at 127 so the top bit is never
  // needed for the count.
  Bytes out;
  size_t i = 0;
  const size_t n = units.size();
  while (i < n) {
    size_t r = 1;
    while (i + r < n && r < 127 && units[i + r] == units[i]) ++r;
    // Two or more equal units become a repeat run: units A A B give 0x82 A, then the literal 0x01
    // B, then 0.
    if (r >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | r));
      Append(out, units[i]);
      i += r;
      continue;
    }
    // A literal run grows until the next two units are equal, leaving that pair to start a repeat
    // run: 1 2 3 3 gives 0x02 1 2, 0x82 3, 0.
    size_t j = i + 1;
    while (j < n && j - i < 127 && !(j + 1 < n && units[j + 1] == units[j])) ++j;
    out.push_back(static_cast<uint8_t>(j - i));
    for (size_t k = i; k < j; ++k) Append(out, units[k]);
    i = j;
  }
  // End-of-row marker.
  out.push_back(0);
  return out;
}

// A row table of `entry`-byte offsets followed by the rows.
Bytes WithRowTable(const std::vector<Bytes>& rows, uint32_t entry, bool big) {
  Bytes out;
  // Offsets count from the start of the buffer, so the first row begins just past the table. With
  // two rows and 2-byte entries, row 0 is at 4 and row 1 at 4 plus row 0's length.
  uint32_t offset = static_cast<uint32_t>(rows.size()) * entry;
  for (const Bytes& row : rows) {
    Append(out, PixelBytes(offset, entry, big));
    offset += static_cast<uint32_t>(row.size());
  }
  for (const Bytes& row : rows) Append(out, row);
  return out;
}

// A record with its own data, allocated at exactly their sizes.
struct Img {
  // SetData, SetAlpha and SetPalette point this record's fields at buffers the Img owns, so the
  // Img must outlive every draw of rec.
  ImageRecord rec;
  // An ImageRef is the address of a record pointer; this is that pointer.
  ImageRecord* slot = nullptr;
  std::unique_ptr<uint8_t[]> data;
  std::unique_ptr<uint8_t[]> alpha;
  std::unique_ptr<uint32_t[]> colours;
  PaletteRecord palette;

  // Points the slot back at rec and returns its address, which is valid only while this Img lives.
  ImageRef Ref() {
    slot = &rec;
    return &slot;
  }
  void SetData(const Bytes& b) {
    data.reset(new uint8_t[b.size()]);
    std::copy(b.begin(), b.end(), data.get());
    rec.data = data.get();
    rec.dataSize = static_cast<uint32_t>(b.size());
  }
  void SetAlpha(const Bytes& b) {
    alpha.reset(new uint8_t[b.size()]);
    std::copy(b.begin(), b.end(), alpha.get());
    rec.alpha = alpha.get();
    rec.alphaSize = static_cast<uint32_t>(b.size());
  }
  void SetPalette(const std::vector<uint32_t>& c) {
    colours.reset(new uint32_t[c.size()]);
    std::copy(c.begin(), c.end(), colours.get());
    // The count is stored as uint16_t.
    palette.count = static_cast<uint16_t>(c.size());
    palette.colours = colours.get();
    rec.palette = &palette;
  }
};

// Wraps literal bytes in a record of the given type, size and depth. Flags, keys and palette keep
// the record's defaults, for the caller to set.
std::unique_ptr<Img> Raw(uint16_t type, uint16_t w, uint16_t h, uint16_t bits, const Bytes& data) {
  auto img = std::make_unique<Img>();
  img->rec.type = type;
  img->rec.width = w;
  img->rec.height = h;
  img->rec.bitsPerPixel = bits;
  img->SetData(data);
  return img;
}

// A picture: values (direct pixels or palette indexes) and alphas, row by row.
struct Picture {
  int w = 0;
  int h = 0;
  // One value per pixel, row-major: a direct pixel, or a palette index for palette encodings.
  std::vector<uint32_t> v;
  // One alpha byte per pixel, in the same order as v.
  std::vector<uint8_t> a;
  uint32_t V(int x, int y) const { return v[static_cast<size_t>(y * w + x)]; }
  uint8_t A(int x, int y) const { return a[static_cast<size_t>(y * w + x)]; }
};

enum class Enc { RleDirect, RlePalette, RawDirect, RawPalette, RleAlpha, RawAlpha };

// Groups the numeric types by how Encode lays them out. Every type not listed (e.g. 4, 8, 13, 17)
// is RawPalette. Type 9 is RawDirect here, and Encode also gives it raw alpha.
Enc EncOf(uint16_t type) {
  switch (type) {
    case 1: case 5: case 10: case 14: return Enc::RleDirect;
    case 2: case 6: case 11: case 15: return Enc::RlePalette;
    case 3: case 7: case 9: case 12: case 16: return Enc::RawDirect;
    case 26: return Enc::RleAlpha;
    case 27: return Enc::RawAlpha;
    default: return Enc::RawPalette;
  }
}

// In MakePicture the key is masked to the depth like every other value.
constexpr uint32_t kKeyValue = 0x0155;  // drawn transparent by the colour-key types
constexpr uint32_t kKeyIndex = 3;       // and by the key-index types
constexpr int kPaletteSize = 16;

// A distinct colour per index: i = 2 gives 0x200000 + 0x060A + 7 = 0x200611.
uint32_t PaletteColour(uint32_t i) { return 0x00100000u * i + 0x0305u * i + 7; }

// 7 x 5, with repeats for the repeat runs and key values in places.
Picture MakePicture(Enc enc, uint32_t bits) {
  Picture p;
  p.w = 7;
  p.h = 5;
  const bool palette = enc == Enc::RlePalette || enc == Enc::RawPalette;
  // Mask for the depth's low bits; 32 is special-cased because 1u << 32 is undefined.
  const uint32_t valueMask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      uint32_t v = 0;
      if (palette) {
        // Keeps indexes below both the palette size and what the depth can hold: 1 bit gives a
        // limit of 2, while 4 and 8 bits give 16.
        const uint32_t limit = std::min<uint32_t>(kPaletteSize, 1u << std::min<uint32_t>(bits, 8));
        // The first three columns all hold y, so run-length rows get repeat runs there; later
        // columns vary.
        v = (x < 3 ? static_cast<uint32_t>(y) : static_cast<uint32_t>(x * 3 + y)) % limit;
      } else {
        v = x < 3 ? 0x1100u + static_cast<uint32_t>(y)
                  : 0x2A00u + static_cast<uint32_t>(x * 16 + y);
        if ((x + y) % 4 == 1) v = kKeyValue;
        // The multiply spreads values over every bit of the depth. Key pixels are then reset,
        // because the multiply would have changed the key too.
        v = (v * 0x01000193u) & valueMask;
        if ((x + y) % 4 == 1) v = kKeyValue & valueMask;
      }
      p.v.push_back(v);
      // Columns 4 and up get alpha 0x80; the others get 0x10 per row, from 0x10 in row 0 to 0x50
      // in row 4.
      p.a.push_back(static_cast<uint8_t>(x >= 4 ? 0x80 : 0x10 * (y + 1)));
    }
  }
  return p;
}

// The record of the picture in the type's encoding.
std::unique_ptr<Img> Encode(uint16_t type, uint32_t bits, uint16_t flags, bool big,
                              const Picture& p) {
  auto img = std::make_unique<Img>();
  img->rec.type = type;
  img->rec.width = static_cast<uint16_t>(p.w);
  img->rec.height = static_cast<uint16_t>(p.h);
  img->rec.bitsPerPixel = static_cast<uint16_t>(bits);
  img->rec.flags = flags;
  img->rec.keyColor = kKeyValue;
  img->rec.keyIndex = 0xFF00u | kKeyIndex;  // only the low byte counts
  // Whole bytes per pixel, rounded up: 24 bits gives 3, 4 bits gives 1.
  const uint32_t bytes = (bits + 7) / 8;
  // The colour row table uses 4-byte entries unless IMAGE_FLAG_ROW_TABLE_16 is set.
  const uint32_t entry = (flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  const Enc enc = EncOf(type);
  Bytes data;
  if (enc == Enc::RleDirect || enc == Enc::RleAlpha) {
    std::vector<Bytes> rows;
    for (int y = 0; y < p.h; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < p.w; ++x) units.push_back(PixelBytes(p.V(x, y), bytes, big));
      rows.push_back(EncodeRow(units));
    }
    data = WithRowTable(rows, entry, big);
  } else if (enc == Enc::RlePalette) {
    // Packs perByte indexes per byte, first pixel in the high bits, and pads a final partial byte
    // with 0. At 2 bits, pixels 1 2 3 pack as 01 10 11 00 = 0x6C. Runs are then counted in bytes,
    // not pixels.
    const uint32_t perByte = 8 / bits;
    std::vector<Bytes> rows;
    for (int y = 0; y < p.h; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < p.w; x += static_cast<int>(perByte)) {
        uint32_t packed = 0;
        for (uint32_t k = 0; k < perByte; ++k) {
          const int xx = x + static_cast<int>(k);
          const uint32_t index = xx < p.w ? p.V(xx, y) : 0;
          // The shift is 8 - bits * (k + 1): at 4 bits, k = 0 shifts by 4 and k = 1 by 0.
          packed |= index << (8 - bits * (k + 1));
        }
        units.push_back(Bytes{static_cast<uint8_t>(packed)});
      }
      rows.push_back(EncodeRow(units));
    }
    data = WithRowTable(rows, entry, big);
  } else {
    // Raw encodings are unpadded rows of w * bytes with no table.
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        if (enc == Enc::RawPalette) {
          Bytes px(bytes, 0xEE);  // only the first byte is the index
          px[0] = static_cast<uint8_t>(p.V(x, y));
          Append(data, px);
        } else {
          Append(data, PixelBytes(p.V(x, y), bytes, big));
        }
      }
    }
  }
  img->SetData(data);
  if (enc == Enc::RleAlpha) {
    // The alpha table has its own flag and defaults to 2-byte entries, the opposite default to the
    // colour table.
    const uint32_t alphaEntry = (flags & IMAGE_FLAG_ALPHA_ROW_TABLE_32) != 0 ? 4 : 2;
    std::vector<Bytes> rows;
    for (int y = 0; y < p.h; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < p.w; ++x) units.push_back(Bytes{p.A(x, y)});
      rows.push_back(EncodeRow(units));
    }
    img->SetAlpha(WithRowTable(rows, alphaEntry, big));
  } else if (enc == Enc::RawAlpha || type == 9) {
    img->SetAlpha(Bytes(p.a.begin(), p.a.end()));
  }
  // Only palette encodings get the kPaletteSize-entry palette.
  if (enc == Enc::RlePalette || enc == Enc::RawPalette) {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < kPaletteSize; ++i) colours.push_back(PaletteColour(i));
    img->SetPalette(colours);
  }
  return img;
}

// What a whole draw leaves at picture pixel (x, y), masks not valid.
Cell Expected(uint16_t type, const Picture& p, int x, int y) {
  const Enc enc = EncOf(type);
  const uint32_t v = p.V(x, y);
  // Only types 10, 12 and 14 test the colour key, and only 11 and 13 the key index; a keyed pixel
  // leaves the cell as kUntouched.
  const bool colourKey = type == 10 || type == 12 || type == 14;
  const bool indexKey = type == 11 || type == 13;
  if ((colourKey && v == kKeyValue) || (indexKey && v == kKeyIndex)) return Cell{};
  // Palette types leave the palette colour of the index, not the index.
  if (enc == Enc::RlePalette || enc == Enc::RawPalette) return Cell{PaletteColour(v), kNoAlpha};
  // Alpha types reach the board through Blend, with the picture's alpha.
  if (enc == Enc::RleAlpha || enc == Enc::RawAlpha) return Cell{v, p.A(x, y)};
  return Cell{v, kNoAlpha};
}

// ---- fixture ------------------------------------------------------------------

class ImageTest : public testsupport::GfxFixture {
 protected:
  void SetUp() override {
    // Every test starts with its own fresh board selected.
    GfxFixture::SetUp();
    NewBoard();
  }
  void TearDown() override {
    // Drops the static pointer before the fixture and its board go away.
    Board::current = nullptr;
    GfxFixture::TearDown();
  }

  // A fresh board selected on dc_, the clip its bounds.
  void NewBoard() {
    // Replaces the previous board, so Board::current and the surface selection must both be
    // updated before the next draw.
    board_ = std::make_unique<Board>();
    Board::current = board_.get();
    dc_->selectedSurface = nullptr;  // the old board is the test's, not the pool's
    // DcSelectSurface is expected to return 1 on success.
    ASSERT_EQ(DcSelectSurface(dc_, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), &board_->surface),
              1);
    // A null clip sets the clip to the surface bounds.
    DcSetClip(dc_, nullptr);
  }

  // Device coordinates with right and bottom included; the window test treats x <= right as
  // inside.
  void Clip(int16_t l, int16_t t, int16_t r, int16_t b) {
    Rect rect{l, t, r, b};
    ASSERT_NE(DcSetClip(dc_, &rect), 0);
  }

  // Cells from..from+count-1 of row y.
  std::vector<Cell> Row(int y, int from, int count) {
    std::vector<Cell> out;
    for (int x = from; x < from + count; ++x) out.push_back(board_->At(x, y));
    return out;
  }

  std::unique_ptr<Board> board_;
};

// C builds a direct write with no alpha, B a blended write with its alpha.
Cell C(uint32_t v) { return Cell{v, kNoAlpha}; }
Cell B(uint32_t v, int a) { return Cell{v, a}; }
// What a cell no slot has written holds.
const Cell kUntouched{};

// ---- run-length and raw decoding by hand -----------------------------------------

// A 3 x 2 16-bit type-1 image: row 0 is a repeat run of 0x1234 twice and a literal
// 0x5678; row 1 a literal run of 1, 2, 3. The same image in both row-table widths and
// both byte orders.
TEST_F(ImageTest, RunLengthRowsInEveryTableWidthAndByteOrder) {
  struct Case {
    const char* name;
    bool big;
    uint16_t flags;
    Bytes data;
  };
  // With 2-byte entries, 2 rows give a 4-byte table; row 0 is 7 bytes, so row 1 is at 11. With
  // 4-byte entries these become 8 and 15.
  const Case cases[] = {
      {"16-bit table, little-endian", false, IMAGE_FLAG_ROW_TABLE_16,
       {0x04, 0x00, 0x0B, 0x00,                          // rows at 4 and 11
        0x82, 0x34, 0x12, 0x01, 0x78, 0x56, 0x00,        // row 0
        0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00}},  // row 1
      {"32-bit table, little-endian", false, 0,
       {0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,
        0x82, 0x34, 0x12, 0x01, 0x78, 0x56, 0x00,
        0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00}},
      {"16-bit table, big-endian", true, IMAGE_FLAG_ROW_TABLE_16,
       {0x00, 0x04, 0x00, 0x0B,
        0x82, 0x12, 0x34, 0x01, 0x56, 0x78, 0x00,
        0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
      {"32-bit table, big-endian", true, 0,
       {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0F,
        0x82, 0x12, 0x34, 0x01, 0x56, 0x78, 0x00,
        0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBoard();
    // Table entries and pixel bytes are read in the byte order of Screen().bigEndian, which
    // matches each case's bytes.
    Screen().bigEndian = c.big;
    auto img = Raw(1, 3, 2, 16, c.data);
    img->rec.flags = c.flags;
    // Drawn at (2, 1); Row(1, 1, 5) takes in one untouched cell on each side.
    DrawImage(dc_, img->Ref(), 2, 1, 0, 0, 0);
    EXPECT_EQ(Row(1, 1, 5), (std::vector<Cell>{kUntouched, C(0x1234), C(0x1234), C(0x5678),
                                               kUntouched}));
    EXPECT_EQ(Row(2, 1, 5), (std::vector<Cell>{kUntouched, C(1), C(2), C(3), kUntouched}));
    // One HLine for the repeat of two, plus one PutPixel for each of the four literal pixels.
    EXPECT_EQ(board_->hlines, 1) << "the repeat run is one horizontal run";
    EXPECT_EQ(board_->puts, 4);
    // Drawn pixels are marked; the untouched neighbour at (1, 1) is not.
    EXPECT_EQ(board_->Mark(2, 1), MARK_DRAWN);
    EXPECT_EQ(board_->Mark(3, 1), MARK_DRAWN);
    EXPECT_EQ(board_->Mark(1, 1), 0);
    EXPECT_EQ(log_.Count(), 0u);
  }
}

TEST_F(ImageTest, BigEndianPixelBytesAreMostSignificantFirst) {
  const Bytes f800{0xF8, 0x00};
  for (bool big : {false, true}) {
    NewBoard();
    Screen().bigEndian = big;
    auto img = Raw(3, 1, 1, 16, f800);
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
    // The same bytes F8 00 read as 0x00F8 little-endian and 0xF800 big-endian.
    EXPECT_EQ(board_->At(0, 0), C(big ? 0xF800u : 0x00F8u)) << big;
  }
  // 24-bit raw pixels: three bytes in the same order.
  NewBoard();
  Screen().bigEndian = true;
  auto rgb = Raw(3, 1, 1, 24, Bytes{0x12, 0x34, 0x56});
  DrawImage(dc_, rgb->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(board_->At(0, 0), C(0x123456u));
}

TEST_F(ImageTest, NoShellHooksMeansLittleEndian) {
  // With no shell hooks the bytes are read little-endian, giving 0x00F8.
  PortSetShellHooks(nullptr);
  auto img = Raw(3, 1, 1, 16, Bytes{0xF8, 0x00});
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(board_->At(0, 0), C(0x00F8u));
}

// ---- colour key -------------------------------------------------------------------

// Key 0x00FF00FF on RGB565 is 0xF81F: every magenta pixel leaves the surface as it was.
// A 4 x 1 image: magenta, blue, then magenta twice (a repeat run in the RLE forms).
TEST_F(ImageTest, MagentaKeyLeavesPixelsUntouched) {
  // Valid RGB565 masks, under which the 24-bit key converts as the comment above says.
  DcSetPixelFormat(dc_, 1, 0xF800, 0x07E0, 0x001F);
  // Table entry 2, then a literal of 2 (0xF81F, 0x001F), a repeat of 2 of 0xF81F, and the row end.
  const Bytes rle{0x02, 0x00, 0x02, 0x1F, 0xF8, 0x1F, 0x00, 0x82, 0x1F, 0xF8, 0x00};
  const Bytes raw{0x1F, 0xF8, 0x1F, 0x00, 0x1F, 0xF8, 0x1F, 0xF8};
  struct Case {
    uint16_t type;
    const Bytes* data;
    bool keyed;
  };
  // Types 10, 14 and 12 apply the key; 1 and 16 draw magenta like any other colour.
  const Case cases[] = {{10, &rle, true}, {14, &rle, true}, {12, &raw, true},
                        {1, &rle, false}, {16, &raw, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NewBoard();
    // The 0xAAAA fill makes a skipped pixel show as unchanged and keeps it apart from kUntouched.
    for (int x = 0; x < 6; ++x) board_->At(x, 0) = C(0xAAAA);
    auto img = Raw(c.type, 4, 1, 16, *c.data);
    img->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
    img->rec.keyColor = 0x00FF00FF;
    DrawImage(dc_, img->Ref(), 1, 0, 0, 0, 0);
    // Board columns 1 to 4 hold image columns 0 to 3.
    const Cell m = c.keyed ? C(0xAAAA) : C(0xF81F);
    EXPECT_EQ(Row(0, 0, 6), (std::vector<Cell>{C(0xAAAA), m, C(0x001F), m, m, C(0xAAAA)}));
    if (c.keyed) {
      EXPECT_EQ(board_->Mark(1, 0), 0) << "a keyed pixel is not marked";
      EXPECT_EQ(board_->Mark(2, 0), MARK_DRAWN);
    }
  }
}

// Masks not valid: the key is the stored value and every bit counts.
TEST_F(ImageTest, KeyWithoutMasksComparesWholeValues) {
  // Pixels 0xF81F, 0xF91F and 0: only the exact key is skipped, so a value one bit away is drawn.
  auto img = Raw(12, 3, 1, 16, Bytes{0x1F, 0xF8, 0x1F, 0xF9, 0x00, 0x00});
  img->rec.keyColor = 0xF81F;
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 3), (std::vector<Cell>{kUntouched, C(0xF91F), C(0)}));
}

// ---- size, clip and window ----------------------------------------------------------

TEST_F(ImageTest, SizeZeroDrawsWholeImageAndSizeOnlyCrops) {
  // 20 x 2, raw 8-bit: value = 10 * row + column.
  Bytes data;
  // Pixel (x, y) holds 10 * y + x, so each board cell shows which image pixel reached it.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 20; ++x) data.push_back(static_cast<uint8_t>(10 * y + x));
  auto img = Raw(3, 20, 2, 8, data);
  struct Case {
    uint16_t width, height;
    int columns, rows;
  };
  // From these expectations, the size crops only when both width and height are nonzero, each is
  // clamped to the image, and a width of 0xFFFF crops nothing.
  const Case cases[] = {{0, 0, 20, 2}, {0, 1, 20, 2}, {5, 0, 20, 2}, {5, 1, 5, 1},
                        {5, 9, 5, 2},  {40, 40, 20, 2}, {0xFFFF, 3, 20, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    NewBoard();
    // Drawn at (1, 2), so image pixel (ix, iy) lands at board (ix + 1, iy + 2).
    DrawImage(dc_, img->Ref(), 1, 2, c.width, c.height, 0);
    for (int y = 0; y < Board::kH; ++y) {
      for (int x = 0; x < Board::kW; ++x) {
        const int ix = x - 1;
        const int iy = y - 2;
        const bool in = ix >= 0 && ix < c.columns && iy >= 0 && iy < c.rows;
        ASSERT_EQ(board_->At(x, y), in ? C(static_cast<uint32_t>(10 * iy + ix)) : kUntouched)
            << x << "," << y;
      }
    }
  }
}

TEST_F(ImageTest, PositionIsLogicalAndMovesWithTheOrigin) {
  auto img = Raw(3, 2, 1, 8, Bytes{7, 8});
  Point offset{3, 1};
  // Moves the origin by (3, 1). The position passed adds dc_->origin, and the pixels land at
  // device (4, 2).
  DcOffsetOrigin(dc_, &offset);
  const Point origin = dc_->origin;
  DrawImage(dc_, img->Ref(), static_cast<uint16_t>(origin.x + 4),
            static_cast<uint16_t>(origin.y + 2), 0, 0, 0);
  EXPECT_EQ(Row(2, 3, 4), (std::vector<Cell>{kUntouched, C(7), C(8), kUntouched}));
  // A negative position (as u16) draws the part that is on the board.
  NewBoard();
  // 0xFFFF as x puts image column 0 one pixel off the left; `outside == 0` shows the library
  // dropped it before calling the slot.
  DrawImage(dc_, img->Ref(), 0xFFFF, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(8), kUntouched}));
  EXPECT_EQ(board_->outside, 0);
}

TEST_F(ImageTest, NothingVisibleDrawsNothing) {
  auto img = Raw(3, 2, 2, 8, Bytes{1, 2, 3, 4});
  // A clip that the image placed at (0, 0) does not reach.
  Clip(10, 10, 12, 12);
  // Drawing nothing visible still returns 1.
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 1);
  // Right below left makes the clip empty.
  dc_->clip = Rect{5, 5, 4, 4};  // empty
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 4, 4, 0, 0), 1);
  EXPECT_EQ(board_->Writes(), 0);
  // Null data is rejected with 0.
  EXPECT_EQ(BlitImage(dc_, &img->rec, nullptr, 0, 0, 0, 0), 0) << "null data";
}

// Every type, several depths and both byte orders: a whole draw gives the picture,
// and every window (clip or crop) gives exactly that region of the whole draw.
TEST_F(ImageTest, WindowedDecodeEqualsRegionOfWholeDecode) {
  struct Case {
    uint16_t type;
    uint32_t bits;
    uint16_t flags;
  };
  // Covers every group in EncOf at several depths and both row-table widths. The alpha cases also
  // mix the two table flags.
  const Case cases[] = {
      {1, 16, IMAGE_FLAG_ROW_TABLE_16}, {1, 24, 0}, {1, 8, 0}, {1, 32, IMAGE_FLAG_ROW_TABLE_16},
      {5, 16, 0}, {10, 16, IMAGE_FLAG_ROW_TABLE_16}, {14, 16, 0},
      {2, 4, IMAGE_FLAG_ROW_TABLE_16}, {2, 1, 0}, {2, 2, 0}, {2, 8, 0}, {6, 4, 0},
      {11, 4, 0}, {15, 2, IMAGE_FLAG_ROW_TABLE_16},
      {3, 16, 0}, {3, 24, 0}, {3, 32, 0}, {7, 16, 0}, {9, 16, 0}, {12, 16, 0}, {16, 16, 0},
      {4, 8, 0}, {4, 16, 0}, {8, 8, 0}, {13, 8, 0}, {17, 8, 0},
      {26, 16, IMAGE_FLAG_ROW_TABLE_16}, {26, 16, IMAGE_FLAG_ALPHA_ROW_TABLE_32},
      {26, 24, IMAGE_FLAG_ROW_TABLE_16 | IMAGE_FLAG_ALPHA_ROW_TABLE_32}, {27, 16, 0},
      {27, 32, 0},
  };
  struct Window {
    Rect clip;        // device
    uint16_t w, h;    // DrawImage size
  };
  // Clips that cut the image partway, a single-pixel clip, two crops, and a last clip that starts
  // below the image and so draws nothing.
  const Window windows[] = {
      {{4, 3, 6, 5}, 0, 0},    {{0, 0, 3, 1}, 0, 0},   {{5, 1, 23, 15}, 0, 0},
      {{6, 4, 6, 4}, 0, 0},    {{0, 0, 23, 15}, 3, 2}, {{3, 2, 8, 5}, 5, 4},
      {{8, 6, 23, 15}, 0, 0},
  };
  // The whole image spans board x 2..8 and y 1..5.
  const int x0 = 2;
  const int y0 = 1;
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE("type " + std::to_string(c.type) + " bits " + std::to_string(c.bits) +
                   " flags " + std::to_string(c.flags) + (big ? " big" : " little"));
      Screen().bigEndian = big;
      const Picture p = MakePicture(EncOf(c.type), c.bits);
      auto img = Encode(c.type, c.bits, c.flags, big, p);

      NewBoard();
      ASSERT_EQ(BlitImage(dc_, &img->rec, img->rec.data, x0, y0, 0, 0), 1);
      // Copies the whole draw's cells and marks; every window below is checked against this copy.
      Board whole = *board_;
      for (int y = 0; y < Board::kH; ++y) {
        for (int x = 0; x < Board::kW; ++x) {
          const bool in = x >= x0 && x < x0 + p.w && y >= y0 && y < y0 + p.h;
          const Cell want = in ? Expected(c.type, p, x - x0, y - y0) : kUntouched;
          ASSERT_EQ(whole.At(x, y), want) << x << "," << y;
          // Keyed pixels stay unmarked; every other image pixel is marked.
          ASSERT_EQ(whole.Mark(x, y), want == kUntouched ? 0 : MARK_DRAWN) << x << "," << y;
        }
      }
      for (const Window& w : windows) {
        NewBoard();
        Clip(w.clip.left, w.clip.top, w.clip.right, w.clip.bottom);
        ASSERT_EQ(BlitImage(dc_, &img->rec, img->rec.data, x0, y0, static_cast<int16_t>(w.w),
                            static_cast<int16_t>(w.h)),
                  1);
        for (int y = 0; y < Board::kH; ++y) {
          for (int x = 0; x < Board::kW; ++x) {
            const bool inClip = x >= w.clip.left && x <= w.clip.right && y >= w.clip.top &&
                                y <= w.clip.bottom;
            // The crop counts from the image's position, and 0 means no crop on that axis.
            const bool inSize = (w.w == 0 || x < x0 + w.w) && (w.h == 0 || y < y0 + w.h);
            const bool in = inClip && inSize;
            ASSERT_EQ(board_->At(x, y), in ? whole.At(x, y) : kUntouched)
                << "clip " << w.clip.left << "," << w.clip.top << " at " << x << "," << y;
            ASSERT_EQ(board_->Mark(x, y), in ? whole.Mark(x, y) : 0) << x << "," << y;
          }
        }
        // No windowed draw may pass an off-board coordinate to a slot.
        ASSERT_EQ(board_->outside, 0);
      }
    }
  }
  EXPECT_EQ(log_.Count(), 0u);
}

// ---- palettes ---------------------------------------------------------------------

TEST_F(ImageTest, PaletteImagesByHand) {
  const std::vector<uint32_t> colours{0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  struct Case {
    const char* name;
    uint16_t type;
    uint16_t bits;
    Bytes data;
    std::vector<Cell> want;  // 3 pixels of row 0
  };
  const Case cases[] = {
      // 4 bits: one literal byte pair 0x12 0x30 -> 1, 2, 3 (the fourth index is padding).
      {"rle 4 bits", 2, 4, {0x02, 0x00, 0x02, 0x12, 0x30, 0x00},
       {C(0x0000FF), C(0x00FF00), C(0xFF0000)}},
      // 2 bits: a repeat byte 0b01'10'11'00 -> 1, 2, 3.
      {"rle 2 bits", 6, 2, {0x02, 0x00, 0x81, 0x6C, 0x00}, {C(0x0000FF), C(0x00FF00), C(0xFF0000)}},
      // 1 bit: 0b101 -> 1, 0, 1.
      {"rle 1 bit", 15, 1, {0x02, 0x00, 0x01, 0xA0, 0x00}, {C(0x0000FF), C(0), C(0x0000FF)}},
      // Key index 2 (type 11) is left out.
      {"rle key index", 11, 4, {0x02, 0x00, 0x02, 0x12, 0x30, 0x00},
       {C(0x0000FF), kUntouched, C(0xFF0000)}},
      {"raw 8 bits", 4, 8, {3, 0, 1}, {C(0xFF0000), C(0), C(0x0000FF)}},
      // 16-bit raw palette pixels: the first byte is the index.
      {"raw 16 bits", 8, 16, {3, 9, 0, 9, 1, 9}, {C(0xFF0000), C(0), C(0x0000FF)}},
      {"raw key index", 13, 8, {3, 2, 1}, {C(0xFF0000), kUntouched, C(0x0000FF)}},
      {"raw 4 bits draws nothing", 4, 4, {0x30, 0x10}, {kUntouched, kUntouched, kUntouched}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBoard();
    auto img = Raw(c.type, 3, 1, c.bits, c.data);
    img->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
    // Key index 2, used only by key-index types such as 11 and 13.
    img->rec.keyIndex = 2;
    img->SetPalette(colours);
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
    EXPECT_EQ(Row(0, 0, 3), c.want);
    // Padding indexes past the image width must not be written off-board.
    EXPECT_EQ(board_->outside, 0);
  }
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(ImageTest, PaletteIsConvertedOnceAndFreed) {
  // Lets the test check that any palette conversion buffer goes back to the pool.
  const uint32_t before = PoolBlocksInUse();
  auto img = Raw(4, 2, 1, 8, Bytes{1, 2});
  img->SetPalette({0x000000, 0xFF0000, 0x0000FF});
  // Masks valid, colour mode 1: the palette is converted to RGB565.
  DcSetPixelFormat(dc_, 1, 0xF800, 0x07E0, 0x001F);
  // Under RGB565 masks, 0xFF0000 becomes 0xF800 and 0x0000FF becomes 0x001F.
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(0xF800), C(0x001F)}));
  // The draw must leave the pool as it found it.
  EXPECT_EQ(PoolBlocksInUse(), before);

  // Colour mode 2: raw palette images are raw pixels; the indexes reach the layer.
  NewBoard();
  DcSetColorMode(dc_, COLOR_MODE_PALETTE);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(1), C(2)}));

  // ... while run-length palette images keep their palette, copied unconverted.
  NewBoard();
  // 8-bit run-length palette: a literal of the two indexes 1 and 2.
  auto rle = Raw(2, 2, 1, 8, Bytes{0x02, 0x00, 0x02, 0x01, 0x02, 0x00});
  rle->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
  rle->SetPalette({0x000000, 0xFF0000, 0x0000FF});
  DrawImage(dc_, rle->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(0xFF0000), C(0x0000FF)}));
  EXPECT_EQ(PoolBlocksInUse(), before);
}

TEST_F(ImageTest, PaletteImageWithoutPaletteOrPoolDrawsNothing) {
  auto img = Raw(4, 2, 1, 8, Bytes{1, 2});
  // A palette type with no palette returns 0.
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 0) << "no palette";
  img->SetPalette({1, 2, 3});
  // Pool 1 exhausted: no conversion, nothing drawn.
  std::vector<void*> taken;
  // Drains pool 1 at three block sizes until allocation fails, so no conversion buffer can be had.
  for (uint32_t size : {1024u, 64u, 1u}) {
    while (void* p = PortPoolAlloc(1, 0, size)) taken.push_back(p);
  }
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 0);
  for (void* p : taken) PortPoolFree(1, 0, p);
  EXPECT_EQ(board_->Writes(), 0);
  // With the blocks freed the same draw succeeds. There are no valid masks here, so indexes 1 and
  // 2 give palette entries 2 and 3 unchanged.
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 1);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(2), C(3)}));
}

// ---- colour look-up -------------------------------------------------------------------

TEST_F(ImageTest, ColourLookUpAppliesOnlyBelowItsCount) {
  // 256 bytes of table behind a count of 300: values from 256 up stay as stored and
  // nothing past the table is read.
  std::unique_ptr<uint8_t[]> table(new uint8_t[256]);
  // table[i] = 255 - i, so a mapped 2 shows as 253.
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
  ChangePaletteRecord small{0, 4, table.get()};
  ChangePaletteRecord large{0, 300, table.get()};
  // Raw 16-bit: 2, 3, 4, 280; an RLE repeat of 1 and one of 5.
  auto raw = Raw(3, 4, 1, 16, Bytes{2, 0, 3, 0, 4, 0, 0x18, 0x01});
  // Repeat runs of two 1s and two 5s. Under the count-4 table, 1 maps to 254 and 5 passes through.
  auto rle = Raw(1, 4, 1, 16, Bytes{0x02, 0x00, 0x82, 0x01, 0x00, 0x82, 0x05, 0x00, 0x00});
  rle->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
  struct Case {
    const ChangePaletteRecord* lut;
    Img* img;
    std::vector<Cell> want;
  };
  const Case cases[] = {
      {&small, raw.get(), {C(253), C(252), C(4), C(280)}},
      {&large, raw.get(), {C(253), C(252), C(251), C(280)}},
      {nullptr, raw.get(), {C(2), C(3), C(4), C(280)}},
      {&small, rle.get(), {C(254), C(254), C(5), C(5)}},
  };
  for (const Case& c : cases) {
    NewBoard();
    if (c.lut != nullptr) {
      DcSetColorLut(dc_, c.lut);
    } else {
      // With no look-up table, values pass through unchanged.
      DcClearColorLut(dc_);
    }
    DrawImage(dc_, c.img->Ref(), 0, 0, 0, 0, 0);
    EXPECT_EQ(Row(0, 0, 4), c.want);
  }
}

// ---- alpha ------------------------------------------------------------------------

TEST_F(ImageTest, RunLengthAlphaWalksInStepWithTheColourRuns) {
  // 3 x 2, 16-bit. Colour row 0: repeat 0x0102 three times; row 1: literal 7, 8, 9.
  // Alpha row 0: literal 0x10, then repeat 0x20 twice; row 1: repeat 0xFF once, then
  // the row's 0 comes early: it is stepped over and the bytes after it give 0x40, 0x40.
  struct Case {
    const char* name;
    bool big;
    uint16_t flags;
    Bytes alpha;
  };
  // Row 0's alpha row is 5 bytes, so with 2-byte entries the rows sit at 4 and 9, and with 4-byte
  // entries at 8 and 13.
  const Case cases[] = {
      {"16-bit alpha table", false, 0,
       {0x04, 0x00, 0x09, 0x00, 0x01, 0x10, 0x82, 0x20, 0x00, 0x81, 0xFF, 0x00, 0x82, 0x40,
        0x00}},
      {"32-bit alpha table", false, IMAGE_FLAG_ALPHA_ROW_TABLE_32,
       {0x08, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x10, 0x82, 0x20, 0x00, 0x81,
        0xFF, 0x00, 0x82, 0x40, 0x00}},
      {"16-bit alpha table, big-endian", true, 0,
       {0x00, 0x04, 0x00, 0x09, 0x01, 0x10, 0x82, 0x20, 0x00, 0x81, 0xFF, 0x00, 0x82, 0x40,
        0x00}},
      {"32-bit alpha table, big-endian", true, IMAGE_FLAG_ALPHA_ROW_TABLE_32,
       {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0D, 0x01, 0x10, 0x82, 0x20, 0x00, 0x81,
        0xFF, 0x00, 0x82, 0x40, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBoard();
    Screen().bigEndian = c.big;
    Bytes data;
    if (c.big) {  // the same image with its colour data big-endian
      // Colour rows use a 4-byte table: row 0 is 4 bytes (0x83, one pixel, 0), so row 1 is at 12.
      data = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0C,
              0x83, 0x01, 0x02, 0x00,
              0x03, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00};
    } else {
      data = {0x08, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
              0x83, 0x02, 0x01, 0x00,
              0x03, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x00};
    }
    auto img = Raw(26, 3, 2, 16, data);
    img->rec.flags = c.flags;
    img->SetAlpha(c.alpha);
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
    EXPECT_EQ(Row(0, 0, 3), (std::vector<Cell>{B(0x0102, 0x10), B(0x0102, 0x20), B(0x0102, 0x20)}));
    EXPECT_EQ(Row(1, 0, 3), (std::vector<Cell>{B(7, 0xFF), B(8, 0x40), B(9, 0x40)}));
    // Each pixel goes through Blend, the colour repeat run included, so there are no HLine or
    // PutPixel calls.
    EXPECT_EQ(board_->blends, 6);
    EXPECT_EQ(board_->puts + board_->hlines, 0);
    EXPECT_EQ(log_.Count(), 0u);
  }
}

TEST_F(ImageTest, RawAlphaTakesTheByteAtTheSamePosition) {
  // Alpha byte i belongs to pixel i in row-major order.
  auto img = Raw(27, 2, 2, 16, Bytes{1, 0, 2, 0, 3, 0, 4, 0});
  img->SetAlpha(Bytes{0x00, 0x55, 0xAA, 0xFF});
  DrawImage(dc_, img->Ref(), 1, 1, 0, 0, 0);
  EXPECT_EQ(Row(1, 1, 2), (std::vector<Cell>{B(1, 0x00), B(2, 0x55)}));
  EXPECT_EQ(Row(2, 1, 2), (std::vector<Cell>{B(3, 0xAA), B(4, 0xFF)}));
}

TEST_F(ImageTest, AlphaTypesWithoutBlendSlotDrawAndMarkNothing) {
  // With no BlendPixel slot, alpha types must neither write through the other slots nor mark
  // pixels.
  board_->surface.ops.BlendPixel = nullptr;
  auto raw = Raw(27, 2, 1, 16, Bytes{1, 0, 2, 0});
  raw->SetAlpha(Bytes{0x80, 0x80});
  auto rle = Raw(26, 2, 1, 16, Bytes{0x02, 0x00, 0x82, 0x01, 0x00, 0x00});
  rle->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
  rle->SetAlpha(Bytes{0x02, 0x00, 0x82, 0x80, 0x00});
  DrawImage(dc_, raw->Ref(), 0, 0, 0, 0, 0);
  DrawImage(dc_, rle->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(board_->Writes(), 0);
  EXPECT_EQ(board_->Mark(0, 0), 0);
  EXPECT_EQ(board_->Mark(1, 0), 0);
}

// Type 9 draws like type 3 and keeps its alpha for whoever copies the record.
TEST_F(ImageTest, TypeNineDrawsAsRawPixels) {
  auto img = Raw(9, 2, 1, 16, Bytes{1, 0, 2, 0});
  img->SetAlpha(Bytes{0x10, 0x20});
  // Type 9's alpha is not blended; its pixels go out as plain puts.
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(Row(0, 0, 2), (std::vector<Cell>{C(1), C(2)}));
  EXPECT_EQ(board_->blends, 0);
}

// ---- the surface's own image drawing ------------------------------------------------

struct SlotCall {
  // Arguments of the last DrawImageRect call, and the answer each call returns.
  int count = 0;
  int32_t sx = 0, sy = 0, l = 0, t = 0, r = 0, b = 0;
  int32_t answer = 0;
} g_slot;

// Stands in for the surface's DrawImageRect slot, recording its arguments and returning
// g_slot.answer.
int32_t RecordDrawImageRect(DrawTarget*, const ImageRecord*, const void*, int32_t sx, int32_t sy,
                            int32_t l, int32_t t, int32_t r, int32_t b) {
  ++g_slot.count;
  g_slot.sx = sx;
  g_slot.sy = sy;
  g_slot.l = l;
  g_slot.t = t;
  g_slot.r = r;
  g_slot.b = b;
  return g_slot.answer;
}

TEST_F(ImageTest, SurfaceSlotDrawsTheVisiblePartAndItIsMarked) {
  // A 4 x 3 raw 8-bit image of all 5s.
  auto img = Raw(3, 4, 3, 8, Bytes(12, 5));
  board_->surface.ops.DrawImageRect = &RecordDrawImageRect;
  g_slot = SlotCall{};
  g_slot.answer = 0;
  Clip(3, 2, 20, 20);
  // At (1, 1) under the clip, the visible part is device x 3..4 and y 2..3, which starts at image
  // pixel (3 - 1, 2 - 1) = (2, 1).
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 1, 1, 0, 0), 1);
  EXPECT_EQ(g_slot.count, 1);
  EXPECT_EQ((std::vector<int32_t>{g_slot.sx, g_slot.sy, g_slot.l, g_slot.t, g_slot.r, g_slot.b}),
            (std::vector<int32_t>{2, 1, 3, 2, 4, 3}));
  // Answer 0 means the slot drew the part itself: no pixel slot is called, yet the visible
  // rectangle is still marked.
  EXPECT_EQ(board_->Writes(), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(board_->Mark(x, y), (x >= 3 && x <= 4 && y >= 2 && y <= 3) ? MARK_DRAWN : 0)
          << x << "," << y;

  // Answer 2: the library decodes it itself.
  NewBoard();
  board_->surface.ops.DrawImageRect = &RecordDrawImageRect;
  // Answer 2 makes the library decode the image itself; NewBoard reset the clip, so all 12 pixels
  // are put.
  g_slot.answer = 2;
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 1, 1, 0, 0), 1);
  EXPECT_EQ(board_->At(1, 1), C(5));
  EXPECT_EQ(board_->puts, 12);

  // The port's layer slot answers 2 as well.
  EXPECT_EQ(Surface_DrawImageRect(dc_, &img->rec, img->rec.data, 0, 0, 0, 0, 0, 0), 2);
}

// ---- services: external images, release, cache -------------------------------------

struct ServiceLog {
  // What the external-image services saw, and what ExtGet hands back.
  int gets = 0;
  int releases = 0;
  uint16_t key = 0;
  const ImageRecord* released = nullptr;
  ImageRecord* answer = nullptr;
  uint32_t result = 1;
} g_svc;

// Gives back g_svc.answer through `out` and returns g_svc.result, recording the id it was asked
// for.
uint32_t ExtGet(const ImageRecord*, ImageRecord** out, uint16_t id) {
  ++g_svc.gets;
  g_svc.key = id;
  *out = g_svc.answer;
  return g_svc.result;
}
void ExtRelease(const ImageRecord* image, uint16_t id) {
  ++g_svc.releases;
  g_svc.key = id;
  g_svc.released = image;
}

// Casts a typed hook to the generic PortServiceFn that the binding call takes.
template <typename F>
PortServiceFn Svc(F fn) {
  return reinterpret_cast<PortServiceFn>(fn);
}

TEST_F(ImageTest, ExternalImageWithoutServiceIsNotDrawnAndNoError) {
  // Type 1000 marks an external image; here no service is bound, so nothing is drawn and nothing
  // is logged.
  auto ext = Raw(1000, 1, 1, 8, Bytes{1});
  DrawImage(dc_, ext->Ref(), 0, 0, 0, 0, 7);
  EXPECT_EQ(board_->Writes(), 0);
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(ImageTest, ExternalImagesResolveAndLentTypesAreReleased) {
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_EXT_IMAGE_GET, Svc(&ExtGet)));
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_EXT_IMAGE_RELEASE, Svc(&ExtRelease)));
  auto ext = Raw(1000, 1, 1, 8, Bytes{0});
  struct Case {
    uint16_t type;
    bool released;
  };
  // The resolved types 7, 5 and 16 are handed back through the release service; 3, 12 and 9 are
  // not.
  const Case cases[] = {{3, false}, {7, true}, {5, true}, {16, true}, {12, false}, {9, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NewBoard();
    auto real = Raw(c.type, 1, 1, 8, Bytes{0x42});
    real->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
    // Type 5 is run-length: table entry 2, a literal of one 0x42, then the row end.
    if (c.type == 5) real->SetData(Bytes{0x02, 0x00, 0x01, 0x42, 0x00});
    // A key that 0x42 does not match, so every case draws the pixel.
    real->rec.keyColor = 0x99;
    g_svc = ServiceLog{};
    g_svc.answer = &real->rec;
    // The last argument, 33, is the key that the release call gets back.
    DrawImage(dc_, ext->Ref(), 0, 0, 0, 0, 33);
    EXPECT_EQ(g_svc.gets, 1);
    EXPECT_EQ(board_->At(0, 0), C(0x42));
    EXPECT_EQ(g_svc.releases, c.released ? 1 : 0);
    if (c.released) {
      EXPECT_EQ(g_svc.released, &real->rec);
      EXPECT_EQ(g_svc.key, 33);
    }
  }
  // A service that answers 0, or a null record: nothing.
  NewBoard();
  g_svc = ServiceLog{};
  // A result of 0 draws nothing; next, result 1 with the reset null answer draws nothing either,
  // yet both calls reach ExtGet.
  g_svc.result = 0;
  DrawImage(dc_, ext->Ref(), 0, 0, 0, 0, 1);
  g_svc.result = 1;
  DrawImage(dc_, ext->Ref(), 0, 0, 0, 0, 1);
  EXPECT_EQ(g_svc.gets, 2);
  EXPECT_EQ(board_->Writes(), 0);
}

struct CacheLog {
  int calls = 0;
  uint16_t key = 0;
  const ImageRecord* asked = nullptr;
  ImageRef answer = nullptr;
} g_cache;

// Records the id and the record behind `image`, and returns the ref in g_cache.answer.
ImageRef CacheGet(uint16_t id, ImageRef image, uint32_t*) {
  ++g_cache.calls;
  g_cache.key = id;
  g_cache.asked = *image;
  return g_cache.answer;
}

TEST_F(ImageTest, CachedImagesAreDrawnFromTheCachesCopy) {
  auto img = Raw(3, 1, 1, 8, Bytes{1});
  img->rec.flags = IMAGE_FLAG_CACHED;
  auto copy = Raw(3, 1, 1, 8, Bytes{2});
  // &copySlot serves as an ImageRef to the copy.
  ImageRecord* copySlot = &copy->rec;

  // Unbound service 142: the record's own data.
  PortServicesResetForTesting();
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 4);
  EXPECT_EQ(board_->At(0, 0), C(1));

  // The port's cache with no classes answers null: the record's own data as well.
  PortBindServices();
  NewBoard();
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 4);
  EXPECT_EQ(board_->At(0, 0), C(1));

  ASSERT_TRUE(PortServiceSetHostBinding(SVC_IMAGE_CACHE_GET, Svc(&CacheGet)));
  g_cache = CacheLog{};
  g_cache.answer = &copySlot;
  NewBoard();
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 4);
  EXPECT_EQ(board_->At(0, 0), C(2));
  EXPECT_EQ(g_cache.calls, 1);
  // The last DrawImage argument reaches the cache as its id.
  EXPECT_EQ(g_cache.key, 4);
  EXPECT_EQ(g_cache.asked, &img->rec);

  // Without the flag the cache is not asked.
  img->rec.flags = 0;
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 4);
  EXPECT_EQ(g_cache.calls, 1);
}

TEST_F(ImageTest, CachedRunLengthImageThroughThePortCache) {
  // One cache class, with the size values given here.
  const ImageCacheClass classes[] = {{64, 2}};
  ASSERT_EQ(PortImageCacheInit(1, classes), 1);
  // A repeat run of three 0x1234 pixels.
  auto img = Raw(1, 3, 1, 16, Bytes{0x02, 0x00, 0x83, 0x34, 0x12, 0x00});
  img->rec.flags = IMAGE_FLAG_CACHED | IMAGE_FLAG_ROW_TABLE_16;
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 9);
  EXPECT_EQ(Row(0, 0, 3), (std::vector<Cell>{C(0x1234), C(0x1234), C(0x1234)}));
  EXPECT_EQ(board_->hlines, 0) << "drawn from the decoded raw copy";
  EXPECT_EQ(board_->puts, 3);
  // Tears down the cache set up by PortImageCacheInit for this test.
  PortImageCacheTerm();
}

// A small project: image 1 of type 5 (lent by the host), image 2 raw.
class Project : public ProjectTables {
 public:
  // Image(id) returns the address of slots[id], so id 0 gives a null record pointer.
  uint32_t ImageCount() const override { return 2; }
  ImageRef Image(uint16_t id) const override { return &slots[id]; }
  ImageRecord* slots[3] = {};
};

TEST_F(ImageTest, DrawImageByIdUsesTheIdAsImageKey) {
  Project project;
  auto lent = Raw(5, 1, 1, 8, Bytes{0x02, 0x00, 0x01, 0x21, 0x00});
  lent->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
  auto raw = Raw(3, 1, 1, 8, Bytes{0x22});
  project.slots[1] = &lent->rec;
  project.slots[2] = &raw->rec;
  PortSetProjectTables(&project);
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_EXT_IMAGE_RELEASE, Svc(&ExtRelease)));
  g_svc = ServiceLog{};
  // Image 1 goes at x 0, image 2 at x 1, and id 0 at x 2.
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  DrawImageById(dc_, 2, 1, 0, 0, 0);
  DrawImageById(dc_, 0, 2, 0, 0, 0);  // no image
  EXPECT_EQ(Row(0, 0, 3), (std::vector<Cell>{C(0x21), C(0x22), kUntouched}));
  // Only the type-5 image is released, keyed by its id.
  EXPECT_EQ(g_svc.releases, 1);
  EXPECT_EQ(g_svc.key, 1);
  PortSetProjectTables(nullptr);
}

// ---- bad records ----------------------------------------------------------------------

TEST_F(ImageTest, BadRecordDrawsNothingAndIsLoggedOnce) {
  // Row 1's run reaches past the data; row 0 is fine but is not drawn either.
  auto img = Raw(1, 2, 2, 8, Bytes{0x04, 0x00, 0x08, 0x00, 0x82, 0x07, 0x00, 0x00, 0x05, 0x01});
  // Table entries 4 and 8: row 0 is a repeat of two 0x07, but row 1's literal of 5 has one byte
  // left in the data.
  img->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 0);
  // A second draw of the same record fails again but adds no log line, so each bad record is
  // logged once.
  EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 0);
  EXPECT_EQ(board_->Writes(), 0);
  EXPECT_EQ(log_.CountContaining("BlitImage"), 1u);

  struct Case {
    const char* name;
    uint16_t type;
    uint16_t bits;
    Bytes data;
  };
  // The records are 2 x 1, so a repeat of 3 is too wide. Offset 9 lies past the 5 bytes, count
  // 0x80 repeats nothing, 3 bytes are short of 2 * 2, 40 bits is rejected, index 5 is past a
  // 3-colour palette, and 3-bit packing is rejected.
  const Case cases[] = {
      {"row wider than the image", 1, 8, {0x02, 0x00, 0x83, 0x01, 0x00}},
      {"row offset outside", 1, 8, {0x09, 0x00, 0x81, 0x01, 0x00}},
      {"row table outside", 1, 8, {0x02}},
      {"no end of row", 1, 8, {0x02, 0x00, 0x81, 0x01}},
      {"repeat of nothing", 1, 8, {0x02, 0x00, 0x80, 0x01, 0x00}},
      {"raw data short", 3, 16, {1, 0, 2}},
      {"bits per pixel", 1, 40, {0x02, 0x00, 0x00}},
      {"palette index above count", 4, 8, {0, 5}},
      {"packed palette bits", 2, 3, {0x02, 0x00, 0x00}},
  };
  // Kept alive together: a new record at a freed one's address would count as the same.
  std::vector<std::unique_ptr<Img>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kept.push_back(Raw(c.type, 2, 1, c.bits, c.data));
    Img* bad = kept.back().get();
    bad->rec.flags = IMAGE_FLAG_ROW_TABLE_16;
    bad->SetPalette({1, 2, 3});
    // Clears the log so each case counts only its own message.
    log_.Clear();
    EXPECT_EQ(BlitImage(dc_, &bad->rec, bad->rec.data, 0, 0, 0, 0), 0);
    EXPECT_EQ(board_->Writes(), 0);
    EXPECT_EQ(log_.CountContaining("BlitImage"), 1u);
  }
}

TEST_F(ImageTest, UnhandledTypesAndShallowRawDepthsDrawNothing) {
  // Unhandled types are rejected with 0.
  const uint16_t types[] = {0, 18, 25, 28, 999};
  for (uint16_t type : types) {
    auto img = Raw(type, 1, 1, 8, Bytes{1});
    EXPECT_EQ(BlitImage(dc_, &img->rec, img->rec.data, 0, 0, 0, 0), 0) << type;
  }
  auto four = Raw(3, 2, 1, 4, Bytes{0x12});
  // Raw direct pixels at 4 bits return 1 but write nothing and log nothing.
  EXPECT_EQ(BlitImage(dc_, &four->rec, four->rec.data, 0, 0, 0, 0), 1);
  EXPECT_EQ(board_->Writes(), 0);
  EXPECT_EQ(log_.Count(), 0u);
}

}  // namespace
