// SPDX-License-Identifier: LicenseRef-proprietary
// The ledger's reader, fed from memory: the input is the file's bytes. Lines
// we wrote ourselves take a fast reader, others the general JSON reader; the
// same lines with a blank after each "{" (the same JSON) must load the same
// maps; the bytes fed in small pieces (their size from the first byte, so a
// line spans pieces) load what they load whole; the complete bytes are the
// text up to its last line end. (The file around the reader, and the cut of
// a torn end when opening for appending, are tested in tests/folder.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "folder/ledger.h"
#include "scratch.h"

namespace {

using cvn::folder::Ledger;
using cvn::fuzz::Broken;

bool same(const Ledger& a, const Ledger& b) {
  if (a.Seen != b.Seen || a.Paths != b.Paths) return false;
  if (a.Hashes.size() != b.Hashes.size() || a.Synced.size() != b.Synced.size()) return false;
  for (const auto& [rel, h] : a.Hashes) {
    auto it = b.Hashes.find(rel);
    if (it == b.Hashes.end()) return false;
    const auto& o = it->second;
    if (h.Size != o.Size || h.Mtime != o.Mtime || h.SHA256 != o.SHA256 || h.Check != o.Check) {
      return false;
    }
  }
  for (const auto& [sha, s] : a.Synced) {
    auto it = b.Synced.find(sha);
    if (it == b.Synced.end()) return false;
    const auto& o = it->second;
    if (s.ItemID != o.ItemID || s.Path != o.Path || s.Size != o.Size) return false;
  }
  return true;
}

// The text with a blank after the "{" that opens a line: JSON that means the
// same but is not a line the ledger writes itself.
std::string spaced(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    out += c;
    if (lineStart && c == '{') out += ' ';
    lineStart = c == '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using cvn::folder::detail::ledgerLines;
  const std::string text(reinterpret_cast<const char*>(data), size);

  Ledger whole, pieces, blanks;
  ledgerLines wholeLines(whole), pieceLines(pieces), blankLines(blanks);
  auto loaded = wholeLines.feed(text);
  const size_t step = size == 0 ? 1 : (data[0] & 63) + 1;
  cvn::Status piecewise;
  for (size_t at = 0; at < size && piecewise; at += step)
    piecewise = pieceLines.feed(std::string_view(text).substr(at, step));
  auto general = blankLines.feed(spaced(text));

  if (bool(loaded) != bool(general)) {
    Broken(std::string("the same JSON ") + (loaded ? "loads only" : "fails only") +
           " without blanks: " + (loaded ? general.error().Text() : loaded.error().Text()));
  }
  if (bool(loaded) != bool(piecewise)) Broken("the bytes in pieces load otherwise than whole");
  if (!loaded) return 0;
  if (!same(whole, blanks)) Broken("the same JSON loads other records with blanks");
  if (!same(whole, pieces)) Broken("the bytes in pieces load other records than whole");
  const size_t end = text.rfind('\n');
  const int64_t complete = end == std::string::npos ? 0 : static_cast<int64_t>(end + 1);
  if (wholeLines.complete() != complete || pieceLines.complete() != complete) {
    Broken("the complete bytes are not the text up to its last line end");
  }
  return 0;
}
