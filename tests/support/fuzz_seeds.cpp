/*
 * Builds named seed inputs for each fuzz target. Each FuzzSeed holds a name, its bytes and a flag
 * that is false for inputs meant to be refused, such as a cut capture or a text no parser takes.
 * The bytes come from the real writers (serializer, packet writer, record formatters, batch and
 * object packet writers, capture record encoder) fed with fixed values, so every run produces the
 * same files. FuzzSeeds dispatches on the target name and sends unknown names to ClientReadSeeds;
 * FuzzSeedTargets lists the names in the same split.
 */
#include "tests/support/fuzz_seeds.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include "engine/objects/gui_object.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zupobj.h"
#include "tests/support/client_read_seeds.h"
#include "tests/support/codec_identity.h"
#include "tests/support/gui_data_identity.h"
#include "tests/support/gui_record_identity.h"
#include "tests/support/object_element_identity.h"
#include "tests/support/server_skeleton_identity.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

// A fixed stamp used wherever a record needs one, so that no seed depends on the clock.
constexpr char kStamp[] = "20240101120000000";

// Copies characters as bytes; an embedded '\0' appended through std::string is kept, as the
// broadcast bodies need.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// n bytes counting up from first: recognisable in a hex dump.
Bytes Counting(size_t n, uint8_t first) {
  Bytes out(n);
  // The sum is cut to a byte, so the sequence wraps: Counting(4, 0xFE) gives FE FF 00 01.
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(first + k);
  return out;
}

// Owns one serializer for the length of one seed. Copying is deleted so that the destroy call runs
// exactly once.
class Writer {
 public:
  Writer() : s_(KorSerializerCreate()) {}
  ~Writer() { KorSerializerDestroy(s_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  KorSerializer* get() const { return s_; }
  // With length 0 an empty vector is returned without reading data.
  Bytes bytes() const { return s_->length == 0 ? Bytes{} : Bytes(s_->data, s_->data + s_->length); }

 private:
  KorSerializer* s_;
};

// A request body as the cipher "None" leaves it: the call path, then the in-values.
struct RequestBody {
  Bytes bytes;
  // The positive word from KorPacketWriteCallPath. It stays 0, with empty bytes, when writing the
  // path or the values fails.
  uint32_t callWord = 0;
};

RequestBody CallBody(const char* object, const char* method, const KorTypeId* types,
                     std::span<const KorValue> values) {
  Writer w;
  RequestBody body;
  const int32_t word = KorPacketWriteCallPath(w.get(), object, method);
  // On either failure the body is returned empty, so the packet is then written without a call
  // path or values.
  if (word <= 0 || KorMarshalIn(w.get(), types, values) != 0) return body;
  body.bytes = w.bytes();
  body.callWord = static_cast<uint32_t>(word);
  return body;
}

Bytes ReplyBody(const KorTypeId* types, std::span<const KorValue> values) {
  Writer w;
  // Empty when marshalling fails.
  if (KorMarshalOut(w.get(), types, values) != 0) return {};
  return w.bytes();
}

// Writes the packet; the CMAC size byte's random high bits are cleared (and the checksum
// made again) so that the file is the same on every run.
Bytes Packet(const KorPacketParts& parts) {
  Writer w;
  if (KorPacketWrite(parts, w.get()) <= 0) return {};
  Bytes out = w.bytes();
  // The code treats the second-to-last byte as the CMAC size byte and the last as the checksum,
  // and touches them only when a tag is present.
  if (!parts.cmac.empty()) {
    out[out.size() - 2] &= 3;
    out.back() = KorPacketChecksum(out.data(), static_cast<uint32_t>(out.size()));
  }
  return out;
}

KorPacketParts Request(const RequestBody& body, uint32_t session, uint32_t clock,
                       uint32_t sequence) {
  KorPacketParts p;
  p.type = KOR_PACKET_REQUEST;
  p.sessionId = session;
  p.clock = clock;
  p.sequence = sequence;
  p.callWord = body.callWord;
  p.body = body.bytes;
  // Set for every request: the first key item is always present, whether empty or the index.
  p.keyItems = true;
  return p;
}

KorPacketParts Reply(const Bytes& body, int32_t result, uint32_t sequence) {
  KorPacketParts p;
  p.type = KOR_PACKET_REPLY;
  // Every reply shares session 0x101 and clock 5000; only sequence, result and body vary.
  p.sessionId = 0x101;
  p.clock = 5000;
  p.sequence = sequence;
  p.replyByte = 0x5A;
  // The result goes into the call word, so -16 is stored as its two's-complement bit pattern.
  p.callWord = static_cast<uint32_t>(result);
  p.body = body;
  return p;
}

KorPacketParts Broadcast(const Bytes& body, uint8_t kind, uint8_t nameType, uint8_t relay) {
  KorPacketParts p;
  p.type = KOR_PACKET_BROADCAST;
  p.clock = 777;
  p.sequence = 1;
  // Kind, name type and relay flag are packed into the call word; the session is left at its
  // default.
  p.callWord = KorPacketBroadcastWord(kind, nameType, relay);
  p.body = body;
  return p;
}

std::vector<FuzzSeed> PacketSeeds() {
  std::vector<FuzzSeed> seeds;
  // Every packet seed is marked as accepted.
  auto add = [&seeds](const char* name, const KorPacketParts& parts) {
    seeds.push_back({name, Packet(parts), true});
  };

  // Type lists end with nullptr; noArgs holds a single VOID entry and no values.
  const KorTypeId noArgs[] = {KOR_TYPE_VOID, nullptr};
  const RequestBody ping = CallBody("srv", "ping", noArgs, {});
  const KorTypeId textArgs[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};
  const KorValue textValues[] = {KorValue::String("hello"), KorValue::Int32(7)};
  const RequestBody setText = CallBody("display", "setText", textArgs, textValues);
  uint8_t blob[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // blob and binary only need to live through CallBody, which copies the serialized bytes out.
  const KorBinary binary{blob, sizeof blob, sizeof blob};
  const KorTypeId blobArgs[] = {KOR_TYPE_BINARY, KOR_TYPE_UINT32, nullptr};
  const KorValue blobValues[] = {KorValue::Binary(&binary), KorValue::UInt32(0xC0FFEE)};
  const RequestBody setData = CallBody("panel", "setData", blobArgs, blobValues);
  // Path names of 250 and 260 characters for the longest-path seed.
  const std::string longObject(250, 'o');
  const std::string longMethod(260, 'm');
  const RequestBody longest = CallBody(longObject.c_str(), longMethod.c_str(), noArgs, {});

  const Bytes index = {0, 0, 0, 3};
  const Bytes identity = Counting(KOR_ITEM_IDENTITY_SIZE, 0x40);
  const Bytes gateway = Counting(16, 0xA0);
  const Bytes other = {0xDE, 0xAD, 0xBF};
  const Bytes tag2 = Counting(2, 0xC0);
  const Bytes tag4 = Counting(4, 0xC0);
  const Bytes tag8 = Counting(8, 0xC0);
  const Bytes tag16 = Counting(16, 0xC0);
  const KorPacketItem identityItem[] = {{KOR_ITEM_IDENTITY, identity}};
  const KorPacketItem otherItem[] = {{7, other}};
  const KorPacketItem bothItems[] = {{KOR_ITEM_IDENTITY, identity}, {7, other}};

  // Requests: they always carry the first key item (empty or the index).
  KorPacketParts p = Request(ping, KOR_SESSION_NONE, 0, 0);
  add("request-ping", p);  // the 42 bytes with checksum 6D of the codec's own test
  p = Request(setText, 0x101, 123456, 2);
  add("request-args", p);
  p.firstItem = index;
  add("request-index", p);
  p = Request(setData, 0x101, 123457, 3);
  p.items = identityItem;
  add("request-identity", p);
  p.cmac = tag4;
  add("request-identity-cmac4", p);
  p = Request(setText, 0x202, 1, 0x01020304);
  p.gateway = gateway;
  add("request-gateway", p);
  p.firstItem = index;
  p.items = bothItems;
  p.cmac = tag16;
  add("request-everything-cmac16", p);
  p = Request(ping, 0x303, 2, 4);
  p.items = otherItem;
  p.cmac = tag2;
  add("request-other-item-cmac2", p);
  p = Request(longest, 0x303, 3, 5);
  p.cmac = tag8;
  add("request-longest-path-cmac8", p);

  // Replies: key items only with the dynamic cipher on.
  const KorTypeId resultOnly[] = {KOR_TYPE_INT32, nullptr};
  const KorValue zero[] = {KorValue::Int32(0)};
  const Bytes resultBody = ReplyBody(resultOnly, zero);
  const KorTypeId textOut[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};
  const KorValue textOutValues[] = {KorValue::String("ready"), KorValue::Int32(1)};
  const Bytes textBody = ReplyBody(textOut, textOutValues);
  const Bytes pieces = Counting(24, 0x10);
  add("reply-result", Reply(resultBody, 0, 1));
  add("reply-error", Reply({}, -16, 2));  // 29 bytes: the shortest packet
  p = Reply(textBody, 0, 3);
  p.keyItems = true;
  // keyItems is set but no first item is present. The next seeds add an empty first item, then the
  // 24 counting bytes.
  p.firstItemPresent = false;
  add("reply-keys-flag-only", p);
  p.firstItemPresent = true;
  add("reply-keys-empty-item", p);
  p.firstItem = pieces;
  add("reply-keys-pieces", p);
  p.items = otherItem;
  p.cmac = tag8;
  add("reply-keys-items-cmac8", p);
  // The largest sequence a uint32_t holds.
  p = Reply(resultBody, 0, 0xFFFFFFFF);
  p.cmac = tag16;
  add("reply-cmac16", p);

  // Broadcasts: kind, name type and relay flag in the call word; sequence 1, no session.
  const Bytes lookup = BytesOf(std::string("display") + '\0');
  const Bytes network = BytesOf(std::string("srv=tcp,127.0.0.1:5000,") + kStamp + '\0');
  const Bytes extra = {0, 0, 0, 4, 9, 8, 7, 6};
  add("broadcast-lookup", Broadcast(lookup, 1, KOR_NAMETYPE_NAME, 0));
  add("broadcast-class", Broadcast(lookup, 1, KOR_NAMETYPE_CLASS, 0));
  add("broadcast-network", Broadcast(network, 2, KOR_NAMETYPE_NETWORK, 0));
  add("broadcast-key", Broadcast(lookup, 2, KOR_NAMETYPE_KEY, 0));
  add("broadcast-all-relay", Broadcast(lookup, 3, KOR_NAMETYPE_ALL, 1));
  p = Broadcast(network, 4, KOR_NAMETYPE_NETWORK, 1);
  // p keeps the extra bytes, so broadcast-extra-cmac16 is broadcast-extra with a 16-byte tag
  // added.
  p.extra = extra;
  add("broadcast-extra", p);
  p.cmac = tag16;
  add("broadcast-extra-cmac16", p);
  return seeds;
}

std::vector<FuzzSeed> BodySeeds() {
  // Two bodies for every list and side of the table, written from drawn values (one
  // where both draws give the same bytes, as for the empty list).
  std::vector<FuzzSeed> seeds;
  // Even picks are in-lists and odd picks out-lists, with list number pick / 2; pick 3 gives
  // "list1-out-1" and "list1-out-2".
  for (size_t pick = 0; pick < MarshalIdentityListCount(); ++pick) {
    for (uint32_t draw = 1; draw <= 2; ++draw) {
      const std::string name = "list" + std::to_string(pick / 2) +
                               (pick % 2 == 0 ? "-in-" : "-out-") + std::to_string(draw);
      // The value seed is draw * 7919 + pick; pick 3 with draw 2 gives 15841.
      Bytes body = MarshalIdentityExample(pick, draw * 7919 + static_cast<uint32_t>(pick));
      // seeds.back() always exists here, because draw 1 always pushes. A second draw that gives
      // the same bytes is dropped.
      if (draw == 2 && body == seeds.back().bytes) continue;
      seeds.push_back({name, std::move(body), true});
    }
  }
  return seeds;
}

std::string NameText(const char* name, const char* value, const char* stamp) {
  char out[1024];
  KorNameRecord* record = KorNameRecordMake(name, value, stamp);
  // Gives an empty string when the record cannot be made or formatting returns 0 or less, as
  // NetworkText and PairText do too.
  const int32_t n = record == nullptr ? -1 : KorNameRecordFormat(record, out, sizeof out);
  KorFree(record);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string NetworkText(const char* name, uint32_t type, const char* parameter) {
  char out[1024];
  KorNetworkRecord* record = KorNetworkRecordMake(name, type, parameter, kStamp);
  const int32_t n = record == nullptr ? -1 : KorNetworkRecordFormat(record, out, sizeof out);
  KorFree(record);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string PairText(const char* name, const std::string& value) {
  char out[1024];
  const int32_t n = KorRecordFormatPair(name, value.c_str(), out, sizeof out);
  return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::vector<FuzzSeed> RecordSeeds() {
  const std::string stamp = kStamp;
  const std::string longName(255, 'n');
  struct Text {
    const char* name;
    std::string text;
    // Whether the record text parser is expected to take the text.
    bool accepted;
  };
  const Text texts[] = {
      // Name and class records, as the writers make them and as people type them.
      {"name-pair", PairText("display", "DisplayObject"), true},
      {"name-stamped", NameText("display", "DisplayObject", kStamp), true},
      {"name-spaced", "  display =  DisplayObject , " + stamp + " ", true},
      {"name-three-fields", "display=DisplayObject,extra," + stamp, true},
      {"class-stamped", NameText("Display", "KorDisplayClass", kStamp), true},
      {"name-longest", PairText(longName.c_str(), std::string(255, 'v')), true},
      {"name-overlong-value", "n=" + std::string(300, 'v') + "," + stamp + "9", true},
      // Network records: two, three and four fields.
      {"network-tcp", NetworkText("srv", 1, "127.0.0.1:5000"), true},
      {"network-udp", NetworkText("srv", 2, "127.0.0.1:5001"), true},
      {"network-shm", NetworkText("local", KOR_NETWORK_SHM, "guihost"), true},
      {"network-none", NetworkText("off", KOR_NETWORK_NONE, ""), true},
      {"network-two-fields", "obj=tcp,10.0.0.1:5000", true},
      {"network-four-fields", "srv=TCP,127.0.0.1:5000,extra," + stamp, true},
      {"network-unknown-type", "srv=x,127.0.0.1:5000," + stamp, true},
      // Key-name records: user and group of 1 to 20 characters.
      {"key-stamped", PairText("client", "alice,operators," + stamp), true},
      {"key-plain", PairText("client", "alice,operators"), true},
      {"key-longest", PairText("k", std::string(20, 'u') + "," + std::string(20, 'g')), true},
      // Network type words alone, and texts no parser takes.
      {"type-upper", "TCP", false},
      {"type-shm", "shm", false},
      {"type-unknown", "x", false},
      {"no-equals", "display DisplayObject", false},
      {"empty-name", "=DisplayObject," + stamp, false},
      {"empty", "", false},
  };
  std::vector<FuzzSeed> seeds;
  for (const Text& t : texts) seeds.push_back({t.name, BytesOf(t.text), t.accepted});
  return seeds;
}

// ---- capture files -------------------------------------------------------------------

struct SeedPacket {
  ZCommCommonHeaderT header;
  Bytes data;
};

SeedPacket MakePacket(uint16_t kind, uint32_t total, uint32_t order, uint16_t count,
                      uint16_t a, uint16_t b, Bytes data) {
  SeedPacket p;
  p.header.kind = kind;
  p.header.total = total;
  p.header.sendOrder = order;
  p.header.count = count;
  p.header.a = a;
  p.header.b = b;
  p.data = std::move(data);
  return p;
}

// A batch record formed by the batch writer.
ZCaptureRecord BatchRecord(uint8_t carrier, const char* client, uint32_t pass,
                           const std::vector<SeedPacket>& packets) {
  ZCommBatchWriter writer(carrier);
  // Gives the writer a non-null pointer with size 0 for packets without data.
  static const uint8_t kNone = 0;
  for (const SeedPacket& p : packets) {
    uint8_t header[ZCOMM_HEADER_SIZE];
    ZCommWritePacketHeader(p.header, header);
    writer.Add(header, ZCOMM_HEADER_SIZE, p.data.empty() ? &kNone : p.data.data(),
               static_cast<uint32_t>(p.data.size()));
  }
  ZCaptureRecord record;
  record.kind = ZCAPTURE_RECORD_BATCH;
  record.batch.carrier = carrier;
  record.batch.client = client;
  record.batch.pass = pass;
  // Header and data blobs are copied out before the writer is destroyed at return.
  record.batch.headers.assign(writer.headerBlob(), writer.headerBlob() + writer.headerSize());
  record.batch.data.assign(writer.dataBlob(), writer.dataBlob() + writer.dataSize());
  return record;
}

// A panel record of pass with rectangles (x, y, width, height) of a 8 x 6 screen.
ZCaptureRecord PanelRecord(uint32_t pass, std::initializer_list<std::array<uint16_t, 4>> rects) {
  ZCaptureRecord record;
  record.kind = ZCAPTURE_RECORD_PANEL;
  record.panel.pass = pass;
  record.panel.screenWidth = 8;
  record.panel.screenHeight = 6;
  for (const auto& r : rects) {
    ZCaptureRect rect{r[0], r[1], r[2], r[3], {}};
    // size_t{} widens the product before multiplying, so two 16-bit sizes times 3 cannot overflow
    // int.
    for (size_t i = 0; i < size_t{r[2]} * r[3] * 3; ++i) {
      rect.rgb.push_back(static_cast<uint8_t>(pass * 31 + i));
    }
    record.panel.rects.push_back(std::move(rect));
  }
  return record;
}

// An object packet's data: the base and blank parts 5, 6, ... under the system object.
Bytes BlankPartPacket(uint16_t parts) {
  ZCommPacketBase base;
  base.screenId = 1;
  base.popupCount = 1;
  base.popupIds[0] = 2;
  std::vector<ZCommObjectElement> elements(parts);
  for (uint16_t i = 0; i < parts; ++i) {
    ZCommObjectElement& e = elements[i];
    e.pathLength = 2;
    // Each part's path is the system object (id 1) and then a blank part; with 2 parts the ids are
    // 5 and 6.
    e.path[0] = {TYPE_GUI_SYSTEM, 1};
    e.path[1] = {TYPE_BLANK_PART, static_cast<uint16_t>(5 + i)};
    e.type = TYPE_BLANK_PART;
    e.record = ZUpObjNewRecord(TYPE_BLANK_PART, 0);
    // When no record is made, the element keeps only its path and type.
    if (e.record != nullptr) {
      e.record->id = static_cast<uint16_t>(5 + i);
      e.record->width = 20;
      e.record->height = 10;
    }
  }
  uint32_t size = 0;
  Bytes out;
  // Measures first, then writes into exactly that many bytes. A failure in either step returns
  // empty bytes.
  if (ZCommMeasureObjectPacket(base, elements.data(), parts, &size) == 0) {
    out.resize(size);
    if (ZCommWriteObjectPacket(base, elements.data(), parts, out.data(), size) != 0) out.clear();
  }
  // The records' members are freed only after writing, since the writer reads them.
  for (ZCommObjectElement& e : elements) {
    if (e.record != nullptr) ZUpObjFreeRecordMembers(e.record, 0);
  }
  return out;
}

// The header of an empty dynamic image entry: type 1, everything 0.
Bytes EmptyImageHeader() {
  ImageRecord image;
  image.type = 1;
  // Value-initialised, so every byte the header writer leaves unset stays 0.
  Bytes out(14);
  ZBinaryCursor cursor = ZBinaryWriteCursor(out.data(), out.size());
  ZMakeDataBinaryImageHeader(ZBINARY_WRITE, &image, nullptr, &cursor);
  return out;
}

Bytes CaptureOf(const std::vector<ZCaptureRecord>& records) {
  // Starts with the magic, followed by each record's bytes in order; an empty list gives the magic
  // alone (capture-empty).
  Bytes out(ZCAPTURE_MAGIC, ZCAPTURE_MAGIC + ZCAPTURE_MAGIC_SIZE);
  for (const ZCaptureRecord& record : records) {
    const Bytes bytes = ZCaptureRecordBytes(record);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// Captures in the writer's encoding with real packets: the end marker, object packets of
// blank parts, a dynamic image entry, panels before and after their cycles.
std::vector<FuzzSeed> CaptureSeeds() {
  GuiDataUsePool8();
  const SeedPacket end = MakePacket(ZCOMM_DATA_INITIAL_END, 1, 1, 1, 0, 0, {});
  const SeedPacket all = MakePacket(ZCOMM_DATA_GUI_OBJECT_ALL, 1, 1, 2, 0, 0, BlankPartPacket(2));
  const SeedPacket image =
      MakePacket(ZCOMM_DATA_DYNAMIC_IMAGE_ALL, 1, 1, 1, 1, ZCOMM_DYNAMIC_IMAGE_CAPACITY,
                 EmptyImageHeader());
  // update(total, order, parts) is one packet of a cycle whose count equals its part count;
  // update(2, 2, 1) is the second of two.
  const auto update = [](uint32_t total, uint32_t order, uint16_t parts) {
    return MakePacket(ZCOMM_DATA_GUI_OBJECT_UPDATE, total, order, parts, 0, 0,
                      BlankPartPacket(parts));
  };
  // Pass 0 batches on carriers 1 and 2, reused at the start of most captures.
  const ZCaptureRecord initial = BatchRecord(1, "client-1", 0, {end});
  const ZCaptureRecord making = BatchRecord(2, "client-1", 0, {image, all});
  // Pass 3 comes before pass 2, and panels sit between batches.
  const std::vector<ZCaptureRecord> session = {
      initial, making, PanelRecord(1, {{0, 0, 8, 6}}),
      BatchRecord(2, "client-1", 1, {update(1, 1, 1)}), PanelRecord(2, {{1, 1, 2, 3}}),
      PanelRecord(3, {{7, 5, 1, 1}, {0, 0, 2, 2}}), BatchRecord(2, "client-1", 3, {update(1, 1, 1)}),
      BatchRecord(2, "client-1", 2, {update(1, 1, 2)})};
  Bytes cut = CaptureOf(session);
  // Dropping the last 7 bytes leaves the final record incomplete, so this seed is marked as not
  // accepted.
  cut.resize(cut.size() - 7);
  // capture-two-clients ends with a batch that has an empty client name, and capture-order-gap
  // sends orders 1 and 3 of a total of 3.
  return {
      {"capture-empty", CaptureOf({})},
      {"capture-initial-end", CaptureOf({initial})},
      {"capture-object-all", CaptureOf({initial, making})},
      {"capture-cycle-then-panel",
       CaptureOf({initial, making, BatchRecord(2, "client-1", 1, {update(1, 1, 1)}),
                  PanelRecord(1, {{0, 0, 8, 6}})})},
      {"capture-panel-then-cycle",
       CaptureOf({initial, making, PanelRecord(1, {{0, 0, 8, 6}, {2, 2, 3, 3}}),
                  BatchRecord(2, "client-1", 1, {update(1, 1, 2)})})},
      {"capture-base-alone", CaptureOf({initial, making, BatchRecord(2, "client-1", 1,
                                                                    {update(1, 1, 0)})})},
      {"capture-two-packets",
       CaptureOf({initial, making, BatchRecord(2, "client-1", 1, {update(2, 1, 1), update(2, 2, 1)})})},
      {"capture-panels-only", CaptureOf({PanelRecord(1, {{0, 0, 8, 6}}), PanelRecord(2, {{3, 4, 5, 2}})})},
      {"capture-session", CaptureOf(session)},
      {"capture-two-clients",
       CaptureOf({initial, BatchRecord(1, "client-2", 0, {end}), making,
                  BatchRecord(2, "client-2", 0, {image, all}),
                  BatchRecord(2, "", 1, {update(1, 1, 1)})})},
      {"capture-order-gap",
       CaptureOf({initial, making, BatchRecord(2, "client-1", 1, {update(3, 1, 1), update(3, 3, 1)})})},
      {"capture-cut", cut, false},
  };
}

// Every GUI data reader's examples from the real writers, named by reader.
std::vector<FuzzSeed> GuiDataSeeds() {
  std::vector<FuzzSeed> seeds;
  for (size_t pick = 0; pick < GuiDataReaderCount(); ++pick) {
    int n = 0;
    for (Bytes& bytes : GuiDataExamples(pick)) {
      // Named after the reader with a running index from 0, e.g. "<reader>-0".
      seeds.push_back({GuiDataReaderName(pick) + "-" + std::to_string(n++), std::move(bytes)});
    }
  }
  return seeds;
}

// Every creation record type and a few page nodes from the real writers.
std::vector<FuzzSeed> GuiRecordSeeds() {
  std::vector<FuzzSeed> seeds;
  for (GuiRecordExample& example : GuiRecordExamples()) {
    seeds.push_back({example.name, std::move(example.bytes)});
  }
  return seeds;
}

// Object elements from the real writer, and ones that cannot be placed.
std::vector<FuzzSeed> ObjectElementSeeds() {
  std::vector<FuzzSeed> seeds;
  for (ObjectElementExample& e : ObjectElementExamples()) {
    // The placed flag becomes the acceptance flag, so elements that cannot be placed are expected
    // to be refused.
    seeds.push_back({e.name, std::move(e.bytes), e.placed});
  }
  return seeds;
}

// Request bodies of every ZCommServer method from the real marshalling.
std::vector<FuzzSeed> ServerSkeletonSeeds() {
  std::vector<FuzzSeed> seeds;
  for (ServerSkeletonExample& example : ServerSkeletonExamples()) {
    seeds.push_back({example.name, std::move(example.bytes)});
  }
  return seeds;
}

}  // namespace

std::vector<std::string> FuzzSeedTargets() {
  std::vector<std::string> targets = {
      "kor_packet_fuzz",           "kor_unmarshal_fuzz",         "kor_record_text_fuzz",
      "zcomm_capture_fuzz",        "zcomm_gui_record_fuzz",      "zcomm_gui_data_fuzz",
      "zcomm_object_element_fuzz", "zcomm_server_skeleton_fuzz"};
  // The client read targets come after this file's own.
  for (const std::string& target : ClientReadSeedTargets()) targets.push_back(target);
  return targets;
}

std::vector<FuzzSeed> FuzzSeeds(const std::string& target) {
  if (target == "kor_packet_fuzz") return PacketSeeds();
  if (target == "kor_unmarshal_fuzz") return BodySeeds();
  if (target == "kor_record_text_fuzz") return RecordSeeds();
  if (target == "zcomm_gui_data_fuzz") return GuiDataSeeds();
  if (target == "zcomm_gui_record_fuzz") return GuiRecordSeeds();
  if (target == "zcomm_capture_fuzz") return CaptureSeeds();
  if (target == "zcomm_object_element_fuzz") return ObjectElementSeeds();
  if (target == "zcomm_server_skeleton_fuzz") return ServerSkeletonSeeds();
  // Any name not matched above goes to ClientReadSeeds, which decides what an unknown name gets.
  return ClientReadSeeds(target);
}

}  // namespace testsupport
