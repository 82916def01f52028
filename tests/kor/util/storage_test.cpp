/*
 * These tests cover the storage writer and reader over files in a temporary folder.
 * KorStorageWriterReplace writes new content through a sibling file named after the target with
 * "_temp" added. The target is replaced only when the callback returns KOR_OK; on failure the old
 * file is kept and the temporary file is erased. The reader splits text into lines that keep their
 * line feed, turn CR LF into LF and drop a leading byte-order mark in text mode. A line too long
 * for the caller's buffer is refused with -13 and logged, while binary reads return raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/storage_reader.h"
#include "kor/src/util/storage_writer.h"
#include "tests/support/support.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDir;

// This reaches the write callback through its void* context and records what the folder held while
// the replace was under way.
struct ReplaceProbe {
  const TempDir* dir = nullptr;
  std::string oldSeen;
  bool temporaryExists = false;
  int32_t answer = KOR_OK;
};

int32_t WriteNew(KorStorageWriter* writer, void* context) {
  auto* probe = static_cast<ReplaceProbe*>(context);
  // This is read during the write, so it shows whether the target was still the old file at that
  // moment.
  probe->oldSeen = probe->dir->Read("net.ini");
  // The temporary file sits beside the target under a name of its own.
  for (const auto& name : probe->dir->List()) {
    // rfind at position 0 tests for the prefix: any name starting with "net.ini" other than
    // net.ini itself is the temporary file.
    if (name != "net.ini" && name.rfind("net.ini", 0) == 0) probe->temporaryExists = true;
  }
  // A last argument of 1 adds a line feed, as the final content "…5000\n" shows.
  int32_t result = KorStorageWriterWrite(writer, "obj=tcp,10.0.0.1:5000", 1);
  if (result != KOR_OK) return result;
  // This lets a test make the callback report failure after a complete write.
  return probe->answer;
}

TEST(KorStorageWriter, ReplacesThroughTheTemporaryFile) {
  TempDir dir;
  dir.Write("net.ini", "old\n");
  ReplaceProbe probe;
  probe.dir = &dir;
  std::string uri = dir.File("net.ini");
  EXPECT_EQ(KorStorageWriterReplace(uri.c_str(), 0, &WriteNew, &probe), KOR_OK);
  EXPECT_TRUE(probe.temporaryExists);
  EXPECT_EQ(probe.oldSeen, "old\n") << "the old file stays until the new one is complete";
  EXPECT_EQ(dir.Read("net.ini"), "obj=tcp,10.0.0.1:5000\n");
  // Only the target remains, so the temporary file was renamed over it.
  EXPECT_EQ(dir.List(), std::vector<std::string>{"net.ini"});
}

TEST(KorStorageWriter, AFailedWriteKeepsTheOldFileAndErasesTheTemporary) {
  LogCapture log;
  TempDir dir;
  dir.Write("net.ini", "old\n");
  ReplaceProbe probe;
  probe.dir = &dir;
  probe.answer = KOR_ERR_IO;
  std::string uri = dir.File("net.ini");
  // The callback's error comes back as the result of the replace.
  EXPECT_EQ(KorStorageWriterReplace(uri.c_str(), 0, &WriteNew, &probe), KOR_ERR_IO);
  EXPECT_EQ(dir.Read("net.ini"), "old\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"net.ini"});
  std::string missing = dir.File("no/such/folder/x");
  // A target in a folder that does not exist fails with KOR_ERR_IO.
  EXPECT_EQ(KorStorageWriterReplace(missing.c_str(), 0, &WriteNew, &probe), KOR_ERR_IO);
}

TEST(KorStorageWriter, EraseRenameAndTemporaryName) {
  LogCapture log;
  TempDir dir;
  std::string a = dir.File("a");
  std::string b = dir.File("b");
  // Erasing a file that does not exist counts as success.
  EXPECT_EQ(KorStorageWriterErase(a.c_str()), KOR_OK) << "a missing file is fine";
  dir.Write("a", "new");
  dir.Write("b", "old");
  // The rename overwrites the existing b.
  EXPECT_EQ(KorStorageWriterRename(a.c_str(), b.c_str()), KOR_OK);
  EXPECT_EQ(dir.Read("b"), "new");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"b"});
  // a no longer exists after the first rename, so renaming it again fails.
  EXPECT_EQ(KorStorageWriterRename(a.c_str(), b.c_str()), KOR_ERR_IO);
  EXPECT_EQ(KorStorageWriterErase(b.c_str()), KOR_OK);
  EXPECT_TRUE(dir.List().empty());

  char* temporary = KorStorageWriterCreateTemporaryUri("kor.conf");
  ASSERT_NE(temporary, nullptr);
  EXPECT_STREQ(temporary, "kor.conf_temp");
  // The caller owns the returned name and releases it with KorFree.
  KorFree(temporary);
  EXPECT_EQ(KorStorageWriterCreateTemporaryUri(nullptr), nullptr);
  EXPECT_EQ(KorStorageWriterErase(nullptr), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorStorageWriterRename(nullptr, b.c_str()), KOR_ERR_INVALID_ARGUMENT);
}

TEST(KorStorageWriter, WritesTextAndBytesAndAppends) {
  LogCapture log;
  TempDir dir;
  std::string uri = dir.File("out");
  KorStorageWriter* w = KorStorageWriterCreate(uri.c_str(), 0, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KorStorageWriterWrite(w, "line", 1), KOR_OK);
  // With 0 no line feed is added, so "tail" runs straight into the bytes written later.
  EXPECT_EQ(KorStorageWriterWrite(w, "tail", 0), KOR_OK);
  EXPECT_EQ(KorStorageWriterWrite(w, nullptr, 0), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorStorageWriterWriteBuffer(w, "x", 0), KOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(KorStorageWriterDestroy(w), KOR_OK);
  // The file already holds "line\ntail", and the final content shows that this open appends rather
  // than truncates.
  w = KorStorageWriterCreate(uri.c_str(), 1, 1);
  const uint8_t bytes[] = {0, 1, 2};
  EXPECT_EQ(KorStorageWriterWriteBuffer(w, bytes, 3), KOR_OK);
  KorStorageWriterDestroy(w);
  // The expected content is 12 bytes: 5 for "line\n", 4 for "tail" and 3 raw bytes. The explicit
  // length is needed because one byte is a NUL.
  EXPECT_EQ(dir.Read("out"), std::string("line\ntail\0\1\2", 12));
  EXPECT_EQ(KorStorageWriterCreate(nullptr, 0, 0), nullptr);
  // Creating a file in a missing folder yields no writer.
  EXPECT_EQ(KorStorageWriterCreate(dir.File("none/x").c_str(), 0, 0), nullptr);
}

// Every ReadLine result until the end of the file: the text, or "#<code>" for a refusal.
std::vector<std::string> Lines(const std::string& path, uint32_t size) {
  // Mode 0 reads text: the line cases show the leading mark dropped, unlike mode 1 below.
  KorStorageReader* r = KorStorageReaderCreate(path.c_str(), 0);
  std::vector<std::string> out;
  if (r == nullptr) return {"(no reader)"};
  std::vector<char> buffer(size);
  // The guard caps the loop at 100 calls, so a reader that never reports the end cannot hang the
  // test.
  for (int guard = 0; guard < 100; ++guard) {
    int32_t n = KorStorageReaderReadLine(r, buffer.data(), size);
    // A result of 0 means end of file, with the buffer left as an empty string.
    if (n == 0) {
      EXPECT_STREQ(buffer.data(), "");
      break;
    }
    // A negative result refuses one line and leaves an empty buffer, and reading goes on with the
    // next line.
    if (n < 0) {
      EXPECT_STREQ(buffer.data(), "");
      out.push_back("#" + std::to_string(n));
      continue;
    }
    EXPECT_EQ(static_cast<size_t>(n), strlen(buffer.data()));
    out.emplace_back(buffer.data());
  }
  EXPECT_TRUE(KorStorageReaderIsEof(r));
  KorStorageReaderDestroy(r);
  return out;
}

TEST(KorStorageReader, LineRules) {
  LogCapture log;
  // In the 513-byte buffer, 511 characters plus the line feed plus the NUL fill it exactly, while
  // 512 characters need 514 bytes.
  std::string x511(511, 'x');
  std::string x512(512, 'x');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"empty lines keep their line feed", "\n\n", {"\n", "\n"}},
      {"last line without line feed", "a\nb", {"a\n", "b"}},
      {"byte-order mark and CR LF",
       "\xEF\xBB\xBF"
       "a=1\r\nb=2\r\n",
       {"a=1\n", "b=2\n"}},
      {"a mark later is text",
       "a\n\xEF\xBB\xBF"
       "b\n",
       {"a\n",
        "\xEF\xBB\xBF"
        "b\n"}},
      {"a lone CR is text", "a\rb\n\r", {"a\rb\n", "\r"}},
      {"UTF-8 passes unchanged", "name=\xE5\x90\x8D\n", {"name=\xE5\x90\x8D\n"}},
      {"511 characters fit", x511 + "\n" + x511, {x511 + "\n", x511}},
      {"512 characters are refused whole",
       "a\n" + std::string(511, 'c') + "NetworkType=udp\nb\n" + x512,
       {"a\n", "#-13", "b\n", "#-13"}},
      {"a CR LF does not count", x511 + "\r\n", {x511 + "\n"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    dir.Write("f", c.content);
    // The buffer is 513 bytes, which sets the 511-character limit in the cases above.
    EXPECT_EQ(Lines(dir.File("f"), 513), c.lines) << c.name;
  }
  // The only refusals are the two overlong lines of the 512 case.
  EXPECT_EQ(log.CountContaining("refused"), 2u) << "one log line per refused line";
}

TEST(KorStorageReader, ReadSizeAndRefusals) {
  LogCapture log;
  TempDir dir;
  dir.Write("bin", std::string("\xEF\xBB\xBF"
                               "abcdef",
                               9));
  // Mode 1 reads raw bytes and keeps the byte-order mark.
  KorStorageReader* r = KorStorageReaderCreate(dir.File("bin").c_str(), 1);
  ASSERT_NE(r, nullptr);
  char buffer[8];
  memset(buffer, 'z', sizeof buffer);
  // The first 4 bytes are the 3-byte mark and "a".
  EXPECT_EQ(KorStorageReaderRead(r, buffer, 4), 4);
  EXPECT_EQ(memcmp(buffer,
                   "\xEF\xBB\xBF"
                   "a",
                   4),
            0)
      << "binary files keep their mark";
  // The size counts the whole file, 9 bytes, whatever the position.
  EXPECT_EQ(KorStorageReaderGetSize(r), 9);
  // 9 bytes minus the 4 already read leaves 5, and the 3 unused bytes of the buffer are zeroed.
  EXPECT_EQ(KorStorageReaderRead(r, buffer, 8), 5) << "the position stayed";
  EXPECT_EQ(memcmp(buffer, "bcdef\0\0\0", 8), 0) << "the rest is cleared";
  EXPECT_TRUE(KorStorageReaderIsEof(r));
  // At the end of the file a read returns 0.
  EXPECT_EQ(KorStorageReaderRead(r, buffer, 8), 0);
  EXPECT_EQ(KorStorageReaderRead(r, nullptr, 8), KOR_ERR_INVALID_ARGUMENT);
  // A one-byte buffer is refused for a line read.
  EXPECT_EQ(KorStorageReaderReadLine(r, buffer, 1), KOR_ERR_INVALID_ARGUMENT);
  KorStorageReaderDestroy(r);

  // A null reader gives -1 as its size and is never at end of file.
  EXPECT_EQ(KorStorageReaderGetSize(nullptr), -1);
  EXPECT_FALSE(KorStorageReaderIsEof(nullptr));
  log.Clear();
  // A missing file yields no reader and exactly one log record.
  EXPECT_EQ(KorStorageReaderCreate(dir.File("missing").c_str(), 0), nullptr);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Records()[0].level, 3) << "callers probe optional files";
}

}  // namespace
