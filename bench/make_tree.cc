// SPDX-License-Identifier: LicenseRef-proprietary
// cvn_bench_tree <root> <files> <folders> <bytes>: makes <files> files of
// <bytes> bytes each, spread over <folders> folders, with distinct content.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

// Builds a tree of equally sized files for benchmarks, and stops with exit code 1 at the first
// folder or file it cannot make or write. The folders come first because the files are created
// inside them. File i goes to folder i % folders, so with 3 folders file 7 lands in folder00001.
// Its content is its own number followed by pieces of one block that all files share.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cvn_bench_tree <root> <files> <folders> <bytes>\n");
    return 2;
  }
  std::string root = argv[1];
  long files = std::atol(argv[2]), folders = std::atol(argv[3]);
  long bytes = std::atol(argv[4]);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); i++)
    block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (long d = 0; d < folders; d++) {
    char dir[64];
    std::snprintf(dir, sizeof dir, "/folder%05ld", d);
    if (!cvn::platform::MkdirAll(root + dir)) return 1;
  }
  for (long i = 0; i < files; i++) {
    char name[96];
    std::snprintf(name, sizeof name, "/folder%05ld/IMG_%07ld.jpg", i % folders, i);
    auto f = cvn::platform::CreateFile(root + name);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().Text().c_str());
      return 1;
    }
    std::string head = std::to_string(i) + "\n";  // distinct content per file
    long left = bytes;
    // The number counts towards the size: with 2 bytes asked, file 12 holds just "12" and the loop
    // below does not run.
    std::string first = head.substr(0, static_cast<size_t>(std::min<long>(left, head.size())));
    if (!(*f)->Write(first)) return 1;
    left -= static_cast<long>(first.size());
    while (left > 0) {
      // For 1500000 bytes, file 7 has 1499998 left here, written as 1048576 and then 451422.
      long n = std::min<long>(left, static_cast<long>(block.size()));
      if (!(*f)->Write(std::string_view(block.data(), static_cast<size_t>(n)))) return 1;
      left -= n;
    }
  }
  return 0;
}
