#include "host/shell_display_hook.h"

#include <atomic>

#include "remote/server/zmakedata.h"

namespace {
std::atomic<uint32_t> g_pass{0};
ShellPassObserver g_observer = nullptr;
}  // namespace

void ShellOnDisplayUpdated(uintptr_t /*arg*/) {
  const uint32_t pass = g_pass.fetch_add(1, std::memory_order_relaxed) + 1;
  if (g_observer != nullptr) g_observer(pass);
  // The result is not the engine's business: the making logs its own failures.
  (void)ZMakeDataMakeUpdateObjectData();
}

void ShellSetPassObserver(ShellPassObserver observer) { g_observer = observer; }

uint32_t ShellDisplayPassNumber() { return g_pass.load(std::memory_order_relaxed); }
