// The simulator's scan list: what it seals for a request with "scan" set.
#include <gmock/gmock.h>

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
