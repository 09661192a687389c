// SPDX-License-Identifier: LicenseRef-proprietary
// What one core pays to hash a file that is in the page cache, by the way the
// bytes reach SHA-256: from memory already in the cache (OpenSSL's own speed,
// the ceiling), through read() into a buffer (what cvn does), and from a
// mapping of the file. bench/computer_folder's hashing rows compare cvn on two
// cores with OpenSSL on one; this says how close to twice OpenSSL two cores
// can come when every byte must first reach memory the hasher can see.
//
// The rates are bytes per CPU second of the hashing thread (UseRealTime is
// off), so another process on the machine changes them little.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr size_t kFileBytes = 256u << 20;
constexpr size_t kHashChunk = 32768;  // as cvn feeds the digest

// A file of kFileBytes, made once and read once into the page cache.
std::string cachedFile() {
  static const std::string path = [] {
    std::string p = "/tmp/cvn-hash-paths-bench";
    if (auto info = cvn::platform::Stat(p);
        !info || info->Size != static_cast<int64_t>(kFileBytes)) {
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<char>(i * 2654435761u >> 13);
      auto f = cvn::platform::CreateFile(p);
      for (size_t n = 0; f && n < kFileBytes; n += block.size())
        (void)(*f)->Write(block);
      if (f) (void)(*f)->Close();
    }
    (void)cvn::platform::ReadFile(p);
    return p;
  }();
  return path;
}

struct hasher {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  hasher() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~hasher() { EVP_MD_CTX_free(ctx); }
  void add(const char* p, size_t n) {
    for (size_t at = 0; at < n; at += kHashChunk)
      EVP_DigestUpdate(ctx, p + at, std::min(kHashChunk, n - at));
  }
  void finish() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, d, &len);
    benchmark::DoNotOptimize(d);
  }
};

void BM_HashFromMemory(benchmark::State& state) {
  std::vector<char> block(kHashChunk, 'x');
  for (auto _ : state) {
    hasher h;
    for (size_t n = 0; n < kFileBytes; n += block.size())
      h.add(block.data(), block.size());
    h.finish();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// range(0): the read size in KiB.
void BM_HashThroughRead(benchmark::State& state) {
  const std::string path = cachedFile();
  std::vector<char> buf(static_cast<size_t>(state.range(0)) << 10);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    hasher h;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;)
      h.add(buf.data(), static_cast<size_t>(n));
    h.finish();
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// range(0): the window mapped at once in MiB; range(1): 1 to populate it at once.
void BM_HashFromMapping(benchmark::State& state) {
  const std::string path = cachedFile();
  const size_t window = static_cast<size_t>(state.range(0)) << 20;
  const int flags = MAP_PRIVATE | (state.range(1) != 0 ? MAP_POPULATE : 0);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    hasher h;
    for (size_t at = 0; at < kFileBytes; at += window) {
      size_t len = std::min(window, kFileBytes - at);
      void* p = ::mmap(nullptr, len, PROT_READ, flags, fd, static_cast<off_t>(at));
      if (p == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        break;
      }
      h.add(static_cast<const char*>(p), len);
      ::munmap(p, len);
    }
    h.finish();
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

BENCHMARK(BM_HashFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashThroughRead)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFromMapping)
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
