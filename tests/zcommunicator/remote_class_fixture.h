// What the remote-class tests stand on: a middleware runtime of the test's own, serving
// the ZCommServer object "zsrv" and the ZCommClient object "zcli" on loopback TCP (port
// chosen by the system), and a view of each that another process would have: every call
// through it goes out over the connection and comes back through the agent.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kor/src/core/kor_object.h"
#include "kor/src/core/kor_runtime.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/qni.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/security/key_manager.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "tests/support/secrets_fixture.h"

namespace zcommtest {

constexpr char kServerName[] = "zsrv";
constexpr char kClientName[] = "zcli";

// The object as seen from elsewhere: the same name, but never local.
template <typename Class>
class RemoteView : public Class {
 public:
  RemoteView(const KorClass* klass, const char* name) : Class(klass, name) {}
  bool isLocal() const override { return false; }
};

// A program folder for a middleware runtime on loopback (port chosen by the system): a
// key file of one AES-128 record for "guihost,display", the local objects, class and
// network name files, and a kor.conf with CMAC and the settings after the defaults.
inline void WriteServerFolder(const testsupport::TempDir& dir, const std::string& localObjects,
                              const std::string& classes, const std::string& networks,
                              const std::string& settings) {
  KorKeyRecord* record = KorKeyRecordCreate();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(KorKeySettingParse("guihost", "display", record->userHash, record->groupHash),
            KOR_OK);
  record->cipherId = KOR_CIPHER_AES128;
  record->keyLength = 16;
  for (int i = 0; i < 16; ++i) record->key[i] = static_cast<uint8_t>(0x41 + i);
  ASSERT_EQ(KorKeyFileSave(dir.File("keys.bin").c_str(), &record, 1), KOR_OK);
  KorKeyRecordFree(record);
  dir.Write("objects.local", localObjects);
  dir.Write("class.ini", classes);
  dir.Write("name.ini", "");
  dir.Write("network.ini", networks);
  dir.Write("kor.conf",
            "NetworkType=tcp\nNetworkParam=127.0.0.1:0\nServerModel=Concurrent\n"
            "EnableBroadcast=0\nEnableStartupBind=0\nEnableStartupDiscover=0\n"
            "DynamicCipher=0\nChallengeResponse=0\nEnableCMAC=1\nEnableEncryption=0\n"
            "AlgorithmList=AES-128,Blowfish\nMaxRequestRetries=0\n"
            "EncryptionKeyFile=" +
                dir.File("keys.bin") +
                "\n"
                "DefaultEncryptionKey=guihost,display\n" +
                settings);
}

class RemoteClassFixture : public testsupport::SecretsFixture {
 protected:
  void SetUp() override {
    SecretsFixture::SetUp();
    WriteServerFolder(dir_, std::string(kServerName) + "\n" + kClientName + "\n",
                      std::string(kServerName) + "=ZCommServer\n" + kClientName +
                          "=ZCommClient\n",
                      "", Settings());
    const std::string config = dir_.File("kor.conf");
    KorStartRecord start;
    start.configPath = config.c_str();
    start.folder = dir_.path().c_str();
    ASSERT_EQ(KorRuntimeCreate(&start, &handle_), KOR_OK);
    handle_->registerClass(ZCommServerClass());
    handle_->registerClass(ZCommClientClass());
    server_ = KorNew(kServerName);
    client_ = KorNew(kClientName);
    ASSERT_NE(dynamic_cast<ZCommServer*>(server_), nullptr);
    ASSERT_NE(dynamic_cast<ZCommClient*>(client_), nullptr);
    ASSERT_EQ(ZCommServer_AddMethods(server_, kServerName), KOR_OK);
    ASSERT_EQ(ZCommClient_AddMethods(client_, kClientName), KOR_OK);
    ASSERT_EQ(handle_->startServer(0), KOR_OK);
    char address[64] = {};
    ASSERT_TRUE(KorServerAddress(0, address, sizeof address));
    address_ = address;
    PointAt(address_);
    serverView_ = new RemoteView<ZCommServer>(ZCommServerClass(), kServerName);
    clientView_ = new RemoteView<ZCommClient>(ZCommClientClass(), kClientName);
  }

  // key=value lines after the defaults (a later key replaces an earlier one).
  virtual std::string Settings() const { return ""; }

  void TearDown() override {
    ZCommServerBindImplementation(nullptr);
    ZCommClientBindImplementation(nullptr);
    KorObjectDestroy(serverView_);
    KorObjectDestroy(clientView_);
    if (handle_ != nullptr) {
      ZCommServer_RemoveMethods(server_, kServerName);
      ZCommClient_RemoveMethods(client_, kClientName);
      handle_->shutdownRuntime();
    }
    KorQniRegistriesDestroy();
    SecretsFixture::TearDown();
  }

  // The network records of both names lead to host:port from now on.
  void PointAt(const std::string& address) {
    for (const char* name : {kServerName, kClientName}) {
      ASSERT_EQ(unbindName(KOR_NAMETYPE_NETWORK, name), KOR_OK);
      ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, name, ("tcp," + address).c_str()), KOR_OK);
    }
  }

  Korrt* handle_ = nullptr;
  KorObject* server_ = nullptr;  // the served instances
  KorObject* client_ = nullptr;
  ZCommServer* serverView_ = nullptr;
  ZCommClient* clientView_ = nullptr;
  std::string address_;
};

// Tests that run the same rows on the served object (local: the implementation is called
// directly) and on the view (remote: through the wire and the skeleton).
class BothSidesFixture : public RemoteClassFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool remote() const { return GetParam(); }
  ZCommServer* Server() { return remote() ? serverView_ : static_cast<ZCommServer*>(server_); }
  ZCommClient* Client() { return remote() ? clientView_ : static_cast<ZCommClient*>(client_); }
};

inline std::string SideName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Remote" : "Local";
}

inline KorBinary BinaryOf(std::vector<uint8_t>& bytes) {
  KorBinary binary;
  binary.pBuffer = bytes.data();
  binary.size = static_cast<uint32_t>(bytes.size());
  binary.length = binary.size;
  return binary;
}

inline std::vector<uint8_t> BytesOf(const KorBinary& binary, uint32_t count) {
  if (binary.pBuffer == nullptr) return {};
  return std::vector<uint8_t>(binary.pBuffer, binary.pBuffer + count);
}

}  // namespace zcommtest
