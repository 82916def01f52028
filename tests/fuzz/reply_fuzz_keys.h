// The set-up the reply-read targets share: a configuration with the dynamic cipher and
// CMAC on, and the one identity whose AES-128 key the calling side holds.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_manager.h"

namespace {

const uint8_t kUser[KOR_KEY_HASH_SIZE] = {1, 2, 3};
const uint8_t kGroup[KOR_KEY_HASH_SIZE] = {4, 5, 6};

// folder: a mkdtemp pattern, for the configuration file read once and removed.
inline bool ReplyFuzzSetup(const char* pattern) {
  std::string folder = pattern;
  if (mkdtemp(folder.data()) == nullptr) return false;
  const std::string path = folder + "/kor.conf";
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs("NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
             "DynamicCipher=1\nAlgorithmList=AES-128,Blowfish\nDynamicCipherDivisionCount=3\n"
             "EnableCMAC=1\nEnableBroadcast=0\n",
             file);
  std::fclose(file);
  const int32_t loaded = KorConfigLoad(path.c_str());
  unlink(path.c_str());
  rmdir(folder.c_str());
  if (loaded != KOR_OK || KorRandomInit() != KOR_OK || KorCipherRegisterBuiltins() != KOR_OK ||
      KorDynamicCipherInit() != KOR_OK) {
    return false;
  }
  KorSessionCipherInstallKeyProvider();
  const int32_t started = KorKeyManagerStart();
  if (started != KOR_OK && started != KOR_ERR_NO_KEY) return false;
  KorKeyRecord* record = KorKeyRecordCreate();
  if (record == nullptr) return false;
  std::memcpy(record->userHash, kUser, sizeof kUser);
  std::memcpy(record->groupHash, kGroup, sizeof kGroup);
  record->cipherId = KOR_CIPHER_AES128;
  record->keyLength = 16;
  for (int k = 0; k < 16; ++k) record->key[k] = static_cast<uint8_t>(0x40 + k);
  return KorKeyAdd(record) == KOR_OK;
}

}  // namespace
