// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link: its multiplexer client (libimobiledevice on Linux, our own
// under wine) against the fake multiplexer, whose phone keeps its Documents
// container in a fresh folder.
#include "contract.h"
#include "links/iphone/fake_cable.h"
#include "links/iphone/iphone.h"

namespace cvn::contract {
namespace {

constexpr const char* kSerial = "00008110-000A1B2C3D4E5F60";

fakeios::PhoneSetup setup(bool serviceTLS) {
  fakeios::PhoneSetup p = cvn::testing::readyPhone(kSerial);
  p.ServiceTLS = serviceTLS;
  return p;
}

// Lockdown's session is always encrypted; with serviceTLS the house-arrest
// connections carrying AFC are too.
struct IPhonePhone : Phone {
  explicit IPhonePhone(bool serviceTLS) : cable({setup(serviceTLS)}) {
    auto t = links::iphone::Open("");
    EXPECT_TRUE(t) << t.error().Text();
    if (t) link = *t;
#ifndef _WIN32
    // The phone answers every write to that file with status 18, as a full
    // iPhone does. The Linux program under wine takes no faults.
    failWrites = [this](const std::string& path) {
      cable.server().SetFaults(kSerial, {.FullPaths = {path}});
    };
#endif
  }
  cvn::testing::FakeCable cable;
};

std::unique_ptr<Phone> iphone(bool serviceTLS) {
#ifdef _WIN32
  if (!cvn::testing::FakeiosAtHand()) return nullptr;
#endif
  return std::make_unique<IPhonePhone>(serviceTLS);
}

const LinkFactory iphoneLink{"iphone", [] { return iphone(false); }};
const LinkFactory iphoneServiceTLS{"iphone_service_tls", [] { return iphone(true); }};

INSTANTIATE_TEST_SUITE_P(IPhone, TransportContract, ::testing::Values(iphoneLink, iphoneServiceTLS),
                         LinkName);

}  // namespace
}  // namespace cvn::contract
