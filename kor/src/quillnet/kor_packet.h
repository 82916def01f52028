// Packets: every middleware message on the network is one packet of a 28-byte header, a
// body, trailers and a one-byte additive checksum. Requests, replies and broadcasts share
// the header. One writer builds all three from their parts; one bounded parser checks a
// received packet and hands out views of its parts. Encryption and the CMAC tag belong to
// the callers (the tag covers the body plaintext, which the codec never sees, and the
// header words the replay check trusts); the codec frames them.
//
// Header (big-endian words, except the sequence word, which is little-endian and is
// copied from request to reply as it is):
//   0 length, 4 type, 5 flags, 6 reserved, 7 reserved (a reply copies the request's),
//   8 session id, 12 sender clock, 16 sequence, 20 item length, 24 call word:
//   request: call path length with NUL; reply: i32 result; broadcast: the bytes kind,
//   name type, relay flag, 0.
// After it: request [gateway item] body [key items] [CMAC, size byte] checksum;
// reply body [key items] [CMAC, size byte] checksum; broadcast body [extra items]
// [CMAC, size byte] checksum. Key items: the first {u32 length, bytes} without kind,
// then {u8 kind, u32 length, bytes}.
#pragma once

#include <cstdint>
#include <span>

#include "kor/src/util/kor_serializer.h"

constexpr uint32_t KOR_PACKET_HEADER_SIZE = 28;
constexpr uint32_t KOR_PACKET_MIN = 29;
// Four times the largest GUI data call (two blobs within 256000 bytes) and its framing.
constexpr uint32_t KOR_PACKET_MAX = 1u << 20;
// Object and method names together below 511 characters, with "." and NUL.
constexpr uint32_t KOR_CALL_WORD_MAX = 512;

constexpr uint8_t KOR_PACKET_REQUEST = 1;
constexpr uint8_t KOR_PACKET_REPLY = 2;
constexpr uint8_t KOR_PACKET_BROADCAST = 128;

constexpr uint8_t KOR_FLAG_KEY_ITEMS = 0x02;
constexpr uint8_t KOR_FLAG_CMAC = 0x04;
constexpr uint8_t KOR_FLAG_GATEWAY = 0x08;

constexpr uint32_t KOR_SESSION_NONE = 0xFFFFFFFFu;

// Kinds of the items after the first key item.
constexpr uint8_t KOR_ITEM_IDENTITY = 1;
constexpr uint8_t KOR_ITEM_GATEWAY = 2;
// A request's first key item: empty, or the u32 piece index.
constexpr uint32_t KOR_ITEM_INDEX_SIZE = 4;
// userHash and groupHash.
constexpr uint32_t KOR_ITEM_IDENTITY_SIZE = 40;

// Pass as the parser's key CMAC length when the caller checks the tag length itself.
constexpr int32_t KOR_PACKET_CMAC_UNCHECKED = -1;

struct KorPacketHeader {
  uint32_t length = 0;
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t reserved = 0;
  uint8_t replyByte = 0;  // offset 7
  uint32_t sessionId = KOR_SESSION_NONE;
  uint32_t clock = 0;
  uint32_t sequence = 0;  // little-endian on the wire
  uint32_t itemLength = 0;
  uint32_t callWord = 0;
};

// The call word of a broadcast: kind, name type, relay flag (bit 0), 0.
constexpr uint32_t KorPacketBroadcastWord(uint8_t kind, uint8_t nameType, uint8_t relay) {
  return (uint32_t{kind} << 24) | (uint32_t{nameType} << 16) | (uint32_t{relay} << 8);
}
constexpr uint8_t KorPacketBroadcastKind(uint32_t word) {
  return static_cast<uint8_t>(word >> 24);
}
constexpr uint8_t KorPacketBroadcastNameType(uint32_t word) {
  return static_cast<uint8_t>(word >> 16);
}
constexpr uint8_t KorPacketBroadcastRelay(uint32_t word) {
  return static_cast<uint8_t>((word >> 8) & 1);
}

// The 28 header bytes; one writer and one reader.
void KorPacketHeaderWrite(const KorPacketHeader& header, uint8_t* out);
void KorPacketHeaderRead(const uint8_t* in, KorPacketHeader* header);

// Sum modulo 256 of all bytes before the last; 0 for fewer than 2 bytes.
uint8_t KorPacketChecksum(const uint8_t* packet, uint32_t length);

struct KorPacketItem {
  uint8_t kind = 0;
  std::span<const uint8_t> bytes;
};

// What a packet is made of. Spans left empty are absent.
struct KorPacketParts {
  uint8_t type = KOR_PACKET_REQUEST;
  uint8_t reserved = 0;   // offset 6
  uint8_t replyByte = 0;  // offset 7: a reply copies the request's
  uint32_t sessionId = KOR_SESSION_NONE;
  uint32_t clock = 0;
  uint32_t sequence = 0;  // broadcasts always carry 1 and no session
  // Request: call path length with NUL (1..512, within the body). Reply: the result,
  // 0 with a body, an error code without one. Broadcast: KorPacketBroadcastWord.
  uint32_t callWord = 0;
  // Request only: the encrypted target name of the gateway item (sets 0x08).
  std::span<const uint8_t> gateway;
  std::span<const uint8_t> body;  // encrypted
  // Key items: requests always carry them (firstItem empty or the 4-byte index);
  // replies only when keyItems is set.
  bool keyItems = false;
  // Replies: false sends the flag with no item bytes at all (the parser takes both).
  bool firstItemPresent = true;
  std::span<const uint8_t> firstItem;
  std::span<const KorPacketItem> items;  // identity: exactly 40 bytes
  std::span<const uint8_t> extra;        // broadcast only: extra items as they are
  std::span<const uint8_t> cmac;         // 2, 4, 8 or 16 bytes; sets 0x04
};

// Writes the whole packet into the empty writer: the packet length; -7 parts that no
// peer would accept (nothing written); -45 longer than KOR_PACKET_MAX or a bad CMAC
// length; the writer's -12 / -25.
int32_t KorPacketWrite(const KorPacketParts& parts, KorSerializer* writer);

struct KorCipherContext;
struct KorErrorInfo;

// The CMAC of a request or reply, with the session key. It covers the plaintext
// zero-padded to paddedLength (the encrypted length). With "CmacCoversHeader" 1, the
// default, the header's session id and sequence word come first, 8 bytes as they stand on
// the wire: a recording renumbered or moved to another session then fails its check.
// 0 covers the padded plaintext alone, for a peer that makes its tag that way.
// Generate: the tag's length (*tag from KorMalloc) or a negative code.
int32_t KorPacketCmacGenerate(const KorCipherContext* context, uint32_t sessionId,
                              uint32_t sequence, const uint8_t* plain, uint32_t plainLength,
                              uint32_t paddedLength, uint8_t** tag, KorErrorInfo* error);
// plain: the decrypted body, padding included.
bool KorPacketCmacVerify(const KorCipherContext* context, uint32_t sessionId, uint32_t sequence,
                         const uint8_t* plain, uint32_t plainLength, const uint8_t* tag,
                         KorErrorInfo* error);

// Views into a checked packet.
struct KorPacketView {
  KorPacketHeader header;
  std::span<const uint8_t> gateway;    // request with 0x08: the encrypted name
  uint32_t gatewayItemLength = 0;      // its bytes with kind and length (L + 5)
  std::span<const uint8_t> body;       // encrypted
  std::span<const uint8_t> itemArea;   // the bytes counted at offset 20
  bool hasFirstItem = false;
  std::span<const uint8_t> firstItem;  // requests: empty or the index; replies: pieces
  bool hasIdentity = false;
  std::span<const uint8_t> identity;   // request item of kind 1
  std::span<const uint8_t> furtherItems;  // the items after the first (KorPacketReadItem)
  std::span<const uint8_t> cmac;
};

// The length word of the first 4 bytes of a packet, checked before a transport reads
// that many: 0; -7; -45 below 29 or above KOR_PACKET_MAX.
int32_t KorPacketPeekLength(const uint8_t* first4, uint32_t* length);

// Checks and splits a received packet of size bytes. cmacLength: the tag length of the
// key in use (a size byte naming another is refused), or KOR_PACKET_CMAC_UNCHECKED.
// 0; -7 null arguments; -45 a size that is wrong, past the cap, or trailers that run
// into the header; -31 a wrong type, flags, item or call word; -40 a wrong checksum;
// -59 an unreadable or unexpected CMAC size byte. Nothing outside the packet is read.
int32_t KorPacketParse(const uint8_t* data, uint32_t size, int32_t cmacLength,
                       KorPacketView* view);

// Reads one {u8 kind, u32 length, bytes} item: 0; -7; -31 when it runs past the block
// (reader unchanged).
int32_t KorPacketReadItem(KorDeserializer* reader, KorPacketItem* item);

// ---- The request body's call path (plaintext). ----
// Appends "object.method" and its NUL: the call word; -7 for null or empty names, or
// names of 511 characters or more together; the writer's -12 / -25.
int32_t KorPacketWriteCallPath(KorSerializer* writer, const char* object, const char* method);
// The call path at the start of a decrypted body (length bytes, callWord from the
// header): 0 and *path; -7; -31 a call word of 0, above 512, past the body, or without
// its NUL exactly at its end.
int32_t KorPacketReadCallPath(const uint8_t* body, uint32_t length, uint32_t callWord,
                              const char** path);
