/*
 * Starts the port in a fixed order: the display first (its failure stops everything), then the
 * service table, so the font-start service can be looked up, then the dynamic images. A missing
 * font service counts as success, 1. A failed font start still finishes start-up but returns 0,
 * the same value as a display failure; only PortGetLastError tells the two apart.
 */
#include "engine/port/port_startup.h"

#include "common/log.h"
#include "engine/port/port_display.h"
#include "engine/port/port_locale.h"
#include "engine/port/port_services.h"

namespace {
uint16_t s_lastError = 0;
}  // namespace

void PortSetLastError(uint16_t code) { s_lastError = code; }

uint16_t PortGetLastError() { return s_lastError; }

uint16_t PortStartup(void* arg) {
  if (PortDisplayInit(arg) == 0) {
    PortSetLastError(PORT_ERR_DISPLAY);
    LOG_ERROR("PORT", "PortStartup: PortDisplayInit()=0");
    return 0;
  }
  PortBindServices();
  uint32_t fontResult = 1;
  if (auto fontInit = PortServiceAs<SvcNoArgsFn>(SVC_FONT_INIT)) {
    fontResult = fontInit();
    if (fontResult == 0) {
      PortSetLastError(PORT_ERR_FONT);
      LOG_ERROR("PORT", "PortStartup: font service start=0");
    }
  }
  DynamicImageInit();
  return static_cast<uint16_t>(fontResult & 0xFFFFu);
}

void PortShutdown() { PortDisplayTerm(); }
