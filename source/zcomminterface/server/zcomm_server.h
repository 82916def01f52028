// The remote GUI server's life cycle as guihost calls it. No server exists yet: the
// start answers "not started", so guihost runs as a stand-alone simulator, without
// callbacks and without a GUI resource mutex.
#pragma once

#include <cstdint>

#include "source/zcomminterface/server/zcomm_result.h"

struct KorMutex;
struct SystemConfigRecord;

// Starts the server with the start record. 0 when it runs; here always -23.
int32_t ZCommInitializeServer(const SystemConfigRecord* config);

// Stops a running server; -9 when none was started.
int32_t ZCommFinalizeServer();

// The GUI resource mutex: exists while the data maker is initialised (the server runs,
// or guihost captures its GUI data without it); null otherwise.
KorMutex* ZCommGuiResourceMutex();
