// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/reading.h"

#include <gmock/gmock.h>

#include "folder/hash.h"
#include "folder_fixture.h"

namespace cvn::folder {
using namespace cvn::folder::detail;
namespace {

// Checks how files get their digests: by the plain reader, by reading ahead, by the pipe, or from
// ledger records without reading at all. The hashed helper scans the tree and hashes it against
// the ledger on disk, so calling it twice shows what the second run takes over from the first. A
// file's opened flag tells whether its content was read for hashing. Several tests give files a
// fixed time, because size and time decide whether a record still applies.
constexpr int64_t kTime = 1'700'000'000'000'000'000;

class HashTest : public FolderTest {
 protected:
  // Scans and hashes with a writable ledger; the reports are kept.
  Tree hashed() {
    auto tree = Scan(dir.path());
    EXPECT_TRUE(tree);
    auto ledger = OpenLedger(dir.path());
    EXPECT_TRUE(ledger);
    // Leaves the reports of this run alone in the list, so a test can ask whether a repeated run
    // sent any.
    reports.clear();
    auto ok = tree->Hash(*ledger, [&](const Reading& r) { reports.push_back(r); });
    EXPECT_TRUE(ok) << ok.error().Text();
    // Closed before returning, so that ledgerLines finds all records in the file.
    EXPECT_TRUE(ledger->Close());
    return std::move(*tree);
  }
  // The result refers into the given tree, which must stay alive. A missing file fails the test
  // but still yields an empty File, static so that the reference stays valid.
  const File& file(Tree& t, const std::string& rel) {
    for (auto& d : t.Dirs) {
      for (auto& f : d.Files) {
        if (f.Rel == rel) return f;
      }
    }
    static File none;
    ADD_FAILURE() << rel;
    return none;
  }
  std::vector<Reading> reports;
};

TEST_F(HashTest, HashFileGivesTheSha256AndReportsEachChunk) {
  std::string p = write("big", std::string(kHashChunk + 10, 'x'));
  std::vector<size_t> chunks;
  auto d = hashFile(p, [&](size_t n) { chunks.push_back(n); });
  ASSERT_TRUE(d);
  // One full chunk and the remaining 10 bytes: a report carries the size of its own chunk, not a
  // running total.
  EXPECT_THAT(chunks, ::testing::ElementsAre(kHashChunk, 10u));
  EXPECT_EQ(hashFile(write("e", "hello"), nullptr)->Hex(),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  auto missing = hashFile(dir / "nope", nullptr);
  ASSERT_FALSE(missing);
  // The slash binds tighter than the plus, so this is the text "hash ", the directory, and then
  // "/nope: ".
  EXPECT_TRUE(missing.error().Text().starts_with("hash " + dir / "nope: "));
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
}

TEST_F(HashTest, ReadingAheadAndThePipeGiveTheSameDigests) {
  // Contents from empty to many times the buffers of either way, with a
  // size that is not a multiple of any chunk.
  const std::vector<std::string> contents = {"", "hello", std::string(kHashChunk, 'a'),
                                             std::string(9 * (1 << 20) + 12345, 'b')};
  HashPipe pipe(4096, 3);  // small buffers: every stream wraps the ring
  for (size_t i = 0; i < contents.size(); i++) {
    SCOPED_TRACE(contents[i].size());
    std::string p = write("f" + std::to_string(i), contents[i]);
    auto plain = hashFile(p, nullptr);
    ASSERT_TRUE(plain);
    size_t heard = 0;
    auto ahead = hashFile(
        p, [&](size_t n) { heard += n; }, true);
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->Hex(), plain->Hex());
    EXPECT_EQ(heard, contents[i].size());
    // The same pipe serves one stream after the other.
    ASSERT_TRUE(pipe.Ready());
    // For the empty content the loop does not run, and Finish must still give the digest of no
    // bytes.
    for (size_t at = 0; at < contents[i].size();) {
      std::span<char> buf = pipe.Next();
      // Takes up to 6 bytes less than the buffer holds. With 4096-byte buffers the first piece is
      // 4096 bytes and the next 4095, because 4096 % 7 is 1.
      size_t n = std::min(buf.size() - (at % 7), contents[i].size() - at);  // uneven pieces
      std::copy_n(contents[i].data() + at, n, buf.data());
      // Hands over the n bytes just copied; the next round asks for a new buffer instead of
      // writing to this one again.
      pipe.Hash(n);
      at += n;
    }
    EXPECT_EQ(pipe.Finish().Hex(), plain->Hex());
  }
}

TEST_F(HashTest, RecordsFollowTreeOrderWhateverThePoolFinishesFirst) {
  std::vector<std::string> rels;
  for (int d = 0; d < 4; d++) {
    for (int i = 0; i < 30; i++) {
      // Starting at 100 keeps the names at three digits, so that name order and number order
      // agree. The sizes do not rise steadily: number 25 has 197,976 bytes and number 26 only
      // 5,895.
      std::string rel = "d" + std::to_string(d) + "/f" + std::to_string(100 + i);
      // Sizes vary so that the readers finish out of order.
      write(rel, std::string(static_cast<size_t>((i * 7919) % 200000 + 1), 'a' + d));
      rels.push_back(rel);
    }
  }
  Tree t = hashed();
  auto lines = ledgerLines();
  ASSERT_EQ(lines.size(), rels.size());
  // Position by position: a record written as soon as its reader finished would show up out of
  // place here.
  for (size_t i = 0; i < rels.size(); i++) {
    EXPECT_EQ(lines[i]["path"], rels[i]);
    EXPECT_EQ(lines[i]["sha256"], hashFile(dir / rels[i], nullptr)->Hex());
    EXPECT_EQ(lines[i]["check"], "ok");
  }
  EXPECT_TRUE(file(t, rels[5]).opened);
  ASSERT_GE(reports.size(), 2u);
  const Reading& last = reports.back();
  EXPECT_EQ(last.Files, 120);
  EXPECT_EQ(last.FilesTotal, 120);
  EXPECT_EQ(last.Bytes, last.BytesTotal);
  // The root and d0 to d3; the root comes first, which puts d0 at index 1.
  EXPECT_EQ(last.Folders.size(), 5u);
  EXPECT_EQ(last.Folders[1].Path, "d0");
  EXPECT_EQ(last.Folders[1].DoneFiles, 30);
  EXPECT_EQ(reports.front().Files, 0);
}

TEST_F(HashTest, NothingNewToReadSendsNoReportsAndAddsNoRecords) {
  write("a.txt", "a");
  write("b/c.txt", "cc");
  hashed();
  // Counted after the first run, which wrote the records; the second must find both files by them.
  size_t before = ledgerLines().size();
  Tree t = hashed();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ledgerLines().size(), before);
  EXPECT_FALSE(file(t, "a.txt").SHA256.Empty());
  EXPECT_FALSE(file(t, "a.txt").opened);
}

TEST_F(HashTest, RenamedFileKeepsItsHashWithoutBeingRead) {
  write("a/photo.jpg", "original", kTime);
  hashed();
  std::string oldHash = ledgerLines()[0]["sha256"];
  ASSERT_TRUE(platform::RenameNoReplace(dir / "a/photo.jpg", dir / "b.jpg"));
  // Same size and time, other bytes: a read would show another hash.
  write("b.jpg", "ORIGINAL", kTime);
  Tree t = hashed();
  // The old digest was carried over on the strength of size and time. The new path still gets its
  // own record, so the next run finds it directly.
  EXPECT_EQ(file(t, "b.jpg").SHA256.Hex(), oldHash);
  EXPECT_FALSE(file(t, "b.jpg").opened);
  auto lines = ledgerLines();
  EXPECT_EQ(lines.back()["path"], "b.jpg");
  EXPECT_EQ(lines.back()["sha256"], oldHash);
}

TEST_F(HashTest, AmbiguousMovesAreRead) {
  // Two new files with one size and time.
  write("x1", "aaaa", kTime);
  hashed();
  ASSERT_TRUE(platform::Remove(dir / "x1"));
  write("n1", "bbbb", kTime);
  write("n2", "cccc", kTime);
  Tree t = hashed();
  // Either file could be the vanished x1, so neither may take over its digest.
  EXPECT_TRUE(file(t, "n1").opened);
  EXPECT_TRUE(file(t, "n2").opened);
  // Two vanished records with different hashes under one size and time.
  write("m1", "1111", kTime + 5);
  write("m2", "2222", kTime + 5);
  hashed();
  ASSERT_TRUE(platform::Remove(dir / "m1"));
  ASSERT_TRUE(platform::Remove(dir / "m2"));
  write("moved", "3333", kTime + 5);
  Tree u = hashed();
  // The size and time match two records that disagree, so they cannot tell which digest is right.
  EXPECT_TRUE(file(u, "moved").opened);
  EXPECT_EQ(file(u, "moved").SHA256, *hashFile(dir / "moved", nullptr));
}

TEST_F(HashTest, RecordWithoutCheckIsCheckedAgainAndRewritten) {
  // A JPEG start marker without an end. The text is 9 bytes long, which is the size the record
  // below claims.
  write("cut.jpg", "\xff\xd8 no end", kTime);
  std::string sha = hashFile(dir / "cut.jpg", nullptr)->Hex();
  write(".cvn/ledger.jsonl", R"({"t":"hash","sha256":")" + sha +
                                 R"(","path":"cut.jpg","size":9,"mtime":)" + std::to_string(kTime) +
                                 "}\n");
  Tree t = hashed();
  // The missing check is made up for while the stored digest is kept, so the file does not count
  // as opened.
  EXPECT_EQ(file(t, "cut.jpg").Broken, "cut");
  EXPECT_FALSE(file(t, "cut.jpg").opened);
  auto lines = ledgerLines();
  // The ledger only grows: the old line stays, and the new one with the check follows it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["check"], "cut");
  hashed();
  EXPECT_EQ(ledgerLines().size(), 2u);  // a checked record adds nothing
}

TEST_F(HashTest, EmptyFileIsCut) {
  write("empty.png", "");
  Tree t = hashed();
  EXPECT_EQ(file(t, "empty.png").Broken, "cut");
  EXPECT_EQ(ledgerLines()[0]["check"], "cut");
}

TEST_F(HashTest, ProgressEstimatesAndCountsKnownFilesAsDone) {
  write("known", "k");
  hashed();
  write("new", std::string(100000, 'n'));
  hashed();
  ASSERT_GE(reports.size(), 2u);
  // The first report already includes the known file and its single byte, so progress starts from
  // what needs no reading.
  EXPECT_EQ(reports.front().Files, 1);
  EXPECT_EQ(reports.front().Bytes, 1);
  EXPECT_EQ(reports.back().Files, 2);
  EXPECT_EQ(reports.back().Current, "");
  EXPECT_EQ(reports.back().LeftSecs, 0);
}

}  // namespace
}  // namespace cvn::folder
