/*
 * Reaches two outside components. One is a plug-in library whose ShowHalvane export opens a dialog
 * and calls back into the variable table and scenario events under the GUI lock. The other is a
 * sibling executable located through registry.ini. Launching first reaps finished siblings, then
 * resolves and checks the executable's path, spawns it with a -f argument naming WPXMenu.ini, and
 * appends its id. g_siblings and g_reaped stay parallel, one entry per launch attempt, and a
 * failed start counts as already reaped. The plug-in handle and dialog are global state, cleared
 * by ShellOnHalvaneClosed and the testing reset.
 */
#include "host/shell_sibling.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/log.h"
#include "desktop/ini.h"
#include "desktop/paths.h"
#include "engine/objects/host_api.h"
#include "engine/objects/variable_table.h"
#include "host/shell_main_loop.h"
#include "host/shell_settings.h"

extern char** environ;

namespace {

struct TypeSize {
  const char16_t* name;
  uint32_t size;
};
// Type names the plug-in may query through ProjectGetTypeSize, with the sizes it is answered.
constexpr TypeSize kTypeSizes[] = {
    {u"INT", 4}, {u"INT*", 4}, {u"ZTCHAR", 2}, {u"ZTCHAR*", 4}};

// The registry's value is read into 260 bytes, its terminator included.
constexpr uint32_t kRegistryValueBytes = 260;

void* g_plugin = nullptr;          // the last library loaded; never unloaded
void* g_halvaneDialog = nullptr;   // null while no plug-in dialog is open
std::vector<pid_t> g_siblings;     // started ids in order, 0 for a failed start
std::vector<bool> g_reaped;        // parallel to g_siblings

// Uses the folder recorded by ShellInitPaths, or asks for it again when that has not run.
std::string ProgramFolder() {
  const std::string& dir = ShellGetExeDir();
  return dir.empty() ? desktop::ProgramDir() : dir;
}

// Exact, case-sensitive comparison: the loop stops at the first difference or at the end of a, and
// equal terminators mean a match.
bool SameName(const char16_t* a, const char16_t* b) {
  for (; *a != u'\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// "<folder>/Tovrix.exe" from the registry stand-in, or empty (logged).
std::string SiblingPath() {
  const std::string registry = ProgramFolder() + "registry.ini";
  // One byte more than the limit tells an over-long value from one that fits.
  char folder[kRegistryValueBytes + 1] = {};
  const uint32_t length = desktop::IniGetString("SOFTWARE\\OVK\\MIRVELT3\\Info", "TovrixPath",
                                                "", folder, sizeof folder, registry);
  if (length == 0) {
    LOG_WARNING("SHELL", "Tovrix: no TovrixPath in %s", registry.c_str());
    return {};
  }
  // A value that filled the buffer is refused rather than used cut short.
  if (length >= kRegistryValueBytes) {
    LOG_WARNING("SHELL", "Tovrix: TovrixPath longer than %u bytes", kRegistryValueBytes - 1);
    return {};
  }
  if (folder[0] != '/') {
    LOG_WARNING("SHELL", "Tovrix: TovrixPath \"%s\" is not an absolute folder", folder);
    return {};
  }
  std::string path = folder;
  // Adds a '/' only when missing, so both "/opt/x" and "/opt/x/" give "/opt/x/Tovrix.exe".
  if (path.back() != '/') {
    path += '/';
  }
  path += "Tovrix.exe";
  struct stat info{};
  // The file must exist, be a regular file and be executable by this process, or the launch is
  // refused before spawning.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      access(path.c_str(), X_OK) != 0) {
    LOG_WARNING("SHELL", "Tovrix: %s is not an executable file", path.c_str());
    return {};
  }
  return path;
}

// 0 when the spawn fails (logged).
pid_t Spawn(const std::string& path, const std::string& settingsArg) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    LOG_ERROR("SHELL", "Tovrix: no spawn actions");
    return 0;
  }
  // The sibling gets no handles of ours: only the standard descriptors.
  pid_t pid = 0;
  // Asks the spawn to close every descriptor from 3 upward in the child.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) {
    // Copies are made because argv needs non-const char pointers.
    std::string arg0 = path;
    std::string arg1 = settingsArg;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // posix_spawn takes the path as given, with no PATH search and no shell.
    rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  }
  // The actions are destroyed on both paths. rc holds either the close-setup error or the spawn
  // error, and both are logged the same way.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    LOG_ERROR("SHELL", "Tovrix: cannot start %s: %s", path.c_str(), std::strerror(rc));
    return 0;
  }
  return pid;
}

}  // namespace

// Plain C linkage, so it can be passed to the plug-in as a callback.
extern "C" uint32_t ProjectGetTypeSize(const char16_t* typeName, uint32_t* size) {
  if (typeName == nullptr || size == nullptr) {
    return 0;
  }
  for (const TypeSize& t : kTypeSizes) {
    if (SameName(typeName, t.name)) {
      *size = t.size;
      return 1;
    }
  }
  return 0;
}

// Called by the plug-in, so ShellGetHalvaneDialog reports no open dialog afterwards.
extern "C" void ShellOnHalvaneClosed() { g_halvaneDialog = nullptr; }

extern "C" uint16_t ShellHalvaneHostWrite(uint16_t index, const void* data, uint32_t length,
                                          uint16_t post) {
  // The lock is held for the whole call and released when the function returns.
  ShellGuiLock lock;
  return VariableTable_HostWrite(index, data, length, post);
}

extern "C" uint16_t ShellHalvaneHostRead(uint16_t index, void* buffer, uint32_t length) {
  ShellGuiLock lock;
  return VariableTable_HostRead(index, buffer, length);
}

extern "C" uint32_t ShellHalvanePostScenarioEvent(uint16_t index, uint16_t event,
                                                  uint16_t targeted) {
  ShellGuiLock lock;
  return GuiHostApi_PostScenarioEvent(index, event, targeted);
}

void* ShellShowHalvane(void* frame) {
  const std::string path = ProgramFolder() + "HalvaneTool.dll";
  // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace. RTLD_NOW makes missing
  // symbols fail here rather than on first use.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    LOG_WARNING("SHELL", "plug-in not loaded: %s", dlerror());
    return nullptr;
  }
  // The earlier library stays loaded: its dialog or callbacks may still be in use.
  g_plugin = library;
  auto show = reinterpret_cast<ShowHalvaneFn>(dlsym(library, "ShowHalvane"));
  if (show == nullptr) {
    LOG_WARNING("SHELL", "plug-in %s has no ShowHalvane", path.c_str());
    return nullptr;
  }
  // The dialog handle is whatever the plug-in returns. A null return marks no dialog as open.
  g_halvaneDialog = show(frame, &ShellHalvaneHostWrite, &ShellHalvaneHostRead,
                         &ShellHalvanePostScenarioEvent, &ProjectGetTypeSize,
                         &ShellOnHalvaneClosed);
  return g_halvaneDialog;
}

void* ShellGetHalvaneDialog() { return g_halvaneDialog; }

int ShellLaunchTovrix() {
  ShellReapSiblings();
  const std::string path = SiblingPath();
  // The argument is a single word, such as "-f/opt/app/WPXMenu.ini", with no space after -f.
  const pid_t pid = path.empty() ? 0 : Spawn(path, "-f" + ProgramFolder() + "WPXMenu.ini");
  // Failed attempts are listed too, as 0, so the list keeps one entry per launch command.
  g_siblings.push_back(pid);
  // A failed start has nothing to reap.
  g_reaped.push_back(pid == 0);
  return pid != 0 ? 1 : 0;
}

const std::vector<pid_t>& ShellGetSiblingIds() { return g_siblings; }

int ShellReapSiblings() {
  int running = 0;
  // Indexes both vectors together and relies on their equal length.
  for (size_t i = 0; i < g_siblings.size(); ++i) {
    if (g_reaped[i]) {
      continue;
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 for a child still running, which counts it as running below.
    const pid_t r = waitpid(g_siblings[i], &status, WNOHANG);
    // ECHILD: someone else reaped it; it is gone either way.
    if (r == g_siblings[i] || (r < 0 && errno == ECHILD)) {
      // Any other error also counts as still running, so it is retried on the next reap.
      g_reaped[i] = true;
    } else {
      ++running;
    }
  }
  return running;
}

// Clears the handle without dlclose and forgets ids without waiting on them.
void ShellResetSiblingsForTesting() {
  g_plugin = nullptr;
  g_halvaneDialog = nullptr;
  g_siblings.clear();
  g_reaped.clear();
}
