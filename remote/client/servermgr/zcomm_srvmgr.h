// The client side of a remote GUI session (guiclient): the middleware start and stop with
// the client's own ZCommClient object, the lists of hosts and gateways the middleware
// knows, a host's general configuration, the three status words and the two requests
// that end a session through the engine. Each status word has its own mutex; none is
// held across a remote call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/client/zcomm_client_status.h"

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
// Why the last ZCommInitializeClient failed, when a step can say it for the user (its
// listener's port); "" otherwise.
const char* ZCommClientStartFailure();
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

// ---- sessions ----------------------------------------------------------------------

// Starts a session with the named host: its proxy, the receive thread, the versions sent
// (NoticeStartRemoteAccess), then waits until the initial data is in (status 2). 0; -24
// in status 1 or 2, -13 in 3, -22 in 4 or 5; -15 unknown host; -3 failed call, another
// product version, or no data and no sign of being served for 4 s; the host's code; -1 the
// data failed or stopped coming for 4 s, the host stopped answering, 600 s passed or the
// program quits. A failure leaves status 0 and nothing of the session.
int32_t ZCommSrvMgrStartClientRemoteAccess(const char* name);
// Asked every 200 ms while a start or completion waits for its host: a reason (logged,
// "the program quits") ends the wait as a failure, null lets it go on. Null: only the
// host ends it.
void ZCommSrvMgrSetWaitAbort(const char* (*abort)());
// Whether the last call to a host by name (its screen settings, a start) reached it:
// false when nothing answered at its address (or the name was not known), true once the
// host took the call, whatever came of it.
bool ZCommSrvMgrLastHostAnswered();
// The engine has built its objects: CompleteInitialData, then waits for the first complete
// object states (status 3). 0 at once without a session; -24 in another status than 2;
// else 0 or the failure, after which the access is ended.
int32_t ZCommSrvMgrCompleteCreateInstance();
// Tells the host (unless it ended the session itself) and stops the receive thread;
// status 5. 0 from status 2 or 4; -12 in 0, 1 or 5; -24 in 3 (status 5 all the same).
int32_t ZCommSrvMgrEndClientRemoteAccess();
// After the engine is gone: the host released, every received table freed; status 0.
// 0 from 5; -23 from 0; -21 otherwise.
int32_t ZCommSrvMgrCleanupClientRemoteAccess();
// The host ended the session (its NoticeEndRemoteAccess): an event record, and a
// disconnect requested without telling the host again. 0; -24 without a session.
int32_t ZCommSrvMgrRecvDisconnectMessage(uint8_t reason);
// CheckConnectedStatus in status 1 to 3 (else -24): the call's result with the host's
// answer in *connected; -3 when the host is gone (its proxy released, its records dropped
// with broadcast on).
int32_t ZCommSrvMgrCheckConnectedRemoteAccess(uint8_t* connected);
// Only while running (else -12); -3 failed call (SetOperationEvent's failure also requests
// a disconnect); the host's code.
int32_t ZCommSrvMgrSendGuiEventMessage(uint32_t message, uintptr_t param1, uintptr_t param2);
int32_t ZCommSrvMgrGetOperationStatus(uint8_t* status);
int32_t ZCommSrvMgrRequestOperationStatus(uint8_t status, uint8_t* granted);
// Who made a call to the client's own object, by the address it came from (null when the
// middleware cannot tell); initialData: the call is SetInitialGuiData. The record's
// addresses are the one its network record gives and, for a host on this machine, the
// one this machine reaches the client's listener from. The start's first initial data
// (status 1) fixes whose calls the session takes: from a record's address, those; from
// any other, that address alone. Until then a record's address is the host's. kDisputed:
// held to another address, a record's address calls before the session runs (the start
// may have taken a stranger first). kNoSession in status 0, where there is no host to
// tell apart. *host gets the address the session takes its calls from.
enum class ZCommCaller { kHost, kStranger, kDisputed, kNoSession };
ZCommCaller ZCommSrvMgrJudgeCaller(const char* address, bool initialData, std::string* host);
// The host changed this client's operation right (its SetOperationStatus): an event record,
// and the status kept for the title (ZCommSrvMgrTakeReportedOperationStatus: 0 or 1 once,
// -1 when none came since).
void ZCommSrvMgrChangeOperationStatus(uint8_t status);
int ZCommSrvMgrTakeReportedOperationStatus();
// The host asks for a redraw: the whole application invalidated under the GUI resource
// mutex. 0; -12 not running; -9 no mutex; -1 the lock failed.
int32_t ZCommSrvMgrAddRefreshRect();
struct ZCommRecvSession;
// The session side the receive thread reports to.
const ZCommRecvSession& ZCommSrvMgrRecvSession();

uint32_t ZCommSrvMgrGetRemoteAccessStatus();
void ZCommSrvMgrSetRemoteAccessStatus(uint32_t status);
uint32_t ZCommSrvMgrGetRecvStatus();
void ZCommSrvMgrSetRecvStatus(uint32_t status);
// Moves the receive status from 0 to 1; leaves any other value.
void ZCommSrvMgrSetRecvStatusReceiving();

// The client's own name and network parameter while initialised ("" otherwise).
std::string ZCommSrvMgrClientName();
std::string ZCommSrvMgrClientNetworkParam();

// The binary a client offers GetNetworkParam.
constexpr uint32_t ZCOMM_NETWORK_PARAM_ANSWER_SIZE = 31;

// The network parameter answer of GetNetworkParam: u8 null flag (0), u32 big-endian
// count n of UTF-16 units, n units (each big-endian, its low half the first character).
// Decoded within size, at most the 31 bytes of the answer: 5 + 2n bytes must fit, every
// character printable ASCII, a NUL only as the last unit's second half. False for anything
// else.
bool ZCommDecodeNetworkParam(const uint8_t* bytes, size_t size, std::string* address);
