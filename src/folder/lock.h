// SPDX-License-Identifier: LicenseRef-proprietary
// The folder lock: one holder at a time per Computer folder, between
// processes and between tasks of one process. The lock is an open file, so
// the system frees it when its holder ends and it never goes stale.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "folder/errors.h"

namespace cvn::folder {

// Holds a lock until called or destroyed.
class Release {
 public:
  Release() = default;
  explicit Release(std::function<void()> fn) : fn_(std::move(fn)) {}
  Release(Release&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  Release& operator=(Release&& other) noexcept;
  ~Release() { release(); }
  // Lets go of the lock now; later calls do nothing.
  void operator()() { release(); }

 private:
  void release();
  std::function<void()> fn_;
};

namespace detail {
// Opens path exclusively; ErrBusy when another holder has it.
Result<Release> lockFile(const std::string& path);

// Takes the lock of the Computer folder at root. A full taker gives up after
// ten waits of 20 ms; a brief taker after fifty, but keeps waiting as long as
// the holder is itself brief (sync.brief present).
Result<Release> lockFolder(const std::string& root, bool brief);
// Makes root/.cvn inside an existing root and returns its path. A missing
// root stays missing (a failure that matches ErrNotFound): a Computer folder
// on an unplugged drive is never made again on the mount point.
Result<std::string> stateDir(const std::string& root);

// Whether anyone, brief or full, holds the lock of the folder at root.
bool folderSyncing(const std::string& root);
}  // namespace detail

}  // namespace cvn::folder
