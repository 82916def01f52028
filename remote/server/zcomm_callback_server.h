// The server's registration of the notification table (remote/format/zcomm_callback.h):
// only while the server runs.
#pragma once

#include <cstdint>

#include "remote/format/zcomm_callback.h"

// Copies the table and starts or stops the notification thread as entries 1 to 3 ask.
// -4 without a table; -9 / -11 by the server's state; -1 when the thread, its signals or
// its queue cannot be made (the entries stay copied, the thread does not run).
int32_t ZCommRegisterCallbackServer(const ZCommCallbackTable* table);
