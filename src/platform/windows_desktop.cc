// SPDX-License-Identifier: LicenseRef-proprietary
#include "platform/windows_text.h"  // first: windows.h

#include <algorithm>

#include "platform/desktop.h"
#include "platform/net.h"

namespace cvn::platform {
namespace {

// Set by the console's handler, waited for by WaitForStopRequest.
HANDLE stopRequested() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(stopRequested());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: hold it here
      // while the program stops; its exit ends this thread too.
      SetEvent(stopRequested());
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Status OpenWithDesktop(const std::string& path) {
  // explorer.exe wants the path in the system's own form.
  std::string native = path;
  std::replace(native.begin(), native.end(), '/', '\\');
  return Launch("explorer.exe", {native});
}

std::string UILanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_THAI ? "th" : "en";
}

void HoldStopRequests() {
  stopRequested();
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitForStopRequest() {
  WaitForSingleObject(stopRequested(), INFINITE);
}

}  // namespace cvn::platform
