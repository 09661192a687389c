// SPDX-License-Identifier: LicenseRef-proprietary
// The window: GTK 3 with a WebKitGTK view of the page's loopback server.
#pragma once

namespace cvn::ondrel {

// Opens the window and runs until it closes; the program's exit status.
int RunWindow(int argc, char** argv);

}  // namespace cvn::ondrel
