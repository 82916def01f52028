// The GUI resource mutex: threads other than the main thread hold it while they reach
// engine state (lock order: it, then the data maker's mutex, then the send queue's).
// guiclient's server manager and guihost's data maker each make one; both sides and the
// programs around them ask for it here, so neither side includes the other's headers.
#pragma once

struct KorMutex;

// The client's GUI resource mutex while the client is initialised, else null.
KorMutex* ZCommSrvMgrGuiResourceMutex();

// The GUI resource mutex: the client's while it is initialised, else the data maker's,
// which exists while the data maker is initialised (the server runs, or guihost captures
// its GUI data without it); null otherwise.
KorMutex* ZCommGuiResourceMutex();
