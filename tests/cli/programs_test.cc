// The programs as a user runs them: cvn against the phone simulator's own
// program over a dir: phone, each in its process (on Windows: cvn.exe and
// phonesim.exe). A whole Sync both ways, then a Backup and its Restore.
#include <gtest/gtest.h>

#include <map>

#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace cvn {
namespace {

using namespace std::chrono_literals;

// Every regular file under root with its content (the .cvn folder left out).
void contents(const std::string& root, const std::string& rel,
              std::map<std::string, std::string>& out) {
  for (const auto& e : platform::ReadDir(root + "/" + rel).value()) {
    std::string child = rel.empty() ? e.Name : rel + "/" + e.Name;
    if (e.Name == ".cvn") continue;
    if (e.Info.dir) {
      contents(root, child, out);
    } else {
      out[child] = platform::ReadFile(root + "/" + child).value();
    }
  }
}

class Programs : public ::testing::Test {
 protected:
  int cvn(const std::vector<std::string>& words, std::string* output = nullptr) {
    return testing::Run(CVN_BINARY, words, {"CVN_HOME=" + dir / "home"}, 60s, output);
  }
  int phonesim(const std::vector<std::string>& words) {
    return testing::Run(PHONESIM_BINARY, words, {}, 60s);
  }
  // The simulator's program answering the phone folder until the test ends.
  void serve() {
    server = testing::Child::Start(PHONESIM_BINARY, {"serve", phone, "--poll", "10ms", "--state",
                                                     state, "--backup-piece", "4096"});
    ASSERT_TRUE(server);
  }
  testing::TempDir dir;
  std::string pc = dir / "pc", phone = dir / "phone", state = dir / "sim";
  std::unique_ptr<testing::Child> server;
};

TEST_F(Programs, SyncBothWaysThenBackupAndRestore) {
  // A name outside ASCII crosses the command line and the file system intact.
  const std::map<std::string, std::string> mine = {
      {"Trip/a.jpg", std::string(300'000, 'a')},
      {"Trip/\xc3\x89t\xc3\xa9 \xe0\xb8\x97\xe0\xb8\xb0\xe0\xb9\x80\xe0\xb8\xa5.jpg", "summer"},
      {"Private/notes.txt", "computer only"}};
  for (const auto& [rel, data] : mine)
    dir.Write("pc/" + rel, data);
  ASSERT_TRUE(platform::MkdirAll(phone));
  std::string offered = dir.Write("offered.jpg", std::string(200'000, 'p'));
  ASSERT_EQ(phonesim({"add", phone, offered, "--name", "from-phone.jpg", "--state", state}), 0);

  std::string out;
  ASSERT_EQ(cvn({"folder", "set", pc}, &out), 0) << out;
  ASSERT_EQ(cvn({"pick", "Trip"}, &out), 0) << out;
  serve();
  ASSERT_EQ(cvn({"sync", "--wait", "20s", "--phone", "dir:" + phone}, &out), 0) << out;
  EXPECT_NE(out.find("2 sent"), std::string::npos) << out;
  EXPECT_NE(out.find("1 received"), std::string::npos) << out;

  // A second Sync finds nothing to move.
  ASSERT_EQ(cvn({"sync", "--wait", "20s", "--phone", "dir:" + phone}, &out), 0) << out;
  EXPECT_NE(out.find("0 sent"), std::string::npos) << out;
  EXPECT_NE(out.find("0 received"), std::string::npos) << out;

  // The phone's item is in the Computer folder once, the user's files as they were.
  std::map<std::string, std::string> after;
  contents(pc, "", after);
  for (const auto& [rel, data] : mine)
    EXPECT_EQ(after[rel], data) << rel;
  int found = 0;
  for (const auto& [rel, data] : after)
    found += data == std::string(200'000, 'p');
  EXPECT_EQ(found, 1);

  // A Backup from the phone, then the same Backup sent back for a Restore.
  std::string backups = dir / "backups";
  ASSERT_TRUE(platform::MkdirAll(backups));
  ASSERT_EQ(cvn({"backup", "--phone", "dir:" + phone, "--in", backups, "--wait", "20s"}, &out), 0)
      << out;
  auto files = platform::ReadDir(backups).value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].Name.ends_with(".cvbackup")) << files[0].Name;
  ASSERT_EQ(cvn({"restore", "--phone", "dir:" + phone}, &out), 0) << out;
  EXPECT_NE(out.find("Restored on the phone."), std::string::npos) << out;
  EXPECT_EQ(dir.Read("sim/restored/" + files[0].Name), dir.Read("backups/" + files[0].Name));

  server->Kill();
  // The phone holds each sent file once.
  phonesim::Options so;
  so.StateDir = state;
  auto sim = phonesim::Sim::Open(phone, so).value();
  std::map<std::string, int> names;
  for (const auto& item : sim->vault().Items) {
    for (const auto& f : item.Files)
      names[f.Name]++;
  }
  EXPECT_EQ(names["a.jpg"], 1);
  EXPECT_EQ(names["\xc3\x89t\xc3\xa9 \xe0\xb8\x97\xe0\xb8\xb0\xe0\xb9\x80\xe0\xb8\xa5.jpg"], 1);
  EXPECT_EQ(names["notes.txt"], 0);
}

}  // namespace
}  // namespace cvn
