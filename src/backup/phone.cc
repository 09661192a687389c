// SPDX-License-Identifier: LicenseRef-proprietary
// Taking a Backup from the phone: the phone writes numbered pieces into the
// Sync area; each is moved into one temporary file while hashing, and the
// whole file is checked and stored under the phone's name.
#include <optional>

#include "backup/backup.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/hash.h"
#include "folder/lock.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"
#include "sync/connection.h"

namespace cvn::backup {

using namespace cvn::folder;
using namespace cvn::sync;
using namespace cvn::folder::detail;
using namespace cvn::sync::detail;
using namespace detail;
namespace {

constexpr size_t kChunk = size_t{1} << 20;

// What the phone sent cannot make a Backup: the run ends with this text
// rather than being read as a broken link.
inline constexpr Sentinel ErrRefused{"refused"};
Error refuse(std::string text) {
  return Error::Mark(ErrRefused, Error(std::move(text)));
}

// The temporary file: every piece is appended to it, hashed and counted. A
// failed write is the computer's failure (a full disk, say), never the
// phone's. The hash is of what the file holds, read back where the kernel
// copied.
struct backupFile {
  platform::File& w;
  HashPipe& digest;
  bool kernel = false;  // the link's readers are local files the kernel copies from
  int64_t n = 0;
  int64_t limit = -1;  // the size the phone announced, once it did; -1 when unknown

  // Appends all of r, which reads the phone's piece at from.
  Status take(Reader& r, const std::string& from) {
    // The kernel copies at most up to the announced size: whatever the piece
    // holds beyond it is read through memory below, which refuses it.
    if (kernel) {
      for (;;) {
        std::span<char> buf = digest.Next();
        size_t want = buf.size();
        if (limit >= 0 && static_cast<int64_t>(want) > limit - n) {
          want = static_cast<size_t>(limit - n);
        }
        if (want == 0) break;
        // A failure leaves both positions where they were: the copy through
        // memory goes on from there and reports it properly.
        auto copied = w.CopySome(r, want);
        if (!copied || *copied == 0) break;
        for (size_t back = 0; back < *copied;) {
          auto got = w.ReadAt(buf.subspan(back, *copied - back), n + static_cast<int64_t>(back));
          if (!got) return Fail(localError(std::move(got).error()));
          if (*got == 0)
            return Fail(localError(Error("read " + w.Path() + ": shorter than copied")));
          back += *got;
        }
        digest.Hash(*copied);
        n += static_cast<int64_t>(*copied);
      }
    }
    for (;;) {
      std::span<char> buf = digest.Next();
      auto got = r.Read(buf);
      if (!got) return Wrapf("read " + from, std::move(got).error());
      if (*got == 0) return {};
      const int64_t came = n + static_cast<int64_t>(*got);
      if (limit >= 0 && came > limit) {
        // More than announced: stop before a lying phone fills the disk.
        return Fail(refuse("the Backup came " + std::to_string(came) +
                           " bytes or with another hash than the phone said (" +
                           std::to_string(limit) + ")"));
      }
      if (auto ok = w.Write(std::string_view(buf.data(), *got)); !ok) {
        return Fail(localError(std::move(ok).error()));
      }
      digest.Hash(*got);
      n = came;
    }
  }
};

// The name under which an earlier run stored the Backup of job, when the
// phone still offers it as ready: that run kept the file but failed before
// it could tell the phone. Found by the phone's name (or a numbered variant
// of it), its size and its hash.
std::optional<std::string> storedBefore(const std::string& folder,
                                        const std::vector<std::string>& have,
                                        const std::optional<protocol::BackupJob>& job) {
  if (!job || job->Status != "ready" || job->File.empty() || job->SHA256.empty()) return {};
  for (const auto& name : have) {
    bool named = false;
    for (int64_t n = 1; n <= static_cast<int64_t>(have.size()) && !named; n++)
      named = name == protocol::Numbered(job->File, n);
    const std::string full = path::Join(folder, name);
    auto info = platform::Stat(full);
    if (!named || !info || info->Size != job->Size) continue;
    auto sha = hashFile(full, nullptr, false);
    if (sha && sha->Hex() == job->SHA256) return name;
  }
  return {};
}

std::string pieceName(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.seg", static_cast<long long>(n));
  return name;
}

struct streamed {
  protocol::BackupJob job;
  int64_t bytes = 0;
  std::string sha256;
};

// One Backup run inside a session.
struct backupRun {
  sync::detail::connection& s;
  std::string folder;
  BackupResult& out;

  // Moves the waiting pieces, in order, into the file; true when it took any.
  Result<bool> takePieces(backupFile& dest, int64_t& counter) {
    const std::string pieces = s.in("backup");
    bool took = false;
    for (;;) {
      const std::string name = pieceName(counter + 1);
      auto listed = s.link().List(pieces);
      if (!listed) return took;
      const protocol::Entry* entry = nullptr;
      for (const auto& e : *listed) {
        if (e.Name == name) entry = &e;
      }
      if (entry == nullptr) return took;
      // A folder in a piece's place never becomes a piece: say so instead of
      // waiting for it for ever.
      if (entry->Dir) return Fail(refuse("the phone's Backup piece " + name + " is a folder"));
      const std::string from = pieces + "/" + name;
      auto opened = s.link().Open(from);
      if (!opened) return Wrapf("read " + from, std::move(opened).error());
      std::unique_ptr<Reader> r = std::move(*opened);
      if (auto ok = dest.take(*r, from); !ok) {
        (void)r->Close();
        return Fail(std::move(ok).error());
      }
      TRY_WRAP(r->Close(), "read " + from);
      // The disk starts on this piece while the next ones are copied and
      // hashed, so the flush before keeping the Backup finds little left.
      (void)dest.w.StartWriteback();
      TRY(s.link().RemoveAll(from));
      counter++;
      took = true;
    }
  }

  Result<streamed> streamBackup(const std::string& temporary, HashPipe& digest) {
    auto file = platform::CreateFile(temporary, 0600);
    if (!file) return Fail(localError(std::move(file).error()));
    backupFile dest{**file, digest, s.link().Can().KernelCopy};
    streamed got;
    int64_t taken = 0;
    std::string shown, lastStatus;
    std::optional<Error> refused;
    auto waited = s.wait(false, [&]() -> Result<sync::detail::Check> {
      protocol::State st;
      auto found = protocol::ReadJSON(s.link(), s.in("state.json"), st);
      if (!found) return Fail(std::move(found).error());
      if (!*found || st.Seq < s.seq() || !protocol::Verify(s.secret(), st) || !st.BackupJob) {
        return sync::detail::Check{};
      }
      got.job = *st.BackupJob;
      const std::string& status = got.job.Status;
      if (got.job.Size > 0) dest.limit = got.job.Size;
      auto taking = takePieces(dest, taken);
      if (!taking && Is(taking.error(), ErrRefused)) {
        refused = taking.error();
        return sync::detail::Check{.done = true};
      }
      if (!taking) return Fail(std::move(taking).error());
      const bool took = *taking;
      std::string now =
          taken > 0 && (status == "writing" || status == "ready") ? "pulling" : status;
      if (now != shown) {
        shown = now;
        s.emit(Event{{"event", "backup"}, {"state", shown}});
      }
      bool changed = status != lastStatus;
      lastStatus = status;
      if (status == "ready") {
        // A phone that says "ready" but brings no further piece gets the
        // usual wait, not an endless one.
        return sync::detail::Check{.done = taken >= got.job.Segments, .extend = took || changed};
      }
      if (status == "asking" || status == "writing") return sync::detail::Check{.extend = true};
      return sync::detail::Check{.done = true, .extend = took};
    });
    std::optional<Error> failure;
    if (!waited) failure = waited.error();
    if (refused) failure = refused;
    if (!failure && got.job.Status == "ready" && taken != got.job.Segments) {
      failure = Error("the phone said " + std::to_string(got.job.Segments) + " pieces and " +
                      std::to_string(taken) + " came");
    }
    // A Backup is on the disk before it is kept: once the phone hears it
    // was pulled, it may drop its own copy.
    if (!failure) {
      if (auto synced = (*file)->Sync(); !synced) failure = localError(std::move(synced).error());
    }
    if (auto closed = (*file)->Close(); !closed && !failure) {
      failure = localError(std::move(closed).error());
    }
    if (failure) return Fail(*failure);
    got.sha256 = digest.Finish().Hex();
    got.bytes = dest.n;
    return got;
  }

  Status steps(const std::vector<std::string>& have) {
    TRY(s.connect());
    TRY(s.refresh());
    if (s.state()->Backup <= 0) return Fail(Stop(RunState::BackupOld));
    // The phone hears of a Backup stored by a run that failed before telling
    // it, so that the new one follows it instead of forking the chain.
    if (storedBefore(folder, have, s.state()->BackupJob)) {
      protocol::Request pulled;
      pulled.Pulled = s.state()->BackupJob->File;
      TRY(s.refresh(pulled));
    }
    protocol::Request ask;
    ask.Backup = protocol::BackupAsk{have};
    // The bytes are hashed on a thread of their own while the next ones are
    // copied. Its buffers are made before asking, so that the first look at
    // the phone follows the ask at once.
    HashPipe digest(kChunk);
    if (!digest.Ready()) return Fail(localError(Error("sha256 unavailable")));
    TRY(s.refresh(ask));
    const std::string temporary =
        path::Join(folder, ".incoming-" + protocol::NewID() + ".cvbackup.part");
    auto got = streamBackup(temporary, digest);
    // The temporary file goes on every way out; once stored it is gone already.
    struct sweep {
      std::string path;
      ~sweep() { (void)platform::RemoveAll(path); }
    } cleanup{temporary};
    if (!got) return Fail(std::move(got).error());
    if (got->job.Status == "failed") {
      out.Reason = got->job.Reason;
      return Fail(Stop(RunState::BackupFailed));
    }
    if (got->job.Status == "cancelled") return Fail(Stop(RunState::BackupCancelled));
    out.File = TRY(keepBackup(folder, temporary, got->job, got->bytes, got->sha256));
    // The rename too, before the phone is told.
    if (auto ok = platform::SyncFileSystem(folder); !ok)
      return Fail(localError(std::move(ok).error()));
    out.Size = got->job.Size;
    protocol::Request pulled;
    pulled.Pulled = got->job.File;
    TRY(s.refresh(pulled));
    auto header = readBackupHeader(path::Join(folder, out.File));
    if (!header) return Wrapf("read " + path::Join(folder, out.File), std::move(header).error());
    out.Kind = header->header.Kind;
    return {};
  }
};

}  // namespace

BackupResult BackupPhone(const Config& cfg, const Folder* folder, const std::string& backupFolder,
                         const Options& opts) {
  BackupResult out;
  Release held;
  if (folder != nullptr) {
    auto lock = folder->Lock();
    if (!lock) {
      bool busy = Is(lock.error(), ErrBusy);
      out.State = Word(busy                            ? RunState::Busy
                       : Is(lock.error(), ErrDiskFull) ? RunState::PcNoSpace
                                                       : RunState::Error);
      out.Error = busy ? "a Sync is running on this Computer folder" : lock.error().Text();
      return out;
    }
    held = std::move(*lock);
  }
  auto have = backupNames(backupFolder);
  if (!have) {
    out.State = Word(Is(have.error(), ErrDiskFull) ? RunState::PcNoSpace : RunState::Error);
    out.Error = have.error().Text();
    return out;
  }
  // The run's result is the Backup's own; the session's Sync-shaped result
  // event is not passed on.
  Options o = opts;
  if (opts.Emit) {
    o.Emit = [emit = opts.Emit](const Event& e) {
      if (e.Value("event", "") != "result") emit(e);
    };
  }
  // No Computer folder in the session: a Backup of any vault can be taken.
  sync::detail::connection s(cfg, nullptr, o);
  backupRun run{s, backupFolder, out};
  auto done = run.steps(*have);
  std::optional<Error> failure;
  if (!done) failure = done.error();
  s.finish(failure);
  out.State = s.result().State;
  if (failure && !stopState(*failure)) out.Error = failure->Text();
  return out;
}

}  // namespace cvn::backup
