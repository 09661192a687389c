// SPDX-License-Identifier: LicenseRef-proprietary
// The Collection commands, add, pick and unpick, file rename and plan.
#include <gmock/gmock.h>

#include "base/json.h"
#include "cli/cli_fixture.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/lock.h"
#include "platform/platform.h"

namespace cvn::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs console commands against a temporary Computer folder and compares their output, exit codes
// and saved files word for word. SetUp records the work folder first, since the commands tested
// with this fixture act on it. Tests then write files straight into that folder, run one command
// after another and often rely on what an earlier command left there. Output is checked as text,
// or through doc when only some keys matter. A test that needs a busy folder takes the folder lock
// itself and keeps it while the commands run.
class ArrangeCliTest : public CliTest {
 protected:
  void SetUp() override { ASSERT_EQ(run({"folder", "set", work.path()}).code, 0); }
  // Output that is not JSON fails the test but still returns a null document, because a function
  // that returns a value cannot use ASSERT.
  json::Json doc(const Ran& r) {
    auto j = json::Parse(r.out);
    EXPECT_TRUE(j) << r.out << r.err;
    return j ? *j : json::Json();
  }
  // The raw text, so that a comparison before and after a command shows any change at all.
  std::string folderJSON() { return work.Read(".cvn/folder.json"); }
};

// Built on CliTest and not on the fixture above, so no folder has been set when the command runs.
TEST_F(CliTest, CollectionIconsNeedsNoComputerFolder) {
  Ran r = run({"collection", "icons", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = *json::Parse(r.out);
  EXPECT_EQ(j["icons"][0], "airplane");
  EXPECT_EQ(j["icons"].size(), 44u);
  EXPECT_EQ(json::Line(j["colors"][9]), R"({"Name":"sky","Hex":"#6AA8FF"})");
  Ran text = run({"collection", "icons"});
  EXPECT_THAT(text.out, StartsWith("Icons: airplane map sea-waves "));
  EXPECT_THAT(text.out, HasSubstr("\nColours: red #FF6B6B, orange #FF9A4D,"));
  EXPECT_THAT(text.out, ::testing::EndsWith("pink #FF7FC4\n"));
}

TEST_F(ArrangeCliTest, UnknownFormsAreUnknownCommands) {
  // The rows cover a wrong last word, a missing --to for move and for add, an unknown verb and a
  // missing name. Each is treated as an unknown command.
  for (auto words : std::vector<std::vector<std::string>>{{"collection", "lock", "A", "maybe"},
                                                          {"collection", "move", "A"},
                                                          {"add", "x"},
                                                          {"collection", "frobnicate"},
                                                          {"collection", "new"}}) {
    Ran r = run(words);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("cvn: unknown command \"")) << r.err;
  }
}

TEST_F(ArrangeCliTest, NewIconLockMoveAndListPrintTheRow) {
  Ran made = run({"collection", "new", "Trips", "--json"});
  ASSERT_EQ(made.code, 0) << made.err << made.out;
  auto row = doc(made)["collection"];
  EXPECT_EQ(row["path"], "Trips");
  EXPECT_EQ(row["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(row["icon"], nullptr);
  // The colour is given by name and printed as its hex value, the one that the icons command lists
  // for sky.
  Ran styled = run({"collection", "icon", "Trips", "star", "sky"});
  ASSERT_EQ(styled.code, 0) << styled.err;
  EXPECT_EQ(styled.out, "Collection Trips: Trips star #6AA8FF\n");
  ASSERT_EQ(run({"collection", "lock", "Trips"}).code, 0);
  EXPECT_EQ(doc(run({"collection", "list", "--json"}))["collections"][0]["lockOnPhone"], true);
  ASSERT_EQ(run({"collection", "lock", "Trips", "off"}).code, 0);
  EXPECT_EQ(doc(run({"collection", "list", "--json"}))["collections"][0]["lockOnPhone"], false);
  ASSERT_EQ(run({"collection", "new", "Rome", "--in", "Trips"}).code, 0);
  Ran nested = run({"collection", "list"});
  // Rome has neither icon nor colour, but the separators around them are still printed: two, one
  // and two spaces make the five before its count.
  EXPECT_EQ(nested.out, "Trips  star #6AA8FF  0 files, 0.0 GB\nTrips/Rome     0 files, 0.0 GB\n");
  Ran moved = run({"collection", "move", "Trips/Rome", "--to", ".", "--json"});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(doc(moved)["collection"]["path"], "Rome");
  // The folder may be named by its full path. "trips" differs from the existing "Trips" only by
  // case, so it counts as taken and the new name gets " (2)".
  Ran renamed = run({"collection", "rename", work / "Rome", "trips"});
  ASSERT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Collection trips (2): trips (2)  \n");
  Ran inside = run({"collection", "move", "Trips", "--to", "Trips"});
  EXPECT_EQ(inside.code, 1);
  EXPECT_EQ(inside.err, "cvn: Trips cannot go inside itself\n");
  // The refused move has lost nothing: both Collections are still listed.
  EXPECT_EQ(doc(run({"collection", "list", "--json"}))["collections"].size(), 2u);
}

TEST_F(ArrangeCliTest, EmptyListIsAnEmptyArray) {
  Ran r = run({"collection", "list", "--json"});
  ASSERT_EQ(r.code, 0);
  // An empty list keeps its key and prints as [], so a reader needs no special case for null.
  EXPECT_EQ(r.out, "{\"collections\":[]}\n");
}

TEST_F(ArrangeCliTest, AddCopiesIntoTheRootAndRefusesPathsOutside) {
  // Written under home, outside the Computer folder, so the command has something to bring in.
  std::string src = home.Write("in/photo.jpg", "abc");
  Ran r = run({"add", src, "--to", ".", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"to\":\".\",\"paths\":[\"photo.jpg\"],\"files\":1,\"bytes\":3}\n");
  // The same file again: photo.jpg is taken by now, so the copy gets a free name and the first one
  // is not overwritten.
  Ran text = run({"add", src, "--to", "."});
  EXPECT_EQ(text.out, "Copied 1 files, 0.0 GB, into .: photo (2).jpg\n");
  Ran out = run({"add", src, "--to", "../elsewhere"});
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.err, "cvn: ../elsewhere is not a folder in the Computer folder\n");
  // The source is the Computer folder itself, and copying it into its own root would never end.
  Ran self = run({"add", work.path(), "--to", "."});
  EXPECT_EQ(self.err, "cvn: " + work.path() + " cannot be copied into itself\n");
}

TEST_F(ArrangeCliTest, PickRecordsTheRootAndUnpickOutsideChangesNothing) {
  work.Write("A/x.jpg", "x");
  Ran r = run({"pick", ".", "A", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"folders\":[\".\",\"A\"],\"picked\":true}\n");
  auto saved = *json::Parse(folderJSON());
  // The root is stored under the key ".", beside the entry for A.
  EXPECT_EQ(saved["picks"]["."], true);
  EXPECT_EQ(saved["picks"].size(), 2u);
  // Taken after the pick, to prove that the two refused commands below write nothing.
  std::string before = folderJSON();
  Ran outside = run({"unpick", "/somewhere/else"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.err, "cvn: /somewhere/else is not a folder in the Computer folder\n");
  // A is a valid folder, but Nope is not, so the whole command is refused and A stays picked. The
  // names must all be checked before anything is saved.
  Ran missing = run({"unpick", "A", "Nope"});
  EXPECT_EQ(missing.err, "cvn: Nope is not a folder in the Computer folder\n");
  EXPECT_EQ(folderJSON(), before);
  Ran un = run({"unpick", "A"});
  EXPECT_EQ(un.out, "Computer only: A\n");
}

TEST_F(ArrangeCliTest, FileRenameAndItsBusyText) {
  work.Write("a.jpg", "x");
  Ran r = run({"file", "rename", "a.jpg", "b.jpg", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"file\":\"b.jpg\"}\n");
  // The code word leads each text that the window turns into plain words.
  work.Write("c.jpg", "y");
  // A name with a slash, a name taken in another case (c.jpg against C.JPG) and a source that does
  // not exist. Each error begins with its code word, which must stay as it is.
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case refused[] = {
      {{"file", "rename", "b.jpg", "c/d"}, "cvn: bad_name: \"c/d\" cannot be a file name\n"},
      {{"file", "rename", "b.jpg", "C.JPG"}, "cvn: exists: C.JPG is already in this folder\n"},
      {{"file", "rename", "nope.jpg", "z.jpg"},
       "cvn: missing: nope.jpg is not a file in the Computer folder\n"},
  };
  for (const auto& c : refused) {
    Ran r = run(c.words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // Takes the lock that a Sync would hold. The variable keeps it until the test ends, so each
  // command below meets a busy folder.
  auto held = folder::detail::lockFolder(work.path(), false);
  ASSERT_TRUE(held);
  Ran busy = run({"file", "rename", "b.jpg", "c.jpg"});
  EXPECT_EQ(busy.code, 1);
  EXPECT_EQ(busy.err,
            "cvn: busy: a Sync or plan holds the Computer folder: rename again when it ends\n");
  // With --json the refusal is a document on standard output whose state is "busy", and the exit
  // code is still 1.
  Ran pick = run({"pick", ".", "--json"});
  EXPECT_EQ(pick.code, 1);
  EXPECT_EQ(doc(pick)["state"], "busy");
  Ran coll = run({"collection", "new", "X"});
  EXPECT_EQ(coll.code, 1);
  EXPECT_THAT(coll.err, HasSubstr("busy with a Sync"));
}

TEST_F(ArrangeCliTest, PlanPrintsFoldersEstimatesAndExitsByFit) {
  work.Write("A/photo.jpg", std::string(1000, 'p'));
  work.Write("A/empty.jpg", "");
  // Nothing is picked yet, so both folders are computer_only and count no files, although A
  // already holds two.
  Ran none = run({"plan"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out,
            "computer_only  .  0 files, 0.0 GB to the phone\n"
            "computer_only  A  0 files, 0.0 GB to the phone\n"
            "To the phone: 0 files, 0.0 GB. To the computer: 0 Items, 0.0 GB.\n"
            "Android: about 0 min, or 0 min in fast mode (--fast).\n");
  ASSERT_EQ(run({"pick", "A"}).code, 0);
  Ran picked = run({"plan", "--json"});
  ASSERT_EQ(picked.code, 0);
  auto j = doc(picked);
  // No phone is remembered at this point, so there is no budget to compute and -1 says so.
  EXPECT_EQ(j["budgetBytes"], -1);
  // One file and not two: the empty one is left out and reported as broken, with the reason "cut".
  EXPECT_EQ(j["toPhone"]["files"], 1);
  EXPECT_EQ(j["broken"][0]["reason"], "cut");
  // Even 1000 bytes count as a whole second, so a plan with something to send does not claim to
  // take no time.
  EXPECT_EQ(j["androidTime"], json::Json({{"normalSecs", 1}, {"fastSecs", 1}}));
  // Collected in the order in which the document holds them. ElementsAre then checks that order
  // too, not just which keys are there.
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items())
    keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("folders", "toPhone", "toComputer", "broken",
                                           "budgetBytes", "fits", "overBytes", "androidTime"));
  // With a remembered phone that has too little room the plan exits 3.
  work.Write(".cvn/phone.json", R"({"phone":{"name":"P","model":"M","platform":"ios"},
    "state":{"format":"cvn-sync","version":1,"freeBytes":1500,"reserveBytes":100}})");
  Ran tight = run({"plan"});
  // A code of its own, so a script can tell a plan that ran but does not fit from a refused
  // command, which gives 1 in these tests.
  EXPECT_EQ(tight.code, 3);
  EXPECT_THAT(tight.out, HasSubstr("Broken, not sent: 1 files\n  A/empty.jpg: cut\n"));
  EXPECT_THAT(tight.out,
              HasSubstr("\nDoes not fit the phone: remove 0.0 GB.\nAndroid: about 1 min"));
}

// Every document a command prints: its own keys sorted when it is a map, in
// declared order when it is a record, and the records inside it in theirs.
TEST_F(ArrangeCliTest, DocumentsPrintRecordsInDeclaredOrder) {
  // A fixed id, so that the documents below can be compared in full.
  work.Write("Trip/.cvn.json", R"({"id":"c-trip","name":"Trip"})");
  work.Write("Trip/a.jpg", "12345");
  // The phone's keys stand here in another order than in the status document, which must print
  // name, model, platform whatever the file's order.
  work.Write(".cvn/phone.json", R"({"phone":{"platform":"ios","model":"M","name":"P"},)"
                                R"("state":{"freeBytes":1500,"reserveBytes":100}})");
  // The test does not choose this id, so it is read back from the saved config to build the
  // expected status text.
  const std::string id = folder::LoadConfig(home.path()).value().ComputerID;
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // The rows run in order and build on each other: the pick in the first is why the later ones
  // show Trip as picked and to_phone. The budget is the free space less the reserve, 1500 - 100 =
  // 1400.
  const Case cases[] = {
      {{"pick", "Trip", "--json"}, R"({"folders":["Trip"],"picked":true})"},
      {{"plan", "--json"},
       R"({"folders":[{"path":".","picked":false,"state":"computer_only","locked":false,)"
       R"("files":0,"bytes":0,"pendingFiles":0,"pendingBytes":0},{"path":"Trip",)"
       R"("collectionId":"c-trip","picked":true,"state":"to_phone","locked":false,"files":1,)"
       R"("bytes":5,"pendingFiles":1,"pendingBytes":5}],)"
       R"("toPhone":{"files":1,"bytes":5,"largestBytes":5},)"
       R"("toComputer":{"files":0,"bytes":0,"largestBytes":0},"broken":[],"budgetBytes":1400,)"
       R"("fits":true,"overBytes":0,"androidTime":{"normalSecs":1,"fastSecs":1}})"},
      {{"collection", "list", "--json"},
       R"({"collections":[{"path":"Trip","id":"c-trip","name":"Trip","icon":null,"color":null,)"
       R"("lockOnPhone":false,"locked":false,"onPhone":false,"picked":true,"collections":0,)"
       R"("files":1,"bytes":5}]})"},
      {{"status", "--json"},
       R"({"folder":")" + work.path() + R"(","computerId":")" + id +
           R"(","syncId":"","syncing":false,"phone":{"name":"P","model":"M","platform":"ios"},)"
           R"("freeBytes":1500,"reserveBytes":100,"last":null})"},
      {{"collection", "lock", "Nope", "--json"},
       R"({"error":"Nope is not a Collection folder in the Computer folder","state":"error"})"},
  };
  for (const auto& c : cases) {
    // Each row needs at least two words, because the trace reads the first two.
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    Ran r = run(c.words);
    EXPECT_EQ(r.out, c.want + "\n") << r.err;
  }
}

TEST_F(ArrangeCliTest, PlanBesideASyncReadsTheLedgerOnly) {
  work.Write("f.jpg", "x");
  // Stands for a running Sync. Unlike pick, which reports busy, plan must still succeed while the
  // lock is held.
  auto held = folder::detail::lockFolder(work.path(), false);
  ASSERT_TRUE(held);
  Ran r = run({"plan"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(work.Has(".cvn/ledger.jsonl"));  // nothing written without the lock
}

}  // namespace
}  // namespace cvn::cli
