// Romaji composition of the input-method edit part: which edit a typed character makes
// while Latin letters are being turned into half-width katakana by the host's romaji
// lookup (host service 132). Kept apart from the part so that the decisions can be
// checked against any lookup, the host's or a made-up one.
#pragma once

#include <cstdint>

#include "engine/port/port_services.h"

// Letters of an unfinished syllable: at most this many, plus a terminator.
constexpr uint16_t IME_PENDING_MAX = 3;

// Answers of the romaji lookup.
enum : uint16_t {
  ROMAJI_NO_ENTRY = 0,
  ROMAJI_NEEDS_SECOND = 1,
  ROMAJI_NEEDS_THIRD = 2,
  ROMAJI_COMPLETE = 3,
};

// A replacement unit that stands for the carried letter (the last letter typed, which
// begins the next syllable).
constexpr char16_t ROMAJI_CARRIED = 0x0001;

// The letters typed so far and not yet converted; they also stand in the text.
struct ImePending {
  char16_t letters[IME_PENDING_MAX + 1] = {};

  [[nodiscard]] uint16_t Count() const;
  void Clear();
  // Drops the last letter; nothing when empty.
  void DropLast();
};

// What the box looks like when the character arrives.
struct ImeComposeContext {
  uint32_t caret = 0;
  uint32_t length = 0;
  uint32_t capacity = 0;
  bool overwrite = false;
};

// The edit to make for one typed character.
struct ImeComposeStep {
  enum class Action : uint8_t {
    kOrdinary,  // insert the character as typed (with the overwrite removal)
    kPending,   // insert it as a pending letter (extra room, no overwrite removal)
    kReplace,   // erase, delete, then insert the replacement
  };
  Action action = Action::kOrdinary;
  uint16_t eraseBefore = 0;  // Backspaces that take the pending letters out of the text
  uint16_t deleteAt = 0;     // Deletes at the caret (overwrite) for what the units cover
  // Units to insert in turn, the carried letter already in place; ends at a 0 unit.
  char16_t insert[IME_PENDING_MAX + 1] = {};
  // Index in insert of the carried letter, which stays pending; -1 without one.
  int16_t carriedAt = -1;
};

// Appends the character to the pending letters, asks the lookup and answers the edit;
// the pending letters are left as they are after it. A null lookup, a 0 character, a
// lookup that wants a fourth letter or answers 3 without a replacement all count as
// answer 0. Only the first IME_PENDING_MAX units of a replacement are used.
ImeComposeStep ImeCompose(ImePending* pending, char16_t character,
                          const ImeComposeContext& context, SvcRomajiLookupFn lookup);
