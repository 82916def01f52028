/*
 * Reads transfer settings lines into per-source-type rule lists and relays received name
 * broadcasts to the sockets those rules pick. KorBroadcastTransferStart reads the settings file
 * through OnSettingLine into a local map, prunes it with KorTransferPrune, and only then publishes
 * it in gTransfer and sets gOn. KorTransferRelay matches the receiving socket against its type's
 * rules and builds a duplicate key. For name-type-255 BIND and UNBIND it also rebuilds the body so
 * its network texts name each outgoing socket. Refused lines and other reports go through
 * ReportLocked, either to the installed error handler or into the bounded queue gQueue, and gMutex
 * guards all of these globals.
 */
#include "kor/src/name/broadcast_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_body.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_line_reader.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_ring_queue.h"
#include "kor/src/util/kor_serializer.h"

namespace {

// Refusal texts: Refuse logs them and copies them into KorTransferError::text, so the log and the
// error handler get the same words.
constexpr char kIllegalFormat[] =
    "Broadcast transfer setting read error. Illegal format(Symbols are not listed).";
constexpr char kNotTogether[] =
    "Broadcast transfer setting read error. Network type and parameter are not described "
    "together.";
constexpr char kSameSides[] =
    "Broadcast transfer setting read error. Parameters of source and destination are the "
    "same.";
constexpr char kNoList[] = "network type list does not exist.";
constexpr char kSourceNotConfigured[] =
    "Broadcast transfer setting read error. Parameter of source is not configured.";
constexpr char kDestinationNotConfigured[] =
    "Broadcast transfer setting read error. Parameter of destination is not configured.";

// "type[,parameter[,more]]" of one side.
struct Side {
  uint32_t type = KOR_NETWORK_INVALID;
  bool hasParameter = false;
  // Set when the text after the first comma holds another comma, which "->" lines refuse with
  // kNotTogether; parameter still keeps that whole rest, trimmed.
  bool extraField = false;
  std::string parameter;
};

// Strips spaces and tabs at both ends only, so inner blanks stay; an all-blank text gives "".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Splits at the first comma. For example "A , h:80" parses its type from "A" and gets hasParameter
// true with parameter "h:80". With no comma hasParameter stays false, while "A," has an empty
// parameter and so differs from "A".
Side ParseSide(const char* text) {
  Side side;
  const std::string whole(text);
  const size_t comma = whole.find(',');
  side.type = KorNetworkTypeParse(Trimmed(whole.substr(0, comma)).c_str());
  if (comma != std::string::npos) {
    side.hasParameter = true;
    std::string rest = whole.substr(comma + 1);
    if (rest.find(',') != std::string::npos) side.extraField = true;
    side.parameter = Trimmed(rest);
  }
  return side;
}

// Every refusal returns KOR_ERR_FORMAT with the source type where it is known, so a caller can
// both return the code and report the filled error.
int32_t Refuse(KorTransferError* error, int32_t level, uint32_t type, const char* text) {
  KOR_LOG(level, "%s", text);
  error->code = KOR_ERR_FORMAT;
  error->networkType = type;
  error->text = text;
  return KOR_ERR_FORMAT;
}

bool Configured(const std::vector<KorTransferNetwork>& configured, const Side& side) {
  return std::any_of(configured.begin(), configured.end(), [&](const KorTransferNetwork& n) {
    return n.networkType == side.type && n.parameter == side.parameter;
  });
}

// Rules of a source type are found by parameter, so two "->" lines from the same socket share one
// rule. The type rule goes to the front because KorTransferPrune reads it as list.front().
void AddRule(KorTransferRuleMap* rules, const Side& source, const Side& destination) {
  std::vector<KorTransferRule>& list = (*rules)[source.type];
  auto rule = std::find_if(list.begin(), list.end(), [&](const KorTransferRule& r) {
    return r.hasParameter == source.hasParameter &&
           (!r.hasParameter || r.parameter == source.parameter);
  });
  if (rule == list.end()) {
    KorTransferRule made;
    made.hasParameter = source.hasParameter;
    made.parameter = source.parameter;
    rule = source.hasParameter ? list.insert(list.end(), made) : list.insert(list.begin(), made);
  }
  std::vector<KorTransferDestination>& destinations = rule->destinations;
  // A held whole-type destination already covers any socket of that type, and an equal socket
  // destination makes the line a duplicate; in both cases nothing is added.
  for (const KorTransferDestination& held : destinations) {
    if (held.networkType != destination.type) continue;
    if (!held.hasParameter) return;  // the whole type is relayed to already
    if (destination.hasParameter && held.parameter == destination.parameter) return;
  }
  if (!destination.hasParameter) {
    // The whole type takes the place of its single sockets.
    std::erase_if(destinations, [&](const KorTransferDestination& held) {
      return held.networkType == destination.type;
    });
  }
  KorTransferDestination added;
  added.networkType = destination.type;
  added.hasParameter = destination.hasParameter;
  added.parameter = destination.parameter;
  destinations.push_back(added);
}

// ---- Reading a name-type-255 body for the rewrite. ----

// The length of the NUL-terminated text at offset, without its NUL; -1 when the body
// ends first.
int64_t TextAt(const uint8_t* body, uint32_t length, uint32_t offset) {
  // An offset at or past length yields -1 without reading, which also catches a body that ends
  // right after a text.
  const void* nul = offset < length ? std::memchr(body + offset, 0, length - offset) : nullptr;
  if (nul == nullptr) return -1;
  return static_cast<const uint8_t*>(nul) - (body + offset);
}

// Offsets into the body: the relay copies the bytes before firstEnd and those from keysBegin to
// keysEnd unchanged, and rewrites only networks.
struct Layout {
  uint32_t firstEnd = 0;                  // after the empty text that ends the classes
  std::vector<std::string> networks;      // the network texts
  uint32_t keysBegin = 0, keysEnd = 0;    // key entries and the closing empty text
};

// -31 when the body does not have the three sections.
int32_t ReadLayout(const uint8_t* body, uint32_t length, Layout* layout) {
  // The body must start with an empty text. Example: bytes 0,'A',0,0 give firstEnd 4, then the
  // network texts follow, each closed by a NUL and the section by an empty text.
  uint32_t at = 0;
  int64_t n = TextAt(body, length, at);
  if (n != 0) return KOR_ERR_BAD_PACKET;
  at = 1;
  for (;;) {  // class texts
    n = TextAt(body, length, at);
    if (n < 0) return KOR_ERR_BAD_PACKET;
    at += static_cast<uint32_t>(n) + 1;
    if (n == 0) break;
  }
  layout->firstEnd = at;
  for (;;) {  // network texts
    n = TextAt(body, length, at);
    if (n < 0) return KOR_ERR_BAD_PACKET;
    const std::string text(reinterpret_cast<const char*>(body + at), static_cast<size_t>(n));
    at += static_cast<uint32_t>(n) + 1;
    if (n == 0) break;
    layout->networks.push_back(text);
  }
  layout->keysBegin = at;
  for (;;) {  // key entries: a text and 40 raw bytes
    n = TextAt(body, length, at);
    if (n < 0) return KOR_ERR_BAD_PACKET;
    at += static_cast<uint32_t>(n) + 1;
    if (n == 0) break;
    // The raw bytes after a key text may contain NULs, so they are skipped by count rather than
    // searched; at never passes length here because TextAt found the NUL inside the body.
    if (length - at < 2 * KOR_NAME_HASH_SIZE) return KOR_ERR_BAD_PACKET;
    at += 2 * KOR_NAME_HASH_SIZE;
  }
  layout->keysEnd = at;
  return KOR_OK;
}

// "name=type,parameter,stamp" with the socket's type and parameter; false when the
// received text has no name or stamp.
bool Rewrite(const std::string& text, uint32_t type, const std::string& parameter,
             std::string* out) {
  const size_t equals = text.find('=');
  const size_t comma = text.rfind(',');
  if (equals == std::string::npos || equals == 0 || comma == std::string::npos || comma < equals) {
    return false;
  }
  *out = text.substr(0, equals) + "=" + KorNetworkTypeText(type) + "," + parameter + "," +
         text.substr(comma + 1);
  return true;
}

// Expired entries go first, then the key is looked up. A found key is not re-stamped, so it is
// forgotten one KOR_TRANSFER_MEMORY_MS after it was first recorded. Entries are appended in time
// order, so begin() is the oldest.
bool Remembered(KorTransfer* transfer, const std::string& key) {
  const uint64_t now = KorTickCountMs();
  std::erase_if(transfer->memory, [&](const KorTransfer::Sent& sent) {
    return now - sent.at >= KOR_TRANSFER_MEMORY_MS;
  });
  for (const KorTransfer::Sent& sent : transfer->memory) {
    if (sent.key == key) return true;
  }
  // A flood of distinct packets must not grow it without bound; a packet forgotten early
  // is at worst relayed one round more.
  if (transfer->memory.size() >= KOR_TRANSFER_MEMORY_MAX) {
    transfer->memory.erase(transfer->memory.begin());
  }
  transfer->memory.push_back(KorTransfer::Sent{key, now});
  return false;
}

// ---- The runtime's transfer. ----

struct ErrorRecord {
  // snprintf truncates the text to 255 characters plus the NUL.
  int32_t code;
  uint32_t networkType;
  char text[256];
};

std::mutex gMutex;  // guards everything below
// True only after a settings file was read; relaying and the handler setters do nothing while it
// is false.
bool gOn = false;
KorTransfer* gTransfer = nullptr;
KorRingQueue* gQueue = nullptr;
KorBroadcastErrorHandler gErrorHandler = nullptr;
std::string gFolder;

// Caller holds gMutex, and the handler runs with it held, so a handler must not call
// KorBroadcastReportError or the handler setters on the same thread.
void ReportLocked(int32_t code, uint32_t networkType, const char* text) {
  if (gErrorHandler != nullptr) {
    gErrorHandler(code, networkType, text);
    return;
  }
  // gQueue exists only from a start until FreeLocked, so reports made while transfer is off are
  // dropped.
  if (gQueue == nullptr) return;
  auto* record = static_cast<ErrorRecord*>(KorMalloc(nullptr, sizeof(ErrorRecord)));
  if (record == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Failed to Allcation for put Error Queue");
    return;
  }
  record->code = code;
  record->networkType = networkType;
  std::snprintf(record->text, sizeof record->text, "%s", text != nullptr ? text : "");
  // A full queue keeps the newest records.
  if (KorRingQueueIsFull(gQueue)) KorFree(KorRingQueuePop(gQueue));
  if (KorRingQueuePush(gQueue, record) != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Failed to Enqueue to Error Queue");
    KorFree(record);
  }
}

struct ReadContext {
  KorTransferRuleMap* rules;
  const std::vector<KorTransferNetwork>* configured;
};

// Runs while KorKeyValueFileRead reads the file, and Start does not hold gMutex during that read,
// so a refused line can take the lock to report.
void OnSettingLine(void* context, const KorKeyValueLine* line) {
  auto* read = static_cast<ReadContext*>(context);
  KorTransferError error;
  if (KorTransferRuleLine(read->rules, line->key, line->value, line->separator, read->configured,
                          &error) != KOR_OK) {
    std::lock_guard<std::mutex> lock(gMutex);
    ReportLocked(error.code, error.networkType, error.text.c_str());
  }
}

// Caller holds gMutex. It also clears the handler, so after a restart a handler has to be
// installed again.
void FreeLocked() {
  gOn = false;
  gErrorHandler = nullptr;
  KorRingQueueDestroy(gQueue);
  gQueue = nullptr;
  delete gTransfer;
  gTransfer = nullptr;
}

}  // namespace

// "A=B" adds a whole-type rule. "A,h:1->B,h:2" style lines need a parameter on both sides, two
// different sides, and both sides present in configured. A line equal to an existing rule still
// returns KOR_OK.
int32_t KorTransferRuleLine(KorTransferRuleMap* rules, const char* key, const char* value,
                            int32_t separator, const std::vector<KorTransferNetwork>* configured,
                            KorTransferError* error) {
  // Lets callers pass a null error and still get the code.
  KorTransferError scratch;
  if (error == nullptr) error = &scratch;
  if (rules == nullptr || key == nullptr) {
    return Refuse(error, KOR_LOG_WARNING, KOR_NETWORK_INVALID, kIllegalFormat);
  }
  // Here error->text is the key itself rather than a refusal text.
  if (separator == KOR_LINE_NO_SEPARATOR || value == nullptr) {
    KOR_LOG(KOR_LOG_WARNING, "%s", kIllegalFormat);
    error->code = KOR_ERR_FORMAT;
    error->networkType = KOR_NETWORK_INVALID;
    error->text = key;
    return KOR_ERR_FORMAT;
  }
  const Side source = ParseSide(key);
  if (source.type == KOR_NETWORK_INVALID) {
    KOR_LOG(KOR_LOG_WARNING, "%s is not registry network type.", key);
    error->code = KOR_ERR_FORMAT;
    error->networkType = KOR_NETWORK_INVALID;
    error->text = key;
    return KOR_ERR_FORMAT;
  }
  const Side destination = ParseSide(value);
  if (destination.type == KOR_NETWORK_INVALID) {
    KOR_LOG(KOR_LOG_WARNING, "%s is not registry network type.", value);
    error->code = KOR_ERR_FORMAT;
    error->networkType = KOR_NETWORK_INVALID;
    error->text = value;
    return KOR_ERR_FORMAT;
  }
  // "=" lines carry no parameters and the other separator requires both, so a rule's source and
  // destinations always agree on hasParameter.
  if (separator == KOR_LINE_EQUALS) {
    if (source.hasParameter || destination.hasParameter) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kIllegalFormat);
    }
  } else {
    if (!source.hasParameter || !destination.hasParameter) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kIllegalFormat);
    }
    if (source.extraField || destination.extraField) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kNotTogether);
    }
    if (source.type == destination.type && source.parameter == destination.parameter) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kSameSides);
    }
    // configured is null when Start read a negative network type count, so every socket rule is
    // then refused.
    if (configured == nullptr) return Refuse(error, KOR_LOG_ERROR, source.type, kNoList);
    if (!Configured(*configured, source)) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kSourceNotConfigured);
    }
    if (!Configured(*configured, destination)) {
      return Refuse(error, KOR_LOG_WARNING, source.type, kDestinationNotConfigured);
    }
  }
  AddRule(rules, source, destination);
  return KOR_OK;
}

// Example: under type A, a type rule to B and a rule "A,h:1" to B,h:2 and C,h:3 leave the second
// rule with only C,h:3. Empty rules and empty types are removed, and erase returns the next
// iterator.
void KorTransferPrune(KorTransferRuleMap* rules) {
  for (auto it = rules->begin(); it != rules->end();) {
    std::vector<KorTransferRule>& list = it->second;
    if (!list.empty() && !list.front().hasParameter) {
      const KorTransferRule& typeRule = list.front();
      for (size_t i = 1; i < list.size(); ++i) {
        std::erase_if(list[i].destinations, [&](const KorTransferDestination& d) {
          return std::any_of(typeRule.destinations.begin(), typeRule.destinations.end(),
                             [&](const KorTransferDestination& covered) {
                               return covered.networkType == d.networkType;
                             });
        });
      }
    }
    std::erase_if(list, [](const KorTransferRule& rule) { return rule.destinations.empty(); });
    it = list.empty() ? rules->erase(it) : std::next(it);
  }
}

int32_t KorTransferRelay(KorTransfer* transfer, const KorTransferPacket* packet,
                         KorBroadcastTransport* receiving,
                         const std::vector<KorBroadcastTransport*>& sockets,
                         KorTransferSendFn send, void* context, KorTransferDottedFn dotted) {
  if (transfer == nullptr || packet == nullptr || receiving == nullptr || send == nullptr ||
      dotted == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Only what the naming itself would send goes to another network.
  if (packet->kind < KOR_BROADCAST_DISCOVER || packet->kind > KOR_BROADCAST_UNBIND) return KOR_OK;
  const auto found = transfer->rules.find(receiving->networkType);
  if (found == transfer->rules.end()) return KOR_OK;
  // Only name-type-255 BIND and UNBIND bodies carry network texts that point at the sender, so
  // only they are rewritten.
  const bool rewrite = (packet->kind == KOR_BROADCAST_BIND ||
                        packet->kind == KOR_BROADCAST_UNBIND) &&
                       packet->nameType == KOR_NAMETYPE_ALL;
  Layout layout;
  if (rewrite && ReadLayout(packet->body, packet->bodyLength, &layout) != KOR_OK) {
    KOR_LOG(KOR_LOG_WARNING, "Could not transter received data.");
    return KOR_ERR_NO_MEMORY;
  }
  // What was relayed, without the texts each relay rewrites.
  std::string key{static_cast<char>(packet->kind), static_cast<char>(packet->nameType)};
  const auto* bytes = reinterpret_cast<const char*>(packet->body);
  if (rewrite) {
    key.append(bytes, layout.firstEnd);
    key.append(bytes + layout.keysBegin, layout.keysEnd - layout.keysBegin);
  } else if (packet->body != nullptr) {
    key.append(bytes, packet->bodyLength);
  }
  // The sockets the rules select, each once.
  std::vector<KorBroadcastTransport*> targets;
  // A socket rule applies only when its parameter equals the receiving socket's parameter string;
  // the type rule always applies.
  for (const KorTransferRule& rule : found->second) {
    if (rule.hasParameter && rule.parameter != receiving->parameter) continue;
    for (const KorTransferDestination& destination : rule.destinations) {
      bool any = false;
      for (KorBroadcastTransport* socket : sockets) {
        if (socket->networkType != destination.networkType) continue;
        any = true;
        if (socket == receiving) continue;
        if (destination.hasParameter && destination.parameter != socket->parameter) continue;
        if (std::find(targets.begin(), targets.end(), socket) == targets.end()) {
          targets.push_back(socket);
        }
      }
      // any is true even when the only socket of that type is the receiving one. A destination
      // type with no socket at all stops the whole relay, including rules not yet looked at.
      if (!any) {
        KOR_LOG(KOR_LOG_WARNING, "Could not transfer received data.");
        return KOR_ERR_FORMAT;
      }
    }
  }
  if (targets.empty()) return KOR_OK;
  // Remembered runs before the relay test, so a host's own packet is recorded. A gateway copy of
  // it coming back within the memory time is dropped, while a second own send still goes out.
  // Packets with no targets are never recorded.
  if (Remembered(transfer, key) && packet->relay != 0) return KOR_OK;
  for (KorBroadcastTransport* socket : targets) {
    KorTransferPacket out = *packet;
    std::vector<uint8_t> body;
    if (rewrite) {
      std::string parameter;
      // A parameter that does not resolve skips only this socket; the others still get the packet.
      if (!dotted(socket->parameter, &parameter)) {
        KOR_LOG(KOR_LOG_WARNING, "Could not transter received data : %d.", KOR_ERR_SOCKET);
        continue;
      }
      // Rebuilds the body section by section: the class section with its closing empty text, the
      // rewritten network texts, then the key entries, which include their own closing empty text.
      body.assign(packet->body, packet->body + layout.firstEnd);
      for (const std::string& text : layout.networks) {
        std::string rewritten;
        if (!Rewrite(text, socket->networkType, parameter, &rewritten)) {
          KOR_LOG(KOR_LOG_WARNING, "Could not transter received data : %d.", KOR_ERR_BAD_PACKET);
          return KOR_ERR_BAD_PACKET;
        }
        body.insert(body.end(), rewritten.begin(), rewritten.end());
        body.push_back(0);
      }
      // Closes the network section with an empty text.
      body.push_back(0);
      body.insert(body.end(), packet->body + layout.keysBegin, packet->body + layout.keysEnd);
      out.body = body.data();
      out.bodyLength = static_cast<uint32_t>(body.size());
    }
    const int32_t rc = send(context, socket, &out);
    // KOR_ERR_SEND is logged and the next socket is tried, so the result can be KOR_OK after
    // failed sends; any other negative code stops at once.
    if (rc < 0) {
      KOR_LOG(KOR_LOG_WARNING, "Could not transter received data : %d.", rc);
      if (rc != KOR_ERR_SEND) return rc;
    }
  }
  return KOR_OK;
}

void KorBroadcastTransferSetFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFolder = folder != nullptr ? folder : "";
}

// Without both switches the transfer stays off and nothing is allocated.
int32_t KorBroadcastTransferStart() {
  if (KorConfigGetInt(KOR_KEY_ENABLE_BROADCAST, 1) != 1 ||
      KorConfigGetInt(KOR_KEY_GATEWAY_RECV, 0) != 1) {
    return KOR_OK;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Drops any earlier transfer, queue and handler, so a second start begins empty.
    FreeLocked();
    gQueue = KorRingQueueCreate(KorConfigBroadcastErrorQueueSize());
    if (gQueue == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Failed to Initialze broadcast error queue.");
      return KOR_ERR_NO_MEMORY;
    }
    gTransfer = new (std::nothrow) KorTransfer;
    if (gTransfer == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "Failed to Initialze transfer setting map.");
      FreeLocked();
      return KOR_ERR_NO_MEMORY;
    }
    const char* source = KorConfigGet(KOR_KEY_TRANSFER_SETTING_SOURCE);
    if (source == nullptr) {
      KOR_LOG(KOR_LOG_WARNING,
              "Could not load Transfer setting. Broadcast Transform is invalidated");
      FreeLocked();
      return KOR_OK;
    }
    path = source;
    // A relative source is joined to the folder, for example folder "/etc/kor" and "t.ini" give
    // "/etc/kor/t.ini"; absolute paths and an empty folder leave it unchanged.
    if (!gFolder.empty() && source[0] != '/') {
      path = gFolder + (gFolder.back() == '/' ? "" : "/") + source;
    }
  }
  std::vector<KorTransferNetwork> configured;
  const int32_t count = KorConfigGetNetworkTypeCount();
  for (int32_t i = 0; i < count; ++i) {
    const KorNetworkType* entry = KorConfigGetNetworkType(i);
    if (entry != nullptr) configured.push_back(KorTransferNetwork{entry->networkType, entry->parameter});
  }
  KorTransferRuleMap rules;
  // configured stays empty but non-null when the count is 0; a negative count passes null, so
  // every socket rule is refused.
  ReadContext context{&rules, count >= 0 ? &configured : nullptr};
  // The queue takes the refusals while the file is read; the rules go live after it.
  const int32_t read = KorKeyValueFileRead(path.c_str(), OnSettingLine, &context);
  std::lock_guard<std::mutex> lock(gMutex);
  if (read != KOR_OK) {
    KOR_LOG(KOR_LOG_WARNING,
            "Could not load Transfer setting file(%s). Broadcast Transform is invalidated",
            path.c_str());
    FreeLocked();
    return KOR_OK;
  }
  // Prunes before publishing, so relaying never sees destinations that the type rule already
  // covers.
  KorTransferPrune(&rules);
  gTransfer->rules = std::move(rules);
  gOn = true;
  return KOR_OK;
}

void KorBroadcastTransferStop() {
  std::lock_guard<std::mutex> lock(gMutex);
  FreeLocked();
}

bool KorBroadcastTransferOn() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gOn;
}

// The pointer is read under gMutex and used without it, which relies on start and stop not running
// at the same time as relaying.
int32_t KorBroadcastTransferRelay(const KorTransferPacket* packet,
                                  KorBroadcastTransport* receiving,
                                  const std::vector<KorBroadcastTransport*>& sockets,
                                  KorTransferSendFn send, void* context,
                                  KorTransferDottedFn dotted) {
  // Start and stop run while the processing thread is not running: the rules stay put.
  KorTransfer* transfer = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gOn) transfer = gTransfer;
  }
  if (transfer == nullptr) return KOR_OK;
  return KorTransferRelay(transfer, packet, receiving, sockets, send, context, dotted);
}

// Queued records are handed over oldest first and freed, with gMutex held the whole time, so later
// reports go straight to the handler.
int32_t KorBroadcastSetErrorHandler(KorBroadcastErrorHandler handler) {
  if (handler == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gOn) return KOR_ERR_NOT_READY;
  if (gErrorHandler != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Broadcast Error Handler is already exist.");
    return KOR_ERR_EXISTS;
  }
  gErrorHandler = handler;
  for (;;) {
    auto* record = static_cast<ErrorRecord*>(KorRingQueuePop(gQueue));
    if (record == nullptr) break;
    handler(record->code, record->networkType, record->text);
    KorFree(record);
  }
  return KOR_OK;
}

// After clearing, reports go into the queue again until a new handler is installed.
int32_t KorBroadcastClearErrorHandler() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gOn) return KOR_ERR_NOT_READY;
  gErrorHandler = nullptr;
  return KOR_OK;
}

// Takes gMutex, so it must not be called from inside the error handler.
void KorBroadcastReportError(int32_t code, uint32_t networkType, const char* text) {
  std::lock_guard<std::mutex> lock(gMutex);
  ReportLocked(code, networkType, text);
}
