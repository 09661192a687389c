// SPDX-License-Identifier: LicenseRef-proprietary
// The simulator's scan list: what it seals for a request with "scan" set.
#include <gmock/gmock.h>

#include "base/json.h"
#include "protocol/backup.h"
#include "protocol/gcm.h"
#include "protocol/scan.h"
#include "sim_fixture.h"

namespace cvn::phonesim {
namespace {

TEST_F(SimTest, ARequestForTheScanListIsAnsweredWithTheSealedVault) {
  pair();
  const std::string trips = sim->AddCollection("Trips", "", false).value();
  const std::string one = sim->AddItem({NewFile{"one.jpg", "first", ""}}, trips).value();
  const std::string two =
      sim->AddItem({NewFile{"two.heic", "photo", ""}, NewFile{"two.mov", "video", ""}}, "").value();
  protocol::State plain = request();
  EXPECT_EQ(plain.Scan, 1);
  EXPECT_FALSE(tmp.Has("phone/" + protocol::ScanName(cid))) << "only when asked";

  protocol::Request ask;
  ask.Scan = true;
  protocol::State answered = request(ask);
  EXPECT_EQ(answered.Seq, seq);
  auto list = protocol::ReadScan(link, secret, cid, answered.SyncID, seq);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (protocol::ScanItem{one, {trips}, "one.jpg", 5, false, Sha256Of("first")}));
  // Two files: one item of both sizes, without a single content hash.
  EXPECT_EQ((*list)[1], (protocol::ScanItem{two, {}, "two.heic", 10, false, ""}));

  // The file and the list inside it read as the encoder writes them whole.
  const std::string text = tmp.Read("phone/" + protocol::ScanName(cid));
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(text, json::Stored(*doc));
  auto gcm = protocol::GCM::New(protocol::ScanKey(secret, cid, answered.SyncID, seq));
  ASSERT_TRUE(gcm);
  auto box = protocol::FromBase64((*doc)["box"].get<std::string>());
  ASSERT_TRUE(box);
  auto inner = gcm->Open(*box, "");
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, json::Line(json::Array(*list)));

  // The next request's list is sealed for that request only.
  ASSERT_FALSE(protocol::ReadScan(link, secret, cid, answered.SyncID, seq + 1));
}

TEST_F(SimTest, AnAppWithoutScanListsSaysSoAndWritesNone) {
  o.Scan = 0;
  pair();
  protocol::Request ask;
  ask.Scan = true;
  protocol::State s = request(ask);
  EXPECT_EQ(s.Scan, 0);
  EXPECT_FALSE(tmp.Has("phone/" + protocol::ScanName(cid)));
  json::Json written = json::Parse(tmp.Read("phone/" + at("state.json"))).value();
  EXPECT_FALSE(written.contains("scan"));
}

}  // namespace
}  // namespace cvn::phonesim
