// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/path.h"

#include <algorithm>

namespace cvn::path {

// Paths are handled purely as text. Split cuts a path into its non-empty elements, Clean resolves
// "." and ".." over that list, and Join and Dir pass their results through Clean. Split loses the
// leading slash, so callers that care ask IsAbs separately.
std::vector<std::string> Split(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string Clean(std::string_view p) {
  bool abs = IsAbs(p);
  std::vector<std::string> kept;
  for (auto& part : Split(p)) {
    if (part == ".") continue;
    if (part == "..") {
      // "a/../../b" drops a, keeps the second ".." and gives "../b"; "/../b" gives "/b", as
      // nothing lies above the root.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!abs) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = abs ? "/" : "";
  for (size_t i = 0; i < kept.size(); i++) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  // Two empty inputs give "", where Clean would give ".".
  if (a.empty()) return b.empty() ? "" : Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  // Stops at one character, so "//" still ends as "/".
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string Dir(std::string_view p) {
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut, so "/a" gives "/" and not ".".
  return Clean(p.substr(0, slash + 1));
}

bool IsAbs(std::string_view p) {
  return !p.empty() && p.front() == '/';
}

std::string JoinRel(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

bool Within(std::string_view base, std::string_view inner) {
  // Split would make "/a" and "a" look equal.
  if (IsAbs(base) != IsAbs(inner)) return false;
  auto b = Split(base);
  auto i = Split(inner);
  // The size test must come first: std::equal reads b.size() elements from i. Whole elements are
  // compared, so "ab" is not within "a".
  return i.size() >= b.size() && std::equal(b.begin(), b.end(), i.begin());
}

}  // namespace cvn::path
