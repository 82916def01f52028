/*
 * Default handlers, where any unhandled message or notification answers -1.
 */
#include "engine/objects/engine_object.h"

int32_t EngineObject::HandleMessage(uint16_t, uintptr_t, uintptr_t) { return -1; }

int32_t EngineObject::OnNotify(uint16_t, uint16_t, uintptr_t, uintptr_t) { return -1; }
