// The generated part of the fuzz targets' committed seeds (tests/fuzz/seeds/<target>/):
// packets from the real writer, bodies over the identity check's type-list table, and
// record texts. Deterministic, so writing them again changes no file unless the codecs
// changed. Inputs kept from findings sit beside them in the same folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct FuzzSeed {
  std::string name;            // file name in the target's folder
  std::vector<uint8_t> bytes;
  bool accepted = true;        // whether the target's parser is meant to take it
};

// The targets with generated seeds.
std::vector<std::string> FuzzSeedTargets();
// The seeds of one target (empty for an unknown one).
std::vector<FuzzSeed> FuzzSeeds(const std::string& target);

}  // namespace testsupport
