#include "desktop/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"

namespace desktop {
namespace {

std::mutex g_mutex;
std::string g_programDir;  // empty until first asked or set

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ExeDir() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    LOG_ERROR("DESKTOP", "ProgramDir: readlink /proc/self/exe failed: errno=%d (%s)", errno,
              std::strerror(errno));
    return "./";
  }
  std::string exe(buffer, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "./";
  return exe.substr(0, slash + 1);
}

bool EqualNoCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a[i] == '\0' && i == b.size();
}

}  // namespace

std::string ProgramDir() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_programDir.empty()) g_programDir = ExeDir();
  return g_programDir;
}

// An empty folder goes back to the program's own folder.
void SetProgramDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_programDir = dir.empty() ? std::string() : WithSlash(dir);
}

std::string FindFileNoCase(const std::string& dir, const std::string& name) {
  std::string folder = WithSlash(dir);
  if (name.empty() || name.find('/') != std::string::npos) return folder + name;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return folder + name;
  // Several spellings may exist side by side: the exact one wins, else the
  // smallest by byte order so the choice does not depend on directory order.
  std::string best;
  while (dirent* entry = readdir(d)) {
    if (!EqualNoCase(entry->d_name, name)) continue;
    if (name == entry->d_name) {
      best = name;
      break;
    }
    if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  closedir(d);
  return folder + (best.empty() ? name : best);
}

std::string ConfigIniPath() { return FindFileNoCase(ProgramDir(), "config.ini"); }

}  // namespace desktop
