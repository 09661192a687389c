// SPDX-License-Identifier: LicenseRef-proprietary
// Sending to the phone: batch arithmetic, acknowledgements, resuming, and
// parallel writing over several links.
#include <gtest/gtest.h>

#include "folder/ledger.h"
#include "sync/sender.h"
#include "sync_fixture.h"

namespace cvn::sync {

using namespace cvn::folder;
namespace {

// Runs sends to the phone end to end, and checks the batch arithmetic on its own through
// detail::batchCount. An end-to-end test writes and picks files in the Computer folder, lets a
// simulator or a script play the phone on another thread, then calls Sync on the test thread. The
// two sides meet in the phone folder, where the run puts batches under area()/in and the phone
// answers with acknowledgements. The checks compare the RunResult, the collected events, the
// ledger and whatever is left in that folder. The phone has to be started before Sync, because
// Sync blocks until the run ends.
class Send : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    opts.ToPhone = true;
  }
  // Lists the file count of each batch in the order the events came. Batches report other states
  // too, such as "written", so filtering on "manifest" keeps a batch from being listed twice. The
  // lock is the one Emit takes when it appends.
  std::vector<int64_t> batchSizes() {
    std::lock_guard g(mu);
    std::vector<int64_t> out;
    for (const auto& e : events) {
      if (e["event"] == "batch" && e["state"] == "manifest") out.push_back(e["files"]);
    }
    return out;
  }
};

TEST(BatchCount, RoomBatchSizeAndWhatIsInFlight) {
  struct Case {
    const char* name;
    std::vector<int64_t> sizes;
    int64_t inFlight, inFlightLargest, room, batchBytes;
    size_t want;
  };
  // The two in-flight cases work out if the largest file is counted on both sides. 7,000 + 1,000
  // in flight plus 1,000 + 1,000 for the new file is 10,000 and too much for 9,000, while 6,000 in
  // flight gives exactly 9,000 and fits. The batch size is a softer limit: 400 + 400 stays under
  // 1,000 and a third file would not, but a first file of 5,000 still goes alone, or it could
  // never be sent.
  const Case cases[] = {
      // 0 + 3,000 + 3,000 and 3,000 + 2,000 + 3,000 fit 9,000; 5,000 + 2,000 + 3,000 does not.
      {"room for two", {3000, 2000, 2000}, 0, 0, 9'000, 1'000'000, 2},
      {"first alone over the batch size", {5000, 10}, 0, 0, 1'000'000, 1'000, 1},
      {"batch size", {400, 400, 400}, 0, 0, 1'000'000, 1'000, 2},
      {"in flight takes room", {1000}, 7'000, 1'000, 9'000, 1'000'000, 0},
      {"in flight leaves room", {1000}, 6'000, 1'000, 9'000, 1'000'000, 1},
      {"nothing fits", {6000}, 0, 0, 9'000, 1'000'000, 0},
      {"empty queue", {}, 0, 0, 9'000, 1'000'000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::batchCount(c.sizes, c.inFlight, c.inFlightLargest, c.room, c.batchBytes),
              c.want)
        << c.name;
  }
}

// Checks the same limits through a whole run, where the room is the phone's free space less its
// reserve. In the last case that is 4,000; a file of 3,000 needs its size twice, 6,000, so the run
// reports 2,000 over and writes no batch. In the splitting case 2,000 + 2,000 meets the batch size
// of 4,000 exactly, which leaves the third file for a second batch.
TEST_F(Send, BatchesFitTheRoomBesideWhatIsInFlight) {
  struct Case {
    const char* name;
    int64_t free, reserve, batchBytes;
    std::vector<int64_t> files;
    std::string state;
    std::vector<int64_t> batches;
    int64_t over;
  };
  const Case cases[] = {
      // room 10,000: 7,000 bytes and 3,000 beside the largest fit exactly.
      {"room for all", 11'000, 1'000, 0, {3000, 2000, 2000}, "done", {3}, 0},
      {"one file over the batch size", 1'000'000, 0, 1'000, {3000}, "done", {1}, 0},
      {"batch size splits", 1'000'000, 0, 4'000, {2000, 2000, 2000}, "done", {2, 1}, 0},
      {"first file never fits", 5'000, 1'000, 0, {3000}, "not_enough_space", {}, 2'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nextCase();
    (void)platform::RemoveAll(computer());
    (void)platform::RemoveAll(dir / "home");
    // nextCase has already loaded cfg and folder from the directories removed just above, so both
    // are loaded again here and below.
    cfg = LoadConfig(dir / "home").value();
    // Names sort in queue order: the plan walks them by name.
    for (size_t i = 0; i < c.files.size(); i++) {
      // Each file gets its own letter, so files of equal size still differ in content and are not
      // taken for duplicates.
      dir.Write("computer/f" + std::to_string(i) + ".jpg",
                std::string(static_cast<size_t>(c.files[i]), static_cast<char>('a' + i)));
    }
    folder = OpenFolder(computer()).value();
    pickRoot();
    opts.BatchBytes = c.batchBytes;
    phonesim::Options so;
    so.FreeBytes = c.free;
    so.ReserveBytes = c.reserve;
    startSim(so);
    RunResult r = Sync(cfg, folder, opts);
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(batchSizes(), c.batches);
    EXPECT_EQ(r.OverBytes, c.over);
    if (c.state == "done") {
      EXPECT_EQ(r.Sent, static_cast<int64_t>(c.files.size()));
    }
  }
}

TEST_F(Send, AcknowledgementsCountOnceAndOnlyForTheirFiles) {
  dir.Write("computer/a.jpg", "aaaa");
  dir.Write("computer/b.jpg", "bb");
  pickRoot();
  // The callback runs on the phone's thread. A failed ASSERT inside it leaves only the callback,
  // and the batch then stays unanswered.
  playPhone(1'000'000, [this](const std::string& bdir, const protocol::InManifest& m) {
    ASSERT_EQ(m.Files.size(), 2u);
    // A name not in the manifest, one file twice, then a refusal.
    ackBatch(bdir, m.BatchID,
             {{"000009", "imported", "x", ""},
              {"000001", "imported", "item-a", ""},
              {"000001", "imported", "item-a", ""},
              {"000002", "failed", "", "bad"}});
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  // Of the four entries only the first "000001" counts: one file with the 4 bytes of "aaaa". The
  // unknown name and the repeat add nothing, and the refusal goes to Failed.
  EXPECT_EQ(r.Sent, 1);
  EXPECT_EQ(r.SentBytes, 4);
  EXPECT_EQ(r.Failed, 1);
  EXPECT_EQ(count("sent"), 1);
  EXPECT_EQ(count("failed"), 1);
  auto ledger = ReadLedger(computer()).value();
  EXPECT_EQ(ledger.Synced.size(), 1u);
  // The refused file is not offered again within the run, so it ends.
  EXPECT_EQ(r.State, "done");
  EXPECT_FALSE(protocol::Exists(*link, area() + "/in/" + "x"));
}

TEST_F(Send, WaitingForPinIsNotFinal) {
  dir.Write("computer/a.jpg", "aaaa");
  pickRoot();
  auto round = std::make_shared<int>(0);
  playPhone(1'000'000, [this, round](const std::string& bdir, const protocol::InManifest& m) {
    ackBatch(bdir, m.BatchID, {{"000001", "waiting_for_pin", "", ""}}, false);
    // Both answers go to the same ack.json, so the first must stay long enough to be seen. The run
    // polls every 5 ms, which leaves it several looks in 30 ms.
    std::this_thread::sleep_for(30ms);
    ackBatch(bdir, m.BatchID, {{"000001", "imported", "item-a", ""}});
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "done");
  EXPECT_EQ(r.Sent, 1);
  EXPECT_EQ(count("waiting", "waiting_for_pin"), 1);
  EXPECT_EQ(ReadLedger(computer()).value().Synced.size(), 1u);
}

TEST_F(Send, BatchRemovedWithoutAnswerMeansThePhoneIsAway) {
  dir.Write("computer/a.jpg", "aaaa");
  pickRoot();
  auto& sim = startSim();
  // Set after the simulator has started but before Sync, so no batch can exist yet when the fault
  // becomes active.
  sim.faults().RemoveBatches = 1;
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "app_not_open");
  EXPECT_EQ(count("waiting", "waiting_for_phone"), 1);
}

TEST_F(Send, StartOfARunFinishesOrClearsLeftBatches) {
  std::string content = "left on the phone";
  dir.Write("computer/a.jpg", content);
  pickRoot();
  // A batch of an earlier run: manifested and answered while the computer was away.
  protocol::InManifest m;
  m.BatchID = "01a27e63-0000-4000-8000-000000000001";
  protocol::InFile in;
  in.File = "000001";
  in.Name = "a.jpg";
  in.Size = static_cast<int64_t>(content.size());
  in.SHA256 = "";
  // playPhone approves with "vault-1". Any other id here would end the run as other_vault before
  // it looked at the old batch.
  folder.SyncID = "vault-1";
  ASSERT_TRUE(folder.Save());
  {
    // The hash comes from the engine's own scan, so the old manifest describes the file exactly as
    // the run will see it. The inner block destroys the ledger object before Sync opens the
    // folder's ledger itself.
    auto scanned = Scan(computer()).value();
    auto ledger = OpenLedger(computer()).value();
    ASSERT_TRUE(scanned.Hash(ledger, nullptr));
    in.SHA256 = scanned.Dirs.front().Files.front().SHA256.Hex();
  }
  m.Files.push_back(in);
  // ackBatch wants the path with the area in front, while phoneWrites adds the area itself.
  std::string old = area() + "/in/" + m.BatchID;
  phoneWrites("in/" + m.BatchID + "/manifest.json", m);
  ackBatch(old, m.BatchID, {{"000001", "imported", "item-old", ""}});
  // Folders that are no batch of ours, or were never manifested.
  ASSERT_TRUE(platform::MkdirAll(phoneDir() + "/" + area() + "/in/not-a-batch"));
  ASSERT_TRUE(
      platform::MkdirAll(phoneDir() + "/" + area() + "/in/01a27e63-0000-4000-8000-000000000002"));
  playPhone(1'000'000, [&m](const std::string&, const protocol::InManifest& seen) {
    // The script also reports the old batch, since its manifest is already there, so that id is
    // accepted. Another id would mean a.jpg was put into a new batch.
    if (seen.BatchID != m.BatchID) ADD_FAILURE() << "the resumed file was sent again";
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "done");
  EXPECT_EQ(r.Sent, 1);
  auto entries = link->List(area() + "/in");
  // Everything under in/ has to be gone, the two stray folders included. A missing in/ counts as
  // empty.
  EXPECT_TRUE(!entries || entries->empty());
  EXPECT_EQ(ReadLedger(computer()).value().Synced.begin()->second.ItemID, "item-old");
}

// A link whose writes start failing after a number of created files.
class FailingLink : public links::Dir {
 public:
  FailingLink(std::string root, int okCreates) : Dir(std::move(root)), left_(okCreates) {}
  // The count is tested before it drops: with okCreates 1 the first call sees 1 and passes, the
  // second sees 0 and fails, as do later ones.
  cvn::Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    if (left_-- <= 0) return Fail("write refused by the test link");
    return Dir::Create(path);
  }

 private:
  std::atomic<int> left_;
};

// A folder phone that lets the engine write over fifteen links at once.
class ManyLinks : public links::Dir {
 public:
  using Dir::Dir;
  // Only the number of links changes; the other abilities stay those of a plain folder link.
  protocol::Abilities Can() const override {
    auto can = Dir::Can();
    can.Links = 15;
    return can;
  }
};

TEST_F(Send, SeveralLinksSendEverythingOnce) {
  for (int i = 0; i < 40; i++) {
    // Letters repeat after 26 files, but the lengths differ: files 0 and 26 are both all 'a', with
    // 1,000 and 1,962 bytes. All 40 contents are therefore distinct and the vault can hold 40
    // items.
    dir.Write("computer/Trip/p" + std::to_string(100 + i) + ".jpg",
              std::string(static_cast<size_t>(1000 + i * 37), static_cast<char>('a' + i % 26)));
  }
  folder.Picks["."] = true;
  ASSERT_TRUE(folder.Save());
  std::atomic<int> opened{0};
  opts.BatchBytes = 8'000;  // several batches in flight at once
  // startSim replaces the wait only while it is still the default, so this value stays.
  opts.Wait = 10s;
  opts.Transport = std::make_shared<ManyLinks>(phoneDir());
  opts.More = [this, &opened]() -> cvn::Result<protocol::TransportPtr> {
    opened++;
    return protocol::TransportPtr(std::make_shared<links::Dir>(phoneDir()));
  };
  auto& sim = startSim();
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(r.Sent, 40);
  EXPECT_EQ(sim.vault().Items.size(), 40u);
  // The first link is handed over as opts.Transport and is not counted; the fifteen all come from
  // More.
  EXPECT_EQ(opened.load(), 15);
  EXPECT_GT(count("batch", "written"), 1);
}

TEST_F(Send, FailingWorkerStopsThePassAndClearsUnmanifestedBatches) {
  for (int i = 0; i < 20; i++) {
    dir.Write("computer/p" + std::to_string(100 + i) + ".jpg", std::string(500, 'a' + i));
  }
  pickRoot();
  opts.BatchBytes = 2'000;
  opts.Transport = std::make_shared<ManyLinks>(phoneDir());
  // Each call makes a link with a counter of its own. Fifteen links with one create each cannot
  // write all 20 files, while the first link keeps working for the handshake.
  opts.More = [this]() -> cvn::Result<protocol::TransportPtr> {
    return protocol::TransportPtr(std::make_shared<FailingLink>(phoneDir(), 1));
  };
  startSim();
  RunResult r = Sync(cfg, folder, opts);
  // Joins the simulator first, so nothing changes under in/ while it is listed below.
  stopPhone();
  EXPECT_EQ(r.State, "error");
  EXPECT_NE(r.Error.find("write refused by the test link"), std::string::npos) << r.Error;
  // Only manifested batches may stay for the next run.
  auto entries = link->List(area() + "/in");
  if (entries) {
    for (const auto& e : *entries) {
      EXPECT_TRUE(protocol::Exists(*link, area() + "/in/" + e.Name + "/manifest.json")) << e.Name;
    }
  }
}

}  // namespace
}  // namespace cvn::sync
