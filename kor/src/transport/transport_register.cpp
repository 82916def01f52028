#include "kor/src/transport/transport_register.h"

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/transport/security/blowfish_cipher.h"
#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/util/kor_log.h"

int32_t KorTransportRegister(const KorrtRegistration* table) {
  if (table == nullptr || table->registerCipher == nullptr || table->registerDigest == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - no registration table");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  const struct {
    int32_t id;
    KorCipherFactory factory;
  } ciphers[] = {{KOR_CIPHER_BLOWFISH, KorBlowfishCipherCreate},
                 {KOR_CIPHER_AES128, KorAesCipherCreate},
                 {KOR_CIPHER_AES192, KorAesCipherCreate},
                 {KOR_CIPHER_AES256, KorAesCipherCreate}};
  for (const auto& cipher : ciphers) {
    const int32_t result = table->registerCipher(cipher.id, cipher.factory);
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - cipher %d: %d", cipher.id, result);
      return result;
    }
  }
  const int32_t result = table->registerDigest(KOR_DIGEST_SHA1, KorSha1DigestCreate);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - digest %d: %d", KOR_DIGEST_SHA1, result);
  }
  return result;
}
