// SPDX-License-Identifier: LicenseRef-proprietary
// The UI thread on Windows: a hidden window whose message loop runs the work
// other threads post, and the notification-area icon with its menu.
#include "platform/windows_shell.h"  // first: windows.h

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>
#include <utility>

#include "platform/desktop.h"

namespace cvn::platform {

namespace {

using native = UiThread::native;

constexpr const wchar_t* kClassName = L"cvn-ui-thread";
constexpr UINT kIconId = 1;

// Runs the waiting work one piece at a time. A piece that opens a dialog
// turns the messages meanwhile; work posted then waits for it to end.
void drain(native& n) {
  if (n.running) return;
  n.running = true;
  for (;;) {
    native::work w;
    {
      std::lock_guard lock(n.mu);
      if (n.queue.empty() || n.quitting) break;
      w = std::move(n.queue.front());
      n.queue.pop_front();
    }
    w.run();
  }
  n.running = false;
}

// The program's own icon (its first icon resource), else the system's.
HICON programIcon() {
  const wchar_t* first = nullptr;
  HMODULE self = GetModuleHandleW(nullptr);
  EnumResourceNamesW(
      self, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        // A name that is a number stays one; a string name is the module's own.
        *reinterpret_cast<const wchar_t**>(found) = name;
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&first));
  HICON icon = nullptr;
  if (first != nullptr) {
    icon = static_cast<HICON>(LoadImageW(self, first, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  }
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

NOTIFYICONDATAW iconData(const native& n) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = n.window;
  data.uID = kIconId;
  return data;
}

bool addIcon(native& n) {
  NOTIFYICONDATAW data = iconData(n);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = win::kTrayMessage;
  data.hIcon = programIcon();
  std::wstring tip = win::Wide(n.menu.Tip);
  wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  n.version4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  return true;
}

void open(native& n) {
  if (n.menu.Open) n.menu.Open();
}

void showMenu(native& n, int x, int y) {
  bool thai = (n.menu.Lang ? n.menu.Lang() : UILanguage()) == "th";
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, win::kOpenItem, win::Wide(thai ? "เปิด" : "Open").c_str());
  AppendMenuW(menu, MF_STRING, win::kQuitItem, win::Wide(thai ? "ออก" : "Quit").c_str());
  SetMenuDefaultItem(menu, win::kOpenItem, FALSE);
  // Without these two the menu stays open when the user clicks elsewhere.
  SetForegroundWindow(n.window);
  UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, n.window, nullptr);
  PostMessageW(n.window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void trayClick(native& n, WPARAM wp, LPARAM lp) {
  UINT event = LOWORD(lp);
  if (n.version4) {
    if (event == NIN_SELECT || event == NIN_KEYSELECT) open(n);
    if (event == WM_CONTEXTMENU) showMenu(n, GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
    return;
  }
  if (event == WM_LBUTTONUP) open(n);
  if (event == WM_RBUTTONUP) {
    POINT at{};
    GetCursorPos(&at);
    showMenu(n, at.x, at.y);
  }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* n = reinterpret_cast<native*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (n == nullptr) return DefWindowProcW(window, message, wp, lp);
  switch (message) {
    case win::kWorkMessage:
      drain(*n);
      return 0;
    case win::kQuitMessage:
      PostQuitMessage(0);
      return 0;
    case win::kTrayMessage:
      trayClick(*n, wp, lp);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == win::kOpenItem) open(*n);
      if (LOWORD(wp) == win::kQuitItem && n->menu.Quit) n->menu.Quit();
      return 0;
    default:
      break;
  }
  // Explorer restarted: its icons went with it.
  if (message == n->taskbarCreated && n->tray) addIcon(*n);
  return DefWindowProcW(window, message, wp, lp);
}

// The window goes and COM is let go, on the UI thread.
void close(native& n) {
  if (n.window == nullptr) return;
  if (n.tray) {
    NOTIFYICONDATAW data = iconData(n);
    Shell_NotifyIconW(NIM_DELETE, &data);
    n.tray = false;
  }
  SetWindowLongPtrW(n.window, GWLP_USERDATA, 0);
  DestroyWindow(n.window);
  n.window = nullptr;
  if (n.com) CoUninitialize();
  n.com = false;
}

}  // namespace

Result<std::shared_ptr<UiThread>> UiThread::Here() {
  auto n = std::make_unique<native>();
  n->thread = GetCurrentThreadId();
  // The dialogs are COM objects that want a single-threaded apartment.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) return Fail(win::HrErr("start", "the UI thread", hr));
  n->com = true;
  HINSTANCE self = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = windowProc;
  type.hInstance = self;
  type.lpszClassName = kClassName;
  if (RegisterClassExW(&type) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    DWORD code = GetLastError();
    CoUninitialize();
    return Fail(win::SysErr("start", "the UI thread", code));
  }
  // Never shown. Top-most, so that the dialogs it owns come up over the
  // browser the user works in rather than behind it.
  n->window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Ondrel", WS_POPUP, 0,
                              0, 0, 0, nullptr, nullptr, self, n.get());
  if (n->window == nullptr) {
    DWORD code = GetLastError();
    CoUninitialize();
    return Fail(win::SysErr("start", "the UI thread", code));
  }
  n->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  n->show = [](IFileOpenDialog* dialog, HWND owner) { return dialog->Show(owner); };
  n->box = [](HWND owner, const std::wstring& text, const std::wstring& title, UINT type) {
    return MessageBoxW(owner, text.c_str(), title.c_str(), type);
  };
  return std::shared_ptr<UiThread>(new UiThread(std::move(n)));
}

UiThread::UiThread(std::unique_ptr<native> n) : n_(std::move(n)) {}

UiThread::~UiThread() {
  if (OnThread()) close(*n_);
  // Elsewhere the window goes with its thread; it no longer looks here.
  if (n_->window != nullptr) SetWindowLongPtrW(n_->window, GWLP_USERDATA, 0);
}

void UiThread::Run() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  std::deque<native::work> left;
  {
    std::lock_guard lock(n_->mu);
    n_->ended = true;
    left.swap(n_->queue);
  }
  for (auto& w : left) {
    if (w.dropped) w.dropped();
  }
  close(*n_);
}

bool UiThread::Post(std::function<void()> run, std::function<void()> dropped) {
  std::lock_guard lock(n_->mu);
  if (n_->ended) return false;
  n_->queue.push_back({std::move(run), std::move(dropped)});
  // Should the window's queue be full, the next message drains this too.
  PostMessageW(n_->window, win::kWorkMessage, 0, 0);
  return true;
}

void UiThread::Quit() {
  n_->quitting = true;
  std::lock_guard lock(n_->mu);
  if (!n_->ended) PostMessageW(n_->window, win::kQuitMessage, 0, 0);
}

bool UiThread::OnThread() const {
  return GetCurrentThreadId() == n_->thread;
}

bool UiThread::Ended() const {
  std::lock_guard lock(n_->mu);
  return n_->ended;
}

Status UiThread::ShowTray(TrayMenu menu) {
  n_->menu = std::move(menu);
  if (!addIcon(*n_))
    return Fail("show the notification-area icon: the system has no notification area");
  n_->tray = true;
  return {};
}

}  // namespace cvn::platform
