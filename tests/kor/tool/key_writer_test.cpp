// The key writer as a key-distribution client meets it: requests built with the packet
// codec and served by an agent on a socket pair, and the tool's own proxy in the process
// (its operations run the steps at once), against a runtime with an "EncryptionKeyPos"
// file in the test's folder.
#include "kor/src/tool/key_writer.h"
#include "kor/src/tool/korti_encryption_key.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/reserved_objects.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/wait_until.h"

namespace {

using namespace servingtest;

constexpr char kName[] = "keys.tmp.1";

Bytes Take(uint8_t* bytes, uint32_t length) {
  Bytes out(bytes, bytes + length);
  KorFree(bytes);
  return out;
}

// Handshake value index 0..5 (P1 P2 P3 Q1 Q2 Q3) as it travels.
Bytes Value(uint32_t index) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(KorKeyWriterEncodeHandshake(index, &out, &length), KOR_OK);
  return Take(out, length);
}

struct Key {
  const char* user;
  const char* group;
  uint8_t fill;  // every key byte
};

KorKeyRecord* MakeRecord(const Key& key) {
  KorKeyRecord* record = KorKeyRecordCreate();
  const Identity id = IdentityOf(key.user, key.group);
  std::memcpy(record->userHash, id.user, KOR_KEY_HASH_SIZE);
  std::memcpy(record->groupHash, id.group, KOR_KEY_HASH_SIZE);
  record->cipherId = KOR_CIPHER_AES128;
  record->keyLength = 16;
  std::memset(record->key, key.fill, 16);
  return record;
}

// A plain key body of the keys (count, records, zero padding to 16).
Bytes PlainBody(const std::vector<Key>& keys) {
  std::vector<KorKeyRecord*> records;
  for (const Key& key : keys) records.push_back(MakeRecord(key));
  uint8_t* body = nullptr;
  const int32_t length =
      KorKeyBodyBuild(records.data(), static_cast<int32_t>(records.size()), 16, &body);
  for (KorKeyRecord* record : records) KorKeyRecordFree(record);
  EXPECT_GT(length, 0);
  return Take(body, static_cast<uint32_t>(length));
}

// What a key file holds: the body under the built-in key.
Bytes Encrypted(const Bytes& plain) {
  uint8_t* out = nullptr;
  const int32_t length =
      KorKeyFileEncrypt(plain.data(), static_cast<uint32_t>(plain.size()), &out);
  EXPECT_EQ(length, static_cast<int32_t>(plain.size()));
  return Take(out, static_cast<uint32_t>(length));
}

Bytes KeyData(const std::vector<Key>& keys) { return Encrypted(PlainBody(keys)); }

// What WriteEncryptionKey carries: data, trailer, encoded.
Bytes Transfer(const Bytes& data) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(KorKeyWriterEncodeData(data.data(), static_cast<uint32_t>(data.size()), &out,
                                   &length),
            KOR_OK);
  return Take(out, length);
}

// Encoded as it stands (no trailer added).
Bytes Encoded(const Bytes& bytes) {
  uint8_t* out = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(KorKeyCodecEncode(bytes.data(), static_cast<uint32_t>(bytes.size()), &out, &length),
            KOR_OK);
  return Take(out, length);
}

// The key byte the live table holds for the identity; -1 when none.
int LiveKey(const char* user, const char* group) {
  const Identity id = IdentityOf(user, group);
  KorKeyRecord record;
  if (KorKeyLookup(id.user, id.group, &record, 0) != KOR_OK) return -1;
  return record.key[0];
}

bool SessionMethods(const char* name) {
  return KorInterfaceFind(name, "PreProcessing") != nullptr;
}

// One agent serving the far end of a socket pair on its own thread, and a caller of the
// key tool's methods in a session of its own.
class KeyPeer : public ServedPair {
 public:

  // The reply's failure (an error reply) or the method's result.
  int32_t Call(const char* object, const KorMethod& method, std::span<const KorValue> in) {
    return CallForResult(object, method, in);
  }
  int32_t Set(const char* name, const char* value = "client") {
    const KorValue in[] = {KorValue::String(name), KorValue::String(value)};
    return Call(KOR_NAME_ENCRYPTION_KEY_OBJECT, KortiEncryptionKeySetNetworkParamMethod, in);
  }
  int32_t Binary(const KorMethod& method, const Bytes& bytes, const char* name = kName) {
    KorBinary value;
    value.pBuffer = const_cast<uint8_t*>(bytes.data());
    value.size = value.length = static_cast<uint32_t>(bytes.size());
    const KorValue in[] = {KorValue::Binary(&value)};
    return Call(name, method, in);
  }
  int32_t Pre(uint32_t index) { return Binary(KortiEncryptionKeyPreProcessingMethod, Value(index)); }
  int32_t Post(uint32_t index) {
    return Binary(KortiEncryptionKeyPostProcessingMethod, Value(index));
  }
  int32_t Write(const Bytes& transfer, uint8_t mode) {
    KorBinary value;
    value.pBuffer = const_cast<uint8_t*>(transfer.data());
    value.size = value.length = static_cast<uint32_t>(transfer.size());
    const KorValue in[] = {KorValue::Binary(&value), KorValue::UInt8(mode)};
    return Call(kName, KortiEncryptionKeyWriteEncryptionKeyMethod, in);
  }
  int32_t Clear(const char* name = kName) {
    const KorValue in[] = {KorValue::String(name)};
    return Call(name, KortiEncryptionKeyClearNetworkParamMethod, in);
  }

};

class KeyWriterTest : public ServingFixture {
 protected:
  void TearDown() override {
    proxy_.reset();
    ServingFixture::TearDown();
    if (KorClockIsVirtual()) KorClockUseReal();
  }

  // A runtime with the key writer (encrypted sessions unless settings say otherwise).
  void Start(const std::string& settings = "") {
    StartRuntime("EnableEncryption=1\nEncryptionKeyPos=" + Pos() + "\n" + settings);
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
  }
  void Restart() {
    handle_->shutdownRuntime();
    Start();
  }
  std::string Pos() const { return dir_.File("pos.keys"); }
  void WritePos(const std::vector<Key>& keys) {
    const Bytes bytes = KeyData(keys);
    dir_.Write("pos.keys", std::string(bytes.begin(), bytes.end()));
    chmod(Pos().c_str(), 0600);
  }
  std::string PosBytes() const {
    std::ifstream in(Pos(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // "user,group:fill" of each record of the pos file, in order.
  std::vector<std::string> PosKeys() {
    KorList* records = nullptr;
    std::vector<std::string> keys;
    if (KorKeyFileLoad(Pos().c_str(), KOR_KEY_POS_MIN_SIZE, &records) < 0) return {"unreadable"};
    for (int32_t i = 0; i < KorListCount(records); ++i) {
      const auto* record = static_cast<const KorKeyRecord*>(KorListGet(records, i));
      std::string who = "?";
      for (const Key& key : kKnown) {
        const Identity id = IdentityOf(key.user, key.group);
        if (std::memcmp(id.user, record->userHash, KOR_KEY_HASH_SIZE) == 0 &&
            std::memcmp(id.group, record->groupHash, KOR_KEY_HASH_SIZE) == 0) {
          who = std::string(key.user) + "," + key.group;
        }
      }
      keys.push_back(who + ":" + std::to_string(record->key[0]));
    }
    KorKeyRecordListFree(records);
    return keys;
  }

  // A session opened in the process, and the tool's proxy for it there.
  KortiEncryptionKey* Open() {
    EXPECT_EQ(KorKeyWriterSetNetworkParam(kName, "client"), KOR_OK);
    proxy_.reset(dynamic_cast<KortiEncryptionKey*>(KorNew(kName)));
    EXPECT_NE(proxy_, nullptr);
    return proxy_.get();
  }
  // Through the pre-processing round: the proxy may write.
  KortiEncryptionKey* Writable() {
    KortiEncryptionKey* proxy = Open();
    int32_t result = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(proxy->PreProcessing(&result), KOR_OK) << i;
    EXPECT_EQ(KorKeyWriterState(nullptr, 0), KOR_KEY_STATE_WRITABLE);
    return proxy;
  }
  static int32_t Write(KortiEncryptionKey* proxy, const Bytes& data, uint8_t mode) {
    int32_t result = 1;
    return proxy->WriteEncryptionKey(data.data(), static_cast<uint32_t>(data.size()), mode,
                                     &result);
  }
  static void PostRound(KortiEncryptionKey* proxy) {
    int32_t result = 1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(proxy->PostProcessing(&result), KOR_OK) << i;
    EXPECT_EQ(KorKeyWriterState(nullptr, 0), KOR_KEY_STATE_OPEN);
  }
  static bool Ended() {
    return KorKeyWriterState(nullptr, 0) == 0 && !SessionMethods(kName) && !isLocalObject(kName) &&
           !KorReservedObjectIsReserved(kName);
  }

  struct Release {
    void operator()(KortiEncryptionKey* object) const { KorObjectRelease(object); }
  };
  std::unique_ptr<KortiEncryptionKey, Release> proxy_;

  static constexpr Key kKnown[] = {{"guihost", "display", 0x30}, {"old", "site", 0x11},
                                   {"kept", "site", 0x22},       {"new", "site", 0x33},
                                   {"old", "site", 0x44}};
};

TEST_F(KeyWriterTest, TheToolIsThereOnlyWithAKeyFile) {
  StartRuntime("EnableEncryption=1\n");
  EXPECT_FALSE(KorKeyWriterRunning());
  EXPECT_EQ(KorInterfaceFind(KOR_NAME_ENCRYPTION_KEY_OBJECT, "SetNetworkParam"), nullptr);
  handle_->shutdownRuntime();
  handle_ = nullptr;
  Start();
  EXPECT_TRUE(KorKeyWriterRunning());
  EXPECT_NE(KorInterfaceFind(KOR_NAME_ENCRYPTION_KEY_OBJECT, "SetNetworkParam"), nullptr);
  handle_->shutdownRuntime();
  handle_ = nullptr;
  EXPECT_FALSE(KorKeyWriterRunning());
  EXPECT_EQ(KorInterfaceFind(KOR_NAME_ENCRYPTION_KEY_OBJECT, "SetNetworkParam"), nullptr);
}

// The normal order over the wire: the new identity is usable at the end of the
// post-processing round, and the temporary name is gone after ClearNetworkParam.
TEST_F(KeyWriterTest, APeerWritesKeysInTheNormalOrder) {
  Start();
  KeyPeer peer;
  ASSERT_EQ(peer.Set(kName), KOR_OK);
  EXPECT_TRUE(isLocalObject(kName));
  EXPECT_TRUE(KorReservedObjectIsReserved(kName));
  EXPECT_EQ(KorInterfaceFind(kName, "WriteEncryptionKey"), nullptr);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(peer.Pre(i), KOR_OK) << i;
  EXPECT_NE(KorInterfaceFind(kName, "WriteEncryptionKey"), nullptr);
  ASSERT_EQ(peer.Write(Transfer(KeyData({{"new", "site", 0x33}})), KOR_KEY_WRITE_ADD), KOR_OK);
  EXPECT_EQ(PosKeys(), std::vector<std::string>{"new,site:51"});
  EXPECT_EQ(LiveKey("new", "site"), -1);
  for (uint32_t i = 3; i < 6; ++i) ASSERT_EQ(peer.Post(i), KOR_OK) << i;
  EXPECT_EQ(LiveKey("new", "site"), 0x33);
  EXPECT_EQ(peer.Clear(), KOR_OK);
  EXPECT_TRUE(Ended());
  void* record = KorNameGetRecord(KOR_NAMETYPE_CLASS, kName);
  EXPECT_EQ(record, nullptr);
  KorFree(record);
  struct stat st {};
  ASSERT_EQ(stat(Pos().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const std::string& name : dir_.List()) EXPECT_EQ(name.find("_temp"), std::string::npos);
}

// Cipher "None": whoever reaches the port could write keys.
TEST_F(KeyWriterTest, SessionsWithoutAKeyAreRefused) {
  Start("EnableEncryption=0\n");
  KeyPeer peer;
  EXPECT_EQ(peer.Set(kName), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), 0);
  // A session opened in the process is closed to this caller too.
  KortiEncryptionKey* proxy = Open();
  EXPECT_EQ(peer.Pre(0), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(peer.Post(3), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(peer.Clear(), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), KOR_KEY_STATE_OPEN);
  int32_t result = 1;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(proxy->PreProcessing(&result), KOR_OK);
  EXPECT_EQ(peer.Write(Transfer(KeyData({{"new", "site", 0x33}})), KOR_KEY_WRITE_ADD),
            KOR_ERR_ACCESS_DENIED);
  EXPECT_FALSE(std::ifstream(Pos()).good());
}

TEST_F(KeyWriterTest, SetNetworkParamRows) {
  Start();
  EXPECT_EQ(KorKeyWriterSetNetworkParam(nullptr, "v"), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorKeyWriterSetNetworkParam(kName, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorKeyWriterSetNetworkParam("", "v"), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorKeyWriterSetNetworkParam(std::string(256, 'n').c_str(), "v"),
            KOR_ERR_INVALID_ARGUMENT);
  // Names the process serves or reserves are never taken over.
  for (const char* name : {"srv", "events", KOR_NAME_ENCRYPTION_KEY_OBJECT,
                           KOR_NAME_NETWORK_CONFIG_OBJECT}) {
    EXPECT_EQ(KorKeyWriterSetNetworkParam(name, "v"), KOR_ERR_EXISTS) << name;
  }
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), 0);
  ASSERT_EQ(KorKeyWriterSetNetworkParam(kName, "v"), KOR_OK);
  EXPECT_EQ(KorKeyWriterSetNetworkParam(kName, "v"), KOR_ERR_EXISTS);
  EXPECT_EQ(KorKeyWriterSetNetworkParam("keys.tmp.2", "v"), KOR_ERR_BUSY);
  char name[64] = {};
  EXPECT_EQ(KorKeyWriterState(name, sizeof name), KOR_KEY_STATE_OPEN);
  EXPECT_STREQ(name, kName);
  EXPECT_EQ(KorKeyWriterClear("keys.tmp.2"), KOR_ERR_NO_NAME_RECORD);
  EXPECT_EQ(KorKeyWriterClear(kName), KOR_OK);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(KorKeyWriterClear(kName), KOR_ERR_NO_NAME_RECORD);
}

TEST_F(KeyWriterTest, WithoutSecretsEveryStepIsRefused) {
  Start();
  KorSecretsUsePath(dir_.File("missing.secrets").c_str());
  EXPECT_EQ(KorKeyWriterSetNetworkParam(kName, "v"), KOR_ERR_NOT_CONFIGURED);
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), 0);
  KorSecretsUsePath(dir_.File("kor.secrets").c_str());
  KortiEncryptionKey* proxy = Open();
  const Bytes p1 = Value(0);
  KorSecretsUsePath(dir_.File("missing.secrets").c_str());
  EXPECT_EQ(KorKeyWriterPreProcessing(kName, p1.data(), static_cast<uint32_t>(p1.size())),
            KOR_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(Ended());
  int32_t result = 1;
  EXPECT_EQ(proxy->PreProcessing(&result), KOR_ERR_NOT_CONFIGURED);
}

// Wrong values end the session: the next step names no session. Over the wire the name
// has no methods any more.
TEST_F(KeyWriterTest, HandshakeRows) {
  Start();
  struct Row {
    const char* what;
    bool pre;
    uint8_t proxyState;  // sends the value of this state
    std::vector<uint32_t> before;  // pre-processing values sent first
    int32_t result;
  };
  const Row rows[] = {
      {"P2 in state 1", true, KOR_KEY_STATE_P1, {}, KOR_ERR_KEY_PRE_PROCESSING},
      {"P3 in state 2", true, KOR_KEY_STATE_P2, {0}, KOR_ERR_KEY_PRE_PROCESSING},
      {"P1 in state 3", true, KOR_KEY_STATE_OPEN, {0, 1}, KOR_ERR_KEY_PRE_PROCESSING},
      {"P1 in state 4 starts again", true, KOR_KEY_STATE_OPEN, {0, 1, 2}, KOR_OK},
      {"Q2 in state 4", false, KOR_KEY_STATE_Q1, {0, 1, 2}, KOR_ERR_KEY_POST_PROCESSING},
      {"Q1 in state 1", false, KOR_KEY_STATE_OPEN, {}, KOR_OK},
      {"Q3 in state 1", false, KOR_KEY_STATE_Q2, {}, KOR_ERR_KEY_POST_PROCESSING},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KortiEncryptionKey* proxy = Open();
    for (uint32_t index : row.before) {
      const Bytes value = Value(index);
      ASSERT_EQ(KorKeyWriterPreProcessing(kName, value.data(), static_cast<uint32_t>(value.size())),
                KOR_OK);
    }
    proxy->setHandshakeState(row.proxyState);
    int32_t result = 1;
    EXPECT_EQ(row.pre ? proxy->PreProcessing(&result) : proxy->PostProcessing(&result),
              row.result);
    EXPECT_EQ(result, row.result);
    if (row.result == KOR_OK) {
      EXPECT_EQ(KorInterfaceFind(kName, "WriteEncryptionKey"), nullptr);
      EXPECT_EQ(KorKeyWriterClear(kName), KOR_OK);
      continue;
    }
    EXPECT_TRUE(Ended());
    EXPECT_EQ(proxy->handshakeState(), row.proxyState);
    const Bytes p1 = Value(0);
    EXPECT_EQ(KorKeyWriterPreProcessing(kName, p1.data(), static_cast<uint32_t>(p1.size())),
              KOR_ERR_NO_NAME_RECORD);
  }

  KeyPeer peer;
  ASSERT_EQ(peer.Set(kName), KOR_OK);
  EXPECT_EQ(peer.Pre(1), KOR_ERR_KEY_PRE_PROCESSING);
  EXPECT_TRUE(Ended());
  // The name has no methods any more.
  EXPECT_NE(peer.Pre(0), KOR_OK);
  // Damaged values: too short for the codec, another length, none.
  Bytes longer(80, 0x5A);
  for (const Bytes& value : {Bytes(47, 1), Encoded(longer), Bytes{}}) {
    ASSERT_EQ(KorKeyWriterSetNetworkParam(kName, "v"), KOR_OK);
    EXPECT_EQ(KorKeyWriterPreProcessing(kName, value.data(), static_cast<uint32_t>(value.size())),
              KOR_ERR_KEY_PRE_PROCESSING);
    EXPECT_TRUE(Ended());
  }
}

TEST_F(KeyWriterTest, WritingBeforeTheThirdValueEndsTheSession) {
  Start();
  KortiEncryptionKey* proxy = Open();
  int32_t result = 1;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(proxy->PreProcessing(&result), KOR_OK);
  EXPECT_EQ(Write(proxy, KeyData({{"new", "site", 0x33}}), KOR_KEY_WRITE_ADD),
            KOR_ERR_WRONG_STEP);
  EXPECT_TRUE(Ended());
  EXPECT_FALSE(std::ifstream(Pos()).good());
  // A new pre-processing round takes the right to write away again.
  proxy = Writable();
  proxy->setHandshakeState(KOR_KEY_STATE_OPEN);
  ASSERT_EQ(proxy->PreProcessing(&result), KOR_OK);
  EXPECT_EQ(Write(proxy, KeyData({{"new", "site", 0x33}}), KOR_KEY_WRITE_ADD),
            KOR_ERR_WRONG_STEP);
}

TEST_F(KeyWriterTest, AddingAKnownIdentityIsRefused) {
  WritePos({{"kept", "site", 0x22}});
  Start();
  const std::string before = PosBytes();
  KortiEncryptionKey* proxy = Writable();
  // guihost,display is the default identity of the key file.
  EXPECT_EQ(Write(proxy, KeyData({{"new", "site", 0x33}, {"guihost", "display", 0x55}}),
                  KOR_KEY_WRITE_ADD),
            KOR_ERR_EXISTS);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(PosBytes(), before);
  EXPECT_EQ(LiveKey("guihost", "display"), 0x30);
}

// Replacing: the file is rewritten at once; a new identity is usable after the
// post-processing round, a replaced key of a known one only after a restart.
TEST_F(KeyWriterTest, ReplacingTakesEffectForKnownIdentitiesAtTheNextStart) {
  WritePos({{"old", "site", 0x11}, {"kept", "site", 0x22}});
  Start();
  ASSERT_EQ(LiveKey("old", "site"), 0x11);
  KortiEncryptionKey* proxy = Writable();
  ASSERT_EQ(Write(proxy, KeyData({{"old", "site", 0x44}, {"new", "site", 0x33}}),
                  KOR_KEY_WRITE_REPLACE),
            KOR_OK);
  EXPECT_EQ(PosKeys(), (std::vector<std::string>{"kept,site:34", "old,site:68", "new,site:51"}));
  EXPECT_EQ(LiveKey("new", "site"), -1);
  PostRound(proxy);
  EXPECT_EQ(LiveKey("new", "site"), 0x33);
  EXPECT_EQ(LiveKey("old", "site"), 0x11);
  int32_t result = 1;
  EXPECT_EQ(proxy->ClearNetworkParam(kName, &result), KOR_OK);
  proxy_.reset();
  Restart();
  EXPECT_EQ(LiveKey("old", "site"), 0x44);
  EXPECT_EQ(LiveKey("new", "site"), 0x33);
  EXPECT_EQ(LiveKey("kept", "site"), 0x22);
}

TEST_F(KeyWriterTest, DeletingErasesTheFile) {
  WritePos({{"kept", "site", 0x22}});
  Start();
  KortiEncryptionKey* proxy = Writable();
  EXPECT_EQ(Write(proxy, KeyData({{"new", "site", 0x33}}), KOR_KEY_WRITE_DELETE), KOR_OK);
  EXPECT_FALSE(std::ifstream(Pos()).good());
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), KOR_KEY_STATE_WRITABLE);
  // The key count starts again from the key files: adding works on.
  EXPECT_EQ(Write(proxy, KeyData({{"new", "site", 0x33}}), KOR_KEY_WRITE_ADD), KOR_OK);
  EXPECT_EQ(PosKeys(), std::vector<std::string>{"new,site:51"});
}

// Damaged or foreign key data: refused with its own code, the session ended, the file
// unchanged.
TEST_F(KeyWriterTest, BadKeyDataRows) {
  WritePos({{"kept", "site", 0x22}});
  Start();
  const std::string before = PosBytes();
  const Bytes good = KeyData({{"new", "site", 0x33}});
  Bytes wrongTrailer = good;
  wrongTrailer.resize(good.size() + KOR_KEY_TRAILER_SIZE);
  {
    Bytes other = good;
    other[0] ^= 1;
    ASSERT_EQ(KorKeyWriterTrailer(other.data(), static_cast<uint32_t>(other.size()),
                                  wrongTrailer.data() + good.size()),
              KOR_OK);
  }
  Bytes badCipher = PlainBody({{"new", "site", 0x33}});
  badCipher[2 + 62] = 7;
  Bytes badLength = PlainBody({{"new", "site", 0x33}});
  badLength[3] = 200;  // the record would run past the body
  // 256 records, each whole: more keys than a process may hold.
  Bytes many(2 + 256 * 79);
  many[0] = 1;
  many[1] = 0;
  for (int i = 0; i < 256; ++i) {
    uint8_t* record = many.data() + 2 + i * 79;
    record[1] = 81;
    record[2] = static_cast<uint8_t>(i);
    record[62] = KOR_CIPHER_AES128;
  }
  many.resize((many.size() + 15) / 16 * 16);
  struct Row {
    const char* what;
    Bytes transfer;
    int32_t result;
  };
  const Row rows[] = {
      {"shorter than the codec's least", Bytes(47, 3), KOR_ERR_BAD_PACKET},
      {"no data before the trailer", Encoded(Bytes(20, 9)), KOR_ERR_BAD_PACKET},
      {"a trailer over other bytes", Encoded(wrongTrailer), KOR_ERR_KEY_TRAILER},
      {"not whole cipher blocks", Transfer(Bytes(good.begin(), good.end() - 1)),
       KOR_ERR_BAD_PACKET},
      {"a record with an unknown cipher", Transfer(Encrypted(badCipher)), KOR_ERR_BAD_PACKET},
      {"a record longer than the body", Transfer(Encrypted(badLength)), KOR_ERR_BAD_PACKET},
      {"more than 255 keys", Transfer(Encrypted(many)), KOR_ERR_OVERFLOW},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Writable();
    EXPECT_EQ(KorKeyWriterWrite(kName, row.transfer.data(),
                                static_cast<uint32_t>(row.transfer.size()), KOR_KEY_WRITE_ADD),
              row.result);
    EXPECT_TRUE(Ended());
    EXPECT_EQ(PosBytes(), before);
  }
  // A bad mode is a bad argument: the session stays.
  Writable();
  const Bytes transfer = Transfer(good);
  EXPECT_EQ(KorKeyWriterWrite(kName, transfer.data(), static_cast<uint32_t>(transfer.size()), 4),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorKeyWriterState(nullptr, 0), KOR_KEY_STATE_WRITABLE);
  // A damaged file to merge into: -75, and it stays as it was.
  dir_.Write("pos.keys", std::string(32, 'x'));
  EXPECT_EQ(KorKeyWriterWrite(kName, transfer.data(), static_cast<uint32_t>(transfer.size()),
                              KOR_KEY_WRITE_ADD),
            KOR_ERR_NO_KEY);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(PosBytes(), std::string(32, 'x'));
}

// The session's key count: what the process holds at the opening plus what was written.
TEST_F(KeyWriterTest, TheKeyCountIsCappedAcrossWrites) {
  Start();
  std::vector<std::string> names;
  for (int i = 0; i < 255; ++i) names.push_back("u" + std::to_string(i));
  std::vector<Key> keys;
  for (const std::string& name : names) keys.push_back({name.c_str(), "g", 1});
  KortiEncryptionKey* proxy = Writable();
  ASSERT_EQ(Write(proxy, KeyData(std::vector<Key>(keys.begin(), keys.begin() + 200)),
                  KOR_KEY_WRITE_ADD),
            KOR_OK);
  const std::string before = PosBytes();
  // Held at the opening: the key file's one key. 1 + 200 + 105 new - 50 replaced > 255,
  // though the file would hold only 255.
  std::vector<Key> second(keys.begin() + 150, keys.end());
  EXPECT_EQ(Write(proxy, KeyData(second), KOR_KEY_WRITE_REPLACE), KOR_ERR_OVERFLOW);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(PosBytes(), before);
}

class KeyWriterClockTest : public KeyWriterTest {
 protected:
  void SetUp() override {
    KeyWriterTest::SetUp();
    KorClockUseVirtual(1000000);
    Start("WriteKeyTimeout=10\n");
  }
  // The timer's handler runs on its own thread: its effect is awaited, bounded.
  static bool EndsSoon() {
    return testsupport::WaitUntil(Ended, std::chrono::seconds(30), std::chrono::milliseconds(1));
  }
};

TEST_F(KeyWriterClockTest, ASessionLeftAloneLosesItsMethods) {
  KeyPeer peer;
  ASSERT_EQ(peer.Set(kName), KOR_OK);
  KorClockAdvance(9999);
  KorClockWaitIdle(1, 30000);
  EXPECT_TRUE(SessionMethods(kName));
  KorClockAdvance(1);
  EXPECT_TRUE(EndsSoon());
  EXPECT_NE(peer.Pre(0), KOR_OK);
}

TEST_F(KeyWriterClockTest, EveryStepStartsTheTimeAgain) {
  KeyPeer peer;
  ASSERT_EQ(peer.Set(kName), KOR_OK);
  KorClockAdvance(6000);
  ASSERT_EQ(peer.Pre(0), KOR_OK);
  KorClockAdvance(6000);
  KorClockWaitIdle(1, 30000);
  EXPECT_TRUE(SessionMethods(kName));
  EXPECT_EQ(peer.Pre(1), KOR_OK);
  KorClockAdvance(10000);
  EXPECT_TRUE(EndsSoon());
}

}  // namespace
