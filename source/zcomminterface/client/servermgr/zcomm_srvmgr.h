// The client side of a remote GUI session (guiclient): the middleware start and stop with
// the client's own ZCommClient object, the lists of hosts and gateways the middleware
// knows, a host's general configuration, the three status words and the two requests
// that end a session through the engine. Each status word has its own mutex; none is
// held across a remote call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "source/zcomminterface/client/zcomm_client_status.h"

struct KorMutex;
struct KorNetworkRecord;
struct ZCommGenConfData;

enum : uint32_t {
  ZCOMM_CLIENT_NOT_INITIALIZED = 0,
  ZCOMM_CLIENT_INITIALIZED = 1,
  ZCOMM_CLIENT_FINALIZED = 2,
};

// Engine message 4: end the session and start the next one. Its first parameter is the
// address of the chosen host's name (a switch) or 0 (a disconnect: the next session runs
// without host).
constexpr uint32_t ZCOMM_MSG_SWITCH_SERVER = 4;

// One listed host or gateway.
constexpr size_t ZCOMM_OBJECT_NAME_SIZE = 256;
constexpr size_t ZCOMM_OBJECT_ADDRESS_SIZE = 31;
struct ZCommObjectInfo {
  char name[ZCOMM_OBJECT_NAME_SIZE] = {};
  char address[ZCOMM_OBJECT_ADDRESS_SIZE] = {};
};

enum : uint16_t {
  ZCOMM_OBJECT_KIND_SERVER = 0,
  ZCOMM_OBJECT_KIND_GATEWAY = 2,
};

struct ZCommObjectInfoList {
  uint16_t kind = 0;
  uint16_t count = 0;
  ZCommObjectInfo** entries = nullptr;  // count entries; null when count is 0
};

constexpr char ZCOMM_GATEWAY_CLASS_NAME[] = "ZCommGateway";

// Starts the middleware from "kor.conf" in the program folder, publishes the first local
// object of class "ZCommClient" it names, and makes the session's mutexes and signals,
// the event-record queue and the GUI resource mutex. 0; -10 when already initialised;
// -2 when no own ZCommClient object is named; else the failing step's code (middleware
// codes mapped to public ones).
int32_t ZCommInitializeClient();
// Ends any session and stops everything the start made. 0, -1 when a step failed; -9/-11
// by client status.
int32_t ZCommFinalizeClient();
uint32_t ZCommSrvMgrGetClientStatus();

// Hosts (kind 0; behind the gateway when one is named) or gateways (kind 2). 0; -4 for a
// null list or another kind; -16 for a gateway that does not answer; -1 when the
// middleware knows no names; -5.
int32_t ZCommSrvMgrCreateZCommObjectInfoList(uint16_t kind, const char* gateway,
                                             ZCommObjectInfoList* list);
// Frees every entry and the array; the list is empty after.
void ZCommSrvMgrFreeZCommObjectInfoList(ZCommObjectInfoList* list);

// Asks the named host for its own address. 0 with the address (printable, at most 30
// characters); -3 for an unknown name, a failed call or an answer that does not decode
// (the name's records are dropped with "EnableBroadcast" 1); a host error as it is.
int32_t ZCommGetServerNetworkParam(const char* name, std::string* address);

// Reads the named host's general configuration into *out. 0; -9/-11; -3 (unknown host or
// failed call); -5; the host's code; -4 when the record does not decode.
int32_t ZCommSrvMgrGetGenConfData(const char* name, ZCommGenConfData* out);

// Status 0 or 3 only: status 4 and engine message 4 with the name's address. The name
// must stay valid until the message is taken. True when posted.
bool ZCommSrvMgrRequestSwitchServer(const char* name);
// Status 1, 2 or 3 only: status 4 and engine message 4 with 0. True when posted.
bool ZCommSrvMgrRequestDisconnect();

uint32_t ZCommSrvMgrGetRemoteAccessStatus();
void ZCommSrvMgrSetRemoteAccessStatus(uint32_t status);
uint32_t ZCommSrvMgrGetRecvStatus();
void ZCommSrvMgrSetRecvStatus(uint32_t status);
// Moves the receive status from 0 to 1; leaves any other value.
void ZCommSrvMgrSetRecvStatusReceiving();

// The client's own name and network parameter while initialised ("" otherwise).
std::string ZCommSrvMgrClientName();
std::string ZCommSrvMgrClientNetworkParam();

// The client's GUI resource mutex while the client is initialised, else null.
KorMutex* ZCommSrvMgrGuiResourceMutex();

// The binary a client offers GetNetworkParam.
constexpr uint32_t ZCOMM_NETWORK_PARAM_ANSWER_SIZE = 31;

// The network parameter answer of GetNetworkParam: u8 null flag (0), u32 big-endian
// count n of UTF-16 units, n units (each big-endian, its low half the first character).
// Decoded within size, at most the 31 bytes of the answer: 5 + 2n bytes must fit, every
// character printable ASCII, a NUL only as the last unit's second half. False for anything
// else.
bool ZCommDecodeNetworkParam(const uint8_t* bytes, size_t size, std::string* address);
