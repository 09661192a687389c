// SPDX-License-Identifier: LicenseRef-proprietary
// The name rules for everything the system creates or the user types on the
// computer: Windows-safe local names, refused file names, and free names
// that never take a name a folder already holds (ignoring case).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/error.h"
#include "folder/errors.h"

namespace cvn::folder {

namespace detail {
// A name that Windows accepts for anything the system creates.
std::string localName(const std::string& name);
// ErrBadName, "bad_name: <name quoted> cannot be a file name", for a typed
// name Windows or the phone would refuse; none when it is fine.
std::optional<Error> badName(const std::string& name);
// The first of name, "name (2)", "name (3)" … (the number before the
// extension) that no entry of the folder has, ignoring case. own, when given,
// is an entry that does not count as taken (the thing being renamed).
std::string freeName(const std::string& folder, const std::string& name,
                     const std::string& own = "");
}  // namespace detail
// Gives a new entry of folder a free name for wanted: claim makes the entry
// under the name without replacing one. Another program may take a free name
// between our look and our claim (claim fails with ErrExists); then the next
// free name is tried, up to 100 times. own as for freeName.
Result<std::string> ClaimFreeName(const std::string& folder, const std::string& wanted,
                                  const std::function<Status(const std::string& name)>& claim,
                                  const std::string& own = "");
// The names a folder holds, case-folded; empty when it cannot be listed.
std::unordered_set<std::string> FoldedNames(const std::string& folder);

}  // namespace cvn::folder
