// Object data of the system object, the containers, the window frame, the panel
// holder and the figures: sizes worked out by hand, the layout at hand-computed
// offsets, round trips from live objects through update records, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/objects/container_base.h"
#include "engine/objects/dirty_region_list.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/obj_codes.h"
#include "engine/objects/panel_holder.h"
#include "engine/objects/scroll_container.h"
#include "engine/objects/stack_container.h"
#include "engine/objects/window_frame.h"
#include "engine/parts/arc_figure.h"
#include "engine/parts/closed_figures.h"
#include "engine/parts/line_figures.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary_object.h"
#include "remote/format/zcomm_result.h"
#include "remote/format/zupobj.h"
#include "tests/support/part_harness.h"
#include "tests/zcomm/zcomm_codec_fixture.h"

namespace {

using testsupport::PartHarness;
using zcommtest::Bytes;
using zcommtest::Decode;
using zcommtest::Encode;
using zcommtest::ToHex;

// Type given to the project cases. CopyAs and AssignAs route it through their project branch only
// when ZUpObjIsProjectType accepts it, so the ProjectFlag cases rely on that.
constexpr uint16_t kProjectType = 0x6003;

// A project container: its own copies would refuse a record of the base class, so
// the record's class copies it.
class ProjectPage : public ScrollContainer {
 public:
  // The live page carries the project type in place of the scroll container's own.
  ProjectPage() { type = kProjectType; }
  // Returning 0 makes any virtual copy or assign fail the tests' checks for 1. Only the
  // class-qualified calls in CopyAs and AssignAs can then succeed for this object.
  uint32_t CopyTo(GuiObject&) override { return 0; }
  uint32_t Assign(GuiObject&) override { return 0; }
};

// Copies through the class the record of (type, flag) is built as.
uint32_t CopyAs(uint16_t type, uint8_t flag, GuiObject& live, GuiObject& record) {
  // The system is copied through GuiSystem's own CopyTo. The answer is 0 when the live object is
  // not a GuiSystem, and the caller's check for 1 catches that.
  if (type == TYPE_GUI_SYSTEM) {
    auto* system = dynamic_cast<GuiSystem*>(&live);
    return system != nullptr ? system->GuiSystem::CopyTo(record) : 0;
  }
  // For project types the flag picks the class. With flag 1 the copy goes through ScrollContainer,
  // which adds the page fields (1892 bytes). With flag 0 it goes through ContainerBase alone (1880
  // bytes).
  if (ZUpObjIsProjectType(type)) {
    if (flag == 1) {
      auto* page = dynamic_cast<ScrollContainer*>(&live);
      return page != nullptr ? page->ScrollContainer::CopyTo(record) : 0;
    }
    auto* container = dynamic_cast<ContainerBase*>(&live);
    return container != nullptr ? container->ContainerBase::CopyTo(record) : 0;
  }
  // Every other type uses the live object's own virtual CopyTo.
  return live.CopyTo(record);
}

// Mirrors CopyAs branch for branch, so an object is assigned through the same class its record was
// copied through. If the two drift apart, the second copy in the round trip no longer matches the
// first.
uint32_t AssignAs(uint16_t type, uint8_t flag, GuiObject& live, GuiObject& record) {
  if (type == TYPE_GUI_SYSTEM) {
    auto* system = dynamic_cast<GuiSystem*>(&live);
    return system != nullptr ? system->GuiSystem::Assign(record) : 0;
  }
  if (ZUpObjIsProjectType(type)) {
    if (flag == 1) {
      auto* page = dynamic_cast<ScrollContainer*>(&live);
      return page != nullptr ? page->ScrollContainer::Assign(record) : 0;
    }
    auto* container = dynamic_cast<ContainerBase*>(&live);
    return container != nullptr ? container->ContainerBase::Assign(record) : 0;
  }
  return live.Assign(record);
}

// ---- distinct values per class ------------------------------------------------------

void ConfigureObject(GuiObject& o, uint16_t id) {
  // Every field gets a distinct value. The negative x checks that signed coordinates survive.
  // flags and layerMasks are the bytes kFigureSkips later excludes for figures.
  o.id = id;
  o.x = -3;
  o.y = 5;
  o.width = 70;
  o.height = 30;
  o.flags = OBJ_FLAG_ENABLED | OBJ_FLAG_TRANSPARENT | 0x40000;
  o.layer = 3;
  o.layerMasks = 0x00050004;
  o.paintState = 2;
}

// Puts two rectangles of different kinds in the container's own list and one in layer 4's list.
// The rectangle tables and kinds therefore carry non-zero data through the round trip.
void ConfigureContainer(ContainerBase& c) {
  c.background = BackgroundBlock{4, 0x00112233, 0x00445566, 7};
  c.blinkOnTime = 500;
  c.blinkOffTime = 250;
  const Rect first{1, 2, 10, 12};
  const Rect second{40, 41, 50, 52};
  DirtyRegionList_Add(&c.dirtyList, &first, DIRTY_KIND_FULL);
  DirtyRegionList_Add(&c.dirtyList, &second, DIRTY_KIND_FOREGROUND);
  const Rect layered{3, 3, 6, 6};
  DirtyRegionList_Add(&c.layerDirtyLists[4], &layered, DIRTY_KIND_FULL);
  c.localeChanged = 1;
  c.blinkPhase = 1;
}

// The system takes id 1, and its layer tables are filled below with index-dependent values.
void ConfigureSystem(GuiSystem& s) {
  ConfigureObject(s, 1);
  s.background = BackgroundBlock{2, 0x00010203, 0x00040506, 9};
  s.systemFont = 4;
  // Each table entry adds its index, so an entry read into a neighbour's place would change the
  // re-encoded bytes.
  for (uint16_t i = 0; i < SYSTEM_LAYER_TABLE_SIZE; ++i) {
    s.layerAttributes[i] = static_cast<uint16_t>(0x100 + i);
    s.layerColors1[i] = 0x00100000u + i;
    s.layerColors2[i] = 0x00200000u + i;
    s.layerColors3[i] = 0x00300000u + i;
    s.layerColors4[i] = 0x00400000u + i;
  }
  s.runFlags = 0x00020000;
  s.paletteSize = 256;
  s.paletteId = 3;
  s.tickPeriod = 40;
  s.caretMode = 2;
  s.pendingEvents = 0x11;
  s.dirty = 1;
  s.dirtyRect = Rect{0, 0, 20, 10};
  // Two layers, with only layer 1 marked dirty. Its dirty rectangle differs from the system's own.
  s.layerCount = 2;
  s.layerDirty[1] = 1;
  s.layerDirtyRects[1] = Rect{5, 6, 7, 8};
  const Rect area{10, 10, 20, 20};
  // The same rectangle goes into the own list as foreground and into layer 1's list as full.
  DirtyRegionList_Add(&s.dirtyList, &area, DIRTY_KIND_FOREGROUND);
  DirtyRegionList_Add(&s.layerDirtyLists[1], &area, DIRTY_KIND_FULL);
}

// Pen fields shared by every figure: 4 bytes of colour, 2 of width, 2 of style. These are the "4 +
// 2 + 2" in the figure sizes.
template <class Figure>
void ConfigurePen(Figure& f) {
  f.penColor = 0x00A0B0C0;
  f.penWidth = 3;
  f.lineStyle = 2;
}

// Three corners. Their bounds are x from -5 to 30 and y from 2 to 16, which is the rect
// ConfigurePoints stores.
const Point kCorners[3] = {{1, 2}, {30, 4}, {-5, 16}};

// The live figure's own copy of the corners, in its pool.
void ConfigurePoints(PointList& list) {
  // The figure gets its own copy in pool 5, the pool MakeIn5 uses, instead of pointing at the
  // static array. ASSERT_NE returns from this void function early if the allocation fails.
  auto* copy = static_cast<Point*>(PortPoolAlloc(5, 0, sizeof(kCorners)));
  ASSERT_NE(copy, nullptr);
  std::copy(std::begin(kCorners), std::end(kCorners), copy);
  // Three points are the "3 x 4" bytes in the polygon and polyline sizes.
  list.count = 3;
  list.points = copy;
  list.rect = Rect{-5, 2, 30, 16};
}

// ---- the cases ------------------------------------------------------------------------

// A byte range of the data that Assign does not carry into the live object.
struct Skipped {
  // Offset counted from the start of the object's data.
  size_t offset = 0;
  size_t size = 0;
  const char* field = "";
};

// What a figure's Assign leaves of the receiver: its redraw bits (the Invalidate of
// Assign sets them) and its layer masks (merged, not replaced).
const std::vector<Skipped> kFigureSkips = {{12, 4, "flags"}, {20, 4, "layerMasks"}};

// One parameter of the round trip. The name also becomes the instantiated test's name.
struct Case {
  const char* name = "";
  uint16_t type = 0;
  uint8_t flag = 0;
  // The 36-byte object block counts in every size below.
  uint64_t size = 0;  // by hand, for the configured object
  // A fresh live object in pool 5; null for the application object.
  std::function<GuiObject*()> make;
  // Sets the distinct values on the live object before it is copied into a record.
  std::function<void(GuiObject&)> configure;
  // Empty for every type whose Assign carries all of its data.
  std::vector<Skipped> skipped;
};

// gtest prints the case name on failure instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Makes a T in pool 5 and tells it its pool. A null is returned as is, and the test asserts on it.
template <class T>
GuiObject* MakeIn5() {
  T* o = EngineNew<T>(5, 0);
  if (o != nullptr) {
    o->SetPool(5, 0);
  }
  return o;
}

template <class Figure>
std::function<void(GuiObject&)> FigureSetup(std::function<void(Figure&)> own = nullptr) {
  return [own](GuiObject& o) {
    auto& f = dynamic_cast<Figure&>(o);
    ConfigureObject(f, 21);
    ConfigurePen(f);
    if constexpr (std::is_base_of_v<FigureBase, Figure>) {
      f.fill = FillStyle{5, 0x00AABBCC, 0x00DDEEFF};
    }
    // The figure's own setter runs last, so it can add to or overwrite the common values.
    if (own) {
      own(f);
    }
  };
}

std::vector<Case> Cases() {
  // Builds a container setter for a given id, so each container case carries its own id.
  const auto container = [](uint16_t id) {
    return [id](GuiObject& o) {
      ConfigureObject(o, id);
      ConfigureContainer(dynamic_cast<ContainerBase&>(o));
    };
  };
  // Container values under id 12, plus the page fields: index and count take 4 bytes each, the two
  // scroll offsets 2 each. That gives the "1880 + 4 + 4 + 2 + 2".
  const auto paged = [container](GuiObject& o) {
    container(12)(o);
    auto& page = dynamic_cast<ScrollContainer&>(o);
    page.pageIndex = 2;
    page.pageCount = 5;
    page.scrollX = -8;
    page.scrollY = 9;
  };
  // Each size is the sum written above its case. The layout tests use partial sums of the same
  // terms. For example, the system's pop-up stack block starts at 36 + 12 + 2 + 36 + 4 x 70 = 366,
  // and the 1880 after it ends at 2246.
  return {
      // 36 + 12 + 2 + (2 + 34) + 4 x (2 + 68) + 1880 + 8 + 4 + 12 + 4 + 2 + 2 + 3 + 2
      // + 18 + 130 + 106 + 1698 + 4 + 4 + 2 + 4 + 4 + 4
      {"GuiSystem",
       TYPE_GUI_SYSTEM,
       0,
       4257,
       nullptr,
       [](GuiObject& o) { ConfigureSystem(dynamic_cast<GuiSystem&>(o)); },
       {}},
      // 36 + 12 + 4 + 4 + 8 + 106 + (2 + 16 x 106) + 2 + 1 + 1 + 8
      {"StackContainer",
       TYPE_ZORDER_CONTAINER,
       0,
       1880,
       MakeIn5<StackContainer>,
       container(11),
       {}},
      {"ProjectFlag0", kProjectType, 0, 1880, MakeIn5<ProjectPage>, container(13), {}},
      // 1880 + 4 + 4 + 2 + 2
      {"ProjectFlag1", kProjectType, 1, 1892, MakeIn5<ProjectPage>, paged, {}},
      // 1892 + 4; no panel shown: page index -1
      {"PanelHolder", TYPE_PANEL_HOLDER, 0, 1896, MakeIn5<PanelHolder>, paged, {}},
      // 36 + 2 + 2 + 2
      {"WindowFrame",
       TYPE_WINDOW_FRAME,
       0,
       42,
       MakeIn5<WindowFrame>,
       [](GuiObject& o) {
         // A window frame is the object block plus three two-byte fields: 36 + 2 + 2 + 2 = 42.
         ConfigureObject(o, 14);
         auto& frame = dynamic_cast<WindowFrame&>(o);
         frame.titleId = 6;
         frame.modalResult = 3;
         frame.localeMark = 1;
       },
       {}},
      // 36 + 4 + 2 + 2 + 10
      {"RectFigure", TYPE_RECT_FIGURE, 0, 54, MakeIn5<RectFigure>, FigureSetup<RectFigure>(),
       kFigureSkips},
      {"EllipseFigure", TYPE_ELLIPSE_FIGURE, 0, 54, MakeIn5<EllipseFigure>,
       FigureSetup<EllipseFigure>(), kFigureSkips},
      {"PieFigure", TYPE_PIE_FIGURE, 0, 58, MakeIn5<PieFigure>,
       FigureSetup<PieFigure>([](PieFigure& f) {
         // A negative end angle checks that signed angles keep their sign through the data.
         f.startAngle = 300;
         f.endAngle = -450;
       }),
       kFigureSkips},
      {"RoundRectFigure", TYPE_ROUND_RECT_FIGURE, 0, 58, MakeIn5<RoundRectFigure>,
       FigureSetup<RoundRectFigure>([](RoundRectFigure& f) {
         f.radiusX = 4;
         f.radiusY = 6;
       }),
       kFigureSkips},
      // 54 + 10 + 3 x 4
      {"PolygonFigure", TYPE_POLYGON_FIGURE, 0, 76, MakeIn5<PolygonFigure>,
       FigureSetup<PolygonFigure>([](PolygonFigure& f) { ConfigurePoints(f.points); }),
       kFigureSkips},
      // 36 + 4 + 2 + 2 + 4 x 2
      {"LineFigure", TYPE_LINE_FIGURE, 0, 52, MakeIn5<LineFigure>,
       FigureSetup<LineFigure>([](LineFigure& f) {
         // Start and end are two points of 2 + 2 bytes each, the "4 x 2" of the line size.
         f.start = Point{-2, 3};
         f.end = Point{40, 17};
       }),
       kFigureSkips},
      // 44 + 10 + 3 x 4
      {"PolylineFigure", TYPE_POLYLINE_FIGURE, 0, 66, MakeIn5<PolylineFigure>,
       FigureSetup<PolylineFigure>([](PolylineFigure& f) { ConfigurePoints(f.points); }),
       kFigureSkips},
      // 44 + 2 + 2
      {"ArcFigure", TYPE_ARC_FIGURE, 0, 48, MakeIn5<ArcFigure>,
       FigureSetup<ArcFigure>([](ArcFigure& f) {
         // The two angles are the "2 + 2" that the arc adds to the 44 of a line figure.
         f.startAngle = 900;
         f.endAngle = 1800;
       }),
       kFigureSkips},
  };
}

// Builds records of a type and flag, encodes or decodes them through ZBinaryUpdateGuiObject, and
// releases their members.
class ObjectDataSystem : public PartHarness {
 protected:
  // EXPECT rather than ASSERT lets the helper return, so every caller checks the result for null
  // itself.
  GuiObject* Record(uint16_t type, uint8_t flag) {
    GuiObject* record = ZUpObjNewRecord(type, flag);
    EXPECT_NE(record, nullptr);
    return record;
  }
  // Only records that were actually made are released. A non-zero answer from releasing the
  // members fails the test.
  void Free(GuiObject* record, uint8_t flag) {
    if (record != nullptr) {
      EXPECT_EQ(ZUpObjFreeRecordMembers(record, flag), 0);
    }
  }
  // Binds type, flag and record so that Encode and Decode only supply the mode and the cursor.
  static zcommtest::Bound Codec(uint16_t type, uint8_t flag, GuiObject* record) {
    return [=](int32_t m, ZBinaryCursor* c) {
      return ZBinaryUpdateGuiObject(m, type, flag, record, c);
    };
  }
  // The data of a record of (type, flag) filled by the setter.
  // unset takes back what the record does not own before it is released.
  Bytes Written(uint16_t type, uint8_t flag, const std::function<void(GuiObject&)>& set,
                const std::function<void(GuiObject&)>& unset = nullptr) {
    GuiObject* record = Record(type, flag);
    if (record == nullptr) {
      return {};
    }
    set(*record);
    Bytes bytes = Encode(Codec(type, flag, record));
    // The unset hook clears pointers the record does not own before Free. The polyline test, for
    // instance, points the record at the static kCorners, which must not be released.
    if (unset) {
      unset(*record);
    }
    Free(record, flag);
    return bytes;
  }
  // Reads the bytes into a fresh record and releases it: the codec's answer.
  int32_t ReadAndRelease(uint16_t type, uint8_t flag, const Bytes& bytes) {
    GuiObject* record = Record(type, flag);
    if (record == nullptr) {
      // Nothing is decoded when no record could be made. Record has already reported the failure.
      return -99;
    }
    const int32_t result = Decode(Codec(type, flag, record), bytes);
    Free(record, flag);
    return result;
  }
};

class ObjectDataRoundTrip : public ObjectDataSystem, public ::testing::WithParamInterface<Case> {};

TEST_P(ObjectDataRoundTrip, LiveObjectThroughRecordsAndBack) {
  const Case& c = GetParam();
  // Snapshot of pool 8's free space, checked again at the end. After all the decoding and
  // releasing, pool 8 must be back where it started.
  const uint32_t pool8 = PoolFree(8);
  // The system case has no maker and copies from the application object itself.
  GuiObject* live = c.make ? c.make() : app;
  ASSERT_NE(live, nullptr);
  c.configure(*live);

  GuiObject* record = Record(c.type, c.flag);
  ASSERT_NE(record, nullptr);
  // Copying must answer 1. A class whose virtual copy refuses this record shows up here.
  ASSERT_EQ(CopyAs(c.type, c.flag, *live, *record), 1u);
  const Bytes first = Encode(Codec(c.type, c.flag, record));
  // The encoded size must equal the hand-worked sum for the configured object.
  EXPECT_EQ(first.size(), c.size);

  GuiObject* read = Record(c.type, c.flag);
  uint64_t used = 0;
  // Decoding must consume exactly the bytes written, with nothing left over.
  EXPECT_EQ(Decode(Codec(c.type, c.flag, read), first, &used), 0);
  EXPECT_EQ(used, first.size());
  // Type and pool come from the record that was built, not from the data.
  EXPECT_EQ(read->type, c.type);
  EXPECT_EQ(read->pool, ZUPOBJ_POOL);
  // Re-encoding the decoded record must give the same bytes, so nothing is lost or moved on the
  // way in.
  EXPECT_EQ(ToHex(Encode(Codec(c.type, c.flag, read))), ToHex(first));

  // Assigned into a fresh object and copied again: the same data but for the fields
  // Assign leaves alone.
  GuiObject* fresh = c.make ? c.make() : MakeIn5<GuiSystem>();
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(AssignAs(c.type, c.flag, *fresh, *read), 1u);
  GuiObject* again = Record(c.type, c.flag);
  ASSERT_EQ(CopyAs(c.type, c.flag, *fresh, *again), 1u);
  Bytes third = Encode(Codec(c.type, c.flag, again));
  ASSERT_EQ(third.size(), first.size());
  Bytes expected = first;
  // For each skipped range, the fresh object's bytes are copied into the expectation, and those
  // bytes must really differ. If Assign starts carrying the field, the stale skip entry fails the
  // test.
  for (const Skipped& s : c.skipped) {
    bool differs = false;
    for (size_t i = s.offset; i < s.offset + s.size; ++i) {
      differs = differs || expected[i] != third[i];
      expected[i] = third[i];
    }
    EXPECT_TRUE(differs) << s.field << " is carried after all";
  }
  // Outside the skipped ranges, the object rebuilt by Assign must copy back byte for byte.
  EXPECT_EQ(ToHex(third), ToHex(expected));

  Free(record, c.flag);
  Free(read, c.flag);
  Free(again, c.flag);
  if (c.make) {
    Discard(live);
    Discard(fresh);
  } else {
    EngineDelete(fresh, 5, 0);
  }

  // Cut anywhere, the data is refused and what was read goes back with the record.
  for (size_t cut = 0; cut < first.size(); ++cut) {
    const Bytes part(first.begin(), first.begin() + static_cast<ptrdiff_t>(cut));
    ASSERT_EQ(ReadAndRelease(c.type, c.flag, part), ZCOMM_ERR_FAILURE) << "cut at " << cut;
  }
  EXPECT_EQ(PoolFree(8), pool8);
}

INSTANTIATE_TEST_SUITE_P(Types, ObjectDataRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- the layout -----------------------------------------------------------------------

uint32_t At32(const Bytes& b, size_t offset) {
  return (uint32_t{b[offset]} << 24) | (uint32_t{b[offset + 1]} << 16) |
         (uint32_t{b[offset + 2]} << 8) | b[offset + 3];
}
// Reads a big-endian 16-bit value.
uint16_t At16(const Bytes& b, size_t offset) {
  return static_cast<uint16_t>((b[offset] << 8) | b[offset + 1]);
}

// Fields no copy fills, set on the record itself: where they lie and that they come back.
TEST_F(ObjectDataSystem, ContainerBlockFieldsLieWhereCountedAndReadBack) {
  // These fields are set on the record directly, because no copy from a live object fills them.
  const auto set = [](GuiObject& o) {
    auto& c = dynamic_cast<ContainerBase&>(o);
    c.blinkClock = 0x0102030405060708ull;
    c.dirtyList.count = 5;
    c.layerDirtyLists[15].rects[0] = Rect{1, 2, 3, 4};
    c.localeChanged = 0xBEEF;
    c.blinkPhase = 1;
    c.pressTracking = 2;
    c.margins[0] = 11;
    c.margins[3] = 44;
  };
  const Bytes bytes = Written(TYPE_ZORDER_CONTAINER, 0, set);
  ASSERT_EQ(bytes.size(), 1880u);
  // The container's own block follows the 36-byte object block.
  const size_t block = 36;
  // The 64-bit blink clock is written high word first, at block offsets 20 and 24.
  EXPECT_EQ(At32(bytes, block + 20), 0x01020304u);
  EXPECT_EQ(At32(bytes, block + 24), 0x05060708u);
  EXPECT_EQ(At16(bytes, block + 28), 6);                  // the own list's rectangle count
  EXPECT_EQ(At32(bytes, block + 28 + 76), 5u);            // its dirty count
  // The per-layer lists start at 12 + 4 + 4 + 8 + 106 = 134, with their count first.
  EXPECT_EQ(At16(bytes, block + 134), OBJ_MAX_LAYER);     // the per-layer lists
  EXPECT_EQ(At16(bytes, block + 136 + 15 * 106 + 2), 1);  // layer 16's first rectangle
  // Past 136 + 16 x 106 = 1832 come the locale mark (2 bytes), two single bytes, and four 2-byte
  // margins ending at 1844. Added to the 36 of the object block, that makes the 1880 total.
  EXPECT_EQ(At16(bytes, block + 1832), 0xBEEF);
  EXPECT_EQ(bytes[block + 1834], 1);
  EXPECT_EQ(bytes[block + 1835], 2);
  EXPECT_EQ(At16(bytes, block + 1836), 11);
  EXPECT_EQ(At16(bytes, block + 1842), 44);

  // Reading back shows that the fields placed at these offsets land in the right members again.
  auto* read = dynamic_cast<ContainerBase*>(Record(TYPE_ZORDER_CONTAINER, 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Decode(Codec(TYPE_ZORDER_CONTAINER, 0, read), bytes), 0);
  EXPECT_EQ(read->blinkClock, 0x0102030405060708ull);
  EXPECT_EQ(read->pressTracking, 2);
  EXPECT_EQ(read->margins[3], 44);
  EXPECT_EQ(read->layerDirtyLists[15].rects[0].bottom, 4);
  Free(read, 0);
}

TEST_F(ObjectDataSystem, SystemFieldsLieWhereCountedAndReadBack) {
  // Sets fields across the whole system record so that each of the counted offsets below holds a
  // recognisable value.
  const auto set = [](GuiObject& o) {
    auto& s = dynamic_cast<GuiSystem&>(o);
    s.layerColors4[16] = 0x00ABCDEF;
    s.popupStack.id = 0x0777;
    s.popupStack.margins[1] = 5;
    s.dirtyRect = Rect{1, 2, 3, 4};
    s.screenSlots[1] = 1;
    s.popupSlots[9] = 1;
    s.forwardMode = FORWARD_ALL;
    s.layerDirtyRects[15] = Rect{9, 9, 9, 9};
    s.systemTimerUsers = -2;
    s.openScreenGuard = 1;
    s.pressCancelRequests = 0x0C;
    s.lastPointerX = 123;
    s.lastPointerY = 45;
    s.pendingEvents = 0xA5A5A5A5;
  };
  const Bytes bytes = Written(TYPE_GUI_SYSTEM, 0, set);
  ASSERT_EQ(bytes.size(), 4257u);
  // Each layer table starts with its size as a count. Attributes start at 36 + 12 + 2 = 50.
  EXPECT_EQ(At16(bytes, 50), SYSTEM_LAYER_TABLE_SIZE);
  // Colours 4 is the fourth 70-byte table after the attributes (86 + 3 x 70 = 296). Its entries
  // start past the 2-byte count.
  EXPECT_EQ(At32(bytes, 296 + 2 + 16 * 4), 0x00ABCDEFu);  // colours 4, layer 16
  // The pop-up stack is a whole container's data, starting with its own object block, so its type
  // comes first.
  EXPECT_EQ(At16(bytes, 366), TYPE_ZORDER_CONTAINER);     // the pop-up stack's block
  EXPECT_EQ(At16(bytes, 366 + 2), 0x0777);
  // Margin 1 lies at 1838 within the pop-up stack's data: the margins start at 36 + 1800 = 1836,
  // plus 2 for the second margin.
  EXPECT_EQ(At16(bytes, 366 + 36 + 1838), 5);
  // 2246 is the dirty rectangle right after the pop-up stack. Its fourth field, at +6, holds the 4
  // of Rect{1, 2, 3, 4}.
  EXPECT_EQ(At16(bytes, 2246 + 6), 4);
  EXPECT_EQ(At16(bytes, 2254), SYSTEM_SCREEN_SLOTS);
  // Slots take one byte each after their 2-byte count, so screen slot 1 sits at 2254 + 2 + 1.
  EXPECT_EQ(bytes[2257], 1);
  EXPECT_EQ(At16(bytes, 2258), SYSTEM_POPUP_SLOTS);
  // Pop-up slot 9 sits at 2258 + 2 + 9.
  EXPECT_EQ(bytes[2269], 1);
  EXPECT_EQ(bytes[2279], FORWARD_ALL);
  EXPECT_EQ(At16(bytes, 2301), OBJ_MAX_LAYER);
  // Layer 15's rectangle starts at 2303 + 15 x 8.
  EXPECT_EQ(At16(bytes, 2303 + 15 * 8), 9);
  // The timer users take four bytes from 4235. 4237 is their low half, so -2 shows as 0xFFFE.
  EXPECT_EQ(At16(bytes, 4237), 0xFFFE);
  EXPECT_EQ(bytes[4244], 1);
  EXPECT_EQ(At16(bytes, 4247), 0x0C);
  EXPECT_EQ(At16(bytes, 4249), 123);
  EXPECT_EQ(At16(bytes, 4251), 45);
  EXPECT_EQ(At32(bytes, 4253), 0xA5A5A5A5u);

  auto* read = dynamic_cast<GuiSystem*>(Record(TYPE_GUI_SYSTEM, 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Decode(Codec(TYPE_GUI_SYSTEM, 0, read), bytes), 0);
  EXPECT_EQ(read->popupStack.id, 0x0777);
  EXPECT_EQ(read->popupStack.type, TYPE_ZORDER_CONTAINER);
  EXPECT_EQ(read->popupSlots[9], 1);
  EXPECT_EQ(read->systemTimerUsers, -2);
  EXPECT_EQ(read->lastPointerY, 45);
  // The whole system re-encodes to the same bytes after the read.
  EXPECT_EQ(ToHex(Encode(Codec(TYPE_GUI_SYSTEM, 0, read))), ToHex(bytes));
  Free(read, 0);
}

TEST_F(ObjectDataSystem, PanelHolderEndsWithItsPanelIdAfterThePageFields) {
  const Bytes bytes = Written(TYPE_PANEL_HOLDER, 0, [](GuiObject& o) {
    auto& holder = dynamic_cast<PanelHolder&>(o);
    holder.pageIndex = -1;
    holder.pageCount = 3;
    holder.scrollX = -1;
    holder.scrollY = 2;
    holder.panelId = 0x12345678;
  });
  ASSERT_EQ(bytes.size(), 1896u);
  // After the 1880 container bytes come page index -1 and page count 3 as four bytes each, the two
  // scroll offsets as two bytes each, and then the panel id.
  EXPECT_EQ(ToHex(Bytes(bytes.begin() + 1880, bytes.end())), "FFFFFFFF00000003FFFF000212345678");
}

// ---- damaged data -----------------------------------------------------------------------

struct CountCase {
  const char* field = "";
  uint16_t type = 0;
  size_t offset = 0;  // of the u16 count
  // The table size plus one, the first value the read must refuse.
  uint32_t value = 0;
  bool dirtyCount = false;  // the u32 count of a dirty-region list, at most 5
};

// Each count is raised past its table in otherwise valid data. The read must refuse it and release
// the record.
TEST_F(ObjectDataSystem, CountsAboveTheirTablesAreRefused) {
  const CountCase cases[] = {
      {"layer attributes", TYPE_GUI_SYSTEM, 50, 18},
      {"layer colours 1", TYPE_GUI_SYSTEM, 86, 18},
      {"layer colours 4", TYPE_GUI_SYSTEM, 296, 18},
      {"pop-up stack layer lists", TYPE_GUI_SYSTEM, 366 + 36 + 134, 17},
      {"screen slots", TYPE_GUI_SYSTEM, 2254, 3},
      {"pop-up slots", TYPE_GUI_SYSTEM, 2258, 11},
      {"layer dirty flags", TYPE_GUI_SYSTEM, 2283, 17},
      {"layer dirty rectangles", TYPE_GUI_SYSTEM, 2301, 17},
      {"system layer lists", TYPE_GUI_SYSTEM, 2537, 17},
      {"system dirty list rectangles", TYPE_GUI_SYSTEM, 2431, 7},
      {"container layer lists", TYPE_ZORDER_CONTAINER, 36 + 134, 17},
      {"container dirty list rectangles", TYPE_ZORDER_CONTAINER, 36 + 28, 7},
      {"container dirty list kinds", TYPE_ZORDER_CONTAINER, 36 + 28 + 80, 7},
      {"container dirty count", TYPE_ZORDER_CONTAINER, 36 + 28 + 76, 6, true},
      {"system dirty count", TYPE_GUI_SYSTEM, 2431 + 76, 6, true},
      {"panel holder layer lists", TYPE_PANEL_HOLDER, 36 + 134, 17},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.field);
    // With an empty setter, each count in the data is the table constant and each dirty count is
    // 0.
    Bytes bytes = Written(c.type, 0, [](GuiObject&) {});
    // The offset must lie inside the data, with room for a four-byte count.
    ASSERT_GT(bytes.size(), c.offset + 4);
    if (c.dirtyCount) {
      ASSERT_EQ(At32(bytes, c.offset), 0u);
      // Only the low byte is written, since the value is below 256 and the rest is already zero.
      bytes[c.offset + 3] = static_cast<uint8_t>(c.value);
    } else {
      ASSERT_EQ(At16(bytes, c.offset), c.value - 1);  // the constant sits there
      // The new count is written big-endian over the constant that was there.
      bytes[c.offset] = static_cast<uint8_t>(c.value >> 8);
      bytes[c.offset + 1] = static_cast<uint8_t>(c.value);
    }
    EXPECT_EQ(ReadAndRelease(c.type, 0, bytes), ZCOMM_ERR_FAILURE);
  }
}

TEST_F(ObjectDataSystem, AShorterCountKeepsTheRestOfTheTable) {
  // Three layer attributes, then the rest of the data moved up.
  Bytes bytes = Written(TYPE_GUI_SYSTEM, 0, [](GuiObject& o) {
    auto& s = dynamic_cast<GuiSystem&>(o);
    for (uint16_t& a : s.layerAttributes) a = 7;
  });
  // The attributes count is 17, so its high byte is already 0 and only the low byte changes, to 3.
  bytes[51] = 3;
  // Removes entries 3 to 16 (14 entries of 2 bytes), so the data after the table moves up as if
  // only three were written.
  bytes.erase(bytes.begin() + 52 + 6, bytes.begin() + 52 + 34);
  auto* read = dynamic_cast<GuiSystem*>(Record(TYPE_GUI_SYSTEM, 0));
  ASSERT_NE(read, nullptr);
  // A marker in entry 3 shows the read leaves entries past the count alone.
  read->layerAttributes[3] = 0x0D0D;
  EXPECT_EQ(Decode(Codec(TYPE_GUI_SYSTEM, 0, read), bytes), 0);
  EXPECT_EQ(read->layerAttributes[2], 7);
  EXPECT_EQ(read->layerAttributes[3], 0x0D0D);
  Free(read, 0);
}

TEST_F(ObjectDataSystem, PointListsAreReadIntoPool8AndGoWithTheRecord) {
  const uint32_t pool8 = PoolFree(8);
  const Bytes bytes = Written(
      TYPE_POLYLINE_FIGURE, 0,
      [](GuiObject& o) {
        auto& f = dynamic_cast<PolylineFigure&>(o);
        f.points.count = 3;
        // The record borrows the static corners. The unset hook below clears them before the
        // record is released.
        f.points.points = const_cast<Point*>(kCorners);
      },
      [](GuiObject& o) { dynamic_cast<PolylineFigure&>(o).points = PointList{}; });
  auto* read = dynamic_cast<PolylineFigure*>(Record(TYPE_POLYLINE_FIGURE, 0));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Decode(Codec(TYPE_POLYLINE_FIGURE, 0, read), bytes), 0);
  ASSERT_EQ(read->points.count, 3);
  // Points read from the data land in pool 8, which the release returns.
  EXPECT_TRUE(InPool(read->points.points, 8));
  EXPECT_EQ(read->points.points[2].x, -5);
  Free(read, 0);

  // A count beyond the data is refused before anything is allocated.
  Bytes longer = bytes;
  // The point count sits at 36 + 4 + 2 + 2 = 44. Setting it to 0x40 asks for 64 points, but only 3
  // follow in the data.
  longer[44] = 0x00;
  longer[45] = 0x40;
  EXPECT_EQ(ReadAndRelease(TYPE_POLYLINE_FIGURE, 0, longer), ZCOMM_ERR_FAILURE);
  // Nothing from the refused read is left allocated in pool 8.
  EXPECT_EQ(PoolFree(8), pool8);
}

}  // namespace
