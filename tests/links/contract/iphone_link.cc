// SPDX-License-Identifier: LicenseRef-proprietary
// The iPhone link: the real multiplexer client library against the fake
// multiplexer, whose phone keeps its Documents container in a fresh folder.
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
    // The phone answers every write to that file with status 18, as a full iPhone does.
    failWrites = [this](const std::string& path) {
      cable.server().SetFaults(kSerial, {.FullPaths = {path}});
    };
  }
  cvn::testing::FakeCable cable;
};

const LinkFactory iphoneLink{"iphone", [] { return std::make_unique<IPhonePhone>(false); }};
const LinkFactory iphoneServiceTLS{"iphone_service_tls",
                                   [] { return std::make_unique<IPhonePhone>(true); }};

INSTANTIATE_TEST_SUITE_P(IPhone, TransportContract, ::testing::Values(iphoneLink, iphoneServiceTLS),
                         LinkName);

}  // namespace
}  // namespace cvn::contract
