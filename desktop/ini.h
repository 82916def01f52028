// Settings files in the INI format with the behaviour the settings code relies on:
// section and key names match without regard to case, blanks around names and
// values are trimmed, one pair of surrounding quotes is stripped, a missing file,
// section or key gives the default, and writes keep every other line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace desktop {

// Copies the value (or the default) into out, cut to size - 1 characters and
// terminated. Returns the number of characters copied. A null default is "".
uint32_t IniGetString(const char* section, const char* key, const char* defaultValue, char* out,
                      uint32_t size, const std::string& path);

// The value's leading decimal digits, with an optional sign ("5x" reads 5, "-1"
// reads -1, "abc" reads 0); the default when the key is missing.
int32_t IniGetInt(const char* section, const char* key, int32_t defaultValue,
                  const std::string& path);

// Sets key = value in section, creating the file or section when absent. A null
// value removes the key; a null key removes the whole section. The file is replaced
// through a temporary file and a rename. False, with a log line and the file unchanged,
// when the file cannot be written or a name would not read back as written: empty
// names, names with blanks at either end or a line break, a section name with ']', a
// key with '=' or starting with '[' or ';'; also a value with a line break.
bool IniWriteString(const char* section, const char* key, const char* value,
                    const std::string& path);

// One key of IniWriteStrings; a null value removes the key, a null key the section.
struct IniEntry {
  const char* key = nullptr;
  const char* value = nullptr;
};

// As IniWriteString for every entry in order, in one replacement of the file: afterwards
// the file holds all of them, or (false) the old file stays as it was. why (optional)
// receives the reason of a failure, e.g. "cannot read it: Is a directory".
bool IniWriteStrings(const char* section, const std::vector<IniEntry>& entries,
                     const std::string& path, std::string* why = nullptr);

}  // namespace desktop
