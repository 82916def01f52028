#include "remote/client/tables/zprc_page_tree.h"

#include <atomic>

namespace {
// Written by the receive thread before the engine reads it (the initial data completes
// first) and released under the GUI resource mutex; the atomics keep the pair readable
// from tests on other threads.
std::atomic<ZCommPageNode*> g_nodes{nullptr};
std::atomic<uint32_t> g_count{0};
}  // namespace

void ZPrcInstallPageTree(ZCommPageNode* nodes, uint32_t count) {
  g_count.store(nodes ? count : 0);
  g_nodes.store(nodes);
}

const ZCommPageNode* ZPrcGetRootPage(uint32_t n) {
  ZCommPageNode* nodes = g_nodes.load();
  if (!nodes || n == 0 || n > g_count.load()) return nullptr;
  return &nodes[n - 1];
}

uint32_t ZPrcGetRootPageCount() { return g_nodes.load() ? g_count.load() : 0; }

ZCommPageNode* ZPrcTakePageTree(uint32_t* count) {
  if (count) *count = g_count.load();
  g_count.store(0);
  return g_nodes.exchange(nullptr);
}
