// A loopback port that nobody uses now, for the tests and benchmarks that start programs
// on ports of their own (header only: the benchmarks use it without the test library).
//
// A port the kernel hands out for bind(0) lies in its ephemeral range, where any program's
// next outgoing connection may take it before our listener binds it. The ports here come
// from below that range instead, and each is reserved for this process by a lock on a file
// of its own, held until the process ends: rows running in parallel never get the same
// one, whichever starts its programs first.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

namespace testsupport {

namespace freeport {

// Whether a socket of this type binds 127.0.0.1:port now.
inline bool Binds(int type, uint16_t port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The first port of the kernel's ephemeral range (its default when unreadable).
inline uint32_t EphemeralStart() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t low = 0;
  return in >> low && low > 0 ? low : 32768;
}

}  // namespace freeport

// The port (0 when none could be had) of type SOCK_STREAM or SOCK_DGRAM; free for both
// types, so that a listener and a broadcast socket may share the number.
inline uint16_t FreeLoopbackPort(int type = SOCK_STREAM) {
  (void)type;
  constexpr uint32_t kFirst = 20000;
  static std::mutex mutex;
  static uint32_t next = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const uint32_t end = freeport::EphemeralStart();
  if (end <= kFirst + 100) return 0;
  const uint32_t span = end - kFirst;
  // Processes start at different places, so that they rarely try the same files.
  if (next == 0) next = static_cast<uint32_t>(getpid()) * 7919u % span + 1;
  const std::string folder = "/tmp/gui-test-ports";
  mkdir(folder.c_str(), 01777);
  for (uint32_t tries = 0; tries < span; ++tries) {
    const auto port = static_cast<uint16_t>(kFirst + next % span);
    next = next % span + 1;
    const std::string file = folder + "/" + std::to_string(port);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    // Held by another process (or by this one for a port handed out before): next.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    if (freeport::Binds(SOCK_STREAM, port) && freeport::Binds(SOCK_DGRAM, port)) {
      return port;  // fd stays open: the reservation lasts as long as this process
    }
    close(fd);
  }
  return 0;
}

}  // namespace testsupport
