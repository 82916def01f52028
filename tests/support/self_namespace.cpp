/*
 * Lets a test re-run its own executable inside a new network namespace and judge that inner run
 * from its output. Shell runs a command with both streams captured and returns its exit code.
 * FindUnshare probes which unshare form this machine allows and gathers each refusal's message.
 * ExpectPassedUnder uses the form it found to start the program again with a marker variable and a
 * test filter.
 */
#include "tests/support/self_namespace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

int Shell(const std::string& command, std::string* out) {
  out->clear();
  // Appending 2>&1 makes popen's pipe carry stderr too, so refusals and test output are both
  // captured.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  // A command killed by a signal, like a failed popen, yields -1 rather than an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FindUnshare(const std::string& probe, std::string* refusals) {
  refusals->clear();
  std::string out;
  for (const char* candidate : {"unshare -n", "unshare -rn"}) {
    // The plain network namespace is tried first. The form with -r also makes a user namespace
    // mapping the caller to root, for machines without the right to make network namespaces
    // directly.
    if (Shell(std::string(candidate) + " " + probe, &out) == 0) return candidate;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    *refusals += (refusals->empty() ? "" : "; ") + std::string(candidate) + ": " + out;
  }
  return "";
}

void ExpectPassedUnder(const std::string& unshare, const std::string& variable,
                       const std::string& filter, const std::string& passed) {
  char self[4096];
  // readlink does not terminate the path, so one byte is kept back for the terminator written
  // next.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  std::string out;
  // Without the shard of the outer run (ctest shards some programs): the filter alone
  // chooses the cases.
  const int code = Shell("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + variable + "=1 " +
                             unshare + " '" + self + "' --gtest_filter='" + filter + "'",
                         &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find(passed), std::string::npos) << out;
  // A skipped case would mean the inner run did not really test under the namespace, so it counts
  // as a failure.
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
}

}  // namespace testsupport
