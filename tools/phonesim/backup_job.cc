// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's Backup job: asked for in a request, confirmed by the user,
// written as a real Backup file in numbered pieces into the computer's Sync
// area, and remembered once the computer says it took the file.
#include <algorithm>
#include <cstring>

#include "base/path.h"
#include "base/try.h"
#include "phonesim/sha.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"

namespace cvn::phonesim {

void to_json(json::Json& j, const MadeBackup& m) {
  j = json::Json{{"name", m.Name}, {"id", m.ID}, {"sha256", m.SHA256}, {"sequence", m.Sequence}};
}
void from_json(const json::Json& j, MadeBackup& m) {
  json::Get(j, "name", m.Name);
  json::Get(j, "id", m.ID);
  json::Get(j, "sha256", m.SHA256);
  json::Get(j, "sequence", m.Sequence);
}

namespace {

// The body is made and written in steps of this size, so a large Backup is never held in memory
// whole.
constexpr size_t kChunk = size_t{1} << 20;

// Most significant byte first, through shifts of 24, 16, 8 and 0: 300 (0x12C) becomes 00 00 01 2C.
std::string bigEndian(uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; i++)
    out[i] = static_cast<char>(n >> (24 - 8 * i));
  return out;
}

// Bytes that look like sealed data, cheap to make in any amount.
struct noise {
  // The xorshift state. It must not be zero, because zero stays zero under every shift and xor;
  // buildBackup sets the lowest bit of the seed for this.
  uint64_t x;
  void fill(char* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // One step of the state yields eight bytes and the last copy is cut to what is left, so n =
      // 20 copies 8, 8 and 4.
      std::memcpy(p + i, &x, std::min<size_t>(8, n - i));
    }
  }
};

// Reads length bytes of a file from offset.
class sectionReader : public Reader {
 public:
  // Holds only a reference, so the file must outlive the reader. The section must lie inside the
  // file, as an early end is an error.
  sectionReader(platform::File& f, int64_t offset, int64_t length)
      : f_(f), at_(offset), left_(length) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (left_ == 0) return size_t{0};
    // Never asks for more than the section has left, so one piece cannot run into the bytes of the
    // next.
    size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(buf.size())));
    size_t n = TRY(f_.ReadAt(buf.first(want), at_));
    // Returning the zero would look like the normal end of the section and pass off a short piece
    // as whole.
    if (n == 0) return Fail("read " + f_.Path() + ": the file ends early");
    at_ += static_cast<int64_t>(n);
    left_ -= static_cast<int64_t>(n);
    return n;
  }
  std::optional<int64_t> Remaining() const override { return left_; }

 private:
  platform::File& f_;
  int64_t at_, left_;
};

// Callers count from 1, so the first piece is "000001.seg". The zero padding keeps names in
// numeric order when sorted, up to 999999.
std::string piece(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.seg", static_cast<long long>(n));
  return name;
}

}  // namespace

// Oldest first, since pulled() appends. A missing, unreadable or malformed record gives an empty
// list, and the next Backup is then a full one with sequence 1.
std::vector<MadeBackup> Sim::made() const {
  std::vector<MadeBackup> out;
  auto text = platform::ReadFile(path::Join(stateDir_, "backups.json"));
  if (!text) return out;
  auto parsed = json::Parse(*text);
  if (!parsed) return out;
  try {
    out = parsed->get<std::vector<MadeBackup>>();
  } catch (const std::exception&) {
    out.clear();  // a broken record of our own: nothing to follow
  }
  return out;
}

// Only registers the job as "asking" and picks its sequence; backupStep builds the file once the
// asking time has passed.
Status Sim::startBackup(const Computer& c, const protocol::BackupAsk& ask) {
  // Each ask starts a new job; pieces of an earlier one are dropped.
  if (auto old = backups_.find(c.ID); old != backups_.end()) {
    if (!old->second.file.empty()) (void)platform::Remove(old->second.file);
    backups_.erase(old);
  }
  // Piece names repeat from job to job, so leftovers would mix with the new job's pieces.
  TRY(link_.RemoveAll(area(c.ID) + "/backup"));
  BackupRun run;
  run.job.Status = "asking";
  run.startedMs = now();
  run.id = protocol::NewID();
  backups_[c.ID] = std::move(run);
  BackupRun& r = backups_[c.ID];
  // An update follows the newest Backup of this phone that the computer has.
  r.sequence = 1;
  // Ends one above the highest sequence among the names in ask.Have, in whatever order they come:
  // with 1 and 3 there, r.sequence goes 1, 2, 4. With no match it stays 1.
  for (const auto& m : made()) {
    if (std::ranges::find(ask.Have, m.Name) != ask.Have.end() && m.Sequence >= r.sequence) {
      r.sequence = m.Sequence + 1;
    }
  }
  return {};
}

// Writes the complete file into the state directory first, because the job's size, hash and piece
// count are known only at its end. writePieces then cuts that file up.
Status Sim::buildBackup(BackupRun& r) {
  protocol::BackupHeader h;
  h.Format = protocol::kBackupFormat;
  h.Version = o_.BackupVersion;
  h.Kind = r.sequence == 1 ? protocol::kBackupFull : "update";
  h.Backup = r.id;
  h.Sequence = r.sequence;
  if (r.sequence > 1) {
    for (const auto& m : made()) {
      if (m.Sequence == r.sequence - 1)
        h.Follows = protocol::BackupFollows{m.ID, m.SHA256, m.Sequence};
    }
  }
  h.Vault = v_.SyncID;
  h.Created = protocol::Now();
  // This is the name the computer sees and pulled() compares. The local file is named by the full
  // id instead, so a fixed BackupName does not make jobs share a file.
  std::string name = o_.BackupName.empty() ? "Ondrel-" + std::to_string(r.sequence) + "-" +
                                                 r.id.substr(0, 8) + ".cvbackup"
                                           : o_.BackupName;
  std::string dir = path::Join(stateDir_, "backups");
  TRY(platform::MkdirAll(dir, 0700));
  r.file = path::Join(dir, r.id + ".cvbackup");
  auto out = TRY(platform::CreateFile(r.file, 0600));
  Sha256 sha;
  int64_t size = 0;
  // Every byte of the file goes through here, which keeps the hash and the size in step with what
  // is written.
  auto put = [&](std::string_view bytes) -> Status {
    sha.Update(bytes);
    size += static_cast<int64_t>(bytes.size());
    return out->Write(bytes);
  };
  std::string header = json::Line(json::Json(h));
  noise n{std::hash<std::string>{}(r.id) | 1};
  TRY(put("CVBK" + bigEndian(static_cast<uint32_t>(header.size())) + header));
  // Each block has its own length in front; the sizes are 64, 128 and, for version 3 only, 192
  // bytes.
  int blocks = h.Version == 3 ? 3 : 2;
  for (int b = 0; b < blocks; b++) {
    std::string block(static_cast<size_t>(64 * (b + 1)), '\0');
    n.fill(block.data(), block.size());
    TRY(put(bigEndian(static_cast<uint32_t>(block.size())) + block));
  }
  std::vector<char> buf(kChunk);
  for (int64_t left = o_.BackupBodyBytes; left > 0;) {
    size_t k = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    n.fill(buf.data(), k);
    TRY(put(std::string_view(buf.data(), k)));
    left -= static_cast<int64_t>(k);
  }
  TRY(out->Close());
  r.job.File = name;
  r.job.Size = size;
  r.job.SHA256 = sha.Hex();
  int64_t pieceBytes = std::max<int64_t>(1, o_.BackupPieceBytes);
  // Rounds up, so the last piece may be short: 10 bytes in pieces of 4 give (10 + 3) / 4 = 3.
  // writePieces must use the same piece size.
  r.job.Segments = std::max<int64_t>(1, (size + pieceBytes - 1) / pieceBytes);
  return {};
}

// Uses a Backup prepared beforehand: job.json and its numbered pieces. The pieces are moved, not
// copied, and r.file stays empty, so there is no local file to remove or keep later.
Status Sim::stageBackup(const Computer& c, BackupRun& r) {
  auto text = TRY(platform::ReadFile(path::Join(o_.BackupStaged, "job.json")));
  protocol::BackupJob job;
  TRY(json::Decode(text, job));
  std::string dest = area(c.ID) + "/backup";
  TRY(platform::MkdirAll(path::Join(folder_, dest)));
  for (int64_t i = 1; i <= job.Segments; i++) {
    TRY(platform::Rename(path::Join(o_.BackupStaged, piece(i)),
                         path::Join(path::Join(folder_, dest), piece(i))));
  }
  // Taken over only after every piece is in place, so the job cannot show "ready" before its files
  // are there.
  r.job = job;
  r.job.Status = "ready";
  r.written = job.Segments;
  return {};
}

// Writes the pieces that are due and tells whether there were any. With a pace of 0 one call can
// write them all; otherwise the loop stops until nextMs.
Result<bool> Sim::writePieces(const Computer& c, BackupRun& r) {
  bool wrote = false;
  auto f = TRY(platform::OpenRead(r.file));
  int64_t pieceBytes = std::max<int64_t>(1, o_.BackupPieceBytes);
  while (r.written < r.job.Segments && now() >= r.nextMs) {
    // Holds the last piece back for as long as the first is still in the folder. A job of one
    // piece is exempt, since it would have nothing earlier to wait for.
    if (o_.BackupHoldLast && r.written + 1 == r.job.Segments && r.job.Segments > 1 &&
        platform::Stat(path::Join(link_.Root(), area(c.ID) + "/backup/" + piece(1)))) {
      break;
    }
    // With 10 bytes in pieces of 4 the sections start at 0, 4 and 8 and are 4, 4 and 2 long.
    int64_t from = r.written * pieceBytes;
    sectionReader section(*f, from, std::min(pieceBytes, r.job.Size - from));
    TRY(protocol::WriteFile(link_, area(c.ID) + "/backup/" + piece(r.written + 1), section));
    r.written++;
    r.nextMs = now() + o_.BackupPaceMs;
    wrote = true;
  }
  if (r.written == r.job.Segments) r.job.Status = "ready";
  return wrote;
}

// Moves the job on: "asking" becomes "failed", "cancelled", "ready" (staged) or "writing", and
// "writing" becomes "ready". After that nothing changes here until pulled() or a new ask removes
// the job. The result tells whether the job changed.
Result<bool> Sim::backupStep(Computer& c) {
  auto it = backups_.find(c.ID);
  if (it == backups_.end()) return false;
  BackupRun& r = it->second;
  if (r.job.Status == "asking") {
    if (now() - r.startedMs < o_.BackupAskingMs) return false;
    if (o_.BackupOutcome == "failed" || o_.BackupOutcome == "cancelled") {
      r.job.Status = o_.BackupOutcome;
      r.job.Reason = o_.BackupOutcome == "failed" ? o_.BackupReason : "";
      return true;
    }
    if (!o_.BackupStaged.empty()) {
      TRY(stageBackup(c, r));
      return true;
    }
    TRY(buildBackup(r));
    r.job.Status = "writing";
    // The first piece, like every other, after one pace.
    r.nextMs = now() + o_.BackupPaceMs;
    TRY(writePieces(c, r));
    return true;
  }
  if (r.job.Status == "writing") {
    std::string before = r.job.Status;
    bool wrote = TRY(writePieces(c, r));
    return wrote || r.job.Status != before;
  }
  return false;
}

// Acts only when the name is that of the computer's current job; any other name is ignored.
void Sim::pulled(const Computer& c, const std::string& name) {
  auto it = backups_.find(c.ID);
  if (it == backups_.end() || it->second.job.File != name) return;
  // A Backup the computer took: later asks can follow it.
  auto list = made();
  list.push_back({name, it->second.id, it->second.job.SHA256, it->second.sequence});
  (void)platform::WriteFile(path::Join(stateDir_, "backups.json"), json::Stored(json::Array(list)),
                            0600);
  // Kept under its name, so a Restore of it can be checked byte for byte.
  if (!it->second.file.empty() && protocol::ValidName(name) && path::Base(name) == name) {
    std::string dir = path::Join(stateDir_, "made");
    if (platform::MkdirAll(dir, 0700)) {
      (void)platform::Rename(it->second.file, path::Join(dir, name));
    }
  }
  // Comes last because the record and the rename above still read the job through this iterator.
  backups_.erase(it);
}

}  // namespace cvn::phonesim
