// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#include "window/estimate.h"
#include "window/run.h"

namespace cvn::window::detail {
namespace {

using namespace std::chrono_literals;

// A run of every kind of event, as the engine logs it.
const char* const kLog[] = {
    R"({"event":"connected","phone":{"name":"P","model":"M","platform":"android"},"t":1})",
    R"({"event":"waiting","state":"waiting_for_approval"})",
    R"({"event":"connected","phone":{"name":"P","model":"M","platform":"android"}})",
    R"({"event":"reading","files":1,"filesTotal":4,"bytes":10,"bytesTotal":40,"current":"A/x.jpg","folders":[{"path":"A","files":4,"bytes":40,"doneFiles":1,"doneBytes":10}]})",
    R"({"event":"plan","toPhone":{"files":2,"bytes":300,"largestBytes":200},"toComputer":{"files":1,"bytes":50,"largestBytes":50}})",
    R"({"event":"sending","path":"A/x.jpg","bytes":200})",
    R"({"event":"written","path":"A/x.jpg","bytes":200})",
    R"({"event":"waiting","state":"waiting_for_pin","path":"A/x.jpg"})",
    R"({"event":"sent","path":"A/x.jpg","bytes":200})",
    R"({"event":"sent","path":"top.jpg","bytes":100})",
    "not json at all",
    R"({"event":"pulling","name":"p.jpg","bytes":50})",
    R"({"event":"pulled","bytes":20})",
    R"({"event":"failed","path":"p.jpg"})",
    R"({"event":"have","name":"h.jpg","bytes":7})",
    R"({"event":"received","path":"B/C/r.jpg","bytes":50})",
    R"({"event":"collection","side":"computer","action":"created","path":"New"})",
    R"({"event":"collection","side":"phone","action":"renamed","name":"Trips"})",
    R"({"event":"collection","side":"phone","action":"created","path":"Ignored"})",
    R"({"event":"waiting","state":"phone_importing"})",
    R"({"event":"mystery","bytes":99})",
};

// Each line gets a newline, the last one too, so a test can append a further event directly after
// this text.
std::string joined() {
  std::string log;
  for (const char* line : kLog)
    log += std::string(line) + "\n";
  return log;
}

// The expected values below are the state after the whole log, so a later event can undo what an
// earlier one set. The line that is not JSON and the unknown "mystery" event must change nothing
// and must not end the reading.
TEST(RunTest, FoldsEveryKindOfEvent) {
  testing::TempDir root;
  root.Write(".cvn/progress.jsonl", joined());
  auto run = readRun(root.path());
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->Connected);
  // The log waits for approval and then connects again, so the flag must be down by the end.
  EXPECT_FALSE(run->WaitingApproval);
  EXPECT_EQ(run->Phone->Name, "P");
  EXPECT_TRUE(run->Planned);
  EXPECT_EQ(run->ToPhone.Bytes, 300);
  EXPECT_EQ(run->ToComputer.Files, 1);
  EXPECT_EQ(run->Reading->Current, "A/x.jpg");
  EXPECT_EQ(run->Reading->Folders.at(0).DoneBytes, 10);
  // Two "sent" events, 200 and 100 bytes, give 2 files and 300 bytes. The "written" event counts
  // apart, in WrittenBytes.
  EXPECT_EQ(run->Sent, 2);
  EXPECT_EQ(run->SentBytes, 300);
  EXPECT_EQ(run->WrittenBytes, 200);
  // Files and bytes sent come first, then files and bytes received. The folder is the path without
  // its last part, and "top.jpg", which has none, goes under ".".
  EXPECT_EQ((run->Folders.at("A")), (FolderRun{1, 200, 0, 0, false}));
  EXPECT_EQ((run->Folders.at(".")), (FolderRun{1, 100, 0, 0, false}));
  EXPECT_EQ((run->Folders.at("B/C")), (FolderRun{0, 0, 1, 50, false}));
  EXPECT_EQ(run->Failed, 1);
  EXPECT_EQ(run->Have, 1);
  EXPECT_EQ(run->HaveBytes, 7);
  EXPECT_EQ(run->Received, 1);
  // The finished file's path replaces the name "p.jpg" that was being pulled, and the 20 bytes
  // pulled so far fall back to 0.
  EXPECT_EQ(run->Pulling, "B/C/r.jpg");
  EXPECT_EQ(run->PulledBytes, 0);
  EXPECT_EQ(run->Sending, "");
  // The phone's "created" event with the path "Ignored" must show up in neither list.
  EXPECT_EQ(run->NewOnComputer, std::vector<std::string>{"New"});
  EXPECT_EQ(run->Renamed, std::vector<std::string>{"Trips"});
  EXPECT_TRUE(run->PhoneImporting);
  EXPECT_TRUE(run->Result.is_null());

  root.Write(".cvn/progress.jsonl",
             joined() +
                 R"({"event":"result","result":{"state":"waiting_for_pin","pinWaiting":["c1"]}})" +
                 "\n");
  // The result event ends what was still going on: the import flag and the pulled name are
  // cleared.
  run = readRun(root.path());
  EXPECT_FALSE(run->PhoneImporting);
  EXPECT_EQ(run->Pulling, "");
  EXPECT_EQ(run->PinWaiting, std::vector<std::string>{"c1"});
  EXPECT_EQ(run->Result["state"], "waiting_for_pin");
}

TEST(RunTest, NoLogNoRunAndALongLineEndsTheReading) {
  testing::TempDir root;
  EXPECT_FALSE(readRun(root.path()));
  // The middle line is one byte over kMaxLogLine. Reading stops there, so the valid event after it
  // is not counted and Sent is 1, not 2.
  root.Write(".cvn/progress.jsonl", R"({"event":"sent","path":"a","bytes":1})"
                                    "\n" +
                                        std::string(kMaxLogLine + 1, 'x') + "\n" +
                                        R"({"event":"sent","path":"b","bytes":1})" + "\n");
  EXPECT_EQ(readRun(root.path())->Sent, 1);
  runLog log;
  EXPECT_EQ(log.read(root.path())->Sent, 1);
}

// Reading only what was appended gives what folding the whole log gives, at
// every cut of the log: mid-line, after a rewrite, after emptying.
TEST(RunTest, AppendedReadingAgreesWithWholeReading) {
  testing::TempDir root;
  const std::string path = root / ".cvn/progress.jsonl";
  const std::string log = joined();
  runLog incremental;
  // Reading before there is a log gives no run, and the same reader must still work once the file
  // appears.
  EXPECT_FALSE(incremental.read(root.path()));
  root.Write(".cvn/progress.jsonl", "");
  auto file = platform::OpenAppend(path).value();
  // Steps of 37 bytes do not follow the line ends, so many reads find a half-written last line
  // that the next piece completes.
  for (size_t at = 0; at < log.size(); at += 37) {
    ASSERT_TRUE(file->Write(log.substr(at, 37)));
    auto whole = readRun(root.path());
    auto part = incremental.read(root.path());
    ASSERT_TRUE(part);
    // Comparing the JSON forms covers the fields they carry at once, and the offset names the cut
    // that failed.
    ASSERT_EQ(json::Json(*part), json::Json(*whole)) << "at " << at;
  }
  // A new run empties the log and writes again, longer than before.
  std::string again = R"({"event":"connected","t":2})"
                      "\n" +
                      std::string(log.size(), ' ') + "\n" +
                      R"({"event":"sent","path":"z","bytes":5})" + "\n";
  // The filler line is as long as the old log, so the file has grown and the "sent" event lies
  // beyond the old end. A reader that simply went on from its old position would not notice the
  // new run.
  ASSERT_TRUE(platform::WriteFile(path, again));
  EXPECT_EQ(json::Json(*incremental.read(root.path())), json::Json(*readRun(root.path())));
  // The old log had 2 sent files, so 1 shows that the earlier counts were dropped and not added
  // to.
  EXPECT_EQ(incremental.read(root.path())->Sent, 1);
  ASSERT_TRUE(platform::Remove(path));
  EXPECT_FALSE(incremental.read(root.path()));
}

TEST(EstimateTest, RateAndStillness) {
  // Times are passed in, so the test needs no sleeping and gives the same result on each run.
  const Clock::time_point t0{std::chrono::seconds(1'700'000'000)};
  rate r;
  EXPECT_EQ(r.add(t0, 0), 0);
  EXPECT_EQ(r.add(t0 + 1s, 500), 0);  // under 2 seconds of samples
  EXPECT_DOUBLE_EQ(r.add(t0 + 2s, 1000), 500);
  EXPECT_EQ(r.add(t0 + 10s, 5000), 0);  // the old ones fall out: one sample spans nothing
  // The sample at 10 s is now the oldest: 7000 - 5000 bytes over 2 s.
  EXPECT_DOUBLE_EQ(r.add(t0 + 12s, 7000), 2000.0 / 2);
  EXPECT_EQ(r.add(t0 + 13s, 10), 0);  // falling: starts over

  movement m;
  EXPECT_EQ(m.still(t0, true, "a"), 0);
  EXPECT_EQ(m.still(t0 + 3s, true, "a"), 3);
  // A changed mark restarts the count at 4 s, so the same mark at 9 s has been still for 5 s.
  EXPECT_EQ(m.still(t0 + 4s, true, "b"), 0);
  EXPECT_EQ(m.still(t0 + 9s, true, "b"), 5);
  EXPECT_EQ(m.still(t0 + 10s, false, ""), 0);
  // The inactive call before this one forgot the mark. Otherwise "b" would count from 4 s and give
  // 7.
  EXPECT_EQ(m.still(t0 + 11s, true, "b"), 0);

  View v;
  EXPECT_FALSE(moveMark(v));
  v.Run = window::Run{};
  v.Run->Sent = 2;
  v.Run->SentBytes = 9;
  // A run alone gives no mark; Syncing must be set too.
  EXPECT_FALSE(moveMark(v));
  v.Syncing = true;
  EXPECT_EQ(moveMark(v), "sync 2/9/0/0/0/0/0/0");
  // Bytes of a large file written, no whole file more: still moving.
  v.Progress.Done = 4000;
  EXPECT_EQ(moveMark(v), "sync 2/9/0/0/0/0/0/4000");
  v.Reading = folder::Reading{3, 9, 70, 90, "", 0, {}};
  // Reading goes before the sync mark although Syncing is still set. The mark uses 3 and 70, not
  // the 9 and 90 beside them.
  EXPECT_EQ(moveMark(v), "reading 3/70");
}

}  // namespace
}  // namespace cvn::window::detail
