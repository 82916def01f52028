/*
 * Keeps a process-wide map from reserved object name to a registration count and a permanent flag,
 * guarded by one mutex and built on first use by TheRegistry. The C entry points check the name,
 * then forward to the Registry. Add creates an entry or raises its count. Remove lowers the count
 * and erases the entry only when the count reaches zero and the name is not permanent. Contains
 * reports whether any entry exists, and Reset zeroes every count and keeps only the permanent
 * names.
 */
#include "kor/src/security/reserved_objects.h"

#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

namespace {

// Tool objects every runtime serves under a fixed name, reserved from the start.
constexpr const char* kFixedNames[] = {"kortinetworkconfig", "ovk.korobject.challenge_response",
                                       "ovk.korobject.encryption_key"};

// Lets the table be searched with the caller's text, without copying it.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

// An entry stays in the map while its count is above zero or it is permanent, so a permanent name
// with count 0 is still reserved.
struct Entry {
  int32_t count = 0;       // registrations by the tool steps
  bool permanent = false;  // reserved from the start
};

class Registry {
 public:
  Registry() {
    for (const char* name : kFixedNames) names_[name].permanent = true;
  }

  int32_t Add(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = names_.find(name);
    if (it == names_.end()) it = names_.emplace(std::string(name), Entry{}).first;
    ++it->second.count;
    return KOR_OK;
  }

  int32_t Remove(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = names_.find(name);
    // A fixed name that no tool registered has count 0 and returns not found. A fixed name
    // registered once goes from count 1 to 0 and stays in the map because it is permanent.
    if (it == names_.end() || it->second.count == 0) return KOR_ERR_NOT_FOUND;
    if (--it->second.count == 0 && !it->second.permanent) names_.erase(it);
    return KOR_OK;
  }

  bool Contains(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_.find(name) != names_.end();
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = names_.begin(); it != names_.end();) {
      it->second.count = 0;
      // erase returns the iterator to the following entry, so the loop advances whether or not the
      // entry is dropped.
      it = it->second.permanent ? std::next(it) : names_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  // std::equal_to<> together with the transparent NameHash lets find take a string_view without
  // building a std::string.
  std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> names_;
};

// Built on first use, so a registration from any start-up order finds it seeded.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

int32_t KorReservedObjectRegister(const char* name) {
  // strnlen stops at KOR_RESERVED_NAME_MAX + 1, so a 256-character or longer name reads as 256 and
  // is rejected without scanning further.
  const size_t length = name == nullptr ? 0 : strnlen(name, KOR_RESERVED_NAME_MAX + 1);
  if (length == 0 || length > KOR_RESERVED_NAME_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorReservedObjectRegister - name=%p length=%zu",
            static_cast<const void*>(name), length);
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Only the map insertion in Add allocates; its bad_alloc becomes KOR_ERR_NO_MEMORY.
  try {
    return TheRegistry().Add(std::string_view(name, length));
  } catch (const std::bad_alloc&) {
    KOR_LOG(KOR_LOG_ERROR, "KorReservedObjectRegister: no memory for %s", name);
    return KOR_ERR_NO_MEMORY;
  }
}

int32_t KorReservedObjectUnregister(const char* name) {
  if (name == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorReservedObjectUnregister - name=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t result = TheRegistry().Remove(name);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_WARNING, "KorReservedObjectUnregister: %s is not registered", name);
  }
  return result;
}

bool KorReservedObjectIsReserved(const char* name) {
  return name != nullptr && TheRegistry().Contains(name);
}

void KorReservedObjectReset() { TheRegistry().Reset(); }
