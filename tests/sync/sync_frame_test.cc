// SPDX-License-Identifier: LicenseRef-proprietary
// The frame of a run against a folder that plays the phone: the simulator for
// whole handshakes, hand-written files where a precise phone behaviour matters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "phonesim/sim.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "sync/connection.h"
#include "sync/sync.h"
#include "sync_fixture.h"
#include "testing/temp_dir.h"

namespace cvn::sync {
using namespace cvn::sync::detail;

using namespace cvn::folder;
namespace {

using namespace std::chrono_literals;

// Checks what surrounds the copying: the handshake, the numbered requests and states, pauses and
// stops, the folder lock and the event lines. In a run the phone plays on its own thread and
// exchanges files with Sync through the Sync area. Scripts that capture a test's locals by
// reference must be ended with stopPhone inside the test body, because TearDown runs only after
// those locals are gone. The last tests need no phone for their checks on event text and error
// classification, and drive detail::connection or the helpers directly.
class SyncFrame : public SyncFixture {};

// With no phone the run gives up after the 400 ms default wait. That is an outcome and not a
// failure, so Error stays empty, the hello is not left behind and one result event is still sent.
TEST_F(SyncFrame, NobodyPlaysThePhone) {
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "app_not_open");
  EXPECT_EQ(r.Error, "");
  EXPECT_FALSE(protocol::Exists(*link, area() + "/hello.json"));
  EXPECT_EQ(count("result"), 1);
}

TEST_F(SyncFrame, HandshakeOutcomesWithTheSimulator) {
  struct Case {
    const char* name;
    std::string approve;
    std::string status;
    std::string state;
  };
  // Approve is the simulator's reply to the hello, and status is what it reports afterwards.
  // "unsupported_version" therefore comes up only once the computer has been allowed.
  const Case cases[] = {
      {"approved", protocol::kAllowed, "ready", "done"},
      {"refused", protocol::kDenied, "ready", "denied"},
      {"never answered", "never", "ready", "waiting_for_approval"},
      {"another version", protocol::kAllowed, "unsupported_version", "unsupported_version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the simulator's memory and the phone's Sync area, but keeps the home and the Computer
    // folder. The same computer thus meets a phone that has forgotten it.
    nextCase();
    phonesim::Options so;
    so.Approve = c.approve;
    so.Status = c.status;
    startSim(so);
    RunResult r = Sync(cfg, folder, opts);
    stopPhone();
    EXPECT_EQ(r.State, c.state);
    if (c.state == "waiting_for_approval") {
      EXPECT_EQ(count("waiting", "waiting_for_approval"), 1);
    }
    if (c.state == "done") {
      EXPECT_EQ(count("connected"), 1);
      // Opens the folder again from disk, which proves the vault's id was saved and not just set
      // in memory.
      EXPECT_EQ(OpenFolder(computer()).value().SyncID, sim->vault().SyncID);
      EXPECT_TRUE(folder.LastPhone());
    }
  }
}

// The first hello proves the secret without showing it. When the phone answers that it does not
// know the computer, a second hello carries the secret itself and no proof. The refusal that
// follows ends the run, so exactly two hellos are expected.
TEST_F(SyncFrame, UnknownComputerPairsWithItsSecretOnce) {
  std::vector<protocol::Hello> hellos;
  std::mutex hm;
  startScript([&] {
    auto h = readHello();
    std::lock_guard g(hm);
    // The script runs every 2 ms and finds the same hello many times; comparing nonces records and
    // answers it once.
    if (!h || (!hellos.empty() && hellos.back().Nonce == h->Nonce)) return;
    hellos.push_back(*h);
    protocol::Reply r;
    r.ComputerID = cfg.ComputerID;
    r.Nonce = h->Nonce;
    // The hello has just been added, so a size of 1 means this is the first one.
    r.Status = hellos.size() == 1 ? protocol::kUnknown : protocol::kDenied;
    phoneWrites("reply.json", r, false);
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "denied");
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_TRUE(hellos[0].Secret.empty());
  EXPECT_TRUE(protocol::Verify(cfg.Secret, hellos[0]));
  EXPECT_EQ(hellos[1].Secret, cfg.Secret);
  EXPECT_EQ(hellos[1].Proof, "");
  // A fresh nonce keeps the reply to the first hello from passing as an answer to the second.
  EXPECT_NE(hellos[0].Nonce, hellos[1].Nonce);
  EXPECT_EQ(hellos[0].OS, platform::kOS);
}

TEST_F(SyncFrame, AllowedReplyMustProveTheSecret) {
  std::string last;
  startScript([&] {
    auto r = newHello(last);
    if (!r) return;
    r->Status = protocol::kAllowed;
    r->Proof = std::string(64, 'a');
    // Passing false skips the signing, so the made-up proof reaches the run as it is.
    phoneWrites("reply.json", *r, false);
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "error");
  EXPECT_EQ(r.Error, "the phone's reply does not prove this computer's secret");
}

TEST_F(SyncFrame, StoppedWhileAwaitingApprovalIsNotConfirmed) {
  std::string last;
  startScript([&] {
    auto r = newHello(last);
    if (!r) return;
    r->Status = protocol::kPending;
    phoneWrites("reply.json", *r, false);
    // No request has been made before approval, so the stop carries seq 0. It ends the run as
    // not_confirmed, where a signed stop after approval gives "stopped".
    phoneWrites("state.json", state(0, "stopped"));
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "not_confirmed");
}

TEST_F(SyncFrame, FolderOfAnotherVaultIsRefused) {
  folder.SyncID = "vault-2";
  ASSERT_TRUE(folder.Save());
  // The reply names "vault-1" while the folder is bound to "vault-2". This script keeps its state
  // by value, so it can safely run on until TearDown.
  allowEveryHello();
  EXPECT_EQ(Sync(cfg, folder, opts).State, "other_vault");
}

// Answers every request with a state from answer(seq), after an allowed handshake.
TEST_F(SyncFrame, StatesAnswerOnlyTheirRequest) {
  struct Case {
    const char* name;
    std::function<protocol::State(SyncFixture&, int64_t seq)> answer;
    bool sign;
    std::string state;
  };
  // The reply's seq of 41 makes the first request 42. The "older seq" phone answers that with 41,
  // which does not count, so the run waits in vain and ends as if no app were open. Unsigned
  // states are ignored in the same way, except the notice of another version, which is accepted
  // without a signature.
  const Case cases[] = {
      {"answer", [](SyncFixture& t, int64_t s) { return t.state(s, "ready"); }, true, "done"},
      {"older seq", [](SyncFixture& t, int64_t s) { return t.state(s - 1, "ready"); }, true,
       "app_not_open"},
      {"unsigned", [](SyncFixture& t, int64_t s) { return t.state(s, "ready"); }, false,
       "app_not_open"},
      {"unsigned stop", [](SyncFixture& t, int64_t s) { return t.state(s, "stopped"); }, false,
       "app_not_open"},
      {"signed stop", [](SyncFixture& t, int64_t s) { return t.state(s, "stopped"); }, true,
       "stopped"},
      {"unsigned other version",
       [](SyncFixture& t, int64_t s) { return t.state(s, "unsupported_version"); }, false,
       "unsupported_version"},
      {"other vault",
       [](SyncFixture& t, int64_t s) {
         auto st = t.state(s, "ready");
         // Changed before phoneWrites signs the state, so the signature is good and the vault is
         // the only thing wrong.
         st.SyncID = "vault-9";
         return st;
       },
       true, "other_vault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    // stopPhone leaves this flag set, and the next script would end before its first step if it
    // were not reset.
    stopping = false;
    SetUp();
    (void)platform::RemoveAll(phoneDir() + "/Sync");
    std::string last;
    int64_t answered = -1, first = -1;
    startScript([&, this] {
      if (auto r = newHello(last)) {
        r->Status = protocol::kAllowed;
        r->SyncID = "vault-1";
        r->Seq = 41;
        phoneWrites("reply.json", *r);
      }
      protocol::Request req;
      auto found = protocol::ReadJSON(*link, area() + "/request.json", req);
      // The end request is left unanswered and unrecorded, so answered keeps the number of the
      // last ordinary request for the check below.
      if (found && *found && req.Seq != answered && !req.End) {
        answered = req.Seq;
        if (first < 0) first = req.Seq;
        phoneWrites("state.json", c.answer(*this, req.Seq), c.sign);
      }
    });
    RunResult r = Sync(cfg, folder, opts);
    stopPhone();
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(first, 42);  // the first request continues from the reply's seq
    // Connected runs always end with an end request.
    protocol::Request last_req;
    ASSERT_TRUE(protocol::ReadJSON(*link, area() + "/request.json", last_req).value_or(false));
    EXPECT_TRUE(last_req.End);
    // The end request takes the next number: if 42 was the last one answered, it is 43.
    EXPECT_EQ(last_req.Seq, answered + 1);
  }
}

TEST_F(SyncFrame, PausedPhoneNeverTimesOutAndComesBack) {
  std::string last;
  auto started = std::chrono::steady_clock::now();
  startScript([&] {
    if (auto r = newHello(last)) {
      r->Status = protocol::kAllowed;
      r->SyncID = "vault-1";
      phoneWrites("reply.json", *r);
    }
    protocol::Request req;
    auto found = protocol::ReadJSON(*link, area() + "/request.json", req);
    if (!found || !*found || req.End) return;
    // Paused for three times the wait, then the answer.
    bool paused = std::chrono::steady_clock::now() - started < 3 * opts.Wait;
    phoneWrites("state.json", state(paused ? 0 : req.Seq, paused ? "paused" : "ready"));
  });
  RunResult r = Sync(cfg, folder, opts);
  stopPhone();
  EXPECT_EQ(r.State, "done");
  // The paused state is rewritten on every step, yet the pause and the return are each reported
  // once.
  EXPECT_EQ(count("waiting", "waiting_for_phone"), 1);
  EXPECT_EQ(count("waiting", "phone_back"), 1);
}

TEST_F(SyncFrame, SecondSyncIsBusyAndLeavesTheLogAlone) {
  // The lock must live until Sync has returned, so the result is kept in a variable.
  auto held = folder.Lock();
  ASSERT_TRUE(held);
  ASSERT_TRUE(
      platform::WriteFile(folder.StatePath("progress.jsonl"), "{\"event\":\"x\",\"t\":1}\n"));
  opts.ToPhone = true;
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "busy");
  EXPECT_EQ(r.Error, "another Sync is running on this Computer folder");
  // The caller still gets its result event; only the log, which belongs to the run holding the
  // lock, stays untouched.
  EXPECT_EQ(count("result"), 1);
  EXPECT_EQ(platform::ReadFile(folder.StatePath("progress.jsonl")).value(),
            "{\"event\":\"x\",\"t\":1}\n");
}

TEST_F(SyncFrame, EveryLogLineHasEventAndTime) {
  startSim();
  // A partial file left from an earlier run is removed, even though this run has no direction
  // switched on.
  dir.Write("computer/Trip/old.jpg.cvpart", "left by a broken run");
  RunResult r = Sync(cfg, folder, opts);
  EXPECT_EQ(r.State, "done");
  EXPECT_FALSE(dir.Has("computer/Trip/old.jpg.cvpart"));
  auto log = platform::ReadFile(folder.StatePath("progress.jsonl")).value();
  int lines = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // An unfinished last line fails here, so each record must end with a newline.
    ASSERT_NE(end, std::string::npos);
    auto line = json::Parse(log.substr(start, end - start)).value();
    EXPECT_TRUE(line.contains("event"));
    EXPECT_TRUE(line["t"].is_number_integer());
    start = end + 1;
    lines++;
  }
  EXPECT_GE(lines, 3);  // connected, refresh, result
  // Searching from size - 2 skips the final newline and finds the one before the last line. For
  // "a\nb\n" it starts at index 2, finds index 1 and leaves "b\n".
  EXPECT_EQ(json::Parse(log.substr(log.rfind('\n', log.size() - 2) + 1)).value()["event"],
            "result");
}

// The event lines of a whole run, on the console and in the progress log: an
// event's own keys sorted, the records in it in their declared order.
TEST_F(SyncFrame, RunEventsPrintRecordsInDeclaredOrder) {
  startSim();
  dir.Write("computer/a.jpg", "12345");
  pickRoot();
  opts.ToPhone = true;
  RunResult r = Sync(cfg, folder, opts);
  ASSERT_EQ(r.State, "done") << r.Error;
  std::vector<std::string> logged;
  {
    auto log = platform::ReadFile(folder.StatePath("progress.jsonl")).value();
    // The time differs from run to run, so it is cut from the logged lines. Keys are sorted and
    // "event" comes before "t", so there is a comma in front to remove with it.
    std::regex stamp(R"(,"t":[0-9]+)");
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      logged.push_back(std::regex_replace(log.substr(at, end - at), stamp, ""));
  }
  struct Case {
    const char* kind;
    std::string want;
  };
  const Case cases[] = {
      {"connected", R"({"event":"connected","phone":{"name":"Phone simulator","model":"phonesim",)"
                    R"("platform":"android"}})"},
      {"plan", R"({"budgetBytes":64000000000,"event":"plan",)"
               R"("toComputer":{"files":0,"bytes":0,"largestBytes":0},)"
               R"("toPhone":{"files":1,"bytes":5,"largestBytes":5}})"},
      {"result",
       R"({"event":"result","result":{"state":"done","sent":1,"sentBytes":5,"duplicates":0,)"
       R"("received":0,"receivedBytes":0,"have":0,"haveBytes":0,"failed":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Stays empty if no such event came, which then fails the comparison. Only the first event of
    // a kind is kept.
    std::optional<std::string> shown;
    for (const auto& e : events) {
      if (e["event"] == c.kind && !shown) shown = json::Line(e);
    }
    EXPECT_EQ(shown, c.want);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), c.want), 1);
  }
}

// Events that the session and the lock build, each as the console prints it.
TEST_F(SyncFrame, EventsOfTheSessionPrintRecordsInDeclaredOrder) {
  struct Case {
    const char* name;
    std::function<void()> act;
    std::string want;
  };
  const Case cases[] = {
      {"reading",
       [&] {
         detail::connection c(cfg, &folder, opts);
         // The numbers agree with each other: 2 + 1 files make 3 and 10 + 2 bytes make 12. The "."
         // folder leaves out its done counts, and they print as 0.
         c.reading(Reading{1, 3, 5, 12, "Trip/b.jpg", 2, {{"Trip", 2, 10, 1, 5}, {".", 1, 2}}});
       },
       R"({"bytes":5,"bytesTotal":12,"current":"Trip/b.jpg","event":"reading","files":1,)"
       R"("filesTotal":3,"folders":[{"path":"Trip","files":2,"bytes":10,"doneFiles":1,)"
       R"("doneBytes":5},{"path":".","files":1,"bytes":2,"doneFiles":0,"doneBytes":0}],)"
       R"("leftSecs":2})"},
      {"a stop with its amounts",
       [&] {
         // No folder is passed, so finish has to report without one. Amounts set on result()
         // beforehand appear in the event; the other cases show that pinWaiting and overBytes are
         // left out when unset.
         detail::connection c(cfg, nullptr, opts);
         c.result().OverBytes = 7;
         c.result().PinWaiting = {"c-1"};
         c.finish(Stop(RunState::NotEnoughSpace));
       },
       R"({"event":"result","result":{"state":"not_enough_space","sent":0,"sentBytes":0,)"
       R"("duplicates":0,"received":0,"receivedBytes":0,"have":0,"haveBytes":0,"failed":0,)"
       R"("pinWaiting":["c-1"],"overBytes":7}})"},
      {"a failure with its text",
       [&] { detail::connection(cfg, nullptr, opts).finish(Error("no way")); },
       R"({"event":"result","result":{"state":"error","sent":0,"sentBytes":0,"duplicates":0,)"
       R"("received":0,"receivedBytes":0,"have":0,"haveBytes":0,"failed":0,"error":"no way"}})"},
      {"a busy folder",
       [&] {
         auto held = folder.Lock();
         ASSERT_TRUE(held);
         (void)Sync(cfg, folder, opts);
       },
       R"({"event":"result","result":{"state":"busy","sent":0,"sentBytes":0,"duplicates":0,)"
       R"("received":0,"receivedBytes":0,"have":0,"haveBytes":0,"failed":0,)"
       R"("error":"another Sync is running on this Computer folder"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events of the previous case would otherwise break the check for exactly one.
    events.clear();
    c.act();
    // Has to be an ASSERT, since events[0] is read next and must exist.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(json::Line(events[0]), c.want);
  }
}

TEST_F(SyncFrame, LookNeedsNoFolder) {
  startSim();
  // Look takes no folder and returns what it learned about the phone next to the usual result. The
  // free space checked below is the simulator's default.
  auto [cache, r] = Look(cfg, opts);
  EXPECT_EQ(r.State, "done");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->Phone.Name, "Phone simulator");
  ASSERT_TRUE(cache->State);
  EXPECT_EQ(cache->State->FreeBytes, 64'000'000'000);
}

TEST(WaitClassifiers, AwayCableAndEndWait) {
  Error missing = Error::Wrap("open x", Error::FromErrno(ENOENT));
  Error answered = Error::Wrap("open y", protocol::ErrPhoneAnswered);
  // The same missing-file error, now marked as coming from the computer's side. The mark alone
  // decides that it no longer means the phone is away.
  Error local = localError(missing);
  EXPECT_TRUE(detail::away(missing));
  EXPECT_TRUE(detail::away(answered));
  EXPECT_FALSE(detail::away(local));
  // A plain error during the exchange becomes a disconnection, while local errors and a requested
  // stop keep their identity.
  EXPECT_EQ(stopState(detail::cable(Error("broken pipe"))), RunState::Disconnected);
  EXPECT_TRUE(Is(detail::cable(local), ErrLocal));
  EXPECT_TRUE(Is(detail::cable(Error(ErrStopped)), ErrStopped));
  // The pair holds an error to end with and whether the phone is gone. A missing file gives no
  // error and true; an unsupported version gives the error and false, so the run can name the real
  // cause.
  auto [none, gone] = detail::endWait(missing);
  EXPECT_FALSE(none);
  EXPECT_TRUE(gone);
  auto [version, g2] = detail::endWait(Error::Wrap("p", protocol::ErrUnsupportedVersion));
  ASSERT_TRUE(version);
  EXPECT_TRUE(Is(*version, protocol::ErrUnsupportedVersion));
  EXPECT_FALSE(g2);
}

}  // namespace
}  // namespace cvn::sync
