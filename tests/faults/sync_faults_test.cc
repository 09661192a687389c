// SPDX-License-Identifier: LicenseRef-proprietary
// Every file-system call of a Sync failing in turn: the run says so, loses
// and half-writes nothing on either side, and the next run ends where one
// clean run would have.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "checks.h"
#include "cli/cli.h"
#include "folder/arrange.h"
#include "folder/collmeta.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "loop.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#include "world.h"

namespace cvn::faultloop {
namespace {

using namespace std::chrono_literals;
namespace faults = platform::faults;

void write(const std::string& path, const std::string& bytes) {
  if (!platform::MkdirAll(path.substr(0, path.rfind('/'))) || !platform::WriteFile(path, bytes)) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string metaID(const std::string& dir) {
  folder::CollMeta m;
  if (!json::Decode(platform::ReadFile(dir + "/" + folder::kMetaName).value(), m)) return "";
  return m.ID;
}

// The names one computer gives its folders; two computers name theirs apart,
// so that neither meets a Collection of the other's name.
struct Names {
  std::string trips, beach, family, renamed, kept;
  uint32_t seed;
};
const Names kFirst{"Trips", "Beach", "Family", "Family 2024", "Private", 100};
const Names kSecond{"Work", "Garden", "Home", "Home 2024", "Notes", 200};

// A Computer folder with two picked Collections (one nested inside) and a
// folder kept on the computer, synced once with a phone that had items of
// its own; since then both sides added files, renamed a Collection and the
// phone made a new one and styled another.
void makeComputer(const Computer& c, const Names& n) {
  (void)folder::LoadConfig(c.Home).value();
  write(c.Root + "/" + n.trips + "/a.bin", Bytes(3000, n.seed + 1));
  write(c.Root + "/" + n.trips + "/b.bin", Bytes(12000, n.seed + 2));
  write(c.Root + "/" + n.trips + "/" + n.beach + "/c.bin", Bytes(7000, n.seed + 3));
  write(c.Root + "/" + n.family + "/d.bin", Bytes(5000, n.seed + 4));
  write(c.Root + "/" + n.kept + "/notes.txt", Bytes(800, n.seed + 5));
  write(c.Root + "/top.txt", Bytes(400, n.seed + 6));
  auto f = folder::OpenFolder(c.Root).value();
  if (!f.PickAll({n.trips, n.family}, true) || !f.Save()) throw std::runtime_error("cannot pick");
}

void changeComputer(const Computer& c, const Names& n) {
  write(c.Root + "/" + n.trips + "/f.bin", Bytes(4000, n.seed + 7));
  write(c.Root + "/" + n.family + "/g.bin", Bytes(2500, n.seed + 8));
  auto f = folder::OpenFolder(c.Root).value();
  if (!folder::RenameCollection(f, n.family, n.renamed)) throw std::runtime_error("rename");
}

void makeSyncWorld(const Paths& p, bool two) {
  makeComputer(p.First(), kFirst);
  if (two) makeComputer(p.Second(), kSecond);
  Opened w(p);
  {
    faults::Exempt phone;
    if (!w.Sim->AddItem({{"p1.bin", Bytes(6000, 11), ""}}, "")) throw std::runtime_error("item");
    auto album = w.Sim->AddCollection("Phone Album", "", false).value();
    if (!w.Sim->AddItem({{"p3.bin", Bytes(9000, 13), ""}}, album)) throw std::runtime_error("item");
  }
  std::vector<sync::Event> events;
  for (const auto& c : two ? std::vector{p.First(), p.Second()} : std::vector{p.First()}) {
    auto r = SyncOnce(w, c, events);
    if (r.State != "done") throw std::runtime_error("first Sync: " + r.State + " " + r.Error);
  }
  changeComputer(p.First(), kFirst);
  if (two) changeComputer(p.Second(), kSecond);
  faults::Exempt phone;
  std::string album, trips = metaID(p.First().Root + "/Trips");
  for (const auto& c : w.Sim->vault().Collections) {
    if (c.Name == "Phone Album") album = c.ID;
  }
  if (!w.Sim->RenameCollection(album, "Album") ||
      !w.Sim->StyleCollection(trips, std::string(folder::Icons[3]),
                              std::string(folder::Colors[2].Hex))) {
    throw std::runtime_error("phone changes");
  }
  auto fresh = w.Sim->AddCollection("Phone New", "", false).value();
  if (!w.Sim->AddItem({{"p4.bin", Bytes(3500, 14), ""}}, fresh) ||
      !w.Sim->AddItem({{"p5.bin", Bytes(7500, 15), ""}}, "")) {
    throw std::runtime_error("phone items");
  }
}

// What every faulted run is held against.
struct Reference {
  std::vector<View> computers;    // after one clean run, per computer
  View phone;                     // the vault after it
  std::set<std::string> offered;  // contents that may come to a computer
  faults::Counts counts;          // the calls of the clean run
};

std::set<std::string> offeredOf(const phonesim::Sim& sim) {
  std::set<std::string> out;
  for (const auto& item : sim.vault().Items) {
    for (const auto& f : item.Files)
      out.insert(f.SHA256);
  }
  return out;
}

// How the runs of a case are made: one computer or two at once, and whether
// a plan keeps taking the lock meanwhile.
struct Shape {
  bool two = false;
  bool plan = false;
};

// Runs the Syncs of one round: the computers at once when there are two.
std::vector<sync::RunResult> syncRound(Opened& w, const std::vector<Computer>& cs,
                                       std::vector<std::vector<sync::Event>>& events) {
  events.assign(cs.size(), {});
  std::vector<sync::RunResult> out(cs.size());
  std::vector<std::thread> others;
  for (size_t i = 1; i < cs.size(); i++)
    others.emplace_back([&, i] { out[i] = SyncOnce(w, cs[i], events[i]); });
  out[0] = SyncOnce(w, cs[0], events[0]);
  for (auto& t : others)
    t.join();
  return out;
}

std::vector<Computer> computersOf(const Paths& p, const Shape& s) {
  return s.two ? std::vector{p.First(), p.Second()} : std::vector{p.First()};
}

// `plan` on the first Computer folder, again and again until stop: a brief
// taker of the lock beside the run. Its own calls are not the ones failed.
class Planner {
 public:
  // Returns once the first plan is done, so that the next ones meet the run.
  Planner(const Computer& c) : c_(c), task_([this] { loop(); }) {
    while (runs == 0)
      std::this_thread::sleep_for(1ms);
  }
  ~Planner() {
    stop_ = true;
    task_.join();
  }
  std::string problems;
  std::atomic<int> runs{0};

 private:
  void loop() {
    faults::Exempt own;
    auto cfg = folder::LoadConfig(c_.Home).value();
    cfg.Folder = c_.Root;
    if (!cfg.Save()) problems = "cannot set the Computer folder\n";
    while (!stop_) {
      std::ostringstream out, err;
      cli::Env env;
      env.Home = c_.Home;
      env.Stdout = &out;
      env.Stderr = &err;
      int code = cli::Run({"plan", "--json"}, env);
      runs++;
      if (code != 0 && code != 3 && problems.empty()) {
        problems = "plan beside the run ended " + std::to_string(code) + ": " + out.str() +
                   err.str() + "\n";
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  Computer c_;
  std::atomic<bool> stop_{false};
  std::thread task_;
};

Reference reference(const Paths& base, const std::string& root, const Shape& s) {
  Paths p{root};
  CopyTree(base.Root, root);
  Opened w(p);
  Reference ref;
  {
    faults::Exempt phone;
    ref.offered = offeredOf(*w.Sim);
    // With two computers, the files of one reach the other through the phone.
    for (const auto& c : computersOf(p, s)) {
      for (const auto& [ino, f] : UserFilesOf(c.Root))
        ref.offered.insert(f.SHA256);
    }
  }
  std::vector<std::vector<sync::Event>> events;
  faults::Count();
  auto results = syncRound(w, computersOf(p, s), events);
  ref.counts = faults::Stop();
  // Two at once can meet in any order; one more round each settles them.
  if (s.two) (void)syncRound(w, computersOf(p, s), events);
  for (const auto& r : results) {
    if (r.State != "done") throw std::runtime_error("the clean run: " + r.State + " " + r.Error);
  }
  for (const auto& c : computersOf(p, s))
    ref.computers.push_back(ComputerView(c.Root));
  faults::Exempt phone;
  ref.phone = PhoneView(w.Sim->vault());
  return ref;
}

std::string oneCase(const Paths& base, const Reference& ref, const Case& fault,
                    const std::string& root, const Shape& s) {
  Paths p{root};
  CopyTree(base.Root, root);
  Opened w(p);
  const auto cs = computersOf(p, s);
  std::vector<UserFiles> before;
  for (const auto& c : cs)
    before.push_back(UserFilesOf(c.Root));
  std::vector<std::vector<sync::Event>> events;
  std::vector<sync::RunResult> results;
  std::string out;
  faults::Counts counted;
  {
    std::optional<Planner> planner;
    if (s.plan) planner.emplace(cs[0]);
    fault.Arm();
    results = syncRound(w, cs, events);
    // A run may meet the plan's lock held past its short wait on a busy
    // machine: that run did nothing, and is made again with the call armed
    // anew. The armed call may have struck elsewhere meanwhile (every thread
    // but the plan's own counts); only a failed flock makes "busy" the answer
    // to the failure.
    auto byPlan = [] {
      auto f = faults::Fired();
      return !f || f->Kind != faults::Call::Flock;
    };
    for (int again = 0; s.plan && again < 5 && results[0].State == "busy" && byPlan(); again++) {
      fault.Arm();
      results = syncRound(w, cs, events);
    }
    counted = faults::Stop();
    if (planner) {
      std::string found = planner->problems;
      planner.reset();
      out += found;
    }
  }
  const auto fired = faults::Fired();
  faults::Exempt checking;
  std::string said;
  for (size_t i = 0; i < cs.size(); i++) {
    said +=
        "run " + std::to_string(i + 1) + ": " + results[i].State + " " + results[i].Error + "\n";
    // Two runs at once end in no one order: a run that ended "done" is held
    // only to what follows (nothing lost or half-written, the next runs meet
    // the clean ones), not compared with one clean round.
    bool recovered = s.two || (ComputerView(cs[i].Root) == ref.computers[i] &&
                               PhoneView(w.Sim->vault()) == ref.phone);
    // With two at once only the run whose call failed must say so.
    bool mine = !s.two || !fired || fired->Path.find(cs[i].Root + "/") != std::string::npos ||
                fired->Path.find(cs[i].Home + "/") != std::string::npos;
    bool userFile = false;
    if (fired && (fired->Kind == faults::Call::Open || fired->Kind == faults::Call::Read)) {
      for (const auto& [ino, f] : before[i])
        userFile |= fired->Path == cs[i].Root + "/" + f.Rel;
    }
    if (mine) {
      out += OutcomeProblems(results[i].State, results[i].Error, results[i].Failed, events[i],
                             fired, p.Phone(), recovered, userFile);
    }
    // A full disk is answered with the free space left; when that question
    // fails too, the run says so without a figure.
    if (mine && fault.Then && results[i].State == "pc_no_space") {
      if (counted[faults::Call::Statvfs] == 0) out += "a full disk without the free space asked\n";
      if (!s.two && results[i].FreeBytes != 0)
        out += "free space told though it could not be read\n";
    }
    out += ComputerProblems(cs[i].Root, before[i], ref.offered);
  }
  for (const auto& v : VaultProblems(*w.Sim))
    out += v + "\n";
  // The next clean runs end where clean runs from the start ended.
  for (int round = 0; round < (s.two ? 2 : 1); round++) {
    auto again = syncRound(w, cs, events);
    for (const auto& r : again) {
      if (r.State != "done") out += "the next Sync ended " + r.State + ": " + r.Error + "\n";
    }
  }
  for (size_t i = 0; i < cs.size(); i++) {
    if (auto d = Difference(ref.computers[i], ComputerView(cs[i].Root)); !d.empty()) {
      out += "the Computer folder differs from one clean run's:\n" + d;
    }
  }
  if (auto d = Difference(ref.phone, PhoneView(w.Sim->vault())); !d.empty()) {
    out += "the phone differs from one clean run's:\n" + d;
  }
  if (out.empty()) return out;
  return (fired ? "failed: " + std::string(faults::Name(fired->Kind)) + " " + fired->Path
                : std::string("no call failed")) +
         "\n" + said + out;
}

void loop(const Shape& s, int perKind) {
  testing::TempDir dir;
  Paths base{dir / "base"};
  makeSyncWorld(base, s.two);
  const Reference ref = reference(base, dir / "ref", s);
  RunLoop(ref.counts, perKind, 120s, dir.path(),
          [&](const Case& c, const std::string& root) { return oneCase(base, ref, c, root, s); });
}

TEST(SyncFaults, EachCallFailingInTurn) {
  loop(Shape{}, 6);
}

// Two computers, each with its Computer folder, syncing with one phone at
// once; the failed call is counted across both runs.
TEST(SyncFaults, TwoComputersAtOnce) {
  loop(Shape{.two = true}, 3);
}

// A plan takes the folder's brief lock again and again while the run goes.
TEST(SyncFaults, WithAPlanBeside) {
  loop(Shape{.plan = true}, 3);
}

// The records of two ledgers, map by map.
bool sameRecords(const folder::Ledger& a, const folder::Ledger& b) {
  if (a.Seen != b.Seen || a.Paths != b.Paths || a.Hashes.size() != b.Hashes.size() ||
      a.Synced.size() != b.Synced.size()) {
    return false;
  }
  for (const auto& [rel, h] : a.Hashes) {
    auto it = b.Hashes.find(rel);
    if (it == b.Hashes.end() || it->second.Size != h.Size || it->second.Mtime != h.Mtime ||
        it->second.SHA256 != h.SHA256 || it->second.Check != h.Check) {
      return false;
    }
  }
  for (const auto& [sha, x] : a.Synced) {
    auto it = b.Synced.find(sha);
    if (it == b.Synced.end() || it->second.ItemID != x.ItemID || it->second.Path != x.Path ||
        it->second.Size != x.Size) {
      return false;
    }
  }
  return true;
}

// The ledger of a real run cut at every byte of its last three records, as a
// power cut leaves it: reading loads exactly the records before the cut, and
// opening for appending keeps exactly those lines.
TEST(TornLedger, EveryCutOfTheLastThreeRecordsLoadsTheRecordsBeforeIt) {
  testing::TempDir dir;
  Paths p{dir / "world"};
  makeSyncWorld(p, false);
  {
    Opened w(p);
    std::vector<sync::Event> events;
    ASSERT_EQ(SyncOnce(w, p.First(), events).State, "done");
  }
  const std::string ledger = platform::ReadFile(p.First().Root + "/.cvn/ledger.jsonl").value();
  ASSERT_EQ(ledger.back(), '\n');
  size_t from = ledger.size() - 1;
  for (int records = 0; records < 3; records++)
    from = ledger.rfind('\n', from - 1);
  ASSERT_NE(from, std::string::npos) << "fewer than four records";
  const std::string cut = dir / "cut", whole = dir / "whole";
  ASSERT_TRUE(platform::MkdirAll(cut + "/.cvn") && platform::MkdirAll(whole + "/.cvn"));
  for (size_t at = from + 1; at <= ledger.size(); at++) {
    SCOPED_TRACE("cut at " + std::to_string(at) + " of " + std::to_string(ledger.size()));
    const std::string complete = ledger.substr(0, ledger.rfind('\n', at - 1) + 1);
    ASSERT_TRUE(platform::WriteFile(whole + "/.cvn/ledger.jsonl", complete));
    ASSERT_TRUE(platform::WriteFile(cut + "/.cvn/ledger.jsonl", ledger.substr(0, at)));
    auto want = folder::ReadLedger(whole);
    auto read = folder::ReadLedger(cut);
    ASSERT_TRUE(want && read) << (read ? want.error().Text() : read.error().Text());
    EXPECT_TRUE(sameRecords(*read, *want));
    auto opened = folder::OpenLedger(cut);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_TRUE(sameRecords(*opened, *want));
    ASSERT_TRUE(opened->Close());
    EXPECT_EQ(platform::ReadFile(cut + "/.cvn/ledger.jsonl").value(), complete);
  }
}

}  // namespace
}  // namespace cvn::faultloop
