// SPDX-License-Identifier: LicenseRef-proprietary
// Reading a run back from the folder's progress log, and the other .cvn files
// the View looks at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "folder/phone_cache.h"
#include "window/view.h"

namespace cvn::window::detail {

// Lines longer than this end the reading of the log.
inline constexpr size_t kMaxLogLine = size_t{1} << 20;

// Folds one progress event (one parsed log line) into the run.
void add(Run& run, const json::Json& event);
// The entry of a file's folder ("." for a top-level file), made when missing.
FolderRun& folderOf(Run& run, const std::string& path);

// Folds the whole log at root/.cvn/progress.jsonl; none when it cannot be opened.
std::optional<Run> readRun(const std::string& root);

// The same answer as readRun, reading only what was appended since the last
// call: the log is folded up to its last complete line and kept. A log that
// was emptied or replaced (a new run) is read again from its start.
class runLog {
 public:
  std::optional<Run> read(const std::string& root);

 private:
  std::string path_;
  uint64_t dev_ = 0, ino_ = 0;
  int64_t offset_ = 0;  // just after the last complete line folded
  std::string head_;    // the log's first bytes, to notice a log written afresh
  bool ended_ = false;  // a line over the limit ended the reading
  Run run_;
};

// How far a run had got when it was cut short at atMs (Unix milliseconds):
// files to the phone and those it confirmed, or else files to this computer
// and those taken in.
Interrupted interruptedOf(const std::optional<Run>& run, int64_t atMs);

// root/.cvn/phone.json; none on any error.
std::optional<folder::PhoneCache> readPhone(const std::string& root);
// The log's size and modification time in Unix nanoseconds, "size time";
// empty when it cannot be examined.
std::string logStamp(const std::string& root);

// A light watch of the Computer folder: the names directly in it and the
// times of its folders, which change when a folder or file is added, removed
// or renamed in one (a Collection's settings file too). Deeper changes are
// found when the page asks again (on focus). Empty when it cannot be read.
std::string folderStamp(const std::string& root);

}  // namespace cvn::window::detail
