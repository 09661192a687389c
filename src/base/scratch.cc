// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/scratch.h"

#include <mutex>
#include <utility>

namespace cvn {
namespace {

struct pool {
  std::mutex mu;
  std::vector<std::vector<char>> free;
};

// Never destroyed: a detached thread may still give a buffer back while the
// program exits.
pool& thePool() {
  static auto* p = new pool;
  return *p;
}

}  // namespace

Scratch::Scratch(size_t n) : n_(n) {
  pool& p = thePool();
  {
    std::lock_guard lock(p.mu);
    for (auto it = p.free.begin(); it != p.free.end(); ++it) {
      if (it->size() >= n) {
        buf_ = std::move(*it);
        p.free.erase(it);
        return;
      }
    }
  }
  buf_.resize(n);
}

Scratch::~Scratch() {
  pool& p = thePool();
  std::lock_guard lock(p.mu);
  p.free.push_back(std::move(buf_));
}

}  // namespace cvn
