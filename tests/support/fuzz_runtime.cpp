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

std::string gFolder;

void Remove() {
  if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
  KorSecretsUsePath(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

}  // namespace

bool FuzzFolderMake(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  gFolder = pattern + "/";
  char* secrets = KorSecretsGenerateText();
  if (secrets == nullptr) return false;
  FuzzFolderWrite("kor.secrets", secrets);
  KorFree(secrets);
  if (chmod(FuzzFolderFile("kor.secrets").c_str(), 0600) != 0) return false;
  KorSecretsUsePath(FuzzFolderFile("kor.secrets").c_str());
  return true;
}

std::string FuzzFolderFile(const std::string& name) { return gFolder + name; }

void FuzzFolderWrite(const std::string& name, const std::string& text) {
  std::ofstream(gFolder + name, std::ios::trunc) << text;
}

int32_t FuzzFolderStartRuntime() {
  const std::string config = gFolder + "kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = gFolder.c_str();
  Korrt* handle = nullptr;
  const int32_t rc = KorRuntimeCreate(&start, &handle);
  // Registered after the runtime made its statics, so that it runs before they go.
  std::atexit(Remove);
  return rc;
}

}  // namespace testsupport
