/*
 * Keeps the registry of classes by name, the static instances made for static classes, and a
 * lazily built map of local objects by name. KorClassLoaderStart creates the class maps and
 * registers the root class, and KorClassLoaderStop unregisters every class and frees the maps.
 * Only registerClass and unregisterClass may be used between those two calls. Object names, their
 * classes and the locals of a class come from an installed name source. Exit hooks go to an
 * installed adder, or to a local list run in reverse by KorClassLoaderRunExitHooks. Separate
 * mutexes guard the name source and hook list, the local-map pointer, and check-then-register
 * sequences.
 */
#include "kor/src/classes/class_loader.h"

#include <mutex>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_hash_map.h"
#include "kor/src/util/kor_list.h"
#include "kor/src/util/kor_log.h"

namespace {

std::mutex gSeamMutex;
KorNameSource gNameSource{};
KorExitHookAdder gExitHookAdder = nullptr;
std::vector<KorExitHook> gLocalExitHooks;

// Start and stop run on one thread; the maps inside carry their own locks.
KorStringMap* gClasses = nullptr;
KorHashMap* gStatics = nullptr;  // class record address -> KorStringMap name -> object

std::mutex gLocalMapMutex;
// Check-then-register of local objects and static instances.
std::recursive_mutex gRegistrationMutex;
KorStringMap* gLocals = nullptr;

// Returns a copy made under the lock, so its callbacks run without holding gSeamMutex.
KorNameSource NameSource() {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  return gNameSource;
}

// Without an adder the hook is queued locally. With one, the adder is called after the lock is
// released.
int32_t AddExitHook(KorExitHook hook) {
  KorExitHookAdder adder = nullptr;
  {
    std::lock_guard<std::mutex> lock(gSeamMutex);
    adder = gExitHookAdder;
    if (adder == nullptr) {
      gLocalExitHooks.push_back(hook);
      return KOR_OK;
    }
  }
  return adder(hook);
}

void FreeLocalMap() {
  std::lock_guard<std::mutex> lock(gLocalMapMutex);
  KorStringMapDestroy(gLocals);
  gLocals = nullptr;
}

// Made on first use; the exit hook frees it, and a later use makes it again.
KorStringMap* LocalMap(bool create) {
  std::lock_guard<std::mutex> lock(gLocalMapMutex);
  if (gLocals == nullptr && create) {
    gLocals = KorStringMapCreateLocked();
    if (gLocals == nullptr) return nullptr;
    if (AddExitHook(FreeLocalMap) != KOR_OK) {
      KorStringMapDestroy(gLocals);
      gLocals = nullptr;
    }
  }
  return gLocals;
}

// The key is the bytes of the class pointer itself, so lookup goes by class record address, not by
// name.
KorStringMap* StaticsOf(const KorClass* klass) {
  if (gStatics == nullptr) return nullptr;
  return static_cast<KorStringMap*>(KorHashMapGet(gStatics, &klass, sizeof klass));
}

// A failed creation is logged and the remaining objects are still visited.
void MakeStaticInstance(void* /*arg*/, const char* objectName) {
  if (KorNew(objectName) == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Could not create static instance of %s", objectName);
  }
}

// Removes the class's entry first, then destroys each object under a snapshot of the names, and
// frees the name list and map last.
void DestroyStaticInstances(KorClass* klass) {
  KorStringMap* instances = static_cast<KorStringMap*>(
      KorHashMapRemove(gStatics, &klass, sizeof klass));
  if (instances == nullptr) return;
  KorList* names = KorStringMapKeys(instances);
  for (int32_t i = 0; i < KorListCount(names); ++i) {
    auto* object = static_cast<KorObject*>(
        KorStringMapRemove(instances, static_cast<const char*>(KorListGet(names, i))));
    if (object != nullptr) KorObjectDestroy(object);
  }
  KorStringMapFreeKeys(names);
  KorStringMapDestroy(instances);
}

}  // namespace

void KorClassLoaderSetNameSource(const KorNameSource* source) {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  // A null source clears every callback, so the name queries return null or false.
  gNameSource = source != nullptr ? *source : KorNameSource{};
}

const char* KorNameClassOf(const char* objectName) {
  const KorNameSource source = NameSource();
  if (source.classOf == nullptr || objectName == nullptr) return nullptr;
  return source.classOf(source.context, objectName);
}

bool KorNameIsLocalObject(const char* objectName) {
  const KorNameSource source = NameSource();
  if (source.isLocalObject == nullptr || objectName == nullptr) return false;
  return source.isLocalObject(source.context, objectName);
}

void KorClassLoaderSetExitHookAdder(KorExitHookAdder adder) {
  std::lock_guard<std::mutex> lock(gSeamMutex);
  gExitHookAdder = adder;
}

// Takes the queued hooks out under the lock, then runs them last-added first without it. Hooks
// added while they run wait for a later call.
void KorClassLoaderRunExitHooks() {
  std::vector<KorExitHook> hooks;
  {
    std::lock_guard<std::mutex> lock(gSeamMutex);
    hooks.swap(gLocalExitHooks);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

int32_t KorClassLoaderStart() {
  // A second start while running is refused and leaves the existing maps untouched.
  if (gClasses != nullptr) return KOR_ERR_STATE;
  gClasses = KorStringMapCreateLocked();
  gStatics = KorHashMapCreateLocked();
  if (gClasses == nullptr || gStatics == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorClassLoaderStart: no memory for the class maps");
    KorStringMapDestroy(gClasses);
    KorHashMapDestroy(gStatics);
    gClasses = nullptr;
    gStatics = nullptr;
    return KOR_ERR_NO_MEMORY;
  }
  KorClass* root = KorObjectClass();
  // A root class whose classInit fails is left unregistered, yet the start still returns KOR_OK.
  if (root->classInit != nullptr && root->classInit() < 0) {
    KOR_LOG(KOR_LOG_ERROR, "KorClassLoaderStart: the root class refused to start");
  } else {
    KorStringMapPut(gClasses, root->name, root);
  }
  return KOR_OK;
}

void KorClassLoaderStop() {
  if (gClasses == nullptr) return;
  // Iterates over a snapshot of the names, because unregisterClass removes from gClasses during
  // the loop.
  KorList* names = KorStringMapKeys(gClasses);
  for (int32_t i = 0; i < KorListCount(names); ++i) {
    unregisterClass(KorClassLoaderFind(static_cast<const char*>(KorListGet(names, i))));
  }
  KorStringMapFreeKeys(names);
  KorStringMapDestroy(gClasses);
  KorHashMapDestroy(gStatics);
  gClasses = nullptr;
  gStatics = nullptr;
}

bool KorClassLoaderRunning() { return gClasses != nullptr; }

void registerClass(KorClass* klass) {
  if (gClasses == nullptr || klass == nullptr || klass->name == nullptr) return;
  // A second class with an already registered name is ignored, and its classInit is not called.
  if (KorStringMapGet(gClasses, klass->name) != nullptr) return;  // the first one wins
  if (klass->classInit != nullptr) {
    const int32_t rc = klass->classInit();
    if (rc < 0) {
      KOR_LOG(KOR_LOG_ERROR, "registerClass: class %s refused to start (%d)", klass->name,
              rc);
      return;
    }
  }
  KorStringMapPut(gClasses, klass->name, klass);
  // Static instances are created only after the class is in the map.
  if ((klass->flags & KOR_CLASS_STATIC) != 0) {
    const KorNameSource source = NameSource();
    if (source.forEachLocalOfClass != nullptr) {
      source.forEachLocalOfClass(source.context, klass->name, MakeStaticInstance, nullptr);
    }
  }
}

void unregisterClass(KorClass* klass) {
  if (gClasses == nullptr || klass == nullptr || klass->name == nullptr) return;
  // Only the exact registered record is removed, so a different class of the same name leaves the
  // entry alone.
  if (KorStringMapGet(gClasses, klass->name) != klass) return;
  KorStringMapRemove(gClasses, klass->name);
  if ((klass->flags & KOR_CLASS_STATIC) != 0) DestroyStaticInstances(klass);
  // Finalizing comes after the static instances are destroyed, and is skipped when the flag is
  // set.
  if ((klass->flags & KOR_CLASS_SKIP_FINALIZE) == 0 && klass->classFinalize != nullptr) {
    klass->classFinalize();
  }
}

KorClass* KorClassLoaderFind(const char* className) {
  if (gClasses == nullptr || className == nullptr) return nullptr;
  return static_cast<KorClass*>(KorStringMapGet(gClasses, className));
}

// Returns the lock already held. Because it is recursive, its holder can still call
// registerLocalObject and KorClassLoaderForgetLocalObject.
std::unique_lock<std::recursive_mutex> KorClassLoaderRegistrationLock() {
  return std::unique_lock<std::recursive_mutex>(gRegistrationMutex);
}

KorObject* KorClassLoaderStaticInstance(const KorClass* klass, const char* name) {
  KorStringMap* instances = StaticsOf(klass);
  if (instances == nullptr || name == nullptr) return nullptr;
  return static_cast<KorObject*>(KorStringMapGet(instances, name));
}

// The per-class map is created on the first put for that class.
int32_t KorClassLoaderPutStaticInstance(const KorClass* klass, const char* name,
                                        KorObject* object) {
  if (gStatics == nullptr || klass == nullptr || name == nullptr) return KOR_ERR_STATE;
  KorStringMap* instances = StaticsOf(klass);
  if (instances == nullptr) {
    instances = KorStringMapCreateLocked();
    if (instances == nullptr) return KOR_ERR_NO_MEMORY;
    KorHashMapPut(gStatics, &klass, sizeof klass, instances);
  }
  KorStringMapPut(instances, name, object);
  return KOR_OK;
}

// The first object under a name stays. A later one with the same name is not stored, yet KOR_OK is
// still returned.
int32_t registerLocalObject(KorObject* object) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorStringMap* locals = LocalMap(true);
  if (locals == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "registerLocalObject: no memory for the local-object map");
    return KOR_ERR_NO_MEMORY;
  }
  const char* name = object->getName();
  std::lock_guard<std::recursive_mutex> lock(gRegistrationMutex);
  if (KorStringMapGet(locals, name) == nullptr) KorStringMapPut(locals, name, object);
  return KOR_OK;
}

// Removes by name without checking the object, unlike KorClassLoaderForgetLocalObject.
int32_t unregisterLocalObject(KorObject* object) {
  if (object == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  // Passes false so the map is never created just to unregister or look up.
  KorStringMap* locals = LocalMap(false);
  if (locals == nullptr || KorStringMapRemove(locals, object->getName()) == nullptr) {
    return KOR_ERR_NOT_FOUND;
  }
  return KOR_OK;
}

KorObject* findLocalObject(const char* name) {
  KorStringMap* locals = LocalMap(false);
  if (locals == nullptr || name == nullptr) return nullptr;
  return static_cast<KorObject*>(KorStringMapGet(locals, name));
}

// Removes the name only when it still maps to this very object, so a same-named replacement
// survives.
void KorClassLoaderForgetLocalObject(KorObject* object) {
  KorStringMap* locals = LocalMap(false);
  if (locals == nullptr || object == nullptr) return;
  const char* name = object->getName();
  std::lock_guard<std::recursive_mutex> lock(gRegistrationMutex);
  if (KorStringMapGet(locals, name) == object) KorStringMapRemove(locals, name);
}
