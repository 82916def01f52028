// The agent's receive of requests from a peer: whatever arrives, nothing is read outside
// the bytes, and every packet the agent sends back is a well-formed reply. The input is
// the byte stream of one connection (one request, or several in a row). A runtime with cipher "None", no CMAC and the default identity serves
// "fz" with two methods; sessions are cleared after every input.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/log.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/quillnet/qni_transport.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/security/kor_secrets.h"
#include "tests/support/fuzz_runtime.h"

namespace {

// The connection reads the input and checks what the agent sends.
class InputConnection : public QniConnection {
 public:
  // The input is read in place, not copied, so the connection must not outlive the fuzzer's
  // buffer; only receive moves the read offset.
  InputConnection(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool isConnected() const override { return open_; }
  void close() override { open_ = false; }
  // Every packet the agent sends is parsed with the CMAC unchecked, and anything that is not a
  // well-formed reply traps; otherwise the full length counts as sent.
  int32_t send(const uint8_t* bytes, uint32_t length) override {
    KorPacketView view;
    if (KorPacketParse(bytes, length, KOR_PACKET_CMAC_UNCHECKED, &view) != KOR_OK ||
        view.header.type != KOR_PACKET_REPLY) {
      std::fprintf(stderr, "agent sent a malformed reply of %u bytes\n", length);
      __builtin_trap();
    }
    return static_cast<int32_t>(length);
  }
  // peek copies without consuming, so the following receive gets the same bytes; both return short
  // counts near the end and 0 once the input is used up.
  int32_t peek(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length, false); }
  int32_t receive(uint8_t* buffer, uint32_t length) override { return Copy(buffer, length, true); }
  // Always reports success with an empty error record.
  int32_t getError(QniError* out) override {
    if (out != nullptr) *out = QniError{};
    return KOR_OK;
  }
  void shutdown() override { open_ = false; }

 private:
  // Copies the smaller of the request and what is left; for example, with size 10, offset 7 and
  // length 8 it copies 3 bytes.
  int32_t Copy(uint8_t* buffer, uint32_t length, bool consume) {
    const size_t n = std::min<size_t>(length, size_ - offset_);
    std::memcpy(buffer, data_ + offset_, n);
    if (consume) offset_ += n;
    return static_cast<int32_t>(n);
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool open_ = true;
};

// Type lists end in nullptr: ping takes nothing and returns one int32, and echo takes a string and
// a binary and returns both plus an int32.
const KorTypeId kNone[] = {nullptr};
const KorTypeId kResult[] = {KOR_TYPE_INT32, nullptr};
const KorTypeId kEchoIn[] = {KOR_TYPE_STRING, KOR_TYPE_BINARY, nullptr};
const KorTypeId kEchoOut[] = {KOR_TYPE_STRING, KOR_TYPE_BINARY, KOR_TYPE_INT32, nullptr};

int32_t Ping(KorObject* object, KorRequest* request) {
  const KorValue reply[] = {KorValue::Int32(0)};
  return object->setReply(request, reply);
}

// Arguments are read in kEchoIn's order, and a failed read ends the call with
// KOR_ERR_INVALID_ARGUMENT before any reply is set.
int32_t Echo(KorObject* object, KorRequest* request) {
  const char* text = nullptr;
  KorBinary bytes;
  const KorDest args[] = {KorDest::String(&text), KorDest::Binary(&bytes)};
  if (object->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  bytes.length = bytes.size;
  const KorValue reply[] = {KorValue::String(text), KorValue::Binary(&bytes), KorValue::Int32(0)};
  return object->setReply(request, reply);
}

const KorMethod kPing{"ping", Ping, kNone, kResult, KOR_METHOD_ORDINARY};
const KorMethod kEcho{"echo", Echo, kEchoIn, kEchoOut, KOR_METHOD_ORDINARY};

KorClass MakeClass() {
  KorClass klass;
  klass.name = "FzClass";
  klass.construct = KorObjectConstruct;
  klass.parent = KorObjectClass();
  return klass;
}
// Kept at namespace scope, so the address given to registerClass stays valid for the whole run.
KorClass gClass = MakeClass();

// The key file is saved before kor.conf names it, and every file is written before the runtime
// starts and reads them; the class is registered before its interfaces on "fz", and the session
// manager starts last.
bool Start() {
  using testsupport::FuzzFolderFile;
  using testsupport::FuzzFolderWrite;
  if (!testsupport::FuzzFolderMake("kor_agent_fuzz")) return false;
  KorKeyRecord* record = KorKeyRecordCreate();
  if (record == nullptr) return false;
  KorKeySettingParse("guihost", "display", record->userHash, record->groupHash);
  record->cipherId = 49;
  record->keyLength = 16;
  // The record is freed only when the save succeeds.
  if (KorKeyFileSave(FuzzFolderFile("keys.bin").c_str(), &record, 1) != KOR_OK) return false;
  KorKeyRecordFree(record);
  FuzzFolderWrite("objects.local", "fz\n");
  FuzzFolderWrite("class.ini", "fz=FzClass\n");
  FuzzFolderWrite("name.ini", "");
  FuzzFolderWrite("network.ini", "");
  FuzzFolderWrite("kor.conf",
                  "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
                  "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
                  "DynamicCipher=0\nChallengeResponse=0\nEnableCMAC=1\nEnableEncryption=0\n"
                  "EncryptionKeyFile=" + FuzzFolderFile("keys.bin") +
                      "\nDefaultEncryptionKey=guihost,display\n");
  if (testsupport::FuzzFolderStartRuntime() != KOR_OK) return false;
  Korrt* handle = KorRuntimeGetHandle();
  if (handle == nullptr) return false;
  registerClass(&gClass);
  handle->registerInterface("fz", &kPing);
  handle->registerInterface("fz", &kEcho);
  return KorSessionManagerStart() == KOR_OK;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  // Setup failure aborts rather than let every input run against a runtime that never started.
  if (!Start()) {
    std::fprintf(stderr, "kor_agent_request_fuzz: the runtime did not start\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputConnection connection(data, size);
  // Each input gets a fresh connection and agent; if the agent cannot be made, the input is
  // skipped.
  KorAgent* agent = KorAgentCreate(&connection);
  if (agent == nullptr) return 0;
  KorAgentServeConnection(agent);
  KorAgentDestroy(agent);
  // Sessions the input opened are cleared here, so none carry over into the next input.
  KorSessionClearOthers(KOR_SESSION_NONE, 0);
  return 0;
}
