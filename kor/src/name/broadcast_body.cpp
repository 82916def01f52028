/*
 * Converts the bodies of broadcast naming packets between records and bytes. Writing formats each
 * record with the shared record formatters and appends the texts, each with its NUL, section by
 * section through a KorSerializer. Reading walks a KorDeserializer over the received bytes: each
 * text is split at its first '=' and at its commas, spaces and tabs are trimmed, the stamp is
 * checked, and fixed-size record fields are filled. Parsed records collect in a
 * KorBroadcastRecords in body order. Any text that does not parse or does not fit refuses the
 * whole body with KOR_ERR_BAD_PACKET, and records already collected stay in out.
 */
#include "kor/src/name/broadcast_body.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kor/src/kor_result.h"

namespace {

// Size of the stack buffer for one formatted text. A formatter that needs more than this answers
// with its own error code.
constexpr uint32_t kTextMax = 3 * (KOR_NAME_MAX + 1) + 32;

// Copies n characters into a fixed field; false when they do not fit.
bool CopyField(char* out, uint32_t capacity, const char* text, size_t n) {
  // There must be room for the NUL: with a capacity of 18, a 17-character stamp fits and an
  // 18-character one is refused.
  if (n + 1 > capacity) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

std::string Trim(const std::string& text) {
  // Only spaces and tabs are trimmed. A text made of nothing else becomes empty, so a blank name
  // or field fails the emptiness checks of the callers.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "name=rest": the trimmed name (1..255 characters) and the rest after the first "=".
bool SplitName(const char* text, std::string* name, std::string* rest) {
  // Only the first '=' splits: in "a=b=c" the name is "a" and the rest is "b=c", left untrimmed
  // for Fields or Trim to handle.
  const char* equals = std::strchr(text, '=');
  if (equals == nullptr) return false;
  *name = Trim(std::string(text, static_cast<size_t>(equals - text)));
  *rest = equals + 1;
  // The length rule applies to the trimmed name, so " obj =..." yields "obj" with 3 characters.
  return !name->empty() && name->size() <= KOR_NAME_MAX;
}

// Every comma splits and each piece is trimmed: "X, Y,Z" gives "X", "Y", "Z". An empty rest gives
// one empty field, and "a," gives "a" plus an empty field.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    fields.push_back(Trim(text.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

bool ParseClass(const char* text, KorNameRecord* out) {
  std::string name;
  std::string rest;
  if (!SplitName(text, &name, &rest)) return false;
  const std::vector<std::string> fields = Fields(rest);
  // Exactly two fields: "name=Cls,<stamp>" passes, while a third field, an empty class or a
  // malformed stamp refuses the text.
  if (fields.size() != 2 || fields[0].empty() || !KorBroadcastStampValid(fields[1].c_str())) {
    return false;
  }
  *out = KorNameRecord{};
  // The record was zeroed first, so bytes after each copied NUL are zero. Any field longer than
  // its record field makes the whole text fail.
  return CopyField(out->name, sizeof out->name, name.data(), name.size()) &&
         CopyField(out->value, sizeof out->value, fields[0].data(), fields[0].size()) &&
         CopyField(out->timestamp, sizeof out->timestamp, fields[1].data(), fields[1].size());
}

bool ParseNetwork(const char* text, uint8_t relay, KorNetworkRecord* out) {
  std::string name;
  std::string rest;
  if (!SplitName(text, &name, &rest)) return false;
  const std::vector<std::string> fields = Fields(rest);
  if (fields.size() != 3 && fields.size() != 4) return false;
  // With four fields the third is not stored: the type is always the first field, the parameter
  // the second and the stamp the last.
  const std::string& stamp = fields.back();
  if (!KorBroadcastStampValid(stamp.c_str())) return false;
  *out = KorNetworkRecord{};
  out->networkType = KorNetworkTypeParse(fields[0].c_str());
  out->relay = relay;
  return CopyField(out->name, sizeof out->name, name.data(), name.size()) &&
         CopyField(out->parameter, sizeof out->parameter, fields[1].data(), fields[1].size()) &&
         CopyField(out->timestamp, sizeof out->timestamp, stamp.data(), stamp.size());
}

bool ParseKeyText(const char* text, KorKeyNameRecord* out) {
  std::string name;
  std::string rest;
  if (!SplitName(text, &name, &rest)) return false;
  // The whole rest, trimmed, must be the stamp. A key text is "name=stamp", and the hashes follow
  // as raw bytes outside the text.
  const std::string stamp = Trim(rest);
  if (!KorBroadcastStampValid(stamp.c_str())) return false;
  *out = KorKeyNameRecord{};
  return CopyField(out->name, sizeof out->name, name.data(), name.size()) &&
         CopyField(out->timestamp, sizeof out->timestamp, stamp.data(), stamp.size());
}

// The caller logs: a peer can send bad bodies as fast as it likes.
int32_t Refuse() { return KOR_ERR_BAD_PACKET; }

enum class Section { kClass, kNetwork, kKey };

// Reads texts of one section until an empty text or the end of the body.
int32_t ReadSection(KorDeserializer* reader, Section section, uint8_t relay,
                    KorBroadcastRecords* out) {
  // Reaching the end of the body before an empty text also ends the section with success, so a
  // body cut after whole texts still yields the records read so far.
  while (!KorDeserializerAtEnd(reader)) {
    const char* text = KorDeserializerReadString(reader);
    // A null text is one the reader could not take whole from the body; the body is refused at
    // that point.
    if (text == nullptr) return Refuse();
    // The empty text is consumed, so a following ReadSection starts at the next section.
    if (text[0] == '\0') return KOR_OK;
    switch (section) {
      case Section::kClass: {
        KorNameRecord record;
        if (!ParseClass(text, &record)) return Refuse();
        out->classes.push_back(record);
        break;
      }
      case Section::kNetwork: {
        KorNetworkRecord record;
        if (!ParseNetwork(text, relay, &record)) return Refuse();
        out->networks.push_back(record);
        break;
      }
      case Section::kKey: {
        KorKeyNameRecord record;
        if (!ParseKeyText(text, &record)) return Refuse();
        // The two raw hashes follow the text directly. If either copy runs past the body, the
        // half-read entry is dropped, keyCut is set and reading stops with success.
        if (KorDeserializerCopy(reader, record.userHash, KOR_NAME_HASH_SIZE) == nullptr ||
            KorDeserializerCopy(reader, record.groupHash, KOR_NAME_HASH_SIZE) == nullptr) {
          out->keyCut = true;
          return KOR_OK;  // the entry ran to the end of the body
        }
        out->keys.push_back(record);
        break;
      }
    }
  }
  return KOR_OK;
}

}  // namespace

int32_t KorBroadcastBodyAppendText(KorSerializer* writer, const char* text) {
  if (writer == nullptr || text == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // The length includes the NUL so that the reader can find where the text ends; an empty text
  // writes exactly one byte.
  return KorSerializerAppend(writer, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

int32_t KorBroadcastClassText(const KorNameRecord* record, char* out, uint32_t size) {
  return KorNameRecordFormat(record, out, size);
}

int32_t KorBroadcastNetworkText(const KorNetworkRecord* record, char* out, uint32_t size) {
  return KorNetworkRecordFormat(record, out, size);
}

int32_t KorBroadcastKeyText(const KorKeyNameRecord* record, char* out, uint32_t size) {
  // A null record passes nulls to the formatter, which then answers with its own error code.
  return KorRecordFormatPair(record != nullptr ? record->name : nullptr,
                             record != nullptr ? record->timestamp : nullptr, out, size);
}

// Counts what KorBroadcastBodyWriteAll writes for this object: each present text with its NUL,
// plus the two raw hashes after a key text. Example: a 30-character class text and a 40-character
// network text give 31 + 41 = 72 bytes. The four empty section texts are not included; callers add
// them.
uint32_t KorBroadcastObjectSize(const KorBroadcastObject& object) {
  char text[kTextMax];
  uint32_t size = 0;
  if (object.hasClass) {
    const int32_t n = KorBroadcastClassText(&object.classRecord, text, sizeof text);
    if (n > 0) size += static_cast<uint32_t>(n) + 1;
  }
  if (object.hasNetwork) {
    const int32_t n = KorBroadcastNetworkText(&object.network, text, sizeof text);
    if (n > 0) size += static_cast<uint32_t>(n) + 1;
  }
  if (object.hasKey) {
    const int32_t n = KorBroadcastKeyText(&object.key, text, sizeof text);
    if (n > 0) size += static_cast<uint32_t>(n) + 1 + 2 * KOR_NAME_HASH_SIZE;
  }
  return size;
}

int32_t KorBroadcastBodyWriteAll(KorSerializer* writer, const KorBroadcastObject* objects,
                                 uint32_t count) {
  if (writer == nullptr || (objects == nullptr && count > 0)) return KOR_ERR_INVALID_ARGUMENT;
  char text[kTextMax];
  // The leading empty text marks a name-type-255 body; KorBroadcastBodyRead refuses such a body
  // without it.
  int32_t rc = KorBroadcastBodyAppendText(writer, "");
  // Each pass writes only the flagged records of all objects, so an object without a class record
  // still puts its network and key records in their own sections. The first failing step stops
  // every later one.
  for (uint32_t i = 0; rc >= 0 && i < count; ++i) {
    if (!objects[i].hasClass) continue;
    rc = KorBroadcastClassText(&objects[i].classRecord, text, sizeof text);
    if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, text);
  }
  if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, "");
  for (uint32_t i = 0; rc >= 0 && i < count; ++i) {
    if (!objects[i].hasNetwork) continue;
    rc = KorBroadcastNetworkText(&objects[i].network, text, sizeof text);
    if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, text);
  }
  if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, "");
  for (uint32_t i = 0; rc >= 0 && i < count; ++i) {
    if (!objects[i].hasKey) continue;
    rc = KorBroadcastKeyText(&objects[i].key, text, sizeof text);
    if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, text);
    if (rc >= 0) rc = KorSerializerAppend(writer, objects[i].key.userHash, KOR_NAME_HASH_SIZE);
    if (rc >= 0) rc = KorSerializerAppend(writer, objects[i].key.groupHash, KOR_NAME_HASH_SIZE);
  }
  if (rc >= 0) rc = KorBroadcastBodyAppendText(writer, "");
  // Append answers positive lengths, so success collapses to KOR_OK. With count 0 the body is just
  // the four empty texts.
  return rc < 0 ? rc : KOR_OK;
}

int32_t KorBroadcastBodyRead(uint8_t nameType, const uint8_t* body, uint32_t length,
                             uint8_t relay, KorBroadcastRecords* out) {
  if (body == nullptr || out == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorDeserializer reader;
  KorDeserializerInit(&reader, body, length);
  // A single-type body is one section with no leading empty text; it ends at its first empty text,
  // and anything after that is ignored.
  switch (nameType) {
    case KOR_NAMETYPE_CLASS:
      return ReadSection(&reader, Section::kClass, relay, out);
    case KOR_NAMETYPE_NETWORK:
      return ReadSection(&reader, Section::kNetwork, relay, out);
    case KOR_NAMETYPE_KEY:
      return ReadSection(&reader, Section::kKey, relay, out);
    case KOR_NAMETYPE_ALL: {
      const char* first = KorDeserializerReadString(&reader);
      if (first == nullptr || first[0] != '\0') return Refuse();
      int32_t rc = ReadSection(&reader, Section::kClass, relay, out);
      // A body that ends early is not an error: at the end of the body the later ReadSection calls
      // read nothing and succeed.
      if (rc == KOR_OK) rc = ReadSection(&reader, Section::kNetwork, relay, out);
      if (rc == KOR_OK) rc = ReadSection(&reader, Section::kKey, relay, out);
      return rc;
    }
    default:
      return KOR_ERR_BAD_PACKET;
  }
}

int32_t KorBroadcastLookupNames(const uint8_t* body, uint32_t length, uint32_t max,
                                std::vector<const char*>* names,
                                std::vector<uint32_t>* lengths) {
  if (body == nullptr || names == nullptr || lengths == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorDeserializer reader;
  KorDeserializerInit(&reader, body, length);
  // The size test counts entries already in names, so max bounds the vector's total size, not only
  // this call's additions.
  while (names->size() < max && !KorDeserializerAtEnd(&reader)) {
    const char* text = KorDeserializerReadString(&reader);
    // Reading stops quietly at an empty or unreadable text, and the result is KOR_OK either way.
    // The stored pointers are the reader's, not copies made here, and lengths mark each name's
    // end: "objA=x" and "objB" both give 4.
    if (text == nullptr || text[0] == '\0') break;
    const char* equals = std::strchr(text, '=');
    names->push_back(text);
    lengths->push_back(static_cast<uint32_t>(equals != nullptr ? equals - text
                                                               : static_cast<long>(std::strlen(text))));
  }
  return KOR_OK;
}

bool KorBroadcastStampValid(const char* stamp) {
  if (stamp == nullptr) return false;
  // The NUL of a shorter text fails the digit test, so the loop never reads past a short string; a
  // longer text fails the final NUL check.
  for (uint32_t i = 0; i < KOR_TIMESTAMP_TEXT_LENGTH; ++i) {
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  }
  return stamp[KOR_TIMESTAMP_TEXT_LENGTH] == '\0';
}
