// Text helpers shared by the configuration, the name files and the transfer settings.
// Blanks are ASCII white space only; bytes from 0x80 on are never blanks.
#pragma once

#include <cstdint>

// A copy made with KorMalloc (free with KorFree); null stays null, null when out of memory.
char* KorTextDup(const char* text);
// The first character that is not a blank (null stays null).
char* KorTextTrimStart(char* text);
// Cuts trailing blanks in place; returns text.
char* KorTextTrimEnd(char* text);
// Both ends: the returned pointer lies inside text.
char* KorTextTrim(char* text);
// ASCII letters only, in place; returns text.
char* KorTextToLower(char* text);
// The first / last occurrence of c becomes the NUL that ends the first part; returns the
// rest, null when c does not occur (text unchanged).
char* KorTextSplitFirst(char* text, char c);
char* KorTextSplitLast(char* text, char c);
// The number in the text's leading part: blanks, a sign, digits (as atoi). 0 for null or
// no digits; saturates at the int32 limits.
int32_t KorTextLeadingNumber(const char* text);
// True when the whole text is a decimal integer within int32 (optional leading blanks and
// sign, then digits only); the empty text reads as 0.
bool KorTextWholeNumber(const char* text, int32_t* out);
