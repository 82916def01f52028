// Port start-up and shutdown.
#pragma once

#include <cstdint>

constexpr uint16_t PORT_ERR_DISPLAY = 1004;
constexpr uint16_t PORT_ERR_FONT = 1005;
constexpr uint16_t PORT_ERR_NO_PARENT = 2;

// Starts the display, binds the host services, starts the font service and clears
// the dynamic-image table. 0 when the display failed; otherwise the low 16 bits of
// the font service's start result (1 when no font service is bound).
uint16_t PortStartup(void* arg);
void PortShutdown();

void PortSetLastError(uint16_t code);
uint16_t PortGetLastError();
