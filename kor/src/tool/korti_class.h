// The class record of a tool object class T, made as T(klass, name), and the class
// functions that work on it: one record per T, made on first use.
#pragma once

#include <cstdint>
#include <new>
#include <span>

#include "kor/src/core/kor_object.h"

template <typename T>
class KortiClassRecord {
 public:
  // The record with the name, flags and destruct step of the first call.
  static KorClass* Get(const char* name, uint32_t flags,
                       void (*destruct)(KorObject* object) = nullptr) {
    // A client makes proxies of a class without registering it, so the parent is set
    // here and not only when the class is registered.
    static const bool made = (record_ = KorClass{name,     flags,  nullptr,  Init,
                                                 Finalize, Lock,   Unlock,   IsLocked,
                                                 Construct, destruct, KorObjectClass()},
                              true);
    (void)made;
    return &record_;
  }

 private:
  static int32_t Init() {
    record_.parent = KorObjectClass();
    return KorClassInitialize(&record_);
  }
  static void Finalize() { KorClassFinalize(&record_); }
  static int32_t Lock() { return KorClassLock(&record_); }
  static int32_t Unlock() { return KorClassUnlock(&record_); }
  static uint8_t IsLocked() { return KorClassIsLocked(&record_); }
  static KorObject* Construct(const KorClass* klass, const char* name,
                              std::span<const KorValue> /*arguments*/) {
    return new (std::nothrow) T(klass, name);
  }

  static inline KorClass record_{};
};
