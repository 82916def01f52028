// guiclient's receive thread: the client's remote methods only copy each received packet
// into a queue block; this thread takes the blocks one at a time, collects the packets of
// each data kind in send order in the receive table, and hands a complete kind to its set
// function. It also probes a host that has sent nothing for 10 s.
//
// Two FIFOs: the initial list (initial kinds and the end marker) and the update list
// (object states and dynamic images). The thread reads the initial list until the
// session says the initial data is done, then the update list until it is stopped.
//
// What the thread needs of the session (statuses, signals, probe, disconnect) comes
// through ZCommRecvSession; the set functions through ZCommRecvConverters. Both are
// installed before ZCommCreateGuiThread.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_marshal.h"
#include "remote/client/zcomm_client_status.h"
#include "remote/client/zcomm_recv_data.h"

struct KorMutex;

constexpr uint32_t ZCOMM_RECV_ENTRY_COUNT = 17;
// The thread's wait for a packet before it probes the host.
constexpr uint32_t ZCOMM_RECV_IDLE_WAIT_MS = 10000;
// Bytes held in the queues and the receive table (and the tables, when the readers say
// theirs) beyond which a new packet is refused with -5: a peer cannot make the client
// hold more than this.
constexpr uint64_t ZCOMM_RECV_HELD_LIMIT = 256ull * 1024 * 1024;
// A kind of more packets than this is refused.
constexpr uint32_t ZCOMM_RECV_MAX_PACKETS = 1000000;

// One queued packet: heap copies of the 20-byte header and of the data (a part of size
// 0 stays empty, its buffer null).
struct ZCommRecvBlock {
  KorBinary header;
  KorBinary data;
};

// The session side the thread reports to and asks. The server manager fills it; tests
// fake it. A null member: the status reads 0, the probe answers -24 (no session), the
// rest does nothing.
struct ZCommRecvSession {
  // Remote-access status (ZCOMM_REMOTE_ACCESS_...).
  uint32_t (*getRemoteAccessStatus)() = nullptr;
  // Receive status 0 -> 1 (any other value stays).
  void (*setRecvStatusReceiving)() = nullptr;
  // Receive status 2 or 3 (ZCOMM_..._RECV_INIT_GUI).
  void (*setRecvStatus)(uint32_t status) = nullptr;
  // The initial data is complete or failed.
  void (*raiseInitialGuiSignal)() = nullptr;
  // The first complete object states are applied.
  void (*raiseCurrentGuiSignal)() = nullptr;
  // ZCommSrvMgrCheckConnectedRemoteAccess: the call's result; the host's answer byte
  // in *connected.
  int32_t (*checkConnectedRemoteAccess)(uint8_t* connected) = nullptr;
  // ZCommSrvMgrRequestDisconnect.
  bool (*requestDisconnect)() = nullptr;
  // The end of this session does not call the host.
  void (*clearNotifyEndFlag)() = nullptr;
  // ZCommPostErrorCallbackClient: an error event record with the code.
  void (*postErrorCallback)(int32_t code) = nullptr;
  // The GUI resource mutex (null: none), taken when the thread itself applies a
  // waiting set of changed dynamic images.
  KorMutex* (*guiResourceMutex)() = nullptr;
};

// Copies the session's functions (null: all absent). Not while the thread runs.
void ZCommRecvSetSession(const ZCommRecvSession* session);

// The set functions of the receive table. Entries 2 to 12 share the image-data
// reader, 13 and 14 the object-state apply, 15 and 16 the dynamic-image reader. A null
// function is one not built yet: a complete kind without one fails with -1.
struct ZCommRecvConverters {
  ZCommSetGuiDataFunc screen = nullptr;        // 0x1000: ZPrcSetBinaryToScreen
  ZCommSetGuiDataFunc pageStruct = nullptr;    // 0x1001: ZPrcSetInitialGuiDataPageStruct
  ZCommSetGuiDataFunc imageData = nullptr;     // 0x1002-0x100D: ZPrcBinaryToImageData
  ZCommSetGuiDataFunc guiObject = nullptr;     // 0x2000, 0x2001: ZUpObjSetUpdateGuiObjectStruct
  ZCommSetGuiDataFunc dynamicImage = nullptr;  // 0x100E, 0x100F: ZUpObjSetDynamicImageData
  // Optional: told of a complete set of changed dynamic images waiting for the next
  // change cycle (the entry), and when it no longer waits (null).
  void (*pendingDynamicImages)(ZCommRecvGuiData* entry) = nullptr;
  // Optional: bytes the readers' run-time tables hold, counted against the held limit.
  uint64_t (*tableBytes)() = nullptr;
};

// The program's set functions (zcomm_recv_converters.cpp: the one place where the real
// readers and the apply are named).
ZCommRecvConverters ZCommRecvDefaultConverters();
// Replaces the set functions (null: the defaults). Not while the thread runs.
void ZCommRecvSetConverters(const ZCommRecvConverters* converters);

// ---- the operations ----------------------------------------------------------

// Creates the signals and the thread, waits until it runs. 0; -1 (logged, nothing left).
// A running thread is stopped first.
int32_t ZCommCreateGuiThread();
// Stops the thread and joins it, then frees the queued blocks, the FIFOs, the table's
// packets, the signals and the mutexes. Nothing running: nothing happens.
void ZCommDestroyGuiThread();
// Queue one packet for the initial phase. 0; -4 a null or empty header; -5 no memory
// or over the held limit; -24 remote-access status not 1; -1 thread not running.
int32_t ZCommAddInitGuiList(const KorBinary* header, const KorBinary* data);
// The same for the update phase: status 2 or 3.
int32_t ZCommAddUpdateGuiList(const KorBinary* header, const KorBinary* data);
// The initial data is done: the thread moves to the update list (false: back, for the
// next session's start).
void ZCommSetInitGuiDone(bool done);
bool ZCommSrvMgrIsCompleteCurrentGuiRecv();
void ZCommSrvMgrSetCompleteCurrentGuiRecv(bool complete);

// ---- for the apply and the readers -------------------------------------------

// The entry of a kind, null for a kind without one.
ZCommRecvGuiData* ZCommGetRecvGuiData(uint16_t kind);
// Frees the entry's packets and clears its fields and flag (the set function stays).
void ZCommResetRecvGuiData(ZCommRecvGuiData* entry);
// Applies a complete set of changed dynamic images waiting in the table (the apply calls
// it first, with the GUI resource mutex held), then clears the entry. 0 when none waits
// or it was applied; else the set function's failure (the entry is cleared either way).
int32_t ZCommRecvApplyPendingDynamicImages();

// ---- observation (tests, logs) -------------------------------------------------

// Both FIFOs empty and no packet being collected or applied (also when no thread runs).
bool ZCommRecvIdle();
// Blocks of data the host delivered since the program started (a count that only grows).
uint64_t ZCommRecvBlocksTaken();
// The initial data's end marker was queued since the thread was made: everything the
// host sends for the start has arrived, whatever is still to read.
bool ZCommRecvInitialEndArrived();
// Bytes held now in the queues and the receive table.
uint64_t ZCommRecvHeldBytes();
// Change packets (0x2001, 0x100F) dropped this session because the current GUI was not
// complete yet.
uint32_t ZCommRecvEarlyChangeDropped();
// Send-order gaps (and headers unlike their kind's first) seen since the program started.
uint64_t ZCommRecvGapCount();
