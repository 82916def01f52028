// What the client's generic containers share: the page node each was built from. A
// container's children are found in its node; a nested container finds its own node
// among its parent's node's children by id.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_packet.h"

class ContainerBase;
class GuiObject;

class ClientPageNodeSource {
 public:
  // The node the container keeps, or null before its children were built.
  virtual const ZCommPageNode* GetPageNode() = 0;

 protected:
  ~ClientPageNodeSource() = default;
};

// The node an object keeps when it is one of the client's containers, else null.
const ZCommPageNode* ClientPageNodeOf(GuiObject* object);

// The first child of node whose record has the id, or null.
const ZCommPageNode* ClientFindChildNode(const ZCommPageNode* node, uint16_t id);

// Builds the children of node into container: each child record through the application's
// factory with the container as owner, added and attached. A child that cannot be made is
// logged and left out. 0 when the node is missing or has no record or children, else 1.
uint16_t ClientBuildChildren(ContainerBase& container, const ZCommPageNode* node,
                             const char* caller);

// The children of a container inside a page: its node is the child of its parent's node
// with its id (kept in *node), and its children come from there. 0 without a parent, else
// 1 (also when the parent keeps no node or none has the id).
uint16_t ClientBuildChildrenInParent(ContainerBase& container, const ZCommPageNode** node,
                                     const char* caller);
