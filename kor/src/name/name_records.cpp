/*
 * Builds, parses and formats the fixed-size name, network and key records. Makers zero-allocate a
 * block and copy each text cut to its field size. Parsers split "name=value" at the first "=",
 * choose fields by the first and last commas and pass them to the makers. Formatters print a
 * record back with snprintf and report overflow as a format error.
 */
#include "kor/src/name/name_records.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kor/src/kor_result.h"
#include "kor/src/security/key_manager.h"

namespace {

// Copies at most max bytes and terminates, so out must hold max + 1 bytes; a null text gives an
// empty string.
void CopyCut(char* out, const char* text, uint32_t max) {
  if (text == nullptr) {
    out[0] = '\0';
    return;
  }
  const size_t n = strnlen(text, max);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Blanks are only space, tab, CR and LF; an all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Trimmed and cut to the field, so that a written text reads back the same.
std::string Field(const std::string& text, uint32_t max) {
  // For example, "  ab cd" with max 3 trims to "ab cd", cuts to "ab " and trims again to "ab".
  return Trimmed(Trimmed(text).substr(0, max));
}

// Splits "name=value" at the first "=", both trimmed; false without "=".
bool SplitPair(const char* text, std::string* name, std::string* value) {
  if (text == nullptr) return false;
  const std::string line(text);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *name = Field(line.substr(0, eq), KOR_NAME_MAX);
  *value = Trimmed(line.substr(eq + 1));
  // "=x" has an "=" but fails here because its name is empty.
  return !name->empty();
}

// KorCalloc zeroes the block, so fields no maker sets, such as reconfigurationCount and relay,
// start at 0.
template <typename Record>
Record* NewRecord() {
  return static_cast<Record*>(KorCalloc(nullptr, 1, sizeof(Record)));
}

// snprintf returns the length it needed. A length equal to size means the terminator did not fit:
// "abc=defghi" in 10 bytes returns the format error.
int32_t Finish(int written, uint32_t size) {
  if (written < 0 || static_cast<uint32_t>(written) >= size) return KOR_ERR_FORMAT;
  return written;
}

}  // namespace

// Types 1 and 2 have no named constants here. KorNetworkTypeText maps the same four values back,
// so parse and text round-trip.
uint32_t KorNetworkTypeParse(const char* text) {
  if (text == nullptr) return KOR_NETWORK_INVALID;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "none") return KOR_NETWORK_NONE;
  if (lower == "tcp") return 1;
  if (lower == "udp") return 2;
  if (lower == "shm") return KOR_NETWORK_SHM;
  return KOR_NETWORK_INVALID;
}

const char* KorNetworkTypeText(uint32_t type) {
  switch (type) {
    case KOR_NETWORK_NONE: return "none";
    case 1: return "tcp";
    case 2: return "udp";
    case KOR_NETWORK_SHM: return "shm";
    default: return "invalid";
  }
}

// Example: type 1 with "h:80" gives 3 + 1 + 4 = 8. Any unknown type counts the 7 letters of
// "invalid", and a null parameter counts as 0.
uint32_t KorNetworkValueTextLength(uint32_t networkType, const char* parameter) {
  const size_t n = std::strlen(KorNetworkTypeText(networkType)) + 1 +
                   (parameter != nullptr ? std::strlen(parameter) : 0);
  return static_cast<uint32_t>(n);
}

int32_t KorTimestampText(const KorTimestamp* time, char out[KOR_TIMESTAMP_TEXT_LENGTH + 1]) {
  if (time == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // Day is checked only against 1..31, not against the month. The bounds keep every field within
  // its digit count, so the 17-character text exactly fills out.
  if (time->year < 0 || time->year > 9999 || time->month < 1 || time->month > 12 ||
      time->day < 1 || time->day > 31 || time->hour < 0 || time->hour > 23 ||
      time->minute < 0 || time->minute > 59 || time->second < 0 || time->second > 59 ||
      time->millisecond < 0 || time->millisecond > 999) {
    return KOR_ERR_FAILURE;
  }
  std::snprintf(out, KOR_TIMESTAMP_TEXT_LENGTH + 1, "%04d%02d%02d%02d%02d%02d%03d", time->year,
                time->month, time->day, time->hour, time->minute, time->second,
                time->millisecond);
  return KOR_OK;
}

int32_t KorTimestampTextNow(char out[KOR_TIMESTAMP_TEXT_LENGTH + 1]) {
  KorTimestamp now;
  if (KorTimestampGetUtc(&now) == nullptr) return KOR_ERR_FAILURE;
  return KorTimestampText(&now, out);
}

// A null value or timestamp leaves that field empty; only a null name or a failed allocation
// returns null.
KorNameRecord* KorNameRecordMake(const char* name, const char* value, const char* timestamp) {
  if (name == nullptr) return nullptr;
  auto* record = NewRecord<KorNameRecord>();
  if (record == nullptr) return nullptr;
  CopyCut(record->name, name, KOR_NAME_MAX);
  CopyCut(record->value, value, KOR_NAME_MAX);
  CopyCut(record->timestamp, timestamp, KOR_TIMESTAMP_TEXT_LENGTH);
  return record;
}

KorNetworkRecord* KorNetworkRecordMake(const char* name, uint32_t networkType,
                                       const char* parameter, const char* timestamp) {
  if (name == nullptr) return nullptr;
  auto* record = NewRecord<KorNetworkRecord>();
  if (record == nullptr) return nullptr;
  CopyCut(record->name, name, KOR_NAME_MAX);
  record->networkType = networkType;
  CopyCut(record->parameter, parameter, KOR_NAME_MAX);
  CopyCut(record->timestamp, timestamp, KOR_TIMESTAMP_TEXT_LENGTH);
  return record;
}

KorKeyNameRecord* KorKeyRecordMake(const char* name, const uint8_t* userHash,
                                   const uint8_t* groupHash, const char* timestamp) {
  if (name == nullptr || userHash == nullptr || groupHash == nullptr) return nullptr;
  auto* record = NewRecord<KorKeyNameRecord>();
  if (record == nullptr) return nullptr;
  CopyCut(record->name, name, KOR_NAME_MAX);
  std::memcpy(record->userHash, userHash, KOR_NAME_HASH_SIZE);
  std::memcpy(record->groupHash, groupHash, KOR_NAME_HASH_SIZE);
  CopyCut(record->timestamp, timestamp, KOR_TIMESTAMP_TEXT_LENGTH);
  return record;
}

// Only the first and last comma parts are kept: "a=x,y,S" gives value "x" and stamp "S", and "y"
// is dropped. With no comma the whole trimmed value is passed uncut, and the maker caps it at 255
// characters.
KorNameRecord* KorNameRecordParse(const char* text) {
  std::string name;
  std::string value;
  if (!SplitPair(text, &name, &value)) return nullptr;
  const size_t first = value.find(',');
  if (first == std::string::npos) return KorNameRecordMake(name.c_str(), value.c_str(), nullptr);
  const std::string stamp = Field(value.substr(value.rfind(',') + 1), KOR_TIMESTAMP_TEXT_LENGTH);
  return KorNameRecordMake(name.c_str(), Field(value.substr(0, first), KOR_NAME_MAX).c_str(),
                           stamp.c_str());
}

// At least two commas are needed. "n=tcp,h:1,S" has three fields. "n=tcp,h:1,x,S" gives parameter
// "h:1" and stamp "S", and "x" is dropped. "n=tcp,h:1,x,y,S" is null. An unknown type is stored as
// 255 rather than rejected.
KorNetworkRecord* KorNetworkRecordParse(const char* text) {
  std::string name;
  std::string value;
  if (!SplitPair(text, &name, &value)) return nullptr;
  const size_t first = value.find(',');
  const size_t last = value.rfind(',');
  if (first == std::string::npos || first == last) return nullptr;  // the time stamp is required
  const size_t second = value.find(',', first + 1);
  const std::string type = Trimmed(value.substr(0, first));
  const std::string parameter = Field(value.substr(first + 1, second - first - 1), KOR_NAME_MAX);
  const std::string stamp = Field(value.substr(last + 1), KOR_TIMESTAMP_TEXT_LENGTH);
  // A fifth field is not a form of its own.
  if (second != last && value.find(',', second + 1) != last) return nullptr;
  return KorNetworkRecordMake(name.c_str(), KorNetworkTypeParse(type.c_str()), parameter.c_str(),
                              stamp.c_str());
}

// With one comma the whole value is the pair and no stamp is set; with more, the text after the
// last comma is the stamp. An empty stamp passes null, so the record's stamp stays empty.
KorKeyNameRecord* KorKeyRecordParse(const char* text) {
  std::string name;
  std::string value;
  if (!SplitPair(text, &name, &value)) return nullptr;
  const size_t first = value.find(',');
  if (first == std::string::npos) return nullptr;
  const size_t last = value.rfind(',');
  std::string stamp;
  std::string pair = value;
  if (last != first) {
    stamp = Field(value.substr(last + 1), KOR_TIMESTAMP_TEXT_LENGTH);
    pair = value.substr(0, last);
  }
  // The pair may be at most two settings plus their comma long before the key manager parses it.
  if (pair.size() > 2 * KOR_KEY_SETTING_MAX + 1) return nullptr;
  uint8_t user[KOR_NAME_HASH_SIZE];
  uint8_t group[KOR_NAME_HASH_SIZE];
  if (KorKeySettingTextParse(pair.c_str(), user, group) != KOR_OK) return nullptr;
  return KorKeyRecordMake(name.c_str(), user, group, stamp.empty() ? nullptr : stamp.c_str());
}

// Returns the text length on success; size must count the terminator.
int32_t KorRecordFormatPair(const char* name, const char* value, char* out, uint32_t size) {
  if (name == nullptr || value == nullptr || out == nullptr || size == 0) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  return Finish(std::snprintf(out, size, "%s=%s", name, value), size);
}

int32_t KorNameRecordFormat(const KorNameRecord* record, char* out, uint32_t size) {
  if (record == nullptr || out == nullptr || size == 0) return KOR_ERR_INVALID_ARGUMENT;
  return Finish(
      std::snprintf(out, size, "%s=%s,%s", record->name, record->value, record->timestamp), size);
}

// An unknown type is printed as "invalid", which KorNetworkValueTextLength accounts for.
int32_t KorNetworkRecordFormat(const KorNetworkRecord* record, char* out, uint32_t size) {
  if (record == nullptr || out == nullptr || size == 0) return KOR_ERR_INVALID_ARGUMENT;
  return Finish(std::snprintf(out, size, "%s=%s,%s,%s", record->name,
                              KorNetworkTypeText(record->networkType), record->parameter,
                              record->timestamp),
                size);
}
