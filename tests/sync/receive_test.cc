// SPDX-License-Identifier: LicenseRef-proprietary
// Receiving from the phone: batches written by hand where one item's fault
// matters, the phone simulator for whole runs.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <algorithm>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/faults.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "sync/receiver.h"
#include "sync/run_parts.h"
#include "sync/sync.h"
#include "testing/os.h"
#include "testing/temp_dir.h"

namespace cvn::sync {

using namespace cvn::folder;
namespace {

using namespace std::chrono_literals;

// Returns the digest as 64 lower-case hex digits, the form the manifests and the ledger use in
// these tests.
std::string sha256(const std::string& data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Walks the whole array, which is exactly as long as a SHA-256 digest. The high half of a byte
  // comes first, so 0xAB becomes "ab".
  for (unsigned char c : md) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// One entry of a hand-written batch: what the manifest says and what the file holds.
struct Offered {
  // The defaults make an entry truthful, so a case names just the lie it tells. With "good photo
  // bytes" as content and 100 as announced, the manifest says 100 while the file holds 16 bytes.
  Offered(std::string f, std::string i, std::string c, std::string n, std::string data,
          int64_t announced = -1, std::string hash = "", bool there = true)
      : file(std::move(f)),
        itemId(std::move(i)),
        collectionId(std::move(c)),
        name(std::move(n)),
        content(std::move(data)),
        size(announced),
        sha(std::move(hash)),
        write(there) {}
  std::string file;
  std::string itemId;
  std::string collectionId;
  std::string name;
  std::string content;
  // Since -1 stands for the true size, a case that wants a negative size in the manifest has to
  // use another number, such as -5.
  int64_t size;     // -1: the content's size
  std::string sha;  // empty: the content's hash
  bool write;       // false: the manifest lists a file that is not there
};

// Gives a few bytes, then fails as a broken link does.
class Breaking : public Reader {
 public:
  explicit Breaking(std::unique_ptr<Reader> inner) : inner_(std::move(inner)) {}
  // The first call gives at most two bytes and the second fails, whatever is left. An item "AAAA"
  // thus breaks off after "AA", when its copy has already begun.
  Result<size_t> Read(std::span<char> buf) override {
    if (given_) return Fail(protocol::ErrConnectionLost);
    given_ = true;
    return inner_->Read(buf.first(std::min<size_t>(buf.size(), 2)));
  }

 private:
  std::unique_ptr<Reader> inner_;
  bool given_ = false;
};

// Gives one byte at a time, slowly, as a slow link does.
class Slow : public Reader {
 public:
  explicit Slow(std::unique_ptr<Reader> inner) : inner_(std::move(inner)) {}
  // The pause comes before each read, so an item of 7 bytes takes at least 7 * 450 ms = 3.15 s.
  Result<size_t> Read(std::span<char> buf) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    return inner_->Read(buf.first(std::min<size_t>(buf.size(), 1)));
  }

 private:
  std::unique_ptr<Reader> inner_;
};

// Hands the bytes over as a link that is not a local file would.
class Plain : public Reader {
 public:
  explicit Plain(std::unique_ptr<Reader> inner) : inner_(std::move(inner)) {}
  // Passes on reading and nothing else: the caller gets a Plain and cannot tell from its type what
  // kind of reader is inside.
  Result<size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }

 private:
  std::unique_ptr<Reader> inner_;
};

// Watches the link for the acknowledgement and reads the ledger from the disk
// at the moment it is written.
class AckWatch : public protocol::Transport {
 public:
  // The ledger path is used just for the snapshot taken in Create. A test that wants only the
  // faults may pass an empty one.
  AckWatch(protocol::TransportPtr inner, std::string ledger)
      : inner_(std::move(inner)), ledger_(std::move(ledger)) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    // The acknowledgement is first created under a ".part" name. The ledger is read before that
    // create is passed on, so the snapshot holds what was on the disk before the first byte of the
    // acknowledgement. A ledger that cannot be read gives an empty text, not an unset one.
    if (path.ends_with("ack.json.part")) ledgerAtAck = platform::ReadFile(ledger_).value_or("");
    return inner_->Create(path);
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    return inner_->List(path);
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override {
    auto opened = inner_->Open(path);
    // Manifests and acknowledgements come through untouched; the switches below change item files
    // alone. A failed open is handed back as it is, so there is always a reader to wrap further
    // down.
    if (!opened || path.ends_with(".json")) return opened;
    // The slash makes breakOnly match a whole file name. Breaking goes before slow, and slow
    // before plain; an item that breakOnly spares still gets the other two switches.
    if (breakItems && (breakOnly.empty() || path.ends_with("/" + breakOnly))) {
      return std::unique_ptr<Reader>(std::make_unique<Breaking>(std::move(*opened)));
    }
    if (slowItems) return std::unique_ptr<Reader>(std::make_unique<Slow>(std::move(*opened)));
    if (plainItems) return std::unique_ptr<Reader>(std::make_unique<Plain>(std::move(*opened)));
    return opened;
  }
  // Item files (or only the one named breakOnly) break after their first
  // bytes, as a link that is pulled out.
  bool breakItems = false;
  std::string breakOnly;
  bool slowItems = false;
  bool plainItems = false;  // item files not as local files: copied through memory
  Status RemoveAll(const std::string& path) override { return inner_->RemoveAll(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  protocol::Abilities Can() const override { return inner_->Can(); }
  // Unset until an acknowledgement is begun, so a test can tell "no acknowledgement" from "the
  // ledger was empty".
  std::optional<std::string> ledgerAtAck;

 private:
  protocol::TransportPtr inner_;
  std::string ledger_;
};

// Sets up a Computer folder, a phone folder that serves as the link, and a home for the
// configuration, all in one temporary directory. A test writes files into the Computer folder,
// calls open() for the parts of a run, offer() for a batch, then receive.pull(), and looks at
// ack(), entries() and the events. Files written after open() were not there when the run's parts
// were built. Tests with a table of cases call SetUp again for each case.
class Receive : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(dir / "phone"));
    ASSERT_TRUE(platform::MkdirAll(computer()));
    // The configuration supplies the ComputerID that names the batch folders and the Secret that
    // signs manifests and checks acknowledgements.
    cfg = LoadConfig(dir / "home").value();
    folder = OpenFolder(computer()).value();
    folder.SyncID = "vault-1";
    ASSERT_TRUE(folder.Save());
    // Most tests here call the receiver directly and not through Sync, so the state folder that
    // holds the ledger is made by hand.
    ASSERT_TRUE(platform::MkdirAll(folder.StateDir()));
    link = std::make_shared<AckWatch>(std::make_shared<links::Dir>(dir / "phone"),
                                      folder.StatePath("ledger.jsonl"));
    opts.Transport = link;
    // Short times, so that a test that has to wait for the phone ends soon.
    opts.Wait = 400ms;
    opts.Poll = 5ms;
    // Events are kept in the order they are emitted. SetUp does not empty the list, so a test that
    // calls it again clears the events itself.
    opts.Emit = [this](const Event& e) { events.push_back(e); };
  }

  std::string computer() const { return dir / "computer"; }

  // The parts of a run on the folder as it is now, with a phone state of these Collections.
  struct Run : RunParts {
    using RunParts::RunParts;
    // Built after the RunParts base, so the parts handed to it exist by then.
    detail::receiver receive{c, tree, ledger, collections};
  };
  // Takes the configuration, folder and options as they are at the call: a test that wants another
  // Transport or More sets it first. The switches on link may still be changed afterwards, as the
  // link is shared.
  std::unique_ptr<Run> open(std::vector<protocol::PhoneCollection> collections = {}) {
    return std::make_unique<Run>(cfg, folder, opts, std::move(collections));
  }

  // Writes a batch under "out" as the phone does and returns its folder and manifest.
  detail::receiver::offer offer(const std::vector<Offered>& items,
                                const std::string& batch = "b1") {
    // Item files are written first and the manifest last, so a manifest that can be read stands
    // for a batch that is complete, apart from files left out on purpose.
    detail::receiver::offer out;
    out.dir = "Sync/" + cfg.ComputerID + "/out/" + batch;
    out.manifest.BatchID = batch;
    for (const auto& i : items) {
      if (i.write) {
        StringReader data(i.content);
        EXPECT_TRUE(protocol::WriteFile(*link, out.dir + "/" + i.file, data));
      }
      protocol::OutItem e;
      e.File = i.file;
      e.ItemID = i.itemId;
      e.CollectionID.Value = i.collectionId;
      e.Name = i.name;
      // Size and hash are settled separately. An entry may lie about one and be right about the
      // other, which shows which of the two checks refused it.
      e.Size = i.size != -1 ? i.size : static_cast<int64_t>(i.content.size());
      e.SHA256 = i.sha.empty() ? sha256(i.content) : i.sha;
      out.manifest.Items.push_back(e);
    }
    // Signed once the list of items is complete. A test that wants a bad proof changes it in the
    // returned manifest and writes that again.
    protocol::Sign(cfg.Secret, out.manifest);
    EXPECT_TRUE(protocol::WriteJSON(*link, out.dir + "/manifest.json", json::Json(out.manifest)));
    return out;
  }

  // Fails the test if the acknowledgement is missing, unreadable or not signed with the shared
  // secret. EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
  // result.
  protocol::OutAck ack(const detail::receiver::offer& o) {
    protocol::OutAck a;
    // value_or(false) treats a read error like a file that is not there.
    EXPECT_TRUE(protocol::ReadJSON(*link, o.dir + "/ack.json", a).value_or(false));
    EXPECT_TRUE(protocol::Verify(cfg.Secret, a));
    return a;
  }

  // Every entry under the Computer folder, "/"-joined, without the state folder.
  std::vector<std::string> entries(const std::string& rel = "") {
    // A folder is listed before what is in it. Temporary ".cvpart" files and ".cvn.json" metadata
    // files are listed as well, so an empty result means that no partial copy was left behind.
    std::vector<std::string> out;
    std::string local = rel.empty() ? computer() : computer() + "/" + rel;
    auto listed = platform::ReadDir(local).value();
    for (const auto& e : listed) {
      std::string r = rel.empty() ? e.Name : rel + "/" + e.Name;
      // Compares the path from the top, so just the state folder directly under the Computer
      // folder is skipped.
      if (r == ".cvn") continue;
      out.push_back(r);
      if (e.Info.dir) {
        auto inner = entries(r);
        out.insert(out.end(), inner.begin(), inner.end());
      }
    }
    return out;
  }

  int count(const std::string& kind) {
    int n = 0;
    for (const auto& e : events)
      n += e["event"] == kind;
    return n;
  }

  // Declared first and therefore destroyed last, after the members that work on paths inside it.
  testing::TempDir dir;
  Config cfg;
  Folder folder;
  std::shared_ptr<AckWatch> link;
  Options opts;
  std::vector<Event> events;
};

// Offers each item in a batch of its own. A bad item does not make pull() fail: the batch is
// acknowledged, and the refusal stands in the item's status and reason.
TEST_F(Receive, EachItemIsCheckedAndRefusedAlone) {
  struct Case {
    const char* what;
    Offered item;
    std::string status;
    std::string reason;
  };
  const std::string good = "good photo bytes";
  // Each bad case breaks one rule and keeps the rest right, so the reason tells which check spoke.
  // With more bytes than announced, the hash is that of "goo", the first 3 bytes: a check of the
  // hash over the announced length would pass, and the size has to refuse it. The long name is 296
  // + 4 = 300 bytes.
  const Case cases[] = {
      {"a good item", {"000001", "i1", "", "photo.jpg", good}, "saved", ""},
      {"five digits", {"12345", "i1", "", "photo.jpg", good}, "failed", "invalid"},
      {"letters for digits", {"00000a", "i1", "", "photo.jpg", good}, "failed", "invalid"},
      {"seven digits", {"0000001", "i1", "", "photo.jpg", good}, "failed", "invalid"},
      {"a slash", {"000001", "i1", "", "../photo.jpg", good}, "failed", "invalid"},
      {"a backslash", {"000001", "i1", "", "a\\b.jpg", good}, "failed", "invalid"},
      {"dot dot", {"000001", "i1", "", "..", good}, "failed", "invalid"},
      {"a control character", {"000001", "i1", "", "a\x01.jpg", good}, "failed", "invalid"},
      {"300 bytes",
       {"000001", "i1", "", std::string(296, 'a') + ".jpg", good},
       "failed",
       "invalid"},
      {"no item id", {"000001", "", "", "photo.jpg", good}, "failed", "invalid"},
      {"a hash that is no hash",
       {"000001", "i1", "", "photo.jpg", good, -1, "xyz"},
       "failed",
       "invalid"},
      {"a negative size", {"000001", "i1", "", "photo.jpg", good, -5}, "failed", "invalid"},
      {"fewer bytes than announced",
       {"000001", "i1", "", "photo.jpg", good, 100},
       "failed",
       "size_mismatch"},
      {"more bytes than announced",
       {"000001", "i1", "", "photo.jpg", good, 3, sha256("goo")},
       "failed",
       "size_mismatch"},
      {"a hash that lies",
       {"000001", "i1", "", "photo.jpg", good, -1, sha256("other")},
       "failed",
       "hash_mismatch"},
      {"a listed file that is missing",
       {"000001", "i1", "", "photo.jpg", good, -1, "", false},
       "failed",
       "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts every case on empty folders with a new link and a new Folder. The home folder stays,
    // which is why it is in the list of names further down.
    TearDown();
    (void)platform::RemoveAll(dir / "computer");
    (void)platform::RemoveAll(dir / "phone");
    events.clear();
    SetUp();
    auto s = open();
    auto o = offer({c.item});
    // True even for the refused items, since a fault in one item is no failure of the batch.
    ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
    auto a = ack(o);
    ASSERT_EQ(a.Items.size(), 1u);
    EXPECT_EQ(a.Items[0].File, c.item.file);
    EXPECT_EQ(a.Items[0].Status, c.status);
    EXPECT_EQ(a.Items[0].Reason, c.reason);
    if (c.status == "saved") {
      EXPECT_EQ(entries(), std::vector<std::string>{"photo.jpg"});
      EXPECT_EQ(s->c.result().Received, 1);
      EXPECT_EQ(s->c.result().ReceivedBytes, static_cast<int64_t>(good.size()));
    } else {
      // Nothing is left behind, not even the temporary copy.
      EXPECT_EQ(entries(), std::vector<std::string>{});
      EXPECT_EQ(s->c.result().Failed, 1);
      EXPECT_EQ(count("failed"), 1);
      // The event must name the item by the phone's id, also when that id is empty, as in the case
      // without one.
      auto failed = std::find_if(events.begin(), events.end(),
                                 [](const Event& e) { return e["event"] == "failed"; });
      ASSERT_NE(failed, events.end());
      EXPECT_EQ((*failed)["itemId"], c.item.itemId);
    }
    // Nothing appears beside the Computer folder.
    std::vector<std::string> beside;
    // A name such as "../photo.jpg" would land here if it were joined to the folder as it stands,
    // so the directory above is compared as an exact list.
    auto listed = platform::ReadDir(dir.path()).value();
    for (const auto& e : listed)
      beside.push_back(e.Name);
    EXPECT_EQ(beside, (std::vector<std::string>{"computer", "home", "phone"}));
  }
}

// Places items next to files that are already there and checks both the names chosen and that no
// older file changed.
TEST_F(Receive, NamesTakenInTheFolderGetTheNextNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> there;  // files already in the folder
    std::vector<Offered> items;
    std::vector<std::string> placed;  // final names, in manifest order
  };
  // The first number tried is 2, and names are compared without regard to case: "a.jpg" beside
  // "A.JPG" becomes "a (2).jpg". Files with the same item id share one number, so a taken
  // IMG_1.MOV moves IMG_1.HEIC to (2) as well and the pair stays together. Items with different
  // ids are numbered apart, and each keeps its own spelling, as "A (2).JPG" does.
  const Case cases[] = {
      {"free", {}, {{"000001", "i1", "", "a.jpg", "A"}}, {"a.jpg"}},
      {"taken in another case", {"A.JPG"}, {{"000001", "i1", "", "a.jpg", "A"}}, {"a (2).jpg"}},
      {"both numbers taken",
       {"a.jpg", "a (2).jpg"},
       {{"000001", "i1", "", "a.jpg", "A"}},
       {"a (3).jpg"}},
      {"one part of an item taken: both parts move on",
       {"IMG_1.MOV"},
       {{"000001", "i1", "", "IMG_1.HEIC", "photo"}, {"000002", "i1", "", "IMG_1.MOV", "video"}},
       {"IMG_1 (2).HEIC", "IMG_1 (2).MOV"}},
      {"two items of the batch differ only in case",
       {},
       {{"000001", "i1", "", "a.jpg", "A"}, {"000002", "i2", "", "A.JPG", "B"}},
       {"a.jpg", "A (2).JPG"}},
      {"a Windows name", {}, {{"000001", "i1", "", "CON.jpg", "A"}}, {"_CON.jpg"}},
      {"a hidden name", {}, {{"000001", "i1", "", ".cvn.json", "A"}}, {"_.cvn.json"}},
      {"characters Windows refuses", {}, {{"000001", "i1", "", "a:b?.jpg", "A"}}, {"a_b_.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    (void)platform::RemoveAll(dir / "computer");
    (void)platform::RemoveAll(dir / "phone");
    SetUp();
    for (const auto& name : c.there)
      dir.Write("computer/" + name, "theirs " + name);
    auto s = open();
    auto o = offer(c.items);
    ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
    for (const auto& item : ack(o).Items)
      EXPECT_EQ(item.Status, "saved");
    // placed and items run in parallel: the content of item i must be found under name i.
    for (size_t i = 0; i < c.placed.size(); i++) {
      EXPECT_EQ(dir.Read("computer/" + c.placed[i]), c.items[i].content);
    }
    // Their content holds their own name, so a file that was replaced or swapped with another
    // would show.
    for (const auto& name : c.there)
      EXPECT_EQ(dir.Read("computer/" + name), "theirs " + name);
  }
}

// A local file is copied in the kernel and read back for its digest; any
// other link through memory. Both stop one byte past the announced size.
TEST_F(Receive, CopyingInKeepsTheBytesAndStopsPastTheAnnouncedSize) {
  // The content is 3 MiB and 5 bytes, so it does not end on a round buffer size. The term i / 4096
  // makes each block of 4096 bytes differ from the one before it, where i * 7 alone would repeat
  // every 256 bytes. A block that is lost or written twice then changes the content.
  std::string mixed;
  for (int i = 0; i < (3 << 20) + 5; i++)
    mixed += static_cast<char>(i * 7 + i / 4096);
  const std::string big(3 << 20, 'x');
  struct Case {
    const char* what;
    // A reference, so the large strings are not copied into the table. The temporary made from ""
    // in the last case lives as long as the table, because the brace initialisation binds it
    // directly.
    const std::string& content;
    int64_t announced;
    std::string stored;
  };
  // With 10 bytes announced and 3 MiB there, 11 are stored: the one extra byte is enough to show
  // that the file is too long, and the rest need not be read.
  const Case cases[] = {
      {"larger than announced", big, 10, std::string(11, 'x')},
      {"as announced, several buffers long", mixed, static_cast<int64_t>(mixed.size()), mixed},
      {"empty", "", 0, ""},
  };
  auto s = open();
  int k = 0;
  // With plain off, the link hands out the directory link's own reader; with it on, that reader is
  // wrapped in Plain.
  for (bool plain : {false, true}) {
    link->plainItems = plain;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (plain ? ", through memory" : ", in the kernel"));
      auto o = offer({{"000001", "i1", "", "a.jpg", c.content, c.announced, sha256(c.stored)}});
      // A new number for each copy, so none of them meets the file of an earlier one.
      std::string target = computer() + "/.copy" + std::to_string(k++) + ".cvpart";
      // copyIn is given a path, a target and a size, not the manifest entry. It succeeds with too
      // many bytes and reports what it stored; refusing the item as size_mismatch is seen when it
      // goes through pull().
      auto copied = s->receive.copyIn(o.dir + "/000001", target, c.announced);
      ASSERT_TRUE(copied);
      EXPECT_EQ(copied->bytes, static_cast<int64_t>(c.stored.size()));
      EXPECT_EQ(platform::ReadFile(target).value(), c.stored);
      // The digest is that of the stored bytes, 11 of them in the first case, not of the whole
      // file on the phone.
      EXPECT_EQ(copied->sha256.Hex(), sha256(c.stored));
    }
  }
}

#ifdef CVN_FAULTS
// A received file's bytes reach the disk before the phone hears it was
// placed. Where the system has no flush of a whole volume (Windows), each
// file is flushed as it is written, and a failed flush fails its copy as a
// failed write does.
TEST_F(Receive, AFailedWriteOrFlushOfAReceivedFileFailsItsCopy) {
  namespace faults = platform::faults;
  // A failing write is tried on every system, a failing flush where files are flushed one by one.
  std::vector<faults::Call> kinds = {faults::Call::Write};
#ifdef _WIN32
  kinds.push_back(faults::Call::Fsync);
#endif
  auto s = open();
  link->plainItems = true;  // through memory, where every write is this program's
  int k = 0;
  for (auto kind : kinds) {
    SCOPED_TRACE(faults::Name(kind));
    auto o =
        offer({{"000001", "i1", "", "a.jpg", "AAAA", 4, sha256("AAAA")}}, "b" + std::to_string(k));
    std::string target = computer() + "/.flush" + std::to_string(k++) + ".cvpart";
    // Armed for the target path alone and after offer() has written the batch, so the writes that
    // prepare the test are not hit.
    faults::ArmAt(kind, target, EIO);
    auto copied = s->receive.copyIn(o.dir + "/000001", target, 4);
    // Disarmed before the checks, as a failed ASSERT leaves the test at once and would carry the
    // fault into the next one.
    faults::Stop();
    // Shows that the copy really reached the failing call; without this, a copy that failed for
    // another reason could pass for the expected one.
    ASSERT_TRUE(faults::Fired());
    ASSERT_FALSE(copied);
    EXPECT_TRUE(IsErrno(copied.error(), EIO)) << copied.error().Text();
  }
}
#endif

// A lost link is an error of the whole pull, not of an item: nothing is counted as failed and no
// acknowledgement is written, so the batch is still open for a later run.
TEST_F(Receive, ABrokenLinkEndsTheBatchWithoutAnAcknowledgement) {
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "AAAA"}, {"000002", "i2", "", "b.jpg", "BBBB"}});
  // The manifest is read; the item files break.
  link->breakItems = true;
  auto pulled = s->receive.pull(o.dir, o.manifest);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(Is(pulled.error(), protocol::ErrConnectionLost));
  EXPECT_FALSE(protocol::Exists(*link, o.dir + "/ack.json"));
  // The two bytes of "AAAA" that did arrive must not stay behind, neither under a final name nor
  // as a temporary file.
  EXPECT_EQ(entries(), std::vector<std::string>{});
  EXPECT_EQ(s->c.result().Failed, 0);
}

TEST_F(Receive, ALinkBrokenMidBatchKeepsWhatWasPlacedWithItsRecords) {
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "AAAA"}, {"000002", "i2", "", "b.jpg", "BBBB"}});
  link->breakItems = true;
  // The first item now arrives whole, and the link breaks inside the second.
  link->breakOnly = "000002";
  auto pulled = s->receive.pull(o.dir, o.manifest);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(Is(pulled.error(), protocol::ErrConnectionLost));
  EXPECT_FALSE(protocol::Exists(*link, o.dir + "/ack.json"));
  EXPECT_EQ(entries(), std::vector<std::string>{"a.jpg"});
  // The placed item is on the disk, so its records are written after all:
  // the next run answers "have" for it instead of copying it a second time.
  std::string ledger = dir.Read("computer/.cvn/ledger.jsonl");
  // Looks for the hash directly behind "synced", so a record of another kind that holds the same
  // hash does not count.
  EXPECT_NE(ledger.find("\"synced\",\"sha256\":\"" + sha256("AAAA")), std::string::npos);
  EXPECT_EQ(ledger.find(sha256("BBBB")), std::string::npos);
  // A second run on the same folder, which has just the disk to learn from what the first one did.
  auto again = open();
  // The same item under a new batch id, as the folder of b1 still holds its manifest and files.
  auto o2 = offer({{"000001", "i1", "", "a.jpg", "AAAA"}}, "b2");
  link->breakItems = false;
  ASSERT_TRUE(again->receive.pull(o2.dir, o2.manifest));
  EXPECT_EQ(ack(o2).Items[0].Status, "have");
}

// A link that allows several at once, as an iPhone's or a Wi-Fi phone's
// does: the small items of a batch are then read ahead over more of them.
class Several : public protocol::Transport {
 public:
  explicit Several(protocol::TransportPtr inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    return inner_->Create(path);
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override {
    return inner_->List(path);
  }
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override {
    // Counts the attempt before the link is asked, so an item that is listed but missing counts
    // too.
    if (!path.ends_with(".json")) itemOpens++;
    return inner_->Open(path);
  }
  Status RemoveAll(const std::string& path) override { return inner_->RemoveAll(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return inner_->Rename(from, to);
  }
  // Four links and no copying in the kernel, whatever the wrapped link could do; this is what
  // makes the receiver ask for more links.
  protocol::Abilities Can() const override { return {.Links = 4, .KernelCopy = false}; }
  std::atomic<int> itemOpens{0};

 private:
  protocol::TransportPtr inner_;
};

// Receives the same batch over one link and over several and compares the acknowledgements and the
// folder. Reading ahead may change the order of the reads, but not the answers, the numbering of
// names or what is placed.
TEST_F(Receive, ItemsReadAheadOverMoreLinksAreAnsweredAsOverOne) {
  const std::string good = "good photo bytes";
  const std::vector<Offered> items = {
      {"000001", "i1", "", "a.jpg", "AAAA"},
      {"000002", "i2", "", "b.jpg", good, 3, sha256("goo")},  // more bytes than announced
      {"000003", "i3", "", "c.jpg", good, 100},               // fewer
      {"000004", "i4", "", "d.jpg", good, -1, sha256("other")},
      {"000005", "i5", "", "e.jpg", "EEEE", -1, "", false},  // listed, not there
      {"000006", "i6", "", "f.jpg", "AAAA"},                 // the content of the first
      {"000007", "i7", "", "sand.jpg", "sand"},              // the computer has it
      {"000008", "i8", "", "h.jpg", std::string(300'000, 'h')},
      {"000009", "i9", "", "a.jpg", "another a"},
  };
  // Each call starts on empty folders. SetUp also puts the single link back into opts.Transport,
  // so one call does not affect the next.
  auto receiveWith = [&](bool several) {
    TearDown();
    (void)platform::RemoveAll(dir / "computer");
    (void)platform::RemoveAll(dir / "phone");
    events.clear();
    SetUp();
    dir.Write("computer/Trip/beach.jpg", "sand");
    std::vector<std::shared_ptr<Several>> more;
    if (several) {
      opts.Transport = std::make_shared<Several>(link);
      opts.More = [&]() -> Result<protocol::TransportPtr> {
        // Keeps each extra link, so that its count can be read after the pull.
        more.push_back(std::make_shared<Several>(link));
        return protocol::TransportPtr(more.back());
      };
    }
    auto s = open();
    auto o = offer(items);
    EXPECT_TRUE(s->receive.pull(o.dir, o.manifest));
    if (several) {
      // The run's link read no item; the extra ones read every item it copied.
      EXPECT_EQ(static_cast<Several&>(*opts.Transport).itemOpens.load(), 0);
      int read = 0;
      for (auto& m : more)
        read += m->itemOpens.load();
      // Nine items less two: the computer has the content of 000007, and 000006 repeats the
      // content of 000001, so neither is copied. The missing 000005 is among the seven, because
      // Several counts an open before it fails.
      EXPECT_EQ(read, 7);
      // At least two extra links were asked for, so the items were not simply read over a single
      // other one.
      EXPECT_GE(more.size(), 2u);
    }
    std::vector<std::string> answers;
    for (const auto& a : ack(o).Items)
      answers.push_back(a.File + " " + a.Status + " " + a.Reason);
    std::vector<std::string> placed = entries();
    // Items 000001 and 000009 are both called a.jpg. The earlier one in the manifest keeps the
    // plain name, whichever was read first.
    for (const auto& name : {"a.jpg", "a (2).jpg", "h.jpg"}) {
      EXPECT_TRUE(dir.Has(std::string("computer/") + name)) << name;
    }
    EXPECT_EQ(dir.Read("computer/a (2).jpg"), "another a");
    // The function in opts.More refers to the local list of links, which is gone after the return.
    opts.More = nullptr;
    return std::make_pair(answers, placed);
  };
  auto one = receiveWith(false);
  auto several = receiveWith(true);
  EXPECT_EQ(several.first, one.first);
  EXPECT_EQ(several.second, one.second);
  EXPECT_EQ(one.first[1], "000002 failed size_mismatch");
  // The text ends in a space because an item that the computer has carries no reason.
  EXPECT_EQ(one.first[5], "000006 have ");
}

// The run's own link stays whole; the break happens on an extra link while items are read ahead.
// It has to end the batch as a break on the only link does.
TEST_F(Receive, AReadAheadLinkThatBreaksEndsTheBatchWithoutAnAcknowledgement) {
  std::shared_ptr<AckWatch> broken;
  opts.Transport = std::make_shared<Several>(link);
  opts.More = [&]() -> Result<protocol::TransportPtr> {
    // A new watch for each extra link, so the breaking is not switched on for the link that the
    // test itself uses to look for the acknowledgement.
    auto watch = std::make_shared<AckWatch>(std::make_shared<links::Dir>(dir / "phone"), "");
    watch->breakItems = true;
    watch->breakOnly = "000002";
    return protocol::TransportPtr(std::make_shared<Several>(watch));
  };
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "AAAA"},
                  {"000002", "i2", "", "b.jpg", "BBBB"},
                  {"000003", "i3", "", "c.jpg", "CCCC"}});
  auto pulled = s->receive.pull(o.dir, o.manifest);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(Is(pulled.error(), protocol::ErrConnectionLost)) << pulled.error().Text();
  EXPECT_FALSE(protocol::Exists(*link, o.dir + "/ack.json"));
  // Items are placed in manifest order. The third may have been read whole on another link, but it
  // comes after the broken second one and is not placed.
  EXPECT_EQ(entries(), std::vector<std::string>{"a.jpg"});
}

// The item takes a little over 3 s, so a report every two seconds gives at least one, and far
// fewer than the seven chunks.
TEST_F(Receive, ASlowItemReportsItsProgressEveryTwoSeconds) {
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "1234567"}});
  link->slowItems = true;  // about 3 s for the 7 bytes
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  int64_t reported = 0;
  for (const auto& e : events) {
    // Adds the reports up as increments: the sum may stay below the 7 bytes of the item, but not
    // pass them. Reports that repeated the total so far could add up to more.
    if (e["event"] == "pulled") reported += e["bytes"].get<int64_t>();
  }
  EXPECT_GE(count("pulled"), 1);
  EXPECT_LE(count("pulled"), 3);  // never one per chunk
  EXPECT_GT(reported, 0);
  EXPECT_LE(reported, 7);
  EXPECT_EQ(dir.Read("computer/a.jpg"), "1234567");
}

// The item has another name than the file on the computer, so it is the content that decides. No
// copy is begun and no second file appears.
TEST_F(Receive, ContentTheComputerHasIsNotCopiedAgain) {
  // Written before open(), so the run finds it as part of the folder.
  dir.Write("computer/Trip/beach.jpg", "sand");
  auto s = open();
  auto o = offer({{"000001", "i1", "", "IMG_0001.JPG", "sand"}});
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  EXPECT_EQ(ack(o).Items[0].Status, "have");
  EXPECT_EQ(s->c.result().Have, 1);
  EXPECT_EQ(s->c.result().HaveBytes, 4);
  EXPECT_EQ(count("pulling"), 0);
  EXPECT_FALSE(dir.Has("computer/IMG_0001.JPG"));
  auto synced = s->ledger.Synced.find(*Digest::FromHex(sha256("sand")));
  ASSERT_NE(synced, s->ledger.Synced.end());
  // The record joins the phone's item id to the file that was there already, under the path it
  // had, not under the name the phone gave.
  EXPECT_EQ(synced->second.Path, "Trip/beach.jpg");
  EXPECT_EQ(synced->second.ItemID, "i1");
}

// If the phone heard "saved" before the records were on the disk, a crash in between would leave a
// placed file that the computer has no record of. The snapshot that AckWatch takes shows the
// order.
TEST_F(Receive, TheLedgerIsOnTheDiskBeforeTheAcknowledgement) {
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "AAA"}, {"000002", "i2", "", "b.jpg", "BBB"}});
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  // Unset if no acknowledgement was created through the link, in which case there is nothing to
  // compare.
  ASSERT_TRUE(link->ledgerAtAck);
  for (const char* content : {"AAA", "BBB"}) {
    EXPECT_NE(link->ledgerAtAck->find("\"synced\""), std::string::npos);
    EXPECT_NE(link->ledgerAtAck->find(sha256(content)), std::string::npos) << content;
  }
}

TEST_F(Receive, ItemsGoIntoTheirCollectionsFolders) {
  protocol::PhoneCollection trip, day, a, b, con;
  trip.ID = "c-trip", trip.Name = "Trip";
  // The parent is given by id, and the path is built from the names: c-day becomes "Trip/Day 1".
  day.ID = "c-day", day.Name = "Day 1", day.ParentID.Value = "c-trip";
  // Each the other's parent: the chain ends at the top level.
  a.ID = "c-a", a.Name = "A", a.ParentID.Value = "c-b";
  // From c-a the chain goes to c-b and then back to c-a, which has been seen, so c-b counts as top
  // level and the item lands in "B/A".
  b.ID = "c-b", b.Name = "B", b.ParentID.Value = "c-a";
  con.ID = "c-con", con.Name = "CON";
  // The metadata file ties the folder that exists to the phone's Collection by id.
  dir.Write("computer/Trip/.cvn.json", R"({"id":"c-trip","name":"Trip"})");
  // The Collections are handed over as the phone's state. "c-unknown" is left out, and its item
  // goes to the top level like one without a Collection.
  auto s = open({trip, day, a, b, con});
  auto o = offer({{"000001", "i1", "c-day", "1.jpg", "one"},
                  {"000002", "i2", "c-a", "2.jpg", "two"},
                  {"000003", "i3", "c-con", "3.jpg", "three"},
                  {"000004", "i4", "c-unknown", "4.jpg", "four"},
                  {"000005", "i5", "", "5.jpg", "five"}});
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  EXPECT_EQ(dir.Read("computer/Trip/Day 1/1.jpg"), "one");
  EXPECT_EQ(dir.Read("computer/B/A/2.jpg"), "two");
  EXPECT_EQ(dir.Read("computer/_CON/3.jpg"), "three");
  EXPECT_EQ(dir.Read("computer/4.jpg"), "four");
  EXPECT_EQ(dir.Read("computer/5.jpg"), "five");
  // Paths in the ledger are relative to the Computer folder and joined with "/".
  EXPECT_EQ(s->ledger.Paths.at("c-day"), "Trip/Day 1");
  EXPECT_EQ(s->ledger.Synced.at(*Digest::FromHex(sha256("one"))).Path, "Trip/Day 1/1.jpg");
  // Later items of the run see the placed ones.
  ASSERT_NE(s->tree.ByHash(*Digest::FromHex(sha256("two"))), nullptr);
}

TEST_F(Receive, AChainOfCollectionsDeeperThanAnyPathFailsItsItemOnly) {
  // Each Collection the parent of the next: deep enough that walking the
  // chain by recursion overflowed the stack, and with names so long that the
  // folders reach the longest path after a few levels.
  const std::string name(200, 'n');
  // With 20000 levels of 200 characters each, the path for the last Collection would be about 4
  // million characters, far past what a file system takes.
  std::vector<protocol::PhoneCollection> chain(20000);
  for (size_t i = 0; i < chain.size(); i++) {
    chain[i].ID = "c" + std::to_string(i);
    chain[i].Name = name;
    if (i > 0) chain[i].ParentID.Value = chain[i - 1].ID;
  }
  auto s = open(chain);
  // The deep item comes first, so the second one shows that the batch goes on after the failure.
  // Collection c2 lies under c1 and c0, three folders of 200 characters each, which still fits.
  auto o = offer({{"000001", "i1", chain.back().ID, "deep.jpg", "deep"},
                  {"000002", "i2", "c2", "near.jpg", "near"}});
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  auto a = ack(o);
  ASSERT_EQ(a.Items.size(), 2u);
  EXPECT_EQ(a.Items[0].Status, "failed");
  EXPECT_EQ(a.Items[0].Reason, "io");
  EXPECT_EQ(a.Items[1].Status, "saved");
  EXPECT_EQ(dir.Read("computer/" + name + "/" + name + "/" + name + "/near.jpg"), "near");
}

// A link in the place of a known folder must not lead the received files out of the Computer
// folder.
TEST_F(Receive, AFolderSwappedForALinkIsNotWrittenThrough) {
  dir.Write("computer/Trip/.cvn.json", R"({"id":"c-trip","name":"Trip"})");
  protocol::PhoneCollection trip, day;
  trip.ID = "c-trip", trip.Name = "Trip";
  day.ID = "c-day", day.Name = "Day", day.ParentID.Value = "c-trip";
  // Opened while Trip is still a real folder. The swap comes after that, so the run has to notice
  // it when it places the items.
  auto s = open({trip, day});
  ASSERT_TRUE(platform::MkdirAll(dir / "outside"));
  ASSERT_TRUE(platform::RemoveAll(dir / "computer/Trip"));
  CVN_SYMLINK((dir / "outside").c_str(), (dir / "computer/Trip").c_str());
  // The first item would go straight into the swapped folder, the second into a new folder below
  // it. This covers both writing a file and making a folder through the link.
  auto o = offer(
      {{"000001", "i1", "c-trip", "1.jpg", "one"}, {"000002", "i2", "c-day", "2.jpg", "two"}});
  ASSERT_TRUE(s->receive.pull(o.dir, o.manifest));
  auto a = ack(o);
  ASSERT_EQ(a.Items.size(), 2u);
  for (const auto& item : a.Items) {
    EXPECT_EQ(item.Status, "failed");
    EXPECT_EQ(item.Reason, "io");
  }
  EXPECT_EQ(count("error"), 2);
  // Empty also means that no "Day" folder was made there.
  EXPECT_TRUE(platform::ReadDir(dir / "outside").value().empty());
}

// Two threads meet here every round. Not std::barrier: its atomic wait on
// MinGW's libstdc++ 12 can miss a wake-up and leave both waiting for ever.
class meeting {
 public:
  // The first to arrive notes the round and waits; the second sets the count back to 0, moves the
  // round from, say, 0 to 1 and wakes the first. Waiting for another round number, not for a
  // count, stands up to stray wake-ups and lets the object be used again at once: if the second
  // thread is back before the first has woken, the first still sees 1 instead of 0 and leaves.
  void arrive_and_wait() {
    std::unique_lock lock(mu_);
    const int64_t round = round_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      round_++;
      met_.notify_all();
      return;
    }
    met_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mu_;
  std::condition_variable met_;
  int arrived_ = 0;
  int64_t round_ = 0;
};

// Two threads go for the name race.jpg, one creating it outright, the other through place().
// Either may win a round, but both files must survive.
TEST_F(Receive, PlacingNeverReplacesAFileMadeAtTheSameMoment) {
  auto s = open();
  const int rounds = 200;
  meeting sync;
  std::atomic<bool> theirsWon{false};
  std::thread other([&] {
    for (int i = 0; i < rounds; i++) {
      // Each round has two meetings: the first starts both sides together, the second tells each
      // that the other has finished.
      sync.arrive_and_wait();
      auto made = platform::CreateNew(computer() + "/race.jpg");
      if (made) {
        (void)(*made)->Write("theirs");
        (void)(*made)->Close();
        // Set before the second meeting and read by the test after it, so the test sees the
        // outcome of this very round.
        theirsWon = true;
      }
      sync.arrive_and_wait();
    }
  });
  int ours = 0, theirs = 0;
  for (int i = 0; i < rounds; i++) {
    std::string temporary = computer() + "/.t" + std::to_string(i) + ".cvpart";
    ASSERT_TRUE(platform::WriteFile(temporary, "ours"));
    // Reset before the first meeting, while the other thread cannot yet have written this round's
    // answer.
    theirsWon = false;
    // Each round plays a batch of its own, which reads the folder afresh.
    detail::receiver batch{s->c, s->tree, s->ledger, s->collections};
    sync.arrive_and_wait();
    auto placed = batch.place(temporary, computer(), "race.jpg");
    // From here on their file is written and closed, so it can be read and then removed without
    // the other thread touching it.
    sync.arrive_and_wait();
    ASSERT_TRUE(placed);
    if (theirsWon) {
      theirs++;
      EXPECT_EQ(dir.Read("computer/race.jpg"), "theirs");
      // The name was taken, so place() moved on to the next number instead of replacing the file.
      EXPECT_EQ(*placed, "race (2).jpg");
    } else {
      ours++;
      EXPECT_EQ(*placed, "race.jpg");
    }
    EXPECT_EQ(dir.Read("computer/" + *placed), "ours");
    // The temporary file became the placed one and is not left as a second copy.
    EXPECT_FALSE(dir.Has("computer/.t" + std::to_string(i) + ".cvpart"));
    ASSERT_TRUE(platform::RemoveAll(computer() + "/race.jpg"));
    // Removing a name that is not there counts as success, as in the rounds where theirs did not
    // win and there is no second file.
    ASSERT_TRUE(platform::RemoveAll(computer() + "/race (2).jpg"));
  }
  other.join();
  EXPECT_EQ(ours + theirs, rounds);
}

// Two batches wait. Once the first is acknowledged, outBatch() offers the second, and after that
// none, though the folders of both are still on the link.
TEST_F(Receive, ABatchWithAnAcknowledgementIsNotTakenAgain) {
  auto s = open();
  auto first = offer({{"000001", "i1", "", "a.jpg", "A"}}, "b1");
  auto second = offer({{"000001", "i2", "", "b.jpg", "B"}}, "b2");
  ASSERT_TRUE(s->receive.pull(first.dir, first.manifest));
  auto next = s->receive.outBatch();
  // The result answers two questions: whether the look itself worked, and whether it found a
  // batch.
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->dir, second.dir);
  ASSERT_TRUE(s->receive.pull(second.dir, second.manifest));
  next = s->receive.outBatch();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
}

TEST_F(Receive, AnUnprovenManifestIsNotTaken) {
  auto s = open();
  auto o = offer({{"000001", "i1", "", "a.jpg", "A"}});
  // Replaced after offer() has signed the manifest, so the items and their files are right and
  // just the proof is wrong.
  o.manifest.Proof = std::string(64, '0');
  ASSERT_TRUE(protocol::WriteJSON(*link, o.dir + "/manifest.json", json::Json(o.manifest)));
  auto next = s->receive.outBatch();
  // An unproven manifest is no error; it is passed over as if there were no batch.
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
}

// Whole runs against the simulator.
class ReceiveRun : public Receive {
 public:
  // Undoes the SyncID that the base has set, so that the folder starts without a phone and Sync
  // has to fill it in. The transport is the bare directory link here, so the switches on link have
  // no effect on these runs.
  void SetUp() override {
    Receive::SetUp();
    folder.SyncID.clear();
    ASSERT_TRUE(folder.Save());
    opts.ToComputer = true;
    opts.Transport = std::make_shared<links::Dir>(dir / "phone");
  }
  // The thread uses sim and stopping, and destroying a std::thread that still runs ends the
  // program, so it is joined before the fixture goes.
  void TearDown() override { stopPhone(); }

  // Faults are set before the phone's thread starts: it reads them on every round.
  phonesim::Sim& startSim(phonesim::Options so = {}, phonesim::Faults faults = {}) {
    // The same folder that onPhone uses, whatever the caller has put in, so a phone prepared and
    // saved there is the one that starts serving.
    so.StateDir = dir / "sim";
    sim = phonesim::Sim::Open(dir / "phone", so).value();
    sim->faults() = faults;
    // Serves in rounds of 3 ms until stopping is set; errors of the phone's side are dropped, and
    // tests judge the run by its result.
    phoneTask = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(3), [this] { return !stopping.load(); }, [](const Error&) {});
    });
    return *sim;
  }
  // May be called when no phone is running. The flag goes back to false after the join, so that a
  // phone started later does not stop at once.
  void stopPhone() {
    stopping = true;
    if (phoneTask.joinable()) phoneTask.join();
    stopping = false;
  }
  // Adds to the simulated phone while it is not serving.
  template <typename F>
  void onPhone(F change) {
    // Uses the phone that is open, or opens one without starting its thread. What is changed is
    // saved, so it outlives sim.reset() and the next startSim.
    if (!sim) {
      phonesim::Options so;
      so.StateDir = dir / "sim";
      sim = phonesim::Sim::Open(dir / "phone", so).value();
    }
    change(*sim);
    ASSERT_TRUE(sim->Save());
  }

  std::unique_ptr<phonesim::Sim> sim;
  std::thread phoneTask;
  // Written by the test and read by the phone's thread on each round.
  std::atomic<bool> stopping{false};
};

TEST_F(ReceiveRun, ItemsComeIntoTheirFoldersOnceOnly) {
  std::string tripId;
  onPhone([&](phonesim::Sim& p) {
    tripId = p.AddCollection("Trip", "", false).value();
    std::string day = p.AddCollection("Day/1", tripId, false).value();
    ASSERT_TRUE(p.AddItem({{"beach.jpg", "sand and sea", ""}}, tripId));
    ASSERT_TRUE(
        p.AddItem({{"IMG_1.HEIC", "live photo", ""}, {"IMG_1.MOV", "live video", ""}}, day));
    ASSERT_TRUE(p.AddItem({{"loose.png", "no collection", ""}}, ""));
  });
  // Closes the prepared phone, so that startSim opens it anew from the saved state.
  sim.reset();
  startSim();
  // The four files hold 12 + 10 + 10 + 13 = 45 bytes, too many for one batch of 30.
  opts.BatchBytes = 30;  // several batches
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "done") << r.Error;
  // Counts files, not items of the phone: the live photo is one item with two files.
  EXPECT_EQ(r.Received, 4);
  EXPECT_EQ(r.Failed, 0);
  EXPECT_EQ(dir.Read("computer/Trip/beach.jpg"), "sand and sea");
  // The Collection is called "Day/1". Its slash becomes "_", so it stays one folder and does not
  // turn into two.
  EXPECT_EQ(dir.Read("computer/Trip/Day_1/IMG_1.HEIC"), "live photo");
  EXPECT_EQ(dir.Read("computer/Trip/Day_1/IMG_1.MOV"), "live video");
  EXPECT_EQ(dir.Read("computer/loose.png"), "no collection");
  // Read from the disk again, which shows that the run saved the phone's id in the folder.
  EXPECT_EQ(OpenFolder(computer()).value().SyncID, sim->vault().SyncID);

  RunResult again = Sync(cfg, folder, opts);
  EXPECT_EQ(again.State, "done") << again.Error;
  EXPECT_EQ(again.Received, 0);
  EXPECT_EQ(again.Failed, 0);
  EXPECT_EQ(entries().size(), 8u);  // two folders, two metadata files, four items
}

// The simulator spoils one item, and a whole run must report it, leave nothing behind and still
// end as done. The run after that has to fetch the item.
TEST_F(ReceiveRun, FaultsOfThePhoneRefuseTheItemAndTheRunGoesOn) {
  struct Case {
    const char* what;
    std::function<void(phonesim::Faults&)> fault;
    std::string reason;
  };
  // A count of 1 spoils one item and is then used up, which is why the second run succeeds.
  const Case cases[] = {
      {"one byte short", [](phonesim::Faults& f) { f.TruncateItems = 1; }, "size_mismatch"},
      {"first byte changed", [](phonesim::Faults& f) { f.AlterItems = 1; }, "hash_mismatch"},
      {"a name with a slash", [](phonesim::Faults& f) { f.InvalidNames = 1; }, "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The thread must have ended before sim is destroyed, as it works on that object.
    stopPhone();
    sim.reset();
    events.clear();
    (void)platform::RemoveAll(dir / "computer");
    (void)platform::RemoveAll(dir / "phone");
    (void)platform::RemoveAll(dir / "sim");
    (void)platform::RemoveAll(dir / "home");
    ASSERT_TRUE(platform::MkdirAll(dir / "phone"));
    ASSERT_TRUE(platform::MkdirAll(computer()));
    // The home folder is removed too, so configuration and folder are loaded afresh and the
    // computer and the phone start each case as strangers.
    cfg = LoadConfig(dir / "home").value();
    folder = OpenFolder(computer()).value();
    onPhone([&](phonesim::Sim& p) { ASSERT_TRUE(p.AddItem({{"a.jpg", "photo bytes", ""}}, "")); });
    c.fault(sim->faults());
    // Copied out before the phone is closed: the faults belong to the open object, and startSim
    // gives them to the new one before its thread starts.
    phonesim::Faults faults = sim->faults();
    sim.reset();
    startSim({}, faults);
    RunResult r = Sync(cfg, folder, opts);
    EXPECT_EQ(r.State, "done") << r.Error;
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(r.Received, 0);
    bool reported = false;
    for (const auto& e : events) {
      if (e["event"] == "failed" && e.Value("reason", "") == c.reason) reported = true;
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(entries(), std::vector<std::string>{});
    // The fault is spent: the next run takes the item.
    RunResult again = Sync(cfg, folder, opts);
    EXPECT_EQ(again.State, "done") << again.Error;
    EXPECT_EQ(again.Received, 1);
    EXPECT_EQ(dir.Read("computer/a.jpg"), "photo bytes");
  }
}

// The item is added while the phone has room. NoSpace is an option given on opening, so the phone
// is closed and opened again with it.
TEST_F(ReceiveRun, APhoneThatCannotOfferItsItemsEndsNotEnoughSpace) {
  onPhone([&](phonesim::Sim& p) { ASSERT_TRUE(p.AddItem({{"a.jpg", "photo", ""}}, "")); });
  sim.reset();
  phonesim::Options so;
  so.NoSpace = true;
  startSim(so);
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "not_enough_space");
  EXPECT_EQ(r.Received, 1);
}

}  // namespace
}  // namespace cvn::sync
