// SPDX-License-Identifier: LicenseRef-proprietary
// Problem reports against an endpoint on loopback: what is refused before any
// request, what is sent, and each answer the page tells apart.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "testing/temp_dir.h"
#include "window/app.h"
#include "window/report.h"

namespace cvn::window {
namespace {

using detail::reportBody;
using detail::sendReport;

// An endpoint answering every POST with the status of the moment.
class Endpoint {
 public:
  // The port is bound before the thread starts, so url() is valid as soon as the constructor
  // returns, and the wait makes sure that the server is accepting requests by then.
  Endpoint() {
    server_.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's own threads while the test calls answer() and requests(), so
      // the status and the stored requests are touched only under the lock.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
      res.status = status_;
      // The redirect leads back to this endpoint, so a client that followed it would show up as
      // extra requests.
      if (status_ == 301) res.set_header("Location", url());
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    task_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes listen_after_bind return, which lets the join finish before the members used by
  // the handler are destroyed.
  ~Endpoint() {
    server_.stop();
    task_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void answer(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  // Returns a copy made under the lock, so the caller can read it while the server goes on.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread task_;
  int port_ = 0;
  std::mutex mu_;
  int status_ = 204;
  std::vector<httplib::Request> requests_;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

TEST(ReportBody, KeysInOrderAndTheReplyOnlyWhenGiven) {
  // The message keeps its outer spaces and line break, and the keys are compared as text, so their
  // order counts.
  EXPECT_EQ(
      reportBody("media", " a video \n", "me@example.org").value(),
      R"({"topic":"media","app":"desktop","message":" a video \n","reply":"me@example.org"})");
  EXPECT_EQ(reportBody("other", "x", "").value(),
            R"({"topic":"other","app":"desktop","message":"x"})");
  // The byte 0xFF can't occur in UTF-8, so no body can be made from this message.
  EXPECT_FALSE(reportBody("other", "\xff", ""));
}

TEST(SendReport, InvalidFormsNeverReachTheEndpoint) {
  Endpoint endpoint;
  const std::string emoji = "\xF0\x9F\x93\xB7";  // two UTF-16 code units
  struct Case {
    const char* what;
    std::string topic, message, reply;
  };
  // Lengths are chosen so that one rule breaks at a time. The long reply has 64 + 1 + 52 + 4 = 121
  // characters with an allowed 64 before the @, and 501 pictures of two code units each make 1002.
  // U+3000 is a wide space outside ASCII, so white space means more than the ASCII kind.
  const Case cases[] = {
      {"an unknown topic", "phone", "it broke", ""},
      {"an empty topic", "", "it broke", ""},
      {"an empty message", "other", "", ""},
      {"a message of white space", "other", " \t\n\u3000", ""},
      {"1001 code units", "other", std::string(1001, 'm'), ""},
      {"501 pictures are 1002 code units", "other", repeat(emoji, 501), ""},
      {"a reply of 121 characters", "other", "x",
       std::string(64, 'a') + "@" + std::string(52, 'b') + ".org"},
      {"no @", "other", "x", "me.example.org"},
      {"two @", "other", "x", "me@you@example.org"},
      {"no dot after @", "other", "x", "me@example"},
      {"one letter after the dot", "other", "x", "me@example.o"},
      {"25 letters after the last dot", "other", "x", "me@example." + std::string(25, 'o')},
      {"nothing before @", "other", "x", "@example.org"},
      {"65 before @", "other", "x", std::string(65, 'm') + "@example.org"},
      {"a space inside", "other", "x", "m e@example.org"},
      {"angle brackets", "other", "x", "<me@example.org>"},
      {"not UTF-8", "other", "it \xff broke", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sendReport(endpoint.url(), c.topic, c.message, c.reply), "invalid");
  }
  EXPECT_TRUE(endpoint.requests().empty());
}

TEST(SendReport, TheAnswersOfTheEndpoint) {
  Endpoint endpoint;
  const std::string emoji = "\xF0\x9F\x93\xB7";
  struct Case {
    int status;
    std::string answer;
  };
  // Of these answers only 204 counts as sent; even 200 is a failure, and 429 is kept apart so that
  // the page can tell it from the rest.
  const Case cases[] = {
      {204, "sent"}, {429, "too_many"}, {500, "failed"}, {200, "failed"}, {301, "failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    endpoint.answer(c.status);
    // The spaces around the message must arrive as typed, while those around the reply are
    // trimmed, as the body checked below shows.
    EXPECT_EQ(sendReport(endpoint.url(), "transfer", " stuck at 99 % \n", "  me@example.org "),
              c.answer);
  }
  auto got = endpoint.requests();
  // Five cases, five requests: a followed 301 would have added at least one more.
  ASSERT_EQ(got.size(), 5u) << "a redirect is not followed";
  const auto& first = got.front();
  EXPECT_EQ(first.get_header_value("Content-Type"), "application/json; charset=utf-8");
  // HTTP client libraries often add these two headers by themselves; neither may be sent.
  EXPECT_FALSE(first.has_header("User-Agent"));
  EXPECT_FALSE(first.has_header("Accept-Encoding"));
  EXPECT_EQ(first.body, R"({"topic":"transfer","app":"desktop","message":" stuck at 99 % \n",)"
                        R"("reply":"me@example.org"})");

  // The limits themselves pass: 1000 code units, a reply of 120 characters.
  endpoint.answer(204);
  // 500 pictures of two code units each are exactly 1000, one picture short of the refused case.
  EXPECT_EQ(sendReport(endpoint.url(), "media", repeat(emoji, 500), ""), "sent");
  // 64 + 1 + 51 + 4 = 120 characters, one "b" fewer than the refused reply.
  EXPECT_EQ(sendReport(endpoint.url(), "media", "x",
                       std::string(64, 'a') + "@" + std::string(51, 'b') + ".org"),
            "sent");
  // A single letter before the @ and more than one dot after it are both accepted.
  EXPECT_EQ(sendReport(endpoint.url(), "passcode", "x", "m@b.example.org"), "sent");
}

TEST(SendReport, NoEndpointAndNoAnswer) {
  std::string closed;
  {
    Endpoint gone;
    // The address outlives its server: at the end of this block the endpoint is stopped, so
    // nothing listens on that port and the connection fails. That gives "offline", unlike the
    // "failed" of an address that isn't usable.
    closed = gone.url();
  }
  EXPECT_EQ(sendReport(closed, "other", "x", ""), "offline");
  EXPECT_EQ(sendReport("", "other", "x", ""), "failed") << "no endpoint is set";
  // The topic is wrong and the endpoint is missing; "invalid" shows which is checked first.
  EXPECT_EQ(sendReport("", "nope", "x", ""), "invalid") << "checked before anything else";
  EXPECT_EQ(sendReport("http://example.org/", "other", "x", ""), "failed")
      << "plain http only to this computer";
  EXPECT_EQ(sendReport("not an address", "other", "x", ""), "failed");
}

TEST(Report, TheAddressComesFromTheEnvironmentElseTheSettings) {
  Endpoint endpoint;
  testing::TempDir home;
  auto app = New();
  app->Home = home.path();
  ::unsetenv("CVN_REPORT_URL");
  // The variable is unset and the new home folder has no settings file, so there is no address to
  // send to.
  EXPECT_EQ(app->Report("other", "x", ""), "failed");
  EXPECT_FALSE(app->View().Reports) << "the page says reports are not set up";
  home.Write("desktop.json", R"({"reportUrl": ")" + endpoint.url() + "\"}\n");
  // The same app sees the file written a moment ago, so the settings can't have been fixed when it
  // was made.
  EXPECT_TRUE(app->View().Reports);
  EXPECT_EQ(app->Report("other", "from the settings", ""), "sent");
  // With 429 the endpoint's answer differs from the "sent" before. The settings are then pointed
  // at a host that can't exist, so "too_many" can only come from the address in the environment.
  endpoint.answer(429);
  ::setenv("CVN_REPORT_URL", endpoint.url().c_str(), 1);
  home.Write("desktop.json", R"({"reportUrl": "https://nowhere.invalid/"})"
                             "\n");
  EXPECT_EQ(app->Report("other", "from the environment", ""), "too_many");
  ::unsetenv("CVN_REPORT_URL");
  // The first report had no address, so only the two later ones arrived.
  EXPECT_EQ(endpoint.requests().size(), 2u);
}

}  // namespace
}  // namespace cvn::window
