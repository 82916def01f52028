// The gateway's check of a flagged request's item: whatever follows the header, nothing is
// read outside the packet, a refusal names no target, an item served here reports its own
// length, and a target name read from an item reads back the same from the item the
// calling side writes for it (decode-encode-decode identity).
// Input: one mode byte, then for an even mode the bytes after the header as they arrive
// (kind, length, ...), for an odd mode a plaintext that is encrypted under the built-in
// key and framed as a kind-2 item, so that the checks after decryption are reached too.
// A runtime that relays ("GatewayRecv" 1) holds the local object "fz".
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/gateway.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/fuzz_runtime.h"

namespace {

bool Start() {
  using testsupport::FuzzFolderWrite;
  if (!testsupport::FuzzFolderMake("kor_gateway_fuzz")) return false;
  FuzzFolderWrite("objects.local", "fz\n");
  FuzzFolderWrite("class.ini", "fz=FzClass\n");
  FuzzFolderWrite("name.ini", "");
  FuzzFolderWrite("network.ini", "");
  FuzzFolderWrite("kor.conf",
                  "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
                  "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
                  "GatewayRecv=1\nDynamicCipher=0\nChallengeResponse=0\n");
  const int32_t rc = testsupport::FuzzFolderStartRuntime();
  return rc == KOR_OK || rc == KOR_ERR_NO_KEY;
}

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "kor_gateway_item_fuzz: %s\n", what);
  __builtin_trap();
}

// A request of the header, the bytes after it and a checksum.
std::vector<uint8_t> Packet(const uint8_t* after, size_t size) {
  std::vector<uint8_t> packet(KOR_PACKET_HEADER_SIZE, 0);
  packet.insert(packet.end(), after, after + size);
  packet.push_back(0);
  KorPutU32(packet.data(), static_cast<uint32_t>(packet.size()));
  packet[4] = KOR_PACKET_REQUEST;
  packet[5] = KOR_FLAG_GATEWAY | KOR_FLAG_KEY_ITEMS;
  packet.back() = KorPacketChecksum(packet.data(), static_cast<uint32_t>(packet.size()));
  return packet;
}

// A kind-2 item of the bytes and one body byte after it.
std::vector<uint8_t> Framed(const uint8_t* item, size_t size) {
  std::vector<uint8_t> after(KOR_GATEWAY_ITEM_HEAD, 0);
  after[0] = KOR_ITEM_GATEWAY;
  KorPutU32(after.data() + 1, static_cast<uint32_t>(size));
  after.insert(after.end(), item, item + size);
  after.push_back(0x5A);
  return after;
}

struct Checked {
  bool took = false;
  int32_t result = 0;
  std::string target;
  uint32_t itemLength = 0;
};

Checked Check(const std::vector<uint8_t>& packet) {
  KorGatewayLink link;
  Checked out;
  char* target = nullptr;
  out.result = 1;
  out.took = KorGatewayCheckRequest(&link, packet.data(), static_cast<uint32_t>(packet.size()),
                                    &out.result, &target, &out.itemLength);
  if (target != nullptr) {
    out.target = target;
    KorFree(target);
  }
  if (out.took && out.result < 0 && target != nullptr) Finding("a refusal named a target");
  if (out.took && out.result == 0 && target == nullptr) Finding("a relay without target");
  if (out.result > 0) Finding("no result");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!Start()) {
    std::fprintf(stderr, "kor_gateway_item_fuzz: the runtime did not start\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  std::vector<uint8_t> after;
  if ((data[0] & 1) == 0) {
    after.assign(data + 1, data + size);
  } else {
    // Encrypted as the built-in cipher pads: whole blocks.
    KorCipher* cipher = KorCipherCreateBuiltin();
    if (cipher == nullptr || size - 1 > KOR_GATEWAY_ITEM_MAX + 16) {
      if (cipher != nullptr) cipher->destroy();
      return 0;
    }
    uint8_t* encrypted = nullptr;
    KorErrorInfo error;
    const int32_t n = cipher->encrypt(data + 1, static_cast<uint32_t>(size - 1), &encrypted,
                                      &error);
    if (n > 0) after = Framed(encrypted, static_cast<size_t>(n));
    if (encrypted != nullptr) cipher->freeBuffer(encrypted);
    cipher->destroy();
    if (n <= 0) return 0;
  }
  const std::vector<uint8_t> packet = Packet(after.data(), after.size());
  const Checked first = Check(packet);
  if (!first.took) {
    // Served here: the item lies inside the packet, before its checksum.
    if (first.itemLength < KOR_GATEWAY_ITEM_HEAD + 16 ||
        first.itemLength > packet.size() - KOR_PACKET_MIN) {
      Finding("an item length outside the packet");
    }
    return 0;
  }
  if (first.result != 0) return 0;
  if (first.target.empty() || first.target.size() > 255 || isLocalObject(first.target.c_str())) {
    Finding("a relay target that is empty, too long or local");
  }
  KorSerializer* writer = KorSerializerCreate();
  KorErrorInfo error;
  const int32_t n = KorGatewayWriteItem(writer, first.target.c_str(), &error);
  if (n <= 0) Finding("the writer refused a name the check took");
  const Checked again = Check(Packet(Framed(writer->data, writer->length).data(),
                                     writer->length + KOR_GATEWAY_ITEM_HEAD + 1));
  KorSerializerDestroy(writer);
  if (!again.took || again.result != 0 || again.target != first.target) {
    Finding("the name did not read back the same");
  }
  return 0;
}
