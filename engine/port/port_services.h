// The host-service table: the engine's numbered entry points into its host.
// Callers fetch a service, test it for null and fall back when it is absent.
#pragma once

#include <cstdint>

// A bound service. Each id has its own signature (see the id list); callers cast
// to it with PortServiceAs.
using PortServiceFn = void (*)();

enum : uint32_t {
  SVC_FONT_INIT = 12,
  SVC_FONT_OPEN = 13,
  SVC_FONT_SET_SIZE = 14,
  SVC_FONT_GET_SIZE = 15,
  SVC_FONT_SET_ATTR = 16,
  SVC_FONT_GET_ATTR = 17,
  SVC_FONT_GLYPH = 20,
  SVC_FONT_CLOSE = 21,
  SVC_FONT_TERM = 22,
  SVC_NOP = 23,
  SVC_FONT_FACE_COUNT = 24,
  SVC_FONT_FACE_NAME = 25,
  SVC_STR_LEN = 36,
  SVC_STR_PREV = 37,
  SVC_STR_NEXT = 38,
  SVC_COPY_AREA = 48,
  SVC_COPY_AREA_2 = 49,
  SVC_EXT_IMAGE_GET = 50,
  SVC_EXT_IMAGE_RELEASE = 51,
  SVC_FONT_METRICS = 52,
  SVC_CONTAINER_HOOK = 124,
  SVC_TIMER_OWNER = 126,
  SVC_DRAW_CARET = 127,
  SVC_MUTEX_CREATE = 128,
  SVC_MUTEX_CLOSE = 129,
  SVC_MUTEX_LOCK = 130,
  SVC_MUTEX_UNLOCK = 131,
  SVC_ROMAJI_LOOKUP = 132,
  SVC_DRAW_BEGIN = 133,
  SVC_DRAW_END = 134,
  SVC_GLYPH_ACCEL = 135,
  SVC_TEXT_TRANSFORM = 137,
  SVC_FONT_HEIGHT = 138,
  SVC_FONT_BASE_WIDTH = 139,
  SVC_IMAGE_CACHE_INIT = 140,
  SVC_IMAGE_CACHE_TERM = 141,
  SVC_IMAGE_CACHE_GET = 142,
  SVC_IMAGE_CACHE_REMOVE = 143,
};

constexpr uint32_t SVC_FIRST_ID = 12;
constexpr uint32_t SVC_LAST_ID = 143;

struct DrawTarget;
struct FontHandle;

// Signatures of the bound services, shared by callers and by whoever binds them.
using SvcNoArgsFn = uint32_t (*)();
using SvcDrawHookFn = void (*)(uintptr_t arg);
using SvcMutexLockFn = uint16_t (*)(uint32_t timeoutMs);
using SvcRomajiLookupFn = uint16_t (*)(const char16_t* letters, const char16_t** result);
using SvcTimerOwnerFn = uint16_t (*)();
using SvcFontCloseFn = void (*)(FontHandle* font);
// String steps (36 to 38): the context comes first and is not used.
using SvcStrLenFn = int32_t (*)(DrawTarget* dc, const char16_t* text);
using SvcStrStepFn = const char16_t* (*)(DrawTarget* dc, const char16_t* text,
                                         const char16_t* position);
// Caret request in device coordinates; the host draws it and answers.
using SvcDrawCaretFn = int32_t (*)(DrawTarget* dc, uint16_t kind, uint32_t value, int16_t x,
                                   int16_t y, uint16_t width, uint16_t height);

// True for the 59 ids the table holds.
bool PortServiceIsFetched(uint32_t id);

// The function bound to an id after PortBindServices, or null.
PortServiceFn PortServiceGet(uint32_t id);

template <typename F>
F PortServiceAs(uint32_t id) {
  return reinterpret_cast<F>(PortServiceGet(id));
}

// Fills the table: the port's own functions, then the host's bindings on top.
void PortBindServices();

// The host's binding of a fetched id (the shell binds 127 and 133, for example);
// null unbinds. Takes effect at PortBindServices and, once bound, at once.
// False for an id the table does not hold.
bool PortServiceSetHostBinding(uint32_t id, PortServiceFn fn);

// Clears the table and the host bindings (tests).
void PortServicesResetForTesting();

void PortNop();
uint32_t PortReturnZero();
