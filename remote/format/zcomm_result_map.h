// The two result maps of the remote GUI: middleware codes into the internal codes, and the
// internal codes into the public ones that the shell and the wrappers hand out.
#pragma once

#include <cstdint>

// The internal code for a middleware result; any code without a pair gives
// ZCOMM_ERR_FAILURE.
int32_t ZCommConvertKorError(int32_t korCode);

// The public code for an internal result: 0 to -25 stay as they are, except the argument
// and unknown-type codes, which callers outside only see as a failure (-1); anything else
// is -1 too.
int32_t ZCommPublicResult(int32_t internalCode);
