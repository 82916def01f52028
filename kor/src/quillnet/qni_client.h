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

// ---- The judged read: replies of a transport anyone can send replies to (datagrams). ----

// What one whole packet read is to the request.
enum class QniReplyVerdict : uint8_t {
  kDecides,  // proven (or nothing can be proven and it came from where the request went)
  kStale,    // a reply to another request: skipped
  kIgnore,   // unproven and from elsewhere: decides nothing
  kHold,     // unproven, from where the request went: acted on when nothing better came
  kConfirm,  // a lost session, unproven, from where the request went: the request once more
};

// The reader's side of one judged read: where packets go and what each one is. Hold and
// TakeHeld are asked only of a judge that answered kHold, Take and Resend only of one that
// answered kConfirm.
class QniReplyJudge {
 public:
  virtual ~QniReplyJudge() = default;
  // Room for a packet of length bytes (reused for the next one); null without memory.
  virtual uint8_t* Room(uint32_t length) = 0;
  // The packet just read into Room; *code: its code when it decides.
  virtual QniReplyVerdict Judge(uint32_t length, bool fromPeer, int32_t* code) = 0;
  // Keeps the packet just judged kHold.
  virtual void Hold(uint32_t length) = 0;
  // Acts on the kept packet as an unjudged read would: its code.
  virtual int32_t TakeHeld() = 0;
  // Acts on the packet just read (a session loss confirmed) as an unjudged read would.
  virtual int32_t Take(uint32_t length) = 0;
  // Sends the request once more: 0 or the send's failure.
  virtual int32_t Resend() = 0;
};

enum class QniJudgedEnd : uint8_t {
  kDecided,     // a reply decided, or the held one was acted on: the code is its code
  kNothing,     // nothing decided within the response time-out: -38
  kPeekFailed,  // the transport's wait failed otherwise
  kReadFailed,  // the transport's read failed
  kFailed,      // no memory, or the confirming send failed
};

struct QniJudgedResult {
  QniJudgedEnd end = QniJudgedEnd::kNothing;
  int32_t code = 0;
  bool stale = false;  // replies to other requests came
};

// Reads replies until one decides, for the client's response time-out counted from now.
// A reply that proves itself decides at once. An unproven one from elsewhere never
// decides; one from where the request went is held and acted on when nothing decided in
// time (without a time-out: a grace of the default one counted from its arrival), except a
// session loss, which is confirmed at once by the request sent again (a second one
// decides); the confirmation has the response time-out from its own send, when that ends
// later. A datagram that holds no packet decides nothing.
QniJudgedResult QniClientReadJudged(QniClient* client, QniReplyJudge& judge);

// Installs the client operations in the object model (destroy, last error, invoke).
void QniClientInstall();
