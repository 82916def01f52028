/*
 * Reads the installation's secrets from a text file of name=hex lines into a KorSecrets and caches
 * the outcome, success or failure, under one mutex until the path changes. The file comes from the
 * path given by KorSecretsUsePath, else the environment variable, else the executable's folder,
 * else the bare file name. Any bad line, bad length, non-hex digit or missing required field
 * refuses the whole file. KorSecretsGenerateText writes a fresh file text with random values for
 * every field.
 */
#include "kor/src/security/kor_secrets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/storage_reader.h"

namespace {

// One line of the file: its name and the byte count of its value.
struct Field {
  const char* name = nullptr;
  uint32_t size = 0;
};

// Names and sizes of the file's lines, in the order the generator writes them.
constexpr Field kFields[] = {
    {"builtin_key", 16},       {"none_identity", 20},     {"challenge_key", 16},
    {"key_tool_p1", 60},       {"key_tool_p2", 60},       {"key_tool_p3", 60},
    {"key_tool_q1", 60},       {"key_tool_q2", 60},       {"key_tool_q3", 60},
    {"default_key", 16},
};
// Ten fields; the seen flags in Read are indexed the same way.
constexpr uint32_t kFieldCount = sizeof(kFields) / sizeof(kFields[0]);
// Fields from this index on may be missing (added after the first installations).
constexpr uint32_t kRequiredCount = 9;

std::mutex g_mutex;
bool g_loaded = false;     // a read was attempted with the current path
int32_t g_result = 0;      // its result
KorSecrets g_secrets{};
std::string g_path;        // set by KorSecretsUsePath; empty: normal lookup

// Indices 3..8 map to keyToolHandshake[0..5]; the index must be below kFieldCount.
uint8_t* FieldPointer(KorSecrets* secrets, uint32_t index) {
  switch (index) {
    case 0: return secrets->builtinKey;
    case 1: return secrets->noneIdentity;
    case 2: return secrets->challengeKey;
    case 9: return secrets->defaultKey;
    default: return secrets->keyToolHandshake[index - 3];
  }
}

// Answers -1 for anything that is not a hex digit, including the NUL.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trailing CR and LF are stripped as well, so line endings of either style give the same text.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                         text[end - 1] == '\r'))
    --end;
  return text.substr(begin, end - begin);
}

std::string DefaultPath() {
  const char* env = std::getenv(KOR_SECRETS_ENV);
  if (env != nullptr && env[0] != '\0') return env;
  char exe[PATH_MAX] = {};
  // readlink does not terminate the buffer, so n is used as the length; on failure the bare file
  // name is used, relative to the working folder.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return KOR_SECRETS_FILE_NAME;
  std::string folder(exe, static_cast<size_t>(n));
  size_t slash = folder.rfind('/');
  // Keeps the trailing slash so the file name can be appended directly.
  folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  return folder + KOR_SECRETS_FILE_NAME;
}

std::string CurrentPath() { return g_path.empty() ? DefaultPath() : g_path; }

// Parses the whole file into secrets; logs names and line numbers, never values.
int32_t Read(const std::string& path, KorSecrets* secrets) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    KOR_LOG(KOR_LOG_ERROR,
            "KorSecretsGet: no secrets file (%s): key files, key transfers and the built-in "
            "identities are refused. Run scripts/install.sh, or copy kor.secrets from the "
            "machine to pair with.",
            path.c_str());
    return KOR_ERR_NOT_CONFIGURED;
  }
  // Loose permissions only warn; the file is still read.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    KOR_LOG(KOR_LOG_WARNING, "KorSecretsGet: %s can be read by others (mode %03o); use 0600",
            path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
  }
  KorStorageReader* reader = KorStorageReaderCreate(path.c_str(), 0);
  if (reader == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: cannot open the secrets file (%s)", path.c_str());
    return KOR_ERR_NOT_CONFIGURED;
  }
  bool seen[kFieldCount] = {};
  int32_t result = KOR_OK;
  char line[512] = {};
  // Line numbers count every line, including comments and blank ones, so they match the file.
  for (int32_t number = 1;; ++number) {
    int32_t n = KorStorageReaderReadLine(reader, line, sizeof(line));
    if (n == 0) break;
    if (n < 0) {
      KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: %s line %d unreadable (%d)", path.c_str(), number,
              n);
      result = KOR_ERR_CONFIG;
      break;
    }
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    size_t equals = text.find('=');
    // A line without '=' is taken whole as its name and is refused below.
    std::string name = equals == std::string::npos ? text : Trim(text.substr(0, equals));
    uint32_t index = kFieldCount;
    for (uint32_t i = 0; i < kFieldCount; ++i) {
      if (name == kFields[i].name) index = i;
    }
    if (equals == std::string::npos || index == kFieldCount) {
      KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: %s line %d is not a known name=hex line",
              path.c_str(), number);
      result = KOR_ERR_CONFIG;
      break;
    }
    std::string hex = Trim(text.substr(equals + 1));
    // The value must be exactly two digits per byte; builtin_key, at 16 bytes, needs 32.
    if (hex.size() != 2u * kFields[index].size) {
      KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: %s: %s must be %u hex digits", path.c_str(),
              kFields[index].name, 2u * kFields[index].size);
      result = KOR_ERR_CONFIG;
      break;
    }
    uint8_t* out = FieldPointer(secrets, index);
    for (uint32_t i = 0; i < kFields[index].size && result == KOR_OK; ++i) {
      int high = HexDigit(hex[2 * i]);
      int low = HexDigit(hex[2 * i + 1]);
      if (high < 0 || low < 0) {
        KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: %s: %s is not hexadecimal", path.c_str(),
                kFields[index].name);
        result = KOR_ERR_CONFIG;
      }
      out[i] = static_cast<uint8_t>(high * 16 + low);
    }
    if (result != KOR_OK) break;
    // A repeated name is accepted, and its later line overwrites the earlier value.
    seen[index] = true;
  }
  KorStorageReaderDestroy(reader);
  secrets->hasDefaultKey = seen[9];
  for (uint32_t i = 0; i < kRequiredCount && result == KOR_OK; ++i) {
    if (!seen[i]) {
      KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet: %s lacks %s", path.c_str(), kFields[i].name);
      result = KOR_ERR_CONFIG;
    }
  }
  // Any failure zeroes the whole struct, so no value read before the failure survives.
  if (result != KOR_OK) *secrets = KorSecrets{};
  return result;
}

}  // namespace

int32_t KorSecretsGet(KorSecrets* out) {
  if (out == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorSecretsGet - out=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // The file is read at most once per path; a failure is cached too and returned by every later
  // call until KorSecretsUsePath.
  if (!g_loaded) {
    g_secrets = KorSecrets{};
    g_result = Read(CurrentPath(), &g_secrets);
    g_loaded = true;
  }
  if (g_result != KOR_OK) return g_result;
  *out = g_secrets;
  return KOR_OK;
}

int32_t KorSecretsPath(char* out, uint32_t capacity) {
  if (out == nullptr || capacity == 0) return KOR_ERR_INVALID_ARGUMENT;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    path = CurrentPath();
  }
  std::snprintf(out, capacity, "%s", path.c_str());
  // out always holds the path, truncated when it does not fit; a path exactly capacity long is too
  // small, as the NUL needs a byte.
  if (path.size() >= capacity) return KOR_ERR_BUFFER_TOO_SMALL;
  return static_cast<int32_t>(path.size());
}

// Clears the cache so the next KorSecretsGet reads the new path.
void KorSecretsUsePath(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path == nullptr ? std::string() : std::string(path);
  g_loaded = false;
  g_result = 0;
  g_secrets = KorSecrets{};
}

char* KorSecretsGenerateText() {
  std::string text =
      "# Secrets of this installation; copy this file to pair two machines. Keep it 0600.\n";
  for (const Field& field : kFields) {
    // 64 bytes covers the largest field, 60; a failing random source gives null.
    uint8_t bytes[64] = {};
    if (KorRandomFill(bytes, field.size) != 0) return nullptr;
    text += field.name;
    text += '=';
    for (uint32_t i = 0; i < field.size; ++i) {
      static const char kHex[] = "0123456789abcdef";
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 15];
    }
    text += '\n';
    std::memset(bytes, 0, sizeof(bytes));
  }
  char* copy = static_cast<char*>(KorMalloc(nullptr, text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}
