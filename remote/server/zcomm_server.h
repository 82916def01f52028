// The remote GUI server's life cycle as guihost calls it: the middleware from the
// program folder's "kor.conf", the two remote classes and the server object, then the
// client lists, the data maker with the initial data, the send threads and the
// notifications; the stop runs the same steps backwards. Start and stop run on the main
// thread; a failed start leaves nothing running and guihost goes on without remote
// access.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_result.h"

struct KorBinary;
struct SystemConfigRecord;

// Starts the server with the start record. 0; -10 when it runs; -11 after a stop (the
// stop is final for the process); -4 without a record; else the failed step's code
// (-2 when "kor.conf" names no local object of class "ZCommServer", a mapped middleware
// code, or the code of the lists, the data maker, the threads or the notifications).
int32_t ZCommInitializeServer(const SystemConfigRecord* config);

// Stops a running server: every step runs; 0, or -1 when one failed. -9 before a start,
// -11 after a stop.
int32_t ZCommFinalizeServer();

// GetNetworkParam's answer: the server's address as a counted 16-bit string in out (its
// whole size sent). -4 without a buffer; -9 / -11 by the state; -1 when it does not fit.
int32_t ZCommGetNetworkParamServer(KorBinary* out);
// The counted string of an address (null: the null flag, no units): u8 null flag, u32
// unit count, the units big-endian, each unit's low half the first of two characters.
// Zeros fill the rest of out, whose length becomes its size. -1 when it does not fit
// (never a cut address), -4 without a buffer.
int32_t ZCommEncodeNetworkParam(const char* address, KorBinary* out);
// "tcp," and the server's address (at most 31 characters); "tcp," while none runs.
const char* ZCommServerNetworkParam();
