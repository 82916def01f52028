// Calls to the reserved tool objects of another process. Every runtime serves its tool
// objects (challenge-response, network configuration, log collector, key writer) under
// fixed names; a caller reaches the one in the process behind a proxy object by sending
// the proxy's request under the tool's name, over the proxy's connection and session.
#pragma once

#include <cstdint>
#include <span>

#include "kor/src/core/kor_object.h"

class QniClient;

// The method of the tool object named toolName in the process that serves proxy, as an
// ordinary remote call of the proxy (connection, session, retries). 0 or a negative code;
// the method's own result arrives through the last out destination. -7 for a local proxy
// or null arguments.
int32_t KortiCallReserved(KorObject* proxy, const char* toolName, const KorMethod* method,
                          std::span<const KorValue> in, std::span<const KorDest> out);

// One request to the tool object on the client's connection and session as they are: sent
// once, no retry, stale replies skipped; the sequence moves on afterwards. A reply that
// did not come in time is -50. 0 or a negative code; the method's result arrives through
// the last out destination.
// Out-values that point into the reply (STRING) do not outlive the call.
int32_t KortiCallOnce(QniClient* client, const char* toolName, const KorMethod* method,
                      std::span<const KorValue> in, std::span<const KorDest> out);
