// SPDX-License-Identifier: LicenseRef-proprietary
// The records the Computer folder and the home folder keep on disk, in one
// table per kind: the exact JSON each writes and that reading it back gives
// the same record. The texts were taken from the records as they were
// written field by field, so a stored file reads and writes as it always has.
#include <gtest/gtest.h>

#include "base/json.h"
#include "folder/collmeta.h"
#include "folder/config.h"
#include "folder/folder.h"
#include "folder/phone_cache.h"
#include "testing/records.h"

namespace cvn::folder {
namespace {

using cvn::testing::CheckReadings;
using cvn::testing::CheckRecords;
using cvn::testing::ReadingCase;
using cvn::testing::RecordCase;

// Pins the stored JSON of four record types, one test per type. Each test builds records in memory
// and passes them with their exact text to CheckRecords. CheckReadings then takes texts with keys
// missing, null or unknown, paired with what the record writes after reading them. Expected texts
// are compared to the letter, so key order, escapes and the choice between null and an absent key
// all count. The tests share no state.
TEST(FolderRecordsTest, CollMeta) {
  CollMeta styled;
  styled.ID = "c1";
  styled.Name = "Trips <&>";
  styled.RenamedAt = {"2025-03-01T09:30:00.000Z"};
  styled.Icon = {"star"};
  styled.Color = {"#7C86FF"};
  styled.StyledAt = {"2025-03-02T09:30:00.000Z"};
  styled.LockOnPhone = true;
  // Only id and name are set, so the four optional members are written as null instead of being
  // left out, and lockOnPhone as false.
  CollMeta bare;
  bare.ID = "c2";
  bare.Name = "Top";
  CheckRecords<CollMeta>({
      {"styled",
       styled,
       R"json({"format":"cvn-folder","version":1,"id":"c1","name":"Trips \u003c\u0026\u003e","renamedAt":"2025-03-01T09:30:00.000Z","icon":"star","color":"#7C86FF","styledAt":"2025-03-02T09:30:00.000Z","lockOnPhone":true})json",
       {}},
      {"bare",
       bare,
       R"json({"format":"cvn-folder","version":1,"id":"c2","name":"Top","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false})json",
       {}},
  });
  // A null counts the same as a missing key: the field keeps its default. So format and version
  // come back as "cvn-folder" and 1 even when the text says null for both.
  CheckReadings<CollMeta>({
      {"nothing", "{}",
       R"json({"format":"cvn-folder","version":1,"id":"","name":"","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false})json"},
      {"nulls", R"({"format":null,"version":null,"id":null,"icon":null,"lockOnPhone":null})",
       R"json({"format":"cvn-folder","version":1,"id":"","name":"","renamedAt":null,"icon":null,"color":null,"styledAt":null,"lockOnPhone":false})json"},
  });
}

TEST(FolderRecordsTest, Config) {
  Config full;
  full.ComputerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
  full.Secret = "c2HnmnD0DLXtG5HojN8iFCViWDUjy0VnamY0XMJtU8N";
  full.Folder = "/home/anna/Ondrel";
  full.BackupFolder = "/media/anna/Backups";
  full.ReportURL = "https://example.invalid/report";
  // The home path is set but occurs in none of the expected texts: it belongs to the record in
  // memory, not to the stored one.
  full.home = "/home/anna/.config/Ondrel";
  // Unlike the null members of CollMeta, an empty BackupFolder or ReportURL drops its key
  // altogether. The "empty" case shows that this holds for these two alone: computerId, secret and
  // folder are still written as "".
  Config bare = full;
  bare.BackupFolder.clear();
  bare.ReportURL.clear();
  CheckRecords<Config>({
      {"full",
       full,
       R"json({"computerId":"0f8fad5b-d9cb-469f-a165-70867728950e","secret":"c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I","folder":"/home/anna/Ondrel","backupFolder":"/media/anna/Backups","reportUrl":"https://example.invalid/report"})json",
       {}},
      {"bare",
       bare,
       R"json({"computerId":"0f8fad5b-d9cb-469f-a165-70867728950e","secret":"c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I","folder":"/home/anna/Ondrel"})json",
       {}},
      {"empty", Config{}, R"json({"computerId":"","secret":"","folder":""})json", {}},
  });
  // The unknown key "later" is accepted but not carried over, so reading and writing such a text
  // loses it. The secret, absent here, comes out as "".
  CheckReadings<Config>({
      {"nulls and unknown keys", R"({"computerId":null,"folder":"/f","later":[1,2]})",
       R"json({"computerId":"","secret":"","folder":"/f"})json"},
  });
}

TEST(FolderRecordsTest, Folder) {
  Folder picked;
  // Root is set but not written; the stored text holds just syncId and picks.
  picked.Root = "/home/anna/Ondrel";
  picked.SyncID = "vault-1";
  // A pick of false is kept as an entry, so "c1" set to false stays distinct from a Collection
  // with no entry at all.
  picked.Picks = {{".", true}, {"c1", false}, {"c2", true}};
  CheckRecords<Folder>({
      {"picked",
       picked,
       R"json({"syncId":"vault-1","picks":{".":true,"c1":false,"c2":true}})json",
       {}},
      {"empty", Folder{}, R"json({"syncId":"","picks":{}})json", {}},
  });
  CheckReadings<Folder>({
      {"nulls", R"({"syncId":null,"picks":null})", R"json({"syncId":"","picks":{}})json"},
  });
}

TEST(FolderRecordsTest, PhoneCache) {
  PhoneCache seen;
  seen.Phone = protocol::PhoneInfo{"Anna's phone", "Pixel 8", "android"};
  // Fields not set here are still written with their defaults, such as freeBytes 0, an empty
  // collections list and a whole outbound object.
  protocol::State state;
  state.ComputerID = "computer-1";
  state.SyncID = "vault-1";
  state.Seq = 7;
  state.Status = "ready";
  state.Proof = "p";
  seen.State = state;
  // State is left unset, and the key is then written as null, not omitted.
  PhoneCache phoneOnly;
  phoneOnly.Phone = seen.Phone;
  CheckRecords<PhoneCache>({
      {"phone and state",
       seen,
       R"json({"phone":{"name":"Anna's phone","model":"Pixel 8","platform":"android"},"state":{"format":"cvn-sync","version":1,"computerId":"computer-1","syncId":"vault-1","seq":7,"status":"ready","freeBytes":0,"reserveBytes":0,"collections":[],"pinWaiting":[],"outbound":{"items":0,"bytes":0,"noSpace":false},"proof":"p"}})json",
       {}},
      {"phone only: state null",
       phoneOnly,
       R"json({"phone":{"name":"Anna's phone","model":"Pixel 8","platform":"android"},"state":null})json",
       {}},
  });
  // The two members treat null differently: phone becomes an object of three empty strings, while
  // state stays null.
  CheckReadings<PhoneCache>({
      {"nulls", R"({"phone":null,"state":null})",
       R"json({"phone":{"name":"","model":"","platform":""},"state":null})json"},
  });
}

}  // namespace
}  // namespace cvn::folder
