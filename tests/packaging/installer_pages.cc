// SPDX-License-Identifier: LicenseRef-proprietary
// Goes through the installer's pages as a user does with the keyboard: agrees to the
// licence, keeps the folder, ticks "Add cvn to the PATH" on the components page when
// asked, installs and finishes. Prints the pages it passed; ends with the installer's
// exit code, or 3 when the installer is not done within a minute.
//   installer_pages <installer.exe> [--tick-path]
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Found {
  DWORD process = 0;
  HWND window = nullptr;
};

// The installer's own visible top-level window.
BOOL CALLBACK FindWindowOf(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == found->process && IsWindowVisible(window) && GetDlgItem(window, IDOK) != nullptr) {
    found->window = window;
    return FALSE;
  }
  return TRUE;
}

struct Control {
  const wchar_t* kind;
  HWND window = nullptr;
};

BOOL CALLBACK FindVisibleControl(HWND window, LPARAM param) {
  auto* control = reinterpret_cast<Control*>(param);
  wchar_t kind[64] = {};
  GetClassNameW(window, kind, 64);
  if (IsWindowVisible(window) && _wcsicmp(kind, control->kind) == 0) {
    control->window = window;
    return FALSE;
  }
  return TRUE;
}

HWND VisibleControl(HWND window, const wchar_t* kind) {
  Control control{kind};
  EnumChildWindows(window, FindVisibleControl, reinterpret_cast<LPARAM>(&control));
  return control.window;
}

// The page shown, told by what only it has.
std::string PageOf(HWND window) {
  if (VisibleControl(window, L"SysTreeView32") != nullptr) return "components";
  if (VisibleControl(window, L"RichEdit20W") != nullptr) return "licence";
  if (VisibleControl(window, L"msctls_progress32") != nullptr) return "progress";
  if (VisibleControl(window, L"Edit") != nullptr) return "folder";
  return "finish";
}

// Ticks the second item of the components tree (the first is the programs, which
// cannot be unticked): selects it and types a space, which the installer's tree takes
// as the character, not the key.
void TickSecondComponent(HWND tree) {
  auto first = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  auto second = reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(first)));
  SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(second));
  SendMessageW(tree, WM_CHAR, L' ', 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::wstring(argv[2]) != L"--tick-path")) {
    std::fprintf(stderr, "usage: installer_pages <installer.exe> [--tick-path]\n");
    return 2;
  }
  const bool tick_path = argc == 3;
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION installer{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &installer)) {
    std::fprintf(stderr, "installer_pages: cannot start the installer: error %lu\n",
                 GetLastError());
    return 2;
  }
  CloseHandle(installer.hThread);

  std::string last;
  bool ticked = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (WaitForSingleObject(installer.hProcess, 100) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "installer_pages: the installer is still on the %s page\n",
                   last.c_str());
      TerminateProcess(installer.hProcess, 3);
      return 3;
    }
    Found found{installer.dwProcessId};
    EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) continue;
    HWND next = GetDlgItem(found.window, IDOK);
    if (!IsWindowEnabled(next)) continue;
    std::string page = PageOf(found.window);
    if (page != last) std::printf("%s\n", page.c_str());
    last = page;
    // The progress page moves on by itself when the files are in: a press then as
    // well would skip the page after it.
    if (page == "progress") continue;
    if (page == "components" && tick_path && !ticked) {
      TickSecondComponent(VisibleControl(found.window, L"SysTreeView32"));
      ticked = true;
    }
    SendMessageW(found.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(next));
    // The next page comes up before the button is pressed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  DWORD code = 0;
  GetExitCodeProcess(installer.hProcess, &code);
  CloseHandle(installer.hProcess);
  std::fflush(stdout);
  return static_cast<int>(code);
}
