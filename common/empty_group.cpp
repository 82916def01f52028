// Stands in for the sources of a library group that has none yet.
namespace {
[[maybe_unused]] constexpr int kEmptyGroup = 0;
}  // namespace
