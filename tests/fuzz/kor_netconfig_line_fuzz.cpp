// The network-configuration tool's lines come from a peer: both line parsers must stay
// inside the text, and what they accept must be written to the name files as a line that
// reads back the same (a network line as the record it binds, an object line as its name).
#include <cstdint>
#include <cstring>
#include <string>

#include "common/log.h"
#include "kor/src/name/name_reconfig.h"
#include "kor/src/name/name_records.h"
#include "kor/src/tool/net_config_lines.h"
#include "kor/src/util/kor_line_reader.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  return 0;
}

namespace {

KorNetworkRecord* Made(const KorNetConfigParsed& parsed) {
  return KorNetworkRecordMake(parsed.name.c_str(), KorNetworkTypeParse(parsed.type.c_str()),
                              parsed.parameter.c_str(), parsed.timestamp.c_str());
}

void CheckNetworkLine(const std::string& text) {
  KorNetConfigParsed parsed;
  if (KorNetConfigParseLine(text.c_str(), &parsed) != 0 || parsed.isRecord == 0) return;
  if (parsed.name.empty() || parsed.parameter.empty() || parsed.timestamp.empty() ||
      parsed.timestamp.size() > KOR_TIMESTAMP_TEXT_LENGTH) {
    __builtin_trap();
  }
  KorNetworkRecord* record = Made(parsed);
  if (record == nullptr) __builtin_trap();
  char written[4 * (KOR_NAME_MAX + 1)];
  const int32_t length = KorNetworkRecordFormat(record, written, sizeof written);
  // The name files' line reader refuses longer lines whole.
  if (length <= 0 || static_cast<uint32_t>(length) > KOR_LINE_MAX) __builtin_trap();
  KorNetConfigParsed again;
  if (KorNetConfigParseLine(written, &again) != 0 || again.isRecord == 0) __builtin_trap();
  KorNetworkRecord* reread = Made(again);
  if (reread == nullptr || std::strcmp(reread->name, record->name) != 0 ||
      reread->networkType != record->networkType ||
      std::strcmp(reread->parameter, record->parameter) != 0 ||
      std::strcmp(reread->timestamp, record->timestamp) != 0) {
    __builtin_trap();
  }
  KorFree(reread);
  KorFree(record);
}

void CheckObjectLine(const std::string& text) {
  char name[KOR_NAME_MAX + 1];
  if (KorNameReconfigParseObjectLine(text.c_str(), name) != 1) return;
  char again[KOR_NAME_MAX + 1];
  if (KorNameReconfigParseObjectLine(name, again) != 1 || std::strcmp(name, again) != 0) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A line of the wire is a text up to its first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string line = text.substr(0, std::strlen(text.c_str()));
  CheckNetworkLine(line);
  CheckObjectLine(line);
  return 0;
}
