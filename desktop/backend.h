// Internal to desktop/: what a backend provides behind the public calls in desktop.h
// and window.h. The window messages, the quit request and the timers are not a
// backend's: they live in the shared loop (message_loop.h). desktop.cpp owns the
// choice of backend and forwards to the one that is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/dialog.h"
#include "desktop/frame.h"
#include "desktop/window.h"

namespace desktop::detail {

// Backends live in static storage and are never destroyed. All calls come from the
// main thread; another thread reaches only the shared loop.
class BackendImpl {
 public:
  virtual ~BackendImpl() = default;

  // Called after the shared loop has started (its wake fd exists).
  virtual bool Start() = 0;
  // Releases the backend's resources (the panel window among them); called before
  // the shared loop stops.
  virtual void Stop() = 0;

  // WaitForQueueOrInput: the shared loop's wait with the backend's blocking step.
  virtual WaitResult Wait(int queueFd, uint32_t timeoutMs) = 0;
  // Before every pump: turns pending window-system events into window messages.
  virtual void CollectEvents() = 0;

  virtual bool PanelCreate(const PanelOptions& options) = 0;
  virtual void PanelDestroy() = 0;
  virtual bool PanelExists() = 0;
  // The rectangle arrives unclipped; see PanelImage::Copy.
  virtual void PanelUpdate(int32_t x, int32_t y, int32_t width, int32_t height,
                           const uint8_t* rgb, size_t stride) = 0;
  virtual std::vector<uint8_t> PanelPixels(int32_t* width, int32_t* height) = 0;
  // The calls of window.h of the same names; called only while a panel exists, except
  // the desktop's and the frame's size.
  virtual uint8_t* PanelBuffer(int32_t* width, int32_t* height, size_t* stride) = 0;
  virtual void PanelInvalidate(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual void PanelClientSize(int32_t* width, int32_t* height) = 0;
  virtual void PanelSetClientSize(int32_t width, int32_t height) = 0;
  virtual void PanelSetMinimumSize(int32_t width, int32_t height) = 0;
  virtual void PanelSetScrollBar(ScrollAxis axis, const ScrollBarState& state) = 0;
  virtual ScrollBarState PanelGetScrollBar(ScrollAxis axis) = 0;
  virtual void DesktopSize(int32_t* width, int32_t* height) = 0;
  virtual void FrameSize(bool titleBar, int32_t* width, int32_t* height) = 0;
  // Whether PanelInjectInput / PanelInjectClose reach the window (headless only).
  virtual bool TakesInjectedInput() const = 0;

  // The frame of frame.h. The menu tree is kept by frame.cpp; FrameShowMenu gets it
  // after every change. Destroying the frame destroys the panel inside it.
  virtual bool FrameCreate(const FrameOptions& options) = 0;
  virtual void FrameDestroy() = 0;
  virtual bool FrameExists() = 0;
  virtual void FrameClientSize(int32_t* width, int32_t* height) = 0;
  virtual int32_t MenuBarHeight() = 0;
  virtual void FrameShowMenu(const std::vector<MenuEntry>& bar) = 0;
  virtual void FrameFocusPanel() = 0;
  // The caption of the top-level window: the frame's when there is one, else the panel's.
  virtual void SetTopTitle(const std::string& title) = 0;
  // Real windows only (headless keeps its fake list in frame.cpp).
  virtual int CloseForeignWindows(const std::vector<int32_t>& pids,
                                  const std::string& classPrefix) = 0;

  // Shows the dialog, calls dialog.RunInit() once its controls exist, and runs the
  // modal loop until dialog.Ended(). False (logged) when it cannot be shown; the
  // dialog is then not initialised.
  virtual bool DialogShow(Dialog& dialog) = 0;
  // Shows a message box and waits for its OK; false when it could not be shown.
  virtual bool MessageBoxShow(const Dialog* owner, const MessageBoxRecord& box) = 0;
};

// The backend chosen at Init; null before Init and after Shutdown. Main thread.
BackendImpl* RunningBackend();

// Called by clock.cpp; forwarded to the shared loop.
void NotifyClockAdvanced();
void NotifyClockSwitched();

// Nanoseconds on CLOCK_MONOTONIC whatever the desktop clock is: real waits are
// measured with it.
uint64_t RealMonotonicNs();

// Called by a backend for its window's input and its close button: queue the panel's
// input handler (an Input message; Scroll, Resize and Paint as Other messages) or
// close handler (an Other message). Never run a
// handler directly, so a paint pass (InputOnly pump) never runs menu or dialog work.
void QueuePanelInput(const InputEvent& event);
void QueuePanelClose();
// A client area of width x height: a Resize event, then (when not empty) a Paint event
// of all of it.
void QueuePanelResized(int32_t width, int32_t height);
// Drops the panel's handlers (Shutdown): their captures must not outlive the run.
void ResetPanelHandlers();

// Called by a backend for its frame: a chosen menu item, the menu's opening or
// closing, the close box. Each is queued as an Other message for the pump.
void QueueFrameCommand(uint16_t id);
void QueueFrameMenuLoop(bool open);
void QueueFrameClose();
// Called by a backend just before the bar popup at this index of the menu tree opens:
// runs the opening handler directly (it may replace the whole menu, so no pointer into
// what was shown survives the call).
void RunFrameMenuOpening(int index);
// Drops the frame's handlers and menu (Shutdown).
void ResetFrameHandlers();

}  // namespace desktop::detail
