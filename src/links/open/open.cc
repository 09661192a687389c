// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/open/open.h"

#include "base/quote.h"
#include "links/adb/adb.h"
#include "links/dir/dir.h"
#include "links/iphone/iphone.h"
#include "links/mtp/mtp.h"
#include "platform/platform.h"

namespace cvn::links {
namespace {

// Whether spec is the link word alone or the word followed by ":".
bool hasPrefix(const std::string& spec, const std::string& word, std::string& rest) {
  if (spec == word) {
    rest.clear();
    return true;
  }
  // The colon is required: "adb:7" gives "7" and "adb:" gives an empty rest, like "adb" alone, but
  // "adbx" does not match.
  if (spec.starts_with(word + ":")) {
    rest = spec.substr(word.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

Result<protocol::TransportPtr> OpenPhone(const std::string& spec) {
  std::string rest;
  if (hasPrefix(spec, "iphone", rest)) {
    return iphone::Open(rest);
  }
  if (hasPrefix(spec, "android", rest)) return mtp::Open(rest);
  if (hasPrefix(spec, "adb", rest)) return adb::Open(rest);
  // There is no bare form here: "dir" alone falls through to the unknown phone error.
  if (spec.starts_with("dir:")) {
    std::string dir = spec.substr(4);
    auto info = platform::Stat(dir);
    if (dir.empty() || !info || !info->dir) return Fail("phone folder " + dir + " not found");
    // A relative path is resolved once, here, so a later change of the working directory does not
    // move the phone folder.
    auto abs = platform::Absolute(dir);
    if (!abs) return Fail(std::move(abs).error());
    return protocol::TransportPtr(std::make_shared<Dir>(*abs));
  }
  return Fail("unknown phone " + Quote(spec));
}

}  // namespace cvn::links
