// The name resolver: for every known object name up to four records (plain value, class,
// network address, key identity), filled from the name files at start and by bindName,
// and the set of objects this process serves itself. Callers on any thread; records
// leave the table only as copies (KorFree).
//
// With "EnableBroadcast" 1 the resolver installs the broadcast name handler at start,
// announces its local objects (when "EnableStartupBind" is 1 and broadcast runs), and
// asks the LAN for names it does not hold; with 0 nothing is announced and a name that is
// not held locally is not found.
#pragma once

#include <cstdint>
#include <string>

#include "kor/src/name/name_reconfig.h"
#include "kor/src/name/name_records.h"
#include "kor/src/util/kor_list.h"

// Reserved tool objects: always local, never announced, never listed.
constexpr char KOR_NAME_NETWORK_CONFIG_OBJECT[] = "kortinetworkconfig";
constexpr char KOR_NAME_CHALLENGE_RESPONSE_OBJECT[] = "ovk.korobject.challenge_response";
constexpr char KOR_NAME_ENCRYPTION_KEY_OBJECT[] = "ovk.korobject.encryption_key";
// The log collector's object name when "LogCollectorName" is not set.
constexpr char KOR_NAME_DEFAULT_LOG_COLLECTOR[] = "KortiLogCollector";

// Reads the files named by the configuration; relative names are taken inside folder
// (null: as they stand). 0; -6 a file missing or unreadable; -10 already running; -12;
// -1 no clock. A failed start leaves nothing behind.
int32_t KorNameResolverStart(const char* folder);
// Removes the broadcast handler first (returns once the processing thread has left it),
// then frees the table, the local objects and the reconfiguration record. Safe when
// stopped.
void KorNameResolverStop();
bool KorNameResolverIsRunning();

// 0 (also when an equal record is held); -7 null texts, a type outside 0..3 or a value
// that makes no record; -43 during a reconfiguration; -1 when the record cannot be made;
// -16 when not running. A class record makes the name a local object. A local object
// with class and network records is announced on its network; the broadcast's code
// (-16 broadcast not started) is returned after the record was stored.
int32_t bindName(int32_t type, const char* name, const char* value);
// 0 (also when nothing was held); -7; -43; -16; an announced object's UNBIND failure
// (the record is then kept).
int32_t unbindName(uint32_t type, const char* name);
// A copy (KorFree): the value text for types 0 and 1, the KorNetworkRecord for 2, 40
// bytes {user hash, group hash} for 3. A class or network record not held is asked of
// the LAN (a LOOKUP); null when nobody answered.
void* lookupName(int32_t type, const char* name);
// As lookupName for types 1 and 2. A remote name's record is returned only when a LOOKUP
// is answered ("MaxLookupRetries" + 1 tries); other types and a null name log and give
// null.
void* checkAlive(int32_t type, const char* name);
bool isLocalObject(const char* name);

// Copies of the names held for a type in the table's key order, without the reserved
// names and the log collector's. Null for a type above 3 or when not running.
KorList* getNameList(uint32_t type);
void freeNameList(KorList* list);
int32_t getNameListCount(KorList* list);  // -7 for null
const char* getNameListItem(KorList* list, int32_t index);

// ---- Operations for the other middleware parts. ----
// A copy of the record (KorNameRecord, KorNetworkRecord or KorKeyNameRecord); null.
void* KorNameGetRecord(int32_t type, const char* name);
// Stores a record from a value text of the type's syntax (without the time stamp) and
// the time stamp text; replaces the one held. 0; -7; -16.
int32_t KorNameStoreRecord(int32_t type, const char* name, const char* value,
                           const char* timestamp);
// Stores a copy of a whole record (KorNameRecord, KorNetworkRecord, KorKeyNameRecord) as
// it stands, replacing the one held. 0; -7; -16; -12.
int32_t KorNamePutRecord(int32_t type, const void* record);
// 0, also when nothing was held; -7; -16.
int32_t KorNameRemoveRecord(int32_t type, const char* name);
// New list of copies of the object names bound to the class (freeNameList); null.
KorList* KorNameObjectsOfClass(const char* className);
void KorNameClearType(int32_t type);
// 0; -20 no network record; -7; -16.
int32_t KorNameSetRelay(const char* name, uint8_t relay);
int32_t KorNameAddLocalObject(const char* name);
void KorNameDropLocalObject(const char* name);

// For the reconfiguration (name_reconfig.h, whose record the remote call and the agent
// read through this header): the path of a configured file name, taken inside the start
// folder when relative; the network file and the local-objects file read again as at start
// (0; the read's failure; -16); every local object but the reserved ones dropped.
std::string KorNameFilePath(const char* uri);
int32_t KorNameReadNetworkFile();
int32_t KorNameReadLocalObjects();
void KorNameDropLocalObjects();

// Told after a record was bound (bound 1; copy is a record copy living for the call) or
// unbound (bound 0; copy null). Runs outside the table lock. Null handler removes it.
using KorNameBindNotice = void (*)(void* context, uint8_t bound, int32_t type, const char* name,
                                   const void* copy);
void KorNameSetBindNotice(KorNameBindNotice notice, void* context);
