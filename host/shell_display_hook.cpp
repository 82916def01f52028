#include "host/shell_display_hook.h"

#include <atomic>

#include "source/zcomminterface/server/zmakedata.h"

namespace {
std::atomic<uint32_t> g_pass{0};
}  // namespace

void ShellOnDisplayUpdated(uintptr_t /*arg*/) {
  g_pass.fetch_add(1, std::memory_order_relaxed);
  // The result is not the engine's business: the making logs its own failures.
  (void)ZMakeDataMakeUpdateObjectData();
}

uint32_t ShellDisplayPassNumber() { return g_pass.load(std::memory_order_relaxed); }
