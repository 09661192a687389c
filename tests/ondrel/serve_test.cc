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

TEST(Serve, PrintsItsAddressServesThePageAndStopsOnTerm) {
  cvn::testing::TempDir home, computer;
  computer.Write("a.jpg", "jpeg bytes");
  ASSERT_EQ(setenv("CVN_HOME", home.path().c_str(), 1), 0);
  // The settings name the Computer folder, as "cvn folder set" leaves them.
  home.Write("desktop.json", "{\"folder\": \"" + computer.path() + "\"}\n");

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {ONDREL_PROGRAM, "--serve", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ONDREL_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);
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
  EXPECT_NE(dialog.Body.find("this needs the ondrel window"), std::string::npos) << dialog.Body;

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace cvn::ondrel
