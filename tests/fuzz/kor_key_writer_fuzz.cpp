// A key transfer's data comes from a peer: the codec, the trailer and the key records must
// be read within the bytes, and a refused transfer must leave the "EncryptionKeyPos" file
// as it was. A taken one leaves a file that loads with exactly the records it counted.
// The first byte picks the mode (add or replace); the rest is what WriteEncryptionKey
// carries. The secrets are fixed so that committed seeds reach the records.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/tool/key_writer.h"
#include "tests/support/fuzz_runtime.h"

namespace {

std::string g_folder;
std::string g_pos;
std::string g_initial;  // the file before every input: one record

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  chmod(path.c_str(), 0600);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  char folder[] = "/tmp/kor_key_writer_fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) __builtin_trap();
  const std::string dir = folder;
  g_folder = dir;
  std::atexit(RemoveFolder);
  WriteAll(dir + "/kor.secrets", testsupport::FuzzFixedSecrets());
  KorSecretsUsePath((dir + "/kor.secrets").c_str());
  g_pos = dir + "/pos.keys";
  WriteAll(dir + "/kor.conf",
           "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
           "DynamicCipher=0\n"
           "EncryptionKeyPos=" +
               g_pos + "\n");
  if (KorConfigLoad((dir + "/kor.conf").c_str()) != 0) __builtin_trap();
  KorKeyRecord* record = KorKeyRecordCreate();
  std::memset(record->userHash, 0xA1, KOR_KEY_HASH_SIZE);
  std::memset(record->groupHash, 0xB2, KOR_KEY_HASH_SIZE);
  record->cipherId = 49;
  record->keyLength = 16;
  if (KorKeyFileSave(g_pos.c_str(), &record, 1) != 0) __builtin_trap();
  KorKeyRecordFree(record);
  g_initial = ReadAll(g_pos);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  const uint8_t mode = (data[0] & 1) != 0 ? 2 : 1;
  const uint8_t* transfer = data + 1;
  const auto length = static_cast<uint32_t>(size - 1);

  // The codec alone: what decodes encodes again and decodes to the same bytes.
  uint8_t* plain = nullptr;
  uint32_t plainLength = 0;
  if (KorKeyCodecDecode(transfer, length, &plain, &plainLength) == 0) {
    if (plainLength != length - KOR_KEY_CODEC_OVERHEAD) __builtin_trap();
    uint8_t* again = nullptr;
    uint32_t againLength = 0;
    uint8_t* back = nullptr;
    uint32_t backLength = 0;
    if (KorKeyCodecEncode(plain, plainLength, &again, &againLength) != 0 ||
        KorKeyCodecDecode(again, againLength, &back, &backLength) != 0 ||
        backLength != plainLength || std::memcmp(back, plain, plainLength) != 0) {
      __builtin_trap();
    }
    // The trailer check stays inside the bytes and answers one of its codes.
    const int32_t trailer = KorKeyWriterCheckTrailer(plain, plainLength);
    if (trailer != 0 && trailer != -31 && trailer != -69) __builtin_trap();
    KorFree(again);
    KorFree(back);
    KorFree(plain);
  }

  // The merge: refused leaves the file, taken counts what the file holds.
  if (ReadAll(g_pos) != g_initial) WriteAll(g_pos, g_initial);
  int32_t count = 1;
  const int32_t result = KorKeyWriterMerge(transfer, length, mode, &count);
  if (result != 0) {
    if (count != 1 || ReadAll(g_pos) != g_initial) __builtin_trap();
    return 0;
  }
  KorList* records = nullptr;
  const int32_t loaded = KorKeyFileLoad(g_pos.c_str(), KOR_KEY_POS_MIN_SIZE, &records);
  if (loaded != count) __builtin_trap();
  KorKeyRecordListFree(records);
  return 0;
}
