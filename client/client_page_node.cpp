/*
 * Connects the client's containers to the tree of page nodes they were built from.
 * ClientPageNodeOf gets the node an object keeps through a dynamic_cast to the page-node
 * interface. ClientFindChildNode searches one level of a node's children by record id.
 * ClientBuildChildren creates an object for each child record and links it into the container.
 * ClientBuildChildrenInParent combines these for a nested container, which takes its node from its
 * parent's node.
 */
#include "client/client_page_node.h"

#include "common/log.h"
#include "engine/objects/container_base.h"
#include "engine/objects/gui_system.h"

const ZCommPageNode* ClientPageNodeOf(GuiObject* object) {
  // Objects that do not implement the interface give null, which callers treat as having no node.
  auto* source = dynamic_cast<ClientPageNodeSource*>(object);
  return source != nullptr ? source->GetPageNode() : nullptr;
}

const ZCommPageNode* ClientFindChildNode(const ZCommPageNode* node, uint16_t id) {
  if (node == nullptr || node->children == nullptr) {
    return nullptr;
  }
  for (uint32_t c = 0; c < node->childCount; ++c) {
    const ZCommPageNode& child = node->children[c];
    // Only direct children are searched and the first matching id wins, so a later child with the
    // same id is never found.
    if (child.record != nullptr && child.record->id == id) {
      return &child;
    }
  }
  return nullptr;
}

uint16_t ClientBuildChildren(ContainerBase& container, const ZCommPageNode* node,
                             const char* caller) {
  GuiSystem* app = GetApplication();
  if (node == nullptr || node->record == nullptr || app == nullptr) {
    LOG_ERROR("CLIENT", "%s: no page node (id=%u)", caller, container.GetId());
    return 0;
  }
  // An empty page returns 0, like a missing node, but without a log.
  if (node->childCount == 0 || node->children == nullptr) {
    return 0;  // an empty page: nothing to build
  }
  for (uint32_t c = 0; c < node->childCount; ++c) {
    const ObjectRecordHeader* record = node->children[c].record;
    if (record == nullptr) {
      continue;  // a type the reader had no record for
    }
    GuiObject* child = app->CreateObject(record->type, record, &container);
    if (child == nullptr) {
      LOG_ERROR("CLIENT", "%s: child %u (type 0x%04x) not created, left out (id=%u)", caller,
                record->id, record->type, container.GetId());
      continue;
    }
    if (container.AddChild(child) == 0) {
      // Not in the list: nobody else would ever free it.
      child->Destroy();
      GuiObject_Free(child);
      continue;
    }
    // A child is attached only after AddChild succeeded, so a child freed above is never attached.
    child->Attach(&container);
  }
  // Returns 1 even when some or all children were left out.
  return 1;
}

uint16_t ClientBuildChildrenInParent(ContainerBase& container, const ZCommPageNode** node,
                                     const char* caller) {
  GuiObject* above = container.GetParent();
  if (above == nullptr) {
    LOG_ERROR("CLIENT", "%s: no parent (id=%u)", caller, container.GetId());
    return 0;
  }
  const ZCommPageNode* parentNode = ClientPageNodeOf(above);
  // A parent that keeps no node is not an error: the result is 1 and *node keeps its earlier
  // value.
  if (parentNode == nullptr) {
    return 1;
  }
  *node = ClientFindChildNode(parentNode, container.GetId());
  // The build's result is not passed on, so the call returns 1 whether or not any children were
  // made.
  if (*node != nullptr) {
    ClientBuildChildren(container, *node, caller);
  }
  return 1;
}
