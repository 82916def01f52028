// The reconfiguration transaction on a started runtime: sessions from the session
// manager as the agent opens them, the name files in the runtime's own folder.
#include "kor/src/name/name_reconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_session.h"
#include "tests/kor/quillnet/serving_peer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/planted_links.h"

namespace {

using namespace servingtest;

// The single record network.ini holds once Start returns; ExpectTheFilesState compares the file
// against it byte for byte, trailing newline included.
constexpr char kOldNetwork[] = "old=tcp,10.0.0.1:5000,20200101000000000\n";
// A valid network line fed without a newline, as the agent sends it; a committed network.ini holds
// it followed by one newline.
constexpr char kNewLine[] = "new=tcp,10.0.0.2:6000,20210101000000000";

// Every session opened through Open is kept in held_, so TearDown can release whatever a failed
// assertion left behind.
class ReconfigTest : public ServingFixture {
 protected:
  // Held sessions are released before the serving fixture tears the runtime down, and the real
  // clock comes back for the tests that swapped in a virtual one.
  void TearDown() override {
    for (KorSession* session : held_) KorSessionRelease(session);
    ServingFixture::TearDown();
    KorClockUseReal();
  }

  // The runtime with the network file (and with objects, the local-objects file)
  // configured; network.ini holds kOldNetwork.
  void Start(const std::string& settings = "", bool objects = true) {
    // Caller settings are appended last; leaving out LocalObjectsSource lets a test run without a
    // local-objects file configured.
    StartRuntime(std::string("NetworkConfigSource=network.ini\nResponseTimeout=50\n") +
                 (objects ? "LocalObjectsSource=objects.local\n" : "") + settings);
    // The session manager has to run before Open can create sessions.
    ASSERT_EQ(KorSessionManagerStart(), KOR_OK);
    // network.ini is written only after the runtime started and is then read again, so the tables
    // hold the "old" record before any test step.
    dir_.Write("network.ini", kOldNetwork);
    ASSERT_EQ(KorNameReadNetworkFile(), KOR_OK);
    // owner_ is the session every Begin, line and End call of the tests goes through.
    owner_ = Open();
  }

  // A new session, in use as while its request runs.
  KorSession* Open() {
    KorSession* session = nullptr;
    // The commit leaves the session in use, as it would be while its request runs, which is what
    // makes Begin wait on it.
    EXPECT_EQ(KorSessionOpen(KOR_SESSION_NONE, true, nullptr, nullptr, &session), KOR_OK);
    EXPECT_EQ(KorSessionCommit(session), KOR_OK);
    // Only non-null sessions are held, so TearDown never releases a null pointer.
    if (session != nullptr) held_.push_back(session);
    return session;
  }
  void Release(KorSession* session) {
    // The session leaves held_ first, so TearDown does not release it a second time.
    std::erase(held_, session);
    KorSessionRelease(session);
  }

  static bool Active() {
    KorNameReconfigState state;
    EXPECT_EQ(KorNameReconfigQuery(&state), KOR_OK);
    // A nonzero active field means a transaction is open, whichever session owns it.
    return state.active != 0;
  }
  static bool HasNetworkRecord(const char* name) {
    // The record is a caller-owned copy; after it is freed the pointer is only compared to null,
    // as a found flag.
    void* record = KorNameGetRecord(KOR_NAMETYPE_NETWORK, name);
    KorFree(record);
    return record != nullptr;
  }
  // The state the files describe: the old record, the objects of objects.local.
  void ExpectTheFilesState() {
    EXPECT_FALSE(Active());
    EXPECT_TRUE(HasNetworkRecord("old"));
    EXPECT_FALSE(HasNetworkRecord("new"));
    EXPECT_TRUE(isLocalObject("srv"));
    EXPECT_FALSE(isLocalObject("fresh"));
    // The reserved network tool object is expected to stay local in every state, since Begin does
    // not clear it.
    EXPECT_TRUE(isLocalObject("kortinetworkconfig"));
    EXPECT_EQ(dir_.Read("network.ini"), kOldNetwork);
    EXPECT_EQ(dir_.Read("objects.local"), "srv\nevents\n");
  }

  KorSession* owner_ = nullptr;
  std::vector<KorSession*> held_;
};

// While another session is in use Begin logs once and refuses; no transaction opens, so naming
// calls go on as usual.
TEST_F(ReconfigTest, BeginWaitsForAnotherSessionInUseThenRefuses) {
  Start();
  testsupport::LogCapture log;
  KorSession* other = Open();
  EXPECT_EQ(KorNameReconfigBegin(owner_, 0), KOR_ERR_BUSY);
  EXPECT_EQ(log.CountContaining("another session is in use"), 1u);
  EXPECT_FALSE(Active());
  // Binding still succeeds here because the refused Begin never set the tables busy.
  EXPECT_EQ(bindName(KOR_NAMETYPE_NAME, "n", "v"), KOR_OK);
  EXPECT_TRUE(HasNetworkRecord("old"));

  // Once that call ended, begin goes ahead and the other session is gone.
  const uint32_t otherId = other->id;
  Release(other);
  // With the other session released, Begin goes ahead, the released session is gone from the
  // manager and the owner's stays findable.
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  EXPECT_EQ(KorSessionFind(otherId, 0), nullptr);
  EXPECT_NE(KorSessionFind(owner_->id, 0), nullptr);
  KorNameReconfigState state;
  ASSERT_EQ(KorNameReconfigQuery(&state), KOR_OK);
  EXPECT_EQ(state.owner, owner_->id);
  // Begin cleared the tables for the lines to come.
  EXPECT_FALSE(HasNetworkRecord("old"));
  EXPECT_FALSE(isLocalObject("srv"));
  EXPECT_TRUE(isLocalObject("kortinetworkconfig"));
  // Only one transaction opens at a time, even for the session that owns it.
  EXPECT_EQ(KorNameReconfigBegin(owner_, 0), KOR_ERR_BUSY);
}

// Each refused line ends the transaction: the tables are read again from the untouched
// files.
TEST_F(ReconfigTest, ARefusedLineRollsBackAndKeepsTheFiles) {
  struct Row {
    std::string line;
    // Chooses which feed gets the bad line: true for the network feed, false for the local-objects
    // feed.
    bool network;
  };
  const Row rows[] = {
      {"obj=tcp,10.0.0.1:5000", true},  // no time stamp
      {"obj=tcp", true},
      {"obj tcp,10.0.0.1:5000,20200101000000000", true},
      {"obj=tcp,,20200101000000000", true},
      {"# note\nsneaky=tcp,10.9.9.9:1,20200101000000000", true},
      {"obj=tcp,10.0.0.1:5000,2020\r", true},
      {"two\nnames", false},
      {"bell\a", false},
      {std::string(256, 'x'), false},
  };
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const char* line = row.line.c_str();
    // Each row opens a fresh transaction, because the refused line of the row before already ended
    // the last one.
    ASSERT_EQ(KorNameReconfigBegin(owner_, 1), KOR_OK);
    // Good lines go in first, so the rollback has something to undo; "fresh" is local at once,
    // before any commit.
    ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
    ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, "fresh"), KOR_OK);
    EXPECT_TRUE(isLocalObject("fresh"));
    EXPECT_EQ(row.network ? KorNameReconfigNetworkLine(owner_, line)
                          : KorNameReconfigLocalObjectLine(owner_, line),
              KOR_ERR_FORMAT);
    ExpectTheFilesState();
    // The comment row hides a record behind an embedded newline; the refusal must keep that record
    // out of the tables.
    EXPECT_FALSE(HasNetworkRecord("sneaky"));
    // Nothing left to end.
    EXPECT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_ERR_NOT_READY);
    // Ending with nothing open is accepted and changes nothing, as the second check shows.
    EXPECT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
    ExpectTheFilesState();
  }
}

TEST_F(ReconfigTest, OnlyTheOwnerFeedsAndEnds) {
  Start();
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  // Opened after Begin, this session is in use but does not own the transaction, so each of its
  // calls below is refused with BUSY.
  KorSession* other = Open();  // a tool call arriving meanwhile
  EXPECT_EQ(KorNameReconfigNetworkLine(other, kNewLine), KOR_ERR_BUSY);
  EXPECT_EQ(KorNameReconfigLocalObjectLine(other, "fresh"), KOR_ERR_BUSY);
  // End takes a session id rather than a session, so the owner check is made against that id.
  EXPECT_EQ(KorNameReconfigEnd(other->id, 1), KOR_ERR_BUSY);
  EXPECT_EQ(KorNameReconfigBegin(other, 0), KOR_ERR_BUSY);
  EXPECT_FALSE(HasNetworkRecord("new"));
  EXPECT_TRUE(Active());
  // A null line is refused as an argument error without ending the transaction; the owner goes on
  // feeding on the next line.
  EXPECT_EQ(KorNameReconfigNetworkLine(owner_, nullptr), KOR_ERR_INVALID_ARGUMENT);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  ASSERT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
  EXPECT_FALSE(Active());
  EXPECT_TRUE(HasNetworkRecord("new"));
  EXPECT_FALSE(HasNetworkRecord("old"));
  // Exactly one commit is counted for this successful End.
  EXPECT_EQ(KorNameCommitCount(), 1u);
}

TEST_F(ReconfigTest, ForceEndNeedsNoOwner) {
  Start();
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  // A forced end rolls the open transaction back without naming an owner; the commit count of zero
  // below shows nothing was written.
  EXPECT_EQ(KorNameReconfigForceEnd(1), KOR_OK);
  ExpectTheFilesState();
  EXPECT_EQ(KorNameReconfigForceEnd(0), KOR_OK);  // nothing open
  EXPECT_EQ(KorNameCommitCount(), 0u);
}

// Both rows feed the same lines: with keep set to 1 the comment and blank lines are written as
// fed, leading blanks kept, and with 0 they are dropped.
TEST_F(ReconfigTest, CommitWritesTheLinesInOrderKeepingCommentsWhenAsked) {
  struct Row {
    uint8_t keep;
    const char* network;
    const char* objects;
  };
  const Row rows[] = {
      {1,
       "# routes\n"
       "\n"
       "a=tcp,10.0.0.1:1,20200101000000001\n"
       "b=tcp,10.0.0.2:2,20200101000000002\n",
       "# served here\nalpha\n"},
      {0,
       "a=tcp,10.0.0.1:1,20200101000000001\n"
       "b=tcp,10.0.0.2:2,20200101000000002\n",
       "alpha\n"},
  };
  Start();
  // The runtime goes on across rows, so the expected commit count grows by one per row.
  uint32_t commits = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.keep));
    ASSERT_EQ(KorNameReconfigBegin(owner_, row.keep), KOR_OK);
    // Spaces around the fields, a type in capitals and an extra field are written back
    // in the record's own form.
    for (const char* line : {"  # routes", "", " a = tcp , 10.0.0.1:1 , 20200101000000001 ",
                             "b=TCP,10.0.0.2:2,extra,20200101000000002"}) {
      // Each record line comes back trimmed, its type in lower case and any extra field dropped,
      // as the expected file below shows.
      ASSERT_EQ(KorNameReconfigNetworkLine(owner_, line), KOR_OK) << line;
    }
    for (const char* line : {"# served here", " alpha "}) {
      // " alpha " is written back trimmed to "alpha"; the comment line appears only in the row
      // that keeps comments.
      ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, line), KOR_OK) << line;
    }
    ASSERT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
    EXPECT_EQ(KorNameCommitCount(), ++commits);
    EXPECT_EQ(dir_.Read("network.ini"), std::string(row.keep != 0 ? "  # routes\n" : "") +
                                            (row.keep != 0 ? "\n" : "") +
                                            "a=tcp,10.0.0.1:1,20200101000000001\n"
                                            "b=tcp,10.0.0.2:2,20200101000000002\n");
    EXPECT_EQ(dir_.Read("objects.local"), row.objects);
    EXPECT_TRUE(HasNetworkRecord("a"));
    EXPECT_FALSE(HasNetworkRecord("old"));
    EXPECT_TRUE(isLocalObject("alpha"));
    EXPECT_FALSE(isLocalObject("srv"));
    // No temporary file may remain in the folder after a commit.
    for (const std::string& name : dir_.List()) {
      EXPECT_EQ(name.find("_temp"), std::string::npos) << name;
    }
  }
}

TEST_F(ReconfigTest, ARecordUnboundBeforeTheCommitIsLeftOut) {
  Start();
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, "gone=tcp,10.0.0.3:1,20200101000000000"), KOR_OK);
  // A record removed from the table after it was fed, before End, is not written to the file.
  ASSERT_EQ(KorNameRemoveRecord(KOR_NAMETYPE_NETWORK, "gone"), KOR_OK);
  ASSERT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
  EXPECT_EQ(dir_.Read("network.ini"), std::string(kNewLine) + "\n");
}

TEST_F(ReconfigTest, AFailedCommitRollsBackAndKeepsBothFiles) {
  Start();
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, "fresh"), KOR_OK);
  // With this 200-character name objects.local needs 6 + 201 = 207 bytes, past the 128-byte limit,
  // while network.ini needs only 39 + 1 = 40.
  const std::string longName(200, 'f');
  ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, longName.c_str()), KOR_OK);
  {
    // The network file fits; the local-objects file, the second written, does not.
    testsupport::LogCapture quiet;
    testsupport::FileSizeLimit limit(128);
    // The capture keeps the write errors out of the test log; the size limit holds only inside
    // this block.
    EXPECT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_ERR_IO);
  }
  // network.ini, although it fit, must still hold the old record: the commit lands both files or
  // neither.
  ExpectTheFilesState();
  EXPECT_EQ(KorNameCommitCount(), 0u);
  for (const std::string& name : dir_.List()) {
    // No temporary file is left beside either.
    if (name.rfind("network.ini", 0) == 0) {
      EXPECT_EQ(name, "network.ini");
    }
    if (name.rfind("objects.local", 0) == 0) {
      EXPECT_EQ(name, "objects.local");
    }
  }
}

// Both files are written beside themselves under names nobody can plant a link at: links
// at the names a writer might pick are left alone, and each file keeps its mode.
TEST_F(ReconfigTest, CommitNeverWritesThroughALinkPlantedBesideTheFiles) {
  Start();
  // A mode other than the default, so the check after the commit shows the new file took the old
  // one's mode.
  ASSERT_EQ(chmod(dir_.File("network.ini").c_str(), 0640), 0);
  const testsupport::PlantedLinks networkLinks(dir_, "network.ini");
  const testsupport::PlantedLinks objectsLinks(dir_, "objects.local");
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, "fresh"), KOR_OK);
  ASSERT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
  networkLinks.ExpectUntouched();
  objectsLinks.ExpectUntouched();
  EXPECT_EQ(dir_.Read("network.ini"), std::string(kNewLine) + "\n");
  EXPECT_EQ(dir_.Read("objects.local"), "fresh\n");
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("network.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ReconfigTest, CommitNeedsBothFilesConfigured) {
  Start("", false);
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  // Without a local-objects file configured the commit is refused, the transaction ends and the
  // old record and file are back.
  EXPECT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_ERR_LIST_NOT_CONFIGURED);
  EXPECT_FALSE(Active());
  EXPECT_TRUE(HasNetworkRecord("old"));
  EXPECT_EQ(dir_.Read("network.ini"), kOldNetwork);
}

TEST_F(ReconfigTest, NamingIsRefusedWhileActive) {
  Start();
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  testsupport::LogCapture log;
  // While a transaction is open both bind and unbind are refused with BUSY, each logging the
  // message counted below once.
  EXPECT_EQ(bindName(KOR_NAMETYPE_NAME, "n", "v"), KOR_ERR_BUSY);
  EXPECT_EQ(unbindName(KOR_NAMETYPE_NETWORK, "old"), KOR_ERR_BUSY);
  EXPECT_EQ(log.CountContaining("Configuration of NameResolver is being changed."), 2u);
  // After End, naming calls are accepted again.
  ASSERT_EQ(KorNameReconfigEnd(owner_->id, 1), KOR_OK);
  EXPECT_EQ(bindName(KOR_NAMETYPE_NAME, "n", "v"), KOR_OK);
  EXPECT_EQ(unbindName(KOR_NAMETYPE_NETWORK, "old"), KOR_OK);
}

TEST_F(ReconfigTest, UnavailableWithoutTheDynamicResolver) {
  Start("DynamicNameResolver=0\n");
  // With the dynamic resolver off no transaction can start or be queried, a line finds nothing
  // open, and End with nothing open still answers OK.
  EXPECT_EQ(KorNameReconfigBegin(owner_, 0), KOR_ERR_RECONFIG_UNAVAILABLE);
  KorNameReconfigState state;
  EXPECT_EQ(KorNameReconfigQuery(&state), KOR_ERR_RECONFIG_UNAVAILABLE);
  EXPECT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_ERR_NOT_READY);
  EXPECT_EQ(KorNameReconfigEnd(owner_->id, 0), KOR_OK);
  EXPECT_FALSE(isLocalObject("kortinetworkconfig"));
}

// Kind 1 means a name was copied into out, 0 a blank or comment line, and an error code a refused
// line; a null expected name stands for the line itself.
TEST(ReconfigLines, ObjectLines) {
  struct Row {
    std::string line;
    int32_t kind;
    const char* name;
  };
  const Row rows[] = {
      {"  alpha  ", 1, "alpha"},
      {"a=b,c", 1, "a=b,c"},
      {"", 0, ""},
      {"   ", 0, ""},
      {" # x", 0, ""},
      {"a\tb", KOR_ERR_FORMAT, ""},
      {"a\nb", KOR_ERR_FORMAT, ""},
      {"\x7f", KOR_ERR_FORMAT, ""},
      {std::string(255, 'n'), 1, nullptr},
      {std::string(256, 'n'), KOR_ERR_FORMAT, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // 256 bytes holds the longest accepted name, 255 characters, and its terminating NUL.
    char out[256];
    EXPECT_EQ(KorNameReconfigParseObjectLine(row.line.c_str(), out), row.kind);
    if (row.kind == 1) {
      EXPECT_EQ(std::string(out), row.name != nullptr ? row.name : row.line);
    }
  }
}

// The owner's session runs out while the transaction is open: the sweeper rolls it back.
class ReconfigExpiryTest : public ReconfigTest {
 protected:
  void SetUp() override {
    ReconfigTest::SetUp();
    // Tests from here on run on a virtual clock, which TearDown puts back to the real one.
    KorClockUseVirtual(5000000);
  }
};

TEST_F(ReconfigExpiryTest, TheSweeperRollsBackWhenTheOwnersSessionExpires) {
  // The virtual-clock advance below has to outlast this session timeout for the sweeper to expire
  // the owner.
  Start("SessionTimeout=2\n");
  ASSERT_EQ(KorNameReconfigBegin(owner_, 0), KOR_OK);
  ASSERT_EQ(KorNameReconfigNetworkLine(owner_, kNewLine), KOR_OK);
  ASSERT_EQ(KorNameReconfigLocalObjectLine(owner_, "fresh"), KOR_OK);
  const uint32_t id = owner_->id;
  // Releasing the owner leaves it idle so it can expire; it also leaves held_, so TearDown does
  // not release an expired session.
  Release(owner_);
  testsupport::LogCapture log;
  KorClockAdvance(3000);
  // Asserted so the checks below run only once the sweeper has done its work.
  ASSERT_TRUE(KorClockWaitIdle(1, 30000));
  EXPECT_EQ(KorSessionFind(id, 0), nullptr);
  EXPECT_EQ(log.CountContaining("expired during reconfiguration"), 1u);
  ExpectTheFilesState();
}

}  // namespace
