// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's sealed scan list: the key, the cipher, and every reason a list
// is refused before any of it is used.
#include <gmock/gmock.h>

#include <cerrno>
#include <cstdio>
#include <tuple>

#include "base/hex.h"
#include "links/dir/dir.h"
#include "platform/platform.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/gcm.h"
#include "protocol/messages.h"
#include "protocol/scan.h"
#include "testing/temp_dir.h"

namespace cvn::protocol {
namespace {

using ::testing::HasSubstr;

// Checks the sealed list from the cipher up to the whole read. The GCM tests come first, then the
// key derived from the request, then the ScanList fixture, whose write plays the phone and whose
// read calls ReadScan with fixed expected values. A case spoils one thing in the sealing
// description, writes the file and looks at the reason given. The last tests leave the fixture
// aside: one compares two ways of reading the record, the other uses a scripted link to tell a bad
// file from a failing connection.
std::string hex(const std::string& bytes) {
  return Hex(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                            bytes.size()));
}

TEST(GCMCipher, MatchesTheStandardAndRefusesAnyChange) {
  // The published AES-256-GCM vectors with a zero key and nonce: the phone
  // app's own library must agree with these bytes.
  auto gcm = GCM::New(std::string(32, '\0'));
  // Stops the test here if no cipher was made, since the lines below use it without asking again.
  ASSERT_TRUE(gcm);
  const std::string nonce(12, '\0');
  // Sealed output is nonce, ciphertext and tag in one string. The 24 zeros are the 12-byte nonce
  // in hex, and with an empty plaintext the tag follows directly.
  EXPECT_EQ(hex(gcm->SealWith(nonce, "", "").value()),
            std::string(24, '0') + "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(
      hex(gcm->SealWith(nonce, std::string(16, '\0'), "").value()),
      std::string(24, '0') + "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  auto sealed = gcm->Seal("the list", "ad");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(gcm->Open(*sealed, "ad").value_or("?"), "the list");
  // Flips one bit in each byte in turn, so the nonce, the ciphertext and the tag are each shown to
  // be protected.
  for (size_t i = 0; i < sealed->size(); i++) {
    std::string bad = *sealed;
    bad[i] ^= 0x40;
    EXPECT_FALSE(gcm->Open(bad, "ad")) << "byte " << i;
  }
  // The additional data is not part of the sealed bytes; whoever opens them has to supply the same
  // text again.
  EXPECT_FALSE(gcm->Open(*sealed, "other"));
  EXPECT_NE(gcm->Seal("the list", "ad").value(), *sealed) << "a fresh nonce every time";
  // 12 bytes of nonce and 16 of tag make 28, the least a sealed message can have. At 27 the length
  // alone decides, and the error says so.
  EXPECT_EQ(gcm->Open(sealed->substr(0, 27), "ad").error().Text(), "sealed message too short");
  // AES itself also knows 16-byte keys, but New refuses one.
  EXPECT_FALSE(GCM::New(std::string(16, 'k')));
}

// Sealed where it lies, a body opens as one sealed from a copy would; a
// buffer without room for nonce and tag is refused untouched.
TEST(GCMCipher, SealsInPlaceBetweenRoomForTheNonceAndTheTag) {
  auto gcm = GCM::New(std::string(32, 'k'));
  ASSERT_TRUE(gcm);
  // An empty body, a short one and one of 70,000 bytes go through the same steps.
  for (const std::string& plain :
       {std::string(), std::string("a piece"), std::string(70'000, 'z')}) {
    SCOPED_TRACE(plain.size());
    // The question marks keep room at both ends; the nonce goes over the first 12 and the tag over
    // the last 16.
    std::string laid = std::string(kGCMNonceSize, '?') + plain + std::string(kGCMTagSize, '?');
    ASSERT_TRUE(gcm->SealInPlace(laid, "ad"));
    EXPECT_EQ(gcm->Open(laid, "ad").value_or("?"), plain);
    EXPECT_FALSE(gcm->Open(laid, "other"));
    // Laid out anew because the first buffer now holds ciphertext; sealing that one again would
    // seal different content.
    std::string again = std::string(kGCMNonceSize, '?') + plain + std::string(kGCMTagSize, '?');
    ASSERT_TRUE(gcm->SealInPlace(again, "ad"));
    EXPECT_NE(again.substr(0, kGCMNonceSize), laid.substr(0, kGCMNonceSize)) << "a fresh nonce";
  }
  // One byte short of nonce and tag together, so not even an empty body would fit.
  std::string tooSmall(kGCMNonceSize + kGCMTagSize - 1, '?');
  EXPECT_FALSE(gcm->SealInPlace(tooSmall, "ad"));
  // The buffer must be as it was: the size has to be checked before a nonce is written into it.
  EXPECT_EQ(tooSmall, std::string(kGCMNonceSize + kGCMTagSize - 1, '?'));
}

TEST(ScanKeyDerivation, IsTheHMACOfTheLabelAndTheRequestsLines) {
  const std::string key = ScanKey("s3cret", "computer-1", "vault-1", 42);
  // The key is 32 raw bytes, the length that GCM::New takes, which is why it is turned into hex
  // before it is compared with a proof.
  ASSERT_EQ(key.size(), 32u);
  // The proof function computes the same HMAC over lines joined by line feeds.
  EXPECT_EQ(hex(key), Proof("s3cret", {"cvn-scan", "computer-1", "vault-1", "42"}));
  // The sequence number is part of the key, so the list for one request does not open with the key
  // of the next.
  EXPECT_NE(key, ScanKey("s3cret", "computer-1", "vault-1", 43));
  EXPECT_NE(key, ScanKey("other", "computer-1", "vault-1", 42));
  EXPECT_EQ(ScanName("computer-1"), "Sync/computer-1/scan.json");
}

constexpr const char* kSecret = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
constexpr const char* kComputer = "3f0c9a52-7a1e-4d1b-9c39-0b6f1c2d4e5a";
constexpr const char* kVault = "vault-1";
constexpr int64_t kSeq = 8;
const std::string kID1 = "11111111-2222-4333-8444-555555555555";
const std::string kID2 = "11111111-2222-4333-8444-666666666666";
const std::string kColl = "99999999-aaaa-4bbb-8ccc-dddddddddddd";

// A phone folder and the scan.json a phone would write into it.
class ScanList : public ::testing::Test {
 protected:
  // How the phone writes one list; each field can be spoilt.
  struct sealing {
    std::string plain;
    std::string computer = kComputer;
    std::string vault = kVault;
    int64_t seq = kSeq;
    int64_t version = 1;
    std::string secret = kSecret;
    int64_t keySeq = kSeq;                    // the request whose key seals it
    std::function<void(std::string&)> spoil;  // changes the sealed bytes
    std::string box;                          // used instead when not empty
  };

  void write(const sealing& s) {
    Scan scan;
    scan.Version = s.version;
    scan.ComputerID = s.computer;
    scan.SyncID = s.vault;
    scan.Seq = s.seq;
    // The key is made from the fixed computer and vault, not from the fields in s. A case that
    // spoils one of those fields still has a seal that opens, so the header check alone must
    // refuse it.
    auto gcm = GCM::New(ScanKey(s.secret, kComputer, kVault, s.keySeq)).value();
    std::string sealed = gcm.Seal(s.plain, "").value();
    // Runs between sealing and Base64, so the text in the file stays well encoded and the fault
    // lies in the bytes beneath.
    if (s.spoil) s.spoil(sealed);
    scan.Box = s.box.empty() ? Base64(sealed) : s.box;
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(WriteJSON(link, ScanName(kComputer), json::Json(scan)));
  }
  static sealing list(std::string plain) {
    sealing s;
    s.plain = std::move(plain);
    return s;
  }
  // Asks for the same list each time; the cases vary what is written, not what is expected.
  Result<std::vector<ScanItem>> read() { return ReadScan(link, kSecret, kComputer, kVault, kSeq); }

  // The extra text goes right before the closing brace, so it has to begin with a comma.
  static std::string item(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","collectionId":null,"name":"a.jpg","size":5,"sent":true)" +
           extra + "}";
  }

  testing::TempDir dir;
  // Declared after dir because its path comes from there.
  links::Dir link{dir.path()};
};

TEST_F(ScanList, AGoodListReadsBackItemByItem) {
  const std::string sha(64, 'A');  // either letter case
  // The first item carries an unknown key, which is skipped, and an upper-case hash, which comes
  // back unchanged. The second has no hash at all, which reads as empty text.
  write(list("[" + item(kID1, R"(,"sha256":")" + sha + R"(","later":{"x":[1,2]})") + "," +
             R"({"id":")" + kID2 + R"(","collectionId":")" + kColl +
             R"(","name":"b.mov","size":1099511627776,"sent":false})" + "]"));
  auto got = read();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], (ScanItem{kID1, {}, "a.jpg", 5, true, sha}));
  // 1 << 40 is 1099511627776, exactly 1 TiB and still accepted; the next test shows that one byte
  // more is refused.
  EXPECT_EQ((*got)[1], (ScanItem{kID2, {kColl}, "b.mov", int64_t{1} << 40, false, ""}));

  // An empty array is a valid list with nothing in it. A plain null is not, as the rejection cases
  // show.
  write(list("[]"));
  auto none = read();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(ScanList, EveryUnbelievableListIsRejected) {
  const std::string good = "[" + item(kID1) + "]";
  // A case spoils either the plain text or, through change, the sealing around it. The list of the
  // request before moves seq and keySeq together, so the header gives it away; sealed for another
  // seq moves keySeq alone, so the header fits and the seal fails. In the last case the list for a
  // name is replaced by "b" within the same item, so the error must come from the number used as
  // an id in the item after it.
  struct Case {
    const char* what;
    std::string plain;
    // Null where the plain text alone is at fault; the loop then writes the list with an otherwise
    // correct sealing.
    std::function<void(sealing&)> change;
    const char* reason;  // the text after "scan_rejected: "
  } cases[] = {
      {"the list of the request before", good, [](sealing& s) { s.seq = s.keySeq = kSeq - 1; },
       "not the list of this request"},
      {"another computer's", good, [](sealing& s) { s.computer = "another"; },
       "not the list of this request"},
      {"another vault's", good, [](sealing& s) { s.vault = "vault-2"; },
       "not the list of this request"},
      {"another version", good, [](sealing& s) { s.version = 2; }, "not the list of this request"},
      {"a box that is not base64", good, [](sealing& s) { s.box = "not base64!"; }, "not base64"},
      {"27 sealed bytes", good, [](sealing& s) { s.spoil = [](std::string& b) { b.resize(27); }; },
       "seal too short"},
      {"sealed for another seq", good, [](sealing& s) { s.keySeq = kSeq + 1; },
       "seal does not open"},
      {"sealed with another secret", good, [](sealing& s) { s.secret = "not the secret"; },
       "seal does not open"},
      {"a flipped byte", good,
       [](sealing& s) { s.spoil = [](std::string& b) { b[b.size() / 2] ^= 1; }; },
       "seal does not open"},
      {"a null list", "null", nullptr, "no list"},
      {"not JSON", "[" + item(kID1), nullptr, "parse error at line 1"},
      {"an object", "{}", nullptr, "the list is not an array"},
      {"a number for an item", "[1]", nullptr, "an item is not an object"},
      {"a repeated id", "[" + item(kID1) + "," + item(kID1) + "]", nullptr,
       "bad or repeated item id"},
      {"an id in upper case", "[" + item("11111111-2222-4333-8444-55555555555A") + "]", nullptr,
       "bad or repeated item id"},
      {"an id without dashes", "[" + item("111111112222443338444555555555555555") + "]", nullptr,
       "bad or repeated item id"},
      {"a bad collection id",
       R"([{"id":")" + kID1 + R"(","collectionId":"trips","name":"a","size":1}])", nullptr,
       "bad collection id"},
      {"a name with a slash", R"([{"id":")" + kID1 + R"(","name":"a/b","size":1}])", nullptr,
       "bad name"},
      {"no name", R"([{"id":")" + kID1 + R"(","size":1}])", nullptr, "bad name"},
      {"a negative size", R"([{"id":")" + kID1 + R"(","name":"a","size":-1}])", nullptr,
       "bad size"},
      {"over 1 TiB", R"([{"id":")" + kID1 + R"(","name":"a","size":1099511627777}])", nullptr,
       "bad size"},
      {"a short hash", "[" + item(kID1, R"(,"sha256":")" + std::string(63, 'a') + "\"") + "]",
       nullptr, "bad sha256"},
      {"a hash that is not hex",
       "[" + item(kID1, R"(,"sha256":")" + std::string(64, 'g') + "\"") + "]", nullptr,
       "bad sha256"},
      {"a size in words", R"([{"id":")" + kID1 + R"(","name":"a","size":"5"}])", nullptr,
       "type must be number, but is string"},
      {"a list for a name", R"([{"id":")" + kID1 + R"(","name":["a"],"size":1}])", nullptr,
       "type must be string, but is array"},
      {"a wrong value replaced by a later one",
       R"([{"id":")" + kID1 + R"(","name":["a"],"name":"b","size":1},{"id":5}])", nullptr,
       "type must be string, but is number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built before the result below takes the name list, which hides the helper for the rest of
    // the loop body.
    sealing s = list(c.plain);
    if (c.change) c.change(s);
    write(s);
    auto list = read();
    ASSERT_FALSE(list);
    // Whatever is wrong, the error is of the same kind, so a caller can test for that and leave
    // the text to people.
    EXPECT_TRUE(Is(list.error(), ErrScanRejected));
    // A part of the text is enough, because errors from the JSON parser carry more words around
    // the reason.
    EXPECT_THAT(list.error().Text(), HasSubstr(std::string("scan_rejected: ") + c.reason));
  }

  // A file that is not there counts as a rejected list too, although ReadJSON would call it a
  // plain "not found".
  ASSERT_TRUE(link.RemoveAll(ScanName(kComputer)));
  auto missing = read();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrScanRejected));
  EXPECT_EQ(missing.error().Text(), "scan_rejected: no scan.json");

  // Written directly to disk, since the fixture's write always produces a well-formed file.
  dir.Write(ScanName(kComputer), "{\"format\": ");
  auto broken = read();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(Is(broken.error(), ErrScanRejected)) << broken.error().Text();
}

// A key met twice counts with its last value only, as when the file is read
// whole: a later null empties the field. Found by fuzzing.
TEST_F(ScanList, ARepeatedKeyCountsWithItsLastValue) {
  // The first collection ID and the first name would each be refused on their own. Values can
  // therefore be judged only once the whole item has been read.
  write(list(
      R"([{"id":")" + kID1 +
      R"(","collectionId":"not-a-uuid","name":"x/y","collectionId":null,"name":"a.jpg","size":5,"sent":true}])"));
  auto got = read();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (ScanItem{kID1, {}, "a.jpg", 5, true, ""}));
}

// The list file's header keys must be there: absent, they read as empty.
TEST_F(ScanList, AListFileWithoutItsHeaderIsRejected) {
  for (const char* key : {"format", "version"}) {
    SCOPED_TRACE(key);
    // Starts each round from a good file, so just one key is missing at a time.
    write(list("[" + item(kID1) + "]"));
    auto text = platform::ReadFile(dir / ScanName(kComputer)).value();
    auto j = json::Parse(text).value();
    // The box and the other fields stay as they were; the missing key is the one thing that can
    // cause the refusal.
    j.erase(key);
    ASSERT_TRUE(platform::WriteFile(dir / ScanName(kComputer), json::Stored(j)));
    auto got = read();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrScanRejected)) << got.error().Text();
  }
}

TEST_F(ScanList, AtMostHalfAMillionItems) {
  std::string plain = "[";
  char id[40];
  // Counts from 0 up to and including the limit, which gives one item too many: 500,001 in all.
  for (int i = 0; i <= kMaxScanItems; i++) {
    // Twelve hex digits keep each ID well formed and different from the others, so the number of
    // items is the first thing to go wrong. The 36 characters and the closing zero fit in the 40
    // bytes.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012x", i);
    if (i > 0) plain += ',';
    plain += R"({"id":")" + std::string(id) + R"(","name":"x","size":0})";
  }
  write(list(plain + "]"));
  auto got = read();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrScanRejected));
  EXPECT_EQ(got.error().Text(), "scan_rejected: 500001 items");
}

// The box is read where it stands only where that reads as the whole text
// would: the same record, the same box, or the same failure.
TEST(ScanRecord, TheBoxIsReadInPlaceOnlyWhereTheWholeTextReadsTheSame) {
  Scan scan;
  scan.ComputerID = kComputer;
  scan.SyncID = kVault;
  scan.Seq = kSeq;
  scan.Box = "QUJD";
  const std::string stored = json::Stored(json::Json(scan));
  struct Case {
    const char* what;
    std::string text;
    // Whether the quick way may point at the box inside the text. It must be false where the text
    // does not read at all.
    bool inPlace;
    std::string box;  // empty where the text does not read
  } cases[] = {
      {"as the encoder writes it", stored, true, "QUJD"},
      {"compact, blanks around the colon",
       R"({"seq":8,"box" :)"
       "\n\t"
       R"( "QUJD","syncId":"v"})",
       true, "QUJD"},
      {"an empty box", R"({"box":""})", true, ""},
      {"two boxes: the last counts", R"({"box":"QUJD","box":"REVG"})", false, "REVG"},
      {"a box inside another field first", R"({"more":{"box":"QUJD"},"box":"REVG"})", false,
       "REVG"},
      {"only a box inside another field", R"({"more":{"box":"QUJD"}})", false, ""},
      {"a field whose value is \"box\"", R"({"syncId":"box","box":"REVG"})", false, "REVG"},
      {"an escaped slash", R"({"box":"QU\/JD"})", false, "QU/JD"},
      {"an escaped quote", R"({"box":"Q\"box\":\"A"})", false, R"(Q"box":"A)"},
      {"a letter outside ASCII", "{\"box\":\"Q\xc3\xa9\"}", false, "Q\xc3\xa9"},
      {"a number", R"({"box":5})", false, ""},
      {"cut inside the box", R"({"box":"QUJD)", false, ""},
      {"a line break inside the box", "{\"box\":\"QU\nJD\"}", false, ""},
      {"text after the record", R"({"box":"QUJD"} x)", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fast = detail::readScanRecord(c.text);
    // The second argument makes it read the whole text, which gives the result that the quick way
    // has to match.
    auto whole = detail::readScanRecord(c.text, true);
    ASSERT_EQ(fast.has_value(), whole.has_value());
    if (!whole) {
      // Taking the shortcut must not change the message either, so both errors have to read the
      // same.
      EXPECT_EQ(fast.error().Text(), whole.error().Text());
      EXPECT_FALSE(c.inPlace);
      continue;
    }
    EXPECT_EQ(fast->BoxAt.has_value(), c.inPlace);
    EXPECT_FALSE(whole->BoxAt);
    // The text is handed over again because a box read in place is found by its position there. It
    // has to be the same text the record was read from.
    EXPECT_EQ(fast->Box(c.text), c.box);
    EXPECT_EQ(whole->Box(c.text), c.box);
    const Scan& f = fast->Record;
    const Scan& w = whole->Record;
    // Compares the fields other than the box, which was checked above through Box. Their order in
    // the two ties must match.
    EXPECT_EQ(std::tie(f.Format, f.Version, f.ComputerID, f.SyncID, f.Seq),
              std::tie(w.Format, w.Version, w.ComputerID, w.SyncID, w.Seq));
  }
}

// A phone whose file service hands out what a test says.
class ScriptedLink : public Transport {
 public:
  // Has to be set before the link is read, as calling an empty std::function throws.
  std::function<Result<std::unique_ptr<Reader>>()> open;
  Result<std::unique_ptr<Writer>> Create(const std::string&) override {
    // Reading a list needs nothing but Open, so the other calls simply refuse.
    return Fail(ErrUnsupported);
  }
  Result<std::vector<Entry>> List(const std::string&) override { return Fail(ErrUnsupported); }
  Result<std::unique_ptr<Reader>> Open(const std::string&) override { return open(); }
  Status RemoveAll(const std::string&) override { return Fail(ErrUnsupported); }
  Status Rename(const std::string&, const std::string&) override { return Fail(ErrUnsupported); }
};

// Endless bytes, then a failure when told. The count of bytes given is the
// test's, so it can be read after the reader is gone.
class Endless : public Reader {
 public:
  // A negative failAfter means that the reader never fails. The count is held by reference and
  // must outlive the reader.
  explicit Endless(int64_t& given, int64_t failAfter = -1) : given_(given), failAfter_(failAfter) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Checked before any bytes are handed out, so a failure comes with the first call after the
    // mark is reached. With a mark of 1000 and a buffer of 4096, the first call succeeds and the
    // second fails.
    if (failAfter_ >= 0 && given_ >= failAfter_) return Fail(Error::FromErrno(EIO));
    // Blanks are allowed in front of a JSON value, so the content alone gives no reason to stop;
    // the size has to.
    std::fill(buf.begin(), buf.end(), ' ');
    given_ += static_cast<int64_t>(buf.size());
    return buf.size();
  }

 private:
  int64_t& given_;
  int64_t failAfter_;
};

TEST(ScanListLink, TooBigIsRejectedButALinkFailureIsTheLinks) {
  ScriptedLink link;
  int64_t given = 0;
  link.open = [&]() -> Result<std::unique_ptr<Reader>> {
    // Counts from zero for each opening, so the total below belongs to the last reader handed out.
    given = 0;
    return std::unique_ptr<Reader>(std::make_unique<Endless>(given));
  };
  auto big = ReadScan(link, kSecret, kComputer, kVault, kSeq);
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), ErrScanRejected));
  EXPECT_EQ(big.error().Text(), "scan_rejected: file too big");
  // The count may pass the limit by up to 65,536 bytes, because the excess is noticed only after a
  // piece has been read.
  EXPECT_LE(given, kMaxScanBytes + 65536) << "reading stops past the limit";

  link.open = [&]() -> Result<std::unique_ptr<Reader>> {
    given = 0;
    return std::unique_ptr<Reader>(std::make_unique<Endless>(given, 1000));
  };
  auto broken = ReadScan(link, kSecret, kComputer, kVault, kSeq);
  ASSERT_FALSE(broken);
  // A broken connection says nothing about the list, so it must not look like a rejection; the
  // caller can then treat the two differently.
  EXPECT_FALSE(Is(broken.error(), ErrScanRejected));
  EXPECT_THAT(broken.error().Text(), HasSubstr("read scan.json: "));

  link.open = []() -> Result<std::unique_ptr<Reader>> { return Fail(ErrPermission); };
  auto refused = ReadScan(link, kSecret, kComputer, kVault, kSeq);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(Is(refused.error(), ErrScanRejected));
  // The link's own error kind survives beneath the added "open scan.json" text, so it can still be
  // tested for.
  EXPECT_TRUE(Is(refused.error(), ErrPermission));
  EXPECT_EQ(refused.error().Text(), "open scan.json: permission denied");
}

}  // namespace
}  // namespace cvn::protocol
