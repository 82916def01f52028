/*
 * Keeps the letters of an unfinished syllable as a 0-terminated array and decides, for one typed
 * character, which edit the input-method part makes. ImeCompose appends the character, asks the
 * lookup and answers an ordinary insert, a pending insert or a replacement; the caller applies the
 * step. An ordinary answer empties the pending letters; a replacement leaves at most the carried
 * letter.
 */
#include "engine/parts/ime_composition.h"

uint16_t ImePending::Count() const {
  uint16_t n = 0;
  // Stops at the first 0 unit, so a letter after a 0 is never counted.
  while (n < IME_PENDING_MAX && letters[n] != 0) {
    ++n;
  }
  return n;
}

void ImePending::Clear() {
  for (char16_t& unit : letters) {
    unit = 0;
  }
}

void ImePending::DropLast() {
  const uint16_t n = Count();
  if (n > 0) {
    letters[n - 1] = 0;
  }
}

namespace {

ImeComposeStep Ordinary(ImePending* pending) {
  pending->Clear();
  return ImeComposeStep{};
}

}  // namespace

ImeComposeStep ImeCompose(ImePending* pending, char16_t character,
                          const ImeComposeContext& context, SvcRomajiLookupFn lookup) {
  const uint16_t before = pending->Count();
  // A full pending set cannot take the letter: the lookup would have to read a fourth.
  if (lookup == nullptr || character == 0 || before >= IME_PENDING_MAX) {
    return Ordinary(pending);
  }
  pending->letters[before] = character;
  pending->letters[before + 1] = 0;

  const char16_t* replacement = nullptr;
  const uint16_t answer = lookup(pending->letters, &replacement);
  if (answer == ROMAJI_NEEDS_SECOND || answer == ROMAJI_NEEDS_THIRD) {
    // A letter that would fill every slot leaves no room for the next one, so at most two letters
    // stay pending between calls.
    if (before + 1 >= IME_PENDING_MAX) {
      return Ordinary(pending);
    }
    ImeComposeStep step;
    step.action = ImeComposeStep::Action::kPending;
    return step;
  }
  if (answer != ROMAJI_COMPLETE || replacement == nullptr) {
    return Ordinary(pending);
  }

  ImeComposeStep step;
  step.action = ImeComposeStep::Action::kReplace;
  uint16_t units = 0;
  // Only the first IME_PENDING_MAX units of the replacement are read, whether or not it ends
  // earlier.
  while (units < IME_PENDING_MAX && replacement[units] != 0) {
    ++units;
  }
  const bool carries = units >= 2 && replacement[1] == ROMAJI_CARRIED;
  char16_t carried = 0;
  // The carried letter is kept only when the caret is inside the capacity and the box has room:
  // overwrite, or length below capacity.
  if (carries && context.caret < context.capacity &&
      (context.overwrite || context.length < context.capacity)) {
    carried = pending->letters[1];
  }
  // The typed character never entered the text; only the `before` letters already there are
  // erased.
  step.eraseBefore = before;
  if (context.overwrite) {
    // Example: pending "t", typed "t", replacement of two units with the second being
    // ROMAJI_CARRIED: eraseBefore 1, with overwrite deleteAt 1, insert is the first unit then 't',
    // carriedAt 1, pending "t".
    step.deleteAt = carries ? 1 : units;
  }
  uint16_t out = 0;
  for (uint16_t i = 0; i < units; ++i) {
    const char16_t unit = replacement[i] == ROMAJI_CARRIED ? carried : replacement[i];
    // Without a carried letter its place stays empty: a 0 unit must never reach the text.
    if (unit == 0) {
      continue;
    }
    if (replacement[i] == ROMAJI_CARRIED) {
      step.carriedAt = static_cast<int16_t>(out);
    }
    step.insert[out++] = unit;
  }
  pending->Clear();
  pending->letters[0] = carried;
  return step;
}
