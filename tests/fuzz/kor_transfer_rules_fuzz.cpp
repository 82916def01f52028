// Transfer settings lines come from a file anyone with access to the host may edit, and
// relayed bodies from any host on the network: the rule parser must stay inside its text
// and leave a pruned map whose type rules come first and whose rules all have somewhere
// to go, and the relay must rewrite a body without touching its class and key sections.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/name/broadcast_body.h"
#include "kor/src/name/broadcast_transfer.h"
#include "kor/src/name/name_records.h"
#include "kor/src/util/kor_line_reader.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

namespace {

const std::vector<KorTransferNetwork> kConfigured{
    {1, "10.0.0.1:5000"}, {1, "10.1.0.1:5000"}, {2, "10.2.0.1:5000"}};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// As the line reader splits a line: the first "=" or "->".
void Line(KorTransferRuleMap* rules, const std::string& line) {
  const size_t equals = line.find('=');
  const size_t arrow = line.find("->");
  KorTransferError error;
  if (equals != std::string::npos && (arrow == std::string::npos || equals < arrow)) {
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    KorTransferRuleLine(rules, key.c_str(), value.c_str(), KOR_LINE_EQUALS, &kConfigured, &error);
  } else if (arrow != std::string::npos) {
    const std::string key = Trim(line.substr(0, arrow));
    const std::string value = Trim(line.substr(arrow + 2));
    KorTransferRuleLine(rules, key.c_str(), value.c_str(), KOR_LINE_ARROW, &kConfigured, &error);
  } else {
    KorTransferRuleLine(rules, Trim(line).c_str(), nullptr, KOR_LINE_NO_SEPARATOR, &kConfigured,
                        &error);
  }
}

void CheckRules(const std::string& text) {
  KorTransferRuleMap rules;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    Line(&rules, text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  KorTransferPrune(&rules);
  for (const auto& [type, list] : rules) {
    if (type == KOR_NETWORK_INVALID || list.empty()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].destinations.empty()) __builtin_trap();
      if (i > 0 && !list[i].hasParameter) __builtin_trap();
    }
  }
}

struct Sink {
  std::vector<uint8_t> received;
  std::vector<uint8_t> sent;
};

int32_t Send(void* context, KorBroadcastTransport* /*socket*/, const KorTransferPacket* packet) {
  auto* sink = static_cast<Sink*>(context);
  sink->sent.assign(packet->body, packet->body + packet->bodyLength);
  return static_cast<int32_t>(packet->bodyLength);
}

bool Dotted(const char* parameter, std::string* dotted) {
  *dotted = parameter;
  return true;
}

// The bytes up to the end of the class section (the leading empty text, the class texts
// and their closing empty text); 0 when the body has none.
size_t FirstPart(const std::vector<uint8_t>& body) {
  if (body.empty() || body[0] != 0) return 0;
  size_t at = 1;
  for (;;) {
    const void* nul = at < body.size() ? std::memchr(&body[at], 0, body.size() - at) : nullptr;
    if (nul == nullptr) return 0;
    const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - &body[at]);
    at += n + 1;
    if (n == 0) return at;
  }
}

void CheckRelay(const uint8_t* data, size_t size) {
  KorTransfer transfer;
  KorTransferRuleLine(&transfer.rules, "tcp", "udp", KOR_LINE_EQUALS, nullptr, nullptr);
  KorBroadcastTransport in;
  in.networkType = 1;
  std::strcpy(in.parameter, "10.0.0.1:5000");
  KorBroadcastTransport out;
  out.networkType = 2;
  std::strcpy(out.parameter, "10.2.0.1:5000");
  Sink sink;
  sink.received.assign(data, data + size);
  KorTransferPacket packet;
  packet.kind = KOR_BROADCAST_BIND;
  packet.nameType = KOR_NAMETYPE_ALL;
  packet.body = sink.received.data();
  packet.bodyLength = static_cast<uint32_t>(size);
  if (KorTransferRelay(&transfer, &packet, &in, {&in, &out}, Send, &sink, Dotted) != 0) return;
  const size_t first = FirstPart(sink.received);
  if (first == 0 || sink.sent.size() < first ||
      std::memcmp(sink.sent.data(), sink.received.data(), first) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckRules(text.substr(0, std::strlen(text.c_str())));
  CheckRelay(data, size);
  return 0;
}
