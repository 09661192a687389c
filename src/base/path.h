// SPDX-License-Identifier: LicenseRef-proprietary
// Lexical path helpers: no file system access. "/" is the separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvn::path {

// The shortest equivalent path: "//" joined, "." elements dropped, an element
// followed by ".." dropped, ".." at the root of an absolute path dropped.
// An empty result is ".".
std::string Clean(std::string_view p);
// Elements joined with "/" and cleaned; empty elements are skipped.
std::string Join(std::string_view a, std::string_view b);
// The last element ("." for an empty path, "/" for the root).
std::string Base(std::string_view p);
// All but the last element, cleaned ("." when there is none).
std::string Dir(std::string_view p);
bool IsAbs(std::string_view p);
// The non-empty elements of a "/"-separated path.
std::vector<std::string> Split(std::string_view p);
// A name inside a relative folder path whose root is "" (no cleaning: both
// are already clean).
std::string JoinRel(std::string_view parent, std::string_view name);
// Whether inner is base itself or lies under it, element by element; both clean.
bool Within(std::string_view base, std::string_view inner);

}  // namespace cvn::path
