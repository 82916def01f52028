// The engine message queue: one ring of 50 slots, safe to post to from any thread.
#pragma once

#include <cstdint>

#include "engine/port/port_types.h"

constexpr int PORT_QUEUE_SLOTS = 50;
constexpr uint32_t PORT_WAIT_FOREVER = 0xFFFFFFFFu;

uint16_t PortMsgQueueInit();
void PortMsgQueueTerm();

EngineMessage* PortMsgBuild(EngineMessage* msg, uint32_t code, GuiObject* target, uintptr_t p1,
                            uintptr_t p2);

// 1 queued (or, with unique = 1, a message of that code was already queued), 0 refused.
uint16_t PortMsgPost(EngineMessage msg, uint16_t unique);

// Waits (pumping window messages) and takes the oldest message. 1 taken, 0 none.
uint16_t PortMsgGet(EngineMessage* out, uint32_t timeoutMs);

void PortMsgPurgeTimer(GuiObject* target, uint16_t number);
void PortMsgPurgeTarget(GuiObject* target);
uint16_t PortMsgIsQueued(uint32_t code);

// Copies the first queued message with that code into out (taken under the queue
// lock); 1 found, 0 none.
uint16_t PortMsgFind(uint32_t code, EngineMessage* out);

// Waits for the queue or window input, then pumps window messages; a quit request
// becomes MSG_QUIT. 1 when pumped, 0 on time-out or when the queue is not started.
uint16_t PortWaitAndPump(uint32_t timeoutMs);

uint16_t PortQueueLock(uint32_t timeoutMs);
void PortQueueUnlock();
void PortQueueSignal();
void PortQueueUnsignal();
uint16_t PortQueueEventsCreate();
void PortQueueEventsClose();

// Messages queued and not yet taken or purged.
int16_t PortQueuePendingCount();

// The queue's not-empty eventfd (readable while messages are pending), -1 when none.
int PortQueueEventFd();
