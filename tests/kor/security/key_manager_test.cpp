#include "kor/src/security/key_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/security/reserved_objects.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

const std::string kBase =
    "DynamicCipher=0\nNetworkType=tcp\nNetworkParam=0.0.0.0:5000\nServerModel=Concurrent\n";

struct Identity {
  uint8_t user[20] = {};
  uint8_t group[20] = {};
};

Identity Id(const std::string& user, const std::string& group) {
  Identity id;
  KorSha1(reinterpret_cast<const uint8_t*>(user.data()), user.size(), id.user);
  KorSha1(reinterpret_cast<const uint8_t*>(group.data()), group.size(), id.group);
  return id;
}

KorKeyRecord* NewRecord(const Identity& id, int32_t cipherId, uint8_t fill) {
  KorKeyRecord* record = KorKeyRecordCreate();
  std::memcpy(record->userHash, id.user, 20);
  std::memcpy(record->groupHash, id.group, 20);
  record->cipherId = cipherId;
  record->keyLength = KorKeyLengthOfCipher(cipherId);
  std::memset(record->key, fill, static_cast<size_t>(record->keyLength));
  return record;
}

class KeyManagerTest : public testsupport::SecretsFixture {
 protected:
  void TearDown() override {
    KorKeyManagerStop();
    KorKeySetSettingSource(nullptr);
    KorReservedObjectReset();
    KorConfigFree();
    SecretsFixture::TearDown();
  }

  // Writes a key file of records (user, group, cipher, fill byte).
  void WriteKeys(const std::string& name,
                 const std::vector<std::pair<Identity, std::pair<int32_t, uint8_t>>>& keys) {
    std::vector<KorKeyRecord*> records;
    for (const auto& k : keys) records.push_back(NewRecord(k.first, k.second.first, k.second.second));
    ASSERT_EQ(KorKeyFileSave(dir_.File(name).c_str(), records.data(),
                             static_cast<int32_t>(records.size())),
              KOR_OK);
    for (KorKeyRecord* r : records) KorKeyRecordFree(r);
  }

  int32_t Start(const std::string& settings) {
    dir_.Write("kor.conf", kBase + settings);
    EXPECT_EQ(KorConfigLoad(dir_.File("kor.conf").c_str()), KOR_OK);
    return KorKeyManagerStart();
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  testsupport::LogCapture log_;
};

TEST_F(KeyManagerTest, TwoLevelTableHandsOutTheRightKey) {
  const Identity alice = Id("alice", "staff"), aliceAdmin = Id("alice", "admin"),
                 bob = Id("bob", "staff");
  WriteKeys("a.keys", {{alice, {49, 0xa1}}, {aliceAdmin, {51, 0xa2}}});
  WriteKeys("b.keys", {{bob, {52, 0xb1}}});
  WriteKeys("pos.keys", {{Id("carol", "staff"), {50, 0xc1}}});
  ASSERT_EQ(Start("EncryptionKeyFile=" + Path("a.keys") + ", " + Path("b.keys") +
                  "\nEncryptionKeyPos=" + Path("pos.keys") +
                  "\nDefaultEncryptionKey=bob,staff\nBroadcastEncryptionKey=alice,admin\n"),
            KOR_OK);
  EXPECT_EQ(KorKeyCount(), 4);
  EXPECT_EQ(KorKeyFileCount(), 3);

  struct Case {
    const Identity* id;
    int32_t result;
    int32_t cipher;
    uint8_t fill;
  };
  const Identity stranger = Id("alice", "nobody");
  const Case cases[] = {{&alice, KOR_OK, 49, 0xa1},
                        {&aliceAdmin, KOR_OK, 51, 0xa2},
                        {&bob, KOR_OK, 52, 0xb1},
                        {nullptr, KOR_OK, 52, 0xb1},  // the default identity
                        {&stranger, KOR_ERR_ENCRYPT, 0, 0}};
  for (const Case& c : cases) {
    KorKeyRecord out{};
    EXPECT_EQ(KorKeyLookup(c.id ? c.id->user : nullptr, c.id ? c.id->group : nullptr, &out, 1),
              c.result);
    if (c.result != KOR_OK) continue;
    EXPECT_EQ(out.cipherId, c.cipher);
    EXPECT_EQ(out.keyLength, KorKeyLengthOfCipher(c.cipher));
    EXPECT_EQ(out.key[0], c.fill);
    EXPECT_EQ(out.key[out.keyLength - 1], c.fill);
  }
  EXPECT_TRUE(KorKeyExists(alice.user, alice.group));
  EXPECT_FALSE(KorKeyExists(stranger.user, stranger.group));
  KorKeyRecord broadcast{};
  ASSERT_EQ(KorKeyGetBroadcast(&broadcast), KOR_OK);
  EXPECT_EQ(broadcast.cipherId, 51);
  EXPECT_EQ(broadcast.key[0], 0xa2);
  Identity def;
  ASSERT_EQ(KorKeyGetDefault(def.user, def.group), KOR_OK);
  EXPECT_EQ(std::memcmp(def.user, bob.user, 20), 0);
}

TEST_F(KeyManagerTest, BadFilesAreRefusedWholeAndTheRestLoads) {
  const Identity good = Id("good", "g");
  WriteKeys("good.keys", {{good, {49, 1}}});
  WriteKeys("two.keys", {{Id("x", "g"), {49, 2}}, {Id("y", "g"), {49, 3}}});
  const std::string two = dir_.Read("two.keys");
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"95 bytes", two.substr(0, 95)},
      {"truncated record (second record cut)", two.substr(0, 128)},
      {"not encrypted with our key", std::string(160, '\x11')},
      {"size not a multiple of 16", two + "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("bad.keys", c.content);
    log_.Clear();
    EXPECT_EQ(Start("EncryptionKeyFile=" + Path("bad.keys") + "," + Path("good.keys") + "\n"),
              KOR_ERR_NO_KEY);
    EXPECT_EQ(KorKeyCount(), 1);  // the good file only; nothing of the bad one
    EXPECT_TRUE(KorKeyExists(good.user, good.group));
    EXPECT_FALSE(KorKeyExists(Id("x", "g").user, Id("x", "g").group));
    EXPECT_EQ(log_.CountContaining("Failed to analyze encryption key (EncryptionKeyFile)."), 1u);
    KorKeyManagerStop();
    KorConfigFree();
  }
}

TEST_F(KeyManagerTest, NoKeyFilesGivesNoKeyAndOnlyTheNoneRecord) {
  EXPECT_EQ(Start(""), KOR_ERR_NO_KEY);
  EXPECT_EQ(KorKeyCount(), 0);
  KorSecrets secrets{};
  ASSERT_EQ(KorSecretsGet(&secrets), KOR_OK);
  KorKeyRecord out{};
  ASSERT_EQ(KorKeyLookup(secrets.noneIdentity, secrets.noneIdentity, &out, 1), KOR_OK);
  EXPECT_EQ(out.cipherId, 0);
  EXPECT_EQ(out.keyLength, 0);
  EXPECT_EQ(KorKeyLookup(nullptr, nullptr, &out, 1), KOR_ERR_ENCRYPT);
}

TEST_F(KeyManagerTest, LimitOf255AndReplacement) {
  ASSERT_EQ(Start(""), KOR_ERR_NO_KEY);
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(KorKeyAdd(NewRecord(Id("u" + std::to_string(i), "g"), 49, 1)), KOR_OK);
  }
  EXPECT_EQ(KorKeyAdd(NewRecord(Id("u255", "g"), 49, 1)), KOR_ERR_OVERFLOW);
  EXPECT_EQ(log_.CountContaining("Exceeded the maximum number of key."), 1u);
  // Re-adding a known identity replaces it and does not count.
  ASSERT_EQ(KorKeyAdd(NewRecord(Id("u7", "g"), 50, 9)), KOR_OK);
  EXPECT_EQ(KorKeyCount(), 255);
  KorKeyRecord out{};
  const Identity u7 = Id("u7", "g");
  ASSERT_EQ(KorKeyLookup(u7.user, u7.group, &out, 0), KOR_OK);
  EXPECT_EQ(out.cipherId, 50);
  EXPECT_EQ(out.key[23], 9);
  // A record whose key length does not fit its cipher is refused.
  KorKeyRecord* wrong = NewRecord(Id("w", "g"), 49, 1);
  wrong->keyLength = 24;
  KorKeyManagerStop();
  ASSERT_EQ(KorKeyManagerStart(), KOR_ERR_NO_KEY);
  EXPECT_EQ(KorKeyAdd(wrong), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(KeyManagerTest, ListThatWouldPassTheLimitAddsNothing) {
  ASSERT_EQ(Start(""), KOR_ERR_NO_KEY);
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(KorKeyAdd(NewRecord(Id("u" + std::to_string(i), "g"), 49, 1)), KOR_OK);
  }
  KorList* list = KorListCreate();
  for (int i = 245; i < 256; ++i) KorListAdd(list, NewRecord(Id("u" + std::to_string(i), "g"), 49, 2));
  EXPECT_EQ(KorKeyAddList(list), KOR_ERR_OVERFLOW);  // 6 new ones would make 256
  EXPECT_EQ(KorKeyCount(), 250);
  const Identity u245 = Id("u245", "g");
  KorKeyRecord out{};
  ASSERT_EQ(KorKeyLookup(u245.user, u245.group, &out, 0), KOR_OK);
  EXPECT_EQ(out.key[0], 1);  // not replaced either
}

TEST_F(KeyManagerTest, SettingErrors) {
  WriteKeys("k.keys", {{Id("alice", "staff"), {49, 1}}});
  const std::string file = "EncryptionKeyFile=" + Path("k.keys") + "\n";
  struct Case {
    const char* settings;
    int32_t start;
    const char* log;
  };
  const Case cases[] = {
      {"DefaultEncryptionKey=alicestaff\n", KOR_ERR_NO_KEY, "Default key setting format is invalid."},
      {"DefaultEncryptionKey=alice,\n", KOR_ERR_NO_KEY, "User ID or group name setting format is invalid."},
      {"DefaultEncryptionKey=bob,staff\n", KOR_ERR_NO_KEY, "Default key not found (bob,staff)."},
      {"BroadcastEncryptionKey=alicestaff\n", KOR_ERR_CONFIG, "Default key setting format is invalid."},
      {"BroadcastEncryptionKey=bob,staff\n", KOR_ERR_CONFIG, "broadcast identity has no key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    log_.Clear();
    EXPECT_EQ(Start(file + c.settings), c.start);
    EXPECT_GE(log_.CountContaining(c.log), 1u);
    KorKeyRecord out{};
    EXPECT_EQ(KorKeyLookup(nullptr, nullptr, &out, 1), KOR_ERR_ENCRYPT);
    KorKeyManagerStop();
    KorConfigFree();
  }
  uint8_t user[20], group[20];
  EXPECT_EQ(KorKeySettingParse(std::string(21, 'u').c_str(), "g", user, group), KOR_ERR_CONFIG);
  EXPECT_EQ(KorKeySettingParse(std::string(20, 'u').c_str(), "g", user, group), KOR_OK);
}

TEST_F(KeyManagerTest, EncryptionSwitches) {
  const Identity alice = Id("alice", "staff");
  WriteKeys("k.keys", {{alice, {49, 1}}});
  const std::string file = "EncryptionKeyFile=" + Path("k.keys") + "\n";
  KorKeyRecord out{};
  ASSERT_EQ(Start(file + "EnableEncryption=0\n"), KOR_OK);
  ASSERT_EQ(KorKeyLookup(alice.user, alice.group, &out, 1), KOR_OK);
  EXPECT_EQ(out.cipherId, 0);
  EXPECT_EQ(out.keyLength, 0);
  ASSERT_EQ(KorKeyLookup(alice.user, alice.group, &out, 0), KOR_OK);  // decrypting still has it
  EXPECT_EQ(out.cipherId, 49);
  KorKeyManagerStop();
  KorConfigFree();
  ASSERT_EQ(Start(file + "EncryptionPorting=1\n"), KOR_OK);
  ASSERT_EQ(KorKeyLookup(alice.user, alice.group, &out, 1), KOR_OK);
  EXPECT_EQ(out.cipherId, 255);
}

int32_t SettingSource(const char* name, uint8_t* user, uint8_t* group, uint8_t* found) {
  if (std::strcmp(name, "guarded") != 0) return 0;
  const Identity id = Id("bob", "ops");
  std::memcpy(user, id.user, 20);
  std::memcpy(group, id.group, 20);
  *found = 1;
  return 0;
}

TEST_F(KeyManagerTest, RequestIdentityCheck) {
  WriteKeys("k.keys", {{Id("alice", "staff"), {49, 1}}, {Id("bob", "ops"), {49, 2}}});
  ASSERT_EQ(Start("EncryptionKeyFile=" + Path("k.keys") + "\nDefaultEncryptionKey=alice,staff\n"),
            KOR_OK);
  KorKeySetSettingSource(SettingSource);
  const Identity alice = Id("alice", "staff"), bob = Id("bob", "ops");
  EXPECT_EQ(KorKeyCheck("plain", alice.user, alice.group), KOR_OK);
  EXPECT_EQ(KorKeyCheck("plain", bob.user, bob.group), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyCheck("guarded", bob.user, bob.group), KOR_OK);
  EXPECT_EQ(KorKeyCheck("guarded", alice.user, alice.group), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyCheck("guarded", bob.user, alice.group), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyCheck("ovk.korobject.encryption_key", bob.user, alice.group), KOR_OK);
}

TEST_F(KeyManagerTest, MissingSecretsRefuseKeyFilesClearly) {
  WriteKeys("k.keys", {{Id("alice", "staff"), {49, 1}}});
  KorSecretsUsePath(Path("gone.secrets").c_str());
  log_.Clear();
  EXPECT_EQ(Start("EncryptionKeyFile=" + Path("k.keys") + "\n"), KOR_ERR_NO_KEY);
  EXPECT_EQ(KorKeyCount(), 0);
  EXPECT_GE(log_.CountContaining("no secrets file"), 1u);
  EXPECT_EQ(log_.CountContaining("Failed to analyze encryption key (EncryptionKeyFile)."), 1u);
}

TEST_F(KeyManagerTest, FileOfMoreThan255KeysStopsTheStart) {
  std::vector<std::pair<Identity, std::pair<int32_t, uint8_t>>> keys;
  for (int i = 0; i < 255; ++i) keys.push_back({Id("u" + std::to_string(i), "g"), {49, 1}});
  WriteKeys("a.keys", keys);
  WriteKeys("b.keys", {{Id("extra", "g"), {49, 1}}});
  EXPECT_EQ(Start("EncryptionKeyFile=" + Path("a.keys") + "," + Path("b.keys") + "\n"),
            KOR_ERR_OVERFLOW);
  EXPECT_EQ(KorKeyCount(), 0);  // the table was freed
}

// Requests to the reserved tool objects pass whatever identity they carry. Three are
// reserved from the start; the tool steps add the others as they register (the log
// collector under its class name or its "LogCollectorName", each log receiver, the key
// writer's temporary session name) and take them back. Every other name is checked.
TEST_F(KeyManagerTest, ReservedToolObjectsPassAndEveryOtherNameIsChecked) {
  WriteKeys("k.keys", {{Id("alice", "staff"), {49, 1}}});
  ASSERT_EQ(Start("EncryptionKeyFile=" + Path("k.keys") + "\nDefaultEncryptionKey=alice,staff\n"),
            KOR_OK);
  const Identity alice = Id("alice", "staff"), eve = Id("eve", "nobody");
  auto check = [&](const char* name) { return KorKeyCheck(name, eve.user, eve.group); };

  for (const char* fixed : {"kortinetworkconfig", "ovk.korobject.challenge_response",
                            "ovk.korobject.encryption_key"}) {
    EXPECT_EQ(check(fixed), KOR_OK) << fixed;
    EXPECT_EQ(KorReservedObjectUnregister(fixed), KOR_ERR_NOT_FOUND) << fixed;
    EXPECT_EQ(check(fixed), KOR_OK) << fixed << " stays reserved";
  }
  const char* const toolNames[] = {"KortiLogCollector", "site.log.collector", "viewer.receiver",
                                   "kor.keywriter.5f3a"};
  for (const char* name : toolNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(check(name), KOR_ERR_ACCESS_DENIED);  // an ordinary name until registered
    ASSERT_EQ(KorReservedObjectRegister(name), KOR_OK);
    EXPECT_EQ(check(name), KOR_OK);
  }
  EXPECT_EQ(check("plain"), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorKeyCheck("plain", alice.user, alice.group), KOR_OK);
  EXPECT_EQ(check("viewer.receive"), KOR_ERR_ACCESS_DENIED);  // names match exactly
  EXPECT_EQ(check("VIEWER.RECEIVER"), KOR_ERR_ACCESS_DENIED);

  // Registrations are counted: a receiver registered twice stays until both are withdrawn.
  ASSERT_EQ(KorReservedObjectRegister("viewer.receiver"), KOR_OK);
  EXPECT_EQ(KorReservedObjectUnregister("viewer.receiver"), KOR_OK);
  EXPECT_EQ(check("viewer.receiver"), KOR_OK);
  EXPECT_EQ(KorReservedObjectUnregister("viewer.receiver"), KOR_OK);
  EXPECT_EQ(check("viewer.receiver"), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(KorReservedObjectUnregister("viewer.receiver"), KOR_ERR_NOT_FOUND);

  // The key writer's session ended: its temporary name is an ordinary name again.
  EXPECT_EQ(KorReservedObjectUnregister("kor.keywriter.5f3a"), KOR_OK);
  EXPECT_EQ(check("kor.keywriter.5f3a"), KOR_ERR_ACCESS_DENIED);

  EXPECT_EQ(KorReservedObjectRegister(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorReservedObjectRegister(""), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorReservedObjectRegister(std::string(KOR_RESERVED_NAME_MAX + 1, 'n').c_str()),
            KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorReservedObjectRegister(std::string(KOR_RESERVED_NAME_MAX, 'n').c_str()), KOR_OK);

  KorReservedObjectReset();
  EXPECT_EQ(check("KortiLogCollector"), KOR_ERR_ACCESS_DENIED);
  EXPECT_EQ(check("kortinetworkconfig"), KOR_OK);
}

// "BroadcastKeySource": the first record of the file is the broadcast key; what follows
// it does not matter.
TEST_F(KeyManagerTest, BroadcastKeyIsTheFirstRecordOfItsFile) {
  WriteKeys("k.keys", {{Id("alice", "staff"), {49, 1}}});
  KorKeyRecord* records[2] = {NewRecord(Id("bc", "all"), 51, 0xb7),
                              NewRecord(Id("other", "all"), 49, 0x0f)};
  uint8_t* body = nullptr;
  const int32_t length = KorKeyBodyBuild(records, 2, KOR_KEY_FILE_MIN_SIZE, &body);
  KorKeyRecordFree(records[0]);
  KorKeyRecordFree(records[1]);
  ASSERT_GT(length, 0);
  const std::string plain(reinterpret_cast<char*>(body), static_cast<size_t>(length));
  KorFree(body);
  const size_t second = 2 + 63 + 32;  // after the AES-256 record
  auto encrypted = [](std::string bytes) {
    uint8_t* out = nullptr;
    const int32_t n = KorKeyFileEncrypt(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), &out);
    std::string file(reinterpret_cast<char*>(out), static_cast<size_t>(n > 0 ? n : 0));
    KorFree(out);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    int32_t start;
    int32_t cipher;  // of the broadcast key
  };
  std::string badSecond = plain, longSecond = plain, badFirst = plain, noCount = plain;
  badSecond[second + 62] = 0;                               // cipher id 0
  longSecond[second] = '\x7f';                              // L far past the data
  badFirst[2 + 62] = 7;                                     // cipher id 7
  noCount[0] = noCount[1] = 0;                              // the count is not read
  const Case cases[] = {
      {"both records sound", encrypted(plain), KOR_OK, 51},
      {"second record with cipher id 0", encrypted(badSecond), KOR_OK, 51},
      {"second record running past the file", encrypted(longSecond), KOR_OK, 51},
      {"count 0", encrypted(noCount), KOR_OK, 51},
      {"first record damaged", encrypted(badFirst), KOR_ERR_NO_KEY, 0},
      {"95 bytes", encrypted(plain).substr(0, 95), KOR_ERR_NO_KEY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("broadcast.keys", c.file);
    log_.Clear();
    EXPECT_EQ(Start("EncryptionKeyFile=" + Path("k.keys") + "\nDefaultEncryptionKey=alice,staff\n" +
                    "BroadcastKeySource=" + Path("broadcast.keys") + "\n"),
              c.start);
    KorKeyRecord broadcast{};
    ASSERT_EQ(KorKeyGetBroadcast(&broadcast), KOR_OK);
    EXPECT_EQ(broadcast.cipherId, c.cipher);
    if (c.cipher != 0) {
      EXPECT_EQ(broadcast.keyLength, 32);
      EXPECT_EQ(broadcast.key[0], 0xb7);
      EXPECT_EQ(broadcast.key[31], 0xb7);
      EXPECT_EQ(std::memcmp(broadcast.userHash, Id("bc", "all").user, 20), 0);
    } else {
      EXPECT_EQ(log_.CountContaining("Failed to analyze encryption key (BroadcastKeySource)."), 1u);
    }
    KorKeyManagerStop();
    KorConfigFree();
  }
}

}  // namespace
