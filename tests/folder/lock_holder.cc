// SPDX-License-Identifier: LicenseRef-proprietary
// Takes the folder lock of a Computer folder in its own process, says
// "locked" on standard output, and holds it until killed or the time is up.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "folder/folder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lock_holder <root> full|brief <hold-ms>\n");
    return 2;
  }
  cvn::folder::Folder f;
  f.Root = argv[1];
  bool brief = std::string(argv[2]) == "brief";
  auto held = brief ? f.LockBrief() : f.Lock();
  if (!held) {
    std::printf("error %s\n", held.error().Text().c_str());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argv[3])));
  return 0;
}
