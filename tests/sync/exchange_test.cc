// SPDX-License-Identifier: LicenseRef-proprietary
// The Collections exchange on a real Computer folder, with the phone's
// Collections as a state written by hand, and one round trip with the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "folder/files.h"
#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "protocol/ids.h"
#include "sync/run_parts.h"
#include "sync/sync.h"
#include "testing/temp_dir.h"

namespace cvn::sync {
using namespace cvn::folder::detail;

using namespace cvn::folder;
namespace {

using namespace std::chrono_literals;

// The three stamps share one fixed-width UTC form and are ordered kOld before kMid before kNew. A
// test decides which side wins by the pair it hands to the computer and to the phone.
const std::string kOld = "2025-01-01T00:00:00.000Z";
const std::string kMid = "2025-06-01T00:00:00.000Z";
const std::string kNew = "2026-01-01T00:00:00.000Z";

// An empty parent puts the Collection at the top level, and an empty renamedAt stands for a name
// that carries no rename stamp.
protocol::PhoneCollection coll(const std::string& id, const std::string& name,
                               const std::string& parent = "", const std::string& renamedAt = "") {
  protocol::PhoneCollection c;
  c.ID = id;
  c.Name = name;
  c.ParentID.Value = parent;
  c.RenamedAt.Value = renamedAt;
  c.Open = true;
  return c;
}

class Exchange : public ::testing::Test {
 public:
  // The order matters: the Computer folder has to exist before it is opened, and the state folder
  // before a ledger is written by hand. SyncID is set in memory and not saved here. The table test
  // below also calls this in the middle of a test, so it must work on a temporary directory that
  // has been used before.
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(computer()));
    cfg = LoadConfig(dir / "home").value();
    folder = OpenFolder(computer()).value();
    folder.SyncID = "vault-1";
    ASSERT_TRUE(platform::MkdirAll(folder.StateDir()));
    opts.Transport = std::make_shared<links::Dir>(dir / "phone");
    opts.Emit = [this](const Event& e) { events.push_back(e); };
  }

  std::string computer() const { return dir / "computer"; }

  // A folder with its metadata.
  void collection(const std::string& rel, const std::string& id, const std::string& name,
                  const std::string& renamedAt = "") {
    // The path and the metadata name are separate arguments so that a test can make them disagree,
    // as a rename in the file manager does: folder "Holiday" with the name "Trip" inside.
    CollMeta m;
    m.ID = id;
    m.Name = name;
    m.RenamedAt.Value = renamedAt;
    ASSERT_TRUE(platform::MkdirAll(dir / ("computer/" + rel)));
    ASSERT_TRUE(writeMeta(dir / ("computer/" + rel), m));
  }
  CollMeta meta(const std::string& rel) {
    CollMeta m;
    // A function that returns a value cannot use ASSERT, so an unreadable file is reported with
    // its path and the caller goes on with a default CollMeta.
    EXPECT_TRUE(readJSONFile(dir / ("computer/" + rel + "/.cvn.json"), m)) << rel;
    return m;
  }
  // The parts of a run on the folder as it is now; phone none means no phone state.
  std::unique_ptr<RunParts> open(std::optional<std::vector<protocol::PhoneCollection>> phone) {
    // An empty vector is not the same as none: it is a phone that reported its state and has no
    // Collections.
    return std::make_unique<RunParts>(cfg, folder, opts, std::move(phone));
  }
  // Collections the ledger remembers from an earlier run.
  void remember(const std::string& t, const std::string& id, const std::string& path = "") {
    // This writes the ledger on the disk, so call it before open(), whose parts carry a ledger of
    // their own. The path is ignored for "seen"; any other word records a Collection with its
    // path.
    auto l = OpenLedger(computer()).value();
    ASSERT_TRUE(t == "seen" ? l.AddSeen(id) : l.AddColl(id, path));
    ASSERT_TRUE(l.Close());
  }
  int count(const std::string& side, const std::string& action) {
    int n = 0;
    for (const auto& e : events) {
      // The comparisons bind tighter than the addition, so an event adds 1 when all three fields
      // match and 0 otherwise.
      n += e["event"] == "collection" && e["side"] == side && e["action"] == action;
    }
    return n;
  }

  testing::TempDir dir;
  Config cfg;
  Folder folder;
  Options opts;
  std::vector<Event> events;
};

TEST_F(Exchange, EveryFolderGetsAnIdentityAndACopyANewOne) {
  collection("Trip", "id-trip", "Trip");
  // Both folders will carry "id-trip" in their metadata. The remembered path "Trip" tells the
  // original from the copy; going by listing order would give the identity to "A copy".
  remember("coll", "id-trip", "Trip");
  // Copied with its metadata file; sorts before the original.
  collection("A copy", "id-trip", "Trip");
  ASSERT_TRUE(platform::MkdirAll(dir / "computer/Plain/Inner"));
  auto s = open(std::nullopt);
  ASSERT_TRUE(s->collections.assignIDs());
  EXPECT_EQ(meta("Trip").ID, "id-trip");
  std::string copy = meta("A copy").ID;
  EXPECT_NE(copy, "id-trip");
  EXPECT_EQ(copy.size(), 36u);
  EXPECT_FALSE(meta("Plain").ID.empty());
  // A nested folder is named by its last path component, while the ledger keeps the whole path
  // "Plain/Inner".
  EXPECT_EQ(meta("Plain/Inner").Name, "Inner");
  EXPECT_EQ(s->ledger.Paths.at(copy), "A copy");
  EXPECT_EQ(s->ledger.Paths.at(meta("Plain/Inner").ID), "Plain/Inner");
}

TEST_F(Exchange, AFolderWhoseMetadataWasLostGetsItsIdentityBack) {
  // The folder has no metadata file, so the path is the one link between "Trip" and its old
  // identity. A fresh ID would make it a different Collection.
  remember("coll", "id-old", "Trip");
  ASSERT_TRUE(platform::MkdirAll(dir / "computer/Trip"));
  auto s = open(std::nullopt);
  ASSERT_TRUE(s->collections.assignIDs());
  EXPECT_EQ(meta("Trip").ID, "id-old");
}

TEST_F(Exchange, RenamesAndStylesMeetTheNewerSide) {
  struct Case {
    const char* what;
    std::string localRenamedAt;  // the computer's renamedAt of "Trip"
    protocol::PhoneCollection phone;
    std::vector<std::string> siblings;  // other folders beside it
    std::string folderAfter;            // where the folder is afterwards
    std::string nameAfter;              // its metadata name
    bool opForPhone;                    // the next request carries an op
  };
  // The folder name and the metadata name can part: "aux" becomes the folder "_aux" but stays
  // "aux" in the metadata, so the phone's name is not altered by what a disk accepts. Equal stamps
  // move nothing and send nothing, since neither side is newer.
  const Case cases[] = {
      {"the phone renamed later",
       kOld,
       coll("id-trip", "Holiday", "", kNew),
       {},
       "Holiday",
       "Holiday",
       false},
      {"the phone's name is taken in another case",
       kOld,
       coll("id-trip", "Holiday", "", kNew),
       {"HOLIDAY"},
       "Holiday (2)",
       "Holiday",
       false},
      {"the phone's name is no Windows name",
       kOld,
       coll("id-trip", "aux", "", kNew),
       {},
       "_aux",
       "aux",
       false},
      {"the phone's name climbs", kOld, coll("id-trip", "..", "", kNew), {}, "_", "..", false},
      {"the computer renamed later",
       kNew,
       coll("id-trip", "Holiday", "", kMid),
       {},
       "Trip",
       "Trip",
       true},
      {"same stamps", kMid, coll("id-trip", "Holiday", "", kMid), {}, "Trip", "Trip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is rebuilt by hand for each row. The temporary directory is a member and
    // outlives TearDown, so the Computer folder and the collected events have to be cleared before
    // SetUp runs again.
    TearDown();
    (void)platform::RemoveAll(computer());
    events.clear();
    SetUp();
    collection("Trip", "id-trip", "Trip", c.localRenamedAt);
    // The file proves that the folder itself was moved: a new folder with the right metadata would
    // lack it.
    dir.Write("computer/Trip/a.jpg", "a");
    for (const auto& s : c.siblings)
      ASSERT_TRUE(platform::MkdirAll(dir / ("computer/" + s)));
    opts.ToPhone = true;
    auto s = open(std::vector{c.phone});
    ASSERT_TRUE(s->collections.assignIDs());
    ASSERT_TRUE(s->collections.applyPhoneTree());
    EXPECT_EQ(meta(c.folderAfter).ID, "id-trip");
    EXPECT_EQ(meta(c.folderAfter).Name, c.nameAfter);
    EXPECT_EQ(dir.Read("computer/" + c.folderAfter + "/a.jpg"), "a");
    for (const auto& sibling : c.siblings)
      EXPECT_TRUE(dir.Has("computer/" + sibling));
    folder.Picks["id-trip"] = true;
    auto ops = s->collections.ops();
    ASSERT_TRUE(ops);
    // Only the row where the computer's stamp is newer (kNew against kMid) may produce an op.
    // Where the phone won, sending the name back would be an echo of its own rename.
    EXPECT_EQ(ops->size(), c.opForPhone ? 1u : 0u);
    if (c.opForPhone) {
      EXPECT_EQ((*ops)[0].Name, "Trip");
      EXPECT_EQ(count("phone", "renamed"), 1);
    }
    // A second pass moves no folder. A folder numbered for a clash takes the
    // number into its name, which then goes to the phone as a rename.
    auto again = open(std::vector{c.phone});
    ASSERT_TRUE(again->collections.assignIDs());
    ASSERT_TRUE(again->collections.applyPhoneTree());
    bool numbered = c.folderAfter.ends_with(")");
    EXPECT_EQ(meta(c.folderAfter).Name, numbered ? c.folderAfter : c.nameAfter);
    // The count spans both passes because the events are not cleared between them. "Holiday" gives
    // 1 + 0, "Holiday (2)" gives 1 + 1 for the move and the later name change, and an unmoved
    // "Trip" gives 0.
    EXPECT_EQ(count("computer", "renamed"), (c.folderAfter != "Trip") + numbered);
  }
}

TEST_F(Exchange, AFolderRenamedInTheFileManagerGoesToThePhone) {
  collection("Holiday", "id-trip", "Trip", kOld);
  opts.ToPhone = true;
  // The phone still has the old name with the same stamp as the metadata, so the difference can
  // come only from the folder's name on the disk. assignIDs() must notice it and set a later
  // stamp, or the phone's name would count as equally new.
  auto s = open(std::vector{coll("id-trip", "Trip", "", kOld)});
  ASSERT_TRUE(s->collections.assignIDs());
  CollMeta m = meta("Holiday");
  EXPECT_EQ(m.Name, "Holiday");
  EXPECT_TRUE(protocol::Later(m.RenamedAt.Value, kOld));
  EXPECT_EQ(count("computer", "renamed"), 1);
  auto ops = s->collections.ops();
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0].ID, "id-trip");
  EXPECT_EQ((*ops)[0].Name, "Holiday");
}

TEST_F(Exchange, AStyleFromThePhoneIsTakenWhenNewer) {
  collection("Trip", "id-trip", "Trip", kOld);
  // The rename stamps are equal, which keeps the name out of play. The computer has no StyledAt,
  // so the phone's stamp is the newer one and icon and color come across together.
  auto phone = coll("id-trip", "Trip", "", kOld);
  phone.Icon.Value = "airplane";
  phone.Color.Value = "#FF0000";
  phone.StyledAt.Value = kNew;
  auto s = open(std::vector{phone});
  ASSERT_TRUE(s->collections.applyPhoneTree());
  EXPECT_EQ(meta("Trip").Icon.Value, "airplane");
  EXPECT_EQ(meta("Trip").Color.Value, "#FF0000");
  EXPECT_EQ(meta("Trip").StyledAt.Value, kNew);
}

TEST_F(Exchange, CollectionsOnlyThePhoneHasBecomeFolders) {
  remember("coll", "id-gone", "Gone");  // the user deleted its folder
  // Seven Collections are offered and six are made, as "id-gone" is in the ledger without a
  // folder. X is listed before its parent Y, so the result cannot depend on parents coming first.
  auto s =
      open(std::vector{coll("id-new", "New"), coll("id-inner", "Inner", "id-new"),
                       coll("id-gone", "Gone"), coll("id-x", "X", "id-y"),
                       coll("id-y", "Y", "id-x"), coll("id-con", "con"), coll("id-meta", ".cvn")});
  ASSERT_TRUE(s->collections.applyPhoneTree());
  EXPECT_EQ(meta("New").ID, "id-new");
  EXPECT_EQ(meta("New/Inner").ID, "id-inner");
  EXPECT_FALSE(dir.Has("computer/Gone"));
  // A parent cycle ends at the top level.
  EXPECT_EQ(meta("Y/X").ID, "id-x");
  EXPECT_EQ(meta("Y").ID, "id-y");
  // "con" is a reserved device name on Windows, and ".cvn" is the name of the state folder inside
  // the Computer folder. Both get an underscore in front on the disk.
  EXPECT_EQ(meta("_con").ID, "id-con");
  EXPECT_EQ(meta("_con").Name, "con");
  EXPECT_EQ(meta("_.cvn").ID, "id-meta");
  EXPECT_EQ(count("computer", "created"), 6);
  EXPECT_EQ(s->ledger.Paths.at("id-inner"), "New/Inner");
  // Nothing beside the Computer folder but the phone's own folder.
  std::vector<std::string> beside;
  auto listed = platform::ReadDir(dir.path()).value();
  for (const auto& e : listed)
    beside.push_back(e.Name);
  EXPECT_EQ(beside, (std::vector<std::string>{"computer", "home", "phone"}));
}

#ifdef CVN_FAULTS
// A folder made for a phone's Collection whose metadata cannot be written
// goes again: left there, the next run would take it for a folder of the
// user's and make the Collection's folder under a numbered name beside it.
TEST_F(Exchange, AFolderWhoseMetadataFailsIsNotLeftBehind) {
  namespace faults = platform::faults;
  // The two faults leave different remains: a failed open leaves an empty folder, a failed write
  // may also leave the metadata file in it. Both have to be removed.
  for (auto kind : {faults::Call::Open, faults::Call::Write}) {
    SCOPED_TRACE(faults::Name(kind));
    (void)platform::RemoveAll(dir / "computer/New");
    auto s = open(std::vector{coll("id-new", "New")});
    // Armed after open() so that preparing the run is not hit, and stopped before the checks so
    // that they run undisturbed. Without the Fired() check a path that no longer matches would go
    // unnoticed.
    faults::ArmAt(kind, "New/.cvn.json", EIO);
    auto applied = s->collections.applyPhoneTree();
    faults::Stop();
    ASSERT_TRUE(faults::Fired());
    EXPECT_FALSE(applied);
    EXPECT_FALSE(dir.Has("computer/New"));
  }
}
#endif

TEST_F(Exchange, NewFoldersGoToThePhoneOnTheWayToPickedOnes) {
  collection("Outer", "id-outer", "Outer");
  collection("Outer/Picked", "id-picked", "Picked");
  collection("Other", "id-other", "Other");
  collection("Deleted", "id-deleted", "Deleted");
  collection("Deleted/Inside", "id-inside", "Inside");
  // The phone has had "id-deleted" before and no longer lists it, so it counts as deleted there.
  // Its child "Inside" is picked and must still not bring it back.
  remember("seen", "id-deleted");
  folder.Picks["id-picked"] = true;
  folder.Picks["id-inside"] = true;
  ASSERT_TRUE(folder.Save());
  opts.ToPhone = true;
  auto s = open(std::vector<protocol::PhoneCollection>{});
  auto ops = s->collections.ops();
  ASSERT_TRUE(ops);
  std::vector<std::string> ids;
  for (const auto& op : *ops)
    ids.push_back(op.ID);
  // The parent has to come before the child, because the second op names "id-outer" as its parent.
  // "Other" is neither picked nor above a picked folder and stays at home.
  EXPECT_EQ(ids, (std::vector<std::string>{"id-outer", "id-picked"}));
  EXPECT_EQ((*ops)[1].ParentID.Value, "id-outer");
  EXPECT_TRUE((*ops)[0].ParentID.Empty());
  // Not picked itself: it must not count as picked once it is on the phone.
  auto saved = OpenFolder(computer()).value();
  EXPECT_EQ(saved.Picks.at("id-outer"), false);
  EXPECT_EQ(count("phone", "created"), 2);
}

TEST_F(Exchange, ALockWishStaysUntilThePhoneReportsTheLock) {
  CollMeta m;
  m.ID = "id-trip";
  m.Name = "Trip";
  m.LockOnPhone = true;
  ASSERT_TRUE(platform::MkdirAll(dir / "computer/Trip"));
  ASSERT_TRUE(writeMeta(dir / "computer/Trip", m));
  opts.ToPhone = true;
  auto open1 = open(std::vector{coll("id-trip", "Trip")});
  // The phone's state says the Collection is not locked yet, so the mark stays and the op repeats
  // the wish. Dropping it once the request was sent would lose the wish if the phone never carried
  // it out.
  ASSERT_TRUE(open1->collections.dropLockMarks());
  EXPECT_TRUE(meta("Trip").LockOnPhone);
  auto ops = open1->collections.ops();
  ASSERT_TRUE(ops);
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_TRUE((*ops)[0].LockOnPhone);
  auto locked = coll("id-trip", "Trip");
  locked.Locked = true;
  auto open2 = open(std::vector{locked});
  ASSERT_TRUE(open2->collections.dropLockMarks());
  EXPECT_FALSE(meta("Trip").LockOnPhone);
}

// The simulator takes the computer's Collections and gives its own back.
class ExchangeRun : public Exchange {
 public:
  // The flag is set before the join, or Serve() would not end. The test may have joined already,
  // hence the joinable() check; after a failed ASSERT this join is what keeps a running
  // std::thread from being destroyed, which would end the program.
  void TearDown() override {
    stopping = true;
    if (phoneTask.joinable()) phoneTask.join();
  }
  std::unique_ptr<phonesim::Sim> sim;
  std::thread phoneTask;
  std::atomic<bool> stopping{false};
};

TEST_F(ExchangeRun, BothWaysWithTheSimulator) {
  // The fixture's "vault-1" is not the simulator's identity, so the folder starts without one.
  folder.SyncID.clear();
  opts.Wait = 2s;
  opts.Poll = 5ms;
  phonesim::Options so;
  so.StateDir = dir / "sim";
  sim = phonesim::Sim::Open(dir / "phone", so).value();
  std::string phoneOnly = sim->AddCollection("From the phone", "", false).value();
  ASSERT_TRUE(sim->Save());
  dir.Write("computer/Mine/a.jpg", "mine");
  ASSERT_TRUE(folder.Pick("Mine", true));
  ASSERT_TRUE(folder.Save());
  // From here until the join the simulator belongs to this thread. Its Collection is added and
  // saved before, and its vault is read after the join, so the two threads do not touch it at
  // once.
  phoneTask = std::thread([this] {
    sim->Serve(
        3ms, [this] { return !stopping.load(); }, [](const Error&) {});
  });
  opts.ToPhone = true;
  opts.ToComputer = true;
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "done") << r.Error;
  EXPECT_EQ(r.Sent, 1);
  EXPECT_EQ(meta("From the phone").ID, phoneOnly);
  std::string mine = meta("Mine").ID;
  stopping = true;
  phoneTask.join();
  ASSERT_NE(sim->vault().FindCollection(mine), nullptr);
  EXPECT_EQ(sim->vault().FindCollection(mine)->Name, "Mine");
}

}  // namespace
}  // namespace cvn::sync
