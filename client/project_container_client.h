// ProjectContainerClient: guiclient's container for a page it received: a screen, a
// pop-up's content or a panel built from a root page, or a plain container inside a
// page. Its children come from its page node. Also the record check the client's
// factory uses for the three generic containers.
#pragma once

#include <cstdint>

#include "client/client_page_node.h"
#include "engine/objects/container_base.h"

class ProjectContainerClient : public ContainerBase, public ClientPageNodeSource {
 public:
  ProjectContainerClient() { type = TYPE_CONTAINER_BASE; }
  ~ProjectContainerClient() override = default;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Under the system object, a window frame or a panel holder: root page id. Inside a
  // page: the node of its id among the parent's node's children (root page id would
  // build another copy of a page inside itself). Then its children.
  uint16_t CreateChildren() override;
  const ZCommPageNode* GetPageNode() override;

  const ZCommPageNode* pageNode = nullptr;
};

// A container in the application's current pool, or null.
ProjectContainerClient* ProjectContainerClient_Create();

// Record types a generic client container reads: the container record's types (0x0100,
// 0x0102 and the project types 0x6000 to 0x7FFF).
bool ProjectContainerClient_ReadsRecord(uint16_t recordType);
