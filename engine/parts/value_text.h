// Numbers to and from UTF-16 text through a printf-style format string. Formats are
// project strings, and guiclient receives them from the network, so every format is
// checked before use and nothing here goes through the C library's formatting: a format
// holds exactly one conversion of the caller's family with optional flags (- + space # 0),
// width and precision (no '*'), and the length modifiers 'h' and 'l' with the meaning they
// had on the 32-bit devices the projects were written for ('l' is 32 bits; "%lf" reads a
// double). "%%" and literal text are kept. Anything else ("%s", "%n", "%p", "%lld", a second
// conversion, a lone '%') is refused.
#pragma once

#include <cstdint>

enum ValueTextFamily : uint8_t {
  VALUE_TEXT_INTEGER = 0,  // d i u x X o
  VALUE_TEXT_REAL = 1,     // f F e E g G
};

// True when the terminated format is one the family may use.
bool ValueTextCheckFormat(const char16_t* format, ValueTextFamily family);

// printf-style output of one 32-bit integer argument (the conversion decides how its
// bits read: d i signed, u x X o unsigned; 'h' narrows to 16 bits first, as the C
// library does). Writes at most `capacity` units and a terminator into `out` (which holds
// capacity + 1 units), cutting longer output at the capacity whatever the width asks.
// Answers the units written, or -1 for a refused format or a null argument (out is then
// left untouched).
int32_t ValueTextFormatInt(char16_t* out, uint32_t capacity, const char16_t* format,
                           uint32_t bits);
// The same for one real argument (an f32 passed widened to a double).
int32_t ValueTextFormatReal(char16_t* out, uint32_t capacity, const char16_t* format,
                            double value);

// scanf-style input of one number from the terminated text, with the C library's rules for
// white space, literal text and each conversion. Integers that do not fit the
// conversion's 32-bit range (16-bit with 'h') saturate at its ends, so range checks see
// them out of range; the answer is stored widened in *out: signed conversions
// sign-extended, unsigned ones zero-extended. Answers 1 when a number was converted (out
// written), 0 when none was (out untouched), -1 for a refused format or a null argument.
int32_t ValueTextReadInt(const char16_t* text, const char16_t* format, int64_t* out);
// The same for reals; the value read is stored as an f32 ("%f" and "%lf" alike).
int32_t ValueTextReadReal(const char16_t* text, const char16_t* format, float* out);
