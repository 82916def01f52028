/*
 * PartCreate makes the window container; CreateChildren passes pageNode's address to
 * ClientBuildChildrenInParent, and GetPageNode returns pageNode as that call left it.
 */
#include "client/project_window_client.h"

#include "engine/parts/part_create.h"

ProjectWindowClient* ProjectWindowClient_Create() {
  return PartCreate<ProjectWindowClient>("ProjectWindowClient_Create");
}

// Every notification gets -1, whatever its arguments.
int32_t ProjectWindowClient::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint16_t ProjectWindowClient::CreateChildren() {
  return ClientBuildChildrenInParent(*this, &pageNode, "ProjectWindowClient_CreateChildren");
}

const ZCommPageNode* ProjectWindowClient::GetPageNode() { return pageNode; }
