/*
 * Checks recorded packet batches against the stream rules of the remote GUI and keeps statistics
 * per packet kind. Feed splits each batch into packets; each packet is counted, then goes through
 * Header for its own fields, Order for the progress of its kind's making, and Data for its
 * payload, and MakingEnded runs when that packet completed a making. Progress is kept per client
 * in a Session, so interleaved clients do not disturb each other. Every rule broken becomes a
 * break stamped with the current record, packet, kind and client; Finish adds breaks for makings
 * and initial data left open.
 */
#include "remote/format/zcomm_stream_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/zmem.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zupobj.h"

namespace {

using zbinary_fields::U16;
using zbinary_fields::U32;
using zbinary_fields::U8;

constexpr const char* kChecker = "ZCommStreamChecker";
// Announced totals of 0 or above this bound are reported as breaks.
constexpr uint32_t kMaxAnnounced = 1000000;
// The least bytes a page node takes, used to refuse child counts the remaining data could not
// hold.
constexpr uint32_t kLeastNodeSize = 16;

// The initial kinds in the order they are sent; the end marker follows them.
constexpr uint16_t kInitialOrder[] = {
    ZCOMM_DATA_SCREEN,        ZCOMM_DATA_PAGE_STRUCT,  ZCOMM_DATA_IMAGE,   ZCOMM_DATA_LOCALE,
    ZCOMM_DATA_STRING,        ZCOMM_DATA_FONT,         ZCOMM_DATA_PALETTE, ZCOMM_DATA_BORDER,
    ZCOMM_DATA_FILL_PATTERN,  ZCOMM_DATA_LINE_PATTERN, ZCOMM_DATA_LAYER,   ZCOMM_DATA_NUM_BMP,
    ZCOMM_DATA_CHANGE_PALETTE};
constexpr int kInitialKinds = sizeof kInitialOrder / sizeof kInitialOrder[0];

// Index in kInitialOrder, or -1 for a kind outside the initial sequence.
int InitialPosition(uint16_t kind) {
  for (int i = 0; i < kInitialKinds; ++i) {
    if (kInitialOrder[i] == kind) return i;
  }
  return -1;
}

bool IsUpdateKind(uint16_t kind) {
  return kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL || kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE ||
         kind == ZCOMM_DATA_GUI_OBJECT_ALL || kind == ZCOMM_DATA_GUI_OBJECT_UPDATE;
}

bool IsImageKind(uint16_t kind) {
  return kind == ZCOMM_DATA_IMAGE || kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL ||
         kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE;
}

// Kinds of one packet per making with count 1 and A, B 0.
bool IsSingleKind(uint16_t kind) {
  switch (kind) {
    case ZCOMM_DATA_SCREEN:
    case ZCOMM_DATA_LOCALE:
    case ZCOMM_DATA_LAYER:
    case ZCOMM_DATA_BORDER:
    case ZCOMM_DATA_FILL_PATTERN:
    case ZCOMM_DATA_LINE_PATTERN:
    case ZCOMM_DATA_CHANGE_PALETTE:
    case ZCOMM_DATA_INITIAL_END: return true;
    default: return false;
  }
}

// Without hooks every record is passed over by its length.
int32_t SkipCodec(int32_t, uint16_t, uint16_t, void*, ZBinaryCursor*) {
  return ZCOMM_ERR_UNKNOWN_TYPE;
}
int32_t SkipCreate(uint16_t, uint16_t, ObjectRecordHeader**) { return ZCOMM_ERR_UNKNOWN_TYPE; }

// One kind's making in one session.
struct Making {
  bool active = false;
  // Packet total announced by the making's first packet.
  uint32_t total = 0;
  // The sendOrder the next packet of the making must carry.
  uint32_t next = 0;
  // The first packet's B, which every later packet must repeat.
  uint16_t b = 0;
  uint32_t makings = 0;   // begun
  bool complete = false;  // a making ended
};

// A header packet announces an image's chunk count and byte sizes, and the chunk packets after it
// use them up.
struct ImageWalk {
  uint32_t chunksLeft = 0;
  // Pixel bytes still to come; chunks take these before any of extraLeft, which holds the image's
  // alpha bytes.
  uint32_t pixelLeft = 0;
  uint32_t extraLeft = 0;
  uint16_t entry = 0;   // A of the image being sent
  uint32_t images = 0;  // header packets of this making
};

// Follows the tree's shape across packets from the child counts alone.
struct TreeWalk {
  bool inRoot = false;
  uint16_t root = 0;
  // The root whose packet should come next; at the making's end it must equal B.
  uint32_t nextRoot = 0;
  std::vector<uint32_t> pending;  // children still to come, per depth
};

struct Session {
  std::map<uint16_t, Making> kinds;
  // Furthest kInitialOrder position begun so far; -1 before any initial kind.
  int lastInitial = -1;
  bool ended = false;
  // Only once a locale packet has decoded are strings and fonts held to localeCount.
  bool locales = false;
  uint8_t localeCount = 0;
  ImageWalk images[3];  // 0x100A, 0x100E, 0x100F
  TreeWalk tree;
};

// Only meaningful for image kinds; any kind but the first two maps to the last slot.
ImageWalk& ImagesOf(Session& s, uint16_t kind) {
  return s.images[kind == ZCOMM_DATA_IMAGE ? 0 : kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL ? 1 : 2];
}

}  // namespace

// The record, packet and kind below are stamped by Add onto each break, so they must be set before
// any check runs.
struct ZCommStreamChecker::State {
  ZBinaryRecordHooks hooks;
  std::map<uint16_t, ZCommStreamKindStats> kinds;
  // A copy of kinds in ascending kind order, refreshed at the end of each Feed for Kind(i).
  std::vector<ZCommStreamKindStats> table;
  std::vector<ZCommStreamBreak> breaks;
  uint64_t breaksSeen = 0;
  std::map<std::string, Session> sessions;

  // The packet being checked.
  uint64_t record = 0;
  // -1 while no packet is current, as for a batch that cannot be split.
  int32_t packet = -1;
  uint16_t kind = 0;
  const char* client = "";

  // Every break raises breaksSeen, but only the first kMaxKeptBreaks are stored, with client and
  // text cut to their buffers. Callers pass damaged true where payload bytes failed to decode,
  // false for header, order and count rules.
  void Add(bool damaged, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    ++breaksSeen;
    if (breaks.size() >= kMaxKeptBreaks) {
      return;
    }
    ZCommStreamBreak b;
    b.record = record;
    b.packet = packet;
    b.kind = kind;
    b.damaged = damaged;
    std::snprintf(b.client, sizeof b.client, "%s", client);
    va_list args;
    va_start(args, format);
    std::vsnprintf(b.text, sizeof b.text, format, args);
    va_end(args);
    breaks.push_back(b);
  }

  void Packet(uint8_t carrier, const ZCommPacketView& view, Session& s);
  void Header(uint8_t carrier, const ZCommCommonHeaderT& h, uint32_t reserved, Session& s);
  void Order(const ZCommCommonHeaderT& h, Session& s);
  void MakingEnded(uint16_t kind, Session& s);
  void Data(const ZCommCommonHeaderT& h, const ZCommPacketView& view, Session& s);
  void Tree(const ZCommCommonHeaderT& h, ZBinaryCursor* cursor, Session& s);
  void Image(const ZCommCommonHeaderT& h, const ZCommPacketView& view, Session& s);
  void Objects(const ZCommCommonHeaderT& h, const ZCommPacketView& view);
};

// The initial carrier may carry only initial kinds and the end marker, the update carrier only the
// rest; then each kind's fixed header rules are checked.
void ZCommStreamChecker::State::Header(uint8_t carrier, const ZCommCommonHeaderT& h,
                                       uint32_t reserved, Session& s) {
  if (reserved != 0) Add(false, "reserved bytes 0x%08X", reserved);
  const bool initial = ZCommIsInitialKind(h.kind) || h.kind == ZCOMM_DATA_INITIAL_END;
  if (carrier == ZCOMM_CARRIER_INITIAL && !initial) Add(false, "update kind in an initial batch");
  if (carrier == ZCOMM_CARRIER_UPDATE && initial) Add(false, "initial kind in an update batch");
  if (IsSingleKind(h.kind)) {
    if (h.total != 1 || h.sendOrder != 1 || h.count != 1 || h.a != 0 || h.b != 0) {
      Add(false, "header (%u, %u, %u, %u, %u), not (1, 1, 1, 0, 0)", h.total, h.sendOrder, h.count,
          h.a, h.b);
    }
    return;
  }
  switch (h.kind) {
    case ZCOMM_DATA_PAGE_STRUCT:
      if (h.count == 0) Add(false, "page tree packet without nodes");
      // A tree packet names its root by A, which must be below the root count B.
      if (h.a >= h.b) Add(false, "root %u of %u roots", h.a, h.b);
      break;
    case ZCOMM_DATA_STRING:
    case ZCOMM_DATA_FONT:
      if (h.a != 0) Add(false, "A %u, not 0", h.a);
      // B holds one entry per locale, checked only once this session's locale count is known.
      if (s.locales && h.b != s.localeCount) {
        Add(false, "B %u, not the %u locales", h.b, s.localeCount);
      }
      break;
    case ZCOMM_DATA_PALETTE:
    case ZCOMM_DATA_NUM_BMP:
    case ZCOMM_DATA_GUI_OBJECT_ALL:
    case ZCOMM_DATA_GUI_OBJECT_UPDATE:
      if (h.a != 0 || h.b != 0) Add(false, "A %u and B %u, not 0", h.a, h.b);
      break;
    case ZCOMM_DATA_IMAGE:
      if (h.count != 1) Add(false, "count %u, not 1", h.count);
      // Static images are numbered from 1 up to their count in B.
      if (h.a == 0 || h.a > h.b) Add(false, "image %u of %u", h.a, h.b);
      break;
    case ZCOMM_DATA_DYNAMIC_IMAGE_ALL:
    case ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE:
      if (h.count != 1) Add(false, "count %u, not 1", h.count);
      if (h.b != ZCOMM_DYNAMIC_IMAGE_CAPACITY) Add(false, "capacity %u, not 100", h.b);
      if (h.a == 0 || h.a > ZCOMM_DYNAMIC_IMAGE_CAPACITY) Add(false, "entry %u", h.a);
      break;
    default: break;
  }
}

// A making's first packet is checked for where it may start in the session; later packets must
// continue its sendOrder, total and B.
void ZCommStreamChecker::State::Order(const ZCommCommonHeaderT& h, Session& s) {
  Making& m = s.kinds[h.kind];
  if (!m.active) {
    // A new making: where it may start.
    const int position = InitialPosition(h.kind);
    if (position >= 0) {
      if (s.ended) Add(false, "initial kind after the end marker");
      if (m.makings != 0) Add(false, "initial kind sent again");
      // Initial kinds may skip ahead in kInitialOrder but never fall behind the furthest position
      // begun.
      if (position < s.lastInitial) Add(false, "initial kind out of order");
      // Only one initial making may be open at a time.
      for (int i = 0; i < kInitialKinds; ++i) {
        auto other = s.kinds.find(kInitialOrder[i]);
        if (i != position && other != s.kinds.end() && other->second.active) {
          Add(false, "kind 0x%04X begun while 0x%04X is incomplete", h.kind, kInitialOrder[i]);
        }
      }
      if (position > s.lastInitial) s.lastInitial = position;
    } else if (h.kind == ZCOMM_DATA_INITIAL_END) {
      if (s.ended) Add(false, "end marker sent again");
      // Every initial kind must have completed a making before the end marker.
      for (int i = 0; i < kInitialKinds; ++i) {
        auto k = s.kinds.find(kInitialOrder[i]);
        if (k == s.kinds.end() || !k->second.complete) {
          Add(false, "end marker before kind 0x%04X is complete", kInitialOrder[i]);
        }
      }
      s.ended = true;
    } else if (IsUpdateKind(h.kind)) {
      if (!s.ended) Add(false, "update kind before the end marker");
      // operator[] inserts inactive entries for unseen kinds, which Finish passes over.
      const bool objectsDone = s.kinds[ZCOMM_DATA_GUI_OBJECT_ALL].complete;
      const bool imagesDone = s.kinds[ZCOMM_DATA_DYNAMIC_IMAGE_ALL].complete;
      if ((h.kind == ZCOMM_DATA_GUI_OBJECT_ALL || h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL) &&
          m.makings != 0) {
        Add(false, "second making of the current GUI in one session");
      }
      // Dynamic images must complete before all objects, and updates of either need both complete.
      if (h.kind == ZCOMM_DATA_GUI_OBJECT_ALL && !imagesDone) {
        Add(false, "all objects before the dynamic images are complete");
      }
      if ((h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE || h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) &&
          !(objectsDone && imagesDone)) {
        Add(false, "change before the current GUI is complete");
      }
    }
    if (h.sendOrder != 1) Add(false, "first sendOrder %u", h.sendOrder);
    if (h.total == 0 || h.total > kMaxAnnounced) Add(false, "%u packets announced", h.total);
    m.active = true;
    m.total = h.total;
    m.b = h.b;
    ++m.makings;
    // Image and tree walks start afresh with each making, before Data reads its first packet.
    if (h.kind == ZCOMM_DATA_IMAGE || h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_ALL ||
        h.kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) {
      ImagesOf(s, h.kind) = ImageWalk{};
    }
    if (h.kind == ZCOMM_DATA_PAGE_STRUCT) s.tree = TreeWalk{};
  } else {
    if (h.sendOrder != m.next) Add(false, "sendOrder %u where %u is next", h.sendOrder, m.next);
    if (h.total != m.total) Add(false, "total %u within a making of %u", h.total, m.total);
    if (h.b != m.b) Add(false, "B %u within a making of B %u", h.b, m.b);
  }
  // With total 3 the making ends at sendOrder 3, or earlier if a jump lands on or past 3.
  m.next = h.sendOrder + 1;
  if (h.sendOrder >= m.total) {
    m.active = false;
    m.complete = true;
  }
}

// Runs after the ending packet's data is read, to check that every image or root page arrived.
void ZCommStreamChecker::State::MakingEnded(uint16_t k, Session& s) {
  if (IsImageKind(k)) {
    const ImageWalk& w = ImagesOf(s, k);
    if (w.chunksLeft != 0) Add(false, "making ends %u chunks short", w.chunksLeft);
    if (k == ZCOMM_DATA_IMAGE && w.images != s.kinds[k].b) {
      Add(false, "%u images of %u", w.images, s.kinds[k].b);
    }
  }
  if (k == ZCOMM_DATA_PAGE_STRUCT) {
    if (s.tree.inRoot) Add(false, "page tree ends inside root %u", s.tree.root);
    if (s.tree.nextRoot != s.kinds[k].b) {
      Add(false, "%u root pages of %u", s.tree.nextRoot, s.kinds[k].b);
    }
  }
}

// Keeps a stack of children each open parent still awaits; a root with two leaf children pushes 2,
// falls to 1, then 0, is popped, and the empty stack ends the root.
void ZCommStreamChecker::State::Tree(const ZCommCommonHeaderT& h, ZBinaryCursor* cursor,
                                     Session& s) {
  TreeWalk& t = s.tree;
  // Outside a root the packet must begin the next root; inside one it must continue it.
  if (!t.inRoot) {
    if (h.a != t.nextRoot) Add(false, "root %u where %u is next", h.a, t.nextRoot);
    t.inRoot = true;
    t.root = h.a;
    t.pending.clear();
  } else if (h.a != t.root) {
    Add(false, "root %u inside root %u", h.a, t.root);
  }
  uint32_t nodes = 0;
  while (ZBinaryCursorLeft(*cursor) != 0) {
    if (!t.inRoot) {
      Add(false, "nodes after the end of root %u", t.root);
      return;
    }
    // With one level per open parent, a node read now sits at depth pending.size() + 1, so this
    // refuses depths past ZCOMM_PAGE_TREE_MAX_DEPTH with roots at depth 1, as the reader does.
    if (t.pending.size() >= ZCOMM_PAGE_TREE_MAX_DEPTH) {
      Add(true, "page tree deeper than %u", ZCOMM_PAGE_TREE_MAX_DEPTH);
      t.inRoot = false;
      return;
    }
    ZCommPageNode node;
    const int32_t r = ZBinaryPageNode(ZBINARY_READ, &node, hooks, cursor);
    ZBinaryFreePageNode(&node, hooks);
    if (r != 0) {
      Add(true, "page node %u refused (%d)", nodes, r);
      t.inRoot = false;
      return;
    }
    ++nodes;
    // The node takes one place among its parent's remaining children.
    if (!t.pending.empty()) --t.pending.back();
    if (node.childCount != 0) {
      // Upper bound on bytes still to come: this packet's unread bytes plus a full-size packet for
      // every remaining sendOrder.
      if (uint64_t{node.childCount} * kLeastNodeSize >
          ZBinaryCursorLeft(*cursor) +
              uint64_t{s.kinds[h.kind].total - h.sendOrder} * ZCOMM_MAX_PACKET_SIZE) {
        Add(true, "child count %u beyond the data", node.childCount);
        t.inRoot = false;
        return;
      }
      t.pending.push_back(node.childCount);
    }
    while (!t.pending.empty() && t.pending.back() == 0) t.pending.pop_back();
    if (t.pending.empty()) {
      t.inRoot = false;
      ++t.nextRoot;
    }
  }
  // The header's count must match the nodes decoded in this packet.
  if (nodes != h.count) Add(false, "%u page nodes, header counts %u", nodes, h.count);
}

// Outside an image the packet is a header opening the next image, whose entry must be above the
// last; otherwise it is a chunk of the current one.
void ZCommStreamChecker::State::Image(const ZCommCommonHeaderT& h, const ZCommPacketView& view,
                                      Session& s) {
  ImageWalk& w = ImagesOf(s, h.kind);
  if (w.chunksLeft == 0) {
    if (w.images != 0 && h.a <= w.entry) Add(false, "image %u after %u", h.a, w.entry);
    ImageRecord image;
    uint32_t chunks = 0;
    ZBinaryCursor cursor = ZBinaryReadCursor(view.data, view.dataSize);
    const int32_t r = ZMakeDataBinaryImageHeader(ZBINARY_READ, &image, &chunks, &cursor);
    if (r != 0) {
      Add(true, "image header refused (%d)", r);
      return;
    }
    // A header packet carries nothing after the header.
    if (ZBinaryCursorLeft(cursor) != 0) Add(true, "bytes after the image header");
    ++w.images;
    w.entry = h.a;
    w.chunksLeft = chunks;
    w.pixelLeft = image.dataSize;
    w.extraLeft = image.alphaSize;
    return;
  }
  if (h.a != w.entry) Add(false, "chunk of image %u inside image %u", h.a, w.entry);
  // Each chunk is a full ZCOMM_IMAGE_CHUNK_SIZE or what remains if less: pixel bytes of one chunk
  // size plus 10 expect a full chunk, then a 10-byte one.
  uint32_t* left = w.pixelLeft != 0 ? &w.pixelLeft : &w.extraLeft;
  const uint32_t expected = *left < ZCOMM_IMAGE_CHUNK_SIZE ? *left : ZCOMM_IMAGE_CHUNK_SIZE;
  // The expected size is taken off, not the actual one, so one wrong chunk does not shift the
  // checks of later chunks.
  if (view.dataSize != expected) Add(true, "chunk of %u bytes, not %u", view.dataSize, expected);
  *left -= expected;
  --w.chunksLeft;
}

// Each element that cannot be placed is a break with its index, and the index also tells how far
// decoding got if the packet is refused.
void ZCommStreamChecker::State::Objects(const ZCommCommonHeaderT& h, const ZCommPacketView& view) {
  ZCommPacketBase base;
  uint32_t unplaced = 0;
  struct Visit {
    State* state;
    uint32_t index;
  } visit{this, 0};
  const int32_t r = ZCommReadObjectPacket(
      view.data, view.dataSize, h.count, &base,
      [](const ZCommObjectElement& e, int32_t result, void* context) {
        auto* v = static_cast<Visit*>(context);
        if (result != 0) {
          v->state->Add(false, "element %u of type 0x%04X cannot be placed", v->index, e.type);
        }
        ++v->index;
        return 0;
      },
      &visit, &unplaced);
  kinds[h.kind].unplaced += unplaced;
  if (r != 0) Add(true, "object packet refused at element %u (%d)", visit.index, r);
}

// Covers every kind but trees, images and objects, and requires the payload to end exactly where
// its record does.
void ZCommStreamChecker::State::Data(const ZCommCommonHeaderT& h, const ZCommPacketView& view,
                                     Session& s) {
  if (IsImageKind(h.kind)) {
    Image(h, view, s);
    return;
  }
  if (h.kind == ZCOMM_DATA_GUI_OBJECT_ALL || h.kind == ZCOMM_DATA_GUI_OBJECT_UPDATE) {
    Objects(h, view);
    return;
  }
  ZBinaryCursor cursor = ZBinaryReadCursor(view.data, view.dataSize);
  ZBinaryCursor* c = &cursor;
  constexpr int32_t R = ZBINARY_READ;
  int32_t r = 0;
  bool zeroTail = false;  // 20 zero bytes end the data
  uint16_t u16 = 0;
  switch (h.kind) {
    case ZCOMM_DATA_SCREEN:
      if (hooks.create == SkipCreate) {
        // Without the record codecs the record is what comes before the zeros.
        if (view.dataSize < ZCOMM_HEADER_SIZE)
          r = ZBinaryCheckLeft(R, c, 20, kChecker);
        else
          cursor.position += view.dataSize - ZCOMM_HEADER_SIZE;
      } else {
        // With codecs the screen is decoded as one record made by hooks.create and released
        // afterwards.
        ObjectRecordHeader* system = nullptr;
        r = hooks.create(0x0101, 0x101, &system);
        if (r == 0 && system != nullptr) r = hooks.codec(R, 0x101, 0x0101, system, c);
        if (system != nullptr && hooks.release != nullptr) hooks.release(system);
      }
      zeroTail = true;
      break;
    case ZCOMM_DATA_PAGE_STRUCT: Tree(h, c, s); return;
    case ZCOMM_DATA_LOCALE:
      // Kept for the B checks of later string and font packets.
      r = U8(R, &s.localeCount, c, kChecker);
      s.locales = r == 0;
      zeroTail = true;
      break;
    case ZCOMM_DATA_STRING:
    case ZCOMM_DATA_FONT:
      // Each element is a 16-bit value followed by B entries, one per locale.
      for (uint32_t i = 0; r == 0 && i < h.count; ++i) {
        r = U16(R, &u16, c, kChecker);
        for (uint32_t j = 0; r == 0 && j < h.b; ++j) {
          if (h.kind == ZCOMM_DATA_STRING) {
            char16_t* text = nullptr;
            r = ZBinaryWideString(R, &text, ZMemAlloc, c);
            ZMemFree(text);
          } else {
            FontRecord font;
            r = ZBinaryFontRecord(R, &font, c);
          }
        }
      }
      break;
    case ZCOMM_DATA_PALETTE:
      for (uint32_t i = 0; r == 0 && i < h.count; ++i) {
        uint16_t n = 0;
        r = U16(R, &u16, c, kChecker);
        if (r == 0) r = U16(R, &n, c, kChecker);
        // The n four-byte entries are passed over once all are known present.
        if (r == 0) r = ZBinaryCheckLeft(R, c, uint64_t{n} * 4, kChecker);
        if (r == 0) cursor.position += uint32_t{n} * 4;
      }
      break;
    case ZCOMM_DATA_LAYER: {
      uint16_t m = 0;
      r = U16(R, &u16, c, kChecker);
      if (r == 0) r = U16(R, &m, c, kChecker);
      for (uint32_t i = 0; r == 0 && i < m; ++i) {
        LayerConfig layer;
        r = ZBinaryLayerRecord(R, &layer, c);
      }
      break;
    }
    case ZCOMM_DATA_BORDER: {
      uint16_t sets = 0;
      r = U16(R, &u16, c, kChecker);
      if (r == 0) r = U16(R, &sets, c, kChecker);
      for (uint32_t i = 0; r == 0 && i < sets; ++i) {
        uint16_t parts = 0;
        r = U16(R, &parts, c, kChecker);
        for (uint32_t j = 0; r == 0 && j < parts; ++j) {
          BorderStyle border;
          r = ZBinaryBorderPart(R, &border, c);
        }
      }
      break;
    }
    case ZCOMM_DATA_FILL_PATTERN:
    case ZCOMM_DATA_LINE_PATTERN: {
      // The stated pattern length must equal the fixed length for its kind.
      const uint16_t want = h.kind == ZCOMM_DATA_FILL_PATTERN ? 304 : 64;
      r = U16(R, &u16, c, kChecker);
      if (r == 0 && u16 != want) r = ZBinaryDamage(c, kChecker, "pattern bytes", u16);
      if (r == 0) r = ZBinaryCheckLeft(R, c, want, kChecker);
      if (r == 0) cursor.position += want;
      zeroTail = true;
      break;
    }
    case ZCOMM_DATA_NUM_BMP:
      for (uint32_t i = 0; r == 0 && i < h.count; ++i) {
        NumBmpPair pairs[NUM_BMP_PAIRS];
        r = U16(R, &u16, c, kChecker);
        if (r == 0) r = ZBinaryNumBmpTable(R, pairs, c);
      }
      break;
    case ZCOMM_DATA_CHANGE_PALETTE: {
      // The reader sets the table's count of the engine; a checker leaves it.
      const uint32_t count = ChangePaletteDataCount();
      ChangePaletteRecord* entries = nullptr;
      r = ZBinaryChangePaletteTable(R, &entries, c);
      ZBinaryFreeChangePaletteTable(entries);
      ChangePaletteDataCountSet(count);
      break;
    }
    // The end marker has no data, so any byte in it is a break.
    case ZCOMM_DATA_INITIAL_END: break;
    // Kinds without a payload rule here are not decoded.
    default: return;
  }
  // These kinds end in ZCOMM_HEADER_SIZE zero bytes after their record.
  if (r == 0 && zeroTail) {
    r = ZBinaryCheckLeft(R, c, ZCOMM_HEADER_SIZE, kChecker);
    for (uint32_t i = 0; r == 0 && i < ZCOMM_HEADER_SIZE; ++i) {
      if (cursor.position[i] != 0) r = ZBinaryDamage(c, kChecker, "non-zero tail byte", i);
    }
    if (r == 0) cursor.position += ZCOMM_HEADER_SIZE;
  }
  if (r != 0) {
    Add(true, "data refused (%d)", r);
  } else if (ZBinaryCursorLeft(cursor) != 0) {
    Add(true, "%zu bytes after the data", ZBinaryCursorLeft(cursor));
  }
}

// Stats are counted before the kind is checked, so unknown kinds enter the table too; framedBytes
// adds the header and 8 more bytes per packet.
void ZCommStreamChecker::State::Packet(uint8_t carrier, const ZCommPacketView& view, Session& s) {
  ZCommCommonHeaderT h;
  uint32_t reserved = 0;
  ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, &reserved);
  kind = h.kind;
  ZCommStreamKindStats& k = kinds[h.kind];
  k.kind = h.kind;
  ++k.packets;
  k.elements += h.count;
  k.dataBytes += view.dataSize;
  k.framedBytes += uint64_t{view.dataSize} + ZCOMM_HEADER_SIZE + 8;
  if (!ZCommIsInitialKind(h.kind) && h.kind != ZCOMM_DATA_INITIAL_END && !IsUpdateKind(h.kind)) {
    Add(false, "unknown kind");
    return;
  }
  Header(carrier, h, reserved, s);
  // Must precede Data, which relies on walks reset and the total set here.
  Order(h, s);
  Data(h, view, s);
  // The packet that ended its kind's making triggers that making's totals checks.
  if (!s.kinds[h.kind].active) MakingEnded(h.kind, s);
}

// The given hooks are used only when both codec and create are set; otherwise SkipCodec and
// SkipCreate are installed with no release.
ZCommStreamChecker::ZCommStreamChecker(const ZBinaryRecordHooks* hooks) : state_(new State) {
  if (hooks != nullptr && hooks->codec != nullptr && hooks->create != nullptr) {
    state_->hooks = *hooks;
  } else {
    state_->hooks.codec = SkipCodec;
    state_->hooks.create = SkipCreate;
    state_->hooks.release = nullptr;
  }
}

ZCommStreamChecker::~ZCommStreamChecker() { delete state_; }

// Returns the breaks this batch raised, kept or not; a batch that cannot be split is one damaged
// break with no packet, and a null client counts as the empty name.
size_t ZCommStreamChecker::Feed(const ZCommStreamBatch& batch) {
  State& s = *state_;
  const uint64_t before = s.breaksSeen;
  s.record = batch.record;
  s.packet = -1;
  s.kind = 0;
  s.client = batch.client != nullptr ? batch.client : "";
  Session& session = s.sessions[s.client];
  struct Walk {
    State* state;
    Session* session;
    uint8_t carrier;
  } walk{&s, &session, batch.carrier};
  const int32_t r = ZCommSplitBatch(
      batch.carrier, batch.header, batch.headerSize, batch.data, batch.dataSize,
      [](const ZCommPacketView& view, uint32_t index, void* context) {
        auto* w = static_cast<Walk*>(context);
        w->state->packet = static_cast<int32_t>(index);
        w->state->Packet(w->carrier, view, *w->session);
        return 0;
      },
      &walk);
  // Cleared so the batch-level break below is not tied to the last packet.
  s.packet = -1;
  s.kind = 0;
  if (r != 0) {
    s.Add(true, "batch refused: blobs of %zu and %zu bytes", batch.headerSize, batch.dataSize);
  }
  s.table.clear();
  for (const auto& entry : s.kinds) s.table.push_back(entry.second);
  return static_cast<size_t>(s.breaksSeen - before);
}

// Sessions are not cleared, so calling this again reports the same open makings and missing end
// markers again.
size_t ZCommStreamChecker::Finish() {
  State& s = *state_;
  const uint64_t before = s.breaksSeen;
  s.packet = -1;
  for (auto& [client, session] : s.sessions) {
    s.client = client.c_str();
    for (const auto& [kind, making] : session.kinds) {
      if (making.active) {
        s.kind = kind;
        // next - 1 is the last sendOrder seen.
        s.Add(false, "making ends at %u of %u packets", making.next - 1, making.total);
      }
    }
    s.kind = 0;
    if (session.lastInitial >= 0 && !session.ended) s.Add(false, "initial data without end marker");
  }
  s.client = "";
  return static_cast<size_t>(s.breaksSeen - before);
}

size_t ZCommStreamChecker::KindCount() const { return state_->table.size(); }
// i must be below KindCount(); the table is as of the last Feed.
const ZCommStreamKindStats& ZCommStreamChecker::Kind(size_t i) const { return state_->table[i]; }

// The kind field of the sum keeps its default.
ZCommStreamKindStats ZCommStreamChecker::Total() const {
  ZCommStreamKindStats total;
  for (const ZCommStreamKindStats& k : state_->table) {
    total.packets += k.packets;
    total.elements += k.elements;
    total.dataBytes += k.dataBytes;
    total.framedBytes += k.framedBytes;
    total.unplaced += k.unplaced;
  }
  return total;
}

// Kept breaks only, at most kMaxKeptBreaks; BreaksSeen counts every one.
size_t ZCommStreamChecker::BreakCount() const { return state_->breaks.size(); }
const ZCommStreamBreak& ZCommStreamChecker::Break(size_t i) const { return state_->breaks[i]; }
uint64_t ZCommStreamChecker::BreaksSeen() const { return state_->breaksSeen; }
