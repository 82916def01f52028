// Real-window tests: a private Xvfb server, helper programs run without a shell, and
// window captures read from xwd's file format.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The first of the programs that is not on PATH; "" when all are there.
std::string MissingProgram(const std::vector<std::string>& names);

// An Xvfb server owned by the test. Start takes a display number of its own (X's lock
// file of that number, made exclusively, so that no other server can share it), starts
// the server on it, waits until the server says it takes connections, and points DISPLAY
// at it; a start whose server ended is retried on another number. Stop (or the
// destructor) ends the server, frees the number and puts DISPLAY back as it was.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Screen of width x height x 24 bits. False with the reason in *error.
  bool Start(int width = 1024, int height = 768, std::string* error = nullptr);
  void Stop();
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }  // ":N"

 private:
  bool StartOnce(int width, int height, int attempt, std::string* error);

  pid_t pid_ = -1;
  int lockedNumber_ = -1;
  std::string display_;
  bool hadDisplay_ = false;
  std::string oldDisplay_;
};

// Opens the display as a client and reads its screen's size; false when it cannot.
bool DisplaySize(const std::string& display, int* width, int* height);

// Starts the desktop's window backend on the server. A loaded machine has been seen to
// hand out a display that a client then could not open: the server is then replaced once.
// False when the backend does not start even so.
bool InitWindowBackend(Xvfb* xvfb, int width = 1024, int height = 768);

// Runs argv[0] (found on PATH) with this process's environment, standard output
// into *out (may be null), standard error discarded. Returns its exit status, or -1
// when it could not start, was killed, or ran past timeoutMs (then it is killed). The
// limit only ends a hung program: a sanitizer build on a loaded machine is slow.
int RunProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs = 60000);

// Ids (decimal, as xdotool prints them) of the windows whose name matches the
// regular expression, on DISPLAY.
std::vector<std::string> FindWindows(const std::string& namePattern);

// An image as rows of red, green, blue bytes, top to bottom.
struct XwdImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* At(int32_t x, int32_t y) const {
    return rgb.data() +
           (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3u;
  }
};

// Reads an xwd file: version 7, ZPixmap, a TrueColor or DirectColor visual with 16,
// 24 or 32 bits a pixel. Every size is checked against the data. False with the
// reason in *error.
bool ParseXwd(const std::string& data, XwdImage* image, std::string* error);

// Captures a window ("root" for the whole screen) on DISPLAY with xwd.
bool CaptureWindow(const std::string& windowId, XwdImage* image, std::string* error);

}  // namespace testsupport
