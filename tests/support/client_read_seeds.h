// Seeds of the client readers' fuzz targets (zcomm_read_*_fuzz): the demo project's
// initial packets as the data maker writes them, dynamic images and configuration
// records from the real writers, and damaged variants of each.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fuzz_seeds.h"

namespace testsupport {

// The targets, and the seeds of one (empty for another name).
std::vector<std::string> ClientReadSeedTargets();
std::vector<FuzzSeed> ClientReadSeeds(const std::string& target);

}  // namespace testsupport
