// SPDX-License-Identifier: LicenseRef-proprietary
// What the Windows shell's files share: COM references, HRESULT errors, and
// the UI thread's own state, where tests put their stand-ins for the parts
// that would wait on a user.
#pragma once

#include "platform/windows_text.h"  // first: windows.h

#include <shobjidl.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/shell.h"

namespace cvn::platform::win {

// A COM reference, released when it goes.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** put() { return &p_; }

 private:
  T* p_ = nullptr;
};

// The UI thread's window messages: posted work, the end, and the
// notification-area icon's clicks; and the icon menu's items.
inline constexpr UINT kWorkMessage = WM_APP + 1;
inline constexpr UINT kQuitMessage = WM_APP + 2;
inline constexpr UINT kTrayMessage = WM_APP + 3;
inline constexpr UINT kOpenItem = 1;
inline constexpr UINT kQuitItem = 2;

// "call what: <the system's text for hr>"
Error HrErr(const char* call, const std::string& what, HRESULT hr);

// The paths of the items a file dialog gave, in our form.
Result<std::vector<std::string>> PathsOf(IShellItemArray* items);

// The user's security identifier ("S-1-5-21-..."): the per-user part of
// the names of the objects one running copy holds.
Result<std::string> UserSid();

}  // namespace cvn::platform::win

namespace cvn::platform {

struct UiThread::native {
  DWORD thread = 0;
  HWND window = nullptr;
  bool com = false;  // CoInitializeEx succeeded on the thread, to be undone
  UINT taskbarCreated = 0;

  std::mutex mu;
  struct work {
    std::function<void()> run, dropped;
  };
  std::deque<work> queue;
  bool ended = false;  // under mu: no more posts
  std::atomic<bool> quitting{false};
  bool running = false;  // a piece of work is under way (on the UI thread)

  bool tray = false;      // the icon is shown (and shown again after Explorer restarts)
  bool version4 = false;  // the icon's clicks come in the newer form
  TrayMenu menu;

  // How a set-up dialog is shown and how a question is put: the dialog's
  // Show and MessageBoxW; tests give their own that answer at once.
  std::function<HRESULT(IFileOpenDialog*, HWND owner)> show;
  std::function<int(HWND owner, const std::wstring& text, const std::wstring& title, UINT type)>
      box;
};

}  // namespace cvn::platform
