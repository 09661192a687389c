// SPDX-License-Identifier: LicenseRef-proprietary
// The user's language on Linux: the locale variables, the first one set.
#include "platform/platform.h"
#include "platform/shell.h"

namespace cvn::platform {

std::string UiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = Getenv(name);
    if (value && !value->empty()) return value->starts_with("th") ? "th" : "en";
  }
  return "en";
}

}  // namespace cvn::platform
