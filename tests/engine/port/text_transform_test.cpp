/*
 * Tests PortTextTransform, which asks a registered direction hook about the draw target and then
 * either copies the text or hands it to a registered shaper. Here a fake shaper writes the text
 * backwards and records its arguments, so each test can tell which path was taken. Output buffers
 * are padded with sentinel units past the capacity, which exposes any write beyond it. The fixture
 * resets port services and installs the fakes before each test, and removes them afterwards. Other
 * tests cover the logging of refused calls and the binding as a service.
 */
#include "engine/port/port_text_transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/port/port_services.h"
#include "engine/port/port_surface.h"
#include "tests/support/support.h"

namespace {

// A slot that still holds this value was never written by the transform.
constexpr char16_t kSentinel = 0xCDCD;

// A stand-in for the graphics side: a direction set by the test and a shaper that
// writes the text backwards, so that the test sees which path the text took.
PortTextDirection s_direction = PORT_TEXT_LEFT_TO_RIGHT;
const DrawTarget* s_directionDc = nullptr;
int s_shapeCalls = 0;
const char16_t* s_shapeSource = nullptr;
int32_t s_shapeLength = -1;
int32_t s_shapeCapacity = -1;

PortTextDirection FakeDirection(const DrawTarget* dc) {
  s_directionDc = dc;
  return s_direction;
}

// Writes at most capacity units and adds a terminator only when room is left. For example, "abc"
// with capacity 4 gives "cba" and 0 and returns 3, while capacity 3 gives "cba" with no
// terminator.
int32_t FakeShape(const char16_t* source, int32_t length, char16_t* out, int32_t capacity) {
  ++s_shapeCalls;
  s_shapeSource = source;
  s_shapeLength = length;
  s_shapeCapacity = capacity;
  int32_t n = 0;
  for (int32_t k = length - 1; k >= 0 && n < capacity; --k) out[n++] = source[k];
  if (n < capacity) out[n] = 0;
  return n;
}

class TextTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting first keeps bindings and log state from an earlier test out of this one, and the
    // recorder globals are cleared so that they describe only this test's calls.
    PortServicesResetForTesting();
    PortSetTextShaper(&FakeDirection, &FakeShape);
    s_direction = PORT_TEXT_LEFT_TO_RIGHT;
    s_directionDc = nullptr;
    s_shapeCalls = 0;
    s_shapeSource = nullptr;
    s_shapeLength = -1;
    s_shapeCapacity = -1;
  }
  void TearDown() override {
    // Unregisters the fakes so that no later test reaches these file-local functions.
    PortSetTextShaper(nullptr, nullptr);
    PortServicesResetForTesting();
  }

  // Transforms into a buffer with sentinels behind the capacity.
  std::vector<char16_t> Run(const std::u16string& text, int32_t capacity,
                            int32_t sourceLength = -7) {
    // The four slots past the capacity stay as sentinels unless something overruns. The default
    // source length is negative, and the right-to-left test shows that the length argument is
    // ignored.
    std::vector<char16_t> out(static_cast<size_t>(capacity) + 4, kSentinel);
    PortTextTransform(&dc_, text.c_str(), sourceLength, out.data(), capacity);
    return out;
  }

  DrawTarget dc_;
  // Six code units: a letter, a non-ASCII letter, a space and a bracketed letter.
  const std::u16string text_ = u"a\u0628 (x)";
};

TEST_F(TextTransform, LeftToRightCopiesTheStringAndItsTerminator) {
  const auto n = static_cast<int32_t>(text_.size());
  // A capacity of 7 exactly fits the 6 units plus the terminator, so slot 7 must still hold the
  // sentinel.
  const std::vector<char16_t> out = Run(text_, n + 1);
  EXPECT_EQ(std::u16string(out.data(), text_.size()), text_);
  EXPECT_EQ(out[text_.size()], 0);
  EXPECT_EQ(out[text_.size() + 1], kSentinel);
  EXPECT_EQ(s_shapeCalls, 0);
  EXPECT_EQ(s_directionDc, &dc_);
}

TEST_F(TextTransform, RightToLeftGoesToTheShaperWithTheMeasuredLength) {
  s_direction = PORT_TEXT_RIGHT_TO_LEFT;
  const auto n = static_cast<int32_t>(text_.size());
  // The length argument is not used: the text is measured up to its 0.
  std::vector<char16_t> out = Run(text_, n + 1, 2);
  EXPECT_EQ(s_shapeCalls, 1);
  EXPECT_EQ(s_shapeLength, n);
  // The caller's capacity is passed through unchanged, and the shaper writes the terminator
  // itself.
  EXPECT_EQ(s_shapeCapacity, n + 1);
  EXPECT_EQ(std::u16string(out.data(), text_.size()), std::u16string(u")x( \u0628a"));
  EXPECT_EQ(out[text_.size()], 0);
}

// Both paths, every capacity from 0 to beyond the text: a prefix of the full result,
// always ended by a 0, and nothing written past the capacity.
TEST_F(TextTransform, NeverWritesPastTheCapacity) {
  testsupport::LogCapture log;
  const std::u16string reversed(text_.rbegin(), text_.rend());
  for (PortTextDirection dir : {PORT_TEXT_LEFT_TO_RIGHT, PORT_TEXT_RIGHT_TO_LEFT}) {
    s_direction = dir;
    const std::u16string& full = dir == PORT_TEXT_LEFT_TO_RIGHT ? text_ : reversed;
    // Capacities 0 to 8 cover no room at all, a cut text, an exact fit and spare room.
    for (int32_t capacity = 0; capacity <= static_cast<int32_t>(text_.size()) + 2; ++capacity) {
      const std::vector<char16_t> out = Run(text_, capacity);
      const std::string where = "dir " + std::to_string(dir) + " capacity " +
                                std::to_string(capacity);
      // With capacity 0 not even a terminator may be written.
      if (capacity == 0) {
        EXPECT_EQ(out[0], kSentinel) << where;
        continue;
      }
      // For example, capacity 3 keeps 2 units followed by a 0 at index 2, and capacity 8 keeps all
      // 6.
      const size_t kept = std::min(full.size(), static_cast<size_t>(capacity) - 1);
      EXPECT_EQ(std::u16string(out.data(), kept), full.substr(0, kept)) << where;
      EXPECT_EQ(out[kept], 0) << where;
      for (size_t k = kept + 1; k < out.size(); ++k) {
        EXPECT_EQ(out[k], kSentinel) << where << " index " << k;
      }
    }
  }
  EXPECT_GE(log.CountContaining("cut"), 1u) << "a cut text is reported";
}

TEST_F(TextTransform, RefusalsWriteNothingAndAreLoggedOnChange) {
  testsupport::LogCapture log;
  std::vector<char16_t> out(8, kSentinel);
  // Each call has a different null argument, yet all three log as one refusal.
  PortTextTransform(nullptr, u"ab", 2, out.data(), 3);
  PortTextTransform(&dc_, nullptr, 2, out.data(), 3);
  PortTextTransform(&dc_, u"ab", 2, nullptr, 3);
  EXPECT_EQ(log.CountContaining("PortTextTransform: null argument"), 1u)
      << "a repeated refusal is logged once";

  s_direction = PORT_TEXT_NO_FONT;
  PortTextTransform(&dc_, u"ab", 2, out.data(), 3);
  PortTextTransform(&dc_, u"ab", 2, out.data(), 3);
  EXPECT_EQ(log.CountContaining("has no font"), 1u);
  // No refusal touched the buffer.
  for (char16_t u : out) EXPECT_EQ(u, kSentinel);
  EXPECT_EQ(s_shapeCalls, 0);

  // After a good call the same refusal is news again.
  s_direction = PORT_TEXT_LEFT_TO_RIGHT;
  // The successful call resets the repeat suppression, so the next refusal is logged again.
  PortTextTransform(&dc_, u"ab", 2, out.data(), 3);
  EXPECT_EQ(std::u16string(out.data()), u"ab");
  PortTextTransform(nullptr, u"ab", 2, out.data(), 3);
  EXPECT_EQ(log.CountContaining("PortTextTransform: null argument"), 2u);
}

TEST_F(TextTransform, WithoutTheGraphicsHooksTheTextIsCopied) {
  testsupport::LogCapture log;
  const auto n = static_cast<int32_t>(text_.size());

  // With no hooks registered, the text is copied, and the missing hook is logged once across two
  // calls.
  PortSetTextShaper(nullptr, nullptr);
  std::vector<char16_t> out = Run(text_, n + 1);
  EXPECT_EQ(std::u16string(out.data()), text_);
  Run(text_, n + 1);
  EXPECT_EQ(log.CountContaining("no font direction registered"), 1u);

  // A right-to-left font without a shaper: copied as well.
  PortSetTextShaper(&FakeDirection, nullptr);
  s_direction = PORT_TEXT_RIGHT_TO_LEFT;
  out = Run(text_, n + 1);
  EXPECT_EQ(std::u16string(out.data()), text_);
  EXPECT_EQ(log.CountContaining("no shaper registered"), 1u);
}

TEST_F(TextTransform, BoundAsService137) {
  // The service slot is empty until PortBindServices fills it.
  EXPECT_EQ(PortServiceGet(SVC_TEXT_TRANSFORM), nullptr);
  PortBindServices();
  auto transform = PortServiceAs<SvcTextTransformFn>(SVC_TEXT_TRANSFORM);
  ASSERT_EQ(reinterpret_cast<void*>(transform), reinterpret_cast<void*>(&PortTextTransform));

  s_direction = PORT_TEXT_RIGHT_TO_LEFT;
  char16_t out[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  // "abc" plus the shaper's terminator fills all 4 slots.
  transform(&dc_, u"abc", 3, out, 4);
  EXPECT_EQ(std::u16string(out), u"cba");
}

}  // namespace
