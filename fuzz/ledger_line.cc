// The ledger as it lies on the disk: the input is the file's text. Lines we
// wrote ourselves take a fast reader, others the general JSON reader; the same
// lines with a blank after each "{" (the same JSON) must load the same maps.
// Opening for appending must keep every complete line and cut only a torn end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "folder/ledger.h"
#include "platform/platform.h"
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
  static const std::string root = cvn::fuzz::Scratch() + "/computer";
  static const std::string file = root + "/.cvn/" + cvn::folder::kLedgerName;
  static const bool made = bool(cvn::platform::MkdirAll(root + "/.cvn"));
  if (!made) Broken("cannot make " + root);
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (!cvn::platform::WriteFile(file, spaced(text))) Broken("cannot write " + file);
  auto general = cvn::folder::ReadLedger(root);
  if (!cvn::platform::WriteFile(file, text)) Broken("cannot write " + file);
  // Opening for appending loads the file as reading does, then cuts a torn end.
  auto opened = cvn::folder::OpenLedger(root);
  if (bool(opened) != bool(general)) {
    Broken(std::string("the same JSON ") + (opened ? "loads only" : "fails only") +
           " without blanks: " + (opened ? general.error().Text() : opened.error().Text()));
  }
  if (!opened) return 0;
  if (!same(*opened, *general)) Broken("the same JSON loads other records with blanks");
  (void)opened->Close();
  auto after = cvn::platform::ReadFile(file);
  if (!after) Broken("cannot read " + file);
  size_t end = text.rfind('\n');
  const std::string complete = end == std::string::npos ? "" : text.substr(0, end + 1);
  if (*after != complete) Broken("opening for appending did not keep exactly the complete lines");
  return 0;
}
