// The real-window tests' private X servers: with several up at once each display is its
// own server's, and a server asked for a display number already in use refuses it, even
// from a network namespace where the first server's socket is out of sight.
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/self_namespace.h"

namespace {

class PrivateXServer : public testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testsupport::MissingProgram({"Xvfb"});
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  }

  static std::string DisplayVariable() {
    const char* display = getenv("DISPLAY");
    return display != nullptr ? display : "(unset)";
  }
};

TEST_F(PrivateXServer, ServersUpAtOnceEachShowTheirOwnScreen) {
  const std::string before = DisplayVariable();
  // Sizes of their own, so that a display served by another server shows.
  constexpr int kServers = 4;
  std::vector<std::unique_ptr<testsupport::Xvfb>> servers;
  std::set<std::string> displays;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<testsupport::Xvfb>());
    std::string error;
    ASSERT_TRUE(servers.back()->Start(320 + 16 * i, 200 + 8 * i, &error)) << error;
    EXPECT_EQ(DisplayVariable(), servers.back()->display());
    displays.insert(servers.back()->display());
  }
  EXPECT_EQ(displays.size(), static_cast<size_t>(kServers));
  for (int i = 0; i < kServers; ++i) {
    int width = 0;
    int height = 0;
    ASSERT_TRUE(
        testsupport::DisplaySize(servers[static_cast<size_t>(i)]->display(), &width, &height))
        << servers[static_cast<size_t>(i)]->display();
    EXPECT_EQ(width, 320 + 16 * i);
    EXPECT_EQ(height, 200 + 8 * i);
  }
  while (!servers.empty()) {
    servers.pop_back();
  }
  EXPECT_EQ(DisplayVariable(), before);
}

TEST_F(PrivateXServer, AnotherServerAskedForItsNumberRefusesIt) {
  testsupport::Xvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(320, 200, &error)) << error;
  std::string refusals;
  const std::string unshare = testsupport::FindUnshare("true", &refusals);
  if (unshare.empty()) GTEST_SKIP() << "no network namespace: " << refusals;
  // A server that took the number ends at once; one that did not is ended by timeout.
  std::string out;
  const int code = testsupport::Shell(
      "timeout 60 " + unshare + " Xvfb " + xvfb.display() + " -screen 0 64x48x24 -nolisten tcp",
      &out);
  EXPECT_NE(code, 0) << out;
  EXPECT_NE(out.find("already active"), std::string::npos) << out;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(testsupport::DisplaySize(xvfb.display(), &width, &height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
}

}  // namespace
