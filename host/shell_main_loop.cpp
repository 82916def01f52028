#include "host/shell_main_loop.h"

#include "common/log.h"
#include "engine/objects/gui_system.h"
#include "engine/port/port_queue.h"
#include "kor/src/platform/kor_platform.h"
#include "remote/format/zcomm_gui_mutex.h"

namespace {

// Set while this thread holds the GUI resource mutex (dispatch or ShellGuiLock).
thread_local bool t_holdsGui = false;

void (*g_afterDispatch)() = nullptr;

void AfterDispatch() {
  if (g_afterDispatch != nullptr) g_afterDispatch();
}

bool QuitRequested(GuiSystem& app) { return (app.IsQuitRequested() & 0xFFFFu) != 0; }

// A server worker copies the system object, run flags included, into a joining client's
// initial data while it holds the GUI resource mutex: the quit request is set under it.
void RequestQuit(GuiSystem& app, KorMutex* guiMutex) {
  const bool locked = guiMutex != nullptr && !t_holdsGui && KorMutexLock(guiMutex);
  app.SetQuitRequest(1);
  if (locked) KorMutexUnlock(guiMutex);
}

void Dispatch(GuiSystem& app, KorMutex* guiMutex, const EngineMessage& msg) {
  if (guiMutex == nullptr) {
    app.DispatchMessage(&msg);
    AfterDispatch();
    return;
  }
  // The message is dispatched even when the lock fails, but a lock not taken is never
  // given back: that would release it under a server thread that holds it.
  if (t_holdsGui) {  // a modal loop inside a dispatch: the mutex is ours already
    app.DispatchMessage(&msg);
    return;
  }
  const bool locked = KorMutexLock(guiMutex);
  if (!locked) LOG_ERROR("SHELL", "ShellMainLoop: KorMutexLock()=false, code=0x%x", msg.code);
  t_holdsGui = locked;
  app.DispatchMessage(&msg);
  t_holdsGui = false;
  if (locked) KorMutexUnlock(guiMutex);
  AfterDispatch();
}

}  // namespace

ShellGuiLock::ShellGuiLock() {
  if (t_holdsGui) return;
  KorMutex* mutex = ZCommGuiResourceMutex();
  if (mutex == nullptr) return;
  if (!KorMutexLock(mutex)) {
    LOG_ERROR("SHELL", "ShellGuiLock: KorMutexLock()=false; the call runs without it");
    return;
  }
  locked_ = mutex;
  t_holdsGui = true;
}

ShellGuiLock::~ShellGuiLock() {
  if (locked_ == nullptr) return;
  t_holdsGui = false;
  KorMutexUnlock(locked_);
  AfterDispatch();
}

bool ShellHoldsGuiMutex() { return t_holdsGui; }

void ShellSetAfterDispatch(void (*hook)()) { g_afterDispatch = hook; }

ShellPass ShellMainLoopPass(GuiSystem& app, KorMutex* guiMutex, uint32_t timeoutMs) {
  if (QuitRequested(app)) return ShellPass::Quit;
  EngineMessage msg;
  if (PortMsgGet(&msg, timeoutMs) == 0) return ShellPass::Idle;
  if (msg.code == MSG_QUIT) {
    RequestQuit(app, guiMutex);
    return ShellPass::Quit;
  }
  Dispatch(app, guiMutex, msg);
  return ShellPass::Dispatched;
}

void ShellMainLoop(GuiSystem& app, KorMutex* guiMutex) {
  while (ShellMainLoopPass(app, guiMutex, PORT_WAIT_FOREVER) != ShellPass::Quit) {
  }
}

bool ShellDrainQueue(GuiSystem& app, KorMutex* guiMutex) {
  // An idle pass can still have pumped window messages that made nothing; only two in
  // a row say that nothing is left.
  int idle = 0;
  while (idle < 2) {
    switch (ShellMainLoopPass(app, guiMutex, 0)) {
      case ShellPass::Quit:
        return false;
      case ShellPass::Idle:
        ++idle;
        break;
      case ShellPass::Dispatched:
        idle = 0;
        break;
    }
  }
  return true;
}

SystemConfigRecord ShellStartRecord() {
  SystemConfigRecord r;
  r.type = 0x0101;
  r.id = 1;
  r.x = 0;
  r.y = 0;
  r.width = 800;
  r.height = 480;
  r.flags = 0x20007;  // visible, enabled, pointer-blocking, layered
  r.data = nullptr;
  r.layer = 1;
  r.background.fillPattern = static_cast<int16_t>(0xFFFE);
  r.background.foreground = 0;
  r.background.background = 0;
  r.background.imageId = 0;
  r.systemFont = 1;
  r.layerAttribute = 0;
  r.layerColor1 = 0xFFFFFFFFu;
  r.layerColor2 = 0xFFFFFFFFu;
  r.layerColor3 = 0xFFFFFFFFu;
  r.layerColor4 = 0xFFFFFFFFu;
  r.paletteSize = 256;
  r.paletteId = 1;
  r.layerCount = 1;
  r.tickPeriod = 10;
  r.caretMode = 0;
  r.reserved = 0;
  return r;
}
