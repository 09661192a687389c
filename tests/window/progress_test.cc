// SPDX-License-Identifier: LicenseRef-proprietary
// The one measure of a running Sync's progress: the live count of bytes
// written fills in the file in flight, bounded by the events' whole-file
// counts below and by what the plan sends above; the phone's confirmations
// are a second, lower mark.
#include <gtest/gtest.h>

#include "window/estimate.h"

namespace cvn::window::detail {
namespace {

TEST(Progress, OneCountForBarBytesAndFileInFlight) {
  window::Run sending;
  sending.ToPhone = {4, 4000, 0};
  sending.ToComputer = {1, 500, 0};
  sending.WrittenBytes = 2000;  // two whole files written
  sending.SentBytes = 1000;     // one of them confirmed
  sending.Sending = "A/big.mov";
  sending.SendingBytes = 1500;
  window::Run receiving = sending;
  receiving.Sending.clear();
  receiving.SendingBytes = 0;
  receiving.WrittenBytes = receiving.SentBytes = 4000;
  receiving.PulledBytes = 200;
  struct Case {
    const char* what;
    const window::Run* run;
    int64_t live;
    Progress want;
  };
  const Case cases[] = {
      {"another program's run: whole files only", &sending, 0, {2000, 1000, 4500, 0}},
      {"half of the file in flight written", &sending, 2750, {2750, 1000, 4500, 750}},
      {"the live count behind the events", &sending, 1200, {2000, 1000, 4500, 0}},
      {"more written than the plan sends (messages)", &sending, 9000, {4000, 1000, 4500, 1500}},
      {"receiving: the item being pulled counts", &receiving, 4100, {4200, 4000, 4500, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Progress p = progressOf(*c.run, c.live);
    EXPECT_EQ(p.Done, c.want.Done);
    EXPECT_EQ(p.Confirmed, c.want.Confirmed);
    EXPECT_EQ(p.Total, c.want.Total);
    EXPECT_EQ(p.Current, c.want.Current);
    EXPECT_LE(p.Confirmed, p.Done);
    EXPECT_LE(p.Done, p.Total);
  }
}

}  // namespace
}  // namespace cvn::window::detail
