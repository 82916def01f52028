// Applying the host's object states in guiclient: a 0x2000 (the whole current GUI) or
// 0x2001 (one change cycle) making switches locale, screen and pop-up windows to the
// host's, then finds each described object in the client's tree by its id path and
// overwrites its state through its Assign. Runs on the receive thread under the GUI
// resource mutex; a waiting set of changed dynamic images (0x100F) is applied first, in
// the same hold, so the main thread never draws half of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "remote/client/zcomm_recv_data.h"
#include "remote/format/zbinary.h"
#include "remote/format/zcomm_element.h"

class GuiObject;
class PanelHolder;
class ScrollContainer;

// One object element as read: its update record (pool 8), its path and the flag.
struct ZUpObjItem {
  GuiObject* record = nullptr;
  const ZCommPathPair* path = nullptr;
  uint8_t pathLength = 0;
  uint8_t flag = 0;
};

// The set function of 0x2000 and 0x2001: the waiting 0x100F set first (when complete),
// then every packet in send order. 0; -4 without entry; -1 for a missing packet; else the
// first failure (an element that cannot be placed is skipped, not a failure).
int32_t ZUpObjSetUpdateGuiObjectStruct(ZCommRecvGuiData* entry);

// One object packet's data: the base (locale, screen, pop-ups), count elements applied in
// order, a zero tail. 0 or the first failure.
int32_t ZUpObjBinaryToGuiObjectPacket(const uint8_t* data, size_t size, uint16_t count);

// Reads one element at the cursor and applies it. 0; -4 for an element that cannot be
// placed (read to its end: the next one follows); -1 damage, -5 no memory.
int32_t ZUpObjBinaryToGuiObject(ZBinaryCursor* cursor);

// Applies one record to the object its path names: 0 (also when there is no such
// object); -4 without record or when the path's last pair is not the record's type and id.
int32_t ZUpObjApplyRecord(const ZUpObjItem* item);

// Walks the item's path from the application object. 0 and the object; -4 for a bad item
// or a last pair unlike the record; -7 when the path leads nowhere (*out null).
int32_t ZUpObjFindGuiObject(const ZUpObjItem* item, GuiObject** out);

// Shows the record's panel when another (or none) is shown, assigns, then moves to the
// record's scroll offset when the holder's was another.
void ZUpObjApplyPanelHolder(PanelHolder* holder, ScrollContainer* record);
// Selects the record's page (always, before the Assign), assigns, then the scroll offset.
void ZUpObjApplyScreenEx(ScrollContainer* container, ScrollContainer* record);

// Makes the open pop-up windows the received ones, in the received order (front last).
// 1 when a window was opened or closed, else 0.
uint16_t ZUpObjSyncPopupWindows(uint16_t count, const uint16_t* contentIds);
// Closes the first pop-up window whose content has the id.
void ZUpObjClosePopupWindow(uint16_t contentId);

// ---- the waiting dynamic images --------------------------------------------------

// The reader of a complete 0x100F entry (the dynamic-image set function). Null: the
// entry's own set function, as the receive table bound it; neither: a waiting set is
// only cleared.
using ZUpObjDynamicImageSetter = int32_t (*)(ZCommRecvGuiData* entry);
void ZUpObjSetDynamicImageSetter(ZUpObjDynamicImageSetter setter);

// The receive thread names its 0x100F entry here (null: none); the signature of its
// pending-images hook. A complete entry waits (flag 3) until the next object packets
// apply it first.
void ZUpObjSetPendingDynamicImages(ZCommRecvGuiData* entry);
// Applies the waiting set now, under the GUI resource mutex, when the entry is complete
// (a new set arriving while one waits). 0 or the setter's failure.
int32_t ZUpObjApplyPendingDynamicImages();

// Resets an entry to empty: flag 0, packets freed, counts cleared (its set function stays).
void ZUpObjClearRecvEntry(ZCommRecvGuiData* entry);

// Where the GUI resource mutex comes from (the program's main loop holds it around every
// engine dispatch). Null: ZCommGuiResourceMutex(). A source answering null: no lock.
struct KorMutex;
using ZUpObjMutexSource = KorMutex* (*)();
void ZUpObjSetGuiResourceMutexSource(ZUpObjMutexSource source);
