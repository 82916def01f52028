/*
 * A container part built by the client from the received page tree instead of from its own
 * records. CreateChildren finds the page node and builds the children from it, and GetPageNode
 * hands that node out.
 */
#include "client/project_container_client.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/parts/part_create.h"
#include "remote/client/tables/zprc_page_tree.h"

ProjectContainerClient* ProjectContainerClient_Create() {
  return PartCreate<ProjectContainerClient>("ProjectContainerClient_Create");
}

bool ProjectContainerClient_ReadsRecord(uint16_t recordType) {
  return recordType == TYPE_CONTAINER_BASE || recordType == TYPE_ZORDER_CONTAINER ||
         (recordType >= 0x6000 && recordType <= 0x7FFF);
}

// Every notification is answered with -1, whatever its arguments.
int32_t ProjectContainerClient::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint16_t ProjectContainerClient::CreateChildren() {
  GuiObject* above = GetParent();
  const uint16_t parentType = above != nullptr ? above->GetType() : 0;
  // The top level looks up the root page by the part's id; a container nested in another part
  // looks for its id among the children of the parent's page node.
  if (above == nullptr || parentType == TYPE_GUI_SYSTEM || parentType == TYPE_WINDOW_FRAME ||
      parentType == TYPE_PANEL_HOLDER) {
    pageNode = ZPrcGetRootPage(id);
  } else {
    pageNode = ClientFindChildNode(ClientPageNodeOf(above), id);
  }
  return ClientBuildChildren(*this, pageNode, "ProjectContainerClient_CreateChildren");
}

const ZCommPageNode* ProjectContainerClient::GetPageNode() { return pageNode; }
