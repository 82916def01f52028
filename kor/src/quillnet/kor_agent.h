// The agent: serves the requests of one accepted connection. For every request it opens
// or finds the caller's session, checks and decrypts the packet, resolves the call path
// through the interface registry, applies the access check and the challenge-response
// gate, runs the method's skeleton and sends the reply, which the session keeps so that a
// repeated request is answered again without running the method twice.
#pragma once

#include <cstdint>

struct KorAgent;
struct KorRequest;
struct KorSession;
class QniConnection;

// Null when memory is short. The connection stays the caller's.
KorAgent* KorAgentCreate(QniConnection* connection);
void KorAgentDestroy(KorAgent* agent);

// Serves one request (Iterative listeners): 0, also when the peer closed the connection;
// a negative code when the connection was closed after a failure.
int32_t KorAgentServeOne(KorAgent* agent);
// Serves requests until the connection closes or one fails (Concurrent connections).
int32_t KorAgentServeConnection(KorAgent* agent);
// Sends the session's last reply again. 0; -35 (the connection is closed); -7.
int32_t KorAgentResend(KorAgent* agent);
// Whether the last request found the connection closed.
bool KorAgentClosed(const KorAgent* agent);

// The session of the request a skeleton is running for on this thread; null for a local
// call or outside a dispatch.
KorSession* KorAgentSession(const KorRequest* request);
// The dotted address that request came from, into out (capacity bytes): the connection's
// peer, or the sender a relay request names. False for a local call, outside a dispatch,
// and for a connection that cannot tell.
bool KorAgentCallerAddress(const KorRequest* request, char* out, uint32_t capacity);
