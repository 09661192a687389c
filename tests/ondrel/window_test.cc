// SPDX-License-Identifier: LicenseRef-proprietary
// The real window under Xvfb: ondrel shows its page in WebKitGTK, the page
// calls View through the loopback server and draws the board, and a Sync
// pressed with the page's own button is drawn live until its Done screen. The test reads the page
// through the window's test switch ONDREL_TEST_PROBE (an expression the window evaluates in the
// page every 100 ms, printing each new value as "probe: <JSON>").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli/cli.h"
#include "links/adb/adb_fixture.h"
#include "phonesim/sim.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::ondrel {
namespace {

using namespace std::chrono_literals;

// What the page drew: its screen, whether the Computer folder shows in its
// left pane, and the View it drew from. Once the board is ready, Sync is
// pressed once with the page's own button, as a user presses it.
std::string probe(const std::string& folder) {
  const std::string f = json::Line(json::Json(folder));
  return "(() => {"
         "  const v = window.CV && CV.app ? CV.app.view : null;"
         "  const screen = document.body.dataset.screen || '';"
         "  const left = (document.getElementById('left') || {}).textContent || '';"
         "  const drawn = !!v && v.folder === " +
         f + " && left.includes(" + f +
         ");"
         "  if (!window.pressed && drawn && screen === 'ready') {"
         "    const b = document.querySelector('#nav [data-act=sync]');"
         "    if (b && !b.disabled) { window.pressed = 'pressed'; b.click(); }"
         "  }"
         "  if (window.pressed && screen === 'fast') {"
         "    const n = document.querySelector('#nav [data-act=sync-normal]');"
         "    if (n) n.click();"
         "  }"
         "  if (CV.app && CV.app.actErr) window.pressed = 'failed: ' + CV.app.actErr.raw;"
         "  return {pressed: window.pressed || '', folder: drawn ? v.folder : '', screen: screen,"
         "          syncing: v && v.syncing, mine: v && v.mine, looking: v && v.looking,"
         "          sent: v && v.run && v.run.sent,"
         "          state: v && v.run && v.run.result && v.run.result.state};"
         "})()";
}

class Window {
 public:
  explicit Window(const std::vector<std::string>& env) {
    // Whatever the window starts (Xvfb, WebKit's processes) ends up ours to
    // collect when its parent goes first.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // one group to stop
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                     ONDREL_PROGRAM};
    std::vector<char*> argv, envp;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    envStrings_ = env;
    for (auto& e : envStrings_)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, args[0].c_str(), &actions, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    out_ = out[0];
  }
  ~Window() {
    if (pid_ > 0) kill(-pid_, SIGTERM);
    close(out_);
    // Every process of the window, down to the last, collected.
    const auto until = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      pid_t done = waitpid(-1, &status, WNOHANG);
      if (done < 0) break;  // none left
      if (done == 0) std::this_thread::sleep_for(20ms);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // The next "probe: " line within the time left; empty at the deadline or
  // when the window ended.
  std::string next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (line.starts_with("probe: ")) return line.substr(7);
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buf_;
  std::vector<std::string> envStrings_;
};

TEST(Window, ThePageDrawsTheViewAndASyncPressedInItLive) {
  if (platform::LookPath("xvfb-run").empty() && access("/usr/bin/xvfb-run", X_OK) != 0) {
    GTEST_SKIP() << "no display server can start here: xvfb-run is not installed "
                    "(scripts/setup installs xvfb and xauth)";
  }
  testing::TempDir home, user, computer, phone;
  for (int i = 0; i < 6; i++)
    computer.Write("Trip/" + std::to_string(i) + ".jpg", std::string(100000 + i, 'a' + i));
  // A stand-in adb that never starts a server: the window's listing must not
  // start one on this machine.
  home.Write("platform-tools/adb", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(chmod((home / "platform-tools/adb").c_str(), 0755), 0);
  {
    std::ostringstream out, err;
    cli::Env env;
    env.Stdout = &out;
    env.Stderr = &err;
    env.Home = home.path();
    ASSERT_EQ(cli::Run({"folder", "set", computer.path()}, env), 0) << err.str();
    ASSERT_EQ(cli::Run({"pick", "Trip"}, env), 0) << err.str();
  }
  // The phone answers each message a while after it came, so the Sync is
  // seen running for a few polls of the page.
  phonesim::Options so;
  so.StateDir = phone / "sim";
  ASSERT_TRUE(platform::MkdirAll(phone / "link"));
  auto sim = phonesim::Sim::Open(phone / "link", so).value();
  sim->faults().DelayMs = 300;
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    sim->Serve(
        5ms, [&] { return !stop.load(); }, [](const Error&) {});
  });

  const std::string spec = "dir:" + phone / "link";
  Window window({
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
      "HOME=" + user.path(),
      "XDG_CONFIG_HOME=" + user / "config",
      "XDG_CACHE_HOME=" + user / "cache",
      "XDG_DATA_HOME=" + user / "data",
      "XDG_RUNTIME_DIR=" + user.path(),
      "TMPDIR=" + user.path(),
      "CVN_HOME=" + home.path(),
      "CVN_PHONE=" + spec,
      "ANDROID_ADB_SERVER_PORT=" + std::to_string(cvn::testing::FreePort()),
      "USBMUXD_SOCKET_ADDRESS=UNIX:" + user / "no-usbmuxd",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1",
      "ONDREL_TEST_PROBE=" + probe(computer.path()),
  });
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  std::string all;
  bool drawn = false, live = false, ended = false, running = false;
  while (!ended) {
    std::string line = window.next(deadline);
    if (line.empty()) break;
    all += line + "\n";
    auto drew = json::Parse(line);
    ASSERT_TRUE(drew && drew->is_object()) << line;
    auto& d = *drew;
    ASSERT_FALSE(d["pressed"].get<std::string>().starts_with("failed")) << line;
    drawn = drawn || d["folder"] == computer.path();
    // This window's own Sync (not the look before it) drawn while it runs.
    live = live || (d["pressed"] == "pressed" && d["syncing"] == true && d["mine"] == true &&
                    d["looking"] == false);
    running = running || d["screen"] == "running";
    ended = live && d["mine"] == false && d["state"] == "done" && d["screen"] == "done";
    if (ended) {
      EXPECT_EQ(d["sent"], 6) << line;
    }
  }
  EXPECT_TRUE(drawn) << "the page never drew the Computer folder:\n" << all;
  EXPECT_TRUE(live) << "the page never drew the Sync running:\n" << all;
  EXPECT_TRUE(running) << "the page never showed its running screen:\n" << all;
  EXPECT_TRUE(ended) << "the page never drew the Sync's end:\n" << all;
  stop = true;
  serving.join();
  EXPECT_EQ(sim->vault().Items.size(), 6u) << all;
}

}  // namespace
}  // namespace cvn::ondrel
