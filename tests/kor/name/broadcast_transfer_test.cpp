/*
 * Checks the broadcast transfer code: KorTransferRuleLine turning one configuration line into
 * rules or into a format error that carries a text and a network type, KorTransferPrune merging
 * and dropping covered rules, and KorTransferRelay forwarding packets between sockets. The Lan
 * class models networks as a FIFO queue of datagrams. Each socket on a datagram's network, except
 * the one that sent it, hands the datagram to its gateway's KorTransferRelay, and the send
 * callback queues the copy on the sending socket's network. Relay tests run on a virtual clock, so
 * the relay's memory of recent packets can be aged with KorClockAdvance.
 */
#include "kor/src/name/broadcast_transfer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/name/broadcast_body.h"
#include "kor/src/name/name_records.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_line_reader.h"

namespace {

constexpr char kSame[] =
    "Broadcast transfer setting read error. Parameters of source and destination are the "
    "same.";
constexpr char kIllegal[] =
    "Broadcast transfer setting read error. Illegal format(Symbols are not listed).";
constexpr char kTogether[] =
    "Broadcast transfer setting read error. Network type and parameter are not described "
    "together.";
constexpr char kNoList[] = "network type list does not exist.";
constexpr char kSource[] =
    "Broadcast transfer setting read error. Parameter of source is not configured.";
constexpr char kDestination[] =
    "Broadcast transfer setting read error. Parameter of destination is not configured.";

// Two type-1 entries and one type-2 entry. The cases below expect tcp to name type 1 and udp to
// name type 2, and any address not in this list to be reported as not configured.
const std::vector<KorTransferNetwork> kConfigured{
    {1, "10.0.0.1:5000"}, {1, "10.1.0.1:5000"}, {2, "10.2.0.1:5000"}};

// Every line here must be refused as a whole. KOR_ERR_FORMAT is both returned and stored in the
// error, the error names a network type and text, and no rule is added.
TEST(TransferRuleLine, RefusedLinesGiveTheirTextAndType) {
  const struct {
    const char* key;
    const char* value;
    int32_t separator;
    bool withList;
    uint32_t type;
    const char* text;
  } kCases[] = {
      {"tcp,10.0.0.1:5000", "tcp,10.0.0.1:5000", KOR_LINE_ARROW, true, 1, kSame},
      {"tcp , 10.0.0.1:5000", "TCP,10.0.0.1:5000", KOR_LINE_ARROW, true, 1, kSame},
      {"tcp,10.0.0.1:5000", "udp", KOR_LINE_ARROW, true, 1, kIllegal},
      {"udp", "tcp,10.0.0.1:5000", KOR_LINE_ARROW, true, 2, kIllegal},
      {"tcp,10.0.0.1:5000,x", "udp,10.2.0.1:5000", KOR_LINE_ARROW, true, 1, kTogether},
      {"tcp,10.0.0.1:5000", "udp,10.2.0.1:5000,9", KOR_LINE_ARROW, true, 1, kTogether},
      {"tcp,10.0.0.1:5000", "udp,10.2.0.1:5000", KOR_LINE_ARROW, false, 1, kNoList},
      {"tcp,10.9.0.1:5000", "udp,10.2.0.1:5000", KOR_LINE_ARROW, true, 1, kSource},
      {"tcp,10.0.0.1:5000", "udp,10.9.0.1:5000", KOR_LINE_ARROW, true, 1, kDestination},
      // Configured entries are named with their type.
      {"udp,10.0.0.1:5000", "tcp,10.1.0.1:5000", KOR_LINE_ARROW, true, 2, kSource},
      {"tcp,10.0.0.1:5000", "udp", KOR_LINE_EQUALS, true, 1, kIllegal},
      {"tcp", "udp,10.2.0.1:5000", KOR_LINE_EQUALS, true, 1, kIllegal},
      // Unknown types report the side's own text with type 255.
      {"ipx", "udp", KOR_LINE_EQUALS, true, 255, "ipx"},
      {"tcp", "carrier pigeon", KOR_LINE_EQUALS, true, 255, "carrier pigeon"},
      {"tcp", "", KOR_LINE_EQUALS, true, 255, ""},
      {"ipx,1.2.3.4:5", "tcp,10.0.0.1:5000", KOR_LINE_ARROW, true, 255, "ipx,1.2.3.4:5"},
      {"tcp udp", nullptr, KOR_LINE_NO_SEPARATOR, true, 255, "tcp udp"},
  };
  for (const auto& c : kCases) {
    // The NO_SEPARATOR case passes a null value, so "(none)" stands in for it in the trace.
    SCOPED_TRACE(std::string(c.key) + " | " + (c.value != nullptr ? c.value : "(none)"));
    KorTransferRuleMap rules;
    KorTransferError error;
    EXPECT_EQ(KorTransferRuleLine(&rules, c.key, c.value, c.separator,
                                  c.withList ? &kConfigured : nullptr, &error),
              KOR_ERR_FORMAT);
    EXPECT_EQ(error.code, KOR_ERR_FORMAT);
    EXPECT_EQ(error.networkType, c.type);
    EXPECT_EQ(error.text, c.text);
    // A refused line must leave the map untouched even when its key side alone was valid, as in
    // the kDestination cases.
    EXPECT_TRUE(rules.empty());
  }
}

// Renders each rule as "type[,parameter]:" followed by its destinations. For example "tcp = udp"
// gives "1: 2\n". The expected strings rely on the order in which the map and each type's rule
// list iterate.
std::string Describe(const KorTransferRuleMap& rules) {
  std::string out;
  for (const auto& [type, list] : rules) {
    for (const KorTransferRule& rule : list) {
      out += std::to_string(type) + (rule.hasParameter ? "," + rule.parameter : "") + ":";
      for (const KorTransferDestination& d : rule.destinations) {
        out += " " + std::to_string(d.networkType) + (d.hasParameter ? "," + d.parameter : "");
      }
      out += "\n";
    }
  }
  return out;
}

TEST(TransferRuleLine, RulesAreMergedAndPruned) {
  const struct {
    const char* name;
    // Any separator text other than "=" is taken as the arrow form.
    std::vector<std::vector<const char*>> lines;  // key, separator "=" or "->", value
    const char* expected;
  } kCases[] = {
      {"type rule", {{"tcp", "=", "udp"}}, "1: 2\n"},
      {"duplicates are kept once",
       {{"tcp", "=", "udp"}, {"TCP", "=", "udp"}, {"tcp,10.0.0.1:5000", "->", "udp,10.2.0.1:5000"},
        {"tcp,10.0.0.1:5000", "->", "udp,10.2.0.1:5000"}},
       "1: 2\n"},
      {"the type rule comes first and covers its types",
       {{"tcp,10.0.0.1:5000", "->", "udp,10.2.0.1:5000"},
        {"tcp,10.0.0.1:5000", "->", "tcp,10.1.0.1:5000"},
        {"tcp", "=", "udp"}},
       "1: 2\n1,10.0.0.1:5000: 1,10.1.0.1:5000\n"},
      {"socket rules without a type rule stay",
       {{"tcp,10.0.0.1:5000", "->", "udp,10.2.0.1:5000"},
        {"udp,10.2.0.1:5000", "->", "tcp,10.0.0.1:5000"}},
       "1,10.0.0.1:5000: 2,10.2.0.1:5000\n2,10.2.0.1:5000: 1,10.0.0.1:5000\n"},
      {"a whole type replaces its single sockets",
       {{"tcp,10.0.0.1:5000", "->", "tcp,10.1.0.1:5000"}, {"tcp", "=", "tcp"}}, "1: 1\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KorTransferRuleMap rules;
    for (const auto& line : c.lines) {
      const int32_t separator = std::string(line[1]) == "=" ? KOR_LINE_EQUALS : KOR_LINE_ARROW;
      // A null error pointer is passed because every line here must be accepted.
      EXPECT_EQ(KorTransferRuleLine(&rules, line[0], line[2], separator, &kConfigured, nullptr),
                KOR_OK)
          << line[0];
    }
    // Pruning runs once after all lines, so a whole-type rule given last still removes the socket
    // rules added before it.
    KorTransferPrune(&rules);
    EXPECT_EQ(Describe(rules), c.expected);
  }
}

// ---- Gateways on simulated networks: what one socket sends, every other socket on its
// network receives. ----

struct Datagram {
  int network = 0;
  KorBroadcastTransport* from = nullptr;  // null: a host that is no gateway
  uint8_t kind = 0;
  uint8_t nameType = 0;
  // 0 for a datagram injected by a host, 1 for one sent by a gateway. It is copied into the packet
  // so that the relay can tell host originals from gateway copies.
  uint8_t relay = 0;
  std::vector<uint8_t> body;
};

// One gateway: its relay state and rules, plus every socket it owns across the networks.
struct Gateway {
  KorTransfer transfer;
  std::vector<KorBroadcastTransport*> sockets;
};

class Lan {
 public:
  KorBroadcastTransport* AddSocket(Gateway* gateway, int network, uint32_t type,
                                   const std::string& parameter) {
    // Sockets are held by unique_ptr so their addresses stay fixed while sockets_ grows. Gateways
    // and owners_ keep raw pointers to them.
    auto socket = std::make_unique<KorBroadcastTransport>();
    socket->networkType = type;
    // snprintf truncates the parameter to the fixed buffer and always terminates it.
    std::snprintf(socket->parameter, sizeof socket->parameter, "%s", parameter.c_str());
    socket->context = this;
    gateway->sockets.push_back(socket.get());
    owners_.push_back({socket.get(), gateway, network});
    sockets_.push_back(std::move(socket));
    return sockets_.back().get();
  }

  void Inject(int network, uint8_t kind, uint8_t nameType, const std::vector<uint8_t>& body) {
    // The sender is null, so every socket on the network receives the datagram, including gateway
    // sockets.
    pending_.push_back(Datagram{network, nullptr, kind, nameType, 0, body});
  }

  // Delivers until nothing is pending or limit datagrams went by: every datagram seen.
  std::vector<Datagram> Run(size_t limit) {
    std::vector<Datagram> seen;
    // The limit bounds the loop if copies never stop. The injected datagrams are counted in seen
    // as well, in delivery order.
    while (!pending_.empty() && seen.size() < limit) {
      // The datagram is copied out before pop_front destroys the queued one. packet.body points
      // into this copy for the whole inner loop.
      const Datagram datagram = pending_.front();
      pending_.pop_front();
      seen.push_back(datagram);
      for (const Owner& owner : owners_) {
        // Datagrams on other networks are skipped, and so is the socket that sent this one, so a
        // gateway never hears its own send.
        if (owner.network != datagram.network || owner.socket == datagram.from) continue;
        KorTransferPacket packet;
        packet.kind = datagram.kind;
        packet.nameType = datagram.nameType;
        packet.relay = datagram.relay;
        packet.body = datagram.body.data();
        packet.bodyLength = static_cast<uint32_t>(datagram.body.size());
        // The receiving gateway gets its full socket list so that it can pick outbound sockets.
        // Every delivery, including a dropped or unrelayed one, must return KOR_OK.
        EXPECT_EQ(KorTransferRelay(&owner.gateway->transfer, &packet, owner.socket,
                                   owner.gateway->sockets, Send, this, Dotted),
                  KOR_OK);
      }
    }
    return seen;
  }

 private:
  struct Owner {
    KorBroadcastTransport* socket;
    Gateway* gateway;
    int network;
  };

  static int32_t Send(void* context, KorBroadcastTransport* socket,
                      const KorTransferPacket* packet) {
    // The socket's owner entry gives the network to queue on. The copy is marked relay 1 and
    // "from" this socket, and its bytes are copied so the queued datagram does not depend on the
    // packet's buffer after the call.
    auto* lan = static_cast<Lan*>(context);
    for (const Owner& owner : lan->owners_) {
      if (owner.socket != socket) continue;
      lan->pending_.push_back(Datagram{owner.network, socket, packet->kind, packet->nameType, 1,
                                       std::vector<uint8_t>(packet->body,
                                                            packet->body + packet->bodyLength)});
    }
    // Reports the whole body as sent.
    return static_cast<int32_t>(packet->bodyLength);
  }
  // Passes the parameter through unchanged and reports success, so rewritten bodies carry the
  // socket parameters exactly as configured.
  static bool Dotted(const char* parameter, std::string* dotted) {
    *dotted = parameter;
    return true;
  }

  std::vector<std::unique_ptr<KorBroadcastTransport>> sockets_;
  std::vector<Owner> owners_;
  std::deque<Datagram> pending_;
};

// Concatenates NUL-terminated texts. For example {"gamma", ""} gives the bytes "gamma\0\0".
std::vector<uint8_t> Texts(const std::vector<std::string>& texts) {
  std::vector<uint8_t> body;
  for (const std::string& text : texts) {
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
  }
  return body;
}

std::vector<uint8_t> OneObject(const std::string& network) {
  // A BIND body with the layout: leading empty text, class entry, empty text, network entry
  // carrying the given text, empty text, then the key entry. Relayed copies are compared against
  // this same layout built with the outbound socket's type name and parameter.
  std::vector<uint8_t> body =
      Texts({"", "gamma=GammaClass,20300101000000000", "", "gamma=" + network +
             ",20300101000000000", "", "gamma=20300101000000000"});
  // The key entry's bytes, followed by a final terminator. The "key entry without its bytes" case
  // below shows that the relay expects them.
  body.insert(body.end(), 2 * KOR_NAME_HASH_SIZE, 0x5A);
  body.push_back(0);
  return body;
}

// The configured list is built from the gateway's sockets at call time, so sockets must be added
// before the rules that name them.
void AddRule(Gateway* gateway, const char* key, const char* separator, const char* value) {
  const int32_t kind = std::string(separator) == "=" ? KOR_LINE_EQUALS : KOR_LINE_ARROW;
  std::vector<KorTransferNetwork> configured;
  for (KorBroadcastTransport* socket : gateway->sockets) {
    configured.push_back(KorTransferNetwork{socket->networkType, socket->parameter});
  }
  ASSERT_EQ(KorTransferRuleLine(&gateway->transfer.rules, key, value, kind, &configured, nullptr),
            KOR_OK);
  // Prunes after every rule, so the set stays pruned as rules are added one by one.
  KorTransferPrune(&gateway->transfer.rules);
}

class TransferRelay : public ::testing::Test {
 protected:
  // The virtual clock stays fixed unless a test advances it. TearDown restores the real clock for
  // other tests.
  void SetUp() override { KorClockUseVirtual(1000000); }
  void TearDown() override { KorClockUseReal(); }
};

TEST_F(TransferRelay, ABindGoesOnRewrittenAndNeverBackOutItsOwnSocket) {
  Lan lan;
  Gateway gateway;
  lan.AddSocket(&gateway, 1, 1, "10.0.0.1:5000");
  lan.AddSocket(&gateway, 2, 1, "10.1.0.1:5000");
  lan.AddSocket(&gateway, 3, 2, "10.2.0.1:5000");
  AddRule(&gateway, "tcp", "=", "tcp");
  AddRule(&gateway, "tcp", "=", "udp");
  lan.Inject(1, KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, OneObject("tcp,10.0.0.9:7000"));
  const std::vector<Datagram> seen = lan.Run(100);
  // Three datagrams: the original on network 1 and one copy each on networks 2 and 3. Each copy
  // reaches no further socket because its sender is the only socket on that network, and nothing
  // is sent back out on network 1.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].network, 2);
  EXPECT_EQ(seen[1].relay, 1);
  EXPECT_EQ(seen[1].body, OneObject("tcp,10.1.0.1:5000"));
  EXPECT_EQ(seen[2].network, 3);
  EXPECT_EQ(seen[2].body, OneObject("udp,10.2.0.1:5000"));
}

TEST_F(TransferRelay, OtherKindsGoOnUnchanged) {
  Lan lan;
  Gateway gateway;
  lan.AddSocket(&gateway, 1, 1, "10.0.0.1:5000");
  lan.AddSocket(&gateway, 2, 2, "10.2.0.1:5000");
  AddRule(&gateway, "tcp", "=", "udp");
  // sizeof counts the literal's terminating NUL, so the body ends with a 0 byte.
  const std::vector<uint8_t> discover(KOR_BROADCAST_DISCOVER_TEXT,
                                      KOR_BROADCAST_DISCOVER_TEXT +
                                          sizeof KOR_BROADCAST_DISCOVER_TEXT);
  const std::vector<uint8_t> classBind = Texts({"gamma=GammaClass,20300101000000000", ""});
  lan.Inject(1, KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL, discover);
  lan.Inject(1, KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_NETWORK, Texts({"gamma"}));
  lan.Inject(1, KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS, classBind);
  // A kind the naming does not know stays where it was sent.
  lan.Inject(1, 9, KOR_NAMETYPE_ALL, discover);
  const std::vector<Datagram> seen = lan.Run(100);
  // Four injected datagrams plus three relayed ones. The relays are queued behind all four
  // injected datagrams, so seen[i] is the copy of seen[i - 4].
  ASSERT_EQ(seen.size(), 7u);
  for (size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(seen[i].network, 2);
    EXPECT_EQ(seen[i].kind, seen[i - 4].kind);
    EXPECT_EQ(seen[i].nameType, seen[i - 4].nameType);
    EXPECT_EQ(seen[i].body, seen[i - 4].body);
  }
}

TEST_F(TransferRelay, TwoGatewaysBetweenTheSameNetworksStopAfterOneRound) {
  Lan lan;
  Gateway a;
  Gateway b;
  lan.AddSocket(&a, 1, 1, "10.0.0.1:5000");
  lan.AddSocket(&a, 2, 2, "10.2.0.1:5000");
  lan.AddSocket(&b, 1, 1, "10.0.0.2:5000");
  lan.AddSocket(&b, 2, 2, "10.2.0.2:5000");
  // Both gateways get identical rules in both directions, which could otherwise bounce packets
  // between networks 1 and 2 indefinitely.
  for (Gateway* gateway : {&a, &b}) {
    AddRule(gateway, "tcp", "=", "udp");
    AddRule(gateway, "udp", "=", "tcp");
  }
  const std::vector<uint8_t> discover(KOR_BROADCAST_DISCOVER_TEXT,
                                      KOR_BROADCAST_DISCOVER_TEXT +
                                          sizeof KOR_BROADCAST_DISCOVER_TEXT);
  lan.Inject(1, KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL, discover);
  lan.Inject(2, KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, OneObject("udp,10.2.0.9:7000"));
  // Each gateway relays each packet once: two originals, two relays of each.
  EXPECT_EQ(lan.Run(1000).size(), 6u);

  // The same from a host again at once is a new request (two callers may send the same
  // LOOKUP): it goes on, and the copies of it still stop.
  lan.Inject(1, KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL, discover);
  // The original plus one copy from each gateway. Each copy then meets the other gateway, which
  // drops it.
  EXPECT_EQ(lan.Run(1000).size(), 3u);

  // A second later the same announcement is news again, and again ends.
  KorClockAdvance(KOR_TRANSFER_MEMORY_MS);
  lan.Inject(1, KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL, discover);
  EXPECT_EQ(lan.Run(1000).size(), 3u);
}

TEST_F(TransferRelay, AChainOfGatewaysCarriesABindToTheThirdNetwork) {
  Lan lan;
  Gateway first;
  Gateway second;
  lan.AddSocket(&first, 1, 1, "10.0.0.1:5000");
  lan.AddSocket(&first, 2, 1, "10.1.0.1:5000");
  lan.AddSocket(&second, 2, 1, "10.1.0.2:5000");
  lan.AddSocket(&second, 3, 2, "10.2.0.2:5000");
  // Socket-to-socket rules. first only carries network 1 to network 2, and second only carries
  // network 2 to network 3.
  AddRule(&first, "tcp,10.0.0.1:5000", "->", "tcp,10.1.0.1:5000");
  AddRule(&second, "tcp,10.1.0.2:5000", "->", "udp,10.2.0.2:5000");
  lan.Inject(1, KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, OneObject("tcp,10.0.0.9:7000"));
  const std::vector<Datagram> seen = lan.Run(100);
  // The original, first's copy on network 2, and second's copy on network 3. second relays first's
  // copy even though it carries relay 1, because second had not seen it before.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].network, 3);
  EXPECT_EQ(seen[2].relay, 1);
  EXPECT_EQ(seen[2].body, OneObject("udp,10.2.0.2:5000"));
}

TEST_F(TransferRelay, BrokenBodiesAndMissingDestinationsAreRefused) {
  KorTransfer transfer;
  KorBroadcastTransport in;
  in.networkType = 1;
  std::snprintf(in.parameter, sizeof in.parameter, "10.0.0.1:5000");
  std::vector<KorBroadcastTransport*> sockets{&in};
  // A type-only "=" rule is accepted without a configured list.
  ASSERT_EQ(KorTransferRuleLine(&transfer.rules, "tcp", "udp", KOR_LINE_EQUALS, nullptr, nullptr),
            KOR_OK);
  // Sending fails the test, so every case must be refused before anything goes out.
  auto send = [](void*, KorBroadcastTransport*, const KorTransferPacket*) -> int32_t {
    ADD_FAILURE() << "nothing may go out";
    return 0;
  };
  auto dotted = [](const char* parameter, std::string* out) {
    *out = parameter;
    return true;
  };
  // Malformed BIND and UNBIND bodies return KOR_ERR_NO_MEMORY. A DISCOVER under tcp = udp, with
  // only a type-1 socket, has no type-2 socket to go out on and returns KOR_ERR_FORMAT.
  const struct {
    const char* name;
    uint8_t kind;
    std::vector<uint8_t> body;
    int32_t expected;
  } kCases[] = {
      {"no leading empty text", KOR_BROADCAST_BIND, Texts({"gamma=G,1", "", "", ""}),
       KOR_ERR_NO_MEMORY},
      {"key entry without its bytes", KOR_BROADCAST_UNBIND,
       Texts({"", "", "", "gamma=20300101000000000"}), KOR_ERR_NO_MEMORY},
      {"unterminated", KOR_BROADCAST_BIND, {0, 'a'}, KOR_ERR_NO_MEMORY},
      {"no udp socket", KOR_BROADCAST_DISCOVER, Texts({"x"}), KOR_ERR_FORMAT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    KorTransferPacket packet;
    packet.kind = c.kind;
    packet.nameType = KOR_NAMETYPE_ALL;
    packet.body = c.body.data();
    packet.bodyLength = static_cast<uint32_t>(c.body.size());
    // The context is null because send is never expected to run.
    EXPECT_EQ(KorTransferRelay(&transfer, &packet, &in, sockets, send, nullptr, dotted),
              c.expected);
  }
}

}  // namespace
