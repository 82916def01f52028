// The current GUI and the change cycles (zmakedata.h).
#include <cstring>
#include <vector>

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/objects/stack_container.h"
#include "engine/port/port_image.h"
#include "engine/port/port_locale.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_result.h"
#include "remote/server/zconn_clnt_remote.h"
#include "remote/server/zmakedata.h"
#include "remote/server/zmakedata_internal.h"
#include "remote/server/zthread_send.h"
#include "remote/server/zupobj_walk.h"

namespace {

constexpr const char* kModule = "ZCOMM";

// A making that fails every cycle for the same reason logs it once; a success or
// another code logs again.
int32_t g_lastFailure = 0;

int32_t Report(const char* what, int32_t r) {
  if (r != 0 && r != g_lastFailure) {
    LOG_ERROR(kModule, "%s: the making failed (%d); nothing of it was queued", what, r);
  }
  g_lastFailure = r;
  return r;
}

// The requests of one making, queued together once all are made.
class RequestList {
 public:
  RequestList() : list_(KorListCreate()) {}
  ~RequestList() {
    if (list_ == nullptr) return;
    while (KorListCount(list_) > 0) {
      ZThreadFreeSendData(static_cast<ZThreadSendData*>(KorListRemoveLast(list_)));
    }
    KorListDestroy(list_);
  }
  RequestList(const RequestList&) = delete;
  RequestList& operator=(const RequestList&) = delete;

  bool ok() const { return list_ != nullptr; }
  bool empty() const { return list_ == nullptr || KorListCount(list_) == 0; }

  // Takes the packet; on failure frees it. 0 or -5.
  int32_t Add(ZCommBinaryBlock* packet, const char* name) {
    ZThreadSendData* request = list_ != nullptr ? ZThreadNewSendData() : nullptr;
    if (request == nullptr) {
      ZMakeDataFreeBinaryBlock(packet);
      return ZCOMM_ERR_NO_MEMORY;
    }
    request->command = ZTHREAD_SEND_GUI_DATA;
    if (name != nullptr) {
      request->target = ZTHREAD_TARGET_CLIENT;
      std::strncpy(request->name, name, ZTHREAD_NAME_SIZE - 1);
    } else {
      request->target = ZTHREAD_TARGET_ALL;
    }
    request->pData = packet;
    request->freeFunction = ZMakeDataFreeBinaryBlock;
    return Append(request);
  }

  // The end of the making: a command 4 request without payload. 0 or -5.
  int32_t AddEndOfCycle() {
    ZThreadSendData* request = list_ != nullptr ? ZThreadNewSendData() : nullptr;
    if (request == nullptr) return ZCOMM_ERR_NO_MEMORY;
    request->command = ZTHREAD_SEND_END_OF_CYCLE;
    request->target = 0;
    return Append(request);
  }

  // Moves every request into the send queue; on failure they stay here and are freed.
  int32_t Queue() {
    if (empty()) return 0;
    return ZThreadSetSendDataList(list_);
  }

 private:
  // Takes the request (and its payload); on failure frees both. 0 or -5.
  int32_t Append(ZThreadSendData* request) {
    if (KorListAdd(list_, request) < 0) {
      ZThreadFreeSendData(request);
      return ZCOMM_ERR_NO_MEMORY;
    }
    return 0;
  }

  KorList* list_;
};

// ---- dynamic images ----------------------------------------------------------

// An empty entry travels as an image of type 1 with every other field 0.
ImageRecord EmptyImage() {
  ImageRecord record;
  record.type = 1;
  return record;
}

int32_t MakeDynamicImageData(uint8_t kind, const char* name, bool all, RequestList& requests) {
  static constexpr const char* kWhat = "ZMakeDataMakeDynamicImageData";
  const uint16_t kindCode =
      kind == ZMAKEDATA_CURRENT ? ZCOMM_DATA_DYNAMIC_IMAGE_ALL : ZCOMM_DATA_DYNAMIC_IMAGE_UPDATE;
  const uint16_t count = DynamicImageCount();
  ImageRecord empty = EmptyImage();
  struct Entry {
    uint16_t n;
    ZMakeDataImagePlan plan;
  };
  std::vector<Entry> entries;
  uint64_t total = 0;
  for (uint16_t n = 1; n <= count; ++n) {
    if (kind != ZMAKEDATA_CURRENT && !all && DynamicImageIsChanged(n) == 0) continue;
    ImageRef ref = DynamicImageGet(n);
    ImageRecord* record = ref != nullptr && *ref != nullptr ? *ref : &empty;
    Entry entry{n, {}};
    const int32_t r = ZMakeDataPlanImage(record, &entry.plan);
    if (r != 0) {
      if (r != g_lastFailure) {
        LOG_ERROR(kModule, "%s: dynamic image %u (type %u) is not carried (%d)", kWhat, n,
                  record->type, r);
      }
      return r;
    }
    total += 1 + entry.plan.chunks;
    entries.push_back(entry);
  }
  uint32_t order = 0;
  for (Entry& entry : entries) {
    ZMakeDataImagePlan& plan = entry.plan;
    const ZCommCommonHeaderT h =
        ZMakeDataHeader(kindCode, static_cast<uint32_t>(total), 0, 1, entry.n, count);
    ZCommCommonHeaderT head = h;
    head.sendOrder = ++order;
    ZCommBinaryBlock* packet = ZMakeDataNewPacket(head, plan.headerSize, kWhat);
    if (packet == nullptr) return ZCOMM_ERR_NO_MEMORY;
    int32_t r =
        ZMakeDataBinaryImageHeader(ZBINARY_WRITE, plan.record, nullptr, &packet->dataCursor);
    if (r != 0) {
      ZMakeDataFreeBinaryBlock(packet);
      return r;
    }
    r = requests.Add(packet, name);
    if (r != 0) return r;
    for (uint32_t i = 0; i < plan.chunks; ++i) {
      const uint8_t* data = nullptr;
      uint32_t length = 0;
      ZMakeDataGetImageChunk(plan, i, &data, &length);
      if (data == nullptr && length != 0) {
        if (g_lastFailure != ZCOMM_ERR_FAILURE) {
          LOG_ERROR(kModule, "%s: dynamic image %u lacks chunk %u", kWhat, entry.n, i + 1);
        }
        return ZCOMM_ERR_FAILURE;
      }
      ZCommCommonHeaderT chunk = h;
      chunk.sendOrder = ++order;
      // A copy: a part may change or free its image before the send thread gets to it.
      packet = ZMakeDataNewPacket(chunk, length, kWhat);
      if (packet == nullptr) return ZCOMM_ERR_NO_MEMORY;
      if (length != 0) std::memcpy(packet->data, data, length);
      r = requests.Add(packet, name);
      if (r != 0) return r;
    }
  }
  return 0;
}

// ---- GUI objects -------------------------------------------------------------

// The element of a walked object, its record written through.
void FillElement(const ZUpObjRecordItem& item, ZCommObjectElement* element) {
  element->pathLength = item.pathLength;
  for (uint32_t k = 0; k < item.pathLength; ++k) {
    element->path[k].type = item.path[k].type;
    element->path[k].id = item.path[k].id;
  }
  element->type = item.record->type;
  element->flag = item.flag;
  element->record = item.record;
}

// Measures every object and cuts the list into packets (ZMakeDataCutter), each object
// charged its element size + the 27-byte base: a packet's data area is allocated at its
// charge, the base and the elements at its start. Packets are cut to fit an empty update
// batch, as the send thread delivers them in update batches; only an object too large
// for that has a packet of its own, which travels alone. An object that no packet holds
// fails the making (-5) before any packet. No objects: one packet holding the base alone.
int32_t SplitGuiObjectData(KorList* objects, ZCommObjectElement* element,
                           std::vector<ZMakeDataCut>* cuts) {
  static constexpr const char* kWhat = "ZMakeDataSplitGuiObjectData";
  const int32_t n = KorListCount(objects);
  ZMakeDataCutter cutter(0, ZCOMM_UPDATE_PACKET_DATA_MAX);
  for (int32_t i = 0; i < n; ++i) {
    const auto* item = static_cast<const ZUpObjRecordItem*>(KorListGet(objects, i));
    FillElement(*item, element);
    ZBinaryCursor measure = ZBinaryMeasureCursor();
    const int32_t r = ZBinaryObjectElement(ZBINARY_MEASURE, element, &measure);
    if (r != 0) {
      if (r != g_lastFailure) {
        LOG_ERROR(kModule, "%s: object %u (type 0x%04X) does not measure (%d)", kWhat,
                  item->path[item->pathLength - 1].id, element->type, r);
      }
      return r;
    }
    const uint64_t charged = measure.count + ZCOMM_PACKET_BASE_SIZE;
    if (!cutter.Add(static_cast<uint32_t>(i), charged)) {
      if (g_lastFailure != ZCOMM_ERR_NO_MEMORY) {
        LOG_ERROR(kModule, "%s: object %u (type 0x%04X) takes %llu bytes, more than a packet holds",
                  kWhat, item->path[item->pathLength - 1].id, element->type,
                  static_cast<unsigned long long>(charged));
      }
      return ZCOMM_ERR_NO_MEMORY;
    }
  }
  *cuts = std::move(cutter.Finish());
  if (n == 0) cuts->back().size = ZCOMM_PACKET_BASE_SIZE;
  return 0;
}

ZCommPacketBase ReadPacketBase(GuiSystem* system) {
  ZCommPacketBase base;
  base.locale = PortGetLocale();
  GuiObject* screen = system->GetCurrentScreen();
  base.screenId = screen != nullptr ? screen->GetId() : 0;
  StackContainer* stack = system->GetPopupStack();
  if (stack != nullptr) {
    uint16_t ids[STACK_WINDOW_IDS] = {};
    const uint16_t open = stack->GetOpenWindowIds(ids);
    // The base has room for ten: more windows than that send the first ten.
    base.popupCount = open < ZCOMM_POPUP_ID_COUNT ? open : ZCOMM_POPUP_ID_COUNT;
    static_assert(STACK_WINDOW_IDS >= ZCOMM_POPUP_ID_COUNT, "room for the base's ids");
    std::memcpy(base.popupIds, ids, sizeof(base.popupIds));
  }
  return base;
}

// One packet: the base, read now, and the cut's objects; the rest of the charged size
// stays zero.
int32_t WriteGuiObjectPacket(GuiSystem* system, KorList* objects, const ZMakeDataCut& cut,
                             ZCommObjectElement* element, ZCommBinaryBlock* packet) {
  ZCommPacketBase base = ReadPacketBase(system);
  int32_t r = ZBinaryPacketBase(ZBINARY_WRITE, &base, &packet->dataCursor);
  for (uint32_t i = cut.first; r == 0 && i < cut.first + cut.count; ++i) {
    FillElement(*static_cast<const ZUpObjRecordItem*>(KorListGet(objects, static_cast<int32_t>(i))),
                element);
    r = ZBinaryObjectElement(ZBINARY_WRITE, element, &packet->dataCursor);
  }
  return r;
}

int32_t MakeGuiObjectData(uint8_t kind, const char* name, bool all, RequestList& requests) {
  static constexpr const char* kWhat = "ZMakeDataMakeGuiObjectData";
  GuiSystem* system = GetApplication();
  if (system == nullptr) {
    if (g_lastFailure != ZCOMM_ERR_FAILURE) LOG_ERROR(kModule, "%s: no system object", kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  KorList* objects = KorListCreate();
  if (objects == nullptr) return ZCOMM_ERR_NO_MEMORY;
  const uint8_t walk = kind == ZMAKEDATA_UPDATE && !all ? ZUPOBJ_WALK_CHANGED : ZUPOBJ_WALK_ALL;
  int32_t r = ZUpObjCollectGuiObjects(objects, system, walk);

  // One element, reused: it holds a path of up to 255 pairs.
  std::vector<ZCommObjectElement> element(1);
  std::vector<ZMakeDataCut> cuts;
  if (r == 0) r = SplitGuiObjectData(objects, element.data(), &cuts);

  const uint16_t kindCode =
      kind == ZMAKEDATA_CURRENT ? ZCOMM_DATA_GUI_OBJECT_ALL : ZCOMM_DATA_GUI_OBJECT_UPDATE;
  const auto total = static_cast<uint32_t>(cuts.size());
  for (uint32_t p = 0; r == 0 && p < total; ++p) {
    const ZMakeDataCut& cut = cuts[p];
    ZCommBinaryBlock* packet = ZMakeDataNewPacket(
        ZMakeDataHeader(kindCode, total, p + 1, cut.count, 0, 0), cut.size, kWhat);
    if (packet == nullptr) {
      r = ZCOMM_ERR_NO_MEMORY;
      break;
    }
    r = WriteGuiObjectPacket(system, objects, cut, element.data(), packet);
    if (r != 0) {
      if (r != g_lastFailure) {
        LOG_ERROR(kModule, "%s: packet %u of %u does not write (%d)", kWhat, p + 1, total, r);
      }
      ZMakeDataFreeBinaryBlock(packet);
      break;
    }
    r = requests.Add(packet, name);
  }
  ZUpObjDeleteRecordList(objects);
  KorListDestroy(objects);
  return r;
}

}  // namespace

ZThreadGuiDataCap& ZMakeDataCap() {
  static ZThreadGuiDataCap cap;
  return cap;
}

void ZMakeDataResetMakings() {
  ZMakeDataCap() = ZThreadGuiDataCap();
  g_lastFailure = 0;
}

int32_t ZMakeDataMakeCurrentData(uint8_t kind, const char* clientName, bool all) {
  static constexpr const char* kWhat = "ZMakeDataMakeCurrentData";
  if (kind != ZMAKEDATA_CURRENT && kind != ZMAKEDATA_UPDATE) {
    LOG_ERROR(kModule, "%s: kind %u", kWhat, kind);
    return ZCOMM_ERR_ARGUMENT;
  }
  if (kind == ZMAKEDATA_CURRENT && (clientName == nullptr || clientName[0] == '\0')) {
    LOG_ERROR(kModule, "%s: a current GUI needs its client's name", kWhat);
    return ZCOMM_ERR_ARGUMENT;
  }
  const char* name = kind == ZMAKEDATA_CURRENT ? clientName : nullptr;

  // The whole making reaches the queue at once or not at all: a client never sees
  // part of one (its sendOrder would break at the next making).
  RequestList requests;
  if (!requests.ok()) return Report(kWhat, ZCOMM_ERR_NO_MEMORY);
  const bool images = kind == ZMAKEDATA_CURRENT || all || DynamicImageIsChanged(0) != 0;
  int32_t r = images ? MakeDynamicImageData(kind, name, all, requests) : 0;
  if (r == 0) r = MakeGuiObjectData(kind, name, all, requests);
  if (r == 0) r = requests.AddEndOfCycle();
  if (r == 0) r = requests.Queue();
  if (r != 0) return Report(kWhat, r);
  // Another client in remote access has not seen the changes yet: the next cycle sends
  // them to all, this client included.
  if (images && (kind == ZMAKEDATA_UPDATE || ZConnClntGetRemoteCount() <= 1)) {
    DynamicImageSetChanged(0, 0);
  }
  return Report(kWhat, 0);
}

int32_t ZMakeDataMakeAllCurrentObjectData(const char* clientName) {
  static constexpr const char* kWhat = "ZMakeDataMakeAllCurrentObjectData";
  if (clientName == nullptr || clientName[0] == '\0') {
    LOG_ERROR(kModule, "%s: no client name", kWhat);
    return ZCOMM_ERR_ARGUMENT;
  }
  KorMutex* gui = ZMakeDataGuiResourceMutex();
  KorMutex* make = ZMakeDataMutex();
  if (gui == nullptr || make == nullptr) {
    LOG_ERROR(kModule, "%s: the data maker is not initialised", kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  if (!KorMutexLock(gui)) {
    LOG_ERROR(kModule, "%s: the GUI resource mutex cannot be taken", kWhat);
    return ZCOMM_ERR_FAILURE;
  }
  if (!KorMutexLock(make)) {
    LOG_ERROR(kModule, "%s: the make-data mutex cannot be taken", kWhat);
    KorMutexUnlock(gui);
    return ZCOMM_ERR_FAILURE;
  }
  // Any key holder may ask for any client's current GUI, as often as it likes: like the
  // change cycles, it waits for the queue to come below the cap.
  int32_t r = ZMakeDataCap().AdmitsCurrentGui(clientName)
                  ? ZMakeDataMakeCurrentData(ZMAKEDATA_CURRENT, clientName)
                  : ZCOMM_ERR_BUSY;
  if (!KorMutexUnlock(make)) r = ZCOMM_ERR_FAILURE;
  if (!KorMutexUnlock(gui)) r = ZCOMM_ERR_FAILURE;
  return r;
}

int32_t ZMakeDataMakeUpdateObjectData() {
  if (ZConnClntGetRemoteCount() <= 0) return 0;
  KorMutex* make = ZMakeDataMutex();
  if (make == nullptr || !KorMutexLock(make)) return ZCOMM_ERR_FAILURE;
  int32_t r = 0;
  switch (ZMakeDataCap().Ask()) {
    case ZThreadCycleVerdict::kHold: break;
    case ZThreadCycleVerdict::kMake: r = ZMakeDataMakeCurrentData(ZMAKEDATA_UPDATE, nullptr); break;
    case ZThreadCycleVerdict::kMakeAll:
      r = ZMakeDataMakeCurrentData(ZMAKEDATA_UPDATE, nullptr, true);
      break;
  }
  if (!KorMutexUnlock(make)) r = ZCOMM_ERR_FAILURE;
  return r;
}
