// Between the receive thread's two files: the queue side (zcomm_recv_thread.cpp) and the
// assembly of the packets into the receive table (zcomm_recv_assembly.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "kor/src/util/kor_list.h"
#include "remote/client/recvthread/zcomm_recv_thread.h"

struct KorMutex;

namespace zcomm_recv {

// The session's functions with every null member replaced by its quiet default.
const ZCommRecvSession& Session();
const ZCommRecvConverters& Converters();

// Bytes of the blocks waiting in the two FIFOs (producers add, the thread takes away).
extern std::atomic<uint64_t> g_queuedBytes;
// Bytes of the packets the table holds; the thread recounts them after every block.
extern std::atomic<uint64_t> g_entryBytes;

// Set when the session starts (ZCommCreateGuiThread).
void ResetSessionCounts();
// Binds the entries' set functions from the converters and clears every entry.
void BindEntries();
// Recounts g_entryBytes from the table.
void RecountEntryBytes();

}  // namespace zcomm_recv

using ZCommAnalysisFunc = int32_t (*)(ZCommRecvBlock* block);

// The thread body.
int32_t ZCommGuiRecvThread(void* argument);
// Takes one block from the list and analyses it; waits (and probes) when there is none.
int32_t ZCommAnalysisGuiBin(KorList* list, KorMutex* listMutex, ZCommAnalysisFunc analyse);
int32_t ZCommAnalysisInitGuiBin(ZCommRecvBlock* block);
int32_t ZCommAnalysisUpdateGuiBin(ZCommRecvBlock* block);
int32_t ZCommCreateRecvGuiDataStruct(const ZCommRecvBlock* block, ZCommRecvGuiData* entry);
int32_t ZCommSetGuiData(ZCommRecvGuiData* entry);
void ZCommResetAllRecvGuiData();
// A new block with copies of both parts; null when out of memory.
ZCommRecvBlock* ZCommRecvBlockAllocAndInit(const KorBinary* header, const KorBinary* data);
void ZCommRecvBlockFree(ZCommRecvBlock* block);
// Bytes a block holds.
uint64_t ZCommRecvBlockBytes(const ZCommRecvBlock* block);
// Frees every queued block of a list under its mutex.
void ZCommDeleteAllGuiBlocks(KorList* list, KorMutex* listMutex);
// Destroys both FIFOs and their mutexes.
void ZCommDeleteGuiLists();
// After the thread has been joined: frees what it used.
void ZCommDeleteGuiThreadSync();
