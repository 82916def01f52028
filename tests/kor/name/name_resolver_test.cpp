/*
 * Starts the name resolver over name files in a temporary folder and checks how their lines become
 * records, how records are looked up, bound, unbound, listed and announced, and how reserved
 * names, the reconfiguration flag and restarts behave. SetUp fills files_ with default contents; a
 * test edits files_ and then calls Start, which writes the files, loads kor.conf, reads the
 * broadcast switches and starts the resolver. TearDown stops the resolver and frees the
 * configuration, so each test starts from nothing. Every record handed out is a copy the caller
 * frees with KorFree.
 */
#include "kor/src/name/name_resolver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kor/src/core/kor_config.h"
#include "kor/src/kor_result.h"
#include "kor/src/security/key_manager.h"
#include "kor/src/transport/broadcast/broadcast.h"
#include "tests/support/support.h"

namespace {

// The stamp that file lines carry; records stamped otherwise got their stamp when the resolver
// started.
const char kStamp[] = "20200101000000000";
// EnableBroadcast is left out here so each test can add the value it needs.
const std::string kConfig =
    "DynamicCipher=0\nNetworkType=tcp\nNetworkParam=127.0.0.1:5000\nServerModel=Concurrent\n";

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::vector<std::string> Names(uint32_t type) {
  std::vector<std::string> names;
  KorList* list = getNameList(type);
  // Each item is copied into a string before the list is freed, so no item pointer outlives the
  // list.
  for (int32_t i = 0; i < getNameListCount(list); ++i) names.push_back(getNameListItem(list, i));
  freeNameList(list);
  return names;
}

// Starts the resolver over name files in a temporary folder; each test overrides the
// files it is about.
class NameResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // objects.local holds a comment, a blank line and a padded name, so "myobj" is local only if
    // lines are skipped and trimmed; BadFiles calls SetUp again to reset these contents.
    files_ = {{"kor.conf", kConfig + "EnableBroadcast=0\n"},
              {"objects.local", "# served here\n\n  myobj  \n"},
              {"name.ini", ""},
              {"class.ini", ""},
              {"network.ini", ""}};
  }
  void TearDown() override {
    KorNameResolverStop();
    KorConfigFree();
  }

  int32_t Start() {
    for (const auto& [name, content] : files_) dir_.Write(name, content);
    const int32_t loaded = KorConfigLoad(dir_.File("kor.conf").c_str());
    // A configuration that fails to load returns its error before the resolver starts.
    if (loaded != KOR_OK) return loaded;
    // The broadcast switches as this configuration sets them, as the runtime's start
    // reads them: an earlier runtime of the process may have left others.
    KorBroadcastSettingsRead();
    return KorNameResolverStart(dir_.path().c_str());
  }

  std::map<std::string, std::string> files_;
  testsupport::TempDir dir_;
  testsupport::LogCapture log_;
};

TEST_F(NameResolverTest, ClassLinesWithAndWithoutTimeStamp) {
  // The first line has no stamp and so gets the start time; the second shows blanks around "=" and
  // "," being trimmed.
  files_["class.ini"] = "obj=MyClass\nold = OldClass , 20200101000000000\n";
  ASSERT_EQ(Start(), KOR_OK);
  auto* plain = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_CLASS, "obj"));
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->value, "MyClass");
  EXPECT_EQ(std::strlen(plain->timestamp), 17u);
  EXPECT_GT(std::string(plain->timestamp), kStamp);  // the start time
  KorFree(plain);
  auto* stamped = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_CLASS, "old"));
  ASSERT_NE(stamped, nullptr);
  EXPECT_STREQ(stamped->value, "OldClass");
  EXPECT_STREQ(stamped->timestamp, kStamp);
  KorFree(stamped);

  char* value = static_cast<char*>(lookupName(KOR_NAMETYPE_CLASS, "old"));
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "OldClass");
  KorFree(value);
  // A file's class record does not make a local object.
  EXPECT_FALSE(isLocalObject("obj"));
  EXPECT_TRUE(isLocalObject("myobj"));

  // The class index maps a class to the objects bound to it; only "obj" names MyClass here.
  KorList* objects = KorNameObjectsOfClass("MyClass");
  ASSERT_EQ(getNameListCount(objects), 1);
  EXPECT_STREQ(getNameListItem(objects, 0), "obj");
  freeNameList(objects);
}

TEST_F(NameResolverTest, NetworkLinesOfTwoThreeAndFourFields) {
  // A two-field line is taken but gets the start time as its stamp, as the stamped flag below
  // shows.
  files_["network.ini"] =
      "two=tcp,127.0.0.1:5000\n"
      "three=TCP,127.0.0.1:5001,20200101000000000\n"
      "four=shm,127.0.0.1:5002,extra,20200101000000000\n";
  ASSERT_EQ(Start(), KOR_OK);
  struct Case {
    const char* name;
    uint32_t type;
    const char* parameter;
    bool stamped;
  } cases[] = {{"two", 1, "127.0.0.1:5000", false},
               {"three", 1, "127.0.0.1:5001", true},
               {"four", 3, "127.0.0.1:5002", true}};
  for (const Case& c : cases) {
    auto* record = static_cast<KorNetworkRecord*>(lookupName(KOR_NAMETYPE_NETWORK, c.name));
    ASSERT_NE(record, nullptr) << c.name;
    EXPECT_STREQ(record->name, c.name);
    EXPECT_EQ(record->networkType, c.type) << c.name;
    EXPECT_STREQ(record->parameter, c.parameter) << c.name;
    EXPECT_EQ(std::string(record->timestamp) == kStamp, c.stamped) << c.name;
    EXPECT_EQ(record->relay, 0);
    KorFree(record);
  }
  // Only the line without a stamp is warned about.
  EXPECT_EQ(log_.CountContaining("has no time stamp"), 1u);
}

// A time stamp longer than 17 characters is cut; what the cut leaves is trimmed again, so
// the record's stamp is what its written line reads back as.
// Every blank the line reader trims counts: a stamp cut at one would otherwise keep it,
// and its written line would read back without it.
TEST_F(NameResolverTest, ATimeStampCutAtABlankKeepsNoBlank) {
  for (const char* blank : {" ", "\t", "\v", "\f", "\r"}) {
    SCOPED_TRACE(static_cast<int>(blank[0]));
    // The stamp is 16 digits, then the blank as character 17; cut to 17 it would end in the blank,
    // which is trimmed, leaving the 16 digits.
    files_["name.ini"] = std::string("plain=value,2020010100000000") + blank + "9\n";
    files_["network.ini"] = std::string("net=tcp,127.0.0.1:5000,2020010100000000") + blank + "99\n";
    ASSERT_EQ(Start(), KOR_OK);
    auto* name = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_NAME, "plain"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->timestamp, "2020010100000000");
    KorFree(name);
    auto* network = static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, "net"));
    ASSERT_NE(network, nullptr);
    EXPECT_STREQ(network->timestamp, "2020010100000000");
    KorFree(network);
    // The resolver is stopped and the configuration freed in each pass, since a second Start while
    // running is refused.
    KorNameResolverStop();
    KorConfigFree();
  }
}

// The network file is written back as name=type,parameter,timestamp with the type by its
// name ("invalid" for any unknown one): a value is taken only when both the text read and
// the text written fit 255 characters, and a record taken reads back the same.
TEST_F(NameResolverTest, ANetworkValueIsTakenOnlyWhenItsWrittenFormReadsBack) {
  struct Row {
    const char* type;
    // Any unknown type is written as "invalid", 7 characters; tcp and udp as 3.
    size_t writtenType;  // length of the type's name as written
  } rows[] = {{"", 7}, {"x", 7}, {"netbus", 7}, {"network", 7}, {"tcp", 3}, {"UDP", 3}};
  for (const Row& row : rows) {
    for (size_t n = 247; n <= 256; ++n) {
      SCOPED_TRACE(std::string("type \"") + row.type + "\", parameter of " + std::to_string(n));
      const size_t read = std::strlen(row.type) + 1 + n;
      const size_t written = row.writtenType + 1 + n;
      // With type "x", n = 247 gives read 1 + 1 + 247 = 249 and written 7 + 1 + 247 = 255, so it
      // is taken; n = 248 writes 256 and is refused, although the read form is only 250.
      const bool taken = read <= 255 && written <= 255;
      files_["network.ini"] =
          std::string("object.c=") + row.type + "," + std::string(n, 'p') + "\n";
      ASSERT_EQ(Start(), KOR_OK);
      auto* record =
          static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, "object.c"));
      ASSERT_EQ(record != nullptr, taken);
      if (record != nullptr) {
        char line[1024];
        ASSERT_GT(KorNetworkRecordFormat(record, line, sizeof line), 0);
        // 9 is the length of "object.c="; then come the written value, one comma and the
        // 17-character start stamp.
        EXPECT_EQ(std::strlen(line), 9 + written + 1 + 17);
        // The written line becomes the whole network file and the resolver starts again; the
        // record read back must match on type, parameter and stamp.
        files_["network.ini"] = std::string(line) + "\n";
        KorNameResolverStop();
        KorConfigFree();
        ASSERT_EQ(Start(), KOR_OK);
        auto* again =
            static_cast<KorNetworkRecord*>(KorNameGetRecord(KOR_NAMETYPE_NETWORK, "object.c"));
        ASSERT_NE(again, nullptr) << line;
        EXPECT_EQ(again->networkType, record->networkType);
        EXPECT_STREQ(again->parameter, record->parameter);
        EXPECT_STREQ(again->timestamp, record->timestamp);
        KorFree(again);
        KorFree(record);
      } else {
        EXPECT_EQ(log_.CountContaining("too long"), 1u);
      }
      KorNameResolverStop();
      KorConfigFree();
      // The log is cleared so every pass counts its own "too long" line.
      log_.Clear();
    }
  }
}

TEST_F(NameResolverTest, KeyLookupIsTwoSha1Digests) {
  files_["kor.conf"] += "KeySettingSource=key.ini\n";
  files_["key.ini"] = "obj=alice,staff\nstamped=alice,staff,20200101000000000\n";
  ASSERT_EQ(Start(), KOR_OK);
  for (const char* name : {"obj", "stamped"}) {
    // A key lookup answers 40 bytes: the user digest followed by the group digest, the same for a
    // stamped and an unstamped line.
    auto* block = static_cast<uint8_t*>(lookupName(KOR_NAMETYPE_KEY, name));
    ASSERT_NE(block, nullptr) << name;
    EXPECT_EQ(Hex(block, 40),
              "522b276a356bdf39013dfabea2cd43e141ecc9e8"
              "6ccb4b7c39a6e77f76ecfa935a855c6c46ad5611");
    KorFree(block);
  }
  // The key manager reads the same records.
  uint8_t user[20];
  uint8_t group[20];
  uint8_t found = 0;
  ASSERT_EQ(KorKeyGetSetting("obj", user, group, &found), KOR_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Hex(group, 20), "6ccb4b7c39a6e77f76ecfa935a855c6c46ad5611");
  ASSERT_EQ(KorKeyGetSetting("nobody", user, group, &found), KOR_OK);
  EXPECT_EQ(found, 0);
  KorNameResolverStop();
  // found is set to 1 first to show that the call clears it once the resolver has stopped.
  found = 1;
  ASSERT_EQ(KorKeyGetSetting("obj", user, group, &found), KOR_OK);
  EXPECT_EQ(found, 0);
}

TEST_F(NameResolverTest, ReservedNamesAreLocalButNeverListed) {
  files_["kor.conf"] += "LogCollectorName=collector\n";
  ASSERT_EQ(Start(), KOR_OK);
  for (const char* name : {KOR_NAME_NETWORK_CONFIG_OBJECT, KOR_NAME_CHALLENGE_RESPONSE_OBJECT,
                           KOR_NAME_ENCRYPTION_KEY_OBJECT}) {
    EXPECT_TRUE(isLocalObject(name)) << name;
    // Each reserved name answers a live check with a class value even with no line for it in any
    // file.
    char* value = static_cast<char*>(checkAlive(KOR_NAMETYPE_CLASS, name));
    EXPECT_NE(value, nullptr) << name;
    KorFree(value);
    // Unbinding a reserved class record keeps it local.
    ASSERT_EQ(unbindName(KOR_NAMETYPE_CLASS, name), KOR_OK);
    EXPECT_TRUE(isLocalObject(name)) << name;
    // The reserved record is bound again, under a class name the test picks, before the next name.
    ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, name, "Tool"), KOR_OK);
  }
  ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, "collector", "KortiLogCollector"), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, "mine", "MyClass"), KOR_OK);
  // Reserved names and the configured collector name are left out of the list, so only "mine"
  // remains.
  EXPECT_EQ(Names(KOR_NAMETYPE_CLASS), std::vector<std::string>{"mine"});
}

TEST_F(NameResolverTest, DefaultCollectorNameIsNotListed) {
  ASSERT_EQ(Start(), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, KOR_NAME_DEFAULT_LOG_COLLECTOR, "KortiLogCollector"),
            KOR_OK);
  EXPECT_TRUE(Names(KOR_NAMETYPE_CLASS).empty());
  // Type 4 is out of range, so no list is made; a null list has no count and no items.
  EXPECT_EQ(getNameList(4), nullptr);
  EXPECT_EQ(getNameListCount(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(getNameListItem(nullptr, 0), nullptr);
}

TEST_F(NameResolverTest, NameListFollowsTheMapKeyOrder) {
  files_["kor.conf"] += "LogCollectorName=collector\n";
  ASSERT_EQ(Start(), KOR_OK);
  // Buckets of 16 (h = 0xFFFFFFFF, h = h * 31 + byte over the text and its NUL):
  // alpha 1, beta 1, collector 2, KortiLogCollector 3, delta 7, gamma 8, srv 8.
  for (const char* name :
       {"gamma", "srv", "delta", "beta", "alpha", "collector", "KortiLogCollector"}) {
    // Within a bucket the names come out in binding order: beta before alpha, gamma before srv;
    // "collector" is left out as the configured collector.
    ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, name, "C"), KOR_OK) << name;
  }
  EXPECT_EQ(
      Names(KOR_NAMETYPE_CLASS),
      (std::vector<std::string>{"beta", "alpha", "KortiLogCollector", "delta", "gamma", "srv"}));
}

// Counts bind and unbind notices and keeps the last class value bound.
struct Notices {
  int binds = 0;
  int unbinds = 0;
  std::string lastValue;
};

void OnNotice(void* context, uint8_t bound, int32_t type, const char*, const void* copy) {
  auto* notices = static_cast<Notices*>(context);
  // A zero bound flag marks an unbind; the copy is read as a name record only for the class type.
  if (bound == 0) {
    ++notices->unbinds;
    return;
  }
  ++notices->binds;
  if (type == KOR_NAMETYPE_CLASS) {
    notices->lastValue = static_cast<const KorNameRecord*>(copy)->value;
  }
}

TEST_F(NameResolverTest, EqualBindChangesNothing) {
  ASSERT_EQ(Start(), KOR_OK);
  Notices notices;
  KorNameSetBindNotice(OnNotice, &notices);
  ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, "obj", "MyClass"), KOR_OK);
  auto* first = static_cast<KorNameRecord*>(KorNameGetRecord(KOR_NAMETYPE_CLASS, "obj"));
  ASSERT_NE(first, nullptr);
  // Changing the caller's copy must leave the held record untouched, so the equal bind that
  // follows still changes nothing.
  std::strcpy(first->timestamp, "x");  // the copy is the caller's
  KorFree(first);
  EXPECT_EQ(bindName(KOR_NAMETYPE_CLASS, "obj", "MyClass"), KOR_OK);
  EXPECT_EQ(notices.binds, 1);
  EXPECT_TRUE(isLocalObject("obj"));

  // A different value sends a notice and moves "obj" out of MyClass's index.
  ASSERT_EQ(bindName(KOR_NAMETYPE_CLASS, "obj", "Other"), KOR_OK);
  EXPECT_EQ(notices.binds, 2);
  EXPECT_EQ(notices.lastValue, "Other");
  KorList* old = KorNameObjectsOfClass("MyClass");
  EXPECT_EQ(getNameListCount(old), 0);
  freeNameList(old);

  // Network records are equal by type and parameter, key records by both hashes.
  ASSERT_EQ(bindName(KOR_NAMETYPE_NETWORK, "obj", "tcp,127.0.0.1:5000"), KOR_OK);
  EXPECT_EQ(bindName(KOR_NAMETYPE_NETWORK, "obj", "TCP,127.0.0.1:5000,20200101000000000"), KOR_OK);
  ASSERT_EQ(bindName(KOR_NAMETYPE_KEY, "obj", "alice,staff"), KOR_OK);
  EXPECT_EQ(bindName(KOR_NAMETYPE_KEY, "obj", "alice,staff"), KOR_OK);
  // Four notices: the two class binds, then one network bind and one key bind, each of their
  // second, equal binds sending none.
  EXPECT_EQ(notices.binds, 4);

  ASSERT_EQ(unbindName(KOR_NAMETYPE_CLASS, "obj"), KOR_OK);
  EXPECT_EQ(notices.unbinds, 1);
  EXPECT_FALSE(isLocalObject("obj"));
  EXPECT_EQ(lookupName(KOR_NAMETYPE_CLASS, "obj"), nullptr);
  KorNameSetBindNotice(nullptr, nullptr);
}

TEST_F(NameResolverTest, RefusedCallsAndReconfiguration) {
  ASSERT_EQ(Start(), KOR_OK);
  struct Case {
    int32_t type;
    const char* name;
    const char* value;
    int32_t result;
  } cases[] = {{-1, "obj", "v", KOR_ERR_INVALID_ARGUMENT},
               {4, "obj", "v", KOR_ERR_INVALID_ARGUMENT},
               {0, nullptr, "v", KOR_ERR_INVALID_ARGUMENT},
               {0, "obj", nullptr, KOR_ERR_INVALID_ARGUMENT},
               {2, "obj", "tcp", KOR_ERR_INVALID_ARGUMENT},
               {3, "obj", "alice", KOR_ERR_INVALID_ARGUMENT},
               {3, "obj", "alice,groupnamelongerthan20", KOR_ERR_INVALID_ARGUMENT}};
  for (const Case& c : cases) {
    EXPECT_EQ(bindName(c.type, c.name, c.value), c.result) << c.type;
  }
  EXPECT_EQ(unbindName(4, "obj"), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(unbindName(0, nullptr), KOR_ERR_INVALID_ARGUMENT);

  EXPECT_EQ(checkAlive(KOR_NAMETYPE_NAME, "obj"), nullptr);
  EXPECT_EQ(log_.CountContaining("CHECK ALIVE, name=obj - return=-7"), 1u);

  // The flag is set directly; the commit counted while it is set shows up in the count read after
  // it is cleared.
  KorNameSetReconfigurationActive(1);
  EXPECT_EQ(bindName(0, "obj", "v"), KOR_ERR_BUSY);
  EXPECT_EQ(unbindName(0, "obj"), KOR_ERR_BUSY);
  EXPECT_EQ(log_.CountContaining("Configuration of NameResolver is being changed."), 2u);
  KorNameCountCommit();
  KorNameSetReconfigurationActive(0);
  EXPECT_EQ(KorNameCommitCount(), 1u);
  EXPECT_EQ(bindName(0, "obj", "v"), KOR_OK);
}

TEST_F(NameResolverTest, RemoteRecordsAreNotAliveWithoutTheLan) {
  files_["class.ini"] = "remote=MyClass\n";
  files_["network.ini"] = "remote=tcp,127.0.0.1:5000,20200101000000000\n";
  ASSERT_EQ(Start(), KOR_OK);
  // Records from the files are not local here, and none is reported alive, yet a lookup still
  // returns the held copy.
  EXPECT_EQ(checkAlive(KOR_NAMETYPE_CLASS, "remote"), nullptr);
  EXPECT_EQ(checkAlive(KOR_NAMETYPE_NETWORK, "remote"), nullptr);
  // Held records are still looked up; unknown names are not found.
  void* record = lookupName(KOR_NAMETYPE_NETWORK, "remote");
  EXPECT_NE(record, nullptr);
  KorFree(record);
  EXPECT_EQ(lookupName(KOR_NAMETYPE_CLASS, "unknown"), nullptr);
}

TEST_F(NameResolverTest, GatewayObjectsGetTheRelayFlag) {
  files_["kor.conf"] += "GatewaySend=1\nGatewayObjectSource=gateway.txt\n";
  files_["network.ini"] =
      "far=tcp,127.0.0.1:5000,20200101000000000\nnear=tcp,127.0.0.1:5001,20200101000000000\n";
  // The gateway list is trimmed and skips comments; "unknown" has no network record and is ignored
  // without failing the start.
  files_["gateway.txt"] = "# relayed\n far \nunknown\n";
  ASSERT_EQ(Start(), KOR_OK);
  for (const auto& [name, relay] : {std::pair{"far", 1}, std::pair{"near", 0}}) {
    auto* record = static_cast<KorNetworkRecord*>(lookupName(KOR_NAMETYPE_NETWORK, name));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->relay, relay) << name;
    KorFree(record);
  }
}

// Readers only ever get copies: listing and looking up while other threads rebind and
// unbind the same names must not touch freed records.
TEST_F(NameResolverTest, CallersOnManyThreads) {
  ASSERT_EQ(Start(), KOR_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread binds obj0 to obj7 to one of three classes, changing the class as i grows, and
    // unbinds when i % 5 equals its own number.
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "obj" + std::to_string(i % 8);
        const std::string value = "Class" + std::to_string((i + t) % 3);
        bindName(KOR_NAMETYPE_CLASS, name.c_str(), value.c_str());
        KorFree(lookupName(KOR_NAMETYPE_CLASS, name.c_str()));
        freeNameList(getNameList(KOR_NAMETYPE_CLASS));
        freeNameList(KorNameObjectsOfClass(value.c_str()));
        (void)isLocalObject(name.c_str());
        if (i % 5 == t) unbindName(KOR_NAMETYPE_CLASS, name.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every held class record is in the class index exactly once.
  int indexed = 0;
  for (const char* className : {"Class0", "Class1", "Class2"}) {
    KorList* objects = KorNameObjectsOfClass(className);
    indexed += getNameListCount(objects);
    freeNameList(objects);
  }
  // With every class record in the index exactly once, the counts over the three classes add up to
  // the listed names.
  EXPECT_EQ(static_cast<size_t>(indexed), Names(KOR_NAMETYPE_CLASS).size());
}

TEST_F(NameResolverTest, StartStopAndStartAgain) {
  ASSERT_EQ(Start(), KOR_OK);
  // A second start while running is refused with KOR_ERR_STATE.
  EXPECT_EQ(KorNameResolverStart(dir_.path().c_str()), KOR_ERR_STATE);
  ASSERT_EQ(bindName(KOR_NAMETYPE_NAME, "gone", "v"), KOR_OK);
  KorNameResolverStop();
  EXPECT_FALSE(KorNameResolverIsRunning());
  // A stopped resolver refuses naming calls and holds not even the reserved names.
  EXPECT_EQ(bindName(KOR_NAMETYPE_NAME, "x", "v"), KOR_ERR_NOT_READY);
  EXPECT_FALSE(isLocalObject(KOR_NAME_ENCRYPTION_KEY_OBJECT));
  ASSERT_EQ(KorNameResolverStart(dir_.path().c_str()), KOR_OK);
  // A new start reads only the files, so the name bound before the stop is gone.
  EXPECT_EQ(lookupName(KOR_NAMETYPE_NAME, "gone"), nullptr);
  EXPECT_TRUE(isLocalObject("myobj"));
}

TEST_F(NameResolverTest, WithoutDynamicResolverTheNetworkToolHasNoClassRecord) {
  files_["kor.conf"] += "DynamicNameResolver=0\n";
  ASSERT_EQ(Start(), KOR_OK);
  EXPECT_EQ(KorNameGetRecord(KOR_NAMETYPE_CLASS, KOR_NAME_NETWORK_CONFIG_OBJECT), nullptr);
  EXPECT_FALSE(isLocalObject(KOR_NAME_NETWORK_CONFIG_OBJECT));
  // The dynamic resolver setting touches only the network tool object; other reserved names stay
  // local.
  EXPECT_TRUE(isLocalObject(KOR_NAME_CHALLENGE_RESPONSE_OBJECT));
}

// Bad file input: a missing file fails the start, a bad line is skipped with one log line.
TEST_F(NameResolverTest, BadFiles) {
  // 2 + 510 = 512 characters, one more than the 511-character line limit.
  const std::string line512 = "n=" + std::string(510, 'v');
  const std::string name256(256, 'n');
  const std::string value256(256, 'v');
  struct Case {
    const char* what;
    std::string file;
    std::string content;  // "" with missing: the file is removed
    bool missing;
    int32_t result;
    const char* logged;
    int32_t type;
    const char* absent;  // a name that must not be held
  } cases[] = {
      {"no local objects file", "objects.local", "", true, KOR_ERR_IO, "objects.local", -1, ""},
      {"no name file", "name.ini", "", true, KOR_ERR_IO, "Could not load name.ini", -1, ""},
      {"no class file", "class.ini", "", true, KOR_ERR_IO, "Could not load class.ini", -1, ""},
      {"no network file", "network.ini", "", true, KOR_ERR_IO, "Could not load network.ini", -1,
       ""},
      {"configured key file missing", "key.ini", "", true, KOR_ERR_IO, "Could not load key.ini", -1,
       ""},
      {"line over 511 characters", "name.ini", line512 + "\nok=v\n", false, KOR_OK, "", 0, "n"},
      {"name over 255", "class.ini", name256 + "=C\nok=C\n", false, KOR_OK, "too long", 1,
       name256.c_str()},
      {"value over 255", "name.ini", "n=" + value256 + "\nok=v\n", false, KOR_OK, "too long", 0,
       "n"},
      {"key part over 20", "key.ini", "k=alice,groupnamelongerthan20\nok=alice,staff\n", false,
       KOR_OK, "Malformed line k=alice", 3, "k"},
      {"arrow in the class file", "class.ini", "a->b\nok=C\n", false, KOR_OK,
       "Malformed line a->b.", 1, "a"},
      {"no = in the name file", "name.ini", "lonely\nok=v\n", false, KOR_OK,
       "Malformed name lonely.", 0, "lonely"},
      {"network line without parameter", "network.ini", "bad=tcp\nok=tcp,h:1,1\n", false, KOR_OK,
       "Malformed line bad=tcp.", 2, "bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the default files plus an empty key file, and the old files are
    // removed so a missing file is truly absent.
    SetUp();
    files_["kor.conf"] += "KeySettingSource=key.ini\n";
    files_["key.ini"] = "";
    for (const auto& name : dir_.List()) std::remove(dir_.File(name).c_str());
    if (c.missing) {
      files_.erase(c.file);
    } else {
      files_[c.file] = c.content;
    }
    log_.Clear();
    EXPECT_EQ(Start(), c.result);
    if (c.logged[0] != '\0') {
      EXPECT_GE(log_.CountContaining(c.logged), 1u);
    }
    if (c.result != KOR_OK) {
      EXPECT_FALSE(KorNameResolverIsRunning());
    } else {
      // A bad line logs exactly one line; the record it named is not held, while the "ok" line
      // after it is.
      EXPECT_EQ(log_.Count(), 1u);
      EXPECT_EQ(KorNameGetRecord(c.type, c.absent), nullptr);
      void* ok = KorNameGetRecord(c.type, "ok");
      EXPECT_NE(ok, nullptr);
      KorFree(ok);
    }
    // TearDown is called here because the loop starts the resolver once per case.
    TearDown();
  }
}

// With broadcast asked for but not running (the runtime would have failed its start),
// the table still serves what it holds; announcing answers broadcast's -16 after storing.
TEST_F(NameResolverTest, BroadcastAskedForButNotRunning) {
  files_["kor.conf"] = kConfig + "EnableBroadcast=1\n";
  ASSERT_EQ(Start(), KOR_OK);
  EXPECT_EQ(lookupName(KOR_NAMETYPE_CLASS, "nobody"), nullptr);
  // A class record binds without an announcement; the network bind stores its record but answers
  // broadcast's error, which is logged.
  EXPECT_EQ(bindName(KOR_NAMETYPE_CLASS, "obj", "MyClass"), KOR_OK);  // no network record yet
  EXPECT_EQ(bindName(KOR_NAMETYPE_NETWORK, "obj", "tcp,127.0.0.1:5000"), KOR_ERR_NOT_READY);
  void* stored = KorNameGetRecord(KOR_NAMETYPE_NETWORK, "obj");
  EXPECT_NE(stored, nullptr);
  KorFree(stored);
  EXPECT_EQ(log_.CountContaining("bind broadcast error obj : -16."), 1u);
  // The unbind answers the same error, and the object is still local afterwards.
  EXPECT_EQ(unbindName(KOR_NAMETYPE_CLASS, "obj"), KOR_ERR_NOT_READY);
  EXPECT_TRUE(isLocalObject("obj"));
}

}  // namespace

namespace {

// Starts from the resources folder of the GUI source tree and expects the shipped files to load
// without one log line.
TEST(NameResolverExample, StartsFromTheShippedFiles) {
  testsupport::LogCapture log;
  const std::string folder = std::string(GUI_SOURCE_DIR) + "/resources";
  ASSERT_EQ(KorConfigLoad((folder + "/kor.conf").c_str()), KOR_OK);
  ASSERT_EQ(KorNameResolverStart(folder.c_str()), KOR_OK);
  EXPECT_TRUE(isLocalObject("guihost.display"));
  auto* network =
      static_cast<KorNetworkRecord*>(lookupName(KOR_NAMETYPE_NETWORK, "guiclient.viewer"));
  ASSERT_NE(network, nullptr);
  EXPECT_STREQ(network->parameter, "127.0.0.1:5001");
  KorFree(network);
  void* key = lookupName(KOR_NAMETYPE_KEY, "guihost.display");
  EXPECT_NE(key, nullptr);
  KorFree(key);
  EXPECT_EQ(log.Count(), 0u);
  // This test has no fixture, so it stops the resolver and frees the configuration itself.
  KorNameResolverStop();
  KorConfigFree();
}

}  // namespace
