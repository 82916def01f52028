/*
 * Tests the image cache service. PortImageCacheInit sets up size classes, each a slot size in
 * bytes and a slot count, and PortImageCacheTerm drops them. PortImageCacheGet copies a raw
 * record, or run-length decodes one, into a slot of a class that holds its decoded size. It keys
 * the slot by id, or by the record when the id is 0, and reports class, slot and hit in an out
 * word. The fixture hooks the shell's screen configuration into the service and empties the cache
 * before and after each test, so no test sees another's slots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/port/port_display.h"
#include "engine/port/port_image.h"
#include "engine/port/port_services.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SetUp resets it to defaults; RunLengthDecodeByHand sets bigEndian before each Init, which
// decides the byte order the row tables are read in.
ScreenConfig g_screen;
const ScreenConfig* ScreenConfigHook() { return &g_screen; }

// A record with its own data, allocated at exactly its size.
struct Img {
  ImageRecord rec;
  // slot points at this object's own rec, so an Img must stay where it was built for Ref to name
  // the right record.
  ImageRecord* slot = &rec;
  std::unique_ptr<uint8_t[]> data;

  Img(uint16_t type, uint16_t w, uint16_t h, uint16_t bits, const Bytes& bytes,
      uint16_t flags = 0) {
    rec.type = type;
    rec.width = w;
    rec.height = h;
    rec.bitsPerPixel = bits;
    rec.flags = flags;
    data.reset(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    rec.data = data.get();
    rec.dataSize = static_cast<uint32_t>(bytes.size());
  }
  // An ImageRef is a handle: dereferencing it once gives the record, as Contents does.
  ImageRef Ref() { return &slot; }
};

// For a cache reference this reads the slot's record, so it shows what the slot holds now, not
// what it held when the reference was taken.
Bytes Contents(ImageRef ref) {
  const ImageRecord* r = *ref;
  return Bytes(r->data, r->data + r->dataSize);
}

// Builds the expected out word: class in the low byte, slot from bit 8 up, plus the hit flag;
// Out(0, 1, true) is (1 << 8) | IMAGE_CACHE_OUT_HIT.
uint32_t Out(uint32_t cls, uint32_t slot, bool hit) {
  return cls | (slot << 8) | (hit ? IMAGE_CACHE_OUT_HIT : 0u);
}

// A 16-bit 2 x 1 run-length image of one repeat run.
Bytes Rle2x1(uint8_t lo, uint8_t hi) { return Bytes{0x02, 0x00, 0x82, lo, hi, 0x00}; }

class ImageCache : public ::testing::Test {
 protected:
  // Hooks are installed before any Init so the service reads g_screen, and the cache is emptied so
  // no classes carry over from an earlier test.
  void SetUp() override {
    g_screen = ScreenConfig{};
    hooks_.screenConfig = &ScreenConfigHook;
    PortSetShellHooks(&hooks_);
    PortImageCacheTerm();
  }
  // The services table filled by PortBindServices is reset last, after the cache that those
  // services reach is gone.
  void TearDown() override {
    PortImageCacheTerm();
    PortSetShellHooks(nullptr);
    PortServicesResetForTesting();
  }

  // Each class is {slot bytes, slot count}; calling Init again replaces the classes, which several
  // tests use to start from empty slots.
  void Init(std::vector<ImageCacheClass> classes) {
    ASSERT_EQ(PortImageCacheInit(static_cast<uint8_t>(classes.size()), classes.data()), 1);
  }

  PortShellHooks hooks_;
  testsupport::LogCapture log_;
};

// Before any set-up, with zero classes, after Term, and for a null reference, Get answers null
// rather than touching a record.
TEST_F(ImageCache, NoClassesAnswersNullForEveryRecord) {
  Img rle(1, 2, 1, 16, Rle2x1(1, 0), IMAGE_FLAG_ROW_TABLE_16);
  Img raw(3, 1, 1, 16, Bytes{1, 0});
  for (uint16_t id : {uint16_t{0}, uint16_t{7}}) {
    EXPECT_EQ(PortImageCacheGet(id, rle.Ref(), nullptr), nullptr);
    EXPECT_EQ(PortImageCacheGet(id, raw.Ref(), nullptr), nullptr);
  }
  ASSERT_EQ(PortImageCacheInit(0, nullptr), 1);
  EXPECT_EQ(PortImageCacheGet(0, raw.Ref(), nullptr), nullptr);
  Init({{64, 1}});
  ASSERT_NE(PortImageCacheGet(0, raw.Ref(), nullptr), nullptr);
  EXPECT_EQ(PortImageCacheTerm(), 1);
  EXPECT_EQ(PortImageCacheGet(0, raw.Ref(), nullptr), nullptr);
  EXPECT_EQ(PortImageCacheGet(0, nullptr, nullptr), nullptr);
}

TEST_F(ImageCache, ServicesAreBound) {
  PortBindServices();
  // Casts each function to the untyped service pointer so it can be compared with the table's
  // entries.
  auto fn = [](auto f) { return reinterpret_cast<PortServiceFn>(f); };
  EXPECT_EQ(PortServiceGet(SVC_IMAGE_CACHE_INIT), fn(&PortImageCacheInit));
  EXPECT_EQ(PortServiceGet(SVC_IMAGE_CACHE_TERM), fn(&PortImageCacheTerm));
  EXPECT_EQ(PortServiceGet(SVC_IMAGE_CACHE_GET), fn(&PortImageCacheGet));
  EXPECT_EQ(PortServiceGet(SVC_IMAGE_CACHE_REMOVE), fn(&PortImageCacheRemove));
  Init({{16, 1}});
  Img raw(3, 1, 1, 16, Bytes{9, 0});
  // PortServiceAs gives back the table entry typed as the get function, so this call goes through
  // the bound service.
  auto get = PortServiceAs<SvcImageCacheGetFn>(SVC_IMAGE_CACHE_GET);
  ImageRef ref = get(0, raw.Ref(), nullptr);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Contents(ref), (Bytes{9, 0}));
}

// The 3 x 2 image: row 0 repeats 0x1234 twice then 0x5678; row 1 is 1, 2, 3. Pixel
// bytes are copied as stored; the row tables are read in the BIGENDIAN order.
TEST_F(ImageCache, RunLengthDecodeByHand) {
  struct Case {
    const char* name;
    bool big;
    uint16_t flags;
    Bytes data;
    Bytes want;
  };
  // The row table holds each row's byte offset into the data: 4 and 11 with 16-bit entries, 8 and
  // 15 with 32-bit ones; the run bytes that follow are the same in both.
  const Case cases[] = {
      {"16-bit table", false, IMAGE_FLAG_ROW_TABLE_16,
       {0x04, 0x00, 0x0B, 0x00, 0x82, 0x34, 0x12, 0x01, 0x78, 0x56, 0x00,
        0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00},
       {0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
      {"32-bit table", false, 0,
       {0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x82, 0x34, 0x12, 0x01, 0x78, 0x56,
        0x00, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00},
       {0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
      {"16-bit table, big-endian", true, IMAGE_FLAG_ROW_TABLE_16 | IMAGE_FLAG_CACHED,
       {0x00, 0x04, 0x00, 0x0B, 0x82, 0x12, 0x34, 0x01, 0x56, 0x78, 0x00,
        0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00},
       {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}},
      {"32-bit table, big-endian", true, 0,
       {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0F, 0x82, 0x12, 0x34, 0x01, 0x56, 0x78,
        0x00, 0x03, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00},
       {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}},
      // Row 1 ends after one pixel: the rest of the row stays clear.
      {"short row", false, IMAGE_FLAG_ROW_TABLE_16,
       {0x04, 0x00, 0x0B, 0x00, 0x82, 0x34, 0x12, 0x01, 0x78, 0x56, 0x00, 0x01, 0x09, 0x00, 0x00},
       {0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_screen.bigEndian = c.big;
    // One 12-byte slot, which is 3 x 2 pixels at 2 bytes each; re-running Init empties it for each
    // case.
    Init({{12, 1}});  // exactly the decoded size
    Img img(1, 3, 2, 16, c.data, c.flags);
    ImageRef ref = PortImageCacheGet(0, img.Ref(), nullptr);
    ASSERT_NE(ref, nullptr);
    const ImageRecord& copy = **ref;
    // The decoded copy carries type 3, the type used for raw images, while the flags are kept as
    // the source had them.
    EXPECT_EQ(copy.type, 3);
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.height, 2);
    EXPECT_EQ(copy.bitsPerPixel, 16);
    EXPECT_EQ(copy.flags, c.flags);
    EXPECT_EQ(Contents(ref), c.want);
  }
  // Good data logs nothing; the failure tests rely on the log for refusals.
  EXPECT_EQ(log_.Count(), 0u);
}

TEST_F(ImageCache, RawImagesAreCopiedAndOtherTypesRefused) {
  Init({{8, 2}});
  Img raw(3, 2, 1, 16, Bytes{1, 2, 3, 4});
  ImageRef ref = PortImageCacheGet(0, raw.Ref(), nullptr);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Contents(ref), (Bytes{1, 2, 3, 4}));
  // The slot has its own buffer, so later changes to the source record do not reach the cached
  // copy.
  EXPECT_NE((*ref)->data, raw.rec.data);
  // Padding after the pixels is copied up to the slot's size, never beyond.
  Img padded(3, 2, 1, 16, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ref = PortImageCacheGet(0, padded.Ref(), nullptr);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(Contents(ref), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // None of these types is 1 or 3, the two types other tests decode or copy, and each is refused.
  const uint16_t others[] = {2, 4, 5, 9, 10, 26, 27, 1000};
  for (uint16_t type : others) {
    Img img(type, 1, 1, 16, Bytes{1, 0});
    EXPECT_EQ(PortImageCacheGet(0, img.Ref(), nullptr), nullptr) << type;
  }
}

TEST_F(ImageCache, HitsByIdOrByRecord) {
  Init({{16, 3}});
  Img a(3, 1, 1, 16, Bytes{0xA, 0});
  Img b(3, 1, 1, 16, Bytes{0xB, 0});
  // Set to all ones so the check below shows that Get wrote the word.
  uint32_t out = 0xFFFFFFFF;
  ImageRef byId = PortImageCacheGet(5, a.Ref(), &out);
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(out, Out(0, 0, false));
  // Keyed by id: a different record under the same id is the same entry.
  EXPECT_EQ(PortImageCacheGet(5, b.Ref(), &out), byId);
  EXPECT_EQ(out, Out(0, 0, true));
  EXPECT_EQ(Contents(byId), (Bytes{0xA, 0}));

  ImageRef byRecordA = PortImageCacheGet(0, a.Ref(), &out);
  // The record key also matches an entry first stored under an id.
  EXPECT_EQ(out, Out(0, 0, true)) << "with id 0 the record is the key, and slot 0 holds a";
  EXPECT_EQ(byRecordA, byId);
  ImageRef byRecordB = PortImageCacheGet(0, b.Ref(), &out);
  ASSERT_NE(byRecordB, nullptr);
  EXPECT_EQ(out, Out(0, 1, false));
  EXPECT_EQ(Contents(byRecordB), (Bytes{0xB, 0}));
  EXPECT_EQ(PortImageCacheGet(0, b.Ref(), &out), byRecordB);
  EXPECT_EQ(out, Out(0, 1, true));
}

// Two slots: after a is touched again, b is the least recently used and c takes its slot.
TEST_F(ImageCache, FullClassReplacesTheLeastRecentlyUsed) {
  Init({{16, 2}});
  Img a(3, 1, 1, 16, Bytes{0xA, 0});
  Img b(3, 1, 1, 16, Bytes{0xB, 0});
  Img c(3, 1, 1, 16, Bytes{0xC, 0});
  uint32_t out = 0;
  ImageRef ra = PortImageCacheGet(1, a.Ref(), &out);
  ImageRef rb = PortImageCacheGet(2, b.Ref(), &out);
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(PortImageCacheGet(1, a.Ref(), &out), ra);  // a is now the most recent
  ImageRef rc = PortImageCacheGet(3, c.Ref(), &out);
  EXPECT_EQ(out, Out(0, 1, false)) << "b's slot";
  // A reference names the slot, not the image, so rb now shows c's pixels.
  EXPECT_EQ(rc, rb) << "the reference is the slot's";
  EXPECT_EQ(Contents(rc), (Bytes{0xC, 0}));
  PortImageCacheGet(2, b.Ref(), &out);
  EXPECT_EQ(out, Out(0, 0, false)) << "a was the least recently used";
  PortImageCacheGet(3, c.Ref(), &out);
  EXPECT_EQ(out, Out(0, 1, true));
}

TEST_F(ImageCache, SizeClassesByDecodedSize) {
  Init({{8, 1}, {64, 1}});
  uint32_t out = 0;
  // 2 x 2 at 16 bits is 8 bytes and fits the 8-byte class 0; 3 x 2 is 12 bytes and goes to the
  // 64-byte class 1.
  Img small(3, 2, 2, 16, Bytes(8, 1));
  ASSERT_NE(PortImageCacheGet(0, small.Ref(), &out), nullptr);
  EXPECT_EQ(out, Out(0, 0, false));
  Img larger(3, 3, 2, 16, Bytes(12, 2));
  ASSERT_NE(PortImageCacheGet(0, larger.Ref(), &out), nullptr);
  EXPECT_EQ(out, Out(1, 0, false));
  // 12 bits per pixel are written as 2 bytes each: 3 x 2 needs 12, not 6.
  Img twelve(1, 3, 2, 12,
             Bytes{0x04, 0x00, 0x08, 0x00, 0x83, 0x21, 0x03, 0x00, 0x83, 0x54, 0x06, 0x00},
             IMAGE_FLAG_ROW_TABLE_16);
  ImageRef ref = PortImageCacheGet(0, twelve.Ref(), &out);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(out, Out(1, 0, false));
  EXPECT_EQ(Contents(ref),
            (Bytes{0x21, 0x03, 0x21, 0x03, 0x21, 0x03, 0x54, 0x06, 0x54, 0x06, 0x54, 0x06}));
  // 10 x 10 x 2 is 200 bytes, more than any class, so Get gives null.
  Img huge(3, 10, 10, 16, Bytes(200, 0));
  EXPECT_EQ(PortImageCacheGet(0, huge.Ref(), &out), nullptr);
}

TEST_F(ImageCache, RemoveDropsSlotsAndModeOneEmptiesAll) {
  Init({{16, 2}});
  Img a(3, 1, 1, 16, Bytes{0xA, 0});
  Img b(3, 1, 1, 16, Bytes{0xB, 0});
  Img c(3, 1, 1, 16, Bytes{0xC, 0});
  uint32_t out = 0;
  PortImageCacheGet(4, a.Ref(), &out);
  PortImageCacheGet(0, b.Ref(), &out);
  // Mode 0 drops by id and answers 1 only when an entry went; id 0 matches nothing here.
  EXPECT_EQ(PortImageCacheRemove(0, 4, nullptr), 1);
  EXPECT_EQ(PortImageCacheRemove(0, 4, nullptr), 0) << "already gone";
  EXPECT_EQ(PortImageCacheRemove(0, 0, nullptr), 0);
  // The dropped slot is taken again rather than replacing b, and b stays.
  PortImageCacheGet(5, c.Ref(), &out);
  EXPECT_EQ(out, Out(0, 0, false));
  PortImageCacheGet(0, b.Ref(), &out);
  EXPECT_EQ(out, Out(0, 1, true));
  // Dropping b (the most recent) frees its slot for the next new image; c stays.
  EXPECT_EQ(PortImageCacheRemove(2, 0, b.Ref()), 1);
  PortImageCacheGet(6, a.Ref(), &out);
  EXPECT_EQ(out, Out(0, 1, false));
  PortImageCacheGet(5, c.Ref(), &out);
  EXPECT_EQ(out, Out(0, 0, true));

  // Mode 1 answers 0 although it empties every slot, as the misses below show.
  EXPECT_EQ(PortImageCacheRemove(1, 0, nullptr), 0);
  PortImageCacheGet(5, c.Ref(), &out);
  EXPECT_EQ(out, Out(0, 0, false)) << "mode 1 emptied everything";
  PortImageCacheGet(6, a.Ref(), &out);
  EXPECT_EQ(out, Out(0, 1, false));
}

TEST_F(ImageCache, BadRunLengthDataIsNotCached) {
  Init({{16, 1}});
  // Each is refused and leaves slot 0 of the one class empty, so none of them stays under id 3.
  const Bytes bad[] = {
      {0x09, 0x00, 0x82, 0x01, 0x00, 0x00},        // row offset outside
      {0x02},                                      // row table outside
      {0x02, 0x00, 0x83, 0x01, 0x00, 0x00},        // three pixels in a 2-pixel row
      {0x02, 0x00, 0x82, 0x01},                    // run past the end
      {0x02, 0x00, 0x01, 0x01, 0x00},              // no end of row
      {0x02, 0x00, 0x80, 0x01, 0x00, 0x00},        // a repeat of nothing
  };
  for (const Bytes& data : bad) {
    Img img(1, 2, 1, 16, data, IMAGE_FLAG_ROW_TABLE_16);
    EXPECT_EQ(PortImageCacheGet(3, img.Ref(), nullptr), nullptr);
  }
  // The slot stayed empty: a good image takes it as a miss.
  Img good(1, 2, 1, 16, Rle2x1(7, 0), IMAGE_FLAG_ROW_TABLE_16);
  uint32_t out = 0;
  ImageRef ref = PortImageCacheGet(3, good.Ref(), &out);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(out, Out(0, 0, false));
  EXPECT_EQ(Contents(ref), (Bytes{7, 0, 7, 0}));
}

TEST_F(ImageCache, RleDecodeWritesOnlyIntoCacheSlots) {
  Img src(1, 2, 1, 16, Rle2x1(7, 0), IMAGE_FLAG_ROW_TABLE_16);
  Img other(3, 2, 1, 16, Bytes{1, 1, 1, 1});
  // The target is a plain record, not a cache slot, so the decode is refused and the record keeps
  // its type and pixels.
  EXPECT_EQ(PortImageRleDecode(src.Ref(), other.Ref()), 0);
  EXPECT_EQ(other.rec.type, 3);
  EXPECT_EQ(other.data[0], 1);
  EXPECT_EQ(PortImageRleDecode(nullptr, other.Ref()), 0);
  EXPECT_EQ(PortImageRleDecode(src.Ref(), nullptr), 0);
  // Into a slot too small for the source: refused.
  Init({{16, 1}});
  Img small(3, 1, 1, 16, Bytes{0, 0});
  ImageRef slot = PortImageCacheGet(0, small.Ref(), nullptr);
  ASSERT_NE(slot, nullptr);
  // Nine pixels are 18 bytes, more than the 16-byte slot, so this is refused; the 2-pixel source
  // then fits and sets the slot's size to 4.
  Img wide(1, 9, 1, 16, Bytes{0x02, 0x00, 0x89, 0x01, 0x00, 0x00}, IMAGE_FLAG_ROW_TABLE_16);
  EXPECT_EQ(PortImageRleDecode(wide.Ref(), slot), 0);
  EXPECT_EQ(PortImageRleDecode(src.Ref(), slot), 1);
  EXPECT_EQ(Contents(slot), (Bytes{7, 0, 7, 0}));
}

TEST_F(ImageCache, RefusedSetUpLeavesNoClasses) {
  Img raw(3, 1, 1, 16, Bytes{1, 0});
  struct Case {
    const char* name;
    std::vector<ImageCacheClass> classes;
  };
  const Case cases[] = {
      {"nine classes", std::vector<ImageCacheClass>(9, ImageCacheClass{16, 1})},
      {"256 slots", {{16, 1}, {16, 256}}},
      {"too large", {{16, 1}, {0xFFFFFFFFu, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Classes exist before each bad set-up, so a null from Get shows that the refusal dropped
    // them.
    Init({{16, 1}});
    log_.Clear();
    EXPECT_EQ(PortImageCacheInit(static_cast<uint8_t>(c.classes.size()), c.classes.data()), 0);
    EXPECT_EQ(log_.CountContaining("PortImageCacheInit"), 1u);
    EXPECT_EQ(PortImageCacheGet(0, raw.Ref(), nullptr), nullptr);
  }
  // Setting up again replaces the classes.
  Init({{1, 1}});
  Init({{2, 1}});
  uint32_t out = 0;
  EXPECT_NE(PortImageCacheGet(0, raw.Ref(), &out), nullptr);
  EXPECT_EQ(out, Out(0, 0, false));
}

}  // namespace
