// SPDX-License-Identifier: LicenseRef-proprietary
// Fetching and unpacking the platform-tools from a loopback HTTP server
// serving zips made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"
#include "links/adb/wire.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "testing/loopback.h"
#include "testing/os.h"

namespace cvn::links::adb {
namespace {

using ::testing::HasSubstr;
using testing::SetEnv;
using testing::UnsetEnv;

// The tool's name on this system, in the archive and on the disk.
const std::string kAdb = std::string("adb") + platform::kExeSuffix;

// Tests the way from a download address to a started adb: makeZip builds an archive on disk,
// HttpServer hands its bytes to the client, and Setup unpacks them into the home folder and calls
// detail::startServer. SetupTest takes away what would make the download unnecessary, a running
// server or an adb on PATH, and replaces the start with a recorder. The last test puts the real
// start back and runs a real adb through the unpacked tool. TearDown resets the hook, the size
// caps, PATH and the download address, which are process-wide.
struct Entry {
  std::string name, content;
  uint32_t mode = 0100644;  // S_IFLNK for a link
};

// A zip of the entries, made with libzip.
std::string makeZip(const std::vector<Entry>& entries, const std::string& where) {
  int err = 0;
  zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    // The last argument, 0, leaves the buffer with the caller. libzip reads it when the archive is
    // closed, so entries must stay alive and unchanged until zip_close has returned.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << e.name;
    // The Unix mode goes into the upper 16 bits of the attributes: 0100644 is 0x81A4, which gives
    // 0x81A40000. The file type bits travel along, which is how 0120777 makes an entry a symbolic
    // link.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  // Closing is what writes the archive to disk, so it cannot be read back before this.
  EXPECT_EQ(zip_close(z), 0);
  return platform::ReadFile(where).value_or("");
}

// Serves one body (or a status) to every GET, on loopback.
class HttpServer {
 public:
  explicit HttpServer(std::string body, std::string status = "200 OK")
      : body_(std::move(body)), status_(std::move(status)) {
    // Started in the constructor's body, when the listener and the texts the thread uses are
    // already built.
    task_ = std::thread([this] {
      for (;;) {
        testing::SocketHandle c = listener_.Accept();
        if (c == testing::kNoSocket) return;
        std::string req;
        char buf[4096];
        // Collects the request up to the blank line that ends its headers, as it may arrive in
        // several pieces. What was asked for is not looked at.
        while (req.find("\r\n\r\n") == std::string::npos) {
          long n = testing::Recv(c, buf, sizeof buf);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        std::string head = "HTTP/1.1 " + status_ +
                           "\r\nContent-Length: " + std::to_string(body_.size()) +
                           "\r\nConnection: close\r\n\r\n";
        testing::SendAll(c, head + body_);
        testing::CloseSocket(c);
      }
    });
  }
  // Waking makes Accept return kNoSocket, which ends the thread; it has to be joined before the
  // members it uses are destroyed.
  ~HttpServer() {
    listener_.Wake();
    task_.join();
  }
  std::string URL() const {
    return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/platform-tools-latest-" +
           platform::kOS + ".zip";
  }

 private:
  std::string body_, status_;
  testing::LoopbackListener listener_;
  std::thread task_;
};

// No server and no adb anywhere: Setup must download.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv("ANDROID_ADB_SERVER_PORT", std::to_string(testing::FreePort()));
    savedPath_ = platform::Getenv("PATH").value_or("");
    SetEnv("PATH", emptyPath_.path());
    savedStart_ = detail::startServer;
    // Records the path and reports success without running anything, so an archive needs no
    // working adb to get through the start step.
    detail::startServer = [this](const std::string& adb) -> Status {
      started.push_back(adb);
      return {};
    };
  }
  void TearDown() override {
    SetEnv("PATH", savedPath_);
    UnsetEnv("CVN_TOOLS_URL");
    detail::startServer = savedStart_;
    detail::downloadCap = 200LL << 20;
    detail::entryCap = 200LL << 20;
  }
  testing::TempDir home, work;
  std::vector<std::string> started;
  std::function<Status(const std::string&)> savedStart_;

 private:
  testing::TempDir emptyPath_;
  std::string savedPath_;
};

TEST_F(SetupTest, OnlyAGoodZipReplacesTheTools) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  // The last two must not be unpacked: a symbolic link, and a file outside platform-tools. The
  // folder lib64 has no entry of its own, so it has to be made for its file.
  const std::vector<Entry> good = {
      {"platform-tools/", "", 040755},
      {"platform-tools/" + kAdb, script, 0100755},
      {"platform-tools/lib64/libc++.so", "lib", 0100600},
      {"platform-tools/link", "/etc/passwd", 0120777},
      {"other/readme", "not ours"},
  };
  struct Case {
    const char* what;
    std::string body;  // the served bytes
    std::string status;
    std::string error;  // empty: success
  };
  // Archives are built in work and not in home, since a failed Setup is checked to leave nothing
  // but platform-tools in home.
  std::string goodZip = makeZip(good, work / "good.zip");
  // The successful case has to stay last: it replaces adb.old and adds to started, while the
  // failing cases expect the one untouched and the other empty. Cutting 30 bytes off the good zip
  // takes away its 22-byte end record, without which it cannot be opened.
  const Case cases[] = {
      {"climbing out",
       makeZip({{"platform-tools/" + kAdb, script}, {"platform-tools/../x", "x"}},
               work / "climb.zip"),
       "200 OK", "bad path in zip: \"platform-tools/../x\""},
      {"a backslash", makeZip({{"platform-tools/a\\b", "x"}}, work / "slash.zip"), "200 OK",
       "bad path in zip: \"platform-tools/a\\\\b\""},
      {"a device name", makeZip({{"platform-tools/lib/con.txt", "x"}}, work / "device.zip"),
       "200 OK", "bad path in zip: \"platform-tools/lib/con.txt\""},
      {"a stream", makeZip({{"platform-tools/" + kAdb + ":hidden", "x"}}, work / "stream.zip"),
       "200 OK", "bad path in zip: \"platform-tools/" + kAdb + ":hidden\""},
      {"no adb", makeZip({{"platform-tools/fastboot", script}}, work / "noadb.zip"), "200 OK",
       "the zip holds no adb"},
      {"cut short", goodZip.substr(0, goodZip.size() - 30), "200 OK", "open zip"},
      {"not found", "", "404 Not Found", ": HTTP/1.1 404 Not Found"},
      {"over the download cap", std::string(5000, 'z'), "200 OK", "download too large"},
      {"an entry over its cap",
       makeZip({{"platform-tools/" + kAdb, std::string(3000, 'a')}}, work / "big.zip"), "200 OK",
       "larger than"},
      {"the good one", goodZip, "200 OK", ""},
  };
  // An earlier download that only the good zip may replace.
  home.Write("platform-tools/adb.old", "earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer http(c.body, c.status);
    SetEnv("CVN_TOOLS_URL", http.URL());
    // A cap is lowered just for the case named after it: 5,000 bytes are served against 4,000, and
    // an entry of 3,000 bytes stands against 2,000. That entry is one repeated letter and packs
    // far smaller, so its cap must count unpacked bytes.
    detail::downloadCap = std::string_view(c.what) == "over the download cap" ? 4000 : 200 << 20;
    detail::entryCap = std::string_view(c.what) == "an entry over its cap" ? 2000 : 200 << 20;
    auto ok = adb::Setup(home.path());
    if (!c.error.empty()) {
      ASSERT_FALSE(ok);
      EXPECT_THAT(ok.error().Text(), HasSubstr("download platform-tools: "));
      EXPECT_THAT(ok.error().Text(), HasSubstr(c.error));
      EXPECT_EQ(home.Read("platform-tools/adb.old"), "earlier");
      EXPECT_TRUE(started.empty());
      // Nothing is left beside the tools.
      auto left = platform::ReadDir(home.path()).value();
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].Name, "platform-tools");
      continue;
    }
    ASSERT_TRUE(ok) << ok.error().Text();
    // The earlier file is gone because the folder is replaced as a whole, not merged with the new
    // content.
    EXPECT_FALSE(home.Has("platform-tools/adb.old"));
    EXPECT_FALSE(home.Has("platform-tools/link"));
    EXPECT_FALSE(home.Has("readme"));
    EXPECT_EQ(home.Read("platform-tools/lib64/libc++.so"), "lib");
    auto adb = platform::Stat(home / ("platform-tools/" + kAdb)).value();
    EXPECT_TRUE(adb.Regular);
    if (std::string_view(platform::kOS) != "windows") {  // no permission bits there
      EXPECT_EQ(adb.Mode & 0777, 0755u);
      EXPECT_EQ(platform::Stat(home / "platform-tools/lib64").value().Mode & 0777, 0755u);
    }
    // One start over the whole table, with the full path of the unpacked tool and not a bare name
    // to be looked up.
    EXPECT_EQ(started, std::vector<std::string>{home / "platform-tools/" + kAdb});
  }
}

TEST_F(SetupTest, PlainHttpOnlyOnLoopback) {
  SetEnv("CVN_TOOLS_URL", "http://example.com/platform-tools.zip");
  auto ok = adb::Setup(home.path());
  ASSERT_FALSE(ok);
  EXPECT_THAT(ok.error().Text(), HasSubstr("plain http only for loopback"));
  // DownloadHost follows the variable even for an address that Setup refuses, and gives the
  // default host once it is unset.
  EXPECT_EQ(DownloadHost(), "example.com");
  UnsetEnv("CVN_TOOLS_URL");
  EXPECT_EQ(DownloadHost(), "dl.google.com");
}

// The adb in the archive: on Linux a script handing over to Debian's; on
// Windows a small program that does the same under wine (the Linux adb's
// server then starts on its own, unwaited for).
std::string handover(const testing::TempDir& work) {
#ifdef _WIN32
  (void)work;
  return platform::ReadFile(ADB_HANDOVER).value_or("");
#else
  // With a text in CVN_TEST_ADB_FAIL the script prints it and exits with 3. Otherwise exec
  // replaces the shell with adb, so the caller gets adb's own exit status, and HOME and TMPDIR
  // point into the test's folder.
  return "#!/bin/sh\n[ -n \"$CVN_TEST_ADB_FAIL\" ] && { echo \"$CVN_TEST_ADB_FAIL\"; exit 3; "
         "}\nHOME=" +
         work.path() + " TMPDIR=" + work.path() + " exec /usr/bin/adb \"$@\"\n";
#endif
}

// The whole way: the downloaded adb starts a real server that then answers.
TEST_F(SetupTest, DownloadsThenStartsARealServer) {
#ifdef _WIN32
  CVN_NEED_LINUX_PEERS(testing::LinuxAdb());
  SetEnv("CVN_TEST_ADB_HOME", testing::UnixPath(work.path()));
#endif
  detail::startServer = savedStart_;  // the real start
  std::string zip =
      makeZip({{"platform-tools/" + kAdb, handover(work), 0100755}}, work / "real.zip");
  HttpServer http(zip);
  SetEnv("CVN_TOOLS_URL", http.URL());
  auto before = Start(home.path());
  ASSERT_FALSE(before);
  EXPECT_TRUE(Is(before.error(), ErrNoPlatformTools));

  // A start that fails says what adb printed.
  SetEnv("CVN_TEST_ADB_FAIL", "cannot bind the port");
  // The download succeeds here and only the start fails. The tools stay in home, which the direct
  // start below relies on.
  auto failed = adb::Setup(home.path());
  UnsetEnv("CVN_TEST_ADB_FAIL");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "adb start-server: exit status 3: cannot bind the port");

  // A server left running with adb's output open does not hold the start.
  SetEnv("CVN_TEST_ADB_LINGER", "1");
  auto t0 = std::chrono::steady_clock::now();
  // On Windows the copy left behind keeps the output open for 30 seconds, so a start that waited
  // for it would miss the 15-second limit. The Linux script does not look at the variable and goes
  // on to the real adb.
  auto lingering = detail::startServer(home / ("platform-tools/" + kAdb));
  UnsetEnv("CVN_TEST_ADB_LINGER");
  EXPECT_TRUE(lingering) << lingering.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

  auto ok = adb::Setup(home.path());
  EXPECT_TRUE(ok) << ok.error().Text();
  // Under wine the Linux server comes up after the stand-in has ended.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Tries again every 20 ms for up to 15 seconds; the check after the loop decides, so running out
  // of time fails there.
  while (!detail::dial() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(detail::dial());
  auto list = List();
  EXPECT_TRUE(list) << list.error().Text();
  // Stops the server through the unpacked tool, as it would otherwise keep running after the test.
  auto stopped = platform::RunProgram(home / ("platform-tools/" + kAdb), {"kill-server"});
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace cvn::links::adb
