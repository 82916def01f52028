/*
 * Checks that the object element reader and writer agree. RoundTrip reads bytes into an element,
 * writes it again through Write, and releases it. Write runs a measure pass and then a write pass
 * whose used size must equal the measure. ObjectElementIdentity runs RoundTrip on the input and
 * then on the first output, and requires the two writings to match and pool
 * ZUPOBJ_POOL/ZUPOBJ_SUB_POOL to end with the same used blocks and free total.
 * ObjectElementExamples builds elements by hand, writes them with the same Write, and returns the
 * bytes as named seeds that say whether the element should be placed.
 */
#include "tests/support/object_element_identity.h"

#include "engine/objects/gui_object.h"
#include "engine/objects/obj_codes.h"
#include "engine/port/port_pool.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zupobj.h"
#include "tests/support/gui_data_identity.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

// Measures and writes the element; empty text when both agree.
std::string Write(ZCommObjectElement* element, Bytes* out) {
  // The measure pass only counts bytes; the buffer is then sized to exactly that count, and the
  // write must use all of it.
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  if (ZBinaryObjectElement(ZBINARY_MEASURE, element, &measure) != 0) return "measure failed";
  out->assign(measure.count, 0);
  ZBinaryCursor cursor = ZBinaryWriteCursor(out->data(), out->size());
  if (ZBinaryObjectElement(ZBINARY_WRITE, element, &cursor) != 0) return "write failed";
  if (ZBinaryCursorUsed(cursor) != measure.count) return "measure unlike write";
  return "";
}

// Reads an element and writes it again: *result the read's answer.
std::string RoundTrip(const uint8_t* data, size_t size, int32_t* result, Bytes* written) {
  ZCommObjectElement element;
  ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
  *result = ZBinaryObjectElement(ZBINARY_READ, &element, &cursor);
  std::string diff;
  // An overrun is reported even when the read returned 0, and in that case no write is attempted.
  if (cursor.position > cursor.end) diff = "read past the data";
  if (*result == 0 && diff.empty()) diff = Write(&element, written);
  // Checked before the release, so a record left behind by a refused read is reported rather than
  // quietly freed.
  if (*result != 0 && element.record != nullptr) diff = "record kept after a refusal";
  ZCommReleaseObjectElement(&element);
  return diff;
}

}  // namespace

std::string ObjectElementIdentity(const uint8_t* data, size_t size, bool* placed) {
  if (placed != nullptr) *placed = false;
  GuiDataUsePool8();
  PoolStats before;
  // Taken before either round trip, so allocations by both reads show up in the balance at the
  // end.
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &before);
  int32_t result = 0;
  Bytes first;
  std::string diff = RoundTrip(data, size, &result, &first);
  // Only the first read decides this; the second round trip cannot change it.
  if (placed != nullptr) *placed = result == 0;
  // A refused input returns an empty text, unless the pool check below finds an imbalance.
  if (diff.empty() && result == 0) {
    Bytes second;
    // The writer produced these bytes, so a refusal counts as a difference, and the second writing
    // must match the first byte for byte.
    diff = RoundTrip(first.data(), first.size(), &result, &second);
    if (diff.empty() && result != 0) diff = "written element refused";
    if (diff.empty() && second != first) diff = "second writing differs";
  }
  PoolStats after;
  PortPoolCheck(ZUPOBJ_POOL, ZUPOBJ_SUB_POOL, &after);
  // Compared only when nothing differed yet, so the first difference found is the one returned.
  if (diff.empty() &&
      (after.usedBlocks != before.usedBlocks || after.totalFree != before.totalFree)) {
    diff = "pool 8 not balanced";
  }
  return diff;
}

std::vector<ObjectElementExample> ObjectElementExamples() {
  GuiDataUsePool8();
  struct Spec {
    const char* name;
    uint16_t type;
    uint8_t flag;
    uint16_t id;
    std::vector<ZCommPathPair> path;  // the element's pair (type, id) is added last
    bool placed;
  };
  // Each unplaced row changes one thing from "blank": an empty path, a first pair other than the
  // system, a nonzero flag, or a last pair that is not the element's own.
  const Spec specs[] = {
      {"blank", TYPE_BLANK_PART, 0, 5, {{TYPE_GUI_SYSTEM, 0}}, true},
      {"blank-deep",
       TYPE_BLANK_PART,
       0,
       0x1234,
       {{TYPE_GUI_SYSTEM, 0}, {0x6001, 1}, {0x0105, 2}, {0x6002, 3}},
       true},
      {"blank-popup",
       TYPE_BLANK_PART,
       0,
       9,
       {{TYPE_GUI_SYSTEM, 0}, {0x0102, 0}, {0x0104, 4}, {0x6003, 4}},
       true},
      {"no-data-type", 0xE010, 0, 0, {{TYPE_GUI_SYSTEM, 0}}, true},
      {"no-data-type-high", 0xFFFF, 0, 0, {{TYPE_GUI_SYSTEM, 0}, {0x6001, 2}}, true},
      {"unplaced-empty-path", TYPE_BLANK_PART, 0, 5, {}, false},
      {"unplaced-first-pair", TYPE_BLANK_PART, 0, 5, {{0x0102, 0}}, false},
      {"unplaced-flag-2", TYPE_BLANK_PART, 2, 5, {{TYPE_GUI_SYSTEM, 0}}, false},
      {"unplaced-flag-1", TYPE_BLANK_PART, 1, 5, {{TYPE_GUI_SYSTEM, 0}}, false},
      {"unplaced-last-id",
       TYPE_BLANK_PART,
       0,
       5,
       {{TYPE_GUI_SYSTEM, 0}, {TYPE_BLANK_PART, 6}},
       false},
  };
  std::vector<ObjectElementExample> out;
  for (const Spec& spec : specs) {
    ZCommObjectElement element;
    element.type = spec.type;
    element.flag = spec.flag;
    // Only types below 0xE000 get a record; if one cannot be made, the row is dropped instead of
    // being written without a record.
    if (spec.type < 0xE000) {
      element.record = ZUpObjNewRecord(spec.type, spec.flag);
      if (element.record == nullptr) continue;
      element.record->id = spec.id;
      element.record->x = 10;
      element.record->width = 40;
    }
    std::vector<ZCommPathPair> path = spec.path;
    // The empty-path and the last-id examples keep their path as given.
    if (!path.empty() && std::string(spec.name) != "unplaced-last-id") {
      // For example, "blank" ends up with the path (TYPE_GUI_SYSTEM,0),(TYPE_BLANK_PART,5).
      path.push_back({spec.type, spec.id});
    }
    element.pathLength = static_cast<uint8_t>(path.size());
    for (size_t i = 0; i < path.size(); ++i) element.path[i] = path[i];
    Bytes bytes;
    const std::string diff = Write(&element, &bytes);
    // Released whether or not the write worked; a failed write only leaves the example out.
    ZCommReleaseObjectElement(&element);
    if (diff.empty()) out.push_back({std::string("element-") + spec.name, bytes, spec.placed});
  }
  return out;
}

}  // namespace testsupport
