// Name records, their time-stamp texts and their text forms. Every maker and parser
// returns a new block (KorFree) or null; names, values and parameters are cut to 255
// characters and time stamps to 17.
#pragma once

#include <cstdint>

#include "kor/src/platform/kor_platform.h"

enum : int32_t {
  KOR_NAMETYPE_NAME = 0,
  KOR_NAMETYPE_CLASS = 1,
  KOR_NAMETYPE_NETWORK = 2,
  KOR_NAMETYPE_KEY = 3,
  KOR_NAMETYPE_ALL = 255,  // broadcasts only
};

enum : uint32_t {
  KOR_NETWORK_NONE = 0,
  KOR_NETWORK_SHM = 3,
  KOR_NETWORK_INVALID = 255,
};

constexpr uint32_t KOR_NAME_MAX = 255;
constexpr uint32_t KOR_TIMESTAMP_TEXT_LENGTH = 17;
constexpr uint32_t KOR_NAME_HASH_SIZE = 20;

// Types 0 and 1; for a class record the value is the class name.
struct KorNameRecord {
  char name[KOR_NAME_MAX + 1];
  char timestamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  char value[KOR_NAME_MAX + 1];
};

struct KorNetworkRecord {
  char name[KOR_NAME_MAX + 1];
  char timestamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  uint32_t networkType;
  char parameter[KOR_NAME_MAX + 1];  // host:port
  uint32_t reconfigurationCount;     // 0 in the table
  uint8_t relay;                     // reached through a gateway
};

struct KorKeyNameRecord {
  char name[KOR_NAME_MAX + 1];
  char timestamp[KOR_TIMESTAMP_TEXT_LENGTH + 1];
  uint8_t userHash[KOR_NAME_HASH_SIZE];
  uint8_t groupHash[KOR_NAME_HASH_SIZE];
};

// Lower-cases a copy: "none" 0, "tcp" 1, "udp" 2, "shm" 3, anything else (null too) 255.
uint32_t KorNetworkTypeParse(const char* text);
// The name of a type; "invalid" for unknown ones.
const char* KorNetworkTypeText(uint32_t type);
// Length of a network record's value as the writers write it: the type's name, a comma
// and the parameter. An unknown type read from a shorter text grows to "invalid".
uint32_t KorNetworkValueTextLength(uint32_t networkType, const char* parameter);

// "YYYYMMDDhhmmssmmm" of the fields. 0; -1 for a field out of range; -7.
int32_t KorTimestampText(const KorTimestamp* time, char out[KOR_TIMESTAMP_TEXT_LENGTH + 1]);
// The text of the current UTC time. 0; -1; -7.
int32_t KorTimestampTextNow(char out[KOR_TIMESTAMP_TEXT_LENGTH + 1]);

// Makers; a null time stamp leaves it empty. Null for a null name.
KorNameRecord* KorNameRecordMake(const char* name, const char* value, const char* timestamp);
KorNetworkRecord* KorNetworkRecordMake(const char* name, uint32_t networkType,
                                       const char* parameter, const char* timestamp);
KorKeyNameRecord* KorKeyRecordMake(const char* name, const uint8_t* userHash,
                                   const uint8_t* groupHash, const char* timestamp);

// Parsers of "name=..." texts (spaces around name and value trimmed); null when the
// text has no "=" or does not fit the form.
// name=value[,timestamp]: the value up to the first comma, the time stamp after the last.
KorNameRecord* KorNameRecordParse(const char* text);
// name=type,parameter,timestamp or name=type,parameter,extra,timestamp.
KorNetworkRecord* KorNetworkRecordParse(const char* text);
// name=user,group[,timestamp], each part 1 to 20 characters, at most 41 together.
KorKeyNameRecord* KorKeyRecordParse(const char* text);

// Writers; the byte length written, or -7 for null arguments, -8 when out is too small.
// name=value
int32_t KorRecordFormatPair(const char* name, const char* value, char* out, uint32_t size);
// name=value,timestamp
int32_t KorNameRecordFormat(const KorNameRecord* record, char* out, uint32_t size);
// name=type,parameter,timestamp
int32_t KorNetworkRecordFormat(const KorNetworkRecord* record, char* out, uint32_t size);
