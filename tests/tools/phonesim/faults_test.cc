// SPDX-License-Identifier: LicenseRef-proprietary
// Misbehaviours on demand, and commands for a running simulator.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "sim_fixture.h"

namespace cvn::phonesim {
namespace {

using ::testing::ElementsAre;

// Switches on one fault or more in a simulated phone, steps it by hand, and checks both the damage
// in the exchanged files and, in several tests, the recovery once the fault is off. A test writes
// JSON into the phone's folder, calls step, and reads the answer back, sharing the secret,
// sequence number and clock with the fixture. The last two tests give commands instead: through
// the queue inside one process, then through the built program started from a shell.
TEST_F(SimTest, SilentPhoneAnswersNothing) {
  open();
  sim->faults().Silent = true;
  protocol::Hello h;
  h.ComputerID = cid;
  h.Nonce = protocol::NewID();
  h.Secret = secret;
  write("hello.json", h);
  EXPECT_FALSE(step());
  EXPECT_FALSE(protocol::Exists(link, at("reply.json")));
  sim->faults().Silent = false;
  // The hello still lies in the folder, so it is answered now without being sent again.
  EXPECT_TRUE(step());
  EXPECT_TRUE(protocol::Exists(link, at("reply.json")));
}

TEST_F(SimTest, SlowPhoneAnswersOnlyAfterTheDelay) {
  pair();
  // Counted on the fixture's clock, so nothing really waits: the request is seen at time t, is
  // still unanswered at t + 1999, and is answered at t + 2000.
  sim->faults().DelayMs = 2'000;
  protocol::Request q;
  q.ComputerID = cid;
  q.Seq = ++seq;
  protocol::Sign(secret, q);
  write("request.json", q);
  step();
  protocol::State s;
  EXPECT_FALSE(read("state.json", s));
  clock += 1'999;
  step();
  EXPECT_FALSE(read("state.json", s));
  clock += 1;
  step();
  ASSERT_TRUE(read("state.json", s));
  EXPECT_EQ(s.Seq, q.Seq);
}

TEST_F(SimTest, LostAcknowledgementAppearsOnceTheFaultEnds) {
  pair();
  sim->faults().LoseAcks = true;
  std::string id = batch({{"a", "alpha", "", {}}});
  step();
  step();
  EXPECT_FALSE(protocol::Exists(link, at("in/" + id + "/ack.json")));
  EXPECT_EQ(sim->vault().Items.size(), 1u) << "the batch was imported all the same";
  sim->faults().LoseAcks = false;
  // Nothing new is sent here: the acknowledgement comes from the import the phone already made.
  step();
  EXPECT_THAT(ack(id).Files,
              ElementsAre(::testing::Field(&protocol::InAckFile::Status, "imported")));
}

TEST_F(SimTest, BatchRemovedWithoutAcknowledgement) {
  pair();
  // A count, not a switch: one batch is lost and the next is handled as usual.
  sim->faults().RemoveBatches = 1;
  std::string first = batch({{"a", "alpha", "", {}}});
  std::string second = batch({{"b", "bravo", "", {}}});
  step();
  // Batches are taken in name order: the first one listed is removed unanswered.
  if (second < first) std::swap(first, second);
  EXPECT_FALSE(tmp.Has("phone/" + at("in/" + first)));
  EXPECT_TRUE(protocol::Exists(link, at("in/" + second + "/ack.json")));
  // Two batches but one item: the removed batch was not imported before it went.
  EXPECT_EQ(sim->vault().Items.size(), 1u);
}

TEST_F(SimTest, WrongProofOnEverythingItSigns) {
  pair();
  ASSERT_TRUE(sim->AddItem({NewFile{"x.jpg", "x", ""}}, ""));
  sim->faults().WrongProof = true;
  std::string id = batch({{"a", "alpha", "", {}}});
  step();
  protocol::InAck a;
  // Read directly, because ack() checks the proof itself and would fail here.
  ASSERT_TRUE(read("in/" + id + "/ack.json", a));
  EXPECT_FALSE(protocol::Verify(secret, a));
  protocol::Request q;
  q.Outbound = protocol::OutboundAsk{1000};
  protocol::State s = request(q);
  EXPECT_FALSE(protocol::Verify(secret, s));
  protocol::OutManifest m;
  ASSERT_TRUE(outBatch(m) != "");
  EXPECT_FALSE(protocol::Verify(secret, m));
  protocol::Reply r = hello(false);
  // The decision is still right; the proof alone is wrong, so a computer that looked at the status
  // only would miss the fault.
  EXPECT_EQ(r.Status, protocol::kAllowed);
  EXPECT_FALSE(protocol::Verify(secret, r));

  // Once the fault ends, the answers still waiting are written rightly.
  sim->faults().WrongProof = false;
  step();
  ack(id);  // verifies the proof
  ASSERT_TRUE(read("reply.json", r));
  EXPECT_TRUE(protocol::Verify(secret, r));
}

TEST_F(SimTest, DamagedItemFilesAndInvalidNames) {
  pair();
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    ASSERT_TRUE(sim->AddItem({NewFile{name, std::string("content of ") + name, ""}}, ""));
  }
  // Each count is used up by the first items that can take it. Truncating takes a.jpg, so altering
  // falls to b.jpg, while the name fault is counted apart and lands on a.jpg as well. That leaves
  // c.jpg and d.jpg whole.
  sim->faults().TruncateItems = 1;
  sim->faults().AlterItems = 1;
  sim->faults().InvalidNames = 1;
  protocol::Request q;
  q.Outbound = protocol::OutboundAsk{1000};
  request(q);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  ASSERT_EQ(m.Items.size(), 4u);
  auto file = [&](int i) { return tmp.Read("phone/" + at("out/" + id + "/" + m.Items[i].File)); };
  // The manifest still tells the truth about each item; the files do not.
  EXPECT_EQ(static_cast<int64_t>(file(0).size()), m.Items[0].Size - 1);
  // Altered but not shortened: the size agrees with the manifest and only the hash shows the
  // change.
  EXPECT_EQ(file(1).size(), std::string("content of b.jpg").size());
  EXPECT_NE(Sha256Of(file(1)), m.Items[1].SHA256);
  EXPECT_EQ(Sha256Of(file(2)), m.Items[2].SHA256);
  EXPECT_EQ(m.Items[0].Name, "not/valid");
  EXPECT_EQ(m.Items[1].Name, "b.jpg");
  // The proof holds with "not/valid" in the manifest, so a good proof says nothing about whether
  // the names can be used.
  EXPECT_TRUE(protocol::Verify(secret, m));
}

TEST_F(SimTest, QueuedCommandsAreCarriedOutAtTheNextStep) {
  pair();
  // Queue needs only the state folder and not the Sim object, which is what lets another process
  // leave commands there.
  ASSERT_TRUE(
      Sim::Queue(o.StateDir, {{"cmd", "collection"}, {"name", "Private"}, {"locked", true}}));
  step();
  ASSERT_EQ(sim->vault().Collections.size(), 1u);
  std::string id = sim->vault().Collections[0].ID;
  // A locked Collection starts closed; the pin command below opens it by the ID read from the
  // vault.
  EXPECT_FALSE(sim->vault().Collections[0].Open);
  ASSERT_TRUE(Sim::Queue(o.StateDir, {{"cmd", "pin"}, {"id", id}}));
  ASSERT_TRUE(Sim::Queue(o.StateDir, {{"cmd", "set"}, {"status", "paused"}, {"delayMs", 5}}));
  step();
  EXPECT_TRUE(sim->vault().Collections[0].Open);
  EXPECT_EQ(sim->options().Status, "paused");
  EXPECT_EQ(sim->faults().DelayMs, 5);

  // A bad command is reported once and does not block the ones after it.
  ASSERT_TRUE(Sim::Queue(o.StateDir, {{"cmd", "set"}, {"delayMs", "soon"}}));
  // "soon" is not a number, so this step fails and the delay keeps its 5. The next step succeeds,
  // which shows that the bad command was taken off the queue.
  EXPECT_FALSE(sim->Step());
  EXPECT_EQ(sim->faults().DelayMs, 5);
  EXPECT_TRUE(sim->Step());
}

// The program itself: commands queued by one process, carried out by another.
TEST_F(SimTest, ProgramQueuesCommandsAndSteps) {
  std::string program = PHONESIM_PROGRAM;
#ifdef _WIN32  // the shell is cmd.exe
  // cmd.exe can take a forward slash in a program's path for the start of a switch.
  std::replace(program.begin(), program.end(), '/', '\\');
  const std::string quiet = " >NUL 2>&1";
#else
  const std::string quiet = " >/dev/null 2>&1";
#endif
  // The fixture's own state folder, so that open() further down loads what the program saved.
  std::string state = " --state " + o.StateDir;
  auto run = [&](const std::string& args) {
    return std::system((program + " " + args + state + quiet).c_str());
  };
  ASSERT_EQ(run("step " + folder), 0);
  std::string photo = tmp.Write("photo.jpg", "pixels");
  ASSERT_EQ(run("add " + folder + " " + photo + " --name holiday.jpg"), 0);
  ASSERT_EQ(run("collection " + folder + " Trips"), 0);
  ASSERT_EQ(run("step " + folder), 0);
  // An unknown command and a delay that is not a number must both show in the exit status, the
  // only thing run() reports.
  EXPECT_NE(run("frobnicate " + folder), 0);
  EXPECT_NE(run("serve " + folder + " --delay soon"), 0);

  open();
  ASSERT_EQ(sim->vault().Items.size(), 1u);
  EXPECT_EQ(sim->vault().Items[0].Files[0].Name, "holiday.jpg");
  EXPECT_EQ(sim->vault().Items[0].Files[0].SHA256, Sha256Of("pixels"));
  ASSERT_EQ(sim->vault().Collections.size(), 1u);
  EXPECT_EQ(sim->vault().Collections[0].Name, "Trips");

  // A serving program answers a computer that pairs with it.
  protocol::Hello h;
  h.ComputerID = cid;
  h.Nonce = protocol::NewID();
  h.Secret = secret;
  write("hello.json", h);
  // The time limit makes the program end by itself; 300 ms at a 20 ms poll leaves room for about
  // fifteen looks at the folder.
  ASSERT_EQ(run("serve " + folder + " --for 300ms --poll 20ms"), 0);
  protocol::Reply r;
  ASSERT_TRUE(read("reply.json", r));
  EXPECT_EQ(r.Nonce, h.Nonce);
  EXPECT_EQ(r.Status, protocol::kAllowed);
  EXPECT_TRUE(protocol::Verify(secret, r));

  // What it shows of its vault leaves the secret out.
  ASSERT_EQ(std::system((program + " show " + folder + state + " > " + (tmp / "shown")).c_str()),
            0);
  std::string shown = tmp.Read("shown");
  // Finding the computer's ID proves that the output really shows the vault; without it, the
  // missing secret below could just mean empty output.
  EXPECT_NE(shown.find(cid), std::string::npos);
  EXPECT_EQ(shown.find(secret), std::string::npos);
}

}  // namespace
}  // namespace cvn::phonesim
