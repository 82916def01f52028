// The broadcast naming: the broadcast sockets of the configured networks, one listener
// thread per socket that checks and queues received packets, one processing thread that
// handles them one at a time (all name-table changes and handler calls happen there), the
// lookup waiters, and the sends of DISCOVER, LOOKUP, BIND and UNBIND.
//
// A broadcast is one datagram: a packet above 50000 bytes is refused with -45. Without a
// broadcast key there is no encryption and no CMAC, and any host can announce names.
#pragma once

#include <cstdint>

#include "kor/src/name/broadcast_body.h"
#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/transport/broadcast/broadcast.h"

// Network type of a send that goes out on every network.
constexpr uint32_t KOR_BROADCAST_ALL_NETWORKS = 127;
constexpr int32_t KOR_BROADCAST_QUEUE_MAX = 100;
constexpr int32_t KOR_BROADCAST_LOOKUP_MAX = 10;
// Largest datagram the naming sends.
constexpr uint32_t KOR_BROADCAST_DATAGRAM_MAX = 50000;
// Announced lengths outside this are refused before anything is allocated.
constexpr uint32_t KOR_BROADCAST_PACKET_MAX = 65535;

// A received packet on its way to the name handler: the plaintext body (with one NUL
// more than the packet held, so its last text is terminated) and the socket it came on.
struct KorBroadcastPacket {
  KorPacketHeader header;
  uint8_t kind = 0;
  uint8_t nameType = 0;
  uint8_t relay = 0;
  const uint8_t* body = nullptr;
  uint32_t bodyLength = 0;  // without the added NUL
  KorBroadcastTransport* socket = nullptr;
};

using KorBroadcastNameHandler = void (*)(const KorBroadcastPacket* packet);

// Runtime step 10: reads the switches; with "EnableBroadcast" 0 nothing else (0). 0; -12;
// -16 no network list; -27 no network type with a factory; the last socket failure when
// none started; -1 thread failures. A failed start leaves nothing behind.
int32_t KorBroadcastStart();
// Joins every thread (each wakes at once: its stop event or semaphore), closes the
// sockets, drops what is queued. Safe when not started.
void KorBroadcastStop();
bool KorBroadcastStarted();

// One packet through every socket of the network type (127: all) whose parameter matches
// the filter (host and port; null: every socket). Bytes of the last packet sent; -62
// disabled; -16 not started; -7 a bad kind, name type or a missing body for kinds 2..4;
// -45 a packet above 50000 bytes; -61 encryption; the socket's code. No matching socket:
// nothing goes out (0).
int32_t KorBroadcastSend(const uint8_t* body, uint32_t length, const uint8_t* extra,
                         uint32_t extraLength, uint8_t kind, uint8_t nameType,
                         uint32_t networkType, const char* parameter, uint8_t relay);
// DISCOVER on every socket (handle slot 14). 0; -62; -16; a send failure (logged).
int32_t KorrtBroadcastSend();
// A name-type-255 BIND or UNBIND of the object's class, network and key records on the
// sockets of that network. Reserved names are never sent (0). 0 or the send's code.
int32_t KorBroadcastSendBind(uint32_t networkType, const char* parameter, const char* name);
int32_t KorBroadcastSendUnbind(uint32_t networkType, const char* parameter, const char* name);
// LOOKUP on every network and the wait for an answer ("LookupResponseTimeout"): a copy
// of the record (KorFree) when an answer for (type, name) came, else null. Null when
// disabled, not started, the time-out is 0, or 10 lookups wait already.
void* KorBroadcastLookup(int32_t nameType, const char* name);
// Look-ups waiting for an answer now.
int32_t KorBroadcastLookupWaiting();
// True on the processing thread: a look-up there must not wait for an answer that only
// this thread could handle.
bool KorBroadcastOnProcessingThread();
// The DISCOVER answer of every socket: each socket's local objects as BINDs.
int32_t KorBroadcastAnnounceAll();

// Sockets of a network type: count; -16 not started.
int32_t KorBroadcastSocketCount(uint32_t networkType);
// 0; -42 no socket list for the type; -11 bad index; -13 buffer too small (*written
// gets the size needed with the NUL).
int32_t KorBroadcastSocketParameter(uint32_t networkType, int32_t index, char* out,
                                    uint32_t size, uint32_t* written);

// The name handler of the processing thread. Replacing or removing it returns only when
// the processing thread is not inside the old one.
void KorBroadcastSetNameHandler(KorBroadcastNameHandler handler);
// The name resolver's handler: DISCOVER, LOOKUP, BIND and UNBIND against the name table.
void KorBroadcastHandleNames(const KorBroadcastPacket* packet);

// A received datagram from the listener's checks to the handler, on the caller's thread
// (fuzzing and tests). 0, or the code of the refusing check.
int32_t KorBroadcastProcessDatagram(KorBroadcastTransport* socket, const uint8_t* data,
                                    uint32_t length);
// Socket matching: equal resolved host and port, the prefix not compared.
bool KorBroadcastParameterMatches(const char* a, const char* b);
