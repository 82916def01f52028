// The data maker's start and stop, and the initial GUI data: the project as ready
// packets (ZCommBinaryBlock) in send order, built once when the server starts and sent
// unchanged to every client that starts a session. Also the general configuration
// record a client fetches before its session.
//
// The project's resource tables are read through PortProjectTables(); what the engine's
// tables do not hold (the page tree and the patterns) the program hands over with
// ZMakeDataSetProject before the server starts.
//
// Ids on the wire count from 1. Tables the engine indexes from 0 (strings, fonts, layer
// records, border parts) send entry id - 1 as element or record id; images, palettes,
// number bitmaps, border sets and the change palette are indexed by the wire id itself.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_packet.h"

struct KorBinary;
struct KorList;
struct KorMutex;
struct SystemConfigRecord;

constexpr uint32_t ZMAKEDATA_FILL_PATTERN_BYTES = 38 * 8;
constexpr uint32_t ZMAKEDATA_LINE_PATTERN_BYTES = 8 * 8;

// What the maker takes from the program besides the engine's tables. Everything it
// points to must outlive the server.
struct ZMakeDataProject {
  // Root pages in page order: page i at index i - 1, its record's id i.
  const ZCommPageNode* roots = nullptr;
  uint16_t rootCount = 0;
  const uint8_t* fillPatterns = nullptr;  // 38 patterns of 8 bytes, in pattern order
  const uint8_t* linePatterns = nullptr;  // 8 patterns of 8 bytes
};

// Sets the project the next ZMakeDataInitialize builds from (copied; the pointers are
// kept). Without one, Initialize fails with -1.
void ZMakeDataSetProject(const ZMakeDataProject& project);

// At server start: takes the project set before, creates the initial-data list, the
// make-data mutex and the GUI resource mutex, and builds the initial data from the
// start record. 0; -1 when the list or a mutex cannot be created, there is no project
// or the maker runs already; else the code of the failed making (ZMakeDataMakeInitialData).
// On failure everything created is freed again and both mutexes stay null.
int32_t ZMakeDataInitialize(const SystemConfigRecord* start);

// At server stop (after the send threads ended): destroys both mutexes and frees the
// list with its packets. 0, or -1 when nothing was initialised or the list held an
// empty entry.
int32_t ZMakeDataFinalize();

// The initial-data list (packets in send order; read-only while the server runs), null
// when the maker is not initialised.
KorList* ZMakeDataGetInitialData();

// The GUI resource mutex the main loop and the host-API calls take around the engine,
// and the make-data mutex the makings take; null when the maker is not initialised.
KorMutex* ZMakeDataGuiResourceMutex();
KorMutex* ZMakeDataMutex();

// The general configuration record (800 x 480, one format name "RGB565", flags 0 and 1)
// at the start of binary->pBuffer, zeros after it up to binary->size; binary->length is
// set to binary->size. -4 without a binary or buffer; -1 when the record does not fit
// the capacity (nothing written); -5 when no work buffer can be had.
int32_t ZMakeDataMakeGenConfData(KorBinary* binary);

// ---- building blocks of the initial data --------------------------------------

// Appends to list, in send order, the initial packets: 0x1000 from the start record,
// 0x1001 from the project's root pages, the resources (0x100A, 0x1002, 0x1003, 0x1004,
// 0x1005, 0x1007, 0x1008, 0x1009, 0x1006, 0x100C, 0x100D) and 0x1010. Stops at the
// first failure, the packets appended so far staying in the list:
//   -4 without start record or list; -1 a project without images (no client could
//   complete), a missing pattern table, an image id without record, a page tree that
//   does not write; -8 an image type not carried; -5 no memory or an element whose
//   size alone breaks the packet limit (before any packet of its kind).
// Each failure is logged once.
int32_t ZMakeDataMakeInitialData(const SystemConfigRecord* start, const ZMakeDataProject& project,
                                 KorList* list);

// Frees every packet of list (data only when the packet owns it) and the list. -1 when
// there is no list, or (after freeing all it can) when it held an empty entry.
int32_t ZMakeDataDeleteInitialData(KorList* list);

// ---- current GUI and change cycles --------------------------------------------
//
// Both makings hand their packets to the send queue as send requests (command 0, the
// packet the payload, freed by the update send thread) and end with an end-of-cycle
// request (command 4). A current-GUI making goes to one client, a change cycle to all.

// Kinds of making.
constexpr uint8_t ZMAKEDATA_CURRENT = 0;  // the whole shown GUI, for one client
constexpr uint8_t ZMAKEDATA_UPDATE = 1;   // the changes since the last drawing pass, for all

// A client's current GUI: every dynamic image entry (0x100E), every shown object
// (0x2000), end of cycle. Takes the GUI resource mutex, then the make-data mutex. 0;
// -4 for a missing or empty name; -1 when a lock fails or the maker is not initialised;
// -24 (nothing made) while the send queue holds more GUI data than its cap, and after
// such a refusal until it holds less than half of it; else the failed making's code.
int32_t ZMakeDataMakeAllCurrentObjectData(const char* clientName);

// The change cycle, run by the engine's draw-begin hook on the main thread, which holds
// the GUI resource mutex already. 0 at once when no client is in remote access; else
// the changed dynamic images (0x100F), the changed objects (0x2001) and end of cycle for
// every client. While the send queue holds more GUI data than its cap the cycle makes
// nothing; the first one after it drained sends every object and every dynamic entry.
int32_t ZMakeDataMakeUpdateObjectData();

// One making without the locks (the caller holds them): kind ZMAKEDATA_CURRENT for the
// named client, ZMAKEDATA_UPDATE for all (name null). 'all' makes a change cycle send
// every object and every dynamic entry. 0 or the failed step's code. The making reaches
// the send queue whole (ZThreadSetSendDataList) or not at all; a failure is logged once
// until the making succeeds or fails otherwise.
int32_t ZMakeDataMakeCurrentData(uint8_t kind, const char* clientName, bool all = false);

// The cap's state of the change cycles and the current GUIs (tests look at it).
class ZThreadGuiDataCap;
ZThreadGuiDataCap& ZMakeDataCap();
