/*
 * Tests the packet codec. Each test builds KorPacketParts, writes them with KorPacketWrite, reads
 * the bytes back with KorPacketParse into a KorPacketView, and checks the exact wire bytes, where
 * each trailer sits and each refusal code. The helpers wrap a serializer, turn a write into bytes,
 * parse an exact-size heap copy, and patch big-endian words and the last checksum byte, so that
 * one change reaches only the check it targets. The checksum, length peek and call-path functions
 * are also tested on their own. Every writer refusal must leave the serializer empty, and every
 * reader refusal must leave the view unchanged.
 */
#include "kor/src/quillnet/kor_packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/kor_result.h"
#include "kor/src/util/kor_serializer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one serializer for its scope and destroys it on exit. bytes() copies the first length bytes
// of its data, so the copy stays valid after the Writer is gone.
struct Writer {
  KorSerializer* s = KorSerializerCreate();
  ~Writer() { KorSerializerDestroy(s); }
  Bytes bytes() const { return Bytes(s->data, s->data + s->length); }
};

// A negative result from KorPacketWrite gives an empty vector, so a test can tell a refusal by
// emptiness alone. The code itself is passed out through rc when rc is given.
Bytes Write(const KorPacketParts& parts, int32_t* rc = nullptr) {
  Writer w;
  const int32_t result = KorPacketWrite(parts, w.s);
  if (rc != nullptr) *rc = result;
  return result < 0 ? Bytes{} : w.bytes();
}

// Parses a heap copy of exactly the packet's size, so a read past it is a finding. The
// copy lives until the next parse, as the view points into it.
std::unique_ptr<uint8_t[]> parsedCopy;

int32_t Parse(const Bytes& packet, KorPacketView* view,
              int32_t cmac = KOR_PACKET_CMAC_UNCHECKED) {
  // An empty packet still gets a one-byte allocation, but the parse is given length 0.
  parsedCopy = std::make_unique<uint8_t[]>(packet.size() + (packet.empty() ? 1 : 0));
  std::copy(packet.begin(), packet.end(), parsedCopy.get());
  return KorPacketParse(parsedCopy.get(), static_cast<uint32_t>(packet.size()), cmac, view);
}

Bytes Span(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Stores value big-endian at packet[at..at+3]. For example, 0x0000002A gives 00 00 00 2A, the form
// the length word at offset 0 takes.
void PutWord(Bytes& packet, size_t at, uint32_t value) {
  packet[at] = static_cast<uint8_t>(value >> 24);
  packet[at + 1] = static_cast<uint8_t>(value >> 16);
  packet[at + 2] = static_cast<uint8_t>(value >> 8);
  packet[at + 3] = static_cast<uint8_t>(value);
}

// Recomputes the last byte over the whole packet, so a packet patched by a test fails only on the
// change it was given.
void FixChecksum(Bytes& packet) {
  packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
}

Bytes PingBody() {
  Writer body;
  // The call word is the length of "srv.ping" plus its NUL, 8 + 1 = 9, which is also where the
  // in-values would begin.
  const int32_t word = KorPacketWriteCallPath(body.s, "srv", "ping");
  EXPECT_EQ(word, 9);
  const KorTypeId none[] = {KOR_TYPE_VOID, nullptr};
  // A VOID-only type list adds no bytes, so the body stays the 9 path bytes.
  EXPECT_EQ(KorMarshalIn(body.s, none, {}), KOR_OK);
  return body.bytes();
}

TEST(KorPacket, ChecksumIsTheByteSumBeforeTheLastByte) {
  Bytes packet(29, 0);
  // 18 x 0xFF + 0x46 = 0x1234.
  for (int k = 0; k < 18; ++k) packet[static_cast<size_t>(k)] = 0xFF;
  packet[20] = 0x46;
  // Only the low byte of the sum counts: 0x1234 gives 0x34.
  EXPECT_EQ(KorPacketChecksum(packet.data(), 29), 0x34);
  // With a length of 1, no byte comes before the last one, so the sum is 0.
  EXPECT_EQ(KorPacketChecksum(packet.data(), 1), 0);
}

TEST(KorPacket, PingRequestUnderCipherNone) {
  const Bytes body = PingBody();
  KorPacketParts parts;
  parts.type = KOR_PACKET_REQUEST;
  parts.callWord = 9;
  parts.body = body;  // cipher "None": the plaintext as it is
  parts.clock = 0;
  parts.sequence = 0;
  // The 28-byte header holds length 42, type 1, flags 0x02, session FF FF FF FF, clock 0, sequence
  // 0, item length 4 at offset 20 and call word 9 at offset 24. Then come the 9 body bytes, the
  // zero length word of the empty first item, and checksum 0x6D, the low byte of the sum 0x76D.
  const Bytes expected = {0x00, 0x00, 0x00, 0x2A, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                          0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x04, 0x00, 0x00, 0x00, 0x09, 's',  'r',  'v',  '.',  'p',
                          'i',  'n',  'g',  0x00, 0x00, 0x00, 0x00, 0x00, 0x6D};
  EXPECT_EQ(Write(parts), expected);

  KorPacketView view;
  ASSERT_EQ(Parse(expected, &view), KOR_OK);
  EXPECT_EQ(view.header.sessionId, KOR_SESSION_NONE);
  EXPECT_TRUE(view.hasFirstItem);
  EXPECT_TRUE(view.firstItem.empty());
  EXPECT_FALSE(view.hasIdentity);
  const char* path = nullptr;
  ASSERT_EQ(KorPacketReadCallPath(view.body.data(), static_cast<uint32_t>(view.body.size()),
                                  view.header.callWord, &path),
            KOR_OK);
  EXPECT_STREQ(path, "srv.ping");
}

TEST(KorPacket, BroadcastHeaderBytes) {
  const Bytes body = {'n', 0};
  KorPacketParts parts;
  parts.type = KOR_PACKET_BROADCAST;
  // Kind, name type and relay fill the top three bytes of the call word, as the bytes checked at
  // offset 24 show.
  parts.callWord = KorPacketBroadcastWord(3, 255, 1);
  parts.body = body;
  const Bytes packet = Write(parts);
  // 28 header bytes + 2 body bytes + 1 checksum = 31, because a broadcast carries no item
  // trailers.
  ASSERT_EQ(packet.size(), 31u);
  EXPECT_EQ(Bytes(packet.begin() + 24, packet.begin() + 28), (Bytes{0x03, 0xFF, 0x01, 0x00}));
  EXPECT_EQ(Bytes(packet.begin() + 16, packet.begin() + 20), (Bytes{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(packet.begin() + 8, packet.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  KorPacketView view;
  ASSERT_EQ(Parse(packet, &view), KOR_OK);
  EXPECT_EQ(KorPacketBroadcastKind(view.header.callWord), 3);
  EXPECT_EQ(KorPacketBroadcastNameType(view.header.callWord), 255);
  EXPECT_EQ(KorPacketBroadcastRelay(view.header.callWord), 1);
}

TEST(KorPacket, ReplyCarriesTheRequestSequenceWordByteForByte) {
  const Bytes body = PingBody();
  KorPacketParts request;
  request.callWord = 9;
  request.body = body;
  request.sequence = 0x12345678;
  request.clock = 0xCAFEBABE;
  request.replyByte = 0x5A;
  const Bytes sent = Write(request);
  ASSERT_FALSE(sent.empty());
  // Little-endian on the wire, never converted.
  EXPECT_EQ(Bytes(sent.begin() + 16, sent.begin() + 20), (Bytes{0x78, 0x56, 0x34, 0x12}));

  KorPacketView received;
  ASSERT_EQ(Parse(sent, &received), KOR_OK);
  const Bytes out = {0, 0, 0, 0};
  KorPacketParts reply;
  reply.type = KOR_PACKET_REPLY;
  reply.sessionId = 77;
  // The reply takes sequence, clock and reply byte as read from the request, so they go back
  // without any byte-order conversion.
  reply.sequence = received.header.sequence;
  reply.clock = received.header.clock;
  reply.replyByte = received.header.replyByte;
  reply.body = out;
  const Bytes answer = Write(reply);
  ASSERT_FALSE(answer.empty());
  // Byte 7 holds the reply byte, and bytes 12..19 hold clock and sequence. Both must come back
  // exactly as sent.
  EXPECT_EQ(Bytes(answer.begin() + 7, answer.begin() + 8), Bytes(sent.begin() + 7, sent.begin() + 8));
  EXPECT_EQ(Bytes(answer.begin() + 12, answer.begin() + 20), Bytes(sent.begin() + 12, sent.begin() + 20));
}

// The reader takes the trailers from the end: checksum, size byte, tag, items.
TEST(KorPacket, TrailersAreReadFromTheEnd) {
  const Bytes body(16, 0xB0);
  const Bytes first = {0x01, 0xE0, 0xE1};
  const Bytes other = {0x0A, 0x0B};
  const KorPacketItem items[] = {{7, other}};
  const Bytes tag(16, 0xC0);
  KorPacketParts parts;
  parts.type = KOR_PACKET_REPLY;
  parts.body = body;
  parts.keyItems = true;
  parts.firstItem = first;
  parts.items = items;
  parts.cmac = tag;
  const Bytes packet = Write(parts);
  // 28 header + 16 body + first item (4-byte length word + 3 bytes) + item kind 7 (kind byte +
  // length word + 2 bytes) + 16-byte tag + size byte + checksum = 74 bytes.
  ASSERT_EQ(packet.size(), 28u + 16 + (4 + 3) + (5 + 2) + 16 + 1 + 1);
  EXPECT_EQ(packet[5], KOR_FLAG_KEY_ITEMS | KOR_FLAG_CMAC);
  EXPECT_EQ(packet[packet.size() - 2] & 3, 3);  // size code of 16 bytes

  KorPacketView view;
  // The parse is given 16 as the expected tag length, which matches size code 3.
  ASSERT_EQ(Parse(packet, &view, 16), KOR_OK);
  EXPECT_EQ(Span(view.body), body);
  EXPECT_EQ(Span(view.firstItem), first);
  EXPECT_EQ(Span(view.cmac), tag);
  // 14 = 7 + 7, the two items with their framing. The tag and the bytes after it are not counted.
  EXPECT_EQ(view.header.itemLength, 14u);
  KorDeserializer walk;
  KorDeserializerInit(&walk, view.furtherItems.data(),
                      static_cast<uint32_t>(view.furtherItems.size()));
  KorPacketItem item;
  ASSERT_EQ(KorPacketReadItem(&walk, &item), KOR_OK);
  EXPECT_EQ(item.kind, 7);
  EXPECT_EQ(Span(item.bytes), other);
  EXPECT_TRUE(KorDeserializerAtEnd(&walk));
}

TEST(KorPacket, RequestGatewayIdentityAndIndexItems) {
  const Bytes body = PingBody();
  const Bytes gateway(16, 0x6A);
  const Bytes index = {0, 0, 0, 2};
  const Bytes identity(40, 0x1D);
  const KorPacketItem items[] = {{KOR_ITEM_IDENTITY, identity}};
  KorPacketParts parts;
  parts.callWord = 9;
  parts.gateway = gateway;
  parts.body = body;
  parts.firstItem = index;
  parts.items = items;
  const Bytes packet = Write(parts);
  ASSERT_FALSE(packet.empty());
  // A gateway item without a tag sets only these two flags.
  EXPECT_EQ(packet[5], KOR_FLAG_KEY_ITEMS | KOR_FLAG_GATEWAY);
  // The gateway item is written first, at offset 28, ahead of the body.
  EXPECT_EQ(packet[28], KOR_ITEM_GATEWAY);
  KorPacketView view;
  ASSERT_EQ(Parse(packet, &view), KOR_OK);
  EXPECT_EQ(Span(view.gateway), gateway);
  // 21 = 1 kind byte + 4-byte length word + 16 bytes.
  EXPECT_EQ(view.gatewayItemLength, 21u);
  EXPECT_EQ(Span(view.body), body);
  EXPECT_EQ(Span(view.firstItem), index);
  ASSERT_TRUE(view.hasIdentity);
  EXPECT_EQ(Span(view.identity), identity);
  // The gateway item is not counted at offset 20.
  EXPECT_EQ(view.header.itemLength, 4u + 4 + 45);
}

TEST(KorPacket, ReplyWithOrWithoutAnEmptyFirstItem) {
  const Bytes body = {0, 0, 0, 0};
  KorPacketParts parts;
  parts.type = KOR_PACKET_REPLY;
  parts.body = body;
  parts.keyItems = true;
  KorPacketView view;
  const Bytes withItem = Write(parts);
  ASSERT_EQ(Parse(withItem, &view), KOR_OK);
  EXPECT_TRUE(view.hasFirstItem);
  EXPECT_TRUE(view.firstItem.empty());
  parts.firstItemPresent = false;
  const Bytes without = Write(parts);
  // The default first item is present but empty, and costs exactly its 4-byte zero length word.
  ASSERT_EQ(without.size() + 4, withItem.size());
  EXPECT_EQ(without[5], KOR_FLAG_KEY_ITEMS);
  ASSERT_EQ(Parse(without, &view), KOR_OK);
  EXPECT_FALSE(view.hasFirstItem);
  // An error reply: no body, no trailers, 29 bytes.
  KorPacketParts error;
  error.type = KOR_PACKET_REPLY;
  // A reply with a negative call word carries an error code instead of a body.
  error.callWord = static_cast<uint32_t>(-41);
  const Bytes errorReply = Write(error);
  // 28 header bytes + the checksum byte = 29.
  ASSERT_EQ(errorReply.size(), 29u);
  ASSERT_EQ(Parse(errorReply, &view), KOR_OK);
  EXPECT_EQ(static_cast<int32_t>(view.header.callWord), -41);
}

// The received-packet refusals, each a change to a packet that is good before it.
TEST(KorPacket, BadPacketsAreRefusedWithTheirCodes) {
  const Bytes body = PingBody();
  const Bytes index = {0, 0, 0, 1};
  const Bytes identity(40, 0x1D);
  const Bytes tag(8, 0xC0);
  const KorPacketItem items[] = {{KOR_ITEM_IDENTITY, identity}};
  KorPacketParts parts;
  parts.callWord = 9;
  parts.body = body;
  parts.firstItem = index;
  parts.items = items;
  parts.cmac = tag;
  // This request carries an index item, an identity item and an 8-byte tag. Each case below
  // changes one thing in it or in the other well-formed packets.
  const Bytes good = Write(parts);
  ASSERT_FALSE(good.empty());
  const size_t n = good.size();
  const size_t sizeByte = n - 2;
  const size_t items0 = 28 + body.size();  // first item's length word

  const Bytes gateway(16, 0x6A);
  KorPacketParts viaGateway = parts;
  viaGateway.gateway = gateway;
  const Bytes gw = Write(viaGateway);
  ASSERT_FALSE(gw.empty());

  const Bytes replyBody = {0, 0, 0, 0};
  KorPacketParts replyParts;
  replyParts.type = KOR_PACKET_REPLY;
  replyParts.body = replyBody;
  const Bytes reply = Write(replyParts);

  const Bytes bcBody = {'x'};
  KorPacketParts bcParts;
  bcParts.type = KOR_PACKET_BROADCAST;
  bcParts.body = bcBody;
  const Bytes broadcast = Write(bcParts);

  struct Case {
    const char* what;
    Bytes packet;
    int32_t expected;
    int32_t cmacLength = KOR_PACKET_CMAC_UNCHECKED;
  };
  // Takes the packet by value, applies the change, then recomputes the checksum unless fix is
  // false. Cases meant to fail some other check therefore do not stop at the checksum.
  auto with = [](Bytes packet, auto change, bool fix = true) {
    change(packet);
    if (fix) FixChecksum(packet);
    return packet;
  };
  std::vector<Case> cases = {
      {"28 bytes", Bytes(good.begin(), good.begin() + 28), KOR_ERR_PACKET_SIZE},
      {"empty", Bytes{}, KOR_ERR_PACKET_SIZE},
      {"length word above the bytes", with(good, [&](Bytes& p) { PutWord(p, 0, static_cast<uint32_t>(n + 1)); }), KOR_ERR_PACKET_SIZE},
      {"length word below the bytes", with(good, [&](Bytes& p) { PutWord(p, 0, static_cast<uint32_t>(n - 1)); }), KOR_ERR_PACKET_SIZE},
      {"above the cap", with(Bytes(KOR_PACKET_MAX + 1, 0), [](Bytes& p) { PutWord(p, 0, KOR_PACKET_MAX + 1); p[4] = 1; }), KOR_ERR_PACKET_SIZE},
      {"unknown type", with(good, [](Bytes& p) { p[4] = 3; }), KOR_ERR_BAD_PACKET},
      {"gateway flag on a reply", with(reply, [](Bytes& p) { p[5] |= KOR_FLAG_GATEWAY; }), KOR_ERR_BAD_PACKET},
      {"wrong checksum", with(good, [](Bytes& p) { p.back() ^= 1; }, false), KOR_ERR_CHECKSUM},
      {"a changed byte", with(good, [](Bytes& p) { p[30] ^= 0x10; }, false), KOR_ERR_CHECKSUM},
      {"items run into the header", with(good, [&](Bytes& p) { PutWord(p, 20, static_cast<uint32_t>(n - 28 - 10 + 1)); }), KOR_ERR_PACKET_SIZE},
      {"items run past the packet", with(good, [](Bytes& p) { PutWord(p, 20, 0xFFFFFFF0u); }), KOR_ERR_PACKET_SIZE},
      {"CMAC size code of another key", good, KOR_ERR_CMAC_DATA, 16},
      {"CMAC into the header", with(reply, [](Bytes& p) { p[5] |= KOR_FLAG_CMAC; p.insert(p.end() - 1, 0x03); PutWord(p, 0, static_cast<uint32_t>(p.size())); }), KOR_ERR_PACKET_SIZE},
      {"CMAC flag without room", with(Bytes(29, 0), [](Bytes& p) { PutWord(p, 0, 29); p[4] = 2; p[5] = KOR_FLAG_CMAC; PutWord(p, 24, static_cast<uint32_t>(-5)); }), KOR_ERR_PACKET_SIZE},
      {"identity of 39 bytes", with(good, [&](Bytes& p) { PutWord(p, items0 + 4 + 4 + 1, 39); }), KOR_ERR_BAD_PACKET},
      {"index item of 3 bytes", with(good, [&](Bytes& p) { PutWord(p, items0, 3); }), KOR_ERR_BAD_PACKET},
      {"an item past the item area", with(good, [&](Bytes& p) { PutWord(p, items0 + 4 + 4 + 1, 41); }), KOR_ERR_BAD_PACKET},
      {"request without key items", with(good, [](Bytes& p) { p[5] &= static_cast<uint8_t>(~KOR_FLAG_KEY_ITEMS); }), KOR_ERR_BAD_PACKET},
      {"call word past the body", with(good, [&](Bytes& p) { PutWord(p, 24, static_cast<uint32_t>(body.size() + 1)); }), KOR_ERR_BAD_PACKET},
      {"call word 0", with(good, [](Bytes& p) { PutWord(p, 24, 0); }), KOR_ERR_BAD_PACKET},
      {"gateway item of another kind", with(gw, [](Bytes& p) { p[28] = 1; }), KOR_ERR_BAD_PACKET},
      {"gateway item that swallows the body", with(gw, [&](Bytes& p) { PutWord(p, 29, static_cast<uint32_t>(16 + body.size())); }), KOR_ERR_BAD_PACKET},
      {"reply without body or error", with(reply, [](Bytes& p) { p.erase(p.begin() + 28, p.begin() + 32); PutWord(p, 0, static_cast<uint32_t>(p.size())); }), KOR_ERR_BAD_PACKET},
      {"reply with a positive result", with(reply, [](Bytes& p) { PutWord(p, 24, 5); }), KOR_ERR_BAD_PACKET},
      {"broadcast with a session", with(broadcast, [](Bytes& p) { PutWord(p, 8, 1); }), KOR_ERR_BAD_PACKET},
  };
  (void)sizeByte;
  // The 12345 sentinel shows that a refused parse writes nothing into the view.
  for (const auto& c : cases) {
    KorPacketView view;
    view.header.length = 12345;
    EXPECT_EQ(Parse(c.packet, &view, c.cmacLength), c.expected) << c.what;
    EXPECT_EQ(view.header.length, 12345u) << c.what << ": view changed";
  }
  KorPacketView view;
  // The good packet parses with 8, its own tag length. The same packet with 16 is the CMAC_DATA
  // case above.
  EXPECT_EQ(Parse(good, &view, 8), KOR_OK);
  EXPECT_EQ(Parse(gw, &view), KOR_OK);
  EXPECT_EQ(Parse(broadcast, &view), KOR_OK);
}

TEST(KorPacket, PeekedLengthIsBoundedBeforeReading) {
  struct Case {
    uint32_t length;
    int32_t expected;
  };
  // 29 is the smallest accepted length, a header plus the checksum. Above KOR_PACKET_MAX, up to
  // 0xFFFFFFFF, every length is refused.
  for (const Case& c : {Case{28, KOR_ERR_PACKET_SIZE}, Case{29, KOR_OK},
                        Case{KOR_PACKET_MAX, KOR_OK}, Case{KOR_PACKET_MAX + 1, KOR_ERR_PACKET_SIZE},
                        Case{0xFFFFFFFFu, KOR_ERR_PACKET_SIZE}}) {
    Bytes word(4);
    PutWord(word, 0, c.length);
    uint32_t length = 0;
    EXPECT_EQ(KorPacketPeekLength(word.data(), &length), c.expected) << c.length;
    // The length is compared only on success, because a refusal may leave it unset.
    if (c.expected == KOR_OK) {
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(KorPacket, CallPathNeedsItsNulExactlyAtItsEnd) {
  struct Case {
    const char* what;
    Bytes body;
    uint32_t callWord;
    int32_t expected;
  };
  // The call word counts the path together with its NUL. Byte callWord-1 must be the only NUL in
  // the path, and callWord must not pass the body or exceed 512, even when the body is long
  // enough.
  const std::vector<Case> cases = {
      {"good", {'a', '.', 'b', 0, 9}, 4, KOR_OK},
      {"no NUL at its end", {'a', '.', 'b', 'c', 0}, 4, KOR_ERR_BAD_PACKET},
      {"NUL before its end", {'a', 0, 'b', 0}, 4, KOR_ERR_BAD_PACKET},
      {"past the body", {'a', '.', 'b', 0}, 5, KOR_ERR_BAD_PACKET},
      {"zero", {0}, 0, KOR_ERR_BAD_PACKET},
      {"above 512", Bytes(600, 0), 513, KOR_ERR_BAD_PACKET},
  };
  for (const auto& c : cases) {
    const char* path = nullptr;
    EXPECT_EQ(KorPacketReadCallPath(c.body.data(), static_cast<uint32_t>(c.body.size()),
                                    c.callWord, &path),
              c.expected)
        << c.what;
  }
}

TEST(KorPacket, CallPathNamesStayBelow511Characters) {
  const std::string object(255, 'o');
  // 255 + 255 + '.' + NUL = 512 is accepted. With a 256-byte method the total is 513 and is
  // refused.
  for (size_t method : {size_t{255}, size_t{256}}) {
    Writer w;
    const int32_t word = KorPacketWriteCallPath(w.s, object.c_str(), std::string(method, 'm').c_str());
    if (object.size() + method <= 510) {
      EXPECT_EQ(word, static_cast<int32_t>(object.size() + method + 2));
      EXPECT_LE(static_cast<uint32_t>(word), KOR_CALL_WORD_MAX);
    } else {
      EXPECT_EQ(word, KOR_ERR_INVALID_ARGUMENT);
      // A refused path leaves the serializer empty.
      EXPECT_EQ(w.s->length, 0u);
    }
  }
  Writer w;
  // An empty object name and a null method are refused alike.
  EXPECT_EQ(KorPacketWriteCallPath(w.s, "", "m"), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorPacketWriteCallPath(w.s, "o", nullptr), KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorPacket, WriterRefusesPartsNoPeerAccepts) {
  const Bytes body = PingBody();
  const Bytes three = {0, 0, 1};
  const Bytes identity39(39, 1);
  const KorPacketItem badIdentity[] = {{KOR_ITEM_IDENTITY, identity39}};
  const Bytes tag3(3, 0);
  const Bytes huge(KOR_PACKET_MAX, 0);
  struct Case {
    const char* what;
    KorPacketParts parts;
    int32_t expected;
  };
  KorPacketParts base;
  // The base is a valid request whose 9-byte body ends exactly at its call word, so each change
  // below breaks exactly one rule.
  base.callWord = 9;
  base.body = body;
  std::vector<Case> cases;
  // Copies the base before changing it, so the cases do not affect one another.
  auto add = [&](const char* what, auto change, int32_t expected) {
    KorPacketParts p = base;
    change(p);
    cases.push_back({what, p, expected});
  };
  // 10 points one byte past the 9-byte body.
  add("call word past the body", [](KorPacketParts& p) { p.callWord = 10; }, KOR_ERR_INVALID_ARGUMENT);
  add("call word above 512", [](KorPacketParts& p) { p.callWord = 513; }, KOR_ERR_INVALID_ARGUMENT);
  add("request without body", [](KorPacketParts& p) { p.body = {}; }, KOR_ERR_INVALID_ARGUMENT);
  add("index item of 3 bytes", [&](KorPacketParts& p) { p.firstItem = three; }, KOR_ERR_INVALID_ARGUMENT);
  add("identity of 39 bytes", [&](KorPacketParts& p) { p.items = badIdentity; }, KOR_ERR_INVALID_ARGUMENT);
  // A tag length of 3 is refused with the size code, not as an invalid argument.
  add("tag of 3 bytes", [&](KorPacketParts& p) { p.cmac = tag3; }, KOR_ERR_PACKET_SIZE);
  // A body of KOR_PACKET_MAX bytes plus the header already exceeds the cap.
  add("above the cap", [&](KorPacketParts& p) { p.body = huge; }, KOR_ERR_PACKET_SIZE);
  add("reply with a positive result", [](KorPacketParts& p) { p.type = KOR_PACKET_REPLY; p.callWord = 1; }, KOR_ERR_INVALID_ARGUMENT);
  add("reply with a gateway item", [&](KorPacketParts& p) { p.type = KOR_PACKET_REPLY; p.callWord = 0; p.gateway = three; }, KOR_ERR_INVALID_ARGUMENT);
  add("broadcast with key items", [](KorPacketParts& p) { p.type = KOR_PACKET_BROADCAST; p.keyItems = true; }, KOR_ERR_INVALID_ARGUMENT);
  add("request with extra items", [&](KorPacketParts& p) { p.extra = three; }, KOR_ERR_INVALID_ARGUMENT);
  add("unknown type", [](KorPacketParts& p) { p.type = 5; }, KOR_ERR_INVALID_ARGUMENT);
  for (const auto& c : cases) {
    Writer w;
    EXPECT_EQ(KorPacketWrite(c.parts, w.s), c.expected) << c.what;
    // The writer commits nothing when it refuses.
    EXPECT_EQ(w.s->length, 0u) << c.what;
  }
}

}  // namespace
