// SPDX-License-Identifier: LicenseRef-proprietary
#include "platform/windows_com.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread.h"
#include "platform/wpd.h"

namespace cvn::platform::win {
namespace {

// The thread and its queue live as long as the process: never destroyed, so
// no exit path waits for a thread that waits for work.
class comThread {
 public:
  static comThread& get() {
    static auto* t = new comThread();  // NOLINT: kept for the process's life
    return *t;
  }

  Status run(const std::function<void()>& fn) {
    if (std::this_thread::get_id() == id_) {
      fn();
      return {};
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_; });
    if (FAILED(init_)) return Fail(Error::Wrap("start COM", wpd::FromHresult(init_)));
    job j{&fn};
    jobs_.push_back(&j);
    cv_.notify_all();
    cv_.wait(lock, [&] { return j.done; });
    return {};
  }

 private:
  struct job {
    const std::function<void()>* fn;
    bool done = false;
  };

  comThread() {
    std::thread t = StartThread([this] { serve(); });
    {
      std::lock_guard lock(mu_);
      id_ = t.get_id();
    }
    t.detach();
  }

  void serve() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock lock(mu_);
    init_ = hr;
    started_ = true;
    cv_.notify_all();
    if (FAILED(hr)) return;
    for (;;) {
      cv_.wait(lock, [&] { return !jobs_.empty(); });
      job* j = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      (*j->fn)();
      lock.lock();
      j->done = true;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<job*> jobs_;
  std::thread::id id_;
  bool started_ = false;
  HRESULT init_ = S_OK;
};

}  // namespace

Status OnComThread(const std::function<void()>& fn) {
  return comThread::get().run(fn);
}

}  // namespace cvn::platform::win
