// SPDX-License-Identifier: LicenseRef-proprietary
// What the Windows forms of the platform calls share: UTF-8 to UTF-16 and
// back, the system's path form, and its error numbers as errno numbers.
#pragma once

#include <windows.h>
// Our platform::CreateFile is not the system's macro of that name (the W
// calls are named in full).
#undef CreateFile

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cvn::platform::win {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

// The path as the W calls take it: backslashes, and the \\?\ form for a long
// path, so a path over 260 characters works without the system's opt-in.
std::wstring SysPath(const std::string& path);
// A path the system gave, in our form: forward slashes, without \\?\.
std::string OurPath(std::wstring_view path);

// The errno number that stands for a system error code: sharing and lock
// violations are EBUSY (a file another program holds), a full disk ENOSPC.
int ErrnoOf(DWORD code);
// "call path: cause" with the system error code as the cause.
Error SysErr(const char* call, const std::string& path, DWORD code = GetLastError());
// As SysErr, with an errno number for the cause.
Error ErrnoErr(const char* call, const std::string& path, int number);

// A command line that gives program and args to the new process's
// CommandLineToArgvW (or C runtime) as they are: quoted, with the quotes and
// the backslashes before them escaped.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

// FILETIME (100 ns since 1601) as nanoseconds since the Unix epoch, and back.
int64_t UnixNs(const FILETIME& t);
FILETIME FileTime(int64_t unixNs);

}  // namespace cvn::platform::win
