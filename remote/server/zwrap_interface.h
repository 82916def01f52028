// The shell's entries into the remote GUI server's client management: the host's own
// pointer input, and the operation right for a client.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_result.h"

// The public failure code as the shell sees it (ZCOMM_OK for success).
constexpr int32_t ZCOMM_PUBLIC_ERROR = -1;

// One pointer event (0x100 to 0x104) of the host's own window, through the operation
// lock as the local user's. While no server runs it goes straight to the engine. The
// public code of the result.
int32_t ZWrapInterfaceSetOperationEvent(uint32_t message, uintptr_t p1, uintptr_t p2);

// Gives a client in remote access the operation right. A name of 1 to 255 characters;
// the public code of the result (-1 for a missing or too long name).
int32_t ZWrapInterfaceGrantOperation(const char* clientName);
