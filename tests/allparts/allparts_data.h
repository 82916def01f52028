// The test project with every kind of object: what tools/projectgen generates from
// tests/allparts/data/ into allparts_tables.cpp. Root page N has id N: screens 1 to 3,
// the modal (4) and the modeless (5) pop-up's contents, panels 6 and 7.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/objects/container_base.h"
#include "engine/objects/window_frame.h"
#include "engine/port/port_project.h"

struct ZCommPageNode;

namespace allparts {

// One child of a page: its record and the id of the container of the page it belongs
// to (0: the page itself). A table ends with an entry without record.
struct ChildEntry {
  const ObjectRecordHeader* record = nullptr;
  uint16_t parent = 0;
};

// The record of root page id; null for an unknown id.
const ContainerRecord* PageRecordOf(uint16_t id);
// The window frame of a pop-up's page; null for a page that is no pop-up.
const WindowFrameRecord* FrameRecordOf(uint16_t id);
// The children of root page id in table order (parents before their children).
const ChildEntry* ChildrenOf(uint16_t id);
// The page kind of root page id (0 for an unknown id).
uint16_t PageKindOf(uint16_t id);
// The root page table of the remote GUI; *count gets the number of pages.
const ZCommPageNode* RootPages(uint16_t* count);
// The resource tables (two locales).
ProjectTables& CompiledTables();

}  // namespace allparts
