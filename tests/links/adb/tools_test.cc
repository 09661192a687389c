// SPDX-License-Identifier: LicenseRef-proprietary
// Fetching and unpacking the platform-tools from a loopback HTTP server
// serving zips made here.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <thread>

#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"
#include "links/adb/wire.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::links::adb {
namespace {

using ::testing::HasSubstr;

// Runs adb::Setup against a throwaway HTTP server and checks which downloads may become the tools
// in a home folder. Entries become zip bytes in makeZip, HttpServer sends those bytes, and
// CVN_TOOLS_URL leads Setup to them. The fixture isolates this path with an empty PATH, an unused
// adb port and a fake start that only records the adb it was given. The hooks, caps and
// environment variables it changes belong to the whole process, so these tests must not run side
// by side in one.
struct Entry {
  std::string name, content;
  mode_t mode = 0100644;  // S_IFLNK for a link
};

// A zip of the entries, made with libzip.
std::string makeZip(const std::vector<Entry>& entries, const std::string& where) {
  int err = 0;
  zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : entries) {
    // The last argument 0 leaves the bytes with the caller. libzip reads them in zip_close, so the
    // entries must live until then.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(i, 0) << e.name;
    // Unix modes sit in the upper 16 bits, file type included: 0100755 is stored as 0x81ED0000.
    // Without the type bits a link would look like a plain file holding a path.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  EXPECT_EQ(zip_close(z), 0);
  return platform::ReadFile(where).value_or("");
}

// Serves one body (or a status) to every GET, on loopback.
class HttpServer {
 public:
  explicit HttpServer(std::string body, std::string status = "200 OK")
      : body_(std::move(body)), status_(std::move(status)) {
    // The port stays 0 in the bind, so the kernel picks a free one and getsockname reads it back
    // for URL().
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(fd_, 4);
    port_ = ntohs(a.sin_port);
    task_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string req;
        char buf[4096];
        // Takes in the whole request head first, because closing a socket with unread bytes can
        // reset the connection and lose the answer.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        std::string head = "HTTP/1.1 " + status_ +
                           "\r\nContent-Length: " + std::to_string(body_.size()) +
                           "\r\nConnection: close\r\n\r\n";
        std::string all = head + body_;
        size_t off = 0;
        while (off < all.size()) {
          // A client that reaches its cap may hang up midway. MSG_NOSIGNAL makes that a failed
          // send instead of a SIGPIPE that ends the test program.
          ssize_t n = ::send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        ::close(c);
      }
    });
  }
  // The shutdown wakes the thread out of accept, which ends its loop. Closing before the join
  // could let another socket reuse the number while the thread still accepts on it.
  ~HttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    task_.join();
    ::close(fd_);
  }
  std::string URL() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/platform-tools-latest-linux.zip";
  }

 private:
  std::string body_, status_;
  int fd_ = -1;
  int port_ = 0;
  std::thread task_;
};

// No server and no adb anywhere: Setup must download.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(testing::FreePort()).c_str(), 1);
    savedPath_ = platform::Getenv("PATH").value_or("");
    ::setenv("PATH", emptyPath_.path().c_str(), 1);
    savedStart_ = detail::startServer;
    detail::startServer = [this](const std::string& adb) -> Status {
      started.push_back(adb);
      return {};
    };
  }
  // gtest runs this after a failed ASSERT too, so a broken test does not leave its hooks or
  // lowered caps to the next one.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("CVN_TOOLS_URL");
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
  // The link and the file outside platform-tools/ must be passed over without failing the
  // download. lib64 has no entry of its own, so its folder has to be made for the library inside
  // it.
  const std::vector<Entry> good = {
      {"platform-tools/", "", 040755},
      {"platform-tools/adb", script, 0100755},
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
  std::string goodZip = makeZip(good, work / "good.zip");
  // The good zip comes last because it replaces the earlier download that the refused ones are
  // checked against. Cutting 30 bytes removes the zip's end record, 22 bytes long without a
  // comment, so the archive cannot be opened. The 3000 equal letters deflate to far less, so that
  // case meets the cap on the unpacked size.
  const Case cases[] = {
      {"climbing out",
       makeZip({{"platform-tools/adb", script}, {"platform-tools/../x", "x"}}, work / "climb.zip"),
       "200 OK", "bad path in zip: \"platform-tools/../x\""},
      {"a backslash", makeZip({{"platform-tools/a\\b", "x"}}, work / "slash.zip"), "200 OK",
       "bad path in zip: \"platform-tools/a\\\\b\""},
      {"no adb", makeZip({{"platform-tools/fastboot", script}}, work / "noadb.zip"), "200 OK",
       "the zip holds no adb"},
      {"cut short", goodZip.substr(0, goodZip.size() - 30), "200 OK", "open zip"},
      {"not found", "", "404 Not Found", ": HTTP/1.1 404 Not Found"},
      {"over the download cap", std::string(5000, 'z'), "200 OK", "download too large"},
      {"an entry over its cap",
       makeZip({{"platform-tools/adb", std::string(3000, 'a')}}, work / "big.zip"), "200 OK",
       "larger than"},
      {"the good one", goodZip, "200 OK", ""},
  };
  // An earlier download that only the good zip may replace.
  home.Write("platform-tools/adb.old", "earlier");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer http(c.body, c.status);
    ::setenv("CVN_TOOLS_URL", http.URL().c_str(), 1);
    // Both caps are set anew for each case: 5000 served bytes meet a cap of 4000, and 3000
    // unpacked bytes one of 2000.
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
    // The new folder replaces the old one as a whole; files of the two are not mixed.
    EXPECT_FALSE(home.Has("platform-tools/adb.old"));
    EXPECT_FALSE(home.Has("platform-tools/link"));
    EXPECT_FALSE(home.Has("readme"));
    EXPECT_EQ(home.Read("platform-tools/lib64/libc++.so"), "lib");
    auto adb = platform::Stat(home / "platform-tools/adb").value();
    EXPECT_EQ(adb.Mode & 0777, 0755u);
    EXPECT_EQ(platform::Stat(home / "platform-tools/lib64").value().Mode & 0777, 0755u);
    // Nothing empties this list between the cases, so it also shows that the refused zips started
    // no server.
    EXPECT_EQ(started, std::vector<std::string>{home / "platform-tools/adb"});
  }
}

TEST_F(SetupTest, PlainHttpOnlyOnLoopback) {
  ::setenv("CVN_TOOLS_URL", "http://example.com/platform-tools.zip", 1);
  auto ok = adb::Setup(home.path());
  ASSERT_FALSE(ok);
  EXPECT_THAT(ok.error().Text(), HasSubstr("plain http only for loopback"));
  EXPECT_EQ(DownloadHost(), "example.com");
  ::unsetenv("CVN_TOOLS_URL");
  EXPECT_EQ(DownloadHost(), "dl.google.com");
}

// The whole way: the downloaded adb (here a script handing over to Debian's)
// starts a real server that then answers.
TEST_F(SetupTest, DownloadsThenStartsARealServer) {
  detail::startServer = savedStart_;  // the real start
  // HOME and TMPDIR keep the server's files inside the test's own folder. The script names sh and
  // adb by full path, since PATH leads to an empty folder.
  std::string zip = makeZip(
      {{"platform-tools/adb",
        "#!/bin/sh\nHOME=" + work.path() + " TMPDIR=" + work.path() + " exec /usr/bin/adb \"$@\"\n",
        0100755}},
      work / "real.zip");
  HttpServer http(zip);
  ::setenv("CVN_TOOLS_URL", http.URL().c_str(), 1);
  // With no adb in PATH or home yet, this must fail, which shows that the later start depends on
  // the download.
  auto before = Start(home.path());
  ASSERT_FALSE(before);
  EXPECT_TRUE(Is(before.error(), ErrNoPlatformTools));
  auto ok = adb::Setup(home.path());
  EXPECT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE(detail::dial());
  auto list = List();
  EXPECT_TRUE(list) << list.error().Text();
  // The server runs in the background and would outlive the test, so it is stopped while its
  // script and folders still exist.
  auto stopped = platform::RunProgram(home / "platform-tools/adb", {"kill-server"});
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace cvn::links::adb
