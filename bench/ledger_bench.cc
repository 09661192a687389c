// SPDX-License-Identifier: LicenseRef-proprietary
// Loading a ledger of many "hash" records, as a re-plan does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "folder/ledger.h"
#include "platform/platform.h"

namespace {

// Times reading a ledger of state.range(0) records from a file made beforehand. The file's root is
// named after the record count, so each size has its own ledger, and one that already has content
// is reused. The benchmark makes the ledger before its loop, which keeps the writing out of the
// measured time.
std::string makeLedger(int64_t records) {
  std::string root = "/tmp/cvn-ledger-bench-" + std::to_string(records);
  (void)cvn::platform::MkdirAll(root + "/.cvn");
  std::string file = root + "/.cvn/ledger.jsonl";
  // A changed record format shows only after the old file is removed, since any non-empty one is
  // kept.
  if (auto info = cvn::platform::Stat(file); info && info->Size > 0) return root;
  auto f = cvn::platform::CreateFile(file);
  std::string chunk;
  for (int64_t i = 0; i < records; i++) {
    char line[256];
    // Record 1 gets a hash ending in 9e3779b1, padded with zeros to 64 digits.
    std::snprintf(line, sizeof line,
                  "{\"t\":\"hash\",\"sha256\":\"%064lx\",\"path\":\"folder%05ld/IMG_%07ld.jpg\","
                  "\"size\":%ld,\"mtime\":1765800000%09ld,\"check\":\"ok\"}\n",
                  static_cast<long>(i) * 2654435761L, static_cast<long>(i % 1000),
                  static_cast<long>(i), static_cast<long>(100 + i % 50), static_cast<long>(i));
    chunk += line;
    if (chunk.size() > (1 << 20)) {
      (void)(*f)->Write(chunk);
      chunk.clear();
    }
  }
  (void)(*f)->Write(chunk);
  (void)(*f)->Close();
  return root;
}

void BM_ReadLedger(benchmark::State& state) {
  std::string root = makeLedger(state.range(0));
  for (auto _ : state) {
    auto l = cvn::folder::ReadLedger(root);
    if (!l) state.SkipWithError(l.error().Text().c_str());
    benchmark::DoNotOptimize(l->Hashes.size());
  }
  // Counts records rather than loads, so the reported rate can be compared between the two sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLedger)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
