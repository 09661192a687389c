// SPDX-License-Identifier: LicenseRef-proprietary
// The flags of a command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace cvn::cli {

namespace detail {
struct opts {
  bool json = false;
  bool toPhone = false;
  bool toComputer = false;
  bool help = false;
  bool version = false;
  bool fast = false;
  std::string phone;  // default: CVN_PHONE
  std::string to;
  std::chrono::nanoseconds wait = std::chrono::seconds(30);
  std::vector<std::string> args;  // the words that are not flags, in order
};

struct parsed {
  opts o;
  std::optional<Error> err;  // the flags read before an error are kept in o
};

// Reads the words left to right; see the flag table in flags.cc.
parsed parse(const std::vector<std::string>& words);
}  // namespace detail

}  // namespace cvn::cli
