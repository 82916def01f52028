/*
 * Runs the record and page-node codecs through a read, a measure-and-write, and a second read and
 * write, and reports the first step that fails. RecordRoundTrip and NodeRoundTrip each read into a
 * fresh value, pass it to Write and free it. GuiRecordIdentity splits the input by its pick byte
 * and chains two round trips: the second must read the whole first output and write it back byte
 * for byte. GuiRecordPattern builds each sample's record from a counting byte run sent through the
 * same round trip. GuiRecordExamples turns those patterns, and page nodes built from them, into
 * seeds with their prefixes.
 */
#include "tests/support/gui_record_identity.h"

#include "engine/objects/obj_codes.h"
#include "remote/format/zbinary.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_packet.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

// Measures and writes with one codec; empty text or what failed.
template <class Codec>
std::string Write(Codec codec, Bytes* out) {
  // The measure pass counts the bytes the codec would write; that count sizes the buffer exactly,
  // so the write pass can be checked against it.
  ZBinaryCursor measure = ZBinaryMeasureCursor();
  if (codec(ZBINARY_MEASURE, &measure) != 0) return "accepted value does not measure";
  out->assign(measure.count, 0);
  ZBinaryCursor write = ZBinaryWriteCursor(out->data(), out->size());
  if (codec(ZBINARY_WRITE, &write) != 0) return "accepted value does not write";
  // A write that ends short of the measured count means the codec's two modes took different paths
  // over the same value.
  if (ZBinaryCursorUsed(write) != measure.count) return "measure and write differ";
  return "";
}

// Reads one record into a fresh heap record and writes it again into *out (empty when
// refused). *used: the bytes the read passed.
std::string RecordRoundTrip(uint16_t type, uint16_t pageKind, const uint8_t* data, size_t size,
                            bool* accepted, uint64_t* used, Bytes* out) {
  *accepted = false;
  out->clear();
  ObjectRecordHeader* record = nullptr;
  // A type the codec cannot create is not a difference: the result is an empty text with *accepted
  // still false.
  if (ZBinaryNewObjectRecord(type, pageKind, &record) != 0 || record == nullptr) return "";
  ZBinaryCursor read = ZBinaryReadCursor(data, size);
  const int32_t result = ZBinaryObjectRecord(ZBINARY_READ, pageKind, type, record, &read);
  std::string diff;
  // The overrun check runs whatever the result, so a refused read that passed the end is still
  // reported.
  if (read.position > read.end) diff = "read past the data";
  // The record was created for type, so the read must leave the header's type as it was.
  if (diff.empty() && record->type != type) diff = "the read changed the record's type";
  *used = ZBinaryCursorUsed(read);
  *accepted = result == 0;
  // Only an accepted, in-bounds read is written again; otherwise *out stays empty.
  if (diff.empty() && result == 0) {
    diff =
        Write([&](int32_t m,
                  ZBinaryCursor* c) { return ZBinaryObjectRecord(m, pageKind, type, record, c); },
              out);
  }
  // Reached on every path after creation, refusal and write failure included.
  ZBinaryFreeObjectRecord(record);
  return diff;
}

// Like RecordRoundTrip but for a page node: its records are created and freed through the object
// record hooks, and the node itself is a local.
std::string NodeRoundTrip(const uint8_t* data, size_t size, bool* accepted, uint64_t* used,
                          Bytes* out) {
  const ZBinaryRecordHooks& hooks = ZBinaryObjectRecordHooks();
  out->clear();
  ZCommPageNode node;
  ZBinaryCursor read = ZBinaryReadCursor(data, size);
  const int32_t result = ZBinaryPageNode(ZBINARY_READ, &node, hooks, &read);
  std::string diff;
  if (read.position > read.end) diff = "read past the data";
  *used = ZBinaryCursorUsed(read);
  *accepted = result == 0;
  if (diff.empty() && result == 0) {
    diff = Write([&](int32_t m, ZBinaryCursor* c) { return ZBinaryPageNode(m, &node, hooks, c); },
                 out);
  }
  // Runs on every path, refused reads included.
  ZBinaryFreePageNode(&node, hooks);
  return diff;
}

// Big-endian: bytes 0x01 0x02 give 0x0102.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

// Inverse of Word: 0x0102 put at index 0 stores 0x01 then 0x02; at + 1 must lie inside bytes.
void PutWord(Bytes* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value >> 8);
  (*bytes)[at + 1] = static_cast<uint8_t>(value);
}

// Puts the pick byte, and for records the type and page kind, in front of written bytes.
Bytes WithPrefix(std::initializer_list<uint8_t> prefix, const Bytes& bytes) {
  Bytes out(prefix);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// A record of a sample read from its pattern, for building page nodes; null on failure.
ObjectRecordHeader* SampleRecord(const GuiRecordSample& sample) {
  // Built from the pattern, so a sample its codec refuses gives null here too.
  const Bytes pattern = GuiRecordPattern(sample);
  ObjectRecordHeader* record = nullptr;
  if (pattern.empty() || ZBinaryNewObjectRecord(sample.type, sample.pageKind, &record) != 0 ||
      record == nullptr) {
    return nullptr;
  }
  // On refusal the record is freed, so the caller owns only a non-null result and frees it with
  // ZBinaryFreeObjectRecord.
  ZBinaryCursor read = ZBinaryReadCursor(pattern.data(), pattern.size());
  if (ZBinaryObjectRecord(ZBINARY_READ, sample.pageKind, sample.type, record, &read) != 0) {
    ZBinaryFreeObjectRecord(record);
    return nullptr;
  }
  return record;
}

// First match wins: TYPE_LAMP_PART finds LampPartNoStates, whose count is 0, before LampPart with
// count 3.
const GuiRecordSample* SampleOf(uint16_t type) {
  for (const GuiRecordSample& sample : GuiRecordSamples()) {
    if (sample.type == type) return &sample;
  }
  return nullptr;
}

}  // namespace

// Built on the first call. The lamp, polygon and polyline entries carry list counts 3, 4 and 2,
// and the two project entries use the raw type words as given.
const std::vector<GuiRecordSample>& GuiRecordSamples() {
  static const std::vector<GuiRecordSample> samples = {
      {"GuiSystem", TYPE_GUI_SYSTEM, 0x100, 0},
      {"StackContainer", TYPE_ZORDER_CONTAINER, 0x100, 0},
      {"ProjectScreen", 0x6001, 0x100, 0},
      {"ProjectPage", 0x7FFF, 0x108, 0},
      {"WindowFrame", TYPE_WINDOW_FRAME, 0x100, 0},
      {"PanelHolder", TYPE_PANEL_HOLDER, 0x100, 0},
      {"BlankPart", TYPE_BLANK_PART, 0x100, 0},
      {"ButtonPart", TYPE_BUTTON_PART, 0x100, 0},
      {"LampPartNoStates", TYPE_LAMP_PART, 0x100, 0},
      {"LampPart", TYPE_LAMP_PART, 0x100, 3},
      {"LabelPart", TYPE_LABEL_PART, 0x100, 0},
      {"EditBoxPart", TYPE_EDIT_BOX_PART, 0x100, 0},
      {"ListBoxPart", TYPE_LIST_BOX_PART, 0x100, 0},
      {"CheckBoxPart", TYPE_CHECK_BOX_PART, 0x100, 0},
      {"RadioButtonPart", TYPE_RADIO_BUTTON_PART, 0x100, 0},
      {"SpinPart", TYPE_SPIN_PART, 0x100, 0},
      {"BarGraphPart", TYPE_BAR_GRAPH_PART, 0x100, 0},
      {"ScrollBarPart", TYPE_SCROLL_BAR_PART, 0x100, 0},
      {"TablePart", TYPE_TABLE_PART, 0x100, 0},
      {"TextPart", TYPE_TEXT_PART, 0x100, 0},
      {"ImeEditPart", TYPE_IME_EDIT_PART, 0x100, 0},
      {"TickerPart", TYPE_TICKER_PART, 0x100, 0},
      {"ImageTextPart", TYPE_IMAGE_TEXT_PART, 0x100, 0},
      {"RectFigure", TYPE_RECT_FIGURE, 0x100, 0},
      {"EllipseFigure", TYPE_ELLIPSE_FIGURE, 0x100, 0},
      {"PieFigure", TYPE_PIE_FIGURE, 0x100, 0},
      {"PolygonFigure", TYPE_POLYGON_FIGURE, 0x100, 4},
      {"RoundRectFigure", TYPE_ROUND_RECT_FIGURE, 0x100, 0},
      {"LineFigure", TYPE_LINE_FIGURE, 0x100, 0},
      {"PolylineFigure", TYPE_POLYLINE_FIGURE, 0x100, 2},
      {"ArcFigure", TYPE_ARC_FIGURE, 0x100, 0},
  };
  return samples;
}

Bytes GuiRecordPattern(const GuiRecordSample& sample) {
  // Byte i is (i + 1) mod 256, so 1, 2, …, 255, 0, 1, …; neighbouring fields get different values.
  Bytes run(4096);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i + 1);
  // The first word is the header's type, so the read leaves the type that RecordRoundTrip checks.
  PutWord(&run, 0, sample.type);
  // The list counts are overwritten with the sample's count at fixed offsets of this run, so the
  // list length is the sample's and not a pattern word.
  switch (sample.type) {
    case TYPE_LAMP_PART:
      run[47] = static_cast<uint8_t>(sample.count);  // after the shape kind
      break;
    case TYPE_POLYGON_FIGURE:
      PutWord(&run, 36, sample.count);  // after the fill
      break;
    case TYPE_POLYLINE_FIGURE:
      PutWord(&run, 26, sample.count);  // after the line style
      break;
    case TYPE_TICKER_PART:
      PutWord(&run, 18, 0);  // the mode word's high half
      break;
    default: break;
  }
  bool accepted = false;
  uint64_t used = 0;
  Bytes out;
  const std::string diff =
      RecordRoundTrip(sample.type, sample.pageKind, run.data(), run.size(), &accepted, &used, &out);
  // Only a full round trip yields a pattern: the rewritten bytes, so run bytes the read left over
  // are dropped.
  if (!diff.empty() || !accepted) return {};
  return out;
}

std::string GuiRecordIdentity(const uint8_t* data, size_t size, bool* accepted) {
  if (accepted != nullptr) *accepted = false;
  // Empty input picks nothing; *accepted stays false.
  if (size == 0) return "";
  // The low bit of the pick byte decides the reader: 0x03 picks a record, 0x02 a page node.
  const bool record = (data[0] & 1) != 0;
  // A record needs the pick byte plus two words; shorter input is refused silently.
  if (record && size < 5) return "";
  const uint16_t type = record ? Word(data + 1) : 0;
  const uint16_t pageKind = record ? Word(data + 3) : 0;
  const uint8_t* body = data + (record ? 5 : 1);
  const size_t bodySize = size - (record ? 5 : 1);
  auto roundTrip = [&](const uint8_t* bytes, size_t count, bool* taken, uint64_t* used,
                       Bytes* out) {
    return record ? RecordRoundTrip(type, pageKind, bytes, count, taken, used, out)
                  : NodeRoundTrip(bytes, count, taken, used, out);
  };
  const std::string name = record ? "record" : "page node";
  bool taken = false;
  uint64_t used = 0;
  Bytes first;
  std::string diff = roundTrip(body, bodySize, &taken, &used, &first);
  if (accepted != nullptr) *accepted = taken;
  if (diff.empty() && taken) {
    bool again = false;
    Bytes second;
    // The second pass reads the first output, and used now holds what that read consumed, so it
    // must equal the first output's size.
    diff = roundTrip(first.data(), first.size(), &again, &used, &second);
    if (diff.empty() && !again) diff = "written bytes refused";
    if (diff.empty() && used != first.size()) diff = "written bytes not read whole";
    // Byte equality of the two writings is the identity itself.
    if (diff.empty() && second != first) diff = "second writing differs";
  }
  // The reader is named in front, e.g. "record: measure and write differ".
  return diff.empty() ? "" : name + ": " + diff;
}

std::vector<GuiRecordExample> GuiRecordExamples() {
  std::vector<GuiRecordExample> out;
  for (const GuiRecordSample& sample : GuiRecordSamples()) {
    const Bytes pattern = GuiRecordPattern(sample);
    if (pattern.empty()) continue;
    const auto type = sample.type;
    const auto kind = sample.pageKind;
    // Record seed: pick byte 1, then type and kind big-endian, then the pattern; type 0x6001 under
    // kind 0x100 starts 01 60 01 01 00.
    out.push_back({std::string("record-") + sample.name,
                   WithPrefix({1, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                               static_cast<uint8_t>(kind >> 8), static_cast<uint8_t>(kind)},
                              pattern)});
  }

  // Page nodes: a record with a second one, a project type under a kind with project
  // types and under one without, a type without record, a record with a point list.
  struct Node {
    const char* name;
    uint16_t pageKind;
    uint16_t type;
    uint16_t secondType;  // 0: none
  };
  static const Node nodes[] = {
      {"lamp-with-label", 0x100, TYPE_LAMP_PART, TYPE_LABEL_PART},
      {"project-screen", 0x103, 0x6001, 0},
      {"project-under-0x101", 0x101, 0x6001, 0},
      {"no-record-type", 0x100, 0xE000, 0},
      {"polygon", 0x106, TYPE_POLYGON_FIGURE, TYPE_BLANK_PART},
      {"system", 0x107, TYPE_GUI_SYSTEM, 0},
  };
  for (const Node& made : nodes) {
    // Takes the type's first sample but reads it under the given page kind. Null when the type has
    // no sample (as for 0xE000) or the read refuses it.
    auto recordOf = [](uint16_t type, uint16_t pageKind) -> ObjectRecordHeader* {
      const GuiRecordSample* sample = SampleOf(type);
      if (sample == nullptr) return nullptr;
      return SampleRecord({sample->name, type, pageKind, sample->count});
    };
    ZCommPageNode node;
    node.pageKind = made.pageKind;
    node.recordType = made.type;
    node.record = recordOf(made.type, made.pageKind);
    // The second record is read under page kind 0.
    node.secondRecord = made.secondType != 0 ? recordOf(made.secondType, 0) : nullptr;
    node.childCount = 2;
    Bytes bytes;
    // Only nodes that measure and write alike become seeds, with pick byte 0.
    if (Write(
            [&](int32_t m, ZBinaryCursor* c) {
              return ZBinaryPageNode(m, &node, ZBinaryObjectRecordHooks(), c);
            },
            &bytes)
            .empty()) {
      out.push_back({std::string("page_node-") + made.name, WithPrefix({0}, bytes)});
    }
    // Both are freed whether or not the node was written; either may be null here.
    ZBinaryFreeObjectRecord(node.record);
    ZBinaryFreeObjectRecord(node.secondRecord);
  }
  return out;
}

}  // namespace testsupport
