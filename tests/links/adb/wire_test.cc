// SPDX-License-Identifier: LicenseRef-proprietary
// What a broken or hostile phone or server may send, through a stand-in
// server that answers scripted bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "links/adb/adb.h"
#include "links/adb/standin.h"
#include "links/adb/wire.h"
#include "platform/net.h"

namespace cvn::links::adb {
namespace {

using ::testing::HasSubstr;

// Feeds the adb client scripted answers, many of them malformed, and checks that each gives the
// right result or a telling error. The helpers build sync records byte by byte; a test stores them
// in a StandIn, then calls Transport or List and looks at what comes back. Answers must be in
// place before the call that asks for them. The table tests that talk to a server make a fresh one
// for each row, so no answer carries over.
std::string u32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// A v2 stat record (id, error, mode, size), 72 bytes.
std::string record(const char* id, uint32_t err, uint32_t mode, uint64_t size) {
  // The fields add up to 4 + 4 + 16 + 4 + 12 + 8 + 24 = 72 bytes, which puts the size at offset
  // 40. Numbers are copied in the host's byte order, which matches the little-endian wire only on
  // a little-endian host.
  std::string r =
      std::string(id, 4) + u32(err) + std::string(16, '\0') + u32(mode) + std::string(12, '\0');
  r += std::string(reinterpret_cast<const char*>(&size), 8) + std::string(24, '\0');
  return r;
}
// A listing entry is the 72-byte record, a 4-byte name length and the name. UINT32_MAX for len
// means the true length; another value makes the record lie about its name.
std::string dent(const std::string& name, uint32_t mode = 0100644, uint32_t err = 0,
                 uint32_t len = UINT32_MAX) {
  return record("DNT2", err, mode, 5) + u32(len == UINT32_MAX ? name.size() : len) + name;
}
// The end of a listing is as long as an entry without its name, 72 + 4 = 76 bytes, so a reader can
// take the same fixed size each time.
const std::string kDone76 = "DONE" + std::string(72, '\0');
const std::string kFolder = record("STA2", 0, 040755, 4096);
const std::string kFile = record("STA2", 0, 0100644, 3);

TEST(AdbRecords, Listings) {
  struct Case {
    const char* what;
    std::string stat, listing;
    std::vector<std::string> names;  // when it succeeds
    std::string error;               // part of the error otherwise
    bool notFound = false;
  };
  // In the row with the understated length, the reader takes "abc" as the name and the next record
  // then begins with "def" and the D of DONE, hence "defD". The endless name must be refused for
  // its stated length, not for the stream ending. Errno 2 is a missing file and counts as not
  // found; 13, permission denied, must not.
  const Case cases[] = {
      {"names in the phone's order",
       kFolder,
       dent("b") + dent(".") + dent("..") + dent("a", 040755) + kDone76,
       {"b", "a"},
       ""},
      {"an entry the phone could not stat is left out",
       kFolder,
       dent("gone", 0, 2) + dent("x") + kDone76,
       {"x"},
       ""},
      {"a wrong record id",
       kFolder,
       dent("a") + "DENT" + std::string(72, '\0'),
       {},
       "list x: bad reply \"DENT\""},
      {"a name longer than its record says",
       kFolder,
       dent("abcdef", 0100644, 0, 3) + kDone76,
       {},
       "list x: bad reply \"defD\""},
      {"a name with a slash",
       kFolder,
       dent("../../etc/passwd") + kDone76,
       {},
       "list x: bad name \"../../etc/passwd\""},
      {"an endless name",
       kFolder,
       dent("", 0100644, 0, 0x7fffffff) + kDone76,
       {},
       "list x: a name of 2147483647 bytes"},
      {"cut short", kFolder, dent("a").substr(0, 40), {}, "unexpected EOF"},
      {"a folder that is a file", kFile, kDone76, {}, "list x: x: not a folder", true},
      {"a missing folder", record("STA2", 2, 0, 0), "", {}, "list x: x: file does not exist", true},
      {"a stat the phone refused", record("STA2", 13, 0, 0), "", {}, "list x: x: errno 13"},
      {"a stat with a wrong id",
       record("LST2", 0, 040755, 0),
       "",
       {},
       "stat x: bad reply \"LST2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandIn server;
    server.sync["STA2"] = c.stat;
    server.sync["LIS2"] = c.listing;
    auto got = Transport("s").List("x");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      std::vector<std::string> names;
      for (const auto& e : *got)
        names.push_back(e.Name);
      EXPECT_EQ(names, c.names);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), HasSubstr(c.error));
      // Checked in both directions, so a refusal cannot pass for a missing folder.
      EXPECT_EQ(Is(got.error(), ErrNotFound), c.notFound);
    }
  }
}

TEST(AdbRecords, ReceivedFiles) {
  struct Case {
    const char* what;
    std::string chunks;
    std::string content;  // when it succeeds
    std::string error;
  };
  std::string big(70000, 'x');
  // An empty chunk is not the end, only DONE is: the first row goes on to "de" after a length of
  // 0. For the same reason "abc" without a DONE is an error, although the chunk itself is whole.
  const Case cases[] = {
      {"chunks then the end",
       "DATA" + u32(3) + "abc" + "DATA" + u32(0) + "DATA" + u32(2) + "de" + "DONE" + u32(0),
       "abcde", ""},
      {"a chunk longer than the service sends", "DATA" + u32(70000) + big, "",
       "adb: a data chunk of 70000 bytes"},
      {"cut short inside a chunk", "DATA" + u32(10) + "abc", "", "unexpected EOF"},
      {"cut short between chunks", "DATA" + u32(3) + "abc", "", "unexpected EOF"},
      {"the phone's refusal", "DATA" + u32(1) + "a" + "FAIL" + u32(7) + "no read", "",
       "adb: no read"},
      {"a wrong chunk id", "WHAT" + u32(0), "", "adb: bad reply \"WHAT\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandIn server;
    // This record gives a size of 3, yet the first row delivers 5 bytes and succeeds, so the
    // chunks decide the length of the content.
    server.sync["STA2"] = kFile;
    server.sync["RECV"] = c.chunks;
    // Open succeeds even in the failing rows; the error comes out while reading. Callers must
    // therefore check the reads as well.
    auto r = Transport("s").Open("f");
    ASSERT_TRUE(r) << r.error().Text();
    auto text = ReadAll(**r);
    if (c.error.empty()) {
      ASSERT_TRUE(text) << text.error().Text();
      EXPECT_EQ(*text, c.content);
    } else {
      ASSERT_FALSE(text);
      EXPECT_THAT(text.error().Text(), HasSubstr(c.error));
    }
  }
}

TEST(AdbRecords, HostAnswers) {
  struct Case {
    const char* what;
    std::string request, answer;
    std::string error;
  };
  // A refusal is FAIL, four hex digits and the text: 0010 is 16, the length of "device not found".
  // The doubled colon in the last row is the request "sync:" followed by the separator.
  const Case cases[] = {
      {"a refusal", "host:transport:s", "FAIL0010device not found", "adb: device not found"},
      {"a bad length", "host:transport:s", "FAILzz10", "bad length \"zz10\""},
      {"a bad reply", "host:transport:s", "HUH?", "host:transport:s: bad reply \"HUH?\""},
      {"cut short", "sync:", "OK", "sync:: unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandIn server;
    server.raw[c.request] = c.answer;
    auto got = Transport("s").Open("f");
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().Text(), HasSubstr(c.error));
  }
}

TEST(AdbRecords, ShellAnswers) {
  struct Case {
    const char* what;
    std::string answer;
    std::string error;  // empty: success
  };
  // Success needs the mark alone, with nothing but blanks around it. A warning before it already
  // counts as failure, and the text then becomes the error. The last row sends 10485760 bytes to
  // show that reading stops at a limit.
  const Case cases[] = {
      {"only the mark", "CVN_OK\r\n", ""},
      {"blanks around the mark", "  \n CVN_OK \n", ""},
      {"a warning first", "warning: x\nCVN_OK\n", "adb shell: warning: x\nCVN_OK"},
      {"no mark", "mv: x: No such file or directory\n", "adb shell: mv: x: No such file"},
      {"ten megabytes", std::string(10 << 20, 'y'), "an answer of more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::StandIn server;
    server.shell = c.answer;
    auto ok = Transport("s").Rename("a.part", "a");
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << ok.error().Text();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_THAT(ok.error().Text(), HasSubstr(c.error));
    }
  }
}

TEST(AdbRecords, DeviceLines) {
  testing::StandIn server;
  // Fields may be parted by a tab or by several blanks. The line "lonely" has no state and is
  // dropped, so four lines give three devices.
  server.devices =
      "A1\tdevice product:p model:Pixel_7_Pro device:d transport_id:1\n"
      "lonely\n"
      "B2 unauthorized usb:1-1 transport_id:2\n"
      "C3   recovery\n";
  // Errno 2 says that the folder asked for is missing on the phone, which turns the ready device
  // A1 into "app_missing".
  server.sync["STA2"] = record("STA2", 2, 0, 0);
  auto list = List();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].ID, "A1");
  EXPECT_EQ((*list)[0].Model, "Pixel_7_Pro");
  EXPECT_EQ((*list)[0].Name, "Pixel 7 Pro");
  EXPECT_EQ((*list)[0].State, "app_missing");
  EXPECT_EQ((*list)[1].State, "unauthorized");
  EXPECT_EQ((*list)[2].State, "error");
  EXPECT_EQ((*list)[2].Error, "adb: recovery");
}

TEST(AdbRecords, AStalledServerFailsAfterTheIdleTime) {
  testing::StandIn server;
  server.stall = true;
  auto saved = detail::idleTimeout;
  detail::idleTimeout = std::chrono::milliseconds(200);
  auto got = Transport("s").List(".");
  // Put back before the first ASSERT, which would leave the function and keep the 200 ms for later
  // tests.
  detail::idleTimeout = saved;
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), platform::ErrTimeout)) << got.error().Text();
}

TEST(AdbRecords, PhonePaths) {
  struct Case {
    std::string path, full;  // full empty: refused
  };
  // Dots are resolved within the path: "a/../b" stays inside the export folder, while "a/../../x"
  // climbs above it and is refused. The explicit length 3 keeps the zero byte, at which a plain
  // literal would end.
  const Case cases[] = {
      {".", kExportFolder},
      {"", kExportFolder},
      {"Sync/a//b/./c", std::string(kExportFolder) + "/Sync/a/b/c"},
      {"a/../b", std::string(kExportFolder) + "/b"},
      {"..", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"/sdcard", ""},
      {"a\\b", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = detail::full(c.path);
    if (c.full.empty()) {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().Text(), HasSubstr("bad phone path"));
    } else {
      EXPECT_EQ(got.value_or("?"), c.full);
    }
  }
  // A single quote cannot be escaped inside single quotes, so the quoting closes, adds \' and
  // opens again.
  EXPECT_EQ(detail::shellQuote("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace cvn::links::adb
