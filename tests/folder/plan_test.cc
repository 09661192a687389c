// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/plan.h"

#include <gmock/gmock.h>

#include "folder/reading.h"
#include "folder_fixture.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

// Builds small folder trees and checks the plan made from them: what goes to the phone, what comes
// back, the state of each folder and whether it all fits. The plan helper runs the real chain of
// Scan, OpenLedger, Hash and MakePlan, so ledger records and folder picks must be in place before
// it is called. Phone states are built by hand, and a null state stands for a phone that is not
// known. The remaining tests cover the transfer times, the error classifiers and phone paths on
// their own.
class PlanTest : public FolderTest {
 protected:
  // Hash has to run before MakePlan, which compares files by digest. The tree is kept in the
  // fixture and so outlives the call, since the plan's pending entries point to files. A second
  // call replaces it, so take what you need from an earlier plan first.
  Plan plan(const protocol::State* state) {
    auto t = Scan(dir.path());
    EXPECT_TRUE(t);
    tree = std::move(*t);
    auto l = OpenLedger(dir.path());
    EXPECT_TRUE(l);
    EXPECT_TRUE(tree.Hash(*l, nullptr));
    return MakePlan(tree, folder, *l, state);
  }
  // Gives a folder the identity under which the phone state and the ledger's seen records know it.
  void meta(const std::string& rel, const std::string& id) {
    write(rel + "/.cvn.json", R"({"id":")" + id + R"(","name":"x"})");
  }
  protocol::State withCollections(std::vector<std::string> ids) {
    protocol::State s;
    for (auto& id : ids) {
      protocol::PhoneCollection c;
      c.ID = id;
      s.Collections.push_back(c);
    }
    return s;
  }
  Tree tree;
};

TEST_F(PlanTest, WithoutStateNothingUnpickedGoesAndEverythingFits) {
  write("a.jpg", "a");
  write("A/b.jpg", "b");
  Plan p = plan(nullptr);
  // Minus one marks an unknown budget; it is not a size, and the plan then counts as fitting.
  EXPECT_EQ(p.Budget, -1);
  EXPECT_TRUE(p.Fits);
  EXPECT_EQ(p.OverBytes, 0);
  ASSERT_EQ(p.Folders.size(), 2u);
  EXPECT_EQ(p.Folders[0].Path, ".");
  for (const auto& f : p.Folders)
    EXPECT_EQ(f.State, "computer_only");
  EXPECT_EQ(p.ToPhone.Files, 0);
}

TEST_F(PlanTest, SameContentIsPlannedOnceAndEmptyFilesAreBroken) {
  write("A/photo.jpg", "same");
  write("B/copy.jpg", "same");
  write("B/empty.jpg", "");
  // A pick on the root covers the folders below it too.
  folder.Picks["."] = true;
  Plan p = plan(nullptr);
  EXPECT_EQ(p.ToPhone.Files, 1);
  EXPECT_EQ(p.ToPhone.Largest, 4);
  EXPECT_EQ(p.Folders[1].State, "to_phone");
  // The 4 bytes are counted once, for folder A, which comes first. B adds nothing new to send, so
  // it already counts as on the phone.
  EXPECT_EQ(p.Folders[2].State, "on_phone");
  ASSERT_EQ(p.Broken.size(), 1u);
  EXPECT_EQ(p.Broken[0].Rel, "B/empty.jpg");
  EXPECT_EQ(p.Broken[0].Reason, "cut");
  ASSERT_EQ(p.pending.size(), 1u);
  EXPECT_EQ(p.pending[0].file->Rel, "A/photo.jpg");
  EXPECT_TRUE(p.pending[0].file->opened);
  json::Json j = p;
  // The pending list is for use inside the program and must not appear in the JSON.
  EXPECT_EQ(j.dump().find("pending\""), std::string::npos);
  EXPECT_EQ(j["budgetBytes"], -1);
}

TEST_F(PlanTest, PhoneStateDecidesPickedDeletedAndBudget) {
  write("Kept/a.jpg", std::string(500, 'a'));
  meta("Kept", "id-kept");
  write("Gone/b.jpg", "b");
  meta("Gone", "id-gone");
  write("Gone/Sub/c.jpg", "c");
  {
    auto l = OpenLedger(dir.path());
    // Deletion is inferred from two facts: the ledger has seen this id, and the phone state no
    // longer lists it.
    ASSERT_TRUE(l->AddSeen("id-gone"));
    ASSERT_TRUE(l->Close());
  }
  // A pick does not bring back a Collection deleted on the phone.
  folder.Picks["id-gone"] = true;
  protocol::State s = withCollections({"id-kept"});
  s.FreeBytes = 1000;
  s.ReserveBytes = 100;
  s.Outbound.Items = 3;
  s.Outbound.Bytes = 30;
  Plan p = plan(&s);
  EXPECT_EQ(p.Folders[1].Path, "Gone");
  EXPECT_EQ(p.Folders[1].State, "deleted_on_phone");
  EXPECT_EQ(p.Folders[2].State, "deleted_on_phone");  // under a deleted Collection
  EXPECT_EQ(p.Folders[3].Path, "Kept");
  EXPECT_TRUE(p.Folders[3].Picked);  // on the phone already
  EXPECT_EQ(p.Folders[3].State, "to_phone");
  EXPECT_TRUE(p.Broken.empty());
  // 1000 free bytes less the 100 in reserve. The single 500-byte file would fit by itself, but
  // being 100 over means that the plan asks for 1000 bytes, twice the file's size.
  EXPECT_EQ(p.Budget, 900);
  EXPECT_FALSE(p.Fits);
  EXPECT_EQ(p.OverBytes, 100);
  EXPECT_EQ(p.ToComputer.Files, 3);
  EXPECT_EQ(p.ToComputer.Bytes, 30);
}

TEST_F(PlanTest, SyncedContentIsNotSentAgain) {
  write("A/a.jpg", "a");
  folder.Picks["."] = true;
  Plan first = plan(nullptr);
  ASSERT_EQ(first.ToPhone.Files, 1);
  auto l = OpenLedger(dir.path());
  // The digest is copied into the ledger here, before the next plan call replaces the tree that
  // the first plan refers to.
  ASSERT_TRUE(l->AddSynced(first.pending[0].file->SHA256, "item", "A/a.jpg", 1));
  ASSERT_TRUE(l->Close());
  Plan p = plan(nullptr);
  EXPECT_EQ(p.ToPhone.Files, 0);
  EXPECT_EQ(p.Folders[1].State, "on_phone");
}

// Both ways count, and a started second is a whole one.
TEST(AndroidTimes, RoundUpTheBytesOfBothWays) {
  struct Case {
    int64_t toPhone, toComputer, normal, fast;
  };
  // The figures follow from 30,000,000 bytes a second for normal and 200,000,000 for fast, rounded
  // up. In the fifth case 200,000,001 bytes take 6.67 seconds, so 7, and just over one second, so
  // 2.
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 0, 1, 1},
      {30'000'000, 0, 1, 1},
      {30'000'000, 1, 2, 1},
      {100'000'000, 100'000'001, 7, 2},
      {0, 2'000'000'000'000, 66'667, 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.toPhone) + " + " + std::to_string(c.toComputer));
    Plan p;
    p.ToPhone.Bytes = c.toPhone;
    p.ToComputer.Bytes = c.toComputer;
    Times t = AndroidTimes(p);
    EXPECT_EQ(t.NormalSecs, c.normal);
    EXPECT_EQ(t.FastSecs, c.fast);
  }
}

TEST(Classifiers, ReadReasonAndDiskFullFollowTheSystemNumber) {
  // The error is wrapped in more text on purpose: the reason must come from the system number
  // inside, not from the message.
  EXPECT_EQ(readReason(Error::Wrap("open x", Error::FromErrno(EBUSY))), "file_in_use");
  EXPECT_EQ(readReason(Error::Wrap("open x", Error::FromErrno(ETXTBSY))), "file_in_use");
  EXPECT_EQ(readReason(Error::Wrap("open x", Error::FromErrno(EACCES))), "no_access");
  EXPECT_EQ(readReason(Error::Wrap("open x", Error::FromErrno(EPERM))), "no_access");
  EXPECT_EQ(readReason(Error::Wrap("read x", Error::FromErrno(EIO))), "read_failed");
  EXPECT_TRUE(diskFull(Error::Wrap("write x", Error::FromErrno(ENOSPC))));
#ifdef EDQUOT  // Windows' C library has no quota number
  EXPECT_TRUE(diskFull(Error::Wrap("write x", Error::FromErrno(EDQUOT))));
#endif
  EXPECT_FALSE(diskFull(Error::Wrap("write x", Error::FromErrno(EIO))));
  EXPECT_EQ(unopenable("/nonexistent/x"), "read_failed");
#ifdef _WIN32
  // A file another program holds open without sharing: in use, until it lets go.
  testing::TempDir dir;
  std::string file = dir.Write("held.jpg", "pixels");
  HANDLE held = CreateFileW(platform::win::SysPath(file).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(unopenable(file), "file_in_use");
  CloseHandle(held);
  EXPECT_EQ(unopenable(file), "");
#else
  EXPECT_EQ(unopenable("/proc/self/status"), "");
#endif
}

TEST(Classifiers, PhonePathJoinsNamesAndStopsOnCycles) {
  protocol::State s;
  protocol::PhoneCollection a, b;
  a.ID = "a";
  a.Name = "Trips";
  b.ID = "b";
  b.Name = "Rome";
  b.ParentID.Value = "a";
  s.Collections = {a, b};
  EXPECT_EQ(phonePath(s, "b"), "Trips/Rome");
  EXPECT_EQ(phonePath(s, "x"), "");
  // Now a and b are each other's parent, so the walk upwards has no natural end.
  s.Collections[0].ParentID.Value = "b";
  std::string cycle = phonePath(s, "b");
  // 63 slashes join 64 names, the length at which the walk gives up.
  EXPECT_EQ(std::count(cycle.begin(), cycle.end(), '/'), 63);
}

}  // namespace
}  // namespace cvn::folder
