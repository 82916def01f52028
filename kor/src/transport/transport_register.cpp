/*
 * Registers the built-in transport sets, broadcast factories, ciphers and digest through the
 * runtime's registration table, and maps network type numbers to and from their names.
 * KorTransportRegister checks that the table has every operation before it calls any of them. It
 * then registers in a fixed sequence and returns the code of the first failure. Registrations made
 * before that failure are not undone here. The two name functions are plain lookups with no shared
 * state.
 */
#include "kor/src/transport/transport_register.h"

#include <cstring>

#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/transport/broadcast/broadcast.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/transport/security/blowfish_cipher.h"
#include "kor/src/transport/security/kor_cipher.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/transport/tcp/tcp_transport.h"
#include "kor/src/transport/udp/udp_transport.h"
#include "kor/src/util/kor_log.h"

int32_t KorTransportRegister(const KorrtRegistration* table) {
  // All four operations are checked before anything is registered, so a missing one fails before
  // any registration is made.
  if (table == nullptr || table->registerCpl == nullptr ||
      table->registerBroadcastFactory == nullptr || table->registerCipher == nullptr ||
      table->registerDigest == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - no registration table");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The registration codes are returned unchanged to the caller, so the caller sees the table's
  // own error rather than a code made up here.
  int32_t result = table->registerCpl(KOR_NETWORK_TCP, KorTcpCpl());
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - cpl %u: %d", KOR_NETWORK_TCP, result);
    return result;
  }
  result = table->registerCpl(KOR_NETWORK_UDP, KorUdpCpl());
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - cpl %u: %d", KOR_NETWORK_UDP, result);
    return result;
  }
  // The broadcast factory for types 2 and 1, each stopping at its failure like the rest.
  const KorBroadcastFactory broadcast = KorBroadcastFactoryInUse();
  for (const uint32_t type : {KOR_NETWORK_UDP, KOR_NETWORK_TCP}) {
    result = table->registerBroadcastFactory(type, broadcast);
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - broadcast %u: %d", type, result);
      return result;
    }
  }

  // The three AES ids share one factory, registered once under each id; only the id passed with it
  // tells them apart.
  const struct {
    int32_t id;
    KorCipherFactory factory;
  } ciphers[] = {{KOR_CIPHER_BLOWFISH, KorBlowfishCipherCreate},
                 {KOR_CIPHER_AES128, KorAesCipherCreate},
                 {KOR_CIPHER_AES192, KorAesCipherCreate},
                 {KOR_CIPHER_AES256, KorAesCipherCreate}};
  for (const auto& cipher : ciphers) {
    result = table->registerCipher(cipher.id, cipher.factory);
    if (result != KOR_OK) {
      KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - cipher %d: %d", cipher.id, result);
      return result;
    }
  }
  // The digest's code is returned whether it succeeded or not, so KOR_OK here means every
  // registration above succeeded.
  result = table->registerDigest(KOR_DIGEST_SHA1, KorSha1DigestCreate);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorTransportRegister - digest %d: %d", KOR_DIGEST_SHA1, result);
  }
  return result;
}

const char* KorNetworkTypeName(uint32_t type) {
  switch (type) {
    case KOR_NETWORK_TCP: return "tcp";
    case KOR_NETWORK_UDP: return "udp";
    default: return "invalid";
  }
}

// Matching uses strcmp, so it is exact and case-sensitive: "TCP" or "tcp " gives
// KOR_NETWORK_INVALID.
uint32_t KorNetworkTypeFromName(const char* name) {
  if (name == nullptr) return KOR_NETWORK_INVALID;
  if (std::strcmp(name, "tcp") == 0) return KOR_NETWORK_TCP;
  if (std::strcmp(name, "udp") == 0) return KOR_NETWORK_UDP;
  return KOR_NETWORK_INVALID;
}
