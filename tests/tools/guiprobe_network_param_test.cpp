// guiprobe's reading of the host's network parameter: what the host's writer makes reads
// back as the address, and bytes that break the form are refused (the host then counts
// as not answering).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kor/src/core/kor_marshal.h"
#include "source/zcomminterface/server/zcomm_server.h"
#include "tools/guiprobe/probe_network_param.h"

namespace {

// Fills a zeroed buffer of the probe's full capacity through the host's own encoder, so the
// returned bytes are that whole capacity, with any unused tail left zero.
std::vector<uint8_t> Written(const char* address) {
  std::vector<uint8_t> bytes(PROBE_NETWORK_PARAM_CAPACITY, 0);
  KorBinary out;
  out.pBuffer = bytes.data();
  out.size = static_cast<uint32_t>(bytes.size());
  EXPECT_EQ(ZCommEncodeNetworkParam(address, &out), 0) << address;
  return bytes;
}

// The text buffer has room for the longest text plus its terminator; since the refused cases
// expect "", the decoder must leave text empty whenever it returns -1.
std::string Read(const std::vector<uint8_t>& bytes, int32_t* result) {
  char text[PROBE_NETWORK_PARAM_MAX_TEXT + 1];
  *result = ProbeDecodeNetworkParam(bytes.data(), bytes.size(), text, sizeof text);
  return text;
}

TEST(GuiprobeNetworkParam, WhatTheHostWritesReadsBack) {
  for (const char* address :
       {"10.0.0.7", "10.0.0.12", "127.0.0.1:5150", "a", "127.100.200.250:65535/16ab"}) {
    // Starts at -2 so that a decoder that never writes the result cannot pass the check against 0.
    int32_t result = -2;
    EXPECT_EQ(Read(Written(address), &result), address);
    EXPECT_EQ(result, 0) << address;
  }
  // The example's bytes: the pairs 1-0, .-0, .-0, .-7 as big-endian units, low half first.
  const std::vector<uint8_t> known = {0,    0,    0,    0,    4,    0x30, 0x31,
                                      0x30, 0x2E, 0x30, 0x2E, 0x37, 0x2E};
  int32_t result = -2;
  EXPECT_EQ(Read(known, &result), "10.0.0.7");
  EXPECT_EQ(result, 0);
}

TEST(GuiprobeNetworkParam, BytesThatBreakTheFormAreRefused) {
  // The loopback address with port is the baseline: its encoded bytes fill the whole capacity, so
  // adding one byte makes an over-long input.
  const std::vector<uint8_t> loopback = Written("127.0.0.1:5150");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"nothing", {}},
      {"four bytes", {0, 0, 0, 0}},
      {"the null flag", {1, 0, 0, 0, 0}},
      {"a flag of 2", {2, 0, 0, 0, 1, 0, 0x41}},
      {"no units", {0, 0, 0, 0, 0}},
      {"units past the bytes", {0, 0, 0, 0, 2, 0x31, 0x30}},
      {"a count beyond 31 bytes", {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x31, 0x30}},
      {"a control character", {0, 0, 0, 0, 1, 0x0A, 0x31}},
      {"a byte above 0x7E", {0, 0, 0, 0, 1, 0x31, 0x80}},
      {"a zero low half", {0, 0, 0, 0, 1, 0x31, 0x00}},
      {"a zero high half before the last unit", {0, 0, 0, 0, 2, 0x00, 0x31, 0x32, 0x33}},
  };
  std::vector<uint8_t> longer = loopback;
  longer.push_back(0);  // 32 bytes: more than the probe offers
  cases.push_back({"32 bytes", longer});
  for (const Case& c : cases) {
    // Starts at 0, the success value, so each case passes only if the decoder itself writes -1.
    int32_t result = 0;
    EXPECT_EQ(Read(c.bytes, &result), "") << c.what;
    EXPECT_EQ(result, -1) << c.what;
  }
  char small[4];
  EXPECT_EQ(ProbeDecodeNetworkParam(loopback.data(), loopback.size(), small, sizeof small), -1);
  // A null output is refused even when the bytes and the stated size are valid.
  EXPECT_EQ(ProbeDecodeNetworkParam(loopback.data(), loopback.size(), nullptr, 64), -1);
}

}  // namespace
