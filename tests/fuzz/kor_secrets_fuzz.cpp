// "kor.secrets" is copied between machines to pair them: its reader must stay inside the
// bytes, answer 0, -5 or nothing else, and what it takes must be written in the
// generator's form and read back to the same values.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "kor/src/kor_result.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/fuzz_runtime.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!testsupport::FuzzFolderMake("kor_secrets_fuzz")) __builtin_trap();
  testsupport::FuzzFolderRemoveAtExit();
  return 0;
}

namespace {

void Line(std::string* text, const char* name, const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  *text += name;
  *text += " = ";
  for (size_t i = 0; i < size; ++i) {
    *text += kDigits[bytes[i] >> 4];
    *text += kDigits[bytes[i] & 15];
  }
  *text += "\r\n";
}

// The values as name=hex lines, in another order than the generator's and with the
// blanks, capitals and line ends the reader takes too.
std::string Written(const KorSecrets& s) {
  std::string text = "# written again\n";
  static const char* const kHandshake[] = {"key_tool_p1", "key_tool_p2", "key_tool_p3",
                                           "key_tool_q1", "key_tool_q2", "key_tool_q3"};
  for (uint32_t i = KOR_SECRETS_HANDSHAKE_COUNT; i-- > 0;) {
    Line(&text, kHandshake[i], s.keyToolHandshake[i], KOR_SECRETS_HANDSHAKE_SIZE);
  }
  if (s.hasDefaultKey) Line(&text, "default_key", s.defaultKey, sizeof s.defaultKey);
  Line(&text, "challenge_key", s.challengeKey, sizeof s.challengeKey);
  Line(&text, "none_identity", s.noneIdentity, sizeof s.noneIdentity);
  Line(&text, "builtin_key", s.builtinKey, sizeof s.builtinKey);
  return text;
}

bool Same(const KorSecrets& a, const KorSecrets& b) {
  return std::memcmp(a.builtinKey, b.builtinKey, sizeof a.builtinKey) == 0 &&
         std::memcmp(a.noneIdentity, b.noneIdentity, sizeof a.noneIdentity) == 0 &&
         std::memcmp(a.challengeKey, b.challengeKey, sizeof a.challengeKey) == 0 &&
         std::memcmp(a.keyToolHandshake, b.keyToolHandshake, sizeof a.keyToolHandshake) == 0 &&
         a.hasDefaultKey == b.hasDefaultKey &&
         (!a.hasDefaultKey || std::memcmp(a.defaultKey, b.defaultKey, sizeof a.defaultKey) == 0);
}

int32_t Read(const std::string& text, KorSecrets* out) {
  if (!testsupport::FuzzFolderUseSecrets(text)) __builtin_trap();
  *out = KorSecrets{};
  return KorSecretsGet(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KorSecrets first{};
  const int32_t result = Read(std::string(reinterpret_cast<const char*>(data), size), &first);
  if (result != KOR_OK) {
    if (result != KOR_ERR_CONFIG) __builtin_trap();
    return 0;
  }
  KorSecrets again{};
  if (Read(Written(first), &again) != KOR_OK || !Same(first, again)) __builtin_trap();
  return 0;
}
