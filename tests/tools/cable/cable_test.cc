// SPDX-License-Identifier: LicenseRef-proprietary
// The cable the fakes answer through never lets a request or a byte cross
// sooner than its latency and rate allow, so a benchmark over it cannot
// come out faster than a real cable.
#include "cable/cable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace cvn::cable {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

TEST(CableParse, RttsAndRates) {
  struct {
    std::string text;
    std::chrono::nanoseconds want;
  } rtts[] = {{"4ms", 4ms}, {"0.5ms", 500us}, {"500us", 500us},
              {"1s", 1s},   {"0", 0ns},       {"250ns", 250ns}};
  for (const auto& c : rtts) {
    auto got = ParseRtt(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  struct {
    std::string text;
    int64_t want;
  } rates[] = {{"40MB/s", 40'000'000}, {"1.5GB/s", 1'500'000'000}, {"512KiB/s", 512 * 1024},
               {"100B/s", 100},        {"35MB/s", 35'000'000},     {"2MiB/s", 2 << 20}};
  for (const auto& c : rates) {
    auto got = ParseRate(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"", "ms", "4", "4 ms", "-1ms", "4min", "2h"}) {
    auto got = ParseRtt(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(Is(got.error(), ErrInvalid)) << bad;
  }
  for (const char* bad : {"", "40", "40MB", "40mb/s", "-4MB/s", "0MB/s", "0.1B/s", "2TB/s"}) {
    auto got = ParseRate(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(Is(got.error(), ErrInvalid)) << bad;
  }
}

TEST(CableParse, Flags) {
  Spec s;
  std::string err;
  EXPECT_TRUE(ParseFlag("--rtt", "3ms", s, err));
  EXPECT_TRUE(ParseFlag("--rate", "30MB/s", s, err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(s.Rtt, 3ms);
  EXPECT_EQ(s.BytesPerSecond, 30'000'000);
  EXPECT_TRUE(s.On());
  EXPECT_FALSE(ParseFlag("--root", "x", s, err));
  EXPECT_TRUE(ParseFlag("--rate", "fast", s, err));
  EXPECT_EQ(err, "parse rate fast: no number");
  EXPECT_FALSE(Spec{}.On());
}

// Bytes in pieces of every size, from one caller or from several at once
// (both directions share the rate): never faster than the rate allows
// beyond one burst.
TEST(Cable, BytesTakeTheirTimeAtTheRate) {
  constexpr int64_t kRate = 20'000'000;
  constexpr int64_t kTotal = 2'000'000;
  for (int callers : {1, 3}) {
    for (int64_t piece : {int64_t{1000}, int64_t{64 << 10}, int64_t{1} << 20}) {
      Cable c(Spec{.BytesPerSecond = kRate});
      auto t0 = Clock::now();
      std::vector<std::thread> threads;
      for (int k = 0; k < callers; k++) {
        threads.emplace_back([&c, piece, callers] {
          for (int64_t sent = 0; sent < kTotal / callers; sent += piece)
            c.Pass(std::min(piece, kTotal / callers - sent));
        });
      }
      for (auto& t : threads)
        t.join();
      double floor = static_cast<double>(kTotal - kBurst) / kRate;
      EXPECT_GE(since(t0), floor) << callers << " callers, pieces of " << piece;
    }
  }
}

TEST(Cable, EveryAnswerWaitsItsRoundTrip) {
  Cable c(Spec{.Rtt = 5ms});
  auto t0 = Clock::now();
  for (int i = 0; i < 10; i++)
    c.Answer();
  EXPECT_GE(since(t0), 0.050);
  EXPECT_GE(c.AnswerAt() - Clock::now(), 4ms);
}

// A burst goes at once, but the answer after it waits until its bytes have
// crossed: small requests in turn, each with an idle gap for the burst to
// come back, still cost their bytes' time.
TEST(Cable, AnAnswerWaitsForTheBytesBeforeIt) {
  constexpr int64_t kRate = 10'000'000;
  Cable c(Spec{.Rtt = 1ms, .BytesPerSecond = kRate});
  auto t0 = Clock::now();
  for (int i = 0; i < 10; i++) {
    c.Pass(50'000);
    c.Answer();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(since(t0), 10 * (0.005 + 0.001 + 50'000.0 / kRate));
}

}  // namespace
}  // namespace cvn::cable
