/*
 * Creation goes through PartCreate; CreateChildren hands pageNode's address to
 * ClientBuildChildrenInParent, and GetPageNode returns pageNode as that call left it.
 */
#include "client/project_screen_client.h"

#include "engine/parts/part_create.h"

ProjectScreenClient* ProjectScreenClient_Create() {
  return PartCreate<ProjectScreenClient>("ProjectScreenClient_Create");
}

// Every notification gets -1, whatever its arguments.
int32_t ProjectScreenClient::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint16_t ProjectScreenClient::CreateChildren() {
  return ClientBuildChildrenInParent(*this, &pageNode, "ProjectScreenClient_CreateChildren");
}

const ZCommPageNode* ProjectScreenClient::GetPageNode() { return pageNode; }
