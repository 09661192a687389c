// SPDX-License-Identifier: LicenseRef-proprietary
// The program's last words: what killed it, written where someone will find
// them.
#pragma once

#include <memory>

#include "base/error.h"
#include "platform/platform.h"

namespace cvn::platform {

// From now on a crash (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) appends a
// line naming the signal and a backtrace to file and to standard error, then
// ends the program by the same signal as before. The file stays open for the
// handlers; a later call replaces it.
Status WriteCrashesTo(std::unique_ptr<File> file);

// Gives the calling thread a spare stack of its own for the crash handler, so
// that a thread whose stack overflowed still writes its line; the stack is
// given back when the thread ends. Calling it again on the same thread does
// nothing. Threads started through StartThread and StartAsync (thread.h) call
// it first.
void GiveThreadSpareStack();

}  // namespace cvn::platform
