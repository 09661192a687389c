// cvn sync killed with SIGKILL at random moments, then synced to the end:
// nothing is lost, changed, duplicated or left half-written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "core/ledger.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace cvn {
namespace {

using namespace std::chrono_literals;

// Runs cvn with its own home; kills it after killAfter unless it ended before.
// Returns the exit code, or -1 when it was killed.
int runCvn(const std::string& home, const std::vector<std::string>& words,
           std::chrono::milliseconds killAfter) {
  std::vector<std::string> env_strings = {"CVN_HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {CVN_BINARY};
  argv_strings.insert(argv_strings.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, CVN_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  auto deadline = std::chrono::steady_clock::now() + killAfter;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WEXITSTATUS(status);
    std::this_thread::sleep_for(1ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Every regular file under root (".cvn" left out) with its content.
void contents(const std::string& root, const std::string& rel,
              std::map<std::string, std::string>& out) {
  for (const auto& e : platform::ReadDir(root + "/" + rel).value()) {
    std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.name == ".cvn") continue;
    if (e.info.dir) {
      contents(root, child, out);
    } else {
      out[child] = platform::ReadFile(root + "/" + child).value();
    }
  }
}

TEST(Crash, KilledSyncsLoseAndDuplicateNothing) {
  testing::TempDir dir;
  const std::string pc = dir / "pc", phone = dir / "phone", home = dir / "home";
  std::mt19937 rng(20261216);
  // Picked files to send, and a folder that stays on the computer.
  for (int i = 0; i < 30; i++) {
    std::string data(static_cast<size_t>(20'000 + rng() % 300'000), '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    dir.Write("pc/Trip/img" + std::to_string(i) + ".jpg", data);
  }
  dir.Write("pc/Private/notes.txt", "computer only");
  ASSERT_TRUE(platform::MkdirAll(phone));
  std::map<std::string, std::string> before;
  contents(pc, "", before);

  ASSERT_EQ(runCvn(home, {"folder", "set", pc}, 10s), 0);
  ASSERT_EQ(runCvn(home, {"pick", "Trip"}, 10s), 0);

  phonesim::Options so;
  so.StateDir = dir / "sim";
  auto sim = phonesim::Sim::Open(phone, so).value();
  // Items the phone holds for the computer.
  std::map<std::string, std::string> offered;
  for (int i = 0; i < 12; i++) {
    std::string data(static_cast<size_t>(10'000 + rng() % 200'000), '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::string name = "phone" + std::to_string(i) + ".jpg";
    offered[name] = data;
    ASSERT_TRUE(sim->AddItem({{name, data, ""}}, ""));
  }
  std::atomic<bool> stop{false};
  std::thread phoneTask([&] {
    sim->Serve(std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });

  const std::vector<std::string> sync = {"sync", "--wait", "5s", "--phone", "dir:" + phone};
  int rounds = CRASH_ROUNDS, killed = 0;
  for (int i = 0; i < rounds; i++) {
    if (runCvn(home, sync, std::chrono::milliseconds(20 + rng() % 400)) < 0) killed++;
  }
  int last = runCvn(home, sync, 120s);
  stop = true;
  phoneTask.join();
  ASSERT_EQ(last, 0);
  RecordProperty("killed", killed);

  // Every picked file is on the phone exactly once.
  std::map<std::string, int> onPhone;
  for (const auto& item : sim->vault().Items) {
    for (const auto& f : item.Files) onPhone[f.SHA256]++;
  }
  std::map<std::string, std::string> after;
  contents(pc, "", after);
  for (const auto& [rel, data] : before) {
    // No user file lost, changed or replaced.
    ASSERT_TRUE(after.contains(rel)) << rel;
    EXPECT_EQ(after[rel], data) << rel;
  }
  EXPECT_EQ(sim->vault().Items.size(), 30u + 12u);
  for (const auto& [sha, n] : onPhone) EXPECT_EQ(n, 1) << sha;
  // Every offered item is in the Computer folder exactly once; nothing half-written.
  for (const auto& [name, data] : offered) {
    int found = 0;
    for (const auto& [rel, got] : after) found += got == data;
    EXPECT_EQ(found, 1) << name;
  }
  for (const auto& [rel, data] : after) {
    EXPECT_FALSE(rel.ends_with(".cvpart")) << rel;
    EXPECT_TRUE(before.contains(rel) || offered.contains(rel.substr(rel.rfind('/') + 1)))
        << "unexpected file " << rel;
  }
  EXPECT_TRUE(core::ReadLedger(pc));
}

}  // namespace
}  // namespace cvn
