// The name files (names, classes, networks, key settings) and the local-objects file are
// edited by people and, for the network file, written by the reconfiguration: the line
// reader and the resolver's start must stay inside the bytes, a failed start must leave
// nothing running, and the name, class and network records a start takes must be written
// as their writers write them and taken again as the same records. The input is each of
// the five files.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "common/log.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/name/name_records.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/util/kor_line_reader.h"
#include "tests/support/fuzz_runtime.h"

namespace {

constexpr int32_t kWrittenTypes[] = {KOR_NAMETYPE_NAME, KOR_NAMETYPE_CLASS, KOR_NAMETYPE_NETWORK};
const char* const kFiles[] = {"name.ini", "class.ini", "network.ini"};

// A record's line as the writers write it; empty when it does not fit a line the reader
// takes.
std::string Line(int32_t type, const void* record) {
  char line[1024];
  const int32_t n =
      type == KOR_NAMETYPE_NETWORK
          ? KorNetworkRecordFormat(static_cast<const KorNetworkRecord*>(record), line, sizeof line)
          : KorNameRecordFormat(static_cast<const KorNameRecord*>(record), line, sizeof line);
  if (n <= 0) __builtin_trap();
  return static_cast<uint32_t>(n) <= KOR_LINE_MAX ? std::string(line) : std::string();
}

// The held records of a type by name, as their lines.
std::map<std::string, std::string> Held(int32_t type) {
  std::map<std::string, std::string> lines;
  KorList* names = getNameList(static_cast<uint32_t>(type));
  if (names == nullptr) __builtin_trap();
  for (int32_t i = 0; i < getNameListCount(names); ++i) {
    const char* name = getNameListItem(names, i);
    void* record = KorNameGetRecord(type, name);
    if (record == nullptr) __builtin_trap();
    lines[name] = Line(type, record);
    KorFree(record);
  }
  freeNameList(names);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  if (!testsupport::FuzzFolderMake("kor_name_files_fuzz")) __builtin_trap();
  testsupport::FuzzFolderRemoveAtExit();
  testsupport::FuzzFolderWrite("kor.conf",
                               "NetworkType=tcp\nNetworkParam=127.0.0.1:0\n"
                               "ServerModel=Concurrent\nDynamicCipher=0\nEnableBroadcast=0\n"
                               "LocalObjectsSource=objects.local\nNameSettingSource=name.ini\n"
                               "ClassSettingSource=class.ini\nNetworkConfigSource=network.ini\n"
                               "KeySettingSource=key.ini\n");
  if (KorConfigLoad(testsupport::FuzzFolderFile("kor.conf").c_str()) != KOR_OK) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* file : {"name.ini", "class.ini", "network.ini", "key.ini", "objects.local"}) {
    testsupport::FuzzFolderWrite(file, text);
  }
  const std::string folder = testsupport::FuzzFolderFile("");
  if (KorNameResolverStart(folder.c_str()) != KOR_OK) {
    if (KorNameResolverIsRunning()) __builtin_trap();
    return 0;
  }
  std::map<std::string, std::string> held[3];
  for (size_t i = 0; i < 3; ++i) {
    held[i] = Held(kWrittenTypes[i]);
    // Not the file's first line: a name starting with the byte-order mark's bytes is
    // dropped there by the reader.
    std::string written = "# written again\n";
    for (const auto& [name, line] : held[i]) {
      if (!line.empty()) written += line + "\n";
    }
    testsupport::FuzzFolderWrite(kFiles[i], written);
  }
  KorNameResolverStop();
  if (KorNameResolverStart(folder.c_str()) != KOR_OK) __builtin_trap();
  for (size_t i = 0; i < 3; ++i) {
    std::map<std::string, std::string> again = Held(kWrittenTypes[i]);
    for (const auto& [name, line] : held[i]) {
      if (line.empty()) continue;
      auto it = again.find(name);
      if (it == again.end() || it->second != line) __builtin_trap();
    }
  }
  KorNameResolverStop();
  return 0;
}
