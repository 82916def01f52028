/*
 * Keeps one temporary folder per process, whose path is in gFolder, and points the secrets module
 * at a kor.secrets file inside it. FuzzFolderMake has to run first, because every other function
 * builds its paths by appending to gFolder. Starting the runtime reads kor.conf from that folder.
 * Remove is registered with atexit either by the runtime start or by FuzzFolderRemoveAtExit; it
 * shuts the runtime down, detaches the secrets path and deletes the folder.
 */
#include "tests/support/fuzz_runtime.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"

namespace testsupport {
namespace {

// Folder path ending in a slash, so that file names are appended directly; it stays empty until
// FuzzFolderMake succeeds.
std::string gFolder;

// The handle is looked up at exit rather than kept, so this serves targets without a runtime too:
// with no handle, only the secrets path and the folder are dealt with.
void Remove() {
  if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
  KorSecretsUsePath(nullptr);
  // The error_code overload keeps a failed or missing removal from throwing during exit.
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

}  // namespace

bool FuzzFolderMake(const char* prefix, const char* parent) {
  // mkdtemp fills in the six X's in place, so the string's own buffer is passed; for example,
  // prefix "pkt" gives /tmp/pkt_ followed by six characters.
  std::string pattern = std::string(parent) + "/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  gFolder = pattern + "/";
  char* secrets = KorSecretsGenerateText();
  if (secrets == nullptr) return false;
  const bool used = FuzzFolderUseSecrets(secrets);
  KorFree(secrets);
  return used;
}

// Each name gets size bytes counting up from first, two lowercase hex digits per byte; builtin_key
// becomes "101112…1e1f" (0x10 to 0x1f).
std::string FuzzFixedSecrets() {
  // name=hex lines counting up from a first byte per name.
  struct Field {
    const char* name;
    uint8_t first;
    size_t size;
  };
  static const Field kFields[] = {
      {"builtin_key", 0x10, 16}, {"none_identity", 0x20, 20}, {"challenge_key", 0x40, 16},
      {"key_tool_p1", 0x50, 60}, {"key_tool_p2", 0x60, 60},   {"key_tool_p3", 0x70, 60},
      {"key_tool_q1", 0x80, 60}, {"key_tool_q2", 0x90, 60},   {"key_tool_q3", 0xa0, 60}};
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const Field& field : kFields) {
    text += field.name;
    text += '=';
    for (size_t i = 0; i < field.size; ++i) {
      // Byte arithmetic would wrap past 0xff, but no row reaches it: the highest is 0xa0 + 59 =
      // 0xdb.
      const auto byte = static_cast<uint8_t>(field.first + i);
      text += kDigits[byte >> 4];
      text += kDigits[byte & 15];
    }
    text += '\n';
  }
  return text;
}

bool FuzzFolderUseSecrets(const std::string& text) {
  FuzzFolderWrite("kor.secrets", text);
  // FuzzFolderWrite reports nothing, so chmod on a file that was never created is where a failed
  // write shows up.
  if (chmod(FuzzFolderFile("kor.secrets").c_str(), 0600) != 0) return false;
  KorSecretsUsePath(FuzzFolderFile("kor.secrets").c_str());
  return true;
}

void FuzzFolderRemoveAtExit() { std::atexit(Remove); }

std::string FuzzFolderFile(const std::string& name) { return gFolder + name; }

void FuzzFolderWrite(const std::string& name, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // chmod or any reader that follows.
  std::ofstream(gFolder + name, std::ios::trunc) << text;
}

int32_t FuzzFolderStartRuntime() {
  const std::string config = gFolder + "kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = gFolder.c_str();
  Korrt* handle = nullptr;
  // rc is passed back unchanged, and the clean-up below is registered whether creation succeeded
  // or not.
  const int32_t rc = KorRuntimeCreate(&start, &handle);
  // Registered after the runtime made its statics, so that it runs before they go.
  std::atexit(Remove);
  return rc;
}

}  // namespace testsupport
