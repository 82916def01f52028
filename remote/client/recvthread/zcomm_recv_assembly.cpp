// The receive table: the packets of each data kind collected in send order, and the two
// analysers that decide which kinds each phase takes.

#include <atomic>

#include "common/log.h"
#include "engine/port/port_queue.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/client/recvthread/zcomm_recv_internal.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_result.h"

namespace zcomm_recv {
namespace {

constexpr const char* kModule = "ZCOMM";

// The table's fixed order; entries 0 to 12 are the initial kinds.
constexpr uint16_t kEntryKinds[ZCOMM_RECV_ENTRY_COUNT] = {
    ZCOMM_DATA_SCREEN,
    ZCOMM_DATA_PAGE_STRUCT,
    ZCOMM_DATA_LOCALE,
    ZCOMM_DATA_STRING,
    ZCOMM_DATA_FONT,
    ZCOMM_DATA_PALETTE,
    ZCOMM_DATA_CHANGE_PALETTE,
    ZCOMM_DATA_LAYER,
    ZCOMM_DATA_BORDER,
    ZCOMM_DATA_FILL_PATTERN,
    ZCOMM_DATA_LINE_PATTERN,
    ZCOMM_DATA_NUM_BMP,
    ZCOMM_DATA_IMAGE,
    ZCOMM_DATA_GUI_OBJECT_ALL,
    ZCOMM_DATA_GUI_OBJECT_UPDATE,
    ZCOMM_DATA_DYNAMIC_IMAGE_ALL,
    ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE,
};
// Indices below 13 are taken only by the initial analyser and those from 13 up only by the update
// analyser; SetFunctionOf maps converters by the same split.
constexpr uint32_t kInitialEntries = 13;

// One collecting record per kind, at the kind's index in kEntryKinds; IndexOf(entry) recovers that
// index from the record's address.
ZCommRecvGuiData g_entries[ZCOMM_RECV_ENTRY_COUNT];
// Bytes of the packets each entry took (the thread's own count beside the entry).
uint64_t g_entryPacketBytes[ZCOMM_RECV_ENTRY_COUNT] = {};

// Counts how often the initial end marker was queued again while initial kinds were still
// arriving; ResetSessionCounts clears it.
uint8_t g_endRetry = 0;
// Update packets dropped before the current GUI was complete, read by ZCommRecvEarlyChangeDropped.
std::atomic<uint32_t> g_earlyDropped{0};
// Keeps the early-drop warning to one per session.
bool g_earlyLogged = false;

// Linear search of the table; -1 for a kind it lacks.
int32_t IndexOf(uint16_t kind) {
  for (uint32_t i = 0; i < ZCOMM_RECV_ENTRY_COUNT; ++i) {
    if (kEntryKinds[i] == kind) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t IndexOf(const ZCommRecvGuiData* entry) {
  // A pointer outside g_entries gives -1, so records not from this table are refused.
  if (entry < g_entries || entry >= g_entries + ZCOMM_RECV_ENTRY_COUNT) return -1;
  return static_cast<int32_t>(entry - g_entries);
}

// Picks the converter by index range: 0 takes screen, 1 page structure, 2 to 12 image data, 13 and
// 14 GUI objects, 15 onward dynamic images; e.g. index 7 takes imageData.
ZCommSetGuiDataFunc SetFunctionOf(uint32_t index) {
  const ZCommRecvConverters& c = Converters();
  if (index == 0) return c.screen;
  if (index == 1) return c.pageStruct;
  if (index < kInitialEntries) return c.imageData;
  if (index < 15) return c.guiObject;
  return c.dynamicImage;
}

// The kind of a queued packet: the header's first u16, big-endian. False without one.
bool KindOf(const ZCommRecvBlock* block, uint16_t* kind) {
  if (block == nullptr || block->header.pBuffer == nullptr || block->header.size < 2) {
    return false;
  }
  *kind = static_cast<uint16_t>((block->header.pBuffer[0] << 8) | block->header.pBuffer[1]);
  return true;
}

ZCommRecvGuiData& DynamicUpdateEntry() {
  // The kind is listed in kEntryKinds, so the index here is never -1.
  return g_entries[IndexOf(ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE)];
}

void TellPending(ZCommRecvGuiData* entry) {
  // The pending-image callback is optional; a null entry tells it that nothing waits.
  if (Converters().pendingDynamicImages != nullptr) {
    Converters().pendingDynamicImages(entry);
  }
}

std::atomic<uint64_t> g_gaps{0};

// A send-order gap or a header unlike the kind's first: the entry starts over, marked.
int32_t Gap(ZCommRecvGuiData* entry, const ZCommCommonHeaderT& header) {
  // The gap is counted for ZCommRecvGapCount. The entry is then cleared and flagged as an error,
  // so every later packet of that kind hits the default case of ZCommCreateRecvGuiDataStruct and
  // fails until the entry is reset.
  g_gaps.fetch_add(1);
  LOG_ERROR(kModule,
            "_ZCommCreateRecvGuiDataStruct: pRecvData->RecvNum=%u, pHeader->sendOrder=%u "
            "(kind 0x%04x, total %u of %u, B %u of %u)",
            entry->recvNum, header.sendOrder, header.kind, header.total, entry->total, header.b,
            entry->b);
  ZCommResetRecvGuiData(entry);
  entry->recvFlag = ZCOMM_RECV_FLAG_ERROR;
  return ZCOMM_ERR_ARGUMENT;
}

}  // namespace

// g_gaps is left alone, so it counts across sessions.
void ResetSessionCounts() {
  g_endRetry = 0;
  g_earlyDropped.store(0);
  g_earlyLogged = false;
}

// The reset runs before the binding; ZCommResetRecvGuiData keeps setFunc, so each later reset
// keeps the converter bound here.
void BindEntries() {
  ZCommResetAllRecvGuiData();
  for (uint32_t i = 0; i < ZCOMM_RECV_ENTRY_COUNT; ++i) {
    g_entries[i].setFunc = SetFunctionOf(i);
  }
  RecountEntryBytes();
}

// Sums the entries' packet bytes into g_entryBytes, the only place where that total is updated.
void RecountEntryBytes() {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < ZCOMM_RECV_ENTRY_COUNT; ++i) {
    // An entry cleared by its set function's caller (the apply clears the waiting
    // dynamic images) holds nothing any more.
    if (g_entries[i].packets.empty()) g_entryPacketBytes[i] = 0;
    sum += g_entryPacketBytes[i];
  }
  g_entryBytes.store(sum);
}

}  // namespace zcomm_recv

using namespace zcomm_recv;

ZCommRecvGuiData* ZCommGetRecvGuiData(uint16_t kind) {
  const int32_t index = IndexOf(kind);
  return index < 0 ? nullptr : &g_entries[index];
}

void ZCommResetRecvGuiData(ZCommRecvGuiData* entry) {
  if (entry == nullptr) {
    return;
  }
  // setFunc is saved across the wipe, so clearing an entry never unbinds its converter.
  const ZCommSetGuiDataFunc setFunc = entry->setFunc;
  *entry = ZCommRecvGuiData{};
  entry->setFunc = setFunc;
  const int32_t index = IndexOf(entry);
  if (index >= 0) {
    g_entryPacketBytes[index] = 0;
  }
}

void ZCommResetAllRecvGuiData() {
  for (ZCommRecvGuiData& entry : g_entries) {
    ZCommResetRecvGuiData(&entry);
  }
  // Tells the pending-image callback that no set waits any more.
  TellPending(nullptr);
}

int32_t ZCommRecvApplyPendingDynamicImages() {
  ZCommRecvGuiData& entry = DynamicUpdateEntry();
  // Nothing waits unless the dynamic-update entry is complete, and then the result is 0.
  if (entry.recvFlag != ZCOMM_RECV_FLAG_COMPLETE) {
    return ZCOMM_OK;
  }
  // Stays a failure when no converter is bound.
  int32_t result = ZCOMM_ERR_FAILURE;
  if (entry.setFunc == nullptr) {
    LOG_ERROR(kModule, "ZCommRecvApplyPendingDynamicImages: no set function for kind 0x%04x",
              entry.kind);
  } else {
    result = entry.setFunc(&entry);
    if (result != 0) {
      LOG_ERROR(kModule, "_ZCommSetGuiData: pSetGuiDataFunc()=%d (kind 0x%04x)", result,
                entry.kind);
    }
  }
  // Applied once: a failure ends the session, a retry would not mend it.
  ZCommResetRecvGuiData(&entry);
  TellPending(nullptr);
  return result;
}

uint32_t ZCommRecvEarlyChangeDropped() { return g_earlyDropped.load(); }

// Adds one packet to the entry in send order. A first packet must be number 1 with a total from 1
// to ZCOMM_RECV_MAX_PACKETS, and each later packet the next number with the same total and b. E.g.
// with total 3, packets 1, 2, 3 are taken and 3 marks the entry complete, while 1 then 3 is a gap.
int32_t ZCommCreateRecvGuiDataStruct(const ZCommRecvBlock* block, ZCommRecvGuiData* entry) {
  const int32_t index = IndexOf(entry);
  if (block == nullptr || index < 0) {
    LOG_ERROR(kModule, "_ZCommCreateRecvGuiDataStruct: pBlock=%p, pRecvData=%p",
              static_cast<const void*>(block), static_cast<void*>(entry));
    return ZCOMM_ERR_ARGUMENT;
  }
  ZCommCommonHeaderT header;
  int32_t result =
      ZCommReadPacketHeader(block->header.pBuffer, block->header.size, &header, nullptr);
  if (result != 0) {
    LOG_ERROR(kModule, "_ZCommCreateRecvGuiDataStruct: ZBinaryZCommCommonHeaderT()=%d (%u bytes)",
              result, block->header.size);
    return result;
  }
  if (entry->recvFlag == ZCOMM_RECV_FLAG_COMPLETE &&
      entry->kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) {
    // A new set while the last one still waits for its change cycle: the waiting one is
    // applied first, under the GUI resource mutex as the apply would.
    KorMutex* gui = Session().guiResourceMutex();
    // The apply runs even with no mutex or a failed lock; the mutex is unlocked only when the lock
    // was taken.
    const bool locked = gui != nullptr && KorMutexLock(gui);
    result = ZCommRecvApplyPendingDynamicImages();
    if (locked) {
      KorMutexUnlock(gui);
    }
    // A failed apply stops here, and this packet is not added.
    if (result != 0) {
      return result;
    }
  }
  switch (entry->recvFlag) {
    case ZCOMM_RECV_FLAG_NONE:
      // The sender numbers every making from 1; a first packet numbered otherwise is a
      // gap before it.
      if (header.sendOrder != 1 || header.total == 0 || header.total > ZCOMM_RECV_MAX_PACKETS) {
        return Gap(entry, header);
      }
      entry->kind = header.kind;
      entry->total = header.total;
      entry->recvNum = header.sendOrder;
      entry->b = header.b;
      entry->recvFlag = ZCOMM_RECV_FLAG_RECEIVING;
      break;
    case ZCOMM_RECV_FLAG_RECEIVING:
      if (entry->recvNum + 1 != header.sendOrder || header.total != entry->total ||
          header.b != entry->b) {
        return Gap(entry, header);
      }
      entry->recvNum = header.sendOrder;
      break;
    default:
      LOG_ERROR(kModule, "_ZCommCreateRecvGuiDataStruct: pRecvData->recvFlag=%u (kind 0x%04x)",
                entry->recvFlag, header.kind);
      return ZCOMM_ERR_FAILURE;
  }
  ZCommRecvPacket packet;
  packet.header = header;
  // The payload is copied, so the block may be freed after the call; an empty payload leaves data
  // empty.
  if (block->data.size != 0) {
    packet.data.assign(block->data.pBuffer, block->data.pBuffer + block->data.size);
  }
  entry->packets.push_back(std::move(packet));
  entry->elementSum += header.count;
  // Bytes are kept per entry, and RecountEntryBytes totals them.
  g_entryPacketBytes[index] += ZCommRecvBlockBytes(block);
  if (entry->recvNum == entry->total) {
    entry->recvFlag = ZCOMM_RECV_FLAG_COMPLETE;
  }
  return ZCOMM_OK;
}

int32_t ZCommSetGuiData(ZCommRecvGuiData* entry) {
  // An entry still collecting waits for more packets and gives 0.
  if (entry == nullptr || entry->recvFlag != ZCOMM_RECV_FLAG_COMPLETE) {
    return ZCOMM_OK;
  }
  if (entry->kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) {
    // Applied once, with the next change cycle under its lock (the apply takes it), so
    // the main thread never draws half of a set.
    TellPending(entry);
    return ZCOMM_OK;
  }
  if (entry->setFunc == nullptr) {
    LOG_ERROR(kModule, "_ZCommSetGuiData: no set function for kind 0x%04x", entry->kind);
    return ZCOMM_ERR_FAILURE;
  }
  const int32_t result = entry->setFunc(entry);
  if (result != 0) {
    LOG_ERROR(kModule, "_ZCommSetGuiData: pSetGuiDataFunc()=%d (kind 0x%04x)", result, entry->kind);
    return result;
  }
  const uint16_t kind = entry->kind;
  // After a successful set the entry is cleared. GUI-object updates return to NONE, so the next
  // update set starts again at send order 1. Every other kind becomes SET, which the end-marker
  // and full-GUI checks read, and a further packet of that kind then fails in the default case.
  ZCommResetRecvGuiData(entry);
  entry->recvFlag =
      kind == ZCOMM_DATA_GUI_OBJECT_UPDATE ? ZCOMM_RECV_FLAG_NONE : ZCOMM_RECV_FLAG_SET;
  return ZCOMM_OK;
}

int32_t ZCommAnalysisInitGuiBin(ZCommRecvBlock* block) {
  uint16_t kind = 0;
  if (!KindOf(block, &kind)) {
    LOG_ERROR(kModule, "_ZCommAnalysisInitGuiBin: a packet without header");
    return ZCOMM_ERR_ARGUMENT;
  }
  const ZCommRecvSession& session = Session();
  // The end marker closes the initial phase only when every initial entry is SET.
  if (kind == ZCOMM_DATA_INITIAL_END) {
    bool all = true;
    for (uint32_t i = 0; i < kInitialEntries; ++i) {
      all = all && g_entries[i].recvFlag == ZCOMM_RECV_FLAG_SET;
    }
    if (all) {
      session.setRecvStatus(ZCOMM_SUCCESS_RECV_INIT_GUI);
      session.raiseInitialGuiSignal();
      return ZCOMM_OK;
    }
    // After ZCOMM_INIT_END_RETRY requeues the phase fails; the signal is raised either way, so the
    // waiter wakes.
    if (g_endRetry >= ZCOMM_INIT_END_RETRY) {
      LOG_ERROR(kModule, "_ZCommAnalysisInitGuiBin: initial data incomplete at the end marker");
      session.setRecvStatus(ZCOMM_FAILURE_RECV_INIT_GUI);
      session.raiseInitialGuiSignal();
      return ZCOMM_OK;
    }
    // Kinds still being collected: look again behind the packets queued meanwhile.
    const int32_t result = ZCommAddInitGuiList(&block->header, &block->data);
    if (result != 0) {
      LOG_ERROR(kModule, "_ZCommAnalysisInitGuiBin: ZCommAddInitGuiList()=%d", result);
      return result;
    }
    ++g_endRetry;
    return ZCOMM_OK;
  }
  const int32_t index = IndexOf(kind);
  if (index < 0 || static_cast<uint32_t>(index) >= kInitialEntries) {
    // Object states here would reach an engine not yet attached.
    LOG_ERROR(kModule, "_ZCommAnalysisInitGuiBin: type=%d, pRecvData=NULL", kind);
    return ZCOMM_ERR_ARGUMENT;
  }
  ZCommRecvGuiData* entry = &g_entries[index];
  const int32_t result = ZCommCreateRecvGuiDataStruct(block, entry);
  if (result != 0) {
    return result;
  }
  return ZCommSetGuiData(entry);
}

int32_t ZCommAnalysisUpdateGuiBin(ZCommRecvBlock* block) {
  uint16_t kind = 0;
  if (!KindOf(block, &kind)) {
    LOG_ERROR(kModule, "_ZCommAnalysisUpdateGuiBin: a packet without header");
    return ZCOMM_ERR_ARGUMENT;
  }
  const int32_t index = IndexOf(kind);
  // Initial kinds, or kinds outside the table, are errors in the update phase.
  if (index < 0 || static_cast<uint32_t>(index) < kInitialEntries) {
    LOG_ERROR(kModule, "_ZCommAnalysisUpdateGuiBin: pRecvData=NULL (type=%d)", kind);
    return ZCOMM_ERR_ARGUMENT;
  }
  if ((kind == ZCOMM_DATA_GUI_OBJECT_UPDATE || kind == ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE) &&
      !ZCommSrvMgrIsCompleteCurrentGuiRecv()) {
    // Made before this client's current GUI and overtaken by it: the 0x2000 that
    // follows already holds its state.
    g_earlyDropped.fetch_add(1);
    if (!g_earlyLogged) {
      g_earlyLogged = true;
      LOG_WARNING(kModule,
                  "_ZCommAnalysisUpdateGuiBin: ZCommSrvMgrIsCompleteCurrentGuiRecv()=ZCommFalse, "
                  "type=0x%04x dropped (further ones this session are dropped quietly)",
                  kind);
    }
    return ZCOMM_OK;
  }
  ZCommRecvGuiData* entry = &g_entries[index];
  int32_t result = ZCommCreateRecvGuiDataStruct(block, entry);
  if (result == 0) {
    result = ZCommSetGuiData(entry);
  }
  if (result != 0) {
    LOG_ERROR(kModule, "_ZCommAnalysisUpdateGuiBin: type=0x%04x, result=%d", kind, result);
    return result;
  }
  // Once both full sets are SET, every processed update posts a paint message, but the current-GUI
  // flag and signal are set only the first time.
  if (g_entries[IndexOf(ZCOMM_DATA_GUI_OBJECT_ALL)].recvFlag == ZCOMM_RECV_FLAG_SET &&
      g_entries[IndexOf(ZCOMM_DATA_DYNAMIC_IMAGE_ALL)].recvFlag == ZCOMM_RECV_FLAG_SET) {
    if (!ZCommSrvMgrIsCompleteCurrentGuiRecv()) {
      ZCommSrvMgrSetCompleteCurrentGuiRecv(true);
      Session().raiseCurrentGuiSignal();
    }
    EngineMessage paint;
    PortMsgBuild(&paint, MSG_PAINT, nullptr, 0, 0);
    PortMsgPost(paint, 1);
  }
  return ZCOMM_OK;
}

// Gaps since start; ResetSessionCounts does not clear this count.
uint64_t ZCommRecvGapCount() { return zcomm_recv::g_gaps.load(); }
