// SPDX-License-Identifier: LicenseRef-proprietary
// The phones the window can reach, over every link.
#include "base/fold.h"
#include "links/adb/adb.h"
#include "links/open/listings.h"
#include "platform/platform.h"
#include "window/app.h"

namespace cvn::window {
namespace {

// Only these two exact speeds get a word; any other, 0 and 10000 included, gives an empty string.
std::string linkWord(int64_t mbps) {
  if (mbps == 480) return "USB 2";
  if (mbps == 5000) return "USB 3";
  return "";
}

Phone cablePhone(const protocol::Device& d, const char* kind, const char* fallback,
                 const char* platform) {
  Phone p;
  p.Spec = std::string(kind) + ":" + d.ID;
  p.Name = d.Name.empty() ? fallback : d.Name;
  p.Model = d.Model;
  p.State = d.State;
  p.Capacity = d.Capacity;
  p.Platform = platform;
  p.Link = linkWord(d.LinkMbps);
  return p;
}

}  // namespace

namespace detail {
// A model that folds to nothing matches no other, so two phones that both report no model are
// never paired.
bool sameModel(const std::string& a, const std::string& b) {
  auto ra = LettersAndDigitsLowered(a);
  return !ra.empty() && ra == LettersAndDigitsLowered(b);
}
}  // namespace detail

// Opens the phone named by CVN_PHONE as a probe and closes it at once; an unset variable, an empty
// opener or a failed open gives an empty list.
std::vector<Phone> EnvDevices(const Opener& open) {
  auto spec = platform::Getenv("CVN_PHONE");
  if (!spec || !open) return {};
  auto link = open(*spec);
  if (!link) return {};
  (void)(*link)->Close();
  Phone p;
  p.Spec = *spec;
  // No name before the phone has spoken: the page names it in its language.
  p.Name.clear();
  p.State = "ready";
  return {p};
}

// A listing that failed adds no phones but leaves those of the other listing and of env in place.
Devices CableDevices(const std::vector<Phone>& env, const Listing& iphones, const Listing& androids,
                     bool appleOnCable) {
  Devices out;
  out.Phones = env;
  std::string driver = "ok";
  if (!iphones && links::UsbmuxdSilent(iphones.error())) {
    driver = appleOnCable ? "driver_missing" : "ok";
  } else if (!iphones) {
    driver = "error";
  }
  if (iphones) {
    for (const auto& d : *iphones)
      out.Phones.push_back(cablePhone(d, "iphone", "iPhone", "ios"));
  }
  if (androids) {
    for (const auto& d : *androids)
      out.Phones.push_back(cablePhone(d, "android", "Android", "android"));
  }
  bool ready = false;
  // One ready phone, whatever its link, is enough to hold back DriverMissing.
  for (const auto& p : out.Phones)
    ready = ready || p.State == "ready";
  out.DriverMissing = driver == "driver_missing" && !ready;
  out.ADBMissing = false;
  return out;
}

Devices WithFast(Devices devices, const Listing& adb) {
  devices.ADBMissing = !adb && Is(adb.error(), links::adb::ErrNoPlatformTools);
  if (!adb) return devices;
  std::vector<const protocol::Device*> unmatched;
  for (const auto& d : *adb) {
    if (d.State != "ready") continue;
    // Equal IDs are settled first, so the match by model below sees only leftovers.
    auto it = std::find_if(devices.Phones.begin(), devices.Phones.end(),
                           [&](const Phone& p) { return p.Spec == "android:" + d.ID; });
    if (it != devices.Phones.end()) {
      it->FastSpec = "adb:" + d.ID;
    } else {
      unmatched.push_back(&d);
    }
  }
  Phone* only = nullptr;
  int count = 0;
  for (auto& p : devices.Phones) {
    if (p.Platform == "android" && p.FastSpec.empty()) {
      only = &p;
      count++;
    }
  }
  // Without a shared ID a pair is made only when there is no other choice: one android entry, in
  // whatever state, still lacking a FastSpec, and one leftover adb phone of the same model. With
  // two leftovers, both get entries of their own below.
  if (count == 1 && unmatched.size() == 1 && detail::sameModel(only->Model, unmatched[0]->Model)) {
    only->FastSpec = "adb:" + unmatched[0]->ID;
    unmatched.clear();
  }
  // Appending can reallocate Phones and leave only dangling, so the pairing must be finished
  // before this loop.
  for (const auto* d : unmatched) {
    Phone p;
    p.Spec = p.FastSpec = "adb:" + d->ID;
    p.Name = d->Name.empty() ? "Android" : d->Name;
    p.Model = d->Model;
    p.State = d->State;
    p.Platform = "android";
    devices.Phones.push_back(p);
  }
  return devices;
}

}  // namespace cvn::window
