// The calling side of a remote call: the per-object client (made through the transport
// registered for the object's network type), the attempt loop with its retries and
// session recovery, the session's authentication, the request packet and the reading of
// its reply. KorObject::invoke ends here for objects that another process serves.
#pragma once

#include <cstdint>
#include <span>

#include "kor/src/core/kor_object.h"
#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/qni_transport.h"

// A new client for the record (not connected), made under the resolver's current
// reconfiguration count. Null with *code: -16 no transport for the network type, -74 the
// transport refused, or the cipher context's failure.
QniClient* QniClientCreate(const KorNetworkRecord* record, int32_t* code);
// Frees the cipher context, then the transport's client. Null ignored.
void QniClientDestroy(QniClient* client);
// Forgets the session: session id none, a new cipher context. 0, or the context's failure
// (the old context is kept then).
int32_t QniClientReset(QniClient* client);
// Stores the error record under the client error lock; with askTransport the transport's
// own record wins when it has a kind.
void QniClientSetError(QniClient* client, int32_t code, uint32_t detail, uint8_t kind,
                       bool askTransport);

// The remote call of an object this process does not serve, under objectName (the
// object's own name, or a reserved tool object's in the same process). 0 or a negative
// code; the method's own result arrives through the last out destination.
int32_t QniInvoke(KorObject* object, const char* objectName, KorCall* call,
                  std::span<const KorValue> in, std::span<const KorDest> out);

// One request and its reply on the client's connection and session as they are: no
// authentication, no retry; stale replies are skipped within the response time-out, and a
// connection that carried requests before and turns out closed by the peer is opened
// again for one more send. The caller moves the sequence on. 0 or a negative code.
int32_t QniClientExchange(QniClient* client, const char* objectName, KorCall* call,
                          std::span<const KorValue> in, std::span<const KorDest> out);

// Checks a received reply packet (length bytes, the length word already checked) against
// the client, puts the plaintext in place of the body, unmarshals the out-values and hands
// the key pieces to the dynamic cipher. whole: the reply of the challenge-response's
// "response" or "disableChallengeResponse", which carries the whole next key. Closes the
// connection when the packet is no reply. 0, the reply's negative result word, -44 a reply
// to another request, or -31, -40, -45, -58, -59, -60, a cipher's error.
int32_t QniClientProcessReply(QniClient* client, uint8_t* packet, uint32_t length,
                              uint8_t whole, const KorTypeId* outTypes,
                              std::span<const KorDest> out);

// Reads for a datagram transport's judged replies: the time left until deadlineMs
// (KorTickCountMs; QNI_NO_DEADLINE waits without limit) becomes the peek's wait. The
// first bytes of the next reply as the transport's peek gives them.
constexpr uint64_t QNI_NO_DEADLINE = UINT64_MAX;
int32_t QniClientPeekBy(QniClient* client, uint64_t deadlineMs, uint8_t* head, uint32_t length);
// The deadline of a wait of the client's response time-out from now.
uint64_t QniClientReplyDeadline(const QniClient* client);

// Installs the client operations in the object model (destroy, last error, invoke).
void QniClientInstall();
