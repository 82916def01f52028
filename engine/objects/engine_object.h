// The root of every engine class, and how engine objects are placed in the memory
// pools. engine/objects/README.md says how a class is written.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "common/log.h"
#include "engine/port/port_pool.h"

// Every engine class descends from this: a message nobody handles and a
// notification nobody takes answer -1.
class EngineObject {
 public:
  virtual ~EngineObject() = default;  // releases nothing: Destroy does that

  virtual int32_t HandleMessage(uint16_t code, uintptr_t p1, uintptr_t p2);
  virtual int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2);

  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;

 protected:
  EngineObject() = default;
};

// Places a T in pool (poolId, subPool) and constructs it there; null when the pool
// is exhausted (then nothing stays allocated). The block is not cleared first:
// every field has its own initialiser.
template <class T, class... Args>
T* EngineNew(uint8_t poolId, uint8_t subPool, Args&&... args) {
  static_assert(alignof(T) <= 32, "pool payloads are 32-byte aligned");
  static_assert(sizeof(T) <= 0xffffffffu);
  void* memory = PortPoolAlloc(poolId, subPool, static_cast<uint32_t>(sizeof(T)));
  if (memory == nullptr) {
    return nullptr;
  }
  return new (memory) T(std::forward<Args>(args)...);
}

// Ends the object's life and returns its block to the pool it came from.
template <class T>
void EngineDelete(T* object, uint8_t poolId, uint8_t subPool) {
  if (object == nullptr) {
    return;
  }
  object->~T();
  PortPoolFree(poolId, subPool, object);
}
