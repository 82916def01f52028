#include "client/project_window_client.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"

ProjectWindowClient* ProjectWindowClient_Create() {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("CLIENT", "ProjectWindowClient_Create: no application object");
    return nullptr;
  }
  uint8_t poolId = 0;
  uint8_t subPoolId = 0;
  app->GetPool(&poolId, &subPoolId);
  auto* container = EngineNew<ProjectWindowClient>(poolId, subPoolId);
  if (container == nullptr) {
    LOG_ERROR("CLIENT", "ProjectWindowClient_Create: pool %u/%u exhausted", poolId, subPoolId);
  }
  return container;
}

int32_t ProjectWindowClient::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }

uint16_t ProjectWindowClient::CreateChildren() {
  GuiObject* above = GetParent();
  if (above == nullptr) {
    LOG_ERROR("CLIENT", "ProjectWindowClient_CreateChildren: no parent (id=%u)", id);
    return 0;
  }
  const ZCommPageNode* parentNode = ClientPageNodeOf(above);
  if (parentNode == nullptr) {
    return 1;
  }
  pageNode = ClientFindChildNode(parentNode, id);
  if (pageNode != nullptr) {
    ClientBuildChildren(*this, pageNode, "ProjectWindowClient_CreateChildren");
  }
  return 1;
}

const ZCommPageNode* ProjectWindowClient::GetPageNode() { return pageNode; }
