// The server part: the interface registry through which the agent resolves a call path, the
// listeners of every configured network with their connections, and the communication-
// error list (the last error seen on each configured listener).
//
// Threads: one listener per configured entry, and in the Concurrent model the listener's
// workers. They take turns: one accepts and serves what it accepted, another accepts
// meanwhile. A relay listener makes a connection of every request, so a worker that
// served one is parked for the next; one whose connection ended goes. There are no more
// workers than the bound of connections, and a few parked at most. Stop closes the listeners, shuts
// every connection's transport so that its waits return, and joins all of them: nothing is left
// running.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_object.h"

class QniConnection;

// ---- Interface registry (locked: tools register methods while agents serve). ----
// 0; -7 a null argument, a method without name or an object name above 255 characters;
// -12 "Could not create interface map.". A method already registered keeps its first record.
int32_t KorInterfaceRegister(const char* objectName, const KorMethod* method);
// Removes the method's entry; when the object has none left, its sessions end (-43 when one
// of them was in use). 0 for unknown names; -7.
int32_t KorInterfaceUnregister(const char* objectName, const KorMethod* method);
// The method record or null.
const KorMethod* KorInterfaceFind(const char* objectName, const char* methodName);
// Shutdown: forgets every entry.
void KorInterfaceClear();

// ---- Server. ----
// Starts the session manager and one listener per configured entry, and waits until all
// listen ("ServerSETimeout", -14) or one fails (its code). With wait, blocks until the
// server part stops and returns 0.
int32_t KorServerStart(uint8_t wait);
// Closes the listeners and every connection, joins their threads, stops the session
// manager and frees the communication-error list. Safe when never started.
void KorServerStop();
bool KorServerShuttingDown();
// Listeners and their addresses as getAddress gives them (index in the server list); false
// past the last one.
bool KorServerAddress(int32_t index, char* out, uint32_t capacity);
// Every listener waits for a connection: nothing is being served, and of a Concurrent
// listener's threads one accepts and the others are parked.
bool KorServerIdle();

// Slot 31. 0; -7 type 0, null out or no matching entry (a null parameter matches the
// type's first entry; else the configured parameter or the listener's address).
int32_t KorServerGetCommunicationError(uint8_t networkType, const char* parameter,
                                       KorConnectionError* out);
// Records a failure on a connection (ignored while shutting down); with ask, the
// connection's own error record wins when it has a kind. Also lands in the listener's
// communication-error entry.
void KorServerSetError(QniConnection* connection, int32_t code, uint32_t detail, uint8_t kind,
                       bool ask);
