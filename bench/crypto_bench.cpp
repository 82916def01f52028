// The middleware's AES-128-ECB encryption, SHA-1 and CMAC-AES-128 over messages of 64 B,
// 1 KiB and 64 KiB, side by side with OpenSSL (EVP and EVP_MAC) on the same buffers and
// key. Prints ours/openssl throughput for each at the end.
//
// Ours runs twice: on the processor's AES / SHA instructions when it has them (the
// hardware path, chosen at run time) and with KorCryptoForcePortable (the portable
// path). Each op is measured through its core (KorAesEncryptBlocks, KorSha1, KorCmacTag
// with the subkeys derived once) and through the instance the transports use (encrypt,
// digest, cmacGenerate: an allocation per call; the key was expanded when the instance
// was initialised, the CMAC subkeys on its first tag, and encrypt reads the input
// straight into its output).
//
// OpenSSL also runs twice. Its copy without AES-NI / SHA-NI (the peer of our portable
// path) runs in a child process, since OpenSSL reads OPENSSL_ia32cap once, when it is
// loaded; the child's table is echoed here. Without those instructions OpenSSL still
// uses its SSSE3 / AVX2 code, so the portable ratios compare our plain C with SIMD.
//
// On a busy machine use --benchmark_repetitions=10: the ratios then take each
// benchmark's fastest repetition. They compare CPU times: every operation here runs on
// one thread, ours and OpenSSL's alike, and on a shared machine the wall time also
// counts the slices other processes took (the table shows both).
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_flags.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/transport/security/aes_cipher.h"
#include "kor/src/transport/security/block_cipher.h"
#include "kor/src/transport/security/cmac.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "bench/bench_reporter.h"

namespace {

// Message sizes; the largest is the buffer of the output check.
constexpr int64_t kSizes[] = {64, 1024, 64 * 1024};
constexpr size_t kBytes = 64 * 1024;
constexpr size_t kBlocks = kBytes / 16;
constexpr int32_t kRounds = 10;
// Goals: the AES and SHA-1 cores and instances on the hardware path, and the AES
// instance, whose only cost above its core is the output buffer it hands out; CMAC with
// AES-NI, which costs the same rounds as OpenSSL's; SHA-1 without SHA-NI, whose rounds
// are the same scalar chain as OpenSSL's (its schedule in SIMD, ours in SSE2).
constexpr double kGoal = 0.8;
constexpr double kAesInstanceGoal = 0.9;
constexpr double kCmacGoal = 0.95;
constexpr double kPortableSha1Goal = 0.8;
constexpr bool kCpuTime = true;
constexpr uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                              0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};

// Clears OpenSSL's AES-NI, PCLMULQDQ (first word), SHA, VAES and VPCLMULQDQ (second word).
constexpr const char* kOpensslNoNi = "~0x200000200000000:~0x60020000000";
constexpr const char* kChildFlag = "--openssl_child";
constexpr const char* kResultTag = "#result ";

const std::vector<uint8_t>& Message() {
  static const std::vector<uint8_t> message = [] {
    std::vector<uint8_t> m(kBytes);
    std::mt19937 random(20240607u);
    for (uint8_t& b : m) b = static_cast<uint8_t>(random());
    return m;
  }();
  return message;
}

void Touch(const void* p) {
  benchmark::DoNotOptimize(p);
  benchmark::ClobberMemory();
}

size_t Size(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Sets the path for the benchmark's life and puts the hardware path back after it.
class Path {
 public:
  explicit Path(bool portable) { KorCryptoForcePortable(portable); }
  ~Path() { KorCryptoForcePortable(false); }
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;
};

// ---- ours: the cores ------------------------------------------------------------

struct AesKey {
  uint8_t schedule[KOR_AES_MAX_SCHEDULE] = {};
  AesKey() { KorAesExpandKey(kKey, 16, schedule); }
};

// CBC chaining for the CMAC, as the cipher instance supplies it.
void AesChain(void* context, uint8_t* state, const uint8_t* blocks, size_t count) {
  KorAesCbcMac(static_cast<const AesKey*>(context)->schedule, kRounds, state, blocks, count);
}

void OursAesCore(benchmark::State& state, bool portable) {
  const Path path(portable);
  const AesKey key;
  const std::vector<uint8_t>& in = Message();
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    KorAesEncryptBlocks(key.schedule, kRounds, in.data(), out.data(), Size(state) / 16);
    Touch(out.data());
  }
  SetBytes(state);
}

void OursSha1Core(benchmark::State& state, bool portable) {
  const Path path(portable);
  const std::vector<uint8_t>& in = Message();
  uint8_t digest[KOR_SHA1_SIZE] = {};
  for (auto _ : state) {
    KorSha1(in.data(), Size(state), digest);
    Touch(digest);
  }
  SetBytes(state);
}

void OursCmacCore(benchmark::State& state, bool portable) {
  const Path path(portable);
  AesKey key;
  KorCmacSubkeys subkeys;
  KorCmacDeriveSubkeys(16, AesChain, &key, &subkeys);
  const std::vector<uint8_t>& in = Message();
  uint8_t tag[16] = {};
  for (auto _ : state) {
    KorCmacTag(subkeys, AesChain, &key, in.data(), Size(state), tag);
    Touch(tag);
  }
  SetBytes(state);
}

// ---- ours: the instances --------------------------------------------------------

KorCipher* NewAes() {
  KorCipher* aes = KorAesCipherCreate(KOR_CIPHER_AES128);
  KorErrorInfo error;
  if (aes != nullptr && aes->init(1, kKey, 16, &error) != KOR_OK) {
    aes->destroy();
    return nullptr;
  }
  return aes;
}

void OursAesInstance(benchmark::State& state, bool portable) {
  const Path path(portable);
  KorCipher* aes = NewAes();
  if (aes == nullptr) {
    state.SkipWithError("KorAesCipherCreate / init failed");
    return;
  }
  const std::vector<uint8_t>& in = Message();
  KorErrorInfo error;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    if (aes->encrypt(in.data(), static_cast<uint32_t>(Size(state)), &out, &error) <= 0) {
      state.SkipWithError("encrypt failed");
      break;
    }
    Touch(out);
    aes->freeBuffer(out);
  }
  aes->destroy();
  SetBytes(state);
}

void OursSha1Instance(benchmark::State& state, bool portable) {
  const Path path(portable);
  KorDigest* sha = KorSha1DigestCreate(KOR_DIGEST_SHA1);
  if (sha == nullptr) {
    state.SkipWithError("KorSha1DigestCreate failed");
    return;
  }
  const std::vector<uint8_t>& in = Message();
  KorErrorInfo error;
  for (auto _ : state) {
    uint8_t* out = nullptr;
    if (sha->digest(in.data(), static_cast<uint32_t>(Size(state)), &out, &error) <= 0) {
      state.SkipWithError("digest failed");
      break;
    }
    Touch(out);
    KorFree(out);
  }
  sha->destroy();
  SetBytes(state);
}

void OursCmacInstance(benchmark::State& state, bool portable) {
  const Path path(portable);
  KorCipher* aes = NewAes();
  if (aes == nullptr) {
    state.SkipWithError("KorAesCipherCreate / init failed");
    return;
  }
  const std::vector<uint8_t>& in = Message();
  KorErrorInfo error;
  for (auto _ : state) {
    uint8_t* tag = nullptr;
    if (aes->cmacGenerate(0, in.data(), static_cast<uint32_t>(Size(state)), &tag, &error) <= 0) {
      state.SkipWithError("cmacGenerate failed");
      break;
    }
    Touch(tag);
    aes->freeBuffer(tag);
  }
  aes->destroy();
  SetBytes(state);
}

// ---- OpenSSL: contexts made once, as a caller that keeps them would ---------------

bool OpensslAes(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, size_t n) {
  int length = 0;
  return EVP_EncryptUpdate(ctx, out, &length, in, static_cast<int>(n)) == 1 &&
         static_cast<size_t>(length) == n;
}

EVP_CIPHER_CTX* NewOpensslAes() {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = cipher != nullptr && ctx != nullptr &&
            EVP_EncryptInit_ex2(ctx, cipher, kKey, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  EVP_CIPHER_free(cipher);
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

bool OpensslSha1(EVP_MD_CTX* ctx, const EVP_MD* md, const uint8_t* in, size_t n, uint8_t* digest) {
  unsigned int length = 0;
  return EVP_DigestInit_ex2(ctx, md, nullptr) == 1 && EVP_DigestUpdate(ctx, in, n) == 1 &&
         EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == KOR_SHA1_SIZE;
}

EVP_MAC_CTX* NewOpensslCmac() {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  EVP_MAC_free(mac);
  char cipherName[] = "AES-128-CBC";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipherName, 0),
      OSSL_PARAM_construct_end()};
  if (ctx == nullptr || EVP_MAC_init(ctx, kKey, sizeof(kKey), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Restarts with the key and its subkeys already set, as KorCmacTag starts from them.
bool OpensslCmac(EVP_MAC_CTX* ctx, const uint8_t* in, size_t n, uint8_t* tag) {
  size_t length = 0;
  return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, in, n) == 1 &&
         EVP_MAC_final(ctx, tag, &length, 16) == 1 && length == 16;
}

void OpensslAesBench(benchmark::State& state) {
  EVP_CIPHER_CTX* ctx = NewOpensslAes();
  if (ctx == nullptr) {
    state.SkipWithError("AES-128-ECB set-up failed");
    return;
  }
  const std::vector<uint8_t>& in = Message();
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    if (!OpensslAes(ctx, in.data(), out.data(), Size(state))) {
      state.SkipWithError("EVP_EncryptUpdate failed");
      break;
    }
    Touch(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

void OpensslSha1Bench(benchmark::State& state) {
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    state.SkipWithError("SHA1 set-up failed");
  } else {
    const std::vector<uint8_t>& in = Message();
    uint8_t digest[KOR_SHA1_SIZE] = {};
    for (auto _ : state) {
      if (!OpensslSha1(ctx, md, in.data(), Size(state), digest)) {
        state.SkipWithError("EVP_Digest failed");
        break;
      }
      Touch(digest);
    }
    SetBytes(state);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

void OpensslCmacBench(benchmark::State& state) {
  EVP_MAC_CTX* ctx = NewOpensslCmac();
  if (ctx == nullptr) {
    state.SkipWithError("CMAC set-up failed");
    return;
  }
  const std::vector<uint8_t>& in = Message();
  uint8_t tag[16] = {};
  for (auto _ : state) {
    if (!OpensslCmac(ctx, in.data(), Size(state), tag)) {
      state.SkipWithError("EVP_MAC failed");
      break;
    }
    Touch(tag);
  }
  EVP_MAC_CTX_free(ctx);
  SetBytes(state);
}

// ---- what the run uses, and do both give the same bytes (reported, never a verdict) --

// CPUID leaf 7: SHA in EBX bit 29, VAES in ECX bit 9. Not every compiler's
// __builtin_cpu_supports knows these two names.
bool Leaf7Bit(bool inEbx, unsigned int bit) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return ((inEbx ? ebx : ecx) & (1u << bit)) != 0;
}

void PrintCpu() {
  __builtin_cpu_init();
  auto yes = [](int has) { return has != 0 ? "yes" : "no"; };
  std::printf("cpu: AES-NI %s, SHA-NI %s, PCLMULQDQ %s, AVX2 %s, VAES %s, AVX-512F %s\n",
              yes(__builtin_cpu_supports("aes")), yes(Leaf7Bit(true, 29)),
              yes(__builtin_cpu_supports("pclmul")), yes(__builtin_cpu_supports("avx2")),
              yes(Leaf7Bit(false, 9)), yes(__builtin_cpu_supports("avx512f")));
  KorCryptoForcePortable(false);
  std::printf("ours, hardware path: AES instructions %s, SHA instructions %s\n",
              yes(KorCryptoUseAesInstructions()), yes(KorCryptoUseShaInstructions()));
  const char* env = std::getenv("OPENSSL_ia32cap");
  std::printf("openssl: %s, OPENSSL_ia32cap %s; its no-NI copy runs with %s\n",
              OpenSSL_version(OPENSSL_VERSION), env != nullptr ? env : "unset", kOpensslNoNi);
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    s += two;
  }
  return s;
}

void CheckOutputs() {
  const std::vector<uint8_t>& in = Message();
  const AesKey key;
  std::vector<uint8_t> theirs(kBytes);
  uint8_t theirDigest[KOR_SHA1_SIZE] = {};
  uint8_t theirTag[16] = {};
  EVP_CIPHER_CTX* aes = NewOpensslAes();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_MAC_CTX* cmac = NewOpensslCmac();
  const bool aesOk = aes != nullptr && OpensslAes(aes, in.data(), theirs.data(), kBytes);
  const bool shaOk =
      md != nullptr && sha != nullptr && OpensslSha1(sha, md, in.data(), kBytes, theirDigest);
  const bool cmacOk = cmac != nullptr && OpensslCmac(cmac, in.data(), kBytes, theirTag);
  EVP_CIPHER_CTX_free(aes);
  EVP_MD_CTX_free(sha);
  EVP_MD_free(md);
  EVP_MAC_CTX_free(cmac);
  for (bool portable : {false, true}) {
    const Path path(portable);
    const char* name = portable ? "portable" : "hardware";
    std::vector<uint8_t> ours(kBytes);
    KorAesEncryptBlocks(key.schedule, kRounds, in.data(), ours.data(), kBlocks);
    // The instance too: it encrypts from the input straight into its own buffer.
    bool instanceSame = false;
    if (KorCipher* instance = NewAes(); instance != nullptr) {
      uint8_t* out = nullptr;
      KorErrorInfo error;
      const int32_t n = instance->encrypt(in.data(), static_cast<uint32_t>(kBytes), &out, &error);
      instanceSame = n == static_cast<int32_t>(kBytes) && aesOk &&
                     std::memcmp(out, theirs.data(), kBytes) == 0;
      instance->freeBuffer(out);
      instance->destroy();
    }
    uint8_t digest[KOR_SHA1_SIZE] = {};
    KorSha1(in.data(), in.size(), digest);
    uint8_t tag[16] = {};
    AesKey copy = key;
    KorCmacCompute(16, AesChain, &copy, in.data(), in.size(), tag);
    std::printf("check %s: AES-128-ECB %s (instance %s), SHA-1 %s (%s), CMAC %s (%s)\n", name,
                !aesOk ? "openssl failed" : ours == theirs ? "same as openssl" : "DIFFERS",
                instanceSame ? "same" : "DIFFERS",
                !shaOk ? "openssl failed"
                : std::memcmp(digest, theirDigest, sizeof(digest)) == 0 ? "same as openssl"
                                                                       : "DIFFERS",
                Hex(digest, sizeof(digest)).c_str(),
                !cmacOk ? "openssl failed"
                : std::memcmp(tag, theirTag, sizeof(tag)) == 0 ? "same as openssl"
                                                               : "DIFFERS",
                Hex(tag, sizeof(tag)).c_str());
  }
}

// ---- the child: OpenSSL alone, without AES-NI / SHA-NI --------------------------

// Runs this program again with OpenSSL's instructions masked; echoes its table and
// takes its best times. The parent's own flags go along (the output file's do not).
void RunChild(const std::vector<std::string>& args, RatioReporter& reporter) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::printf("openssl no-NI child: pipe failed\n");
    return;
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::printf("openssl no-NI child: fork failed\n");
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("OPENSSL_ia32cap", kOpensslNoNi, 1);
    std::vector<std::string> own = {args[0], kChildFlag};
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i].rfind("--benchmark_out", 0) != 0) own.push_back(args[i]);
    }
    std::vector<char*> argv;
    for (std::string& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[1024];
  while (in != nullptr && std::fgets(line, sizeof(line), in) != nullptr) {
    const std::string s = line;
    const size_t tag = s.find(kResultTag);
    if (tag != std::string::npos) {
      const size_t from = tag + std::strlen(kResultTag);
      const size_t tab = s.rfind('\t');
      if (tab != std::string::npos && tab > from) {
        const std::string name = s.substr(from, tab - from);
        reporter.Add(name, std::strtod(s.c_str() + tab + 1, nullptr));
      }
    } else {
      std::fputs(line, stdout);
    }
  }
  if (in != nullptr) std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("openssl no-NI child: ended with status %d\n", status);
  }
  std::fflush(stdout);
}

// ---- the ratios -----------------------------------------------------------------

struct Ratio {
  const char* op = "";
  const char* path = "";
  const char* ours = "";  // benchmark names, without the size
  const char* peer = "";
  double goal = 0;  // 0: none
};

const Ratio kRatios[] = {
    {"AES-128-ECB", "hardware", "AES-128-ECB/ours/hardware/KorAesEncryptBlocks",
     "AES-128-ECB/openssl", kGoal},
    {"AES-128-ECB", "hardware (instance encrypt)", "AES-128-ECB/ours/hardware/encrypt",
     "AES-128-ECB/openssl", kAesInstanceGoal},
    {"AES-128-ECB", "portable", "AES-128-ECB/ours/portable/KorAesEncryptBlocks",
     "AES-128-ECB/openssl_no_ni", 0},
    {"AES-128-ECB", "portable (instance encrypt)", "AES-128-ECB/ours/portable/encrypt",
     "AES-128-ECB/openssl_no_ni", 0},
    {"SHA-1", "hardware", "SHA-1/ours/hardware/KorSha1", "SHA-1/openssl", kGoal},
    {"SHA-1", "hardware (instance digest)", "SHA-1/ours/hardware/digest", "SHA-1/openssl", kGoal},
    {"SHA-1", "portable", "SHA-1/ours/portable/KorSha1", "SHA-1/openssl_no_ni", kPortableSha1Goal},
    {"SHA-1", "portable (instance digest)", "SHA-1/ours/portable/digest", "SHA-1/openssl_no_ni",
     kPortableSha1Goal},
    {"CMAC-AES-128", "hardware", "CMAC-AES-128/ours/hardware/KorCmacTag", "CMAC-AES-128/openssl",
     kCmacGoal},
    {"CMAC-AES-128", "hardware (instance cmacGenerate)", "CMAC-AES-128/ours/hardware/cmacGenerate",
     "CMAC-AES-128/openssl", kCmacGoal},
    {"CMAC-AES-128", "portable", "CMAC-AES-128/ours/portable/KorCmacTag",
     "CMAC-AES-128/openssl_no_ni", 0},
    {"CMAC-AES-128", "portable (instance cmacGenerate)", "CMAC-AES-128/ours/portable/cmacGenerate",
     "CMAC-AES-128/openssl_no_ni", 0},
};

void Us(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes) b->Arg(size);
  b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  });
}

void RegisterOpenssl(const std::string& suffix) {
  Us(benchmark::RegisterBenchmark(("AES-128-ECB/" + suffix).c_str(), OpensslAesBench));
  Us(benchmark::RegisterBenchmark(("SHA-1/" + suffix).c_str(), OpensslSha1Bench));
  Us(benchmark::RegisterBenchmark(("CMAC-AES-128/" + suffix).c_str(), OpensslCmacBench));
}

void RegisterOurs() {
  for (bool portable : {false, true}) {
    const std::string path = portable ? "/ours/portable/" : "/ours/hardware/";
    Us(benchmark::RegisterBenchmark(("AES-128-ECB" + path + "KorAesEncryptBlocks").c_str(),
                                    OursAesCore, portable));
    Us(benchmark::RegisterBenchmark(("AES-128-ECB" + path + "encrypt").c_str(), OursAesInstance,
                                    portable));
    Us(benchmark::RegisterBenchmark(("SHA-1" + path + "KorSha1").c_str(), OursSha1Core,
                                    portable));
    Us(benchmark::RegisterBenchmark(("SHA-1" + path + "digest").c_str(), OursSha1Instance,
                                    portable));
    Us(benchmark::RegisterBenchmark(("CMAC-AES-128" + path + "KorCmacTag").c_str(), OursCmacCore,
                                    portable));
    Us(benchmark::RegisterBenchmark(("CMAC-AES-128" + path + "cmacGenerate").c_str(),
                                    OursCmacInstance, portable));
  }
}

int ChildMain(int argc, char** argv) {
  RegisterOpenssl("openssl_no_ni");
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(kCpuTime);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [name, time] : reporter.Best()) {
    std::printf("%s%s\t%.17g\n", kResultTag, name.c_str(), time);
  }
  return 0;
}

const char kUsage[] =
    "usage: crypto_bench [benchmark flags]\n"
    "Times the middleware's AES-128-ECB, SHA-1 and CMAC-AES-128 over 64 B, 1 KiB and 64 KiB\n"
    "beside OpenSSL on the same buffers, and prints ours/openssl throughput.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) {
    argv[1] = argv[0];
    return ChildMain(argc - 1, argv + 1);
  }
  const std::vector<std::string> args(argv, argv + argc);
  benchsite::ReadBenchmarkFlags("crypto_bench", kUsage, &argc, argv);
  RegisterOurs();
  RegisterOpenssl("openssl");
  PrintCpu();
  CheckOutputs();
  RatioReporter reporter(kCpuTime);
  RunChild(args, reporter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  for (const Ratio& r : kRatios) {
    const bool portable = std::strstr(r.peer, "no_ni") != nullptr;
    for (int64_t size : kSizes) {
      const std::string suffix = "/" + std::to_string(size);
      const double* ours = reporter.Time(r.ours + suffix);
      const double* peer = reporter.Time(r.peer + suffix);
      if (ours == nullptr || peer == nullptr || *ours <= 0) continue;
      // CPU times per message: the inverse of throughput.
      const double ratio = *peer / *ours;
      std::printf("ratio %s %s, %lld B: ours/%s throughput = %.2fx", r.op, r.path,
                  static_cast<long long>(size),
                  portable ? "openssl without AES-NI/SHA-NI" : "openssl", ratio);
      if (r.goal > 0) {
        std::printf(" (goal >= %.2fx%s)", r.goal, ratio >= r.goal ? "" : ", under");
      }
      std::printf("\n");
    }
  }
  return 0;
}
