// The client management without a middleware runtime: fake proxies that count
// themselves, a test clock, a recording current-GUI maker, the real engine queue and the
// real send queue, the server state set directly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/port/port_queue.h"
#include "kor/src/util/kor_list.h"
#include "remote/format/zcomm_callback.h"
#include "remote/server/zcomm_server_state.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zthread_send.h"
#include "tests/support/port_fixture.h"

namespace zcommtest {

// An engine message as the tests compare it.
struct Posted {
  uint32_t message = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  bool operator==(const Posted& o) const {
    return message == o.message && param1 == o.param1 && param2 == o.param2;
  }
};

inline void PrintTo(const Posted& p, std::ostream* os) {
  char text[64];
  std::snprintf(text, sizeof(text), "{0x%04x, %u, 0x%08x}", p.message, p.param1, p.param2);
  *os << text;
}

// A queued send request as the tests compare it: command, name and the u32 value.
struct Command {
  uint32_t command = 0;
  std::string name;
  uint32_t value = 0;
  bool operator==(const Command& o) const {
    return command == o.command && name == o.name && value == o.value;
  }
};

inline void PrintTo(const Command& c, std::ostream* os) {
  *os << "{" << c.command << ", " << c.name << ", " << c.value << "}";
}

class ClientListsFixture : public testsupport::PortQueueFixture {
 protected:
  void SetUp() override {
    PortQueueFixture::SetUp();
    live_ = 0;
    refuseProxies_ = false;
    now_ = 1000000;
    made_.clear();
    makeResult_ = 0;
    ZConnClntSeams seams;
    seams.newProxy = NewProxy;
    seams.releaseProxy = ReleaseProxy;
    seams.nowMs = [] { return now_.load(); };
    seams.makeCurrentData = MakeCurrentData;
    ZConnClntSetSeams(&seams);
    ZCommServerStateSetForTesting(ZCOMM_SERVER_INITIALIZED);
    ASSERT_EQ(ZThreadQueueInitialize(), 0);
    ASSERT_EQ(ZCommInitializeCallback(), 0);
    ASSERT_EQ(ZConnClntInitialize(), 0);
    // A wake-up left by an earlier test.
    while (ZThreadWaitInitialWake(0) == 0) {
    }
  }
  void TearDown() override {
    ZConnClntDeleteLists();
    ZCommFinalizeCallback();
    ZThreadQueueFinalize();
    ZCommServerStateSetForTesting(ZCOMM_SERVER_NOT_INITIALIZED);
    ZConnClntSetSeams(nullptr);
    EXPECT_EQ(live_.load(), 0) << "proxies not released";
    PortQueueFixture::TearDown();
  }

  // Everything the engine queue holds, oldest first; the queue is empty after.
  static std::vector<Posted> TakePosted() {
    std::vector<Posted> out;
    EngineMessage m;
    while (PortMsgGet(&m, 0) == 1) {
      EXPECT_EQ(m.target, nullptr);
      out.push_back({m.code, static_cast<uint32_t>(m.p1), static_cast<uint32_t>(m.p2)});
    }
    return out;
  }

  // Every queued send request, oldest first; the queue is empty after.
  static std::vector<Command> TakeCommands() {
    std::vector<Command> out;
    ZThreadSendData* request = nullptr;
    while (ZThreadTakeSendData(&request) == 1) {
      Command c{request->command, request->name, 0};
      if (request->pData != nullptr) c.value = *static_cast<const uint32_t*>(request->pData);
      out.push_back(c);
      ZThreadFreeSendData(request);
    }
    return out;
  }

  // A client in remote access with the operation status (granted through the lists).
  static void Enter(const char* name, uint32_t status = ZCOMM_OPERATION_OPERATION,
                    const char* networkParam = "tcp,127.0.0.1") {
    ASSERT_EQ(ZConnClntStartRemoteAccess(name, networkParam), 0) << name;
    if (status == ZCOMM_OPERATION_OPERATION) {
      ASSERT_EQ(ZConnClntGrantOperation(name), 0);
    }
  }

  // The names in a client list of either kind.
  static std::vector<std::string> Names(const KorList* list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < KorListCount(list); ++i) {
      out.emplace_back(static_cast<const ZConnClntCommonInfo*>(KorListGet(list, i))->name);
    }
    return out;
  }
  static std::vector<std::string> RemoteNames() {
    KorList* copy = KorListCreate();
    EXPECT_EQ(ZConnClntCopyRemoteList(copy), 0);
    std::vector<std::string> out = Names(copy);
    ZConnClntFreeClientList(copy);
    KorListDestroy(copy);
    return out;
  }
  static std::vector<std::string> EndNames() {
    KorList* copy = KorListCreate();
    EXPECT_EQ(ZConnClntCopyEndList(copy), 0);
    std::vector<std::string> out = Names(copy);
    ZConnClntFreeClientList(copy);
    KorListDestroy(copy);
    return out;
  }

  static KorObject* NewProxy(const char* name) {
    if (refuseProxies_) return nullptr;
    ++live_;
    ++proxiesMade_;
    // Never dereferenced as an object: the lists only keep and release proxies.
    return reinterpret_cast<KorObject*>(new std::string(name));
  }
  static void ReleaseProxy(KorObject* proxy) {
    --live_;
    delete reinterpret_cast<std::string*>(proxy);
  }
  static const std::string& ProxyName(const KorObject* proxy) {
    return *reinterpret_cast<const std::string*>(proxy);
  }
  static int32_t MakeCurrentData(const char* name) {
    std::lock_guard<std::mutex> lock(madeMutex_);
    made_.emplace_back(name);
    return makeResult_;
  }

  static inline std::atomic<int> live_{0};
  static inline std::atomic<int> proxiesMade_{0};  // every proxy made, for the copy rows
  static inline std::atomic<bool> refuseProxies_{false};
  static inline std::atomic<uint64_t> now_{0};
  static inline std::mutex madeMutex_;  // connection threads make concurrently
  static inline std::vector<std::string> made_;
  static inline int32_t makeResult_ = 0;
};

}  // namespace zcommtest
