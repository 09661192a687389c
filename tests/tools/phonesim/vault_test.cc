// SPDX-License-Identifier: LicenseRef-proprietary
// The simulator's saved vault: written by a saver that keeps the items' text
// between saves, it must read exactly as the whole vault encoded afresh.
#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "phonesim/vault.h"
#include "testing/temp_dir.h"

namespace cvn::phonesim {
namespace {

Vault sample() {
  Vault v;
  v.SyncID = "sync-1";
  v.Computers.push_back({"pc-1", "Desk <home> & away", "s3cret", 5, "allowed", 7, 0});
  v.Collections.push_back(protocol::PhoneCollection{});
  v.Collections.back().ID = "c-1";
  v.Collections.back().Name = "Trips";
  v.Items.push_back({"i-1", {"c-1"}, {{"one.jpg", 5, std::string(64, 'a'), "b1"}}, {"pc-1"}});
  v.Items.push_back({"i-2", {}, {{"two.heic", 3, "", "b2"}, {"two.mov", 4, "", "b3"}}, {}});
  return v;
}

TEST(VaultSaver, EverySaveReadsAsTheWholeVaultEncodedAfresh) {
  testing::TempDir dir;
  VaultSaver saver;
  Vault v = sample();
  // Each step changes one thing the file must show; "nothing" saves twice.
  const std::pair<const char*, std::function<void(Vault&)>> steps[] = {
      {"first save", [](Vault&) {}},
      {"nothing", [](Vault&) {}},
      {"a computer's request number", [](Vault& v) { v.Computers[0].Seq++; }},
      {"a holder", [](Vault& v) { v.Items[1].Holders.insert("pc-1"); }},
      {"a file's name", [](Vault& v) { v.Items[0].Files[0].Name = "uno.jpg"; }},
      {"a file's size", [](Vault& v) { v.Items[0].Files[0].Size = 6; }},
      {"a Collection moved to", [](Vault& v) { v.Items[1].CollectionID = {"c-1"}; }},
      {"an item added",
       [](Vault& v) {
         v.Items.push_back({"i-3", {}, {}, {}});
       }},
      {"an item gone", [](Vault& v) { v.Items.erase(v.Items.begin()); }},
      {"every item gone", [](Vault& v) { v.Items.clear(); }},
      {"an item again",
       [](Vault& v) {
         v.Items.push_back({"<&>", {}, {}, {"pc-1"}});
       }},
  };
  for (const auto& [what, change] : steps) {
    change(v);
    ASSERT_TRUE(saver.Save(dir.path(), v)) << what;
    EXPECT_EQ(dir.Read("vault.json"), json::Stored(json::Json(v))) << what;
    bool found = false;
    auto back = LoadVault(dir.path(), found);
    ASSERT_TRUE(back && found) << what;
    EXPECT_EQ(json::Json(*back), json::Json(v)) << what;
  }
}

}  // namespace
}  // namespace cvn::phonesim
