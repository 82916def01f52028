// The runtime's own tool objects (log collector and receiver, challenge-response,
// network configuration, encryption-key writer). KortiStart is the last step of runtime
// start and KortiStop an early step of shutdown; the tools start in the order of one
// table in korti.cpp.
#pragma once

#include <cstdint>

struct Korrt;
class KortiLogCollector;

// 0, or the first tool's failure (start-up then fails).
int32_t KortiStart(Korrt* runtime);
// Removes everything KortiStart made; safe when it never ran.
void KortiStop();

// The process's log collector while the runtime runs ("LogCollectorName", else the class
// name); null otherwise.
KortiLogCollector* KortiGetLogCollector();
