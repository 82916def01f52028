// Small port services reached through the host-service table: the engine mutex, the
// UTF-16 string steps of the text code and the romaji lookup of the input-method edit
// part.
#pragma once

#include <cstdint>

struct DrawTarget;

uint32_t PortEngineMutexCreate();
uint32_t PortEngineMutexClose();
uint16_t PortEngineMutexLock(uint32_t timeoutMs);
uint32_t PortEngineMutexUnlock();

// String steps (host services 36 to 38). A character is one UTF-16 unit here: a
// surrogate pair or a base letter with its combining marks is two or more steps.
// Positions point into the string; the context is not used. A null string answers
// 0 or null (logged).
//
// Units before the terminating 0.
int32_t PortStrLen(DrawTarget* dc, const char16_t* text);
// One unit back; null for the first position or an empty string; the last character
// for a position that is not in the string (the terminator counts as in it).
const char16_t* PortStrPrevChar(DrawTarget* dc, const char16_t* text,
                                const char16_t* position);
// One unit on; the terminator for the last character, the terminator itself or a
// position that is not in the string; the string itself when it is empty.
const char16_t* PortStrNextChar(DrawTarget* dc, const char16_t* text,
                                const char16_t* position);

char16_t PortAsciiUpper(char16_t unit);

// Match state: 0 no entry, 1 needs a second letter, 2 needs a third, 3 match (result
// then points at the entry's four result units).
uint16_t PortRomajiLookup(const char16_t* letters, const char16_t** result);

struct RomajiEntry {
  char16_t spelling[3];
  char16_t result[4];
};

constexpr int ROMAJI_ENTRY_COUNT = 254;
// The table: ROMAJI_ENTRY_COUNT entries sorted by spelling, then an end entry whose
// first letter is 0.
extern const RomajiEntry kRomajiTable[ROMAJI_ENTRY_COUNT + 1];
