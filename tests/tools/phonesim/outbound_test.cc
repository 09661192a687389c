// SPDX-License-Identifier: LicenseRef-proprietary
// Batches for the computer and the computer's acknowledgements.
#include <gmock/gmock.h>

#include "sim_fixture.h"

namespace cvn::phonesim {
namespace {

using ::testing::ElementsAre;

// Items go into the simulator's vault with add(), ask() requests a batch of limited size, and
// outBatch() reads the manifest the simulator wrote for it. answer() then leaves a signed
// acknowledgement in the batch's folder, and the step() after it makes the simulator act on it. An
// item stops being offered once the computer is known to hold it, so the tests compare the
// outbound counts before and after an answer. pair() has to come first, because it opens the
// simulator and sets the request number.
class OutboundTest : public SimTest {
 protected:
  std::string add(const std::string& name, const std::string& content,
                  const std::string& collection = "") {
    auto id = sim->AddItem({NewFile{name, content, ""}}, collection);
    EXPECT_TRUE(id) << id.error().Text();
    // ASSERT_TRUE needs a function returning void, so a failed add is only recorded here and the
    // test goes on with an empty id.
    return id.value_or("");
  }

  // request() numbers, signs and sends the question and runs one step, so a batch that can be made
  // is already written when the state comes back.
  protocol::State ask(int64_t maxBytes) {
    protocol::Request q;
    q.Outbound = protocol::OutboundAsk{maxBytes};
    return request(q);
  }

  // Statuses go by position: statuses[i] answers m.Items[i], so the list must be at least as long
  // as the manifest.
  void answer(const std::string& batch, const protocol::OutManifest& m,
              const std::vector<std::string>& statuses) {
    protocol::OutAck a;
    a.BatchID = batch;
    for (size_t i = 0; i < m.Items.size(); i++) {
      a.Items.push_back(
          protocol::OutAckItem{m.Items[i].File, statuses[i], statuses[i] == "failed" ? "io" : ""});
    }
    // Signed after the items are filled in, so the signature is made over the complete answer.
    protocol::Sign(secret, a);
    write("out/" + batch + "/ack.json", a);
  }

  std::string content(const std::string& batch, const std::string& file) {
    return tmp.Read("phone/" + at("out/" + batch + "/" + file));
  }
};

TEST_F(OutboundTest, OffersBatchesNoLargerThanAskedAndForgetsWhatWasSaved) {
  pair();
  std::string a = add("a.jpg", std::string(40, 'a'));
  std::string b = add("b.jpg", std::string(40, 'b'));
  add("c.jpg", std::string(40, 'c'));
  protocol::State s = request();
  EXPECT_EQ(s.Outbound.Items, 3);
  EXPECT_EQ(s.Outbound.Bytes, 120);
  EXPECT_FALSE(s.Outbound.NoSpace);
  protocol::OutManifest none;
  EXPECT_EQ(outBatch(none), "") << "nothing is prepared unless asked";

  // Two items of 40 bytes make 80 and fit in 100; a third would make 120, so it stays behind as
  // Remaining 1.
  ask(100);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  ASSERT_NE(id, "");
  EXPECT_EQ(m.BatchID, id);
  EXPECT_TRUE(protocol::Verify(secret, m));
  EXPECT_EQ(m.Remaining, 1);
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_EQ(m.Items[0].File, "000001");
  EXPECT_EQ(m.Items[0].ItemID, a);
  EXPECT_EQ(m.Items[0].Name, "a.jpg");
  EXPECT_EQ(m.Items[0].Size, 40);
  EXPECT_EQ(m.Items[0].SHA256, Sha256Of(std::string(40, 'a')));
  EXPECT_EQ(m.Items[1].File, "000002");
  EXPECT_EQ(content(id, "000002"), std::string(40, 'b'));

  // Asked again before the answer: the same batch stays the only one.
  ask(100);
  EXPECT_EQ(link.List(at("out"))->size(), 1u);

  // "have" counts like "saved": both items gain this computer as a holder, the batch folder goes,
  // and 120 - 80 = 40 bytes are left to offer.
  answer(id, m, {"saved", "have"});
  step();
  EXPECT_FALSE(protocol::Exists(link, at("out/" + id)));
  s = request();
  EXPECT_EQ(s.Outbound.Items, 1);
  EXPECT_EQ(s.Outbound.Bytes, 40);
  EXPECT_TRUE(sim->vault().FindItem(a)->Holders.contains(cid));
  EXPECT_TRUE(sim->vault().FindItem(b)->Holders.contains(cid));
}

TEST_F(OutboundTest, RefusedItemsAreOfferedAgain) {
  pair();
  add("a.jpg", "alpha");
  add("b.jpg", "bravo");
  ask(1000);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  // The answer closes the whole batch, yet just the failed item returns, and under a new batch id.
  answer(id, m, {"failed", "saved"});
  step();
  ask(1000);
  protocol::OutManifest again;
  std::string next = outBatch(again);
  ASSERT_NE(next, "");
  EXPECT_NE(next, id);
  ASSERT_EQ(again.Items.size(), 1u);
  EXPECT_EQ(again.Items[0].Name, "a.jpg");
  EXPECT_EQ(again.Remaining, 0);
}

TEST_F(OutboundTest, UnprovenAcknowledgementIsIgnored) {
  pair();
  add("a.jpg", "alpha");
  ask(1000);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  protocol::OutAck a;
  a.BatchID = id;
  a.Items = {protocol::OutAckItem{"000001", "saved", ""}};
  // The rest of the answer is well formed, so the wrong secret is the one reason to ignore it. The
  // batch stays in place and its item is still counted.
  protocol::Sign("wrong secret", a);
  write("out/" + id + "/ack.json", a);
  step();
  EXPECT_TRUE(protocol::Exists(link, at("out/" + id)));
  EXPECT_EQ(request().Outbound.Items, 1);
}

TEST_F(OutboundTest, ItemOfSeveralFilesIsTakenWholeOrNotAtAll) {
  pair();
  auto live =
      sim->AddItem({NewFile{"IMG_1.HEIC", "photo", ""}, NewFile{"IMG_1.MOV", "video", ""}}, "");
  ASSERT_TRUE(live);
  ask(1000);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  // The manifest lists files, not items: two entries share one ItemID, while the state's
  // Outbound.Items counts them as one.
  ASSERT_EQ(m.Items.size(), 2u);
  EXPECT_EQ(m.Items[0].ItemID, *live);
  EXPECT_EQ(m.Items[1].ItemID, *live);
  EXPECT_EQ(m.Items[1].Name, "IMG_1.MOV");
  answer(id, m, {"saved", "failed"});
  step();
  EXPECT_EQ(request().Outbound.Items, 1) << "half an item is not the computer's yet";
}

TEST_F(OutboundTest, ItemLargerThanABatchIsReportedAsNoSpace) {
  pair();
  add("huge.mov", std::string(500, 'h'));
  add("small.jpg", "s");
  // The 500-byte item can never fit in 100, which sets NoSpace, but it does not block the small
  // one behind it. Remaining 1 is the large item.
  protocol::State s = ask(100);
  EXPECT_TRUE(s.Outbound.NoSpace);
  protocol::OutManifest m;
  outBatch(m);
  ASSERT_EQ(m.Items.size(), 1u);
  EXPECT_EQ(m.Items[0].Name, "small.jpg");
  EXPECT_EQ(m.Remaining, 1);
}

TEST_F(OutboundTest, LockedCollectionGivesNothingUntilOpened) {
  pair();
  auto locked = sim->AddCollection("Private", "", true);
  ASSERT_TRUE(locked);
  add("secret.jpg", "s", *locked);
  EXPECT_EQ(ask(1000).Outbound.Items, 0);
  protocol::OutManifest m;
  EXPECT_EQ(outBatch(m), "");
  ASSERT_TRUE(sim->EnterPin(*locked));
  ask(1000);
  ASSERT_NE(outBatch(m), "");
  EXPECT_EQ(m.Items.at(0).CollectionID.Value, *locked);
}

TEST_F(OutboundTest, ItemsFromAComputerAreNotOfferedBackToIt) {
  pair();
  // batch() plays the computer sending a file, so the vault's new item already has this computer
  // as its source and there is nothing to offer.
  batch({{"mine.jpg", "mine", "", {}}});
  step();
  EXPECT_EQ(sim->vault().Items.size(), 1u);
  EXPECT_EQ(ask(1000).Outbound.Items, 0);
}

TEST_F(OutboundTest, BatchRemovedWithoutAnswerIsOfferedAgain) {
  pair();
  add("a.jpg", "alpha");
  ask(1000);
  protocol::OutManifest m;
  std::string id = outBatch(m);
  // The folder goes without an ack.json, so nothing says the item was saved and the next ask must
  // prepare it anew.
  ASSERT_TRUE(link.RemoveAll(at("out/" + id)));
  step();
  ask(1000);
  EXPECT_NE(outBatch(m), "");
}

}  // namespace
}  // namespace cvn::phonesim
