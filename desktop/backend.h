// Internal to desktop/: what a backend provides behind the public calls in desktop.h
// and window.h. The window messages, the quit request and the timers are not a
// backend's: they live in the shared loop (message_loop.h). desktop.cpp owns the
// choice of backend and forwards to the one that is running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "desktop/desktop.h"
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

}  // namespace desktop::detail
