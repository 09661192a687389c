// SPDX-License-Identifier: LicenseRef-proprietary
// devices: the phones on the cable and what to give --phone for each.
#include "cli/run.h"
#include "links/open/listings.h"
#include "platform/platform.h"

namespace cvn::cli {
using namespace detail;
namespace {

// One row: the Device's fields, then where it came from and how to name it.
json::Json deviceDoc(const protocol::Device& d, const std::string& platform,
                     const std::string& phone, const std::string& mode) {
  json::Json row = json::Json::object();
  row["id"] = d.ID;
  row["name"] = d.Name;
  row["model"] = d.Model;
  // A zero leaves the key out, so readers of the JSON must treat linkMbps and capacityBytes as
  // optional, like error and mode.
  if (d.LinkMbps != 0) row["linkMbps"] = d.LinkMbps;
  if (d.Capacity != 0) row["capacityBytes"] = d.Capacity;
  row["state"] = d.State;
  if (!d.Error.empty()) row["error"] = d.Error;
  row["platform"] = platform;
  row["phone"] = phone;
  if (!mode.empty()) row["mode"] = mode;
  return row;
}

}  // namespace

// Asks three sources in turn: iPhones, Android phones over MTP, then adb. Each fills rows for the
// JSON and lines for the text side by side, and print picks one of them. A source that fails adds
// its error and the next is still asked, so the exit code is 0 even then; scripts must look at
// iphoneDriver, androidError and adbError. Rows are not merged across sources: a phone listed by
// both Android sources has two, told apart by phone and mode.
int run::devices() {
  json::Json rows = json::Json::array();
  std::vector<std::string> lines;
  std::string driver = "ok", error, androidError, adbError;

  auto iphones = env.IPhones();
  if (!iphones) {
    const Error& e = iphones.error();
    bool silent = links::UsbmuxdSilent(e);
    // A silent usbmuxd is left out unless env.Apple() is true. driver then stays "ok", so the "No
    // phone on the cable." line below can still appear.
    if (!silent || env.Apple()) {
      driver = silent ? "driver_missing" : "error";
      error = e.Text();
      // Apple's driver comes with the Apple Devices app on Windows, with usbmuxd on Linux.
      std::string hint = std::string_view(platform::kOS) == "windows"
                             ? "install Apple Devices from the Microsoft Store"
                             : "install the usbmuxd package";
      lines.push_back(silent ? "iPhone driver missing: " + hint + ", then run cvn devices again."
                             : "iPhones: " + e.Text());
    }
  }
  // After a failure value_or gives an empty list, so the loop adds nothing and needs no check of
  // its own.
  for (const auto& d : iphones.value_or(std::vector<protocol::Device>{})) {
    rows.push_back(deviceDoc(d, "ios", "iphone:" + d.ID, ""));
    lines.push_back("iPhone  " + d.Name + " (" + d.Model + ")  " + d.State + "  " +
                    std::to_string(d.LinkMbps) + " Mbps  --phone iphone:" + d.ID);
  }

  auto androids = env.Androids();
  if (!androids) {
    androidError = androids.error().Text();
    lines.push_back("Android phones: " + androidError);
  }
  for (const auto& d : androids.value_or(std::vector<protocol::Device>{})) {
    rows.push_back(deviceDoc(d, "android", "android:" + d.ID, "mtp"));
    lines.push_back("Android " + d.Name + " (" + d.Model + ")  " + d.State +
                    "  --phone android:" + d.ID);
  }

  auto adbs = env.ADBs(env.Home);
  if (!adbs) {
    adbError = adbs.error().Text();
    lines.push_back("Fast mode: " + adbError);
  }
  for (auto d : adbs.value_or(std::vector<protocol::Device>{})) {
    // Zeroed so that deviceDoc leaves both keys out of adb rows; the loop takes d by value to
    // allow this.
    d.LinkMbps = 0;
    d.Capacity = 0;
    rows.push_back(deviceDoc(d, "android", "adb:" + d.ID, "adb"));
    lines.push_back("Android " + d.Name + " (" + d.Model + ")  " + d.State +
                    "  fast mode  --phone adb:" + d.ID);
  }

  // adbError is not tested here, so a fast mode error and this line can appear together.
  if (rows.empty() && driver == "ok" && androidError.empty()) {
    lines.push_back("No phone on the cable.");
  }
  json::Json doc = json::Json::object();
  doc["devices"] = rows;
  doc["iphoneDriver"] = driver;
  if (!error.empty()) doc["error"] = error;
  if (!androidError.empty()) doc["androidError"] = androidError;
  if (!adbError.empty()) doc["adbError"] = adbError;
  std::string text;
  // The break goes before each line but the first, as print adds the last one.
  for (const auto& l : lines)
    text += (text.empty() ? "" : "\n") + l;
  print(doc, text);
  return 0;
}

}  // namespace cvn::cli
