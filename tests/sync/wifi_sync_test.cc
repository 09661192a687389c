// SPDX-License-Identifier: LicenseRef-proprietary
// A whole Sync both ways through the Wi-Fi link to the simulator's Browser
// mode: the engine does not care which link carries the files.
#include <gmock/gmock.h>

#include "links/wifi/wifi.h"
#include "phonesim/browser.h"
#include "sync/scan.h"
#include "sync_fixture.h"

namespace cvn::sync {
namespace {

class WifiSync : public SyncFixture {
 protected:
  // The simulated phone, holding an item the user added while the app was
  // not answering, with its Browser mode on and a Wi-Fi link signed in to it
  // (null when that failed).
  std::shared_ptr<links::wifi::Transport> beachPhoneOverWifi() {
    auto& phone = startSim();
    stopPhone();
    EXPECT_TRUE(phone.AddItem({{"beach.jpg", "sand and sea", ""}}, ""));
    EXPECT_TRUE(phone.Save());
    stopping = false;
    phoneTask = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(3), [this] { return !stopping.load(); }, [](const Error&) {});
    });
    phonesim::BrowserOptions bo;
    bo.Passcode = "secret";
    browser = std::make_unique<phonesim::Browser>(phoneDir(), bo);
    EXPECT_TRUE(browser->Start("127.0.0.1", 0));
    auto wifi = links::wifi::SignIn("127.0.0.1:" + std::to_string(browser->Port()), bo.Code,
                                    "secret", false);
    EXPECT_TRUE(wifi) << wifi.error().Text();
    return wifi.value_or(nullptr);
  }
  std::unique_ptr<phonesim::Browser> browser;
};

// Over one link, and over as many at once as the link allows (the window
// hands the engine its one session again for each).
TEST_F(WifiSync, FilesGoUpAndItemsComeDownThroughTheWifiLink) {
  for (bool more : {false, true}) {
    SCOPED_TRACE(more ? "several links" : "one link");
    // Each case from nothing: no Computer folder, ledger, phone or simulator memory.
    browser.reset();
    stopPhone();
    stopping = false;
    for (const std::string& p :
         {computer(), phoneDir(), std::string(dir / "home"), std::string(dir / "sim")}) {
      ASSERT_TRUE(platform::RemoveAll(p));
    }
    SetUp();
    std::string big(5 << 20, 'b');  // more than one 4 MiB request
    big[4 << 20] = 'c';
    dir.Write("computer/a.jpg", "aaaa");
    dir.Write("computer/big.mov", big);
    for (int i = 0; i < 6; i++)
      dir.Write("computer/Trip/p" + std::to_string(i) + ".jpg", std::string(300'000 + i, 'p'));
    pickRoot();
    auto wifi = beachPhoneOverWifi();
    ASSERT_TRUE(wifi);
    opts.Transport = wifi;
    opts.ToPhone = true;
    opts.ToComputer = true;
    opts.Wait = 5s;
    int opened = 0;
    if (more) {
      opts.More = [&]() -> Result<protocol::TransportPtr> {
        opened++;
        return protocol::TransportPtr(wifi);
      };
    }

    RunResult r = Sync(cfg, folder, opts);
    EXPECT_EQ(r.State, "done") << r.Error;
    EXPECT_EQ(r.Sent, 8);
    EXPECT_EQ(r.Received, 1);
    EXPECT_EQ(dir.Read("computer/beach.jpg"), "sand and sea");
    EXPECT_GE(browser->Count("sync/write"), 9);
    EXPECT_EQ(opened, more ? wifi->Can().Links : 0);

    RunResult again = Sync(cfg, folder, opts);
    EXPECT_EQ(again.State, "done") << again.Error;
    EXPECT_EQ(again.Sent, 0);
    EXPECT_EQ(again.Received, 0);
    stopPhone();
    opts.More = nullptr;
  }
}

// The scan list comes through the sealed answers like any file; a byte
// changed on the way is refused and nothing is kept of that scan.
TEST_F(WifiSync, AScanThroughTheWifiLinkAndOneWhoseAnswerWasChangedOnTheWay) {
  dir.Write("computer/a.jpg", "aaaa");
  auto wifi = beachPhoneOverWifi();
  ASSERT_TRUE(wifi);
  opts.Transport = wifi;
  opts.Wait = 5s;

  ScanResult r = ScanPhone(cfg, folder, opts);
  ASSERT_EQ(r.State, "done") << r.Error;
  ASSERT_TRUE(r.Report);
  ScanCounts total;
  total.Down = 1;  // the phone's beach.jpg
  total.Only = 1;  // a.jpg, not picked
  EXPECT_EQ(r.Report->Total, total);
  const int64_t reads = browser->Count("sync/read");
  EXPECT_GT(reads, 0);

  browser->FlipReadsOf("scan.json");
  ScanResult flipped = ScanPhone(cfg, folder, opts);
  EXPECT_EQ(flipped.State, "error");
  EXPECT_THAT(flipped.Error, ::testing::HasSubstr("does not open"));
  EXPECT_FALSE(flipped.Report);
  stopPhone();
}

}  // namespace
}  // namespace cvn::sync
