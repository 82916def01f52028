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

ssize_t FailingSource(void*, size_t, unsigned int) {
  errno = EIO;
  return -1;
}

struct Identity {
  uint8_t user[20] = {};
  uint8_t group[20] = {};
};

Identity Id(const std::string& user, const std::string& group) {
  Identity id;
  KorSha1(reinterpret_cast<const uint8_t*>(user.data()), static_cast<uint32_t>(user.size()),
          id.user);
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
    EXPECT_EQ(KorDynamicCipherPieceSize(c.length, c.count, static_cast<int32_t>(c.sizes.size())),
              0);
    EXPECT_EQ(KorDynamicCipherPieceSize(c.length, c.count, -1), 0);
  }
  // Every algorithm's key, every count: the pieces add up to the key, differ by at most 1.
  for (int32_t id :
       {KOR_CIPHER_AES128, KOR_CIPHER_AES192, KOR_CIPHER_AES256, KOR_CIPHER_BLOWFISH}) {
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
  Start(
      "DynamicCipher=1\nAlgorithmList=AES-128,Foo,AES-128,Blowfish\n"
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
        EXPECT_EQ(KeyOf(client->session->current), fixed)
            << "client switched early, round " << round;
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
      const int32_t n =
          KorCipherEncrypt(agent, KOR_CIPHER_SELECT_SESSION, plain, 5, &encrypted, &error);
      ASSERT_GT(n, 0);
      ASSERT_EQ(KorCipherDecrypt(client, KOR_CIPHER_SELECT_SESSION, encrypted,
                                 static_cast<uint32_t>(n), &decrypted, &error),
                n);
      EXPECT_EQ(std::memcmp(decrypted, plain, 5), 0);
      KorFree(decrypted);
      decrypted = nullptr;
      // (AES decrypts the 8-byte Blowfish block as one padded 16-byte block.)
      ASSERT_GE(KorCipherDecrypt(client, KOR_CIPHER_SELECT_FIXED, encrypted,
                                 static_cast<uint32_t>(n), &decrypted, &error),
                n);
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

// An index the agent did not expect is no error: the client counted replies that carried
// no piece of the pending key, so no piece goes out until it reports 0 again.
TEST_F(DynamicCipherTest, AgentSendsPiecesOnlyWhereItsCountMeetsTheClients) {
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
    bool pieceDue;  // the reply to this request carries a piece (and is sent)
  };
  const Step steps[] = {
      {-1, KOR_ERR_INVALID_ARGUMENT, 0, 0, false},  // unknown: nothing changes
      {4, KOR_ERR_INVALID_ARGUMENT, 0, 0, false},   // past the count
      {0, KOR_OK, 0, 0, true},
      {0, KOR_OK, 0, 0, true},  // reply lost: piece 0 again
      {1, KOR_OK, 1, 6, true},
      {3, KOR_OK, 3, 6, false},  // skipped piece 1: the flag alone
      {3, KOR_OK, 3, 6, false},
      {0, KOR_OK, 0, 0, true},  // counted round: the key starts over
      {1, KOR_OK, 1, 6, true},
      {2, KOR_OK, 2, 11, true},
      {3, KOR_OK, 3, 0, false},  // all taken: switch
  };
  for (const Step& step : steps) {
    EXPECT_EQ(KorDynamicCipherOnIndex(s, step.index), step.result) << step.index;
    EXPECT_EQ(s->pieceIndex, step.storedIndex) << step.index;
    EXPECT_EQ(s->sentOffset, step.sentOffset) << step.index;
    EXPECT_EQ(KorDynamicCipherPieceDue(s), step.pieceDue) << step.index;
    if (step.result != KOR_OK) continue;
    uint8_t* item = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KorDynamicCipherWriteKeyPiece(agent, 0, &item, &length), KOR_OK);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item[0], s->pending) << step.index;
    EXPECT_EQ(length > 1, step.pieceDue) << step.index;
    KorFree(item);
  }
  EXPECT_EQ(s->pending, 0);
  EXPECT_EQ(s->next, s->current);
  KorSessionCipherDestroy(agent);
}

// The index of a request that is then refused is taken back whole, a switch included:
// the exchange goes on from where it was as if that request never came.
TEST_F(DynamicCipherTest, MarkTakesBackWhatAnIndexDid) {
  Start("DynamicCipher=1\nAlgorithmList=AES-128\n");
  KorCipherContext* agent = NewContext();
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-128", 3), KOR_OK);
  ASSERT_EQ(KorDynamicCipherRenew(agent->session), KOR_OK);
  KorDynamicCipherCtx* s = agent->session;
  const auto state = [s] {
    return std::vector<int64_t>{s->changeCounter,
                                s->pieceIndex,
                                s->sentOffset,
                                s->pending,
                                s->pieceInFlight,
                                s->restartPieces,
                                s->next != nullptr ? s->next->complete : -1,
                                static_cast<int64_t>(s->keyExpiryMs)};
  };
  // The legitimate path, each index answered by a reply with its piece; before each one a
  // forged index of every value is tried and taken back.
  for (const int32_t index : {0, 1, 2, 3}) {
    for (int32_t forged = 0; forged <= 3; ++forged) {
      SCOPED_TRACE(std::to_string(index) + " after forged " + std::to_string(forged));
      const std::vector<int64_t> before = state();
      const KorSessionCipher* current = s->current;
      const std::vector<uint8_t> key = KeyOf(current);
      const KorSessionCipher* next = s->next;
      KorDynamicCipherMark mark;
      KorDynamicCipherMarkTake(s, &mark);
      KorDynamicCipherOnIndex(s, forged);
      KorDynamicCipherMarkRestore(s, mark);
      EXPECT_EQ(state(), before);
      EXPECT_EQ(s->current, current);
      EXPECT_EQ(KeyOf(s->current), key);
      EXPECT_EQ(s->next, next);
    }
    ASSERT_EQ(KorDynamicCipherOnIndex(s, index), KOR_OK);
    uint8_t* item = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KorDynamicCipherWriteKeyPiece(agent, 0, &item, &length), KOR_OK);
    KorFree(item);
  }
  EXPECT_EQ(s->pending, 0);  // the legitimate path still ends in the switch
  EXPECT_EQ(s->next, s->current);
  KorSessionCipherDestroy(agent);
}

// What a context's front ends make of fixed bytes: the CMAC length, a cipher text, a
// decryption and a tag.
struct Made {
  int32_t cmacLength = 0;
  std::vector<uint8_t> encrypted;
  std::vector<uint8_t> decrypted;
  std::vector<uint8_t> tag;
  bool operator==(const Made&) const = default;
};

constexpr uint8_t kMessage[21] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                  12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

std::vector<uint8_t> Take(uint8_t* buffer, int32_t length) {
  std::vector<uint8_t> bytes;
  if (buffer != nullptr && length > 0) bytes.assign(buffer, buffer + length);
  KorFree(buffer);
  return bytes;
}

Made Through(const KorCipherContext* context, int32_t selector) {
  Made made;
  KorErrorInfo error;
  made.cmacLength = KorCmacLength(context, selector, &error);
  uint8_t* out = nullptr;
  int32_t n = KorCipherEncrypt(context, selector, kMessage, sizeof kMessage, &out, &error);
  made.encrypted = Take(out, n);
  out = nullptr;
  n = KorCipherDecrypt(context, selector, kMessage, 16, &out, &error);
  made.decrypted = Take(out, n);
  out = nullptr;
  n = KorCmacGenerate(context, selector, kMessage, sizeof kMessage, &out, &error);
  made.tag = Take(out, n);
  return made;
}

// The same from an instance made for the key alone.
Made Fresh(int32_t cipherId, const uint8_t* key, int32_t keyLength) {
  Made made;
  KorCipher* cipher = KorCipherCreate(cipherId);
  if (cipher == nullptr) return made;
  KorErrorInfo error;
  if (cipher->init(1, key, keyLength, &error) == KOR_OK) {
    made.cmacLength = cipher->cmacLength();
    uint8_t* out = nullptr;
    int32_t n = cipher->encrypt(kMessage, sizeof kMessage, &out, &error);
    made.encrypted = Take(out, n);
    out = nullptr;
    n = cipher->decrypt(kMessage, 16, &out, &error);
    made.decrypted = Take(out, n);
    out = nullptr;
    n = cipher->cmacGenerate(0, kMessage, sizeof kMessage, &out, &error);
    made.tag = Take(out, n);
  }
  cipher->destroy();
  return made;
}

void Renew(KorCipherContext* context, const char* algorithm) {
  ASSERT_EQ(KorDynamicCipherSetAlgorithms(context->session, algorithm, 1), KOR_OK);
  ASSERT_EQ(KorDynamicCipherRenew(context->session), KOR_OK);
}

void RenewAndSwitch(KorCipherContext* context, const char* algorithm) {
  Renew(context, algorithm);
  ASSERT_EQ(KorDynamicCipherSwitch(context->session, 0), KOR_OK);
}

// The front ends keep a keyed instance per context between calls; every way a context's key
// changes must reach it, or a connection would go on with a key it has given up.
TEST_F(DynamicCipherTest, EveryKeyChangeReachesTheContextsNextCall) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  struct Case {
    const char* name;
    int32_t selector;
    // Changes the key; returns what the context made last under the key it gave up.
    Made (*change)(KorCipherContext*, const Made& before);
  };
  const Case cases[] = {
      {"a new key of the same algorithm", KOR_CIPHER_SELECT_SESSION,
       [](KorCipherContext* c, const Made& before) {
         RenewAndSwitch(c, "AES-128");
         return before;
       }},
      {"a new key of a longer algorithm", KOR_CIPHER_SELECT_SESSION,
       [](KorCipherContext* c, const Made& before) {
         RenewAndSwitch(c, "AES-256");
         return before;
       }},
      {"a new key of another block size", KOR_CIPHER_SELECT_SESSION,
       [](KorCipherContext* c, const Made& before) {
         RenewAndSwitch(c, "Blowfish");
         return before;
       }},
      {"a switch taken back", KOR_CIPHER_SELECT_SESSION,
       [](KorCipherContext* c, const Made&) {
         // As a refused request's switch is taken back.
         Renew(c, "AES-128");
         KorDynamicCipherMark mark;
         KorDynamicCipherMarkTake(c->session, &mark);
         EXPECT_EQ(KorDynamicCipherSwitch(c->session, 0), KOR_OK);
         const Made switched = Through(c, KOR_CIPHER_SELECT_SESSION);
         KorDynamicCipherMarkRestore(c->session, mark);
         return switched;
       }},
      {"the session key's bytes rewritten in place", KOR_CIPHER_SELECT_SESSION,
       [](KorCipherContext* c, const Made& before) {
         c->session->current->key[3] ^= 0x40;
         return before;
       }},
      {"the fixed key's bytes rewritten in place", KOR_CIPHER_SELECT_FIXED,
       [](KorCipherContext* c, const Made& before) {
         c->fixed.key[15] ^= 0x01;
         return before;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorCipherContext* context = NewContext();
    ASSERT_NE(context, nullptr);
    const auto keyOf = [&] {
      KorCipherKeySpec spec;
      EXPECT_EQ(KorSessionCipherLookupKey(context, c.selector, &spec, nullptr), KOR_OK);
      return spec;
    };
    KorCipherKeySpec spec = keyOf();
    const Made before = Through(context, c.selector);
    ASSERT_EQ(before, Fresh(spec.cipherId, spec.key, spec.keyLength));
    ASSERT_EQ(Through(context, c.selector), before);  // the kept instance, unchanged key

    const Made stale = c.change(context, before);
    ASSERT_FALSE(HasFatalFailure());
    spec = keyOf();
    const Made expected = Fresh(spec.cipherId, spec.key, spec.keyLength);
    ASSERT_FALSE(expected.tag.empty());
    ASSERT_NE(expected.tag, stale.tag) << "the change left the key as it was";
    EXPECT_EQ(Through(context, c.selector), expected);
    KorErrorInfo error;
    EXPECT_TRUE(
        KorCmacVerify(context, c.selector, kMessage, sizeof kMessage, expected.tag.data(), &error));
    if (stale.tag.size() == expected.tag.size()) {
      EXPECT_FALSE(
          KorCmacVerify(context, c.selector, kMessage, sizeof kMessage, stale.tag.data(), &error))
          << "a tag of the given-up key still passes";
    }
    KorSessionCipherDestroy(context);
  }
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
  EXPECT_EQ(
      KorDynamicCipherAcceptPiece(other->session, b.data(), static_cast<uint32_t>(b.size()), 0),
      KOR_ERR_PACKET_SIZE);
  EXPECT_EQ(other->session->next, nullptr);
  KorSessionCipherDestroy(other);
  KorSessionCipherDestroy(client);
}

TEST_F(DynamicCipherTest, ExpiryRenewsOnTheVirtualClockOnlyAfterASwitch) {
  Start(
      "DynamicCipher=1\nAlgorithmList=Blowfish\nMinCipherKeyTimeout=60\nMaxCipherKeyTimeout=60\n");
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
  kor_platform::RandomSetSource(&FailingSource);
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

// Both ends of one session, driven through each request and its reply in the order the
// two sides run them: the client reports its index and encrypts the request; the agent
// takes the index (and may switch) before it decrypts the request, then encrypts the reply
// and adds its key item; the client decrypts the reply before it reads the item. Every
// body is encrypted on one side and decrypted on the other, so a step at which the two
// keys differ fails where it happens.
class TwoSides {
 public:
  TwoSides(KorCipherContext* agent, KorCipherContext* client) : agent_(agent), client_(client) {}
  ~TwoSides() { KorFree(lostItem_); }

  // The agent renews between two requests (from the sweeper or another request).
  void Renew() {
    KorSessionCipher* next = agent_->session->next;
    const int32_t result = KorDynamicCipherRenew(agent_->session);
    if (result == KOR_ERR_STATE) {
      ++refused_;
      EXPECT_EQ(agent_->session->next, next) << "a refused renewal changed the next key";
      return;
    }
    EXPECT_EQ(result, KOR_OK);
  }

  // One request and its reply. renewInside: a renewal while the request is served.
  // whole: a "disableChallengeResponse" call (renewal, whole key, agent switches after
  // sending). lost: the reply never reaches the client; it is kept for Replay().
  void Request(bool renewInside, bool whole, bool lost) {
    DropLost();
    std::vector<uint8_t> request = Encrypt(client_);
    ASSERT_EQ(KorDynamicCipherOnIndex(agent_->session, ReportedIndex()), KOR_OK);
    ExpectDecrypts(agent_, request, "request");
    if (renewInside || whole) Renew();
    uint8_t* item = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KorDynamicCipherWriteKeyPiece(agent_, whole ? 1 : 0, &item, &length), KOR_OK);
    std::vector<uint8_t> reply = Encrypt(agent_);
    if (length == 1 && item[0] == 1 && !whole) ++flagOnly_;
    if (lost) {
      lostItem_ = item;
      lostLength_ = length;
      lostReply_ = reply;
    } else {
      Deliver(item, length, reply, whole);
      KorFree(item);
    }
    if (whole && agent_->session->pending != 0) {
      ASSERT_EQ(KorDynamicCipherSwitch(agent_->session, 1), KOR_OK);
    }
  }

  // The client repeats the request whose reply was lost; the agent answers it with the
  // reply it kept. False when no reply was lost.
  bool Replay() {
    if (lostItem_ == nullptr) return false;
    std::vector<uint8_t> request = Encrypt(client_);
    EXPECT_EQ(KorDynamicCipherOnIndex(agent_->session, ReportedIndex()), KOR_OK);
    ExpectDecrypts(agent_, request, "repeated request");
    Deliver(lostItem_, lostLength_, lostReply_, false);
    DropLost();
    return true;
  }

  void DropLost() {
    KorFree(lostItem_);
    lostItem_ = nullptr;
    lostLength_ = 0;
  }

  // Both sides hold the same key, in both directions.
  void ExpectSameKey(const std::string& where) {
    ExpectDecrypts(client_, Encrypt(agent_), where + ": agent to client");
    ExpectDecrypts(agent_, Encrypt(client_), where + ": client to agent");
    EXPECT_NE(agent_->session->current->cipherId, KOR_CIPHER_NONE) << where;
  }

  int flagOnly() const { return flagOnly_; }
  int refused() const { return refused_; }

 private:
  int32_t ReportedIndex() {
    uint8_t index[4] = {};
    EXPECT_EQ(KorDynamicCipherWriteIndex(client_, index, sizeof index), 4);
    uint32_t word = 0;
    std::memcpy(&word, index, 4);
    return static_cast<int32_t>(KorNtohl(word));
  }

  void Deliver(const uint8_t* item, uint32_t length, const std::vector<uint8_t>& reply,
               bool whole) {
    ExpectDecrypts(client_, reply, "reply");
    EXPECT_EQ(KorDynamicCipherReadKeyPiece(client_, whole ? 1 : 0, item, length), KOR_OK);
  }

  static std::vector<uint8_t> Encrypt(KorCipherContext* from) {
    uint8_t* out = nullptr;
    KorErrorInfo error;
    const int32_t n =
        KorCipherEncrypt(from, KOR_CIPHER_SELECT_SESSION, kPlain, sizeof kPlain, &out, &error);
    EXPECT_GT(n, 0);
    std::vector<uint8_t> bytes(out, out + (n > 0 ? n : 0));
    KorFree(out);
    return bytes;
  }

  static void ExpectDecrypts(KorCipherContext* to, const std::vector<uint8_t>& bytes,
                             const std::string& what) {
    uint8_t* out = nullptr;
    KorErrorInfo error;
    const int32_t n = KorCipherDecrypt(to, KOR_CIPHER_SELECT_SESSION, bytes.data(),
                                       static_cast<uint32_t>(bytes.size()), &out, &error);
    EXPECT_TRUE(n >= static_cast<int32_t>(sizeof kPlain) &&
                std::memcmp(out, kPlain, sizeof kPlain) == 0)
        << what << ": the two sides use different keys";
    KorFree(out);
  }

  static constexpr uint8_t kPlain[20] = {'t', 'w', 'o', ' ', 's', 'i', 'd', 'e', 's', ' ',
                                         'o', 'n', 'e', ' ', 'k', 'e', 'y', '!', 0,   7};
  KorCipherContext* agent_;
  KorCipherContext* client_;
  uint8_t* lostItem_ = nullptr;
  uint32_t lostLength_ = 0;
  std::vector<uint8_t> lostReply_;
  int flagOnly_ = 0;
  int refused_ = 0;
};

// A renewal between the agent's switch and its reply: the reply carries the flag alone,
// the client counts it round to 0, and the new key travels from its first piece. Neither
// side ever switches to a key the other does not hold.
TEST_F(DynamicCipherTest, RenewalRightAfterTheSwitchIsCountedRoundBeforeItsFirstPiece) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  for (int32_t count : {1, 3}) {
    SCOPED_TRACE("c=" + std::to_string(count));
    KorCipherContext* agent = NewContext();
    KorCipherContext* client = NewContext();
    client->session->divisionCount = count;
    ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-256,Blowfish", count), KOR_OK);
    TwoSides sides(agent, client);
    sides.Renew();
    for (int32_t i = 0; i < count; ++i) sides.Request(false, false, false);
    const std::vector<uint8_t> first = KeyOf(client->session->current);
    ASSERT_EQ(client->session->pieceIndex, count);  // the client switched on the last piece

    // The request reporting the last piece switches the agent; then the renewal.
    sides.Request(true, false, false);
    EXPECT_EQ(KeyOf(agent->session->current), first);
    EXPECT_EQ(sides.flagOnly(), 1);
    EXPECT_EQ(agent->session->pending, 1);
    EXPECT_EQ(client->session->pending, 1);
    EXPECT_EQ(client->session->pieceIndex, 0) << "the flag alone at the count goes round to 0";
    const std::vector<uint8_t> second = KeyOf(agent->session->next);

    for (int32_t i = 0; i < count; ++i) {
      sides.Request(false, false, false);
      EXPECT_EQ(KeyOf(agent->session->current), first) << "agent switched early, piece " << i;
    }
    EXPECT_EQ(KeyOf(client->session->current), second);
    sides.Request(false, false, false);
    EXPECT_EQ(KeyOf(agent->session->current), second);
    EXPECT_EQ(agent->session->pending, 0);
    sides.ExpectSameKey("after the second key");
    KorSessionCipherDestroy(agent);
    KorSessionCipherDestroy(client);
  }
}

// Every interleaving of a few steps: renewals between requests and while one is served,
// whole-key calls, replies lost and repeated. Every request and every reply is read with
// the key it was sent with, and plain requests afterwards always finish the exchange.
TEST_F(DynamicCipherTest, EveryInterleavingKeepsBothSidesOnOneKey) {
  Start("DynamicCipher=1\n" + kAllAlgorithms);
  // R renewal between requests, E request, I renewal inside a request, W whole-key call,
  // L request whose reply is lost, P the lost request repeated.
  const std::string steps = "REIWLP";
  constexpr int kDepth = 4;
  int flagOnly = 0, refused = 0, runs = 0;
  for (int32_t count : {1, 2, 3}) {
    std::string sequence(kDepth, 'R');
    for (int n = 0;; ++n) {
      int rest = n;
      for (char& step : sequence) {
        step = steps[static_cast<size_t>(rest % 6)];
        rest /= 6;
      }
      if (rest != 0) break;
      // P only repeats the request just before it (renewals may come between).
      bool valid = true;
      char last = ' ';
      for (char step : sequence) {
        if (step == 'P' && last != 'L') valid = false;
        if (step != 'R') last = step;
      }
      if (!valid) continue;
      SCOPED_TRACE("c=" + std::to_string(count) + " steps " + sequence);
      ++runs;
      KorCipherContext* agent = NewContext();
      KorCipherContext* client = NewContext();
      client->session->divisionCount = count;
      ASSERT_EQ(KorDynamicCipherSetAlgorithms(agent->session, "AES-128,AES-256,Blowfish", count),
                KOR_OK);
      {
        TwoSides sides(agent, client);
        for (char step : sequence) {
          switch (step) {
            case 'R': sides.Renew(); break;
            case 'E': sides.Request(false, false, false); break;
            case 'I': sides.Request(true, false, false); break;
            case 'W': sides.Request(false, true, false); break;
            case 'L': sides.Request(false, false, true); break;
            case 'P': sides.Replay(); break;
          }
          if (HasFailure()) break;
        }
        // Without further renewals the exchange ends: at most count + 1 replies to count
        // round, count pieces and the request that takes the last one.
        for (int i = 0; i < 2 * count + 3 && agent->session->pending != 0 && !HasFailure(); ++i) {
          sides.Request(false, false, false);
        }
        EXPECT_EQ(agent->session->pending, 0) << "the exchange never ends";
        EXPECT_EQ(KeyOf(client->session->current), KeyOf(agent->session->current));
        sides.ExpectSameKey("at the end");
        flagOnly += sides.flagOnly();
        refused += sides.refused();
      }
      KorSessionCipherDestroy(agent);
      KorSessionCipherDestroy(client);
      if (HasFailure()) return;
    }
  }
  // The cases this is about were reached.
  EXPECT_GT(flagOnly, 0);
  EXPECT_GT(refused, 0);
  EXPECT_GT(runs, 0);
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
