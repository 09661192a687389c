// SPDX-License-Identifier: LicenseRef-proprietary
// On Linux the words and the console are UTF-8 already.
#include "platform/console.h"

namespace cvn::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void UseUTF8Console() {}

}  // namespace cvn::platform
