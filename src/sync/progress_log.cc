// SPDX-License-Identifier: LicenseRef-proprietary
#include "sync/progress_log.h"

#include <chrono>

namespace cvn::sync {

namespace {
// How long a line may wait for the ones that follow it.
constexpr auto kGather = std::chrono::milliseconds(5);
}  // namespace

// writer_ is declared last, so the mutex, condition and buffer exist before run() uses them.
ProgressLog::ProgressLog(std::unique_ptr<platform::File> file)
    : file_(std::move(file)), writer_([this] { run(); }) {}

ProgressLog::~ProgressLog() {
  (void)Close();
}

void ProgressLog::Append(std::string line) {
  std::lock_guard lock(mu_);
  bool wasEmpty = pending_.empty();
  pending_ += line;
  pending_ += '\n';
  // Later lines join a buffer the writer has already been woken for.
  if (wasEmpty) wake_.notify_one();
}

void ProgressLog::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !pending_.empty(); });
    // New lines don't end this wait, only closing does, so a burst gathers for the full 5 ms.
    if (!closing_) wake_.wait_for(lock, kGather, [&] { return closing_; });
    if (pending_.empty()) return;  // closing with nothing left
    std::string lines = std::move(pending_);
    pending_.clear();
    // Unlocked while writing, so Append isn't held up by the disk.
    lock.unlock();
    auto ok = file_->Write(lines);
    lock.lock();
    if (!ok && !failed_) failed_ = std::move(ok).error();
  }
}

Status ProgressLog::Close() {
  {
    std::lock_guard lock(mu_);
    if (closing_) return {};
    closing_ = true;
  }
  wake_.notify_one();
  // run() drains pending_ before returning; after the join, file_ and failed_ need no lock.
  writer_.join();
  auto closed = file_->Close();
  if (failed_) return Fail(*failed_);
  return closed;
}

}  // namespace cvn::sync
