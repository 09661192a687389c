// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/scratch.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Reads are larger than the digest's chunks: a read system call per 32 KiB
// costs more than the hashing saves by staying in the cache.
constexpr size_t kReadSize = 8 * kHashChunk;
// With reads of 8 * 32,768 = 262,144 bytes, four buffers take 1 MiB while one file is hashed with
// readAhead.
constexpr size_t kAheadBuffers = 4;

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class digester {
 public:
  // Keeps a reference, not a copy: the function must outlive the digester, and whatever it holds
  // at the time of add is what gets called.
  explicit digester(const std::function<void(size_t)>& onRead) : onRead_(onRead) {}

  // Also starts the next digest: after finish, the context has to pass through here again before
  // add.
  bool ready() { return ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

  // 70,000 bytes go in as chunks of 32,768, 32,768 and 4,464; onRead hears each size after the
  // chunk was hashed.
  void add(const char* data, size_t n) {
    for (size_t at = 0; at < n; at += kHashChunk) {
      size_t len = std::min(kHashChunk, n - at);
      EVP_DigestUpdate(ctx_.get(), data + at, len);
      if (onRead_) onRead_(len);
    }
  }

  Digest finish() {
    Digest d;
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), d.Bytes.data(), &len);
    d.Set = true;
    return d;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, mdFree> ctx_{EVP_MD_CTX_new()};
  const std::function<void(size_t)>& onRead_;
};

}  // namespace

// The caller's fill and the thread's own index go round the slots in the same order, which keeps
// the stream in order. queued, guarded by mu, tells who owns a slot: the caller while false, the
// pipe's thread while true. The owner uses the data without the lock.
struct HashPipe::impl {
  struct slot {
    std::vector<char> data;
    size_t len = 0;
    bool queued = false;
  };
  std::vector<slot> slots;
  size_t fill = 0;  // the slot the caller fills next
  std::mutex mu;
  std::condition_variable changed;
  bool quit = false;
  bool ready = false;
  std::function<void(size_t)> onRead;  // heard on the pipe's thread
  // Refers to the onRead member above, so that one must be declared first; the constructor assigns
  // it before the thread starts.
  digester d{onRead};
  std::thread thread;

  void work() {
    for (size_t i = 0;; i = (i + 1) % slots.size()) {
      slot& s = slots[i];
      {
        std::unique_lock lock(mu);
        changed.wait(lock, [&] { return s.queued || quit; });
        // quit alone does not end the thread: slots still queued are hashed first, and it leaves
        // at the first one that is free.
        if (!s.queued) return;
      }
      d.add(s.data.data(), s.len);
      {
        std::lock_guard lock(mu);
        // Cleared only after hashing, since Next may hand the buffer out for refilling from here
        // on.
        s.queued = false;
      }
      changed.notify_all();
    }
  }
};

HashPipe::HashPipe(size_t bufferSize, size_t buffers, std::function<void(size_t)> onRead)
    : p_(std::make_unique<impl>()) {
  p_->onRead = std::move(onRead);
  // At least two, so that one can be filled while the other is hashed.
  p_->slots.resize(std::max<size_t>(buffers, 2));
  for (auto& s : p_->slots)
    s.data.resize(bufferSize);
  p_->ready = p_->d.ready();
  // Started last, because work uses the slots and the digester at once.
  p_->thread = platform::StartThread([this] { p_->work(); });
}

HashPipe::~HashPipe() {
  {
    std::lock_guard lock(p_->mu);
    p_->quit = true;
  }
  p_->changed.notify_all();
  // The thread uses the members of impl, so it must have ended before p_ frees them.
  p_->thread.join();
}

bool HashPipe::Ready() const {
  return p_->ready;
}

std::span<char> HashPipe::Next() {
  auto& s = p_->slots[p_->fill];
  std::unique_lock lock(p_->mu);
  p_->changed.wait(lock, [&] { return !s.queued; });
  return s.data;
}

void HashPipe::Hash(size_t n) {
  auto& s = p_->slots[p_->fill];
  {
    std::lock_guard lock(p_->mu);
    s.len = n;
    s.queued = true;
  }
  p_->changed.notify_all();
  p_->fill = (p_->fill + 1) % p_->slots.size();
}

Digest HashPipe::Finish() {
  {
    std::unique_lock lock(p_->mu);
    p_->changed.wait(lock, [&] {
      return std::none_of(p_->slots.begin(), p_->slots.end(),
                          [](const auto& s) { return s.queued; });
    });
  }
  // With no slot queued the thread only waits and leaves the digester alone, so this thread may
  // finish it and set it up again. fill is not reset: the thread's index also stays where it is.
  Digest out = p_->d.finish();
  p_->ready = p_->d.ready();
  return out;
}

Result<Digest> detail::hashFile(const std::string& path, const std::function<void(size_t)>& onRead,
                                bool readAhead,
                                const std::function<void(platform::File&)>& opened) {
  auto fail = [&](Error e) { return Wrapf("hash " + path, std::move(e)); };
  auto f = platform::OpenRead(path);
  if (!f) return fail(std::move(f).error());
  Status read;
  Digest out;
  if (readAhead) {
    // This thread reads while the pipe's thread hashes.
    HashPipe pipe(kReadSize, kAheadBuffers, onRead);
    if (!pipe.Ready()) return fail(Error("sha256 unavailable"));
    for (;;) {
      std::span<char> buf = pipe.Next();
      auto n = (*f)->Read(buf);
      if (!n) {
        read = Fail(std::move(n).error());
        break;
      }
      if (*n == 0) break;
      pipe.Hash(*n);
    }
    out = pipe.Finish();
  } else {
    digester d(onRead);
    if (!d.ready()) return fail(Error("sha256 unavailable"));
    // Lent from a pool: most files are small, and a fresh buffer each time
    // costs more in page faults than hashing them.
    Scratch scratch(kReadSize);
    const std::span<char> buf = scratch.Span();
    for (;;) {
      auto n = (*f)->Read(buf);
      if (!n) {
        read = Fail(std::move(n).error());
        break;
      }
      if (*n == 0) break;
      d.add(buf.data(), *n);
    }
    out = d.finish();
  }
  // Skipped after a failed read, when the digest covers only part of the file.
  if (read && opened) opened(**f);
  (void)(*f)->Close();
  if (!read) return fail(std::move(read).error());
  return out;
}

}  // namespace cvn::folder
