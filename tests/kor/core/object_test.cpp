/*
 * Tests the object model and class loader. Class lookup goes through a pluggable name source, and
 * the tests cover registration and finalisation, shared static instances, the local object map,
 * in-process calls over marshalled bytes, event delivery and connection hooks. Each SetUp installs
 * the three gNames-backed functions as the loader's name source, so every test decides which names
 * have class records and which are local. Global counters record destruct and finalise callbacks
 * and delivered events, and SetUp resets them. TearDown stops the loader and runs its exit hooks
 * before it removes the name source.
 */
#include "kor/src/core/kor_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/classes/class_loader.h"
#include "kor/src/kor_result.h"
#include "tests/support/support.h"

namespace {

// Name table stand-in: object name -> class name, and the set of local names.
struct FakeNames {
  // Maps object name to class name. A name absent here is looked up as a class name itself.
  std::map<std::string, std::string> classes;
  // Names that count as local; static classes share one instance only under these.
  std::set<std::string> locals;
};

FakeNames gNames;

// Returns null for a name with no record. The returned pointer refers into the map entry and stays
// valid while that entry exists.
const char* FakeClassOf(void* /*context*/, const char* objectName) {
  auto it = gNames.classes.find(objectName);
  return it == gNames.classes.end() ? nullptr : it->second.c_str();
}

bool FakeIsLocal(void* /*context*/, const char* objectName) {
  return gNames.locals.count(objectName) != 0;
}

// Visits each name that both maps to className and is local. Registering a static class uses this
// walk to make that class's instances.
void FakeForEachLocalOfClass(void* /*context*/, const char* className,
                             void (*visit)(void*, const char*), void* arg) {
  for (const auto& [object, klass] : gNames.classes) {
    if (klass == className && gNames.locals.count(object) != 0) visit(arg, object.c_str());
  }
}

// Counts destruct callbacks; SetUp resets it.
int gDestructs = 0;
// Counts classFinalize calls, which happen when a class is unregistered.
int gFinalizes = 0;
// Each delivered event as "name:events:data", in order of arrival.
std::vector<std::string> gEvents;

void CountDestruct(KorObject* /*object*/) { ++gDestructs; }

// A class with one ordinary method: add(a, b) -> sum, result.
const KorTypeId kAddIn[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};
// The sum, then the INT32 method result. On the caller's side the last entry is also what
// KorUnmarshalOut hands back as the result.
const KorTypeId kAddOut[] = {KOR_TYPE_INT32, KOR_TYPE_INT32, nullptr};

// Counts skeleton runs in calls, so a test can tell that a refused invoke never reached the
// skeleton, and records every event it receives.
class Counter : public KorObject {
 public:
  using KorObject::KorObject;
  int32_t calls = 0;
  // Records name:events:data, with data taken as size raw bytes; the event in NotifyGoesTo...
  // yields "door:5:open".
  void onEvent(const KorEvent* event) override {
    std::string seen = event->name;
    seen += ":" + std::to_string(event->events) + ":";
    seen.append(reinterpret_cast<const char*>(event->data), event->size);
    gEvents.push_back(seen);
  }
};

// Server-side body of add. It reads both arguments from the request, counts the call when the
// object is a Counter, and replies with the sum and then 1 when a > b, or -3 otherwise. For
// example, 40 and 2 give 42 and 1, while 1 and 5 give 6 and -3.
int32_t AddSkeleton(KorObject* object, KorRequest* request) {
  int32_t a = 0;
  int32_t b = 0;
  const KorDest args[] = {KorDest::Int32(&a), KorDest::Int32(&b)};
  // A request that does not decode as two INT32 values ends here, before the call is counted.
  if (object->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  auto* counter = dynamic_cast<Counter*>(object);
  if (counter != nullptr) ++counter->calls;
  const KorValue reply[] = {KorValue::Int32(a + b), KorValue::Int32(a > b ? 1 : -3)};
  return object->setReply(request, reply);
}

const KorMethod kAddMethod{"add", AddSkeleton, kAddIn, kAddOut, KOR_METHOD_ORDINARY};

KorObject* ConstructCounter(const KorClass* klass, const char* name,
                            std::span<const KorValue> /*arguments*/) {
  return new Counter(klass, name);
}

// A construct hook that yields null, to check that KorNew passes the failure on.
KorObject* Refuse(const KorClass*, const char*, std::span<const KorValue>) { return nullptr; }

// Fills a class record whose destruct and finalise callbacks bump the shared counters. The parent
// pointer is the chain walked by KorIsKindOf and by the dynamic-over-static check.
KorClass MakeClass(const char* name, uint32_t flags, const KorClass* parent,
                   KorClassConstruct construct = ConstructCounter) {
  KorClass klass;
  klass.name = name;
  klass.flags = flags;
  klass.construct = construct;
  klass.destruct = CountDestruct;
  klass.parent = parent;
  klass.classFinalize = [] { ++gFinalizes; };
  return klass;
}

KorClass gCounter = MakeClass("Counter", 0, KorObjectClass());
KorClass gAbstract = MakeClass("Shape", KOR_CLASS_ABSTRACT, KorObjectClass());
// Service is static; ServiceView derives from it and ServiceProxy, which is dynamic, from
// ServiceView, so the static class is ServiceProxy's grandparent.
KorClass gStatic = MakeClass("Service", KOR_CLASS_STATIC, KorObjectClass());
KorClass gMiddle = MakeClass("ServiceView", 0, &gStatic);
KorClass gDynamic = MakeClass("ServiceProxy", KOR_CLASS_DYNAMIC, &gMiddle);
// Has no parent, so its objects fall outside the root class.
KorClass gForeign = MakeClass("Foreign", 0, nullptr);
KorClass gRefusing = MakeClass("Refusing", 0, KorObjectClass(), Refuse);
// With KOR_CLASS_SKIP_FINALIZE, unregistering does not call classFinalize.
KorClass gNoFinal = MakeClass("NoFinal", KOR_CLASS_SKIP_FINALIZE, KorObjectClass());

class ObjectModelTest : public ::testing::Test {
 protected:
  // Resets names and counters, installs the name source, starts the loader and registers every
  // test class. Order matters: registerClass is ignored while the loader is stopped.
  void SetUp() override {
    gNames = {};
    gDestructs = 0;
    gFinalizes = 0;
    gEvents.clear();
    KorNameSource source;
    source.classOf = FakeClassOf;
    source.isLocalObject = FakeIsLocal;
    source.forEachLocalOfClass = FakeForEachLocalOfClass;
    KorClassLoaderSetNameSource(&source);
    ASSERT_EQ(KorClassLoaderStart(), KOR_OK);
    for (KorClass* klass : {&gCounter, &gAbstract, &gStatic, &gMiddle, &gDynamic, &gForeign,
                            &gRefusing, &gNoFinal}) {
      registerClass(klass);
    }
  }
  // Stops the loader, then runs the exit hooks, which free the local object map, and only then
  // removes the name source.
  void TearDown() override {
    KorClassLoaderStop();
    KorClassLoaderRunExitHooks();
    KorClassLoaderSetNameSource(nullptr);
  }

  testsupport::LogCapture log_;
};

TEST_F(ObjectModelTest, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void(testsupport::LogCapture&)> run;
  };
  const std::vector<Case> cases = {
      {"a name without class record is its own class name",
       [](testsupport::LogCapture& log) {
         EXPECT_EQ(KorNew("nowhere"), nullptr);
         EXPECT_EQ(log.CountContaining("Class nowhere not found."), 1u);
         KorObject* object = KorNew("Counter");
         ASSERT_NE(object, nullptr);
         EXPECT_STREQ(object->getName(), "Counter");
         EXPECT_EQ(object->klass(), &gCounter);
         KorObjectRelease(object);
       }},
      {"the class record names the class",
       [](testsupport::LogCapture& log) {
         gNames.classes["tally"] = "Counter";
         gNames.classes["lost"] = "Missing";
         KorObject* object = KorNew("tally");
         ASSERT_NE(object, nullptr);
         EXPECT_NE(dynamic_cast<Counter*>(object), nullptr);
         EXPECT_STREQ(object->getName(), "tally");
         KorObjectRelease(object);
         EXPECT_EQ(gDestructs, 1);
         EXPECT_EQ(KorNew("lost"), nullptr);
         EXPECT_EQ(log.CountContaining("Class Missing not found."), 1u);
       }},
      {"an abstract class is never instantiated",
       [](testsupport::LogCapture& log) {
         EXPECT_EQ(KorNew("Shape"), nullptr);
         EXPECT_EQ(log.CountContaining(
                       "Shape is an abstract class and cannot be instantiated directly."),
                   1u);
       }},
      {"a static class keeps one instance per local name until unregistered",
       [](testsupport::LogCapture&) {
         gNames.classes["svc"] = "Service";
         gNames.locals.insert("svc");
         KorObject* first = KorNew("svc");
         ASSERT_NE(first, nullptr);
         EXPECT_EQ(KorNew("svc"), first);
         KorObjectRelease(first);
         EXPECT_EQ(gDestructs, 0);
         EXPECT_EQ(KorClassLoaderStaticInstance(&gStatic, "svc"), first);
         unregisterClass(&gStatic);
         EXPECT_EQ(gDestructs, 1);
         EXPECT_EQ(gFinalizes, 1);
         EXPECT_EQ(KorNew("svc"), nullptr);
         registerClass(&gStatic);
         // Registration makes the static instance of every local name of the class.
         KorObject* made = KorClassLoaderStaticInstance(&gStatic, "svc");
         ASSERT_NE(made, nullptr);
         EXPECT_EQ(KorNew("svc"), made);
       }},
      {"a static class under a remote name makes ordinary objects",
       [](testsupport::LogCapture&) {
         gNames.classes["far"] = "Service";
         KorObject* a = KorNew("far");
         KorObject* b = KorNew("far");
         ASSERT_NE(a, nullptr);
         EXPECT_NE(a, b);
         KorObjectRelease(a);
         KorObjectRelease(b);
         EXPECT_EQ(gDestructs, 2);
       }},
      {"a dynamic class whose grandparent is static is refused",
       [](testsupport::LogCapture& log) {
         EXPECT_EQ(KorNew("ServiceProxy"), nullptr);
         EXPECT_EQ(
             log.CountContaining("(ServiceProxy) Dynamic class can not inherit a static class."),
             1u);
         // ServiceView is not dynamic, so the static parent is allowed.
         KorObject* view = KorNew("ServiceView");  // not dynamic: allowed
         EXPECT_NE(view, nullptr);
         KorObjectRelease(view);
       }},
      {"a second local object under a taken name keeps the first; removal goes by name",
       [](testsupport::LogCapture&) {
         // Both objects take their class name, so each registers under "Counter".
         KorObject* first = KorNewByClass(&gCounter);
         KorObject* second = KorNewByClass(&gCounter);
         ASSERT_NE(first, nullptr);
         ASSERT_NE(second, nullptr);
         EXPECT_EQ(registerLocalObject(first), KOR_OK);
         // A second registration under a taken name still returns KOR_OK, but the map keeps first.
         EXPECT_EQ(registerLocalObject(second), KOR_OK);
         EXPECT_EQ(findLocalObject("Counter"), first);
         // Removal goes by name, so unregistering second removes first's entry.
         EXPECT_EQ(unregisterLocalObject(second), KOR_OK);
         EXPECT_EQ(findLocalObject("Counter"), nullptr);
         EXPECT_EQ(unregisterLocalObject(second), KOR_ERR_NOT_FOUND);
         EXPECT_EQ(registerLocalObject(nullptr), KOR_ERR_INVALID_ARGUMENT);
         // Destroying an object that is registered removes it; another one stays.
         EXPECT_EQ(registerLocalObject(first), KOR_OK);
         KorObjectDestroy(second);
         EXPECT_EQ(findLocalObject("Counter"), first);
         KorObjectDestroy(first);
         EXPECT_EQ(findLocalObject("Counter"), nullptr);
       }},
      {"getName of an object outside the root class is empty",
       [](testsupport::LogCapture&) {
         KorObject* foreign = KorNew("Foreign");
         ASSERT_NE(foreign, nullptr);
         EXPECT_STREQ(foreign->getName(), "");
         EXPECT_TRUE(foreign->isLocal());
         EXPECT_FALSE(KorIsKindOf(foreign, KorObjectClass()));
         // Foreign has no parent, so release ignores it and nothing is destructed;
         // KorObjectDestroy is what frees it.
         KorObjectRelease(foreign);  // not a KorObject: ignored
         EXPECT_EQ(gDestructs, 0);
         KorObjectDestroy(foreign);
       }},
      {"a refusing construct and a class without one yield null",
       [](testsupport::LogCapture&) {
         EXPECT_EQ(KorNew("Refusing"), nullptr);
         KorClass bare = MakeClass("Bare", 0, KorObjectClass(), nullptr);
         EXPECT_EQ(KorNewInstance(&bare, "x", {}), nullptr);
         EXPECT_EQ(KorNewInstance(nullptr, "x", {}), nullptr);
       }},
      {"KorIsKindOf walks the parent chain",
       [](testsupport::LogCapture&) {
         KorObject* view = KorNew("ServiceView");
         ASSERT_NE(view, nullptr);
         EXPECT_TRUE(KorIsKindOf(view, &gMiddle));
         EXPECT_TRUE(KorIsKindOf(view, &gStatic));
         EXPECT_TRUE(KorIsKindOf(view, KorObjectClass()));
         EXPECT_FALSE(KorIsKindOf(view, &gCounter));
         EXPECT_FALSE(KorIsKindOf(nullptr, &gCounter));
         KorObjectRelease(view);
       }},
      {"the first registration of a class name wins; unregistering another record is a no-op",
       [](testsupport::LogCapture&) {
         KorClass twin = MakeClass("Counter", 0, KorObjectClass());
         registerClass(&twin);
         // twin shares the name Counter, so the first record registered stays in place.
         EXPECT_EQ(KorClassLoaderFind("Counter"), &gCounter);
         unregisterClass(&twin);
         EXPECT_EQ(KorClassLoaderFind("Counter"), &gCounter);
         // Unregistering a record that was never stored does not finalise anything.
         EXPECT_EQ(gFinalizes, 0);
       }},
      {"flag 8 skips the finaliser",
       [](testsupport::LogCapture&) {
         unregisterClass(&gNoFinal);
         EXPECT_EQ(KorClassLoaderFind("NoFinal"), nullptr);
         EXPECT_EQ(gFinalizes, 0);
         unregisterClass(&gCounter);
         EXPECT_EQ(gFinalizes, 1);
       }},
      {"a class whose initialiser refuses is not registered",
       [](testsupport::LogCapture&) {
         KorClass refused = MakeClass("Refused", 0, KorObjectClass());
         // A classInit that returns an error code keeps the class out of the loader.
         refused.classInit = [] { return int32_t{KOR_ERR_NO_MEMORY}; };
         registerClass(&refused);
         EXPECT_EQ(KorClassLoaderFind("Refused"), nullptr);
       }},
      {"the default class makes proxies for remote names only",
       [](testsupport::LogCapture&) {
         gNames.locals.insert("near");
         // near is local and has no class record, so the default class yields null. The object it
         // built is destructed, which brings gDestructs to 1.
         EXPECT_EQ(KorNewWithDefaultClass(&gCounter, "near"), nullptr);
         EXPECT_EQ(gDestructs, 1);
         KorObject* proxy = KorNewWithDefaultClass(&gCounter, "far");
         ASSERT_NE(proxy, nullptr);
         EXPECT_EQ(proxy->klass(), &gCounter);
         KorObjectRelease(proxy);
         // A class record wins over the default, local or not.
         gNames.classes["near"] = "ServiceView";
         KorObject* own = KorNewWithDefaultClass(&gCounter, "near");
         ASSERT_NE(own, nullptr);
         EXPECT_EQ(own->klass(), &gMiddle);
         KorObjectRelease(own);
       }},
      {"KorNewByClass needs the registered class and uses its name",
       [](testsupport::LogCapture& log) {
         KorClass unknown = MakeClass("Unknown", 0, KorObjectClass());
         EXPECT_EQ(KorNewByClass(&unknown), nullptr);
         EXPECT_EQ(log.CountContaining("Class Unknown not found."), 1u);
         KorClass copy = MakeClass("Counter", 0, KorObjectClass());
         // A different record whose name is registered resolves to the registered record,
         // gCounter.
         KorObject* object = KorNewByClass(&copy);
         ASSERT_NE(object, nullptr);
         EXPECT_EQ(object->klass(), &gCounter);
         KorObjectRelease(object);
       }},
  };
  // Every case gets a fresh loader: TearDown then SetUp resets classes, names and counters, and
  // clearing the log keeps log counts to that case alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    log_.Clear();
    c.run(log_);
  }
}

// Threads asking at once for the static instance of one local name get one object,
// constructed once.
std::atomic<int> gSharedConstructs{0};

// Counts constructions; the 2 ms sleep keeps other threads arriving while one is still
// constructing.
KorObject* ConstructSlowly(const KorClass* klass, const char* name,
                           std::span<const KorValue> /*arguments*/) {
  ++gSharedConstructs;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // widens the race window
  return new Counter(klass, name);
}

KorClass gShared = MakeClass("Shared", KOR_CLASS_STATIC, KorObjectClass(), ConstructSlowly);

TEST_F(ObjectModelTest, ConcurrentRequestsMakeOneStaticInstance) {
  gNames.classes["shared"] = "Shared";
  registerClass(&gShared);  // before the name is local, so registration makes no instance
  // Only now does the name become local, so all eight threads race to create the instance.
  gNames.locals.insert("shared");
  gSharedConstructs = 0;
  constexpr int kThreads = 8;
  std::vector<KorObject*> got(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&got, i] { got[static_cast<size_t>(i)] = KorNew("shared"); });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (KorObject* o : got) EXPECT_EQ(o, got[0]);
  // Exactly one construction means creation was serialised, not merely that one of several results
  // was handed out.
  EXPECT_EQ(gSharedConstructs.load(), 1);
  unregisterClass(&gShared);
}

TEST_F(ObjectModelTest, ClassLockNeverWaits) {
  KorClass klass = MakeClass("Lockable", 0, KorObjectClass());
  // Before KorClassInitialize the record has no state, so lock calls report KOR_ERR_STATE and
  // IsLocked reports 0.
  EXPECT_EQ(KorClassLock(&klass), KOR_ERR_STATE);
  EXPECT_EQ(KorClassUnlock(&klass), KOR_ERR_STATE);
  EXPECT_EQ(KorClassIsLocked(&klass), 0);
  ASSERT_EQ(KorClassInitialize(&klass), KOR_OK);
  KorClassState* state = klass.state;
  EXPECT_EQ(KorClassInitialize(&klass), KOR_OK);
  EXPECT_EQ(klass.state, state);  // a second initialise keeps the state
  EXPECT_EQ(KorClassLock(&klass), KOR_OK);
  EXPECT_EQ(KorClassIsLocked(&klass), 1);
  // A second lock returns KOR_ERR_BUSY at once rather than waiting.
  EXPECT_EQ(KorClassLock(&klass), KOR_ERR_BUSY);
  EXPECT_EQ(KorClassUnlock(&klass), KOR_OK);
  EXPECT_EQ(KorClassIsLocked(&klass), 0);
  EXPECT_EQ(KorClassLock(&klass), KOR_OK);
  // Finalise drops the state even while the class is locked. Afterwards it reads as unlocked, and
  // locking again reports KOR_ERR_STATE.
  KorClassFinalize(&klass);
  EXPECT_EQ(klass.state, nullptr);
  EXPECT_EQ(KorClassIsLocked(&klass), 0);
  EXPECT_EQ(KorClassLock(&klass), KOR_ERR_STATE);

  // The root class's own functions work on its record once the loader started it.
  KorClass* root = KorObjectClass();
  EXPECT_EQ(root->classLock(), KOR_OK);
  EXPECT_EQ(root->classIsLocked(), 1);
  EXPECT_EQ(root->classLock(), KOR_ERR_BUSY);
  EXPECT_EQ(root->classUnlock(), KOR_OK);
}

TEST_F(ObjectModelTest, LoaderStopsAndStartsAgain) {
  // SetUp already started the loader, so a second start reports KOR_ERR_STATE.
  EXPECT_EQ(KorClassLoaderStart(), KOR_ERR_STATE);
  EXPECT_EQ(KorClassLoaderFind("KorObject"), KorObjectClass());
  KorClassLoaderStop();
  EXPECT_FALSE(KorClassLoaderRunning());
  EXPECT_EQ(KorClassLoaderFind("Counter"), nullptr);
  EXPECT_EQ(KorObjectClass()->state, nullptr);  // the root class was finalised
  registerClass(&gCounter);                       // ignored while stopped
  ASSERT_EQ(KorClassLoaderStart(), KOR_OK);
  // After a restart only the root class is present; registrations made before the stop do not
  // return.
  EXPECT_EQ(KorClassLoaderFind("Counter"), nullptr);
  EXPECT_NE(KorObjectClass()->state, nullptr);
}

TEST_F(ObjectModelTest, LocalMapIsFreedByItsExitHookAndMadeAgain) {
  KorObject* object = KorNew("Counter");
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(registerLocalObject(object), KOR_OK);
  // The exit hooks free the map and drop its entries; the next registration makes a new map.
  KorClassLoaderRunExitHooks();
  EXPECT_EQ(findLocalObject("Counter"), nullptr);
  EXPECT_EQ(registerLocalObject(object), KOR_OK);
  EXPECT_EQ(findLocalObject("Counter"), object);
  KorObjectRelease(object);

  // A runtime that takes the hooks gets the one for the map.
  static std::vector<KorExitHook> taken;
  taken.clear();
  // Frees the current map first, so the next registration creates one and hands its hook to the
  // adder.
  KorClassLoaderRunExitHooks();
  // Installs an adder that collects each exit hook given to it and accepts it with KOR_OK.
  KorClassLoaderSetExitHookAdder([](KorExitHook hook) {
    taken.push_back(hook);
    return int32_t{KOR_OK};
  });
  KorObject* again = KorNew("Counter");
  EXPECT_EQ(registerLocalObject(again), KOR_OK);
  KorClassLoaderSetExitHookAdder(nullptr);
  // Only one hook came through, the one for the new map.
  ASSERT_EQ(taken.size(), 1u);
  taken[0]();
  EXPECT_EQ(findLocalObject("Counter"), nullptr);
  KorObjectRelease(again);
}

// Local calls: the skeleton runs on the same marshalled bytes a remote call carries.
class LocalCallTest : public ObjectModelTest {
 protected:
  // tally is a local Counter, so calls on object_ run the skeleton in this process.
  void SetUp() override {
    ObjectModelTest::SetUp();
    gNames.classes["tally"] = "Counter";
    gNames.locals.insert("tally");
    object_ = KorNew("tally");
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // Released before the loader stops, while its class is still registered.
    KorObjectRelease(object_);
    ObjectModelTest::TearDown();
  }
  KorObject* object_ = nullptr;
};

TEST_F(LocalCallTest, InvokeRunsTheSkeletonAndReadsItsReply) {
  EXPECT_TRUE(object_->isLocal());
  EXPECT_TRUE(object_->equals(object_));
  KorCall* call = nullptr;
  // prepareCall returns a call bound to this object and method, with no reply yet.
  ASSERT_EQ(object_->prepareCall(&kAddMethod, &call), KOR_OK);
  EXPECT_EQ(call->object, object_);
  EXPECT_EQ(call->method, &kAddMethod);
  EXPECT_EQ(call->reply, nullptr);
  int32_t sum = 0;
  int32_t result = 0;
  const KorValue in[] = {KorValue::Int32(40), KorValue::Int32(2)};
  const KorDest out[] = {KorDest::Int32(&sum), KorDest::Int32(&result)};
  // Runs AddSkeleton on the marshalled in-values and decodes its reply into out: 40 + 2 gives 42,
  // and 40 > 2 gives 1.
  EXPECT_EQ(object_->invoke(call, in, out), KOR_OK);
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(result, 1);
  // The same call again, with a negative method result.
  const KorValue in2[] = {KorValue::Int32(1), KorValue::Int32(5)};
  // The same call can be invoked again.
  EXPECT_EQ(object_->invoke(call, in2, out), KOR_OK);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(result, -3);
  EXPECT_EQ(dynamic_cast<Counter*>(object_)->calls, 2);

  // A value list that does not match the in-types never reaches the skeleton.
  const KorValue wrong[] = {KorValue::Int32(1), KorValue::String("x")};
  EXPECT_EQ(object_->invoke(call, wrong, out), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(dynamic_cast<Counter*>(object_)->calls, 2);
  // Each null call, method, out pointer or request below is refused with KOR_ERR_INVALID_ARGUMENT.
  EXPECT_EQ(object_->invoke(nullptr, in, out), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(object_->releaseCall(call), KOR_OK);

  EXPECT_EQ(object_->prepareCall(nullptr, &call), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(object_->prepareCall(&kAddMethod, nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(object_->releaseCall(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(object_->getArgs(nullptr, {}), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(object_->setReply(nullptr, {}), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(LocalCallTest, NotifyGoesToTheRegisteredInstanceWithItsOwnCopy) {
  KorEvent event{};
  std::strcpy(event.name, "door");
  event.events = 5;
  const uint8_t data[] = {'o', 'p', 'e', 'n'};
  event.data = data;
  event.size = sizeof data;

  // Event methods go to the registered instance, not to the caller's object.
  EXPECT_EQ(object_->notify(&event), KOR_ERR_NOT_FOUND);
  EXPECT_TRUE(gEvents.empty());
  // A second instance named tally, registered as the local object that notify reaches.
  KorObject* target = KorNewInstance(&gCounter, "tally", {});
  ASSERT_EQ(registerLocalObject(target), KOR_OK);
  EXPECT_EQ(object_->notify(&event), KOR_OK);
  ASSERT_EQ(gEvents.size(), 1u);
  EXPECT_EQ(gEvents[0], "door:5:open");

  // A null event is refused before anything runs.
  EXPECT_EQ(object_->notify(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(gEvents.size(), 1u);
  KorObjectRelease(target);

  // The root class's default handler logs the event.
  KorObject* plain = KorNewInstance(KorObjectClass(), "tally", {});
  ASSERT_EQ(registerLocalObject(plain), KOR_OK);
  EXPECT_EQ(object_->notify(&event), KOR_OK);
  // events is logged as eight hex digits and size as the data byte count.
  EXPECT_EQ(log_.CountContaining("KorObject_onEvent(name=\"door\", events=0x00000005, size=4)"),
            1u);
  plain->onEvent(nullptr);
  EXPECT_EQ(log_.CountContaining("KorObject_onEvent(NULL)"), 1u);
  KorObjectRelease(plain);
  // A null object and request are refused.
  EXPECT_EQ(KorObjectNotifySkeleton(nullptr, nullptr), KOR_ERR_INVALID_ARGUMENT);
}

TEST_F(LocalCallTest, RemoteNamesNeedTheirNetworkRecord) {
  // elsewhere is not local, so the object is remote. With no network record, notify fails with
  // KOR_ERR_NO_NETWORK_RECORD and logs the name.
  KorObject* remote = KorNewInstance(&gCounter, "elsewhere", {});
  ASSERT_NE(remote, nullptr);
  EXPECT_FALSE(remote->isLocal());
  KorEvent event{};
  EXPECT_EQ(remote->notify(&event), KOR_ERR_NO_NETWORK_RECORD);
  EXPECT_EQ(
      log_.CountContaining("Could not resolve network config for remote object elsewhere."),
      1u);
  KorObjectRelease(remote);
}

// Handed to the connection ops as a QniClient: code and kind are what lastError reports, and
// destroyed counts destroy calls.
struct FakeClient {
  uint32_t code = 0;
  uint8_t kind = 0;
  int destroyed = 0;
};

TEST_F(LocalCallTest, ConnectionErrorAndCloseGoThroughTheConnectionLayer) {
  // Holds code 7, detail 99 and kind 3.
  KorConnectionError error{7, 99, 3};
  object_->getConnectionError(&error);  // no connection: untouched
  EXPECT_EQ(error.code, 7u);
  EXPECT_EQ(error.kind, 3);

  FakeClient client{static_cast<uint32_t>(KOR_ERR_RECEIVE_TIMEOUT), 2};
  KorConnectionOps ops;
  ops.destroy = [](QniClient* c) { ++reinterpret_cast<FakeClient*>(c)->destroyed; };
  ops.lastError = [](const QniClient* c, uint32_t* code, uint8_t* kind) {
    *code = reinterpret_cast<const FakeClient*>(c)->code;
    *kind = reinterpret_cast<const FakeClient*>(c)->kind;
    return true;
  };
  // The ops are global, so they are cleared at the end of the test.
  KorObjectSetConnectionOps(&ops);
  object_->setConnection(reinterpret_cast<QniClient*>(&client));
  // code and kind come from lastError; detail is not part of what lastError reports.
  object_->getConnectionError(&error);
  EXPECT_EQ(error.code, static_cast<uint32_t>(KOR_ERR_RECEIVE_TIMEOUT));
  EXPECT_EQ(error.detail, 99u);  // the caller's detail stays
  EXPECT_EQ(error.kind, 2);
  // Closing the connection calls ops.destroy on the client.
  KorObjectCloseConnection(object_);
  EXPECT_EQ(client.destroyed, 1);
  // Detaching means the later release of object_ cannot reach the client again.
  object_->setConnection(nullptr);

  KorObject* other = KorNewInstance(&gCounter, "other", {});
  other->setConnection(reinterpret_cast<QniClient*>(&client));
  KorObjectDestroy(other);  // destroying an object destroys its connection
  EXPECT_EQ(client.destroyed, 2);
  // Removes the test's ops so no later test calls into the local client.
  KorObjectSetConnectionOps(nullptr);
}

}  // namespace
