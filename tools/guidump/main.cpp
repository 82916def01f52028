// guidump: prints a capture file of GUI data packet by packet, then the packets and
// bytes per kind and every rule the stream broke.
//   guidump [--objects] CAPTURE
// Exit 0: the capture is sound; 1: a rule was broken, a packet did not read, or the file
// is damaged (the record is named); 2: usage.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/usage.h"
#include "engine/objects/gui_object.h"
#include "engine/objects/obj_codes.h"
#include "engine/port/port_pool.h"
#include "remote/format/zbinary.h"
#include "remote/format/zbinary_record.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_screen.h"
#include "remote/format/zcomm_stream_check.h"
#include "remote/format/zupobj.h"

namespace {

// Printed to stdout for --help, and handed to PrintRefusedCommandLine on every usage error.
const char kUsage[] =
    "usage: guidump [--objects] CAPTURE\n"
    "Prints each packet of a GUI data capture (record, carrier, kind, total, order,\n"
    "count, A, B, bytes), then packets and bytes per kind and each rule break.\n"
    "  --objects  also each object packet's base (locale, screen numbered from 0 as\n"
    "             guihost's scripts number them, pop-ups) and objects (path, class,\n"
    "             GuiObject block), the page nodes and the image headers\n"
    "Exit 0 sound, 1 broken or damaged, 2 usage.\n";

// The class a record of the type is built as (project types by their flag).
const char* ClassName(uint16_t type, uint8_t flag) {
  // Project containers are tested first: flag 1 gives a ScrollContainer and any other flag a
  // ContainerBase; only other types reach the switch.
  if (TypeIsProjectContainer(type)) return flag == 1 ? "ScrollContainer" : "ContainerBase";
  switch (type) {
    case TYPE_GUI_SYSTEM: return "GuiSystem";
    case TYPE_ZORDER_CONTAINER: return "ContainerBase";
    case TYPE_WINDOW_FRAME: return "WindowFrame";
    case TYPE_PANEL_HOLDER: return "PanelHolder";
    case TYPE_BLANK_PART: return "BlankPart";
    case TYPE_BUTTON_PART: return "ButtonPart";
    case TYPE_LAMP_PART: return "LampPart";
    case TYPE_LABEL_PART: return "LabelPart";
    case TYPE_EDIT_BOX_PART: return "EditBoxPart";
    case TYPE_LIST_BOX_PART: return "ListBoxPart";
    case TYPE_CHECK_BOX_PART: return "CheckBoxPart";
    case TYPE_RADIO_BUTTON_PART: return "RadioButtonPart";
    case TYPE_SPIN_PART: return "SpinPart";
    case TYPE_BAR_GRAPH_PART: return "BarGraphPart";
    case TYPE_SCROLL_BAR_PART: return "ScrollBarPart";
    case TYPE_TABLE_PART: return "TablePart";
    case TYPE_TEXT_PART: return "TextPart";
    case TYPE_IME_EDIT_PART: return "ImeEditPart";
    case TYPE_TICKER_PART: return "TickerPart";
    case TYPE_IMAGE_TEXT_PART: return "ImageTextPart";
    case TYPE_RECT_FIGURE: return "RectFigure";
    case TYPE_ELLIPSE_FIGURE: return "EllipseFigure";
    case TYPE_PIE_FIGURE: return "PieFigure";
    case TYPE_POLYGON_FIGURE: return "PolygonFigure";
    case TYPE_ROUND_RECT_FIGURE: return "RoundRectFigure";
    case TYPE_LINE_FIGURE: return "LineFigure";
    case TYPE_POLYLINE_FIGURE: return "PolylineFigure";
    case TYPE_ARC_FIGURE: return "ArcFigure";
    // An unlisted type prints "-" and the dump continues.
    default: return "-";
  }
}

// What --objects follows across packets: image chunks still to come per kind, and the
// page tree's open nodes (children still to come at each depth).
struct ObjectState {
  uint32_t chunksLeft[3] = {};  // 0x100A, 0x100E, 0x100F
  // One counter per open node, deepest last: the children of that node still to be printed.
  std::vector<uint32_t> open;
  // The A value of the last page-structure packet; a different A clears the open nodes.
  uint16_t root = 0xFFFF;
};

// Other kinds give null, so PrintObjects ignores them.
uint32_t* ChunksOf(ObjectState* state, uint16_t kind) {
  switch (kind) {
    case ZCOMM_DATA_IMAGE: return &state->chunksLeft[0];
    case ZCOMM_DATA_DYNAMIC_IMAGE_ALL: return &state->chunksLeft[1];
    case ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE: return &state->chunksLeft[2];
    default: return nullptr;
  }
}

// Callback for ZCommReadObjectPacket. Prints the path outermost first, joined by " > ", then the
// type and class. A nonzero result or a missing record ends the line with a note, and the function
// always returns 0.
int32_t PrintElement(const ZCommObjectElement& element, int32_t result, void* /*context*/) {
  std::printf("    object");
  for (uint32_t i = 0; i < element.pathLength; ++i) {
    std::printf("%s0x%04x/%u", i == 0 ? " " : " > ", element.path[i].type, element.path[i].id);
  }
  std::printf(" type 0x%04x %s flag %u", element.type, ClassName(element.type, element.flag),
              element.flag);
  if (result != 0) {
    std::printf(": cannot be placed\n");
    return 0;
  }
  if (element.record == nullptr) {
    std::printf(": no object data\n");
    return 0;
  }
  const GuiObject& o = *element.record;
  std::printf(": id %u at %d,%d size %dx%d flags 0x%08" PRIx32 " layer %u masks 0x%08" PRIx32
              " paint %u active %u (%d,%d,%d,%d)\n",
              o.id, o.x, o.y, o.width, o.height, o.flags, o.layer, o.layerMasks, o.paintState,
              o.activeRectSet, o.activeRect.left, o.activeRect.top, o.activeRect.right,
              o.activeRect.bottom);
  return 0;
}

void PrintObjects(const ZCommCommonHeaderT& header, const uint8_t* data, uint32_t size,
                  ObjectState* state) {
  const uint16_t kind = header.kind;
  // The base is printed only if it decodes; ZCommReadObjectPacket then reads the same data again
  // from its start.
  if (kind == ZCOMM_DATA_GUI_OBJECT_ALL || kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
    // The base first, as it reads; then the elements as the packet reader visits them.
    ZCommPacketBase base;
    ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
    if (ZBinaryPacketBase(ZBINARY_READ, &base, &cursor) == 0) {
      // The screen as guihost's scripts number it; the packet carries its page id.
      std::printf("    base locale %u screen %s pop-ups %u [", base.locale,
                  ZCommScreenText(base.screenId).c_str(), base.popupCount);
      for (uint16_t i = 0; i < ZCOMM_POPUP_ID_COUNT; ++i) {
        std::printf(i == 0 ? "%u" : " %u", base.popupIds[i]);
      }
      std::printf("]\n");
    }
    // Visits header.count elements through PrintElement; a nonzero result prints a single failure
    // line.
    if (ZCommReadObjectPacket(data, size, header.count, &base, &PrintElement, nullptr) != 0) {
      std::printf("    packet did not read\n");
    }
    return;
  }
  if (kind == ZCOMM_DATA_PAGE_STRUCT) {
    if (header.a != state->root) {
      state->root = header.a;
      state->open.clear();
    }
    const ZBinaryRecordHooks& hooks = ZBinaryObjectRecordHooks();
    ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
    for (uint16_t n = 0; n < header.count; ++n) {
      ZCommPageNode node;
      // The node is freed at once, even when reading failed, and only whether it held a second
      // record is kept.
      const int32_t r = ZBinaryPageNode(ZBINARY_READ, &node, hooks, &cursor);
      const bool second = node.secondRecord != nullptr;
      ZBinaryFreePageNode(&node, hooks);
      if (r != 0) {
        std::printf("    page node %u did not read\n", n + 1);
        return;
      }
      while (!state->open.empty() && state->open.back() == 0) state->open.pop_back();
      const size_t depth = state->open.size();
      // This node uses up one child of its parent.
      if (!state->open.empty()) --state->open.back();
      // The %*s with an empty string indents by two spaces per depth.
      std::printf("    %*spage node kind 0x%04x type 0x%04x%s children %" PRIu32 "\n",
                  static_cast<int>(depth * 2), "", node.pageKind, node.recordType,
                  second ? " with second record" : "", node.childCount);
      // A node with children becomes the deepest open node, so the nodes after it print one level
      // below.
      if (node.childCount != 0) state->open.push_back(node.childCount);
    }
    return;
  }
  // A packet of an image kind with no chunks pending is a header. Its count sets how many later
  // packets of that kind are raw bytes, skipped silently. With count 3, the next three are skipped
  // and the one after them is read as a header.
  uint32_t* chunks = ChunksOf(state, kind);
  if (chunks == nullptr) return;
  if (*chunks != 0) {
    --*chunks;
    return;  // raw image bytes
  }
  ImageRecord image;
  uint32_t count = 0;
  ZBinaryCursor cursor = ZBinaryReadCursor(data, size);
  // On failure the counter stays 0, so the next packet of this kind is again read as a header.
  if (ZMakeDataBinaryImageHeader(ZBINARY_READ, &image, &count, &cursor) != 0) {
    std::printf("    image header did not read\n");
    return;
  }
  std::printf("    image %u type %u size %ux%u bits %u flags 0x%04x pixels %" PRIu32
              " extra %" PRIu32 " key 0x%08" PRIx32 " chunks %" PRIu32 "\n",
              header.a, image.type, image.width, image.height, image.bitsPerPixel, image.flags,
              image.dataSize, image.alphaSize, image.keyColor, count);
  *chunks = count;
}

// The object packets are read into records in pool 8, one element at a time; a list
// box's items are value-list nodes, which come from pool 5.
bool ConfigurePools() {
  // Static, so the pool memory outlives this function: 4 MiB for records and 1 MiB for nodes.
  static PoolBuffer<4u << 20> records;
  static PoolBuffer<1u << 20> nodes;
  PoolConfig config[2];
  config[0].poolId = 5;
  config[0].subPool = 0;
  config[0].buffer = nodes.data;
  config[0].size = sizeof(nodes.data);
  config[1].poolId = ZUPOBJ_POOL;
  config[1].subPool = ZUPOBJ_SUB_POOL;
  config[1].buffer = records.data;
  config[1].size = sizeof(records.data);
  // Succeeds only if the call returns 2, one for each entry.
  return PortPoolConfigure(2, config) == 2;
}

// The context ZCommSplitBatch passes to PrintPacket: the record for its number and carrier, the
// --objects switch, and the state kept across batches.
struct PacketWalk {
  const ZCaptureRecord* record;
  bool objects;
  ObjectState* state;
};

int32_t PrintPacket(const ZCommPacketView& view, uint32_t index, void* context) {
  auto* walk = static_cast<PacketWalk*>(context);
  ZCommCommonHeaderT h;
  ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr);
  std::printf("record %" PRIu32 " packet %" PRIu32 " carrier %u kind 0x%04x total %" PRIu32
              " order %" PRIu32 " count %u A %u B %u bytes %" PRIu32 "\n",
              walk->record->number, index, walk->record->batch.carrier, h.kind, h.total,
              h.sendOrder, h.count, h.a, h.b, view.dataSize);
  if (walk->objects) PrintObjects(h, view.data, view.dataSize, walk->state);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool objects = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    // --help applies wherever it appears, unless an earlier argument was already refused.
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--objects") == 0) {
      objects = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      PrintRefusedCommandLine("guidump", std::string("unknown option ") + argv[i], kUsage);
      return 2;
    } else if (path == nullptr) {
      path = argv[i];
    } else {
      PrintRefusedCommandLine("guidump", std::string("one capture at a time (") + argv[i] + ")",
                              kUsage);
      return 2;
    }
  }
  if (path == nullptr) {
    PrintRefusedCommandLine("guidump", "no capture named", kUsage);
    return 2;
  }
  // Pools are configured before the capture opens, since reading object packets needs them.
  if (!ConfigurePools()) {
    std::fprintf(stderr, "guidump: pools 5 and 8 not configured\n");
    return 1;
  }

  ZCaptureReader reader;
  if (reader.OpenFile(path) != 0) {
    std::fprintf(stderr, "guidump: %s\n", reader.Error().c_str());
    return 1;
  }
  // Every batch is fed to the checker after it is printed.
  ZCommStreamChecker checker(&ZBinaryObjectRecordHooks());
  ObjectState state;
  ZCaptureRecord record;
  int32_t r = 0;
  // Next returns 1 for each record; any other value ends the loop. A negative value means damage,
  // which is reported after the tables so everything read so far is still summarised.
  while ((r = reader.Next(&record)) == 1) {
    // Panel records are printed but not fed to the checker.
    if (record.kind == ZCAPTURE_RECORD_PANEL) {
      std::printf("record %" PRIu32 " panel pass %" PRIu32 " screen %ux%u rectangles %zu\n",
                  record.number, record.panel.pass, record.panel.screenWidth,
                  record.panel.screenHeight, record.panel.rects.size());
      continue;
    }
    const ZCaptureBatch& batch = record.batch;
    std::printf("record %" PRIu32 " batch carrier %u client \"%s\" pass %" PRIu32, record.number,
                batch.carrier, batch.client.c_str(), batch.pass);
    // A cycle's drawing pass, wherever the paint pass wrote it.
    ZCapturePanel panel;
    uint32_t panelRecord = 0;
    // Pass 0 is not looked up. A result of 1 names the panel record and 0 prints "no panel"; other
    // results add nothing.
    const int32_t found = batch.pass == 0 ? -1 : reader.FindPanel(batch.pass, &panel, &panelRecord);
    if (found == 1) std::printf(" (panel record %" PRIu32 ")", panelRecord);
    if (found == 0) std::printf(" (no panel)");
    std::printf(" header %zu data %zu\n", batch.headers.size(), batch.data.size());
    // The state lives across all records, so chunk counts and page trees carry on from one batch
    // to the next.
    PacketWalk walk{&record, objects, &state};
    ZCommSplitBatch(batch.carrier, batch.headers.data(), batch.headers.size(), batch.data.data(),
                    batch.data.size(), &PrintPacket, &walk);
    ZCommStreamBatch fed;
    fed.record = record.number;
    fed.carrier = batch.carrier;
    fed.client = batch.client.c_str();
    fed.header = batch.headers.data();
    fed.headerSize = batch.headers.size();
    fed.data = batch.data.data();
    fed.dataSize = batch.data.size();
    checker.Feed(fed);
  }
  // Called once, after the last record and before the tables are read.
  checker.Finish();

  std::printf(
      "\nkind                        packets  elements  data bytes  framed bytes  unplaced\n");
  for (size_t i = 0; i < checker.KindCount(); ++i) {
    const ZCommStreamKindStats& k = checker.Kind(i);
    std::printf("0x%04x %-20s %8" PRIu64 " %9" PRIu64 " %11" PRIu64 " %13" PRIu64 " %9" PRIu64 "\n",
                k.kind, ZCommKindName(k.kind), k.packets, k.elements, k.dataBytes, k.framedBytes,
                k.unplaced);
  }
  const ZCommStreamKindStats total = checker.Total();
  std::printf("total                       %8" PRIu64 " %9" PRIu64 " %11" PRIu64 " %13" PRIu64
              " %9" PRIu64 "\n",
              total.packets, total.elements, total.dataBytes, total.framedBytes, total.unplaced);

  // The checker may list fewer breaks than it saw; the difference is printed as a count.
  for (size_t i = 0; i < checker.BreakCount(); ++i) {
    const ZCommStreamBreak& b = checker.Break(i);
    std::printf("break: record %" PRIu64, b.record);
    // A negative packet, a zero kind or an empty client leaves that field out.
    if (b.packet >= 0) std::printf(" packet %" PRId32, b.packet);
    if (b.kind != 0) std::printf(" kind 0x%04x", b.kind);
    if (b.client[0] != '\0') std::printf(" client \"%s\"", b.client);
    std::printf("%s: %s\n", b.damaged ? " damaged" : "", b.text);
  }
  if (checker.BreaksSeen() > checker.BreakCount()) {
    std::printf("break: %" PRIu64 " more not listed\n",
                checker.BreaksSeen() - checker.BreakCount());
  }
  // Damage is reported before rule breaks; both exit with 1.
  if (r < 0) {
    std::printf("damaged: %s\n", reader.Error().c_str());
    std::fprintf(stderr, "guidump: %s: %s\n", path, reader.Error().c_str());
    return 1;
  }
  if (!checker.Sound()) {
    std::printf("broken: %" PRIu64 " rule breaks\n", checker.BreaksSeen());
    return 1;
  }
  std::printf("sound\n");
  return 0;
}
