// guiclient in the test's own process on the headless desktop and the virtual clock: its
// windows, server manager and sessions started from a client folder of a probe site
// (fake hosts, guihost), and what the tests ask of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/probe_site.h"

namespace testsupport {

// The connection menu's items (and those of its gateway popups): id and text.
std::vector<std::pair<uint16_t, std::string>> ClientMenuItems();

// The client's name index in its probe site.
constexpr size_t kClientSiteIndex = 0;

// The whole of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

class ClientFixture : public ::testing::Test {
 protected:
  static constexpr size_t kClient = kClientSiteIndex;

  void SetUp() override;
  void TearDown() override;

  // A site whose name 0 is the client (MakeClientSite).
  static std::unique_ptr<ProbeSite> Site(std::vector<std::string> hosts) {
    return MakeClientSite(std::move(hosts));
  }
  // The client in this process from its folder (with guiclient's resource file unless
  // told otherwise), its windows and its first session, settled.
  void StartClient(ProbeSite& site, bool resources = true);
  // Lets the lister and the session's loop finish what they have (the script's settle).
  static void Settle();
  // The connection menu's command id of a host; 0 when it is not listed.
  static uint16_t IdOf(const std::string& name);
  // The desktop clock on by ms, then what became due is run.
  static void Advance(uint64_t ms);

  std::string programDir_;
};

}  // namespace testsupport
