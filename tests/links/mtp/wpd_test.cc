// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link on Windows Portable Devices: the errors it maps, the Apple
// test on device paths, the one COM thread, and the listing on a system
// without the service (wine has none).
#include <objbase.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "links/mtp/conn.h"
#include "links/mtp/mtp.h"
#include "links/mtp/wpd.h"
#include "platform/windows_com.h"
#include "platform/wpd.h"
#include "protocol/transport.h"
#include "testing/linux_peer.h"

namespace cvn::links::mtp {
namespace {

namespace wpd = platform::wpd;

TEST(Wpd, HresultsKeepTheIdentitiesTheLinkBranchesOn) {
  struct Case {
    uint32_t hr;
    const Sentinel* kind;  // nullptr: none of ours
  };
  const Case cases[] = {
      {0x80070002, &ErrNotFound},          // ERROR_FILE_NOT_FOUND
      {0x80070003, &ErrNotFound},          // ERROR_PATH_NOT_FOUND
      {0x80070490, &ErrNotFound},          // ERROR_NOT_FOUND, E_ELEMENT_NOT_FOUND
      {0x80070005, &ErrPermission},        // E_ACCESSDENIED
      {0x8007048f, &wpd::ErrGone},         // ERROR_DEVICE_NOT_CONNECTED
      {0x8007001f, &wpd::ErrGone},         // ERROR_GEN_FAILURE, as an unplugged phone gives
      {0x80010108, &wpd::ErrGone},         // RPC_E_DISCONNECTED
      {0x80040154, &wpd::ErrUnavailable},  // REGDB_E_CLASSNOTREG
      {0x80004005, nullptr},               // E_FAIL
  };
  const Sentinel* all[] = {&ErrNotFound, &ErrPermission, &wpd::ErrGone, &wpd::ErrUnavailable};
  for (const auto& c : cases) {
    Error e = wpd::FromHresult(c.hr);
    char want[64];
    std::snprintf(want, sizeof want, "Windows Portable Devices: HRESULT 0x%08x", c.hr);
    SCOPED_TRACE(want);
    EXPECT_EQ(e.Text(), want);
    for (const Sentinel* kind : all)
      EXPECT_EQ(Is(e, *kind), kind == c.kind) << kind->Text;
  }
}

TEST(Wpd, AGoneDeviceIsALostConnectionThroughEveryWrapping) {
  Error gone = detail::linkError(Error::Wrap("list o12", wpd::FromHresult(0x8007048f)));
  EXPECT_TRUE(Is(gone, protocol::ErrConnectionLost));
  EXPECT_EQ(gone.Text(), "list o12: Windows Portable Devices: HRESULT 0x8007048f");
  Error missing = detail::linkError(Error::Wrap("stat o12", wpd::FromHresult(0x80070490)));
  EXPECT_FALSE(Is(missing, protocol::ErrConnectionLost));
  EXPECT_TRUE(Is(missing, ErrNotFound));
}

TEST(Wpd, AnAppleDeviceIsKnownByItsVendorInTheDevicePath) {
  const std::string android =
      "\\\\?\\usb#vid_18d1&pid_4ee1#0123456789abcdef#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  const std::string apple =
      "\\\\?\\usb#VID_05AC&PID_12A8&MI_00#7&1a2b3c&0&0000#{6ac27878-a6fa-4155-ba85-f98f491d4f33}";
  EXPECT_FALSE(detail::appleAmong({}));
  EXPECT_FALSE(detail::appleAmong({android}));
  EXPECT_TRUE(detail::appleAmong({android, apple}));
  // Another vendor whose product number reads like Apple's vendor: not Apple.
  EXPECT_FALSE(detail::appleAmong({"\\\\?\\usb#vid_1234&pid_05ac#1"}));
}

// Every call, from whichever thread, runs on one thread in the multithreaded apartment.
TEST(Wpd, EveryComCallRunsOnTheOneThreadInTheMultithreadedApartment) {
  std::mutex mu;
  std::set<std::thread::id> ran;
  std::vector<APTTYPE> kinds;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; i++) {
    callers.emplace_back([&] {
      for (int k = 0; k < 20; k++) {
        auto ok = platform::win::OnComThread([&] {
          APTTYPE type{};
          APTTYPEQUALIFIER qualifier{};
          HRESULT hr = CoGetApartmentType(&type, &qualifier);
          std::lock_guard lock(mu);
          ran.insert(std::this_thread::get_id());
          kinds.push_back(SUCCEEDED(hr) ? type : APTTYPE_CURRENT);
        });
        ASSERT_TRUE(ok) << ok.error().Text();
      }
    });
  }
  for (auto& t : callers)
    t.join();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_FALSE(ran.contains(std::this_thread::get_id()));
  ASSERT_EQ(kinds.size(), 80u);
  for (auto k : kinds)
    EXPECT_EQ(k, APTTYPE_MTA);
}

// Wine has no Windows Portable Devices: the listing says the service is
// unavailable, from any thread, and finds no Apple device.
TEST(Wpd, WithoutTheServiceTheListingSaysSo) {
  if (testing::UnixPath("C:/").empty()) GTEST_SKIP() << "this system may have the service";
  std::vector<std::thread> callers;
  std::vector<Result<std::vector<protocol::Device>>> listed(3);
  for (auto& l : listed)
    callers.emplace_back([&l] { l = List(); });
  for (auto& t : callers)
    t.join();
  for (const auto& l : listed) {
    ASSERT_FALSE(l);
    EXPECT_TRUE(Is(l.error(), wpd::ErrUnavailable));
    EXPECT_EQ(l.error().Text(),
              "the MTP service is unavailable: Windows Portable Devices: HRESULT 0x80040154");
  }
  EXPECT_FALSE(AppleOnCable());
  auto phones = detail::systemPhones();
  ASSERT_FALSE(phones);
  EXPECT_TRUE(Is(phones.error(), wpd::ErrUnavailable));
  auto opened = Open("");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(Is(opened.error(), wpd::ErrUnavailable));
  auto device = wpd::Open("\\\\?\\usb#vid_18d1&pid_4ee1#1", "Ondrel", 1);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().Text().rfind("open \\\\?\\usb#vid_18d1&pid_4ee1#1: ", 0), 0u)
      << device.error().Text();
}

}  // namespace
}  // namespace cvn::links::mtp
