// Broadcast naming packets as a peer writes them: no broadcast key, so plain and without
// a CMAC.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"

namespace testsupport {

inline std::vector<uint8_t> BroadcastPacket(uint8_t kind, uint8_t nameType,
                                            const std::vector<uint8_t>& body, uint8_t relay = 0) {
  KorSerializer* writer = KorSerializerCreate();
  KorPacketParts parts;
  parts.type = KOR_PACKET_BROADCAST;
  parts.callWord = KorPacketBroadcastWord(kind, nameType, relay);
  parts.body = std::span<const uint8_t>(body.data(), body.size());
  const int32_t length = KorPacketWrite(parts, writer);
  EXPECT_GT(length, 0);
  std::vector<uint8_t> bytes(writer->data, writer->data + (length > 0 ? length : 0));
  KorSerializerDestroy(writer);
  return bytes;
}

// Each text with its NUL.
inline std::vector<uint8_t> BroadcastTexts(const std::vector<std::string>& texts) {
  std::vector<uint8_t> body;
  for (const std::string& text : texts) {
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
  }
  return body;
}

}  // namespace testsupport
