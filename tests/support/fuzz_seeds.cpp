#include "tests/support/fuzz_seeds.h"

#include <span>
#include <string>
#include <utility>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/codec_identity.h"
#include "tests/support/gui_data_identity.h"
#include "tests/support/gui_record_identity.h"
#include "tests/support/object_element_identity.h"

namespace testsupport {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kStamp[] = "20240101120000000";

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// n bytes counting up from first: recognisable in a hex dump.
Bytes Counting(size_t n, uint8_t first) {
  Bytes out(n);
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(first + k);
  return out;
}

class Writer {
 public:
  Writer() : s_(KorSerializerCreate()) {}
  ~Writer() { KorSerializerDestroy(s_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  KorSerializer* get() const { return s_; }
  Bytes bytes() const { return s_->length == 0 ? Bytes{} : Bytes(s_->data, s_->data + s_->length); }

 private:
  KorSerializer* s_;
};

// A request body as the cipher "None" leaves it: the call path, then the in-values.
struct RequestBody {
  Bytes bytes;
  uint32_t callWord = 0;
};

RequestBody CallBody(const char* object, const char* method, const KorTypeId* types,
                     std::span<const KorValue> values) {
  Writer w;
  RequestBody body;
  const int32_t word = KorPacketWriteCallPath(w.get(), object, method);
  if (word <= 0 || KorMarshalIn(w.get(), types, values) != 0) return body;
  body.bytes = w.bytes();
  body.callWord = static_cast<uint32_t>(word);
  return body;
}

Bytes ReplyBody(const KorTypeId* types, std::span<const KorValue> values) {
  Writer w;
  if (KorMarshalOut(w.get(), types, values) != 0) return {};
  return w.bytes();
}

// Writes the packet; the CMAC size byte's random high bits are cleared (and the checksum
// made again) so that the file is the same on every run.
Bytes Packet(const KorPacketParts& parts) {
  Writer w;
  if (KorPacketWrite(parts, w.get()) <= 0) return {};
  Bytes out = w.bytes();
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
  p.keyItems = true;
  return p;
}

KorPacketParts Reply(const Bytes& body, int32_t result, uint32_t sequence) {
  KorPacketParts p;
  p.type = KOR_PACKET_REPLY;
  p.sessionId = 0x101;
  p.clock = 5000;
  p.sequence = sequence;
  p.replyByte = 0x5A;
  p.callWord = static_cast<uint32_t>(result);
  p.body = body;
  return p;
}

KorPacketParts Broadcast(const Bytes& body, uint8_t kind, uint8_t nameType, uint8_t relay) {
  KorPacketParts p;
  p.type = KOR_PACKET_BROADCAST;
  p.clock = 777;
  p.sequence = 1;
  p.callWord = KorPacketBroadcastWord(kind, nameType, relay);
  p.body = body;
  return p;
}

std::vector<FuzzSeed> PacketSeeds() {
  std::vector<FuzzSeed> seeds;
  auto add = [&seeds](const char* name, const KorPacketParts& parts) {
    seeds.push_back({name, Packet(parts), true});
  };

  const KorTypeId noArgs[] = {KOR_TYPE_VOID, nullptr};
  const RequestBody ping = CallBody("srv", "ping", noArgs, {});
  const KorTypeId textArgs[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};
  const KorValue textValues[] = {KorValue::String("hello"), KorValue::Int32(7)};
  const RequestBody setText = CallBody("display", "setText", textArgs, textValues);
  uint8_t blob[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const KorBinary binary{blob, sizeof blob, sizeof blob};
  const KorTypeId blobArgs[] = {KOR_TYPE_BINARY, KOR_TYPE_UINT32, nullptr};
  const KorValue blobValues[] = {KorValue::Binary(&binary), KorValue::UInt32(0xC0FFEE)};
  const RequestBody setData = CallBody("panel", "setData", blobArgs, blobValues);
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
  p.firstItemPresent = false;
  add("reply-keys-flag-only", p);
  p.firstItemPresent = true;
  add("reply-keys-empty-item", p);
  p.firstItem = pieces;
  add("reply-keys-pieces", p);
  p.items = otherItem;
  p.cmac = tag8;
  add("reply-keys-items-cmac8", p);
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
  for (size_t pick = 0; pick < MarshalIdentityListCount(); ++pick) {
    for (uint32_t draw = 1; draw <= 2; ++draw) {
      const std::string name = "list" + std::to_string(pick / 2) +
                               (pick % 2 == 0 ? "-in-" : "-out-") + std::to_string(draw);
      Bytes body = MarshalIdentityExample(pick, draw * 7919 + static_cast<uint32_t>(pick));
      if (draw == 2 && body == seeds.back().bytes) continue;
      seeds.push_back({name, std::move(body), true});
    }
  }
  return seeds;
}

std::string NameText(const char* name, const char* value, const char* stamp) {
  char out[1024];
  KorNameRecord* record = KorNameRecordMake(name, value, stamp);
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

// Every GUI data reader's examples from the real writers, named by reader.
std::vector<FuzzSeed> GuiDataSeeds() {
  std::vector<FuzzSeed> seeds;
  for (size_t pick = 0; pick < GuiDataReaderCount(); ++pick) {
    int n = 0;
    for (Bytes& bytes : GuiDataExamples(pick)) {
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
    seeds.push_back({e.name, std::move(e.bytes), e.placed});
  }
  return seeds;
}

}  // namespace

std::vector<std::string> FuzzSeedTargets() {
  return {"kor_packet_fuzz", "kor_unmarshal_fuzz", "kor_record_text_fuzz",
          "zcomm_gui_record_fuzz", "zcomm_gui_data_fuzz", "zcomm_object_element_fuzz"};
}

std::vector<FuzzSeed> FuzzSeeds(const std::string& target) {
  if (target == "kor_packet_fuzz") return PacketSeeds();
  if (target == "kor_unmarshal_fuzz") return BodySeeds();
  if (target == "kor_record_text_fuzz") return RecordSeeds();
  if (target == "zcomm_gui_data_fuzz") return GuiDataSeeds();
  if (target == "zcomm_gui_record_fuzz") return GuiRecordSeeds();
  if (target == "zcomm_object_element_fuzz") return ObjectElementSeeds();
  return {};
}

}  // namespace testsupport
