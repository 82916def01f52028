// The text form of a call target: object name, '.', method name. Object names may hold
// dots themselves; the method is what follows the last '.'.
#pragma once

#include <cstddef>
#include <cstdint>

struct KorCallTarget {
  char object[256] = {};
  char method[256] = {};
};

// Writes object + "." + method into out. The length written; -7 for null arguments;
// -13 when it does not fit capacity (out then holds "").
int32_t KorCallTargetJoin(char* out, size_t capacity, const char* object, const char* method);
// Splits at the last '.'. 0; -7 for null arguments; -39 when the target has no '.' or a
// part is longer than 255 characters (out unchanged then).
int32_t KorCallTargetSplit(KorCallTarget* out, const char* target);
