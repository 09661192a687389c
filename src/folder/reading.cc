// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/reading.h"
#include "base/try.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "folder/check.h"
#include "folder/hash.h"
#include "folder/plan.h"
#include "platform/thread.h"

namespace cvn::folder {
using namespace detail;

void to_json(json::Json& j, const FolderReading& f) {
  j = json::Json::object();
  json::Put(j, "path", f.Path);
  json::Put(j, "files", f.Files);
  json::Put(j, "bytes", f.Bytes);
  json::Put(j, "doneFiles", f.DoneFiles);
  json::Put(j, "doneBytes", f.DoneBytes);
}

void to_json(json::Json& j, const Reading& r) {
  j = json::Json::object();
  json::Put(j, "files", r.Files);
  json::Put(j, "filesTotal", r.FilesTotal);
  json::Put(j, "bytes", r.Bytes);
  json::Put(j, "bytesTotal", r.BytesTotal);
  json::Put(j, "current", r.Current);
  json::Put(j, "leftSecs", r.LeftSecs);
  j["folders"] = json::Array(r.Folders);
}

int detail::hashWorkers() {
  unsigned n = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(n, 1u, 4u));
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kProgressStep = 1 << 20;
constexpr int64_t kReadAheadFrom = 8 << 20;
using Moved = std::unordered_map<const File*, hashRec>;

struct sizeTime {
  int64_t size, mtime;
  bool operator<(const sizeTime& o) const {
    return size != o.size ? size < o.size : mtime < o.mtime;
  }
};

// Pairs a file without a record at its own path with a record whose path no
// longer exists, when (size, time) leaves exactly one of each.
Moved renamed(Tree& tree, const Ledger& ledger) {
  Moved out;
  std::unordered_set<Digest, DigestHash> present;
  std::map<sizeTime, std::vector<const File*>> groups;
  for (const Dir& d : tree.Dirs) {
    for (const File& f : d.Files) {
      if (!ledger.Hashes.contains(f.Rel)) groups[{f.Size, f.Mtime}].push_back(&f);
    }
  }
  if (groups.empty()) return out;  // every file has its record: nothing can have moved
  std::unordered_set<std::string_view> rels;
  for (const Dir& d : tree.Dirs) {
    for (const File& f : d.Files) {
      rels.insert(f.Rel);
      auto it = ledger.Hashes.find(f.Rel);
      if (it != ledger.Hashes.end() && it->second.Size == f.Size && it->second.Mtime == f.Mtime) {
        present.insert(it->second.SHA256);
      }
    }
  }
  std::map<sizeTime, std::map<std::string, const hashRec*>> candidates;
  for (const auto& [path, rec] : ledger.Hashes) {
    if (rec.SHA256.Empty() || rels.contains(path) || present.contains(rec.SHA256)) continue;
    if (!groups.contains({rec.Size, rec.Mtime})) continue;
    auto& byHash = candidates[{rec.Size, rec.Mtime}];
    auto [it, fresh] = byHash.emplace(rec.SHA256.Hex(), &rec);
    if (!fresh && it->second->Check.empty()) it->second = &rec;
  }
  for (const auto& [key, byHash] : candidates) {
    const auto& group = groups[key];
    if (byHash.size() == 1 && group.size() == 1)
      out.emplace(group.front(), *byHash.begin()->second);
  }
  return out;
}

// The known record for a file: its own with equal size and time, else a moved one.
std::optional<std::pair<hashRec, bool>> knownHash(const File& f, const Ledger& ledger,
                                                  const Moved& moved) {
  auto it = ledger.Hashes.find(f.Rel);
  if (it != ledger.Hashes.end() && it->second.Size == f.Size && it->second.Mtime == f.Mtime &&
      !it->second.SHA256.Empty()) {
    return std::pair{it->second, false};
  }
  if (auto m = moved.find(&f); m != moved.end()) return std::pair{m->second, true};
  return std::nullopt;
}

// The progress of one Hash. Workers add what they read; only the calling
// thread calls the callback.
class readingProgress {
 public:
  std::mutex mu;
  std::condition_variable wake;

  readingProgress(const OnReading& on) : on_(on) {}

  void setup(Tree& tree, const Ledger& ledger, const Moved& moved,
             std::vector<std::pair<size_t, File*>>& toRead) {
    size_t index = 0;
    for (Dir& d : tree.Dirs) {
      FolderReading fr;
      fr.Path = d.Display();
      for (File& f : d.Files) {
        fr.Files++;
        fr.Bytes += f.Size;
        if (knownHash(f, ledger, moved)) {
          fr.DoneFiles++;
          fr.DoneBytes += f.Size;
          cached_ += f.Size;
        } else {
          toRead.emplace_back(index, &f);
        }
      }
      r_.FilesTotal += fr.Files;
      r_.BytesTotal += fr.Bytes;
      r_.Files += fr.DoneFiles;
      r_.Bytes += fr.DoneBytes;
      r_.Folders.push_back(std::move(fr));
      index++;
    }
    if (toRead.empty()) on_ = nullptr;  // nothing to read: no reports at all
  }

  // A worker read n bytes of f (in folder di). Caller holds mu.
  void read(size_t di, const File& f, size_t n) {
    auto now = Clock::now();
    if (!started_) started_ = now;
    readBytes_ += static_cast<int64_t>(n);
    r_.Bytes += static_cast<int64_t>(n);
    r_.Folders[di].DoneBytes += static_cast<int64_t>(n);
    if (r_.Current != f.Rel) r_.Current = f.Rel;
    if (on_ && now - last_ >= std::chrono::seconds(1)) due = true;
  }

  // A file is finished, read or failed. Caller holds mu.
  void finished(size_t di) {
    r_.Files++;
    r_.Folders[di].DoneFiles++;
    r_.Current.clear();
  }

  // Sends a report; the caller holds the lock, which is let go during the callback.
  void report(std::unique_lock<std::mutex>& lock) {
    due = false;
    if (!on_) return;
    last_ = Clock::now();
    Reading copy = r_;
    copy.LeftSecs = leftSecs();
    lock.unlock();
    on_(copy);
    lock.lock();
  }

  bool due = false;

 private:
  int64_t leftSecs() const {
    int64_t remaining = r_.BytesTotal - cached_ - readBytes_;
    if (remaining <= 0 || readBytes_ <= 0 || !started_) return 0;
    double secs = std::chrono::duration<double>(Clock::now() - *started_).count();
    if (secs <= 0) return 0;
    double rate = static_cast<double>(readBytes_) / secs;
    if (rate <= 0) return 0;
    return static_cast<int64_t>(static_cast<double>(remaining) / rate);
  }

  OnReading on_;
  Reading r_;
  int64_t cached_ = 0;
  int64_t readBytes_ = 0;
  std::optional<Clock::time_point> started_;
  Clock::time_point last_{};
};

// Reads the files of toRead on a few threads; done[k] is set under the
// progress lock when file k has its digest or its read failure.
class readerPool {
 public:
  readerPool(Tree& tree, readingProgress& p, const std::vector<std::pair<size_t, File*>>& toRead)
      : done(toRead.size(), 0), tree_(tree), p_(p), toRead_(toRead) {
    size_t n = std::min<size_t>(static_cast<size_t>(hashWorkers()), toRead.size());
    busy_ = n;
    for (size_t i = 0; i < n; i++)
      threads_.push_back(platform::StartThread([this] { work(); }));
  }
  ~readerPool() {
    stop_ = true;
    for (auto& t : threads_)
      t.join();
  }

  std::vector<char> done;  // guarded by the progress lock

 private:
  void work() {
    for (;;) {
      size_t k = next_.fetch_add(1);
      if (stop_ || k >= toRead_.size()) {
        busy_--;
        return;
      }
      auto [di, f] = toRead_[k];
      // A core with no file of its own reads ahead for a large one.
      bool readAhead = f->Size >= kReadAheadFrom && busy_ < std::thread::hardware_concurrency();
      // Bytes are handed to the progress a mebibyte at a time: a lock per
      // chunk would have the readers queue on it.
      size_t unsent = 0;
      // The content check runs here too, on the file just read, so that the
      // tree's walk in order only collects what the workers found.
      std::string broken;
      auto digest = hashFile(
          tree_.Local(f->Rel),
          [&](size_t n) {
            unsent += n;
            if (unsent < kProgressStep) return;
            std::lock_guard lock(p_.mu);
            p_.read(di, *f, unsent);
            unsent = 0;
            if (p_.due) p_.wake.notify_all();
          },
          readAhead, [&](platform::File& opened) { broken = checkOpened(opened, f->Size); });
      if (!digest) broken = readReason(digest.error());
      std::lock_guard lock(p_.mu);
      if (unsent > 0) p_.read(di, *f, unsent);
      if (digest) {
        f->SHA256 = *digest;
        f->opened = true;
      }
      f->Broken = std::move(broken);
      done[k] = 1;
      p_.finished(di);
      p_.wake.notify_all();
    }
  }

  Tree& tree_;
  readingProgress& p_;
  const std::vector<std::pair<size_t, File*>>& toRead_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> busy_{0};  // workers still taking files
  std::vector<std::thread> threads_;
};

Status addHash(Ledger& ledger, const File& f) {
  return ledger.AddHash(f.Rel, f.Size, f.Mtime, f.SHA256, f.Broken.empty() ? "ok" : f.Broken);
}

}  // namespace

Status Tree::Hash(Ledger& ledger, const OnReading& on) {
  // The hash records are written a mebibyte at a time instead of with one
  // system call each. Lost when the run dies first, they are only a cache:
  // the next reading hashes those files again.
  HeldRecords held(ledger);
  Moved moved = renamed(*this, ledger);
  readingProgress progress(on);
  std::vector<std::pair<size_t, File*>> toRead;
  progress.setup(*this, ledger, moved, toRead);
  {
    std::unique_lock lock(progress.mu);
    progress.report(lock);
  }
  std::optional<readerPool> pool;
  if (!toRead.empty()) pool.emplace(*this, progress, toRead);
  size_t k = 0;
  for (Dir& d : Dirs) {
    for (File& f : d.Files) {
      if (auto known = knownHash(f, ledger, moved)) {
        const auto& [rec, wasMoved] = *known;
        f.SHA256 = rec.SHA256;
        if (!rec.Check.empty()) {
          f.Broken = rec.Check == "ok" ? "" : rec.Check;
        } else {
          f.Broken = checkFile(Local(f.Rel), f.Size);
        }
        if (wasMoved || rec.Check.empty()) {
          TRY(addHash(ledger, f));
          TRY(held.Spill());
        }
        continue;
      }
      {
        std::unique_lock lock(progress.mu);
        for (;;) {
          if (progress.due) progress.report(lock);
          if (pool->done[k]) break;
          progress.wake.wait(lock, [&] { return pool->done[k] || progress.due; });
        }
      }
      k++;
      if (f.SHA256.Empty()) continue;  // unreadable: marked broken, tried again next time
      TRY(addHash(ledger, f));
      TRY(held.Spill());
    }
  }
  pool.reset();
  TRY(held.Finish());
  std::unique_lock lock(progress.mu);
  progress.report(lock);
  return {};
}

}  // namespace cvn::folder
