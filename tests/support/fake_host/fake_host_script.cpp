/*
 * Turns fake-host script text into a Script. ParseScript strips '#' comments and splits each line
 * into words for Directive. Directive routes session lines, and those after "on-complete", through
 * Step into the session or onComplete lists; any other line sets a field of the named method's
 * MethodAnswer. Step loads "send initial/update FILE" batches through ReadCaptureBatches, which
 * keeps only records of the wanted carrier. Parsing stops at the first bad line and undoes
 * nothing, so the Script keeps whatever earlier lines set.
 */
#include "tests/support/fake_host/fake_host_script.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "remote/format/zcomm_capture.h"

namespace fakehost {

namespace {

// Writes v most significant byte first, e.g. 640 becomes 00 00 02 80.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Base 0 lets strtoll take decimal, 0x hex and leading-0 octal, so "010" reads as 8. ERANGE,
// leftover characters or a value outside int32 all fail.
bool Signed(const std::string& text, int32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Signs are refused up front because strtoull would otherwise wrap "-1" to its largest value. Base
// 0 applies as in Signed, and max sets each caller's range, e.g. 255 for statuses.
bool Unsigned(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits, spaces between pairs allowed.
bool Hex(const std::vector<std::string>& words, size_t from, std::vector<uint8_t>* out) {
  std::string digits;
  for (size_t i = from; i < words.size(); ++i) digits += words[i];
  if (digits.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexDigit(digits[i]);
    const int low = HexDigit(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

// One word of hex pairs, or "-" for none.
bool HexWord(const std::string& word, std::vector<uint8_t>* out) {
  // "-" stands for an empty blob, since whitespace splitting never yields an empty word.
  if (word == "-") {
    out->clear();
    return true;
  }
  return Hex({word}, 0, out);
}

// A session line; "" when taken, else why not.
std::string Step(const std::vector<std::string>& w, int line, SessionStep* step) {
  step->line = line;
  const std::string& what = w[0];
  uint64_t n = 0;
  if (what == "send") {
    if (w.size() < 2) return "send needs initial, update, initial-hex or update-hex";
    const std::string& how = w[1];
    if (how == "initial" || how == "update") {
      if (w.size() != 3 && w.size() != 4) {
        return "send " + how + " needs one capture file and at most a count";
      }
      uint64_t count = 0;
      // The count is capped at 1000000, and 0 is refused so that a count of 0 below means none was
      // given.
      if (w.size() == 4 && (!Unsigned(w[3], 1000000, &count) || count == 0)) {
        return "send " + how + " needs a count of batches above 0";
      }
      step->kind = how == "initial" ? SessionStep::kInitial : SessionStep::kUpdate;
      step->source = w[2];
      std::string why;
      // Carrier 1 selects initial batches and carrier 2 object-state batches of the capture file.
      const uint8_t carrier = how == "initial" ? 1 : 2;
      if (!ReadCaptureBatches(w[2], carrier, &step->batches, &why)) return why;
      // A count above the file's batch count keeps them all.
      if (count != 0 && count < step->batches.size()) step->batches.resize(count);
    } else if (how == "initial-hex" || how == "update-hex") {
      std::pair<std::vector<uint8_t>, std::vector<uint8_t>> batch;
      if (w.size() != 4 || !HexWord(w[2], &batch.first) || !HexWord(w[3], &batch.second)) {
        return "send " + how + " needs HEADER and DATA as hex pairs or -";
      }
      step->kind = how == "initial-hex" ? SessionStep::kInitial : SessionStep::kUpdate;
      step->batches.push_back(std::move(batch));
    } else {
      return "send needs initial, update, initial-hex or update-hex, not " + how;
    }
  } else if (what == "after") {
    // The 3600000 cap keeps n within int32 for the cast below.
    if (w.size() != 2 || !Unsigned(w[1], 3600000, &n)) return "after needs milliseconds";
    step->kind = SessionStep::kAfter;
    step->value = static_cast<int32_t>(n);
  } else if (what == "end") {
    int32_t reason = 0;
    // The int8 range is checked after parsing, so "200" parses but is refused.
    if (w.size() != 2 || !Signed(w[1], &reason) || reason < INT8_MIN || reason > INT8_MAX) {
      return "end needs a reason from -128 to 127";
    }
    step->kind = SessionStep::kEnd;
    step->value = reason;
  } else if (what == "status") {
    if (w.size() != 2 || !Unsigned(w[1], 255, &n)) return "status needs 0 to 255";
    step->kind = SessionStep::kStatus;
    step->value = static_cast<int32_t>(n);
  } else if (what == "refresh") {
    if (w.size() != 1) return "refresh takes nothing";
    step->kind = SessionStep::kRefresh;
  } else if (what == "hold") {
    if (w.size() != 1) return "hold takes nothing";
    step->kind = SessionStep::kHold;
  } else {
    return "unknown session line " + what;
  }
  return "";
}

bool IsStep(const std::string& word) {
  return word == "send" || word == "after" || word == "end" || word == "status" ||
         word == "refresh" || word == "hold";
}

// One directive; "" when taken, else why not.
std::string Directive(const std::vector<std::string>& w, int line, Script* script) {
  // The first word is dropped and the rest goes through Step, so on-complete takes exactly the
  // session lines.
  if (w[0] == "on-complete") {
    if (w.size() < 2 || !IsStep(w[1])) return "on-complete needs a session line after it";
    SessionStep step;
    const std::string why = Step(std::vector<std::string>(w.begin() + 1, w.end()), line, &step);
    if (!why.empty()) return why;
    script->onComplete.push_back(std::move(step));
    return "";
  }
  if (IsStep(w[0])) {
    SessionStep step;
    const std::string why = Step(w, line, &step);
    if (!why.empty()) return why;
    script->session.push_back(std::move(step));
    return "";
  }
  // Any other first word must be a name in kMethodNames, and its position picks the answer slot.
  const int method = MethodIndex(w[0]);
  if (method < 0) return "unknown method " + w[0];
  if (w.size() < 2) return "nothing to do for " + w[0];
  MethodAnswer& a = script->answers[method];
  const std::string& what = w[1];
  const std::string name = w[0];
  uint64_t n = 0;
  // Like every setting here, a later line overwrites what an earlier one set.
  if (what == "result" || what == "srvError") {
    int32_t v = 0;
    if (w.size() != 3 || !Signed(w[2], &v)) return what + " needs one number";
    (what == "result" ? a.result : a.srvError) = v;
  } else if (what == "delay") {
    if (w.size() != 3 || !Unsigned(w[2], 3600000, &n)) return "delay needs milliseconds";
    a.delayMs = static_cast<uint32_t>(n);
  } else if (what == "silent") {
    if (w.size() != 2) return "silent takes nothing";
    a.silent = true;
  } else if (what == "bytes" && (name == "GetGenConfData" || name == "GetNetworkParam")) {
    // Hex starts at word 2, so the hex may be spread over several words.
    if (!Hex(w, 2, &a.bytes)) return "bytes needs pairs of hex digits";
    a.hasBytes = true;
    a.hasAddress = false;
  } else if (what == "record" && name == "GetGenConfData") {
    uint64_t width = 0, height = 0, first = 0, second = 0;
    if (w.size() < 6 || !Unsigned(w[2], UINT32_MAX, &width) ||
        !Unsigned(w[3], UINT32_MAX, &height) || !Unsigned(w[4], 255, &first) ||
        !Unsigned(w[5], 255, &second)) {
      return "record needs WIDTH HEIGHT FIRST SECOND [NAME...]";
    }
    const std::vector<std::string> names(w.begin() + 6, w.end());
    // The name count is written as one byte.
    if (names.size() > 255) return "at most 255 names";
    a.bytes = EncodeGenConfRecord(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  names, static_cast<uint8_t>(first), static_cast<uint8_t>(second));
    a.hasBytes = true;
  } else if (what == "address" && name == "GetNetworkParam") {
    if (w.size() != 3) return "address needs one text without spaces";
    a.address = w[2];
    a.hasAddress = true;
    a.hasBytes = false;
  } else if (what == "versions" && name == "NoticeStartRemoteAccess") {
    if (w.size() != 4 || !HexWord(w[2], &script->productVersion) ||
        !HexWord(w[3], &script->dataVersion)) {
      return "versions needs PRODUCT and DATA as hex pairs or -";
    }
  } else if ((what == "connected" && name == "CheckConnectedStatus") ||
             (what == "status" && name == "GetOperationStatus") ||
             (what == "granted" && name == "RequestOperationStatus")) {
    // One byte value serves connected, status and granted alike.
    if (w.size() != 3 || !Unsigned(w[2], 255, &n)) return what + " needs 0 to 255";
    a.value = static_cast<uint8_t>(n);
  } else {
    return "unknown directive " + what + " for " + name;
  }
  return "";
}

}  // namespace

// A linear search, returning -1 for a name not in the table.
int MethodIndex(const std::string& name) {
  for (size_t i = 0; i < kMethodCount; ++i) {
    if (name == kMethodNames[i]) return static_cast<int>(i);
  }
  return -1;
}

Script::Script() {
  MethodAnswer& gen = answers[MethodIndex("GetGenConfData")];
  gen.bytes = EncodeGenConfRecord(640, 480, {"RGB565"}, 0, 0);
  gen.hasBytes = true;
}

// For 640, 480, {"RGB565"}, 0, 0 this gives 00 00 02 80, 00 00 01 E0, 01, 00 00 00 06, the six
// name bytes, 00, 00, which is 21 bytes. The casts truncate a count above 255, which Directive
// prevents.
std::vector<uint8_t> EncodeGenConfRecord(uint32_t width, uint32_t height,
                                         const std::vector<std::string>& names, uint8_t first,
                                         uint8_t second) {
  std::vector<uint8_t> out;
  PutU32(&out, width);
  PutU32(&out, height);
  out.push_back(static_cast<uint8_t>(names.size()));
  for (const std::string& name : names) {
    PutU32(&out, static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  out.push_back(first);
  out.push_back(second);
  return out;
}

bool ReadCaptureBatches(const std::string& path, uint8_t carrier,
                        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>* out,
                        std::string* error) {
  // On a later failure out may still hold the batches read before the error.
  out->clear();
  ZCaptureReader reader;
  if (reader.OpenFile(path.c_str()) != 0) {
    *error = path + " is no capture file";
    return false;
  }
  ZCaptureRecord record;
  int32_t r = 0;
  // The loop goes on while Next returns 1, and a negative return is reported as damage.
  while ((r = reader.Next(&record)) == 1) {
    // Records of other kinds or other carriers are skipped.
    if (record.kind != ZCAPTURE_RECORD_BATCH || record.batch.carrier != carrier) continue;
    out->emplace_back(std::move(record.batch.headers), std::move(record.batch.data));
  }
  if (r < 0) {
    *error = path + ": " + reader.Error();
    return false;
  }
  // A readable file without a matching batch is still an error, so a send step never runs empty.
  if (out->empty()) {
    *error = path + " holds no batch of carrier " + std::to_string(carrier);
    return false;
  }
  return true;
}

bool ParseScript(const std::string& text, const std::string& name, Script* script,
                 std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  // number counts every line, blank and comment ones too, so messages point at the real file line.
  while (std::getline(in, line)) {
    ++number;
    // '#' cuts the rest of the line even inside a word.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    // Splitting with >> also drops a trailing '\r', so CRLF scripts parse the same.
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string why = Directive(w, number, script);
    if (!why.empty()) {
      *error = name + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

bool ReadScript(const std::string& path, Script* script, std::string* error) {
  // Read in binary so the text reaches ParseScript unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseScript(text.str(), path, script, error);
}

}  // namespace fakehost
