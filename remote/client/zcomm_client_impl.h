// guiclient's side of the ZCommClient methods the host calls. They run on middleware
// connection threads, act only in the session states that expect them, and hand their
// work to the server manager and the receive thread's queues. Each answers the method
// result (0 when it ran, -39 when the session state refuses it) and its status (0, or
// -18 when it failed).
#pragma once

#include <cstdint>
#include <map>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "remote/classes/client/zcomm_client_class.h"

// The host ended the session (reason 0, 1 or 2). Status -18 when the server manager has
// no session to end.
int32_t ZCommClient_NoticeEndRemoteAccess(int8_t reason, int32_t* status);

// One batch of initial GUI data: only while the session starts (status 1). -7 for no
// object, -22 (logged) for an object that is not a ZCommClient. The whole batch is
// checked before a packet is queued: a malformed one queues nothing; it and a packet the
// queue refuses answer status -18, are logged and request a disconnect (packets already
// queued stay).
int32_t ZCommClient_SetInitialGuiData(KorObject* object, const KorBinary* headerBlob,
                                      const KorBinary* dataBlob, int32_t* status);
// One batch of updates: only once the initial data is in (status 2 or 3); as above.
int32_t ZCommClient_SetUpdateGuiObjectData(const KorBinary* headerBlob, const KorBinary* dataBlob,
                                           int32_t* status);

// The host changed this client's operation right: status 2 or 3 only.
int32_t ZCommClient_SetOperationStatus(uint8_t operationStatus, int32_t* status);

// Redraw the whole GUI: running (status 3) only.
int32_t ZCommClient_AddRefreshRect(int32_t* status);

// A remote call of the method from the address (null: unknown) is taken only from the
// session's host while a session runs (ZCommSrvMgrJudgeCaller); a stranger's is counted
// as refused and logged, a line a second at most. A start disputed between the address
// it took its initial data from and the host's record's address ends. Outside a session
// every caller is left to the state checks.
bool ZCommClient_AcceptCaller(const char* method, const char* address);

// What the data methods took since the program started: packets and bytes (header and
// data) queued, per GUI data kind and in all; calls refused (the session state, or a
// malformed batch); packets the receive queue refused; the SetUpdateGuiObjectData calls
// whose batch was queued whole and the bytes of their two blobs.
struct ZCommClientStats {
  struct Kind {
    uint64_t packets = 0;
    uint64_t bytes = 0;
  };
  std::map<uint16_t, Kind> kinds;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t refused = 0;
  uint64_t dropped = 0;
  uint64_t updateCalls = 0;
  uint64_t updateBytes = 0;
};
ZCommClientStats ZCommClientGetStats();

// The table guiclient binds (ZCommClientBindImplementation).
const ZCommClientImplementation& ZCommClientGuiclientImplementation();
