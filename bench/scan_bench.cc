// SPDX-License-Identifier: LicenseRef-proprietary
// cvn_scan_bench <folder> <phone folder>: one phone scan of the Computer
// folder against a phone played over "dir:", as the window runs it (the home
// from CVN_HOME). Prints the report's totals; exit 1 unless the scan is done.
#include <cstdio>

#include "folder/config.h"
#include "folder/folder.h"
#include "links/dir/dir.h"
#include "platform/memory.h"
#include "sync/scan.h"

int main(int argc, char** argv) {
  using namespace cvn;
  platform::KeepLargeBuffers();
  if (argc != 3) {
    std::fprintf(stderr, "usage: cvn_scan_bench <folder> <phone folder>\n");
    return 2;
  }
  auto cfg = folder::LoadConfig(folder::DefaultHome());
  auto f = folder::OpenFolder(argv[1]);
  if (!cfg || !f) {
    std::fprintf(stderr, "cannot load the settings or the folder\n");
    return 1;
  }
  sync::Options opts;
  opts.Transport = std::make_shared<links::Dir>(argv[2]);
  opts.Wait = std::chrono::seconds(60);
  opts.Poll = std::chrono::milliseconds(5);
  opts.ComputerName = "bench";
  sync::ScanResult r = sync::ScanPhone(*cfg, *f, opts);
  std::printf("%s\n", json::Line(json::Json(r).value("report", json::Json())["total"]).c_str());
  if (r.State != "done") {
    std::fprintf(stderr, "scan: %s %s\n", r.State.c_str(), r.Error.c_str());
    return 1;
  }
  return 0;
}
