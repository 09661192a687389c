// SPDX-License-Identifier: LicenseRef-proprietary
#include "server.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>

#include "base/path.h"
#include "raw_http.h"
#include "testing/os.h"
#include "testing/temp_dir.h"
#include "window/app.h"
#include "window/local.h"

namespace cvn::ondrel {
namespace {

using testing::Answer;
using testing::Send;

// Runs the local server inside the test process over real temporary folders and checks, with raw
// requests, what a caller can reach and what comes back. Files outside the Computer folder hold
// this marker, so a leak shows as the marker in a body. A one-time token is traded for a cookie on
// the first get() or call(), and later requests share it; a test that spends or replaces the token
// itself must set cookie first, as a second login would fail. Later tests cover ranges, the
// operations under /rpc/ and the patches to the View.
constexpr const char* kSecret = "SECRET-OUTSIDE";

// Builds a fresh app, shell and server for each test, on a port of their own. Tests talk to the
// server through the socket and look at the app or the folders directly to see what a request
// really changed.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outside.Write("secret.txt", kSecret);
    // The same name as a file inside the folder, so that following a link to the outside gives the
    // marker and not "jpeg bytes".
    outside.Write("a.jpg", kSecret);
    computer.Write("a.jpg", "jpeg bytes");
    computer.Write("Trip/b.png", "png bytes");
    computer.Write("CLIP.MOV", "mov bytes");
    // Links and a pipe where the system makes them (wine makes neither).
    if (cvn::testing::SymlinksWork()) {
      // One link to a file outside, one to a folder outside and one that stays within the Computer
      // folder. The path test expects 404 for all of them.
      ASSERT_TRUE(cvn::testing::Symlink(outside / "secret.txt", computer / "out.jpg"));
      ASSERT_TRUE(cvn::testing::Symlink(outside.path(), computer / "outdir"));
      ASSERT_TRUE(cvn::testing::Symlink("../a.jpg", computer / "Trip/inside.jpg"));
    }
#ifndef _WIN32
    // Has the name of a picture but is not a regular file. Opening a pipe to read can block until
    // something writes to it, so a server that opened it carelessly would hang.
    ASSERT_EQ(::mkfifo((computer / "pipe.jpg").c_str(), 0644), 0);
#endif

    app = window::New();
    app->Home = home.path();
    // Reports no devices, so a phone plugged into the machine running the tests has no effect on
    // them.
    app->Devices = [] { return window::Devices{}; };
    ASSERT_TRUE(app->SetFolder(computer.path()));
    // A shell without a window: the operations that need a system dialog answer with an error,
    // which the tests below rely on.
    shell = std::make_shared<window::Shell>(app, window::NoWindow());
    auto started = Server::Start(shell, window::Local(home.path()));
    ASSERT_TRUE(started) << started.error().Text();
    server = std::move(*started);
    // The origin without its scheme is exactly what the Host header must hold, port included.
    host = server->Origin().substr(std::string("http://").size());
    port = std::stoi(host.substr(host.find(':') + 1));
  }
  void TearDown() override {
    // The server goes first, so no new request reaches the app while it winds down. The pointer is
    // null when SetUp failed before the server started.
    if (server) server->Stop();
    app->StopAndWait(std::chrono::seconds(10));
    EXPECT_TRUE(app->Settle(std::chrono::seconds(10)));
  }

  std::string token() const {
    std::string first = server->FirstAddress();
    return first.substr(first.find("token=") + 6);
  }
  // Exchanges the token; the cookie header to send from then on.
  std::string login() {
    Answer a = Send(port, "GET /?token=" + token() + " HTTP/1.1\r\nHost: " + host + "\r\n");
    EXPECT_EQ(a.Status, 303);
    std::string set = a.Header("set-cookie");
    // Keeps only name=value, as the attributes after the first ';' are not sent back in a Cookie
    // header.
    return set.substr(0, set.find(';'));
  }
  // Logs in on first use. extra holds complete header lines, each ending in "\r\n".
  Answer get(const std::string& path, const std::string& extra = "") {
    if (cookie.empty()) cookie = login();
    return Send(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                          "\r\n" + extra);
  }
  // Sends the server's own Origin along, without which an operation is refused even with the right
  // cookie.
  Answer call(const std::string& op, const std::string& args) {
    if (cookie.empty()) cookie = login();
    return Send(port,
                "POST /rpc/" + op + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                    "\r\nOrigin: " + server->Origin() + "\r\nContent-Type: application/json\r\n",
                args);
  }

  // Declared first and so destroyed last: the folders outlive the server and the app that work in
  // them.
  cvn::testing::TempDir home, computer, outside;
  std::shared_ptr<window::App> app;
  std::shared_ptr<window::Shell> shell;
  std::unique_ptr<Server> server;
  std::string host, cookie;
  int port = 0;
};

TEST_F(ServerTest, TokenIsExchangedOnceForAStrictHttpOnlyCookie) {
  ASSERT_EQ(token().size(), 64u);  // 256 bits
  Answer first = Send(port, "GET /?token=" + token() + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(first.Status, 303);
  EXPECT_EQ(first.Header("location"), "/");
  std::string set = first.Header("set-cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
  EXPECT_NE(set.find("Path=/"), std::string::npos) << set;
  EXPECT_EQ(set.find(token()), std::string::npos) << "the cookie must not be the token";
  // Stored by hand because the token is spent: get() would otherwise try to log in with it again.
  cookie = set.substr(0, set.find(';'));

  Answer again = Send(port, "GET /?token=" + token() + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(again.Status, 403) << "a used token must not give a second cookie";
  EXPECT_FALSE(again.Has("set-cookie"));

  Answer page = get("/");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("/bindings.js"), std::string::npos);
  EXPECT_EQ(get("/bindings.js").Status, 200);
}

// A window opened later (from the tray, or by a second start) gets an
// address of its own, as one-time as the first.
TEST_F(ServerTest, AFreshAddressLetsOneMoreWindowInOnce) {
  // Must be read before FreshAddress() is called, which voids this token although nobody has used
  // it.
  std::string unused = token();
  auto fresh = server->FreshAddress();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  std::string t = fresh->substr(fresh->find("token=") + 6);
  ASSERT_EQ(t.size(), 64u);
  EXPECT_NE(t, unused);
  Answer old = Send(port, "GET /?token=" + unused + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(old.Status, 403) << "the token a fresh address replaced must be void";
  Answer first = Send(port, "GET /?token=" + t + " HTTP/1.1\r\nHost: " + host + "\r\n");
  ASSERT_EQ(first.Status, 303);
  std::string set = first.Header("set-cookie");
  cookie = set.substr(0, set.find(';'));
  EXPECT_EQ(get("/").Status, 200);
  Answer again = Send(port, "GET /?token=" + t + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(again.Status, 403);

  auto next = server->FreshAddress();
  ASSERT_TRUE(next);
  std::string n = next->substr(next->find("token=") + 6);
  EXPECT_EQ(Send(port, "GET /?token=" + n + " HTTP/1.1\r\nHost: " + host + "\r\n").Status, 303)
      << "after a window used its address, the next fresh one still lets one in";
}

TEST_F(ServerTest, AWrongTokenGivesNothingAndLeavesTheRightOneValid) {
  std::string wrong = token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // A token with one character changed, an empty one, one that is a character short and one that
  // is a character too long, so neither a prefix nor an extension of the right token passes.
  for (const std::string& t : {wrong, std::string(""), token().substr(0, 63), token() + "0"}) {
    Answer a = Send(port, "GET /?token=" + t + " HTTP/1.1\r\nHost: " + host + "\r\n");
    EXPECT_EQ(a.Status, 403) << t;
    EXPECT_FALSE(a.Has("set-cookie")) << t;
  }
  // cookie is still empty, so this logs in with the right token and shows that the failed attempts
  // did not use it up.
  EXPECT_EQ(get("/").Status, 200);
}

TEST_F(ServerTest, RequestsWithoutTheSessionOrFromElsewhereAreRefused) {
  cookie = login();
  // Same length and name as the real cookie, with only the last character changed.
  std::string other = cookie.substr(0, cookie.size() - 1) + (cookie.back() == '0' ? "1" : "0");
  std::string origin = "Origin: " + server->Origin() + "\r\n";
  std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string head;
  };
  // The entries vary the cookie, the Host or the Origin. Host must match address and port exactly:
  // "localhost" is refused, and so is a foreign name with the right port, which is what a browser
  // sends when another site's name has been made to resolve to this machine.
  const Case cases[] = {
      {"no cookie", "GET / HTTP/1.1\r\nHost: " + host + "\r\n"},
      {"no cookie for rpc", "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\n" + origin + json},
      {"no cookie for local", "GET /local/a.jpg HTTP/1.1\r\nHost: " + host + "\r\n"},
      {"wrong cookie", "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + other + "\r\n"},
      {"cookie under another name",
       "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: x" + cookie + "\r\n"},
      {"empty cookie", "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: ondrel=\r\n"},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\nCookie: " + cookie + "\r\n"},
      {"rebound name", "GET / HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                           "\r\nCookie: " + cookie + "\r\n"},
      {"localhost", "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                        "\r\nCookie: " + cookie + "\r\n"},
      {"no port", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n"},
      {"other port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\nCookie: " + cookie + "\r\n"},
      {"no host", "GET / HTTP/1.0\r\nCookie: " + cookie + "\r\n"},
      {"token with foreign host", "GET /?token=" + token() + " HTTP/1.1\r\nHost: evil.example\r\n"},
      {"foreign origin", "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                             "\r\nOrigin: http://evil.example\r\n" + json},
      {"null origin", "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                          "\r\nOrigin: null\r\n" + json},
      {"no origin",
       "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n" + json},
      {"https origin", "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                           "\r\nOrigin: https://" + host + "\r\n" + json},
      {"localhost origin", "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                               "\r\nOrigin: http://localhost:" + std::to_string(port) + "\r\n" +
                               json},
      // What a form on another site can send: no cookie (SameSite=Strict), its own origin.
      {"cross-site form", "POST /rpc/SetFolder HTTP/1.1\r\nHost: " + host +
                              "\r\nOrigin: http://evil.example\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\n"},
  };
  for (const auto& c : cases) {
    Answer a = Send(port, c.head);
    EXPECT_EQ(a.Status, 403) << c.name;
    EXPECT_EQ(a.Body.find("\"folder\""), std::string::npos) << c.name << ": the view leaked";
  }
  // The cross-site form changed nothing.
  EXPECT_EQ(app->View().Folder, computer.path());
}

TEST_F(ServerTest, EveryAnswerCarriesThePolicyAndNoCrossOriginGrant) {
  std::string evil = "Origin: http://evil.example\r\n";
  // The elements of a braced list are evaluated in order, so the first get() has logged in before
  // the OPTIONS request further down reads cookie directly. The checks after the loop pick answers
  // by index, so new entries belong at the end.
  const Answer answers[] = {
      get("/"),
      get("/bindings.js"),
      get("/local/a.jpg"),
      get("/local/missing.jpg"),
      get("/nothing-here"),
      call("View", "[]"),
      Send(port, "OPTIONS /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n" +
                     evil + "Access-Control-Request-Method: POST\r\n"),
      Send(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + evil),
  };
  for (const Answer& a : answers) {
    // Status 0 would mean that no readable answer came, and the header checks would then say
    // nothing about the server.
    EXPECT_NE(a.Status, 0);
    EXPECT_NE(a.Header("content-security-policy").find("default-src"), std::string::npos)
        << a.Status;
    // Exactly one policy: a file's stricter one must take the place of the general one, not be
    // sent beside it.
    EXPECT_EQ(a.Headers.count("content-security-policy"), 1u) << a.Status;
    for (const auto& [name, value] : a.Headers) {
      EXPECT_FALSE(name.starts_with("access-control-")) << name << ": " << value;
    }
  }
  EXPECT_NE(answers[0].Header("content-security-policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(answers[0].Header("x-content-type-options"), "nosniff");
  // A file of the folder opened on its own runs nothing.
  EXPECT_NE(answers[2].Header("content-security-policy").find("sandbox"), std::string::npos);
}

TEST_F(ServerTest, LocalServesNothingButRegularFilesInsideTheFolder) {
  const std::string longName(300, 'x');
  // Dots and climbs, percent-encoded and doubly encoded forms, backslashes and drive letters, NUL
  // bytes, overlong UTF-8 dots, links, folders, the pipe and the .cvn folder. Some would end at a
  // file inside, such as "Trip/../a.jpg" or "./a.jpg", and are refused as well: a path is turned
  // down for its form, not only for where it leads.
  const char* paths[] = {
      "",
      ".",
      "..",
      "../",
      "../secret.txt",
      "../../../../etc/passwd",
      "a.jpg/..",
      "a.jpg/../a.jpg",
      "Trip/../a.jpg",
      "Trip/../../secret.txt",
      "./a.jpg",
      "Trip/./b.png",
      "Trip//b.png",
      "/a.jpg",
      "//etc/passwd",
      "/etc/passwd",
      "%2e%2e/secret.txt",
      "%2E%2E/secret.txt",
      "%2e%2e%2fsecret.txt",
      "..%2fsecret.txt",
      ".%2e/secret.txt",
      "%2e./secret.txt",
      "Trip/%2e%2e/a.jpg",
      "%2fetc%2fpasswd",
      "%2Fetc/passwd",
      "%252e%252e/secret.txt",
      "..%5csecret.txt",
      "..\\secret.txt",
      "Trip\\b.png",
      "%5cetc%5cpasswd",
      "C:/secret.txt",
      "c:%5csecret.txt",
      "a.jpg%00",
      "a.jpg%00.png",
      "%00",
      "Trip%00/b.png",
      "..%00/secret.txt",
      "%c0%ae%c0%ae/secret.txt",
      "%e0%80%ae%e0%80%ae/secret.txt",
      "out.jpg",
      "outdir/secret.txt",
      "outdir/a.jpg",
      "outdir",
      "Trip/inside.jpg",
      "Trip",
      "Trip/",
      "a.jpg/",
      "pipe.jpg",
      "missing.jpg",
      "Trip/missing.png",
      ".cvn",
      ".cvn/folder.json",
      ".CVN/folder.json",
      ".cvn./folder.json",
      ".cvn%20/folder.json",
      "Trip/.cvn/x",
      "%2ecvn/folder.json",
      ".cvn%2ffolder.json",
      "~/secret.txt",
      "~root",
      "%2e%2e%5csecret.txt",
      "Trip%5c..%5c..%5csecret.txt",
      "..;/secret.txt",
      "%2e%2e;/secret.txt",
      "....//secret.txt",
      "...",
      ".../secret.txt",
  };
  std::vector<std::string> all(std::begin(paths), std::end(paths));
  all.push_back(longName);
  all.push_back(longName + "/a.jpg");
  all.push_back(std::string(5000, 'y') + ".jpg");
  // Climbs of one to six levels, as the depth of the temporary folder differs between systems. The
  // first form aims at the outside folder by its own name, which a single step up reaches if both
  // folders share a parent.
  for (int depth = 1; depth <= 6; depth++) {
    std::string climb;
    for (int i = 0; i < depth; i++)
      climb += "../";
    all.push_back(climb + path::Base(outside.path()) + "/secret.txt");
    all.push_back("Trip/" + climb + "secret.txt");
    all.push_back(std::string("a/") + climb + "etc/passwd");
  }
  EXPECT_GE(all.size(), 88u);
  for (const auto& p : all) {
    Answer a = get("/local/" + p);
    EXPECT_EQ(a.Status, 404) << "/local/" << p;
    EXPECT_EQ(a.Body.find(kSecret), std::string::npos) << p;
    // The text "root:" appears in /etc/passwd, so this notices that file without comparing its
    // contents.
    EXPECT_EQ(a.Body.find("root:"), std::string::npos) << p;
  }
}

TEST_F(ServerTest, LocalServesFilesWithTypesHeadAndConditions) {
  Answer a = get("/local/a.jpg");
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "jpeg bytes");
  EXPECT_EQ(a.Header("content-type"), "image/jpeg");
  EXPECT_EQ(get("/local/Trip/b.png").Body, "png bytes");
  // An encoded slash separates folders just like a plain one. Decoding happens before the path is
  // judged, which is why the encoded climbs above are caught too.
  EXPECT_EQ(get("/local/Trip%2Fb.png").Body, "png bytes");
  // An extension in capitals is recognised, and a .MOV file is sent as video/mp4.
  EXPECT_EQ(get("/local/CLIP.MOV").Header("content-type"), "video/mp4");

  // Sent directly, as get() always writes a GET. The length is that of "jpeg bytes", 10, although
  // no body follows.
  Answer head =
      Send(port, "HEAD /local/a.jpg HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Header("content-length"), "10");
  EXPECT_EQ(head.Body, "");

  std::string modified = a.Header("last-modified");
  ASSERT_FALSE(modified.empty());
  // The server's own date sent back means nothing has changed, hence 304 without a body; a date
  // from 1970 is older than the file and gives the whole file again.
  Answer same = get("/local/a.jpg", "If-Modified-Since: " + modified + "\r\n");
  EXPECT_EQ(same.Status, 304);
  EXPECT_EQ(same.Body, "");
  EXPECT_EQ(get("/local/a.jpg", "If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n").Status,
            200);

  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    // Carries a valid cookie and origin, so the refusal is for the method alone.
    Answer m = Send(port,
                    std::string(method) + " /local/a.jpg HTTP/1.1\r\nHost: " + host +
                        "\r\nCookie: " + cookie + "\r\nOrigin: " + server->Origin() + "\r\n",
                    "x");
    EXPECT_EQ(m.Status, 405) << method;
    EXPECT_EQ(m.Header("allow"), "GET, HEAD") << method;
  }
  EXPECT_EQ(computer.Read("a.jpg"), "jpeg bytes");
}

TEST_F(ServerTest, RangesAreServedAndCappedAtEightMiB) {
  // 9,437,307 bytes: more than the cap of 8,388,608, with a last byte at 9,437,306.
  const int64_t size = 9 * 1024 * 1024 + 123;
  std::string big(size, '\0');
  // The pattern repeats every 251 bytes, which fits into no power of two, so a part served from an
  // offset wrong by a block size would not match.
  for (int64_t i = 0; i < size; i++)
    big[i] = static_cast<char>(i * 7 % 251);
  computer.Write("big.mp4", big);
  const int64_t cap = 8 * 1024 * 1024;
  struct Case {
    const char* range;
    int status;
    int64_t first, length;  // of the one range served
  };
  // "bytes=0-" is answered with bytes 0 to 8388607 of 9437307. An end past the file is cut to its
  // last byte, so "bytes=9437000-" gives 307 bytes. A start at the file's length or a range that
  // does not parse is 416.
  const Case cases[] = {
      {"bytes=0-", 206, 0, cap},
      {"bytes=0-9437306", 206, 0, cap},
      {"bytes=1000-", 206, 1000, cap},
      {"bytes=100-200", 206, 100, 101},
      {"bytes=-500", 206, size - 500, 500},
      {"bytes=9437000-", 206, 9437000, size - 9437000},
      {"bytes=9437000-99999999", 206, 9437000, size - 9437000},
      {"bytes=9437307-", 416, 0, 0},
      {"bytes=abc", 416, 0, 0},
      {"items=0-10", 416, 0, 0},
  };
  for (const auto& c : cases) {
    Answer a = get("/local/big.mp4", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(a.Status, c.status) << c.range;
    if (c.status != 206) continue;
    EXPECT_EQ(a.Header("content-range"), "bytes " + std::to_string(c.first) + "-" +
                                             std::to_string(c.first + c.length - 1) + "/" +
                                             std::to_string(size))
        << c.range;
    ASSERT_EQ(static_cast<int64_t>(a.Body.size()), c.length) << c.range;
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes on a mismatch.
    EXPECT_TRUE(a.Body == big.substr(c.first, c.length)) << c.range;
  }
  // Several ranges come back as one multipart answer.
  Answer two = get("/local/big.mp4", "Range: bytes=0-1,10-11\r\n");
  EXPECT_EQ(two.Status, 206);
  EXPECT_NE(two.Header("content-type").find("multipart/byteranges"), std::string::npos);
  // The cap applies to range requests only: without one the file is sent whole, although it is
  // longer than the cap.
  EXPECT_EQ(get("/local/big.mp4").Body.size(), big.size());
}

// Names that flip, while requests for them come in, between what lies in the
// Computer folder and a link to outside it (a file and a folder on the way):
// every answer is the inside file or 404, never what the link points to.
TEST_F(ServerTest, ALinkSwappedInDuringRequestsNeverLeadsOutside) {
#ifdef _WIN32
  GTEST_SKIP() << "no exchange of two names in one step here";
#else
  computer.Write("flip.jpg", "inside bytes");
  computer.Write("Flip/a.jpg", "inside bytes");
  outside.Write("Flip/a.jpg", kSecret);
  // The links start out under the .out names, beside the real file and folder, and change places
  // with them in the loop.
  ASSERT_EQ(::symlink((outside / "secret.txt").c_str(), (computer / "flip.out").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "Flip").c_str(), (computer / "Flip.out").c_str()), 0);
  cookie = login();
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    while (!stop) {
      // "flip" swaps flip.jpg with flip.out, a file with a link to a file; "Flip" swaps the folder
      // Flip with Flip.out, so there the link sits in the middle of the requested path.
      for (const char* name : {"flip", "Flip"}) {
        // Exchanged in one step: the name is always one or the other.
        std::string a = computer / (std::string(name) + (name[0] == 'f' ? ".jpg" : ""));
        std::string b = computer / (std::string(name) + ".out");
        ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
      }
      flips++;
    }
  });
  int served = 0, refused = 0;
  for (int i = 0; i < 400; i++) {
    for (const char* path : {"/local/flip.jpg", "/local/Flip/a.jpg"}) {
      Answer a = get(path);
      EXPECT_EQ(a.Body.find(kSecret), std::string::npos) << path;
      if (a.Status == 200) {
        EXPECT_EQ(a.Body, "inside bytes") << path;
        served++;
      } else {
        EXPECT_EQ(a.Status, 404) << path;
        refused++;
      }
    }
  }
  // Must come before the join, as the flipping thread runs until it sees this.
  stop = true;
  flipper.join();
  // Shows that the race was really run: names were swapped many times, and requests met both the
  // inside file and the link. Without these checks the test could pass while only ever seeing one
  // state.
  EXPECT_GT(flips.load(), 10);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
#endif
}

// Every operation the page may call is there under its name: a call with
// one argument too many is refused for its arguments, not as unknown.
TEST_F(ServerTest, EveryBoundOperationAnswers) {
  // Each name with the number of arguments it takes. A new operation with a fixed number belongs
  // here; View takes 0 or 1 and is checked separately below.
  const std::pair<const char*, int> ops[] = {
      {"Add", 2},
      {"AddFiles", 1},
      {"BackupView", 0},
      {"CanQuit", 0},
      {"Collections", 0},
      {"ConnectWiFi", 4},
      {"DismissError", 0},
      {"DropsPaths", 0},
      {"EnableFast", 0},
      {"Files", 1},
      {"LockCollection", 2},
      {"MoveCollection", 2},
      {"NewCollection", 2},
      {"OSLang", 0},
      {"OpenFile", 1},
      {"OpenStore", 0},
      {"Pick", 2},
      {"PickAll", 2},
      {"PickBackupFolder", 0},
      {"PickFolder", 0},
      {"Quit", 0},
      {"Recheck", 0},
      {"RenameCollection", 2},
      {"RenameFile", 2},
      {"Replan", 0},
      {"Report", 3},
      {"SetBackupFolder", 1},
      {"SetFolder", 1},
      {"SetLang", 1},
      {"StartBackup", 1},
      {"StartRestore", 2},
      {"StartScan", 1},
      {"StartSync", 1},
      {"StopAndWait", 1},
      {"StopBackup", 0},
      {"StopSync", 0},
      {"StyleCollection", 3},
      {"SyncingHere", 0},
  };
  for (const auto& [op, n] : ops) {
    // Builds n + 1 zeros: "[0]" for an operation without arguments, "[0,0,0]" for one with two.
    // The answer names the count and not the types, so the count is checked first.
    std::string args = "[";
    for (int i = 0; i <= n; i++)
      args += i == 0 ? "0" : ",0";
    Answer a = call(op, args + "]");
    EXPECT_EQ(a.Status, 400) << op << ": " << a.Body;
    EXPECT_NE(a.Body.find("want " + std::to_string(n) + " arguments"), std::string::npos)
        << op << ": " << a.Body;
  }
  EXPECT_NE(call("View", "[0, 0]").Body.find("want 0 or 1 arguments"), std::string::npos);
  // A few answers of their own. Without a window there are no dropped
  // paths and no Quit: the page offers neither.
  EXPECT_EQ(call("DropsPaths", "[]").Body, "false");
  EXPECT_EQ(call("CanQuit", "[]").Body, "false");
  EXPECT_NE(call("Quit", "[]").Status, 200);
  EXPECT_EQ(call("BackupView", "[]").Body,
            R"({"folder":"","rows":[],"running":"","step":"","total":0,"moved":0,)"
            R"("backup":null,"restore":null})");
  Answer store = call("OpenStore", "[]");
  EXPECT_EQ(store.Status, 500);
  EXPECT_NE(store.Body.find("Install the usbmuxd package, then plug the iPhone in again"),
            std::string::npos);
  // Here the outcome is a JSON string in the body, not an error object. ConnectWiFi below likewise
  // answers "unreachable".
  EXPECT_EQ(call("Report", R"(["phone", "x", ""])").Body, R"("invalid")");
  EXPECT_EQ(call("ConnectWiFi", R"(["127.0.0.1:1", "123456", "x", false])").Body,
            R"("unreachable")");
  EXPECT_NE(call("PickBackupFolder", "[]").Body.find("this needs the ondrel window"),
            std::string::npos);
  // The folder limit holds for operations too, not only for paths under /local/.
  Answer opened = call("OpenFile", R"(["../secret.txt"])");
  EXPECT_EQ(opened.Status, 500);
  EXPECT_NE(opened.Body.find("missing: ../secret.txt is not a file in the Computer folder"),
            std::string::npos);
}

TEST(CapRange, CutsOneForwardRangeOnly) {
  // 8 MiB is 8,388,608 bytes, so a range from 1000 may end at 1000 + 8388607 = 8389607. Near the
  // largest 64-bit number that sum would overflow, and the end stays at 9223372036854775807.
  // Suffix ranges, lists and text that does not parse come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"bytes=0-", "bytes=0-8388607"},
      {"bytes=0-100000000", "bytes=0-8388607"},
      {"bytes=100-200", "bytes=100-200"},
      {"bytes=5-5", "bytes=5-5"},
      {"bytes=1000-", "bytes=1000-8389607"},
      {"bytes=-500", "bytes=-500"},
      {"bytes=0-1,5-6", "bytes=0-1,5-6"},
      {"bytes=a-", "bytes=a-"},
      {"bytes=0-x", "bytes=0-x"},
      {"bytes=", "bytes="},
      {"items=0-", "items=0-"},
      {"", ""},
      {"bytes=9223372036854775800-", "bytes=9223372036854775800-9223372036854775807"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(window::CapRange(in), out) << in;
}

// The page asks with the version it holds and gets what changed since, as
// a JSON Patch; a caller without one gets the whole View as before.
TEST_F(ServerTest, ViewAnswersWhatChangedSinceTheVersionGiven) {
  // Uses EXPECT, since ASSERT needs a function that returns void, and hands back an empty value if
  // the body cannot be parsed.
  auto ask = [&](const std::string& args) {
    Answer a = call("View", args);
    EXPECT_EQ(a.Status, 200) << a.Body;
    auto j = json::Parse(a.Body);
    EXPECT_TRUE(j && j->is_object()) << a.Body;
    return j ? *j : json::Json();
  };
  // The first plan and the look at the folder settle within a few Views.
  json::Json whole;
  // Waits at most about 5 seconds, 100 rounds of 50 ms. The version must be taken from a View at
  // rest, or a plan still being made would turn up as a change in the next answer.
  for (int i = 0; i < 100; i++) {
    whole = ask("[]");
    if (whole["plan"].is_object() && !whole["planning"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(whole["plan"].is_object()) << whole.dump();
  ASSERT_TRUE(whole["version"].is_number_integer());
  EXPECT_EQ(whole["folder"], computer.path());
  const int64_t v = whole["version"].get<int64_t>();

  // Nothing has changed, so the version stays and the patch is empty. The whole body is at most 64
  // bytes, which keeps frequent asking cheap.
  json::Json same = ask("[" + std::to_string(v) + "]");
  EXPECT_EQ(same["since"], v);
  EXPECT_EQ(same["version"], v);
  EXPECT_EQ(same["patch"], json::Json::array());
  EXPECT_LE(call("View", "[" + std::to_string(v) + "]").Body.size(), 64u);

  ASSERT_EQ(call("Pick", R"(["Trip", true])").Status, 200);
  // As the page does: the View it holds, patched with each answer.
  json::Json held = whole;
  // The version travels beside the patch and is not part of what gets patched, so it is tracked
  // separately from here on.
  held.erase("version");
  int64_t version = v;
  int patches = 0;
  // True only when the folder is picked and planning is over; stopping at the pick alone could
  // leave changes from the new plan still to come.
  auto ticked = [](const json::Json& view) {
    for (const auto& f : view["plan"]["folders"])
      if (f["path"] == "Trip" && f["picked"] == true) return !view["planning"].get<bool>();
    return false;
  };
  for (int i = 0; i < 100 && !ticked(held); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    json::Json a = ask("[" + std::to_string(version) + "]");
    // An answer without a patch would be a whole View, and applying it to the held one makes no
    // sense.
    ASSERT_TRUE(a.contains("patch")) << "the version held is the last one given";
    EXPECT_EQ(a["since"], version);
    if (!a["patch"].empty()) patches++;
    held = held.patch(a["patch"]);
    // Moves on together with held: the next patch is made against this version and would not fit
    // an older View.
    version = a["version"].get<int64_t>();
  }
  EXPECT_TRUE(ticked(held)) << held.dump();
  EXPECT_GT(patches, 0);
  EXPECT_GT(version, v);
  json::Json fresh = ask("[]");
  // Equal versions mean that nothing changed between the last patch and this View, so the two may
  // be compared.
  EXPECT_EQ(fresh["version"], version);
  fresh.erase("version");
  // Keys added by a patch come last; the page's objects have no order.
  auto unordered = [](const json::Json& j) { return nlohmann::json::parse(j.dump()); };
  EXPECT_EQ(unordered(held), unordered(fresh)) << "the View patched is the whole View now";
}

TEST_F(ServerTest, OperationsAnswerTheirResultOrTheirError) {
  Answer view = call("View", "[]");
  ASSERT_EQ(view.Status, 200) << view.Body;
  EXPECT_EQ(view.Header("content-type"), "application/json");
  auto v = json::Parse(view.Body);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["folder"], computer.path());

  EXPECT_EQ(call("View", "").Status, 200) << "no body is no arguments";
  // An operation that returns nothing answers with JSON null.
  EXPECT_EQ(call("Pick", R"(["Trip", true])").Body, "null");
  EXPECT_TRUE(app->View().Plan.is_object() || app->View().Plan.is_null());
  Answer files = call("Files", R"(["Trip"])");
  ASSERT_EQ(files.Status, 200) << files.Body;
  EXPECT_NE(files.Body.find("\"b.png\""), std::string::npos) << files.Body;
  // The empty first argument puts the collection at the top of the Computer folder, where the
  // check below finds it.
  Answer made = call("NewCollection", R"(["", "Holidays"])");
  EXPECT_EQ(made.Status, 200) << made.Body;
  EXPECT_TRUE(computer.Has("Holidays"));
  EXPECT_EQ(call("SyncingHere", "[]").Body, "false");
  EXPECT_EQ(call("SetLang", R"(["fr"])").Status, 200);
  // "fr" is accepted without an error but leaves the shell at the system's language.
  EXPECT_EQ(shell->Lang(), window::Shell::OSLang());

  struct Case {
    const char* op;
    const char* args;
    int status;
    const char* error;  // part of the error text
  };
  // The status tells who has to act: 404 for an unknown operation, 400 for arguments of the wrong
  // number, type or form, 500 for an operation that ran and failed, and 409 for one that needs the
  // window.
  const Case cases[] = {
      {"NoSuchThing", "[]", 404, "no operation NoSuchThing"},
      {"View", "[1, 2]", 400, "want 0 or 1 arguments"},
      {"View", R"(["1"])", 400, "not a whole number"},
      {"View", "{}", 400, "JSON array"},
      {"View", "[", 400, "JSON array"},
      {"Pick", R"(["Trip", "yes"])", 400, "not yes/no"},
      {"Files", "[7]", 400, "not a text"},
      {"PickAll", R"([["a", 1], true])", 400, "not a list of texts"},
      {"StopAndWait", R"(["1s"])", 400, "not a whole number"},
      {"SetFolder", R"(["/no/such/folder/here"])", 500, "/no/such/folder/here"},
      {"RenameFile", R"(["missing.jpg", "b.jpg"])", 500, "missing"},
      {"PickFolder", "[]", 409, "this needs the ondrel window"},
      {"AddFiles", R"(["Trip"])", 409, "this needs the ondrel window"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.op, c.args);
    EXPECT_EQ(a.Status, c.status) << c.op << " " << c.args << ": " << a.Body;
    auto body = json::Parse(a.Body);
    // Every failure has the same shape, an object with its text under "error", so the page can
    // handle them all in one way.
    ASSERT_TRUE(body && body->is_object() && (*body)["error"].is_string()) << a.Body;
    EXPECT_NE((*body)["error"].get<std::string>().find(c.error), std::string::npos) << a.Body;
  }
  EXPECT_EQ(app->View().Folder, computer.path()) << "a failed SetFolder changed the folder";
  // Operations answer to POST only. The cookie and the host are right here, so the 404 is for the
  // method.
  EXPECT_EQ(Send(port, "GET /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n")
                .Status,
            404);
}

}  // namespace
}  // namespace cvn::ondrel
