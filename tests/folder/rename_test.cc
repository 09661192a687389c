// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/rename.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "folder/add.h"
#include "folder/reading.h"
#include "folder_fixture.h"
#include "testing/os.h"

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

using ::testing::EndsWith;

// Checks renaming a file inside a folder and copying outside files and folders into it, on real
// temporary directories. The rename tests call RenameFile, then look at the returned path, the
// directory and the ledger; the add tests take sources from a second directory and read what Add
// collected in an Added. Each group has a race in which a second thread creates the wanted names,
// and there the contents left on disk decide. Errors are told apart by kind and, where a user
// would read them, by exact text.
class RenameTest : public FolderTest {};

TEST_F(RenameTest, RenamesInsideItsFolderAndKeepsTheKnownHash) {
  write("A/old.jpg", "photo", 1'700'000'000'000'000'001);
  {
    // The ledger needs a line with the hash of "photo" before the rename, because the rename is
    // expected to add a second line for the new path. It is closed here so that the line is
    // written out by then.
    auto tree = Scan(dir.path());
    auto ledger = OpenLedger(dir.path());
    ASSERT_TRUE(tree->Hash(*ledger, nullptr));
    ASSERT_TRUE(ledger->Close());
  }
  auto r = RenameFile(folder, "A/old.jpg", "new.jpg");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "A/new.jpg");
  EXPECT_EQ(dir.Read("A/new.jpg"), "photo");
  auto lines = ledgerLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["path"], "A/new.jpg");
  EXPECT_FALSE(lines[1].contains("check"));
  // Not read again: other bytes of the same size and time keep the old hash.
  write("A/new.jpg", "PHOTO", 1'700'000'000'000'000'001);
  auto tree = Scan(dir.path());
  auto ledger = OpenLedger(dir.path());
  ASSERT_TRUE(tree->Hash(*ledger, nullptr));
  // lines[0] was recorded under the old path, so this match means that the hash followed the file
  // to its new path, although the bytes are now "PHOTO".
  EXPECT_EQ(tree->ByRel("A")->Files[0].SHA256.Hex(), lines[0]["sha256"]);
  EXPECT_FALSE(tree->ByRel("A")->Files[0].opened);
}

TEST_F(RenameTest, CaseChangeAndSameNameSucceed) {
  write("a.jpg", "x");
  auto r = RenameFile(folder, "a.jpg", "A.JPG");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "A.JPG");
  // Read from the listing: where case does not count, "a.jpg" still opens it.
  auto names = platform::ReadDirNames(dir.path());
  ASSERT_TRUE(names) << names.error().Text();
  // The filter leaves out whatever else lies in the folder. Two photo entries here would mean that
  // the old spelling had stayed beside the new one.
  std::vector<std::string> listed;
  for (const auto& n : *names)
    if (n.Name.ends_with(".jpg") || n.Name.ends_with(".JPG")) listed.push_back(n.Name);
  EXPECT_THAT(listed, ::testing::ElementsAre("A.JPG"));
  // The file's own name must not count as taken.
  EXPECT_EQ(*RenameFile(folder, "A.JPG", "A.JPG"), "A.JPG");
}

TEST_F(RenameTest, RefusesTakenNamesInAnyCaseWithoutTouchingEitherFile) {
  write("a.jpg", "mine");
  write("b.jpg", "other");
  // "B.JPG" has to be refused even on a file system where it could exist beside "b.jpg".
  for (std::string name : std::vector<std::string>{"b.jpg", "B.JPG"}) {
    auto r = RenameFile(folder, "a.jpg", name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrNameTaken)) << r.error().Text();
  }
  EXPECT_EQ(dir.Read("a.jpg"), "mine");
  EXPECT_EQ(dir.Read("b.jpg"), "other");
}

TEST_F(RenameTest, BadNamesAndMissingFiles) {
  write("a.jpg", "x");
  mkdir("folder");
  testing::TempDir outside;
  outside.Write("f.jpg", "secret");
  // Two ways out of the folder: a link to a directory, so that "out/f.jpg" leads to a real file,
  // and a link straight to that file.
  CVN_SYMLINK(outside.path().c_str(), (dir / "out").c_str());
  CVN_SYMLINK((outside / "f.jpg").c_str(), (dir / "link.jpg").c_str());
  // The second argument is a bare name, not a path, so a rename cannot move a file to another
  // folder.
  auto bad = RenameFile(folder, "a.jpg", "x/y.jpg");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), ErrBadName)) << bad.error().Text();
  // Folders, the root itself, paths that leave the folder, links, the ledger and a trailing slash
  // all give the same ErrMissing as a file that does not exist.
  for (std::string rel :
       std::vector<std::string>{"folder", "missing.jpg", "", ".", "../a.jpg", "/etc/passwd",
                                "out/f.jpg", "link.jpg", ".cvn/ledger.jsonl", "a.jpg/"}) {
    auto r = RenameFile(folder, rel, "z.jpg");
    ASSERT_FALSE(r) << rel;
    EXPECT_TRUE(Is(r.error(), ErrMissing)) << r.error().Text();
  }
  EXPECT_EQ(outside.Read("f.jpg"), "secret");
  // A rename that followed the "out" link would have put z.jpg here, beside f.jpg.
  EXPECT_FALSE(outside.Has("z.jpg"));
}

// Another program creates the target name at the same moment: whichever wins,
// both contents survive.
TEST_F(RenameTest, RaceForTheTargetNameNeverLosesAFile) {
  // The scheduler decides who wins a round, so many rounds are needed to meet both outcomes. Each
  // one starts with a.txt only.
  for (int round = 0; round < 200; round++) {
    write("a.txt", "mine");
    std::atomic<bool> go{false};
    std::thread other([&] {
      // Spinning on the flag takes the thread's start-up time out of the race, so the create falls
      // close to the rename.
      while (!go) {
      }
      auto f = platform::CreateNew(dir / "b.txt");
      if (f) {
        (void)(*f)->Write("theirs");
        (void)(*f)->Close();
      }
    });
    go = true;
    auto r = RenameFile(folder, "a.txt", "b.txt");
    // The content is written after the create, so without the join b.txt could still be empty when
    // it is read below.
    other.join();
    if (r) {
      EXPECT_FALSE(dir.Has("a.txt"));
      EXPECT_EQ(dir.Read("b.txt"), "mine");  // the other program's create failed
    } else {
      EXPECT_THAT(r.error().Text(), EndsWith("b.txt is already in this folder"));
      EXPECT_EQ(dir.Read("a.txt"), "mine");
      EXPECT_EQ(dir.Read("b.txt"), "theirs");
    }
    // After a won rename a.txt is already gone, so this relies on RemoveAll succeeding for a
    // missing path.
    ASSERT_TRUE(platform::RemoveAll(dir / "a.txt"));
    ASSERT_TRUE(platform::RemoveAll(dir / "b.txt"));
  }
}

// Adds the source side: src is separate from the fixture's dir, which receives the copies, so a
// source starts outside its target unless a test arranges otherwise.
class AddTest : public FolderTest {
 protected:
  testing::TempDir src;
};

TEST_F(AddTest, CopiesUnderWindowsSafeFreeNamesKeepingTimes) {
  // Windows itself holds no file named "CON.txt" or "what?:.txt.." to copy
  // from; there the names stay and the free names and times are what count.
  struct Names {
    std::string con, odd;            // the sources
    std::string conIn, oddIn, con2;  // their names in the Computer folder
  };
#ifdef _WIN32
  const Names n{"CON-file.txt", "what.txt", "CON-file.txt", "what.txt", "CON-file (2).txt"};
#else
  // "CON" is a reserved device name on Windows even with an extension, so it gets an underscore in
  // front. In "what?:.txt.." the two forbidden characters become underscores and the trailing dots
  // go.
  const Names n{"CON.txt", "what?:.txt..", "_CON.txt", "what__.txt", "_CON (2).txt"};
#endif
  std::string a = src.Write(n.con, "con");
  ASSERT_TRUE(platform::SetTimes(a, 1'600'000'000'000'000'000));
  std::string b = src.Write(n.odd, "q");
  mkdir("Dest");
  Added out;
  // The source a is given twice: its second copy finds "_CON.txt" taken (or "CON-file.txt" on
  // Windows) and gets " (2)" before the extension.
  auto ok = Add(folder, {a, b, a}, "Dest", out);
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_THAT(out.Paths,
              ::testing::ElementsAre("Dest/" + n.conIn, "Dest/" + n.oddIn, "Dest/" + n.con2));
  EXPECT_EQ(out.To, "Dest");
  EXPECT_EQ(out.Files, 3);
  // 3 + 1 + 3 bytes: "con", "q" and "con" again.
  EXPECT_EQ(out.Bytes, 7);
  EXPECT_EQ(platform::Stat(dir / ("Dest/" + n.conIn))->MtimeNs, 1'600'000'000'000'000'000);
  EXPECT_EQ(dir.Read("Dest/" + n.con2), "con");
  EXPECT_TRUE(ledgerLines().empty());  // nothing recorded: ordinary new files
  Added root;
  // For the root, To stays "." but the paths carry no "./" in front.
  ASSERT_TRUE(Add(folder, {b}, ".", root));
  EXPECT_EQ(root.To, ".");
  EXPECT_THAT(root.Paths, ::testing::ElementsAre(n.oddIn));
  Added none;
  auto bad = Add(folder, {b}, "nowhere", none);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "nowhere is not a folder in the Computer folder");
}

TEST_F(AddTest, CopiesFoldersSkippingIgnoredAndSpecialEntries) {
  src.Write("Trip/a.jpg", "a");
  src.Write("Trip/Day 1/b.jpg", "bb");
  src.Write("Trip/.DS_Store", "x");
  src.Write("Trip/Thumbs.db", "x");
  src.Write("Trip/half.cvpart", "x");
  CVN_SYMLINK("/etc/passwd", (src / "Trip/link").c_str());
  mkdir("Trip");  // taken: the copy becomes "Trip (2)"
  Added out;
  ASSERT_TRUE(Add(folder, {src / "Trip"}, ".", out));
  EXPECT_THAT(out.Paths, ::testing::ElementsAre("Trip (2)"));
  // Only a.jpg and Day 1/b.jpg count; the link and the three ignored names are neither copied nor
  // counted.
  EXPECT_EQ(out.Files, 2);
  EXPECT_EQ(dir.Read("Trip (2)/Day 1/b.jpg"), "bb");
  EXPECT_FALSE(dir.Has("Trip (2)/link"));
  EXPECT_FALSE(dir.Has("Trip (2)/Thumbs.db"));
  EXPECT_FALSE(dir.Has("Trip (2)/.DS_Store"));
}

TEST_F(AddTest, AFolderIntoItselfCopiesNothing) {
  write("A/B/f.jpg", "f");
  testing::TempDir other;
  // The alias leads to the folder under another path, so comparing the path texts alone would not
  // notice that the target lies inside the source.
  CVN_SYMLINK(dir.path().c_str(), (other / "alias").c_str());
  for (auto [source, to] : std::vector<std::pair<std::string, std::string>>{
           {dir / "A", "A/B"}, {dir / "A", "A"}, {dir.path(), "."}, {other / "alias", "A"}}) {
    Added out;
    auto r = Add(folder, {source}, to, out);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(r.error().Text(), source + " cannot be copied into itself");
    EXPECT_EQ(out.Files, 0);
  }
  auto tree = Scan(dir.path());
  // The root, A and A/B: even an empty folder left by a copy that had begun would make it more.
  EXPECT_EQ(tree->Dirs.size(), 3u);
}

TEST_F(AddTest, ErrorStopsAndCountsWhatWasCopied) {
  std::string a = src.Write("a.jpg", "a");
  Added out;
  // The third source is good but comes after the missing one, so it must not be copied; otherwise
  // Files would be 2.
  auto r = Add(folder, {a, src / "missing.jpg", a}, ".", out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotFound));
  EXPECT_EQ(out.Files, 1);
  EXPECT_THAT(out.Paths, ::testing::ElementsAre("a.jpg"));
}

TEST_F(AddTest, CopyFileNeverReplacesATargetThatAppearedMeanwhile) {
  std::string a = src.Write("a.jpg", "new");
  write("a.jpg", "theirs");
  Added out;
  // Called directly because Add would pick a free name first. This is the state after the name was
  // chosen and another program took it.
  auto r = copyFile(a, dir / "a.jpg", *platform::Stat(a), out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrExists));
  EXPECT_EQ(dir.Read("a.jpg"), "theirs");
  EXPECT_EQ(out.Files, 0);
  auto left = platform::ReadDir(dir.path());
  EXPECT_EQ(left->size(), 1u);  // no ".cvpart" stays behind
}

// Another program keeps creating the names the copies want: every file it
// made keeps its content, and every copy lands under some free name.
TEST_F(AddTest, RaceForFreeNamesNeverReplacesAFile) {
  std::string a = src.Write("p.jpg", "copy");
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread other([&] {
    // Uses the same numbering as the copies, "p.jpg", then "p (2).jpg", so both sides keep wanting
    // the same names. The limit ends the loop even if stop comes late.
    for (int n = 1; !stop && n < 400; n++) {
      std::string name = n == 1 ? "p.jpg" : "p (" + std::to_string(n) + ").jpg";
      if (auto f = platform::CreateNew(dir / name)) {
        (void)(*f)->Write("theirs");
        (void)(*f)->Close();
        made++;
      }
    }
  });
  int copies = 0;
  for (int i = 0; i < 50; i++) {
    Added out;
    if (Add(folder, {a}, ".", out)) copies++;
  }
  // Both the counter and the files have to be final before the directory is read, or a file just
  // created could still be empty.
  stop = true;
  other.join();
  int mine = 0, theirs = 0;
  auto entries = platform::ReadDir(dir.path());
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    if (!e.Info.Regular) continue;
    std::string c = dir.Read(e.Name);
    ASSERT_TRUE(c == "copy" || c == "theirs") << e.Name << ": " << c;
    (c == "copy" ? mine : theirs)++;
  }
  // One file for each successful Add, and below one for each successful create: a replaced file
  // would make one of the two sums too small.
  EXPECT_EQ(mine, copies);
  EXPECT_EQ(theirs, made.load());
  EXPECT_EQ(copies, 50);
}

}  // namespace
}  // namespace cvn::folder
