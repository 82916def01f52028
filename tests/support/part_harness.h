// The harness of the parts and figures tests (engine/parts/).
//
// PartHarness is an EngineFixture (pools 1, 5, 6, 7, 8 over 0xCD-filled buffers, the
// queue on a virtual clock) that also starts:
//   - a small headless display (kDisplayWidth x kDisplayHeight unless the constructor
//     names another size; RGB565, one layer)
//     with both work surfaces;
//   - the fixed-metric test font (font_, TestFont), face "Test";
//   - one test project table (tables_, PartTables) that the engine reads live, so a
//     test may change it at any time: strings (ids from 0), fonts (ids from 0), border
//     styles (group 1, sets from 1), images, number-bitmap tables and change palettes
//     (ids from 1), and the layer record the display uses;
//   - a started application object (app_, PartTestApp) whose factory builds every
//     type of the part type table (engine/parts/part_types.h);
//   - a recording parent container (parent_) as the current screen, covering the
//     display: every OnNotify is kept with code, sender id, p1 and p2 and answered
//     from a script per code; every invalidation reported to it is kept with its
//     rectangle (its coordinates), mode and layer;
//   - a canvas over a small 8-bit surface (canvas_, PartCanvas) whose context takes
//     colours as pixel values, read back as a PixelPicture.
//
// Typical use:
//   auto* label = Build<LabelPart>(record);   // through the type table, then Adopt
//   Adopt(label);                              // child of parent_, attached
//   label->Draw(&canvas_.canvas);
//   EXPECT_EQ(canvas_.Picture(), (Rows{"..."}));
//   EXPECT_EQ(parent_->Codes(), (std::vector<uint16_t>{NOTIFY_ATTACHED, NOTIFY_PAINTED}));
//
// Round trips (every class): RoundTrip<T>(steps) creates a source in pool 5 and
// configures it, copies it with CopyTo into an update record constructed as T in pool 8
// (SetPool(8, 0)), Assigns the record into a fresh T in pool 5, compares (the fields the
// class's copy lists), releases the record with the class's record-release function,
// destroys and frees the source, scribbles over the free space of every pool (so a
// buffer the target shares with the source or the record reads back changed), reads the
// target (steps.readTarget), destroys and frees it, and expects every pool back at its
// free size. Buffers of the record must lie in pool 8 and those of the target in pool 5
// (InPool).
//
// The 0xCD check: ExpectConstructorValues<T>(create, describe) creates an object with the
// class's create function straight after set-up (its block holds 0xCD) and describes
// it; the description must equal that of a T constructed over zeroed memory. Describe
// every field of the class; DescribePart (and DescribeGuiObject) give the inherited
// ones.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/graphics/gfx_dc.h"
#include "engine/graphics/gfx_resources.h"
#include "engine/graphics/gfx_text.h"
#include "engine/objects/canvas.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/part_base.h"
#include "engine/port/port_image.h"
#include "engine/port/port_project.h"
#include "engine/port/port_surface.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/recording_object.h"
#include "tests/support/support.h"
#include "tests/support/test_font.h"

namespace testsupport {

using Rows = std::vector<std::string>;

// ---- the project table ---------------------------------------------------------

// One locale. Everything is read at each look-up: change it whenever.
class PartTables : public ProjectTables {
 public:
  PartTables();

  static constexpr size_t kMaxImages = 256;

  std::vector<std::u16string> strings;  // string id = index
  std::vector<FontRecord> fonts;        // font id = index
  // Border group 1: set s (from 1), part p at (s - 1) * borderParts + p.
  uint16_t borderParts = 1;
  std::vector<BorderStyle> borders;
  std::vector<ImageRecord> images;  // image id = index + 1, at most kMaxImages
  std::vector<std::array<NumBmpPair, NUM_BMP_PAIRS>> numBmps;  // table id = index + 1
  // id = index + 1; looked up only up to ChangePaletteCount(): set it as well.
  std::vector<ChangePaletteRecord> changePalettes;
  LayerConfig layer1;  // the display's layer 1

  // A "Test" font record of the given size (the test font: cells size high, advance
  // half the size unless the font says otherwise).
  static FontRecord TestFace(uint8_t size, uint8_t horizontalScale = 1, uint8_t verticalScale = 1);

  uint32_t FontCount() const override { return static_cast<uint32_t>(fonts.size()); }
  uint32_t StringCount() const override { return static_cast<uint32_t>(strings.size()); }
  uint32_t ImageCount() const override {
    return static_cast<uint32_t>(images.size() < kMaxImages ? images.size() : kMaxImages);
  }
  uint32_t BorderPartCount(uint16_t group) const override;
  int16_t LayerCount() const override { return 2; }
  int16_t NumBmpCount() const override { return static_cast<int16_t>(numBmps.size()); }

  ImageRef Image(uint16_t id) const override;
  const LayerConfig* Layer(int16_t group, uint16_t index) const override;
  const BorderStyle* Border(int16_t group, uint16_t set, uint16_t part) const override;
  const FontRecord* Font(uint8_t locale, uint16_t id) const override;
  const char16_t* String(uint8_t locale, uint16_t id) const override;
  const NumBmpPair* NumBmp(uint16_t id) const override;
  const ChangePaletteRecord* ChangePalette(uint16_t id) const override;

 private:
  // Image slots (an ImageRef points at one): refreshed in place on each look-up, so a
  // reference taken earlier stays valid and sees the image now under its id.
  mutable std::array<ImageRecord*, kMaxImages + 1> imageSlots_{};
};

// ---- the recording parent ----------------------------------------------------------

struct Notification {
  uint16_t code = 0;
  uint16_t sender = 0;
  uintptr_t p1 = 0;
  uintptr_t p2 = 0;
};

struct Invalidation {
  Rect rect{};  // in the parent's coordinates
  uint16_t mode = 0;
  uint16_t layer = 0;  // 0: reported without a layer (InvalidateRect)
};

class RecordingParent : public Recording<ContainerBase> {
 public:
  std::vector<Notification> notes;
  std::vector<Invalidation> invalidations;
  // Answers by code; a code without an entry answers -1, as the base containers do.
  std::map<uint16_t, int32_t> answers;
  // Runs after a notification is kept, before it is answered.
  std::function<void(const Notification&)> onNotify;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  void InvalidateRect(const Rect* rect, uint16_t mode) override;
  // The container's own behaviour (routing, the blink and tick drive, painting) runs
  // after each of these is noted: the recording must not replace it.
  void OnTimer(uint16_t n) override;
  void AfterTimer(uint16_t n) override;
  void OnChar(uint16_t ch, uintptr_t p2) override;
  uint32_t PointerMove(uint32_t p1, uint32_t pt) override;
  uint32_t PointerDown(uint32_t p1, uint32_t pt) override;
  void PointerUp(uint32_t p1, uint32_t pt) override;
  int32_t KeyDown(uint16_t key, uintptr_t p2) override;
  void KeyUp(uint16_t key, uintptr_t p2) override;
  void Draw(Canvas* canvas) override;
  void OnFirstPaint() override;
  void OnChildClose(GuiObject* child) override;
  void PreQuery(uintptr_t p1, uintptr_t p2, int32_t* answer) override;
  void OnVariablesChanged(VariableWatcher* w, uintptr_t p2) override;
  void InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) override;

  std::vector<uint16_t> Codes() const;
  int Count(uint16_t code) const;
  void Forget() {
    notes.clear();
    invalidations.clear();
    calls.clear();
  }
};

// ---- the canvas ----------------------------------------------------------------------

// An 8-bit off-screen surface with a mark map, a context from DcCreate pointed at it
// (colours are pixel values: the surface has no masks) and a Canvas over the context.
class PartCanvas {
 public:
  PartCanvas() = default;
  PartCanvas(const PartCanvas&) = delete;
  PartCanvas& operator=(const PartCanvas&) = delete;
  ~PartCanvas() { Stop(); }

  // Needs pool 1.
  void Start(int width, int height);
  void Stop();
  // Every pixel to value and the marks cleared.
  void Clear(uint8_t value = 0);
  // Moves the context's origin: what an object at (x, y) of the surface draws.
  void Place(int16_t x, int16_t y);

  uint8_t At(int x, int y) const;
  // '.' for 0, digits and letters for 1 to 35, '#' above.
  Rows Picture() const;
  int Inked() const;  // pixels not 0

  DrawContext* dc = nullptr;
  Canvas* canvas = nullptr;
  Surface surface;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> pixels_;
  std::vector<uint8_t> marks_;
  std::unique_ptr<Canvas> owned_;
};

// ---- descriptions for the 0xCD check and the round trips --------------------------------

std::string DescribeRect(const Rect& r);
std::string DescribeGuiObject(const GuiObject& o);
std::string DescribePart(const PartBase& p);
std::string DescribeLayout(const TextLayout& l);

// ---- the application ----------------------------------------------------------------

// The system object with a factory over the part type table.
class PartTestApp : public GuiSystem {
 public:
  GuiObject* CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                          GuiObject* creator) override;
};

// ---- the fixture -----------------------------------------------------------------------

class PartHarness : public EngineFixture {
 public:
  static constexpr int kDisplayWidth = 96;
  static constexpr int kDisplayHeight = 64;
  static constexpr int kCanvasWidth = 96;
  static constexpr int kCanvasHeight = 40;

  PartHarness() = default;
  // A larger display for tests that paint whole sheets through the system object.
  PartHarness(int displayWidth, int displayHeight)
      : displayWidth_(displayWidth), displayHeight_(displayHeight) {}

  // The pools of the fixture and their free sizes.
  struct PoolSizes {
    std::vector<uint32_t> free;
  };

 protected:
  void SetUp() override;
  void TearDown() override;

  // The part type table's factory through the application object, in pool 5: the
  // object of the record's type, or null.
  GuiObject* BuildObject(const ObjectRecordHeader& record);
  template <class T>
  T* Build(const ObjectRecordHeader& record) {
    GuiObject* o = BuildObject(record);
    T* t = dynamic_cast<T*>(o);
    EXPECT_TRUE(o == nullptr || t != nullptr) << "type 0x" << std::hex << record.type;
    return t;
  }
  // Adds the object to parent_ and attaches it; answers it.
  template <class T>
  T* Adopt(T* o) {
    if (o != nullptr) {
      parent_->AddChild(o);
      o->Attach(parent_);
    }
    return o;
  }
  // Closes, destroys and frees the object; a child of parent_ goes as the container
  // closes a child (OnChildClose: also out of its list, focus and pressed child).
  void Discard(GuiObject* o);

  // Posts a message (null target: the application routes it).
  static void Post(uint32_t code, GuiObject* target, uintptr_t p1, uintptr_t p2);
  // The shell's loop until the queue is empty; answers the messages dispatched.
  int Drain();
  // A press or a release at display point (x, y), posted and dispatched.
  void PressAt(int x, int y);
  void ReleaseAt(int x, int y);

  static PoolSizes FreeSizes();
  static void ExpectFreeSizes(const PoolSizes& before, const char* when);
  // Allocates every free byte of every pool, fills it with the value and frees it again.
  static void ScribbleFreeSpace(uint8_t value);
  // True when the pointer lies in the buffer of pool (id, sub).
  static bool InPool(const void* p, uint8_t poolId, uint8_t subPool = 0);

  template <class T>
  struct RoundTripSteps {
    // Gives the source its state; it is a child of parent_ when adopt is set.
    std::function<void(T& source)> configure;
    bool adopt = false;
    // The copied fields: source against record (after CopyTo), record against target
    // (after Assign).
    std::function<void(const T& from, const T& to, const char* stage)> compare;
    // The class's record-release function.
    void (*release)(GuiObject* record) = nullptr;
    // Reads the target after the source and the record are gone.
    std::function<void(const T& target)> readTarget;
  };

  template <class T>
  void RoundTrip(const RoundTripSteps<T>& steps) {
    ASSERT_NE(steps.release, nullptr);
    const PoolSizes before = FreeSizes();
    T* source = Make<T>();
    ASSERT_NE(source, nullptr);
    if (steps.adopt) {
      Adopt(source);
    }
    if (steps.configure) {
      steps.configure(*source);
    }
    T* record = EngineNew<T>(8, 0);
    ASSERT_NE(record, nullptr);
    record->SetPool(8, 0);
    ASSERT_EQ(source->CopyTo(*record), 1u);
    if (steps.compare) {
      steps.compare(*source, *record, "CopyTo");
    }
    T* target = Make<T>();
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->Assign(*record), 1u);
    if (steps.compare) {
      steps.compare(*record, *target, "Assign");
    }
    steps.release(record);
    Discard(source);
    ScribbleFreeSpace(0xEE);
    if (steps.readTarget) {
      steps.readTarget(*target);
    }
    Discard(target);
    ExpectFreeSizes(before, "after the round trip");
  }

  // The 0xCD check, straight after set-up.
  template <class T>
  void ExpectConstructorValues(GuiObject* (*create)(),
                               const std::function<std::string(const T&)>& describe) {
    ScribbleFreeSpace(0xCD);
    GuiObject* made = create();
    ASSERT_NE(made, nullptr);
    T* o = dynamic_cast<T*>(made);
    ASSERT_NE(o, nullptr);
    alignas(T) unsigned char zeroed[sizeof(T)];
    std::memset(zeroed, 0, sizeof(zeroed));
    T* clean = new (zeroed) T();
    EXPECT_EQ(describe(*o), describe(*clean));
    clean->~T();
    uint8_t poolId = 0;
    uint8_t subPool = 0;
    app_->GetPool(&poolId, &subPool);
    EngineDelete(o, poolId, subPool);
  }

  int displayWidth_ = kDisplayWidth;
  int displayHeight_ = kDisplayHeight;
  std::unique_ptr<TestFont> font_;
  PartTables tables_;
  PartTestApp* app = nullptr;
  RecordingParent* parent_ = nullptr;
  PartCanvas canvas_;
  LogCapture log_;
};

}  // namespace testsupport
