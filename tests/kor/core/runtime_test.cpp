/*
 * Tests the runtime's start-up and shutdown, the function slots of its handle, the registration
 * table for transports, broadcast factories, ciphers and digests, exit hooks, and the dispatch of
 * bind and unbind notices. The fixture copies the shipped resource files into memory in SetUp. A
 * test edits that map, then calls Start, which writes the files into the test's folder and creates
 * the runtime from them. TearDown shuts down any runtime still running, so the next test can start
 * one again. A small display class with a describe method stands in for a local object. The
 * shipped files have no usable key settings, so a normal start returns KOR_ERR_NO_KEY but still
 * gives a working handle.
 */
#include "kor/src/core/kor_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/transport/broadcast/broadcast.h"
#include "kor/src/transport/security/sha1_digest.h"
#include "kor/src/transport/tcp/tcp_transport.h"
#include "kor/src/transport/udp/udp_transport.h"
#include "tests/support/secrets_fixture.h"
#include "tests/support/support.h"

namespace {

// SetUp copies each of these into files_. A test can erase an entry, so that file is not written,
// or edit its content before Start.
const char* const kShippedFiles[] = {"kor.conf",    "objects.local", "name.ini",
                                     "class.ini",   "network.ini",   "key.ini"};

// Reads the whole file through its stream buffer. A file that can't be opened gives empty content
// rather than an error.
std::string ReadShipped(const std::string& name) {
  std::ifstream in(std::string(GUI_SOURCE_DIR) + "/resources/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- The example's display class: one method, describe(n) -> "name:n", result 2n. ----

const KorTypeId kDescribeIn[] = {KOR_TYPE_INT32, nullptr};
// The reply types in the order setReply gets them in DescribeSkeleton: the string first, then the
// int. The list ends with nullptr.
const KorTypeId kDescribeOut[] = {KOR_TYPE_STRING, KOR_TYPE_INT32, nullptr};

// Reads one int32 argument n and replies with the object's name joined to n by a colon, plus 2n.
// For the object "guihost.display" and n=21 the reply is "guihost.display:21" and 42. If reading
// the arguments fails, it returns KOR_ERR_INVALID_ARGUMENT and sets no reply.
int32_t DescribeSkeleton(KorObject* object, KorRequest* request) {
  int32_t n = 0;
  const KorDest args[] = {KorDest::Int32(&n)};
  if (object->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  const std::string text = std::string(object->getName()) + ":" + std::to_string(n);
  const KorValue reply[] = {KorValue::String(text.c_str()), KorValue::Int32(2 * n)};
  return object->setReply(request, reply);
}

// The class records below don't list this method. Tests pass it straight to prepareCall.
const KorMethod kDescribe{"describe", DescribeSkeleton, kDescribeIn, kDescribeOut,
                          KOR_METHOD_ORDINARY};

// Builds a class record that derives from the base object class and uses the base constructor.
// Only the name and the flags differ between the three globals.
KorClass MakeDisplayClass(const char* name, uint32_t flags) {
  KorClass klass;
  klass.name = name;
  klass.flags = flags;
  klass.construct = KorObjectConstruct;
  klass.parent = KorObjectClass();
  return klass;
}

// The ordinary class serves KorNew. The static records for the same name serve
// KorClassLoaderStaticInstance, and "GuiViewer" serves a name that is served elsewhere.
KorClass gDisplayClass = MakeDisplayClass("GuiDisplay", 0);
KorClass gStaticDisplayClass = MakeDisplayClass("GuiDisplay", KOR_CLASS_STATIC);
KorClass gStaticViewerClass = MakeDisplayClass("GuiViewer", KOR_CLASS_STATIC);

// Starts the runtime over a copy of the shipped files in the test's folder; a test
// changes the files it is about first.
class RuntimeTest : public testsupport::SecretsFixture {
 protected:
  // Reads the shipped files fresh for each test, so edits made to files_ in one test never reach
  // another.
  void SetUp() override {
    SecretsFixture::SetUp();
    for (const char* name : kShippedFiles) files_[name] = ReadShipped(name);
  }
  void TearDown() override {
    // A test can end with the runtime still up. Without this shutdown, the next Start would get
    // KOR_ERR_STATE, as SecondStartIsRefusedAndLeavesTheFirst shows.
    if (Korrt* handle = KorRuntimeGetHandle()) handle->shutdownRuntime();
    SecretsFixture::TearDown();
  }

  // Writes only the files that are in the map. A file erased from files_ is not removed from disk,
  // so FailedStartLeavesNothingBehind clears the folder itself.
  void WriteFiles() {
    for (const auto& [name, content] : files_) dir_.Write(name, content);
  }

  // start.configPath points into configPath_. Keeping that string as a member keeps the pointer
  // valid after Start returns.
  int32_t Start(Korrt** out) {
    WriteFiles();
    configPath_ = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = configPath_.c_str();
    start.folder = dir_.path().c_str();
    return KorRuntimeCreate(&start, out);
  }

  // Starts without a usable key configuration, as the shipped files do.
  Korrt* StartRunning() {
    Korrt* handle = nullptr;
    // The shipped files lack keys, so KOR_ERR_NO_KEY is the expected result here, and a handle
    // comes back anyway.
    EXPECT_EQ(Start(&handle), KOR_ERR_NO_KEY);
    EXPECT_NE(handle, nullptr);
    return handle;
  }

  // Maps each file name to the content that WriteFiles will write.
  std::map<std::string, std::string> files_;
  std::string configPath_;
  // Collects log lines, so a test can count the messages that contain a given text.
  testsupport::LogCapture log_;
};

// ---- The operation table. ----

TEST(KorrtTable, SlotsCarryTheirOperationNames) {
  // Each row pairs a slot index with the operation name it must carry, in both directions.
  const struct {
    int32_t slot;
    const char* name;
  } kTable[] = {{0, "startServer"},
                {1, "addExitHook"},
                {2, "shutdownRuntime"},
                {3, "registerClass"},
                {4, "unregisterClass"},
                {5, "getConfig"},
                {6, "getConfigInt"},
                {7, "getNetworkTypeCount"},
                {8, "getNetworkType"},
                {9, "setConfig"},
                {10, "lookupName"},
                {11, "bindName"},
                {12, "unbindName"},
                {13, "checkAlive"},
                {14, "KorrtBroadcastSend"},
                {15, "setOnBindHandler"},
                {16, "clearOnBindHandler"},
                {17, "setOnUnbindHandler"},
                {18, "clearOnUnbindHandler"},
                {19, "setBroadcastErrorHandler"},
                {20, "clearBroadcastErrorHandler"},
                {21, "isLocalObject"},
                {22, "getNameList"},
                {23, "freeNameList"},
                {24, "getNameListCount"},
                {25, "getNameListItem"},
                {26, "registerInterface"},
                {27, "unregisterInterface"},
                {28, "registerLocalObject"},
                {29, "unregisterLocalObject"},
                {30, "findLocalObject"},
                {31, "getCommunicationError"},
                {32, "registerCpl"},
                {33, "registerBroadcastFactory"},
                {34, "registerCipher"},
                {35, "registerDigest"}};
  // Fails the build if the table and the slot count drift apart.
  static_assert(std::size(kTable) == KORRT_SLOT_COUNT);
  for (const auto& row : kTable) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(KorrtSlotName(row.slot), row.name);
    EXPECT_EQ(KorrtSlotOf(row.name), row.slot);
  }
  // An index below zero or at the count has no name.
  EXPECT_EQ(KorrtSlotName(-1), nullptr);
  EXPECT_EQ(KorrtSlotName(KORRT_SLOT_COUNT), nullptr);
  // Name lookup is case-sensitive, and a null name finds no slot.
  EXPECT_EQ(KorrtSlotOf("registercpl"), -1);
  EXPECT_EQ(KorrtSlotOf(nullptr), -1);
  // The registration slot is registerCpl, which is slot 32 in the table above.
  EXPECT_STREQ(KorrtSlotName(KORRT_REGISTRATION_SLOT), "registerCpl");
}

TEST_F(RuntimeTest, EverySlotOfTheHandleIsFilled) {
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  using Slot = void (*)();
  // The static_assert ties the size of Korrt to one function pointer per slot. The memcpy can then
  // view the handle as an array, and any null entry reports its name.
  Slot slots[KORRT_SLOT_COUNT] = {};
  static_assert(sizeof slots == sizeof(Korrt));
  std::memcpy(slots, handle, sizeof slots);
  for (int32_t slot = 0; slot < KORRT_SLOT_COUNT; ++slot) {
    EXPECT_NE(slots[slot], nullptr) << KorrtSlotName(slot);
  }
}

// The shipped settings have EnableBroadcast=0, so there is no DISCOVER to send and no
// broadcast transfer whose errors a handler could take.
TEST_F(RuntimeTest, BroadcastSlotsRefuseWhileBroadcastIsOff) {
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  // Each call runs while the array is built. The loop only compares the stored results.
  const struct {
    const char* slot;
    int32_t result;
    int32_t expected;
  } kCases[] = {
      {"KorrtBroadcastSend", handle->KorrtBroadcastSend(), KOR_ERR_BROADCAST_DISABLED},
      {"setBroadcastErrorHandler",
       handle->setBroadcastErrorHandler([](int32_t, uint32_t, const char*) {}),
       KOR_ERR_NOT_READY},
      {"clearBroadcastErrorHandler", handle->clearBroadcastErrorHandler(), KOR_ERR_NOT_READY},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.result, c.expected) << c.slot;
}

// ---- Start-up and shutdown. ----

TEST_F(RuntimeTest, StartsFromTheShippedFilesTwiceAndCallsALocalObject) {
  // Two runs in a row show that shutdown leaves nothing that blocks a second start.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Korrt* handle = StartRunning();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(KorRuntimeGetHandle(), handle);
    EXPECT_STREQ(handle->getConfig(KOR_KEY_NETWORK_PARAM), "127.0.0.1:5000");
    EXPECT_EQ(handle->getNetworkTypeCount(), 1);
    EXPECT_TRUE(handle->isLocalObject("guihost.display"));

    // KorNew finds the class through the name table the runtime started.
    handle->registerClass(&gDisplayClass);
    // The name resolves to the class registered just above. The result is a local object.
    KorObject* display = KorNew("guihost.display");
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->isLocal());
    KorCall* call = nullptr;
    ASSERT_EQ(display->prepareCall(&kDescribe, &call), KOR_OK);
    const char* text = nullptr;
    int32_t result = 0;
    // 21 goes in, so describe answers "guihost.display:21" and 2*21 = 42.
    const KorValue in[] = {KorValue::Int32(21)};
    const KorDest out[] = {KorDest::String(&text), KorDest::Int32(&result)};
    EXPECT_EQ(display->invoke(call, in, out), KOR_OK);
    EXPECT_STREQ(text, "guihost.display:21");
    EXPECT_EQ(result, 42);
    display->releaseCall(call);

    // The local-object map lives with the runtime: its exit hook frees it.
    EXPECT_EQ(handle->registerLocalObject(display), KOR_OK);
    EXPECT_EQ(handle->findLocalObject("guihost.display"), display);
    // The class is unregistered before shutdown, so the next run registers it again.
    handle->unregisterClass(&gDisplayClass);
    handle->shutdownRuntime();
    EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
    // After shutdown the free lookup finds nothing, because the map went with the runtime.
    EXPECT_EQ(findLocalObject("guihost.display"), nullptr);
    // The runtime no longer holds the object, so the test releases its own reference.
    KorObjectRelease(display);
  }
}

TEST_F(RuntimeTest, StaticClassesGetInstancesOfTheirLocalObjectsOnly) {
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  handle->registerClass(&gStaticDisplayClass);
  handle->registerClass(&gStaticViewerClass);
  // The static record gives the single instance for a locally served name, and KorNew returns that
  // same instance.
  KorObject* display = KorClassLoaderStaticInstance(&gStaticDisplayClass, "guihost.display");
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(KorNew("guihost.display"), display);
  // guiclient.viewer has a class record but is served elsewhere.
  EXPECT_EQ(KorClassLoaderStaticInstance(&gStaticViewerClass, "guiclient.viewer"), nullptr);
}

// untouched acts as a sentinel. If it still holds its own address afterwards, the refused Start
// never wrote through its out pointer.
TEST_F(RuntimeTest, SecondStartIsRefusedAndLeavesTheFirst) {
  Korrt* first = StartRunning();
  ASSERT_NE(first, nullptr);
  Korrt untouched;
  Korrt* again = &untouched;
  log_.Clear();
  EXPECT_EQ(Start(&again), KOR_ERR_STATE);
  EXPECT_EQ(again, &untouched);
  EXPECT_EQ(KorRuntimeGetHandle(), first);
  EXPECT_STREQ(first->getConfig(KOR_KEY_NETWORK_PARAM), "127.0.0.1:5000");
  EXPECT_TRUE(first->isLocalObject("guihost.display"));
  // The first runtime still accepts calls after the refused start.
  EXPECT_EQ(first->setOnBindHandler([](const KorBindNotice*) {}), KOR_OK);
}

// Each case breaks one step of start-up and expects a given result code and log line. It then
// checks that every module probed below is down and that no handle was set.
TEST_F(RuntimeTest, FailedStartLeavesNothingBehind) {
  const struct {
    const char* what;
    const char* file;      // removed, or replaced by a folder when folder is set
    const char* addition;  // appended to kor.conf
    bool folder;
    int32_t result;
    const char* logged;
  } kCases[] = {
      {"no kor.conf", "kor.conf", "", false, KOR_ERR_IO, "Failed to initialize config. -6"},
      {"kor.conf unreadable", "kor.conf", "", true, KOR_ERR_IO,
       "Failed to initialize config. -6"},
      {"invalid setting", nullptr, "ConnectionTimeout=0\n", false, KOR_ERR_CONFIG,
       "Failed to initialize config. -5"},
      {"no broadcast socket starts", nullptr, "EnableBroadcast=1\nNetworkParam=0.0.0.0:5000\n",
       false, KOR_ERR_FORMAT, "Failed to startup broadcast. -8"},
      {"no objects.local", "objects.local", "", false, KOR_ERR_IO,
       "Failed to initialize name resolver. -6"},
  };
  // The pristine kor.conf is kept, so each case appends its addition to the original and not to
  // the previous case's edit.
  const std::string shippedConfig = files_["kor.conf"];
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : dir_.List()) {
      // Clears every file except kor.secrets, so a file erased from files_ doesn't survive from an
      // earlier case.
      if (name != "kor.secrets") std::remove(dir_.File(name).c_str());
    }
    files_["kor.conf"] = shippedConfig + c.addition;
    // Saves the map before the erase, so the next case starts from the full set of files.
    std::map<std::string, std::string> kept = files_;
    if (c.file != nullptr) files_.erase(c.file);
    if (c.folder) {
      // A folder at the file's path makes the config unreadable. It gives the same result as a
      // missing kor.conf.
      ASSERT_EQ(mkdir(dir_.File(c.file).c_str(), 0700), 0);
    }
    log_.Clear();
    Korrt* handle = nullptr;
    EXPECT_EQ(Start(&handle), c.result);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(KorRuntimeGetHandle(), nullptr);
    EXPECT_EQ(log_.CountContaining(c.logged), 1u);
    // Every module that had started is down again.
    EXPECT_EQ(KorConfigGetNetworkTypeCount(), -1);
    EXPECT_EQ(KorCipherCreate(KOR_CIPHER_AES128), nullptr);
    EXPECT_FALSE(KorNameResolverIsRunning());
    EXPECT_FALSE(KorClassLoaderRunning());
    if (c.folder) rmdir(dir_.File(c.file).c_str());
    files_ = kept;
  }
  // With the original config back, the same folder starts normally once more.
  files_["kor.conf"] = shippedConfig;
  EXPECT_NE(StartRunning(), nullptr);
}

// A start without keys still serves name binding, lookups and config reads.
TEST_F(RuntimeTest, WithoutKeysTheHandleStillWorks) {
  Korrt* handle = nullptr;
  EXPECT_EQ(Start(&handle), KOR_ERR_NO_KEY);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(KorRuntimeGetHandle(), handle);
  EXPECT_EQ(handle->bindName(KOR_NAMETYPE_NAME, "panel", "left"), KOR_OK);
  char* value = static_cast<char*>(handle->lookupName(KOR_NAMETYPE_NAME, "panel"));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "left");
  // The caller owns the looked-up value and frees it with KorFree.
  KorFree(value);
  // The configured value 3 wins over the default 9 given here.
  EXPECT_EQ(handle->getConfigInt(KOR_KEY_MAX_REQUEST_RETRIES, 9), 3);
}

TEST_F(RuntimeTest, KeysAreServedWhileRunningAndForgottenAtShutdown) {
  // Builds one AES-128 key record from SHA-1 hashes of the user and group names and saves it to
  // a.keys. The config lines appended below point at that file and select the user,group pair as
  // the default key, so Start returns KOR_OK.
  KorKeyRecord* record = KorKeyRecordCreate();
  ASSERT_NE(record, nullptr);
  KorSha1(reinterpret_cast<const uint8_t*>("alice"), 5, record->userHash);
  KorSha1(reinterpret_cast<const uint8_t*>("staff"), 5, record->groupHash);
  record->cipherId = KOR_CIPHER_AES128;
  record->keyLength = 16;
  std::memset(record->key, 0x5a, 16);
  ASSERT_EQ(KorKeyFileSave(dir_.File("a.keys").c_str(), &record, 1), KOR_OK);
  KorKeyRecordFree(record);
  files_["kor.conf"] += "EncryptionKeyFile=" + dir_.File("a.keys") +
                        "\nDefaultEncryptionKey=alice,staff\n";

  // Sixteen bytes: seven letters, with the rest zero-filled.
  const uint8_t plain[16] = {'r', 'u', 'n', 't', 'i', 'm', 'e'};
  uint8_t* sealed = nullptr;
  Korrt* handle = nullptr;
  ASSERT_EQ(Start(&handle), KOR_OK);
  ASSERT_NE(handle, nullptr);
  // The default key through the installed provider and the registered AES.
  ASSERT_EQ(KorCipherEncrypt(nullptr, KOR_CIPHER_SELECT_DEFAULT, plain, 16, &sealed, nullptr),
            16);
  // The sealed block differs from the plain text, so the default key was really applied.
  EXPECT_NE(std::memcmp(sealed, plain, 16), 0);
  KorFree(sealed);
  handle->shutdownRuntime();

  sealed = nullptr;
  // After shutdown the default key is gone. Encryption fails with KOR_ERR_NO_KEY and leaves the
  // output pointer null.
  EXPECT_EQ(KorCipherEncrypt(nullptr, KOR_CIPHER_SELECT_DEFAULT, plain, 16, &sealed, nullptr),
            KOR_ERR_NO_KEY);
  EXPECT_EQ(sealed, nullptr);
  // The registered ciphers are cleared at shutdown too.
  EXPECT_EQ(KorCipherCreate(KOR_CIPHER_AES128), nullptr);
}

// A global, because the hooks are lambdas without captures that convert to plain function
// pointers.
std::vector<int> gHookRuns;

TEST_F(RuntimeTest, ExitHooksRunInOrderOnce) {
  gHookRuns.clear();
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  // A null hook is refused.
  EXPECT_EQ(handle->addExitHook(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(handle->addExitHook([] { gHookRuns.push_back(1); }), KOR_OK);
  EXPECT_EQ(handle->addExitHook([] { gHookRuns.push_back(2); }), KOR_OK);
  EXPECT_EQ(handle->addExitHook([] { gHookRuns.push_back(3); }), KOR_OK);
  handle->shutdownRuntime();
  // Shutdown ran each hook once, in the order they were added.
  EXPECT_EQ(gHookRuns, (std::vector<int>{1, 2, 3}));

  // The list went with the runtime: the next run starts without them.
  handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  handle->shutdownRuntime();
  // No hook ran again, so the list did not carry over into the second run.
  EXPECT_EQ(gHookRuns.size(), 3u);
}

TEST_F(RuntimeTest, StartStopTwiceLeavesNoThreadNorRegistry) {
  // The baseline that the thread count must settle back to after both runs.
  const int threads = testsupport::ThreadCount();
  KorCpl tcp;
  // A transport set that only creates no server.
  tcp.createServer = [](const char*) -> QniServer* { return nullptr; };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Korrt* handle = StartRunning();
    ASSERT_NE(handle, nullptr);
    // Registration goes through the handle's registration sub-table.
    EXPECT_EQ(handle->registration.registerCpl(KOR_NETWORK_TCP, &tcp), KOR_OK);
    KorCpl found;
    EXPECT_TRUE(KorCplFind(KOR_NETWORK_TCP, &found));
    handle->shutdownRuntime();
    // Shutdown empties the transport registry.
    EXPECT_FALSE(KorCplFind(KOR_NETWORK_TCP, &found));
    // No self-deleting thread is left running after shutdown.
    EXPECT_EQ(KorThreadAutoDeleteCount(), 0u);
  }
  // A detached thread counts itself out before it has left the kernel's list: the count
  // comes back to where it was, one that stays is a thread left behind.
  EXPECT_EQ(testsupport::ThreadCountSettledTo(threads), threads);
}

TEST_F(RuntimeTest, RegistrationTableKeepsTheFirstTransportAndTheLastFactory) {
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  const KorrtRegistration& registration = handle->registration;
  KorCpl first;
  first.createServer = [](const char*) -> QniServer* { return nullptr; };
  KorCpl second;
  second.createClient = [](const KorNetworkRecord*) -> QniClient* { return nullptr; };
  // A network type no built-in transport takes.
  constexpr uint32_t kSpareType = 3;
  // Both registrations report KOR_OK, but only the first stays: below, the found set has first's
  // createServer and no createClient.
  EXPECT_EQ(registration.registerCpl(kSpareType, &first), KOR_OK);
  EXPECT_EQ(registration.registerCpl(kSpareType, &second), KOR_OK);
  // A null set is refused.
  EXPECT_EQ(registration.registerCpl(KOR_NETWORK_TCP, nullptr), KOR_ERR_INVALID_ARGUMENT);
  KorCpl found;
  ASSERT_TRUE(KorCplFind(kSpareType, &found));
  EXPECT_EQ(found.createServer, first.createServer);
  EXPECT_EQ(found.createClient, nullptr);
  // The TCP and UDP sets came through the same table at start, and stay.
  ASSERT_TRUE(KorCplFind(KOR_NETWORK_TCP, &found));
  EXPECT_EQ(found.createServer, KorTcpCpl()->createServer);
  // Registering over UDP also reports KOR_OK, and the built-in UDP set stays in place.
  EXPECT_EQ(registration.registerCpl(KOR_NETWORK_UDP, &second), KOR_OK);
  ASSERT_TRUE(KorCplFind(KOR_NETWORK_UDP, &found));
  EXPECT_EQ(found.createServer, KorUdpCpl()->createServer);

  // These two factories are only compared here and never called.
  const KorBroadcastFactory a = []() -> KorBroadcastTransport* { return nullptr; };
  const KorBroadcastFactory b = []() -> KorBroadcastTransport* {
    return reinterpret_cast<KorBroadcastTransport*>(1);
  };
  EXPECT_EQ(registration.registerBroadcastFactory(KOR_NETWORK_TCP, a), KOR_OK);
  EXPECT_EQ(registration.registerBroadcastFactory(KOR_NETWORK_TCP, b), KOR_OK);
  // For broadcast factories, the later registration replaces the earlier one.
  EXPECT_EQ(KorBroadcastFactoryFind(KOR_NETWORK_TCP), b);
  // Registration installed the built-in broadcast factory for udp too.
  EXPECT_EQ(KorBroadcastFactoryFind(KOR_NETWORK_UDP), &KorBroadcastTransportCreate);

  // The built-in ciphers and digest came through the same table at start.
  for (int32_t id : {KOR_CIPHER_AES128, KOR_CIPHER_AES192, KOR_CIPHER_AES256,
                     KOR_CIPHER_BLOWFISH}) {
    // Each built-in cipher id yields a cipher, which the test destroys again.
    KorCipher* cipher = KorCipherCreate(id);
    EXPECT_NE(cipher, nullptr) << id;
    if (cipher != nullptr) cipher->destroy();
  }
  KorDigest* digest = nullptr;
  EXPECT_EQ(KorDigestCreate(KOR_DIGEST_SHA1, &digest), KOR_OK);
  if (digest != nullptr) digest->destroy();
}

// ---- Bind and unbind handlers. ----

using SetHandlerSlot = int32_t (*)(KorBindHandler handler);
using ClearHandlerSlot = int32_t (*)();

// Pairs the set and clear slots of one handler kind with the log texts each kind writes, so one
// loop checks both kinds. The texts differ in wording between the two kinds and are matched as
// substrings.
struct HandlerWords {
  const char* what;
  SetHandlerSlot Korrt::*set;
  ClearHandlerSlot Korrt::*clear;
  const char* missing;
  const char* taken;
};

const HandlerWords kHandlerWords[] = {
    {"bind", &Korrt::setOnBindHandler, &Korrt::clearOnBindHandler,
     "Failed to no function pointer.", "On bind event handler is already exist."},
    {"unbind", &Korrt::setOnUnbindHandler, &Korrt::clearOnUnbindHandler,
     "Failed to no function pointer", "On Unbind event handler is already Exist."},
};

TEST_F(RuntimeTest, HandlersInstallOnceUntilCleared) {
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  const KorBindHandler one = [](const KorBindNotice*) {};
  const KorBindHandler two = [](const KorBindNotice*) {};
  for (const HandlerWords& words : kHandlerWords) {
    SCOPED_TRACE(words.what);
    log_.Clear();
    // A null handler is refused and logged once.
    EXPECT_EQ((handle->*words.set)(nullptr), KOR_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(log_.CountContaining(words.missing), 1u);
    EXPECT_EQ((handle->*words.set)(one), KOR_OK);
    // While one handler is installed, a second is refused with KOR_ERR_EXISTS.
    EXPECT_EQ((handle->*words.set)(two), KOR_ERR_EXISTS);
    EXPECT_EQ(log_.CountContaining(words.taken), 1u);
    EXPECT_EQ((handle->*words.clear)(), KOR_OK);
    // After clearing, a new handler installs.
    EXPECT_EQ((handle->*words.set)(two), KOR_OK);
  }
}

// Counts calls, keeps each record as "name=value", and stores the address of the first class
// record so the test can compare it with the original.
struct Seen {
  int calls = 0;
  std::vector<std::string> classes;
  std::vector<std::string> networks;
  const void* firstClass = nullptr;
};

Seen gBound;
Seen gUnbound;

// Checks that the names list is empty, then records the classes and networks. Writing '#' over
// each value is how the test later shows the handler got a copy.
void Record(Seen* seen, const KorBindNotice* notice) {
  ++seen->calls;
  EXPECT_EQ(KorListCount(notice->lists[KOR_BIND_NOTICE_NAMES]), 0);
  const KorList* classes = notice->lists[KOR_BIND_NOTICE_CLASSES];
  for (int32_t i = 0; i < KorListCount(classes); ++i) {
    auto* record = static_cast<KorNameRecord*>(KorListGet(classes, i));
    if (i == 0) seen->firstClass = record;
    seen->classes.push_back(std::string(record->name) + "=" + record->value);
    record->value[0] = '#';  // a handler scribbling on its copy harms nobody
  }
  const KorList* networks = notice->lists[KOR_BIND_NOTICE_NETWORKS];
  for (int32_t i = 0; i < KorListCount(networks); ++i) {
    const auto* record = static_cast<const KorNetworkRecord*>(KorListGet(networks, i));
    seen->networks.push_back(std::string(record->name) + "=" + record->parameter);
  }
}

TEST_F(RuntimeTest, NoticesReachTheirHandlerAsCopiesOutsideTheLock) {
  gBound = {};
  gUnbound = {};
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->setOnBindHandler([](const KorBindNotice* notice) {
              Record(&gBound, notice);
              // Outside the handler lock the handler may call back into the runtime.
              EXPECT_EQ(KorRuntimeGetHandle()->clearOnBindHandler(), KOR_OK);
            }),
            KOR_OK);
  ASSERT_EQ(handle->setOnUnbindHandler([](const KorBindNotice* n) { Record(&gUnbound, n); }),
            KOR_OK);

  // The test owns these records and destroys them with the lists at the end.
  KorNameRecord* added = KorNameRecordMake("peer.panel", "GuiPanel", "20200101000000000");
  KorNetworkRecord* address =
      KorNetworkRecordMake("peer.panel", KOR_NETWORK_TCP, "127.0.0.1:6000", nullptr);
  KorBindNotice notice;
  notice.lists[KOR_BIND_NOTICE_CLASSES] = KorListCreate();
  notice.lists[KOR_BIND_NOTICE_NETWORKS] = KorListCreate();
  KorListAdd(notice.lists[KOR_BIND_NOTICE_CLASSES], added);
  KorListAdd(notice.lists[KOR_BIND_NOTICE_NETWORKS], address);

  // The bind handler records the notice, then clears itself from inside the call.
  KorRuntimeDispatchBind(&notice);
  EXPECT_EQ(gBound.calls, 1);
  EXPECT_EQ(gBound.classes, (std::vector<std::string>{"peer.panel=GuiPanel"}));
  EXPECT_EQ(gBound.networks, (std::vector<std::string>{"peer.panel=127.0.0.1:6000"}));
  // A different address and an unchanged value prove the handler saw a copy, not the test's
  // record.
  EXPECT_NE(gBound.firstClass, added);
  EXPECT_STREQ(added->value, "GuiPanel");
  EXPECT_EQ(gUnbound.calls, 0);

  // The bind handler cleared itself; the unbind notice goes to its own handler.
  KorRuntimeDispatchBind(&notice);
  // The handler is gone, so the second bind dispatch reaches no one.
  EXPECT_EQ(gBound.calls, 1);
  KorRuntimeDispatchUnbind(&notice);
  EXPECT_EQ(gUnbound.calls, 1);
  EXPECT_EQ(gUnbound.classes, (std::vector<std::string>{"peer.panel=GuiPanel"}));

  // The lists and the records they hold belong to the test.
  KorListDestroyWithItems(notice.lists[KOR_BIND_NOTICE_CLASSES]);
  KorListDestroyWithItems(notice.lists[KOR_BIND_NOTICE_NETWORKS]);
}

TEST_F(RuntimeTest, EmptyNoticeNeverReachesTheHandler) {
  gUnbound = {};
  Korrt* handle = StartRunning();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->setOnUnbindHandler([](const KorBindNotice* n) { Record(&gUnbound, n); }),
            KOR_OK);
  // A notice with null lists, one with empty lists, and a null notice: none may call the handler.
  KorBindNotice none;  // three null lists
  KorRuntimeDispatchUnbind(&none);
  KorBindNotice empty;
  for (KorList*& list : empty.lists) list = KorListCreate();
  KorRuntimeDispatchUnbind(&empty);
  KorRuntimeDispatchUnbind(nullptr);
  EXPECT_EQ(gUnbound.calls, 0);
  // The lists are empty, so destroying them without their items is enough.
  for (KorList* list : empty.lists) KorListDestroy(list);
}

}  // namespace
