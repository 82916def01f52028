// What the serving-side tests stand on: a runtime started from a folder of its own (with a
// key file holding the default identity), a test class "SrvClass" served as "srv", an
// in-memory transport over socket pairs (registered as the tcp set), and a caller that
// builds requests with the packet codec and the cipher front ends and reads the replies.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/transport/udp/turn.h"
#include "kor/src/util/kor_serializer.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace servingtest {

using Bytes = std::vector<uint8_t>;

// ---- In-memory transport. ----

class PairConnection : public QniConnection {
 public:
  // Owns fd from construction. close() releases it, and the destructor calls close().
  explicit PairConnection(int fd) : fd_(fd) {}
  ~PairConnection() override { close(); }

  // Reports only whether close() has run; a peer that hung up still counts as connected.
  bool isConnected() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_ >= 0;
  }
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // MSG_NOSIGNAL makes a write to a peer that closed return an error instead of raising SIGPIPE.
  int32_t send(const uint8_t* bytes, uint32_t length) override {
    const ssize_t n = ::send(Fd(), bytes, length, MSG_NOSIGNAL);
    return n < 0 ? KOR_ERR_SEND : static_cast<int32_t>(n);
  }
  // MSG_PEEK leaves the bytes queued, so a later receive reads them again.
  int32_t peek(uint8_t* buffer, uint32_t length) override { return Read(buffer, length, MSG_PEEK); }
  int32_t receive(uint8_t* buffer, uint32_t length) override {
    // MSG_WAITALL blocks until length bytes arrive, the peer closes (a short count, possibly 0),
    // or shutdown wakes it.
    return Read(buffer, length, MSG_WAITALL);
  }
  int32_t getError(QniError* out) override {
    if (out != nullptr) *out = QniError{};
    return KOR_OK;
  }
  // Shuts both directions but keeps the descriptor, so a recv blocked on another thread returns 0
  // while fd_ stays valid until close().
  void shutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  // The lock covers only reading fd_, not the blocking recv or send, so shutdown() and close()
  // from another thread are never held up by a waiting read.
  int Fd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fd_;
  }
  int32_t Read(uint8_t* buffer, uint32_t length, int flags) {
    const ssize_t n = ::recv(Fd(), buffer, length, flags);
    return n < 0 ? KOR_ERR_RECEIVE : static_cast<int32_t>(n);
  }

  mutable std::mutex mutex_;
  int fd_ = -1;
};

// A listener whose peers are socket pairs made by Connect. The parameter "fail" refuses
// to listen.
class PairServer : public QniServer {
 public:
  // parameter_ is copied, so the caller's string need not outlive the server.
  explicit PairServer(const char* parameter) : parameter_(parameter) {}
  ~PairServer() override {
    close();
    // Descriptors queued by Connect but never accepted are closed here.
    for (int fd : pending_) ::close(fd);
  }

  bool isListening() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return listening_;
  }
  int32_t listen() override {
    // "fail" is checked before any state changes, so a refused server never sets everListened_.
    if (parameter_ == "fail") return KOR_ERR_FAILURE;
    std::lock_guard<std::mutex> lock(mutex_);
    listening_ = true;
    // everListened_ stays true after close(), releasing Connect calls that started before
    // listen().
    everListened_ = true;
    changed_.notify_all();
    return KOR_OK;
  }
  int32_t close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    listening_ = false;
    closed_ = true;
    // Wakes accept(), which then returns nullptr, and any Connect still waiting for a listen that
    // never came.
    changed_.notify_all();
    return KOR_OK;
  }
  QniConnection* accept() override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !listening_ || !pending_.empty(); });
    // Once closed, accept returns nullptr even with connections pending. The destructor closes
    // those.
    if (!listening_) return nullptr;
    const int fd = pending_.front();
    pending_.pop_front();
    // The new connection goes to the caller of accept and carries this server's networkType and
    // index.
    auto* connection = new PairConnection(fd);
    connection->networkType = networkType;
    connection->serverIndex = index;
    return connection;
  }
  char* getAddress(char* out, uint32_t capacity) override {
    // snprintf truncates the parameter to capacity and always terminates it.
    std::snprintf(out, capacity, "%s", parameter_.c_str());
    return out;
  }
  int32_t getError(QniError* out) override {
    if (out != nullptr) *out = QniError{};
    return KOR_OK;
  }

  // The caller's end of a new connection, once the server listens; -1 when it closed.
  int Connect() {
    int fds[2];
    // The pair is made before locking, so the wait below never holds the mutex across the syscall.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    std::unique_lock<std::mutex> lock(mutex_);
    // Connect may be called before listen(). It waits until the server has listened at least once
    // or was closed.
    changed_.wait(lock, [this] { return everListened_ || closed_; });
    if (!listening_) {
      ::close(fds[0]);
      ::close(fds[1]);
      return -1;
    }
    // fds[0] is queued for accept, and the test keeps fds[1].
    pending_.push_back(fds[0]);
    changed_.notify_all();
    return fds[1];
  }

 private:
  std::string parameter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  bool everListened_ = false;
  bool closed_ = false;
  std::deque<int> pending_;
};

// gServers holds every PairServer made since UsePairTransport, in creation order. gServerMade
// wakes Server() waiters.
inline std::mutex gServersMutex;
inline std::condition_variable gServerMade;
inline std::vector<PairServer*> gServers;

inline QniServer* CreatePairServer(const char* parameter) {
  // The runtime owns the server. gServers only keeps a pointer for the tests.
  auto* server = new PairServer(parameter);
  std::lock_guard<std::mutex> lock(gServersMutex);
  gServers.push_back(server);
  gServerMade.notify_all();
  return server;
}

// The transport set of the tests, in place of whatever the runtime registered for tcp.
inline void UsePairTransport() {
  // The registries are destroyed and the list is cleared first, so Server(i) indexes only the
  // servers made under this registration.
  KorQniRegistriesDestroy();
  {
    std::lock_guard<std::mutex> lock(gServersMutex);
    gServers.clear();
  }
  KorCpl cpl;
  cpl.createServer = CreatePairServer;
  // Registers the pair transport as cpl 1.
  registerCpl(1, &cpl);
}

// Waits until the server part made the index-th server.
inline PairServer* Server(size_t index) {
  std::unique_lock<std::mutex> lock(gServersMutex);
  // Blocks with no timeout until the server part has made more than index servers.
  gServerMade.wait(lock, [index] { return index < gServers.size(); });
  return gServers[index];
}

// ---- The served class: "srv" of class "SrvClass". ----

inline std::atomic<int32_t> gRuns{0};
inline std::mutex gEventMutex;
inline std::string gLastEvent;

// Type lists end with nullptr. kNoTypes is an empty list.
inline const KorTypeId kNoTypes[] = {nullptr};
inline const KorTypeId kResultOnly[] = {KOR_TYPE_INT32, nullptr};
inline const KorTypeId kEchoIn[] = {KOR_TYPE_INT32, KOR_TYPE_STRING, KOR_TYPE_BINARY, nullptr};
inline const KorTypeId kEchoOut[] = {KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_INT32,
                                     KOR_TYPE_INT32, nullptr};

inline int32_t PingSkeleton(KorObject* object, KorRequest* request) {
  const KorValue reply[] = {KorValue::Int32(0)};
  return object->setReply(request, reply);
}

// Counts its runs: the result is the count after this one.
inline int32_t CountSkeleton(KorObject* object, KorRequest* request) {
  // The increment is atomic, so concurrent calls each get a distinct value. The first call after a
  // reset returns 1.
  const KorValue reply[] = {KorValue::Int32(++gRuns)};
  return object->setReply(request, reply);
}

// echo(n, text, bytes) -> text, bytes, n + 1, result 7; runs only on whole arguments.
inline int32_t EchoSkeleton(KorObject* object, KorRequest* request) {
  int32_t n = 0;
  const char* text = nullptr;
  KorBinary bytes;
  const KorDest args[] = {KorDest::Int32(&n), KorDest::String(&text), KorDest::Binary(&bytes)};
  // When the arguments do not unmarshal, the call fails without counting a run.
  if (object->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  ++gRuns;
  bytes.length = bytes.size;
  const KorValue reply[] = {KorValue::String(text), KorValue::Binary(&bytes), KorValue::Int32(n + 1),
                            KorValue::Int32(7)};
  return object->setReply(request, reply);
}

inline const KorMethod kPing{"ping", PingSkeleton, kNoTypes, kResultOnly, KOR_METHOD_ORDINARY};
inline const KorMethod kCount{"count", CountSkeleton, kNoTypes, kResultOnly, KOR_METHOD_ORDINARY};
inline const KorMethod kEcho{"echo", EchoSkeleton, kEchoIn, kEchoOut, KOR_METHOD_ORDINARY};

class EventTarget : public KorObject {
 public:
  using KorObject::KorObject;
  // Records only the last event name, under gEventMutex.
  void onEvent(const KorEvent* event) override {
    std::lock_guard<std::mutex> lock(gEventMutex);
    gLastEvent = event->name;
  }
};

inline KorClass MakeSrvClass() {
  KorClass klass;
  klass.name = "SrvClass";
  klass.construct = KorObjectConstruct;
  // SrvClass uses the base constructor and has KorObjectClass as parent. class.ini maps both "srv"
  // and "events" to it.
  klass.parent = KorObjectClass();
  return klass;
}
inline KorClass gSrvClass = MakeSrvClass();

// ---- Identities. ----

struct Identity {
  uint8_t user[KOR_KEY_HASH_SIZE] = {};
  uint8_t group[KOR_KEY_HASH_SIZE] = {};
};

inline Identity IdentityOf(const char* user, const char* group) {
  Identity id;
  // A parse failure is flagged by EXPECT, and the hashes are then left zeroed.
  EXPECT_EQ(KorKeySettingParse(user, group, id.user, id.group), KOR_OK);
  return id;
}

// ---- The runtime. ----

// Starts a runtime over its own folder: "srv" served with ping, count and echo, the
// default identity guihost,display with an AES-128 key. settings are added to the
// configuration (a later line replaces an earlier one).
class ServingFixture : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    // Resets gRuns for each test, since it is an inline global shared by all tests.
    gRuns = 0;
  }
  void TearDown() override {
    // Tests that already stopped the runtime leave no handle, so stopping here happens only when
    // one is still running.
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
    KorQniRegistriesDestroy();
    SecretsFixture::TearDown();
  }

  void StartRuntime(const std::string& settings) {
    KorKeyRecord* record = KorKeyRecordCreate();
    ASSERT_NE(record, nullptr);
    const Identity id = IdentityOf("guihost", "display");
    std::memcpy(record->userHash, id.user, KOR_KEY_HASH_SIZE);
    std::memcpy(record->groupHash, id.group, KOR_KEY_HASH_SIZE);
    record->cipherId = KOR_CIPHER_AES128;
    record->keyLength = 16;
    // A fixed 16-byte AES-128 key, saved below as the single record of keys.bin.
    for (int i = 0; i < 16; ++i) record->key[i] = static_cast<uint8_t>(0x30 + i);
    ASSERT_EQ(KorKeyFileSave(dir_.File("keys.bin").c_str(), &record, 1), KOR_OK);
    KorKeyRecordFree(record);
    // Two local objects, srv and events, both of class SrvClass.
    dir_.Write("objects.local", "srv\nevents\n");
    dir_.Write("class.ini", "srv=SrvClass\nevents=SrvClass\n");
    dir_.Write("name.ini", "");
    dir_.Write("network.ini", "");
    // settings is appended after the defaults, so its lines replace the defaults' lines for the
    // same keys.
    dir_.Write("kor.conf",
               "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
               "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
               "DynamicCipher=0\nChallengeResponse=0\nEnableCMAC=1\nEnableEncryption=0\n"
               "AlgorithmList=AES-128,Blowfish\n"
               "EncryptionKeyFile=" + dir_.File("keys.bin") + "\n"
               "DefaultEncryptionKey=guihost,display\n" + settings);
    const std::string config = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = config.c_str();
    start.folder = dir_.path().c_str();
    Korrt* handle = nullptr;
    ASSERT_EQ(KorRuntimeCreate(&start, &handle), KOR_OK);
    // handle_ is set only after KorRuntimeCreate succeeds.
    handle_ = handle;
    registerClass(&gSrvClass);
    // All four methods are registered on "srv": ping, count, echo and the base notify method.
    for (const KorMethod* method : {&kPing, &kCount, &kEcho, &KorObjectNotifyMethod}) {
      ASSERT_EQ(handle_->registerInterface("srv", method), KOR_OK);
    }
  }

  Korrt* handle_ = nullptr;
};

// ---- The caller. ----

constexpr int32_t kClosed = 1;  // the agent closed the connection instead of replying

struct Reply {
  // Starts as kClosed, so every early return from Read reports a closed connection.
  int32_t code = kClosed;  // the result word of an error reply, 0 with a body
  Bytes raw;
  KorPacketHeader header;
  Bytes plain;  // decrypted out-values
  bool keyItems = false;
  bool cmac = false;
};

struct RequestOptions {
  const Identity* identity = nullptr;  // sends the identity item
  int cmac = -1;                       // -1 by the rule, 0 none, 1 a tag
  bool corruptCmac = false;
};

// One caller's side of a connection: its cipher context (the default identity), its
// session and sequence, as the remote call keeps them.
class Caller {
 public:
  // A null identity gives the default identity's session cipher. divisionCount is copied from the
  // runtime's dynamic-cipher setting.
  explicit Caller(int fd, const Identity* identity = nullptr) : fd_(fd) {
    EXPECT_EQ(KorSessionCipherCreate(identity != nullptr ? identity->user : nullptr,
                                     identity != nullptr ? identity->group : nullptr, &context_),
              KOR_OK);
    if (context_ != nullptr && context_->session != nullptr) {
      context_->session->divisionCount = KorDynamicCipherDivisionCount();
    }
  }
  ~Caller() {
    KorSessionCipherDestroy(context_);
    // fd may be -1 for a caller that only builds packets.
    if (fd_ >= 0) ::close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  Bytes Build(const char* object, const char* method, const KorTypeId* types,
              std::span<const KorValue> values, const RequestOptions& options = {}) {
    KorSerializer* plain = KorSerializerCreate();
    // The call path is written first and its call word must be positive. The marshalled values
    // follow, and Seal consumes the serializer.
    const int32_t callWord = KorPacketWriteCallPath(plain, object, method);
    EXPECT_GT(callWord, 0);
    EXPECT_EQ(KorMarshalIn(plain, types, values), KOR_OK);
    return Seal(plain->data, plain->length, static_cast<uint32_t>(callWord), options, plain);
  }

  // A request of a raw plaintext body (call path and whatever follows).
  Bytes BuildRaw(const Bytes& body, uint32_t callWord, const RequestOptions& options = {}) {
    KorSerializer* plain = KorSerializerCreate();
    KorSerializerAppend(plain, body.data(), static_cast<uint32_t>(body.size()));
    return Seal(plain->data, plain->length, callWord, options, plain);
  }

  void Send(const Bytes& packet) const {
    ASSERT_EQ(::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
  }

  // Reads one reply; whole: the call was "response" or "disableChallengeResponse".
  Reply Read(bool whole = false) {
    Reply reply;
    uint8_t first[4];
    // The first 4 bytes are the total packet length, including themselves, so length - 4 bytes
    // remain to read.
    if (::recv(fd_, first, 4, MSG_WAITALL) != 4) return reply;
    const uint32_t length = KorGetU32(first);
    // Out-of-range lengths and short reads (the peer closed) return kClosed without reading
    // further.
    if (length < KOR_PACKET_MIN || length > KOR_PACKET_MAX) return reply;
    reply.raw.assign(first, first + 4);
    reply.raw.resize(length);
    if (::recv(fd_, reply.raw.data() + 4, length - 4, MSG_WAITALL) !=
        static_cast<ssize_t>(length - 4)) {
      return reply;
    }
    KorPacketView view;
    // The packet is parsed without a CMAC check because the tag covers the plaintext, which is
    // verified below after decryption.
    EXPECT_EQ(KorPacketParse(reply.raw.data(), length, KOR_PACKET_CMAC_UNCHECKED, &view), KOR_OK);
    reply.header = view.header;
    reply.code = static_cast<int32_t>(view.header.callWord);
    reply.keyItems = (view.header.flags & KOR_FLAG_KEY_ITEMS) != 0;
    reply.cmac = (view.header.flags & KOR_FLAG_CMAC) != 0;
    // An error reply carries its code in the call word and has no body to decrypt.
    if (reply.code != 0 || view.body.empty()) return reply;
    uint8_t* plain = nullptr;
    KorErrorInfo error;
    const int32_t n = KorCipherDecrypt(context_, KOR_CIPHER_SELECT_SESSION, view.body.data(),
                                       static_cast<uint32_t>(view.body.size()), &plain, &error);
    EXPECT_GE(n, 0);
    if (n < 0) return reply;
    reply.plain.assign(plain, plain + n);
    KorFree(plain);
    if (reply.cmac) {
      EXPECT_TRUE(KorPacketCmacVerify(context_, view.header.sessionId, view.header.sequence,
                                      reply.plain.data(),
                                      static_cast<uint32_t>(reply.plain.size()),
                                      view.cmac.data(), &error));
    }
    if (view.hasFirstItem) {
      // whole selects the key-piece handling for the "response" and "disableChallengeResponse"
      // calls.
      EXPECT_EQ(KorDynamicCipherReadKeyPiece(context_, whole ? 1 : 0, view.firstItem.data(),
                                             static_cast<uint32_t>(view.firstItem.size())),
                KOR_OK);
    }
    // The reply's session id is adopted, so the next request continues in the session the server
    // assigned.
    session_ = view.header.sessionId;
    return reply;
  }

  // A whole call: the transport result (error reply code, kClosed) or 0 with the
  // out-values in dests and the method's result in *result.
  int32_t Call(const char* object, const char* method, const KorTypeId* in,
               std::span<const KorValue> values, const KorTypeId* out,
               std::span<const KorDest> dests, int32_t* result, bool whole = false) {
    Send(Build(object, method, in, values));
    Reply reply = Read(whole);
    // A nonzero code means an error reply or kClosed and is returned as is.
    if (reply.code != 0) return reply.code;
    KorDeserializer reader;
    KorDeserializerInit(&reader, reply.plain.data(), static_cast<uint32_t>(reply.plain.size()));
    return KorUnmarshalOut(&reader, out, dests, result);
  }

  int32_t Count(int32_t* result) {
    const KorDest dests[] = {KorDest::Int32(result)};
    return Call("srv", "count", kNoTypes, {}, kResultOnly, dests, result);
  }

  KorCipherContext* context() const { return context_; }
  uint32_t session() const { return session_; }
  void set_session(uint32_t id) { session_ = id; }
  // A reference, so a test can copy one caller's sequence into another.
  uint32_t& sequence() { return sequence_; }
  int fd() const { return fd_; }

 private:
  Bytes Seal(const uint8_t* plain, uint32_t length, uint32_t callWord,
             const RequestOptions& options, KorSerializer* owned) {
    KorErrorInfo error;
    uint8_t* body = nullptr;
    const int32_t bodyLength =
        KorCipherEncrypt(context_, KOR_CIPHER_SELECT_SESSION, plain, length, &body, &error);
    EXPECT_GT(bodyLength, 0);
    uint8_t index[4];
    const int32_t indexLength = KorDynamicCipherWriteIndex(context_, index, sizeof index);
    KorPacketItem identity;
    identity.kind = KOR_ITEM_IDENTITY;
    if (options.identity != nullptr) {
      std::memcpy(identityBytes_, options.identity->user, KOR_KEY_HASH_SIZE);
      std::memcpy(identityBytes_ + KOR_KEY_HASH_SIZE, options.identity->group, KOR_KEY_HASH_SIZE);
      identity.bytes = {identityBytes_, sizeof identityBytes_};
    }
    const int32_t cmacLength = KorCmacLength(context_, KOR_CIPHER_SELECT_SESSION, &error);
    // With -1 the tag follows the EnableCMAC setting and is sent only when the session cipher has
    // a tag length.
    const bool cmac = options.cmac == -1
                          ? KorConfigGetInt(KOR_KEY_ENABLE_CMAC, 1) == 1 && cmacLength > 0
                          : options.cmac == 1;
    uint8_t* tag = nullptr;
    int32_t tagLength = 0;
    if (cmac) {
      Bytes padded(plain, plain + length);
      // The tag is computed over the plaintext zero-padded to the encrypted body's length, using
      // the session and sequence before the sequence advances.
      padded.resize(static_cast<size_t>(bodyLength), 0);
      tagLength = KorPacketCmacGenerate(context_, session_, sequence_, padded.data(),
                                        static_cast<uint32_t>(padded.size()),
                                        static_cast<uint32_t>(padded.size()), &tag, &error);
      EXPECT_GT(tagLength, 0);
      // Flips the low bit of the first tag byte so that the tag no longer matches.
      if (options.corruptCmac && tagLength > 0) tag[0] ^= 0x01;
    }
    KorPacketParts parts;
    parts.type = KOR_PACKET_REQUEST;
    parts.sessionId = session_;
    parts.clock = 0x1234;
    parts.sequence = sequence_++;
    // The sequence wraps to 0 after 0x7FFFFFFF. For example, a sequence_ of 0x7FFFFFFF is sent and
    // then becomes 0.
    if (sequence_ > 0x7FFFFFFFu) sequence_ = 0;
    parts.callWord = callWord;
    parts.body = {body, static_cast<size_t>(bodyLength)};
    parts.keyItems = true;
    parts.firstItem = {index, static_cast<size_t>(indexLength > 0 ? indexLength : 0)};
    if (options.identity != nullptr) parts.items = {&identity, 1};
    if (tagLength > 0) parts.cmac = {tag, static_cast<size_t>(tagLength)};
    KorSerializer* packet = KorSerializerCreate();
    EXPECT_GT(KorPacketWrite(parts, packet), 0);
    Bytes bytes(packet->data, packet->data + packet->length);
    KorSerializerDestroy(packet);
    // plain points into owned, so owned is destroyed only after the body is encrypted and the
    // packet is copied.
    KorSerializerDestroy(owned);
    KorFree(body);
    KorFree(tag);
    return bytes;
  }

  int fd_ = -1;
  KorCipherContext* context_ = nullptr;
  uint32_t session_ = KOR_SESSION_NONE;
  uint32_t sequence_ = 0;
  // The identity item is the user hash followed by the group hash.
  uint8_t identityBytes_[KOR_ITEM_IDENTITY_SIZE] = {};
};

// ---- The relay (udp) caller. ----

// A UDP socket of the test on a loopback address (from) sending relay requests.
class RelayCaller {
 public:
  explicit RelayCaller(const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, from, &address.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~RelayCaller() { ::close(fd_); }
  RelayCaller(const RelayCaller&) = delete;
  RelayCaller& operator=(const RelayCaller&) = delete;

  // object: the name the datagram carries (its reply comes back with it).
  void Request(uint16_t port, const Bytes& packet, const char* object = "srv") const {
    KorSerializer* datagram = KorSerializerCreate();
    // Wraps the packet in a relay request naming the object. The reply comes back to this socket.
    ASSERT_GT(KorTurnWrite(KOR_TURN_METHOD_REQUEST, 0, object, "127.0.0.1:1", packet.data(),
                           static_cast<uint32_t>(packet.size()), datagram),
              0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const ssize_t sent = ::sendto(fd_, datagram->data, datagram->length, 0,
                                  reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(sent, static_cast<ssize_t>(datagram->length));
    KorSerializerDestroy(datagram);
  }

  // The reply packet that came back within 20 s; empty when none.
  Bytes ReplyPacket() const {
    pollfd ready{fd_, POLLIN, 0};
    // Waits at most 20000 ms and reads a single datagram of up to 65536 bytes. Anything that is
    // not a relay reply gives an empty packet.
    if (::poll(&ready, 1, 20000) <= 0) return {};
    Bytes bytes(65536);
    const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
    KorTurnView view;
    if (n <= 0 || KorTurnParse(bytes.data(), static_cast<uint32_t>(n), &view) != KOR_OK ||
        view.method != KOR_TURN_METHOD_REPLY) {
      return {};
    }
    return Bytes(view.payload, view.payload + view.payloadLength);
  }

  // The result word of the reply packet; kClosed when none came.
  int32_t ReplyCode() const {
    const Bytes packet = ReplyPacket();
    KorPacketView view;
    // A missing, unparsable or non-reply packet all count as kClosed.
    if (packet.empty() ||
        KorPacketParse(packet.data(), static_cast<uint32_t>(packet.size()),
                       KOR_PACKET_CMAC_UNCHECKED, &view) != KOR_OK ||
        view.header.type != KOR_PACKET_REPLY) {
      return kClosed;
    }
    return static_cast<int32_t>(view.header.callWord);
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The port of the relay listener of the running server part.
inline uint16_t RelayPort() {
  char address[64] = {};
  EXPECT_TRUE(KorServerAddress(0, address, sizeof address));
  const std::string text = address;
  return static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
}

// One agent serving the far end of a socket pair on its own thread, and a caller at the
// near end in a session of its own.
class ServedPair {
 public:
  ServedPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection_ = new PairConnection(fds[0]);
    caller_ = std::make_unique<Caller>(fds[1]);
    agent_ = KorAgentCreate(connection_);
    // The agent serves fds[0] until its connection is shut. The caller holds fds[1].
    thread_ = std::thread([this] { KorAgentServeConnection(agent_); });
  }
  ~ServedPair() {
    // Shutting the connection first makes the serve loop's pending receive return, so the join can
    // finish. The agent is destroyed before the connection it uses is deleted.
    connection_->shutdown();
    thread_.join();
    KorAgentDestroy(agent_);
    delete connection_;
  }
  ServedPair(const ServedPair&) = delete;
  ServedPair& operator=(const ServedPair&) = delete;

  Caller& caller() { return *caller_; }
  // A method whose one out-value is an INT32 result: the reply's failure (an error reply)
  // or that result.
  int32_t CallForResult(const char* object, const KorMethod& method,
                        std::span<const KorValue> in) {
    int32_t result = 1;
    const KorDest out[] = {KorDest::Int32(&result)};
    const int32_t rc =
        caller_->Call(object, method.name, method.inTypes, in, method.outTypes, out, &result);
    // An error reply's code wins. Otherwise the method's INT32 result is returned. result starts
    // at 1, so a missing result reads as 1.
    return rc != 0 ? rc : result;
  }

 private:
  PairConnection* connection_ = nullptr;
  std::unique_ptr<Caller> caller_;
  KorAgent* agent_ = nullptr;
  std::thread thread_;
};

}  // namespace servingtest
