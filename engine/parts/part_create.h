// The step every create function of a part or figure begins with: the object
// constructed in the application's current pool.
#pragma once

#include <cstdint>

#include "common/log.h"
#include "engine/objects/engine_object.h"
#include "engine/objects/gui_system.h"

// A T in the application's current pool, or null, logged under the create function's
// name: "<name>: no application object", or "<name>: pool <pool>/<sub-pool> exhausted".
// A create function with steps of its own gets the pool through poolId and subPoolId
// (written once the application object is found).
template <class T>
T* PartCreate(const char* name, uint8_t* poolId = nullptr, uint8_t* subPoolId = nullptr) {
  GuiSystem* app = GetApplication();
  if (app == nullptr) {
    LOG_ERROR("ENGINE", "%s: no application object", name);
    return nullptr;
  }
  uint8_t pool = 0;
  uint8_t subPool = 0;
  app->GetPool(&pool, &subPool);
  if (poolId != nullptr) {
    *poolId = pool;
  }
  if (subPoolId != nullptr) {
    *subPoolId = subPool;
  }
  T* object = EngineNew<T>(pool, subPool);
  if (object == nullptr) {
    LOG_ERROR("ENGINE", "%s: pool %u/%u exhausted", name, pool, subPool);
  }
  return object;
}
