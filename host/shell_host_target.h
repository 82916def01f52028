// guihost's script and control target: the main loop's queue, and what the remote GUI
// server adds to settling, stats and the initial-data hold.
#pragma once

#include <string>

#include "host/shell_script.h"

class GuihostScriptTarget : public ShellLoopTarget {
 public:
  // serving: the remote GUI server runs, so settling waits for its send threads too.
  GuihostScriptTarget(GuiSystem& app, KorMutex* guiMutex, bool serving)
      : ShellLoopTarget(app, guiMutex), serving_(serving) {}
  bool RunOwn(const ScriptStep& step, bool* failed, std::string* detail) override;

 protected:
  bool IsIdle(std::string* busy) override;

 private:
  bool serving_;
};

// "waiting=A,B remote=C ending=": the server's clients in each list, in list order.
std::string GuihostClientLists();
