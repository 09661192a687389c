// SPDX-License-Identifier: LicenseRef-proprietary
// The Backup file: its frame and names, the chains of a folder, storing a
// received file, and the Backup folder setting.
#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup_fixture.h"
#include "folder/config.h"
#include "folder/errors.h"
#include "folder/hash.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "testing/temp_dir.h"

namespace cvn::backup {
using namespace cvn::folder::detail;
using namespace cvn::backup::detail;

using namespace cvn::folder;
using namespace cvn::sync;
namespace {

using testdata::file;
using testdata::frame;
using testdata::full;
using testdata::update;

// Each case writes one file and checks which of three failures comes back. Bytes that do not start
// as a Backup give ErrNotBackupFile. A length of 0, above 65,536 or past the end of the file gives
// ErrHeaderBounds. A header that is framed well but has the wrong content gives
// ErrNotBackupHeader.
TEST(BackupFile, HeaderChecks) {
  testing::TempDir dir;
  // A header of exactly the largest length: the JSON padded with spaces.
  std::string largest = json::Line(json::Json(full("b1", "2025")));
  // The subtraction is unsigned, so it relies on the JSON being no longer than 65,536 bytes; a
  // longer one would wrap to a huge count.
  largest += std::string(65536 - largest.size(), ' ');
  // Trailing spaces leave the JSON valid, so the length alone can be the reason this header is
  // refused.
  std::string tooLong = largest + " ";
  auto withFollows = json::Json(full("b1", "2025"));
  // Set on the JSON and framed by hand, so the header still parses and only the rule that a full
  // Backup follows nothing can refuse it.
  withFollows["follows"] = json::Json{{"id", "x"}, {"sha256", ""}, {"sequence", 1}};
  std::string followsOnFull = json::Line(withFollows);
  auto noFollows = json::Json(update("u1", "b1", 2, "2025"));
  noFollows["follows"] = nullptr;
  auto otherFormat = json::Json(full("b1", "2025"));
  otherFormat["format"] = "Other";
  struct Case {
    const char* name;
    std::string bytes;
    const Sentinel* want;  // nullptr: accepted
  };
  // The header length is the four bytes after the magic. In "header past the end" it announces 100
  // while only the two bytes "{}" come after it; in "header length 0" those two bytes are present,
  // so the zero itself is what gets refused.
  const Case cases[] = {
      {"good", file(full("b1", "2025")), nullptr},
      {"header of 65,536 bytes", frame(largest, {"a", "b"}, ""), nullptr},
      {"header of 65,537 bytes", frame(tooLong, {"a", "b"}, ""), &ErrHeaderBounds},
      {"other magic", "CVBX" + file(full("b1", "2025")).substr(4), &ErrNotBackupFile},
      {"shorter than the frame", "CVBK\0\0", &ErrNotBackupFile},
      {"empty file", "", &ErrNotBackupFile},
      {"header length 0", "CVBK" + testdata::bigEndian(0) + "{}", &ErrHeaderBounds},
      {"header past the end", "CVBK" + testdata::bigEndian(100) + "{}", &ErrHeaderBounds},
      {"header not JSON", frame("{not json", {"a", "b"}, ""), &ErrNotBackupHeader},
      {"header not an object", frame("[1,2]", {"a", "b"}, ""), &ErrNotBackupHeader},
      {"other format", frame(json::Line(otherFormat), {"a", "b"}, ""), &ErrNotBackupHeader},
      {"empty identifier", file(full("", "2025")), &ErrNotBackupHeader},
      {"full with follows", frame(followsOnFull, {"a", "b"}, ""), &ErrNotBackupHeader},
      {"update without follows", frame(json::Line(noFollows), {"a", "b"}, ""), &ErrNotBackupHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("x.cvbackup", c.bytes);
    auto read = readBackupHeader(path);
    if (c.want == nullptr) {
      ASSERT_TRUE(read) << read.error().Text();
      EXPECT_EQ(read->size, static_cast<int64_t>(c.bytes.size()));
      // Holds for accepted rows only, so a new accepted row must also use the identifier "b1".
      EXPECT_EQ(read->header.Backup, "b1");
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(Is(read.error(), *c.want)) << read.error().Text();
      // The text must equal the sentinel's own, so adding a path or other context to this error
      // would break the test.
      EXPECT_EQ(read.error().Text(), c.want->Text);
    }
  }
}

// A file is measured as head, meta and body. The head is the 4-byte magic, the 4-byte length and
// the header; the meta is the run of blocks, each behind its own 4-byte length; the body counts
// only towards the total size.
TEST(BackupFile, PartsMeasureHeadAndBlocks) {
  testing::TempDir dir;
  auto h = full("b1", "2025");
  std::string header = json::Line(json::Json(h));
  std::string two = frame(header, {"12345", "abc"}, "BODY");
  auto parts = backupParts(dir.Write("two.cvbackup", two));
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(parts->size, static_cast<int64_t>(two.size()));
  EXPECT_EQ(parts->head, two.substr(0, 8 + header.size()));
  // Two blocks of 5 and 3 bytes, each with its length, make 16; the four bytes of "BODY" are left
  // out.
  EXPECT_EQ(parts->meta, 4 + 5 + 4 + 3);

  // Version 3 has a third block. The header must be written again after this change, because the
  // version inside it tells how many blocks to measure.
  h.Version = 3;
  header = json::Line(json::Json(h));
  std::string three = frame(header, {"12345", "abc", "zz"}, "");
  parts = backupParts(dir.Write("three.cvbackup", three));
  ASSERT_TRUE(parts) << parts.error().Text();
  EXPECT_EQ(parts->meta, 4 + 5 + 4 + 3 + 4 + 2);
  // With an empty body, head and meta together are the whole file, so blocks may end exactly at
  // the end of the file.
  EXPECT_EQ(parts->size, parts->meta + static_cast<int64_t>(parts->head.size()));

  // Version 3 announced, two blocks present: the third length is missing.
  const std::string broken[] = {
      frame(header, {"12345", "abc"}, ""),
      frame(json::Line(json::Json(full("b1", "2025"))), {"12345"}, ""),
      frame(json::Line(json::Json(full("b1", "2025"))), {"12345", "abc"}, "")
          .substr(0, 8 + json::Line(json::Json(full("b1", "2025"))).size() + 9 + 4 + 2),
      "CVBK" + testdata::bigEndian(static_cast<uint32_t>(header.size())) + header +
          testdata::bigEndian(0xFFFFFFF0u) + "x",
  };
  // After the missing third length come a Backup with one block instead of two, one whose second
  // block is cut to 2 of its 3 bytes, and one whose first length is 0xFFFFFFF0 with a single byte
  // behind it. That length would be -16 as a signed 32-bit number, so it must be compared in a
  // wider type.
  for (const auto& bytes : broken) {
    auto bad = backupParts(dir.Write("bad.cvbackup", bytes));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(Is(bad.error(), ErrBlocksPastEnd)) << bad.error().Text();
    EXPECT_EQ(bad.error().Text(), "a Backup's blocks run past its end");
  }
}

#ifdef CVN_FAULTS
// A read that fails while a file is measured is that failure, never a
// broken frame: a failing disk must not make a good Backup look damaged.
TEST(BackupFile, AFailedReadIsNotABrokenFrame) {
  namespace faults = platform::faults;
  testing::TempDir dir;
  auto h = full("b1", "2025");
  h.Version = 3;
  const std::string path =
      dir.Write("three.cvbackup", frame(json::Line(json::Json(h)), {"12345", "abc", "zz"}, "B"));
  int failed = 0;
  // Runs the same measurement again and again, failing the first read, then the second and so on,
  // until a run ends before its n-th read. This reaches every read without the test knowing how
  // many there are.
  for (int64_t n = 1;; n++) {
    faults::Arm(faults::Call::Read, n, EIO);
    auto parts = backupParts(path);
    faults::Stop();
    // Asked after Stop, so the answer has to outlast disarming. If nothing fired, all reads have
    // been covered and this last run is not judged.
    if (!faults::Fired()) break;
    failed++;
    ASSERT_FALSE(parts) << n;
    EXPECT_TRUE(IsErrno(parts.error(), EIO)) << n << ": " << parts.error().Text();
  }
  // Without a lower bound the test would pass even if no fault had ever fired.
  EXPECT_GE(failed, 5);  // the header's two reads, the head and three block lengths
}
#endif

TEST(BackupFile, Names) {
  // A name needs something before the lower-case ending, no leading dot and no separator. Both "/"
  // and "\" are refused on every system, since the name may come from a phone.
  const std::pair<const char*, bool> cases[] = {
      {"a.cvbackup", true},
      {"My Phone 2025.cvbackup", true},
      {"x (2).cvbackup", true},
      {".cvbackup", false},
      {"a.cvbackup.part", false},
      {".incoming-1.cvbackup", false},
      {"../x.cvbackup", false},
      {"x.cvbackup/..", false},
      {"a/b.cvbackup", false},
      {"a\\b.cvbackup", false},
      {"x.CVBACKUP", false},
      {"backup.zip", false},
      {"", false},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(BackupFileName(name), ok) << name;
  }
}

// The names are written as b, then a, so the expected order is not the order of writing. The
// folder and the link carry valid names and must be left out for what they are, not for how they
// are called.
TEST(BackupFile, NamesListOnlyRegularFilesInNameOrder) {
  testing::TempDir dir;
  dir.Write("b.cvbackup", "x");
  dir.Write("a.cvbackup", "x");
  dir.Write("notes.txt", "x");
  dir.Write(".incoming-1.cvbackup.part", "x");
  ASSERT_TRUE(platform::Mkdir(dir / "folder.cvbackup"));
  CVN_SYMLINK((dir / "a.cvbackup").c_str(), (dir / "link.cvbackup").c_str());
  auto names = backupNames(dir.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a.cvbackup", "b.cvbackup"}));
  // A missing folder is a failure, not an empty list.
  EXPECT_FALSE(backupNames(dir / "missing"));
}

class Chains : public ::testing::Test {
 protected:
  void put(const std::string& name, const protocol::BackupHeader& h,
           const std::string& body = "body") {
    dir.Write(name, file(h, body));
  }
  std::vector<BackupRow> list() {
    auto rows = ListBackups(dir.path());
    EXPECT_TRUE(rows) << rows.error().Text();
    // The check above does not stop the test, so a failed listing becomes an empty list here
    // instead of reading a value that is not there.
    return rows.value_or(std::vector<BackupRow>{});
  }
  testing::TempDir dir;
};

// Updates are joined by identifier: U1 follows F and U2 follows U1, with sequences 2 and 3. The
// row takes its identifier and creation from the full Backup and Newest from the last update;
// Updates leaves out the full one, while Bytes adds up all three whole files.
TEST_F(Chains, FullAndUpdatesMakeOneRow) {
  put("1.cvbackup", full("F", "2025-01-01"));
  put("2.cvbackup", update("U1", "F", 2, "2025-02-01"));
  put("3.cvbackup", update("U2", "U1", 3, "2025-03-01"));
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  const BackupRow& r = rows[0];
  EXPECT_EQ(r.ID, "F");
  EXPECT_EQ(r.Vault, "vault-1");
  EXPECT_EQ(r.Created, "2025-01-01");
  EXPECT_EQ(r.Newest, "2025-03-01");
  EXPECT_EQ(r.Updates, 2);
  EXPECT_EQ(r.Files, (std::vector<std::string>{"1.cvbackup", "2.cvbackup", "3.cvbackup"}));
  int64_t bytes = 0;
  for (const auto& f : r.Files)
    bytes += platform::Stat(dir / f)->Size;
  EXPECT_EQ(r.Bytes, bytes);
  // The first 30 characters end just inside the third key, which fixes the key names and their
  // order without depending on the values after them.
  EXPECT_EQ(json::Line(json::Json(r)).substr(0, 30), R"({"id":"F","vault":"vault-1","c)");
}

// A chain starts at a full Backup and grows by an update that follows its last identifier, has the
// next sequence and the same vault, and brings an identifier not yet used. In the case with the
// root's own identifier, 2.cvbackup comes first by name but is passed over as "F" again, so
// 3.cvbackup joins.
TEST_F(Chains, RulesThatEndOrSkipAChain) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, protocol::BackupHeader>> files;
    std::vector<std::vector<std::string>> rows;  // each row's files, in listed order
  };
  const Case cases[] = {
      {"two updates follow the same file: the first by name joins",
       {{"1.cvbackup", full("F", "1")},
        {"3.cvbackup", update("U-b", "F", 2, "3")},
        {"2.cvbackup", update("U-a", "F", 2, "2")}},
       {{"1.cvbackup", "2.cvbackup"}}},
      {"another vault ends the chain",
       {{"1.cvbackup", full("F", "1")}, {"2.cvbackup", update("U", "F", 2, "2", "vault-2")}},
       {{"1.cvbackup"}}},
      {"a skipped sequence ends the chain",
       {{"1.cvbackup", full("F", "1")}, {"2.cvbackup", update("U", "F", 3, "2")}},
       {{"1.cvbackup"}}},
      {"updates without a root are not listed", {{"2.cvbackup", update("U", "gone", 2, "2")}}, {}},
      {"a follows cycle among updates is not listed and ends",
       {{"1.cvbackup", update("A", "B", 2, "1")}, {"2.cvbackup", update("B", "A", 2, "2")}},
       {}},
      {"an update taking the root's own identifier joins no chain twice",
       {{"1.cvbackup", full("F", "1")},
        {"2.cvbackup", update("F", "F", 2, "2")},
        {"3.cvbackup", update("U", "F", 2, "3")}},
       {{"1.cvbackup", "3.cvbackup"}}},
      {"a chain that loops back stops at the used identifier",
       {{"1.cvbackup", full("F", "1")},
        {"2.cvbackup", update("U", "F", 2, "2")},
        {"3.cvbackup", update("U", "U", 3, "3")}},
       {{"1.cvbackup", "2.cvbackup"}}},
      {"newest first, equal creation by identifier",
       {{"a.cvbackup", full("B", "2025-01")},
        {"b.cvbackup", full("A", "2025-01")},
        {"c.cvbackup", full("C", "2025-06")}},
       {{"c.cvbackup"}, {"b.cvbackup"}, {"a.cvbackup"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so files left from the case before would join or add chains.
    ASSERT_TRUE(platform::RemoveAll(dir.path()));
    ASSERT_TRUE(platform::MkdirAll(dir.path()));
    for (const auto& [name, h] : c.files)
      put(name, h);
    std::vector<std::vector<std::string>> got;
    for (const auto& r : list())
      got.push_back(r.Files);
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(Chains, BrokenAndForeignFilesAreSkipped) {
  put("good.cvbackup", full("F", "1"));
  // The space after \x04 is needed: a hex escape takes every hex digit that follows, so an "a"
  // right behind it would become part of the number.
  dir.Write("magic.cvbackup", "PK\x03\x04 a zip file, not a Backup");
  dir.Write("header.cvbackup", frame("{broken", {"a", "b"}, ""));
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Files, std::vector<std::string>{"good.cvbackup"});
  EXPECT_FALSE(ListBackups(dir / "missing"));
}

// Sets up a received file under its temporary name inside the Backup folder, with a job whose size
// and hash match it. The Backup folder lies one level down in the temporary folder, so a file that
// climbs out of it can be seen.
class Keep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(folder()));
    content = file(full("F", "1"));
    temp = outside.Write("backups/.incoming-1.cvbackup.part", content);
    job.Status = "ready";
    job.File = "phone.cvbackup";
    job.Size = static_cast<int64_t>(content.size());
    sha = hashFile(temp, {}).value().Hex();
    job.SHA256 = sha;
  }
  std::string folder() { return outside / "backups"; }
  testing::TempDir outside;
  std::string content, temp;
  protocol::BackupJob job;
  std::string sha;
};

TEST_F(Keep, StoresUnderAFreeNameWithoutReplacing) {
  outside.Write("backups/phone.cvbackup", "older");
  outside.Write("backups/PHONE (2).cvbackup", "older, other case");
  // The last two arguments are what arrived; the job holds what the phone said.
  auto name = keepBackup(folder(), temp, job, job.Size, sha);
  ASSERT_TRUE(name) << name.error().Text();
  // "PHONE (2)" takes the number 2 although its case differs, so two names never differ by case
  // alone; the next free number is 3.
  EXPECT_EQ(*name, "phone (3).cvbackup");
  EXPECT_EQ(outside.Read("backups/phone.cvbackup"), "older");
  EXPECT_EQ(outside.Read("backups/phone (3).cvbackup"), content);
  EXPECT_FALSE(outside.Has("backups/.incoming-1.cvbackup.part"));
}

TEST_F(Keep, RefusesBadNamesAndMismatches) {
  struct Case {
    const char* name;
    std::string file;
    int64_t bytes;
    std::string sha;
    std::string error;
  };
  // The bad names come with the right size and hash, so only the name can be refused. The wrong
  // hash comes with the right size, which is why its message shows the same number twice.
  const Case cases[] = {
      {"climbs out", "../x.cvbackup", job.Size, sha,
       R"(the phone named its Backup "../x.cvbackup")"},
      {"ends in ..", "x.cvbackup/..", job.Size, sha,
       R"(the phone named its Backup "x.cvbackup/..")"},
      {"hidden", ".x.cvbackup", job.Size, sha, R"(the phone named its Backup ".x.cvbackup")"},
      {"wrong size", "phone.cvbackup", job.Size - 1, sha,
       "the Backup came " + std::to_string(job.Size - 1) +
           " bytes or with another hash than the phone said (" + std::to_string(job.Size) + ")"},
      {"wrong hash", "phone.cvbackup", job.Size, "00",
       "the Backup came " + std::to_string(job.Size) +
           " bytes or with another hash than the phone said (" + std::to_string(job.Size) + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::BackupJob j = job;
    j.File = c.file;
    auto name = keepBackup(folder(), temp, j, c.bytes, c.sha);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().Text(), c.error);
    // Nothing stored, nothing written beside the Backup folder.
    EXPECT_EQ(*backupNames(folder()), std::vector<std::string>{});
    // "../x.cvbackup" would land here, next to "backups".
    auto beside = platform::ReadDir(outside.path());
    ASSERT_TRUE(beside);
    ASSERT_EQ(beside->size(), 1u);
    EXPECT_EQ((*beside)[0].Name, "backups");
  }
}

class BackupFolderSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg = LoadConfig(dir / "home").value();
    ASSERT_TRUE(platform::MkdirAll(dir / "computer/inner"));
    ASSERT_TRUE(platform::MkdirAll(dir / "beside"));
    cfg.Folder = dir / "computer";
    ASSERT_TRUE(cfg.Save());
  }
  // Loads the configuration again from disk, so a test can tell a saved value from one that was
  // only set in memory.
  std::string saved() { return LoadConfig(dir / "home").value().BackupFolder; }
  testing::TempDir dir;
  Config cfg;
};

TEST_F(BackupFolderSetting, AcceptsAFolderBesideAndRemembersIt) {
  // The folder as the system writes an absolute path (on Windows, with "/").
  const std::string beside = platform::Absolute(dir / "beside").value();
  ASSERT_TRUE(cfg.SetBackupFolder(dir / "beside"));
  EXPECT_EQ(cfg.BackupFolder, beside);
  EXPECT_EQ(saved(), beside);
  // A relative path is made absolute.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The ".." is resolved as well, so the stored path is the same as the one set above.
  ASSERT_TRUE(cfg.SetBackupFolder("beside/../beside"));
  EXPECT_EQ(saved(), beside);
}

// A link is judged by where it leads: "link" lies beside the Computer folder but points into it.
// Likewise "inner/.." comes back to the Computer folder itself.
TEST_F(BackupFolderSetting, RefusesInsideMissingAndFiles) {
  dir.Write("a-file", "x");
  CVN_SYMLINK((dir / "computer/inner").c_str(), (dir / "link").c_str());
  struct Case {
    std::string given;
    const Sentinel* kind;  // the failure's identity, when it has one
    std::string text;      // else its text
  };
  // In the last two rows the path and the message are one literal, so the joined string is the
  // whole expected text.
  const Case cases[] = {
      {dir / "computer", &ErrBackupInFolder, ""},
      {dir / "computer/inner", &ErrBackupInFolder, ""},
      {dir / "computer/inner/..", &ErrBackupInFolder, ""},
      {dir / "link", &ErrBackupInFolder, ""},
      {dir / "missing", nullptr, dir / "missing is not a folder"},
      {dir / "a-file", nullptr, dir / "a-file is not a folder"},
  };
  for (const auto& [given, kind, text] : cases) {
    SCOPED_TRACE(given);
    auto ok = cfg.SetBackupFolder(given);
    ASSERT_FALSE(ok);
    if (kind != nullptr) {
      EXPECT_TRUE(Is(ok.error(), *kind)) << ok.error().Text();
    } else {
      EXPECT_EQ(ok.error().Text(), text);
    }
    // A refusal must change neither the value in memory nor the saved one.
    EXPECT_EQ(cfg.BackupFolder, "");
    EXPECT_EQ(saved(), "");
  }
  // Without a Computer folder any existing folder will do.
  cfg.Folder.clear();
  // The same path was refused above, which shows that the refusal came from the Computer folder
  // and not from the path.
  EXPECT_TRUE(cfg.SetBackupFolder(dir / "computer/inner"));
}

}  // namespace
}  // namespace cvn::backup
