// The reserved tool objects: requests to them pass the key manager's identity check
// (KorKeyCheck) whatever identity they carry, because every runtime serves them to any
// peer. The names are not all fixed: the tool steps add theirs when they register and
// take them out again when they stop:
// - the log collector: its configured "LogCollectorName", else its class name
//   "KortiLogCollector";
// - each log receiver: its object name, while it is registered with a collector;
// - the key writer: the temporary object name of its running session.
// "kortinetworkconfig", "ovk.korobject.challenge_response" and
// "ovk.korobject.encryption_key" are reserved from the start and stay reserved.
//
// Names are compared exactly. Every function may be called from any thread.
#pragma once

#include <cstdint>

// Longest reserved name (object names are cut to this length on the wire).
constexpr uint32_t KOR_RESERVED_NAME_MAX = 255;

// Reserves the name. Registrations are counted: a name registered twice stays reserved
// until it is unregistered twice. 0; -7 a null, empty or over-long name; -12.
int32_t KorReservedObjectRegister(const char* name);
// Takes one registration back. 0; -7 a null name; -20 the name is not registered (the
// names reserved from the start count as not registered and stay).
int32_t KorReservedObjectUnregister(const char* name);
// True when requests to the object pass the identity check.
bool KorReservedObjectIsReserved(const char* name);
// Drops every registration; the names reserved from the start remain.
void KorReservedObjectReset();
