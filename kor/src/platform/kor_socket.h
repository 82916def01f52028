// The middleware's IPv4 socket layer, the host's interface addresses and the parsing of
// the address texts ("host:port", "host/prefix:port"). The transports reach the network
// only through these. Failures are logged at level 1 with errno, which stays in the
// record for the transports' getError; receive failures are left to the callers to log.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

constexpr int32_t KOR_SOCKET_STREAM = 1;
constexpr int32_t KOR_SOCKET_DATAGRAM = 2;
// Dotted text with its NUL.
constexpr uint32_t KOR_INET_ADDR_TEXT_SIZE = 16;

struct KorSocket {
  // Atomic because a stop may shut the socket down from another thread while the owner
  // waits in it; the owner alone closes it.
  std::atomic<int32_t> descriptor{-1};
  int32_t family = AF_INET;
  int32_t type = KOR_SOCKET_STREAM;
  int32_t protocol = 0;
  // The peer after accept and connect, otherwise the family only.
  sockaddr_in address{};
  std::atomic<int32_t> lastError{0};
  // The receive time-out set on the descriptor (ms, -1 none), so that a wait costs no
  // option call while it stays the same. The owner's thread alone uses it.
  int32_t receiveTimeoutMs = -1;
};

// A record with an open socket; null on failure. Stream sockets get keep-alive.
KorSocket* KorSocketCreate(int32_t family, int32_t type, int32_t protocol);
KorSocket* KorSocketCreateTcp();
KorSocket* KorSocketCreateUdp();
// Closes an open descriptor first, then opens a new one: the record, or null.
KorSocket* KorSocketOpen(KorSocket* socket);
// Shuts both directions, discards what the peer already sent (a bounded amount, without
// waiting), closes; the descriptor is -1 and the record kept. Null ignored.
void KorSocketClose(KorSocket* socket);
// As close, then frees the record. Null ignored.
void KorSocketDestroy(KorSocket* socket);
// Makes a receive, peek or accept waiting in another thread return; the descriptor stays
// open until its owner closes it (so its number cannot be reused under the waiter).
void KorSocketShutdown(KorSocket* socket);
// Ends the receiving direction only: a waiting receive returns 0, sends still go out.
void KorSocketShutdownRead(KorSocket* socket);

// Null address binds "0.0.0.0".
bool KorSocketBind(KorSocket* socket, const char* address, uint16_t port);
// A backlog below 1 means 50.
bool KorSocketListen(KorSocket* socket, int32_t backlog);
// A new record for the peer (keep-alive on stream sockets); null on failure, and also,
// without a log line, when a non-blocking listener has nobody waiting or when the
// process or system is out of descriptors or memory (that repeats on every try until
// something is freed: the caller waits and logs it at its own pace).
KorSocket* KorSocketAccept(KorSocket* socket);
// EMFILE, ENFILE, ENOBUFS, ENOMEM: an error that lasts until something is freed.
bool KorSocketOutOfResources(int32_t error);
// 0; -7 null socket or address, an address that is not dotted, port 0; -34; -48.
// A time-out of -1 connects blocking.
int32_t KorSocketConnect(KorSocket* socket, const char* address, uint16_t port, int32_t timeoutMs);
int32_t KorSocketConnectBlocking(KorSocket* socket, const char* address, uint16_t port);
int32_t KorSocketConnectTimed(KorSocket* socket, const char* address, uint16_t port,
                              int32_t timeoutMs);

// Dotted local address into out (capacity bytes) and its port.
bool KorSocketGetLocalAddress(KorSocket* socket, char* out, uint32_t capacity, uint16_t* port);
// The record's address as dotted text into out (16 bytes); null for a null record.
char* KorSocketGetPeerAddress(const KorSocket* socket, char out[KOR_INET_ADDR_TEXT_SIZE]);
// 65535 for a null record.
uint16_t KorSocketGetPeerPort(const KorSocket* socket);
// -1 for null.
int32_t KorSocketGetFd(const KorSocket* socket);
int32_t KorSocketGetError(const KorSocket* socket);

// Waits for the poll events on the socket; time-out -1 none. poll's result (revents into
// the out when given); -1 on failure (error kept); -7 null.
int32_t KorSocketPoll(KorSocket* socket, int16_t events, int32_t timeoutMs, int16_t* revents);

// Sends every byte (datagrams in pieces of at most 50000), never raising SIGPIPE.
// Bytes sent; -35; -7.
int32_t KorSocketSend(KorSocket* socket, const uint8_t* bytes, uint32_t length, int32_t flags);
// As send, to that address when both address and port are given.
int32_t KorSocketSendTo(KorSocket* socket, const uint8_t* bytes, uint32_t length, int32_t flags,
                        const char* address, uint16_t port);
// Up to length bytes: waits at most timeoutMs for the first (-1 none) and as long again,
// or 1000 ms when there was no time-out, for each further piece. Bytes received (fewer
// when the peer closed or a later wait ran out; 0 when the peer closed first); -36; -38
// nothing within the time-out; -7. A datagram larger than the buffer reads as full.
int32_t KorSocketReceive(KorSocket* socket, uint8_t* buffer, uint32_t length, int32_t flags,
                         int32_t timeoutMs);
// One read of what is waiting on a blocking stream socket, at most length bytes: waits at
// most timeoutMs (-1 none, 0 not at all) for the first byte through the socket's own
// receive time-out, with no poll before it. Bytes received; 0 the peer closed; -38
// nothing within the time-out; -36; -7.
int32_t KorSocketReceiveSome(KorSocket* socket, uint8_t* buffer, uint32_t length,
                             int32_t timeoutMs);
// As receive, leaving the bytes queued: the first length bytes waiting on the socket.
int32_t KorSocketPeek(KorSocket* socket, uint8_t* buffer, uint32_t length, int32_t timeoutMs);
// Peek with the sender's dotted address (capacity bytes) and port; either out may be null.
int32_t KorSocketPeekFrom(KorSocket* socket, uint8_t* buffer, uint32_t length, char* address,
                          uint32_t capacity, uint16_t* port, int32_t timeoutMs);

bool KorSocketSetReuseAddr(KorSocket* socket, uint8_t on);
bool KorSocketSetBroadcast(KorSocket* socket, uint8_t on);
bool KorSocketSetNoDelay(KorSocket* socket, uint8_t on);
bool KorSocketSetLinger(KorSocket* socket, uint8_t on, uint16_t seconds);
// Keep-alive with 1 s idle time and 1 s between probes (the kernel counts whole seconds).
bool KorSocketSetKeepAlive(KorSocket* socket);
bool KorSocketSetOption(KorSocket* socket, int32_t level, int32_t name, const void* value,
                        uint32_t length);

// Nothing to start on this system; kept for callers written against a socket library
// that needs it. 0.
int32_t KorSocketStartup();
void KorSocketCleanup();

// Network-order address of a dotted text; INADDR_NONE for null or other texts.
uint32_t KorInetAddr(const char* text);
// Dotted text of a network-order address into out; returns out (null passes through).
char* KorInetNtoa(uint32_t address, char out[KOR_INET_ADDR_TEXT_SIZE]);

struct KorInetAddrEntry {
  uint32_t address = 0;  // network order
  uint32_t ifIndex = 0;
};

struct KorInetAddrTable {
  uint32_t count = 0;
  KorInetAddrEntry* entries = nullptr;  // KorInetAddrFreeTable frees them
};

// First IPv4 address of the interface (by index) as dotted text into out; out or null.
char* KorInetAddrIfIndexToAddr(uint32_t ifIndex, char out[KOR_INET_ADDR_TEXT_SIZE]);
// The same for an interface alias: its Linux interface name.
char* KorInetAddrIfNameToAddr(const char* name, char out[KOR_INET_ADDR_TEXT_SIZE]);
// 1 when the dotted text is one of the host's IPv4 addresses, 0 when not; -7; -12; -32.
// The host's addresses are read at most once a second.
int32_t KorInetAddrIsLocalHost(const char* address);
// Whether the dotted text reaches this machine: a loopback address (127.x.x.x) or one of
// the host's own IPv4 addresses (as KorInetAddrIsLocalHost reads them).
bool KorInetAddrIsThisMachine(const char* address);
// The host's IPv4 addresses. 0; -7 null out; -12; -32.
int32_t KorInetAddrGetTable(KorInetAddrTable* out);
void KorInetAddrFreeTable(KorInetAddrTable* table);

// "host:port" or "host/prefix:port": host into host (capacity bytes; null skips it),
// prefix 0 when absent. 0; -7 null text; -8 no ':' or a number that is not plain decimal;
// -11 prefix 0 or above 32, port above 65535, or a host longer than the capacity allows.
int32_t KorAddrParse(const char* text, char* host, uint32_t capacity, uint8_t* prefix,
                     uint16_t* port);
// N for "ifindex" followed by a decimal N >= 1 and nothing else; -1 otherwise.
int32_t KorAddrParseIfIndex(const char* host);
// Exactly four dot-separated decimal parts of 0..255, 7 to 15 characters.
bool KorAddrIsDottedQuad(const char* text);
// Dotted netmask into out: prefix 1..32 gives that many leading one bits; prefix 0 goes
// by the first octet's class (A, B, C). 0; -7 for other first octets, a prefix above 32,
// a null out.
int32_t KorAddrDefaultNetmask(uint8_t prefix, uint8_t firstOctet,
                              char out[KOR_INET_ADDR_TEXT_SIZE]);
