// Settings files are edited by people: the INI reader must stay inside the file and the
// caller's buffer, and a value written must read back as written while another key keeps
// its value. The input is "SECTION\0KEY\0VALUE\0OTHER\0" and then the file; without four
// NULs the whole input is the file and the names are fixed ones.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "desktop/ini.h"
#include "tests/support/fuzz_runtime.h"

namespace {

std::string g_path;

std::string Get(const std::string& section, const std::string& key, const char* fallback) {
  std::vector<char> out(8192);
  const uint32_t n = desktop::IniGetString(section.c_str(), key.c_str(), fallback, out.data(),
                                           static_cast<uint32_t>(out.size()), g_path);
  // A NUL in the file is copied like any byte: the count, not strlen, is the value's end.
  if (n >= out.size() || out[n] != '\0') __builtin_trap();
  return std::string(out.data(), n);
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A value the reader gives back as it stands: no blanks at either end, no quotes around.
bool Plain(const std::string& value) {
  if (value.empty()) return true;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(value.front()) || blank(value.back())) return false;
  return !(value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  LogSetConsole(false);
  // Every write ends in fsync: in memory when there is a tmpfs, or a run takes few inputs.
  if (!testsupport::FuzzFolderMake("desktop_ini_fuzz", "/dev/shm") &&
      !testsupport::FuzzFolderMake("desktop_ini_fuzz")) {
    __builtin_trap();
  }
  testsupport::FuzzFolderRemoveAtExit();
  g_path = testsupport::FuzzFolderFile("settings.ini");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string names[4] = {"Section", "Key", "value", "Other"};
  size_t at = 0;
  std::vector<std::string> parts;
  for (size_t end; parts.size() < 4 && (end = input.find('\0', at)) != std::string::npos;
       at = end + 1) {
    parts.push_back(input.substr(at, end - at));
  }
  if (parts.size() == 4) {
    for (size_t i = 0; i < 4; ++i) names[i] = parts[i];
  } else {
    at = 0;
  }
  const std::string& section = names[0];
  const std::string& key = names[1];
  const std::string& value = names[2];
  const std::string& other = names[3];
  testsupport::FuzzFolderWrite("settings.ini", input.substr(at));

  // Cut to the buffer, terminated.
  char small[4];
  const uint32_t n =
      desktop::IniGetString(section.c_str(), key.c_str(), "default", small, sizeof small, g_path);
  if (n >= sizeof small || small[n] != '\0') __builtin_trap();
  const std::string before = Get(section, key, "");
  // A NUL in the value is a byte like any other here too: the count is the cut value's end.
  const std::string cut(small, n);
  if (cut != before.substr(0, n) && cut != std::string("def")) {
    __builtin_trap();
  }
  (void)desktop::IniGetInt(section.c_str(), key.c_str(), -1, g_path);

  const std::string otherBefore = Get(section, other, "\x01");
  if (!desktop::IniWriteString(section.c_str(), key.c_str(), value.c_str(), g_path)) return 0;
  if (Plain(value) && Get(section, key, "\x01") != value) __builtin_trap();
  if (!SameNoCase(key, other) && Get(section, other, "\x01") != otherBefore) __builtin_trap();
  // Removing the key and the section keeps to the file as well.
  (void)desktop::IniWriteString(section.c_str(), key.c_str(), nullptr, g_path);
  (void)desktop::IniWriteString(section.c_str(), nullptr, nullptr, g_path);
  (void)Get(section, other, "");
  return 0;
}
