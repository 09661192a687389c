// SPDX-License-Identifier: LicenseRef-proprietary
// What the window needs of the user's desktop: a file opened with its own
// program, the user's language, and the user's request that the program end.
#pragma once

#include <string>

#include "base/error.h"

namespace cvn::platform {

// Opens the file at path (absolute) with the program the desktop chooses for
// it (xdg-open; explorer.exe on Windows), not waiting for it.
Status OpenWithDesktop(const std::string& path);

// The user's language for the page: "th" for Thai, else "en" (LC_ALL, else
// LC_MESSAGES, else LANG; on Windows the user's display language).
std::string UILanguage();

// From now on the user's requests to end the program (SIGINT and SIGTERM;
// on Windows Ctrl+C, Ctrl+Break and closing the console) no longer end it
// but are kept for WaitForStopRequest. Called before any thread starts: on
// Linux the signals are blocked, and every thread started later inherits
// that, so that only the waiter takes them.
void HoldStopRequests();
// Waits until one of those requests comes. On Windows the program must end
// soon after a closed console: the system ends it when its handler returns.
void WaitForStopRequest();

}  // namespace cvn::platform
