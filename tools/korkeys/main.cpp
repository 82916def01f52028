// korkeys: creates, lists and edits the middleware's encrypted key files, and sends one
// into a running process through its encryption-key tool.
// Key bytes are never shown; a record is named by its user ID and group name texts, and
// listed by their SHA-1 hashes.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/usage.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "kor/src/tool/key_writer.h"
#include "kor/src/tool/korti_encryption_key.h"

namespace {

// Parses the command line in main, runs CheckSecrets, then dispatches to one command function;
// each returns 0, 1 or 2 as kExitOk, kExitFailure or kExitUsage. create, list, add and remove load
// and save a key file through KorKeyFileLoad and KorKeyFileSave, working on a KorList of
// KorKeyRecord pointers that the command frees before it returns. pair writes a one-record file
// straight from the secrets' default key. send checks that the file decodes, reads its stored
// bytes, starts a runtime of its own, binds a temporary network name for the target and runs one
// encryption-key tool session through a proxy. Records are matched only by their user and group
// hashes, and the secrets struct, hex input and sent bytes are wiped after use.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed whole by --help and after each refused command line through Usage, so it must stay in
// step with the option and arity checks in main.
const char kUsage[] =
    "usage: korkeys [--secrets FILE] COMMAND KEYFILE [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  create KEYFILE                      make an empty key file (never overwrites)\n"
    "  list KEYFILE                        one line per key: user hash, group hash,\n"
    "                                      cipher, key length (key bytes are never shown)\n"
    "  add KEYFILE USER GROUP [CIPHER] [--key-stdin]\n"
    "                                      add a key for the user ID and group name\n"
    "                                      (1..20 characters each); an existing key of that\n"
    "                                      identity is replaced. CIPHER: AES-128 (default),\n"
    "                                      AES-192, AES-256, Blowfish. The key bytes are\n"
    "                                      random, or hex digits read from standard input\n"
    "                                      with --key-stdin\n"
    "  remove KEYFILE USER GROUP           remove the key of that identity\n"
    "  pair KEYFILE USER GROUP             write KEYFILE anew with one AES-128 key for the\n"
    "                                      identity whose bytes are the secrets file's\n"
    "                                      default_key: every machine with a copy of that\n"
    "                                      secrets file makes the same key\n"
    "  send KEYFILE --to ADDRESS --conf DIR [--replace | --delete]\n"
    "                                      write the keys of KEYFILE into the running\n"
    "                                      process listening at ADDRESS (HOST:PORT, or\n"
    "                                      TYPE,PARAMETER), through its encryption-key tool:\n"
    "                                      added to its \"EncryptionKeyPos\" file (refused\n"
    "                                      when it knows one of the identities already),\n"
    "                                      with --replace replacing keys of the same\n"
    "                                      identity there, with --delete erasing that file.\n"
    "                                      New identities are usable at once, replaced keys\n"
    "                                      after the process restarts. This side's runtime\n"
    "                                      starts from DIR/kor.conf; its session must be\n"
    "                                      encrypted. Prints one \"STEP RESULT\" line a step\n"
    "\n"
    "Key files are encrypted with the installation's secrets file (kor.secrets next to the\n"
    "program, or $KOR_SECRETS, or --secrets FILE) and written with mode 0600.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong usage.\n";

// Pairs a cipher name accepted on the command line with the numeric cipher id stored in a key
// record.
struct Cipher {
  const char* name = nullptr;
  int32_t id = 0;
};
// Searched in both directions: Add maps a name to an id, CipherName maps an id back to a name; the
// order only sets the search order.
constexpr Cipher kCiphers[] = {
    {"AES-128", 49}, {"AES-192", 50}, {"AES-256", 51}, {"Blowfish", 52}};

// Linear search over kCiphers; an id not in the table prints as "?" so one odd record does not
// stop the listing.
const char* CipherName(int32_t id) {
  for (const Cipher& cipher : kCiphers) {
    if (cipher.id == id) return cipher.name;
  }
  return "?";
}

// A null message falls back to "wrong usage"; returning kExitUsage lets callers write "return
// Usage(...)" directly.
int Usage(const char* message) {
  PrintRefusedCommandLine("korkeys", message != nullptr ? message : "wrong usage", kUsage);
  return kExitUsage;
}

// Lowercase, two digits per byte, high nibble first: the bytes 0x3c 0x05 give "3c05", and n of 0
// gives an empty string.
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Secrets first, so that a missing file gives one clear message.
bool CheckSecrets() {
  // The struct is fetched only to learn whether the secrets load, then wiped at once so no secret
  // value stays on the stack.
  KorSecrets secrets{};
  int32_t result = KorSecretsGet(&secrets);
  explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
  if (result == KOR_OK) return true;
  // The path is looked up only for the message, after the load has failed.
  char path[4096] = {};
  KorSecretsPath(path, sizeof(path));
  // A missing secrets file gets the setup hint; any other failure code is reported as a malformed
  // file with its number.
  if (result == KOR_ERR_NOT_CONFIGURED) {
    std::fprintf(stderr,
                 "korkeys: no secrets file (%s); run scripts/install.sh or copy kor.secrets "
                 "from the machine to pair with\n",
                 path);
  } else {
    std::fprintf(stderr, "korkeys: the secrets file %s is malformed (%d)\n", path, result);
  }
  return false;
}

// Any successful stat counts, a directory included; a stat failure for any reason counts as
// absent.
bool Exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// Loads the records of an existing key file (any size from 16 bytes).
int Load(const char* path, KorList** records) {
  // A negative result is a failure and *records is then not used; on success the caller owns the
  // list and frees it with KorKeyRecordListFree.
  int32_t result = KorKeyFileLoad(path, KOR_KEY_POS_MIN_SIZE, records);
  if (result < 0) {
    std::fprintf(stderr,
                 "korkeys: cannot read the key file %s (%d): missing, damaged, or made with "
                 "other secrets\n",
                 path, result);
    return kExitFailure;
  }
  return kExitOk;
}

// KorKeyFileSave takes a plain array, so the list's pointers are copied into one; the list keeps
// ownership of the records. An empty list saves zero records, which is how Create writes an empty
// file.
int Save(const char* path, KorList* records) {
  std::vector<KorKeyRecord*> array;
  for (int32_t i = 0; i < KorListCount(records); ++i) {
    array.push_back(static_cast<KorKeyRecord*>(KorListGet(records, i)));
  }
  int32_t result =
      KorKeyFileSave(path, array.data(), static_cast<int32_t>(array.size()));
  if (result != KOR_OK) {
    std::fprintf(stderr, "korkeys: cannot write the key file %s (%d)\n", path, result);
    return kExitFailure;
  }
  return kExitOk;
}

// Index of the record of that identity, or -1.
int32_t FindRecord(KorList* records, const uint8_t* user, const uint8_t* group) {
  // Both hashes must match; the first such record wins, and a record with the same user but
  // another group does not count.
  for (int32_t i = 0; i < KorListCount(records); ++i) {
    auto* record = static_cast<KorKeyRecord*>(KorListGet(records, i));
    if (std::memcmp(record->userHash, user, KOR_KEY_HASH_SIZE) == 0 &&
        std::memcmp(record->groupHash, group, KOR_KEY_HASH_SIZE) == 0)
      return i;
  }
  return -1;
}

// Reads all of standard input, skipping spaces, tabs and line ends, so "00 11\n22" is taken as
// "001122". Collecting stops once the text is longer than twice KOR_KEY_MAX_LENGTH plus one, so
// oversized input cannot grow the buffer further and then fails the length test. The digit count
// must be exactly twice length: a length of 16 needs 32 digits.
bool ReadHexKey(uint8_t* key, int32_t length) {
  std::string text;
  int c = 0;
  while ((c = std::getchar()) != EOF) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    text += static_cast<char>(c);
    if (text.size() > 2u * KOR_KEY_MAX_LENGTH + 1) break;
  }
  bool ok = text.size() == 2u * static_cast<size_t>(length);
  for (int32_t i = 0; ok && i < length; ++i) {
    unsigned value = 0;
    // %2x alone would also take a sign or an "0x" prefix, so both characters of the pair are
    // checked to be hex digits as well.
    ok = std::sscanf(text.c_str() + 2 * i, "%2x", &value) == 1 &&
         std::strchr("0123456789abcdefABCDEF", text[static_cast<size_t>(2 * i)]) != nullptr &&
         std::strchr("0123456789abcdefABCDEF", text[static_cast<size_t>(2 * i + 1)]) != nullptr;
    key[i] = static_cast<uint8_t>(value);
  }
  // The buffer holds the key in hex, so it is wiped before it goes out of scope.
  explicit_bzero(text.data(), text.size());
  return ok;
}

int Create(const char* path) {
  // The existence test is what makes create refuse to overwrite; Save itself is not asked to
  // refuse.
  if (Exists(path)) {
    std::fprintf(stderr, "korkeys: %s exists already; not overwritten\n", path);
    return kExitFailure;
  }
  // An empty list gives a file with no records that add and list can then use.
  KorList* records = KorListCreate();
  int status = Save(path, records);
  KorKeyRecordListFree(records);
  if (status == kExitOk) std::printf("created %s (no keys)\n", path);
  return status;
}

int List(const char* path) {
  KorList* records = nullptr;
  int status = Load(path, &records);
  if (status != kExitOk) return status;
  // The header row is printed before any record; with no records only it and "0 key(s)" appear.
  std::printf("%-40s  %-40s  %-8s  %s\n", "user hash", "group hash", "cipher", "key bytes");
  for (int32_t i = 0; i < KorListCount(records); ++i) {
    auto* record = static_cast<KorKeyRecord*>(KorListGet(records, i));
    std::printf("%s  %s  %-8s  %d\n", Hex(record->userHash, KOR_KEY_HASH_SIZE).c_str(),
                Hex(record->groupHash, KOR_KEY_HASH_SIZE).c_str(),
                CipherName(record->cipherId), record->keyLength);
  }
  std::printf("%d key(s)\n", KorListCount(records));
  KorKeyRecordListFree(records);
  return kExitOk;
}

// The cipher is resolved, the identity hashed and the key bytes filled before the file is touched,
// so a bad name, identity or key input leaves the file as it was.
int Add(const char* path, const char* user, const char* group, const char* cipherName,
        bool keyFromStdin) {
  int32_t cipherId = 0;
  for (const Cipher& cipher : kCiphers) {
    // strcmp is exact and case-sensitive; the names are distinct, so at most one entry sets
    // cipherId.
    if (std::strcmp(cipher.name, cipherName) == 0) cipherId = cipher.id;
  }
  // Zero means no table entry matched, since no id in kCiphers is zero.
  if (cipherId == 0) return Usage("unknown cipher (AES-128, AES-192, AES-256 or Blowfish)");
  KorKeyRecord* record = KorKeyRecordCreate();
  if (record == nullptr) return kExitFailure;
  if (KorKeySettingParse(user, group, record->userHash, record->groupHash) != KOR_OK) {
    KorKeyRecordFree(record);
    return Usage("USER and GROUP must be 1 to 20 characters each");
  }
  record->cipherId = cipherId;
  // The key length follows from the cipher, and with --key-stdin it fixes how many hex digits
  // ReadHexKey demands.
  record->keyLength = KorKeyLengthOfCipher(cipherId);
  if (keyFromStdin) {
    if (!ReadHexKey(record->key, record->keyLength)) {
      std::fprintf(stderr, "korkeys: standard input must hold %d hex digits for %s\n",
                   2 * record->keyLength, cipherName);
      KorKeyRecordFree(record);
      return kExitFailure;
    }
  } else if (KorRandomFill(record->key, static_cast<size_t>(record->keyLength)) != 0) {
    std::fprintf(stderr, "korkeys: the random source failed\n");
    KorKeyRecordFree(record);
    return kExitFailure;
  }
  KorList* records = nullptr;
  int status = kExitOk;
  // A missing file is not an error for add: it starts from an empty list and the save creates the
  // file. An existing file that does not decode fails instead of being replaced.
  if (Exists(path)) {
    status = Load(path, &records);
  } else {
    records = KorListCreate();
  }
  // The null test also covers KorListCreate failing for a new file.
  if (status != kExitOk || records == nullptr) {
    KorKeyRecordFree(record);
    return kExitFailure;
  }
  int32_t index = FindRecord(records, record->userHash, record->groupHash);
  // A replacement keeps the old record's position: the old record is freed and the new one
  // inserted at the same index.
  if (index >= 0) {
    KorKeyRecordFree(KorListRemove(records, index));
    KorListInsert(records, index, record);
  } else if (KorListCount(records) >= KOR_KEY_MAX_RECORDS) {
    std::fprintf(stderr, "korkeys: %s holds %d keys already, the most a file may hold\n", path,
                 KOR_KEY_MAX_RECORDS);
    // The new record is not in the list yet, so both have to be freed here.
    KorKeyRecordFree(record);
    KorKeyRecordListFree(records);
    return kExitFailure;
  } else {
    KorListAdd(records, record);
  }
  // From here the list owns the new record, and KorKeyRecordListFree releases it with the rest.
  status = Save(path, records);
  KorKeyRecordListFree(records);
  if (status == kExitOk) {
    // index is still the FindRecord result, so it tells a replaced key from an added one.
    std::printf("%s key for %s,%s in %s\n", index >= 0 ? "replaced" : "added", user, group,
                path);
  }
  return status;
}

int Remove(const char* path, const char* user, const char* group) {
  uint8_t userHash[KOR_KEY_HASH_SIZE] = {};
  uint8_t groupHash[KOR_KEY_HASH_SIZE] = {};
  // The identity is hashed before the file is read, so a bad USER or GROUP gives exit 2 even when
  // the file is missing.
  if (KorKeySettingParse(user, group, userHash, groupHash) != KOR_OK) {
    return Usage("USER and GROUP must be 1 to 20 characters each");
  }
  KorList* records = nullptr;
  int status = Load(path, &records);
  if (status != kExitOk) return status;
  int32_t index = FindRecord(records, userHash, groupHash);
  // A missing identity fails with exit 1 and the file is not rewritten.
  if (index < 0) {
    std::fprintf(stderr, "korkeys: no key for %s,%s in %s\n", user, group, path);
    KorKeyRecordListFree(records);
    return kExitFailure;
  }
  KorKeyRecordFree(KorListRemove(records, index));
  // Removing the last record leaves a valid file with no keys.
  status = Save(path, records);
  KorKeyRecordListFree(records);
  if (status == kExitOk) std::printf("removed key for %s,%s from %s\n", user, group, path);
  return status;
}

// The key bytes come from the secrets file only, so they never pass a command line or a log.
int Pair(const char* path, const char* user, const char* group) {
  KorSecrets secrets{};
  // No message here: main has run CheckSecrets just before, which reports a missing or malformed
  // secrets file.
  if (KorSecretsGet(&secrets) != KOR_OK) return kExitFailure;
  if (!secrets.hasDefaultKey) {
    // Every early return after the load wipes the secrets struct first.
    explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
    char secretsPath[4096] = {};
    KorSecretsPath(secretsPath, sizeof(secretsPath));
    std::fprintf(stderr,
                 "korkeys: the secrets file %s has no default_key; run scripts/install.sh to "
                 "add it (its other values are kept)\n",
                 secretsPath);
    return kExitFailure;
  }
  KorKeyRecord* record = KorKeyRecordCreate();
  if (record == nullptr) {
    explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
    return kExitFailure;
  }
  if (KorKeySettingParse(user, group, record->userHash, record->groupHash) != KOR_OK) {
    explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
    KorKeyRecordFree(record);
    return Usage("USER and GROUP must be 1 to 20 characters each");
  }
  record->cipherId = KOR_CIPHER_AES128;
  record->keyLength = KorKeyLengthOfCipher(KOR_CIPHER_AES128);
  // Cipher and bytes come only from the secrets file, so two machines with the same secrets file
  // and the same USER and GROUP write the same record.
  std::memcpy(record->key, secrets.defaultKey, sizeof(secrets.defaultKey));
  explicit_bzero(static_cast<void*>(&secrets), sizeof(secrets));
  // A one-element array built from the single record; there is no Exists test here, unlike create.
  const int32_t result = KorKeyFileSave(path, &record, 1);
  KorKeyRecordFree(record);
  if (result != KOR_OK) {
    std::fprintf(stderr, "korkeys: cannot write the key file %s (%d)\n", path, result);
    return kExitFailure;
  }
  std::printf("wrote %s: the default key for %s,%s\n", path, user, group);
  return kExitOk;
}

// ---- send. ----

struct SendPlan {
  // HOST:PORT or TYPE,PARAMETER as given with --to; Send adds "tcp," when there is no comma.
  std::string to;
  // Folder of the runtime's kor.conf, as given with --conf.
  std::string conf;
  // Add unless main saw --replace or --delete.
  uint8_t mode = KOR_KEY_WRITE_ADD;
};

// "name" of a temporary object that no other client picks at the same time.
std::string TemporaryName() {
  uint8_t bytes[8] = {};
  // An empty name stands for failure; Send turns it into KOR_ERR_FAILURE. Eight random bytes give
  // "korkeys." followed by 16 hex digits.
  if (KorRandomFill(bytes, sizeof(bytes)) != 0) return std::string();
  return "korkeys." + Hex(bytes, sizeof(bytes));
}

// The flush makes each "STEP RESULT" line reach a pipe or terminal as the step ends; KOR_OK maps
// to exit 0, any other code to 1.
int Report(const char* step, int32_t rc) {
  std::printf("%s %d\n", step, rc);
  std::fflush(stdout);
  return rc == KOR_OK ? kExitOk : kExitFailure;
}

// One whole transfer session as the client; the target's session ends in every case.
int Transfer(KortiEncryptionKey* proxy, const std::vector<uint8_t>& data, uint8_t mode) {
  const char* name = proxy->getName();
  int32_t result = 0;
  // The first step; on failure it returns at once without ClearNetworkParam.
  int32_t rc = proxy->SetNetworkParam(name, "korkeys", &result);
  if (Report("SetNetworkParam", rc) != kExitOk) return kExitFailure;
  int status = kExitOk;
  // Up to three PreProcessing calls, each with its own line, stopping at the first failure; the
  // PostProcessing loop below works the same way.
  for (int i = 0; status == kExitOk && i < 3; ++i) {
    status = Report("PreProcessing", proxy->PreProcessing(&result));
  }
  if (status == kExitOk) {
    // The whole stored file goes in one call together with the add, replace or delete mode.
    status = Report("WriteEncryptionKey",
                    proxy->WriteEncryptionKey(data.data(), static_cast<uint32_t>(data.size()),
                                              mode, &result));
  }
  for (int i = 0; status == kExitOk && i < 3; ++i) {
    status = Report("PostProcessing", proxy->PostProcessing(&result));
  }
  // After a failed step the target has ended the session already.
  rc = proxy->ClearNetworkParam(name, &result);
  if (status == kExitOk) status = Report("ClearNetworkParam", rc);
  return status;
}

int Send(const char* path, const SendPlan& plan) {
  KorList* records = nullptr;
  // The load only proves that the file decodes with these secrets; the records are freed at once.
  if (Load(path, &records) != kExitOk) return kExitFailure;
  KorKeyRecordListFree(records);
  uint8_t* raw = nullptr;
  // These bytes as read, not the decoded records, are what WriteEncryptionKey sends.
  const int32_t read = KorKeyFileRead(path, &raw, KOR_KEY_POS_MIN_SIZE);
  if (read < 0) {
    std::fprintf(stderr, "korkeys: cannot read the key file %s (%d)\n", path, read);
    return kExitFailure;
  }
  std::vector<uint8_t> data(raw, raw + read);
  KorFree(raw);
  // A slash is added only when DIR lacks one: "etc" and "etc/" both give "etc/kor.conf".
  const std::string config =
      plan.conf + (!plan.conf.empty() && plan.conf.back() == '/' ? "" : "/") + "kor.conf";
  KorStartRecord start;
  start.configPath = config.c_str();
  start.folder = plan.conf.c_str();
  Korrt* handle = nullptr;
  const int32_t started = KorRuntimeCreate(&start, &handle);
  // KOR_ERR_NO_KEY is treated like success and the handle is used as started.
  if (started != KOR_OK && started != KOR_ERR_NO_KEY) {
    std::fprintf(stderr, "korkeys: the runtime did not start from %s (%d)\n", config.c_str(),
                 started);
    return kExitFailure;
  }
  const std::string name = TemporaryName();
  // An address without a comma is taken as host and port over tcp: "host:9000" becomes
  // "tcp,host:9000"; one with a comma passes unchanged.
  const std::string network =
      plan.to.find(',') == std::string::npos ? "tcp," + plan.to : plan.to;
  char stamp[KOR_TIMESTAMP_TEXT_LENGTH + 1] = {};
  // rc carries the first failure through the steps: no name, then the timestamp for the record,
  // then storing it.
  int32_t rc = name.empty() ? KOR_ERR_FAILURE : KorTimestampTextNow(stamp);
  // The proxy's own record: the temporary name lives only in this process and the target.
  if (rc == KOR_OK) rc = KorNameStoreRecord(KOR_NAMETYPE_NETWORK, name.c_str(), network.c_str(), stamp);
  // Starts as failure, so only a Transfer that ran every step with KOR_OK ends with exit 0.
  int status = kExitFailure;
  if (rc != KOR_OK) {
    std::fprintf(stderr, "korkeys: the address %s is not usable (%d)\n", plan.to.c_str(), rc);
  } else if (KorObject* object = KorNewInstance(KortiEncryptionKeyClass(), name.c_str(), {})) {
    auto* proxy = dynamic_cast<KortiEncryptionKey*>(object);
    if (proxy != nullptr) status = Transfer(proxy, data, plan.mode);
    KorObjectRelease(object);
  }
  // Removed after every outcome, including a failed store, so the temporary name does not outlive
  // this call.
  KorNameRemoveRecord(KOR_NAMETYPE_NETWORK, name.c_str());
  // The sent bytes are wiped before the runtime stops.
  KorWipe(data.data(), data.size());
  handle->shutdownRuntime();
  return status;
}

}  // namespace

// Options may stand anywhere on the line; every other word goes to args, a lone "-" included.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool keyFromStdin = false;
  SendPlan send;
  int modes = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (arg == "--secrets") {
      if (i + 1 >= argc) return Usage("--secrets needs a file");
      // Set during parsing, before CheckSecrets or any command loads the secrets.
      KorSecretsUsePath(argv[++i]);
    } else if (arg == "--key-stdin") {
      keyFromStdin = true;
    } else if (arg == "--to" || arg == "--conf") {
      if (i + 1 >= argc) return Usage((arg + " needs a value").c_str());
      (arg == "--to" ? send.to : send.conf) = argv[++i];
    } else if (arg == "--replace" || arg == "--delete") {
      // Each flag is counted, and the last one sets the mode; send refuses more than one.
      send.mode = arg == "--replace" ? KOR_KEY_WRITE_REPLACE : KOR_KEY_WRITE_DELETE;
      ++modes;
    } else if (arg.size() > 1 && arg[0] == '-') {
      PrintRefusedCommandLine("korkeys", "unknown option " + arg, kUsage);
      return kExitUsage;
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 2) return Usage(args.empty() ? "no command" : "no key file");
  const std::string& command = args[0];
  // The send options are refused for every other command instead of being ignored.
  if (command != "send" && (!send.to.empty() || !send.conf.empty() || modes > 0)) {
    return Usage("--to, --conf, --replace and --delete belong to send");
  }
  const char* path = args[1].c_str();
  int status = kExitUsage;
  // Each command checks its exact word count and refuses --key-stdin, which only add accepts.
  if (command == "create" && args.size() == 2 && !keyFromStdin) {
    status = CheckSecrets() ? Create(path) : kExitFailure;
  } else if (command == "list" && args.size() == 2 && !keyFromStdin) {
    status = CheckSecrets() ? List(path) : kExitFailure;
  } else if (command == "add" && (args.size() == 4 || args.size() == 5)) {
    // Five words mean a CIPHER was given; otherwise AES-128.
    status = CheckSecrets() ? Add(path, args[2].c_str(), args[3].c_str(),
                                  args.size() == 5 ? args[4].c_str() : "AES-128", keyFromStdin)
                             : kExitFailure;
  } else if (command == "remove" && args.size() == 4 && !keyFromStdin) {
    status = CheckSecrets() ? Remove(path, args[2].c_str(), args[3].c_str()) : kExitFailure;
  } else if (command == "pair" && args.size() == 4 && !keyFromStdin) {
    status = CheckSecrets() ? Pair(path, args[2].c_str(), args[3].c_str()) : kExitFailure;
  } else if (command == "send" && args.size() == 2 && !keyFromStdin) {
    // Both values are checked here, not while parsing, since only send needs them.
    if (send.to.empty() || send.conf.empty()) return Usage("send needs --to and --conf");
    if (modes > 1) return Usage("--replace and --delete exclude each other");
    status = CheckSecrets() ? Send(path, send) : kExitFailure;
  } else {
    return Usage(("wrong use of command " + command).c_str());
  }
  return status;
}
