// The request relay behind network type 2 ("udp"): middleware packets travel inside relay
// datagrams over one bound UDP socket per relay server. A receive thread reads the
// datagrams; requests queue for the agent, replies go to the waiting caller by the name of
// the remote object (one relay session per name on the calling side).
//
// Relay datagram, big-endian:
//   u32 total length (this word included), u32 method (4 request, 5 reply), u32 request id,
//   u32 len1 + object name with NUL, u32 len2 + reply address with NUL, u32 len3 + packet.
// A datagram longer than 50000 bytes leaves in pieces of 50000; the receiver collects
// the pieces of each sender apart, so other senders' datagrams may come between them.
#pragma once

#include <atomic>
#include <cstdint>

#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/kor_packet.h"

struct KorSocket;
struct KorSerializer;
struct KorTurnServer;

constexpr uint32_t KOR_TURN_METHOD_REQUEST = 4;
constexpr uint32_t KOR_TURN_METHOD_REPLY = 5;
// The fixed words: total, method, id and the three field lengths.
constexpr uint32_t KOR_TURN_HEADER_SIZE = 24;
// Name and reply address, each with its NUL.
constexpr uint32_t KOR_TURN_FIELD_MAX = 256;
constexpr uint32_t KOR_TURN_DATAGRAM_MAX = KOR_PACKET_MAX + 536;
constexpr uint32_t KOR_TURN_PIECE = 50000;
// Relay servers a process may register.
constexpr int32_t KOR_TURN_SERVER_MAX = 2;
// Waiting for the next piece of a datagram.
constexpr int32_t KOR_TURN_PIECE_WAIT_MS = 1000;
// Senders whose datagrams are collected at once (each holds up to KOR_TURN_DATAGRAM_MAX);
// a collection whose next piece is late no longer counts. A newcomer takes a free one
// whatever its address holds; when all are taken, the address that holds the most gives
// one up if it holds more than the newcomer's.
constexpr uint32_t KOR_TURN_COLLECTIONS_MAX = 8;
// "SessionTimeout" read as milliseconds for the send slot and a call's wait for the lock.
constexpr int32_t KOR_TURN_SLOT_TIMEOUT_DEFAULT = 300;

// A relay datagram read in place: the texts end with their NUL inside the bytes.
struct KorTurnView {
  uint32_t total = 0;
  uint32_t method = 0;
  uint32_t id = 0;
  const char* name = nullptr;
  uint32_t nameLength = 0;  // with the NUL
  const char* replyAddress = nullptr;
  uint32_t replyAddressLength = 0;  // with the NUL
  const uint8_t* payload = nullptr;
  uint32_t payloadLength = 0;
};

// Writes one datagram into out (appended). The total length; -7 null arguments; -31 a
// name or reply address that is empty or longer than the field allows, or a total
// above KOR_TURN_DATAGRAM_MAX; -12.
int32_t KorTurnWrite(uint32_t method, uint32_t id, const char* name, const char* replyAddress,
                     const uint8_t* payload, uint32_t payloadLength, KorSerializer* out);
// What the first available bytes of a datagram allow to check before anything is
// allocated: the total (at least 24, at most KOR_TURN_DATAGRAM_MAX) and, as far as they
// are there, the two text lengths (1..256, inside the total). 0 with *total; -31.
int32_t KorTurnCheckHead(const uint8_t* bytes, uint32_t available, uint32_t* total);
// Reads a whole datagram of length bytes (the total word must equal it, the three
// lengths must add up, the texts end in their NUL). The method is not judged here.
// 0; -7; -31.
int32_t KorTurnParse(const uint8_t* bytes, uint32_t length, KorTurnView* out);

// ---- Relay servers. ----

struct KorTurnEndpoint {
  char host[256] = {};
  uint16_t port = 0;
  uint8_t prefix = 0;  // 0: none
  uint8_t listening = 0;
  uint32_t netmask = 0;  // network order
  KorSocket* socket = nullptr;
};

// A new server record (not bound, not registered); null when memory is short.
KorTurnServer* KorTurnServerCreate();
// Registers the server for the listen parameter and binds its socket (KorTurnBind).
// 0; -7; -25 with two servers registered; -33 the parameter's host cannot be used or the
// socket cannot be bound (a port another socket holds included); -8, -11 the parameter
// does not parse; -7 a first address byte of 224 or more without a prefix.
int32_t KorTurnServerInit(KorTurnServer* server, const char* parameter);
// Makes and binds the socket of the parsed endpoint (no SO_REUSEADDR: two processes
// would split one port's datagrams); port 0 is read back. 0; -33.
int32_t KorTurnBind(KorTurnServer* server);
// Starts the receive thread. 0 (also when started); -15 the thread; -16 destroyed.
int32_t KorTurnStart(KorTurnServer* server);
// Stops and joins the receive thread, drops the queued requests and wakes every waiter
// of the server. 0; -7.
int32_t KorTurnStop(KorTurnServer* server);
// Stops, closes the socket, unregisters the server and drops the caller's reference.
void KorTurnServerDestroy(KorTurnServer* server);
// References for the clients that send through a server: it is freed with the last.
void KorTurnServerRetain(KorTurnServer* server);
void KorTurnServerRelease(KorTurnServer* server);

// The parameter text as configured (the reply address), the endpoint as bound.
const char* KorTurnServerParameter(const KorTurnServer* server);
const KorTurnEndpoint* KorTurnServerEndpoint(const KorTurnServer* server);
bool KorTurnServerStarted(const KorTurnServer* server);
// Registered servers.
int32_t KorTurnServerCount();

// The server for a destination host: with fewer than two registered the first; else
// "0.0.0.0" none, a host that is not dotted resolved (ifindex N, interface name), and the
// first server whose address and destination agree under the server's netmask.
// Retained (release it); null when none.
KorTurnServer* KorTurnSelectServer(const char* host);
// The selection alone over endpoints (host and netmask used): the index, or -1.
int32_t KorTurnSelectIndex(const KorTurnEndpoint* const* endpoints, int32_t count,
                           const char* host);

// ---- Receive side. ----

// One received datagram as the receive thread hands it on: the read ends in the relay
// server's queues. Takes bytes (KorMalloc'd, length bytes) in every case. 0; -31 a
// malformed datagram; -39 an unknown method; -20 a reply for a name without session;
// -12. Failures are logged, one line a second per server.
int32_t KorTurnDispatch(KorTurnServer* server, uint8_t* bytes, uint32_t length, const char* source,
                        uint16_t sourcePort);

// ---- Calling side (sessions by remote object name). ----

// Takes the call lock of the name's session (made on first use), in the order the calls
// asked for it, and drops the replies and the send slot that earlier calls left. Waits at
// most timeoutMs (-1: no limit). cut: the caller's flag, set from another thread (which
// then wakes the session, KorTurnWakeSession); it ends this wait and, while this call
// holds the lock, its waits for a reply (-36). 0; -7; -12; -14 not had in time; -63 cut,
// or the sessions were forgotten meanwhile (the runtime's exit).
int32_t KorTurnLockSession(const char* name, int32_t timeoutMs = -1,
                           const std::atomic<bool>* cut = nullptr);
// 0; -7; -1 no session or not locked.
int32_t KorTurnUnlockSession(const char* name);
// Calls waiting for the name's call lock (0 without a session).
int32_t KorTurnCallsWaiting(const char* name);
// Wakes every wait on the name's session, so that one whose cut flag is set returns.
void KorTurnWakeSession(const char* name);
// "SessionTimeout" as milliseconds (KOR_TURN_SLOT_TIMEOUT_DEFAULT without a runtime).
int32_t KorTurnSessionWaitMs();
// Sends the packet as a request for the destination's object name, once the name's send
// slot is free ("SessionTimeout" ms at most: -14). The packet length; -7; -12 no
// session; -15 the server cannot start; -35.
int32_t KorTurnSendRequest(KorTurnServer* server, const KorNetworkRecord* destination,
                           const uint8_t* packet, uint32_t length);
// The first reply of the name's session within timeoutMs (-1: no limit): peek leaves it
// queued; receive takes it and frees the send slot. Bytes copied (at most length);
// -1 no session; -38 nothing came; -36 the call holding the lock was cut (the send slot is
// freed with both). *fromRequest: the reply came from the address and port the session's
// last request went to; for a request to 0.0.0.0, from that port on a loopback address or
// an address of this machine. Anyone can send a reply datagram: the session queues only a
// few from elsewhere at a time.
int32_t KorTurnPeekReply(const char* name, uint8_t* buffer, uint32_t length, int32_t timeoutMs);
int32_t KorTurnReceiveReply(const char* name, uint8_t* buffer, uint32_t length, int32_t timeoutMs,
                            bool* fromRequest = nullptr);
// Frees the send slot when a request holds it (a call that ends without its reply). 0; -1.
int32_t KorTurnReleaseSendSlot(const char* name);
// Forgets every session (the runtime's exit hook); calls in flight keep theirs.
void KorTurnSessionsClear();

// ---- Agent side. ----

// A request taken from a server's queue.
struct KorTurnRequest;

// Waits until a request is queued (left queued) within timeoutMs (-1: no limit). 0; -16
// the server stopped; -38.
int32_t KorTurnWaitRequest(KorTurnServer* server, int32_t timeoutMs);
// The first queued request's packet, left queued. Bytes copied; -16; -38.
int32_t KorTurnPeekRequest(KorTurnServer* server, uint8_t* buffer, uint32_t length,
                           int32_t timeoutMs);
// Takes the first queued request. 0 with *out; -7; -16; -38.
int32_t KorTurnReceiveRequest(KorTurnServer* server, KorTurnRequest** out, int32_t timeoutMs);
// The request's datagram as read.
const KorTurnView* KorTurnRequestView(const KorTurnRequest* request);
// The address and port the request's datagram came from; null for a null request.
const char* KorTurnRequestSource(const KorTurnRequest* request, uint16_t* port);
void KorTurnRequestFree(KorTurnRequest* request);
// Sends the reply packet to the request's source with its id and fields 1 and 2. The
// packet length; -7; -31 a malformed request; -1 the reply cannot be made; -35.
int32_t KorTurnSendReply(KorTurnServer* server, const KorTurnRequest* request,
                         const uint8_t* packet, uint32_t length);
