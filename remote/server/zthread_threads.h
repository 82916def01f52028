// guihost's two send threads: the initial send thread sends the initial GUI data to
// each waiting client, the update send thread drains the send queue and delivers the
// batches, status changes and end notices to the clients in remote access. They are
// the only callers of client proxies; no list mutex is held during a call.
//
// A delivery that fails posts an error notification with -3 (the call failed) or the
// client's status, and (except for an end notice) drops the client from remote access.
// A packet for all clients reaches a client only once its own current GUI has been
// delivered: a change cycle queued while a newcomer's current GUI was being made would
// otherwise reach it before its 0x2000 packets.
#pragma once

#include <cstdint>

class KorObject;
class ZThreadDeliverySink;
struct KorBinary;

// Creates the send queue and both threads and starts them. Needs the data maker's
// initial data. 0, or -1 (logged; nothing left).
int32_t ZThreadInitialize();
// Sets the end flag, wakes both threads and waits for them: the waiting clients are told
// reason 2, the end-list clients reason 0, one attempt each within the stop's budget.
// When the budget is spent, the calls still in flight are cut (their connections shut)
// and every later call fails at once, so a client that never answers cannot hold the
// stop. Then frees the queue and the list copies.
// 0, or -1 when nothing was started.
int32_t ZThreadFinalize();

// The time the stop gives the end notices of all clients together (2000 ms; tests set
// it). A client left when it is spent is not told, and the log names it.
void ZThreadSetStopBudgetMs(uint32_t milliseconds);

// Whether the stop has asked the threads to end (tests wait for it).
bool ZThreadEndRequested();

// A test facility: while held, the initial send thread starts no next waiting client
// (clients still queue up); releasing it wakes the thread.
void ZThreadHoldInitial(bool hold);
bool ZThreadInitialHeld();

// Nothing is on its way to a client: no call in flight, the send queue empty and its
// requests delivered, and the initial send thread idle with nobody waiting (or held).
bool ZThreadSendIdle();

// A second receiver of the update thread's deliveries beside the clients: every batch
// for all clients and every batch, status or notice for the name, and every control
// request. Its calls run on the update thread; setting null waits until a call in
// progress has returned. The capture writer of a server run uses it.
void ZThreadSetDeliveryTap(ZThreadDeliverySink* tap, const char* name);

// The client calls the threads make (tests replace them; null members: the real ones).
struct ZThreadClientCalls {
  int32_t (*setInitialGuiData)(KorObject* proxy, const KorBinary* header, const KorBinary* data,
                               int32_t* status) = nullptr;
  int32_t (*setUpdateGuiObjectData)(KorObject* proxy, const KorBinary* header,
                                    const KorBinary* data, int32_t* status) = nullptr;
  int32_t (*setOperationStatus)(KorObject* proxy, uint8_t status, int32_t* out) = nullptr;
  int32_t (*noticeEndRemoteAccess)(KorObject* proxy, int8_t reason, int32_t* status) = nullptr;
  // Before each call, with the proxy: readies it to be cut (the real one pins its
  // connection). Makes a call waiting on the proxy return, and later ones fail.
  void (*prepare)(KorObject* proxy) = nullptr;
  void (*cut)(KorObject* proxy) = nullptr;
};
// Before ZThreadInitialize; null: the real calls. Given calls without prepare or cut
// get none (a fake proxy has no connection to pin).
void ZThreadSetClientCalls(const ZThreadClientCalls* calls);
