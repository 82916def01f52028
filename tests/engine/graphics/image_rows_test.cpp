// Images on the port's own surfaces go through a row writer instead of the pixel
// slots. Each draw here is made twice from the same starting bytes: once with the
// port's slots (the writer) and once with slots that only forward to the same port
// functions (so every pixel goes through a slot call); pixels, alpha plane and mark
// map must come out byte for byte the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/graphics/gfx_compiled_tables.h"
#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_image.h"
#include "engine/graphics/gfx_raster.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/port/port_image.h"
#include "engine/port/port_project.h"
#include "engine/port/port_rows.h"
#include "engine/port/port_surface.h"
#include "host/shell_settings.h"
#include "tests/support/gfx_fixture.h"
#include "tests/support/offscreen_surface.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- records --------------------------------------------------------------------

Bytes PixelBytes(uint32_t v, uint32_t bytes, bool big) {
  Bytes out(bytes);
  for (uint32_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(v >> (8 * (big ? bytes - 1 - i : i)));
  }
  return out;
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Repeats of two or more as repeat runs, the rest as literal runs.
Bytes EncodeRow(const std::vector<Bytes>& units) {
  Bytes out;
  size_t i = 0;
  const size_t n = units.size();
  while (i < n) {
    size_t r = 1;
    while (i + r < n && r < 127 && units[i + r] == units[i]) ++r;
    if (r >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | r));
      Append(out, units[i]);
      i += r;
      continue;
    }
    size_t j = i + 1;
    while (j < n && j - i < 127 && !(j + 1 < n && units[j + 1] == units[j])) ++j;
    out.push_back(static_cast<uint8_t>(j - i));
    for (size_t k = i; k < j; ++k) Append(out, units[k]);
    i = j;
  }
  out.push_back(0);
  return out;
}

Bytes WithRowTable(const std::vector<Bytes>& rows, uint32_t entry, bool big) {
  Bytes out;
  uint32_t offset = static_cast<uint32_t>(rows.size()) * entry;
  for (const Bytes& row : rows) {
    Append(out, PixelBytes(offset, entry, big));
    offset += static_cast<uint32_t>(row.size());
  }
  for (const Bytes& row : rows) Append(out, row);
  return out;
}

struct Img {
  ImageRecord rec;
  ImageRecord* slot = &rec;
  Bytes data;
  Bytes alpha;
  std::vector<uint32_t> colours;
  PaletteRecord palette;

  ImageRef Ref() { return &slot; }
};

constexpr int kW = 13;  // odd: packed indexes leave bits over at the row's end
constexpr int kH = 6;
constexpr uint32_t kKeyValue = 0x0155;  // the colour key of types 10 and 12
constexpr uint32_t kKeyIndex = 3;       // the key index of types 11 and 13
constexpr uint32_t kLayerKey = 0x2A3B;  // the keyed layers' key colour, present in the images
constexpr int kPaletteSize = 16;

// Values with runs of several lengths, image and layer key values in places.
uint32_t PictureValue(bool palette, uint32_t bits, int x, int y) {
  if (palette) {
    const uint32_t limit = std::min<uint32_t>(kPaletteSize, 1u << std::min<uint32_t>(bits, 8));
    return static_cast<uint32_t>(x < 5 ? y : (x * 7 + y) / 2) % limit;
  }
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  if ((x + 2 * y) % 5 == 1) return kKeyValue & mask;
  if ((x + y) % 6 == 4) return kLayerKey & mask;
  if (x < 4) return (0x1100u + static_cast<uint32_t>(y)) & mask;  // a repeat run
  return (0x2A00u + static_cast<uint32_t>(x * 37 + y * 11)) * 0x01000193u & mask;
}

uint32_t PaletteColour(uint32_t i) {
  return i == 5 ? kLayerKey : 0x00100000u * i + 0x0305u * i + 7;
}

// Alpha of the blended types: 0 = a soft ramp; 1 = runs of 0 and 255 around mixed values.
uint8_t AlphaValue(int alphaPattern, bool rle, int x, int y) {
  if (alphaPattern == 0) {
    return rle ? static_cast<uint8_t>(x < 6 ? 0x80 : 0x11 * y) : static_cast<uint8_t>((y * kW + x) * 29);
  }
  const int k = (x + y) % kW;
  if (k < 3) return 0;
  if (k < 6) return 255;
  if (k < 8) return 0x40;
  return static_cast<uint8_t>(k * 97 + y * 31 + 1);
}

std::unique_ptr<Img> Encode(uint16_t type, uint32_t bits, bool big, int alphaPattern = 0) {
  auto img = std::make_unique<Img>();
  ImageRecord& r = img->rec;
  r.type = type;
  r.width = kW;
  r.height = kH;
  r.bitsPerPixel = static_cast<uint16_t>(bits);
  r.flags = type % 2 == 0 ? IMAGE_FLAG_ROW_TABLE_16 : 0;
  r.keyColor = kKeyValue;
  r.keyIndex = kKeyIndex;
  const bool rle = type == 1 || type == 2 || type == 5 || type == 10 || type == 11 || type == 26;
  const bool palette = type == 2 || type == 4 || type == 11 || type == 13;
  const uint32_t bytes = (bits + 7) / 8;
  const uint32_t entry = (r.flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  if (rle && palette) {
    const uint32_t perByte = 8 / bits;
    std::vector<Bytes> rows;
    for (int y = 0; y < kH; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < kW; x += static_cast<int>(perByte)) {
        uint32_t packed = 0;
        for (uint32_t k = 0; k < perByte; ++k) {
          const int xx = x + static_cast<int>(k);
          packed |= (xx < kW ? PictureValue(true, bits, xx, y) : 0) << (8 - bits * (k + 1));
        }
        units.push_back(Bytes{static_cast<uint8_t>(packed)});
      }
      rows.push_back(EncodeRow(units));
    }
    img->data = WithRowTable(rows, entry, big);
  } else if (rle) {
    std::vector<Bytes> rows;
    for (int y = 0; y < kH; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < kW; ++x) units.push_back(PixelBytes(PictureValue(false, bits, x, y), bytes, big));
      rows.push_back(EncodeRow(units));
    }
    img->data = WithRowTable(rows, entry, big);
  } else {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        if (palette) {
          Bytes px(bytes, 0xEE);  // only the first byte is the index
          px[0] = static_cast<uint8_t>(PictureValue(true, bits, x, y));
          Append(img->data, px);
        } else {
          Append(img->data, PixelBytes(PictureValue(false, bits, x, y), bytes, big));
        }
      }
    }
  }
  if (type == 26) {
    std::vector<Bytes> rows;
    for (int y = 0; y < kH; ++y) {
      std::vector<Bytes> units;
      for (int x = 0; x < kW; ++x) units.push_back(Bytes{AlphaValue(alphaPattern, true, x, y)});
      rows.push_back(EncodeRow(units));
    }
    img->alpha = WithRowTable(rows, 2, big);
  } else if (type == 27) {
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) img->alpha.push_back(AlphaValue(alphaPattern, false, x, y));
    }
  }
  if (palette) {
    for (uint32_t i = 0; i < kPaletteSize; ++i) img->colours.push_back(PaletteColour(i));
    img->palette.count = kPaletteSize;
    img->palette.colours = img->colours.data();
    r.palette = &img->palette;
  }
  r.data = img->data.data();
  r.dataSize = static_cast<uint32_t>(img->data.size());
  if (!img->alpha.empty()) {
    r.alpha = img->alpha.data();
    r.alphaSize = static_cast<uint32_t>(img->alpha.size());
  }
  return img;
}

// ---- slots that send every pixel through a slot call --------------------------------

void ForwardPut(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop) {
  Surface_PutPixel(dc, s, x, y, colour, rop);
}
void ForwardHLine(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop,
                  int32_t length) {
  Surface_HLine(dc, s, x, y, colour, rop, length);
}
void ForwardBlend(DrawTarget* dc, Surface* s, int32_t x, int32_t y, uint32_t colour, uint16_t rop,
                  uint8_t alpha) {
  Surface_BlendPixel(dc, s, x, y, colour, rop, alpha);
}

// An 8-bit screen format: the layers are then one byte a pixel.
const PixelFormat kRgb332 = {u"RGB332", 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0, 3, 6};

// ---- the comparison --------------------------------------------------------------------

enum class Kind { kLayer, kWork, kForeign };

struct SurfaceCase {
  const char* name;
  const char* format;  // null: the 8-bit format
  bool planes;
  bool keyed;  // the layer takes a colour key
  Kind kind;
};

// What a draw left on the surface.
struct Result {
  Bytes pixels;
  Bytes plane;
  Bytes marks;
  bool operator==(const Result&) const = default;
};

std::string FirstDifference(const Result& a, const Result& b) {
  auto first = [](const Bytes& x, const Bytes& y, const char* what) -> std::string {
    if (x.size() != y.size()) return std::string(what) + " sizes differ";
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i] != y[i]) {
        return std::string(what) + " byte " + std::to_string(i) + ": " + std::to_string(x[i]) +
               " (rows) vs " + std::to_string(y[i]) + " (slots)";
      }
    }
    return "";
  };
  std::string d = first(a.pixels, b.pixels, "pixel");
  if (d.empty()) d = first(a.plane, b.plane, "plane");
  if (d.empty()) d = first(a.marks, b.marks, "mark");
  return d;
}

class ImageRowsTest : public testsupport::GfxFixture {
 protected:
  ImageRowsTest() : GfxFixture(20, 12) {}
  ImageRowsTest(int width, int height) : GfxFixture(width, height) {}

  void TearDown() override {
    dc_->selectedSurface = nullptr;  // the foreign surface is the test's
    GfxFixture::TearDown();
  }

  // The surface of the case, made and selected on dc_; null when that failed.
  Surface* Prepare(const SurfaceCase& c) {
    Screen().format = c.format != nullptr ? ShellFindPixelFormat(c.format) : &kRgb332;
    Screen().alphaPlanes = c.planes;
    if (PortLayersCreate() != 1 || PortWorkSurfacesCreate() != 1) return nullptr;
    Surface* s = nullptr;
    if (c.kind == Kind::kLayer) {
      s = Layer(0);
      if (DcSelectSurface(dc_, 0, nullptr) != 1) return nullptr;
      if (c.keyed) {
        LayerConfig config;
        config.word[1] = LAYER_FLAG_APPLY | LAYER_FLAG_COLOR_KEY;
        config.word[3] = kLayerKey;
        Surface_SetConfig(nullptr, s, &config);
      }
    } else if (c.kind == Kind::kWork) {
      s = Work(SURFACE_WORK_B);
      if (DcSelectSurface(dc_, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), s) != 1) return nullptr;
    } else {
      testsupport::InitOffscreen(foreign_, Layer(0)->width, Layer(0)->height,
                                 Layer(0)->bitsPerPixel, foreignPixels_, &foreignMarks_);
      foreign_.ops = Layer(0)->ops;  // the port's slots on a record of its own
      s = &foreign_;
      if (DcSelectSurface(dc_, static_cast<int16_t>(SURFACE_OFFSCREEN_ID), s) != 1) return nullptr;
    }
    return s;
  }

  static Bytes PlaneOf(const Surface* s) {
    const uint8_t* plane = PortAlphaPlanePtr(s, 0, 0);
    if (plane == nullptr) return {};
    return Bytes(plane, plane + static_cast<size_t>(s->width) * s->height);
  }
  static Result Read(const Surface* s) {
    Result r;
    r.pixels.assign(s->pixels, s->pixels + static_cast<size_t>(s->rowStride) * s->height);
    r.plane = PlaneOf(s);
    if (s->markMap != nullptr) {
      r.marks.assign(s->markMap, s->markMap + static_cast<size_t>(s->markRowLength) * s->height);
    }
    return r;
  }
  static void Write(Surface* s, const Result& r) {
    std::copy(r.pixels.begin(), r.pixels.end(), s->pixels);
    if (!r.plane.empty()) std::copy(r.plane.begin(), r.plane.end(), PortAlphaPlanePtr(s, 0, 0));
    if (!r.marks.empty()) std::copy(r.marks.begin(), r.marks.end(), s->markMap);
  }
  static Result Noise(const Surface* s, uint32_t seed) {
    std::mt19937 random(seed);
    Result r = Read(s);
    for (Bytes* b : {&r.pixels, &r.plane, &r.marks}) {
      for (uint8_t& v : *b) v = static_cast<uint8_t>(random());
    }
    return r;
  }

  // The draw with the surface's slots, then with forwarding slots, from the same bytes.
  void Both(Surface* s, const Result& start, const std::function<void()>& draw, Result* rows,
            Result* slots) {
    Write(s, start);
    draw();
    *rows = Read(s);
    Write(s, start);
    const SurfaceOps kept = s->ops;
    s->ops.PutPixel = &ForwardPut;
    s->ops.HLine = &ForwardHLine;
    s->ops.BlendPixel = &ForwardBlend;
    draw();
    s->ops = kept;
    *slots = Read(s);
  }

  Surface foreign_;
  Bytes foreignPixels_;
  Bytes foreignMarks_;
};

const SurfaceCase kSurfaces[] = {
    {"RGB565 layer with alpha plane", "RGB565", true, false, Kind::kLayer},
    {"RGB565 layer with alpha plane and colour key", "RGB565", true, true, Kind::kLayer},
    {"RGB565 layer without alpha plane", "RGB565", false, true, Kind::kLayer},
    {"RGB888 layer with alpha plane and colour key", "RGB888", true, true, Kind::kLayer},
    {"8-bit layer with alpha plane", nullptr, true, true, Kind::kLayer},
    {"RGB565 work surface", "RGB565", true, false, Kind::kWork},
    {"RGB888 work surface", "RGB888", true, false, Kind::kWork},
    {"8-bit work surface", nullptr, false, false, Kind::kWork},
    {"foreign surface with the port's slots", "RGB565", true, false, Kind::kForeign},
};

struct RecordCase {
  uint16_t type;
  uint32_t bits;
  const char* note;
  int alphaPattern = 0;
};

const RecordCase kRecords[] = {
    {1, 16, "run-length"},         {1, 8, "run-length"},          {1, 24, "run-length"},
    {5, 32, "run-length, lent"},   {10, 16, "run-length, colour key"},
    {10, 8, "run-length, colour key"}, {10, 24, "run-length, colour key"},
    {2, 2, "run-length palette"},  {2, 8, "run-length palette"},
    {11, 4, "run-length palette, key index"},
    {3, 16, "raw"},                {3, 8, "raw"},                 {3, 24, "raw"},
    {12, 16, "raw, colour key"},   {4, 8, "raw palette"},         {13, 16, "raw palette, key index"},
    {26, 16, "run-length alpha"},  {27, 16, "raw alpha"},
    {26, 16, "run-length alpha, 0 and 255 runs", 1}, {26, 8, "run-length alpha, 0 and 255 runs", 1},
    {26, 24, "run-length alpha, 0 and 255 runs", 1}, {26, 32, "run-length alpha, 0 and 255 runs", 1},
    {27, 16, "raw alpha, 0 and 255 runs", 1},        {27, 8, "raw alpha, 0 and 255 runs", 1},
    {27, 24, "raw alpha, 0 and 255 runs", 1},        {27, 32, "raw alpha, 0 and 255 runs", 1},
};

TEST_F(ImageRowsTest, RowsMatchThePerPixelSlotsEverywhere) {
  const Rect kClips[] = {{0, 0, 19, 11}, {5, 2, 11, 5}};  // whole image visible; cut on all sides
  int failures = 0;
  int changed = 0;
  uint32_t seed = 1;
  for (const SurfaceCase& sc : kSurfaces) {
    SCOPED_TRACE(sc.name);
    Surface* s = Prepare(sc);
    ASSERT_NE(s, nullptr);
    for (const RecordCase& rc : kRecords) {
      for (bool big : {false, true}) {
        Screen().bigEndian = big;
        auto img = Encode(rc.type, rc.bits, big, rc.alphaPattern);
        for (const Rect& clip : kClips) {
          for (uint16_t rop = 0; rop <= 4; ++rop) {
            const std::string name = "type " + std::to_string(rc.type) + " (" + rc.note + ", " +
                                     std::to_string(rc.bits) + " bits), " +
                                     (big ? "big" : "little") + "-endian, clip " +
                                     std::to_string(clip.left) + "," + std::to_string(clip.top) +
                                     ", rop " + std::to_string(rop);
            Rect r = clip;
            ASSERT_NE(DcSetClip(dc_, &r), 0);
            DcSetRasterOp(dc_, rop);
            const Result start = Noise(s, seed++);
            Result rows;
            Result slots;
            Both(s, start, [&] { DrawImage(dc_, img->Ref(), 3, 2, 0, 0, 0); }, &rows, &slots);
            changed += rows == start ? 0 : 1;
            if (!(rows == slots) && ++failures <= 10) {
              ADD_FAILURE() << name << ": " << FirstDifference(rows, slots);
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(changed, 0);
  EXPECT_EQ(log_.Count(), 0u);
}

// Colour look-up and palette colour mode change the values the writer is given.
TEST_F(ImageRowsTest, LookUpAndPaletteModeMatchThePerPixelSlots) {
  static const uint8_t kLut[256] = {1, 2, 3, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
  ChangePaletteRecord lut;
  lut.count = 200;
  lut.bytes = kLut;
  for (const SurfaceCase& sc : kSurfaces) {
    SCOPED_TRACE(sc.name);
    Surface* s = Prepare(sc);
    ASSERT_NE(s, nullptr);
    for (const RecordCase& rc : kRecords) {
      SCOPED_TRACE(rc.type);
      auto img = Encode(rc.type, rc.bits, false, rc.alphaPattern);
      for (int variant = 0; variant < 2; ++variant) {
        dc_->colorLut = variant == 0 ? &lut : nullptr;
        dc_->colorMode = variant == 1 ? COLOR_MODE_PALETTE : COLOR_MODE_DIRECT;
        Result rows;
        Result slots;
        Both(s, Noise(s, static_cast<uint32_t>(rc.type * 7 + variant)),
             [&] { DrawImage(dc_, img->Ref(), 1, 1, 0, 0, 0); }, &rows, &slots);
        EXPECT_EQ(FirstDifference(rows, slots), "") << (variant == 0 ? "look-up" : "palette mode");
      }
      dc_->colorLut = nullptr;
      dc_->colorMode = COLOR_MODE_DIRECT;
    }
  }
}

// The writer is offered only for the port's own records with the port's slots, and only
// where those slots would write.
TEST_F(ImageRowsTest, WriterOnlyForThePortsOwnSurfacesAndSlots) {
  Surface foreign;
  Bytes pixels;
  testsupport::InitOffscreen(foreign, 4, 4, 16, pixels, nullptr);
  foreign.ops = Layer(0)->ops;
  Surface* replaced = Layer(1);
  replaced->ops.PutPixel = &ForwardPut;
  PortRowWriter w;
  EXPECT_TRUE(PortRowWriterFor(Layer(0), ROP_XOR, &w));
  EXPECT_NE(w.plane, nullptr);
  EXPECT_TRUE(PortRowWriterFor(Work(SURFACE_WORK_A), ROP_COPY, &w));
  EXPECT_EQ(w.plane, nullptr);
  EXPECT_TRUE(PortRowWriterFor(Work(SURFACE_WORK_B), ROP_COPY, &w));
  EXPECT_FALSE(PortRowWriterFor(&foreign, ROP_COPY, &w)) << "a foreign record";
  EXPECT_FALSE(PortRowWriterFor(replaced, ROP_COPY, &w)) << "a replaced slot";
  EXPECT_FALSE(PortRowWriterFor(Layer(0), 4, &w)) << "a raster op the slots do not write";
  EXPECT_FALSE(PortRowWriterFor(nullptr, ROP_COPY, &w));
}

// The drawn flag follows the slots: set by the first pixel a draw writes, not by a draw
// whose pixels are all keyed out.
TEST_F(ImageRowsTest, DrawnFlagAsTheSlotsSetIt) {
  auto keyed = std::make_unique<Img>();
  keyed->rec.type = 12;
  keyed->rec.width = 2;
  keyed->rec.height = 1;
  keyed->rec.bitsPerPixel = 16;
  keyed->data = PixelBytes(kKeyValue, 2, false);
  Append(keyed->data, PixelBytes(kKeyValue, 2, false));
  keyed->rec.data = keyed->data.data();
  keyed->rec.dataSize = 4;
  keyed->rec.keyColor = kKeyValue;
  ASSERT_EQ(PortDisplayDrawn(), 0);
  DrawImage(dc_, keyed->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(PortDisplayDrawn(), 0);
  auto img = Encode(1, 16, false);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(PortDisplayDrawn(), 1);
}

// Blending reads what lies below: start from plane bytes of 0 and 255 (the slot's own
// shortcuts) and from pixels holding the layer's key colour (blended as the colour itself
// on a keyed layer without a plane).
TEST_F(ImageRowsTest, BlendedImagesMatchTheSlotOverPlaneEdgesAndKeyPixels) {
  const RecordCase kBlended[] = {
      {26, 16, "run-length alpha", 1}, {26, 24, "run-length alpha", 1},
      {27, 16, "raw alpha", 1},        {27, 8, "raw alpha", 1},
  };
  const Rect kClips[] = {{0, 0, 19, 11}, {5, 2, 11, 5}};
  uint32_t seed = 100;
  for (const SurfaceCase& sc : kSurfaces) {
    SCOPED_TRACE(sc.name);
    Surface* s = Prepare(sc);
    ASSERT_NE(s, nullptr);
    const uint32_t bytes = s->bitsPerPixel / 8u;
    for (const RecordCase& rc : kBlended) {
      SCOPED_TRACE(std::to_string(rc.type) + ", " + std::to_string(rc.bits) + " bits");
      auto img = Encode(rc.type, rc.bits, false, rc.alphaPattern);
      for (const Rect& clip : kClips) {
        Rect r = clip;
        ASSERT_NE(DcSetClip(dc_, &r), 0);
        Result start = Noise(s, seed++);
        for (int32_t y = 0; y < s->height; ++y) {
          for (int32_t x = 0; x < s->width; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(s->width) +
                             static_cast<size_t>(x);
            if ((x + y) % 3 == 0) {
              const Bytes key = PixelBytes(kLayerKey, bytes, false);
              std::copy(key.begin(), key.end(),
                        start.pixels.begin() +
                            static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * s->rowStride +
                                                        static_cast<size_t>(x) * bytes));
            }
            if (!start.plane.empty() && (x + 2 * y) % 3 != 2) {
              start.plane[i] = (x + 2 * y) % 3 == 0 ? 0 : 255;
            }
          }
        }
        Result rows;
        Result slots;
        Both(s, start, [&] { DrawImage(dc_, img->Ref(), 2, 1, 0, 0, 0); }, &rows, &slots);
        EXPECT_FALSE(rows == start);
        EXPECT_EQ(FirstDifference(rows, slots), "") << "clip " << clip.left;
      }
    }
  }
  EXPECT_EQ(log_.Count(), 0u);
}

// The blend writer stands in for the port's own BlendPixel on the port's own surfaces,
// and only where that slot blends (raster op copy).
TEST_F(ImageRowsTest, BlendWriterOnlyForThePortsOwnSurfacesAndSlot) {
  Surface foreign;
  Bytes pixels;
  testsupport::InitOffscreen(foreign, 4, 4, 16, pixels, nullptr);
  foreign.ops = Layer(0)->ops;
  Surface* replaced = Layer(1);
  replaced->ops.BlendPixel = &ForwardBlend;
  PortBlendWriter w;
  EXPECT_TRUE(PortBlendWriterFor(Layer(0), ROP_COPY, &w));
  EXPECT_TRUE(PortBlendWriterFor(Work(SURFACE_WORK_A), ROP_COPY, &w));
  EXPECT_EQ(w.plane, nullptr);
  EXPECT_FALSE(PortBlendWriterFor(Layer(0), ROP_XOR, &w)) << "the slot blends only with copy";
  EXPECT_FALSE(PortBlendWriterFor(&foreign, ROP_COPY, &w)) << "a foreign record";
  EXPECT_FALSE(PortBlendWriterFor(replaced, ROP_COPY, &w)) << "a replaced slot";
  EXPECT_FALSE(PortBlendWriterFor(nullptr, ROP_COPY, &w));
}

// Each blended pixel asked for sets the drawn flag through the slot, even one of alpha 0.
TEST_F(ImageRowsTest, BlendedImageOfAlphaZeroSetsTheDrawnFlag) {
  auto img = Encode(27, 16, false);
  img->alpha.assign(img->alpha.size(), 0);
  Surface* s = Layer(0);
  const Result before = Read(s);
  ASSERT_EQ(PortDisplayDrawn(), 0);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_EQ(PortDisplayDrawn(), 1);
  EXPECT_TRUE(Read(s) == before);
}

// Without a screen format the slot says so once, until a pixel is blended again; a
// blit through the writer counts as blending again.
TEST_F(ImageRowsTest, BlendWriterKeepsTheSlotsNoteOfAMissingFormat) {
  auto img = Encode(27, 16, false, 1);
  const PixelFormat* format = Screen().format;
  for (int round = 0; round < 2; ++round) {
    Screen().format = nullptr;
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
    Screen().format = format;
    DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  }
  EXPECT_EQ(log_.CountContaining("no screen format"), 2u);
}

// ---- the check of compiled-in records ------------------------------------------------

struct Compiled {
  ImageRecord* images[3] = {};
  CompiledTableData data;
  std::unique_ptr<CompiledProjectTables> tables;

  void Install() {
    data.imageCount = 2;
    data.images = images;
    tables = std::make_unique<CompiledProjectTables>(data);
    PortSetProjectTables(tables.get());
  }
  ~Compiled() { PortSetProjectTables(nullptr); }
};

// A compiled-in record that fails its check draws nothing, the first time and every
// time after; a good one draws the same every time.
TEST_F(ImageRowsTest, CompiledInRecordsKeepTheirVerdict) {
  auto good = Encode(1, 16, false);
  auto bad = Encode(1, 16, false);
  bad->data.back() = 0x05;  // the last row no longer ends inside the data
  Compiled project;
  project.images[1] = &good->rec;
  project.images[2] = &bad->rec;
  project.Install();
  Surface* s = Layer(0);
  const Result blank = Noise(s, 9);
  Write(s, blank);
  for (int draw = 0; draw < 3; ++draw) {
    SCOPED_TRACE(draw);
    DrawImageById(dc_, 2, 0, 0, 0, 0);
    EXPECT_TRUE(Read(s) == blank);
  }
  EXPECT_EQ(log_.CountContaining("BlitImage"), 1u);
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  const Result first = Read(s);
  EXPECT_FALSE(first == blank);
  for (int draw = 0; draw < 2; ++draw) {
    Write(s, blank);
    DrawImageById(dc_, 1, 0, 0, 0, 0);
    EXPECT_TRUE(Read(s) == first);
  }
}

// A verdict belongs to the record as it was checked: a change of byte order or of a
// field is checked anew (read with the old verdict, the row table would point outside).
TEST_F(ImageRowsTest, ChangedCompiledInRecordIsCheckedAgain) {
  auto img = Encode(1, 16, false);
  Compiled project;
  project.images[1] = &img->rec;
  project.Install();
  Surface* s = Layer(0);
  const Result blank = Noise(s, 3);
  Write(s, blank);
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  EXPECT_FALSE(Read(s) == blank);
  Screen().bigEndian = true;
  Write(s, blank);
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  EXPECT_TRUE(Read(s) == blank);
  Screen().bigEndian = false;
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  EXPECT_FALSE(Read(s) == blank);
  img->rec.dataSize -= 1;  // the last row's end is cut off
  Write(s, blank);
  DrawImageById(dc_, 1, 0, 0, 0, 0);
  EXPECT_TRUE(Read(s) == blank);
}

// A record made at run time is checked on every draw: bytes broken in place after a
// good draw are not drawn.
TEST_F(ImageRowsTest, RunTimeRecordsAreCheckedOnEveryDraw) {
  auto img = Encode(1, 16, false);
  Surface* s = Layer(0);
  const Result blank = Noise(s, 4);
  Write(s, blank);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_FALSE(Read(s) == blank);
  img->data.back() = 0x05;
  Write(s, blank);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_TRUE(Read(s) == blank);
}

// A record checked once (registered or received) keeps its verdict: its draws walk it
// no more and leave what a draw that walks it leaves, with the palette each draw has.
TEST_F(ImageRowsTest, CheckedRecordsAreDrawnWithoutAnotherWalk) {
  Surface* s = Layer(0);
  const Result blank = Noise(s, 5);
  for (const RecordCase& c : kRecords) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.bits) + " " + c.note);
    auto walked = Encode(c.type, c.bits, false, c.alphaPattern);
    auto checked = Encode(c.type, c.bits, false, c.alphaPattern);
    Write(s, blank);
    DrawImage(dc_, walked->Ref(), 1, 2, 0, 0, 0);
    const Result want = Read(s);
    const uint64_t before = ImageCheckWalksForTesting();
    ASSERT_TRUE(ImageCheckRecord(&checked->rec));
    EXPECT_EQ(ImageCheckWalksForTesting(), before + 1);
    for (int draw = 0; draw < 3; ++draw) {
      Write(s, blank);
      DrawImage(dc_, checked->Ref(), 1, 2, 0, 0, 0);
      EXPECT_TRUE(Read(s) == want) << draw;
    }
    EXPECT_EQ(ImageCheckWalksForTesting(), before + 1);
  }
  // The highest index is held against the palette of each draw: one colour short, the
  // checked record draws nothing, as a walked one does.
  auto img = Encode(11, 4, false);
  ASSERT_TRUE(ImageCheckRecord(&img->rec));
  img->palette.count = kPaletteSize - 1;
  const uint64_t before = ImageCheckWalksForTesting();
  Write(s, blank);
  DrawImage(dc_, img->Ref(), 0, 0, 0, 0, 0);
  EXPECT_TRUE(Read(s) == blank);
  EXPECT_EQ(ImageCheckWalksForTesting(), before);
}

// A damaged record is refused when it is checked and never drawn, nor walked again; a
// good one changed into a damaged one is refused when checked again, and a field changed
// after the check is walked at its next draw.
TEST_F(ImageRowsTest, DamagedRecordsAreRefusedWhenCheckedAndNeverDrawn) {
  struct Case {
    const char* name;
    std::function<void(Img&)> damage;
  };
  const Case cases[] = {
      {"a row runs past the data", [](Img& i) { i.data.back() = 0x05; }},
      {"a row table entry outside the data", [](Img& i) { i.data[0] = i.data[1] = 0xFF; }},
      {"a repeat of nothing", [](Img& i) { i.data[i.data[0]] = 0x80; }},
  };
  Surface* s = Layer(0);
  const Result blank = Noise(s, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Damaged before its check.
    auto bad = Encode(2, 8, false);
    c.damage(*bad);
    log_.Clear();
    EXPECT_FALSE(ImageCheckRecord(&bad->rec));
    EXPECT_EQ(log_.CountContaining("ImageCheckRecord"), 1u);
    const uint64_t walks = ImageCheckWalksForTesting();
    for (int draw = 0; draw < 2; ++draw) {
      Write(s, blank);
      DrawImage(dc_, bad->Ref(), 0, 0, 0, 0, 0);
      EXPECT_TRUE(Read(s) == blank);
    }
    EXPECT_EQ(ImageCheckWalksForTesting(), walks);
    // Good when checked, then its bytes broken in place and checked again.
    auto changed = Encode(2, 8, false);
    ASSERT_TRUE(ImageCheckRecord(&changed->rec));
    c.damage(*changed);
    EXPECT_FALSE(ImageCheckRecord(&changed->rec));
    Write(s, blank);
    DrawImage(dc_, changed->Ref(), 0, 0, 0, 0, 0);
    EXPECT_TRUE(Read(s) == blank);
  }
  // A field changed after the check: walked again at the next draw, refused, and that
  // verdict kept for the draws after it.
  auto cut = Encode(1, 16, false);
  ASSERT_TRUE(ImageCheckRecord(&cut->rec));
  cut->rec.dataSize -= 1;
  const uint64_t walks = ImageCheckWalksForTesting();
  for (int draw = 0; draw < 2; ++draw) {
    Write(s, blank);
    DrawImage(dc_, cut->Ref(), 0, 0, 0, 0, 0);
    EXPECT_TRUE(Read(s) == blank);
  }
  EXPECT_EQ(ImageCheckWalksForTesting(), walks + 1);
}

// ---- long rows ---------------------------------------------------------------------

constexpr int kLongW = 150;
constexpr int kLongH = 6;

// Rows long enough for runs to be written in whole blocks past their ends.
class LongRowsTest : public ImageRowsTest {
 protected:
  LongRowsTest() : ImageRowsTest(kLongW + 16, kLongH + 2) {}
};

// A direct run-length record kLongW wide: repeats and literals of 1 to 140 pixels (cut
// at 127 by the encoder), some of the layer's key colour. With shortRow, the row given
// stops 9 pixels before the width. With a key (type 10), some runs are of the key.
std::unique_ptr<Img> LongRecord(uint32_t bits, uint32_t seed, int shortRow,
                                std::optional<uint32_t> key = std::nullopt) {
  std::mt19937 random(seed);
  const uint32_t bytes = bits / 8;
  std::vector<Bytes> rows;
  for (int y = 0; y < kLongH; ++y) {
    std::vector<Bytes> units;
    while (static_cast<int>(units.size()) < kLongW) {
      const bool same = random() % 2 == 0;
      const int n = static_cast<int>(random() % (random() % 4 == 0 ? 140 : 20)) + 1;
      const uint32_t pick = static_cast<uint32_t>(random()) % 6;
      const auto base = pick == 0           ? kLayerKey
                        : pick == 1 && key ? *key
                                           : static_cast<uint32_t>(random());
      for (int k = 0; k < n && static_cast<int>(units.size()) < kLongW; ++k) {
        units.push_back(PixelBytes(same ? base : base + static_cast<uint32_t>(k) * 0x010203u,
                                   bytes, false));
      }
    }
    if (y == shortRow) units.resize(kLongW - 9);
    rows.push_back(EncodeRow(units));
  }
  auto img = std::make_unique<Img>();
  img->rec.type = key ? 10 : 1;
  img->rec.keyColor = kKeyValue;
  img->rec.width = kLongW;
  img->rec.height = kLongH;
  img->rec.bitsPerPixel = static_cast<uint16_t>(bits);
  img->data = WithRowTable(rows, 4, false);
  img->rec.data = img->data.data();
  img->rec.dataSize = static_cast<uint32_t>(img->data.size());
  return img;
}

TEST_F(LongRowsTest, BlockWritesMatchThePerPixelSlots) {
  const SurfaceCase kLong[] = {
      {"RGB565 layer with alpha plane", "RGB565", true, false, Kind::kLayer},
      {"RGB888 layer with alpha plane and colour key", "RGB888", true, true, Kind::kLayer},
      {"8-bit work surface", nullptr, false, false, Kind::kWork},
  };
  // Whole; cut inside runs on both sides; a narrow middle; reaching past the surface.
  const Rect kClips[] = {{0, 0, 165, 7}, {7, 1, 140, 6}, {60, 0, 75, 7}, {0, 0, 165, 7}};
  const int16_t kAt[] = {3, 3, 3, 12};
  int failures = 0;
  uint32_t seed = 7;
  for (const SurfaceCase& sc : kLong) {
    SCOPED_TRACE(sc.name);
    Surface* s = Prepare(sc);
    ASSERT_NE(s, nullptr);
    const uint32_t bits = s->bitsPerPixel;
    const uint32_t native = DcColorToNative(dc_, kKeyValue) & ((1u << bits) - 1);
    for (int shortRow : {-1, 0, 3}) {
      for (int variant = 0; variant < 4; ++variant) {
        const bool compiled = variant % 2 == 1;
        auto img = LongRecord(bits, seed++, shortRow,
                              variant >= 2 ? std::optional<uint32_t>(native) : std::nullopt);
        Compiled project;
        project.images[1] = &img->rec;
        project.Install();
        for (size_t c = 0; c < std::size(kClips); ++c) {
          Rect r = kClips[c];
          ASSERT_NE(DcSetClip(dc_, &r), 0);
          const Result start = Noise(s, seed++);
          Result rows;
          Result slots;
          auto draw = [&] {
            if (compiled) {
              DrawImageById(dc_, 1, static_cast<uint16_t>(kAt[c]), 1, 0, 0);
            } else {
              DrawImage(dc_, img->Ref(), static_cast<uint16_t>(kAt[c]), 1, 0, 0, 0);
            }
          };
          draw();  // a compiled-in record's verdict is then kept
          Both(s, start, draw, &rows, &slots);
          if (rows == start || (!(rows == slots) && ++failures <= 10)) {
            ADD_FAILURE() << "short row " << shortRow << (compiled ? ", compiled in" : "")
                          << (variant >= 2 ? ", colour key" : "")
                          << ", clip " << c << ": "
                          << (rows == start ? "nothing drawn" : FirstDifference(rows, slots));
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(log_.Count(), 0u);
}

// A blended record (type 26 or 27) kLongW wide: colour runs as LongRecord's, alpha in
// stretches of 1 to 40 bytes of 0, of 255 or of mixed values.
std::unique_ptr<Img> LongBlended(uint16_t type, uint32_t bits, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t bytes = (bits + 7) / 8;
  auto img = std::make_unique<Img>();
  std::vector<Bytes> colourRows;
  std::vector<Bytes> alphaRows;
  for (int y = 0; y < kLongH; ++y) {
    std::vector<Bytes> units;
    while (static_cast<int>(units.size()) < kLongW) {
      const bool same = random() % 2 == 0;
      const int n = static_cast<int>(random() % 60) + 1;
      const auto base = static_cast<uint32_t>(random());
      for (int k = 0; k < n && static_cast<int>(units.size()) < kLongW; ++k) {
        units.push_back(PixelBytes(same ? base : base + static_cast<uint32_t>(k) * 0x010203u,
                                   bytes, false));
      }
    }
    std::vector<Bytes> alpha;
    while (static_cast<int>(alpha.size()) < kLongW) {
      const uint32_t kind = static_cast<uint32_t>(random()) % 3;
      const int n = static_cast<int>(random() % 40) + 1;
      for (int k = 0; k < n && static_cast<int>(alpha.size()) < kLongW; ++k) {
        alpha.push_back(Bytes{kind == 0   ? uint8_t{0}
                              : kind == 1 ? uint8_t{255}
                                          : static_cast<uint8_t>(random())});
      }
    }
    if (type == 26) {
      colourRows.push_back(EncodeRow(units));
      alphaRows.push_back(EncodeRow(alpha));
    } else {
      for (const Bytes& u : units) Append(img->data, u);
      for (const Bytes& a : alpha) Append(img->alpha, a);
    }
  }
  if (type == 26) {
    img->data = WithRowTable(colourRows, 4, false);
    img->alpha = WithRowTable(alphaRows, 2, false);
  }
  img->rec.type = type;
  img->rec.width = kLongW;
  img->rec.height = kLongH;
  img->rec.bitsPerPixel = static_cast<uint16_t>(bits);
  img->rec.data = img->data.data();
  img->rec.dataSize = static_cast<uint32_t>(img->data.size());
  img->rec.alpha = img->alpha.data();
  img->rec.alphaSize = static_cast<uint32_t>(img->alpha.size());
  return img;
}

TEST_F(LongRowsTest, BlendedStretchesMatchThePerPixelSlot) {
  const SurfaceCase kLong[] = {
      {"RGB565 layer with alpha plane", "RGB565", true, false, Kind::kLayer},
      {"RGB565 layer without alpha plane, colour key", "RGB565", false, true, Kind::kLayer},
      {"RGB888 layer with alpha plane", "RGB888", true, false, Kind::kLayer},
      {"8-bit work surface", nullptr, false, false, Kind::kWork},
  };
  const Rect kClips[] = {{0, 0, 165, 7}, {7, 1, 140, 6}};
  uint32_t seed = 50;
  for (const SurfaceCase& sc : kLong) {
    SCOPED_TRACE(sc.name);
    Surface* s = Prepare(sc);
    ASSERT_NE(s, nullptr);
    for (uint16_t type : {uint16_t{26}, uint16_t{27}}) {
      for (uint32_t bits : {16u, 24u}) {
        auto img = LongBlended(type, bits, seed++);
        for (const Rect& clip : kClips) {
          Rect r = clip;
          ASSERT_NE(DcSetClip(dc_, &r), 0);
          Result start = Noise(s, seed++);
          for (size_t i = 0; i < start.plane.size(); i += 3) start.plane[i] = 0;
          Result rows;
          Result slots;
          Both(s, start, [&] { DrawImage(dc_, img->Ref(), 3, 1, 0, 0, 0); }, &rows, &slots);
          EXPECT_FALSE(rows == start);
          EXPECT_EQ(FirstDifference(rows, slots), "")
              << "type " << type << ", " << bits << " bits, clip " << clip.left;
        }
      }
    }
  }
  EXPECT_EQ(log_.Count(), 0u);
}

}  // namespace
