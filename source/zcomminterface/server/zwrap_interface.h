// The shell's entry into the remote GUI server's client management: how the host's
// own pointer input reaches the engine. No server runs yet, so every event is the
// local user's and is posted straight to the engine queue.
#pragma once

#include <cstdint>

#include "source/zcomminterface/server/zcomm_result.h"

// The public failure code as the shell sees it (ZCOMM_OK for success).
constexpr int32_t ZCOMM_PUBLIC_ERROR = -1;

// Takes pointer messages 0x100 to 0x104 only (move, down, up, right down, right up):
// posts (message, p1, p2) to the engine queue, target the application, not queued
// once. ZCOMM_OK, or ZCOMM_PUBLIC_ERROR for another message (logged) or a full queue.
int32_t ZWrapInterfaceSetOperationEvent(uint32_t message, uintptr_t p1, uintptr_t p2);
