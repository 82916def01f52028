/*
 * Checks the service table, a global id-indexed table of function pointers that PortBindServices
 * fills. Only 59 ids below 1000 can ever hold an entry. The port puts its own functions into some
 * of them, and host bindings from PortServiceSetHostBinding take precedence. A host binding made
 * before PortBindServices waits for it, while one made afterwards applies at once, and unbinding
 * falls back to the port's function or to null. The fixture resets the table and the host bindings
 * before and after each test, so no test sees another's bindings.
 */
#include "engine/port/port_copy_area.h"
#include "engine/port/port_services.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/port/port_misc.h"
#include "tests/support/support.h"

namespace {

// The fetched ids, written out rather than computed the way the table does.
const std::set<uint32_t>& FetchedIds() {
  // A function-local static built on first use. It lists 14 ids from 12 to 25, 3 from 36 to 38,
  // then 43, 5 from 48 to 52, 8 from 100 to 107, 4 from 110 to 113 and 24 from 120 to 143: 59 in
  // all.
  static const std::set<uint32_t> ids = {
      12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  36,
      37,  38,  43,  48,  49,  50,  51,  52,  100, 101, 102, 103, 104, 105, 106,
      107, 110, 111, 112, 113, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129,
      130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143};
  return ids;
}

// Host functions with fixed results that ignore their arguments. The tests compare them with table
// entries by address.
uint32_t HostCaret() { return 7; }
uint16_t HostRomaji(const char16_t*, const char16_t**) { return 9; }
// Counts calls to HostDrawBegin, so a test can tell that calling through the table entry reaches
// the host function.
int s_drawBeginCalls = 0;
void HostDrawBegin(uintptr_t) { ++s_drawBeginCalls; }

// Casts any function pointer to PortServiceFn, so that typed functions can be bound and compared
// with table entries.
template <typename F>
PortServiceFn Svc(F fn) {
  return reinterpret_cast<PortServiceFn>(fn);
}

class Services : public ::testing::Test {
 protected:
  // The table is process-wide, so resetting on both sides keeps bindings from leaking between
  // tests.
  void SetUp() override { PortServicesResetForTesting(); }
  void TearDown() override { PortServicesResetForTesting(); }
};

TEST_F(Services, FetchedIdsAreExactlyTheListedOnes) {
  // Checks the hand-written list first, so that a typo in it fails here rather than as a stray
  // mismatch in the scan below.
  ASSERT_EQ(FetchedIds().size(), 59u);
  int fetched = 0;
  // The scan runs well past the largest listed id, 143. The top of the range, 0xFFFFFFFF, is
  // checked separately.
  for (uint32_t id = 0; id < 1000; ++id) {
    const bool listed = FetchedIds().count(id) != 0;
    EXPECT_EQ(PortServiceIsFetched(id), listed) << id;
    fetched += PortServiceIsFetched(id) ? 1 : 0;
  }
  EXPECT_EQ(fetched, 59);
  EXPECT_FALSE(PortServiceIsFetched(0xFFFFFFFFu));
}

TEST_F(Services, EveryIdIsEmptyBeforeBinding) {
  // Before PortBindServices even the ids that the port fills itself read null.
  for (uint32_t id = 0; id < 200; ++id) EXPECT_EQ(PortServiceGet(id), nullptr) << id;
}

TEST_F(Services, UnlistedIdsStayEmptyAfterBinding) {
  // Host bindings for listed ids must not leak into their unlisted neighbours.
  for (uint32_t id : FetchedIds()) ASSERT_TRUE(PortServiceSetHostBinding(id, &PortNop));
  PortBindServices();
  // 0 to 299 covers every gap between the listed ranges, such as 26 to 35 and 114 to 119.
  for (uint32_t id = 0; id < 300; ++id) {
    if (FetchedIds().count(id) == 0) {
      EXPECT_EQ(PortServiceGet(id), nullptr) << id;
    }
  }
  EXPECT_EQ(PortServiceGet(0xFFFFFFFFu), nullptr);
}

TEST_F(Services, PortBindsItsOwnFunctions) {
  PortBindServices();
  struct Case {
    uint32_t id;
    PortServiceFn fn;
  };
  // Ids 18 and 19 are written as numbers, and both hold PortReturnZero.
  const Case own[] = {
      {SVC_NOP, &PortNop},
      {SVC_MUTEX_CREATE, Svc(&PortEngineMutexCreate)},
      {SVC_MUTEX_CLOSE, Svc(&PortEngineMutexClose)},
      {SVC_MUTEX_LOCK, Svc(&PortEngineMutexLock)},
      {SVC_MUTEX_UNLOCK, Svc(&PortEngineMutexUnlock)},
      {SVC_ROMAJI_LOOKUP, Svc(&PortRomajiLookup)},
      {18, Svc(&PortReturnZero)},
      {19, Svc(&PortReturnZero)},
      {SVC_COPY_AREA, Svc(&PortCopyArea)},
      {SVC_COPY_AREA_2, Svc(&PortCopyAreaVariant)},
      {SVC_STR_LEN, Svc(&PortStrLen)},
      {SVC_STR_PREV, Svc(&PortStrPrevChar)},
      {SVC_STR_NEXT, Svc(&PortStrNextChar)},
  };
  for (const Case& c : own) EXPECT_EQ(PortServiceGet(c.id), c.fn) << c.id;

  // Id 18 is called through the no-argument signature, and PortReturnZero gives 0.
  EXPECT_EQ(PortServiceAs<SvcNoArgsFn>(18)(), 0u);
  // SVC_DRAW_END is not in the list above, yet the port fills it with something callable. The test
  // does not pin which function.
  auto drawEnd = PortServiceAs<SvcDrawHookFn>(SVC_DRAW_END);
  ASSERT_NE(drawEnd, nullptr);
  drawEnd(0);

  // Ids only a host binds, and ids nobody binds.
  const uint32_t empty[] = {SVC_EXT_IMAGE_GET, SVC_EXT_IMAGE_RELEASE, SVC_CONTAINER_HOOK,
                            SVC_TIMER_OWNER,   SVC_DRAW_CARET,        SVC_DRAW_BEGIN,
                            SVC_GLYPH_ACCEL,   43,                    100,
                            136};
  // The first seven ids are filled only by a host. 43, 100 and 136 are listed ids that nothing
  // binds here.
  for (uint32_t id : empty) EXPECT_EQ(PortServiceGet(id), nullptr) << id;
}

// The string steps as the text code reaches them: through the table. A character is
// one UTF-16 unit, so a surrogate pair and a combining mark are stepped unit by unit.
TEST_F(Services, StringStepsThroughTheTable) {
  PortBindServices();
  auto len = PortServiceAs<SvcStrLenFn>(SVC_STR_LEN);
  auto prev = PortServiceAs<SvcStrStepFn>(SVC_STR_PREV);
  auto next = PortServiceAs<SvcStrStepFn>(SVC_STR_NEXT);
  ASSERT_NE(len, nullptr);
  ASSERT_NE(prev, nullptr);
  ASSERT_NE(next, nullptr);

  // a, U+1F600 as a surrogate pair, a combining acute accent, b.
  const char16_t text[] = u"a\U0001F600\u0301b";
  const char16_t empty[] = u"";
  const char16_t elsewhere[] = u"zz";
  const char16_t one[] = u"x";
  // The pair occupies units 1 and 2, so text holds 5 units and its terminator sits at text + 5.
  ASSERT_EQ(text[1], 0xD83D);
  ASSERT_EQ(text[2], 0xDE00);
  // Counts UTF-16 units, giving 5 rather than 3 code points.
  EXPECT_EQ(len(nullptr, text), 5);
  EXPECT_EQ(len(nullptr, empty), 0);
  EXPECT_EQ(len(nullptr, u"\0ab"), 0) << "stops at the first 0";

  struct Case {
    const char* name;
    const char16_t* string;
    const char16_t* position;
    const char16_t* prev;
    const char16_t* next;
  };
  // Prev of the first unit is null, and next from the terminator stays on it. Any position past
  // the terminator, outside the string or null is clamped: prev gives the last unit (text + 4) and
  // next gives the terminator (text + 5). In an empty string prev is null and next is the string
  // itself.
  const Case cases[] = {
      {"first", text, text, nullptr, text + 1},
      {"high surrogate", text, text + 1, text, text + 2},
      {"low surrogate", text, text + 2, text + 1, text + 3},
      {"combining mark", text, text + 3, text + 2, text + 4},
      {"last", text, text + 4, text + 3, text + 5},
      {"terminator", text, text + 5, text + 4, text + 5},
      {"past the terminator", text, text + 6, text + 4, text + 5},
      {"another string", text, elsewhere, text + 4, text + 5},
      {"null position", text, nullptr, text + 4, text + 5},
      {"empty", empty, empty, nullptr, empty},
      {"empty, elsewhere", empty, elsewhere, nullptr, empty},
      {"one unit: first and last", one, one, nullptr, one + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prev(nullptr, c.string, c.position), c.prev);
    EXPECT_EQ(next(nullptr, c.string, c.position), c.next);
  }

  // Walking forward stops at the terminator; walking back from it ends in null.
  int steps = 0;
  // Visits text + 0 to text + 4, so the walk takes 5 steps.
  for (const char16_t* p = text; *p != 0; p = next(nullptr, text, p)) ++steps;
  EXPECT_EQ(steps, 5);
  steps = 0;
  // Visits text + 5 down to text + 0, which is 6 positions, and then prev(text) returns null.
  for (const char16_t* p = text + 5; p != nullptr; p = prev(nullptr, text, p)) ++steps;
  EXPECT_EQ(steps, 6);

  // Each call with a null string below logs one message naming its function, so there are 3 in
  // all.
  testsupport::LogCapture log;
  EXPECT_EQ(len(nullptr, nullptr), 0);
  EXPECT_EQ(prev(nullptr, nullptr, text), nullptr);
  EXPECT_EQ(next(nullptr, nullptr, text), nullptr);
  EXPECT_EQ(log.CountContaining("PortStr"), 3u);
}

TEST_F(Services, HostBindingsApplyAtBindingAndThenAtOnce) {
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, Svc(&HostDrawBegin)));
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_ROMAJI_LOOKUP, Svc(&HostRomaji)));
  // The binding is accepted but stays pending until PortBindServices.
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), nullptr) << "not before PortBindServices";

  PortBindServices();
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), Svc(&HostDrawBegin));
  // A host binding takes the place of the port's own function for the same id.
  EXPECT_EQ(PortServiceGet(SVC_ROMAJI_LOOKUP), Svc(&HostRomaji)) << "host overrides the port";
  s_drawBeginCalls = 0;
  // Calling through the table moves the counter from 0 to 1.
  PortServiceAs<SvcDrawHookFn>(SVC_DRAW_BEGIN)(0);
  EXPECT_EQ(s_drawBeginCalls, 1);

  // After binding, changes apply at once.
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_DRAW_CARET, Svc(&HostCaret)));
  EXPECT_EQ(PortServiceGet(SVC_DRAW_CARET), Svc(&HostCaret));
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, &PortNop));
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), &PortNop);

  // Unbinding falls back to the port's own function, or to nothing.
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_ROMAJI_LOOKUP, nullptr));
  EXPECT_EQ(PortServiceGet(SVC_ROMAJI_LOOKUP), Svc(&PortRomajiLookup));
  EXPECT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, nullptr));
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), nullptr);

  // Binding again keeps the host's choices.
  PortBindServices();
  EXPECT_EQ(PortServiceGet(SVC_DRAW_CARET), Svc(&HostCaret));
  EXPECT_EQ(PortServiceGet(SVC_ROMAJI_LOOKUP), Svc(&PortRomajiLookup));
}

TEST_F(Services, HostBindingOfAnUnlistedIdIsRefused) {
  testsupport::LogCapture log;
  // Each id lies just outside a listed range, and 0 and 0xFFFFFFFF are added: 11 ids, each refused
  // with one log message.
  for (uint32_t id : {0u, 11u, 26u, 35u, 39u, 108u, 109u, 114u, 119u, 144u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(PortServiceSetHostBinding(id, &PortNop)) << id;
  }
  EXPECT_EQ(log.CountContaining("PortServiceSetHostBinding"), 11u);
  PortBindServices();
  // The same refusal holds after binding, and the refused id stays null.
  EXPECT_FALSE(PortServiceSetHostBinding(108, &PortNop));
  EXPECT_EQ(PortServiceGet(108), nullptr);
  EXPECT_EQ(PortServiceGet(11), nullptr);
}

TEST_F(Services, ResetClearsTableAndHostBindings) {
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_BEGIN, &PortNop));
  PortBindServices();
  PortServicesResetForTesting();
  EXPECT_EQ(PortServiceGet(SVC_NOP), nullptr);
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), nullptr);
  // A binding made now waits for the next PortBindServices again.
  ASSERT_TRUE(PortServiceSetHostBinding(SVC_DRAW_CARET, Svc(&HostCaret)));
  EXPECT_EQ(PortServiceGet(SVC_DRAW_CARET), nullptr);
  PortBindServices();
  EXPECT_EQ(PortServiceGet(SVC_DRAW_BEGIN), nullptr);
  EXPECT_EQ(PortServiceGet(SVC_DRAW_CARET), Svc(&HostCaret));
  EXPECT_EQ(PortServiceGet(SVC_NOP), &PortNop);
}

}  // namespace
