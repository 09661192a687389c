// SPDX-License-Identifier: LicenseRef-proprietary
// cvn sync killed with SIGKILL at random moments, then synced to the end:
// nothing is lost, changed, duplicated or left half-written.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "folder/ledger.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#ifdef _WIN32
#include "testing/process.h"
#else
#include "links/adb/adb_fixture.h"
#include "links/iphone/fake_cable.h"

extern char** environ;
#endif

namespace cvn {
namespace {

using namespace std::chrono_literals;

// Runs cvn with its own home; kills it after killAfter unless it ended before.
// Returns the exit code, or -1 when it was killed.
#ifdef _WIN32
// On Windows the cable links are not built: only the dir: phone, and the
// program is ended with TerminateProcess, the counterpart of SIGKILL.
int runCvn(const std::string& home, const std::vector<std::string>& words,
           std::chrono::milliseconds killAfter, const char* binary = CVN_BINARY) {
  auto child = testing::Child::Start(binary, words, {"CVN_HOME=" + home});
  EXPECT_TRUE(child);
  if (!child) return -2;
  if (auto code = child->Wait(killAfter)) return *code;
  child->Kill();
  return -1;
}
#else
int runCvn(const std::string& home, const std::vector<std::string>& words,
           std::chrono::milliseconds killAfter, const char* binary = CVN_BINARY) {
  std::vector<std::string> env_strings = {"CVN_HOME=" + home, "PATH=/usr/bin:/bin"};
  // A private adb server, when the phone is behind one.
  if (auto port = platform::Getenv("ANDROID_ADB_SERVER_PORT")) {
    env_strings.push_back("ANDROID_ADB_SERVER_PORT=" + *port);
  }
  // A fake multiplexer, when the phone is an iPhone; the fake MTP phone's cable.
  for (const char* name : {"USBMUXD_SOCKET_ADDRESS", "CVN_FAKEMTP_RTT", "CVN_FAKEMTP_RATE"}) {
    if (auto v = platform::Getenv(name)) env_strings.push_back(std::string(name) + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& e : env_strings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {binary};
  argv_strings.insert(argv_strings.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, binary, &actions, nullptr, argv.data(), envp.data()), 0);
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
#endif

// Every regular file under root (".cvn" left out) with its content.
void contents(const std::string& root, const std::string& rel,
              std::map<std::string, std::string>& out) {
  auto entries = platform::ReadDir(root + "/" + rel).value();
  for (const auto& e : entries) {
    std::string child = rel.empty() ? e.Name : rel + "/" + e.Name;
    if (e.Name == ".cvn") continue;
    if (e.Info.dir) {
      contents(root, child, out);
    } else {
      out[child] = platform::ReadFile(root + "/" + child).value();
    }
  }
}

// Kills Syncs with the phone (the exchange folder phone, reached through spec)
// at random moments, then syncs to the end and checks everything.
// binary is cvn, or a cvn that knows a test phone's spec.
void killedSyncs(const std::string& phone, const std::string& spec,
                 const char* binary = CVN_BINARY) {
  testing::TempDir dir;
  const std::string pc = dir / "pc", home = dir / "home";
  // CVN_CRASH_ROUNDS and CVN_CRASH_SEED make the longer run of tests/crash_long.
  auto envNumber = [](const char* name, unsigned fallback) {
    auto v = platform::Getenv(name);
    return v && !v->empty() ? static_cast<unsigned>(std::stoul(*v)) : fallback;
  };
  std::mt19937 rng(envNumber("CVN_CRASH_SEED", 20261216));
  auto randomBytes = [&rng](size_t min, size_t spread) {
    std::string data(min + rng() % spread, '\0');
    for (auto& c : data)
      c = static_cast<char>(rng());
    return data;
  };
  // Picked files to send, and a folder that stays on the computer.
  int sentFiles = 0;
  std::map<std::string, std::string> mine;  // the user's own files, by relative path
  auto addPicked = [&](int n) {
    for (int i = 0; i < n; i++, sentFiles++) {
      std::string rel = "Trip/img" + std::to_string(sentFiles) + ".jpg";
      mine[rel] = randomBytes(20'000, 300'000);
      dir.Write("pc/" + rel, mine[rel]);
    }
  };
  addPicked(30);
  mine["Private/notes.txt"] = "computer only";
  dir.Write("pc/Private/notes.txt", mine["Private/notes.txt"]);
  ASSERT_TRUE(platform::MkdirAll(phone));

  ASSERT_EQ(runCvn(home, {"folder", "set", pc}, 10s, binary), 0);
  ASSERT_EQ(runCvn(home, {"pick", "Trip"}, 10s, binary), 0);

  phonesim::Options so;
  so.StateDir = dir / "sim";
  auto sim = phonesim::Sim::Open(phone, so).value();
  // Items the phone holds for the computer.
  std::map<std::string, std::string> offered;
  for (int i = 0; i < 12; i++) {
    std::string name = "phone" + std::to_string(i) + ".jpg";
    offered[name] = randomBytes(10'000, 200'000);
    ASSERT_TRUE(sim->AddItem({{name, offered[name], ""}}, ""));
  }
  std::atomic<bool> stop{false};
  std::thread phoneTask([&] {
    sim->Serve(
        std::chrono::milliseconds(2), [&] { return !stop.load(); }, [](const Error&) {});
  });

  const std::vector<std::string> sync = {"sync", "--wait", "5s", "--phone", spec};
  int rounds = static_cast<int>(envNumber("CVN_CRASH_ROUNDS", CRASH_ROUNDS)), killed = 0;
  // The kills are spread over the time a whole run takes on this link, learnt
  // from the runs that ended: on a link whose runs take 300 ms (MTP's) as on
  // one whose runs take seconds, most kills land inside a Sync.
  double wholeRunMs = 700;
  for (int i = 0; i < rounds; i++) {
    // Every round brings new work both ways, so every kill lands in a transfer.
    addPicked(2);
    std::string name = "new" + std::to_string(i) + ".jpg";
    offered[name] = randomBytes(10'000, 200'000);
    dir.Write("from-phone/" + name, offered[name]);
    ASSERT_TRUE(phonesim::Sim::Queue(
        so.StateDir, {{"cmd", "add"}, {"path", dir / ("from-phone/" + name)}, {"name", name}}));
    auto started = std::chrono::steady_clock::now();
    auto limit = std::chrono::milliseconds(20 + rng() % static_cast<unsigned>(wholeRunMs));
    if (runCvn(home, sync, limit, binary) < 0) {
      killed++;
    } else {
      double took =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count();
      wholeRunMs = std::max(50.0, (wholeRunMs + took) / 2);
    }
  }
  int last = runCvn(home, sync, 120s, binary);
  stop = true;
  phoneTask.join();
  ASSERT_EQ(last, 0);
  ::testing::Test::RecordProperty("killed", killed);
  std::printf("%d of %d runs killed before they ended\n", killed, rounds);

  // Every picked file is on the phone exactly once.
  std::map<std::string, int> onPhone;
  for (const auto& item : sim->vault().Items) {
    for (const auto& f : item.Files)
      onPhone[f.SHA256]++;
  }
  std::map<std::string, std::string> after;
  contents(pc, "", after);
  for (const auto& [rel, data] : mine) {
    // No user file lost, changed or replaced.
    ASSERT_TRUE(after.contains(rel)) << rel;
    EXPECT_EQ(after[rel], data) << rel;
  }
  EXPECT_EQ(sim->vault().Items.size(), static_cast<size_t>(sentFiles) + offered.size());
  for (const auto& [sha, n] : onPhone)
    EXPECT_EQ(n, 1) << sha;
  // Every offered item is in the Computer folder exactly once; nothing half-written.
  for (const auto& [name, data] : offered) {
    int found = 0;
    for (const auto& [rel, got] : after)
      found += got == data;
    EXPECT_EQ(found, 1) << name;
  }
  for (const auto& [rel, data] : after) {
    EXPECT_FALSE(rel.ends_with(".cvpart")) << rel;
    if (rel.ends_with("/.cvn.json")) continue;  // Collection metadata of the folders
    EXPECT_TRUE(mine.contains(rel) || offered.contains(rel.substr(rel.rfind('/') + 1)))
        << "unexpected file " << rel;
  }
  EXPECT_TRUE(folder::ReadLedger(pc));
}

TEST(Crash, KilledSyncsLoseAndDuplicateNothing) {
  testing::TempDir phone;
  killedSyncs(phone.path(), "dir:" + phone.path());
}

#ifndef _WIN32
// The same through the real adb server: kills land while files are sent
// and received over the sync service.
TEST(Crash, KilledSyncsThroughAdbLoseAndDuplicateNothing) {
  testing::AdbPhone phone;
  killedSyncs(phone.exportDir, "adb:" + phone.serial);
}

// The same on a cable with a USB 3 cable's latency and rate: kills land
// among a batch's SENDs sent ahead of their answers and among its renames.
TEST(Crash, KilledSyncsThroughAdbOnACableLoseAndDuplicateNothing) {
  testing::AdbPhone phone({.Rtt = 1ms, .BytesPerSecond = 150'000'000});
  killedSyncs(phone.exportDir, "adb:" + phone.serial);
}

// The same through the real multiplexer client library and fakeios: the
// fake iPhone's Documents container is the folder the simulator plays on.
TEST(Crash, KilledSyncsOverTheIPhoneLinkLoseAndDuplicateNothing) {
  testing::TempDir phone;
  fakeios::PhoneSetup setup = testing::readyPhone("00008101-000E1F2A3B4C5D6E");
  setup.Documents = phone.path();
  testing::FakeCable cable({setup});
  killedSyncs(phone.path(), "iphone");
}

// The same on a USB 2 cable's latency and rate: kills land while files go
// over several links of one lockdown session and while received ones are
// read ahead.
TEST(Crash, KilledSyncsOverTheIPhoneLinkOnACableLoseAndDuplicateNothing) {
  testing::TempDir phone;
  fakeios::PhoneSetup setup = testing::readyPhone("00008101-000E1F2A3B4C5D6F");
  setup.Documents = phone.path();
  setup.Cable = {.Rtt = 500us, .BytesPerSecond = 35'000'000};
  testing::FakeCable cable({setup});
  killedSyncs(phone.path(), "iphone");
}

// The same through the MTP link over a phone of local folders: kills land
// while files are spooled, sent by size, renamed and received.
TEST(Crash, KilledSyncsThroughMtpLoseAndDuplicateNothing) {
  testing::TempDir phone;
  killedSyncs(phone / "Internal storage/Download/Ondrel Export", "fakemtp:" + phone.path(),
              FAKEMTP_BINARY);
}

// The same on a USB 2 cable where every object operation waits 3 ms: kills
// land among a batch's writes by what it learnt of its folders and among
// its renames.
TEST(Crash, KilledSyncsThroughMtpOnACableLoseAndDuplicateNothing) {
  testing::TempDir phone;
  ::setenv("CVN_FAKEMTP_RTT", "3ms", 1);
  ::setenv("CVN_FAKEMTP_RATE", "30MB/s", 1);
  killedSyncs(phone / "Internal storage/Download/Ondrel Export", "fakemtp:" + phone.path(),
              FAKEMTP_BINARY);
  ::unsetenv("CVN_FAKEMTP_RTT");
  ::unsetenv("CVN_FAKEMTP_RATE");
}

#endif

}  // namespace
}  // namespace cvn
