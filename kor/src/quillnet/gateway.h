// The gateway relay: a caller that cannot reach an object directly sends its request to a
// gateway process, marked with flag 0x08 and carrying the final target's name in an item
// encrypted under the built-in key. The gateway forwards the packet bytes unchanged over
// its own connection to the target and passes the reply back, so encryption, CMAC and the
// session stay between caller and target.
//
// The remote-call client marks requests and writes the item; the agent recognises
// flagged requests and relays them. A forwarding client belongs to one agent connection
// and is kept while its target stays the same. Server stop shuts every forwarding client,
// so no agent thread waits for a target while its listener is being joined.
#pragma once

#include <cstdint>

#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/util/kor_serializer.h"

class QniClient;
class QniConnection;

// An encrypted name is whole AES blocks: the name of at most 255 characters with its NUL.
constexpr uint32_t KOR_GATEWAY_ITEM_MAX = 256;
// Kind byte and u32 length in front of the encrypted name.
constexpr uint32_t KOR_GATEWAY_ITEM_HEAD = 5;

// The switches "GatewaySend" and "GatewayRecv" (default 0).
int32_t KorGatewaySendEnabled();
int32_t KorGatewayRecvEnabled();

// Sets 0x08 in *flags when "GatewaySend" is 1 and the client's gateway flag is set. 0;
// -7 null flags.
int32_t KorGatewayMarkRequest(uint8_t* flags, uint8_t gatewayFlag);

// Appends the target name with its NUL, encrypted with AES-128 in ECB under the built-in
// key (no kind byte or length: the packet writer frames it). The bytes appended; -7 a null
// writer or name, or a name that is empty or above 255 characters; -15 no "kor.secrets";
// -12 "General security error." when the cipher cannot be made; the writer's failure.
int32_t KorGatewayWriteItem(KorSerializer* writer, const char* targetName, KorErrorInfo* error);

// What the agent keeps for the gateway: its own connection (errors are recorded there)
// and the forwarding client, made on the first relayed request.
struct KorGatewayLink {
  QniConnection* connection = nullptr;
  QniClient* forward = nullptr;
  // Set by a relay whose refusal is to be answered with an error reply of its code.
  bool answer = false;
};

// Looks at a received request (length bytes, the length word already checked, header
// bytes as received). False: no flag 0x08, or a flagged request that is served here (a
// local object, or "GatewayRecv" not 1); *itemLength is then the item's bytes with its
// head. True: *result 0 and *target (free with KorFree) when the request is to be
// relayed; otherwise *result is the refusal, already logged and recorded on the
// connection: -31 an item of another kind, of length 0, above 256 or not a multiple of
// 16, past the packet, or without NUL; -15 no "kor.secrets"; a cipher's failure.
bool KorGatewayCheckRequest(KorGatewayLink* link, const uint8_t* packet, uint32_t length,
                            int32_t* result, char** target, uint32_t* itemLength);

// Forwards the request to target and sends the reply with the request's sequence back
// over the link's connection (replies with another sequence are skipped while the
// response time-out lasts). 0; -7; -16 the server is stopping or no transport serves the
// target's network type; -20 no network record for the target, or one that names a listen
// address of this process or the listener the request came from, or two copies of the
// request are being forwarded by this process already (it came back round a loop of
// gateways); -43 "MaxGatewayForwards" requests are being forwarded now, or
// "MaxGatewayForwardsPerPeer" from the address this one came from, or
// "MaxGatewayForwardsPerTarget" towards the address of the target's record, or the
// forwards to the target before this one (one at a time where the transport has a call
// lock, as over "udp") did not end within half the response time-out; -38 only stale
// replies or none in time; -45 a reply length below 29 or above KOR_PACKET_MAX; -31, -36,
// -35, -63 (a wait for the call lock that stop ended, too), a transport's failure. A
// failure closes the forwarding client and is recorded on the connection; link->answer
// says whether the caller is to get an error reply.
int32_t KorGatewayRelay(KorGatewayLink* link, const uint8_t* packet, uint32_t length,
                        const char* target);

// Closes and destroys the forwarding client. Null link ignored.
void KorGatewayCloseRelay(KorGatewayLink* link);

// Server stop, before it joins the agents' threads: shuts every forwarding client down, so
// that a relay waiting for its target, or for its turn at the target, returns at once;
// forwarding clients made afterwards are refused with -16 until KorGatewayAllowRelays (once
// the threads are joined).
void KorGatewayShutdownRelays();
void KorGatewayAllowRelays();
