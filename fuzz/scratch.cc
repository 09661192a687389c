// SPDX-License-Identifier: LicenseRef-proprietary
#include "scratch.h"

#include <stdio.h>

#include "platform/platform.h"

namespace cvn::fuzz {
namespace {

// Makes one temporary folder on first request, shares its path until a normal exit removes it, and
// aborts when a property or the folder's making fails.
struct Folder {
  std::string path;
  Folder() {
    auto made = platform::MakeTempDir(platform::Getenv("TMPDIR").value_or("/tmp"), "cvn-fuzz-");
    if (!made) Broken(made.error().Text());
    path = *made;
  }
  ~Folder() { (void)platform::RemoveAll(path); }
};

}  // namespace

const std::string& Scratch() {
  static Folder folder;
  return folder.path;
}

void Broken(const std::string& what) {
  fprintf(stderr, "property broken: %s\n", what.c_str());
  // No static destructor runs on abort, so a folder already made stays on disk.
  abort();
}

}  // namespace cvn::fuzz
