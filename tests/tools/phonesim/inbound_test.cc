// SPDX-License-Identifier: LicenseRef-proprietary
// Batches from the computer, Collection operations, locks and PINs.
#include <gmock/gmock.h>

#include "platform/faults.h"
#include "platform/platform.h"
#include "sim_fixture.h"

namespace cvn::phonesim {
namespace {

using ::testing::ElementsAre;

// Checks what a simulated phone does with files and Collections sent by the computer. A test lays
// out a batch folder with numbered files and a signed manifest, steps the phone, and reads the
// acknowledgement, which gives a status for each file; the helper here joins status and reason, as
// in "failed:hash_mismatch". Collection changes travel in requests instead and show in the state
// that answers them. Many tests damage the batch between writing it and stepping, so that order
// matters.
std::vector<std::string> statuses(const protocol::InAck& a) {
  std::vector<std::string> out;
  for (const auto& f : a.Files)
    out.push_back(f.Status + (f.Reason.empty() ? "" : ":" + f.Reason));
  return out;
}

TEST_F(SimTest, ImportsChecksAndAnswersFileByFile) {
  pair();
  std::string id = batch({{"a.jpg", "alpha", "", {}}, {"b.jpg", "bravo", "", {}}});
  // The second file is not what the manifest says.
  tmp.Write("phone/" + at("in/" + id + "/000002"), "brav0");
  step();
  protocol::InAck a = ack(id);
  EXPECT_EQ(a.BatchID, id);
  // Complete means that no file is still waiting, not that all went well: the second one failed
  // for good.
  EXPECT_TRUE(a.Complete);
  // "brav0" is as long as "bravo", so the size check passes and the hash catches it.
  EXPECT_THAT(statuses(a), ElementsAre("imported", "failed:hash_mismatch"));
  EXPECT_FALSE(a.Files[0].ItemID.empty());
  ASSERT_EQ(sim->vault().Items.size(), 1u);
  EXPECT_EQ(sim->vault().Items[0].ID, a.Files[0].ItemID);
  EXPECT_EQ(sim->vault().Items[0].Files[0].Name, "a.jpg");

  std::string cut = batch({{"c.jpg", "charlie", "", {}}});
  tmp.Write("phone/" + at("in/" + cut + "/000001"), "char");
  step();
  // Four bytes where the manifest says seven: the size is reported, although the hash would differ
  // too.
  EXPECT_THAT(statuses(ack(cut)), ElementsAre("failed:size_mismatch"));

  // Free space shrinks by what was stored.
  EXPECT_EQ(request().FreeBytes, 1'000'000 - 5);
}

TEST_F(SimTest, SameContentIsADuplicate) {
  pair();
  std::string first = batch({{"a.jpg", "same bytes", "", {}}});
  step();
  std::string second = batch({{"copy.jpg", "same bytes", "", {}}});
  step();
  protocol::InAck a = ack(second);
  EXPECT_THAT(statuses(a), ElementsAre("duplicate"));
  // The answer names the item already stored, so the computer can link its second file to it. The
  // different file name does not matter, only the content.
  EXPECT_EQ(a.Files[0].ItemID, ack(first).Files[0].ItemID);
  EXPECT_EQ(sim->vault().Items.size(), 1u);
}

TEST_F(SimTest, RefusesInvalidNamesAndMissingFiles) {
  pair();
  std::string id = batch({{"bad/name", "x", "", {}}, {"ok.txt", "y", "", {}}});
  // Files in a batch are numbered from 000001 in manifest order, so this is ok.txt.
  ASSERT_TRUE(platform::Remove(tmp / ("phone/" + at("in/" + id + "/000002"))));
  step();
  EXPECT_THAT(statuses(ack(id)), ElementsAre("failed:invalid", "failed:missing"));
}

TEST_F(SimTest, RefusesFilesBeyondItsFreeSpace) {
  // Set before pair() opens the phone. Eleven bytes do not fit into ten, but the two of the next
  // file do: a refusal does not end the batch.
  o.FreeBytes = 10;
  pair();
  std::string id = batch({{"big", std::string(11, 'x'), "", {}}, {"small", "ok", "", {}}});
  step();
  EXPECT_THAT(statuses(ack(id)), ElementsAre("failed:no_space", "imported"));
}

TEST_F(SimTest, WaitsForAWholeProvenManifest) {
  pair();
  // Files without a manifest: still being written.
  tmp.Write("phone/" + at("in/b1/000001"), "x");
  step();
  EXPECT_FALSE(protocol::Exists(link, at("in/b1/ack.json")));
  // A manifest that does not prove this computer is left alone.
  std::string id = batch({{"a", "x", "", {}}});
  protocol::InManifest m;
  ASSERT_TRUE(read("in/" + id + "/manifest.json", m));
  // Changed without signing again, so the proof still belongs to the old name.
  m.Files[0].Name = "changed";
  write("in/" + id + "/manifest.json", m);
  step();
  EXPECT_FALSE(protocol::Exists(link, at("in/" + id + "/ack.json")));
  EXPECT_TRUE(sim->vault().Items.empty());
}

TEST_F(SimTest, MakesMissingCollectionsFromTheManifestPath) {
  pair();
  std::string id = batch({{"a.jpg", "alpha", "rome-id", {"Trips", "Italy", "Rome"}},
                          {"b.jpg", "bravo", "rome-id", {"Trips", "Italy", "Rome"}}});
  step();
  EXPECT_THAT(statuses(ack(id)), ElementsAre("imported", "imported"));
  protocol::State s = request();
  // Three and not six: the second file finds the path that the first one made.
  ASSERT_EQ(s.Collections.size(), 3u);
  const auto* rome = s.Collection("rome-id");
  ASSERT_NE(rome, nullptr);
  EXPECT_EQ(rome->Name, "Rome");
  // The manifest gives an ID for the last folder only, so the ones above it are reached through
  // their parents.
  const auto* italy = s.Collection(rome->ParentID.Value);
  ASSERT_NE(italy, nullptr);
  EXPECT_EQ(italy->Name, "Italy");
  EXPECT_EQ(s.Collection(italy->ParentID.Value)->Name, "Trips");
  EXPECT_TRUE(rome->Open);
}

TEST_F(SimTest, CollectionOperationsFollowTheNewerStamp) {
  pair();
  protocol::CollectionOp trips;
  trips.ID = "trips";
  trips.Name = "Trips";
  trips.RenamedAt = {"2025-01-01T00:00:00.000Z"};
  protocol::CollectionOp rome;
  rome.ID = "rome";
  rome.ParentID = {"trips"};
  rome.Name = "Rome";
  rome.LockOnPhone = true;
  protocol::Request q;
  // The parent stands before the child that names it.
  q.Collections = {trips, rome};
  protocol::State s = request(q);
  ASSERT_NE(s.Collection("rome"), nullptr);
  EXPECT_EQ(s.Collection("rome")->ParentID.Value, "trips");
  // LockOnPhone makes the new Collection locked and closed from the start; its parent is not
  // affected.
  EXPECT_TRUE(s.Collection("rome")->Locked);
  EXPECT_FALSE(s.Collection("rome")->Open);
  EXPECT_FALSE(s.Collection("trips")->Locked);
  EXPECT_TRUE(s.Collection("trips")->Open);

  // An older rename does not win; a newer one and a newer style do.
  protocol::CollectionOp older = trips;
  older.Name = "Old";
  // A year older than the stamp already stored, so the name "Old" loses and "Trips" stays.
  older.RenamedAt = {"2024-01-01T00:00:00.000Z"};
  q.Collections = {older};
  EXPECT_EQ(request(q).Collection("trips")->Name, "Trips");
  protocol::CollectionOp newer = trips;
  newer.Name = "Journeys";
  newer.RenamedAt = {"2025-06-01T00:00:00.000Z"};
  newer.Icon = {"airplane"};
  newer.Color = {"blue"};
  // The style has a stamp of its own, apart from the one for the name.
  newer.StyledAt = {"2025-06-01T00:00:00.000Z"};
  q.Collections = {newer};
  s = request(q);
  EXPECT_EQ(s.Collection("trips")->Name, "Journeys");
  EXPECT_EQ(s.Collection("trips")->Icon.Value, "airplane");
  EXPECT_EQ(s.Collection("trips")->Color.Value, "blue");

  // A move that would put a Collection inside itself is refused.
  protocol::CollectionOp loop = newer;
  // Rome already lies in Trips, so putting Trips into Rome would close a ring without a top. The
  // move is dropped and Trips stays at the top level.
  loop.ParentID = {"rome"};
  q.Collections = {loop};
  EXPECT_TRUE(request(q).Collection("trips")->ParentID.Empty());
}

TEST_F(SimTest, LockedCollectionHoldsFilesUntilThePinIsEntered) {
  pair();
  auto locked = sim->AddCollection("Private", "", true);
  ASSERT_TRUE(locked);
  std::string id = batch({{"a.jpg", "alpha", *locked, {"Private"}}, {"b.txt", "top", "", {}}});
  step();
  protocol::InAck a = ack(id);
  // One waiting file keeps the batch open, but the file beside it is imported without delay.
  EXPECT_FALSE(a.Complete);
  EXPECT_THAT(statuses(a), ElementsAre("waiting_for_pin", "imported"));

  // The computer asks for the PIN; the phone shows it waits for one.
  protocol::Request q;
  // An ID the phone does not know is left out of the waiting list.
  q.Pin = {*locked, "unknown-id"};
  protocol::State s = request(q);
  EXPECT_THAT(s.PinWaiting, ElementsAre(*locked));

  ASSERT_TRUE(sim->EnterPin(*locked));
  // The batch still lies in the folder, so the same step that finds the Collection open finishes
  // it and writes a new acknowledgement.
  step();
  a = ack(id);
  EXPECT_TRUE(a.Complete);
  EXPECT_THAT(statuses(a), ElementsAre("imported", "imported"));
  s = request();
  EXPECT_TRUE(s.PinWaiting.empty());
  // Entering the PIN opens the Collection but does not remove its lock; the two are kept apart.
  EXPECT_TRUE(s.Collection(*locked)->Locked);
  EXPECT_TRUE(s.Collection(*locked)->Open);
}

TEST_F(SimTest, FastImportMovesTheFilesIntoTheVault) {
  o.FastImport = true;
  pair();
  std::string id =
      batch({{"a.jpg", "alpha", "", {}}, {"b.jpg", "bravo", "", {}}, {"c.jpg", "charlie", "", {}}});
  // The same length as the original, so the file passes by size and fails by hash.
  tmp.Write("phone/" + at("in/" + id + "/000002"), "BRAVO");
  ASSERT_TRUE(platform::Remove(tmp / ("phone/" + at("in/" + id + "/000003"))));
  step();
  EXPECT_THAT(statuses(ack(id)), ElementsAre("imported", "failed:hash_mismatch", "failed:missing"));
  // The good file left the batch folder; the bad one stays where it was.
  EXPECT_FALSE(tmp.Has("phone/" + at("in/" + id + "/000001")));
  EXPECT_TRUE(tmp.Has("phone/" + at("in/" + id + "/000002")));
  const auto& stored = sim->vault().Items.at(0).Files.at(0);
  // The content lies in the state folder under the name the vault keeps in Blob, not under a.jpg.
  EXPECT_EQ(tmp.Read("state/contents/" + stored.Blob), "alpha");
}

#ifdef CVN_FAULTS
// A phone stopped right after its answer must still hold what the answer
// calls imported: the vault is saved before the answer is written.
TEST_F(SimTest, AnImportIsSavedBeforeItIsAnswered) {
  namespace faults = platform::faults;
  pair();
  std::string id = batch({{"a.jpg", "alpha", "", {}}});
  // The vault is put in place by a rename, so failing that one call stands for a phone that could
  // not save.
  faults::ArmAt(faults::Call::Rename, "vault.json", EIO);
  auto stepped = sim->Step();
  // Stopped before any check can leave the test, so the fault does not reach the steps that
  // follow.
  faults::Stop();
  // Without this the test could pass although the armed call was never made.
  ASSERT_TRUE(faults::Fired());
  EXPECT_FALSE(stepped);
  EXPECT_FALSE(protocol::Exists(link, at("in/" + id + "/ack.json")));
  step();
  // "imported" and not "duplicate": the failed attempt left nothing behind that the second try
  // would take for an earlier copy.
  EXPECT_THAT(statuses(ack(id)), ElementsAre("imported"));
  open();  // the vault as stored
  ASSERT_EQ(sim->vault().Items.size(), 1u);
  EXPECT_EQ(sim->vault().Items[0].Files[0].Name, "a.jpg");
}
#endif

TEST_F(SimTest, AcknowledgesInStepsAndForgetsRemovedBatches) {
  // Three files do not divide by two, so this also checks that the last, odd one gets into the
  // acknowledgement.
  o.AckEvery = 2;
  pair();
  std::string id = batch({{"1", "1", "", {}}, {"2", "2", "", {}}, {"3", "3", "", {}}});
  step();
  EXPECT_EQ(ack(id).Files.size(), 3u);
  // The finished batch is remembered as long as its folder is there.
  EXPECT_EQ(sim->vault().InBatches.size(), 1u);
  // The computer removes the finished batch; the phone forgets its answer.
  ASSERT_TRUE(link.RemoveAll(at("in/" + id)));
  step();
  EXPECT_TRUE(sim->vault().InBatches.empty());
}

}  // namespace
}  // namespace cvn::phonesim
