// SPDX-License-Identifier: LicenseRef-proprietary
// One running copy per user: a named mutex says which start is the first,
// a named event carries a later start's ask to it. Both live in the
// session's own namespace under a name with the user's identifier in it,
// and the system's default security keeps other users from opening them.
#include "platform/windows_shell.h"  // first: windows.h

#include <thread>

#include "base/try.h"
#include "platform/thread.h"

namespace cvn::platform {

struct Instance::native {
  HANDLE mutex = nullptr;
  HANDLE asks = nullptr;  // auto-reset: set by each later start
  HANDLE stop = nullptr;  // manual-reset: set when this Instance goes
  std::thread watcher;
};

Result<std::unique_ptr<Instance>> Instance::Take(const std::string& name) {
  std::string sid = TRY(win::UserSid());
  std::wstring base = win::Wide("Local\\" + name + "-" + sid);
  // The event is made before the mutex, so whoever finds the mutex taken
  // finds the event there too.
  HANDLE asks = CreateEventW(nullptr, FALSE, FALSE, (base + L"-open").c_str());
  if (asks == nullptr) return Fail(win::SysErr("create", name + " event"));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, base.c_str());
  DWORD code = GetLastError();
  if (mutex == nullptr) {
    CloseHandle(asks);
    return Fail(win::SysErr("create", name + " mutex", code));
  }
  if (code == ERROR_ALREADY_EXISTS) {
    SetEvent(asks);
    CloseHandle(mutex);
    CloseHandle(asks);
    return nullptr;
  }
  auto n = std::make_unique<native>();
  n->mutex = mutex;
  n->asks = asks;
  n->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return std::unique_ptr<Instance>(new Instance(std::move(n)));
}

Instance::Instance(std::unique_ptr<native> n) : n_(std::move(n)) {}

Instance::~Instance() {
  if (n_->watcher.joinable()) {
    SetEvent(n_->stop);
    n_->watcher.join();
  }
  for (HANDLE h : {n_->stop, n_->asks, n_->mutex}) {
    if (h != nullptr) CloseHandle(h);
  }
}

void Instance::OnAsked(std::function<void()> asked) {
  if (n_->watcher.joinable() || n_->stop == nullptr) return;
  ResetEvent(n_->asks);
  n_->watcher = StartThread([n = n_.get(), asked = std::move(asked)] {
    HANDLE both[2] = {n->stop, n->asks};
    while (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      asked();
  });
}

}  // namespace cvn::platform
