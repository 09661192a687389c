// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/envelope.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/path.h"
#include "links/dir/dir.h"
#include "platform/platform.h"
#include "protocol/ids.h"
#include "protocol/messages.h"
#include "protocol/names.h"
#include "testing/temp_dir.h"

namespace cvn::protocol {
namespace {

using links::Dir;

// Checks the protocol's helpers for proofs, JSON files, retries, IDs, stamps and names by calling
// them as the rest of the program would. hmacHex computes an HMAC-SHA256 without going through
// Proof, which gives the proof tests something independent to compare with. The EnvelopeTest cases
// share a fixture whose link is rooted in a temporary folder: a test writes through the link and
// looks at the disk through tmp, or the other way round. A reader that fails and a link that
// records sizes drive WriteFile along its less usual paths.
std::string hmacHex(const std::string& key, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  std::string out;
  char two[3];
  for (unsigned int i = 0; i < len; i++) {
    // Two digits and the closing zero fill the buffer exactly. The digits must be lower case,
    // because proofs are compared as text.
    std::snprintf(two, sizeof two, "%02x", mac[i]);
    out += two;
  }
  return out;
}

TEST(ProofTest, JoinsLinesWithLineFeeds) {
  EXPECT_EQ(Proof("key", {"a", "b"}), hmacHex("key", "a\nb"));
  EXPECT_EQ(Proof("key", {}), hmacHex("key", ""));
  // An empty line still counts: its separator stays, so the joined text ends in a line feed.
  EXPECT_EQ(Proof("key", {"a", ""}), hmacHex("key", "a\n"));
}

TEST(ProofTest, VerifyRefusesEmptySecretAndUpperCase) {
  Hello h;
  h.ComputerID = "c";
  h.Nonce = "n";
  EXPECT_FALSE(Verify("", h));  // empty secret, empty proof
  // Signing with the empty secret does not help either: Verify refuses that secret whatever proof
  // the message carries.
  Sign("", h);
  EXPECT_FALSE(Verify("", h));
  Sign("key", h);
  EXPECT_TRUE(Verify("key", h));
  EXPECT_FALSE(Verify("other", h));
  // Upper case spells the same bytes but must fail, so the comparison is on the text. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (auto& ch : h.Proof)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(Verify("key", h));
  h.Proof = h.Proof.substr(0, 10);
  EXPECT_FALSE(Verify("key", h));
}

class EnvelopeTest : public ::testing::Test {
 protected:
  cvn::testing::TempDir tmp;
  // Built from tmp's path, so tmp has to be declared first; members are initialised in the order
  // of their declaration.
  Dir link{tmp.path()};
};

TEST_F(EnvelopeTest, ReadJSONTellsMissingBrokenAndForeignApart) {
  Request r;
  auto missing = ReadJSON(link, "Sync/c/request.json", r);
  // A missing file is no error: the result holds a value, and that value is false. The next line
  // looks at the bool inside.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  tmp.Write("Sync/c/broken.json", "{\"format\":");
  auto broken = ReadJSON(link, "Sync/c/broken.json", r);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Text().starts_with("read Sync/c/broken.json: "));

  // The first text has the wrong format, the second the wrong version and the third no format at
  // all; the three give the same error.
  for (const char* text : {R"({"format":"other","version":1})",
                           R"({"format":"cvn-sync","version":2})", R"({"version":1})"}) {
    tmp.Write("Sync/c/foreign.json", text);
    auto foreign = ReadJSON(link, "Sync/c/foreign.json", r);
    ASSERT_FALSE(foreign) << text;
    EXPECT_TRUE(Is(foreign.error(), ErrUnsupportedVersion)) << text;
    EXPECT_EQ(foreign.error().Text(), "Sync/c/foreign.json: unsupported_version");
  }
}

TEST_F(EnvelopeTest, ReadJSONKeepsTheMessageUntouchedOnFailure) {
  Request r;
  // The 7 is a marker. The file says 99, which would show up here if fields were filled in before
  // the header was accepted.
  r.Seq = 7;
  tmp.Write("x.json", R"({"format":"other","version":1,"seq":99})");
  EXPECT_FALSE(ReadJSON(link, "x.json", r));
  EXPECT_EQ(r.Seq, 7);
}

TEST_F(EnvelopeTest, WriteJSONMakesFoldersAndLeavesNoPart) {
  Request r;
  r.ComputerID = "c";
  ASSERT_TRUE(WriteJSON(link, "Sync/c/in/b/manifest.json", r));
  std::string text = tmp.Read("Sync/c/in/b/manifest.json");
  // The file has to match the stored encoding byte for byte, final line feed included.
  EXPECT_EQ(text, json::Stored(json::Json(r)));
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"cvn-sync\""));
  EXPECT_FALSE(tmp.Has("Sync/c/in/b/manifest.json.part"));
}

TEST_F(EnvelopeTest, WriteFileReplacesTheOldFileWhole) {
  // The old text is longer on purpose: writing over it without cutting it off would leave "new
  // content".
  tmp.Write("f", "old content");
  StringReader data("new");
  ASSERT_TRUE(WriteFile(link, "f", data));
  EXPECT_EQ(tmp.Read("f"), "new");
}

// A reader that fails after its first piece: the write must not reach the final name.
class FailingReader : public Reader {
 public:
  // The first call hands out one byte and later calls fail, so the error arrives when part of the
  // data is already written. The buffer must have room for at least that byte.
  Result<size_t> Read(std::span<char> buf) override {
    if (given_) return Fail("cable pulled");
    given_ = true;
    buf[0] = 'x';
    return size_t{1};
  }

 private:
  bool given_ = false;
};

TEST_F(EnvelopeTest, BrokenWriteLeavesOnlyThePartFile) {
  tmp.Write("f", "old");
  FailingReader data;
  auto ok = WriteFile(link, "f", data);
  ASSERT_FALSE(ok);
  // The error names the final file, not the part file, and keeps the reader's own text at the end.
  EXPECT_EQ(ok.error().Text(), "write f: cable pulled");
  EXPECT_EQ(tmp.Read("f"), "old");
  EXPECT_TRUE(tmp.Has("f.part"));
}

// A link that must know sizes ahead: it records what it was told.
class SizedDir : public Dir, public SizedCreator {
 public:
  using Dir::Dir;
  // Returning itself offers WriteFile the sized way of creating a file.
  SizedCreator* Sized() override { return this; }
  Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t size) override {
    // The path recorded is the one WriteFile asks for, which is the part name and not the final
    // one.
    sized.push_back(path + "=" + std::to_string(size));
    return Create(path);
  }
  std::vector<std::string> sized;
};

TEST_F(EnvelopeTest, SizedCreateIsUsedWhenTheSizeIsKnown) {
  SizedDir sized(tmp.path());
  StringReader text("12345");
  ASSERT_TRUE(WriteFile(sized, "a", text));
  std::string local = tmp.Write("local.bin", "abcdefg");
  auto file = platform::OpenRead(local);
  ASSERT_TRUE(file);
  ASSERT_TRUE(WriteFile(sized, "b", **file));
  // This reader offers no size, so "c" must not appear in the record. The write fails anyway,
  // hence the ignored result.
  FailingReader unknown;
  (void)WriteFile(sized, "c", unknown);
  EXPECT_EQ(sized.sized, (std::vector<std::string>{"a.part=5", "b.part=7"}));
  EXPECT_EQ(tmp.Read("b"), "abcdefg");
}

TEST_F(EnvelopeTest, ExistsComparesNamesExactly) {
  tmp.Write("Sync/c/hello.json", "{}");
  tmp.Write("top.json", "{}");
  EXPECT_TRUE(Exists(link, "Sync/c/hello.json"));
  EXPECT_TRUE(Exists(link, "top.json"));
  // Must be false even where the file system itself ignores letter case.
  EXPECT_FALSE(Exists(link, "Sync/c/Hello.json"));
  EXPECT_FALSE(Exists(link, "Sync/c/reply.json"));
  EXPECT_FALSE(Exists(link, "Sync/missing/reply.json"));
}

TEST(RetryTest, StopsAtOnceOnNotFoundAndTriesTwoHundredTimesOtherwise) {
  int calls = 0;
  auto missing = Retry([&]() -> Status {
    calls++;
    return Fail(ErrNotFound);
  });
  EXPECT_FALSE(missing);
  EXPECT_EQ(calls, 1);
  calls = 0;
  auto busy = Retry([&]() -> Status {
    calls++;
    return Fail(ErrInUse);
  });
  EXPECT_TRUE(Is(busy.error(), ErrInUse));
  EXPECT_EQ(calls, 200);
  calls = 0;
  auto later = Retry([&]() -> Status {
    // Calls 1 and 2 fail and call 3 succeeds, so the count must stop at 3.
    if (++calls < 3) return Fail(ErrInUse);
    return {};
  });
  EXPECT_TRUE(later);
  EXPECT_EQ(calls, 3);
}

TEST(IdsTest, NewIDIsAVersionFourUUID) {
  for (int i = 0; i < 50; i++) {
    std::string id = NewID();
    ASSERT_EQ(id.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, the version. Index
    // 19 opens the fourth group, where the variant bits 10 allow just 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (int dash : {8, 13, 18, 23})
      EXPECT_EQ(id[dash], '-');
  }
  EXPECT_NE(NewID(), NewID());
}

TEST(IdsTest, StampsAndLater) {
  EXPECT_EQ(StampOf(Clock::time_point(std::chrono::milliseconds(1740821400123))),
            "2025-03-01T09:30:00.123Z");
  // Stamps are compared as moments, not as text: "Z" sorts after ".", so a text comparison would
  // call the first one later.
  EXPECT_FALSE(Later("2025-01-01T00:00:00Z", "2025-01-01T00:00:00.000Z"));
  EXPECT_TRUE(Later("2025-01-01T00:00:00.001Z", "2025-01-01T00:00:00Z"));
  // 02:00 at +01:00 is 01:00 UTC, which is after 00:30.
  EXPECT_TRUE(Later("2025-01-01T02:00:00+01:00", "2025-01-01T00:30:00Z"));
  // An empty or unreadable stamp loses against a real one, whichever side it stands on.
  EXPECT_FALSE(Later("", "2025-01-01T00:00:00Z"));
  EXPECT_TRUE(Later("2025-01-01T00:00:00Z", ""));
  EXPECT_FALSE(Later("junk", "2025-01-01T00:00:00Z"));
  EXPECT_TRUE(Later("2025-01-01T00:00:00Z", "junk"));
}

TEST(NamesTest, ValidNameCountsBytes) {
  EXPECT_TRUE(ValidName(std::string(255, 'a')));
  EXPECT_FALSE(ValidName(std::string(256, 'a')));
  std::string accents;
  for (int i = 0; i < 128; i++)
    accents += "\xc3\xa9";  // 128 characters, 256 bytes
  EXPECT_FALSE(ValidName(accents));
  // Besides separators and dot names, this covers control characters, among them U+0085 in its
  // two-byte form, and a byte that is not UTF-8.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\x01", "a\x7f", "a\xc2\x85", "\xff"}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
  }
  for (const char* good : {" a ", "a.", "...", "a:b?", "\xe0\xb8\x81"}) {
    EXPECT_TRUE(ValidName(good)) << good;
  }
}

TEST(NamesTest, NumberedAndClashName) {
  struct Case {
    std::string name;
    int n;
    std::string want;
  };
  // The number goes before the last dot, and 1 adds nothing. A leading dot starts no extension,
  // nor does a dot that stands before a slash.
  for (const auto& c : std::vector<Case>{{"photo.jpg", 1, "photo.jpg"},
                                         {"photo.jpg", 2, "photo (2).jpg"},
                                         {"archive.tar.gz", 3, "archive.tar (3).gz"},
                                         {"notes", 2, "notes (2)"},
                                         {".profile", 2, ".profile (2)"},
                                         {"a.b/c", 2, "a.b/c (2)"}}) {
    EXPECT_EQ(Numbered(c.name, c.n), c.want) << c.name;
  }
  EXPECT_EQ(ClashName("a.txt", [](const std::string&) { return false; }), "a.txt");
  // Here each name but one is taken, so the search passes "a.txt" and "a (2).txt" and stops at 3.
  EXPECT_EQ(ClashName("a.txt", [](const std::string& s) { return s != "a (3).txt"; }), "a (3).txt");
}

}  // namespace
}  // namespace cvn::protocol
