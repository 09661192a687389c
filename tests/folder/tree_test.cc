// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/tree.h"

#include <gmock/gmock.h>

#include "folder/names.h"
#include "folder_fixture.h"
#include "testing/os.h"

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

using ::testing::ElementsAre;

// Tests how a folder tree is read from disk and which names are allowed in it. The FolderTest
// cases build small trees with links, metadata and ignored names, and compare what Scan, Files and
// platform::Beneath::Open make of them. The plain TEST cases run tables of strings through the
// name functions without touching the disk. Two of these complement each other: localName turns an
// incoming name into one that the scan will show, while badName refuses an unsuitable one with
// ErrBadName.
TEST_F(FolderTest, ScanWalksFoldersBeforeContentsInByteOrderAndSkipsIgnoredNames) {
  write("b.txt", "b");
  write("B/x.txt", "x");
  write("a/z.txt", "z");
  write("a/c/y.txt", "y");
  // The odd upper and lower case shows that ignored names and the suffix are matched without
  // regard to case. A dot folder is skipped together with its contents.
  for (auto name : {"desktop.INI", "Thumbs.db", ".hidden", "x.jpg.CVPART", ".cvn/ledger.jsonl",
                    ".dotdir/f.txt", "a/.cvn.json"}) {
    write(name, "{}");
  }
  CVN_SYMLINK("/etc", (dir / "link").c_str());
  auto tree = Scan(dir.path());
  ASSERT_TRUE(tree) << tree.error().Text();
  std::vector<std::string> dirs, files;
  for (const auto& d : tree->Dirs) {
    dirs.push_back(d.Display());
    for (const auto& f : d.Files)
      files.push_back(f.Rel);
  }
  // Byte order puts "B" (0x42) before "a" (0x61), where a sort that ignores case would not. The
  // link to a directory appears in neither list.
  EXPECT_THAT(dirs, ElementsAre(".", "B", "a", "a/c"));
  EXPECT_THAT(files, ElementsAre("b.txt", "B/x.txt", "a/z.txt", "a/c/y.txt"));
  EXPECT_EQ(tree->ByRel("a/c")->Parent, tree->ByRel("a"));
  EXPECT_EQ(tree->ByRel("a")->Name(), "a");
}

TEST_F(FolderTest, ScanTakesMetadataOnlyWhenReadableWithAnId) {
  // Three kinds of metadata: complete, well-formed but with an empty id, and JSON that breaks off
  // after the id.
  write("good/.cvn.json", R"({"format":"cvn-folder","version":1,"id":"id-1","name":"Good"})");
  write("noid/.cvn.json", R"({"format":"cvn-folder","version":1,"id":"","name":"x"})");
  write("damaged/.cvn.json", R"({"id":"id-2",)");
  auto tree = Scan(dir.path());
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->ByRel("good")->Meta);
  EXPECT_EQ(tree->ByRel("good")->Meta->Name, "Good");
  EXPECT_EQ(tree->ByID("id-1"), tree->ByRel("good"));
  EXPECT_FALSE(tree->ByRel("noid")->Meta);
  EXPECT_FALSE(tree->ByRel("damaged")->Meta);  // a plain folder, the scan goes on
}

TEST_F(FolderTest, ScanOfAMissingRootFails) {
  auto tree = Scan(dir / "gone");
  ASSERT_FALSE(tree);
  // The message names the step and the path, while the error can still be recognised as
  // ErrNotFound.
  EXPECT_TRUE(tree.error().Text().starts_with("scan " + dir / "gone" + ": "));
  EXPECT_TRUE(Is(tree.error(), ErrNotFound));
}

TEST(CleanRel, KeepsPathsInsideAndRefusesEveryWayOut) {
  // Both spellings of the root become the empty string, so later code has one form to handle.
  EXPECT_EQ(*CleanRel(""), "");
  EXPECT_EQ(*CleanRel("."), "");
  EXPECT_EQ(*CleanRel("a/b c/d.jpg"), "a/b c/d.jpg");
  // The reserved name is compared with a whole path part, so one that only begins with ".cvn"
  // passes.
  EXPECT_EQ(*CleanRel(".cvnx/a"), ".cvnx/a");
  // Paths that are not in plain form, such as "a/./b", "a//b" or "a/", are refused instead of
  // tidied up. Backslashes and drive letters are refused on every platform. ".cvn. " and ".Cvn.."
  // count as ".cvn" because Windows drops trailing dots and spaces. The explicit length 3 keeps
  // the NUL inside the string.
  for (std::string bad : std::vector<std::string>{
           "..", "../x", "a/../../x", "a/./b", "/etc/passwd", "a//b", "a/", "a\\b", "C:x", "c:/x",
           ".cvn", ".CVN/ledger.jsonl", "a/.cvn. ", "a/.Cvn..", std::string("a\0b", 3)}) {
    auto r = CleanRel(bad);
    EXPECT_FALSE(r) << bad;
    if (!r) {
      EXPECT_TRUE(Is(r.error(), ErrNotInside));
    }
  }
}

TEST(Names, LocalNameMakesWindowsSafeNames) {
  // Each forbidden character becomes one underscore: x<y>|"z\w has five and gives x_y___z_w, as
  // long as before. Trailing dots and spaces are cut, and a name with nothing left becomes "_".
  // Device names are matched by the part before the extension, and com0 is not one of them.
  struct {
    std::string in, want;
  } cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"a:b?c*.txt", "a_b_c_.txt"},
      {"x<y>|\"z\\w", "x_y___z_w"},
      {std::string("tab\there\x01", 9), "tab_here_"},
      {"dots...  ", "dots"},
      {"CON.txt", "_CON.txt"},
      {"lpt9", "_lpt9"},
      {"com0.txt", "com0.txt"},
      {"", "_"},
      {"...", "_"},
      {".hidden", "_.hidden"},
      {"desktop.ini", "_desktop.ini"},
      {"Thumbs.DB", "_Thumbs.DB"},
      // A prefix would leave the name a leftover copy that the next Sync deletes.
      {"part.CVPART", "_part.CVPART_"},
      {".x.cvpart", "_.x.cvpart_"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(localName(c.in), c.want) << c.in;
}

TEST(Names, LocalNameIsAlwaysANameTheScanShows) {
  // Inputs where one repair can undo another: "x.cvpart..." shows its ignored suffix only after
  // the dots are cut, and the long name has to be shortened without ending in that suffix.
  for (std::string in : std::vector<std::string>{
           "photo.cvpart", "A.CvPart", ".cvpart", "x.cvpart...", ".cvn", ".CVN. ", "desktop.INI",
           "thumbs.db", ".hidden", std::string(300, 'a') + ".cvpart", "..", "/"}) {
    std::string out = localName(in);
    // These are the checks that would hide or refuse the name later, so whatever localName returns
    // has to pass all three.
    EXPECT_FALSE(ignored(out)) << in << " -> " << out;
    EXPECT_FALSE(isMeta(out)) << in << " -> " << out;
    EXPECT_TRUE(CleanRel(out)) << in << " -> " << out;
  }
}

TEST(Names, LocalNameCutsLongNamesKeepingAShortExtensionAndWholeCharacters) {
  std::string longName = std::string(300, 'a') + ".jpeg";
  std::string cut = localName(longName);
  // The input has 305 bytes. The five of ".jpeg" are kept, so 235 of the 300 letters remain.
  EXPECT_EQ(cut.size(), 240u);
  EXPECT_TRUE(cut.ends_with("a.jpeg"));
  // A long extension is not kept; a cut inside a two-byte character drops it.
  std::string thai = std::string(1, 'x') + [] {
    std::string s;
    for (int i = 0; i < 100; i++)
      s += "\xe0\xb8\x81";  // three bytes each
    return s;
  }() + "." + std::string(20, 'e');
  // The input has 1 + 300 + 1 + 20 = 322 bytes. The leading "x" shifts the three-byte characters
  // so that a cut at 240 falls inside one: 239 = 79 * 3 + 2. The longest result with whole
  // characters has 238 bytes.
  std::string out = localName(thai);
  EXPECT_LE(out.size(), 240u);
  EXPECT_EQ((out.size() - 1) % 3, 0u);  // only whole characters after the "x"
  EXPECT_EQ(out.find('.'), std::string::npos);
}

TEST(Names, BadNameRefusesWhatWindowsOrThePhoneWouldNot) {
  // Besides names that are special or ignored, this covers control characters, also the two-byte
  // U+0085, and bytes that are not valid UTF-8. 256 letters are one more than the limit.
  for (std::string bad : std::vector<std::string>{"",
                                                  ".",
                                                  "..",
                                                  ".x",
                                                  "a ",
                                                  "a.",
                                                  "a/b",
                                                  "a\\b",
                                                  "a:b",
                                                  "a*b",
                                                  "a?b",
                                                  "a<b",
                                                  "a>b",
                                                  "a|b",
                                                  "a\"b",
                                                  "DeskTop.ini",
                                                  "THUMBS.db",
                                                  "photo.cvpart",
                                                  "Photo.CvPart",
                                                  std::string(256, 'a'),
                                                  std::string(300, 'b'),
                                                  std::string("a\x7f", 2),
                                                  "a\xc2\x85",
                                                  "a\x1f",
                                                  "\xff\xfe"}) {
    // The result is the error itself, so a true value means that the name was refused.
    auto e = badName(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_TRUE(Is(*e, ErrBadName)) << e->Text();
  }
  // 255 letters are just allowed. "CON.txt" passes here although localName would change it.
  for (std::string good :
       std::vector<std::string>{"a.jpg", "CON.txt", std::string(255, 'a'), "ภาพ.jpg", "a b"}) {
    EXPECT_FALSE(badName(good)) << good;
  }
}

TEST(Names, KindOfByExtension) {
  EXPECT_EQ(kindOf("a.JPG"), "image");
  EXPECT_EQ(kindOf("a.heic"), "image");
  EXPECT_EQ(kindOf("clip.MOV"), "video");
  // Only the last extension decides, so ".tar" plays no part.
  EXPECT_EQ(kindOf("x.tar.webm"), "video");
  EXPECT_EQ(kindOf("notes"), "other");
  EXPECT_EQ(kindOf("a.txt"), "other");
}

TEST_F(FolderTest, FilesListsOneFolderInsideTheRootOnly) {
  write("a/b.jpg", "1", 1'700'000'000'123'456'789);
  write("a/c.mov", "22");
  write("a/.cvn.json", "{}");
  write("a/sub/x", "");
  testing::TempDir outside;
  outside.Write("secret.txt", "s");
  CVN_SYMLINK(outside.path().c_str(), (dir / "out").c_str());
  // Seen from a/, this link leads to the parent of the root.
  CVN_SYMLINK("../../", (dir / "a/up").c_str());
  auto files = Files(folder, "a");
  ASSERT_TRUE(files) << files.error().Text();
  // The metadata file, the subfolder and the link are not listed as files.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Rel, "a/b.jpg");
  // Written in nanoseconds, reported in milliseconds: the last six digits, 456789, are cut off.
  EXPECT_EQ((*files)[0].Mtime, 1'700'000'000'123);
  EXPECT_EQ((*files)[0].Kind, "image");
  EXPECT_EQ((*files)[1].Kind, "video");
  // The root holds only a folder and a link: an empty list, not an error.
  EXPECT_EQ(Files(folder, ".")->size(), 0u);
  // "a/.." would end at the root, which is itself allowed, but is refused for its form. Every
  // refusal has the same text, whether the path is a file, a link, missing or outside.
  for (std::string bad :
       std::vector<std::string>{"a/b.jpg", "..", "a/..", "out", "a/up", "missing", "/etc"}) {
    auto r = Files(folder, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), bad + " is not a folder in the Computer folder");
  }
}

TEST_F(FolderTest, ConfinedFolderRefusesLinksAlsoWithoutOpenat2) {
  mkdir("a/b");
  CVN_SYMLINK((dir / "a").c_str(), (dir / "l").c_str());
  // The flag picks the way the path is resolved, and both ways have to agree on every path.
  for (bool walk : {false, true}) {
    EXPECT_TRUE(platform::Beneath::Open(dir.path(), "a/b", walk)) << walk;
    // The link's target lies inside the root, so it is refused for being a link, not for where it
    // leads. It fails in the middle of a path as well as at its end.
    EXPECT_FALSE(platform::Beneath::Open(dir.path(), "l/b", walk)) << walk;
    EXPECT_FALSE(platform::Beneath::Open(dir.path(), "l", walk)) << walk;
    EXPECT_FALSE(platform::Beneath::Open(dir.path(), "a/../..", walk)) << walk;
  }
}

}  // namespace
}  // namespace cvn::folder
