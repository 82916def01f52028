/*
 * Provides a part test fixture. PartTables answers the engine's table lookups from vectors the
 * test fills: images, number bitmaps, palette changes and border sets use ids from 1, and fonts
 * and strings use ids from 0 in locale 0. RecordingParent is the container parts sit in. It logs
 * notifications and invalidations, answers notifications from a map, and passes every other event
 * first to the recording base and then to ContainerBase. PartCanvas draws into an 8-bit off-screen
 * surface that it owns. PartHarness::SetUp starts the headless display over the tables, builds the
 * application and the parent screen, and starts the canvas; TearDown undoes this in reverse and
 * checks that every font was closed.
 */
#include "tests/support/part_harness.h"

#include <algorithm>
#include <sstream>

#include "engine/graphics/gfx_text.h"
#include "engine/objects/gui_object.h"
#include "engine/parts/part_types.h"
#include "engine/port/port_display.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_pool.h"
#include "engine/port/port_queue.h"
#include "tests/support/headless_display.h"
#include "tests/support/offscreen_surface.h"
#include "tests/support/pixel_recorder.h"

namespace testsupport {

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// Prints no prefix, so Hex(255) gives "ff".
std::string Hex(uintptr_t v) {
  std::ostringstream out;
  out << std::hex << v;
  return out.str();
}

}  // namespace

// ---- PartTables ------------------------------------------------------------------------

PartTables::PartTables() {
  // Layer() returns this entry, and only for group 1 and index 1.
  layer1 = LayerConfig{{0, LAYER_FLAG_APPLY, 0, kWhite, 0xF800, 0x07E0, 0x001F}};
  // Font id 0 is an 8-point test face, so Font(0, 0) answers before a test adds any fonts.
  fonts.push_back(TestFace(8));
}

FontRecord PartTables::TestFace(uint8_t size, uint8_t horizontalScale, uint8_t verticalScale) {
  FontRecord f;
  f.faceName[0] = u'T';
  f.faceName[1] = u'e';
  f.faceName[2] = u's';
  f.faceName[3] = u't';
  f.size = size;
  f.horizontalScale = horizontalScale;
  f.verticalScale = verticalScale;
  f.weight = 1;
  return f;
}

// Zero for any group but 1, or when no border styles were added.
uint32_t PartTables::BorderPartCount(uint16_t group) const {
  return group == 1 && !borders.empty() ? borderParts : 0;
}

ImageRef PartTables::Image(uint16_t id) const {
  if (id < 1 || id > ImageCount()) {
    return nullptr;
  }
  // The slot is indexed by the id itself. The returned ImageRef points at that slot, so it stays
  // valid for as long as the tables do, even though this method is const.
  imageSlots_[id] = const_cast<ImageRecord*>(&images[id - 1u]);
  return &imageSlots_[id];
}

const LayerConfig* PartTables::Layer(int16_t group, uint16_t index) const {
  return group == 1 && index == 1 ? &layer1 : nullptr;
}

const BorderStyle* PartTables::Border(int16_t group, uint16_t set, uint16_t part) const {
  if (group != 1 || set < 1 || part >= borderParts) {
    return nullptr;
  }
  // The sets lie one after another in a flat vector. With borderParts 4, set 2 part 1 is at
  // (2-1)*4+1 = 5; an index past the vector's end gives null.
  const size_t at = static_cast<size_t>(set - 1) * borderParts + part;
  return at < borders.size() ? &borders[at] : nullptr;
}

const FontRecord* PartTables::Font(uint8_t locale, uint16_t id) const {
  return locale == 0 && id < fonts.size() ? &fonts[id] : nullptr;
}

const char16_t* PartTables::String(uint8_t locale, uint16_t id) const {
  return locale == 0 && id < strings.size() ? strings[id].c_str() : nullptr;
}

const NumBmpPair* PartTables::NumBmp(uint16_t id) const {
  // Each entry is a sequence of pairs, and the pointer to its first pair is returned.
  return id >= 1 && id <= numBmps.size() ? numBmps[id - 1].data() : nullptr;
}

const ChangePaletteRecord* PartTables::ChangePalette(uint16_t id) const {
  return id >= 1 && id <= changePalettes.size() ? &changePalettes[id - 1] : nullptr;
}

// ---- RecordingParent -------------------------------------------------------------------

int32_t RecordingParent::OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) {
  // Stored, then logged with the code and parameters in hex and the sender in decimal, for example
  // "OnNotify 1a 3 0 ff". The optional hook runs before the answer is looked up.
  const Notification n{code, senderId, p1, p2};
  notes.push_back(n);
  calls.push_back("OnNotify " + Hex(code) + " " + std::to_string(senderId) + " " + Hex(p1) + " " +
                  Hex(p2));
  if (onNotify) {
    onNotify(n);
  }
  auto it = answers.find(code);
  // Codes with no entry in answers get -1.
  return it != answers.end() ? it->second : -1;
}

void RecordingParent::InvalidateRect(const Rect* rect, uint16_t mode) {
  // A null rect is stored as a default Rect; layer 0 marks an invalidation made without a layer.
  invalidations.push_back(Invalidation{rect != nullptr ? *rect : Rect{}, mode, 0});
  Recording<ContainerBase>::InvalidateRect(rect, mode);
}

void RecordingParent::InvalidateLayerRect(uint16_t layerNumber, const Rect* rect, uint16_t mode) {
  invalidations.push_back(Invalidation{rect != nullptr ? *rect : Rect{}, mode, layerNumber});
  Recording<ContainerBase>::InvalidateLayerRect(layerNumber, rect, mode);
}

void RecordingParent::OnTimer(uint16_t n) {
  // This and each forwarder below record the event first and then let ContainerBase handle it.
  Recording<ContainerBase>::OnTimer(n);
  ContainerBase::OnTimer(n);
}
void RecordingParent::AfterTimer(uint16_t n) {
  Recording<ContainerBase>::AfterTimer(n);
  ContainerBase::AfterTimer(n);
}
void RecordingParent::OnChar(uint16_t ch, uintptr_t p2) {
  Recording<ContainerBase>::OnChar(ch, p2);
  ContainerBase::OnChar(ch, p2);
}
uint32_t RecordingParent::PointerMove(uint32_t p1, uint32_t pt) {
  Recording<ContainerBase>::PointerMove(p1, pt);
  return ContainerBase::PointerMove(p1, pt);
}
uint32_t RecordingParent::PointerDown(uint32_t p1, uint32_t pt) {
  Recording<ContainerBase>::PointerDown(p1, pt);
  return ContainerBase::PointerDown(p1, pt);
}
void RecordingParent::PointerUp(uint32_t p1, uint32_t pt) {
  Recording<ContainerBase>::PointerUp(p1, pt);
  ContainerBase::PointerUp(p1, pt);
}
int32_t RecordingParent::KeyDown(uint16_t key, uintptr_t p2) {
  Recording<ContainerBase>::KeyDown(key, p2);
  return ContainerBase::KeyDown(key, p2);
}
void RecordingParent::KeyUp(uint16_t key, uintptr_t p2) {
  Recording<ContainerBase>::KeyUp(key, p2);
  ContainerBase::KeyUp(key, p2);
}
void RecordingParent::Draw(Canvas* canvas) {
  Recording<ContainerBase>::Draw(canvas);
  ContainerBase::Draw(canvas);
}
void RecordingParent::OnFirstPaint() {
  Recording<ContainerBase>::OnFirstPaint();
  ContainerBase::OnFirstPaint();
}
void RecordingParent::OnChildClose(GuiObject* child) {
  Recording<ContainerBase>::OnChildClose(child);
  ContainerBase::OnChildClose(child);
}
void RecordingParent::PreQuery(uintptr_t p1, uintptr_t p2, int32_t* answer) {
  Recording<ContainerBase>::PreQuery(p1, p2, answer);
  // Any other preQueryAnswer keeps ContainerBase out, and *answer stays as the recording step left
  // it.
  if (preQueryAnswer == -1) {
    ContainerBase::PreQuery(p1, p2, answer);
  }
}
void RecordingParent::OnVariablesChanged(VariableWatcher* w, uintptr_t p2) {
  Recording<ContainerBase>::OnVariablesChanged(w, p2);
  ContainerBase::OnVariablesChanged(w, p2);
}

// In the order the notifications arrived.
std::vector<uint16_t> RecordingParent::Codes() const {
  std::vector<uint16_t> out;
  for (const Notification& n : notes) {
    out.push_back(n.code);
  }
  return out;
}

int RecordingParent::Count(uint16_t code) const {
  return static_cast<int>(std::count_if(notes.begin(), notes.end(),
                                        [code](const Notification& n) { return n.code == code; }));
}

// ---- PartCanvas --------------------------------------------------------------------------

void PartCanvas::Start(int width, int height) {
  // Stopping first means a second Start releases the earlier context and canvas.
  Stop();
  width_ = width;
  height_ = height;
  // One byte per pixel, plus a mark map of one byte per pixel, both zero.
  InitOffscreen(surface, width, height, 8, pixels_, &marks_, 0);
  surface.ops.PutPixel = &Surface_PutPixel;
  surface.ops.HLine = &Surface_HLine;
  dc = DcCreate(0);
  // A failed assertion returns from Start early and leaves canvas null; callers check
  // HasFatalFailure.
  ASSERT_NE(dc, nullptr);
  dc->targetSurface = &surface;
  dc->selectedSurface = &surface;
  // Edges are inclusive: width 100 gives right 99.
  dc->bounds = Rect{0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
  dc->logical = dc->bounds;
  dc->clip = dc->bounds;
  owned_ = std::make_unique<Canvas>(dc);
  canvas = owned_.get();
}

void PartCanvas::Stop() {
  // The canvas is destroyed before the context it wraps.
  owned_.reset();
  canvas = nullptr;
  if (dc != nullptr) {
    // The surface is the test's: the context must not release it.
    dc->selectedSurface = nullptr;
    dc->targetSurface = nullptr;
    DcDestroy(dc);
    dc = nullptr;
  }
}

void PartCanvas::Clear(uint8_t value) {
  std::fill(pixels_.begin(), pixels_.end(), value);
  std::fill(marks_.begin(), marks_.end(), uint8_t{0});
}

void PartCanvas::Place(int16_t x, int16_t y) {
  if (dc != nullptr) {
    // The origin is the logical point at the device's top-left pixel.
    dc->origin = Point{static_cast<int16_t>(-x), static_cast<int16_t>(-y)};
  }
}

uint8_t PartCanvas::At(int x, int y) const {
  // Points off the canvas read as 0, the same as an unpainted pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return 0;
  }
  // Rows follow each other: (3, 2) on a width of 100 is index 203.
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

Rows PartCanvas::Picture() const { return PixelPicture(pixels_, width_, height_, false); }

int PartCanvas::Inked() const {
  // Counts the pixels that are not 0; right after Clear(0) this is 0.
  return static_cast<int>(
      std::count_if(pixels_.begin(), pixels_.end(), [](uint8_t p) { return p != 0; }));
}

// ---- descriptions ------------------------------------------------------------------------

std::string DescribeRect(const Rect& r) {
  // Edges in left, top, right, bottom order, for example "0,0,99,99".
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

std::string DescribeGuiObject(const GuiObject& o) {
  std::ostringstream out;
  // Type, flags and masks are printed in hex, and std::dec after each one keeps the following
  // numbers decimal.
  out << "type=" << std::hex << o.type << std::dec << " id=" << o.id << " rect=" << o.x << ","
      << o.y << "," << o.width << "," << o.height << " flags=" << std::hex << o.flags << std::dec
      << " parent=" << o.parent << " data=" << o.data << " tick=" << o.tickPrev << "," << o.tickNext
      << " pool=" << int(o.pool) << "," << int(o.subPool) << " layer=" << o.layer
      << " masks=" << std::hex << o.layerMasks << std::dec << " paint=" << o.paintState
      << " active=" << o.activeRectSet << ":" << DescribeRect(o.activeRect)
      << " saved=" << static_cast<const void*>(o.savedPixels) << ","
      << static_cast<const void*>(o.savedMarks) << "," << o.savedWidth << "x" << o.savedHeight;
  return out.str();
}

std::string DescribePart(const PartBase& p) {
  std::ostringstream out;
  out << DescribeGuiObject(p) << " blink=" << int(p.blink.on) << "," << int(p.blink.style) << ","
      << std::hex << p.blink.color << std::dec << " phase=" << int(p.blinkPhase)
      << " blinkLinks=" << p.blinkPrev << "," << p.blinkNext << " scroll=" << int(p.scroll.mode)
      << "," << int(p.scroll.loop) << "," << p.scroll.startDelay << "," << p.scroll.stepInterval
      << "," << p.scroll.step << "," << int(p.scroll.direction) << " run=" << int(p.scrollRunState)
      << " state=" << int(p.scrollState) << " offset=" << p.scrollOffset
      << " stepTime=" << p.scrollStepTime << " partTick=" << p.partTickPrev << ","
      << p.partTickNext;
  return out.str();
}

std::string DescribeLayout(const TextLayout& l) {
  std::ostringstream out;
  out << std::hex << l.textColor << "," << l.surfaceTextColor << "," << l.surfaceTextBackColor
      << std::dec << " align=" << int(l.horizontalAlign) << "," << int(l.verticalAlign)
      << " margins=" << l.leftMargin << "," << l.rightMargin << "," << l.topMargin << ","
      << l.bottomMargin;
  return out.str();
}

// ---- PartTestApp ---------------------------------------------------------------------------

GuiObject* PartTestApp::CreateObject(uint16_t objectType, const ObjectRecordHeader* record,
                                     GuiObject* creator) {
  // Types missing from the part table are built by GuiSystem unchanged.
  const PartTypeEntry* entry = PartTypeFind(objectType);
  if (entry == nullptr) {
    return GuiSystem::CreateObject(objectType, record, creator);
  }
  if (creator != nullptr) {
    uint8_t poolId = 0;
    uint8_t subPoolId = 0;
    creator->GetPool(&poolId, &subPoolId);
    // The part is allocated in the creator's pool, which also leaves the application on that pool;
    // BuildObject sets it back.
    SetPool(poolId, subPoolId);
  }
  return BuildFromRecord(objectType, record, entry->create, entry->readsRecord);
}

// ---- PartHarness ---------------------------------------------------------------------------

void PartHarness::SetUp() {
  EngineFixture::SetUp();
  // A fatal failure in the base setup stops here, before the display starts.
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(StartHeadlessDisplay(displayWidth_, displayHeight_, &tables_));
  ASSERT_EQ(PortWorkSurfacesCreate(), 1);
  font_ = std::make_unique<TestFont>();
  // Locale 0 is the only one for which PartTables returns fonts and strings.
  PortSetLocale(0);
  app = ApplicationConstruct<PartTestApp>();
  app_ = app;
  SystemConfigRecord r{};
  r.type = TYPE_GUI_SYSTEM;
  r.id = 1;
  r.width = static_cast<int16_t>(displayWidth_);
  r.height = static_cast<int16_t>(displayHeight_);
  r.flags = OBJ_FLAG_VISIBLE | OBJ_FLAG_ENABLED | OBJ_FLAG_POINTER_BLOCKING | SYSTEM_FLAG_LAYERED;
  r.layer = 1;
  r.background.fillPattern = FILL_SOLID_BACKGROUND;
  r.layerColor1 = r.layerColor2 = r.layerColor3 = r.layerColor4 = 0xFFFFFFFFu;
  r.paletteSize = 256;
  r.paletteId = 1;
  r.layerCount = 1;
  r.tickPeriod = 10;
  ASSERT_EQ(app->SetAttributes(&r), 1u);
  ASSERT_EQ(app->Attach(nullptr), 1u);
  app->SetVisible(1);
  app->SetPool(5, 0);

  // Covers the whole display on layer 1, the layer the tables answer for, and does not fill its
  // background.
  parent_ = Make<RecordingParent>();
  ASSERT_NE(parent_, nullptr);
  parent_->id = 100;
  Place(*parent_, 0, 0, displayWidth_, displayHeight_);
  parent_->layer = 1;
  parent_->background.fillPattern = BACKGROUND_NO_FILL;
  app->SetCurrentScreen(parent_);
  parent_->SetParent(app);

  canvas_.Start(kCanvasWidth, kCanvasHeight);
  // Start reports failure by assertion, so the check has to happen here in the caller.
  ASSERT_FALSE(HasFatalFailure());
  parent_->Forget();
}

void PartHarness::TearDown() {
  // The canvas's context is released before the application goes.
  canvas_.Stop();
  if (app != nullptr) {
    // The parent stops being the current screen before it is destroyed and freed.
    if (parent_ != nullptr && app->GetCurrentScreen() == parent_) {
      app->SetCurrentScreen(nullptr);
    }
    if (parent_ != nullptr) {
      parent_->Destroy();
      GuiObject_Free(parent_);
      parent_ = nullptr;
    }
    app->Destroy();
  }
  app = nullptr;
  // Every font the parts opened was closed again.
  if (font_ != nullptr) {
    // Checked before font_ is reset, because the count is read from it.
    EXPECT_EQ(font_->openHandles(), 0u) << "fonts left open";
  }
  font_.reset();
  EngineFixture::TearDown();
  // The display goes last, after the engine fixture has finished.
  StopHeadlessDisplay();
}

GuiObject* PartHarness::BuildObject(const ObjectRecordHeader& record) {
  // Reset on every build, because building a part moves the application onto the creator's pool.
  app->SetPool(5, 0);
  return app->CreateObject(record.type, &record, parent_);
}

void PartHarness::Discard(GuiObject* o) {
  if (o == nullptr) {
    return;
  }
  if (ObjectList_Contains(parent_->GetChildList(), o) == 1) {
    // As a container closes a child: its focus and pressed child are forgotten too.
    parent_->ContainerBase::OnChildClose(o);
    return;
  }
  o->OnClose();
  o->Destroy();
  GuiObject_Free(o);
}

void PartHarness::Post(uint32_t code, GuiObject* target, uintptr_t p1, uintptr_t p2) {
  EngineMessage m;
  // PortMsgBuild fills m; the post must succeed with a result of 1.
  ASSERT_EQ(PortMsgPost(*PortMsgBuild(&m, code, target, p1, p2), 0), 1);
}

int PartHarness::Drain() {
  int dispatched = 0;
  EngineMessage m;
  // Messages posted during dispatch are handled in the same loop. The loop stops when the queue is
  // empty or a get fails.
  while (PortQueuePendingCount() > 0 && PortMsgGet(&m, 0) == 1) {
    app->DispatchMessage(&m);
    ++dispatched;
  }
  return dispatched;
}

void PartHarness::PressAt(int x, int y) {
  // No target: the application routes the message by the point, which is packed into p2.
  Post(MSG_POINTER_DOWN, nullptr, 0, PackPoint(static_cast<int16_t>(x), static_cast<int16_t>(y)));
  Drain();
}

void PartHarness::ReleaseAt(int x, int y) {
  Post(MSG_POINTER_UP, nullptr, 0, PackPoint(static_cast<int16_t>(x), static_cast<int16_t>(y)));
  Drain();
}

// One entry per pool, in the order Pools() gives; the pool id is in the high byte and the sub-pool
// in the low byte, so 0x0500 means pool 5, sub-pool 0.
PartHarness::PoolSizes PartHarness::FreeSizes() {
  PoolSizes sizes;
  for (uint16_t p : Pools()) {
    sizes.free.push_back(PoolFree(static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p & 0xff)));
  }
  return sizes;
}

void PartHarness::ExpectFreeSizes(const PoolSizes& before, const char* when) {
  const PoolSizes now = FreeSizes();
  const std::vector<uint16_t> pools = Pools();
  // Only indexes present in both lists are compared.
  for (size_t i = 0; i < pools.size() && i < before.free.size(); ++i) {
    EXPECT_EQ(now.free[i], before.free[i])
        << "pool " << (pools[i] >> 8) << "/" << (pools[i] & 0xff) << " " << when;
  }
}

void PartHarness::ScribbleFreeSpace(uint8_t value) {
  for (uint16_t p : Pools()) {
    const auto poolId = static_cast<uint8_t>(p >> 8);
    const auto subPool = static_cast<uint8_t>(p & 0xff);
    std::vector<void*> taken;
    PoolStats stats;
    // Takes the largest free block again and again and fills it with value, then frees them all.
    // Free memory then holds value and the pool balance is unchanged, so a block read before it is
    // set shows value instead of zeros.
    while (PortPoolCheck(poolId, subPool, &stats) && stats.largestFree > 0) {
      void* block = PortPoolAlloc(poolId, subPool, stats.largestFree);
      if (block == nullptr) {
        break;
      }
      std::memset(block, value, stats.largestFree);
      taken.push_back(block);
    }
    for (void* block : taken) {
      PortPoolFree(poolId, subPool, block);
    }
  }
}

bool PartHarness::InPool(const void* p, uint8_t poolId, uint8_t subPool) {
  return PoolHolds(p, poolId, subPool);
}

}  // namespace testsupport
