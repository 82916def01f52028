// How guiclient's windows and session loop reach the server manager: each call maps the
// manager's result to the public codes. The chosen host's name lives here, copied when
// the session loop takes engine message 4 (the menu's buffer changes under a later
// choice).
#pragma once

#include <cstdint>
#include <string>

// The chosen host: a copy of name (1 to 255 bytes), or none for null, "" or a longer name.
void ZWrapInterfaceSetServerName(const char* name);
const std::string& ZWrapInterfaceServerName();

// Starts a session with the chosen host. -4 (the wrapper's own check, not mapped) without
// one; else the manager's result, mapped.
int32_t ZWrapInterfaceStartRemoteAccess();
int32_t ZWrapInterfaceFinalize();
// -4 for a null out pointer; else the host's answer.
int32_t ZWrapInterfaceGetOperationStatus(uint8_t* status);
// -4 for a null out pointer; clears it, then asks the host.
int32_t ZWrapInterfaceRequestOperationStatus(uint8_t status, uint8_t* granted);
int32_t ZWrapInterfaceSendGuiEventMessage(uint32_t message, uintptr_t param1, uintptr_t param2);
// Before the host list is made again: every network record whose name is not a local
// object of this process is dropped, so the list holds only what answers anew.
void ZWrapInterfaceClearServerNames();
// With "EnableBroadcast" 1: ZWrapInterfaceClearServerNames, then DISCOVER on every
// network (the hosts announce themselves again). 0; the runtime's code when the send
// failed; 1 with broadcast off or no runtime, when nothing is done (the names read from
// the name files would be forgotten with nothing to bring them back).
int32_t ZWrapInterfaceRefreshServerNames();
// The same without forgetting any name: DISCOVER alone, for a wait for one host, whose
// record from the name files must stay while it does not answer. 0; the runtime's code;
// 1 with broadcast off or no runtime.
int32_t ZWrapInterfaceDiscoverServers();
