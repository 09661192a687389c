// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "links/dir/dir.h"
#include "protocol/kinds.h"
#include "protocol/state.h"
#include "testing/temp_dir.h"

namespace cvn::protocol {
namespace {

using links::Dir;

using ::testing::ElementsAre;

// Checks how each protocol message is written, read and signed. The full... builders fill a
// message with sample values, and the tests pass these to roundTrip for writing and reading, to
// keys for the order of the JSON keys, to lines() for the text under the proof, and to
// checkTampering for what the proof protects. The expectations are tied to the sample values, so a
// change in a builder usually has to be carried into the tests on keys and lines. Builders leave
// the proof unset; whoever needs one signs the message first.
const std::string kSecret = "c2HnmnD0DLXtG5HojN8iFCViWDUjy0VnamY0XMJtU8N";
// Has the length of a SHA-256 in hex.
const std::string kSum = std::string(64, 'a');

// The braced fields have a wrapper type that can be empty, and an empty one is written as null. ID
// and name are plain strings.
CollectionInfo info(std::string id, std::string parent, std::string name) {
  CollectionInfo c;
  c.ID = std::move(id);
  c.ParentID = {std::move(parent)};
  c.Name = std::move(name);
  c.RenamedAt = {"2025-03-01T09:30:00.000Z"};
  c.Icon = {"star"};
  c.Color = {"blue"};
  c.StyledAt = {"2025-03-02T09:30:00.000Z"};
  return c;
}

Hello fullHello() {
  Hello m;
  m.ComputerID = "computer-1";
  m.Nonce = "nonce-1";
  m.Name = "desk";
  m.OS = "linux";
  m.App = "0.1.0";
  return m;
}

Reply fullReply() {
  Reply m;
  m.ComputerID = "computer-1";
  m.Nonce = "nonce-1";
  m.Status = "allowed";
  m.SyncID = "vault-1";
  m.Seq = 41;
  m.Phone = PhoneInfo{"Anna's phone", "Pixel 8", "android"};
  return m;
}

Request fullRequest() {
  Request m;
  m.ComputerID = "computer-1";
  m.Seq = 42;
  CollectionOp op;
  // Assigns just the part that the operation shares with CollectionInfo, so fields of its own such
  // as LockOnPhone are left alone and set separately.
  static_cast<CollectionInfo&>(op) = info("c1", "", "Trips");
  op.LockOnPhone = true;
  m.Collections = {op};
  m.Pin = {"c2"};
  m.Outbound = OutboundAsk{1000};
  m.LeftBytes = 5000;
  m.End = true;
  m.Scan = true;
  m.Backup = BackupAsk{{"b1.cvbackup"}};
  m.Pulled = "b0.cvbackup";
  return m;
}

State fullState() {
  State m;
  m.ComputerID = "computer-1";
  m.SyncID = "vault-1";
  m.Seq = 43;
  m.Status = "ready";
  m.FreeBytes = 1'000'000;
  m.ReserveBytes = 1'000;
  PhoneCollection c;
  // The same partial assignment as in fullRequest; Locked belongs to PhoneCollection and is set
  // afterwards.
  static_cast<CollectionInfo&>(c) = info("c1", "", "Trips");
  c.Locked = true;
  m.Collections = {c};
  m.PinWaiting = {"c1"};
  m.Outbound = OutboundSummary{3, 300, true};
  m.Scan = 1;
  m.Backup = 1;
  m.BackupJob = BackupJob{"ready", "b.cvbackup", 10, kSum, 2, ""};
  return m;
}

InManifest fullInManifest() {
  InManifest m;
  m.BatchID = "batch-1";
  m.SyncID = "vault-1";
  // One file lies in a collection with a two-step path; the other has neither collection nor path
  // and is empty. Together they show both shapes a manifest line can take.
  m.Files = {InFile{"000001", {"c2"}, {"Trips", "Rome"}, "a.jpg", 10, kSum},
             InFile{"000002", {}, {}, "b.txt", 0, kSum}};
  return m;
}

InAck fullInAck() {
  InAck m;
  m.BatchID = "batch-1";
  m.Complete = true;
  // The imported file has an item ID and no reason, the failed one a reason and no item ID. The
  // tests on keys and lines count on this order.
  m.Files = {InAckFile{"000001", "imported", "item-1", ""},
             InAckFile{"000002", "failed", "", "hash_mismatch"}};
  return m;
}

OutManifest fullOutManifest() {
  OutManifest m;
  m.BatchID = "batch-2";
  m.Remaining = 7;
  // Both files belong to the same item, so the file number tells the entries apart and the item ID
  // does not.
  m.Items = {OutItem{"000001", "item-1", {"c1"}, "a.heic", 5, kSum},
             OutItem{"000002", "item-1", {}, "a.mov", 6, kSum}};
  return m;
}

OutAck fullOutAck() {
  OutAck m;
  m.BatchID = "batch-2";
  m.Items = {OutAckItem{"000001", "saved", ""}, OutAckItem{"000002", "failed", "io"}};
  return m;
}

// Writes the message through the envelope, reads it back and checks that
// nothing was lost and that the proof still holds.
template <typename M>
void roundTrip(M message) {
  cvn::testing::TempDir tmp;
  Dir link(tmp.path());
  // Compiled in just for types that satisfy Signed, which lets the same function carry messages
  // without a proof. The matching check at the end has the same condition.
  if constexpr (Signed<M>) {
    Sign(kSecret, message);
  }
  ASSERT_TRUE(WriteJSON(link, "Sync/c/m.json", message));
  // Starts from a default-built message, so whatever differs from the defaults afterwards came
  // from the file.
  M back;
  auto found = ReadJSON(link, "Sync/c/m.json", back);
  ASSERT_TRUE(found) << found.error().Text();
  // The read may succeed and still report that there was no file; this makes sure that it found
  // one.
  EXPECT_TRUE(*found);
  // Compares the encoded forms, so the message types need no equality of their own. A new field is
  // covered here once it is encoded and a builder sets it.
  EXPECT_EQ(json::Json(back), json::Json(message));
  if constexpr (Signed<M>) {
    EXPECT_TRUE(Verify(kSecret, back));
  }
}

TEST(MessagesTest, EveryMessageSurvivesWriteAndRead) {
  roundTrip(fullHello());
  // Since roundTrip signs this one too, it travels with both a secret and a proof, and the proof
  // must come back for Verify to pass.
  Hello pairing = fullHello();
  pairing.Secret = kSecret;
  roundTrip(pairing);
  roundTrip(fullReply());
  roundTrip(fullRequest());
  roundTrip(fullState());
  roundTrip(fullInManifest());
  roundTrip(fullInAck());
  roundTrip(fullOutManifest());
  roundTrip(fullOutAck());
  // The empty braces leave the header, format and version, at its defaults; the values after them
  // start with the computer ID.
  roundTrip(Scan{{}, "computer-1", "vault-1", 44, "c2VhbGVk"});
  // Default-built messages check that empty lists and unset optional parts survive the trip as
  // well.
  roundTrip(Request{});
  roundTrip(State{});
}

// Returns the keys in the order in which the object holds them, not sorted. The parameter is a
// JSON value, so a message passed directly is encoded on the way in.
std::vector<std::string> keys(const json::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items())
    out.push_back(k);
  return out;
}

TEST(MessagesTest, KeysComeInTheirFixedOrder) {
  // The request is unsigned, yet "proof" is listed: this message writes the key even when it is
  // empty, and places it before the lists.
  EXPECT_THAT(keys(fullRequest()),
              ElementsAre("format", "version", "computerId", "seq", "proof", "collections", "pin",
                          "outbound", "leftBytes", "end", "scan", "backup", "pulled"));
  Hello h = fullHello();
  // An empty proof is left out of a Hello, so any text has to be set for the key to show up.
  h.Proof = "p";
  EXPECT_THAT(keys(h), ElementsAre("format", "version", "computerId", "proof", "nonce", "name",
                                   "os", "app"));
  Reply r = fullReply();
  r.Proof = "p";
  EXPECT_THAT(keys(r), ElementsAre("format", "version", "computerId", "nonce", "status", "syncId",
                                   "seq", "phone", "proof"));
  EXPECT_THAT(keys(fullState()),
              ElementsAre("format", "version", "computerId", "syncId", "seq", "status", "freeBytes",
                          "reserveBytes", "collections", "pinWaiting", "outbound", "scan", "backup",
                          "backupJob", "proof"));
  // The element lives inside a temporary value. That holds because keys copies the names out
  // before the full expression ends.
  EXPECT_THAT(keys(json::Json(fullRequest())["collections"][0]),
              ElementsAre("id", "parentId", "name", "renamedAt", "icon", "color", "styledAt",
                          "lockOnPhone"));
  EXPECT_THAT(keys(json::Json(fullState())["collections"][0]),
              ElementsAre("id", "parentId", "name", "renamedAt", "icon", "color", "styledAt",
                          "locked", "open"));
  EXPECT_THAT(keys(json::Json(fullInManifest())["files"][0]),
              ElementsAre("file", "collectionId", "collectionPath", "name", "size", "sha256"));
  EXPECT_THAT(keys(json::Json(fullOutManifest())["items"][0]),
              ElementsAre("file", "itemId", "collectionId", "name", "size", "sha256"));
  EXPECT_THAT(keys(fullInAck()),
              ElementsAre("format", "version", "batchId", "complete", "files", "proof"));
  // Empty fields are left out here: the imported file shows no "reason", the failed one no
  // "itemId".
  EXPECT_THAT(keys(json::Json(fullInAck())["files"][0]), ElementsAre("file", "status", "itemId"));
  EXPECT_THAT(keys(json::Json(fullInAck())["files"][1]), ElementsAre("file", "status", "reason"));
  EXPECT_THAT(keys(Scan{}), ElementsAre("format", "version", "computerId", "syncId", "seq", "box"));
}

TEST(MessagesTest, PlainRequestHasEmptyListsAndNoOptionalKeys) {
  Request m;
  m.ComputerID = "computer-1";
  m.Seq = 1;
  json::Json j = m;
  // Empty lists are written as [] and "end" as false, while the keys in the loop below disappear
  // when unset. A reader can therefore count on the first group being there.
  EXPECT_EQ(j["collections"], json::Json::array());
  EXPECT_EQ(j["pin"], json::Json::array());
  EXPECT_EQ(j["end"], false);
  for (const char* key : {"outbound", "leftBytes", "scan", "backup", "pulled"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
}

TEST(MessagesTest, FirstLevelCollectionOpWithoutStyleWritesNulls) {
  CollectionOp op;
  op.ID = "c1";
  op.Name = "Trips";
  op.RenamedAt = {"2025-03-01T09:30:00.000Z"};
  json::Json j = op;
  for (const char* key : {"parentId", "icon", "color", "styledAt"}) {
    // Must come before the null check: on a JSON value that is not const, looking up a missing key
    // adds it as null, and the next line would then pass by itself.
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["renamedAt"], "2025-03-01T09:30:00.000Z");
  EXPECT_EQ(j["lockOnPhone"], false);
}

TEST(MessagesTest, TopLevelFileHasNullCollectionAndEmptyPath) {
  InManifest m;
  m.BatchID = "b";
  m.Files = {InFile{"000001", {}, {}, "a.txt", 1, kSum}};
  json::Json j = m;
  EXPECT_TRUE(j["files"][0]["collectionId"].is_null());
  // A file outside any collection gets a null ID but an empty array as its path, not null.
  EXPECT_EQ(j["files"][0]["collectionPath"], json::Json::array());
  EXPECT_FALSE(j.contains("syncId"));
  EXPECT_EQ(json::Json(InManifest{})["files"], json::Json::array());
  EXPECT_EQ(json::Json(OutAck{})["items"], json::Json::array());
}

TEST(MessagesTest, HelloCarriesEitherSecretOrProof) {
  Hello pairing = fullHello();
  pairing.Secret = kSecret;
  json::Json p = pairing;
  EXPECT_EQ(p["secret"], kSecret);
  // The pairing message was not signed, so there is no proof to write next to the secret.
  EXPECT_FALSE(p.contains("proof"));

  Hello proven = fullHello();
  Sign(kSecret, proven);
  json::Json s = proven;
  EXPECT_FALSE(s.contains("secret"));
  // HMAC-SHA256 gives 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(s["proof"].get<std::string>().size(), 64u);
}

TEST(MessagesTest, ProofLinesFollowTheWireFormat) {
  // The first line is the tag of the message kind, so a proof made for one kind does not fit
  // another with the same values.
  EXPECT_THAT(fullHello().lines(), ElementsAre(kind::kHello, "computer-1", "nonce-1"));
  Reply pending;
  pending.ComputerID = "c";
  pending.Nonce = "n";
  pending.Status = "pending";
  // Unset fields keep their place, the vault as an empty line and the sequence number as "0".
  // Without that, different messages could give the same lines.
  EXPECT_THAT(pending.lines(), ElementsAre(kind::kReply, "c", "n", "pending", "", "0"));
  EXPECT_THAT(fullRequest().lines(), ElementsAre(kind::kRequest, "computer-1", "42"));
  EXPECT_THAT(fullState().lines(),
              ElementsAre(kind::kState, "computer-1", "vault-1", "43", "ready"));
  // Each file is one line with tabs between its fields and slashes inside the path. The second
  // file has no collection and no path, so three tabs in a row stand between its number and its
  // name.
  EXPECT_THAT(fullInManifest().lines(), ElementsAre(kind::kInManifest, "batch-1",
                                                    "000001\tc2\tTrips/Rome\ta.jpg\t10\t" + kSum,
                                                    "000002\t\t\tb.txt\t0\t" + kSum));
  // The flag is spelled as a word, and an empty last field still leaves its tab at the end of the
  // line.
  EXPECT_THAT(fullInAck().lines(),
              ElementsAre(kind::kInAck, "batch-1", "true", "000001\timported\titem-1\t",
                          "000002\tfailed\t\thash_mismatch"));
  EXPECT_THAT(fullOutManifest().lines(), ElementsAre(kind::kOutManifest, "batch-2", "7",
                                                     "000001\titem-1\tc1\ta.heic\t5\t" + kSum,
                                                     "000002\titem-1\t\ta.mov\t6\t" + kSum));
  // With no items, just the tag and the batch ID are left; nothing marks the empty list.
  OutAck empty = fullOutAck();
  empty.BatchID = "b";
  empty.Items.clear();
  EXPECT_THAT(empty.lines(), ElementsAre(kind::kOutAck, "b"));
  EXPECT_THAT(fullOutAck().lines(),
              ElementsAre(kind::kOutAck, "batch-2", "000001\tsaved\t", "000002\tfailed\tio"));
  // The tags have the widths the phone app expects.
  EXPECT_EQ(std::string(kind::kHello).size(), 5u);
  EXPECT_EQ(std::string(kind::kReply).size(), 5u);
  EXPECT_EQ(std::string(kind::kRequest).size(), 7u);
  EXPECT_EQ(std::string(kind::kState).size(), 5u);
  EXPECT_EQ(std::string(kind::kInManifest).size(), 2u);
  EXPECT_EQ(std::string(kind::kInAck).size(), 6u);
  EXPECT_EQ(std::string(kind::kOutManifest).size(), 3u);
  EXPECT_EQ(std::string(kind::kOutAck).size(), 7u);
}

// One change to a signed message and whether the proof must catch it.
template <typename M>
struct Tamper {
  std::string what;
  std::function<void(M&)> change;
  // False means that the field may change without Verify noticing, so code that reads it can't
  // rely on the proof for it.
  bool covered;
};

template <typename M>
void checkTampering(M message, const std::vector<Tamper<M>>& cases) {
  Sign(kSecret, message);
  // The starting point has to verify. Otherwise the covered cases would pass for a message that is
  // refused anyway.
  ASSERT_TRUE(Verify(kSecret, message));
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so changes don't add up. The copy keeps the proof of the
    // untouched message, which is what makes a covered change show.
    M changed = message;
    c.change(changed);
    EXPECT_EQ(Verify(kSecret, changed), !c.covered) << c.what;
  }
}

TEST(MessagesTest, ProofCoversExactlyTheListedFields) {
  // The type is given explicitly because it can't be deduced from a braced list of cases. The name
  // is not among the proof's lines, so changing it goes unnoticed.
  checkTampering<Hello>(fullHello(),
                        {
                            {"computerId", [](Hello& m) { m.ComputerID += "x"; }, true},
                            {"nonce", [](Hello& m) { m.Nonce += "x"; }, true},
                            {"name", [](Hello& m) { m.Name += "x"; }, false},
                        });
  checkTampering<Reply>(fullReply(), {
                                         {"status", [](Reply& m) { m.Status = "denied"; }, true},
                                         {"syncId", [](Reply& m) { m.SyncID += "x"; }, true},
                                         {"seq", [](Reply& m) { m.Seq++; }, true},
                                         {"phone", [](Reply& m) { m.Phone->Name += "x"; }, false},
                                     });
  // Just the computer ID and the sequence number stand in a request's lines. Changes to its lists
  // and flags therefore still verify.
  checkTampering<Request>(fullRequest(),
                          {
                              {"seq", [](Request& m) { m.Seq++; }, true},
                              {"collections", [](Request& m) { m.Collections.clear(); }, false},
                              {"pin", [](Request& m) { m.Pin.push_back("c9"); }, false},
                              {"end", [](Request& m) { m.End = false; }, false},
                          });
  // Status, vault and sequence number are covered; the free space and the collections are not,
  // even though they travel in the same message.
  checkTampering<State>(fullState(),
                        {
                            {"status", [](State& m) { m.Status = "paused"; }, true},
                            {"seq", [](State& m) { m.Seq--; }, true},
                            {"syncId", [](State& m) { m.SyncID += "x"; }, true},
                            {"freeBytes", [](State& m) { m.FreeBytes *= 2; }, false},
                            {"collections", [](State& m) { m.Collections[0].Open = true; }, false},
                        });
  // Every field tried on a file entry is covered, and so is the number of entries, since each file
  // adds a line. The vault ID is carried by the message but is not in its lines.
  checkTampering<InManifest>(
      fullInManifest(),
      {
          {"file size", [](InManifest& m) { m.Files[0].Size++; }, true},
          {"file sha256", [](InManifest& m) { m.Files[1].SHA256[0] = 'b'; }, true},
          {"collection path", [](InManifest& m) { m.Files[0].CollectionPath.pop_back(); }, true},
          {"extra file", [](InManifest& m) { m.Files.push_back(m.Files[0]); }, true},
          {"syncId", [](InManifest& m) { m.SyncID += "x"; }, false},
      });
  checkTampering<InAck>(fullInAck(),
                        {
                            {"complete", [](InAck& m) { m.Complete = false; }, true},
                            {"status", [](InAck& m) { m.Files[1].Status = "imported"; }, true},
                            {"reason", [](InAck& m) { m.Files[1].Reason = ""; }, true},
                        });
  // The last case gives a collection to an item that had none, which fills an empty field between
  // two tabs and so changes the line.
  checkTampering<OutManifest>(
      fullOutManifest(),
      {
          {"remaining", [](OutManifest& m) { m.Remaining = 0; }, true},
          {"item name", [](OutManifest& m) { m.Items[0].Name = "x"; }, true},
          {"collectionId", [](OutManifest& m) { m.Items[1].CollectionID = {"c1"}; }, true},
      });
  checkTampering<OutAck>(fullOutAck(),
                         {
                             {"status", [](OutAck& m) { m.Items[0].Status = "have"; }, true},
                             {"dropped item", [](OutAck& m) { m.Items.pop_back(); }, true},
                         });
}

TEST(MessagesTest, ReadingIgnoresUnknownKeysAndTakesNullAsEmpty) {
  cvn::testing::TempDir tmp;
  // Three things in one text: null for a string reads as empty, null for an optional part as
  // absent, and the unknown key "future" is skipped.
  tmp.Write("Sync/c/reply.json",
            R"({"format":"cvn-sync","version":1,"computerId":"c","nonce":"n","status":"pending",)"
            R"("syncId":null,"phone":null,"future":{"x":1},"proof":null})");
  tmp.Write(
      "Sync/c/request.json",
      R"({"format":"cvn-sync","version":1,"computerId":"c","seq":3,"proof":"p",)"
      R"("collections":[{"id":"c1","parentId":null,"name":"N","extra":true}],"outbound":null})");
  Dir link(tmp.path());
  Reply reply;
  // value_or(false) folds a read error and a missing file into one failure.
  ASSERT_TRUE(ReadJSON(link, "Sync/c/reply.json", reply).value_or(false));
  EXPECT_EQ(reply.Status, "pending");
  EXPECT_EQ(reply.SyncID, "");
  EXPECT_FALSE(reply.Phone.has_value());
  Request request;
  ASSERT_TRUE(ReadJSON(link, "Sync/c/request.json", request).value_or(false));
  EXPECT_EQ(request.Seq, 3);
  ASSERT_EQ(request.Collections.size(), 1u);
  // The parent was null and the icon was absent from the text; both end up as the same empty
  // value.
  EXPECT_TRUE(request.Collections[0].ParentID.Empty());
  EXPECT_TRUE(request.Collections[0].Icon.Empty());
  EXPECT_FALSE(request.Outbound.has_value());
  EXPECT_TRUE(request.Pin.empty());
}

TEST(MessagesTest, WrongValueTypeIsAReadError) {
  cvn::testing::TempDir tmp;
  // The header is right, so the failure comes from the text "yes" where a bool belongs.
  tmp.Write("ack.json", R"({"format":"cvn-sync","version":1,"batchId":"b","complete":"yes"})");
  Dir link(tmp.path());
  InAck ack;
  auto found = ReadJSON(link, "ack.json", ack);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Text().starts_with("read ack.json: ")) << found.error().Text();
}

TEST(MessagesTest, StateFindsCollectionById) {
  State s = fullState();
  PhoneCollection second;
  second.ID = "c2";
  second.Name = "Second";
  // After both additions the list holds c1, c2 "Second" and c2 "Again", so the lookup meets two
  // entries with the same ID.
  s.Collections.push_back(second);
  PhoneCollection again = second;
  again.Name = "Again";
  s.Collections.push_back(again);
  ASSERT_NE(s.Collection("c2"), nullptr);
  EXPECT_EQ(s.Collection("c2")->Name, "Second");  // the first match
  EXPECT_EQ(s.Collection("C2"), nullptr);         // exact comparison
  EXPECT_EQ(State{}.Collection("c1"), nullptr);
}

}  // namespace
}  // namespace cvn::protocol
