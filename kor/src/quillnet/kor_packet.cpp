/*
 * Builds and parses wire packets laid out as a fixed header, an optional gateway item, the body, a
 * key-item area, an optional CMAC tag with its size byte, and a final checksum byte.
 * KorPacketWrite checks a KorPacketParts, sizes the whole packet, then appends each part in that
 * order into an empty serializer. KorPacketParse walks the same layout back: it takes the trailers
 * from the end and the gateway from the front, and fills a KorPacketView whose spans point into
 * the caller's buffer, so that buffer must outlive the view. A call path is a NUL-terminated
 * "object.method" at the start of a body, and the header's call word holds its length. The CMAC
 * helpers build the bytes a tag covers and pass them to the cipher.
 */
#include "kor/src/quillnet/kor_packet.h"

#include <cstring>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/util/kor_log.h"

// Logs the refusal at the line that found it and answers its code. Any peer can send the
// packets refused here, so each line is written at most once a second.
#define KOR_PACKET_REFUSE(code, ...) \
  ([&] { KOR_LOG_GATED(KOR_LOG_ERROR, __VA_ARGS__); }(), (code))

namespace {

// Writes least significant byte first, whatever the host order. Only the header's sequence word
// uses this order; every other word goes through KorPutU32.
void PutLittle32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

// Inverse of PutLittle32: for bytes {0x01,0x02,0x03,0x04} it returns 0x04030201.
uint32_t GetLittle32(const uint8_t* in) {
  return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
         (uint32_t{in[3]} << 24);
}

// Header flags a packet of each type may carry; KorPacketParse refuses any other bit. Only
// broadcasts reach the default, because KorPacketParse refuses unknown types before asking.
uint8_t AllowedFlags(uint8_t type) {
  switch (type) {
    case KOR_PACKET_REQUEST:
      return KOR_FLAG_KEY_ITEMS | KOR_FLAG_CMAC | KOR_FLAG_GATEWAY;
    case KOR_PACKET_REPLY:
      return KOR_FLAG_KEY_ITEMS | KOR_FLAG_CMAC;
    default:
      return KOR_FLAG_CMAC;
  }
}


// Appends one {kind, u32 length, bytes} item.
int32_t AppendItem(KorSerializer* writer, uint8_t kind, std::span<const uint8_t> bytes) {
  // Item head: one kind byte, then the payload length as a KorPutU32 word, so every item costs 5
  // bytes plus its payload. A failed append leaves partial bytes behind, and KorPacketWrite clears
  // them by shrinking the writer.
  uint8_t head[5];
  head[0] = kind;
  KorPutU32(head + 1, static_cast<uint32_t>(bytes.size()));
  int32_t rc = KorSerializerAppend(writer, head, sizeof head);
  if (rc >= 0) {
    rc = KorSerializerAppend(writer, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  return rc;
}

// Checks parts no peer would accept; 0 or -7.
int32_t CheckParts(const KorPacketParts& parts) {
  // These checks match what KorPacketParse demands of the same fields, so a packet refused here
  // would also be refused by a peer.
  const size_t body = parts.body.size();
  switch (parts.type) {
    case KOR_PACKET_REQUEST:
      // The call word counts the call path with its terminator, so it must be at least 1 and fit
      // inside the body.
      if (body == 0 || parts.callWord == 0 || parts.callWord > KOR_CALL_WORD_MAX ||
          parts.callWord > body) {
        return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT, "KorPacketWrite - request call word %u",
                      parts.callWord);
      }
      // A request's first item is either empty or exactly one index.
      if (parts.firstItem.size() != 0 && parts.firstItem.size() != KOR_ITEM_INDEX_SIZE) {
        return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT, "KorPacketWrite - index item of %u bytes",
                      static_cast<uint32_t>(parts.firstItem.size()));
      }
      for (const KorPacketItem& item : parts.items) {
        // Only identity items have a fixed size here; other kinds pass through unchecked.
        if (item.kind == KOR_ITEM_IDENTITY && item.bytes.size() != KOR_ITEM_IDENTITY_SIZE) {
          return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT,
                        "KorPacketWrite - identity item of %u bytes",
                        static_cast<uint32_t>(item.bytes.size()));
        }
      }
      break;
    case KOR_PACKET_REPLY: {
      // In a reply the call word carries a signed result: negative for a failure, which may come
      // with an empty body, or 0 for success, which must come with a body.
      const auto result = static_cast<int32_t>(parts.callWord);
      if (result > 0 || (result == 0 && body == 0) || !parts.gateway.empty()) {
        return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT, "KorPacketWrite - reply result %u",
                      parts.callWord);
      }
      // Reply items are written only after a present first item, so items without both keyItems
      // and firstItemPresent would have no place in the layout.
      if ((!parts.keyItems || !parts.firstItemPresent) &&
          (!parts.firstItem.empty() || !parts.items.empty())) {
        KOR_LOG(KOR_LOG_ERROR, "KorPacketWrite - reply items without keyItems");
        return KOR_ERR_INVALID_ARGUMENT;
      }
      break;
    }
    case KOR_PACKET_BROADCAST:
      // Broadcasts carry no key-item area; their trailing data goes in extra instead.
      if (!parts.gateway.empty() || parts.keyItems || !parts.firstItem.empty() ||
          !parts.items.empty()) {
        KOR_LOG(KOR_LOG_ERROR, "KorPacketWrite - broadcast with key items");
        return KOR_ERR_INVALID_ARGUMENT;
      }
      break;
    default:
      return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT, "KorPacketWrite - type %u", parts.type);
  }
  // Extra bytes are counted in the header's item length, and the parser reads that area as key
  // items for requests and replies, so only broadcasts may carry them.
  if (parts.type != KOR_PACKET_BROADCAST && !parts.extra.empty()) {
    return KOR_PACKET_REFUSE(KOR_ERR_INVALID_ARGUMENT, "KorPacketWrite - extra items in type %u",
                  parts.type);
  }
  return KOR_OK;
}

// Random bits for the CMAC size byte's filler, from a per-thread store drawn a block at a
// time: a draw per packet would cost a system call per packet. 0 when the source fails.
uint8_t FillerBits() {
  // Bytes are handed out from the end of the store, so each one is used once. After a failed fill
  // `left` stays 0, and the next call tries again.
  thread_local uint8_t store[64];
  thread_local uint32_t left = 0;
  if (left == 0) {
    if (KorRandomFill(store, sizeof store) != KOR_OK) return 0;
    left = sizeof store;
  }
  return store[--left];
}

}  // namespace

// Fixed offsets: length 0, type 4, flags 5, reserved 6, reply byte 7, session 8, clock 12,
// sequence 16, item length 20, call word 24, which is 28 bytes in all.
void KorPacketHeaderWrite(const KorPacketHeader& header, uint8_t* out) {
  KorPutU32(out, header.length);
  out[4] = header.type;
  out[5] = header.flags;
  out[6] = header.reserved;
  out[7] = header.replyByte;
  KorPutU32(out + 8, header.sessionId);
  KorPutU32(out + 12, header.clock);
  PutLittle32(out + 16, header.sequence);
  KorPutU32(out + 20, header.itemLength);
  KorPutU32(out + 24, header.callWord);
}

// Mirror of KorPacketHeaderWrite. It reads 28 bytes without checking, so the caller must have
// checked the size first.
void KorPacketHeaderRead(const uint8_t* in, KorPacketHeader* header) {
  header->length = KorGetU32(in);
  header->type = in[4];
  header->flags = in[5];
  header->reserved = in[6];
  header->replyByte = in[7];
  header->sessionId = KorGetU32(in + 8);
  header->clock = KorGetU32(in + 12);
  header->sequence = GetLittle32(in + 16);
  header->itemLength = KorGetU32(in + 20);
  header->callWord = KorGetU32(in + 24);
}

// Sum of every byte except the last, modulo 256. The last byte is the checksum slot, so writer and
// reader can both run this over the full packet. For {0x10, 0xF5, x} the sum is 0x105, giving
// 0x05. Anything shorter than 2 bytes gives 0.
uint8_t KorPacketChecksum(const uint8_t* packet, uint32_t length) {
  if (packet == nullptr || length < 2) {
    return 0;
  }
  uint32_t sum = 0;
  for (uint32_t k = 0; k + 1 < length; ++k) {
    sum += packet[k];
  }
  return static_cast<uint8_t>(sum);
}

int32_t KorPacketWrite(const KorPacketParts& parts, KorSerializer* writer) {
  // The writer must start empty: the checksum is written at data[total - 1], and a failure shrinks
  // the writer back to 0.
  if (writer == nullptr || writer->length != 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketWrite - writer=%p not empty", static_cast<void*>(writer));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  int32_t rc = CheckParts(parts);
  if (rc < 0) {
    return rc;
  }
  uint8_t sizeByte = 0;
  // The size byte carries the CMAC size code in its low two bits and random filler in the upper
  // six.
  if (!parts.cmac.empty()) {
    const int32_t code = KorCmacSizeToCode(static_cast<int32_t>(parts.cmac.size()));
    if (code < 0) {
      return KOR_ERR_PACKET_SIZE;
    }
    sizeByte = static_cast<uint8_t>((FillerBits() & 0xFCu) | static_cast<uint32_t>(code));
  }
  // A request always carries the key-item area. Other types carry it only when parts.keyItems asks
  // for it.
  const bool keyItems = parts.type == KOR_PACKET_REQUEST || parts.keyItems;
  // Sizes are summed in 64 bits so that large spans cannot wrap before the comparison with
  // KOR_PACKET_MAX. For example, a request with a 10-byte body, an empty first item and nothing
  // else has 4 item bytes, so total is header + 10 + 4 + 1.
  uint64_t itemLength = parts.extra.size();
  // The first item's length word goes out even when the first item is empty, because it is the
  // start of the key-item area that the parser reads first.
  const bool writeFirst = keyItems && (parts.type == KOR_PACKET_REQUEST ||
                                      parts.firstItemPresent || !parts.items.empty());
  if (writeFirst) {
    itemLength += 4 + parts.firstItem.size();
    for (const KorPacketItem& item : parts.items) {
      itemLength += 5 + item.bytes.size();
    }
  }
  // A gateway item costs its 5-byte head plus the name; a CMAC costs the tag plus its size byte.
  const uint64_t gatewayLength = parts.gateway.empty() ? 0 : 5 + parts.gateway.size();
  const uint64_t cmacLength = parts.cmac.empty() ? 0 : parts.cmac.size() + 1;
  const uint64_t total = KOR_PACKET_HEADER_SIZE + gatewayLength + parts.body.size() +
                         itemLength + cmacLength + 1;
  if (total > KOR_PACKET_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketWrite - packet of %llu bytes",
            static_cast<unsigned long long>(total));
    return KOR_ERR_PACKET_SIZE;
  }

  KorPacketHeader header;
  header.length = static_cast<uint32_t>(total);
  header.type = parts.type;
  header.reserved = parts.reserved;
  header.replyByte = parts.replyByte;
  // Broadcasts are forced to no session and sequence 1, the only values KorPacketParse accepts for
  // them.
  header.sessionId = parts.type == KOR_PACKET_BROADCAST ? KOR_SESSION_NONE : parts.sessionId;
  header.clock = parts.clock;
  header.sequence = parts.type == KOR_PACKET_BROADCAST ? 1 : parts.sequence;
  header.itemLength = static_cast<uint32_t>(itemLength);
  header.callWord = parts.callWord;
  if (keyItems && parts.type != KOR_PACKET_BROADCAST) {
    header.flags |= KOR_FLAG_KEY_ITEMS;
  }
  if (!parts.gateway.empty()) {
    header.flags |= KOR_FLAG_GATEWAY;
  }
  if (!parts.cmac.empty()) {
    header.flags |= KOR_FLAG_CMAC;
  }

  uint8_t head[KOR_PACKET_HEADER_SIZE];
  KorPacketHeaderWrite(header, head);
  // Append order must match the offsets KorPacketParse derives: header, gateway, body, first item,
  // items, extra, tag, size byte, and checksum slot.
  rc = KorSerializerAppend(writer, head, sizeof head);
  if (rc >= 0 && !parts.gateway.empty()) {
    rc = AppendItem(writer, KOR_ITEM_GATEWAY, parts.gateway);
  }
  if (rc >= 0) {
    rc = KorSerializerAppend(writer, parts.body.data(), static_cast<uint32_t>(parts.body.size()));
  }
  if (rc >= 0 && writeFirst) {
    uint8_t first[4];
    KorPutU32(first, static_cast<uint32_t>(parts.firstItem.size()));
    rc = KorSerializerAppend(writer, first, sizeof first);
    if (rc >= 0) {
      rc = KorSerializerAppend(writer, parts.firstItem.data(),
                               static_cast<uint32_t>(parts.firstItem.size()));
    }
    for (const KorPacketItem& item : parts.items) {
      if (rc >= 0) {
        rc = AppendItem(writer, item.kind, item.bytes);
      }
    }
  }
  if (rc >= 0 && !parts.extra.empty()) {
    rc = KorSerializerAppend(writer, parts.extra.data(), static_cast<uint32_t>(parts.extra.size()));
  }
  if (rc >= 0 && !parts.cmac.empty()) {
    rc = KorSerializerAppend(writer, parts.cmac.data(), static_cast<uint32_t>(parts.cmac.size()));
    if (rc >= 0) {
      rc = KorSerializerAppend(writer, &sizeByte, 1);
    }
  }
  if (rc >= 0) {
    // Reserves the checksum slot. Its content is not summed, because KorPacketChecksum skips the
    // last byte.
    rc = KorSerializerAppend(writer, nullptr, 1);
  }
  if (rc < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketWrite - writing failed (%d)", rc);
    KorSerializerShrink(writer, 0);
    return rc;
  }
  // The checksum is filled in last because it covers every byte written before it.
  writer->data[total - 1] = KorPacketChecksum(writer->data, header.length);
  return static_cast<int32_t>(total);
}

// Reads the length word from a packet's first four bytes so a reader can size the rest, applying
// the same bounds as KorPacketParse.
int32_t KorPacketPeekLength(const uint8_t* first4, uint32_t* length) {
  if (first4 == nullptr || length == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const uint32_t value = KorGetU32(first4);
  if (value < KOR_PACKET_MIN || value > KOR_PACKET_MAX) {
    return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", value);
  }
  *length = value;
  return KOR_OK;
}

int32_t KorPacketParse(const uint8_t* data, uint32_t size, int32_t cmacLength,
                       KorPacketView* view) {
  if (data == nullptr || view == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketParse - data=%p view=%p", static_cast<const void*>(data),
            static_cast<void*>(view));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  if (size < KOR_PACKET_MIN || size > KOR_PACKET_MAX) {
    return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", size);
  }
  KorPacketView parsed;
  KorPacketHeader& header = parsed.header;
  KorPacketHeaderRead(data, &header);
  // The header's length word must equal the buffer size exactly; trailing or missing bytes are
  // refused.
  if (header.length != size) {
    return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", header.length);
  }
  if (header.type != KOR_PACKET_REQUEST && header.type != KOR_PACKET_REPLY &&
      header.type != KOR_PACKET_BROADCAST) {
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "Invalid packet type %u", header.type);
  }
  // Masking with the type's allowed set refuses any flag bit the type does not permit.
  if ((header.flags & ~AllowedFlags(header.type)) != 0) {
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - flags 0x%02X", header.flags);
  }
  if (header.type == KOR_PACKET_BROADCAST &&
      (header.sessionId != KOR_SESSION_NONE || header.sequence != 1)) {
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - broadcast session %u",
                  header.sessionId);
  }
  // The checksum is checked before any offset is derived from the trailers.
  if (data[size - 1] != KorPacketChecksum(data, size)) {
    KOR_LOG_GATED(KOR_LOG_ERROR, "Checksum error.");
    return KOR_ERR_CHECKSUM;
  }

  // Trailers from the end; `end` is where the part before them stops.
  uint32_t end = size - 1;
  if ((header.flags & KOR_FLAG_CMAC) != 0) {
    // At least one byte must follow the header to hold the CMAC size byte.
    if (end - KOR_PACKET_HEADER_SIZE < 1) {
      return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", size);
    }
    int32_t tag = 0;
    --end;
    // The size byte is decoded into a tag length. Unless the caller passes
    // KOR_PACKET_CMAC_UNCHECKED, that length must equal the expected cmacLength.
    if (KorCmacSizeFromByte(data[end], &tag) < 0 ||
        (cmacLength != KOR_PACKET_CMAC_UNCHECKED && tag != cmacLength)) {
      KOR_LOG_GATED(KOR_LOG_ERROR, "RAC : CMAC get data error.");
      return KOR_ERR_CMAC_DATA;
    }
    const auto n = static_cast<uint32_t>(tag);
    // The tag must fit between the header and the size byte, so the subtraction below cannot pass
    // the header.
    if (n > end - KOR_PACKET_HEADER_SIZE) {
      return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", size);
    }
    end -= n;
    parsed.cmac = std::span<const uint8_t>(data + end, n);
  }
  const bool keyItems = (header.flags & KOR_FLAG_KEY_ITEMS) != 0;
  if (header.type == KOR_PACKET_REQUEST && !keyItems) {
    KOR_LOG_GATED(KOR_LOG_ERROR, "KorPacketParse - request without key items");
    return KOR_ERR_BAD_PACKET;
  }
  // A reply without the key-items flag must have an empty item area; a broadcast's area holds
  // extra bytes instead.
  if (header.type != KOR_PACKET_BROADCAST && !keyItems && header.itemLength != 0) {
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - items without flag (%u)",
                  header.itemLength);
  }
  // The item area sits just before the trailers and must not reach back into the header.
  if (header.itemLength > end - KOR_PACKET_HEADER_SIZE) {
    return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", size);
  }
  const uint32_t itemStart = end - header.itemLength;
  parsed.itemArea = std::span<const uint8_t>(data + itemStart, header.itemLength);

  uint32_t bodyStart = KOR_PACKET_HEADER_SIZE;
  if ((header.flags & KOR_FLAG_GATEWAY) != 0) {
    // The gateway item must have its 5-byte head and open with the gateway kind byte.
    if (itemStart - bodyStart < 5 || data[bodyStart] != KOR_ITEM_GATEWAY) {
      return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - gateway item (%u)",
                    itemStart - bodyStart);
    }
    // For example, with 10 bytes between the header and the items, n may be 1 to 4. With n = 4, 9
    // bytes go to the item and 1 byte is left for the body.
    const uint32_t n = KorGetU32(data + bodyStart + 1);
    // The body must still hold at least one byte after the item.
    if (n == 0 || n >= itemStart - bodyStart - 5) {
      return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "nameSize error. (%u)", n);
    }
    parsed.gateway = std::span<const uint8_t>(data + bodyStart + 5, n);
    parsed.gatewayItemLength = n + 5;
    bodyStart += n + 5;
  }
  parsed.body = std::span<const uint8_t>(data + bodyStart, itemStart - bodyStart);

  switch (header.type) {
    case KOR_PACKET_REQUEST:
      // Checked again here because a gateway item may have taken part of the space before the
      // items.
      if (parsed.body.empty()) {
        return KOR_PACKET_REFUSE(KOR_ERR_PACKET_SIZE, "Packet data size is invalid (%u).", size);
      }
      // The encrypted body is at least as long as the plaintext the call word counts.
      if (header.callWord == 0 || header.callWord > KOR_CALL_WORD_MAX ||
          header.callWord > parsed.body.size()) {
        return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "nameSize error. (%u)", header.callWord);
      }
      break;
    case KOR_PACKET_REPLY: {
      // Same result rule as CheckParts: no positive results, and success needs a body.
      const auto result = static_cast<int32_t>(header.callWord);
      if (result > 0 || (result == 0 && parsed.body.empty())) {
        return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - reply result %u", header.callWord);
      }
      break;
    }
    default:
      break;
  }

  if (keyItems && header.itemLength > 0) {
    KorDeserializer items;
    KorDeserializerInit(&items, parsed.itemArea.data(), header.itemLength);
    uint8_t word[4];
    // The area opens with the first item's length word. A short area is refused.
    if (KorDeserializerCopy(&items, word, 4) == nullptr) {
      return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - first item (%u)", header.itemLength);
    }
    const uint32_t firstLength = KorGetU32(word);
    const uint8_t* first = KorDeserializerPoint(&items, firstLength);
    // The first item's length must fit in the area. In a request it must also be empty or exactly
    // one index.
    if (first == nullptr ||
        (header.type == KOR_PACKET_REQUEST && firstLength != 0 &&
         firstLength != KOR_ITEM_INDEX_SIZE)) {
      return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - first item of %u bytes", firstLength);
    }
    parsed.hasFirstItem = true;
    parsed.firstItem = std::span<const uint8_t>(first, firstLength);
    // The raw bytes after the first item are kept as one span before the loop below checks them
    // item by item.
    parsed.furtherItems = std::span<const uint8_t>(items.data + items.cursor,
                                                   KorDeserializerRemaining(&items));
    while (!KorDeserializerAtEnd(&items)) {
      KorPacketItem item;
      // Each remaining item must parse completely, so trailing bytes that do not form a whole item
      // are refused.
      if (KorPacketReadItem(&items, &item) < 0) {
        return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - item at %u", items.cursor);
      }
      if (header.type == KOR_PACKET_REQUEST && item.kind == KOR_ITEM_IDENTITY) {
        const auto n = static_cast<uint32_t>(item.bytes.size());
        // A request may carry at most one identity item, and it must have the fixed size.
        if (n != KOR_ITEM_IDENTITY_SIZE || parsed.hasIdentity) {
          return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - identity item of %u bytes", n);
        }
        parsed.hasIdentity = true;
        parsed.identity = item.bytes;
      }
    }
  } else if (header.type == KOR_PACKET_REQUEST) {
    // A request's key items hold at least the first item's length word.
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "KorPacketParse - request items of %u bytes",
                  header.itemLength);
  }
  *view = parsed;
  // The view is written only on success, so a refused packet leaves *view as it was.
  return KOR_OK;
}

int32_t KorPacketReadItem(KorDeserializer* reader, KorPacketItem* item) {
  if (reader == nullptr || item == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // When the payload is short, the cursor returns to the start of the item so the caller sees no
  // partial read.
  const uint32_t start = reader->cursor;
  uint8_t head[5];
  if (KorDeserializerCopy(reader, head, sizeof head) == nullptr) {
    return KOR_ERR_BAD_PACKET;
  }
  const uint32_t n = KorGetU32(head + 1);
  const uint8_t* bytes = KorDeserializerPoint(reader, n);
  if (bytes == nullptr) {
    reader->cursor = start;
    return KOR_ERR_BAD_PACKET;
  }
  item->kind = head[0];
  item->bytes = std::span<const uint8_t>(bytes, n);
  return KOR_OK;
}

// Writes "object.method" with its terminator and returns that byte count, which is the call word.
// For example, "svc" and "run" give the 8 bytes "svc.run\0".
int32_t KorPacketWriteCallPath(KorSerializer* writer, const char* object, const char* method) {
  if (writer == nullptr || object == nullptr || method == nullptr || object[0] == '\0' ||
      method[0] == '\0') {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketWriteCallPath - invalid argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const size_t objectLength = strnlen(object, KOR_CALL_WORD_MAX);
  const size_t methodLength = strnlen(method, KOR_CALL_WORD_MAX);
  // Because the sum plus 2 must stay within KOR_CALL_WORD_MAX, both strnlen results are below the
  // cap. Each name therefore ended at its real terminator, and copying methodLength + 1 bytes
  // includes that terminator.
  if (objectLength + methodLength + 2 > KOR_CALL_WORD_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorPacketWriteCallPath - names of %zu characters",
            objectLength + methodLength);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const uint32_t start = writer->length;
  const char dot = '.';
  int32_t rc = KorSerializerAppend(writer, object, static_cast<uint32_t>(objectLength));
  if (rc >= 0) {
    rc = KorSerializerAppend(writer, &dot, 1);
  }
  if (rc >= 0) {
    rc = KorSerializerAppend(writer, method, static_cast<uint32_t>(methodLength) + 1);
  }
  if (rc < 0) {
    // Rolls back to the starting length, so a failed write leaves no partial path in the writer.
    KorSerializerShrink(writer, start);
    return rc;
  }
  return static_cast<int32_t>(objectLength + methodLength + 2);
}

int32_t KorPacketReadCallPath(const uint8_t* body, uint32_t length, uint32_t callWord,
                              const char** path) {
  if (body == nullptr || path == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The path must end exactly at the call word: its last byte is NUL and no earlier byte is. The
  // returned pointer aims into body itself; nothing is copied.
  if (callWord == 0 || callWord > KOR_CALL_WORD_MAX || callWord > length ||
      body[callWord - 1] != 0 || std::memchr(body, 0, callWord - 1) != nullptr) {
    return KOR_PACKET_REFUSE(KOR_ERR_BAD_PACKET, "nameSize error. (%u)", callWord);
  }
  *path = reinterpret_cast<const char*>(body);
  return KOR_OK;
}

namespace {

// The session and sequence words that a tag covers when header coverage is on.
constexpr uint32_t kCoveredHeaderSize = 8;

// Read on every call, with coverage on by default. The covered bytes differ between the two
// settings, so a tag made under one setting verifies only under the same one.
bool CoversHeader() { return KorConfigGetInt(KOR_KEY_CMAC_COVERS_HEADER, 1) != 0; }

// The covered bytes into a new buffer of length *length: the header words when they are
// covered, then the plaintext zero-padded to paddedLength. Null without memory.
uint8_t* CoveredMessage(uint32_t sessionId, uint32_t sequence, const uint8_t* plain,
                        uint32_t plainLength, uint32_t paddedLength, uint32_t* length) {
  // The session word is encoded as in the header, and the sequence little-endian as in the header.
  // The zeroed allocation supplies the padding between plainLength and paddedLength.
  const uint32_t head = CoversHeader() ? kCoveredHeaderSize : 0;
  if (plainLength > paddedLength || paddedLength > KOR_PACKET_MAX) return nullptr;
  *length = head + paddedLength;
  auto* message = static_cast<uint8_t*>(KorCalloc(nullptr, *length, 1));
  if (message == nullptr) return nullptr;
  if (head > 0) {
    KorPutU32(message, sessionId);
    PutLittle32(message + 4, sequence);
  }
  if (plainLength > 0) std::memcpy(message + head, plain, plainLength);
  return message;
}

// The buffer holds a copy of the plaintext, so it is wiped before it is freed.
void WipeAndFree(uint8_t* message, uint32_t length) {
  KorWipe(message, length);
  KorFree(message);
}

}  // namespace

// The tag covers the plaintext padded to paddedLength. Any null from CoveredMessage, including its
// length checks, is answered with KOR_ERR_NO_MEMORY. Otherwise the result of KorCmacGenerate is
// returned.
int32_t KorPacketCmacGenerate(const KorCipherContext* context, uint32_t sessionId,
                              uint32_t sequence, const uint8_t* plain, uint32_t plainLength,
                              uint32_t paddedLength, uint8_t** tag, KorErrorInfo* error) {
  uint32_t length = 0;
  uint8_t* message =
      CoveredMessage(sessionId, sequence, plain, plainLength, paddedLength, &length);
  if (message == nullptr) return KOR_ERR_NO_MEMORY;
  const int32_t size =
      KorCmacGenerate(context, KOR_CIPHER_SELECT_SESSION, message, length, tag, error);
  WipeAndFree(message, length);
  return size;
}

// Passes plainLength as the padded length, so no zero padding is added. The tag verifies only if
// plain already spans every byte the tag was made over. A null from CoveredMessage reads as a
// failed check.
bool KorPacketCmacVerify(const KorCipherContext* context, uint32_t sessionId, uint32_t sequence,
                         const uint8_t* plain, uint32_t plainLength, const uint8_t* tag,
                         KorErrorInfo* error) {
  uint32_t length = 0;
  uint8_t* message = CoveredMessage(sessionId, sequence, plain, plainLength, plainLength, &length);
  if (message == nullptr) return false;
  const bool good =
      KorCmacVerify(context, KOR_CIPHER_SELECT_SESSION, message, length, tag, error);
  WipeAndFree(message, length);
  return good;
}
