#include "kor/src/security/key_file_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

KorKeyRecord MakeRecord(uint8_t seed, int32_t cipherId) {
  KorKeyRecord record{};
  std::memset(record.userHash, seed, sizeof(record.userHash));
  std::memset(record.groupHash, seed + 1, sizeof(record.groupHash));
  record.cipherId = cipherId;
  record.keyLength = KorKeyLengthOfCipher(cipherId);
  for (int32_t i = 0; i < record.keyLength; ++i) record.key[i] = static_cast<uint8_t>(seed + i);
  return record;
}

bool Same(const KorKeyRecord& a, const KorKeyRecord& b) {
  return std::memcmp(a.userHash, b.userHash, 20) == 0 &&
         std::memcmp(a.groupHash, b.groupHash, 20) == 0 && a.cipherId == b.cipherId &&
         a.keyLength == b.keyLength && std::memcmp(a.key, b.key, 32) == 0;
}

// A plain body written by hand: count, then records with the given L and cipher id.
struct RawRecord {
  uint32_t declaredL = 0;
  uint8_t cipherId = 0;
  uint32_t keyBytes = 0;  // bytes actually written after the head
};

std::vector<uint8_t> RawBody(uint32_t count, const std::vector<RawRecord>& records) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  for (const RawRecord& r : records) {
    size_t p = body.size();
    body.resize(p + KOR_KEY_RECORD_HEAD + r.keyBytes, 0x5a);
    body[p] = static_cast<uint8_t>(r.declaredL >> 8);
    body[p + 1] = static_cast<uint8_t>(r.declaredL);
    body[p + 62] = r.cipherId;
  }
  return body;
}

class KeyFileCodecTest : public testsupport::SecretsFixture {
 protected:
  testsupport::LogCapture log_;
};

TEST_F(KeyFileCodecTest, SavedFileLoadsBackWithMode0600) {
  KorKeyRecord a = MakeRecord(1, 49), b = MakeRecord(7, 51), c = MakeRecord(9, 52);
  KorKeyRecord* records[] = {&a, &b, &c};
  const std::string path = dir_.File("keys.bin");
  ASSERT_EQ(KorKeyFileSave(path.c_str(), records, 3), KOR_OK);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size % 16, 0);
  EXPECT_EQ(dir_.Read("keys.bin").find(std::string(reinterpret_cast<char*>(a.key), 16)),
            std::string::npos);

  KorList* loaded = nullptr;
  ASSERT_EQ(KorKeyFileLoad(path.c_str(), KOR_KEY_FILE_MIN_SIZE, &loaded), 3);
  EXPECT_TRUE(Same(*static_cast<KorKeyRecord*>(KorListGet(loaded, 0)), a));
  EXPECT_TRUE(Same(*static_cast<KorKeyRecord*>(KorListGet(loaded, 1)), b));
  EXPECT_TRUE(Same(*static_cast<KorKeyRecord*>(KorListGet(loaded, 2)), c));
  KorKeyRecordListFree(loaded);
  EXPECT_EQ(log_.CountContaining("can be read by others"), 0u);

  // An empty file is still 96 bytes, so it serves as "EncryptionKeyFile" too.
  ASSERT_EQ(KorKeyFileSave(path.c_str(), nullptr, 0), KOR_OK);
  ASSERT_EQ(KorKeyFileLoad(path.c_str(), KOR_KEY_FILE_MIN_SIZE, &loaded), 0);
  KorKeyRecordListFree(loaded);
}

TEST_F(KeyFileCodecTest, ReadableByOthersWarns) {
  KorKeyRecord a = MakeRecord(1, 49);
  KorKeyRecord* records[] = {&a};
  const std::string path = dir_.File("keys.bin");
  ASSERT_EQ(KorKeyFileSave(path.c_str(), records, 1), KOR_OK);
  chmod(path.c_str(), 0644);
  KorList* loaded = nullptr;
  EXPECT_EQ(KorKeyFileLoad(path.c_str(), KOR_KEY_FILE_MIN_SIZE, &loaded), 1);
  KorKeyRecordListFree(loaded);
  EXPECT_EQ(log_.CountContaining("can be read by others"), 1u);
}

TEST_F(KeyFileCodecTest, BodyParseRefusesBadRecords) {
  struct Case {
    const char* what;
    uint32_t count;
    std::vector<RawRecord> records;
    int32_t expected;
  };
  const Case cases[] = {
      {"two contiguous AES-128 records, L = 81", 2, {{81, 49, 16}, {81, 49, 16}}, 2},
      {"AES-256 record", 1, {{97, 51, 32}}, 1},
      {"cipher id 0", 1, {{81, 0, 16}}, KOR_ERR_BAD_PACKET},
      {"unknown cipher id 53", 1, {{81, 53, 16}}, KOR_ERR_BAD_PACKET},
      {"key bytes cut short", 1, {{81, 49, 10}}, KOR_ERR_BAD_PACKET},
      {"count says two, one present", 2, {{81, 49, 16}}, KOR_ERR_BAD_PACKET},
      {"L points outside", 1, {{200, 49, 16}}, KOR_ERR_BAD_PACKET},
      {"L smaller than the record", 2, {{40, 49, 16}, {81, 49, 16}}, KOR_ERR_BAD_PACKET},
      {"L of 0", 1, {{0, 49, 16}}, KOR_ERR_BAD_PACKET},
      {"256 records", 256, std::vector<RawRecord>(256, {81, 49, 16}), KOR_ERR_OVERFLOW},
      {"count 300, one record present", 300, {{81, 49, 16}}, KOR_ERR_BAD_PACKET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> body = RawBody(c.count, c.records);
    KorList* records = nullptr;
    EXPECT_EQ(KorKeyBodyParse(body.data(), static_cast<uint32_t>(body.size()), &records),
              c.expected);
    if (c.expected >= 0) {
      EXPECT_EQ(KorListCount(records), c.expected);
      KorKeyRecordListFree(records);
    } else {
      EXPECT_EQ(records, nullptr);  // nothing half-parsed reaches the caller
    }
  }
  const uint8_t one = 0;
  KorList* records = nullptr;
  EXPECT_EQ(KorKeyBodyParse(&one, 1, &records), KOR_ERR_BAD_PACKET);
}

TEST_F(KeyFileCodecTest, FileLoadRefusesBadFiles) {
  KorKeyRecord a = MakeRecord(1, 49);
  KorKeyRecord* records[] = {&a};
  ASSERT_EQ(KorKeyFileSave(dir_.File("good").c_str(), records, 1), KOR_OK);
  const std::string good = dir_.Read("good");
  struct Case {
    const char* what;
    std::string content;
    uint32_t minimum;
    int32_t expected;
  };
  const Case cases[] = {
      {"95 bytes as a key file", good.substr(0, 95), KOR_KEY_FILE_MIN_SIZE, KOR_ERR_IO},
      {"15 bytes as a key position file", good.substr(0, 15), KOR_KEY_POS_MIN_SIZE, KOR_ERR_IO},
      {"size not a multiple of 16", good + "x", KOR_KEY_FILE_MIN_SIZE, KOR_ERR_FORMAT},
      {"too large", std::string(KOR_KEY_FILE_MAX_SIZE + 16, 'x'), KOR_KEY_FILE_MIN_SIZE,
       KOR_ERR_IO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("bad", c.content);
    KorList* loaded = nullptr;
    EXPECT_EQ(KorKeyFileLoad(dir_.File("bad").c_str(), c.minimum, &loaded), c.expected);
    EXPECT_EQ(loaded, nullptr);
  }
  KorList* loaded = nullptr;
  EXPECT_EQ(KorKeyFileLoad(dir_.File("absent").c_str(), 16, &loaded), KOR_ERR_IO);
  // The first 16 bytes alone decrypt to the count and a cut record.
  dir_.Write("bad", good.substr(0, 16));
  EXPECT_EQ(KorKeyFileLoad(dir_.File("bad").c_str(), 16, &loaded), KOR_ERR_BAD_PACKET);
  EXPECT_GE(log_.CountContaining("Invalid key file."), 2u);
}

TEST_F(KeyFileCodecTest, OtherSecretsCannotReadTheFile) {
  KorKeyRecord a = MakeRecord(1, 49);
  KorKeyRecord* records[] = {&a};
  ASSERT_EQ(KorKeyFileSave(dir_.File("keys").c_str(), records, 1), KOR_OK);
  ASSERT_TRUE(testsupport::WriteNewSecrets(dir_, "other.secrets"));
  KorSecretsUsePath(dir_.File("other.secrets").c_str());
  KorList* loaded = nullptr;
  EXPECT_LT(KorKeyFileLoad(dir_.File("keys").c_str(), 96, &loaded), 0);
  EXPECT_EQ(loaded, nullptr);
}

TEST_F(KeyFileCodecTest, MissingSecretsRefuseClearly) {
  KorSecretsUsePath(dir_.File("nowhere.secrets").c_str());
  KorKeyRecord a = MakeRecord(1, 49);
  KorKeyRecord* records[] = {&a};
  EXPECT_EQ(KorKeyFileSave(dir_.File("keys").c_str(), records, 1), KOR_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(dir_.List().size() == 1u);  // only kor.secrets: no key file, no temporary
  EXPECT_EQ(log_.CountContaining("no secrets file"), 1u);  // said once, not per call
  KorList* loaded = nullptr;
  dir_.Write("keys", std::string(96, 'k'));
  EXPECT_EQ(KorKeyFileLoad(dir_.File("keys").c_str(), 96, &loaded), KOR_ERR_NOT_CONFIGURED);
}

TEST_F(KeyFileCodecTest, MalformedSecretsAreRefusedWithoutValues) {
  const char* bad[] = {
      "builtin_key=00\n",                               // too short, others missing
      "builtin_key=zz112233445566778899aabbccddeeff\n",  // not hex
      "unknown=00\n",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    dir_.Write("bad.secrets", text);
    KorSecretsUsePath(dir_.File("bad.secrets").c_str());
    KorSecrets secrets{};
    EXPECT_EQ(KorSecretsGet(&secrets), KOR_ERR_CONFIG);
  }
  EXPECT_EQ(log_.CountContaining("zz1122"), 0u);
}

TEST(KeyCodecTest, RoundTripsEveryLengthAndRow) {
  for (uint32_t length : {16u, 17u, 18u, 19u, 20u, 33u, 60u, 101u, 1000u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> input(length);
    for (uint32_t i = 0; i < length; ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);
    // Rows and order are random: many runs reach every combination.
    for (int run = 0; run < 64; ++run) {
      uint8_t* encoded = nullptr;
      uint32_t encodedLength = 0;
      ASSERT_EQ(KorKeyCodecEncode(input.data(), length, &encoded, &encodedLength), KOR_OK);
      ASSERT_EQ(encodedLength, length + 32);
      uint8_t* decoded = nullptr;
      uint32_t decodedLength = 0;
      ASSERT_EQ(KorKeyCodecDecode(encoded, encodedLength, &decoded, &decodedLength), KOR_OK);
      ASSERT_EQ(decodedLength, length);
      EXPECT_EQ(std::memcmp(decoded, input.data(), length), 0);
      KorFree(encoded);
      KorFree(decoded);
    }
  }
}

TEST(KeyCodecTest, RefusesShortInputAndRepeatedPieces) {
  testsupport::LogCapture log;
  uint8_t data[64] = {};
  uint8_t* out = nullptr;
  uint32_t outLength = 0;
  EXPECT_EQ(KorKeyCodecEncode(data, 15, &out, &outLength), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorKeyCodecDecode(data, 47, &out, &outLength), KOR_ERR_INVALID_ARGUMENT);
  // All-zero markers name piece 0 four times.
  EXPECT_EQ(KorKeyCodecDecode(data, 64, &out, &outLength), KOR_ERR_BAD_PACKET);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
