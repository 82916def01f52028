// ProjectWindowClient: guiclient's container for a project-type child of any other
// container (a page, a panel, another window). Its node is the first child of its parent's
// node whose record has its id; its children come from that node.
#pragma once

#include <cstdint>

#include "client/client_page_node.h"
#include "engine/objects/container_base.h"

class ProjectWindowClient : public ContainerBase, public ClientPageNodeSource {
 public:
  ProjectWindowClient() = default;
  ~ProjectWindowClient() override = default;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Without a parent 0; else 1, with the children of its node when the parent has one.
  uint16_t CreateChildren() override;
  const ZCommPageNode* GetPageNode() override;

  const ZCommPageNode* pageNode = nullptr;
};

// A container in the application's current pool, or null.
ProjectWindowClient* ProjectWindowClient_Create();
