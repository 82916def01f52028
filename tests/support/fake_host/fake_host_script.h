// The answers of the fake host, read from a script file. One directive a line,
// "METHOD WHAT [VALUES]"; '#' starts a comment, blank lines are skipped:
//   METHOD result N         the method's result (default 0)
//   METHOD srvError N       the srvError out-value (default 0)
//   METHOD delay MS         answers MS ms late (a stop request answers at once)
//   METHOD silent           never answers: the call is held until the process ends
//   GetGenConfData record W H FIRST SECOND [NAME...]
//                           the record as the host writes it, any count and length
//   GetGenConfData bytes HEX  the answer's bytes as they are (pairs of hex digits)
//   GetNetworkParam address TEXT  this address encoded as the host does
//   GetNetworkParam bytes HEX
//   CheckConnectedStatus connected N
//   GetOperationStatus status N
//   RequestOperationStatus granted N
// METHOD is a ZCommServer method name. A later line replaces what an earlier one set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakehost {

struct MethodAnswer {
  int32_t result = 0;
  int32_t srvError = 0;
  uint32_t delayMs = 0;
  bool silent = false;
  // The out-binary's bytes (GetGenConfData, GetNetworkParam) when the script gave them.
  bool hasBytes = false;
  std::vector<uint8_t> bytes;
  // GetNetworkParam's address when given as text ("" and hasAddress false: the own one).
  bool hasAddress = false;
  std::string address;
  // connected / status / granted.
  uint8_t value = 0;
};

// The ZCommServer methods by name, in slot order.
constexpr const char* kMethodNames[] = {
    "NoticeStartRemoteAccess", "CheckConnectedStatus",        "NoticeEndRemoteAccess",
    "CompleteInitialData",     "RequestCurrentGuiObjectData", "SetOperationEvent",
    "GetOperationStatus",      "RequestOperationStatus",      "GetNetworkParam",
    "GetGenConfData",
};
constexpr size_t kMethodCount = sizeof(kMethodNames) / sizeof(kMethodNames[0]);

// Index in kMethodNames, or -1.
int MethodIndex(const std::string& name);

struct Script {
  MethodAnswer answers[kMethodCount];
  Script();  // GetGenConfData's default record: 640 x 480, "RGB565", 0, 0
};

// u32 width, u32 height, u8 count, per name u32 length and its bytes, u8, u8 (big-endian),
// without any limit: a fake host may lie.
std::vector<uint8_t> EncodeGenConfRecord(uint32_t width, uint32_t height,
                                         const std::vector<std::string>& names, uint8_t first,
                                         uint8_t second);

// Reads the script; false with *error ("FILE:LINE: why") on the first bad line.
bool ReadScript(const std::string& path, Script* script, std::string* error);
// The same from text (the name is used in messages).
bool ParseScript(const std::string& text, const std::string& name, Script* script,
                 std::string* error);

}  // namespace fakehost
