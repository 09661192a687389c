// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/lock.h"
#include "base/try.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/path.h"
#include "folder/files.h"
#include "platform/platform.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Guards a folder with a lock on an open file, wrapped in a Release that closes the file when
// called or destroyed. lockFolder polls lockFile until it gets the lock, meets another failure or
// runs out of waits. A brief holder also keeps a marker file beside the lock, which tells other
// brief takers to go on waiting.
constexpr auto kWait = std::chrono::milliseconds(20);
constexpr int kFullWaits = 10;
constexpr int kBriefWaits = 50;

}  // namespace

Release& Release::operator=(Release&& other) noexcept {
  if (this != &other) {
    // Lets go of the lock held so far; overwriting fn_ alone would drop it without calling it.
    release();
    fn_ = std::exchange(other.fn_, nullptr);
  }
  return *this;
}

void Release::release() {
  // fn_ is emptied before the call, so a second call or the destructor finds nothing left to run.
  if (fn_) std::exchange(fn_, nullptr)();
}

Result<Release> detail::lockFile(const std::string& path) {
  auto f = platform::TryLockFile(path);
  if (!f) {
    if (IsErrno(f.error(), EWOULDBLOCK)) return Fail(ErrBusy);
    return Fail(std::move(f).error());
  }
  std::shared_ptr<platform::File> held(std::move(*f));
  return Release([held] { (void)held->Close(); });
}

Result<std::string> detail::stateDir(const std::string& root) {
  std::string dir = path::Join(root, ".cvn");
  if (auto ok = platform::Mkdir(dir); !ok && !Is(ok.error(), ErrExists)) {
    return Fail(std::move(ok).error());
  }
  return dir;
}

Result<Release> detail::lockFolder(const std::string& root, bool brief) {
  std::string dir = TRY(stateDir(root));
  (void)hide(dir);
  std::string lock = path::Join(dir, "sync.lock");
  std::string marker = path::Join(dir, "sync.brief");
  int waits = 0;
  for (;;) {
    auto held = lockFile(lock);
    if (held) {
      if (brief) {
        (void)platform::WriteFile(marker, "");
        auto inner = std::make_shared<Release>(std::move(*held));
        // The marker goes before the lock does. The other way round, the next brief holder could
        // write its marker and lose it to this removal.
        return Release([inner, marker] {
          (void)platform::Remove(marker);
          (*inner)();
        });
      }
      // A brief holder that died left its marker; it must not hold anyone up.
      (void)platform::RemoveAll(marker);
      return std::move(*held);
    }
    if (!Is(held.error(), ErrBusy)) return Fail(std::move(held).error());
    if (brief && platform::Lstat(marker)) {
      waits = 0;  // behind another brief holder: wait as long as it holds
    } else if (waits == (brief ? kBriefWaits : kFullWaits)) {
      return Fail(ErrBusy);
    }
    std::this_thread::sleep_for(kWait);
    waits++;
  }
}

bool detail::folderSyncing(const std::string& root) {
  // Probes by taking the lock, which held gives back on return. stateDir is not called, so asking
  // makes no .cvn; a failure other than ErrBusy reads as not syncing.
  auto held = lockFile(path::Join(root, ".cvn/sync.lock"));
  if (held) return false;
  return Is(held.error(), ErrBusy);
}

}  // namespace cvn::folder
