// The ZCommServer skeletons against any request body: the check the fuzz target makes
// and the seeds it starts from.
//
// Input: the first byte picks the method (modulo the method count) and whether the
// implementation is bound (the second half of the byte's range modulo twice the count);
// the rest is the body of in-values. The body is also read on its own with the method's
// in-types: the skeleton must refuse exactly the bodies that read fails on, and otherwise
// reply with a body that reads whole under the out-types and writes again to the same
// bytes. A bound implementation sees only names the peer limits allow, fills every out
// binary whole, and the reply carries no more than the capacity asked and the cap; a
// refusal or an unbound program replies zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An empty text when the input came through as described, else what differed.
std::string ServerSkeletonIdentity(const uint8_t* data, size_t size, bool* accepted = nullptr);

// Inputs written by the real marshalling: per method and binding, one ordinary body, and
// for the bound methods one with a name or capacity that is refused.
struct ServerSkeletonExample {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<ServerSkeletonExample> ServerSkeletonExamples();

}  // namespace testsupport
