// The installation's secrets: the values that every program of one installation (and of
// every machine paired with it) must share, kept out of the source tree. They live in one
// file, "kor.secrets", next to the programs, made randomly by scripts/install.sh (mode
// 0600); copying the file pairs two machines. KOR_SECRETS in the environment names another
// file. Without the file every feature that needs a secret refuses with -15.
// The values are never logged.
#pragma once

#include <cstdint>

constexpr char KOR_SECRETS_FILE_NAME[] = "kor.secrets";
constexpr char KOR_SECRETS_ENV[] = "KOR_SECRETS";
constexpr uint32_t KOR_SECRETS_HANDSHAKE_COUNT = 6;  // P1 P2 P3 Q1 Q2 Q3
constexpr uint32_t KOR_SECRETS_HANDSHAKE_SIZE = 60;

struct KorSecrets {
  uint8_t builtinKey[16] = {};     // AES-128 key of key files, relayed names, key transfers
  uint8_t noneIdentity[20] = {};   // user and group hash of the built-in "None" record
  uint8_t challengeKey[16] = {};   // AES-128 challenge key when the session cipher is "None"
  uint8_t keyToolHandshake[KOR_SECRETS_HANDSHAKE_COUNT][KOR_SECRETS_HANDSHAKE_SIZE] = {};
  // AES-128 key of the installation's default identity; the build writes it into kor.keys.
  // Optional: files made before it existed lack it (hasDefaultKey false) and only the key
  // file made from it is refused.
  uint8_t defaultKey[16] = {};
  bool hasDefaultKey = false;
};

// Copies the secrets into out, reading the file on first use (the result is kept until
// KorSecretsUsePath). 0; -7 null out; -15 no secrets file (logged once, with what to do);
// -5 a malformed file (a line that is not name=hex, a value of the wrong length, a value
// missing; logged without the values).
int32_t KorSecretsGet(KorSecrets* out);
// The file that would be read: $KOR_SECRETS, else "kor.secrets" in the program's folder.
// Returns the length written (the text is cut to capacity - 1), or -13 when it does not fit.
int32_t KorSecretsPath(char* out, uint32_t capacity);
// Reads that file instead from now on (null: back to the normal lookup) and forgets what
// was read before. For tests and tools that take a path option.
void KorSecretsUsePath(const char* path);

// Text of a new secrets file with fresh random values (what the install script writes),
// for tools and tests; null when the random source fails. Free with KorFree.
char* KorSecretsGenerateText();
