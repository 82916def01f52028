// Running this test program again in a network namespace of its own (unshare -n, or
// unshare -rn where only a user namespace lets us), for rows that need addresses or
// fixed ports nobody else on the machine sees. The outer run looks for a way in, starts
// the inner run with a variable set, and reads its verdict from what it printed.
#pragma once

#include <string>

namespace testsupport {

// The command's exit code (-1 when it did not exit) and what it printed (both streams).
int Shell(const std::string& command, std::string* out);

// The first of "unshare -n", "unshare -rn" under which probe (a shell command run in the
// new namespace) succeeds; "" when none does, and refusals then names each with what it
// printed.
std::string FindUnshare(const std::string& probe, std::string* refusals);

// Runs this program again under unshare with variable=1 and --gtest_filter=filter; a
// failure of the case unless it exits with 0, prints passed and skips nothing.
void ExpectPassedUnder(const std::string& unshare, const std::string& variable,
                       const std::string& filter, const std::string& passed);

}  // namespace testsupport
