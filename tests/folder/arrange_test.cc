// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/arrange.h"

#include <gmock/gmock.h>

#include "folder/collections.h"
#include "folder/errors.h"
#include "folder/files.h"
#include "folder_fixture.h"

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

// Tests making, renaming, moving, styling, locking, picking and listing Collections on real
// folders. A test lays out a small tree, calls the operation, and then judges it by the returned
// path or error and by what is on disk: folders, .cvn.json files and ledger lines. Where the
// ledger's earlier records matter, the test writes them and closes the ledger before calling the
// operation. Refused operations are also checked for leaving things as they were.
class ArrangeTest : public FolderTest {
 protected:
  CollMeta meta(const std::string& rel) {
    CollMeta m;
    // Reads the file on disk, not a result in memory. A failed read marks the test as failed but
    // lets it go on with whatever m holds.
    auto ok = readJSONFile(dir / (rel + "/.cvn.json"), m);
    EXPECT_TRUE(ok) << rel;
    return m;
  }
};

TEST_F(ArrangeTest, NewCollectionGetsAFreeFolderNameIgnoringCase) {
  mkdir("trips");
  // The spaces around the name are trimmed, and "Trips" then meets "trips", which counts as taken
  // although the case differs.
  auto rel = NewCollection(folder, ".", "  Trips ");
  ASSERT_TRUE(rel) << rel.error().Text();
  EXPECT_EQ(*rel, "Trips (2)");
  EXPECT_EQ(meta("Trips (2)").Name, "Trips (2)");  // numbered: the folder name is shown
  EXPECT_EQ(meta("Trips (2)").Format, "cvn-folder");
  EXPECT_FALSE(meta("Trips (2)").RenamedAt.Empty());
  auto nested = NewCollection(folder, "trips", "a:b");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, "trips/a_b");
  EXPECT_EQ(meta("trips/a_b").Name, "a:b");  // the display name keeps what the folder cannot
  // Empty, blank, with a slash, a parent reference, 256 characters long and with a control
  // character: each is refused, not repaired as "a:b" was.
  for (std::string bad :
       std::vector<std::string>{"", "   ", "a/b", "..", std::string(256, 'x'), "a\tb"}) {
    auto r = NewCollection(folder, ".", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Text(), ::testing::EndsWith(" cannot be a Collection name"));
  }
  auto r = NewCollection(folder, "nowhere", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "nowhere is not a folder in the Computer folder");
}

TEST_F(ArrangeTest, RenameToOwnNameInOtherCaseOrToASiblingsName) {
  mkdir("trips");
  mkdir("Work");
  // The folder's own name must not count as taken here, or a change of case alone would end as
  // "TRIPS (2)".
  auto r = RenameCollection(folder, "trips", "TRIPS");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "TRIPS");
  EXPECT_EQ(meta("TRIPS").Name, "TRIPS");
  // Here the name belongs to a sibling, "Work", so it is numbered, and the sibling stays.
  auto s = RenameCollection(folder, "TRIPS", "work");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(*s, "work (2)");
  EXPECT_EQ(meta("work (2)").Name, "work (2)");
  EXPECT_TRUE(dir.Has("Work"));
  auto root = RenameCollection(folder, ".", "x");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().Text(), ". is not a Collection folder in the Computer folder");
}

TEST_F(ArrangeTest, MoveCarriesLedgerRecordsAndRefusesToGoInsideItself) {
  write("A/B/photo.jpg", "p");
  mkdir("Dest");
  {
    // Hashing records the photo under its old path, and AddColl does the same for id-b. The move
    // has to write both again under the new path.
    auto tree = Scan(dir.path());
    auto ledger = OpenLedger(dir.path());
    ASSERT_TRUE(tree->Hash(*ledger, nullptr));
    ASSERT_TRUE(ledger->AddColl("id-b", "A/B"));
    ASSERT_TRUE(ledger->Close());
  }
  write("A/B/.cvn.json", R"({"id":"id-b","name":"B"})");
  auto inside = MoveCollection(folder, "A", "A/B");
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().Text(), "A cannot go inside itself");
  EXPECT_FALSE(MoveCollection(folder, "A", "A"));
  // Moving a Collection to the parent it already has succeeds and keeps the path; it does not
  // become "B (2)" by meeting itself.
  auto same = MoveCollection(folder, "A/B", "A");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "A/B");
  // Marks the end of the ledger, so that only lines appended by the move are looked at below.
  size_t before = ledgerLines().size();
  auto moved = MoveCollection(folder, "A", "Dest");
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(*moved, "Dest/A");
  EXPECT_TRUE(dir.Has("Dest/A/B/photo.jpg"));
  auto lines = ledgerLines();
  std::vector<std::string> added;
  for (size_t i = before; i < lines.size(); i++) {
    added.push_back(lines[i]["t"].get<std::string>() + " " + lines[i]["path"].get<std::string>());
    if (lines[i]["t"] == "hash") {
      EXPECT_FALSE(lines[i].contains("check"));
    }
  }
  // A got its metadata at this first operation; its id went to no "coll" record before.
  EXPECT_THAT(added, ::testing::ElementsAre("hash Dest/A/B/photo.jpg", "coll Dest/A/B"));
  // The path "." stands for the Computer folder itself, so B becomes a top Collection.
  auto toTop = MoveCollection(folder, "Dest/A/B", ".");
  ASSERT_TRUE(toTop);
  EXPECT_EQ(*toTop, "B");
  auto missing = MoveCollection(folder, "B", "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "nowhere is not a folder in the Computer folder");
}

TEST_F(ArrangeTest, MoveOntoATakenNameNumbersItAndRenamesTheDisplay) {
  mkdir("A/X");
  mkdir("x");
  // "X" meets the top folder "x" when case is ignored, so both the folder and its display name get
  // the number.
  auto r = MoveCollection(folder, "A/X", ".");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "X (2)");
  EXPECT_EQ(meta("X (2)").Name, "X (2)");
}

TEST_F(ArrangeTest, RelocateNeverReplacesAFolderThatTookTheNameMeanwhile) {
  mkdir("A");
  mkdir("B");  // empty: a plain rename would silently replace it
  write("B/keep.txt", "mine");
  auto tree = Scan(dir.path());
  auto ledger = OpenLedger(dir.path());
  // As if B appeared between the free-name look and the move.
  auto r = relocate(*tree, *ledger, *tree->ByRel("A"), tree->Dirs[0], "B");
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNameTaken)) << r.error().Text();
  EXPECT_EQ(dir.Read("B/keep.txt"), "mine");
  EXPECT_TRUE(dir.Has("A"));
  // C is made after the scan, so the tree does not know it, and it stays empty, which is the case
  // where a POSIX rename would replace it without an error.
  mkdir("C");
  auto empty = relocate(*tree, *ledger, *tree->ByRel("A"), tree->Dirs[0], "C");
  EXPECT_FALSE(empty);
  EXPECT_TRUE(dir.Has("A"));
}

TEST_F(ArrangeTest, StyleTakesTableColoursByNameOrHexInAnyCase) {
  mkdir("A");
  ASSERT_TRUE(StyleCollection(folder, "A", "star", "SkY"));
  EXPECT_EQ(meta("A").Icon.Value, "star");
  EXPECT_EQ(meta("A").Color.Value, "#6AA8FF");
  // An empty icon means no change, so the star stays. The hex colour is stored in upper case
  // whatever case was given.
  ASSERT_TRUE(StyleCollection(folder, "A", "", "#ff7fc4"));
  EXPECT_EQ(meta("A").Icon.Value, "star");
  EXPECT_EQ(meta("A").Color.Value, "#FF7FC4");
  EXPECT_FALSE(meta("A").StyledAt.Empty());
  // A well-formed colour is still refused when it is not in the table.
  auto hex = StyleCollection(folder, "A", "", "#123456");
  ASSERT_FALSE(hex);
  EXPECT_THAT(hex.error().Text(),
              ::testing::StartsWith("unknown colour \"#123456\": one of red, orange"));
  EXPECT_THAT(hex.error().Text(), ::testing::EndsWith("pink, or its #RRGGBB"));
  // Unlike colour names, icon names must match in case: "star" was taken above, "Star" is not.
  auto icon = StyleCollection(folder, "A", "Star", "");
  ASSERT_FALSE(icon);
  EXPECT_THAT(icon.error().Text(),
              ::testing::StartsWith("unknown icon \"Star\": one of airplane, map,"));
}

TEST_F(ArrangeTest, LockAndDamagedMetadataGetsFreshOne) {
  // The metadata cannot be parsed, yet locking goes on: it writes new metadata with a new
  // 36-character id and the folder's name.
  write("A/.cvn.json", "{broken");
  ASSERT_TRUE(LockCollection(folder, "A", true));
  CollMeta m = meta("A");
  EXPECT_TRUE(m.LockOnPhone);
  EXPECT_EQ(m.ID.size(), 36u);
  EXPECT_EQ(m.Name, "A");
  ASSERT_TRUE(LockCollection(folder, "A", false));
  EXPECT_FALSE(meta("A").LockOnPhone);
  // The second call finds readable metadata and must keep its id, since a new one would make A a
  // different Collection.
  EXPECT_EQ(meta("A").ID, m.ID);
}

TEST_F(ArrangeTest, FreshMetadataReusesTheIdTheLedgerRemembers) {
  mkdir("A");
  mkdir("B");
  write("B/.cvn.json", R"({"id":"id-b","name":"B"})");
  {
    auto l = OpenLedger(dir.path());
    // Two ids are remembered for A. The later one, id-b, is in use by B's metadata, so A gets id-z
    // back and no two folders share an id.
    ASSERT_TRUE(l->AddColl("id-z", "A"));
    ASSERT_TRUE(l->AddColl("id-b", "A"));  // carried by B now
    ASSERT_TRUE(l->Close());
  }
  ASSERT_TRUE(LockCollection(folder, "A", true));
  EXPECT_EQ(meta("A").ID, "id-z");
  EXPECT_TRUE(meta("A").RenamedAt.Empty());
}

TEST_F(ArrangeTest, CollectionsListsRowsWithCountsAndPhoneState) {
  auto empty = Collections(folder);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // This file lies in no Collection, so it adds to no row's counts.
  write("top.jpg", "t");
  write("A/a.jpg", "12");
  write("A/B/b.jpg", "345");
  write("A/C/c.jpg", "6789");
  write("A/.cvn.json", R"({"id":"id-a","name":"Alpha","icon":"star","lockOnPhone":true})");
  // The phone's state is matched to A by id-a. It supplies OnPhone and Locked, while LockOnPhone
  // comes from the metadata on the computer.
  write(".cvn/phone.json", R"({"phone":{"name":"P","model":"M","platform":"ios"},
    "state":{"format":"cvn-sync","version":1,"collections":[{"id":"id-a","name":"Alpha","locked":true}]}})");
  auto rows = Collections(folder);
  ASSERT_TRUE(rows) << rows.error().Text();
  ASSERT_EQ(rows->size(), 3u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a.Path, "A");
  EXPECT_EQ(a.Name, "Alpha");
  EXPECT_EQ(a.Icon.Value, "star");
  EXPECT_TRUE(a.LockOnPhone);
  EXPECT_TRUE(a.OnPhone);
  EXPECT_TRUE(a.Locked);
  EXPECT_TRUE(a.Picked);  // on the phone already
  // Counts cover the whole subtree: B and C make 2 Collections, and the three files hold 2 + 3 + 4
  // = 9 bytes.
  EXPECT_EQ(a.Collections, 2);
  EXPECT_EQ(a.Files, 3);
  EXPECT_EQ(a.Bytes, 9);
  EXPECT_EQ((*rows)[1].Path, "A/B");
  // B has no metadata, so its id is empty and its name is the folder's.
  EXPECT_EQ((*rows)[1].ID, "");
  EXPECT_EQ((*rows)[1].Name, "B");
  EXPECT_TRUE((*rows)[1].Picked);  // as its parent
  EXPECT_EQ((*rows)[1].Files, 1);
}

TEST_F(ArrangeTest, PickAllWritesMetadataFirstAndChangesNothingOnABadPath) {
  mkdir("A");
  ASSERT_TRUE(folder.PickAll({".", "A"}, true));
  EXPECT_TRUE(folder.Picks.at("."));
  // Picks are kept by id, except for ".", so A needs metadata before it can be picked.
  std::string id = meta("A").ID;
  EXPECT_TRUE(folder.Picks.at(id));
  write("B/x", "x");
  // B is valid and comes first, but "nope" fails the whole call: B gets no metadata, and the two
  // picks made above remain the only ones.
  auto bad = folder.PickAll({"B", "nope"}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "nope is not a folder in the Computer folder");
  EXPECT_FALSE(dir.Has("B/.cvn.json"));
  EXPECT_EQ(folder.Picks.size(), 2u);
  ASSERT_TRUE(folder.Pick("A", false));
  EXPECT_FALSE(folder.Picks.at(id));
}

}  // namespace
}  // namespace cvn::folder
