// The class loader: registered classes by name, the static instances of static classes,
// and the objects registered as the local targets of event methods.
#pragma once

#include <mutex>

#include <cstdint>

#include "kor/src/core/kor_object.h"

// What the loader and the object model ask of the name table. Until one is installed,
// every name is unknown: no class record, not local, no objects of a class.
struct KorNameSource {
  void* context = nullptr;
  // The class named by the object's class record; null when there is none. The text
  // must live until the next call from the same thread.
  const char* (*classOf)(void* context, const char* objectName) = nullptr;
  bool (*isLocalObject)(void* context, const char* objectName) = nullptr;
  // Calls visit for every local object whose class record names the class.
  void (*forEachLocalOfClass)(void* context, const char* className,
                              void (*visit)(void* arg, const char* objectName),
                              void* arg) = nullptr;
};
void KorClassLoaderSetNameSource(const KorNameSource* source);  // null: none
const char* KorNameClassOf(const char* objectName);
bool KorNameIsLocalObject(const char* objectName);

// How the loader hands the runtime a hook to run at shutdown. Until the runtime installs
// its own, hooks collect in a list that KorClassLoaderRunExitHooks runs (last first).
using KorExitHook = void (*)();
using KorExitHookAdder = int32_t (*)(KorExitHook hook);
void KorClassLoaderSetExitHookAdder(KorExitHookAdder adder);  // null: the local list
void KorClassLoaderRunExitHooks();

// 0; -10 when running; -12 (nothing left made).
int32_t KorClassLoaderStart();
// Unregisters every class, then frees the maps.
void KorClassLoaderStop();
bool KorClassLoaderRunning();

void registerClass(KorClass* klass);
void unregisterClass(KorClass* klass);
// The registered class of that name, or null.
KorClass* KorClassLoaderFind(const char* className);
// Held across "look up, then make and register" of a static instance, so two threads
// never make two instances of one name. Recursive: a class's construct step may create
// other objects.
std::unique_lock<std::recursive_mutex> KorClassLoaderRegistrationLock();
// The static instance of (class, name); and the registration KorNewInstance makes.
KorObject* KorClassLoaderStaticInstance(const KorClass* klass, const char* name);
int32_t KorClassLoaderPutStaticInstance(const KorClass* klass, const char* name,
                                        KorObject* object);

// -7 null; -12; 0 (a taken name keeps its first object).
int32_t registerLocalObject(KorObject* object);
// Removes whatever is registered under the object's name: 0, or -20.
int32_t unregisterLocalObject(KorObject* object);
KorObject* findLocalObject(const char* name);
// Removes the object from the local map only when it is the one registered there.
void KorClassLoaderForgetLocalObject(KorObject* object);
