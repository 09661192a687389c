// SPDX-License-Identifier: LicenseRef-proprietary
// Runs cvn in-process with its own home and captured streams.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cli/cli.h"
#include "testing/temp_dir.h"

namespace cvn::cli {

struct Ran {
  int code;
  std::string out, err;
};

class CliTest : public ::testing::Test {
 protected:
  Ran run(std::vector<std::string> words) {
    std::ostringstream out, err;
    Env env;
    env.Stdout = &out;
    env.Stderr = &err;
    env.Home = home.path();
    env.Open = open;
    int code = cli::Run(words, env);
    return {code, out.str(), err.str()};
  }
  // Opens phone specs in place of the real links when set.
  std::function<Result<protocol::TransportPtr>(const std::string&)> open;
  testing::TempDir home;
  testing::TempDir work;
};

}  // namespace cvn::cli
