// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/names.h"

#include <unordered_set>

#include "base/fold.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "folder/tree.h"
#include "platform/platform.h"
#include "protocol/names.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Repairs, refuses and numbers file names. localName turns a given name into a usable one, while
// badName only judges a typed name and changes nothing. freeName picks a name from one listing of
// the folder, and ClaimFreeName repeats that pick with the caller's claim, because the listing may
// be out of date by then. Lengths here are in bytes, but badName counts characters.
constexpr size_t kLocalMax = 240;
constexpr size_t kExtMax = 16;

void trimDotsSpaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' '))
    s.pop_back();
}

// Cuts s to at most n bytes without leaving half a UTF-8 sequence at the end.
void cutUTF8(std::string& s, size_t n) {
  if (s.size() <= n) return;
  s.resize(n);
  size_t lead = s.size();
  // Steps back over at most three continuation bytes, as the longest UTF-8 sequence has four. If
  // the cut leaves only the C3 of C3 A9, that byte is dropped; if both bytes are there, they stay.
  while (lead > 0 && (static_cast<unsigned char>(s[lead - 1]) & 0xC0) == 0x80 &&
         s.size() - lead < 3) {
    lead--;
  }
  if (lead == 0) return;
  lead--;  // the byte that may open the last sequence
  auto [rune, width] = DecodeRune(std::string_view(s).substr(lead));
  if (rune < 0 || lead + width != s.size()) s.resize(lead);
}

// Changes ASCII letters only, so the bytes of UTF-8 sequences pass through untouched.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Windows keeps device names reserved even with an extension: "nul.txt" gives the stem "NUL" and
// matches. "com1" matches too, "com10" does not.
bool reserved(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string stem = upper(dot == std::string::npos ? name : name.substr(0, dot));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
      stem[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

std::string detail::localName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // Where char is signed, bytes of UTF-8 sequences are negative and would pass for control
    // characters below 0x20.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == ':' || c == '/' ||
        c == '|' || c == '?' || c == '*') {
      c = '_';
    }
  }
  trimDotsSpaces(out);
  if (out.size() > kLocalMax) {
    std::string ext;
    size_t dot = out.rfind('.');
    // The length includes the dot. A longer tail counts as part of the name and may be cut.
    if (dot != std::string::npos && out.size() - dot <= kExtMax) ext = out.substr(dot);
    std::string stem = ext.empty() ? out : out.substr(0, dot);
    // The extension survives the cut: a 300-byte name ending in ".jpeg" keeps 235 bytes of stem.
    cutUTF8(stem, kLocalMax - ext.size());
    // The cut may have exposed a new dot or space at the end.
    trimDotsSpaces(stem);
    out = stem + ext;
  }
  // A name made only of dots is empty by now and becomes "_". This runs after the cut, so a result
  // can exceed kLocalMax by the added underscores.
  if (out.empty() || reserved(out) || ignored(out)) out = "_" + out;
  // The prefix does not help a name ending in ".cvpart": the scan would pass
  // over it and the next Sync would delete it as a leftover copy.
  if (ignored(out)) out += "_";
  return out;
}

std::optional<Error> detail::badName(const std::string& name) {
  Error bad(ErrBadName, "bad_name: " + Quote(name) + " cannot be a file name");
  if (name.empty() || name == "." || name == ".." || name.starts_with(".") || name.ends_with(" ") ||
      name.ends_with(".")) {
    return bad;
  }
  std::string folded = FoldCase(name);
  if (folded == "desktop.ini" || folded == "thumbs.db") return bad;
  // A file under such a name is a leftover copy to the scan and to the Sync's sweep.
  if (ignored(name)) return bad;
  // Checked before the loop, which relies on whole sequences to step from one character to the
  // next.
  if (!ValidUTF8(name)) return bad;  // the phone refuses such names too
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); characters++) {
    auto [rune, width] = DecodeRune(std::string_view(name).substr(i));
    if (rune < 0x20 || (rune >= 0x7f && rune <= 0x9f)) return bad;
    if (rune == '"' || rune == '\\' || rune == '/' || rune == ':' || rune == '*' || rune == '?' ||
        rune == '<' || rune == '>' || rune == '|') {
      return bad;
    }
    i += width;
  }
  if (characters >= 256) return bad;
  return std::nullopt;
}

std::unordered_set<std::string> FoldedNames(const std::string& folder) {
  std::unordered_set<std::string> out;
  if (auto entries = platform::ReadDir(folder)) {
    for (const auto& e : *entries)
      out.insert(FoldCase(e.Name));
  }
  return out;
}

std::string detail::freeName(const std::string& folder, const std::string& name,
                             const std::string& own) {
  // A folder that cannot be listed looks empty here, so a clash then shows up only when the name
  // is claimed.
  const std::unordered_set<std::string> taken = FoldedNames(folder);
  std::string mine = own.empty() ? "" : FoldCase(own);
  return protocol::ClashName(name, [&](const std::string& candidate) {
    std::string folded = FoldCase(candidate);
    // Skipping the entry's own name lets "a.txt" be renamed to "A.txt" without a number.
    return folded != mine && taken.contains(folded);
  });
}

Result<std::string> ClaimFreeName(const std::string& folder, const std::string& wanted,
                                  const std::function<Status(const std::string& name)>& claim,
                                  const std::string& own) {
  constexpr int kTries = 100;
  for (int tries = 1;; tries++) {
    // Lists the folder again on each try, so the entry that took the last name is now seen.
    std::string name = freeName(folder, wanted, own);
    auto ok = claim(name);
    if (ok) return name;
    if (!Is(ok.error(), ErrExists) || tries >= kTries) return Fail(std::move(ok).error());
  }
}

}  // namespace cvn::folder
