// Registries, the key-choosing front ends and the CMAC size codes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/cipher.h"

namespace {

// Stand-in for the key manager: a context is just a key record here.
struct FakeContext {
  // The key record that Lookup returns for this context.
  KorCipherKeySpec fixed{};
};

// Returned by Lookup for a null context. SetUp makes it AES-128 with kKey16.
KorCipherKeySpec g_default{};
const uint8_t kKey16[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Ignores the selector and never fails. It reinterprets any non-null context as a FakeContext, so
// tests must pass only AsContext results.
int32_t Lookup(const KorCipherContext* context, int32_t /*selector*/, KorCipherKeySpec* spec,
               KorErrorInfo* /*error*/) {
  *spec = context == nullptr ? g_default : reinterpret_cast<const FakeContext*>(context)->fixed;
  return 0;
}

// Fills only the key and its length; the test below shows the built-in cipher is AES-128.
int32_t Builtin(KorCipherKeySpec* spec) {
  spec->key = kKey16;
  spec->keyLength = 16;
  return 0;
}

const KorCipherContext* AsContext(const FakeContext* fake) {
  return reinterpret_cast<const KorCipherContext*>(fake);
}

class CipherFrontTest : public ::testing::Test {
 protected:
  // The provider is installed after the builtins are registered, so every front end finds both a
  // cipher and a key.
  void SetUp() override {
    ASSERT_EQ(KorCipherRegisterBuiltins(), 0);
    KorCipherKeyProvider provider;
    provider.lookup = Lookup;
    provider.builtinKey = Builtin;
    KorCipherSetKeyProvider(&provider);
    g_default = KorCipherKeySpec{KOR_CIPHER_AES128, kKey16, 16};
  }
  // Destroying both registries lets the plain TEST cases, which expect an empty registry, run
  // after fixture tests.
  void TearDown() override {
    KorCipherSetKeyProvider(nullptr);
    KorCipherRegistryDestroy();
    KorDigestRegistryDestroy();
  }
};

// Name lookup is exact and case-sensitive: a trailing space, lower case or an empty string gives
// 255. Unknown ids such as 255 and 48 have key length 0.
TEST(CipherIdsTest, NamesAndKeyLengths) {
  const struct {
    const char* name;
    int32_t id;
    int32_t keyLength;
  } cases[] = {{"None", 0, 0},       {"AES-128", 49, 16}, {"AES-192", 50, 24},
               {"AES-256", 51, 32},  {"Blowfish", 52, 16}, {"aes-128", 255, 0},
               {"AES-128 ", 255, 0}, {"", 255, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(KorCipherIdFromName(c.name), c.id) << c.name;
    EXPECT_EQ(KorCipherKeyLength(c.id), c.keyLength) << c.name;
  }
  EXPECT_EQ(KorCipherIdFromName(nullptr), 255);
  EXPECT_EQ(KorCipherKeyLength(48), 0);
}

// This test has no fixture, so the registry starts empty only because earlier fixture tests tore
// it down.
TEST(CipherRegistryTest, RegistrationAndCreation) {
  EXPECT_EQ(KorCipherCreate(49), nullptr);  // nothing registered yet
  KorDigest* digest = nullptr;
  EXPECT_EQ(KorDigestCreate(48, &digest), KOR_ERR_NO_CIPHER);
  EXPECT_EQ(registerCipher(0, [](int32_t) -> KorCipher* { return nullptr; }), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(registerCipher(49, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(registerDigest(0, [](int32_t) -> KorDigest* { return nullptr; }), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(registerDigest(49, [](int32_t) -> KorDigest* { return nullptr; }), KOR_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(KorCipherRegisterBuiltins(), 0);
  ASSERT_EQ(KorCipherRegisterBuiltins(), 0);  // again: replaces, leaks nothing
  for (int32_t id : {49, 50, 51, 52}) {
    KorCipher* cipher = KorCipherCreate(id);
    ASSERT_NE(cipher, nullptr) << id;
    EXPECT_EQ(cipher->getId(), id);
    // The Blowfish id (52) has an 8-byte CMAC; the AES ids have 16.
    EXPECT_EQ(cipher->cmacLength(), id == 52 ? 8 : 16);
    cipher->destroy();
  }
  EXPECT_EQ(KorCipherCreate(53), nullptr);
  EXPECT_EQ(KorDigestCreate(0, &digest), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorDigestCreate(48, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorDigestCreate(47, &digest), KOR_ERR_NO_CIPHER);
  ASSERT_EQ(KorDigestCreate(48, &digest), 0);
  EXPECT_EQ(digest->getId(), 48);
  digest->destroy();
  KorCipherRegistryDestroy();
  KorDigestRegistryDestroy();
  EXPECT_EQ(KorCipherCreate(49), nullptr);
}

TEST_F(CipherFrontTest, EncryptDecryptThroughContexts) {
  const uint8_t plain[17] = {'s', 'e', 'v', 'e', 'n', 't', 'e', 'e', 'n', ' ', 'b', 'y', 't', 'e', 's', '!', '?'};
  // Padding follows the block size: 17 bytes round up to 2×16=32 for AES-128 and to 3×8=24 for
  // Blowfish. Decrypt returns the padded length, with zero bytes after the plaintext.
  for (int32_t id : {49, 52}) {
    FakeContext fake;
    fake.fixed = KorCipherKeySpec{id, kKey16, 16};
    uint8_t* encrypted = nullptr;
    KorErrorInfo error;
    const int32_t n = KorCipherEncrypt(AsContext(&fake), -2, plain, 17, &encrypted, &error);
    ASSERT_EQ(n, id == 49 ? 32 : 24) << id;
    // The same key given directly gives the same bytes.
    uint8_t* direct = nullptr;
    ASSERT_EQ(KorCipherEncryptWithKey(&fake.fixed, plain, 17, &direct, &error), n);
    EXPECT_EQ(0, std::memcmp(direct, encrypted, static_cast<size_t>(n)));
    uint8_t* decrypted = nullptr;
    ASSERT_EQ(KorCipherDecrypt(AsContext(&fake), -2, encrypted, static_cast<uint32_t>(n), &decrypted, &error), n);
    EXPECT_EQ(0, std::memcmp(decrypted, plain, 17));
    for (int32_t i = 17; i < n; ++i) EXPECT_EQ(decrypted[i], 0);
    KorFree(encrypted);
    KorFree(direct);
    KorFree(decrypted);
  }
}

// With the None cipher, output equals the input and its length is 5. The CMAC length is 0, and
// generate writes no tag.
TEST_F(CipherFrontTest, NoneCopiesAndMakesNoCmac) {
  FakeContext fake;
  fake.fixed = KorCipherKeySpec{KOR_CIPHER_NONE, nullptr, 0};
  const uint8_t plain[5] = {1, 2, 3, 4, 5};
  uint8_t* out = nullptr;
  KorErrorInfo error;
  ASSERT_EQ(KorCipherEncrypt(AsContext(&fake), -2, plain, 5, &out, &error), 5);
  EXPECT_EQ(0, std::memcmp(out, plain, 5));
  KorFree(out);
  EXPECT_EQ(KorCmacLength(AsContext(&fake), -2, &error), 0);
  uint8_t* tag = nullptr;
  EXPECT_EQ(KorCmacGenerate(AsContext(&fake), -2, plain, 5, &tag, &error), 0);
  EXPECT_EQ(tag, nullptr);
}

TEST_F(CipherFrontTest, CmacThroughContexts) {
  const uint8_t message[40] = {7};
  const struct {
    int32_t id;
    int32_t size;
  } cases[] = {{49, 16}, {52, 8}};
  for (const auto& c : cases) {
    FakeContext fake;
    fake.fixed = KorCipherKeySpec{c.id, kKey16, 16};
    KorErrorInfo error;
    EXPECT_EQ(KorCmacLength(AsContext(&fake), -2, &error), c.size);
    uint8_t* tag = nullptr;
    ASSERT_EQ(KorCmacGenerate(AsContext(&fake), -2, message, 40, &tag, &error), c.size);
    EXPECT_TRUE(KorCmacVerify(AsContext(&fake), -2, message, 40, tag, &error));
    // Flipping the top bit of the tag's last byte must fail the check and record
    // KOR_ERR_CMAC_MISMATCH.
    tag[c.size - 1] ^= 0x80;
    EXPECT_FALSE(KorCmacVerify(AsContext(&fake), -2, message, 40, tag, &error));
    EXPECT_EQ(error.code, KOR_ERR_CMAC_MISMATCH);
    KorFree(tag);
  }
}

TEST_F(CipherFrontTest, Refusals) {
  const uint8_t plain[4] = {1, 2, 3, 4};
  uint8_t* out = nullptr;
  KorErrorInfo error;
  // Without a context only the default selector is accepted.
  EXPECT_EQ(KorCipherEncrypt(nullptr, -2, plain, 4, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(error.kind, KOR_ERROR_KIND_CIPHER);
  // Selector -1 with no context uses g_default (AES-128), so 4 bytes pad to 16.
  ASSERT_EQ(KorCipherEncrypt(nullptr, -1, plain, 4, &out, &error), 16);
  KorFree(out);
  EXPECT_EQ(KorCmacLength(nullptr, 0, &error), -1);
  // An id without a cipher.
  FakeContext fake;
  fake.fixed = KorCipherKeySpec{53, kKey16, 16};
  // An unknown id fails as KOR_ERR_NO_CIPHER through a context. Direct-key encryption reports
  // KOR_ERR_HANDSHAKE_SKIPPED for it, and also for a missing key or spec.
  EXPECT_EQ(KorCipherEncrypt(AsContext(&fake), -2, plain, 4, &out, &error), KOR_ERR_NO_CIPHER);
  EXPECT_EQ(error.kind, KOR_ERROR_KIND_CIPHER);
  EXPECT_EQ(KorCipherEncryptWithKey(&fake.fixed, plain, 4, &out, &error), KOR_ERR_HANDSHAKE_SKIPPED);
  KorCipherKeySpec keyless{49, nullptr, 0};
  EXPECT_EQ(KorCipherEncryptWithKey(&keyless, plain, 4, &out, &error), KOR_ERR_HANDSHAKE_SKIPPED);
  EXPECT_EQ(KorCipherEncryptWithKey(nullptr, plain, 4, &out, &error), KOR_ERR_HANDSHAKE_SKIPPED);
  // A bad key length fails init; the instance is destroyed (LeakSanitizer watches).
  fake.fixed = KorCipherKeySpec{49, kKey16, 15};
  EXPECT_EQ(KorCipherDecrypt(AsContext(&fake), -2, plain, 4, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  // Without a key provider nothing can be keyed.
  KorCipherSetKeyProvider(nullptr);
  EXPECT_EQ(KorCipherEncrypt(nullptr, -1, plain, 4, &out, &error), KOR_ERR_NO_KEY);
  EXPECT_EQ(KorCipherCreateBuiltin(), nullptr);
}

// Encrypts one block under kKey16 and compares it with a fixed expected block. The output is freed
// through the cipher's freeBuffer.
TEST_F(CipherFrontTest, BuiltinIsAes128) {
  KorCipher* cipher = KorCipherCreateBuiltin();
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(cipher->getId(), KOR_CIPHER_AES128);
  const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const uint8_t expected[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  uint8_t* out = nullptr;
  KorErrorInfo error;
  ASSERT_EQ(cipher->encrypt(plain, 16, &out, &error), 16);
  EXPECT_EQ(0, std::memcmp(out, expected, 16));
  cipher->freeBuffer(out);
  cipher->destroy();
}

TEST(CmacSizeCodeTest, CodesSizesAndBytes) {
  // Codes map in order: 2→0, 4→1, 8→2, 16→3. The code sits in the low two bits of the size byte.
  const int32_t sizes[] = {2, 4, 8, 16};
  for (int32_t code = 0; code < 4; ++code) {
    EXPECT_EQ(KorCmacSizeToCode(sizes[code]), code);
    int32_t size = -1;
    EXPECT_EQ(KorCmacCodeToSize(code, &size), 0);
    EXPECT_EQ(size, sizes[code]);
    uint8_t byte = 0;
    ASSERT_EQ(KorCmacMakeSizeByte(sizes[code], &byte), 0);
    EXPECT_EQ(byte & 3, code);
    EXPECT_EQ(KorCmacSizeFromByte(byte, &size), 0);
    EXPECT_EQ(size, sizes[code]);
  }
  for (int32_t bad : {0, 1, 3, 5, 12, 20, 32, -16}) EXPECT_EQ(KorCmacSizeToCode(bad), KOR_ERR_PACKET_SIZE) << bad;
  int32_t size = -1;
  EXPECT_EQ(KorCmacCodeToSize(4, &size), KOR_ERR_PACKET_SIZE);
  // An out-of-range code also sets the size to 0.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(KorCmacCodeToSize(-1, &size), KOR_ERR_PACKET_SIZE);
  uint8_t byte = 0;
  EXPECT_EQ(KorCmacMakeSizeByte(3, &byte), KOR_ERR_PACKET_SIZE);
  // Only the two low bits count.
  EXPECT_EQ(KorCmacSizeFromByte(0xFE, &size), 0);
  // 0xFE has low bits 2, which gives 8; 0x03 gives 16.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(KorCmacSizeFromByte(0x03, &size), 0);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(KorCmacSizeFromByte(0x03, nullptr), KOR_ERR_INVALID_ARGUMENT);
}

}  // namespace
