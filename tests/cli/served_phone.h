// SPDX-License-Identifier: LicenseRef-proprietary
// The phone simulator serving a folder on a task of its own, for the
// console's Sync tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "phonesim/sim.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"

namespace cvn::cli {

// The phone simulator serving a folder on a task of its own (by default
// <folder>/link, with its memory in <folder>/sim), until stopped or destroyed.
class ServedPhone {
 public:
  explicit ServedPhone(const testing::TempDir& folder)
      : ServedPhone(folder / "link", folder / "sim") {}
  // The simulator serving served, with its memory in state and the other options of so.
  ServedPhone(const std::string& served, const std::string& state, phonesim::Options so = {})
      : link(served) {
    so.StateDir = state;
    EXPECT_TRUE(platform::MkdirAll(link));
    sim = phonesim::Sim::Open(link, so).value();
    task_ = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(2), [this] { return !stop_.load(); }, [](const Error&) {});
    });
  }
  ~ServedPhone() { stop(); }
  void stop() {
    stop_ = true;
    if (task_.joinable()) task_.join();
  }

  std::string link;
  std::unique_ptr<phonesim::Sim> sim;

 private:
  std::atomic<bool> stop_{false};
  std::thread task_;
};

}  // namespace cvn::cli
