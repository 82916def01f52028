#include "kor/src/security/dynamic_cipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/platform/posix/platform_posix.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

const std::string kBase = "NetworkType=tcp\nNetworkParam=0.0.0.0:5000\nServerModel=Concurrent\n";
const std::string kAllAlgorithms = "AlgorithmList=AES-128,AES-192,AES-256,Blowfish\n";

ssize_t _FailingSource(void*, size_t, unsigned int) {
  errno = EIO;
  return -1;
}

struct Identity {
  uint8_t user[20] = {};
  uint8_t group[20] = {};
};

Identity Id(const std::string& user, const std::string& group) {
  Identity id;
  KorSha1(reinterpret_cast<const uint8_t*>(user.data()), static_cast<uint32_t>(user.size()), id.user);
  KorSha1(reinterpret_cast<const uint8_t*>(group.data()), static_cast<uint32_t>(group.size()),
          id.group);
  return id;
}

std::vector<uint8_t> KeyOf(const KorSessionCipher* cipher) {
  if (cipher == nullptr) return {};
  return std::vector<uint8_t>(cipher->key, cipher->key + cipher->keyLength);
}

class DynamicCipherTest : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(KorCipherRegisterBuiltins(), KOR_OK);
    KorSessionCipherInstallKeyProvider();
  }
  void TearDown() override {
    kor_platform::RandomSetSource(nullptr);
    KorClockUseReal();
    KorDynamicCipherReset();
    KorKeyManagerStop();
    KorCipherSetKeyProvider(nullptr);
    KorCipherRegistryDestroy();
    KorDigestRegistryDestroy();
    KorConfigFree();
    SecretsFixture::TearDown();
  }

  // Loads the settings with AES-128 keys for the default identity "alice,staff" and for
  // "bob,ops".
  void Start(const std::string& settings) {
    KorKeyRecord* records[2] = {KorKeyRecordCreate(), KorKeyRecordCreate()};
    const Identity identities[2] = {Id("alice", "staff"), Id("bob", "ops")};
    for (int i = 0; i < 2; ++i) {
      std::memcpy(records[i]->userHash, identities[i].user, 20);
      std::memcpy(records[i]->groupHash, identities[i].group, 20);
      records[i]->cipherId = KOR_CIPHER_AES128;
      records[i]->keyLength = 16;
      std::memset(records[i]->key, 0x5a + i, 16);
    }
    ASSERT_EQ(KorKeyFileSave(dir_.File("a.keys").c_str(), records, 2), KOR_OK);
    KorKeyRecordFree(records[0]);
    KorKeyRecordFree(records[1]);
    dir_.Write("kor.conf", kBase + settings + "EncryptionKeyFile=" + dir_.File("a.keys") +
                               "\nDefaultEncryptionKey=alice,staff\n");
    ASSERT_EQ(KorConfigLoad(dir_.File("kor.conf").c_str()), KOR_OK);
    ASSERT_EQ(KorKeyManagerStart(), KOR_OK);
    ASSERT_EQ(KorDynamicCipherInit(), KOR_OK);
  }

  KorCipherContext* NewContext() {
    KorCipherContext* context = nullptr;
    EXPECT_EQ(KorSessionCipherCreate(nullptr, nullptr, &context), KOR_OK);
    return context;
  }

  // One request (client index to the agent) and its reply (agent piece to the client).
  void RoundTrip(KorCipherContext* agent, KorCipherContext* client) {
    uint8_t index[4] = {};
    ASSERT_EQ(KorDynamicCipherWriteIndex(client, index, sizeof index), 4);
    uint32_t word = 0;
    std::memcpy(&word, index, 4);
    ASSERT_EQ(KorDynamicCipherOnIndex(agent->session, static_cast<int32_t>(KorNtohl(word))),
              KOR_OK);
    uint8_t* item = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KorDynamicCipherWriteKeyPiece(agent, 0, &item, &length), KOR_OK);
    ASSERT_EQ(KorDynamicCipherReadKeyPiece(client, 0, item, length), KOR_OK);
    KorFree(item);
  }

  testsupport::LogCapture log_;
};

TEST(DynamicCipherPieces, SizesCoverTheKeyForEveryAlgorithmAndCount) {
  struct Case {
    int32_t length, count;
    std::vector<int32_t> sizes;
  };
  const Case cases[] = {
      {16, 3, {6, 5, 5}},
      {16, 20, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}},
      {24, 5, {5, 5, 5, 5, 4}},
      {32, 1, {32}},
      {16, 0, {16}},  // 0 counts as 1
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(KorDynamicCipherPieceSize(c.length, c.count, static_cast<int32_t>(i)), c.sizes[i])
          << "L=" << c.length << " c=" << c.count << " i=" << i;
    }
    EXPECT_EQ(KorDynamicCipherPieceSize(c.length, c.count, static_cast<int32_t>(c.sizes.size())), 0);
    EXPECT_EQ(KorDynamicCipherPieceSize(c.length, c.count, -1), 0);
  }
  // Every algorithm's key, every count: the pieces add up to the key, differ by at most 1.
  for (int32_t id : {KOR_CIPHER_AES128, KOR_CIPHER_AES192, KOR_CIPHER_AES256, KOR_CIPHER_BLOWFISH}) {
    const int32_t length = KorCipherKeyLength(id);
    for (int32_t count = 1; count <= 40; ++count) {
      int32_t sum = 0, low = length, high = 0;
      for (int32_t i = 0; i < count; ++i) {
        const int32_t size = KorDynamicCipherPieceSize(length, count, i);
        sum += size;
        low = std::min(low, size);
        high = std::max(high, size);
      }
      EXPECT_EQ(sum, length) << "id=" << id << " c=" << count;
      EXPECT_LE(high - low, 1) << "id=" << id << " c=" << count;
    }
  }
}

TEST_F(DynamicCipherTest, OwnMapKeepsKnownNamesOnceAndNegotiationNarrowsIt) {
  Start("DynamicCipher=1\nAlgorithmList=AES-128,Foo,AES-128,Blowfish\n"
        "DynamicCipherDivisionCount=0\n");
  EXPECT_EQ(KorDynamicCipherEnabled(), 1);
  EXPECT_EQ(KorDynamicCipherDivisionCount(), 1);
  KorStringMap* own = KorDynamicCipherAlgorithmList();
  EXPECT_EQ(KorStringMapCount(own), 2);
  EXPECT_EQ(KorDynamicCipherMapGet(own, "AES-128"), 49);
  EXPECT_EQ(KorDynamicCipherMapGet(own, "Blowfish"), 52);
  EXPECT_EQ(KorDynamicCipherMapGet(own, "Foo"), -1);

  KorCipherContext* context = NewContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(context->dynamic, 1);
  struct Case {
    const char* list;
    int32_t count;
    int32_t result;
    int32_t names;
    int32_t storedCount;
  };
  const Case cases[] = {
      {"AES-256", 3, KOR_ERR_NO_CIPHER_KEY, 0, 1},  // unchanged on refusal
      {"Foo, Blowfish ,AES-192", 4, KOR_OK, 1, 4},
      {"AES-128,Blowfish", -3, KOR_OK, 2, 1},
      {"AES-128", 100000, KOR_OK, 1, KOR_DYNAMIC_CIPHER_MAX_DIVISION},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KorDynamicCipherSetAlgorithms(context->session, c.list, c.count), c.result) << c.list;
    EXPECT_EQ(context->session->divisionCount, c.storedCount) << c.list;
    if (c.result == KOR_OK) {
      EXPECT_EQ(KorStringMapCount(context->session->algorithms), c.names);
    }
  }
  EXPECT_EQ(log_.CountContaining("Fail to get client algorithm list (-53)."), 1u);
  KorSessionCipherDestroy(context);
}

TEST_F(DynamicCipherTest, DynamicOffGivesFixedContextsAndRefusesRenewal) {
  Start("DynamicCipher=0\n");
  EXPECT_EQ(KorDynamicCipherEnabled(), 0);
  EXPECT_EQ(KorDynamicCipherAlgorithmList(), nullptr);
  KorCipherContext* context = NewContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->dynamic, 0);
  EXPECT_EQ(context->session, nullptr);
  EXPECT_EQ(context->fixed.cipherId, KOR_CIPHER_AES128);
  EXPECT_EQ(KorDynamicCipherRenew(context->session), KOR_ERR_NO_DYNAMIC_CIPHER);
  EXPECT_EQ(KorDynamicCipherSetAlgorithms(context->session, "AES-128", 1),
            KOR_ERR_NO_DYNAMIC_CIPHER);
  uint8_t buffer[4] = {};
  EXPECT_EQ(KorDynamicCipherWriteIndex(context, buffer, sizeof buffer), 0);
  uint8_t* item = nullptr;
  uint32_t length = 7;
  EXPECT_EQ(KorDynamicCipherWriteKeyPiece(context, 0, &item, &length), KOR_OK);
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(length, 0u);
  KorSessionCipherDestroy(context);
}

// The whole exchange for every algorithm and several counts (incl. more pieces than bytes):
// nobody switches early, both end with the same key, and it encrypts for both.
TEST_F(DynamicCipherTest, KeyTravelsInPiecesAndBothSidesSwitchWhenAllArrived) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  for (const char* name : {"AES-128", "AES-192", "AES-256", "Blowfish"}) {
    for (int32_t count : {1, 3, 5, 16, 20, 40}) {
      SCOPED_TRACE(std::string(name) + " c=" + std::to_string(count));
      KorCipherContext* agent = NewContext();
      KorCipherContext* client = NewContext();
      ASSERT_NE(agent, nullptr);
      ASSERT_NE(client, nullptr);
      client->session->divisionCount = count;
      ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, name, count), KOR_OK);
      ASSERT_EQ(KorDynamicCipherRenew(agent->session), KOR_OK);
      const std::vector<uint8_t> fixed = KeyOf(agent->session->current);
      const std::vector<uint8_t> key = KeyOf(agent->session->next);
      ASSERT_EQ(static_cast<int32_t>(key.size()), KorCipherKeyLength(KorCipherIdFromName(name)));
      EXPECT_EQ(agent->session->next->key[key.size()], 0);  // NUL-terminated

      for (int32_t round = 0; round < count; ++round) {
        EXPECT_EQ(KeyOf(client->session->current), fixed) << "client switched early, round " << round;
        EXPECT_EQ(KeyOf(agent->session->current), fixed) << "agent switched early, round " << round;
        RoundTrip(agent, client);
      }
      EXPECT_EQ(KeyOf(client->session->current), key);
      EXPECT_EQ(client->session->current->cipherId, KorCipherIdFromName(name));
      EXPECT_EQ(KeyOf(agent->session->current), fixed);  // until the client reports
      RoundTrip(agent, client);
      EXPECT_EQ(KeyOf(agent->session->current), key);
      EXPECT_EQ(agent->session->pending, 0);
      EXPECT_EQ(agent->session->next, agent->session->current);
      EXPECT_EQ(agent->session->sentOffset, 0);

      // The new key works across, the fixed selector still reaches the identity's key.
      const uint8_t plain[5] = {1, 2, 3, 4, 5};
      uint8_t* encrypted = nullptr;
      uint8_t* decrypted = nullptr;
      KorErrorInfo error;
      const int32_t n = KorCipherEncrypt(agent, KOR_CIPHER_SELECT_SESSION, plain, 5, &encrypted, &error);
      ASSERT_GT(n, 0);
      ASSERT_EQ(KorCipherDecrypt(client, KOR_CIPHER_SELECT_SESSION, encrypted, static_cast<uint32_t>(n),
                                 &decrypted, &error), n);
      EXPECT_EQ(std::memcmp(decrypted, plain, 5), 0);
      KorFree(decrypted);
      decrypted = nullptr;
      // (AES decrypts the 8-byte Blowfish block as one padded 16-byte block.)
      ASSERT_GE(KorCipherDecrypt(client, KOR_CIPHER_SELECT_FIXED, encrypted, static_cast<uint32_t>(n),
                                 &decrypted, &error), n);
      EXPECT_NE(std::memcmp(decrypted, plain, 5), 0);
      KorFree(decrypted);
      KorFree(encrypted);

      // The following replies carry no key and reset the client's index.
      RoundTrip(agent, client);
      EXPECT_EQ(client->session->pieceIndex, 0);
      EXPECT_EQ(client->session->pending, 0);
      RoundTrip(agent, client);
      EXPECT_EQ(KeyOf(agent->session->current), key);
      KorSessionCipherDestroy(agent);
      KorSessionCipherDestroy(client);
    }
  }
}

TEST_F(DynamicCipherTest, WholeKeyReplySwitchesTheClientAtOnce) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  KorCipherContext* agent = NewContext();
  KorCipherContext* client = NewContext();
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-256", 7), KOR_OK);
  ASSERT_EQ(KorDynamicCipherRenew(agent->session), KOR_OK);
  uint8_t* item = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(KorDynamicCipherWriteKeyPiece(agent, 1, &item, &length), KOR_OK);
  ASSERT_EQ(item[0], 1);
  ASSERT_EQ(KorDynamicCipherReadKeyPiece(client, 1, item, length), KOR_OK);
  KorFree(item);
  EXPECT_EQ(KeyOf(client->session->current), KeyOf(agent->session->next));
  EXPECT_EQ(client->session->current->cipherId, KOR_CIPHER_AES256);
  // A flag without its block is only a warning.
  const uint8_t flagOnly = 1;
  EXPECT_EQ(KorDynamicCipherReadKeyPiece(client, 1, &flagOnly, 1), KOR_OK);
  EXPECT_EQ(log_.CountContaining("Failed to receive cipher key."), 1u);
  KorSessionCipherDestroy(agent);
  KorSessionCipherDestroy(client);
}

TEST_F(DynamicCipherTest, AgentRefusesIndicesOutOfRangeOrOrder) {
  Start("DynamicCipher=1\nAlgorithmList=AES-128\n");
  KorCipherContext* agent = NewContext();
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-128", 3), KOR_OK);
  ASSERT_EQ(KorDynamicCipherRenew(agent->session), KOR_OK);
  KorDynamicCipherCtx* s = agent->session;
  struct Step {
    int32_t index;
    int32_t result;
    int32_t storedIndex;
    int32_t sentOffset;
  };
  const Step steps[] = {
      {-1, KOR_ERR_INVALID_ARGUMENT, 0, 0},  // unknown
      {4, KOR_ERR_INVALID_ARGUMENT, 0, 0},   // past the count
      {2, KOR_ERR_INVALID_ARGUMENT, 0, 0},   // skips piece 1
      {1, KOR_OK, 1, 6},
      {1, KOR_OK, 1, 6},                     // repeated request: nothing moves
      {0, KOR_ERR_INVALID_ARGUMENT, 1, 6},   // back while the key travels
      {2, KOR_OK, 2, 11},
      {3, KOR_OK, 3, 0},                     // all acknowledged: switch
  };
  for (const Step& step : steps) {
    EXPECT_EQ(KorDynamicCipherOnIndex(s, step.index), step.result) << step.index;
    EXPECT_EQ(s->pieceIndex, step.storedIndex) << step.index;
    EXPECT_EQ(s->sentOffset, step.sentOffset) << step.index;
  }
  EXPECT_EQ(s->pending, 0);
  EXPECT_EQ(s->next, s->current);
  KorSessionCipherDestroy(agent);
}

TEST_F(DynamicCipherTest, ClientRefusesUnknownWrongOrStrayPieces) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  KorCipherContext* client = NewContext();
  KorDynamicCipherCtx* s = client->session;
  s->divisionCount = 3;
  auto block = [](uint32_t id, uint32_t size) {
    std::vector<uint8_t> b(8 + 16, 0xee);  // padded as a decrypted block is
    const uint32_t bigId = KorHtonl(id), bigSize = KorHtonl(size);
    std::memcpy(b.data(), &bigId, 4);
    std::memcpy(b.data() + 4, &bigSize, 4);
    return b;
  };
  struct Step {
    const char* what;
    uint32_t id, size;
    uint32_t length;  // 0: the whole block
    int32_t result;
    int32_t index;
  };
  const Step steps[] = {
      {"unknown algorithm", 7, 6, 0, KOR_ERR_PACKET_SIZE, 0},
      {"huge id", 0x10000031u, 6, 0, KOR_ERR_PACKET_SIZE, 0},
      {"wrong piece size", 49, 5, 0, KOR_ERR_PACKET_SIZE, 0},
      {"size 0", 49, 0, 0, KOR_ERR_PACKET_SIZE, 0},
      {"block cut short", 49, 6, 10, KOR_ERR_PACKET_SIZE, 0},
      {"head cut short", 49, 6, 7, KOR_ERR_PACKET_SIZE, 0},
      {"piece 0", 49, 6, 0, KOR_OK, 1},
      {"other algorithm mid-key", 52, 5, 0, KOR_ERR_PACKET_SIZE, 1},
      {"piece 1", 49, 5, 0, KOR_OK, 2},
  };
  for (const Step& step : steps) {
    const std::vector<uint8_t> b = block(step.id, step.size);
    const uint32_t length = step.length == 0 ? static_cast<uint32_t>(b.size()) : step.length;
    EXPECT_EQ(KorDynamicCipherAcceptPiece(s, b.data(), length, 0), step.result) << step.what;
    EXPECT_EQ(s->pieceIndex, step.index) << step.what;
    EXPECT_EQ(s->current->cipherId, KOR_CIPHER_AES128) << step.what;  // never switched
  }
  ASSERT_NE(s->next, nullptr);
  EXPECT_EQ(s->next->keyLength, 11);
  EXPECT_EQ(s->next->complete, 0);

  // A piece past the first with nothing collected is a stray.
  KorCipherContext* other = NewContext();
  other->session->divisionCount = 3;
  other->session->pieceIndex = 1;
  const std::vector<uint8_t> b = block(49, 5);
  EXPECT_EQ(KorDynamicCipherAcceptPiece(other->session, b.data(), static_cast<uint32_t>(b.size()), 0),
            KOR_ERR_PACKET_SIZE);
  EXPECT_EQ(other->session->next, nullptr);
  KorSessionCipherDestroy(other);
  KorSessionCipherDestroy(client);
}

TEST_F(DynamicCipherTest, ExpiryRenewsOnTheVirtualClockOnlyAfterASwitch) {
  Start("DynamicCipher=1\nAlgorithmList=Blowfish\nMinCipherKeyTimeout=60\nMaxCipherKeyTimeout=60\n");
  KorClockUseVirtual(1000000);
  KorCipherContext* agent = NewContext();
  KorDynamicCipherCtx* s = agent->session;
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(s, "Blowfish", 1), KOR_OK);
  ASSERT_EQ(KorDynamicCipherSetExpiry(s), KOR_OK);
  // Never switched: not renewed by expiry however late.
  EXPECT_EQ(KorDynamicCipherCheckExpiry(s, KorTickCountMs() + 3600000), KOR_OK);
  EXPECT_EQ(s->pending, 0);
  EXPECT_EQ(s->next, nullptr);

  ASSERT_EQ(KorDynamicCipherRenew(s), KOR_OK);
  KorClockAdvance(5000);
  ASSERT_EQ(KorDynamicCipherSwitch(s, 1), KOR_OK);
  const uint64_t switched = KorTickCountMs();
  EXPECT_EQ(s->keyExpiryMs, switched + 60000);
  const std::vector<uint8_t> key = KeyOf(s->current);

  KorClockAdvance(60000);
  EXPECT_EQ(KorDynamicCipherCheckExpiry(s, KorTickCountMs()), KOR_OK);
  EXPECT_EQ(s->pending, 0) << "renewed at the expiry itself";
  KorClockAdvance(1);
  EXPECT_EQ(KorDynamicCipherCheckExpiry(s, KorTickCountMs()), KOR_OK);
  EXPECT_EQ(s->pending, 1);
  ASSERT_NE(s->next, nullptr);
  EXPECT_NE(s->next, s->current);
  EXPECT_EQ(KeyOf(s->current), key);  // the old key serves until the exchange ends
  // While the exchange runs, expiry leaves it alone.
  KorSessionCipher* running = s->next;
  EXPECT_EQ(KorDynamicCipherCheckExpiry(s, KorTickCountMs() + 3600000), KOR_OK);
  EXPECT_EQ(s->next, running);
  KorSessionCipherDestroy(agent);
}

TEST_F(DynamicCipherTest, FailingRandomSourceFailsRenewalAndChangesNothing) {
  Start("DynamicCipher=1\nAlgorithmList=AES-256\n");
  KorCipherContext* agent = NewContext();
  KorDynamicCipherCtx* s = agent->session;
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(s, "AES-256", 2), KOR_OK);
  kor_platform::RandomSetSource(&_FailingSource);
  EXPECT_EQ(KorDynamicCipherRenew(s), KOR_ERR_FAILURE);
  EXPECT_EQ(s->next, nullptr);
  EXPECT_EQ(s->pending, 0);
  kor_platform::RandomSetSource(nullptr);
  EXPECT_EQ(KorDynamicCipherRenew(s), KOR_OK);
  EXPECT_EQ(s->pending, 1);
  KorSessionCipherDestroy(agent);
}

TEST_F(DynamicCipherTest, NoneSessionsAreNeverRenewedAndCarryNoItems) {
  Start("DynamicCipher=1\nAlgorithmList=AES-128\nEnableEncryption=0\n");
  KorCipherContext* agent = NewContext();
  ASSERT_NE(agent, nullptr);
  ASSERT_EQ(agent->session->current->cipherId, KOR_CIPHER_NONE);
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-128", 1), KOR_OK);
  EXPECT_EQ(KorDynamicCipherRenew(agent->session), KOR_OK);
  EXPECT_EQ(agent->session->next, nullptr);
  EXPECT_EQ(agent->session->pending, 0);
  uint8_t* item = nullptr;
  uint32_t length = 9;
  EXPECT_EQ(KorDynamicCipherWriteKeyPiece(agent, 0, &item, &length), KOR_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(item, nullptr);
  KorSessionCipherDestroy(agent);
}

TEST_F(DynamicCipherTest, RenewalWithoutANegotiatedCipherFails) {
  Start("DynamicCipher=1\nAlgorithmList=AES-128\n");
  KorCipherContext* agent = NewContext();
  EXPECT_EQ(KorDynamicCipherRenew(agent->session), KOR_ERR_NO_SESSION_CIPHER);  // empty map
  EXPECT_EQ(agent->session->pending, 0);
  KorSessionCipherDestroy(agent);
}

// With "NotifyEncryptionKey" 1 the first request names its identity (the agent's access
// check needs it), whether or not the dynamic cipher is on.
TEST_F(DynamicCipherTest, IdentityItemNamesTheContextsIdentity) {
  const Identity alice = Id("alice", "staff"), bob = Id("bob", "ops");
  struct Case {
    const char* settings;
    const Identity* asked;     // null: the default identity
    const Identity* expected;  // null: no item
  };
  const Case cases[] = {
      {"DynamicCipher=0\nNotifyEncryptionKey=1\n", nullptr, &alice},
      {"DynamicCipher=0\nNotifyEncryptionKey=1\n", &bob, &bob},
      {"DynamicCipher=0\nNotifyEncryptionKey=1\nEnableEncryption=0\n", nullptr, &alice},
      {"DynamicCipher=1\nAlgorithmList=AES-128\nNotifyEncryptionKey=1\n", nullptr, &alice},
      {"DynamicCipher=1\nAlgorithmList=AES-128\nNotifyEncryptionKey=1\n", &bob, &bob},
      {"DynamicCipher=0\nNotifyEncryptionKey=0\n", &bob, nullptr},
      {"DynamicCipher=1\nAlgorithmList=AES-128\n", &bob, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Start(c.settings);
    KorCipherContext* context = nullptr;
    ASSERT_EQ(KorSessionCipherCreate(c.asked ? c.asked->user : nullptr,
                                     c.asked ? c.asked->group : nullptr, &context),
              KOR_OK);
    uint8_t item[KOR_KEY_IDENTITY_ITEM_SIZE + 1] = {};
    const int32_t written = KorSessionCipherWriteIdentity(context, item, sizeof item);
    if (c.expected == nullptr) {
      EXPECT_EQ(written, 0);
    } else {
      ASSERT_EQ(written, static_cast<int32_t>(KOR_KEY_IDENTITY_ITEM_SIZE));
      EXPECT_EQ(std::memcmp(item, c.expected->user, 20), 0);
      EXPECT_EQ(std::memcmp(item + 20, c.expected->group, 20), 0);
      EXPECT_EQ(KorSessionCipherWriteIdentity(context, item, KOR_KEY_IDENTITY_ITEM_SIZE - 1),
                KOR_ERR_BUFFER_TOO_SMALL);
    }
    KorSessionCipherDestroy(context);
    KorDynamicCipherReset();
    KorKeyManagerStop();
    KorConfigFree();
  }
}

}  // namespace
