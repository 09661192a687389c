// SPDX-License-Identifier: LicenseRef-proprietary
#include "sync/prefetch.h"

#include "platform/thread.h"

namespace cvn::sync::detail {
namespace {

// The whole file, or its first limit + 1 bytes.
Result<std::string> readAhead(protocol::Transport& link, const aheadFile& f) {
  auto opened = link.Open(f.path);
  if (!opened) return Fail(std::move(opened).error());
  std::unique_ptr<Reader> r = std::move(*opened);
  std::string out;
  // With a limit of 10, most is 11: a 10-byte file leaves one free byte, so the next Read returns
  // 0 and ends the loop.
  const auto most = static_cast<size_t>(f.limit) + 1;
  out.resize(std::min<size_t>(most, size_t{1} << 20));
  size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (have >= most) break;
      out.resize(std::min(most, 2 * out.size()));
    }
    auto n = r->Read(std::span<char>(out).subspan(have));
    if (!n) {
      (void)r->Close();
      return Fail(std::move(n).error());
    }
    if (*n == 0) break;
    have += *n;
  }
  (void)r->Close();
  out.resize(have);
  return out;
}

}  // namespace

prefetcher::prefetcher(std::vector<protocol::Transport*> links, std::vector<aheadFile> files,
                       size_t window)
    : files_(std::move(files)), slots_(files_.size()), window_(std::max<size_t>(window, 1)) {
  for (auto* link : links)
    workers_.push_back(platform::StartThread([this, link] { work(*link); }));
}

prefetcher::~prefetcher() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // A worker in the middle of a file finishes it first, so the links must outlive this object.
  cv_.notify_all();
  for (auto& w : workers_)
    w.join();
}

void prefetcher::work(protocol::Transport& link) {
  for (;;) {
    size_t k = 0;
    {
      std::unique_lock lock(mu_);
      // With a window of 48 and nothing taken, files 0 to 47 may be claimed; take(0) admits file
      // 48.
      cv_.wait(lock, [&] { return stop_ || next_ >= files_.size() || next_ < taken_ + window_; });
      if (stop_ || next_ >= files_.size()) return;
      k = next_++;
    }
    // Read without the lock, so that the workers' round trips overlap.
    auto got = readAhead(link, files_[k]);
    {
      std::lock_guard lock(mu_);
      slots_[k].got = std::move(got);
      slots_[k].done = true;
    }
    // Workers and take wait on the same condition, so waking just one could miss the thread that
    // needs this slot.
    cv_.notify_all();
  }
}

Result<std::string> prefetcher::take(size_t k) {
  std::unique_lock lock(mu_);
  // The window moves on to here first: files passed over without being
  // taken do not hold the workers back.
  if (k + 1 > taken_) {
    taken_ = k + 1;
    cv_.notify_all();
  }
  cv_.wait(lock, [&] { return slots_[k].done; });
  Result<std::string> out = std::move(*slots_[k].got);
  // Frees the moved-from slot; done stays true, so a second take of k would find no result.
  slots_[k].got.reset();
  return out;
}

}  // namespace cvn::sync::detail
