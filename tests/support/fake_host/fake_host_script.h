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
//   NoticeStartRemoteAccess versions PRODUCT DATA
//                           the two version blocks answered (hex; "-" answers none)
// METHOD is a ZCommServer method name. A later line replaces what an earlier one set.
//
// After a start answered with result and srvError 0 the fake host calls the client, from
// a thread of its own, one session line after another, in script order:
//   send initial FILE [N]   each initial batch (carrier 1) of a capture file, in order,
//                           by SetInitialGuiData (only the first N when N is given)
//   send update FILE        each object-state batch (carrier 2) by SetUpdateGuiObjectData
//   send initial-hex HEADER DATA / send update-hex HEADER DATA
//                           one batch, its two blobs as they go (hex; "-" empty)
//   after MS                waits MS ms before the next line
//   end REASON              NoticeEndRemoteAccess(REASON)
//   status N                SetOperationStatus(N)
//   refresh                 AddRefreshRect
//   hold                    waits until the process gets SIGUSR1 (each signal lets one
//                           held line go, also one that reaches its hold later)
// A session line after "on-complete" runs once the client's CompleteInitialData was
// answered 0 (and every earlier line has run).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// One call the fake host makes toward its client.
struct SessionStep {
  enum Kind { kInitial, kUpdate, kAfter, kEnd, kStatus, kRefresh, kHold };
  Kind kind = kInitial;
  // kInitial and kUpdate: the batches, each {header blob, data blob}.
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> batches;
  std::string source;  // the capture file, or "" for a hex batch
  int32_t value = 0;   // kAfter: milliseconds; kEnd: the reason; kStatus: the status
  int line = 0;        // in the script, for the log
};

struct Script {
  MethodAnswer answers[kMethodCount];
  // NoticeStartRemoteAccess's answer blocks.
  std::vector<uint8_t> productVersion{0x00, 0x01, 0x00, 0x02};
  std::vector<uint8_t> dataVersion{0x01, 0x00, 0x00};
  std::vector<SessionStep> session;     // after the start
  std::vector<SessionStep> onComplete;  // after CompleteInitialData
  Script();  // GetGenConfData's default record: 640 x 480, "RGB565", 0, 0
};

// The batches of one carrier in a capture file, in file order; false with *error when
// the file cannot be read, is damaged or holds none of that carrier.
bool ReadCaptureBatches(const std::string& path, uint8_t carrier,
                        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>* out,
                        std::string* error);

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
