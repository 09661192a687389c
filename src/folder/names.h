// The name rules for everything the system creates or the user types on the
// computer: Windows-safe local names, refused file names, and free names
// that never take a name a folder already holds (ignoring case).
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "folder/errors.h"

namespace cvn::folder {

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

}  // namespace cvn::folder
