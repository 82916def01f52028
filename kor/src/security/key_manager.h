// The key manager: the keys this process knows, chosen by identity (SHA-1 of a user ID
// text, SHA-1 of a group name text). Loaded from the key files at runtime start, added to
// by the encryption-key tool, handed out to the cipher front ends.
//
// The table has two levels (user hash, then group hash), each a locked map; one manager
// mutex makes add, replace and lookup atomic, and lookups hand out copies, so a key
// replaced by the tool never disappears under a reader.
#pragma once

#include <cstdint>
#include <string>

#include "kor/src/security/key_file_codec.h"

// Error sources and kinds reported through KorErrorReport.
constexpr uint8_t KOR_KEY_ERROR_SOURCE = 16;
constexpr uint8_t KOR_KEY_ERROR_KIND_FILE = 4;
constexpr uint8_t KOR_KEY_ERROR_KIND_DEFAULT = 6;
// Longest user ID or group name text of a key setting.
constexpr uint32_t KOR_KEY_SETTING_MAX = 20;

// Folder in which relative key file names ("EncryptionKeyFile", "EncryptionKeyPos",
// "BroadcastKeySource") are read and written: the runtime's program folder, set before
// start; null or empty: the working folder.
void KorKeyManagerSetFolder(const char* folder);
// uri as a path in that folder (absolute uris unchanged).
std::string KorKeyFilePath(const char* uri);

// Runtime start step. 0; -75 when no key was loaded or a key file / the broadcast key /
// the default key was unusable (the runtime goes on); -5, -12, -15, -25 stop the start.
int32_t KorKeyManagerStart();
// Frees every record, both levels, the broadcast record; counters 0. Safe when stopped.
void KorKeyManagerStop();

// Adds the record (ownership passes, also on failure). An identity already present is
// replaced and not counted. 0; -7 null record or a key length that does not fit its cipher
// id (cipher 0 needs length 0); -10 not started; -25 "Exceeded the maximum number of key."
// when the identity is new and 255 records were added; -12.
int32_t KorKeyAdd(KorKeyRecord* record);
// Adds all records of the list or none (the list and its records are consumed). -25 when
// the new identities among them would pass 255.
int32_t KorKeyAddList(KorList* records);
bool KorKeyExists(const uint8_t* userHash, const uint8_t* groupHash);
// Copies the record of the identity (the default identity when a hash is null) into out.
// With "EnableEncryption" 0 and forEncryption 1: cipher 0, no key, the identity kept (the
// default identity for a null hash, when there is one), 0. With
// "EncryptionPorting" non-zero the cipher id is 255. -7 null out; -61 not found.
int32_t KorKeyLookup(const uint8_t* userHash, const uint8_t* groupHash, KorKeyRecord* out,
                     uint8_t forEncryption);
// 0 when the identity may call the object; -76 otherwise. Requests to the reserved tool
// objects (reserved_objects.h) pass.
int32_t KorKeyCheck(const char* objectName, const uint8_t* userHash, const uint8_t* groupHash);
// 0 and the default identity; -7; -61 "Default encryption key not found.".
int32_t KorKeyGetDefault(uint8_t* userHash, uint8_t* groupHash);
// A copy of the broadcast record (cipher 0 when none is configured). 0; -7.
int32_t KorKeyGetBroadcast(KorKeyRecord* out);
// The object's key setting (a name-type-3 record), through the source the name resolver
// installs. 0 (found 0 when the object has none or no source is installed); -7.
int32_t KorKeyGetSetting(const char* objectName, uint8_t* userHash, uint8_t* groupHash,
                         uint8_t* found);
int32_t KorKeyCount();
int32_t KorKeyFileCount();

// Hashes a user ID and a group name text (1..20 characters each, without the NUL).
// 0; -7 null arguments; -5 "User ID or group name setting format is invalid.".
int32_t KorKeySettingParse(const char* user, const char* group, uint8_t* userHash,
                           uint8_t* groupHash);
// Splits "user,group" at the first comma and hashes both parts: the key setting text of
// "DefaultEncryptionKey", "BroadcastEncryptionKey" and name-type-3 records. 0; -7; -5.
int32_t KorKeySettingTextParse(const char* text, uint8_t* userHash, uint8_t* groupHash);

// The name resolver answers KorKeyGetSetting through this (null removes it). The function
// answers 0 with found set, or a negative code.
using KorKeySettingSource = int32_t (*)(const char* objectName, uint8_t* userHash,
                                        uint8_t* groupHash, uint8_t* found);
void KorKeySetSettingSource(KorKeySettingSource source);

// Reports a start-up failure through the error handler (source 16) with the code.
void KorKeyReportError(int32_t code, const char* message, uint8_t kind);
