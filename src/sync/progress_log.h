// SPDX-License-Identifier: LicenseRef-proprietary
// The progress log: one JSON line per event, for whoever follows the run by
// reading the file.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/platform.h"

namespace cvn::sync {

// Lines are written by a thread of its own, at most every few milliseconds, so
// that a burst of events (thousands of small files) costs a handful of writes
// instead of one each, while a reader of the file still sees every line within
// milliseconds. Lines are written whole and in the order they were appended.
class ProgressLog {
 public:
  explicit ProgressLog(std::unique_ptr<platform::File> file);
  ~ProgressLog();  // closes, see Close
  ProgressLog(const ProgressLog&) = delete;
  ProgressLog& operator=(const ProgressLog&) = delete;

  void Append(std::string line);
  // Writes what is still pending and closes the file; the first failure of
  // any write, if there was one.
  Status Close();

 private:
  void run();

  std::unique_ptr<platform::File> file_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string pending_;
  bool closing_ = false;
  std::optional<Error> failed_;
  std::thread writer_;
};

}  // namespace cvn::sync
