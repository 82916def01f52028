// The engine's ten periodic timers and its millisecond clock.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

constexpr int PORT_TIMER_SLOTS = 10;
constexpr uint16_t PORT_TIMER_OWNER = 0xFFFF;

// Reserved timer numbers.
constexpr uint16_t TIMER_SYSTEM_TICK = 0xFFFF;
constexpr uint16_t TIMER_ANIMATION_FRAME = 0xFFFE;
constexpr uint16_t TIMER_BUTTON_REPEAT = 0xFFFD;

uint16_t PortTimerStart(GuiObject* target, uint16_t number, uint32_t periodMs);
void PortTimerStop(GuiObject* target, uint16_t number);
void PortTimerStopAll(GuiObject* target);
void PortTimerTick();

// Clears the timer table (queue start-up and teardown do this).
void PortTimerTableClear();

// Milliseconds since 1 January 1601 UTC; intervals between two readings follow a
// monotonic source, so a change of the wall clock never fires or stalls a timer.
uint16_t PortTimeNow(uint64_t* now);
uint32_t PortTimeDiff(const uint64_t* earlier, const uint64_t* later);
uint16_t PortClockRead(uint64_t* now);

uint16_t PortTimerLockCreate();
void PortTimerLockDestroy();
uint16_t PortTimerLockWait(uint32_t timeoutMs);
uint16_t PortTimerLockRelease();

// For tests: whether a (target, number) timer runs, and in which slot (-1 none).
int PortTimerSlotOf(GuiObject* target, uint16_t number);
