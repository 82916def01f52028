// The broadcast transfer: a gateway process relays name broadcasts from one of its
// networks to another, with the network records of BINDs and UNBINDs pointing at its own
// socket on the destination network. Which networks relay to which comes from the
// transfer settings file ("=" type rules, "->" socket rules). Refused settings lines are
// reported to the broadcast error handler or wait in a bounded queue for one.
//
// Relaying never loops: a transfer remembers for one second what it relayed (kind, name
// type, the body without its network texts) and does not relay a copy that another
// gateway relayed (relay flag 1) again, so two gateways between the same networks stop
// after one round while chains of gateways still work. What a host sends itself (relay
// flag 0) always goes on: two callers may well send the same LOOKUP within a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/transport/broadcast/broadcast.h"

// How long a relayed packet is remembered.
constexpr uint64_t KOR_TRANSFER_MEMORY_MS = 1000;
// Packets remembered at most; the oldest is forgotten first.
constexpr size_t KOR_TRANSFER_MEMORY_MAX = 256;

struct KorTransferDestination {
  uint32_t networkType = 0;
  bool hasParameter = false;
  std::string parameter;
};

// hasParameter false: the type rule, kept first in its list.
struct KorTransferRule {
  bool hasParameter = false;
  std::string parameter;
  std::vector<KorTransferDestination> destinations;
};

using KorTransferRuleMap = std::map<uint32_t, std::vector<KorTransferRule>>;

// A configured network entry that "->" sides must name.
struct KorTransferNetwork {
  uint32_t networkType = 0;
  std::string parameter;
};

struct KorTransferError {
  int32_t code = 0;
  uint32_t networkType = 0;
  std::string text;
};

// One settings line (separator as the line reader gives it: KOR_LINE_*). 0 when a rule
// was added or was already there; -8 with error filled (and the line logged) when the
// line is refused. configured null: no network type list.
int32_t KorTransferRuleLine(KorTransferRuleMap* rules, const char* key, const char* value,
                            int32_t separator, const std::vector<KorTransferNetwork>* configured,
                            KorTransferError* error);
// Drops source types without rules and, under a type rule, the destinations of parameter
// rules that the type rule already covers (and rules left without destinations).
void KorTransferPrune(KorTransferRuleMap* rules);

// A received, decrypted broadcast as the relay passes it on.
struct KorTransferPacket {
  uint8_t kind = 0;
  uint8_t nameType = 0;
  uint8_t relay = 0;  // as received: 1 when a gateway sent it
  const uint8_t* body = nullptr;
  uint32_t bodyLength = 0;
  const uint8_t* extra = nullptr;
  uint32_t extraLength = 0;
};

// Sends one relayed packet (relay flag 1) through one socket: bytes or a negative code.
using KorTransferSendFn = int32_t (*)(void* context, KorBroadcastTransport* socket,
                                      const KorTransferPacket* packet);
// Resolves a socket parameter to "dotted-host:port"; false when it cannot.
using KorTransferDottedFn = bool (*)(const char* parameter, std::string* dotted);

// One relaying process's rules and memory. Not thread-safe: the processing thread alone
// relays.
struct KorTransfer {
  KorTransferRuleMap rules;
  struct Sent {
    std::string key;
    uint64_t at = 0;
  };
  std::vector<Sent> memory;
};

// Relays one received packet of kind 1 to 4 through every socket the rules select (never
// the receiving one). 0 also when nothing is relayed; -8 a destination type without sockets;
// -12 a name-type-255 body that does not read; a send failure other than -35.
int32_t KorTransferRelay(KorTransfer* transfer, const KorTransferPacket* packet,
                         KorBroadcastTransport* receiving,
                         const std::vector<KorBroadcastTransport*>& sockets,
                         KorTransferSendFn send, void* context, KorTransferDottedFn dotted);

// ---- The runtime's transfer, started and stopped by the broadcast naming. ----

// Relative settings files are read in this folder (runtime start sets it).
void KorBroadcastTransferSetFolder(const char* folder);
// On only with "EnableBroadcast" 1, "GatewayRecv" 1 and a readable "TransferSettingSource".
// 0 or -12.
int32_t KorBroadcastTransferStart();
void KorBroadcastTransferStop();
bool KorBroadcastTransferOn();
int32_t KorBroadcastTransferRelay(const KorTransferPacket* packet,
                                  KorBroadcastTransport* receiving,
                                  const std::vector<KorBroadcastTransport*>& sockets,
                                  KorTransferSendFn send, void* context,
                                  KorTransferDottedFn dotted);

// Handle slots 19 and 20. 0; -7 null handler; -24 one is installed; -16 transfer is off.
// Installing hands every queued record to the handler, oldest first.
int32_t KorBroadcastSetErrorHandler(KorBroadcastErrorHandler handler);
int32_t KorBroadcastClearErrorHandler();
// To the handler, or into the queue ("BroadcastErrorQueueSize"; a full queue drops its
// oldest record). Nothing while transfer is off.
void KorBroadcastReportError(int32_t code, uint32_t networkType, const char* text);
