// SPDX-License-Identifier: LicenseRef-proprietary
// The Backup file: its frame, its names, the chains of a folder, and storing
// a received file under its name.
#include <algorithm>
#include <map>
#include <set>

#include "backup/backup.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "folder/files.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/names.h"

namespace cvn::backup {

using namespace cvn::folder;
using namespace cvn::sync;
using namespace cvn::folder::detail;
using namespace cvn::sync::detail;
using namespace detail;
namespace {

// Needs four readable bytes at p. Going through unsigned char keeps a byte of 0x80 or more from
// sign-extending into the higher ones; bytes 00 00 01 02 give 258.
uint32_t bigEndian(const char* p) {
  auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Exactly n bytes at offset, or ErrShort when the file ends first.
inline constexpr Sentinel ErrShort{"the file ends early"};
// ReadAt may return less than asked, so the loop goes on from what it has; only a read of zero
// bytes counts as the end. An empty buf succeeds without a read.
Status readExactly(platform::File& f, std::span<char> buf, int64_t offset) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = TRY(f.ReadAt(buf.subspan(got), offset + static_cast<int64_t>(got)));
    if (n == 0) return Fail(ErrShort);
    got += n;
  }
  return {};
}

}  // namespace

void to_json(json::Json& j, const BackupRow& r) {
  j = json::Json::object();
  json::Put(j, "id", r.ID);
  json::Put(j, "vault", r.Vault);
  json::Put(j, "created", r.Created);
  json::Put(j, "newest", r.Newest);
  json::Put(j, "updates", r.Updates);
  json::Put(j, "bytes", r.Bytes);
  j["files"] = json::Array(r.Files);
}

void to_json(json::Json& j, const BackupResult& r) {
  j = json::Json::object();
  json::Put(j, "state", r.State);
  json::PutSome(j, "reason", r.Reason);
  json::PutSome(j, "error", r.Error);
  json::PutSome(j, "file", r.File);
  json::PutSome(j, "kind", r.Kind);
  json::PutSome(j, "size", r.Size);
}

bool BackupFileName(const std::string& name) {
  // The bare suffix ".cvbackup" has 9 characters, so the length test alone would not turn it away;
  // the leading-dot test does.
  return protocol::ValidName(name) && path::Base(name) == name && name.size() > 8 &&
         name.ends_with(".cvbackup") && !name.starts_with(".");
}

Result<headerRead> detail::readBackupHeader(const std::string& path) {
  auto file = TRY(platform::OpenRead(path));
  // Taken from the open handle, so the size and the bytes read below belong to the same file even
  // if the path is renamed meanwhile.
  auto info = TRY(file->Stat());
  char frame[8];
  if (auto ok = readExactly(*file, frame, 0); !ok) {
    if (Is(ok.error(), ErrShort)) return Fail(ErrNotBackupFile);
    return Fail(std::move(ok).error());
  }
  if (std::string_view(frame, 4) != "CVBK") return Fail(ErrNotBackupFile);
  int64_t n = bigEndian(frame + 4);
  // Checked before the allocation, which therefore stays within 64 KiB. With N = 100 the file must
  // have at least 108 bytes; n is 64-bit, so n + 8 cannot wrap.
  if (n == 0 || n > kMaxBackupHeader || info.Size < n + 8) return Fail(ErrHeaderBounds);
  std::string text(static_cast<size_t>(n), '\0');
  if (auto ok = readExactly(*file, text, 8); !ok) {
    if (Is(ok.error(), ErrShort)) return Fail(ErrHeaderBounds);  // shrank meanwhile
    return Fail(std::move(ok).error());
  }
  headerRead out;
  out.size = info.Size;
  if (!json::Decode(text, out.header)) return Fail(ErrNotBackupHeader);
  const auto& h = out.header;
  bool full = h.Kind == protocol::kBackupFull;
  // The last test rejects two mismatches at once: a full Backup that follows something, and an
  // update that follows nothing. ListBackups relies on this when it tells roots from updates by
  // Follows alone.
  if (h.Format != protocol::kBackupFormat || h.Backup.empty() || full == h.Follows.has_value()) {
    return Fail(ErrNotBackupHeader);
  }
  return out;
}

// Opens the file a second time after readBackupHeader, so the header length is read and bounded
// again rather than assumed unchanged.
Result<backupSpans> detail::backupParts(const std::string& path) {
  auto read = TRY(readBackupHeader(path));
  auto file = TRY(platform::OpenRead(path));
  // A file that ends early breaks the frame; a failed read stays what it is.
  auto readOr = [&file](std::span<char> buf, int64_t at, const Sentinel& whenShort) -> Status {
    auto ok = readExactly(*file, buf, at);
    if (!ok && Is(ok.error(), ErrShort)) return Fail(whenShort);
    return ok;
  };
  char len[4];
  TRY(readOr(len, 4, ErrHeaderLength));
  int64_t n = bigEndian(len);
  if (n == 0 || n > kMaxBackupHeader) return Fail(ErrHeaderLength);
  backupSpans out;
  out.size = read.size;
  out.head.resize(static_cast<size_t>(8 + n));
  TRY(readOr(out.head, 0, ErrHeaderLength));
  int blocks = read.header.Version == 3 ? 3 : 2;
  int64_t at = 8 + n;
  for (int i = 0; i < blocks; i++) {
    TRY(readOr(len, at, ErrBlocksPastEnd));
    // Each block is a 4-byte length and its payload. With N = 100 and two blocks of 20 and 30
    // bytes, at goes 108, 132, 166, and meta becomes 58. The sum is 64-bit, so a huge length fails
    // the next check instead of wrapping.
    at += int64_t{bigEndian(len)} + 4;
    // Ending exactly at the file's size is allowed: the body is then empty.
    if (at > out.size) return Fail(ErrBlocksPastEnd);
  }
  out.meta = at - (8 + n);
  return out;
}

Result<std::vector<std::string>> detail::backupNames(const std::string& folder) {
  auto entries = TRY(platform::ReadDir(folder));
  std::vector<std::string> names;
  for (const auto& e : entries) {
    // The order is the one ReadDir gives; ListBackups depends on it when several updates could
    // come next.
    if (e.Info.Regular && !e.Info.Symlink && BackupFileName(e.Name)) names.push_back(e.Name);
  }
  return names;
}

Result<std::vector<BackupRow>> ListBackups(const std::string& folder) {
  struct file {
    std::string name;
    int64_t size;
    protocol::BackupHeader h;
  };
  std::vector<file> roots;
  std::map<std::string, std::vector<file>> updates;  // by the followed identifier, name order
  for (const auto& name : TRY(backupNames(folder))) {
    auto read = readBackupHeader(path::Join(folder, name));
    if (!read) continue;
    file f{name, read->size, std::move(read->header)};
    if (f.h.Follows) {
      // std::move is only a cast here, so the key is still read from an intact f before push_back
      // takes it.
      updates[f.h.Follows->ID].push_back(std::move(f));
    } else {
      roots.push_back(std::move(f));
    }
  }
  std::vector<BackupRow> rows;
  // Shared by all roots, so an update already joined to one chain is not given to a later one.
  std::set<std::string> used;
  for (const auto& root : roots) {
    BackupRow row{root.h.Backup, root.h.Vault, root.h.Created, root.h.Created, 0,
                  root.size,     {root.name}};
    used.insert(root.h.Backup);
    // The used set also ends cycles among updates: no identifier joins twice.
    const file* current = &root;
    // Follows one path without going back: when two updates fit the same place, the first in name
    // order wins and the other starts no row. An update whose predecessor is not in the folder
    // appears in no row either.
    for (;;) {
      const file* next = nullptr;
      if (auto it = updates.find(current->h.Backup); it != updates.end()) {
        for (const auto& u : it->second) {
          if (u.h.Vault == root.h.Vault && u.h.Sequence == current->h.Sequence + 1 &&
              !used.contains(u.h.Backup)) {
            next = &u;
            break;
          }
        }
      }
      if (next == nullptr) break;
      row.Updates++;
      row.Files.push_back(next->name);
      row.Newest = next->h.Created;
      row.Bytes += next->size;
      used.insert(next->h.Backup);
      // The pointer stays valid because neither roots nor updates changes after the scan above.
      current = next;
    }
    rows.push_back(std::move(row));
  }
  // Compares the full Backup's Created as text, not Newest, so a recent update does not move its
  // chain up. Equal times fall back to the identifier.
  std::stable_sort(rows.begin(), rows.end(), [](const BackupRow& a, const BackupRow& b) {
    if (a.Created != b.Created) return a.Created > b.Created;
    return a.ID < b.ID;
  });
  return rows;
}

Result<std::string> detail::keepBackup(const std::string& folder, const std::string& temporary,
                                       const protocol::BackupJob& job, int64_t bytes,
                                       const std::string& sha256) {
  // The name comes from the phone and is joined to the folder's path below, so it must pass as a
  // single plain name first.
  if (!BackupFileName(job.File)) return Fail("the phone named its Backup " + Quote(job.File));
  if (bytes != job.Size || sha256 != job.SHA256) {
    return Fail("the Backup came " + std::to_string(bytes) +
                " bytes or with another hash than the phone said (" + std::to_string(job.Size) +
                ")");
  }
  std::string chosen;
  // The name is chosen inside the retried step, so a repeat looks at the folder anew. The rename
  // itself refuses to replace a file that appeared after that look.
  auto ok = protocol::Retry([&]() -> Status {
    // Names that differ only by case count as taken, as everywhere else.
    chosen = protocol::ClashName(job.File, [&](const std::string& n) { return exists(folder, n); });
    return platform::RenameNoReplace(temporary, path::Join(folder, chosen));
  });
  // After a failure the temporary file may still be there; removing it is left to the caller.
  if (!ok) return Fail(localError(std::move(ok).error()));
  return chosen;
}

}  // namespace cvn::backup
