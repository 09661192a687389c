// SPDX-License-Identifier: LicenseRef-proprietary
// The cases every link must pass, whatever carries the files.
#include <gmock/gmock.h>

#include <algorithm>
#include <random>

#include "contract.h"
#include "protocol/envelope.h"

namespace cvn::contract {

void TransportContract::SetUp() {
  phone = GetParam().make();
  // A factory gives no phone where its link's fake is not at hand, or says why it skips.
  if (!phone) GTEST_SKIP() << GetParam().name << ": its fake is not at hand";
  if (!phone->skip.empty()) GTEST_SKIP() << phone->skip;
  ASSERT_TRUE(phone->link);
}

void TransportContract::TearDown() {
  if (phone && phone->link) {
    EXPECT_TRUE(phone->link->Close());
  }
}

Status TransportContract::put(const std::string& path, const std::string& content) {
  auto w = link().Create(path);
  if (!w) return Fail(std::move(w).error());
  // Pieces of several sizes, so that no link gets one write per file only.
  size_t done = 0;
  for (size_t piece = 1; done < content.size(); piece = piece * 7 + 3) {
    size_t n = std::min(piece, content.size() - done);
    if (auto ok = (*w)->Write(std::string_view(content).substr(done, n)); !ok) {
      (void)(*w)->Close();
      return ok;
    }
    done += n;
  }
  return (*w)->Close();
}

Result<std::string> TransportContract::get(const std::string& path) {
  auto r = link().Open(path);
  if (!r) return Fail(std::move(r).error());
  auto text = ReadAll(**r);
  if (auto ok = (*r)->Close(); !ok && text) return Fail(std::move(ok).error());
  return text;
}

std::string LinkName(const ::testing::TestParamInfo<LinkFactory>& info) {
  return info.param.name;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<protocol::Entry> sortedList(protocol::Transport& t, const std::string& path) {
  auto entries = t.List(path);
  EXPECT_TRUE(entries) << path << ": " << entries.error().Text();
  if (!entries) return {};
  std::sort(entries->begin(), entries->end(),
            [](const protocol::Entry& a, const protocol::Entry& b) { return a.Name < b.Name; });
  return *entries;
}

std::vector<std::string> names(const std::vector<protocol::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.Name);
  return out;
}

std::string randomBytes(size_t n) {
  std::mt19937 gen(11);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

TEST_P(TransportContract, ListsTheRootAsDotWithKindAndSize) {
  ASSERT_TRUE(put("a.txt", "abc"));
  ASSERT_TRUE(put("Sync/b.json", "{}"));
  auto root = sortedList(link(), ".");
  ASSERT_THAT(names(root), ElementsAre("Sync", "a.txt"));
  EXPECT_TRUE(root[0].Dir);
  EXPECT_FALSE(root[1].Dir);
  EXPECT_EQ(root[1].Size, 3);
  auto inner = sortedList(link(), "Sync");
  ASSERT_THAT(names(inner), ElementsAre("b.json"));
  EXPECT_EQ(inner[0].Size, 2);
}

// Callers read not-found as "not written yet" or "the phone is away for
// now": the identity must survive whatever the link wraps around it.
TEST_P(TransportContract, MissingItemsAreNotFoundThroughEveryWrapper) {
  ASSERT_TRUE(put("Sync/c/request.json", "{}"));
  ASSERT_TRUE(put("Sync/c/gone.json", "{}"));
  ASSERT_TRUE(link().RemoveAll("Sync/c/gone.json"));
  const char* const missing[] = {
      "state.json",                // at the root
      "Sync/c/state.json",         // beside a file that is there
      "Sync/c/gone.json",          // removed
      "Sync/none/out/state.json",  // in folders that are not there
  };
  for (const char* path : missing) {
    SCOPED_TRACE(path);
    auto opened = link().Open(path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(Is(opened.error(), ErrNotFound)) << opened.error().Text();
    bool found = true;
    auto text = protocol::detail::readMessageText(link(), path, found);
    EXPECT_TRUE(text) << text.error().Text();
    EXPECT_FALSE(found);
    EXPECT_FALSE(protocol::Exists(link(), path));
  }
  // A missing folder lists as not-found or as empty.
  for (const char* folder : {"Sync/none", "Sync/none/out", "Sync/c/gone.json"}) {
    SCOPED_TRACE(folder);
    auto entries = link().List(folder);
    if (entries) {
      EXPECT_THAT(*entries, IsEmpty());
    } else {
      EXPECT_TRUE(Is(entries.error(), ErrNotFound)) << entries.error().Text();
    }
  }
}

// The engine writes the first file of a new batch without making its folders.
TEST_P(TransportContract, CreateMakesEveryMissingFolder) {
  ASSERT_TRUE(put("Sync/c/in/b1/000001.part", "one"));
  EXPECT_EQ(get("Sync/c/in/b1/000001.part").value_or("?"), "one");
  auto in = sortedList(link(), "Sync/c/in");
  ASSERT_THAT(names(in), ElementsAre("b1"));
  EXPECT_TRUE(in[0].Dir);
  // A second file goes into the folder made by the first.
  ASSERT_TRUE(put("Sync/c/in/b1/000002.part", "two"));
  EXPECT_THAT(names(sortedList(link(), "Sync/c/in/b1")), ElementsAre("000001.part", "000002.part"));
}

TEST_P(TransportContract, CreateTruncatesAnExistingFile) {
  ASSERT_TRUE(put("Sync/c/request.json.part", "a much longer first content"));
  ASSERT_TRUE(put("Sync/c/request.json.part", "short"));
  EXPECT_EQ(get("Sync/c/request.json.part").value_or("?"), "short");
  ASSERT_TRUE(put("Sync/c/request.json.part", ""));
  EXPECT_EQ(get("Sync/c/request.json.part").value_or("?"), "");
}

TEST_P(TransportContract, RenameWithinAFolderReplacesTheTarget) {
  struct Case {
    const char* name;
    bool targetThere;
  };
  const Case cases[] = {{"onto a file that is there", true}, {"onto a free name", false}};
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = "Sync/r" + std::to_string(k++);
    if (c.targetThere) {
      ASSERT_TRUE(put(dir + "/x", "old content, longer"));
    }
    ASSERT_TRUE(put(dir + "/x.part", "new"));
    ASSERT_TRUE(link().Rename(dir + "/x.part", dir + "/x"));
    EXPECT_EQ(get(dir + "/x").value_or("?"), "new");
    auto part = link().Open(dir + "/x.part");
    ASSERT_FALSE(part);
    EXPECT_TRUE(Is(part.error(), ErrNotFound));
    EXPECT_THAT(names(sortedList(link(), dir)), ElementsAre("x"));
  }
}

TEST_P(TransportContract, RemoveAllTakesFilesAndFoldersAndAMissingPathIsSuccess) {
  ASSERT_TRUE(put("Sync/c/state.json", "{}"));
  ASSERT_TRUE(put("Sync/c/out/b1/000001", "1"));
  ASSERT_TRUE(put("Sync/c/out/b1/manifest.json", "{}"));
  ASSERT_TRUE(put("Sync/c/out/b1/sub/000002", "2"));
  ASSERT_TRUE(put("Sync/c/out/b2/000001", "3"));
  struct Case {
    const char* path;
    std::vector<std::string> left;  // in Sync/c/out afterwards
  };
  const Case cases[] = {
      {"Sync/c/request.json", {"b1", "b2"}},   // missing file
      {"Sync/c/none/deeper/x", {"b1", "b2"}},  // under missing folders
      {"Sync/c/out/b2/000001", {"b1", "b2"}},  // a file
      {"Sync/c/out/b1", {"b2"}},               // a folder with files and folders
      {"Sync/c/out/b1", {"b2"}},               // the same again, now missing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto ok = link().RemoveAll(c.path);
    EXPECT_TRUE(ok) << ok.error().Text();
    EXPECT_THAT(names(sortedList(link(), "Sync/c/out")), ::testing::ElementsAreArray(c.left));
  }
  EXPECT_THAT(names(sortedList(link(), "Sync/c/out/b2")), IsEmpty());
  EXPECT_EQ(get("Sync/c/state.json").value_or("?"), "{}");
}

TEST_P(TransportContract, AReaderGivesTheContentThenStaysAtTheEnd) {
  const std::string content = "0123456789abcdef";
  ASSERT_TRUE(put("f.bin", content));
  auto r = link().Open("f.bin");
  ASSERT_TRUE(r);
  std::string got;
  char buf[5];
  for (int reads = 0; reads < 100; reads++) {
    auto n = (*r)->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got, content);
  for (int again = 0; again < 2; again++) {
    auto n = (*r)->Read(buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
  }
  EXPECT_TRUE((*r)->Close());
}

// A Close without error promises that the whole content is stored: after a
// failed write it must fail too, with the first failure and not a later one.
TEST_P(TransportContract, AFailedWriteIsReportedByCloseAsTheFirstFailure) {
  if (!phone->failWrites) GTEST_SKIP() << GetParam().name << " cannot be made to fail";
  phone->failWrites("Sync/c/in/b1/000001.part");
  auto w = link().Create("Sync/c/in/b1/000001.part");
  if (!w) return;  // refused at once: reported as well
  std::optional<Error> first;
  const std::string piece(64 << 10, 'x');
  for (int i = 0; i < 4 && !first; i++) {
    if (auto ok = (*w)->Write(piece); !ok) first = ok.error();
  }
  auto closed = (*w)->Close();
  ASSERT_FALSE(closed);
  if (first) {
    EXPECT_EQ(closed.error().Text(), first->Text());
  }
}

// What goes in comes back: sizes from nothing to more than 4 MiB, names
// with blanks, quotes and letters beyond ASCII, through every create the
// link offers and through the safe write of the message files.
TEST_P(TransportContract, ContentAndNamesComeBackAsWritten) {
  const std::string big = randomBytes((4 << 20) + 1);
  struct Case {
    const char* what;
    std::string folder, name, content;
  };
  const Case cases[] = {
      {"empty", "Sync/c/in/b1", "000001", ""},
      {"4 MiB and one byte", "Sync/c/in/b2", "000001", big},
      {"blanks", "Trips 2024/Summer holiday", "day one .jpg", "blank"},
      {"quotes", "It's \"here\"", "a 'b' \"c\".txt", "quoted"},
      {"letters beyond ASCII", "Ünïcödé/日本", "Ärger ñandú 写真 😀.jpg", "utf-8"},
  };
  enum class How { Create, Sized, WriteFile };
  for (How how : {How::Create, How::Sized, How::WriteFile}) {
    if (how == How::Sized && link().Sized() == nullptr) continue;
    const char* howName = how == How::Create  ? "Create"
                          : how == How::Sized ? "CreateSized"
                                              : "WriteFile";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " through " + howName);
      std::string folder = std::string(howName) + "/" + c.folder;
      std::string path = folder + "/" + c.name;
      if (how == How::Create) {
        ASSERT_TRUE(put(path, c.content));
      } else if (how == How::Sized) {
        auto w = link().Sized()->CreateSized(path, static_cast<int64_t>(c.content.size()));
        ASSERT_TRUE(w) << w.error().Text();
        ASSERT_TRUE((*w)->Write(c.content));
        ASSERT_TRUE((*w)->Close());
      } else {
        StringReader data(c.content);
        auto ok = protocol::WriteFile(link(), path, data);
        ASSERT_TRUE(ok) << ok.error().Text();
      }
      auto listed = sortedList(link(), folder);
      ASSERT_THAT(names(listed), ElementsAre(c.name));
      EXPECT_FALSE(listed[0].Dir);
      EXPECT_EQ(listed[0].Size, static_cast<int64_t>(c.content.size()));
      EXPECT_TRUE(protocol::Exists(link(), path));
      auto back = get(path);
      ASSERT_TRUE(back) << back.error().Text();
      EXPECT_EQ(back->size(), c.content.size());
      EXPECT_TRUE(*back == c.content);
    }
  }
}

}  // namespace
}  // namespace cvn::contract
