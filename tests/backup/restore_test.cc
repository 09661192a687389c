// SPDX-License-Identifier: LicenseRef-proprietary
// Streaming a chain to the phone's Restore area: against the simulator, which
// rebuilds the files, and against a hand-written phone for the exact order,
// the two-piece limit and the ways a Restore ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "backup/backup.h"
#include "backup_fixture.h"
#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::backup {
using namespace cvn::backup::detail;

using namespace cvn::folder;
using namespace cvn::sync;
namespace {

using namespace std::chrono_literals;

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(phone()));
    ASSERT_TRUE(platform::MkdirAll(backups()));
    opts.Poll = 2ms;
    opts.Emit = [this](const Event& e) {
      std::lock_guard g(mu);
      events.push_back(e);
    };
  }
  void TearDown() override { stopPhone(); }
  std::string phone() const { return dir / "phone"; }
  std::string backups() const { return dir / "backups"; }

  // A full Backup and two updates with distinct blocks and bodies.
  BackupRow chain() {
    using namespace testdata;
    auto v3 = update("U2", "U1", 3, "2025-03");
    v3.Version = 3;
    dir.Write("backups/1.cvbackup", file(full("F", "2025-01"), std::string(3000, 'f')));
    dir.Write("backups/2.cvbackup", file(update("U1", "F", 2, "2025-02"), std::string(1500, 'u')));
    dir.Write("backups/3.cvbackup", file(v3, std::string(2200, 'v')));
    auto rows = ListBackups(backups()).value();
    EXPECT_EQ(rows.size(), 1u);
    return rows.at(0);
  }
  // What the pieces must carry: every meta, then every data.
  std::string expectedStream(const BackupRow& row) {
    std::string metas, datas;
    for (const auto& name : row.Files) {
      auto p = backupParts(backups() + "/" + name).value();
      std::string bytes = dir.Read("backups/" + name);
      metas += bytes.substr(p.head.size(), static_cast<size_t>(p.meta));
      datas += bytes.substr(p.head.size() + static_cast<size_t>(p.meta));
    }
    return metas + datas;
  }

  void startSim(phonesim::Options so = {}) {
    so.StateDir = dir / "sim";
    so.RestoreExpect = backups();
    sim = phonesim::Sim::Open(phone(), so).value();
    task = std::thread([this] {
      sim->Serve(
          3ms, [this] { return !stopping.load(); }, [](const Error&) {});
    });
  }
  // A hand-written phone: step runs every millisecond or two until the test ends.
  void startScript(std::function<void()> step) {
    task = std::thread([this, step] {
      while (!stopping.load()) {
        step();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  void stopPhone() {
    stopping = true;
    if (task.joinable()) task.join();
    stopping = false;
  }
  // Takes pieces in order, as a phone does, into taken; most counts the
  // largest number of pieces seen waiting at once.
  void takePieces(std::string& taken, std::atomic<int>& most, std::function<void()> atEnd,
                  size_t total) {
    auto next = std::make_shared<int>(1);
    startScript([&, next, atEnd, total] {
      char name[32];
      std::snprintf(name, sizeof name, "/Restore/%06d.seg", *next);
      // The piece is read before the folder is counted: a piece that arrives between the two
      // is then counted too (only this script removes pieces).
      auto bytes = platform::ReadFile(phone() + name);
      auto listed = platform::ReadDir(phone() + "/Restore");
      if (!listed) return;
      int waiting = 0;
      for (const auto& e : *listed)
        waiting += e.Name.ends_with(".seg");
      most = std::max(most.load(), waiting);
      if (!bytes) {
        if (taken.size() == total && !platform::Stat(phone() + "/Restore/end.json")) atEnd();
        return;
      }
      taken += *bytes;
      ASSERT_TRUE(platform::Remove(phone() + name));
      (*next)++;
    });
  }
  void phoneEnds(const std::string& text) {
    ASSERT_TRUE(platform::WriteFile(phone() + "/Restore/end.json.part", text));
    ASSERT_TRUE(
        platform::Rename(phone() + "/Restore/end.json.part", phone() + "/Restore/end.json"));
  }
  int count(const std::string& state) {
    std::lock_guard g(mu);
    int n = 0;
    for (const auto& e : events)
      n += e.Value("state", "") == state;
    return n;
  }

  testing::TempDir dir;
  links::Dir link{dir / "phone"};
  RestoreOptions opts;
  std::mutex mu;
  std::vector<Event> events;
  std::unique_ptr<phonesim::Sim> sim;
  std::thread task;
  std::atomic<bool> stopping{false};
};

TEST_F(Restore, TheSimulatorRebuildsAChainOfThreeByteForByte) {
  BackupRow row = chain();
  startSim();
  opts.Piece = 1000;  // pieces cut across file boundaries
  auto ok = RestoreToPhone(link, backups(), opts, row);
  ASSERT_TRUE(ok) << ok.error().Text();
  for (const auto& name : row.Files) {
    EXPECT_EQ(dir.Read("sim/restored/" + name), dir.Read("backups/" + name)) << name;
  }
  EXPECT_EQ(count("waiting"), 1);
  EXPECT_GT(count("sending"), 0);
}

TEST_F(Restore, StreamOrderAndTheTwoPieceLimit) {
  BackupRow row = chain();
  std::string taken;
  std::atomic<int> most{0};
  takePieces(
      taken, most, [&] { phoneEnds(R"({"state":"restored"})"); }, expectedStream(row).size());
  opts.Piece = 700;
  auto ok = RestoreToPhone(link, backups(), opts, row);
  stopPhone();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(taken, expectedStream(row));
  EXPECT_LE(most.load(), 2);

  // "stream.json" lists the three files in chain order with their heads.
  protocol::RestoreStream stream;
  ASSERT_TRUE(json::Decode(dir.Read("phone/Restore/stream.json"), stream));
  EXPECT_EQ(stream.Version, 1);
  ASSERT_EQ(stream.Files.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    auto p = backupParts(backups() + "/" + row.Files[i]).value();
    EXPECT_EQ(stream.Files[i].Name, row.Files[i]);
    EXPECT_EQ(stream.Files[i].Size, p.size);
    EXPECT_EQ(stream.Files[i].Meta, p.meta);
    EXPECT_EQ(protocol::FromBase64(stream.Files[i].Head).value(), p.head);
  }
  // Progress counts every byte sent, against the chain's size.
  std::lock_guard g(mu);
  const Event& last = events.back();
  EXPECT_EQ(last["sentBytes"], static_cast<int64_t>(taken.size()));
  EXPECT_EQ(last["bytes"], row.Bytes);
}

TEST_F(Restore, APieceLargerThanTheChainHoldsEverything) {
  BackupRow row = chain();
  std::string taken;
  std::atomic<int> most{0};
  takePieces(
      taken, most, [&] { phoneEnds(R"({"state":"restored"})"); }, expectedStream(row).size());
  auto ok = RestoreToPhone(link, backups(), opts, row);  // the default 32 MiB
  stopPhone();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(taken, expectedStream(row));
  EXPECT_EQ(most.load(), 1);
}

TEST_F(Restore, APhoneThatTakesNothingHoldsTwoPiecesUntilItDropsTheRestore) {
  BackupRow row = chain();
  opts.Piece = 500;
  bool dropped = false;
  startScript([&] {
    if (dropped) return;
    auto listed = platform::ReadDir(phone() + "/Restore");
    if (!listed) return;
    int waiting = 0;
    for (const auto& e : *listed)
      waiting += e.Name.ends_with(".seg");
    if (waiting == 2) {
      std::this_thread::sleep_for(100ms);  // the computer must not add a third
      EXPECT_EQ(platform::ReadDir(phone() + "/Restore")->size(), 3u);  // stream.json + 2
      (void)platform::Remove(phone() + "/Restore/stream.json");
      dropped = true;
    }
  });
  auto ok = RestoreToPhone(link, backups(), opts, row);
  stopPhone();
  ASSERT_FALSE(ok);
  EXPECT_TRUE(Is(ok.error(), ErrRestoreStopped));
  EXPECT_EQ(ok.error().Text(), "phone_stopped: the phone's Restore ended before the chain was in");
  EXPECT_EQ(count("sending"), 0);
}

TEST_F(Restore, HowThePhoneEnds) {
  struct Case {
    const char* name;
    std::string end;    // written once every piece is taken
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"restored", R"({"state":"restored"})", ""},
      {"failed without a reason", R"({"state":"failed"})",
       "restore_failed: the phone's Restore ended (error)"},
      {"failed with a reason", R"({"state":"wrong_code","reason":"the codes did not match"})",
       "restore_wrong_code: the phone's Restore ended (the codes did not match)"},
      {"not JSON", "this is not JSON", "read Restore/end.json: "},
  };
  BackupRow row = chain();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string taken;
    std::atomic<int> most{0};
    takePieces(
        taken, most, [&] { phoneEnds(c.end); }, expectedStream(row).size());
    auto ok = RestoreToPhone(link, backups(), opts, row);
    stopPhone();
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << ok.error().Text();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_TRUE(ok.error().Text().starts_with(c.error)) << ok.error().Text();
    }
  }
}

TEST_F(Restore, AnEndWhilePiecesAreStillGoingFails) {
  BackupRow row = chain();
  opts.Piece = 500;
  startScript([&] {
    if (platform::Stat(phone() + "/Restore/000002.seg") &&
        !platform::Stat(phone() + "/Restore/end.json")) {
      phoneEnds(R"({"state":"restored"})");
    }
  });
  auto ok = RestoreToPhone(link, backups(), opts, row);
  stopPhone();
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Text(), "restore_failed");
}

TEST_F(Restore, ClearingTakesOnlyOurNames) {
  for (const char* name : {"stream.json", "end.json", "000001.seg", "000002.seg.part",
                           "stream.json.part", "notes.txt", "1.seg", "00000a.seg", "keep"}) {
    dir.Write(std::string("phone/Restore/") + name, "x");
  }
  ASSERT_TRUE(ClearRestore(link));
  std::vector<std::string> left;
  auto entries = platform::ReadDir(phone() + "/Restore").value();
  for (const auto& e : entries)
    left.push_back(e.Name);
  EXPECT_EQ(left, (std::vector<std::string>{"00000a.seg", "1.seg", "keep", "notes.txt"}));
  ASSERT_TRUE(platform::RemoveAll(phone() + "/Restore"));
  EXPECT_TRUE(ClearRestore(link));  // no Restore area at all

  const std::pair<const char*, bool> owned[] = {
      {"stream.json", true},      {"end.json", true},
      {"123456.seg", true},       {"123456.seg.part", true},
      {"end.json.part", true},    {"1234567.seg", false},
      {"12345x.seg", false},      {"123456.seg.part.part", false},
      {"stream.json.tmp", false},
  };
  for (const auto& [name, want] : owned)
    EXPECT_EQ(RestoreOwned(name), want) << name;
}

TEST_F(Restore, LeftoversOfAnEarlierRestoreGoBeforeTheNewStream) {
  BackupRow row = chain();
  dir.Write("phone/Restore/000007.seg.part", "old piece");
  dir.Write("phone/Restore/end.json", R"({"state":"restored"})");
  dir.Write("phone/Restore/photo.jpg", "not ours");
  startSim();
  auto ok = RestoreToPhone(link, backups(), opts, row);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_FALSE(platform::Stat(phone() + "/Restore/000007.seg.part"));
  EXPECT_EQ(dir.Read("phone/Restore/photo.jpg"), "not ours");
}

// A link on which the phone looks each time the computer lists, until it has
// taken the first piece; the cable is then pulled.
class pulledAfterOnePiece : public protocol::Transport {
 public:
  pulledAfterOnePiece(protocol::Transport& t, phonesim::Sim& phone) : t_(t), phone_(phone) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    return t_.Create(path);
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    if (pulled_) return Fail(Error("list " + path + ": the cable is out"));
    bool waiting = has("000001.seg");
    if (auto ok = phone_.Step(); !ok) return Fail(std::move(ok).error());
    if (waiting && !has("000001.seg")) pulled_ = true;
    return t_.List(path);
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override { return t_.Open(path); }
  Status RemoveAll(const std::string& path) override { return t_.RemoveAll(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return t_.Rename(from, to);
  }

 private:
  bool has(const std::string& name) {
    auto listed = t_.List(kRestoreArea);
    if (!listed) return false;
    return std::ranges::any_of(*listed, [&](const auto& e) { return e.Name == name; });
  }
  protocol::Transport& t_;
  phonesim::Sim& phone_;
  bool pulled_ = false;
};

// The phone took part of a stream the computer then gave up, and did not
// look again before the next Restore's stream came, cut into other pieces:
// it must begin that one afresh, not go on counting the old one's pieces.
TEST_F(Restore, AStreamGivenUpAndANewOneBeforeThePhoneLooksAgain) {
  BackupRow row = chain();
  phonesim::Options so;
  so.StateDir = dir / "sim";
  so.RestoreExpect = backups();
  sim = phonesim::Sim::Open(phone(), so).value();
  {
    pulledAfterOnePiece pulled(link, *sim);
    opts.Piece = 1000;
    ASSERT_FALSE(RestoreToPhone(pulled, backups(), opts, row));
  }
  EXPECT_FALSE(dir.Has("phone/Restore/stream.json"));
  // The phone looks again only once the new stream is there.
  opts.Emit = [this](const Event& e) {
    if (e.Value("state", "") != "waiting" || task.joinable()) return;
    task = std::thread([this] {
      while (!stopping.load()) {
        (void)sim->Step();
        std::this_thread::sleep_for(1ms);
      }
    });
  };
  opts.Piece = 700;
  auto ok = RestoreToPhone(link, backups(), opts, row);
  ASSERT_TRUE(ok) << ok.error().Text();
  for (const auto& name : row.Files) {
    EXPECT_EQ(dir.Read("sim/restored/" + name), dir.Read("backups/" + name)) << name;
  }
}

#ifdef CVN_FAULTS
// A Restore that fails on the computer's side takes its stream back: a
// phone left with it would wait for pieces that never come, and take the
// next Restore's stream for the old one.
TEST_F(Restore, AStreamGivenUpIsTakenBack) {
  namespace faults = platform::faults;
  BackupRow row = chain();
  opts.Piece = 1000;
  faults::ArmAt(faults::Call::Write, "000002.seg", ENOSPC);
  auto failed = RestoreToPhone(link, backups(), opts, row);
  faults::Stop();
  ASSERT_TRUE(faults::Fired());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(IsErrno(failed.error(), ENOSPC)) << failed.error().Text();
  EXPECT_FALSE(dir.Has("phone/Restore/stream.json"));
  startSim();
  auto ok = RestoreToPhone(link, backups(), opts, row);
  ASSERT_TRUE(ok) << ok.error().Text();
}
#endif

TEST_F(Restore, ABrokenFileStopsBeforeAnythingIsWritten) {
  using namespace testdata;
  BackupRow row = chain();
  struct Case {
    const char* name;
    std::string file, bytes, error;
  };
  std::string header = json::Line(json::Json(update("U1", "F", 2, "2025-02")));
  const Case cases[] = {
      {"blocks past the end", "2.cvbackup", frame(header, {"abc"}, ""),
       "2.cvbackup: a Backup's blocks run past its end"},
      {"header longer than 65,536 bytes", "2.cvbackup",
       frame(header + std::string(65537 - header.size(), ' '), {"a", "b"}, ""),
       "2.cvbackup: a Backup header out of bounds"},
      {"gone", "2.cvbackup", "", "2.cvbackup: "},
      {"a name that climbs out", "../x.cvbackup", "", R"(bad Backup name "../x.cvbackup")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackupRow r = row;
    if (c.file.starts_with("..")) {
      r.Files[1] = c.file;
    } else if (c.bytes.empty()) {
      ASSERT_TRUE(platform::Remove(backups() + "/" + c.file));
    } else {
      dir.Write("backups/" + c.file, c.bytes);
    }
    dir.Write("phone/Restore/000001.seg", "old");
    auto ok = RestoreToPhone(link, backups(), opts, r);
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().Text().starts_with(c.error)) << ok.error().Text();
    // Cleared, and nothing written.
    EXPECT_EQ(platform::ReadDir(phone() + "/Restore")->size(), 0u);
    row = chain();
  }
}

}  // namespace
}  // namespace cvn::backup
