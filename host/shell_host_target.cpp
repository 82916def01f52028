#include "host/shell_host_target.h"

#include <vector>

#include "common/log.h"
#include "host/shell_display_hook.h"
#include "kor/src/quillnet/kor_session.h"
#include "remote/server/zconn_clnt.h"
#include "remote/server/zthread_send.h"
#include "remote/server/zthread_threads.h"

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

}  // namespace

std::string GuihostClientLists() {
  std::vector<std::string> waiting, remote, ending;
  ZConnClntListNames(&waiting, &remote, &ending);
  return "waiting=" + Joined(waiting) + " remote=" + Joined(remote) + " ending=" + Joined(ending);
}

bool GuihostScriptTarget::IsIdle(std::string* busy) {
  if (serving_ && !ZThreadSendIdle()) {
    *busy = "the send threads";
    return false;
  }
  return true;
}

bool GuihostScriptTarget::RunOwn(const ScriptStep& step, bool* failed, std::string* detail) {
  switch (step.command) {
    case ScriptCommand::Stats:
      *failed = false;
      // The pass count lets a driver pair what a client received with the passes made; the
      // middleware's session count shows what peers left behind, the GUI data queued what
      // slow clients hold back.
      *detail = GuihostClientLists() + " pass=" + std::to_string(ShellDisplayPassNumber()) +
                " sessions=" + std::to_string(KorSessionCount()) +
                " queued=" + std::to_string(ZThreadQueuedGuiDataBytes());
      return Drain();
    case ScriptCommand::HoldInitial:
      *failed = false;
      ZThreadHoldInitial(step.a != 0);
      LOG_INFO("SHELL", "script line %d: the initial data is %s (a test facility)", step.line,
               step.a != 0 ? "held" : "let go");
      return Drain();
    default: return ShellLoopTarget::RunOwn(step, failed, detail);
  }
}
