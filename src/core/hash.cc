/*
 * Computes the SHA-256 of one file as a stream, so the file is never held in memory whole. Bytes
 * come either from a plain read loop or from a second thread that fills a small ring of buffers
 * ahead of the hashing. Both ways feed the same digester, which cuts them into chunks and reports
 * each chunk's size. The two threads share the ring under one mutex, and a slot's full flag says
 * which of them may touch its data.
 */
#include "core/hash.h"

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace cvn::core {
namespace {

// Reads are larger than the digest's chunks: a read system call per 32 KiB
// costs more than the hashing saves by staying in the cache.
constexpr size_t kReadSize = 8 * kHashChunk;
// With reads of 8 * 32,768 = 262,144 bytes, four buffers hold at most 1 MiB per file.
constexpr size_t kAheadBuffers = 4;

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Call ready() first, then add() any number of times, then finish() once.
class digester {
 public:
  explicit digester(const std::function<void(size_t)>& onRead) : onRead_(onRead) {}

  bool ready() { return ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

  void add(const char* data, size_t n) {
    // Cuts the data into chunks: 70,000 bytes go in as 32,768, 32,768 and 4,464. With n at 0 the
    // loop does not run, so onRead_ never hears a zero.
    for (size_t at = 0; at < n; at += kHashChunk) {
      size_t len = std::min(kHashChunk, n - at);
      EVP_DigestUpdate(ctx_.get(), data + at, len);
      if (onRead_) onRead_(len);
    }
  }

  Digest finish() {
    Digest d;
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), d.bytes.data(), &len);
    d.set = true;
    return d;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, mdFree> ctx_{EVP_MD_CTX_new()};
  // Only a reference: the caller's function must outlive the digester.
  const std::function<void(size_t)>& onRead_;
};

// A ring of buffers filled by a reading thread and emptied by the hashing one.
class aheadReader {
 public:
  explicit aheadReader(platform::File& f) : f_(f) {
    for (auto& b : bufs_)
      b.data.resize(kReadSize);
    // Started last, when the buffers have their size, because fill() uses them at once.
    thread_ = std::thread([this] { fill(); });
  }
  ~aheadReader() {
    {
      std::lock_guard lock(mu_);
      // Set under the mutex, so that fill() cannot miss it between testing its condition and going
      // to sleep. The join then keeps the members alive until the thread is done with them.
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Hands each filled buffer to use in file order; stops at the end of the
  // file or at the first read failure.
  Status drain(const std::function<void(const char*, size_t)>& use) {
    for (size_t i = 0;; i++) {
      slot& s = bufs_[i % kAheadBuffers];
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return s.full; });
      }
      if (s.failure) return Fail(*s.failure);
      if (s.len == 0) return {};
      // Runs without the lock: while full is true the reading thread leaves this slot alone, so
      // both threads can work at once.
      use(s.data.data(), s.len);
      {
        std::lock_guard lock(mu_);
        s.full = false;
      }
      changed_.notify_all();
    }
  }

 private:
  struct slot {
    std::vector<char> data;
    size_t len = 0;
    bool full = false;
    std::optional<Error> failure;
  };

  void fill() {
    for (size_t i = 0;; i++) {
      slot& s = bufs_[i % kAheadBuffers];
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !s.full || quit_; });
        if (quit_) return;
      }
      auto n = f_.Read(s.data);
      // The end of the file and a failed read also go out as a full slot; otherwise drain() would
      // wait for ever.
      bool last = !n || *n == 0;
      {
        std::lock_guard lock(mu_);
        if (n) {
          s.len = *n;
        } else {
          s.failure = std::move(n).error();
        }
        s.full = true;
      }
      changed_.notify_all();
      if (last) return;
    }
  }

  platform::File& f_;
  std::array<slot, kAheadBuffers> bufs_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

Result<Digest> hashFile(const std::string& path, const std::function<void(size_t)>& onRead,
                        bool readAhead) {
  auto fail = [&](Error e) { return Wrapf("hash " + path, std::move(e)); };
  auto f = platform::OpenRead(path);
  if (!f) return fail(std::move(f).error());
  digester d(onRead);
  if (!d.ready()) return fail(Error("sha256 unavailable"));
  Status read;
  if (readAhead) {
    // Lives only in this block, so its thread has been joined before the file is closed below.
    aheadReader ahead(**f);
    read = ahead.drain([&](const char* data, size_t n) { d.add(data, n); });
  } else {
    std::vector<char> buf(kReadSize);
    for (;;) {
      auto n = (*f)->Read(buf);
      if (!n) {
        read = Fail(std::move(n).error());
        break;
      }
      if (*n == 0) break;
      d.add(buf.data(), *n);
    }
  }
  (void)(*f)->Close();
  if (!read) return fail(std::move(read).error());
  return d.finish();
}

}  // namespace cvn::core
