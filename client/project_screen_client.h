// ProjectScreenClient: guiclient's container for a project-type child of a screen or of a
// pop-up's content; it holds pages, one shown at a time. Its node is the first child of its
// parent's node whose record has its id; its children come from that node.
#pragma once

#include <cstdint>

#include "client/client_page_node.h"
#include "engine/objects/scroll_container.h"

class ProjectScreenClient : public ScrollContainer, public ClientPageNodeSource {
 public:
  ProjectScreenClient() = default;
  ~ProjectScreenClient() override = default;

  int32_t OnNotify(uint16_t code, uint16_t senderId, uintptr_t p1, uintptr_t p2) override;
  // Without a parent 0; else 1, with the children of its node when the parent has one.
  uint16_t CreateChildren() override;
  const ZCommPageNode* GetPageNode() override;

  const ZCommPageNode* pageNode = nullptr;
};

// A container in the application's current pool, or null.
ProjectScreenClient* ProjectScreenClient_Create();
