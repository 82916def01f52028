// guihost's GUI data capture: the data maker runs without the middleware, as if one
// client were in remote access, and everything it would send goes into one capture
// file, batch by batch as the send threads batch it, beside a panel record of each
// drawing pass. Main thread only.
//
// Passes and batches: the initial data and the current-GUI making carry pass 0; a
// change cycle's batches carry the pass whose draw-begin ran it. The send queue is
// handed to the file after each dispatch (never inside one, where the GUI resource
// mutex is held). Each making is told apart by a marker request with its pass that the
// capture queues just before it: whatever follows a marker up to the next one is that
// making's, whether it queued data, only its end of cycle, or nothing.
//
// Panels: a pass's record holds the screen areas the port blitted from its start to
// the next pass's start, read from the screen bitmap as RGB888 when the next pass
// begins (or at the stop); the first record of a capture is the whole screen.
#pragma once

#include <cstdint>
#include <string>

class GuiSystem;
struct SystemConfigRecord;

// The client name the capture's batches carry, and the file written in the folder.
constexpr char SHELL_GUI_CAPTURE_CLIENT[] = "capture";
constexpr char SHELL_GUI_CAPTURE_FILE[] = "guidata.capture";

// The capture file's path in a folder ('/' added when missing). The folder is made
// (with its parents) when absent; false with the reason when it is not a folder or
// cannot be made.
bool ShellGuiCapturePrepareFolder(const std::string& folder, std::string* path, std::string* error);

// After the engine started (app attached) and the project was given to the maker
// (ZMakeDataSetProject): opens the file, starts the send queue and the data maker with
// the start record, writes the initial data as the initial send
// thread batches it, and, once app has a current screen, registers the capture client
// and writes the current-GUI making. From then on every drawing pass and every
// dispatch feed the file. False with the reason (nothing left started) on failure.
bool ShellGuiCaptureStart(const std::string& path, const SystemConfigRecord& start, GuiSystem& app,
                          std::string* error);

// Hands what the send queue holds to the file (also run after every dispatch).
void ShellGuiCaptureDrain();

// Drains, has the running server's send thread hand over what was queued before it and
// writes the last panel record; nothing more reaches the file. The port keeps the
// capture's shell hooks, which the server's workers read, until ShellGuiCaptureStop:
// guihost stops its server in between. True when every record was written; false when
// no capture runs.
bool ShellGuiCaptureFinish();

// Before the engine goes: finishes the file when ShellGuiCaptureFinish has not,
// unregisters the client, closes the file, gives the port its own hooks back and takes
// the maker and the queue down. ShellGuiCaptureFinish's answer; false when no capture
// runs.
bool ShellGuiCaptureStop();

bool ShellGuiCaptureActive();
