// SPDX-License-Identifier: LicenseRef-proprietary
// Every record the phone or a stored file sees, in one table per kind: the
// exact JSON it writes, the proof lines it signs, and that reading the JSON
// back gives the same record. The texts were taken from the records as they
// were written field by field, so any change of key order, omission, null or
// line shows here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "protocol/scan.h"
#include "protocol/state.h"
#include "testing/records.h"

namespace cvn::protocol {
namespace {

// Sixty-four letters, the length of a SHA-256 sum in hex. The expected JSON and proof lines below
// spell them out as literals, so a change here has to be made there too. The parentheses matter:
// with braces, std::string{64, 'a'} would be a text of two characters.
const std::string kSum = std::string(64, 'a');

// The tables fill this by position: a label for the case, the record, its exact JSON, then its
// proof lines. Records with no proof lines of their own, such as the parts nested inside a
// message, give {} in the last place.
template <typename M>
using Case = cvn::testing::RecordCase<M>;
// Also filled by position, with three texts: a label, the JSON to read, and the JSON that the
// record just read should write. The last one makes the defaults visible, since a key missing from
// the input still shows up there with the value its field was left with.
template <typename M>
using Reading = cvn::testing::ReadingCase<M>;

// The record type has to be named at each call, as in check<Hello>({...}), because a braced table
// gives the compiler nothing to deduce M from.
template <typename M>
void check(const std::vector<Case<M>>& cases) {
  cvn::testing::CheckRecords(cases);
}
// Starts from text instead of a record, so it can feed in what the writer does not produce:
// missing keys, nulls in odd places and keys the record does not know.
template <typename M>
void checkReading(const std::vector<Reading<M>>& cases) {
  cvn::testing::CheckReadings(cases);
}

CollectionInfo info() {
  return CollectionInfo{"c1",     {"c0"},   "Trips <&>",   {"2025-03-01T09:30:00.000Z"},
                        {"star"}, {"blue"}, {"2025-03-02"}};
}
// Sets just the ID and the name. The parent, both times, the icon and the color stay unset, and
// the expected texts show them as null, not as missing keys.
CollectionInfo bareInfo() {
  CollectionInfo c;
  c.ID = "c2";
  c.Name = "Top";
  return c;
}

// Format and version are not set here, yet the expected JSON has them, so they come from a fresh
// record. An empty secret or proof drops its key, while the other texts are written even when
// empty. The proof lines hold the kind, the computer ID and the nonce, which is why the proven and
// the pairing form share them.
TEST(RecordsTest, Hello) {
  Hello proven;
  proven.ComputerID = "computer-1";
  proven.Nonce = "nonce-1";
  proven.Name = "desk";
  proven.OS = "linux";
  proven.App = "0.1.0";
  proven.Proof = "p1";
  // A copy with the proof swapped for a secret, so the two expected texts differ in that one key
  // and nowhere else.
  Hello pairing = proven;
  pairing.Proof.clear();
  pairing.Secret = "s3cret";
  check<Hello>({
      {"proven",
       proven,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","proof":"p1","nonce":"nonce-1","name":"desk","os":"linux","app":"0.1.0"})json",
       {"hello", "computer-1", "nonce-1"}},
      {"pairing",
       pairing,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","secret":"s3cret","nonce":"nonce-1","name":"desk","os":"linux","app":"0.1.0"})json",
       {"hello", "computer-1", "nonce-1"}},
      {"empty",
       Hello{},
       R"json({"format":"cvn-sync","version":1,"computerId":"","nonce":"","name":"","os":"","app":""})json",
       {"hello", "", ""}},
  });
}

// JSON and proof lines treat empty values differently. A pending reply leaves out syncId, seq,
// phone and proof, but its proof still has six lines, with "" for the vault and "0" for the
// number. Keeping the count fixed means a line's position tells its field, so an empty value must
// not be dropped from the lines.
TEST(RecordsTest, Reply) {
  Reply allowed;
  allowed.ComputerID = "computer-1";
  allowed.Nonce = "nonce-1";
  allowed.Status = "allowed";
  allowed.SyncID = "vault-1";
  allowed.Seq = 41;
  allowed.Phone = PhoneInfo{"Anna's phone", "Pixel 8", "android"};
  allowed.Proof = "p";
  Reply pending;
  pending.ComputerID = "computer-1";
  pending.Nonce = "nonce-1";
  pending.Status = "pending";
  // Two edges at once. Seq is left out when it is 0, not when it is below 0, so -5 appears in both
  // the JSON and the lines. A phone that is set but empty still writes an object with three empty
  // texts, unlike the pending reply, where it was never set and the key is gone.
  Reply negative = allowed;
  negative.Seq = -5;
  negative.Phone = PhoneInfo{};
  check<Reply>({
      {"allowed",
       allowed,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","nonce":"nonce-1","status":"allowed","syncId":"vault-1","seq":41,"phone":{"name":"Anna's phone","model":"Pixel 8","platform":"android"},"proof":"p"})json",
       {"reply", "computer-1", "nonce-1", "allowed", "vault-1", "41"}},
      {"pending: seq 0 omitted, still a line",
       pending,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","nonce":"nonce-1","status":"pending"})json",
       {"reply", "computer-1", "nonce-1", "pending", "", "0"}},
      {"negative seq, empty phone",
       negative,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","nonce":"nonce-1","status":"allowed","syncId":"vault-1","seq":-5,"phone":{"name":"","model":"","platform":""},"proof":"p"})json",
       {"reply", "computer-1", "nonce-1", "allowed", "vault-1", "-5"}},
  });
}

// Here seq, proof, collections, pin and end are written even at zero, empty or false, so seq 0
// shows up where a Reply would omit it. The keys outbound, leftBytes, scan, backup and pulled
// appear when there is something to say. The proof lines carry the kind, the computer ID and the
// number, whatever else the request asks for.
TEST(RecordsTest, Request) {
  Request full;
  full.ComputerID = "computer-1";
  full.Seq = 42;
  CollectionOp op;
  // Assigns the shared CollectionInfo part alone and leaves LockOnPhone as it was. In the JSON the
  // two are not nested: the shared keys come first and lockOnPhone follows them in the same
  // object.
  static_cast<CollectionInfo&>(op) = info();
  op.LockOnPhone = true;
  CollectionOp bare;
  static_cast<CollectionInfo&>(bare) = bareInfo();
  full.Collections = {op, bare};
  full.Pin = {"c2", "c3"};
  full.Outbound = OutboundAsk{1000};
  full.LeftBytes = 5000;
  full.End = true;
  full.Scan = true;
  full.Backup = BackupAsk{{"b1.cvbackup", "b2.cvbackup"}};
  full.Pulled = "b0.cvbackup";
  full.Proof = "p";
  Request plain;
  plain.ComputerID = "computer-1";
  plain.Seq = 1;
  // An ask that is present but empty differs from no ask. With OutboundAsk{} and BackupAsk{} set,
  // the JSON gains "outbound":{"maxBytes":0} and "backup":{"have":[]}, while the plain request,
  // the same in other respects, has neither key.
  Request zeros = plain;
  zeros.Outbound = OutboundAsk{};
  zeros.Backup = BackupAsk{};
  check<Request>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","seq":42,"proof":"p","collections":[{"id":"c1","parentId":"c0","name":"Trips \u003c\u0026\u003e","renamedAt":"2025-03-01T09:30:00.000Z","icon":"star","color":"blue","styledAt":"2025-03-02","lockOnPhone":true},{"id":"c2","parentId":null,"name":"Top","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false}],"pin":["c2","c3"],"outbound":{"maxBytes":1000},"leftBytes":5000,"end":true,"scan":true,"backup":{"have":["b1.cvbackup","b2.cvbackup"]},"pulled":"b0.cvbackup"})json",
       {"request", "computer-1", "42"}},
      {"plain",
       plain,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","seq":1,"proof":"","collections":[],"pin":[],"end":false})json",
       {"request", "computer-1", "1"}},
      {"empty asks",
       zeros,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","seq":1,"proof":"","collections":[],"pin":[],"outbound":{"maxBytes":0},"end":false,"backup":{"have":[]}})json",
       {"request", "computer-1", "1"}},
      {"empty",
       Request{},
       R"json({"format":"cvn-sync","version":1,"computerId":"","seq":0,"proof":"","collections":[],"pin":[],"end":false})json",
       {"request", "", "0"}},
  });
}

// The parts of a Request written alone. The two Collections must give the same text here as inside
// the full request above, so a change to their keys has to be made in both tests.
TEST(RecordsTest, RequestParts) {
  CollectionOp op;
  static_cast<CollectionInfo&>(op) = info();
  op.LockOnPhone = true;
  CollectionOp bare;
  static_cast<CollectionInfo&>(bare) = bareInfo();
  check<CollectionOp>({
      {"styled",
       op,
       R"json({"id":"c1","parentId":"c0","name":"Trips \u003c\u0026\u003e","renamedAt":"2025-03-01T09:30:00.000Z","icon":"star","color":"blue","styledAt":"2025-03-02","lockOnPhone":true})json",
       {}},
      {"first level, no style",
       bare,
       R"json({"id":"c2","parentId":null,"name":"Top","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false})json",
       {}},
  });
  // 1 << 20 is 1048576, written as a plain number. A limit of 0 is written too, so the key does
  // not vanish inside an ask that was made.
  check<OutboundAsk>({
      {"limit", OutboundAsk{1 << 20}, R"json({"maxBytes":1048576})json", {}},
      {"zero", OutboundAsk{}, R"json({"maxBytes":0})json", {}},
  });
  // The outer braces build the record and the inner ones its list of names. With no names the list
  // is written as [], not as null or a missing key.
  check<BackupAsk>({
      {"have",
       BackupAsk{{"a.cvbackup", "b.cvbackup"}},
       R"json({"have":["a.cvbackup","b.cvbackup"]})json",
       {}},
      {"none", BackupAsk{}, R"json({"have":[]})json", {}},
  });
}

// Most of State is written even when zero or empty, including outbound, which in a Request is
// optional. Only scan, backup and backupJob disappear when unset, as the empty case shows. The
// proof lines are the kind, the computer, the vault, the number and the status, so the empty
// record still signs five lines.
TEST(RecordsTest, State) {
  State full;
  full.ComputerID = "computer-1";
  full.SyncID = "vault-1";
  full.Seq = 43;
  full.Status = "ready";
  full.FreeBytes = 1'000'000;
  full.ReserveBytes = 1'000;
  // The two Collections carry opposite flags, one locked but not open, the other open but not
  // locked. If the writer mixed up the two keys, both entries would come out wrong.
  PhoneCollection locked;
  static_cast<CollectionInfo&>(locked) = info();
  locked.Locked = true;
  PhoneCollection open;
  static_cast<CollectionInfo&>(open) = bareInfo();
  open.Open = true;
  full.Collections = {locked, open};
  full.PinWaiting = {"c1"};
  // Scan and backup further down get different numbers, 2 and 1, for the same reason: swapped keys
  // would otherwise go unnoticed.
  full.Outbound = OutboundSummary{3, 300, true};
  full.Scan = 2;
  full.Backup = 1;
  full.BackupJob = BackupJob{"ready", "b.cvbackup", 10, kSum, 2, "why"};
  full.Proof = "p";
  State bare;
  bare.ComputerID = "computer-1";
  bare.SyncID = "vault-1";
  bare.Status = "paused";
  // A job that is set but blank writes {"status":""}. The status is the one key a job keeps when
  // empty; file, size, sha256, segments and reason are left out. The State{} case has no job and
  // so no backupJob key.
  bare.BackupJob = BackupJob{};
  check<State>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","syncId":"vault-1","seq":43,"status":"ready","freeBytes":1000000,"reserveBytes":1000,"collections":[{"id":"c1","parentId":"c0","name":"Trips \u003c\u0026\u003e","renamedAt":"2025-03-01T09:30:00.000Z","icon":"star","color":"blue","styledAt":"2025-03-02","locked":true,"open":false},{"id":"c2","parentId":null,"name":"Top","renamedAt":null,"icon":null,"color":null,"styledAt":null,"locked":false,"open":true}],"pinWaiting":["c1"],"outbound":{"items":3,"bytes":300,"noSpace":true},"scan":2,"backup":1,"backupJob":{"status":"ready","file":"b.cvbackup","size":10,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","segments":2,"reason":"why"},"proof":"p"})json",
       {"state", "computer-1", "vault-1", "43", "ready"}},
      {"bare",
       bare,
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","syncId":"vault-1","seq":0,"status":"paused","freeBytes":0,"reserveBytes":0,"collections":[],"pinWaiting":[],"outbound":{"items":0,"bytes":0,"noSpace":false},"backupJob":{"status":""},"proof":""})json",
       {"state", "computer-1", "vault-1", "0", "paused"}},
      {"empty",
       State{},
       R"json({"format":"cvn-sync","version":1,"computerId":"","syncId":"","seq":0,"status":"","freeBytes":0,"reserveBytes":0,"collections":[],"pinWaiting":[],"outbound":{"items":0,"bytes":0,"noSpace":false},"proof":""})json",
       {"state", "", "", "0", ""}},
  });
}

// The same parts that the State and Reply tests nest, written alone, with the blank forms those
// messages do not cover.
TEST(RecordsTest, StateParts) {
  check<PhoneInfo>({
      {"full",
       PhoneInfo{"Anna's phone", "Pixel 8", "android"},
       R"json({"name":"Anna's phone","model":"Pixel 8","platform":"android"})json",
       {}},
      {"empty", PhoneInfo{}, R"json({"name":"","model":"","platform":""})json", {}},
  });
  // Both flags are true here, a pairing that the State test leaves out. The empty case beside it
  // shows which keys of a fresh Collection are null and which are empty texts or false.
  PhoneCollection c;
  static_cast<CollectionInfo&>(c) = info();
  c.Locked = true;
  c.Open = true;
  check<PhoneCollection>({
      {"full",
       c,
       R"json({"id":"c1","parentId":"c0","name":"Trips \u003c\u0026\u003e","renamedAt":"2025-03-01T09:30:00.000Z","icon":"star","color":"blue","styledAt":"2025-03-02","locked":true,"open":true})json",
       {}},
      {"empty",
       PhoneCollection{},
       R"json({"id":"","parentId":null,"name":"","renamedAt":null,"icon":null,"color":null,"styledAt":null,"locked":false,"open":false})json",
       {}},
  });
  check<OutboundSummary>({
      {"full",
       OutboundSummary{3, 300, true},
       R"json({"items":3,"bytes":300,"noSpace":true})json",
       {}},
      {"empty", OutboundSummary{}, R"json({"items":0,"bytes":0,"noSpace":false})json", {}},
  });
  // The values go in by position: status, file, size, sha256, segments, reason. In the second case
  // the zeros and empty texts are dropped from the JSON, leaving the status by itself.
  check<BackupJob>({
      {"full",
       BackupJob{"ready", "b.cvbackup", 10, kSum, 2, "why"},
       R"json({"status":"ready","file":"b.cvbackup","size":10,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","segments":2,"reason":"why"})json",
       {}},
      {"status only",
       BackupJob{"preparing", "", 0, "", 0, ""},
       R"json({"status":"preparing"})json",
       {}},
  });
}

// After the kind and the batch ID comes one proof line per file, with six fields split by tabs:
// file, Collection ID, path joined by "/", name, size and sum. The name stands there as it is, "a
// <b>.jpg", while the JSON escapes it. A file at the top level keeps its empty fields, hence the
// three tabs in a row after 000002. A manifest with no files signs two lines.
TEST(RecordsTest, InManifest) {
  InManifest full;
  full.BatchID = "batch-1";
  full.SyncID = "vault-1";
  full.Files = {InFile{"000001", {"c2"}, {"Trips", "Rome"}, "a <b>.jpg", 10, kSum},
                InFile{"000002", {}, {}, "b.txt", 0, kSum}};
  full.Proof = "p";
  InManifest bare;
  bare.BatchID = "batch-2";
  // Some proof lines are split over two literals with no comma between them; the compiler joins
  // them into one line. A comma put there would turn one expected line into two.
  check<InManifest>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-1","syncId":"vault-1","files":[{"file":"000001","collectionId":"c2","collectionPath":["Trips","Rome"],"name":"a \u003cb\u003e.jpg","size":10,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},{"file":"000002","collectionId":null,"collectionPath":[],"name":"b.txt","size":0,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}],"proof":"p"})json",
       {"in", "batch-1",
        "000001\tc2\tTrips/Rome\ta "
        "<b>.jpg\t10\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "000002\t\t\tb.txt\t0\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},
      {"no files",
       bare,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-2","files":[],"proof":""})json",
       {"in", "batch-2"}},
  });
  // Takes the files from the manifest above, so each must write the same text alone as it does in
  // the list. A missing Collection is null, but a missing path is an empty list.
  check<InFile>({
      {"in a Collection",
       full.Files[0],
       R"json({"file":"000001","collectionId":"c2","collectionPath":["Trips","Rome"],"name":"a \u003cb\u003e.jpg","size":10,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})json",
       {}},
      {"top level",
       full.Files[1],
       R"json({"file":"000002","collectionId":null,"collectionPath":[],"name":"b.txt","size":0,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})json",
       {}},
  });
}

// The flag is signed as the word "true" or "false". Each file then gives four fields, file,
// status, item ID and reason, and an empty one keeps its tab: an imported file ends in a tab and a
// waiting one in two. The JSON drops the empty itemId and reason instead.
TEST(RecordsTest, InAck) {
  InAck full;
  full.BatchID = "batch-1";
  full.Complete = true;
  // One file with an item ID, one with a reason and one with neither, so each optional key is seen
  // both written and left out.
  full.Files = {InAckFile{"000001", "imported", "item-1", ""},
                InAckFile{"000002", "failed", "", "hash_mismatch"},
                InAckFile{"000003", "waiting_for_pin", "", ""}};
  full.Proof = "p";
  InAck bare;
  bare.BatchID = "batch-2";
  check<InAck>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-1","complete":true,"files":[{"file":"000001","status":"imported","itemId":"item-1"},{"file":"000002","status":"failed","reason":"hash_mismatch"},{"file":"000003","status":"waiting_for_pin"}],"proof":"p"})json",
       {"in-ack", "batch-1", "true", "000001\timported\titem-1\t",
        "000002\tfailed\t\thash_mismatch", "000003\twaiting_for_pin\t\t"}},
      {"incomplete, no files",
       bare,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-2","complete":false,"files":[],"proof":""})json",
       {"in-ack", "batch-2", "false"}},
  });
  check<InAckFile>({
      {"imported",
       full.Files[0],
       R"json({"file":"000001","status":"imported","itemId":"item-1"})json",
       {}},
      {"failed",
       full.Files[1],
       R"json({"file":"000002","status":"failed","reason":"hash_mismatch"})json",
       {}},
      {"bare", full.Files[2], R"json({"file":"000003","status":"waiting_for_pin"})json", {}},
  });
}

// Remaining is signed as the third line and written even at 0, so a batch with no items still has
// three proof lines. Each item adds one line of six fields: file, item ID, Collection ID, name,
// size and sum. Unlike an incoming file, it has no path field.
TEST(RecordsTest, OutManifest) {
  OutManifest full;
  full.BatchID = "batch-2";
  full.Remaining = 7;
  // Both entries belong to item-1, so the item ID may repeat within a batch; it is the file number
  // that tells the two apart.
  full.Items = {OutItem{"000001", "item-1", {"c1"}, "a.heic", 5, kSum},
                OutItem{"000002", "item-1", {}, "a.mov", 6, kSum}};
  full.Proof = "p";
  OutManifest bare;
  bare.BatchID = "batch-3";
  check<OutManifest>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-2","remaining":7,"items":[{"file":"000001","itemId":"item-1","collectionId":"c1","name":"a.heic","size":5,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},{"file":"000002","itemId":"item-1","collectionId":null,"name":"a.mov","size":6,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}],"proof":"p"})json",
       {"out", "batch-2", "7",
        "000001\titem-1\tc1\ta."
        "heic\t5\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "000002\titem-1\t\ta."
        "mov\t6\taaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},
      {"no items",
       bare,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-3","remaining":0,"items":[],"proof":""})json",
       {"out", "batch-3", "0"}},
  });
  check<OutItem>({
      {"in a Collection",
       full.Items[0],
       R"json({"file":"000001","itemId":"item-1","collectionId":"c1","name":"a.heic","size":5,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})json",
       {}},
      {"outside Collections",
       full.Items[1],
       R"json({"file":"000002","itemId":"item-1","collectionId":null,"name":"a.mov","size":6,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})json",
       {}},
  });
}

// Like InAck but without a completeness flag or item IDs, so each line has three fields. A saved
// item has no reason and its line ends in a tab, while its JSON has no reason key.
TEST(RecordsTest, OutAck) {
  OutAck full;
  full.BatchID = "batch-2";
  full.Items = {OutAckItem{"000001", "saved", ""}, OutAckItem{"000002", "failed", "io"}};
  full.Proof = "p";
  OutAck bare;
  bare.BatchID = "b";
  check<OutAck>({
      {"full",
       full,
       R"json({"format":"cvn-sync","version":1,"batchId":"batch-2","items":[{"file":"000001","status":"saved"},{"file":"000002","status":"failed","reason":"io"}],"proof":"p"})json",
       {"out-ack", "batch-2", "000001\tsaved\t", "000002\tfailed\tio"}},
      {"no items",
       bare,
       R"json({"format":"cvn-sync","version":1,"batchId":"b","items":[],"proof":""})json",
       {"out-ack", "b"}},
  });
  check<OutAckItem>({
      {"saved", full.Items[0], R"json({"file":"000001","status":"saved"})json", {}},
      {"failed", full.Items[1], R"json({"file":"000002","status":"failed","reason":"io"})json", {}},
  });
}

// The leading {} leaves the first part of the record, its format and version, at the defaults,
// which is why both cases write them. There is no proof key in this message and no proof lines are
// expected.
TEST(RecordsTest, Scan) {
  check<Scan>({
      {"full",
       Scan{{}, "computer-1", "vault-1", 44, "c2VhbGVk"},
       R"json({"format":"cvn-sync","version":1,"computerId":"computer-1","syncId":"vault-1","seq":44,"box":"c2VhbGVk"})json",
       {}},
      {"empty",
       Scan{},
       R"json({"format":"cvn-sync","version":1,"computerId":"","syncId":"","seq":0,"box":""})json",
       {}},
  });
  // An item outside Collections writes null for its Collection and false for sent, but an unknown
  // sum is left out. The size is written even when it is 0.
  check<ScanItem>({
      {"full",
       ScanItem{"id-1", {"c1"}, "a.jpg", 10, true, kSum},
       R"json({"id":"id-1","collectionId":"c1","name":"a.jpg","size":10,"sent":true,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})json",
       {}},
      {"bare",
       ScanItem{"id-2", {}, "b.jpg", 0, false, ""},
       R"json({"id":"id-2","collectionId":null,"name":"b.jpg","size":0,"sent":false})json",
       {}},
  });
}

// Unlike the sync messages, a fresh header has an empty format and version 0, so whoever builds
// one must fill in both. Follows also goes its own way: when unset it is written as null, where
// the optional parts of a Request lose their key.
TEST(RecordsTest, Backup) {
  BackupHeader update{
      "Ondrel-Backup",           3, "update", "b2", 2, BackupFollows{"b1", kSum, 1}, "vault-1",
      "2025-03-01T09:30:00.000Z"};
  BackupHeader full{"Ondrel-Backup", 2, "full", "b1", 1, std::nullopt, "vault-1", "2025-03-01"};
  check<BackupHeader>({
      {"update",
       update,
       R"json({"format":"Ondrel-Backup","version":3,"kind":"update","backup":"b2","sequence":2,"follows":{"id":"b1","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","sequence":1},"vault":"vault-1","created":"2025-03-01T09:30:00.000Z"})json",
       {}},
      {"full: follows null",
       full,
       R"json({"format":"Ondrel-Backup","version":2,"kind":"full","backup":"b1","sequence":1,"follows":null,"vault":"vault-1","created":"2025-03-01"})json",
       {}},
      {"empty",
       BackupHeader{},
       R"json({"format":"","version":0,"kind":"","backup":"","sequence":0,"follows":null,"vault":"","created":""})json",
       {}},
  });
  check<BackupFollows>({
      {"full",
       BackupFollows{"b1", kSum, 1},
       R"json({"id":"b1","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","sequence":1})json",
       {}},
  });
  check<RestoreStreamFile>({
      {"full",
       RestoreStreamFile{"b1.cvbackup", 100, "aGVhZA==", 40},
       R"json({"name":"b1.cvbackup","size":100,"head":"aGVhZA==","meta":40})json",
       {}},
  });
  // The stream's version is 1 without being set. An entry with size 0, an empty head and meta 0
  // still writes its four keys.
  RestoreStream stream;
  stream.Files = {RestoreStreamFile{"b1.cvbackup", 100, "aGVhZA==", 40},
                  RestoreStreamFile{"b2.cvbackup", 0, "", 0}};
  check<RestoreStream>({
      {"two files",
       stream,
       R"json({"version":1,"files":[{"name":"b1.cvbackup","size":100,"head":"aGVhZA==","meta":40},{"name":"b2.cvbackup","size":0,"head":"","meta":0}]})json",
       {}},
      {"none", RestoreStream{}, R"json({"version":1,"files":[]})json", {}},
  });
  // The state is always written; the reason is left out when empty, as for a restore that
  // succeeded.
  check<RestoreEnd>({
      {"restored", RestoreEnd{"restored", ""}, R"json({"state":"restored"})json", {}},
      {"failed",
       RestoreEnd{"failed", "no space"},
       R"json({"state":"failed","reason":"no space"})json",
       {}},
  });
}

// Absent keys and nulls leave a field as a fresh record has it, except the
// header, which reads as empty so that it never passes the check; unknown
// keys are passed over.
TEST(RecordsTest, ReadingAbsentAndNullKeys) {
  // Compare the empty case of the Hello test: a fresh Hello writes "cvn-sync" and 1, but one read
  // from {} writes "" and 0. So reading has to clear these two first and not leave the defaults
  // standing.
  checkReading<Hello>({
      {"nothing", "{}",
       R"json({"format":"","version":0,"computerId":"","nonce":"","name":"","os":"","app":""})json"},
      {"nulls", R"({"format":null,"version":null,"computerId":null,"secret":null,"nonce":null})",
       R"json({"format":"","version":0,"computerId":"","nonce":"","name":"","os":"","app":""})json"},
  });
  // The two raw strings join into one object. With format and version given, they are kept, and
  // the nulls for syncId, seq, phone and proof leave those keys out when the reply is written
  // again.
  checkReading<Reply>({
      {"nulls",
       R"({"format":"cvn-sync","version":1,"syncId":null,"seq":null,"phone":null,)"
       R"("proof":null,"future":{"x":[1]}})",
       R"json({"format":"cvn-sync","version":1,"computerId":"","nonce":"","status":""})json"},
  });
  // A null outbound stays unset and writes no key, while an outbound of {} counts as an ask with a
  // limit of 0. Lists differ from that: a null list reads as an empty one and is written as [].
  checkReading<Request>({
      {"nulls", R"({"collections":null,"pin":null,"outbound":null,"backup":null,"end":null})",
       R"json({"format":"","version":0,"computerId":"","seq":0,"proof":"","collections":[],"pin":[],"end":false})json"},
      {"partial parts",
       R"({"collections":[{"id":"c1","parentId":null}],"outbound":{},)"
       R"("backup":{"have":null}})",
       R"json({"format":"","version":0,"computerId":"","seq":0,"proof":"","collections":[{"id":"c1","parentId":null,"name":"","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false}],"pin":[],"outbound":{"maxBytes":0},"end":false,"backup":{"have":[]}})json"},
  });
  // Outbound is a fixed part of State, so null gives zeros instead of removing the key, and
  // {"items":1} fills one field and leaves the other two at their defaults. The job is optional:
  // null leaves it unset, {} makes a blank one.
  checkReading<State>({
      {"nulls", R"({"collections":null,"outbound":null,"backupJob":null,"scan":null})",
       R"json({"format":"","version":0,"computerId":"","syncId":"","seq":0,"status":"","freeBytes":0,"reserveBytes":0,"collections":[],"pinWaiting":[],"outbound":{"items":0,"bytes":0,"noSpace":false},"proof":""})json"},
      {"partial parts", R"({"collections":[{}],"outbound":{"items":1},"backupJob":{}})",
       R"json({"format":"","version":0,"computerId":"","syncId":"","seq":0,"status":"","freeBytes":0,"reserveBytes":0,"collections":[{"id":"","parentId":null,"name":"","renamedAt":null,"icon":null,"color":null,"styledAt":null,"locked":false,"open":false}],"pinWaiting":[],"outbound":{"items":1,"bytes":0,"noSpace":false},"backupJob":{"status":""},"proof":""})json"},
  });
  checkReading<InManifest>({
      {"partial file", R"({"files":[{"file":"000001","collectionPath":null}]})",
       R"json({"format":"","version":0,"batchId":"","files":[{"file":"000001","collectionId":null,"collectionPath":[],"name":"","size":0,"sha256":""}],"proof":""})json"},
  });
  // A follows of null stays null, but an object with just an ID becomes a set value whose sum is
  // empty and whose sequence is 0.
  checkReading<BackupHeader>({
      {"nulls", R"({"format":null,"follows":null,"sequence":null})",
       R"json({"format":"","version":0,"kind":"","backup":"","sequence":0,"follows":null,"vault":"","created":""})json"},
      {"partial follows", R"({"follows":{"id":"b0"}})",
       R"json({"format":"","version":0,"kind":"","backup":"","sequence":0,"follows":{"id":"b0","sha256":"","sequence":0},"vault":"","created":""})json"},
  });
  // This version keeps its default of 1 through a null, unlike the version in the message header,
  // which reads as 0.
  checkReading<RestoreStream>({
      {"nulls", R"({"version":null,"files":null})", R"json({"version":1,"files":[]})json"},
  });
}

// A value of the wrong type fails to read, with the reason; a record given
// something other than an object reads as a fresh one, but for the two that
// check it ("read" is a success).
TEST(RecordsTest, ValuesOfTheWrongType) {
  // Each row holds a read that runs later, in the loop, and the whole error text expected from it.
  // The word "read" stands for success, so both outcomes can be compared as one string.
  struct Bad {
    std::string what;
    std::function<Status()> read;
    std::string error;  // or "read"
  };
  // Each call copies a fresh record and the text into the returned function, so the rows share
  // nothing. It is mutable because Decode writes into the captured record, which a plain lambda
  // would hold as const.
  auto decode = [](auto record, std::string text) {
    return [record, text]() mutable { return json::Decode(text, record); };
  };
  // The rows reach into lists and nested records as well as top-level keys. Phone and backupJob
  // are records given a text and a list, and they still read; a Backup header and a restore end
  // refuse the same kind of input with their own message. 1e300 is a valid JSON number but far
  // beyond a 64-bit integer, so the error is about range and names the key.
  std::vector<Bad> cases = {
      {"hello nonce", decode(Hello{}, R"({"nonce":1})"), "type must be string, but is number"},
      {"reply seq", decode(Reply{}, R"({"seq":"1"})"), "type must be number, but is string"},
      {"reply phone", decode(Reply{}, R"({"phone":"x"})"), "read"},
      {"request collections", decode(Request{}, R"({"collections":{}})"),
       "type must be array, but is object"},
      {"request pin item", decode(Request{}, R"({"pin":[1]})"),
       "type must be string, but is number"},
      {"state backupJob", decode(State{}, R"({"backupJob":[]})"), "read"},
      {"inack complete", decode(InAck{}, R"({"complete":"yes"})"),
       "type must be boolean, but is string"},
      {"outmanifest item size", decode(OutManifest{}, R"({"items":[{"size":"big"}]})"),
       "type must be number, but is string"},
      {"collection id", decode(PhoneCollection{}, R"({"parentId":3})"),
       "type must be string, but is number"},
      {"backup header not an object", decode(BackupHeader{}, "[]"),
       "a Backup header is not an object"},
      {"end not an object", decode(RestoreEnd{}, "3"), "end.json is not an object"},
      {"seq fraction too large", decode(Request{}, R"({"seq":1e300})"),
       R"json(number out of range for key "seq")json"},
  };
  for (const auto& c : cases) {
    auto got = c.read();
    // The error is asked for only when the read failed. A read that wrongly succeeds shows as
    // "read" against the expected message, and the loop goes on to the remaining rows.
    const std::string outcome = got ? "read" : got.error().Text();
    EXPECT_EQ(outcome, c.error) << c.what;
  }
}

}  // namespace
}  // namespace cvn::protocol
