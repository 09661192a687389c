// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/ledger.h"

#include <gmock/gmock.h>

#include <set>
#include <string>

#include "folder_fixture.h"

namespace cvn::folder {
namespace {

// Drives the ledger from outside: records go in through OpenLedger or as raw lines, and come back
// through the in-memory maps, the bytes of the file or a fresh ReadLedger. Every test starts with
// a new temporary directory from the fixture. Together they pin down what a line on disk looks
// like, when it gets there, and which unexpected lines a reader tolerates or refuses.
const char* kSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const char* kSha2 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

Digest sha(const char* hex) {
  return *Digest::FromHex(hex);
}

class LedgerTest : public FolderTest {
 protected:
  std::string file() { return dir / ".cvn/ledger.jsonl"; }
};

TEST_F(LedgerTest, MissingLedgerIsEmptyAndOpeningForWritingCreatesIt) {
  auto read = ReadLedger(dir.path());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Hashes.empty());
  // Has to run before OpenLedger: it shows that reading alone made no file, while opening for
  // writing makes an empty one.
  EXPECT_FALSE(dir.Has(".cvn/ledger.jsonl"));
  auto open = OpenLedger(dir.path());
  ASSERT_TRUE(open);
  EXPECT_TRUE(dir.Has(".cvn/ledger.jsonl"));
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl"), "");
}

TEST_F(LedgerTest, RecordsAreAppendedAsCompactLinesAndLaterOnesWin) {
  {
    auto l = OpenLedger(dir.path());
    ASSERT_TRUE(l);
    ASSERT_TRUE(l->AddHash("a.jpg", 5, 7, sha(kSha), "ok"));
    // The same path again, with size 0 and an empty check. Both fields are then left out of the
    // line, as the second expected line below shows.
    ASSERT_TRUE(l->AddHash("a.jpg", 0, 9, sha(kSha2), ""));
    ASSERT_TRUE(l->AddSynced(sha(kSha), "item-1", "a.jpg", 5));
    ASSERT_TRUE(l->AddSeen("c-1"));
    ASSERT_TRUE(l->AddColl("c-1", "Trips"));
    ASSERT_TRUE(l->Flush());
    ASSERT_TRUE(l->Close());
  }
  // Compares whole bytes, which makes the key order and the absence of spaces part of the format.
  // The coll line puts path before id although AddColl takes the id first.
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl"),
            std::string(R"({"t":"hash","sha256":")") + kSha +
                R"(","path":"a.jpg","size":5,"mtime":7,"check":"ok"})" + "\n" +
                R"({"t":"hash","sha256":")" + kSha2 + R"(","path":"a.jpg","mtime":9})" + "\n" +
                R"({"t":"synced","sha256":")" + kSha +
                R"(","itemId":"item-1","path":"a.jpg","size":5})" + "\n" +
                R"({"t":"seen","id":"c-1"})" + "\n" + R"({"t":"coll","path":"Trips","id":"c-1"})" +
                "\n");
  auto l = ReadLedger(dir.path());
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->Hashes.contains("a.jpg"));
  EXPECT_EQ(l->Hashes.find("a.jpg")->second.SHA256.Hex(), kSha2);
  EXPECT_EQ(l->Hashes.find("a.jpg")->second.Check, "");
  EXPECT_EQ(l->Synced.at(sha(kSha)).ItemID, "item-1");
  EXPECT_TRUE(l->Seen.at("c-1"));
  EXPECT_EQ(l->Paths.at("c-1"), "Trips");
}

TEST_F(LedgerTest, HeldRecordsCountAtOnceButReachTheFileOnlyWhenWritten) {
  auto l = OpenLedger(dir.path());
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->AddHash("before.jpg", 5, 7, sha(kSha), ""));
  // From here on, added records enter the maps but stay out of the file until Flush writes them or
  // DropHeld discards them.
  l->Hold();
  ASSERT_TRUE(l->AddSynced(sha(kSha), "item-1", "a.jpg", 5));
  EXPECT_EQ(l->Synced.at(sha(kSha)).ItemID, "item-1");
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl").find("item-1"), std::string::npos);

  l->DropHeld();  // the map keeps the record; the file never sees it
  EXPECT_TRUE(l->Synced.contains(sha(kSha)));
  // Also shows that DropHeld ended the holding: this record is in the file without a flush.
  ASSERT_TRUE(l->AddHash("after.jpg", 0, 9, sha(kSha2), ""));
  EXPECT_NE(dir.Read(".cvn/ledger.jsonl").find("after.jpg"), std::string::npos);
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl").find("item-1"), std::string::npos);

  l->Hold();
  ASSERT_TRUE(l->AddSynced(sha(kSha2), "item-2", "b.jpg", 0));
  ASSERT_TRUE(l->Flush());
  std::string written = dir.Read(".cvn/ledger.jsonl");
  EXPECT_NE(written.find("item-2"), std::string::npos);
  // Holding ended with the flush: the next record is written at once.
  ASSERT_TRUE(l->AddSeen("c-1"));
  EXPECT_NE(dir.Read(".cvn/ledger.jsonl").find("c-1"), std::string::npos);
  auto reread = ReadLedger(dir.path());
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->Synced.contains(sha(kSha)));
  EXPECT_EQ(reread->Synced.at(sha(kSha2)).ItemID, "item-2");
}

TEST_F(LedgerTest, UnknownTypesAndKeysAreIgnored) {
  write(".cvn/ledger.jsonl",
        std::string(R"({"t":"future","path":"x","size":1})") + "\n" +
            R"({"t":"coll","id":"c","path":"P","extra":{"deep":[1,2]},"n":1.5})" + "\n");
  auto l = ReadLedger(dir.path());
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_TRUE(l->Hashes.empty());
  EXPECT_EQ(l->Paths.at("c"), "P");
}

TEST_F(LedgerTest, TornLastLineIsDroppedAndCutByTheNextWriter) {
  std::string good = std::string(R"({"t":"coll","id":"c","path":"P"})") + "\n";
  // The second line has no newline and stops inside a key; the fragment is 24 bytes long.
  write(".cvn/ledger.jsonl", good + R"({"t":"coll","id":"d","pa)");
  auto read = ReadLedger(dir.path());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Paths.contains("d"));
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl").size(), good.size() + 24);  // readers leave it
  // Opening for writing has to cut the fragment. Otherwise the next record would be glued to it,
  // and the joined text would be a damaged line.
  auto l = OpenLedger(dir.path());
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->AddSeen("e"));
  ASSERT_TRUE(l->Close());
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl"), good + R"({"t":"seen","id":"e"})" + "\n");
}

TEST_F(LedgerTest, DamagedLineElsewhereStopsWithThePath) {
  // Cut JSON, an empty line, values that are not objects, fields of the wrong type, and a byte
  // that is not valid UTF-8. Each sits between two good lines and ends in a newline, so the
  // leniency for a torn last line does not cover it.
  for (std::string bad : std::vector<std::string>{"{\"t\":\"coll\",", "", "[1]", "\"text\"",
                                                  R"({"t":"hash","size":"big"})", R"({"t":5})",
                                                  "{\"t\":\"seen\",\"id\":\"\xff\"}"}) {
    write(".cvn/ledger.jsonl", std::string(R"({"t":"seen","id":"a"})") + "\n" + bad + "\n" +
                                   R"({"t":"seen","id":"b"})" + "\n");
    for (bool writing : {false, true}) {
      auto l = writing ? OpenLedger(dir.path()) : ReadLedger(dir.path());
      ASSERT_FALSE(l) << bad;
      EXPECT_TRUE(l.error().Text().starts_with("ledger " + file() + ": ")) << l.error().Text();
    }
  }
}

TEST_F(LedgerTest, ReadOnlyLedgerKeepsAddedRecordsInMemoryOnly) {
  write(".cvn/ledger.jsonl", std::string(R"({"t":"seen","id":"a"})") + "\n");
  auto l = ReadLedger(dir.path());
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->AddHash("x", 1, 2, sha(kSha), "ok"));
  EXPECT_TRUE(l->Hashes.contains("x"));
  EXPECT_TRUE(l->Flush());
  EXPECT_EQ(dir.Read(".cvn/ledger.jsonl"), std::string(R"({"t":"seen","id":"a"})") + "\n");
}

TEST_F(LedgerTest, LinesOfOtherWritersReadLikeOurOwn) {
  {
    auto l = OpenLedger(dir.path());
    ASSERT_TRUE(l->AddColl("c-1", "Ümlaut \"q\" \\ <&>"));
    ASSERT_TRUE(l->Close());
  }
  // Puts the file back with one more line in another style: spaces around a colon, no sha256, a
  // negative size and the largest 64-bit time. A double cannot hold that number exactly, so it
  // must stay an integer through parsing.
  write(".cvn/ledger.jsonl",
        dir.Read(".cvn/ledger.jsonl") +
            R"({ "t" : "hash", "path":"x", "size":-3, "mtime":9223372036854775807 })" + "\n");
  auto l = ReadLedger(dir.path());
  ASSERT_TRUE(l) << l.error().Text();
  EXPECT_EQ(l->Paths.at("c-1"), "Ümlaut \"q\" \\ <&>");
  ASSERT_TRUE(l->Hashes.contains("x"));
  EXPECT_EQ(l->Hashes.find("x")->second.Size, -3);
  EXPECT_EQ(l->Hashes.find("x")->second.Mtime, INT64_MAX);
}

// Enough records that the table grows while loading and while adding, with
// paths long and short, some written twice and one a prefix of another.
TEST_F(LedgerTest, ManyRecordsStayFoundThroughGrowth) {
  constexpr int kMany = 3000;
  auto path = [](int i) {
    // Multiples of seven give just their number, such as 7; others look like folder1/IMG_51.jpg
    // for 51. The number is in the name, so no two paths are equal.
    return i % 7 == 0 ? std::to_string(i)
                      : "folder" + std::to_string(i % 50) + "/IMG_" + std::to_string(i) + ".jpg";
  };
  {
    auto l = OpenLedger(dir.path());
    ASSERT_TRUE(l);
    for (int i = 0; i < kMany; i++) {
      ASSERT_TRUE(l->AddHash(path(i), i, 1, sha(kSha), "ok"));
    }
    // A third of the paths get a second record, which replaces the first: the map stays at 3000
    // entries.
    for (int i = 0; i < kMany; i += 3) {
      ASSERT_TRUE(l->AddHash(path(i), i + 1, 2, sha(kSha2), ""));
    }
    EXPECT_EQ(l->Hashes.size(), static_cast<size_t>(kMany));
    ASSERT_TRUE(l->Close());
  }
  auto r = ReadLedger(dir.path());
  ASSERT_TRUE(r);
  // If a lookup matched on the first characters alone, this would overwrite path(1) and the count
  // would stay at 3000.
  ASSERT_TRUE(r->AddHash("folder1/IMG_1", 1, 1, sha(kSha), "ok"));  // a prefix of path(1)
  const Ledger& l = *r;
  EXPECT_EQ(l.Hashes.size(), static_cast<size_t>(kMany) + 1);
  for (int i = 0; i < kMany; i++) {
    auto it = l.Hashes.find(path(i));
    ASSERT_NE(it, l.Hashes.end()) << path(i);
    EXPECT_EQ(it->first, path(i));
    // For i = 3 the second record won, giving size 4 and an empty check; for i = 4 the first one
    // stands, with size 4 and ok.
    EXPECT_EQ(it->second.Size, i % 3 == 0 ? i + 1 : i) << path(i);
    EXPECT_EQ(it->second.Check, i % 3 == 0 ? "" : "ok") << path(i);
  }
  // Lies between the added prefix and the full path, so a lookup must compare the whole length.
  EXPECT_FALSE(l.Hashes.contains("folder1/IMG_1.jp"));
  EXPECT_FALSE(l.Hashes.contains(""));
  std::set<std::string> seen;
  for (const auto& [p, rec] : l.Hashes) {
    EXPECT_TRUE(seen.insert(std::string(p)).second) << p;
  }
  EXPECT_EQ(seen.size(), l.Hashes.size());
}

TEST_F(LedgerTest, SyncedIsKeyedByContent) {
  auto l = OpenLedger(dir.path());
  ASSERT_TRUE(l);
  ASSERT_TRUE(l->AddSynced(sha(kSha), "item", "a/one.jpg", 5));
  ASSERT_TRUE(l->Close());
  auto r = ReadLedger(dir.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(
      r->Synced.contains(sha(kSha)));  // a copy elsewhere with this content is known as sent
  EXPECT_EQ(r->Synced.at(sha(kSha)).Path, "a/one.jpg");
}

}  // namespace
}  // namespace cvn::folder
