// The number of clients in remote access, as the data maker reads it.
//
// The clients in the remote-access list, plus the capture client when one is registered:
// a stand-in client that guihost's capture run registers, so that the change cycles run
// as if one more client were in remote access and the capture writer receives what it
// would. The capture client is outside the lists and their limits.
#pragma once

#include <cstddef>
#include <cstdint>

// The clients in remote access now, the capture client included.
int32_t ZConnClntGetRemoteCount();

// Registers the capture client under a name (1 to 63 bytes, the name its batches carry).
// 0; -4 for a missing, empty or too long name; -13 when one is registered already.
int32_t ZConnClntRegisterCaptureClient(const char* name);
// Takes it out again; nothing to do when none is registered.
void ZConnClntUnregisterCaptureClient();
// Copies the capture client's name into out (NUL-terminated); false when none is
// registered or the name does not fit.
bool ZConnClntGetCaptureClientName(char* out, size_t size);
