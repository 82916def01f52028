// What the benchmarks that time a call beside a bare loopback TCP round trip share: the
// request packet's size of a call, and the raw round trips of given sizes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "bench/bench_site.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/util/kor_serializer.h"

namespace benchsite {

// The request packet's length of a call with these in-values: call path and marshalled
// values, padded to the cipher's 16-byte blocks and followed by a 16-byte tag when the
// settings encrypt and authenticate, framed by the packet writer.
inline int64_t RequestBytes(const KorMethod& method, std::span<const KorValue> in, bool secured) {
  KorSerializer* body = KorSerializerCreate();
  KorSerializer* packet = KorSerializerCreate();
  int64_t result = -1;
  if (body != nullptr && packet != nullptr) {
    const int32_t callWord = KorPacketWriteCallPath(body, "guihost", method.name);
    if (callWord >= 0 && KorMarshalIn(body, method.inTypes, in) >= 0) {
      std::vector<uint8_t> sealed(body->data, body->data + body->length);
      std::vector<uint8_t> tag;
      if (secured) {
        sealed.resize((sealed.size() + 16) / 16 * 16, 0);
        tag.assign(16, 0);
      }
      KorPacketParts parts;
      parts.type = KOR_PACKET_REQUEST;
      parts.sessionId = 1;
      parts.sequence = 1;
      parts.callWord = static_cast<uint32_t>(callWord);
      parts.body = sealed;
      if (!tag.empty()) parts.cmac = tag;
      result = KorPacketWrite(parts, packet);
      if (result >= 0) result = packet->length;
    }
  }
  KorSerializerDestroy(body);
  KorSerializerDestroy(packet);
  return result;
}

// N round trips of request bytes answered by reply bytes on one loopback connection
// (Nagle off on both ends, as the middleware's sockets); the times in ms.
inline std::vector<double> RawRoundTrips(size_t request, size_t reply, int count) {
  std::vector<double> times;
  sockaddr_in address{};
  const int listener = ListenLoopback(1, &address);
  if (listener < 0) return times;
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in(request), out(reply, 0x5A);
    for (int i = 0; i < count; ++i) {
      if (!ReceiveAll(fd, in.data(), in.size()) || !SendAll(fd, out.data(), out.size())) break;
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::vector<uint8_t> out(request, 0xA5), in(reply);
    for (int i = 0; i < count; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      if (!SendAll(fd, out.data(), out.size()) || !ReceiveAll(fd, in.data(), in.size())) break;
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  close(fd);
  server.join();
  close(listener);
  return times;
}

}  // namespace benchsite
