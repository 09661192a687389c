// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/open/registry.h"

#include "links/adb/adb.h"
#include "links/dir/dir.h"
#include "links/iphone/iphone.h"
#include "links/mtp/mtp.h"
#include "platform/platform.h"

namespace cvn::links {
namespace {

// Holds the fixed table of links and answers questions about a spec from the row it matches.
// LinkOf tries the rows in order; AbilitiesOf and FastSpec build on its result, so a new row
// reaches them without further code. Row pointers stay valid for the whole run because the table
// is static. openDir serves the "dir" row and takes a path that exists as a directory.
Result<protocol::TransportPtr> openDir(const std::string& dir) {
  auto info = platform::Stat(dir);
  if (dir.empty() || !info || !info->dir) return Fail("phone folder " + dir + " not found");
  auto abs = platform::Absolute(dir);
  if (!abs) return Fail(std::move(abs).error());
  return protocol::TransportPtr(std::make_shared<Dir>(*abs));
}

// The iPhone link waits for the phone inside its reads: only closing it ends
// such a wait. The Browser-mode session is opened by the window's sign-in.
const Link kLinks[] = {
    {"iphone", "ios", true, true, iphone::Open, {.StopByClosing = true}, ""},
    {"android", "android", true, true, mtp::Open, {}, "adb"},
    {"adb", "android", true, true, adb::Open, {}, "adb"},
    {"dir", "", false, true, openDir, {}, ""},
    {"wifi", "", true, false, nullptr, {.HeldBySession = true, .Restore = false}, ""},
};

}  // namespace

std::span<const Link> Registry() {
  return kLinks;
}

const Link* LinkOf(const std::string& spec, std::string* rest) {
  for (const auto& link : kLinks) {
    const std::string_view s = spec;
    if (link.Bare && s == link.Word) {
      if (rest) rest->clear();
      return &link;
    }
    // The colon must follow the word directly, so "adbx:1" is not "adb"; "adb:" matches with an
    // empty rest.
    if (link.Named && s.size() > link.Word.size() && s.starts_with(link.Word) &&
        s[link.Word.size()] == ':') {
      if (rest) *rest = spec.substr(link.Word.size() + 1);
      return &link;
    }
  }
  return nullptr;
}

Abilities AbilitiesOf(const std::string& spec) {
  const Link* link = LinkOf(spec);
  return link ? link->Can : Abilities{};
}

std::optional<std::string> FastSpec(const std::string& spec) {
  std::string rest;
  const Link* link = LinkOf(spec, &rest);
  if (link == nullptr || link->Fast.empty()) return std::nullopt;
  std::string fast(link->Fast);
  // A bare word stays bare: "android" gives "adb", not "adb:".
  return spec == link->Word ? fast : fast + ":" + rest;
}

}  // namespace cvn::links
