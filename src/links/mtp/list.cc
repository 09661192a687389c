// SPDX-License-Identifier: LicenseRef-proprietary

#include <string>

#include "base/path.h"
#include "base/try.h"
#include "links/mtp/mtp.h"
#include "platform/platform.h"

namespace cvn::links::mtp {
namespace detail {

// Hands out a reference to one function-local static, so assigning through it swaps the lister for
// each later List and Open. It is built on the first call and starts as systemPhones.
phoneLister& listPhones() {
  static phoneLister lister = systemPhones;
  return lister;
}

bool appleOnCableUnder(const std::string& sysRoot) {
  // A folder that can't be read counts as no Apple device, and an entry without a readable
  // idVendor is passed over.
  auto devices = platform::ReadDir(sysRoot);
  if (!devices) return false;
  for (const auto& d : *devices) {
    auto vendor = platform::ReadFile(path::Join(path::Join(sysRoot, d.Name), "idVendor"));
    // A prefix test, because the kernel ends the attribute with a newline: the text read is
    // "05ac\n", not "05ac".
    if (vendor && vendor->starts_with("05ac")) return true;
  }
  return false;
}

}  // namespace detail

namespace {

// Opens the phone and walks to its exchange folder without creating
// anything; the capacity comes along while the phone is open.
Status look(detail::phone& p) {
  auto c = TRY(p.open());
  Transport link(std::move(c));
  // The outcome of this walk is what List turns into a state. It is kept in found so that the link
  // can be closed before it is returned.
  auto found = link.Find(".");
  if (found) p.device.Capacity = link.Capacity().value_or(0);
  (void)link.Close();
  return found;
}

}  // namespace

Result<std::vector<protocol::Device>> List() {
  auto phones = TRY(detail::listPhones()());
  std::vector<protocol::Device> out;
  for (auto& p : phones) {
    // A phone that fails here still gets its entry with a state. Only a failure of the lister
    // itself fails the whole listing.
    auto looked = look(p);
    if (looked) {
      p.device.State = "ready";
    } else if (Is(looked.error(), detail::ErrNoStorage)) {
      p.device.State = "locked";
    } else if (Is(looked.error(), ErrNotFound)) {
      p.device.State = "app_missing";
    } else {
      p.device.State = "error";
      p.device.Error = looked.error().Text();
    }
    out.push_back(std::move(p.device));
  }
  return out;
}

Result<protocol::TransportPtr> Open(const std::string& id) {
  std::string want = id;
  // Without an id, List opens each phone to learn its state, and the chosen one is opened again
  // below. With one phone ready and another locked, the ready one is taken; two ready ones are
  // refused.
  if (want.empty()) {
    auto devices = TRY(List());
    std::vector<std::string> ready;
    for (const auto& d : devices)
      if (d.State == "ready") ready.push_back(d.ID);
    if (ready.empty()) return Fail("no Android phone with Ondrel on the cable");
    if (ready.size() > 1) {
      return Fail(std::to_string(ready.size()) +
                  " Android phones on the cable: give android:<id> (cvn devices lists them)");
    }
    want = ready[0];
  }
  // Listed afresh, so a phone unplugged since List ran ends in the error at the bottom.
  auto phones = TRY(detail::listPhones()());
  for (auto& p : phones) {
    if (p.device.ID != want) continue;
    auto c = TRY(p.open());
    return protocol::TransportPtr(std::make_shared<Transport>(std::move(c)));
  }
  return Fail("Android phone " + want + " is not on the cable");
}

bool AppleOnCable() {
  return detail::appleOnSystemCable();
}

}  // namespace cvn::links::mtp
