// Key files are copied between machines: the loader must stay inside the file's bytes and
// inside what the decryption answers, take at most 255 records, and what it takes must
// save and load again to the same records; the key manager's start reads the same file
// as "EncryptionKeyFile", "EncryptionKeyPos" and "BroadcastKeySource" and must end with
// nothing left behind. The first byte picks what the rest is: bit 0 clear, the file's own
// bytes; set, the decrypted body, which is padded with zeros to whole blocks and
// encrypted under the fixed secrets first, so that the fuzzer reaches the records.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "tests/support/fuzz_runtime.h"

namespace {

std::string g_file;
std::string g_saved;

bool SameRecord(const KorKeyRecord* a, const KorKeyRecord* b) {
  return std::memcmp(a->userHash, b->userHash, KOR_KEY_HASH_SIZE) == 0 &&
         std::memcmp(a->groupHash, b->groupHash, KOR_KEY_HASH_SIZE) == 0 &&
         a->cipherId == b->cipherId && a->keyLength == b->keyLength &&
         std::memcmp(a->key, b->key, static_cast<size_t>(a->keyLength)) == 0;
}

// The file's bytes for the input.
std::string FileBytes(const uint8_t* data, size_t size) {
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) return rest;
  std::vector<uint8_t> body(rest.begin(), rest.end());
  body.resize(body.empty() ? 16 : (body.size() + 15) / 16 * 16, 0);
  uint8_t* encrypted = nullptr;
  const auto length = static_cast<uint32_t>(body.size());
  if (KorKeyFileEncrypt(body.data(), length, &encrypted) != static_cast<int32_t>(length)) {
    __builtin_trap();
  }
  std::string bytes(reinterpret_cast<const char*>(encrypted), length);
  KorFree(encrypted);
  return bytes;
}

// What loaded saves and loads again to the same records.
void CheckSaved(KorList* records, int32_t count) {
  std::vector<KorKeyRecord*> array;
  for (int32_t i = 0; i < count; ++i) {
    array.push_back(static_cast<KorKeyRecord*>(KorListGet(records, i)));
  }
  if (KorKeyFileSave(g_saved.c_str(), array.data(), count) != KOR_OK) __builtin_trap();
  KorList* again = nullptr;
  if (KorKeyFileLoad(g_saved.c_str(), KOR_KEY_FILE_MIN_SIZE, &again) != count) __builtin_trap();
  for (int32_t i = 0; i < count; ++i) {
    if (!SameRecord(array[static_cast<size_t>(i)],
                    static_cast<const KorKeyRecord*>(KorListGet(again, i)))) {
      __builtin_trap();
    }
  }
  KorKeyRecordListFree(again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!testsupport::FuzzFolderMake("kor_key_file_fuzz") ||
      !testsupport::FuzzFolderUseSecrets(testsupport::FuzzFixedSecrets())) {
    __builtin_trap();
  }
  testsupport::FuzzFolderRemoveAtExit();
  g_file = testsupport::FuzzFolderFile("input.keys");
  g_saved = testsupport::FuzzFolderFile("saved.keys");
  testsupport::FuzzFolderWrite("kor.conf",
                               "NetworkType=tcp\nNetworkParam=127.0.0.1:0\n"
                               "ServerModel=Concurrent\nDynamicCipher=0\n"
                               "EncryptionKeyFile=" +
                                   g_file + "\n" + "EncryptionKeyPos=" + g_file + "\n" +
                                   "BroadcastKeySource=" + g_file + "\n");
  if (KorConfigLoad(testsupport::FuzzFolderFile("kor.conf").c_str()) != KOR_OK) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > KOR_KEY_FILE_MAX_SIZE + 1) return 0;
  testsupport::FuzzFolderWrite("input.keys", FileBytes(data, size));

  KorList* records = nullptr;
  const int32_t count = KorKeyFileLoad(g_file.c_str(), KOR_KEY_POS_MIN_SIZE, &records);
  if (count >= 0) {
    if (count > KOR_KEY_MAX_RECORDS || KorListCount(records) != count) __builtin_trap();
    CheckSaved(records, count);
    KorKeyRecordListFree(records);
  } else if (records != nullptr) {
    __builtin_trap();
  }

  const int32_t started = KorKeyManagerStart();
  if (started != KOR_OK && started != KOR_ERR_NO_KEY && started != KOR_ERR_CONFIG &&
      started != KOR_ERR_OVERFLOW) {
    __builtin_trap();
  }
  // Read as two lists, the same identities count once; none when the file is refused.
  if (KorKeyCount() < 0 || KorKeyCount() > KOR_KEY_MAX_RECORDS ||
      (count < 0 && KorKeyCount() != 0)) {
    __builtin_trap();
  }
  KorKeyManagerStop();
  if (KorKeyCount() != 0) __builtin_trap();
  return 0;
}
