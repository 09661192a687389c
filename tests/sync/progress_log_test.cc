// SPDX-License-Identifier: LicenseRef-proprietary
#include "sync/progress_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::sync {

namespace {

using namespace std::chrono_literals;

class ProgressLogTest : public ::testing::Test {
 protected:
  std::string path() { return dir / "progress.jsonl"; }
  std::unique_ptr<ProgressLog> open() {
    return std::make_unique<ProgressLog>(platform::CreateFile(path()).value());
  }
  testing::TempDir dir;
};

TEST_F(ProgressLogTest, LinesFromSeveralThreadsArriveWholeAndCloseWritesTheRest) {
  auto log = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; i++)
        log->Append("{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}");
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(log->Close());
  std::string text = platform::ReadFile(path()).value();
  // Every line whole, and each thread's lines in the order it appended them.
  int next[4] = {0, 0, 0, 0};
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.substr(start, end - start).c_str(), "{\"t\":%d,\"i\":%d}", &t, &i),
              2);
    ASSERT_TRUE(t >= 0 && t < 4);
    EXPECT_EQ(i, next[t]++);
    start = end + 1;
    lines++;
  }
  EXPECT_EQ(lines, 2000u);
}

TEST_F(ProgressLogTest, AReaderSeesALineSoonWithoutAClose) {
  auto log = open();
  log->Append("{\"event\":\"sending\"}");
  // The run may stay silent for minutes after an event (a large file): the
  // line must reach the file on its own.
  std::string text;
  for (int tries = 0; tries < 200 && text.empty(); tries++) {
    std::this_thread::sleep_for(5ms);
    text = platform::ReadFile(path()).value();
  }
  EXPECT_EQ(text, "{\"event\":\"sending\"}\n");
  EXPECT_TRUE(log->Close());
  EXPECT_TRUE(log->Close());  // a second close changes nothing
}

TEST_F(ProgressLogTest, AFailedWriteIsToldByClose) {
  ASSERT_TRUE(platform::WriteFile(path(), ""));
  // A file open for reading only: every write fails.
  ProgressLog log(platform::OpenRead(path()).value());
  log.Append("{\"event\":\"x\"}");
  EXPECT_FALSE(log.Close());
}

}  // namespace
}  // namespace cvn::sync
