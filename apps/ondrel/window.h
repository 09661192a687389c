// SPDX-License-Identifier: LicenseRef-proprietary
// The program's two ways to run: the window of this system's shell
// (window_gtk.cc, window_windows.cc), or the loopback server alone.
#pragma once

namespace cvn::ondrel {

// Opens the window and runs until it closes; the program's exit status.
int RunWindow(int argc, char** argv);

// Serves the page without a window: prints the first address, then serves
// until the user asks the program to end; the program's exit status.
int Serve();

}  // namespace cvn::ondrel
