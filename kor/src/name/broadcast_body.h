// The bodies of the broadcast naming packets: the texts a BIND, UNBIND or LOOKUP carries,
// one writer and one bounded reader. Texts are NUL-terminated; an empty text (one NUL)
// ends a section. A name-type-255 body is: empty text, class texts, empty text, network
// texts, empty text, key entries, empty text; a key entry is "name=timestamp" followed by
// the 40 raw bytes of userHash and groupHash.
#pragma once

#include <cstdint>
#include <vector>

#include "kor/src/name/name_records.h"
#include "kor/src/util/kor_serializer.h"

// Packet kinds.
enum : uint8_t {
  KOR_BROADCAST_DISCOVER = 1,
  KOR_BROADCAST_LOOKUP = 2,
  KOR_BROADCAST_BIND = 3,
  KOR_BROADCAST_UNBIND = 4,
};

// The DISCOVER body, with its NUL (27 bytes).
constexpr char KOR_BROADCAST_DISCOVER_TEXT[] = "initialize_Server_discover";

// One object's three records as a BIND or UNBIND carries them.
struct KorBroadcastObject {
  bool hasClass = false;
  KorNameRecord classRecord{};
  bool hasNetwork = false;
  KorNetworkRecord network{};
  bool hasKey = false;
  KorKeyNameRecord key{};
};

// What a received body held, in body order.
struct KorBroadcastRecords {
  std::vector<KorNameRecord> classes;
  std::vector<KorNetworkRecord> networks;
  std::vector<KorKeyNameRecord> keys;
  bool keyCut = false;  // a key entry without its 40 bytes ended the body
};

// Appends a text with its NUL. Its length with the NUL; the writer's codes.
int32_t KorBroadcastBodyAppendText(KorSerializer* writer, const char* text);
// The text forms: "name=class,stamp", "name=type,parameter,stamp", "name=stamp" (the key
// entry's text). Bytes written without the NUL; -7; -8 when out is too small.
int32_t KorBroadcastClassText(const KorNameRecord* record, char* out, uint32_t size);
int32_t KorBroadcastNetworkText(const KorNetworkRecord* record, char* out, uint32_t size);
int32_t KorBroadcastKeyText(const KorKeyNameRecord* record, char* out, uint32_t size);
// Bytes the object adds to a name-type-255 body.
uint32_t KorBroadcastObjectSize(const KorBroadcastObject& object);
// A whole name-type-255 body of the objects. 0; -7; the writer's codes.
int32_t KorBroadcastBodyWriteAll(KorSerializer* writer, const KorBroadcastObject* objects,
                                 uint32_t count);

// Reads a plaintext body of a BIND or UNBIND of name type 1, 2, 3 or 255 (relay goes into
// the network records). 0; -7 null arguments; -31 an unsupported name type, a body of
// type 255 that does not begin with the empty text, or a text that does not parse (a
// class text "name=class,stamp", a network text "name=type,parameter,stamp" or with four
// fields the first two and the last, stamps of exactly 17 digits). A key entry without
// its 40 bytes is skipped (keyCut). Nothing outside the body is read and nothing is
// logged: the caller decides how often a peer's bad bodies are worth a line.
int32_t KorBroadcastBodyRead(uint8_t nameType, const uint8_t* body, uint32_t length,
                             uint8_t relay, KorBroadcastRecords* out);
// The object names of a LOOKUP body (texts up to an empty text, each up to its "="),
// at most max of them. 0; -7.
int32_t KorBroadcastLookupNames(const uint8_t* body, uint32_t length, uint32_t max,
                                std::vector<const char*>* names, std::vector<uint32_t>* lengths);

// True for exactly 17 decimal digits.
bool KorBroadcastStampValid(const char* stamp);
