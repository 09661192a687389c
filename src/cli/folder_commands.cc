// SPDX-License-Identifier: LicenseRef-proprietary
// folder set and status.
#include "cli/run.h"
#include "cli/text.h"
#include "ops/folder.h"
#include "ops/status.h"

namespace cvn::cli {
using namespace detail;

// Sets the Computer folder or shows its status, each with one ops call on env.Home; the result is
// printed and an error ends in fail with exit code 1.
int run::folderSet(const std::string& given) {
  auto set = ops::SetFolder(env.Home, given);
  if (!set) return fail(set.error());
  print(json::Json(*set), "Computer folder: " + set->Folder);
  return 0;
}

int run::status() {
  auto s = ops::ReadStatus(env.Home);
  if (!s) return fail(s.error());
  std::string text =
      "Computer folder: " + s->Folder + "\nSync running: " + (s->Syncing ? "true" : "false");
  // Without a recorded phone the text leaves out the free space too.
  if (s->Phone) {
    text += "\nLast phone: " + s->Phone->Name + " (" + s->Phone->Model + "), " + gb(s->FreeBytes) +
            " free";
  }
  print(json::Json(*s), text);
  return 0;
}

}  // namespace cvn::cli
