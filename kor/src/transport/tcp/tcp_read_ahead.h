// What a TCP endpoint has read from its socket and not yet handed out. The connection
// layer peeks at a packet's length word and then receives the packet; one socket read
// into this buffer serves both, so a small packet costs one read and no peek.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "kor/src/kor_result.h"

class TcpReadAhead {
 public:
  // A whole small packet (a call's request or reply) fits at once.
  static constexpr uint32_t kCapacity = 16 * 1024;

  uint32_t Buffered() const { return end_ - start_; }
  void Clear() { start_ = end_ = 0; }

  // Up to length bytes at the head of the stream, left there for the next call. read
  // (to, room, first) is one socket read: bytes, 0 the peer closed, -38 its wait ran out,
  // another negative code a failure; first is true while nothing has come for this call.
  // Bytes copied (fewer when the peer closed or a later wait ran out); -38 nothing came;
  // the failure's code; -12 no memory for the buffer.
  template <typename Read>
  int32_t Peek(uint8_t* out, uint32_t length, Read&& read) {
    if (out == nullptr || length == 0) return KOR_ERR_INVALID_ARGUMENT;
    if (!MakeRoom(length)) return KOR_ERR_NO_MEMORY;
    while (Buffered() < length) {
      const int32_t n = read(bytes_.get() + end_, capacity_ - end_, Buffered() == 0);
      if (n == KOR_ERR_RECEIVE_TIMEOUT && Buffered() > 0) break;
      if (n < 0) return n;
      if (n == 0) break;
      end_ += static_cast<uint32_t>(n);
    }
    const uint32_t take = std::min(Buffered(), length);
    if (take > 0) std::memcpy(out, bytes_.get() + start_, take);
    return static_cast<int32_t>(take);
  }

  // Exactly length bytes, the buffered ones first and the rest read straight into out;
  // fewer when the peer closed or a later wait ran out. -38 nothing came; a failure's code.
  template <typename Read>
  int32_t Receive(uint8_t* out, uint32_t length, Read&& read) {
    if (out == nullptr || length == 0 || length > INT32_MAX) return KOR_ERR_INVALID_ARGUMENT;
    uint32_t done = std::min(Buffered(), length);
    if (done > 0) std::memcpy(out, bytes_.get() + start_, done);
    start_ += done;
    if (start_ == end_) Clear();
    while (done < length) {
      const int32_t n = read(out + done, length - done, done == 0);
      if (n == KOR_ERR_RECEIVE_TIMEOUT && done > 0) break;
      if (n < 0) return n;
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
  }

 private:
  // Room for at least length bytes after the buffered ones, moving them to the front.
  bool MakeRoom(uint32_t length) {
    if (bytes_ == nullptr || capacity_ < length) {
      const uint32_t capacity = std::max(kCapacity, length);
      std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
      if (bigger == nullptr) return false;
      if (Buffered() > 0) std::memcpy(bigger.get(), bytes_.get() + start_, Buffered());
      end_ = Buffered();
      start_ = 0;
      bytes_ = std::move(bigger);
      capacity_ = capacity;
    } else if (capacity_ - start_ < length) {
      std::memmove(bytes_.get(), bytes_.get() + start_, Buffered());
      end_ = Buffered();
      start_ = 0;
    }
    return true;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t capacity_ = 0;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
};
