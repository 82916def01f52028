// guiclient's scripts: guihost's commands, run across the client's sessions (a chosen
// host ends one session and starts the next), and the client's own host, await and
// settle, which wait in real time for what the host and the network do, and await-frame,
// which times an input to the panel's next blit.
#pragma once

#include <cstdint>
#include <string>

#include "host/shell_script.h"

class ClientScriptTarget : public ShellScriptTarget {
 public:
  // control: control mode, where standard output carries the answers alone.
  explicit ClientScriptTarget(bool control = false) : control_(control) {}
  bool Drain() override;
  bool Wait(uint32_t ms) override;
  bool RunOwn(const ScriptStep& step, bool* failed, std::string* detail) override;

 private:
  bool control_ = false;
};

// The client's sessions drained (ClientSessionsDrain), for waits that take a function.
bool ClientDrainSessions();
// Waits in real time, draining, for the remote-access status; false at the limit.
bool ClientAwaitStatus(uint32_t status, uint32_t limitMs, bool* quit);
// Waits in real time, draining, until the sessions are settled; false at the limit.
bool ClientSettle(uint32_t limitMs, bool* quit);
// Waits in real time, draining, for the panel's first blit after the last input sent to
// the host that meets the panel rectangle (width or height 0: any); *ms from that input
// to that blit on the real monotonic clock. False at the limit. Control mode's
// await-frame MS [X Y W H].
bool ClientAwaitInputToBlit(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t limitMs,
                            double* ms, bool* quit);
// "status=S sessions=K running=R packets=P bytes=B refused=X dropped=Y gaps=G updates=C/U
// kHHHH=P/B...": the remote-access status and what was received since the program
// started (C SetUpdateGuiObjectData calls taken, U the bytes of their two blobs).
std::string ClientStatsLine();
