/*
 * Drives a runtime's broadcast naming through in-memory networks that replace its broadcast
 * sockets. The test factory hands the runtime transports whose start, send, peek and receive calls
 * go to the one global Networks object, keyed by the socket's parameter. Tests inject peer
 * datagrams built with the support packet helpers, wait for what the runtime sent, and parse it
 * back to check kind, name type, relay value and body. The on-bind and on-unbind handlers write
 * into the shared Notices. Barrier orders each check after the datagrams injected before it. The
 * gateway tests add a transfer rules file and a broadcast error handler on top of the same
 * fixture.
 */
#include "kor/src/name/broadcast_naming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/key_manager.h"
#include "tests/support/broadcast_packets.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- In-memory networks: the runtime's broadcast sockets, linked by their parameter to
// what the test writes (the peers) and reads (what the runtime sent). ----

struct Link {
  // Datagrams the test injected that the runtime has not yet removed with a receive; a peek reads
  // the front one without taking it.
  std::deque<Bytes> inbox;
  // Set between the runtime's start and stop of this transport; while it is clear, a blocked peek
  // or receive returns 0.
  bool started = false;
};

// Holds every link and every sent list behind one mutex. Each change notifies changed_, which
// wakes both the test's waits and any runtime read blocked in Take.
class Networks {
 public:
  // operator[] creates the link on first use, so a datagram can be injected before the runtime
  // starts the transport for that parameter.
  void Inject(const std::string& parameter, const Bytes& datagram) {
    std::lock_guard<std::mutex> lock(mutex_);
    links_[parameter].inbox.push_back(datagram);
    changed_.notify_all();
  }

  // What the runtime has sent on the network once there are at least count datagrams;
  // fewer when they do not come within a generous bound (the test then fails).
  std::vector<Bytes> WaitSent(const std::string& parameter, size_t count) {
    // The predicate is checked again on each notify from Send. operator[] creates an empty list
    // for an unknown parameter, so waiting on a network nothing sends to simply runs out the 20 s.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return sent_[parameter].size() >= count; });
    return sent_[parameter];
  }

  // Until the runtime has taken every datagram injected on the network.
  bool WaitTaken(const std::string& parameter) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false on timeout. Only a receive pops the inbox, so an empty inbox means the runtime
    // removed every datagram, not that it has finished handling them.
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return links_[parameter].inbox.empty(); });
  }

  // A snapshot copy taken under the lock; unlike WaitSent it never blocks.
  std::vector<Bytes> Sent(const std::string& parameter) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_[parameter];
  }

  // Map iteration order, so the parameters come back sorted.
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, link] : links_) {
      if (link.started) names.push_back(name);
    }
    return names;
  }

  // gNetworks is one global shared by every test; SetUp calls this so an earlier test's inboxes
  // and sent lists never reach the next one.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.clear();
    sent_.clear();
  }

  // Factory given to KorBroadcastSetTestFactory; every transport it makes points at gNetworks.
  static KorBroadcastTransport* Create();

 private:
  // context is set to &gNetworks in Create, so every transport resolves to the same object.
  static Networks& Of(KorBroadcastTransport* transport) {
    return *static_cast<Networks*>(transport->context);
  }
  // Marks the link started; a link first created here has an empty inbox.
  static int32_t Start(KorBroadcastTransport* transport) {
    Networks& self = Of(transport);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.links_[transport->parameter].started = true;
    return KOR_OK;
  }
  // The notify wakes a Take blocked in its wait, which then sees started cleared and returns 0
  // instead of blocking through shutdown.
  static int32_t Stop(KorBroadcastTransport* transport) {
    Networks& self = Of(transport);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.links_[transport->parameter].started = false;
    self.changed_.notify_all();
    return KOR_OK;
  }
  // Stops first, so any reader still blocked on this link is released before the transport is
  // deleted.
  static void Destroy(KorBroadcastTransport* transport) {
    Stop(transport);
    delete transport;
  }
  // Keeps a copy of the bytes under the sending socket's parameter and reports the whole length as
  // sent.
  static int32_t Send(KorBroadcastTransport* transport, const uint8_t* bytes, uint32_t length) {
    Networks& self = Of(transport);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.sent_[transport->parameter].emplace_back(bytes, bytes + length);
    self.changed_.notify_all();
    return static_cast<int32_t>(length);
  }
  // Blocks until the link has a datagram or is stopped. It copies at most length bytes but returns
  // the datagram's full size, so a caller whose buffer is too small gets a size above it.
  static int32_t Take(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length,
                      bool remove) {
    Networks& self = Of(transport);
    std::unique_lock<std::mutex> lock(self.mutex_);
    Link& link = self.links_[transport->parameter];
    self.changed_.wait(lock, [&] { return !link.started || !link.inbox.empty(); });
    if (!link.started) return 0;
    // Copied before the pop, so the front element is not read after the deque has dropped it.
    const Bytes datagram = link.inbox.front();
    if (remove) {
      link.inbox.pop_front();
      // Wakes WaitTaken, which waits for the inbox to become empty; a peek changes nothing and
      // notifies nobody.
      self.changed_.notify_all();
    }
    std::memcpy(buffer, datagram.data(), std::min<size_t>(length, datagram.size()));
    return static_cast<int32_t>(datagram.size());
  }
  // Peek and Receive share Take; only Receive removes the datagram.
  static int32_t Peek(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) {
    return Take(transport, buffer, length, false);
  }
  static int32_t Receive(KorBroadcastTransport* transport, uint8_t* buffer, uint32_t length) {
    return Take(transport, buffer, length, true);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Link> links_;
  std::map<std::string, std::vector<Bytes>> sent_;
};

// A single global, so the static callbacks, which get only the transport, reach it through
// context.
Networks gNetworks;

// parameter is not set here; every callback keys its link on whatever parameter the transport
// carries when it runs.
KorBroadcastTransport* Networks::Create() {
  auto* transport = new KorBroadcastTransport;
  transport->context = &gNetworks;
  transport->destroy = Destroy;
  transport->start = Start;
  transport->stop = Stop;
  transport->send = Send;
  transport->peek = Peek;
  transport->receive = Receive;
  return transport;
}

// ---- Packets as a peer writes and reads them (no broadcast key: plain, no CMAC). ----

Bytes Packet(uint8_t kind, uint8_t nameType, const Bytes& body, uint8_t relay = 0) {
  // Without a broadcast key the packet goes out plain, without CMAC; relay is 0 unless a test
  // passes another value.
  return testsupport::BroadcastPacket(kind, nameType, body, relay);
}

Bytes Texts(const std::vector<std::string>& texts) { return testsupport::BroadcastTexts(texts); }

// A name-type-255 body without key entries.
Bytes AllBody(const std::vector<std::string>& classes, const std::vector<std::string>& networks) {
  // Text order built here: an empty text, the class texts, an empty text, the network texts, then
  // two empty texts that end a key section with no entries. For classes {c} and networks {n} the
  // texts are "", c, "", n, "", "".
  std::vector<std::string> texts{""};
  texts.insert(texts.end(), classes.begin(), classes.end());
  texts.push_back("");
  texts.insert(texts.end(), networks.begin(), networks.end());
  texts.push_back("");
  texts.push_back("");
  return Texts(texts);
}

struct Received {
  KorPacketHeader header;
  Bytes body;
};

// The CMAC is left unchecked because the runtime here sends without a broadcast key. A failed
// parse marks the test failed but still returns whatever the view holds.
Received Parse(const Bytes& packet) {
  Received received;
  KorPacketView view;
  EXPECT_EQ(KorPacketParse(packet.data(), static_cast<uint32_t>(packet.size()),
                           KOR_PACKET_CMAC_UNCHECKED, &view),
            KOR_OK);
  received.header = view.header;
  received.body.assign(view.body.begin(), view.body.end());
  return received;
}

// Keeps the zero terminators, so find searches across every text of a body.
std::string BodyText(const Bytes& body) { return std::string(body.begin(), body.end()); }

// Parameters of the two configured tcp networks: alpha is local on the first, beta on the second.
constexpr char kNet1[] = "127.0.0.1:5101";
constexpr char kNet2[] = "127.0.0.2:5102";
// Stamp of every record Start writes; test packets use a lower or higher 17-digit stamp to be
// older or newer than it.
constexpr char kOld[] = "20200101000000000";

// ---- Handlers: what the runtime told the application. ----

struct Notices {
  // Guards both lists and hold; changed wakes the handler waiting on hold as well as tests waiting
  // on the lists.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> bound;    // "class:name=value" / "network:name=parameter,relay"
  std::vector<std::string> unbound;  // same form; "held" when the record was still there
  bool hold = false;                 // the on-bind handler waits while set
};
Notices gNotices;

// Writes one line per record, classes first, then networks. With checkHeld it asks the name table
// for each record while the handler runs, which shows whether the record was still there when the
// notice was given.
void Record(const KorBindNotice* notice, std::vector<std::string>* out, bool checkHeld) {
  std::lock_guard<std::mutex> lock(gNotices.mutex);
  for (int32_t i = 0; i < KorListCount(notice->lists[KOR_BIND_NOTICE_CLASSES]); ++i) {
    const auto* record =
        static_cast<const KorNameRecord*>(KorListGet(notice->lists[KOR_BIND_NOTICE_CLASSES], i));
    std::string line = std::string("class:") + record->name + "=" + record->value;
    if (checkHeld) {
      // Each record found by the check is freed right after it.
      void* held = KorNameGetRecord(KOR_NAMETYPE_CLASS, record->name);
      if (held != nullptr) line += " held";
      KorFree(held);
    }
    out->push_back(line);
  }
  for (int32_t i = 0; i < KorListCount(notice->lists[KOR_BIND_NOTICE_NETWORKS]); ++i) {
    const auto* record = static_cast<const KorNetworkRecord*>(
        KorListGet(notice->lists[KOR_BIND_NOTICE_NETWORKS], i));
    std::string line = std::string("network:") + record->name + "=" + record->parameter + "," +
                       std::to_string(record->relay);
    if (checkHeld) {
      void* held = KorNameGetRecord(KOR_NAMETYPE_NETWORK, record->name);
      if (held != nullptr) line += " held";
      KorFree(held);
    }
    out->push_back(line);
  }
}

// Records first, then notifies so a test can see the bind, then blocks the calling thread for as
// long as hold stays set.
void OnBind(const KorBindNotice* notice) {
  Record(notice, &gNotices.bound, false);
  std::unique_lock<std::mutex> lock(gNotices.mutex);
  gNotices.changed.notify_all();
  // Record has already released the mutex, so it can be taken here; wait releases it again so a
  // test can clear hold.
  gNotices.changed.wait(lock, [] { return !gNotices.hold; });
}
// checkHeld is on, so each unbound line tells whether the record was still in the table when the
// handler ran.
void OnUnbind(const KorBindNotice* notice) { Record(notice, &gNotices.unbound, true); }

// One runtime whose broadcast sockets are in-memory networks: alpha is local on the first
// network, beta on the second, gamma a remote object on neither.
class BroadcastNaming : public testsupport::SecretsFixture {
 protected:
  // The globals are cleared before settings_ is filled because the previous test's runtime wrote
  // into them. The defaults are two tcp networks with broadcast on, no startup bind or discover
  // and a long lookup timeout; tests change entries before calling Start.
  void SetUp() override {
    SecretsFixture::SetUp();
    gNetworks.Clear();
    {
      std::lock_guard<std::mutex> lock(gNotices.mutex);
      gNotices.bound.clear();
      gNotices.unbound.clear();
      gNotices.hold = false;
    }
    settings_ = {{"NetworkType", "tcp,tcp"},
                 {"NetworkParam", std::string(kNet1) + "," + kNet2},
                 {"ServerModel", "Concurrent,Concurrent"},
                 {"EnableBroadcast", "1"},
                 {"EnableStartupBind", "0"},
                 {"EnableStartupDiscover", "0"},
                 {"LookupResponseTimeout", "30000"},
                 {"DynamicCipher", "0"},
                 {"KeySettingSource", "key.ini"}};
  }
  // Shuts the runtime down, then undoes any virtual clock a test installed, so the next test
  // starts on the real clock.
  void TearDown() override {
    Stop();
    KorClockUseReal();
    SecretsFixture::TearDown();
  }

  // Writes every settings file, then creates the runtime. alpha and beta are local; gamma is a
  // remote object with class and network records; only alpha has a key entry. many_ extra local
  // objects are added on the first network.
  Korrt* Start() {
    std::string conf;
    for (const auto& [key, value] : settings_) conf += key + "=" + value + "\n";
    dir_.Write("kor.conf", conf);
    std::string objects = "alpha\nbeta\n";
    std::string classes = std::string("alpha=AlphaClass,") + kOld + "\nbeta=BetaClass," + kOld +
                          "\ngamma=GammaClass," + kOld + "\n";
    std::string networks = std::string("alpha=tcp,") + kNet1 + "," + kOld + "\nbeta=tcp," + kNet2 +
                           "," + kOld + "\ngamma=tcp,127.0.0.9:6000," + kOld + "\n";
    for (int i = 0; i < many_; ++i) {
      const std::string name = ManyName(i);
      objects += name + "\n";
      classes += name + "=ManyClass," + kOld + "\n";
      networks += name + "=tcp," + kNet1 + "," + kOld + "\n";
    }
    dir_.Write("objects.local", objects);
    dir_.Write("name.ini", "");
    dir_.Write("class.ini", classes);
    dir_.Write("network.ini", networks);
    dir_.Write("key.ini", std::string("alpha=user1,group1,") + kOld + "\n");
    configPath_ = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = configPath_.c_str();
    start.folder = dir_.path().c_str();
    // The test factory is installed only for the create call, so only sockets made during this
    // create are in-memory ones.
    KorBroadcastSetTestFactory(Networks::Create);
    Korrt* handle = nullptr;
    const int32_t result = KorRuntimeCreate(&start, &handle);
    KorBroadcastSetTestFactory(nullptr);
    // A missing key still leaves a runtime to test; any other result fails the test.
    EXPECT_TRUE(result == KOR_OK || result == KOR_ERR_NO_KEY) << result;
    if (handle != nullptr) {
      // The handlers are installed only after create has returned.
      handle->setOnBindHandler(OnBind);
      handle->setOnUnbindHandler(OnUnbind);
    }
    return handle;
  }

  void Stop() {
    // Goes through the global handle, so it does nothing when no runtime was started.
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
  }

  // Every datagram injected on the network before has been handled once the answer to a
  // LOOKUP of its local object comes back: one listener queues them in order, and the
  // processing thread takes them in order.
  void Barrier(const char* network = kNet1) {
    // kNet1 asks for alpha and any other network for beta, the local object on each.
    const bool first = std::strcmp(network, kNet1) == 0;
    // Counted before the inject, so the wait is for exactly one more datagram: the LOOKUP answer.
    const size_t before = gNetworks.Sent(network).size();
    gNetworks.Inject(network, Packet(KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_CLASS,
                                     Texts({first ? "alpha" : "beta"})));
    // A failed ASSERT here marks the test failed but returns only from Barrier.
    ASSERT_EQ(gNetworks.WaitSent(network, before + 1).size(), before + 1);
  }

  // Parameter and timestamp of the held network record, or "none"; the copy is freed before
  // returning.
  std::string HeldNetwork(const char* name) {
    auto* record = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, name));
    if (record == nullptr) return "none";
    std::string text = std::string(record->parameter) + "," + record->timestamp;
    KorFree(record);
    return text;
  }

  // Copies under the lock because the handlers append from a runtime thread.
  std::vector<std::string> Bound() {
    std::lock_guard<std::mutex> lock(gNotices.mutex);
    return gNotices.bound;
  }
  std::vector<std::string> Unbound() {
    std::lock_guard<std::mutex> lock(gNotices.mutex);
    return gNotices.unbound;
  }

  // Local objects with names of 200 characters on the first network.
  static std::string ManyName(int i) {
    const std::string number = std::to_string(1000 + i);
    return number + std::string(200 - number.size(), 'm');
  }

  // Written one key=value line each to kor.conf by Start, in key order.
  std::map<std::string, std::string> settings_;
  std::string configPath_;
  // Number of extra local objects Start adds on the first network.
  int many_ = 0;
};

// A DISCOVER on the first network is answered only there, with a plain BIND of all name types
// carrying that network's local objects only.
TEST_F(BroadcastNaming, DiscoverIsAnsweredThroughTheReceivingSocketWithItsNetworksObjects) {
  ASSERT_NE(Start(), nullptr);
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                                 Texts({KOR_BROADCAST_DISCOVER_TEXT})));
  const std::vector<Bytes> first = gNetworks.WaitSent(kNet1, 1);
  ASSERT_EQ(first.size(), 1u);
  const Received answer = Parse(first[0]);
  EXPECT_EQ(KorPacketBroadcastKind(answer.header.callWord), KOR_BROADCAST_BIND);
  EXPECT_EQ(KorPacketBroadcastNameType(answer.header.callWord), KOR_NAMETYPE_ALL);
  EXPECT_EQ(answer.header.flags & KOR_FLAG_CMAC, 0);

  // The one-object body, byte for byte: leading empty text, 40 raw key bytes.
  uint8_t user[KOR_NAME_HASH_SIZE];
  uint8_t group[KOR_NAME_HASH_SIZE];
  // The expected hashes are derived from alpha's key setting in key.ini: user hash first, then
  // group hash.
  ASSERT_EQ(KorKeySettingParse("user1", "group1", user, group), KOR_OK);
  Bytes expected =
      Texts({"", std::string("alpha=AlphaClass,") + kOld, "",
             std::string("alpha=tcp,") + kNet1 + "," + kOld, "", std::string("alpha=") + kOld});
  expected.insert(expected.end(), user, user + KOR_NAME_HASH_SIZE);
  expected.insert(expected.end(), group, group + KOR_NAME_HASH_SIZE);
  // A single zero byte closes the body after the key bytes.
  expected.push_back(0);
  EXPECT_EQ(answer.body, expected);

  // Nothing went out on the other network: its first datagram is its own answer.
  gNetworks.Inject(kNet2, Packet(KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                                 Texts({KOR_BROADCAST_DISCOVER_TEXT})));
  const std::vector<Bytes> second = gNetworks.WaitSent(kNet2, 1);
  ASSERT_EQ(second.size(), 1u);
  const std::string text = BodyText(Parse(second[0]).body);
  EXPECT_NE(text.find("beta=BetaClass"), std::string::npos);
  EXPECT_EQ(text.find("alpha"), std::string::npos);
  // Still one: answering the second DISCOVER sent nothing more on the first network.
  EXPECT_EQ(gNetworks.Sent(kNet1).size(), 1u);
}

TEST_F(BroadcastNaming, ADiscoverAnswerStopsAddingNamesBeforeItOutgrowsOneDatagram) {
  many_ = 120;  // about 470 bytes each: more than one datagram holds
  ASSERT_NE(Start(), nullptr);
  testsupport::LogCapture log;
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                                 Texts({KOR_BROADCAST_DISCOVER_TEXT})));
  const std::vector<Bytes> sent = gNetworks.WaitSent(kNet1, 1);
  ASSERT_EQ(sent.size(), 1u);
  // The answer fits one datagram yet fills it to within 600 bytes of the limit, so adding names
  // stops close to the limit, not early.
  EXPECT_LE(sent[0].size(), KOR_BROADCAST_DATAGRAM_MAX);
  EXPECT_GT(sent[0].size(), KOR_BROADCAST_DATAGRAM_MAX - 600);
  // The cut is logged once and the closing line once.
  EXPECT_EQ(log.CountContaining("interrupted process of adding class information."), 1u);
  EXPECT_EQ(log.CountContaining("Thats all."), 1u);
  // Every name the log lists as processed went out whole, and no other.
  const std::string body = BodyText(Parse(sent[0]).body);
  size_t listed = 0;
  for (int i = 0; i < many_; ++i) {
    const std::string name = ManyName(i);
    const bool inBody = body.find(name + "=ManyClass,") != std::string::npos;
    // An object's class and network records are both in the body or both out.
    EXPECT_EQ(inBody, body.find(name + "=tcp,") != std::string::npos) << i;
    // A name is in the log exactly when it went out in the body.
    EXPECT_EQ(inBody, log.CountContaining(name) == 1u) << i;
    if (inBody) ++listed;
  }
  // Most of the 120 objects fit, but not all.
  EXPECT_GT(listed, 90u);
  EXPECT_LT(listed, static_cast<size_t>(many_));
}

// One DISCOVER per network, with no session and sequence 1; the body is 27 bytes, the 26
// characters of the discover text and its terminator.
TEST_F(BroadcastNaming, BroadcastSendIsADiscoverOnEveryNetwork) {
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->KorrtBroadcastSend(), KOR_OK);
  for (const char* network : {kNet1, kNet2}) {
    SCOPED_TRACE(network);
    const std::vector<Bytes> sent = gNetworks.WaitSent(network, 1);
    ASSERT_EQ(sent.size(), 1u);
    const Received discover = Parse(sent[0]);
    EXPECT_EQ(KorPacketBroadcastKind(discover.header.callWord), KOR_BROADCAST_DISCOVER);
    EXPECT_EQ(KorPacketBroadcastNameType(discover.header.callWord), KOR_NAMETYPE_ALL);
    ASSERT_EQ(discover.body.size(), 27u);
    EXPECT_EQ(BodyText(discover.body), std::string("initialize_Server_discover") + '\0');
    EXPECT_EQ(discover.header.sessionId, KOR_SESSION_NONE);
    EXPECT_EQ(discover.header.sequence, 1u);
  }
}

TEST_F(BroadcastNaming, ABindReplacesOnlyWithANewerDifferentRecord) {
  ASSERT_NE(Start(), nullptr);
  // Same class, older stamp: nothing changes, no handler call.
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL,
                                 AllBody({"gamma=GammaClass,20190101000000000"},
                                         {"gamma=tcp,127.0.0.9:7000,20190101000000000"})));
  // A newer record that is the same changes nothing either.
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS,
                                 Texts({"gamma=GammaClass,20300101000000000"})));
  // Makes sure both injected binds were handled before the checks run.
  Barrier();
  EXPECT_EQ(HeldNetwork("gamma"), std::string("127.0.0.9:6000,") + kOld);
  EXPECT_TRUE(Bound().empty());

  // A newer, different network record replaces the held one; relay flag from the packet.
  gNetworks.Inject(kNet2, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK,
                                 Texts({"gamma=tcp,127.0.0.9:7000,20300101000000000"}), 1));
  Barrier(kNet2);
  EXPECT_EQ(HeldNetwork("gamma"), "127.0.0.9:7000,20300101000000000");
  // Only the network record changed, so only one notice line.
  EXPECT_EQ(Bound(), std::vector<std::string>{"network:gamma=127.0.0.9:7000,1"});
}

// BIND and UNBIND that name alpha, a local object, leave its records as they were and call no
// handler.
TEST_F(BroadcastNaming, AnnouncementsOfLocalObjectsAreIgnored) {
  ASSERT_NE(Start(), nullptr);
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL,
                                 AllBody({"alpha=Stolen,20300101000000000"},
                                         {"alpha=tcp,127.0.0.66:1,20300101000000000"})));
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_UNBIND, KOR_NAMETYPE_ALL,
                                 AllBody({std::string("alpha=AlphaClass,") + kOld}, {})));
  Barrier();
  EXPECT_EQ(HeldNetwork("alpha"), std::string(kNet1) + "," + kOld);
  EXPECT_TRUE(Bound().empty());
  EXPECT_TRUE(Unbound().empty());
}

TEST_F(BroadcastNaming, AnUnbindMatchingTheHeldRecordsIsToldBeforeTheyGo) {
  ASSERT_NE(Start(), nullptr);
  // A record that differs from the held one matches nothing.
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_UNBIND, KOR_NAMETYPE_ALL,
                                 AllBody({"gamma=OtherClass,20300101000000000"}, {})));
  // The UNBIND naming OtherClass is handled by now and matched nothing.
  Barrier();
  EXPECT_TRUE(Unbound().empty());
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_UNBIND, KOR_NAMETYPE_ALL,
                                 AllBody({std::string("gamma=GammaClass,") + kOld},
                                         {std::string("gamma=tcp,127.0.0.9:6000,") + kOld})));
  Barrier();
  // Both lines end in held: the on-unbind handler ran while the records were still in the table.
  // The network line shows relay 0, the value of the held record.
  EXPECT_EQ(Unbound(), (std::vector<std::string>{"class:gamma=GammaClass held",
                                                 "network:gamma=127.0.0.9:6000,0 held"}));
  // After the handler returns, both records are gone.
  EXPECT_EQ(HeldNetwork("gamma"), "none");
  EXPECT_EQ(KorNameGetRecord(KOR_NAMETYPE_CLASS, "gamma"), nullptr);
}

TEST_F(BroadcastNaming, BadDatagramsAreDroppedAndChangeNothing) {
  ASSERT_NE(Start(), nullptr);
  // The one valid BIND every bad case is derived from; it would replace gamma's network record.
  const Bytes good = Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK,
                            Texts({"gamma=tcp,127.0.0.9:7000,20300101000000000"}));
  Bytes badChecksum = good;
  // The last byte is the checksum, so flipping one bit of it breaks only that check.
  badChecksum.back() ^= 1;
  Bytes misstated = good;
  // Byte 3 is changed without fixing the checksum.
  misstated[3] = static_cast<uint8_t>(misstated[3] + 1);
  Bytes wrongType = good;
  wrongType[4] = KOR_PACKET_REQUEST;
  // The checksum is recomputed, so only the packet type is wrong.
  wrongType.back() = KorPacketChecksum(wrongType.data(), static_cast<uint32_t>(wrongType.size()));
  Bytes huge = good;
  huge[0] = 0x01;  // announces more than 65535 bytes
  // Header bytes changed with the checksum made right again.
  const auto changed = [&](size_t at, uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    bytes.back() = KorPacketChecksum(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
  };
  const struct {
    const char* what;
    Bytes datagram;
  } kCases[] = {
      {"three bytes", Bytes{0, 0, 0}},
      {"announces less than a header", Bytes{0, 0, 0, 20, 1, 2, 3}},
      {"announces more than 65535", huge},
      {"misstated length", misstated},
      {"checksum", badChecksum},
      {"type", wrongType},
      {"unknown kind",
       Packet(9, KOR_NAMETYPE_NETWORK, Texts({"gamma=tcp,1.1.1.1:1," + std::string(kOld)}))},
      {"unknown name type",
       Packet(KOR_BROADCAST_BIND, 7, Texts({"gamma=tcp,1.1.1.1:1,20300101000000000"}))},
      {"text without =", Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK, Texts({"gamma"}))},
      {"stamp zzz",
       Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK, Texts({"gamma=tcp,127.0.0.9:7000,zzz"}))},
      {"stamp of 16 digits", Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK,
                                    Texts({"gamma=tcp,127.0.0.9:7000,2030010100000000"}))},
      {"two fields",
       Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_NETWORK, Texts({"gamma=tcp,20300101000000000"}))},
      {"255 without leading empty text", Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL,
                                                Texts({"gamma=GammaClass,20300101000000000", ""}))},
      {"key items flag", changed(5, KOR_FLAG_KEY_ITEMS)},
      {"a session", changed(11, 0)},
      {"sequence 2", changed(16, 2)},
      {"items longer than the packet", changed(22, 0x7f)},
      {"CMAC flag, tag longer than the body",
       [&] {
         // Sets the CMAC flag and the byte before the checksum to 3, then keeps the first 30
         // bytes, sets byte 3 to 31 and appends a 3 and a recomputed checksum, for 32 bytes in
         // all.
         Bytes bytes = changed(5, KOR_FLAG_CMAC);
         bytes[bytes.size() - 2] = 3;  // 16 bytes
         Bytes shortened(bytes.begin(), bytes.begin() + 30);
         shortened[3] = 31;
         shortened.push_back(3);
         shortened.push_back(0);
         shortened.back() = KorPacketChecksum(shortened.data(), 32);
         return shortened;
       }()},
      {"CMAC flag without a broadcast key",
       [&] {
         Bytes flagged = good;
         flagged[5] = KOR_FLAG_CMAC;
         flagged.back() = KorPacketChecksum(flagged.data(), static_cast<uint32_t>(flagged.size()));
         return flagged;
       }()},
  };
  testsupport::LogCapture log;
  // All cases go in back to back; the listener queues them in order, so one Barrier after them
  // follows every one.
  for (const auto& c : kCases) gNetworks.Inject(kNet1, c.datagram);
  Barrier();
  EXPECT_EQ(HeldNetwork("gamma"), std::string("127.0.0.9:6000,") + kOld);
  EXPECT_TRUE(Bound().empty());
  // The packet parser never saw them: its refusals are not limited.
  EXPECT_EQ(log.CountContaining("KorPacketParse"), 0u);
  EXPECT_EQ(log.CountContaining("Packet data size is invalid"), 0u);
  // The good one still goes through afterwards.
  gNetworks.Inject(kNet1, good);
  Barrier();
  EXPECT_EQ(HeldNetwork("gamma"), "127.0.0.9:7000,20300101000000000");
}

// With a virtual clock, five refusals in the same second log one line and count the other four;
// after KorClockAdvance(1000) the next refusal logs a line that names those four.
TEST_F(BroadcastNaming, RefusalsAreLoggedOnceASecondWithACount) {
  ASSERT_NE(Start(), nullptr);
  KorClockUseVirtual(1000000);
  Bytes bad =
      Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS, Texts({std::string("gamma=Other,") + kOld}));
  // Flipping the last byte breaks the checksum.
  bad.back() ^= 1;
  testsupport::LogCapture log;
  for (int i = 0; i < 5; ++i) gNetworks.Inject(kNet1, bad);
  Barrier();
  EXPECT_EQ(log.CountContaining("Checksum error."), 1u);
  KorClockAdvance(1000);
  gNetworks.Inject(kNet1, bad);
  Barrier();
  EXPECT_EQ(log.CountContaining("Checksum error."), 2u);
  EXPECT_EQ(log.CountContaining("Checksum error. (4 more refused packets not logged)"), 1u);
}

TEST_F(BroadcastNaming, AFullQueueDropsNewPackets) {
  ASSERT_NE(Start(), nullptr);
  // A clock of its own: no refusal of an earlier test keeps this one's line back.
  KorClockUseVirtual(5000000);
  testsupport::LogCapture log;
  {
    std::lock_guard<std::mutex> lock(gNotices.mutex);
    // Set before the first bind, so its handler blocks the thread handling the queue.
    gNotices.hold = true;
  }
  const auto bind = [](int i) {
    return Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS,
                  Texts({"q" + std::to_string(i) + "=C,20300101000000000"}));
  };
  // The first one holds the processing thread in the on-bind handler.
  gNetworks.Inject(kNet1, bind(0));
  {
    std::unique_lock<std::mutex> lock(gNotices.mutex);
    ASSERT_TRUE(gNotices.changed.wait_for(lock, std::chrono::seconds(20),
                                          [] { return gNotices.bound.size() == 1; }));
  }
  // KOR_BROADCAST_QUEUE_MAX + 20 binds while the handler blocks: the queue fills and later ones
  // are dropped. For a maximum of 3, q1 to q3 would be queued and q4 to q23 dropped.
  for (int i = 1; i <= KOR_BROADCAST_QUEUE_MAX + 20; ++i) gNetworks.Inject(kNet1, bind(i));
  ASSERT_TRUE(gNetworks.WaitTaken(kNet1));
  // The listener takes a datagram before it queues or drops it: the last bind may still
  // be on its way when the inbox is empty, and would find room once the handler lets go.
  // A lookup for a name nobody holds, taken after it, is the one left on the way, and it
  // binds nothing.
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_CLASS, Texts({"nobody"})));
  ASSERT_TRUE(gNetworks.WaitTaken(kNet1));
  // At least one line; refusals are limited in the log, so the number of lines says nothing of how
  // many were dropped.
  EXPECT_GE(log.CountContaining("Name resolver data queue is full. Could not handle this packet."),
            1u);
  {
    std::unique_lock<std::mutex> lock(gNotices.mutex);
    gNotices.hold = false;
    gNotices.changed.notify_all();
    // Once released, the handler sees q0 plus the full queue, KOR_BROADCAST_QUEUE_MAX + 1 binds.
    ASSERT_TRUE(gNotices.changed.wait_for(lock, std::chrono::seconds(20), [] {
      return gNotices.bound.size() == KOR_BROADCAST_QUEUE_MAX + 1;
    }));
  }
  Barrier();
  const std::vector<std::string> bound = Bound();
  ASSERT_EQ(bound.size(), static_cast<size_t>(KOR_BROADCAST_QUEUE_MAX + 1));
  // The last one bound is q followed by the maximum, so the queue kept the earliest binds and
  // dropped the later ones.
  EXPECT_EQ(bound.back(), "class:q" + std::to_string(KOR_BROADCAST_QUEUE_MAX) + "=C");
}

TEST_F(BroadcastNaming, ALookupIsAnsweredWithTheFreshRecord) {
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  void* found = nullptr;
  // lookupName blocks until an answer arrives, so it runs on its own thread while the test plays
  // the peer.
  std::thread asker([&] { found = handle->lookupName(KOR_NAMETYPE_NETWORK, "delta"); });
  // The test waits for the LOOKUP on the second network and answers there.
  const std::vector<Bytes> sent = gNetworks.WaitSent(kNet2, 1);
  ASSERT_EQ(sent.size(), 1u);
  const Received lookup = Parse(sent[0]);
  EXPECT_EQ(KorPacketBroadcastKind(lookup.header.callWord), KOR_BROADCAST_LOOKUP);
  EXPECT_EQ(KorPacketBroadcastNameType(lookup.header.callWord), KOR_NAMETYPE_NETWORK);
  EXPECT_EQ(lookup.body, Texts({"delta"}));
  gNetworks.Inject(kNet2, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL,
                                 AllBody({"delta=DeltaClass,20300101000000000"},
                                         {"delta=tcp,127.0.0.2:7000,20300101000000000"})));
  // join returns once the injected BIND has ended the lookup's wait.
  asker.join();
  ASSERT_NE(found, nullptr);
  // The result is the network record with the parameter from the answer.
  EXPECT_STREQ(static_cast<KorNetworkRecord*>(found)->parameter, "127.0.0.2:7000");
  KorFree(found);
}

TEST_F(BroadcastNaming, TheEleventhLookupIsRefusedAtOnce) {
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  std::vector<std::thread> askers;
  // One slot per asker; each thread writes only its own index.
  std::vector<void*> found(KOR_BROADCAST_LOOKUP_MAX, nullptr);
  for (int32_t i = 0; i < KOR_BROADCAST_LOOKUP_MAX; ++i) {
    askers.emplace_back([&, i] {
      found[static_cast<size_t>(i)] =
          handle->lookupName(KOR_NAMETYPE_CLASS, ("n" + std::to_string(i)).c_str());
    });
  }
  // Each lookup goes out once it waits: ten LOOKUPs on the first network.
  ASSERT_EQ(gNetworks.WaitSent(kNet1, KOR_BROADCAST_LOOKUP_MAX).size(),
            static_cast<size_t>(KOR_BROADCAST_LOOKUP_MAX));
  // Every slot is waiting before the eleventh lookup is tried.
  EXPECT_EQ(KorBroadcastLookupWaiting(), KOR_BROADCAST_LOOKUP_MAX);
  testsupport::LogCapture log;
  // Refused at once with null, without waiting for the timeout.
  EXPECT_EQ(handle->lookupName(KOR_NAMETYPE_CLASS, "eleventh"), nullptr);
  EXPECT_EQ(log.CountContaining("Lookup queue is full. Could not handle this lookup info."), 1u);
  for (int32_t i = 0; i < KOR_BROADCAST_LOOKUP_MAX; ++i) {
    gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS,
                                   Texts({"n" + std::to_string(i) + "=C,20300101000000000"})));
  }
  for (std::thread& asker : askers) asker.join();
  for (void* record : found) {
    EXPECT_NE(record, nullptr);
    // A class lookup yields the class value as a string.
    EXPECT_STREQ(static_cast<const char*>(record), "C");
    KorFree(record);
  }
}

TEST_F(BroadcastNaming, AnUnansweredLookupGivesNothing) {
  // A short timeout so the unanswered lookup returns quickly.
  settings_["LookupResponseTimeout"] = "50";
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->lookupName(KOR_NAMETYPE_CLASS, "nobody"), nullptr);
  // One LOOKUP went out on each network, none repeated.
  EXPECT_EQ(gNetworks.Sent(kNet1).size(), 1u);
  EXPECT_EQ(gNetworks.Sent(kNet2).size(), 1u);
}

TEST_F(BroadcastNaming, CheckAliveOnASilentPeerTriesFourTimes) {
  settings_["LookupResponseTimeout"] = "50";
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  // The remote gamma gets no answer and the check gives null after four LOOKUPs on the first
  // network.
  EXPECT_EQ(handle->checkAlive(KOR_NAMETYPE_NETWORK, "gamma"), nullptr);
  EXPECT_EQ(gNetworks.Sent(kNet1).size(), 4u);
  // A local object answers from the table without asking.
  void* local = handle->checkAlive(KOR_NAMETYPE_NETWORK, "alpha");
  EXPECT_NE(local, nullptr);
  KorFree(local);
  EXPECT_EQ(gNetworks.Sent(kNet1).size(), 4u);
}

TEST_F(BroadcastNaming, CheckAliveReturnsTheAnswer) {
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  void* found = nullptr;
  std::thread asker([&] { found = handle->checkAlive(KOR_NAMETYPE_CLASS, "gamma"); });
  ASSERT_EQ(gNetworks.WaitSent(kNet1, 1).size(), 1u);
  // The peer answers with the record already held: not newer, but alive.
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_CLASS,
                                 Texts({std::string("gamma=GammaClass,") + kOld})));
  asker.join();
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(static_cast<const char*>(found), "GammaClass");
  KorFree(found);
}

TEST_F(BroadcastNaming, BindAndUnbindNameAnnounceOnTheObjectsNetwork) {
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->bindName(KOR_NAMETYPE_CLASS, "epsilon", "EpsClass"), KOR_OK);
  // A class record alone is not announced; the network record that follows makes the object
  // announced on the network its parameter names, here the second.
  EXPECT_TRUE(gNetworks.Sent(kNet2).empty());  // no network record yet: not announced
  EXPECT_EQ(
      handle->bindName(KOR_NAMETYPE_NETWORK, "epsilon", (std::string("tcp,") + kNet2).c_str()),
      KOR_OK);
  std::vector<Bytes> sent = gNetworks.Sent(kNet2);
  ASSERT_EQ(sent.size(), 1u);
  Received bind = Parse(sent[0]);
  EXPECT_EQ(KorPacketBroadcastKind(bind.header.callWord), KOR_BROADCAST_BIND);
  EXPECT_NE(BodyText(bind.body).find("epsilon=EpsClass,"), std::string::npos);
  EXPECT_TRUE(gNetworks.Sent(kNet1).empty());

  // Unbinding the class sends an UNBIND on the same network, and the object is no longer local.
  EXPECT_EQ(handle->unbindName(KOR_NAMETYPE_CLASS, "epsilon"), KOR_OK);
  sent = gNetworks.Sent(kNet2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(KorPacketBroadcastKind(Parse(sent[1]).header.callWord), KOR_BROADCAST_UNBIND);
  EXPECT_FALSE(handle->isLocalObject("epsilon"));
  // Reserved tool objects are never announced.
  EXPECT_EQ(KorBroadcastSendBind(KOR_NETWORK_TCP, kNet1, KOR_NAME_CHALLENGE_RESPONSE_OBJECT),
            KOR_OK);
  EXPECT_TRUE(gNetworks.Sent(kNet1).empty());
}

TEST_F(BroadcastNaming, StartupBindsAnnounceEachNetworksObjects) {
  // With startup binds on, each network gets exactly one BIND with its own local objects.
  settings_["EnableStartupBind"] = "1";
  ASSERT_NE(Start(), nullptr);
  const std::vector<Bytes> first = gNetworks.Sent(kNet1);
  const std::vector<Bytes> second = gNetworks.Sent(kNet2);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(BodyText(Parse(first[0]).body).find("alpha=AlphaClass"), std::string::npos);
  EXPECT_NE(BodyText(Parse(second[0]).body).find("beta=BetaClass"), std::string::npos);
}

TEST_F(BroadcastNaming, DisabledBroadcastStoresWithoutSending) {
  settings_["EnableBroadcast"] = "0";
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  // With broadcast off no transport is started and sends report disabled, yet bindName still
  // stores and lookupName finds the local value.
  EXPECT_TRUE(gNetworks.Started().empty());
  EXPECT_EQ(handle->KorrtBroadcastSend(), KOR_ERR_BROADCAST_DISABLED);
  EXPECT_EQ(handle->bindName(KOR_NAMETYPE_CLASS, "alpha", "NewClass"), KOR_OK);
  void* value = handle->lookupName(KOR_NAMETYPE_CLASS, "alpha");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<const char*>(value), "NewClass");
  KorFree(value);
  EXPECT_EQ(KorBroadcastSend(nullptr, 0, nullptr, 0, KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                             KOR_BROADCAST_ALL_NETWORKS, nullptr, 0),
            KOR_ERR_BROADCAST_DISABLED);
}

TEST_F(BroadcastNaming, SendRefusesWhatCannotBeOneDatagram) {
  ASSERT_NE(Start(), nullptr);
  // 50001 bytes is refused as too large for one datagram.
  const Bytes big(50001, 'x');
  EXPECT_EQ(KorBroadcastSend(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0,
                             KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_CLASS, KOR_BROADCAST_ALL_NETWORKS,
                             nullptr, 0),
            KOR_ERR_PACKET_SIZE);
  // sizeof counts the terminator, so the name is two bytes.
  const uint8_t name[] = "x";
  // An unknown kind, an unknown name type and a LOOKUP without a name are refused as invalid; none
  // of the four calls reaches the network.
  EXPECT_EQ(KorBroadcastSend(name, sizeof name, nullptr, 0, 5, KOR_NAMETYPE_CLASS,
                             KOR_BROADCAST_ALL_NETWORKS, nullptr, 0),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorBroadcastSend(name, sizeof name, nullptr, 0, KOR_BROADCAST_BIND, 3,
                             KOR_BROADCAST_ALL_NETWORKS, nullptr, 0),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorBroadcastSend(nullptr, 0, nullptr, 0, KOR_BROADCAST_LOOKUP, KOR_NAMETYPE_CLASS,
                             KOR_BROADCAST_ALL_NETWORKS, nullptr, 0),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(gNetworks.Sent(kNet1).empty());
}

TEST_F(BroadcastNaming, SocketsAreListedByNetworkType) {
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(KorBroadcastSocketCount(KOR_NETWORK_TCP), 2);
  EXPECT_EQ(KorBroadcastSocketCount(KOR_NETWORK_UDP), 0);
  char text[64];
  uint32_t written = 0;
  // Index 1 is the second tcp socket; written counts the terminator, as sizeof kNet2 does.
  EXPECT_EQ(KorBroadcastSocketParameter(KOR_NETWORK_TCP, 1, text, sizeof text, &written), KOR_OK);
  EXPECT_STREQ(text, kNet2);
  EXPECT_EQ(written, sizeof kNet2);
  // Index 2 is past the two tcp sockets, four bytes is too small for the text, and udp has no
  // socket list.
  EXPECT_EQ(KorBroadcastSocketParameter(KOR_NETWORK_TCP, 2, text, sizeof text, &written),
            KOR_ERR_RANGE);
  EXPECT_EQ(KorBroadcastSocketParameter(KOR_NETWORK_TCP, 0, text, 4, &written),
            KOR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(KorBroadcastSocketParameter(KOR_NETWORK_UDP, 0, text, sizeof text, &written),
            KOR_ERR_LIST_NOT_CONFIGURED);
}

TEST(BroadcastParameters, MatchByHostAndPortWithoutThePrefix) {
  const struct {
    const char* a;
    const char* b;
    bool match;
  } kCases[] = {
      {"127.0.0.1:5000", "127.0.0.1:5000", true},  {"127.0.0.1:5000", "127.0.0.1/8:5000", true},
      {"127.0.0.1:5000", "127.0.0.1:5001", false}, {"127.0.0.1:5000", "127.0.0.2:5000", false},
      {"127.0.0.1:5000", "garbage", false},        {"127.0.0.1:5000", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(KorBroadcastParameterMatches(c.a, c.b), c.match);
  }
}

// ---- The runtime as a gateway between the two networks. ----

struct ErrorReports {
  std::mutex mutex;
  // Appended by the runtime's error callback, read by the tests.
  std::vector<std::string> seen;  // "code,type,text"
};
ErrorReports gErrors;

// Formats each report as code, network type and text, the form the expectations compare.
void OnBroadcastError(int32_t code, uint32_t networkType, const char* text) {
  std::lock_guard<std::mutex> lock(gErrors.mutex);
  gErrors.seen.push_back(std::to_string(code) + "," + std::to_string(networkType) + "," + text);
}

std::vector<std::string> ErrorsSeen() {
  std::lock_guard<std::mutex> lock(gErrors.mutex);
  return gErrors.seen;
}

// gamma announced from another host, with its key entry.
Bytes GammaBind(const std::string& network) {
  // Same layout as a DISCOVER answer: the network text is built from the type and parameter given,
  // then come the key stamp, two hashes filled with 0x5A and a closing zero.
  Bytes body = Texts({"", "gamma=GammaClass,20300101000000000", "",
                      "gamma=" + network + ",20300101000000000", "", "gamma=20300101000000000"});
  body.insert(body.end(), 2 * KOR_NAME_HASH_SIZE, 0x5A);
  body.push_back(0);
  return body;
}

class BroadcastGateway : public BroadcastNaming {
 protected:
  void SetUp() override {
    // Adds gateway receive and the transfer rules file name; StartWith writes the rules before
    // starting.
    BroadcastNaming::SetUp();
    {
      std::lock_guard<std::mutex> lock(gErrors.mutex);
      gErrors.seen.clear();
    }
    settings_["GatewayRecv"] = "1";
    settings_["TransferSettingSource"] = "transfer.ini";
  }

  Korrt* StartWith(const std::string& rules) {
    dir_.Write("transfer.ini", rules);
    return Start();
  }

  // One rule that relays the first tcp network to the second, in that direction only.
  static std::string OneWay() { return std::string("tcp,") + kNet1 + " -> tcp," + kNet2 + "\n"; }
};

TEST_F(BroadcastGateway, ABindIsRelayedRewrittenToTheOtherSocketAndNeverBack) {
  ASSERT_NE(StartWith(OneWay()), nullptr);
  gNetworks.Inject(kNet1,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("tcp,127.0.0.9:7000")));
  const std::vector<Bytes> relayed = gNetworks.WaitSent(kNet2, 1);
  ASSERT_EQ(relayed.size(), 1u);
  const Received bind = Parse(relayed[0]);
  EXPECT_EQ(KorPacketBroadcastKind(bind.header.callWord), KOR_BROADCAST_BIND);
  EXPECT_EQ(KorPacketBroadcastNameType(bind.header.callWord), KOR_NAMETYPE_ALL);
  // The relayed copy has relay 1 and its network text rewritten to the destination socket's type
  // and parameter; every other text and the key bytes stay as they came.
  EXPECT_EQ(KorPacketBroadcastRelay(bind.header.callWord), 1);
  EXPECT_EQ(bind.body, GammaBind(std::string("tcp,") + kNet2));
  // The gateway itself takes the announcement as it came.
  Barrier();
  // The gateway's own table keeps the parameter as announced.
  EXPECT_EQ(HeldNetwork("gamma"), "127.0.0.9:7000,20300101000000000");
  // On its own network only the LOOKUP answer of the barrier went out.
  const std::vector<Bytes> own = gNetworks.Sent(kNet1);
  ASSERT_EQ(own.size(), 1u);
  // The one datagram on the first network is the barrier's answer, with relay 0.
  EXPECT_EQ(KorPacketBroadcastRelay(Parse(own[0]).header.callWord), 0);

  // The rule goes one way: nothing from the second network reaches the first.
  gNetworks.Inject(kNet2,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("tcp,127.0.0.8:7000")));
  Barrier(kNet2);
  // Still one: the BIND from the second network was not relayed back.
  EXPECT_EQ(gNetworks.Sent(kNet1).size(), 1u);
}

TEST_F(BroadcastGateway, ATypeRuleRewritesToTheDestinationType) {
  // The second network becomes udp; the rule relays tcp to udp by type and rewrites the network
  // type in the body.
  settings_["NetworkType"] = "tcp,udp";
  ASSERT_NE(StartWith("tcp=udp\n"), nullptr);
  gNetworks.Inject(kNet1,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("tcp,127.0.0.9:7000")));
  const std::vector<Bytes> relayed = gNetworks.WaitSent(kNet2, 1);
  ASSERT_EQ(relayed.size(), 1u);
  const Received bind = Parse(relayed[0]);
  EXPECT_EQ(KorPacketBroadcastRelay(bind.header.callWord), 1);
  EXPECT_EQ(bind.body, GammaBind(std::string("udp,") + kNet2));

  // Nothing relays udp: a BIND there stays, and the DISCOVER after it is answered there.
  gNetworks.Inject(kNet2,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("udp,127.0.0.8:7000")));
  gNetworks.Inject(kNet2, Packet(KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                                 Texts({KOR_BROADCAST_DISCOVER_TEXT})));
  // Two on the second network: the relayed BIND from before and the DISCOVER answer.
  ASSERT_EQ(gNetworks.WaitSent(kNet2, 2).size(), 2u);
  // Nothing from the udp network was relayed to the first.
  EXPECT_TRUE(gNetworks.Sent(kNet1).empty());
}

TEST_F(BroadcastGateway, ARelayedDiscoverIsUnchanged) {
  ASSERT_NE(StartWith(OneWay()), nullptr);
  gNetworks.Inject(kNet1, Packet(KOR_BROADCAST_DISCOVER, KOR_NAMETYPE_ALL,
                                 Texts({KOR_BROADCAST_DISCOVER_TEXT})));
  const std::vector<Bytes> relayed = gNetworks.WaitSent(kNet2, 1);
  ASSERT_EQ(relayed.size(), 1u);
  const Received discover = Parse(relayed[0]);
  EXPECT_EQ(KorPacketBroadcastKind(discover.header.callWord), KOR_BROADCAST_DISCOVER);
  EXPECT_EQ(KorPacketBroadcastNameType(discover.header.callWord), KOR_NAMETYPE_ALL);
  EXPECT_EQ(KorPacketBroadcastRelay(discover.header.callWord), 1);
  // A DISCOVER is forwarded with body and name type unchanged and relay 1.
  EXPECT_EQ(discover.body, Texts({KOR_BROADCAST_DISCOVER_TEXT}));
  // And answered on the network it came from.
  const std::vector<Bytes> answer = gNetworks.WaitSent(kNet1, 1);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(KorPacketBroadcastKind(Parse(answer[0]).header.callWord), KOR_BROADCAST_BIND);
}

TEST_F(BroadcastGateway, AFullErrorQueueKeepsTheLastRecords) {
  // A queue of two keeps only the last two of the five errors from the rules file.
  settings_["BroadcastErrorQueueSize"] = "2";
  const std::string net1 = std::string("tcp,") + kNet1;
  // Five lines fail and only the one-way rule is good.
  Korrt* handle = StartWith(
      "# five bad lines and a good one\n"
      "ipx=udp\n" +
      net1 + " -> " + net1 + "\n" + "tcp -> udp\n" + net1 + ",x -> tcp," + kNet2 + "\n" + OneWay() +
      net1 + " -> tcp,127.0.0.9:1\n");
  ASSERT_NE(handle, nullptr);
  // A null handler is refused.
  EXPECT_EQ(handle->setBroadcastErrorHandler(nullptr), KOR_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(handle->setBroadcastErrorHandler(OnBroadcastError), KOR_OK);
  EXPECT_EQ(ErrorsSeen(),
            (std::vector<std::string>{
                "-8,1,Broadcast transfer setting read error. Network type and parameter are not "
                "described together.",
                "-8,1,Broadcast transfer setting read error. Parameter of destination is not "
                "configured."}));
  // A second set without a clear is refused; after a clear, setting again delivers nothing more,
  // since the queue was emptied by the first delivery.
  EXPECT_EQ(handle->setBroadcastErrorHandler(OnBroadcastError), KOR_ERR_EXISTS);
  EXPECT_EQ(handle->clearBroadcastErrorHandler(), KOR_OK);
  EXPECT_EQ(handle->setBroadcastErrorHandler(OnBroadcastError), KOR_OK);
  EXPECT_EQ(ErrorsSeen().size(), 2u);
  // The good line still relays.
  gNetworks.Inject(kNet1,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("tcp,127.0.0.9:7000")));
  EXPECT_EQ(gNetworks.WaitSent(kNet2, 1).size(), 1u);
}

TEST_F(BroadcastGateway, EqualSidesAreRefusedWithTheirText) {
  // A rule with the same socket on both sides is refused and reported with that text.
  Korrt* handle = StartWith(std::string("tcp,") + kNet1 + " -> tcp," + kNet1 + "\n");
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->setBroadcastErrorHandler(OnBroadcastError), KOR_OK);
  EXPECT_EQ(ErrorsSeen(),
            std::vector<std::string>{"-8,1,Broadcast transfer setting read error. Parameters "
                                     "of source and destination are the same."});
}

TEST_F(BroadcastGateway, WithoutASettingsFileTransferIsOff) {
  settings_.erase("TransferSettingSource");
  Korrt* handle = Start();
  ASSERT_NE(handle, nullptr);
  // Without TransferSettingSource both setting and clearing the error handler report not ready.
  EXPECT_EQ(handle->setBroadcastErrorHandler(OnBroadcastError), KOR_ERR_NOT_READY);
  EXPECT_EQ(handle->clearBroadcastErrorHandler(), KOR_ERR_NOT_READY);
  gNetworks.Inject(kNet1,
                   Packet(KOR_BROADCAST_BIND, KOR_NAMETYPE_ALL, GammaBind("tcp,127.0.0.9:7000")));
  Barrier();
  Barrier(kNet2);
  // Nothing sent on the second network carries relay 1, so the BIND was not relayed.
  for (const Bytes& sent : gNetworks.Sent(kNet2)) {
    EXPECT_EQ(KorPacketBroadcastRelay(Parse(sent).header.callWord), 0);
  }
}

}  // namespace
