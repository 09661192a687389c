// SPDX-License-Identifier: LicenseRef-proprietary
// Reading the small files of a batch ahead, over links of their own, while
// the run's task places the ones before them: on a link whose every
// operation waits a round trip, the files' round trips overlap instead of
// adding up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "protocol/transport.h"

namespace cvn::sync::detail {

// A file to read ahead: its phone path and the most bytes it may have (one
// byte more is read, to tell a file longer than announced).
struct aheadFile {
  std::string path;
  int64_t limit = 0;
};

class prefetcher {
 public:
  // Reads the files in their order, one worker per link, at most window of
  // them ahead of the last one taken.
  prefetcher(std::vector<protocol::Transport*> links, std::vector<aheadFile> files, size_t window);
  ~prefetcher();
  prefetcher(const prefetcher&) = delete;
  prefetcher& operator=(const prefetcher&) = delete;

  // The bytes of file k, waiting for them; the link's failure to open or
  // read it otherwise. Each file is taken at most once, in their order.
  Result<std::string> take(size_t k);

 private:
  struct slot {
    bool done = false;
    std::optional<Result<std::string>> got;
  };
  void work(protocol::Transport& link);

  std::vector<aheadFile> files_;
  std::vector<slot> slots_;
  size_t window_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t next_ = 0;   // the next file a worker reads
  size_t taken_ = 0;  // one past the last file taken: the window's start
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace cvn::sync::detail
