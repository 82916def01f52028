/*
 * Keeps a table from numbered host-service ids to function pointers. PortBindServices fills every
 * fetched id with the host's binding if there is one, else with the port's own function or null.
 * PortServiceSetHostBinding records a host function; after the first bind it also refreshes that
 * slot at once, and before it the binding waits for PortBindServices. Writers take s_writeGuard.
 * Readers take no lock and load the atomic slot through PortServiceGet.
 */
#include "engine/port/port_services.h"

#include <array>
#include <atomic>
#include <mutex>

#include "common/log.h"
#include "engine/port/port_copy_area.h"
#include "engine/port/port_font.h"
#include "engine/port/port_image.h"
#include "engine/port/port_misc.h"
#include "engine/port/port_text_transform.h"

// The table is written on the main thread at start-up (and when the host rebinds
// a service), but read from any thread that reaches the engine mutex through it:
// the slots are atomic so a reader always sees a whole pointer.

namespace {

// Ids index the arrays directly. Slots below SVC_FIRST_ID exist but are never filled or read,
// because PortServiceGet rejects those ids first.
constexpr size_t kSlots = SVC_LAST_ID + 1;

// Serialises every write to s_table, s_hostBindings and s_bound. PortServiceGet never takes it.
std::mutex s_writeGuard;
std::array<std::atomic<PortServiceFn>, kSlots> s_table{};
// Plain pointers, read and written only under s_writeGuard. A null entry means the host has not
// bound that id.
std::array<PortServiceFn, kSlots> s_hostBindings{};
// Stays false until PortBindServices runs. While false, a host binding is only recorded, not
// published.
bool s_bound = false;

// The drawing hooks are called with one argument: their no-op takes it, so the call
// through SvcDrawHookFn matches the function's own type.
void PortDrawHookNop(uintptr_t /*arg*/) {}

// Erases the function's real type. A caller must cast back to the id's own signature with
// PortServiceAs before calling, because a call through a mismatched function-pointer type is
// undefined behaviour.
template <typename F>
PortServiceFn AsService(F fn) {
  return reinterpret_cast<PortServiceFn>(fn);
}

// The port's own function for an id, or null.
PortServiceFn PortOwnService(uint32_t id) {
  // Ids without a case, such as 50, 51, 127 and 133, get null here, so only a host binding can
  // fill them.
  switch (id) {
    // Ids 18 and 19 have no named constant; the port answers 0 for both.
    case 18:
    case 19:
      return AsService(&PortReturnZero);
    case SVC_NOP:
      return &PortNop;
    case SVC_MUTEX_CREATE:
      return AsService(&PortEngineMutexCreate);
    case SVC_MUTEX_CLOSE:
      return AsService(&PortEngineMutexClose);
    case SVC_MUTEX_LOCK:
      return AsService(&PortEngineMutexLock);
    case SVC_MUTEX_UNLOCK:
      return AsService(&PortEngineMutexUnlock);
    case SVC_ROMAJI_LOOKUP:
      return AsService(&PortRomajiLookup);
    case SVC_DRAW_END:
      return AsService(&PortDrawHookNop);
    case SVC_COPY_AREA:
      return AsService(&PortCopyArea);
    case SVC_COPY_AREA_2:
      return AsService(&PortCopyAreaVariant);
    case SVC_IMAGE_CACHE_INIT:
      return AsService(&PortImageCacheInit);
    case SVC_IMAGE_CACHE_TERM:
      return AsService(&PortImageCacheTerm);
    case SVC_IMAGE_CACHE_GET:
      return AsService(&PortImageCacheGet);
    case SVC_IMAGE_CACHE_REMOVE:
      return AsService(&PortImageCacheRemove);
    case SVC_TEXT_TRANSFORM:
      return AsService(&PortTextTransform);
    case SVC_FONT_INIT:
      return AsService(&PortFontInit);
    case SVC_FONT_OPEN:
      return AsService(&PortFontOpen);
    case SVC_FONT_SET_SIZE:
      return AsService(&PortFontSetSize);
    case SVC_FONT_GET_SIZE:
      return AsService(&PortFontGetSize);
    case SVC_FONT_SET_ATTR:
      return AsService(&PortFontSetAttr);
    case SVC_FONT_GET_ATTR:
      return AsService(&PortFontGetAttr);
    case SVC_FONT_GLYPH:
      return AsService(&PortFontRenderGlyph);
    case SVC_FONT_CLOSE:
      return AsService(&PortFontClose);
    case SVC_FONT_TERM:
      return AsService(&PortFontTerm);
    case SVC_FONT_FACE_COUNT:
      return AsService(&PortFontFaceCount);
    case SVC_FONT_FACE_NAME:
      return AsService(&PortFontFaceName);
    case SVC_FONT_METRICS:
      return AsService(&PortFontMeasureGlyph);
    case SVC_FONT_HEIGHT:
      return AsService(&PortFontHeight);
    case SVC_FONT_BASE_WIDTH:
      return AsService(&PortFontBaseWidth);
    case SVC_STR_LEN:
      return AsService(&PortStrLen);
    case SVC_STR_PREV:
      return AsService(&PortStrPrevChar);
    case SVC_STR_NEXT:
      return AsService(&PortStrNextChar);
    default:
      return nullptr;
  }
}

// Caller holds s_writeGuard.
void PortRefreshSlot(uint32_t id) {
  PortServiceFn host = s_hostBindings[id];
  // A host binding wins. A null host binding falls back to the port's own function, so unbinding
  // restores the default. The release store pairs with the acquire load in PortServiceGet.
  s_table[id].store(host != nullptr ? host : PortOwnService(id), std::memory_order_release);
}

}  // namespace

bool PortServiceIsFetched(uint32_t id) {
  // The ranges add up to 59 ids: 14, 3, 1, 5, 8, 4 and 24.
  return (id >= 12 && id <= 25) || (id >= 36 && id <= 38) || id == 43 ||
         (id >= 48 && id <= 52) || (id >= 100 && id <= 107) || (id >= 110 && id <= 113) ||
         (id >= 120 && id <= 143);
}

PortServiceFn PortServiceGet(uint32_t id) {
  if (!PortServiceIsFetched(id)) {
    return nullptr;
  }
  // Null for every id until PortBindServices runs, since the table starts zeroed.
  return s_table[id].load(std::memory_order_acquire);
}

void PortBindServices() {
  std::lock_guard<std::mutex> lock(s_writeGuard);
  for (uint32_t id = SVC_FIRST_ID; id <= SVC_LAST_ID; ++id) {
    if (PortServiceIsFetched(id)) {
      PortRefreshSlot(id);
    }
  }
  // Set last, so that bindings made from now on are published at once.
  s_bound = true;
}

bool PortServiceSetHostBinding(uint32_t id, PortServiceFn fn) {
  if (!PortServiceIsFetched(id)) {
    LOG_ERROR("PORT", "PortServiceSetHostBinding: id %u is not a service", id);
    return false;
  }
  std::lock_guard<std::mutex> lock(s_writeGuard);
  s_hostBindings[id] = fn;
  if (s_bound) {
    PortRefreshSlot(id);
  }
  return true;
}

// Also clears s_bound, so a later host binding again waits for PortBindServices.
void PortServicesResetForTesting() {
  std::lock_guard<std::mutex> lock(s_writeGuard);
  for (uint32_t id = 0; id < kSlots; ++id) {
    s_table[id].store(nullptr, std::memory_order_release);
    s_hostBindings[id] = nullptr;
  }
  s_bound = false;
}

void PortNop() {}

uint32_t PortReturnZero() { return 0; }
