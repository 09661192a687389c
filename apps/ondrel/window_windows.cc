// SPDX-License-Identifier: LicenseRef-proprietary
// The window on Windows, for now: the loopback server with its address
// printed, as --serve. The page then opens in any browser.
#include "window.h"

namespace cvn::ondrel {

int RunWindow(int, char**) {
  return Serve();
}

}  // namespace cvn::ondrel
