// SPDX-License-Identifier: LicenseRef-proprietary
// The handshake and the states the simulator writes.
#include <gmock/gmock.h>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace cvn::phonesim {
namespace {

// Checks how a simulated phone gets to know a computer and what it reports afterwards. A hello
// sent with the secret asks the user for approval, and one without it is only signed, so it
// succeeds when the phone already holds that secret. Once allowed, numbered requests are answered
// in a state file carrying the same number. Options set on o count from open() or pair() on, while
// sim->options() changes a phone that is already running, and time passes only when a test moves
// the clock.
TEST_F(SimTest, UnknownComputerPairsWaitsForApprovalAndIsAllowed) {
  o.PendingMs = 5'000;
  o.FirstSeq = 40;
  open();
  protocol::Reply unknown = hello(false);
  EXPECT_EQ(unknown.Status, protocol::kUnknown);
  EXPECT_TRUE(unknown.Proof.empty());  // it cannot sign without the secret
  EXPECT_TRUE(unknown.SyncID.empty());

  protocol::Reply pending = hello(true);
  EXPECT_EQ(pending.Status, protocol::kPending);
  EXPECT_TRUE(protocol::Verify(secret, pending));

  // The same hello is answered again once the user has decided.
  clock += 5'000;
  step();
  protocol::Reply allowed;
  ASSERT_TRUE(read("reply.json", allowed));
  // The same nonce shows that this answers the first hello again and not a new one.
  EXPECT_EQ(allowed.Nonce, pending.Nonce);
  EXPECT_EQ(allowed.Status, protocol::kAllowed);
  EXPECT_EQ(allowed.SyncID, sim->vault().SyncID);
  // Numbering starts from FirstSeq, and the computer's next request counts on from the number in
  // this reply.
  EXPECT_EQ(allowed.Seq, 40);
  ASSERT_TRUE(allowed.Phone.has_value());
  EXPECT_EQ(allowed.Phone->Model, "phonesim");
  EXPECT_TRUE(protocol::Verify(secret, allowed));

  // A later run's proven hello is allowed at once.
  EXPECT_EQ(hello(false).Status, protocol::kAllowed);
}

TEST_F(SimTest, UserAnswersDenyOrNever) {
  o.Approve = protocol::kDenied;
  open();
  EXPECT_EQ(hello(false).Status, protocol::kUnknown);
  EXPECT_EQ(hello(true).Status, protocol::kDenied);
  // The refusal is remembered: a signed hello gets it again without the user being asked.
  EXPECT_EQ(hello(false).Status, protocol::kDenied);
  // The user changes their mind.
  ASSERT_TRUE(sim->Decide(cid, true));
  EXPECT_EQ(hello(false).Status, protocol::kAllowed);

  // A new ID makes this a computer the phone has not met, so the decision above does not apply to
  // it.
  cid = protocol::NewID();
  sim->options().Approve = "never";
  clock += 3'600'000;
  hello(false);
  EXPECT_EQ(hello(true).Status, protocol::kPending);
  clock += 3'600'000;
  // An hour on the clock changes nothing: with "never" the question simply stays open.
  EXPECT_EQ(hello(false).Status, protocol::kPending);
}

TEST_F(SimTest, NewSecretForAKnownComputerAsksTheUserAgain) {
  pair();
  sim->options().Approve = "never";
  std::string original = secret;
  secret = "another-secret-of-forty-three-characters-01";
  EXPECT_EQ(hello(true).Status, protocol::kPending);
  // The old secret no longer proves this computer.
  secret = original;
  // The new secret took the old one's place as soon as it was offered, before the user decided.
  EXPECT_EQ(hello(false).Status, protocol::kUnknown);
}

TEST_F(SimTest, StateAnswersEachRequestWithItsSeq) {
  protocol::Reply r = pair();
  protocol::State s = request();
  EXPECT_EQ(s.Seq, r.Seq + 1);
  EXPECT_TRUE(protocol::Verify(secret, s));
  EXPECT_EQ(s.SyncID, r.SyncID);
  EXPECT_EQ(s.Status, "ready");
  EXPECT_EQ(s.FreeBytes, 1'000'000);
  EXPECT_EQ(s.ReserveBytes, 1'000);
  EXPECT_TRUE(s.Collections.empty());
  EXPECT_EQ(request().Seq, r.Seq + 2);

  // A request that does not prove this computer is not answered.
  protocol::Request forged;
  forged.ComputerID = cid;
  // The number is the next one due, so the wrong proof is the one reason left to ignore this
  // request.
  forged.Seq = seq + 1;
  protocol::Sign("not the secret", forged);
  write("request.json", forged);
  step();
  protocol::State after;
  ASSERT_TRUE(read("state.json", after));
  // The state still carries the last number that was answered, one below the forged request.
  EXPECT_EQ(after.Seq, seq);

  // A state removed under an answered request is written again.
  protocol::State answered = request();
  ASSERT_TRUE(link.RemoveAll(at("state.json")));
  // The answered request is still in the folder, and that is enough for the phone to write its
  // state again.
  step();
  ASSERT_TRUE(read("state.json", after));
  EXPECT_EQ(after.Seq, answered.Seq);
}

TEST_F(SimTest, PausedAndStoppedAppsShowTheirStatusWithoutAnswering) {
  pair();
  protocol::State ready = request();
  for (const char* status : {"paused", "stopped"}) {
    sim->options().Status = status;
    protocol::State s = request();
    EXPECT_EQ(s.Status, status);
    // The number stays at the last answered request, which tells the computer that its new one was
    // seen by nobody. With the ready answer at n, the paused and stopped rounds use up n + 1 and n
    // + 2, and the answer after them carries n + 3.
    EXPECT_EQ(s.Seq, ready.Seq) << "a " << status << " app answers no request";
    EXPECT_TRUE(protocol::Verify(secret, s));
  }
  sim->options().Status = "ready";
  protocol::State back = request();  // apart: request() moves seq on
  EXPECT_EQ(back.Seq, seq);
}

TEST_F(SimTest, StoppedDuringApprovalIsShownInAState) {
  o.Approve = "never";
  open();
  hello(false);
  hello(true);
  sim->options().Status = "stopped";
  protocol::Hello h;
  h.ComputerID = cid;
  h.Nonce = protocol::NewID();
  protocol::Sign(secret, h);
  write("hello.json", h);
  step();
  protocol::Reply r;
  ASSERT_TRUE(read("reply.json", r));
  // The file still holds the pending answer to the earlier hello.
  EXPECT_NE(r.Nonce, h.Nonce) << "a stopped app answers no hello";
  protocol::State s;
  ASSERT_TRUE(read("state.json", s));
  EXPECT_EQ(s.Status, "stopped");
  // The phone can sign although the user has not decided, because the hello with the secret
  // already gave it the key.
  EXPECT_TRUE(protocol::Verify(secret, s));
}

TEST_F(SimTest, UnsupportedVersionIsSaidWithoutProofEvenToAStranger) {
  o.Status = "unsupported_version";
  open();
  protocol::Hello h;
  h.ComputerID = cid;
  h.Nonce = protocol::NewID();
  protocol::Sign(secret, h);
  write("hello.json", h);
  step();
  protocol::State s;
  ASSERT_TRUE(read("state.json", s));
  EXPECT_EQ(s.Status, "unsupported_version");
  // This phone was never given the secret, so it has nothing to sign with.
  EXPECT_TRUE(s.Proof.empty());
  EXPECT_FALSE(protocol::Exists(link, at("reply.json")));
}

TEST_F(SimTest, RememberedAcrossRestarts) {
  pair();
  protocol::State first = request();
  // The first phone is gone before the second opens, so whatever the second knows came from the
  // state folder.
  sim.reset();
  open();
  EXPECT_EQ(hello(false).Status, protocol::kAllowed);
  protocol::Reply r;
  ASSERT_TRUE(read("reply.json", r));
  // The next run continues the numbering where the last one stopped.
  EXPECT_EQ(r.Seq, first.Seq);
  EXPECT_EQ(r.SyncID, first.SyncID);
}

TEST_F(SimTest, VaultFileKeepsTheSecretPrivate) {
#ifdef _WIN32
  // The skip returns from the test, so the mode check below does not run on Windows.
  GTEST_SKIP() << "Windows files carry no owner-only mode; the file lies in the user's profile";
#endif
  pair();
  auto info = platform::Stat(o.StateDir + "/vault.json");
  ASSERT_TRUE(info);
  // The mask keeps the permission bits alone; 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(info->Mode & 0777, 0600u);
}

}  // namespace
}  // namespace cvn::phonesim
