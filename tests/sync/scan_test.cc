// SPDX-License-Identifier: LicenseRef-proprietary
// The phone scan against the simulator: a report counted by hand, every
// refusal of the list, the app that cannot scan, and the kept report.
#include <gmock/gmock.h>

#include <map>
#include <regex>

#include "base/path.h"
#include "sync/scan.h"
#include "sync_fixture.h"

namespace cvn::sync {

// Records shown as their JSON when a check fails.
void PrintTo(const ScanCounts& c, std::ostream* os) {
  *os << json::Json(c).dump();
}
void PrintTo(const ScanRow& r, std::ostream* os) {
  *os << json::Json(r).dump();
}

namespace {

using ::testing::HasSubstr;

// Every file under root with its content.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  auto entries = platform::ReadDir(path::Join(root, rel));
  if (!entries) return out;
  for (const auto& e : *entries) {
    const std::string r = path::JoinRel(rel, e.Name);
    if (e.Info.dir) {
      out.merge(snapshot(root, r));
    } else {
      out[r] = platform::ReadFile(path::Join(root, r)).value_or("?");
    }
  }
  return out;
}

// Down, up, gone, same, forgot, only.
ScanCounts counts(int64_t down, int64_t up, int64_t gone, int64_t same, int64_t forgot,
                  int64_t only) {
  ScanCounts c;
  c.Down = down;
  c.Up = up;
  c.Gone = gone;
  c.Same = same;
  c.Forgot = forgot;
  c.Only = only;
  return c;
}

ScanRow row(std::string id, std::string name, ScanCounts c, bool locked = false,
            bool closed = false) {
  ScanRow r;
  static_cast<ScanCounts&>(r) = c;
  r.ID = std::move(id);
  r.Name = std::move(name);
  r.Locked = locked;
  r.Closed = closed;
  return r;
}

class ScanTest : public SyncFixture {
 protected:
  // Serves the simulator on the phone's task (again, after stopPhone).
  void serve() {
    stopping = false;
    phoneTask = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(3), [this] { return !stopping.load(); }, [](const Error&) {});
    });
  }
  ScanResult scan() {
    opts.Wait = 5s;
    return ScanPhone(cfg, folder, opts);
  }
  // A Computer folder and a phone that have synced once, then changed on both
  // sides so that every count shows:
  //   top level:  c.jpg came down, the phone forgot it was sent (forgot);
  //               g.jpg is new on the phone (down); top.jpg is not picked (only)
  //   Loose/      a new folder, not picked (only)
  //   Pets/       d.jpg came down and was deleted on the computer (gone)
  //   Trips/      b.jpg went up (same); e.jpg is new and picked (up)
  //   Vault/      locked and closed on the phone: v.jpg waits there (down);
  //               the computer's s.jpg counts nothing
  void syncedThenChanged() {
    dir.Write("computer/Trips/b.jpg", "bbbb");
    dir.Write("computer/top.jpg", "top file");
    ASSERT_TRUE(folder.Pick("Trips", true));
    ASSERT_TRUE(folder.Save());
    auto& phone = startSim();
    stopPhone();
    pets = phone.AddCollection("Pets", "", false).value();
    vault = phone.AddCollection("Vault", "", false).value();
    c = phone.AddItem({{"c.jpg", "cc", ""}}, "").value();
    d = phone.AddItem({{"d.jpg", "dddd", ""}}, pets).value();
    serve();
    opts.ToPhone = opts.ToComputer = true;
    opts.Wait = 5s;
    RunResult r = Sync(cfg, folder, opts);
    ASSERT_EQ(r.State, "done") << r.Error;
    ASSERT_EQ(r.Sent, 1);
    ASSERT_EQ(r.Received, 2);
    opts.ToPhone = opts.ToComputer = false;
    stopPhone();

    ASSERT_TRUE(platform::Remove(dir / "computer/Pets/d.jpg"));
    dir.Write("computer/Trips/e.jpg", "eeeeee");
    dir.Write("computer/Vault/s.jpg", "secret");
    dir.Write("computer/Loose/l.jpg", "loose");
    ASSERT_TRUE(phone.AddItem({{"g.jpg", "ggg", ""}}, ""));
    ASSERT_TRUE(phone.AddItem({{"v.jpg", "vvvvv", ""}}, vault));
    ASSERT_TRUE(phone.LockCollection(vault));
    ASSERT_TRUE(phone.Unmark(c));
    folder = cvn::folder::OpenFolder(computer()).value();
    trips = folder.Picks.begin()->first;  // the one folder picked
    serve();
  }

  std::string pets, vault, trips, c, d;
};

TEST_F(ScanTest, EveryCountMatchesTheHandCountedFolder) {
  ASSERT_NO_FATAL_FAILURE(syncedThenChanged());
  const auto before = snapshot(computer());
  ScanResult r = scan();
  ASSERT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(r.Error, "");
  ASSERT_TRUE(r.Report);
  EXPECT_THAT(r.Report->Rows,
              ::testing::ElementsAre(row("", "", counts(1, 0, 0, 0, 1, 1)),
                                     row("folder:Loose", "Loose", counts(0, 0, 0, 0, 0, 1)),
                                     row(pets, "Pets", counts(0, 0, 1, 0, 0, 0)),
                                     row(trips, "Trips", counts(0, 1, 0, 1, 0, 0)),
                                     row(vault, "Vault", counts(1, 0, 0, 0, 0, 0), true, true)));
  EXPECT_EQ(r.Report->Total, counts(2, 1, 1, 1, 1, 2));
  EXPECT_EQ(snapshot(computer()), before) << "the Computer folder and its ledger are untouched";
  EXPECT_EQ(count("result"), 2);  // the Sync's and the scan's

  // The same report as the window keeps it.
  json::Json doc = r;
  EXPECT_EQ(doc["report"]["rows"][3]["up"], 1);
  EXPECT_EQ(doc["report"]["total"]["only"], 2);
  EXPECT_FALSE(doc.contains("error"));
}

TEST_F(ScanTest, AFolderThatLostItsLedgerStillKnowsWhatThePhoneHasSent) {
  ASSERT_NO_FATAL_FAILURE(syncedThenChanged());
  stopPhone();
  ASSERT_TRUE(platform::Remove(folder.StatePath("ledger.jsonl")));
  serve();
  ScanResult r = scan();
  ASSERT_EQ(r.State, "done") << r.Error;
  // Trips/b.jpg is the phone's sent item by its hash and size: "same".
  // Trips/b.jpg goes up again (the phone will call it a duplicate); d.jpg,
  // marked sent, is gone; c.jpg, no longer marked, would come down.
  EXPECT_EQ(r.Report->Total, counts(3, 2, 1, 1, 0, 3));
}

TEST_F(ScanTest, ABadListEndsAsRejectedAndTouchesNothing) {
  ASSERT_NO_FATAL_FAILURE(syncedThenChanged());
  const auto before = snapshot(computer());
  struct Case {
    const char* fault;
    const char* reason;
  } cases[] = {
      {"flip", "seal does not open"},
      {"wrong_key", "seal does not open"},
      {"wrong_seq", "not the list of this request"},
      {"short_box", "seal too short"},
      {"no_file", "no scan.json"},
      {"no_list", "no list"},
      {"repeat_id", "bad or repeated item id"},
      {"bad_collection", "bad collection id"},
      {"bad_name", "bad name"},
      {"bad_size", "bad size"},
      {"bad_sha", "bad sha256"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    stopPhone();
    sim->faults().BadScan = k.fault;
    serve();
    ScanResult r = scan();
    EXPECT_EQ(r.State, "scan_rejected");
    EXPECT_EQ(r.Error, std::string("scan_rejected: ") + k.reason);
    EXPECT_FALSE(r.Report);
  }
  EXPECT_EQ(snapshot(computer()), before);
}

TEST_F(ScanTest, AnAppWithoutScanListsAnotherVaultAndABusyFolder) {
  phonesim::Options old;
  old.Scan = 0;
  startSim(old);
  ScanResult r = scan();
  EXPECT_EQ(r.State, "scan_old");
  EXPECT_EQ(r.Error, "");
  EXPECT_FALSE(r.Report);
  EXPECT_FALSE(dir.Has("phone/" + area() + "/scan.json"));

  folder.SyncID = "another-vault";
  r = scan();
  EXPECT_EQ(r.State, "other_vault");
  EXPECT_FALSE(r.Report);

  auto held = folder.Lock();
  ASSERT_TRUE(held);
  r = scan();
  EXPECT_EQ(r.State, "busy");
  EXPECT_EQ(r.Error, "a Sync is running on this Computer folder");
}

TEST_F(ScanTest, TheKeptReportBelongsToItsFolderOnly) {
  const std::string home = dir / "home";
  ScanReport report;
  report.Rows.push_back(row("", "", counts(2, 0, 0, 0, 0, 0)));
  report.Total.Down = 2;
  ASSERT_TRUE(SaveScan(home, computer(), 1'700'000'000'000, report));

  const std::string file = detail::savedScanFile(home, computer());
  EXPECT_EQ(path::Dir(file), home);
  const std::string name = path::Base(file);
  // std::regex: gtest's own on Windows knows no classes or counts.
  EXPECT_TRUE(std::regex_match(name, std::regex("scan-[0-9a-f]{16}\\.json"))) << name;
  EXPECT_NE(name, path::Base(detail::savedScanFile(home, computer() + "2")));

  auto [at, loaded] = LoadScan(home, computer());
  EXPECT_EQ(at, 1'700'000'000'000);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, report);

  auto [otherAt, other] = LoadScan(home, dir / "elsewhere");
  EXPECT_EQ(otherAt, 0);
  EXPECT_FALSE(other);

  // Kept files that cannot be believed count as none; an empty list counts.
  struct Case {
    const char* what;
    const char* text;
    bool counts;
  } cases[] = {
      {"another version", R"({"version":2,"folder":"%F","at":5,"report":{"rows":[]}})", false},
      {"another folder", R"({"version":1,"folder":"/x","at":5,"report":{"rows":[]}})", false},
      {"no time", R"({"version":1,"folder":"%F","at":0,"report":{"rows":[]}})", false},
      {"null rows", R"({"version":1,"folder":"%F","at":5,"report":{"rows":null}})", false},
      {"no report", R"({"version":1,"folder":"%F","at":5})", false},
      {"not JSON", "{", false},
      {"no rows yet", R"({"version":1,"folder":"%F","at":5,"report":{"rows":[]}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    if (auto at = text.find("%F"); at != std::string::npos) text.replace(at, 2, computer());
    ASSERT_TRUE(platform::WriteFile(file, text));
    auto [when, kept] = LoadScan(home, computer());
    EXPECT_EQ(kept.has_value(), c.counts);
    EXPECT_EQ(when, c.counts ? 5 : 0);
  }
}

}  // namespace
}  // namespace cvn::sync
