// SPDX-License-Identifier: LicenseRef-proprietary
// Backup files in the Backup folder: their frame, header and blocks, and the
// chains listed from them. The input is cut before every "CVBK" into files,
// so one input can hold a chain (and its cycles and forks).
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "base/path.h"
#include "platform/platform.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;
namespace backup = cvn::backup;
namespace folder = cvn::folder;

// Turns one input into a folder of backup files and checks that the readers agree with the bytes
// on disk and with each other. The input is cut into pieces, each piece is written as a file and
// read back by itself, and then the whole folder is listed as chains. Files that do not read are
// accepted; what does read must match the real sizes and bytes.
std::vector<std::string> files(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    // Searching from start + 1 steps over the mark that opens the current piece. "xxCVBKaCVBKb"
    // gives "xx", "CVBKa" and "CVBKb", and an empty input gives one empty file.
    size_t next = text.find("CVBK", start + 1);
    out.push_back(text.substr(start, next == std::string::npos ? next : next - start));
    // What follows the sixteenth piece is dropped, which bounds the files written per input.
    if (next == std::string::npos || out.size() == 16) return out;
    start = next;
  }
}

// The frame and the blocks of one file, against its bytes.
void checkFile(const std::string& path, const std::string& bytes) {
  // The header may read while the blocks do not, but never the other way round.
  auto read = backup::detail::readBackupHeader(path);
  auto parts = backup::detail::backupParts(path);
  if (!read) {
    if (parts) Broken("the blocks of a file whose header does not read");
    return;
  }
  if (read->size != static_cast<int64_t>(bytes.size())) Broken("the size is not the file's");
  if (read->header.Backup.empty()) Broken("a header without its identifier");
  if (!parts) return;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (parts->size != size) Broken("the parts' size is not the file's");
  if (parts->head.size() < 9 || bytes.compare(0, parts->head.size(), parts->head) != 0) {
    Broken("the head is not the file's first bytes");
  }
  // Each block needs a 4-byte length field, so the least is 12 bytes for version 3 and 8 for the
  // others.
  const int blocks = read->header.Version == 3 ? 3 : 2;
  if (parts->meta < 4 * blocks) Broken("blocks shorter than their length fields");
  if (static_cast<int64_t>(parts->head.size()) + parts->meta > size) {
    Broken("the blocks run past the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The path is shared by all runs in the process, so the folder is emptied first to keep an
  // earlier input's files out of the listing.
  static const std::string folder = cvn::fuzz::Scratch() + "/backups";
  (void)cvn::platform::RemoveAll(folder);
  if (!cvn::platform::MkdirAll(folder)) Broken("cannot make " + folder);
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, int64_t> sizes;
  int i = 0;
  for (const auto& bytes : files(text)) {
    // Starting at 10 keeps the names equally long, b10 to b25, so they sort in input order.
    std::string name = "b" + std::to_string(10 + i++) + ".cvbackup";
    std::string path = cvn::path::Join(folder, name);
    if (!cvn::platform::WriteFile(path, bytes)) Broken("cannot write " + path);
    sizes[name] = static_cast<int64_t>(bytes.size());
    checkFile(path, bytes);
  }

  // Listing must succeed even when no file in the folder reads as a backup.
  auto rows = backup::ListBackups(folder);
  if (!rows) Broken("the chains of a readable folder do not list: " + rows.error().Text());
  // Kept across all rows, so it catches a file repeated within one chain as well as one shared by
  // two.
  std::set<std::string> listed;
  for (const auto& row : *rows) {
    // A chain of three files must count two updates, and a chain without files is refused.
    if (row.Files.empty() || row.Updates != static_cast<int64_t>(row.Files.size()) - 1) {
      Broken("a chain whose update count is not its files");
    }
    int64_t bytes = 0;
    for (const auto& name : row.Files) {
      if (!listed.insert(name).second) Broken("a file listed in two places: " + name);
      if (!sizes.contains(name)) Broken("a file listed that is not there: " + name);
      bytes += sizes[name];
    }
    if (bytes != row.Bytes) Broken("a chain's bytes are not its files' sizes");
  }
  return 0;
}
