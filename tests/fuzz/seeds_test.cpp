// The committed fuzz seeds: the generated ones are what the generator writes today (a
// codec change shows up here, not as seeds that silently stop reaching the deep checks),
// and each is taken by its parser as meant, so fuzzing starts past the early refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "kor/src/name/name_records.h"
#include "kor/src/quillnet/kor_packet.h"
#include "tests/support/codec_identity.h"
#include "tests/support/fuzz_seeds.h"
#include "tests/support/gui_data_identity.h"
#include "tests/support/gui_record_identity.h"
#include "tests/support/server_skeleton_identity.h"
#include "tests/support/support.h"

namespace {

using testsupport::FuzzSeed;

// Reads one committed seed from the source tree; found tells whether the file opened, and a
// missing file yields an empty string, so the byte comparison fails along with the found check.
std::string Committed(const std::string& target, const std::string& name, bool* found) {
  std::ifstream in(std::string(GUI_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name,
                   std::ios::binary);
  *found = in.is_open();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Only the names the generator lists are compared, so other files in a target's folder (kept
// findings) pass untouched; each target must also yield at least ten seeds.
TEST(FuzzSeeds, CommittedSeedsAreTheGeneratorsOutput) {
  for (const std::string& target : testsupport::FuzzSeedTargets()) {
    const std::vector<FuzzSeed> seeds = testsupport::FuzzSeeds(target);
    EXPECT_GE(seeds.size(), 10u) << target;
    for (const FuzzSeed& seed : seeds) {
      SCOPED_TRACE(target + "/" + seed.name);
      bool found = false;
      const std::string committed = Committed(target, seed.name, &found);
      EXPECT_TRUE(found) << "not committed; build-test/tests/fuzz_make_seeds writes it";
      EXPECT_EQ(committed, std::string(seed.bytes.begin(), seed.bytes.end()))
          << "stale; build-test/tests/fuzz_make_seeds writes it again";
    }
  }
}

TEST(FuzzSeeds, PacketsParseWithTheirOwnTagLength) {
  for (const FuzzSeed& seed : testsupport::FuzzSeeds("kor_packet_fuzz")) {
    SCOPED_TRACE(seed.name);
    ASSERT_GE(seed.bytes.size(), KOR_PACKET_MIN);
    const auto size = static_cast<uint32_t>(seed.bytes.size());
    KorPacketView view;
    // The first parse skips the tag-length check, so the seed's own tag can then be read from
    // view.cmac.
    ASSERT_EQ(KorPacketParse(seed.bytes.data(), size, KOR_PACKET_CMAC_UNCHECKED, &view), 0);
    // A receiver that knows its key's tag length takes it too.
    if (!view.cmac.empty()) {
      // view is reused as the output; a seed without a tag skips this second parse.
      EXPECT_EQ(KorPacketParse(seed.bytes.data(), size, static_cast<int32_t>(view.cmac.size()),
                               &view),
                0);
    }
    // An empty string from PacketIdentity means the packet wrote and read again to the same bytes.
    EXPECT_EQ(testsupport::PacketIdentity(seed.bytes.data(), seed.bytes.size()), "");
  }
}

TEST(FuzzSeeds, BodiesReadWhole) {
  for (const FuzzSeed& seed : testsupport::FuzzSeeds("kor_unmarshal_fuzz")) {
    SCOPED_TRACE(seed.name);
    bool accepted = false;
    // Passing the identity is not enough: accepted must also come back true, or the seed would
    // stop at an early refusal and never reach the deeper checks.
    EXPECT_EQ(testsupport::MarshalIdentity(seed.bytes.data(), seed.bytes.size(), &accepted), "");
    EXPECT_TRUE(accepted);
  }
}

TEST(FuzzSeeds, RecordTextsTakenAsMeant) {
  testsupport::LogCapture quiet;
  for (const FuzzSeed& seed : testsupport::FuzzSeeds("kor_record_text_fuzz")) {
    SCOPED_TRACE(seed.name);
    const std::string text(seed.bytes.begin(), seed.bytes.end());
    // A text counts as taken when any of the three parsers returns a record, and that must equal
    // seed.accepted, so seeds meant to be refused are checked as well.
    KorNameRecord* name = KorNameRecordParse(text.c_str());
    KorNetworkRecord* network = KorNetworkRecordParse(text.c_str());
    KorKeyNameRecord* key = KorKeyRecordParse(text.c_str());
    EXPECT_EQ(name != nullptr || network != nullptr || key != nullptr, seed.accepted);
    KorFree(name);
    KorFree(network);
    KorFree(key);
  }
}

TEST(FuzzSeeds, GuiDataTakenAndWrittenAgain) {
  testsupport::LogCapture quiet;
  const std::vector<FuzzSeed> seeds = testsupport::FuzzSeeds("zcomm_gui_data_fuzz");
  // Every reader of the table has a seed.
  for (size_t pick = 0; pick < testsupport::GuiDataReaderCount(); ++pick) {
    const std::string prefix = testsupport::GuiDataReaderName(pick) + "-";
    EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(), [&](const FuzzSeed& seed) {
      return seed.name.rfind(prefix, 0) == 0;
    })) << prefix;
  }
  for (const FuzzSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    bool accepted = false;
    EXPECT_EQ(testsupport::GuiDataIdentity(seed.bytes.data(), seed.bytes.size(), &accepted), "");
    EXPECT_TRUE(accepted);
    // The count is never reset, so once any seed logs a line, this check also fails for every
    // later seed.
    EXPECT_EQ(quiet.Count(), 0u);
  }
}

TEST(FuzzSeeds, GuiRecordsTakenAndWrittenAgain) {
  testsupport::LogCapture quiet;
  const std::vector<FuzzSeed> seeds = testsupport::FuzzSeeds("zcomm_gui_record_fuzz");
  // A seed for every record type of the samples.
  for (const testsupport::GuiRecordSample& sample : testsupport::GuiRecordSamples()) {
    // Record seeds must match "record-" plus the sample name exactly, not just as a prefix.
    const std::string name = std::string("record-") + sample.name;
    EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(),
                            [&](const FuzzSeed& seed) { return seed.name == name; }))
        << name;
  }
  for (const FuzzSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    bool accepted = false;
    EXPECT_EQ(testsupport::GuiRecordIdentity(seed.bytes.data(), seed.bytes.size(), &accepted),
              "");
    EXPECT_TRUE(accepted);
    EXPECT_EQ(quiet.Count(), 0u);
  }
}

TEST(FuzzSeeds, ServerSkeletonBodiesTakenAndAnswered) {
  // Log lines are captured here but, unlike the GUI data and record tests, not required to be
  // zero.
  testsupport::LogCapture quiet;
  const std::vector<FuzzSeed> seeds = testsupport::FuzzSeeds("zcomm_server_skeleton_fuzz");
  for (const FuzzSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    bool accepted = false;
    EXPECT_EQ(testsupport::ServerSkeletonIdentity(seed.bytes.data(), seed.bytes.size(), &accepted),
              "");
    EXPECT_TRUE(accepted);
  }
}

}  // namespace
