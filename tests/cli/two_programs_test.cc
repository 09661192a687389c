// SPDX-License-Identifier: LicenseRef-proprietary
// cvn and the phone simulator as two programs, as someone without a phone
// runs them: a Sync both ways, a second Sync that moves nothing, a Backup and
// its Restore, each checked on disk; and a Sync over the iPhone link to a
// fake iPhone whose container is the simulator's folder.
#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "links/iphone/fake_cable.h"
#include "platform/platform.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace cvn {
namespace {

using namespace std::chrono_literals;

std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

// Bytes that differ from file to file, so that a mix-up shows.
std::string content(char seed, size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++)
    out[i] = static_cast<char>(seed + i * 31 + i / 977);
  return out;
}

class TwoPrograms : public ::testing::Test {
 protected:
  // Runs cvn with this test's home: its exit code, its output in *out.
  int cvn(const std::vector<std::string>& words, std::string* out = nullptr) {
    std::string text;
    int code = testing::Run(CVN_BINARY, words, {"CVN_HOME=" + home}, 120s, &text);
    EXPECT_NE(code, -1) << "cvn ran past two minutes: " << text;
    if (out != nullptr) *out = text;
    return code;
  }
  int sim(const std::vector<std::string>& words, std::string* out = nullptr) {
    std::string text;
    int code = testing::Run(PHONESIM_PROGRAM, words, {}, 60s, &text);
    if (out != nullptr) *out = text;
    return code;
  }

  testing::TempDir dir;
  const std::string home = dir / "home", pc = dir / "pc", phone = dir / "phone",
                    state = dir / "sim", backups = dir / "backups";
};

TEST_F(TwoPrograms, SyncBothWaysThenBackupAndRestore) {
  const std::string first = content('a', 300'000), second = content('b', 70'000),
                    offered = content('c', 120'000);
  dir.Write("pc/Trip/Été.jpg", first);
  dir.Write("pc/Trip/day two.jpg", second);
  dir.Write("pc/Private/notes.txt", "computer only");
  dir.Write("offer/from phone.jpg", offered);
  ASSERT_TRUE(platform::MkdirAll(phone));
  ASSERT_TRUE(platform::MkdirAll(backups));
  std::string said;
  ASSERT_EQ(sim({"add", phone, dir / "offer/from phone.jpg", "--state", state}, &said), 0) << said;
  auto served = testing::Child::Start(
      PHONESIM_PROGRAM,
      {"serve", phone, "--state", state, "--poll", "20ms", "--backup-piece", "65536"}, {},
      dir / "sim.log");
  ASSERT_TRUE(served);

  ASSERT_EQ(cvn({"folder", "set", pc}), 0);
  ASSERT_EQ(cvn({"pick", "Trip"}), 0);
  const std::vector<std::string> sync = {"sync", "--phone", "dir:" + phone, "--wait", "10s"};
  ASSERT_EQ(cvn(sync, &said), 0) << said;
  EXPECT_EQ(lastLine(said),
            "done: 2 sent, 0 already on the phone, 1 received, 0 already on the computer, "
            "0 failed");
  EXPECT_EQ(dir.Read("pc/from phone.jpg"), offered);
  EXPECT_EQ(dir.Read("pc/Trip/Été.jpg"), first);  // the sent files stay as they were

  // The phone's vault holds each picked file once, in the Collection "Trip".
  ASSERT_EQ(sim({"show", phone, "--state", state}, &said), 0) << said;
  auto vault = json::Parse(said.substr(0, said.rfind('}') + 1));
  ASSERT_TRUE(vault) << said;
  std::string tripId;
  for (const auto& c : (*vault)["collections"])
    if (c["name"] == "Trip") tripId = c["id"].get<std::string>();
  ASSERT_FALSE(tripId.empty()) << said;
  std::multiset<std::string> inTrip;
  for (const auto& item : (*vault)["items"]) {
    if (item["collectionId"] != tripId) continue;
    for (const auto& f : item["files"])
      inTrip.insert(f["name"].get<std::string>() + " " + std::to_string(f["size"].get<int64_t>()));
  }
  EXPECT_EQ(inTrip, (std::multiset<std::string>{"Été.jpg 300000", "day two.jpg 70000"}));

  // Nothing moves twice.
  ASSERT_EQ(cvn(sync, &said), 0) << said;
  EXPECT_EQ(lastLine(said),
            "done: 0 sent, 0 already on the phone, 0 received, 0 already on the computer, "
            "0 failed");

  // A Backup of the vault, listed, then streamed back whole.
  ASSERT_EQ(cvn({"backup", "--phone", "dir:" + phone, "--in", backups, "--wait", "10s"}, &said), 0)
      << said;
  ASSERT_EQ(cvn({"backups", "--json"}, &said), 0) << said;
  auto listed = json::Parse(said);
  ASSERT_TRUE(listed) << said;
  ASSERT_EQ((*listed)["backups"].size(), 1u) << said;
  const auto& row = (*listed)["backups"][0];
  ASSERT_FALSE(row["files"].empty());
  ASSERT_EQ(cvn({"restore", row["id"].get<std::string>(), "--phone", "dir:" + phone}, &said), 0)
      << said;
  EXPECT_EQ(lastLine(said), "Restored on the phone.");
  for (const auto& name : row["files"]) {
    const std::string file = name.get<std::string>();
    EXPECT_EQ(dir.Read("sim/restored/" + file), dir.Read("backups/" + file)) << file;
  }
  served->Kill();
}

// The program itself over the iPhone link: its listing, then a Sync both ways
// and one that moves nothing, through an encrypted lockdown session.
TEST_F(TwoPrograms, SyncBothWaysOverTheIPhoneLink) {
  CVN_NEED_FAKEIOS();
  const std::string sent = content('d', 200'000), offered = content('e', 90'000);
  dir.Write("pc/Trip/sent.jpg", sent);
  dir.Write("offer/offered.jpg", offered);
  ASSERT_TRUE(platform::MkdirAll(phone));
  std::string said;
  ASSERT_EQ(sim({"add", phone, dir / "offer/offered.jpg", "--state", state}, &said), 0) << said;
  auto served = testing::Child::Start(
      PHONESIM_PROGRAM, {"serve", phone, "--state", state, "--poll", "20ms"}, {}, dir / "sim.log");
  ASSERT_TRUE(served);
  fakeios::PhoneSetup iphone = testing::readyPhone("00008120-000A1B2C3D4E5F61");
  iphone.Name = "Anna";
  iphone.Documents = phone;
  iphone.ServiceTLS = true;
  testing::FakeCable cable({iphone});  // its address reaches cvn through the environment

  ASSERT_EQ(cvn({"devices", "--json"}, &said), 0) << said;
  auto listed = json::Parse(said);
  ASSERT_TRUE(listed) << said;
  ASSERT_EQ((*listed)["devices"].size(), 1u) << said;
  EXPECT_EQ((*listed)["devices"][0]["state"], "ready") << said;
  EXPECT_EQ((*listed)["devices"][0]["name"], "Anna") << said;
  EXPECT_EQ((*listed)["devices"][0]["phone"], "iphone:00008120-000A1B2C3D4E5F61") << said;

  ASSERT_EQ(cvn({"folder", "set", pc}), 0);
  ASSERT_EQ(cvn({"pick", "Trip"}), 0);
  const std::vector<std::string> sync = {"sync", "--phone", "iphone", "--wait", "10s"};
  ASSERT_EQ(cvn(sync, &said), 0) << said;
  EXPECT_EQ(lastLine(said),
            "done: 1 sent, 0 already on the phone, 1 received, 0 already on the computer, "
            "0 failed");
  EXPECT_EQ(dir.Read("pc/offered.jpg"), offered);
  ASSERT_EQ(cvn(sync, &said), 0) << said;
  EXPECT_EQ(lastLine(said),
            "done: 0 sent, 0 already on the phone, 0 received, 0 already on the computer, "
            "0 failed");
  served->Kill();
}

}  // namespace
}  // namespace cvn
