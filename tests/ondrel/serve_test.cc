// SPDX-License-Identifier: LicenseRef-proprietary
// ondrel --serve as a user starts it: one line with the address, the page
// behind it, and a clean end on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "raw_http.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace cvn::ondrel {
namespace {

// `ondrel --serve` started with its standard output on a pipe; a test that
// fails before it stops the program still ends it.
class Served {
 public:
  Served() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {ONDREL_PROGRAM, "--serve", nullptr};
    if (posix_spawn(&pid_, ONDREL_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ) !=
        0)
      pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Served() {
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  bool Started() const { return pid_ > 0; }
  // The first line the program printed.
  std::string FirstLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  // Sends sig and waits for the end; the wait status.
  int Stop(int sig) {
    kill(pid_, sig);
    int status = 0;
    pid_t got = waitpid(pid_, &status, 0);
    pid_ = 0;
    return got < 0 ? -1 : status;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

TEST(Serve, PrintsItsAddressServesThePageAndStopsOnTerm) {
  cvn::testing::TempDir home, computer;
  computer.Write("a.jpg", "jpeg bytes");
  ASSERT_EQ(setenv("CVN_HOME", home.path().c_str(), 1), 0);
  // The settings name the Computer folder, as "cvn folder set" leaves them.
  home.Write("desktop.json", "{\"folder\": \"" + computer.path() + "\"}\n");

  Served served;
  ASSERT_TRUE(served.Started());
  std::string line = served.FirstLine();
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
  size_t slash = line.find('/', 7);
  std::string host = line.substr(7, slash - 7);
  int port = std::stoi(host.substr(host.find(':') + 1));
  std::string first = line.substr(slash);
  ASSERT_TRUE(first.starts_with("/?token=")) << line;

  auto login = testing::Send(port, "GET " + first + " HTTP/1.1\r\nHost: " + host + "\r\n");
  EXPECT_EQ(login.Status, 303);
  std::string cookie = login.Header("set-cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  auto page =
      testing::Send(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n");
  EXPECT_EQ(page.Status, 200);
  EXPECT_NE(page.Body.find("Ondrel"), std::string::npos);
  auto view = testing::Send(port,
                            "POST /rpc/View HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                                "\r\nOrigin: http://" + host + "\r\n",
                            "[]");
  EXPECT_EQ(view.Status, 200);
  EXPECT_NE(view.Body.find(computer.path()), std::string::npos) << view.Body;
  auto file = testing::Send(
      port, "GET /local/a.jpg HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n");
  EXPECT_EQ(file.Body, "jpeg bytes");
  auto dialog = testing::Send(port,
                              "POST /rpc/PickFolder HTTP/1.1\r\nHost: " + host +
                                  "\r\nCookie: " + cookie + "\r\nOrigin: http://" + host + "\r\n",
                              "[]");
  // Not a fault of the program: the page chooses with its own browser here.
  EXPECT_EQ(dialog.Status, 409) << dialog.Body;
  EXPECT_NE(dialog.Body.find("this needs the ondrel window"), std::string::npos) << dialog.Body;

  int status = served.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace cvn::ondrel
