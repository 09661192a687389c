// SPDX-License-Identifier: LicenseRef-proprietary
// The typed operations under the console and the window: their records, the
// paths they take and busy as an identity.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "folder/errors.h"
#include "folder/folder.h"
#include "ops/arrange.h"
#include "ops/folder.h"
#include "ops/plan.h"
#include "ops/status.h"
#include "testing/temp_dir.h"

namespace cvn::ops {
namespace {

// Runs the folder operations on real temporary directories and checks three things: the values and
// JSON they return, how they read the paths given to them, and how they fail. SetUp fills a
// Computer folder and binds it to home, after which a test hands an operation just home.path() and
// the operation finds the folder from there. Refused changes are judged on disk too, by comparing
// .cvn/folder.json before and after and looking for files that must not appear. The busy test
// takes the folder's lock itself, so it needs no running Sync.
class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    computer.Write("Trip/a.jpg", "aaaa");
    computer.Write("Trip/b.jpg", "bbbbbb");
    computer.Write("Notes/n.txt", "n");
    // Must come after home exists and before any operation: this call ties home to the folder, and
    // without it they fail with "no Computer folder yet".
    auto set = SetFolder(home.path(), computer.path());
    ASSERT_TRUE(set) << set.error().Text();
  }
  folder::Folder opened() {
    auto f = folder::OpenFolder(computer.path());
    // EXPECT rather than ASSERT, because a fatal assertion can't return from a function that has a
    // value to return; a failed open is recorded and the caller gets an empty Folder.
    EXPECT_TRUE(f);
    return f ? *f : folder::Folder{};
  }

  testing::TempDir home, computer, outside;
};

TEST_F(OpsTest, RecordsWriteTheConsolesDocuments) {
  // Whole lines are compared, so a renamed field, a changed order of keys or an added space fails
  // here.
  EXPECT_EQ(json::Line(json::Json(FolderSet{"/c", "s1"})), R"({"folder":"/c","syncId":"s1"})");
  EXPECT_EQ(json::Line(json::Json(Picked{{".", "Trip"}, true})),
            R"({"folders":[".","Trip"],"picked":true})");
  auto status = ReadStatus(home.path());
  ASSERT_TRUE(status) << status.error().Text();
  // The path and both IDs are replaced with fixed values so that the whole document can be
  // compared as text. The other fields stay as a home with no Sync behind it gives them, which is
  // why phone and last are null.
  status->Folder = "/c";
  status->ComputerID = "c1";
  status->SyncID = "s1";
  EXPECT_EQ(json::Line(json::Json(*status)),
            R"({"folder":"/c","computerId":"c1","syncId":"s1","syncing":false,"phone":null,)"
            R"("freeBytes":0,"reserveBytes":0,"last":null})");
  auto plan = MakePlan(home.path(), nullptr);
  ASSERT_TRUE(plan) << plan.error().Text();
  const json::Json doc = *plan;
  ASSERT_TRUE(doc.is_object());
  // First and last keys show that fields keep the order they were written in: sorted by name,
  // androidTime would come before folders.
  EXPECT_EQ(doc.begin().key(), "folders");
  EXPECT_EQ(std::prev(doc.end()).key(), "androidTime");
  EXPECT_EQ(doc["androidTime"], json::Json(plan->Times));
}

TEST_F(OpsTest, ChangesAnswerWithTheCollectionsRowAfterThem) {
  auto made = NewCollection(home.path(), ".", "Holidays");
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Path, "Holidays");
  // A name a command line would read as a flag is only a name here.
  auto renamed = RenameCollection(home.path(), "Holidays", "--help");
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ(renamed->Name, "--help");
  // Each step takes the path returned by the one before, so a wrong Path in any answer breaks the
  // next call. Here it is given as an absolute path, which must name the same collection as the
  // relative one.
  auto styled = StyleCollection(home.path(), computer / renamed->Path, "airplane", "sky");
  ASSERT_TRUE(styled) << styled.error().Text();
  EXPECT_EQ(styled->Icon.Value, "airplane");
  EXPECT_EQ(styled->Color.Value, "#6AA8FF");  // sky
  auto locked = LockCollection(home.path(), styled->Path, true);
  ASSERT_TRUE(locked) << locked.error().Text();
  EXPECT_TRUE(locked->LockOnPhone);
  auto moved = MoveCollection(home.path(), locked->Path, "Trip");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->Path, "Trip/" + locked->Path);
  auto rows = Collections(home.path());
  ASSERT_TRUE(rows) << rows.error().Text();
  // Trip and Notes from SetUp plus the collection made here, now Trip/--help: the move must not
  // leave a second row at the old path.
  ASSERT_EQ(rows->size(), 3u);

  // An absolute path and one with a trailing slash both come back relative and bare, in the order
  // given.
  auto picked = Pick(home.path(), {computer / "Trip", "Notes/"}, true);
  ASSERT_TRUE(picked) << picked.error().Text();
  EXPECT_EQ(picked->Folders, (std::vector<std::string>{"Trip", "Notes"}));
  auto added = Add(home.path(), {outside.Write("x.jpg", "xx")}, "Notes");
  ASSERT_TRUE(added) << added.error().Text();
  EXPECT_EQ(added->To, "Notes");
  EXPECT_EQ(added->Files, 1);
  auto file = RenameFile(home.path(), "Notes/x.jpg", "y.jpg");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(*file, "Notes/y.jpg");
}

TEST_F(OpsTest, APathOutsideTheFolderChangesNothing) {
  const std::string before = computer.Read(".cvn/folder.json");
  // The second climbs out step by step: Trip, back to the folder, then above it to x.
  for (const auto& given : {std::string(".."), std::string("Trip/../../x"), outside.path()}) {
    // Trip is valid and comes first, so this also shows that one bad path refuses the whole pick
    // instead of saving the good part.
    auto picked = Pick(home.path(), {"Trip", given}, true);
    ASSERT_FALSE(picked) << given;
    EXPECT_EQ(picked.error().Text(), given + " is not a folder in the Computer folder");
    auto made = NewCollection(home.path(), given, "New");
    ASSERT_FALSE(made) << given;
    EXPECT_EQ(made.error().Text(), given + " is not a folder in the Computer folder");
  }
  EXPECT_EQ(computer.Read(".cvn/folder.json"), before);
  EXPECT_FALSE(computer.Has("New"));
  auto rel = Rel(opened(), computer.path() + "\\Trip\\.\\");
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, "Trip");
}

// The failure's text, or a text that says there was none.
template <typename T>
std::string failure(const Result<T>& r) {
  // Turns results of different types into plain strings so one loop can compare them; "it worked"
  // matches no expected error, so an unexpected success fails the comparison.
  return r ? "it worked" : r.error().Text();
}

TEST_F(OpsTest, WithoutAComputerFolderEachSaysSo) {
  testing::TempDir empty;
  for (const auto& text :
       {failure(Collections(empty.path())), failure(MakePlan(empty.path(), nullptr)),
        failure(Pick(empty.path(), {"."}, true))}) {
    EXPECT_EQ(text, "no Computer folder yet: run cvn folder set <path>");
  }
  auto notFolder = SetFolder(home.path(), computer / "Trip/a.jpg");
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(notFolder.error().Text(), computer / "Trip/a.jpg" + " is not a folder");
}

// Another holder (a Sync) has the folder: every change fails as busy and
// changes nothing; the plan still reads.
TEST_F(OpsTest, AFolderHeldBySyncIsBusyForEveryChange) {
  // Made before the lock is taken, since making it is itself a change. The rename, move, icon and
  // lock cases need it to exist, so that busy is the reason they fail.
  ASSERT_TRUE(NewCollection(home.path(), ".", "Holidays"));
  // Must stay in scope to the end of the test: the cases, the file rename and the plan below all
  // run against a held folder.
  auto held = opened().Lock();
  ASSERT_TRUE(held);
  const std::string before = computer.Read(".cvn/folder.json");
  const std::string& h = home.path();
  const std::string source = outside.Write("x.jpg", "xx");
  struct Case {
    const char* name;
    std::function<Status()> run;
  };
  // The operations return different Result types; this drops the value and passes the error on
  // unchanged, so they fit one table and Is can still recognise ErrBusy.
  auto status = [](auto r) -> Status {
    if (!r) return Fail(r.error());
    return {};
  };
  const Case cases[] = {
      {"pick", [&] { return status(Pick(h, {"Trip"}, true)); }},
      {"new", [&] { return status(NewCollection(h, ".", "Other")); }},
      {"rename", [&] { return status(RenameCollection(h, "Holidays", "Away")); }},
      {"move", [&] { return status(MoveCollection(h, "Holidays", "Trip")); }},
      {"icon", [&] { return status(StyleCollection(h, "Holidays", "airplane", "")); }},
      {"lock", [&] { return status(LockCollection(h, "Holidays", true)); }},
      {"add", [&] { return status(Add(h, {source}, ".")); }},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.name;
    // Identity and wording are checked apart: callers can branch on ErrBusy even where the text
    // differs, as it does for RenameFile below.
    EXPECT_TRUE(Is(r.error(), folder::ErrBusy)) << c.name;
    EXPECT_EQ(r.error().Text(), kBusyText) << c.name;
  }
  auto renamed = RenameFile(h, "Trip/a.jpg", "c.jpg");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(Is(renamed.error(), folder::ErrBusy));
  EXPECT_EQ(renamed.error().Text(),
            "busy: a Sync or plan holds the Computer folder: rename again when it ends");
  EXPECT_EQ(computer.Read(".cvn/folder.json"), before);
  EXPECT_FALSE(computer.Has("Other") || computer.Has("Away") || computer.Has("x.jpg"));
  EXPECT_TRUE(computer.Has("Trip/a.jpg"));
  auto plan = MakePlan(h, nullptr);
  EXPECT_TRUE(plan) << plan.error().Text();
}

}  // namespace
}  // namespace cvn::ops
