// SPDX-License-Identifier: LicenseRef-proprietary
// Taking a Backup from the phone: with the simulator for whole runs, with a
// hand-written phone where a precise piece or job matters.
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/mount.h>
#endif

#include "backup/backup.h"
#include "backup_fixture.h"
#include "folder/hash.h"
#include "phonesim/sha.h"
#include "platform/faults.h"
#include "sync/sync_fixture.h"

#ifndef EDQUOT  // Windows has no quota number: a full disk is ENOSPC alone
#define EDQUOT ENOSPC
#endif

namespace cvn::backup {
using namespace cvn::backup::detail;

using namespace cvn::folder;
using namespace cvn::sync;
namespace {

class TakeBackup : public SyncFixture {
 public:
  void SetUp() override {
    SyncFixture::SetUp();
    ASSERT_TRUE(platform::MkdirAll(backups()));
  }
  std::string backups() const { return dir / "backups"; }
  BackupResult take(const Folder* f = nullptr) { return BackupPhone(cfg, f, backups(), opts); }
  std::vector<std::string> stored() { return backupNames(backups()).value(); }
  // Every entry of the Backup folder: stored files and any leftover.
  std::vector<std::string> everything(const std::string& folder) {
    std::vector<std::string> names;
    auto entries = platform::ReadDir(folder).value();
    for (const auto& e : entries)
      names.push_back(e.Name);
    return names;
  }
  std::vector<std::string> piecesOnPhone() {
    auto listed = link->List(area() + "/backup");
    std::vector<std::string> names;
    if (listed) {
      for (const auto& e : *listed)
        names.push_back(e.Name);
    }
    return names;
  }
  std::vector<std::string> shown() {
    std::lock_guard g(mu);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e["event"] == "backup") out.push_back(e["state"]);
    }
    return out;
  }

  // A hand-written phone that approves, answers every request with a ready
  // state carrying the job, and writes the state again when the job changes.
  void playJob(protocol::BackupJob job, int64_t backup = 1) {
    auto current = std::make_shared<protocol::BackupJob>(std::move(job));
    jobNow = current;
    auto last = std::make_shared<std::string>();
    auto answered = std::make_shared<int64_t>(-1);
    auto written = std::make_shared<std::string>();
    startScript([=, this] {
      if (auto h = readHello(); h && h->Nonce != *last) {
        *last = h->Nonce;
        protocol::Reply r;
        r.ComputerID = cfg.ComputerID;
        r.Nonce = h->Nonce;
        r.Status = protocol::kAllowed;
        r.SyncID = "vault-1";
        phoneWrites("reply.json", r);
      }
      protocol::Request req;
      auto found = protocol::ReadJSON(*link, area() + "/request.json", req);
      if (found && *found && !req.End) *answered = req.Seq;
      if (*answered < 0) return;
      auto st = state(*answered, "ready");
      st.Backup = backup;
      {
        std::lock_guard g(jobMu);
        st.BackupJob = *current;
      }
      std::string text = json::Line(json::Json(st));
      if (text == *written) return;
      *written = text;
      phoneWrites("state.json", st);
    });
  }
  void setJob(const std::function<void(protocol::BackupJob&)>& change) {
    std::lock_guard g(jobMu);
    change(*jobNow);
  }
  void putPiece(int n, const std::string& bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.seg", n);
    StringReader r(bytes);
    ASSERT_TRUE(protocol::WriteFile(*link, area() + "/backup/" + name, r));
  }
  // A Backup file cut into pieces of the given size, and its job.
  struct cut {
    std::string bytes;
    std::vector<std::string> pieces;
    protocol::BackupJob job;
  };
  cut makeBackup(size_t pieceBytes, const std::string& name = "phone.cvbackup") {
    cut c;
    c.bytes = testdata::file(testdata::full("F", "2025"), std::string(5000, 'b'));
    for (size_t at = 0; at < c.bytes.size(); at += pieceBytes)
      c.pieces.push_back(c.bytes.substr(at, pieceBytes));
    c.job.Status = "ready";
    c.job.File = name;
    c.job.Size = static_cast<int64_t>(c.bytes.size());
    c.job.SHA256 = phonesim::Sha256Of(c.bytes);
    c.job.Segments = static_cast<int64_t>(c.pieces.size());
    return c;
  }

  std::mutex jobMu;
  std::shared_ptr<protocol::BackupJob> jobNow;
};

// Hands the pieces over as a link that is not a local file would: they come
// through memory instead of being copied in the kernel.
class Plain : public Reader {
 public:
  explicit Plain(std::unique_ptr<Reader> inner) : inner_(std::move(inner)) {}
  Result<size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
  Status Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<Reader> inner_;
};

class PlainPieces : public protocol::Transport {
 public:
  explicit PlainPieces(protocol::TransportPtr inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    return inner_->Create(path);
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    return inner_->List(path);
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override {
    auto opened = inner_->Open(path);
    if (!opened || !path.ends_with(".seg")) return opened;
    return std::unique_ptr<Reader>(std::make_unique<Plain>(std::move(*opened)));
  }
  Status RemoveAll(const std::string& path) override { return inner_->RemoveAll(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }

 private:
  protocol::TransportPtr inner_;
};

// The cases that move bytes run both ways: copied in the kernel from a phone
// that is a local folder, and through memory from any other link.
class TakeBackupBothWays : public TakeBackup, public ::testing::WithParamInterface<bool> {
 public:
  void SetUp() override {
    TakeBackup::SetUp();
    if (GetParam()) opts.Transport = std::make_shared<PlainPieces>(link);
  }
};
INSTANTIATE_TEST_SUITE_P(Copies, TakeBackupBothWays, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "ThroughMemory" : "InKernel";
                         });

#ifdef CVN_FAULTS
// A run that stored its Backup but failed before telling the phone leaves
// a Backup the phone does not know it has given: the next run tells it
// first, and the new Backup follows that one instead of forking the chain
// (where the second of two updates of one Backup would not be listed).
TEST_F(TakeBackup, ABackupKeptByAFailedRunIsFollowedNotForked) {
  namespace faults = platform::faults;
  startSim();
  // The third request of a run is the one that says the Backup was taken.
  faults::ArmAt(faults::Call::Write, "request.json.part", EIO, 3);
  auto first = take();
  faults::Stop();
  ASSERT_TRUE(faults::Fired());
  EXPECT_EQ(first.State, "error");
  ASSERT_EQ(stored().size(), 1u);
  auto second = take();
  ASSERT_EQ(second.State, "done") << second.Error;
  auto rows = ListBackups(backups()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Files,
            (std::vector<std::string>{stored()[0] == second.File ? stored()[1] : stored()[0],
                                      second.File}));
}
#endif

TEST_F(TakeBackup, FullThenUpdateWithTheSimulator) {
  phonesim::Options so;
  so.BackupPieceBytes = 7000;
  so.BackupBodyBytes = 50000;
  so.BackupPaceMs = 50;
  so.BackupHoldLast = true;  // seen writing however busy the machine is
  startSim(so);
  opts.Wait = 5s;
  BackupResult r = take(&folder);
  ASSERT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Kind, "full");
  EXPECT_EQ(stored(), std::vector<std::string>{r.File});
  EXPECT_EQ(r.Size, platform::Stat(backups() + "/" + r.File)->Size);
  EXPECT_EQ(r.Size, platform::Stat(sim->stateDir() + "/made/" + r.File)->Size);
  // Every piece was taken off the phone; nothing but the file is left here.
  EXPECT_EQ(piecesOnPhone(), std::vector<std::string>{});
  EXPECT_EQ(everything(backups()), std::vector<std::string>{r.File});
  // The pieces came while the phone was writing them.
  auto states = shown();
  auto writing = std::find(states.begin(), states.end(), "writing");
  auto pulling = std::find(states.begin(), states.end(), "pulling");
  EXPECT_NE(writing, states.end());
  EXPECT_NE(pulling, states.end());
  EXPECT_LT(writing, pulling);
  EXPECT_EQ(count("result"), 0);  // the session's Sync-shaped result stays inside
  // The run carried no Computer folder: nothing bound, nothing cached.
  EXPECT_EQ(OpenFolder(computer()).value().SyncID, "");
  EXPECT_FALSE(platform::Stat(computer() + "/.cvn/phone.json"));

  BackupResult second = take(&folder);
  ASSERT_EQ(second.State, "done") << second.Error;
  EXPECT_EQ(second.Kind, "update");
  auto rows = ListBackups(backups()).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Updates, 1);
  EXPECT_EQ(rows[0].Files, (std::vector<std::string>{r.File, second.File}));
}

TEST_F(TakeBackup, PhoneOutcomes) {
  struct Case {
    const char* name;
    std::function<void(phonesim::Options&)> set;
    std::string state, reason, error;
  };
  const Case cases[] = {
      {"an app too old for Backups", [](auto& o) { o.Backup = 0; }, "backup_old", "", ""},
      {"the job fails",
       [](auto& o) {
         o.BackupOutcome = "failed";
         o.BackupReason = "vault_locked";
       },
       "backup_failed", "vault_locked", ""},
      {"the user cancels", [](auto& o) { o.BackupOutcome = "cancelled"; }, "backup_cancelled", "",
       ""},
      {"a name that climbs out", [](auto& o) { o.BackupName = "../x.cvbackup"; }, "error", "",
       R"(the phone named its Backup "../x.cvbackup")"},
      {"a name that ends in ..", [](auto& o) { o.BackupName = "x.cvbackup/.."; }, "error", "",
       R"(the phone named its Backup "x.cvbackup/..")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopPhone();
    stopping = false;
    (void)platform::RemoveAll(dir / "sim");
    phonesim::Options so;
    c.set(so);
    startSim(so);
    BackupResult r = take();
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(r.Reason, c.reason);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.File, "");
    EXPECT_EQ(everything(backups()), std::vector<std::string>{});
    EXPECT_FALSE(platform::Stat(dir / "x.cvbackup"));
    if (c.state == "backup_old") {
      // Never asked: the phone made no Backup file.
      EXPECT_FALSE(platform::Stat(dir / "sim/backups"));
    }
  }
}

TEST_F(TakeBackup, ANameInUseGetsANumberedVariant) {
  phonesim::Options so;
  so.BackupName = "phone.cvbackup";
  startSim(so);
  opts.Wait = 5s;  // the simulator answers late on a busy machine
  dir.Write("backups/phone.cvbackup", "an older file");
  BackupResult r = take();
  ASSERT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(r.File, "phone (2).cvbackup");
  EXPECT_EQ(dir.Read("backups/phone.cvbackup"), "an older file");
}

TEST_F(TakeBackup, ASyncHoldsTheFolder) {
  auto held = folder.Lock();
  ASSERT_TRUE(held);
  BackupResult r = take(&folder);
  EXPECT_EQ(r.State, "busy");
  EXPECT_EQ(r.Error, "a Sync is running on this Computer folder");
}

#ifdef CVN_FAULTS
// A full disk met while the folder's lock is taken is told as a full disk.
TEST_F(TakeBackup, AFullDiskBeforeThePhoneIsAsked) {
  namespace faults = platform::faults;
  struct Case {
    faults::Call kind;
    const char* path;
    int number;
    const char* state;
  };
  const Case cases[] = {
      {faults::Call::Mkdir, "/.cvn", ENOSPC, "pc_no_space"},
      {faults::Call::Open, "/.cvn/sync.lock", EDQUOT, "pc_no_space"},
      {faults::Call::Open, "/.cvn/sync.lock", EACCES, "error"},
      // The Backup folder's listing, before anything is asked of the phone.
      {faults::Call::Open, "/backups", ENOSPC, "pc_no_space"},
      {faults::Call::Open, "/backups", EDQUOT, "pc_no_space"},
      {faults::Call::Open, "/backups", EIO, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(faults::Name(c.kind)) + " " + c.state);
    faults::ArmAt(c.kind, c.path, c.number);
    BackupResult r = take(&folder);
    faults::Stop();
    ASSERT_TRUE(faults::Fired());
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(r.Error.find(Error::FromErrno(c.number).Text()) == std::string::npos, false)
        << r.Error;
  }
}
#endif

TEST_P(TakeBackupBothWays, ALatePieceIsWaitedFor) {
  auto c = makeBackup(2000);
  ASSERT_EQ(c.pieces.size(), 3u);
  opts.Wait = 3s;
  putPiece(1, c.pieces[0]);
  putPiece(3, c.pieces[2]);
  playJob(c.job);
  std::thread late([&] {
    std::this_thread::sleep_for(300ms);
    putPiece(2, c.pieces[1]);
  });
  BackupResult r = take();
  late.join();
  ASSERT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(dir.Read("backups/phone.cvbackup"), c.bytes);
  EXPECT_EQ(piecesOnPhone(), std::vector<std::string>{});
}

TEST_P(TakeBackupBothWays, PiecesThatCannotMakeTheFile) {
  struct Case {
    const char* name;
    std::function<void(cut&)> phone;  // changes the job and writes pieces
    std::string state, error;
  };
  const Case cases[] = {
      {"a piece never comes: the usual wait, not an endless one",
       [this](cut& c) {
         putPiece(1, c.pieces[0]);
         putPiece(3, c.pieces[2]);
       },
       "app_not_open", ""},
      {"more pieces than said",
       [this](cut& c) {
         c.job.Segments = 3;
         for (int i = 0; i < 3; i++)
           putPiece(i + 1, c.pieces[static_cast<size_t>(i)]);
         putPiece(4, "");
       },
       "error", "the phone said 3 pieces and 4 came"},
      {"a piece that is a folder",
       [this](cut& c) {
         putPiece(1, c.pieces[0]);
         ASSERT_TRUE(platform::MkdirAll(phoneDir() + "/" + area() + "/backup/000002.seg"));
       },
       "error", "the phone's Backup piece 000002.seg is a folder"},
      {"a size other than said",
       [this](cut& c) {
         c.job.Size += 10;
         for (int i = 0; i < 3; i++)
           putPiece(i + 1, c.pieces[static_cast<size_t>(i)]);
       },
       "error", "will be filled"},
      {"more bytes than said stop at once",
       [this](cut& c) {
         c.job.Size -= 10;
         for (int i = 0; i < 3; i++)
           putPiece(i + 1, c.pieces[static_cast<size_t>(i)]);
       },
       "error", "will be filled"},
      {"bytes beyond the size said stop before the next piece",
       [this](cut& c) {
         c.job.Size = 3990;
         for (int i = 0; i < 3; i++)
           putPiece(i + 1, c.pieces[static_cast<size_t>(i)]);
       },
       "error", "the Backup came 4000 bytes or with another hash than the phone said (3990)"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    stopPhone();
    stopping = false;
    ASSERT_TRUE(link->RemoveAll(area()));
    auto c = makeBackup(2000);
    tc.phone(c);
    std::string error = tc.error;
    if (error == "will be filled") {
      // Too many bytes are seen with the last piece, which brings them all.
      auto came = static_cast<int64_t>(c.bytes.size());
      error = "the Backup came " + std::to_string(came) +
              " bytes or with another hash than the phone said (" + std::to_string(c.job.Size) +
              ")";
    }
    playJob(c.job);
    opts.Wait = 400ms;
    BackupResult r = take();
    EXPECT_EQ(r.State, tc.state);
    EXPECT_EQ(r.Error, error);
    EXPECT_EQ(everything(backups()), std::vector<std::string>{});
  }
}

// A Backup folder on a small file system that fills while the pieces come.
TEST_P(TakeBackupBothWays, TheDiskFillsWhilePiecesArrive) {
#ifndef __linux__
  GTEST_SKIP() << "a small file system is mounted with Linux's tmpfs";
#else
  std::string small = dir / "small";
  ASSERT_TRUE(platform::MkdirAll(small));
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  }
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } cleanup{small};
  phonesim::Options so;
  so.BackupBodyBytes = 3'000'000;
  so.BackupPieceBytes = 256 * 1024;
  startSim(so);
  opts.Wait = 5s;
  BackupResult r = BackupPhone(cfg, nullptr, small, opts);
  EXPECT_EQ(r.State, "pc_no_space");
  EXPECT_NE(r.Error.find("no space left on device"), std::string::npos) << r.Error;
  EXPECT_EQ(everything(small), std::vector<std::string>{});
#endif
}

}  // namespace
}  // namespace cvn::backup
