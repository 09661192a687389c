// SPDX-License-Identifier: LicenseRef-proprietary
// Names and relative paths from the phone and the user: CleanRel, localName,
// badName and ValidName, with the properties every caller relies on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "folder/names.h"
#include "folder/tree.h"
#include "protocol/names.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;

bool hasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20) return true;
  }
  return false;
}

// A name that passes stays one element inside its folder.
void mustStayInside(const std::string& name, const std::string& why) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    Broken(why + " passed a name that leaves its folder");
  }
}

void checkValidName(const std::string& s) {
  if (!cvn::protocol::ValidName(s)) return;
  mustStayInside(s, "ValidName");
  if (s.size() > 255 || hasControl(s) || !cvn::ValidUTF8(s)) Broken("ValidName passed a bad name");
}

void checkCleanRel(const std::string& s) {
  auto rel = cvn::folder::CleanRel(s);
  if (!rel) return;
  if (s.empty() || s == ".") {
    if (!rel->empty()) Broken("CleanRel of the root is not empty");
    return;
  }
  if (*rel != s) Broken("CleanRel changed a path it passed");
  // Names like "..photo" are fine; a ".." part is checked below with every part.
  if (rel->starts_with("/") || rel->starts_with("../"))
    Broken("CleanRel passed a path that climbs");
  size_t start = 0;
  for (;;) {
    size_t slash = rel->find('/', start);
    std::string part = rel->substr(start, slash == std::string::npos ? slash : slash - start);
    mustStayInside(part, "CleanRel");
    if (cvn::folder::detail::isMeta(part)) Broken("CleanRel passed the state folder");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

void checkLocalName(const std::string& s) {
  std::string local = cvn::folder::detail::localName(s);
  mustStayInside(local, "localName");
  for (char c : local) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string("\"\\<>:/|?*").find(c) != std::string::npos) {
      Broken("localName kept a character Windows refuses");
    }
  }
  if (local.ends_with(".") || local.ends_with(" ")) Broken("localName ends in a dot or a space");
  if (local.size() > 255) Broken("localName is longer than a file name may be");
  // Every name the system creates must be one the scan shows and the sweep of
  // leftovers leaves alone.
  if (cvn::folder::detail::ignored(local) || cvn::folder::detail::isMeta(local))
    Broken("localName made a hidden name");
  if (!cvn::folder::CleanRel(local)) Broken("localName made a name CleanRel refuses");
  // A valid phone name stays valid for the phone.
  if (cvn::protocol::ValidName(s) && !cvn::protocol::ValidName(local)) {
    Broken("localName of a valid name is not valid");
  }
}

void checkBadName(const std::string& s) {
  if (cvn::folder::detail::badName(s)) return;
  mustStayInside(s, "badName");
  if (!cvn::ValidUTF8(s) || hasControl(s)) Broken("badName passed a bad name");
  // A typed name that passes names a file the scan shows and the Sync keeps.
  if (cvn::folder::detail::ignored(s) || cvn::folder::detail::isMeta(s))
    Broken("badName passed a hidden name");
  if (!cvn::folder::CleanRel(s)) Broken("badName passed a name CleanRel refuses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  checkValidName(s);
  checkCleanRel(s);
  checkLocalName(s);
  checkBadName(s);
  (void)cvn::protocol::Numbered(s, 2);
  return 0;
}
