// Small port services reached through the host-service table: the engine mutex and
// the romaji lookup of the input-method edit part.
#pragma once

#include <cstdint>

uint32_t PortEngineMutexCreate();
uint32_t PortEngineMutexClose();
uint16_t PortEngineMutexLock(uint32_t timeoutMs);
uint32_t PortEngineMutexUnlock();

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
