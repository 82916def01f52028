// AES, Blowfish, SHA-1, CMAC and Base64 against their published vectors and, on random
// keys and messages, against OpenSSL as an independent oracle. Every case runs on the
// processor's instructions and on the portable code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/transport/security/base64.h"
#include "kor/src/transport/security/block_cipher.h"
#include "kor/src/transport/security/blowfish_cipher.h"
#include "kor/src/transport/security/cmac.h"
#include "kor/src/transport/security/sha1_digest.h"

#if KOR_TEST_HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the text two hex digits at a time into one byte each, so "0a1b" gives {0x0a, 0x1b}. The
// loop needs a full pair, so a trailing odd digit is dropped and an empty string gives an empty
// vector; std::stoul throws on a pair it cannot parse.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Each byte is the low eight bits of one generator output, so a fixed seed yields the same bytes
// on every run and a failing case can be replayed.
Bytes Random(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Runs every test on both code paths; the portable one is forced, then released.
class CryptoPathTest : public ::testing::TestWithParam<bool> {
 protected:
  // TearDown clears the forced setting so that tests outside this suite, which choose the path
  // themselves, do not start with the portable code still forced.
  void SetUp() override { KorCryptoForcePortable(GetParam()); }
  void TearDown() override { KorCryptoForcePortable(false); }
};

// Supplies the name suffix of each instantiated case, so a test reads, for example,
// Paths/CryptoPathTest.AesFips197AppendixC/Portable.
std::string PathName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Portable" : "Instructions";
}

// Instance helpers.
struct Instance {
  // The instance owns the cipher and calls destroy once, in its destructor. Copying is deleted,
  // which also suppresses an implicit move, so MakeKeyed can return one only through C++17's
  // guaranteed copy elision.
  KorCipher* cipher = nullptr;
  explicit Instance(KorCipher* c) : cipher(c) {}
  ~Instance() {
    if (cipher != nullptr) cipher->destroy();
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Encrypts or decrypts the whole input and returns a copy of the cipher's output buffer. On
  // failure it records a non-fatal expectation failure and returns an empty vector. The output
  // pointer is handed to freeBuffer whatever the call returned.
  Bytes Run(bool encrypt, const Bytes& input) {
    uint8_t* out = nullptr;
    KorErrorInfo error;
    // An empty vector has no data pointer; the instance refuses null input.
    static const uint8_t kEmpty = 0;
    const uint8_t* data = input.empty() ? &kEmpty : input.data();
    // The byte count is narrowed to the 32-bit size the cipher takes; every input built here is
    // far below that limit.
    const auto size = static_cast<uint32_t>(input.size());
    const int32_t n = encrypt ? cipher->encrypt(data, size, &out, &error)
                              : cipher->decrypt(data, size, &out, &error);
    EXPECT_GE(n, 0) << "error " << error.code;
    Bytes result;
    if (n >= 0) result.assign(out, out + n);
    cipher->freeBuffer(out);
    return result;
  }

  // Unlike Run, the data pointer of an empty message is passed as it is. The zero-length CMAC
  // vectors expect that call to succeed. A tag must be non-empty, because a refused cmacGenerate
  // returns 0, as InstanceRefusals shows.
  Bytes Cmac(const Bytes& message) {
    uint8_t* tag = nullptr;
    KorErrorInfo error;
    const int32_t n = cipher->cmacGenerate(0, message.data(), static_cast<uint32_t>(message.size()), &tag, &error);
    EXPECT_GT(n, 0) << "error " << error.code;
    Bytes result;
    if (n > 0) result.assign(tag, tag + n);
    cipher->freeBuffer(tag);
    return result;
  }
};

// Uses the Blowfish factory for the Blowfish id and the AES factory for every other id, then keys
// the instance with a first argument of 1. That is the only value these tests accept; 0 and 2 are
// refused below. A failed creation or init is only an expectation failure, so the instance is
// returned regardless.
Instance MakeKeyed(int32_t id, const Bytes& key) {
  KorCipher* c = id == KOR_CIPHER_BLOWFISH ? KorBlowfishCipherCreate(id) : KorAesCipherCreate(id);
  EXPECT_NE(c, nullptr);
  KorErrorInfo error;
  EXPECT_EQ(c->init(1, key.data(), static_cast<int32_t>(key.size()), &error), 0);
  return Instance(c);
}

// 16 bytes map to AES-128 and 24 to AES-192; every other length, including 32, maps to AES-256.
int32_t AesId(size_t keyLength) {
  return keyLength == 16 ? KOR_CIPHER_AES128 : keyLength == 24 ? KOR_CIPHER_AES192 : KOR_CIPHER_AES256;
}

// ---- Published vectors. ----

TEST_P(CryptoPathTest, AesFips197AppendixC) {
  // One plaintext under the three key sizes of FIPS-197 appendix C. Each case encrypts and then
  // decrypts with the same instance, so a single init must serve both directions.
  const Bytes plain = Hex("00112233445566778899aabbccddeeff");
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const Bytes key = Hex(c.key);
    Instance aes = MakeKeyed(AesId(key.size()), key);
    EXPECT_EQ(aes.Run(true, plain), Hex(c.cipher)) << c.key;
    EXPECT_EQ(aes.Run(false, Hex(c.cipher)), plain) << c.key;
  }
}

TEST_P(CryptoPathTest, AesZeroPadsToTheBlock) {
  Instance aes = MakeKeyed(KOR_CIPHER_AES128, Hex("000102030405060708090a0b0c0d0e0f"));
  // The output length rounds up to whole 16-byte blocks, for example 17 → 32, 16 → 16 and 0 → 0.
  // Decryption returns the input followed by zero bytes, so the padding is zeros and is not
  // stripped.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u}) {
    Bytes input(n, 0xA5);
    const Bytes out = aes.Run(true, input);
    // This is an ASSERT because the padded buffer and the decrypt check below are sized from the
    // output.
    ASSERT_EQ(out.size(), (n + 15) / 16 * 16) << n;
    Bytes padded(out.size(), 0);
    std::copy(input.begin(), input.end(), padded.begin());
    EXPECT_EQ(aes.Run(false, out), padded) << n;
  }
}

// Each case has an 8-byte key and a single 8-byte block and gets its own instance, so no key state
// carries over from one case to the next.
TEST_P(CryptoPathTest, BlowfishSchneierVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
  };
  for (const auto& c : cases) {
    Instance bf = MakeKeyed(KOR_CIPHER_BLOWFISH, Hex(c.key));
    EXPECT_EQ(bf.Run(true, Hex(c.plain)), Hex(c.cipher)) << c.key;
    EXPECT_EQ(bf.Run(false, Hex(c.cipher)), Hex(c.plain)) << c.key;
  }
}

TEST_P(CryptoPathTest, BlowfishKeyLengthsAndPadding) {
  KorCipher* bf = KorBlowfishCipherCreate(KOR_CIPHER_BLOWFISH);
  ASSERT_NE(bf, nullptr);
  // 57 bytes of 7 leave room for each key length tried here. 3 and 57 bytes are refused and 56 is
  // accepted; the oracle test below uses lengths from 4 to 56.
  const Bytes key(57, 7);
  KorErrorInfo error;
  EXPECT_EQ(bf->init(1, key.data(), 3, &error), KOR_ERR_INVALID_ARGUMENT);
  // A refused init reports the cipher kind as well as the returned code.
  EXPECT_EQ(error.kind, KOR_ERROR_KIND_CIPHER);
  EXPECT_EQ(bf->init(1, key.data(), 57, &error), KOR_ERR_INVALID_ARGUMENT);
  // A first argument of 2 is refused even with a valid 16-byte key.
  EXPECT_EQ(bf->init(2, key.data(), 16, &error), KOR_ERR_INVALID_ARGUMENT);
  uint8_t* out = nullptr;
  const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The refused inits above leave the instance with no key, so encrypting reports a state error
  // and not an argument error.
  EXPECT_EQ(bf->encrypt(nine, 9, &out, &error), KOR_ERR_STATE);  // no key yet
  EXPECT_EQ(bf->init(1, key.data(), 56, &error), 0);
  // Nine bytes round up to two 8-byte Blowfish blocks, which gives 16.
  ASSERT_EQ(bf->encrypt(nine, 9, &out, &error), 16);
  uint8_t* back = nullptr;
  ASSERT_EQ(bf->decrypt(out, 16, &back, &error), 16);
  EXPECT_EQ(0, std::memcmp(back, nine, 9));
  // Bytes 9 to 15 of the decrypted output are the zero padding the encryption added.
  for (int i = 9; i < 16; ++i) EXPECT_EQ(back[i], 0) << i;
  bf->freeBuffer(out);
  bf->freeBuffer(back);
  // The CMAC tag is one Blowfish block, 8 bytes, where AES gives 16.
  EXPECT_EQ(bf->cmacLength(), 8);
  bf->destroy();
}

// The FIPS 180 messages: one short block, a 56-byte message whose padding needs a second block,
// and a million bytes spanning many blocks.
TEST_P(CryptoPathTest, Sha1Fips180Vectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    uint8_t digest[KOR_SHA1_SIZE] = {};
    KorSha1(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), digest);
    EXPECT_EQ(Bytes(digest, digest + 20), Hex(c.digest)) << c.message.size();
  }
  // Fed in uneven pieces, the streaming core gives the same digest.
  KorSha1Context context;
  KorSha1Init(&context);
  // This is the 56-byte message from the table, reused so the streaming digest can be checked
  // against the same expected value.
  const std::string& two = cases[1].message;
  // Piece sizes grow 1, 4, 7, 10, 13, 16, ending at offset 51. The next step, 19, is cut by
  // std::min to the 5 bytes that remain, so pieces straddle the 64-byte block edge unevenly.
  for (size_t at = 0, step = 1; at < two.size(); at += step, step += 3) {
    KorSha1Update(&context, reinterpret_cast<const uint8_t*>(two.data()) + at,
                  std::min(step, two.size() - at));
  }
  uint8_t digest[KOR_SHA1_SIZE] = {};
  KorSha1Final(&context, digest);
  EXPECT_EQ(Bytes(digest, digest + 20), Hex(cases[1].digest));
}

// Bytes 7, 38, 69, ...: the message of the boundary tables below.
Bytes Pattern(size_t n) {
  // Byte i is (i * 31 + 7) mod 256, so byte 8 is 255 and byte 9 wraps to 30. The bytes vary, while
  // the tables stay reproducible without a generator.
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  return out;
}

// Lengths on both sides of the 55/56-byte padding split and of one and two blocks, and
// many blocks, so the first block, the blocks after it and the last one are each
// covered; then the same messages fed in pieces that cut blocks at every offset.
TEST_P(CryptoPathTest, Sha1AcrossBlockBoundaries) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {1, "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4"},
      {55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},
      {56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},
      {63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
      {64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},
      {65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
      {127, "bebc42d2d3d1e5fb8ad8895c2dcef2d68a6c279a"},
      {128, "0060f2a7e34b6e4d459f560197ef93243732a400"},
      {1000, "414475341017ec91703435a6f290324818f983e9"},
  };
  for (const auto& c : cases) {
    // One byte in front, so the blocks are read from an odd address.
    Bytes store(c.length + 1, 0xA5);
    const Bytes message = Pattern(c.length);
    std::copy(message.begin(), message.end(), store.begin() + 1);
    uint8_t digest[KOR_SHA1_SIZE] = {};
    KorSha1(store.data() + 1, c.length, digest);
    EXPECT_EQ(Bytes(digest, digest + 20), Hex(c.digest)) << c.length;
    // Pieces of 1 feed byte by byte. 63, 64 and 65 cut just before, on and just after the block
    // size. 200 covers most messages in one update. For length 0 no update runs, and Final on a
    // fresh context must still give the empty-message digest.
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 200u}) {
      KorSha1Context context;
      KorSha1Init(&context);
      for (size_t at = 0; at < c.length; at += piece) {
        KorSha1Update(&context, message.data() + at, std::min(piece, c.length - at));
      }
      KorSha1Final(&context, digest);
      EXPECT_EQ(Bytes(digest, digest + 20), Hex(c.digest)) << c.length << " in pieces of " << piece;
    }
  }
}

// The digest instance allocates its 20-byte result, which is released with KorFree rather than a
// freeBuffer method. A zero length is refused even with a valid pointer, so unlike KorSha1 the
// instance cannot digest an empty message. Null data, a null output pointer and an unknown id are
// refused too.
TEST_P(CryptoPathTest, Sha1Instance) {
  KorDigest* sha = KorSha1DigestCreate(KOR_DIGEST_SHA1);
  ASSERT_NE(sha, nullptr);
  EXPECT_EQ(sha->getId(), KOR_DIGEST_SHA1);
  uint8_t* out = nullptr;
  KorErrorInfo error;
  const uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(sha->digest(abc, 3, &out, &error), 20);
  EXPECT_EQ(Bytes(out, out + 20), Hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  KorFree(out);
  EXPECT_EQ(sha->digest(abc, 0, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(error.kind, KOR_ERROR_KIND_DIGEST);
  EXPECT_EQ(sha->digest(nullptr, 3, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(sha->digest(abc, 3, nullptr, &error), KOR_ERR_INVALID_ARGUMENT);
  sha->destroy();
  EXPECT_EQ(KorSha1DigestCreate(47), nullptr);
}

TEST_P(CryptoPathTest, CmacSp800_38bAesExamples) {
  // The 64 bytes are the SP 800-38B example message. Its prefixes of 0, 16, 40 and 64 bytes cover
  // the empty message, one full block, a partial last block and four full blocks.
  const Bytes message = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const struct {
    const char* key;
    const char* tags[4];  // messages of 0, 16, 40 and 64 bytes
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       {"bb1d6929e95937287fa37d129b756746", "070a16b46b4d4144f79bdd9dd04a287c",
        "dfa66747de9ae63030ca32611497c827", "51f0bebf7e3b9d92fc49741779363cfe"}},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       {"d17ddf46adaacde531cac483de7a9367", "9e99a7bf31e710900662f65e617c5184",
        "8a1de5be2eb31aad089a82e6ee908b0e", "a1d5df0eed790f794d77589659f39a11"}},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {"028962f61b7bf89efc6b551f4667d983", "28a7023f452e8f82bd4bf28d8c37c35c",
        "aaf3d8f1de5640c232f5b169b9c911e6", "e1992190549f6ed5696a2c056c315410"}},
  };
  const size_t lengths[] = {0, 16, 40, 64};
  for (const auto& c : cases) {
    const Bytes key = Hex(c.key);
    Instance aes = MakeKeyed(AesId(key.size()), key);
    EXPECT_EQ(aes.cipher->cmacLength(), 16);
    for (int i = 0; i < 4; ++i) {
      // The iterator offset is cast to a signed type so that the iterator addition does not mix
      // signed and unsigned.
      const Bytes part(message.begin(), message.begin() + static_cast<long>(lengths[i]));
      const Bytes tag = aes.Cmac(part);
      EXPECT_EQ(tag, Hex(c.tags[i])) << c.key << " length " << lengths[i];
      KorErrorInfo error;
      // The generated tag must verify, then a copy with one bit flipped must not. The shared error
      // record is read only after that failing call.
      EXPECT_TRUE(aes.cipher->cmacVerify(0, part.data(), static_cast<uint32_t>(part.size()), tag.data(), &error));
      Bytes forged = tag;
      forged[15] ^= 1;  // the last byte counts too: the whole block is compared
      EXPECT_FALSE(aes.cipher->cmacVerify(0, part.data(), static_cast<uint32_t>(part.size()), forged.data(), &error));
      EXPECT_EQ(error.code, KOR_ERR_CMAC_MISMATCH);
      EXPECT_EQ(error.kind, KOR_ERROR_KIND_CIPHER);
    }
  }
}

// Tags of AES-128 (the SP 800-38B key) over lengths around the block and the eight-block
// stride, through the instance and through the core with its subkeys derived once.
TEST_P(CryptoPathTest, CmacAcrossBlockBoundaries) {
  const struct {
    size_t length;
    const char* tag;
  } cases[] = {
      {0, "bb1d6929e95937287fa37d129b756746"},   {1, "5ea44f04e7257aee82e26d878a8abb33"},
      {15, "6b67853313f04409266647279b1c4990"},  {16, "482460808144fcbca6e3147414d7a37d"},
      {17, "35d68ab40f6e15d7fd88cdc561b2e538"},  {31, "475551e14e9fd9f0915ed0a766a3ae2c"},
      {32, "04deaeca4714cbe536fbadf4ebc44457"},  {33, "f5b5990b696b0a9f362a20710156e03b"},
      {55, "0247e7627039f597a073c4efd8c8101d"},  {56, "133f7d12f7ebf8c183b9ff45adc8c88c"},
      {63, "a6eadc741fc65f48657ae744952a6009"},  {64, "dc2ce96f6d01739df37d03e0055fc427"},
      {65, "b1e60385e9c5c9099f56fb498d8a24d5"},  {127, "b0512a88a6c792536bed56600ff6e2d7"},
      {128, "d2f60ee5bee944e113fa9cc2d50d5be0"}, {1000, "0cd7706dcc5ba39019366b99277587ad"},
  };
  // This is the key of the first SP 800-38B case, so the zero-length entry of the table equals
  // that vector's empty-message tag.
  const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  Instance aes = MakeKeyed(KOR_CIPHER_AES128, key);
  // The wrapper gives the CMAC core an opaque context from which the callback recovers the AES
  // schedule.
  struct Core {
    uint8_t schedule[KOR_AES_MAX_SCHEDULE] = {};
  } core;
  // Expanding a 16-byte key reports 10 rounds, and the callback passes that count on to the
  // CBC-MAC.
  ASSERT_EQ(KorAesExpandKey(key.data(), 16, core.schedule), 10);
  // The callback advances the running CBC-MAC state over count whole blocks. It captures nothing
  // and reaches the schedule only through the context pointer.
  auto chain = [](void* context, uint8_t* state, const uint8_t* blocks, size_t count) {
    KorAesCbcMac(static_cast<Core*>(context)->schedule, 10, state, blocks, count);
  };
  // The subkeys are derived once and reused for every message through KorCmacTag, while
  // KorCmacCompute derives them on each call. The instance, the reused subkeys and the one-call
  // form must all match the table.
  KorCmacSubkeys subkeys;
  ASSERT_TRUE(KorCmacDeriveSubkeys(16, chain, &core, &subkeys));
  for (const auto& c : cases) {
    const Bytes message = Pattern(c.length);
    EXPECT_EQ(aes.Cmac(message), Hex(c.tag)) << c.length;
    uint8_t tag[16] = {};
    ASSERT_TRUE(KorCmacTag(subkeys, chain, &core, message.data(), message.size(), tag));
    EXPECT_EQ(Bytes(tag, tag + 16), Hex(c.tag)) << "core " << c.length;
    ASSERT_TRUE(KorCmacCompute(16, chain, &core, message.data(), message.size(), tag));
    EXPECT_EQ(Bytes(tag, tag + 16), Hex(c.tag)) << "one call " << c.length;
  }
}

// An instance keeps its CMAC subkeys from one tag to the next: a new key must replace
// them, or every later tag is made with the old key's. After each init the instance must
// tag as a fresh instance of that key does, for every cipher and key length.
TEST_P(CryptoPathTest, CmacAfterANewKey) {
  // A fixed seed makes every key and message reproducible from run to run.
  std::mt19937 rng(3801);
  // The AES-256 instance is given 16-byte keys and the AES-128 instance a 24-byte key, so an
  // instance's id does not fix its key length. The repeated lengths check replacement by a key of
  // the same size.
  const struct {
    int32_t id;
    size_t keyLengths[3];
  } cases[] = {
      {KOR_CIPHER_AES256, {16, 32, 16}},
      {KOR_CIPHER_AES128, {16, 16, 24}},
      {KOR_CIPHER_BLOWFISH, {16, 16, 56}},
  };
  for (const auto& c : cases) {
    KorCipher* kept =
        c.id == KOR_CIPHER_BLOWFISH ? KorBlowfishCipherCreate(c.id) : KorAesCipherCreate(c.id);
    ASSERT_NE(kept, nullptr);
    // The owner destroys this instance at the end of each case, while kept is used directly to
    // re-key it.
    Instance owner(kept);
    for (size_t keyLength : c.keyLengths) {
      const Bytes key = Random(rng, keyLength);
      KorErrorInfo error;
      ASSERT_EQ(kept->init(1, key.data(), static_cast<int32_t>(keyLength), &error), 0);
      Instance fresh = MakeKeyed(c.id, key);
      // The lengths cover an empty message, a partial block, one block, and two blocks with a
      // partial third.
      for (size_t length : {0u, 5u, 16u, 40u}) {
        const Bytes message = Random(rng, length);
        EXPECT_EQ(owner.Cmac(message), fresh.Cmac(message))
            << "id " << c.id << ", key of " << keyLength << ", message of " << length;
      }
    }
  }
}

// A 32-byte buffer backs every length tried, so the refusals come from the length checks and not
// from reading past the key.
TEST_P(CryptoPathTest, InstanceRefusals) {
  KorCipher* aes = KorAesCipherCreate(KOR_CIPHER_AES128);
  ASSERT_NE(aes, nullptr);
  KorErrorInfo error;
  const Bytes key(32, 1);
  // 0, 15, 17, 33 and a negative length are refused; 16, 24 and 32 are accepted elsewhere.
  for (int32_t bad : {0, 15, 17, 33, -1}) {
    EXPECT_EQ(aes->init(1, key.data(), bad, &error), KOR_ERR_INVALID_ARGUMENT) << bad;
  }
  EXPECT_EQ(aes->init(0, key.data(), 16, &error), KOR_ERR_INVALID_ARGUMENT);
  uint8_t* out = nullptr;
  const uint8_t one = 1;
  // With no key, encrypt returns KOR_ERR_STATE, whereas cmacGenerate returns 0 and reports the
  // same state only through error.code.
  EXPECT_EQ(aes->encrypt(&one, 1, &out, &error), KOR_ERR_STATE);
  EXPECT_EQ(aes->cmacGenerate(0, &one, 1, &out, &error), 0);
  EXPECT_EQ(error.code, KOR_ERR_STATE);
  ASSERT_EQ(aes->init(1, key.data(), 16, &error), 0);
  EXPECT_EQ(aes->encrypt(nullptr, 1, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  // A length of 2^31 is refused; an output of that size would not fit the int32_t byte count the
  // call returns.
  EXPECT_EQ(aes->encrypt(&one, 0x80000000u, &out, &error), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(aes->makeRandomKey(0), nullptr);
  // The zero checked at index 24 shows that the buffer holds at least one byte past a 24-byte key.
  uint8_t* random = aes->makeRandomKey(24);
  ASSERT_NE(random, nullptr);
  EXPECT_EQ(random[24], 0);
  aes->freeBuffer(random);
  aes->destroy();
  // Ids that neither factory knows give null from both.
  EXPECT_EQ(KorAesCipherCreate(52), nullptr);
  EXPECT_EQ(KorBlowfishCipherCreate(49), nullptr);
}

// The encoded text is not read as a C string: its length comes from the out parameter. Both
// results are released with KorFree.
TEST_P(CryptoPathTest, Base64Rfc4648) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    char* text = nullptr;
    uint32_t length = 0;
    const auto n = static_cast<uint32_t>(std::strlen(c.plain));
    ASSERT_EQ(KorBase64Encode(reinterpret_cast<const uint8_t*>(c.plain), n, &text, &length), 0);
    EXPECT_EQ(std::string(text, length), c.encoded);
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KorBase64Decode(text, length, &bytes, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), c.plain);
    KorFree(text);
    KorFree(bytes);
  }
  // Every byte value and every tail length survives a round trip.
  std::mt19937 rng(4648);
  // Lengths 0 to 69 give every remainder modulo 3 many times. The encoded length is (n + 2) / 3 *
  // 4, so 4 bytes give 8 characters with two '=' signs.
  for (uint32_t n = 0; n < 70; ++n) {
    const Bytes data = Random(rng, n);
    char* text = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(KorBase64Encode(data.data(), n, &text, &length), 0);
    EXPECT_EQ(length, (n + 2) / 3 * 4);
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(KorBase64Decode(text, length, &bytes, &size), 0);
    EXPECT_EQ(Bytes(bytes, bytes + size), data);
    KorFree(text);
    KorFree(bytes);
  }
}

// The two paths give the same bytes for every length up to a few blocks past the eight-
// block stride of the AES instructions, whole and fed in pieces.
TEST(CryptoPathsTest, PortableAndInstructionsAgree) {
  // This plain TEST switches between the paths itself, so it does not run once per path as the
  // parameterised suite does.
  std::mt19937 rng(5404);
  const Bytes key = Random(rng, 16);
  const Bytes message = Random(rng, 300);
  // Hashes the first n bytes of the message in pieces of the given size. A piece of n + 1 means a
  // single update, or none at all when n is 0.
  auto digestOf = [&](size_t n, size_t piece) {
    KorSha1Context context;
    KorSha1Init(&context);
    for (size_t at = 0; at < n; at += piece) {
      KorSha1Update(&context, message.data() + at, std::min(piece, n - at));
    }
    Bytes digest(KOR_SHA1_SIZE);
    KorSha1Final(&context, digest.data());
    return digest;
  };
  for (size_t n = 0; n <= message.size(); ++n) {
    const Bytes part(message.begin(), message.begin() + static_cast<long>(n));
    // Both arrays are indexed by the bool: [0] holds the instruction path's result and [1] the
    // portable path's.
    Bytes digests[2];
    Bytes tags[2];
    for (bool portable : {false, true}) {
      KorCryptoForcePortable(portable);
      digests[portable] = digestOf(n, n + 1);
      // Pieces of 1 + n % 70 vary from 1 to 70 bytes across the lengths, so block edges are cut at
      // many offsets on both paths.
      EXPECT_EQ(digestOf(n, 1 + n % 70), digests[portable]) << n;
      // The instance is made after the path is forced, so each tag comes from an instance
      // initialised under that path.
      Instance aes = MakeKeyed(KOR_CIPHER_AES128, key);
      tags[portable] = aes.Cmac(part);
    }
    // The forced setting is cleared before comparing, so it is already released for later tests
    // whatever the comparisons find.
    KorCryptoForcePortable(false);
    EXPECT_EQ(digests[0], digests[1]) << n;
    EXPECT_EQ(tags[0], tags[1]) << n;
  }
}

// The bad inputs have a length that is not a multiple of 4, too many '=', a character outside the
// alphabet, '=' before the end, or ("Zh==") nonzero bits in the unused tail of the last character.
// Each is refused with KOR_ERR_FORMAT and leaves the output pointer null.
TEST(Base64Test, RefusesBadInput) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "====", "Zm9v!A==", "Zm=v", "Zh==", "Zm9=Zm9v", "Zm 9v"}) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(KorBase64Decode(bad, static_cast<uint32_t>(std::strlen(bad)), &bytes, &size), KOR_ERR_FORMAT) << bad;
    EXPECT_EQ(bytes, nullptr);
  }
  char* text = nullptr;
  uint32_t length = 0;
  // A null source or a null destination pointer is an argument error, not a format error.
  EXPECT_EQ(KorBase64Encode(nullptr, 1, &text, &length), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorBase64Encode(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, &length), KOR_ERR_INVALID_ARGUMENT);
  uint8_t* bytes = nullptr;
  // The length variable doubles as the decoded size out parameter here, since only the return code
  // is checked.
  EXPECT_EQ(KorBase64Decode(nullptr, 4, &bytes, &length), KOR_ERR_INVALID_ARGUMENT);
}

#if KOR_TEST_HAVE_OPENSSL

// AES-ECB or BF-ECB through OpenSSL. The cipher is set first, with no key, so its key length can
// be set before the key is given; Blowfish keys vary in length. The output has 32 spare bytes, and
// an empty result comes back when the name cannot be fetched.
Bytes OracleEcb(const char* name, const Bytes& key, const Bytes& padded, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(cipher, nullptr) << name;
  Bytes out(padded.size() + 32);
  if (cipher == nullptr) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
  EXPECT_EQ(EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, encrypt ? 1 : 0, nullptr), 1);
  // Without this, OpenSSL would add a PKCS#7 block on encryption and check one on decryption. The
  // caller already supplies zero-padded whole blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size())), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

// OpenSSL's CMAC takes the CBC form of the cipher as a parameter. The 16-byte buffer holds an AES
// tag and is shrunk to 8 for a Blowfish tag.
Bytes OracleCmac(const char* cbcName, const Bytes& key, const Bytes& message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EXPECT_NE(mac, nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cbcName), 0),
      OSSL_PARAM_construct_end()};
  Bytes out(16);
  size_t n = 0;
  EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1) << cbcName;
  EXPECT_EQ(EVP_MAC_update(ctx, message.data(), message.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &n, out.size()), 1);
  out.resize(n);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

// The buffer starts at EVP_MAX_MD_SIZE and is shrunk to the 20 bytes SHA-1 writes.
Bytes OracleSha1(const Bytes& message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &n, md, nullptr), 1);
  EVP_MD_free(md);
  out.resize(n);
  return out;
}

// Rounds the size up to a whole number of blocks and fills the rest with zeros, so 9 bytes with
// block 8 give 16, and 0 gives 0.
Bytes ZeroPadded(const Bytes& data, size_t block) {
  Bytes padded((data.size() + block - 1) / block * block, 0);
  std::copy(data.begin(), data.end(), padded.begin());
  return padded;
}

// k cycles through 0, 1 and 2, giving 16-, 24- and 32-byte keys, with messages of 0 to 199 bytes.
// Decryption is compared with the padded message because the padding is not removed.
TEST_P(CryptoPathTest, AesAndCmacMatchOracle) {
  std::mt19937 rng(197);
  const char* ecb[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
  const char* cbc[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
  for (int round = 0; round < 60; ++round) {
    const int k = round % 3;
    const Bytes key = Random(rng, 16 + 8 * static_cast<size_t>(k));
    const Bytes message = Random(rng, rng() % 200);
    Instance aes = MakeKeyed(AesId(key.size()), key);
    const Bytes encrypted = aes.Run(true, message);
    EXPECT_EQ(encrypted, OracleEcb(ecb[k], key, ZeroPadded(message, 16), true)) << round;
    EXPECT_EQ(aes.Run(false, encrypted), ZeroPadded(message, 16)) << round;
    EXPECT_EQ(aes.Cmac(message), OracleCmac(cbc[k], key, message)) << round;
  }
}

// Like AesId, any length other than 16 or 24 selects the 256-bit name.
const char* AesEcbName(size_t keyLength) {
  return keyLength == 16 ? "AES-128-ECB" : keyLength == 24 ? "AES-192-ECB" : "AES-256-ECB";
}

const char* AesCbcName(size_t keyLength) {
  return keyLength == 16 ? "AES-128-CBC" : keyLength == 24 ? "AES-192-CBC" : "AES-256-CBC";
}

// The instance encrypts whole blocks straight from the caller's memory and stages only a
// partial last block, zeroing its padding; lengths on both sides of a block boundary and
// of the eight-block stride of the instruction path, read from an odd address, catch a
// tail that is dropped, misplaced or padded with whatever the new buffer held.
TEST_P(CryptoPathTest, AesInstanceMatchesOracleAcrossLengths) {
  std::mt19937 rng(2001);
  // The lengths sit around one block, the eight-block stride (128), the blocks just past it, 256
  // bytes and 4096 bytes.
  const size_t lengths[] = {0,   1,   8,   15,  16,  17,  31,  32,  33,   112,  127,  128,
                            129, 143, 144, 145, 255, 256, 257, 1000, 4095, 4096, 4097};
  for (size_t keyLength : {16u, 24u, 32u}) {
    const Bytes key = Random(rng, keyLength);
    Instance aes = MakeKeyed(AesId(keyLength), key);
    for (size_t n : lengths) {
      // One extra random byte in front lets the message start at an odd address, while message
      // keeps a copy for the oracle and for the unchanged-input check.
      Bytes store = Random(rng, n + 1);
      const Bytes message(store.begin() + 1, store.end());
      const uint8_t* input = store.data() + 1;
      // Decryption runs on the same random input, not on a ciphertext. ECB decryption of any whole
      // blocks can be compared directly with OpenSSL's.
      for (bool encrypt : {true, false}) {
        uint8_t* out = nullptr;
        KorErrorInfo error;
        const auto size = static_cast<uint32_t>(n);
        const int32_t got = encrypt ? aes.cipher->encrypt(input, size, &out, &error)
                                    : aes.cipher->decrypt(input, size, &out, &error);
        // This is an ASSERT because the comparison below reads got bytes from the output buffer.
        ASSERT_EQ(got, static_cast<int32_t>((n + 15) / 16 * 16)) << keyLength << "/" << n;
        EXPECT_EQ(Bytes(out, out + got),
                  OracleEcb(AesEcbName(keyLength), key, ZeroPadded(message, 16), encrypt))
            << (encrypt ? "encrypt " : "decrypt ") << keyLength << "/" << n;
        // Neither direction may write to the caller's input.
        EXPECT_EQ(Bytes(store.begin() + 1, store.end()), message) << "input changed, " << n;
        aes.cipher->freeBuffer(out);
      }
    }
  }
}

// The cores transform whole blocks in place or into a separate buffer, with the same bytes.
TEST_P(CryptoPathTest, AesBlocksInPlaceAndSeparate) {
  // This calls the cores directly: expand the key, check the round count against KorAesRounds,
  // then invert the schedule for decryption.
  std::mt19937 rng(2002);
  for (size_t keyLength : {16u, 24u, 32u}) {
    const Bytes key = Random(rng, keyLength);
    uint8_t schedule[KOR_AES_MAX_SCHEDULE] = {};
    uint8_t inverse[KOR_AES_MAX_SCHEDULE] = {};
    const int32_t rounds = KorAesExpandKey(key.data(), static_cast<int32_t>(keyLength), schedule);
    ASSERT_EQ(rounds, KorAesRounds(static_cast<int32_t>(keyLength)));
    KorAesInvertSchedule(schedule, rounds, inverse);
    // The block counts fall on both sides of the eight-block stride and its multiples.
    for (size_t blocks : {1u, 7u, 8u, 9u, 16u, 17u, 33u}) {
      const Bytes plain = Random(rng, 16 * blocks);
      // The oracle takes the plaintext unpadded because it is already whole blocks.
      const Bytes expected = OracleEcb(AesEcbName(keyLength), key, plain, true);
      Bytes separate(plain.size(), 0);
      KorAesEncryptBlocks(schedule, rounds, plain.data(), separate.data(), blocks);
      EXPECT_EQ(separate, expected) << keyLength << "/" << blocks;
      Bytes inPlace = plain;
      KorAesEncryptBlocks(schedule, rounds, inPlace.data(), inPlace.data(), blocks);
      EXPECT_EQ(inPlace, expected) << keyLength << "/" << blocks;
      Bytes back(plain.size(), 0);
      KorAesDecryptBlocks(inverse, rounds, separate.data(), back.data(), blocks);
      EXPECT_EQ(back, plain) << keyLength << "/" << blocks;
      KorAesDecryptBlocks(inverse, rounds, inPlace.data(), inPlace.data(), blocks);
      EXPECT_EQ(inPlace, plain) << keyLength << "/" << blocks;
    }
  }
}

// The key is expanded when the instance is initialised: a second init, with a key of
// another length or the same length, must replace both schedules, whichever direction
// runs first under the new key.
TEST_P(CryptoPathTest, AesInstanceReinitialised) {
  // Created as AES-256, the instance is then re-keyed with 16-, 24- and 32-byte keys.
  std::mt19937 rng(2003);
  KorCipher* aes = KorAesCipherCreate(KOR_CIPHER_AES256);
  ASSERT_NE(aes, nullptr);
  Instance owner(aes);
  const struct {
    size_t keyLength;
    bool decryptFirst;
  } steps[] = {{32, false}, {16, true}, {16, false}, {24, true}, {32, true}, {16, false}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Bytes key = Random(rng, steps[i].keyLength);
    KorErrorInfo error;
    ASSERT_EQ(aes->init(1, key.data(), static_cast<int32_t>(key.size()), &error), 0) << i;
    // Nine blocks plus 5 bytes, 149 in all, pad to 160, so both the eight-block stride and a
    // partial tail are exercised.
    const Bytes message = Random(rng, 16 * 9 + 5);
    const Bytes padded = ZeroPadded(message, 16);
    const Bytes expected = OracleEcb(AesEcbName(key.size()), key, padded, true);
    if (steps[i].decryptFirst) {
      EXPECT_EQ(owner.Run(false, expected), padded) << i;
    }
    EXPECT_EQ(owner.Run(true, message), expected) << i;
    EXPECT_EQ(owner.Run(false, expected), padded) << i;
    EXPECT_EQ(owner.Cmac(message), OracleCmac(AesCbcName(key.size()), key, message)) << i;
  }
}

TEST_P(CryptoPathTest, Sha1MatchesOracle) {
  std::mt19937 rng(180);
  // Lengths advance by a random 1 to 7, so lengths under 300 are sampled with varying gaps.
  for (size_t n = 0; n < 300; n += 1 + rng() % 7) {
    const Bytes message = Random(rng, n);
    uint8_t digest[KOR_SHA1_SIZE] = {};
    KorSha1(message.data(), message.size(), digest);
    EXPECT_EQ(Bytes(digest, digest + 20), OracleSha1(message)) << n;
  }
}

TEST_P(CryptoPathTest, BlowfishAndCmacMatchOracle) {
  // Blowfish sits in OpenSSL's legacy provider. Once a provider is loaded explicitly, the default
  // one is no longer loaded automatically, so it is loaded too for the CMAC and AES code.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  // The probe is fetched only if the legacy provider loaded. Whatever did load is unloaded before
  // skipping.
  EVP_CIPHER* probe = legacy == nullptr ? nullptr : EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  if (probe == nullptr) {
    if (base != nullptr) OSSL_PROVIDER_unload(base);
    if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
    GTEST_SKIP() << "OpenSSL's legacy provider (Blowfish) cannot be loaded here";
  }
  EVP_CIPHER_free(probe);
  std::mt19937 rng(1993);
  for (int round = 0; round < 40; ++round) {
    // Keys of 4 to 56 bytes cover the accepted Blowfish range, with messages of 0 to 99 bytes.
    const Bytes key = Random(rng, 4 + rng() % 53);
    const Bytes message = Random(rng, rng() % 100);
    Instance bf = MakeKeyed(KOR_CIPHER_BLOWFISH, key);
    const Bytes encrypted = bf.Run(true, message);
    EXPECT_EQ(encrypted, OracleEcb("BF-ECB", key, ZeroPadded(message, 8), true)) << round;
    EXPECT_EQ(bf.Run(false, encrypted), ZeroPadded(message, 8)) << round;
    EXPECT_EQ(bf.Cmac(message), OracleCmac("BF-CBC", key, message)) << round;
  }
  // Both providers stay loaded across every round and are unloaded once at the end.
  OSSL_PROVIDER_unload(base);
  OSSL_PROVIDER_unload(legacy);
}

#endif  // KOR_TEST_HAVE_OPENSSL

// Bool() yields false, then true, so each test runs as Instructions and then as Portable.
INSTANTIATE_TEST_SUITE_P(Paths, CryptoPathTest, ::testing::Bool(), PathName);

}  // namespace
