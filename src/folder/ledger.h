// SPDX-License-Identifier: LicenseRef-proprietary
// The Computer folder's memory of what it has done: one append-only file of
// JSON lines (.cvn/ledger.jsonl), loaded whole into maps when opened. Later
// records override earlier ones with the same key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/json.h"
#include "folder/digest.h"
#include "folder/hash_records.h"
#include "platform/platform.h"

namespace cvn::folder {

namespace detail {
// One line of the ledger; keys are left out when empty or zero.
struct record {
  std::string T;       // "t": "hash", "synced", "seen" or "coll"
  std::string SHA256;  // "sha256"
  std::string ItemID;  // "itemId"
  std::string Path;    // "path"
  std::string ID;      // "id"
  int64_t Size = 0;    // "size"
  int64_t Mtime = 0;   // "mtime": nanoseconds since 1970-01-01 UTC
  std::string Check;   // "check": "ok" or the reason the file is broken; empty: not checked yet
};
void to_json(json::Json& j, const record& r);
// A record's fields as views, of a line or of a record.
struct recordView {
  std::string_view T, SHA256, ItemID, Path, ID;
  int64_t Size = 0;
  int64_t Mtime = 0;
  std::string_view Check;
};
}  // namespace detail

// A content that is on the phone as an item.
struct Synced {
  std::string ItemID;
  std::string Path;
  int64_t Size = 0;
};

class Ledger;
namespace detail {
Result<Ledger> openLedger(const std::string& root, bool write);

// Reads the ledger's bytes as they come, in pieces of any size: every line
// they complete is applied to the ledger. A line that is not a record fails
// with the reason; a line longer than any record ends the reading (the lines
// after it are neither applied nor counted).
class ledgerLines {
 public:
  explicit ledgerLines(Ledger& into) : l_(into) {}
  // Where the next bytes go (want of them, at most a chunk) when read
  // straight in: the reader then calls took.
  std::span<char> room(size_t want = kChunk);
  Status took(size_t n);
  // The same for bytes that are elsewhere.
  Status feed(std::string_view bytes);
  // The bytes up to the end of the last complete line applied; -1 once a
  // line too long for any record ended the reading.
  int64_t complete() const { return stopped_ ? -1 : complete_; }

 private:
  void applyBatch();

  Ledger& l_;
  static constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> space_;  // the start of a line not complete yet, then room
  size_t size_ = 0;
  size_t have_ = 0;
  // Plain lines are applied a few at a time, each one's table slot fetched as
  // it is parsed: the slots' cache misses overlap instead of following one
  // another. A line for the general parser applies the batch first.
  std::array<recordView, 16> batch_;
  size_t pending_ = 0;
  record held_;
  int64_t complete_ = 0;
  bool stopped_ = false;
};
}  // namespace detail

inline constexpr const char* kLedgerName = "ledger.jsonl";

class Ledger {
 public:
  std::unordered_map<Digest, folder::Synced, DigestHash> Synced;  // content -> item on the phone
  HashRecords Hashes;                                             // rel -> known content
  std::unordered_map<std::string, bool> Seen;                     // Collection ids the phone had
  std::unordered_map<std::string, std::string> Paths;             // Collection id -> rel

  // Each appends one record (when open for appending) and applies it to the
  // maps. A failed write gives "ledger: <cause>" and leaves the maps as they were.
  // The file at path, at this size and time, has this content; check is the
  // content check's verdict ("ok" or why the file is broken; empty: not checked).
  Status AddHash(const std::string& path, int64_t size, int64_t mtime, const Digest& sha256,
                 const std::string& check);
  // This content is on the phone as itemId and lies at path on the computer.
  Status AddSynced(const Digest& sha256, const std::string& itemId, const std::string& path,
                   int64_t size);
  // The phone has (had) the Collection id.
  Status AddSeen(const std::string& id);
  // The Collection id is the folder at path.
  Status AddColl(const std::string& id, const std::string& path);
  // From now on records are applied to the maps at once but written only by
  // WriteHeld or Flush: for records about files whose bytes are not on the
  // disk yet, so that no record ever outlives its file in a power cut.
  void Hold();
  // Writes the held records and stops holding.
  Status WriteHeld();
  // Forgets the held records (the maps keep them) and stops holding.
  void DropHeld();
  bool Holding() const { return holding_; }
  // Bytes of records held and not yet written.
  size_t HeldBytes() const { return held_.size(); }
  // Writes held records and forces appended records to the disk; nothing for
  // a read-only ledger.
  Status Flush();
  Status Close();
  bool Writable() const { return f_ != nullptr; }

 private:
  friend Result<Ledger> detail::openLedger(const std::string& root, bool write);
  friend class detail::ledgerLines;
  Status add(const detail::record& r);
  void apply(const detail::recordView& r);
  std::unique_ptr<platform::File> f_;
  bool holding_ = false;
  std::string held_;
};

// Loaded for reading only: records added later stay in memory.
Result<Ledger> ReadLedger(const std::string& root);
// Loaded and open for appending; only a holder of the folder lock does this.
Result<Ledger> OpenLedger(const std::string& root);

// Holds a ledger's records for one piece of work and writes them together:
// at Spill() once a mebibyte has gathered, at Finish(), or when it ends.
// Records someone else holds already stay theirs to write.
class HeldRecords {
 public:
  explicit HeldRecords(Ledger& l) : l_(l), mine_(!l.Holding()) {
    if (mine_) l_.Hold();
  }
  ~HeldRecords() { (void)Finish(); }
  HeldRecords(const HeldRecords&) = delete;
  HeldRecords& operator=(const HeldRecords&) = delete;

  Status Spill() {
    if (!mine_ || l_.HeldBytes() < kSpillBytes) return {};
    if (auto ok = l_.WriteHeld(); !ok) return ok;
    l_.Hold();
    return {};
  }
  Status Finish() {
    if (!mine_) return {};
    mine_ = false;
    return l_.WriteHeld();
  }

 private:
  static constexpr size_t kSpillBytes = 1 << 20;
  Ledger& l_;
  bool mine_;
};

}  // namespace cvn::folder
