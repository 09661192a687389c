// SPDX-License-Identifier: LicenseRef-proprietary
// Sending to the phone: numbered batches of files under "in", each closed by
// a signed manifest and answered by the phone's acknowledgement. With one
// link the next batch is written while the phone imports the current one.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "sync/sender.h"

namespace cvn::sync::detail {

using namespace cvn::folder;
using namespace cvn::folder::detail;
namespace {

// Zero-padded to at least six digits, so 1 gives "000001"; a number above 999999 just grows
// longer. Callers pass index + 1, and the file on the phone, the manifest entry and the key in
// sentBatch::local must agree on that numbering.
std::string sixDigits(size_t k) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%06zu", k);
  return buf;
}

// Whether a batch folder's name has the UUID form our batch identifiers have.
bool batchName(const std::string& name) {
  // Dashes at 8, 13, 18 and 23 and lower-case hexadecimal elsewhere, as batchID writes them.
  // Capital letters fail, and resume removes a folder whose name fails.
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns how many files from the front of sizes make the next batch. It stops at the first one
// that does not fit and does not look past it for smaller ones, so queue order is kept. With room
// 100, batchBytes 50, nothing in flight and sizes 30 and 25, the first needs 30 + 30 = 60 and is
// taken; the second would need 55 + 30 = 85 but exceeds batchBytes, so the result is 1.
size_t batchCount(const std::vector<int64_t>& sizes, int64_t inFlight, int64_t inFlightLargest,
                  int64_t room, int64_t batchBytes) {
  int64_t bytes = 0, largest = 0;
  size_t n = 0;
  for (int64_t size : sizes) {
    int64_t withThis = std::max(largest, size);
    // Room for what is in flight and this batch, plus a copy of the largest
    // file of each, since the phone may hold a file twice while importing it.
    bool fits = inFlight + bytes + size + inFlightLargest + withThis <= room;
    // The first file is exempt from batchBytes, so a file larger than the limit still travels,
    // alone in its batch. The room test has no such exemption.
    bool withinBatch = n == 0 || bytes + size <= batchBytes;
    if (!fits || !withinBatch) break;
    bytes += size;
    largest = withThis;
    n++;
  }
  return n;
}

// One batch to the phone.
struct sentBatch {
  // Writer jobs hold raw pointers to the batch, so it lives behind a unique_ptr and must stay at
  // its address until its files are written.
  std::string dir;  // Sync area / "in" / batch id
  std::vector<pendingFile> files;
  std::map<std::string, std::string> local;  // six-digit name -> relative path
  int64_t bytes = 0;
  int64_t largest = 0;
  protocol::InManifest manifest;
  // Set once manifest.json has been written. Cleanup after a failure relies on it: a batch without
  // a manifest is removed, one with a manifest stays for the phone and for resume.
  bool manifested = false;
  bool done = false;            // every file written (parallel sending; guarded by the writer)
  std::atomic<size_t> left{0};  // files not yet written (parallel sending)
};

// A local file read for parallel sending: once the writer has failed or been
// stopped, every further read fails, so every worker ends soon.
class stopFile : public Reader {
 public:
  stopFile(std::unique_ptr<platform::File> f, const std::atomic<bool>& failed)
      : f_(std::move(f)), failed_(failed) {}
  cvn::Result<size_t> Read(std::span<char> buf) override {
    // Checked before each read, so a long file is given up between two chunks instead of being
    // sent to its end.
    if (failed_.load()) return Fail(ErrStopped);
    return f_->Read(buf);
  }
  Status Close() override { return f_->Close(); }
  std::optional<int64_t> Remaining() const override { return f_->Remaining(); }

 private:
  std::unique_ptr<platform::File> f_;
  // Refers to the writer's own flag, so the writer must outlive the reader.
  const std::atomic<bool>& failed_;
};

// Writes one local file to the phone under to, announced by "sending" and
// "written" events. With stop, reads fail once it is set.
Status sendFile(connection& c, const Tree& tree, protocol::Transport& link, const std::string& to,
                const File& file, const std::atomic<bool>* stop) {
  c.emit(Event{{"event", "sending"}, {"path", file.Rel}, {"bytes", file.Size}});
  auto opened = platform::OpenRead(tree.Local(file.Rel));
  if (!opened) return Fail(localError(std::move(opened).error()));
  std::unique_ptr<Reader> local;
  // A null stop is the one-link path, where the run's own task writes and there are no other
  // workers to halt.
  if (stop != nullptr) {
    local = std::make_unique<stopFile>(std::move(*opened), *stop);
  } else {
    local = std::move(*opened);
  }
  auto ok = protocol::WriteFile(link, to, *local);
  (void)local->Close();
  // On failure no "written" event follows the "sending" one, and the partial file is left for the
  // caller to remove with its batch folder.
  if (!ok) return ok;
  c.emit(Event{{"event", "written"}, {"path", file.Rel}, {"bytes", file.Size}});
  return {};
}

// Writes the files of queued batches over extra links, one worker task per
// link. The first failure stops every worker; the run's task waits on it.
class batchWriter {
 public:
  // The links are borrowed: their owner must keep them open until stop() has joined the workers.
  // Each worker keeps to its own link, so no two of them share one.
  batchWriter(connection& c, const Tree& tree, std::vector<protocol::Transport*> links)
      : c_(c), tree_(tree) {
    for (auto* link : links)
      workers_.push_back(platform::StartThread([this, link] { work(*link); }));
  }
  ~batchWriter() { stop(); }

  // Queues every file of the batch, largest first; never blocks.
  void send(sentBatch& b) {
    // Sorting indexes instead of the files keeps each file's number, which the manifest also uses,
    // while the large files start first and do not trail behind on one link.
    std::vector<size_t> order(b.files.size());
    for (size_t i = 0; i < order.size(); i++)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return b.files[x].file->Size > b.files[y].file->Size;
    });
    // Set before any job is queued, since a worker may finish a file and count down at once. The
    // batch needs at least one file, or nothing would ever mark it done; takeBatch returns none
    // that is empty.
    b.left = b.files.size();
    std::lock_guard g(m_);
    b.done = false;
    for (size_t i : order)
      jobs_.push_back({&b, i});
    cv_.notify_all();
  }

  // Waits until the batch is written, running hook whenever some batch finishes.
  Status await(sentBatch& b, const std::function<Status()>& hook) {
    for (;;) {
      std::unique_lock lock(m_);
      // Wakes for a failure, for this batch, or for another batch that finished, since that one
      // may be ready for its manifest.
      cv_.wait(lock, [&] { return failed_.load() || wrote_ || b.done; });
      if (failed_.load()) {
        // abort() takes the same mutex, so it has to be released first.
        lock.unlock();
        return abort();
      }
      if (b.done) return {};
      wrote_ = false;
      // The hook runs unlocked because it calls finished(), which locks m_, and because workers
      // must be able to go on while it writes a manifest.
      lock.unlock();
      if (hook) {
        if (auto ok = hook(); !ok) return ok;
      }
    }
  }

  bool finished(const sentBatch& b) {
    std::lock_guard g(m_);
    return b.done;
  }

  void fail(Error err) {
    std::lock_guard g(m_);
    // The first error wins. Once failed_ is set the other workers fail with ErrStopped, and that
    // would otherwise hide the cause; after a plain stop() nothing is recorded either.
    if (!err_ && !failed_.load()) err_ = std::move(err);
    failed_ = true;
    cv_.notify_all();
  }

  // Stops the workers without recording a failure and waits for them.
  void stop() {
    {
      // The flag changes under the mutex so that a worker between its check and its wait cannot
      // miss the wake-up. The lock ends before the joins, since workers need it to leave. A second
      // call, as from the destructor, finds nothing joinable.
      std::lock_guard g(m_);
      failed_ = true;
      cv_.notify_all();
    }
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

  // Nothing while no failure happened; else the recorded one.
  Status abort() {
    std::lock_guard g(m_);
    if (!failed_.load() || !err_) return {};
    return Fail(*err_);
  }

 private:
  struct writeJob {
    sentBatch* b;
    size_t i;
  };

  void work(protocol::Transport& link) {
    for (;;) {
      writeJob job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return failed_.load() || !jobs_.empty(); });
        // Tested before the queue, so jobs still waiting are dropped after a failure or stop.
        if (failed_.load()) return;
        job = jobs_.front();
        jobs_.pop_front();
      }
      // Writes without holding the mutex, so the links transfer side by side.
      if (auto ok = write(link, job); !ok) {
        fail(std::move(ok).error());
        return;
      }
    }
  }

  Status write(protocol::Transport& link, const writeJob& job) {
    sentBatch& b = *job.b;
    TRY(sendFile(c_, tree_, link, b.dir + "/" + sixDigits(job.i + 1), *b.files[job.i].file,
                 &failed_));
    // The atomic countdown lets exactly one worker see zero, whichever file ends last, and that
    // worker reports the batch.
    if (--b.left == 0) {
      // The batch is read here, before done is set: afterwards the run's task may write the
      // manifest, collect the answer and free it.
      c_.emit(Event{{"event", "batch"},
                    {"state", "written"},
                    {"batch", path::Base(b.dir)},
                    {"files", b.files.size()},
                    {"bytes", b.bytes}});
      std::lock_guard g(m_);
      b.done = true;
      wrote_ = true;
      cv_.notify_all();
    }
    return {};
  }

  connection& c_;
  const Tree& tree_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<writeJob> jobs_;
  // Atomic because stopFile reads it without the mutex; it is written under the mutex for the sake
  // of the waits on cv_.
  std::atomic<bool> failed_{false};
  std::optional<Error> err_;
  // Some batch has finished since await last ran its hook; guarded by m_.
  bool wrote_ = false;
  std::vector<std::thread> workers_;
};

// The batch helpers, kept out of the header since nothing else uses them.
struct batches {
  // Must stay the first member, as the initializers below read from it.
  sender& s;
  connection& c = s.c_;
  Tree& tree = s.tree_;
  Ledger& ledger = s.ledger_;

  std::string batchID() {
    using namespace std::chrono;
    int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Two batches in one millisecond, or a clock set back, still get rising numbers within this
    // sender.
    if (now <= s.lastBatch_) now = s.lastBatch_ + 1;
    s.lastBatch_ = now;
    char head[16];
    // The 48-bit time fills the first 13 characters: 0x18F00001234 becomes "018f0000-1234". The
    // rest, from the second dash on, comes from a fresh identifier.
    std::snprintf(head, sizeof head, "%08llx-%04llx", static_cast<unsigned long long>(now >> 16),
                  static_cast<unsigned long long>(now & 0xffff));
    return head + protocol::NewID().substr(13);
  }

  Event batchEvent(const sentBatch& b, const char* state) {
    return Event{{"event", "batch"},
                 {"state", state},
                 {"batch", path::Base(b.dir)},
                 {"files", b.files.size()},
                 {"bytes", b.bytes}};
  }

  // Takes files from the front of the queue while they fit beside what is in flight.
  std::unique_ptr<sentBatch> takeBatch(std::deque<pendingFile>& queue, int64_t inFlight,
                                       int64_t inFlightLargest) {
    const protocol::State* st = c.state();
    // Without a state from the phone the room counts as zero. It is negative when the free bytes
    // are below the reserve.
    int64_t room = st ? st->FreeBytes - st->ReserveBytes : 0;
    std::vector<int64_t> sizes;
    for (const auto& p : queue)
      sizes.push_back(p.file->Size);
    size_t n = batchCount(sizes, inFlight, inFlightLargest, room, c.options().BatchBytes);
    // Nothing fits right now and the queue is untouched. The caller decides whether to wait for
    // batches in flight or to report lack of space.
    if (n == 0) return nullptr;
    auto taken = std::make_unique<sentBatch>();
    sentBatch& b = *taken;
    for (size_t i = 0; i < n; i++) {
      b.files.push_back(queue.front());
      queue.pop_front();
      b.bytes += sizes[i];
      b.largest = std::max(b.largest, sizes[i]);
    }
    b.dir = c.in("in/" + batchID());
    for (size_t k = 0; k < b.files.size(); k++)
      b.local[sixDigits(k + 1)] = b.files[k].file->Rel;
    return taken;
  }

  Error noSpace(const std::deque<pendingFile>& queue) {
    const protocol::State* st = c.state();
    int64_t free = st ? st->FreeBytes : 0, reserve = st ? st->ReserveBytes : 0;
    // The shortfall for the front file alone, counted twice as in batchCount: 300 bytes with a
    // reserve of 100 and 500 free gives 600 + 100 - 500 = 200. The queue must not be empty.
    c.result().OverBytes = 2 * queue.front().file->Size + reserve - free;
    return Stop(RunState::NotEnoughSpace);
  }

  // Over a link with a batch writer the files follow each other without a
  // round trip each; "written" comes once their renames are done.
  Status writeBatch(protocol::BatchWriter& w, const sentBatch& b) {
    for (size_t k = 0; k < b.files.size(); k++) {
      const File& file = *b.files[k].file;
      c.emit(Event{{"event", "sending"}, {"path", file.Rel}, {"bytes", file.Size}});
      auto opened = platform::OpenRead(tree.Local(file.Rel));
      if (!opened) return Fail(localError(std::move(opened).error()));
      auto put = w.Put(b.dir + "/" + sixDigits(k + 1), **opened);
      (void)(*opened)->Close();
      if (!put) return put;
    }
    TRY(w.Finish());
    for (const auto& [file, dir] : b.files)
      c.emit(Event{{"event", "written"}, {"path", file->Rel}, {"bytes", file->Size}});
    return {};
  }

  Status writeFiles(const sentBatch& b) {
    if (auto w = c.link().Batch()) return writeBatch(*w, b);
    for (size_t k = 0; k < b.files.size(); k++) {
      TRY(sendFile(c, tree, c.link(), b.dir + "/" + sixDigits(k + 1), *b.files[k].file, nullptr));
    }
    return {};
  }

  Status writeManifest(sentBatch& b) {
    protocol::InManifest m;
    m.BatchID = path::Base(b.dir);
    m.SyncID = c.computer()->SyncID;
    for (size_t k = 0; k < b.files.size(); k++) {
      const auto& [file, dir] = b.files[k];
      protocol::InFile in;
      in.File = sixDigits(k + 1);
      if (dir->Meta) in.CollectionID.Value = dir->Meta->ID;
      // Walks up from the file's folder and inserts at the front, so the names read from the
      // outermost Collection down. The walk ends at the first folder without Collection identity.
      for (const Dir* d = dir; d != nullptr && d->Meta; d = d->Parent) {
        in.CollectionPath.insert(in.CollectionPath.begin(), d->Meta->Name);
      }
      in.Name = path::Base(file->Rel);
      in.Size = file->Size;
      in.SHA256 = file->SHA256.Hex();
      m.Files.push_back(std::move(in));
    }
    // Signed after the last field is filled in; a change after this would no longer match the
    // signature.
    protocol::Sign(c.secret(), m);
    if (auto ok = protocol::WriteJSON(c.link(), b.dir + "/manifest.json", json::Json(m)); !ok)
      return ok;
    // Kept in the batch only after the write succeeded, so manifested does not claim a manifest
    // that failed to go out.
    b.manifest = std::move(m);
    b.manifested = true;
    c.emit(batchEvent(b, "manifest"));
    return {};
  }

  // Applies one answer to the counters, the ledger and the sets that sendQueue consults. Imported
  // and duplicate both mean the phone has the content, so both are recorded as synced, but only an
  // import adds to Sent and SentBytes.
  Status acked(const protocol::InAckFile& ack, const protocol::InFile& entry,
               const std::string& rel) {
    if (ack.Status == protocol::kImported || ack.Status == protocol::kDuplicate) {
      if (ack.Status == protocol::kImported) {
        c.result().Sent++;
        c.result().SentBytes += entry.Size;
      } else {
        c.result().Duplicates++;
      }
      s.sent_.insert(entry.SHA256);
      c.emit(Event{{"event", "sent"},
                   {"path", rel},
                   {"bytes", entry.Size},
                   {"status", ack.Status},
                   {"itemId", ack.ItemID}});
      auto sha = Digest::FromHex(entry.SHA256);
      return ledger.AddSynced(sha.value_or(Digest{}), ack.ItemID, rel, entry.Size);
    }
    // Neither sent nor failed: nothing is recorded, and the final answer comes through here again.
    if (ack.Status == protocol::kWaitingForPin) {
      c.emit(Event{{"event", "waiting"}, {"state", Word(RunState::WaitingForPin)}, {"path", rel}});
      return {};
    }
    // Keyed by content, so sendQueue leaves out any file with the same bytes for as long as this
    // sender lives.
    s.failed_.insert(entry.SHA256);
    c.result().Failed++;
    c.emit(Event{{"event", "failed"}, {"path", rel}, {"reason", ack.Reason}});
    return {};
  }

  Status removeBatch(const std::string& dir) {
    // The manifest goes first: if the second removal does not happen, the remains have no manifest
    // and resume clears them away instead of waiting for an answer.
    if (auto ok = c.link().RemoveAll(dir + "/manifest.json"); !ok) return ok;
    return c.link().RemoveAll(dir);
  }

  // Waits until the phone has answered every file of a manifested batch.
  Status awaitInbound(const std::string& dir,
                      const std::function<std::string(const protocol::InFile&)>& localOf,
                      const protocol::InManifest& manifest,
                      const std::function<Status()>& abort = nullptr) {
    // Points into manifest, which must outlive the wait.
    std::map<std::string, const protocol::InFile*> byFile;
    for (const auto& in : manifest.Files)
      byFile[in.File] = &in;
    // Files with a final answer so far. The acknowledgement is read again on later checks, and
    // this keeps a file from being counted twice.
    std::set<std::string> handled;
    const std::string ackPath = dir + "/ack.json";
    auto waited = c.wait(true, [&]() -> cvn::Result<Check> {
      if (abort) {
        if (auto ok = abort(); !ok) return Fail(std::move(ok).error());
      }
      protocol::InAck ack;
      auto found = protocol::ReadJSON(c.link(), ackPath, ack);
      if (!found) return Fail(std::move(found).error());
      if (!*found) {
        // A batch folder that is gone without an answer: the phone is away for now.
        if (!protocol::Exists(c.link(), dir)) return Wrapf("read " + ackPath, ErrNotFound);
        return Check{};
      }
      // An answer that does not verify is treated as not there yet, so the wait goes on.
      if (!protocol::Verify(c.secret(), ack)) return Check{};
      // The records of one answer are written together, and before the batch
      // can be removed: a run that dies before reads them again from the answer.
      HeldRecords held(ledger);
      bool progress = false;
      for (const auto& a : ack.Files) {
        auto entry = byFile.find(a.File);
        if (entry == byFile.end() || handled.contains(a.File)) continue;
        // Only final words count; a file held for its PIN is answered again later.
        bool final = a.Status == protocol::kImported || a.Status == protocol::kDuplicate ||
                     a.Status == protocol::kFailed;
        if (!final && a.Status != protocol::kWaitingForPin) continue;
        if (final) {
          handled.insert(a.File);
          // Only a final word counts as progress and extends the wait; a file held for its PIN
          // does not.
          progress = true;
        } else if (!s.announcedPin_.insert(dir + "/" + a.File).second) {
          continue;
        }
        if (auto ok = acked(a, *entry->second, localOf(*entry->second)); !ok) {
          return Fail(localError(std::move(ok).error()));
        }
      }
      if (auto ok = held.Finish(); !ok) return Fail(localError(std::move(ok).error()));
      // The phone's own Complete flag ends the wait, not the number of files handled here.
      return Check{.done = ack.Complete, .extend = progress};
    });
    // On failure the folder and its manifest stay, so that resume can collect the answer later.
    if (!waited) return waited;
    return removeBatch(dir);
  }

  Status awaitBatch(sentBatch& b, const std::function<Status()>& abort = nullptr) {
    // The batch must have its manifest by now. The lookup with at() relies on writeManifest and
    // takeBatch numbering the files alike.
    auto ok = awaitInbound(
        b.dir, [&](const protocol::InFile& in) { return b.local.at(in.File); }, b.manifest, abort);
    if (!ok) return ok;
    c.emit(batchEvent(b, "acked"));
    return {};
  }

  // Writes a batch's files and, if asked, its manifest; the folder goes on failure.
  Status start(sentBatch& b, bool manifest) {
    auto ok = writeFiles(b);
    if (ok && manifest) ok = writeManifest(b);
    // The removal's own result is ignored so that the caller gets the first error.
    if (!ok) (void)c.link().RemoveAll(b.dir);
    return ok;
  }

  // Batches written at once over extra links, as many as the link allows;
  // up to 15 batches listed ahead; manifests as soon as a batch is
  // complete, acknowledgements awaited strictly in batch order.
  Status sendAhead() {
    auto pending = s.sendQueue();
    std::deque<pendingFile> queue(pending.begin(), pending.end());
    if (queue.empty()) return {};
    const auto allowed = static_cast<size_t>(std::max(c.link().Can().Links, 1));
    size_t workers = std::min(queue.size(), allowed);
    // Links opened by an earlier call are reused; the sender owns them until closeLinks.
    while (s.more_.size() < workers) {
      auto link = c.options().More();
      if (!link) return Fail(std::move(link).error());
      s.more_.push_back(std::move(*link));
    }
    std::vector<protocol::Transport*> links;
    for (size_t i = 0; i < workers; i++)
      links.push_back(s.more_[i].get());
    batchWriter writer(c, tree, links);
    std::list<std::unique_ptr<sentBatch>> listed;

    // Runs on its own as the poll hook and between the steps below. Skipping batches already
    // manifested makes repeated calls harmless.
    auto manifestFinished = [&]() -> Status {
      for (auto& b : listed) {
        if (!b->manifested && writer.finished(*b)) {
          if (auto ok = writeManifest(*b); !ok) return ok;
        }
      }
      return {};
    };
    // Lists batches until 15 wait or no more fit. The extra bytes stand for a batch just
    // acknowledged, which the last known free space does not reflect yet.
    auto fill = [&](int64_t extra) -> Status {
      while (!queue.empty() && listed.size() <= 14) {
        int64_t inFlight = extra, largest = 0;
        for (auto& b : listed) {
          inFlight += b->bytes;
          largest = std::max(largest, b->largest);
        }
        auto b = takeBatch(queue, inFlight, largest);
        if (!b) {
          // Not fitting is an error only with nothing in flight; otherwise space may look
          // different after the next answer and refresh.
          if (!listed.empty() || extra > 0) return {};
          return Fail(noSpace(queue));
        }
        listed.push_back(std::move(b));
        writer.send(*listed.back());
      }
      return {};
    };

    c.onPoll(manifestFinished);
    auto result = [&]() -> Status {
      if (auto ok = fill(0); !ok) return ok;
      while (!listed.empty()) {
        sentBatch& head = *listed.front();
        if (!head.manifested) {
          if (auto ok = writer.await(head, manifestFinished); !ok) return ok;
          if (auto ok = manifestFinished(); !ok) return ok;
        }
        // Passing the writer's abort lets a worker's failure end a wait for the phone.
        if (auto ok = awaitBatch(head, [&] { return writer.abort(); }); !ok) {
          // The worker's error is preferred, being the cause when the wait was cut short by it.
          if (auto recorded = writer.abort(); !recorded) return recorded;
          return ok;
        }
        // Copied out first, because head refers to the batch that pop_front destroys.
        int64_t acked = head.bytes;
        listed.pop_front();
        if (auto ok = manifestFinished(); !ok) return ok;
        // Queues work before the refresh so the workers need not idle for it, using the old free
        // space less the acknowledged bytes. The second fill then uses the new figures.
        if (auto ok = fill(acked); !ok) return ok;
        if (auto ok = c.refresh(); !ok) return ok;
        if (auto ok = fill(0); !ok) return ok;
      }
      return {};
    }();
    // The hook refers to locals of this function, so it is taken back before they go.
    c.onPoll(nullptr);
    // Joined before the cleanup, so no worker writes into a folder being removed, and before
    // listed frees the batches that jobs point to.
    writer.stop();
    if (!result) {
      for (auto& b : listed) {
        if (!b->manifested) (void)c.link().RemoveAll(b->dir);
      }
    }
    return result;
  }

  // The one-link path: current has its manifest and is being imported, while next has its files
  // written but no manifest until current is answered.
  Status sendOneAhead() {
    auto pending = s.sendQueue();
    std::deque<pendingFile> queue(pending.begin(), pending.end());
    std::unique_ptr<sentBatch> current, next;
    for (;;) {
      if (!current) {
        if (queue.empty()) return {};
        current = takeBatch(queue, 0, 0);
        if (!current) return Fail(noSpace(queue));
        if (auto ok = start(*current, true); !ok) return ok;
      }
      if (!next && !queue.empty()) {
        // If it does not fit beside current, next stays empty and is tried again after the answer
        // and a refresh.
        next = takeBatch(queue, current->bytes, current->largest);
        if (next) {
          if (auto ok = start(*next, false); !ok) return ok;
        }
      }
      auto dropNext = [&] {
        if (next) (void)c.link().RemoveAll(next->dir);
      };
      if (auto ok = awaitBatch(*current); !ok) {
        dropNext();
        return ok;
      }
      if (next) {
        if (auto ok = writeManifest(*next); !ok) {
          dropNext();
          return ok;
        }
        std::unique_ptr<sentBatch> further;
        if (!queue.empty()) {
          // The state is still the one from before the answer, so current's bytes count as taken.
          // Its largest file does not, as its import is over.
          further = takeBatch(queue, current->bytes + next->bytes, next->largest);
          if (further) {
            if (auto ok = start(*further, false); !ok) return ok;
          }
        }
        current = std::move(next);
        next = std::move(further);
      } else {
        current.reset();
      }
      if (auto ok = c.refresh(); !ok) {
        // Captured by reference, next is by now the batch written further ahead, which has no
        // manifest; the new current keeps its folder.
        dropNext();
        return ok;
      }
    }
  }
};

std::vector<pendingFile> sender::sendQueue() const {
  // Planned afresh on each call from the current ledger and state. The entries point into the
  // tree, which must not change while a queue is in use.
  Plan plan = MakePlan(tree_, *c_.computer(), ledger_, c_.state());
  std::vector<pendingFile> out;
  for (const auto& p : plan.pending) {
    std::string sha = p.file->SHA256.Hex();
    if (failed_.contains(sha) || sent_.contains(sha)) continue;
    if (p.dir->Meta && c_.state()) {
      const auto* c = c_.state()->Collection(p.dir->Meta->ID);
      if (c != nullptr && !c->Open) continue;  // locked: pins() reports it
    }
    out.push_back(p);
  }
  return out;
}

Status sender::sendAll() {
  batches one{*this};
  // The presence of a way to open more links chooses the path, even if the link then allows just
  // one.
  bool parallel = c_.options().More != nullptr;
  return parallel ? one.sendAhead() : one.sendOneAhead();
}

void sender::closeLinks() {
  for (auto& link : more_)
    (void)link->Close();
  more_.clear();
}

Status sender::resume() {
  protocol::Transport& t = c_.link();
  auto entries = t.List(c_.in("in"));
  // A folder that cannot be listed is taken as nothing to resume.
  if (!entries) return {};
  batches one{*this};
  for (const auto& e : *entries) {
    std::string dir = c_.in("in/" + e.Name);
    protocol::InManifest m;
    bool valid = false;
    if (batchName(e.Name)) {
      auto found = protocol::ReadJSON(t, dir + "/manifest.json", m);
      valid = found && *found && protocol::Verify(c_.secret(), m);
    }
    // Without a proper name and a manifest that verifies, no answer can be matched to the folder,
    // so it is removed and its files can be planned again.
    if (!valid) {
      if (auto ok = t.RemoveAll(dir); !ok) return ok;
      continue;
    }
    auto localOf = [this](const protocol::InFile& entry) -> std::string {
      auto sha = Digest::FromHex(entry.SHA256);
      // The earlier run's paths are not in the manifest, so the file is found by its content,
      // wherever it lies now. The path is empty when the content is gone.
      const File* file = sha ? tree_.ByHash(*sha) : nullptr;
      return file ? file->Rel : "";
    };
    if (auto ok = one.awaitInbound(dir, localOf, m); !ok) return ok;
  }
  return {};
}

// The identifiers of Collections that are locked and not open, each once, in the order found.
// Sending asks for those that pending files belong to, receiving for every such Collection; the
// two can overlap, hence the check in add.
std::vector<std::string> sender::pins(const Plan& plan) const {
  const protocol::State* st = c_.state();
  const Options& o = c_.options();
  std::vector<std::string> out;
  auto add = [&out](const std::string& id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  if (!st) return out;
  if (o.ToPhone) {
    for (const auto& p : plan.pending) {
      if (!p.dir->Meta || failed_.contains(p.file->SHA256.Hex())) continue;
      const auto* c = st->Collection(p.dir->Meta->ID);
      if (c != nullptr && c->Locked && !c->Open) add(c->ID);
    }
  }
  if (o.ToComputer) {
    for (const auto& c : st->Collections) {
      if (c.Locked && !c.Open) add(c.ID);
    }
  }
  return out;
}

}  // namespace cvn::sync::detail
