// Decode-encode-decode identity of the packet codec and the unmarshal drivers over
// generated packets and bodies and their damaged copies (fixed seeds, so a finding
// repeats). The fuzz targets run the same checks on their own inputs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/codec_identity.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

size_t Below(std::mt19937& rng, size_t n) {
  return static_cast<size_t>(rng() % n);
}

// A packet the writer makes from random parts.
Bytes RandomPacket(std::mt19937& rng) {
  const uint8_t types[] = {KOR_PACKET_REQUEST, KOR_PACKET_REPLY, KOR_PACKET_BROADCAST};
  KorPacketParts parts;
  parts.type = types[Below(rng, 3)];
  parts.reserved = static_cast<uint8_t>(Below(rng, 4) == 0 ? rng() : 0);
  parts.replyByte = static_cast<uint8_t>(rng());
  parts.sessionId = static_cast<uint32_t>(rng());
  parts.clock = static_cast<uint32_t>(rng());
  parts.sequence = static_cast<uint32_t>(rng());
  const Bytes body = RandomBytes(rng, 1 + Below(rng, 80));
  const Bytes gateway = RandomBytes(rng, 16 * (1 + Below(rng, 2)));
  const Bytes index = RandomBytes(rng, 4);
  const Bytes pieces = RandomBytes(rng, Below(rng, 40));
  const Bytes identity = RandomBytes(rng, 40);
  const Bytes other = RandomBytes(rng, Below(rng, 9));
  const Bytes extra = RandomBytes(rng, Below(rng, 30));
  const Bytes tag = RandomBytes(rng, size_t{2} << Below(rng, 4));
  std::vector<KorPacketItem> items;
  parts.body = body;
  switch (parts.type) {
    case KOR_PACKET_REQUEST:
      parts.callWord = static_cast<uint32_t>(1 + Below(rng, body.size()));
      if (Below(rng, 2) == 0) parts.gateway = gateway;
      if (Below(rng, 2) == 0) parts.firstItem = index;
      if (Below(rng, 2) == 0) items.push_back({KOR_ITEM_IDENTITY, identity});
      if (Below(rng, 3) == 0) items.push_back({static_cast<uint8_t>(3 + Below(rng, 9)), other});
      break;
    case KOR_PACKET_REPLY:
      parts.callWord = Below(rng, 4) == 0 ? static_cast<uint32_t>(-static_cast<int32_t>(1 + Below(rng, 76))) : 0;
      if (parts.callWord != 0 && Below(rng, 2) == 0) parts.body = {};
      parts.keyItems = Below(rng, 2) == 0;
      if (parts.keyItems) {
        parts.firstItemPresent = Below(rng, 4) != 0;
        if (parts.firstItemPresent) {
          parts.firstItem = pieces;
          if (Below(rng, 3) == 0) items.push_back({static_cast<uint8_t>(rng()), other});
        }
      }
      break;
    default:
      parts.callWord = KorPacketBroadcastWord(static_cast<uint8_t>(1 + Below(rng, 4)),
                                              static_cast<uint8_t>(rng()),
                                              static_cast<uint8_t>(Below(rng, 2)));
      parts.extra = extra;
      break;
  }
  parts.items = items;
  if (Below(rng, 2) == 0) parts.cmac = tag;
  KorSerializer* w = KorSerializerCreate();
  const int32_t rc = KorPacketWrite(parts, w);
  EXPECT_GT(rc, 0);
  Bytes out = rc > 0 ? Bytes(w->data, w->data + w->length) : Bytes{};
  KorSerializerDestroy(w);
  return out;
}

void PutWord(Bytes& p, size_t at, uint32_t v) {
  for (size_t k = 0; k < 4; ++k) p[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Damage that keeps the length word and the checksum right, so the deeper checks run.
Bytes Damage(std::mt19937& rng, Bytes p) {
  const size_t changes = 1 + Below(rng, 4);
  for (size_t k = 0; k < changes; ++k) {
    switch (Below(rng, 5)) {
      case 0:  // a header field
        p[4 + Below(rng, 24)] = static_cast<uint8_t>(rng());
        break;
      case 1:  // a small item length or call word
        PutWord(p, Below(rng, 2) == 0 ? 20 : 24, static_cast<uint32_t>(Below(rng, p.size() + 8)));
        break;
      case 2:  // anywhere
        p[Below(rng, p.size())] ^= static_cast<uint8_t>(1u << Below(rng, 8));
        break;
      case 3:  // cut or grow
        if (Below(rng, 2) == 0 && p.size() > 29) {
          p.erase(p.begin() + static_cast<std::ptrdiff_t>(28 + Below(rng, p.size() - 29)));
        } else {
          p.insert(p.begin() + static_cast<std::ptrdiff_t>(28 + Below(rng, p.size() - 28)),
                   static_cast<uint8_t>(rng()));
        }
        break;
      default:  // flags
        p[5] = static_cast<uint8_t>(rng() & 0x0E);
        break;
    }
  }
  if (Below(rng, 8) != 0) PutWord(p, 0, static_cast<uint32_t>(p.size()));
  if (Below(rng, 8) != 0) p.back() = KorPacketChecksum(p.data(), static_cast<uint32_t>(p.size()));
  return p;
}

TEST(CodecIdentity, PacketsDecodeEncodeDecode) {
  std::mt19937 rng(20261214);
  int accepted = 0;
  int damagedAccepted = 0;
  for (int round = 0; round < 400; ++round) {
    const Bytes packet = RandomPacket(rng);
    ASSERT_FALSE(packet.empty());
    KorPacketView view;
    ASSERT_EQ(KorPacketParse(packet.data(), static_cast<uint32_t>(packet.size()),
                             KOR_PACKET_CMAC_UNCHECKED, &view),
              0)
        << "round " << round;
    ++accepted;
    EXPECT_EQ(testsupport::PacketIdentity(packet.data(), packet.size()), "") << "round " << round;
    for (int d = 0; d < 8; ++d) {
      const Bytes damaged = Damage(rng, packet);
      if (KorPacketParse(damaged.data(), static_cast<uint32_t>(damaged.size()),
                         KOR_PACKET_CMAC_UNCHECKED, &view) == 0) {
        ++damagedAccepted;
      }
      EXPECT_EQ(testsupport::PacketIdentity(damaged.data(), damaged.size()), "")
          << "round " << round << " damage " << d;
    }
  }
  // The damage must reach the deeper checks, not only the length and checksum.
  EXPECT_GT(damagedAccepted, 50);
  EXPECT_EQ(accepted, 400);
}

TEST(CodecIdentity, BodiesDecodeEncodeDecode) {
  std::mt19937 rng(1500);
  const size_t lists = testsupport::MarshalIdentityListCount();
  std::vector<int> acceptedPerList(lists, 0);
  for (int round = 0; round < 2000; ++round) {
    const size_t pick = static_cast<size_t>(round) % lists;
    const Bytes example = testsupport::MarshalIdentityExample(pick, static_cast<uint32_t>(round));
    bool accepted = false;
    EXPECT_EQ(testsupport::MarshalIdentity(example.data(), example.size(), &accepted), "")
        << "round " << round;
    if (accepted) ++acceptedPerList[pick];
    // Damaged copies: a changed byte, a cut end, bytes added.
    for (int d = 0; d < 4; ++d) {
      Bytes damaged = example;
      if (damaged.size() > 1) {
        switch (Below(rng, 3)) {
          case 0:
            damaged[1 + Below(rng, damaged.size() - 1)] = static_cast<uint8_t>(rng());
            break;
          case 1:
            damaged.resize(1 + Below(rng, damaged.size() - 1));
            break;
          default:
            damaged.push_back(static_cast<uint8_t>(rng()));
            break;
        }
      }
      EXPECT_EQ(testsupport::MarshalIdentity(damaged.data(), damaged.size()), "")
          << "round " << round << " damage " << d;
    }
  }
  // Every generated body reads whole: the identity was checked on every list and side.
  for (size_t k = 0; k < lists; ++k) {
    EXPECT_EQ(acceptedPerList[k], 2000 / static_cast<int>(lists) + (k < 2000 % lists ? 1 : 0))
        << "list " << k;
  }
}

// Found by the fuzz target: a float read as a signalling NaN goes out quieted, as floats
// travel through a double on the sending side; the values still agree.
TEST(CodecIdentity, SignallingNanFloat) {
  Bytes input = testsupport::MarshalIdentityExample(6, 1);  // the numbers, in side
  ASSERT_EQ(input.size(), 1u + 1 + 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8);
  const uint8_t nan[] = {0xFF, 0x85, 0xFF, 0xFF};
  std::copy(std::begin(nan), std::end(nan), input.begin() + 32);
  bool accepted = false;
  EXPECT_EQ(testsupport::MarshalIdentity(input.data(), input.size(), &accepted), "");
  EXPECT_TRUE(accepted);
}

}  // namespace
