// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link's walks, writes, renames and listings against a phone made
// of local folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_conn.h"
#include "links/mtp/mtp.h"
#include "platform/platform.h"
#include "testing/os.h"
#include "testing/temp_dir.h"

namespace cvn::links::mtp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Where the link's own paths begin: link path "x" is this folder plus "/x" on disk. The fake's
// FailList sees the same text, as it is relative to the phone's root.
const std::string kExport = "Internal storage/Download/Ondrel Export";

class MtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(folder / kExport));
    fake = testing::FakeMtp::Make(folder.path());
    link = std::make_unique<Transport>(fake->Connect());
    // Spooled files land here, where the tests can look for leftovers
    // (TMPDIR on Linux, TMP on Windows).
    for (const char* name : kTempVars) {
      oldTmp.push_back(platform::Getenv(name));
      testing::SetEnv(name, tmp.path());
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kTempVars); i++) {
      if (oldTmp[i]) {
        testing::SetEnv(kTempVars[i], *oldTmp[i]);
      } else {
        testing::UnsetEnv(kTempVars[i]);
      }
    }
    detail::listPhones() = detail::systemPhones;
  }
  Status put(const std::string& path, const std::string& data, bool sized) {
    auto w =
        sized ? link->CreateSized(path, static_cast<int64_t>(data.size())) : link->Create(path);
    if (!w) return Fail(std::move(w).error());
    if (auto ok = (*w)->Write(data); !ok) {
      (void)(*w)->Close();
      return ok;
    }
    return (*w)->Close();
  }
  std::vector<std::string> tmpFiles() {
    std::vector<std::string> out;
    auto entries =
        platform::ReadDir(tmp.path());  // kept: a loop over .value() of a temporary dangles
    for (auto& e : entries.value())
      out.push_back(e.Name);
    return out;
  }

  testing::TempDir folder, tmp;
  std::shared_ptr<testing::FakeMtp> fake;
  std::unique_ptr<Transport> link;
  static constexpr const char* kTempVars[] = {"TMPDIR", "TMP"};
  std::vector<std::optional<std::string>> oldTmp;
};

// The folders above the file do not exist at first, so the first write also has to make them. Each
// way gets its own file name, so the second cannot pass on the first one's result.
TEST_F(MtpTest, WritesBothWaysLandWholeAndLeaveNoSpool) {
  for (bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "sized" : "spooled");
    std::string rel = sized ? "Sync/c/in/b/1.part" : "Sync/c/in/b/2.part";
    ASSERT_TRUE(put(rel, "hello world", sized));
    EXPECT_EQ(folder.Read(kExport + "/" + rel), "hello world");
    EXPECT_THAT(tmpFiles(), IsEmpty());
  }
}

TEST_F(MtpTest, SizeRulesRefuseOverrunsAndLeaveNoObjectWhenShort) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string writeError, closeError;
  };
  // Each case announces 8 bytes. An overrun is refused whole and uses up nothing: 10 bytes at once
  // leave 8 owed, while 5 accepted bytes leave 3, so the next 4 are refused and 3 stay owed. Close
  // then reports what is still owed, even when a Write has failed before it.
  const Case cases[] = {
      {"past the size",
       {"0123456789"},
       "write of 10 bytes past the size given (8 left)",
       "closed with 8 bytes not written"},
      {"short", {"01234"}, "", "closed with 3 bytes not written"},
      {"past the size after a start",
       {"01234", "5678"},
       "write of 4 bytes past the size given (3 left)",
       "closed with 3 bytes not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = link->CreateSized("x", 8);
    ASSERT_TRUE(w);
    std::string writeError;
    for (const auto& piece : c.writes) {
      // Writing goes on after a failure, and the last error is kept; an empty string means that
      // every piece was accepted.
      if (auto ok = (*w)->Write(piece); !ok) writeError = ok.error().Text();
    }
    EXPECT_EQ(writeError, c.writeError);
    auto closed = (*w)->Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().Text(), c.closeError);
    EXPECT_FALSE(folder.Has(kExport + "/x"));
    // A failed Close still counts as the close, so a second one gets its own error instead of
    // repeating the first.
    EXPECT_EQ((*w)->Close().error().Text(), "already closed");
  }
}

TEST_F(MtpTest, AWriteThatStopsShortLeavesNoObjectAndNoSpool) {
  // The fake refuses the 10 bytes in one go, since 10 is more than 4. Checking ".pending" as well
  // as the target shows that the half-made file was dropped too, not merely kept out of sight.
  fake->StopWritesAfter = 4;
  for (bool sized : {false, true}) {
    SCOPED_TRACE(sized ? "sized" : "spooled");
    auto ok = put("a/b.part", "0123456789", sized);
    ASSERT_FALSE(ok);
    EXPECT_THAT(ok.error().Text(), HasSubstr("the phone stopped the transfer"));
    EXPECT_FALSE(folder.Has(kExport + "/a/b.part"));
    EXPECT_THAT(platform::ReadDir(folder / ".pending").value(), IsEmpty());
    EXPECT_THAT(tmpFiles(), IsEmpty());
  }
}

// The old content is the longer one, so bytes left over from it would show after "new".
TEST_F(MtpTest, CreateReplacesAnExistingObject) {
  folder.Write(kExport + "/x", "old and longer");
  ASSERT_TRUE(put("x", "new", true));
  EXPECT_EQ(folder.Read(kExport + "/x"), "new");
}

// A file's bytes whose size is told (as a local file's is) or not.
class Source : public Reader {
 public:
  Source(std::string data, bool sized) : data_(std::move(data)), sized_(sized) {}
  Result<size_t> Read(std::span<char> buf) override { return data_.Read(buf); }
  std::optional<int64_t> Remaining() const override {
    return sized_ ? data_.Remaining() : std::nullopt;
  }

 private:
  StringReader data_;
  bool sized_;
};

// A batch walks to and lists each of its folders once, not per file: every
// file lands whole under its name, a leftover ".part" and a file of the same
// name are replaced, and a write that fails spends the batch with nothing
// renamed.
TEST_F(MtpTest, ABatchListsEachFolderOnceAndRenamesAtTheEnd) {
  folder.Write(kExport + "/Sync/c/in/b1/000003", "an older file");
  folder.Write(kExport + "/Sync/c/in/b1/000004.part", "a leftover");
  auto batch = link->Batch();
  ASSERT_TRUE(batch);
  std::map<std::string, std::string> files;
  for (int i = 1; i <= 60; i++) {
    char name[8];
    std::snprintf(name, sizeof name, "%06d", i);
    files[std::string(i <= 50 ? "Sync/c/in/b1/" : "Sync/c/in/b2/") + name] =
        std::string(static_cast<size_t>(i * 1000), static_cast<char>('a' + i % 26));
  }
  int64_t listed = fake->Listings.load();
  bool spooled = false;
  for (const auto& [rel, data] : files) {
    // Readers that cannot tell their size are spooled, the others sent by size.
    Source r(data, spooled = !spooled);
    ASSERT_TRUE(batch->Put(rel, r)) << rel;
  }
  EXPECT_FALSE(folder.Has(kExport + "/Sync/c/in/b1/000001"));
  auto done = batch->Finish();
  ASSERT_TRUE(done) << done.error().Text();
  // The exchange folder's search, each folder's four steps, its listing and
  // the one before the renames: 16 for the 60 files, where each file alone
  // would take ten.
  EXPECT_LE(fake->Listings.load() - listed, 16);
  for (const auto& [rel, data] : files) {
    EXPECT_EQ(folder.Read(kExport + "/" + rel), data) << rel;
    EXPECT_FALSE(folder.Has(kExport + "/" + rel + ".part")) << rel;
  }
  EXPECT_THAT(tmpFiles(), IsEmpty());

  fake->FailWrite = [](const std::string& local) { return local.ends_with("b3/000002.part"); };
  auto failing = link->Batch();
  Source one("one", true), two("two", true), three("three", true);
  ASSERT_TRUE(failing->Put("Sync/c/in/b3/000001", one));
  auto put = failing->Put("Sync/c/in/b3/000002", two);
  ASSERT_FALSE(put);
  EXPECT_THAT(put.error().Text(), HasSubstr("write Sync/c/in/b3/000002: "));
  EXPECT_FALSE(failing->Put("Sync/c/in/b3/000003", three));
  EXPECT_FALSE(failing->Finish());
  EXPECT_TRUE(folder.Has(kExport + "/Sync/c/in/b3/000001.part"));
  EXPECT_FALSE(folder.Has(kExport + "/Sync/c/in/b3/000001"));
}

TEST_F(MtpTest, ErrorsOfPathOperations) {
  folder.Write(kExport + "/f", "file");
  folder.Write(kExport + "/d/inner", "x");
  struct Case {
    const char* what;
    std::function<Status()> op;
    std::string text;
    bool notFound;
  };
  // Turns a Result of any type into a Status, so that opens, lists and renames fit in one table.
  auto status = [](auto r) -> Status {
    if (!r) return Fail(std::move(r).error());
    return {};
  };
  // notFound tells a missing thing from a wrong request. A file used as a folder counts as
  // missing, while opening a folder, a malformed path or a rename across folders does not. In the
  // backslash case the path stands as typed in the prefix and is escaped inside the quotes.
  const Case cases[] = {
      {"open a folder", [&] { return status(link->Open("d")); }, "open d: is a folder", false},
      {"open a missing file", [&] { return status(link->Open("nope")); },
       "open nope: nope: file does not exist", true},
      {"list a file", [&] { return status(link->List("f")); },
       "list f: not a folder: file does not exist", true},
      {"walk through a file", [&] { return status(link->Open("f/g")); },
       "open f/g: f: not a folder: file does not exist", true},
      {"climb out", [&] { return status(link->Open("../x")); },
       "open ../x: bad phone path \"../x\"", false},
      {"absolute", [&] { return status(link->List("/x")); }, "list /x: bad phone path \"/x\"",
       false},
      {"backslash", [&] { return status(link->Open("a\\b")); },
       "open a\\b: bad phone path \"a\\\\b\"", false},
      {"rename across folders", [&] { return link->Rename("d/inner", "inner"); },
       "rename d/inner: MTP renames only within a folder", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.op();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_EQ(Is(r.error(), ErrNotFound), c.notFound);
  }
}

// The target exists already, and the fake renames with RenameNoReplace, so the link has to make
// way for the new file itself.
TEST_F(MtpTest, RenamesWithinAFolder) {
  folder.Write(kExport + "/x.part", "new");
  folder.Write(kExport + "/x", "old");
  ASSERT_TRUE(link->Rename("x.part", "x"));
  EXPECT_EQ(folder.Read(kExport + "/x"), "new");
  EXPECT_FALSE(folder.Has(kExport + "/x.part"));

  // The same cleaned path: nothing is asked of the phone.
  int64_t before = fake->Listings;
  ASSERT_TRUE(link->Rename("./x", "x"));
  EXPECT_EQ(fake->Listings, before);

  fake->RefuseRename = true;
  folder.Write(kExport + "/y.part", "y");
  auto refused = link->Rename("y.part", "y");
  ASSERT_FALSE(refused);
  // The phone's own words are kept, behind the operation and the path it was asked for.
  EXPECT_EQ(refused.error().Text(), "rename y.part: the phone refused the rename");
}

TEST_F(MtpTest, RemoveAllTakesFoldersAndAMissingPathIsSuccess) {
  folder.Write(kExport + "/Sync/c/state.json", "{}");
  // Two ways to be missing: the last name alone, and the whole chain of folders above it.
  EXPECT_TRUE(link->RemoveAll("Sync/c/request.json"));
  EXPECT_TRUE(link->RemoveAll("Nowhere/at/all"));
  ASSERT_TRUE(link->RemoveAll("Sync"));
  EXPECT_FALSE(folder.Has(kExport + "/Sync"));
  // The exchange folder itself: gone, and made again by the next write.
  ASSERT_TRUE(link->RemoveAll("."));
  EXPECT_FALSE(folder.Has(kExport));
  ASSERT_TRUE(put("a", "again", true));
  EXPECT_EQ(folder.Read(kExport + "/a"), "again");
}

TEST_F(MtpTest, FindsTheExchangeFolderOnTheStorageThatHoldsDownload) {
  testing::TempDir two;
  // The storage without Download comes first in name order, so a link that simply took the first
  // storage would fail here.
  ASSERT_TRUE(platform::MkdirAll(two / "A card"));
  ASSERT_TRUE(platform::MkdirAll(two / "B phone/Download"));
  auto phone = testing::FakeMtp::Make(two.path());
  Transport t(phone->Connect());
  // Walks for writing make the exchange folder.
  ASSERT_TRUE(t.Create("in/1")->get()->Close());
  EXPECT_TRUE(two.Has("B phone/Download/Ondrel Export/in/1"));
  EXPECT_FALSE(two.Has("A card/Download"));
}

TEST_F(MtpTest, AStaleListingIsRetriedOnceFromAFreshSearch) {
  folder.Write(kExport + "/Sync/a", "a");
  // This listing makes the link remember ids. The replug leaves the files alone but empties the
  // fake's id tables, so the next List starts from an id that the phone no longer knows.
  ASSERT_THAT(link->List("Sync").value().size(), 1u);
  fake->Replug();
  auto again = link->List("Sync");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->size(), 1u);

  // A listing that keeps failing is reported after the one retry.
  fake->FailList = [](const std::string& rel) { return rel == kExport; };
  int64_t before = fake->Listings;
  auto failed = link->List("Sync");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "list Sync: the phone did not list " + kExport);
  // The remembered id (1), then the storages, Download and Ondrel Export (3) and the failing one
  // (1).
  EXPECT_EQ(fake->Listings - before, 5);
  fake->FailList = nullptr;
  // The failure does not stick: the same link works again once the fault is gone.
  EXPECT_TRUE(link->List("Sync"));
}

// Phones as the listing sees them: each a fake under its own folder.
struct Listed {
  std::string id;
  std::function<void(const testing::TempDir&, testing::FakeMtp&)> setUp;
};

class ListTest : public MtpTest {
 protected:
  // Makes one fake per entry and puts them in place of the cable's listing, in the order given.
  // dirs and fakes grow across calls, so an index counts from the first phone served in the test,
  // not from the latest call.
  void serve(const std::vector<Listed>& phones) {
    std::vector<detail::phone> out;
    for (const auto& p : phones) {
      dirs.push_back(std::make_unique<testing::TempDir>());
      auto fakePhone = testing::FakeMtp::Make(dirs.back()->path());
      p.setUp(*dirs.back(), *fakePhone);
      fakes.push_back(fakePhone);
      detail::phone ph;
      ph.device.ID = p.id;
      ph.device.Name = "Pixel " + p.id;
      ph.device.Model = "Pixel 7";
      // The shared pointer is captured by value, so the phone outlives this loop and each open
      // connects to the same fake.
      ph.open = [fakePhone]() -> Result<std::unique_ptr<detail::conn>> {
        return fakePhone->Connect();
      };
      out.push_back(std::move(ph));
    }
    // The list is copied into the function, as out is gone when serve returns.
    detail::listPhones() = [out] { return Result<std::vector<detail::phone>>(out); };
  }
  std::vector<std::unique_ptr<testing::TempDir>> dirs;
  std::vector<std::shared_ptr<testing::FakeMtp>> fakes;
};

void ready(const testing::TempDir& d, testing::FakeMtp&) {
  ASSERT_TRUE(platform::MkdirAll(d / kExport));
}

TEST_F(ListTest, StatesOfThePhones) {
  // Each phone stops at a different step. "l" has its folder but shows no storages, "n" has no
  // Download, "o" has Download without the exchange folder, and "e" fails while its storage is
  // listed. "n" and "o" end in the same state.
  serve({
      {"r", ready},
      {"l", [](auto& d, auto& f) { ready(d, f), f.Locked = true; }},
      {"n", [](auto& d, auto&) { ASSERT_TRUE(platform::MkdirAll(d / "Internal storage/DCIM")); }},
      {"o",
       [](auto& d, auto&) { ASSERT_TRUE(platform::MkdirAll(d / "Internal storage/Download")); }},
      {"e",
       [](auto& d, auto& f) {
         // The folder is there, so the error state comes from the failed listing and not from a
         // missing folder.
         ready(d, f);
         f.FailList = [](const std::string& rel) { return rel == "Internal storage"; };
       }},
  });
  auto listed = List();
  ASSERT_TRUE(listed);
  std::vector<std::string> states;
  for (const auto& d : *listed)
    states.push_back(d.ID + " " + d.State + (d.Error.empty() ? "" : ": " + d.Error));
  EXPECT_THAT(states, ElementsAre("r ready", "l locked", "n app_missing", "o app_missing",
                                  "e error: the phone did not list Internal storage"));
  EXPECT_EQ((*listed)[0].Capacity, 64'000'000'000);
  EXPECT_EQ((*listed)[0].Name, "Pixel r");
  // Listing creates nothing.
  EXPECT_FALSE(dirs[3]->Has("Internal storage/Download/Ondrel Export"));
}

TEST_F(ListTest, OpenPicksTheOnlyReadyPhoneOrSaysWhy) {
  serve({});
  EXPECT_EQ(Open("").error().Text(), "no Android phone with Ondrel on the cable");
  // A locked phone is no candidate, so an empty id still has one clear choice.
  serve({{"a", ready}, {"b", [](auto& d, auto& f) { ready(d, f), f.Locked = true; }}});
  auto only = Open("");
  ASSERT_TRUE(only) << only.error().Text();
  ASSERT_TRUE((*only)->Create("hello")->get()->Close());
  // "a" is the first phone served, as the empty call before it added none.
  EXPECT_TRUE(dirs[0]->Has(kExport + "/hello"));
  // With two ready phones an empty id is refused rather than guessed, while a given id still opens
  // its phone.
  serve({{"a", ready}, {"b", ready}});
  EXPECT_EQ(Open("").error().Text(),
            "2 Android phones on the cable: give android:<id> (cvn devices lists them)");
  EXPECT_TRUE(Open("b"));
  EXPECT_EQ(Open("c").error().Text(), "Android phone c is not on the cable");
}

TEST(AppleOnCable, LooksForVendor05acUnderTheSysFolder) {
  testing::TempDir sys;
  EXPECT_FALSE(detail::appleOnCableUnder(sys / "missing"));
  sys.Write("1-1/idVendor", "18d1\n");
  sys.Write("usb1/idVendor", "1d6b\n");
  EXPECT_FALSE(detail::appleOnCableUnder(sys.path()));
  sys.Write("1-2/idVendor", "05ac\n");
  EXPECT_TRUE(detail::appleOnCableUnder(sys.path()));
}

#ifndef _WIN32  // Windows finds its phones through Windows Portable Devices (wpd_test.cc)
// This machine has no USB bus: libmtp finds nothing, and says no error.
TEST(Libmtp, FindsNoPhoneHereWithoutError) {
  auto phones = detail::libmtpPhones();
  ASSERT_TRUE(phones) << phones.error().Text();
  EXPECT_THAT(*phones, IsEmpty());
}
#endif

// On a cable, every object operation waits its round trip and every byte
// its share of the rate: the fake phone is never faster than the cable.
TEST(MtpCable, AShapedPhoneTakesAtLeastTheTimeOfItsCable) {
  using namespace std::chrono_literals;
  cvn::testing::TempDir folder;
  ASSERT_TRUE(platform::MkdirAll(folder / kExport));
  auto fake = testing::FakeMtp::Make(folder.path(), {.Rtt = 10ms, .BytesPerSecond = 20'000'000});
  Transport link(fake->Connect());
  std::string content(1'500'000, 'm');
  auto t0 = std::chrono::steady_clock::now();
  auto w = link.CreateSized("a/one", static_cast<int64_t>(content.size()));
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE((*w)->Write(content));
  ASSERT_TRUE((*w)->Close());
  auto r = link.Open("a/one");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(*got, content);
  // Listings on the way, the create, its data phase and the read (folders
  // made and renames uncounted): each a round trip of its own, in turn.
  int64_t operations = fake->Listings + fake->Creates + 2;
  double bytes = 2.0 * static_cast<double>(content.size()) - cable::kBurst;
  EXPECT_GE(took.count(), bytes / 20'000'000 + 0.010 * static_cast<double>(operations));
}

}  // namespace
}  // namespace cvn::links::mtp
