// The page tree a client received from its host: the root pages, numbered from 1, each
// with its records and child nodes. The page-tree reader installs it; the client's
// containers build their children from it; the session's clean-up releases it.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_packet.h"

// Takes over an array of count root nodes (root n is nodes[n - 1]); the previous tree
// must have been released. Null with count 0 installs no tree.
void ZPrcInstallPageTree(ZCommPageNode* nodes, uint32_t count);
// Root page n (1..count), or null without a tree or outside it.
const ZCommPageNode* ZPrcGetRootPage(uint32_t n);
uint32_t ZPrcGetRootPageCount();
// Hands the installed array back to its owner and leaves no tree (for the release
// function, which frees the nodes with their records).
ZCommPageNode* ZPrcTakePageTree(uint32_t* count);
