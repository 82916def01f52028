/*
 * Keeps one capture client beside the remote-access lists, its registered flag and name shared
 * under one mutex. Registering sets both, unregistering clears both, and the count adds the
 * capture client to the list count.
 */
#include "remote/server/zconn_clnt_remote.h"

#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zconn_clnt.h"

namespace {

// The capture file's limit on a client's name.
constexpr size_t kMaxCaptureName = 63;

std::mutex s_captureMutex;
bool s_captureRegistered = false;
std::string s_captureName;

}  // namespace

// The list count is read before the capture mutex is taken, so the two are never held together;
// three listed clients plus a registered capture client give 4.
int32_t ZConnClntGetRemoteCount() {
  // The capture client stands outside the lists and their limits.
  const int32_t listed = ZConnClntRemoteListCount();
  std::lock_guard<std::mutex> lock(s_captureMutex);
  return listed + (s_captureRegistered ? 1 : 0);
}

int32_t ZConnClntRegisterCaptureClient(const char* name) {
  // A null name counts as length 0, so a null or empty name fails, as does a 64-byte one.
  const size_t length = name == nullptr ? 0 : std::strlen(name);
  if (length == 0 || length > kMaxCaptureName) {
    LOG_ERROR("ZCOMM", "ZConnClntRegisterCaptureClient: name=%s, length=%zu",
              name == nullptr ? "NULL" : "not NULL", length);
    return ZCOMM_ERR_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(s_captureMutex);
  if (s_captureRegistered) {
    LOG_ERROR("ZCOMM", "ZConnClntRegisterCaptureClient: %s is registered already",
              s_captureName.c_str());
    return ZCOMM_ERR_ALREADY_CONNECTED;
  }
  s_captureName.assign(name, length);
  s_captureRegistered = true;
  return ZCOMM_OK;
}

void ZConnClntUnregisterCaptureClient() {
  std::lock_guard<std::mutex> lock(s_captureMutex);
  s_captureRegistered = false;
  s_captureName.clear();
}

bool ZConnClntGetCaptureClientName(char* out, size_t size) {
  std::lock_guard<std::mutex> lock(s_captureMutex);
  // size must leave room for the terminator: a 5-byte name needs size 6 or more.
  if (!s_captureRegistered || out == nullptr || size <= s_captureName.size()) return false;
  std::memcpy(out, s_captureName.c_str(), s_captureName.size() + 1);
  return true;
}
